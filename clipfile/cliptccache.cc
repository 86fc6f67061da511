// The timecode cache and the lookup history of a clip.
#include "clipfile/cliptccache.h"

#include "foundation/opresult.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

// ---------------------------------------------------------------------------
// Timecodes.

void TcCache::init(MediaObj const* movie) {
  // Drops the former movie's caches first, so a null movie leaves the cache empty.
  reset();
  if (!movie) return;
  unsigned const tracks = movie->getNumTracks();
  // -1 marks a track without a cache. The size is compared afterwards because that is how a failed
  // resize shows.
  m_map.resize(tracks, -1);
  if (m_map.size() != tracks) {   // no room: stay uninitialised
    reset();
    return;
  }
  for (unsigned i = 0; i < tracks; ++i) {
    MediaTrackDesc const* track = movie->getTrack(i);
    // Only MPEG video tracks get a cache, numbered without gaps. For MPEG video, audio, MPEG video
    // the map becomes 0, -1, 1 and m_count 2.
    if (track && track->getType() == dataTypeVideo && isMpeg(track->getEncoding()))
      m_map[i] = static_cast<int>(m_count++);
  }
  if (m_count) m_caches.resize(m_count);
  // If the caches could not be made the map is dropped as well, so no track maps to a missing
  // cache.
  if (m_caches.size() != m_count) reset();
}

// Finds the slot for a sample, not proof that it holds that sample; readers have to compare
// Entry::sample, as getTimecode does. Null means the track is out of range or not cached.
TcCache::Entry* TcCache::getCacheEntry(unsigned track, long long sample) {
  if (track >= m_map.size() || m_map[track] < 0) return nullptr;
  unsigned const cache = static_cast<unsigned>(m_map[track]);
  return cache < m_caches.size() ? &m_caches[cache].at(sample) : nullptr;
}

TcCache::Entry const* TcCache::getCacheEntry(unsigned track, long long sample) const {
  return const_cast<TcCache*>(this)->getCacheEntry(track, sample);
}

// Overwrites whatever the slot held. Samples of tracks without a cache are ignored.
void TcCache::storeTc(MediaSampleInMovie const& sample) {
  long long const n = static_cast<long long>(sample.sample);
  Entry* entry = getCacheEntry(sample.track, n);
  if (!entry) return;
  entry->sample = n;
  entry->timecode = sample.timecode;
}

MediaTimecode const* TcCache::getTimecode(unsigned track, long long sample) const {
  Entry const* entry = getCacheEntry(track, sample);
  // The slot may hold another sample, so the number has to match and the timecode be valid. The
  // pointer refers into the cache, and a later storeTc or reset can change or remove what it
  // points to.
  return entry && entry->sample == sample && entry->timecode.isValid() ? &entry->timecode : nullptr;
}

void TcCache::reset() {
  m_count = 0;
  m_caches.reset();
  m_map.reset();
}

// ---------------------------------------------------------------------------
// Lookup history.

ReqHistory& ReqHistory::operator=(ReqHistory const& other) {
  if (&other == this) return *this;
  Entries copy;
  {
    // The two locks are taken one after the other, never together, so two threads assigning a pair
    // of histories to each other cannot deadlock.
    std::lock_guard<std::mutex> hold(other.m_lock);
    copy = other.m_entries;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_entries = copy;
  return *this;
}

void ReqHistory::add(unsigned track, MediaPlayReq const& request, FixedPoint<16u> const& ticks) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (track >= m_entries.size()) m_entries.resize(track + 1);
  // The resize may have failed; the request is then dropped without a report.
  if (track >= m_entries.size()) return;
  m_entries[track].ticks = ticks;
  m_entries[track].request = request;
}

void ReqHistory::invalidate(unsigned track) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Only the agent is cleared; the ticks and the rest of the request stay, and the other tracks
  // are untouched.
  if (track < m_entries.size()) m_entries[track].request.agent = MediaAgent();
}

void ReqHistory::invalidate() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_entries.reset();
}

bool ReqHistory::anyValid() const {
  std::lock_guard<std::mutex> hold(m_lock);
  for (unsigned i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].valid()) return true;
  return false;
}

unsigned ReqHistory::size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_entries.size();
}

// Copies the entry out under the lock, so the caller never holds a reference that a later add
// could move. When false is returned, out is left unchanged.
bool ReqHistory::entry(unsigned track, ReqEntry& out) const {
  std::lock_guard<std::mutex> hold(m_lock);
  if (track >= m_entries.size()) return false;
  out = m_entries[track];
  return true;
}

void ReqHistory::replay(MediaObj& movie) const {
  // The lookups are made on a copy: the player may go on meanwhile.
  Entries entries;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    entries = m_entries;
  }
  unsigned const tracks = movie.getNumTracks();
  // The movie may have fewer tracks than the history, so both limits apply.
  for (unsigned i = 0; i < entries.size() && i < tracks; ++i) {
    ReqEntry const& entry = entries[i];
    if (!entry.valid()) continue;
    MediaTrackDesc const* track = movie.getTrack(i);
    FixedPoint<16u> start;
    MediaClipDesc const* clip = track ? track->clipAt(entry.ticks, start) : nullptr;
    if (!clip) continue;
    MediaSampleInMovie scratch;
    OpResult result;
    // Only the act of looking up counts: the answer goes to a scratch sample and the result is
    // discarded, so one failed lookup does not stop the rest.
    clip->getMediaOffset(entry.request, scratch, result);
    result.discard();
  }
}

// Entries that are not valid are skipped, since giving them an agent could bring an invalidated
// request back.
void ReqHistory::reassign(MediaAgent agent) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (unsigned i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].valid()) m_entries[i].request.agent = agent;
}
