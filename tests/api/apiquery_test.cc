// The media query on ffmpeg-made MXF, QuickTime and WAV files: movie and
// track summaries and sample positions compared with ffprobe, the frame
// rate order, the active format description, properties through the C
// functions, and handles that are not live queries.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/vxmovieerror.h"
#include "api/zirozidqueryimpl.h"
#include "vxtest.h"
#include "zirozidquery.h"

using namespace vxtest;

namespace {

std::string queryProbe(std::string const& path, std::string const& what) {
  std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Sources dated an hour back, so that none counts as still growing.
std::string querySource(char const* name, char const* args) {
  std::string const path = ffmpegSource(name, args);
  if (!path.empty()) run("touch -d '-1 hour' '" + path + "'");
  return path;
}

char const* const kQueryMxf = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                              "-c:v mpeg2video -pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -threads 1 -f mxf";
char const* const kQueryMov = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                              "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -c:a aac -threads 1 -f mov";
char const* const kQueryWav = "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le";

TEST(ApiQuery, FrameRateFollowsItsTestOrder) {
  using F = FixedPoint<16u>;
  struct Case {
    unsigned timeScale;
    F ticks;
    unsigned rate;
  } const cases[] = {
      {30000, F(1001), 3}, {30000, F(1000), 4}, {0, F(1001), 0},  {25, F(1), 2},     {24000, F(1001), 8},
      {24, F(1), 1},       {50, F(1), 5},       {60000, F(1001), 6}, {60, F(1), 7}, {48000, F(1000), 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(static_cast<unsigned>(ZiRozidQueryImpl::frameRateOf(c.timeScale, c.ticks)), c.rate)
        << c.timeScale << "/" << c.ticks.uintValue();
}

// Movie and track summaries of ffmpeg's files as ffprobe sees them.
TEST(ApiQuery, SummariesMatchFfprobe) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* name;
    char const* args;
    bool video;
    unsigned audioTrack;
    unsigned audioRate;     // word 5 of the sound track
    unsigned audioFormat;   // word 7
    unsigned audioType;     // word 0
  } const cases[] = {
      {"qy_clip.mxf", kQueryMxf, true, 1, 4800000, 1, 5},
      {"qy_clip.mov", kQueryMov, true, 1, 4687, 5, 4},
      {"qy_tone.wav", kQueryWav, false, 0, 4800000, 1, 5},
  };
  for (Case const& c : cases) {
    std::string const path = querySource(c.name, c.args);
    ASSERT_FALSE(path.empty()) << c.name;
    ZiRozidQuery query;
    ASSERT_TRUE(query.setFile(path.c_str(), false)) << c.name;
    ZiRozidInfo info;
    char const* const untouched = "untouched";
    info.clipProperties = untouched;
    ASSERT_TRUE(query.getMovieInfo(info)) << c.name;
    EXPECT_EQ(info.clipProperties, untouched) << c.name;
    EXPECT_EQ(info.numTracks, std::stoul("0" + queryProbe(path, "-show_entries format=nb_streams"))) << c.name;
    EXPECT_EQ(info.firstFrame, 0u) << c.name;
    EXPECT_EQ(info.defaultOut, info.endFrame - info.firstFrame) << c.name;
    if (c.video) {
      EXPECT_EQ(info.frameRate, 2) << c.name;
      EXPECT_EQ(info.endFrame, std::stoul("0" + queryProbe(path, "-count_frames -select_streams v:0 "
                                                                  "-show_entries stream=nb_read_frames")))
          << c.name;
      ZiRozidSummary1 v;
      ASSERT_TRUE(query.getTrackInfo1(0, v)) << c.name;
      EXPECT_EQ(v.width, 160) << c.name;
      EXPECT_EQ(v.height, 120) << c.name;
      EXPECT_EQ(v.rate, 2500u) << c.name;
      EXPECT_EQ(query.getVideoAfd(0xFFFFFFFFu), 255u) << c.name;
      EXPECT_EQ(query.getVideoAfd(c.audioTrack), 0u) << c.name;
    } else {
      EXPECT_EQ(query.getVideoAfd(0xFFFFFFFFu), 0u) << c.name;
    }
    ZiRozidSummary a;
    ASSERT_TRUE(query.getTrackInfo(c.audioTrack, a)) << c.name;
    EXPECT_EQ(static_cast<unsigned>(a.type), c.audioType) << c.name;
    EXPECT_EQ(a.rate, c.audioRate) << c.name;
    EXPECT_EQ(a.audioFormat, c.audioFormat) << c.name;
    EXPECT_EQ(a.channels, 1u) << c.name;
    EXPECT_EQ(a.aspectRatio, 0u) << c.name;
    ZiRozidSummary none;
    none.type = static_cast<ZiRozidType>(77);
    EXPECT_FALSE(query.getTrackInfo(info.numTracks, none)) << c.name;
    EXPECT_EQ(static_cast<unsigned>(none.type), 77u) << c.name;

    // A version-2 query fills the clip properties; a file no reader takes
    // leaves the movie held before in place.
    ZiRozidQueryEx two(2);
    ASSERT_TRUE(two.setFile(path.c_str(), false)) << c.name;
    ZiRozidInfo filled;
    filled.clipProperties = nullptr;
    ASSERT_TRUE(two.getMovieInfo(filled)) << c.name;
    EXPECT_NE(filled.clipProperties, nullptr) << c.name;
    std::string const junk = path + ".junk";
    writeFile(junk, "not a movie at all");
    EXPECT_FALSE(two.setFile(junk.c_str(), false)) << c.name;
    EXPECT_FALSE(two.setFile((path + ".missing").c_str(), false)) << c.name;
    ZiRozidInfo again;
    ASSERT_TRUE(two.getMovieInfo(again)) << c.name;
    EXPECT_EQ(again.endFrame, info.endFrame) << c.name;
  }
}

// Where each video frame of a QuickTime file lies, as ffprobe's packets
// say, and the MPEG picture structure of the MXF video track (I B B P B B
// P B B P B B: two B pictures, three P pictures). The sound is
// PCM: AAC's priming would give the movie a precharge frame, by which every
// frame number moves.
TEST(ApiQuery, SamplePositionsAndGopMatchFfprobe) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const mov = querySource("qy_pcm.mov",
                                      "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 "
                                      "-t 1 -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -c:a pcm_s16le "
                                      "-threads 1 -f mov");
  ASSERT_FALSE(mov.empty());
  std::istringstream packets(queryProbe(mov, "-select_streams v:0 -show_entries packet=pos,size"));
  ZiRozidQuery query;
  ASSERT_TRUE(query.setFile(mov.c_str(), false));
  ZiRozidInfo info;
  ASSERT_TRUE(query.getMovieInfo(info));
  ASSERT_EQ(info.precharge, 0u);
  std::string line;
  int frame = 0;
  for (; std::getline(packets, line); ++frame) {
    unsigned long size = 0, pos = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lu,%lu", &size, &pos), 2) << line;
    ZiRozidSample s;
    ASSERT_TRUE(query.getSampleInfo(0, frame, s)) << frame;
    EXPECT_EQ(s.frame, static_cast<uint32_t>(frame));
    ASSERT_EQ(s.nChunks, 1u) << frame;
    EXPECT_EQ(s.chunk[0].size, size) << frame;
    EXPECT_EQ(s.chunk[0].offset, pos) << frame;
    char where[260];
    ASSERT_TRUE(query.getPath(s.mediaId, where, sizeof where)) << frame;
    EXPECT_EQ(std::string(where), mov) << frame;
  }
  EXPECT_EQ(frame, 25);
  ZiRozidSample beyond;
  EXPECT_FALSE(query.getSampleInfo(9, 0, beyond));

  std::string const mxf = querySource("qy_clip.mxf", kQueryMxf);
  ASSERT_FALSE(mxf.empty());
  ASSERT_TRUE(query.setFile(mxf.c_str(), false));
  ZiRozidSummary v;
  ASSERT_TRUE(query.getTrackInfo(0, v));
  EXPECT_EQ(static_cast<unsigned>(v.type), 1u);
  EXPECT_EQ(v.subGopLength, 3u);
  EXPECT_EQ(v.gopLength, 12u);
}

// Properties set and read through the C functions on a writable copy.
TEST(ApiQuery, PropertiesThroughTheCFunctions) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = querySource("qy_clip.mov", kQueryMov);
  ASSERT_FALSE(src.empty());
  TempDir dir;
  std::string const path = dir / "props.mov";
  run("cp '" + src + "' '" + path + "'");
  ZiRozidQueryRec* q = ziRozidQueryCreate();
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(ziRozidSetFile(q, path.c_str(), true));
  unsigned char const ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(ziRozidSetPropertyAndType(q, "blob", ten, sizeof ten, ziRozidPropBinary));
  ASSERT_TRUE(ziRozidSetProperty(q, "title", "hello"));
  uint32_t const n = 7;
  EXPECT_FALSE(ziRozidSetPropertyAndType(q, "short", &n, 2, ziRozidPropUint32));
  EXPECT_FALSE(ziRozidSetPropertyAndType(q, "title", &n, sizeof n, ziRozidPropUint32));
  EXPECT_TRUE(ziRozidDeleteProperty(q, "never-set"));
  ASSERT_EQ(ziRozidGetAllPropertyCount(q), 2u);
  EXPECT_EQ(ziRozidGetPropertyCount(q), 1u);

