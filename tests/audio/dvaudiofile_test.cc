// DV audio files: writing with locked sample counts, the formats that can
// be written and the messages of the refusals, reading frame by frame, and
// ffmpeg's DV files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/dv/dvaudiofileio.h"
#include "audio/pcmaudiobuf.h"
#include "codecs/dv_test_util.h"
#include "foundation/autorefptr.h"
#include "vxtest.h"

namespace dvaudiofile_test {

using dvtest::Bytes;
using dvtest::Chain;
using dvtest::FrameSpec;

// count frames of stereo (or channels) 16-bit samples, sample k of channel
// c being (first + k) * 3 + c.
AutoReleasePtr<PcmAudioBuf> ramp(unsigned first, unsigned count, unsigned channels = 2, unsigned rate = 48000) {
  // The buffer is declared least significant byte first and then filled through an int16_t
  // pointer, so the values come out right only on a little-endian host.
  AutoReleasePtr<PcmAudioBuf> b(PcmAudioBuf::create(rate, 16, channels, count, AudioLsbFirst));
  b->setNumSamples(count, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  int16_t* p = reinterpret_cast<int16_t*>(b->getBuffer());
  // Sample 1600 of channel 0 gets 4800 and of channel 1 gets 4801, so a value read back tells
  // which sample and channel it came from. The cast would wrap above 32767, which the counts used
  // here stay below.
  for (unsigned k = 0; k < count; ++k)
    for (unsigned c = 0; c < channels; ++c) p[k * channels + c] = static_cast<int16_t>((first + k) * 3 + c);
  return b;
}

// The audio of one frame of a file, through a parser of its own.
AutoReleasePtr<PcmAudioBuf> frameAudio(std::string const& file, unsigned frameBytes, unsigned n) {
  // Frame n covers the bytes from n * frameBytes up to (n + 1) * frameBytes. Nothing checks the
  // range, so the file must hold at least n + 1 frames.
  Bytes one(file.begin() + n * frameBytes, file.begin() + (n + 1) * frameBytes);
  Chain chain(one);
  // The parser is constructed with std625 even when the caller passes a 120000-byte NTSC frame;
  // the sample counts expected by the tests rest on it following the frame data.
  DvParse parser(std625, bitrateNone);
  AutoReleasePtr<PcmAudioBuf> buf(parser.allocMatchingAudio(chain.get()));
  // A failed extraction also gives a null result, so callers test the pointer before they look at
  // samples.
  if (buf.get() && !parser.extractAudio(*chain, *buf)) buf = nullptr;
  return buf;
}

// Builds one frame from the spec and repeats it, so the frames start out byte for byte equal and a
// later difference comes from what was written. Returns the path inside dir, which must outlive
// its use.
std::string dvFile(vxtest::TempDir const& dir, char const* name, FrameSpec const& spec, unsigned frames) {
  Bytes f = dvtest::buildFrame(spec);
  std::string all;
  for (unsigned i = 0; i < frames; ++i) all.append(f.begin(), f.end());
  return dir.file(name, all);
}

// Two writes of 1601 and 1602 samples meet NTSC frames that take 1600 and 1602. The first leaves
// one sample over; with the second that makes 1603, enough for frame 1 and one sample more, which
// cannot complete frame 2.
TEST(DvAudioFile, WritesFramesOfLockedCounts) {
  vxtest::TempDir dir;
  FrameSpec ntsc;
  ntsc.standard = std525;
  std::string path = dvFile(dir, "ntsc.dv", ntsc, 3);
  AudioStreamDesc desc(48000, 16, 2, 0, AudioLsbFirst);
  AutoReleasePtr<AudioFileIO> w(AudioFileIO::openFileWriter(path.c_str(), desc, AudioFileDv));
  ASSERT_TRUE(w.get());
  // The writer reports the raw type although it was opened with AudioFileDv.
  EXPECT_EQ(w->getType(), AudioFileRaw);
  AutoReleasePtr<PcmAudioBuf> first = ramp(0, 1601);
  ASSERT_TRUE(w->write(*first, false));
  // 1600 samples went into frame 0; one waits.
  EXPECT_FALSE(w->setDesc(44100, 16, 2, 0)) << "writing has begun";
  // Continues the ramp at 1601, so any sample lost or doubled between the two writes shifts the
  // values checked below.
  AutoReleasePtr<PcmAudioBuf> second = ramp(1601, 1602);
  ASSERT_TRUE(w->write(*second, false));
  // Releases the writer before the file is read back through other handles.
  w = nullptr;

  std::string file = vxtest::readFile(path);
  AutoReleasePtr<PcmAudioBuf> f0 = frameAudio(file, 120000, 0), f1 = frameAudio(file, 120000, 1);
  ASSERT_TRUE(f0.get() && f1.get());
  EXPECT_EQ(f0->getNumSamples(), 1600u);
  EXPECT_EQ(f1->getNumSamples(), 1602u);
  int16_t const* a = reinterpret_cast<int16_t const*>(f0->getBuffer());
  int16_t const* b = reinterpret_cast<int16_t const*>(f1->getBuffer());
  // Samples are interleaved, so 2 * 1599 + 1 is channel 1 of the last sample in frame 0.
  EXPECT_EQ(a[2 * 1599 + 1], 1599 * 3 + 1);
  EXPECT_EQ(b[0], 1600 * 3) << "frame 1 starts with the sample that waited";
  // The last sample of frame 1 is number 1600 + 1601 = 3201 of the whole ramp.
  EXPECT_EQ(b[2 * 1601], 3201 * 3);
  // Frame 2 was never completed and keeps its own (zero) audio packs.
  AutoReleasePtr<PcmAudioBuf> f2 = frameAudio(file, 120000, 2);
  ASSERT_TRUE(f2.get());
  EXPECT_EQ(reinterpret_cast<int16_t const*>(f2->getBuffer())[0], 0x5555);

  // Read back through the audio-file layer, frame by frame.
  AudioStreamDesc rd;
  AutoReleasePtr<AudioFileIO> r(AudioFileIO::openReader(path.c_str(), rd, AudioFileUnknown));
  ASSERT_TRUE(r.get());
  EXPECT_EQ(rd.sampleRate, 48000u);
  EXPECT_EQ(rd.channels, 2u);
  // This is the frame count for sizing a buffer, with room for both 1600 and 1602, and not the
  // length of the file, which getNumSamples() gives.
  EXPECT_EQ(rd.numSamples, 1620u);
  EXPECT_EQ(r->getNumSamples(), 4804u) << "1600 + 1602 + 1602, as the frames carry them";
  // Reading is strictly sequential: seeking, offset queries and format changes are all refused.
  EXPECT_FALSE(r->seek(0));
  AudioOffsetInfo info;
  EXPECT_FALSE(r->getMediaOffset(AudioOffsetReq(0, 1), info));
  EXPECT_FALSE(r->addSamples(AudioOffsetReq(0, 1), info));
  EXPECT_FALSE(r->setDesc(48000, 16, 2, 0)) << "read-only";
  // One buffer sized from the description serves every read; each read sets its sample count to
  // that of the frame.
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(rd));
  ASSERT_TRUE(r->read(*buf));
  EXPECT_EQ(buf->getNumSamples(), 1600u);
  ASSERT_TRUE(r->read(*buf));
  EXPECT_EQ(reinterpret_cast<int16_t const*>(buf->getBuffer())[0], 1600 * 3);
  ASSERT_TRUE(r->read(*buf));
  EXPECT_FALSE(r->read(*buf)) << "three frames";
  AutoReleasePtr<PcmAudioBuf> other(PcmAudioBuf::create(44100, 16, 2, 1000, AudioLsbFirst));
  EXPECT_FALSE(r->read(*other));
}

// Each format is tried with the file writer and the memory writer, which must agree on what they
// accept. channelsAfter is the count left in the caller's description, which the open call may
// change: a request for 6 channels succeeds with 4.
TEST(DvAudioFile, WhatCanBeWritten) {
  vxtest::TempDir dir;
  std::string path = dvFile(dir, "pal.dv", FrameSpec(), 2);
  struct Case {
    unsigned rate, bits, channels;
    bool opens;
    unsigned channelsAfter;
    char const* message;
  } const cases[] = {
      {48000, 24, 2, false, 2, "can't write 48khz,24-bit,2-channel audio into DV.\n"},
      {96000, 16, 2, false, 2, "can't write 96khz,16-bit,2-channel audio into DV.\n"},
      {48000, 16, 6, true, 4, nullptr},
      {32000, 16, 4, true, 4, nullptr},
      {44100, 16, 0, false, 0, "can't write 44khz,16-bit,0-channel audio into DV.\n"},
  };
  for (Case const& c : cases) {
    vxtest::LogCapture log;
    AudioStreamDesc d(c.rate, c.bits, c.channels, 0, AudioLsbFirst);
    AutoReleasePtr<AudioFileIO> w(AudioFileIO::openFileWriter(path.c_str(), d, AudioFileDv));
    EXPECT_EQ(w.get() != nullptr, c.opens) << c.rate << "/" << c.bits << "/" << c.channels;
    EXPECT_EQ(d.channels, c.channelsAfter);
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.bare();
    }
    // Needs a fresh description, since opening the file writer may already have reduced the
    // channels in d.
    AudioStreamDesc m(c.rate, c.bits, c.channels, 0, AudioLsbFirst);
    AutoReleasePtr<AudioFileIO> mem(AudioFileIO::openMemWriter(m, AudioFileDv));
    EXPECT_EQ(mem.get() != nullptr, c.opens);
    if (mem.get()) {
      // Uses the description as adjusted by the open call, so the buffer matches the writer and
      // the refusal is due to the missing file and not to the format.
      AutoReleasePtr<PcmAudioBuf> b = ramp(0, 4000, m.channels, m.sampleRate);
      EXPECT_FALSE(mem->write(*b, false)) << "no file";
      EXPECT_EQ(mem->getNumSamples(), 0u);
    }
  }

