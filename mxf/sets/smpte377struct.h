// The structural sets of a header: preface, identification, content
// storage, packages, tracks, sequences and their components. Each keeps
// typed lists of the sets it names, built at cross-referencing or when a
// writer creates them; the lists own nothing and drop a set that is
// removed.
#pragma once

#include <vector>

#include "foundation/swversion.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377set.h"

class MxfIndexer;

// The library's own software version (mxf/sets/smpte377version.cc).
SwVersion mxfThisSwVersion();
class MxfSeqComponentNode;

// Drops every occurrence of node from a typed list.
template <class L, class N>
void mxfDropFromList(L& list, N const* node) {
  for (unsigned i = 0; i < list.size();) {
    if (static_cast<void const*>(list[i]) == static_cast<void const*>(node)) list.erase(list.begin() + i);
    else ++i;
  }
}

class MxfPrefaceNode : public MxfSmdNode {
public:
  explicit MxfPrefaceNode(MxfPartPackBase* part);
  MxfPrefaceNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  void crossRef() override;
  void showStructure(unsigned level) const override;
  void addSmdChild(MxfSmdNode*) override {}
  void removeSmdChild(MxfSmdNode* child) override;
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;

  // Identification, content storage, an empty "dmScheme" and a material
  // package for a new file; "opPattern" when the pack's pattern is known.
  void createSmd();
  MxfSourcePkgNode* createSourcePkg();
  // Forwarded to the content storage; without one, logged and null.
  MxfEsContainerInfoNode* newContainerInfo(KnownLabel kind, StreamInstance* indexSid, StreamInstance* bodySid);
  MxfEsContainerInfoNode* addExtContainerInfo(MxfSourcePkgNode* src, GenericUmid umid);
  MxfContentStoreNode* getContentStore() { return content_; }
  MxfMaterialPkgNode* getMaterialPkg();
  MxfSourcePkgNode* getSourcePkg(UmidPair const* umid);
  MxfIdentNode* getIdent(unsigned i) { return i < idents_.size() ? idents_[i] : nullptr; }
  unsigned getIdentCount() const { return static_cast<unsigned>(idents_.size()); }
  void setOp(ULPair const& op);
  void addContainerMap(ULPair const& label);
  void addDMSScheme(KnownLabel label);
  bool hasDMSScheme() const;

private:
  MxfContentStoreNode* content_ = nullptr;
  MxfMaterialPkgNode* primary_ = nullptr;
  std::vector<MxfIdentNode*> idents_;
};

class MxfIdentNode : public MxfSmdNode {
public:
  explicit MxfIdentNode(MxfPrefaceNode* preface);
  MxfIdentNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  bool isVexmarTree() const override { return isVexmar(); }
  MxfNode* getSmdParent() override { return preface_ ? static_cast<MxfNode*>(preface_) : MxfSmdNode::getSmdParent(); }
  using MxfNode::getSmdParent;

  static SwVersion getThisSwVersion();
  static ProductVersion getThisVersion();
  BaseString const* getCompanyName() const { return getString(0x3C01u); }
  UuidPair const* getProductUid() const { return getUuid(0x3C05u); }
  ProductVersion const* getProductVer() const { return MxfSmdNode::getProductVer(0x3C03u); }
  // The platform label whose product UID has the node field of id (tried
  // Mqx, Windows, Linux, Mach); 0 when none.
  static KnownLabel getProductUL(GenericUuid const& id);
  KnownLabel getProductUL() const;
  // Written by the maker's own products.
  bool isVexmar() const;
  void setPreface(MxfPrefaceNode* p) { preface_ = p; }

private:
  MxfPrefaceNode* preface_ = nullptr;
};

