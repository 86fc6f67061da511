// File identities and path pairs.
//
// OsPathIdAlloc makes synthetic identities for back ends that have none of
// their own: bit 62 set, the 32-bit hash of the path in bits 59..28 and a
// 28-bit serial below. It also remembers which non-local identities exist.
//
// OsPathPair binds one path to its current identity and carries what the
// process-wide OsPathSet and its watcher need: a reference count, one change
// callback with its state, a list node, a serial number, a life probe and
// entries in the operation log.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include "fileio/basicio.h"
#include "foundation/atomiccounter.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/diagnostics.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"

class OsPathPair;

// One operation on a pair, for the process-wide operation log.
struct OppLogEntry {
  enum Op { opNone = 0, opCtor = 1, opPreserve = 2, opRelease = 3, opDtor = 4 };

  int64_t time;
  void const* object;
  uint32_t task;
  uint32_t serial;
  Op op;
  int32_t count;
  uint64_t addresses[5];

  OppLogEntry();
  OppLogEntry(void const* object, unsigned serial, Op op, unsigned count);
  bool belongsTo(void const* o) const { return object == o; }
  static char const* getName(Op op);
  AutoPtr<char> toString() const;
};

class OsPathIdAlloc {
public:
  static OsPathIdAlloc& getRef();

  // h = h * 31 + c over the bytes of the text, each byte as a signed 8-bit value.
  static uint32_t getHash(char const* path);
  // 2^62 + (hash << 28) for an existing path, 0 otherwise. The mask, when
  // given, receives 0xFFFFFFFFF0000000 (every bit above the serial).
  OsPathId alloc(char const* path, unsigned long long* mask);
  // Holds the pair in a ring of the last 100 pairs that asked; for an
  // existing path 2^62 + (hash << 28) + serial, and the mask, when given,
  // receives 0xFFFFFFFFFBFFFFFF.
  OsPathId alloc(OsPathPair* pair, unsigned long long* mask);

  void insert(OsPathId id);
  void remove(OsPathId id);
  bool exists(OsPathId id);
  // Releases every reference of the ring.
  void emptyLru();

  // For tests: the serial the next alloc(pair) uses.
  void setNextSerial(uint32_t serial);

  OsPathIdAlloc() = default;
  ~OsPathIdAlloc();
  OsPathIdAlloc(OsPathIdAlloc const&) = delete;
  OsPathIdAlloc& operator=(OsPathIdAlloc const&) = delete;

  static unsigned const ringSize = 100;
  static uint32_t const serialLimit = 0x0FFFFFFF;

private:
  AutoReleasePtr<OsPathPair>* ring = nullptr;
  uint32_t nextSlot = 0;
  uint32_t nextSerial = 1;
  std::set<OsPathId> known;
  VexmarPosix::JMutex mutex;
};

// The process-wide lock held while any pair changes its path.
class OsPathPairLock {
public:
  static OsPathPairLock* getRef();
  VexmarPosix::JMutex& getLock() { return lock; }

private:
  VexmarPosix::JMutex lock;
};

class OsPathPair : public LifeProbeOn<OsPathPair> {
public:
  typedef BridgeHook<BasicIOTypes::Change const&, bool> ChangeHook;

  struct CbEntry {
    KeptHook<ChangeHook> cb;  // a copy: a forgotten removal calls nothing
    uint64_t version = 0;     // the last version reported
    bool force = false;
    BasicIOTypes::PathWatch watch;
  };

  // A new pair holding two references: the path set's and the creator's.
  static OsPathPair* create(char const* path, OsPathId* id);

  void setPath(char const* path, bool lookupId);
  void setId(OsPathId id);
  OsPathId getIdOfPath();
  OsPathId updateIdIfZero();

  // Each checks the life probe first.
  char const* getCurrentPath() const;
  OsPathId getCurrentId() const;
  CbEntry const& getCb() const;
  DLinkNode<OsPathPair>& getNode();
  int getRefCount() const;
  unsigned getSerial() const;
  // The current path text, without the probe check. Texts handed out stay
  // valid until the pair is destroyed, whatever path it is given later.
  char const* updatePath() const { return path.load(std::memory_order_acquire); }

  unsigned preserve();
  unsigned release();
  // Takes a reference only while another holder than the path set has one
  // (count 2 or more). A pair at 1 is on its way out: its last release is
  // under way and no lookup may revive it.
  bool preserveIfShared();

  void addCb(ChangeHook const* cb, unsigned long long version, BasicIOTypes::PathWatch watch);
  void removeCb(ChangeHook const* cb);
  void forceCb();
  bool checkForChange();

  // "OPP(%p):" with the quoted path (password masked), the count, the
  // identity when nonzero and ",watched" with a callback.
  AutoPtr<char> toString() const;

  void log(OppLogEntry::Op op);
  void log(OppLogEntry::Op op, unsigned serial, int count);
  void notValid(LifeProbeOn<OsPathPair> const& probe) const;

  static AtomicCounter s_serial;
  static unsigned getNextSerial() { return ++s_serial; }

private:
  friend class OsPathSet;
  friend struct OsPathPairTestAccess;   // lets tests reach states no caller can
  OsPathPair(char const* path, OsPathId* id);
  ~OsPathPair();
  OsPathPair(OsPathPair const&) = delete;
  OsPathPair& operator=(OsPathPair const&) = delete;
  bool alive() const;
  void clearCb() { cb = CbEntry(); }

  // A heap path buffer that was replaced; kept until the pair dies.
  struct Retired {
    Retired* next;
    char text[1];
  };

  std::atomic<char*> path{nullptr};
  uint16_t pathCapacity = 1;
  // Starts at 2: the path set's reference and the creator's.
  std::atomic<int> refCount{2};
  OsPathId id;
  CbEntry cb;
  DLinkNode<OsPathPair> node{*this};
  Retired* retired = nullptr;
  char inlinePath[1] = {'\0'};
};
