// The primer pack's table and tags, and a seeded mutation loop over local
// set value fields decoded with random primers.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "mxflocalset_testutil.h"
#include "vxtest.h"

namespace mxfprimerpack_test_detail {
using namespace mxflstest;

// One table row of 18 bytes: the tag with its high byte first, then the 16 byte label.
Bytes entry(unsigned tag, M::KnownLabel label) {
  return Bytes{static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag)} + labelBytes(label);
}

// A primer decoded from a table of (tag, label) entries.
std::unique_ptr<MxfPrimerPackNode> decodedPrimer(std::vector<std::pair<unsigned, M::KnownLabel>> const& entries) {
  // The table header holds the number of entries and then the size of one, 2 + 16 = 18.
  Bytes value = be32(static_cast<unsigned>(entries.size())) + be32(18);
  std::map<M::KnownLabel, Bytes> labels;
  for (auto const& e : entries) {
    // Each label's bytes are built once and reused, which matters for the table of 32768 rows that
    // share one label.
    if (!labels.count(e.second)) labels[e.second] = labelBytes(e.second);
    value.push_back(static_cast<unsigned char>(e.first >> 8));
    value.push_back(static_cast<unsigned char>(e.first));
    value.insert(value.end(), labels[e.second].begin(), labels[e.second].end());
  }
  auto p = std::make_unique<MxfPrimerPackNode>();
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(value));
  // A refused table is reported as a failure here, but the primer is still returned, so the
  // calling test runs on.
  EXPECT_TRUE(p->decodeTable(*w, static_cast<unsigned>(value.size())));
  return p;
}

}  // namespace mxfprimerpack_test_detail

// A new tag is one above the highest dynamic tag in use: 0x9000 gives 0x9001, although 0x8000 is
// free. When 0xFFFF is taken there is nothing above it, and the lowest free tag is used: 0x8000 to
// 0x8002 are occupied, so 0x8003. Tags below 0x8000 such as 0x3c0a do not count.
TEST(MxfPrimerPackTest, DynamicTags) {
  using namespace mxfprimerpack_test_detail;
  struct Case {
    char const* name;
    std::vector<std::pair<unsigned, M::KnownLabel>> table;
    unsigned first, second;
  } const cases[] = {
      {"new pack", {}, 0x8000, 0x8001},
      {"highest 0x9000", {{0x3c0a, M::guid}, {0x9000, M::trackId}, {0x8004, M::editRate}}, 0x9001, 0x9002},
      {"0xffff taken", {{0xFFFF, M::guid}, {0x8000, M::trackId}, {0x8001, M::editRate}, {0x8002, M::op}}, 0x8003,
       0x8004},
  };
  for (Case const& c : cases) {
    std::unique_ptr<MxfPrimerPackNode> p = decodedPrimer(c.table);
    M::LocalSetMap* a = p->registerTag(M::vxBlackCount);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->getTag(), c.first) << c.name;
    M::LocalSetMap* b = p->registerTag(M::vxPrechargeCount);
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(b->getTag(), c.second) << c.name;
    // Remembered to show that registering a known label again answers its old tag without adding a
    // row.
    unsigned size = p->getTable().size();
    EXPECT_EQ(p->registerTag(M::vxBlackCount)->getTag(), c.first) << c.name;
    EXPECT_EQ(p->getTable().size(), size) << c.name;
    EXPECT_EQ(p->lookupTag(M::vxPrechargeCount), c.second) << c.name;
    // 8 bytes of table header and 18 for each row: the new pack with its two tags takes 44.
    EXPECT_EQ(p->getTableSize(), 8 + 18ull * size) << c.name;
  }
  // A label listed with a dynamic tag from the file answers that tag.
  std::unique_ptr<MxfPrimerPackNode> p = decodedPrimer({{0x8004, M::editRate}});
  EXPECT_EQ(p->registerTag(M::editRate)->getTag(), 0x8004u);

  // Every dynamic tag in use: none is left.
  std::vector<std::pair<unsigned, M::KnownLabel>> full;
  // The counter must be wider than 16 bits, or it would wrap after 0xFFFF and the loop would not
  // end. One label under many tags is accepted by the decoder.
  for (unsigned t = 0x8000; t <= 0xFFFF; ++t) full.emplace_back(t, M::guid);
  std::unique_ptr<MxfPrimerPackNode> all = decodedPrimer(full);
  // Running out of tags is answered with null and leaves the table as it was, so callers have to
  // check the pointer.
  EXPECT_EQ(all->registerTag(M::vxBlackCount), nullptr);
  EXPECT_EQ(all->getTable().size(), 0x8000u);
}

