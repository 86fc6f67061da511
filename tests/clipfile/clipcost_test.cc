// Playout cost control on a clock of the test's own: play-rate texts, log
// rows, the credits of an 8 Mbit/s clip, refills, vetoes, frames asked
// twice, dropped frames and the expensive-playout warning, the sampler, the
// knobs and the cost commands with their dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "clipfile/clipcost.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfiledebug.h"
#include "foundation/autorefptr.h"
#include "foundation/msgclamp.h"
#include "mediaobj.h"
#include "vxtest.h"

namespace {

typedef FixedPoint<16u> CostFixed;

long long g_costNow = 0;
long long costTestClock() { return g_costNow; }

// An 8 Mbit/s, 25 fps MPEG-2 stream made by ffmpeg once for the program;
// "" without ffmpeg.
std::string const& costTestStream() {
  static vxtest::TempDir* dir = new vxtest::TempDir;
  static std::string const path = [] {
    if (!vxtest::haveFfmpeg()) return std::string();
    std::string const p = *dir / "cost.m2v";
    vxtest::run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 4 -c:v mpeg2video "
                "-b:v 8M -maxrate 8M -bufsize 2M -f mpeg2video " + p);
    return p;
  }();
  return path;
}

// A clip as cost control sees it: a movie (or none), an agent, a serial.
class CostTestClip : public ClipCostClient {
public:
  MediaObj* getCostMovie() const override { return movie; }
  MediaAgent getCostAgent() const override { return MediaAgent(agent); }
  unsigned getCostSerial() const override { return serial; }

  MediaObj* movie = nullptr;
  unsigned serial = 7;
  NullMediaAgent agent{this};
};

// Puts the clock, margins, knobs and debug bits back after each test.
class ClipCostTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_costNow = 1000000;
    ClipCost::setClock(costTestClock);
  }
  void TearDown() override {
    ClipCost::setClock(nullptr);
    clipFileDebug.setValue(0);
    blockCreditRate.setValue(200);
    initBlockCreditUs.setValue(3000000);
    limitBlockCreditUs.setValue(3000000);
    elapsedCreditUsRate.setValue(11000);
    initElapsedCreditUs.setValue(500000);
    limitElapsedCreditUs.setValue(500000);
    costSampleFreq.setValue(0);
    vxtest::LogCapture quiet;
    ClipCost::resetCostMargin(ClipCost::resetStatic);
    ClipCost::s_limitElapsedCredit.store(500000);
    ClipCost::dropLog();
  }

  // 8 Mbit/s, 64 KiB cache blocks, 25 frames per second.
  static ClipCost::Tally::Figures eightMegabit(unsigned extra) {
    ClipCost::Tally::Figures f;
    f.bitrate = 8000000;
    f.extraOps = extra;
    f.frameRate = CostFixed(25);
    f.blockSize = 65536;
    return f;
  }
};

TEST_F(ClipCostTest, RateTextsAndLogRows) {
  struct Rate {
    PlayRate rate;
    char const* text;
  } const rates[] = {
      {PlayIntRate(1), "1.0"},          {PlayRate(0.5), "0.5"},   {PlayRate(0.25), "0.25"},
      {PlayIntRate(2), "2.0"},          {PlayIntRate(-1), "-1.0"}, {PlayRate(0.125), "0.125"},
      {PlayRate(-0.5), "-0.5"},         {PlayRate(), "0.0"},       {PlayRate(PlayRate::Fixed16(0x18000)), "1.5"},
      {PlayRate(1.99999), "2.0"},
  };
  for (Rate const& r : rates) EXPECT_STREQ(r.rate.toString().get(), r.text) << r.rate.raw();
  EXPECT_EQ(PlayRate(-0.75).raw(), -49152);
  EXPECT_TRUE(PlayRate(0.5) <= PlayIntRate(1));
  EXPECT_TRUE(PlayIntRate(-1) != PlayIntRate(1));

  FormatStr rows;
  ClipCost::LogEntry::renderHeader(rows);
  ClipCost::LogEntry::renderFilename(rows, 12, "/clips/a.mov");
  ClipCost::LogEntry entry;
  EXPECT_EQ(entry.serial, 0u);
  EXPECT_EQ(entry.rate.raw(), 0);
  entry.serial = 3;
  entry.time = 2 * 86400000000LL + 5000123;
  entry.frame = 42;
  entry.iop = ClipCost::Level(300, 900);            // the count stops at 255
  entry.limits = ClipCost::Level(46, 500000);
  entry.rate = PlayRate(0.5);
  entry.renderString(rows);
  EXPECT_EQ(std::string(rows.get()),
            "serial,days,ms,frame,rate,iop,elapsed,iopLim,timeLim,extra\n"
            "12,,,,,,,,,/clips/a.mov\n"
            "3,2,5000,42,0.5,255,900,46,500000,\n");
  EXPECT_EQ(ClipCost::Level(1, 20000000).getElapsed(), ClipCost::Level::maxElapsed);
}

