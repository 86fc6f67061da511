// The buffered I/O registry: sharing of file objects per identity, path
// operations without a back end, file watches, user-data side files, idle
// objects and the shutdown check.
#include <unistd.h>

#include <cerrno>

#include "biofile_testutil.h"
#include "fileio/ospathset.h"
#include "vxtest.h"

using namespace biotest;

namespace {

BufferedIORegistry& registry() { return BufferedIORegistry::instance(); }

std::vector<uint8_t> cachedBytes(BufferedIO& bio, uint64_t offset, size_t n) {
  BufferedIO::Guard guard(bio.getLock());
  for (IntBufferTypes::IntChunk* c = bio.getFirstChunk(); c; c = c->getNextAddr()) {
    if (c->getOffset() <= offset && offset + n <= c->getEnd()) {
      std::vector<uint8_t> all = bytesOf(*c);
      size_t at = offset - c->getOffset();
      return std::vector<uint8_t>(all.begin() + at, all.begin() + at + n);
    }
  }
  return {};
}

}  // namespace

TEST(BufferedIORegistrySharing, WritersAreSharedReadersAreNot) {
  TestFile file(1000);
  BioRef w1 = file.open(BasicIOTypes::rw);
  ASSERT_NE(w1.get(), nullptr);
  int refs = w1->getRefCount();
  BioRef w2 = file.open(BasicIOTypes::cr);
  EXPECT_EQ(w2.get(), w1.get());
  EXPECT_EQ(w1->getRefCount(), refs + 1);
  BioRef r1 = file.open(BasicIOTypes::ro);
  BioRef r2 = file.open(BasicIOTypes::ro);
  ASSERT_NE(r1.get(), nullptr);
  ASSERT_NE(r2.get(), nullptr);
  EXPECT_NE(r1.get(), r2.get());
  EXPECT_EQ(r1->getIoSet(), w1->getIoSet());
  EXPECT_EQ(r2->getIoSet(), w1->getIoSet());
  EXPECT_EQ(w1->getIoSet()->getNReaders(), 2u);
  EXPECT_EQ(registry().sizeOfFile(w1->getPathId()), 1000);
}

TEST(BufferedIORegistrySharing, ReadersSeeTheWritersBytes) {
  TestFile file(400000);
  BioRef writer = file.open(BasicIOTypes::rw);
  BioRef reader = file.open(BasicIOTypes::ro);
  ASSERT_NE(writer.get(), nullptr);
  ASSERT_NE(reader.get(), nullptr);
  char buf[100];
  ASSERT_EQ(reader->read(0, buf, 100), 100);   // the reader caches block 0
  ASSERT_TRUE(writer->write(50, "NEWBYTES00", 10));
  ASSERT_TRUE(writer->write(140000, "NEWBYTES01", 10));
  ASSERT_TRUE(writer->write(400000, "NEWBYTES02", 10));   // grows the file
  // Only the bytes the reader had cached are updated there; its size follows.
  std::vector<uint8_t> cached = cachedBytes(*reader, 50, 10);
  EXPECT_EQ(std::string(cached.begin(), cached.end()), "NEWBYTES00");
  EXPECT_TRUE(cachedBytes(*reader, 140000, 10).empty());
  EXPECT_EQ(reader->getFileSize(), 400010u);
  // Dirty bytes still only in the writer's cache reach the reader.
  ASSERT_EQ(reader->read(140000, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "NEWBYTES01");
  EXPECT_EQ(file.onDisk(), file.bytes);
}

TEST(BufferedIORegistrySharing, AWriteOnAReadInFlightReachesItsWaiters) {
  TestFile file(200000);
  BioRef writer = file.open(BasicIOTypes::rw);
  BioRef reader = file.open(BasicIOTypes::ro);
  ASSERT_NE(writer.get(), nullptr);
  ASSERT_NE(reader.get(), nullptr);
  ReadCatcher catcher;
  {
    HoldWorker hold;
    ASSERT_TRUE(reader->read(catcher.request(0, 100)));
    ASSERT_TRUE(writer->write(20, "replayed", 8));
  }
  ASSERT_TRUE(catcher.waitCount(1));
  std::vector<uint8_t> want = file.slice(0, 100);
  std::copy_n("replayed", 8, want.begin() + 20);
  EXPECT_EQ(catcher.at(0).bytes, want);
}

TEST(BufferedIORegistry, PathsThatNoBackEndAccepts) {
  char const* path = "gopher://host/dir/clip.mxf";
  vxtest::LogCapture log;
  auto traces = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgRegistry);
  EXPECT_EQ(registry().open(path, BasicIOTypes::ro, BasicIOTypes::noStripe, BasicIOTypes::prNone), nullptr);
  EXPECT_EQ(registry().filePart(path), path);
  EXPECT_EQ(registry().getAbsolutePath(path), path);
  EXPECT_FALSE(registry().exists(path));
  EXPECT_EQ(registry().advise(path, OsPathId(0), BasicIOTypes::smStripe), BasicIOTypes::smStripe);
  BasicIOTypes::Info info;
  EXPECT_FALSE(registry().getInfo(path, OsPathId(0), info));
  EXPECT_EQ(registry().getIdOfPath(path, nullptr), OsPathId(0));
  EXPECT_TRUE(log.has("BioReg(")) << log.text();
  EXPECT_TRUE(log.has("::findBio: no match for gopher://host/dir/clip.mxf (")) << log.text();
}

