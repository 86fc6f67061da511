// What a written movie costs beyond its media: once closed, its tables
// hold the entries they list and no room for more, and no free atom ends
// the file; a recording told its length ahead sizes its tables for it, so
// that its header keeps its place in front of the media while it grows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qtmediaobj_testutil.h"
#include "qtmpegwriter_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtwrittensize_test_detail {

uint32_t be32(std::string const& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return (uint32_t(static_cast<unsigned char>(b[at])) << 24) | (uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
         (uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | uint32_t(static_cast<unsigned char>(b[at + 3]));
}

struct Atom {
  std::string type;
  size_t offset = 0, size = 0;
};

// The atoms (32-bit sizes) in [from, to) of the bytes, in file order.
std::vector<Atom> atomsIn(std::string const& b, size_t from, size_t to) {
  std::vector<Atom> out;
  for (size_t at = from; at + 8 <= to;) {
    size_t const size = be32(b, at);
    if (size < 8 || at + size > to) break;
    out.push_back(Atom{b.substr(at + 4, 4), at, size});
    at += size;
  }
  return out;
}

// The table atoms of every track's sample table.
std::vector<Atom> tablesOf(std::string const& b, Atom const& moov) {
  std::vector<Atom> tables;
  std::vector<Atom> level{moov};
  for (char const* inside : {"moov", "trak", "mdia", "minf", "stbl"}) {
    std::vector<Atom> next;
    for (Atom const& a : level)
      if (a.type == inside)
        for (Atom const& c : atomsIn(b, a.offset + 8, a.offset + a.size)) next.push_back(c);
    level = next;
  }
  return level;
}

// The bytes an atom of that table needs for the entries it lists; 0 for
// an atom that is no table of entries.
size_t neededBy(std::string const& b, Atom const& a) {
  uint32_t const count = be32(b, a.offset + 12);
  if (a.type == "stsz") return be32(b, a.offset + 12) ? 20 : 20 + 4ull * be32(b, a.offset + 16);
  if (a.type == "stco" || a.type == "stss" || a.type == "stps") return 16 + 4ull * count;
  if (a.type == "co64" || a.type == "stts" || a.type == "ctts") return 16 + 8ull * count;
  if (a.type == "stsc") return 16 + 12ull * count;
  return 0;
}

// Every table atom of the movie atom is the size of its entries.
void expectTablesFit(std::string const& b, Atom const& moov) {
  unsigned tables = 0;
  for (Atom const& t : tablesOf(b, moov)) {
    if (!neededBy(b, t)) continue;
    ++tables;
    EXPECT_EQ(neededBy(b, t), t.size) << t.type;
  }
  EXPECT_GE(tables, 4u);
}

std::string layoutOf(std::vector<Atom> const& top) {
  std::string text;
  for (Atom const& a : top) text += a.type + " " + std::to_string(a.size) + "@" + std::to_string(a.offset) + "\n";
  return text;
}

}  // namespace qtwrittensize_test_detail

// A recording that outgrew its first tables: the closed movie's tables
// are those of its frames, and the file ends with the movie atom or the
// media. (The places its growing header took while it was recorded, where
// a reader following it found the header, stay between the media.)
TEST(QtWrittenSize, AClosedMovieListsItsFramesAndNoMore) {
  using namespace qtwrittensize_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "take.mov";
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, opened, made);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  unsigned const frames = 300;
  EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, frames));
  qtmediaobjtest::dispose(obj);

  std::string const b = vxtest::readFile(path);
  std::vector<Atom> const top = atomsIn(b, 0, b.size());
  ASSERT_FALSE(top.empty());
  EXPECT_TRUE(top.back().type == "moov" || top.back().type == "mdat") << layoutOf(top);
  Atom moov;
  for (Atom const& a : top)
    if (a.type == "moov") moov = a;
  ASSERT_EQ("moov", moov.type) << layoutOf(top);
  expectTablesFit(b, moov);
}

