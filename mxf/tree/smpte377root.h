// The root of one MXF file's node tree. Its children are the partitions in
// memory (and the random index pack while it is in no partition). It keeps
// what belongs to the file as a whole: the file object and the hook that
// supplies one for a media agent, the random index pack, the cached
// partition that holds the header metadata, the indexers of the essence
// streams with their stream registry, the write settings, and the state
// the rest of the library reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/clock.h"
#include "foundation/dlinkedlist.h"
#include "mxf/tree/mxfrootindexers.h"
#include "mxf/values/mxfnode.h"

// The request for the file object that serves a media agent: the owner of
// the tree fills in the file.
class MxfTypes::FileForAgent {
public:
  explicit FileForAgent(MediaAgent a) : agent(a) {}
  AutoRefPtr<BasicFileIO> fp;
  MediaAgent agent;
};

class MxfRootNode : public MxfNode {
public:
  typedef BridgeHook<FileForAgent&, bool> FileHook;

  // The reader passes the file, no hook and false; a new file is made with
  // its hook and encoding true. The root's length is the file's size.
  MxfRootNode(AutoRefPtr<BasicFileIO> fp, FileHook const* hook, bool encoding);
  ~MxfRootNode() override;

  // ---- node operations ----

  bool isRoot() const override { return true; }
  MxfRootNode* asRoot() override { return this; }
  bool hasUntouchedData() const override { return true; }
  bool needsAllData() const override { return false; }
  unsigned long long getNextParseOffset(MxfNode const& node) const override;
  unsigned long long getPart2Size() const override { return 0; }
  unsigned long long getPart3Size() const override { return getValueLength(); }
  bool decode(KlvBuffer&) override { return true; }
  EncodeResult encode(KlvBuffer&) const override { return encodeDone; }
  using MxfNode::toString;
  // "root:\n" and the stream registry's text.
  AutoPtr<char> toString() const override;
  void crossRefTree() override;
  void close(MediaAgent agent) const override;
  bool setTimecode(SystemTimecode const& tc) override;
  SystemTimecode getSystemTimecode() override;
  void showStructure(unsigned indent) const override;
  // The n-th partition child, from 0.
  MxfNode* getSmdChild(unsigned n) override;
  void removePartPtr(MxfPartPackNode* p) override;
  void setCheckForPurge() override { checkForPurge_ = true; }
  virtual void showTree(unsigned indent) const;

  // ---- state ----

  bool isComplete() const { return complete_; }
  bool isEncoding() const { return encoding_; }
  bool isRecording() const { return encoding_; }
  bool isLeftToRight() const { return leftToRight_; }
  bool isCauterized() const { return cauterized_; }
  bool isScanning() const { return scanning_; }
  bool suppressSysTc() const { return suppressSysTc_; }
  bool wantsUpdates() const { return wantsUpdates_; }
  void setWantsUpdates() { wantsUpdates_ = true; }
  // The file is taken to be still growing (a recording written in place
  // elsewhere): its reader follows it until it is final.
  void clearWantsUpdates() { wantsUpdates_ = false; }
  void setValid(bool v) { valid_ = v; }
  bool isValid() const { return valid_; }
  MxfRootNode* nonConst() const { return const_cast<MxfRootNode*>(this); }
  void invalidateTreeOrder() { ++orderSerial_; }
  unsigned getOrderSerial() const { return orderSerial_; }
  StreamRegistry& getStreamRegistry() { return streamRegistry_; }

  // ---- write settings ----

  void setPadToCbe(bool b) { padToCbe_ = b; }
  bool padToCbe() const { return padToCbe_; }
  void setContainerSize(unsigned n) { containerSize_ = n; }
  unsigned getContainerSize() const { return containerSize_; }
  void setIndexSize(unsigned n) { indexSize_ = n; }
  unsigned getIndexSize() const { return indexSize_; }
  void setPartPadSize(unsigned n) { partPadSize_ = n; }
  unsigned getPartPadSize() const { return partPadSize_; }
  void setLeftToRight(bool b) { leftToRight_ = b; }
  void setUniquePartitionUse(bool b) { uniquePartitionUse_ = b; }
  bool uniquePartitionUse() const { return uniquePartitionUse_; }
  void setShowFileInPath(bool b) { showFileInPath_ = b; }
  bool showFileInPath() const { return showFileInPath_; }
  void setEncodeExtStartOffset() { encodeExtStartOffset_ = true; }
  bool getEncodeExtStartOffset() const { return encodeExtStartOffset_; }
  void setEncodeVbeByteCout() { encodeVbeByteCount_ = true; }
  bool getEncodeVbeByteCount() const { return encodeVbeByteCount_; }
  void setFillerKey(KnownLabel k) { fillerKey_ = k; }
  KnownLabel getFillerKey() const { return fillerKey_; }

