// Container element nodes: the sizes and index deltas every class reports,
// the AES3 element header per edit unit, the 532 bytes in front of a D-10
// picture, fragments that never move, and the in-place rewrite of one
// element with its checks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "mxf/index/container.h"
#include "mxf/index/smpte377factory.h"
#include "mxf/records/mxfsizeandoff.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfelemnode_test_detail {

using M = MxfTypes;

M::ElemId const kPicId(M::cpPictureItem, 1, M::EssenceElemType(0x01), 0);
M::ElemId const kSndId(M::cpSoundItem, 1, M::EssenceElemType(0x10), 0);

std::string bytesOf(KlvBuffer const* b) {
  return b ? std::string(reinterpret_cast<char const*>(b->ptrBegin()), b->nOccupied()) : std::string();
}

// The positions where two byte strings of one length differ.
std::vector<unsigned> diffAt(std::string const& a, std::string const& b) {
  std::vector<unsigned> at;
  for (unsigned i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) at.push_back(i);
  return at;
}

M::S12MTimecode tcAt(unsigned frame) { return M::S12MTimecode(10, 0, 0, frame, 25, false, 0, false); }

}  // namespace mxfelemnode_test_detail

// Every element class answers its sizes, deltas and header sizes from its
// own layout: key and 4-byte length (20), the AES3 header (24), the D-10
// system item in front of the picture (532).
TEST(MxfElemNodeTest, SizesAndDeltasOfEveryClass) {
  using namespace mxfelemnode_test_detail;
  using Node = std::unique_ptr<MxfContentElemNode>;
  struct Case {
    char const* name;
    std::function<Node()> make;
    unsigned long long essence, nodeLength;
    unsigned deltaCount;
    std::vector<unsigned> deltas;   // getDeltaOffset(0..3)
    unsigned essenceOffset, headerSize;
    bool reordered0, reordered2;    // isReordered(i, true)
  };
  auto plain = [](unsigned long long n) {
    Node e(new MxfContentElemNode(M::cpVideoEsElem, kPicId));
    e->setEssenceLength(n);
    return e;
  };
  auto d10 = [](bool rdd9) {
    Node e(rdd9 ? new MxfRdd9VideoPrefix(kPicId) : new MxfD10VideoPrefix(kPicId));
    e->setEssenceLength(999);   // the prefix sets its length itself
    EXPECT_EQ(0u, e->getValueLength());
    EXPECT_NE(nullptr, e->encodeInternal(0, 150532));
    return e;
  };
  Case const cases[] = {
      {"plain", [&] { return plain(1000); }, 1000, 1020, 1, {0, 0, 0, 0}, 20, 0, true, true},
      // 2^24 needs the 8-byte length.
      {"plain, large", [&] { return plain(1u << 24); }, 1u << 24, 24 + (1u << 24), 1, {0, 0, 0, 0}, 24, 0, true,
       true},
      {"fragment", [] { return Node(new MxfEsFragmentNode(nullptr, 100, 5000)); }, 5000, 5000, 1, {0, 0, 0, 0}, 0, 0,
       true, true},
      {"fragment given a length",
       [] {
         Node e(new MxfEsFragmentNode(nullptr, 100, 5000));
         e->setEssenceLength(300);
         return e;
       },
       300, 320, 1, {0, 0, 0, 0}, 20, 0, true, true},
      {"AES3",
       [] {
         Node e(new MxfCpAudioEsElemNode(kSndId));
         e->setEssenceLength(1920 * 32);
         return e;
       },
       1920 * 32, 24 + 1920 * 32, 1, {0, 0, 0, 0}, 24, 4, true, true},
      {"AES3 shorter than its header",
       [] {
         Node e(new MxfCpAudioEsElemNode(kSndId));
         e->MxfContentElemNode::setEssenceLength(3);
         return e;
       },
       0, 23, 1, {0, 0, 0, 0}, 24, 4, true, true},
      {"D-10 prefix", [&] { return d10(false); }, 150020, 150532, 3, {0, 77, 512, 0}, 532, 0, false, true},
      {"RDD 9 prefix", [&] { return d10(true); }, 150020, 150532, 2, {0, 512, 0, 0}, 532, 0, false, true},
      {"system metadata pack", [] { return Node(new MxfCpSysMetadataPack()); }, 57, 77, 1, {0, 0, 0, 0}, 20, 0,
       true, true},
      {"package metadata set", [] { return Node(new MxfCpSysMetaSetNode()); }, 0, 20, 1, {0, 0, 0, 0}, 20, 0, true,
       true},
      {"GC system set",
       [] {
         auto* s = new MxfGcSysMetaSetNode();
         s->addTimecode();   // 4 + 8 + 8 bytes
         return Node(s);
       },
       20, 40, 1, {0, 0, 0, 0}, 20, 0, true, true},
  };
  for (Case const& c : cases) {
    Node e = c.make();
    ASSERT_NE(nullptr, e.get()) << c.name;
    EXPECT_EQ(c.essence, e->getEssenceLength()) << c.name;
    EXPECT_EQ(c.nodeLength, e->getNodeLength()) << c.name;
    EXPECT_EQ(c.deltaCount, e->getDeltaCount()) << c.name;
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(c.deltas[i], e->getDeltaOffset(i)) << c.name << " delta " << i;
    EXPECT_EQ(c.essenceOffset, e->getFrameWrapEssenceOffset()) << c.name;
    EXPECT_EQ(c.headerSize, e->getFrameWrapHeaderSize()) << c.name;
    EXPECT_EQ(c.reordered0, e->isReordered(0, true)) << c.name;
    EXPECT_EQ(c.reordered2, e->isReordered(2, true)) << c.name;
    EXPECT_FALSE(e->isReordered(2, false)) << c.name;
  }
}

