// The ANC packet-type filter, the reader base and the VLC table lookup.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "gxf/media/ancfilter.h"
#include "codecs/common/ancreader.h"
#include "anc_test_util.h"
#include "codecs/mpeg2/varlenencode.h"
#include "vxtest.h"

namespace {

// Checks how the filter turns three-byte entries (DID, first SDID, last SDID) into a yes or no for
// a packet type, and back into a list of ranges. The tests load a filter through Initialize or
// Update, ask IsAllowed, then read the ranges with extract and compare them as bytes or hex text.
// Receiver and Reader give the reader base something to call and to be called through. The last
// two tests look up values in small code tables, where a miss shows in the captured log.
typedef std::vector<unsigned char> Bytes;

std::unique_ptr<AncFilter> newFilter() { return std::make_unique<AncFilter>(); }

// The default room is the worst case: a range stays within one DID, and allowing every other SDID
// makes 128 ranges, so 256 * 128 = 32768. ExtractEntries returns entries, not bytes, hence the
// factor 3 in both sizes.
Bytes extract(AncFilter const& f, unsigned room = 32768) {
  Bytes out(3 * room);
  unsigned n = f.ExtractEntries(room, out.data());
  out.resize(3 * n);
  return out;
}

TEST(AncFilterTest, OneTypeRecorded) {
  auto f = newFilter();
  const unsigned char entry[3] = {0x61, 0x01, 0x01};
  ASSERT_TRUE(f->Initialize(1, entry));
  EXPECT_TRUE(f->IsAllowed(0x61, 0x01));
  EXPECT_FALSE(f->IsAllowed(0x61, 0x02));
  EXPECT_FALSE(f->IsAllowed(0x41, 0x05));
  EXPECT_EQ(anctest::hex(extract(*f)), "61 01 01");
  vxtest::LogCapture log;
  EXPECT_TRUE(f->Print());
  // Print writes decimal numbers, so 0x61 appears as 97.
  EXPECT_EQ(log.bare(), "Recording Did 97 / Sdid 1\n");
}

TEST(AncFilterTest, AllButOneTypeAndRoom) {
  auto f = newFilter();
  EXPECT_TRUE(extract(*f).empty());   // everything allowed: no entries
  ASSERT_TRUE(f->Update(0x41, 0x05, false));
  {
    vxtest::LogCapture log;
    f->Print();
    EXPECT_EQ(log.bare(), "Dropping Did 65 / Sdid 5\n");
  }
  Bytes all = extract(*f);
  // 255 untouched DIDs give one entry each and 0x41 gives two, on either side of SDID 5. The 0x41
  // DIDs before it take one entry each, so its pair starts at that index.
  ASSERT_EQ(all.size(), 3u * 257);
  EXPECT_EQ(anctest::hex(all.data() + 3 * 0x41, 6), "41 00 04 41 06 FF");
  EXPECT_EQ(anctest::hex(all.data() + 3 * 256, 3), "FF 00 FF");

  // Room for 10 entries: exactly 10 are written (the heap block is exact).
  std::unique_ptr<unsigned char[]> ten(new unsigned char[30]);
  EXPECT_EQ(f->ExtractEntries(10, ten.get()), 10u);
  // Entries come in DID order, so the tenth, at byte 27, belongs to DID 9.
  EXPECT_EQ(anctest::hex(ten.get() + 27, 3), "09 00 FF");
  EXPECT_EQ(f->ExtractEntries(0, ten.get()), 0u);
  EXPECT_EQ(f->ExtractEntries(10, nullptr), 0u);
}

TEST(AncFilterTest, EntriesAndArguments) {
  auto f = newFilter();
  // A first SDID above the last is accepted as an entry but allows nothing.
  const unsigned char reversed[3] = {0x61, 0x05, 0x01};
  ASSERT_TRUE(f->Initialize(1, reversed));
  for (unsigned s = 0; s < 256; ++s) EXPECT_FALSE(f->IsAllowed(0x61, static_cast<unsigned char>(s)));
  // An empty extraction means nothing allowed here, but everything allowed in a new filter;
  // IsAllowed tells the two apart.
  EXPECT_TRUE(extract(*f).empty());
  EXPECT_FALSE(f->Initialize(2, nullptr));
  EXPECT_FALSE(f->Initialize(static_cast<const AncFilter*>(nullptr)));
  // Zero entries need no pointer and bring back the state that allows everything, including the
  // type shut out above.
  EXPECT_TRUE(f->Initialize(0, nullptr));
  EXPECT_TRUE(f->IsAllowed(0x61, 0x05));

  // More entries than types: reported and cut.
  Bytes many(3 * (AncFilter::kNumTypes + 1));
  for (unsigned i = 0; i <= AncFilter::kNumTypes; ++i) {
    many[3 * i] = 0x62;
    // The cast wraps i at 256, so the first 256 entries already cover all SDIDs of 0x62. The rest
    // are duplicates, and the result is a single range.
    many[3 * i + 1] = many[3 * i + 2] = static_cast<unsigned char>(i);
  }
  vxtest::LogCapture log;
  ASSERT_TRUE(f->Initialize(AncFilter::kNumTypes + 1, many.data()));
  EXPECT_EQ(log.bare(), "Initialize: numEnt 65537>65536\n");
  EXPECT_EQ(anctest::hex(extract(*f)), "62 00 FF");
}

// Any list read back gives a minimal list of the same filter.
TEST(AncFilterTest, ExtractedListRoundTrips) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    Bytes entries;
    unsigned n = 1 + rng() % 40;
    for (unsigned i = 0; i < n; ++i) {
      // With 8 DIDs for up to 40 entries, ranges can overlap or touch, and a may exceed b.
      unsigned char did = static_cast<unsigned char>(rng() % 8), a = static_cast<unsigned char>(rng()),
                    b = static_cast<unsigned char>(rng());
      entries.insert(entries.end(), {did, a, b});
    }
    auto f = newFilter(), g = newFilter();
    ASSERT_TRUE(f->Initialize(n, entries.data()));
    Bytes list = extract(*f);
    // An empty list cannot be replayed: this filter allows nothing, while Initialize with zero
    // entries would allow everything.
    if (list.empty()) continue;
    ASSERT_TRUE(g->Initialize(static_cast<unsigned>(list.size() / 3), list.data()));
    for (unsigned t = 0; t < AncFilter::kNumTypes; ++t)
      ASSERT_EQ(f->IsAllowed(t >> 8, t & 0xFF), g->IsAllowed(t >> 8, t & 0xFF)) << t;
    EXPECT_EQ(extract(*g), list);
    auto h = newFilter();
    ASSERT_TRUE(h->Initialize(g.get()));
    EXPECT_EQ(extract(*h), list);
  }
}

