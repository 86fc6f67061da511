// Transport-stream audio delivered as WAV images: the header image, MPEG
// audio decoded (against ffmpeg's decode), AC-3 as SMPTE 337M bursts,
// SMPTE 302M words back to PCM (against ffmpeg's), streams without a
// usable header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "ts_fixtures.h"

namespace tswav_test {

using tsfix::openBytes;
using tsfix::openPath;
using tstest::TsWriter;

uint8_t const kImage16[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16,  0,   0,   0,   1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0,
                              4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
uint8_t const kImage24[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16,  0,   0,   0,   1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0x65, 0x04, 0,
                              6,   0,   24,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};

std::vector<uint8_t> bytesOf(std::string const& path) {
  std::string s = vxtest::readFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> readAt(TsDemux& d, int stream, unsigned long long offset, unsigned n) {
  std::vector<uint8_t> b(n, 0xEE);
  b.resize(d.readStream(0, stream, b.data(), offset, n));
  return b;
}

// Where needle (at least 64 bytes) first occurs in hay, at a multiple of
// step; -1 when nowhere.
long findAt(std::vector<uint8_t> const& hay, std::vector<uint8_t> const& needle, size_t step) {
  for (size_t at = 0; at + needle.size() <= hay.size(); at += step)
    if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(at))) return static_cast<long>(at);
  return -1;
}

TEST(TsWav, HeaderImagesAndPartialReads) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  auto o = openPath(tsfix::fourStreams());
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  for (int stream : {1, 2}) EXPECT_EQ(readAt(d, stream, 0, 44), std::vector<uint8_t>(kImage16, kImage16 + 44));
  EXPECT_EQ(readAt(d, 3, 0, 44), std::vector<uint8_t>(kImage24, kImage24 + 44));
  EXPECT_EQ(readAt(d, 1, 0, 2), (std::vector<uint8_t>{'R', 'I'}));
  // Ten bytes at 40: the data size's zeros, then the first six PCM bytes.
  std::vector<uint8_t> const pcm = readAt(d, 1, 44, 6);
  std::vector<uint8_t> const tail = readAt(d, 1, 40, 10);
  ASSERT_EQ(tail.size(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 4, tail.end()), pcm);
}

TEST(TsWav, Mp2DecodesLikeFfmpegAndSmallReadsDeliverEachByteOnce) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string ts = tsfix::fourStreams();
  auto o = openPath(ts);
  ASSERT_TRUE(o->ok);
  std::vector<uint8_t> whole = tsfix::readAll(*o->demux, 1, 1 << 20, 2u << 20);
  EXPECT_EQ(o->channel(1)->frameSize, 768u);   // 256 kbit/s at 48 kHz
  ASSERT_GT(whole.size(), 44u + 100 * 4608);
  // Consecutive 1000-byte reads give the same bytes as large ones.
  std::vector<uint8_t> small = tsfix::readAll(*o->demux, 1, 1000, whole.size());
  small.resize(std::min(small.size(), whole.size()));
  EXPECT_TRUE(small == whole);
  // Against ffmpeg's decode: our stream starts at a frame of ffmpeg's.
  std::string pcmPath = tsfix::fourStreamsCopies().mp2Pcm;
  ASSERT_FALSE(pcmPath.empty());
  std::vector<uint8_t> ref = bytesOf(pcmPath);
  std::vector<int16_t> ours((whole.size() - 44) / 2), theirs(ref.size() / 2);
  memcpy(ours.data(), whole.data() + 44, ours.size() * 2);
  memcpy(theirs.data(), ref.data(), theirs.size() * 2);
  // The best frame-aligned match of our frames 2 to 4 in ffmpeg's output.
  size_t const frame = 2304;   // samples of one stereo frame
  size_t best = 0;
  double bestErr = 1e300;
  for (size_t at = 0; at + 5 * frame <= theirs.size(); at += frame) {
    double err = 0;
    for (size_t i = 2 * frame; i < 5 * frame; ++i) err += std::fabs(double(ours[i]) - theirs[at + i]);
    if (err < bestErr) bestErr = err, best = at;
  }
  double signal = 0, noise = 0;
  int worst = 0;
  size_t const n = std::min(ours.size(), theirs.size() - best);
  for (size_t i = frame; i < n; ++i) {
    double const diff = double(ours[i]) - theirs[best + i];
    signal += double(theirs[best + i]) * theirs[best + i];
    noise += diff * diff;
    worst = std::max(worst, static_cast<int>(std::fabs(diff)));
  }
  EXPECT_GT(n, 50 * frame);
  EXPECT_LE(worst, 4);
  EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 60.0);
}

