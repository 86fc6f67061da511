// Holders of references to shared, reference-counted objects.
//
// AutoRefPtr<T>: a shared holder. Each holder owns one reference of its own:
// taking a pointer calls preserve, letting go calls release. Copies share the
// object.
//
// AutoReleasePtr<T>: an adopting holder. It takes over a reference the caller
// already owns and calls release once when it lets go; assignment from
// another holder moves the reference, as AutoPtr moves ownership.
//
// MObjReleasePtr: an adopting holder of one media object that gives the
// reference back on behalf of a client, with the media object's two-argument
// release and the agent and writer flag stored beside it.
//
// None of them locks: one holder is used by one thread at a time. Different
// holders of one object may live on different threads, since preserve and
// release of the object are atomic.
#pragma once

// Tag for the AutoRefPtr constructor that adopts an existing reference.
enum PreReferenced { preReferenced = 0 };

template <class T>
class AutoRefPtr {
public:
  AutoRefPtr() : ptr(nullptr) {}
  AutoRefPtr(T* p) : ptr(p) { if (ptr) ptr->preserve(); }
  // Adopts the reference the caller already owns: no preserve.
  AutoRefPtr(T* p, PreReferenced) : ptr(p) {}
  AutoRefPtr(AutoRefPtr const& src) : ptr(src.ptr) { if (ptr) ptr->preserve(); }
  ~AutoRefPtr() { if (ptr) ptr->release(); }

  // Re-points the holder. The new reference is taken before the old one is
  // given back, so an object that lives only through the old one survives.
  void copy(T* q) {
    if (q == ptr) return;
    if (q) q->preserve();
    T* old = ptr;
    ptr = q;
    if (old) old->release();
  }

  AutoRefPtr& operator=(AutoRefPtr const& src) { copy(src.ptr); return *this; }
  // Takes a reference of its own (unlike AutoReleasePtr, which adopts).
  AutoRefPtr& operator=(T* q) { copy(q); return *this; }
  bool operator==(T* q) const { return ptr == q; }

  T* get() const { return ptr; }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }

  // Gives the held reference back and empties the holder.
  void release() {
    T* old = ptr;
    ptr = nullptr;
    if (old) old->release();
  }

  // Hands the holder's reference to the caller without releasing it.
  T* forget() {
    T* p = ptr;
    ptr = nullptr;
    return p;
  }

private:
  T* ptr;
};

template <class T>
class AutoReleasePtr {
public:
  // Adopts the reference that comes with p.
  AutoReleasePtr(T* p = nullptr) : ptr(p) {}
  // A copy would give one reference back twice. Moving hands it over, so a
  // holder can be returned by value.
  AutoReleasePtr(AutoReleasePtr const&) = delete;
  AutoReleasePtr(AutoReleasePtr&& src) : ptr(src.ptr) { src.ptr = nullptr; }
  ~AutoReleasePtr() { if (ptr) ptr->release(); }

  // Gives the held reference back and adopts the one that comes with q. The
  // pointers are not compared: q brings a reference of its own even when it
  // is the object already held.
  AutoReleasePtr& operator=(T* q) {
    T* old = ptr;
    ptr = q;
    if (old) old->release();
    return *this;
  }

  // Moves the source's reference here; the source is left empty.
  AutoReleasePtr& operator=(AutoReleasePtr const& src) {
    if (&src == this) return *this;
    T* q = src.ptr;
    src.ptr = nullptr;
    return *this = q;
  }

  T* get() const { return ptr; }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }

  // Both hand the reference to the caller and leave the holder empty; no
  // release is called (factories return their new object this way).
  T* forget() const {
    T* p = ptr;
    ptr = nullptr;
    return p;
  }
  T* release() const { return forget(); }

private:
  mutable T* ptr;
};

// The releasing holder of a media object, written over the media object and
// agent types so that it needs only their declarations here. M offers
// release(Agent, bool); Agent is a value type built from a null property set
// for "no particular client".
template <class M, class Agent>
class BasicMObjReleasePtr {
public:
  BasicMObjReleasePtr() : mediaObj(nullptr), agent(nullptr), writer(false) {}
  // Adopts obj's reference, to be given back for agent as a writer's or not.
  BasicMObjReleasePtr(M* obj, Agent const& forAgent, bool asWriter)
      : mediaObj(obj), agent(forAgent), writer(asWriter) {}
  BasicMObjReleasePtr(BasicMObjReleasePtr const&) = delete;
  BasicMObjReleasePtr(BasicMObjReleasePtr&& src)
      : mediaObj(src.forget()), agent(src.agent), writer(src.writer) {}
  ~BasicMObjReleasePtr() { release(); }

  // Gives the held reference back, then takes over the source's object with
  // its agent and writer flag; the source is left empty.
  BasicMObjReleasePtr& operator=(BasicMObjReleasePtr& src) {
    if (&src == this) return *this;
    release();
    mediaObj = src.forget();
    agent = src.agent;
    writer = src.writer;
    return *this;
  }
  BasicMObjReleasePtr& operator=(BasicMObjReleasePtr&& src) { return *this = src; }

  // Hands the object to the caller without releasing it; agent and writer
  // flag stay.
  M* forget() {
    M* p = mediaObj;
    mediaObj = nullptr;
    return p;
  }

  M* get() const { return mediaObj; }
  M* operator->() const { return mediaObj; }

private:
  // The release for the stored agent. It leaves the fields as they are, so
  // only the destructor and the assignment, which replace or end them, call it.
  void release() {
    if (mediaObj) mediaObj->release(agent, writer);
  }

  M* mediaObj;
  Agent agent;
  bool writer;
};

class MediaObj;
class MediaAgent;
typedef BasicMObjReleasePtr<MediaObj, MediaAgent> MObjReleasePtr;
