// The edit-unit indexer of one essence stream (one body stream of generic
// containers, or one external essence file): its index table segments and
// containers (two paged lists), the elements that make up one edit unit
// (the element table), the order of the item kinds in an edit unit, the
// wrapping of the essence, and the two strategies that find an element of
// an edit unit on read and reserve edit units on write. The node tree makes
// the indexers and feeds them every segment and container; the essence
// lookups register their elements and ask for sizes and offsets.
//
// One recursive lock that records its owner guards all of the indexer's
// mutable state; operations named ...Lokd (and findLokd, addSamplesLokd)
// expect it held. IndexLocker releases, together, the locks of indexers
// that were locked when they were made for writing. The indexer starts no
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <forward_list>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"
#include "mediaagent.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/values/mxfreorder.h"
#include "mxf/records/mxfscaninfo.h"
#include "mxf/index/mxfsparsegc.h"
#include "mxf/index/mxfsegmentmarks.h"
#include "mxf/index/mxfsparseindex.h"
#include "mxf/records/mxfszoffcache.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/records/mxfscanrec.h"
#include "mxf/klv/mxftypes.h"

class BasicFileIO;
class MxfIo;
class MxfRootNode;
class MxfPartPackNode;
class MxfIndexTableNode;
class MxfEsContainerInfoNode;
class MxfContentElemNode;
class MxfGcNode;
class MxfGcReaderNode;
class MxfGcWriterNode;
class MxfTimeTrackNode;
class MxfPagingInfo;
class KlvBuffer;
class MxfSparseNodeList;

// Added to the number of edit units for which each index partition
// reserves room (numeric, default 0).
extern DebuggerOn mxfIndexSizeFrameAdd;

class MxfIndexer : public MxfTypes {
public:
  typedef VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> Lock;
  typedef bool (MxfIndexer::*FindStrategy)(SizeAndOffReq& req, bool readKl);
  typedef bool (MxfIndexer::*AddStrategy)(SizeAndOffReq& req);

  // The delta entry that describes one element: its first delta entry,
  // its slice, its offset in the slice and whether it starts the slice.
  struct DeltaSummary {
    void set(unsigned index, unsigned sliceNo, bool starts, unsigned offset) {
      deltaIndex = index;
      slice = sliceNo;
      newSlice = starts;
      sliceOffset = offset;
    }
    // Slice and offset from the entry; whether it starts a slice stays.
    void set(unsigned index, DeltaEntry const& entry, bool);

    uint32_t deltaIndex = 0;
    uint32_t slice = 0;
    uint32_t sliceOffset = 0;
    bool newSlice = true;
  };

  // One pending edit unit of the write side.
  class EuData {
  public:
    EuData() : node_(*this) {}
    DLinkNode<EuData>& getNode() { return node_; }

  private:
    DLinkNode<EuData> node_;
  };

  // The pending edit units of the write side: two lists and the element
  // table they serve.
  class EuBuffer {
  public:
    explicit EuBuffer(ElemInfoXtraVec& elems) : elems_(elems) {}
    EuBuffer(EuBuffer const&) = delete;
    EuBuffer& operator=(EuBuffer const&) = delete;
    ElemInfoXtraVec& getElems() const { return elems_; }

  private:
    DLinkedList<EuData> pending_{"EuBuffer.pending", 0};
    DLinkedList<EuData> held_{"EuBuffer.pending", 0};
    ElemInfoXtraVec& elems_;
  };

  // On a root being written the wrapping starts as clip-wrapped with a
  // body stream and as external without one.
  MxfIndexer(MxfRootNode& root, StreamInstance* indexSid, StreamInstance* bodySid);
  // The scan reader goes first, then the fields in reverse order.
  ~MxfIndexer();
  MxfIndexer(MxfIndexer const&) = delete;
  MxfIndexer& operator=(MxfIndexer const&) = delete;

  // ---- identity and simple state ----

