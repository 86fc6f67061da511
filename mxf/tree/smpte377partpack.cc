// Partition packs: construction, names, decoding, encoding and texts, and
// the pack's fields.
#include "mxf/tree/smpte377partpack.h"

#include <algorithm>

#include "foundation/bitset.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/records/mxfpaging.h"

namespace smpte377partpack_detail {
constexpr unsigned kCodecDetail = 5;
}  // namespace smpte377partpack_detail

// ---- names ----

char const* MxfPartPackNode::getName(Type t) {
  switch (t) {
  case typeHeader: return "header";
  case typeBody: return "body";
  case typeFooter: return "footer";
  default: break;
  }
  // One buffer per thread: media objects log from several threads at once.
  thread_local char buf[32];
  // The text lasts until the next call with an unknown type on the same thread; a caller that
  // keeps it must copy it.
  snprintf(buf, sizeof buf, "unknown=0x%x", static_cast<unsigned>(t));
  return buf;
}

char const* MxfPartPackNode::getName(Status s) {
  switch (s) {
  case openIncomplete: return "open,incomplete";
  case closedIncomplete: return "closed,incomplete";
  case openComplete: return "open,complete";
  case closedComplete: return "closed,complete";
  default: break;
  }
  // This buffer is separate from the one for types, so a single message can name an unknown type
  // and an invalid status together.
  thread_local char buf[40];
  snprintf(buf, sizeof buf, "invalid status=0x%x", static_cast<unsigned>(s));
  return buf;
}

MxfTypes::KnownLabel MxfPartPackNode::typeToLabel(Type t) {
  // Anything but body and footer maps to the header label, typeUndetermined included. The way back
  // through labelToType therefore gives typeHeader for it.
  return t == typeBody ? bodyPart : t == typeFooter ? footerPart : headerPart;
}

MxfPartPackNode::Type MxfPartPackNode::labelToType(KnownLabel id) {
  switch (id) {
  case headerPart: return typeHeader;
  case bodyPart: return typeBody;
  case footerPart: return typeFooter;
  default: return typeUndetermined;
  }
}

// ---- construction ----

void MxfPartPackNode::initRegistry(MxfRootNode* root) {
  // Ties the partition's registry to the root's stream registry before any stream id is set or
  // decoded. Without a root the registry stays untied.
  if (root) registry_.setRegistry(root->getStreamRegistry());
}

MxfPartPackNode::MxfPartPackNode(MxfRootNode& root) : MxfPartPackBase(&root, headerPart, kFixedSize) {
  initRegistry(&root);
  // The type and status live in key octets 13 and 14 and not in fields of their own, so getType
  // and getStatus read what is set here.
  klv().setOctet(13, typeHeader);
  klv().setOctet(14, openIncomplete);
  root.updateRip(this);
}

namespace smpte377partpack_detail {
// Where a new partition after prev begins: prev's end, taken before the
// new one is linked (a linked successor would end prev at its own, still
// unset, offset).
unsigned long long endOf(MxfPartPackNode* prev) { return prev ? prev->getNodeEnd() : 0; }

// Every partition pack of a file names its operational pattern and the
// essence containers; a new one takes them from the partition before it.
void takeLabels(MxfPartPackNode& to, MxfPartPackNode const& from) {
  MxfPartPackNode::Proto const& p = from.getProto();
  // An unknown pattern is not copied. A known one is rebuilt from its label and octet 14, and
  // setOp also hands it to the preface.
  if (p.op.getId() != MxfTypes::keyUnknown)
    to.setOp(p.op.getId(), static_cast<MxfTypes::OpFlags>(p.op.octet(14)));
  for (unsigned i = 0; i < p.containers.size(); ++i) to.addContainerMap(p.containers[i]);
}
}  // namespace smpte377partpack_detail

// Delegation makes the order work: the argument endOf(prev) is evaluated before the base class
// links the new node behind prev.
MxfPartPackNode::MxfPartPackNode(MxfPartPackNode* prev, Type t)
    : MxfPartPackNode(prev, t, smpte377partpack_detail::endOf(prev)) {}

