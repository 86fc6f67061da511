// The bookkeeping of a filter's input reads. A filter serves a range by
// reading the same range from each of its inputs: one record per input
// read, one set of records per range, and per filter a stream of sets, the
// active ones (oldest first) and the free ones kept for reuse. A set is
// activated when the filter places an offset, found again by its range
// when the read comes, filled as the inputs complete, and recycled once
// every input request has been answered.
//
// Every operation runs with the timeline's lock held.
#pragma once

#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "foundation/opresult.h"
#include "mediatypes.h"
#include "streams/obuf.h"
#include "timeline/tlmappedread.h"
#include "timeline/tlsegment.h"
#include "timeline/tlvalues.h"

class MediaIoBuf;
class MediaIdRec;

namespace Timeline {

class TlTrackDesc;

// One input read: the input segment, the mapped request that carries the
// read, and the buffer the read delivered. Assignment takes the request and
// the buffer over (the source lets go of them) and shares the segment, so
// records move through their set's storage without copies of either.
class IORecord {
public:
  IORecord() = default;
  // Takes a request from the segment's track; a null segment is a failed
  // check and leaves the record without one.
  explicit IORecord(AutoRefPtr<TlSegment> seg);
  IORecord(IORecord const& other) { *this = other; }
  IORecord& operator=(IORecord const& other);
  // A record still holding a request or a buffer is a failed check; neither
  // is freed then.
  ~IORecord();

  MappedReadReq* getReadReq() const { return request; }
  TlSegment* getSegment() const { return segment.get(); }
  vendrix_OBUF* getObuf() const { return obuf; }
  void setEssenceWrapType(unsigned t) { essenceWrapType = t; }
  unsigned getEssenceWrapType() const { return essenceWrapType; }
  // The provider file the input's samples lie in: the input's own media id,
  // which the read's locator carries to it.
  void setMediaId(MediaIdRec* id) { mediaId = id; }

  void setGetOffsetDone(MediaSampleDesc const& d, ReadHook const& hook);
  void udpateReadPending(MediaReadReq const& req);
  void udpateReadPending(MediaSampleInMovie const& loc);
  // The delivered buffer; the request is read done.
  void setObuf(vendrix_OBUF* b);
  void freeObuf();
  // Hands the buffer on: the record no longer holds it.
  vendrix_OBUF* takeObuf();
  void recycleMrr(TlTrackDesc& track);

  bool isReadDone() const { return !request || request->isReadDone(); }
  bool isComplete() const { return !request || request->isComplete(); }
  bool wasReadIssued() const { return request && request->wasReadIssued(); }
  // A read issued and not yet answered.
  bool isPending() const { return request && request->getState() == ReadPending; }
  void setCbCalled() {
    if (request) request->setCbCalled();
  }

  // The input's read of the request; a warning, code 1, without request or
  // segment.
  OpResult vaRead(bool& handled);
  OpResult vsRead(bool& handled, MediaIoBuf& buf);
  // "{obuf=%p,seg=...,req=...}".
  AutoPtr<char> toString() const;

private:
  mutable MappedReadReq* request = nullptr;
  AutoRefPtr<TlSegment> segment;
  mutable vendrix_OBUF* obuf = nullptr;
  unsigned essenceWrapType = 0;
  MediaIdRec* mediaId = nullptr;
};

class IorStream;

// The input reads of one range of the filter.
class IorSet : public FixedMinVector<IORecord, 2u> {
public:
  IorSet() : node(*this) {}
  // A set left with an error level is a failed check.
  ~IorSet() override;
  IorSet(IorSet const&) = delete;
  IorSet& operator=(IorSet const&) = delete;

  DLinkNode<IorSet>& getNode() { return node; }
  Range getRange() const { return range; }
  // Empties the records, clears the error level and takes one record per
  // input, in order.
  IorSet& activate(Range const& r, TlSegmentVec& inputs);
  bool operator==(Range const& r) const { return range.start == r.start && range.length == r.length; }

  bool isReadDone() const;
  bool isComplete() const;
  bool wasReadIssued() const;
  // Some input read is issued and not answered yet.
  bool anyPending() const;
  // Every input knows where its samples lie and no read is under way: the
  // set can serve a read.
  bool isPlaced() const;
  void setCbCalled();
  void setReadError(int e) {
    if (e > errorLevel) errorLevel = e;
  }
  int getError() const { return errorLevel; }
  // Whether the requester of an asynchronous read was promised an answer.
  void setAnswerOwed(bool owed) { answerOwed = owed; }
  bool isAnswerOwed() const { return answerOwed; }

  // Hands the filter's output to the requester of the first record and
  // returns every request to the track; false, after a failed check, for a
  // set without records or without output.
  bool callOrigCb(TlTrackDesc& track, vendrix_OBUF* out);
  // The requester of the first record hears the set's error, once.
  bool callOrigCbOnError(TlTrackDesc& track);
  // Ends a synchronous read: every request is answered and returned.
  bool setVsReadDone(TlTrackDesc& track);
  // Every record gives its buffer and its request back.
  void releaseAll(TlTrackDesc& track);
  IorSet* getNext() { return node.getNext() ? node.getNext()->getClient() : nullptr; }
  AutoPtr<char> toString() const;

private:
  DLinkNode<IorSet> node;
  Range range;
  int errorLevel = 0;
  bool answerOwed = false;
};

// A filter's sets: "IorS active", oldest first, and "IorS free".
class IorStream {
public:
  explicit IorStream(TlTrackDesc& track);
  // Dumps and reports the sets still active, then frees them all.
  ~IorStream();
  IorStream(IorStream const&) = delete;
  IorStream& operator=(IorStream const&) = delete;

  // The active set of exactly r, or a free (or new) one activated for the
  // inputs.
  IorSet* allocSet(Range const& r, TlSegmentVec& inputs);
  IorSet* findSet(Range const& r);
  // The outcome of the input read req: the set holding it, null when none
  // does.
  IorSet* updateSet(MappedReadReq& req, BasicIOTypes::ReadNotify const& n);
  void recycleSet(IorSet& set);
  void garbageCollect(bool destroying);

  unsigned numActive() const { return activeSets.size(); }
  unsigned numFree() const { return freeSets.size(); }
  unsigned getDumpThreshold() const { return dumpThreshold; }

private:
  TlTrackDesc& track;
  DLinkedList<IorSet> activeSets;
  DLinkedList<IorSet> freeSets;
  unsigned dumpThreshold = 2;
};

}  // namespace Timeline
