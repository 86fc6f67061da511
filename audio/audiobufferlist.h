// Collections of PCM buffers of one format: a pool that recycles them and a
// resizable array that keeps them in one block.
#pragma once

#include "audio/pcmaudiobuf.h"
#include "foundation/locks.h"
#include "foundation/simplesgl.h"

// A pool of buffers of one format. Released buffers come back first in,
// first out; the pool creates at most maxBuffers. A pool must outlive every
// buffer it handed out; destroying it deletes only the free ones.
class AudioBufferList {
public:
  AudioBufferList();
  AudioBufferList(AudioStreamDesc const& desc, unsigned max);
  virtual ~AudioBufferList();
  AudioBufferList(AudioBufferList const&) = delete;
  AudioBufferList& operator=(AudioBufferList const&) = delete;

  // Takes desc as the format; max 0 keeps maxBuffers. Does not lock: call it
  // before the pool hands out buffers.
  void init(AudioStreamDesc const& desc, unsigned max);
  // A buffer with one reference; null when the pool is exhausted and wait is
  // false. With wait it sleeps in 1 ms steps until a buffer comes back.
  PcmAudioBuf* getBuf(bool wait);
  // Takes a released buffer back at the tail of the free chain.
  void appendToList(PcmAudioBuf* buf);

  unsigned getMaxBuffers() const { return maxBuffers; }
  unsigned getNumCreated();
  unsigned getNumFree();
  AudioStreamDesc const& getDesc() const { return stream; }

private:
  PcmAudioBuf* freeHead = nullptr;
  PcmAudioBuf* freeTail = nullptr;
  unsigned maxBuffers = 10;
  unsigned numCreated = 0;
  unsigned numFree = 0;
  AudioStreamDesc stream;
  VexmarPosix::JMutex mutex;
};

// Buffers of one format, all living in one block (each AllocInArray).
class AudioBufferArray {
public:
  // n elements, each with own storage of desc's frame count.
  AudioBufferArray(AudioStreamDesc const& desc, unsigned n);
  virtual ~AudioBufferArray();
  AudioBufferArray(AudioBufferArray const&) = delete;
  AudioBufferArray& operator=(AudioBufferArray const&) = delete;

  // No bounds check.
  PcmAudioBuf& operator[](unsigned i) { return buffers[i]; }
  PcmAudioBuf const& operator[](unsigned i) const { return buffers[i]; }
  unsigned size() const { return count; }
  unsigned getCapacity() const { return capacity; }
  AudioStreamDesc const& getDesc() const { return stream; }

  // Grows the block when n exceeds the capacity; with PreserveData the
  // frames of the elements in use move along. size() becomes n.
  AudioBufferArray& resize(unsigned n, PcmAudioBuf::Preservation p);
  // Describe the memory of a scatter-gather list: one element per segment
  // when every segment is whole frames, else one element holding a copy.
  unsigned insertReference(simpleSgl_s* sgl, unsigned count);
  // One element per segment (exact byte counts) up to maxRefs segments,
  // else one element holding a copy of all of them.
  unsigned insertRawReference(simpleSgl_s* sgl, unsigned count, unsigned maxRefs);

  // Releases and destroys count elements in place, then frees the block.
  static void freeArray(PcmAudioBuf* block, unsigned count);

private:
  static PcmAudioBuf* makeBlock(AudioStreamDesc const& desc, unsigned n);

  AudioStreamDesc stream;
  PcmAudioBuf* buffers = nullptr;
  unsigned count = 0;      // elements in use
  unsigned capacity = 0;   // elements constructed in the block
};
