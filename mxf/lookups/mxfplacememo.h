// The places an MXF essence lookup has found for single samples, kept so
// that a sample asked for again is placed without the indexer, its lock or
// the file: a host that steps back and forth through a clip asks for the
// same pictures many times, and each first answer may read the element's
// key and length and the edit unit's timecode from the file.
//
// An answer is kept with a stamp that the lookup makes from what the answer
// depends on (the indexer's answer epoch, the clip's sequence coding: 40
// bits at most); a kept answer whose stamp differs from the present one is
// never given.
// Slots are direct-mapped by sample number, at most kMaxSlots of them, made
// on the first answer kept. Any number of threads place samples at once
// without a lock (each slot has a sequence count, odd while it is stored);
// callers of keep serialise themselves (the lookups keep answers under the
// indexer's lock).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "mediarecords.h"
#include "mediatimecode.h"

class MxfPlaceMemo {
public:
  static constexpr unsigned kMinSlots = 64;
  static constexpr unsigned kMaxSlots = 4096;

  // What placing one sample wrote: the sample's place and facts, written
  // again by place exactly as the lookup wrote them (the timecode only when
  // the lookup wrote one).
  struct Answer {
    uint64_t offset = 0;
    uint64_t dataSample = 0;
    SampleInfo info;
    MediaTimecode timecode;
    bool tcAvail = false;
    bool tcWritten = false;
  };
  static_assert(std::is_trivially_copyable_v<Answer>, "answers are copied as words");

  MxfPlaceMemo() = default;
  ~MxfPlaceMemo();
  MxfPlaceMemo(MxfPlaceMemo const&) = delete;
  MxfPlaceMemo& operator=(MxfPlaceMemo const&) = delete;

  // Sample n placed from a kept answer of the same stamp: true with sample
  // written as the lookup wrote it; false, sample untouched, otherwise. In
  // line: a kept answer is given without a call of its own.
  inline bool place(unsigned long long n, uint64_t stamp, MediaSampleDesc& sample) const;
  // Keeps the answer for sample n; samples is the clip's length, which
  // sizes the slots when they are made.
  void keep(unsigned long long n, uint64_t stamp, Answer const& answer, unsigned long long samples);
  // No kept answer is given any more.
  void clear() { clears_.fetch_add(1, std::memory_order_acq_rel); }

private:
  static constexpr unsigned kWords = (sizeof(Answer) + 7) / 8;
  struct Slot {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint64_t> key{0};     // sample + 1; 0: empty
    std::atomic<uint64_t> stamp{0};
    std::atomic<uint64_t> words[kWords] = {};
  };
  struct Table {
    explicit Table(unsigned count) : mask(count - 1), slots(new Slot[count]) {}
    ~Table() { delete[] slots; }
    Table(Table const&) = delete;
    Table& operator=(Table const&) = delete;
    unsigned long long mask;
    Slot* slots;
  };
  // The caller's stamp with the count of clears above it.
  uint64_t fullStamp(uint64_t stamp) const {
    return (stamp & 0xFFFFFFFFFFull) | (static_cast<uint64_t>(clears_.load(std::memory_order_acquire)) << 40);
  }

  std::atomic<Table*> table_{nullptr};
  std::atomic<uint32_t> clears_{0};
};

namespace mxfplacememo_detail {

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

// The flags' word is kept as the descriptor's word from tcAvail to
// numChunks that a placement leaves (MediaSampleDesc::set: synthesized
// false, one chunk, its padding zero), so that it is written again with
// one store; whether the timecode was written rides in a padding byte of
// it, cleared before the word is written.
constexpr size_t kChunkWordAt = offsetof(MediaSampleDesc, tcAvail);
static_assert(offsetof(MediaSampleDesc, synthesized) == kChunkWordAt + 1 &&
                  offsetof(MediaSampleDesc, numChunks) == kChunkWordAt + 4 && sizeof(MediaSampleDesc::numChunks) == 4,
              "tcAvail, synthesized, two bytes of padding and numChunks fill one word");
static_assert(std::endian::native == std::endian::little, "the word's bytes lie in memory lowest first");
constexpr uint64_t kOneChunk = uint64_t{1} << 32;
constexpr uint64_t kTcWrittenBit = uint64_t{1} << 16;
inline uint64_t flagsWord(bool tcAvail, bool tcWritten) {
  return uint64_t{tcAvail} | kOneChunk | (tcWritten ? kTcWrittenBit : 0);
}

}  // namespace mxfplacememo_detail

// The answer is written into sample a word at a time from the words just
// loaded, never through a copy of the whole answer: a wide load of what
// narrow stores have just written stalls, and a repeat is mostly that.
__attribute__((always_inline)) inline bool MxfPlaceMemo::place(unsigned long long n, uint64_t stamp, MediaSampleDesc& sample) const {
  using namespace mxfplacememo_detail;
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
  uint64_t const chunkWord = flags & ~kTcWrittenBit;
  std::memcpy(reinterpret_cast<unsigned char*>(&sample) + kChunkWordAt, &chunkWord, 8);
  if (flags & kTcWrittenBit) {
    unsigned char* to = reinterpret_cast<unsigned char*>(&sample.timecode);
    for (unsigned i = 0; i < kTimecodeWords; ++i) std::memcpy(to + 8 * i, &timecode[i], 8);
  }
  return true;
}
