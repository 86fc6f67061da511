// Persistent references that follow a movie to its re-read successor, the
// scoped hold, and the re-reader lock that serialises every re-pointing.
//
// Every path that re-points a persistent reference holds the re-reader lock
// first. Under it, a Persist's own lock may be held while an object's
// persistent-reference lock is taken, never the other way round.
#include "media/mediapersist.h"

#include <algorithm>

#include "media/cachedmediaobj.h"
#include "media/derivedmedia.h"
#include "media/mediaobjimpl.h"

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> MutexHold;

void addPersist(MediaObj& obj, MediaObj::Persist& p) {
  MutexHold hold(obj.getImpl().getLock());
  obj.getImpl().getPersistList().push_front(&p);
}

void removePersist(MediaObj& obj, MediaObj::Persist& p) {
  MutexHold hold(obj.getImpl().getLock());
  obj.getImpl().getPersistList().remove(&p);
}

// The newer object's length watch becomes a copy of the older one's; the
// watch it had may be in use by a reader and stays until the object goes.
void copyLengthWatch(MediaObj& older, MediaObj& newer) {
  LengthWatch* source = __atomic_load_n(&older.getImpl().getLengthWatch(), __ATOMIC_ACQUIRE);
  if (!source) return;
  newer.getImpl().installLengthWatch(source->copy());
}

}  // namespace

// ---------------------------------------------------------------------------
// The re-reader lock.

RereaderLock& RereaderLock::getRef() {
  static RereaderLock* const instance = new RereaderLock;  // never destroyed
  return *instance;
}

void MediaObj::replaceWith(MediaObj* newer) {
  if (!newer || newer == this) return;
  MutexHold rereader(RereaderLock::getRef());
  // The records are taken out first, so that no two of the locks are ever
  // held together here: under the re-reader lock nobody else re-points or
  // drops a persistent reference meanwhile.
  std::list<Persist*> moving;
  {
    MutexHold hold(impl_->getLock());
    moving.swap(impl_->getPersistList());
  }
  int moved = 0;
  for (Persist* p : moving) {
    newer->preserve();
    p->replace(newer);
    addPersist(*newer, *p);
    ++moved;
  }
  // The references the moved records held; this object may go with the last.
  for (int i = 0; i < moved; ++i) release();
}

// ---------------------------------------------------------------------------
// MediaObj::Persist.

MediaObj::Persist::Persist(Persist& other) : changed_(other.changed_), replacing_(other.replacing_) {
  MutexHold rereader(RereaderLock::getRef());
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> own(lock_);
  obj_ = other.obj_;
  if (obj_) {
    obj_->preserve();
    addPersist(*obj_, *this);
  }
}

MediaObj::Persist::~Persist() { assign(nullptr, true); }

MediaObj::Persist& MediaObj::Persist::operator=(MediaObj* obj) {
  assign(obj, true);
  return *this;
}

MediaObj::Persist& MediaObj::Persist::operator=(Persist& other) {
  if (&other == this) return *this;
  // The other's lock is not taken: its object changes only under the
  // re-reader lock, which is held while it is read.
  MutexHold rereader(RereaderLock::getRef());
  assignLocked(other.obj_, false, rereader);
  return *this;
}

MediaObj::Persist& MediaObj::Persist::operator=(ScopeHold& hold) {
  assign(hold.forget(), true);
  return *this;
}

void MediaObj::Persist::assign(MediaObj* incoming, bool adopt) {
  MutexHold rereader(RereaderLock::getRef());
  assignLocked(incoming, adopt, rereader);
}

void MediaObj::Persist::assignLocked(MediaObj* incoming, bool adopt, RereaderHold& rereader) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> own(lock_);
  MediaObj* previous = obj_;
  if (incoming == previous) {
    own.unlock();
    rereader.unlock();
    if (adopt && incoming) incoming->release();   // the reference it brought
    return;
  }
  if (previous) removePersist(*previous, *this);
  if (incoming) {
    if (!adopt) incoming->preserve();
    addPersist(*incoming, *this);
    if (previous) copyLengthWatch(*previous, *incoming);
  }
  obj_ = incoming;
  own.unlock();
  rereader.unlock();
  if (previous) previous->release();
}

MediaObj* MediaObj::Persist::preserve() {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> own(lock_);
  if (obj_) obj_->preserve();
  return obj_;
}

AutoRefPtr<MediaObj> MediaObj::Persist::getRefPtr() { return AutoRefPtr<MediaObj>(preserve(), preReferenced); }

void MediaObj::Persist::replace(MediaObj* newer) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> own(lock_);
  if (replacing_ && newer) replacing_->callCb(*newer);
  if (obj_ && newer) copyLengthWatch(*obj_, *newer);
  obj_ = newer;
  if (changed_) changed_->callCb(*this);
}

// ---------------------------------------------------------------------------
// MediaObj::ScopeHold.

MediaObj::ScopeHold::ScopeHold(MediaObj* obj) : obj_(obj) {
  if (obj_) obj_->preserve();
}

MediaObj::ScopeHold::ScopeHold(Persist& persist) : obj_(persist.preserve()) {}

MediaObj::ScopeHold::~ScopeHold() {
  if (obj_) obj_->release();
}

MediaObj::ScopeHold& MediaObj::ScopeHold::operator=(MediaObj* obj) {
  if (obj) obj->preserve();
  MediaObj* old = obj_;
  obj_ = obj;
  if (old) old->release();
  return *this;
}

MediaObj::ScopeHold& MediaObj::ScopeHold::operator=(Persist& persist) {
  MediaObj* incoming = persist.preserve();
  MediaObj* old = obj_;
  obj_ = incoming;
  if (old) old->release();
  return *this;
}

MediaObj::ScopeHold& MediaObj::ScopeHold::operator=(ScopeHold const& other) {
  if (&other == this) return *this;
  MediaObj* old = obj_;
  obj_ = nullptr;
  if (old) old->release();
  obj_ = other.obj_;
  if (obj_) obj_->preserve();
  return *this;
}

MediaObj* MediaObj::ScopeHold::forget() {
  MediaObj* obj = obj_;
  obj_ = nullptr;
  return obj;
}

int MediaObj::ScopeHold::release(MediaAgent agent, bool writer) {
  if (!obj_) return 0;
  MediaObj* obj = obj_;
  obj_ = nullptr;
  return obj->release(agent, writer);
}