  MxfRootNode& getRoot() const { return root_; }
  Lock& getLok() const { return lock_; }
  // The ranks of the locks of a file being written, in the order a thread
  // takes them (checked in test builds, foundation/locks.h): each
  // indexer's by its place in the root's list, then the media object's. A
  // stream's own lock is its indexer's: holding it, a stream only tries
  // the others' (addCapacityLokd) and never waits for a lower one.
  static VexmarPosix::LockRank indexerLockRank(MxfRootNode const& root, unsigned place) {
    return VexmarPosix::LockRank{&root, 1 + static_cast<int>(place), "indexer lock"};
  }
  static VexmarPosix::LockRank objectLockRank(MxfRootNode const& root) {
    return VexmarPosix::LockRank{&root, 1000, "media object lock"};
  }
  StreamInstance* getBodySid() const { return bodySid_; }
  StreamInstance* getIndexSid() const { return indexSid_; }
  // Each sets its stream only while it is none.
  void setBodySid(StreamInstance* s) {
    if (!bodySid_) bodySid_ = s;
  }
  void setIndexSid(StreamInstance* s) {
    if (!indexSid_) indexSid_ = s;
  }
  bool hasInternalGc() const { return bodySid_ != nullptr; }
  bool isInternalEssence() const { return bodySid_ != nullptr; }
  bool isExternalEssence() const { return !isInternalEssence(); }
  bool isEncoding() const;
  // While a file is written, the wrapping is worked out on first use.
  EsWrapType getWrapType() const {
    return (wrapType_ == uninitializedWrap && isEncoding()) ? getWrapTypeSlow() : wrapType_;
  }
  EsWrapType getWrapTypeSlow() const;
  void setWrapType(EsWrapType t) {
    if (wrapType_ >= clipWrap && wrapType_ <= externalWrap && t != wrapType_ && t > uninitializedWrap)
      setWrapTypeSlow(t);
    else wrapType_ = t;
  }
  void setWrapTypeSlow(EsWrapType t);
  ElemInfoXtraVec& getElemInfoVec() { return elems_; }
  ElemInfoXtraVec const& getElemInfoVec() const { return elems_; }
  bool hasTimecodeItem() const { return elems_.hasTimecodeItem(); }
  // Of the element at pos; beyond the table, the answers for none.
  bool isReordered(unsigned pos) const { return pos < elems_.size() ? elems_[pos].reordered : noElem_.reordered; }
  bool bFrameMayBeAnchor(unsigned pos) const { return pos < elems_.size() ? elems_[pos].bAnchOk : noElem_.bAnchOk; }
  ItemOrder const& getItemOrder() const { return itemOrder_; }
  void setItemOrder(ItemOrder const& order) { itemOrder_ = order; }
  KnownLabel getFillerLabel() const { return fillerLabel_; }
  void setFillerLabel(KnownLabel label) { fillerLabel_ = label; }
  SystemTimecode const& getGcTcZero() const { return gcTcZero_; }
  void setGcTcZero(SystemTimecode const& tc) { gcTcZero_ = tc; }
  bool getEncodeExtStart() const { return encodeExtStart_; }
  bool getEncodeVbeByteCount() const { return encodeVbeByteCount_; }
  void setHasNonZeroExtStartOffset() { hasNonZeroExtStartOffset_ = true; }
  bool getHasNonZeroExtStartOffset() const { return hasNonZeroExtStartOffset_; }
  bool encodeZeroDuration() const { return wrapType_ != externalWrap; }
  bool actionNeeded() const { return state_ != 0; }
  void clearStateLokd() { state_ = 0; }
  bool areElemsAdded() const { return elemsAdded_; }
  bool isIndexCrossRefDone() const { return indexCrossRefDone_; }
  MxfKlCodec& getKlCodec() { return klCodec_; }

  // ---- forwarded to the paged lists ----