// A read that runs past the stream's end primes the decoder with the last
// frame and then finds nothing to decode. Two readers of one stream take
// turns: the other's next frame must not be decoded on top of that.
TEST(TsWav, Mp2FrameAfterAReadPastTheEndDecodesAsInOrder) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string ts = tsfix::fourStreams();
  auto o = openPath(ts);
  ASSERT_TRUE(o->ok);
  std::vector<uint8_t> const whole = tsfix::readAll(*o->demux, 1, 1 << 20, 2u << 20);
  auto coded = openPath(ts, false);
  ASSERT_TRUE(coded->ok);
  unsigned const frameSize = o->channel(1)->frameSize;
  ASSERT_EQ(frameSize, 768u);
  size_t const frames = (tsfix::readAll(*coded->demux, 1).size() - o->channel(1)->skipBytes) / frameSize;
  unsigned const unit = 4608;   // PCM bytes of one stereo 16-bit frame
  ASSERT_GT(frames, 120u);
  ASSERT_GE(whole.size(), 44 + frames * unit);
  auto fresh = openPath(ts);
  ASSERT_TRUE(fresh->ok);
  TsDemux& d = *fresh->demux;
  for (size_t k : {size_t{100}, size_t{40}, frames - 3}) {
    readAt(d, 1, 44 + k * unit, unit);
    std::vector<uint8_t> const beyond = readAt(d, 1, 44 + frames * unit, 1000);
    EXPECT_TRUE(std::all_of(beyond.begin(), beyond.end(), [](uint8_t x) { return x == 0; })) << k;
    std::vector<uint8_t> const next = readAt(d, 1, 44 + (k + 1) * unit, unit);
    auto const from = whole.begin() + static_cast<long>(44 + (k + 1) * unit);
    EXPECT_TRUE(std::equal(next.begin(), next.end(), from, from + unit)) << k;
  }
}

// Reads at random places of decoded MPEG audio, after one pass over it,
// deliver the bytes of the pass: mono noise at 44.1 and 48 kHz, where a
// frame's samples differ with the count of frames its decoder was fed
// unless that count is kept. The reads take the stream's own packets
// (not a walk of the file) and prime a decoder with little more than the
// frame before each read's first.
TEST(TsWav, Mp2RandomReadsAfterAPassEqualThePass) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (unsigned rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    std::string const ts = codectest::fixture(
        "random_mp2_mono_" + std::to_string(rate) + ".ts",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i anoisesrc=duration=3:sample_rate=" +
            std::to_string(rate) + ":color=pink:amplitude=0.5:seed=7 -ac 1 -c:v mpeg2video -c:a mp2 -b:a 96k "
            "-f mpegts");
    ASSERT_FALSE(ts.empty());
    auto o = openPath(ts);
    ASSERT_TRUE(o->ok);
    TsDemux& d = *o->demux;
    std::vector<uint8_t> const whole = tsfix::readAll(d, 1, 1 << 16);
    unsigned const piece = 1920 * 2;
    ASSERT_GT(whole.size(), 44u + 40 * piece);
    TsDemuxImpl::chn_t& c = *o->channel(1);
    uint64_t const walked = c.packetsRead, primed = c.mp2PrimeFrames;
    std::mt19937 random(rate);
    unsigned const reads = 120;
    for (unsigned i = 0; i < reads; ++i) {
      size_t const at = 44 + random() % ((whole.size() - 44 - piece) / 2) * 2;
      std::vector<uint8_t> const got = readAt(d, 1, at, piece);
      ASSERT_EQ(got.size(), piece) << "read " << i << " at " << at;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<long>(at))) << "read " << i << " at " << at;
    }
    EXPECT_EQ(c.packetsRead, walked) << "the file is not walked again";
    EXPECT_GT(c.placedPackets, 0u);
    EXPECT_LT(c.mp2PrimeFrames - primed, 2u * reads);
  }
}