// Each back end takes the paths of its own protocol and no other: the
// protocol is the text before the first ':' when "//" follows it, compared
// exactly; a plain path (with or without a ':') is a local file.
TEST(BufferedIORegistry, EachPathGoesToTheBackEndOfItsProtocol) {
  struct Row {
    char const* path;
    char const* type;   // null: no back end
  } const rows[] = {
      {"tsfs://0x1/0/0", "ts"},         {"tsfs:///0x1/0/0", "ts"},       {"nullfs:///x", "null"},
      {"nullfs://", "null"},            {"/abs/clip.mxf", "posix-native"}, {"rel/clip.mxf", "posix-native"},
      {"file:///abs", "posix-native"},  {"c:/abs", "posix-native"},     {"tsfs:/0x1/0/0", "posix-native"},
      {"nullfs:x", "posix-native"},     {"x:tsfs://y", "posix-native"},  {"file://host/x", nullptr},
      {"TSFS://0x1/0/0", nullptr},      {"tsfsx://0x1", nullptr},        {"tsf://0x1", nullptr},
      {"nullfs2://x", nullptr},         {"a/tsfs://x", nullptr},         {"memfs://in/1.mxf", nullptr},
      {"file:/abs", "posix-native"},    {"fil://x", nullptr},
  };
  for (Row const& r : rows) {
    BufferedIOInit* desc = registry().findBio(r.path, OsPathId(0));
    EXPECT_STREQ(desc ? desc->getType() : nullptr, r.type) << r.path;
  }
}

TEST(BufferedIORegistry, PasswordsNeverReachTheTraces) {
  vxtest::LogCapture log;
  auto traces = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgRegistry);
  EXPECT_FALSE(registry().exists("ftp://editor:s3cret@host/clip.mxf"));
  EXPECT_TRUE(log.has("***")) << log.text();
  EXPECT_FALSE(log.has("s3cret")) << log.text();
}

TEST(BufferedIORegistry, FileWatchesOfUnknownIdentities) {
  OsPathId unknown(0x4000000000000123ull);
  EXPECT_EQ(registry().createFileWatch(unknown, nullptr), 3u);
  EXPECT_FALSE(registry().removeFileWatch(unknown, nullptr));
  TestFile file(10);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  EXPECT_EQ(registry().createFileWatch(bio->getPathId(), nullptr), 0u);   // known: the back end keeps no watch
}

TEST(BufferedIORegistry, UserDataSideFiles) {
  vxtest::DebugValue stall(bufferIoMaxStall, 20000);
  TestFile file(10);
  std::string side = file.local + ".rec.fsud";
  char text[] = "first";
  EXPECT_TRUE(registry().setUserData(file.url.c_str(), OsPathId(0), BasicIOTypes::UserData(BasicIOTypes::udRec, 5, text)));
  EXPECT_EQ(vxtest::readFile(side), "first");
  EXPECT_FALSE(registry().setUserData(file.url.c_str(), OsPathId(0),
                                      BasicIOTypes::UserData(BasicIOTypes::udInf, 5, nullptr)));
  EXPECT_NE(::access((file.local + ".inf.fsud").c_str(), F_OK), 0);
  // A write that fails leaves the old side file as it was.
  char other[] = "second";
  testbackend::failAllWrites(EIO);
  EXPECT_FALSE(registry().setUserData(file.url.c_str(), OsPathId(0), BasicIOTypes::UserData(BasicIOTypes::udRec, 6, other)));
  testbackend::failAllWrites(0);
  EXPECT_EQ(vxtest::readFile(side), "first");
  char buf[16] = {};
  BasicIOTypes::UserData ud(BasicIOTypes::udRec, sizeof buf, buf);
  EXPECT_TRUE(registry().getUserData(file.url.c_str(), OsPathId(0), ud));
  EXPECT_EQ(ud.size, 5u);
  EXPECT_EQ(std::string(buf, 5), "first");
  vxtest::writeFile(file.local + ".ati.fsud", "");
  BasicIOTypes::UserData empty(BasicIOTypes::udAti, sizeof buf, buf);
  EXPECT_FALSE(registry().getUserData(file.url.c_str(), OsPathId(0), empty));
  EXPECT_EQ(empty.size, sizeof buf);
  struct Key {
    int key;
    char const* name;
  } const keys[] = {{1, "inf"}, {2, "rec"}, {3, "ati"}, {9, "unk"}};
  for (Key const& k : keys) EXPECT_STREQ(BufferedIOInit::getUdKeyName(BasicIOTypes::UdKey(k.key)), k.name);
}

