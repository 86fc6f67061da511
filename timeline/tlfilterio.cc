/*
 * Tracks a filter's input reads from placing to answer. allocSet() activates a set for a range,
 * giving each input a record with a request taken from the track; updateSet() then files each
 * completion, a buffer or an error, under the record whose request it names. Once the filter has
 * its result, callOrigCb(), callOrigCbOnError() or setVsReadDone() answers and returns the
 * requests, which leaves the set complete. It stays on the active list until garbageCollect(), run
 * by the next allocSet() or findSet(), moves it to the free list.
 */
#include "timeline/tlfilterio.h"

#include <string>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediarecords.h"
#include "timeline/tlerrors.h"
#include "timeline/tltrack.h"

namespace Timeline {

namespace {

char const kIoSource[] = "tlfilterp";

// A failed check of the input records: logged, then the internal-error
// report with "?" (processing goes on) or "fix me" (the caller returns).
void ioCheckFailed(char const* function, int line, bool goesOn) {
  logIfFalse(false, function, kIoSource, line);
  internalErrorMethod(goesOn ? "?" : nullptr);
}

}  // namespace

// --- IORecord -------------------------------------------------------------

IORecord::IORecord(AutoRefPtr<TlSegment> seg) : segment(seg) {
  if (!seg.get()) {
    ioCheckFailed("IORecord", __LINE__, true);
    return;
  }
  request = seg->getTimelineTrack().getOwner().allocReadReq();
}

// The target's own request and buffer are overwritten without being returned or freed, so it must
// hold neither. Self-assignment has to leave early, or the record would clear its own pointers
// below.
IORecord& IORecord::operator=(IORecord const& other) {
  if (&other == this) return *this;
  request = other.request;
  obuf = other.obuf;
  // Both fields are mutable so that a const source can be emptied; a temporary that kept them, as
  // in activate(), would fail the check in its destructor.
  other.request = nullptr;
  other.obuf = nullptr;
  segment = other.segment;
  essenceWrapType = other.essenceWrapType;
  mediaId = other.mediaId;
  return *this;
}

IORecord::~IORecord() {
  if (request || obuf) ioCheckFailed("~IORecord", __LINE__, true);
}

void IORecord::setGetOffsetDone(MediaSampleDesc const& d, ReadHook const& hook) {
  if (!request) return ioCheckFailed("setGetOffsetDone", __LINE__, true);
  request->setGetOffsetDone(d, hook);
}

void IORecord::udpateReadPending(MediaReadReq const& req) {
  if (!request) return ioCheckFailed("udpateReadPending", __LINE__, true);
  request->updateReadPending(req);
  // The update has just copied the requester's media id into the descriptor, so the input's own id
  // must be set after it. A null id leaves the requester's in place.
  if (mediaId) request->getDesc().mediaId = mediaId;
}

void IORecord::udpateReadPending(MediaSampleInMovie const& loc) {
  if (!request) return ioCheckFailed("udpateReadPending", __LINE__, true);
  request->updateReadPending(loc);
  if (mediaId) request->getDesc().mediaId = mediaId;
}

void IORecord::setObuf(vendrix_OBUF* b) {
  if (obuf || !request) ioCheckFailed("setObuf", __LINE__, true);
  obuf = b;
  if (request) request->setReadDone();
}

void IORecord::freeObuf() {
  if (obuf) obufFree(obuf);
  obuf = nullptr;
}

vendrix_OBUF* IORecord::takeObuf() {
  vendrix_OBUF* b = obuf;
  obuf = nullptr;
  return b;
}

void IORecord::recycleMrr(TlTrackDesc& track) {
  if (!request) return;
  track.getOwner().recycleMrr(*request);
  // Dropping the pointer makes a second call do nothing and lets the record count as complete.
  request = nullptr;
}

OpResult IORecord::vaRead(bool& handled) {
  if (!request || !segment.get()) {
    ioCheckFailed("vaRead", __LINE__, false);
    return tlWarning(TlInternalError, "vaRead");
  }
  return segment->vaRead(*request, handled);
}

OpResult IORecord::vsRead(bool& handled, MediaIoBuf& buf) {
  if (!request || !segment.get()) {
    ioCheckFailed("vsRead", __LINE__, false);
    return tlWarning(TlInternalError, "vsRead");
  }
  return segment->vsRead(request->getDesc(), buf, handled);
}

AutoPtr<char> IORecord::toString() const {
  FormatStr s("{obuf=%p,seg=", static_cast<void*>(obuf));
  if (segment.get()) {
    AutoPtr<char> t = segment->toString();
    s.format("%s", t.get());
  } else {
    s.cat("0");
  }
  s.cat(",req=");
  if (request) {
    AutoPtr<char> t = request->toString();
    s.cat(t.get());
  } else {
    s.cat("0");
  }
  s.cat("}");
  return s.releaseString();
}

// --- IorSet ---------------------------------------------------------------

IorSet::~IorSet() {
  if (errorLevel != 0) ioCheckFailed("~IorSet", __LINE__, true);
}

IorSet& IorSet::activate(Range const& r, TlSegmentVec& inputs) {
  reset();
  errorLevel = 0;
  answerOwed = false;
  range = r;
  for (unsigned i = 0; i < inputs.size(); ++i) push_back(IORecord(inputs[i]));
  return *this;
}

// A record without a request does not hold the set up, so an empty set, or one whose requests have
// gone back, answers true here and in isComplete().
bool IorSet::isReadDone() const {
  for (unsigned i = 0; i < size(); ++i)
    if (!(*this)[i].isReadDone()) return false;
  return true;
}

bool IorSet::isComplete() const {
  for (unsigned i = 0; i < size(); ++i)
    if (!(*this)[i].isComplete()) return false;
  return true;
}

// Here a record without a request answers false, unlike in the two tests above; an empty set still
// answers true.
bool IorSet::wasReadIssued() const {
  for (unsigned i = 0; i < size(); ++i)
    if (!(*this)[i].wasReadIssued()) return false;
  return true;
}

bool IorSet::anyPending() const {
  for (unsigned i = 0; i < size(); ++i)
    if ((*this)[i].isPending()) return true;
  return false;
}

bool IorSet::isPlaced() const {
  for (unsigned i = 0; i < size(); ++i) {
    MappedReadReq const* req = (*this)[i].getReadReq();
    if (!req || req->getState() != ReadNotIssued) return false;
  }
  // An empty set passes the loop but has nothing to read from, so it does not count as placed.
  return size() > 0;
}

void IorSet::setCbCalled() {
  for (unsigned i = 0; i < size(); ++i) (*this)[i].setCbCalled();
}

// Only the first request carries the answer: with two inputs, request 0 calls the hook with out
// and request 1 is merely marked as called. If out is a record's own buffer, it must have been
// taken with takeObuf() first, or releaseAll() would later free what was handed on.
bool IorSet::callOrigCb(TlTrackDesc& track, vendrix_OBUF* out) {
  if (!isReadDone()) ioCheckFailed("callOrigCb", __LINE__, true);
  if (size() == 0 || !out) {
    ioCheckFailed("callOrigCb", __LINE__, false);
    return false;
  }
  for (unsigned i = 0; i < size(); ++i) {
    IORecord& rec = (*this)[i];
    MappedReadReq* req = rec.getReadReq();
    if (!req) {
      ioCheckFailed("callOrigCb", __LINE__, true);
      continue;
    }
    if (i == 0)
      req->callOrigCb(out);
    else
      req->setCbCalled();
    rec.recycleMrr(track);
  }
  return true;
}

bool IorSet::callOrigCbOnError(TlTrackDesc& track) {
  bool called = false;
  for (unsigned i = 0; i < size(); ++i) {
    IORecord& rec = (*this)[i];
    rec.freeObuf();
    MappedReadReq* req = rec.getReadReq();
    if (!req) continue;
    if (i == 0 && answerOwed) {
      // Read done or never issued: either way no completion is to come.
      req->setReadDone();
      // The set keeps the highest error, so inputs failing with 3 and then 5 report 5; a level
      // still at 0 is replaced by TlUnknownError. The level itself stays until releaseAll() clears
      // it.
      called = req->callOrigCbOnError(errorLevel > 0 ? errorLevel : TlUnknownError);
    }
    req->setCbCalled();
    rec.recycleMrr(track);
  }
  answerOwed = false;
  return called;
}

bool IorSet::setVsReadDone(TlTrackDesc& track) {
  if (size() == 0) {
    ioCheckFailed("setVsReadDone", __LINE__, false);
    return false;
  }
  for (unsigned i = 0; i < size(); ++i) {
    IORecord& rec = (*this)[i];
    if (!rec.getReadReq()) {
      ioCheckFailed("setVsReadDone", __LINE__, true);
      continue;
    }
    // A synchronous read has no hook to call, but the request must still be marked as answered,
    // because resetting one in mid-read is a failed check.
    rec.setCbCalled();
    rec.recycleMrr(track);
  }
  return true;
}

void IorSet::releaseAll(TlTrackDesc& track) {
  for (unsigned i = 0; i < size(); ++i) {
    IORecord& rec = (*this)[i];
    rec.freeObuf();
    rec.setCbCalled();
    rec.recycleMrr(track);
  }
  // The destructor reports a set that still has an error level, so the level is cleared before the
  // set is reused or deleted.
  errorLevel = 0;
  answerOwed = false;
}

AutoPtr<char> IorSet::toString() const {
  FormatStr s("iorset[%d]={\n  ", static_cast<int>(size()));
  for (unsigned i = 0; i < size(); ++i) {
    AutoPtr<char> t = (*this)[i].toString();
    s.format("%s%s", i ? ",\n  " : "", t.get());
  }
  s.cat("}");
  return s.releaseString();
}

// --- IorStream -------------------------------------------------------------

IorStream::IorStream(TlTrackDesc& track) : track(track), activeSets("IorS active", 0), freeSets("IorS free", 0) {}

IorStream::~IorStream() {
  dumpThreshold = 1;
  garbageCollect(true);
  // Only sets with an unanswered input are left here. Recycling the head shortens this list and
  // fills the free one, which is therefore emptied last.
  while (IorSet* s = activeSets.getHeadClient()) {
    if (!s->isComplete()) ioCheckFailed("~IorStream", __LINE__, true);
    recycleSet(*s);
  }
  while (IorSet* s = freeSets.popClient()) delete s;
}

IorSet* IorStream::allocSet(Range const& r, TlSegmentVec& inputs) {
  // Collecting first keeps a finished set of the same range, whose records hold no requests any
  // more, from being handed out as active.
  garbageCollect(false);
  for (IorSet* s = activeSets.getHeadClient(); s; s = s->getNext())
    if (*s == r) return s;
  IorSet* s = freeSets.popClient();
  if (!s) s = new IorSet;
  activeSets.append(s->getNode());
  return &s->activate(r, inputs);
}

IorSet* IorStream::findSet(Range const& r) {
  garbageCollect(false);
  for (IorSet* s = activeSets.getHeadClient(); s; s = s->getNext())
    if (*s == r) return s;
  return nullptr;
}

// Matches by the request's address, not by range. When a set is found, the notice's buffer has
// been stored or freed; on null it is still the caller's. If input 0 delivers and input 1 fails
// with 7, the level becomes 7 and record 0 keeps its buffer until the error exit or releaseAll()
// frees it.
IorSet* IorStream::updateSet(MappedReadReq& req, BasicIOTypes::ReadNotify const& n) {
  for (IorSet* s = activeSets.getHeadClient(); s; s = s->getNext()) {
    for (unsigned i = 0; i < s->size(); ++i) {
      IORecord& rec = (*s)[i];
      if (rec.getReadReq() != &req) continue;
      if (n.error != 0 || !n.obuf) {
        s->setReadError(n.error != 0 ? n.error : TlUnknownError);
        // The input is answered: nothing more comes for it.
        req.setReadDone();
        if (n.obuf) obufFree(n.obuf);
      } else if (s->getError() != 0) {
        // The set's output is lost anyway.
        req.setReadDone();
        obufFree(n.obuf);
      } else {
        rec.setObuf(n.obuf);
      }
      return s;
    }
  }
  return nullptr;
}

void IorStream::recycleSet(IorSet& set) {
  activeSets.isolate(set.getNode());
  // The requests go back to the track before the records are emptied, so
  // none stays active for ever.
  set.releaseAll(track);
  set.reset();
  freeSets.append(set.getNode());
}

void IorStream::garbageCollect(bool destroying) {
  bool recycled = true;
  while (recycled) {
    recycled = false;
    for (IorSet* s = activeSets.getHeadClient(); s; s = s->getNext()) {
      // On destruction, a set with an input that was never read, such as one that was only placed,
      // is marked as answered so that it is collected instead of reported.
      if (destroying && !s->wasReadIssued()) s->setCbCalled();
      if (s->isComplete()) {
        recycleSet(*s);
        recycled = true;
        // Recycling moved the set's node to the free list, so getNext() would no longer walk the
        // active one; the scan restarts at the head.
        break;
      }
    }
  }
  unsigned const n = activeSets.size();
  if (n == 0) return;
  if (!destroying && !(tlObjDebug.on(TlDbgBuffer) && n >= dumpThreshold)) return;
  FormatStr text("garbage[%d]={\n", static_cast<int>(n));
  for (IorSet* s = activeSets.getHeadClient(); s; s = s->getNext()) {
    AutoPtr<char> t = s->toString();
    text.format("%s%s", s == activeSets.getHeadClient() ? "" : ",\n", t.get());
  }
  debugMsg("%s\n}\n", text.get());
  ioCheckFailed("garbageCollect", __LINE__, true);
  // Doubling keeps the dumps rare: the first comes at 2 active sets, and if it finds 2, the next
  // waits for 4.
  dumpThreshold = 2 * n;
}

}  // namespace Timeline
