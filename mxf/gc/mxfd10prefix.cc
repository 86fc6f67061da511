// The D-10 and RDD 9 picture prefix: system item and picture key.
#include "mxf/gc/mxfd10prefix.h"

#include "foundation/formatstr.h"

namespace mxfd10prefix_detail {
// A key and a 4-byte length.
constexpr unsigned kKl20 = 20;
}  // namespace mxfd10prefix_detail

MxfD10VideoPrefix::MxfD10VideoPrefix(ElemId const& id) : MxfContentElemNode(cpVideoEsElem, id) {
  essenceKlvOffset_ = kSystemItemSize;
}

unsigned MxfD10VideoPrefix::getDeltaOffset(unsigned i) const {
  if (i == 1) return static_cast<unsigned>(pack_.getNodeLength());
  return i == 2 ? kSystemItemSize : 0;
}

KlvBuffer* MxfD10VideoPrefix::encodeInternal(unsigned long long, unsigned long long size) {
  using namespace mxfd10prefix_detail;
  if (size < kPrefixSize) return nullptr;
  MxfContentElemNode::setEssenceLength(size - kPrefixSize);
  if (MxfKlCodec* b = encodeBuf_.get()) {
    // The bytes of the previous edit unit stay: the pack's per-frame
    // fields, then the picture length.
    b->reset(KlvBuffer::emptyData, 0);
    pack_.encodeRefresh(*b);
    b->addOccupied(kSystemItemSize - b->nOccupied());
    MxfContentElemNode::encodeRefresh(*b);
    return b;
  }
  MxfKlCodec* b = getEncodeBuf();
  b->reset(KlvBuffer::emptyData, 0);
  bool ok = pack_.encode(*b) == encodeDone && MxfCpSysMetaSetNode().encode(*b) != encodeFailed;
  unsigned fill = ok ? kSystemItemSize - b->nOccupied() : 0;
  if (ok && fill >= kKl20) {
    MxfKlv filler(fillerDataV1, fill - kKl20);
    ok = filler.encode(*b) && b->addOutputZeros(fill - kKl20);
  }
  ok = ok && b->addOutputZeros(kSystemItemSize - b->nOccupied()) && getKlv().encode(*b);
  if (!ok) {
    encodeBuf_ = nullptr;
    return nullptr;
  }
  return b;
}

AutoPtr<char> MxfD10VideoPrefix::toString() const {
  FormatStr s;
  s.format("%s%s", MxfNode::toString(StringParts(partName | partSize | partComma)).get(), pack_.toString().get());
  return s.releaseString();
}
