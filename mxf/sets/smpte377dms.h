// Descriptive metadata: the sets of a descriptive metadata scheme (DMS-1
// or the library's own), the DM segment of a descriptive metadata track,
// the material package's package marker, and the search for the n-th set
// of a DMS type.
#pragma once

#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377struct.h"

// One set of a descriptive metadata scheme; its type is key octets 12 to
// 15. Its items other than the two identifiers go through the primer by
// label.
class MxfDmsNode : public MxfSmdNode {
public:
  // A new set of key label and type, owned by parent (placed after it,
  // then recorded by parent's addSmdChild).
  MxfDmsNode(MxfNode* parent, KnownLabel key, unsigned dmsType);
  MxfDmsNode(MxfNode* parent, MxfNode const& proto);

  // Records a new descriptive child in the item the scheme gives it; a
  // child without one is logged (with "klv errors") and left unreferenced.
  void addSmdChild(MxfSmdNode* child) override;
  // Each child under the set that is its parent, once: a file whose sets
  // name one another many times over still prints each set once.
  void showStructure(unsigned level) const override;
  // Children whose parent this set was fall back to their partition.
  void removeSelf() override;

  // Whether the label is that of a descriptive metadata set.
  static bool isDmsLabel(KnownLabel l) { return l == smpteDmsSet || l == vxDmsSet; }
  // The name of a set for messages: its DMS name, else its key's name.
  static char const* nameOf(MxfNode const* n);

private:
  // The item by which a set of (parentKey, parentType) names a child of
  // (childKey, childType); keyUnknown when none does (mxf/sets/smpte377dmstable.cc).
  static KnownLabel getChildItem(KnownLabel parentKey, unsigned parentType, KnownLabel childKey, unsigned childType);
};

// Matches the n-th (from 0) set of a DMS type. One search only.
class DmsSearchParam : public MxfSmdNode::SearchParam {
public:
  DmsSearchParam(unsigned dmsType, unsigned n) : type_(dmsType), index_(n) {}
  bool match(MxfSmdNode const* node) const override;

private:
  unsigned type_;
  unsigned index_;
  mutable unsigned count_ = 0;
};

// The DM segment of a descriptive metadata track: a component that names
// its DM framework ("framework") and the track ids it describes
// ("trackIds", all tracks of its package when absent).
class MxfDmSegmentNode : public MxfSeqComponentNode {
public:
  // A new component of the sequence (MxfSequenceNode::createDmSegment also
  // lists it in the sequence).
  explicit MxfDmSegmentNode(MxfSequenceNode* parent);
  MxfDmSegmentNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  // The framework's parent becomes this segment.
  void crossRef() override;
  void showStructure(unsigned level) const override;
  // A framework set created under the segment becomes its framework.
  void addSmdChild(MxfSmdNode* framework) override;
  // 0: the framework set; nothing else.
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;
  // The framework falls back to its partition as parent.
  void removeSelf() override;

  void addTrackId(unsigned id) { appendUintList(0x6102u, id); }
  bool hasTrackIds() const { return hasTag(0x6102u); }
  bool hasTrackId(unsigned id) const;
  // A track of the segment's own package that the segment describes; with
  // no track, whether the segment describes its whole package.
  bool matchesTrack(MxfTimeTrackNode const* track) const;

private:
  MxfSmdNode* framework() const;
};

// The package marker of a material package: the marked in and out
// positions and the track they refer to.
class MxfPackageMarkerNode : public MxfSmdNode {
public:
  explicit MxfPackageMarkerNode(MxfMaterialPkgNode* parent);
  MxfPackageMarkerNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  unsigned getTrackId() const { return getUint32(trackId); }
  void setTrackId(unsigned id) { set(trackId, id); }
  bool hasMarkIn() const { return hasTag(PackageMarkInPos); }
  long long getMarkIn() const { return getInt64(PackageMarkInPos); }
  void setMarkIn(long long v) { set(PackageMarkInPos, v); }
  bool hasMarkOut() const { return hasTag(PackageMarkOutPos); }
  long long getMarkOut() const { return getInt64(PackageMarkOutPos); }
  void setMarkOut(long long v) { set(PackageMarkOutPos, v); }
  // The encoded size of one mark item: tag, length and position.
  unsigned getMarkByteSize() const { return 12; }
  // The bytes the media object counts for a new marker set.
  static unsigned getNewNodeSize() { return 86; }
};
