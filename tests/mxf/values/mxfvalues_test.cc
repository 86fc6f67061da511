// Identifier references, versions, line maps, RGBA layouts and index
// entries.
#include <gtest/gtest.h>

#include "mxf/values/mxfvalues.h"
#include "mxfvalues_testutil.h"
#include "vxtest.h"
#include "mxf/values/mxfreorder.h"

namespace mxfvalues_test_detail {
using M = MxfTypes;
using mxfvaltest::Bytes;
using mxfvaltest::encoded;
using mxfvaltest::text;

// Stands in for the real prediction: it answers the offsets the test put in next and ignores
// position, field and count arguments.
struct StubPredictor : MxfTypes::Temporal {
  Offset next;
  Offset predict(unsigned long long, unsigned flags, bool, int) override {
    // Works on a copy, so the caller's flags do not pile up in next from one call to another.
    Offset o = next;
    o.flags |= flags;
    return o;
  }
};
}  // namespace mxfvalues_test_detail

TEST(MxfValuesTest, IdentifierPairsShareOneInstancePerTree) {
  using namespace mxfvalues_test_detail;
  Bytes uuid(16);
  for (unsigned i = 0; i < 16; ++i) uuid[i] = static_cast<unsigned char>(0xA0 + i);
  // Two registries play the part of two separate trees. The same 16 bytes decoded in both give
  // unequal pairs, because pairs compare the registered instance and not the bytes.
  M::IdRegistry treeA, treeB;
  M::UuidPair a1, a2, b1;
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(uuid));
  ASSERT_TRUE(a1.decode(*w, 16, treeA));
  w.reset(mxfvaltest::window(uuid));
  ASSERT_TRUE(a2.decode(*w, 16, treeA));
  w.reset(mxfvaltest::window(uuid));
  ASSERT_TRUE(b1.decode(*w, 16, treeB));
  EXPECT_TRUE(a1 == a2);
  EXPECT_FALSE(a1 == b1);
  EXPECT_EQ(text(a1.toString()), "uuid#1");
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return a1.encode(k); }), uuid);
  // Empty pairs differ by kind: two empty UUID pairs are not equal, while two empty UMID pairs
  // are.
  EXPECT_FALSE(M::UuidPair() == M::UuidPair());
  EXPECT_TRUE(M::UmidPair() == M::UmidPair());
  EXPECT_EQ(text(M::UuidPair().toString()), "0");

  // Set links: releasing another set leaves the link.
  auto* setA = reinterpret_cast<MxfSmdNode*>(0x1000);
  // Made-up addresses that are only stored and compared; following either pointer would crash.
  auto* setB = reinterpret_cast<MxfSmdNode*>(0x2000);
  a1.setNode(setB);
  a2.releaseNode(setA);
  EXPECT_EQ(a1.getNode(), setB);
  // The link sits on the instance that a1 and a2 share, so releasing it through a2 also clears
  // what a1 sees.
  a2.releaseNode(setB);
  EXPECT_EQ(a1.getNode(), nullptr);

  // A registry that refuses ids: UUIDs fail, UMIDs decode empty.
  M::InvalidIdRegistry none;
  M::UuidPair u;
  w.reset(mxfvaltest::window(uuid));
  EXPECT_FALSE(u.decode(*w, 16, none));
  EXPECT_EQ(w->nOccupied(), 16u);
  Bytes umid(32, 0x42);
  M::UmidPair m;
  w.reset(mxfvaltest::window(umid));
  EXPECT_TRUE(m.decode(*w, 32, none));
  EXPECT_EQ(w->nOccupied(), 0u);
  // The UMID bytes were read past but not kept, so an empty pair writes 32 zero bytes in their
  // place.
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return m.encode(k); }), Bytes(32, 0));
  EXPECT_EQ(text(m.toString()), "0");

  // Short values are refused without reading.
  w.reset(mxfvaltest::window(umid));
  EXPECT_FALSE(m.decode(*w, 31, treeA));
  EXPECT_EQ(w->nOccupied(), 32u);

  // Constructors that draw new ids complain about a duplicate.
  M::UmidPair p1(treeA, M::KnownLabel(1031));
  // Building a pair from an id that is already registered joins the existing instance, which makes
  // the two equal.
  M::UmidPair p2(treeA, p1.getId());
  EXPECT_TRUE(p1 == p2);
  std::string out = vxtest::captured([&] { M::UmidPair p3(treeA, M::KnownLabel(1031)); });
  EXPECT_EQ(out.find("non-unique"), std::string::npos);
  // Registering p1's id again with the second argument true claims that it is new. Since the
  // registry already holds it, the complaint appears.
  out = vxtest::captured([&] { treeA.registerValue(p1.getId(), true); });
  EXPECT_NE(out.find("non-unique umid registered: "), std::string::npos) << out;
}

