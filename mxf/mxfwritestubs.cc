// Placeholder bodies of the write side, grouped by the source file that
// will hold each group. A group leaves this file when its own file lands;
// until then each refuses or does nothing.
#include "mxf/mxfgcwriter.h"
#include "mxf/mxfindexer.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"

// ==== container writer ====

MxfGcWriterNode::MxfGcWriterNode(MxfPartPackNode& partition, MxfIndexer& indexer, MxfGcWriterNode*)
    : MxfGcNode(partition, indexer) {}
MxfGcWriterNode::~MxfGcWriterNode() {}
bool MxfGcWriterNode::createComplete(unsigned long long) { return false; }
bool MxfGcWriterNode::setCapacity(unsigned long long) { return false; }
unsigned MxfGcWriterNode::addFrameWrapElem(ElemInfoXtraVec const&, SizeAndOffReq&) { return 0; }
bool MxfGcWriterNode::addClipWrapSamples(SizeAndOffReq&) { return false; }
unsigned long long MxfGcWriterNode::getValueOffset() const { return getFileOffset() + getKlv().getPart1Size(); }
MxfNode::EncodeResult MxfGcWriterNode::encode(KlvBuffer&) const { return encodeFailed; }
AutoPtr<char> MxfGcWriterNode::toString() const { return MxfNode::toString(); }
bool MxfGcWriterNode::setOffset(unsigned long long offset) { return MxfNode::setOffset(offset); }
bool MxfGcWriterNode::setEuOffset(unsigned long long eu) { return MxfNode::setEuOffset(eu); }
bool MxfGcWriterNode::setStreamOffset(unsigned long long offset) { return MxfNode::setStreamOffset(offset); }
bool MxfGcWriterNode::setStreamLength(unsigned long long length, Certainty c) {
  return MxfNode::setStreamLength(length, c);
}
void MxfGcWriterNode::reparent(MxfNode& parent) { MxfNode::reparent(parent); }
void MxfGcWriterNode::setCb(BridgeHook<GcOffsetEvent const&, bool> const*) {}
bool MxfGcWriterNode::endIsAligned() const { return true; }
bool MxfGcWriterNode::setStreamEndOffset(unsigned long long) { return false; }

// ==== index building ====

// ==== growth ====

bool MxfIndexer::addCapacityLokd(unsigned long long, VexmarPosix::JMultiLock<VexmarPosix::JMutex>&) { return false; }
MxfTypes::SizeReserve MxfIndexer::getIndexPartitionResv(MxfIndexTableNode const&) const {
  return SizeReserve(SizeReserve::empty);
}
bool MxfIndexer::initIndexPad(MxfIndexTableNode&, SizeReserve const&) const { return false; }
unsigned long long MxfIndexer::getGcSizeIncrement() const { return 0; }
MxfGcWriterNode* MxfIndexer::findWriterGc(unsigned long long) { return nullptr; }
void MxfIndexer::endMorphInternal() {}
void MxfIndexer::cauterize() {}