  vxtest::LogCapture log;
  AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
  std::string missing = dir / "missing.dv";
  EXPECT_EQ(AudioFileIO::openFileWriter(missing.c_str(), d, AudioFileDv), nullptr);
  EXPECT_TRUE(vxtest::contains(log.bare(),
                               missing + " does not exist.\nDV files must preexist before writing audio into them.\n"))
      << log.bare();
  FrameSpec silent;
  // Without these packs the frame carries no audio yet; opening it for writing still succeeds,
  // with a warning.
  silent.aaux = false;
  std::string quiet = dvFile(dir, "quiet.dv", silent, 1);
  AutoReleasePtr<AudioFileIO> w(AudioFileIO::openFileWriter(quiet.c_str(), d, AudioFileDv));
  EXPECT_TRUE(w.get());
  EXPECT_TRUE(log.has("Warning: " + quiet + " currently has no audio\n"));
  // A wrong buffer, and a format change before the first frame.
  AutoReleasePtr<PcmAudioBuf> mono = ramp(0, 100, 1);
  EXPECT_FALSE(w->write(*mono, false));
  EXPECT_TRUE(log.has("Write: Expected 48khz,16-bit,2-channel audio.\n"));
  EXPECT_TRUE(log.has("got 48khz,16-bit,1-channel audio.\n"));
  // Allowed here because the refused mono buffer does not count as a write, unlike the writer
  // above that had already filled a frame.
  EXPECT_TRUE(w->setDesc(32000, 16, 2, 0));
  EXPECT_EQ(w->getDesc().sampleRate, 32000u);
  EXPECT_EQ(w->getDesc().numSamples, 3200u);
  // At 25 frames a second, 32000 Hz gives 1280 samples a frame, so this one write completes the
  // file's single frame.
  AutoReleasePtr<PcmAudioBuf> b32 = ramp(0, 1280, 2, 32000);
  EXPECT_TRUE(w->write(*b32, false));
  w = nullptr;
  // 144000 bytes is the size of a PAL frame, the default standard of FrameSpec.
  AutoReleasePtr<PcmAudioBuf> f0 = frameAudio(vxtest::readFile(quiet), 144000, 0);
  ASSERT_TRUE(f0.get());
  EXPECT_EQ(f0->getSampleRate(), 32000u);
  EXPECT_EQ(f0->getNumSamples(), 1280u);
  EXPECT_FALSE(AudioFileIO::openReader((dir / "nothing.dv").c_str(), d, AudioFileDv));
}

