// The audio-file layer: type names and suffixes, opening by type, suffix or
// probing, writers, raw PCM files.
#include <gtest/gtest.h>

#include <string>

#include "audio/rawaudiofileio.h"
#include "audio_test_util.h"
#include "vxtest.h"

using namespace audiotest;

// The suffix is the text after the last dot and must match in case: "x.WAV" and "a.b." stay
// unknown, while a bare ".wav" is enough. On failure the path is printed, as the loop gives no
// other hint.
TEST(AudioFileIOTest, TypeNamesAndSuffixes) {
  struct Case {
    char const* path;
    AudioFileType type;
  } const cases[] = {
      {"x.wav", AudioFileWav}, {".wav", AudioFileWav},   {"dir/take.aif", AudioFileAifc}, {"a.aiff", AudioFileAifc},
      {"a.aifc", AudioFileAifc}, {"a.raw", AudioFileRaw}, {"a.dv", AudioFileDv},        {"a.aac", AudioFileAac},
      {"x.WAV", AudioFileUnknown}, {"a.b.", AudioFileUnknown}, {"abc", AudioFileUnknown}, {"a.", AudioFileUnknown},
      {"", AudioFileUnknown},    {"a.b/c", AudioFileUnknown}, {"a.mp3", AudioFileUnknown},
  };
  for (auto const& c : cases) EXPECT_EQ(mapSuffixToFileType(c.path), c.type) << c.path;
  EXPECT_EQ(mapSuffixToFileType(nullptr), AudioFileUnknown);
  // Going back from type to name gives one spelling, "aifc", though three suffixes lead to that
  // type. A value without an entry gives null, so a caller must check before using the text.
  EXPECT_STREQ(getAudioFileTypeMap().mapValue(AudioFileAifc), "aifc");
  EXPECT_STREQ(getAudioFileTypeMap().mapValue(AudioFileWav), "wav");
  EXPECT_EQ(getAudioFileTypeMap().mapValue(static_cast<AudioFileType>(5)), nullptr);
  // A RIFF or FORM header takes 12 bytes: tag, size and form type.
  EXPECT_GE(maxAudioHeaderSize, 12u);
  EXPECT_EQ(AudioDevice::create(), nullptr);
}

// An explicit type decides first, then a known suffix; the contents are probed when neither
// settles the reader.
TEST(AudioFileIOTest, OpeningBySuffixTypeAndProbing) {
  vxtest::TempDir dir;
  // 40 ramp bytes are 10 samples of 2 channels at 2 bytes, the count checked for both formats.
  std::string wav = simpleWav(2, 48000, 16, ramp(40));
  std::string aif = form("AIFF", aifChunk("COMM", commPayload(2, 10, 16, 48000)) + aifChunk("SSND", ssndPayload(ramp(40))));
  struct Case {
    char const* name;
    std::string bytes;
    AudioFileType type;     // asked for
    AudioFileType opened;   // the reader's type, or unknown for null
  } const cases[] = {
      {"a.wav", wav, AudioFileUnknown, AudioFileWav},
      {"b.WAV", wav, AudioFileUnknown, AudioFileWav},                // no known suffix: probed
      {"c.aif", aif, AudioFileUnknown, AudioFileAifc},
      {"d.aiff", aif, AudioFileUnknown, AudioFileAifc},
      {"e.bin", aif, AudioFileUnknown, AudioFileAifc},               // probed
      {"f.wav", aif, AudioFileUnknown, AudioFileUnknown},            // the suffix's reader refuses: no probing
      {"g.aiff", wav, AudioFileUnknown, AudioFileUnknown},
      {"h.bin", aif, AudioFileWav, AudioFileUnknown},                // the type's reader refuses
      {"i.wav", wav.substr(0, 10), AudioFileUnknown, AudioFileUnknown},  // 10 bytes: WAV needs 12
      {"j.bin", "just some bytes", AudioFileUnknown, AudioFileUnknown},  // empty desc: raw declines
      {"k.wav", "", AudioFileUnknown, AudioFileUnknown},
  };
  for (auto const& c : cases) {
    std::string path = dir.file(c.name, c.bytes);
    // Each case starts from an empty description, which the reader fills in; one left over from an
    // earlier case would change what the raw reader does.
    AudioStreamDesc desc;
    AudioFileIO* r = nullptr;
    vxtest::captured([&] { r = AudioFileIO::openReader(path.c_str(), desc, c.type); });
    // A null reader is mapped to unknown, so one comparison covers both opened and refused files.
    EXPECT_EQ(r ? r->getType() : AudioFileUnknown, c.opened) << c.name;
    if (r) {
      EXPECT_EQ(desc.channels, 2u) << c.name;
      EXPECT_EQ(r->getNumSamples(), 10u) << c.name;
      r->release();
    }
  }
  AudioStreamDesc none;
  EXPECT_EQ(AudioFileIO::openReader((dir / "missing.wav").c_str(), none, AudioFileUnknown), nullptr);
}

