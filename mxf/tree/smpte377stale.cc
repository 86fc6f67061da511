// Stale partitions, and a partition that takes the place of the footer:
// when the header metadata outgrows its partition it moves to the end of
// the file, while the old partition's pack, essence and variable-size
// index segments stay where they are on disk.
#include "mxf/tree/smpte377stale.h"

#include <vector>

#include "foundation/messages.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"

namespace smpte377stale_detail {
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kMoveFooterIndex = 28;

// An index segment of variable-size edit units (its edit unit size is 0).
bool isVbeIndex(MxfNode const* n) {
  auto const* seg = dynamic_cast<MxfIndexTableNode const*>(n);
  return seg && seg->getEditUnitSize() == 0;
}

// A clean filler of size bytes (key, length and value) at offset.
MxfFillerNode* cleanFiller(unsigned long long size, MxfTypes::KnownLabel key, unsigned long long offset,
                           MxfNode& parent) {
  auto* f = new MxfFillerNode(size, key);
  parent.addChild(f);
  f->setOffset(offset);
  f->clearDirty();
  return f;
}

void unlinkAndDelete(MxfNode* n) {
  n->removeSelf();
  delete n;
}
// Header metadata in the footer is read by some readers only as far as a
// multiple descriptor whose file descriptors they have not met yet (the
// picture and sound of the file are then lost to them): there each
// multiple descriptor goes after the last of the file descriptors it
// lists. References are by instance, so the order changes no meaning.
void listsAfterTheirDescriptors(MxfNode& partition) {
  std::vector<MxfMultiDescNode*> lists;
  for (MxfNode* c = partition.getChild(); c; c = c->getSibling())
    if (auto* m = dynamic_cast<MxfMultiDescNode*>(c)) lists.push_back(m);
  for (MxfMultiDescNode* m : lists) {
    MxfNode* last = nullptr;
    for (MxfNode* c = m->getSibling(); c; c = c->getSibling())
      for (unsigned i = 0; i < m->getDescCount(); ++i)
        if (c == m->getDescriptor(i)) last = c;
    if (last) m->moveAfter(*last);
  }
}
}  // namespace smpte377stale_detail

// ---- the stale partition ----

MxfPartPackNode::MxfPartPackNode(MxfPartPackNode const& old, MxfRootNode& root)
    : MxfPartPackBase(old, old.getBER()) {
  initRegistry(&root);
}

void MxfPartPackNode::copyPackValues(MxfPartPackNode const& old) {
  proto_ = old.proto_;
  proto_.indexSid.reset();
  proto_.bodySid.reset();
  if (old.proto_.indexSid.defined()) proto_.indexSid.set(registry_, old.proto_.indexSid.getId());
  if (old.proto_.bodySid.defined()) proto_.bodySid.set(registry_, old.proto_.bodySid.getId());
}

void MxfPartPackNode::clearCounts(bool withIndex) {
  proto_.headerByteCount = 0;
  if (withIndex) return;
  proto_.indexByteCount = 0;
  proto_.indexSid.reset();
}

MxfStalePartNode::MxfStalePartNode(MxfPartPackNode& old, MxfRootNode& root) : MxfPartPackNode(old, root) {
  if (MxfNode* first = root.getChild()) first->addSibling(this, placeFirst);
  else root.addChild(this);
  root.invalidateTreeOrder();
  smpte377stale_detail::cleanFiller(old.getProto().headerByteCount, root.getFillerKey(),
                                    getFileOffset() + old.getParts12Size(), *this);
}

MxfStalePartNode* MxfStalePartNode::create(MxfPartPackNode& old, MxfRootNode& root) {
  using namespace smpte377stale_detail;
  auto* stale = new MxfStalePartNode(old, root);
  stale->copyPackValues(old);
  stale->klv().setAlias("staleHeader");
  MxfNode* afterMoved = nullptr;
  bool moved = false;
  for (MxfNode* c = old.getChild(); c;) {
    MxfNode* next = c->getSibling();
    if (c->isContainer() || (c->isIndex() && isVbeIndex(c))) {
      stale->padToHere(c->getFileOffset());
      c->reparent(*stale);
      c->clearDirty();
      afterMoved = next;
      moved = true;
    } else if (c == afterMoved && c->isFiller()) {
      unlinkAndDelete(c);
    } else if (!next && !moved) {
      stale->padToHere(c->getNodeEnd());
    }
    c = next;
  }
  stale->setStale();
  stale->clearDirty();
  return stale;
}

void MxfStalePartNode::padToHere(unsigned long long offset) {
  MxfNode* last = getLastChild();
  if (!last || offset <= last->getNodeEnd()) return;
  unsigned long long start = last->getNodeEnd();
  if (last->isFiller()) {
    start = last->getFileOffset();
    smpte377stale_detail::unlinkAndDelete(last);
  }
  smpte377stale_detail::cleanFiller(offset - start, getFillerKey(), start, *this);
}

