// Recording into a new movie: samples before its header is built have no
// table to go into, and the caller must hear why; a long recording grows
// its tables, stays readable while it grows and survives a killed writer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "qtmediaobj_testutil.h"
#include "qtmpegwriter_testutil.h"
#include "vxtest.h"

namespace qtrecordunbuilt_test_detail {

// A new file writer at path with one intra MPEG-2 picture track, morphing
// ended unless asked; the header is not written yet.
QuicktimeMediaObj* writerWithOneTrack(std::string const& path, QtMediaTrackDesc*& track, bool morphing = false) {
  OpResult r, made;
  qtmpegwriter::MpegTrack spec;
  spec.morphing = morphing;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, spec, track, r, made);
  EXPECT_NE(nullptr, obj) << vxtest::textOf(r);
  EXPECT_TRUE(!obj || track) << vxtest::textOf(made);
  return obj;
}

// A writer at path with one track and its header built, ready to record;
// null, with the failure reported, when it cannot be made.
QuicktimeMediaObj* recordingWriter(std::string const& path, QtMediaTrackDesc*& track) {
  QuicktimeMediaObj* obj = writerWithOneTrack(path, track);
  if (obj && track) {
    OpResult built = obj->updateHeader(nullptr);
    if (built) return obj;
    ADD_FAILURE() << "no header: " << vxtest::textOf(built);
  }
  qtmediaobjtest::dispose(obj);
  return nullptr;
}

// What a movie on disk holds: the frames ffprobe lists (in order, frame n
// is the n-th recorded), those whose bytes are the recorded ones, those
// whose bytes are not in the file (past its end or still zero: the header
// reached the file before they did) and those that hold anything else; and
// the top-level atoms in file order. The bytes are read after the listing:
// a file being recorded grows, and the frames a header lists must be there
// by the time a reader has read that header.
struct OnDisk {
  unsigned listed = 0, intact = 0, pending = 0, wrong = 0;
  std::string top;
  std::string probeStatus;   // ffprobe's errors and exit code
};

OnDisk onDisk(std::string const& path) {
  OnDisk d;
  std::string const listing = vxtest::run("ffprobe -v quiet -select_streams v:0 -show_entries packet=pos,size "
                                          "-of csv=p=0 '" + path + "'");
  std::string const all = vxtest::readFile(path);
  for (std::string const& line : vxtest::linesOf(listing)) {
    unsigned long long size = 0, pos = 0;
    if (sscanf(line.c_str(), "%llu,%llu", &size, &pos) != 2) continue;
    // Compared without printing: the bytes are not text.
    if (pos + size <= all.size() && all.compare(pos, size, qtmpegwriter::intraFrameOf(d.listed)) == 0)
      ++d.intact;
    else if (pos + size > all.size() || all.find_first_not_of('\0', pos) >= pos + size)
      ++d.pending;
    else
      ++d.wrong;
    ++d.listed;
  }
  for (size_t at = 0; at + 8 <= all.size();) {
    unsigned long long size = 0;
    for (int k = 0; k < 4; ++k) size = size << 8 | static_cast<unsigned char>(all[at + k]);
    d.top += all.substr(at + 4, 4) + " ";
    if (size < 8) break;
    at += size;
  }
  // The frames are not real pictures: the decoder's complaint about their
  // size is no fault of the file.
  d.probeStatus = vxtest::run("{ ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 '" + path +
                              "' 2>&1 >/dev/null; echo rc=$?; } | grep -v 'Invalid frame dimensions 0x0'");
  return d;
}

}  // namespace qtrecordunbuilt_test_detail

// The tree of a new movie is built once its tracks are declared; while
// they are still being declared there is none.
TEST(QtRecordUnbuilt, SamplesBeforeTheHeaderAreRefusedWithANote) {
  using namespace qtrecordunbuilt_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "unbuilt.mov";
  QtMediaTrackDesc* track = nullptr;
  QuicktimeMediaObj* obj = writerWithOneTrack(path, track, true);
  ASSERT_NE(nullptr, track);

  MediaRecordReq req(0, 1, SampleInfo(codingI, 0, 1000));
  MediaSampleInMovie where;
  OpResult added;
  EXPECT_FALSE(track->addSamples(req, where, added));
  EXPECT_EQ(OpResult::WarningType, added.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, added.getCode());
  EXPECT_NE(std::string::npos, vxtest::textOf(added).find("no sample table to record into")) << vxtest::textOf(added);
  added.discard();

  // Once the header is built the same request goes in.
  obj->endMorph();
  OpResult built = obj->updateHeader(nullptr);
  ASSERT_TRUE(built) << vxtest::textOf(built);
  OpResult again;
  EXPECT_TRUE(track->addSamples(req, where, again)) << vxtest::textOf(again);
  qtmediaobjtest::dispose(obj);
}