// Told its length before its first header, a recording's tables hold it
// at once: the header written again and again while the frames arrive
// stays in front of them, where the first one went, and the closed movie
// is its frames and a header of their size.
TEST(QtWrittenSize, AnAdvisedLengthKeepsTheHeaderInPlace) {
  using namespace qtwrittensize_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "advised.mov";
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  qtmpegwriter::MpegTrack spec;
  spec.morphing = true;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, spec, track, opened, made);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  unsigned const frames = 600;
  track->getQtClip(0)->adviseCapacity(frames);
  obj->endMorph();
  std::vector<unsigned long long> offsets;
  qtmpegwriter::RecordPace pace;
  pace.flushEvery = 50;
  pace.offsets = &offsets;
  EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, frames, pace));
  ASSERT_EQ(frames, offsets.size());
  std::string const b = vxtest::readFile(path);
  std::vector<Atom> const top = atomsIn(b, 0, b.size());
  size_t movies = 0;
  for (Atom const& a : top)
    if (a.type == "moov") {
      ++movies;
      EXPECT_LT(a.offset, offsets[0]) << layoutOf(top);
    }
  EXPECT_EQ(1u, movies) << layoutOf(top);
  qtmediaobjtest::dispose(obj);

  // Closed, it is its frames, a header of their size and what the early
  // headers left in front of the media.
  std::string const closed = vxtest::readFile(path);
  std::vector<Atom> const last = atomsIn(closed, 0, closed.size());
  ASSERT_FALSE(last.empty());
  EXPECT_TRUE(last.back().type == "moov" || last.back().type == "mdat") << layoutOf(last);
  for (Atom const& a : last)
    if (a.type == "moov") expectTablesFit(closed, a);
  size_t media = 0;
  for (unsigned i = 0; i < frames; ++i) media += qtmpegwriter::intraFrameOf(i).size();
  EXPECT_LE(closed.size(), media + 16ull * frames + 65536) << layoutOf(last);
}

// Told a length far short of what it records, a movie grows its tables
// by doubling them, not to the hour a recording of unknown length is
// given: the closed movie is still its frames and little more.
TEST(QtWrittenSize, ALengthAdvisedShortGrowsTheTablesByDoubling) {
  using namespace qtwrittensize_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "short.mov";
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  qtmpegwriter::MpegTrack spec;
  spec.morphing = true;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, spec, track, opened, made);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  unsigned const frames = 600;
  track->getQtClip(0)->adviseCapacity(frames / 6);
  obj->endMorph();
  qtmpegwriter::RecordPace pace;
  pace.flushEvery = 50;
  EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, frames, pace));
  qtmediaobjtest::dispose(obj);

  std::string const closed = vxtest::readFile(path);
  std::vector<Atom> const last = atomsIn(closed, 0, closed.size());
  ASSERT_FALSE(last.empty());
  size_t media = 0;
  for (unsigned i = 0; i < frames; ++i) media += qtmpegwriter::intraFrameOf(i).size();
  EXPECT_LE(closed.size(), media + 16ull * frames + 65536) << layoutOf(last);
}

// A track whose first frame comes after a gap lasts the gap too: its
// header's duration, and the movie's, are those of its edits, the empty
// one first.
TEST(QtWrittenSize, ALateTrackLastsItsGap) {
  using namespace qtwrittensize_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "late.mov";
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, opened, made);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 10, 50));
  qtmediaobjtest::dispose(obj);

  std::string const b = vxtest::readFile(path);
  Atom moov;
  for (Atom const& a : atomsIn(b, 0, b.size()))
    if (a.type == "moov") moov = a;
  ASSERT_EQ("moov", moov.type);
  std::vector<Atom> level = atomsIn(b, moov.offset + 8, moov.offset + moov.size);
  Atom mvhd, trak;
  for (Atom const& a : level) {
    if (a.type == "mvhd") mvhd = a;
    if (a.type == "trak") trak = a;
  }
  ASSERT_EQ("mvhd", mvhd.type);
  ASSERT_EQ("trak", trak.type);
  Atom tkhd, edts;
  for (Atom const& a : atomsIn(b, trak.offset + 8, trak.offset + trak.size)) {
    if (a.type == "tkhd") tkhd = a;
    if (a.type == "edts") edts = a;
  }
  ASSERT_EQ("tkhd", tkhd.type);
  ASSERT_EQ("edts", edts.type);
  std::vector<Atom> const elst = atomsIn(b, edts.offset + 8, edts.offset + edts.size);
  ASSERT_EQ(1u, elst.size());
  uint32_t const edits = be32(b, elst[0].offset + 12);
  ASSERT_EQ(2u, edits);
  EXPECT_EQ(0xFFFFFFFFu, be32(b, elst[0].offset + 16 + 4)) << "the gap is an empty edit";
  uint64_t const gap = be32(b, elst[0].offset + 16), shown = be32(b, elst[0].offset + 28);
  uint32_t const scale = be32(b, mvhd.offset + 20);
  ASSERT_NE(0u, scale);
  EXPECT_EQ(gap * 4, shown) << "10 frames of gap, 40 shown";
  EXPECT_EQ(gap + shown, be32(b, tkhd.offset + 28)) << "the track's duration";
  EXPECT_EQ(gap + shown, be32(b, mvhd.offset + 24)) << "the movie's duration";
}

