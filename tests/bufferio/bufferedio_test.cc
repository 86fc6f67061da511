// The buffered file object as a whole: its knobs, cache arithmetic, open
// and close, reference counting and texts.
#include <algorithm>
#include <cstring>

#include "bufferio_testutil.h"
#include "vxtest.h"

using namespace biotest;
using vxtest::str;

// Checks the buffered file object through TestBio, a back end that moves no bytes, so the results
// come from the engine's own bookkeeping. Knob defaults come first, then the sizes derived from
// them, then an object's life from open to last release. The tests set state directly, such as
// mode, sizes, chunks or the reference count, then call the engine and read back getters, captured
// log text or the count of consistency reports. A stall limit must be overridden before the object
// is built, because it is taken over at construction. Objects that end up in the registry are made
// with new.
TEST(BufferedIOKnobs, RegisteredWithTheirDefaultsAndNames) {
  struct Case {
    char const* name;
    unsigned value;
  } cases[] = {
      {"bufferIoFilter", 0},      {"bufferIoDebug", 0},          {"bufferIoPerf", 0},
      {"bufferIoLookAhead", 1},   {"bufferIoCacheMult", 6},      {"bufferIoResvAbsorb", 0},
      {"bufferIoMaxStall", 0},    {"bufferIoMinThrashSz", 6291456}, {"bufferIoMaxCharacteriz", 64},
      {"bufferIoFragAccnt", 0},   {"bufferIoMinAsync", 1000},
  };
  for (auto const& c : cases) {
    DebuggerOn* knob = DebuggerOn::find(c.name);
    ASSERT_NE(knob, nullptr) << c.name;
    EXPECT_EQ(knob->get(), c.value) << c.name;
  }
  EXPECT_EQ(bufferIoDebug.getBitCount(), 31u);
  EXPECT_STREQ(bufferIoDebug.getBitName(bioDbgValidate), "validate debug");
  EXPECT_STREQ(bufferIoDebug.getBitName(bioDbgOpTimes), "op times");
  EXPECT_EQ(bufferIoPerf.getBitCount(), 25u);
  EXPECT_STREQ(bufferIoPerf.getBitName(bioPerfRmw), "mqx ptr emu");
  EXPECT_STREQ(bufferIoPerf.getBitName(bioPerfNoWaitSyncFlush), "no wait sync flush");
  for (unsigned i = 0; i < BufferedIO::kZeroSources; ++i)
    EXPECT_EQ(std::string(BufferedIO::s_zeroObuf[i].getName()), "BIO:zero(" + std::to_string(i) + ")");
}