TEST(MxfValuesTest, StreamIdsKeepTheirRawValue) {
  using namespace mxfvalues_test_detail;
  Bytes const five = {0, 0, 0, 5};
  // This registry has no stream registry behind it, so the stream id cannot be tied to an
  // instance. The pair then keeps the bare number, shown in braces.
  M::IdRegistry noStreams;
  M::SidPair sid;
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(five));
  ASSERT_TRUE(sid.decode(*w, 4, noStreams));
  EXPECT_EQ(text(sid.toString()), "sid={5}");
  EXPECT_FALSE(sid.defined());
  // Rewritten as read, not as 0.
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return sid.encode(k); }), five);

  // The tree registry is given the address of the stream registry. Declared in this order, the
  // streams are destroyed last.
  M::StreamRegistry streams;
  M::IdRegistry tree(&streams);
  w.reset(mxfvaltest::window(five));
  ASSERT_TRUE(sid.decode(*w, tree));
  EXPECT_TRUE(sid.defined());
  // sid#1 is the number of the instance in the registry, while sid=5 below is the value read from
  // the bytes.
  EXPECT_EQ(text(sid.toString()), "sid#1");
  EXPECT_EQ(text(M::toString(sid.getIdInst())), "sid=5");
  EXPECT_EQ(text(M::toString(static_cast<M::StreamInstance*>(nullptr))), "sid=nil");
  M::SidPair other;
  EXPECT_EQ(other.set(tree, 5), sid.getIdInst());
  EXPECT_TRUE(other == sid);
  Bytes const zero = {0, 0, 0, 0};
  w.reset(mxfvaltest::window(zero));
  // Stream id 0 is read without an error but names no stream, so the pair is undefined afterwards.
  ASSERT_TRUE(other.decode(*w, tree));
  EXPECT_FALSE(other.defined());
  w.reset(mxfvaltest::window(five));
  EXPECT_FALSE(other.decode(*w, 3, tree));
  EXPECT_EQ(w->nOccupied(), 4u);
}

TEST(MxfValuesTest, VersionsAndLineMaps) {
  using namespace mxfvalues_test_detail;
  M::InvalidIdRegistry none;
  M::ProductVersion pv(1, 2, 3, 4, M::releaseRelease);
  Bytes const pvBytes = {0, 1, 0, 2, 0, 3, 0, 4, 0, 1};
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return pv.encode(k); }), pvBytes);
  EXPECT_EQ(text(pv.toString()), "1.2.3.4.release");
  // The short version keeps one byte per number, so 300 becomes 300 - 256 = 44.
  EXPECT_EQ(M::ProductVersion(1, 300, 3, 4, M::releaseRelease).getSwVersion().getMinor(), 44u);
  M::ProductVersion back;
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(pvBytes));
  EXPECT_FALSE(back.decode(*w, 9, none));
  ASSERT_TRUE(back.decode(*w, 10, none));
  EXPECT_EQ(text(back.toString()), "1.2.3.4.release");

  Bytes const vBytes = {1, 3};
  M::Version v;
  w.reset(mxfvaltest::window(vBytes));
  ASSERT_TRUE(v.decode(*w, 2, none));
  EXPECT_EQ(text(v.toString()), "1.3");

  // A header of count 2 and size 4, then the two lines as 32-bit numbers: 0x15 is 21 and 0x248 is
  // 584.
  Bytes const map = {0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x15, 0, 0, 2, 0x48};
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return M::VideoLineMap(21, 584).encode(k); }), map);
  M::VideoLineMap lm;
  EXPECT_TRUE(lm.isDistinguishedValue());
  w.reset(mxfvaltest::window(map));
  ASSERT_TRUE(lm.decode(*w, 16, none));
  EXPECT_EQ(text(lm.toString()), "{21,584}");
  // A swapped header is refused and gives its bytes back, so the next item
  // is read from its own start.
  Bytes swapped = map;
  // Count and size are exchanged here. The product is still 8, but a line map, unlike a batch,
  // does not accept the exchange.
  swapped[3] = 4;
  swapped[7] = 2;
  w.reset(mxfvaltest::window(swapped));
  EXPECT_FALSE(lm.decode(*w, 16, none));
  EXPECT_EQ(w->nOccupied(), 16u);
  // Now both fields are 2. The count is right and the element size is not, which must be refused
  // as well.
  swapped[3] = 2;
  w.reset(mxfvaltest::window(swapped));
  EXPECT_FALSE(lm.decode(*w, 16, none));
  EXPECT_EQ(w->nOccupied(), 16u);
}

