// Paths to header-metadata sets: resolving them against the tree,
// estimating the room their missing sets need, creating those sets, and
// the search for a named descriptive-metadata set.
#include "mxf/userdata/mxfpath.h"

#include <cstring>

#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfpath_detail {
using M = MxfTypes;

// What a new set adds to the header metadata: key, length, its two
// identifiers and a reference to it in its parent.
constexpr long long kNewSetBytes = 78;
// A primer entry for a label that has no local tag yet.
constexpr long long kPrimerEntryBytes = 18;
// One more label in the preface's list of DM schemes.
constexpr long long kSchemeLabelBytes = 16;
// The track-id list of a DM segment that names a track.
constexpr long long kTrackIdBytes = 8;
// Tag and length of an item whose value size varies.
constexpr long long kItemHeaderBytes = 4;
// The value of a 32-bit item (a track number).
constexpr long long kUint32Bytes = 4;
// The set type of the library's name-value DMS sets (01.02.01.00).
constexpr unsigned kNameValueType = 0x01020100;

long long labelItemBytes() { return MxfCompoundSetVal<M::ULPair>::getStaticEncodeize(); }

bool sameText(char const* a, char const* b) { return a && b && std::strcmp(a, b) == 0; }

// The set's "TermName_UTF16" text is name.
bool hasTermName(MxfSmdNode const* set, char const* name) {
  M::BaseString const* s = set->getString(M::TermName_UTF16);
  return s && sameText(s->getString8(), name);
}

// The label a step of kind 3 names, or keyUnknown.
M::KnownLabel labelOfName(char const* name) {
  return name ? M::getKnownLabel(name) : M::keyUnknown;
}

bool isTrackLabel(M::KnownLabel l) { return l == M::EventTrack || l == M::StaticTrack; }

bool isSegmentStep(MxfPath::Node const& s) {
  return s.kind == MxfPath::Node::byTrackSegment || (s.kind == MxfPath::Node::byLabel && s.label == M::DMSegment);
}
}  // namespace mxfpath_detail

// ---- building ----

bool MxfPath::addPath(MxfNode* node) {
  if (!node) return false;
  MxfNode* anchor = nullptr;
  if (!steps_.empty()) {
    if (!steps_.back().isResolved() || !steps_.back().node) return false;
    anchor = steps_.back().node;
  }
  // Walk up the sets that name one another; a file whose sets name each
  // other in a ring would walk forever, so the walk stops where a second
  // pointer moving at half speed catches up with it.
  std::vector<MxfNode*> chain;
  MxfNode* slow = node;
  unsigned walked = 0;
  for (MxfNode* n = node; n != anchor;) {
    if (!n) return false;   // reached the top without meeting the anchor
    chain.push_back(n);
    n = n->getSmdParent();
    if (++walked % 2 == 0) slow = slow->getSmdParent();
    if (n != anchor && n == slow) return false;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) addNode(*it);
  return true;
}

MxfNode* MxfPath::getNode(unsigned i) const {
  return i < steps_.size() && steps_[i].isResolved() ? steps_[i].node : nullptr;
}

// ---- resolving ----

bool MxfPath::match(Node& step, UuidPair* ref) {
  using namespace mxfpath_detail;
  MxfSmdNode* n = ref ? ref->getNode() : nullptr;
  if (!n) return false;
  bool found = false;
  switch (step.kind) {
  case Node::byLabel:
    found = n->getId() == step.label;
    // A DM segment asked for by its label is the package-wide one, as
    // findSegment picks it: a segment that lists tracks serves those
    // tracks only.
    if (found && step.label == DMSegment) {
      auto* seg = dynamic_cast<MxfDmSegmentNode*>(n);
      found = seg && !seg->hasTrackIds();
    }
    break;
  case Node::byDmsType:
    found = n->getId() == step.label && n->getDmsType() == step.setKey;
    break;
  case Node::byLabelName:
    found = sameText(n->getNormalName(), step.labelName);
    break;
  case Node::byDmsName:
    found = n->getId() == step.label && n->getDmsType() == step.setKey && hasTermName(n, step.name);
    break;
  case Node::byTrackSegment:
    if (n->getId() == step.label && n->isSmdNode()) {
      auto* seg = dynamic_cast<MxfDmSegmentNode*>(n);
      // Without a track, the segment of the whole package, as findSegment
      // picks it.
      found = seg && (step.track ? seg->hasTrackId(step.track->getTrackId()) : !seg->hasTrackIds());
    }
    break;
  default:
    break;
  }
  if (found) step.setNode(n);
  return found;
}

