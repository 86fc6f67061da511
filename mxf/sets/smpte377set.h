// The base of every header-metadata set node: an MXF node whose value is a
// local set. Sets that a set names through its strong-reference items are
// its children in the structural tree, and each child knows its parent set.
// Items are read and written by local tag or by dictionary label.
#pragma once

#include <utility>

#include "mxf/values/mxflocalset.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxfnode.h"

class MxfSmdNode : public MxfNode {
public:
  struct NodeIsDmsParent {};

  // A predicate over a set's referenced children.
  class SearchParam {
  public:
    virtual ~SearchParam() {}
    virtual bool match(MxfSmdNode const* node) const = 0;
  };

  // The decode form: key, length and offset of the reader's probe, linked
  // under parent; the local set is empty.
  MxfSmdNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list);
  // New sets, each with a fresh instance UID bound to it: the last child of
  // a partition; owned by a set (placed after it, then handed to its
  // addSmdChild); owned by a descriptive-metadata set, with setId in key
  // octets 12 to 15; placed directly after a sibling.
  MxfSmdNode(MxfPartPackBase* part, KnownLabel key, LocalSetMapList const* list);
  MxfSmdNode(MxfNode* smdParent, NodeIsSmdParent, KnownLabel key, LocalSetMapList const* list);
  MxfSmdNode(MxfNode* smdParent, NodeIsDmsParent, KnownLabel key, unsigned setId, LocalSetMapList const* list);
  MxfSmdNode(MxfNode* leftSibling, NodeIsLeftSibling, KnownLabel key, LocalSetMapList const* list);
  ~MxfSmdNode() override {}

  // The two rows every set carries: "instanceUUID" and "generationUUID".
  static LocalSetMapList const* getMapList();

  // ---- node operations ----

  bool isInstance(UuidPair const& id) const override;
  bool isSmdNode() const override { return true; }
  bool needsAllData() const override { return true; }
  unsigned long long getPart2Size() const override { return set_.getEncodeSize(); }
  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  AutoPtr<char> toString() const override;
  void crossRef() override;
  MxfLocalSet* getLocalSet() const override { return &set_.nonConst(); }
  void showStructure(unsigned level) const override;
  // Drops the child's references; the set becomes dirty only when it named
  // the child.
  void removeSmdChild(MxfSmdNode* child) override;
  // Every set of the partition that names this one drops it, its SMD
  // parent and any other owner a file gave it.
  void removeSelf() override;
  MxfNode* getSmdChild(unsigned index) override;
  ULNode const* lookupTag(unsigned short tag) const override;
  using MxfNode::lookupTag;
  void reparent(MxfNode& newParent) override;
  using MxfNode::toString;

  // ---- structure ----

  // The first child that p matches, offered in child order (a child named
  // twice is offered twice).
  MxfNode* getSmdChild(SearchParam const& p);
  // The n-th child (from 0) with that label.
  MxfNode* getSmdChild(KnownLabel label, unsigned n);
  MxfDmsNode* getDmsChild(unsigned dmsType, unsigned n);
  UuidPair const* getInstance() const { return set_.getUuid(0x3C0Au); }
  bool isInMaterialPkg() const { return hasSmdAncestor(MaterialPackage); }
  bool isInSourcePkg() const { return hasSmdAncestor(SourcePackage); }
  MxfContentStoreNode* getContentStore();
  using MxfNode::getContentStore;
  // The tag of the item-table row with that label; 0 without one and for
  // dynamic items.
  unsigned short getTagOf(KnownLabel label) const;
  unsigned getSetSize() const { return set_.size(); }
  MxfSetValue* getSetValue(unsigned i) { return i < set_.size() ? &set_[i] : nullptr; }
  MxfSetValue const* getSetValue(unsigned i) const { return i < set_.size() ? &set_[i] : nullptr; }

  // ---- item values ----
  // Getters answer 0, false or null for a missing item or one of another
  // class.

  MxfSetValue* getValue(unsigned tag) { return set_.getValue(tag); }
  MxfSetValue* getValue(KnownLabel label) { return set_.getValue(label); }
  MxfSetValue const* getValue(unsigned tag) const { return set_.getValue(tag); }
  MxfSetValue const* getValue(KnownLabel label) const { return set_.getValue(label); }
  bool hasTag(unsigned tag) const { return set_.hasTag(tag); }
  bool hasTag(KnownLabel label) const { return set_.hasTag(label); }
  bool getBool(unsigned tag) const { return set_.getBool(tag); }
  unsigned char getUint8(unsigned tag) const { return set_.getUint8(tag); }
  unsigned char getUint8(KnownLabel l) const { return set_.getUint8(l); }
  unsigned short getUint16(unsigned tag) const { return set_.getUint16(tag); }
  unsigned short getUint16(KnownLabel l) const { return set_.getUint16(l); }
  unsigned getUint32(unsigned tag) const { return set_.getUint32(tag); }
  unsigned getUint32(KnownLabel l) const { return set_.getUint32(l); }
  unsigned long long getUint64(unsigned tag) const { return set_.getUint64(tag); }
  long long getInt64(unsigned tag) const { return set_.getInt64(tag); }
  long long getInt64(KnownLabel l) const { return set_.getInt64(l); }
  MxfMultiElem<MxfPrimitiveValue<unsigned int>>* getUint32Ary(unsigned tag) { return set_.getUint32Ary(tag); }
  MxfMultiElem<MxfPrimitiveValue<unsigned int>>* getUint32Ary(KnownLabel l) { return set_.getUint32Ary(l); }
  char const* getString8(unsigned tag) const { return set_.getString8(tag); }
  char const* getString8(KnownLabel l) const { return set_.getString8(l); }
  BaseString const* getString(unsigned tag) const { return set_.getString(tag); }
  BaseString const* getString(KnownLabel l) const { return set_.getString(l); }
  ULPair const* getUL(unsigned tag) const { return set_.getUL(tag); }
  ULPair const* getUL(KnownLabel l) const { return set_.getUL(l); }
  KnownLabel getKnownUL(unsigned tag) const { return set_.getKnownUL(tag); }
  MxfCompoundSetVal<MxfMultiElem<ULPair>> const* getULList(unsigned tag) const { return set_.getULList(tag); }
  UuidPair const* getUuid(unsigned tag) const { return set_.getUuid(tag); }
  MxfSmdNode* getUuidNode(unsigned tag) const { return set_.getUuidNode(tag); }
  UmidPair const* getUmid(unsigned tag) const { return set_.getUmid(tag); }
  unsigned getSid(unsigned tag) const { return set_.getSid(tag); }
  StreamInstance* getSidInst(unsigned tag) const { return set_.getSidInst(tag); }
  MxfCompoundSetVal<Timestamp> const* getTimestamp(unsigned tag) const { return set_.getTimestamp(tag); }
  ProductVersion const* getProductVer(unsigned tag) const { return set_.getProductVer(tag); }
  Rational getRational(unsigned tag) const { return set_.getRational(tag); }
  FrameLayout getFrameLayout(unsigned tag) const { return set_.getFrameLayout(tag); }
  SignalStd getSignalStd(unsigned tag) const { return set_.getSignalStd(tag); }
  VideoLineMap const* getVideoLineMap(unsigned tag) const { return set_.getVideoLineMap(tag); }
  MpegContentType getMpegContentType(KnownLabel l) const { return set_.getMpegContentType(l); }
  J2KCapability getJ2KCapability(KnownLabel l) const { return set_.getJ2KCapability(l); }
  MxfMultiElem<PictureComponent>* getJ2KComponentSizingAry(KnownLabel l) { return set_.getJ2KComponentSizingAry(l); }
  // The number of UUIDs of a batch item; 0 when missing.
  unsigned getListSize(unsigned tag) const;
  unsigned getListSize(KnownLabel label) const;

  // Setters: through the partition's primer (dynamic tags), then the node
  // is dirty. Keyed by tag or label, as the local set offers them.
  template <class Key, class... A>
  auto set(Key key, A&&... a) {
    DirtyOnExit d{this};
    return set_.set(getPrimer(), key, std::forward<A>(a)...);
  }
  // A null pointer stores nothing; the node is dirty all the same.
  void set(unsigned tag, UuidPair const* v);
  void set(KnownLabel label, UuidPair const* v);
  // Pointer kinds without a setter: nothing is stored, with a message.
  void set(unsigned tag, void const* p);
  void set(KnownLabel label, void const* p);
  bool setBinary(KnownLabel label, unsigned char const* bytes, unsigned count);
  MxfCompoundSetVal<MxfMultiElem<ULPair>>* createULList(unsigned tag);
  template <class Key, class V>
  bool appendULList(Key key, V const& v) {
    DirtyOnExit d{this};
    return set_.appendULList(getPrimer(), key, v);
  }
  template <class Key>
  bool appendUuidList(Key key, UuidPair const* v) {
    if (!v) return false;
    DirtyOnExit d{this};
    return set_.appendUuidList(getPrimer(), key, *v);
  }
  bool appendUint8List(unsigned tag, unsigned char v);
  bool appendUintList(unsigned tag, unsigned v);
  bool append24ByteList(unsigned tag, unsigned char const* bytes);
  // Dirty only when an item went.
  bool remove(KnownLabel label);
  bool removeTag(unsigned tag);
  // Dirty always.
  void unset(KnownLabel label);
  // Adds the other set's plain items whose tags this set lacks.
  void copyFrom(MxfSmdNode const* other);
  void moveTo(MxfLocalSet& to) { set_.moveTo(to); }
  void moveFrom(MxfLocalSet& from) { set_.moveFrom(from); }
  bool setLast(MxfSetValue* v) { return set_.setLast(v); }

  // ---- referenced sets, found by searching the partition ----

  // The set named by element i of a reference item (a single reference
  // answers for i == 0).
  MxfNode* getNode(unsigned tag, unsigned i);
  MxfNode* getNode(KnownLabel label, unsigned i);
  // The same, taking only sets of the label's kind.
  MxfNode* getNode(unsigned tag, unsigned i, KnownLabel kind);
  // The package marker a single reference item names (logged, with
  // "klv errors", when the set found is of another class).
  MxfPackageMarkerNode* getPackageMarker(KnownLabel label);
  using MxfNode::getPackageMarker;

