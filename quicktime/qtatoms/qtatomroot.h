// The top of the tree: the root that stands for the movie file, the movie
// atom, skip atoms (free space, among them the old places of a movie atom
// that moved), and the desks that keep the file-space reservations of
// paged tables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include "fileio/basicio.h"
#include "fileio/virtualutil.h"
#include "foundation/bridge.h"
#include "foundation/locks.h"
#include "quicktime/qtatoms/qtatom.h"

// The hold reservations that landed in one top-level atom, in arrival
// order. A reservation is identified by its offset alone.
class ReservationDesk {
public:
  explicit ReservationDesk(BaseQtAtom const& owner) : m_owner(owner) {}
  // Takes over from's list and empties it.
  ReservationDesk(BaseQtAtom const& owner, ReservationDesk& from);
  virtual ~ReservationDesk() = default;
  ReservationDesk(ReservationDesk const&) = delete;
  ReservationDesk& operator=(ReservationDesk const&) = delete;

  // Whether the owner claims the reservation (and then keeps or drops it).
  bool update(VirtualBase::Reservation const& r);
  // Drops what is left, logging it.
  void close();
  void clear();
  unsigned size() const;
  bool isReserved() const { return size() != 0; }
  // "<empty>" or the reservations joined by ",".
  AutoPtr<char> toString() const;

private:
  AutoPtr<char> textLocked() const;

  mutable VexmarPosix::JMutex m_lock;
  std::vector<VirtualBase::Reservation> m_list;
  BaseQtAtom const& m_owner;
};

class QtAtomMoov;
class QtAtomSkip;

class QtAtomRoot : public BaseQtAtom {
public:
  // How long the destructor waits for flushes still on their way, in steps
  // of flushPollMs; then it logs and drops the anchors, which silences late
  // completions.
  static unsigned flushPollMs;
  static unsigned flushPolls;
  // How long hasFinalForm(true) waits for a flush to complete.
  static unsigned flushWaitMs;

  QtAtomRoot(AutoRefPtr<BasicFileIO> file, unsigned long long size);
  ~QtAtomRoot() override;

  bool decode(QtAtomBuffer&) override { return true; }
  bool encode(QtAtomBuffer&) const override { return true; }
  // The table-copy thread routes reservations to the top-level atoms by
  // their places while a writer lays the tree out, moves the movie atom or
  // adds and merges top-level atoms: both hold this lock for it. It is
  // recursive, as a layout maps tables whose reservations come back here
  // on the same thread; the copy thread holds no table lock while it
  // routes, so the writer never waits for it while holding this one.
  std::unique_lock<std::recursive_mutex> lockTop() const {
    return std::unique_lock<std::recursive_mutex>(me()->m_topLock);
  }
  QtTreeSize recalcOffset(QtTreeSize const& in) const {
    std::unique_lock<std::recursive_mutex> hold = lockTop();
    return BaseQtAtom::recalcOffset(in);
  }
  bool hasUntouchedData() const override { return true; }
  bool needsAllData() const override { return false; }
  unsigned getFixedSize() const override { return 0; }

  AutoRefPtr<BasicFileIO> getFp() const { return m_file; }
  BasicFileIO* file() const { return m_file.get(); }
  int getSizeAdvice() const;
  void addVirtualBase(VirtualBase& table) const;
  // Offers the reservation to the top-level atoms in file order; always true.
  bool reserveCb(VirtualBase::Reservation const& r);
  void adjustCache(CacheBytesType type, int bytes) const;

  void setSavedSize(unsigned long long size) const { me()->m_savedSize = size; }
  unsigned long long getSavedSize() const { return m_savedSize; }
  bool hasEverBeenSaved() const { return m_savedSize != 0; }
  bool needsResize(unsigned long long size) const { return m_savedSize != size; }
  // Set by the flush completion of the movie atom, read by the writers.
  bool idUpdateNeeded() const { return m_idUpdateNeeded.load(std::memory_order_acquire); }
  void setIdUpdateNeeded(bool b) const { me()->m_idUpdateNeeded.store(b, std::memory_order_release); }
  void setDiskAlignment(unsigned n) const { me()->m_diskAlignment = n; }
  unsigned getDiskAlignment() const { return m_diskAlignment; }
  unsigned getTableCacheBytes() const { return m_tableCacheBytes; }
  unsigned getEssenceCacheBytes() const { return m_essenceCacheBytes; }