MxfPartPackNode::MxfPartPackNode(MxfPartPackNode* prev, Type t, unsigned long long offset)
    : MxfPartPackBase(prev, NodeIsLeftSibling(), typeToLabel(t), kFixedSize), prev_(prev) {
  initRegistry(getRoot());
  klv().setOctet(13, t);
  klv().setOctet(14, openIncomplete);
  if (prev) {
    // The new pack joins the chain with its predecessor's footer and floating state. If the next
    // partition pointed back to prev, it now points here, so A, C becomes A, B, C in the previous
    // links as well as in the tree.
    footer_ = prev->footer_;
    if (prev->isFloating()) setFloating();
    if (MxfPartPackNode* next = getNextPartition())
      if (next->prev_ == prev) next->prev_ = this;
  }
  setOffset(offset);
  // This puts the predecessor's offset into the field directly. updateOffsets could not do it,
  // because it first asks whether the field already matches.
  if (prev) setPrevPart(prev->getFileOffset());
  // Called here as well because setOffset returns before its own updateRip for a footer that is
  // not closing.
  updateRip(this);
}

MxfPartPackNode::MxfPartPackNode(MxfRootNode& root, MxfNode const& decoded) : MxfPartPackBase(nullptr, decoded) {
  initRegistry(&root);
  // The decoded counts stand as they are, because the partition's children may not have been read
  // yet.
  state_ = headerCountKnown;
  MxfNode* after = nullptr;
  // Picks the last child that starts at or before this pack. With children at 0, 1000 and 5000, a
  // pack at 3000 goes behind the one at 1000; if all of them start later, it becomes the first
  // child.
  for (MxfNode* c = root.getChild(); c; c = c->getSibling())
    if (c->getFileOffset() <= getFileOffset()) after = c;
  if (after) {
    after->addSibling(this, placeAfter);
    // Only a direct neighbour that is itself a partition becomes the previous one. Behind any
    // other child prev_ stays null.
    if (auto* p = dynamic_cast<MxfPartPackNode*>(after)) {
      prev_ = p;
      footer_ = p->footer_;
    }
  } else if (root.getChild()) {
    root.getChild()->addSibling(this, placeFirst);
  } else {
    root.addChild(this);
  }
  // The partition behind must now point here instead of past this pack. It also supplies the
  // footer when the one in front had none, as happens when the footer was read first.
  if (MxfPartPackNode* next = getNextPartition()) {
    next->prev_ = this;
    if (!footer_) footer_ = next->footer_;
  }
  root.updateRip(this);
}

MxfPartPackNode::MxfPartPackNode(MxfNode* parent, MxfNode const& decoded) : MxfPartPackBase(parent, decoded) {
  state_ = headerCountKnown;
  // Only a pack directly under the root has partition neighbours and an entry to update. Under
  // another parent it still gets that parent's root for its stream registry.
  MxfRootNode* root = parent && parent->isRoot() ? static_cast<MxfRootNode*>(parent) : nullptr;
  initRegistry(parent ? parent->getRoot() : nullptr);
  if (root) {
    prev_ = root->getPrevPartition(this);
    root->updateRip(this);
  }
}

MxfPartPackNode::~MxfPartPackNode() {}

MxfBodyPartNode::MxfBodyPartNode(MxfPartPackNode* prev) : MxfPartPackNode(prev, typeBody) {
  // Replaces the open, incomplete status that the base constructor sets.
  setStatus(closedComplete);
  if (!prev) return;
  setKagSize(prev->getKagSize());
  smpte377partpack_detail::takeLabels(*this, *prev);
}

MxfFooterPartNode::MxfFooterPartNode(MxfPartPackNode* prev) : MxfPartPackNode(prev, typeFooter) {
  setStatus(closedComplete);
  // Replaces the footer taken over from prev and spreads this one back through the chain, so this
  // must run after the base constructor has set prev_.
  setFooter(this);
  if (prev) smpte377partpack_detail::takeLabels(*this, *prev);
}

// ---- decoding and encoding ----

