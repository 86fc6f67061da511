// Tracks, sequences and their components: links, creation, copying,
// timecode, the pairing with a timecode track and deferred durations.
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/values/smpte377partbase.h"
#include "mxf/sets/smpte377struct.h"

namespace smpte377track_detail {
using M = MxfTypes;

// Keeps the tree of a track, its sequence and the components in memory beside the items that store
// it, with a pointer from each child back to its parent. The links come either from crossRef,
// which resolves the instance UIDs read from a file, or from the create methods, which make a
// child and write its UID into the parent's item. Once setTcSlave has paired a track with a
// timecode track, origins and durations set on the first are passed on to the second. Lookups of
// descriptors and source tracks leave the tree through the content storage, by a clip's package
// UMID and track id.
M::LocalSetMap const kTrackRows[] = {
    {"trackId", 0x4801, M::trackId},          {"trackNum", 0x4804, M::kl778},
    {"trackName", 0x4802, M::TrackName_UTF16}, {"editRate", 0x4B01, M::editRate},
    {"origin", 0x4B02, M::origin},            {"sequence", 0x4803, M::segment},
    {"eventRate", 0x4901, M::eventRate},      {"eventOrigin", 0x4902, M::origin},
    {"eventSequence", 0x4903, M::segment},    {"markIn", 0, M::markIn},
    {"markOut", 0, M::markOut},
};
M::LocalSetMap const kComponentRows[] = {
    {"dataDef", 0x0201, M::dataDef},
    {"duration", 0x0202, M::elemDuration},
};
M::LocalSetMap const kSequenceRows[] = {{"components", 0x1001, M::seqComponent}};
M::LocalSetMap const kClipRows[] = {
    {"startPos", 0x1201, M::startPos},
    {"packageId", 0x1101, M::sourceId},
    {"trackId", 0x1102, M::srcTrackId},
};
M::LocalSetMap const kTcRows[] = {
    {"roundTcBase", 0x1502, M::roundedTcBase},
    {"startTc", 0x1501, M::startTc},
    {"dropFrame", 0x1503, M::dropFrame},
};

// The duration rule shared by sequences and components: the first value
// goes into the item at once, later changes when the set is encoded.
template <class S>
void setDuration(S& set, long long d) {
  // Traced: setDuration(100) writes 100 to the item; setDuration(250) leaves the item at 100,
  // remembers 250 and sets the changed flag; encode then writes 250. Reading a set does not set
  // writtenOnce, so the first call on a decoded set also writes at once.
  if (!set.is(MxfDurationFlags::writtenOnce)) {
    set.setBit(MxfDurationFlags::writtenOnce);
    set.MxfSmdNode::set(0x0202u, d);
  } else if (d != set.lastDuration()) {
    set.setBit(MxfDurationFlags::changed);
    // The item itself is untouched on this path, so the set has to be marked dirty by hand.
    set.setDirty();
  }
  set.rememberDuration(d);
}
}  // namespace smpte377track_detail

// ---- track ----

MxfTimeTrackNode::MxfTimeTrackNode(MxfGenericPkgNode* pkg, KnownLabel kind)
    : MxfSmdNode(pkg, NodeIsSmdParent(), kind, getMapList()), pkg_(pkg) {}

MxfTimeTrackNode::MxfTimeTrackNode(MxfNode* parent, MxfNode const& proto) : MxfSmdNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfTimeTrackNode::getMapList() {
  // The row count is a literal in the getMapList methods of this file and must be changed together
  // with the table, here 11 for kTrackRows.
  static LocalSetMapList const* list = MxfSmdNode::getMapList()->append(smpte377track_detail::kTrackRows, 11);
  return list;
}

bool MxfTimeTrackNode::decode(KlvBuffer& b) {
  bool ok = MxfSmdNode::decode(b);
  // Runs whatever the base decode returned. A track outside a partition has nobody to tell.
  if (MxfPartPackBase* part = MxfPartPackBase::of(*this)) part->setLastTrackId(getTrackId());
  return ok;
}

