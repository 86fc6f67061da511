// Tracks, clips and lookups of a QuickTime movie: their construction,
// ownership and accessors. Assembly, the table walks of a lookup, the
// recording of samples and the timecode track belong to later layers and
// refuse here.
#include "quicktime/qtmedia/qtmediatrack.h"

#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "streams/obuf.h"

// ---- Proxies and properties ----

BaseQtAtom const* QtTrakProxy::getRootLocked() const {
  // The tree is asked for its root on each call, so no atom pointer is kept here that could
  // outlive the tree; without a root the answer is null.
  QtAtomRoot const* root = m_track.getNativeObj().getRootLocked();
  return root ? QtAtomIO::findTrackAtom(*root, m_track.indexOf()) : nullptr;
}

QtUserDataSet::Lock& QtTrakProxy::getLok() const { return m_track.getLok(); }

QtTrackProperties::~QtTrackProperties() = default;

UserDataSet* QtTrackProperties::getUserData(bool create) { return m_track.getUserData(create); }

UserDataSet const* QtTrackProperties::getUserData() const {
  // The cast to const picks the track's const overload, which passes create as false, so a plain
  // query does not ask for a new set.
  return static_cast<QtMediaTrackDesc const&>(m_track).getUserData();
}

VexmarPosix::JMultiLock<VexmarPosix::JMutex>& QtTrackProperties::getLok() const { return m_track.getLok(); }

// ---- Track ----

QtMediaTrackDesc::QtMediaTrackDesc(unsigned trackIndex, QuicktimeMediaObj& obj)
    : NativeTrackDesc<QuicktimeMediaObj>(obj), m_sampleTable(nullptr), m_trackIndex(trackIndex) {}

QtMediaTrackDesc::~QtMediaTrackDesc() {
  delete m_userData;
  // The track owns its clips. They go in the destructor's body, while m_sampleTable, which their
  // lookups point to, still exists.
  for (QtMediaClipDesc* clip : m_clips) delete clip;
}

MediaClipDesc* QtMediaTrackDesc::getClip(unsigned index) { return getQtClip(index); }

MediaClipDesc const* QtMediaTrackDesc::getClip(unsigned index) const { return getQtClip(index); }

QtMediaClipDesc* QtMediaTrackDesc::getQtClip(unsigned index) const {
  // An index past the end gives null, which vaRead turns into its "no such clip" error.
  return index < m_clips.size() ? m_clips[index] : nullptr;
}

UserDataSet const* QtMediaTrackDesc::getUserData() const { return nonConst().getUserData(false); }

bool QtMediaTrackDesc::isOldStyleQTMpeg() const { return false; }

void QtMediaTrackDesc::userDataSetDirty(bool dirty) {
  if (m_userData) m_userData->setDirty(dirty);
}

bool QtMediaTrackDesc::markModified(bool changed) const {
  if (changed) getNativeObj().markModified();
  return changed;
}

void QtMediaTrackDesc::setTrak(BaseQtAtom const* atom) {
  // Null or an atom of another type clears the pointer kept before.
  m_trak = atom && atom->getId() == qtFourCC("trak") ? atom : nullptr;
}

void QtMediaTrackDesc::dropAtoms() {
  m_tcHandler.dropAtoms();
  // The cached start timecode is no longer taken as known once the tree it may have been read from
  // goes.
  m_startTcKnown = false;
  m_trak = nullptr;
  m_sampleTable.setMdia(nullptr);
  // Clips and lookups survive and let go only of what points into the tree; a clip whose lookup is
  // null or of another type is skipped.
  for (QtMediaClipDesc* clip : m_clips)
    if (QtMediaLookup* lookup = dynamic_cast<QtMediaLookup*>(clip->getLookup())) lookup->dropAtoms();
}

void QtMediaTrackDesc::createEmptyClips(unsigned n) {
  // Pointers to the earlier clips dangle after this call. A clip's index is its place in m_clips:
  // n = 2 leaves clips 0 and 1, n = 0 leaves none.
  for (QtMediaClipDesc* clip : m_clips) delete clip;
  m_clips.clear();
  m_clips.reserve(n);
  for (unsigned i = 0; i < n; ++i) m_clips.push_back(new QtMediaClipDesc(i, *this, containmentEmbedded));
}

// A timecode reference binds the track's timecode handler; no other
// reference type is followed.
bool QtMediaTrackDesc::addRefTarget(QtAtomIdType type, QtTrackProto& target) {
  // The type is tested first, so a reference of another type never reaches the handler; false
  // means either that or a failed init.
  return type == qtFourCC("tmcd") && m_tcHandler.init(target);
}

bool QtMediaTrackDesc::userDataIsDirty() const { return m_userData && m_userData->isDirty(); }

QuicktimeMediaObj::Lock& QtMediaTrackDesc::getLok() const { return getNativeObj().getLok(); }

// ---- Clip ----

QtMediaClipDesc::QtMediaClipDesc(unsigned index, QtMediaTrackDesc& track, MediaContainment containment)
    : NativeClipDesc<QuicktimeMediaObj, QtMediaTrackDesc, QtMediaLookup>(track, containment), m_index(index) {
  // The lookup's constructor asks the clip for its track and object, so it is made in the body,
  // after the clip's base and members. Its table pointer stays null until init.
  lookup_ = QtMediaLookup::create(*this);
  lookup_->init(track.getStbl());
}

QtMediaClipDesc::~QtMediaClipDesc() = default;

bool QtMediaClipDesc::initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }

bool QtMediaClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
  return false;
}

// The pointer leads into the vector's storage and is invalid once the edits are reallocated.
MediaEditDesc* QtMediaClipDesc::getEdit(unsigned index) { return index < m_edits.size() ? &m_edits[index] : nullptr; }

MediaEditDesc const* QtMediaClipDesc::getEdit(unsigned index) const {
  return index < m_edits.size() ? &m_edits[index] : nullptr;
}

// ---- Lookup ----

void QtMediaLookup::Cache::init(QtMediaClipDesc& clip) {
  m_read.init(clip);
  m_write.init(clip);
}

QtMediaLookup* QtMediaLookup::create(QtMediaClipDesc& clip) { return new QtMediaLookup(clip); }

QtMediaLookup::QtMediaLookup(QtMediaClipDesc& clip)
    : MediaOffsetLookup(MediaOffsetSummary()), m_clip(clip), m_cache(clip),
      m_essence(clip.getNativeTrack().indexOf(), clip.getNativeObj().isRecording()) {}

void QtMediaLookup::init(QtSampleTable& table) {
  // The address is that of the track's own table, which all its clips share.
  m_table = &table;
  m_cache.init(m_clip);
}

void QtMediaLookup::dropAtoms() {
  // m_table is kept, since the table object belongs to the track and outlasts the tree.
  m_cache.getWrite().dropAllocator();
  m_cache.getRead().dropTables();
}

bool QtMediaLookup::readCb(BasicIOTypes::ReadNotify const& notify) {
  // The buffer is freed even when the notification carries an error, which is not looked at here.
  if (notify.obuf) obufFree(notify.obuf);
  return true;
}

// The allocator is the movie object's, so lookups of different tracks get theirs from the same
// place.
QtChunkAllocator& QtMediaLookup::getChunkAlloc() const { return m_clip.getNativeObj().getChunkAllocator(); }
