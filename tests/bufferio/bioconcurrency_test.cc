// Mixed traffic on one file for three seconds (thousands of reads, writes
// and opens): four readers with objects of their own, one writer, a flusher
// and threads that open and close the file.
// Every unit of 4 KiB is written whole with a generation number; a reader
// must see in each unit the bytes of one generation, one that was written.
#include <random>

#include "biofile_testutil.h"

using namespace biotest;

namespace {

constexpr unsigned kUnit = 4096;
constexpr unsigned kUnits = 512;   // a 2 MiB file

// A unit's bytes: one 32-bit word repeated, the unit number in the high
// half and the generation in the low half.
std::vector<uint8_t> unitBytes(unsigned unit, unsigned generation) {
  std::vector<uint8_t> out(kUnit);
  uint32_t word = (unit << 16) | (generation & 0xFFFF);
  for (unsigned i = 0; i < kUnit; i += 4) memcpy(out.data() + i, &word, 4);
  return out;
}

struct Shared {
  std::atomic<unsigned> written[kUnits];   // the newest generation a write started for
  std::atomic<bool> stop{false};
  std::atomic<unsigned> bad{0};
  std::atomic<unsigned long long> reads{0}, writes{0}, flushes{0}, churns{0};
  std::mutex mutex;
  std::string firstBad;

  Shared() {
    for (std::atomic<unsigned>& w : written) w.store(0);
  }
  // Each unit of bytes read from first holds one generation that was written.
  void check(uint8_t const* bytes, unsigned first, unsigned count) {
    for (unsigned u = 0; u < count; ++u) {
      uint8_t const* p = bytes + u * kUnit;
      uint32_t word;
      memcpy(&word, p, 4);
      bool same = true;
      for (unsigned i = 4; i < kUnit && same; i += 4) same = memcmp(p, p + i, 4) == 0;
      unsigned unit = first + u;
      if (same && (word >> 16) == unit && (word & 0xFFFF) <= written[unit].load()) continue;
      if (bad++ == 0) {
        std::lock_guard<std::mutex> guard(mutex);
        firstBad = "unit " + std::to_string(unit) + " word " + std::to_string(word);
      }
    }
  }
};

}  // namespace

TEST(BufferedIOWriteConcurrency, ThreeSecondsOfMixedTrafficOnOneFile) {
  TestFile file(0);
  {
    std::string all;
    for (unsigned u = 0; u < kUnits; ++u) {
      std::vector<uint8_t> b = unitBytes(u, 0);
      all.append(b.begin(), b.end());
    }
    vxtest::writeFile(file.local, all);
  }
  Shared shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      BioRef bio = file.open(BasicIOTypes::ro);
      ASSERT_NE(bio.get(), nullptr);
      ReadCatcher catcher;
      std::mt19937 rng(t + 1);
      std::vector<uint8_t> buf(16 * kUnit);
      size_t asyncSeen = 0, asyncSent = 0;
      while (!shared.stop.load()) {
        unsigned count = 1 + rng() % 16;
        unsigned first = rng() % (kUnits - count + 1);
        if (rng() % 4) {
          int got = bio->read(uint64_t(first) * kUnit, buf.data(), int(count * kUnit));
          if (got == int(count * kUnit))
            shared.check(buf.data(), first, count);
          else
            ++shared.bad;
        } else {
          // Notices may come in another order: each carries its first unit.
          void const* tag = reinterpret_cast<void const*>(uintptr_t(first));
          if (bio->read(catcher.request(uint64_t(first) * kUnit, count * kUnit, false, rng() % 2, tag))) ++asyncSent;
        }
        while (asyncSeen < catcher.count()) {
          ReadCatcher::Notice n = catcher.at(asyncSeen);
          if (n.data)
            shared.check(n.bytes.data(), unsigned(reinterpret_cast<uintptr_t>(n.tag)), unsigned(n.bytes.size() / kUnit));
          else
            ++shared.bad;
          ++asyncSeen;
        }
        ++shared.reads;
      }
      EXPECT_TRUE(catcher.waitCount(asyncSent, 20000));
    });
  }
  threads.emplace_back([&] {
    BioRef bio = file.open(BasicIOTypes::rw);
    ASSERT_NE(bio.get(), nullptr);
    std::mt19937 rng(99);
    std::vector<uint8_t> buf;
    while (!shared.stop.load()) {
      unsigned count = 1 + rng() % 8;
      unsigned first = rng() % (kUnits - count + 1);
      buf.clear();
      for (unsigned u = first; u < first + count; ++u) {
        unsigned generation = shared.written[u].load() + 1;
        shared.written[u].store(generation);
        std::vector<uint8_t> b = unitBytes(u, generation);
        buf.insert(buf.end(), b.begin(), b.end());
      }
      if (rng() % 2) {
        EXPECT_TRUE(bio->write(uint64_t(first) * kUnit, buf.data(), int(buf.size())));
      } else {
        vendrix_OBUF* ob = obufWith(buf);
        ASSERT_NE(ob, nullptr);
        EXPECT_TRUE(bio->write(uint64_t(first) * kUnit, ob));
      }
      ++shared.writes;
    }
  });
  threads.emplace_back([&] {
    BioRef bio = file.open(BasicIOTypes::rw);
    ASSERT_NE(bio.get(), nullptr);
    unsigned k = 0;
    while (!shared.stop.load()) {
      switch (k++ % 4) {
        case 0: EXPECT_EQ(bio->flush(IntBufferTypes::flushSync), 0); break;
        case 1: bio->flush(IntBufferTypes::flushAsync); break;
        case 2: bio->purge(false); break;
        default: bio->flush(IntBufferTypes::flushUnspec); break;
      }
      ++shared.flushes;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  threads.emplace_back([&] {
    std::vector<uint8_t> buf(kUnit);
    unsigned k = 0;
    while (!shared.stop.load()) {
      BioRef bio = file.open(k++ % 3 ? BasicIOTypes::ro : BasicIOTypes::rw);
      ASSERT_NE(bio.get(), nullptr);
      unsigned unit = k % kUnits;
      if (bio->read(uint64_t(unit) * kUnit, buf.data(), kUnit) == int(kUnit))
        shared.check(buf.data(), unit, 1);
      else
        ++shared.bad;
      ++shared.churns;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  shared.stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.bad.load(), 0u) << shared.firstBad;
  EXPECT_GT(shared.reads.load(), 0u);
  EXPECT_GT(shared.writes.load(), 0u);
  EXPECT_GT(shared.flushes.load(), 0u);
  EXPECT_GT(shared.churns.load(), 0u);
  // After a final flush the disk holds the newest generation of every unit.
  {
    BioRef bio = file.open(BasicIOTypes::rw);
    EXPECT_EQ(bio->flush(true), 0);
  }
  std::vector<uint8_t> disk = file.onDisk();
  ASSERT_EQ(disk.size(), size_t(kUnits) * kUnit);
  for (unsigned u = 0; u < kUnits; ++u) {
    ASSERT_EQ(std::vector<uint8_t>(disk.begin() + u * kUnit, disk.begin() + (u + 1) * kUnit),
              unitBytes(u, shared.written[u].load()))
        << u;
  }
  EXPECT_EQ(BufferedIORegistry::instance().getActiveReqCount(), 0u);
}
