// The paged lists of an essence stream's indexer: the pages (paging
// records, mxf/records/mxfpaging.h) of its index table segments and of its generic
// containers. The lists are sparse: only the segments and containers read
// or written so far are present, and the gaps between them are bridged by
// estimates. Each list keeps its pages in stream order and, for the pages
// whose nodes hold memory they could give back, in age order, and pages
// the oldest out when too many partitions are in memory.
//
// MxfSparseNodeList answers which page holds (or is nearest to) an edit
// unit or stream offset, keeps the stream's length in bytes and edit
// units, and does the paging; whether its root lets it page out it asks
// through this floor's calls (mxf/records/mxfrecordcalls.h). The two lists
// built on it, of index segments and of containers, are the indexer's
// (mxf/index/mxfsparseindex.h, mxf/index/mxfsparsegc.h).
//
// No lock of their own: the lists are used under their indexer's lock and
// from the root's flush and memory passes. The size-and-offset cache a
// list owns has its own mutex.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/dlinkedlist.h"
#include "mediaagent.h"
#include "mxf/records/mxfscanrec.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/records/mxfszoffcache.h"
#include "mxf/klv/mxftypes.h"

class MxfNode;
class MxfRootNode;

class MxfSparseNodeList : public MxfTypes {
public:
  enum Type : uint32_t { gcList = 1, indexList = 2 };
  enum ListOrder : uint32_t { ageOrder = 0, offsetOrder = 1 };

  MxfSparseNodeList(MxfRootNode& root, Type type);
  // Detaches every page from its node (which keeps its file offset) and
  // deletes it, then the cache.
  virtual ~MxfSparseNodeList();
  MxfSparseNodeList(MxfSparseNodeList const&) = delete;
  MxfSparseNodeList& operator=(MxfSparseNodeList const&) = delete;

  // "sparse[%d]" with the page count.
  virtual AutoPtr<char> toString() const;
  virtual unsigned long long getCbeEuFileOffset(unsigned long long eu) const = 0;
  virtual unsigned long long getCbeOffsetZero() const = 0;
  virtual bool setCbeOffsetZero(unsigned long long offset) = 0;
  // Where in the file the page that holds offset is expected to lie.
  virtual unsigned long long predictPageFileOffset(unsigned long long offset, FoundPage found) const = 0;
  // A page's offsets or lengths changed (its paging record tells the
  // list). The stream length follows the last page; edit-unit starts not
  // yet certain follow the end of the page before them.
  virtual void updateStreamLength(MxfPagingInfo& page);
  virtual void updateEuLength(MxfPagingInfo& page);

  // ---- pages ----

  // The node's own record, else a new one for this list attached to it.
  MxfPagingInfo* alloc(MxfNode& node);
  // Each makes the list the page's parent, links it and gives it an age.
  void appendPage(MxfPagingInfo* page);
  void insertPage(MxfPagingInfo* page);
  void insertPage(MxfPagingInfo* page, MxfPagingInfo* before);
  // The page leaves the list; its predecessor takes over the extent it
  // does not know itself (uncertain). A page with a node goes back to the
  // node, which is asked to give back its memory; one without is deleted.
  void discardPage(MxfPagingInfo* page);

  unsigned size() const { return pages_.size(); }
  bool isEmpty() const { return pages_.empty(); }
  Type getType() const { return type_; }
  MxfSparseNodeList* nonConst() const { return const_cast<MxfSparseNodeList*>(this); }
  using MxfTypes::getName;
  char const* getName() const { return getName(type_); }
  static char const* getName(Type type);
  static char const* getName(ListOrder order);
  unsigned getEditUnitSize() const { return editUnitSize_; }
  void setEditUnitSize(unsigned n) { editUnitSize_ = n; }
  unsigned long long getStreamLength() const { return streamLength_; }
  unsigned long long getEuDuration() const { return euDuration_; }
  // The stream's length in the unit; 0 takes the first page's order.
  unsigned long long getUnitLength(OffsetUnitType unit) const;

  MxfPagingInfo* getFirstPage() const { return pages_.getHeadClient(); }
  MxfPagingInfo* getLastPage() const { return pages_.getTailClient(); }
  // The first (last) page whose node is still in memory.
  MxfPagingInfo* getFirstAvailablePage() const;
  MxfPagingInfo* getLastAvailablePage() const;
  char const* getMoviePath() const;

  // ---- the stream's size-and-offset cache ----

  SzOffCache* getCache() const { return cache_.get(); }
  // Takes the cache, deleting one held before.
  void setCache(SzOffCache* cache) { cache_ = cache; }
  void invalidateLookupCache();
  void releaseAgent(MediaAgent agent);
  // How many pages may keep their memory: the cache's allowance, 8
  // without a cache.
  unsigned getMaxFilledPages() const;

  // ---- searching ----

  // The page that holds offset, or on read the nearest one with its
  // placement against offset, or on write the last page. Ties go to the
  // page met first. The page found is made the youngest.
  FoundPage findPage(unsigned long long offset, EuUsage usage, MxfPagingInfo const* hint, OffsetUnitType unit) const;
  FoundPage findPage(unsigned long long offset, EuUsage usage, MxfNode const* hint, OffsetUnitType unit) const;
  // The page that holds offset, else the last one that begins at or
  // below it; null when none does.
  MxfPagingInfo* findNearestPageBelow(unsigned long long offset, MxfPagingInfo const* hint,
                                      OffsetUnitType unit) const;

  // ---- paging ----

  // No paging out between the two; the end runs a purge.
  void beginFlush() { purgeAllowed_ = false; }
  void endFlush();
  // Pages that gained memory enter the age list (youngest), pages that
  // lost it leave; a purge follows when any came in.
  void updateFreeableMem();
  // With more than 5 partitions loaded and a random index pack, the
  // oldest pages give back their memory until no more than the allowance
  // hold any, as far as they let it go.
  void purgeOldPages();
  unsigned getTotalFreeableMem() const;
  // Ages count down: lower is younger. When the counter runs out the age
  // list is renumbered from the top.
  unsigned getNextAge();
  unsigned resetAgeCounter();
  // Sorts the age list, youngest first, keeping the order of equal ages;
  // answers the bytes its pages hold.
  unsigned sortAgedPages();

  // ---- text ----

  void dumpList(ListOrder order) const;
  void dumpList() const { dumpList(offsetOrder); }

protected:
  // Whether page may be linked here: not in this list nor another.
  bool canLink(MxfPagingInfo const* page) const;
  // A page that was not taken goes back to its node.
  void disown(MxfPagingInfo* page);

  MxfRootNode& root_;
  DLinkedList<MxfPagingInfo> pages_;
  DLinkedList<MxfPagingInfo> ages_;
  Type type_;
  unsigned editUnitSize_ = 0;
  AutoPtr<SzOffCache> cache_;
  unsigned ageCounter_ = 0xFFFFFFFFu;
  bool purgeAllowed_ = true;
  unsigned long long streamLength_ = 0;
  unsigned long long euDuration_ = 0;
  mutable unsigned dumpCount_ = 0;
};
