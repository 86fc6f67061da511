// A file read while another process records it: a writer (this program
// run again as a child) records intra MPEG-2 frames and flushes after each
// batch; a reader opened before the first flush and one opened midway keep
// their objects open, follow the length as the flushes come, never past
// what was flushed and never shrinking, read every frame they are offered,
// and reach the final length once the writer has closed the file; a
// reader opened midway that looks again only after the writer closed the
// file reaches its final length too, with flushes on the way or without.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "mxf/media/mxfmediafile.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfgrowing_test {

using mxfwritee2e::Copy;

constexpr unsigned kBatches = 6;
constexpr unsigned kPerBatch = 20;
constexpr char const* kRole = "growing-writer";

// The folder the two processes share, and their signals in it: "<name>"
// holds a number, written whole (a rename).
std::string dirOf() {
  char const* d = getenv("VX_GROWING_DIR");
  return d ? d : "";
}
void post(std::string const& dir, char const* name, unsigned n) {
  vxtest::writeFile(dir + "/" + name + ".tmp", std::to_string(n));
  rename((dir + "/" + name + ".tmp").c_str(), (dir + "/" + name).c_str());
}
long long posted(std::string const& dir, char const* name) {
  std::string const path = dir + "/" + name;
  if (!vxtest::fileExists(path)) return -1;
  std::string const text = vxtest::readFile(path);
  return text.empty() ? -1 : std::stoll(text);
}
// Waits up to 60 s for the signal to reach n.
bool await(std::string const& dir, char const* name, long long n) {
  return vxtest::eventually([&] { return posted(dir, name) >= n; }, 60000);
}

// Records frame f of the source's pictures (past its end they start
// again) as frame f of the copy's first track.
void recordFrame(MediaObj& src, Copy& copy, unsigned f, MediaIoBuf& bytes) {
  MediaClipDesc const* clip = src.getTrack(0u)->getClip(0);
  MediaSampleInMovie from, to;
  OpResult r;
  ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(static_cast<long long>(f % clip->getLength()), 1, MediaAgent(), false),
                                   from, r));
  ASSERT_TRUE((r = src.vsRead(from, bytes)).success());
  SampleInfo info = from.info;
  info.setSize(static_cast<unsigned>(bytes.size()));
  ASSERT_TRUE(copy.tracks[0]->addSamples(MediaRecordReq(f, 1, info), to, r)) << mxfwritee2e::text(r);
  ASSERT_TRUE((r = copy.out->vsWrite(to, bytes)).success()) << mxfwritee2e::text(r);
}

// The child's part: the writer. Batch b is recorded once the reader side
// posts "go" b; the frames flushed so far are posted as "flushed".
void writerMain(std::string const& dir) {
  std::string const in = mxfwritee2e::source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(src, nullptr) << mxfwritee2e::text(result);
  AutoReleasePtr<MediaObj> holdSrc(src);
  Copy copy;
  mxfwritee2e::openCopy(copy, *src, dir + "/growing.mxf", "generic", containmentEmbedded);
  ASSERT_EQ(copy.why, "");
  // The header, before any frame.
  copy.out->flush(nullptr, true);
  post(dir, "ready", 1);
  MediaIoBuf bytes;
  unsigned f = 0;
  for (unsigned b = 0; b < kBatches; ++b) {
    ASSERT_TRUE(await(dir, "go", b));
    for (unsigned i = 0; i < kPerBatch; ++i, ++f) ASSERT_NO_FATAL_FAILURE(recordFrame(*src, copy, f, bytes));
    copy.out->flush(nullptr, true);
    post(dir, "flushed", f);
  }
  ASSERT_TRUE(await(dir, "go", kBatches));
  OpResult stop = copy.out->setRecording(false);
  ASSERT_TRUE(stop.success()) << mxfwritee2e::text(stop);
  copy.release();
  post(dir, "closed", f);
}

