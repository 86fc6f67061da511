// The essence descriptor family: the class the factory makes for each
// descriptor key, the write forms and their parents, the accessors with
// their defaults and their encoded items, and sets whose items are cut
// short or out of range.
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <string>

#include "mxf/index/smpte377factory.h"
#include "mxf/values/mxfplainvals.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfdescfamily_test_detail {
using M = MxfTypes;
using mxfnodetest::be;

// A new file's header partition with one source package.
struct NewHeader {
  // Members initialise in the order they are declared, so root must stay before part, and part
  // before primer and preface; otherwise a constructor would be handed an unset pointer. The root
  // gets a null file, as the tests build and encode nodes in memory only.
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  // Set in the constructor body, since the package can only come from a preface that already
  // exists.
  MxfSourcePkgNode* src;
  NewHeader() {
    preface->createSmd();
    src = preface->createSourcePkg();
  }
};

// Returns the raw 16 octets of the label, zero octets included, ready to stand in front of
// hand-made items.
std::string keyOf(M::KnownLabel l) {
  KlvBuffer b;
  b.allowFor(16);
  M::ULPair(l).encode(b);
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

// One local-set item.
std::string item(unsigned tag, std::string const& value) { return be(tag, 2) + be(value.size(), 2) + value; }

// A set node's bytes; a new set first takes the length of its items.
std::string encoded(MxfNode& n) {
  // Only a changed or new node gets its length worked out here. One that came through decoded() is
  // no longer dirty and keeps the length it was read with, so that comparing its bytes with the
  // source also checks that length.
  if (n.isDirty()) n.setValueLength(SmpteTypes::BER::fourByte(n.getPart2Size()));
  KlvBuffer b;
  b.allowFor(n.getParts12Size() + 64);
  // A failed encode gives a text that matches no set's bytes, so the caller's comparison fails
  // visibly.
  if (n.encode(b) == MxfNode::encodeFailed) return "<failed>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

// The node the factory makes of bytes, decoded under parent as a reader
// would; null when the decode fails.
MxfNode* decoded(MxfNode* parent, std::string const& bytes) {
  KlvBuffer b;
  b.reset(KlvBuffer::emptyData, 0);
  b.allowFor(bytes.size());
  b.append(bytes.data(), static_cast<unsigned>(bytes.size()));
  // Decoding takes two passes over the same buffer. The plain probe node reads enough for the
  // factory to choose a class, then the node of that class decodes the bytes again into its own
  // form.
  MxfNode probe;
  if (!probe.decode(b)) return nullptr;
  MxfNode* n = MxfNodeFactory::createActual(probe, parent);
  if (!n->decode(b)) return nullptr;
  // Without this, encoded() could recompute the length and hide a difference from the bytes that
  // were read.
  n->clearDirty();
  return n;
}

// The length field counts the items alone, not the key or the length field itself.
MxfNode* decodedSet(MxfNode* parent, M::KnownLabel key, std::string const& items) {
  return decoded(parent, keyOf(key) + mxfnodetest::ber(items.size(), 4) + items);
}

// The search is on raw bytes and may match at any offset. Callers therefore pass whole items, with
// tag and length, to make a chance match unlikely.
bool contains(std::string const& bytes, std::string const& part) { return bytes.find(part) != std::string::npos; }

// A label pair read from its dotted octets.
M::ULPair labelOf(char const* dotted) {
  std::string bytes = mxfnodetest::key(dotted);
  KlvBuffer b;
  b.reset(KlvBuffer::emptyData, 0);
  b.allowFor(16);
  b.append(bytes.data(), 16);
  M::ULPair l;
  // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and cannot
  // be used in a function that returns one. After a failure the label is still returned.
  EXPECT_TRUE(l.decode(b, 16)) << dotted;
  return l;
}

}  // namespace mxfdescfamily_test_detail

TEST(MxfDescFamilyTest, EachDescriptorKeyDecodesIntoItsClass) {
  using namespace mxfdescfamily_test_detail;
  struct Case {
    M::KnownLabel key;
    // The check compares typeid, which demands the exact class. A dynamic_cast would also accept a
    // derived one: a MxfSoundDescNode, for instance, passes as a MxfFileDescNode.
    std::function<bool(MxfNode*)> isClass;
    // fixedSize is compared only for nodes that are a MxfFileDescNode; for others the loop moves
    // on before reading it.
    bool picture, sound, fixedSize;
  } const cases[] = {
      {M::FileDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfFileDescNode); }, false, false, true},
      {M::GenericPictureEssenceDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfPictDescNode); }, true,
       false, true},
      {M::CDCIEssenceDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfYcDescNode); }, true, false, true},
      {M::MpegEssenceDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfMpegDescNode); }, true, false,
       false},
      {M::RGBAEssenceDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfRgbaDescNode); }, true, false, true},
      {M::GenericSoundEssenceDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfSoundDescNode); }, false,
       true, true},
      {M::aesEssence, [](MxfNode* n) { return typeid(*n) == typeid(MxfAesDescNode); }, false, true, true},
      {M::waveEssence, [](MxfNode* n) { return typeid(*n) == typeid(MxfWaveDescNode); }, false, true, true},
      {M::mpegAudioEssence, [](MxfNode* n) { return typeid(*n) == typeid(MxfMpegAudioDescNode); }, false, true,
       true},
      {M::wavePhysical, [](MxfNode* n) { return typeid(*n) == typeid(MxfWavPhysicalDescNode); }, false, false, true},
      {M::GenericDataEssenceDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfDataDescNode); }, false,
       false, true},
      {M::VbiDataDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(Mxf436mDescNode); }, false, false, true},
      {M::AncPacketDataDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(Mxf436mDescNode); }, false, false,
       true},
      {M::MultipleDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfMultiDescNode); }, false, false, true},
      {M::AvcSubDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfAvcSubDescNode); }, false, false, false},
      {M::Jpeg2000SubDescriptor, [](MxfNode* n) { return typeid(*n) == typeid(MxfJpeg2000SubDescNode); }, false,
       false, false},
      // A WAVE chunk set has no class of its own.
      {M::waveUnkChunk, [](MxfNode* n) { return typeid(*n) == typeid(MxfDarkSetNode); }, false, false, false},
  };
  NewHeader h;
  // The same 16 octets serve every row, so all sets decoded under this one partition carry an
  // equal uid item.
  std::string uid = item(0x3C0A, std::string(16, '\x5a'));
  for (Case const& c : cases) {
    SCOPED_TRACE(M::getName(c.key));
    // The second item holds the track number 7, which the getTrackDesc calls below look for.
    MxfNode* n = decodedSet(h.part, c.key, uid + item(0x3006, be(7, 4)));
    // The node is dereferenced from here on, so a failed decode ends the whole test and not just
    // this row.
    ASSERT_NE(nullptr, n);
    EXPECT_TRUE(c.isClass(n)) << typeid(*n).name();
    EXPECT_EQ(c.picture, n->isPictureDescriptor());
    EXPECT_EQ(c.sound, n->isSoundDescriptor());
    auto* desc = dynamic_cast<MxfFileDescNode*>(n);
    if (!desc) continue;
    EXPECT_EQ(c.fixedSize, desc->essenceIsFixedSize());
    // A multiple descriptor answers for its sub file descriptors only.
    EXPECT_EQ(c.key == M::MultipleDescriptor ? nullptr : desc, desc->getTrackDesc(7)) << "the linked track item";
    // Asking for a number that the set does not hold shows that the item is really compared; a
    // descriptor that answered for any track would pass the check for 7.
    EXPECT_EQ(nullptr, desc->getTrackDesc(8));
  }
}

