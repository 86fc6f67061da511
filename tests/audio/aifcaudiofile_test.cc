// AIFF and AIFC files: the written header byte for byte, 80-bit rates, the
// header walk with its mended layout rules, hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/aifcaudiofileio.h"
#include "audio_test_util.h"
#include "vxtest.h"

using namespace audiotest;

namespace {

// The name given here is the prefix of the messages that the tests expect. Callers that do not
// compare messages pass a null out.
AudioFileIO* openAif(std::string const& bytes, AudioStreamDesc& desc, std::string* out) {
  return openProbed(AifcAudioFileIO::openReader, "hostile.aif", bytes, desc, out);
}

}  // namespace

// The header is 96 bytes: 12 for FORM and its type, 26 for COMM, 42 for ANNO and 16 for the SSND
// header with its offset and block size fields. The sizes follow from the sample bytes: 3000 of
// them make the FORM size 88 + 3000 = 0xC10 and the SSND size 8 + 3000 = 0xBC0. The row with no
// frames shows that a file closed without any write is still complete.
TEST(AifcAudioFileIOTest, WrittenHeadersAreExactAndCloseFixesTheCounts) {
  struct Case {
    unsigned ch, frames, bits, rate;
    char const* header;   // from Python's struct module
  } const cases[] = {
      {2, 0, 16, 48000,
       "464f524d0000005841494646434f4d4d000000120002000000000010400ebb80000000000000414e4e4f0000002220437265617465"
       "64206279205665786d617220566964656f204e6574776f726b730053534e44000000080000000000000000"},
      {1, 1000, 24, 44100,
       "464f524d00000c1041494646434f4d4d000000120001000003e80018400eac44000000000000414e4e4f0000002220437265617465"
       "64206279205665786d617220566964656f204e6574776f726b730053534e4400000bc00000000000000000"},
  };
  vxtest::TempDir dir;
  int i = 0;
  for (auto const& c : cases) {
    std::string path = dir / ("out" + std::to_string(i++) + ".aiff");
    // The description asks for little-endian on purpose, so that the change to big-endian made by
    // the open can be seen.
    AudioStreamDesc d(c.rate, c.bits, c.ch, 0, AudioLsbFirst);
    AudioFileIO* w = AudioFileIO::openFileWriter(path.c_str(), d, AudioFileUnknown);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(d.endian, AudioMsbFirst);   // the caller's description turns big-endian
    // The width is rounded up to whole bytes, so 1000 mono frames of 24 bits take 3000 bytes, and
    // 0 frames give an empty string.
    std::string samples = ramp(c.frames * c.ch * ((c.bits + 7) / 8));
    if (c.frames) {
      // The buffer has the byte order of the file, so the copied bytes can later be compared with
      // the file as they are.
      AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(c.rate, c.bits, c.ch, c.frames, AudioMsbFirst));
      memcpy(buf->getBuffer(), samples.data(), samples.size());
      EXPECT_TRUE(w->write(*buf, false));
      // The writer already holds samples at 44100 Hz, 24 bits and one channel, and a different
      // format must be refused.
      EXPECT_FALSE(w->setDesc(48000, 16, 2, 0));
      AudioOffsetInfo info;
      EXPECT_TRUE(w->getMediaOffset(AudioOffsetReq(0, 1), info));
      EXPECT_EQ(info.offset, 96u);
      // Frames count from 0, so c.frames is the first position past the end and has no offset.
      EXPECT_FALSE(w->getMediaOffset(AudioOffsetReq(c.frames, 1), info));
    }
    // The writer is released before the file is read back, because the expected header holds the
    // final sizes and frame count.
    w->release();
    std::string file = vxtest::readFile(path);
    // This has to be an ASSERT: substr(96) below throws when the file is shorter than the header.
    ASSERT_EQ(file.size(), 96u + samples.size());
    EXPECT_EQ(toHex(file.substr(0, 96)), c.header);
    EXPECT_TRUE(file.substr(96) == samples);

    AudioStreamDesc rd;
    AudioFileIO* r = AudioFileIO::openReader(path.c_str(), rd, AudioFileUnknown);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getNumSamples(), c.frames);
    EXPECT_EQ(rd.sampleRate, c.rate);
    EXPECT_EQ(rd.endian, AudioMsbFirst);
    // The cast is unchecked and holds only because an AIFF file is opened by the AIFC reader.
    EXPECT_EQ(static_cast<AifcAudioFileIO*>(r)->getDataOffset(), 96u);
    r->release();
  }
  expectExistingFileKept(dir, "there.aiff", AudioFileUnknown);
}

