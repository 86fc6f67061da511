// The element and request records of the edit-unit indexer.
#include "mxf/gc/mxfrecords.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/gc/mxfelemnode.h"

namespace mxfrecords_detail {

// The kinds that take positions 1 to 4: picture, sound, data, compound.
constexpr unsigned kFirstPlaced = 1;
constexpr unsigned kLastPlaced = 4;

MxfTypes::ItemIndex itemIndex(unsigned n) { return static_cast<MxfTypes::ItemIndex>(n); }

}  // namespace mxfrecords_detail

// ---- ElemInfoXtra ----

MxfTypes::ElemInfoXtra::ElemInfoXtra() {}

MxfTypes::ElemInfoXtra::ElemInfoXtra(ElemInfo const& info) : ElemInfo(info) {}

// The record's node, label and carriesTc are not taken over here: the node stays null until it is
// set separately, and the timecode mark is read by the table's insert.
MxfTypes::ElemInfoXtra::ElemInfoXtra(ElemInfoInit const& init)
    : ElemInfo(init.id, 0, init.size, init.padSize, init.pad, init.padSizeFixed), affinity(init.affinity),
      indexed(init.indexed), padded(init.padded), reordered(init.reordered), bAnchOk(init.bAnchOk),
      bitrate(init.bitrate), offsetCb(init.offsetCb), prewrapped(init.prewrapped) {}

MxfTypes::ElemInfoXtra::ElemInfoXtra(ElemInfoXtra const& o) : ElemInfo(o) {
  copyFacts(o);
  if (o.node.get()) node = o.node->clone();
}

MxfTypes::ElemInfoXtra& MxfTypes::ElemInfoXtra::operator=(ElemInfoXtra const& o) {
  if (&o == this) return *this;
  ElemInfo::operator=(o);
  copyFacts(o);
  node = o.node.get() ? o.node->clone() : nullptr;
  return *this;
}

MxfTypes::ElemInfoXtra::~ElemInfoXtra() {}

void MxfTypes::ElemInfoXtra::takeFrom(ElemInfoXtra& o) {
  if (&o == this) return;
  ElemInfo::operator=(o);
  copyFacts(o);
  node = o.node;
}

// Copying, assignment and takeFrom all come through here, so a field added to the struct has to be
// added here too. The ElemInfo base and the node are left to the callers, which clone the node for
// a copy and hand it on for a move.
void MxfTypes::ElemInfoXtra::copyFacts(ElemInfoXtra const& o) {
  affinity = o.affinity;
  indexed = o.indexed;
  padded = o.padded;
  reordered = o.reordered;
  cbe = o.cbe;
  bAnchOk = o.bAnchOk;
  deltaIdx = o.deltaIdx;
  bitrate = o.bitrate;
  duration = o.duration;
  offsetCb = o.offsetCb;
  parser = o.parser;
  durationCb = o.durationCb;
  parseWholeValue = o.parseWholeValue;
  prewrapped = o.prewrapped;
}

// ---- ElemInfoInit ----

MxfTypes::ElemInfoInit::ElemInfoInit(ElemId const& elemId, OffsetHook const* offsetHook)
    : id(elemId), offsetCb(offsetHook) {}

MxfTypes::ElemInfoInit::~ElemInfoInit() {}

// ---- ElemInfoXtraVec ----

void MxfTypes::ElemInfoXtraVec::reset() {
  // Only the counters go to 0; elements, timecode index and last duration stay. The constructor
  // needs this call, as counts_ has no initializer.
  for (uint8_t& c : counts_) c = 0;
}

// A lone clip-wrap element needs no padding: with one of them and a size of 1, the last test is 1
// > 1, false. A second element of affinity alwaysVbe makes it 2 > 1, true.
bool MxfTypes::ElemInfoXtraVec::shouldPadToCbe() const {
  if (getPadableCountx() > 1 || getPadToCbeCount() != 0) return true;
  unsigned clipWrap = getClipWrapCbeCount();
  return clipWrap != 0 && size() > clipWrap;
}

MxfTypes::ElemInfoXtra& MxfTypes::ElemInfoXtraVec::insert(ElemInfoXtra const& e, unsigned pos) {
  if (e.reordered) hasReordered_ = true;
  if (e.affinity < sizeof counts_) ++counts_[e.affinity];
  unsigned n = elems_.size();
  elems_.resize(n + 1);
  if (pos > n) pos = n;
  // The elements move up by handing their nodes on, so that a node keeps
  // its place in memory while the table grows around it.
  for (unsigned j = n; j > pos; --j) elems_[j].takeFrom(elems_[j - 1]);
  elems_[pos] = e;
  return elems_[pos];
}