  MxfIndexTableNode* getFirstIndex() { return indexList_.getFirstAvailableIndex(); }
  MxfIndexTableNode const* getFirstIndex() const { return const_cast<MxfIndexer*>(this)->getFirstIndex(); }
  MxfIndexTableNode* getLastIndex() { return indexList_.getLastAvailableIndex(); }
  MxfIndexTableNode const* getLastIndex() const { return const_cast<MxfIndexer*>(this)->getLastIndex(); }
  MxfGcNode* getLastGc() { return gcList_.getLastAvailableGc(); }
  MxfGcNode const* getLastGc() const { return const_cast<MxfIndexer*>(this)->getLastGc(); }
  unsigned getIndexCount() const { return indexList_.size(); }
  unsigned getGcCount() const { return gcList_.size(); }
  bool isAllCbe() const { return indexList_.isAllCbe(); }
  bool isP2() const { return indexList_.isP2(); }
  bool hasVbeIndices() const;
  unsigned long long getCbeEuFileOffset(unsigned long long eu) const { return indexList_.getCbeEuFileOffset(eu); }
  void addScannedEuSize(unsigned long long size) { indexList_.addScannedEuSize(size); }
  void beginFlush() { indexList_.beginFlush(); }
  void endFlush() { indexList_.endFlush(); }
  void updateFreeableMem() { indexList_.updateFreeableMem(); }
  void invalidateLookupCache() {
    noteAnswersChanged();
    indexList_.invalidateLookupCache();
  }
  // A count that changes whenever an answer given before may no longer be
  // the answer (the cache is emptied or corrected, index segments join,
  // but for one that comes back unchanged with its partition, the find
  // strategy or an element's reordering changes): answers kept
  // outside the indexer are kept with it and given only while it stays.
  uint32_t getAnswerEpoch() const { return answerEpoch_.load(std::memory_order_acquire); }
  void noteAnswersChanged() { answerEpoch_.fetch_add(1, std::memory_order_acq_rel); }
  // The stream's size-and-offset cache; with create, made on first use
  // with a row per element of the table.
  SzOffCache* getCache(bool create);

  // ---- scans, files and names ----

  ScanInfoVec& getScanVec() { return scanInfo_.get() ? *scanInfo_ : getScanVecSlow(); }
  ScanInfoVec& getScanVecSlow();
  // True until a scan has found the stream's timecode unusable.
  bool isFrameAccurate() const { return !scanInfo_.get() || !scanInfo_->ignoreTc(); }
  // The slice of the last element's delta entry; 0 without summaries.
  unsigned getSliceCount() const { return deltaSummaries_.size() ? deltaSummaries_.back().slice : 0; }
  AutoRefPtr<BasicFileIO> getFp(MediaAgent agent) const;
  AutoRefPtr<BasicFileIO> getWritableFp() const;
  char const* getMoviePath() const;
  // The tree path of the first index segment, or "?".
  AutoPtr<char> getAtomPath() const;
  // Reads a segment again through the agent's scan reader.
  bool reloadIndex(MxfIndexTableNode& segment, MediaAgent agent);
  MxfIo* getScanIo(MediaAgent agent);

  // ---- the element table ----

  // Registers an element on write and makes its content element node;
  // false (nothing changed) for an id registered already, an invalid item
  // order, or a record with neither node nor label. With byElemType, an
  // element of the same item kind goes before those of a greater element
  // type.
  bool addElem(ElemInfoInit& init, bool byElemType);
  // The element of id (its position in pos; 0 when there is none).
  ElemInfoXtra* getElemInfo(ElemId const& id, unsigned& pos);
  ElemInfoXtra* getElemInfo(ElemId const& id) {
    unsigned pos;
    return getElemInfo(id, pos);
  }
  ElemInfoXtra const* getElemInfo(ElemId const& id) const { return const_cast<MxfIndexer*>(this)->getElemInfo(id); }
  // On read: an element's affinity, node label and duration callback.
  bool setElemProperties(CbeAffinity affinity, ElemId const& id, KnownLabel label,
                         ElemInfoXtra::DurationHook const* durationCb);
  ElemInfoXtra* setParser(ElemId const& id, ElemInfoXtra::Parser const* parser);
  void setSystemElemParser(ElemInfoXtra::Parser const* parser);
  bool setElemReordered(ElemId const& id, bool reordered, bool bAnchOk);