// The AES3 header per edit unit: no five-sequence count for 1920 samples,
// the count cycling 1 to 5 for the 1602/1601 cadence, no element without
// room for its header, and no whole sample in fewer than 32 data bytes.
TEST(MxfElemNodeTest, Aes3HeaderPerEditUnit) {
  using namespace mxfelemnode_test_detail;
  struct Case {
    unsigned long long eu, size;
    bool made;
    unsigned seq, samples;
  } const cases[] = {
      {0, 24 + 1920 * 32, true, 0, 1920}, {7, 24 + 1920 * 32, true, 0, 1920}, {0, 24 + 1602 * 32, true, 1, 1602},
      {1, 24 + 1601 * 32, true, 2, 1601}, {2, 24 + 1602 * 32, true, 3, 1602}, {3, 24 + 1601 * 32, true, 4, 1601},
      {4, 24 + 1602 * 32, true, 5, 1602}, {5, 24 + 1602 * 32, true, 1, 1602}, {9, 24 + 1601 * 32, true, 5, 1601},
      {0, 24, false, 0, 0},               {3, 10, false, 0, 0},               {0, 25, true, 1, 0},
      {6, 55, true, 2, 0},                {6, 56, true, 2, 1},
  };
  // One node for all: later edit units take the refresh path.
  MxfCpAudioEsElemNode node(kSndId);
  for (Case const& c : cases) {
    KlvBuffer* b = node.encodeInternal(c.eu, c.size);
    std::string what = "eu " + std::to_string(c.eu) + ", " + std::to_string(c.size) + " bytes";
    if (!c.made) {
      EXPECT_EQ(nullptr, b) << what;
      continue;
    }
    std::string bytes = bytesOf(b);
    ASSERT_EQ(24u, bytes.size()) << what;
    EXPECT_EQ(mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.06.01.10.00"), bytes.substr(0, 16)) << what;
    EXPECT_EQ(mxfnodetest::ber(c.size - 20, 4), bytes.substr(16, 4)) << what;
    EXPECT_EQ(c.seq, static_cast<unsigned char>(bytes[20])) << what;   // FVUCP bit clear
    EXPECT_EQ(c.samples, static_cast<unsigned char>(bytes[21]) | static_cast<unsigned char>(bytes[22]) << 8) << what;
    EXPECT_EQ(0xFF, static_cast<unsigned char>(bytes[23])) << what;
    EXPECT_EQ(c.samples, node.getProto().sampleCount) << what;
    EXPECT_EQ(c.size - 24, node.getEssenceLength()) << what;
  }
}

// The channel valid bits of every element written: the first channels in
// use, all eight until told (and for a count the element cannot hold).
TEST(MxfElemNodeTest, Aes3ChannelsInUse) {
  using namespace mxfelemnode_test_detail;
  struct Case {
    int channels;   // -1: never told
    unsigned valid;
  } const cases[] = {{-1, 0xFF}, {4, 0x0F}, {1, 0x01}, {8, 0xFF}, {2, 0x03}, {0, 0xFF}, {9, 0xFF}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.channels);
    MxfCpAudioEsElemNode node(kSndId);
    if (c.channels >= 0) node.setChannelsInUse(static_cast<unsigned>(c.channels));
    for (unsigned long long eu : {0ull, 1ull}) {
      std::string const bytes = bytesOf(node.encodeInternal(eu, 24 + 1920 * 32));
      ASSERT_EQ(24u, bytes.size()) << eu;
      EXPECT_EQ(c.valid, static_cast<unsigned char>(bytes[23])) << eu;
      EXPECT_EQ(c.valid, node.getProto().channelValid) << eu;
    }
  }
}

