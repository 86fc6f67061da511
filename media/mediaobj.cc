// The media object core: construction and destruction, reference counting,
// version and state, and the default answers of the capability slots.
#include "fileio/pathparser.h"
#include "mediaobj.h"

#include <atomic>
#include <string>

#include "foundation/clock.h"
#include "foundation/messages.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "media/mediaobjimpl.h"
#include "mediatrackdesc.h"

namespace {

// The morph-count error of the destructor is logged once per process.
std::atomic<bool> morphAtDtorReported{false};

char const* orNil(char const* path) { return path && *path ? path : "(nil)"; }

// "MO@%p::preserve-->%d,%s\n" and "MO@%p::release-->%d,%s\n" with the
// caller's stack; an error when the count went wrong.
void traceCount(void const* obj, char const* what, int n, bool wrong) {
  AutoPtr<char> stack = getStackTrace();
  if (wrong) errorMsg("MO@%p::%s-->%d,%s\n", obj, what, n, stack.get());
  else debugMsg("MO@%p::%s-->%d,%s\n", obj, what, n, stack.get());
}

}  // namespace

IBase::~IBase() = default;

// ---------------------------------------------------------------------------
// The implementation record.

MediaObjImpl::MediaObjImpl(MediaObj& obj, unsigned long long version, MediaObj::CacheRefValue cacheRefValue)
    : desc_(obj, fileTypeUnknown, 1, false, encodingUnknown, videoRateUnknown, 0),
      refCount_(false, static_cast<int>(cacheRefValue) + 1),
      creationTime_(static_cast<unsigned long long>(Clock::nowRelative())),
      version_(version),
      serialNum_(static_cast<unsigned>(++sSerialNum)) {
  ++active;
}

MediaObjImpl::~MediaObjImpl() {
  --active;
  destroy(lengthWatch_);
  lengthWatch_ = nullptr;
  for (LengthWatch* w : displacedWatches_) destroy(w);
  displacedWatches_.clear();
  destroy(recordTracker_);
  recordTracker_ = nullptr;
}

void MediaObjImpl::installLengthWatch(LengthWatch* watch) {
  LengthWatch* displaced = __atomic_exchange_n(&lengthWatch_, watch, __ATOMIC_ACQ_REL);
  if (!displaced) return;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(lock_);
  displacedWatches_.push_back(displaced);
}

char* MediaObjImpl::sourceUmidBuffer(unsigned n) {
  if (!sourceUmid_.get() || sourceUmidSize_ < n) {
    sourceUmid_ = new char[n];
    sourceUmidSize_ = n;
  }
  return sourceUmid_.get();
}

void MediaObjImpl::setOpenNote(OpResult const& result) {
  OpResult::Note const* note = result.getNote();
  if (!result.success() || !note) {
    openNote_.reset();
    return;
  }
  AutoPtr<char> const text = note->toBareString();
  openNote_.reset(new OpenNote{note->getCode(), note->getSubsystem(), note->getLocation(),
                               text.get() ? text.get() : ""});
}

OpResult MediaObjImpl::getOpenNote() const {
  if (!openNote_) return OpResult();
  return OpResult(OpResult::InfoType, openNote_->code, openNote_->subsystem, openNote_->location,
                  openNote_->text.c_str());
}

// ---------------------------------------------------------------------------
// Lifetime.

MediaObj::MediaObj(unsigned long long version, CacheRefValue cacheRefValue)
    : impl_(new MediaObjImpl(*this, version, cacheRefValue)), validity_(kValidWord) {
  if (mediaObjDbg.on(mediaObjBits::ctor))
    debugMsg("MO@%p::ctor,%d tot\n", static_cast<void*>(this), MediaObjImpl::active.getCount());
}

MediaObj::~MediaObj() {
  validity_.store(0, std::memory_order_release);
  int count = impl_->getRefCount().getCount();
  int morphs = impl_->getMorphCount().getCount();
  if (morphs > 0 && !morphAtDtorReported.exchange(true))
    errorMsg("MO::dtor: non-zero morph count for %s (%d)\n",
             PathParser::masked(orNil(impl_->getFileList().getPath(0))).get(), morphs);
  bool writers = impl_->getWriterCount() != 0 && mediaObjDbg.on(mediaObjBits::permissionChange);
  if (count != 0 || impl_->isCached() || !impl_->getPersistList().empty() || writers ||
      mediaObjDbg.on(mediaObjBits::ctor))
    debugMsg("MO@%p::dtor,%dactive,%dclients,%dwriters,%sref=%d%s\n", static_cast<void*>(this),
             MediaObjImpl::active.getCount(), static_cast<int>(impl_->getPersistList().size()),
             impl_->getWriterCount(), impl_->isCached() ? "cached," : "", count, count < 0 ? ",process blocked" : "");
  // Released more often than preserved: someone may still be using it.
  while (impl_->getRefCount().getCount() < 0) waitMsec(1000);
  delete impl_;
  impl_ = nullptr;
}

