// Index entry arrays and delta entry arrays: decoding and encoding the
// items at their edges, capacity, the entry codecs' slots, page-out and
// page-in, entries whose stored length disagrees with the segment's
// counts, and the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mxf/values/mxfdeltaary.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/tree/smpte377index.h"
#include "mxfindex_testutil.h"
#include "vxtest.h"

namespace mxfindexary_test_detail {

using M = MxfTypes;
using mxfindextest::Entry;
using mxfindextest::Segment;
using mxfnodetest::be;

M::LocalSetMap const kArrayMap("indexEntryArray", 0x3F0A, M::indexArray);

// A tree holding one segment of the given shape, whose segment owns the
// arrays under test.
struct OneSegment {
  explicit OneSegment(Segment const& s = Segment()) {
    file = mxfindextest::fileWith({s});
    MxfIo io(mxfnodetest::memFile(file.bytes), MediaAgent());
    root = io.readTree(false);
    auto segs = mxfindextest::segmentsOf(root.get());
    seg = segs.empty() ? nullptr : segs[0];
  }
  mxfindextest::IndexFile file;
  AutoPtr<MxfRootNode> root;
  MxfIndexTableNode* seg = nullptr;
};

// An array item value decoded from bytes; the window's read offset after.
struct Decoded {
  bool ok;
  unsigned itemSize, capacity, count;
  unsigned long long at;
};

Decoded decodeArray(MxfIndexAryValue& a, std::string bytes) {
  KlvBuffer b(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
              KlvBuffer::filledData, MediaAgent());
  bool ok = a.decode(b, static_cast<unsigned>(bytes.size()));
  return {ok, a.getItemSize(), a.getCapacity(), a.size(), b.beginOffset()};
}

std::string header(unsigned count, unsigned length) { return be(count, 4) + be(length, 4); }

std::string hex(unsigned char const* p, unsigned n) {
  std::string s;
  char b[4];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += (i ? " " : "") + std::string(b);
  }
  return s;
}

}  // namespace mxfindexary_test_detail

TEST(MxfIndexAryTest, ItemEdges) {
  using namespace mxfindexary_test_detail;
  OneSegment t;
  ASSERT_NE(nullptr, t.seg);
  struct Case {
    char const* what;
    std::string bytes;
    bool ok;
    unsigned itemSize, capacity, count;
    unsigned long long at;   // the window's offset afterwards
  } const cases[] = {
      {"count and length 0", header(0, 0), true, 11, 0, 0, 8},
      {"entry length 10", header(1, 10) + std::string(10, '\1'), false, 11, 0, 0, 0},
      {"count 12 over room for 10", header(12, 11) + std::string(110, '\1'), false, 11, 0, 0, 0},
      {"40 entries, room for 100", header(40, 11) + std::string(440, '\2') + std::string(660, '\0'), true, 11, 100, 40,
       1108},
      {"65535 bytes", header(0, 11) + std::string(65527, '\0'), true, 11, 5957, 0, 65535},
  };
  for (Case const& c : cases) {
    MxfSetValue proto(&kArrayMap);
    MxfIndexAryValue a(*t.seg, kArrayMap, proto);
    Decoded d = decodeArray(a, c.bytes);
    EXPECT_EQ(c.ok, d.ok) << c.what;
    EXPECT_EQ(c.itemSize, d.itemSize) << c.what;
    EXPECT_EQ(c.capacity, d.capacity) << c.what;
    EXPECT_EQ(c.count, d.count) << c.what;
    EXPECT_EQ(c.at, d.at) << c.what;
  }
  // Without an owner nothing decodes.
  MxfSetValue proto(&kArrayMap);
  MxfIndexAryValue loose(kArrayMap, proto);
  EXPECT_FALSE(decodeArray(loose, header(0, 0)).ok);
  EXPECT_EQ(nullptr, loose.addIndexEntry(MediaAgent(), 0));
}