  // ---- strategies ----

  // The find strategy, then a chance for the root to release index pages.
  bool findLokd(SizeAndOffReq& req, bool readKl) const;
  // For the answer of a frame-wrapped read of the file's last edit unit:
  // the value length its element states in its own key and length, which
  // may be shorter than the size the index gives the edit unit (a filler
  // behind it). -1 for any other edit unit, or when it cannot be read.
  long long lastElementLengthLokd(SizeAndOffReq const& req);
  bool addSamplesLokd(SizeAndOffReq& req) { return (this->*addStrategy_)(req); }
  // Until a strategy is chosen.
  bool findLokdFailure(SizeAndOffReq& req, bool readKl);
  bool addSamplesLokdFailure(SizeAndOffReq& req);
  bool findLokdCbe(SizeAndOffReq& req, bool readKl);
  bool findLokdVbe(SizeAndOffReq& req, bool readKl);
  bool findLokdScan(SizeAndOffReq& req, bool readKl);
  bool addSamplesLokdCbe(SizeAndOffReq& req);
  bool addSamplesLokdVbe(SizeAndOffReq& req);
  bool isScanned() const { return findStrategy_ == &MxfIndexer::findLokdScan; }
  // How many of wanted edit units from eu on one answer places: a run of
  // constant-size clip-wrapped or external edit units is one piece of the
  // file, taken as far as the stream holds it and a sample read holds
  // (MediaIoBuf::kMaxSize); every other answer places one edit unit, whose
  // neighbours lie apart. At least 1 for a request of any.
  unsigned answerUnits(unsigned long long eu, unsigned wanted) const;
  // Whether s is the find strategy chosen.
  bool findsWith(FindStrategy s) const { return findStrategy_ == s; }

  // ---- the write side ----

  // Element slots, delta summaries and the first index segment of essence
  // written inside the file; of one element of external essence.
  bool initInternalIndex();
  bool initExternalIndex(MxfTimeTrackNode* track, unsigned long long extStartOffset);
  bool createDeltaAry(MxfIndexTableNode* segment);
  // Writes an element's key and length (and filler) at its final offset.
  bool frameWrapCb(GcOffsetEvent const& ev);
  // The index entry of an edit unit being written, or null; taken
  // writable only when readOnly is false.
  IndexEntry* getEncodeIndexEntryLokd(MediaAgent agent, long long eu, bool readOnly);
  // Applies a correction the stream's GOP state answered to the entry it
  // names (mxf/index/mxfreorder.cc).
  void correctTemporalLokd(MediaAgent agent, Temporal::Correction const& c);
  // Makes room in the last segment for the entry of eu; may move the
  // stream on to a new body partition.
  bool addCapacityLokd(unsigned long long eu, VexmarPosix::JMultiLock<VexmarPosix::JMutex>& objLock);
  SizeReserve getIndexPartitionResv(MxfIndexTableNode const& segment) const;
  bool initIndexPad(MxfIndexTableNode& segment, SizeReserve const& reserve) const;
  // How many bytes a container grows by at a time.
  unsigned long long getGcSizeIncrement() const;
  MxfGcWriterNode* findWriterGc(unsigned long long eu);
  // A reopened recording without index becomes CBE when all its elements
  // allow it.
  void endMorphInternal();

  bool gcOffsetCb(GcOffsetEvent const& ev);
  bool updateIndexLokd(GcOffsetEvent const& ev) { return isAllCbe() ? updateCbeIndexLokd(ev) : updateVbeIndexLokd(ev); }
  bool updateCbeIndexLokd(GcOffsetEvent const& ev);
  bool updateVbeIndexLokd(GcOffsetEvent const& ev);
  // Nothing when only the minimum is checked and the edit-unit size
  // estimate is the one of the last update.
  void updateDuration(DurationUpdateScope scope);
  void updateDurationSlow(DurationUpdateScope scope);

  // ---- joining, wiring and closing ----