TEST(MxfDescFamilyTest, WriteFormsTheirKeysAndParents) {
  using namespace mxfdescfamily_test_detail;
  NewHeader h;
  // Every descriptor in the table below is built with this node as parent, and its constructor
  // alone enters it in the parent's list; no separate add call follows.
  auto* multi = new MxfMultiDescNode(h.src);
  struct Case {
    char const* what;
    // The elements of a braced list are evaluated from first to last, so the descriptors are
    // created in row order. The index checks in the loop depend on this: a row inserted in the
    // middle shifts the later ones.
    MxfFileDescNode* desc;
    M::KnownLabel key;
    // Compared by address: the node must use the very table its class hands out. The rows given
    // nullptr for a list expect the class's own one, and the VBI and ANC rows share that of
    // MxfDataDescNode.
    M::LocalSetMapList const* list;
  } const cases[] = {
      {"cdci", new MxfYcDescNode(multi), M::CDCIEssenceDescriptor, MxfYcDescNode::getMapList()},
      {"mpeg", new MxfMpegDescNode(multi), M::MpegEssenceDescriptor, MxfMpegDescNode::getMapList()},
      {"rgba", new MxfRgbaDescNode(multi), M::RGBAEssenceDescriptor, MxfRgbaDescNode::getMapList()},
      {"picture of a kind", new MxfPictDescNode(multi, M::GenericPictureEssenceDescriptor, nullptr),
       M::GenericPictureEssenceDescriptor, MxfPictDescNode::getMapList()},
      {"sound, own list", new MxfSoundDescNode(multi, M::GenericSoundEssenceDescriptor, nullptr),
       M::GenericSoundEssenceDescriptor, MxfSoundDescNode::getMapList()},
      {"wave", new MxfWaveDescNode(multi, M::waveEssence), M::waveEssence, MxfWaveDescNode::getMapList()},
      {"aes", new MxfAesDescNode(multi), M::aesEssence, MxfAesDescNode::getMapList()},
      {"mpeg audio", new MxfMpegAudioDescNode(multi, M::mpegAudioEssence), M::mpegAudioEssence,
       MxfMpegAudioDescNode::getMapList()},
      {"data", new MxfDataDescNode(multi), M::GenericDataEssenceDescriptor, MxfDataDescNode::getMapList()},
      {"vbi", new Mxf436mDescNode(multi, Mxf436mDescNode::vbiData), M::VbiDataDescriptor,
       MxfDataDescNode::getMapList()},
      {"anc", new Mxf436mDescNode(multi, Mxf436mDescNode::ancPacketData), M::AncPacketDataDescriptor,
       MxfDataDescNode::getMapList()},
      // Any other value stands for ANC.
      {"436m, stray key", new Mxf436mDescNode(multi, static_cast<Mxf436mDescNode::Label>(M::Preface)),
       M::AncPacketDataDescriptor, MxfDataDescNode::getMapList()},
  };
  // Follows the place each descriptor should have under multi, starting from 0.
  unsigned i = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.key, c.desc->getId());
    EXPECT_EQ(c.list, c.desc->getLocalSet()->getMapList());
    ASSERT_NE(nullptr, c.desc->getInstance());
    EXPECT_EQ(multi, c.desc->getSmdParent());
    // The position is asked three ways, by index from the parent, from the child itself, and from
    // the parent by child, and all three must agree.
    EXPECT_EQ(c.desc, multi->getDescriptor(i));
    EXPECT_EQ(i, c.desc->indexOf());
    EXPECT_EQ(i, multi->indexOf(c.desc));
    ++i;
  }
  // With 12 rows i is now 12. The number of descriptor nodes and the number of entries in the list
  // item must both match it, so that the tree and the item to be written do not drift apart.
  EXPECT_EQ(i, multi->getDescCount());
  EXPECT_EQ(i, multi->getListSize(0x3F01u));
  EXPECT_EQ(multi, h.src->getDescriptor());
  EXPECT_EQ(0u, multi->indexOf()) << "held by a package";
  // Index i is one past the last child, where both lookups must answer null.
  EXPECT_EQ(nullptr, multi->getSmdChild(i));
  EXPECT_EQ(nullptr, multi->getDescriptor(i));

  // Sub-descriptors and locators of one descriptor: locators first among
  // its children, sub-descriptors by kind.
  MxfYcDescNode* pict = new MxfYcDescNode(h.src);
  // The kinds are created interleaved, AVC, JPEG 2000, AVC, and the locators last, so that
  // creation order, order among children and lookup by kind give different answers.
  auto* avc1 = new MxfAvcSubDescNode(pict);
  auto* j2k = new MxfSubDescNode(pict, M::Jpeg2000SubDescriptor);
  auto* avc2 = new MxfAvcSubDescNode(pict);
  auto* loc1 = new MxfSmdNode(pict, MxfNode::NodeIsSmdParent(), M::NetworkLocator, MxfSmdNode::getMapList());
  auto* loc2 = new MxfSmdNode(pict, MxfNode::NodeIsSmdParent(), M::TextLocator, MxfSmdNode::getMapList());
  EXPECT_EQ(3u, pict->getListSize(M::essenceSubDesc));
  EXPECT_EQ(2u, pict->getListSize(0x2F01u));
  // The index counts within the kind: avc2 is the third sub-descriptor overall but number 1 among
  // the AVC ones.
  EXPECT_EQ(avc2, pict->getSubDesc(M::AvcSubDescriptor, 1));
  EXPECT_EQ(j2k, pict->getSubDesc(M::Jpeg2000SubDescriptor, 0));
  EXPECT_EQ(nullptr, pict->getSubDesc(M::Jpeg2000SubDescriptor, 1));
  // Without a kind the index runs over all sub-descriptors, so 0 to 2 are valid here and 3 gives
  // null.
  EXPECT_EQ(avc1, pict->getSubDesc(0));
  EXPECT_EQ(nullptr, pict->getSubDesc(3));
  // The locators come first although they were made last. The closing null checks that the
  // children end after index 4.
  MxfNode* children[] = {loc1, loc2, avc1, j2k, avc2, nullptr};
  for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(children[k], pict->getSmdChild(k)) << k;
  EXPECT_EQ(pict, avc1->getSmdParent());
  // A removed sub-descriptor leaves the list and the item.
  avc1->removeSelf();
  // The node was unlinked first, so pict holds no pointer to it when it is destroyed.
  delete avc1;
  EXPECT_EQ(2u, pict->getSubDescCount());
  EXPECT_EQ(2u, pict->getListSize(M::essenceSubDesc));
  // avc2 moves up from 1 to 0 within its kind.
  EXPECT_EQ(avc2, pict->getSubDesc(M::AvcSubDescriptor, 0));
  // The children are now loc1, loc2, j2k, avc2, so j2k has moved from 3 to 2.
  EXPECT_EQ(j2k, pict->getSmdChild(2u));
  // A descriptor takes no descriptor as child.
  EXPECT_EQ(multi, h.src->getDescriptor()) << "a package keeps its first descriptor";
  // The capture has to start before the next constructor runs, because the message is logged while
  // the node is being attached.
  vxtest::LogCapture log;
  auto* stray = new MxfSoundDescNode(pict, M::GenericSoundEssenceDescriptor, nullptr);
  EXPECT_TRUE(vxtest::contains(log.bare(), " unexpected node ")) << log.bare();
  // Indexes 0 to 3 are taken by the two locators and the two remaining sub-descriptors; a null at
  // 4 shows that the stray was not added.
  EXPECT_EQ(nullptr, pict->getSmdChild(4));
  // A node without a place in a list also answers 0, so this value alone does not prove that it is
  // first in one.
  EXPECT_EQ(0u, stray->indexOf());
}

