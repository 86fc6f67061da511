// Items carried through unchanged: held in memory when small, copied from
// the file when large.
#include "mxf/tree/smpte377preserved.h"

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace smpte377preserved_detail {
constexpr unsigned kSizes = 0;
constexpr unsigned kCodecDetail = 5;

bool isXmlLabel(MxfTypes::KnownLabel id) {
  return id == MxfTypes::XML_DocumentText_UTF16 || id == MxfTypes::xmlText || id == MxfTypes::xmlUtf7 ||
         id == MxfTypes::xmlMpeg7;
}
}  // namespace smpte377preserved_detail

MxfPreservedNode::MxfPreservedNode(MxfNode* parent, MxfNode const& probe)
    : MxfNode(parent, probe), valueLength_(probe.getValueLength()) {
  // The size is compared once, here, so a later change of the debug variable does not move an
  // existing item between memory and disk handling. A value of exactly the limit still stays in
  // memory.
  large_ = valueLength_ > mxfDarkMaxSize.get();
  // Only an item with an XML label under a partition pack is announced; a parent of another class
  // makes the cast null and nothing is sent.
  if (parent && smpte377preserved_detail::isXmlLabel(getId()))
    if (auto* p = dynamic_cast<MxfPartPackNode*>(parent)) p->notifyXmlNode(this);
}

MxfPreservedNode::MxfPreservedNode(MxfNode* parent, KnownLabel label) : MxfNode(parent, NodeIsTreeParent(), label, 0) {}

unsigned MxfPreservedNode::getMaxDecodeSize() const { return mxfDarkMaxSize.get(); }

bool MxfPreservedNode::decode(KlvBuffer& b) {
  if (large_) {
    // The position is taken before the value is removed from the buffer, because it has to mark
    // the value's first byte for encodeLarge().
    valueOffset_ = b.beginOffset();
    b.removeInput(valueLength_);
    return true;
  }
  return bytes_.decode(b, static_cast<unsigned>(valueLength_));
}

MxfNode::EncodeResult MxfPreservedNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(smpte377preserved_detail::kCodecDetail)) debugMsg("encode: %s\n", toString().get());
  if (!large_) return getKlv().encode(b) && bytes_.encode(b) ? encodeDone : encodeFailed;
  return encodeLarge(b);
}

MxfNode::EncodeResult MxfPreservedNode::encodeLarge(KlvBuffer& b) const {
  // The all-ones offset is the initial value, replaced when decode() has passed over a large item.
  if (valueOffset_ == ~0ull) {
    debugMsg("MxfPreservedNode::encode(): cannot encode %s; decode offset not initialized.\n", toString().get());
    return encodeFailed;
  }
  KlvBuffer in(b.getAgent());
  // The read buffer starts empty at the value's place in the file, so the read below fetches the
  // old value from there.
  in.reset(KlvBuffer::emptyData, valueOffset_);
  if (!in.allowFor(valueLength_)) {
    debugMsg("MxfPreservedNode::encode(): cannot encode %s; cannot allocate enough space in read buffer.\n",
             toString().get());
    return encodeFailed;
  }
  MxfRootNode const* root = getRoot();
  if (!root) {
    debugMsg("MxfPreservedNode::encode(): cannot encode %s; cannot find root.\n", toString().get());
    return encodeFailed;
  }
  AutoRefPtr<BasicFileIO> fp = root->getFp(b.getAgent());
  if (!fp.get()) {
    debugMsg("MxfPreservedNode::encode(): cannot encode %s; cannot find file for decode.\n", toString().get());
    return encodeFailed;
  }
  unsigned n = static_cast<unsigned>(valueLength_);
  if (in.read(*fp, n) != n) {
    debugMsg("MxfPreservedNode::encode(): cannot encode %s; cannot read previous value.\n", toString().get());
    return encodeFailed;
  }
  // Room for the part before the value and for the value is requested together, so a refusal comes
  // before the key is written and leaves no key without its value.
  unsigned long long total = getPart1Size() + valueLength_;
  if (!b.allowFor(total) || !getKlv().encode(b) || !b.append(in.ptrBegin(), n)) return encodeFailed;
  return encodeDone;
}

AutoPtr<char> MxfPreservedNode::toString() const {
  AutoPtr<char> s = MxfNode::toString();
  if (!klvDebug.on(smpte377preserved_detail::kSizes)) return s;
  return s + bytes_.toString().get();
}
