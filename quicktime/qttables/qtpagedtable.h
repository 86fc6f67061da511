// Typed paged arrays and the protocol shared by the table atoms whose
// tables may be paged from the movie file ("stsz", "stco"/"co64", "sdtp").
//
// A table of at most 16 entries lives in memory and is written by the
// atom's encode. A larger one stays where it lies inside the atom in the
// file: its pages are read and written through the paged array, mapped at
// the atom's offset plus its header bytes, and the atom encodes only its
// header. While a movie is recorded the table keeps spare capacity behind
// its last entry so that every new entry goes to its final place; a table
// that runs out asks the movie atom for a resize, and a table that moves
// with its atom has its written entries copied in the background.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "fileio/virtualutil.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatomroot.h"

template <class T> class VirtualArray : public VirtualArrayBase {
public:
  typedef unsigned (*IoPrepHook)(unsigned char const* src, unsigned char* dst, unsigned n,
                                 VirtualBase::IoPrepType t);

  explicit VirtualArray(char const* name) : VirtualArrayBase(name, sizeof(T)) {}
  ~VirtualArray() override { flush(true); }
  VirtualArray(VirtualArray const&) = delete;
  VirtualArray& operator=(VirtualArray const&) = delete;

  void setIoPrep(IoPrepHook hook) { m_hook = hook; }
  bool hasIoPrep() const override { return m_hook != nullptr; }
  void ioPrep(unsigned char const* src, unsigned char* dst, unsigned n, IoPrepType t) override {
    if (m_hook) m_hook(src, dst, n, t);
  }
  void initPhys(unsigned char* dst, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) new (dst + i * sizeof(T)) T();
  }
  void copyPhys(unsigned char* dst, unsigned char* src, unsigned n) override {
    memmove(dst, src, static_cast<size_t>(n) * sizeof(T));
  }

  VirtualArray& nonConst() const { return const_cast<VirtualArray&>(*this); }
  // The element inside its page; forWrite marks the page dirty.
  T* elementAt(unsigned i, bool forWrite, FileIoClientRec* client) const {
    return reinterpret_cast<T*>(nonConst().getElem(i, forWrite, client));
  }
  // The element's value (0 beyond the element count).
  T elementAt(unsigned i, FileIoClientRec* client) const {
    T v = T();
    nonConst().getElem(i, reinterpret_cast<unsigned char*>(&v), false, client);
    return v;
  }
  T operator[](unsigned i) const { return elementAt(i, nullptr); }
  bool setElementAt(unsigned i, T v, FileIoClientRec* client) {
    return setElem(i, reinterpret_cast<unsigned char const*>(&v), client);
  }

private:
  IoPrepHook m_hook = nullptr;
};

