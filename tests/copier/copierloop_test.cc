// The default loop's write-behind over a back end that delays, fails,
// reorders or withholds read completions, its time-outs on a test clock,
// cancel, and follow-behind of a growing source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "copier/copierwatch.h"
#include "copier/defaultcopierloop.h"
#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "copier_testutil.h"
#include "media/mediapersist.h"
#include "streams/obuf.h"
#include "vxtest.h"

namespace {

using copiertest::makeSource;
using copiertest::why;

// A test clock: sleeping moves it on at once, and lets the back end act.
struct TestClock {
  static TestClock*& current() {
    static TestClock* c = nullptr;
    return c;
  }
  TestClock() {
    current() = this;
    seam.nowRelative = [] { return current()->now.load(); };
    seam.now = [] { return 1700000000000000LL + current()->now.load(); };
    seam.sleepMs = [](unsigned ms) {
      TestClock* c = current();
      c->now += static_cast<long long>(ms) * 1000;
      // A moment of real time, for the completion threads.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (c->onSleep) c->onSleep();
    };
    copierclock::setSeam(&seam);
  }
  ~TestClock() {
    copierclock::setSeam(nullptr);
    current() = nullptr;
  }
  std::atomic<long long> now{1000000};
  std::function<void()> onSleep;
  copierclock::Seam seam;
};

enum class Plan { pass, reverse, failFifth, withholdFifth, cancelAtFifth, memoryStuck };

// The loop of the tests: its reads go to the real source, and their
// completions are held here and handed on by plan.
class ScriptedLoop : public DefaultCopierLoop {
public:
  ScriptedLoop(MediaCopier& c, Plan plan)
      : DefaultCopierLoop(c, true, false), plan_(plan), anchor_(*this, &ScriptedLoop::arrived) {}
  ~ScriptedLoop() override { dropHeld(); }

  // Hands held completions on: all of them, newest first (reverse), or in
  // order; the withheld read never.
  void deliver() {
    std::deque<Held> now;
    {
      std::lock_guard<std::mutex> hold(lock_);
      now.swap(arrivedList_);
    }
    if (plan_ == Plan::reverse && now.size() < 10 && issued_ < 20) {
      std::lock_guard<std::mutex> hold(lock_);
      for (Held& h : now) arrivedList_.push_back(h);
      return;
    }
    if (plan_ == Plan::reverse) std::reverse(now.begin(), now.end());
    for (Held& h : now) {
      if (h.index == 4 && plan_ == Plan::withholdFifth) {
        if (h.notify.obuf) obufFree(h.notify.obuf);
        continue;
      }
      BasicIOTypes::ReadNotify n = h.notify;
      if (h.index == 4 && plan_ == Plan::failFifth) {
        if (n.obuf) obufFree(n.obuf);
        n = BasicIOTypes::ReadNotify(n.tag, 5);
      }
      h.hook->callCb(n);
    }
  }