TEST(MxfDescFamilyTest, AccessorsDefaultsAndEncodedItems) {
  using namespace mxfdescfamily_test_detail;
  NewHeader h;
  auto* multi = new MxfMultiDescNode(h.src);
  auto* mpeg = new MxfMpegDescNode(multi);
  auto* aes = new MxfAesDescNode(multi);
  auto* avc = new MxfAvcSubDescNode(mpeg);

  // Defaults of a picture descriptor without the items.
  EXPECT_EQ(M::Rational(0, 1), mpeg->getAspectRatio());
  // The numerator is read separately, so the check does not rest on how Rational compares.
  EXPECT_EQ(0, mpeg->getAspectRatio().getNumerator64());
  // The default is 255 and not 0, because 0 can be stored: the test sets it below and must read it
  // back as 0.
  EXPECT_EQ(255, mpeg->getActiveFormatDescriptor());
  EXPECT_EQ(nullptr, mpeg->getVideoLineMap());
  EXPECT_EQ(nullptr, mpeg->getPictCodingUL());
  EXPECT_EQ(M::keyUnknown, mpeg->getPictCoding());
  EXPECT_FALSE(mpeg->hasChromaSubH());
  EXPECT_EQ(0u, mpeg->getBitRate());

  mpeg->setStoredWidth(720);
  mpeg->setStoredHeight(304);
  mpeg->setSampledWidth(720);
  mpeg->setSampledHeight(304);
  mpeg->setDpyWidth(720);
  mpeg->setDpyHeight(288);
  mpeg->setDpyXOff(-8);
  mpeg->setDpyYOff(16);
  mpeg->setAspectRatio(M::Rational(16, 9));
  // The cast makes the value one byte wide, and the item is expected below with a single zero
  // octet; a bare 0 would be an int.
  mpeg->set(0x3218u, static_cast<unsigned char>(0));
  mpeg->setVideoLineMap(21, 584);
  mpeg->setFrameLayout(1);
  mpeg->setSignalStd(static_cast<M::SignalStd>(1));
  mpeg->setPictEsCoding(M::kl1064);
  mpeg->setChromaSubH(2);
  mpeg->setChromaSubV(1);
  mpeg->setPaddingBits(0);
  mpeg->setBitRate(50000000);
  mpeg->setMaxGop(12);
  mpeg->setProfileAndLevel(0x85);
  mpeg->setConstantGop(true);
  EXPECT_TRUE(mpeg->hasTag(M::identicalGOP));
  // False removes the item and does not store a false value, as the tag check after it shows.
  mpeg->setConstantGop(false);
  EXPECT_FALSE(mpeg->hasTag(M::identicalGOP));
  mpeg->setSampleRate(M::Rational(25, 1));

  // The edit rate of 25 and the audio rate of 48000 are set far apart on purpose of telling them
  // apart: the getters below must not mix them up.
  aes->setSampleRate(M::Rational(25, 1));
  aes->setAudioRate(M::Rational(48000, 1));
  aes->setChannelCount(2);
  aes->setQuantBits(24);
  // The figures fit together: 2 channels of 24 bits take 2 * 3 = 6 bytes, and 48000 * 6 = 288000
  // bytes per second. Each is set by its own call.
  aes->setBlockAlign(6);
  aes->setAvgBytesPerSec(288000);
  aes->setRefLevel(-20);
  aes->setAudioCoding(M::kl1049);
  unsigned char first[24], second[24];
  for (unsigned k = 0; k < 24; ++k) {
    first[k] = static_cast<unsigned char>(k);
    // The blocks differ in content so that a swap would show. For k = 23 the first holds 23 and
    // the second 0xF0 + 23 % 16 = 0xF7, the octets checked after reading back.
    second[k] = static_cast<unsigned char>(0xF0 + k % 16);
  }
  aes->addFixedChanStatus(first);
  aes->addFixedChanStatus(second);
  aes->addChanStatus(1);

  avc->setBitRate(8000000);
  avc->setMaxGop(50);
  avc->setConstantGop(true);
  avc->setConstantGop(false);
  avc->setDecodeDelay(0xFF);

  // Each descriptor as the file would carry it, and as a reader reads it
  // back.
  std::string mpegBytes = encoded(*mpeg), aesBytes = encoded(*aes), avcBytes = encoded(*avc);
  // A batch is a count, the size of one element, then the elements: 2, 4, 21 and 584, each in 4
  // bytes, which makes a value of 16 bytes.
  EXPECT_TRUE(contains(mpegBytes, item(0x320D, be(2, 4) + be(4, 4) + be(21, 4) + be(584, 4)))) << "line map order";
  EXPECT_TRUE(contains(mpegBytes, item(0x320A, be(0xFFFFFFF8u, 4)))) << "the 32 bits of -8";
  EXPECT_TRUE(contains(mpegBytes, item(0x3208, be(288, 4))));
  EXPECT_TRUE(contains(mpegBytes, item(0x3218, std::string(1, '\0'))));
  EXPECT_TRUE(contains(aesBytes, item(0x3D11, be(2, 4) + be(24, 4) + std::string(first, first + 24) +
                                                  std::string(second, second + 24))))
      << "channel status blocks in call order";
  // -20 in one byte is 256 - 20 = 236, or 0xEC.
  EXPECT_TRUE(contains(aesBytes, item(0x3D04, std::string(1, '\xEC'))));
  EXPECT_TRUE(contains(aesBytes, item(0x3D0A, be(6, 2))));

  // A failed decode gives null, and so does a cast to the wrong class, so the assertions below
  // catch both.
  auto* mpeg2 = dynamic_cast<MxfMpegDescNode*>(decoded(h.part, mpegBytes));
  auto* aes2 = dynamic_cast<MxfAesDescNode*>(decoded(h.part, aesBytes));
  // The copy is read under the partition in which avc was made, so the same primer serves for
  // both. The last of the hostile sets shows what happens to such tags without primer entries.
  auto* avc2 = dynamic_cast<MxfAvcSubDescNode*>(decoded(h.part, avcBytes));
  ASSERT_NE(nullptr, mpeg2);
  ASSERT_NE(nullptr, aes2);
  ASSERT_NE(nullptr, avc2);
  // The same checks run on both nodes: the first tests setters against getters, the second adds
  // the encoder and decoder in between.
  for (MxfMpegDescNode* d : {mpeg, mpeg2}) {
    SCOPED_TRACE(d == mpeg ? "as made" : "as read");
    EXPECT_EQ(720u, d->getStoredWidth());
    EXPECT_EQ(304u, d->getStoredHeight());
    EXPECT_EQ(720u, d->getSampledWidth());
    EXPECT_EQ(304u, d->getSampledHeight());
    EXPECT_EQ(720u, d->getDpyWidth());
    EXPECT_EQ(288u, d->getDpyHeight());
    // The getter returns the offset unsigned, so -8 reads as 2^32 - 8.
    EXPECT_EQ(0xFFFFFFF8u, d->getDpyXOff());
    EXPECT_EQ(16u, d->getDpyYOff());
    EXPECT_EQ(M::Rational(16, 9), d->getAspectRatio());
    EXPECT_EQ(0, d->getActiveFormatDescriptor());
    ASSERT_NE(nullptr, d->getVideoLineMap());
    EXPECT_EQ(21, d->getVideoLineMap()->get1stActiveField1());
    EXPECT_EQ(584, d->getVideoLineMap()->get1stActiveField2());
    EXPECT_EQ(1u, static_cast<unsigned>(d->getFrameLayout()));
    EXPECT_EQ(1u, static_cast<unsigned>(d->getSignalStd()));
    ASSERT_NE(nullptr, d->getPictCodingUL());
    EXPECT_EQ(0x03u, d->getPictCodingUL()->octet(13));
    EXPECT_TRUE(d->hasChromaSubH());
    EXPECT_EQ(2u, d->chromaSubH());
    EXPECT_EQ(1u, d->chromaSubV());
    EXPECT_EQ(50000000u, d->getBitRate());
    EXPECT_EQ(12u, d->getMaxGop());
    EXPECT_EQ(0x85u, d->getUint8(M::profileAndLevel));
    EXPECT_FALSE(d->hasTag(M::identicalGOP));
    EXPECT_EQ(M::Rational(25, 1), d->getSampleRate());
  }
  for (MxfAesDescNode* d : {aes, aes2}) {
    SCOPED_TRACE(d == aes ? "as made" : "as read");
    EXPECT_EQ(M::Rational(48000, 1), d->getSampleRate()) << "the audio rate, not the edit rate";
    // Called through the base class, the getter must still answer the audio rate, so it has to be
    // overridden virtually.
    EXPECT_EQ(48000, static_cast<MxfFileDescNode*>(d)->getSampleRate().getNumerator64());
    // The edit rate is not lost; it stays readable by its tag.
    EXPECT_EQ(M::Rational(25, 1), d->getRational(0x3001u));
    EXPECT_EQ(2u, d->getChannelCount());
    EXPECT_EQ(24u, d->getQuantBits());
    EXPECT_EQ(6u, d->getBlockAlign());
    EXPECT_EQ(288000u, d->getAvgBytesPerSec());
    EXPECT_EQ(M::kl1049, d->getAudioCoding());
    MxfMultiElem<MxfBinaryValue<24>>* blocks = d->getLocalSet()->get24ByteAry(0x3D11u);
    ASSERT_NE(nullptr, blocks);
    ASSERT_EQ(2u, blocks->size());
    EXPECT_EQ(23u, (*blocks)[0].byte(23));
    EXPECT_EQ(0xF7u, (*blocks)[1].byte(23));
  }
  for (MxfAvcSubDescNode* d : {avc, avc2}) {
    EXPECT_EQ(8000000u, d->getBitRate());
    EXPECT_EQ(50u, d->getUint16(M::avcMaxGOP));
    EXPECT_EQ(0xFFu, d->getUint8(M::avcDecodingDelay));
    EXPECT_FALSE(d->hasTag(M::avcIdenticalGOP));
  }
  // The copies read back write the same bytes.
  EXPECT_EQ(mpegBytes, encoded(*mpeg2));
  EXPECT_EQ(aesBytes, encoded(*aes2));
  EXPECT_EQ(avcBytes, encoded(*avc2));

  // Sound descriptors of every class answer the audio rate.
  auto* plain = new MxfSoundDescNode(multi, M::GenericSoundEssenceDescriptor, nullptr);
  auto* mp2 = new MxfMpegAudioDescNode(multi, M::mpegAudioEssence);
  // The cast gives both list elements one type; with two different pointer types the loop's list
  // could not be deduced.
  for (MxfSoundDescNode* s : {plain, static_cast<MxfSoundDescNode*>(mp2)}) {
    s->setSampleRate(M::Rational(25, 1));
    s->setAudioRate(M::Rational(48000, 1));
    MxfFileDescNode* asFile = s;
    EXPECT_EQ(M::Rational(48000, 1), asFile->getSampleRate());
  }
  mp2->setBitRate(256000);
  EXPECT_EQ(256000u, mp2->getBitRate());
}