TEST(MxfIndexAryTest, EncodeWritesUnusedRoomAsZeros) {
  using namespace mxfindexary_test_detail;
  OneSegment t;
  ASSERT_NE(nullptr, t.seg);
  MxfSetValue proto(&kArrayMap);
  MxfIndexAryValue a(*t.seg, kArrayMap, proto);
  std::string entries;
  for (unsigned i = 0; i < 40; ++i) entries += Entry{0, 0, 0xC0, 1000ull * i, {}}.bytes(11);
  ASSERT_TRUE(decodeArray(a, header(40, 11) + entries + std::string(660, '\0')).ok);
  EXPECT_EQ(1112u, a.getEncodeSize());
  // A window whose memory held other bytes before.
  unsigned char mem[2048];
  memset(mem, 0xAA, sizeof mem);
  KlvBuffer out(mem, sizeof mem, KlvBuffer::emptyData, MediaAgent());
  ASSERT_TRUE(a.encode(out));
  EXPECT_EQ(1112u, out.nOccupied());
  EXPECT_EQ("3F 0A 04 54 00 00 00 28 00 00 00 0B", hex(mem, 12));
  EXPECT_EQ(0, memcmp(mem + 12, entries.data(), entries.size()));
  EXPECT_EQ(std::string(660, '\0'), std::string(reinterpret_cast<char*>(mem) + 452, 660));
  EXPECT_EQ(0xAA, mem[1112]);
  // The entries' offset in that window is where a later page-in reads.
  EXPECT_EQ(12u, a.getFileOffset());
}

TEST(MxfIndexAryTest, ItemOfMaximumLengthCannotBeEncoded) {
  using namespace mxfindexary_test_detail;
  OneSegment t;
  MxfSetValue proto(&kArrayMap);
  MxfIndexAryValue a(*t.seg, kArrayMap, proto);
  ASSERT_TRUE(decodeArray(a, header(0, 11) + std::string(65527, '\0')).ok);
  KlvBuffer out;
  ASSERT_TRUE(out.allowFor(70000));
  vxtest::LogCapture log;
  EXPECT_FALSE(a.encode(out));
  EXPECT_EQ(0u, out.nOccupied());
  EXPECT_TRUE(log.has("MxfIndexAryValue::encode returned false")) << log.text();
}

TEST(MxfIndexAryTest, Capacity) {
  using namespace mxfindexary_test_detail;
  EXPECT_EQ(5956u, MxfIndexAryValue::calcMaxCapacity(0, 0));
  EXPECT_EQ(2848u, MxfIndexAryValue::calcMaxCapacity(1, 1));
  OneSegment t;
  MxfIndexAryValue a(&kArrayMap, *t.seg);
  EXPECT_EQ(11u, a.getItemSize());
  EXPECT_FALSE(a.addCapacity(0));   // full at 0 entries of room 0
  EXPECT_TRUE(a.addCapacity(25));
  EXPECT_EQ(2u, a.getCapacity());
  EXPECT_NE(nullptr, a.addIndexEntry(MediaAgent(), 1));
  EXPECT_EQ(2u, a.size());
  EXPECT_EQ(nullptr, a.addIndexEntry(MediaAgent(), 2));   // at the capacity
  EXPECT_FALSE(a.addCapacity(0));
  EXPECT_TRUE(a.addCapacity(1u << 30));
  EXPECT_EQ(5956u, a.getCapacity());
  EXPECT_TRUE(a.addCapacity(11));   // room is left, none is added
  EXPECT_EQ(5956u, a.getCapacity());
  EXPECT_EQ(nullptr, a.addIndexEntry(MediaAgent(), 5956));
  EXPECT_EQ(65528u, a.getEncodeSize());
  // Unused room goes; entries stay.
  a.cauterize();
  EXPECT_EQ(2u, a.getCapacity());
  EXPECT_EQ(2u, a.size());
}

TEST(MxfIndexAryTest, CodecSlots) {
  using namespace mxfindexary_test_detail;
  Segment s;
  s.duration = 40;
  s.entries = mxfindextest::evenEntries(40, 500, 1000);
  OneSegment t(s);
  ASSERT_NE(nullptr, t.seg);
  MxfIndexAryValue* a = t.seg->getIndexAry(false);
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(40u, a->size());
  MediaAgent agent;
  // Past the count: the slot's codec, empty.
  M::IndexEntryCodec* past = a->getIndexEntry(agent, 40, M::permRead);
  EXPECT_EQ(-1, past->getPosition());
  EXPECT_EQ(0u, past->getStreamOff());
  // A written entry in slot 1 is written back when position 33 takes it.
  M::IndexEntryCodec* one = a->getIndexEntry(agent, 1, M::permWrite);
  EXPECT_EQ(1500u, one->getStreamOff());
  one->setStreamOff(7777);
  EXPECT_TRUE(one->isWritable());
  M::IndexEntryCodec* later;
  {
    vxtest::DebugValue trace(klvDebug, 1u << 31);
    vxtest::LogCapture log;
    later = a->getIndexEntry(agent, 33, M::permRead);
    EXPECT_TRUE(log.has(",i=    33) flushes a={tok=(nil)},i=1,{{P,fwd,0x22},-1,-1,7777},dirty\n")) << log.text();
  }
  EXPECT_EQ(one, later);
  EXPECT_EQ(33, later->getPosition());
  EXPECT_FALSE(later->isWritable());
  EXPECT_EQ(33500u, later->getStreamOff());
  EXPECT_EQ(7777u, a->getIndexEntry(agent, 1, M::permRead)->getStreamOff());
  // The segment answers by edit unit, within its duration.
  EXPECT_EQ(nullptr, t.seg->getIndexEntry(agent, 40, M::permRead));
  ASSERT_NE(nullptr, t.seg->getIndexEntry(agent, 39, M::permRead));
  EXPECT_EQ(39500u, t.seg->getIndexEntry(agent, 39, M::permRead)->getStreamOff());
}

