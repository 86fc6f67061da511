// The AVC-Intra SPS/PPS library: the stored SPS/PPS blocks of the twelve
// AVC-Intra frame sizes and scan types, with the access unit delimiter and
// filler NAL unit that go with them, as memory and as platform buffers.
//
// Each entry is 518 bytes, all NAL units with four-byte start codes:
//   0-5      access unit delimiter (I slices only)
//   6-255    SPS, padded with zero bytes
//   256-511  PPS, padded with zero bytes
//   512-517  filler NAL unit
// Bytes 6-517 are the 512-byte SPS/PPS block of a frame.
//
// The table is inflated once, when the library is made. Memory entries are
// pointers into it. Platform buffers are carved once per buffer source from
// one allocation, under the library's lock, and handed out as duplicates
// that the caller frees. A table that does not inflate is zeroed and every
// lookup answers null.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/locks.h"
#include "foundation/singleton.h"
#include "mediatypes.h"
#include "streams/obuf.h"

class AvciDataLibrary : public SingletonHelper<AvciDataLibrary> {
public:
  static constexpr unsigned kEntrySize = 518;
  static constexpr unsigned kNumEntries = 12;
  static constexpr unsigned kTableSize = kEntrySize * kNumEntries;   // 6216
  // The index of no entry.
  static constexpr unsigned kNoEntry = kNumEntries;

  // The process-wide library over the stored table, made on first use.
  static AvciDataLibrary& instance();

  // A library over another gzip member holding the table; the process-wide
  // one uses the stored member.
  AvciDataLibrary(unsigned char const* member, unsigned memberSize);
  ~AvciDataLibrary();
  AvciDataLibrary(AvciDataLibrary const&) = delete;
  AvciDataLibrary& operator=(AvciDataLibrary const&) = delete;

  // Whether the table inflated.
  bool isValid() const { return valid; }

  // The entry index 0 to 11 of a frame size with the SPS/PPS block and a
  // scan type (1 interlaced, 2 progressive), or kNoEntry.
  unsigned getSPS_PPS_TableIndex(MediaVideoScanType scan, unsigned size) const;
  // The 518-byte entry, or null.
  unsigned char const* getSPS_PPS_Data(MediaVideoScanType scan, unsigned size) const;
  // Entry 0 (116,736 bytes, progressive).
  unsigned char const* getGenericSPS_PPS_Data() const;
  // Entry 0 again, whose first 6 bytes are the delimiter.
  unsigned char const* getAvciAud_Data() const;

  static unsigned getSPS_PPS_OBUFTableBaseIndex(vendrix_obSourceId_t source) { return source * kNumEntries; }
  // A new platform buffer (the caller's) holding the entry, in the source's
  // memory; null on failure.
  vendrix_OBUF* getSPS_PPS_OBUF(MediaVideoScanType scan, unsigned size, vendrix_obSourceId_t source);
  vendrix_OBUF* getGenericSPS_PPS_OBUF(vendrix_obSourceId_t source);
  // New 6-byte buffers holding the delimiter and the filler NAL unit.
  vendrix_OBUF* getAvciAud_OBUF(vendrix_obSourceId_t source);
  vendrix_OBUF* getAvciFiller_OBUF(vendrix_obSourceId_t source);

private:
  friend class SingletonHelper<AvciDataLibrary>;
  AvciDataLibrary();

  // Carves the source's twelve buffers; the lock is held.
  bool createOBUFTable(vendrix_obSourceId_t source);

  unsigned char* table;
  unsigned char const* entries[kNumEntries];
  bool valid = false;
  // Per source: key source x 12 + index (kept 64-bit, so that no source
  // number can wrap onto another's keys).
  std::map<unsigned long long, vendrix_OBUF*> buffers;
  VexmarPosix::JMutex lock;
};
