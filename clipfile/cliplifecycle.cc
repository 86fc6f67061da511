// Clip-file handles and their pooled implementation objects: taking and
// returning objects, creating a clip for recording, loading one, closing,
// deleting, renaming and handing a clip from one handle to another, and
// the clip's frame timing.
#include <atomic>
#include <cstring>
#include <new>

#include "bufferio/fsfileio.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipnaming.h"
#include "clipfile/clipsupport.h"
#include "fileio/mempoolalloc.h"
#include "foundation/formatstr.h"
#include "foundation/hostinfo.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediatrackdesc.h"

namespace {

// The pool of implementation objects and its lock. The lock is also the
// process-wide lock around the set-up of a recording track.
struct ClipImplPool {
  // Held across allocation plus construction and across destruction plus freeing, so a count read
  // under it does not see an object halfway through either.
  VexmarPosix::JMutex lock;
  MemPoolAlloc memory;
  unsigned live = 0;

  // Both sizes given to the allocator are poolSize(), the quantized size of one object times 32.
  ClipImplPool() : memory(ClipFileImpl::poolSize(), ClipFileImpl::poolSize()) {}
};

// Serials count from 1 over the life of the process; each object and each
// new clip on it takes the next.
AtomicCounter& clipSerialCounter() {
  static AtomicCounter counter(1);
  return counter;
}

ClipImplPool& clipImplPool() {
  clipSerialCounter();   // made first, so it goes last
  static ClipImplPool pool;
  return pool;
}

// The movie standards of the player frame rates 1 to 8.
MediaVideoRate const kClipVideoRates[] = {
    videoRateUnknown, videoRate24, videoRate25, videoRate2997, videoRate30,
    videoRate50,      videoRate5994, videoRate60, videoRate23976,
};

// Nine entries, so the valid indexes are 0 to 8. The table is indexed by the numeric value of
// VxFrameRate; its order must follow that enum.
unsigned const kClipVideoRateCount = sizeof(kClipVideoRates) / sizeof(kClipVideoRates[0]);

// Key 2 of the movie's file-system user data: the recording host's
// serial while the clip is written, "0" once its writer closed.
void writeRecordingHost(char const* owner, OsPathId id, char const* text, unsigned size) {
  // The file is reached by its path id, not through the movie object, and the reference is dropped
  // on return. The const_cast is there because UserData takes a non-const pointer. Both callers
  // pass a size without the terminating zero.
  AutoRefPtr<FsFileIO> file(new FsFileIO(owner, id, BasicIOTypes::ro));
  BasicIOTypes::UserData item(BasicIOTypes::udRec, size, const_cast<char*>(text));
  file->setUserData(item);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame-rate conversions.

MediaVideoRate clipVideoRateOf(VxFrameRate rate) {
  // The bound check keeps the index inside the table: 3 gives videoRate2997, while 0 and 9 both
  // give videoRateUnknown.
  return rate < kClipVideoRateCount ? kClipVideoRates[rate] : videoRateUnknown;
}

// Searches the same table backwards, from index 1, so videoRate23976 gives 8. An unknown or
// unlisted standard gives vxFrmRateInvalid, never 0.
VxFrameRate clipFrameRateOf(MediaVideoRate rate) {
  for (unsigned r = 1; r < kClipVideoRateCount; ++r)
    if (rate != videoRateUnknown && kClipVideoRates[r] == rate) return static_cast<VxFrameRate>(r);
  return vxFrmRateInvalid;
}

MediaVideoRate CClipFile::getVideoRate(VxFrameRate rate) { return clipVideoRateOf(rate); }
VxFrameRate CClipFile::getFrameRate(MediaVideoRate rate) { return clipFrameRateOf(rate); }
// The argument is ignored. discoverMovieTicks() compares this answer with 2 to pick a default
// standard, so with 3 the default is videoRate2997.
unsigned CClipFile::getReferenceFieldRate(unsigned) { return 3; }

// ---------------------------------------------------------------------------
// The pool.

unsigned ClipFileImpl::poolSize() { return 32 * MemPoolAlloc::quantizeUp(sizeof(ClipFileImpl)); }

VexmarPosix::JMutex& ClipFileImpl::poolLock() { return clipImplPool().lock; }

unsigned ClipFileImpl::poolBlockCount() {
  ClipImplPool& pool = clipImplPool();
  ClipRankedHold hold(pool.lock, kClipPoolLockRank);
  return pool.memory.getBlockCount();
}

unsigned ClipFileImpl::liveCount() {
  ClipImplPool& pool = clipImplPool();
  ClipRankedHold hold(pool.lock, kClipPoolLockRank);
  return pool.live;
}

// The object is built in pool memory by placement new, so it must be given back through freeThis()
// and not by delete. The constructor runs with the pool lock held, which means its registration
// with MediaObjClipFileSupport happens inside that lock too.
ClipFileImpl* ClipFileImpl::create(bool adjustedOffsets) {
  ClipImplPool& pool = clipImplPool();
  ClipRankedHold hold(pool.lock, kClipPoolLockRank);
  unsigned char* memory = pool.memory.alloc(sizeof(ClipFileImpl));
  if (!memory) throw std::bad_alloc();
  ++pool.live;
  return new (memory) ClipFileImpl(adjustedOffsets);
}

// Mirrors create(): the destructor is called by hand because the memory belongs to the pool, and
// the memory goes back afterwards. The object must not be touched once this returns.
void ClipFileImpl::freeThis() {
  ClipImplPool& pool = clipImplPool();
  ClipRankedHold hold(pool.lock, kClipPoolLockRank);
  this->~ClipFileImpl();
  pool.memory.free(reinterpret_cast<unsigned char*>(this), sizeof(ClipFileImpl));
  --pool.live;
}

// Starts without a movie, with ~0u standing for no track in both track fields. The serial is taken
// by post-increment, so the first object of the process gets 1.
ClipFileImpl::ClipFileImpl(bool adjustedOffsets)
    : m_node(*this), m_klvVbiTrack(~0u), m_klvAncTrack(~0u), m_maxRecPrecharge(-1), m_auRecPrechargeSamples(0),
      m_clipCost(true), m_nonMpegShift(0), m_tcInvalidation(false), m_adjustedOffsets(adjustedOffsets),
      m_serial(static_cast<uint32_t>(clipSerialCounter()++)), m_videoRate(videoRateUnknown),
      m_changeAnchor(*this, &ClipFileImpl::changeCb), m_previewAnchor(*this, &ClipFileImpl::previewCb),
      m_firstFrame(MediaPropertyEnum::propFirstFrame), m_mpegDiscovered(false), m_ticksPerSec(0), m_writable(false),
      m_isWriter(false), m_decodeDelay(0), m_ticksPerFrame(0), m_tally(*this),
      m_costWarned(false) {
  // The casts choose between the overloads of set(): one hook runs changeCb(), the other
  // previewCb().
  m_obj.set(static_cast<MediaObj::Persist::ChangedHook const*>(&m_changeAnchor));
  m_obj.set(static_cast<MediaObj::Persist::ReplacingHook const*>(&m_previewAnchor));
  // Registered last, when the members and both hooks are in place, since from here on the object
  // can be reached through the support registry.
  MediaObjClipFileSupport::getRef().add(*this);
}

ClipFileImpl::~ClipFileImpl() {
  // Leaves the registry first, the reverse of the constructor, so it is no longer listed while its
  // hooks are taken away. The null hooks need the same casts to pick the overload.
  MediaObjClipFileSupport::getRef().remove(*this);
  m_obj.set(static_cast<MediaObj::Persist::ChangedHook const*>(nullptr));
  m_obj.set(static_cast<MediaObj::Persist::ReplacingHook const*>(nullptr));
  m_prerecord.release();
}

// Detaches the movie and puts the clip fields back to their starting values, so the same object
// can take another clip. m_adjustedOffsets is left alone, as it belongs to the handle and not to
// the clip.
void ClipFileImpl::init() {
  MediaObj::ScopeHold hold(m_obj);
  if (hold.valid()) {
    // The release is told whether this handle was a writer, so it has to come before m_writable is
    // cleared below.
    hold.release(agent(), m_writable);
    m_obj = nullptr;
  }
  m_klvVbiTrack = ~0u;
  m_klvAncTrack = ~0u;
  m_maxRecPrecharge = -1;
  m_auRecPrechargeSamples = 0;
  resetCostTally();
  m_tcInvalidation = false;
  // A new serial marks a new clip in the traces. The relaxed store makes the number itself atomic
  // but gives other threads no ordering for the fields around it.
  m_serial.store(static_cast<uint32_t>(clipSerialCounter()++), std::memory_order_relaxed);
  m_videoRate = videoRateUnknown;
  m_firstFrame.clear();
  m_mpegDiscovered = false;
  // Zero also forces discoverMovieTicks() to work out the timing again, because a usable time
  // scale is not zero and so differs from it.
  m_ticksPerSec = 0;
  m_writable = false;
  m_isWriter = false;
  m_decodeDelay = 0;
  m_ticksPerFrame = 0;
  m_drops = ClipCost::Drops();
  m_costWarned = false;
  m_tcCache.reset();
  m_reqHistory.invalidate();
}

bool ClipFileImpl::hasObj() const {
  MediaObj::ScopeHold hold(m_obj);
  return hold.valid();
}

// Does nothing beyond answering true; the work on a new reading of the movie is done in
// previewCb().
bool ClipFileImpl::changeCb(MediaObj::Persist const&) { return true; }

// A fresh reading of the movie is about to replace the clip's: the last
// good lookup of every track is made on it first (unless cost control is
// measuring this clip's playout), and it keeps the clip's standard when it
// states none.
bool ClipFileImpl::previewCb(MediaObj& incoming) {
  if (!m_tally.isTracking()) m_reqHistory.replay(incoming);
  MediaMovieDesc& desc = incoming.getDesc();
  if (desc.standard == videoRateUnknown && m_videoRate != videoRateUnknown) desc.setStandard(m_videoRate);
  return true;
}

// ---------------------------------------------------------------------------
// Creating and loading.

bool ClipFileImpl::create(char const* name, bool embedded, VxFrameRate rate, char const* style,
                          ZiRozidFileType fileType) {
  bool const trace = clipFileDebug.on(clipFileBits::create);
  FormatStr message(64);
  // The text starts as the failure message and is printed just when ok stays false; a later step
  // may append its reason.
  if (trace) message.cat("can't create");
  // The previous clip is closed and detached before the new one is opened, so a failed create
  // leaves the handle empty rather than on its old clip.
  close(false);
  init();
  MediaContainment containment = embedded ? containmentEmbedded : containmentByRef;
  MediaFileType type = toMediaFileType(fileType);
  OpResult result;
  MediaObj* obj = MediaObj::openWriter(name, true, result, containment, type, style, BasicIOTypes::lgStripe);
  result.discard();
  bool ok = false;
  AutoPtr<char> text;
  if (obj) {
    // Must be set before setFrameRate(), which finds the movie through m_obj.
    m_obj = obj;
    if (!setFrameRate(rate)) {
      if (trace) message.cat(": can't set framerate");
    } else {
      // The zeroed buffer and the forced last byte keep strlen() within the array whatever the
      // call wrote, so at most 31 characters are stored.
      char serial[32] = {};
      getHostSerialNumber(serial, sizeof(serial));
      serial[sizeof(serial) - 1] = '\0';
      writeRecordingHost("CCF::create", obj->getPathId(), serial, static_cast<unsigned>(strlen(serial)));
      // Set once the frame rate has been accepted. close() and init() later pass this flag on when
      // they release the movie.
      m_writable = true;
      m_isWriter = true;
      obj->setRecording(true).discard();
      ok = true;
      if (trace) text = obj->toString(true);
    }
    // A movie whose frame rate was refused, for example rate 0 or 9, is removed again, so no
    // half-made clip stays behind. The pointer is cleared last because the two calls before it
    // still use the object.
    if (!ok) {
      obj->remove().discard();
      obj->endMorph();
      m_obj = nullptr;
    }
  }
  if (trace)
    debugMsg("CCF%d.create(%s,emb=%c,fr=%d,%s,%s)->\n    %s\n", getSerial(), name ? name : "", embedded ? 't' : 'f',
             static_cast<int>(rate), style ? style : "", MediaNames::get(type), ok ? text.get() : message.get());
  return ok;
}

// The common end of both load() forms. A null obj is stored as well, which leaves the handle
// empty. With a movie the answer is that of discoverMovieTicks(), so a time scale of 0 gives false
// although the movie stays attached.
bool ClipFileImpl::loaded(MediaObj* obj, bool readOnly) {
  m_obj = obj;
  if (!obj) return false;
  m_writable = !readOnly;
  m_isWriter = false;
  bool ok = discoverMovieTicks();
  if (isVexmarMoviePriorTo(6, 1, 0, 0)) mandateTcInvalidation();
  return ok;
}

// The old clip is dropped before the open is tried, so it is gone even when the new path can't be
// opened. The error detail is discarded; the caller learns just true or false.
bool ClipFileImpl::load(char const* path, bool readOnly, MediaFileType fileType) {
  close(false);
  init();
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path, readOnly ? MediaObj::readOnlyMode : MediaObj::readWriteMode, result,
                                       fileType, false);
  result.discard();
  bool ok = loaded(obj, readOnly);
  if (clipFileDebug.on(clipFileBits::openClose)) {
    MediaObj::ScopeHold hold(m_obj);
    // On success the movie's own text is traced, so the path is printed only when the open failed.
    FormatStr what("%s%s%s", obj ? "" : (path ? path : ""), obj ? "" : ",", readOnly ? "ro" : "rw");
    AutoPtr<char> text = hold.valid() ? hold->toString(true) : AutoPtr<char>();
    debugMsg("CCF%d.load(%s)->%s\n", getSerial(), what.get(), text.get() ? text.get() : "0");
  }
  return ok;
}

// The same sequence as loading by path, with the file named by its path id.
bool ClipFileImpl::load(OsPathId id, bool readOnly, MediaFileType fileType) {
  close(false);
  init();
  OpResult result;
  MediaObj* obj = MediaObj::openReader(id, readOnly ? MediaObj::readOnlyMode : MediaObj::readWriteMode, result,
                                       fileType, false);
  result.discard();
  bool ok = loaded(obj, readOnly);
  if (clipFileDebug.on(clipFileBits::openClose)) {
    MediaObj::ScopeHold hold(m_obj);
    AutoPtr<char> text = hold.valid() ? hold->toString(true) : AutoPtr<char>();
    debugMsg("CCF%d.load(0x%llx,%s)->%s\n", getSerial(), static_cast<unsigned long long>(id.getId()),
             readOnly ? "ro" : "rw", text.get() ? text.get() : "0");
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Closing, deleting, releasing, transferring.

bool ClipFileImpl::close(bool closeWriter) {
  // One hold serves the whole close, so the movie stays reachable through the release at the end.
  // m_obj is not cleared here: with closeWriter false the movie remains attached until init() lets
  // go of it.
  MediaObj::ScopeHold hold(m_obj);
  // Remembered for the trace, as m_writable may be cleared before it is printed.
  bool const wasWritable = m_writable;
  bool ok = false;
  if (hold.valid()) {
    // The prerecord state is told of the close only when it counts no charging tracks, and before
    // the movie itself is closed.
    if (closeWriter && m_prerecord.numChargingTracks(0) == 0) m_prerecord.onClose(*this);
    OpResult result = hold->close(nullptr, agent());
    // The answer reflects this step alone. The outcome of the writer steps below is not reported,
    // and a handle without a movie gives false.
    ok = static_cast<bool>(result);
    result.discard();
    if (closeWriter) {
      // Replaces the host serial stored by create() with the single character "0", the mark of a
      // finished recording.
      writeRecordingHost("CCF::close", hold->getPathId(), "0", 1);
      hold->flush(static_cast<MediaTrackDesc const*>(nullptr), false);
      hold->setRecording(false).discard();
      // Only a handle that holds a writer registration gives one up: a
      // reader must not drop the registration of the clip's recorder.
      bool const writer = m_writable;
      m_isWriter = false;
      m_writable = false;
      hold->preserve();
      hold->release(agent(), writer);
    }
  }
  if (clipFileDebug.on(clipFileBits::openClose))
    debugMsg("CCF%d.close(%s%swritable,%svalid)=%d\n", getSerial(), closeWriter ? "close writer," : "",
             wasWritable ? "" : "not ", hold.valid() ? "" : "not ", ok ? 1 : 0);
  return ok;
}

// Closes, removes the file, then resets the handle. If the removal fails the clip is closed but
// still attached, and init() is not reached.
bool ClipFileImpl::del() {
  // Taken first because init() assigns a new serial, and the trace should name the clip that was
  // deleted.
  unsigned const serial = getSerial();
  bool ok = false;
  {
    // The inner block ends this hold before init() detaches the movie.
    MediaObj::ScopeHold hold(m_obj);
    if (hold.valid()) {
      close(false);
      OpResult result = hold->remove();
      if (!result) {
        result.discard();
        return false;
      }
      ok = true;
    }
  }
  if (ok) init();
  if (clipFileDebug.on(clipFileBits::misc)) debugMsg("CCF%d.del-->%d\n", serial, ok ? 1 : 0);
  return ok;
}

// close(false) alone keeps the movie attached; init() is the step that releases it and clears the
// clip's fields.
void ClipFileImpl::releaseObj() {
  resetCostTally();
  close(false);
  init();
}

// Expects this object to be freshly closed and reset, as CClipFile::transferFrom() does, since the
// movie pointer is overwritten without a release. The adjusted-offsets setting comes along too,
// because the copied shift and delay were worked out with it.
void ClipFileImpl::transferFrom(ClipFileImpl& other) {
  m_prerecord.transferFrom(other.m_prerecord);
  m_klvVbiTrack = other.m_klvVbiTrack;
  m_klvAncTrack = other.m_klvAncTrack;
  m_maxRecPrecharge = other.m_maxRecPrecharge.getCount();
  m_auRecPrechargeSamples = other.m_auRecPrechargeSamples;
  m_nonMpegShift = other.m_nonMpegShift;
  // The remembered lookups are this clip's from now on.
  m_reqHistory = other.m_reqHistory;
  // The copied history still names the other object's agent, so it is moved to this one's.
  m_reqHistory.reassign(agent());
  m_tcInvalidation = other.m_tcInvalidation;
  // The serial travels with the clip, so traces before and after the transfer carry the same
  // number.
  m_serial.store(other.getSerial(), std::memory_order_relaxed);
  m_videoRate = other.m_videoRate;
  m_obj = other.m_obj;
  m_firstFrame = other.m_firstFrame;
  m_mpegDiscovered = other.m_mpegDiscovered;
  m_ticksPerSec = other.m_ticksPerSec;
  m_writable = other.m_writable;
  m_isWriter = other.m_isWriter;
  m_decodeDelay = other.m_decodeDelay;
  m_ticksPerFrame = other.m_ticksPerFrame;
  m_drops = other.m_drops;
  m_costWarned = other.m_costWarned;
  m_adjustedOffsets = other.m_adjustedOffsets;
  // The movie is already held here when the other side closes its use of it. Its pointer is
  // cleared after that, because close() needs it; with a null pointer its next init() has nothing
  // to release.
  other.close(false);
  other.m_obj = nullptr;
}

bool ClipFileImpl::rename(char const* newName) {
  bool ok = false;
  MediaObj::ScopeHold hold(m_obj);
  if (hold.valid()) {
    // The namer must live until rename() has returned, because its callback info is used there to
    // name media files.
    ClipNamer namer;
    OpResult result = hold->rename(newName, false, namer.getCbInfo());
    ok = static_cast<bool>(result);
    result.discard();
  }
  if (clipFileDebug.on(clipFileBits::record))
    debugMsg("CCF%d.rename(%s)-->%d\n", getSerial(), newName ? newName : "", ok ? 1 : 0);
  return ok;
}

// The answer tells whether a movie is attached, not whether the flush succeeded.
bool ClipFileImpl::flush(bool arg) {
  MediaObj::ScopeHold hold(m_obj);
  if (hold.valid()) hold->flush(static_cast<MediaTrackDesc const*>(nullptr), arg);
  if (clipFileDebug.on(clipFileBits::openClose)) debugMsg("CCF%d.flush-->%d\n", getSerial(), hold.valid() ? 1 : 0);
  return hold.valid();
}

bool ClipFileImpl::adviseCapacity(unsigned frames) {
  MediaObj::ScopeHold hold(m_obj);
  // Rounding comes after the multiplication so that fractions don't add up. With a time scale of
  // 1000 at 24 frames per second a frame is about 41.67 ticks: 24 frames give 1000, where a length
  // rounded first to 42 would give 1008. Without a movie nothing is advised and the answer is
  // still true.
  if (hold.valid()) hold->adviseCapacity((m_ticksPerFrame * frames).round().uint64Value());
  return true;
}

unsigned ClipFileImpl::getNumOpenFiles() const {
  MediaObj::ScopeHold hold(m_obj);
  return hold.valid() ? hold->getNumOpenFiles(agent()) : 0;
}

// ---------------------------------------------------------------------------
// Frame timing.

bool ClipFileImpl::setFrameRate(VxFrameRate rate) {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  MediaVideoRate standard = clipVideoRateOf(rate);
  if (standard == videoRateUnknown) return false;
  // Once video track 0 exists the standard can no longer be changed this way.
  if (hold->getTrack(encodeMte(dataTypeVideo, 0))) return false;
  MediaMovieDesc& desc = hold->getDesc();
  m_ticksPerSec = desc.timeScale;
  m_videoRate = standard;
  // For example, a time scale of 90000 at 25 frames per second gives 3600 ticks per frame.
  // m_ticksPerSec has to be set first, as it is the dividend.
  m_ticksPerFrame = FixedPoint<16u>(m_ticksPerSec) / MediaObj::getRealVideoRate(standard);
  desc.setStandard(standard);
  return true;
}

// Fills in timing from the movie and may be called repeatedly. It is const although it stores
// results, so the fields it writes must be mutable.
bool ClipFileImpl::discoverMovieTicks() const {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  MediaMovieDesc& desc = hold->getDesc();
  if (desc.timeScale == 0) return false;
  // Recomputed when the time scale differs from the remembered one; a change of the standard alone
  // doesn't get past this test.
  if (desc.timeScale != m_ticksPerSec) {
    MediaVideoRate standard = desc.standard;
    if (standard == videoRateUnknown) {
      standard = CClipFile::getReferenceFieldRate(0) == 2 ? videoRate25 : videoRate2997;
      // The default is written into the movie's description as well, so the clip and the movie
      // agree on it.
      desc.setStandard(standard);
    }
    m_videoRate = standard;
    m_ticksPerSec = desc.timeScale;
    m_ticksPerFrame = FixedPoint<16u>(m_ticksPerSec) / MediaObj::getRealVideoRate(standard);
  }
  if (m_mpegDiscovered) return true;
  MediaTrackDesc const* track = nullptr;
  MediaClipDesc const* clip = nullptr;
  // Stops at the first track whose last clip is MPEG. Earlier clips of a track are not looked at.
  for (unsigned i = 0, n = hold->getNumTracks(); i < n && !clip; ++i) {
    MediaTrackDesc const* t = hold->getTrack(i);
    unsigned clips = t ? t->getNumClips() : 0;
    MediaClipDesc const* last = clips ? t->getClip(clips - 1) : nullptr;
    if (last && isMpeg(last->getEncoding())) {
      track = t;
      clip = last;
    }
  }
  // m_mpegDiscovered stays false here, so a later call scans again and can find MPEG media that
  // has been added since.
  if (!clip) return true;
  m_mpegDiscovered = true;
  unsigned delay = track->get(MediaPropertyEnum::decodeDelay).value();
  // With adjusted offsets a delay of 2 gives a shift of -2, and a delay of 0 gives -1 through the
  // next line. Without them the shift is 0.
  m_nonMpegShift = m_adjustedOffsets ? -static_cast<int>(delay) : 0;
  if (m_adjustedOffsets && m_nonMpegShift == 0) m_nonMpegShift = -1;
  // Comes after the -1 rule and overrides it: intra-only AVC has no shift, whatever the delay
  // says.
  if (clip->getEncoding() == encodingAvc && clip->getSequenceCoding() == sequenceIntra) m_nonMpegShift = 0;
  // The decode delay is stored for long-GOP material alone; for other MPEG it keeps the value it
  // had.
  if (clip->getSequenceCoding() == sequenceLongGop) m_decodeDelay = m_adjustedOffsets ? delay : 0;
  return true;
}

// ---------------------------------------------------------------------------
// The handle.

CClipFile::CClipFile(bool adjustedOffsets) : impl_(ClipFileImpl::create(adjustedOffsets)) {
  if (clipFileDebug.on(clipFileBits::init))
    debugMsg("CCF%d.ctor,%s\n", impl_->getSerial(), impl_->agent().toString().get());
}

// init() releases the movie while the agent is still intact; freeThis() then destroys the object
// and returns its memory to the pool.
CClipFile::~CClipFile() {
  if (clipFileDebug.on(clipFileBits::init)) debugMsg("CCF%d.dtor\n", impl_->getSerial());
  impl_->init();
  impl_->freeThis();
}

void CClipFile::transferFrom(CClipFile& other) {
  if (clipFileDebug.on(clipFileBits::init))
    debugMsg("CCF%d.transferFrom(CCF%d)\n", impl_->getSerial(), other.impl_->getSerial());
  // Without this test a transfer to itself would close and reset the very clip it should keep.
  if (&other == this) return;
  impl_->close(false);
  impl_->init();
  impl_->transferFrom(*other.impl_);
}

bool CClipFile::create(char const* name, bool embedded, VxFrameRate rate, char const* style, ZiRozidFileType fileType) {
  return impl_->create(name, embedded, rate, style, fileType);
}
bool CClipFile::load(char const* path, bool readOnly, MediaFileType fileType) {
  return impl_->load(path, readOnly, fileType);
}
bool CClipFile::load(OsPathId id, bool readOnly, MediaFileType fileType) { return impl_->load(id, readOnly, fileType); }
bool CClipFile::close(bool closeWriter) { return impl_->close(closeWriter); }
bool CClipFile::del() { return impl_->del(); }
void CClipFile::releaseObj() { impl_->releaseObj(); }
bool CClipFile::rename(char const* newName) { return impl_->rename(newName); }
bool CClipFile::flush(bool arg) { return impl_->flush(arg); }
void CClipFile::adviseLength(unsigned long long length) { impl_->adviseLength(length); }
bool CClipFile::adviseCapacity(unsigned frames) { return impl_->adviseCapacity(frames); }
unsigned CClipFile::getNumOpenFiles() const { return impl_->getNumOpenFiles(); }

// The hold may be empty when no clip is attached, so callers have to check valid() before using
// it.
MediaObj::ScopeHold CClipFile::getObj() const { return MediaObj::ScopeHold(impl_->getPersist()); }
