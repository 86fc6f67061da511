// The chunk offset atom.
#include "quicktime/qttables/qtchunkoff.h"

#include "foundation/formatstr.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"

namespace qtchunkoff_detail {
// Serves as two limits: the largest offset a 4-byte entry can hold, and the largest entry count,
// since the count field is 32 bits wide too.
unsigned long long const max32 = 0xFFFFFFFFull;
}  // namespace qtchunkoff_detail

QtAtomSampleChunkOff::QtAtomSampleChunkOff(BaseQtAtom const* parent)
    : BaseQtAtom(qtFourCC("co64"), parent, headerBytes), m_t32("stco", &BaseQtAtom::ioPrepUint32),
      m_t64("co64", &BaseQtAtom::ioPrepUint64) {
  // The FourCC must be final before init(), which reads is64() to decide which of the two tables
  // gets entries.
  if (quicktimeLegacyDbg.on(qtLegacyUseStco)) setId(qtFourCC("stco"));
  init();
  resetSize();
}

QtAtomSampleChunkOff::QtAtomSampleChunkOff(BaseQtAtom const* parent, QtAtomIdType id)
    : BaseQtAtom(id, parent, headerBytes), m_t32("stco", &BaseQtAtom::ioPrepUint32),
      m_t64("co64", &BaseQtAtom::ioPrepUint64) {
  init();
}

void QtAtomSampleChunkOff::init() {
  // Only the table the FourCC names starts with entries. A narrow table with capacity in a "co64"
  // atom that has offsets would read as a width change still waiting for layout.
  m_t32.attach(*this, is64() ? 0 : QtPagedTable<unsigned>::memoryEntries);
  m_t64.attach(*this, is64() ? QtPagedTable<unsigned>::memoryEntries : 0);
}

bool QtAtomSampleChunkOff::decode(QtAtomBuffer& buf) {
  ++m_writes;
  bool ok = decodeHeader(buf);
  // Version, flags and count take 8 bytes. Without them the atom counts as empty, and its
  // remaining input is skipped so that the reader stands at the atom's end.
  if (getSize() < headerBytes || buf.nOccupied() < 8) {
    m_count = 0;
    buf.removeInput(bytesLeft(buf));
    return false;
  }
  m_vf.decode(buf);
  m_count = decodeUint32(buf);
  // The entries the atom's size has room for, used or not: a 48-byte atom holds (48 - 16) / 4 = 8
  // narrow or 4 wide ones.
  unsigned long long cap = (getSize() - headerBytes) / entryBytes();
  if (cap > qtchunkoff_detail::max32) cap = qtchunkoff_detail::max32;
  if (m_count > cap) {
    // Offsets the atom does not hold are never made up; those it holds
    // stay usable.
    warningMsg("%s: the chunk-offset table counts %u offsets, its atom holds %llu: the track ends with those\n",
               getMoviePath(), m_count, cap);
    m_count = static_cast<uint32_t>(cap);
  }
  if (is64()) {
    m_t32.drop(*this);
    m_t64.decode(*this, buf, static_cast<unsigned>(cap), m_count, headerBytes, false, "decode", 8700);
    m_t64.reportZeroTail(*this, m_count);
  } else {
    m_t64.drop(*this);
    m_t32.decode(*this, buf, static_cast<unsigned>(cap), m_count, headerBytes, false, "decode", 8722);
    m_t32.reportZeroTail(*this, m_count);
  }
  // Slots beyond the count are room for chunks added later: 8 slots with 5 offsets leave a
  // headroom of 3.
  m_headroom = static_cast<uint32_t>(cap > m_count ? cap - m_count : 0);
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  return ok;
}

// A false result is not always an error: for a paged table only header and count are encoded here,
// and the entries reach the file through flushVirtualTable().
bool QtAtomSampleChunkOff::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_count));
  if (isVirtual()) return false;
  unsigned long long room = static_cast<unsigned long long>(nArrayEntries()) * entryBytes();
  unsigned long long atomRoom = getSize() > headerBytes ? getSize() - headerBytes : 0;
  if (room > atomRoom) room = atomRoom;
  bool ok = is64() ? m_t64.encode(buf, m_count, room) : m_t32.encode(buf, m_count, room);
  if (!ok) {
    errorMsg("%s: byte overflow error %s::encode(): %d entries, atom size is %d\n", getMoviePath(),
             is64() ? "co64" : "stco", static_cast<int>(m_count), static_cast<int>(getSize()));
    me()->dirty();
    return false;
  }
  return true;
}

