// The registry's knob callback, its dumps and fragmentation report, the
// byte rates and the request statistics.
#include "biofile_testutil.h"
#include "vxtest.h"

using namespace biotest;

namespace {

// Sets a knob through its change hook and puts the old value back without it.
struct KnobSet : vxtest::DebugValue {
  // The base restores in its destructor, so a knob keeps the value only while the KnobSet is in
  // scope, but whatever the hook passed on elsewhere is not undone with it.
  KnobSet(DebuggerOn& k, unsigned value) : vxtest::DebugValue(k, value, vxtest::DebugValue::hookWhenSet) {}
};

}  // namespace

// Each case sets one knob through the hook, which corrects the value before the constructor
// returns, so the knob can be read back at once.
TEST(IoStatsKnobs, BadValuesAreCorrected) {
  BufferedIORegistry::instance();   // the callback is installed with the registry
  unsigned lookAhead = BufferedIO::getStaticLookAhead();
  struct Case {
    char const* what;
    DebuggerOn& knob;
    unsigned value;
    unsigned readBack;
  } const cases[] = {
      {"look-ahead of 3/2", bufferIoLookAhead, 0x00030002u, 1},
      {"look-ahead with denominator 0", bufferIoLookAhead, 0x00010000u, 1},
      {"cache multiple 0", bufferIoCacheMult, 0, 6},
      {"negative reservation absorb", bufferIoResvAbsorb, static_cast<unsigned>(-5), 0},
      {"negative thrash size", bufferIoMinThrashSz, static_cast<unsigned>(-1), 6291456},
      {"cache multiple 8", bufferIoCacheMult, 8, 8},
  };
  for (Case const& c : cases) {
    // Taken anew in each pass, to show that correcting one knob leaves this one alone; the case
    // that sets this knob itself is exempt.
    unsigned absorb = bufferIoResvAbsorb.get();
    KnobSet set(c.knob, c.value);
    EXPECT_EQ(c.knob.get(), c.readBack) << c.what;
    if (&c.knob != &bufferIoResvAbsorb) {
      EXPECT_EQ(bufferIoResvAbsorb.get(), absorb) << c.what;
    }
  }
  EXPECT_EQ(BufferedIO::getStaticLookAhead(), lookAhead);   // refused values leave it
  {
    // The look-ahead is a fraction, numerator in the upper 16 bits and denominator in the lower:
    // 0x00010004 is 1/4 and accepted, while 0x00030002 above is 3/2 and refused.
    KnobSet quarter(bufferIoLookAhead, 0x00010004u);
    EXPECT_EQ(BufferedIO::getStaticLookAhead(), 0x00010004u);
  }
  // These run the hook once more with ordinary values, because the restores above skipped it: the
  // last case went through the hook with a multiple of 8, and the block above with a look-ahead of
  // 1/4.
  KnobSet back(bufferIoLookAhead, lookAhead);
  KnobSet mult(bufferIoCacheMult, 6);
  EXPECT_EQ(BufferedIO::getStaticCacheMult(), 6u);
  KnobSet thrash(bufferIoMinThrashSz, 6291456);
  KnobSet absorb(bufferIoResvAbsorb, 0);
}

TEST(IoStatsKnobs, DumpBitsGiveOneDumpAndClearThemselves) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  char buf[10];
  ASSERT_EQ(bio->read(0, buf, 10), 10);
  unsigned before = bufferIoDebug.get();
  // The capture has to exist before the knob is set, since the dump is written while the KnobSet
  // is being constructed.
  vxtest::LogCapture log;
  // Both bits arrive in a single set, so the count of one below shows that two requests share a
  // dump. Or-ing in the old value keeps the other debug bits as they were.
  KnobSet dumps(bufferIoDebug, before | (1u << bioDbgList0) | (1u << bioDbgList2));
  EXPECT_FALSE(bufferIoDebug.on(bioDbgList0));
  EXPECT_FALSE(bufferIoDebug.on(bioDbgList2));
  EXPECT_EQ(log.count("BIOReg("), 1u) << log.text();
  EXPECT_TRUE(log.has("      occ=")) << log.text();   // level 3: the file objects' lists
  EXPECT_FALSE(log.has("      age 1: ")) << log.text();   // level 4 only
}

TEST(IoStatsKnobs, FragmentationIsReportedOnce) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::ro);
  char buf[10];
  ASSERT_EQ(bio->read(0, buf, 10), 10);
  vxtest::LogCapture log;
  // A plain set runs the hook too; the knob acts as a trigger and is back at 0 when the call
  // returns.
  bufferIoFragAccnt.set(1u);
  EXPECT_EQ(bufferIoFragAccnt.get(), 0u);
  EXPECT_EQ(log.count("Fragmentation stats: spaceReferenced->"), 1u) << log.text();
  EXPECT_TRUE(log.has("% efficiency\n")) << log.text();
  bio = nullptr;
  // A second capture keeps the first report's text out of this check.
  vxtest::LogCapture none;
  BufferedIORegistry::instance().showFragAccnt();   // nothing open: no block used, no division by it
  EXPECT_TRUE(none.has("blocksUsed->0, 0.000000% efficiency\n")) << none.text();
  FragAcctManager empty;
  // Starting from 1 proves that getStatus writes both results even when it has nothing to count.
  unsigned long referenced = 1, used = 1;
  empty.getStatus(referenced, used);
  EXPECT_EQ(referenced, 0u);
  EXPECT_EQ(used, 0u);
}

