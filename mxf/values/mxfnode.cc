// The node of an MXF file's KLV tree: construction and destruction, tree
// editing, flags, the default virtual operations, the paging delegation
// and the naming order. What the root and the paging record keep is asked
// through the calls this floor owns (mxfvaluecalls.h), or through the
// root's own overrides of the node's operations.
#include <cstdarg>

#include "foundation/debugger.h"
#include "foundation/messages.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/smpte377partbase.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/values/mxfvaluecalls.h"

// Links KLV nodes by parent, first-child and next-sibling pointers and supplies the behaviour node
// classes inherit. Edits to a rooted tree go through addChild, addSibling, unlinkFromParent and
// their callers, and mostly end by invalidating the root's order serial. getOrder later compares
// that serial with the one cached in the node and renumbers a whole group of siblings when they
// differ. Questions that concern the whole tree climb to the root node and are answered by its
// overrides, while stream and edit-unit values pass to the paging record, with badPageUse
// reporting a missing or refusing one.
DebuggerOn mxfDarkMaxSize("mxfDarkMaxSize", 0x12000, DebuggerTypes::Init());

namespace mxfnode_detail {
// New nodes count as already cross-referenced, so crossRefTree does not call crossRef on them.
// Nodes built from a decoded probe start with no flags and do get that call.
constexpr unsigned kCreated = MxfNode::flagCrossRef | MxfNode::flagDirty;

// The root of n's tree as a node, whose overrides answer for the whole
// tree; null when the top of the tree is no root.
MxfNode const* rootNodeOf(MxfNode const* n) {
  while (n->getParent()) n = n->getParent();
  return n->isRoot() ? n : nullptr;
}
MxfNode* rootNodeOf(MxfNode* n) { return const_cast<MxfNode*>(rootNodeOf(static_cast<MxfNode const*>(n))); }

// Every item of every partition after part can be moved.
bool laterPartitionsCanBeMoved(MxfPartPackBase const* part) {
  // A null part has no later partitions, so the answer is true. Only the direct children of each
  // later partition are asked, not their subtrees.
  for (MxfPartPackBase const* p = part ? MxfPartPackBase::nextAfter(*part) : nullptr; p;
       p = MxfPartPackBase::nextAfter(*p))
    for (MxfNode const* c = p->getChild(); c; c = c->getSibling())
      if (!c->canBeMoved()) return false;
  return true;
}
}  // namespace mxfnode_detail

// ---- naming order ----

bool MxfNode::Order::change(unsigned serial, unsigned partition, unsigned instance, bool unique) {
  // The serial itself is not compared: a renumbering that gives the same numbers reports no
  // change, so the caller can keep the cached name. A stored serial of 0 means the order was reset
  // and has not been computed since.
  bool changed = serial_ == 0 || partition_ != partition || instance_ != instance || unique_ != unique;
  serial_ = serial;
  partition_ = partition;
  instance_ = instance;
  unique_ = unique;
  return changed;
}

MxfNode::Order const& MxfNode::getOrder() const {
  if (!parent_) return order_;
  MxfRootNode const* root = getRoot();
  // Without a root there is no serial to check against, so the stored order is returned as it
  // stands, even if it is out of date.
  if (!root || order_.isValid(mxfvaluecalls::orderSerial(*root))) return order_;
  return getOrder(*root);
}