void MxfTimeTrackNode::crossRef() {
  setCrossRef();
  // The cast gives null for a missing set as well as for one of another class, so the track then
  // simply has no sequence.
  seq_ = dynamic_cast<MxfSequenceNode*>(getNode(0x4803u, 0, Sequence));
  // A file can name a set that already lies above this track. Linking it would close a loop, and
  // showStructure, which recurses downwards, would never end.
  if (seq_ && seq_->isSmdAncestorOf(this)) seq_ = nullptr;
  // The constructor used for decoded sets leaves the sequence's track pointer null; without this,
  // getTrackUmid on its components would find no package.
  if (seq_) seq_->setTrack(this);
}

MxfNode* MxfTimeTrackNode::getSmdChild(unsigned i) { return i == 0 ? seq_ : nullptr; }

void MxfTimeTrackNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  if (seq_) seq_->showStructure(level + 1);
}

void MxfTimeTrackNode::removeSmdChild(MxfSmdNode* child) {
  MxfSmdNode::removeSmdChild(child);
  if (static_cast<MxfNode*>(seq_) == child) seq_ = nullptr;
}

MxfSequenceNode* MxfTimeTrackNode::createSequence() {
  seq_ = new MxfSequenceNode(this);
  set(0x4803u, seq_->getInstance());
  return seq_;
}

void MxfTimeTrackNode::copyFrom(MxfTimeTrackNode const* src) {
  MxfSmdNode::copyFrom(src);
  // The sequence is made after the base copy, so the item ends up naming this track's own new
  // sequence, whatever the copy left there.
  if (src && src->getSeq()) createSequence()->copyFrom(src->getSeq());
}

void MxfTimeTrackNode::setOrigin(long long o) {
  set(0x4B02u, o);
  MxfSequenceNode* slave = seq_ ? seq_->getTcSlave() : nullptr;
  // The change goes one step only: a slave that has a slave itself is left alone, so a chain or a
  // mutual pairing is not followed.
  if (!slave || slave->getTcSlave()) return;
  MxfTimeTrackNode* tc = slave->getTrack();
  if (!tc) return;
  long long old = tc->getOrigin();
  if (old == o) return;
  // An old origin of 0 counts as not yet set and is replaced silently. With the timecode track at
  // 0, setOrigin(5) moves it to 5 without a message; a following setOrigin(8) logs 5 to 8 and
  // moves it too.
  if (old != 0) errorMsg("%s: changing tc track origin from %lld to %lld\n", getMoviePath(), old, o);
  tc->setOrigin(o);
}

// Without a sequence the answer is keyUnknown, which makes isTimecodeTrack false as well.
MxfTypes::KnownLabel MxfTimeTrackNode::getDataDef() const { return seq_ ? seq_->getDataDef() : keyUnknown; }

bool MxfTimeTrackNode::isTimecodeTrack(KnownLabel l) { return l == kl1207 || l == kl1208 || l == kl1209; }

MxfTypes::UmidPair const* MxfTimeTrackNode::getPackageUmid() const { return pkg_ ? pkg_->getPackageUmid() : nullptr; }

unsigned MxfTimeTrackNode::getClipCount() const { return seq_ ? seq_->getClipCount() : 0; }

MxfSeqComponentNode* MxfTimeTrackNode::getClip(unsigned i) { return seq_ ? seq_->getClip(i) : nullptr; }

MxfSourceClipNode* MxfTimeTrackNode::getSourceClip(unsigned i) { return seq_ ? seq_->getSourceClip(i) : nullptr; }

// Compares the package UMID alone, not the track id. Components other than source clips answer a
// null UMID and are passed over.
bool MxfTimeTrackNode::hasSourceClip(UmidPair const& umid) {
  if (isTimecodeTrack()) return false;
  for (unsigned i = 0; i < getClipCount(); ++i) {
    MxfSeqComponentNode* c = getClip(i);
    UmidPair const* u = c ? c->getClipUmid() : nullptr;
    if (u && *u == umid) return true;
  }
  return false;
}

