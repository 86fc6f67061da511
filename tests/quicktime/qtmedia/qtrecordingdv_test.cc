// DV recorded into new movies end to end. DV carries its sound inside the
// video frames: a DV audio track of the same media pairs with the DV video
// track, takes its samples from the video's requests and points into the
// video's chunks. ffmpeg makes a raw DV source with PCM sound; its frames
// go through a file writer (video requests only, the sound follows) and the
// movie is checked with ffprobe, ffmpeg and mediainfo: codec tags, sizes,
// frame counts, field order, the coded packets against the source's, the
// sound against the source's, the audio description and a clean decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qtrecording_testutil.h"

namespace qtrecordingdv_test_detail {

using namespace qtrecordingtest;

// One DV shape: how ffmpeg makes it and what the movie should say.
struct Shape {
  char const* what;
  char const* ffmpegArgs;   // the source, raw DV
  MediaVideoRate rate;
  unsigned sampleRate, ticks;   // of the video's media
  unsigned width, height;       // the picture, as the track declares it
  unsigned frameSize;
  unsigned bitrate;
  MediaChromaSample chroma;
  bool paired;                  // with a DV audio track
  unsigned frames;
  char const* tag;
  unsigned storedWidth;         // in the sample description
  unsigned samplesPerPacket;    // of the DV audio description
};

// The 16-bit big-endian and 32-bit big-endian numbers at p of bytes.
unsigned be16(std::string const& bytes, size_t p) {
  return static_cast<unsigned>(static_cast<unsigned char>(bytes[p])) << 8 | static_cast<unsigned char>(bytes[p + 1]);
}
unsigned be32(std::string const& bytes, size_t p) { return be16(bytes, p) << 16 | be16(bytes, p + 2); }

// What the DV audio description of a movie says: samples per packet,
// bytes per packet, bytes per frame, bytes per sample, the fields of a
// version 1 sound description; empty when there is none.
std::vector<unsigned> dvAudioDescription(std::string const& path) {
  std::string const all = vxtest::readFile(path);
  size_t const at = all.find("dvca");
  // Format, 6 reserved bytes, the data reference index, then the version.
  if (at == std::string::npos || at + 48 > all.size() || be16(all, at + 12) != 1) return {};
  size_t const v1 = at + 32;
  return {be32(all, v1), be32(all, v1 + 4), be32(all, v1 + 8), be32(all, v1 + 12)};
}

// The file positions ffmpeg reads the packets of a stream from.
std::string packetPositions(std::string const& path, char const* kind) {
  return vxtest::run("ffprobe -v error -select_streams " + std::string(kind) +
                     ":0 -show_entries packet=pos -of csv=p=0 '" + path + "'");
}

// How the decoded pictures are scanned: "interlaced,top field first" per
// frame, one line each.
std::string fieldOrder(std::string const& path) {
  return vxtest::run("ffprobe -v error -select_streams v:0 -show_entries frame=interlaced_frame,top_field_first "
                     "-of csv=p=0 '" + path + "'");
}

// The decoded sound of a file as 16-bit little-endian samples.
std::string sound(std::string const& path) {
  return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le - 2>/dev/null");
}

// The frames of a raw DV source that ffmpeg makes for the shape at path.
std::vector<Frame> dvSource(Shape const& s, std::string const& path) {
  vxtest::run(std::string("ffmpeg -v error -y ") + s.ffmpegArgs + " -f dv '" + path + "' </dev/null");
  return cut(vxtest::readFile(path), s.frameSize);
}

// The video track of a shape: frames of one size, which is also the
// clip's bits per unit (the DV sound description gives a frame's bytes
// from it).
TrackSpec dvVideo(Shape const& s, std::vector<Frame> frames) {
  TrackSpec video{dataTypeVideo, encodingDv, s.width, s.height, s.bitrate, sequenceIntra, s.sampleRate, 0, 0,
                  std::move(frames)};
  video.rate = s.rate;
  video.setup = [&s](QtMediaClipDesc& c) {
    c.setTicksPerSample(s.ticks);
    c.setChroma(s.chroma);
    c.setVscan(scanInterlaced);
    c.setMaxBitsPerSample(s.frameSize * 8);
    c.setBitsPerUnit(s.frameSize * 8);
    c.getLookup()->update(MediaOffsetSummary(s.frameSize, 0, 0, 0, false)).discard();
  };
  return video;
}

// A DV sound track of 16-bit stereo beside the video. It records nothing
// of its own: its samples come with the video's.
TrackSpec dvSound(MediaVideoRate rate, unsigned sampleRate) {
  TrackSpec audio{dataTypeAudio, encodingDv, 0, 0, 0, sequenceIntra, sampleRate, 16, 2, {}};
  audio.rate = rate;
  audio.setup = [](QtMediaClipDesc& c) { c.setBitsPerUnit(16); };
  return audio;
}

Shape const ntscDv25 = {
    "DV25 NTSC with its sound", "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i "
    "sine=frequency=1000:sample_rate=48000 -t 0.535 -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2",
    videoRate2997, 30000, 1001, 720, 480, 120000, 25000000, chroma411, true, 16, "dvc ", 720, 1602};

}  // namespace qtrecordingdv_test_detail

