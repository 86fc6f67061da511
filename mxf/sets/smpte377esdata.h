// The essence container data set: which package's essence a container of
// the file holds, and under which index and body stream ids. Read sets
// register with the root, which gives each stream its indexer.
#pragma once

#include "mxf/sets/smpte377set.h"

class MxfEsContainerInfoNode : public MxfSmdNode {
public:
  // A new set owned by a content storage.
  explicit MxfEsContainerInfoNode(MxfContentStoreNode* store);
  MxfEsContainerInfoNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  // Registers the set with the root's indexers.
  void crossRef() override;
  // The owning content storage once known.
  MxfNode* getSmdParent() override;
  using MxfNode::getSmdParent;

  UmidPair const* getLinkedPackage() const { return getUmid(0x2701u); }
  StreamInstance* getIndexSid() const { return getSidInst(0x3F06u); }
  StreamInstance* getBodySid() const { return getSidInst(0x3F07u); }
  // The two stream ids, then a new linked-package UMID of kind's label.
  void setSid(KnownLabel kind, StreamInstance* index, StreamInstance* body);
  // Essence kept in another file: no body stream, the given package.
  void setExtPkgUmid(GenericUmid umid);
  void setContentStore(MxfContentStoreNode* store) { store_ = store; }
  // The duration of the first source clip of the linked package that
  // names a package; 0 without one.
  long long getPackageDuration() const;

private:
  MxfContentStoreNode* store_ = nullptr;
};