// This program again, as the writer, without waiting for it.
pid_t startWriter(std::string const& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VX_TEST_CHILD", kRole, 1);
    setenv("VX_GROWING_DIR", dir.c_str(), 1);
    execl("/proc/self/exe", "vxtest-child", "--gtest_filter=MxfGrowing.ReadersFollowARecordingInAnotherProcess",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// One reader of the growing file, kept open throughout.
struct Reader {
  std::string name;
  MediaObj* obj = nullptr;
  unsigned long long last = 0;   // the longest length seen
  unsigned long long read = 0;   // frames read and checked so far

  ~Reader() {
    if (obj) obj->release();
  }
  unsigned long long length() const { return obj->getFrameLength(); }
};

// The frames [r.read, length) read, each the source frame it was made of.
void readOn(Reader& r, MediaObj& src, unsigned long long length) {
  MediaClipDesc const* from = src.getTrack(0u)->getClip(0);
  MediaClipDesc const* clip = r.obj->getTrack(0u)->getClip(0);
  unsigned long long const srcFrames = from->getLength();
  for (; r.read < length; ++r.read) {
    SCOPED_TRACE(r.name + " frame " + std::to_string(r.read));
    MediaSampleInMovie want, got;
    OpResult q;
    ASSERT_TRUE(from->getMediaOffset(MediaPlayReq(static_cast<long long>(r.read % srcFrames), 1, MediaAgent(), false),
                                     want, q));
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(static_cast<long long>(r.read), 1, MediaAgent(), false), got, q))
        << vxtest::textOf(q);
    MediaIoBuf a, b;
    ASSERT_TRUE(src.vsRead(want, a).success());
    ASSERT_TRUE(r.obj->vsRead(got, b).success());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(memcmp(a.getMem(), b.getMem(), a.size()), 0);
  }
}

// The reader's length reaches at least want within 30 s, never passing
// what was flushed, never shrinking; the frames it offers read.
void follow(Reader& r, MediaObj& src, unsigned long long want, unsigned long long flushed) {
  SCOPED_TRACE(r.name + " following to " + std::to_string(want));
  bool reached = vxtest::eventually(
      [&] {
        unsigned long long const n = r.length();
        EXPECT_GE(n, r.last) << "the length shrank";
        EXPECT_LE(n, flushed) << "a length past what was written";
        r.last = std::max(r.last, n);
        readOn(r, src, std::min(n, flushed));
        return n >= want;
      },
      30000);
  EXPECT_TRUE(reached) << r.name << " stays at " << r.last << " of " << want;
}

// The writer is this library's own recording, which keeps its footer and
// random index pack written ahead, leaves its header partition open and
// rewrites its header metadata and index segment in place at each flush.
TEST(MxfGrowing, ReadersFollowARecordingInAnotherProcess) {
  if (vxtest::isChild(kRole)) {
    writerMain(dirOf());
    return;
  }
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const in = mxfwritee2e::source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(src, nullptr);
  AutoReleasePtr<MediaObj> holdSrc(src);
  vxtest::TempDir dir;
  std::string const path = dir / "growing.mxf";
  pid_t writer = startWriter(dir.path());
  ASSERT_GT(writer, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reap{writer};

  // Before the first frame is flushed: the writer has made the file.
  Reader early{"opened before the first flush"}, midway{"opened midway"};
  ASSERT_TRUE(await(dir.path(), "ready", 1));
  ASSERT_TRUE(vxtest::eventually(
      [&] {
        OpResult r;
        early.obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeMxf);
        r.discard();
        return early.obj != nullptr;
      },
      30000));
  EXPECT_EQ(early.length(), 0u);
  for (unsigned b = 0; b < kBatches; ++b) {
    post(dir.path(), "go", b);
    ASSERT_TRUE(await(dir.path(), "flushed", (b + 1) * kPerBatch)) << "the writer stopped";
    unsigned long long const flushed = static_cast<unsigned long long>(posted(dir.path(), "flushed"));
    if (b == kBatches / 2) {
      OpResult r;
      midway.obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeMxf);
      ASSERT_NE(midway.obj, nullptr) << vxtest::textOf(r);
    }
    follow(early, *src, flushed, flushed);
    if (midway.obj) follow(midway, *src, flushed, flushed);
  }
  post(dir.path(), "go", kBatches);
  ASSERT_TRUE(await(dir.path(), "closed", kBatches * kPerBatch));
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  reap.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  unsigned long long const total = kBatches * kPerBatch;
  for (Reader* r : {&early, &midway}) {
    follow(*r, *src, total, total);
    EXPECT_EQ(r->length(), total) << r->name;
    EXPECT_EQ(r->read, total) << r->name;
    // Closed by its writer: the file is final and no longer followed.
    EXPECT_EQ(r->obj->getState() & MediaObj::liveVersionState, 0u) << r->name;
  }
}

// ---- a reader that looks again only once the writer has closed ----

