// A writer on a disk that fills up: the file layer's write seam refuses
// every write of the copy's file with ENOSPC once a budget of bytes is
// spent, as a full file system does, the same on every machine. The
// owner's close must fail and name the cause, must not wait for a retry
// that cannot succeed, and what was flushed before the disk filled must
// read back. A writer that stopped taking samples says why.
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "fileio/writeseam.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxfmediafile.h"
#include "mxfwritee2e_testutil.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"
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

// Once a write of the file failed, every later write answers that failure,
// so that a recorder can stop at once; the close fails with the cause and
// stays quiet: no dump of the file layer's buffers.
TEST_F(MxfFullDiskTest, WritesAfterAFailedWriteAnswerTheFailure) {
  std::string in = source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, src) << text(result);
  unsigned const frames = static_cast<unsigned>(src->getTrack(0u)->getClip(0)->getLength());
  ASSERT_GT(frames, 20u);
  std::string out = dir / "latched.mxf";
  Copy copy;
  openCopy(copy, *src, out, "generic", containmentEmbedded);
  ASSERT_EQ("", copy.why);
  ASSERT_TRUE(appendSamples(copy, *src, 0, 0, 2)) << copy.why;
  copy.out->flush(nullptr, true);
  std::string log;
  {
    SeamGuard full(dir.path(), 0);
    testing::internal::CaptureStderr();
    // A waited flush meets the full disk: the write that failed is known
    // before the next sample.
    ASSERT_TRUE(appendSamples(copy, *src, 0, 2, 1)) << copy.why;
    copy.out->flush(nullptr, true);
    EXPECT_GT(g_refused.load(), 0) << "the seam refused writes";
    unsigned answered = 0;
    for (unsigned f = 3; f < frames; ++f) {
      Copy& c = copy;
      if (!appendSamples(c, *src, 0, f, 1)) {
        EXPECT_TRUE(vxtest::contains(c.why, "vsWrite")) << c.why;
        EXPECT_TRUE(vxtest::contains(c.why, "No space left on device")) << c.why;
        c.why.clear();
        ++answered;
      }
    }
    EXPECT_EQ(frames - 3, answered) << "every write after the failure answers it";
    OpResult closed = copy.out->close(nullptr, MediaAgent());
    EXPECT_FALSE(closed.success());
    EXPECT_TRUE(vxtest::contains(noteOf(closed), "No space left on device")) << noteOf(closed);
    closed.discard();
    log = testing::internal::GetCapturedStderr();
  }
  copy.release();
  EXPECT_FALSE(vxtest::contains(log, "obuf")) << log;
  EXPECT_FALSE(vxtest::contains(log, "close abandoned")) << log;
  EXPECT_LT(vxtest::linesOf(log).size(), 12u) << log;
  src->release();
}

// A writer refused before its first frame leaves no file behind: ffmpeg's
// D-10 file copied in the generic style, whose AES3 sound that style does
// not keep. A writer that cannot create its file names the system's cause.
TEST_F(MxfFullDiskTest, ARefusedWriterRemovesItsFileAndAFailedOpenSaysWhy) {
  std::string const in = dir / "d10.mxf";
  ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                               "sine=sample_rate=48000 -t 0.2 -vf pad=720:608:0:32 -c:v mpeg2video -pix_fmt yuv422p "
                               "-g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 "
                               "-flags +ildct+ilme -top 1 -c:a pcm_s16le -f mxf_d10 '" + in + "' </dev/null 2>&1; echo $?"));
  std::string const out = dir / "refused.mxf";
  std::string const why = copyMovie(in, out, "generic");
  EXPECT_TRUE(vxtest::contains(why, "AES3")) << why;
  EXPECT_FALSE(vxtest::fileExists(out)) << "the refused writer's file is gone";

  OpResult result;
  // A plain file stands where the folder should be.
  vxtest::writeFile(dir / "plain", "x");
  std::string const nowhere = dir / "plain/x.mxf";
  MediaObj* writer = MediaObj::openWriter(nowhere.c_str(), true, result, containmentEmbedded, fileTypeMxf, "generic",
                                          BasicIOTypes::noStripe);
  EXPECT_EQ(nullptr, writer);
  EXPECT_TRUE(vxtest::contains(noteOf(result), "Not a directory")) << noteOf(result);
  EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, result.getCode());
  result.discard();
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

