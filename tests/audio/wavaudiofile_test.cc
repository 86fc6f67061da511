// WAV and RF64 files: headers written byte for byte, reading them back,
// parse errors and the mended faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "audio/wavaudiofileio.h"
#include "audio_test_util.h"
#include "vxtest.h"

using namespace audiotest;

namespace {

// One row is a whole round trip: the table test sets the two debug values from disable and
// threshold, writes ramp data in the given layout, compares the file with header, then reopens it
// and compares what the reader reports.
struct HeaderCase {
  char const* name;
  unsigned disable, threshold, rate, bits, ch, frames;
  // Two hex digits stand for each byte, so half the string's length is the header size: 88 digits
  // give the classic 44 bytes, 160 give 80.
  char const* header;   // expected header bytes
  AudioFormat format;   // as read back
  // Rows that leave this out take the default and get a PCM header. The A-law row sets it; its
  // layout equals that of the PCM row after it, so the coding told is the sole cause of the
  // different tag.
  AudioFormat told = AudioFormatUnknown;   // the writer's coding
};

}  // namespace

// The default header is 80 bytes: the classic 44 plus a 36-byte JUNK chunk (8 + 28). In RF64 a
// ds64 chunk of the same size stands there, so the samples start at the same offset either way. In
// the threshold row 100 frames x 4 make 400 bytes: both 32-bit sizes become 0xFFFFFFFF and ds64
// carries 0x1d8 = 472 (480 - 8) and 0x190 = 400.
TEST(WavAudioFileIOTest, WrittenHeadersAreExactAndReadBack) {
  // Expected bytes computed with Python's struct module.
  HeaderCase const cases[] = {
      {"empty, default", 0, 0, 48000, 16, 2, 0,
       "5249464648000000574156454a554e4b1c000000000000000000000000000000000000000000000000000000000000006"
       "66d7420100000000100020080bb000000ee0200040010006461746100000000",
       AudioFormatPcm},
      {"empty, classic", 1, 0, 48000, 16, 2, 0,
       "524946462400000057415645666d7420100000000100020080bb000000ee0200040010006461746100000000",
       AudioFormatPcm},
      {"8-bit 8 kHz A-law", 0, 0, 8000, 8, 1, 10,
       "5249464652000000574156454a554e4b1c000000000000000000000000000000000000000000000000000000000000006"
       "66d74201000000006000100401f0000401f000001000800646174610a000000",
       AudioFormatALaw, AudioFormatALaw},
      // No coding told: the samples are the linear PCM of the buffers, 8 kHz or not.
      {"8-bit 8 kHz PCM", 0, 0, 8000, 8, 1, 10,
       "5249464652000000574156454a554e4b1c000000000000000000000000000000000000000000000000000000000000006"
       "66d74201000000001000100401f0000401f000001000800646174610a000000",
       AudioFormatPcm},
      {"past the RF64 threshold", 0, 200, 48000, 16, 2, 100,
       "52463634ffffffff57415645647336341c000000d801000000000000900100000000000000000000000000000000000066"
       "6d7420100000000100020080bb000000ee02000400100064617461ffffffff",
       AudioFormatPcm},
      {"24-bit 6 channels 96 kHz", 0, 0, 96000, 24, 6, 10,
       "52494646fc000000574156454a554e4b1c000000000000000000000000000000000000000000000000000000000000006"
       "66d7420100000000100060000770100005e1a001200180064617461b4000000",
       AudioFormatPcm},
  };
  vxtest::TempDir dir;
  // Numbering the files gives each row a fresh path, which it needs because a writer refuses a
  // path that exists.
  int i = 0;
  for (auto const& c : cases) {
    // These are set before the write because they decide the header's form: disable 1 drops the
    // JUNK chunk and leaves 44 bytes, and the threshold of 200 is crossed by the 400 data bytes of
    // its row.
    vxtest::DebugValue d1(disableRF64, c.disable), d2(migrateRF64Threshold, c.threshold);
    std::string path = dir / ("out" + std::to_string(i++) + ".wav");
    ASSERT_TRUE(writeRamp(path, c.rate, c.bits, c.ch, c.frames, nullptr, c.told)) << c.name;
    std::string file = vxtest::readFile(path);
    size_t hdr = strlen(c.header) / 2;
    // Widths round up to whole bytes per sample: 24 bits take 3, so 10 frames of 6 channels give
    // 10 x 6 x 3 = 180 bytes, the 0xb4 in that row's data size.
    unsigned dataBytes = c.frames * c.ch * ((c.bits + 7) / 8);
    // An exact size also shows that nothing follows the samples.
    EXPECT_EQ(file.size(), hdr + dataBytes) << c.name;
    EXPECT_EQ(toHex(file.substr(0, hdr)), c.header) << c.name;
    EXPECT_EQ(file.substr(hdr), ramp(dataBytes)) << c.name;

    AudioStreamDesc desc;
    AudioFileIO* r = AudioFileIO::openReader(path.c_str(), desc, AudioFileUnknown);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->getNumSamples(), c.frames) << c.name;
    EXPECT_EQ(desc.sampleRate, c.rate);
    EXPECT_EQ(desc.bitsPerSample, c.bits);
    EXPECT_EQ(desc.channels, c.ch);
    // The description's sample count is a thirtieth of a second at the file's rate, not the length
    // of the file: 48000 gives 1600 even for the empty files, and 8000 gives 266 by integer
    // division. The length comes from getNumSamples().
    EXPECT_EQ(desc.numSamples, c.rate / 30);
    EXPECT_EQ(desc.format, c.format) << c.name;
    // The cast holds because the file just written is a WAV file. The header size is also the
    // offset of the first sample, 44 or 80 here.
    EXPECT_EQ(static_cast<WavAudioFileIO*>(r)->getHeaderSize(), hdr);
    r->release();
  }
}

