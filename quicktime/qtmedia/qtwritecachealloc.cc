// The choice of a recording clip's sample allocator.
#include "mediaclipdesc.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qtwritecachealloc_detail {

// Chunks of variable-size samples leave room for samples this many times
// the average; the allocator learns the average over this many chunks.
unsigned const varPeriod = 8;

}  // namespace qtwritecachealloc_detail

// Makes the allocator on first use and returns the same one until it is dropped. Returns null,
// with nothing changed, when the lookup or clip is of another kind or the table is invalid.
QtSampleAllocator* QtWriteCache::getAllocator(QtSampleTable const& table, unsigned sampleSize) {
  using namespace qtwritecachealloc_detail;
  if (m_allocator.get()) return m_allocator.get();
  auto* lookup = dynamic_cast<QtMediaLookup*>(m_clip.getLookup());
  auto* clip = dynamic_cast<QtMediaClipDesc*>(&m_clip);
  if (!lookup || !clip || !table.valid()) return nullptr;
  QuicktimeMediaObj& obj = clip->getNativeObj();
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(obj.getLok());
  // Another thread may have made the allocator while this one waited for the lock.
  if (m_allocator.get()) return m_allocator.get();

  QtChunkSize size = table.getStsc()->getChunkSize();
  size.bytesPerSample = table.getStsz()->getFixedSampleSize();
  m_root = table.getStsz()->findRoot();
  QtSampleAllocator* chosen = nullptr;
  // The order of the tests matters: a clip stored outside the movie gets the external allocator
  // even if it is a slave or has one.
  if (m_clip.getContainer() != containmentEmbedded) {
    chosen = new QtExternalSampleAllocator(size, lookup->getBaseOffset());
    m_fileEnd = obj.getMediaFileEnd(m_clip.getMediaId(), lookup->getBaseOffset());
  } else if (clip->isSlave()) {
    chosen = new QtSlaveSampleAllocator(size);
  } else if (clip->getSlaveClip()) {
    chosen = new QtMasterSampleAllocator(*lookup, size);
  } else if (m_clip.varyingAudioSamplesPerFrame()) {
    chosen = new QtVarSampleAllocator(lookup->getChunkAlloc(), size, 0, varPeriod);
  } else if (table.getStsz()->isFixed()) {
    chosen = new QtFixedSampleAllocator(lookup->getChunkAlloc(), size);
  } else {
    // A first guess at the sample size from the bit rate, never below half
    // the first sample; intra coding varies less than long GOP.
    FixedPoint<16u> const rate = m_clip.getMediaRate();
    // Bit rate over eight times the media rate: 8000000 at 25 gives 40000 bytes. A first sample of
    // 100000 bytes then raises that to 50000.
    unsigned estimate = rate > FixedPoint<16u>(0)
                            ? static_cast<unsigned>((FixedPoint<16u>(m_clip.getBitrate()) / (rate * 8u)).uint64Value())
                            : 0;
    if (estimate < sampleSize / 2) estimate = sampleSize / 2;
    size.bytesPerSample = estimate;
    unsigned long long const chunkBytes = static_cast<unsigned long long>(estimate) * size.samplesPerChunk;
    // With 12 samples of 40000 bytes to a chunk, the margin is 24000 bytes for intra coding and
    // 96000 otherwise.
    unsigned long long const margin = m_clip.getSequenceCoding() == 0 ? chunkBytes / 20 : chunkBytes / 5;
    chosen = new QtVarSampleAllocator(lookup->getChunkAlloc(), size, static_cast<unsigned>(margin), varPeriod);
  }
  // Set after m_root and m_fileEnd, because allocSample tests it without taking this lock.
  m_allocator = chosen;
  if (m_root) {
    // Two chunks' worth of bytes, capped to fit the cast to int.
    unsigned long long const advice = 2ull * size.bytesPerSample * size.samplesPerChunk;
    m_root->adjustCache(BaseQtAtom::essenceBytes, static_cast<int>(advice > INT32_MAX ? INT32_MAX : advice));
  }
  return chosen;
}

// Clips writing to the same media file share one end, so that each places its samples behind the
// others'. The base counts only on the first call for an id. getAllocator calls this with the
// object's lock held.
std::shared_ptr<QtMediaFileEnd> QuicktimeMediaObj::getMediaFileEnd(MediaIdRec* id, unsigned long long base) {
  std::shared_ptr<QtMediaFileEnd>& end = m_mediaFileEnds[id];
  if (!end) {
    end = std::make_shared<QtMediaFileEnd>();
    end->end = base;
  }
  return end;
}