  // Counts the top-level atoms stored as "moov" and as "skip" and reports
  // a layout that does not hold exactly one "moov" (once per root); the
  // last movie atom, or null.
  QtAtomMoov const* checkStructure(char const* where) const;
  // Asks the file to flush a movie atom that is not in its final form; the
  // completion tells the movie atom where its contents are on disk. True
  // when a flush was requested.
  bool flush(QtAtomMoov const* moov) const;
  // The caller waited for the movie atom written: it is on disk where it
  // lies, unless a flush asked before is still under way (false: then
  // that flush's completion, or a new one, tells).
  bool landed(QtAtomMoov const* moov) const;
  bool flushCb(BasicIOTypes::FlushNotify const& n);
  unsigned pendingFlushes() const;
  // The top level is completely written and the movie atom's latest
  // contents are on disk under "moov"; with wait, a pending flush is waited
  // for first (at most flushWaitMs).
  bool hasFinalForm(bool wait) const;
  // Merges neighbouring free skip atoms; true when any were merged.
  bool coalesceSkip() const;
  // A free top-level skip atom set aside to hold a copy of the movie atom
  // while the movie atom is rewritten in place: one that holds needed bytes
  // exactly or with room for a skip header behind them, written, holding no
  // reservation, and reachable by a reader walking the top level (no
  // open-ended atom before it). Null when there is none.
  QtAtomSkip const* backupSlot(unsigned long long needed) const;
  // Appends such a slot of size bytes at the end of the tree.
  QtAtomSkip const* appendBackupSlot(unsigned long long size) const;
  // Sets aside as a backup slot the first free skip atom in front of the
  // movie atom that can hold needed bytes as backupSlot() asks (the place
  // a moved movie atom left, or a slot already), so that backupSlot()
  // finds it first. Null when there is none.
  QtAtomSkip const* adoptBackupSlot(QtAtomMoov const& moov, unsigned long long needed) const;
  // Removes the free skip atoms (backup slots, places movie atoms left)
  // that end the tree, and the file with them.
  void dropTrailingBackupSlot() const;
  // Moves the movie atom, in the tree, into the place of the slot (whose
  // bytes already hold a copy of it) and leaves a backup slot of its size
  // where it was; its paged tables are mapped at the new place whole.
  // Null when the slot cannot hold it (nothing changed) or, logged, when
  // the layout does not come out as expected.
  QtAtomSkip const* moveMovieIntoSlot(QtAtomMoov const& moov, QtAtomSkip const& slot) const;
  // While set, a table that moves with its atom takes all its entries to
  // the new place at once: they were copied there with the atom's bytes.
  bool tablesMoveWhole() const { return m_tablesMoveWhole; }
  // Gives an open-ended media data atom that atoms follow a real size;
  // false when its size needs a 16-byte header and no "wide" atom makes room.
  bool closeOpenEndedAtom() const;

private:
  QtAtomRoot* me() const { return const_cast<QtAtomRoot*>(this); }

  struct FlushElem {
    explicit FlushElem(QtAtomMoov const& moov);
    unsigned long long offset;
    QtAtomMoov const* moov;
  };
  // Wakes the threads that wait in hasFinalForm; under the flush lock.
  void releaseWaitersLocked();

  AutoRefPtr<BasicFileIO> m_file;
  std::recursive_mutex m_topLock;
  unsigned long long m_savedSize = 0;
  AutoPtr<BridgeAnchor<QtAtomRoot, VirtualBase::Reservation const&, bool>> m_reserveAnchor;
  AutoPtr<BridgeAnchor<QtAtomRoot, BasicIOTypes::FlushNotify const&, bool>> m_flushAnchor;
  mutable VexmarPosix::JMutex m_flushLock;
  std::list<FlushElem> m_pending;  // newest first; an element's address is its request's tag
  unsigned m_waiters = 0;
  std::mutex m_waitMutex;
  std::condition_variable m_flushDone;
  unsigned m_posts = 0;
  bool m_structureReported = false;
  std::atomic<bool> m_idUpdateNeeded{false};
  unsigned m_diskAlignment = 0;
  bool m_tablesMoveWhole = false;
  unsigned m_moovMoves = 0;
  unsigned m_tableCacheBytes = 0;
  unsigned m_essenceCacheBytes = 0;
};