MxfNode::Order const& MxfNode::getOrder(MxfRootNode const& root) const {
  unsigned serial = mxfvaluecalls::orderSerial(root);
  if (!parent_ || order_.isValid(serial)) return order_;
  unsigned partition = 0;
  // A node outside any partition keeps partition 0. For others the nearest partition ancestor is
  // brought up to date first, and its ordinal is taken over.
  if (!isPartition())
    for (MxfNode const* a = parent_; a; a = a->parent_)
      if (a->isPartition()) {
        partition = a->getOrder(root).partition();
        break;
      }
  // Instances are counted per SMD parent as well as per key. Two sets with the same key and tree
  // parent but different referring sets are thus both instance 1, and both unique.
  MxfNode const* mySmd = getSmdParent();
  unsigned count = 0;
  // The walk stores the order of every member of the group, not just this node, so later calls on
  // its siblings find a valid serial and return at once. Partitions form one group whatever their
  // key: a header, a body and a footer partition get ordinals 1, 2 and 3.
  for (MxfNode const* c = parent_->child_; c; c = c->sibling_) {
    if (c->getSmdParent() != mySmd) continue;
    bool counts = isPartition() ? c->isPartition() : c->getId() == getId();
    if (!counts) continue;
    ++count;
    if (isPartition()) partition = count;
    // Uniqueness is provisional here, since later members are not counted yet. Another member is
    // marked not unique at once, because it and this node already make two.
    bool changed = c == this ? c->order_.change(serial, partition, count, count == 1)
                             : c->order_.change(serial, partition, count, false);
    if (changed) c->nonConst()->klv_.resetName();
  }
  // Settles the provisional value. With three members and this node first, count was 1 when it was
  // visited and it was stored as unique; count is now 3, so the flag turns false and the name is
  // reset again.
  if (order_.setUnique(count == 1)) nonConst()->klv_.resetName();
  return order_;
}

void MxfNode::invalidateTreeOrder() {
  if (MxfRootNode* r = getRoot()) mxfvaluecalls::invalidateTreeOrder(*r);
}

// ---- construction ----

MxfNode::MxfNode() { MxfDataInit::ensureInit(); }

MxfNode::MxfNode(ULPair const& pair) : klv_(pair, BER(0, 1)) {}

MxfNode::MxfNode(KnownLabel key, unsigned long long valueLength)
    : klv_(key, valueLength), flags_(mxfnode_detail::kCreated) {}

MxfNode::MxfNode(MxfPartPackBase* partition, KnownLabel key, unsigned long long valueLength)
    : MxfNode(key, valueLength) {
  if (partition) partition->addChild(this);
}

MxfNode::MxfNode(MxfNode* root, KnownLabel key, unsigned long long valueLength) : MxfNode(key, valueLength) {
  if (root) root->addChild(this);
}

MxfNode::MxfNode(MxfNode* parent, NodeIsTreeParent, KnownLabel key, unsigned long long valueLength)
    : MxfNode(key, valueLength) {
  if (parent) parent->addChild(this);
}

MxfNode::MxfNode(MxfNode* left, NodeIsLeftSibling, KnownLabel key, unsigned long long valueLength)
    : MxfNode(key, valueLength) {
  if (left) left->addSibling(this, placeAfter);
}

MxfNode::MxfNode(MxfNode* smdParent, NodeIsSmdParent, KnownLabel key, unsigned long long valueLength)
    : MxfNode(key, valueLength) {
  // Without a set to belong to, the new node stays detached.
  if (!smdParent) return;
  // The explicit link makes getSmdParent answer the set instead of the tree parent, which also
  // decides the group in which getOrder counts the node.
  smdParent_ = smdParent;
  parent_ = smdParent->parent_;
  linkAfter(smdParent);
  invalidateTreeOrder();
}

MxfNode::MxfNode(MxfNode* parent, MxfNode const& decoded) : klv_(decoded.klv_), fileOffset_(decoded.fileOffset_) {
  if (parent) parent->addChild(this);
}

MxfNode::MxfNode(MxfNode const& decoded, BER const& length)
    : klv_(decoded.klv_.getULPair(), length), fileOffset_(decoded.fileOffset_) {
  MxfDataInit::ensureInit();
}

// Links are copied one way: the parent, siblings and children of o still point at o. If o had
// children or later siblings, both nodes would delete them, hence the restriction to scratch
// nodes.
MxfNode& MxfNode::operator=(MxfNode const& o) {
  if (this == &o) return *this;
  klv_ = o.klv_;
  smdParent_ = o.smdParent_;
  pageInfo_ = o.pageInfo_;
  parent_ = o.parent_;
  sibling_ = o.sibling_;
  child_ = o.child_;
  lastChild_ = nullptr;
  fileOffset_ = o.fileOffset_;
  flags_ = o.flags_;
  order_ = o.order_;
  return *this;
}