// The credits of an 8 Mbit/s clip with 64 KiB blocks at 25 fps, with and
// without extra blocks from the format: 15.26 blocks/s, 0.61 per frame,
// credit 45.8 + extra, limit 46 + extra, refill 1.22 per frame.
TEST_F(ClipCostTest, CreditsOfAnEightMegabitClip) {
  struct Case {
    unsigned extra;
    char const* opLine;
  } const cases[] = {
      {0, "      op{credit=45.8blk (3.0sec),inc=1.221blk/fr,limit=46}\n"},
      {2, "      op{credit=47.8blk (3.0sec+2 extra),inc=1.221blk/fr,limit=48}\n"},
  };
  for (Case const& c : cases) {
    CostTestClip clip;
    ClipCost::Tally tally(clip);
    vxtest::LogCapture log;
    ASSERT_TRUE(tally.startTracking(g_costNow, eightMegabit(c.extra)));
    EXPECT_TRUE(tally.isTracking());
    EXPECT_EQ(tally.getOpCredit(), CostFixed(45.7763671875) + CostFixed(c.extra));
    EXPECT_EQ(tally.getOpLimit(), 46 + c.extra);
    EXPECT_EQ(tally.getOpInc(), CostFixed(1.220703125));
    EXPECT_EQ(tally.getFramePeriodUs(), 40000u);
    EXPECT_EQ(tally.getPeriodEnd(), g_costNow + 40000);
    EXPECT_EQ(tally.getTimeCredit(), 500000);
    EXPECT_EQ(tally.getTimeInc(), 11000);
    EXPECT_EQ(log.bare(), "<empty>: tracking on,25.00hz,8.0mb/s,blksz=65536,blk/fr=0.610\n" + std::string(c.opLine) +
                              "    time{credit=500000,inc=11000,limit=500000}us\n");
  }
  // The "quiet cost" bit keeps the report back; a zero figure starts nothing.
  CostTestClip clip;
  ClipCost::Tally tally(clip);
  clipFileDebug.setBit(clipFileBits::quietCost);
  vxtest::LogCapture log;
  EXPECT_TRUE(tally.startTracking(g_costNow, eightMegabit(0)));
  EXPECT_EQ(log.bare(), "");
  ClipCost::Tally idle(clip);
  ClipCost::Tally::Figures none = eightMegabit(0);
  none.blockSize = 0;
  EXPECT_FALSE(idle.startTracking(g_costNow, none));
  EXPECT_FALSE(idle.isTracking());
  EXPECT_TRUE(idle.startFrame(3, PlayIntRate(4)));
  EXPECT_EQ(idle.getThisFrame(), 3);
}

