// A recording whose host never flushes, killed at random moments: before
// its first frame, after a few, after thousands. The header reaches the
// file, whole, before the first frame and again whenever the recording has
// grown by the bound the settings give, so the file left behind always
// opens (in ffprobe and in the library), every frame it lists holds the
// recorded bytes, and what is lost stays within the bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "mediarecords.h"
#include "obuftest.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtmediaobj_testutil.h"
#include "qtmpegwriter_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtrecordkilled_test_detail {

// The recording child: a new movie whose host never writes its header,
// frames recorded until killed; on the progress pipe "a" as each frame's
// record begins and "f" once it is written (the kill may fall between the
// two, while the frame is being written and the header with it). The
// header may fall behind by bound frames (0: the settings' default,
// seconds). Asked to, it stops for good after placing its first frame and
// before writing it ("p" on the pipe).
int recordUntilKilled(char const* path, int progress, unsigned bound, bool stopAtFirst) {
  vxtest::DebugValue frames(qtHeaderFrames, bound);
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, opened, made);
  if (!obj || !track) return 2;
  for (unsigned i = 0; i < 100000; ++i) {
    std::string const bytes = qtmpegwriter::intraFrameOf(i);
    if (write(progress, "a", 1) != 1) return 4;
    MediaRecordReq req(i, 1, SampleInfo(codingI, 0, static_cast<unsigned>(bytes.size())));
    MediaSampleInMovie where;
    OpResult added;
    if (!track->addSamples(req, where, added)) return 3;
    if (stopAtFirst) {
      if (write(progress, "p", 1) != 1) return 4;
      for (;;) pause();
    }
    if (!obj->vaWrite(where, obuftest::obufOf(bytes))) return 5;
    if (write(progress, "f", 1) != 1) return 4;
  }
  return 0;
}

// What the file holds: the frames ffprobe lists and how many of them hold
// the recorded bytes; whether ffprobe and the library open it, and the
// frames the library's track has.
struct Left {
  unsigned listed = 0, intact = 0;
  std::string probe;   // ffprobe's errors and exit code
  bool opened = false;
  unsigned long long libraryFrames = 0;
};

Left leftIn(std::string const& path) {
  Left d;
  std::string const listing = vxtest::run("ffprobe -v quiet -select_streams v:0 -show_entries packet=pos,size "
                                          "-of csv=p=0 '" + path + "'");
  std::string const all = vxtest::readFile(path);
  for (std::string const& line : vxtest::linesOf(listing)) {
    unsigned long long size = 0, pos = 0;
    if (sscanf(line.c_str(), "%llu,%llu", &size, &pos) != 2) continue;
    if (pos + size <= all.size() && all.compare(pos, size, qtmpegwriter::intraFrameOf(d.listed)) == 0) ++d.intact;
    ++d.listed;
  }
  // The frames are no real pictures: the decoder's complaint about their
  // size is no fault of the file.
  d.probe = vxtest::run("{ ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 '" + path +
                        "' 2>&1 >/dev/null; echo rc=$?; } | grep -v 'Invalid frame dimensions 0x0'");
  OpResult r;
  MediaObj* obj = QuicktimeMediaObj::openReader(qttest::diskFile(path), r);
  r.discard();
  if (obj) {
    d.opened = true;
    if (obj->getNumTracks() && obj->getTrack(0)->getNumClips())
      d.libraryFrames = obj->getTrack(0)->getClip(0)->getLength();
    qtmediaobjtest::dispose(static_cast<QuicktimeMediaObj*>(obj));
  }
  return d;
}

// The progress bytes of a kind read so far from the pipe.
unsigned drain(int fd, std::string& seen, char kind) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  return static_cast<unsigned>(std::count(seen.begin(), seen.end(), kind));
}

}  // namespace qtrecordkilled_test_detail

