// The field locator table and end-of-stream packets: decoding, the table
// check, bracketing a field, equality, text, and the end-of-stream codec.
#include <gtest/gtest.h>

#include "gxf/packets/gxfflt.h"
#include "gxf_testutil.h"

namespace gxfflt_test {

using namespace gxftest;
using vxtest::DebugValue;

// A table packet decoded from its bytes (the first held of them in the
// window), laid at offset 0.
struct Table {
  // A held of 0 stands for the whole packet, so a window of no bytes cannot be asked for here. The
  // buffer works on the storage of the bytes member.
  explicit Table(Bytes b, unsigned held = 0) : bytes(std::move(b)) {
    in = std::make_unique<GxfBuffer>(bytes.data(), held ? held : static_cast<unsigned>(bytes.size()),
                                     GxfBuffer::Full);
    d = decodePacket(pool, *in);
  }
  FieldLocTblPacket& flt() { return *static_cast<FieldLocTblPacket*>(d.packet.get()); }
  // Declared first so that it is destroyed last, after the decoded packet that was drawn from it.
  PacketPool pool;
  Bytes bytes;
  std::unique_ptr<GxfBuffer> in;
  Decoded d;
};

// Overwrites only the entry count, which follows the 16-byte packet header and the
// fields-per-entry word, low byte first: 0x40000001 is stored as 01 00 00 40. The packet length
// and the entries stay, so the count can disagree with them.
Bytes withCount(Bytes b, unsigned n) {
  for (unsigned i = 0; i < 4; ++i) b[20 + i] = static_cast<unsigned char>(n >> (8 * i));
  return b;
}

TEST(GxfFieldLocTbl, Decode) {
  struct Row {
    char const* name;
    Bytes bytes;
    unsigned held;   // 0: all
    int code;        // -1: success
    bool valid;
    unsigned size;
  };
  // The payload is two 4-byte words and then 4 bytes per entry. The row "3 in 18" has 8 + 8 + 2
  // payload bytes, but three entries need 8 + 12 = 20. In "count wraps", 0x40000001 * 4 is 4 in 32
  // bits, just what the one entry takes, so a size check made in 32 bits would let it through. A
  // payload of 7 bytes cannot hold both words. Held 30 ends two bytes into the second entry, held
  // 20 just before the count.
  Row const rows[] = {
      {"empty", fltPacket(1, {}), 0, -1, true, 0},
      {"four", fltPacket(100, {0, 50, 90, 140}), 0, -1, true, 4},
      {"zero entry", fltPacket(1, {10, 0, 12}), 0, -1, true, 3},
      {"decreasing", fltPacket(1, {10, 9}), 0, -1, false, 2},
      {"trailing bytes", fltPacket(1, {1, 2}, 9), 0, -1, true, 2},
      {"1000", fltPacket(1, std::vector<unsigned>(1000, 5)), 0, -1, true, 1000},
      {"1001", fltPacket(1, std::vector<unsigned>(1001, 5)), 0, GxfOpSubsystem::badDecodeData, false, 0},
      {"3 in 18", withCount(fltPacket(1, {1, 2}, 2), 3), 0, GxfOpSubsystem::badDecodeData, false, 0},
      {"count wraps", withCount(fltPacket(1, {1}), 0x40000001), 0, GxfOpSubsystem::badDecodeData, false, 0},
      {"7 bytes", Bytes({0, 0, 0, 0, 1, 0xFC, 0, 0, 0, 23, 0, 0, 0, 0, 0xE1, 0xE2, 1, 0, 0, 0, 0, 0, 0}), 0,
       GxfOpSubsystem::badDecodeSize, false, 0},
      // The table itself not held: nothing past the window is read.
      {"not held", fltPacket(1, {1, 2, 3}), 30, GxfOpSubsystem::badDecodeSize, false, 0},
      {"count not held", fltPacket(1, {1, 2, 3}), 20, GxfOpSubsystem::badDecodeSize, false, 0},
  };
  for (Row const& r : rows) {
    Table t(r.bytes, r.held);
    ASSERT_NE(t.d.packet.get(), nullptr) << r.name;
    // Decoding and the table check give separate answers: the decreasing row succeeds and keeps
    // its size of 2, yet is not valid. Success also moves the window past trailing bytes, to the
    // packet end.
    if (r.code < 0) {
      EXPECT_TRUE(t.d.payloadResult) << r.name;
      EXPECT_EQ(t.in->beginOffset(), t.d.packet->getPacketEnd()) << r.name;
      EXPECT_EQ(t.flt().getIndexSize(), r.size) << r.name;
    } else {
      EXPECT_EQ(t.d.payloadResult.getCode(), r.code) << r.name;
      EXPECT_TRUE(t.d.payloadResult.failure()) << r.name;
      t.d.payloadResult.discard();
    }
    EXPECT_EQ(t.flt().isValid(), r.valid) << r.name;
  }
  Table t(fltPacket(100, {0, 50, 90, 140}));
  EXPECT_EQ(t.flt().getFieldsPerEntry(), 100u);
  // Entries count units of 1024 bytes, so entry 3 lies at byte 143360. The two lengths are the 8
  // bytes of leading words and 4 * 4 bytes of entries.
  EXPECT_EQ(t.flt().getIndexOffset(3), 140u * 1024);
  EXPECT_EQ(t.flt().getPart1Length(), 8u);
  EXPECT_EQ(t.flt().getPart2Length(), 16u);
  EXPECT_TRUE(t.flt().needsAllData(*t.in));
  t.flt().markInvalid();
  EXPECT_FALSE(t.flt().isValid());
  t.flt().reset(packetFlt);
  EXPECT_TRUE(t.flt().isValid());
  EXPECT_EQ(t.flt().getIndexSize(), 0u);
}

TEST(GxfFieldLocTbl, TableCheckMessages) {
  {
    // Quiet without the "errors" bit.
    NoteSink notes;
    vxtest::LogCapture log;
    Table t(fltPacket(1, {10, 9}));
    Table z(fltPacket(1, {10, 0, 12}));
    EXPECT_TRUE(notes.seen.empty());
    EXPECT_FALSE(log.has("FLT"));
  }
  DebugValue errors(gxfDebug, 1u << debugErrors);
  NoteSink notes;
  vxtest::LogCapture log;
  ASSERT_TRUE(log.ok());
  // The index reported is that of the entry lower than its predecessor: 9 after 11 at index 2
  // here, 9 after 10 at index 1 below.
  Table t(fltPacket(1, {10, 11, 9}));
  EXPECT_FALSE(t.flt().isValid());
  Table u(fltPacket(1, {10, 9}));
  EXPECT_FALSE(u.flt().isValid());
  ASSERT_EQ(notes.seen.size(), 2u);
  EXPECT_EQ(notes.seen[0].code, GxfOpSubsystem::badDecodeData);
  EXPECT_EQ(notes.seen[0].type, OpResult::ErrorType);
  EXPECT_EQ(notes.seen[0].text, "FLT offsets are invalid @idx[2]");
  EXPECT_EQ(notes.seen[1].text, "FLT offsets are invalid @idx[1]");

  // A zero entry is reported once per packet object, however often it
  // decodes a table with one.
  Table z(fltPacket(1, {10, 0, 12, 0}));
  EXPECT_TRUE(z.flt().isValid());
  EXPECT_EQ(log.count("FLT has zeroed offset @idx[1]\n"), 1u);
  // Counting without the index shows that the second zero, at index 3, brings no line of its own.
  EXPECT_EQ(log.count("FLT has zeroed offset"), 1u);
  // The same packet object takes a second table. Decoding the header uses up the first 16 bytes,
  // and reset hands that header to the packet before the table is decoded. The memory of having
  // reported a zero outlives the reset.
  Bytes again = fltPacket(1, {0, 0});
  GxfBuffer in(again.data(), static_cast<unsigned>(again.size()), GxfBuffer::Full);
  PacketHeader h(z.pool);
  h.decode(in);
  z.flt().reset(h);
  ASSERT_TRUE(z.flt().decode(in));
  EXPECT_EQ(log.count("FLT has zeroed offset"), 1u);
  EXPECT_EQ(notes.seen.size(), 2u);
}

TEST(GxfFieldLocTbl, FindBounds) {
  struct Row {
    char const* name;
    unsigned first;
    std::vector<unsigned> entries;
    unsigned perEntry, field, range;
    bool found;
    unsigned loField, loIndex, hiField, hiIndex;   // hiIndex 99: upper left as it was
  };
  std::vector<unsigned> const four = {0, 50, 90, 140};
  // Entry i stands for field first + i * perEntry. For field 250 and range 30, 220 falls in entry
  // 2 (field 200); 280 falls there too, so the upper bound is the next one, entry 3. An upper end
  // exactly on an entry still takes the next: 150 + 50 = 200 gives entry 3. The row "range
  // doubled" finds nothing, as 250 is not above 2 * 150, while 150 with range 60 passes, being
  // above 120.
  Row const rows[] = {
      {"inside", 0, four, 100, 250, 30, true, 200, 2, 300, 3},
      {"range doubled", 0, four, 100, 250, 150, false, 0, 0, 0, 0},
      {"at the first field", 0, four, 100, 0, 0, false, 0, 0, 0, 0},
      {"upper past the table", 0, four, 100, 350, 30, true, 300, 3, 0, 99},
      {"past the table", 0, four, 100, 1000, 30, false, 0, 0, 0, 0},
      // The range reaches before the first field: it starts at entry 0.
      {"before the first field", 100, four, 100, 150, 60, true, 100, 0, 300, 2},
      {"upper on an entry", 0, four, 100, 150, 50, true, 100, 1, 300, 3},
      {"no fields per entry", 0, four, 0, 250, 30, false, 0, 0, 0, 0},
      {"one entry", 0, {7}, 100, 250, 30, false, 0, 0, 0, 0},
      {"empty", 0, {}, 100, 250, 30, false, 0, 0, 0, 0},
  };
  for (Row const& r : rows) {
    Table t(fltPacket(r.perEntry, r.entries));
    t.flt().setFirstField(r.first);
    OffsetBracket b;
    // A synced bound with odd values shows whether the search writes to the upper bound when the
    // table has no entry for it.
    b.upper = OffsetBound::synced(12345, 678);
    ASSERT_EQ(t.flt().findBounds(r.field, r.range, b), r.found) << r.name;
    if (!r.found) continue;
    EXPECT_EQ(b.lower.field, r.loField) << r.name;
    EXPECT_EQ(b.lower.offset, r.entries[r.loIndex] * 1024ull) << r.name;
    EXPECT_EQ(b.lower.fltIndex, r.loIndex) << r.name;
    EXPECT_TRUE(b.lower.isEstimate()) << r.name;
    if (r.hiIndex == 99) {
      EXPECT_EQ(b.upper.field, 12345u) << r.name;
      EXPECT_TRUE(b.upper.isSynced()) << r.name;
      continue;
    }
    EXPECT_EQ(b.upper.field, r.hiField) << r.name;
    EXPECT_EQ(b.upper.offset, r.entries[r.hiIndex] * 1024ull) << r.name;
    EXPECT_EQ(b.upper.fltIndex, r.hiIndex) << r.name;
    EXPECT_TRUE(b.upper.isEstimate()) << r.name;
  }
}

// Of six entries, those at index 0 and 5 are compared: a difference at index 3 goes unseen, one at
// index 5 is found. Size, valid mark and packet type must agree as well.
TEST(GxfFieldLocTbl, EqualityComparesEveryFifthEntry) {
  Table a(fltPacket(1, {10, 20, 30, 40, 50, 60}));
  Table b(fltPacket(1, {10, 20, 30, 45, 50, 60}));
  Table c(fltPacket(1, {10, 20, 30, 40, 50, 65}));
  Table d(fltPacket(1, {10, 20, 30, 40, 50}));
  Table e(fltPacket(1, {10, 20, 30, 40, 50, 60}));
  e.flt().markInvalid();
  EXPECT_TRUE(a.flt().isEqual(b.flt()));
  EXPECT_FALSE(a.flt().isEqual(c.flt()));
  EXPECT_FALSE(a.flt().isEqual(d.flt()));
  EXPECT_FALSE(a.flt().isEqual(e.flt()));
  AutoRefPtr<Packet> eos = a.pool.alloc(packetEos);
  EXPECT_FALSE(a.flt().isEqual(*eos));
}

TEST(GxfFieldLocTbl, Text) {
  Table four(fltPacket(100, {0, 50, 90, 140}));
  EXPECT_EQ(vxtest::str(four.flt().toString()),
            "fieldLocTbl:40b@0={\n100 flds/entry,entry[4]={f    0:           0, f  100:       51200, "
            "f  200:       92160, ... ");
  Table six(fltPacket(2, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(vxtest::str(six.flt().toString()),
            "fieldLocTbl:48b@0={\n2 flds/entry,entry[6]={f    0:        1024, f    2:        2048, "
            "f    4:        3072, ... f 12: 6144}}");
  Table two(fltPacket(1, {1, 2}));
  EXPECT_EQ(vxtest::str(two.flt().toString()),
            "fieldLocTbl:32b@0={\n1 flds/entry,entry[2]={f    0:        1024, f    1:        2048");
  // With this bit set every entry is listed, five to a line. The sixth therefore starts a new
  // line: index 5 at 2 fields per entry is field 10.
  DebugValue arrays(gxfDebug, 1u << debugArrays);
  FormatStr s;
  six.flt().toString(2, s);
  EXPECT_STREQ(s.get(),
               "fieldLocTbl:48b@0={\n  2 flds/entry,entry[6]={\n    f    0:        1024, f    2:        2048, "
               "f    4:        3072, f    6:        4096, f    8:        5120, \n    f   10:        6144}}");
}

TEST(GxfEndOfStream, Codec) {
  PacketPool pool;
  Bytes b = header(0xFB, 16);
  b.push_back(0x99);
  GxfBuffer in(b.data(), static_cast<unsigned>(b.size()), GxfBuffer::Full);
  Decoded d = decodePacket(pool, in);
  ASSERT_TRUE(d.payloadResult);
  ASSERT_NE(d.packet->getEosPacket().get(), nullptr);
  EXPECT_EQ(in.nOccupied(), 1u);   // nothing of the next byte
  EXPECT_EQ(d.packet->getPayloadLength(), 0u);
  EXPECT_EQ(d.packet->getPart1Length(), 0u);
  EXPECT_EQ(d.packet->getPart2Length(), 0u);
  EXPECT_FALSE(d.packet->needsAllData(in));
  EXPECT_TRUE(d.packet->isEqual(*pool.alloc(packetMedia)));

  AutoRefPtr<Packet> eos = pool.alloc(packetEos);
  // The fill value does not occur in the encoded packet, so a byte left unwritten shows in the
  // comparison.
  Bytes out(16, 0xAA);
  GxfBuffer fifteen(out.data(), 15, GxfBuffer::Empty);
  OpResult r = eos->encode(fifteen);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::badEncodeSize);
  EXPECT_EQ(fifteen.nOccupied(), 0u);
  r.discard();
  GxfBuffer sixteen(out.data(), 16, GxfBuffer::Empty);
  ASSERT_TRUE(eos->encode(sixteen));
  // The length counts the header itself, so a packet without payload says 16, high byte first.
  EXPECT_EQ(out, Bytes({0, 0, 0, 0, 1, 0xFB, 0, 0, 0, 0x10, 0, 0, 0, 0, 0xE1, 0xE2}));
  {
    DebugValue detail(gxfEncodeDetail, 4);
    vxtest::LogCapture log;
    GxfBuffer again(out.data(), 16, GxfBuffer::Empty);
    ASSERT_TRUE(eos->encode(again));
    EXPECT_TRUE(log.has("start EndOfStream encode @0\n"));
    EXPECT_TRUE(log.has("start Packet Header encode\n"));
    EXPECT_TRUE(log.has("end Packet Header encode: EOS:16b@0\n"));
    EXPECT_TRUE(log.has("end EndOfStream encode: EOS:16b@0\n"));
    EXPECT_FALSE(log.has("Encoded"));
  }
}

}  // namespace gxfflt_test