TEST(BufferedIORegistry, SizeOfFileNeedsAWriter) {
  TestFile file(1234);
  BioRef reader = file.open(BasicIOTypes::ro);
  ASSERT_NE(reader.get(), nullptr);
  EXPECT_EQ(registry().sizeOfFile(reader->getPathId()), -1);
  BioRef writer = file.open(BasicIOTypes::rw);
  ASSERT_TRUE(writer->write(1234, "x", 1));
  EXPECT_EQ(registry().sizeOfFile(reader->getPathId()), 1235);
}

TEST(BufferedIORegistry, ClosedObjectsWaitIdleUpToSixtyThree) {
  vxtest::TempDir dir;
  long long const inUseBefore = static_cast<long long>(registry().getBioCount()) - registry().getIdleCount();
  {
    std::vector<BioRef> open;   // all open at once: none can take another's idle object
    for (int i = 0; i < 64; ++i) {
      std::string local = dir / ("f" + std::to_string(i));
      vxtest::writeFile(local, "x");
      open.emplace_back(registry().open(testbackend::url(local).c_str(), BasicIOTypes::ro, BasicIOTypes::noStripe,
                                        BasicIOTypes::prNone));
      ASSERT_NE(open.back().get(), nullptr);
    }
  }
  EXPECT_EQ(registry().getIdleCount(), 63u);
  EXPECT_EQ(static_cast<long long>(registry().getBioCount()) - registry().getIdleCount(), inUseBefore);
}

// A closed object waits idle for the next open of a path of the back end
// that made it, which reads its own file through it; a path of another back
// end, or an object constructed directly, never gets it.
TEST(BufferedIORegistry, IdleObjectsAreReusedByTheBackEndThatMadeThem) {
  vxtest::TempDir dir;
  auto openRo = [](std::string const& path) {
    return BioRef(registry().open(path.c_str(), BasicIOTypes::ro, BasicIOTypes::noStripe, BasicIOTypes::prNone));
  };
  std::string const a = dir / "a", b = dir / "b";
  vxtest::writeFile(a, "first file");
  vxtest::writeFile(b, "second");
  BufferedIOInit const* maker = nullptr;
  {
    BioRef bio = openRo(testbackend::url(a));
    ASSERT_NE(bio.get(), nullptr);
    maker = bio->getMaker();
    ASSERT_NE(maker, nullptr);
    char got[10] = {};
    ASSERT_EQ(bio->read(0, got, 10), 10);
    EXPECT_EQ(std::string(got, 10), "first file");
  }
  {
    TestBio* direct = new TestBio();   // handed back idle with no back end of its own
    ASSERT_TRUE(direct->openRw(10));
    EXPECT_EQ(direct->release(), 0);
  }
  // No new object is made: an idle one of the back end is opened again.
  unsigned const count = registry().getBioCount();
  unsigned const idle = registry().getIdleCount();
  for (int round = 0; round < 3; ++round) {
    BioRef bio = openRo(testbackend::url(b));
    ASSERT_NE(bio.get(), nullptr);
    EXPECT_EQ(bio->getMaker(), maker) << round;
    EXPECT_EQ(registry().getBioCount(), count) << round;
    EXPECT_EQ(registry().getIdleCount(), idle - 1) << round;
    char got[6] = {};
    ASSERT_EQ(bio->read(0, got, 6), 6);
    EXPECT_EQ(std::string(got, 6), "second");
    EXPECT_EQ(bio->size(), 6);
  }
  {
    BioRef other = openRo(a);   // a plain path: the system's own back end
    ASSERT_NE(other.get(), nullptr);
    ASSERT_NE(other->getMaker(), nullptr);
    EXPECT_NE(other->getMaker(), maker);
  }
}