  void add(MxfIndexTableNode& segment);
  void add(MxfGcNode& gc);
  // The first essence container data set stays; another one for other
  // streams is only reported.
  void setContainerInfo(MxfEsContainerInfoNode& ecd);
  void setContainerInfo(MxfEsContainerInfoNode* ecd) {
    if (ecd) setContainerInfo(*ecd);
  }
  MxfEsContainerInfoNode* getContainerInfo() const { return containerInfo_; }
  void crossRef();
  // Matches the first segment's delta entries against the element table
  // of the first container; once.
  void crossRefIndex();
  void createComplete();
  // Closes off the stream's growth: at the end of the recording and before
  // the stream moves on to a new partition.
  void cauterize();
  // At the end of the recording only: entries that a following frame would
  // have corrected are corrected as if the stream ended in an anchor.
  void finishRecordingLokd();
  // Drops the agent's scan reader and what the caches keep for it.
  void close(MediaAgent agent) const;
  // Where the partition that holds an unread page of list lies, from the
  // random index pack; all ones when it cannot be predicted.
  unsigned long long predictPartitionOffset(MxfSparseNodeList const& list, unsigned long long offset,
                                            FoundPage const& found) const;

  // ---- stream facts ----

  long long getDuration() const;
  // On read, once the lookups are bound (their parsers set): a scanned
  // stream's duration becomes the edit units located whole from the first
  // on, found again when the file has grown (mxf/index/mxfindexlocate.cc).
  void enableLocating() { locatingEnabled_ = true; }
  // On read, a clip-wrapped stream of one element without an index that
  // gives its constant edit-unit size: size, as its descriptor and
  // package state it, places its edit units.
  void takeClipEditUnitSize(unsigned size);
  bool countsLocated() const { return locatingEnabled_ && !isEncoding() && isScanned(); }
  unsigned long long getLocatedDuration();
  Rational getEditRate() const;
  unsigned getEditUnitSize() const;
  ULPair const& getGcStartUL() const;
  KnownLabel getGcStartLabel() const;
  // The constant edit-unit size of the first segment, from the elements.
  bool initUnitSize();

  // ---- the containers of a parsed file ----

  // The stream's part of decoding a container: learns the elements and
  // the wrapping from the first one and skips the essence.
  bool decode(MxfGcReaderNode& gc, KlvBuffer& buf);
  void fixupGcReaderEuDuration(MxfGcReaderNode& gc, MxfPagingInfo const* hint);
  void fixupGcReaderEuDuration(MxfGcNode& gc, MxfPagingInfo const* hint);

  // ---- lookups on read ----

