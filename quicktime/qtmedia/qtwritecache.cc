// Placement of a clip's samples and the conversion of its times.
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "quicktime/qtmedia/qtappendmark.h"
#include "quicktime/qtmedia/qtmediafile.h"

// Places a clip's samples in the media data and converts its media times to the movie's time
// scale. The first placement has getAllocator choose an allocator, and later ones go straight to
// it until dropAllocator forgets it. The movie's time scale is likewise kept once it has been
// found.
QtWriteCache::QtWriteCache(MediaClipDesc& clip, QtAtomRoot const* root) : m_clip(clip), m_root(root) {}

QtWriteCache::~QtWriteCache() = default;

void QtWriteCache::dropAllocator() {
  m_allocator = nullptr;
  m_root = nullptr;
  m_last.reset();
}

QtSampleOffset QtWriteCache::allocSample(QtSampleLocation const& location, QtSampleTable const& table) {
  if (m_allocator.get()) return m_allocator->getSampleOffset(location, m_root);
  return slowAllocSample(location, table);
}

QtSampleOffset QtWriteCache::slowAllocSample(QtSampleLocation const& location, QtSampleTable const& table) {
  QtSampleAllocator* allocator = getAllocator(table, location.size);
  if (!allocator) return QtSampleOffset();
  return allocator->getSampleOffset(location, m_root);
}

uint32_t QtWriteCache::mediaToMovie(unsigned long long mediaTime) {
  if (!m_movieTimeScale) {
    MediaObj const* obj = m_clip.getObj();
    if (obj) m_movieTimeScale = obj->getDesc().timeScale;
  }
  MediaTrackDesc const* track = m_clip.getTrack();
  MediaClipDesc const* first = track && track->getNumClips() ? track->getClip(0) : &m_clip;
  unsigned const rate = first ? first->getSampleRate() : 0;
  // A damaged or empty clip has no rate: no movie time rather than a
  // division by zero.
  if (!rate) return 0;
  unsigned __int128 const scaled = static_cast<unsigned __int128>(mediaTime) * m_movieTimeScale;
  // Adding half the rate rounds to the nearest tick: time 1024 at rate 48000 and movie scale 600
  // gives 638400 / 48000 = 13, where plain division would give 12.
  return static_cast<uint32_t>((scaled + rate / 2) / rate);
}

// Descriptions are numbered from 1; addSamples refuses to record when the movie holds none of this
// number.
unsigned QtWriteCache::getDescIndex() const { return m_clip.indexOf() + 1; }