// A cache size is the block count times the block size: the defaults give 6 * 131072 = 786432
// bytes, and the dirty limit equals the whole cache.
TEST(BufferedIOSettings, CacheArithmetic) {
  TestBio fresh;
  struct Case {
    char const* what;
    unsigned got, want;
  } initial[] = {
      {"block size", fresh.getBlockSize(), 131072},
      {"fragment size", fresh.getFragSize(), 32768},
      {"blocks", fresh.getCacheMult(), 6},
      {"cache size", fresh.getMaxCacheSize(), 786432},
      {"dirty size", fresh.getMaxDirtySize(), 786432},
      {"look-ahead bytes", fresh.getLookAheadBytes(), 0},
  };
  for (auto const& c : initial) EXPECT_EQ(c.got, c.want) << c.what;

  // setCacheBlockCount below the minimum only grows the cache.
  TestBio six, two;
  // Bypasses setCacheBlockCount to start below the default of 6. Asked for 3 blocks, this object
  // grows from 2 to 3, while the one that already has 6 keeps them.
  two.setCacheBlocks(2);
  EXPECT_EQ(six.setCacheBlockCount(3), 6u);
  EXPECT_EQ(two.setCacheBlockCount(3), 3u);
  EXPECT_EQ(two.getMaxCacheSize(), 3u * 131072);
  EXPECT_EQ(six.setCacheBlockCount(9), 9u);

  // Look-ahead in blocks grows the cache to twice the look-ahead plus the minimum.
  TestBio look;
  // Four blocks of look-ahead need 2 * 4 + 6 = 14 blocks of cache, so the look-ahead then reads as
  // 4/14.
  look.setLookAhead(4);
  EXPECT_EQ(look.getCacheMult(), 14u);
  EXPECT_EQ(look.getLookAhead().getNumerator(), 4u);
  EXPECT_EQ(look.getLookAhead().getDenominator(), 14u);
  EXPECT_FALSE(look.setLookAhead(1, 2));   // grown beyond the minimum
  TestBio frac;
  // A look-ahead of the whole cache is refused; half of it is accepted and gives 393216 bytes.
  EXPECT_FALSE(frac.setLookAhead(1, 1));
  EXPECT_TRUE(frac.setLookAhead(1, 2));
  EXPECT_EQ(frac.getLookAheadBytes(), 786432u / 2);

  // Counts from callers can be huge: the cache grows in one step, its bytes
  // stay within what the 32-bit sizes hold, and the look-ahead within the
  // cache.
  TestBio huge;
  // In bytes this request is far beyond 32 bits. The cap is INT32_MAX / 131072 = 16383 blocks, or
  // 2147352576 bytes; one block more would be 2^31, too large for a signed 32-bit size.
  huge.setLookAhead(0x30000000u);
  EXPECT_EQ(huge.getCacheMult(), static_cast<unsigned>(INT32_MAX / 131072));
  EXPECT_EQ(huge.getMaxCacheSize(), huge.getCacheMult() * 131072u);
  EXPECT_GT(huge.getLookAheadBytes(), 0u);
  EXPECT_LE(huge.getLookAheadBytes(), huge.getMaxCacheSize() / 2);
  TestBio many;
  EXPECT_EQ(many.setCacheBlockCount(100000), static_cast<unsigned>(INT32_MAX / 131072));
  EXPECT_EQ(many.getMaxCacheSize(), many.getCacheMult() * 131072u);
}

// Left-to-right writing can be turned on for a writable file of at most one block: 131072 bytes
// pass, 131073 do not. A read-only object refuses it even when empty. Turning it off succeeds in
// each case, including where it was never on.
TEST(BufferedIOSettings, WriteLeftToRightAndStallLimits) {
  struct Case {
    char const* what;
    BasicIOTypes::Mode mode;
    uint64_t osSize;
    bool want;
  } cases[] = {
      {"one block and one byte", BasicIOTypes::rw, 131073, false},
      {"exactly one block", BasicIOTypes::rw, 131072, true},
      {"empty", BasicIOTypes::cr, 0, true},
      {"read only", BasicIOTypes::ro, 0, false},
  };
  for (auto const& c : cases) {
    TestBio bio;
    bio.osSize = c.osSize;
    bio.setMode(c.mode);
    EXPECT_EQ(bio.setWriteL2R(true), c.want) << c.what;
    EXPECT_EQ(bio.getWriteL2R(), c.want) << c.what;
    EXPECT_TRUE(bio.setWriteL2R(false)) << c.what;
  }

  struct Stall {
    unsigned knob;
    long long want;
  } stalls[] = {{0, 20000000}, {1, 1}, {500, 500}};
  // A knob of 0 selects the built-in limit of 20000000; other values are taken as they are. The
  // override precedes the object because getMaxStall returns a member filled in by the
  // constructor.
  for (auto const& s : stalls) {
    vxtest::DebugValue knob(bufferIoMaxStall, s.knob);
    TestBio bio;
    EXPECT_EQ(bio.getMaxStall(), s.want) << s.knob;
  }
}

