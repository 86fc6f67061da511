// The small WAV prefix reader and writer and the small AIFF header reader.
#include <gtest/gtest.h>

#include <string>

#include "audio/aifffile.h"
#include "audio/audiofileio.h"
#include "audio/wavfile.h"
#include "audio_test_util.h"
#include "vxtest.h"

using namespace audiotest;

// One file object goes through the whole life of a header: written empty, refused at its limits,
// rewritten in place, given its final count, and read back.
TEST(WavFileTest, WritePrefixRefusalsAndRoundTrip) {
  vxtest::TempDir dir;
  std::string path = dir / "p.wav";
  WavFile f;
  // Opened for reading as well as writing, since the prefix is read back through the same object.
  ASSERT_TRUE(f.Open(path.c_str(), "w+"));
  ASSERT_TRUE(f.WritePrefix(2, 48000, 16, 0));
  // The classic 44 bytes, from Python's struct module.
  EXPECT_EQ(toHex(vxtest::readFile(path)),
            "524946462400000057415645666d7420100000000100020080bb000000ee0200040010006461746100000000");

  // The last row has a frame count whose byte size leaves even 64 bits: times 4 it wraps around to
  // 4, so a check made on the product alone would let it pass.
  struct Refusal {
    unsigned ch, rate, bits;
    unsigned long long samples;
    char const* message;
  } const refusals[] = {
      {2, 48000, 12, 0, "WritePrefix: needs redesign for bitsPerSmp == 12\n"},
      {2, 48000, 20, 0, "WritePrefix: needs redesign for bitsPerSmp == 20\n"},
      // 1073741815 frames of 4 bytes: data + 36 is exactly 2^32.
      {2, 48000, 16, 1073741815ull, "WritePrefix: numSmp 1073741815 too big\n"},
      {2, 48000, 16, 0x4000000000000001ull, "WritePrefix: numSmp 4611686018427387905 too big\n"},
  };
  for (auto const& r : refusals) {
    std::string out = vxtest::captured([&] { EXPECT_FALSE(f.WritePrefix(r.ch, r.rate, r.bits, r.samples)); });
    EXPECT_EQ(out, r.message);
  }
  // One frame fewer than the refused count: 1073741814 x 4 + 36 is 0xFFFFFFFC, the largest size
  // that fits for 4-byte frames.
  EXPECT_TRUE(f.WritePrefix(2, 48000, 16, 1073741814ull));
  // Bytes 4 to 7 are the RIFF size, which counts everything behind itself: the data plus 36 bytes
  // of header.
  EXPECT_EQ(vxtest::readFile(path).substr(4, 4), le(0xFFFFFFFCu, 4));

  // Samples, then the final count; the offset stays behind the samples.
  ASSERT_TRUE(f.WritePrefix(1, 44100, 24, 0));
  // The samples begin right behind the 44-byte prefix.
  ASSERT_TRUE(f.Seek(44));
  // 30 bytes are 10 mono frames of 3 bytes, the count that is set below.
  std::string samples = ramp(30);
  ASSERT_TRUE(f.Write(reinterpret_cast<unsigned char const*>(samples.data()), 30));
  ASSERT_TRUE(f.SetNumTotalSamples(10));
  // 44 + 30. Setting the count rewrites the header at the start of the file and has to return to
  // this place, so that further samples could follow.
  EXPECT_EQ(f.GetOffset(), 74u);
  unsigned ch = 0, rate = 0, bits = 0;
  unsigned long long n = 0;
  ASSERT_TRUE(f.ReadPrefix(&ch, &rate, &bits, &n));
  EXPECT_EQ(ch, 1u);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(bits, 24u);
  EXPECT_EQ(n, 10u);
  // Each result is optional for the WAV reader.
  EXPECT_TRUE(f.ReadPrefix(nullptr, nullptr, nullptr, nullptr));
  f.Close();

  // What the full WAV layer makes of it.
  AudioStreamDesc desc;
  AudioFileIO* r = AudioFileIO::openReader(path.c_str(), desc, AudioFileUnknown);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getNumSamples(), 10u);
  r->release();

  // No prefix has been written to this one, so the channel count needed to work out the sizes is
  // still 0.
  WavFile fresh;
  ASSERT_TRUE(fresh.Open((dir / "q.wav").c_str(), "w+"));
  std::string out = vxtest::captured([&] { EXPECT_FALSE(fresh.SetNumTotalSamples(5)); });
  EXPECT_EQ(out, "SetNumTotalSamples: bad numChan 0\n");
}

