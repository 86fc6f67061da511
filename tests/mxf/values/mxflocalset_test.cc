// Local sets: decoding item lists (short, duplicate, cut and hostile
// items), encoding with a limit, editing, the value factory and cloning,
// and the typed accessors.
#include <gtest/gtest.h>

#include <cstring>

#include "mxf/values/mxfj2kvals.h"
#include "mxflocalset_testutil.h"
#include "vxtest.h"

namespace mxflocalset_test_detail {
using namespace mxflstest;

Bytes track(unsigned id) { return item(0x4801, be32(id)); }

unsigned trackNumber(MxfSetValue const* v) { return v ? v->getUint32() : 0xDEAD; }

}  // namespace mxflocalset_test_detail

// Decoding a value field: items in file order, every item read from its
// declared place, and values that would not write their item back kept as
// bytes, so that the set encodes to the bytes it came from.
TEST(MxfLocalSetTest, DecodeEdgeCases) {
  using namespace mxflocalset_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  struct Case {
    char const* name;
    Bytes bytes;
    bool ok;
    unsigned items;
    Bytes again;   // empty: the bytes themselves
  };
  Bytes const cutItem = item(0x3b05, {1, 3}) + item(0x9999, {1, 2, 3, 4, 5, 6}, 10);
  Bytes const j2kExtra = Bytes{0, 1, 0, 1, 0, 5, 4, 4, 0, 1} + Bytes{0xAA, 0xBB};
  Case const cases[] = {
      {"empty", {}, true, 0, {}},
      {"three bytes", {0x3c, 0x0a, 0}, true, 0, {0x3c, 0x0a, 0}},
      {"duplicate tags", track(1) + track(2), true, 2, {}},
      {"zero-length fixed item", item(0x4801, {}), true, 1, {}},
      // The last item declares 10 bytes with 6 left: 6 are read.
      {"cut item", cutItem, true, 2, item(0x3b05, {1, 3}) + item(0x9999, {1, 2, 3, 4, 5, 6})},
      // An empty batch with spare bytes: the spare bytes are not items.
      {"empty batch with spare bytes", item(0x3b0b, be32(0) + be32(16) + track(7)) + track(3), true, 2, {}},
      // ffmpeg writes an empty batch with element size 0.
      {"empty batch of size 0", item(0x3b0b, be32(0) + be32(0)), true, 1, {}},
      {"odd utf-16", item(0x3c08, {0, 0x41, 0, 0x42, 0x43}), true, 1, {}},
      {"coding style with extra bytes", item(0x6108, j2kExtra), true, 1, {}},
      {"unknown tag", item(0x7777, Bytes(300, 0x5A)), true, 1, {}},
      {"refused uuid", item(0x3c0a, uuidBytes(1)) + item(0x3b09, Bytes(16, 0x11)), false, 2, {}},
  };
  for (Case const& c : cases) {
    std::string out;
    std::unique_ptr<Decoded> d;
    out = vxtest::captured([&] { d = std::make_unique<Decoded>(c.bytes); });
    EXPECT_EQ(d->ok, c.ok) << c.name;
    EXPECT_EQ(d->set.size(), c.items) << c.name;
    EXPECT_EQ(d->left, 0u) << c.name;
    if (c.ok) {
      Bytes want = c.again.empty() ? c.bytes : c.again;
      if (c.bytes.size() < 4) want.clear();
      EXPECT_EQ(d->encoded(), want) << c.name;
    }
    if (std::string(c.name) == "cut item") {
      EXPECT_TRUE(vxtest::contains(out, "local set klv length 10>6 @6")) << out;
      EXPECT_EQ(d->set[1].getValueSize(), 6u);
    }
    if (std::string(c.name) == "duplicate tags") {
      EXPECT_EQ(trackNumber(d->set.getValue(0x4801u)), 1u);
      d->set.replace(new MxfUint32SetVal(d->set.getMap(0x4801u), 9));
      EXPECT_EQ(trackNumber(&d->set[0]), 9u);
      EXPECT_EQ(trackNumber(&d->set[1]), 2u);
      EXPECT_EQ(d->encoded(), track(9) + track(2));
    }
    if (std::string(c.name) == "zero-length fixed item") {
      EXPECT_NE(dynamic_cast<MxfUnknownSetVal const*>(&d->set[0]), nullptr);
    }
    if (std::string(c.name) == "empty batch with spare bytes") {
      EXPECT_NE(dynamic_cast<MxfUnknownSetVal const*>(&d->set[0]), nullptr);
      EXPECT_EQ(trackNumber(&d->set[1]), 3u);
    }
  }
}

