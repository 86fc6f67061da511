// The sync-sample tables: their file cases, the key lookup against a plain
// set, key sets and their caches, and the key iterator's placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "qtframes_testutil.h"

using namespace qtframestest;
using qttabletest::client;
using qttest::encoded;

namespace qtsamplesync_test_detail {

QtAtomSampleSync const* syncIn(QtAtomRoot const& root, char const* fourcc) {
  return tableIn<QtAtomSampleSync>(root, fourcc);
}

// n ascending key frames with gaps of 1 to maxGap, starting at start.
std::vector<unsigned> randomKeys(std::mt19937& rng, unsigned n, unsigned start, unsigned maxGap) {
  std::vector<unsigned> keys;
  unsigned k = start;
  for (unsigned i = 0; i < n; ++i) {
    keys.push_back(k);
    k += 1 + rng() % maxGap;
  }
  return keys;
}

}  // namespace qtsamplesync_test_detail

using namespace qtsamplesync_test_detail;

TEST(QtSampleSync, TheCasesOfTheTable) {
  uint32_t const heldZero = 0xFFFFFFFFu;
  struct Row {
    char const* name;
    char const* fourcc;
    std::vector<unsigned> stored;
    unsigned room;
    long long count;
    unsigned base, size, capacity;
    bool paged;
    std::vector<uint32_t> held;  // the first entries as held
    unsigned encodedSize;
  } const rows[] = {
      {"stss from 0 is zero-based", "stss", {0, 5, 10}, 0, -1, 0, 3, 3, false, {0, 5, 10}, 28},
      {"stss from 1 is one-based", "stss", {1, 6, 11}, 0, -1, 1, 3, 3, false, {0, 5, 10}, 28},
      {"stps from 0 is one-based, its 0 held as all ones", "stps", {0, 5, 10}, 0, -1, 1, 3, 3, false,
       {heldZero, 4, 9}, 28},
      {"a paged stps holds its stored 0 as 0", "stps", {0, 5, 10}, 20, -1, 1, 3, 20, true, {0, 4, 9}, 16},
      {"a paged stss from 0 stays zero-based", "stss", {0, 5, 10}, 20, -1, 0, 3, 20, true, {0, 5, 10}, 16},
      {"count 5 in room for 4 is empty", "stss", {1, 2, 3, 4}, 0, 5, 1, 0, 4, false, {}, 32},
      {"room for 16 stays in memory with its headroom", "stss", {1, 6, 11}, 16, -1, 1, 3, 16, false, {0, 5, 10}, 80},
      {"room for 20 is paged", "stss", {1, 6, 11}, 20, -1, 1, 3, 20, true, {0, 5, 10}, 16},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = syncOf(r.fourcc, r.stored, r.room, r.count);
    auto root = trackWith(stszOf(100) + bytes);
    auto const* sync = syncIn(*root, r.fourcc);
    ASSERT_TRUE(sync);
    EXPECT_EQ(r.base, sync->getBase());
    EXPECT_EQ(r.size, sync->size());
    EXPECT_EQ(r.capacity, sync->getCapacity());
    EXPECT_EQ(r.paged, sync->isPaged());
    for (size_t i = 0; i < r.held.size(); ++i) EXPECT_EQ(r.held[i], sync->getKey(static_cast<unsigned>(i), nullptr)) << i;
    std::string out = encoded(*sync);
    EXPECT_EQ(r.encodedSize, out.size());
    if (!r.paged && r.count < 0) {
      EXPECT_EQ(bytes, out);
    }
  }
}

