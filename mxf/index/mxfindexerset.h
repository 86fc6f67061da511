// The root's indexers, one per essence stream: the set the root holds
// through the tree's interface (mxf/tree/mxfrootindexers.h), made for each
// root through the tree's calls (mxf/index/mxftreeanswers.cc). The indexers
// are complete here, so this is where they are made, destroyed and worked.
#pragma once

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "mxf/tree/mxfrootindexers.h"

class MxfRootNode;

class MxfIndexerSet final : public MxfRootIndexers {
public:
  explicit MxfIndexerSet(MxfRootNode& root) : root_(root) {}
  ~MxfIndexerSet() override;

  unsigned size() const override { return indexers_.size(); }
  MxfIndexer* get(unsigned n) const override;
  MxfIndexer* find(StreamInstance* sid) const override;
  MxfIndexer* addDecodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid) override;
  // The segment's indexer also learns whether the segment starts at a
  // non-zero external offset.
  MxfIndexer* addDecodeIndex(MxfIndexTableNode& segment) override;
  MxfIndexer* addGc(MxfGcNode& gc) override;
  MxfIndexer* addLockedEncodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid) override;
  void addContainerInfo(MxfEsContainerInfoNode& ecd) override;
  void crossRef() override;
  void close(MediaAgent agent) const override;
  bool locatesOneStream() const override;
  bool lock() override;
  void unlock() override;
  void beginFlush() override;
  void endFlush() override;
  void updateDuration(DurationUpdateScope scope) override;
  void setSystemElemParser(BridgeHook<ElemParse&, ParsedValues> const* parser) override;
  void createComplete() override;
  bool hasOneInternalGc() const override;
  bool hasMultiVbeIndexStreams() const override;
  bool isScanned() const override;
  void updateFreeableMem() override;
  bool cauterize() override;
  void loadPartitionAt(MxfPartPackNode*& p, unsigned long long offset) override;

private:
  MxfRootNode& root_;
  FixedMinVector<AutoPtr<MxfIndexer>, 4u> indexers_;
};