  char name[16];
  unsigned char value[2] = {0, 0};
  unsigned valueSize = sizeof value;
  ZiRozidPropertyType type = ziRozidPropString;
  ASSERT_TRUE(ziRozidGetPropertyAndType(q, 0, name, sizeof name, value, &valueSize, &type));
  EXPECT_STREQ(name, "blob");
  EXPECT_EQ(valueSize, 10u);
  EXPECT_EQ(value[0], 1);
  EXPECT_EQ(value[1], 2);
  EXPECT_EQ(type, ziRozidPropBinary);

  // A name exactly as long as its buffer is cut, terminated and refused.
  char cut[5] = {'x', 'x', 'x', 'x', 'x'};
  char text[3] = {'x', 'x', 'x'};
  EXPECT_FALSE(ziRozidGetProperty(q, 0, cut, sizeof cut, text, sizeof text));
  EXPECT_STREQ(cut, "titl");
  EXPECT_STREQ(text, "he");
  char whole[6], wholeText[6];
  EXPECT_TRUE(ziRozidGetProperty(q, 0, whole, sizeof whole, wholeText, sizeof wholeText));
  EXPECT_STREQ(whole, "title");
  EXPECT_STREQ(wholeText, "hello");
  EXPECT_FALSE(ziRozidGetProperty(q, 1, whole, sizeof whole, wholeText, sizeof wholeText));

