// The root's indexers, one per essence stream, as the rest of the library
// reaches them: the root asks the set the index floor made for it
// (mxf/tree/mxfrootindexers.h) and keeps its own part, the stream ids of a
// new file, whether the tree is scanned, the random index pack of a new
// file and the purge check. Without a set (the index floor not linked)
// the root has no indexers: the calls answer null, false or nothing.
#include "mxf/tree/smpte377root.h"

#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377partpack.h"

MxfIndexer* MxfRootNode::addDecodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid) {
  return indexers_.get() ? indexers_->addDecodeIndexer(indexSid, bodySid) : nullptr;
}

MxfIndexer* MxfRootNode::addDecodeIndex(MxfIndexTableNode& segment) {
  return indexers_.get() ? indexers_->addDecodeIndex(segment) : nullptr;
}

MxfIndexer* MxfRootNode::addGc(MxfGcNode& gc) { return indexers_.get() ? indexers_->addGc(gc) : nullptr; }

MxfIndexer* MxfRootNode::addLockedEncodeIndexer(bool withBody) {
  if (!indexers_.get()) return nullptr;
  StreamInstance* index = streamRegistry_.createStream();
  StreamInstance* body = withBody ? streamRegistry_.createStream() : nullptr;
  return indexers_->addLockedEncodeIndexer(index, body);
}

MxfIndexer* MxfRootNode::getIndexer(unsigned n) const { return indexers_.get() ? indexers_->get(n) : nullptr; }

MxfIndexer* MxfRootNode::getIndexer(StreamInstance* sid) const {
  return indexers_.get() ? indexers_->find(sid) : nullptr;
}

bool MxfRootNode::lockIndexers() { return indexers_.get() && indexers_->lock(); }

void MxfRootNode::unlockIndexers() {
  if (indexers_.get()) indexers_->unlock();
}

void MxfRootNode::beginFlush() {
  if (indexers_.get()) indexers_->beginFlush();
}

void MxfRootNode::endFlush() {
  if (indexers_.get()) indexers_->endFlush();
}

void MxfRootNode::updateDuration(DurationUpdateScope scope) {
  if (indexers_.get()) indexers_->updateDuration(scope);
}

void MxfRootNode::setSystemElemParser(BridgeHook<ElemParse&, ParsedValues> const* parser) {
  if (indexers_.get()) indexers_->setSystemElemParser(parser);
}

void MxfRootNode::createComplete() {
  if (indexers_.get()) indexers_->createComplete();
  if (getRip())
    for (MxfNode* c = getChild(); c; c = c->getSibling())
      if (auto* p = dynamic_cast<MxfPartPackNode*>(c)) rip_->update(p);
  complete_ = true;
}

bool MxfRootNode::hasOneInternalGc() const { return indexers_.get() && indexers_->hasOneInternalGc(); }

bool MxfRootNode::hasMultiVbeIndexStreams() const { return indexers_.get() && indexers_->hasMultiVbeIndexStreams(); }

void MxfRootNode::recalcScanning() {
  scanning_ = indexers_.get() && indexers_->isScanned();
  // A scanned stream follows its file while the file may still grow: no
  // complete random index pack, or a header partition still open (a
  // recording that keeps its footer and pack written ahead).
  MxfPartPackNode const* header = getPartitionAt(0);
  bool const open = header && (header->getStatus() == MxfPartPackNode::openIncomplete ||
                               header->getStatus() == MxfPartPackNode::openComplete);
  wantsUpdates_ = !(scanning_ && (!hasCompleteRip() || open));
}

void MxfRootNode::updateFreeableMem() {
  if (checkForPurge_) updateFreeableMemSlow();
}

void MxfRootNode::updateFreeableMemSlow() {
  if (indexers_.get()) indexers_->updateFreeableMem();
  checkForPurge_ = false;
}

bool MxfRootNode::cauterizeIndexers() { return indexers_.get() && indexers_->cauterize(); }

void MxfRootNode::loadPartitionAt(MxfPartPackNode*& p, unsigned long long offset) {
  if (indexers_.get()) indexers_->loadPartitionAt(p, offset);
}

void MxfRootNode::addContainerInfo(MxfEsContainerInfoNode& ecd) {
  if (indexers_.get()) indexers_->addContainerInfo(ecd);
}