// A read AES3 element takes its header from the first 4 value bytes and
// skips the rest; a value shorter than the header does not decode.
TEST(MxfElemNodeTest, Aes3ElementDecode) {
  using namespace mxfelemnode_test_detail;
  std::string const key = mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.06.01.10.00");
  struct Case {
    std::string value;
    bool ok;
    unsigned flags, samples, valid;
  } const cases[] = {
      {std::string("\x83\x42\x06\x0F", 4) + std::string(40, 's'), true, 0x83, 0x0642, 0x0F},
      {std::string("\x00\x80\x07\xFF", 4), true, 0, 1920, 0xFF},
      {std::string("\x00\x80\x07", 3), false, 0, 0, 0},
  };
  for (Case const& c : cases) {
    std::string item = key + mxfnodetest::ber(c.value.size(), 4) + c.value + "after";
    KlvBuffer b(reinterpret_cast<unsigned char const*>(item.data()), item.size(), KlvBuffer::filledData, MediaAgent());
    MxfNode probe;
    ASSERT_TRUE(probe.decode(b));
    std::unique_ptr<MxfNode> node(MxfNodeFactory::createActualEsElem(probe, nullptr));
    auto* aes = dynamic_cast<MxfCpAudioEsElemNode*>(node.get());
    ASSERT_NE(nullptr, aes);
    EXPECT_EQ(c.ok, aes->decode(b)) << c.value.size();
    if (!c.ok) continue;
    EXPECT_EQ(c.flags, aes->getProto().flags);
    EXPECT_EQ(c.samples, aes->getProto().sampleCount);
    EXPECT_EQ(c.valid, aes->getProto().channelValid);
    EXPECT_EQ(c.value.size() - 4, aes->getEssenceLength());
    EXPECT_EQ("after", bytesOf(&b));
    EXPECT_NE(std::string::npos, std::string(aes->toString().get()).find(",nsmp=" + std::to_string(c.samples)));
  }
}