class MxfContentStoreNode : public MxfSmdNode {
public:
  explicit MxfContentStoreNode(MxfPrefaceNode* preface);
  MxfContentStoreNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  void crossRef() override;
  void showStructure(unsigned level) const override;
  void addSmdChild(MxfSmdNode*) override {}
  void removeSmdChild(MxfSmdNode* child) override;
  MxfNode* getSmdParent() override { return preface_ ? static_cast<MxfNode*>(preface_) : MxfSmdNode::getSmdParent(); }
  using MxfNode::getSmdParent;
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;

  void createSmd();
  MxfSourcePkgNode* createSourcePkg();
  unsigned getPackageCount() const { return static_cast<unsigned>(packages_.size()); }
  MxfGenericPkgNode* getPackage(unsigned i) { return i < packages_.size() ? packages_[i] : nullptr; }
  MxfMaterialPkgNode* getMaterialPkg();
  // The first source package whose "packageUMID" is umid; the first source
  // package for null.
  MxfSourcePkgNode* getSourcePkg(UmidPair const* umid);
  MxfFileDescNode* getTrackDesc(unsigned trackId);
  unsigned getEsContainerCount() const { return static_cast<unsigned>(esData_.size()); }
  MxfEsContainerInfoNode* getEsContainer(unsigned i) { return i < esData_.size() ? esData_[i] : nullptr; }
  // A new essence container data set for the index and body streams,
  // linked to a new package UMID of kind's label. No source package is
  // read: the caller gives its package the linked UMID (and the streams'
  // indexer the set).
  MxfEsContainerInfoNode* newContainerInfo(KnownLabel kind, StreamInstance* indexSid, StreamInstance* bodySid);
  // The same for essence in another file: no body stream, umid linked.
  MxfEsContainerInfoNode* addExtContainerInfo(MxfSourcePkgNode* src, GenericUmid umid);
  // The first set linked to umid; the first whose index stream is sid.
  MxfEsContainerInfoNode* getEsContainerInfoNode(UmidPair const& umid);
  MxfEsContainerInfoNode* getEsContainerInfoNode(StreamInstance* sid);
  void setPreface(MxfPrefaceNode* p) { preface_ = p; }

private:
  MxfPrefaceNode* preface_ = nullptr;
  std::vector<MxfGenericPkgNode*> packages_;
  std::vector<MxfEsContainerInfoNode*> esData_;
};

// ---- packages ----

class MxfGenericPkgNode : public MxfSmdNode {
public:
  MxfGenericPkgNode(MxfContentStoreNode* store, KnownLabel key, LocalSetMapList const* list = getMapList());
  MxfGenericPkgNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  void crossRef() override;
  bool setTimecode(SystemTimecode const& tc) override;
  SystemTimecode getSystemTimecode() override;
  void showStructure(unsigned level) const override;
  void addSmdChild(MxfSmdNode*) override {}
  void removeSmdChild(MxfSmdNode* child) override;
  MxfNode* getSmdParent() override { return store_ ? static_cast<MxfNode*>(store_) : MxfSmdNode::getSmdParent(); }
  using MxfNode::getSmdParent;
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;

  // A new track of a kind, with the given id or the partition's next one
  // (null outside a partition), "trackNum" 0.
  MxfTimeTrackNode* createTrack(KnownLabel kind, int trackId);
  MxfTimeTrackNode* createTrack(int trackId) { return createTrack(TimeTrack, trackId); }
  MxfTimeTrackNode* createTypedTrack(KnownLabel kind, int trackId) { return createTrack(kind, trackId); }
  unsigned getTrackCount() const { return static_cast<unsigned>(tracks_.size()); }
  MxfTimeTrackNode* getTrackByIndex(unsigned i) { return i < tracks_.size() ? tracks_[i] : nullptr; }
  MxfTimeTrackNode* getTrackById(unsigned id);
  MxfTimeTrackNode* getTypedTrack(KnownLabel kind, unsigned n);

  UmidPair const* getPackageUmid() const { return getUmid(0x4401u); }
  void setPackageUmid(UmidPair const* umid);
  void setPackageUmid(GenericUmid const& umid);
  Timestamp getCreateTime() const;
  Timestamp getModTime() const;