bool MxfPartPackNode::decodeFields(KlvBuffer& b) {
  // Both bounds are checked before the first read: the value must hold all fixed fields, and the
  // whole of it must already be in the buffer. The first check also keeps the later subtraction of
  // kFixedSize from wrapping.
  unsigned long long length = getValueLength();
  if (length < kFixedSize || length > b.nOccupied()) return false;
  Proto& p = proto_;
  // The reads follow the order of the fields in the pack, and encode writes them in the same
  // order; a change to one must be matched in the other.
  p.majorVersion = b.decodeUint16();
  p.minorVersion = b.decodeUint16();
  p.kagSize = b.decodeUint32();
  p.thisPartition = b.decodeUint64();
  p.prevPartition = b.decodeUint64();
  p.footerPartition = b.decodeUint64();
  p.headerByteCount = b.decodeUint64();
  p.indexByteCount = b.decodeUint64();
  p.indexSid.decode(b, registry_);
  p.bodyOffset = b.decodeUint64();
  p.bodySid.decode(b, registry_);
  // A pattern that is no label is passed over; the pack stays usable.
  if (!p.op.decode(b, 16)) b.removeInput(16);
  // The batch of container labels must fill the rest of the value exactly.
  unsigned rest = static_cast<unsigned>(length - kFixedSize);
  // A value of 120 bytes leaves 40 for the batch: 8 bytes of count and item length, and two labels
  // of 16. A batch that decodes but comes to 24 bytes is still refused, because 16 bytes would be
  // left unexplained.
  if (!p.containers.decode(b, rest, emptyIdRegistry)) return false;
  return p.containers.getEncodeSize() == rest;
}

bool MxfPartPackNode::decode(KlvBuffer& b) {
  if (!decodeFields(b)) return false;
  MxfRootNode* root = getRoot();
  if (!root) return true;
  // The indexer for a body stream is registered before the steps below, which go on to set the
  // stream's length or end. A pack without a root is decoded and nothing more.
  if (proto_.bodySid.defined()) root->addDecodeIndexer(getIndexSid(), getBodySid());
  if (getId() == footerPart) afterDecodeFooter();
  else afterDecodeBody();
  return true;
}

void MxfPartPackNode::afterDecodeFooter() {
  setFooter(this);
  MxfPartPackNode* cur = this;
  MxfPartPackNode* found = nullptr;
  // Walks back to the nearest partition with a body stream, leaving cur at the partition right
  // behind it. A link that does not match the neighbour's offset ends the search without a result,
  // since an unread partition could hold more essence.
  for (unsigned steps = 0; steps < 32768; ++steps) {
    MxfPartPackNode* prev = cur->prev_;
    if (!prev || prev->getFileOffset() != cur->proto_.prevPartition) return;
    if (prev->proto_.bodySid.defined()) {
      found = prev;
      break;
    }
    cur = prev;
  }
  if (!found) return;
  MxfNode* gc = found->getContainerChild();
  MxfPagingInfo* page = gc ? gc->getPageInfo() : nullptr;
  // An end that is already known is not replaced.
  if (!page || page->streamEndKnown()) return;
  unsigned long long start = page->getFileOffset();
  if (gc->getPart1Size() <= start) start += gc->getPart1Size();
  // The essence is taken to run up to the partition behind it. With the container at 10000, a
  // first part of 20 bytes and that partition at 50000, the length is 39980. A start at or past
  // that partition is reported and sets no length.
  if (start < cur->getFileOffset())
    page->setStreamLength(cur->getFileOffset() - start, certain, callerNode);
  else
    errorMsg("%s:%s body file offset (%lld) overlaps following partition file offset (%lld)\n", getMoviePath(),
             getAtomPath().get(), static_cast<long long>(start), static_cast<long long>(cur->getFileOffset()));
}

void MxfPartPackNode::afterDecodeBody() {
  if (!proto_.bodySid.defined()) return;
  Certainty c = certain;
  MxfPartPackNode* before = this;
  MxfPartPackNode* found = nullptr;
  // Searches for the closest earlier partition of the same body stream, passing over those of
  // other streams. A link that skips an unread partition does not stop the search, as it does for
  // a footer, but it lowers the certainty of the result.
  for (unsigned steps = 0; steps < 32768 && before->prev_; ++steps) {
    MxfPartPackNode* prev = before->prev_;
    if (prev->getFileOffset() != before->proto_.prevPartition) c = uncertain;
    // Streams are compared by their StreamInstance pointers, not by number.
    if (prev->proto_.bodySid.defined() && prev->getBodySid() == getBodySid()) {
      found = prev;
      break;
    }
    before = prev;
  }
  MxfNode* gc = found ? found->getContainerChild() : nullptr;
  if (MxfPagingInfo* page = gc ? gc->getPageInfo() : nullptr) {
    // Body Offset says where this part of the stream begins, and so where the part in the earlier
    // partition has to end.
    unsigned long long body = proto_.bodyOffset;
    // A conflict is settled in favour of this pack. If the earlier part was taken to end at 900
    // and this one starts at 800, an overlap of 100 bytes is reported and the end is moved back to
    // 800.
    if (page->streamEndKnown() && body < page->getStreamEndOffset()) {
      errorMsg("%s:%s body offset (%lld) overlaps GC in previous partition by %lld bytes\n", getMoviePath(),
               getAtomPath().get(), static_cast<long long>(body),
               static_cast<long long>(page->getStreamEndOffset() - body));
      errorMsg("(%s)... truncating previous gc\n", gc->toString().get());
      page->setStreamEndOffset(body, certain, callerNode);
    } else if (!page->streamEndKnown()) {
      // Passes on the certainty found in the walk, so an end derived across a gap is marked as
      // uncertain.
      page->setStreamEndOffset(body, c, callerNode);
    }
  }
  updateRip(this);
}

