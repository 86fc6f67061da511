// Recording into a new movie: samples before its header is built have no
// table to go into, and the caller must hear why; a long recording grows
// its tables, stays readable while it grows and survives a killed writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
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


// The first top-level atom stored as "moov" in the bytes of a movie file:
// its place and size (0 when there is none), as a reader walking the top
// level finds it.
struct FoundMovie {
  unsigned long long offset = 0, size = 0;
};

unsigned long long be(std::string const& b, size_t at, unsigned n) {
  unsigned long long v = 0;
  for (unsigned k = 0; k < n && at + k < b.size(); ++k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
  return v;
}

FoundMovie firstMovie(std::string const& all) {
  for (unsigned long long at = 0; at + 8 <= all.size();) {
    unsigned long long size = be(all, at, 4);
    if (size == 1) size = be(all, at + 8, 8);
    if (size == 0) size = all.size() - at;
    if (size < 8) break;
    if (all.compare(at + 4, 4, "moov") == 0) return {at, size};
    at += size;
  }
  return {};
}

// The sample count a movie atom's bytes give in their "stts" (summed over
// its entries) and "stsz", and whether every size "stsz" lists is that of
// the recorded frame; -1 counts when a table is missing or runs out.
struct ListedFrames {
  long long timed = -1, sized = -1;
  bool sizesRight = false;
};

ListedFrames listedFrames(std::string const& moov) {
  ListedFrames l;
  size_t const stts = moov.find("stts"), stsz = moov.find("stsz");
  if (stts != std::string::npos && stts + 12 <= moov.size()) {
    unsigned long long const entries = be(moov, stts + 8, 4);
    if (stts + 12 + entries * 8 <= moov.size()) {
      l.timed = 0;
      for (unsigned long long e = 0; e < entries; ++e) l.timed += be(moov, stts + 12 + e * 8, 4);
    }
  }
  if (stsz != std::string::npos && stsz + 16 <= moov.size()) {
    unsigned long long const n = be(moov, stsz + 12, 4);
    if (be(moov, stsz + 8, 4) == 0 && stsz + 16 + n * 4 <= moov.size()) {
      l.sized = static_cast<long long>(n);
      l.sizesRight = true;
      for (unsigned i = 0; i < n; ++i)
        l.sizesRight = l.sizesRight && be(moov, stsz + 16 + i * 4ull, 4) == qtmpegwriter::intraFrameOf(i).size();
    }
  }
  return l;
}


// What a reader takes from a movie atom's bytes: every atom whole, but of
// the tables only their counted entries, and of the composition offsets
// those of the listed samples (a recording writes the entries of new
// samples into the room behind the counts, and extends the last run of
// offsets, while the atom is the movie's).
std::string readerView(std::string const& moov) {
  static char const* const containers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf"};
  std::string out;
  std::function<void(size_t, size_t)> walk = [&](size_t at, size_t end) {
    unsigned long long samples = 0;
    while (at + 8 <= end) {
      unsigned long long const size = be(moov, at, 4);
      if (size < 8 || at + size > end) {
        out += "!";
        return;
      }
      std::string const type = moov.substr(at + 4, 4);
      bool container = false;
      for (char const* c : containers) container = container || type == c;
      unsigned long long keep = size;
      if (container) {
        out += moov.substr(at, 8);
        walk(at + 8, at + size);
        keep = 0;
      } else if (type == "stsz") {
        samples = be(moov, at + 16, 4);
        keep = be(moov, at + 12, 4) ? 20 : 20 + samples * 4;
      } else if (type == "stco" || type == "stss") {
        keep = 16 + be(moov, at + 12, 4) * 4;
      } else if (type == "co64") {
        keep = 16 + be(moov, at + 12, 4) * 8;
      } else if (type == "ctts") {
        // The offset of each listed sample, whatever runs hold them.
        out += moov.substr(at, 16);
        unsigned long long const runs = be(moov, at + 12, 4);
        unsigned long long given = 0;
        for (unsigned long long r = 0; r < runs && given < samples && at + 24 + r * 8 <= at + size; ++r)
          for (unsigned long long n = be(moov, at + 16 + r * 8, 4); n && given < samples; --n, ++given)
            out += moov.substr(at + 20 + r * 8, 4);
        keep = 0;
      } else if (type == "sdtp") {
        keep = 12 + samples;
      }
      out += moov.substr(at, std::min<unsigned long long>(keep, size));
      at += size;
    }
  };
  walk(0, moov.size());
  return out;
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
    // Records until killed (or a bound, as a safety net), telling the
    // progress pipe of every 100 frames written.
    char const* progress = getenv("VX_QT_PROGRESS_FD");
    int const fd = progress ? atoi(progress) : -1;
    for (unsigned from = 0; from < 100000; from += 100) {
      if (!qtmpegwriter::recordIntraFrames(*obj, *track, from, from + 100, {500, 25}).empty()) _exit(3);
      if (fd >= 0 && write(fd, "c", 1) != 1) _exit(4);
    }
    _exit(0);
  }
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::mt19937 rng(20261215);
  unsigned twoMoovs = 0;
  for (unsigned run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    std::string const path = dir / ("killed" + std::to_string(run) + ".mov");
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      setenv("VX_TEST_CHILD", "qtrecord", 1);
      setenv("VX_QT_RECORD_FILE", path.c_str(), 1);
      setenv("VX_QT_PROGRESS_FD", std::to_string(pipeFds[1]).c_str(), 1);
      execl("/proc/self/exe", "vxtest-child", "--gtest_filter=QtRecordUnbuilt.AKilledRecordingLeavesAMovieThatOpens",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    // Killed at a random moment once the header has grown past its first
    // tables (the frames of the first minute fill them): once 1,600 frames
    // are written, as the child tells. The file's size says nothing of
    // that: the writer lays out room ahead of the frames, and the file is
    // past 2 MB before its header lists a frame.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    unsigned steps = 0;
    EXPECT_TRUE(vxtest::eventually(
        [&] {
          char buf[64];
          for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) steps += static_cast<unsigned>(n);
          return steps >= 16;
        },
        120000));
    usleep(static_cast<useconds_t>(rng() % 2000000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Open until the child is gone: a write to a closed pipe would end it.
    close(pipeFds[0]);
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

// A header write never changes the movie atom a reader found before it:
// the new one is made elsewhere and named, the old one only renamed, so a
// reader that read its header just before the write reads the rest of it
// as it was. Checked write by write: what a reader takes from the movie
// atom found before each write is the same after it, and the one found
// after it is
// whole and lists the frames recorded so far (all of them but after a
// write that moved the header behind the media to grow its tables: the
// moved one is named by the next write).
TEST(QtRecordUnbuilt, AHeaderWriteLeavesTheMovieAReaderFoundAsItWas) {
  using namespace qtrecordunbuilt_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const path = dir / "turns.mov";
  QtMediaTrackDesc* track = nullptr;
  QuicktimeMediaObj* obj = recordingWriter(path, track);
  ASSERT_NE(nullptr, obj);
  unsigned recorded = 0, writes = 0, current = 0;
  long long listed = 0;
  std::set<unsigned long long> places;
  for (; writes < 24 && !HasFailure(); ++writes) {
    SCOPED_TRACE("write " + std::to_string(writes));
    std::string const before = vxtest::readFile(path);
    FoundMovie const was = firstMovie(before);
    unsigned const more = 1 + writes % 3;
    ASSERT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, recorded, recorded + more));
    recorded += more;
    obj->flush(track, false);
    std::string const after = vxtest::readFile(path);
    if (was.size) {
      ASSERT_LE(was.offset + was.size, after.size());
      std::string const seen = readerView(before.substr(was.offset, was.size));
      EXPECT_EQ(seen, readerView("moov" == after.substr(was.offset + 4, 4)
                                     ? after.substr(was.offset, was.size)
                                     : before.substr(was.offset, 8) + after.substr(was.offset + 8, was.size - 8)))
          << "the movie atom at " << was.offset << " changed under its readers";
      std::string const name = after.substr(was.offset + 4, 4);
      EXPECT_TRUE(name == "moov" || name == "skip") << name;
    }
    FoundMovie const now = firstMovie(after);
    ASSERT_NE(0u, now.size);
    places.insert(now.offset);
    ListedFrames const l = listedFrames(after.substr(now.offset, now.size));
    EXPECT_EQ(l.timed, l.sized);
    EXPECT_TRUE(l.sizesRight);
    EXPECT_LE(l.sized, recorded);
    EXPECT_GE(l.sized, listed);
    listed = l.sized;
    current += l.sized == recorded;
    if (writes % 13 == 12) {
      OnDisk const d = onDisk(path);
      EXPECT_EQ("rc=0\n", d.probeStatus);
      EXPECT_EQ(static_cast<unsigned>(listed), d.intact);
      EXPECT_EQ(static_cast<unsigned>(listed), d.listed);
    }
  }
  // One write moved the header (the tables outgrew the room of the first
  // 16 frames); every other one left a header listing every frame, taking
  // turns between two places before and two after the move.
  EXPECT_GE(current + 1, writes);
  EXPECT_EQ(4u, places.size());
  qtmediaobjtest::dispose(obj);
  OnDisk const d = onDisk(path);
  EXPECT_EQ(recorded, d.listed);
  EXPECT_EQ(recorded, d.intact);
  EXPECT_EQ(1u, vxtest::countOf(d.top, "moov")) << d.top;
}

// A reader in another thread reads the movie atom as it finds it, header
// first and then the rest, while the writer writes the header after every
// frame: every movie atom it reads is whole (its time and size tables
// count the same frames, no more than were recorded, with their sizes).
// A reader has until the next header write but one to read what it found.
TEST(QtRecordUnbuilt, AReaderAlwaysReadsAWholeMovieWhileEveryFrameIsFlushed) {
  using namespace qtrecordunbuilt_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "flushed.mov";
  QtMediaTrackDesc* track = nullptr;
  QuicktimeMediaObj* obj = recordingWriter(path, track);
  ASSERT_NE(nullptr, obj);
  std::atomic<bool> done{false};
  std::atomic<unsigned> recorded{0};
  std::string failure;
  std::thread writer([&] {
    for (unsigned i = 0; i < 120 && failure.empty(); ++i) {
      failure = qtmpegwriter::recordIntraFrames(*obj, *track, i, i + 1);
      obj->flush(track, false);
      recorded = i + 1;
    }
    done = true;
  });
  unsigned reads = 0, whole = 0;
  std::string bad;
  int const fd = open(path.c_str(), O_RDONLY);
  while (fd >= 0 && !done) {
    // The top level walked header by header, then the movie atom read.
    unsigned char h[8];
    unsigned long long at = 0, size = 0;
    while (pread(fd, h, 8, static_cast<off_t>(at)) == 8) {
      size = be(std::string(reinterpret_cast<char*>(h), 8), 0, 4);
      if (size < 8) break;
      if (std::memcmp(h + 4, "moov", 4) == 0) break;
      at += size;
      size = 0;
    }
    if (size < 8 || std::memcmp(h + 4, "moov", 4) != 0) continue;
    std::string body(size, '\0');
    if (pread(fd, body.data(), size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) continue;
    // The header being named may list the frame whose flush has not
    // returned yet.
    unsigned const atMost = recorded + 1;
    ++reads;
    ListedFrames const l = listedFrames(body);
    if (l.timed == l.sized && l.sized >= 0 && l.sized <= atMost && l.sizesRight)
      ++whole;
    else if (bad.empty())
      bad = "at " + std::to_string(at) + ": stts " + std::to_string(l.timed) + ", stsz " + std::to_string(l.sized) +
            (l.sizesRight ? "" : ", sizes wrong");
  }
  if (fd >= 0) close(fd);
  writer.join();
  EXPECT_EQ("", failure);
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(reads, whole) << bad;
  qtmediaobjtest::dispose(obj);
  if (!vxtest::haveFfmpeg()) return;
  OnDisk const d = onDisk(path);
  EXPECT_EQ(120u, d.listed);
  EXPECT_EQ(120u, d.intact);
}