  static bool isMark(KnownLabel l) { return l == markIn || l == markOut; }
  bool hasMarkIn() const { return hasTag(markIn); }
  bool hasMarkOut() const { return hasTag(markOut); }
  bool hasMark(KnownLabel l) const { return isMark(l) && hasTag(l); }
  long long getMarkIn() const { return getInt64(markIn); }
  long long getMarkOut() const { return getInt64(markOut); }
  void setMark(KnownLabel l, long long v);
  void removeMark(KnownLabel l);
  static unsigned getMarkByteSize() { return 12; }

  MxfContentStoreNode* getContentStore() { return store_; }
  void setContentStore(MxfContentStoreNode* s) { store_ = s; }

protected:
  std::vector<MxfTimeTrackNode*> tracks_;
  MxfContentStoreNode* store_ = nullptr;
};

class MxfMaterialPkgNode : public MxfGenericPkgNode {
public:
  explicit MxfMaterialPkgNode(MxfContentStoreNode* store);
  MxfMaterialPkgNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  // A track like src in this package, when src belongs to a source
  // package.
  bool copyFrom(MxfTimeTrackNode* src);
  void copyFrom(MxfSourcePkgNode* src);
  void copyFromSrcPkgs();
  using MxfSmdNode::copyFrom;

  // The package marker the "packageMarker" item names; null when missing
  // or of another class.
  MxfPackageMarkerNode* getPackageMarker();
  MxfPackageMarkerNode const* getPackageMarker() const;
  using MxfSmdNode::getPackageMarker;
  // A new package marker owned by this package.
  MxfPackageMarkerNode* addPackageMarker();
  // The package, then its marker.
  void showStructure(unsigned level) const override;
};

class MxfSourcePkgNode : public MxfGenericPkgNode {
public:
  explicit MxfSourcePkgNode(MxfContentStoreNode* store);
  MxfSourcePkgNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  void crossRef() override;
  void showStructure(unsigned level) const override;
  // Takes one essence descriptor; a second is dropped.
  void addSmdChild(MxfSmdNode* child) override;
  void removeSmdChild(MxfSmdNode* child) override;
  // 0: the descriptor; i > 0: track i - 1.
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;
  MxfSmdNode* getDescriptor() const { return desc_; }
  // The descriptor of a track: the one linked to it, or a single
  // descriptor that links none.
  MxfFileDescNode* getTrackDesc(unsigned trackId);
  // Whether a label is that of an essence descriptor a package takes.
  static bool isEssenceDescriptor(KnownLabel l);

private:
  MxfSmdNode* findDescriptor();
  MxfSmdNode* desc_ = nullptr;
};

// ---- tracks, sequences, components ----

class MxfTimeTrackNode : public MxfSmdNode {
public:
  MxfTimeTrackNode(MxfGenericPkgNode* pkg, KnownLabel kind);
  MxfTimeTrackNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  // Also tells the partition the track id read.
  bool decode(KlvBuffer& b) override;
  void crossRef() override;
  bool setTimecode(SystemTimecode const& tc) override;
  SystemTimecode getSystemTimecode() override;
  void showStructure(unsigned level) const override;
  void addSmdChild(MxfSmdNode*) override {}
  void removeSmdChild(MxfSmdNode* child) override;
  MxfNode* getSmdParent() override { return pkg_ ? static_cast<MxfNode*>(pkg_) : MxfSmdNode::getSmdParent(); }
  using MxfNode::getSmdParent;
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;

  MxfSequenceNode* createSequence();
  void copyFrom(MxfTimeTrackNode const* src);
  MxfSequenceNode* getSeq() { return seq_; }
  MxfSequenceNode const* getSeq() const { return seq_; }
  MxfGenericPkgNode* getPkg() { return pkg_; }
  void setPackage(MxfGenericPkgNode* p) { pkg_ = p; }
  void setSequence(MxfSequenceNode* s) { seq_ = s; }

