// The directory registry, directory objects over a table of calls, entry
// identities and the identity list of the I/O log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "mpegts/bufferiots.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/directoryio.h"
#include "bufferio_testutil.h"
#include "bufferio/fsdirectoryio.h"
#include "fileio/ospathset.h"
#include "vxtest.h"

namespace {

// The back ends are initialised on each call, so a test can run alone or in any order and still
// find their descriptors in the registry.
DirectoryIORegistry& dirRegistry() {
  _posixInit();
  _nullInit();
  _tsInit();
  return DirectoryIORegistry::instance();
}

// A scripted table of directory calls.
struct Script {
  // The table holds plain function pointers, which carry no object, so the script keeps its state
  // in statics. Tests share that state and must call reset() before they use the table.
  static long handle;
  static int opens, reads, closes;
  static unsigned entries;   // entries left to hand out
  static bool fillWhole;     // hand out a name that fills the whole buffer
  static long opendir(char const*) {
    ++opens;
    return handle;
  }
  // Counts every call, also the one that finds nothing left. The counter drops before the name is
  // printed, so with two entries the names are "e1" and then "e0".
  static bool readdir(long, char* name, size_t size) {
    ++reads;
    if (entries == 0) return false;
    --entries;
    if (fillWhole) {
      // All size bytes are overwritten, so a caller that reads the name as a string has to put in
      // the terminator itself.
      memset(name, 'n', size);   // no terminator of its own
    } else {
      snprintf(name, size, "e%u", entries);
    }
    return true;
  }
  static int closedir(long) {
    ++closes;
    return 0;
  }
  // Handle 0 plays the failed open; a nonzero value is handed back by opendir as it is.
  static void reset(long h, unsigned n) {
    handle = h;
    entries = n;
    opens = reads = closes = 0;
    fillWhole = false;
  }
};
long Script::handle = 0;
int Script::opens = 0, Script::reads = 0, Script::closes = 0;
unsigned Script::entries = 0;
bool Script::fillWhole = false;
// The initialisers are positional: open, read, close, in the order of the struct's members.
DirectoryIOSimplePrimitives g_script = {&Script::opendir, &Script::readdir, &Script::closedir};

}  // namespace

TEST(DirectoryIORegistry, PicksTheDescriptorByPath) {
  DirectoryIORegistry& r = dirRegistry();
  struct Case {
    char const* path;
    char const* type;
  } const cases[] = {
      {"/x", "posix-native"}, {"rel", "posix-native"}, {"file:///x", "posix-native"},
      {"nullfs:///x", "null"}, {"tsfs:///0x1/0/0", "ts"}, {"ftp://u:secret@h/x", "libFtpClnt"}, {nullptr, nullptr},
  };
  // A null type marks a path for which no descriptor may be found; here that is the null path.
  for (auto const& c : cases) {
    DirectoryIOInit* d = r.findDio(c.path);
    if (c.type) {
      ASSERT_NE(d, nullptr) << c.path;
      EXPECT_STREQ(d->getType(), c.type);
    } else {
      EXPECT_EQ(d, nullptr);
    }
  }
  auto trace = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgRegistry);
  // The password must not reach the trace: "u:secret@h" has to come out as "u:***@h", while the
  // user and the host stay readable.
  std::string out = vxtest::captured([&] {
    EXPECT_NE(r.findDio("ftp://u:secret@h/x"), nullptr);
    // Without a host there is no server to ask.
    EXPECT_EQ(DirectoryIORegistry::getTotalSpace("ftp:///x"), 0u);
    EXPECT_FALSE(DirectoryIORegistry::mkdir("ftp:///x"));
    EXPECT_NE(r.findDio("/x"), nullptr);
  });
  EXPECT_TRUE(vxtest::contains(out, "::findDio: using libFtpClnt for ftp://u:***@h/x\n")) << out;
  EXPECT_FALSE(vxtest::contains(out, "secret")) << out;
  EXPECT_TRUE(vxtest::contains(out, "DioReg(")) << out;
  EXPECT_TRUE(vxtest::contains(out, "::findDio: using posix-native for /x\n")) << out;
  EXPECT_TRUE(vxtest::contains(out, "BioReg(")) << out;   // the mkdir trace
  // A lower bound, so that registering a further back end does not break the test.
  EXPECT_GE(r.getDioCount(), 3u);
}

// Listing a folder: every entry once with its identity, never "." or "..";
// a closed directory reads nothing; an empty path opens nothing.
TEST(DirectoryIO, ListsAFolder) {
  vxtest::TempDir dir;
  dir.file("a", "1");
  dir.file("b", "2");
  mkdir((dir / "c").c_str(), 0755);
  DirectoryIO* d = dirRegistry().openDir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->openDir(dir.path().c_str()));   // already open
  // The order in which a directory hands out its entries is not defined, so the names are compared
  // as a set.
  std::set<std::string> names;
  FsDirectoryIO::Info e;
  while (d->readDir(e)) {
    names.insert(e.name);
    EXPECT_NE(e.id, OsPathId(0)) << e.name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
  EXPECT_NE(d->getId(), OsPathId(0));
  EXPECT_EQ(std::string(d->getPath().get()), dir.path());
  // Closing leaves the object itself alive: a later readDir simply returns false, and the caller
  // still has to delete what the registry's openDir returned.
  d->closeDir();
  EXPECT_FALSE(d->readDir(e));
  delete d;

  {
    auto open = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgOpen);
    std::string out = vxtest::captured([&] {
      EXPECT_EQ(dirRegistry().openDir(""), nullptr);
      EXPECT_EQ(dirRegistry().openDir(static_cast<char const*>(nullptr)), nullptr);
    });
    EXPECT_TRUE(vxtest::contains(out, "::open was given an empty path, ")) << out;
  }
  EXPECT_EQ(dirRegistry().openDir((dir / "none").c_str()), nullptr);

  // The file layer's folder object lists through the registry.
  FsDirectoryIO fs("test", dir.path().c_str());
  ASSERT_TRUE(fs.openDir());
  // Without this the names from the first listing would satisfy the comparison even if the second
  // listing returned nothing.
  names.clear();
  while (fs.readDir(e)) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
  fs.closeDir();
}