// A lookup 3.5 periods after the period end refills 4 periods and moves
// the end by 4; blocks and time of a frame asked twice leave the credits
// once, when the next frame starts.
TEST_F(ClipCostTest, RefillsAndFramesAskedTwice) {
  CostTestClip clip;
  ClipCost::Tally tally(clip);
  vxtest::LogCapture log;
  ASSERT_TRUE(tally.startTracking(g_costNow, eightMegabit(0)));
  long long const start = g_costNow;
  CostFixed const credit = tally.getOpCredit();

  ASSERT_TRUE(tally.startFrame(5, PlayIntRate(1)));
  ASSERT_TRUE(tally.chargeOp(12, g_costNow));
  g_costNow += 100;
  tally.endFrame();
  ASSERT_TRUE(tally.startFrame(5, PlayIntRate(1)));    // the finish of the same frame
  ASSERT_TRUE(tally.chargeOp(8, g_costNow));
  g_costNow += 50;
  tally.endFrame();
  EXPECT_EQ(tally.getFrameOps(), 20u);
  EXPECT_EQ(tally.getFrameElapsedUs(), 150u);
  EXPECT_EQ(tally.getOpCredit(), credit);

  g_costNow = start + 40000 + 140000;                  // 3.5 periods late
  ASSERT_TRUE(tally.startFrame(6, PlayIntRate(1)));
  EXPECT_EQ(tally.getOpCredit(), credit - CostFixed(20) + tally.getOpInc() * 4);
  EXPECT_EQ(tally.getTimeCredit(), 500000);            // capped at the limit
  EXPECT_EQ(tally.getPeriodEnd(), start + 40000 + 4 * 40000);
  EXPECT_EQ(tally.getThisFrame(), 6);
  EXPECT_EQ(tally.getFrameOps(), 0u);
}