// Must agree with encode(): a paged table puts just its header into the buffer, any other the
// whole atom, with the size clamped to 32 bits.
unsigned QtAtomSampleChunkOff::getEncodeSize() const {
  if (isVirtual()) return headerBytes;
  return getSize() > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(getSize());
}

void QtAtomSampleChunkOff::flushVirtualTable() const {
  if (is64())
    m_t64.flush();
  else
    m_t32.flush();
}

// Both tables are closed whatever the FourCC says, because during a width change the entries still
// sit in the narrow table of an atom already named "co64".
void QtAtomSampleChunkOff::closeVirtualTable(FileIoClientRec* client) const {
  m_t32.close(client);
  m_t64.close(client);
}

// Does not check i against the count; getChunkOffset() does, and answers 0 past the end.
unsigned long long QtAtomSampleChunkOff::elementAt(unsigned i) const {
  // While a change of width waits for the next layout the entries are
  // still in the narrow table.
  return is64() && !widthChangePending() ? m_t64.get(i, nullptr) : m_t32.get(i, nullptr);
}

unsigned long long QtAtomSampleChunkOff::getChunkOffset(unsigned chunk, FileIoClientRec* client) const {
  if (chunk >= m_count) return 0;
  return is64() && !widthChangePending() ? m_t64.get(chunk, client) : m_t32.get(chunk, client);
}

unsigned QtAtomSampleChunkOff::getChunkOffsets(unsigned first, unsigned n, unsigned long long* out,
                                               FileIoClientRec* client) const {
  if (first >= m_count) return 0;
  unsigned const left = m_count - first;
  if (n > left) n = left;
  if (is64() && !widthChangePending()) return m_t64.get(first, n, out, client);
  // Narrow entries, widened a block at a time.
  unsigned done = 0;
  // For example, 150 offsets are read as blocks of 64, 64 and 22. A block that comes back short
  // ends the loop, so the result counts only entries really copied.
  while (done < n) {
    unsigned narrow[64];
    unsigned const want = n - done < 64 ? n - done : 64;
    unsigned const got = m_t32.get(first + done, want, narrow, client);
    for (unsigned i = 0; i < got; ++i) out[done + i] = narrow[i];
    done += got;
    if (got < want) break;
  }
  return done;
}

// A narrow table keeps just the low 32 bits of the offset; addOffset() turns larger ones away
// before they get here.
bool QtAtomSampleChunkOff::assignAt(unsigned i, unsigned long long offset) const {
  ++me()->m_writes;
  return is64() ? m_t64.set(i, offset) : m_t32.set(i, static_cast<unsigned>(offset));
}

// Extrapolates from the average spacing so far. 100 chunks up to offset 400,000,000 are 4,000,000
// apart; 4 GiB / 4,000,000 = 1073, less a margin of 2 gives 1071.
unsigned long long QtAtomSampleChunkOff::reach32(unsigned long long offset, unsigned count) {
  if (!count) return ~0ull;
  unsigned spacing = static_cast<unsigned>(offset / count);
  if (!spacing) return ~0ull;
  unsigned long long q = (qtchunkoff_detail::max32 + 1) / spacing;
  return q < 2 ? 0 : q - 2;
}

void QtAtomSampleChunkOff::setCapacity(unsigned long long n) const {
  ++me()->m_writes;
  if (n > qtchunkoff_detail::max32) n = qtchunkoff_detail::max32;
  if (n < m_count) {
    errorMsg("QtAtomSampleChunkOff::setCapacity(%lld) < nEntries==%d\n", n, m_count);
    n = m_count;
  }
  bool wide = is64();
  // A narrow table with entries widens when the projected reach falls short of the wanted
  // capacity, or at 2048 entries and more whatever the reach. With a reach of 1071, a request for
  // 1000 stays narrow and one for 1500 goes wide.
  if (!wide && m_count) {
    unsigned long long last = getChunkOffset(m_count - 1, nullptr);
    unsigned long long reach = reach32(last, m_count);
    wide = (reach != ~0ull && reach < n) || n >= 2048;
  }
  if (quicktimeDbg.on(qtDbgResize1)) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s::setCap(%lld)@cap=%d, head=%d, n=%d, %d-bit\n", path.get(), n, nArrayEntries(), m_headroom,
             m_count, wide ? 64 : 32);
  }
  unsigned cap = static_cast<unsigned>(n);
  if (wide) {
    // Taken before setId() below changes what is64() answers.
    bool already = is64();
    // An "stco" table that widens now is mapped when the atom is next laid
    // out, where its entries move into the wider table.
    if (!already && cap > QtPagedTable<unsigned>::memoryEntries) me()->m_mapOnLayout = true;
    m_t64.setCapacity(*this, cap, headerBytes, !already, "setCapacity", 8553);
    // With no entries there is nothing to move, so the narrow table goes at once. Otherwise it
    // stays, and lookups read from it until setSizeAndOffset() has copied it.
    if (!already && m_count == 0) {
      m_t32.drop(*this);
    }
    setId(qtFourCC("co64"));
  } else {
    m_t32.setCapacity(*this, cap, headerBytes, false, "setCapacity", 8570);
    setId(qtFourCC("stco"));
  }
  me()->m_headroom = cap - m_count;
}

