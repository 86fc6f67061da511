// The root, movie and skip atoms and the reservation desks.
#include "quicktime/qtatoms/qtatomroot.h"

#include <unistd.h>

#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtidname.h"

// Routes file-space reservations to the top-level atom that covers them, sizes the file's block
// cache, and follows where the movie atom's bytes lie on disk. Tables report through the root's
// anchor to reserveCb(), which offers the reservation to the top-level atoms in turn until a desk
// claims it. A skip atom can take over the desk of a movie atom, so that later releases find their
// holds at the old place. After a flush, flushDone() records the offset and asks for another write
// while the stored identifier is not "moov". The root's destructor waits for pending flushes
// before it deletes the tree.
extern DebuggerOn mediaObjDbg;

// With these defaults the destructor polls 200 times, 100 ms apart, so it gives up after about 20
// seconds.
unsigned QtAtomRoot::flushPollMs = 100;
unsigned QtAtomRoot::flushPolls = 200;

// ---- Reservation desk ----

ReservationDesk::ReservationDesk(BaseQtAtom const& owner, ReservationDesk& from) : m_owner(owner) {
  // Locking the source desk is enough, as no other thread can know the desk under construction
  // yet.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(from.m_lock);
  if (quicktimeDbg.on(qtDbgReservations)) {
    AutoPtr<char> list = from.textLocked();
    debugMsg("atom %s@%p gets %s from atom %s@%p\n", QtIdName(owner.getId()).render(),
             static_cast<void const*>(&owner), list.get(), QtIdName(from.m_owner.getId()).render(),
             static_cast<void const*>(&from.m_owner));
  }
  // The new list is still empty, so the swap hands over the reservations and leaves the source
  // empty in one step.
  m_list.swap(from.m_list);
}

// The caller must hold m_lock. toString(), close() and update() take it first and then share this
// text.
AutoPtr<char> ReservationDesk::textLocked() const {
  if (m_list.empty()) return AutoPtr<char>(BaseQtAtom::copyString("<empty>"));
  FormatStr text;
  for (size_t i = 0; i < m_list.size(); ++i) {
    AutoPtr<char> one = m_list[i].toString();
    if (i) text.cat(",");
    text.cat(one.get());
  }
  return text.releaseString();
}

AutoPtr<char> ReservationDesk::toString() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_lock);
  return textLocked();
}

unsigned ReservationDesk::size() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_lock);
  return static_cast<unsigned>(m_list.size());
}

void ReservationDesk::clear() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_lock);
  m_list.clear();
}

void ReservationDesk::close() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_lock);
  if (!m_list.empty()) {
    AutoPtr<char> path = m_owner.getAtomPath();
    AutoPtr<char> list = textLocked();
    debugMsg("%s %s: Qt atom reservation: drops %s\n", m_owner.getMoviePath(), path.get(), list.get());
  }
  m_list.clear();
}

// The owner's range decides the claim. With the owner at 1000 and 200 bytes long, a reservation at
// 900 of 100 bytes ends at 1000 and is refused. One at 1200 starts behind the owner and is refused
// too, unless the owner is the movie atom, which also takes what lies past its end.
bool ReservationDesk::update(VirtualBase::Reservation const& r) {
  unsigned long long const o = m_owner.getFileOffset();
  unsigned long long const s = m_owner.getSize();
  unsigned long long const end = r.offset + r.n;
  if (end <= o) return false;
  if (o + s <= r.offset && m_owner.getId() != qtFourCC("moov")) return false;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_lock);
  bool const hold = r.type == VirtualBase::reserveHold;
  // The index advances at the bottom of the loop, because an erase already brings the next element
  // to the same position.
  for (size_t i = 0; i < m_list.size();) {
    VirtualBase::Reservation const& e = m_list[i];
    if (e.type == VirtualBase::reserveRelease) {
      AutoPtr<char> t = e.toString();
      errorMsg("%s: %s in list??\n", "ReservationDesk::update", t.get());
      m_list.erase(m_list.begin() + i);
      continue;
    }
    if (e.offset == r.offset) {
      if (!hold) {
        m_list.erase(m_list.begin() + i);
        if (quicktimeDbg.on(qtDbgReservations)) {
          AutoPtr<char> t = r.toString();
          debugMsg("atom %s@%p loses resv %s, %d left\n", QtIdName(m_owner.getId()).render(),
                   static_cast<void const*>(&m_owner), t.get(), static_cast<int>(m_list.size()));
        }
      } else {
        AutoPtr<char> t = e.toString();
        // A second hold at the same offset is reported and not stored, so one release is enough to
        // clear that offset.
        warningMsg("%s: %s duplicate\n", "ReservationDesk::update", t.get());
      }
      // The reservation counts as claimed even for a duplicate, which stops the root from offering
      // it to later atoms.
      return true;
    }
    ++i;
  }
  // Nothing in the list has this offset. A hold is added, while a release leaves the list as it is
  // and is still claimed.
  if (hold) {
    m_list.push_back(r);
    if (quicktimeDbg.on(qtDbgReservations)) {
      AutoPtr<char> t = r.toString();
      debugMsg("atom %s@%p gets resv %s, %d total\n", QtIdName(m_owner.getId()).render(),
               static_cast<void const*>(&m_owner), t.get(), static_cast<int>(m_list.size()));
    }
  } else if (quicktimeDbg.on(qtDbgReservations)) {
    AutoPtr<char> t = r.toString();
    AutoPtr<char> list = textLocked();
    debugMsg("unk resv released %s in %s@%p{%lld,%d} w/ %s\n", t.get(), QtIdName(m_owner.getId()).render(),
             static_cast<void const*>(&m_owner), o, static_cast<int>(s), list.get());
  }
  return true;
}