// The first two bytes hold the sign and an exponent biased by 0x3FFF, and the other eight hold a
// mantissa with an explicit leading 1. For 48000 the exponent is 15, giving 0x400E, and the
// mantissa starts with 0xBB80, which is 48000 itself since its top bit is already bit 15. 8000 has
// exponent 12 and is shifted left by 3 to 0xFA00. The sign of -1 turns 0x3FFF into 0xBFFF.
TEST(AifcAudioFileIOTest, ExtendedRatesTable) {
  struct Case {
    double rate;
    char const* bytes;
  } const cases[] = {
      {8000, "400bfa00000000000000"},  {32000, "400dfa00000000000000"}, {44100, "400eac44000000000000"},
      {48000, "400ebb80000000000000"}, {96000, "400fbb80000000000000"}, {44100.5, "400eac44800000000000"},
      {0, "00000000000000000000"},     {-1, "bfff8000000000000000"},
  };
  for (auto const& c : cases) {
    unsigned char b[10];
    AifcChunks::encodeIeeeExtended(c.rate, b);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(b), 10)), c.bytes) << c.rate;
    // Exact comparison of doubles works here because each rate in the table, 44100.5 included, has
    // an exact binary form.
    EXPECT_EQ(AifcChunks::decodeIeeeExtended(b), c.rate);
  }
  unsigned char inf[10];
  // Infinity is checked in the encoding direction only: the exponent is all ones and the mantissa
  // is 0.
  AifcChunks::encodeIeeeExtended(1.0 / 0.0, inf);
  EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(inf), 10)), "7fff0000000000000000");

  // A stored 44100.5 is read as 44100 with 1470 frames per buffer.
  std::string comm = be(2, 2) + be(10, 4) + be(16, 2) + be(0x400E, 2) + be(0xAC448000u, 4) + be(0, 4);
  std::string file = form("AIFF", aifChunk("COMM", comm) + aifChunk("SSND", ssndPayload(ramp(40))));
  AudioStreamDesc desc;
  AudioFileIO* r = openAif(file, desc, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(desc.sampleRate, 44100u);
  // 1470 is 44100 / 30, a buffer size derived from the truncated rate; the file itself holds only
  // 40 / 4 = 10 frames.
  EXPECT_EQ(desc.numSamples, 1470u);
  r->release();
}