TEST(QtRecordKilled, NoHostFlushesAndTheFileStillOpensWithinTheBound) {
  using namespace qtrecordkilled_test_detail;
  if (vxtest::isChild("qtkilled")) {
    char const* fd = getenv("VX_QT_PROGRESS_FD");
    char const* bound = getenv("VX_QT_HEADER_BOUND");
    _exit(recordUntilKilled(getenv("VX_QT_RECORD_FILE"), fd ? atoi(fd) : -1, bound ? atoi(bound) : 0,
                            getenv("VX_QT_STOP_AT_FIRST")));
  }
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::mt19937 rng(20261216);
  // The default bound is 10 seconds: 250 frames at 25 Hz.
  unsigned const byDefault = 250;
  struct Row {
    char const* name;
    bool stopAtFirst;
    unsigned frames;   // killed once this many frames are written
    unsigned bound;    // frames the header may fall behind (0: the default)
  } const rows[] = {
      {"before the first frame", true, 0, 8},
      {"after a few frames", false, 3, 8},
      {"after some frames", false, 20 + static_cast<unsigned>(rng() % 200), 8},
      {"after thousands, by the default bound", false, 2000 + static_cast<unsigned>(rng() % 500), 0},
  };
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = dir / (std::string(row.stopAtFirst ? "first" : "frames") + std::to_string(row.frames) +
                                    ".mov");
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      setenv("VX_TEST_CHILD", "qtkilled", 1);
      setenv("VX_QT_RECORD_FILE", path.c_str(), 1);
      setenv("VX_QT_PROGRESS_FD", std::to_string(pipeFds[1]).c_str(), 1);
      setenv("VX_QT_HEADER_BOUND", std::to_string(row.bound).c_str(), 1);
      if (row.stopAtFirst) setenv("VX_QT_STOP_AT_FIRST", "1", 1);
      execl("/proc/self/exe", "vxtest-child",
            "--gtest_filter=QtRecordKilled.NoHostFlushesAndTheFileStillOpensWithinTheBound",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::string seen;
    char const kind = row.stopAtFirst ? 'p' : 'f';
    unsigned const wanted = row.stopAtFirst ? 1 : row.frames;
    EXPECT_TRUE(vxtest::eventually([&] { return drain(pipeFds[0], seen, kind) >= wanted; }, 120000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the recording ended before it was killed: " << status;
    unsigned const written = drain(pipeFds[0], seen, 'f');
    // The frames whose record began: those written, and the one being
    // written when the kill came, which the header may already list.
    unsigned const begun = drain(pipeFds[0], seen, 'a');
    close(pipeFds[0]);

    Left const d = leftIn(path);
    EXPECT_EQ("rc=0\n", d.probe);
    EXPECT_TRUE(d.opened);
    EXPECT_EQ(d.listed, d.libraryFrames);
    EXPECT_EQ(d.listed, d.intact);
    // A frame placed and never written (the stopped child's) is not listed.
    EXPECT_LE(d.listed, row.stopAtFirst ? written : begun) << written << " written, " << begun << " begun";
    // The header on disk is at most one bound behind the last begun, and
    // one more while its next write was under way.
    unsigned const bound = row.bound ? row.bound : byDefault;
    EXPECT_LE(begun - d.listed, 2 * bound) << begun << " begun, " << d.listed << " listed";
  }
}

namespace qtrecordkilled_test_detail {

// The movie header's duration in the file at path, in seconds; -1 when
// there is none.
double movieSeconds(std::string const& path) {
  auto root = qttest::readTree(qttest::diskFile(path));
  QtAtomMvhd const* mvhd = root ? QtAtomIO::findMovieHeader(*root) : nullptr;
  return mvhd && mvhd->getTimeScale() ? static_cast<double>(mvhd->getDuration()) / mvhd->getTimeScale() : -1;
}

}  // namespace qtrecordkilled_test_detail

// Every header written while recording, and the one the close writes, gives
// the movie the length of its longest track: readers of the file in the
// making and of the finished file see its true length.
TEST(QtRecordKilled, EveryHeaderWriteHoldsTheMovieLength) {
  using namespace qtrecordkilled_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const path = dir / "length.mov";
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, opened, made);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  for (unsigned step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, (step - 1) * 25, step * 25));
    obj->flush(nullptr, false);
    EXPECT_DOUBLE_EQ(step * 1.0, movieSeconds(path));
  }
  qtmediaobjtest::dispose(obj);
  EXPECT_DOUBLE_EQ(3.0, movieSeconds(path));
  EXPECT_EQ("3.000000\n", vxtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path +
                                      "' 2>/dev/null"));
}

