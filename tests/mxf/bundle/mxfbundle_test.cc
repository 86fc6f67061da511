// The AS-02 bundle directory: validity, the pre-order listing, the depth
// limit, write protection of its files and removal of the tree, with
// symbolic links that must never be followed and removals that fail.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mxf/bundle/mxfbundle.h"
#include "mxf/media/mxfmediafile.h"
#include "vxtest.h"

namespace mxfbundle_test {

// A tree under a temporary folder, described by relative paths: a name
// ending in "/" is a folder, anything else a file holding its own name.
struct Tree {
  vxtest::TempDir tmp;
  std::string root;   // the bundle directory

  explicit Tree(std::vector<std::string> const& paths, std::string const& name = "take1")
      : root(tmp / name) {
    mkdir(root.c_str(), 0755);
    chmod(root.c_str(), 0755);
    for (std::string const& p : paths) add(p);
  }
  void add(std::string const& rel) {
    std::string full = root + "/" + rel;
    if (!rel.empty() && rel.back() == '/') {
      full.pop_back();
      mkdir(full.c_str(), 0755);
      chmod(full.c_str(), 0755);
    } else {
      vxtest::writeFile(full, rel);
      chmod(full.c_str(), 0644);
    }
  }
  std::string at(std::string const& rel) const { return root + "/" + rel; }
  // The path relative to the bundle, or "!" + path when it is not inside.
  std::string rel(std::string const& full) const {
    std::string head = root + "/";
    return full.compare(0, head.size(), head) == 0 ? full.substr(head.size()) : "!" + full;
  }
};

mode_t modeOf(std::string const& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
bool exists(std::string const& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
bool isDir(std::string const& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> relList(Tree const& t, MxfBundle const& b) {
  std::vector<std::string> out;
  for (MxfBundleEntry const& e : b.getFileList()) out.push_back(t.rel(e.getPath()));
  return out;
}

// Every folder's entry comes right before its contents, which follow as one
// block; "" when the listing is in pre-order, else what is out of place.
std::string preOrderFault(std::vector<std::string> const& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    std::string head = list[i] + "/";
    size_t j = i + 1;
    while (j < list.size() && list[j].compare(0, head.size(), head) == 0) ++j;
    for (size_t k = j; k < list.size(); ++k)
      if (list[k].compare(0, head.size(), head) == 0) return list[k] + " is apart from " + list[i];
    for (size_t k = 0; k < i; ++k)
      if (list[k].compare(0, head.size(), head) == 0) return list[k] + " comes before " + list[i];
  }
  return "";
}

// Nested folders extra/d2/.../dN (extra is level 1), each holding a file.
std::vector<std::string> deepTree(int levels) {
  std::vector<std::string> paths = {"shim.xml", "manifest.xml", "take1.mxf", "media/", "media/a.mxf"};
  std::string dir = "extra/";
  paths.push_back(dir);
  paths.push_back(dir + "f1");
  for (int level = 2; level <= levels; ++level) {
    dir += "d" + std::to_string(level) + "/";
    paths.push_back(dir);
    paths.push_back(dir + "f" + std::to_string(level));
  }
  return paths;
}
std::string deepDir(int level) {
  std::string dir = "extra";
  for (int l = 2; l <= level; ++l) dir += "/d" + std::to_string(l);
  return dir;
}

// ---- validity and listing ----

TEST(MxfBundleList, ValidOnlyWithBothXmlFiles) {
  struct Case {
    std::vector<std::string> files;
    bool valid;
  };
  Case const cases[] = {
      {{"shim.xml", "manifest.xml", "take1.mxf"}, true},
      {{"shim.xml", "take1.mxf"}, false},
      {{"manifest.xml", "take1.mxf"}, false},
      {{"take1.mxf", "media/", "media/a.mxf"}, false},
      {{"shim.xml/", "manifest.xml/"}, true},   // they only need to exist
  };
  for (Case const& c : cases) {
    Tree t(c.files);
    MxfBundle b(t.root.c_str());
    EXPECT_EQ(b.isValidBundle(), c.valid) << c.files.size();
    EXPECT_EQ(b.getFileList().empty(), !c.valid);
    EXPECT_EQ(b.getPath(), t.root);
  }
  for (char const* path : {"", "/nonexistent/vx/bundle"}) {
    MxfBundle b(path);
    EXPECT_FALSE(b.isValidBundle()) << path;
    EXPECT_TRUE(b.getFileList().empty());
  }
  MxfBundle none(nullptr);
  EXPECT_FALSE(none.isValidBundle());
}

TEST(MxfBundleList, PreOrderWithFoldersAndReadOnlyFlags) {
  Tree t({"shim.xml", "manifest.xml", "take1.mxf", "media/", "media/v.mxf", "media/a1.mxf", "extra/", "extra/x.txt",
          "extra/sub/", "extra/sub/y.txt", "extra/sub/deeper/", "extra/sub/deeper/z", "empty/", "notes"});
  chmod(t.at("media/v.mxf").c_str(), 0444);
  chmod(t.at("extra/sub").c_str(), 0555);
  MxfBundle b(t.root.c_str());
  ASSERT_TRUE(b.isValidBundle());
  std::vector<std::string> list = relList(t, b);
  std::set<std::string> expect = {"shim.xml", "manifest.xml", "take1.mxf", "media", "media/v.mxf", "media/a1.mxf",
                                  "extra", "extra/x.txt", "extra/sub", "extra/sub/y.txt", "extra/sub/deeper",
                                  "extra/sub/deeper/z", "empty", "notes"};
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), expect);
  EXPECT_EQ(list.size(), expect.size());   // no duplicates, never the bundle itself
  EXPECT_EQ(preOrderFault(list), "");
  for (MxfBundleEntry const& e : b.getFileList()) {
    std::string r = t.rel(e.getPath());
    EXPECT_EQ(e.isReadOnly(), r == "media/v.mxf" || r == "extra/sub") << r;
  }
  // A second listing is appended to the first.
  EXPECT_TRUE(b.updateFileList());
  EXPECT_EQ(b.getFileList().size(), 2 * expect.size());
  // Entries copy both fields.
  MxfBundleEntry a("x", true);
  MxfBundleEntry c(a);
  MxfBundleEntry d("y", false);
  d = a;
  EXPECT_EQ(c.getPath(), "x");
  EXPECT_TRUE(c.isReadOnly());
  EXPECT_EQ(d.getPath(), "x");
  EXPECT_TRUE(d.isReadOnly());
  chmod(t.at("extra/sub").c_str(), 0755);
}

TEST(MxfBundleList, DirectCallsAtAndBeyondTheLimit) {
  Tree t({"shim.xml", "manifest.xml", "media/", "media/a.mxf"});
  MxfBundle b(t.root.c_str());
  size_t n = b.getFileList().size();
  EXPECT_TRUE(b.getDirectoryList(t.root.c_str(), 13, 12));   // nothing listed, no longer valid
  EXPECT_FALSE(b.isValidBundle());
  EXPECT_EQ(b.getFileList().size(), n);
  EXPECT_FALSE(b.getDirectoryList(nullptr, 0, 12));
  EXPECT_TRUE(b.getDirectoryList(t.at("media").c_str(), 12, 12));
  ASSERT_EQ(b.getFileList().size(), n + 1);
  EXPECT_EQ(b.getFileList().back().getPath(), t.at("media/a.mxf"));

  struct Case {
    OpResult r;
    int code;
  };
  Case cases[] = {
      {b.setProtection(true, nullptr, 0, 12), MediaCoreOpSubsystem::internalError},
      {b.removeDirectory(nullptr, 0, 12), MediaCoreOpSubsystem::internalError},
      {MxfBundle("").setProtection(true), MediaCoreOpSubsystem::internalError},
      {MxfBundle("").removeBundle(), MediaCoreOpSubsystem::internalError},
      {b.removeDirectory(t.root.c_str(), 13, 12), MediaCoreOpSubsystem::operationUnsupported},
      {b.setProtection(true, t.root.c_str(), 13, 12), 0},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.r.getCode(), c.code);
    if (c.code) {
      EXPECT_EQ(c.r.getType(), OpResult::ErrorType);
      EXPECT_EQ(c.r.getSubsystem(), static_cast<OpSubsystem>(mxfOpSubsystem));
      EXPECT_EQ(c.r.getNote()->getText(), nullptr);
      c.r.discard();
    }
  }
  EXPECT_TRUE(exists(t.root));
  EXPECT_EQ(modeOf(t.at("media/a.mxf")), 0644u);
}