  unsigned maxInFlight = 0;
  std::vector<std::pair<unsigned, unsigned long long>> written;   // track, sample

protected:
  OpResult issueRead(MediaObj const& src, MediaReadReq const& request) override {
    unsigned const index = issued_++;
    maxInFlight = std::max(maxInFlight, pendingCount());
    if (plan_ == Plan::cancelAtFifth && index == 4) getCopier().cancel();
    Held h;
    h.index = index;
    h.hook = request.hook;
    h.tag = request.tag;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tags_.push_back(h);
    }
    MediaReadReq mine(anchor_, request.allocId, reinterpret_cast<void const*>(static_cast<uintptr_t>(index + 1)),
                      request.fragmentary, request.cacheL2R, request.sample);
    OpResult r = src.vaRead(mine);
    if (plan_ != Plan::reverse) deliverWhenArrived(index);
    return r;
  }
  OpResult writeSample(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override {
    written.emplace_back(sample.track, sample.sample);
    return DefaultCopierLoop::writeSample(sample, buffer);
  }
  bool memoryUseExceeded(MediaObj const* dst) override {
    return plan_ == Plan::memoryStuck ? issued_ > 3 : DefaultCopierLoop::memoryUseExceeded(dst);
  }

private:
  struct Held {
    unsigned index = 0;
    KeptHook<MediaReadReq::Hook> hook;
    void const* tag = nullptr;
    BasicIOTypes::ReadNotify notify{nullptr, nullptr};
  };

  bool arrived(BasicIOTypes::ReadNotify const& n) {
    unsigned const index = static_cast<unsigned>(reinterpret_cast<uintptr_t>(n.tag)) - 1;
    std::lock_guard<std::mutex> hold(lock_);
    Held h = tags_[index];
    h.notify = BasicIOTypes::ReadNotify(n.obuf, h.tag);
    h.notify.error = n.error;
    arrivedList_.push_back(h);
    return true;
  }
  // Waits (in real time, briefly) for the read's completion to arrive.
  void deliverWhenArrived(unsigned index) {
    (void)index;
    vxtest::eventually([&] {
      std::lock_guard<std::mutex> hold(lock_);
      return !arrivedList_.empty();
    });
    deliver();
  }
  void dropHeld() {
    std::lock_guard<std::mutex> hold(lock_);
    for (Held& h : arrivedList_)
      if (h.notify.obuf) obufFree(h.notify.obuf);
    arrivedList_.clear();
  }

  Plan plan_;
  unsigned issued_ = 0;
  std::mutex lock_;
  std::vector<Held> tags_;
  std::deque<Held> arrivedList_;
  BridgeAnchor<ScriptedLoop, BasicIOTypes::ReadNotify const&, bool> anchor_;
};

class ScriptedCopier : public MediaCopier {
public:
  explicit ScriptedCopier(Plan plan) : MediaCopier(nullptr, true), plan_(plan) {}
  MediaCopierLoop* createCopierLoop() override {
    loop = new ScriptedLoop(*this, plan_);
    return loop;
  }
  ScriptedLoop* loop = nullptr;

private:
  Plan plan_;
};

TEST(CopierLoop, WriteBehindOverAScriptedBackEnd) {
  std::string const src = makeSource("loop.wav", "-f lavfi -i sine=f=1000:r=48000:d=1 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  std::string const whole = copiertest::streamHash(src, "a");
  struct Row {
    Plan plan;
    int type;   // 2: success
    int code;
    std::string text;   // %lld: the destination sample of the fifth read
    bool complete;      // the copy holds every sample
  };
  Row const rows[] = {
      {Plan::pass, OpResult::OkType, 0, "", true},
      {Plan::reverse, OpResult::OkType, 0, "", true},
      {Plan::failFifth, OpResult::ErrorType, 11, "DefaultCopierLoop: read error, frame=%lld, track=0", false},
      {Plan::withholdFifth, OpResult::ErrorType, 11, "DefaultCopierLoop: read timeout error, frame=%lld, track=0",
       false},
      {Plan::cancelAtFifth, OpResult::WarningType, 7, "", false},
      {Plan::memoryStuck, OpResult::WarningType, 7, "", false},
  };
  vxtest::TempDir out;
  int row = 0;
  for (Row const& k : rows) {
    TestClock clock;
    vxtest::LogCapture log;
    std::string const dst = out / ("loop" + std::to_string(row++) + ".wav");
    OpResult r;
    std::vector<std::pair<unsigned, unsigned long long>> written;
    unsigned maxInFlight = 0;
    {
      ScriptedCopier c(k.plan);
      clock.onSleep = [&c] {
        if (c.loop) c.loop->deliver();
      };
      ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
      r = c.copy(nullptr);
      clock.onSleep = nullptr;
      ASSERT_NE(c.loop, nullptr);
      written = c.loop->written;
      maxInFlight = c.loop->maxInFlight;
      c.release();
    }
    EXPECT_EQ(r.getType(), k.type) << row << ": " << why(r);
    EXPECT_EQ(r.getCode(), k.code) << row << ": " << why(r);
    if (!k.text.empty()) {
      // The destination sample of the fifth read, whatever the frame rate.
      size_t const hole = k.text.find("%lld");
      std::string const head = k.text.substr(0, hole), tail = k.text.substr(hole + 4);
      std::string const text = vxtest::textOf(r);
      size_t const at = text.find(head);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_NE(text.find(tail, at + head.size()), std::string::npos) << text;
      EXPECT_EQ(text.rfind("xferSample failed @ f", 0), 0u) << text;
    }
    EXPECT_LE(maxInFlight, 10u) << row;
    if (k.plan == Plan::reverse) {
      EXPECT_EQ(maxInFlight, 10u) << "the tenth read waits";
    }
    for (size_t i = 1; i < written.size(); ++i)
      EXPECT_LT(written[i - 1].second, written[i].second) << row << ": writes keep issue order";
    if (k.complete) {
      EXPECT_EQ(copiertest::streamHash(dst, "a"), whole) << row;
    }
    if (k.plan == Plan::memoryStuck) {
      EXPECT_EQ(log.count("waited 60s for memory, aborting"), 1u) << log.text();
    }
    if (k.plan == Plan::cancelAtFifth) {
      EXPECT_EQ(written.size(), 5u) << "reads issued before the cancel are written";
    }
    EXPECT_EQ(DefaultCopierLoop::reservationInUse(), 0) << row << ": every buffer went back";
  }
}

// Two PCM tracks as ffmpeg interleaves them in a .mov: most frames of each
// track lie in two or three pieces, read one read a piece and written as
// one element of the MXF copy. Over the scripted back end the copy is
// whole whatever order the pieces complete in; a piece that fails or never
// completes fails the copy with the frame and track, and every buffer of
// the frame's other pieces goes back.
TEST(CopierLoop, SoundReadInPiecesIsWrittenWhole) {
  std::string const src = makeSource(
      "loop-pieces.mov",
      "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 -f lavfi -i sine=r=48000:f=600:d=0.4 "
      "-map 0 -map 1 -map 2 -c:v mpeg2video -g 1 -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  auto soundHashes = [](std::string const& path) {
    return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f md5 - 2>&1") +
           vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:1 -f md5 - 2>&1");
  };
  std::string const whole = soundHashes(src);
  struct Row {
    Plan plan;
    int type;
    int code;
    char const* text;
  };
  Row const rows[] = {
      {Plan::pass, OpResult::OkType, 0, ""},
      {Plan::reverse, OpResult::OkType, 0, ""},
      {Plan::failFifth, OpResult::ErrorType, MediaCopier::ioError, "DefaultCopierLoop: read error, frame="},
      {Plan::withholdFifth, OpResult::ErrorType, MediaCopier::ioError, "DefaultCopierLoop: read timeout error, frame="},
  };
  vxtest::TempDir out;
  int row = 0;
  for (Row const& k : rows) {
    SCOPED_TRACE(row);
    TestClock clock;
    vxtest::LogCapture log;
    std::string const dst = out / ("pieces" + std::to_string(row++) + ".mxf");
    OpResult r;
    unsigned maxInFlight = 0;
    std::vector<std::pair<unsigned, unsigned long long>> written;
    {
      ScriptedCopier c(k.plan);
      clock.onSleep = [&c] {
        if (c.loop) c.loop->deliver();
      };
      ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
      r = c.copy(nullptr);
      clock.onSleep = nullptr;
      ASSERT_NE(c.loop, nullptr);
      maxInFlight = c.loop->maxInFlight;
      written = c.loop->written;
      c.release();
    }
    EXPECT_EQ(r.getType(), k.type) << why(r);
    EXPECT_EQ(r.getCode(), k.code) << why(r);
    EXPECT_NE(vxtest::textOf(r).find(k.text), std::string::npos) << why(r);
    // The pieces of a frame are issued together: at most two more than
    // the ten reads a copy keeps in flight.
    EXPECT_LE(maxInFlight, 12u);
    if (k.type == OpResult::OkType) {
      EXPECT_EQ(soundHashes(dst), whole);
      // One write a frame: 10 pictures and 10 frames of each sound track.
      EXPECT_EQ(written.size(), 30u);
    }
    EXPECT_EQ(DefaultCopierLoop::reservationInUse(), 0) << "every buffer went back";
    r.discard();
  }
}

}  // namespace

namespace {

// A source that changed a moment ago counts as recording: only the frames
// the follow-behind distance keeps from its end are safe until it has not
// changed for the maximum age. The copy waits only for a source whose
// framework reports frames that are not yet safe to read.
TEST(CopierFollowBehind, SafeLengthOfAFreshSource) {
  vxtest::TempDir dir;
  std::string const path = dir / "fresh.wav";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.4 -ac 2 -c:a pcm_s16le '" + path + "' 2>&1");
  OpResult r;
  MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(src, nullptr) << why(r);
  unsigned const n = static_cast<unsigned>(src->getFrameLength());
  ASSERT_GT(n, 4u);
  TestClock clock;
  vxtest::DebugValue behind(mediaCopierFollowBehind, n - 4);
  vxtest::DebugValue age(mediaCopierMaxAge, 20);
  vxtest::LogCapture log;
  CopierWatch w;
  EXPECT_EQ(w.initFollowBehind(src), n - 4);
  struct Step {
    long long advanceUs;
    unsigned long long safe;
  };
  Step const steps[] = {{0, 4}, {5000000, 4}, {16000000, n}};
  for (Step const& s : steps) {
    clock.now += s.advanceUs;
    EXPECT_EQ(w.safeLength(src), s.safe) << "at " << clock.now.load();
  }
  // Every frame of this source is safe to read by its framework's answer.
  EXPECT_FALSE(w.tooClose(src, 3, nullptr));
  EXPECT_FALSE(w.tooClose(src, 4, nullptr));
  EXPECT_EQ(log.count("slowed"), 0u) << log.text();
  // The probe beside the source is gone again.
  EXPECT_EQ(vxtest::run("ls -a '" + dir.path() + "' | grep -c time"), "0\n");
  src->release();
}

// The file system's clock, learnt through the probe: 30 s behind ours.
TEST(CopierFollowBehind, LearnsTheFileSystemClock) {
  vxtest::TempDir dir;
  std::string const path = dir / "late.wav";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.4 -ac 2 -c:a pcm_s16le '" + path + "' 2>&1");
  OpResult r;
  MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(src, nullptr) << why(r);
  copierclock::Seam seam;
  seam.fileTime = [](long long stamp) { return stamp - 30000000LL; };
  seam.remoteSources = true;
  copierclock::setSeam(&seam);
  vxtest::DebugValue bits(mediaCopierDbg, 1u << copierBits::tooClose);
  vxtest::LogCapture log;
  CopierWatch w;
  w.initFollowBehind(src);
  w.getSrcAge(src);
  copierclock::setSeam(nullptr);
  EXPECT_TRUE(log.has("fs time delta is (30s)") || log.has("fs time delta is (29s)")) << log.text();
  src->release();
}

// Appends n zero bytes of sound to a WAV file and mends its sizes, as a
// recorder that is still writing it would.
void growWav(std::string const& path, unsigned n) {
  std::string const script =
      "import struct,sys\n"
      "p=sys.argv[1]; n=int(sys.argv[2])\n"
      "b=bytearray(open(p,'rb').read())\n"
      "i=b.find(b'data')\n"
      "size=struct.unpack('<I',b[i+4:i+8])[0]\n"
      "b+=bytes(n)\n"
      "struct.pack_into('<I',b,i+4,size+n)\n"
      "struct.pack_into('<I',b,4,len(b)-8)\n"
      "open(p,'wb').write(b)\n";
  vxtest::run("python3 -c \"" + script + "\" '" + path + "' " + std::to_string(n) + " 2>&1");
}

// Every movie's read-safe length follows its file: a file written a moment
// ago keeps the follow-behind frames back, one left alone for the maximum
// age is safe whole, one written to again is young again, and its new
// reading is safe up to its new length less the follow-behind.
TEST(CopierFollowBehind, ReadSafeLengthFollowsAGrowingWav) {
  vxtest::TempDir dir;
  std::string const path = dir / "growing.wav";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.4 -ac 2 -c:a pcm_s16le '" + path + "' 2>&1");
  OpResult r;
  MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(src, nullptr) << why(r);
  unsigned const n = static_cast<unsigned>(src->getFrameLength());
  ASSERT_GT(n, 4u);
  TestClock clock;
  vxtest::DebugValue behind(mediaCopierFollowBehind, n - 4);
  vxtest::DebugValue age(mediaCopierMaxAge, 20);
  vxtest::LogCapture log;
  EXPECT_EQ(src->getReadSafeFrameLength(), 4u);
  clock.now += 21000000;
  EXPECT_EQ(src->getReadSafeFrameLength(), n);
  growWav(path, 48000 * 4);   // half a second more
  EXPECT_EQ(src->getReadSafeFrameLength(), 4u) << "a file written to again is young again";
  MediaObj* grown = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeUnknown, true);
  ASSERT_NE(grown, nullptr) << why(r);
  unsigned long long const m = grown->getFrameLength();
  EXPECT_GT(m, n);
  EXPECT_EQ(grown->getReadSafeFrameLength(), m - (n - 4));
  clock.now += 21000000;
  EXPECT_EQ(grown->getReadSafeFrameLength(), m);
  EXPECT_EQ(log.count("read-only"), 0u) << log.text();
  grown->release();
  src->release();
}

}  // namespace