// Whether the bytes begin with a header partition pack.
bool startsWithHeaderPartition(std::string const& bytes) {
  static unsigned char const kPack[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                        0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
  return bytes.size() >= sizeof kPack && std::equal(kPack, kPack + sizeof kPack, bytes.begin(),
                                                     [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

// A writing style recorded, flushed and killed: the style, whether its
// header partition is written when recording starts (the low-latency
// styles, an RDD 9 recording among them, write their file from left to
// right, without an early header), and the source it copies (the styles
// that carry D-10 take a D-10 source with AES3 sound). "d10" asks for the
// evtr style itself; the name "evtr" asks for its low-latency form. An
// AS-02 2011 bundle refers to the essence files of its tracks: the first
// one is looked at. One test a style, so that each has its own time.
struct FlushStyle {
  char const* style;
  bool headerAtStart;
  char const* source;
};
void PrintTo(FlushStyle const& s, std::ostream* out) { *out << s.style; }
class MxfFlushStyleTest : public MxfFullDiskTest, public ::testing::WithParamInterface<FlushStyle> {};

// A recorder killed when recording has started, and right after each flush
// it waited for: the file holds its first partition from the start on, and
// every frame written before a flush afterwards, in every style. The
// recording runs in a child process of this program. A kill leaves the
// file as the system holds it, so the child takes a copy of the file as
// the system holds it at record start and after its first flush (what a
// kill then would leave), and kills itself after its second flush; the
// copies and the file left are read here.
TEST_P(MxfFlushStyleTest, AFlushReachesTheFile) {
  constexpr unsigned kFlushEvery = 10, kFlushes = 2;
  char const* role = vxtest::childRole();
  if (role && std::string(role).rfind("kill-", 0) == 0) {
    // The child: record, flush, and die without closing anything.
    char const* out = getenv("VX_MXF_KILL_PATH");
    char const* from = getenv("VX_MXF_KILL_SOURCE");
    ASSERT_NE(nullptr, out);
    ASSERT_NE(nullptr, from);
    OpResult result;
    MediaObj* src = MediaObj::openReader(from, MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, src);
    std::string const style = std::string(role).substr(5);
    Copy copy;
    std::vector<MediaObj*> essence;
    openStyleCopy(copy, essence, *src, out, style);
    ASSERT_EQ("", copy.why);
    unsigned long long const frames = src->getTrack(0u)->getClip(0)->getLength();
    for (unsigned f = 0; f < kFlushEvery * kFlushes; ++f) {
      // A frame's worth of every track, as a recorder interleaves them.
      for (unsigned t = 0; t < src->getNumTracks(); ++t) {
        unsigned long long const perFrame = src->getTrack(t)->getClip(0)->getLength() / frames;
        ASSERT_TRUE(appendSamples(copy, *src, t, f * perFrame, perFrame)) << copy.why;
      }
      // The copies keep the file's holes: a writer may size its file ahead.
      if (f == 0) vxtest::run("cp -r '" + std::string(out) + "' '" + out + ".started'");
      if ((f + 1) % kFlushEvery == 0) copy.out->flush(nullptr, true);
      if (f + 1 == kFlushEvery) vxtest::run("cp -r '" + std::string(out) + "' '" + out + ".flushed'");
    }
    raise(SIGKILL);
  }
  if (role) return;
  testing::TestInfo const* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string const name = std::string(info->test_suite_name()) + "." + info->name();
  FlushStyle const& row = GetParam();
  char const* const style = row.style;
  SCOPED_TRACE(style);
  std::string const in = source(row.source);
  ASSERT_FALSE(in.empty());
  std::vector<std::string> const want = frameHashes(in, kFlushEvery * kFlushes);
  ASSERT_EQ(kFlushEvery * kFlushes, want.size());
  std::vector<std::string> const wantFirst(want.begin(), want.begin() + kFlushEvery);
  bool const bundle = std::string(style) == "as02_2011";
  std::string const out = dir / (std::string("killed-") + style + (bundle ? "" : ".mxf"));
  setenv("VX_MXF_KILL_PATH", out.c_str(), 1);
  setenv("VX_MXF_KILL_SOURCE", in.c_str(), 1);
  vxtest::runSelf(name.c_str(), (std::string("kill-") + style).c_str());
  unsetenv("VX_MXF_KILL_PATH");
  unsetenv("VX_MXF_KILL_SOURCE");
  // The file of the pictures, and the same file in the copies.
  auto picturesIn = [&](std::string const& at) { return bundle ? byRefEssence(at, 0) : at; };
  ASSERT_TRUE(vxtest::fileExists(picturesIn(out)));
  auto headOf = [](std::string const& path) {
    std::string head(64, '\0');
    if (FILE* f = fopen(path.c_str(), "rb")) {
      head.resize(fread(&head[0], 1, head.size(), f));
      fclose(f);
    }
    return head;
  };
  if (row.headerAtStart) {
    EXPECT_TRUE(startsWithHeaderPartition(headOf(picturesIn(out + ".started"))))
        << "the first partition is in the file when recording starts";
  }
  EXPECT_TRUE(startsWithHeaderPartition(headOf(picturesIn(out + ".flushed"))))
      << "the first partition is in the file after the first flush";
  EXPECT_EQ(wantFirst, frameHashes(picturesIn(out + ".flushed"), kFlushEvery))
      << "the frames flushed before the first flush";
  EXPECT_EQ(want, frameHashes(picturesIn(out), kFlushEvery * kFlushes)) << "the frames flushed before the kill";
  // No index entry of a file cut short sends a reader outside its table
  // (an offset not known yet when the entry was written included).
  for (std::string const& left : {picturesIn(out + ".flushed"), picturesIn(out)})
    EXPECT_EQ("", vxtest::run("ffprobe -v error -show_entries stream=index '" + left +
                              "' 2>&1 | grep -i 'out of bounds'"))
        << left;
  // This library opens a file killed right after its first flush, and
  // finds at least the frames flushed.
  for (std::string const& left : {picturesIn(out + ".flushed"), picturesIn(out)}) {
    SCOPED_TRACE(left);
    OpResult opened;
    MediaObj* back = MediaObj::openReader(left.c_str(), MediaObj::readOnlyMode, opened);
    ASSERT_NE(nullptr, back) << text(opened);
    EXPECT_GE(back->getTrack(0u)->getClip(0)->getLength(), kFlushEvery);
    back->release();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStyle, MxfFlushStyleTest,
                         ::testing::Values(FlushStyle{"generic", true, "op1a3.mxf"},
                                           FlushStyle{"lowLatency", false, "op1a3.mxf"},
                                           FlushStyle{"rdd9", false, "op1a3.mxf"},
                                           FlushStyle{"lowLatencyRdd9", false, "op1a3.mxf"},
                                           FlushStyle{"rdd9Legacy", false, "op1a3.mxf"},
                                           FlushStyle{"as02_essence", true, "op1a3.mxf"},
                                           FlushStyle{"d10", true, "d10_20.mxf"},
                                           FlushStyle{"lowLatencyEvtr", false, "d10_20.mxf"},
                                           FlushStyle{"lowLatencyAmberfinProxy", false, "op1a3.mxf"},
                                           FlushStyle{"as02_2011", true, "op1a3.mxf"}),
                         [](::testing::TestParamInfo<FlushStyle> const& i) { return std::string(i.param.style); });


// A recorder in a style that writes its file from left to right, waiting
// for a flush every 3 frames: the library says nothing (neither in its log
// nor on the terminal), the close answers ok, what each flush put on disk
// stays as it was, the file reads back as its source, sample by sample,
// and ffmpeg decodes it without a complaint.
TEST_F(MxfFullDiskTest, WaitedFlushesInTheLowLatencyStylesAreQuiet) {
  constexpr unsigned kFrames = 10, kFlushEvery = 3;
  struct Row {
    char const* style;
    char const* source;
  };
  Row const rows[] = {
      {"lowLatency", "op1a3.mxf"},
      {"lowLatencyRdd9", "op1a3.mxf"},
      {"rdd9Legacy", "op1a3.mxf"},
      {"lowLatencyEvtr", "d10.mxf"},
      {"lowLatencyAmberfinProxy", "op1a3.mxf"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.style);
    std::string const in = source(row.source);
    ASSERT_FALSE(in.empty());
    OpResult result;
    MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, src) << text(result);
    unsigned long long const frames = src->getTrack(0u)->getClip(0)->getLength();
    ASSERT_GE(frames, kFrames);
    std::string const out = dir / (std::string("quiet-") + row.style + ".mxf");
    std::string said, log;
    std::vector<std::string> flushed;
    {
      vxtest::LogCapture capture;
      ASSERT_TRUE(capture.ok());
      testing::internal::CaptureStderr();
      Copy copy;
      openCopy(copy, *src, out, row.style, containmentEmbedded);
      EXPECT_EQ("", copy.why);
      for (unsigned f = 0; f < kFrames && copy.why.empty(); ++f) {
        for (unsigned t = 0; t < src->getNumTracks() && copy.why.empty(); ++t) {
          unsigned long long const perFrame = src->getTrack(t)->getClip(0)->getLength() / frames;
          appendSamples(copy, *src, t, f * perFrame, perFrame);
        }
        if ((f + 1) % kFlushEvery == 0 && copy.out) {
          copy.out->flush(nullptr, true);
          flushed.push_back(vxtest::readFile(out));
        }
      }
      EXPECT_EQ("", copy.why);
      if (copy.out) {
        OpResult closed = copy.out->close(nullptr, MediaAgent());
        EXPECT_EQ("", text(closed));
      }
      copy.release();
      said = testing::internal::GetCapturedStderr();
      log = capture.bare();
    }
    // Written from left to right: what a flush put on disk stays as it was.
    std::string const written = vxtest::readFile(out);
    for (std::string const& before : flushed)
      EXPECT_TRUE(before.size() <= written.size() && written.compare(0, before.size(), before) == 0)
          << "the " << before.size() << " bytes on disk after a flush were changed";
    EXPECT_EQ("", log) << "the library's log";
    EXPECT_EQ("", said) << "the terminal";

    MediaObj* back = MediaObj::openReader(out.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, back) << text(result);
    ASSERT_EQ(src->getNumTracks(), back->getNumTracks());
    for (unsigned t = 0; t < src->getNumTracks(); ++t) {
      SCOPED_TRACE("track " + std::to_string(t));
      unsigned long long const count = src->getTrack(t)->getClip(0)->getLength() / frames * kFrames;
      EXPECT_EQ(count, back->getTrack(t)->getClip(0)->getLength());
      std::string why;
      std::string const want = samplesOf(*src, t, 0, count, why);
      std::string const got = samplesOf(*back, t, 0, count, why);
      EXPECT_EQ("", why);
      EXPECT_TRUE(want == got) << "the samples read back as the source's";
    }
    back->release();
    src->release();
    EXPECT_EQ(frameHashes(in, kFrames), frameHashes(out, kFrames));
    EXPECT_EQ("", decodeErrors(out));
  }
}

// A seam that lets the writes to files under the folder pass up to the one
// numbered failAt, and refuses it and every one after it with error: a
// disk that fills, or a file system that turns read-only (EROFS), at that
// write of a recording.
std::atomic<int> g_writes{0};
std::atomic<int> g_failAt{0};
std::atomic<int> g_error{0};

int refusesFromOneWrite(int fd, size_t, unsigned long long) {
  if (!underFolder(fd)) return 0;
  if (++g_writes < g_failAt.load()) return 0;
  ++g_refused;
  return g_error.load();
}

struct RefusingFs {
  RefusingFs(std::string const& folder, int failAt, int error) {
    char real[4096];
    g_folder = realpath(folder.c_str(), real) ? real : folder;
    g_writes = 0;
    g_failAt = failAt;
    g_error = error;
    g_refused = 0;
    WriteSeam::install(&refusesFromOneWrite);
  }
  ~RefusingFs() { WriteSeam::install(nullptr); }
};

// A recording whose file system refuses its writes from write k on, for
// every k until the recording's writes all pass, in a style with its
// header at the start and in one written left to right, with a flush it
// waits for every 3 frames. Once a flush has met the refusal, the next
// vsWrite answers it, and every one after it; the close fails naming the
// cause; nothing answers ok for a write that was refused. The file left
// opens with the frames flushed before the refusal, as the source has
// them, and no more frames than the writer took: an opener of the path is
// never given the writer's own picture of a file its writes did not reach.
// A writer none of whose frames reached the disk removes its file: no file
// is left that a reader refuses.
TEST_F(MxfFullDiskTest, ARecordingRefusedAtEachWriteStopsAndLeavesAFileThatOpens) {
  constexpr unsigned kFrames = 9, kFlushEvery = 3;
  std::string const in = source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, src) << text(result);
  ASSERT_GE(src->getTrack(0u)->getClip(0)->getLength(), kFrames);
  for (char const* style : {"generic", "lowLatency"}) {
    bool finished = false;
    for (int k = 1; k <= 80 && !finished; ++k) {
      SCOPED_TRACE(std::string(style) + ", " + strerror(EROFS) + " from write " + std::to_string(k));
      std::string const out = dir / (std::string("erofs-") + style + "-" + std::to_string(k) + ".mxf");
      unsigned accepted = 0, flushedClean = 0;
      bool refusedBefore = false;
      {
        RefusingFs fs(dir.path(), k, EROFS);
        Copy copy;
        openCopy(copy, *src, out, style, containmentEmbedded);
        for (unsigned f = 0; f < kFrames && copy.out; ++f) {
          // Whether a flush before this frame met the refusal.
          bool const known = refusedBefore;
          if (appendSamples(copy, *src, 0, f, 1)) {
            EXPECT_FALSE(known) << "frame " << f << " was taken after a flush met the refusal";
            ++accepted;
          } else {
            EXPECT_TRUE(vxtest::contains(copy.why, strerror(EROFS))) << copy.why;
            copy.why.clear();
            refusedBefore = true;
          }
          if ((f + 1) % kFlushEvery == 0) {
            copy.out->flush(nullptr, true);
            if (g_refused.load() > 0) refusedBefore = true;
            else flushedClean = accepted;
          }
        }
        if (copy.out) {
          OpResult closed = copy.out->close(nullptr, MediaAgent());
          bool const refused = g_refused.load() > 0;
          if (refused) {
            EXPECT_FALSE(closed.success()) << "a refused write is never answered with success";
            EXPECT_TRUE(vxtest::contains(noteOf(closed), strerror(EROFS))) << noteOf(closed);
          } else {
            EXPECT_TRUE(closed.success()) << noteOf(closed);
          }
          finished = closed.success() && !refused;
          closed.discard();
        }
        copy.release();
      }
      if (!vxtest::fileExists(out)) {
        // Only a writer that got no frame onto the disk removes its file.
        EXPECT_EQ(0u, flushedClean) << "the file of flushed frames is gone";
        continue;
      }
      MediaObj* back = MediaObj::openReader(out.c_str(), MediaObj::readOnlyMode, result);
      ASSERT_NE(nullptr, back) << "the file left opens after the refusal: " << text(result);
      ASSERT_EQ(1u, back->getNumTracks());
      unsigned long long const length = back->getTrack(0u)->getClip(0)->getLength();
      EXPECT_GE(length, flushedClean) << "the frames flushed before the refusal are there";
      EXPECT_LE(length, accepted) << "no frame the writer did not take";
      std::string why;
      unsigned long long const n = std::min<unsigned long long>(length, flushedClean);
      std::string const got = samplesOf(*back, 0, 0, n, why);
      EXPECT_EQ("", why);
      EXPECT_TRUE(samplesOf(*src, 0, 0, n, why) == got) << "the frames read back as the source's";
      back->release();
    }
    EXPECT_TRUE(finished) << style << ": the recording's writes all passed within the rows";
  }
  src->release();
}

// A recording whose every write fails once recording has started (its
// header partition may be on the disk, no frame is): the writes and the
// close answer the failure, and no file is left behind that neither this
// library nor ffprobe would open ("no essence"). The recorder's path is
// free for its next take.
TEST_F(MxfFullDiskTest, ARecordingThatGotNoFrameOntoTheDiskLeavesNoFile) {
  struct Row {
    char const* style;
    char const* source;
  };
  Row const rows[] = {
      {"generic", "intra.mxf"},      {"lowLatency", "intra.mxf"},    {"lowLatencyRdd9", "op1a3.mxf"},
      {"as02_essence", "intra.mxf"}, {"d10", "d10.mxf"},             {"lowLatencyEvtr", "d10.mxf"},
      {"lowLatencyAmberfinProxy", "intra.mxf"},
  };
  for (Row const& row : rows) {
    for (int error : {ENOSPC, EROFS}) {
      SCOPED_TRACE(std::string(row.style) + ", " + strerror(error));
      std::string const in = source(row.source);
      ASSERT_FALSE(in.empty());
      OpResult result;
      MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
      ASSERT_NE(nullptr, src) << text(result);
      unsigned long long const frames = src->getTrack(0u)->getClip(0)->getLength();
      ASSERT_GE(frames, 4u);
      std::string const out = dir / (std::string("lost-") + row.style + "-" + std::to_string(error) + ".mxf");
      std::string closedWhy;
      {
        Copy copy;
        openCopy(copy, *src, out, row.style, containmentEmbedded);
        ASSERT_EQ("", copy.why);
        // The first frame starts the recording; every write after it fails.
        auto frame = [&](unsigned f) {
          for (unsigned t = 0; t < src->getNumTracks(); ++t) {
            unsigned long long const perFrame = src->getTrack(t)->getClip(0)->getLength() / frames;
            if (!appendSamples(copy, *src, t, f * perFrame, perFrame)) return false;
          }
          return true;
        };
        ASSERT_TRUE(frame(0)) << copy.why;
        RefusingFs fs(dir.path(), 1, error);
        for (unsigned f = 1; f < 4 && frame(f); ++f) {
        }
        copy.out->flush(nullptr, true);
        EXPECT_GT(g_refused.load(), 0) << "the file system refused writes";
        EXPECT_FALSE(frame(4)) << "a write after the failure answers it";
        EXPECT_TRUE(vxtest::contains(copy.why, strerror(error))) << copy.why;
        OpResult closed = copy.out->close(nullptr, MediaAgent());
        EXPECT_FALSE(closed.success()) << "the lost recording is not a success";
        closedWhy = noteOf(closed);
        closed.discard();
        copy.release();
      }
      EXPECT_TRUE(vxtest::contains(closedWhy, strerror(error))) << closedWhy;
      EXPECT_FALSE(vxtest::fileExists(out)) << "a file without a frame on the disk is left";
      src->release();
    }
  }
}

}  // namespace mxffulldisk_test

namespace mxffulldisk_test {

// The sizes and offsets of the writes made to files under the folder, in
// order.
std::vector<size_t> g_writeSizes;
std::vector<unsigned long long> g_writeOffsets;
int countWrites(int fd, size_t bytes, unsigned long long offset) {
  if (underFolder(fd)) {
    g_writeSizes.push_back(bytes);
    g_writeOffsets.push_back(offset);
  }
  return 0;
}

// A user-data value of 20 KB written into ffmpeg's OP-1a file: the header
// metadata outgrows its place and moves. Outcome of the edit's close.
std::string addNotes(std::string const& path) {
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, result, fileTypeMxf);
  if (!obj) return "not opened: " + text(result);
  result.discard();
  std::string out;
  UserDataSet* set = obj->getUserDataMovie(true);
  OpResult added;
  if (set) set->replace(AutoPtr<UserDataValue>(new UserDataString(new StringKey("Notes"), std::string(20000, 'n').c_str())),
                        added);
  if (!set || !added.success()) out = "not added: " + text(added);
  added.discard();
  OpResult closed = obj->close(nullptr, MediaAgent());
  if (out.empty()) out = closed.success() ? "ok" : "close: " + noteOf(closed);
  closed.discard();
  obj->release();
  return out;
}

// What the library reads of a file: its tracks' lengths and the notes'
// size, or why it does not open.
std::string readBack(std::string const& path) {
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
  if (!obj) return "not opened: " + text(result);
  result.discard();
  std::string out;
  for (unsigned t = 0; t < obj->getNumTracks(); ++t)
    out += std::to_string(obj->getTrack(t)->getClip(0)->getLength()) + " ";
  UserDataSet const* set = obj->getUserDataMovie();
  UserDataValue const* notes = set ? set->getValue("Notes") : nullptr;
  out += notes ? "notes" : "no notes";
  obj->release();
  // Objects of the same path are not kept for the next open.
  MediaObj::flushAll(nullptr);
  return out;
}

// The disk fills at each write of a header move in turn: the close says
// so, the library opens the file as it was before the edit, and the edit
// made again with room on the disk reaches the file.
TEST_F(MxfFullDiskTest, AHeaderMoveCutShortLeavesAFileThatOpensAndTheEditCanBeMadeAgain) {
  std::string const in = source("op1a3.mxf");
  ASSERT_FALSE(in.empty());
  std::string const before = readBack(in);
  ASSERT_EQ("25 48000 48000 no notes", before);
  // The writes of an edit that has room.
  std::string const sub = dir / "count";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
  std::string const counted = sub + "/counted.mxf";
  vxtest::writeFile(counted, vxtest::readFile(in));
  {
    SeamGuard all(sub, 1ll << 40);
    g_writeSizes.clear();
    g_writeOffsets.clear();
    WriteSeam::install(&countWrites);
    ASSERT_EQ("ok", addNotes(counted));
  }
  std::vector<size_t> const writes = g_writeSizes;
  ASSERT_GE(writes.size(), 1u);
  EXPECT_EQ("25 48000 48000 notes", readBack(counted));
  long long budget = 0;
  for (size_t k = 0; k < writes.size(); ++k) {
    SCOPED_TRACE("the disk fills at write " + std::to_string(k + 1) + " of " + std::to_string(writes.size()));
    std::string const folder = dir / ("w" + std::to_string(k));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    std::string const path = folder + "/edited.mxf";
    vxtest::writeFile(path, vxtest::readFile(in));
    std::string outcome;
    {
      SeamGuard full(folder, budget);
      outcome = addNotes(path);
    }
    EXPECT_TRUE(vxtest::contains(outcome, "No space left on device")) << outcome;
    // Every frame is there; the user data is the file's own or, once the
    // footer with the new metadata is whole on the disk, the new value.
    std::string const failed = readBack(path);
    EXPECT_TRUE(failed == before || failed == "25 48000 48000 notes") << "after the failed edit: " << failed;
    EXPECT_EQ("ok", addNotes(path)) << "the edit made again";
    EXPECT_EQ("25 48000 48000 notes", readBack(path)) << "after the edit made again";
    budget += static_cast<long long>(writes[k]);
  }
}

// The writes of a header move cut inside, as a disk that fills within a
// write (or a kill) leaves them: the writes before it whole, the first
// bytes of it, none after. The partition the move appends is then cut
// off, its last item claiming to end past the file's end. The library
// opens the file as it was before the edit, with every frame (or with the
// new value, when only what follows the new metadata was cut), the edit
// made again succeeds, and ffprobe still reads the file.
TEST_F(MxfFullDiskTest, AHeaderMoveCutInsideAWriteLeavesAFileThatOpensAndTheEditCanBeMadeAgain) {
  std::string const in = source("op1a3.mxf");
  ASSERT_FALSE(in.empty());
  std::string const original = vxtest::readFile(in);
  std::string const before = readBack(in);
  ASSERT_EQ("25 48000 48000 no notes", before);
  std::string const sub = dir / "count";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
  std::string const counted = sub + "/counted.mxf";
  vxtest::writeFile(counted, original);
  {
    SeamGuard all(sub, 1ll << 40);
    g_writeSizes.clear();
    g_writeOffsets.clear();
    WriteSeam::install(&countWrites);
    ASSERT_EQ("ok", addNotes(counted));
  }
  std::vector<size_t> const writes = g_writeSizes;
  std::vector<unsigned long long> const offsets = g_writeOffsets;
  std::string const edited = vxtest::readFile(counted);
  ASSERT_GT(edited.size(), original.size()) << "the move appends a partition";
  unsigned const frames = static_cast<unsigned>(frameHashes(in, 100).size());
  ASSERT_EQ(25u, frames);
  long long budget = 0;
  unsigned rows = 0;
  for (size_t k = 0; k < writes.size(); budget += static_cast<long long>(writes[k]), ++k) {
    // Only the writes that reach past the file's old end are cut: those
    // of the appended partition.
    if (offsets[k] + writes[k] <= original.size()) continue;
    // Inside the pack's key, after its key, inside its length, inside its
    // fields, inside the header metadata, and before the write's last byte.
    std::vector<size_t> cuts = {1, 16, 17, 24, writes[k] / 2, writes[k] - 1};
    for (size_t cut : cuts) {
      if (cut == 0 || cut >= writes[k]) continue;
      SCOPED_TRACE("write " + std::to_string(k + 1) + " of " + std::to_string(writes.size()) + " (" +
                   std::to_string(writes[k]) + " bytes at " + std::to_string(offsets[k]) + ") cut after " +
                   std::to_string(cut) + " bytes");
      ++rows;
      std::string const folder = dir / ("c" + std::to_string(k) + "-" + std::to_string(cut));
      ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
      std::string const path = folder + "/edited.mxf";
      vxtest::writeFile(path, original);
      {
        SeamGuard full(folder, budget);
        EXPECT_TRUE(vxtest::contains(addNotes(path), "No space left on device"));
      }
      // The first bytes of the write that the disk took.
      std::string bytes = vxtest::readFile(path);
      if (bytes.size() < offsets[k] + cut) bytes.resize(offsets[k] + cut, '\0');
      bytes.replace(offsets[k], cut, edited, offsets[k], cut);
      vxtest::writeFile(path, bytes);
      // Every frame is there; the user data is the file's own or, when
      // only what follows the new metadata was cut, the new value.
      std::string const failed = readBack(path);
      EXPECT_TRUE(failed == before || failed == "25 48000 48000 notes") << "after the cut edit: " << failed;
      EXPECT_EQ(frames, frameHashes(path, 100).size()) << "ffprobe reads every frame";
      EXPECT_EQ("ok", addNotes(path)) << "the edit made again";
      EXPECT_EQ("25 48000 48000 notes", readBack(path)) << "after the edit made again";
      EXPECT_EQ(frames, frameHashes(path, 100).size()) << "ffprobe reads every frame after the edit";
    }
  }
  EXPECT_GT(rows, 0u) << "the move wrote past the file's old end";
}

}  // namespace mxffulldisk_test