// The reader expects the fixed 44-byte layout: the fmt chunk first, 16 bytes of plain PCM, and
// data directly behind it. Valid WAV files arranged differently are refused too.
TEST(WavFileTest, ReadPrefixRefusals) {
  std::string fmt = fmtPayload(1, 2, 48000, 16);
  // The same format in its extensible form: another format tag, then a size of 22 and that many
  // further bytes, 40 in all.
  std::string ext = le(0xFFFE, 2) + fmt.substr(2) + le(22, 2) + std::string(22, '\0');
  struct Case {
    char const* name;
    std::string bytes;
    char const* message;
  } const cases[] = {
      {"not RIFF", "RIFX" + le(36, 4) + "WAVEfmt " + std::string(28, '\0'), "ReadPrefix: missing \"RIFF\"\n"},
      {"not WAVEfmt", riff(wavChunk("LIST", "abcd") + wavChunk("fmt ", fmt)), "ReadPrefix: missing \"WAVEfmt\"\n"},
      {"extensible fmt", riff(wavChunk("fmt ", ext) + wavChunk("data", "")), "ReadPrefix: not pcm\n"},
      {"18-byte fmt", riff(wavChunk("fmt ", fmt + std::string(2, '\0')) + wavChunk("data", "")), "ReadPrefix: missing \"data\"\n"},
      // Formats beyond the limits of every stream are not handed on.
      {"8194 channels at 2 MHz", simpleWav(8194, 2000000, 16, ""),
       "ReadPrefix: channel count 8194 is above the limit of 32\n"},
      {"26 channels at 1.3 GHz", simpleWav(26, 1300000000, 16, ""),
       "ReadPrefix: sample rate 1300000000 Hz is above the limit of 768000\n"},
  };
  vxtest::TempDir dir;
  for (auto const& c : cases) {
    std::string path = dir.file("x.wav", c.bytes);
    WavFile f;
    ASSERT_TRUE(f.Open(path.c_str(), "r"));
    unsigned ch, rate, bits;
    // The frame count is not asked for, and the refusals must come all the same.
    std::string out = vxtest::captured([&] { EXPECT_FALSE(f.ReadPrefix(&ch, &rate, &bits, nullptr)) << c.name; });
    EXPECT_EQ(out, c.message) << c.name;
  }
}