// ---- Root ----

QtAtomRoot::QtAtomRoot(AutoRefPtr<BasicFileIO> file, unsigned long long size)
    : BaseQtAtom(qtFourCC("Root"), nullptr, size), m_file(std::move(file)) {
  if (size) setDecoded();
  // Tables and flushes reach the root through these anchors and not through a plain pointer, so
  // the destructor can cut the link while completions may still arrive.
  m_reserveAnchor =
      new BridgeAnchor<QtAtomRoot, VirtualBase::Reservation const&, bool>(*this, &QtAtomRoot::reserveCb);
  m_flushAnchor = new BridgeAnchor<QtAtomRoot, BasicIOTypes::FlushNotify const&, bool>(*this, &QtAtomRoot::flushCb);
}

QtAtomRoot::~QtAtomRoot() {
  // Flushes still on their way name atoms of this tree: wait for them, but
  // not for ever. Dropping the anchors then silences late completions.
  unsigned pending = pendingFlushes();
  if (pending) {
    warningMsg("%s: waiting for %d flushes to complete\n", getMoviePath(), pending);
    // The count is asked again before each sleep, so the wait ends soon after the last flush
    // completes.
    for (unsigned i = 0; i < flushPolls && pendingFlushes(); ++i) usleep(flushPollMs * 1000);
    pending = pendingFlushes();
    if (pending)
      errorMsg("%s: %d flushes did not complete; their completions are dropped\n", getMoviePath(), pending);
    else
      warningMsg("%s: flushes done\n", getMoviePath());
  }
  m_reserveAnchor = nullptr;
  m_flushAnchor = nullptr;
  // The atoms go before the file reference does.
  delete getChild();
  // The child link would otherwise still point at the deleted subtree during the rest of the
  // destruction.
  clearChild();
  m_file.release();
}

int QtAtomRoot::getSizeAdvice() const {
  return m_file.get() ? static_cast<int>(m_file->getSizeAdvice(true)) : 2;
}

void QtAtomRoot::addVirtualBase(VirtualBase& table) const { table.setCallback(m_reserveAnchor.get()); }

// The top lock keeps the sibling chain and the atoms' places steady during the walk. The first
// atom that claims the reservation ends it.
bool QtAtomRoot::reserveCb(VirtualBase::Reservation const& r) {
  std::unique_lock<std::recursive_mutex> hold = lockTop();
  for (BaseQtAtom const* a = getChild(); a; a = a->getSibling())
    if (a->update(r)) return true;
  errorMsg("QtAtomRoot::reserveCb: reservation {%lld,%d,%s} unclaimed\n", static_cast<long long>(r.offset),
           static_cast<int>(r.n), r.type == VirtualBase::reserveRelease ? "release" : "hold");
  return true;
}

// Bytes may be negative to give back earlier demand. A sum below zero or above 32 bits is logged
// and changes neither the count nor the cache. Without a file nothing is counted.
void QtAtomRoot::adjustCache(CacheBytesType type, int bytes) const {
  BasicFileIO* f = m_file.get();
  if (!f) return;
  QtAtomRoot* me = this->me();
  unsigned& count = type == tableBytes ? me->m_tableCacheBytes : me->m_essenceCacheBytes;
  long long sum = static_cast<long long>(count) + bytes;
  if (!logIfFalse(sum >= 0 && sum <= 0xFFFFFFFFll, "adjustCache", "quicktimeutil", __LINE__)) return;
  count = static_cast<unsigned>(sum);
  if (!f->isOpen()) f->open();
  // A file read without a block cache has nothing to size: not a fault.
  unsigned b = f->getCacheBlockSize();
  if (b == 0) return;
  unsigned m = f->getMinCacheBlocks();
  // Each kind gets its bytes rounded up to blocks, one block more, and the file's minimum. With b
  // = 4096, m = 2, no essence and 10000 table bytes this gives 1 + 2 + 4 + 2 = 9 blocks.
  unsigned blocks = (m_essenceCacheBytes + 2 * b - 1) / b + m + (m_tableCacheBytes + 2 * b - 1) / b + m;
  if (mediaObjDbg.on(16))
    debugMsg("%s: %db essence + %db table: %d==>%d cache blocks\n", getMoviePath(), m_essenceCacheBytes,
             m_tableCacheBytes, f->getCacheBlockCount(), blocks);
  f->setCacheBlockCount(blocks);
}