// Each row is opened, its verdict and message are checked, and a file that opens is also read. The
// expected offsets add up chunk by chunk: a plain file has 12 + 26 + 16 = 54, an ANNO chunk of 5
// bytes adds 8 + 5 + 1 pad = 14 for 68, and an SSND offset of 4 moves 54 to 58.
TEST(AifcAudioFileIOTest, ParseTable) {
  std::string pcm = ramp(400);   // 100 stereo 16-bit frames
  std::string comm = aifChunk("COMM", commPayload(2, 100, 16, 48000));
  // The compression name is a counted string that must take an even number of bytes in all. "not
  // compressed" has 14 characters, 15 with the count byte, so one pad byte follows and the COMM
  // payload becomes 18 + 4 + 16 = 38.
  std::string aifcComm = [](std::string type, std::string name) {
    std::string counted = std::string(1, static_cast<char>(name.size())) + name;
    if (counted.size() & 1) counted += '\0';
    return aifChunk("COMM", commPayload(2, 100, 16, 48000) + type + counted);
  }("NONE", "not compressed");
  auto aifc = [&](std::string type) {
    // The count byte and three characters make 4 bytes, so no pad is needed and the whole COMM
    // chunk is 8 + 18 + 4 + 4 = 34 bytes.
    std::string counted = "\x03" + type.substr(0, 3);
    return form("AIFC", aifChunk("FVER", be(0xA2805140u, 4)) +
                            aifChunk("COMM", commPayload(2, 100, 16, 48000) + type + counted) +
                            aifChunk("SSND", ssndPayload(pcm)));
  };
  // The payload is 22 bytes: a 2-byte count and two markers of 10 bytes each. The name "tw" takes
  // 3 bytes with its count and so needs a pad, added as a std::string because a "\0" literal would
  // append nothing.
  std::string marks = be(2, 2) + be(1, 2) + be(5, 4) + "\x03" "one" + be(2, 2) + be(9, 4) + "\x02" "tw" + std::string(1, '\0');
  struct Case {
    char const* name;
    std::string bytes;
    bool opens;
    // A message does not imply a refusal: a wrong frame count is reported and the file still
    // opens. Some refusals in turn are silent, such as a file without FORM or one without SSND.
    char const* message;
    // The count comes from the sample bytes present, not from COMM: 3960 bytes at 4 per frame are
    // 990 frames although COMM says 1000. A partial frame is dropped, so 400 bytes followed by
    // "xyz" still count as 100.
    unsigned long long frames;
    unsigned dataOffset;
  } const cases[] = {
      {"plain", form("AIFF", comm + aifChunk("SSND", ssndPayload(pcm))), true, "", 100, 54},
      {"not FORM is silent", "RIFF" + be(4, 4) + "AIFF", false, "", 0, 0},
      {"form type", form("WAVE", comm), false, "hostile.aif: 'FORM' chunk does not specify type AIFF or AIFC.\n", 0,
       0},
      {"frame count differs",
       form("AIFF", aifChunk("COMM", commPayload(2, 1000, 16, 48000)) + aifChunk("SSND", ssndPayload(ramp(3960)))),
       true, "AifcAudioFileIO: expected 1000 frames, got 990\n", 990, 54},
      {"AIFC NONE with a long COMM", form("AIFC", aifcComm + aifChunk("SSND", ssndPayload(pcm))), true, "", 100,
       8 + 4 + 8 + 38 + 16},
      {"AIFC NONE behind FVER", aifc("NONE"), true, "", 100, 12 + 12 + 34 + 16},
      {"AIFC twos", aifc("twos"), true, "", 100, 12 + 12 + 34 + 16},
      {"AIFC sowt refused", aifc("sowt"), false,
       "hostile.aif: AIFC compression type 'sowt' is not supported (16-bit samples, 2 channels at 48000 Hz; AIFC is read "
       "as big-endian integer PCM).\n", 0, 0},
      {"AIFC fl32 refused", aifc("fl32"), false,
       "hostile.aif: AIFC compression type 'fl32' is not supported (16-bit samples, 2 channels at 48000 Hz; AIFC is read "
       "as big-endian integer PCM).\n", 0, 0},
      {"SSND offset applied", form("AIFF", comm + aifChunk("SSND", ssndPayload("abcd" + pcm, 4))), true, "", 100,
       58},
      {"odd chunk and its pad", form("AIFF", aifChunk("ANNO", "abcde") + comm + aifChunk("SSND", ssndPayload(pcm))),
       true, "", 100, 68},
      {"markers read ahead of SSND", form("AIFF", comm + aifChunk("MARK", marks) + aifChunk("SSND", ssndPayload(pcm))),
       true, "", 100, 54 + 8 + 22},
      {"trailing ID3 is not samples",
       form("AIFF", comm + aifChunk("SSND", ssndPayload(pcm)) + aifChunk("ID3 ", std::string(40, 'i'))), true, "",
       100, 54},
      {"SSND size 8 runs to the end", "FORM" + be(0, 4) + "AIFF" + comm + "SSND" + be(8, 4) + be(0, 8) + pcm + "xyz",
       true, "", 100, 54},
      {"SSND size beyond the file", "FORM" + be(0, 4) + "AIFF" + comm + "SSND" + be(0x7FFFFFFF, 4) + be(0, 8) + pcm,
       true, "", 100, 54},
      {"SSND offset beyond the chunk", form("AIFF", comm + aifChunk("SSND", ssndPayload(pcm, 500))), false,
       "hostile.aif: File does not contain properly formed 'SSND' chunk.\n", 0, 0},
      {"SSND ahead of COMM", form("AIFF", aifChunk("SSND", ssndPayload(pcm)) + comm), true, "", 100, 28},
      {"0 channels", form("AIFF", aifChunk("COMM", commPayload(0, 100, 16, 48000)) + aifChunk("SSND", ssndPayload(pcm))),
       false, "hostile.aif: File does not contain properly formed 'COMM' chunk.\n", 0, 0},
      {"0 bits", form("AIFF", aifChunk("COMM", commPayload(2, 100, 0, 48000)) + aifChunk("SSND", ssndPayload(pcm))),
       false, "hostile.aif: File does not contain properly formed 'COMM' chunk.\n", 0, 0},
      {"rate 0", form("AIFF", aifChunk("COMM", commPayload(2, 100, 16, 0)) + aifChunk("SSND", ssndPayload(pcm))),
       false, "hostile.aif: File does not contain properly formed 'COMM' chunk.\n", 0, 0},
      {"33 bits", form("AIFF", aifChunk("COMM", commPayload(2, 100, 33, 48000)) + aifChunk("SSND", ssndPayload(pcm))),
       false, "hostile.aif: Samples wider than 32 bits are not supported.\n", 0, 0},
      {"short COMM", form("AIFF", aifChunk("COMM", be(2, 2) + be(100, 4)) + aifChunk("SSND", ssndPayload(pcm))), false,
       "hostile.aif: File does not contain properly formed 'COMM' chunk.\n", 0, 0},
      {"unknown chunk too large for the window",
       form("AIFF", comm + aifChunk("APPL", std::string(8192, 'a')) + aifChunk("SSND", ssndPayload(pcm))), false,
       "unknown chunk: APPL, size 8192\n", 0, 0},
      {"no SSND", form("AIFF", comm), false, "", 0, 0},
  };
  for (auto const& c : cases) {
    AudioStreamDesc desc;
    std::string out;
    AudioFileIO* r = openAif(c.bytes, desc, &out);
    expectVerdict(r, out, c.opens, c.message, c.name);
    // A refused file has no reader, so the remaining checks do not apply to it.
    if (!r) continue;
    EXPECT_EQ(r->getNumSamples(), c.frames) << c.name;
    EXPECT_EQ(static_cast<AifcAudioFileIO*>(r)->getDataOffset(), c.dataOffset) << c.name;
    // Reads deliver exactly the sample data, whatever surrounds it.
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
    // 4096 bytes is more than any row that opens has to offer, so the read is limited by the file
    // and not by the buffer.
    buf->setNumSampleBytes(4096, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    ASSERT_TRUE(r->read(*buf)) << c.name;
    EXPECT_EQ(bufBytes(*buf).substr(0, 400), (c.frames == 990 ? ramp(3960) : pcm).substr(0, 400)) << c.name;
    if (c.frames == 100) {
      // The exact count shows that the ID3 chunk or the stray "xyz" behind the samples was not
      // delivered along with them.
      EXPECT_EQ(buf->getNumSampleBytes(), 400u) << c.name;
    }
    r->release();
  }
}

TEST(AifcAudioFileIOTest, ReadStraddlesTheWalkLeftoversAndSeekRestarts) {
  // 20000 frames of 4 bytes make 80000 bytes, far more than the header, so the samples cannot all
  // come from what was read while looking for the chunks.
  std::string pcm = ramp(20000 * 4);
  std::string file = form("AIFF", aifChunk("COMM", commPayload(2, 20000, 16, 48000)) + aifChunk("SSND", ssndPayload(pcm)));
  AudioStreamDesc desc;
  AudioFileIO* r = openAif(file, desc, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(readAll(*r, desc, 1500) == pcm);
  // readAll has left the reader at the end, so the next read can return the first 8 bytes only if
  // the seek goes back to the first sample rather than to the start of the file.
  ASSERT_TRUE(r->seek(0));
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
  buf->setNumSamples(2, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  ASSERT_TRUE(r->read(*buf));
  EXPECT_EQ(bufBytes(*buf), pcm.substr(0, 8));
  // The buffer differs from the file in sample width and is made little-endian, yet the expected
  // message gives msbf on both sides, so the width is the difference it shows.
  AutoReleasePtr<PcmAudioBuf> little(PcmAudioBuf::create(48000, 24, 2, 2, AudioLsbFirst));
  std::string out = vxtest::captured([&] { EXPECT_FALSE(r->read(*little)); });
  EXPECT_TRUE(vxtest::contains(out, "AifcAudioFileIO::read() mismatch:\n  expected {48khz,16bit,2chan,msbf}\n  got "
                                    "{48khz,24bit,2chan,msbf}\n"))
      << out;
  r->release();
}

// Both seeds hold 64 / 4 = 16 frames. The first has an ANNO chunk of odd length, the second adds
// the AIFC compression type, a version chunk and a marker list. The size values lie around 8, the
// length of the SSND fields ahead of the samples, and around the 32-bit limits: 0xFFFFFFF7 + 8
// still fits as 0xFFFFFFFF, while 0xFFFFFFF8 + 8 wraps to 0.
TEST(AifcAudioFileIOTest, HostileHeadersFuzz) {
  // Size fields anywhere on an even offset; the pad bytes keep chunks even.
  fuzzHeaders({AifcAudioFileIO::openReader,
               "hostile.aif",
               {form("AIFF", aifChunk("COMM", commPayload(2, 16, 16, 48000)) + aifChunk("ANNO", "odd") +
                                 aifChunk("SSND", ssndPayload(ramp(64)))),
                form("AIFC", aifChunk("FVER", be(0xA2805140u, 4)) +
                                 aifChunk("COMM", commPayload(2, 16, 16, 48000) + "NONE" + "\x02no" + std::string(1, '\0')) +
                                 aifChunk("MARK", be(1, 2) + be(1, 2) + be(5, 4) + "\x01m") +
                                 aifChunk("SSND", ssndPayload(ramp(64))))},
               777,
               {0, 1, 7, 8, 9, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFFu},
               2,
               true,
               "COMM",
               8,
               14,
               8192},
              3000);
}
