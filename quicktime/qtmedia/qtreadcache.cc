// The read cache of a clip's lookup and its lookup history. Walking the
// tables for a lookup belongs to the movie reader; until it is in place a
// lookup finds nothing and leaves the cache invalid.
#include "quicktime/qtmedia/qtreadcache.h"

#include "foundation/formatstr.h"
#include "quicktime/qtmedia/qtmediaglobals.h"

void LookupState::invalidate(bool alsoChunkSet) {
  m_chunk = -1;
  m_chunkFirstSample = 0;
  m_chunkOffset = 0;
  m_cursorSample = ~0ull;
  m_cursorOffset = 0;
  if (alsoChunkSet) m_chunkSet.invalidate();
}

AutoPtr<char> LookupState::toString() const {
  FormatStr text("%d,%lld,%lld,%lld,%lld,", m_chunk, static_cast<long long>(m_chunkFirstSample),
                 static_cast<long long>(m_chunkOffset), static_cast<long long>(m_cursorSample),
                 static_cast<long long>(m_cursorOffset));
  text += m_chunkSet.toString();
  return text.releaseString();
}

void LookupHistory::Entry::set(MediaPlayReq const&, QtSampleOffset const&, LookupState const&, bool) {}

AutoPtr<char> LookupHistory::Entry::toString() const { return AutoPtr<char>(); }

LookupHistory::LookupHistory() : m_serial(static_cast<unsigned>(s_statSerial.getCount())) {}

LookupHistory::~LookupHistory() = default;

bool LookupHistory::enabled() { return qtLookupDbg.on(QtLookupDbg::enabled); }

void LookupHistory::add(QtSampleTable const&, MediaPlayReq const&, QtSampleOffset const&,
                        QtAtomEditList::Phys const&, LookupState const&, bool) {}

void LookupHistory::init(QtSampleTable const&) {}

void LookupHistory::dump() const {}

void LookupHistory::status() const {}

void QtReadCache::init(QtMediaClipDesc const& clip) { m_clip = &clip; }

unsigned long long QtReadCache::getClipFileSize() const { return 0; }

bool QtReadCache::lookup(QtSampleTable const&, MediaPlayReq const&, MediaSampleDesc&, bool) { return invalidate(); }

bool QtReadCache::lookup(QtSampleTable const& table, MediaPlayReq const& request, MediaSampleDesc& desc,
                         bool read) const {
  return write().lookup(table, request, desc, read);
}

bool QtReadCache::invalidate() {
  m_state.invalidate(true);
  return false;
}

bool QtReadCache::reload(QtSampleTable const&, QtAtomEditList::Phys&, FileIoClientRec*) { return invalidate(); }

QtSampleLocation QtReadCache::getInfo(QtSampleTable const&, QtAtomEditList::Phys&, FileIoClientRec*) {
  return QtSampleLocation();
}

bool QtReadCache::getTemporalOffset(uint32_t, QtSampleTable const&, FileIoClientRec*, int&) { return false; }