TEST(MxfPrimerPackTest, TableAndLookups) {
  using namespace mxfprimerpack_test_detail;
  // guid is listed under two tags. Looking it up by label answers the first one, 0x3c0a.
  std::unique_ptr<MxfPrimerPackNode> p = decodedPrimer({{0x3c0a, M::guid}, {0x3b02, M::modTime}, {0x3c0b, M::guid}});
  EXPECT_EQ(p->lookupTag(M::guid), 0x3c0a);
  // 0 means that the label has no tag. The lookup in the other direction, by tag, answers null
  // instead.
  EXPECT_EQ(p->lookupTag(M::trackId), 0);
  // The cast selects the overload that takes a tag; the one taking a label returns a number, not
  // an entry.
  ASSERT_NE(p->lookupTag(static_cast<unsigned short>(0x3b02)), nullptr);
  EXPECT_EQ(p->lookupTag(static_cast<unsigned short>(0x3b02))->getId(), M::modTime);
  EXPECT_EQ(p->lookupTag(static_cast<unsigned short>(0x1234)), nullptr);
  EXPECT_TRUE(p->tagIsRegistered(M::modTime));
  EXPECT_TRUE(MxfPrimerPackNode::tagIsDynamic(0x8000));
  EXPECT_TRUE(MxfPrimerPackNode::tagIsStatic(0x7FFF));
  // The tag belongs to guid already and keeps it: nothing is added, and trackId stays without a
  // tag until it gets 0x4801.
  p->registerTag(0x3c0a, M::trackId);
  EXPECT_EQ(p->getTable().size(), 3u);
  EXPECT_EQ(p->lookupTag(M::trackId), 0);
  p->registerTag(0x4801, M::trackId);
  EXPECT_EQ(p->lookupTag(M::trackId), 0x4801);
  Bytes again = mxfvaltest::encoded([&](KlvBuffer& k) { return p->encodeTable(k); });
  // Rows are written in the order they were added, not sorted by tag: 0x3c0a comes before 0x3b02
  // and the late 0x4801 is last.
  EXPECT_EQ(again, be32(4) + be32(18) + entry(0x3c0a, M::guid) + entry(0x3b02, M::modTime) + entry(0x3c0b, M::guid) +
                       entry(0x4801, M::trackId));
  EXPECT_EQ(str(MxfTagMap(0x3c0a, M::guid).toString()), "0x3c0a->guid");

  // A count of 0 is accepted whatever follows. The header 18, 5 is taken as five entries of 18
  // bytes, the two fields being exchanged. Otherwise count and length must agree: two entries need
  // 8 + 36 = 44 bytes, and a value of 26 is refused.
  struct Case {
    char const* name;
    Bytes value;
    bool ok;
    unsigned entries;
  } const cases[] = {
      {"empty", be32(0) + be32(18), true, 0},
      {"empty with spare bytes", be32(0) + be32(18) + Bytes(10, 1), true, 0},
      {"swapped header", be32(18) + be32(5) + entry(1, M::guid) + entry(2, M::guid) + entry(3, M::guid) +
                             entry(4, M::guid) + entry(5, M::guid),
       true, 5},
      {"short", Bytes(7, 0), false, 0},
      {"count against length", be32(2) + be32(18) + entry(1, M::guid), false, 0},
      {"entry size 17", be32(1) + be32(17) + Bytes(17, 0), false, 0},
  };
  for (Case const& c : cases) {
    MxfPrimerPackNode q;
    std::unique_ptr<KlvBuffer> w(mxfvaltest::window(c.value));
    EXPECT_EQ(q.decodeTable(*w, static_cast<unsigned>(c.value.size())), c.ok) << c.name;
    // A refused table leaves no entries behind, not even those that could have been read.
    EXPECT_EQ(q.getTable().size(), c.entries) << c.name;
  }
  // The length of the swapped row's value: 8 bytes of header and 90 of entries.
  EXPECT_EQ(Bytes(be32(18) + be32(5)).size() + 5 * 18, 98u);
}