// Opening reads the header through a window that also takes in the start of the samples. The first
// read must hand those bytes out before it goes on in the file, and a seek must drop that state
// and start from the first sample.
TEST(WavAudioFileIOTest, FirstReadContinuesTheReadAheadAndSeekRestarts) {
  vxtest::TempDir dir;
  // 20000 frames of stereo 16-bit: more than the 32 KiB header window.
  std::string samples = ramp(80000);
  // At 4 bytes a frame, 80000 bytes are 20000 frames, and they run well past the first 32768 bytes
  // of the file.
  std::string path = dir.file("long.wav", simpleWav(2, 48000, 16, samples));
  AudioStreamDesc desc;
  AudioFileIO* r = AudioFileIO::openReader(path.c_str(), desc, AudioFileUnknown);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getNumSamples(), 20000u);
  // No seek comes before this, so the reading crosses the join between the bytes taken with the
  // header and those still in the file. A gap or a repeat there would change the size or the
  // content.
  std::string got = readAll(*r, desc);
  EXPECT_EQ(got.size(), samples.size());
  // Compared inside EXPECT_TRUE, so that a failure does not print two strings of 80000 bytes.
  EXPECT_TRUE(got == samples);
  // Positions count from the first sample, not from the start of the file: after seek(0) the next
  // 12 bytes are samples, not the RIFF header.
  ASSERT_TRUE(r->seek(0));
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
  // Three frames of 4 bytes, the 12 bytes compared below.
  buf->setNumSamples(3, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  ASSERT_TRUE(r->read(*buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->getBuffer()), 12), samples.substr(0, 12));
  // A buffer of another format is refused with the mismatch report.
  AutoReleasePtr<PcmAudioBuf> other(PcmAudioBuf::create(44100, 16, 2, 4, AudioLsbFirst));
  // The rate alone differs, which is enough for a refusal. The report shows rates in whole kHz, so
  // 44100 appears as 44khz.
  std::string out = vxtest::captured([&] { EXPECT_FALSE(r->read(*other)); });
  EXPECT_TRUE(vxtest::contains(out, "WavAudioFileIO::read() mismatch:\n  expected {48khz,16bit,2chan,lsbf}\n  got "
                                    "{44khz,16bit,2chan,lsbf}\n"))
      << out;
  r->release();
}