TEST(MxfIndexAryTest, PageOutAndIn) {
  using namespace mxfindexary_test_detail;
  Segment s;
  s.duration = 5;
  s.entries = mxfindextest::evenEntries(5, 100, 10);
  OneSegment t(s);
  ASSERT_NE(nullptr, t.seg);
  MxfIndexAryValue* a = t.seg->getIndexAry(false);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(55u, a->getFreeableMemSize());
  // A written entry not yet flushed keeps the bytes in memory.
  M::IndexEntryCodec* c = a->getIndexEntry(MediaAgent(), 2, M::permWrite);
  EXPECT_EQ(0u, a->releaseFreeableMem());
  EXPECT_TRUE(c->flush(MediaAgent()));
  EXPECT_EQ(55u, a->releaseFreeableMem());
  EXPECT_EQ(0u, a->getFreeableMemSize());
  EXPECT_EQ(0u, a->releaseFreeableMem());
  // Read back from the file on the next use of a position no codec holds.
  {
    vxtest::DebugValue trace(klvDebug, 1u << 24);
    vxtest::LogCapture log;
    EXPECT_EQ(130u, a->getIndexEntry(MediaAgent(), 3, M::permRead)->getStreamOff());
    EXPECT_TRUE(log.has(": page in 55b: page={indexTable")) << log.text();
  }
  EXPECT_EQ(55u, a->getFreeableMemSize());
  EXPECT_TRUE(a->makeMovable());
  // An array never written has no place in the file to page in from.
  MxfIndexAryValue fresh(&kArrayMap, *t.seg);
  ASSERT_TRUE(fresh.setCapacity(4));
  ASSERT_NE(nullptr, fresh.addIndexEntry(MediaAgent(), 0));
  fresh.getIndexEntry(MediaAgent(), 0, M::permRead)->flush(MediaAgent());
  EXPECT_EQ(44u, fresh.releaseFreeableMem());
  vxtest::LogCapture log;
  EXPECT_EQ(nullptr, fresh.pageIn());
  EXPECT_FALSE(fresh.makeMovable());
  EXPECT_TRUE(log.has("MxfIndexAryValue::pageIn returned false")) << log.text();
  // The mutex is free again after a failed page-in.
  EXPECT_TRUE(fresh.getLock().trylock());
  fresh.getLock().unlock();
}

TEST(MxfIndexAryTest, StoredEntryShorterThanTheCountsAskFor) {
  using namespace mxfindexary_test_detail;
  // Two slices, but 11-byte entries with nothing after the stream offset.
  Segment s;
  s.slices = 2;
  s.entryLength = 11;
  s.duration = 3;
  s.entries = {Entry{-1, -2, 0xC0, 1000, {}}, Entry{-3, -4, 0x22, 2000, {}}, Entry{-5, -6, 0x33, 3000, {}}};
  OneSegment t(s);
  ASSERT_NE(nullptr, t.seg);
  EXPECT_EQ(2u, t.seg->getNSlices());
  MxfIndexAryValue* a = t.seg->getIndexAry(false);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(11u, a->getItemSize());
  MediaAgent agent;
  // The slice offsets the entry does not hold read as 0, not as the next
  // entry's bytes.
  M::IndexEntryCodec* first = a->getIndexEntry(agent, 0, M::permRead);
  ASSERT_EQ(2u, first->getNSlices());
  EXPECT_EQ(0u, first->getSliceOff(0));
  EXPECT_EQ(0u, first->getSliceOff(1));
  // Writing an entry writes only what its 11 bytes hold: the next entry
  // keeps its bytes, and the last one writes nothing past the array.
  for (unsigned i : {0u, 2u}) {
    M::IndexEntryCodec* w = a->getIndexEntry(agent, i, M::permWrite);
    w->setSliceOff(0, w->getStreamOff() + 99);
    w->setSliceOff(1, w->getStreamOff() + 77);
    EXPECT_TRUE(w->flush(agent));
  }
  std::string want = s.entries[1].bytes(11);
  VexmarPosix::JMutex* held = a->pageIn();
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(want, std::string(reinterpret_cast<char const*>(a->getEntryPtrLokd(1)), 11));
  held->unlock();
  EXPECT_EQ(-3, a->getIndexEntry(agent, 1, M::permRead)->getTemporalOff());
  EXPECT_EQ(3000u, a->getIndexEntry(agent, 2, M::permRead)->getStreamOff());
}

