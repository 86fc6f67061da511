// Fixed, external and slave sample allocators.
#include "quicktime/qtmedia/qtsampleallocators.h"

#include "mediaclipdesc.h"
#include "quicktime/qtmedia/qtmediatrack.h"

#include <cstdint>

QtChunkAllocator::Chunk QtFixedSampleAllocator::allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                                           bool) {
  m_yielded = 0;
  // A chunk holds its share of samples, and never less than the run that
  // opens it: a host may write more samples at once than a chunk's share
  // (a second of 96 kHz sound, where a chunk holds half a second).
  unsigned long long const share = static_cast<unsigned long long>(m_samplesPerChunk) * m_bytesPerSample;
  // Both factors are 32-bit counts, so the product is formed in 64 bits. With 24000 samples of 4
  // bytes the share is 96000 bytes: a location of 4000 bytes still gets 96000, one of 192000 gets
  // 192000. Without m_yields the chunk allocator is given no owner to take bytes back from.
  return m_chunks.alloc(where.size > share ? where.size : share, root, m_yields ? this : nullptr);
}

// The order matters: giveBack() has to see the chunk with its unused end before newChunk() starts
// over at the same offset.
bool QtFixedSampleAllocator::closeChunk() {
  bool const back = m_chunks.giveBack(m_chunk);
  newChunk(m_chunk.offset);
  return back;
}

QtExternalSampleAllocator::QtExternalSampleAllocator(QtChunkSize size, unsigned long long baseOffset)
    : QtSampleAllocator(size), m_baseSamplesPerChunk(size.samplesPerChunk),
      m_baseFramesPerChunk(size.framesPerChunk), m_baseBytesPerSample(size.bytesPerSample) {
  m_chunk.set(baseOffset, static_cast<unsigned long long>(INT64_MAX));
}

QtChunkAllocator::Chunk QtExternalSampleAllocator::allocChunk(QtSampleLocation const&, QtAtomRoot const*,
                                                              bool closedEarly) {
  // The bar falls as chunks lengthen: at multiplier 1 the rate must be below 7/8, at 4 below 1/2,
  // at 7 below 1/8. Testing the multiplier first also keeps the unsigned subtraction from reaching
  // zero.
  if (closedEarly && m_chunkCount >= settleChunks && m_multiplier < maxMultiplier &&
      m_rate < FixedPoint<16u>(maxMultiplier - m_multiplier) / maxMultiplier) {
    ++m_multiplier;
    // Scaled from the base counts and not the current ones, so that step 3 means three times the
    // base and steps do not compound.
    m_samplesPerChunk = m_baseSamplesPerChunk * m_multiplier;
    m_framesPerChunk = m_baseFramesPerChunk * m_multiplier;
  }
  // The file has room for any chunk wherever it starts, also where a new
  // chunk was asked for.
  return QtChunkAllocator::Chunk(m_chunk.offset, static_cast<unsigned long long>(INT64_MAX));
}

QtSlaveSampleAllocator::QtSlaveSampleAllocator(QtChunkSize size) : QtSampleAllocator(size) {
  m_samplesPerChunk = UINT32_MAX;
  m_samplesInChunk = UINT32_MAX;
}

QtChunkAllocator::Chunk QtSlaveSampleAllocator::allocChunk(QtSampleLocation const& where, QtAtomRoot const*, bool) {
  std::lock_guard<std::mutex> hold(m_lock);
  unsigned long long const wanted = where.offset;
  // With chunks of 500 bytes at 1000 and 3000 waiting and 3100 wanted, the first ends at 1500 and
  // is dropped, and the second is handed out from 3100 on with 400 bytes.
  if (wanted)
    while (!m_pending.empty() && m_pending.front().offset + m_pending.front().size <= wanted) m_pending.pop_front();
  if (m_pending.empty()) return QtChunkAllocator::Chunk();
  QtChunkAllocator::Chunk chunk = m_pending.front();
  // The wanted offset lies in a gap before the oldest chunk, which stays queued for a later call.
  if (wanted && chunk.offset > wanted) return QtChunkAllocator::Chunk();
  m_pending.pop_front();
  if (wanted) chunk -= wanted - chunk.offset;
  return chunk;
}

QtMasterSampleAllocator::QtMasterSampleAllocator(QtMediaLookup& lookup, QtChunkSize size)
    : QtFixedSampleAllocator(lookup.getChunkAlloc(), size), m_lookup(lookup) {
  m_yields = false;
}

QtChunkAllocator::Chunk QtMasterSampleAllocator::allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                                            bool closedEarly) {
  // Looked up again at each chunk until the slave clip has an allocator, then kept. The counts are
  // taken over before the fixed allocator works out its share from them, so the first chunk shared
  // with the slave already has the slave's length in frames.
  if (!m_slave) {
    MediaClipDesc const* slaveClip = m_lookup.getClip()->getSlaveClip();
    MediaOffsetLookup const* other = slaveClip ? slaveClip->getLookup() : nullptr;
    QtMediaLookup* slaveLookup = const_cast<QtMediaLookup*>(dynamic_cast<QtMediaLookup const*>(other));
    m_slave = slaveLookup ? slaveLookup->getSlaveAllocator() : nullptr;
    if (m_slave) {
      m_samplesPerChunk = m_slave->getSize().framesPerChunk;
      m_framesPerChunk = m_slave->getSize().framesPerChunk;
    }
  }
  QtChunkAllocator::Chunk const chunk = QtFixedSampleAllocator::allocChunk(where, root, closedEarly);
  if (m_slave) m_slave->notify(chunk);
  return chunk;
}
