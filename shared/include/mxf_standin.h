// STAND-IN for the MXF layer's types that the size-and-offset request
// carries: the essence element id (referenced, never copied) and the
// indexer's size-and-offset answer. The element id is the MXF layer's own;
// the answer below holds the fields the indexer's caches keep, and is
// completed where the indexing layer's request records land.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/formatstr.h"
#include "mxf/mxfelemid.h"
#include "mxf/mxftime.h"
#include "mxf/mxftypes.h"

// The answer for one element of one edit unit: where its essence lies,
// how big it is, the edit unit decoding starts from, its index flags and
// timecode. A record whose eu is all ones is empty.
struct SizeAndOff {
  SizeAndOff() { reset(); }
  SizeAndOff(unsigned long long editUnit, unsigned n, unsigned elem, int bytes, unsigned long long off,
             unsigned entryFlags) {
    setResult(editUnit, n, elem, bytes, off, entryFlags);
  }
  SizeAndOff(SizeAndOff const&) = default;
  SizeAndOff& operator=(SizeAndOff const&) = default;

  void setResult(unsigned long long editUnit, unsigned n, unsigned elem, int bytes, unsigned long long off,
                 unsigned entryFlags) {
    offset = off;
    eu = anchorEu = editUnit;
    elemIndex = elem;
    size = bytes;
    count = static_cast<uint16_t>(n);
    flags = static_cast<uint16_t>(entryFlags);
    timecode.invalidate();
    clearExtras();
  }
  void reset() {
    offset = eu = anchorEu = ~0ull;
    elemIndex = ~0u;
    size = -1;
    count = flags = 0xFFFF;
    timecode.invalidate();
    clearExtras();
  }
  void invalidate() { reset(); }

  // "%ds@," (a count other than 1), "s%lld/%d", ",a=%lld" (an anchor of
  // its own), ",%db@%lld", ",tc=%s" (a valid timecode).
  AutoPtr<char> toString() const {
    FormatStr s;
    if (count != 1) s.format("%ds@,", static_cast<int>(count));
    s.format("s%lld/%d", static_cast<long long>(eu), static_cast<int>(elemIndex));
    if (anchorEu != eu) s.format(",a=%lld", static_cast<long long>(anchorEu));
    s.format(",%db@%lld", static_cast<int>(size), static_cast<long long>(offset));
    if (timecode.isValid()) s.format(",tc=%s", timecode.toString().get());
    return s.releaseString();
  }

  uint64_t offset;
  uint64_t eu;
  uint64_t anchorEu;
  uint32_t elemIndex;
  int32_t size;
  uint16_t count;
  uint16_t flags;
  MxfTypes::S12MTimecode timecode;
  bool tcExpected = false;
  int8_t displayOffset = 0;
  int8_t temporalOffset = 0;
  bool displayKnown = false;
  bool temporalKnown = false;

private:
  void clearExtras() {
    tcExpected = displayKnown = temporalKnown = false;
    displayOffset = temporalOffset = 0;
  }
};
