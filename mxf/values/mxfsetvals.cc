// The MXF batch header check and the text of arrays.
#include "mxf/values/mxfsetvals.h"

namespace mxfsetvals_detail {
constexpr unsigned kSizesBit = 0;
}

bool MxfMultiElemBase::encodePrefix(KlvBuffer& b) const {
  if (b.nUnoccupied() < 8) return b.append(nullptr, 8);
  return SmpteTypes::encode(static_cast<unsigned>(count_), b) && SmpteTypes::encode(static_cast<unsigned>(elemSize_), b);
}

// Accepts a header whose count × size is exactly the rest of the item
// (computed in 64 bits, so no product wraps); a byte array takes elements
// of any size as bytes, and a header whose two fields a writer exchanged
// is taken the right way round. Count 0 is always accepted. An item that
// passes the bytes held is refused before anything is read.
bool MxfMultiElemBase::decodePrefix(KlvBuffer& b, unsigned length) {
  if (length < 8 || !b.holds(length)) return false;
  unsigned count = b.decodeUint32();
  unsigned size = b.decodeUint32();
  if (count == 0) {
    count_ = 0;
    return true;
  }
  if (static_cast<unsigned long long>(count) * size == length - 8ull) {
    if (size == elemSize_) {
      count_ = count;
      return true;
    }
    if (elemSize_ == 1) {
      count_ = count * size;
      return true;
    }
    if (count == elemSize_) {
      count_ = size;
      return true;
    }
  }
  b.seekBackward(8);
  count_ = 0;
  return false;
}

AutoPtr<char> MxfMultiElemBase::toString() const {
  FormatStr s("[%d]={", static_cast<int>(count_));
  std::vector<CompareMultiElem> order(count_);
  for (unsigned i = 0; i < count_; ++i) order[i].set(this, i);
  // Equal keys keep their order (delta entries all sort as 0).
  std::stable_sort(order.begin(), order.end());
  bool abbreviate = count_ >= 6 && !klvDebug.on(mxfsetvals_detail::kSizesBit);
  for (unsigned i = 0; i < count_; ++i) {
    if (abbreviate && i == 3) {
      s.cat(",...");
      s += elemToString(order[count_ - 1].index);
      break;
    }
    if (i) s.cat(",");
    s += elemToString(order[i].index);
  }
  s.cat("}");
  return s.releaseString();
}
template class MxfPrimitiveSetVal<bool, 1>;
template class MxfPrimitiveSetVal<unsigned char, 1>;
template class MxfPrimitiveSetVal<signed char, 1>;
template class MxfPrimitiveSetVal<unsigned short, 2>;
template class MxfPrimitiveSetVal<short, 2>;
template class MxfPrimitiveSetVal<unsigned int, 4>;
template class MxfPrimitiveSetVal<int, 4>;
template class MxfPrimitiveSetVal<unsigned long long, 8>;
template class MxfPrimitiveSetVal<long long, 8>;
template class MxfPrimitiveSetVal<MxfTypes::SignalStd, 1>;
template class MxfPrimitiveSetVal<MxfTypes::FrameLayout, 1>;
template class MxfPrimitiveSetVal<MxfTypes::ChromaSiting, 1>;
template class MxfPrimitiveSetVal<MxfTypes::MpegContentType, 1>;
template class MxfPrimitiveSetVal<MxfTypes::AvcContentType, 1>;
template class MxfPrimitiveSetVal<MxfTypes::Orientation, 1>;
template class MxfPrimitiveSetVal<MxfTypes::J2KCapability, 2>;
template class MxfMultiElem<MxfTypes::ULPair>;
template class MxfMultiElem<MxfTypes::UuidPair>;
template class MxfMultiElem<MxfTypes::S12MTimecode>;
template class MxfMultiElem<MxfPrimitiveValue<unsigned int>>;
template class MxfMultiElem<MxfPrimitiveValue<unsigned char>>;