// A vetoed clip is admitted again only once its block credit is back at
// the limit and its time credit holds a frame period: the block-only case
// waits for the blocks, the time case for the time after the blocks came
// back.
TEST_F(ClipCostTest, VetoedClipWaitsForBothCredits) {
  struct Case {
    char const* name;
    unsigned ops;
    long long elapsed;
    bool timeLags;   // block credit full while still vetoed
  } const cases[] = {{"blocks", 50, 1000, false}, {"time", 1, 600000, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    g_costNow = 1000000;
    CostTestClip clip;
    ClipCost::Tally tally(clip);
    vxtest::LogCapture log;
    ASSERT_TRUE(tally.startTracking(g_costNow, eightMegabit(0)));
    ASSERT_TRUE(tally.startFrame(0, PlayIntRate(1)));
    EXPECT_FALSE(tally.chargeOp(c.ops, g_costNow + c.elapsed));
    EXPECT_TRUE(tally.isVetoed());
    EXPECT_FALSE(tally.chargeOp(0, g_costNow + c.elapsed));   // refuses every charge
    g_costNow += c.elapsed;
    tally.endFrame();

    bool sawTimeLag = false;
    long long frame = 1;
    for (; frame < 200; ++frame) {
      g_costNow = tally.getPeriodEnd();
      bool const admitted = tally.startFrame(frame, PlayIntRate(1));
      tally.endFrame();
      bool const blocksBack = tally.getOpCredit() >= CostFixed(tally.getOpLimit());
      bool const timeBack = tally.getTimeCredit() >= static_cast<long long>(tally.getFramePeriodUs());
      ASSERT_EQ(admitted, blocksBack && timeBack) << frame;
      if (blocksBack && !timeBack) sawTimeLag = true;
      if (admitted) break;
    }
    EXPECT_LT(frame, 200);
    EXPECT_EQ(sawTimeLag, c.timeLags);
  }
}

// The clip's side: a refused charge warns "begin drop" once, the same frame
// is refused at once, the next good lookup warns "end drop"; the first
// report of a clip warns of expensive playout (times hidden under the
// "validation" bit); with cost control off every report is accepted.
TEST_F(ClipCostTest, DropsAndReports) {
  CostTestClip clip;
  ClipCost::Tally tally(clip);
  ClipCost::Drops drops;
  MsgClamp clamp;
  bool warned = false;
  ClipCost::IoReportState state{tally, drops, clamp, true, false, warned};
  clipFileDebug.setBit(clipFileBits::validation);
  {
    vxtest::LogCapture quiet;
    ASSERT_TRUE(tally.startTracking(g_costNow, eightMegabit(0)));
  }
  {
    vxtest::LogCapture log;
    ASSERT_TRUE(drops.admitLookup(10));
    ASSERT_TRUE(tally.startFrame(10, PlayIntRate(2)));
    EXPECT_EQ(ClipCost::answerIoReport(state, 5, g_costNow), 1u);
    EXPECT_EQ(ClipCost::answerIoReport(state, 100, g_costNow), 2u);
    EXPECT_EQ(ClipCost::answerIoReport(state, 1, g_costNow), 2u);
    EXPECT_EQ(ClipCost::answerVetoQuery(tally), 2u);
    tally.endFrame();
    EXPECT_FALSE(drops.admitLookup(10));
    EXPECT_EQ(drops.dropCount, 1u);
    EXPECT_EQ(log.bare(),
              "<empty>: clip #7: possibly expensive playout begins @speed 2.0\n"
              "<empty>: open ro, size=0, mtime=<suppressed for validation>, now=<suppressed for validation> "
              "(delta=<suppressed for validation>)\n"
              "<empty>: clip #7: begin drop,frame 10,@2.0X==>105io,0us,vetoed,credit==>45.78io,500000us\n");
  }
  {
    vxtest::LogCapture log;
    long long frame = 11;
    while (!tally.startFrame(frame, PlayIntRate(1))) {   // the player drops frames meanwhile
      tally.endFrame();
      g_costNow += 40000;
      ++frame;
    }
    ASSERT_TRUE(drops.admitLookup(frame));
    EXPECT_EQ(ClipCost::answerIoReport(state, 1, g_costNow), 1u);
    tally.endFrame();
    drops.lookupDone(tally, clamp);
    drops.lookupDone(tally, clamp);
    EXPECT_EQ(log.bare(), "<empty>: clip #7: end drop,frame " + std::to_string(frame) + ",speed 1.0,count=1\n");
    EXPECT_EQ(drops.lastDropFrame, -1);
    EXPECT_EQ(ClipCost::answerVetoQuery(tally), 1u);
  }
  // Cost control off: nothing is tracked, warned or refused.
  CostTestClip offClip;
  ClipCost::Tally off(offClip);
  bool offWarned = false;
  ClipCost::IoReportState offState{off, drops, clamp, false, true, offWarned};
  vxtest::LogCapture log;
  for (unsigned long long ops : {1ull, 1000ull, 1000000ull}) EXPECT_EQ(ClipCost::answerIoReport(offState, ops, 5), 1u);
  EXPECT_TRUE(offWarned);
  EXPECT_FALSE(off.isTracking());
  EXPECT_EQ(log.bare(), "");
}

// The sampler: its report text, its end in 64 bits, the calibration
// statistics it feeds, and nothing at all while its period is 0.
TEST_F(ClipCostTest, SamplerAndCalibration) {
  {
    vxtest::LogCapture quiet;
    ClipCost::resetCostMargin(ClipCost::resetCalibration);   // statistics to 0
  }
  EXPECT_EQ(costSampleFreq.get(), 2u);
  ClipCost::CostSampler sampler;
  EXPECT_FALSE(sampler.enabled());
  EXPECT_FALSE(sampler.update(5, 100, 1, false, PlayIntRate(1)));
  EXPECT_EQ(sampler.getFrames(), 0u);

  sampler.reset(1, 5000, PlayIntRate(1), 65536, 8000000);
  EXPECT_EQ(sampler.getEnd(), 1 + 5000000000LL);
  sampler.reset(1000000, 1, PlayIntRate(1), 65536, 8000000);
  EXPECT_FALSE(sampler.update(1500000, 100, 1, false, PlayIntRate(1)));
  EXPECT_TRUE(sampler.update(2000000, 200, 2, true, PlayIntRate(1)));
  EXPECT_STREQ(sampler.toString(2000000).get(),
               "2fr,3io,300us over 1.000s,2.0fps,rate=1.0x,{min,avg,max}io/op={1,1.50,2*},"
               "us/op={100,150.0,200*},1 vetoed");
  sampler.reset(2000000, 1, PlayIntRate(1), 65536, 8000000);   // folds the sample in
  EXPECT_EQ(sampler.getPeakOps(), 2u);
  EXPECT_EQ(ClipCost::s_avgElapsedPerFrame.load(), 150u);
  EXPECT_EQ(ClipCost::s_peakBlocks.load(), 2u);
  {
    vxtest::LogCapture log;
    ClipCost::resetCostMargin(ClipCost::resetCalibrated);
    EXPECT_EQ(log.bare(),
              "Calibration: bitrate/fr=9.83%,peakBlk=2,avgElapsed=150us,peakElapsed=200\n"
              "Incomplete playout calibration disabled; margins unchanged\n"
              "Set calibrated margins for incomplete playout: 200.0%/fr,init=3000000us, elapsed=11000us/fr,"
              "init=500000us\n");
  }
  sampler.reset(0, 0, PlayIntRate(1), 65536, 8000000);
  EXPECT_EQ(sampler.getPeakOps(), 0u);
  EXPECT_EQ(sampler.getPeakElapsed(), 0u);

  // A tracked clip with the period at 0 never reports.
  costSampleFreq.setValue(0);
  CostTestClip clip;
  ClipCost::Tally tally(clip);
  vxtest::LogCapture log;
  clipFileDebug.setBit(clipFileBits::quietCost);
  ASSERT_TRUE(tally.startTracking(g_costNow, eightMegabit(0)));
  for (long long frame = 0; frame < 100; ++frame) {
    g_costNow += 40000;
    tally.startFrame(frame, PlayIntRate(1));
    tally.chargeOp(1, g_costNow);
    tally.endFrame();
  }
  tally.reset();
  EXPECT_EQ(log.bare(), "");
  EXPECT_EQ(tally.getSampler().getPeakOps(), 0u);
}

// The knobs move the margins; the margin commands reach every clip's
// limits through the walker.
TEST_F(ClipCostTest, KnobsAndMarginCommands) {
  struct Knob {
    char const* name;
    unsigned value;
  } const knobs[] = {{"blockCreditRate", 200},        {"initBlockCreditUs", 3000000},
                     {"LIMITBLOCKCREDITUS", 3000000}, {"elapsedCreditUsRate", 11000},
                     {"initElapsedCreditUs", 500000}, {"limitElapsedCreditUs", 500000},
                     {"costCalFactor", 200},          {"costSampleFreq", 0}};
  for (Knob const& k : knobs) {
    ASSERT_NE(DebuggerOn::find(k.name), nullptr) << k.name;
    EXPECT_EQ(DebuggerOn::get(k.name), k.value) << k.name;
  }
  EXPECT_EQ(ClipCost::getBlockCreditRate(), CostFixed(2));

  ClipCost::TallyWalker const none;
  initElapsedCreditUs.setValue(800000);
  EXPECT_EQ(ClipCost::knobChanged(initElapsedCreditUs, none), 1);
  EXPECT_EQ(ClipCost::s_initElapsedCredit.load(), 800000);
  EXPECT_EQ(ClipCost::s_limitElapsedCredit.load(), 800000);
  EXPECT_EQ(limitElapsedCreditUs.get(), 800000u);
  limitElapsedCreditUs.setValue(100000);
  EXPECT_EQ(ClipCost::knobChanged(limitElapsedCreditUs, none), 1);
  EXPECT_EQ(ClipCost::s_limitElapsedCredit.load(), 100000);
  EXPECT_EQ(ClipCost::s_initElapsedCredit.load(), 800000);
  EXPECT_EQ(initElapsedCreditUs.get(), 800000u);

  initBlockCreditUs.setValue(4000000);
  EXPECT_EQ(ClipCost::knobChanged(initBlockCreditUs, none), 1);
  EXPECT_EQ(ClipCost::s_limitBlockCreditUs.load(), 4000000u);
  EXPECT_EQ(limitBlockCreditUs.get(), 4000000u);
  blockCreditRate.setValue(150);
  EXPECT_EQ(ClipCost::knobChanged(blockCreditRate, none), 1);
  EXPECT_EQ(ClipCost::getBlockCreditRate(), CostFixed(1.5));
  elapsedCreditUsRate.setValue(9000);
  EXPECT_EQ(ClipCost::knobChanged(elapsedCreditUsRate, none), 1);
  EXPECT_EQ(ClipCost::s_elapsedCreditRate.load(), 9000);
  EXPECT_EQ(ClipCost::knobChanged(costCalFactor, none), 0);
  EXPECT_EQ(ClipCost::knobChanged(clipFileDebug, none), 0);

  // Two clips; the commands set their limits again.
  CostTestClip clipA, clipB;
  ClipCost::Tally a(clipA), b(clipB);
  clipFileDebug.setBit(clipFileBits::quietCost);
  ASSERT_TRUE(a.startTracking(g_costNow, eightMegabit(0)));
  ASSERT_TRUE(b.startTracking(g_costNow, eightMegabit(0)));
  unsigned visits = 0;
  ClipCost::TallyWalker const both = [&](ClipCost::TallyVisitor const& visit) {
    visit(a);
    visit(b);
    visits += 2;
  };
  EXPECT_EQ(a.getOpInc(), CostFixed(0.6103515625) * CostFixed(1.5));

  vxtest::LogCapture log;
  costSampleFreq.setValue(0);
  EXPECT_TRUE(ClipCost::runCommand(ClipCost::cmdCalibrate, both));
  EXPECT_EQ(costSampleFreq.get(), 2u);
  EXPECT_EQ(b.getOpInc(), CostFixed(0.6103515625) * 200);
  EXPECT_EQ(b.getTimeCredit(), 50000000);
  EXPECT_TRUE(ClipCost::runCommand(ClipCost::cmdResetMargins, both));
  EXPECT_EQ(a.getOpInc(), CostFixed(0.6103515625) * CostFixed(1.5));
  EXPECT_EQ(a.getTimeInc(), 9000);
  EXPECT_EQ(visits, 4u);
  EXPECT_EQ(ClipCost::knobChanged(costSampleFreq, both), 1);
  EXPECT_EQ(visits, 6u);
  EXPECT_FALSE(ClipCost::runCommand(19, both));
  EXPECT_EQ(log.bare(),
            "Set calibration margins for incomplete playout: 20000.0%/fr,init=300000000us, elapsed=1100000us/fr,"
            "init=50000000us\n"
            "Set static margins for incomplete playout: 150.0%/fr,init=4000000us, elapsed=9000us/fr,init=800000us\n");
}

// The dump: without a log only a note; with a new log a file holding the
// header and one row per clip that holds a movie, created in the log
// folder and never over an existing file.
TEST_F(ClipCostTest, CostLogDump) {
  vxtest::TempDir dir;
  FsFileIO::setLogDirectory(dir.path().c_str());
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(ClipCost::runCommand(ClipCost::cmdDumpCosts, nullptr));
    EXPECT_EQ(log.bare(), "-- playout cost logging is not enabled --\n");
  }
  std::string const m2v = costTestStream();
  AutoRefPtr<MediaObj> movie;
  if (!m2v.empty()) {
    OpResult result;
    movie = AutoRefPtr<MediaObj>(MediaObj::openReader(m2v.c_str(), MediaObj::readOnlyMode, result), PreReferenced());
    result.discard();
  }
  CostTestClip withMovie, empty;
  withMovie.movie = movie.get();
  withMovie.serial = 41;
  empty.serial = 42;
  ClipCost::Tally a(withMovie), b(empty);
  ClipCost::TallyWalker const both = [&](ClipCost::TallyVisitor const& visit) {
    visit(a);
    visit(b);
  };
  std::string path;
  {
    vxtest::LogCapture log;
    ClipCost::runCommand(ClipCost::cmdEnableLog, both);
    EXPECT_TRUE(ClipCost::logEnabled());
    EXPECT_TRUE(ClipCost::runCommand(ClipCost::cmdDumpCosts, both));
    std::string const line = log.bare();
    std::string const head = "log written to ";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    path = line.substr(head.size(), line.find(';') - head.size());
    EXPECT_EQ(line.substr(line.find(';')),
              std::string("; ") + (movie.get() ? "1" : "0") + " CClipFile instances, 0 entries\n");
  }
  EXPECT_EQ(path.compare(0, dir.path().size() + 14, dir.path() + "/clipfileCost_"), 0) << path;
  EXPECT_EQ(path.size(), dir.path().size() + strlen("/clipfileCost_2026_12_16_10_30_00.csv"));
  std::string expected = "serial,days,ms,frame,rate,iop,elapsed,iopLim,timeLim,extra\n";
  if (movie.get()) expected += "41,,,,,,,,,"+ m2v + "\n";
  EXPECT_EQ(vxtest::readFile(path), expected);
  if (system("command -v python3 >/dev/null 2>&1") == 0) {
    EXPECT_EQ(vxtest::run("python3 -c \"import csv,sys;r=list(csv.reader(open(sys.argv[1])));"
                          "assert r[0]==['serial','days','ms','frame','rate','iop','elapsed','iopLim','timeLim',"
                          "'extra'];print(len(r))\" " + path),
              movie.get() ? "2\n" : "1\n");
  }

  // A name taken already (here by a link planted in the folder) is never
  // written through. The name has the second in it: when the second turns
  // between planting and dumping, plant again.
  std::string const target = dir / "target";
  vxtest::writeFile(target, "keep");
  bool refused = false;
  for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
    AutoPtr<char> next = FsFileIO::createLogfilePath("clipfileCost", "csv");
    ::remove(next.get());
    ASSERT_EQ(symlink(target.c_str(), next.get()), 0);
    vxtest::LogCapture log;
    bool const written = ClipCost::dumpCosts(both);
    refused = !written && log.bare() == std::string("-- can't create log file ") + next.get() + " --\n";
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(vxtest::readFile(target), "keep");
  ClipCost::runCommand(ClipCost::cmdDisableLog, both);
  EXPECT_FALSE(ClipCost::logEnabled());
  FsFileIO::setLogDirectory(nullptr);
}

