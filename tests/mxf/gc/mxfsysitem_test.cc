// System item nodes: the system metadata pack's bytes, rate codes and
// refreshes, the user timecode read from and written into a pack or a GC
// system set in a file, and the bounds on what is read for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "mxf/index/container.h"
#include "mxf/index/smpte377factory.h"
#include "mxf/records/mxfsizeandoff.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfsysitem_test_detail {

using M = MxfTypes;

std::string const kPackKey = mxfnodetest::key("06.0e.2b.34.02.05.01.01.0d.01.03.01.04.01.01.00");
std::string const kGcSetKey = mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.03.01.14.02.01.00");

std::string bytesOf(KlvBuffer const* b) {
  return b ? std::string(reinterpret_cast<char const*>(b->ptrBegin()), b->nOccupied()) : std::string();
}

M::S12MTimecode tcOf(unsigned h, unsigned m, unsigned s, unsigned f) {
  return M::S12MTimecode(h, m, s, f, 25, false, 0, false);
}

std::string tcBytes(M::S12MTimecode const& tc) {
  KlvBuffer b;
  b.allowFor(8);
  tc.encode(b);
  return bytesOf(&b);
}

// A pack's value: bitmap, rate, type, channel handle, continuity count,
// label, creation stamp, user stamp (type byte, timecode, 8 zero bytes).
std::string packValue(unsigned bitmap, M::S12MTimecode const& user) {
  std::string v = std::string(1, static_cast<char>(bitmap)) + std::string("\x04\x00\x00\x00\x00\x07", 6);
  v += mxfnodetest::key("06.0e.2b.34.04.01.01.01.0d.01.03.01.02.01.01.01");   // label
  v += std::string(17, '\0');
  v += user.isValid() ? "\x81" + tcBytes(user) + std::string(8, '\0') : std::string(17, '\0');
  return v;
}

// A GC system set item: 2-byte tag, 2-byte length, value.
std::string item(unsigned tag, std::string const& value) {
  return mxfnodetest::be(tag, 2) + mxfnodetest::be(value.size(), 2) + value;
}

// A timecode array: count, element size, elements.
std::string tcArray(unsigned count, unsigned size, std::string const& elements) {
  return mxfnodetest::be(count, 4) + mxfnodetest::be(size, 4) + elements;
}

AutoRefPtr<BasicFileIO> memFile(std::string const& contents, memfile::MemFileIO*& mem) {
  mem = new memfile::MemFileIO("sysitem.mxf", BasicIOTypes::rw, contents);
  return AutoRefPtr<BasicFileIO>(mem);
}

}  // namespace mxfsysitem_test_detail

// A new pack writes all 57 value bytes; without bitmap bits only the first
// seven (bitmap, rate, type, channel, count) can be other than zero.
TEST(MxfSysItemTest, PackBytesAndRateCodes) {
  using namespace mxfsysitem_test_detail;
  MxfCpSysMetadataPack pack;
  pack.setRate(M::Rational(25, 1));
  pack.setContinuityCount(0x1234);
  KlvBuffer b;
  ASSERT_TRUE(b.allowFor(77));
  EXPECT_EQ(MxfNode::encodeDone, pack.encode(b));
  std::string bytes = bytesOf(&b);
  ASSERT_EQ(77u, bytes.size());
  EXPECT_EQ(kPackKey + "\x83" + std::string("\x00\x00\x39", 3), bytes.substr(0, 20));
  EXPECT_EQ(std::string("\x00\x04\x00\x00\x00\x12\x34", 7), bytes.substr(20, 7));
  EXPECT_EQ(std::string(50, '\0'), bytes.substr(27));

  struct Case {
    M::Rational rate;
    unsigned code;
  } const rates[] = {
      {M::Rational(25, 1), 0x04},      {M::Rational(30000, 1001), 0x07}, {M::Rational(60000, 1001), 0x0D},
      {M::Rational(24000, 1001), 0x03}, {M::Rational(50, 1), 0x0A},       {M::Rational(120, 1), 0x18},
      {M::Rational(15, 1), 0x18},   // no code: unchanged
      {M::Rational(0, 0), 0x18},
  };
  for (auto const& r : rates) {
    pack.setRate(r.rate);
    EXPECT_EQ(r.code, pack.getRate()) << r.rate.numerator() << "/" << r.rate.denominator();
  }
}

