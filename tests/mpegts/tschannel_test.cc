// Transport-stream channels: byte streams from the sync point, bookmarks,
// the one-read cache, the end of a stream, AVC as carried, frame
// rates, and parallel reads through the "tsfs" back end.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "bufferio/fsfileio.h"
#include "ts_fixtures.h"

namespace tschannel_test {

using tsfix::openBytes;
using tsfix::openPath;
using tstest::TsWriter;

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// One video stream (MPEG-2, PID 0x100) carrying payload in PES packets of
// pesSize bytes, the first beginning with a sequence header, each step
// ticks after the one before (as DTS).
std::vector<uint8_t> videoStream(std::vector<uint8_t> const& payload, size_t pesSize = 50000, uint64_t step = 3600,
                                 uint8_t streamType = 0x02) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{streamType, 0x100, {}}, {0x03, 0x101, {}}});
  uint64_t t = 90000;
  for (size_t at = 0, n = 0; at < payload.size(); at += n, t += step) {
    n = std::min(pesSize, payload.size() - at);
    w.pes(0x100, 0xE0, t + 7200, t,
          std::vector<uint8_t>(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n)));
    if (at % (pesSize * 4) == 0) w.pes(0x101, 0xC0, t, 0, tsfix::mp2Frame());
  }
  return w.bytes;
}

std::vector<uint8_t> withSequenceHeader(size_t n, unsigned seed) {
  std::vector<uint8_t> p = pattern(n, seed);
  std::vector<uint8_t> head = tsfix::m2vPicture(true, 20);
  std::copy(head.begin(), head.end(), p.begin());
  return p;
}

TEST(TsChannel, VideoEqualsFfmpegsElementaryStream) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // Video alone, or with audio that starts after the first video PES: the
  // stream from its first I picture, which is ffmpeg's first; no GOP is
  // lost waiting for the audio.
  std::string alone = codectest::fixture(
      "video.ts", "-f lavfi -i testsrc=size=352x288:rate=25:duration=4 -c:v mpeg2video -g 12 -f mpegts");
  std::string four = tsfix::fourStreams();
  for (std::string const& ts : {alone, four}) {
    ASSERT_FALSE(ts.empty());
    std::string es = ts == four ? tsfix::fourStreamsCopies().m2v
                                : codectest::fixture("video.ts.m2v", "-i '" + ts + "' -map 0:v -c copy -f mpeg2video");
    ASSERT_FALSE(es.empty());
    std::string const text = vxtest::readFile(es);
    std::vector<uint8_t> const want(text.begin(), text.end());
    auto o = openPath(ts);
    ASSERT_TRUE(o->ok);
    for (unsigned readSize : {1u << 20, 4099u}) {
      std::vector<uint8_t> got = tsfix::readAll(*o->demux, 0, readSize);
      ASSERT_EQ(got.size(), want.size()) << readSize;
      EXPECT_TRUE(got == want) << readSize;
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0xB3}));
    }
  }
}

TEST(TsChannel, BackwardReadsResumeAtABookmarkAndOverlapsComeFromTheCache) {
  // A bookmark a buffer fill (5000 packets, some 900 KB of payload): 5 MB
  // read leave five, and going back to the middle is a fill away from one,
  // a quarter of the way from the start.
  size_t const size = 6u << 20;
  std::vector<uint8_t> payload = withSequenceHeader(size, 1);
  auto o = openBytes(videoStream(payload));
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  TsDemuxImpl::chn_t& c = *o->channel(0);
  std::vector<uint8_t> buf(1 << 20);
  for (unsigned long long at = 0; at < (5u << 20); at += buf.size())
    ASSERT_EQ(d.readStream(0, 0, buf.data(), at, static_cast<unsigned>(buf.size())), buf.size());
  unsigned long long const fromStart = c.packetsRead;
  EXPECT_GE(c.bookmarks.size(), 5u);
  // Back to 2.5 MB: from the newest bookmark before it, at most one buffer
  // of packets away, not from the start.
  unsigned long long before = c.packetsRead;
  ASSERT_EQ(d.readStream(0, 0, buf.data(), 5u << 19, 65536), 65536u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 65536, payload.begin() + (5 << 19)));
  EXPECT_LE(c.packetsRead - before, TsDemuxImpl::chn_t::kBufferPackets + 400);
  EXPECT_LT(c.packetsRead - before, fromStart / 4);
  // 100 KB at 0, then 100 KB at 50 KB: the first half from the cache, the
  // rest read on from 100 KB.
  ASSERT_EQ(d.readStream(0, 0, buf.data(), 0, 102400), 102400u);
  before = c.packetsRead;
  ASSERT_EQ(d.readStream(0, 0, buf.data(), 51200, 102400), 102400u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 102400, payload.begin() + 51200));
  EXPECT_LE(c.packetsRead - before, 51200 / 150 + 10);
  EXPECT_EQ(c.streamOffset, 153600u);
}