  enum OffsetType { exactOffset = 0, estimatedOffset = 1 };
  // The file offset of a stream offset; 0 when none can be found.
  unsigned long long getFileOffset(unsigned long long streamOffset, MediaAgent agent, OffsetType type);
  unsigned long long getFileOffset(unsigned long long streamOffset, MediaAgent agent) {
    return getFileOffset(streamOffset, agent, exactOffset);
  }
  unsigned long long getFileOffsetEstimate(unsigned long long streamOffset, MediaAgent agent) {
    return getFileOffset(streamOffset, agent, estimatedOffset);
  }
  // The segment that holds eu, loading partitions as needed; null when none.
  MxfIndexTableNode* getIndex(unsigned long long eu, MediaAgent agent, MxfIndexTableNode const* hint) const;
  MxfIndexTableNode* findIndex(unsigned long long eu, EuUsage usage, MxfIndexTableNode const* hint,
                               MediaAgent agent);
  // The stream offset where edit unit eu begins, streamOffset when no
  // better answer is found.
  unsigned long long getVbeEuStreamOffsetLokd(unsigned long long streamOffset, unsigned long long eu,
                                              MxfIndexTableNode const* hint, MediaAgent agent);
  unsigned long long findAnchorLokd(unsigned long long eu, MediaAgent agent, MxfIndexTableNode const* hint);
  void setDisplayAndTemporalOffsetsLokd(SizeAndOffReq& req, MediaAgent agent, unsigned elemPos,
                                        BaseIndexEntry const& entry, MxfIndexTableNode const* segment);
  bool findDisplayOffsetLokd(unsigned long long eu, MediaAgent agent, MxfIndexTableNode const* hint,
                             signed char& displayOffset);
  // The user timecode of the system item of the edit unit at a stream
  // offset; what head holds of it is taken from there.
  S12MTimecode getTimecode(unsigned long long euStreamOffset, MediaAgent agent, MxfPreread const& head = {});
  // The value length of the element's key at a stream offset, or -1.
  // itemEnd: the file offset the element ends at, at the latest (0: not
  // known); what head holds of the key and length is taken from there.
  long long getKlLengthLokd(unsigned long long streamOffset, ElemId const& id, MediaAgent agent,
                            unsigned long long itemEnd = 0, MxfPreread const& head = {});
  // The octets from the system item of the edit unit at a stream offset to
  // the end of the key and length of the element at another, in one read,
  // when both are about to be read and lie close together in that order;
  // else (or when the read fails) an empty preread. Valid until the next
  // call.
  MxfPreread readUnitHeadLokd(unsigned long long euStreamOffset, unsigned long long klStreamOffset,
                              MediaAgent agent);
  // Up to two byte ranges worth reading ahead for a request.
  FixedMinVector<PosRange, 2u> predictOffset(SizeAndOffReq const& req);
  PosRange getIndexLookahead(unsigned long long eu);
  PosRange getVbeEssenceLookahead(SizeAndOffReq const& req);
  // The file offset after a partition's metadata.
  unsigned long long getOffsetAfter(MxfPartPackNode& partition) const;
  // Stores what a scan read: sizes, container lengths, cache entries.
  ScanResult loadEuOffsetsLokd(SizeAndOff& target, MediaAgent agent);
  ScanResult loadEuOffsetsLokd(SizeAndOffReq& req);

  // ---- scanning the essence ----

