// The kept places of single samples of an MXF essence lookup.
#include "mxf/lookups/mxfplacememo.h"

#include <cstring>

MxfPlaceMemo::~MxfPlaceMemo() { delete table_.load(std::memory_order_acquire); }

void MxfPlaceMemo::keep(unsigned long long n, uint64_t stamp, Answer const& answer, unsigned long long samples) {
  Table* table = table_.load(std::memory_order_acquire);
  if (!table) {
    // Doubling from 64 keeps the count a power of two, so count - 1 works as the index mask: 1000
    // samples make 1024 slots.
    unsigned count = kMinSlots;
    while (count < kMaxSlots && count < samples) count *= 2;
    table = new Table(count);
    table_.store(table, std::memory_order_release);
  }
  uint64_t words[kWords] = {};
  std::memcpy(words, static_cast<void const*>(&answer), sizeof answer);
  words[mxfplacememo_detail::kFlagsWord] = mxfplacememo_detail::flagsWord(answer.tcAvail, answer.tcWritten);
  // With 1024 slots, samples 5 and 1029 share slot 5, and the later one kept replaces the other.
  Slot& slot = table->slots[n & table->mask];
  uint32_t now = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(now + 1, std::memory_order_relaxed);
  // Keeps the odd count ahead of the field stores: a reader that picks up a newer word finds the
  // sequence changed on its second look and returns false.
  std::atomic_thread_fence(std::memory_order_release);
  slot.key.store(n + 1, std::memory_order_relaxed);
  slot.stamp.store(fullStamp(stamp), std::memory_order_relaxed);
  for (unsigned i = 0; i < kWords; ++i) slot.words[i].store(words[i], std::memory_order_relaxed);
  // Released, so a reader that sees this even count also sees the words stored before it.
  slot.sequence.store(now + 2, std::memory_order_release);
}