  unsigned getTrackId() const { return getUint32(0x4801u); }
  void setTrackId(unsigned id) { set(0x4801u, id); }
  void setTrackNum(unsigned n) { set(0x4804u, n); }
  Rational getEditRate() const { return getRational(0x4B01u); }
  void setEditRate(Rational const& r) { set(0x4B01u, r); }
  long long getOrigin() const { return getInt64(0x4B02u); }
  // Also moves the paired timecode track's origin.
  void setOrigin(long long o);
  KnownLabel getDataDef() const;
  bool isTimecodeTrack() const { return isTimecodeTrack(getDataDef()); }
  static bool isTimecodeTrack(KnownLabel l);
  UmidPair const* getPackageUmid() const;
  unsigned getClipCount() const;
  MxfSeqComponentNode* getClip(unsigned i);
  MxfSourceClipNode* getSourceClip(unsigned i);
  bool hasSourceClip(UmidPair const& umid);
  // The descriptor of the essence the first usable source clip names.
  MxfFileDescNode* getTrackDesc();
  bool startTcLatched() const { return tcLatched_; }
  S12MTimecode getTc12M(unsigned long long offset);
  void setTcSlave(MxfTimeTrackNode& tcTrack);

  static bool isMark(KnownLabel l) { return MxfGenericPkgNode::isMark(l); }
  bool hasMarkIn() const { return hasTag(markIn); }
  bool hasMarkOut() const { return hasTag(markOut); }
  bool hasMark(KnownLabel l) const { return isMark(l) && hasTag(l); }
  long long getMarkIn() const { return getInt64(markIn); }
  long long getMarkOut() const { return getInt64(markOut); }
  void setMark(KnownLabel l, long long v);
  void removeMark(KnownLabel l);
  static unsigned getMarkByteSize() { return 12; }

private:
  MxfTcClipNode* firstTc();
  MxfSequenceNode* seq_ = nullptr;
  MxfGenericPkgNode* pkg_ = nullptr;
  bool tcLatched_ = false;
};

// Durations are written once at once; later changes reach the item when
// the set is encoded, so that a growing file keeps the item in place.
class MxfDurationFlags {
public:
  enum : unsigned { writtenOnce = 1, changed = 2 };
  bool is(unsigned bits) const { return flags_ & bits; }
  void setBit(unsigned b) const { flags_ |= b; }
  void clearBit(unsigned b) const { flags_ &= ~b; }
  bool testAndClear(unsigned b) const {
    bool was = is(b);
    clearBit(b);
    return was;
  }
  long long lastDuration() const { return duration_; }
  void rememberDuration(long long d) { duration_ = d; }

protected:
  mutable unsigned flags_ = 0;
  long long duration_ = 0;
};

class MxfSequenceNode : public MxfSmdNode, public MxfDurationFlags {
public:
  explicit MxfSequenceNode(MxfTimeTrackNode* track);
  MxfSequenceNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  EncodeResult encode(KlvBuffer& b) const override;
  void crossRef() override;
  void showStructure(unsigned level) const override;
  void addSmdChild(MxfSmdNode*) override {}
  void removeSmdChild(MxfSmdNode* child) override;
  MxfNode* getSmdParent() override { return track_ ? static_cast<MxfNode*>(track_) : MxfSmdNode::getSmdParent(); }
  using MxfNode::getSmdParent;
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;