  // ---- the file ----

  // The file for agent: the root's own for the null agent or without a
  // hook, else the one the hook supplies.
  AutoRefPtr<BasicFileIO> getFp(MediaAgent agent) const;
  // The file when it is open for writing.
  AutoRefPtr<BasicFileIO> getWritableFp() const;
  void setFpHook(FileHook const* hook) { fpHook_ = KeptHook<FileHook>(hook); }
  unsigned long long getMovieSize() const;
  // Keeps the byte ranges the index needs in the file's cache.
  void ping(MxfNode const& segment);

  // ---- partitions ----

  MxfPartPackNode* getPartitionAt(unsigned long long offset) const;
  MxfPartPackNode* getIndexedPartition(unsigned n);
  MxfPartPackNode* getPrevPartition(MxfPartPackNode const* p);
  unsigned long long getNextPartitionOffset(MxfNode const* node, bool& certain) const;
  unsigned long long getNextPartitionOffset(MxfNode const* node) const {
    bool certain;
    return getNextPartitionOffset(node, certain);
  }
  bool hasFooter() const;
  MxfPartPackNode* getSmdPartition();
  MxfPartPackNode* getSmdPartitionSlow();
  unsigned getLoadedPartitionCount() const;
  bool addToUnloadList(MxfPartPackNode* p);
  // Deletes the partitions marked for unloading; false when there were
  // none (mxf/tree/smpte377unload.cc).
  bool unloadPartitionTask();
  // Whether a partition is marked for unloading, readable without the
  // lock the list is kept under: a reader that finds none need not take
  // that lock to be told so.
  bool hasUnloadWaiting() const { return unloadWaiting_.load(std::memory_order_acquire); }

  // ---- the random index pack ----

  MxfRandomIdxNode* getRip();
  MxfRandomIdxNode* getRip() const { return nonConst()->getRip(); }
  bool hasRip() const { return rip_ != nullptr; }
  bool hasCompleteRip() const;
  // Replaces the pack; a different earlier one leaves the tree and dies.
  void setRip(MxfRandomIdxNode* pack);
  void notifyRemoveSelf(MxfRandomIdxNode& pack);
  void initPartitionOffset(MxfKlv const& key, unsigned long long offset);
  void updateRip(MxfPartPackNode* p);

  // ---- indexers (mxf/tree/smpte377rootindexers.cc: the index floor's,
  // which the root holds through mxf/tree/mxfrootindexers.h; without that
  // floor there are none) ----

