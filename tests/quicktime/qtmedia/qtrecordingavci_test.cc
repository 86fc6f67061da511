// Recording AVC-Intra essence into new movies end to end: x264 makes frames
// of the AVC-Intra sizes, each led by its delimiter and its 512-byte
// parameter-set block; they go through a file writer's track (addSamples,
// then the sample write from a descriptor or from memory), and ffprobe,
// ffmpeg and mediainfo check the movie: the AVC-Intra format, size, frame
// count and field order, the stored frames (the source's without their
// block: essence embedded in a movie carries none, its readers take the
// parameter sets that go with the format), the decoded pictures against
// the source's, and a clean decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qtmedia/qtrecording_avci_util.h"

namespace qtrecordingavci_test_detail {

using qtrecordingavci::Frame;

// The bytes between a frame's 6-byte delimiter and its slices: the
// parameter-set block x264 writes into every frame.
size_t const kDelimiter = 6;
size_t const kBlock = 512;

// A frame as an embedded movie stores it: the block taken out.
std::string withoutBlock(std::string const& frame) {
  return frame.size() < kDelimiter + kBlock ? frame : frame.substr(0, kDelimiter) + frame.substr(kDelimiter + kBlock);
}

bool haveMediainfo() { return system("command -v mediainfo >/dev/null 2>&1") == 0; }

}  // namespace qtrecordingavci_test_detail

// Each AVC-Intra class and frame shape that x264 makes, recorded into a new
// movie and checked with ffprobe, ffmpeg and mediainfo.
TEST(QtRecordingAvci, AvcIntraRecordsIntoANewMovie) {
  using namespace qtrecordingavci_test_detail;
  using namespace qtrecordingavci;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Row {
    char const* what;
    char const* source;   // ffmpeg's input and encoder options
    unsigned width, height;   // of the pictures
    unsigned declaredHeight;  // of the track
    MediaVideoRate videoRate;
    unsigned sampleRate, ticks;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
    bool fromMemory;
    bool blockless;   // the frames come without their block
    char const* tag;
    // ffprobe names the field detail of interlaced AVC-Intra (the field
    // holding the first line shown first) "tb"; mediainfo reads it as top
    // field first.
    char const* fieldOrder;
    char const* scanOrder;    // as mediainfo names it
    unsigned frameSize;       // of the source's frames, block included
  } const rows[] = {
      {"100 Mb/s 1080i50 from a descriptor",
       "testsrc=size=1920x1080:rate=25 -pix_fmt yuv422p10le -avcintra-class 100 -flags +ildct+ilme", 1920, 1080,
       1080, videoRate25, 25, 1, chroma422, scanInterlaced, false, false, "ai15", "tb", "TFF", 568832},
      {"100 Mb/s 1080i50 from memory",
       "testsrc=size=1920x1080:rate=25 -pix_fmt yuv422p10le -avcintra-class 100 -flags +ildct+ilme", 1920, 1080,
       1080, videoRate25, 25, 1, chroma422, scanInterlaced, true, false, "ai15", "tb", "TFF", 568832},
      {"100 Mb/s 1080i50 without the block",
       "testsrc=size=1920x1080:rate=25 -pix_fmt yuv422p10le -avcintra-class 100 -flags +ildct+ilme", 1920, 1080,
       1080, videoRate25, 25, 1, chroma422, scanInterlaced, false, true, "ai15", "tb", "TFF", 568832},
      {"50 Mb/s 1080i50 declared 1088 high",
       "testsrc=size=1440x1080:rate=25 -pix_fmt yuv420p10le -avcintra-class 50 -flags +ildct+ilme", 1440, 1080, 1088,
       videoRate25, 25, 1, chroma420, scanInterlaced, false, false, "ai55", "tb", "TFF", 281088},
      {"100 Mb/s 720p50", "testsrc=size=1280x720:rate=50 -pix_fmt yuv422p10le -avcintra-class 100", 1280, 720,
       720, videoRate50, 50, 1, chroma422, scanProgressive, false, false, "ai1q", "progressive", "", 284672},
  };
  unsigned const count = 2;   // frames recorded: the first and a later one
  std::string source;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const n = std::to_string(&r - rows);
    // A row with the source of the row before it records the same frames.
    if (&r == rows || std::string(r.source) != (&r - 1)->source) {
      source = dir.path() + "/src" + n + ".h264";
      vxtest::run(std::string("ffmpeg -v error -y -f lavfi -i ") + r.source + " -frames:v " +
                  std::to_string(count) + " -c:v libx264 -f h264 '" + source + "' </dev/null");
    }
    // x264 pads every frame to the class's size.
    std::string const all = vxtest::readFile(source);
    ASSERT_EQ(count * r.frameSize, all.size());
    std::vector<Frame> frames;
    for (unsigned i = 0; i < count; ++i) frames.push_back(Frame{all.substr(i * r.frameSize, r.frameSize), true});

    VideoRecording v;
    v.width = r.width;
    v.height = r.declaredHeight;
    v.videoRate = r.videoRate;
    v.sampleRate = r.sampleRate;
    v.ticksPerSample = r.ticks;
    v.bitrate = r.chroma == chroma420 ? 50000000 : 100000000;
    v.frames = frames;
    if (r.blockless)
      for (Frame& f : v.frames) f.bytes = withoutBlock(f.bytes);
    v.fromMemory = r.fromMemory;
    v.setup = [&r](QtMediaClipDesc& c) {
      c.setChroma(r.chroma);
      c.setVscan(r.scan);
    };
    std::string const out = dir.path() + "/" + n + ".mov";
    ASSERT_EQ("", record(out, v));

    EXPECT_EQ(std::string("codec_name=h264\ncodec_tag_string=") + r.tag + "\nwidth=" + std::to_string(r.width) +
                  "\nheight=" + std::to_string(r.height) + "\nfield_order=" + r.fieldOrder +
                  "\nnb_frames=" + std::to_string(count) + "\n",
              probe(out, "-select_streams v:0 -show_entries stream=codec_name,codec_tag_string,width,height,"
                         "field_order,nb_frames"));
    if (haveMediainfo()) {
      EXPECT_EQ(std::string(r.tag) + "|AVC|" + std::to_string(r.width) + "|" + std::to_string(r.height) + "|" +
                    r.scanOrder + "\n",
                vxtest::run("mediainfo --Inform='Video;%CodecID%|%Format%|%Width%|%Height%|%ScanOrder%' '" + out +
                            "'"));
    }
    // The stored frames are the source's without the block.
    std::vector<Frame> const back = packetsOf(out, "v");
    ASSERT_EQ(frames.size(), back.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(r.frameSize - kBlock, back[i].bytes.size()) << "frame " << i;
      EXPECT_TRUE(withoutBlock(frames[i].bytes) == back[i].bytes) << "frame " << i;
      EXPECT_TRUE(back[i].key) << "frame " << i;
    }
    // The movie's readers supply the parameter sets of the format: the
    // pictures are the source's, and they decode cleanly.
    Decoded const d = decodeBoth(source, out);
    EXPECT_EQ(count, d.first.size());
    EXPECT_EQ(d.first, d.second);
    EXPECT_EQ("", d.errors);
  }
}