class QtAtomMoov : public QtAtomHeader {
public:
  QtAtomMoov(BaseQtAtom const* parent, QtAtomIdType diskId);
  ~QtAtomMoov() override = default;

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  // While set (not 0), the header is encoded under id instead of the disk
  // id: a rewrite in place keeps the copy on disk hidden until it is whole.
  void encodeAs(QtAtomIdType id) const { me()->m_encodeAs = id; }
  // Stored under the name "moov" and written so: what readers take.
  bool isLive() const { return m_diskId == qtFourCC("moov") && (!m_encodeAs || m_encodeAs == qtFourCC("moov")); }
  void closeFinal() const override { me()->m_desk.close(); }
  bool isReserved() const override { return m_desk.isReserved(); }
  bool update(VirtualBase::Reservation const& r) const override { return me()->m_desk.update(r); }
  QtAtomIdType getDiskId() const override { return m_diskId; }
  void show() const override;

  void addResizeNeeded(QtResizeReq::Type type) const { me()->m_resize.add(type); }
  uint32_t getResizeNeeded() const { return m_resize.value(); }
  QtResizeReq resetResizeNeeded() const { return me()->m_resize.reset(); }
  ReservationDesk& getReservations() const { return me()->m_desk; }
  void setDiskId(QtAtomIdType id) const { me()->m_diskId = id; }
  void flushDone(unsigned long long offset) const;
  bool hasFinalForm() const;
  unsigned long long getFlushedOffset() const { return m_flushedOffset; }
  unsigned getFlushedSize() const { return m_flushedSize; }
  QtAtomMoov* write() const { return static_cast<QtAtomMoov*>(BaseQtAtom::write()); }
  // Moves the movie atom to the end of the file, leaving a skip atom that
  // keeps its old bytes (and reservations) in its place.
  void relocate() const;
  // What the move asks of the media data floor above (qttables/, which
  // installs it as its code loads): the atom grown by n bytes when it is a
  // media data atom that ends the file. Without it nothing is padded.
  typedef void (*PadMediaData)(BaseQtAtom const& atom, unsigned long long n);
  static void installPadMediaData(PadMediaData pad);
  // Gives a moved copy the identifier "moov" once it is on disk and holds
  // no reservation; true when switched.
  bool updateDiskId() const;

private:
  QtAtomMoov* me() const { return const_cast<QtAtomMoov*>(this); }

  QtResizeReq m_resize;
  // Read and written by the flush completion (an I/O thread) as well as
  // by the writers under the object's lock.
  std::atomic<QtAtomIdType> m_diskId;
  ReservationDesk m_desk{*this};
  std::atomic<unsigned long long> m_flushedOffset{0};
  unsigned m_flushedSize = 0;
  QtAtomIdType m_encodeAs = 0;
};

class QtAtomSkip : public QtAtomUnknown {
public:
  explicit QtAtomSkip(BaseQtAtom const* parent);
  QtAtomSkip(QtAtomIdType diskId, unsigned long long size, unsigned long long offset);
  QtAtomSkip(QtAtomIdType diskId, unsigned long long size, ReservationDesk& from);
  ~QtAtomSkip() override = default;

  bool encode(QtAtomBuffer& buf) const override;
  void closeFinal() const override { me()->m_desk.close(); }
  bool isReserved() const override { return m_desk.isReserved(); }
  bool update(VirtualBase::Reservation const& r) const override { return me()->m_desk.update(r); }
  QtAtomIdType getDiskId() const override { return m_diskId; }
  void resetDiskId() const override;
  unsigned getEncodeSize() const override { return getFixedSize(); }
  void show() const override;

  ReservationDesk& getReservations() const { return me()->m_desk; }
  QtAtomSkip* write() const { return static_cast<QtAtomSkip*>(BaseQtAtom::write()); }
  // Set aside by this library to hold a copy of the movie atom.
  bool isBackupSlot() const { return m_backup; }
  void setBackupSlot() const { me()->m_backup = true; }
  // While a slot holds the copy of the movie atom, a write of the tree
  // leaves its bytes (and its header, which names the copy) alone.
  void holdCopy(bool b) const { me()->m_holdsCopy = b; }
  // Which move of the movie atom left this slot behind (0: none did).
  unsigned leftAtMove() const { return m_leftAt; }
  void setLeftAtMove(unsigned n) const { me()->m_leftAt = n; }

private:
  QtAtomSkip* me() const { return const_cast<QtAtomSkip*>(this); }

  bool m_backup = false;
  bool m_holdsCopy = false;
  unsigned m_leftAt = 0;
  QtAtomIdType m_diskId;
  ReservationDesk m_desk{*this};
};
