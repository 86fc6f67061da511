// The QuickTime media object's writers, destructor and mode.
#include <string>

#include "fileio/basicfileio.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "mediaproperty.h"
#include "mediatrackdesc.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtalias.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmediatypes.h"
#include "quicktime/qttables/qtsampletime.h"
#include "streams/obuf.h"

namespace qtmediaobj_detail {

// Staggers the header migrations of writers started together; shared by
// every file writer of the process, seeded once.
Rand& migrationRand() {
  static Rand randMigrationTime(static_cast<uint32_t>(Clock::nowRelative()));
  return randMigrationTime;
}

}  // namespace qtmediaobj_detail

// ---- Descriptions, proxies and properties ----

QtMediaMovieDesc::QtMediaMovieDesc(QuicktimeMediaObj& obj, bool writable)
    : PrivMovieDesc<QuicktimeMediaObj>(obj, fileTypeMov, 600, writable, encodingUnknown, videoRateUnknown, 0),
      m_owner(obj) {}

QtMediaMovieDesc::~QtMediaMovieDesc() = default;

OpResult QtMediaMovieDesc::setSelectIn(unsigned long long in) { return m_owner.setSelectIn(in); }

OpResult QtMediaMovieDesc::setSelectOut(unsigned long long out) { return m_owner.setSelectOut(out); }

// Counts writers into m_activeWriters. The first passes whatever its length. With another active,
// a given track must be longer than the movie was when the last writer passed: if that was 100, a
// track of 100 is refused and one of 101 passes. A refusal takes no count, so only a true result
// is to be paired with writingDone().
bool QtMediaMovieDesc::okToWrite(MediaTrackDesc const* track) {
  if (!writable) return false;
  if (++m_activeWriters >= 2 && track && static_cast<long long>(track->getLength()) <= m_lastWriteLength) {
    --m_activeWriters;
    return false;
  }
  m_lastWriteLength = static_cast<long long>(getLength());
  return true;
}

void QtMediaMovieDesc::writingDone() { --m_activeWriters; }

// Hands out the movie atom below the root, not the root itself, and null while the object has no
// tree.
BaseQtAtom const* QtRootProxy::getRootLocked() const {
  QtAtomRoot const* root = m_obj.getRootLocked();
  return root ? QtAtomIO::findMovieAtom(*root) : nullptr;
}

QtUserDataSet::Lock& QtRootProxy::getLok() const { return m_obj.getLok(); }

QtMovieProperties::~QtMovieProperties() = default;

UserDataSet* QtMovieProperties::getUserData(bool) { return &m_obj.getMovieUserData(); }

UserDataSet const* QtMovieProperties::getUserData() const { return &m_obj.getMovieUserData(); }

VexmarPosix::JMultiLock<VexmarPosix::JMutex>& QtMovieProperties::getLok() const { return m_obj.getLok(); }

// ---- Opening and creating ----

MediaObj* QuicktimeMediaObj::openMemWriter(MediaFileType, OpResult&) {
  return new QuicktimeMediaObj(OpenAsWriter());
}

// Without a file the version is 0 and the description starts as not writable, which sends the
// destructor down the branch that drops header changes.
QuicktimeMediaObj::QuicktimeMediaObj(OpenAsWriter)
    : MediaObj(0, cacheRef), m_desc(*this, false), m_userData(m_rootProxy, true),
      m_atomIo(new QtAtomIO(AutoRefPtr<BasicFileIO>())), m_containment(containmentEmbedded) {
  initWriter();
}

QuicktimeMediaObj::QuicktimeMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter, MediaContainment containment,
                                     bool option)
    : MediaObj(file.get() ? file->getVersion() : 0, cacheRef), m_desc(*this, true), m_writer(option),
      m_userData(m_rootProxy, true), m_atomIo(new QtAtomIO(file)), m_file(file), m_containment(containment),
      m_createTime(file.get() ? file->getCreateTime() : 0), m_modTime(file.get() ? file->getModTime() : 0) {
  Rand& jitter = qtmediaobj_detail::migrationRand();
  // A null file is tolerated: version and both times fall back to 0 and no media id is allocated.
  if (file.get()) allocMediaId(file);
  initWriter();
  if (containment == containmentEmbedded) {
    unsigned long long next = migrationBaseSeconds;
    // The draw is scaled to a share of migrationJitterSeconds: 0 adds nothing, 32767 adds all of
    // it. With the debug bit set, the last resize step stays at the base time.
    if (!quicktimeDbg.on(qtDbgFixedMigration)) next += migrationJitterSeconds * jitter++ / 32767u;
    m_resizeSteps[numResizeSteps - 1] = FixedPoint<16u>(next);
  }
}