TEST(BufferedIOLifecycle, OpenTwiceCallsTheBackEndOnce) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(1000, "/media/clips/clip.mxf"));
  // The second open succeeds but changes nothing: its path, mode and advice are ignored, so the
  // name, the mode and the open count below still belong to the first call.
  EXPECT_TRUE(bio.open("/other", BasicIOTypes::ro, BasicIOTypes::lgStripe, BasicIOTypes::prNone));
  EXPECT_EQ(bio.openCalls, 1);
  EXPECT_EQ(bio.getMode(), BasicIOTypes::rw);
  EXPECT_STREQ(bio.getAllocInfo().getName(), "clip.mxf");
  EXPECT_EQ(bio.getIoOpSummary().opens, 1u);
  EXPECT_EQ(bio.getFileSize(), 1000u);
  EXPECT_EQ(bio.getPathId(), OsPathId(42));

  // A writer's size is its own view; a reader asks the back end each time.
  bio.setFileSize(5000);
  // The back end still says 1000 here, so 5000 can only come from the object's own size.
  EXPECT_EQ(bio.size(), 5000);
  TestBio reader;
  reader.osSize = 700;
  ASSERT_TRUE(reader.open(OsPathId(9), BasicIOTypes::ro, BasicIOTypes::noStripe, BasicIOTypes::prNone));
  reader.osSize = 800;
  EXPECT_EQ(reader.size(), 800);

  TestBio failing;
  failing.failOpen = true;
  // A size is offered although the open fails, to show that a failed open takes over neither a
  // size nor a descriptor and is not counted.
  failing.osSize = 1000;
  EXPECT_FALSE(failing.openRw(1000));
  EXPECT_EQ(failing.getOsFd(), -1);
  EXPECT_EQ(failing.getFileSize(), 0u);
  EXPECT_EQ(failing.getIoOpSummary().opens, 0u);
}

TEST(BufferedIOLifecycle, TextsAndDumps) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(1000));
  // Instance numbers depend on how many objects earlier tests made, so the expected texts are
  // built from the actual one.
  std::string id = std::to_string(bio.getInstanceId());
  struct Case {
    std::string got, want;
  } cases[] = {
      {str(bio.toString(BufferedIO::fullString)),
       "BIO(#" + id + "):fd=0x3,rw,sz=1000,occ={tot=0,dirty=0,pend{r=0,w=0}},mult=6,look=0/1,nchk=0,sid=-1,ref=1,maxsgc=0"},
      {str(bio.toString(BufferedIO::cacheString)), "occ={tot=0,dirty=0,pend{r=0,w=0}},mult=6,look=0/1,nchk=0"},
      {str(bio.toString(BufferedIO::StringTypes(5))), "BIO(#" + id + "): ?"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.got, c.want);

  // A hole is listed as a chunk but holds no data, which is why the dump below shows one chunk
  // while the occupancy stays 0.
  bio.insertNewChunk(nullptr, 0, 100, IntBufferTypes::hole);
  vxtest::LogCapture log;
  bio.dumpState(1);
  EXPECT_EQ(log.text(), "");
  bio.dumpState(4);
  std::string text = log.text();
  EXPECT_NE(text.find("    BIO(#" + id + "):fd=0x3"), std::string::npos) << text;
  EXPECT_NE(text.find("      occ={tot=0,dirty=0,pend{r=0,w=0}},"), std::string::npos) << text;
  EXPECT_NE(text.find("{blk,frag}sz={131072,32768}"), std::string::npos) << text;
  // The 130972 is the block size less the chunk's bytes, 131072 - 100: the room left in the block
  // behind the chunk.
  EXPECT_NE(text.find("      adr 1: E,100b@0,align=L,b=0-130972,hole,clean,age="), std::string::npos) << text;
  EXPECT_NE(text.find("      age 1: "), std::string::npos) << text;

  // A reset with chunks left behind is reported.
  auto error = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgError);
  BkptCounter reports;
  // The hole inserted above is still listed, so the reset makes one report with one chunk in each
  // list, and it still reaches the back end's osReset.
  bio.reset(false);
  EXPECT_EQ(reports.count(), 1u);
  EXPECT_TRUE(log.has("::reset: ioset=(nil),addr=1,age=1,sid=-1,alloc=aid=0x0,obf=(nil)\n")) << log.text();
  EXPECT_EQ(bio.resetCalls, 1);
}