MxfNode::~MxfNode() {
  // A node destroyed while still linked takes its later siblings with it:
  // the chain ends before it, so that nothing points at the dead nodes.
  if (parent_) {
    parent_->lastChild_ = nullptr;
    if (parent_->child_ == this) {
      parent_->child_ = nullptr;
    } else {
      for (MxfNode* n = parent_->child_; n; n = n->sibling_)
        if (n->sibling_ == this) {
          n->sibling_ = nullptr;
          break;
        }
    }
    parent_ = nullptr;
  }
  // The child's parent link is cleared first so that its destructor does not search this node's
  // chain. Deleting the first child is enough, as its destructor takes the remaining siblings with
  // it.
  if (MxfNode* c = child_) {
    child_ = nullptr;
    lastChild_ = nullptr;
    c->parent_ = nullptr;
    delete c;
  }
  // Each sibling is cut out of the chain before it is deleted, so its destructor sees no siblings
  // of its own. Long chains are therefore freed by this loop, and recursion goes only as deep as
  // the tree.
  while (MxfNode* s = sibling_) {
    sibling_ = s->sibling_;
    s->sibling_ = nullptr;
    s->parent_ = nullptr;
    delete s;
  }
  if (MxfPagingInfo* p = pageInfo_) {
    pageInfo_ = nullptr;
    // A record that is still in a list outlives the node and merely loses its pointer to it; a
    // record outside any list is destroyed here.
    if (!mxfvaluecalls::pageInList(*p)) mxfvaluecalls::destroyPage(p);
    else mxfvaluecalls::clearPageNode(*p);
  }
}

// ---- tree editing ----

void MxfNode::linkAfter(MxfNode* left) {
  sibling_ = left->sibling_;
  left->sibling_ = this;
}

// The child must be detached beforehand: its parent and sibling links are overwritten, and a
// former parent would keep pointing at it.
void MxfNode::addChild(MxfNode* child) {
  if (!child_) {
    child_ = child;
    lastChild_ = child;
    child->sibling_ = nullptr;
    child->parent_ = this;
    invalidateTreeOrder();
  } else {
    child_->addSibling(child, placeLast);
  }
  if (isFloating()) child->setFloating();
}

void MxfNode::addSibling(MxfNode* node, SiblingPlacement where) {
  MxfNode* p = parent_;
  if (where == placeLast) {
    // The last-child hint gives a near starting point, and the loop below walks on to the real end
    // of the chain. Without a parent the walk starts at this node.
    MxfNode* last = p ? p->getLastChild() : this;
    while (last->sibling_) last = last->sibling_;
    node->sibling_ = nullptr;
    last->sibling_ = node;
  } else if (where == placeFirst && p) {
    node->sibling_ = p->child_;
    p->child_ = node;
  } else if (where == placeBefore && p && p->child_) {
    if (p->child_ == this) {
      node->sibling_ = this;
      p->child_ = node;
    } else {
      MxfNode* before = p->child_;
      while (before->sibling_ && before->sibling_ != this) before = before->sibling_;
      node->sibling_ = this;
      before->sibling_ = node;
    }
  } else {
    // Also reached for placeFirst and placeBefore when there is no parent: with no first-child
    // pointer to start from, the node goes directly after this one.
    node->linkAfter(this);
  }
  node->parent_ = p;
  // A node without a later sibling has become the end of the chain, whichever placement put it
  // there, so the hint can be renewed without a walk.
  if (p && !node->sibling_) p->lastChild_ = node;
  if (p && p->isFloating()) node->setFloating();
  // Must follow the setting of parent_, because the root is looked up from the node's new place.
  node->invalidateTreeOrder();
}

void MxfNode::addSmdSibling(MxfNode* node) {
  if (!parent_) {
    debugMsg("MxfNode(%s)::addSmdSibling(%s) parent nil\n", toString().get(), node->toString().get());
    node->linkAfter(this);
    node->parent_ = nullptr;
    invalidateTreeOrder();
    return;
  }
  KnownLabel id = getId();
  addSibling(node, id == PrimerPack || id == Preface ? placeLast : placeBefore);
}

