// File identities, path pairs and the operation log of pairs.
#include "fileio/ospathid.h"

#include <cstring>
#include <mutex>
#include <new>

#include "fileio/bufferedlayer.h"
#include "fileio/fileiodebug.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "fileio/tracefileio.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/thread.h"

// Makes synthetic file identities and manages reference-counted pairs of a path and its identity.
// A pair looks up its identity through the buffered layer when its path is set, and
// checkForChange() later compares file versions and calls the pair's hook. OsPathIdAlloc builds
// identities from a path hash and a serial, and its ring holds references to pairs it has served.
// Texts change under one lock shared by the pairs, while readers load the text pointer atomically.
// Construction, destruction and reference changes go to a log that is shown when a count or a pair
// turns out wrong.
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> MutexGuard;
typedef MemoryLogOn<OppLogEntry, 10> OppLog;

AtomicCounter OsPathPair::s_serial{1};

// ---- OppLogEntry -------------------------------------------------------------

OppLogEntry::OppLogEntry() : time(0), object(nullptr), task(0), serial(0), op(opNone), count(0) {
  memset(addresses, 0, sizeof(addresses));
}

OppLogEntry::OppLogEntry(void const* object, unsigned serial, Op op, unsigned count)
    : time(Clock::nowRelative()), object(object), task(taskGetId()), serial(serial), op(op),
      count(static_cast<int32_t>(count)) {
  // toString() stops at the first zero address, so slots the stack trace does not fill must be
  // zero.
  memset(addresses, 0, sizeof(addresses));
  unsigned long addrs[5] = {0, 0, 0, 0, 0};
  unsigned n = getStackTrace(addrs, 5, 1);
  for (unsigned i = 0; i < n && i < 5; ++i) addresses[i] = addrs[i];
}

char const* OppLogEntry::getName(Op op) {
  static char const* const names[] = {"?", "ctor", "preserve", "release", "dtor"};
  unsigned i = static_cast<unsigned>(op);
  return i >= 1 && i <= 4 ? names[i] : "?";
}

AutoPtr<char> OppLogEntry::toString() const {
  FormatStr s("%s,ref=%d,%p,t=%lld,tsk=0x%x,", getName(op), count, object, static_cast<long long>(time), task);
  for (unsigned i = 0; i < 5 && addresses[i]; ++i) s.format(" 0x%lx", static_cast<unsigned long>(addresses[i]));
  return s;
}

// ---- OsPathIdAlloc --------------------------------------------------------------

OsPathIdAlloc& OsPathIdAlloc::getRef() {
  static std::once_flag once;
  static OsPathIdAlloc* instance = nullptr;
  // The instance is not deleted here, so a pair that dies late in the process can still call
  // remove() on it.
  std::call_once(once, [] { instance = new OsPathIdAlloc(); });
  return *instance;
}

OsPathIdAlloc::~OsPathIdAlloc() {
  emptyLru();
  delete[] ring;
}

// Multiplies by 31 and adds each byte, modulo 2^32: "ab" gives 97 * 31 + 98 = 3105. Bytes count as
// signed, so 0xE9 adds 0xFFFFFFE9 on every platform, whatever the sign of plain char.
uint32_t OsPathIdAlloc::getHash(char const* path) {
  uint32_t h = 0;
  if (!path) return 0;
  for (char const* p = path; *p; ++p) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  return h;
}

// Bit 62 marks the identity as synthetic, the hash fills bits 28 to 59 and the low 28 bits stay 0.
// "ab" with hash 0xC21 becomes 0x400000C210000000. Equal texts get equal identities here, and a
// path that does not exist gets 0.
OsPathId OsPathIdAlloc::alloc(char const* path, unsigned long long* mask) {
  if (!bufferedlayer::exists(path)) return OsPathId(0);
  if (mask) *mask = 0xFFFFFFFFF0000000ull;
  return OsPathId((1ull << 62) + (static_cast<unsigned long long>(getHash(path)) << 28));
}

