// The sample allocators of a clip being recorded, besides the adaptive one
// of the sample tables: fixed-size samples in chunks cut from the movie's
// media data, media laid out contiguously in another file, and the partner
// of a master clip that receives the master's chunks.
#pragma once

#include <deque>
#include <mutex>

#include "quicktime/qttables/qtchunkalloc.h"

// Samples of one size: each chunk is capacity x bytes per sample, cut from
// the movie's media data.
class QtFixedSampleAllocator : public QtSampleAllocator {
public:
  QtFixedSampleAllocator(QtChunkAllocator& chunks, QtChunkSize size) : QtSampleAllocator(size), m_chunks(chunks) {}
  QtChunkAllocator::Chunk allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                     bool closedEarly) override;
  bool closeChunk() override;
  ~QtFixedSampleAllocator() override {
    if (m_yields) m_chunks.forget(this);
  }

protected:
  QtChunkAllocator& m_chunks;
  // Whether another track's chunk may take back this allocator's unused
  // end: not when the chunk is shared with a partner that fills it later.
  bool m_yields = true;
};

// Media in another file, written one sample after another from a base
// offset: the chunk never runs out, only the chunk boundaries of the tables
// move. A recording whose chunks keep closing early while they fill poorly
// gets longer chunks, up to eight times the base.
class QtExternalSampleAllocator : public QtSampleAllocator {
public:
  static constexpr unsigned maxMultiplier = 8;
  // Chunks counted before the multiplier may grow.
  static constexpr unsigned settleChunks = 16;

  QtExternalSampleAllocator(QtChunkSize size, unsigned long long baseOffset);
  QtChunkAllocator::Chunk allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                     bool closedEarly) override;
  ~QtExternalSampleAllocator() override = default;

  unsigned getMultiplier() const { return m_multiplier; }

private:
  uint32_t m_baseSamplesPerChunk;
  uint32_t m_baseFramesPerChunk;
  uint32_t m_baseBytesPerSample;
  uint32_t m_multiplier = 1;
};

// The partner of a master allocator: it places its samples in the chunks
// the master reserved, oldest first. A chunk ends when its bytes (the
// master's frames) are used, never on a count of samples: the sound of a
// frame may be a few samples longer than the chunk size assumes, and the
// chunk must still hold the frames the master put in it.
class QtSlaveSampleAllocator : public QtSampleAllocator {
public:
  explicit QtSlaveSampleAllocator(QtChunkSize size);
  // The chunk the master handed over that holds the location's offset
  // (its part from there on), dropping older chunks whose frames the
  // slave never took; without an offset in the location, the oldest
  // chunk. The empty chunk (offset 0, size 0) when none is waiting or none
  // holds the offset, and placement then fails.
  QtChunkAllocator::Chunk allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                     bool closedEarly) override;
  ~QtSlaveSampleAllocator() override = default;

  // A chunk the master reserved, queued for this allocator. The master's
  // and the slave's writers hold different track locks, so the list has a
  // lock of its own.
  void notify(QtChunkAllocator::Chunk const& chunk) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending.push_back(chunk);
  }
  // For a single thread's look only.
  std::deque<QtChunkAllocator::Chunk> const& pending() const { return m_pending; }

private:
  std::mutex m_lock;
  std::deque<QtChunkAllocator::Chunk> m_pending;
};

class QtMediaLookup;

// The video allocator of a DV pair: fixed-size chunks from the movie's
// media data, each handed to the slave (audio) allocator too, so that one
// video chunk holds exactly the frames of one audio chunk.
class QtMasterSampleAllocator : public QtFixedSampleAllocator {
public:
  QtMasterSampleAllocator(QtMediaLookup& lookup, QtChunkSize size);
  QtChunkAllocator::Chunk allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                     bool closedEarly) override;
  ~QtMasterSampleAllocator() override = default;
  QtSlaveSampleAllocator* getSlave() const { return m_slave; }

private:
  QtMediaLookup& m_lookup;
  QtSlaveSampleAllocator* m_slave = nullptr;
};