// Replacing the stream under a writer succeeds even when the new one has another path; the change
// is only reported.
TEST(AudioFileIOTest, SetFpWarnsWhenThePathChanges) {
  AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
  AudioFileIO* w = AudioFileIO::openMemWriter(d, AudioFileRaw);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getVersion(), 0u);
  w->setFp(memFile("", "one.raw", BasicIOTypes::rw));
  std::string out = vxtest::captured([&] { EXPECT_TRUE(w->setFp(memFile("", "two.raw", BasicIOTypes::rw))); });
  EXPECT_EQ(out, "AudioFileIO::setFp: changing path from one.raw to two.raw\n");
  // A memory writer has no path to take a suffix from, so the type must be given.
  EXPECT_EQ(AudioFileIO::openMemWriter(d, AudioFileUnknown), nullptr);
  w->release();
}

TEST(RawAudioFileIOTest, WritersDescriptionsAndOffsets) {
  vxtest::TempDir dir;
  AudioStreamDesc slow(8000, 16, 2, 0, AudioLsbFirst);
  // 8000 Hz is refused at opening, while setDesc further down takes the same rate on a writer that
  // is already open.
  EXPECT_EQ(AudioFileIO::openFileWriter((dir / "slow.raw").c_str(), slow, AudioFileUnknown), nullptr);
  AudioStreamDesc ok(48000, 16, 2, 0, AudioLsbFirst);
  AudioFileIO* w = AudioFileIO::openFileWriter((dir / "a.raw").c_str(), ok, AudioFileUnknown);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getType(), AudioFileRaw);
  EXPECT_TRUE(w->setDesc(8000, 16, 2, 0));
  EXPECT_TRUE(w->setDesc(48000, 24, 2, 0));
  // A sample count of 0 was passed; the description then holds 4800, a tenth of a second at 48000
  // Hz.
  EXPECT_EQ(w->getDesc().numSamples, 4800u);
  EXPECT_FALSE(w->setDesc(48000, 16, 9, 0));
  // Back to the format of the buffer written next.
  EXPECT_TRUE(w->setDesc(48000, 16, 2, 0));
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(48000, 16, 2, 300, AudioLsbFirst));
  buf->setRamp();
  EXPECT_TRUE(w->write(*buf, false));
  EXPECT_FALSE(w->setDesc(44100, 16, 2, 0));   // the file holds data now
  AudioOffsetInfo info;
  // One sample over both channels is 4 bytes, so 100 samples from sample 100 lie at byte 400 and
  // take 400 bytes.
  EXPECT_TRUE(w->getMediaOffset(AudioOffsetReq(100, 100), info));
  EXPECT_EQ(info.offset, 400u);
  EXPECT_EQ(info.size, 400u);
  // Sample 300 is the first one past the data. getMediaOffset refuses it, addSamples accepts it,
  // and the count still stays at 300.
  EXPECT_FALSE(w->getMediaOffset(AudioOffsetReq(300, 1), info));
  EXPECT_TRUE(w->addSamples(AudioOffsetReq(300, 1), info));
  EXPECT_EQ(w->getNumSamples(), 300u);
  w->release();

  // Reading needs the format from the caller; the raw reader takes any file.
  AudioStreamDesc desc(48000, 16, 2, 0, AudioLsbFirst);
  AudioFileIO* r = AudioFileIO::openReader((dir / "a.raw").c_str(), desc, AudioFileUnknown);
  ASSERT_NE(r, nullptr);
  // The buffer has room for 400 samples but the file holds 300: the read succeeds and shortens the
  // buffer, and the next read, at the end, fails.
  AutoReleasePtr<PcmAudioBuf> back(PcmAudioBuf::create(48000, 16, 2, 400, AudioLsbFirst));
  EXPECT_TRUE(r->read(*back));
  EXPECT_EQ(back->getNumSamples(), 300u);
  EXPECT_EQ(memcmp(back->getBuffer(), buf->getBuffer(), 1200), 0);
  EXPECT_FALSE(r->read(*back));
  EXPECT_TRUE(r->seek(299));
  EXPECT_FALSE(r->seek(301));
  r->release();

  // No stream has been attached with setFp, so there is nowhere to put samples and the count stays
  // 0.
  AudioFileIO* mem = AudioFileIO::openMemWriter(desc, AudioFileRaw);
  ASSERT_NE(mem, nullptr);
  EXPECT_FALSE(mem->write(*buf, false));
  EXPECT_FALSE(mem->addSamples(AudioOffsetReq(0, 1), info));
  EXPECT_EQ(mem->getNumSamples(), 0u);
  mem->release();
}
