// Clip-file handles: creating clips for recording at every frame rate on
// QuickTime and MXF writers, the recording host in the file-system user
// data, loading, closing, deleting, renaming, handing a clip over, serials,
// the pool, the registry's listing, and handles used from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipsupport.h"
#include "clipmovies.h"
#include "foundation/hostinfo.h"
#include "mediamoviedesc.h"
#include "vxtest.h"

namespace {

using cliptest::clipMovies;

// Key 2 of a file's user data as text; "<none>" when there is none.
std::string recordingHostOf(std::string const& path) {
  char buf[64] = {};
  BasicIOTypes::UserData item(BasicIOTypes::udRec, sizeof(buf), buf);
  if (!FsFileIO::getUserData(path.c_str(), item)) return "<none>";
  return std::string(buf, item.size);
}

std::string thisHostSerial() {
  char serial[32] = {};
  getHostSerialNumber(serial, sizeof(serial));
  return serial;
}

// Adding media to a new clip ends the morph that create began; clips
// without media end it here, so that readers may open them.
void endCreateMorph(CClipFile& clip) {
  MediaObj::ScopeHold hold = clip.getObj();
  if (hold.valid()) hold->endMorph();
}

bool clipIsRecording(CClipFile const& clip) {
  MediaObj::ScopeHold hold = clip.getObj();
  return hold.valid() && hold->getDesc().recording;
}

class ClipLifecycleTest : public ::testing::Test {
protected:
  void TearDown() override { clipFileDebug.setValue(0); }
};

TEST_F(ClipLifecycleTest, CreateAtEveryRateOnQuickTimeAndMxf) {
  vxtest::TempDir dir;
  struct Wrapper {
    ZiRozidFileType type;
    char const* ext;
  } const wrappers[] = {{ziRozidFileMov, ".mov"}, {ziRozidFileMxf, ".mxf"}};
  // The player rate, its frames per second, and what the clip's timing
  // classifies as: 60 and 23.976 Hz have no class of their own.
  struct Rate {
    unsigned rate;
    double fps;
    VxFrameRate classified;
  } const rates[] = {
      {1, 24.0, vxFrmRate24},          {2, 25.0, vxFrmRate25},
      {3, 30000.0 / 1001, vxFrmRate2997}, {4, 30.0, vxFrmRate30},
      {5, 50.0, static_cast<VxFrameRate>(5)}, {6, 60000.0 / 1001, static_cast<VxFrameRate>(6)},
      {7, 60.0, vxFrmRateInvalid},     {8, 24000.0 / 1001, vxFrmRateInvalid},
      {9, 0, vxFrmRateInvalid},        {0, 0, vxFrmRateInvalid},
  };
  std::string const host = thisHostSerial();
  ASSERT_FALSE(host.empty());
  for (Wrapper const& w : wrappers) {
    for (Rate const& r : rates) {
      std::string path = dir / ("r" + std::to_string(r.rate) + w.ext);
      SCOPED_TRACE(path);
      CClipFile clip(false);
      bool const created = clip.create(path.c_str(), true, static_cast<VxFrameRate>(r.rate), nullptr, w.type);
      ClipFileImpl& impl = clip.impl();
      if (r.fps == 0) {
        // The new movie is removed again and the handle is left empty.
        EXPECT_FALSE(created);
        EXPECT_FALSE(vxtest::fileExists(path));
        EXPECT_STREQ(clip.getPath(), "<empty>");
        EXPECT_TRUE(clip.getObj().null());
        continue;
      }
      ASSERT_TRUE(created);
      endCreateMorph(clip);
      unsigned const scale = impl.getTicksPerSec();
      ASSERT_NE(scale, 0u);
      EXPECT_NEAR(impl.getTicksPerFrame().doubleValue() * r.fps, scale, 0.01 * r.fps);
      EXPECT_NEAR(clip.getFrameRateHz().doubleValue(), r.fps, 0.001);
      EXPECT_EQ(clip.getFrameRate(), r.classified);
      VxFrameRate asked = vxFrmRate25;
      EXPECT_EQ(clip.getFrameRate(&asked), r.classified != vxFrmRateInvalid);
      EXPECT_EQ(asked, r.classified);
      EXPECT_EQ(clip.getObj()->getDesc().standard, CClipFile::getVideoRate(static_cast<VxFrameRate>(r.rate)));
      EXPECT_TRUE(impl.isWriter() && impl.isWritable());
      EXPECT_TRUE(clipIsRecording(clip));
      EXPECT_EQ(recordingHostOf(path), host);
      EXPECT_TRUE(impl.getProperty(static_cast<MediaAgentPropId>(ClipFileImpl::propIsWriter)).boolValue());

      if (r.rate % 2 == 0) {
        // A writer destroyed without closing keeps this host's serial.
        continue;
      }
      EXPECT_TRUE(clip.close(true));
      EXPECT_EQ(recordingHostOf(path), "0");
      EXPECT_FALSE(clipIsRecording(clip));
      EXPECT_FALSE(impl.isWriter() || impl.isWritable());
      EXPECT_STREQ(clip.getPath(), path.c_str());   // still held
    }
    // The writers destroyed unclosed.
    for (unsigned rate : {2u, 4u, 6u, 8u})
      EXPECT_EQ(recordingHostOf(dir / ("r" + std::to_string(rate) + w.ext)), host) << rate;
  }
}

TEST_F(ClipLifecycleTest, LoadCloseDeleteAndSerials) {
  ASSERT_TRUE(clipMovies().ok);
  vxtest::LogCapture log;
  ASSERT_TRUE(log.ok());
  clipFileDebug.setValue(1u << clipFileBits::openClose | 1u << clipFileBits::misc);

  // Serials advance at every constructor and every init (each load runs one).
  CClipFile a(false);
  unsigned const first = a.impl().getSerial();
  {
    CClipFile b(false);
    EXPECT_EQ(b.impl().getSerial(), first + 1);
  }
  EXPECT_FALSE(a.load("/nonexistent/clip.dir/missing.mov", true, fileTypeUnknown));
  unsigned const afterLoad = a.impl().getSerial();
  EXPECT_EQ(afterLoad, first + 3);   // b's constructor, b's destructor, a's load
  EXPECT_TRUE(log.has("CCF" + std::to_string(afterLoad) + ".load(/nonexistent/clip.dir/missing.mov,ro)->0\n"));
  EXPECT_STREQ(a.getPath(), "<empty>");

  EXPECT_FALSE(a.del());
  EXPECT_TRUE(log.has("CCF" + std::to_string(afterLoad) + ".del-->0\n"));
  EXPECT_FALSE(a.close(false));
  EXPECT_FALSE(a.flush(false));
  EXPECT_TRUE(a.adviseCapacity(100));
  EXPECT_EQ(a.getNumOpenFiles(), 0u);

  // Read-only and writable loads; close(false) twice keeps the clip open.
  ASSERT_TRUE(a.load(clipMovies().mov.c_str(), true, fileTypeUnknown));
  EXPECT_TRUE(log.has("CCF" + std::to_string(a.impl().getSerial()) + ".load(ro)->"));
  EXPECT_FALSE(a.impl().isWritable());
  EXPECT_TRUE(a.close(false));
  EXPECT_TRUE(a.close(false));
  EXPECT_STREQ(a.getPath(), clipMovies().mov.c_str());
  EXPECT_TRUE(a.flush(false));

  OsPathId id;
  ASSERT_TRUE(a.getClipPathId(id));
  CClipFile byId(false);
  ASSERT_TRUE(byId.load(id, true, fileTypeUnknown));
  EXPECT_STREQ(byId.getPath(), clipMovies().mov.c_str());
  char const* idLine = "CCF%d.load(0x%llx,ro)->";
  char expected[128];
  snprintf(expected, sizeof(expected), idLine, byId.impl().getSerial(), static_cast<unsigned long long>(id.getId()));
  EXPECT_TRUE(log.has(expected));

  // transferFrom moves the serial and the movie; the source is left empty
  // with its old flags.
  vxtest::TempDir dir;
  std::string copy = dir / "copy.mov";
  ASSERT_TRUE(FsFileIO::copy(clipMovies().mov.c_str(), copy.c_str()));
  CClipFile source(false);
  ASSERT_TRUE(source.load(copy.c_str(), false, fileTypeUnknown));
  unsigned const sourceSerial = source.impl().getSerial();
  CClipFile dest(false);
  dest.transferFrom(dest);   // itself: nothing
  EXPECT_STREQ(dest.getPath(), "<empty>");
  dest.transferFrom(source);
  EXPECT_EQ(dest.impl().getSerial(), sourceSerial);
  EXPECT_STREQ(dest.getPath(), copy.c_str());
  EXPECT_TRUE(dest.impl().isWritable());
  EXPECT_EQ(dest.getFrameRate(), vxFrmRate2997);
  EXPECT_STREQ(source.getPath(), "<empty>");
  EXPECT_TRUE(source.impl().isWritable());

  // del removes the movie and empties the handle.
  unsigned const destSerial = dest.impl().getSerial();
  EXPECT_TRUE(dest.del());
  EXPECT_TRUE(log.has("CCF" + std::to_string(destSerial) + ".del-->1\n"));
  EXPECT_FALSE(vxtest::fileExists(copy));
  EXPECT_STREQ(dest.getPath(), "<empty>");

  a.releaseObj();
  EXPECT_STREQ(a.getPath(), "<empty>");
}

TEST_F(ClipLifecycleTest, ClosingAReaderKeepsTheRecorderRegistration) {
  vxtest::TempDir dir;
  std::string path = dir / "rec.mov";
  CClipFile recorder(false);
  ASSERT_TRUE(recorder.create(path.c_str(), true, vxFrmRate25, nullptr, ziRozidFileMov));
  endCreateMorph(recorder);
  CClipFile reader(false);
  ASSERT_TRUE(reader.load(path.c_str(), true, fileTypeUnknown));
  MediaObj::ScopeHold movie = recorder.getObj();
  ASSERT_TRUE(movie.valid());
  EXPECT_TRUE(reader.close(true));
  // The reader gave up no writer registration: the recorder's movie stays
  // writable, and the reader's other closing steps ran.
  EXPECT_TRUE(movie->getDesc().writable);
  EXPECT_EQ(recordingHostOf(path), "0");
  EXPECT_TRUE(recorder.impl().isWriter());
  EXPECT_TRUE(recorder.close(true));
}

TEST_F(ClipLifecycleTest, RenameMovesTheMovie) {
  ASSERT_TRUE(clipMovies().ok);
  vxtest::TempDir dir;
  std::string from = dir / "old.mov", to = dir / "new.mov";
  ASSERT_TRUE(FsFileIO::copy(clipMovies().mov.c_str(), from.c_str()));
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(from.c_str(), false, fileTypeUnknown));
  vxtest::LogCapture log;
  clipFileDebug.setValue(1u << clipFileBits::record);
  EXPECT_TRUE(clip.rename(to.c_str()));
  EXPECT_TRUE(log.has("CCF" + std::to_string(clip.impl().getSerial()) + ".rename(" + to + ")-->1\n"));
  EXPECT_TRUE(vxtest::fileExists(to));
  EXPECT_FALSE(vxtest::fileExists(from));
  EXPECT_STREQ(clip.getPath(), to.c_str());
  CClipFile empty(false);
  EXPECT_FALSE(empty.rename(from.c_str()));
  EXPECT_TRUE(log.has("CCF" + std::to_string(empty.impl().getSerial()) + ".rename(" + from + ")-->0\n"));
}

