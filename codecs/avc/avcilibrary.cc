// The AVC-Intra SPS/PPS library.
#include "codecs/avc/avcilibrary.h"

#include <cstring>

#include "codecs/avc/avcistored.h"
#include "foundation/messages.h"
#include "audio/zlibmanager.h"

namespace avcilibrary_detail {

// Mapped to host memory, the table's buffer may lie in this many runs.
const int kMaxTableRuns = 2;

}  // namespace avcilibrary_detail

AvciDataLibrary& AvciDataLibrary::instance() {
  // The initializer of a function static runs once, even when several threads make the first call
  // together; slot stands before library because that initializer uses it.
  static AvciDataLibrary* slot = nullptr;
  static AvciDataLibrary* library = newSingleton(slot);
  return *library;
}

AvciDataLibrary::AvciDataLibrary() : AvciDataLibrary(g_avciSpsPpsTable, sizeof g_avciSpsPpsTable) {}

AvciDataLibrary::AvciDataLibrary(unsigned char const* member, unsigned memberSize) : table(new unsigned char[kTableSize]) {
  ZlibManager inflater(memberSize, member, kTableSize, table);
  valid = inflater.inflate();
  if (!valid) {
    errorMsg("can't decompress AVC SPS/PPS data\n");
    // Undefined bytes must never reach a frame.
    memset(table, 0, kTableSize);
  }
  // The pointers are set even when inflating failed, so lookups must test valid and not the
  // pointer. Entry 7, for instance, starts at byte 3626.
  for (unsigned i = 0; i < kNumEntries; ++i) entries[i] = table + kEntrySize * i;
}

AvciDataLibrary::~AvciDataLibrary() {
  // These are the carved originals; duplicates handed out earlier belong to their callers.
  for (auto& b : buffers) obufFree(b.second);
  delete[] table;
}

// Four of the sizes have one entry for both scan types, the other four an interlaced entry
// followed by a progressive one: 232960 gives 2 or 3, and 568832 gives 10 or 11.
unsigned AvciDataLibrary::getSPS_PPS_TableIndex(MediaVideoScanType scan, unsigned size) const {
  // An unknown scan is refused for every size, including those whose entry does not depend on it.
  if (scan != scanInterlaced && scan != scanProgressive) {
    errorMsg("Encountered nknown frame structure in SPS/PPS lookup.\n");
    return kNoEntry;
  }
  unsigned progressive = scan == scanProgressive ? 1 : 0;
  switch (size) {
    case 116736: return 0;
    case 140800: return 1;
    case 236544: return 6;
    case 284672: return 7;
    case 232960: return 2 + progressive;
    case 281088: return 4 + progressive;
    case 472576: return 8 + progressive;
    case 568832: return 10 + progressive;
    default: return kNoEntry;
  }
}

unsigned char const* AvciDataLibrary::getSPS_PPS_Data(MediaVideoScanType scan, unsigned size) const {
  unsigned index = getSPS_PPS_TableIndex(scan, size);
  // kNoEntry is 12, one past the last entry, so this test also guards the array access below.
  if (index >= kNoEntry) {
    errorMsg("invalid AVCI sample size: %d\n", static_cast<int>(size));
    return nullptr;
  }
  return valid ? entries[index] : nullptr;
}

unsigned char const* AvciDataLibrary::getGenericSPS_PPS_Data() const { return valid ? entries[0] : nullptr; }

// The pointer leads to a whole 518-byte entry; a caller wanting the delimiter must copy only its
// first 6 bytes.
unsigned char const* AvciDataLibrary::getAvciAud_Data() const { return getGenericSPS_PPS_Data(); }