void MxfNode::unlinkFromParent() {
  if (!parent_) return;
  // The hint must not outlive the link, or a later append would continue from a node that has left
  // this parent.
  if (parent_->lastChild_ == this) parent_->lastChild_ = nullptr;
  if (parent_->child_ == this) {
    parent_->child_ = sibling_;
  } else {
    for (MxfNode* n = parent_->child_; n; n = n->sibling_)
      if (n->sibling_ == this) {
        n->sibling_ = sibling_;
        break;
      }
  }
  parent_ = nullptr;
  sibling_ = nullptr;
}

void MxfNode::removeSelf() {
  if (!parent_) return;
  // Fetched before unlinking, since afterwards the node has no parent through which to reach the
  // root.
  MxfRootNode* root = getRoot();
  unlinkFromParent();
  if (root) mxfvaluecalls::invalidateTreeOrder(*root);
}

void MxfNode::moveAfter(MxfNode& left) {
  if (&left == this) return;
  MxfRootNode* root = getRoot();
  unlinkFromParent();
  left.addSibling(this, placeAfter);
  // addSibling has invalidated the tree that left belongs to; this covers the tree the node came
  // from, which may be another one.
  if (root) mxfvaluecalls::invalidateTreeOrder(*root);
  setDirty();
}

void MxfNode::reparent(MxfNode& newParent) {
  unlinkFromParent();
  newParent.addChild(this);
  setDirty();
}

bool MxfNode::isSmdAncestorOf(MxfNode const* node) const {
  unsigned steps = 0;
  // The walk starts at node itself, so a set referring to itself is reported as a loop. Where no
  // set refers to a node, getSmdParent gives the tree parent, so tree ancestors are met too.
  for (MxfNode const* n = node; n; n = n->getSmdParent()) {
    if (n == this) {
      if (klvDebug.on(4)) debugMsg("ancestor loop:\n%s\n%s\n", node->toString().get(), toString().get());
      return true;
    }
    // A chain longer than any tree can be is already a loop of others.
    if (++steps > 1000000) break;
  }
  return false;
}

unsigned MxfNode::getDepth() const {
  unsigned d = 0;
  for (MxfNode const* n = this; n; n = n->parent_) ++d;
  return d;
}

// ---- flags ----

void MxfNode::setFloating() {
  flags_ |= flagFloating;
  for (MxfNode* c = child_; c; c = c->sibling_) c->setFloating();
}

void MxfNode::clearFloating() {
  flags_ &= ~flagFloating;
  for (MxfNode* c = child_; c; c = c->sibling_) c->clearFloating();
}

void MxfNode::setStale() {
  flags_ |= flagStale;
  for (MxfNode* c = child_; c; c = c->sibling_) c->setStale();
}

void MxfNode::clearStale() {
  flags_ &= ~flagStale;
  for (MxfNode* c = child_; c; c = c->sibling_) c->clearStale();
}

// ---- default virtual operations ----

bool MxfNode::isVexmarTree() const {
  // The root's Identification set answers; none is modelled yet.
  return false;
}

bool MxfNode::isInSmdTree() const { return smdParent_ != nullptr; }

bool MxfNode::canBeExtended() const {
  using mxfnode_detail::laterPartitionsCanBeMoved;
  if (isRoot()) return true;
  // A partition pack is followed on disk by its own first item, so its children must move when it
  // grows. Any other node, or a partition without children, pushes its next sibling.
  MxfNode const* next = isPartition() && child_ ? child_ : sibling_;
  if (!next) {
    // The last node of its partition grows into the partitions after it,
    // whose items must then move as well.
    return laterPartitionsCanBeMoved(MxfPartPackBase::of(*this));
  }
  for (MxfNode const* n = next; n; n = n->sibling_)
    if (!n->canBeMoved()) return false;
  return laterPartitionsCanBeMoved(MxfPartPackBase::of(*next));
}

bool MxfNode::isPartition() const {
  KnownLabel id = getId();
  return id == headerPart || id == bodyPart || id == footerPart;
}

unsigned long long MxfNode::getNextParseOffset(MxfNode const& node) const {
  // A root class must override this. The search gives the root itself when started there, so the
  // default run on a root would call itself without end. The same holds for removePartPtr and
  // setCheckForPurge.
  if (MxfNode const* r = mxfnode_detail::rootNodeOf(this)) return r->getNextParseOffset(node);
  return node.getNodeEnd();
}