// The pool grows by 32 objects at a time; a fresh process has no object.
TEST(ClipPoolTest, GrowsInBlocksOf32) {
  if (vxtest::ranInFreshProcess()) return;
  std::vector<std::unique_ptr<CClipFile>> handles;
  struct Step {
    size_t live;
    unsigned blocks;
  } const steps[] = {{1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}, {10, 3}};
  for (Step const& s : steps) {
    while (handles.size() < s.live) handles.push_back(std::make_unique<CClipFile>(false));
    handles.resize(s.live);
    EXPECT_EQ(ClipFileImpl::liveCount(), s.live);
    EXPECT_EQ(ClipFileImpl::poolBlockCount(), s.blocks) << s.live;
  }
}

// Bit 19 lists exactly the live objects, once, and is cleared; switch
// bits stay set.
TEST_F(ClipLifecycleTest, ListInstancesNamesTheLiveObjects) {
  ASSERT_TRUE(clipMovies().ok);
  std::vector<std::unique_ptr<CClipFile>> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(std::make_unique<CClipFile>(i == 1));
  ASSERT_TRUE(handles[1]->load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  std::set<std::string> expected;
  for (auto& h : handles) {
    char line[256];
    snprintf(line, sizeof(line), "CCF%d: @%p %s", h->impl().getSerial(), static_cast<void*>(&h->impl()),
             h->getPath());
    expected.insert(line);
  }
  vxtest::LogCapture log;
  clipFileDebug.setValue(1u << clipFileBits::misc);
  EXPECT_TRUE(clipFileDebug.set(clipFileDebug.get() | 1u << clipFileBits::listInstances));
  std::set<std::string> listed;
  std::regex const lineForm("CCF[0-9]+: @0x[0-9a-f]+ .*");
  for (std::string const& line : vxtest::linesOf(log.bare()))
    if (line.rfind("CCF", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
      listed.insert(line);
    }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(ClipFileImpl::liveCount(), 3u);
  EXPECT_FALSE(clipFileDebug.on(clipFileBits::listInstances));
  EXPECT_TRUE(clipFileDebug.on(clipFileBits::misc));
}

// Every command bit is cleared once seen; switch bits stay. A variable the
// support object does not know is refused.
TEST_F(ClipLifecycleTest, CommandBitsClearAndSwitchesStay) {
  vxtest::LogCapture log;
  unsigned commands = 0;
  for (unsigned bit = 0; bit < 25; ++bit)
    if (MediaObjClipFileSupport::isCommandBit(bit)) commands |= 1u << bit;
  EXPECT_EQ(commands, 0xf7000u);   // 12 to 14 and 16 to 19
  // Bit 14 would dump the cost log: leave it to cost control's own tests.
  unsigned const all = ((1u << 25) - 1) & ~(1u << clipFileBits::dumpCosts);
  EXPECT_TRUE(clipFileDebug.set(all));
  EXPECT_EQ(clipFileDebug.get(), all & ~commands);

  DebuggerOn stranger("clipLifecycleStranger", 5, DebuggerTypes::Init());
  EXPECT_FALSE(MediaObjClipFileSupport::getRef().debugCb(stranger.getRecord()));
  EXPECT_TRUE(log.has("debugCb returned false at"));
}

// Making a handle while the registry is held takes the pool lock after the
// registry mutex: test builds stop at once and name both locks.
TEST(ClipLockOrderDeathTest, PoolLockAfterRegistryMutexIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CClipFile live(false);
  EXPECT_DEATH(MediaObjClipFileSupport::getRef().forEach([](ClipFileImpl&) { CClipFile inner(false); }),
               "clip (pool|registry)");
}

// The traces of construction, transfer, destruction and a failed create.
TEST_F(ClipLifecycleTest, TracesNameTheSerial) {
  vxtest::TempDir dir;
  vxtest::LogCapture log;
  clipFileDebug.setValue(1u << clipFileBits::init | 1u << clipFileBits::create);
  unsigned serialA = 0, serialB = 0;
  std::string path = dir / "bad.mxf";
  {
    CClipFile a(false);
    serialA = a.impl().getSerial();
    EXPECT_FALSE(a.create(path.c_str(), false, static_cast<VxFrameRate>(9), nullptr, ziRozidFileMxf));
    unsigned const afterCreate = a.impl().getSerial();
    EXPECT_TRUE(vxtest::contains(log.bare(), "CCF" + std::to_string(afterCreate) + ".create(" + path +
                                                 ",emb=f,fr=9,,mxf)->\n    can't create: can't set framerate\n"));
    CClipFile b(true);
    serialB = b.impl().getSerial();
    b.transferFrom(a);
    EXPECT_TRUE(log.has("CCF" + std::to_string(serialB) + ".transferFrom(CCF" + std::to_string(afterCreate) + ")\n"));
  }
  char ctor[64];
  snprintf(ctor, sizeof(ctor), "CCF%u.ctor,0x", serialA);
  EXPECT_TRUE(log.has(ctor));
  EXPECT_EQ(log.count(".dtor\n"), 2u);
}

// Eight threads make, load and destroy handles while the registry is
// listed; nothing is left behind and the pool never needs a second block.
TEST_F(ClipLifecycleTest, HandlesFromManyThreads) {
  ASSERT_TRUE(clipMovies().ok);
  unsigned const liveBefore = ClipFileImpl::liveCount();
  unsigned const blocksBefore = ClipFileImpl::poolBlockCount();
  std::atomic<int> loaded{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &loaded] {
      std::string const& path = t % 2 ? clipMovies().mov : clipMovies().mxf;
      for (int i = 0; i < 1000; ++i) {
        CClipFile clip(i % 3 == 0);
        bool const missing = i % 4 == 3;
        if (clip.load(missing ? "/nonexistent/clip.mov" : path.c_str(), true, fileTypeUnknown)) ++loaded;
      }
    });
  vxtest::LogCapture log;
  std::thread lister([&done] {
    while (!done.load()) {
      clipFileDebug.set(1u << clipFileBits::listInstances);
      std::this_thread::yield();
    }
  });
  for (std::thread& t : threads) t.join();
  done = true;
  lister.join();
  EXPECT_EQ(loaded.load(), 8 * 750);
  EXPECT_EQ(ClipFileImpl::liveCount(), liveBefore);
  EXPECT_EQ(MediaObjClipFileSupport::getRef().size(), liveBefore);
  EXPECT_LE(ClipFileImpl::poolBlockCount(), blocksBefore + 1);
  EXPECT_FALSE(log.has("returned false"));
}

// The support object hands the cost commands and knobs to cost control:
// the dump lists every open clip that holds a movie, and an initial credit
// above its limit raises the limit's knob.
TEST_F(ClipLifecycleTest, CostCommandsAndKnobsReachCostControl) {
  ASSERT_TRUE(clipMovies().ok);
  vxtest::TempDir dir;
  FsFileIO::setLogDirectory(dir.path().c_str());
  CClipFile loaded(false), idle(false);
  ASSERT_TRUE(loaded.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  std::string line;
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(clipFileDebug.set(1u << clipFileBits::enableCostLog));
    EXPECT_TRUE(clipFileDebug.set(1u << clipFileBits::dumpCosts));
    line = log.bare();
  }
  std::string const head = "log written to ";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  std::string const path = line.substr(head.size(), line.find(';') - head.size());
  EXPECT_EQ(line.substr(line.find(';')), "; 1 CClipFile instances, 0 entries\n");
  EXPECT_EQ(vxtest::readFile(path), "serial,days,ms,frame,rate,iop,elapsed,iopLim,timeLim,extra\n" +
                                        std::to_string(loaded.impl().getSerial()) + ",,,,,,,,," +
                                        loaded.getPath() + "\n");
  EXPECT_TRUE(clipFileDebug.set(1u << clipFileBits::disableCostLog));
  EXPECT_EQ(clipFileDebug.get(), 0u);
  FsFileIO::setLogDirectory(nullptr);

  EXPECT_TRUE(initElapsedCreditUs.set(800000));
  EXPECT_EQ(limitElapsedCreditUs.get(), 800000u);
  EXPECT_TRUE(limitElapsedCreditUs.set(500000));
  EXPECT_TRUE(initElapsedCreditUs.set(500000));
}

}  // namespace