TEST(TsWav, ARandomMp2ReadPrimesAboutOneFrameAndReadsItsPacketsTogether) {
  // After a pass, a read of 1,920 samples anywhere decodes one frame
  // before its own (a decoder whose count of frames fed fits is at hand),
  // and takes the packets of all the frames it decodes in a few reads of
  // the file, not one read a packet.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (std::string const& video : {std::string("160x120"), std::string("720x576")}) {
    SCOPED_TRACE(video);
    std::string const ts = codectest::fixture(
        "random_mp2_beside_" + video + ".ts",
        "-f lavfi -i testsrc=size=" + video + ":rate=25:duration=3 -f lavfi -i anoisesrc=duration=3:sample_rate="
        "44100:color=pink:amplitude=0.5:seed=3 -ac 1 -c:v mpeg2video -b:v 8M -c:a mp2 -b:a 96k -f mpegts");
    ASSERT_FALSE(ts.empty());
    auto o = openPath(ts);
    ASSERT_TRUE(o->ok);
    TsDemux& d = *o->demux;
    std::vector<uint8_t> const whole = tsfix::readAll(d, 1, 1 << 16);
    unsigned const piece = 1920 * 2;
    ASSERT_GT(whole.size(), 44u + 40 * piece);
    TsDemuxImpl::chn_t& c = *o->channel(1);
    std::mt19937 random(11);
    unsigned const reads = 200;
    // The first reads start the decoders; the count is taken after them.
    for (unsigned i = 0; i < 40; ++i) readAt(d, 1, 44 + random() % ((whole.size() - 44 - piece) / 2) * 2, piece);
    uint64_t const primed = c.mp2PrimeFrames, fileReads = c.placedReads, packets = c.placedPackets;
    for (unsigned i = 0; i < reads; ++i) {
      size_t const at = 44 + random() % ((whole.size() - 44 - piece) / 2) * 2;
      std::vector<uint8_t> const got = readAt(d, 1, at, piece);
      ASSERT_EQ(got.size(), piece) << "read " << i << " at " << at;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<long>(at))) << "read " << i;
    }
    EXPECT_LE(c.mp2PrimeFrames - primed, reads + reads / 4);
    // Some six packets a read (a frame of 313 bytes spans two or three),
    // in at most three reads of the file.
    EXPECT_GT(c.placedPackets - packets, 0u);
    EXPECT_LE(c.placedReads - fileReads, 3u * reads);
  }
}

TEST(TsWav, Ac3FramesBecomeLittleEndianBursts) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string ts = tsfix::fourStreams();
  auto o = openPath(ts);
  ASSERT_TRUE(o->ok);
  EXPECT_EQ(o->channel(2)->frameSize, 1792u);   // 448 kbit/s at 48 kHz
  std::string ac3Path = tsfix::fourStreamsCopies().ac3;
  ASSERT_FALSE(ac3Path.empty());
  std::vector<uint8_t> const frames = bytesOf(ac3Path);
  std::vector<uint8_t> const wav = readAt(*o->demux, 2, 0, 44 + 3 * 6144);
  ASSERT_EQ(wav.size(), 44u + 3 * 6144);
  long first = -1;
  for (unsigned k = 0; k < 3; ++k) {
    uint8_t const* burst = wav.data() + 44 + 6144 * k;
    EXPECT_EQ(std::vector<uint8_t>(burst, burst + 8), (std::vector<uint8_t>{0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 0x00, 0x38}));
    std::vector<uint8_t> frame(1792);
    for (size_t i = 0; i < frame.size(); i += 2) frame[i] = burst[8 + i + 1], frame[i + 1] = burst[8 + i];
    EXPECT_EQ(frame[0], 0x0B);
    EXPECT_EQ(frame[1], 0x77);
    long at = findAt(frames, frame, 1792);
    if (k == 0) first = at;
    EXPECT_GE(at, 0) << k;
    EXPECT_EQ(at, first + 1792 * static_cast<long>(k));
    EXPECT_TRUE(std::all_of(burst + 8 + 1792, burst + 6144, [](uint8_t b) { return b == 0; }));
  }
}

TEST(TsWav, St302WordsBecomePcmLikeFfmpegs) {
  // 7000 coded bytes of 24-bit words give 6000 bytes; of 16-bit, 5600.
  std::vector<uint8_t> coded(7000, 0x5A);
  std::vector<uint8_t> out(8000);
  EXPECT_EQ(TsDemuxImpl::chn_t::decodeSt302(coded.data(), 7000, out.data(), 24), 6000u);
  EXPECT_EQ(TsDemuxImpl::chn_t::decodeSt302(coded.data(), 7000, out.data(), 16), 5600u);
  EXPECT_EQ(TsDemuxImpl::chn_t::decodeSt302(coded.data(), 7000, out.data(), 20), 6996u);
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string ts = tsfix::fourStreams();
  auto o = openPath(ts);
  ASSERT_TRUE(o->ok);
  std::string pcmPath = tsfix::fourStreamsCopies().st302Pcm;
  ASSERT_FALSE(pcmPath.empty());
  std::vector<uint8_t> const ref = bytesOf(pcmPath);
  std::vector<uint8_t> const whole = tsfix::readAll(*o->demux, 3, 1 << 20);
  ASSERT_GT(whole.size(), 44u + 6000);
  std::vector<uint8_t> const pcm(whole.begin() + 44, whole.end());
  long const at = findAt(ref, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 600), 6);
  ASSERT_GE(at, 0);
  size_t const n = std::min(pcm.size(), ref.size() - static_cast<size_t>(at));
  EXPECT_GT(n, ref.size() / 2);
  auto mismatch = std::mismatch(pcm.begin(), pcm.begin() + static_cast<long>(n), ref.begin() + at);
  EXPECT_EQ(mismatch.first - pcm.begin(), static_cast<long>(n)) << "of " << n << " at " << at;
  // Reads of any size and at any offset line up with the coded words.
  std::vector<uint8_t> small = tsfix::readAll(*o->demux, 3, 1000, whole.size());
  small.resize(std::min(small.size(), whole.size()));
  EXPECT_TRUE(small == std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(small.size())));
  EXPECT_GT(small.size(), whole.size() - 1000);
}