// A recording longer than the tables first laid out for it: the tables grow
// while frames arrive, and the movie closed at the end holds every frame
// under one movie atom.
TEST(QtRecordUnbuilt, ARecordingOutgrowsItsFirstTables) {
  using namespace qtrecordunbuilt_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const path = dir / "long.mov";
  QtMediaTrackDesc* track = nullptr;
  QuicktimeMediaObj* obj = recordingWriter(path, track);
  ASSERT_NE(nullptr, obj);
  EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, 400));
  qtmediaobjtest::dispose(obj);

  std::string const probed = vxtest::run("ffprobe -v quiet -select_streams v:0 -show_entries stream=nb_frames,duration "
                                         "-of default=nw=1 '" + path + "'");
  EXPECT_NE(std::string::npos, probed.find("nb_frames=400")) << probed;
  EXPECT_NE(std::string::npos, probed.find("duration=16.000000")) << probed;
  OnDisk const d = onDisk(path);
  EXPECT_EQ(400u, d.listed);
  EXPECT_EQ(400u, d.intact);
  // The header moved while it grew; the places it left are skipped.
  EXPECT_EQ(1u, vxtest::countOf(d.top, "moov")) << d.top;
  EXPECT_NE(std::string::npos, d.top.find("skip")) << d.top;
}

// A reader that looks at a recording every 200 ms, as a server showing its
// progress does, always finds a movie that opens, through every growth,
// move and rewrite of the header: each frame it lists holds the recorded
// bytes, which reached the file before the header that lists them.
TEST(QtRecordUnbuilt, AReaderPollingARecordingAlwaysFindsAMovie) {
  using namespace qtrecordunbuilt_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const path = dir / "polled.mov";
  QtMediaTrackDesc* track = nullptr;
  QuicktimeMediaObj* obj = recordingWriter(path, track);
  ASSERT_NE(nullptr, obj);
  std::atomic<bool> done{false};
  std::atomic<unsigned> polls{0};
  std::string failure;
  unsigned recorded = 0;
  // The recording goes on, in steps of 100 frames, through the first
  // minute and until the reader has looked four times, however slow the
  // machine.
  std::thread writer([&] {
    while (failure.empty() && recorded < 20000 && (recorded < 1600 || polls < 4)) {
      failure = qtmpegwriter::recordIntraFrames(*obj, *track, recorded, recorded + 100, {1000, 25});
      recorded += 100;
    }
    done = true;
  });
  unsigned grew = 0, last = 0;
  while (!done) {
    usleep(200000);
    OnDisk const d = onDisk(path);
    ++polls;
    EXPECT_EQ("rc=0\n", d.probeStatus) << "poll " << polls;
    EXPECT_EQ(0u, d.wrong) << "poll " << polls;
    EXPECT_EQ(0u, d.pending) << "poll " << polls << ": " << d.pending << " of " << d.listed << " listed frames missing";
    EXPECT_GE(d.listed, last) << "poll " << polls;
    grew += d.listed > last;
    last = d.listed;
  }
  writer.join();
  EXPECT_EQ("", failure);
  qtmediaobjtest::dispose(obj);
  OnDisk const d = onDisk(path);
  EXPECT_EQ(recorded, d.listed);
  EXPECT_EQ(recorded, d.intact);
  // The polls saw the movie grow while it was recorded.
  EXPECT_GE(grew, 2u);
}

// A recording process killed at any moment leaves a movie whose listed
// frames are all the recorded ones, and no second movie
// atom but for the instant of the switch (the older of two complete ones
// comes first).
TEST(QtRecordUnbuilt, AKilledRecordingLeavesAMovieThatOpens) {
  using namespace qtrecordunbuilt_test_detail;
  if (vxtest::isChild("qtrecord")) {
    QtMediaTrackDesc* track = nullptr;
    QuicktimeMediaObj* obj = recordingWriter(getenv("VX_QT_RECORD_FILE"), track);
    if (!obj) _exit(2);
    // Records until killed (or a bound, as a safety net).
    _exit(qtmpegwriter::recordIntraFrames(*obj, *track, 0, 100000, {500, 25}).empty() ? 0 : 3);
  }
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::mt19937 rng(20261215);
  unsigned twoMoovs = 0;
  for (unsigned run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    std::string const path = dir / ("killed" + std::to_string(run) + ".mov");
    pid_t pid = fork();
    if (pid == 0) {
      setenv("VX_TEST_CHILD", "qtrecord", 1);
      setenv("VX_QT_RECORD_FILE", path.c_str(), 1);
      execl("/proc/self/exe", "vxtest-child", "--gtest_filter=QtRecordUnbuilt.AKilledRecordingLeavesAMovieThatOpens",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Killed at a random moment once the header has grown past its first
    // tables (the frames of the first minute fill them).
    vxtest::eventually([&] { return vxtest::readFile(path).size() > 1600000; }, 60000);
    usleep(static_cast<useconds_t>(rng() % 2000000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the recording ended before it was killed: " << status;
    OnDisk const d = onDisk(path);
    EXPECT_EQ("rc=0\n", d.probeStatus);
    EXPECT_GT(d.intact, 0u);
    EXPECT_EQ(d.listed, d.intact) << d.pending << " listed frames missing, " << d.wrong << " wrong";
    size_t const moovs = vxtest::countOf(d.top, "moov");
    EXPECT_TRUE(moovs == 1 || moovs == 2) << d.top;
    twoMoovs += moovs == 2;
  }
  RecordProperty("killed_while_switching", static_cast<int>(twoMoovs));
}