TEST(QtSampleSync, KeyLookupEdgesAndAppends) {
  struct Row {
    char const* name;
    std::vector<unsigned> stored;  // one-based
    unsigned samples;
    unsigned long long frame;
    bool key;
  } const rows[] = {
      {"empty table", {}, 100, 0, false},
      {"a key", {1, 13, 25}, 100, 12, true},
      {"between keys", {1, 13, 25}, 100, 13, false},
      {"after the last key, inside the track", {1, 13, 25}, 100, 50, false},
      {"past the track", {1, 13, 25}, 100, 101, true},
      {"beyond 32 bits", {1, 13, 25}, 100, 0x100000000ull, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = trackWith(stszOf(r.samples) + syncOf("stss", r.stored));
    auto const* sync = syncIn(*root, "stss");
    ASSERT_TRUE(sync);
    EXPECT_EQ(r.key, sync->isKey(r.frame, nullptr));
  }
  // Appends: no headroom records one resize reason and appends nothing.
  auto root = trackWith(stszOf(100) + syncOf("stss", {1, 13, 25}));
  auto const* sync = syncIn(*root, "stss");
  ASSERT_TRUE(sync);
  EXPECT_EQ(0u, resizeReasons(*root));
  EXPECT_FALSE(sync->appendKey(36));
  EXPECT_EQ(static_cast<uint32_t>(QtResizeReq::smpl), resizeReasons(*root));
  EXPECT_EQ(3u, sync->size());
  sync->setCapacity(100, 12);  // one key per group of 12: 8 entries
  EXPECT_EQ(8u, sync->getCapacity());
  EXPECT_TRUE(sync->appendKey(36));
  EXPECT_FALSE(sync->appendKey(0x100000000ull));
  EXPECT_EQ(4u, sync->size());
  EXPECT_TRUE(sync->isKey(36, nullptr));
  EXPECT_EQ(36u, sync->getLastSample());
  // The writer's key set follows the appends.
  AutoReleasePtr<QtAtomSampleSync::KeySet> ks = sync->getKeySet(0, nullptr);
  EXPECT_TRUE(ks->isKey(36));
  EXPECT_TRUE(ks->isKey(0));
  EXPECT_FALSE(ks->isKey(35));
  // A new table grows past 16 entries into the file and keeps its entries.
  sync->setCapacity(400, 4);
  EXPECT_TRUE(sync->isPaged());
  for (unsigned f = 40; f < 100; f += 4) ASSERT_TRUE(sync->appendKey(f));
  EXPECT_EQ(19u, sync->size());
  EXPECT_TRUE(sync->isKey(12, nullptr));
  EXPECT_TRUE(sync->isKey(96, nullptr));
  EXPECT_FALSE(sync->isKey(97, nullptr));
}

// Tables in memory and paged, asked in random orders from random cursors,
// answer as a plain set does; key sets hold the keys of their unit.
TEST(QtSampleSync, LookupsEqualASetFromAnyCursor) {
  std::mt19937 rng(72);
  struct Row {
    char const* name;
    unsigned entries, start, maxGap, room;
    bool paged;
  } const rows[] = {
      {"in memory from 0", 12, 0, 9, 16, false},
      {"in memory from 3", 7, 3, 30, 7, false},
      {"paged, close keys", 1500, 0, 3, 1600, true},
      {"paged, long groups", 900, 1, 40, 900, true},
      {"paged, keys in every frame", 800, 0, 1, 820, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<unsigned> keys = randomKeys(rng, r.entries, r.start, r.maxGap);
    std::vector<unsigned> stored;
    bool zeroBased = keys[0] == 0;
    for (unsigned k : keys) stored.push_back(zeroBased ? k : k + 1);
    unsigned samples = keys.back() + 40;
    auto root = trackWith(stszOf(samples) + syncOf("stss", stored, r.room));
    auto const* sync = syncIn(*root, "stss");
    ASSERT_TRUE(sync);
    EXPECT_EQ(r.paged, sync->isPaged());
    std::set<unsigned> ref(keys.begin(), keys.end());
    std::vector<unsigned> frames(samples + 20);
    for (unsigned i = 0; i < frames.size(); ++i) frames[i] = i;
    std::shuffle(frames.begin(), frames.end(), rng);
    for (unsigned f : frames) {
      (void)sync->getKey(rng() % r.entries, client(f % 3));  // a random cursor
      bool expect = ref.count(f) || f > samples;
      ASSERT_EQ(expect, sync->isKey(f, client(f % 3))) << f;
    }
    // Sequential frames, as a reader asks them.
    for (unsigned f = 0; f < samples; ++f) ASSERT_EQ(ref.count(f) == 1, sync->isKey(f, nullptr)) << f;
    // Key sets, units asked in random order by three clients.
    unsigned units = samples / 256 + 1;
    std::vector<unsigned> order(units);
    for (unsigned u = 0; u < units; ++u) order[u] = u;
    std::shuffle(order.begin(), order.end(), rng);
    for (unsigned u : order) {
      AutoReleasePtr<QtAtomSampleSync::KeySet> ks = sync->getKeySet(u, client(u % 3));
      for (unsigned f = 256 * u; f < 256 * u + 256; ++f) ASSERT_EQ(ref.count(f) == 1, ks->isKey(f)) << u << ":" << f;
    }
  }
}

TEST(QtSampleSync, TheIteratorPlacesItselfByTheAverageDistance) {
  // Keys 14, 29, 44, ...: (2999 + 1) / 200 = 15 frames per key.
  std::vector<unsigned> stored;
  for (unsigned i = 0; i < 200; ++i) stored.push_back(15 * i + 14 + 1);
  auto root = trackWith(stszOf(3000) + syncOf("stss", stored));
  auto const* sync = syncIn(*root, "stss");
  ASSERT_TRUE(sync);
  EXPECT_EQ(15, sync->getSamplesPerEntry().intValue());
  QtAtomSampleSync::KeyIterator it(sync->table(), nullptr);
  std::vector<int> hist;
  it.setHist(&hist);
  sync->set(it, 1000);
  ASSERT_FALSE(hist.empty());
  EXPECT_EQ(66, hist.front());
  EXPECT_EQ(65, it.getIndex());  // 989, the last key at or before 1000
  EXPECT_EQ(1000u, it.frame());
  EXPECT_EQ(1004u, it.frame1());
  EXPECT_FALSE(it.isKey());
  // Stepping walks frame by frame and crosses onto the next key.
  for (unsigned f = 1001; f <= 1004; ++f) EXPECT_EQ(f, ++it);
  EXPECT_TRUE(it.isKey());
  EXPECT_EQ(66, it.getIndex());
  EXPECT_EQ(1004u, it--);
  EXPECT_EQ(989u, it.frame());
}

TEST(QtSampleSync, KeySetsAreSharedReaimedAndReleased) {
  std::vector<unsigned> stored;
  for (unsigned f = 0; f < 600; f += 10)
    if (f < 256 || f >= 512) stored.push_back(f + 1);  // no key in unit 1
  auto root = trackWith(stszOf(700) + syncOf("stss", stored, 200));
  auto const* sync = syncIn(*root, "stss");
  ASSERT_TRUE(sync);
  FileIoClientRec* a = client(1);
  FileIoClientRec* b = client(2);
  QtAtomSampleSync::KeySet* first;
  {
    AutoReleasePtr<QtAtomSampleSync::KeySet> ka = sync->getKeySet(0, a);
    AutoReleasePtr<QtAtomSampleSync::KeySet> kb = sync->getKeySet(0, b);
    EXPECT_EQ(ka.get(), kb.get());  // two clients share a unit
    EXPECT_EQ(3, ka->getRefCount());
    first = ka.get();
  }
  EXPECT_EQ(1, first->getRefCount());  // the cache's own reference
  {
    // Client a moves on: its own set is re-aimed.
    AutoReleasePtr<QtAtomSampleSync::KeySet> ka = sync->getKeySet(2, a);
    EXPECT_EQ(first, ka.get());
    EXPECT_EQ(2u, ka->getUnit());
    EXPECT_TRUE(ka->isKey(520));
    EXPECT_FALSE(ka->isKey(250));
  }
  {
    // An empty unit stays empty and is walked again at its next request:
    // the walk notes where it stopped each time.
    AutoReleasePtr<QtAtomSampleSync::KeySet> kb = sync->getKeySet(1, b);
    EXPECT_EQ(0u, kb->size());
    EXPECT_NE(0u, kb->getAryIdxN());
    kb->setAryIdxN(0);
  }
  {
    AutoReleasePtr<QtAtomSampleSync::KeySet> kb = sync->getKeySet(1, b);
    EXPECT_EQ(0u, kb->size());
    EXPECT_NE(0u, kb->getAryIdxN());
  }
  {
    AutoReleasePtr<QtAtomSampleSync::KeySet> held = sync->getKeySet(2, a);
    sync->closeVirtualTable(a);  // releaseAgent: the held set stays usable
    EXPECT_TRUE(held->isKey(520));
    EXPECT_EQ(1, held->getRefCount());
  }
  unsigned before = sync->keyCache().size();
  AutoReleasePtr<QtAtomSampleSync::KeySet> again = sync->getKeySet(2, a);
  EXPECT_TRUE(again->isKey(590));
  EXPECT_EQ(before + 1, sync->keyCache().size());
}
