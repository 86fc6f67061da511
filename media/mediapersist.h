// References to cached movies that outlive a re-read.
//
// MediaObj::Persist holds one counted reference and follows the movie to
// its successor when the cache replaces it with a newer reading of its
// file: the replacing hook sees the successor first, then the reference is
// re-pointed and the changed hook is called. A plain counted pointer keeps
// the old reading until it is released.
//
// MediaObj::ScopeHold holds one counted reference for a scope.
//
// Every change of what a Persist points at runs under the process-wide
// re-reader lock; reading a Persist (preserve, getRefPtr) takes only its
// own lock. The hooks run with those locks held: they must not re-point
// persistent references nor wait for threads that do.
#pragma once

#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/locks.h"
#include "mediaagent.h"
#include "mediaobj.h"

class MediaObj::Persist {
public:
  typedef BridgeHook<Persist const&, bool> ChangedHook;
  typedef BridgeHook<MediaObj&, bool> ReplacingHook;

  Persist() = default;
  // Copies the hooks and takes a reference of its own on the other's object.
  Persist(Persist& other);
  ~Persist();

  // Adopts the caller's reference on obj (null lets go).
  Persist& operator=(MediaObj* obj);
  // Takes a reference of its own on the other's object.
  Persist& operator=(Persist& other);
  // Takes the hold's reference; the hold is left empty.
  Persist& operator=(ScopeHold& hold);

  // A new reference on the object for the caller (null when empty).
  MediaObj* preserve();
  AutoRefPtr<MediaObj> getRefPtr();
  // Re-points the reference to newer during replaceWith, which took the
  // reference it now holds.
  void replace(MediaObj* newer);
  void set(ChangedHook const* hook) { changed_ = hook; }
  void set(ReplacingHook const* hook) { replacing_ = hook; }

  Persist& operator=(Persist const&) = delete;

private:
  typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> RereaderHold;
  // Points at incoming, adopting the reference it brings or taking one; the
  // second form runs with the re-reader lock held and releases it.
  void assign(MediaObj* incoming, bool adopt);
  void assignLocked(MediaObj* incoming, bool adopt, RereaderHold& rereader);

  MediaObj* obj_ = nullptr;
  ChangedHook const* changed_ = nullptr;
  ReplacingHook const* replacing_ = nullptr;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex> lock_;
};

class MediaObj::ScopeHold {
public:
  ScopeHold() = default;
  explicit ScopeHold(MediaObj* obj);
  explicit ScopeHold(Persist& persist);
  ~ScopeHold();
  ScopeHold(ScopeHold const&) = delete;

  ScopeHold& operator=(MediaObj* obj);
  ScopeHold& operator=(Persist& persist);
  ScopeHold& operator=(ScopeHold const& other);

  bool null() const { return obj_ == nullptr; }
  bool valid() const { return obj_ != nullptr; }
  MediaObj* get() const { return obj_; }
  MediaObj* operator->() const { return obj_; }
  // Hands the pointer and its reference to the caller; the hold is empty.
  MediaObj* forget();
  // MediaObj::release(agent, writer) of the held object and its result; 0
  // when empty. The hold is empty afterwards.
  int release(MediaAgent agent, bool writer);

private:
  MediaObj* obj_ = nullptr;
};
