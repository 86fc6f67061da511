// A writer on a disk that fills up: the file layer's write seam refuses
// every write of the copy's file with ENOSPC once a budget of bytes is
// spent, as a full file system does, the same on every machine. The
// owner's close must fail and name the cause, must not wait for a retry
// that cannot succeed, and what was flushed before the disk filled must
// read back. A writer that stopped taking samples says why.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "bufferio/bufferioknobs.h"
#include "fileio/writeseam.h"
#include "mediaclipdesc.h"
#include "mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxfmediafile.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxffulldisk_test {

using namespace mxfwritee2e;

// The seam's state: writes to files under folder pass while the budget
// lasts; the write that would overrun it, and every one after, fails.
std::string g_folder;
std::atomic<long long> g_budget{0};
std::atomic<int> g_refused{0};

bool underFolder(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::string(target).rfind(g_folder, 0) == 0;
}

int fullDisk(int fd, size_t bytes, unsigned long long) {
  if (!underFolder(fd)) return 0;
  long long left = g_budget.fetch_sub(static_cast<long long>(bytes)) - static_cast<long long>(bytes);
  if (left >= 0) return 0;
  g_budget.store(-1);
  ++g_refused;
  return ENOSPC;
}

struct SeamGuard {
  SeamGuard(std::string const& folder, long long budget) {
    char real[4096];
    g_folder = realpath(folder.c_str(), real) ? real : folder;
    g_budget = budget;
    g_refused = 0;
    WriteSeam::install(&fullDisk);
  }
  ~SeamGuard() { WriteSeam::install(nullptr); }
};

std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : ""; }

// The frames of a file's first stream as ffmpeg reads them, without
// timestamps: one hash a line.
std::vector<std::string> frameHashes(std::string const& path, unsigned frames) {
  std::string raw = vxtest::run("ffmpeg -v quiet -i '" + path + "' -map 0:0 -c copy -frames:v " +
                                std::to_string(frames) + " -f framemd5 - 2>/dev/null");
  std::vector<std::string> out;
  for (std::string const& line : vxtest::linesOf(raw)) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    out.push_back(line.substr(comma == std::string::npos ? 0 : comma + 1));
  }
  return out;
}

class MxfFullDiskTest : public ::testing::Test {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

TEST_F(MxfFullDiskTest, CloseNamesTheFullDiskAndKeepsWhatWasFlushed) {
  std::string in = source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, src) << text(result);
  unsigned const frames = static_cast<unsigned>(src->getTrack(0u)->getClip(0)->getLength());
  ASSERT_GT(frames, 20u);
  constexpr unsigned kFlushed = 10;

  // A stall limit far beyond the test: a close that waited for it would
  // not come back within half of it.
  constexpr unsigned kStallUs = 120000000;
  vxtest::DebugValue stall(bufferIoMaxStall, kStallUs);
  std::string out = dir / "full.mxf";
  Copy copy;
  openCopy(copy, *src, out, "generic", containmentEmbedded);
  ASSERT_EQ("", copy.why);
  ASSERT_TRUE(appendSamples(copy, *src, 0, 0, kFlushed)) << copy.why;
  copy.out->flush(nullptr, true);
  ASSERT_EQ(kFlushed, frameHashes(out, kFlushed).size()) << "the flushed frames are on disk";

  {
    // A few kilobytes more, then the disk is full.
    SeamGuard full(dir.path(), 4096);
    // The writes land in the cache; some may fail once write-behind has
    // failed. Either way the copy goes on as far as it is let.
    appendSamples(copy, *src, 0, kFlushed, frames - kFlushed);
    auto const start = std::chrono::steady_clock::now();
    OpResult closed = copy.out->close(nullptr, MediaAgent());
    auto const waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(closed.success()) << "a close after lost data fails";
    EXPECT_TRUE(vxtest::contains(noteOf(closed), "No space left on device")) << noteOf(closed);
    EXPECT_TRUE(vxtest::contains(noteOf(closed), "full.mxf")) << noteOf(closed);
    EXPECT_EQ(MediaCoreOpSubsystem::writeError, closed.getCode());
    closed.discard();
    EXPECT_GT(g_refused.load(), 0) << "the seam refused writes";
    EXPECT_LT(waited, std::chrono::microseconds(kStallUs / 2)) << "the close waited for a retry that cannot come";
    copy.release();
  }
  // What was flushed before the disk filled reads back as the source has it.
  std::vector<std::string> const want = frameHashes(in, kFlushed);
  ASSERT_EQ(kFlushed, want.size());
  EXPECT_EQ(want, frameHashes(out, kFlushed));
  src->release();
}

// A movie that takes no samples says so: the result of the refusal carries
// the reason, never an empty success.
TEST_F(MxfFullDiskTest, AddSamplesOnAMovieThatTakesNoneSaysWhy) {
  std::string in = source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, src) << text(result);
  Copy copy;
  openCopy(copy, *src, dir / "stopped.mxf", "generic", containmentEmbedded);
  ASSERT_EQ("", copy.why);
  ASSERT_TRUE(appendSamples(copy, *src, 0, 0, 2)) << copy.why;
  // The state a writer is left in when its updates are cancelled.
  auto* mxf = dynamic_cast<MxfMediaObj*>(copy.out);
  ASSERT_NE(nullptr, mxf);
  mxf->noteUnfinished("the header metadata could not be written");
  copy.out->setReadOnly();
  MediaSampleInMovie to;
  SampleInfo info;
  info.setSize(100);
  OpResult refused;
  EXPECT_FALSE(copy.tracks[0]->addSamples(MediaRecordReq(2, 1, info), to, refused));
  EXPECT_FALSE(refused.success());
  EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, refused.getCode());
  EXPECT_TRUE(vxtest::contains(noteOf(refused), "stopped.mxf")) << noteOf(refused);
  refused.discard();
  // Its close fails with the reason: the file lacks what came after.
  OpResult closed = copy.out->close(nullptr, MediaAgent());
  EXPECT_FALSE(closed.success());
  EXPECT_TRUE(vxtest::contains(noteOf(closed), "the header metadata could not be written")) << noteOf(closed);
  closed.discard();
  copy.release();
  src->release();
}

}  // namespace mxffulldisk_test