int MediaObj::preserve() {
  int n = impl_->getRefCount().preserve();
  if (n <= 1 || mediaObjDbg.on(mediaObjBits::reference)) traceCount(this, "preserve", n, n <= 1);
  return n;
}

int MediaObj::release() {
  bool cachedId = impl_->getCacheId() != 0;
  // The object is read and written before the count drops: once it is 1
  // the cache may delete the object at any moment, once it is 0 another
  // holder may. So the release that is about to leave only the cache's
  // reference stamps its time first.
  int morphs = impl_->getMorphCount().getCount();
  std::string path = morphs > 2 ? orNil(impl_->getFileList().getPath(0)) : "";
  bool stamped = cachedId && impl_->getRefCount().getCount() == 2;
  if (stamped) impl_->setLastReleaseTime(static_cast<unsigned long long>(Clock::nowRelative()));
  int n = impl_->getRefCount().release();
  if (n < 0 || (n == 0 && cachedId) || mediaObjDbg.on(mediaObjBits::reference)) traceCount(this, "release", n, n < 0);
  if (n == 0 && !cachedId) {
    delete this;
    return 0;
  }
  // Nothing of the object is touched from here on, even when another
  // release came in between and this one reached 1 without a stamp: the
  // cache may delete it now. The cache's expiry starts the clock of an
  // idle object that has none.
  if (n > 2 && morphs > 2) warningMsg("MO::release: %s ref cnt now %d and morph ongoing\n", path.c_str(), n);
  return n;
}

RefCount& MediaObj::getRefCount() const { return impl_->getRefCount(); }
int MediaObj::getReferenceCount() const { return impl_->getRefCount().getCount(); }
unsigned MediaObj::getSerialNum() const { return impl_->getSerialNum(); }
MediaFileList& MediaObj::getMediaFileList() const { return impl_->getFileList(); }

SwVersion MediaObj::getThisSwVersion() { return SwVersion(7, 3, 0, 0); }

bool MediaObj::init() { return Subsystem::Registry::initSubsystems(); }

bool MediaObj::shutdown() {
  if (MediaObjImpl::cacheExists()) flushAll(nullptr);
  return Subsystem::Registry::shutdownSubsystems();
}

// ---------------------------------------------------------------------------
// Identities, version and state.

OsPathId MediaObj::getFileId() const { return impl_->getFileId(); }
OsPathId MediaObj::getPathId() const { return impl_->getCacheId(); }

OsPathId MediaObj::getPathId(MediaIdRec* id) const {
  return impl_->getFileList().getPathId(MediaFileList::toIndex(id));
}

void MediaObj::setCacheId(OsPathId id) { impl_->setCacheId(id); }
void MediaObj::setCachedFileId(OsPathId id) { impl_->setFileId(id); }

unsigned long long MediaObj::getVersion() const {
  if (getDesc().writable || hasState(liveVersionState)) impl_->setVersion(impl_->getFileList().getVersion());
  return impl_->getVersion();
}

void MediaObj::setVersion(unsigned long long version, bool) { impl_->setVersion(version); }
unsigned MediaObj::getState() const { return noState; }
SwVersion MediaObj::getMediaLayerVersion() const { return SwVersion(); }

// The base's own description; formats return descriptions they hold.
MediaMovieDesc& MediaObj::getDesc() { return impl_->getDesc(); }
MediaMovieDesc const& MediaObj::getDesc() const { return impl_->getDesc(); }

// ---------------------------------------------------------------------------
// Capability defaults.

bool MediaObj::isVexmarMovie() const { return false; }
MediaTrackDesc* MediaObj::createTranslationTrack(unsigned, MediaFileType, OpResult&) { return nullptr; }
bool MediaObj::acceptSideBandFiles(char const*, std::list<std::string> const&) const { return false; }
void MediaObj::getSideBandFiles(std::string&, std::list<std::string>&) {}
bool MediaObj::canHaveSideBandFiles() const { return false; }
bool MediaObj::tracksMustBeAligned() const { return false; }
bool MediaObj::sizesSamplesOnWrite(MediaTrackDesc const&) const { return false; }
bool MediaObj::supportsEmptyEdits() const { return false; }
bool MediaObj::isStream() const { return true; }
bool MediaObj::canHaveRefMedia() const { return false; }
unsigned MediaObj::getPlayoutIopExtra() const { return 0; }
void* MediaObj::getParseRoot() { return nullptr; }
UserDataSet const* MediaObj::getUserDataMovie() const { return nullptr; }
UserDataSet* MediaObj::getUserDataMovie(bool) { return nullptr; }
std::list<MediaObj*> MediaObj::getExternalRefMediaObj() const { return std::list<MediaObj*>(); }

OpResult privMovieDescUnsupported(char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, mediaCoreOpSubsystem,
                  OpCodeLocation("shared/include/mediaobj", function, line));
}