// An entry whose composed path does not fit the 4096-byte buffer gets
// identity 0 (reported); the other entries get theirs.
TEST(DirectoryIO, OverlongEntryPathGetsNoIdentity) {
  vxtest::TempDir dir;
  std::string deep = dir.path();
  // The loop ends with a path of 3900 to 3951 characters: from 3850, for example, one component of
  // 100 and its slash give 3951. Adding "/short" still fits 4096 bytes, while a slash and 220
  // characters come to at least 4121. The subtraction cannot wrap, since the size is below 3900
  // inside the loop.
  while (deep.size() < 3900) {
    deep += "/" + std::string(std::min<size_t>(200, 3950 - deep.size()), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << strerror(errno);
  }
  // The long entry is created relative to this descriptor, because its full path would be over the
  // system's path limit. The name alone, 220 characters, is within the usual limit of 255.
  int dfd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  std::string longName(220, 'L');
  for (char const* n : {"short", longName.c_str()}) {
    int fd = openat(dfd, n, O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  DirectoryIO* d = dirRegistry().openDir(deep.c_str());
  ASSERT_NE(d, nullptr);
  biotest::BkptCounter bk;
  std::vector<std::pair<std::string, OsPathId>> seen;
  FsDirectoryIO::Info e;
  // Runs under capture for its side effect on the output; the captured text is not examined.
  vxtest::captured([&] {
    while (d->readDir(e)) seen.emplace_back(e.name, e.id);
  });
  delete d;
  ASSERT_EQ(seen.size(), 2u);
  // The two entries may come in either order, so each is recognised by its name.
  for (auto const& s : seen) {
    if (s.first == "short")
      EXPECT_NE(s.second, OsPathId(0));
    else
      EXPECT_EQ(s.second, OsPathId(0));
  }
  EXPECT_EQ(bk.count(), 1u);
  unlinkat(dfd, "short", 0);
  // Removal needs the directory descriptor too, for the same reason as creation: the full path is
  // too long to pass.
  unlinkat(dfd, longName.c_str(), 0);
  close(dfd);
}

// The simple directory object over a scripted table.
TEST(DirectoryIO, SimpleObjectEdges) {
  // Called just for the initialisation; the objects below are built directly and not through the
  // registry.
  dirRegistry();
  {
    // Three entries are waiting although the open fails, so a read count of 0 shows that readDir
    // stops before it reaches the table.
    Script::reset(0, 3);
    DirectoryIOSimple d(&g_script);
    vxtest::TempDir dir;
    EXPECT_FALSE(d.openDir(dir.path().c_str()));   // the table gives no handle
    EXPECT_EQ(d.getHandle(), -1);
    FsDirectoryIO::Info e;
    EXPECT_FALSE(d.readDir(e));
    EXPECT_EQ(Script::reads, 0);
    // Closing an object that was never opened must not call closedir on the handle -1.
    d.closeDir();
    EXPECT_EQ(Script::closes, 0);
    EXPECT_FALSE(d.osOpenDir(OsPathId(0x7777777777ull)));
  }
  {
    vxtest::TempDir dir;
    Script::reset(0x1234, 2);
    DirectoryIOSimple d(&g_script);
    ASSERT_TRUE(d.openDir(dir.path().c_str()));
    // A second osOpenDir is refused before the table is called, which is why opens stays 1. This
    // differs from openDir in ListsAFolder, which returns true for a directory that is already
    // open.
    EXPECT_FALSE(d.osOpenDir(dir.path().c_str()));   // open already: the first handle stays
    EXPECT_EQ(d.getHandle(), 0x1234);
    EXPECT_EQ(Script::opens, 1);
    Script::fillWhole = true;
    FsDirectoryIO::Info e;
    ASSERT_TRUE(d.readDir(e));
    // The script filled the whole buffer, so the last byte has been given up for the terminator.
    EXPECT_EQ(strlen(e.name), sizeof e.name - 1);
    d.closeDir();
    EXPECT_EQ(Script::closes, 1);
  }
  EXPECT_EQ(Script::closes, 1);   // closed objects close nothing when destroyed
}

TEST(DirectoryIO, PathIdListFile) {
  vxtest::TempDir dir;
  std::string out = dir / "ids.csv";
  FormatStr scratch;
  PathIdList empty;
  // An empty list still produces a file, with the header line alone.
  empty.write(out.c_str(), scratch);
  EXPECT_EQ(vxtest::readFile(out), "id#,pathId,path\n");
  std::string a = dir.file("a", "1");
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().add(a.c_str()));
  ASSERT_NE(pair.get(), nullptr);
  // Given identity 0, the call returns a nonzero one for the file created above.
  OsPathId id = OsPathSet::getRef().updateId(pair.get(), OsPathId(0));
  ASSERT_NE(id, OsPathId(0));
  PathIdList list;
  list.push_back(id);
  std::string out2 = dir / "ids2.csv";
  list.write(out2.c_str(), scratch);
  char line[600];
  // Rows count from 1 and the identity is in hex. The list was given the identity alone, so the
  // path in the row has to be looked up; that is why the file is entered in the OsPathSet first.
  snprintf(line, sizeof line, "id#,pathId,path\n1,0x%llx,%s\n", id.getId(), a.c_str());
  EXPECT_EQ(vxtest::readFile(out2), line);
}