TEST(TsChannel, RandomReadsCostTheSameWhateverTheLength) {
  // Bookmarks every 64 KiB of stream over all that was read: a read
  // anywhere in it, forward or back, demultiplexes at most some 64 KiB of
  // the stream before its offset, on a stream of 2 MB as on one of 8 MB.
  for (size_t size : {size_t{2} << 20, size_t{8} << 20}) {
    std::vector<uint8_t> payload = withSequenceHeader(size, 5);
    auto o = openBytes(videoStream(payload, 20000));
    ASSERT_TRUE(o->ok);
    TsDemux& d = *o->demux;
    TsDemuxImpl::chn_t& c = *o->channel(0);
    ASSERT_EQ(tsfix::readAll(d, 0).size(), size);
    std::mt19937 random(7);
    std::vector<uint8_t> buf(4000);
    unsigned long long worst = 0;
    for (int i = 0; i < 60; ++i) {
      unsigned long long const at = random() % (size - buf.size());
      unsigned long long const before = c.packetsRead;
      ASSERT_EQ(d.readStream(0, 0, buf.data(), at, static_cast<unsigned>(buf.size())), buf.size());
      ASSERT_TRUE(std::equal(buf.begin(), buf.end(), payload.begin() + static_cast<long>(at))) << at;
      worst = std::max(worst, c.packetsRead - before);
    }
    // 64 KiB plus a PES (20000 bytes) and the read, in 184-byte payloads,
    // with the packets of the other stream.
    EXPECT_LE(worst, (65536u + 20000 + 4000) / 184 + 64) << size;
  }
}

TEST(TsChannel, ASmallShareOfTheFileIsReadAtRandomAsCheaplyAsVideo) {
  // MPEG audio as carried, one 288-byte frame beside each 9,000-byte
  // picture (some 3% of the file): bookmarks by file distance as well as
  // by the stream's own bytes keep a read anywhere in the part read within
  // some 64 KiB of file of a bookmark, in a file of 2 MB as in one of 8 MB.
  for (size_t pictures : {size_t{220}, size_t{880}}) {
    TsWriter w;
    w.pat({{1, 0x1000}});
    w.pmt(0x1000, 1, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
    std::vector<uint8_t> sound;
    for (size_t i = 0; i < pictures; ++i) {
      uint64_t const t = 90000 + 3600 * i;
      w.pes(0x100, 0xE0, t, 0, tsfix::m2vPicture(i % 12 == 0, 9000));
      std::vector<uint8_t> const frame = tsfix::mp2Frame(static_cast<uint8_t>(i));
      w.pes(0x101, 0xC0, t, 0, frame);
      sound.insert(sound.end(), frame.begin(), frame.end());
    }
    auto o = openBytes(w.bytes, false);
    ASSERT_TRUE(o->ok);
    TsDemux& d = *o->demux;
    TsDemuxImpl::chn_t& c = *o->channel(1);
    ASSERT_EQ(tsfix::readAll(d, 1).size(), sound.size());
    std::mt19937 random(5);
    std::vector<uint8_t> buf(1000);
    unsigned long long worst = 0;
    for (int i = 0; i < 60; ++i) {
      unsigned long long const at = random() % (sound.size() - buf.size());
      unsigned long long const before = c.packetsRead;
      ASSERT_EQ(d.readStream(0, 1, buf.data(), at, static_cast<unsigned>(buf.size())), buf.size());
      ASSERT_TRUE(std::equal(buf.begin(), buf.end(), sound.begin() + static_cast<long>(at))) << at;
      worst = std::max(worst, c.packetsRead - before);
    }
    // 64 KiB of file, a picture's packets and the read's.
    EXPECT_LE(worst, (65536u + 9000 + 2 * 1000) / 184 + 64) << w.bytes.size();
  }
}

// Past the stream's end nothing is delivered and nothing is written: the
// caller's bytes stay as they were, never stale bytes of an earlier read.
TEST(TsChannel, TheEndIsLeftUnwrittenAndNotServedStale) {
  std::vector<uint8_t> payload = withSequenceHeader(200000, 2);
  auto o = openBytes(videoStream(payload, 7000));
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  struct Case {
    unsigned long long offset;
    unsigned delivered;
  };
  for (Case c : {Case{199900, 100}, Case{199950, 50}, Case{199900, 100}, Case{200000, 0}, Case{250000, 0}}) {
    std::vector<uint8_t> buf(1000, 0xEE);
    EXPECT_EQ(d.readStream(0, 0, buf.data(), c.offset, 1000), c.delivered) << c.offset;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.delivered, payload.begin() + static_cast<long>(c.offset)));
    EXPECT_TRUE(std::all_of(buf.begin() + c.delivered, buf.end(), [](uint8_t b) { return b == 0xEE; })) << c.offset;
  }
}