// Restores the count and the bookkeeping of the mark, but not capacity or width, which may have
// grown since. A mark with more entries than the table now has is ignored.
void QtAtomSampleChunkOff::rewind(Mark const& m) const {
  if (m.count > m_count) return;
  write();
  // Clears the dropped slots while m_count still tells how far they go.
  for (unsigned i = m.count; i < m_count && i < nArrayEntries(); ++i) assignAt(i, 0);
  QtAtomSampleChunkOff* w = me();
  w->m_count = m.count;
  w->m_headroom = m.headroom;
  w->m_pending = m.pending;
  w->m_lastOffset = m.lastOffset;
}

// True when the offset was stored. On false the count is unchanged and the offset is not in the
// table; unless the count is at its 32-bit limit, a resize has been requested.
bool QtAtomSampleChunkOff::addOffset(unsigned long long offset) const {
  ++me()->m_writes;
  unsigned long long n = static_cast<unsigned long long>(m_count) + 1;
  if (n > qtchunkoff_detail::max32) return false;
  if (!is64() && m_count == 0 && offset > qtchunkoff_detail::max32) {
    // Read before setId(), after which nArrayEntries() would report the wide table. The FourCC
    // then changes first, so that setCapacity() treats the atom as already wide and has no entries
    // to move.
    unsigned cap0 = nArrayEntries();
    setId(qtFourCC("co64"));
    m_t32.drop(*this);
    setCapacity(cap0 ? cap0 : QtPagedTable<unsigned>::memoryEntries);
    resetSize();
    addMovieResizeNeeded(QtResizeReq::smpl);
  }
  unsigned long long cap = nArrayEntries();
  // Decided on the real capacity, before the reach lowers cap: an offset that fits is stored even
  // when the headroom says that widening is near.
  bool possible = cap >= n;
  if (!is64() && m_count && offset) {
    if (offset > qtchunkoff_detail::max32) possible = false;
    unsigned long long reach = reach32(offset, m_count);
    // Headroom shrinks to what 32 bits can still address: with 100 entries, 2000 slots and a new
    // offset of 400,000,000, cap becomes 1071 and the headroom 1071 - 101 = 970.
    if (reach < cap) cap = reach;
  }
  // Keeps the subtraction below from wrapping; the headroom is then 0.
  if (cap < n) cap = n;
  QtAtomSampleChunkOff* w = me();
  w->m_headroom = static_cast<uint32_t>(cap - n);
  w->m_lastOffset = offset;
  if (possible) {
    write();
    assignAt(m_count, offset);
    w->m_count = static_cast<uint32_t>(n);
    return true;
  }
  w->m_pending = static_cast<uint32_t>(n);
  addMovieResizeNeeded(QtResizeReq::smpl);
  return false;
}

// Tries the last offset added, then the last entry. For an empty table with fixed-size samples the
// total media size stands in: 600,000,000 samples of 8 bytes need 4.8 GB, hence wide entries.
unsigned long long QtAtomSampleChunkOff::getOffsetNeeded(QtAtomSampleSize const* stsz) const {
  if (m_lastOffset) return m_lastOffset;
  if (m_count) return getChunkOffset(m_count - 1, nullptr);
  if (stsz && stsz->isFixed())
    return static_cast<unsigned long long>(stsz->getFixedSampleSize()) * stsz->getNumEntries();
  return 0;
}

bool QtAtomSampleChunkOff::need64BitChunkOff(QtAtomSampleSize const* stsz) const {
  return getOffsetNeeded(stsz) > qtchunkoff_detail::max32;
}