// The old header of an existing file, once its metadata has moved on: the
// pack on disk is rewritten as open and incomplete, holding no header
// metadata (its index byte count follows the segments it kept), and the
// metadata's old bytes become fill, so that no reader finds the old sets
// under a pack that still calls them complete.
void MxfStalePartNode::retire() {
  setStatus(openIncomplete);
  bool index = false;
  for (MxfNode* c = getChild(); c; c = c->getSibling()) {
    if (c->isIndex()) index = true;
    if (c->isFiller()) c->setDirty();
  }
  clearCounts(index);
  if (index) getHeaderByteCountSlow();
  setDirty();
}

bool MxfStalePartNode::setOffset(unsigned long long off) {
  return logIfFalse(off == getFileOffset(), "MxfStalePartNode::setOffset", __FILE__, __LINE__);
}

bool MxfStalePartNode::setSizeAndOffset(MxfTreeSize const& ts) {
  if (!logIfFalse(ts.offset == getFileOffset(), "MxfStalePartNode::setSizeAndOffset", __FILE__, __LINE__))
    return false;
  setPartitionEnd(ts.offset + ts.size);
  return true;
}

// ---- a partition taking the place of the footer ----

void MxfPartPackNode::absorbVbeIndex(MxfPartPackNode& other) {
  using namespace smpte377stale_detail;
  bool keepFiller = getKagSize() > 1;
  MxfNode* afterMoved = nullptr;
  for (MxfNode* c = other.getChild(); c;) {
    MxfNode* next = c->getSibling();
    if (c->isIndex() && isVbeIndex(c)) {
      c->reparent(*this);
      if (StreamInstance* sid = other.getIndexSid()) setIndexSid(sid->getSid());
      afterMoved = next;
    } else if (c->isFiller()) {
      if (c == afterMoved && keepFiller) c->reparent(*this);
      else unlinkAndDelete(c);
    }
    c = next;
  }
}

bool MxfPartPackNode::becomeFooter() {
  using namespace smpte377stale_detail;
  MxfRootNode* root = getRoot();
  if (!logIfFalse(root && getType() != typeFooter && root->getSmdPartition() == this, "becomeFooter", __FILE__,
                  __LINE__))
    return false;
  auto* last = dynamic_cast<MxfPartPackNode*>(root->getLastChild());
  bool encoding = root->isEncoding();
  if (!encoding && (!last || last == this || last->getType() != typeFooter)) {
    errorMsg("%s: unable to move structural metadata to footer partition\n", "becomeFooter");
    return false;
  }
  MxfStalePartNode* stale = MxfStalePartNode::create(*this, *root);
  if (!stale) return false;
  // The stale partition stands where this one stood in the chain.
  stale->setPrevPointer(prev_);
  for (MxfNode* c = root->getChild(); c; c = c->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(c))
      if (p != this && p->prev_ == this) p->prev_ = stale;
  removeSelf();
  if (!encoding) stale->retire();
  root->updateRip(stale);

  bool placed = false, prevSet = false;
  if (last && last != this && last->getType() == typeFooter) {
    bool moveIndex = klvDebug.on(kMoveFooterIndex);
    bool indexLeft = false;
    for (MxfNode* c = last->getChild(); c;) {
      MxfNode* next = c->getSibling();
      if (c->getId() == randomIndex) c->reparent(*this);
      else if (c->isIndex() && moveIndex) c->reparent(*this);
      else if (c->isIndex()) indexLeft = true;
      c = next;
    }
    if (!indexLeft) {
      setOffset(last->getFileOffset());
      prev_ = last->prev_;
      setPrevPart(last->proto_.prevPartition);
      for (MxfNode* c = root->getChild(); c; c = c->getSibling())
        if (auto* p = dynamic_cast<MxfPartPackNode*>(c))
          if (p != last && p->prev_ == last) p->prev_ = this;
      last->removeSelf();
      delete last;
    } else {
      last->setType(typeBody);
      MxfRandomIdxNode* rip = root->getRip();
      unsigned long long at = last->getNodeEnd();
      bool toRip = root->hasOneInternalGc() && proto_.footerPartition != 0 && root->hasCompleteRip() && rip;
      if (toRip) at = rip->getFileOffset();
      setOffset(at);
      if (toRip) root->updateFooterOffset(at);
      prev_ = last;
      setPrevPart(last->getFileOffset());
    }
    placed = prevSet = true;
  }
  if (encoding && root->isLeftToRight()) setFloating();
  root->addChild(this);
  if (!prevSet) {
    prev_ = root->getPrevPartition(this);
    if (prev_) setPrevPart(prev_->getFileOffset());
  }
  setType(typeFooter);
  setStatus(closedComplete);
  setFooter(this);
  listsAfterTheirDescriptors(*this);
  resetDynFillers();
  proto_.bodySid.reset();
  if (!hasIndexTable()) proto_.indexSid.reset();
  setDirty();
  if (!placed) setOffset(prev_ ? prev_->getNodeEnd() : 0);
  root->updateRip(this);
  if (klvDebug.on(kKlvErrors)) return checkPartPackLoop();
  return true;
}