TEST(BufferedIOLifecycle, ReferenceErrorsAreReportedAndTheThreadGoesOn) {
  // This object lives on the stack, so no case may take the count from 1 to 0: that release would
  // hand it to the registry, which keeps what it is given.
  TestBio bio;
  std::string id = std::to_string(bio.getInstanceId());
  struct Case {
    char const* what;
    int start;
    int (*act)(TestBio&);
    int result;
    char const* message;
  } cases[] = {
      {"preserve of an idle object", 0, [](TestBio& b) { return b.preserve(); }, 1, "): refcount=1\n"},
      {"release below zero", 0, [](TestBio& b) { return b.release(); }, 0, "): refcount=-1\n"},
      {"renew of an object in use", 1, [](TestBio& b) { b.renew(77); return b.getRefCount(); }, 2, "): refcount=2\n"},
      {"preserve in use", 1, [](TestBio& b) { return b.preserve(); }, 2, nullptr},
  };
  for (auto const& c : cases) {
    // Forces the starting count, so that the cases do not depend on what the one before left. A
    // release from 0 logs -1 but returns 0.
    bio.setRefCount(c.start);
    vxtest::LogCapture log;
    BkptCounter reports;
    EXPECT_EQ(c.act(bio), c.result) << c.what;
    EXPECT_EQ(reports.count(), c.message ? 1u : 0u) << c.what;
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << c.what << "\n" << log.text();
    }
  }
  EXPECT_EQ(bio.getInstanceId(), 77u);
  // The last case left two references; the count goes back to one before the object is destroyed.
  bio.setRefCount(1);
}

TEST(BufferedIOLifecycle, LastReleaseClosesDrainsAndHandsTheObjectBack) {
  bool deleted = false;
  // Made with new because the last release gives the object to the registry, which may delete it
  // much later.
  TestBio* bio = new TestBio();
  bio->deleted = &deleted;
  ASSERT_TRUE(bio->openRw(1000));
  IntBufferTypes::IntChunk* c = bio->insertNewChunk(nullptr, 0, 1000, IntBufferTypes::clean);
  ASSERT_NE(c, nullptr);
  // Gives the clean chunk descriptor memory, so that the release has real data to drop.
  ASSERT_TRUE(bio->convertTo(*c, BufferTypes::memObuf));
  EXPECT_EQ(bio->getTotalOccupancy(), 1000u);
  unsigned idle = BufferedIORegistry::instance().getIdleCount();
  EXPECT_EQ(bio->release(), 0);   // clean data is dropped, the object handed back
  EXPECT_FALSE(deleted);          // the registry keeps it idle
  // One more idle object, unless the idle list was full and its oldest went.
  EXPECT_EQ(BufferedIORegistry::instance().getIdleCount(), std::min(idle + 1, BufferedIORegistry::kMaxIdle));
  EXPECT_EQ(bio->getTotalOccupancy(), 0u);
  EXPECT_EQ(bio->getRefCount(), 0);
  // The flag is a local variable, and the registry may destroy the object after this test has
  // returned. Without this line the destructor would write through a dangling pointer.
  bio->deleted = nullptr;
}

TEST(BufferedIOLifecycle, CloseWithoutProgressIsAbandonedAndOrphansPurged) {
  // Far below the default of 20000000, so that the close gives up quickly.
  vxtest::DebugValue stall(bufferIoMaxStall, 2000);
  auto error = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgError);
  bool deleted = false;
  TestBio* bio = new TestBio();
  bio->deleted = &deleted;
  ASSERT_TRUE(bio->openRw(0));
  bio->insertNewChunk(nullptr, 0, 4096, IntBufferTypes::dirty);
  vxtest::LogCapture log;
  // TestBio's osWrite returns false, so the 4096 dirty bytes can never become clean. The close
  // waits until the stall limit passes without progress, logs that it gave up, then purges the
  // chunk as an orphan, which brings the occupancy to 0.
  bio->close();   // dirty data that nothing writes: no progress
  EXPECT_FALSE(deleted);   // idle in the registry
  EXPECT_EQ(bio->getTotalOccupancy(), 0u);
  bio->deleted = nullptr;
  std::string text = log.text();
  EXPECT_NE(text.find("close abandoned @"), std::string::npos) << text;
  EXPECT_NE(text.find("after 1 changes, "), std::string::npos) << text;
  EXPECT_NE(text.find("closeLokd: residual buffs: BIO(#"), std::string::npos) << text;
  EXPECT_NE(text.find("::close: orphan E,4096b@0"), std::string::npos) << text;
}
