// Timecode on recordings: a start timecode set through the movie's
// timecode setter before the first header update, or while frames are
// being recorded, ends up in a timecode track that ffprobe and mediainfo
// read; the frames recorded around it are all there; and a timecode made
// while media data lies behind the movie atom moves the movie atom once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mediatimecode.h"
#include "qtmedia/qtrecording_avci_util.h"

namespace qtrecordingtc_test_detail {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ',')) s.pop_back();
  return s;
}

// A timecode as ffprobe writes it.
std::string text(MediaTimecode const& tc) {
  char buf[32];
  snprintf(buf, sizeof buf, "%02u:%02u:%02u%c%02u", tc.hour(), tc.minute(), tc.second(),
           tc.isDropFrame() ? ';' : ':', tc.frame());
  return buf;
}

unsigned long long be(std::string const& b, size_t at, size_t n) {
  unsigned long long v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The FourCCs of a file's top-level atoms, in file order.
std::string topLevelOf(std::string const& path) {
  std::string const b = vxtest::readFile(path);
  std::string s;
  for (size_t at = 0; at + 8 <= b.size();) {
    unsigned long long size = be(b, at, 4);
    if (size == 1 && at + 16 <= b.size()) size = be(b, at + 8, 8);
    if (size == 0) size = b.size() - at;
    if (size < 8) break;
    s += (s.empty() ? "" : " ") + b.substr(at + 4, 4);
    at += size;
  }
  return s;
}

}  // namespace qtrecordingtc_test_detail

// A start timecode set before the first header update is written by it; one
// set while recording is written by the next flush, which moves the movie
// atom behind the media data once. Either way ffprobe and mediainfo read
// it, the frames are the source's and decode cleanly.
TEST(QtRecordingTc, TimecodeOfARecording) {
  using namespace qtrecordingtc_test_detail;
  using namespace qtrecordingavci;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Row {
    char const* what;
    char const* rate;   // ffmpeg's
    MediaVideoRate videoRate;
    unsigned sampleRate, ticks;
    MediaTimecode tc;
    char const* expected;
    int setAfter;         // the frame after which the timecode is set; -1: before the first header update
    // Of the file's top level; the skip behind a movie atom that stayed
    // where it was first written held its copy while it was rewritten; a
    // moved movie atom ends the file (the close cut off the slot behind it).
    char const* layout;
  } const rows[] = {
      {"25 Hz before the first update", "25", videoRate25, 25, 1,
       MediaTimecode(10, 0, 0, 0, false, FixedPoint<16u>(25), 0), "10:00:00:00", -1, "skip mdat moov skip mdat"},
      {"29.97 Hz drop frame before the first update", "30000/1001", videoRate2997, 30000, 1001,
       MediaTimecode(1, 0, 0, 0, true, FixedPoint<16u>(30000) / 1001u, 0), "01:00:00;00", -1,
       "skip mdat moov skip mdat"},
      // Media data lies behind the movie atom: the timecode track waits for
      // the flush, which takes its sample behind the media data and moves
      // the movie atom there, once, leaving its old place skipped; the
      // frames that follow fill the chunk already taken.
      {"25 Hz while recording", "25", videoRate25, 25, 1, MediaTimecode(10, 0, 0, 0, false, FixedPoint<16u>(25), 0),
       "10:00:00:00", 2, "skip skip mdat moov"},
      {"29.97 Hz drop frame while recording", "30000/1001", videoRate2997, 30000, 1001,
       MediaTimecode(1, 0, 0, 0, true, FixedPoint<16u>(30000) / 1001u, 0), "01:00:00;00", 2, "skip skip mdat moov"},
  };
  bool const mediainfo = system("command -v mediainfo >/dev/null 2>&1") == 0;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const n = std::to_string(&r - rows);
    std::string const source = dir.path() + "/src" + n + ".mov";
    vxtest::run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=") + r.rate +
                " -frames:v 6 -c:v v210 -f mov '" + source + "' </dev/null");
    VideoRecording v;
    v.encoding = encodingRec601;
    v.width = 320;
    v.height = 240;
    v.videoRate = r.videoRate;
    v.sampleRate = r.sampleRate;
    v.ticksPerSample = r.ticks;
    v.frames = packetsOf(source, "v");
    ASSERT_EQ(6u, v.frames.size());
    v.setup = [](QtMediaClipDesc& c) {
      c.setBitsPerUnit(10);
      c.setChroma(chroma422);
    };
    auto const setTc = [&r](QuicktimeMediaObj& obj) {
      EXPECT_TRUE(obj.setTimecode(r.tc).success());
      // Waiting for its track: the tree is not built, or cannot grow in
      // place.
      EXPECT_EQ(QtTcHandler::pending, obj.getNativeTrack(0)->getTcHandler().getState());
      EXPECT_EQ(r.expected, text(obj.getTimecode()));
    };
    if (r.setAfter < 0) v.beforeHeader = setTc;
    v.afterFrame = [&](QuicktimeMediaObj& obj, size_t i) {
      if (static_cast<int>(i) == r.setAfter) {
        setTc(obj);
        obj.flush(nullptr, false);
      }
      if (static_cast<int>(i) >= r.setAfter) {
        EXPECT_EQ(QtTcHandler::idle, obj.getNativeTrack(0)->getTcHandler().getState()) << "frame " << i;
      }
    };
    std::string const out = dir.path() + "/" + n + ".mov";
    ASSERT_EQ("", record(out, v));

    EXPECT_EQ(r.layout, topLevelOf(out));
    EXPECT_EQ(std::string("v210,6,") + r.expected + "\ntmcd,1," + r.expected,
              trimmed(vxtest::run("ffprobe -v error -show_entries stream=codec_tag_string,nb_frames:stream_tags="
                                  "timecode -of csv=p=0 '" + out + "'")));
    if (mediainfo) {
      EXPECT_EQ(std::string("QuickTime TC|") + r.expected,
                trimmed(vxtest::run("mediainfo --Inform='Other;%Format%|%TimeCode_FirstFrame%' '" + out + "'")));
    }
    std::vector<Frame> const back = packetsOf(out, "v");
    ASSERT_EQ(v.frames.size(), back.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(v.frames[i].bytes == back[i].bytes) << "frame " << i;
    EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + out + "' -map 0 -f null - 2>&1"));
  }
}