namespace {

// A loop that paces the copy in real time on the test clock and notes the
// frame and the time of each periodic flush.
class FlushNotingLoop : public DefaultCopierLoop {
public:
  explicit FlushNotingLoop(MediaCopier& c) : DefaultCopierLoop(c, true, true) {}
  std::vector<std::pair<unsigned, long long>> flushes;   // frame, microseconds

protected:
  void flushDestination(MediaObj& dst, bool essence) override {
    flushes.emplace_back(getProgress().framesDone - 1, copierclock::nowRelative());
    DefaultCopierLoop::flushDestination(dst, essence);
  }
  // Waits for the destination's write-behind would move the test clock on
  // as well (on a slow run, past the pacing): this copy never waits for
  // memory, so the clock moves with the pacing alone.
  bool memoryUseExceeded(MediaObj const*) override { return false; }
};

class FlushNotingCopier : public MediaCopier {
public:
  FlushNotingCopier() : MediaCopier(nullptr, true) {}
  MediaCopierLoop* createCopierLoop() override {
    loop = new FlushNotingLoop(*this);
    return loop;
  }
  FlushNotingLoop* loop = nullptr;
};

// At 25 frames a second and the default interval of 4 s, the destination is
// flushed no sooner than frame 100, and flushes come at least 4 s and 100
// frames apart.
TEST(CopierLoop, FlushesAtMostOncePerInterval) {
  std::string const src = makeSource("flush.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=9 -c:v dvvideo -pix_fmt yuv420p");
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  TestClock clock;
  FlushNotingCopier c;
  ASSERT_TRUE(copiertest::aimFlatCopy(c, src, out / "flushed.dv"));
  long long const start = clock.now.load();
  OpResult r = c.copy(nullptr);
  ASSERT_TRUE(r.success()) << why(r);
  ASSERT_NE(c.loop, nullptr);
  std::vector<std::pair<unsigned, long long>> const flushes = c.loop->flushes;
  c.release();
  ASSERT_GE(flushes.size(), 2u) << "225 frames paced at 26 a second take over 8 s";
  EXPECT_GE(flushes[0].first, 100u);
  EXPECT_GT(flushes[0].second - start, 4000000);
  for (size_t i = 1; i < flushes.size(); ++i) {
    EXPECT_GE(flushes[i].first - flushes[i - 1].first, 100u) << i;
    EXPECT_GT(flushes[i].second - flushes[i - 1].second, 4000000) << i;
  }
}

// A folder in which nothing can be made, whoever runs the test: the
// immutable attribute stops root as well, the folder's mode everyone else.
class UnwritableFolder {
public:
  explicit UnwritableFolder(std::string path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      moded_ = ::chmod(path_.c_str(), 0555) == 0;
      return;
    }
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~UnwritableFolder() {
    if (moded_) ::chmod(path_.c_str(), 0755);
    if (immutable_) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }
  UnwritableFolder(UnwritableFolder const&) = delete;
  UnwritableFolder& operator=(UnwritableFolder const&) = delete;

