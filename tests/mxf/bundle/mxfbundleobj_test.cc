// The media object's side of AS-02 bundles: the manifest's refusals and the
// files it lists, the retry of a manifest whose write failed, the removal
// of a bundle and what stops it, the side-band files handed from one
// bundle to another, hostile names and links included, and the refusals of
// a link that leaves the bundle floor out.
//
// Tests marked "needs the bundle classes" use the bundle directory walk and
// the XML serializers; they are skipped while those are placeholders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/autoptr.h"
#include "foundation/clock.h"
#include "foundation/genericid.h"
#include "foundation/xmlhelper.h"
#include "gtest/gtest.h"
#include "mxf/bundle/mxfbundle.h"
#include "mxf/media/mxfbundlecalls.h"
#include "mxf/media/mxfmanifest.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfbundleobj_test {

using Role = MxfManifestFile::FileElement::Role;

// Uses lstat, so a dangling link counts as existing. A false answer therefore means that neither a
// file nor a link was left at the path.
bool exists(std::string const& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives the permission bits of the entry itself, not of a link's target, and 0 when there is no
// entry.
mode_t modeOf(std::string const& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using vxtest::textOf;

GenericUmid newUmid() { return GenericUmid(GenericUmidLabel::getUmidPrefix(0), 16); }

// A bundle "take1" in a test folder with its version file, and an object
// over it: reached through its directory, of the style given.
struct Bundle {
  explicit Bundle(MxfFormatStyle style = mxfStyleAs02_2011, bool writable = true)
      : dir(top / "take1"), version(dir + "/take1.mxf") {
    ::mkdir(dir.c_str(), 0755);
    // The file has to be on disk before it is opened for reading and writing below. Its three
    // bytes are the size that ManifestListsTheBundle expects for take1.mxf.
    vxtest::writeFile(version, "mxf");
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("bundletest", version.c_str(), BasicIOTypes::rw));
    obj = new MxfMediaObj(fp, style, writable);
    // This call ties the object to the directory. Objects made in the tests without it are treated
    // as plain files, whatever their style.
    obj->setBundlePath(dir.c_str());
  }
  // Releases until the count reaches zero, as the object may still be referenced more than once.
  // The mode is put back because one removal test makes the directory read-only, and the temporary
  // folder, destroyed after this body, must be able to clear it. If the bundle was removed, the
  // chmod fails and its result is ignored.
  ~Bundle() {
    obj->setCacheId(OsPathId(0));
    while (obj->release() > 0) {
    }
    ::chmod(dir.c_str(), 0755);
  }
  // A copy would release the same object a second time.
  Bundle(Bundle const&) = delete;
  Bundle& operator=(Bundle const&) = delete;

  std::string file(std::string const& relative, std::string const& text = "x") {
    std::string path = dir + "/" + relative;
    // Makes the folders leading to the path but not the last element, which is then written as a
    // file.
    PathParser(path.c_str()).mkdirs(true);
    vxtest::writeFile(path, text);
    return path;
  }
  // Stand in for real XML where a test needs only that both files exist. The short manifest text
  // also serves as a marker: tests that still read it back know that no manifest was written over
  // it.
  void xmlFiles() {
    file("shim.xml", "<shim/>");
    file("manifest.xml", "<manifest/>");
  }
  // The header metadata: a material package, with a Package UID or not.
  void tree(bool materialUid = true) {
    // The tree gets a file of its own beside the bundle directory, so it does not turn up in the
    // bundle's listing.
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("bundletest", (top / "tree.mxf").c_str(), BasicIOTypes::cr));
    root = new MxfRootNode(fp, nullptr, true);
    header = root->createSmd(512);
    // The same UID is expected later as the identifier of the version file in the manifest.
    if (materialUid) header->getMaterialPkg()->setPackageUmid(material);
    // Ownership passes to the object here. The members root and header stay behind as plain
    // pointers for track() and must not be deleted.
    obj->setRoot(AutoPtr<MxfRootNode>(root), true);
  }
  // A track whose first clip's media file is at mediaPath; its source
  // package and that package's UID as asked.
  MxfTrackDesc* track(std::string const& mediaPath, bool package = true, bool packageUid = true, bool clip = true) {
    // With a package asked for, tree() must have run first, since the source package is made
    // through header, which is null until then.
    MediaClipParam param;
    MxfTrackDesc* t = obj->addTrack(new MxfTrackDesc(*obj, param));
    if (package) {
      MxfSourcePkgNode* src = header->createSourcePkg();
      // The UID is recorded even when it is not set on the package, so sources[i] belongs to the
      // i-th track that was given a package.
      sources.push_back(newUmid());
      if (packageUid) src->setPackageUmid(sources.back());
      t->setSrcPkg(src);
    }
    if (clip) {
      MxfClipDesc* c = t->addClip(new MxfMediaClip(*t, param));
      // The path need not exist; tests pass paths outside the bundle that are never created.
      c->setMediaId(obj->allocMediaId(mediaPath.c_str()));
    }
    return t;
  }

  // Must stay declared ahead of dir and version: members are initialised in the order of
  // declaration, and both paths are built from this folder. It is also destroyed after them.
  vxtest::TempDir top;
  std::string dir, version;
  MxfMediaObj* obj = nullptr;
  MxfRootNode* root = nullptr;
  MxfPartPackNode* header = nullptr;
  GenericUmid material = newUmid();
  std::vector<GenericUmid> sources;
};

