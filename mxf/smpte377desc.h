// Essence descriptors: the file descriptor that every essence descriptor
// class builds on, with its locators and sub-descriptors, and the multiple
// descriptor that holds one file descriptor per track.
#pragma once

#include <vector>

#include "mxf/smpte377set.h"

class MxfSourcePkgNode;

class MxfFileDescNode : public MxfSmdNode {
public:
  // A new descriptor of a kind, owned by a source package or a multiple
  // descriptor.
  MxfFileDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list = getMapList());
  MxfFileDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  // This descriptor when its linked track is trackId, else null.
  virtual MxfFileDescNode* getTrackDesc(unsigned trackId);
  virtual Rational getSampleRate() const { return getRational(0x3001u); }
  // Sets the container label, enters it in the partition's batch and
  // keeps a multiple parent's label in step.
  virtual void setEsContainer(ULPair const& label);

  bool isFileDescriptor() const override { return true; }
  void crossRef() override;
  void showStructure(unsigned level) const override;
  void addSmdChild(MxfSmdNode* child) override;
  void removeSmdChild(MxfSmdNode* child) override;
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;

  bool hasLinkedTrackId() const { return hasTag(0x3006u); }
  unsigned getLinkedTrackId() const { return getUint32(0x3006u); }
  void setLinkedTrackId(unsigned id) { set(0x3006u, id); }
  void setSampleRate(Rational const& r) { set(0x3001u, r); }
  unsigned getLocatorCount() const { return static_cast<unsigned>(locators_.size()); }
  MxfSmdNode* getLocator(unsigned i) { return i < locators_.size() ? locators_[i] : nullptr; }
  // The place of the first network locator (text locators are passed
  // over); null without one or when that locator refuses its location
  // (mxf/smpte377locator.h tells which places need allowRemote).
  AutoPtr<char> getLocatorPath(bool allowRemote = false) const;
  unsigned getSubDescCount() const { return static_cast<unsigned>(subDescs_.size()); }
  // Whether a label is that of a descriptor a source package or a
  // multiple descriptor takes.
  static bool isDescriptorLabel(KnownLabel l);

private:
  std::vector<MxfSmdNode*> locators_;
  std::vector<MxfSmdNode*> subDescs_;
};

class MxfMultiDescNode : public MxfFileDescNode {
public:
  explicit MxfMultiDescNode(MxfSourcePkgNode* parent);
  MxfMultiDescNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  MxfFileDescNode* getTrackDesc(unsigned trackId) override;
  void setEsContainer(ULPair const& label) override;
  void crossRef() override;
  void showStructure(unsigned level) const override;
  void addSmdChild(MxfSmdNode* child) override;
  void removeSmdChild(MxfSmdNode* child) override;
  MxfNode* getSmdChild(unsigned i) override { return i < descs_.size() ? descs_[i] : nullptr; }
  using MxfSmdNode::getSmdChild;
  unsigned getDescCount() const { return static_cast<unsigned>(descs_.size()); }

private:
  std::vector<MxfFileDescNode*> descs_;
  // Set while this descriptor's search or structure dump runs, so that
  // descriptors naming each other end both.
  mutable bool busy_ = false;
};