TEST(MxfValuesTest, RgbaLayoutsAndIndexEntries) {
  using namespace mxfvalues_test_detail;
  M::RgbaLayout l;
  l.set(0, 'R', 10);
  l.set(1, 'G', 10);
  l.set(2, 'B', 10);
  EXPECT_EQ(text(l.toString()), "R(i10),G(i10),B(i10),0(0),0(0),0(0),0(0),0(0)");
  // 82 is the code of R. The depths 253, 254 and 255 are shown as f16, f32 and f64, and a code or
  // depth without a text becomes a question mark.
  l.set(0, 82, 254);
  l.set(1, 67, 253);
  l.set(2, 217, 100);
  l.set(3, 0, 255);
  EXPECT_EQ(text(l.toString()), "R(f32),?(f16),Y'(?),0(f64),0(0),0(0),0(0),0(0)");

  M::BaseIndexEntry e;
  // The offset is stored in a signed byte. 200 does not fit, so 0 is stored and flag 0x08 records
  // the loss. The limit -128 still fits, and -129 does not.
  e.setTemporalOff(200);
  EXPECT_EQ(e.getTemporalOff(), 0);
  EXPECT_EQ(e.getFlags(), 0x08u);
  EXPECT_TRUE(e.isTemporalOffOutOfRange());
  e.reset();
  e.setTemporalOff(-128);
  EXPECT_EQ(e.getTemporalOff(), -128);
  EXPECT_EQ(e.getFlags(), 0u);
  EXPECT_FALSE(e.isTemporalOffOutOfRange());
  e.setTemporalOff(-129);
  EXPECT_TRUE(e.isTemporalOffOutOfRange());
  e.reset();
  // The argument is a distance back to the key frame and is stored negated. For 128 the stored
  // value is 127, not -128.
  e.setKeyFrameOff(5);
  EXPECT_EQ(e.getKeyFrameOff(), -5);
  e.setKeyFrameOff(128);
  EXPECT_EQ(e.getKeyFrameOff(), 127);
  // The fixed part is 11 bytes. Two slice offsets of 4 bytes and one position entry of 8 bring it
  // to 27.
  EXPECT_EQ(M::BaseIndexEntry::getEntrySize(2, 1), 27u);

  StubPredictor p;
  p.next.keyFrameOffset = 3;
  p.next.temporalOffset = 256;
  p.next.flags = 0x20;
  e.reset();
  // The flags come together from three places: 0x03 from the call, 0x20 from the predictor, and
  // 0x08 because a temporal offset of 256 does not fit. Together they are 0x2B.
  e.setFlags(0x03, 10, false, 0, p);
  EXPECT_EQ(e.getFlags(), 0x2Bu);
  EXPECT_EQ(e.getKeyFrameOff(), -3);
  EXPECT_EQ(e.getTemporalOff(), 0);
  EXPECT_TRUE(e.isTemporalOffOutOfRange());
  EXPECT_EQ(e.getFrameType(), 3u);
  e.setStreamOff(0x0102030405060708ull);
  Bytes const bytes = encoded([&](KlvBuffer& k) { return e.encode(k); });
  // Temporal offset 0, key frame offset -3 as 0xFD, the flags, then the stream offset in eight
  // big-endian bytes.
  Bytes const want = {0x00, 0xFD, 0x2B, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(bytes, want);
  M::BaseIndexEntry back;
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(want));
  ASSERT_TRUE(back.decode(*w, 11));
  EXPECT_EQ(back.getStreamOff(), 0x0102030405060708ull);
  EXPECT_EQ(back.getKeyFrameOff(), -3);
  w.reset(mxfvaltest::window(Bytes(want.begin(), want.end() - 1)));
  EXPECT_FALSE(back.decode(*w, 11));
  EXPECT_EQ(w->nOccupied(), 10u);
}

TEST(MxfValuesTest, LabelPairNames) {
  using namespace mxfvalues_test_detail;
  M::ULPair none;
  EXPECT_EQ(none.getId(), M::keyUnknown);
  // A label that is not known has no name of its own, so the text of its bytes is given instead.
  EXPECT_EQ(std::string(none.getName(M::plainName)), text(none.getUL().toString()));
  M::ULPair dv(M::dvMap);
  EXPECT_STREQ(dv.getName(M::plainName), "dvMap");
  M::ULPair copy(M::keyUnknown);
  copy = dv;
  copy.setAlias("myAlias");
  // The extra argument adds a number to the alias: 3 gives the suffix 2. After resetName the plain
  // alias is back, so the reset drops the suffix and not the alias.
  EXPECT_STREQ(copy.getName(M::plainName, 3), "myAlias2");
  copy.resetName();
  EXPECT_STREQ(copy.getName(M::plainName), "myAlias");
  // The alias was set on the copy and does not reach the pair it was assigned from.
  EXPECT_STREQ(dv.getName(M::plainName), "dvMap");
  // Changes the version byte of the label. The debug name still recognises the label but notes the
  // other version, and the pairs no longer compare equal.
  copy.setOctet(7, 0x7F);
  std::string dbg = copy.getName(M::debugName);
  EXPECT_NE(dbg.find("(v!=0x"), std::string::npos) << dbg;
  EXPECT_TRUE(copy != dv);
}