MxfTypes::ElemInfoXtra& MxfTypes::ElemInfoXtraVec::insert(ElemInfoInit const& init, unsigned pos) {
  // The position is clamped as in the other insert, so that the index names the slot the element
  // really gets: with 3 elements, pos 10 gives 3. This has to precede the insertion, which changes
  // size().
  if (init.carriesTc) tcIndex_ = static_cast<int32_t>(pos > size() ? size() : pos);
  if (init.reordered) hasReordered_ = true;
  return insert(ElemInfoXtra(init), pos);
}

void MxfTypes::ElemInfoXtraVec::findTcIndex() {
  tcIndex_ = -1;
  for (unsigned i = 0; i < size(); ++i)
    if (elems_[i].node.get() && elems_[i].node->mayHaveUserTimecode()) {
      tcIndex_ = static_cast<int32_t>(i);
      return;
    }
}

void MxfTypes::ElemInfoXtraVec::notifyDuration(DurationUpdateEvent const& ev) {
  unsigned long long d = ev.getDuration();
  // lastDuration_ starts at ~0, so a first duration of 0 still counts as a change.
  if (d == lastDuration_) return;
  // A loop of its own, so that a callback that looks at other elements finds the new duration in
  // each of them.
  for (unsigned i = 0; i < size(); ++i) elems_[i].duration = d;
  for (unsigned i = 0; i < size(); ++i)
    if (elems_[i].durationCb) elems_[i].durationCb->callCb(ev);
  lastDuration_ = d;
}

// ---- ItemOrder ----

MxfTypes::ItemOrder::ItemOrder(ItemIndex picture, ItemIndex sound, ItemIndex data, ItemIndex compound)
    : index_{itemSystem, picture, sound, data, compound} {
  using namespace mxfrecords_detail;
  // A missing position is a gap only when a later one is taken. Picture 1 and sound 3 leave 2
  // missing, so n = 3 makes the order invalid and the message names index 2. Picture 1 alone is
  // valid, and no positions at all leave explicitOrder_ false.
  bool gap = false;
  for (unsigned n = kFirstPlaced; n <= kLastPlaced; ++n) {
    bool found = false;
    for (unsigned k = kFirstPlaced; k <= kLastPlaced && !found; ++k) found = index_[k] == n;
    if (!found) {
      gap = true;
      continue;
    }
    explicitOrder_ = true;
    if (gap) {
      valid_ = false;
      errorMsg("MxfTypes::ItemOrder: item order is discontiguous. Gap found at item index #%d\n",
               static_cast<int>(n - 1));
      return;
    }
  }
}

unsigned MxfTypes::ItemOrder::convert(GcItemType t) {
  switch (t) {
    case cpSystemItem:
    case gcSystemItem: return 0;
    case cpPictureItem:
    case gcPictureItem: return 1;
    case cpSoundItem:
    case gcSoundItem: return 2;
    case cpDataItem:
    case gcDataItem: return 3;
    case gcCompoundItem: return 4;
  }
  return kKinds;
}

MxfTypes::ItemIndex MxfTypes::ItemOrder::takeNextSlot(ElemId const& id) {
  using namespace mxfrecords_detail;
  unsigned k = convert(id.getItemType());
  if (k >= kKinds) return noneIndex_;
  if (!assigned(index_[k])) {
    // With nothing placed, highest stays 0 and the kind gets position 1; with picture at 1 and
    // sound at 2, data gets 3. A kind that has its position keeps it for further elements.
    unsigned highest = 0;
    for (unsigned j = kFirstPlaced; j <= kLastPlaced; ++j)
      if (assigned(index_[j]) && index_[j] > highest) highest = index_[j];
    index_[k] = itemIndex(highest + 1);
  }
  return index_[k];
}

MxfTypes::ItemIndex MxfTypes::ItemOrder::moveToFront(ElemId const& id) {
  using namespace mxfrecords_detail;
  if (explicitOrder_) return takeNextSlot(id);
  unsigned k = convert(id.getItemType());
  if (k >= kKinds) return noneIndex_;
  if (!assigned(index_[k])) {
    // Sound at 1 and data at 2 become 2 and 3 before picture takes 1. No position passes 4, as at
    // most three of the four kinds are placed at this point.
    for (unsigned j = kFirstPlaced; j <= kLastPlaced; ++j)
      if (assigned(index_[j])) index_[j] = itemIndex(index_[j] + 1);
    index_[k] = itemIndex(kFirstPlaced);
  }
  return index_[k];
}

// ---- ElemParse ----

AutoPtr<char> MxfTypes::ElemParse::toString(ParsedValues filled) const {
  FormatStr s("(");
  char const* sep = "";
  if (filled & parsedFlags) {
    s.format("%s%s", sep, MxfTypes::toString(flags).get());
    sep = ",";
  }
  if (filled & parsedTimecode) {
    s.format("%stc=%s", sep, timecode.toString().get());
    sep = ",";
  }
  if (filled & parsedEditUnit) s.format("%seu=%lld", sep, static_cast<long long>(eu));
  s.cat(")");
  return s.releaseString();
}
