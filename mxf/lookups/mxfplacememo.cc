// The kept places of single samples of an MXF essence lookup.
#include "mxf/lookups/mxfplacememo.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

MxfPlaceMemo::~MxfPlaceMemo() { delete table_.load(std::memory_order_acquire); }

namespace {

using Answer = MxfPlaceMemo::Answer;

// Which words of a slot hold each field of the kept answer.
constexpr unsigned wordOf(size_t offset) { return static_cast<unsigned>(offset / 8); }
constexpr unsigned kOffsetWord = wordOf(offsetof(Answer, offset));
constexpr unsigned kDataSampleWord = wordOf(offsetof(Answer, dataSample));
constexpr unsigned kInfoWord = wordOf(offsetof(Answer, info));
constexpr unsigned kTimecodeWord = wordOf(offsetof(Answer, timecode));
constexpr unsigned kTimecodeWords = sizeof(MediaTimecode) / 8;
constexpr unsigned kFlagsWord = wordOf(offsetof(Answer, tcAvail));
static_assert(offsetof(Answer, offset) % 8 == 0 && offsetof(Answer, dataSample) % 8 == 0 &&
                  offsetof(Answer, info) % 8 == 0 && sizeof(SampleInfo) == 8 &&
                  offsetof(Answer, timecode) % 8 == 0 && sizeof(MediaTimecode) % 8 == 0,
              "each field but the flags fills whole words of its own");
static_assert(wordOf(offsetof(Answer, tcWritten)) == kFlagsWord, "the flags share one word");

// Byte at of a word, as memcpy laid the word out.
bool flagAt(uint64_t word, size_t at) { return std::bit_cast<std::array<unsigned char, 8>>(word)[at % 8] != 0; }

}  // namespace

// The answer is written into sample a word at a time from the words just
// loaded, never through a copy of the whole answer: a wide load of what
// narrow stores have just written stalls, and a repeat is mostly that.
bool MxfPlaceMemo::place(unsigned long long n, uint64_t stamp, MediaSampleDesc& sample) const {
  Table const* table = table_.load(std::memory_order_acquire);
  if (!table) return false;
  Slot const& slot = table->slots[n & table->mask];
  uint32_t before = slot.sequence.load(std::memory_order_acquire);
  if ((before & 1) || slot.key.load(std::memory_order_relaxed) != n + 1 ||
      slot.stamp.load(std::memory_order_relaxed) != fullStamp(stamp))
    return false;
  // Each word loaded on its own, with a constant index, stays in a register.
  auto word = [&slot](unsigned i) { return slot.words[i].load(std::memory_order_relaxed); };
  uint64_t const offset = word(kOffsetWord), dataSample = word(kDataSampleWord), info = word(kInfoWord);
  uint64_t const flags = word(kFlagsWord);
  static_assert(kTimecodeWords == 3, "a timecode fills three words");
  uint64_t const timecode[kTimecodeWords] = {word(kTimecodeWord), word(kTimecodeWord + 1), word(kTimecodeWord + 2)};
  std::atomic_thread_fence(std::memory_order_acquire);
  if (slot.sequence.load(std::memory_order_relaxed) != before) return false;
  sample.set(1, n, offset, std::bit_cast<SampleInfo>(info), 0, false);
  sample.dataSample = dataSample;
  sample.tcAvail = flagAt(flags, offsetof(Answer, tcAvail));
  if (flagAt(flags, offsetof(Answer, tcWritten))) {
    unsigned char* to = reinterpret_cast<unsigned char*>(&sample.timecode);
    for (unsigned i = 0; i < kTimecodeWords; ++i) std::memcpy(to + 8 * i, &timecode[i], 8);
  }
  return true;
}

void MxfPlaceMemo::keep(unsigned long long n, uint64_t stamp, Answer const& answer, unsigned long long samples) {
  Table* table = table_.load(std::memory_order_acquire);
  if (!table) {
    unsigned count = kMinSlots;
    while (count < kMaxSlots && count < samples) count *= 2;
    table = new Table(count);
    table_.store(table, std::memory_order_release);
  }
  uint64_t words[kWords] = {};
  std::memcpy(words, static_cast<void const*>(&answer), sizeof answer);
  Slot& slot = table->slots[n & table->mask];
  uint32_t now = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(now + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.key.store(n + 1, std::memory_order_relaxed);
  slot.stamp.store(fullStamp(stamp), std::memory_order_relaxed);
  for (unsigned i = 0; i < kWords; ++i) slot.words[i].store(words[i], std::memory_order_relaxed);
  slot.sequence.store(now + 2, std::memory_order_release);
}
