// STAND-IN for the two paged lists of a stream's indexer (its index table
// segments and its generic containers) and for the stream's size-and-offset
// cache, as far as the indexer calls them. Until the paged lists are built
// they keep the segments and containers they are given in the order given,
// report constant edit-unit sizes and offsets of 0, page nothing out, and
// the cache only remembers how it was made.
#pragma once

#include <vector>

#include "foundation/autoptr.h"
#include "mxf/mxftypes.h"

class MxfRootNode;
class MxfIndexTableNode;
class MxfGcNode;

class SzOffCache {
public:
  SzOffCache(char const* name, unsigned elemCount, unsigned hashDivisor)
      : name_(name), elemCount_(elemCount), hashDivisor_(hashDivisor) {}
  char const* getName() const { return name_; }
  unsigned getElemCount() const { return elemCount_; }
  unsigned getHashDivisor() const { return hashDivisor_; }

private:
  char const* name_;
  unsigned elemCount_;
  unsigned hashDivisor_;
};

class MxfSparseIndexList : public MxfTypes {
public:
  explicit MxfSparseIndexList(MxfRootNode&) {}
  MxfSparseIndexList(MxfSparseIndexList const&) = delete;
  MxfSparseIndexList& operator=(MxfSparseIndexList const&) = delete;

  // A segment listed already (reloaded) is refused.
  bool addIndex(MxfIndexTableNode& segment) {
    for (MxfIndexTableNode* s : segments_)
      if (s == &segment) return false;
    segments_.push_back(&segment);
    return true;
  }
  unsigned size() const { return static_cast<unsigned>(segments_.size()); }
  MxfIndexTableNode* getFirstAvailableIndex() const { return segments_.empty() ? nullptr : segments_.front(); }
  MxfIndexTableNode* getLastAvailableIndex() const { return segments_.empty() ? nullptr : segments_.back(); }
  bool isAllCbe() const { return true; }
  bool isP2() const { return false; }
  unsigned long long getCbeEuFileOffset(unsigned long long) const { return 0; }
  void addScannedEuSize(unsigned long long) {}
  unsigned getEuSizeEstimate() const { return 0; }
  void beginFlush() {}
  void endFlush() {}
  void updateFreeableMem() {}
  void invalidateLookupCache() {}
  SzOffCache* getCache() const { return cache_.get(); }
  void setCache(SzOffCache* c) { cache_ = c; }

private:
  std::vector<MxfIndexTableNode*> segments_;
  AutoPtr<SzOffCache> cache_;
};

class MxfSparseGcList : public MxfTypes {
public:
  explicit MxfSparseGcList(MxfRootNode&) {}
  MxfSparseGcList(MxfSparseGcList const&) = delete;
  MxfSparseGcList& operator=(MxfSparseGcList const&) = delete;

  bool addGc(MxfGcNode& gc) {
    for (MxfGcNode* c : containers_)
      if (c == &gc) return false;
    containers_.push_back(&gc);
    return true;
  }
  unsigned size() const { return static_cast<unsigned>(containers_.size()); }
  MxfGcNode* getLastAvailableGc() const { return containers_.empty() ? nullptr : containers_.back(); }

private:
  std::vector<MxfGcNode*> containers_;
};