TEST(TsChannel, AvcIsDeliveredAsCarriedWhateverTheReadSize) {
  // NAL units of various lengths behind three- and four-byte start codes:
  // the AVC reader takes both, so the stream comes out byte for byte as the
  // PES packets carry it (as ffmpeg's copy of it does), at any read size
  // and at any offset.
  std::vector<uint8_t> raw;
  std::vector<uint8_t> noise = pattern(300000, 3);
  // The first access-unit delimiter says I slices: the stream starts there.
  noise[0] = 0x10;
  size_t n = 0;
  for (unsigned i = 0; raw.size() < 250000; ++i) {
    if (i % 3 == 0) raw.push_back(0);
    raw.insert(raw.end(), {0, 0, 1, static_cast<uint8_t>(i == 0 ? 9 : 0x41)});
    size_t len = 5 + (i * 7919) % 1500;
    for (size_t k = 0; k < len; ++k, ++n) raw.push_back(noise[n] ? noise[n] : 0x5A);
  }
  auto o = openBytes(videoStream(raw, 9000, 3600, 0x1B));
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  for (unsigned readSize : {65536u, 1021u, 7u}) {
    std::vector<uint8_t> got = tsfix::readAll(d, 0, readSize, readSize == 7 ? 30000 : ~0ull);
    EXPECT_EQ(got.size(), readSize == 7 ? 30000u - 30000u % 7 + 7 : raw.size()) << readSize;
    size_t const compare = std::min(got.size(), raw.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(compare), raw.begin())) << readSize;
  }
  for (size_t at : {size_t{200003}, size_t{5}, size_t{120001}, raw.size() - 1}) {
    uint8_t b = 0xEE;
    ASSERT_EQ(d.readStream(0, 0, &b, at, 1), 1u) << at;
    EXPECT_EQ(b, raw[at]) << at;
  }
}

TEST(TsChannel, FrameRatesFromPesSteps) {
  struct Case {
    uint64_t step;
    uint32_t num, den;
  };
  for (Case c : {Case{3003, 30000, 1001}, Case{3600, 25, 1}, Case{1500, 60, 1}, Case{3754, 24000, 1001}}) {
    auto o = openBytes(videoStream(withSequenceHeader(40000, 4), 4000, c.step));
    ASSERT_TRUE(o->ok);
    tsfix::readAll(*o->demux, 0);
    EXPECT_EQ(o->channel(0)->rateNum, c.num) << c.step;
    EXPECT_EQ(o->channel(0)->rateDen, c.den) << c.step;
  }
}