// One entry decoded from its stored bytes, in memory and through a window:
// the fields its length holds, in file order (slice offsets and rationals
// as unsigned 32-bit numbers), the others 0 (a rational 0/1), and the
// bytes read.
TEST(MxfIndexAryTest, EntryDecodeReadsTheFieldsItsLengthHolds) {
  using namespace mxfindexary_test_detail;
  std::string const bytes = be(0xFE, 1) + be(0xFF, 1) + be(0xC0, 1) + be(0x0102030405060708ull, 8) +
                            be(0x11111111, 4) + be(0xFFFFFFF0u, 4) + be(0x80000001u, 4) + be(25, 4);
  struct Case {
    unsigned slices, pos, length;
    unsigned read;
    unsigned slice0, slice1;
    long long num, den;
  } const cases[] = {
      {2, 1, 27, 27, 0x11111111, 0xFFFFFFF0u, 0x80000001ll, 25},   // all of it
      {2, 1, 26, 19, 0x11111111, 0xFFFFFFF0u, 0, 1},               // the rational cut
      {2, 1, 17, 15, 0x11111111, 0, 0, 1},                         // the second slice cut
      {2, 0, 11, 11, 0, 0, 1, 1},                                  // no slice stored
      {2, 1, 10, 0, 0, 0, 1, 1},                                   // shorter than the fixed part
  };
  for (Case const& c : cases) {
    for (bool window : {false, true}) {
      M::IndexEntry e;
      e.resize(c.slices, c.pos);
      std::string copy = bytes;
      unsigned char* p = reinterpret_cast<unsigned char*>(copy.data());
      unsigned read = 0;
      if (window) {
        KlvBuffer b(p, c.length, KlvBuffer::filledData, MediaAgent());
        bool ok = e.decode(b, c.length);
        EXPECT_EQ(c.read != 0, ok) << c.length;
        read = static_cast<unsigned>(b.beginOffset());
      } else {
        read = e.decode(p, c.length);
      }
      EXPECT_EQ(c.read, read) << c.length << (window ? " window" : "");
      if (!c.read) continue;
      EXPECT_EQ(-2, e.getTemporalOff());
      EXPECT_EQ(-1, e.getKeyFrameOff());
      EXPECT_EQ(0xC0u, e.getFlags());
      EXPECT_EQ(0x0102030405060708ull, e.getStreamOff());
      EXPECT_EQ(c.slice0, e.getSliceOff(0)) << c.length;
      EXPECT_EQ(c.slice1, e.getSliceOff(1)) << c.length;
      if (c.pos) {
        EXPECT_EQ(c.num, e.getPosEntry(0).getNumerator64()) << c.length;
        EXPECT_EQ(c.den, e.getPosEntry(0).getDenominator64()) << c.length;
      }
    }
  }
}

TEST(MxfIndexAryTest, Texts) {
  using namespace mxfindexary_test_detail;
  Segment s;
  s.slices = 1;
  s.duration = 10;
  s.entries = mxfindextest::evenEntries(10, 0, 100);
  for (unsigned i = 0; i < 10; ++i) s.entries[i].slices = {40};
  OneSegment t(s);
  ASSERT_NE(nullptr, t.seg);
  MxfIndexAryValue* a = t.seg->getIndexAry(false);
  ASSERT_NE(nullptr, a);
  M::IndexEntryCodec const* e = a->getIndexEntry(MediaAgent(), 1);
  EXPECT_EQ("{{flags},timeOff,keyOff,strmOff},{sliceOff[1]}", vxtest::str(e->toString(M::IndexEntry::legendText)));
  EXPECT_EQ("{{P,fwd,0x22},-1,-1,100,{40}}", vxtest::str(e->toString(M::IndexEntry::valueText)));
  std::string all = vxtest::str(a->toString(10, true));
  EXPECT_EQ(0u, all.find("indexEntryArray:indexArray[10]={{{flags},timeOff,keyOff,strmOff},{sliceOff[1]},"));
  EXPECT_TRUE(vxtest::contains(all, "\n    9:{{I,rand,seq,0xc0},2,0,900,{40}}}")) << all;
  vxtest::DebugValue quiet(klvDebug, 0);
  std::string cut = vxtest::str(a->toString());
  EXPECT_TRUE(vxtest::contains(cut, ",...{{I,rand,seq,0xc0},1,0,300,{40}}}")) << cut;
  EXPECT_EQ(4u, vxtest::countOf(cut, "{40}"));
  std::string first = vxtest::str(a->toString(0, false));
  EXPECT_TRUE(vxtest::contains(first, "[10]={{{I,rand,seq,0xc0},-2,0,0,{40}}...}")) << first;
}