// After the first encode a refresh rewrites only what changes per edit
// unit; a bitmap change (an invalid user timecode clears 0x10) makes the
// next one a full encode.
TEST(MxfSysItemTest, PackRefreshes) {
  using namespace mxfsysitem_test_detail;
  MxfCpSysMetadataPack pack(M::ElemId(M::cpSysMetadata));
  pack.setRate(M::Rational(25, 1));
  pack.setAudioVideo();
  pack.setUserTimecode(tcOf(10, 0, 0, 0));
  EXPECT_TRUE(pack.isFullEncodePending());
  std::string first = bytesOf(pack.encodeInternal(0, 77));
  ASSERT_EQ(77u, first.size());
  EXPECT_FALSE(pack.isFullEncodePending());
  EXPECT_EQ(0x1C, first[20]);

  pack.setContinuityCount(0x0102);
  std::string second = bytesOf(pack.encodeInternal(1, 77));
  ASSERT_EQ(77u, second.size());
  for (unsigned i = 0; i < 77; ++i)
    if (i != 25 && i != 26) {
      EXPECT_EQ(first[i], second[i]) << "byte " << i;
    }
  EXPECT_EQ(std::string("\x01\x02", 2), second.substr(25, 2));

  pack.setUserTimecode(M::S12MTimecode());   // invalid
  EXPECT_FALSE(pack.hasElem(MxfCpSysMetadataPack::userStamp));
  EXPECT_TRUE(pack.isFullEncodePending());
  std::string third = bytesOf(pack.encodeInternal(2, 77));
  ASSERT_EQ(77u, third.size());
  EXPECT_EQ(0x0C, third[20]);
  EXPECT_EQ(std::string(17, '\0'), third.substr(60));
  EXPECT_FALSE(pack.isFullEncodePending());
  // A bit already in the bitmap changes nothing.
  pack.addElem(MxfCpSysMetadataPack::pictureItem);
  EXPECT_FALSE(pack.isFullEncodePending());
}