OsPathId OsPathIdAlloc::alloc(OsPathPair* pair, unsigned long long* mask) {
  // A reference pushed out of the ring is given back only after the mutex is
  // released: the last release of a pair takes the path set's lock.
  AutoReleasePtr<OsPathPair> pushedOut;
  unsigned serial;
  {
    MutexGuard guard(mutex);
    if (!ring) ring = new AutoReleasePtr<OsPathPair>[ringSize];
    // This reference belongs to the ring slot and is taken even if the file turns out not to
    // exist. A null pair still pushes out the oldest slot and then answers 0.
    if (pair) pair->preserve();
    pushedOut = ring[nextSlot].forget();
    ring[nextSlot] = pair;
    nextSlot = (nextSlot + 1) % ringSize;
    if (!pair) return OsPathId(0);
    serial = nextSerial;
  }
  char const* path = pair->getCurrentPath();
  if (!bufferedlayer::exists(path)) return OsPathId(0);
  {
    MutexGuard guard(mutex);
    // The serial is read and advanced under one lock, so two concurrent calls cannot draw the same
    // number. A path that does not exist uses up no serial.
    serial = nextSerial;
    if (++nextSerial >= serialLimit) nextSerial = 0;
  }
  if (mask) *mask = 0xFFFFFFFFFBFFFFFFull;
  // Adding the serial tells pairs with the same text apart: hash 0xC21 and serial 5 give
  // 0x400000C210000005.
  return OsPathId((1ull << 62) + (static_cast<unsigned long long>(getHash(path)) << 28) + serial);
}

void OsPathIdAlloc::setNextSerial(uint32_t serial) {
  MutexGuard guard(mutex);
  nextSerial = serial % serialLimit;
}

void OsPathIdAlloc::insert(OsPathId id) {
  if (id == 0ull || id.isLocal()) return;
  MutexGuard guard(mutex);
  known.insert(id);
}

void OsPathIdAlloc::remove(OsPathId id) {
  if (id == 0ull || id.isLocal()) return;
  MutexGuard guard(mutex);
  known.erase(id);
}

// Local identities are taken as existing without a lookup, since insert() does not record them.
// Identity 0 is not local and is not recorded either, so the answer for it is false.
bool OsPathIdAlloc::exists(OsPathId id) {
  if (id.isLocal()) return true;
  MutexGuard guard(mutex);
  return known.count(id) != 0;
}

void OsPathIdAlloc::emptyLru() {
  // Declared outside the locked scope, so the references are given back after the mutex is free.
  // The last release runs the pair's destructor, which calls remove() and takes this same mutex.
  AutoReleasePtr<OsPathPair> taken[ringSize];
  {
    MutexGuard guard(mutex);
    if (!ring) return;
    for (unsigned i = 0; i < ringSize; ++i) taken[i] = ring[i].forget();
  }
}

// ---- OsPathPairLock -----------------------------------------------------------

OsPathPairLock* OsPathPairLock::getRef() {
  static std::once_flag once;
  static OsPathPairLock* instance = nullptr;
  std::call_once(once, [] { instance = new OsPathPairLock(); });
  return instance;
}

// ---- OsPathPair ---------------------------------------------------------------

OsPathPair* OsPathPair::create(char const* path, OsPathId* id) { return new OsPathPair(path, id); }

// A given identity survives only if the path is not empty and the file does not exist; otherwise
// setPath() replaces it with the looked-up identity or 0.
OsPathPair::OsPathPair(char const* p, OsPathId* givenId)
    : LifeProbeOn<OsPathPair>(getNextSerial()), id(givenId ? *givenId : OsPathId(0)) {
  // setPath() compares the current text with inlinePath, so the pointer must be set before the
  // call.
  path.store(inlinePath);
  setPath(p, true);
  if (fileioDebug.on(fioDbgPathPair)) debugMsg("    ctor %s\n", toString().get());
  log(OppLogEntry::opCtor);
}

OsPathPair::~OsPathPair() {
  log(OppLogEntry::opDtor);
  if (fileioDebug.on(fioDbgPathPair)) debugMsg("    dtor %s\n", toString().get());
  // A synthetic identity is the pair's own (its serial is never handed out
  // again): known only while the pair lives, or the set of known identities
  // would grow by one for every path the process ever met.
  OsPathIdAlloc::getRef().remove(id);
  char* current = path.load();
  // The pointer leads to the text inside a Retired record; stepping back by the member's offset
  // gives the address that operator new returned.
  if (current != inlinePath) ::operator delete(reinterpret_cast<Retired*>(current - offsetof(Retired, text)));
  while (retired) {
    Retired* r = retired;
    retired = r->next;
    ::operator delete(r);
  }
  node.isolate();
}

bool OsPathPair::alive() const { return LifeProbeOn<OsPathPair>::validate(); }

