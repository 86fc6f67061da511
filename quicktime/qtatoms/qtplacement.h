// The small records of sample placement that the tables, the chunk
// allocator and the media object pass around: a track's chunk layout, a
// byte range of the file, a sample's place and a run of samples to append.
#pragma once

#include <cstdint>

// The chunk layout of one track. Built and set with the frames per chunk
// first, then the samples per chunk and the bytes per sample.
struct QtChunkSize {
  QtChunkSize() = default;
  QtChunkSize(uint32_t framesPerChunk, uint32_t samplesPerChunk, uint32_t bytesPerSample)
      : samplesPerChunk(samplesPerChunk), framesPerChunk(framesPerChunk), bytesPerSample(bytesPerSample) {}
  void set(uint32_t frames, uint32_t samples, uint32_t bytes) { *this = QtChunkSize(frames, samples, bytes); }

  uint32_t samplesPerChunk = 0;
  uint32_t framesPerChunk = 0;
  uint32_t bytesPerSample = 0;
};

// The media data space handed out chunk by chunk.
class QtChunkAllocator {
public:
  // A byte range of the file; size 0 means that nothing was allocated.
  struct Chunk {
    Chunk() = default;
    Chunk(unsigned long long offset, unsigned long long size) : offset(offset), size(size) {}
    // Takes n bytes off the front.
    Chunk& operator-=(unsigned long long n) {
      offset += n;
      size -= n;
      return *this;
    }
    unsigned long long offset = 0;
    unsigned long long size = 0;
  };
};

// Where a sample went: offset, size, and whether it opened a chunk.
struct QtSampleOffset {
  QtSampleOffset() = default;
  QtSampleOffset(unsigned long long offset, uint32_t size, bool newChunk)
      : offset(offset), size(size), newChunk(newChunk) {}
  void set(unsigned long long o, uint32_t s, bool n) { *this = QtSampleOffset(o, s, n); }

  unsigned long long offset = 0;
  uint32_t size = 0;
  bool newChunk = false;
};

// A run of samples to append: their place, the 1-based sample description
// index, the first sample and the count.
struct QtSampleLocation {
  QtSampleLocation(QtSampleOffset const& where, uint32_t descIndex, unsigned long long firstSample, uint32_t count)
      : where(where), descIndex(descIndex), firstSample(firstSample), count(count) {}
  QtSampleLocation(unsigned long long offset, uint32_t size, unsigned long long firstSample, uint32_t count)
      : where(offset, size, false), descIndex(0), firstSample(firstSample), count(count) {}

  QtSampleOffset where;
  uint32_t descIndex;
  unsigned long long firstSample;
  uint32_t count;
};