constexpr char const* kLateRole = "growing-late-writer";
constexpr unsigned kLateTotal = 150;
constexpr unsigned kLateOpenAt = 20;

// The writer of a host that flushes every flushEvery frames (never with 0,
// the header aside), waiting for each flush or not: it records kLateOpenAt
// frames and posts "wrote", waits for "go" 1, records the rest and closes
// the file.
void lateWriterMain(std::string const& dir, unsigned flushEvery, bool wait) {
  std::string const in = mxfwritee2e::source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(src, nullptr) << mxfwritee2e::text(result);
  AutoReleasePtr<MediaObj> holdSrc(src);
  Copy copy;
  mxfwritee2e::openCopy(copy, *src, dir + "/growing.mxf", "generic", containmentEmbedded);
  ASSERT_EQ(copy.why, "");
  copy.out->flush(nullptr, true);
  MediaIoBuf bytes;
  for (unsigned f = 0; f < kLateTotal; ++f) {
    if (f == kLateOpenAt) {
      post(dir, "wrote", f);
      ASSERT_TRUE(await(dir, "go", 1));
    }
    ASSERT_NO_FATAL_FAILURE(recordFrame(*src, copy, f, bytes));
    if (flushEvery && (f + 1) % flushEvery == 0) copy.out->flush(nullptr, wait);
  }
  OpResult stop = copy.out->setRecording(false);
  ASSERT_TRUE(stop.success()) << mxfwritee2e::text(stop);
  copy.release();
  post(dir, "closed", kLateTotal);
}

// A host that opens the file midway, while the writer flushes every 10
// frames (waiting for the flush or not) or only wrote the header, and asks for the length again only once
// the writer has closed the file: the reader reaches the final length and
// reads every frame.
TEST(MxfGrowing, AReaderOpenedMidwayReachesTheEndAfterTheWriterCloses) {
  if (vxtest::isChild(kLateRole)) {
    char const* every = getenv("VX_GROWING_FLUSH");
    char const* wait = getenv("VX_GROWING_WAIT");
    lateWriterMain(dirOf(), every ? static_cast<unsigned>(atoi(every)) : 0, wait && *wait == '1');
    return;
  }
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const in = mxfwritee2e::source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(src, nullptr);
  AutoReleasePtr<MediaObj> holdSrc(src);
  struct Flushes {
    unsigned every;
    bool wait;
  } const rows[] = {{10, true}, {10, false}, {0, true}};
  for (Flushes const& row : rows) {
    unsigned const flushEvery = row.every;
    SCOPED_TRACE("a flush every " + std::to_string(flushEvery) + " frames" + (row.wait ? "" : ", not waited for"));
    vxtest::TempDir dir;
    std::string const path = dir / "growing.mxf";
    pid_t writer = fork();
    if (writer == 0) {
      setenv("VX_TEST_CHILD", kLateRole, 1);
      setenv("VX_GROWING_DIR", dir.path().c_str(), 1);
      setenv("VX_GROWING_FLUSH", std::to_string(flushEvery).c_str(), 1);
      setenv("VX_GROWING_WAIT", row.wait ? "1" : "0", 1);
      execl("/proc/self/exe", "vxtest-child",
            "--gtest_filter=MxfGrowing.AReaderOpenedMidwayReachesTheEndAfterTheWriterCloses",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(writer, 0);
    struct Reap {
      pid_t pid;
      ~Reap() {
        if (pid > 0) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
      }
    } reap{writer};
    ASSERT_TRUE(await(dir.path(), "wrote", kLateOpenAt)) << "the writer stopped";
    Reader r{"opened at " + std::to_string(kLateOpenAt) + " frames"};
    OpResult opened;
    r.obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, opened, fileTypeMxf);
    ASSERT_NE(r.obj, nullptr) << vxtest::textOf(opened);
    EXPECT_LE(r.length(), kLateOpenAt);
    post(dir.path(), "go", 1);
    ASSERT_TRUE(await(dir.path(), "closed", kLateTotal)) << "the writer stopped";
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    reap.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    follow(r, *src, kLateTotal, kLateTotal);
    EXPECT_EQ(r.length(), kLateTotal);
    EXPECT_EQ(r.read, kLateTotal);
    EXPECT_EQ(r.obj->getState() & MediaObj::liveVersionState, 0u) << "the closed file is still followed";
  }
}

}  // namespace mxfgrowing_test