MxfFileDescNode* MxfTimeTrackNode::getTrackDesc() {
  MxfPartPackBase* part = MxfPartPackBase::of(*this);
  if (!part) return nullptr;
  MxfContentStoreNode* store = getContentStore();
  for (unsigned i = 0; store && i < getClipCount(); ++i) {
    auto* clip = dynamic_cast<MxfSourceClipNode*>(getClip(i));
    // The UMID test must stay: getSourcePkg takes null as a request for the first source package
    // and would answer one this clip never named.
    if (!clip || !clip->getPackageUmid() || clip->getTrackId() == 0) continue;
    MxfSourcePkgNode* src = store->getSourcePkg(clip->getPackageUmid());
    // The first clip whose package is found decides, even if that package has no descriptor for
    // the track. Only clips with an unknown package let the search go on.
    if (src) return src->getTrackDesc(clip->getTrackId());
  }
  return nullptr;
}

MxfTcClipNode* MxfTimeTrackNode::firstTc() {
  for (unsigned i = 0; i < getClipCount(); ++i)
    if (auto* tc = dynamic_cast<MxfTcClipNode*>(getClip(i))) return tc;
  return nullptr;
}

// True also covers the cases with nothing to set, a track of another kind or one without a
// timecode component. False comes only from a component that refuses the timecode.
bool MxfTimeTrackNode::setTimecode(SystemTimecode const& tc) {
  if (!isTimecodeTrack()) return true;
  MxfTcClipNode* c = firstTc();
  if (!c) return true;
  tcLatched_ = true;
  return c->setTimecode(tc);
}

MxfTypes::SystemTimecode MxfTimeTrackNode::getSystemTimecode() {
  MxfTcClipNode* c = isTimecodeTrack() ? firstTc() : nullptr;
  return c ? c->getSystemTimecode() : SystemTimecode();
}

// Unlike getSystemTimecode, this does not ask for the track's data definition; any track with a
// timecode component answers. The offset is added to the start count.
MxfTypes::S12MTimecode MxfTimeTrackNode::getTc12M(unsigned long long offset) {
  MxfTcClipNode* c = firstTc();
  return c ? c->getTc12M(offset) : S12MTimecode();
}

void MxfTimeTrackNode::setTcSlave(MxfTimeTrackNode& tcTrack) {
  // Both tracks need their sequences by now; otherwise the call leaves no pairing behind.
  if (seq_ && tcTrack.seq_) seq_->setTcSlave(*tcTrack.seq_);
}

// The marks have tag 0 in the table and are reached by label. Other labels are ignored, so this
// can't overwrite an unrelated item.
void MxfTimeTrackNode::setMark(KnownLabel l, long long v) {
  if (isMark(l)) set(l, v);
}

void MxfTimeTrackNode::removeMark(KnownLabel l) {
  if (isMark(l)) remove(l);
}

// ---- sequence ----

MxfSequenceNode::MxfSequenceNode(MxfTimeTrackNode* track)
    : MxfSmdNode(track, NodeIsSmdParent(), Sequence, getMapList()), track_(track) {}

MxfSequenceNode::MxfSequenceNode(MxfNode* parent, MxfNode const& proto) : MxfSmdNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfSequenceNode::getMapList() {
  // Built on the component's list although the class doesn't derive from it, because a sequence
  // carries the same data definition and duration items.
  static LocalSetMapList const* list =
      MxfSeqComponentNode::getMapList()->append(smpte377track_detail::kSequenceRows, 1);
  return list;
}

MxfNode::EncodeResult MxfSequenceNode::encode(KlvBuffer& b) const {
  // The held-back duration must reach the item before the base class writes the set. Clearing the
  // flag in the same step keeps a second encode from setting it again.
  if (testAndClear(changed)) const_cast<MxfSequenceNode*>(this)->MxfSmdNode::set(0x0202u, duration_);
  return MxfSmdNode::encode(b);
}

void MxfSequenceNode::crossRef() {
  setCrossRef();
  // Starting from an empty list keeps a repeated crossRef from entering components twice.
  clips_.clear();
  for (unsigned i = 0; i < getListSize(0x1001u); ++i) {
    auto* c = dynamic_cast<MxfSeqComponentNode*>(getNode(0x1001u, i));
    // Unresolved names, other classes and ancestors leave no gap, so positions here can differ
    // from those in the item: if the second of three names is unresolved, getClip(1) is the third.
    if (!c || c->isSmdAncestorOf(this)) continue;
    clips_.push_back(c);
    c->setSequence(this);
  }
}

MxfNode* MxfSequenceNode::getSmdChild(unsigned i) { return getClip(i); }

void MxfSequenceNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  for (MxfSeqComponentNode* c : clips_) c->showStructure(level + 1);
}

void MxfSequenceNode::removeSmdChild(MxfSmdNode* child) {
  MxfSmdNode::removeSmdChild(child);
  mxfDropFromList(clips_, child);
}

MxfSourceClipNode* MxfSequenceNode::createClip() {
  MxfSourceClipNode* c = new MxfSourceClipNode(this);
  clips_.push_back(c);
  // The pointer list and the item grow together and in the same order, so that crossRef on the
  // written file rebuilds the same sequence of components.
  appendUuidList(0x1001u, c->getInstance());
  return c;
}

MxfTcClipNode* MxfSequenceNode::createTc() {
  MxfTcClipNode* c = new MxfTcClipNode(this);
  clips_.push_back(c);
  appendUuidList(0x1001u, c->getInstance());
  return c;
}

void MxfSequenceNode::copyFrom(MxfSequenceNode const* src) {
  if (!src) return;
  MxfSmdNode::copyFrom(src);
  for (MxfSeqComponentNode* from : src->clips_) {
    MxfSeqComponentNode* to;
    if (from->getId() == SourceClip) {
      MxfSourceClipNode* clip = createClip();
      // getTrackUmid climbs from the old component through its sequence and track to the package
      // that holds src, not to the one the old clip refers to. If a link on that path is missing
      // it is null, and setPackageUmid then writes nothing.
      clip->setPackageUmid(from->getTrackUmid());
      if (track_) clip->setTrackId(track_->getTrackId());
      to = clip;
    } else {
      to = createTc();
    }
    to->MxfSmdNode::copyFrom(from);
  }
}

void MxfSequenceNode::setDuration(long long d) {
  smpte377track_detail::setDuration(*this, d);
  // Without the second test, two sequences that are each other's slave would call one another
  // without end.
  if (slave_ && !slave_->getTcSlave()) slave_->setDuration(d);
}

// The index counts components of every kind. With a timecode component at 0 and a source clip at
// 1, asking for source clip 0 gives null and asking for 1 gives the clip.
MxfSeqComponentNode* MxfSequenceNode::getTypedClip(KnownLabel kind, unsigned i) {
  MxfSeqComponentNode* c = getClip(i);
  return c && c->getId() == kind ? c : nullptr;
}

MxfSourceClipNode* MxfSequenceNode::getSourceClip(unsigned i) {
  return dynamic_cast<MxfSourceClipNode*>(getTypedClip(SourceClip, i));
}

MxfTypes::UmidPair const* MxfSequenceNode::getTrackUmid() const {
  return track_ ? track_->getPackageUmid() : nullptr;
}

void MxfSequenceNode::setTcSlave(MxfSequenceNode& slave) {
  slave_ = &slave;
  // Only the first components are paired, and only if both exist at this moment, so create them
  // before pairing the tracks. Components added later keep no slave.
  if (!clips_.empty() && !slave.clips_.empty()) clips_[0]->setTcSlave(*slave.clips_[0]);
}

// ---- components ----

MxfSeqComponentNode::MxfSeqComponentNode(MxfSequenceNode* seq, KnownLabel kind, LocalSetMapList const* list)
    : MxfSmdNode(seq, NodeIsSmdParent(), kind, list), seq_(seq) {}

MxfSeqComponentNode::MxfSeqComponentNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfSmdNode(parent, proto, list) {}

MxfTypes::LocalSetMapList const* MxfSeqComponentNode::getMapList() {
  static LocalSetMapList const* list = MxfSmdNode::getMapList()->append(smpte377track_detail::kComponentRows, 2);
  return list;
}

MxfNode::EncodeResult MxfSeqComponentNode::encode(KlvBuffer& b) const {
  if (testAndClear(changed)) const_cast<MxfSeqComponentNode*>(this)->MxfSmdNode::set(0x0202u, duration_);
  return MxfSmdNode::encode(b);
}

void MxfSeqComponentNode::setDuration(long long d) {
  smpte377track_detail::setDuration(*this, d);
  // Same one-step rule as for sequences. A component's duration is independent of its sequence's:
  // setting one does not change the other.
  if (slave_ && !slave_->slave_) slave_->setDuration(d);
}