// Reserves and allocates room for the whole table in the source, copies the table in, then carves
// it into one buffer per entry.
bool AvciDataLibrary::createOBUFTable(vendrix_obSourceId_t source) {
  vendrix_obAllocationId_t reservation = obufReserveMemory(source, static_cast<int>(kTableSize));
  if (!reservation) {
    errorMsg("obufReserveMemory(0x%x,%d) fails\n", source, static_cast<int>(kTableSize));
    return false;
  }
  vendrix_OBUF* whole = obufAllocate(reservation, static_cast<int>(kTableSize));
  if (!whole) {
    errorMsg("obufAllocate() fails");
    obufCancelReservation(reservation);
    return false;
  }
  vendrix_obufPair_t runs[avcilibrary_detail::kMaxTableRuns];
  int nRuns = obufNTranslateHost(whole, runs, avcilibrary_detail::kMaxTableRuns);
  if (nRuns <= 0) {
    errorMsg("Not enough sgl for obuf\n");
    obufFree(whole);
    obufCancelReservation(reservation);
    return false;
  }
  unsigned copied = 0;
  for (int i = 0; i < nRuns && copied < kTableSize; ++i) {
    // A run may be longer than what is left of the table, so the length is capped to keep the read
    // inside its 6216 bytes.
    unsigned n = runs[i].length < kTableSize - copied ? static_cast<unsigned>(runs[i].length) : kTableSize - copied;
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(runs[i].addr)), table + copied, n);
    copied += n;
  }
  // Each source owns twelve keys in a row: source 3 has 36 to 47. The cast comes before the
  // multiplication so that the product is 64-bit.
  unsigned long long base = static_cast<unsigned long long>(source) * kNumEntries;
  for (unsigned i = 0; i < kNumEntries; ++i) {
    // Each carve takes the next 518 bytes off the front of whole, so the order of the loop is what
    // ties buffer i to table entry i.
    vendrix_OBUF* entry = obufCarve(whole, static_cast<int>(kEntrySize));
    if (!entry) {
      errorMsg("can't create sps_pps obuf data #%d\n", static_cast<int>(base + i));
      obufFree(whole);
      return false;
    }
    buffers[base + i] = entry;
  }
  obufFree(whole);   // empty now
  return true;
}

vendrix_OBUF* AvciDataLibrary::getSPS_PPS_OBUF(MediaVideoScanType scan, unsigned size, vendrix_obSourceId_t source) {
  unsigned index = getSPS_PPS_TableIndex(scan, size);
  if (index >= kNoEntry) {
    errorMsg("invalid AVCI sample size: %d\n", static_cast<int>(size));
    return nullptr;
  }
  // valid does not change after construction, so it can be read before taking the lock.
  if (!valid) return nullptr;
  // Held over the lookup, the carving and the duplication, so two threads asking first for the
  // same source cannot both build its buffers.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(lock);
  unsigned long long key = static_cast<unsigned long long>(source) * kNumEntries + index;
  auto it = buffers.find(key);
  if (it == buffers.end()) {
    // The first request for a source carves all twelve entries, so later sizes and scans from it
    // are found in the map.
    if (!createOBUFTable(source)) {
      errorMsg("createOBUFTable() failed.\n");
      return nullptr;
    }
    it = buffers.find(key);
    if (it == buffers.end()) return nullptr;
  }
  // Callers cut and free what they get, as getAvciAud_OBUF does, so they receive a duplicate while
  // the original stays in the map.
  return obufDup(it->second);
}

vendrix_OBUF* AvciDataLibrary::getGenericSPS_PPS_OBUF(vendrix_obSourceId_t source) {
  // This size maps to entry 0 for either scan type; the scan only has to be a valid one.
  return getSPS_PPS_OBUF(scanProgressive, 116736, source);
}

vendrix_OBUF* AvciDataLibrary::getAvciAud_OBUF(vendrix_obSourceId_t source) {
  vendrix_OBUF* ob = getGenericSPS_PPS_OBUF(source);
  if (!ob) return nullptr;
  // Removing bytes 6-517 leaves the 6 delimiter bytes. The lock is already released, as the cut
  // works on this call's own duplicate.
  if (!obufCut(ob, 6, 512)) {
    errorMsg("can't create aud from SPS/PPS\n");
    obufFree(ob);
    return nullptr;
  }
  return ob;
}

vendrix_OBUF* AvciDataLibrary::getAvciFiller_OBUF(vendrix_obSourceId_t source) {
  vendrix_OBUF* ob = getGenericSPS_PPS_OBUF(source);
  if (!ob) return nullptr;
  // Removing bytes 0-511 leaves bytes 512-517, the filler NAL unit at the end of the entry.
  if (!obufCut(ob, 0, 512)) {
    errorMsg("can't create filler from SPS/PPS\n");
    obufFree(ob);
    return nullptr;
  }
  return ob;
}