// A tree whose folders reach level 13: the listing stops at level 12, the
// protection leaves what is deeper alone, the removal refuses.
TEST(MxfBundleDepth, LevelThirteenIsBeyondEveryWalk) {
  Tree t(deepTree(14));
  std::string d12 = deepDir(12), d13 = deepDir(13), d14 = deepDir(14);
  chmod(t.at(d13 + "/f13").c_str(), 0444);   // deeper files keep their modes whatever is asked
  {
    MxfBundle b(t.root.c_str());
    EXPECT_FALSE(b.isValidBundle());
    std::vector<std::string> list = relList(t, b);
    std::set<std::string> have(list.begin(), list.end());
    EXPECT_TRUE(have.count(d12 + "/f12"));
    EXPECT_TRUE(have.count(d13));            // the level-13 folder's own entry
    EXPECT_FALSE(have.count(d13 + "/f13"));  // none of its contents
    EXPECT_FALSE(have.count(d14));
    EXPECT_EQ(preOrderFault(list), "");
    EXPECT_EQ(list.size(), 30u);   // 5 outside extra, 13 folders (extra to d13), 12 files (f1 to f12)
  }
  MxfBundle b(t.root.c_str());
  OpResult r = b.setProtection(false);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(modeOf(t.at(d13 + "/f13")), 0444u);
  r = b.setProtection(true);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(modeOf(t.at(d12 + "/f12")), 0444u);
  EXPECT_EQ(modeOf(t.at("extra/f1")), 0444u);
  EXPECT_EQ(modeOf(t.at(d14 + "/f14")), 0644u);
  EXPECT_EQ(modeOf(t.at(d13)), 0755u);

  r = b.removeBundle();
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  r.discard();
  EXPECT_TRUE(exists(t.root));
  EXPECT_TRUE(exists(t.at(d13 + "/f13")));
  EXPECT_TRUE(exists(t.at(d12)));
  EXPECT_TRUE(exists(t.at("shim.xml")));   // files go only once their folder's walk is done
}