// The header bound counts seconds of the movie: a recording of N seconds
// at 25 frames a second writes its header about N / 10 times with the
// default bound of 10 seconds (plus its first header and those its
// growing tables ask for), at 50 Hz just as often, and with a bound of 25
// frames every second.
TEST(QtRecordKilled, TheHeaderBoundCountsSecondsOfTheMovie) {
  using namespace qtrecordkilled_test_detail;
  struct Row {
    MediaVideoRate rate;
    unsigned fps, frames, boundFrames;
    unsigned lo, hi;   // header writes while recording
  } const rows[] = {
      {videoRate25, 25, 750, 0, 3, 8},
      {videoRate50, 50, 1500, 0, 3, 8},
      {videoRate25, 25, 250, 25, 10, 15},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(std::to_string(r.frames) + " frames at " + std::to_string(r.fps) + " Hz, bound " +
                 std::to_string(r.boundFrames));
    vxtest::DebugValue frames(qtHeaderFrames, r.boundFrames);
    vxtest::DebugValue seconds(qtHeaderSeconds, r.boundFrames ? 0 : 10);
    vxtest::TempDir dir;
    std::string const path = dir / "bound.mov";
    QtMediaTrackDesc* track = nullptr;
    OpResult opened, made;
    qtmpegwriter::MpegTrack spec;
    spec.rate = r.rate;
    spec.fps = r.fps;
    QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, spec, track, opened, made);
    ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
    ASSERT_NE(nullptr, track) << vxtest::textOf(made);
    EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, r.frames));
    unsigned const writes = obj->getHeaderWrites();
    EXPECT_GE(writes, r.lo);
    EXPECT_LE(writes, r.hi);
    qtmediaobjtest::dispose(obj);
  }
}

// A writer whose owner removes its file unless it is closed whole (a copy)
// writes its header before its first frame, when its tables must grow and
// at the close, whatever the bound and however often its host flushes
// (the recording writes it every 5 frames), and the closed file lists
// every frame; the same writer left as a recording keeps its header on
// disk within the bound. Marked after its first frames, it stops writing
// the header from there on.
TEST(QtRecordKilled, AWriterRemovedUnlessFinishedWritesItsHeaderAtTheEnds) {
  using namespace qtrecordkilled_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::DebugValue frames(qtHeaderFrames, 5);
  struct Row {
    char const* what;
    bool discarded;
    unsigned markedAfter;   // frames recorded before the writer is marked
    unsigned lo, hi;        // header writes while recording
  } const rows[] = {
      {"a recording", false, 0, 15, 40},
      {"a copy", true, 0, 1, 5},
      {"marked after 20 frames", true, 20, 4, 10},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    std::string const path = dir / "copy.mov";
    QtMediaTrackDesc* track = nullptr;
    OpResult opened, made;
    QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, opened, made);
    ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
    ASSERT_NE(nullptr, track) << vxtest::textOf(made);
    unsigned const total = 75;
    unsigned const first = r.discarded ? r.markedAfter : total;
    if (first) {
      EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, first));
    }
    if (r.discarded) obj->setUnfinishedDiscarded(true);
    for (unsigned at = first; at < total; at += 25) {
      EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, at, std::min(total, at + 25)));
      obj->flush(nullptr, false);
    }
    unsigned const writes = obj->getHeaderWrites();
    EXPECT_GE(writes, r.lo);
    EXPECT_LE(writes, r.hi);
    qtmediaobjtest::dispose(obj);
    Left const left = leftIn(path);
    EXPECT_TRUE(left.opened);
    EXPECT_EQ(total, left.listed);
    EXPECT_EQ(total, left.intact);
    EXPECT_EQ(total, left.libraryFrames);
  }
}