// A pack decodes field by field and gives its user stamp from a buffer or
// from the file; a short pack does not decode, and a pack without the user
// stamp bit, or with another key, has no user timecode.
TEST(MxfSysItemTest, PackDecodeAndReadTimecode) {
  using namespace mxfsysitem_test_detail;
  M::S12MTimecode const tc = tcOf(10, 11, 12, 13);
  std::string const withTc = kPackKey + mxfnodetest::ber(57, 4) + packValue(0x5C, tc);
  std::string const withoutBit = kPackKey + mxfnodetest::ber(57, 4) + packValue(0x4C, tc).substr(0, 40) +
                                 "\x81" + tcBytes(tc) + std::string(8, '\0');
  std::string const otherKey =
      mxfnodetest::key("06.0e.2b.34.02.05.01.01.0d.01.03.01.04.01.02.00") + withTc.substr(16);
  std::string const file = withTc + withoutBit + otherKey + withTc.substr(0, 50);
  memfile::MemFileIO* mem = nullptr;
  AutoRefPtr<BasicFileIO> f = memFile(file, mem);
  struct Case {
    unsigned long long offset;
    bool has;
  } const cases[] = {{0, true}, {77, false}, {154, false}, {231, false}, {1000, false}};
  for (auto const& c : cases) {
    MxfCpSysMetadataPack pack;
    M::S12MTimecode got = pack.readUserTimecode(*f, c.offset);
    EXPECT_EQ(c.has, got.isValid()) << c.offset;
    if (c.has) {
      EXPECT_EQ(tcBytes(tc), tcBytes(got));
    }
  }

  KlvBuffer b(reinterpret_cast<unsigned char const*>(withTc.data()), withTc.size(), KlvBuffer::filledData,
              MediaAgent());
  MxfNode probe;
  ASSERT_TRUE(probe.decode(b));
  std::unique_ptr<MxfNode> node(MxfNodeFactory::createActualEsElem(probe, nullptr));
  auto* pack = dynamic_cast<MxfCpSysMetadataPack*>(node.get());
  ASSERT_NE(nullptr, pack);
  {
    KlvBuffer value(b.ptrBegin(), b.nOccupied(), KlvBuffer::filledData, MediaAgent());
    EXPECT_EQ(tcBytes(tc), tcBytes(pack->readUserTimecode(value)));
  }
  ASSERT_TRUE(pack->decode(b));
  EXPECT_EQ(0u, b.nOccupied());
  EXPECT_EQ(0x5Cu, pack->getBitmap());
  EXPECT_EQ(4u, pack->getRate());
  EXPECT_EQ(tcBytes(tc), tcBytes(pack->getUserTimecode()));
  std::string text = pack->toString().get();
  EXPECT_NE(std::string::npos, text.find(",rate=25")) << text;
  EXPECT_NE(std::string::npos, text.find(",cnt=7,pic,audio,")) << text;
  EXPECT_NE(std::string::npos, text.find(",usrTc=10:11:12.13")) << text;

  // A copy encodes as the original was read.
  std::unique_ptr<MxfContentElemNode> copy(pack->clone());
  KlvBuffer out;
  ASSERT_TRUE(out.allowFor(77));
  EXPECT_EQ(MxfNode::encodeDone, copy->encode(out));
  EXPECT_EQ(withTc, bytesOf(&out));

  std::string const shortPack = kPackKey + mxfnodetest::ber(56, 4) + packValue(0, tc).substr(0, 56);
  KlvBuffer s(reinterpret_cast<unsigned char const*>(shortPack.data()), shortPack.size(), KlvBuffer::filledData,
              MediaAgent());
  ASSERT_TRUE(probe.decode(s));
  MxfCpSysMetadataPack shortNode(nullptr, probe);
  EXPECT_FALSE(shortNode.decode(s));
}

// Writing a user timecode into a pack in a file changes only its eight
// timecode bytes; a pack without the user stamp bit gets the bit and the
// stamp. A pack whose length would not fit the decode buffer, or whose KLV
// is longer than the new one, is refused and the file left alone.
TEST(MxfSysItemTest, PackWriteUserTimecode) {
  using namespace mxfsysitem_test_detail;
  M::S12MTimecode const old = tcOf(10, 0, 0, 1), fresh = tcOf(11, 22, 33, 4);
  std::string const good = kPackKey + mxfnodetest::ber(57, 4) + packValue(0x5C, old);
  struct Case {
    char const* name;
    std::string pack;
    long long valueOffset;   // -1: the pack's value at 20
    bool ok;
    std::string expect;      // the pack afterwards, when written
  } const cases[] = {
      {"with a user stamp", good, -1, true, kPackKey + mxfnodetest::ber(57, 4) + packValue(0x5C, fresh)},
      {"without the user stamp bit", kPackKey + mxfnodetest::ber(57, 4) + packValue(0x4C, M::S12MTimecode()), -1,
       true, kPackKey + mxfnodetest::ber(57, 4) + packValue(0x5C, fresh)},
      {"longer than the decode buffer", kPackKey + mxfnodetest::ber(600, 4) + packValue(0x5C, old) +
       std::string(600 - 57, 'x'), -1, false, ""},
      {"one byte longer", kPackKey + mxfnodetest::ber(58, 4) + packValue(0x5C, old) + "x", -1, false, ""},
      {"shorter than a pack", kPackKey + mxfnodetest::ber(56, 4) + packValue(0x5C, old).substr(0, 56), -1, false,
       ""},
      {"outside the file", good, 5000, false, ""},
  };
  for (Case const& c : cases) {
    std::string const contents = "head" + c.pack + "tail";
    memfile::MemFileIO* mem = nullptr;
    AutoRefPtr<BasicFileIO> f = memFile(contents, mem);
    MxfCpSysMetadataPack pack;
    SizeAndOff at(3, 1, 0, 57, c.valueOffset < 0 ? 24 : c.valueOffset, 0);
    EXPECT_EQ(c.ok, pack.writeUserTimecode(fresh, f, at)) << c.name;
    if (!c.ok) {
      EXPECT_EQ(contents, mem->contents()) << c.name;
      continue;
    }
    EXPECT_EQ("head" + c.expect + "tail", mem->contents()) << c.name;
    MxfCpSysMetadataPack reader;
    EXPECT_EQ(tcBytes(fresh), tcBytes(reader.readUserTimecode(*f, 4))) << c.name;
  }
}

