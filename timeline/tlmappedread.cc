/*
 * Carries a read through its states, from placed over pending to read done and answered, and pools
 * the records that do so. A record keeps the requester's hook and tag beside its own descriptor,
 * so the requester can be answered when the read completes. The pool cuts records from blocks it
 * keeps until its end and moves them between a free and an active list. A completion's tag is a
 * record's address, which convertToMrrLokd() checks against those blocks.
 */
#include "timeline/tlmappedread.h"

#include <cstdint>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "timeline/tlerrors.h"
#include "timeline/tltracksegment.h"

namespace Timeline {

namespace {
// Indexed by the ReadState value, so the order must follow the enumerators.
char const* const kStateNames[] = {"reset", "!read", "pending", "readDone", "cbCalled"};

bool failedCheck(char const* function) {
  logIfFalse(false, function, "tlmediaobjp", __LINE__);
  return internalErrorReturn(false);
}
}  // namespace

char const* getName(ReadState s) {
  return s < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[s] : "?";
}

MappedReadReq::MappedReadReq() : node(*this) { reset(true); }

MappedReadReq::~MappedReadReq() { reset(false); }

// Unless quiet, a record dropped in mid-read, for example while pending, is reported; the fields
// are cleared either way.
void MappedReadReq::reset(bool quiet) {
  if (!quiet && state != ReadReset && state != ReadCbCalled) {
    logIfFalse(false, "reset", "tlmediaobjp", __LINE__);
    internalErrorMethod("?");
  }
  valid = false;
  state = ReadReset;
  origCb = KeptHook<ReadHook>();
  origTag = nullptr;
  internalCb = nullptr;
  origClipIndex = 0;
  origTrackIndex = 0;
  origSampleNum = 0;
  origAnchor = 0;
  allocationId = 0;
  fragmentary = false;
  cacheL2R = false;
  desc.MediaSampleDesc::reset();
}

void MappedReadReq::setReadPending(TlTrackSegment const& seg, MediaReadReq const& req, ReadHook const& hook) {
  valid = true;
  state = ReadPending;
  origCb = req.hook;
  origTag = req.tag;
  internalCb = &hook;
  origClipIndex = req.sample.clip;
  origTrackIndex = req.sample.track;
  origSampleNum = static_cast<long long>(req.sample.sample);
  origAnchor = static_cast<long long>(req.sample.dataSample);
  allocationId = req.allocId;
  fragmentary = req.fragmentary;
  cacheL2R = req.cacheL2R;
  desc = req.sample;
  // The descriptor gets the segment's own indices while the orig fields keep the requester's: a
  // request for track 3 served by a segment of track 1 has 1 here and 3 in origTrackIndex.
  desc.track = static_cast<uint16_t>(seg.getTrackIdx());
  desc.clip = static_cast<uint16_t>(seg.getClipIdx0());
}

// Stores the position only. No requester is set here, so the answering methods need a later
// updateReadPending() with a hook.
void MappedReadReq::setGetOffsetDone(MediaSampleDesc const& d, ReadHook const& hook) {
  valid = true;
  state = ReadNotIssued;
  internalCb = &hook;
  origSampleNum = static_cast<long long>(d.sample);
  origAnchor = static_cast<long long>(d.dataSample);
  static_cast<MediaSampleDesc&>(desc) = d;
}

void MappedReadReq::updateReadPending(MediaReadReq const& req) {
  updateReadPending(req.sample);
  origCb = req.hook;
  origTag = req.tag;
  allocationId = req.allocId;
  fragmentary = req.fragmentary;
  cacheL2R = req.cacheL2R;
}

// Takes over where to read but not the sample position, so the one found by setGetOffsetDone()
// stays in the descriptor.
void MappedReadReq::updateReadPending(MediaSampleInMovie const& loc) {
  valid = true;
  state = ReadPending;
  origClipIndex = loc.clip;
  origTrackIndex = loc.track;
  desc.agent = loc.agent;
  desc.mediaId = loc.mediaId;
  desc.track = loc.track;
  desc.clip = loc.clip;
  desc.pathId = loc.pathId;
  desc.isWrapped = loc.isWrapped;
}

bool MappedReadReq::callOrigCb(BasicIOTypes::ReadNotify const& notice) {
  if (state != ReadPending) return failedCheck("callOrigCb");
  // Both answering methods below refuse a record that is not read done, so this must come first.
  setReadDone();
  if (notice.obuf)
    callOrigCb(notice.obuf);
  else
    callOrigCbOnError(notice.error);
  return true;
}

bool MappedReadReq::callOrigCb(vendrix_OBUF* buffer) {
  if (state != ReadDoneState || !origCb) return failedCheck("callOrigCb");
  origCb->callCb(BasicIOTypes::ReadNotify(buffer, origTag));
  // The state changes only after the hook returns, so the hook must not recycle this record: it
  // would fail the check in reset() and then be marked as called while on the free list.
  setCbCalled();
  return true;
}

bool MappedReadReq::callOrigCbOnError(int error) {
  if (state != ReadDoneState || !origCb) return failedCheck("callOrigCbOnError");
  origCb->callCb(BasicIOTypes::ReadNotify(origTag, error));
  setCbCalled();
  return true;
}

AutoPtr<char> MappedReadReq::toString() const {
  FormatStr s("{%svalid,rd=%s,%us@%llu", valid ? "" : "!", getName(state), desc.sampleCount,
              static_cast<unsigned long long>(desc.sample));
  return s.releaseString();
}

MrrPool::MrrPool() : freeList("TlFree", 0), activeList("TlActive", 0), blockList("TlBlock", 0) {}

MrrPool::~MrrPool() {
  // The records live inside the blocks, so both lists let go of them before the blocks are
  // deleted.
  while (freeList.popClient()) {
  }
  while (activeList.popClient()) {
  }
  while (MrrAllocBlock* b = blockList.popClient()) delete b;
}

MappedReadReq* MrrPool::allocReadReqLokd() {
  if (freeList.empty()) {
    MrrAllocBlock* b = new MrrAllocBlock;
    for (MappedReadReq* r = b->allocBegin(); r != b->allocEnd(); ++r) freeList.append(r->getNode());
    blockList.append(b->getNode());
  }
  MappedReadReq* r = freeList.popClient();
  activeList.append(r->getNode());
  return r;
}

void MrrPool::recycleMrrLokd(MappedReadReq& mrr) {
  activeList.isolate(mrr.getNode());
  mrr.reset(false);
  freeList.append(mrr.getNode());
}

// Afterwards the record is on neither list and is not handed out again, but its block still holds
// it, so a late completion can still be matched to it while it is valid.
void MrrPool::leakMrrLokd(MappedReadReq& mrr) {
  activeList.isolate(mrr.getNode());
  errorMsg("TlMediaObj: leaked req@%p\n", static_cast<void*>(&mrr));
}

MappedReadReq* MrrPool::convertToMrrLokd(BasicIOTypes::ReadNotify const& notice) {
  // The tag is compared as a number and not dereferenced until it is known to be a record's
  // address.
  uintptr_t const tag = reinterpret_cast<uintptr_t>(notice.tag);
  for (DLinkNode<MrrAllocBlock>* n = blockList.getHead(); n; n = n->getNext()) {
    MrrAllocBlock* b = n->getClient();
    uintptr_t const begin = reinterpret_cast<uintptr_t>(b->allocBegin());
    uintptr_t const end = reinterpret_cast<uintptr_t>(b->allocEnd());
    if (tag < begin || tag >= end) continue;
    // Only the address of a record is one.
    if ((tag - begin) % sizeof(MappedReadReq) != 0) break;
    // With a block at 1000 and records of 200 bytes, tag 1400 gives index 2, while 1450 leaves a
    // remainder of 50 and was refused above.
    MappedReadReq* r = b->allocBegin() + (tag - begin) / sizeof(MappedReadReq);
    if (r->isValid()) return r;
    break;
  }
  logIfFalse(false, "convertToMrrLokd", "tlmediaobjp", __LINE__);
  internalErrorMethod();
  // With no record there is no requester to pass the buffer to, so it is freed here.
  if (notice.obuf) obufFree(notice.obuf);
  return nullptr;
}

}  // namespace Timeline