TEST(MxfDeltaAryTest, Entries) {
  using namespace mxfindexary_test_detail;
  M::DeltaEntry reordered(2, true, 1024);
  unsigned char mem[6];
  KlvBuffer out(mem, 6, KlvBuffer::emptyData, MediaAgent());
  ASSERT_TRUE(reordered.encode(out));
  EXPECT_EQ("FF 02 00 00 04 00", hex(mem, 6));
  EXPECT_EQ("{reordered,2,1024}", vxtest::str(reordered.toString()));
  EXPECT_TRUE(reordered.reordered());
  EXPECT_EQ("{0,0}", vxtest::str(M::DeltaEntry(0, false, 0).toString()));
  struct Case {
    char const* what;
    std::string bytes;
    unsigned length;
    bool ok;
    char const* text;
  } const cases[] = {
      {"pos table index 3", std::string("\x03\x01\x00\x00\x00\x10", 6), 6, true, "{usePosTable,1,16}"},
      {"5 bytes", std::string("\x00\x01\x00\x00\x00", 5), 5, false, ""},
  };
  for (Case const& c : cases) {
    std::string bytes = c.bytes;
    KlvBuffer b(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                KlvBuffer::filledData, MediaAgent());
    M::DeltaEntry d;
    EXPECT_EQ(c.ok, d.decode(b, c.length)) << c.what;
    if (c.ok) {
      EXPECT_EQ(c.text, vxtest::str(d.toString())) << c.what;
      EXPECT_FALSE(d.reordered()) << c.what;
    }
  }
}

TEST(MxfDeltaAryTest, Batches) {
  using namespace mxfindexary_test_detail;
  M::LocalSetMap const map("deltaEntryArray", 0x3F09, M::deltaArray);
  struct Case {
    char const* what;
    std::string bytes;
    bool ok;
    unsigned size;
  } const cases[] = {
      {"count 2 of 8 bytes", header(2, 8) + std::string(16, '\0'), false, 0},
      {"empty", header(0, 0), true, 0},
      {"count 2 of 6 bytes in 24", header(2, 6) + std::string(16, '\0'), false, 0},
      {"two entries", header(2, 6) + std::string("\xff\x00\x00\x00\x00\x00\x00\x01\x00\x00\x02\x00", 12), true, 2},
  };
  for (Case const& c : cases) {
    MxfDeltaAryValue v(&map);
    std::string bytes = c.bytes;
    KlvBuffer b(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                KlvBuffer::filledData, MediaAgent());
    EXPECT_EQ(c.ok, v.decode(b, static_cast<unsigned>(bytes.size()))) << c.what;
    EXPECT_EQ(c.size, v.size()) << c.what;
  }
  MxfDeltaAryValue v(&map);
  v.getValue().addItem(M::DeltaEntry(0, false, 0));
  v.getValue().addItem(M::DeltaEntry(1, true, 512));
  EXPECT_EQ(2u, v.size());
  EXPECT_EQ(512u, v[1].getSliceOff());
  EXPECT_EQ(1u, v[1].getSlice());
  EXPECT_EQ(24u, v.getEncodeSize());
  EXPECT_TRUE(vxtest::contains(vxtest::str(v.toString()), "[2]={{0,0},{reordered,1,512}}"))
      << vxtest::str(v.toString());
  // The factory makes the class for the label, and clones keep the entries.
  std::unique_ptr<MxfSetValue> copy(v.clone());
  auto* same = dynamic_cast<MxfDeltaAryValue*>(copy.get());
  ASSERT_NE(nullptr, same);
  EXPECT_EQ(2u, same->size());
}
