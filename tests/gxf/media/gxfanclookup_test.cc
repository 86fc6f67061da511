// The ancillary-data lookup over a file made from an ffmpeg GXF whose PCM
// track is replaced by an ancillary-data track of hand-built packets (ten
// field chunks each, after the 52 bytes at the start of the essence). In
// the shifted form the first slot of every packet holds a second field.
#include <gtest/gtest.h>

#include "media/gxfmedia_testutil.h"

namespace gxfanclookup_test {

using namespace gxfmediatest;
using gxfreadertest::Opened;
using gxfreadertest::walkMedia;
using gxftest::Bytes;

constexpr unsigned kFieldSize = 64;
constexpr unsigned kFields = 10;   // per packet

Bytes ancEssence(bool shifted) {
  Bytes e(GxfAncLookup::kAncSkip, 0);
  for (unsigned j = 0; j < kFields; ++j) {
    Bytes chunk = {'f', 'i', 'n', 'f'};
    gxftest::putLe(chunk, 4, 4);
    gxftest::putLe(chunk, (j % 2 == 0) == shifted ? 2 : 1, 4);
    chunk.resize(kFieldSize, 0);
    e.insert(e.end(), chunk.begin(), chunk.end());
  }
  return e;
}

// The fixture's packets with the PCM track made an ancillary track: the
// map's track type, the PCM packets replaced by ancillary packets placed
// before the video packet of their first field, the field locator table
// left out (its offsets no longer hold).
std::string ancFile(std::string const& path, bool shifted) {
  std::string in = vxtest::readFile(path), out;
  unsigned next = 0;
  unsigned char trackByte = 0xC1;
  for (std::string const& line : gxftest::walkOracle(path)) {
    std::istringstream s(line);
    unsigned long long off = 0;
    unsigned type = 0, len = 0;
    s >> off >> type >> len;
    std::string p = in.substr(off, len);
    if (type == 0xFC) continue;
    if (type == 0xBC) {
      size_t at = p.find(std::string("\x8a\xc1\x00\x3b", 4));
      if (at == std::string::npos) ADD_FAILURE() << "no PCM track in the map";
      else p[at] = static_cast<char>(0x95);
      // Its aux bytes after the name tag: presentation format 1, the
      // fields per packet and the field size.
      size_t aux = at + 4 + 2 + 23;
      if (at != std::string::npos && aux + 10 <= p.size() && p[aux] == 0x4d && p[aux + 1] == 8) {
        p[aux + 4] = 1;
        p[aux + 5] = static_cast<char>(kFields);
        p[aux + 6] = static_cast<char>(kFieldSize);
      } else {
        ADD_FAILURE() << "no aux tag";
      }
    }
    if (type == 0xBF) {
      unsigned mt = static_cast<unsigned char>(p[16]);
      unsigned field = static_cast<unsigned char>(p[18]) << 24 | static_cast<unsigned char>(p[19]) << 16 |
                       static_cast<unsigned char>(p[20]) << 8 | static_cast<unsigned char>(p[21]);
      if (mt == 10) {
        trackByte = static_cast<unsigned char>(p[17]);
        continue;
      }
      for (; next * kFields <= field; ++next) {
        gxftest::MediaFields m;
        m.mediaType = 21;
        m.trackByte = trackByte;
        m.field = m.timeline = next * kFields;
        Bytes b = gxftest::mediaPacket(m, ancEssence(shifted));
        out.append(b.begin(), b.end());
      }
    }
    out += p;
  }
  return out;
}

TEST(GxfAncLookup, FramesFromPacketSlotsPlainAndShifted) {
  std::string path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  for (bool shifted : {false, true}) {
    SCOPED_TRACE(shifted ? "shifted" : "plain");
    std::string made = dir / (shifted ? "shifted.gxf" : "plain.gxf");
    vxtest::writeFile(made, ancFile(path, shifted));
    // The independent walk gives where the ancillary packets lie.
    std::vector<unsigned long long> packets;
    for (auto const& w : walkMedia(made))
      if (w.mediaType == 21) packets.push_back(w.offset + 32);
    ASSERT_GE(packets.size(), 5u);
    Opened op(vxtest::readFile(made));
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    ASSERT_EQ(op.stream->getFieldsPerVideoPkt(), 2u);
    TestClip clip(*op.stream, 1);
    clip.ancFields = kFields;
    clip.ancFieldSize = kFieldSize;
    GxfAncLookup look(clip);
    ASSERT_TRUE(look.init(DecodeStream()));
    vxtest::DebugValue errors = vxtest::DebugValue::withBit(gxfDebug, debugErrors);
    vxtest::LogCapture log;
    unsigned frames = static_cast<unsigned>(packets.size() - 1) * kFields / 2;
    // A request of several frames places the one frame whose fields its
    // chunks hold, and counts that one.
    for (unsigned f = 0; f < frames; ++f) {
      for (unsigned count : {1u, 2u, 16u, 64u}) {
        SCOPED_TRACE("frame " + std::to_string(f) + " of a request of " + std::to_string(count));
        unsigned p = 2 * f / kFields, k = 2 * f % kFields;
        unsigned long long pos = packets[p] + GxfAncLookup::kAncSkip + k * kFieldSize;
        MediaSampleDesc desc;
        OpResult res;
        bool ok = look.getMediaOffset(MediaPlayReq(f, count, MediaAgent(), false), desc, res);
        if (shifted && f == 0) {
          // The frame's first field would be the one before the material.
          EXPECT_FALSE(ok);
          EXPECT_TRUE(res.failure());
          res.discard();
          EXPECT_TRUE(log.has("mem.gxf: field -1 missing, discard field 0 too")) << log.text();
          continue;
        }
        ASSERT_TRUE(ok) << vxtest::textOf(res);
        EXPECT_EQ(desc.sample, f);
        EXPECT_EQ(desc.sampleCount, 1u);
        if (!shifted) {
          ASSERT_EQ(desc.numChunks, 1u);
          EXPECT_EQ(desc.chunks[0].offset, pos);
          EXPECT_EQ(desc.chunks[0].size, 2 * kFieldSize);
        } else if (k > 0) {
          ASSERT_EQ(desc.numChunks, 1u);
          EXPECT_EQ(desc.chunks[0].offset, pos - kFieldSize);
          EXPECT_EQ(desc.chunks[0].size, 2 * kFieldSize);
        } else {
          // The previous packet's last slot, then slot 0.
          ASSERT_EQ(desc.numChunks, 2u);
          EXPECT_EQ(desc.chunks[0].offset, packets[p - 1] + GxfAncLookup::kAncSkip + (kFields - 1) * kFieldSize);
          EXPECT_EQ(desc.chunks[0].size, kFieldSize);
          EXPECT_EQ(desc.chunks[1].offset, pos);
          EXPECT_EQ(desc.chunks[1].size, kFieldSize);
        }
      }
    }
    EXPECT_EQ(look.fieldsShifted(), shifted);
    EXPECT_FALSE(log.has("can't parse anc packet")) << log.text();
  }
}

}  // namespace gxfanclookup_test