// ---- protection ----

TEST(MxfBundleProtect, FilesOnlyBothWays) {
  Tree t({"shim.xml", "manifest.xml", "take1.mxf", "media/", "media/a.mxf", "extra/", "extra/s/", "extra/s/t"});
  chmod(t.at("extra/s").c_str(), 0750);
  chmod(t.at("media/a.mxf").c_str(), 0640);
  std::map<std::string, mode_t> folders = {{t.root, modeOf(t.root)},
                                           {t.at("media"), modeOf(t.at("media"))},
                                           {t.at("extra/s"), modeOf(t.at("extra/s"))}};
  MxfBundle b(t.root.c_str());
  for (bool protect : {true, true, false, false}) {
    OpResult r = b.setProtection(protect);
    ASSERT_TRUE(r.success());
    MxfBundle after(t.root.c_str());
    ASSERT_TRUE(after.isValidBundle());
    for (MxfBundleEntry const& e : after.getFileList()) {
      bool folder = isDir(e.getPath());
      EXPECT_EQ(e.isReadOnly(), protect && !folder) << e.getPath() << " protect=" << protect;
    }
    for (auto const& [path, mode] : folders) EXPECT_EQ(modeOf(path), mode) << path;
    // Only the owner's write bit changes.
    EXPECT_EQ(modeOf(t.at("media/a.mxf")), protect ? 0440u : 0640u);
  }
}

