// The MXF indexer's answer for one element of one edit unit (one sample),
// and the size-and-offset request that carries it to and from the indexer.
// The answer says where the element's essence lies, how large it is, how
// many edit units it covers, the edit unit decoding starts from, the index
// flags, the timecode and the display and temporal offsets. The element id
// the request names is the MXF layer's own (mxf/values/mxfelemid.h).
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "mediaagent.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/values/mxftime.h"
#include "mxf/klv/mxftypes.h"

struct SizeAndOff {
  // As after reset: nothing known.
  SizeAndOff() { reset(); }
  SizeAndOff(unsigned long long editUnit, unsigned count, unsigned elemPos, int size, unsigned long long offset,
             unsigned flags) {
    setResult(editUnit, count, elemPos, size, offset, flags);
  }
  SizeAndOff(SizeAndOff const&) = default;
  SizeAndOff& operator=(SizeAndOff const&) = default;

  // The answer for an edit unit that is its own anchor: no timecode
  // expected, no display or temporal offset known.
  void setResult(unsigned long long editUnit, unsigned n, unsigned elemPos, int bytes, unsigned long long where,
                 unsigned entryFlags);
  // Everything unknown: offsets and edit units all ones, position and
  // size -1, count and flags 0xFFFF.
  void reset();
  void invalidate() { reset(); }
  // The offset becomes its two's complement (an offset that is not final
  // yet).
  void negateOffset() { offset = 0 - offset; }

  bool tcReady() const { return !tcExpected || timecode.isValid(); }
  bool isComplete() const { return tcReady() && size >= 0; }
  unsigned long long getEndOffset() const { return size > 0 ? offset + static_cast<unsigned>(size) : offset; }
  // "%ds@," for a count other than 1, "s%lld/%d" (edit unit, position),
  // ",a=%lld" for another anchor, ",%db@%lld" (size, offset) and
  // ",tc=%s" for a valid timecode.
  AutoPtr<char> toString() const;

  uint64_t offset;
  uint64_t eu;
  uint64_t anchorEu;
  uint32_t elemIndex;
  int32_t size;
  // Edit units (clip-wrapped and external essence: samples) the answer
  // covers; wide enough for any request a host makes.
  uint32_t count;
  uint16_t flags;
  MxfTypes::S12MTimecode timecode;
  bool tcExpected;
  int8_t displayOffset;
  int8_t temporalOffset;
  bool displayKnown;
  bool temporalKnown;
};

// What an MXF essence lookup asks the edit-unit indexer: the client on
// whose behalf file I/O runs (caches are kept per agent), the element
// wanted, whether the caller supplies the file offset itself (writing
// external essence), the decoding delay of reordered essence in edit units,
// and the answer, which holds the wanted edit unit and count on entry.
class SizeAndOffReq : public MxfTypes {
public:
  SizeAndOffReq(MediaAgent agent, MxfTypes::ElemId const& id, unsigned long long editUnit, unsigned count, int size,
                unsigned long long offset, unsigned flags, bool offsetGiven)
      : agent(agent), elemId(id), offsetGiven(offsetGiven), result(editUnit, count, 0, size, offset, flags) {}
  SizeAndOffReq(SizeAndOffReq const&) = default;

  MediaAgent agent;
  MxfTypes::ElemId const& elemId;   // the caller's, not copied
  bool offsetGiven;
  uint32_t decodeDelay = 0;
  // The caller takes no timecode from the answer (sound): the system item
  // is not read for the pictures the search passes on its way.
  bool timecodeUnused = false;
  SizeAndOff result;
};