TEST(IoStatsRates, BytesAndKilobytes) {
  BufferedIORegistry::Rate rate;
  BufferedIORegistry::addBytes(rate, 1536);
  // Two adds of 1.5 KiB make 3 KiB. Rounding each add down by itself would give 1 + 1 = 2, so the
  // kilobyte count must carry the remainder from one add to the next.
  BufferedIORegistry::addBytes(rate, 1536);
  EXPECT_EQ(rate.bytes.load(), 3072u);
  EXPECT_EQ(rate.kb.load(), 3u);
  // This counter belongs to the registry and outlives a test, so only its growth is compared.
  uint64_t reads = BufferedIORegistry::getReadRate(BasicIOTypes::smStripe).bytes.load();
  BufferedIORegistry::addReadBytes(BasicIOTypes::smStripe, 100);
  EXPECT_EQ(BufferedIORegistry::getReadRate(BasicIOTypes::smStripe).bytes.load(), reads + 100);
  rate.reset();
  EXPECT_EQ(rate.bytes.load(), 0u);
}

TEST(IoStatsSets, SelectionsAreNamedAndContinueAfterAStop) {
  BufferTypes::StatSet set;
  EXPECT_EQ(set.startReq(BufferTypes::selRead), 0);   // not started: nothing recorded
  set.start(BufferTypes::selRead, "large stripe");
  EXPECT_STREQ(set.getInfo(BufferTypes::selRead).getName(), "Bio:read(large stripe)");
  set.start(BufferTypes::selOsWrite, "noStripe");
  // A selection without a word of its own is shown as "sel?".
  EXPECT_STREQ(set.getInfo(BufferTypes::selOsWrite).getName(), "Bio:sel?(noStripe)");
  // The value from startReq is nonzero while the selection runs and is handed back to endReq to
  // finish that request.
  long long t = set.startReq(BufferTypes::selRead);
  EXPECT_GT(t, 0);
  set.endReq(BufferTypes::selRead, t);
  ReqestStats* stats = set.getInfo(BufferTypes::selRead).getStats();
  set.stop(BufferTypes::selRead);
  EXPECT_EQ(set.startReq(BufferTypes::selRead), 0);
  EXPECT_GT(set.getInfo(BufferTypes::selRead).getStopTime(), 0);
  // Restarting finds the statistics already there, so the new label is ignored and the first name
  // stays.
  set.start(BufferTypes::selRead, "other");
  EXPECT_EQ(set.getInfo(BufferTypes::selRead).getStats(), stats);   // the same statistics go on
  EXPECT_STREQ(set.getInfo(BufferTypes::selRead).getName(), "Bio:read(large stripe)");
  BufferTypes::StatSet other;
  other.copyFrom(set, BufferTypes::selRead);
  // Comparing addresses shows that copyFrom shares the statistics object instead of duplicating
  // it.
  EXPECT_EQ(other.getPtr()->getStats(BufferTypes::selRead), stats);
  EXPECT_EQ(set.startReq(BufferTypes::StatSelection(9)), 0);
}

TEST(IoStatsSets, PerfBitsStartTheRegistrysStatistics) {
  BufferedIORegistry::instance();
  unsigned before = bufferIoPerf.get();
  KnobSet perf(bufferIoPerf, before | (1u << bioPerfRead));
  BufferTypes::StatSetPtr* large = BufferedIORegistry::getStats(BasicIOTypes::lgStripe);
  ASSERT_NE(large->getStats(BufferTypes::selRead), nullptr);
  EXPECT_STREQ(large->getStats(BufferTypes::selRead)->getName(), "Bio:read(large stripe)");
  EXPECT_EQ(BufferedIORegistry::getEmptyStats()->getStats(BufferTypes::selRead), nullptr);
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::ro, BasicIOTypes::lgStripe);
  // A file opened for large stripes points at the registry's own set, so its reads count there.
  EXPECT_EQ(bio->getStats(), large);
  char buf[10];
  EXPECT_EQ(bio->read(0, buf, 10), 10);   // measured
  // Clearing the bit by a plain set runs the hook, which stops the statistics; leaving it to the
  // KnobSet's destructor would restore the knob without stopping them.
  bufferIoPerf.set(before & ~(1u << bioPerfRead));
  EXPECT_EQ(large->getStats(BufferTypes::selRead), nullptr);
}
