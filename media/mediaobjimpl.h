// The private state of one media object, and the statics of the media
// object framework that its source files share.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fileio/basicio.h"
#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "foundation/refcount.h"
#include "media/mediafilelist.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"

class LengthWatch;
class MediaClipDesc;
class MediaIoBuf;
class MediaRecordTracker;
struct MediaReaderDesc;
struct MediaWriterDesc;
template <class D> class Registrar;

// Debug variables of the framework.
extern DebuggerOn mediaObjDbg;          // 26 bits, see mediaObjBits
extern DebuggerOn mediaValidate;        // 6 bits; any bit turns validation on
extern DebuggerOn mediaCacheDuration;   // 16.16 fixed-point seconds, 65536
extern DebuggerOn mediaZombieTime;      // seconds, 1
extern DebuggerOn validatePcmThresh;    // "validatePcmPowerLimit", 16

// The bits of mediaObjDbg that the framework tests.
namespace mediaObjBits {
enum : unsigned {
  listObjects = 0,
  status = 1,
  flushAllObjects = 2,
  announceParamId = 3,
  openTrace = 4,
  ctor = 5,
  reference = 6,
  morph = 7,
  cacheActivity = 8,
  rereadActivity = 9,
  rereadErrors = 10,
  renameActivity = 11,
  permissionChange = 12,
  fileOp = 13,
  ignoreClipProps = 14,
  write = 15,
  mediaCache = 16,
  synthFrameN = 17,
  record1 = 18,
  record2 = 19,
  wrapInTlmo = 20,
  lumivaneNaming = 21,
  validation = 22,
  writerCount = 23,
  ignoreMissingMedia = 24,
  essenceStats = 25,
};
}  // namespace mediaObjBits

// The bits of mediaValidate.
namespace mediaValidateBits {
enum : unsigned { mpeg = 0, mpegStats = 1, mpegNoZeroPad = 2, pcm = 3, pcmStats = 4, s436 = 5 };
}  // namespace mediaValidateBits

class MediaObjImpl {
public:
  MediaObjImpl(MediaObj& obj, unsigned long long version, MediaObj::CacheRefValue cacheRefValue);
  ~MediaObjImpl();
  MediaObjImpl(MediaObjImpl const&) = delete;
  MediaObjImpl& operator=(MediaObjImpl const&) = delete;

  // Written under the cache lock; read by release() on any thread.
  OsPathId getCacheId() const { return OsPathId(cacheId_.load(std::memory_order_relaxed)); }
  // Clips keep the path they place samples in: a new one is a layout change.
  void setCacheId(OsPathId id) {
    cacheId_.store(id.getId(), std::memory_order_relaxed);
    MediaClipDesc::noteLayoutChange();
  }
  OsPathId getFileId() const { return fileId_; }
  void setFileId(OsPathId id) { fileId_ = id; }
  bool isCached() const { return cached_; }
  void setCached(bool cached) { cached_ = cached; }

  int getWriterCount() const { return writerCount_; }
  void incWriterCnt() { ++writerCount_; }
  void decWriterCnt() { --writerCount_; }
  bool isWritable() const { return writerCount_ >= 1; }
  // Set when the last writer of this process has left: the object still
  // holds the writer's own view of what it wrote, which need not be what a
  // reader finds in the finished file (the sound's last coded frames, the
  // movie's stated length): a reader of this process reads the file, and
  // the object serves only where no reading takes its place.
  bool isWritersView() const { return writersView_; }
  void setWritersView(bool view) { writersView_ = view; }

  PrivMovieDesc<MediaObj>& getDesc() { return desc_; }
  PrivMovieDesc<MediaObj> const& getDesc() const { return desc_; }
  MediaFileList& getFileList() { return files_; }
  RefCount& getRefCount() { return refCount_; }
  AtomicCounter& getMorphCount() { return morphCount_; }

  // Written by release() on any thread just before the count drops to the
  // cache's one reference, and read by the cache's expiry before it may
  // delete the object; expiry stamps an idle object that has no stamp.
  unsigned long long getLastReleaseTime() const { return lastReleaseTime_.load(std::memory_order_acquire); }
  void setLastReleaseTime(unsigned long long t) { lastReleaseTime_.store(t, std::memory_order_release); }
  unsigned long long getCreationTime() const { return creationTime_; }
  bool getExpiryMark() const { return expiryMark_; }
  void setExpiryMark(bool m) { expiryMark_ = m; }
  // Read by openers of other threads while the cache re-versions a movie.
  unsigned long long getVersion() const { return version_.load(std::memory_order_relaxed); }
  void setVersion(unsigned long long v) { version_.store(v, std::memory_order_relaxed); }