// ---- Movie atom ----

QtAtomMoov::QtAtomMoov(BaseQtAtom const* parent, QtAtomIdType diskId)
    : QtAtomHeader(qtFourCC("moov"), parent), m_diskId(diskId) {}

// Taking the place and size just read as the flushed ones lets hasFinalForm() hold for an
// untouched movie atom without any flush.
bool QtAtomMoov::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  // What was read is on disk.
  m_flushedOffset = getFileOffset();
  m_flushedSize = static_cast<unsigned>(getSize());
  return ok;
}

bool QtAtomMoov::encode(QtAtomBuffer& buf) const {
  // The size is noted as the header is encoded, whereas the offset changes only when flushDone()
  // or decode() reports it.
  me()->m_flushedSize = static_cast<unsigned>(getSize());
  encodeHeader(buf, m_encodeAs ? m_encodeAs : QtAtomIdType(m_diskId));
  return true;
}

void QtAtomMoov::flushDone(unsigned long long offset) const {
  // The offset is stored before the root's flag is raised, so a writer that sees the flag also
  // sees the new offset. This runs on an I/O thread.
  me()->m_flushedOffset = offset;
  if (m_diskId != qtFourCC("moov")) {
    if (QtAtomRoot const* root = findRoot()) root->setIdUpdateNeeded(true);
    write();
  }
}

bool QtAtomMoov::hasFinalForm() const {
  // A moved copy still stored as "skip" is not final, whatever its dirty
  // mark says: the flush completion sets that mark on another thread.
  return getFileOffset() == m_flushedOffset && getId() == qtFourCC("moov") && m_diskId == qtFourCC("moov") &&
         !isDirty();
}

void QtAtomMoov::show() const {
  AutoPtr<char> text = toString();
  infoMsg("%s,disk id=%s,%d reservations\n", text.get(), QtIdName(m_diskId).render(),
          static_cast<int>(m_desk.size()));
}

// ---- Skip atom ----

QtAtomSkip::QtAtomSkip(BaseQtAtom const* parent)
    : QtAtomUnknown(parent, qtFourCC("skip"), 8), m_diskId(qtFourCC("skip")) {}

QtAtomSkip::QtAtomSkip(QtAtomIdType diskId, unsigned long long size, unsigned long long offset)
    : QtAtomUnknown(nullptr, qtFourCC("skip"), size), m_diskId(diskId) {
  setOffset(offset);
}

// The skip atom keeps the given identifier on disk and inherits the reservations, so bytes that
// tables still hold there stay accounted for until they are released.
QtAtomSkip::QtAtomSkip(QtAtomIdType diskId, unsigned long long size, ReservationDesk& from)
    : QtAtomUnknown(nullptr, qtFourCC("skip"), size), m_diskId(diskId), m_desk(*this, from) {}

// False says that the atom's bytes were not encoded in full. A slot holding a copy writes nothing,
// and a larger skip atom writes its header alone, leaving the bytes behind it in the file.
bool QtAtomSkip::encode(QtAtomBuffer& buf) const {
  if (m_holdsCopy) return false;
  encodeHeader(buf, m_diskId);
  return getSize() <= getFixedSize();
}

// Turns a former movie atom's place into plain free space. Remaining reservations are logged but
// do not stop the switch, and an atom already stored as "skip" is not written again.
void QtAtomSkip::resetDiskId() const {
  if (m_diskId == qtFourCC("skip")) return;
  if (m_desk.isReserved()) {
    AutoPtr<char> list = m_desk.toString();
    warningMsg("%s: skip ==> moov, but still reserved: %s\n", getMoviePath(), list.get());
  }
  if (quicktimeDbg.on(qtDbgReservations))
    debugMsg("skip(%s)@%p ==> skip\n", QtIdName(m_diskId).render(), static_cast<void const*>(this));
  me()->m_diskId = qtFourCC("skip");
  write();
}

void QtAtomSkip::show() const {
  AutoPtr<char> text = toString();
  infoMsg("%s,disk id=%s,%d reservations\n", text.get(), QtIdName(m_diskId).render(),
          static_cast<int>(m_desk.size()));
}