// One audio stream of the given type and PES payloads.
std::vector<uint8_t> audioStream(uint8_t type, std::vector<uint8_t> const& payload, unsigned count,
                                 std::vector<uint8_t> descriptors = {}) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{type, 0x101, descriptors}});
  for (unsigned i = 0; i < count; ++i) w.pes(0x101, 0xC0, 90000 + 2160 * i, 0, payload);
  return w.bytes;
}

TEST(TsWav, HeaderImagesDescribeTheDeliveredAudio) {
  struct Case {
    char const* name;
    std::vector<uint8_t> ts;
    unsigned rate, channels, bits;
  };
  std::vector<uint8_t> st302 = {0x00, 0x10, 0x40, 0x00};   // 4 channels of 16-bit words
  st302.resize(100, 0x11);
  std::vector<uint8_t> ac3_32k(768, 0);
  ac3_32k[0] = 0x0B, ac3_32k[1] = 0x77, ac3_32k[4] = 0x80 | 0x0A;   // 32 kHz, 96 kbit/s
  Case const cases[] = {
      {"mp2 44.1 kHz mono", audioStream(0x03, tsfix::mp2Frame(0x55, 313, 0x80 | 0x10, 0xC4), 8), 44100, 1, 16},
      {"mp2 48 kHz stereo", audioStream(0x03, tsfix::mp2Frame(), 8), 48000, 2, 16},
      {"302M 4 x 16 bits", audioStream(0x06, st302, 8, tstest::bssd()), 48000, 4, 16},
      {"ac3 32 kHz", audioStream(0x81, ac3_32k, 8), 32000, 2, 16},
  };
  for (Case const& c : cases) {
    auto o = openBytes(c.ts);
    ASSERT_TRUE(o->ok) << c.name;
    std::vector<uint8_t> h = readAt(*o->demux, 0, 0, 44);
    ASSERT_EQ(h.size(), 44u) << c.name;
    auto u16 = [&](size_t at) { return unsigned(h[at] | h[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(u16(22), c.channels) << c.name;
    EXPECT_EQ(u32(24), c.rate) << c.name;
    EXPECT_EQ(u16(34), c.bits) << c.name;
    EXPECT_EQ(u16(32), c.channels * c.bits / 8) << c.name;
    EXPECT_EQ(u32(28), c.rate * c.channels * c.bits / 8) << c.name;
  }
}

TEST(TsWav, StreamsWithoutAUsableHeaderDeliverNothing) {
  struct Case {
    uint8_t type;
    char const* message;
  };
  std::vector<uint8_t> junk(500, 0x33);
  // Said only in the demultiplexer's diagnostics: a host's log stays quiet.
  for (Case c : {Case{0x03, ": not supported: MPEG audio on pid 257\n"},
                 Case{0x81, ": not supported: AC-3 audio on pid 257\n"}}) {
    auto o = openBytes(audioStream(c.type, junk, 6));
    ASSERT_TRUE(o->ok);
    {
      vxtest::LogCapture log;
      EXPECT_TRUE(readAt(*o->demux, 0, 0, 1000).empty());
      EXPECT_EQ(log.bare(), "");
    }
    vxtest::DebugValue parse(tsDebug, 1);
    vxtest::LogCapture log;
    EXPECT_TRUE(readAt(*o->demux, 0, 0, 1000).empty());
    EXPECT_TRUE(log.has(c.message)) << log.bare();
  }
}

TEST(TsWav, ReadsBeyondTheEndDeliverNothing) {
  // Six MPEG audio frames in two PES packets: a read past them, or across
  // their end, delivers what exists and makes up nothing.
  std::vector<uint8_t> frames;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> f = tsfix::mp2Frame(0x00);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  auto o = openBytes(audioStream(0x03, frames, 2));
  ASSERT_TRUE(o->ok);
  std::vector<uint8_t> b(5000, 0xEE);
  EXPECT_EQ(o->demux->readStream(0, 0, b.data(), 44 + 4608 * 50, 5000), 0u);
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xEE; }));
  // Across the end: six frames of 4608 bytes, no more.
  EXPECT_EQ(o->demux->readStream(0, 0, b.data(), 44 + 4608 * 5 + 1000, 5000), 4608u - 1000);
  std::vector<uint8_t> all = tsfix::readAll(*o->demux, 0, 1000);
  EXPECT_EQ(all.size(), 44u + 6 * 4608);
}

}  // namespace tswav_test