// The pack as a node: its table is its value, and a new entry makes it
// longer and dirty.
TEST(MxfPrimerPackTest, AsANode) {
  using namespace mxfprimerpack_test_detail;
  KlvDebugKeep keep;
  // Starts with the debug bits off, so that the text expected further down comes from the bit set
  // there.
  klvDebug.setValue(0);
  MxfPrimerPackNode p;
  EXPECT_TRUE(p.isSmdNode());
  // An empty table still has its 8 byte header.
  EXPECT_EQ(p.getPart2Size(), 8u);
  // Cleared first, so that the dirty mark seen next can come from registerTag alone.
  p.clearDirty();
  p.registerTag(0x3c0a, M::guid);
  EXPECT_TRUE(p.isDirty());
  EXPECT_EQ(p.getValueLength(), 26u);
  EXPECT_EQ(p.getPart2Size(), 26u);
  KlvBuffer b;
  ASSERT_TRUE(b.allowFor(64));
  // Bit 5 makes encode print the node, hence the capture around the call.
  klvDebug.setBit(5);
  std::string out = vxtest::captured([&] { EXPECT_EQ(p.encode(b), MxfNode::encodeDone); });
  EXPECT_TRUE(vxtest::contains(out, "enode: ")) << out;
  // The length is written as 0x83 and three octets; 26 is the 8 byte header and one row of 18.
  Bytes const want = labelBytes(M::PrimerPack) + Bytes{0x83, 0, 0, 26} + be32(1) + be32(18) + entry(0x3c0a, M::guid);
  EXPECT_EQ(Bytes(b.ptrBegin(), b.ptrBegin() + b.nOccupied()), want);
  EXPECT_TRUE(vxtest::contains(str(p.toString()), "[1]={0x3c0a->guid}")) << str(p.toString());
  // Decoding reads the table from the value in the window.
  MxfPrimerPackNode q;
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(Bytes(want.begin() + 20, want.end())));
  // The window starts after the 20 bytes of key and length, so no decode has set the value length
  // and it is given by hand.
  q.setValueLength(M::BER(26));
  ASSERT_TRUE(q.decode(*w));
  EXPECT_EQ(q.lookupTag(M::guid), 0x3c0a);
  unsigned char small[10];
  // The item needs 46 bytes and this buffer is a fixed block of 10, so encode must report failure.
  // The output is captured because bit 5 is still set.
  KlvBuffer none(small, sizeof small, KlvBuffer::emptyData, MediaAgent());
  vxtest::captured([&] { EXPECT_EQ(p.encode(none), MxfNode::encodeFailed); });
}