MxfNode::EncodeResult MxfPartPackNode::encode(KlvBuffer& b) const {
  // Writing ends the closing phase: from here on, moving the footer no longer sends updates back
  // through the chain.
  state_ &= ~closing;
  if (klvDebug.on(smpte377partpack_detail::kCodecDetail)) debugMsg("enode: %s\n", toString().get());
  // Room for the key, length and whole value is checked first, so a buffer that is too small does
  // not end up with half a pack.
  if (b.nUnoccupied() < getParts12Size()) {
    b.append(nullptr, static_cast<unsigned>(getParts12Size()));   // logs the refusal
    return encodeFailed;
  }
  Proto const& p = proto_;
  if (!getKlv().encode(b)) return encodeFailed;
  SmpteTypes::encode(static_cast<unsigned short>(p.majorVersion), b);
  SmpteTypes::encode(static_cast<unsigned short>(p.minorVersion), b);
  SmpteTypes::encode(static_cast<unsigned>(p.kagSize), b);
  SmpteTypes::encode(static_cast<unsigned long long>(p.thisPartition), b);
  SmpteTypes::encode(static_cast<unsigned long long>(p.prevPartition), b);
  SmpteTypes::encode(static_cast<unsigned long long>(p.footerPartition), b);
  SmpteTypes::encode(static_cast<unsigned long long>(p.headerByteCount), b);
  SmpteTypes::encode(static_cast<unsigned long long>(p.indexByteCount), b);
  // The stream ids write themselves between the integers, at the places where decodeFields reads
  // them.
  p.indexSid.encode(b);
  SmpteTypes::encode(static_cast<unsigned long long>(p.bodyOffset), b);
  p.bodySid.encode(b);
  if (!p.op.encode(b) || !p.containers.encode(b)) return encodeFailed;
  return encodeDone;
}

AutoPtr<char> MxfPartPackNode::toString() const {
  Proto const& p = proto_;
  FormatStr s(512);
  s += MxfNode::toString();
  s.format(",ver=%d.%d,kag=%d,%s,", p.majorVersion, p.minorVersion, static_cast<int>(p.kagSize),
           getName(getStatus()));
  s.format("this@+%lld,prev@+%lld,foot@+%lld,body@+%lld,", static_cast<long long>(p.thisPartition),
           static_cast<long long>(p.prevPartition), static_cast<long long>(p.footerPartition),
           static_cast<long long>(p.bodyOffset));
  s.format("hdrsz=%lld,idxsz=%lld,idx%s,body%s,op=%s,", static_cast<long long>(p.headerByteCount),
           static_cast<long long>(p.indexByteCount), p.indexSid.toString().get(), p.bodySid.toString().get(),
           p.op.getName(0u));
  // OP-Atom keeps its qualifier in octet 13 and the other patterns keep theirs in octet 14, so the
  // label decides which octet and which set of names apply.
  if (p.op.getId() == opAtom) s.cat(MxfTypes::getName(static_cast<OpAtomFlags>(p.op.octet(13))));
  else s.cat(MxfTypes::getName(static_cast<OpFlags>(p.op.octet(14))));
  s.cat(",essence");
  s += p.containers.toString();
  s += registry_.toString();
  return s.releaseString();
}