// Items shorter than their type, of lengths beyond the set, and enumerated
// values out of range: the getters answer their defaults, texts and the
// structure print, and the set writes back the bytes it came from. A
// batch whose header contradicts its item makes the set's decode fail.
TEST(MxfDescFamilyTest, HostileItems) {
  using namespace mxfdescfamily_test_detail;
  NewHeader h;
  struct Case {
    char const* what;
    M::KnownLabel key;
    std::string items;
    std::function<void(MxfNode*)> check;   // null: the set is refused
  } const cases[] = {
      {"short picture items", M::CDCIEssenceDescriptor,
       item(0x3203, be(720, 2)) + item(0x320E, be(16, 4)) + item(0x3218, "") + item(0x3201, std::string(15, 'x')) +
           item(0x320A, be(8, 2)) + item(0x3302, be(2, 1)),
       [](MxfNode* n) {
         auto* d = dynamic_cast<MxfYcDescNode*>(n);
         // Inside a lambda an ASSERT leaves only the lambda, so the outer loop carries on with
         // this node.
         ASSERT_NE(nullptr, d);
         // 720 came in 2 bytes, too few for this item. The getter answers its default and not a
         // value pieced together from what is there.
         EXPECT_EQ(0u, d->getStoredWidth());
         EXPECT_EQ(M::Rational(0, 1), d->getAspectRatio());
         EXPECT_EQ(255, d->getActiveFormatDescriptor());
         EXPECT_EQ(nullptr, d->getPictCodingUL());
         EXPECT_EQ(0u, d->getDpyXOff());
         // Presence and value are separate questions: the item exists, so this is true, yet it is
         // too short and reads as 0.
         EXPECT_TRUE(d->hasChromaSubH());
         EXPECT_EQ(0u, d->chromaSubH());
       }},
      {"enumerations out of range", M::MpegEssenceDescriptor,
       item(0x320C, "\xFF") + item(0x3215, "\xEE") + item(0x3303, "\x99"),
       [](MxfNode* n) {
         auto* d = dynamic_cast<MxfMpegDescNode*>(n);
         ASSERT_NE(nullptr, d);
         // The enumeration getters hand on the stored octet unchanged, so callers must expect
         // values that no enumerator names.
         EXPECT_EQ(0xFFu, static_cast<unsigned>(d->getFrameLayout()));
         EXPECT_EQ(0xEEu, static_cast<unsigned>(d->getSignalStd()));
         EXPECT_EQ(0u, d->getBitRate());
       }},
      {"short sound items", M::aesEssence,
       item(0x3D03, be(48000, 4)) + item(0x3001, be(25, 4) + be(1, 4)) + item(0x3D07, ""),
       [](MxfNode* n) {
         auto* d = dynamic_cast<MxfAesDescNode*>(n);
         ASSERT_NE(nullptr, d);
         // The set also holds a readable edit rate of 25/1. The getter must not fall back on it
         // when the audio rate is present but too short.
         EXPECT_EQ(M::Rational(), d->getSampleRate()) << "the typed default of an unreadable rate";
         EXPECT_EQ(0u, d->getChannelCount());
       }},
      {"a line map batch of 5 lines in the room of 2", M::CDCIEssenceDescriptor,
       item(0x320D, be(5, 4) + be(4, 4) + be(1, 4) + be(2, 4)), nullptr},
      {"3 status blocks in the room of 1", M::aesEssence, item(0x3D11, be(3, 4) + be(24, 4) + std::string(24, 'a')),
       nullptr},
      {"an item beyond the set", M::GenericSoundEssenceDescriptor, item(0x3D07, be(2, 4)) + be(0x3D01, 2) + be(400, 2),
       [](MxfNode* n) {
         auto* d = dynamic_cast<MxfSoundDescNode*>(n);
         ASSERT_NE(nullptr, d);
         // The item before the overlong one is kept. The last one claims 400 bytes where none
         // follow, so it counts as absent and the next getter answers 0.
         EXPECT_EQ(2u, d->getChannelCount());
         EXPECT_EQ(0u, d->getQuantBits());
       }},
      {"sub-descriptor items without primer entries", M::AvcSubDescriptor,
       item(0x8200, "\xFF") + item(0x8201, "\x64"),
       [](MxfNode* n) {
         auto* d = dynamic_cast<MxfAvcSubDescNode*>(n);
         ASSERT_NE(nullptr, d);
         // No primer entry ties these tags to a label, so the getter finds no bit rate. The items
         // themselves stay in the set and are written back.
         EXPECT_EQ(0u, d->getBitRate());
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = keyOf(c.key) + mxfnodetest::ber(c.items.size(), 4) + c.items;
    vxtest::LogCapture log;
    MxfNode* n = decoded(h.part, bytes);
    // An empty function stands for a set that must be refused; there is no node to look at, so the
    // row ends here.
    if (!c.check) {
      EXPECT_EQ(nullptr, n);
      continue;
    }
    ASSERT_NE(nullptr, n);
    c.check(n);
    EXPECT_FALSE(std::string(n->toString().get()).empty());
    // The output is not compared; printing only has to get through such items.
    n->showStructure(0);
    // Comparing through std::string compares the text and not the pointers. Only the set with the
    // overlong item is exempt from giving back its exact bytes.
    if (std::string(c.what) != "an item beyond the set") {
      EXPECT_EQ(bytes, encoded(*n));
    }
  }
}

// A multiple descriptor takes its sub file descriptors' container label
// while they agree; labels that differ in any octet make it a multiple
// wrapping, even where the dictionary gives both the same name.
TEST(MxfDescFamilyTest, MultipleDescriptorContainerLabels) {
  using namespace mxfdescfamily_test_detail;
  struct Case {
    char const* what;
    char const* first;
    char const* second;
    bool same;
  } const cases[] = {
      {"one label twice", "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.60.01",
       "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.60.01", true},
      {"frame and clip wrapping of one mapping", "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.60.01",
       "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.60.02", false},
      {"two mappings", "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.60.01",
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.06.03.00", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new header, so no label carries over from the row before.
    NewHeader h;
    auto* multi = new MxfMultiDescNode(h.src);
    auto* pict = new MxfMpegDescNode(multi);
    auto* sound = new MxfAesDescNode(multi);
    M::ULPair first = labelOf(c.first), second = labelOf(c.second);
    pict->setEsContainer(first);
    ASSERT_NE(nullptr, multi->getEsContainerUL());
    // One labelled descriptor is enough: the sound descriptor has no label yet and does not count
    // as a disagreement.
    EXPECT_EQ(first, *multi->getEsContainerUL());
    sound->setEsContainer(second);
    // Whatever the parent makes of it, the child keeps the label it was given.
    EXPECT_EQ(second, *sound->getEsContainerUL());
    if (c.same) {
      EXPECT_EQ(first, *multi->getEsContainerUL());
    } else {
      // In the second row the labels differ in the last octet alone, 01 against 02, and that
      // already makes the parent generic.
      EXPECT_EQ(M::genericMap, multi->getEsContainer());
    }
    // Later labels leave a multiple wrapping as it is.
    pict->setEsContainer(second);
    // In the differing rows both children now carry the second label, yet the parent stays
    // generic: agreement reached later does not turn it back. In the first row the second label
    // equals the first, so nothing changes.
    EXPECT_EQ(c.same ? first.getId() : M::genericMap, multi->getEsContainer());
  }
}
