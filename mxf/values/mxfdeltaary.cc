// Delta entries: decoding, encoding and text.
#include "mxf/values/mxfdeltaary.h"

#include "foundation/formatstr.h"

// Takes exactly six bytes, even when length is larger, in the order in which encode writes them.
bool MxfTypes::DeltaEntry::decode(KlvBuffer& b, unsigned length) {
  if (length < 6 || !b.holds(6)) return false;
  // The cast restores the sign: 0xFF becomes -1, which reordered() and toString recognise as below
  // zero.
  posTableIndex_ = static_cast<int8_t>(b.decodeUint8());
  slice_ = b.decodeUint8();
  elementDelta_ = b.decodeUint32();
  return true;
}

bool MxfTypes::DeltaEntry::encode(KlvBuffer& b) const {
  // Most significant byte first: an element delta of 0x00012345 goes out as 00 01 23 45.
  unsigned char p[6] = {static_cast<unsigned char>(posTableIndex_), slice_,
                        static_cast<unsigned char>(elementDelta_ >> 24), static_cast<unsigned char>(elementDelta_ >> 16),
                        static_cast<unsigned char>(elementDelta_ >> 8), static_cast<unsigned char>(elementDelta_)};
  return b.append(p, 6);
}

AutoPtr<char> MxfTypes::DeltaEntry::toString() const {
  char const* lead = posTableIndex_ < 0 ? "{reordered," : posTableIndex_ == 0 ? "{" : "{usePosTable,";
  // Slice 1 with delta 200 and table index 0 gives "{1,200}"; the cast shows a delta above
  // 0x7FFFFFFF as negative.
  return FormatStr("%s%u,%d}", lead, static_cast<unsigned>(slice_), static_cast<int>(elementDelta_)).releaseString();
}

template class MxfMultiElem<MxfTypes::DeltaEntry>;