// ---- removal ----

TEST(MxfBundleRemove, WholeTreeAndTheBundleItself) {
  Tree t({"shim.xml", "manifest.xml", "take1.mxf", "media/", "media/a.mxf", "media/b.mxf", "extra/", "extra/e/",
          "extra/e/f/", "extra/e/f/g", "empty/"});
  chmod(t.at("media/a.mxf").c_str(), 0444);   // read-only files go too
  MxfBundle b(t.root.c_str());
  ASSERT_TRUE(b.isValidBundle());
  OpResult r = b.removeBundle();
  EXPECT_TRUE(r.success());
  EXPECT_FALSE(exists(t.root));
  EXPECT_TRUE(exists(t.tmp.path()));
  EXPECT_FALSE(b.getFileList().empty());   // the list is a snapshot
  r = b.removeBundle();                    // gone: nothing to remove, the folder cannot be removed
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_EQ(std::string(r.getNote()->getText()), "cannot remove " + t.root);
  r.discard();
}

// Links in the bundle (side-band copies fill extra/ from elsewhere) are
// listed, protected and removed as links; what they point at is never
// touched.
TEST(MxfBundleLinks, TargetsOutsideSurviveEveryWalk) {
  Tree t({"shim.xml", "manifest.xml", "take1.mxf", "extra/", "extra/own.txt"});
  std::string outFile = t.tmp.file("outside.txt", "keep me", 0644);
  std::string outRo = t.tmp.file("outside-ro.txt", "keep me too", 0444);
  std::string outDir = t.tmp / "outdir";
  mkdir(outDir.c_str(), 0755);
  std::string outInner = t.tmp.file("outdir/inner.txt", "inner", 0644);
  std::string outSub = outDir + "/sub";
  mkdir(outSub.c_str(), 0755);
  vxtest::writeFile(outSub + "/deep.txt", "deep");
  ASSERT_EQ(symlink(outFile.c_str(), t.at("extra/file-link").c_str()), 0);
  ASSERT_EQ(symlink(outRo.c_str(), t.at("extra/ro-link").c_str()), 0);
  ASSERT_EQ(symlink(outDir.c_str(), t.at("extra/dir-link").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/vx/target", t.at("extra/dangling").c_str()), 0);
  ASSERT_EQ(symlink(outDir.c_str(), t.at("media-link").c_str()), 0);

  auto outsideIntact = [&](char const* when) {
    EXPECT_EQ(vxtest::readFile(outFile), "keep me") << when;
    EXPECT_EQ(vxtest::readFile(outRo), "keep me too") << when;
    EXPECT_EQ(vxtest::readFile(outInner), "inner") << when;
    EXPECT_EQ(vxtest::readFile(outSub + "/deep.txt"), "deep") << when;
    EXPECT_EQ(modeOf(outFile), 0644u) << when;
    EXPECT_EQ(modeOf(outRo), 0444u) << when;
    EXPECT_EQ(modeOf(outInner), 0644u) << when;
    EXPECT_EQ(modeOf(outSub + "/deep.txt"), 0644u) << when;
    EXPECT_EQ(modeOf(outDir), 0755u) << when;
  };

  MxfBundle b(t.root.c_str());
  ASSERT_TRUE(b.isValidBundle());
  std::vector<std::string> list = relList(t, b);
  std::set<std::string> have(list.begin(), list.end());
  std::set<std::string> expect = {"shim.xml", "manifest.xml",     "take1.mxf",      "extra",
                                  "extra/own.txt", "extra/file-link", "extra/ro-link", "extra/dir-link",
                                  "extra/dangling", "media-link"};
  EXPECT_EQ(have, expect);   // nothing from behind a link
  EXPECT_EQ(list.size(), expect.size());

  for (bool protect : {true, false, true}) {
    OpResult r = b.setProtection(protect);
    EXPECT_TRUE(r.success()) << protect;
    EXPECT_EQ(modeOf(t.at("extra/own.txt")), protect ? 0444u : 0644u);
    outsideIntact(protect ? "after protect" : "after unprotect");
  }
  OpResult r = b.removeBundle();
  EXPECT_TRUE(r.success());
  EXPECT_FALSE(exists(t.root));
  outsideIntact("after removal");
}

// Removals that fail. Permissions are what make them fail, and root is
// above permissions: run as an ordinary user then (in a child process).
std::string failingRemovals() {
  vxtest::TempDir tmp;
  std::string top = tmp / "parent";
  std::string root = top + "/take1";
  mkdir(top.c_str(), 0755);
  mkdir(root.c_str(), 0755);
  for (char const* d : {"media", "extra", "extra/locked"}) mkdir((root + "/" + d).c_str(), 0755);
  for (char const* f : {"shim.xml", "manifest.xml", "take1.mxf", "media/a.mxf", "extra/locked/x",
                        "extra/locked/y"})
    vxtest::writeFile(root + "/" + f, f);
  if (geteuid() == 0) {
    uid_t nobody = 65534;
    for (std::string const& p : {tmp.path(), top, root})
      if (chown(p.c_str(), nobody, nobody) != 0) return "chown " + p;
    for (char const* r : {"media", "extra", "extra/locked", "shim.xml", "manifest.xml", "take1.mxf",
                          "media/a.mxf", "extra/locked/x", "extra/locked/y"})
      if (lchown((root + "/" + r).c_str(), nobody, nobody) != 0) return std::string("chown ") + r;
    vxtest::writeFile(root + "/media/root-owned", "root");   // a file whose mode only root may change
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return "cannot drop privileges";
  }
  std::string failed;
  auto expect = [&failed](bool ok, std::string const& what) {
    if (!ok) failed += what + "; ";
  };
  bool rootOwned = exists(root + "/media/root-owned");
  if (rootOwned) {
    OpResult r = MxfBundle(root.c_str()).setProtection(true);
    expect(r.getCode() == MediaCoreOpSubsystem::unknownError && r.getType() == OpResult::ErrorType,
           "protection of a foreign file gives code 2");
    expect(r.getNote() && r.getNote()->isHandled(), "the failure is delivered on the way up");
    if (unlink((root + "/media/root-owned").c_str()) != 0) return "cannot clean up";
    MxfBundle(root.c_str()).setProtection(false).discard();
  }

  // A file that cannot be removed: its folder is not writable.
  chmod((root + "/extra/locked").c_str(), 0555);
  OpResult r = MxfBundle(root.c_str()).removeBundle();
  std::string text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
  expect(r.getCode() == MediaCoreOpSubsystem::unknownError && r.getType() == OpResult::ErrorType, "file: code 2");
  expect(text == "cannot remove " + root + "/extra/locked/x" || text == "cannot remove " + root + "/extra/locked/y",
         "file: text '" + text + "'");
  expect(exists(root + "/extra/locked/x") && exists(root + "/extra/locked/y"), "locked files stay");
  expect(exists(root + "/shim.xml"), "the bundle's own files stay");
  r.discard();

  // The emptied bundle folder cannot be removed: its parent is not writable.
  chmod((root + "/extra/locked").c_str(), 0755);
  chmod(top.c_str(), 0555);
  r = MxfBundle(root.c_str()).removeBundle();
  text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
  expect(r.getCode() == MediaCoreOpSubsystem::unknownError, "folder: code 2");
  expect(text == "cannot remove " + root, "folder: text '" + text + "'");
  expect(isDir(root), "the bundle folder stays");
  MxfBundle left(root.c_str());
  expect(!left.isValidBundle() && left.getFileList().empty(), "and is empty");
  expect(vxtest::fileExists(root) && !exists(root + "/media"), "its contents are gone");
  r.discard();
  chmod(top.c_str(), 0755);
  return failed;
}

TEST(MxfBundleRemove, FailuresNameTheFileOrTheFolder) {
  VXTEST_EXPECT_IN_FRESH_PROCESS(failingRemovals);
}

}  // namespace mxfbundle_test