  // The buffer of getSourceUmid: at least n bytes, kept until the next call.
  char* sourceUmidBuffer(unsigned n);
  MediaRecordTracker*& getRecordTracker() { return recordTracker_; }
  std::list<MediaObj::Persist*>& getPersistList() { return persist_; }
  unsigned getSerialNum() const { return serialNum_; }
  MediaVideoRate getVideoRate() const { return videoRate_; }
  void setVideoRate(MediaVideoRate r) { videoRate_ = r; }
  LengthWatch*& getLengthWatch() { return lengthWatch_; }
  // Puts a watch in place. Readers take the current one without a lock, so
  // the watch it displaces is kept until the object goes.
  void installLengthWatch(LengthWatch* watch);
  VexmarPosix::JMutex& getLock() { return lock_; }
  // The lock of what an object's readers change as they read: an index
  // that grows as samples are asked for, a length found on the way.
  // Recursive. A format whose lookup grows such state holds it while it
  // does; the framework holds it while it asks a shared object for its
  // version, which such a format may bring up to date. Lookups of fixed
  // layouts change nothing and never take it. isLockedTask() tells a
  // format whether its caller holds it.
  typedef VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> ReadStateLock;
  ReadStateLock& getReadStateLock() const { return readStateLock_; }
  MediaContainment getContainment() const { return containment_; }
  void setContainment(MediaContainment c) { containment_ = c; }
  // What the reader said of the file as it opened it, as an information
  // note (the streams it left out): an opener the cache shares the object
  // with hears it too. Set before the object is shared; a success without
  // a note when the reader said nothing.
  void setOpenNote(OpResult const& result);
  OpResult getOpenNote() const;

  // Live implementation records and the serial counter, both from 0.
  static AtomicCounter active;
  static AtomicCounter sSerialNum;

  // ---- Finished by the opening and cache layers ----

  // The two format registrars, built on first use.
  static Registrar<MediaReaderDesc>& getReaderReg();
  static Registrar<MediaWriterDesc>& getWriterReg();
  // The writer description of a file type, else of a style; code 8 when
  // neither is registered.
  static OpResult lookup(MediaFileType type, MediaWriterDesc& desc, char const* style);
  // Whether the cache of open objects has been created.
  static bool cacheExists();
  // The frames that may be read while the file may still grow, through the
  // object's length watch, made on first use.
  static unsigned long long getReadSafeFrameCount(MediaObj const* obj);
  // Free what the sample I/O layers create on demand.
  static void destroy(LengthWatch* watch);
  static void destroy(MediaRecordTracker* tracker);

private:
  std::atomic<unsigned long long> cacheId_{0};
  OsPathId fileId_;
  bool cached_ = false;
  int writerCount_ = 0;
  bool writersView_ = false;
  PrivMovieDesc<MediaObj> desc_;
  MediaFileList files_;
  RefCount refCount_;
  AtomicCounter morphCount_{0};
  std::atomic<unsigned long long> lastReleaseTime_{0};
  unsigned long long creationTime_;
  bool expiryMark_ = false;
  std::atomic<unsigned long long> version_;
  AutoArrayPtr<char> sourceUmid_;
  unsigned sourceUmidSize_ = 0;
  MediaRecordTracker* recordTracker_ = nullptr;   // owned
  std::list<MediaObj::Persist*> persist_;
  unsigned serialNum_;
  MediaVideoRate videoRate_ = videoRate2997;
  LengthWatch* lengthWatch_ = nullptr;   // owned
  std::vector<LengthWatch*> displacedWatches_;   // owned; under lock_
  VexmarPosix::JMutex lock_;
  mutable ReadStateLock readStateLock_;
  MediaContainment containment_ = static_cast<MediaContainment>(0);
  struct OpenNote {
    int code;
    OpSubsystem subsystem;
    OpCodeLocation location;
    std::string text;
  };
  std::unique_ptr<OpenNote> openNote_;
};

// ---- Finished by sample validation ----

// What is wrong with a buffer of PCM samples of the clip, or null; called
// only while mediaValidate bit 3 ("pcm") is set.
AutoPtr<char> validateClipPcm(MediaClipDesc const& clip, vendrix_OBUF* buffer);
AutoPtr<char> validateClipPcm(MediaClipDesc const& clip, MediaIoBuf const& buffer);

// Marks the clip-property list in the object's movie user data as soft
// (kept out of what a file that cannot be written saves), making the set
// when there is none.
void markClipPropertiesSoft(MediaObj& obj);

// What the media object asks of its movie user data. The user data sits on
// the floor above and installs these as it makes its first set; an object
// has no set to ask before that.
struct MovieUserDataCalls {
  char const* (*umid)(UserDataSet const& movie);   // the UMID it carries, or null
  void (*markClipPropertiesSoft)(UserDataSet& movie);
};
void installMovieUserDataCalls(MovieUserDataCalls const* calls);