void OsPathPair::setPath(char const* p, bool lookupId) {
  if (!alive()) return;
  // Counts the terminator, so "abc" gives 4, while null and the empty string both give 1 and take
  // the branch that clears the identity.
  size_t n = p ? strlen(p) + 1 : 1;
  {
    MutexGuard guard(OsPathPairLock::getRef()->getLock());
    char* current = path.load();
    if (n == 1) {
      if (current != inlinePath) {
        path.store(inlinePath, std::memory_order_release);
        Retired* r = reinterpret_cast<Retired*>(current - offsetof(Retired, text));
        r->next = retired;
        retired = r;
      }
      pathCapacity = 1;
      id = 0;
      return;
    }
    // The inline buffer stands for the empty text and is not written here, so the first real path
    // gets a heap buffer whatever its length.
    if (current == inlinePath || pathCapacity < n) {
      // Texts handed out by getCurrentPath() stay valid: a replaced buffer
      // is kept until the pair dies.
      Retired* fresh = static_cast<Retired*>(::operator new(offsetof(Retired, text) + n));
      fresh->next = nullptr;
      memcpy(fresh->text, p, n);
      // Published only after the copy is complete; the release store pairs with the acquire load
      // in getCurrentPath(). The old buffer joins the retired list instead of being freed, which
      // also keeps p usable if it points into it.
      path.store(fresh->text, std::memory_order_release);
      if (current != inlinePath) {
        Retired* r = reinterpret_cast<Retired*>(current - offsetof(Retired, text));
        r->next = retired;
        retired = r;
      }
      // The capacity has 16 bits, and the cap can only understate it. A text of 70000 bytes
      // records 65535, so another of 70000 gets a new buffer instead of relying on a truncated
      // number.
      pathCapacity = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    } else {
      // The new text may be a part of the current one, so the regions can overlap.
      memmove(current, p, n);
    }
  }
  // The lookup calls into the buffered layer, so it runs after the path lock is released.
  if (lookupId) id = getIdOfPath();
}

void OsPathPair::setId(OsPathId newId) { id = newId; }

// An empty path or a missing file leaves the present identity as the answer, so a file that has
// gone does not lose it.
OsPathId OsPathPair::getIdOfPath() {
  char const* p = updatePath();
  if (*p && bufferedlayer::exists(p)) return bufferedlayer::idOfPath(this, nullptr);
  return id;
}

OsPathId OsPathPair::updateIdIfZero() {
  if (id == 0ull) return OsPathSet::getRef().updateId(this, OsPathId(0));
  return id;
}

// A pair that fails its probe was destroyed or never built: it is reported
// and its fields are not used.
char const* OsPathPair::getCurrentPath() const {
  if (!alive()) return "";
  return path.load(std::memory_order_acquire);
}
OsPathId OsPathPair::getCurrentId() const {
  if (!alive()) return OsPathId(0);
  return id;
}
OsPathPair::CbEntry const& OsPathPair::getCb() const {
  // The function returns a reference, so an invalid pair needs an empty entry that outlives the
  // call.
  static CbEntry const none;
  if (!alive()) return none;
  return cb;
}
DLinkNode<OsPathPair>& OsPathPair::getNode() {
  alive();
  return node;
}
int OsPathPair::getRefCount() const {
  if (!alive()) return 0;
  return refCount.load();
}
unsigned OsPathPair::getSerial() const {
  if (!alive()) return 0;
  return LifeProbeOn<OsPathPair>::getSerial();
}

void OsPathPair::log(OppLogEntry::Op op) { log(op, LifeProbeOn<OsPathPair>::getSerial(), refCount.load()); }

// Takes serial and count as values and uses the pair only as an address, so release() can call it
// after dropping its reference.
void OsPathPair::log(OppLogEntry::Op op, unsigned serial, int count) {
  OppLog::getRef().addEntry(OppLogEntry(this, serial, op, static_cast<unsigned>(count)));
}

unsigned OsPathPair::preserve() {
  if (!alive()) return 0;
  int n = ++refCount;
  log(OppLogEntry::opPreserve, LifeProbeOn<OsPathPair>::getSerial(), n);
  // A result of 1 or less means that the count was already 0 or below, so nobody held the pair
  // when this reference was taken.
  if (n <= 1) {
    errorMsg("OPP(%p)::preserve: %s%s refcount=%d!\n", static_cast<void*>(this), "internal error: ",
             PathParser::masked(updatePath()).get(), n);
    OppLog::getRef().show(this);
  } else if (n == 2 && fileioDebug.on(fioDbgOsPathPair)) {
    debugMsg("OPP(%p)::preserve: %s%s refcount=%d!\n", static_cast<void*>(this), "note: ",
             PathParser::masked(updatePath()).get(), n);
    OppLog::getRef().show(this);
  }
  return static_cast<unsigned>(n);
}

