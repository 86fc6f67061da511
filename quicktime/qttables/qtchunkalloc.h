// Media data atoms and the allocation of media chunks in them.
//
// QtChunkAllocator keeps, for one media object, the free byte ranges at the
// ends of the media data atoms it created: it hands out chunks from them,
// grows the last media data atom of the file when a range is too small, and
// appends a new media data atom when nothing else fits. Per clip, a sample
// allocator decides how large each chunk is and places samples one after
// another into the chunk being filled.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "quicktime/qtatoms/qtatom.h"

class QtAtomRoot;
class QtSampleAllocator;

// A media data atom. Only its header is encoded; the media bytes are written
// straight into the file. The first media byte of an atom made here lies 16
// bytes in, room for the 64-bit header form, so that the header can widen
// when the atom passes 4 GiB without moving any media.
class QtAtomMdat : public QtAtomUnknown {
public:
  static constexpr unsigned dataStart = 16;

  // A new atom for bytes of media, appended to the parent.
  QtAtomMdat(BaseQtAtom const* parent, unsigned long long bytes);
  // An atom read from a file: the reader gives it its place, which is no move.
  explicit QtAtomMdat(BaseQtAtom const* parent);
  bool hasVirtualTable() const override { return true; }
  void setSizeAndOffset(QtTreeSize const& t) const override;
  void setOffset(unsigned long long offset) const override;

  // Grows by n bytes when it is its parent's last child (it ends the file).
  bool grow(unsigned long long n) const;
  unsigned long long getDataOffset() const { return getFileOffset() + dataStart; }

private:
  void badMove(unsigned long long offset) const;

  bool m_placed = true;
};

// The chunk layout of one track. Constructed and set with frames per chunk
// first, as its users pass it.
struct QtChunkSize {
  QtChunkSize() = default;
  QtChunkSize(unsigned framesPerChunk, unsigned samplesPerChunk, unsigned bytesPerSample) {
    set(framesPerChunk, samplesPerChunk, bytesPerSample);
  }
  void set(unsigned framesPerChunk, unsigned samplesPerChunk, unsigned bytesPerSample) {
    this->samplesPerChunk = samplesPerChunk;
    this->framesPerChunk = framesPerChunk;
    this->bytesPerSample = bytesPerSample;
  }
  uint32_t samplesPerChunk = 0;
  uint32_t framesPerChunk = 0;
  uint32_t bytesPerSample = 0;
};

// Where a run of samples went: file offset, byte size, and whether the
// samples begin a new chunk. All zero: nothing allocated.
struct QtSampleOffset {
  QtSampleOffset() = default;
  QtSampleOffset(unsigned long long offset, unsigned size, bool newChunk)
      : offset(offset), size(size), newChunk(newChunk) {}
  unsigned long long offset = 0;
  uint32_t size = 0;
  bool newChunk = false;
};

// An appended run of samples: where it goes, its description (1-based),
// its first sample and its sample count.
struct QtSampleLocation : QtSampleOffset {
  QtSampleLocation() = default;
  QtSampleLocation(QtSampleOffset const& where, unsigned desc, unsigned long long first, unsigned count)
      : QtSampleOffset(where), descIndex(desc), firstSample(first), count(count) {}
  QtSampleLocation(unsigned long long offset, unsigned size, unsigned long long first, unsigned count)
      : QtSampleOffset(offset, size, false), firstSample(first), count(count) {}
  uint32_t descIndex = 0;
  unsigned long long firstSample = 0;
  uint32_t count = 0;
};

class QtChunkAllocator {
public:
  struct Chunk {
    Chunk() = default;
    Chunk(unsigned long long offset, unsigned long long size) : offset(offset), size(size) {}
    void set(unsigned long long o, unsigned long long s) {
      offset = o;
      size = s;
    }
    Chunk& operator-=(unsigned long long n) {
      offset += n;
      size -= n;
      return *this;
    }
    unsigned long long offset = 0;
    unsigned long long size = 0;
  };
  // Free bytes at the end of a media data atom; offset from its first
  // media byte.
  struct Available : Chunk {
    QtAtomMdat const* mdat = nullptr;
    // The sample allocator whose open chunk was the last cut from here
    // (null: none, or one that must keep its chunk whole).
    QtSampleAllocator* holder = nullptr;
  };

  QtChunkAllocator() = default;

