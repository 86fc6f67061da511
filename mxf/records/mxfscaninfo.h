// The records of an essence scan without an index: what one element of a
// content package looks like (ElemInfo), where the elements of one scanned
// edit unit lie (ScanInfo), and the whole scanned edit unit with its end,
// timecode and index flags (ScanInfoVec).
#pragma once

#include <cstdint>

#include "foundation/fixedminvector.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/values/mxftime.h"
#include "mxf/klv/mxftypes.h"

// One element of a content package: its id, whether a fill follows it, its
// essence length, the bytes from its key to the end of that fill, and its
// key's distance from the start of the package. 16 bytes.
struct MxfTypes::ElemInfo {
  // The essence length is kept in 30 bits; longer lengths read as this.
  static constexpr uint32_t kMaxSize = 0x3FFFFFFF;
  // The offset kept for a key more than 32 bits into its package.
  static constexpr uint32_t kBadOffset = 0xBAAD512E;

  ElemInfo() {}
  // No fill, no padded size yet; length and offset as they fit.
  ElemInfo(ElemId const& elemId, unsigned long long offset, unsigned long long length);
  // A writer's element: its key's place in the edit unit, its essence
  // length (as it fits), the bytes of its padded slot, whether a fill
  // follows it and whether the writer fixed the slot's size itself.
  ElemInfo(ElemId const& elemId, unsigned offset, unsigned long long length, unsigned padSize, bool pad,
           bool padSizeFixed);

  // Bit 0: a fill follows the element in every content package.
  bool pad() const { return word_ & kPadBit; }
  void setPad(bool on) { word_ = on ? word_ | kPadBit : word_ & ~kPadBit; }
  // Bit 1: the indexer's fixed-slot flag (never set by a scan).
  bool padSizeFixed() const { return word_ & kPadSizeFixedBit; }
  void setPadSizeFixed(bool on) { word_ = on ? word_ | kPadSizeFixedBit : word_ & ~kPadSizeFixedBit; }
  // Bits 2 to 31: the essence length; all ones from 2^30 on.
  uint32_t size() const { return word_ >> 2; }
  void setSize(unsigned long long length);

  ElemId id;
  uint32_t padSize = 0;
  uint32_t offset = 0;

private:
  static constexpr uint32_t kPadBit = 1;
  static constexpr uint32_t kPadSizeFixedBit = 2;
  uint32_t word_ = 0;
};

// Where one element of a scanned edit unit lies: its value's file offset
// and length.
struct MxfTypes::ScanInfo {
  void set(unsigned long long editUnit, unsigned long long valueOffset, unsigned valueSize) {
    eu = editUnit;
    offset = valueOffset;
    size = valueSize;
  }
  unsigned long long eu = 0;
  unsigned long long offset = 0;
  uint32_t size = 0;
};

// One scanned edit unit: an entry per element of the container's list, in
// content-package order, then the unit's number, the file offset just after
// it (and any fill that closes it), whether its stream's timecode has
// proved unusable, its timecode and its index flags.
class MxfTypes::ScanInfoVec : public FixedMinVector<MxfTypes::ScanInfo, 10u> {
public:
  explicit ScanInfoVec(unsigned elemCount = 0) : FixedMinVector<ScanInfo, 10u>(elemCount) {}
  ~ScanInfoVec() override {}

  // A new edit unit: no end, timecode or flags yet. Whether the timecode
  // is ignored stays as it was.
  void reset(unsigned long long eu) {
    editUnit_ = eu;
    endOffset_ = 0;
    timecode_.invalidate();
    flags_ = IndexEntryFlags(0);
  }

  unsigned long long getEditUnit() const { return editUnit_; }
  void setEditUnit(unsigned long long eu) { editUnit_ = eu; }
  unsigned long long getEndOffset() const { return endOffset_; }
  void setEndOffset(unsigned long long o) { endOffset_ = o; }
  bool ignoreTc() const { return ignoreTc_; }
  void setIgnoreTc(bool on = true) { ignoreTc_ = on; }
  S12MTimecode const& getTimecode() const { return timecode_; }
  void setTimecode(S12MTimecode const& tc) { timecode_ = tc; }
  IndexEntryFlags getFlags() const { return flags_; }
  void setFlags(IndexEntryFlags f) { flags_ = f; }
  // Where the edit unit starts (its first element's value), 0 without
  // elements, and its bytes up to the end offset.
  unsigned long long getEuOffset() const { return size() != 0 ? (*this)[0].offset : 0; }
  unsigned long long getEuSize() const { return endOffset_ - getEuOffset(); }

private:
  unsigned long long editUnit_ = 0;
  unsigned long long endOffset_ = 0;
  bool ignoreTc_ = false;
  S12MTimecode timecode_;
  IndexEntryFlags flags_ = IndexEntryFlags(0);
};