  // The four property getters share one list: asking for a track the
  // movie has no user data for empties a list handed out before.
  ZiRozidPropertyList const* earlier = ZiRozidQuery::castFrom(q)->getProperties();
  ASSERT_EQ(earlier->getPropertyCount(), 1u);
  EXPECT_EQ(ziRozidGetTrackPropertyCount(q, 99), 0u);
  EXPECT_EQ(earlier->getPropertyCount(), 0u);

  // Frame data is written only through a writable query.
  ZiRozidQueryRec* ro = ziRozidQueryCreateEx(1);
  ASSERT_TRUE(ziRozidSetFile(ro, path.c_str(), false));
  unsigned char data[16] = {};
  unsigned size = sizeof data;
  EXPECT_FALSE(setFrameData(ro, 0, 0, 1, static_cast<ZiRozidClipDataType>(1), data, &size));
  EXPECT_EQ(size, sizeof data);
  ziRozidQueryDestroy(ro);
  ziRozidQueryDestroy(q);
}

// A writable QuickTime copy: default points bound in frames (the movie's
// clock runs 40 ticks a frame), and its start timecode read and changed.
TEST(ApiQuery, WritableMovieSelectPointsAndTimecode) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = querySource("qy_tc.mov",
                                      "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v prores_ks -profile:v 2 "
                                      "-pix_fmt yuv422p10le -timecode 01:02:03:04 -threads 1 -f mov");
  ASSERT_FALSE(src.empty());
  ZiRozidQuery readOnly;
  ASSERT_TRUE(readOnly.setFile(src.c_str(), false));
  unsigned h = 0, m = 0, s = 0, f = 0;
  ASSERT_TRUE(readOnly.getStartTimecode(h, m, s, f));
  EXPECT_EQ(std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s) + ":" + std::to_string(f),
            "1:2:3:4");
  bool drop = true;
  ASSERT_TRUE(readOnly.getDropFrame(drop));
  EXPECT_FALSE(drop);
  EXPECT_FALSE(readOnly.setStartTimecode(2, 0, 0, 0));
  EXPECT_FALSE(readOnly.setDropFrame(true));

  TempDir dir;
  std::string const path = dir / "select.mov";
  run("cp '" + src + "' '" + path + "'");
  ZiRozidQuery query;
  ASSERT_TRUE(query.setFile(path.c_str(), true));
  ZiRozidInfo info;
  ASSERT_TRUE(query.getMovieInfo(info));
  ASSERT_EQ(info.endFrame, 25u);
  struct Case {
    bool in;
    unsigned frame;
    bool accepted;
  } const cases[] = {
      {true, 0xFFFFFFFFu, false},  // below the first frame
      {true, 5, true},
      {false, 25, true},           // the end of the movie
      {false, 26, false},          // one frame past it
      {false, 500, false},
  };
  for (Case const& c : cases)
    EXPECT_EQ(c.in ? query.setDefaultIn(c.frame) : query.setDefaultOut(c.frame), c.accepted)
        << (c.in ? "in " : "out ") << c.frame;

  ASSERT_TRUE(query.setStartTimecode(10, 20, 30, 12));
  ASSERT_TRUE(query.getStartTimecode(h, m, s, f));
  EXPECT_EQ(std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s) + ":" + std::to_string(f),
            "10:20:30:12");
}

