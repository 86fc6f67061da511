// Units of 256 frames and the per-client caches of sets that describe one
// unit each (the key frames of a sync table, the frame types of a
// composition table).
//
// A set is reference counted. The cache holds one reference to every set in
// its list; units are unique in the list and a client owns at most one set.
// A client that asks for a unit nobody holds has its own set re-aimed, so a
// client that reads sequentially refills one set every 256 frames. Sets are
// shared between clients, and a set may be re-aimed by its owner: callers
// hold the media object's lock around a lookup and its use of the set.
#pragma once

#include <cstdint>

#include "foundation/atomiccounter.h"
#include "foundation/autorefptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"

class FileIoClientRec;

class QtFrameSet {
public:
  typedef uint32_t Unit;
  static constexpr unsigned unitFrames = 256;
  static Unit frameToUnit(unsigned long long f) { return static_cast<Unit>(f >> 8); }
  static uint32_t unitToFrame(Unit u) { return u << 8; }
};

// The reference count, link and owner that the cached sets share.
template <class S> class QtUnitSetBase {
public:
  QtUnitSetBase(QtFrameSet::Unit unit, FileIoClientRec* agent) : m_unit(unit), m_agent(agent), m_node(self()) {}
  QtUnitSetBase(QtUnitSetBase const&) = delete;
  QtUnitSetBase& operator=(QtUnitSetBase const&) = delete;

  void preserve() { ++m_refCount; }
  void release() {
    if (--m_refCount == 0) delete &self();
  }
  int getRefCount() const { return m_refCount.getCount(); }
  QtFrameSet::Unit getUnit() const { return m_unit; }
  FileIoClientRec* getAgent() const { return m_agent; }
  void setAgent(FileIoClientRec* a) { m_agent = a; }
  DLinkNode<S>& getNode() { return m_node; }
  S* getNext() const { return m_node.getNextClient(); }
  uint32_t inFrame() const { return QtFrameSet::unitToFrame(m_unit); }
  unsigned long long maxOutFrame() const { return static_cast<unsigned long long>(inFrame()) + 256; }
  bool canHold(unsigned long long f) const { return f >= inFrame() && f < maxOutFrame(); }
  // A new set starts with two references: the cache's and the caller's.
  void reinit(QtFrameSet::Unit unit, FileIoClientRec* agent) {
    self().reset(unit, agent);
    m_refCount = 2;
  }

protected:
  ~QtUnitSetBase() = default;
  void aim(QtFrameSet::Unit unit, FileIoClientRec* agent) {
    m_unit = unit;
    m_agent = agent;
  }

private:
  S& self() { return static_cast<S&>(*this); }

  QtFrameSet::Unit m_unit;
  FileIoClientRec* m_agent;
  DLinkNode<S> m_node;
  AtomicCounter m_refCount{1};
};

// The cache of one table atom: one reference to every set it lists.
template <class S> class QtUnitSetCache {
public:
  explicit QtUnitSetCache(char const* name) : m_list(name, 0) {}
  ~QtUnitSetCache() {
    while (S* s = m_list.popClient()) s->release();
  }
  QtUnitSetCache(QtUnitSetCache const&) = delete;
  QtUnitSetCache& operator=(QtUnitSetCache const&) = delete;

  // The set of that unit; else the agent's own set re-aimed; else a new one.
  AutoReleasePtr<S> get(QtFrameSet::Unit unit, FileIoClientRec* agent) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(m_lock);
    S* own = nullptr;
    for (auto* n = m_list.getHead(); n; n = n->getNext()) {
      S* s = n->getClient();
      if (s->getUnit() == unit) {
        s->preserve();
        return AutoReleasePtr<S>(s);
      }
      if (!own && s->getAgent() == agent) own = s;
    }
    if (own) {
      own->preserve();
      own->reset(unit, agent);
      return AutoReleasePtr<S>(own);
    }
    S* s = new S(unit, agent);
    m_list.append(s->getNode());
    return AutoReleasePtr<S>(s);
  }

  // The set of that unit when one is listed, re-aiming none; null otherwise.
  AutoReleasePtr<S> find(QtFrameSet::Unit unit) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(m_lock);
    for (auto* n = m_list.getHead(); n; n = n->getNext()) {
      S* s = n->getClient();
      if (s->getUnit() == unit) {
        s->preserve();
        return AutoReleasePtr<S>(s);
      }
    }
    return AutoReleasePtr<S>();
  }

  // Drops the agent's sets; one still held elsewhere lives until released.
  void releaseAgent(FileIoClientRec* agent) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(m_lock);
    auto* n = m_list.getHead();
    while (n) {
      auto* next = n->getNext();
      S* s = n->getClient();
      if (s->getAgent() == agent) {
        m_list.isolate(*n);
        s->setAgent(reinterpret_cast<FileIoClientRec*>(this));
        s->release();
      }
      n = next;
    }
  }

  // Drops the sets of a unit whose samples changed: the next use builds
  // them again from the tables; one still held elsewhere lives until
  // released.
  void releaseUnit(QtFrameSet::Unit unit) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(m_lock);
    auto* n = m_list.getHead();
    while (n) {
      auto* next = n->getNext();
      S* s = n->getClient();
      if (s->getUnit() == unit) {
        m_list.isolate(*n);
        s->setAgent(reinterpret_cast<FileIoClientRec*>(this));
        s->release();
      }
      n = next;
    }
  }

  unsigned size() const { return m_list.size(); }

private:
  DLinkedList<S> m_list;
  VexmarPosix::JMutex m_lock;
};