// Shared by both writer constructors. The result of setting the code page is discarded, so a
// failure there does not stop the writer from being made.
void QuicktimeMediaObj::initWriter() {
  std::string page = quicktimeDbg.on(qtDbgCodePageSuppress) ? std::string("XXXXX") : GetQtAliasCharSet();
  m_properties.set(MediaProperty(MediaPropertyEnum::propCodePage, page.c_str())).discard();
  m_userData.merge();
}

QuicktimeMediaObj::~QuicktimeMediaObj() {
  if (m_obuf) obufFree(m_obuf);
  m_obuf = nullptr;
  if (m_reservationId) obufCancelReservation(m_reservationId);
  // Only the first destructor moves the counter from the sentry: a second
  // one, or a corrupted object, finds it elsewhere and keeps its hands off.
  uint32_t const v = m_liveness.fetch_add(1) + 1;
  // Stays false unless the counter was right and the lock was taken; everything that touches the
  // tree and tracks depends on it.
  bool alive = false;
  for (int pass = 1;; ++pass) {
    // Read again on each pass, so a second destructor that moves the counter while this one waits
    // for the lock is noticed too.
    uint32_t const now = m_liveness.load();
    if (v != m_staticSentry + 1 || now != v) {
      errorMsg("~Qt(%p): sentry=(0x%x,0x%x,0x%x) on pass %d\n", static_cast<void*>(this), v, m_staticSentry + 1,
               now, pass);
      break;
    }
    // There is no time limit: the loop retries every millisecond until the lock is free or the
    // counter changes, and warns on the first pass only.
    if (m_lock.trylock()) {
      alive = true;
      break;
    }
    if (pass == 1) warningMsg("~Qt(%p): locked!\n", static_cast<void*>(this));
    waitMsec(1);
  }
  // Leaves the tree and the tracks undeleted, as their state can't be relied on here.
  if (!alive) return;
  bool const writable = m_desc.writable && m_tree;
  if (writable) {
    m_tree->closeVirtualChildren(nullptr);
    // Edits to user data or atoms may not have set m_headerDirty yet, so they are gathered before
    // the flush below.
    if (anyUserDataDirty() || m_tree->checkForDirty()) m_headerDirty = true;
  } else {
    m_headerDirty = false;
  }
  m_desc.setRecording(false);
  flushInternalLocked(nullptr, MediaAgent(), true);
  closeInternalLocked(nullptr, MediaAgent()).discard();
  // Asked after flush and close, when the tree should have its final form, and before the tree is
  // deleted.
  if (writable && !m_tree->hasFinalForm(false)) errorMsg("%s: not done updating\n", m_tree->getMoviePath());
  delete m_tree;
  m_tree = nullptr;
  for (QtMediaTrackDesc* t : m_tracks) delete t;
  m_tracks.clear();
  // The lock came from trylock() with no scope guard, so it is released by hand, before the member
  // itself is destroyed.
  m_lock.unlock();
}

// Closes the open chunk of every clip that has an allocator, then lets the shared chunk allocator
// trim. The header becomes dirty only if trimEnds() reports a change.
void QuicktimeMediaObj::trimMediaData() {
  // Only the chunk cut last borders the free range; the others keep their
  // unused ends.
  for (QtMediaTrackDesc* t : m_tracks)
    for (unsigned c = 0; c < t->getNumClips(); ++c)
      if (auto* lookup = dynamic_cast<QtMediaLookup*>(t->getClip(c)->getLookup()))
        if (QtSampleAllocator* a = lookup->getCache().getWrite().getAllocator()) a->closeChunk();
  if (m_chunkAllocator.trimEnds()) m_headerDirty = true;
}

void QuicktimeMediaObj::applyCapacityAdvice() {
  for (QtMediaTrackDesc* t : m_tracks)
    for (unsigned c = 0; c < t->getNumClips(); ++c)
      if (auto* lookup = dynamic_cast<QtMediaLookup*>(t->getClip(c)->getLookup())) lookup->applyCapacityAdvice();
}

// True as soon as one clip's lookup holds advice that differs from a default-constructed value,
// which counts as no advice.
bool QuicktimeMediaObj::lengthAdvised() const {
  for (QtMediaTrackDesc const* t : m_tracks)
    for (unsigned c = 0; c < t->getNumClips(); ++c)
      if (auto const* lookup = dynamic_cast<QtMediaLookup const*>(t->getClip(c)->getLookup()))
        if (lookup->getCapacityAdvice() != FixedPoint<16u>()) return true;
  return false;
}

