// Files made by ffmpeg and sox open with the expected format, frame count
// and sample bytes; files we write read the same in ffprobe, sox and
// Python's wave and aifc modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "audio/audioresampler.h"
#include "audio/wavchunks.h"
#include "audio_test_util.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "pcmconvert_testutil.h"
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

// Files as users meet them, made here by ffmpeg and sox: broadcast WAV with
// a bext chunk of odd size (so followed by a pad byte), small and larger
// than the header window; 8-bit PCM, A-law and mu-law. Each opens with the
// samples ffmpeg decodes (8-bit PCM through the converter to 16 bits), or is
// refused by name.
TEST(WavAudioRealFilesTest, BroadcastAndTelephoneFilesFromTheTools) {
  for (char const* tool : {"ffmpeg", "sox"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  struct Case {
    char const* name;
    bool bySox;            // else by ffmpeg, from a sine of 0.05 s
    std::string make;      // the tool's output options, followed by the file's path
    uint32_t bextSize;     // of the chunk at offset 36; 0 for none
    AudioFormat format;
    bool isUnsigned;
    char const* refusal;   // "" when the file opens
  } const cases[] = {
      {"bext.wav", false, "-c:a pcm_s16le -write_bext 1 -metadata coding_history=hh", 605, AudioFormatPcm, false, ""},
      {"bext_large.wav", false, "-c:a pcm_s16le -write_bext 1 -metadata coding_history=" + std::string(40000, 'h'),
       40603, AudioFormatPcm, false, ""},
      {"u8_8k.wav", true, "-r 8000 -b 8 -e unsigned-integer -c 1", 0, AudioFormatPcm, true, ""},
      {"u8_44k.wav", false, "-ac 2 -c:a pcm_u8", 0, AudioFormatPcm, true, ""},
      {"alaw.wav", true, "-r 8000 -b 8 -e a-law -c 1", 0, AudioFormatALaw, false, ""},
      {"mulaw.wav", true, "-r 8000 -b 8 -e mu-law -c 1", 0, AudioFormatUnknown, false,
       "mulaw.wav: mu-law samples are not supported.\n"},
  };
  vxtest::TempDir dir;
  // sox makes its files one by one (it starts in no time); one run of
  // ffmpeg makes its three, and one more decodes every file that opens.
  std::string made, inputs, decodes;
  unsigned n = 0;
  for (auto const& c : cases) {
    std::string path = dir / c.name;
    if (c.bySox)
      run("sox -n " + c.make + " " + path + " synth 0.05 sine 440");
    else
      made += " -map 0 " + c.make + " " + path;
    if (*c.refusal) continue;
    inputs += " -i " + path;
    decodes += " -map " + std::to_string(n++);
    decodes += c.format == AudioFormatALaw ? " -c:a copy -f alaw " : " -f s16le -c:a pcm_s16le ";
    decodes += path + ".raw";
  }
  run("ffmpeg -v error -y -f lavfi -i sine=duration=0.05" + made);
  run("ffmpeg -v error -y" + inputs + decodes);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    std::string file = vxtest::readFile(path);
    ASSERT_GT(file.size(), 44u) << "the tool made no file";
    if (c.bextSize) {
      ASSERT_EQ(file.substr(36, 4), "bext");
      ASSERT_EQ(le32At(file, 40), c.bextSize);
    }

    AudioStreamDesc desc;
    AudioFileIO* r = nullptr;
    std::string out = vxtest::captured([&] { r = AudioFileIO::openReader(path.c_str(), desc, AudioFileUnknown); });
    if (*c.refusal) {
      EXPECT_EQ(r, nullptr);
      EXPECT_TRUE(vxtest::contains(out, c.refusal)) << out;
      if (r) r->release();
      continue;
    }
    EXPECT_NE(r, nullptr) << out;
    if (!r) continue;
    EXPECT_EQ(desc.format, c.format);
    EXPECT_EQ(desc.hasUnsignedSamples(), c.isUnsigned);
    std::string samples = readAll(*r, desc);
    r->release();
    if (c.format == AudioFormatALaw) {
      EXPECT_TRUE(samples == vxtest::readFile(path + ".raw"));
      continue;
    }
    if (desc.bitsPerSample == 8) {
      AudioOutStreamDesc to(desc);
      to.bitsPerSample = 16;
      AudioResampler converter(desc, to);
      PcmAudioBuf* in = pcmtest::bufOf(desc.sampleRate, 8, desc.channels, AudioLsbFirst,
                                       pcmtest::Bytes(samples.begin(), samples.end()));
      PcmAudioBuf* wide = converter.process(*in);
      ASSERT_NE(wide, nullptr);
      samples = bufBytes(*wide);
      wide->release();
    }
    std::string decoded = vxtest::readFile(path + ".raw");
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(samples.size(), decoded.size());
    EXPECT_TRUE(samples == decoded);
  }
}

TEST(AifcAudioRealFilesTest, SowtIsRefusedNotReadAsBigEndian) {
  AudioStreamDesc desc;
  AudioFileIO* r = nullptr;
  std::string out = vxtest::captured(
      [&] { r = AudioFileIO::openReader(dataPath("sowt.aifc").c_str(), desc, AudioFileUnknown); });
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(vxtest::contains(out, "sowt.aifc: AIFC compression type 'sowt' is not supported (16-bit samples, 2 "
                                    "channels at 44100 Hz; AIFC is read as big-endian integer PCM).\n"))
      << out;
  // The refusal is the reader's answer too.
  EXPECT_STREQ(AudioFileIO::lastRefusal(), "AIFC compression type 'sowt' is not supported (16-bit samples, 2 "
                                           "channels at 44100 Hz; AIFC is read as big-endian integer PCM)");
}

// Files we write, read back by ffprobe (format and length), ffmpeg and sox
// (every sample byte) and Python's wave or aifc module (format and every
// frame). The tools are started here (the build installs them; without
// them the test is skipped, not passed).
TEST(AudioRealFilesTest, WrittenFilesReadTheSameInOtherTools) {
  struct Case {
    char const* name;
    unsigned rate, bits, ch;
    unsigned disable, threshold;   // disableRF64, migrateRF64Threshold
    char const* head;              // the file's first four bytes
    char const* codec;             // ffprobe's codec name
    char const* raw;               // ffmpeg's raw format of the same bytes
    char const* soxOrder;          // sox's raw byte order option
    char const* soxEncoding;
    char const* python;            // "wave", "aifc" or "" when Python cannot read it
    char const* params;            // what Python's getparams shows
  } const cases[] = {
      {"out.wav", 48000, 16, 2, 0, 0, "RIFF", "pcm_s16le", "s16le", "-L", "16-bit Signed Integer PCM", "wave",
       "nchannels=2, sampwidth=2, framerate=48000, nframes=1000"},
      {"classic.wav", 44100, 24, 1, 1, 0, "RIFF", "pcm_s24le", "s24le", "-L", "24-bit Signed Integer PCM", "wave",
       "nchannels=1, sampwidth=3, framerate=44100, nframes=1000"},
      {"out_rf64.wav", 48000, 24, 2, 0, 1000, "RF64", "pcm_s24le", "s24le", "-L", "24-bit Signed Integer PCM", "",
       ""},
      {"alaw.wav", 8000, 8, 1, 0, 0, "RIFF", "pcm_alaw", "alaw", "", "8-bit A-law", "", ""},
      {"u8.wav", 8000, 8, 1, 0, 0, "RIFF", "pcm_u8", "u8", "", "8-bit Unsigned Integer PCM", "wave",
       "nchannels=1, sampwidth=1, framerate=8000, nframes=1000"},
      {"out.aiff", 44100, 24, 1, 0, 0, "FORM", "pcm_s24be", "s24be", "-B", "24-bit Signed Integer PCM", "aifc",
       "nchannels=1, sampwidth=3, framerate=44100, nframes=1000, comptype=b'NONE'"},
      {"stereo.aiff", 48000, 16, 2, 0, 0, "FORM", "pcm_s16be", "s16be", "-B", "16-bit Signed Integer PCM", "aifc",
       "nchannels=2, sampwidth=2, framerate=48000, nframes=1000, comptype=b'NONE'"},
  };
  for (char const* tool : {"ffprobe", "ffmpeg", "sox", "python3"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  vxtest::TempDir dir;
  // Every file is written first: one run of ffmpeg gives the sample bytes
  // of all of them, one of python3 reads all it can (each starts in the
  // better part of a second); ffprobe and sox look at each file.
  std::vector<std::string> written;
  std::string inputs, outputs, python;
  std::set<std::string> modules;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name, bytes;
    {
      vxtest::DebugValue d1(disableRF64, c.disable), d2(migrateRF64Threshold, c.threshold);
      AudioFormat coding = std::string(c.codec) == "pcm_alaw" ? AudioFormatALaw : AudioFormatPcm;
      ASSERT_TRUE(writeRamp(path, c.rate, c.bits, c.ch, 1000, &bytes, coding));
    }
    written.push_back(bytes);
    inputs += " -i " + path;
    outputs += " -map " + std::to_string(written.size() - 1) + " -c:a copy -f " + c.raw + " " + path + ".raw";
    if (!*c.python) continue;
    modules.insert(c.python);
    python += std::string("print('== ") + c.name + "');f=" + c.python + ".open('" + path +
              "');print(f.getparams());print(f.readframes(f.getnframes()).hex())\n";
  }
  run("ffmpeg -v error -y" + inputs + outputs);
  for (std::string const& m : modules) python = "import " + m + "\n" + python;
  std::string const pythonOut = run("python3 -W ignore -c \"" + python + "\"");
  for (size_t k = 0; k < std::size(cases); ++k) {
    auto const& c = cases[k];
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name, bytes = written[k];
    ASSERT_EQ(vxtest::readFile(path).substr(0, 4), c.head);

    std::string out = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                          "-of compact " + path);
    EXPECT_TRUE(vxtest::contains(out, "codec_name=" + std::string(c.codec) + "|sample_rate=" +
                                          std::to_string(c.rate) + "|channels=" + std::to_string(c.ch) +
                                          "|duration_ts=1000"))
        << out;
    EXPECT_TRUE(vxtest::readFile(path + ".raw") == bytes) << "ffmpeg";

    out = run("sox --i " + path);
    EXPECT_TRUE(vxtest::contains(out, "Channels       : " + std::to_string(c.ch))) << out;
    EXPECT_TRUE(vxtest::contains(out, "Sample Rate    : " + std::to_string(c.rate))) << out;
    EXPECT_TRUE(vxtest::contains(out, "= 1000 samples")) << out;
    EXPECT_TRUE(vxtest::contains(out, std::string("Sample Encoding: ") + c.soxEncoding)) << out;
    EXPECT_TRUE(run("sox " + path + " -t raw " + c.soxOrder + " -") == bytes) << "sox";

    if (!*c.python) continue;
    // This file's part of python3's output: from its name to the next one.
    size_t from = pythonOut.find(std::string("== ") + c.name + "\n");
    ASSERT_NE(from, std::string::npos) << pythonOut;
    size_t to = pythonOut.find("\n== ", from);
    out = pythonOut.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
    EXPECT_TRUE(vxtest::contains(out, c.params)) << out;
    EXPECT_TRUE(vxtest::contains(out, "\n" + toHex(bytes) + "\n")) << "python " << c.python;
  }
}

// A copy through the media objects keeps the coding: the writer is told the
// clip's encoding, so unsigned 8-bit PCM at 8 kHz stays PCM (it was
// labelled A-law, which gives the same bytes another meaning) and A-law
// stays A-law. The sample bytes are the source's.
TEST(WavAudioRealFilesTest, CopiesThroughTheMediaObjectsKeepTheCoding) {
  struct Case {
    char const* name;
    char const* soxEncoding;   // of the source
    char const* codec;         // ffprobe's, of source and copy
    char const* raw;           // ffmpeg's raw format of the same bytes
  } const cases[] = {
      {"u8", "unsigned-integer", "pcm_u8", "u8"},
      {"alaw", "a-law", "pcm_alaw", "alaw"},
  };
  for (char const* tool : {"ffprobe", "ffmpeg", "sox"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  vxtest::TempDir dir;
  // sox makes the sources (it starts in no time); one run of ffmpeg gives
  // the sample bytes of every source and copy once the copies are made.
  std::string inputs, outputs;
  unsigned n = 0;
  for (Case const& c : cases) {
    std::string in = dir / (std::string(c.name) + ".wav"), out = dir / (std::string(c.name) + "-copy.wav");
    run("sox -n -r 8000 -c 1 -b 8 -e " + std::string(c.soxEncoding) + " " + in + " synth 0.1 sine 440");
    for (std::string const& path : {in, out}) {
      inputs += " -i " + path;
      outputs += " -map " + std::to_string(n++) + " -c:a copy -f " + c.raw + " " + path + ".raw";
    }
  }
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = dir / (std::string(c.name) + ".wav"), out = dir / (std::string(c.name) + "-copy.wav");

    OpResult r;
    MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(src, nullptr);
    MediaClipDesc const* clip = src->getTrack(0u)->getClip(0);
    MediaSampleInMovie from;
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(0, 800, MediaAgent(), false), from, r));
    MediaIoBuf buffer;
    ASSERT_TRUE(src->vsRead(from, buffer));
    ASSERT_EQ(buffer.size(), 800u);

    MediaObj* dst = MediaObj::openWriter(out.c_str(), false, r, containmentEmbedded, fileTypeUnknown, nullptr,
                                         BasicIOTypes::noStripe);
    ASSERT_NE(dst, nullptr);
    MediaClipParam p;
    ASSERT_TRUE(p.initAudio(fileTypeWav, clip->getEncoding(), videoRateUnknown, clip->getSampleRate(),
                            clip->getMaxBitsPerSample(), clip->getChannels()));
    MediaTrackDesc* track = dst->createTrack(p, r);
    ASSERT_NE(track, nullptr);
    MediaSampleInMovie to;
    ASSERT_TRUE(track->addSamples(MediaRecordReq(0, 800, SampleInfo(codingI, 0, 800)), to, r));
    ASSERT_TRUE(dst->vsWrite(to, buffer));
    EXPECT_TRUE(dst->setRecording(false));
    dst->release(MediaAgent(), true);
    src->release();
    MediaObj::flushAll(nullptr);
  }
  run("ffmpeg -v error -y" + inputs + outputs);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = dir / (std::string(c.name) + ".wav"), out = dir / (std::string(c.name) + "-copy.wav");
    std::string bytes = vxtest::readFile(in + ".raw");
    ASSERT_EQ(bytes.size(), 800u);
    for (std::string const& path : {in, out}) {
      std::string probe = run("ffprobe -v error -show_entries stream=codec_name,duration_ts -of compact " + path);
      EXPECT_TRUE(vxtest::contains(probe, "codec_name=" + std::string(c.codec) + "|duration_ts=800")) << probe;
    }
    EXPECT_TRUE(vxtest::readFile(out + ".raw") == bytes) << "sample bytes";
  }
}