// A writer's layout may change until frames are written; from then on the header has to describe
// the bytes already in the file. The refused calls leave the writer usable, which the accepted
// ones between them and the final file size show.
TEST(WavAudioFileIOTest, WriterRefusals) {
  vxtest::TempDir dir;
  expectExistingFileKept(dir, "exists.wav", AudioFileUnknown);

  AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
  std::string path = dir / "w.wav";
  AudioFileIO* w = AudioFileIO::openFileWriter(path.c_str(), d, AudioFileWav);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->setDesc(48000, 16, 2, 0));     // unchanged: accepted
  // Just below 8000, the lowest rate these tests see accepted. The two calls after it try a width
  // of zero and one channel more than the limit of 32.
  EXPECT_FALSE(w->setDesc(7999, 16, 2, 0));
  EXPECT_FALSE(w->setDesc(48000, 0, 2, 0));
  EXPECT_FALSE(w->setDesc(48000, 16, 33, 0));
  // This change goes through because no frames are written yet; a smaller one is refused below,
  // after the write.
  EXPECT_TRUE(w->setDesc(44100, 24, 1, 0));
  // The buffer has to match the layout just set. Ten frames of 3 bytes make the 30 bytes counted
  // at the end.
  AudioStreamDesc nd(44100, 24, 1, 10, AudioLsbFirst);
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(nd));
  buf->setAll(0);
  EXPECT_TRUE(w->write(*buf, false));
  // A new rate, with width and channels kept, is refused once frames are in the file.
  EXPECT_FALSE(w->setDesc(48000, 24, 1, 0));
  // Big-endian buffers are refused without a message.
  buf->setEndian(AudioMsbFirst);
  EXPECT_FALSE(w->write(*buf, false));
  w->release();
  // The 80-byte header and the 30 bytes of the one accepted write; the big-endian buffer added
  // nothing.
  EXPECT_EQ(vxtest::readFile(path).size(), 80u + 30u);
}