  Available& find(unsigned long long n, QtAtomRoot const* root);
  Available& reserve(unsigned long long n, QtAtomRoot const* root) { return find(n, root); }
  // n bytes at an absolute file offset; the empty chunk when impossible.
  // Where tracks interleave, the unused end of another allocator's open
  // chunk that was cut last comes back first (that chunk is closed where
  // it stands), so that the new chunk follows its last sample instead of
  // leaving a gap that nothing fills. by is the allocator asking (it may
  // be asked for its own unused end in turn); a chunk asked for by none
  // takes nothing back.
  Chunk alloc(unsigned long long n, QtAtomRoot const* root, QtSampleAllocator* by = nullptr);
  // An allocator going away is never asked again.
  void forget(QtSampleAllocator const* allocator);
  // The unused end of a chunk goes back to the free range it was cut from
  // when nothing was cut after it, so that the next chunk follows on
  // without a gap; true when taken back.
  bool giveBack(Chunk const& tail);
  // Cuts the free bytes off the end of a media data atom that ends the
  // file: the recording is over and nothing will be placed there. The
  // bytes cut.
  unsigned long long trimEnds();
  bool bigEnough(Available& a, unsigned long long n, QtAtomRoot const* root);
  size_t size() const { return m_list.size(); }
  Available const& at(size_t i) const { return m_list[i]; }
  // Forgets every range: their media data atoms went with a tree that was
  // thrown away.
  void clear() { m_list.clear(); }

private:
  std::vector<Available> m_list;
};

// The base of the sample allocators: the chunk being filled and the
// placement of sample runs in it.
class QtSampleAllocator {
public:
  explicit QtSampleAllocator(QtChunkSize size);
  virtual QtChunkAllocator::Chunk allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                             bool closedEarly) = 0;
  virtual ~QtSampleAllocator() = default;
  virtual AutoPtr<char> toString() const;

  // Places the samples in the current chunk, opening a chunk when they do
  // not fit; the empty answer when no chunk could be had.
  QtSampleOffset getSampleOffset(QtSampleLocation const& where, QtAtomRoot const* root);
  unsigned long long peekSampleOffset() const { return m_chunk.offset; }
  // Closes the current chunk where it stands (it counts as filled): the
  // next samples open a chunk, which for media in another file starts at
  // offset.
  void newChunk(unsigned long long offset) {
    m_chunk.set(offset, 0);
    m_closed = true;
  }
  // Takes back the last placement, whose bytes were refused: the next
  // samples go where it went, and open the chunk it opened. A placement
  // that is not the last one closes the chunk instead, so that nothing is
  // placed as if it followed the refused samples.
  void takeBack(QtSampleOffset const& placed, unsigned count) {
    if (m_closed || m_chunk.offset != placed.offset + placed.size) {
      newChunk(m_chunk.offset);
      return;
    }
    m_chunk.offset = placed.offset;
    m_chunk.size += placed.size;
    m_samplesInChunk = m_samplesInChunk > count ? m_samplesInChunk - count : 0;
    if (placed.newChunk) m_reopen = true;
  }
  QtChunkSize getSize() const { return QtChunkSize(m_framesPerChunk, m_samplesPerChunk, m_bytesPerSample); }
  unsigned getChunkCount() const { return m_chunkCount; }
  FixedPoint<16u> getRate() const { return m_rate; }
  // Recording is over: the chunk being filled takes no more samples, and
  // its unused end goes back to the media data when the allocator cut it
  // there and nothing was cut after it. True when it went back.
  virtual bool closeChunk() {
    newChunk(m_chunk.offset);
    return false;
  }
  // When the open chunk's unused end ends at the file offset end, the
  // chunk is closed where it stands and that end handed over; the empty
  // chunk otherwise.
  QtChunkAllocator::Chunk yieldTail(unsigned long long end);

protected:
  QtChunkAllocator::Chunk m_chunk;
  uint32_t m_samplesInChunk;
  uint32_t m_samplesPerChunk;
  uint32_t m_framesPerChunk;
  uint32_t m_bytesPerSample;
  uint32_t m_chunkCount = 0;
  FixedPoint<16u> m_rate;
  bool m_closed = false;  // newChunk closed the chunk before it filled
  bool m_reopen = false;  // the next placement opens a chunk where it is
  // Bytes of the last chunk handed over by yieldTail: reserved, never used.
  unsigned long long m_yielded = 0;
};

// Chunks for samples of varying size: the chunk size follows a running
// average of what the chunks took.
class QtVarSampleAllocator : public QtSampleAllocator {
public:
  QtVarSampleAllocator(QtChunkAllocator& chunks, QtChunkSize size, unsigned pad, unsigned period);
  QtChunkAllocator::Chunk allocChunk(QtSampleLocation const& where, QtAtomRoot const* root, bool) override;
  ~QtVarSampleAllocator() override;
  AutoPtr<char> toString() const override;

  bool closeChunk() override;
  unsigned getChunkSize() const { return m_average + m_pad; }
  unsigned getAverage() const { return m_average; }

private:
  QtChunkAllocator& m_chunks;
  uint32_t m_average;
  uint32_t m_pad;
  uint32_t m_shift;
  uint32_t m_minimum = 0;
};