// ---- the bundle path ----

// A bundle is named by the directory of its version file as it is now; an
// object whose version file is gone keeps the directory it had.
TEST(MxfBundleObj, BundlePathFollowsTheVersionFile) {
  Bundle b;
  // A deliberately wrong directory. The version file still exists, so both getters below must
  // answer with its real folder and not with this value.
  b.obj->setBundlePath("/elsewhere/old");
  EXPECT_EQ(std::string(b.obj->getPath(nullptr)), b.dir);
  EXPECT_EQ(std::string(b.obj->getBundlePath().getPath(true)), b.dir);

  // This object has no open file, and the path registered for it does not exist, so only the
  // directory set by hand is left to answer with.
  MxfMediaObj* gone = new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleAs02_2011, false);
  gone->allocMediaId((b.top / "missing/take2.mxf").c_str());
  gone->setBundlePath("/bundles/take2");
  EXPECT_EQ(std::string(gone->getPath(nullptr)), "/bundles/take2");
  while (gone->release() > 0) {
  }
}

// ---- the manifest ----

TEST(MxfBundleObj, WriteManifestRefusals) {
  // Each setup leaves out one thing the manifest needs and keeps the parts before it. For example,
  // noSourceUid has a tree, a material UID and a source package, so the missing UID on that
  // package is what gets refused.
  enum Setup { noTree, noMaterialUid, noSourcePkg, noSourceUid, noClips, shortMediaPath };
  struct Case {
    char const* what;
    Setup setup;
    OpResult::Type type;
    int code;
    // An empty string means that the result is expected to carry no text.
    char const* text;
  } const cases[] = {
      {"no tree", noTree, OpResult::WarningType, MediaCoreOpSubsystem::internalError, ""},
      {"material package without UID", noMaterialUid, OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, ""},
      {"track without source package", noSourcePkg, OpResult::ErrorType, MediaCoreOpSubsystem::internalError, ""},
      {"source package without UID", noSourceUid, OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, ""},
      {"track without clips", noClips, OpResult::ErrorType, MediaCoreOpSubsystem::internalError, ""},
      {"media path of two elements", shortMediaPath, OpResult::ErrorType, MediaCoreOpSubsystem::internalError,
       "/media/a.mxf"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Bundle b;
    // Without a shim, writeManifest would produce one, as ManifestListsTheBundle shows. Planting
    // it keeps these cases about the manifest alone.
    b.file("shim.xml", "<shim/>");
    if (c.setup != noTree) b.tree(c.setup != noMaterialUid);
    std::string const media = b.dir + "/media/a.mxf";
    switch (c.setup) {
    // The flags passed to track() stand for package, package UID and clip, in that order.
    case noSourcePkg: b.track(media, false); break;
    case noSourceUid: b.track(media, true, false); break;
    case noClips: b.track(media, true, true, false); break;
    // The other cases use a path below the temporary folder, which has more elements. This one has
    // just "media" and "a.mxf", and the error quotes it.
    case shortMediaPath: b.track("/media/a.mxf"); break;
    default: break;
    }
    // Needed in each case: a clean manifest makes writeManifest succeed at once, before it checks
    // anything.
    b.obj->getManifest().setDirty(true);
    OpResult r = b.obj->writeManifest();
    EXPECT_EQ(r.getType(), c.type);
    EXPECT_EQ(r.getCode(), c.code);
    EXPECT_EQ(r.getSubsystem(), mxfOpSubsystem.getSubsystemId());
    EXPECT_EQ(textOf(r), c.text);
    r.discard();
    // A refusal must leave the manifest marked as unwritten, so that a later call tries again.
    EXPECT_TRUE(b.obj->getManifest().isDirty());
    EXPECT_FALSE(exists(b.dir + "/manifest.xml"));
  }
}

TEST(MxfBundleObj, CleanManifestWritesNothing) {
  Bundle b;
  EXPECT_FALSE(b.obj->getManifest().isDirty());
  // Manifest and shim both start out clean, and for a clean one success means that there was
  // nothing to do. Passing true to writeShimFile would write the shim even so, as
  // ShimIsWrittenOnce shows.
  EXPECT_TRUE(b.obj->writeManifest());
  EXPECT_TRUE(b.obj->writeShimFile(false));
  EXPECT_FALSE(exists(b.dir + "/manifest.xml"));
  EXPECT_FALSE(exists(b.dir + "/shim.xml"));
}

TEST(MxfBundleObj, ReferencedFilesMissingFromTheBundleAreNamed) {
  Bundle b;
  b.file("shim.xml", "<shim/>");
  b.tree();
  b.track(b.file("media/a.mxf"));
  // Lies beside the bundle directory and is never created. The log is expected to name it by its
  // last folder and file name.
  b.track(b.top / "other/v.mxf");
  b.obj->getManifest().setDirty(true);
  // The names of missing files are expected in the log and not in the result, so the capture has
  // to be in place before the call.
  vxtest::LogCapture log;
  OpResult r = b.obj->writeManifest();
  std::string const text = log.bare();
  EXPECT_NE(text.find("take1: missing referenced files not included in manifest:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  other/v.mxf"), std::string::npos) << text;
  // Only the file outside the bundle is missing; the manifest is written.
  EXPECT_TRUE(r) << textOf(r);
  // The two leading spaces are how the log sets out a listed file, so this looks for list entries
  // and not for a mention elsewhere in the text.
  EXPECT_EQ(text.find("  media/a.mxf"), std::string::npos) << text;
  EXPECT_EQ(text.find("  take1.mxf"), std::string::npos) << text;
  EXPECT_TRUE(exists(b.dir + "/manifest.xml"));
}

TEST(MxfBundleObj, ManifestListsTheBundle) {
  Bundle b;
  b.tree();
  std::string const media = b.file("media/a.mxf", "12345");
  b.track(media);
  b.file("extra/notes.txt", "abc");
  // init leaves the manifest dirty, so the write below needs no setDirty call.
  b.obj->getManifest().init("take1", GenericUuid(GenericUuid::Alloc), "test", Clock::getGmtCal(Clock::now()));
  OpResult r = b.obj->writeManifest();
  ASSERT_TRUE(r) << textOf(r);
  EXPECT_FALSE(b.obj->getManifest().isDirty());
  EXPECT_TRUE(exists(b.dir + "/shim.xml"));
  EXPECT_TRUE(exists(b.dir + "/manifest.xml"));
  EXPECT_EQ(b.obj->getManifest().getBundleName(), "take1");

  // The sizes follow from the texts written above: "mxf" is 3 bytes, "12345" is 5 and "abc" is 3,
  // while folders count as 0. The shim is produced by writeManifest itself, so its length is left
  // open.
  struct Expected {
    char const* path;
    Role role;
    long long size;  // -1: the file's own
    GenericUmid const* id;
  } const expected[] = {
      {"take1.mxf", MxfManifestFile::FileElement::version, 3, &b.material},
      {"media", MxfManifestFile::FileElement::folder, 0, nullptr},
      {"media/a.mxf", MxfManifestFile::FileElement::essenceComponent, 5, &b.sources[0]},
      {"shim.xml", MxfManifestFile::FileElement::shim, -1, nullptr},
      {"extra", MxfManifestFile::FileElement::folder, 0, nullptr},
      {"extra/notes.txt", MxfManifestFile::FileElement::file, 3, nullptr},
  };
  std::list<MxfManifestFile::FileElement*> const& listed = b.obj->getManifest().getFileList();
  // Equal counts, together with finding each of the distinct paths below, mean that the list holds
  // these entries and no others.
  EXPECT_EQ(listed.size(), sizeof(expected) / sizeof(expected[0]));
  for (Expected const& e : expected) {
    SCOPED_TRACE(e.path);
    auto it = std::find_if(listed.begin(), listed.end(), [&](auto* f) { return f->getPath() == e.path; });
    // Has to be an ASSERT, since the iterator is dereferenced right after it.
    ASSERT_NE(it, listed.end());
    EXPECT_EQ((*it)->getRole(), e.role);
    if (e.size >= 0) {
      EXPECT_EQ((*it)->getSize(), static_cast<unsigned long long>(e.size));
    }
    // The version file carries the material package's UID, and the essence file that of its
    // track's source package. Entries without an expected identifier are not checked for one.
    if (e.id) {
      EXPECT_TRUE((*it)->getIdentifier() == *e.id);
    }
  }
  for (auto* f : listed) EXPECT_NE(f->getPath(), "manifest.xml");
}

// A manifest whose file could not be written stays to be written: once
// the obstacle is gone, the next call writes it.
TEST(MxfBundleObj, FailedManifestWriteIsRetried) {
  Bundle b;
  b.tree();
  b.track(b.file("media/a.mxf"));
  // An ordinary file is obstacle enough, because writeManifest refuses to replace an existing
  // manifest.
  std::string const manifest = b.file("manifest.xml", "obstacle");
  b.obj->getManifest().init("take1", GenericUuid(GenericUuid::Alloc), "test", Clock::getGmtCal(Clock::now()));

  OpResult first = b.obj->writeManifest();
  EXPECT_EQ(first.getCode(), MediaCoreOpSubsystem::fileExists);
  EXPECT_EQ(textOf(first), b.dir + ": output file " + manifest + " exists");
  first.discard();
  EXPECT_EQ(vxtest::readFile(manifest), "obstacle");
  // This flag is what makes the retry work: had the failed call cleared it, the next one would
  // succeed without writing anything.
  EXPECT_TRUE(b.obj->getManifest().isDirty());

  ASSERT_EQ(::unlink(manifest.c_str()), 0);
  OpResult retry = b.obj->writeManifest();
  EXPECT_TRUE(retry) << textOf(retry);
  EXPECT_NE(vxtest::readFile(manifest).find("take1"), std::string::npos);
  EXPECT_FALSE(b.obj->getManifest().isDirty());

  // Dirty again with the file in place: refused, the file stays.
  std::string const written = vxtest::readFile(manifest);
  // Setting the name marks the manifest dirty even though the name is the same. Otherwise the call
  // below would report success instead of the existing file.
  b.obj->getManifest().setBundleName("take1");
  OpResult again = b.obj->writeManifest();
  EXPECT_EQ(again.getCode(), MediaCoreOpSubsystem::fileExists);
  again.discard();
  EXPECT_EQ(vxtest::readFile(manifest), written);
}

TEST(MxfBundleObj, ShimIsWrittenOnce) {
  Bundle b;
  std::string const shim = b.dir + "/shim.xml";
  // The argument decides whether a clean shim is written at all: false leaves the disk alone, true
  // creates the file.
  EXPECT_TRUE(b.obj->writeShimFile(false));
  EXPECT_FALSE(exists(shim));
  EXPECT_TRUE(b.obj->writeShimFile(true));
  EXPECT_TRUE(exists(shim));
  EXPECT_FALSE(b.obj->getShim().isDirty());
  // Asking for the write again does not replace the file, so true overrides the clean state but
  // not the check for an existing shim.
  OpResult again = b.obj->writeShimFile(true);
  EXPECT_EQ(again.getCode(), MediaCoreOpSubsystem::fileExists);
  again.discard();
}

// ---- removal ----

TEST(MxfBundleObj, RemovalRefusedBeforeAnythingIsTouched) {
  // The three cases are stopped at different points: the first two before the object is closed,
  // the last one after it.
  enum Setup { recording, readOnlyDir, invalid };
  struct Case {
    char const* what;
    Setup setup;
    int code;
    char const* text;  // after the bundle path; "MO(...)" texts are checked by their end
    bool closed;       // the object was closed and made read-only
  } const cases[] = {
      {"recording", recording, MediaCoreOpSubsystem::operationUnsupported, " not allowed during recording", false},
      {"read-only directory", readOnlyDir, MediaCoreOpSubsystem::fileNotWritable, "", false},
      {"no XML files", invalid, MediaCoreOpSubsystem::unknownError, ": appears to be an invalid AS-02 bundle", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Bundle b(mxfStyleAs02_2011, true);
    std::string const media = b.file("media/a.mxf");
    // A bundle counts as valid only with both XML files present, so leaving them out is enough for
    // the invalid case.
    if (c.setup != invalid) b.xmlFiles();
    if (c.setup == recording) {
      // Names the base class explicitly, so the state is set through MediaObj's own function and
      // not through an override.
      ASSERT_TRUE(b.obj->MediaObj::setRecording(true));
    }
    // The destructor of Bundle makes the directory writable again, even if a check below fails.
    if (c.setup == readOnlyDir) ::chmod(b.dir.c_str(), 0555);
    OpResult r = b.obj->remove();
    EXPECT_EQ(r.getType(), OpResult::ErrorType);
    EXPECT_EQ(r.getCode(), c.code);
    std::string const text = textOf(r);
    if (c.setup == recording) {
      // The text begins with an address that differs from run to run, so its start and the part
      // after the address are checked separately.
      EXPECT_EQ(text.rfind("MO(0x", 0), 0u) << text;
      EXPECT_NE(text.find(") remove of " + b.dir + " not allowed during recording"), std::string::npos) << text;
    } else if (*c.text) {
      EXPECT_EQ(text, b.dir + c.text);
    } else {
      EXPECT_EQ(text, "");
    }
    r.discard();
    // Only the invalid bundle gets as far as being closed. After the other two refusals the object
    // must be as usable as before.
    EXPECT_EQ(b.obj->isReadOnly(), c.closed);
    EXPECT_TRUE(exists(b.version));
    EXPECT_TRUE(exists(media));
  }
}

TEST(MxfBundleObj, UnexpectedFileStopsRemoval) {
  Bundle b(mxfStyleAs02_2011, false);
  b.xmlFiles();
  b.tree();
  b.track(b.file("media/a.mxf"));
  // No track refers to this file, whereas media/a.mxf belongs to the track above. That difference
  // alone makes it unexpected.
  std::string const stray = b.file("media/stray.mxf");
  OpResult r = b.obj->remove();
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  EXPECT_EQ(textOf(r), b.dir + ": found unexpected file " + stray + " aborting");
  r.discard();
  // Even the expected files must still be there, which shows that the whole bundle is examined
  // before the first file is removed.
  for (char const* f : {"take1.mxf", "shim.xml", "manifest.xml", "media/a.mxf", "media/stray.mxf"})
    EXPECT_TRUE(exists(b.dir + "/" + f)) << f;
}

TEST(MxfBundleObj, RemovalTakesExtraAndReadOnlyFiles) {
  // Passing false for writable does not stop the removal, which is expected to succeed here.
  Bundle b(mxfStyleAs02_2011, false);
  b.xmlFiles();
  b.tree();
  std::string const media = b.file("media/a.mxf");
  b.track(media);
  // No track refers to the files in extra/ either, yet they do not stop the removal the way a
  // stray file in media/ does.
  b.file("extra/notes.txt");
  b.file("extra/sub/more.txt");
  ::chmod(media.c_str(), 0444);
  // A link in extra/ to a read-only file outside: removed as a link, the
  // file it names is neither removed nor made writable.
  std::string const outside = b.top.file("outside.txt", "keep", 0444);
  // Making files writable before removing them would go through this link if it were followed, so
  // the target's mode is checked below as well as its content.
  ASSERT_EQ(::symlink(outside.c_str(), (b.dir + "/extra/link").c_str()), 0);
  OpResult r = b.obj->remove();
  EXPECT_TRUE(r) << textOf(r);
  EXPECT_FALSE(exists(b.dir));
  EXPECT_EQ(vxtest::readFile(outside), "keep");
  EXPECT_EQ(modeOf(outside), 0444u);
}

// ---- side-band files ----

TEST(MxfBundleObj, SideBandFilesOfABundle) {
  // Not a bundle: nothing is touched.
  {
    vxtest::TempDir dir;
    std::string const path = dir.file("plain.mxf", "mxf");
    // Has the bundle style but never gets a bundle path, so the style alone does not make it a
    // bundle.
    MxfMediaObj* obj = new MxfMediaObj(AutoRefPtr<BasicFileIO>(new FsFileIO("t", path.c_str(), BasicIOTypes::rw)),
                                       mxfStyleAs02_2011, false);
    // Both output arguments are filled beforehand, so that leaving them untouched can be told from
    // clearing them.
    std::string extraDir = "keep";
    std::list<std::string> files = {"kept"};
    obj->getSideBandFiles(extraDir, files);
    EXPECT_EQ(extraDir, "keep");
    EXPECT_EQ(files, std::list<std::string>{"kept"});
    while (obj->release() > 0) {
    }
  }
  // A bundle without extra/: the directory is named, nothing added.
  {
    Bundle b;
    b.xmlFiles();
    std::string extraDir;
    std::list<std::string> files = {"kept"};
    b.obj->getSideBandFiles(extraDir, files);
    // The directory is reported with its trailing slash although it does not exist, and the entry
    // already in the list is kept.
    EXPECT_EQ(extraDir, b.dir + "/extra/");
    EXPECT_EQ(files, std::list<std::string>{"kept"});
  }
  // Every file and folder below extra/, in reverse walk order.
  Bundle b;
  b.xmlFiles();
  std::string const a = b.file("extra/a.txt"), inner = b.file("extra/sub/b.txt");
  std::string extraDir;
  std::list<std::string> files;
  b.obj->getSideBandFiles(extraDir, files);
  std::vector<std::string> got(files.begin(), files.end());
  // The three entries are a.txt, sub/b.txt and the folder sub.
  EXPECT_EQ(got.size(), 3u);
  // Gives the position in the list, or the list's size when the path is absent. With three
  // entries, a result below 3 means found and exactly 3 means not listed.
  auto at = [&](std::string const& p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  EXPECT_LT(at(a), 3);
  // A folder comes after what it contains, the reverse of the directory walk. The extra folder
  // itself is left out, as the next check shows.
  EXPECT_LT(at(inner), at(b.dir + "/extra/sub"));
  EXPECT_EQ(at(b.dir + "/extra"), 3);
}

TEST(MxfBundleObj, OnlyAs02_2011TakesSideBandFiles) {
  struct Case {
    MxfFormatStyle style;
    bool takes;
  } const cases[] = {{mxfStyleAs02_2011, true},  {mxfStyleAs02_2009, false}, {mxfStyleAs02, false},
                     {mxfStyleAs02Essence, false}, {mxfStyleGeneric, false}, {mxfStyleRdd9, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.style);
    Bundle b(c.style);
    b.xmlFiles();
    std::string const src = b.top / "src/extra/";
    // The source file really exists, so a refusal below comes from the target's style and not from
    // a missing source.
    PathParser((src + "f.txt").c_str()).mkdirs(true);
    vxtest::writeFile(src + "f.txt", "side");
    EXPECT_EQ(b.obj->canHaveSideBandFiles(), c.takes);
    // The accepting style needs header metadata for the copy and is covered by the tests further
    // down.
    if (c.takes) continue;
    EXPECT_FALSE(b.obj->acceptSideBandFiles(src.c_str(), {src + "f.txt"}));
    EXPECT_FALSE(exists(b.dir + "/extra"));
    EXPECT_EQ(vxtest::readFile(b.dir + "/manifest.xml"), "<manifest/>");
  }
}

// A source bundle's extra/ beside the target bundle, for the copies.
struct SideBand : Bundle {
  // The base class is built first, so its temporary folder is ready when src is formed. The name
  // "x" is not created; it only makes mkdirs stop at the extra folder.
  SideBand() : src(top / "src/extra/") {
    xmlFiles();
    PathParser((src + "x").c_str()).mkdirs(true);
  }
  std::string source(std::string const& relative, std::string const& text) {
    std::string path = src + relative;
    PathParser(path.c_str()).mkdirs(true);
    vxtest::writeFile(path, text);
    return path;
  }
  // Without a directory of its own the call uses src, which ends in a slash. Only the sibling case
  // passes one without it.
  bool accept(std::list<std::string> const& files, char const* dir = nullptr) {
    return obj->acceptSideBandFiles(dir ? dir : src.c_str(), files);
  }
  std::string src;
};

TEST(MxfBundleObj, SideBandNamesOutsideTheSourceAreRefused) {
  struct Case {
    char const* what;
    // A function and not a string, because the path depends on the temporary folder, which exists
    // only once the case's SideBand has been built.
    std::string (*path)(SideBand const& s);
    bool noSlash;  // srcDir given without its trailing "/"
  } const cases[] = {
      {"climbs out", [](SideBand const& s) { return s.src + "../../x.txt"; }, false},
      {"climbs out in the middle", [](SideBand const& s) { return s.src + "sub/../../../x.txt"; }, false},
      {"srcDir in the middle", [](SideBand const& s) { return s.top / ("elsewhere" + s.src + "f.txt"); }, false},
      {"a sibling sharing the prefix", [](SideBand const& s) { return s.top / "src/extra2/f.txt"; }, true},
      {"absolute after srcDir", [](SideBand const& s) { return s.src + "/f.txt"; }, false},
      {"srcDir itself", [](SideBand const& s) { return s.src; }, false},
      {"empty", [](SideBand const&) { return std::string(); }, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SideBand s;
    s.source("f.txt", "side");
    s.source("sub/g.txt", "side");
    // Both climbing names lead here: two steps up from src/extra is the temporary folder. Seen
    // from the target's take1/extra, two steps up is the same folder, so a copy that followed the
    // name would write to this very file.
    s.top.file("x.txt", "outside");
    PathParser((s.top / "src/extra2/f.txt").c_str()).mkdirs(true);
    vxtest::writeFile(s.top / "src/extra2/f.txt", "sibling");
    std::string dir = s.src;
    // Without the slash, "src/extra" is also the beginning of "src/extra2/f.txt", so comparing
    // plain text prefixes would wrongly take the sibling for a file of the source.
    if (c.noSlash) dir.pop_back();
    EXPECT_FALSE(s.accept({c.path(s)}, dir.c_str()));
    EXPECT_EQ(vxtest::readFile(s.top / "x.txt"), "outside");
    EXPECT_FALSE(exists(s.dir + "/x.txt"));
    // The refusal has to come before any folder is made in the target.
    EXPECT_FALSE(exists(s.dir + "/extra"));
    EXPECT_EQ(vxtest::readFile(s.dir + "/manifest.xml"), "<manifest/>");
  }
}

TEST(MxfBundleObj, SideBandDestinationsAreNeverOverwritten) {
  struct Case {
    char const* what;
    // Also gives the destination, which is the same relative name below the target's extra folder.
    char const* name;     // the source entry, below srcDir
    // Puts the obstacle into the target's extra folder before the copy is tried.
    void (*plant)(SideBand& s);
    char const* outside;  // a file outside that must not appear or change
  } const cases[] = {
      {"existing file", "f.txt", [](SideBand& s) { s.file("extra/f.txt", "mine"); }, nullptr},
      {"link in the file's place", "f.txt",
       [](SideBand& s) { ASSERT_EQ(::symlink((s.top / "planted.txt").c_str(), (s.dir + "/extra/f.txt").c_str()), 0); },
       "planted.txt"},
      {"link on the way", "sub/g.txt",
       [](SideBand& s) {
         // With extra/sub linked to this folder, writing extra/sub/g.txt would really create
         // elsewhere/g.txt outside the bundle.
         ASSERT_EQ(::mkdir((s.top / "elsewhere").c_str(), 0755), 0);
         ASSERT_EQ(::symlink((s.top / "elsewhere").c_str(), (s.dir + "/extra/sub").c_str()), 0);
       },
       "elsewhere/g.txt"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SideBand s;
    s.source("f.txt", "side");
    s.source("sub/g.txt", "side");
    // Must come before plant, since two of the obstacles are links made directly in this folder.
    ASSERT_EQ(::mkdir((s.dir + "/extra").c_str(), 0755), 0);
    c.plant(s);
    EXPECT_FALSE(s.accept({s.src + c.name}));
    // The links point at places where the file does not exist yet, so its appearing there would
    // show that a link was written through. The case without an outside path checks that the
    // existing file kept its text.
    if (c.outside) {
      EXPECT_FALSE(exists(s.top / c.outside));
    } else {
      EXPECT_EQ(vxtest::readFile(s.dir + "/extra/f.txt"), "mine");
    }
    // The manifest stays as it was.
    EXPECT_EQ(vxtest::readFile(s.dir + "/manifest.xml"), "<manifest/>");
  }
}

TEST(MxfBundleObj, SideBandLinksAreNotCopied) {
  SideBand s;
  std::string const secret = s.top.file("secret.txt", "secret");
  ASSERT_EQ(::mkdir((s.top / "secrets").c_str(), 0755), 0);
  s.top.file("secrets/inner.txt", "secret");
  s.source("real.txt", "data");
  ASSERT_EQ(::symlink(secret.c_str(), (s.src + "link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((s.top / "secrets").c_str(), (s.src + "ldir").c_str()), 0);
  // Accepting files rewrites the manifest, and that cannot be done without the header metadata.
  s.tree();
  // Offers a link to a file, a file reached through a linked folder, that linked folder itself and
  // one real file. The links are passed over without failing the call, unlike names outside the
  // source, which refuse it.
  bool const accepted = s.accept({s.src + "link.txt", s.src + "ldir/inner.txt", s.src + "ldir", s.src + "real.txt"});
  EXPECT_EQ(vxtest::readFile(s.dir + "/extra/real.txt"), "data");
  EXPECT_FALSE(exists(s.dir + "/extra/link.txt"));
  EXPECT_FALSE(exists(s.dir + "/extra/ldir"));
  EXPECT_FALSE(exists(s.dir + "/extra/ldir/inner.txt"));
  EXPECT_TRUE(accepted);
  EXPECT_NE(vxtest::readFile(s.dir + "/manifest.xml"), "<manifest/>");
}

TEST(MxfBundleObj, SideBandPipeIsRefused) {
  SideBand s;
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a copy that
  // simply opened its source would hang the test. Unlike a link, a pipe makes the call fail.
  ASSERT_EQ(::mkfifo((s.src + "pipe").c_str(), 0644), 0);
  EXPECT_FALSE(s.accept({s.src + "pipe"}));
  EXPECT_FALSE(exists(s.dir + "/extra"));
  EXPECT_EQ(vxtest::readFile(s.dir + "/manifest.xml"), "<manifest/>");
}

TEST(MxfBundleObj, SideBandTreeIsCopiedAndTheManifestRewritten) {
  SideBand s;
  // Comes to 393233 bytes. The number is odd, so a copy working in blocks of an even size has to
  // deal with a short last block.
  std::string const big(3 * 131072 + 17, 'z');
  s.source("a.txt", big);
  s.source("sub/deeper/b.txt", "bee");
  ASSERT_EQ(::mkdir((s.src + "empty").c_str(), 0755), 0);
  // In the list passed below, b.txt comes before its folders. The copy therefore has to make
  // sub/deeper for the file, and then accept that the entries for those two folders already exist.
  s.tree();
  // As a bundle lists them: files of a folder before the folder.
  bool const accepted = s.accept({s.src + "sub/deeper/b.txt", s.src + "sub/deeper", s.src + "sub", s.src + "empty",
                                  s.src + "a.txt"});
  EXPECT_EQ(vxtest::readFile(s.dir + "/extra/a.txt"), big);
  EXPECT_EQ(vxtest::readFile(s.dir + "/extra/sub/deeper/b.txt"), "bee");
  struct stat st;
  // An empty folder has no file that would bring it along, so it arrives only through its own
  // entry in the list.
  EXPECT_TRUE(::lstat((s.dir + "/extra/empty").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(accepted);
  std::string const manifest = vxtest::readFile(s.dir + "/manifest.xml");
  EXPECT_NE(manifest, "<manifest/>");
  EXPECT_NE(manifest.find("extra/sub/deeper/b.txt"), std::string::npos) << manifest;
}

TEST(MxfBundleObj, EmptySideBandListStillRewritesTheManifest) {
  SideBand s;
  s.tree();
  s.obj->getManifest().init("take1", GenericUuid(GenericUuid::Alloc), "test", Clock::getGmtCal(0));
  // Kept for comparison: the rewritten manifest is expected to carry a new bundle id.
  GenericUuid const before = s.obj->getManifest().getBundleId();
  // Clears the flag that init set, so the rewrite below cannot be put down to a manifest that was
  // dirty already.
  s.obj->getManifest().setDirty(false);
  EXPECT_TRUE(s.accept({}));
  EXPECT_FALSE(s.obj->getManifest().getBundleId() == before);
  EXPECT_FALSE(s.obj->getManifest().isDirty());
  EXPECT_NE(vxtest::readFile(s.dir + "/manifest.xml"), "<manifest/>");
  // Without a manifest to replace, nothing is accepted.
  ASSERT_EQ(::unlink((s.dir + "/manifest.xml").c_str()), 0);
  EXPECT_FALSE(s.accept({}));
}

// ---- a link without the bundle floor ----

// The bundle floor's answers left out for one scope, as in a host's static
// link that keeps none of that floor; put back after.
struct WithoutBundleCode {
  // install returns the answers that were in place, which are kept so the destructor can put them
  // back. The destructor also runs when a failed ASSERT leaves the test early, so later tests are
  // not affected.
  WithoutBundleCode() : saved(mxfbundlecalls::install(nullptr)) {}
  ~WithoutBundleCode() { mxfbundlecalls::install(saved); }
  // A copy would put the saved answers back a second time, possibly in the middle of another
  // scope.
  WithoutBundleCode(WithoutBundleCode const&) = delete;
  WithoutBundleCode& operator=(WithoutBundleCode const&) = delete;
  mxfbundlecalls::Calls const* saved;
};

// What walks a bundle directory is refused as unsupported, naming the movie
// and what is not done, and nothing on disk changes.
TEST(MxfBundleObj, WithoutTheBundleCodeWhatWalksABundleIsRefused) {
  enum Op { manifest, removal, renaming, versionFile };
  struct Case {
    char const* what;
    Op op;
    char const* notDone;
  } const cases[] = {
      {"manifest", manifest, "the AS-02 manifest is not written"},
      {"removal", removal, "the AS-02 bundle is not removed"},
      {"renaming", renaming, "the AS-02 bundle is not renamed"},
      {"version file renamed by its own path", versionFile, "a file beside an AS-02 manifest is not renamed"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Bundle b;
    b.xmlFiles();
    std::string const media = b.file("media/a.mxf");
    std::string const moved = b.top / "take2";
    // The path expected at the start of the message: the bundle directory, except when the version
    // file is opened by its own path.
    std::string named = b.dir;
    OpResult r;
    {
      // The answers are missing only until the end of this block, so the checks after it and the
      // bundle's destructor run with them restored.
      WithoutBundleCode without;
      switch (c.op) {
      case manifest:
        // A clean manifest would succeed without needing the bundle code, so the refusal shows
        // only for a dirty one.
        b.obj->getManifest().setDirty(true);
        r = b.obj->writeManifest();
        EXPECT_TRUE(b.obj->getManifest().isDirty());
        break;
      case removal: r = b.obj->remove(); break;
      case renaming: r = b.obj->rename(moved.c_str(), false, nullptr); break;
      case versionFile: {
        // Opened by its own path, the version file is no bundle object.
        AutoRefPtr<BasicFileIO> fp(new FsFileIO("bundletest", b.version.c_str(), BasicIOTypes::rw));
        // No bundle path is set here, so the rename is that of a single file. It is refused
        // because of the manifest.xml lying beside it.
        MxfMediaObj* plain = new MxfMediaObj(fp, mxfStyleAs02_2011, true);
        r = plain->rename((b.dir + "/other.mxf").c_str(), false, nullptr);
        plain->setCacheId(OsPathId(0));
        while (plain->release() > 0) {
        }
        // Set only after the rename, since the expected message names the file and not its
        // directory.
        named = b.version;
        EXPECT_FALSE(exists(b.dir + "/other.mxf"));
        break;
      }
      }
    }
    EXPECT_EQ(r.getType(), OpResult::ErrorType);
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
    EXPECT_EQ(textOf(r), named + ": the MXF bundle code is not linked: " + c.notDone);
    r.discard();
    // The refusal comes before the object is closed, in contrast to the removal of an invalid
    // bundle, which leaves it read-only.
    EXPECT_FALSE(b.obj->isReadOnly());
    EXPECT_EQ(vxtest::readFile(b.dir + "/manifest.xml"), "<manifest/>");
    EXPECT_TRUE(exists(b.version));
    EXPECT_TRUE(exists(media));
    EXPECT_FALSE(exists(moved));
  }
}

// No side-band file is listed and none is taken; with the answers back the
// same bundle lists and takes them.
TEST(MxfBundleObj, WithoutTheBundleCodeNoSideBandFileMoves) {
  SideBand s;
  s.tree();
  // Gives the bundle a side-band file of its own, so that the empty list below comes from the
  // missing answers and not from an empty folder.
  std::string const own = s.file("extra/own.txt");
  std::string const given = s.source("given.txt", "gee");
  {
    WithoutBundleCode without;
    std::string extraDir;
    std::list<std::string> files;
    s.obj->getSideBandFiles(extraDir, files);
    // Not even the directory is named, although a bundle normally reports it whether or not it
    // exists.
    EXPECT_EQ(extraDir, "");
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(s.accept({given}));
    EXPECT_FALSE(exists(s.dir + "/extra/given.txt"));
    EXPECT_EQ(vxtest::readFile(s.dir + "/manifest.xml"), "<manifest/>");
  }
  // Same object and same files as in the block above, so the restored answers are the only
  // difference that can explain the success below.
  std::string extraDir;
  std::list<std::string> files;
  s.obj->getSideBandFiles(extraDir, files);
  EXPECT_NE(std::find(files.begin(), files.end(), own), files.end());
  EXPECT_TRUE(s.accept({given}));
  EXPECT_EQ(vxtest::readFile(s.dir + "/extra/given.txt"), "gee");
}

}  // namespace mxfbundleobj_test