TEST(DvAudioFile, FfmpegFile) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string src = dvtest::fixture("pal25", 3);
  ASSERT_FALSE(src.empty());
  vxtest::TempDir dir;
  // What we write into a copy, ffmpeg decodes: the copy is written first so
  // that one run of ffmpeg decodes both files.
  std::string copy = dir / "copy.dv";
  vxtest::writeFile(copy, vxtest::readFile(src));
  AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
  AutoReleasePtr<AudioFileIO> w(AudioFileIO::openFileWriter(copy.c_str(), d, AudioFileUnknown));
  ASSERT_TRUE(w.get());
  // 48000 / 25 = 1920 samples fill a PAL frame, so the ramp fills all three frames with nothing
  // left waiting, and the decoded copy can be compared with it whole.
  AutoReleasePtr<PcmAudioBuf> all = ramp(100, 3 * 1920);
  ASSERT_TRUE(w->write(*all, false));
  w = nullptr;
  // The first input's audio goes to ref.raw and the second's to back.raw. The s16le format has no
  // header, so both can be compared byte for byte with buffer contents.
  dvtest::run("ffmpeg -v error -y -i " + src + " -i " + copy + " -map 0:a:0 -f s16le " + dir / "ref.raw" +
              " -map 1:a:0 -f s16le " + dir / "back.raw");
  // Reading equals ffmpeg's decoding.
  std::string ref = vxtest::readFile(dir / "ref.raw");
  AudioStreamDesc rd;
  AutoReleasePtr<AudioFileIO> r(AudioFileIO::openReader(src.c_str(), rd, AudioFileUnknown));
  ASSERT_TRUE(r.get());
  std::string got;
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(rd));
  while (r->read(*buf)) got.append(reinterpret_cast<char const*>(buf->getBuffer()), buf->getNumSampleBytes());
  // Compares inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary data.
  EXPECT_TRUE(got == ref) << got.size() << " against " << ref.size();
  std::string back = vxtest::readFile(dir / "back.raw");
  EXPECT_TRUE(back == std::string(reinterpret_cast<char const*>(all->getBuffer()), all->getNumSampleBytes()));
}

}  // namespace dvaudiofile_test
