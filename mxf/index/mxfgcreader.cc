// The generic container of a file being read: construction, its text and
// the edit-unit sizes a scan reads into its indexer, its decode, and its
// refusal to move or resize.
#include "mxf/index/mxfgcreader.h"

#include "foundation/messages.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/smpte377partpack.h"

namespace mxfgcreader_detail {

// Failed consistency checks of the container layer name this source.
constexpr char const* kSource = "container";

}  // namespace mxfgcreader_detail

// ---- construction ----

MxfGcReaderNode::MxfGcReaderNode(MxfNode* parent, MxfNode const& decoded) : MxfGcNode(parent, decoded) {
  klv().setAlias("esContainer");
}

// ---- text and scanned edit units ----

AutoPtr<char> MxfGcReaderNode::toString() const {
  MxfIndexer const* ix = getIndexer();
  return describe(ix ? ix->getEditUnitSize() : 0);
}

void MxfGcReaderNode::addScannedEuSize(unsigned long long size) {
  keepScannedEuSize(size);
  if (MxfIndexer* ix = getIndexer()) ix->addScannedEuSize(size);
}

// ---- decoding a read container ----

bool MxfGcReaderNode::decode(KlvBuffer& b) {
  klDecodeSize_ = getPart1Size();
  auto* part = dynamic_cast<MxfPartPackNode*>(getParent());
  if (!part) {
    errorMsg("%s:%s no partition for this GC; file is invalid\n", getMoviePath(), getAtomPath(detailFull).get());
    return false;
  }
  setStreamOffset(part->getBodyOffset());
  if (part->getBodyOffset() == 0) setEuOffset(0);
  if (!getIndexer()) addGc(*this);
  if (MxfIndexer* ix = getIndexer()) return ix->decode(*this, b);
  // No stream claims the container: parsing goes on at the next partition.
  unsigned long long next = getNextPartitionOffset();
  if (b.beginOffset() >= next) {
    errorMsg("%s:%s can't find next partition; parsing fails\n", getMoviePath(), getAtomPath(detailFull).get());
    return false;
  }
  b.removeInput(next - b.beginOffset());
  return true;
}

// ---- a read container does not move or resize ----

bool MxfGcReaderNode::setOffset(unsigned long long offset) {
  while (MxfNode* c = getChild()) {
    c->removeSelf();
    delete c;
  }
  MxfPagingInfo const* page = getPageInfo();
  if (!page) return false;
  if (offset == getFileOffset()) return MxfNode::setOffset(offset);
  errorMsg("%s:%s attempt to move to %lld\n", getMoviePath(), toString().get(), static_cast<long long>(offset));
  if (!page->streamEndKnown())
    errorMsg("%s:%s.setOffset(%lld) with %s\n", getMoviePath(), toString().get(), static_cast<long long>(offset),
             page->toString().get());
  return false;
}

bool MxfGcReaderNode::setSizeAndOffset(MxfTreeSize const& ts) {
  MxfPagingInfo const* page = getPageInfo();
  if (!logIfFalse(page != nullptr, "setSizeAndOffset", mxfgcreader_detail::kSource, __LINE__)) return false;
  if (getKlv().getEncodeSize() == ts.size && getFileOffset() == ts.offset) return true;
  errorMsg("%s:%s.setSizeAndOffset(%lld,%lld) with %s\n", getMoviePath(), toString().get(),
           static_cast<long long>(ts.size), static_cast<long long>(ts.offset), page->toString().get());
  return false;
}

void MxfGcReaderNode::takeLength(unsigned long long length, bool frameWrapped) {
  // A frame-wrapped container is the run of its KLVs: it has no key and
  // length of its own, so its node ends exactly where the run ends.
  if (frameWrapped || !getBER().isEncoded()) {
    klv().setLengthNoEncode(length);
    return;
  }
  // The key and length are the file's: a length their width cannot hold
  // (a guess made before the wrapping is known) is not taken.
  if (BER::calcEncodeSize(length) <= getBER().getEncodeSize()) klv().setValueLength(length, 0);
}

bool MxfGcReaderNode::setStreamLength(unsigned long long length, Certainty c) {
  MxfIndexer* ix = getIndexer();
  if (!logIfFalse(ix != nullptr, "setStreamLength", mxfgcreader_detail::kSource, __LINE__)) return false;
  takeLength(length, ix->getWrapType() == frameWrap);
  return MxfNode::setStreamLength(length, c);
}

void MxfGcReaderNode::notifyStreamLength() {
  MxfPagingInfo const* page = getPageInfo();
  if (!page || !page->streamLengthKnown()) return;
  MxfIndexer* ix = getIndexer();
  takeLength(page->getStreamLength(), ix && ix->getWrapType() == frameWrap);
}