// A recording of unknown length, told nothing ahead, grows its tables by
// doubling what they hold: the places its header left behind follow that
// header's size, so the closed movie of any length is its media within
// 1 % and 64 KiB (a header of a few bytes a frame included), never the
// megabytes of tables sized for the better part of an hour.
TEST(QtWrittenSize, AnUnadvisedRecordingIsItsMediaWithinOnePercent) {
  using namespace qtwrittensize_test_detail;
  for (unsigned const frames : {100u, 250u, 750u}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    vxtest::TempDir dir;
    std::string const path = dir / "unadvised.mov";
    QtMediaTrackDesc* track = nullptr;
    OpResult opened, made;
    QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, opened, made);
    ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
    ASSERT_NE(nullptr, track) << vxtest::textOf(made);
    EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, frames));
    qtmediaobjtest::dispose(obj);
    std::string const closed = vxtest::readFile(path);
    std::vector<Atom> const top = atomsIn(closed, 0, closed.size());
    ASSERT_FALSE(top.empty());
    EXPECT_TRUE(top.back().type == "moov" || top.back().type == "mdat") << layoutOf(top);
    size_t media = 0;
    for (unsigned i = 0; i < frames; ++i) media += qtmpegwriter::intraFrameOf(i).size();
    EXPECT_LE(closed.size(), media + media / 100 + 16ull * frames + 65536) << layoutOf(top);
  }
}

// A copy told it lasts hours sizes its tables for that before its first
// header: a chunk-run table of more than a mebibyte (an hour of frames
// each in a chunk of its own, 3 and 10 hours) is written, and the movie
// closed early is whole and lists what it holds.
TEST(QtWrittenSize, AnHoursLongAdvisedLengthIsWritten) {
  using namespace qtwrittensize_test_detail;
  for (unsigned const hours : {1u, 3u, 10u}) {
    SCOPED_TRACE(std::to_string(hours) + " h");
    vxtest::TempDir dir;
    std::string const path = dir / "hours.mov";
    QtMediaTrackDesc* track = nullptr;
    OpResult opened, made;
    qtmpegwriter::MpegTrack spec;
    spec.morphing = true;
    QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, spec, track, opened, made);
    ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
    ASSERT_NE(nullptr, track) << vxtest::textOf(made);
    track->getQtClip(0)->adviseCapacity(hours * 3600ull * 25);
    obj->endMorph();
    unsigned const frames = 50;
    EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, frames));
    obj->flush(nullptr, false);
    EXPECT_TRUE(obj->getDesc().writable);
    qtmediaobjtest::dispose(obj);
    EXPECT_EQ(std::to_string(frames) + "\n",
              vxtest::run("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                          "-of csv=p=0 '" + path + "' 2>/dev/null"));
  }
}

// A copy told a length whose chunk runs would pass what a sample-to-chunk
// table may take writes no header, and every frame it is given is refused
// with that cause: the table, its size and the limit, never a movie that
// only "is not writable".
TEST(QtWrittenSize, AHeaderPastTheTableLimitIsRefusedWithItsCause) {
  using namespace qtwrittensize_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "days.mov";
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  qtmpegwriter::MpegTrack spec;
  spec.morphing = true;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, spec, track, opened, made);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  // 40 hours of frames, a chunk each: 1.8 million runs of 12 bytes.
  track->getQtClip(0)->adviseCapacity(40ull * 3600 * 25);
  vxtest::LogCapture log;
  obj->endMorph();
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    MediaRecordReq req(i, 1, SampleInfo(codingI, 0, 1000));
    MediaSampleInMovie where;
    OpResult added;
    EXPECT_FALSE(track->addSamples(req, where, added));
    std::string const text = vxtest::textOf(added);
    EXPECT_NE(std::string::npos, text.find("stsc needs")) << text;
    EXPECT_NE(std::string::npos, text.find("more than the 16777215")) << text;
  }
  qtmediaobjtest::dispose(obj);
}
