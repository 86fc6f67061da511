// The time view of a GXF stream: a growing file's length announced once
// per change, the striped timecode counted on from ffprobe's start
// timecode (across midnight too), and marks that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "reader/gxfreader_testutil.h"

namespace gxftime_test {

using namespace gxfreadertest;

struct Heard {
  bool on(DurationUpdateEvent const& e) {
    seen.push_back(e.duration);
    return true;
  }
  std::vector<Duration> seen;
};

TEST(GxfTimeGrowing, EachNewLengthIsAnnouncedOnceAndTheEndOfStreamEndsTheGrowth) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string bytes = vxtest::readFile(path);
  std::vector<WalkPacket> media = walkMedia(path);
  ASSERT_GT(media.size(), 20u);
  auto endOf = [&](size_t i) { return media[i].offset + media[i].length; };
  // The field after the last whole frame within the first n bytes: the
  // video packet (track 0) at field f holds the two fields from f on.
  auto lastTimeline = [&](unsigned long long n) {
    unsigned t = 0;
    for (WalkPacket const& p : media)
      if (p.offset + p.length <= n && p.track == 0) t = std::max(t, p.timeline + 2);
    return t;
  };

  size_t k = media.size() / 2;
  Opened op(bytes.substr(0, endOf(k)));
  ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
  GxfStream& s = *op.stream;
  EXPECT_FALSE(s.hasEndOfStream());
  unsigned first = s.getInField();
  EXPECT_EQ(s.getCachedDuration().fields, lastTimeline(endOf(k)) - first);
  Heard heard;
  BridgeAnchor<Heard, DurationUpdateEvent const&, bool> anchor{heard, &Heard::on};
  s.registerDurationUpdateCb(&anchor);

  // Sizes after each growth; a length is announced when it changed.
  std::vector<unsigned long long> steps = {
      endOf(k + 4),
      endOf(k + 4),          // no growth
      endOf(k + 5) + 40,     // part of a packet more
      endOf(k + 6) - 1,      // that packet still cut
      bytes.size(),          // the rest and the end of stream
      bytes.size(),
  };
  Duration had = s.getCachedDuration();
  size_t announcements = 0;
  for (unsigned long long size : steps) {
    SCOPED_TRACE(size);
    op.file->setContents(bytes.substr(0, size));
    size_t before = heard.seen.size();
    s.updateDurationSlow();
    unsigned want = size == bytes.size() ? s.getMapPacket()->getBounds().lastField - first : lastTimeline(size) - first;
    EXPECT_EQ(s.getCachedDuration().fields, want);
    // Each change (of the length or a mark) is announced once.
    bool announced = s.getCachedDuration() != had;
    ASSERT_EQ(heard.seen.size(), before + (announced ? 1 : 0));
    if (announced) {
      EXPECT_EQ(heard.seen.back(), s.getCachedDuration());
      ++announcements;
    }
    had = s.getCachedDuration();
  }
  EXPECT_GE(announcements, 2u);
  EXPECT_TRUE(s.hasEndOfStream());
  EXPECT_FALSE(s.isIncomplete());
}

// "hh:mm:ss:ff" of a timecode.
std::string text(ST12Timecode const& t) {
  char b[16];
  snprintf(b, sizeof b, "%02u:%02u:%02u:%02u", t.hour(), t.minute(), t.second(), t.frame());
  return b;
}

TEST(GxfTimeStriped, TheStripedTimecodeCountsFramesOnAndWrapsAtMidnight) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Row {
    char const* start;    // the timecode ffmpeg writes, ffprobe reads and the stream starts at
    unsigned fields;      // after the in field
    char const* want;
  };
  std::vector<Row> rows = {{"10:00:00:00", 4, "10:00:00:02"},
                           {"10:00:00:00", 0, "10:00:00:00"},
                           {"10:00:00:17", 2 * 3, "10:00:00:20"},
                           // Frames on, across midnight.
                           {"23:59:59:23", 2 * 3, "00:00:00:01"},
                           {"23:59:59:23", 2 * 2, "00:00:00:00"},
                           {"23:59:59:23", 2 * 1, "23:59:59:24"},
                           {"23:59:59:23", 0, "23:59:59:23"}};
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.start) + " +" + std::to_string(row.fields));
    std::string name = row.start;
    std::replace(name.begin(), name.end(), ':', '-');
    std::string path = dir / ("tc" + name + ".gxf");
    if (!vxtest::fileExists(path))
      vxtest::run(std::string("ffmpeg -v error -y -nostdin -f lavfi -i testsrc=size=720x576:rate=25 -t 0.2 "
                              "-c:v mpeg2video -timecode ") + row.start + " -f gxf '" + path + "' 2>&1");
    std::string probed = vxtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + path + "'");
    ASSERT_TRUE(vxtest::contains(probed, row.start)) << probed;
    std::string bytes = vxtest::readFile(path);
    Opened op(bytes);
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    OpResult unused;
    PerFrameTimecode start = op.stream->getStartTimecode(unused);
    ASSERT_TRUE(start.isValid());
    EXPECT_EQ(text(start), row.start);
    PerFrameTimecode tc = op.stream->getTimecode(MediaAgent(), op.stream->getInField() + row.fields);
    ASSERT_TRUE(tc.isValid());
    EXPECT_EQ(text(tc), row.want);
  }
}