// Encoding stops at the first item that does not fit the limit; texts list
// the items in tag order.
TEST(MxfLocalSetTest, EncodeLimitAndText) {
  using namespace mxflocalset_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  Bytes const bytes = item(0x3b05, {1, 3}) + track(5) + item(0x1502, {0, 25});
  Decoded d(bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.set.getEncodeSize(), bytes.size());
  KlvBuffer b;
  ASSERT_TRUE(b.allowFor(64));
  klvDebug.setBit(4);
  std::string out = vxtest::captured([&] { EXPECT_FALSE(d.set.encode(b, static_cast<unsigned>(bytes.size() - 1))); });
  EXPECT_EQ(Bytes(b.ptrBegin(), b.ptrBegin() + b.nOccupied()), item(0x3b05, {1, 3}) + track(5));
  EXPECT_TRUE(vxtest::contains(out, "elem[2of3]")) << out;
  EXPECT_TRUE(vxtest::contains(out, "too large")) << out;
  klvDebug.setValue(0);
  EXPECT_EQ(str(d.set.toString()), "set[3]={roundedTcBase:uint16=25,version:version=1.3,trackId:uint32=5}");
}

// setLast and replace: new tags go before the last item, a replacement of
// the last item stays last; copyFrom leaves identifiers and references.
TEST(MxfLocalSetTest, EditingTheItemList) {
  using namespace mxflocalset_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  Decoded d(item(0x3b05, {1, 3}) + track(5));
  MxfSetValue* a = &d.set[0];
  EXPECT_TRUE(d.set.setLast(a));
  EXPECT_EQ(&d.set[1], a);
  d.set.replace(new MxfUint16SetVal(d.set.getMap(0x1502u), 25));
  ASSERT_EQ(d.set.size(), 3u);
  EXPECT_EQ(d.set[1].getTag(), 0x1502u);
  EXPECT_EQ(&d.set[2], a);
  d.set.replace(new MxfCompoundSetVal<M::Version>(d.set.getMap(0x3b05u), M::Version(1, 2)));
  EXPECT_TRUE(d.set[2].isLast());
  EXPECT_EQ(d.set[2].getTag(), 0x3b05u);
  MxfUint32SetVal stray(d.set.getMap(0x4801u), 1);
  EXPECT_FALSE(d.set.setLast(&stray));

  Decoded src(item(0x3c0a, uuidBytes(1)) + item(0x4401, Bytes(32, 7)) + item(0x3b03, uuidBytes(40)) +
              item(0x4403, be32(1) + be32(16) + uuidBytes(60)) + track(8) + item(0x1502, {0, 30}) +
              item(0x3b05, {9, 9}));
  ASSERT_TRUE(src.ok);
  MxfLocalSet copy(testMaps());
  copy.replace(new MxfCompoundSetVal<M::Version>(copy.getMap(0x3b05u), M::Version(1, 3)));
  copy.copyFrom(src.set);
  EXPECT_EQ(str(copy.toString()), "set[3]={roundedTcBase:uint16=30,version:version=1.3,trackId:uint32=8}");

  MxfLocalSet moved(testMaps());
  moved.moveFrom(copy);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_TRUE(moved.removeTag(0x1502));
  EXPECT_FALSE(moved.removeTag(0x1502));
  EXPECT_TRUE(moved.remove(M::trackId));
  moved.removeItem(5);
  moved.removeItem(0);
  EXPECT_EQ(moved.size(), 0u);
}