// The call log tells each call and its outcome while "api calls" is on,
// and nothing otherwise.
TEST(ApiQuery, CallLogShowsCallsAndOutcomes) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const wav = querySource("qy_tone.wav", kQueryWav);
  ASSERT_FALSE(wav.empty());
  for (unsigned bits : {0u, 1u << mediaApiDbgCalls}) {
    DebugValue calls(mediaApiDbg, bits);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    ZiRozidQuery query(3);
    ZiRozidSummary s;
    unsigned frame = 7;
    EXPECT_TRUE(query.setFile(wav.c_str(), false));
    EXPECT_FALSE(query.getTrackInfo(5, s));
    EXPECT_EQ(query.getVideoAfd(0xFFFFFFFFu), 0u);
    EXPECT_TRUE(query.getFirstFrame(frame));
    EXPECT_EQ(frame, 0u);
    std::string const text = log.text();
    if (!bits) {
      EXPECT_EQ(text, "");
      continue;
    }
    for (std::string const& want :
         {std::string("version=3\n"), "ZiRozidQuery::setFile(wchar " + wav + ",0)...true\n",
          std::string("ZiRozidQuery::getTrackInfo(5)...false\n"),
          std::string("ZiRozidQuery::getVideoAfd(track=-1)...false\n"),
          std::string("ZiRozidQuery::getFirstFrame()...true..frameNum=0\n")})
      EXPECT_TRUE(contains(text, want)) << want << " in:\n" << text;
  }
}

// Handles that are null, foreign or destroyed get false, 0 or null
// without anything behind them being read.
TEST(ApiQuery, HandlesThatAreNotLiveQueries) {
  ziRozidQueryDestroy(nullptr);
  int foreign[64] = {};
  ZiRozidQueryRec* destroyed = ziRozidQueryCreate();
  ziRozidQueryDestroy(destroyed);
  for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(foreign), static_cast<void*>(destroyed)}) {
    auto* q = static_cast<ZiRozidQueryRec*>(h);
    ZiRozidInfo info;
    EXPECT_FALSE(ziRozidGetMovieInfo(q, &info));
    EXPECT_FALSE(ziRozidSetFile(q, "/nonexistent", false));
    EXPECT_EQ(ziRozidGetVideoAfd(q, 0), 0u);
    EXPECT_EQ(ziRozidGetMediaId(q, 0), 0u);
    EXPECT_EQ(getUmid(q), nullptr);
    EXPECT_EQ(ziRozidGetPropertyCount(q), 0u);
    ziRozidQueryRelease(q);
    ziRozidQueryDestroy(q);
  }
  // A fresh query holds no movie.
  ZiRozidQuery empty;
  ZiRozidInfo info;
  unsigned frame = 0;
  EXPECT_FALSE(empty.getMovieInfo(info));
  EXPECT_FALSE(empty.getFirstFrame(frame));
  EXPECT_EQ(empty.getMediaId(0), 0u);
  EXPECT_EQ(empty.getVexmarCreateVersion().getScalar(), 0xFFFFFFFFu);
  EXPECT_EQ(empty.getProperties()->getPropertyCount(), 0u);
}

}  // namespace