TEST(TsChannel, ParallelReadsThroughTheBackEndMatchSerialReads) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  auto o = openPath(tsfix::fourStreams());
  ASSERT_TRUE(o->ok);
  int const streams = o->demux->getStreamCount(0);
  std::vector<std::vector<uint8_t>> serial;
  for (int s = 0; s < streams; ++s) serial.push_back(tsfix::readAll(*o->demux, s, 65536, 3u << 20));
  // Each stream by two threads at once (one channel's readers take turns)
  // through files of the "tsfs" scheme, in reads of odd sizes.
  std::vector<std::vector<uint8_t>> parallel(2 * streams);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * streams; ++t) {
    threads.emplace_back([&, t] {
      int const s = t % streams;
      char path[96];
      snprintf(path, sizeof path, "tsfs:///%p/0/%d", static_cast<void*>(o->demux.get()), s);
      AutoRefPtr<BasicFileIO> f(new FsFileIO("tschannel_test", path, BasicIOTypes::ro));
      if (!f->open()) return;
      std::vector<uint8_t>& out = parallel[static_cast<size_t>(t)];
      std::vector<uint8_t> buf(40000 + 777 * t);
      while (out.size() < serial[static_cast<size_t>(s)].size()) {
        int n = f->read(out.size(), buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
      }
      f->close();
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 2 * streams; ++t) {
    std::vector<uint8_t> const& want = serial[static_cast<size_t>(t % streams)];
    std::vector<uint8_t>& got = parallel[static_cast<size_t>(t)];
    ASSERT_GE(got.size(), want.size()) << t;
    got.resize(want.size());
    EXPECT_TRUE(got == want) << "reader " << t << " of stream " << t % streams;
  }
}

// One pass over the file serves every sound stream: once the video was
// read to its end, MPEG audio (decoded and as carried), AC-3 and 302M are
// read from the places of their own packets, without walking the file,
// and deliver what each delivers read alone; a read past their end stops
// there.
TEST(TsChannel, OnePassOverTheFileServesEverySoundStream) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const ts = tsfix::fourStreams();
  ASSERT_FALSE(ts.empty());
  for (bool decodeMp2 : {true, false}) {
    SCOPED_TRACE(decodeMp2 ? "MPEG audio decoded" : "MPEG audio as carried");
    auto o = openPath(ts, decodeMp2);
    ASSERT_TRUE(o->ok);
    ASSERT_EQ(o->demux->getStreamCount(0), 4);
    tsfix::readAll(*o->demux, 0);
    for (int s = 1; s < 4; ++s) {
      SCOPED_TRACE(s);
      std::vector<uint8_t> const placed = tsfix::readAll(*o->demux, s, 100000);
      EXPECT_EQ(o->channel(s)->packetsRead, 0u) << "the file is not walked again";
      EXPECT_GT(o->channel(s)->placedPackets, 0u);
      EXPECT_EQ(placed, tsfix::readAll(*openPath(ts, decodeMp2)->demux, s, 100000));
      std::vector<uint8_t> beyond(100);
      EXPECT_EQ(o->demux->readStream(0, s, beyond.data(), placed.size(), 100), 0u);
      EXPECT_EQ(o->channel(s)->packetsRead, 0u);
    }
  }
}

// A pass over a sound stream after the video's, in the reads a host's
// cache makes (16 KiB of WAV), reads the stream's own packets, each once:
// the bytes of the other streams between them are not read along, for the
// pass over those streams reads them again.
TEST(TsChannel, ASoundPassReadsItsOwnPacketsOnce) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const ts = tsfix::fourStreams();
  ASSERT_FALSE(ts.empty());
  auto o = openPath(ts, true);
  ASSERT_TRUE(o->ok);
  ASSERT_EQ(o->demux->getStreamCount(0), 4);
  tsfix::readAll(*o->demux, 0);
  for (int s = 1; s < 4; ++s) {
    SCOPED_TRACE(s);
    TsDemuxImpl::chn_t const& c = *o->channel(s);
    size_t const places = c.packetPlaces.size();
    ASSERT_GT(places, 0u);
    EXPECT_FALSE(tsfix::readAll(*o->demux, s, 16384).empty());
    EXPECT_EQ(c.packetsRead, 0u);
    EXPECT_EQ(c.packetPlaces.size(), places);
    EXPECT_LE(c.placedPackets, places) << "a packet read twice";
    // A run may take a table or clock packet between two of its own along.
    EXPECT_LE(c.placedBytes, places * TsDemuxImpl::kTsPacket + c.placedReads * 2 * TsDemuxImpl::kTsPacket);
    EXPECT_GE(c.placedBytes, places * TsDemuxImpl::kTsPacket);
  }
}

}  // namespace tschannel_test