// The factory picks the class from the item table and the label's type;
// an item whose length contradicts its type is kept as bytes. Clones are
// independent of their source, and the types that cannot be copied give
// none.
TEST(MxfLocalSetTest, FactoryAndClone) {
  using namespace mxflocalset_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  Decoded uid(item(0x3c0a, uuidBytes(1)));
  ASSERT_TRUE(uid.ok);
  auto const* u = dynamic_cast<MxfUuidValue const*>(uid.set.getValue(0x3c0au));
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(u->getItemName(), "instanceUUID");

  klvDebug.setBit(4);
  std::unique_ptr<Decoded> cut;
  Bytes fifteen = uuidBytes(1);
  fifteen.pop_back();
  std::string out = vxtest::captured([&] { cut = std::make_unique<Decoded>(item(0x3c0a, fifteen)); });
  ASSERT_EQ(cut->set.size(), 1u);
  auto const* raw = dynamic_cast<MxfUnknownSetVal const*>(&cut->set[0]);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->getDataSize(), 15u);
  EXPECT_TRUE(vxtest::contains(out, "Mismatched set value{tag=0x3c0a:UUID:15b:guid}!=map{instanceUUID=0x3c0a,"
                                    "UUID=16b,guid}"))
      << out;
  klvDebug.setValue(0);

  // A palette item is one byte; a longer one is kept as bytes.
  Decoded palette(item(0x3215, {1, 2}) + item(0x3215, {7}));
  EXPECT_NE(dynamic_cast<MxfUnknownSetVal const*>(&palette.set[0]), nullptr);
  EXPECT_EQ(dynamic_cast<MxfUnknownSetVal const*>(&palette.set[1]), nullptr);

  // An item outside the table that the primer lists is typed and named by
  // the dictionary; one the primer does not list is bytes without a name.
  Decoded outside(item(0x1503, {1}) + item(0x5555, {1, 2}), true);
  M::LocalSetMapList const* none = nullptr;
  MxfLocalSet plain(none);
  {
    Bytes bytes = item(0x1503, {1}) + item(0x5555, {1, 2});
    std::unique_ptr<KlvBuffer> w(mxfvaltest::window(bytes));
    M::IdRegistry r;
    EXPECT_TRUE(plain.decode(outside.primer.get(), r, nullptr, *w, static_cast<unsigned>(bytes.size())));
  }
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(str(plain[0].toString()), "dropFrame:bool=true");
  EXPECT_EQ(plain[1].getItemName(), nullptr);
  EXPECT_EQ(plain[1].getType(), M::typeUnknown);

  // Clones: none for values without label and for the types not copied.
  struct CloneCase {
    M::KnownLabel label;
    bool cloned;
  } const clones[] = {{M::keyUnknown, false}, {M::indexArray, false}, {M::avcSpsArray, false},
                      {M::vxDmsBinaryValue, true}};
  for (CloneCase const& c : clones) {
    M::LocalSetMap map("x", 0x1234, c.label);
    unsigned char bytes[3] = {1, 2, 3};
    auto* v = new MxfUnknownSetVal(&map, bytes, 3);
    std::unique_ptr<MxfSetValue> copy(v->clone());
    EXPECT_EQ(copy != nullptr, c.cloned) << M::getName(c.label);
    if (!copy) {
      delete v;
      continue;
    }
    bytes[0] = 9;
    delete v;   // the clone keeps its own bytes
    auto const* rawCopy = dynamic_cast<MxfUnknownSetVal const*>(copy.get());
    ASSERT_NE(rawCopy, nullptr);
    EXPECT_EQ(Bytes(rawCopy->getData(), rawCopy->getData() + 3), Bytes({1, 2, 3}));
    EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return copy->encode(k); }), item(0x1234, {1, 2, 3}));
  }
  // A string and a batch keep their contents after their source goes.
  std::unique_ptr<Decoded> src = std::make_unique<Decoded>(item(0x3c08, {0, 0x41, 0, 0}) +
                                                           item(0x3b0a, be32(1) + be32(16) + labelBytes(M::op1a)));
  std::unique_ptr<MxfSetValue> text(src->set[0].clone()), batch(src->set[1].clone());
  src.reset();
  EXPECT_EQ(str(text->toString()), "platform:UTF16String=\"A\"");
  EXPECT_EQ(str(batch->toString()), "essenceContainers:ULBatch[1]={op1a}");
}

