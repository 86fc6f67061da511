// Files made by ffmpeg and sox open with the expected format, frame count
// and sample bytes; files we write read the same in ffprobe, sox and
// Python's wave and aifc modules (each check skipped when its tool is
// missing).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audiofileio.h"
#include "audio/wavchunks.h"
#include "audio_test_util.h"
#include "vxtest.h"

using namespace audiotest;

namespace {

// The standard output of a shell command; empty when it cannot run.
std::string run(std::string const& cmd) { return runTool(cmd + " 2>/dev/null"); }

bool have(char const* tool) { return !run(std::string("command -v ") + tool).empty(); }

}  // namespace

TEST(WavAudioRealFilesTest, ToolMadeFilesOpenWithTheirSamples) {
  struct Case {
    char const* file;
    AudioFileType type;
    unsigned rate, bits, ch;
    unsigned long long frames;
    AudioFormat format;
    char const* ref;   // the samples as ffmpeg decodes them; "" for none
  } const cases[] = {
      {"in16.wav", AudioFileWav, 48000, 16, 2, 960, AudioFormatPcm, "in16.ref"},            // LIST before data
      {"in24.wav", AudioFileWav, 48000, 24, 2, 960, AudioFormatPcm, "in24.ref"},            // extensible fmt
      {"in24x6.wav", AudioFileWav, 48000, 24, 6, 960, AudioFormatPcm, "in24x6.ref"},
      {"inrf64.wav", AudioFileWav, 48000, 16, 2, 960, AudioFormatPcm, "inrf64.ref"},        // RF64 with ds64
      {"alaw.wav", AudioFileWav, 8000, 8, 1, 400, AudioFormatALaw, ""},
      {"float.wav", AudioFileWav, 48000, 32, 1, 960, AudioFormatUnknown, ""},
      {"in.aiff", AudioFileAifc, 44100, 16, 2, 882, AudioFormatUnknown, "in_aiff.ref"},
      {"in.aifc", AudioFileAifc, 48000, 24, 2, 960, AudioFormatUnknown, "in_aifc.ref"},     // AIFC NONE, FVER
  };
  for (auto const& c : cases) {
    AudioStreamDesc desc;
    AudioFileIO* r = AudioFileIO::openReader(dataPath(c.file).c_str(), desc, AudioFileUnknown);
    ASSERT_NE(r, nullptr) << c.file;
    EXPECT_EQ(r->getType(), c.type) << c.file;
    EXPECT_EQ(desc.sampleRate, c.rate) << c.file;
    EXPECT_EQ(desc.bitsPerSample, c.bits) << c.file;
    EXPECT_EQ(desc.channels, c.ch) << c.file;
    EXPECT_EQ(desc.format, c.format) << c.file;
    EXPECT_EQ(r->getNumSamples(), c.frames) << c.file;
    std::string samples = readAll(*r, desc);
    EXPECT_EQ(samples.size(), c.frames * desc.getNumSampleBytes(1u)) << c.file;
    if (*c.ref) {
      EXPECT_TRUE(samples == vxtest::readFile(dataPath(c.ref))) << c.file;
    }
    r->release();
  }
}

TEST(AifcAudioRealFilesTest, SowtIsRefusedNotReadAsBigEndian) {
  AudioStreamDesc desc;
  AudioFileIO* r = nullptr;
  std::string out = vxtest::captured(
      [&] { r = AudioFileIO::openReader(dataPath("sowt.aifc").c_str(), desc, AudioFileUnknown); });
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(vxtest::contains(out, "sowt.aifc: AIFC compression type 'sowt' is not supported.\n")) << out;
}

TEST(WavAudioRealFilesTest, WrittenFilesReadTheSameInOtherTools) {
  vxtest::TempDir dir;
  std::string plain = dir / "out.wav";
  std::string rf64 = dir / "out_rf64.wav";
  ASSERT_TRUE(writeRamp(plain, 48000, 16, 2, 1000));
  {
    vxtest::DebugValue limit(migrateRF64Threshold, 1000u);
    ASSERT_TRUE(writeRamp(rf64, 48000, 24, 2, 1000));
  }
  ASSERT_EQ(vxtest::readFile(rf64).substr(0, 4), "RF64");

  if (have("python3")) {
    std::string out = run("python3 -c \"import wave;w=wave.open('" + plain +
                          "');print(w.getparams());print(w.readframes(2).hex())\"");
    EXPECT_TRUE(vxtest::contains(out, "nchannels=2, sampwidth=2, framerate=48000, nframes=1000")) << out;
    EXPECT_TRUE(vxtest::contains(out, toHex(ramp(8)))) << out;
  }
  if (have("ffprobe")) {
    char const* probe = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,"
                        "duration_ts -of compact ";
    std::string out = run(probe + plain);
    EXPECT_TRUE(vxtest::contains(out, "codec_name=pcm_s16le|sample_rate=48000|channels=2|bits_per_sample=16|duration_ts=1000"))
        << out;
    out = run(probe + rf64);
    EXPECT_TRUE(vxtest::contains(out, "codec_name=pcm_s24le|sample_rate=48000|channels=2|bits_per_sample=24|duration_ts=1000"))
        << out;
  }
  if (have("sox")) {
    std::string out = run("sox --i " + plain);
    EXPECT_TRUE(vxtest::contains(out, "Channels       : 2")) << out;
    EXPECT_TRUE(vxtest::contains(out, "Sample Rate    : 48000")) << out;
    EXPECT_TRUE(vxtest::contains(out, "= 1000 samples")) << out;
  }
}

TEST(AifcAudioRealFilesTest, WrittenFilesReadTheSameInOtherTools) {
  vxtest::TempDir dir;
  std::string path = dir / "out.aiff";
  std::string bytes;
  ASSERT_TRUE(writeRamp(path, 44100, 24, 1, 1000, &bytes));
  if (have("python3")) {
    std::string out = run("python3 -W ignore -c \"import aifc;f=aifc.open('" + path +
                          "');print(f.getparams());print(f.readframes(2).hex())\"");
    EXPECT_TRUE(vxtest::contains(out, "nchannels=1, sampwidth=3, framerate=44100, nframes=1000, comptype=b'NONE'"))
        << out;
    EXPECT_TRUE(vxtest::contains(out, toHex(bytes.substr(0, 6)))) << out;
  }
  if (have("ffprobe")) {
    std::string out = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of compact " +
                          path);
    EXPECT_TRUE(vxtest::contains(out, "codec_name=pcm_s24be|sample_rate=44100|channels=1|duration_ts=1000")) << out;
  }
  if (have("sox")) {
    std::string out = run("sox --i " + path);
    EXPECT_TRUE(vxtest::contains(out, "Sample Rate    : 44100")) << out;
    EXPECT_TRUE(vxtest::contains(out, "= 1000 samples")) << out;
  }
}