// The frames a second a timecode counts at a frame rate, and none at a
// rate no timecode runs at.
TEST(GxfTimeStriped, TimecodeRatesAreWholeFramesUpTo60) {
  struct Row {
    double rate;
    unsigned fps;
  } const rows[] = {{25, 25},     {30000.0 / 1001, 30}, {60000.0 / 1001, 60}, {60, 60}, {24000.0 / 1001, 24},
                    {1, 1},       {0.4, 0},             {0, 0},               {-25, 0}, {60.6, 0},
                    {1.34e10, 0}, {-2.68e10, 0},        {std::nan(""), 0}};
  for (Row const& r : rows) EXPECT_EQ(timecodeFrameRate(r.rate), r.fps) << r.rate;
}

// The offset of the field count (tag 0x52) of the map's first track, whose
// value is 4 bytes; 0 when the map holds none.
size_t firstTrackFieldsTag(std::string const& b) {
  // Packet header (16), version (2), material description (2 + length),
  // track description length (2), then the first track: type, id, length.
  if (b.size() < 22 || static_cast<unsigned char>(b[5]) != 0xBC) return 0;
  auto be16 = [&](size_t at) { return static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]); };
  size_t p = 18;
  p += 2 + be16(p);
  p += 2;
  if (p + 4 > b.size()) return 0;
  size_t const end = std::min(b.size(), p + 4 + be16(p + 2));
  for (size_t q = p + 4; q + 2 <= end; q += 2 + static_cast<unsigned char>(b[q + 1]))
    if (static_cast<unsigned char>(b[q]) == 0x52 && static_cast<unsigned char>(b[q + 1]) == 4 && q + 6 <= end)
      return q + 2;
  return 0;
}

// A map whose video track states a field count no frame has makes the
// stream's frame rate millions of frames a second (or below 0): the
// striped timecode is then counted at no rate, and none is given, while
// the map's start timecode stays as it was.
TEST(GxfTimeStriped, AFieldCountNoFrameHasGivesNoCountedTimecode) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const path = dir / "tc.gxf";
  vxtest::run("ffmpeg -v error -y -nostdin -f lavfi -i testsrc=size=720x576:rate=25 -t 0.2 -c:v mpeg2video "
              "-timecode 10:00:00:00 -f gxf '" + path + "' 2>&1");
  std::string const good = vxtest::readFile(path);
  size_t const at = firstTrackFieldsTag(good);
  ASSERT_NE(at, 0u);
  ASSERT_EQ(good.substr(at, 4), std::string("\0\0\0\2", 4));
  for (char const* fields : {"\x40\0\0\0", "\x80\0\0\0", "\x7f\xff\xff\xff"}) {
    std::string bad = good;
    bad.replace(at, 4, fields, 4);
    Opened op(bad);
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    EXPECT_FALSE(op.stream->getTimecode(MediaAgent(), op.stream->getInField() + 4).isValid());
  }
  Opened op(good);
  ASSERT_TRUE(op.stream.get());
  EXPECT_EQ(text(op.stream->getTimecode(MediaAgent(), op.stream->getInField() + 4)), "10:00:00:02");
}

TEST(GxfTimeMarks, MarksCannotBeWrittenAndStayAsTheyWere) {
  std::string path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Opened op(vxtest::readFile(path));
  ASSERT_TRUE(op.stream.get());
  GxfStream& s = *op.stream;
  unsigned in = s.getMarkInField(), out = s.getMarkOutField();
  for (bool markIn : {true, false}) {
    OpResult r = markIn ? s.setMarkInField(in + 3, MediaAgent()) : s.setMarkOutField(out - 3, MediaAgent());
    EXPECT_EQ(r.getCode(), GxfOpSubsystem::noModifications) << vxtest::textOf(r);
    EXPECT_TRUE(r.failure());
  }
  EXPECT_EQ(s.getMarkInField(), in);
  EXPECT_EQ(s.getMarkOutField(), out);
  EXPECT_TRUE(op.file->writeLog().empty());
}

}  // namespace gxftime_test