// The figures of a real movie: its frame rate, bitrate and cache block
// size; a clip without a movie cannot start tracking.
TEST_F(ClipCostTest, FiguresOfAMovie) {
  CostTestClip clip;
  ClipCost::Tally tally(clip);
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(tally.startTracking(g_costNow));
    EXPECT_TRUE(log.has("startTracking returned false at moclipfile("));
    // Its I/O reports are accepted.
    ClipCost::Drops drops;
    MsgClamp clamp;
    bool warned = true;
    ClipCost::IoReportState state{tally, drops, clamp, true, false, warned};
    EXPECT_EQ(ClipCost::answerIoReport(state, 1000, g_costNow), 1u);
  }
  EXPECT_FALSE(tally.isTracking());
  EXPECT_FALSE(tally.isVetoed());
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const m2v = costTestStream();
  OpResult result;
  AutoRefPtr<MediaObj> movie(MediaObj::openReader(m2v.c_str(), MediaObj::readOnlyMode, result), PreReferenced());
  ASSERT_NE(movie.get(), nullptr);
  ClipCost::Tally::Figures figures;
  ASSERT_TRUE(ClipCost::Tally::readFigures(movie.get(), MediaAgent(clip.agent), figures));
  EXPECT_EQ(figures.frameRate, CostFixed(25));
  EXPECT_EQ(figures.bitrate, 8000000u);
  EXPECT_GT(figures.blockSize, 0u);
  clip.movie = movie.get();
  vxtest::LogCapture log;
  EXPECT_TRUE(tally.startTracking(g_costNow));
  EXPECT_TRUE(log.has(m2v + ": tracking on,25.00hz,8.0mb/s,blksz="));
  // The first report names the movie and its file.
  ClipCost::Drops drops;
  MsgClamp clamp;
  bool warned = false;
  ClipCost::IoReportState state{tally, drops, clamp, true, false, warned};
  EXPECT_EQ(ClipCost::answerIoReport(state, 1, g_costNow), 1u);
  EXPECT_EQ(ClipCost::answerIoReport(state, 1, g_costNow), 1u);
  EXPECT_EQ(log.count("possibly expensive playout"), 1u);
  EXPECT_TRUE(log.has(m2v + ": clip #7: possibly expensive playout begins @speed 1.0\n"));
  EXPECT_TRUE(log.has(m2v + ": open ro, size=" + std::to_string(vxtest::readFile(m2v).size()) + ", mtime="));
}