bool MxfNode::decode(KlvBuffer& b) {
  // The dirty flag and the new offset are set before the KLV is decoded, and they remain if
  // decoding fails.
  setDirty();
  fileOffset_ = b.beginOffset();
  return klv_.decode(b);
}

MxfNode::EncodeResult MxfNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(5)) debugMsg("enode: %s\n", toString().get());
  return klv_.encode(b) ? encodeDone : encodeFailed;
}

void MxfNode::crossRefTree() {
  // The child is read after crossRef has run, so children that crossRef adds are visited as well.
  // Nodes already cross-referenced are not skipped entirely: their children are still walked.
  for (MxfNode* n = this; n; n = n->sibling_) {
    if (!n->isCrossRefed()) n->crossRef();
    if (n->child_) n->child_->crossRefTree();
  }
}

void MxfNode::close(MediaAgent agent) const {
  for (MxfNode const* c = child_; c; c = c->sibling_) c->close(agent);
}

bool MxfNode::setSizeAndOffset(MxfTreeSize const& ts) {
  // An unchanged place and size leave the dirty flag alone, so a relayout that moves nothing marks
  // nothing.
  if (ts.offset == fileOffset_ && ts.size == klv_.getEncodeSize()) return true;
  fileOffset_ = ts.offset;
  setDirty();
  // When the KLV refuses the size, the answer is false but the new offset and the dirty flag stay.
  return klv_.setEncodeSize(ts.size);
}

bool MxfNode::setOffset(unsigned long long offset) {
  if (offset != fileOffset_) {
    fileOffset_ = offset;
    setDirty();
  }
  return true;
}

void MxfNode::addSmdChild(MxfSmdNode*) {
  if (klvDebug.on(4)) debugMsg("%s::addSmdChild(%s) not overloaded\n", getNormalName(), "?");
}

void MxfNode::removeSmdChild(MxfSmdNode*) {
  if (klvDebug.on(4)) debugMsg("MxfNode(%s)::removeSmdChild(%s): not handled\n", getAtomPath().get(), "?");
}

MxfNode* MxfNode::getSmdParent() { return smdParent_ ? smdParent_ : parent_; }

SmpteTypes::ULNode const* MxfNode::lookupTag(unsigned short tag) const {
  MxfPrimerPackNode const* primer = getPrimer();
  return primer ? primer->lookupTag(tag) : nullptr;
}

unsigned short MxfNode::lookupTag(KnownLabel label) const {
  MxfPrimerPackNode const* primer = getPrimer();
  // Tag 0 stands for "no primer"; the other lookup answers null in that case.
  return primer ? primer->lookupTag(label) : 0;
}

void MxfNode::removePartPtr(MxfPartPackNode* p) {
  if (MxfNode* r = mxfnode_detail::rootNodeOf(this)) r->removePartPtr(p);
}

void MxfNode::setCheckForPurge() {
  if (MxfNode* r = mxfnode_detail::rootNodeOf(this)) r->setCheckForPurge();
}

void MxfNode::addContainerInfo(MxfEsContainerInfoNode& ecd) {
  MxfNode* r = mxfnode_detail::rootNodeOf(this);
  // The test against this stops the recursion when the root itself runs this default.
  if (r && r != this) r->addContainerInfo(ecd);
}

unsigned MxfNode::getTotalFreeableMem() const {
  unsigned total = getFreeableMemSize();
  for (MxfNode const* c = child_; c; c = c->sibling_) total += c->getTotalFreeableMem();
  return total;
}

// ---- paging delegation ----

bool MxfNode::badPageUse(char const* what, unsigned long long value) const {
  // The suffix tells a node without a record from one whose record refused the value or holds no
  // edit units.
  char const* suffix = pageInfo_ ? "" : ", pageInfo=0";
  // All ones marks a get, so a failed set of exactly that value is also worded as a get.
  if (value == ~0ull)
    errorMsg("%s:%s: bad paging use: get %s%s\n", getMoviePath(), getAtomPath().get(), what, suffix);
  else
    errorMsg("%s:%s: bad paging use: %s=%lld%s\n", getMoviePath(), getAtomPath().get(), what,
             static_cast<long long>(value), suffix);
  return false;
}

