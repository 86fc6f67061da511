// Hostile packets: real packets of an ffmpeg-made file and hand-built
// timecode and field locator table packets, cut at every length and with
// random bytes changed, go through every decoder they reach. Each buffer
// lies over an exact copy of the bytes, so a read outside the window is a
// sanitizer error; a decoder either succeeds or answers error 9 or 10.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf/packets/gxfsearch.h"
#include "gxf_testutil.h"

namespace gxffuzz_test {

using namespace gxftest;

bool acceptable(OpResult const& r) {
  int code = r.getCode();
  return r.success() || code == GxfOpSubsystem::badDecodeSize || code == GxfOpSubsystem::badDecodeData ||
         code == GxfOpSubsystem::unimplemented;
}

// The bytes as one packet through the header, the packet of its class and
// the timecode decoders; the text forms are made too.
void decodeAll(Bytes const& bytes, PacketPool& pool) {
  size_t n = bytes.size();
  std::unique_ptr<unsigned char[]> copy(new unsigned char[n]);
  if (n) memcpy(copy.get(), bytes.data(), n);
  unsigned size = static_cast<unsigned>(n);
  {
    GxfBuffer in(copy.get(), size, GxfBuffer::Full);
    in.reset(GxfBuffer::Full, 1024);
    in.addOccupied(size);
    Decoded d = decodePacket(pool, in);
    if (!d.headerResult) {
      EXPECT_EQ(d.headerResult.getCode(), GxfOpSubsystem::badDecodeSize);
      EXPECT_LT(n, 16u);
      d.headerResult.discard();
    } else if (d.packet.get()) {
      EXPECT_TRUE(acceptable(d.payloadResult)) << d.payloadResult.getCode();
      if (d.payloadResult.success()) {
        EXPECT_GE(in.beginOffset(), 1024u + 16);
      }
      d.packet->toString();
      if (AutoRefPtr<MediaPacket> m = d.packet->getMediaPacket(); m.get()) IndexEntry(*m).toString();
      d.payloadResult.discard();
    }
  }
  for (unsigned skip : {0u, 16u, 32u}) {
    if (skip > size) break;
    GxfBuffer in(copy.get() + skip, size - skip, GxfBuffer::Full);
    Timecode tc;
    OpResult r = tc.decode(in, size - skip);
    EXPECT_TRUE(acceptable(r));
    r.discard();
    AuxTimecode aux;
    r = aux.decode(in, in.nOccupied());
    EXPECT_TRUE(acceptable(r));
    r.discard();
    PerFrameTcSet set(0, 0);
    set.setTimecodeHz(skip ? 25 : 30);
    r = set.decode(in);
    EXPECT_TRUE(acceptable(r));
    r.discard();
    set.toString();
  }
}

// A timecode packet with some entries present.
Bytes timecodePacket() {
  MediaFields f;
  f.mediaType = 24;
  f.field = 600;
  Bytes payload(PerFrameTcSet::kPayloadSize, 0);
  for (unsigned i = 0; i < 600; ++i) payload[(i * 37) % 4032] = static_cast<unsigned char>(i);
  for (unsigned i = 0; i < PerFrameTcSet::kBitmapBytes; ++i) payload[PerFrameTcSet::kBitmapOffset + i] = 0x5A;
  return mediaPacket(f, payload);
}

// The first packets of an ffmpeg file (map, table, UMF, audio, pictures),
// its last, and the hand-built ones.
std::vector<Bytes> seedPackets() {
  std::vector<Bytes> out = {timecodePacket(), fltPacket(2, {68, 0, 94, 120, 121, 122, 200}, 5),
                            header(0xFB, 16), header(0xFE, 40)};
  std::string path = gxfFixture("pal");
  if (path.empty()) return out;
  std::string file = vxtest::readFile(path);
  size_t at = 0;
  for (unsigned k = 0; k < 9 && at + 16 <= file.size(); ++k) {
    unsigned n = static_cast<unsigned char>(file[at + 6]) << 24 | static_cast<unsigned char>(file[at + 7]) << 16 |
                 static_cast<unsigned char>(file[at + 8]) << 8 | static_cast<unsigned char>(file[at + 9]);
    if (n < 16 || at + n > file.size()) break;
    out.emplace_back(file.begin() + at, file.begin() + at + n);
    at += n;
  }
  return out;
}

TEST(GxfHostile, TruncatedPackets) {
  PacketPool pool;
  NoteSink notes;   // the reports of short timecodes land here
  for (Bytes const& packet : seedPackets()) {
    size_t n = packet.size();
    for (size_t len = 0; len <= n; len += len < 200 ? 1 : (len < 4200 ? 7 : 997)) {
      decodeAll(Bytes(packet.begin(), packet.begin() + len), pool);
      if (::testing::Test::HasFailure()) FAIL() << "cut at " << len << " of " << n;
    }
    decodeAll(packet, pool);
  }
}

TEST(GxfHostile, MutatedPackets) {
  PacketPool pool;
  NoteSink notes;
  std::mt19937 rng(20240601);
  for (Bytes const& packet : seedPackets()) {
    for (unsigned round = 0; round < 250; ++round) {
      Bytes b = packet;
      unsigned flips = 1 + rng() % 8;
      for (unsigned i = 0; i < flips; ++i) {
        // Most changes hit the headers and the start of the payload.
        size_t span = rng() % 4 ? std::min<size_t>(b.size(), 48) : b.size();
        b[rng() % span] = static_cast<unsigned char>(rng());
      }
      if (rng() % 3 == 0) b.resize(rng() % (b.size() + 1));
      decodeAll(b, pool);
      if (::testing::Test::HasFailure()) FAIL() << "round " << round;
    }
  }
  // Random bytes behind a valid header of each type.
  for (unsigned round = 0; round < 400; ++round) {
    static unsigned const kTypes[] = {0xBC, 0xBF, 0xFB, 0xFC, 0xFD};
    Bytes b = header(kTypes[round % 5], rng() % 6000);
    b.resize(16 + rng() % 5000);
    for (size_t i = 16; i < b.size(); ++i) b[i] = static_cast<unsigned char>(rng());
    if (round % 2) b[16] = static_cast<unsigned char>(std::vector<int>{7, 8, 24, 11, 12, 20}[rng() % 6]);
    decodeAll(b, pool);
    if (::testing::Test::HasFailure()) FAIL() << "random round " << round;
  }
}

// A whole damaged file walked packet after packet, each packet from where
// the one before ended: the walk always advances and ends.
TEST(GxfHostile, DamagedFileWalk) {
  std::string path = gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string text = vxtest::readFile(path);
  Bytes head(text.begin(), text.begin() + std::min<size_t>(text.size(), 120000));
  std::mt19937 rng(7);
  NoteSink notes;
  for (unsigned round = 0; round < 40; ++round) {
    Bytes b = head;
    for (unsigned i = 0; i < 20; ++i) b[rng() % b.size()] = static_cast<unsigned char>(rng());
    b.resize(rng() % b.size());
    std::unique_ptr<unsigned char[]> copy(new unsigned char[b.size()]);
    memcpy(copy.get(), b.data(), b.size());
    GxfBuffer in(copy.get(), static_cast<unsigned>(b.size()), GxfBuffer::Full);
    PacketPool pool;
    unsigned packets = 0;
    while (in.nOccupied() >= 16) {
      unsigned long long before = in.beginOffset();
      Decoded d = decodePacket(pool, in);
      ASSERT_TRUE(d.headerResult);
      if (d.packet.get()) {
        EXPECT_TRUE(acceptable(d.payloadResult));
        d.payloadResult.discard();
        in.seekInput(std::max(in.beginOffset(), d.packet->getPacketEnd()));
      }
      ASSERT_GT(in.beginOffset(), before);
      ++packets;
    }
    EXPECT_GT(packets, 0u);
  }
}

}  // namespace gxffuzz_test