// The writer has to place frames by its own count, not by wherever the file position was left. The
// test breaks a header rewrite partway, moves the position into the header, and checks that the
// next frames go to 80 + 8 = 88.
TEST(WavAudioFileIOTest, FailedHeaderRewriteNeverLetsFramesOverwriteIt) {
  // The raw pointer reaches the failure switch and the contents. The reference in file keeps the
  // object alive after the writer is released, which is when contents() is read.
  memfile::MemFileIO* mem = new memfile::MemFileIO("mem.wav", BasicIOTypes::rw);
  AutoRefPtr<BasicFileIO> file(mem);
  AudioStreamDesc d(48000, 16, 1, 0, AudioLsbFirst);
  WavAudioFileIO* w = new WavAudioFileIO(file, d, WavAudioFileIO::Writer());
  ASSERT_TRUE(w->writeHeader());
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(d));
  // Four mono 16-bit samples are 8 bytes, one for each letter copied in.
  buf->setNumSamples(4, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  memcpy(buf->getBuffer(), "ABCDEFGH", 8);
  ASSERT_TRUE(w->write(*buf, false));
  // A header rewrite that fails, leaving the file position in the header...
  mem->failWritesFrom = 40;
  EXPECT_FALSE(w->writeHeader());
  // After the failed rewrite the header no longer counts as written, although the first
  // writeHeader() succeeded.
  EXPECT_FALSE(w->isHeaderWritten());
  // A value of -1 lets writes through again. Position 10, set next, is inside the header, so
  // frames written at the current position would start there and destroy it.
  mem->failWritesFrom = -1;
  mem->seek(10, BasicIOTypes::atPoint);
  // ...and the next frames still land behind the first ones.
  memcpy(buf->getBuffer(), "IJKLMNOP", 8);
  ASSERT_TRUE(w->write(*buf, false));
  w->release();   // close rewrites the header
  std::string bytes = mem->contents();
  // 80 header bytes and two writes of 8. The sizes below follow from it: 16 bytes of data, and 96
  // - 8 = 88 for RIFF, which leaves out its own id and size field.
  ASSERT_EQ(bytes.size(), 96u);
  EXPECT_EQ(bytes.substr(80), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(bytes.substr(76, 4), le(16, 4));
  EXPECT_EQ(bytes.substr(4, 4), le(88, 4));
}

namespace {

// A refused row has no reader to ask, so its frames, format and headerSize are not compared. In
// rows that open, headerSize is the offset of the first sample byte.
struct ParseCase {
  char const* name;
  std::string bytes;
  bool opens;
  char const* message;       // expected in the output ("" for none)
  unsigned long long frames; // when it opens
  AudioFormat format;
  unsigned headerSize;
};

// Opens bytes as a WAV file through the reader, as the registry would.
AudioFileIO* openBytes(std::string const& bytes, AudioStreamDesc& desc, std::string* out) {
  return openProbed(WavAudioFileIO::openReader, "hostile.wav", bytes, desc, out);
}

}  // namespace

// A chunk has 8 bytes of id and size before its payload, and the RIFF header takes 12, so
// headerSize can be worked out: the plain row is 12 + 24 + 8 = 44. With the data chunk first it is
// 12 + 8 = 20, and the reader still has to look behind the samples for fmt before it can open.
TEST(WavAudioFileIOTest, ParseTable) {
  std::string fmt16 = wavChunk("fmt ", fmtPayload(1, 2, 48000, 16));
  // The frame counts follow from these 400 bytes, rounded down: 4-byte frames give 100, and still
  // 100 with one or two stray bytes behind them; 32 channels of 8 bits give 400 / 32 = 12. In the
  // first ds64 row the stated 396 bytes win over the file's length, giving 99.
  std::string pcm = ramp(400);   // 100 stereo 16-bit frames
  // The GUID begins with the format tag, 1 for PCM. The length 14 is needed because the literal
  // starts with zero bytes: without it the string would end at the first of them and be empty.
  std::string guidPcm = le(1, 2) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  // One different byte at the end makes this another GUID, which must not pass as PCM on the
  // strength of its leading 1.
  std::string guidOther = le(1, 2) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x72", 14);
  // The 24 bytes before the GUID. The 22 counts what follows the first 18: valid bits (2), channel
  // mask (4) and GUID (16). The payload is thus 40 bytes, and the samples start at 12 + 48 + 8 =
  // 68.
  std::string extHead = le(0xFFFE, 2) + le(2, 2) + le(48000, 4) + le(192000, 4) + le(4, 2) + le(16, 2) + le(22, 2) +
                        le(16, 2) + le(3, 4);
  // Some lengths are chosen to hit an edge. A LIST of 32740 bytes ends at 12 + 8 + 32740 = 32760,
  // so the 8-byte fmt header just fills the 32768-byte window and its payload lies beyond, with 12
  // of its 16 bytes there. The 3-byte chunk is padded to 4, so its samples start at 36 + 8 + 4 + 8
  // = 56. The size 0xFFFFFFFF of an unknown chunk is printed as a signed -1.
  ParseCase const cases[] = {
      {"plain", riff(fmt16 + wavChunk("data", pcm)), true, "", 100, AudioFormatPcm, 44},
      {"not RIFF is silent", "RIFX" + le(4, 4) + "WAVE", false, "", 0, AudioFormatUnknown, 0},
      {"form type", "RIFF" + le(4, 4) + "AVI ", false, "hostile.wav: 'RIFF' chunk does not specify type WAVE.\n", 0,
       AudioFormatUnknown, 0},
      {"no data", riff(fmt16), false, "hostile.wav: File does not contain properly formed 'data' chunk.\n", 0,
       AudioFormatUnknown, 0},
      {"extensible PCM", riff(wavChunk("fmt ", extHead + guidPcm) + wavChunk("data", pcm)), true, "", 100,
       AudioFormatPcm, 68},
      {"extensible foreign GUID", riff(wavChunk("fmt ", extHead + guidOther) + wavChunk("data", pcm)), false,
       "hostile.wav: File does not contain properly formed 'fmt ' chunk.\n", 0, AudioFormatUnknown, 0},
      {"tag 0", riff(wavChunk("fmt ", fmtPayload(0, 2, 48000, 16)) + wavChunk("data", pcm)), false,
       "hostile.wav: File format is unknown.\n", 0, AudioFormatUnknown, 0},
      {"tag 3 float", riff(wavChunk("fmt ", fmtPayload(3, 1, 48000, 32)) + wavChunk("data", pcm)), true, "", 100,
       AudioFormatUnknown, 44},
      {"0 channels", riff(wavChunk("fmt ", fmtPayload(1, 0, 48000, 16)) + wavChunk("data", pcm)), false,
       "hostile.wav: File does not contain properly formed 'fmt ' chunk.\n", 0, AudioFormatUnknown, 0},
      {"0 bits", riff(wavChunk("fmt ", fmtPayload(1, 2, 48000, 0)) + wavChunk("data", pcm)), false,
       "hostile.wav: File does not contain properly formed 'fmt ' chunk.\n", 0, AudioFormatUnknown, 0},
      {"rate 0", riff(wavChunk("fmt ", fmtPayload(1, 2, 0, 16)) + wavChunk("data", pcm)), false,
       "hostile.wav: File does not contain properly formed 'fmt ' chunk.\n", 0, AudioFormatUnknown, 0},
      // Well formed, but no description holds samples this wide.
      {"33 bits", riff(wavChunk("fmt ", fmtPayload(1, 2, 48000, 33)) + wavChunk("data", pcm)), false,
       "hostile.wav: Samples wider than 32 bits are not supported.\n", 0, AudioFormatUnknown, 0},
      {"fmt cut short beyond the first window", riff(wavChunk("LIST", std::string(32740, 'x')) + fmt16.substr(0, 20)),
       false, "partial chunk at end of file.\n", 0, AudioFormatUnknown, 0},
      {"fmt cut short in the window", riff(fmt16.substr(0, 20)), false,
       "hostile.wav: File does not contain properly formed 'data' chunk.\n", 0, AudioFormatUnknown, 0},
      {"unknown chunk of 0xFFFFFFFF", riff(fmt16 + wavChunkSized("LIST", 0xFFFFFFFFu, "abcd") + wavChunk("data", pcm)),
       false, "unknown chunk: LIST, size -1\n", 0, AudioFormatUnknown, 0},
      {"unknown chunk skipped", riff(fmt16 + wavChunk("LIST", std::string(300, 'x')) + wavChunk("data", pcm)), true, "",
       100, AudioFormatPcm, 352},
      {"trailing chunk is footer", riff(fmt16 + wavChunk("data", pcm) + wavChunk("id3 ", "tag!")), true, "", 100,
       AudioFormatPcm, 44},
      {"data size 0 runs to the end", riff(fmt16 + wavChunkSized("data", 0, pcm + "x")), true, "", 100,
       AudioFormatPcm, 44},
      {"data size beyond the file", riff(fmt16 + wavChunkSized("data", 0x7FFFFFF0u, pcm + "xy")), true, "", 100,
       AudioFormatPcm, 44},
      {"data before fmt", riff(wavChunk("data", pcm) + wavChunk("LIST", "abcd") + fmt16), true, "", 100,
       AudioFormatPcm, 20},
      {"data before fmt, fmt missing", riff(wavChunk("data", pcm) + wavChunk("LIST", "abcd")), false,
       "hostile.wav: File does not contain properly formed 'fmt ' chunk.\n", 0, AudioFormatUnknown, 0},
      {"RF64 sizes from ds64",
       riff(wavChunk("ds64", le(400 + 72, 8) + le(396, 8) + le(0, 8) + le(0, 4)) + fmt16 +
                wavChunkSized("data", 0xFFFFFFFFu, pcm),
            "RF64"),
       true, "", 99, AudioFormatPcm, 80},
      // A 64-bit data size beyond any file is a truncated recording, as a
      // 32-bit one is (its sum with the header size must not wrap).
      {"RF64 data size of 2^64 - 1",
       riff(wavChunk("ds64", le(400 + 72, 8) + le(0xFFFFFFFFFFFFFFFFull, 8) + le(0, 8) + le(0, 4)) + fmt16 +
                wavChunkSized("data", 0xFFFFFFFFu, pcm),
            "RF64"),
       true, "", 100, AudioFormatPcm, 80},
      {"short fmt read as 16 bytes", riff(wavChunkSized("fmt ", 2, fmtPayload(1, 2, 48000, 16)) + wavChunk("data", pcm)),
       true, "", 100, AudioFormatPcm, 44},
      // A chunk of odd size is followed by a pad byte its size does not count.
      {"odd chunk and its pad byte",
       riff(fmt16 + wavChunk("odd ", "abc") + std::string(1, '\0') + wavChunk("data", pcm)), true, "", 100,
       AudioFormatPcm, 56},
      {"odd fmt and its pad byte", riff(wavChunk("fmt ", fmtPayload(1, 2, 48000, 16) + "x") + std::string(1, '\0') +
                                          wavChunk("data", pcm)),
       true, "", 100, AudioFormatPcm, 46},
      {"data before fmt, odd data and its pad byte",
       riff(wavChunk("data", pcm + "x") + std::string(1, '\0') + fmt16), true, "", 100, AudioFormatPcm, 20},
      // Chunks larger than the header window ahead of the samples are stepped
      // over in the file.
      {"chunk larger than the window", riff(fmt16 + wavChunk("JUNK", std::string(40000, 'j')) + wavChunk("data", pcm)),
       true, "", 100, AudioFormatPcm, 36 + 40008 + 8},
      {"odd chunk larger than the window",
       riff(wavChunk("bext", std::string(40001, 'b')) + std::string(1, '\0') + fmt16 + wavChunk("data", pcm)), true, "",
       100, AudioFormatPcm, 12 + 40010 + 24 + 8},
      {"chunk larger than the window running past the end",
       riff(fmt16 + wavChunkSized("LIST", 40000, std::string(100, 'l') + wavChunk("data", pcm))), false,
       "unknown chunk: LIST, size 40000\n", 0, AudioFormatUnknown, 0},
      // The coding is the tag's, whatever the rate and width.
      {"8-bit 8 kHz PCM", riff(wavChunk("fmt ", fmtPayload(1, 1, 8000, 8)) + wavChunk("data", pcm)), true, "", 400,
       AudioFormatPcm, 44},
      {"8-bit 8 kHz A-law", riff(wavChunk("fmt ", fmtPayload(6, 1, 8000, 8)) + wavChunk("data", pcm)), true, "", 400,
       AudioFormatALaw, 44},
      {"A-law at 16 kHz", riff(wavChunk("fmt ", fmtPayload(6, 1, 16000, 8)) + wavChunk("data", pcm)), true, "", 400,
       AudioFormatALaw, 44},
      {"mu-law", riff(wavChunk("fmt ", fmtPayload(7, 1, 8000, 8)) + wavChunk("data", pcm)), false,
       "hostile.wav: mu-law samples are not supported.\n", 0, AudioFormatUnknown, 0},
      // The writers' channel limit.
      {"32 channels", riff(wavChunk("fmt ", fmtPayload(1, 32, 48000, 8)) + wavChunk("data", pcm)), true, "", 12,
       AudioFormatPcm, 44},
      {"33 channels", riff(wavChunk("fmt ", fmtPayload(1, 33, 48000, 8)) + wavChunk("data", pcm)), false,
       "hostile.wav: 'fmt ' chunk: channel count 33 is above the limit of 32.\n", 0, AudioFormatUnknown, 0},
      {"65535 channels", riff(wavChunk("fmt ", fmtPayload(1, 65535, 48000, 16)) + wavChunk("data", pcm)), false,
       "hostile.wav: 'fmt ' chunk: channel count 65535 is above the limit of 32.\n", 0, AudioFormatUnknown, 0},
  };
  for (auto const& c : cases) {
    // A fresh description for each row, so that the format checked below was set by this open and
    // not left by the row before.
    AudioStreamDesc desc;
    std::string out;
    AudioFileIO* r = openBytes(c.bytes, desc, &out);
    expectVerdict(r, out, c.opens, c.message, c.name);
    // The rest of the row uses the reader, so a refused file ends here.
    if (!r) continue;
    EXPECT_EQ(r->getNumSamples(), c.frames) << c.name;
    EXPECT_EQ(desc.format, c.format) << c.name;
    EXPECT_EQ(static_cast<WavAudioFileIO*>(r)->getHeaderSize(), c.headerSize) << c.name;
    // The first frames read are the first sample bytes, whatever the layout.
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
    // At least 8 bytes, but no less than one frame: 32 channels of 8 bits need 32 bytes, while a
    // 16-bit stereo frame has 4 and the buffer takes two of them.
    buf->setNumSampleBytes(std::max(8u, desc.getNumSampleBytes(1u)), PcmAudioBuf::DiscardData,
                           PcmAudioBuf::KeepAlloc);
    ASSERT_TRUE(r->read(*buf)) << c.name;
    // The buffer can be longer than 8 bytes, so both sides are cut to the same length.
    EXPECT_EQ(bufBytes(*buf).substr(0, 8), pcm.substr(0, 8)) << c.name;
    r->release();
  }
}

// WAV keeps PCM samples of up to 8 bits unsigned: readers and writers
// describe them so, and only them.
TEST(WavAudioFileIOTest, EightBitPcmIsDescribedUnsigned) {
  // The tag is the coding in the fmt chunk: 1 for PCM, 3 for float, 6 for A-law. A-law has 8 bits
  // too, so the width alone does not make samples unsigned; width and tag decide together.
  struct Case {
    char const* name;
    unsigned tag, rate, bits;
    bool isUnsigned;
  } const cases[] = {
      {"8-bit PCM", 1, 48000, 8, true},   {"8-bit 8 kHz PCM", 1, 8000, 8, true}, {"4-bit PCM", 1, 48000, 4, true},
      {"16-bit PCM", 1, 48000, 16, false}, {"A-law", 6, 8000, 8, false},         {"float", 3, 48000, 32, false},
  };
  for (auto const& c : cases) {
    AudioStreamDesc desc;
    std::string out;
    std::string bytes = riff(wavChunk("fmt ", fmtPayload(c.tag, 1, c.rate, c.bits)) + wavChunk("data", ramp(64)));
    AudioFileIO* r = openBytes(bytes, desc, &out);
    ASSERT_NE(r, nullptr) << c.name << out;
    // Checked twice: in the description filled in by the open and in the one the reader keeps.
    EXPECT_EQ(desc.hasUnsignedSamples(), c.isUnsigned) << c.name;
    EXPECT_EQ(r->getDesc().hasUnsignedSamples(), c.isUnsigned) << c.name;
    r->release();
  }

  // A writer's 8-bit samples are unsigned PCM, at 8 kHz too, until it is
  // told they are A-law; a format change describes the new samples.
  vxtest::TempDir dir;
  std::string path = dir / "w.wav";
  AudioStreamDesc d(48000, 8, 1, 0, AudioLsbFirst);
  AudioFileIO* w = AudioFileIO::openFileWriter(path.c_str(), d, AudioFileWav);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(d.hasUnsignedSamples());
  EXPECT_TRUE(w->getDesc().hasUnsignedSamples());
  // This is also the layout of the A-law row above, so it shows that a layout alone does not
  // change the coding.
  ASSERT_TRUE(w->setDesc(8000, 8, 1, 0));
  EXPECT_TRUE(w->getDesc().hasUnsignedSamples());
  EXPECT_EQ(w->getDesc().format, AudioFormatPcm);
  // The layout stays and the coding changes, and the sign with it: A-law bytes are codes, not
  // unsigned levels.
  ASSERT_TRUE(w->setCoding(AudioFormatALaw));
  EXPECT_FALSE(w->getDesc().hasUnsignedSamples());
  EXPECT_EQ(w->getDesc().format, AudioFormatALaw);
  // Back to PCM first, so that the two layout changes after it are judged as PCM: 8 bits are
  // unsigned, 16 are not.
  ASSERT_TRUE(w->setCoding(AudioFormatPcm));
  ASSERT_TRUE(w->setDesc(44100, 8, 2, 0));
  EXPECT_TRUE(w->getDesc().hasUnsignedSamples());
  ASSERT_TRUE(w->setDesc(44100, 16, 2, 0));
  EXPECT_FALSE(w->getDesc().hasUnsignedSamples());
  w->release();
  // A writer with no file follows the same rule; d still describes 8-bit PCM.
  AudioFileIO* mem = AudioFileIO::openMemWriter(d, AudioFileWav);
  ASSERT_NE(mem, nullptr);
  EXPECT_TRUE(mem->getDesc().hasUnsignedSamples());
  mem->release();
}

// Both starting headers are valid. The second keeps its sizes in ds64: 12 + 36 + 24 + 8 + 64 = 144
// bytes, less 8, is the 136 there. The large values sit at the edges of signed and unsigned 32-bit
// numbers, where adding the 8 bytes of a chunk header can wrap: 0xFFFFFFF8 + 8 becomes 0. Counted
// from the start of a fmt chunk, the channel count lies at 8 + 2 = 10 and the sample width at 8 +
// 14 = 22.
TEST(WavAudioFileIOTest, HostileHeadersFuzz) {
  // Seeded mutations of valid headers: truncations, sizes near 2^32, zero
  // channels or bits. Each must fail or open cleanly, read within the 32 KiB
  // window, and never hang.
  // Every chunk header sits at a multiple of 4 here.
  fuzzHeaders({WavAudioFileIO::openReader,
               "hostile.wav",
               {riff(wavChunk("fmt ", fmtPayload(1, 2, 48000, 16)) + wavChunk("LIST", "INFOabcd") +
                     wavChunk("data", ramp(64))),
                riff(wavChunk("ds64", le(136, 8) + le(64, 8) + le(0, 8) + le(0, 4)) +
                         wavChunk("fmt ", fmtPayload(1, 2, 48000, 16)) + wavChunkSized("data", 0xFFFFFFFFu, ramp(64)),
                     "RF64")},
               12345,
               {0, 1, 7, 8, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFEu, 0xFFFFFFFFu},
               4,
               false,
               "fmt ",
               10,
               22,
               32768},
              3000);
}

// Without a file, writing the header succeeds, while the calls that move or place samples fail and
// leave the count at 0. Once a file is set, the same writer places samples in it.
TEST(WavAudioFileIOTest, MemWriterKeepsCountsWithoutAFile) {
  AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
  AudioFileIO* w = AudioFileIO::openMemWriter(d, AudioFileWav);
  ASSERT_NE(w, nullptr);
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(d));
  EXPECT_FALSE(w->write(*buf, false));
  EXPECT_FALSE(w->read(*buf));
  AudioOffsetInfo info;
  EXPECT_FALSE(w->getMediaOffset(AudioOffsetReq(0, 1), info));
  EXPECT_FALSE(w->addSamples(AudioOffsetReq(0, 1), info));
  EXPECT_EQ(w->getNumSamples(), 0u);
  EXPECT_TRUE(w->writeHeader());
  // A file attached later takes the header and the frames.
  memfile::MemFileIO* mem = new memfile::MemFileIO("late.wav", BasicIOTypes::rw);
  w->setFp(AutoRefPtr<BasicFileIO>(mem));
  // No sample bytes are written here. The call gives them their place: offset 80, behind the
  // header, and 10 frames x 4 = 40 bytes.
  EXPECT_TRUE(w->addSamples(AudioOffsetReq(0, 10), info));
  EXPECT_EQ(info.offset, 80u);
  EXPECT_EQ(info.size, 40u);
  // A second reference, taken while the writer still holds the file, so that mem outlives the
  // release below.
  AutoRefPtr<BasicFileIO> keep(mem);
  w->release();
  // The close takes the data size from the samples added, so it reads 40 although no sample bytes
  // were stored.
  EXPECT_EQ(mem->contents().substr(76, 4), le(40, 4));
}