// The bytes in front of a 150,000-byte D-10 picture: the pack at 0, the
// empty package metadata set at 77, a fill to 512, the picture key with a
// 4-byte length; the next edit unit rewrites only continuity count, user
// stamp and picture length.
TEST(MxfElemNodeTest, D10PrefixBytes) {
  using namespace mxfelemnode_test_detail;
  for (bool rdd9 : {false, true}) {
    std::unique_ptr<MxfD10VideoPrefix> prefix(rdd9 ? new MxfRdd9VideoPrefix(kPicId) : new MxfD10VideoPrefix(kPicId));
    prefix->setRate(M::Rational(25, 1));
    prefix->setAudioVideo();
    prefix->setUserTimecode(tcAt(0));
    prefix->setContinuityCount(0);
    EXPECT_EQ(nullptr, prefix->encodeInternal(0, 531));
    std::string first = bytesOf(prefix->encodeInternal(0, 150532));
    ASSERT_EQ(532u, first.size());
    EXPECT_EQ(mxfnodetest::key("06.0e.2b.34.02.05.01.01.0d.01.03.01.04.01.01.00"), first.substr(0, 16));
    EXPECT_EQ(mxfnodetest::ber(57, 4), first.substr(16, 4));
    EXPECT_EQ(std::string("\x1C\x04\x00\x00\x00\x00\x00", 7), first.substr(20, 7));
    EXPECT_EQ(std::string(33, '\0'), first.substr(27, 33));   // no label, no creation stamp
    EXPECT_EQ('\x81', first[60]);
    EXPECT_EQ(mxfnodetest::key("06.0e.2b.34.02.43.01.01.0d.01.03.01.04.01.02.00"), first.substr(77, 16));
    EXPECT_EQ(mxfnodetest::ber(0, 4), first.substr(93, 4));
    EXPECT_EQ(mxfnodetest::kFillKey.substr(0, 7) + '\x01' + mxfnodetest::kFillKey.substr(8), first.substr(97, 16));
    EXPECT_EQ(mxfnodetest::ber(512 - 97 - 20, 4), first.substr(113, 4));
    EXPECT_EQ(std::string(512 - 117, '\0'), first.substr(117, 512 - 117));
    EXPECT_EQ(mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.05.01.01.00"), first.substr(512, 16));
    EXPECT_EQ(mxfnodetest::ber(150000, 4), first.substr(528, 4));
    EXPECT_EQ(150020u, prefix->getEssenceLength());

    prefix->setContinuityCount(1);
    prefix->setUserTimecode(tcAt(1));
    std::string second = bytesOf(prefix->encodeInternal(1, 150532 + 0x1234));
    ASSERT_EQ(532u, second.size());
    for (unsigned at : diffAt(first, second))
      EXPECT_TRUE(at == 26 || (at >= 61 && at < 69) || (at >= 529 && at < 532)) << "byte " << at << " changed";
    EXPECT_EQ(1, second[26]);
    EXPECT_EQ(mxfnodetest::ber(150000 + 0x1234, 4), second.substr(528, 4));
    EXPECT_EQ(1u, prefix->getUserTimecode().frame());
    M::S12MTimecode tc;
    tc.decodeFixedSize(reinterpret_cast<unsigned char const*>(second.data()) + 61);
    EXPECT_EQ(1u, tc.frame());
    // A prefix is only written: it does not decode, encode or clone.
    KlvBuffer none;
    EXPECT_FALSE(prefix->decode(none));
    EXPECT_EQ(MxfNode::encodeFailed, prefix->encode(none));
    EXPECT_EQ(nullptr, prefix->clone());
  }
}

// A fragment stays where it was made and skips its bytes; one shorter than
// a key and length is reported and skips nothing.
TEST(MxfElemNodeTest, FragmentsNeverMove) {
  using namespace mxfelemnode_test_detail;
  MxfEsFragmentNode frag(nullptr, 1000, 100);
  EXPECT_STREQ("esFrag", frag.getNormalName());
  EXPECT_EQ(1100u, frag.getNodeEnd());
  EXPECT_TRUE(frag.setOffset(1000));
  EXPECT_FALSE(frag.setOffset(2000));
  EXPECT_EQ(1000u, frag.getFileOffset());
  std::string bytes(200, 'x');
  KlvBuffer b(reinterpret_cast<unsigned char const*>(bytes.data()), 200, KlvBuffer::filledData, MediaAgent());
  EXPECT_TRUE(frag.decode(b));
  EXPECT_EQ(120u, b.nOccupied());   // 100 less a key and a 4-byte length

  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  vxtest::LogCapture log;
  MxfEsFragmentNode tiny(nullptr, 0, 10);
  EXPECT_TRUE(tiny.decode(b));
  EXPECT_EQ(120u, b.nOccupied());
  EXPECT_TRUE(log.has("bad left over=-10"));
  EXPECT_FALSE(tiny.setOffset(5));
  EXPECT_TRUE(log.has("attempt to move to 5"));
}

// An element is rewritten in place only where the file holds its key with
// a KLV of exactly the new size; every refusal leaves the file alone.
TEST(MxfElemNodeTest, RewriteInPlaceChecksKeyAndSize) {
  using namespace mxfelemnode_test_detail;
  std::string const pic = mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.05.01.01.00");
  std::string const snd = mxfnodetest::key("06.0e.2b.34.01.02.01.01.0d.01.03.01.06.01.10.00");
  struct Case {
    char const* name;
    std::string inFile;             // the item at offset 10
    long long valueOffset;          // -1: 30, the item's value
    long long failWritesFrom;
    bool ok;
  } const cases[] = {
      {"same key and size", pic + mxfnodetest::ber(10, 4) + std::string(10, 'o'), -1, -1, true},
      {"one byte longer", pic + mxfnodetest::ber(11, 4) + std::string(11, 'o'), -1, -1, false},
      {"one byte shorter", pic + mxfnodetest::ber(9, 4) + std::string(9, 'o'), -1, -1, false},
      {"another key", snd + mxfnodetest::ber(10, 4) + std::string(10, 'o'), -1, -1, false},
      {"outside the file", pic + mxfnodetest::ber(10, 4) + std::string(10, 'o'), 1000, -1, false},
      {"before the file", pic + mxfnodetest::ber(10, 4) + std::string(10, 'o'), 5, -1, false},
      {"key unreadable", pic.substr(0, 14), -1, -1, false},
      {"write refused", pic + mxfnodetest::ber(10, 4) + std::string(10, 'o'), -1, 0, false},
  };
  for (Case const& c : cases) {
    std::string const contents = std::string(10, 'h') + c.inFile + "tail";
    auto* mem = new memfile::MemFileIO("rewrite.mxf", BasicIOTypes::rw, contents);
    AutoRefPtr<BasicFileIO> file(mem);
    mem->failWritesFrom = c.failWritesFrom;
    MxfContentElemNode node(M::cpVideoEsElem, kPicId);
    node.setEssenceLength(10);
    KlvBuffer klv;
    ASSERT_TRUE(klv.allowFor(30));
    ASSERT_EQ(MxfNode::encodeSkipValue, node.encode(klv));
    klv.append("0123456789", 10);
    SizeAndOff at(0, 1, 0, 10, c.valueOffset < 0 ? 30 : c.valueOffset, 0);
    EXPECT_EQ(c.ok, node.writeElemNode(file, klv, at)) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::string(10, 'h') + bytesOf(&klv) + "tail", mem->contents()) << c.name;
    } else {
      EXPECT_EQ(contents, mem->contents()) << c.name;
    }
  }
}

