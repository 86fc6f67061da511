// The time view of a GXF stream: a growing file's length announced once
// per change, the striped timecode counted on from ffprobe's start
// timecode (across midnight too), and marks that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>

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
  // The last whole media packet's time line within the first n bytes.
  auto lastTimeline = [&](unsigned long long n) {
    unsigned t = 0;
    for (WalkPacket const& p : media)
      if (p.offset + p.length <= n) t = std::max(t, p.timeline);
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

  struct Step {
    unsigned long long size;   // the file's size after the growth
    bool announced;
  };
  std::vector<Step> steps = {
      {endOf(k + 4), true},
      {endOf(k + 4), false},                            // no growth
      {endOf(k + 5) + 40, true},                        // part of a packet more
      {endOf(k + 6) - 1, false},                        // that packet still cut
      {bytes.size(), true},                             // the rest and the end of stream
      {bytes.size(), false},
  };
  for (Step const& st : steps) {
    SCOPED_TRACE(st.size);
    op.file->setContents(bytes.substr(0, st.size));
    size_t before = heard.seen.size();
    s.updateDurationSlow();
    ASSERT_EQ(heard.seen.size(), before + (st.announced ? 1 : 0));
    unsigned want = st.size == bytes.size() ? s.getMapPacket()->getBounds().lastField - first
                                            : lastTimeline(st.size) - first;
    EXPECT_EQ(s.getCachedDuration().fields, want);
    if (st.announced) {
      EXPECT_EQ(heard.seen.back(), s.getCachedDuration());
    }
  }
  EXPECT_TRUE(s.hasEndOfStream());
  EXPECT_FALSE(s.isIncomplete());
}

// "hh:mm:ss:ff" of a timecode.
std::string text(ST12Timecode const& t) {
  char b[16];
  snprintf(b, sizeof b, "%02u:%02u:%02u:%02u", t.hour(), t.minute(), t.second(), t.frame());
  return b;
}

// The frame byte of the map's striped timecode (the timecode track's aux
// tag). ffmpeg writes frame f at 25 Hz as 2f, which the map reads as
// frame 2f: the midnight rows set the frame byte themselves.
void setStripedFrames(std::string& file, unsigned char frames) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(file[i]); };
  size_t t = 20 + (at(18) << 8 | at(19));
  size_t end = t + 2 + (at(t) << 8 | at(t + 1));
  for (size_t i = t + 2; i + 4 <= end; i += 4 + (at(i + 2) << 8 | at(i + 3))) {
    unsigned type = at(i) & 0x7F;
    if (type != 7 && type != 8 && type != 24) continue;
    size_t tagsEnd = i + 4 + (at(i + 2) << 8 | at(i + 3));
    for (size_t j = i + 4; j + 2 <= tagsEnd; j += 2 + at(j + 1))
      if (at(j) == 0x4D) file[j + 2] = static_cast<char>(frames);
  }
}

TEST(GxfTimeStriped, TheStripedTimecodeCountsFramesOnAndWrapsAtMidnight) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Row {
    char const* start;    // the timecode ffmpeg writes (and ffprobe reads)
    int frames;           // the striped frame byte set afterwards, -1 none
    char const* striped;  // the stream's start timecode
    unsigned fields;      // after the in field
    char const* want;
  };
  std::vector<Row> rows = {{"10:00:00:00", -1, "10:00:00:00", 4, "10:00:00:02"},
                           {"10:00:00:00", -1, "10:00:00:00", 0, "10:00:00:00"},
                           // Two frames on, across midnight.
                           {"23:59:59:00", 24, "23:59:59:24", 2 * 2, "00:00:00:01"},
                           {"23:59:59:00", 24, "23:59:59:24", 2 * 1, "00:00:00:00"},
                           {"23:59:59:00", 24, "23:59:59:24", 0, "23:59:59:24"}};
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.striped) + " +" + std::to_string(row.fields));
    std::string name = row.start;
    std::replace(name.begin(), name.end(), ':', '-');
    std::string path = dir / ("tc" + name + ".gxf");
    if (!vxtest::fileExists(path))
      vxtest::run(std::string("ffmpeg -v error -y -nostdin -f lavfi -i testsrc=size=720x576:rate=25 -t 0.2 "
                              "-c:v mpeg2video -timecode ") + row.start + " -f gxf '" + path + "' 2>&1");
    std::string probed = vxtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + path + "'");
    ASSERT_TRUE(vxtest::contains(probed, row.start)) << probed;
    std::string bytes = vxtest::readFile(path);
    if (row.frames >= 0) setStripedFrames(bytes, static_cast<unsigned char>(row.frames));
    Opened op(bytes);
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    OpResult unused;
    PerFrameTimecode start = op.stream->getStartTimecode(unused);
    ASSERT_TRUE(start.isValid());
    EXPECT_EQ(text(start), row.striped);
    PerFrameTimecode tc = op.stream->getTimecode(MediaAgent(), op.stream->getInField() + row.fields);
    ASSERT_TRUE(tc.isValid());
    EXPECT_EQ(text(tc), row.want);
  }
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