  MxfIndexer* addDecodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid);
  // The indexer of a decoded segment's streams, which takes the segment
  // and learns whether it starts at a non-zero external offset.
  MxfIndexer* addDecodeIndex(MxfIndexTableNode& segment);
  MxfIndexer* addGc(MxfGcNode& gc);
  // A new indexer with new stream ids, returned locked by the caller.
  MxfIndexer* addLockedEncodeIndexer(bool withBody);
  MxfIndexer* getIndexer(unsigned n) const;
  MxfIndexer* getIndexer(StreamInstance* sid) const;
  unsigned getIndexerCount() const { return indexers_.get() ? indexers_->size() : 0; }
  // Takes every indexer's lock in order; false without indexers.
  bool lockIndexers();
  // Releases the locks the calling thread holds; warns for the others.
  void unlockIndexers();
  void beginFlush();
  void endFlush();
  void updateDuration(DurationUpdateScope scope);
  void setSystemElemParser(BridgeHook<ElemParse&, ParsedValues> const* parser);
  void createComplete();
  bool hasOneInternalGc() const;
  bool hasMultiVbeIndexStreams() const;
  void recalcScanning();
  void updateFreeableMem();
  void updateFreeableMemSlow();
  // Closes every indexer for the end of a recording; whether one of them
  // holds index segments of variable-size edit units.
  bool cauterizeIndexers();
  // Loads the partition at offset through the first indexer's scan; p is
  // left null when it could not be loaded.
  void loadPartitionAt(MxfPartPackNode*& p, unsigned long long offset);

  // ---- new files ----

  // The first child floating, every child but the last is fixed.
  bool clearInitialFloating();
  // After a file written left to right was written: the partitions before
  // the metadata partition become stale, the metadata partition the
  // footer (mxf/tree/smpte377finish.cc).
  bool markStalePartitions();

  // ---- header metadata (mxf/tree/smpte377smdfwd.cc) ----

  // The metadata partition's material package and n-th identification.
  MxfMaterialPkgNode* getMaterialPkg();
  MxfMaterialPkgNode const* getMaterialPkg() const { return nonConst()->getMaterialPkg(); }
  using MxfNode::getMaterialPkg;
  MxfIdentNode* getIdent(unsigned n);
  MxfIdentNode const* getIdent(unsigned n) const { return nonConst()->getIdent(n); }
  using MxfNode::getIdent;
  MxfTimeTrackNode* getMaterialTrack(unsigned n);
  Timestamp getModTime() const;
  Timestamp getCreateTime() const;
  // A header partition (KAG size, KAG filler, floating when written left
  // to right) holding a new file's structural metadata.
  MxfPartPackNode* createSmd(unsigned kag);
  // The indexer of the set's streams takes the set (defined with the
  // indexers, mxf/tree/smpte377rootindexers.cc).
  void addContainerInfo(MxfEsContainerInfoNode& ecd) override;

  // ---- finishing (mxf/tree/smpte377finish.cc) ----

  // Ends the recording: closes the indexers, marks the metadata partition
  // closed and complete, makes sure the file ends with a footer, keeps a
  // random index pack in it only when the file needs one, and merges a
  // floating body partition before the footer of a file written left to
  // right into the footer. Nothing floats afterwards.
  void cauterize();
  // Moves the header metadata to the footer; whether it now lies there
  // with room to grow.
  bool moveSmdToFooter();
  // Writes offset as Footer Partition into every pack that has one,
  // loading the partitions not in memory. False when disabled, without
  // exactly one internal container or a random index pack, and when a
  // partition could not be loaded (the others are still updated).
  bool updateFooterOffset(unsigned long long offset);
  // The monotonic clock (microseconds) that times long updates; tests
  // give one of their own.
  void setClock(long long (*now)()) { clock_ = now ? now : &Clock::nowRelative; }

private:
  // Files of the maker's own products of some versions carry a system
  // timecode that is not to be trusted.
  void checkSystemTcTrust();
  MxfRandomIdxNode* findRip() const;
  MxfRandomIdxNode* ripForRecording();

  AutoRefPtr<BasicFileIO> fp_;
  KeptHook<FileHook> fpHook_;
  MxfRandomIdxNode* rip_ = nullptr;
  MxfPartPackNode* smdPartition_ = nullptr;
  bool valid_ = true;
  KnownLabel fillerKey_ = fillerDataV2;
  AutoPtr<MxfRootIndexers> indexers_;
  bool complete_ = false;
  bool encoding_;
  bool uniquePartitionUse_ = false;
  bool showFileInPath_ = false;
  bool suppressSysTc_;
  bool leftToRight_ = false;
  bool cauterized_ = false;
  bool padToCbe_ = false;
  bool checkForPurge_ = false;
  StreamRegistry streamRegistry_;
  unsigned containerSize_ = 60;
  unsigned indexSize_ = 1800;
  unsigned partPadSize_ = 8192;
  unsigned orderSerial_ = 1;
  bool encodeExtStartOffset_ = false;
  bool encodeVbeByteCount_ = false;
  bool wantsUpdates_ = true;
  bool scanning_ = false;
  DLinkedList<MxfPartPackNode> unloadList_{"unload", 0};
  // !unloadList_.empty(), set whenever the list changes.
  std::atomic<bool> unloadWaiting_{false};
  long long (*clock_)() = &Clock::nowRelative;
};