void QuicktimeMediaObj::fitTablesToEntries() {
  // Tables that already fit change nothing: a movie closed a second time
  // is not written again for them.
  QtAtomMoov const* moov = m_tree ? QtAtomIO::findMovieAtom(*m_tree) : nullptr;
  // Measures the movie atom at its present file offset. Calling it before and after the fitting
  // shows whether any table changed the size.
  auto sizeOf = [&] { return moov ? moov->recalcOffset(QtTreeSize(false, 0, moov->getFileOffset())).size : 0; };
  unsigned long long const before = sizeOf();
  for (QtMediaTrackDesc* t : m_tracks)
    for (unsigned c = 0; c < t->getNumClips(); ++c)
      if (auto* lookup = dynamic_cast<QtMediaLookup*>(t->getClip(c)->getLookup())) lookup->fitTablesToEntries();
  // Without a movie atom there is nothing to compare, so the header is marked dirty regardless.
  if (!moov || sizeOf() != before) m_headerDirty = true;
}

// Shortens the last AAC frame so that the track ends where the presented sound does. With 1024
// ticks per frame, a start of 2048 and 100000 presented ticks, the end is 102048; a table of 100
// frames totals 102400, so the last frame loses 352 ticks.
void QuicktimeMediaObj::endSoundWherePresented() {
  for (QtMediaTrackDesc* t : m_tracks) {
    if (t->getType() != dataTypeAudio || t->getNumClips() != 1) continue;
    auto const* clip = t->getQtClip(0);
    QtSampleTable const& table = t->getStbl();
    QtAtomSampleTime const* stts = table.valid() ? table.getStts() : nullptr;
    unsigned const ticks = clip ? clip->getTicksPerSample() : 0;
    // Frames of sound (AAC), not single samples, whose copy holds what the
    // source's one edit presents, from its first frame (see updateEdits).
    if (!stts || !clip || clip->getEncoding() != encodingAac || ticks <= 1) continue;
    QtMediaClipDesc::Presented const& exact = clip->getPresented();
    unsigned media = 0;
    while (media < clip->getNumEdits() && clip->getEdit(media)->isEmpty()) ++media;
    // After any leading empty edits exactly one edit may remain; otherwise this is null and the
    // track is skipped.
    MediaEditDesc const* edit = media + 1 == clip->getNumEdits() ? clip->getEdit(media) : nullptr;
    // The edit must match the presented range in whole frames: a start of 2048 at 1024 ticks per
    // frame requires an in point of 2.
    if (!exact.frames || !exact.ticks || !edit || edit->getLength() != exact.frames ||
        exact.start / ticks != edit->getIn())
      continue;
    unsigned long long const end = exact.start + exact.ticks, total = stts->getTotalTicks();
    // Only an excess smaller than one frame is cut, since just the last sample is changed. The
    // first test also keeps the unsigned subtraction from wrapping.
    if (total > end && total - end < ticks && stts->shortenLastSample(static_cast<unsigned>(total - end)))
      m_headerDirty = true;
  }
}

bool QuicktimeMediaObj::anyUserDataDirty() const {
  if (m_userData.isDirty()) return true;
  for (QtMediaTrackDesc const* t : m_tracks) {
    UserDataSet const* set = static_cast<MediaTrackDesc const*>(t)->getUserData();
    if (set && set->isDirty()) return true;
  }
  return false;
}

// ---- Mode ----

bool QuicktimeMediaObj::setQt7(bool on) {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  // The mode is fixed once a track exists; a late call returns false and changes nothing.
  if (!m_tracks.empty()) return false;
  m_qt7 = on;
  return true;
}

bool QuicktimeMediaObj::updateId() {
  // Held through updateIdSlow() as well, so the check and the update form one step.
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  if (!m_tree || !m_tree->idUpdateNeeded()) return false;
  return updateIdSlow();
}

// ---- Framework operations ----

MediaTrackDesc const* QuicktimeMediaObj::getTrack(unsigned index) const {
  // An index past the end gives null, not an error. The object keeps ownership of the track.
  return index < m_tracks.size() ? m_tracks[index] : nullptr;
}

MediaTrackDesc* QuicktimeMediaObj::getTrack(unsigned index) {
  return index < m_tracks.size() ? m_tracks[index] : nullptr;
}

UserDataSet* QuicktimeMediaObj::getUserDataMovie(bool) { return &m_userData; }

// Takes ownership: the destructor and setNumTracks() delete the tracks in this list, so the caller
// must not.
void QuicktimeMediaObj::adoptTrack(QtMediaTrackDesc* track) {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  m_tracks.push_back(track);
}

QtMediaTrackDesc* QuicktimeMediaObj::getNativeTrack(unsigned index) const {
  return index < m_tracks.size() ? m_tracks[index] : nullptr;
}
