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
#include <cstdint>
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
  // written as the lookup wrote it; false, sample untouched, otherwise.
  bool place(unsigned long long n, uint64_t stamp, MediaSampleDesc& sample) const;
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
