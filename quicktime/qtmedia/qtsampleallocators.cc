// Fixed, external and slave sample allocators.
#include "quicktime/qtmedia/qtsampleallocators.h"

#include <cstdint>

QtChunkAllocator::Chunk QtFixedSampleAllocator::allocChunk(QtSampleLocation const&, QtAtomRoot const* root, bool) {
  return m_chunks.alloc(static_cast<unsigned long long>(m_samplesPerChunk) * m_bytesPerSample, root);
}

QtExternalSampleAllocator::QtExternalSampleAllocator(QtChunkSize size, unsigned long long baseOffset)
    : QtSampleAllocator(size), m_baseSamplesPerChunk(size.samplesPerChunk),
      m_baseFramesPerChunk(size.framesPerChunk), m_baseBytesPerSample(size.bytesPerSample) {
  m_chunk.set(baseOffset, static_cast<unsigned long long>(INT64_MAX));
}

QtChunkAllocator::Chunk QtExternalSampleAllocator::allocChunk(QtSampleLocation const&, QtAtomRoot const*,
                                                              bool closedEarly) {
  if (closedEarly && m_chunkCount >= settleChunks && m_multiplier < maxMultiplier &&
      m_rate < FixedPoint<16u>(maxMultiplier - m_multiplier) / maxMultiplier) {
    ++m_multiplier;
    m_samplesPerChunk = m_baseSamplesPerChunk * m_multiplier;
    m_framesPerChunk = m_baseFramesPerChunk * m_multiplier;
  }
  return m_chunk;
}

QtChunkAllocator::Chunk QtSlaveSampleAllocator::allocChunk(QtSampleLocation const&, QtAtomRoot const*, bool) {
  return QtChunkAllocator::Chunk();
}