  // Whether a new file really cannot be made in it.
  bool holds() const {
    std::string const test = path_ + "/.writable";
    int const fd = ::open(test.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(test.c_str());
    return false;
  }

private:
  std::string path_;
  int fd_ = -1;
  bool moded_ = false;
  bool immutable_ = false;
};

// A source in a folder where the probe cannot be made: the copier says so
// once and leaves nothing behind.
TEST(CopierFollowBehind, ReadOnlyFolderOfTheSource) {
  vxtest::TempDir dir;
  std::string const path = dir / "kept.wav";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.4 -ac 2 -c:a pcm_s16le '" + path + "' 2>&1");
  OpResult r;
  MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(src, nullptr) << why(r);
  std::string const before = vxtest::run("ls -a '" + dir.path() + "'");
  {
    UnwritableFolder folder(dir.path());
    if (!folder.holds()) {
      src->release();
      GTEST_SKIP() << "no way to make a folder unwritable here";
    }
    copierclock::Seam seam;
    seam.remoteSources = true;
    copierclock::setSeam(&seam);
    vxtest::LogCapture log;
    CopierWatch w;
    w.initFollowBehind(src);
    w.getSrcAge(src);
    copierclock::setSeam(nullptr);
    EXPECT_EQ(log.count("Warning: filesystem of " + path +
                        " appears to be read-only; cannot accurately discern the file's age\n"),
              1u)
        << log.text();
  }
  EXPECT_EQ(vxtest::run("ls -a '" + dir.path() + "'"), before);
  src->release();
}

}  // namespace

namespace {

// A copy that reached the follow-behind distance waits; the wait ends as
// soon as the source has grown past the frame, or else once it has not
// changed for the maximum record age. One "slowed" warning per wait, and
// "continuing" only when the source stopped changing.
TEST(CopierFollowBehind, AWaitEndsWhenTheSourceGrowsOrAges) {
  struct Row {
    char const* name;
    bool grow;         // the recorder appends half a second after 5 s
    long long atUs;    // when the copy asks again
    unsigned continuing;
  };
  Row const rows[] = {{"grows", true, 5000000, 0}, {"stops", false, 21000000, 1}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    vxtest::TempDir dir;
    std::string const path = dir / "recording.wav";
    vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.4 -ac 2 -c:a pcm_s16le '" + path + "' 2>&1");
    // As a recorder leaves the file while it writes: the RIFF size is not
    // written yet, so nothing in the file says it is finished.
    vxtest::run("python3 -c \"import sys; f=open(sys.argv[1],'r+b'); f.seek(4); f.write(bytes(4))\" '" + path +
                "' 2>&1");
    OpResult r;
    MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(src, nullptr) << why(r);
    unsigned const n = static_cast<unsigned>(src->getFrameLength());
    ASSERT_GT(n, 4u);
    TestClock clock;
    vxtest::DebugValue behind(mediaCopierFollowBehind, n - 4);
    vxtest::DebugValue age(mediaCopierMaxAge, 20);
    vxtest::LogCapture log;
    CopierWatch w;
    ASSERT_EQ(w.initFollowBehind(src), n - 4);
    EXPECT_FALSE(w.tooClose(src, 3, nullptr)) << "the last frame with room";
    EXPECT_TRUE(w.tooClose(src, 4, nullptr)) << "the first frame within the distance of a fresh source";
    clock.now += 5000000;
    EXPECT_TRUE(w.tooClose(src, 4, nullptr)) << "still waiting after 5 s";
    MediaObj* now = src;
    if (row.grow) {
      growWav(path, 48000 * 2);   // half a second of 16-bit stereo more
      // The copy asks with a fresh hold on its source: the re-read object.
      now = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeUnknown, true);
      ASSERT_NE(now, nullptr) << why(r);
      ASSERT_GT(now->getFrameLength(), n);
    }
    clock.now += row.atUs - 5000000;
    EXPECT_FALSE(w.tooClose(now, 4, nullptr));
    EXPECT_EQ(log.count("slowed @ frame 4"), 1u) << log.text();
    EXPECT_EQ(log.count("continuing"), row.continuing) << log.text();
    if (now != src) now->release();
    src->release();
  }
}

// A movie this process is still writing: a copy out of it holds back the
// follow-behind distance, waits once ("slowed") while the movie does not
// grow, goes on ("continuing") when it has not changed for the maximum
// record age, and then copies every sample the writer holds.
TEST(CopierFollowBehind, FollowsAMovieThisProcessIsWriting) {
  std::string const src = makeSource("recorded.wav", "-f lavfi -i sine=f=500:r=48000:d=0.6 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  // The recorder: a copy whose destination stays open and recording until
  // its copier lets go.
  MediaCopier recorder(nullptr, true);
  ASSERT_TRUE(copiertest::aimFlatCopy(recorder, src, out / "recording.wav"));
  OpResult r = recorder.copy(nullptr);
  ASSERT_TRUE(r.success()) << why(r);
  MediaObj::ScopeHold recording = recorder.getDstObj(r);
  ASSERT_TRUE(recording.valid()) << why(r);
  ASSERT_TRUE(recording->isRecording());
  unsigned const n = static_cast<unsigned>(recording->getFrameLength());
  ASSERT_GT(n, 6u);

  TestClock clock;
  vxtest::DebugValue behind(mediaCopierSameHostFollowBehind, n - 4);
  vxtest::DebugValue age(mediaCopierSameHostMaxAge, 20);
  vxtest::LogCapture log;
  std::string const dst = out / "follower.wav";
  long long const start = clock.now.load();
  {
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(AutoRefPtr<MediaObj>(recording.get())).success());
    c.setDiscrete(false);
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << why(r);
    // The progress of a copy that followed its source ends at its total:
    // every frame the writer holds.
    MediaCopier::Progress const p = c.getProgress();
    EXPECT_EQ(p.total, n);
    EXPECT_EQ(p.framesDone, p.total);
    c.release();
  }
  long long const waited = clock.now.load() - start;
  EXPECT_GE(waited, 20000000) << "the copy waited the maximum record age";
  EXPECT_LT(waited, 22000000) << "and not longer";
  EXPECT_EQ(log.count("Warning: copy to " + dst + " slowed @ frame"), 1u) << log.text();
  EXPECT_EQ(log.count("so recording " + out / "recording.wav" + " finishes first\n"), 1u) << log.text();
  EXPECT_EQ(log.count("Warning: copy of " + dst + " continuing...\n"), 1u) << log.text();
  recording = static_cast<MediaObj*>(nullptr);
  recorder.release();
  EXPECT_EQ(copiertest::streamHash(dst, "a"), copiertest::streamHash(src, "a"));
}

}  // namespace