// Typed access: defaults for missing items, primitives set in place,
// other values replaced, batches appended to, and refusals beyond what a
// 16-bit item length carries.
TEST(MxfLocalSetTest, Accessors) {
  using namespace mxflocalset_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  std::unique_ptr<MxfPrimerPackNode> primer = std::make_unique<MxfPrimerPackNode>();
  MxfLocalSet set(testMaps());
  EXPECT_EQ(set.getRational(0x4b01), M::Rational(1, 1));
  EXPECT_EQ(set.getUL(0x3b09u), nullptr);
  EXPECT_EQ(set.getString8(0x3c08u), nullptr);

  set.set(primer.get(), 0x4801u, 7u);
  MxfSetValue* first = set.getValue(0x4801u);
  set.set(primer.get(), 0x4801u, 8u);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.getValue(0x4801u), first);
  EXPECT_EQ(set.getUint32(0x4801u), 8u);
  EXPECT_EQ(set.getUint32(M::trackId), 8u);
  EXPECT_EQ(primer->lookupTag(M::trackId), 0x4801);

  set.set(primer.get(), 0x3b09u, M::op1a);
  MxfSetValue* ul = set.getValue(0x3b09u);
  set.set(primer.get(), 0x3b09u, M::opAtom);
  EXPECT_NE(set.getValue(0x3b09u), ul);
  EXPECT_EQ(set.getKnownUL(0x3b09u), M::opAtom);

  set.set(primer.get(), 0x3f0eu, 0xFFFFFFFFFFFFFFF0ull);
  auto const* u64 = dynamic_cast<MxfPrimitiveSetVal<unsigned long long, 8> const*>(set.getValue(0x3f0eu));
  ASSERT_NE(u64, nullptr);
  EXPECT_EQ(u64->getValue(), 0xFFFFFFFFFFFFFFF0ull);
  EXPECT_EQ(set.getUint64(0x3f0eu), 0xFFFFFFFFFFFFFFF0ull);

  // A primitive item that was read as bytes is replaced, not left as it was.
  Decoded rawTrack(item(0x4801, {1, 2}));
  rawTrack.set.set(rawTrack.primer.get(), 0x4801u, 5u);
  EXPECT_EQ(rawTrack.set.getUint32(0x4801u), 5u);

  set.set(primer.get(), 0x4b01u, M::Rational(25, 1));
  EXPECT_EQ(set.getRational(0x4b01u), M::Rational(25, 1));
  EXPECT_TRUE(set.set(primer.get(), 0x3c08u, "Lavf", M::typeUtf16String));
  EXPECT_STREQ(set.getString8(0x3c08u), "Lavf");
  EXPECT_STREQ(set.getString8(M::ApplicationPlatform_UTF16), "Lavf");

  // Labels: an unknown one makes the batch and adds nothing; a label is
  // added once.
  M::ULPair unknown;
  EXPECT_TRUE(set.appendULList(primer.get(), 0x3b0au, unknown));
  ASSERT_NE(set.getULList(0x3b0au), nullptr);
  EXPECT_EQ(set.getULList(0x3b0au)->getValue().size(), 0u);
  EXPECT_TRUE(set.appendULList(primer.get(), 0x3b0au, M::op1a));
  EXPECT_TRUE(set.appendULList(primer.get(), 0x3b0au, M::op1a));
  EXPECT_EQ(set.getULList(0x3b0au)->getValue().size(), 1u);
  EXPECT_TRUE(set.appendUintList(primer.get(), 0x6102u, 1u));
  EXPECT_TRUE(set.appendUintList(primer.get(), 0x6102u, 2u));
  ASSERT_NE(set.getUint32Ary(0x6102u), nullptr);
  EXPECT_EQ(set.getUint32Ary(0x6102u)->size(), 2u);

  // By label: the primer hands out a dynamic tag.
  set.set(primer.get(), M::vxBlackCount, 3);
  MxfSetValue const* dyn = set.getValue(M::vxBlackCount);
  ASSERT_NE(dyn, nullptr);
  EXPECT_EQ(dyn->getTag(), 0x8000u);
  EXPECT_EQ(dyn->getInt32(), 3);
  // Without a primer nothing is stored by label.
  set.set(nullptr, M::vxPrechargeCount, 4);
  EXPECT_EQ(set.getValue(M::vxPrechargeCount), nullptr);

  // Items stay below 65,536 bytes: batches and texts refuse to grow past,
  // and a value that got there anyway does not encode.
  unsigned appended = 0;
  while (set.appendUintList(primer.get(), 0x6102u, appended)) ++appended;
  EXPECT_EQ(set.getUint32Ary(0x6102u)->getEncodeSize(), 65532u);
  std::string longText(40000, 'x');
  EXPECT_FALSE(set.set(primer.get(), 0x3c08u, longText.c_str(), M::typeUtf16String));
  EXPECT_STREQ(set.getString8(0x3c08u), "Lavf");
  EXPECT_TRUE(set.set(primer.get(), 0x3c08u, longText.c_str(), M::typeAsciiString));
  std::vector<unsigned char> big(70000, 1);
  EXPECT_FALSE(set.setBinary(primer.get(), M::vxDmsBinaryValue, big.data(), 70000));
  M::LocalSetMap bigMap("big", 0x1111, M::vxDmsBinaryValue);
  MxfUnknownSetVal tooBig(&bigMap, big.data(), 70000);
  KlvBuffer b;
  ASSERT_TRUE(b.allowFor(80000));
  EXPECT_FALSE(tooBig.encode(b));
  EXPECT_EQ(b.nOccupied(), 0u);
}