// Covers the reader's accepted rates, the skipping of other chunks, and the place where it leaves
// the file offset.
TEST(AiffFileTest, ReadPrefixTable) {
  vxtest::TempDir dir;
  // A file from the AIFF writer: 48000 frames of 16-bit stereo at 48 kHz.
  std::string written = dir / "w.aiff";
  {
    AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
    AudioFileIO* w = AudioFileIO::openFileWriter(written.c_str(), d, AudioFileUnknown);
    ASSERT_NE(w, nullptr);
    // The writer is given whole frames of silence in one piece; the test reads only the header and
    // never looks at the samples.
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(48000, 16, 2, 48000, AudioMsbFirst));
    buf->setAll(0);
    ASSERT_TRUE(w->write(*buf, false));
    w->release();
  }
  std::string comm = aifChunk("COMM", commPayload(2, 7, 16, 44100));
  // 28 bytes are the 7 frames of 16-bit stereo that the common chunk announces.
  std::string ssnd = aifChunk("SSND", ssndPayload(ramp(28)));
  // Only the rate varies between these files, and the reader must stop at it: among the rates here
  // 44100 and 48000 are accepted.
  auto withRate = [&](unsigned rate) {
    return form("AIFF", aifChunk("COMM", commPayload(1, 7, 24, rate)) + ssnd);
  };
  struct Case {
    char const* name;
    std::string bytes;   // "" for the written file
    bool ok;
    unsigned ch, rate, bits;
    // The offset is that of the first sample byte. For the 44100 row it is 12 for the form header,
    // 26 for COMM and 16 for the start of SSND, 54 in all. The skipping row adds 12 for FVER, 12
    // for ANNO with its pad byte, and 8 more inside COMM.
    unsigned long long frames, offset;
    char const* message;
  } const cases[] = {
      {"written", "", true, 2, 48000, 16, 48000, 96, ""},
      {"44100", form("AIFF", comm + ssnd), true, 2, 44100, 16, 7, 54, ""},
      {"other chunks skipped with their pads",
       form("AIFC", aifChunk("FVER", be(0xA2805140u, 4)) + aifChunk("ANNO", "odd") +
                        aifChunk("COMM", commPayload(2, 7, 16, 44100) + "NONE" + std::string("\x02no\0", 4)) + ssnd),
       true, 2, 44100, 16, 7, 12 + 12 + 12 + 34 + 16, ""},
      {"32000", withRate(32000), false, 0, 0, 0, 0, 0, ": unexpected sampleRate 400dfa0000000000\n"},
      {"96000", withRate(96000), false, 0, 0, 0, 0, 0, ": unexpected sampleRate 400fbb8000000000\n"},
      {"22050", withRate(22050), false, 0, 0, 0, 0, 0, ": unexpected sampleRate 400dac4400000000\n"},
      // Formats beyond the limits of every stream are not handed on.
      {"8194 channels", form("AIFF", aifChunk("COMM", commPayload(8194, 7, 16, 48000)) + ssnd), false, 0, 0, 0, 0, 0,
       "t.aiff: channel count 8194 is above the limit of 32\n"},
      {"40 bits", form("AIFF", aifChunk("COMM", commPayload(2, 7, 40, 48000)) + ssnd), false, 0, 0, 0, 0, 0,
       "t.aiff: sample size 40 bits is above the limit of 32\n"},
      {"no FORM", "RIFF" + be(4, 4) + "AIFF" + comm, false, 0, 0, 0, 0, 0, "Missing FORM in aiff file\n"},
      {"no COMM", form("AIFF", ssnd), false, 0, 0, 0, 0, 0, "Missing common (AIFF) header\n"},
      {"cut short", form("AIFF", comm).substr(0, 30), false, 0, 0, 0, 0, 0, ""},
  };
  for (auto const& c : cases) {
    std::string path = c.bytes.empty() ? written : dir.file("t.aiff", c.bytes);
    AiffFile f;
    ASSERT_TRUE(f.Open(path.c_str(), "r"));
    unsigned ch = 0, rate = 0, bits = 0;
    unsigned long long frames = 0;
    bool ok = false;
    std::string out = vxtest::captured([&] { ok = f.ReadPrefix(&ch, &rate, &bits, &frames); });
    EXPECT_EQ(ok, c.ok) << c.name << "\n" << out;
    // The text is searched for, not compared whole, because some messages begin with a path that
    // differs from run to run. A failing row with no text, such as the cut file, is checked for
    // its result alone.
    if (*c.message) {
      EXPECT_TRUE(vxtest::contains(out, c.message)) << c.name << "\n" << out;
    } else if (c.ok) {
      EXPECT_EQ(out, "") << c.name;
    }
    // A refused file has no values to compare.
    if (!ok) continue;
    EXPECT_EQ(ch, c.ch) << c.name;
    EXPECT_EQ(rate, c.rate) << c.name;
    EXPECT_EQ(bits, c.bits) << c.name;
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(f.GetOffset(), c.offset) << c.name;
    // Reading again works although the offset now stands at the samples, so the reader finds the
    // start of the file by itself. The frame count may be left out.
    EXPECT_TRUE(f.ReadPrefix(&ch, &rate, &bits, nullptr));
    // The channel count may not be left out, unlike in the WAV reader, where null is accepted for
    // every result.
    EXPECT_FALSE(f.ReadPrefix(nullptr, &rate, &bits, nullptr));
  }
}