// An element's text names its item: the item type, then the system scheme
// and element or the element number, count and type.
TEST(MxfElemNodeTest, TextsNameTheItem) {
  using namespace mxfelemnode_test_detail;
  struct Case {
    char const* name;
    std::unique_ptr<MxfContentElemNode> node;
    char const* ending;
  };
  Case cases[] = {
      {"picture", std::make_unique<MxfContentElemNode>(M::cpVideoEsElem, kPicId), ",CP Picture,0of1,type1}"},
      {"sound in a container", std::make_unique<MxfCpAudioEsElemNode>(static_cast<MxfNode*>(nullptr)),
       ",CP Sound,0of1,type16},fbit=0,seq0,nsmp=0,vf=0"},
      {"pack", std::make_unique<MxfCpSysMetadataPack>(), nullptr},
      {"package set", std::make_unique<MxfCpSysMetaSetNode>(), ",CP System,CP Scheme 1,PkgMetadata,nblk=0}"},
      {"GC set", std::make_unique<MxfGcSysMetaSetNode>(), ",GC System,GC Scheme 1,01},set[0]={}"},
  };
  for (Case const& c : cases) {
    std::string text = c.node->toString().get();
    if (c.ending) {
      EXPECT_EQ(c.ending, text.substr(text.size() - std::min(text.size(), strlen(c.ending)))) << text;
    } else {
      EXPECT_NE(std::string::npos, text.find(",rate=")) << text;
    }
  }
  EXPECT_EQ(M::ElemId(M::cpSoundItem, 1, M::EssenceElemType(0x10), 0), cases[1].node->getGcElemId());
}