void MxfNode::setPageInfo(MxfPagingInfo* info) {
  // Setting the same record again must stop here, or a record the node owns would be destroyed and
  // then stored.
  if (info == pageInfo_) return;
  if (pageInfo_ && mxfvaluecalls::pageOwnedByNode(*pageInfo_)) {
    MxfPagingInfo* old = pageInfo_;
    pageInfo_ = nullptr;
    // Both directions of the link are cut before the old record is destroyed, so neither side can
    // reach the other during its destruction.
    mxfvaluecalls::setPageNode(*old, nullptr);
    mxfvaluecalls::destroyPage(old);
  }
  pageInfo_ = info;
  if (info) mxfvaluecalls::setPageNode(*info, this);
}

bool MxfNode::setEuOffset(unsigned long long v) {
  // A missing record and a refusal by the record end in the same report and false; the other
  // setters follow this pattern.
  if (pageInfo_ && mxfvaluecalls::setEuOffset(*pageInfo_, v, certain)) return true;
  return badPageUse("startEu", v);
}

bool MxfNode::setNumEu(unsigned long long v, Certainty c) {
  if (pageInfo_ && mxfvaluecalls::setNumEu(*pageInfo_, v, c)) return true;
  return badPageUse("numEu", v);
}

bool MxfNode::setStreamOffset(unsigned long long v) {
  if (pageInfo_ && mxfvaluecalls::setStreamOffset(*pageInfo_, v)) return true;
  return badPageUse("setStreamOff", v);
}

bool MxfNode::setStreamEndOffset(unsigned long long v, Certainty c) {
  if (pageInfo_ && mxfvaluecalls::setStreamEndOffset(*pageInfo_, v, c)) return true;
  return badPageUse("setStreamEnd", v);
}

bool MxfNode::setStreamLength(unsigned long long v, Certainty c) {
  if (pageInfo_ && mxfvaluecalls::setStreamLength(*pageInfo_, v, c)) return true;
  return badPageUse("setStreamLen", v);
}

namespace mxfnode_detail {
// The record's values when it holds edit units; else the bad use is
// reported and every value is 0.
mxfvaluecalls::PageValues pageFor(MxfNode const& n, char const* what) {
  MxfPagingInfo const* p = n.getPageInfo();
  mxfvaluecalls::PageValues v;
  if (p) v = mxfvaluecalls::pageValues(*p);
  // A record without edit units is treated like a missing one, even for the stream offset and
  // length.
  if (p && v.hasEditUnits) return v;
  n.badPageUse(what, ~0ull);
  return mxfvaluecalls::PageValues();
}
}  // namespace mxfnode_detail

unsigned long long MxfNode::getEuOffset() const { return mxfnode_detail::pageFor(*this, "startEu").euOffset; }

unsigned long long MxfNode::getNumEditUnits() const { return mxfnode_detail::pageFor(*this, "numEu").numEditUnits; }

unsigned long long MxfNode::getEndUnit() const {
  // Fetched once, so a bad use is reported once and both terms come from the same state. The
  // result is the first unit after the node's range: offset 100 with 25 units gives 125, and a bad
  // use gives 0.
  mxfvaluecalls::PageValues const v = mxfnode_detail::pageFor(*this, "endEu");
  return v.euOffset + v.numEditUnits;
}

unsigned long long MxfNode::getStreamOffset() const {
  return mxfnode_detail::pageFor(*this, "streamOff").streamOffset;
}

unsigned long long MxfNode::getStreamLength() const {
  return mxfnode_detail::pageFor(*this, "streamLength").streamLength;
}

unsigned long long MxfNode::getStreamEndOffset() const {
  return mxfnode_detail::pageFor(*this, "streamEnd").streamEndOffset;
}

MxfTypes::ElemId MxfNode::getGcElemId() const {
  // The casts check nothing, so for a key that is no container element the result is just its last
  // four octets in another form; test isEsContainerElem first where that matters.
  return ElemId(static_cast<GcItemType>(octet(12)), octet(13), static_cast<EssenceElemType>(octet(14)), octet(15));
}