// The user timecode of a raw GC system set value: the first element of a
// timecode array of 8-byte elements, found past other items; anything
// else, or items that run past the bytes given, give the empty timecode.
TEST(MxfSysItemTest, GcSetRawTimecodeWalk) {
  using namespace mxfsysitem_test_detail;
  M::S12MTimecode const tc = tcOf(1, 2, 3, 4), second = tcOf(5, 6, 7, 8);
  std::string const one = tcBytes(tc);
  struct Case {
    char const* name;
    std::string value;
    bool has;
  } const cases[] = {
      {"one timecode", item(0x0102, tcArray(1, 8, one)), true},
      {"after another item", item(0x0101, "abcd") + item(0x0102, tcArray(1, 8, one)), true},
      {"two timecodes", item(0x0102, tcArray(2, 8, one + tcBytes(second))), true},
      {"element size 4", item(0x0102, tcArray(1, 4, one)), false},
      {"element size 16", item(0x0102, tcArray(1, 16, one + one)), false},
      {"count 0", item(0x0102, tcArray(0, 8, one)), false},
      {"header only", item(0x0102, tcArray(1, 8, "")), false},
      {"no timecode item", item(0x0101, "abcd"), false},
      {"fewer than 4 bytes", std::string("\x01\x02\x00", 3), false},
      {"timecode item running past the end", item(0x0102, tcArray(1, 8, one)).substr(0, 2) +
                                                  mxfnodetest::be(64, 2) + tcArray(1, 8, one),
       false},
      {"other item running past the end", mxfnodetest::be(0x0101, 2) + mxfnodetest::be(0xFFF0, 2) + "abcd", false},
  };
  for (Case const& c : cases) {
    // The bytes end where the value ends, so a read past them is caught.
    std::vector<unsigned char> bytes(c.value.begin(), c.value.end());
    M::S12MTimecode got = MxfGcSysMetaSetNode::readUserTimecode(bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_EQ(c.has, got.isValid()) << c.name;
    if (c.has) {
      EXPECT_EQ(one, tcBytes(got)) << c.name;
    }
  }
}

// Reading GC system sets from a file: the first is read with 40 bytes and
// again whole; the next of the same size in one read; a larger one twice
// again; another key gives the empty timecode; one larger than the decode
// buffer gives the empty timecode without being read whole.
TEST(MxfSysItemTest, GcSetReadSizesGrow) {
  using namespace mxfsysitem_test_detail;
  M::S12MTimecode const tc = tcOf(2, 3, 4, 5);
  std::string const tcItem = item(0x0102, tcArray(1, 8, tcBytes(tc)));
  auto set = [&](unsigned pad) {
    std::string v = tcItem + item(0x0105, std::string(pad, 'p'));
    return kGcSetKey + mxfnodetest::ber(v.size(), 4) + v;
  };
  std::string const s60 = set(16), s100 = set(56), s600 = set(556);
  std::string const other = mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.03.01.14.02.02.00") + s60.substr(16);
  ASSERT_EQ(60u, s60.size());
  ASSERT_EQ(100u, s100.size());
  ASSERT_EQ(600u, s600.size());
  std::string const file = s60 + s60 + s100 + other + s600;
  memfile::MemFileIO* mem = nullptr;
  AutoRefPtr<BasicFileIO> f = memFile(file, mem);
  struct Case {
    unsigned long long offset;
    bool has;
    std::vector<int> reads;
  } const cases[] = {
      {0, true, {40, 60}}, {60, true, {60}}, {120, true, {60, 100}}, {220, false, {100}}, {280, false, {100}},
  };
  MxfGcSysMetaSetNode node;
  for (auto const& c : cases) {
    mem->clearLogs();
    M::S12MTimecode got = node.readUserTimecode(*f, c.offset);
    std::vector<int> sizes;
    for (auto const& r : mem->readLog()) sizes.push_back(r.second);
    EXPECT_EQ(c.reads, sizes) << c.offset;
    EXPECT_EQ(c.has, got.isValid()) << c.offset;
    if (got.isValid()) {
      EXPECT_EQ(tcBytes(tc), tcBytes(got)) << c.offset;
    }
  }
}

// A GC system set node writes its user timecode back where the set holds
// a timecode item; a set without one grows and is refused.
TEST(MxfSysItemTest, GcSetWriteUserTimecode) {
  using namespace mxfsysitem_test_detail;
  M::S12MTimecode const old = tcOf(9, 0, 0, 0), fresh = tcOf(9, 59, 58, 24);
  MxfGcSysMetaSetNode made;
  made.addTimecode();
  made.setUserTimecode(old);
  KlvBuffer enc;
  ASSERT_TRUE(enc.allowFor(100));
  ASSERT_EQ(MxfNode::encodeDone, made.encode(enc));
  std::string const withTc = bytesOf(&enc);
  ASSERT_EQ(kGcSetKey + mxfnodetest::ber(20, 4) + item(0x0102, tcArray(1, 8, tcBytes(old))), withTc);
  std::string const empty = kGcSetKey + mxfnodetest::ber(4, 4) + item(0x0105, "");

  for (std::string const& set : {withTc, empty}) {
    std::string const contents = "head" + set + "tail";
    memfile::MemFileIO* mem = nullptr;
    AutoRefPtr<BasicFileIO> f = memFile(contents, mem);
    KlvBuffer b(reinterpret_cast<unsigned char const*>(set.data()), set.size(), KlvBuffer::filledData, MediaAgent());
    MxfNode probe;
    ASSERT_TRUE(probe.decode(b));
    std::unique_ptr<MxfNode> node(MxfNodeFactory::createActualEsElem(probe, nullptr));
    auto* gc = dynamic_cast<MxfGcSysMetaSetNode*>(node.get());
    ASSERT_NE(nullptr, gc);
    ASSERT_TRUE(gc->decode(b));
    EXPECT_EQ(set == withTc, gc->getUserTimecode().isValid());
    std::unique_ptr<MxfContentElemNode> copy(gc->clone());
    EXPECT_EQ(tcBytes(gc->getUserTimecode()), tcBytes(copy->getUserTimecode()));
    SizeAndOff at(0, 1, 0, static_cast<unsigned>(set.size() - 20), 24, 0);
    bool wrote = gc->writeUserTimecode(fresh, f, at);
    EXPECT_EQ(set == withTc, wrote);
    if (!wrote) {
      EXPECT_EQ(contents, mem->contents());
      continue;
    }
    EXPECT_EQ("head" + kGcSetKey + mxfnodetest::ber(20, 4) + item(0x0102, tcArray(1, 8, tcBytes(fresh))) + "tail",
              mem->contents());
    MxfGcSysMetaSetNode reader;
    EXPECT_EQ(tcBytes(fresh), tcBytes(reader.readUserTimecode(*f, 4)));
  }
}