unsigned OsPathPair::release() {
  if (!alive()) return 0;
  // The serial is read while this reference still holds the pair: once
  // the count drops, another thread's last release may delete it.
  unsigned const serial = LifeProbeOn<OsPathPair>::getSerial();
  int n = --refCount;
  log(OppLogEntry::opRelease, serial, n);
  // A drop to 1 goes to the path set, whose answer becomes the result; a drop to 0 deletes the
  // pair here. From 3 to 2 nothing more happens and 2 is returned.
  if (n == 1) return OsPathSet::getRef().releaseEntry(*this);
  if (n == 0) delete this;
  return static_cast<unsigned>(n < 0 ? 0 : n);
}

// Adds a reference only while at least two exist, because a count of 1 is the state that release()
// hands to the path set. If the count falls from 2 to 1 in between, the exchange fails, reloads n
// as 1 and the loop ends with false.
bool OsPathPair::preserveIfShared() {
  if (!alive()) return false;
  int n = refCount.load();
  while (n >= 2) {
    if (refCount.compare_exchange_weak(n, n + 1)) {
      log(OppLogEntry::opPreserve, LifeProbeOn<OsPathPair>::getSerial(), n + 1);
      return true;
    }
  }
  return false;
}

// A pair has room for one hook: a different one is reported and then replaces the old one. The
// version given here is the baseline for the next checkForChange().
void OsPathPair::addCb(ChangeHook const* newCb, unsigned long long version, BasicIOTypes::PathWatch watch) {
  if (!alive()) return;
  if (cb.cb && cb.cb != newCb)
    errorMsg("OsPathPair: multiple callbacks on %s not implemented!\n", PathParser::masked(updatePath()).get());
  cb.cb = newCb;
  cb.version = version;
  cb.watch = watch;
}

void OsPathPair::removeCb(ChangeHook const* oldCb) {
  if (!alive()) return;
  if (cb.cb != oldCb)
    errorMsg("OsPathPair::removeCb(cb=%p), found cb=%p\n", oldCb ? oldCb->binding() : nullptr, cb.cb.binding());
  cb.cb = nullptr;
}

void OsPathPair::forceCb() {
  if (alive()) cb.force = true;
}

// Takes the version from the open file if there is one, else from the file system. With 5 recorded
// and 7 found, the hook is called once and 7 is recorded, so the next check at 7 returns false.
// Without a hook the result is false whatever the version.
bool OsPathPair::checkForChange() {
  if (!alive() || id == 0ull) return false;
  OsPathId current = id;
  unsigned long long version;
  AutoRefPtr<BasicFileIO> open = TraceFileIO::getRef().findOpen(current);
  if (open.get()) version = open->getVersion();
  else version = bufferedlayer::infoOf(current).version;
  open.release();
  if (!cb.cb) return false;
  bool changed = false;
  if (cb.force || version != cb.version) {
    bool forced = cb.force;
    // Cleared before the call, so a forceCb() made from inside the callback still counts for the
    // next check.
    cb.force = false;
    BasicIOTypes::Change change{updatePath(), cb.watch.notifyId, version, forced};
    KeptHook<ChangeHook> hook = cb.cb;   // the callback may remove itself
    hook->callCb(change);
    cb.version = version;
    changed = true;
  }
  if (fileioDebug.on(fioDbgPathCheck))
    debugMsg("OsPathPair::check(%s,0x%llx) %s 0x%llx\n", PathParser::masked(updatePath()).get(), current.getId(),
             changed ? "changed to" : "still", version);
  return changed;
}

AutoPtr<char> OsPathPair::toString() const {
  FormatStr s("OPP(%p):\"%s\",cnt=%d", static_cast<void const*>(this), PathParser::masked(updatePath()).get(),
              refCount.load());
  if (id != 0ull) s.format(",id=0x%llx", id.getId());
  if (cb.cb) s += ",watched";
  return s;
}

// Uses the probe and the pair's address, not its other fields. Log entries carry their own copies
// of address, serial and count, so they can be shown after the pair has died.
void OsPathPair::notValid(LifeProbeOn<OsPathPair> const& p) const {
  errorMsg("Bug! OPP(%p) is not valid: t=%lld,serial=%d,tsk=0x%x,%s\n", static_cast<void const*>(this),
           Clock::nowRelative(), static_cast<int>(p.getSerial()), taskGetId(), getStackTrace().get());
  OppLog::getRef().show(this);
}