AutoPtr<char> MxfPartPackNode::pageIoToString() const {
  FormatStr s("%s %lld@%lld", getNormalName(), static_cast<long long>(getValueLength()),
              static_cast<long long>(getFileOffset()));
  unsigned segments = 0;
  // Starts at the largest value so that the first segment sets it. It is printed only when a
  // segment was found.
  unsigned long long first = ~0ull, end = 0;
  for (MxfNode const* c = getChild(); c; c = c->getSibling()) {
    MxfPagingInfo const* page = c->getPageInfo();
    if (c->isIndex() && page) {
      ++segments;
      first = std::min(first, page->getEuOffset());
      end = std::max(end, page->getEuEnd());
    }
    if (!c->isContainer()) continue;
    s.format(",%s", page ? page->toString().get() : c->toString().get());
  }
  // All index segments are merged into one span, gaps included: segments for edit units 0 to 100
  // and 250 to 300 appear as idx[2]={300eu@0}.
  if (segments)
    s.format(",idx[%d]={%lldeu@%lld}", static_cast<int>(segments), static_cast<long long>(end - first),
             static_cast<long long>(first));
  return s.releaseString();
}

void MxfPartPackNode::showStructure(unsigned indent) const {
  infoMsg("-------- partition %d structure --------\n", static_cast<int>(getOrder().partition()));
  MxfNode::showStructure(indent);
  MxfPartPackNode* self = const_cast<MxfPartPackNode*>(this);
  // Metadata children come first, fetched by number until getSmdChild returns null. The second
  // loop then prints the children that are not metadata.
  for (unsigned i = 0; MxfNode* c = self->getSmdChild(i); ++i) c->showStructure(indent + 1);
  for (MxfNode const* c = getChild(); c; c = c->getSibling())
    if (!c->isSmdNode()) c->showStructure(indent + 1);
  infoMsg("----------------\n");
}

// ---- fields ----

void MxfPartPackNode::setType(Type t) {
  setDirty();
  // The status has to be saved first, because the new key replaces all the octets, the status
  // among them.
  unsigned status = octet(14);
  klv().setULPair(ULPair(typeToLabel(t)));
  klv().setOctet(13, t);
  klv().setOctet(14, status);
}

void MxfPartPackNode::setStatus(Status s) {
  setDirty();
  klv().setOctet(14, s);
}

void MxfPartPackNode::setKagSize(unsigned n) {
  // The pack is marked for writing only when the value really changes; the offset setters below
  // work in the same way.
  if (updateValue(proto_.kagSize, n)) setDirty();
}

void MxfPartPackNode::setBodyOffset(unsigned long long v) {
  if (updateValue(proto_.bodyOffset, v)) setDirty();
}

void MxfPartPackNode::setPrevPart(unsigned long long v) {
  if (updateValue(proto_.prevPartition, v)) setDirty();
}

void MxfPartPackNode::setFooterPart(unsigned long long v) {
  if (updateValue(proto_.footerPartition, v)) setDirty();
}

unsigned long long MxfPartPackNode::getFooterOff() const {
  // A pack at 500 with 9000 in the field gives 9500. An empty field stays 0 and does not turn into
  // the pack's own offset.
  return proto_.footerPartition ? getFileOffset() + proto_.footerPartition : 0;
}

void MxfPartPackNode::setIndexSid(unsigned sid) {
  StreamInstance* before = proto_.indexSid.getIdInst();
  // The instance from before is compared with the one set returns, so giving the same stream id
  // again does not mark the pack for writing.
  if (proto_.indexSid.set(registry_, sid) != before) setDirty();
}

void MxfPartPackNode::setBodySid(unsigned sid) {
  StreamInstance* before = proto_.bodySid.getIdInst();
  if (proto_.bodySid.set(registry_, sid) != before) setDirty();
  // The random index pack lists each partition with its body stream, so a new Body SID has to
  // reach it; an Index SID is not listed there.
  updateRip(this);
}

void MxfPartPackNode::setOp(KnownLabel label, OpFlags flags) {
  // Starting from the bare label drops the qualifiers of the old pattern; octet 14 is then set
  // from flags. The preface is told last, when the value is complete.
  proto_.op = ULPair(label);
  proto_.op.setOctet(14, flags);
  setDirty();
  prefaceSetOp(proto_.op);
}

MxfTypes::ULPair const* MxfPartPackNode::getContainerMap(KnownLabel id) const {
  // The first label of this kind wins if the batch holds several; null means that the partition
  // does not list it.
  for (unsigned i = 0; i < proto_.containers.size(); ++i)
    if (proto_.containers[i].getId() == id) return &proto_.containers[i];
  return nullptr;
}

MxfTypes::ULPair* MxfPartPackNode::getContainerMap(KnownLabel id) {
  // The cast to const selects the other overload; without it the method would call itself without
  // end.
  return const_cast<ULPair*>(static_cast<MxfPartPackNode const*>(this)->getContainerMap(id));
}

