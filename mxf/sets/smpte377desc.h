// Essence descriptors: the file descriptor that every essence descriptor
// class builds on, with its locators and sub-descriptors, and the multiple
// descriptor that holds one file descriptor per track. The picture, sound,
// data and sub-descriptor classes are in mxf/sets/smpte377picture.h,
// mxf/sets/smpte377sound.h and mxf/sets/smpte377subdesc.h.
#pragma once

#include <vector>

#include "mxf/sets/smpte377set.h"

class MxfSourcePkgNode;
class MxfMultiDescNode;

class MxfFileDescNode : public MxfSmdNode {
public:
  // A new descriptor of a kind, owned by a source package or a multiple
  // descriptor.
  MxfFileDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list = getMapList());
  MxfFileDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  // The node of the descriptor class that a key label names (decode form);
  // null for any other label.
  static MxfNode* createActual(KnownLabel id, MxfNode* parent, MxfNode const& proto);

  // This descriptor when its linked track is trackId, else null.
  virtual MxfFileDescNode* getTrackDesc(unsigned trackId);
  // Whether every edit unit of the essence has one size.
  virtual bool essenceIsFixedSize() const { return true; }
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

  KnownLabel getEsContainer() const { return getKnownUL(0x3004u); }
  ULPair const* getEsContainerUL() const { return getUL(0x3004u); }
  bool hasLinkedTrackId() const { return hasTag(0x3006u); }
  unsigned getLinkedTrackId() const { return getUint32(0x3006u); }
  void setLinkedTrackId(unsigned id) { set(0x3006u, id); }
  void setSampleRate(Rational const& r) { set(0x3001u, r); }
  unsigned getLocatorCount() const { return static_cast<unsigned>(locators_.size()); }
  MxfSmdNode* getLocator(unsigned i) { return i < locators_.size() ? locators_[i] : nullptr; }
  // The place of the first network locator (text locators are passed
  // over); null without one or when that locator refuses its location
  // (mxf/sets/smpte377locator.h tells which places need allowRemote).
  AutoPtr<char> getLocatorPath(bool allowRemote = false) const;
  MxfSmdNode const* getLocator(unsigned i) const { return i < locators_.size() ? locators_[i] : nullptr; }
  unsigned getSubDescCount() const { return static_cast<unsigned>(subDescs_.size()); }
  // Sub-descriptors in item order; a set of a kind without a class of its
  // own is listed too.
  MxfSmdNode* getSubDesc(unsigned i) { return i < subDescs_.size() ? subDescs_[i] : nullptr; }
  // The n-th (from 0) sub-descriptor with that key label.
  MxfSmdNode* getSubDesc(KnownLabel key, unsigned n);
  MxfSmdNode const* getSubDesc(KnownLabel key, unsigned n) const { return nonConst()->getSubDesc(key, n); }
  // The place of this descriptor in the multiple descriptor that holds it;
  // 0 when none holds it.
  unsigned indexOf() const;
  MxfFileDescNode* nonConst() const { return const_cast<MxfFileDescNode*>(this); }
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
  // The sub file descriptors, then the locators and sub-descriptors.
  MxfNode* getSmdChild(unsigned i) override;
  using MxfSmdNode::getSmdChild;
  unsigned getDescCount() const { return static_cast<unsigned>(descs_.size()); }
  MxfFileDescNode* getDescriptor(unsigned i) { return i < descs_.size() ? descs_[i] : nullptr; }
  MxfFileDescNode const* getDescriptor(unsigned i) const { return i < descs_.size() ? descs_[i] : nullptr; }
  // The place of d among the sub file descriptors; 0 when absent.
  unsigned indexOf(MxfFileDescNode const* d) const;
  using MxfFileDescNode::indexOf;

private:
  std::vector<MxfFileDescNode*> descs_;
  // Set while this descriptor's search or structure dump runs, so that
  // descriptors naming each other end both.
  mutable bool busy_ = false;
};