// Rebuilds the table as if the chunks lay back to back from base, and returns the capacity, not
// the count. At least one chunk is made and 16 slots reserved, so 3 chunks leave a headroom of 13.
unsigned QtAtomSampleChunkOff::createOffsets(unsigned long long base, QtAtomSampleTime const&,
                                             QtAtomSampleChunk const& stsc, QtAtomSampleSize const& stsz) const {
  ++me()->m_writes;
  unsigned chunks = stsc.getNumChunks(0);
  if (chunks < 1) chunks = 1;
  unsigned cap = chunks < 16 ? 16 : chunks;
  // Evaluated before m_count is replaced, since need64BitChunkOff() consults the old entries.
  // Narrow entries are chosen only under the legacy switch.
  bool wide = base > qtchunkoff_detail::max32 || need64BitChunkOff(&stsz) || !quicktimeLegacyDbg.on(qtLegacyUseStco);
  QtAtomSampleChunkOff* w = me();
  w->setId(wide ? qtFourCC("co64") : qtFourCC("stco"));
  if (wide) {
    m_t32.drop(*this);
    m_t64.setCapacity(*this, cap, headerBytes, false, "createOffsets", 8600);
  } else {
    m_t64.drop(*this);
    m_t32.setCapacity(*this, cap, headerBytes, false, "createOffsets", 8600);
  }
  w->m_count = chunks;
  unsigned long long offset = base;
  unsigned long long sample = 0;
  // Each chunk starts where the samples of the one before end: from base 48, chunks of 10 samples
  // of 100 bytes go to 48, 1048 and 2048.
  for (unsigned i = 0; i < chunks; ++i) {
    assignAt(i, offset);
    unsigned k = stsc.getNumChunkSamples(i);
    offset += stsz.getSampleSize(static_cast<unsigned>(sample), k, nullptr);
    sample += k;
  }
  w->m_headroom = cap - chunks;
  return cap;
}

// Carries out the table work that waited for a layout: mapping a table that outgrew memory,
// widening narrow entries, and moving a paged table along with its atom.
void QtAtomSampleChunkOff::setSizeAndOffset(QtTreeSize const& t) const {
  if (quicktimeDbg.on(qtDbgResize1)) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s::set(%lldb@%lld)\n", path.get(), t.size, t.offset);
  }
  ++me()->m_writes;
  // Compared before the base class call at the end takes over the new place.
  bool moving = t.offset != getFileOffset();
  bool widening = is64() && m_t32.capacity() && m_count;
  if (m_mapOnLayout || widening || (moving && isVirtual())) {
    me()->m_mapOnLayout = false;
    if (!is64()) {
      m_t32.array().mapIndex(entriesLeftBehind(m_count), t.offset + headerBytes);
    } else if (widening) {
      VirtualArray<unsigned long long>& a64 = m_t64.array();
      // The wide table must cover all entries before any is copied into it.
      if (a64.getVirtualSize() < m_count) a64.setVirtualSize(m_count);
      if (a64.getVirtualSize() > QtPagedTable<unsigned>::memoryEntries) a64.setMap(t.offset + headerBytes);
      // In place the wide entries overwrite the narrow ones in the same
      // bytes: copying downwards reads each narrow entry before that.
      if (!moving) {
        // Wide entry i covers the bytes of narrow entries 2i and 2i + 1: writing entry 3
        // overwrites narrow 6 and 7, which were read already.
        for (unsigned i = m_count; i-- > 0;) a64.setElementAt(i, m_t32.get(i, nullptr), nullptr);
      } else {
        for (unsigned i = 0; i < m_count; ++i) a64.setElementAt(i, m_t32.get(i, nullptr), nullptr);
      }
      // Ends the width change: from here on lookups use the wide table.
      m_t32.drop(*this);
    } else if (!m_t64.isPaged()) {
      m_t64.array().setMap(t.offset + headerBytes);
    } else {
      m_t64.array().mapIndex(entriesLeftBehind(m_count), t.offset + headerBytes);
    }
  }
  BaseQtAtom::setSizeAndOffset(t);
}

void QtAtomSampleChunkOff::show() const {
  AutoPtr<char> text = toString(m_vf);
  unsigned long long room = getSize() > headerBytes ? (getSize() - headerBytes) / entryBytes() : 0;
  FormatStr line("%s,cap=%d,off[%d]={", text.get(), static_cast<int>(room), m_count);
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  int indent = static_cast<int>(numGeneration() * 2);
  for (unsigned i = 0; i < m_count; ++i) {
    // Short form: the first two offsets and the last, so five chunks print as 0, 1, ... and 4.
    // Three or fewer are listed in full.
    if (!all && i == 2 && m_count > 3) {
      line.format(",...");
      i = m_count - 1;
    }
    if (all && i % 6 == 0) line.format("\n%*s%d:", indent, "", i);
    line.format("%s%lld", i && !(all && i % 6 == 0) ? "," : "", getChunkOffset(i, nullptr));
  }
  infoMsg("%s}\n", line.get());
}