bool MxfPath::resolve() {
  if (steps_.empty() || !steps_[0].isResolved()) return false;
  auto* cur = dynamic_cast<MxfSmdNode*>(steps_[0].node);
  for (unsigned i = 1; cur && i < steps_.size(); ++i) {
    Node& step = steps_[i];
    if (step.kind == Node::byTrackIndex) {
      if (auto* pkg = dynamic_cast<MxfGenericPkgNode*>(cur))
        if (MxfTimeTrackNode* t = pkg->getTrackByIndex(step.trackIndex)) step.setNode(t);
    } else if (!step.isResolved()) {
      for (unsigned j = 0; j < cur->getSetSize() && !step.isResolved(); ++j) {
        MxfSetValue* v = cur->getSetValue(j);
        if (v->getType() == typeStrongRef) {
          match(step, v->getUuid());
        } else if (v->getType() == typeStrongRefs) {
          if (MxfMultiElem<UuidPair>* list = v->getUuidList())
            for (unsigned k = 0; k < list->size() && !match(step, &(*list)[k]); ++k) {
            }
        }
      }
    }
    cur = step.isResolved() ? dynamic_cast<MxfSmdNode*>(step.node) : nullptr;
  }
  return cur != nullptr;
}

// ---- instantiating ----

MxfDynFillerNode* MxfPath::getThisPartitionPad() {
  if (!pad_ && padLookup_) {
    pad_ = getThisPartitionPadSlow();
    if (!pad_) padLookup_ = false;
  }
  return pad_;
}

MxfDynFillerNode* MxfPath::getThisPartitionPadSlow() {
  MxfNode* first = getNode(0);
  return first ? first->getThisPartitionPad() : nullptr;
}

MxfDmSegmentNode* MxfPath::findSegment(MxfSequenceNode* sequence, MxfTimeTrackNode const* track) {
  if (!sequence) return nullptr;
  for (unsigned i = 0; i < sequence->getClipCount(); ++i) {
    MxfDmSegmentNode* seg = sequence->getSegment(i);
    if (seg && (track ? seg->hasTrackId(track->getTrackId()) : !seg->hasTrackIds())) return seg;
  }
  return nullptr;
}

long long MxfPath::estimateGrowth(MxfSmdNode* start, long long valueSize) {
  using namespace mxfpath_detail;
  MxfPrimerPackNode const* primer = start->getPrimer();
  MxfPrefaceNode* preface = start->getPreface();
  bool needsDataDefTag = !primer->tagIsRegistered(descMetadataTrk);
  long long needed = valueSize;
  MxfSmdNode* cur = start;
  for (unsigned i = 1; i < steps_.size(); ++i) {
    Node step = steps_[i];
    if (step.kind == Node::byLabelName) {
      KnownLabel l = labelOfName(step.labelName);
      if (l != keyUnknown) step.setLabel(l);
    }
    MxfNode* found = nullptr;
    if (step.isResolved()) {
      found = step.node;
    } else if (isSegmentStep(step)) {
      found = findSegment(dynamic_cast<MxfSequenceNode*>(cur), step.track);
      if (!found) {
        needed += kNewSetBytes + labelItemBytes() + (needsDataDefTag ? kPrimerEntryBytes : 0);
        if (preface && !preface->hasDMSScheme()) needed += kSchemeLabelBytes;
      }
      if (step.track) needed += kTrackIdBytes;
    } else if (step.kind == Node::byLabel && isTrackLabel(step.label)) {
      auto* pkg = dynamic_cast<MxfGenericPkgNode*>(cur);
      found = pkg ? pkg->getTypedTrack(step.label, 0) : nullptr;
      if (!found) needed += kNewSetBytes + kUint32Bytes;
    } else if (step.kind == Node::byLabel && step.label == Sequence) {
      auto* track = dynamic_cast<MxfTimeTrackNode*>(cur);
      found = track ? track->getSeq() : nullptr;
      if (!found) needed += kNewSetBytes + labelItemBytes() + (needsDataDefTag ? kPrimerEntryBytes : 0);
    } else if (step.kind == Node::byLabel && step.label == SourcePackage) {
      found = preface ? preface->getSourcePkg(nullptr) : nullptr;
    } else if (step.kind == Node::byDmsType) {
      found = cur ? cur->getDmsChild(step.setKey, 0) : nullptr;
      if (!found) needed += kNewSetBytes;
    } else if (step.kind == Node::byDmsName) {
      found = cur ? cur->getSmdChild(DmsNameSearch(step.name)) : nullptr;
      if (!found) needed += kNewSetBytes + kItemHeaderBytes + Utf16String::getEncodeSize(step.name);
    }
    cur = dynamic_cast<MxfSmdNode*>(found);
  }
  return needed;
}