  unsigned getEuSizeEstimate() const;
  ScanResult scanEuLokd(ScanTarget& target, SizeAndOffReq& req);
  // Under the indexer's lock (taken here): the partition at offset, from
  // the tree or loaded through a reader; with a request, the index lookup
  // is tried again.
  ScanResult scanPartition(MxfPartPackNode*& partition, unsigned long long offset, SizeAndOffReq* request,
                           MediaAgent agent);
  ScanResult scanPartition(MxfPartPackNode*& partition, unsigned long long offset, MediaAgent agent) {
    return scanPartition(partition, offset, nullptr, agent);
  }
  ScanTarget getTargetAfter(ScanTarget const& target, MxfPartPackNode& partition, SizeAndOffReq& req);
  bool summarizeScan(ScanResult const& r, SizeAndOffReq const& req);
  // A place to start a walk when the cache knows none near the request.
  ScanResult scanForEuLokd(SizeAndOff const& prev, SizeAndOffReq& req, bool backoff);
  ScanResult scanForLastEuLokd(MediaAgent agent, SizeAndOff& last);
  unsigned long long mapFileOffsetToStreamOffset(unsigned long long fileOffset) const;

private:
  MxfRootNode& root_;
  mutable Lock lock_;
  MxfSparseIndexList indexList_;
  MxfSparseGcList gcList_;
  SystemTimecode gcTcZero_;
  Temporal temporal_;
  MxfEsContainerInfoNode* containerInfo_ = nullptr;
  AutoPtr<char> locatorPath_;
  mutable EsWrapType wrapType_ = uninitializedWrap;
  StreamInstance* bodySid_;
  StreamInstance* indexSid_;
  ElemInfoXtraVec elems_;
  ElemInfoNone noElem_;
  bool elemsAdded_ = false;
  bool indexCrossRefDone_ = false;
  ItemOrder itemOrder_;
  KnownLabel fillerLabel_ = fillerDataV2;
  // The filler node of the write side (an MxfEsFillerNode).
  AutoPtr<MxfContentElemNode> filler_;
  MxfKlCodec klCodec_;
  // The bytes of readUnitHeadLokd, made on first use.
  std::vector<unsigned char> unitHead_;
  BridgeAnchor<MxfIndexer, GcOffsetEvent const&, bool> gcOffsetAnchor_;
  FixedMinVector<DeltaSummary, 20u> deltaSummaries_;
  FindStrategy findStrategy_ = &MxfIndexer::findLokdFailure;
  std::atomic<uint32_t> answerEpoch_{1};
  // What each segment gave when it joined, so that one coming back
  // unchanged with its partition leaves the answer epoch alone.
  MxfSegmentMarks segmentMarks_;
  void setFindStrategy(FindStrategy s) {
    if (findStrategy_ != s) noteAnswersChanged();
    findStrategy_ = s;
  }
  AddStrategy addStrategy_ = &MxfIndexer::addSamplesLokdFailure;
  AutoPtr<ScanInfoVec> scanInfo_;
  AutoPtr<MxfIo> scanIo_;
  uint64_t euSizeEstimate_ = 0;
  uint64_t lastGcEnd_ = 0;
  uint32_t state_ = 0;
  // Where the container of a move to a new partition goes, while the move
  // waits for the last container's open edit units (null: none waits).
  MxfPartPackNode* movedGcPartition_ = nullptr;
  bool encodeExtStart_;
  bool encodeVbeByteCount_;
  bool hasNonZeroExtStartOffset_ = false;
  uint64_t fixedEuEnd_ = 0;
  EuBuffer euBuffer_;
  uint64_t nextExternalOffset_ = 0;
  // The file size last asked by the key-length reads (0: not yet).
  uint64_t knownFileSize_ = 0;
  // The edit units located whole from the first on, the file size they
  // were found in, and whether a search for them runs (nested duration
  // questions meanwhile get the count found before).
  uint64_t located_ = 0;
  uint64_t locatedEof_ = ~0ull;
  bool locatingEnabled_ = false;
  bool locating_ = false;
  // Read-ahead of a scanned stream's essence with a given edit-unit size
  // estimate (getVbeEssenceLookahead passes the stream's own).
  PosRange getVbeEssenceLookaheadWith(SizeAndOffReq const& req, unsigned estimate);
  // Lets the unit tests set up the state that wiring and scanning fill in.
  friend struct MxfIndexerTestAccess;
  // The edit units after the one scanForLastEuLokd found, read on to the
  // last whole one (mxf/index/mxfconverge.cc).
  void readOnToTheLast(MxfIo& io, ScanInfoVec& vec, ScanResult& result);
  // A full segment's stream goes on in a new body partition: a clone of
  // the segment and, after the last container writer, a new one, made
  // later while that writer has edit units open (mxf/index/mxfindexgrow.cc).
  bool moveToNewPartition(MxfIndexTableNode& segment);
  // A new container writer in partition (in a partition of its own after
  // it when the file gives each container one) that continues previous,
  // which stops growing.
  void continueContainer(MxfGcWriterNode& previous, MxfPartPackNode& partition);
  // The container a move left to later, now that the last container's
  // edit units are complete; false on a failed check.
  bool continueMovedContainer();
  // Closing off the last segment alone: its growable filler, when allowed,
  // and the unused room of its entry array.
  void cauterizeSegment();
  // The element's duration and, once the event reaches past the edit
  // units fixed so far, the segment's duration (mxf/index/mxfindexadd.cc).
  bool fixEuEndLokd(GcOffsetEvent const& ev, MxfIndexTableNode& segment);
};

// Releases, together, the locks of indexers that the caller locked: the
// last one added first. It takes no lock itself.
class IndexLocker {
public:
  IndexLocker() {}
  ~IndexLocker();
  IndexLocker(IndexLocker const&) = delete;
  IndexLocker& operator=(IndexLocker const&) = delete;

  // False for null (a failed check) and for an indexer held already.
  bool add(MxfIndexer* indexer);
  // The indexer leaves the list, its lock still held; false for null.
  bool forget(MxfIndexer* indexer);

private:
  std::forward_list<MxfIndexer*> held_;
};
