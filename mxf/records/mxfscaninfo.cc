// The element record of a content package.
#include "mxf/records/mxfscaninfo.h"

MxfTypes::ElemInfo::ElemInfo(ElemId const& elemId, unsigned long long keyOffset, unsigned long long length)
    : id(elemId), offset(keyOffset > 0xFFFFFFFFull ? kBadOffset : static_cast<uint32_t>(keyOffset)) {
  setSize(length);
}

MxfTypes::ElemInfo::ElemInfo(ElemId const& elemId, unsigned keyOffset, unsigned long long length, unsigned slot,
                             bool padded, bool slotFixed)
    : id(elemId), padSize(slot), offset(keyOffset) {
  setPad(padded);
  setPadSizeFixed(slotFixed);
  setSize(length);
}

void MxfTypes::ElemInfo::setSize(unsigned long long length) {
  // 30 bits hold the length. A longer one would lose its high bits and
  // read as a small size, so every length from 2^30 on reads as the
  // largest.
  uint32_t n = length > kMaxSize ? kMaxSize : static_cast<uint32_t>(length);
  word_ = (word_ & (kPadBit | kPadSizeFixedBit)) | n << 2;
}