// Enough frames for two chunks of the sound: 12 frames a chunk
// at 25 Hz, 15 at 29.97 Hz.
TEST(QtRecordingDv, DvRecordsWithTheSoundInItsFrames) {
  using namespace qtrecordingdv_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  Shape const shapes[] = {
      {"DV25 PAL with its sound", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
       "sine=frequency=1000:sample_rate=48000 -t 0.52 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2",
       videoRate25, 25, 1, 720, 576, 144000, 25000000, chroma420, true, 13, "dvcp", 720, 1920},
      ntscDv25,
      {"DVCPRO HD 1080i60", "-f lavfi -i testsrc=size=1280x1080:rate=30000/1001 -frames:v 4 -c:v dvvideo "
       "-pix_fmt yuv422p -flags +ildct -top 1",
       videoRate2997, 30000, 1001, 1920, 1080, 480000, 100000000, chroma422, false, 4, "dvh6", 1280, 0},
  };
  for (Shape const& s : shapes) {
    SCOPED_TRACE(s.what);
    std::string const n = std::to_string(&s - shapes);
    std::string const source = dir.path() + "/src" + n + ".dv";
    std::vector<Frame> const frames = dvSource(s, source);
    ASSERT_EQ(s.frames, frames.size());
    TrackSpec const video = dvVideo(s, frames);
    std::string const out = dir.path() + "/" + n + ".mov";
    if (s.paired) {
      ASSERT_EQ("", record(out, {video, dvSound(s.rate, 48000)}));
    } else {
      ASSERT_EQ("", record(out, {video}));
    }

    EXPECT_EQ(std::string("codec_tag_string=") + s.tag + "\nwidth=" + std::to_string(s.storedWidth) +
                  "\nheight=" + std::to_string(s.height) + "\nnb_frames=" + std::to_string(s.frames) + "\n",
              probe(out, "-select_streams v:0 -show_entries stream=codec_tag_string,width,height,nb_frames"));
    std::string const recordedOrder = fieldOrder(out);
    EXPECT_EQ(fieldOrder(source), recordedOrder);
    EXPECT_EQ(std::string(s.width == 1920 ? "1,1\n" : "1,0\n"), vxtest::linesOf(recordedOrder).front() + "\n");
    // The coded packets and the decoded pictures of each file from one run.
    Decoded const given = decodedOnce(source, "v", s.frames, true);
    EXPECT_EQ(s.frames, given.packets.size());
    Decoded const recorded = decodedOnce(out, "v", s.frames, true);
    EXPECT_EQ(given.packets, recorded.packets);
    EXPECT_EQ(given.hashes, recorded.hashes);
    EXPECT_EQ("", recorded.words);
    if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
      EXPECT_EQ(std::string(s.tag) + "\n", vxtest::run("mediainfo --Inform='Video;%CodecID%' '" + out + "'"));
    }
    if (!s.paired) {
      EXPECT_EQ("", probe(out, "-select_streams a -show_entries stream=codec_tag_string"));
      continue;
    }

    // The sound: one stream described as DV audio, read out of the video
    // frames, the source's sound sample for sample.
    EXPECT_EQ("codec_tag_string=dvca\nsample_rate=48000\nchannels=2\n",
              probe(out, "-select_streams a -show_entries stream=codec_tag_string,sample_rate,channels"));
    std::vector<unsigned> const desc = dvAudioDescription(out);
    std::vector<unsigned> const expected = {s.samplesPerPacket, s.frameSize / 2, s.frameSize, 2};
    EXPECT_EQ(expected, desc);
    // ffmpeg reads the sound frame by frame from the video's frames.
    EXPECT_EQ(packetPositions(out, "v"), packetPositions(out, "a"));
    std::string const heard = sound(source);
    EXPECT_FALSE(heard.empty());
    EXPECT_TRUE(heard == sound(out)) << heard.size() << " bytes against " << sound(out).size();
    if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
      EXPECT_EQ("dvca\n", vxtest::run("mediainfo --Inform='Audio;%CodecID%' '" + out + "'"));
    }
  }
}

// Sound at 44.1 kHz beside 29.97 Hz video takes 1470 or 1472 samples a
// frame, recorded as 1472, more than the 1471 a frame that its chunks are
// sized by: its chunks must still be the video's, frame for frame. ffmpeg
// makes DV sound at 48 kHz only, so the frames carry that; what is checked
// is where the sound's chunks lie.
TEST(QtRecordingDv, SoundOfUnevenFramesKeepsToTheVideoChunks) {
  using namespace qtrecordingdv_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::vector<Frame> const frames = dvSource(ntscDv25, dir.path() + "/src.dv");
  ASSERT_EQ(16u, frames.size());
  std::string const out = dir.path() + "/movie.mov";
  ASSERT_EQ("", record(out, {dvVideo(ntscDv25, frames), dvSound(videoRate2997, 44100)}));
  EXPECT_EQ(packetPositions(out, "v"), packetPositions(out, "a"));
  std::vector<unsigned> const expected = {1472, 60000, 120000, 2};
  EXPECT_EQ(expected, dvAudioDescription(out));
  EXPECT_EQ("codec_tag_string=dvca\nsample_rate=44100\n",
            probe(out, "-select_streams a -show_entries stream=codec_tag_string,sample_rate"));
  EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"));
}