// Counts the questions and answers with ready, so a test sees both that the reader asked and that
// it passed the answer on.
struct Receiver : AncPacketsReceiver {
  bool ready = true;
  unsigned inits = 0;
  bool InitAncReceiver() override { ++inits; return ready; }
  unsigned char* AllocateAncBuffer(unsigned) override { return nullptr; }
  bool AddAncPacket(unsigned char, unsigned char, unsigned char, unsigned, unsigned char*, bool,
                    bool) override { return false; }
};

// Forwards to the base body, so the call exercises the base's own code.
struct Reader : AncReader {
  bool GetAncPackets(AncPacketsReceiver* r, VxFieldId f) override { return AncReader::GetAncPackets(r, f); }
};

TEST(AncFilterTest, ReaderBaseAsksTheReceiver) {
  Reader reader;
  Receiver r;
  EXPECT_TRUE(reader.GetAncPackets(&r, vxField1));
  r.ready = false;
  EXPECT_FALSE(reader.GetAncPackets(&r, vxFieldBoth));
  EXPECT_EQ(r.inits, 2u);
  EXPECT_FALSE(reader.GetAncPackets(nullptr, vxField2));
}

TEST(VarLenEncodeTest, UnorderedTable) {
  typedef VarLenCode<6> Code;
  // The arguments are code, length and value; value 7 occurs twice, with codes 5 and 1.
  const Code table[] = {Code::make(0x3, 2, 1), Code::make(0x2, 3, 0), Code::make(0x5, 4, 7),
                        Code::make(0x1, 5, 7)};
  VarLenEncode<6, tableUnordered> vle(table, 4);
  Code c = vle.lookup(7);
  EXPECT_EQ(c.code(), 0x5u);   // the first match wins
  EXPECT_EQ(c.length(), 4u);
  EXPECT_EQ(vle.lookup(0).length(), 3u);
  vxtest::LogCapture log;
  Code missing = vle.lookup(99);
  // A miss still returns a code: the first of the table, or a zero word when the table is empty.
  EXPECT_EQ(missing.word, table[0].word);
  EXPECT_EQ(log.bare(), "lookup: can't find vlc for value 99\n");

  VarLenEncode<6, tableUnordered> empty(nullptr, 0);
  EXPECT_EQ(empty.lookup(1).word, 0u);
}

// Every present value is found by the sorted search, every absent one
// reported, whatever the table length.
TEST(VarLenEncodeTest, SortedTableSearch) {
  typedef VarLenCode<11> Code;
  vxtest::LogCapture log;
  unsigned reports = 0;
  for (unsigned count = 0; count <= 40; ++count) {
    std::vector<Code> table;
    // The values are the even numbers 2 to 2 * count, each with half of itself as code, so odd
    // values fall into gaps.
    for (unsigned i = 0; i < count; ++i) table.push_back(Code::make(i + 1, 1 + i % 16, 2 * i + 2));
    VarLenEncode<11, tableSortedByValue> vle(table.data(), count);
    // Starts below the first value and ends past the last. For count 3, v runs from 0 to 9, finds
    // 2, 4 and 6 and misses seven times.
    for (unsigned v = 0; v <= 2 * count + 3; ++v) {
      Code c = vle.lookup(v);
      if (v % 2 == 0 && v >= 2 && v <= 2 * count) {
        EXPECT_EQ(c.value(), v) << count;
        EXPECT_EQ(c.code(), v / 2) << count;
      } else {
        ++reports;
        EXPECT_EQ(c.word, count ? table[0].word : 0u) << count << " " << v;
      }
    }
  }
  EXPECT_EQ(vxtest::countOf(log.bare(), "can't find vlc"), reports);
}

}  // namespace