// One paged table of a table atom, with the steps every such atom takes.
template <class T> class QtPagedTable {
public:
  static constexpr unsigned memoryEntries = 16;

  QtPagedTable(char const* name, typename VirtualArray<T>::IoPrepHook hook) : m_array(name) {
    m_array.setIoPrep(hook);
  }

  // Registers the table with the root and gives it room for 16 entries.
  void attach(BaseQtAtom const& owner, unsigned entries = memoryEntries) {
    owner.registerVirtualBase(m_array);
    m_array.setVirtualSize(entries);
  }

  VirtualArray<T>& array() const { return m_array.nonConst(); }
  unsigned capacity() const { return m_array.getVirtualSize(); }
  bool isPaged() const { return m_array.isVirtual(); }
  bool inTransit() const { return isPaged() && m_array.isSplit(); }
  T get(unsigned i, FileIoClientRec* client) const {
    if (residentHolds(i)) return m_resident[i];
    return keepResident() && i < m_resident.size() ? m_resident[i] : m_array.elementAt(i, client);
  }
  // Up to n entries from first into out in one go; how many were copied.
  unsigned get(unsigned first, unsigned n, T* out, FileIoClientRec* client) const {
    if (residentHolds(first) || (keepResident() && first < m_resident.size())) {
      size_t const left = m_resident.size() - first;
      size_t const take = n < left ? n : left;
      std::copy(m_resident.begin() + first, m_resident.begin() + first + take, out);
      return static_cast<unsigned>(take);
    }
    return array().getElems(first, n, reinterpret_cast<unsigned char*>(out), client);
  }
  bool set(unsigned i, T v) const {
    written();
    return array().setElementAt(i, v, nullptr);
  }

  // The table as read from the file: cap entries, n of them counted. A
  // table above 16 entries is paged from the atom's place and nothing is
  // taken from the buffer; a smaller one is read from it (n entries, or
  // all cap entries with readAll).
  void decode(BaseQtAtom const& owner, QtAtomBuffer& buf, unsigned cap, unsigned n, unsigned headerBytes,
              bool readAll, char const* function, unsigned line) const {
    VirtualArray<T>& a = array();
    written();
    a.setVirtualSize(cap);
    if (cap > memoryEntries) {
      if (logIfFalse(owner.setBackingStore(a), function, "quicktimeutil", line)) m_budgeted = a.getStorageByteCount();
      a.mapIndex(0, owner.getFileOffset() + headerBytes);
      (void)m_array.elementAt(0, nullptr);
      asDecoded(owner);
      return;
    }
    unsigned want = readAll ? cap : n;
    for (unsigned i = 0; i < want && buf.nOccupied() >= sizeof(T); ++i) a.setElementAt(i, decodeOne(buf), nullptr);
    a.setClean();
  }

  // n entries then zero entries up to room bytes in all; false when the
  // entries alone would not fit in room (then nothing is appended).
  bool encode(QtAtomBuffer& buf, unsigned n, unsigned long long room) const {
    unsigned long long bytes = static_cast<unsigned long long>(n) * sizeof(T);
    if (bytes > room) return false;
    for (unsigned i = 0; i < n; ++i) encodeOne(buf, m_array.elementAt(i, nullptr));
    if (room > bytes) buf.append(static_cast<unsigned>(room - bytes), true);
    array().setClean();
    return true;
  }

  // Resizes to n entries; above 16 the table becomes paged at the atom's
  // table position (mapOnLayout: the mapping waits for the next layout).
  // Entries still only in memory are written to that place by the next
  // flush. The root's table budget follows the storage the table takes.
  void setCapacity(BaseQtAtom const& owner, unsigned n, unsigned headerBytes, bool mapOnLayout,
                   char const* function, unsigned line) const {
    written();
    VirtualArray<T>& a = array();
    a.setVirtualSize(n);
    if (n > memoryEntries && !a.isVirtual()) {
      if (!mapOnLayout) a.setMap(owner.getFileOffset() + headerBytes);
      budget(owner, 0);
      if (logIfFalse(owner.setBackingStore(a), function, "quicktimeutil", line))
        m_budgeted = a.getStorageByteCount();
    } else {
      budget(owner, a.getStorageByteCount());
    }
  }

  // Drops every entry on purpose: nothing of them is to be written.
  void drop(BaseQtAtom const& owner) const {
    written();
    array().setClean();
    array().setVirtualSize(0);
    budget(owner, 0);
  }

  // The atom moves to offset: entries from count on go to the new place at
  // once, the written ones follow through the background copy.
  void move(BaseQtAtom const& owner, unsigned long long offset, unsigned count, unsigned headerBytes) const {
    if (offset == owner.getFileOffset() || !isPaged()) return;
    if (quicktimeDbg.on(qtDbgResize1)) {
      AutoPtr<char> path = owner.getAtomPath();
      debugMsg("%s::set(%lldb@%lld)\n", path.get(), owner.getSize(), offset);
    }
    count = owner.entriesLeftBehind(count);
    array().mapIndex(count < capacity() ? count : capacity(), offset + headerBytes);
  }

  void flush() const {
    if (isPaged()) array().flush(false);
  }
  void close(FileIoClientRec* client) const { array().close(client); }

  // "last %d of %d zero" of the atom-errors report: the zero entries at the
  // end of n counted ones (up to 256 looked at).
  void reportZeroTail(BaseQtAtom const& owner, unsigned n) const {
    if (!quicktimeDbg.on(qtDbgAtomErrors) || n < 2 || get(n - 1, nullptr) != 0) return;
    unsigned looked = 0, zero = 0;
    for (unsigned i = n; i > 0 && looked < 256; --i, ++looked)
      if (get(i - 1, nullptr) == 0) ++zero;
    AutoPtr<char> text = owner.toString();
    debugMsg("%s %s[%d]: last %d of %d zero\n", owner.getMoviePath(), text.get(), n, zero, looked);
  }

  // A paged table that lookups read as the file holds it (decoded, and
  // nothing written or resized since) is read from a copy in memory: the
  // whole table, read from the file in one go by the first lookup, when it
  // takes at most kResidentBytes; a longer one stays paged. Called by a
  // decode that pages the table; any change ends the copy's use.
  static constexpr unsigned long long kResidentBytes = 8ull << 20;
  void asDecoded(BaseQtAtom const& owner) const {
    std::lock_guard<std::mutex> hold(m_residentLock);
    m_owner = &owner;
    // Decoding reads the tree of a movie that no lookup reads yet.
    m_residentReady.store(false, std::memory_order_release);
    std::vector<T>().swap(m_resident);
    m_asDecoded.store(isPaged(), std::memory_order_release);
  }

  static T decodeOne(QtAtomBuffer& buf) {
    if constexpr (sizeof(T) == 1)
      return static_cast<T>(BaseQtAtom::decodeUint8(buf));
    else if constexpr (sizeof(T) == 4)
      return static_cast<T>(BaseQtAtom::decodeUint32(buf));
    else
      return static_cast<T>(BaseQtAtom::decodeUint64(buf));
  }
  static void encodeOne(QtAtomBuffer& buf, T v) {
    if constexpr (sizeof(T) == 1)
      BaseQtAtom::encode(buf, static_cast<unsigned char>(v));
    else if constexpr (sizeof(T) == 4)
      BaseQtAtom::encode(buf, static_cast<unsigned int>(v));
    else
      BaseQtAtom::encode(buf, static_cast<unsigned long long>(v));
  }

private:
  bool residentHolds(unsigned i) const {
    return m_residentReady.load(std::memory_order_acquire) && m_asDecoded.load(std::memory_order_acquire) &&
           i < m_resident.size();
  }
  // The table changes: lookups read it page by page from now on. The copy
  // itself stays until the next decode (a lookup on another thread may be
  // reading it); only what decodes a table reads it anew.
  void written() const { m_asDecoded.store(false, std::memory_order_release); }
  // Makes the copy when the table may have one; whether it is there. A
  // table that cannot have one is read page by page from then on.
  bool keepResident() const {
    if (!m_asDecoded.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> hold(m_residentLock);
    if (m_residentReady.load(std::memory_order_acquire)) return true;
    if (!readWhole()) {
      written();
      return false;
    }
    m_residentReady.store(true, std::memory_order_release);
    return true;
  }
  // The whole table read from the file into the copy; false when it is too
  // long, or cannot be read at once.
  bool readWhole() const {
    unsigned const n = capacity();
    unsigned long long const bytes = static_cast<unsigned long long>(n) * sizeof(T);
    if (!m_owner || !isPaged() || inTransit() || n == 0 || bytes > kResidentBytes) return false;
    QtAtomRoot const* root = m_owner->findRoot();
    AutoRefPtr<BasicFileIO> fp = root ? root->getFp() : AutoRefPtr<BasicFileIO>();
    if (!fp.get()) return false;
    // The entries lie one after the other where the table is mapped: one
    // read of the file rather than one for every page.
    std::vector<T> entries(n);
    unsigned char* p = reinterpret_cast<unsigned char*>(entries.data());
    // Too short a file keeps what the pages give (zeros past its end).
    if (fp->read(array().getIndexOffset(0), p, static_cast<int>(bytes)) != static_cast<int>(bytes)) return false;
    array().ioPrep(p, p, n, VirtualBase::ioPrepAfterRead);
    m_resident.swap(entries);
    return true;
  }

  // Brings the bytes this table counts in the root's table budget to bytes.
  void budget(BaseQtAtom const& owner, unsigned bytes) const {
    long long change = static_cast<long long>(bytes) - m_budgeted;
    if (change && owner.findRoot()) owner.adjustCache(BaseQtAtom::tableBytes, static_cast<int>(change));
    m_budgeted = bytes;
  }

  mutable VirtualArray<T> m_array;
  mutable unsigned m_budgeted = 0;
  // The copy lookups read (see asDecoded): filled once under the lock and
  // never changed while ready, so that readers take it without the lock.
  mutable std::mutex m_residentLock;
  mutable BaseQtAtom const* m_owner = nullptr;
  mutable std::atomic<bool> m_asDecoded{false};
  mutable std::atomic<bool> m_residentReady{false};
  mutable std::vector<T> m_resident;
};