// The same figures from the wrappers the clips use: the frame rate, a
// bitrate and the block size of the file that holds the media.
TEST_F(ClipCostTest, FiguresOfWrappedMovies) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  for (char const* format : {"mov", "mxf"}) {
    SCOPED_TRACE(format);
    std::string const path = dir / (std::string("figures.") + format);
    vxtest::run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 4 -c:v mpeg2video "
                "-pix_fmt yuv422p -b:v 8M -maxrate 8M -bufsize 2M -f " + std::string(format) + " " + path);
    OpResult result;
    AutoRefPtr<MediaObj> movie(MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result), PreReferenced());
    ASSERT_NE(movie.get(), nullptr);
    CostTestClip clip;
    ClipCost::Tally::Figures figures;
    ASSERT_TRUE(ClipCost::Tally::readFigures(movie.get(), MediaAgent(clip.agent), figures));
    EXPECT_EQ(figures.frameRate, CostFixed(25));
    EXPECT_GT(figures.bitrate, 0u);
    EXPECT_GT(figures.blockSize, 0u);
  }
}

}  // namespace

namespace {

// The bandwidth of a clip still to be made: stripe 0 for embedded media,
// else the clip's stripes; bytes per second from its bitrate; {2, 0} when
// no clip can be made from the description.
TEST(ClipCostBandwidth, OfDescriptions) {
  ClipMediaDesc mpeg(vxStrTypeMpeg, 0, 0);
  mpeg.fileType = ziRozidFileMov;
  mpeg.video.width = 720;
  mpeg.video.height = 576;
  mpeg.video.bitrate = 8000000;
  mpeg.video.vsr = vxVsr420;
  mpeg.video.scan = 1;
  ClipMediaDesc embedded = mpeg;
  embedded.embed = true;
  ClipMediaDesc anc(vxStrTypeS436mAnc, 0, 0);   // no sample size: incomplete
  anc.fileType = ziRozidFileMxf;
  struct Case {
    char const* name;
    ClipMediaDesc desc;
    VxFrameRate rate;
    uint32_t stripe, bytesPerSecond;
  } const cases[] = {
      {"by reference", mpeg, vxFrmRate25, 2, 1000000},
      {"embedded", embedded, vxFrmRate25, 0, 1000000},
      {"incomplete", anc, vxFrmRate2997, 2, 0},
  };
  for (Case const& c : cases) {
    vxtest::LogCapture log;
    ClipBandwidth const b = getClipBandwidth(c.desc, c.rate);
    EXPECT_EQ(b.stripe, c.stripe) << c.name;
    EXPECT_EQ(b.bytesPerSecond, c.bytesPerSecond) << c.name;
  }
}

}  // namespace
