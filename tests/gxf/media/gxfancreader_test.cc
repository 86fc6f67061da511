// The ancillary-data field chunks of GXF ancillary tracks. No tool writes
// them, so the chunks are laid out here byte by byte from the format (tags,
// little-endian words, 10-bit words with their parity bits computed bit by
// bit), independently of the reader's own encoder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codecs/avc/avcvanc.h"
#include "gxf/media/gxfancreader.h"
#include "gxf_testutil.h"
#include "vxtest.h"

namespace gxfancreader_test {

using gxftest::Bytes;
using gxftest::putLe;

constexpr unsigned kSd = GxfAncReader::kSdFieldSize;
constexpr unsigned kHd = GxfAncReader::kHdFieldSize;

void putTag(Bytes& b, char const* tag) { b.insert(b.end(), tag, tag + 4); }

// The 8-bit value with bit 8 = odd parity of its ones and bit 9 = !bit 8.
unsigned parityWord(unsigned char v) {
  unsigned ones = 0;
  for (unsigned i = 0; i < 8; ++i) ones += (v >> i) & 1;
  unsigned b8 = ones % 2;
  return v | b8 << 8 | (1 - b8) << 9;
}

// DID, SDID, count, user words and checksum as 16-bit words.
Bytes ancPayload(unsigned char did, unsigned char sdid, Bytes const& data) {
  Bytes b;
  unsigned sum = 0;
  auto word = [&](unsigned w) {
    sum += w;
    putLe(b, w, 2);
  };
  word(parityWord(did));
  word(parityWord(sdid));
  word(parityWord(static_cast<unsigned char>(data.size())));
  for (unsigned char d : data) word(parityWord(d));
  unsigned c = sum & 0x1FF;
  putLe(b, c | (((c >> 8) & 1) ^ 1) << 9, 2);
  return b;
}

Bytes vbiLine(unsigned char seed) {
  Bytes b(720);
  for (unsigned i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(seed + i);
  return b;
}

struct Rec {
  unsigned line;              // as stored plus one
  char const* kind;           // "pyld" or "vbi "
  Bytes payload;
  unsigned channel = 0;
  unsigned space = 1;
  long sizeDelta = 0;         // added to the stored payload size
};

Rec anc(unsigned line, unsigned char did, unsigned char sdid, Bytes data, unsigned channel = 0, unsigned space = 1) {
  return {line, "pyld", ancPayload(did, sdid, data), channel, space};
}
Rec vbi(unsigned line, unsigned char seed) { return {line, "vbi ", vbiLine(seed)}; }

// One field's chunk of the size: header, records, closing pad, zeros.
Bytes chunk(unsigned size, unsigned field, std::vector<Rec> const& recs, char const* tag = "finf") {
  Bytes b;
  putTag(b, tag);
  putLe(b, 4, 4);
  putLe(b, field, 4);
  putTag(b, "LIST");
  putLe(b, size - 20, 4);
  putTag(b, "anc ");
  for (Rec const& r : recs) {
    putTag(b, "pos ");
    putLe(b, 12, 4);
    putLe(b, r.line - 1, 4);
    putLe(b, r.channel, 4);
    putLe(b, r.space, 4);
    putTag(b, r.kind);
    putLe(b, static_cast<unsigned>(static_cast<long>(r.payload.size()) + r.sizeDelta), 4);
    b.insert(b.end(), r.payload.begin(), r.payload.end());
  }
  if (b.size() + 8 <= size) {
    putTag(b, "pad ");
    putLe(b, size - b.size() - 4, 4);
  }
  b.resize(size, 0);
  return b;
}

Bytes padOnly(unsigned size) {
  // Made with its tag: g++ 12 at -O2 misjudges an insert into an empty
  // vector as an overflow.
  Bytes b{'p', 'a', 'd', ' '};
  b.resize(size, 0);
  return b;
}

Bytes join(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a receiver got, one text per packet or line.
struct PacketLog : AncPacketsReceiver {
  bool InitAncReceiver() override { return ready; }
  unsigned char* AllocateAncBuffer(unsigned size) override {
    if (buffers == noBufferAt) return nullptr;
    ++buffers;
    store.emplace_back(size + 1, 0xEE);   // a real buffer even for no data
    return store.back().data();
  }
  bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char count, unsigned line, unsigned char* data,
                    bool vanc, bool luma) override {
    std::string s = vxtest::str(FormatStr("%02x/%02x@%u%s%s:", did, sdid, line, vanc ? "v" : "h", luma ? "y" : "c"));
    for (unsigned i = 0; i < count; ++i) s += vxtest::str(FormatStr("%02x", data[i]));
    got.push_back(s);
    return got.size() != refuseAt;
  }
  bool ready = true;
  size_t noBufferAt = ~size_t(0);
  size_t refuseAt = ~size_t(0);
  size_t buffers = 0;
  std::vector<Bytes> store;
  std::vector<std::string> got;
};

struct LineLog : VbiLinesReceiver {
  void ClearLines() override { ++clears; }
  unsigned char* AllocateBuffer() override {
    store.emplace_back(720, 0);
    return store.back().data();
  }
  bool AddLine(unsigned char const* line, unsigned number, bool luma) override {
    got.push_back(vxtest::str(FormatStr("%u%s:%02x%02x", number, luma ? "y" : "c", line[0], line[719])));
    return true;
  }
  unsigned clears = 0;
  std::vector<Bytes> store;
  std::vector<std::string> got;
};

std::vector<std::string> packetsOf(GxfAncReader& r, VxFieldId field) {
  PacketLog log;
  EXPECT_TRUE(r.GetAncPackets(&log, field));
  return log.got;
}
std::vector<std::string> linesOf(GxfAncReader& r, VxFieldId field) {
  LineLog log;
  EXPECT_TRUE(r.GetVbiLines(log, field));
  return log.got;
}

using Texts = std::vector<std::string>;

TEST(GxfAncReaderTest, DecodeFrames) {
  // 525i: a field-2 line 12 is frame line 275; 1080i keeps its lines.
  Bytes sdFrame = join(chunk(kSd, 1, {anc(9, 0x61, 0x01, {0x96, 0x69}), vbi(14, 0x10)}),
                       chunk(kSd, 2, {anc(12, 0x41, 0x05, {0x0B}, 1, 0), vbi(16, 0x20)}));
  Bytes hdFrame = join(chunk(kHd, 1, {anc(9, 0x61, 0x02, {})}), chunk(kHd, 2, {anc(571, 0x43, 0x02, {0xFF})}));
  Bytes many;   // 133 empty packets: 66 in field 1, 67 in field 2
  {
    std::vector<Rec> f1(66, anc(10, 0x51, 0x51, {})), f2(67, anc(10, 0x52, 0x52, {}));
    many = join(chunk(kSd, 1, f1), chunk(kSd, 2, f2));
  }
  Bytes most;   // 132: the limit itself
  {
    std::vector<Rec> f1(66, anc(10, 0x51, 0x51, {})), f2(66, anc(10, 0x52, 0x52, {}));
    most = join(chunk(kSd, 1, f1), chunk(kSd, 2, f2));
  }
  Rec longPayload = vbi(20, 1);
  longPayload.sizeDelta = kSd;   // runs past the field's chunk
  // The second record's tag made "Xos ": after the header, a record head
  // and a 10-byte payload.
  Bytes badRecordTag = chunk(kSd, 1, {anc(9, 0x61, 0x01, {7}), vbi(20, 1)});
  badRecordTag[24 + 28 + 10] = 'X';

  struct Row {
    char const* name;
    VxVideoFormat format;
    Bytes frame;
    bool ok;
    char const* log;   // in the output; "" for none
    Texts both, field2, lines1, lines2;
  } rows[] = {
      {"sd interlaced", vxVidFmt525i2997, sdFrame, true, "",
       {"61/01@9vy:9669", "41/05@275hc:0b"}, {"41/05@275hc:0b"}, {"14y:10df"}, {"16y:20ef"}},
      {"hd interlaced keeps frame lines", vxVidFmt1080i25, hdFrame, true, "",
       {"61/02@9vy:", "43/02@571vy:ff"}, {"43/02@571vy:ff"}, {}, {}},
      {"hd progressive one chunk", vxVidFmt720p50, chunk(kHd, 1, {anc(9, 0x61, 0x02, {1, 2, 3})}), true, "",
       {"61/02@9vy:010203"}, {}, {}, {}},
      {"first field pad only", vxVidFmt625i25, join(padOnly(kSd), chunk(kSd, 2, {anc(9, 0x60, 0x60, {5})})), true,
       "", {"60/60@322vy:05"}, {"60/60@322vy:05"}, {}, {}},
      {"one byte too many", vxVidFmt525i2997, join(sdFrame, {0}), false,
       "GxfAncReader::Decode: unexpected chunk size 9353 for 29.97 Hz 525 line", {}, {}, {}, {}},
      {"progressive size for an interlaced format", vxVidFmt1080i25, chunk(kHd, 1, {}), false,
       "unexpected chunk size 6340", {}, {}, {}, {}},
      {"field tag", vxVidFmt525i2997, join(chunk(kSd, 1, {}, "finF"), chunk(kSd, 2, {})), false,
       "GxfAncReader::Decode: unexpected field tag value = 0x466e6966", {}, {}, {}, {}},
      {"field number", vxVidFmt525i2997, join(chunk(kSd, 2, {}), chunk(kSd, 2, {})), false,
       "GxfAncReader::Decode: unexpected field number value = 0x00000002", {}, {}, {}, {}},
      {"record tag, earlier records kept", vxVidFmt525i2997, join(badRecordTag, chunk(kSd, 2, {})), false,
       "unexpected packet tag value = 0x20736f58", {"61/01@9vy:07"}, {}, {}, {}},
      {"payload past the chunk", vxVidFmt525i2997, join(chunk(kSd, 1, {anc(9, 1, 2, {3}), longPayload}),
       chunk(kSd, 2, {})), false, "runs past the field's end", {"01/02@9vy:03"}, {}, {}, {}},
      {"132 records", vxVidFmt525i2997, most, true, "", {}, {}, {}, {}},
      {"133rd record", vxVidFmt525i2997, many, false, "more than 132 records", {}, {}, {}, {}},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    GxfAncReader r;
    ASSERT_TRUE(r.SetSgList(row.frame.data(), static_cast<unsigned>(row.frame.size())));
    bool ok = !row.ok;
    std::string out = vxtest::captured([&] { ok = r.Decode(row.format); });
    EXPECT_EQ(ok, row.ok);
    if (*row.log) EXPECT_TRUE(vxtest::contains(out, row.log)) << out;
    else EXPECT_EQ(out, "");
    if (row.frame == most || row.frame == many) {
      Texts all = packetsOf(r, vxFieldBoth);
      EXPECT_EQ(all.size(), 132u);
      EXPECT_EQ(packetsOf(r, vxField2).size(), 66u);
      continue;
    }
    EXPECT_EQ(packetsOf(r, vxFieldBoth), row.both);
    EXPECT_EQ(packetsOf(r, vxField2), row.field2);
    EXPECT_EQ(linesOf(r, vxField1), row.lines1);
    EXPECT_EQ(linesOf(r, vxField2), row.lines2);
    EXPECT_EQ(r.HasAncData(), !row.both.empty());
    EXPECT_EQ(r.HasUvbiLines(), !row.lines1.empty() || !row.lines2.empty());
  }
}

// Payloads that claim more than their record holds, and receivers that
// stop the walk.
TEST(GxfAncReaderTest, WalksStopAtTheFirstFailure) {
  Rec shortVbi = {14, "vbi ", Bytes(700, 1)};
  Rec countTooBig = anc(10, 0x62, 0x01, {1, 2});
  countTooBig.payload[4] = 0x03;   // data count 3 with two user words
  countTooBig.payload.resize(countTooBig.payload.size() - 2);   // and no checksum either
  Bytes frame = join(chunk(kSd, 1, {anc(9, 0x61, 0x01, {0x11}), countTooBig, anc(11, 0x63, 0x01, {0x22})}),
                     chunk(kSd, 2, {vbi(15, 4), shortVbi, vbi(17, 5)}));
  GxfAncReader r;
  ASSERT_TRUE(r.SetSgList(frame.data(), static_cast<unsigned>(frame.size())));
  ASSERT_TRUE(r.Decode(vxVidFmt525i2997));

  PacketLog packets;
  EXPECT_FALSE(r.GetAncPackets(&packets, vxField1));
  EXPECT_EQ(packets.got, Texts{"61/01@9vy:11"});
  LineLog lines;
  EXPECT_FALSE(r.GetVbiLines(lines, vxField2));
  EXPECT_EQ(lines.got, Texts{"15y:04d3"});

  Bytes good = join(chunk(kSd, 1, {anc(9, 0x61, 0x01, {1}), anc(10, 0x61, 0x01, {2}), anc(11, 0x61, 0x01, {3})}),
                    chunk(kSd, 2, {}));
  ASSERT_TRUE(r.SetSgList(good.data(), static_cast<unsigned>(good.size())));
  ASSERT_TRUE(r.Decode(vxVidFmt525i2997));
  struct Row {
    char const* name;
    bool ready;
    size_t noBufferAt, refuseAt;
    size_t delivered;
  } rows[] = {
      {"receiver not ready", false, ~size_t(0), ~size_t(0), 0},
      {"no buffer for the second", true, 1, ~size_t(0), 1},
      {"second refused", true, ~size_t(0), 2, 2},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    PacketLog log;
    log.ready = row.ready;
    log.noBufferAt = row.noBufferAt;
    log.refuseAt = row.refuseAt;
    EXPECT_FALSE(r.GetAncPackets(&log, vxFieldBoth));
    EXPECT_EQ(log.got.size(), row.delivered);
  }
  EXPECT_FALSE(r.GetAncPackets(nullptr, vxFieldBoth));
}

struct Source : AncPacketsSource {
  struct P {
    unsigned char did, sdid;
    unsigned line;
    Bytes data;
  };
  std::vector<P> packets;
  unsigned GetPacketCount() const override { return static_cast<unsigned>(packets.size()); }
  AncPacketInfo GetPacket(unsigned i) const override {
    AncPacketInfo info;
    info.data = packets[i].data.data();
    info.did = packets[i].did;
    info.sdid = packets[i].sdid;
    info.dataCount = static_cast<uint8_t>(packets[i].data.size());
    info.lineNumber = packets[i].line;
    return info;
  }
  unsigned GetPacketsAsSgl(ReadOnlySgEntry_t*, unsigned, unsigned, unsigned) const override { return 0; }
  unsigned GetPacketCount(unsigned first, unsigned last) const override { return last - first; }
};

// The encoder writes what the layout above describes (compared byte for
// byte with the hand-built chunk), and the decoder gives it back.
TEST(GxfAncReaderTest, EncodeThenDecode) {
  Bytes cc = {0x96, 0x69, 0x52, 0x4F, 0x67};
  Source f1, f2;
  f1.packets = {{0x61, 0x01, 21, cc}, {0x41, 0x05, 13, {}}, {0x45, 0x01, 9, {0xAA}}};
  f2.packets = {{0x61, 0x01, 284, cc}};
  AncFilter filter;
  filter.Update(0x45, 0x01, false);
  Bytes lines = join(vbiLine(0x30), vbiLine(0x40));
  Bytes lines2 = join(vbiLine(0x50), vbiLine(0x60));

  GxfAncReader w(vxVidFmt525i2997);
  EXPECT_FALSE(w.HasAncOrUvbiToEncode());
  w.SetAncFrom(nullptr, &f2, &filter);
  EXPECT_TRUE(w.HasAncOrUvbiToEncode());
  w.SetVbiFrom(1u << 12 | 1u << 19, lines.data(), lines2.data());
  w.SetAncFrom(&f1, &f2, &filter);
  Bytes out(2 * kSd, 0xCD);
  ASSERT_TRUE(w.SetSgList(out.data(), static_cast<unsigned>(out.size())));
  std::string log = vxtest::captured([&] { EXPECT_EQ(w.Encode(), 2 * kSd); });
  EXPECT_EQ(log, "");

  // Field 2's frame line 284 is stored as its field line 21.
  Bytes want1 = chunk(kSd, 1, {vbi(12, 0x30), vbi(19, 0x40), anc(21, 0x61, 0x01, cc), anc(13, 0x41, 0x05, {})});
  Bytes want2 = chunk(kSd, 2, {vbi(12, 0x50), vbi(19, 0x60), anc(21, 0x61, 0x01, cc)});
  // Past the pad head the encoder leaves the buffer as it was.
  auto head = [](Bytes const& b, unsigned n) { return Bytes(b.begin(), b.begin() + n); };
  unsigned used1 = 24 + 2 * 748 + 28 + 18 + 28 + 8 + 8, used2 = 24 + 2 * 748 + 28 + 18 + 8;
  EXPECT_EQ(head(out, used1), head(want1, used1));
  EXPECT_EQ(Bytes(out.begin() + kSd, out.begin() + kSd + used2), head(want2, used2));

  GxfAncReader r;
  ASSERT_TRUE(r.SetSgList(out.data(), static_cast<unsigned>(out.size())));
  ASSERT_TRUE(r.Decode(vxVidFmt525i2997));
  EXPECT_EQ(packetsOf(r, vxFieldBoth), (Texts{"61/01@21vy:9669524f67", "41/05@13vy:", "61/01@284vy:9669524f67"}));
  EXPECT_EQ(linesOf(r, vxFieldBoth), (Texts{"12y:30ff", "19y:400f", "12y:501f", "19y:602f"}));

  // An HD progressive frame: lines unchanged, packets that do not fit are
  // left out while a smaller one after them still goes in.
  Source big;
  for (unsigned i = 0; i < 12; ++i) big.packets.push_back({0x50, static_cast<unsigned char>(i), 9 + i, Bytes(255, i)});
  big.packets.push_back({0x51, 0x01, 40, {1, 2, 3}});
  GxfAncReader hd(vxVidFmt1080p50);
  hd.SetAncFrom(&big, nullptr, nullptr);
  Bytes hdOut(kHd, 0);
  ASSERT_TRUE(hd.SetSgList(hdOut.data(), kHd));
  EXPECT_EQ(hd.Encode(), kHd);
  ASSERT_TRUE(r.SetSgList(hdOut.data(), kHd));
  ASSERT_TRUE(r.Decode(vxVidFmt1080p50));
  Texts got = packetsOf(r, vxFieldBoth);
  // (6340 - 32) / (28 + 518) = 11 full packets.
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[10].substr(0, 9), "50/0a@19v");
  EXPECT_EQ(got[11], "51/01@40vy:010203");

  // A buffer smaller than the frame's chunks: nothing to show for it.
  Bytes small(kSd, 0);
  ASSERT_TRUE(w.SetSgList(small.data(), kSd));
  w.MaskErrorMessages(true);
  EXPECT_EQ(w.Encode(), 0u);
}

TEST(GxfAncReaderTest, WordsAndSizes) {
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(GxfAncReader::MakeAncWord(static_cast<unsigned char>(v)), parityWord(v)) << v;
  EXPECT_EQ(GxfAncReader::MakeAncWord(0), 0x200);
  EXPECT_EQ(GxfAncReader::MakeAncWord(1), 0x101);
  EXPECT_EQ(GxfAncReader::GetFieldBufferSize(vxVidFmt525i2997), 4676u);
  EXPECT_EQ(GxfAncReader::GetFieldBufferSize(vxVidFmt625i25), 4676u);
  EXPECT_EQ(GxfAncReader::GetFieldBufferSize(vxVidFmt1080i2997), 6340u);
  EXPECT_EQ(GxfAncReader::GetFieldBufferSize(vxVidFmt720p5994), 6340u);
}

}  // namespace gxfancreader_test