TEST(BufferedIORegistry, TheShutdownCheckReportsWhatIsOpen) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  std::string text = vxtest::captured([&] { EXPECT_FALSE(registry().checkFinishedCb(true)); });
  EXPECT_TRUE(vxtest::contains(text, "BufferedIORegistry::releaseObjCb(): Found ")) << text;
  EXPECT_TRUE(vxtest::contains(text, " open file descriptors\n")) << text;
  // A read in flight keeps the registry unsettled even when nothing reports.
  ReadCatcher catcher;
  HoldWorker hold;
  ASSERT_TRUE(bio->read(catcher.request(0, 10)));
  EXPECT_EQ(registry().getActiveReqCount(), 1u);
  text = vxtest::captured([&] { EXPECT_FALSE(registry().checkFinishedCb(true)); });
  EXPECT_TRUE(vxtest::contains(text, "Found 1 incomplete pending requests\n")) << text;
  EXPECT_TRUE(registry().isRunning());
}

// Every file object is counted once from its construction to its
// destruction, however it was made (by the registry's open, or constructed
// directly as a back end's object is) and however it ends (back on the idle
// list, taken again from it, evicted from a full idle list, or destroyed by
// its owner): the objects in use, counted minus idle, come back to where
// they started.
TEST(BufferedIORegistry, CountsEachObjectFromConstructionToDestruction) {
  auto inUse = [] { return static_cast<long long>(registry().getBioCount()) - registry().getIdleCount(); };
  long long const start = inUse();
  {
    TestBio direct;   // constructed and destroyed by its owner
    EXPECT_EQ(inUse(), start + 1);
  }
  EXPECT_EQ(inUse(), start);
  TestBio* handedBack = new TestBio();   // constructed directly, released into the idle list
  EXPECT_EQ(inUse(), start + 1);
  ASSERT_TRUE(handedBack->openRw(10));
  EXPECT_EQ(handedBack->release(), 0);
  EXPECT_EQ(inUse(), start);
  vxtest::TempDir dir;
  for (int i = 0; i < 70; ++i) {   // made or reused by open, closed, some evicted
    std::string local = dir / ("c" + std::to_string(i % 3));
    vxtest::writeFile(local, "x");
    BioRef bio(registry().open(testbackend::url(local).c_str(), BasicIOTypes::ro, BasicIOTypes::noStripe,
                               BasicIOTypes::prNone));
    ASSERT_NE(bio.get(), nullptr);
    EXPECT_EQ(inUse(), start + 1);
  }
  EXPECT_EQ(inUse(), start);
  for (int i = 0; i < 70; ++i) {   // more handed back than the idle list keeps: the oldest go
    TestBio* bio = new TestBio();
    ASSERT_TRUE(bio->openRw(10));
    EXPECT_EQ(bio->release(), 0);
  }
  EXPECT_EQ(registry().getIdleCount(), BufferedIORegistry::kMaxIdle);
  EXPECT_EQ(inUse(), start);
}

// The same at shutdown: objects constructed directly and handed back leave
// nothing for the check to report.
TEST(BufferedIORegistry, DirectlyMadeObjectsLeaveTheShutdownCheckSettled) {
  if (!vxtest::isChild("direct")) {
    EXPECT_EQ(vxtest::runSelf("BufferedIORegistry.DirectlyMadeObjectsLeaveTheShutdownCheckSettled", "direct"), 0);
    return;
  }
  TestBio* bio = new TestBio();
  ASSERT_TRUE(bio->openRw(10));
  EXPECT_EQ(bio->release(), 0);
  { TestBio owned; }
  std::string text = vxtest::captured([&] { EXPECT_TRUE(registry().checkFinishedCb(true)); });
  EXPECT_EQ(text, "");
}

// Memory released while a file object is still in use (a shutdown that did
// not settle) leaves it counted: once it reaches the free list the counts
// match and the next shutdown check settles.
TEST(BufferedIORegistry, ObjectsInUseAtReleaseStayCounted) {
  if (!vxtest::isChild("release")) {
    EXPECT_EQ(vxtest::runSelf("BufferedIORegistry.ObjectsInUseAtReleaseStayCounted", "release"), 0);
    return;
  }
  TestFile idle(10, 1, "idle.bin");
  ASSERT_NE(idle.open(BasicIOTypes::ro).get(), nullptr);   // closed at once: waits on the free list
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  EXPECT_TRUE(registry().releaseMemCb());
  EXPECT_EQ(registry().getIdleCount(), 0u);
  EXPECT_EQ(registry().getBioCount(), 1u);
  bio = nullptr;
  EXPECT_EQ(registry().getIdleCount(), 1u);
  std::string text = vxtest::captured([&] { EXPECT_TRUE(registry().checkFinishedCb(true)); });
  EXPECT_EQ(text, "");
}