// Random value fields of the test set class, decoded with random primers:
// nothing is read outside the field (the window is the field's own heap
// block), the loop always ends, and a set that decoded encodes to bytes
// that decode and encode again to themselves.
TEST(MxfPrimerPackTest, MutatedValueFields) {
  using namespace mxfprimerpack_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  // The labels stand for values of many kinds, so a field of the seed is often decoded as a type
  // it was not written for.
  M::KnownLabel const labels[] = {M::guid,      M::modTime, M::version,  M::op,           M::esnceBox,
                                  M::dmSchemes, M::editRate, M::Palette, M::trackId,      M::roundedTcBase,
                                  M::dropFrame, M::packageId, M::tracks, M::content,      M::ApplicationPlatform_UTF16,
                                  M::appProduct, M::dmTrackIds, M::TimecodeArray, M::CodingStyleDefault,
                                  M::QuantizationDefault, M::PictureComponentSizing, M::fixedUserData,
                                  M::indexStreamID, M::kl766, M::vxDmsBinaryValue, M::codedContentType};
  // Well formed items to start from: plain values, batches with and without elements, and labels.
  // Without a sound start few mutated fields would get past the first item.
  Bytes const seed = item(0x3c0a, uuidBytes(1)) + item(0x3b02, {7, 0xDD, 5, 7, 14, 3, 9, 2}) + item(0x3b05, {1, 3}) +
                     item(0x3b09, labelBytes(M::op1a)) + item(0x3b0a, be32(1) + be32(16) + labelBytes(M::dvMap)) +
                     item(0x3b0b, be32(0) + be32(0)) + item(0x4b01, {0, 0, 0, 25, 0, 0, 0, 1}) +
                     item(0x4801, be32(2)) + item(0x3c08, {0, 0x4C, 0, 0}) + item(0x4403, be32(1) + be32(16) +
                     uuidBytes(9)) + item(0x6108, {1, 0, 0, 1, 0, 2, 4, 4, 0, 1, 0x77, 0x77, 0x77});
  // A fixed seed repeats the same run, so the iteration number printed by a failure is enough to
  // find the case again.
  std::mt19937 rng(31);
  unsigned decodedOk = 0;
  // The cut lengths and refusals print; they are not what is tested here.
  vxtest::captureStdout();
  for (unsigned iter = 0; iter < 3000; ++iter) {
    // A primer giving the seed's tags (and a few more) random labels.
    auto primer = std::make_unique<MxfPrimerPackNode>();
    // About one tag in four is registered with keyUnknown; the others draw a label at random, and
    // several tags may draw the same one.
    for (unsigned tag : {0x3c0au, 0x3b02u, 0x3b05u, 0x3b09u, 0x3b0au, 0x3b0bu, 0x4b01u, 0x4801u, 0x3c08u, 0x4403u,
                         0x6108u, 0x8000u})
      primer->registerTag(tag, rng() % 4 ? labels[rng() % (sizeof labels / sizeof labels[0])] : M::keyUnknown);
    Bytes field = seed;
    unsigned edits = 1 + rng() % 6;
    // Stops early once a cut has emptied the field, since the position is taken modulo its size.
    for (unsigned e = 0; e < edits && !field.empty(); ++e) {
      unsigned at = rng() % field.size();
      switch (rng() % 4) {
        case 0: field[at] = static_cast<unsigned char>(rng()); break;
        // Cuts the field at the position, which may fall inside an item or at 0.
        case 1: field.resize(at); break;
        case 2: field.insert(field.begin() + at, static_cast<unsigned char>(rng())); break;
        default: field[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
      }
    }
    // The extra byte gives even an empty field a block of its own; the window is told the field's
    // size without it.
    auto* heap = new unsigned char[field.size() + 1];
    std::copy(field.begin(), field.end(), heap);
    KlvBuffer w(heap, static_cast<unsigned>(field.size()), KlvBuffer::filledData, MediaAgent());
    // New for each round, so ids met in one set cannot carry over into the next.
    M::IdRegistry registry;
    MxfLocalSet set(rng() % 2 ? testMaps() : nullptr);
    bool ok = set.decode(primer.get(), registry, nullptr, w, static_cast<unsigned>(field.size()));
    // Holds for refused fields as well: decode uses up the given length, so a reader could go on
    // with the next item.
    EXPECT_EQ(w.nOccupied(), 0u) << iter;
    KlvBuffer first;
    ASSERT_TRUE(first.allowFor(set.getEncodeSize() + 1));
    // Encoding is tried on refused sets too, where it may fail but must return. After a good
    // decode it has to succeed.
    bool encoded = set.encode(first, set.getEncodeSize());
    if (ok) {
      EXPECT_TRUE(encoded) << iter;
    }
    if (ok && encoded) {
      ++decodedOk;
      // The announced size must be exact, as it is what the caller reserves and passes to encode.
      EXPECT_EQ(first.nOccupied(), set.getEncodeSize()) << iter;
      // The first encoding is not compared with the mutated field, which may hold cut lengths. It
      // is the reference for the second round, which has to reproduce it.
      Bytes once(first.ptrBegin(), first.ptrBegin() + first.nOccupied());
      M::IdRegistry again;
      MxfLocalSet second(set.getMapList());
      KlvBuffer w2(once.data(), static_cast<unsigned>(once.size()), KlvBuffer::filledData, MediaAgent());
      // The same primer and map list are needed to read the tags alike, but a new registry,
      // because the first one has already seen this set's ids.
      EXPECT_TRUE(second.decode(primer.get(), again, nullptr, w2, static_cast<unsigned>(once.size()))) << iter;
      KlvBuffer twice;
      ASSERT_TRUE(twice.allowFor(second.getEncodeSize() + 1));
      EXPECT_TRUE(second.encode(twice, second.getEncodeSize())) << iter;
      EXPECT_EQ(Bytes(twice.ptrBegin(), twice.ptrBegin() + twice.nOccupied()), once) << iter;
    }
    delete[] heap;
  }
  vxtest::capturedStdout();
  // Guards against a loop that proves nothing: more than 300 of the 3000 fields must have gone
  // through the whole round trip.
  EXPECT_GT(decodedOk, 300u);
}