TEST(WavAudioFileIOTest, DebugDumpsOfChunksAndData) {
  // Set before the open, because the chunk lines are printed while the header is parsed.
  vxtest::DebugValue chunks(showWavChunks, 1), data(showWavData, 1);
  AudioStreamDesc desc;
  std::string out;
  // 52 bytes are 13 stereo frames. The RIFF size shown is 44 + 52 - 8 = 88 = 0x58, and the data
  // size 52 = 0x34.
  AudioFileIO* r = openBytes(simpleWav(2, 48000, 16, ramp(52)), desc, &out);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(vxtest::contains(out, "wav read hostile.wav header:\nRIFF: size=0x58, WAVE\n")) << out;
  EXPECT_TRUE(vxtest::contains(out, "fmt : size=16, fmt=1, chan=2, srate=48000, brate=192000, bits=16, frames=0\n"))
      << out;
  EXPECT_TRUE(vxtest::contains(out, "data: size=0x34\n")) << out;
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
  // All 13 frames at once, which are 26 samples: two lines of 12 and one of 2, at byte offsets 0,
  // 24 and 48. The empty line at 52 gives the end.
  buf->setNumSamples(13, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  // An ASSERT in the lambda leaves the lambda, not the test, so the comparison below still runs
  // after a failed read.
  out = vxtest::captured([&] { ASSERT_TRUE(r->read(*buf)); });
  // Twelve 2-byte samples on a line, in memory order; the note only once.
  EXPECT_EQ(out,
            "read (output printed as big-endian):\n"
            "0       : 0x030a 1118 1f26 2d34 3b42 4950 575e 656c 737a 8188 8f96 9da4 \n"
            "24      : 0xabb2 b9c0 c7ce d5dc e3ea f1f8 ff06 0d14 1b22 2930 373e 454c \n"
            "48      : 0x535a 6168 \n"
            "52      :\n");
  // The samples are used up, so this read has none to print. Its result is not checked; what
  // counts is that the heading comes without the note on byte order.
  buf->setNumSamples(1, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  out = vxtest::captured([&] { r->read(*buf); });
  EXPECT_EQ(out, "read:\n0       :\n");
  r->release();
}