  MxfSourceClipNode* createClip();
  MxfTcClipNode* createTc();
  MxfDmSegmentNode* createDmSegment();
  // Component i when it is a DM segment (the index counts all components).
  MxfDmSegmentNode* getSegment(unsigned i);
  // Items and components of src; clips name src's package and this
  // sequence's track id.
  void copyFrom(MxfSequenceNode const* src);
  void setDuration(long long d);
  long long getDuration() const { return getInt64(0x0202u); }
  KnownLabel getDataDef() const { return getKnownUL(0x0201u); }
  void setDataDef(KnownLabel l) { set(0x0201u, l); }
  unsigned getClipCount() const { return static_cast<unsigned>(clips_.size()); }
  MxfSeqComponentNode* getClip(unsigned i) { return i < clips_.size() ? clips_[i] : nullptr; }
  MxfSeqComponentNode* getTypedClip(KnownLabel kind, unsigned i);
  MxfSourceClipNode* getSourceClip(unsigned i);
  MxfTimeTrackNode* getTrack() { return track_; }
  void setTrack(MxfTimeTrackNode* t) { track_ = t; }
  MxfSequenceNode* getTcSlave() { return slave_; }
  UmidPair const* getTrackUmid() const;
  void setTcSlave(MxfSequenceNode& slave);

private:
  std::vector<MxfSeqComponentNode*> clips_;
  MxfTimeTrackNode* track_ = nullptr;
  MxfSequenceNode* slave_ = nullptr;
};

class MxfSeqComponentNode : public MxfSmdNode, public MxfDurationFlags {
public:
  MxfSeqComponentNode(MxfSequenceNode* seq, KnownLabel kind, LocalSetMapList const* list);
  MxfSeqComponentNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  EncodeResult encode(KlvBuffer& b) const override;
  MxfNode* getSmdParent() override { return seq_ ? static_cast<MxfNode*>(seq_) : MxfSmdNode::getSmdParent(); }
  using MxfNode::getSmdParent;

  long long getDuration() const { return getInt64(0x0202u); }
  void setDuration(long long d);
  void setDataDef(KnownLabel l) { set(0x0201u, l); }
  MxfTimeTrackNode* getTrackOf();
  UmidPair const* getTrackUmid() const { return seq_ ? seq_->getTrackUmid() : nullptr; }
  UmidPair const* getClipUmid() const { return getId() == SourceClip ? getUmid(0x1101u) : nullptr; }
  void setClipUmid(UmidPair const* umid);
  void setSequence(MxfSequenceNode* s) { seq_ = s; }
  void setTcSlave(MxfSeqComponentNode& s) { slave_ = &s; }

private:
  MxfSequenceNode* seq_ = nullptr;
  MxfSeqComponentNode* slave_ = nullptr;
};

class MxfSourceClipNode : public MxfSeqComponentNode {
public:
  explicit MxfSourceClipNode(MxfSequenceNode* seq);
  MxfSourceClipNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  long long getStartPos() const { return getInt64(0x1201u); }
  void setStartPos(long long p) { set(0x1201u, p); }
  UmidPair const* getPackageUmid() const { return getUmid(0x1101u); }
  void setPackageUmid(UmidPair const* umid) { setClipUmid(umid); }
  void setPackageUmidZero() { set(0x1101u, UmidPair()); }
  unsigned getTrackId() const { return getUint32(0x1102u); }
  void setTrackId(unsigned id) { set(0x1102u, id); }
  bool hasTrackId() const { return hasTag(0x1102u); }
  // The source-package track this material clip refers to.
  MxfTimeTrackNode* getSrcPkgTrack();
};

class MxfTcClipNode : public MxfSeqComponentNode {
public:
  explicit MxfTcClipNode(MxfSequenceNode* seq);
  MxfTcClipNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  AutoPtr<char> toString() const override;
  using MxfNode::toString;
  bool setTimecode(SystemTimecode const& tc) override;
  SystemTimecode getSystemTimecode() override;

  long long getStartTc() const { return getInt64(0x1501u); }
  void setStartTc(long long v) { set(0x1501u, v); }
  unsigned getRoudedTcBase() const { return getUint16(0x1502u); }
  void setRoudedTcBase(unsigned short b) { set(0x1502u, b); }
  bool isDropFrame() const { return getBool(0x1503u); }
  void setDropFrame(bool d) { set(0x1503u, d); }
  S12MTimecode getTc12M(unsigned long long offset) const;
};