bool MxfPath::createStep(Node& step, MxfSmdNode* cur, MxfPrefaceNode* preface) {
  using namespace mxfpath_detail;
  if (step.kind == Node::byLabelName) {
    KnownLabel l = labelOfName(step.labelName);
    if (l != keyUnknown) step.setLabel(l);
  }
  if (step.isResolved()) return true;
  if (isSegmentStep(step)) {
    auto* seq = dynamic_cast<MxfSequenceNode*>(cur);
    if (!seq) return false;
    MxfDmSegmentNode* seg = findSegment(seq, step.track);
    if (!seg) {
      // The data definition, the scheme and the track id go to a new
      // segment only: a segment found already carries them, and adding
      // them again would grow the file at every call.
      if (!(seg = seq->createDmSegment())) return false;
      seg->setDataDef(descMetadataTrk);
      if (preface) preface->addDMSScheme(vxDmsLabel);
      if (step.track) seg->addTrackId(step.track->getTrackId());
    }
    step.setNode(seg);
  } else if (step.kind == Node::byLabel && isTrackLabel(step.label)) {
    auto* pkg = dynamic_cast<MxfGenericPkgNode*>(cur);
    if (!pkg) return false;
    MxfTimeTrackNode* t = pkg->getTypedTrack(step.label, 0);
    if (!t && (t = pkg->createTypedTrack(step.label, 0))) t->setTrackNum(0u);
    if (t) step.setNode(t);
  } else if (step.kind == Node::byLabel && step.label == Sequence) {
    auto* track = dynamic_cast<MxfTimeTrackNode*>(cur);
    if (!track) return false;
    MxfSequenceNode* s = track->getSeq();
    if (!s && (s = track->createSequence())) s->setDataDef(descMetadataTrk);
    if (s) step.setNode(s);
  } else if (step.kind == Node::byLabel && step.label == SourcePackage) {
    if (MxfSourcePkgNode* src = preface ? preface->getSourcePkg(nullptr) : nullptr) step.setNode(src);
  } else if (step.kind == Node::byDmsType) {
    MxfNode* d = cur->getDmsChild(step.setKey, 0);
    step.setNode(d ? d : new MxfDmsNode(cur, step.label, step.setKey));
  } else if (step.kind == Node::byDmsName) {
    // Without a name no set is ever found again: every call would add one.
    if (!step.name) return false;
    auto* d = dynamic_cast<MxfSmdNode*>(cur->getSmdChild(DmsNameSearch(step.name)));
    if (!d) d = new MxfDmsNode(cur, step.label, step.setKey);
    step.setNode(d);
    // A set left without its name would not be found again, and every
    // later call would add another.
    if (!d->set(TermName_UTF16, step.name, typeUtf16String)) return false;
  }
  return step.isResolved();
}

bool MxfPath::instantiate(int valueSize) {
  whyNot_ = "the set it belongs to is not in the header metadata";
  if (steps_.empty() || !steps_[0].isResolved()) return false;
  auto* start = dynamic_cast<MxfSmdNode*>(steps_[0].node);
  MxfDynFillerNode* pad = getThisPartitionPad();
  if (!start) return false;
  bool mustMove = false;
  if (!start->downstreamCanBeMoved()) {
    // What follows the header metadata stays where it is: the new sets
    // must fit into its pad, or the metadata moves to the footer first.
    whyNot_ = "the header metadata has no primer pack";
    if (!start->getPrimer()) return false;
    long long needed = estimateGrowth(start, valueSize);
    mustMove = (needed != 0 && !pad) || (needed > 0 && !pad->reserve(static_cast<unsigned long long>(needed), false));
  }
  whyNot_ = "the header metadata has no room for it and cannot move to a footer";
  if (mustMove && !start->moveThisPartitionToFooter()) return false;
  whyNot_ = "the sets that would hold it cannot be made";
  MxfPrefaceNode* preface = start->getPreface();
  MxfSmdNode* cur = start;
  for (unsigned i = 1; i < steps_.size(); ++i) {
    if (!cur || !createStep(steps_[i], cur, preface)) return false;
    cur = dynamic_cast<MxfSmdNode*>(steps_[i].node);
  }
  if (!cur) return false;
  whyNot_ = "";
  return true;
}

// ---- the named-set search ----

bool DmsNameSearch::match(MxfSmdNode const* set) const {
  return set && set->getDmsType() == mxfpath_detail::kNameValueType && mxfpath_detail::hasTermName(set, name_);
}