MxfTimeTrackNode* MxfSeqComponentNode::getTrackOf() {
  unsigned steps = 0;
  // The step limit ends the climb if the parent links form a loop. Only the TimeTrack label is
  // accepted, so a track of another kind is passed by.
  for (MxfNode* n = getSmdParent(); n && steps < 4096; n = n->getSmdParent(), ++steps)
    if (n->getId() == TimeTrack) return dynamic_cast<MxfTimeTrackNode*>(n);
  return nullptr;
}

void MxfSeqComponentNode::setClipUmid(UmidPair const* umid) {
  // A null UMID leaves the stored one as it is, and components other than source clips ignore the
  // call.
  if (umid && getId() == SourceClip) set(0x1101u, *umid);
}

// ---- source clip ----

MxfSourceClipNode::MxfSourceClipNode(MxfSequenceNode* seq) : MxfSeqComponentNode(seq, SourceClip, getMapList()) {}

MxfSourceClipNode::MxfSourceClipNode(MxfNode* parent, MxfNode const& proto)
    : MxfSeqComponentNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfSourceClipNode::getMapList() {
  static LocalSetMapList const* list = MxfSeqComponentNode::getMapList()->append(smpte377track_detail::kClipRows, 3);
  return list;
}

MxfTimeTrackNode* MxfSourceClipNode::getSrcPkgTrack() {
  MxfNode* n = getSmdParent();
  // Climbs to the enclosing material package. A clip under a source package runs out of parents,
  // and a climb cut short by the limit ends on some other set; both fail the cast below and give
  // null.
  for (unsigned steps = 0; n && n->getId() != MaterialPackage && steps < 4096; ++steps) n = n->getSmdParent();
  auto* pkg = dynamic_cast<MxfMaterialPkgNode*>(n);
  if (!pkg) return nullptr;
  auto* store = dynamic_cast<MxfContentStoreNode*>(pkg->getSmdParent());
  if (!store) return nullptr;
  MxfSourcePkgNode* src = store->getSourcePkg(getPackageUmid());
  return src ? src->getTrackById(getTrackId()) : nullptr;
}

// ---- timecode component ----

MxfTcClipNode::MxfTcClipNode(MxfSequenceNode* seq) : MxfSeqComponentNode(seq, Timecode, getMapList()) {}

MxfTcClipNode::MxfTcClipNode(MxfNode* parent, MxfNode const& proto) : MxfSeqComponentNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfTcClipNode::getMapList() {
  static LocalSetMapList const* list = MxfSeqComponentNode::getMapList()->append(smpte377track_detail::kTcRows, 3);
  return list;
}

bool MxfTcClipNode::setTimecode(SystemTimecode const& tc) {
  // Checked before the first write, so a refused timecode leaves base, drop flag and start all
  // unchanged.
  if (!tc.isValid()) return false;
  setRoudedTcBase(static_cast<unsigned short>(tc.getRoundedTcBase()));
  setDropFrame(tc.isDropFrame());
  setStartTc(static_cast<long long>(tc.getCounter()));
  return true;
}

MxfTypes::SystemTimecode MxfTcClipNode::getSystemTimecode() {
  SystemTimecode tc;
  // The three items go in together because the count has no meaning without its base and drop
  // flag.
  tc.setCounter(static_cast<unsigned long long>(getStartTc()), getRoudedTcBase(), isDropFrame());
  return tc;
}

MxfTypes::S12MTimecode MxfTcClipNode::getTc12M(unsigned long long offset) const {
  // For example, start 90000 and offset 50 at base 25 without drop frame give count 90050, which
  // is 01:00:02:00.
  return S12MTimecode(static_cast<unsigned long long>(getStartTc()) + offset, getRoudedTcBase(), isDropFrame());
}

AutoPtr<char> MxfTcClipNode::toString() const {
  FormatStr s(320);
  S12MTimecode tc(static_cast<unsigned long long>(getStartTc()), getRoudedTcBase(), isDropFrame());
  // The temporary that owns the base class's text lives until the end of this statement, so the
  // pointer from get() stays valid while format reads it.
  s.format("%s,%s", MxfSmdNode::toString().get(), tc.toString().get());
  return s.releaseString();
}
