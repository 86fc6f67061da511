// The record an asynchronous timeline read travels in while a provider
// serves it. It keeps what the requester asked (hook, tag, allocation,
// flags, timeline clip and sample), carries the provider read's locator, is
// the tag of the provider read, and turns the provider's completion into the
// requester's, exactly once. Records come from a pool in blocks of 16 that
// lives as long as the timeline; the pool never shrinks.
#pragma once

#include <cstdint>

#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "mediarecords.h"
#include "streams/obuf.h"

class MediaReadReq;

namespace Timeline {

class TlTrackSegment;

typedef BridgeHook<BasicIOTypes::ReadNotify const&, bool> ReadHook;

enum ReadState : uint32_t {
  ReadReset = 0,        // idle: free, or never used
  ReadNotIssued = 1,    // a filter knows the provider offset; no read yet
  ReadPending = 2,      // a provider read is issued or about to be
  ReadDoneState = 3,    // the provider's completion arrived
  ReadCbCalled = 4,     // the requester heard back
};

// "reset", "!read", "pending", "readDone", "cbCalled"; "?" for others.
char const* getName(ReadState s);

class MappedReadReq {
public:
  MappedReadReq();
  // A record destroyed while in use is reported.
  ~MappedReadReq();
  MappedReadReq(MappedReadReq const&) = delete;
  MappedReadReq& operator=(MappedReadReq const&) = delete;

  DLinkNode<MappedReadReq>& getNode() { return node; }
  bool isValid() const { return valid; }
  ReadState getState() const { return state; }
  ReadHook const* getInternalCb() const { return internalCb; }
  unsigned getOrigClipIndex() const { return origClipIndex; }
  unsigned getOrigTrackIndex() const { return origTrackIndex; }
  long long getOrigSampleNum() const { return origSampleNum; }
  long long getOrigAnchor() const { return origAnchor; }
  void const* getOrigTag() const { return origTag; }
  vendrix_obAllocationId_t getAllocationId() const { return allocationId; }
  bool getFragmentary() const { return fragmentary; }
  bool getCacheL2R() const { return cacheL2R; }
  MediaSampleInMovie& getDesc() { return desc; }
  MediaSampleInMovie const& getDesc() const { return desc; }

  // Clears the request; unless quiet, a record still in flight is a failed
  // check. The locator keeps its agent, media id, indexes and path.
  void reset(bool quiet);
  // Carries req to the segment's provider track and clip; the provider
  // read completes to hook.
  void setReadPending(TlTrackSegment const& seg, MediaReadReq const& req, ReadHook const& hook);
  void setReadPending() { state = ReadPending; }
  // A filter's input: the input's sample description is known and its read
  // will complete to hook; "!read".
  void setGetOffsetDone(MediaSampleDesc const& d, ReadHook const& hook);
  // A filter's input read is about to be issued: the requester's hook, tag,
  // allocation and flags, and of the locator only its movie part (agent,
  // media id, indexes, path, wrapped flag); "pending". The form with a
  // locator alone serves synchronous reads.
  void updateReadPending(MediaReadReq const& req);
  void updateReadPending(MediaSampleInMovie const& loc);
  void setReadDone() { state = ReadDoneState; }
  void setCbCalled() { state = ReadCbCalled; }
  bool wasReadIssued() const { return state > ReadNotIssued; }
  bool isReadDone() const { return state > ReadPending; }
  bool isComplete() const { return state == ReadCbCalled || state == ReadReset; }

  // The provider's completion: the requester hears its own tag with the
  // buffer, or with the error and no buffer. False, and nobody is called,
  // unless a read is pending.
  bool callOrigCb(BasicIOTypes::ReadNotify const& notice);
  bool callOrigCb(vendrix_OBUF* buffer);
  bool callOrigCbOnError(int error);

  // "{valid,rd=pending,1s@7" (no closing brace).
  AutoPtr<char> toString() const;

private:
  DLinkNode<MappedReadReq> node;
  bool valid = false;
  ReadState state = ReadReset;
  KeptHook<ReadHook> origCb;
  ReadHook const* internalCb = nullptr;
  unsigned origClipIndex = 0;
  unsigned origTrackIndex = 0;
  long long origSampleNum = 0;
  long long origAnchor = 0;
  void const* origTag = nullptr;
  vendrix_obAllocationId_t allocationId = 0;
  bool fragmentary = false;
  bool cacheL2R = false;
  MediaSampleInMovie desc;
};

class MrrAllocBlock {
public:
  static constexpr unsigned kRecords = 16;
  MrrAllocBlock() : node(*this) {}
  MrrAllocBlock(MrrAllocBlock const&) = delete;
  MrrAllocBlock& operator=(MrrAllocBlock const&) = delete;

  DLinkNode<MrrAllocBlock>& getNode() { return node; }
  MappedReadReq* allocBegin() { return reqs; }
  MappedReadReq* allocEnd() { return reqs + kRecords; }

private:
  DLinkNode<MrrAllocBlock> node;
  MappedReadReq reqs[kRecords];
};

// The pool of records: free, active and their blocks. The caller holds the
// timeline's lock around every operation.
class MrrPool {
public:
  MrrPool();
  // Frees the blocks, records in flight with them.
  ~MrrPool();
  MrrPool(MrrPool const&) = delete;
  MrrPool& operator=(MrrPool const&) = delete;

  // A record from the free list, a new block of 16 when it is empty.
  MappedReadReq* allocReadReqLokd();
  // Back to the free list, reset.
  void recycleMrrLokd(MappedReadReq& mrr);
  // The record a completion's tag names; null, after a failed check and
  // with the notice's buffer freed, for a tag that is no record in use.
  MappedReadReq* convertToMrrLokd(BasicIOTypes::ReadNotify const& notice);
  // Off the active list for good: "TlMediaObj: leaked req@%p\n".
  void leakMrrLokd(MappedReadReq& mrr);

  unsigned numFree() const { return freeList.size(); }
  unsigned numActive() const { return activeList.size(); }
  unsigned numBlocks() const { return blockList.size(); }

private:
  DLinkedList<MappedReadReq> freeList;
  DLinkedList<MappedReadReq> activeList;
  DLinkedList<MrrAllocBlock> blockList;
};

}  // namespace Timeline