protected:
  // The owned form without the parent's addSmdChild, for classes whose
  // parent must see them fully made: they announce themselves at the end
  // of their own constructor.
  MxfSmdNode(MxfNode* smdParent, NodeIsSmdParent, KnownLabel key, LocalSetMapList const* list, bool announce);
  // The reference item's i-th UUID: a single reference has only element 0.
  static UuidPair const* refAt(MxfSetValue const* v, unsigned i);
  bool hasSmdAncestor(KnownLabel label) const;
  // Binds the instance UID to this set.
  void bindInstance();
  // After a move to another partition: the instance UID, with the same
  // value, is registered in the new partition, which from then on owns it
  // (the old partition may be deleted before this set is written).
  void rehomeInstance();
  MxfLocalSet& localSet() { return set_; }
  MxfLocalSet const& localSet() const { return set_; }

private:
  struct DirtyOnExit {
    MxfNode* n;
    ~DirtyOnExit() { n->setDirty(); }
  };
  void makeInstance();

  MxfLocalSet set_;
};

// Matches the n-th (from 0) set of a label.
class SmdSearchParam : public MxfSmdNode::SearchParam {
public:
  SmdSearchParam(MxfTypes::KnownLabel label, unsigned index) : label_(label), index_(index) {}
  bool match(MxfSmdNode const* node) const override;

private:
  MxfTypes::KnownLabel label_;
  unsigned index_;
  mutable unsigned count_ = 0;
};

// A local set that no set class takes: part of the structural tree like
// any set, with no accessors of its own.
class MxfDarkSetNode : public MxfSmdNode {
public:
  MxfDarkSetNode(MxfNode* parent, MxfNode const& proto) : MxfSmdNode(parent, proto, getMapList()) {}
  // "dark:" and the set's text.
  AutoPtr<char> toString() const override;
  using MxfNode::toString;
};
