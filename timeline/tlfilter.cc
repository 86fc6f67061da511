#include "timeline/tlfilter.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediarecords.h"
#include "timeline/tlaudiofilter.h"
#include "timeline/tlclip.h"
#include "timeline/tlerrors.h"
#include "timeline/tltrack.h"

namespace Timeline {

constinit FilterRegistry tlFilterRegistry;

FilterFactory FilterRegistry::find(char const* name) const {
  // Keeps the filter classes, and with them their registration, in a
  // static link.
  forceFilterLink();
  FilterFactory f = nullptr;
  if (!name || !lookup(name, f)) return nullptr;
  return f;
}

namespace {

char const kFilterSource[] = "tlfilters";

// A failed check of a filter: logged, then the internal-error report with
// "?" (processing goes on) or "fix me" (the caller returns).
void filterCheckFailed(char const* function, int line, bool goesOn) {
  logIfFalse(false, function, kFilterSource, line);
  internalErrorMethod(goesOn ? "?" : nullptr);
}

typedef VexmarPosix::ScopeLock<TlLock> FilterLock;

}  // namespace

TlBaseFilter::TlBaseFilter(TlTrackDesc& track, Range const& range, char const* name)
    : TlSegment(track, range, name),
      outputChecksum(tlObjDebug.on(TlDbgValidate) ? 1u : 0u),
      inputSets(track),
      readAnchor(*this, &TlBaseFilter::readCb),
      readHook(&readAnchor) {}

TlBaseFilter::~TlBaseFilter() {}

bool TlBaseFilter::refuse(int code, char const* format, ...) {
  va_list args;
  va_start(args, format);
  FormatStr text;
  text.vformat(format, args);
  va_end(args);
  infoMsg("%s", text.get());
  std::string cause = text.get();
  while (!cause.empty() && cause.back() == '\n') cause.pop_back();
  refusal = tlResult(OpResult::WarningType, code, "addFilter", cause.c_str());
  return false;
}

unsigned TlBaseFilter::getTicksPerSample() const { return getTimelineTrack().getTicksPerSample(); }

unsigned TlBaseFilter::getSampleRate() const { return getTimelineTrack().getSampleRate(); }

vendrix_OBUF* TlBaseFilter::copyMemToObuf(unsigned char const* data, unsigned len, vendrix_obAllocationId_t id) {
  if (!data || !len || len > static_cast<unsigned>(INT_MAX)) {
    TL_CHECK(false, "copyMemToObuf");
    return internalErrorReturn<vendrix_OBUF*>(nullptr);
  }
  vendrix_OBUF* ob = obufAllocate(id, static_cast<int>(len));
  if (!ob) {
    TL_CHECK(false, "copyMemToObuf");
    return internalErrorReturn<vendrix_OBUF*>(nullptr);
  }
  int const runs = obufSegmentCount(ob);
  std::vector<vendrix_obufPair_t> pairs(runs > 0 ? static_cast<size_t>(runs) : 0);
  if (runs <= 0 || obufNTranslateHost(ob, pairs.data(), runs) != runs) {
    obufFree(ob);
    TL_CHECK(false, "copyMemToObuf");
    return internalErrorReturn<vendrix_OBUF*>(nullptr);
  }
  unsigned long long done = 0;
  for (vendrix_obufPair_t const& p : pairs) {
    unsigned long long const n = p.length < len - done ? p.length : len - done;
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(p.addr)), data + done, n);
    done += n;
  }
  return ob;
}

bool TlBaseFilter::copyObufToMem(unsigned char* mem, unsigned len, vendrix_OBUF* obuf) {
  int const size = obuf ? obufSize(obuf) : -1;
  int const runs = size > 0 ? obufSegmentCount(obuf) : 0;
  if (!mem || size <= 0 || static_cast<unsigned>(size) > len || runs <= 0) {
    TL_CHECK(false, "copyObufToMem");
    return internalErrorReturn(false);
  }
  std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs));
  if (obufNTranslateHost(obuf, pairs.data(), runs) != runs) {
    TL_CHECK(false, "copyObufToMem");
    return internalErrorReturn(false);
  }
  unsigned long long done = 0;
  for (vendrix_obufPair_t const& p : pairs) {
    if (p.length > len - done) {
      TL_CHECK(false, "copyObufToMem");
      return internalErrorReturn(false);
    }
    std::memcpy(mem + done, reinterpret_cast<void const*>(static_cast<uintptr_t>(p.addr)), p.length);
    done += p.length;
  }
  return true;
}

bool TlBaseFilter::accessRange(unsigned clipIndex, unsigned long long sample, unsigned count, Range& out) const {
  TlTrackDesc& track = getTimelineTrack();
  TlClipDesc const* clip = clipIndex < track.getNumClips() ? track.getNativeClip(clipIndex) : nullptr;
  if (!clip) return false;
  out = Range(track.mediaTimelineToAccessTimeline(*clip, static_cast<long long>(sample)), count);
  return true;
}

bool TlBaseFilter::getMediaOffset(unsigned depth, TlClipDesc const& clip, MediaPlayReq const& req,
                                  MediaSampleDesc& desc, bool& handled, OpResult& result) {
  result = OpResult();
  TlTrackDesc& track = getTimelineTrack();
  Range const r(track.mediaTimelineToAccessTimeline(clip, req.sample), req.count);
  if (tlObjDebug.on(TlDbgRead)) {
    AutoPtr<char> name = getTlName();
    debugMsg("%*s%s.getOff(trk%d,clp%d,%ds@%lld)==>\n", static_cast<int>(depth * 2), "", name.get(),
             static_cast<int>(track.indexOf()), static_cast<int>(clip.indexOf()), static_cast<int>(req.count),
             static_cast<long long>(req.sample));
  }
  TlSegmentVec inputs;
  if (!getChildren(r, inputs)) return false;
  if (!readHook) {
    filterCheckFailed("getMediaOffset", __LINE__, false);
    return false;
  }
  // The inputs answer without the timeline's lock: they ask their
  // providers, and a provider's I/O thread holds the provider's locks when
  // it completes a read into this timeline.
  struct Answer {
    MediaSampleDesc desc;
    MediaIdRec* mediaId = nullptr;
    unsigned wrapType = 0;
    bool handled = false;
  };
  FixedMinVector<Answer, 2u> answers(inputs.size());
  desc.sampleCount = 0;
  for (unsigned i = 0; i < inputs.size(); ++i) {
    Answer& a = answers[i];
    // Each input is asked for what it holds of the span: an input that ends
    // inside it (the one fading out, at the filter's end) gives a shorter
    // buffer, which the filter mixes over its length.
    long long const left = inputs[i]->getTimelineRange().end() - r.start;
    unsigned const count = left > 0 && left < static_cast<long long>(req.count) ? static_cast<unsigned>(left) : req.count;
    MediaPlayReq const part(req.sample, count, req.agent, req.wrapped, req.adjustedOffsets);
    if (!inputs[i]->getMediaOffset(depth + 1, clip, part, a.desc, a.handled, result)) {
      desc = a.desc;
      filterCheckFailed("getMediaOffset", __LINE__, false);
      return false;
    }
    if (!a.handled) {
      filterCheckFailed("getMediaOffset", __LINE__, true);
      continue;
    }
    if (a.desc.sampleCount > desc.sampleCount) desc = a.desc;
    a.mediaId = inputs[i]->getIdMapAtTimeline(r.start, UseRollout).mediaId;
    a.wrapType = inputs[i]->getEssenceWrapType();
    handled = true;
  }
  // The input that shows most of the span gets the first record: the output
  // is made in that record's buffer (on a synchronous read, the caller's
  // own), so an input that ends inside the span adds to it over its own
  // length and the span keeps the length of the longest. Equal inputs keep
  // their order.
  FixedMinVector<unsigned, 2u> order;
  for (unsigned i = 0; i < inputs.size(); ++i) {
    unsigned at = order.size();
    while (at > 0 && answers[order[at - 1]].desc.sampleCount < answers[i].desc.sampleCount) --at;
    order.push_back(i);
    for (unsigned k = order.size() - 1; k > at; --k) std::swap(order[k], order[k - 1]);
  }
  TlSegmentVec ordered;
  for (unsigned k = 0; k < order.size(); ++k) ordered.push_back(inputs[order[k]]);
  FilterLock lock(track.getOwner().getLok());
  IorSet* set = inputSets.allocSet(r, ordered);
  if (!set) {
    filterCheckFailed("getMediaOffset", __LINE__, false);
    return false;
  }
  for (unsigned i = 0; i < set->size(); ++i) {
    IORecord& rec = (*set)[i];
    // Each record takes its own input's answer. A record whose read is under
    // way (a second offset call for a range being read) keeps its binding.
    unsigned j = 0;
    while (j < inputs.size() && inputs[j].get() != rec.getSegment()) ++j;
    if (j == inputs.size() || !answers[j].handled || !rec.getReadReq() || rec.wasReadIssued()) continue;
    rec.setGetOffsetDone(answers[j].desc, *readHook);
    rec.setEssenceWrapType(answers[j].wrapType);
    rec.setMediaId(answers[j].mediaId);
  }
  return true;
}

OpResult TlBaseFilter::vaRead(MediaReadReq const& req, bool& handled) const {
  TlTrackDesc& track = getTimelineTrack();
  TlLock& lok = track.getOwner().getLok();
  IorSet* set = nullptr;
  unsigned n = 0;
  {
    FilterLock lock(lok);
    Range r;
    if (!accessRange(req.sample.clip, req.sample.sample, req.sample.sampleCount, r)) {
      filterCheckFailed("vaRead", __LINE__, false);
      return tlWarning(TlInternalError, "vaRead");
    }
    set = inputSets.findSet(r);
    if (!set || !set->isPlaced()) {
      // No offset was placed for this range (or not in every input, or a
      // read of it is under way).
      filterCheckFailed("vaRead", __LINE__, false);
      return OpResult();
    }
    // Every record is bound before the first read goes out, so the set
    // cannot look finished while reads are still to be issued.
    for (unsigned i = 0; i < set->size(); ++i) (*set)[i].udpateReadPending(req);
    set->setAnswerOwed(true);
    n = set->size();
  }
  if (tlObjDebug.on(TlDbgRead)) {
    AutoPtr<char> name = getTlName();
    AutoPtr<char> text = req.sample.toString(MediaSampleInMovie::brief);
    debugMsg("%s.vaRead: req={%s}...\n", name.get(), text.get());
  }
  handled = true;
  for (unsigned i = 0; i < n; ++i) {
    // Once the last read is out, the set belongs to the completions.
    IORecord& rec = (*set)[i];
    bool issued = false;
    OpResult const r = rec.vaRead(issued);
    if (r.success() && issued) continue;
    // This input and those after it will not answer: the read is refused,
    // and once the reads already out are in, the set goes.
    FilterLock lock(lok);
    set->setReadError(TlInternalError);
    set->setAnswerOwed(false);
    for (unsigned j = i; j < set->size(); ++j)
      if (MappedReadReq* m = (*set)[j].getReadReq()) m->setReadDone();
    handled = false;
    if (!set->anyPending()) failedFilterLokd(*set);
    break;
  }
  return OpResult();
}

OpResult TlBaseFilter::vaRead(MappedReadReq&, bool& handled) const {
  // The record stays with the caller, which returns it.
  handled = false;
  filterCheckFailed("vaRead", __LINE__, false);
  return OpResult();
}

bool TlBaseFilter::readCb(BasicIOTypes::ReadNotify const& n) {
  TlTrackOwner& owner = getTimelineTrack().getOwner();
  FilterLock lock(owner.getLok());
  MappedReadReq* mrr = owner.convertToMrrLokd(n);
  if (!mrr) return false;
  IorSet* set = inputSets.updateSet(*mrr, n);
  if (!set) {
    if (n.obuf) obufFree(n.obuf);
    owner.leakMrrLokd(*mrr);
    return false;
  }
  if (set->isReadDone()) {
    if (set->getError() != 0)
      failedFilterLokd(*set);
    else
      runAsyncFilterLokd(*set);
  } else if (set->getError() != 0 && !set->anyPending()) {
    failedFilterLokd(*set);
  }
  return true;
}

bool TlBaseFilter::failedFilterLokd(IorSet& set) const {
  for (unsigned i = 0; i < set.size(); ++i) set[i].freeObuf();
  // The last input still on its way ends the read.
  if (set.anyPending()) return true;
  if (set.getError() == 0) set.setReadError(TlInternalError);
  set.callOrigCbOnError(getTimelineTrack());
  inputSets.recycleSet(set);
  return true;
}

OpResult TlBaseFilter::failedVsRead(IorSet& set, bool& handled) const {
  set.setVsReadDone(getTimelineTrack());
  inputSets.recycleSet(set);
  filterCheckFailed("vsRead", __LINE__, true);
  // The buffer holds unfiltered samples at best: not an answer.
  handled = false;
  return OpResult();
}

OpResult TlBaseFilter::vsRead(MediaSampleInMovie const& loc, MediaIoBuf& buf, bool& handled) const {
  handled = false;
  TlLock& lok = getTimelineTrack().getOwner().getLok();
  IorSet* set = nullptr;
  unsigned n = 0;
  {
    FilterLock lock(lok);
    Range r;
    if (accessRange(loc.clip, loc.sample, loc.sampleCount, r)) set = inputSets.findSet(r);
    if (!set || !set->isPlaced()) {
      filterCheckFailed("vsRead", __LINE__, false);
      return OpResult();
    }
    for (unsigned i = 0; i < set->size(); ++i) (*set)[i].udpateReadPending(loc);
    n = set->size();
  }
  if (tlObjDebug.on(TlDbgRead)) {
    AutoPtr<char> name = getTlName();
    AutoPtr<char> text = loc.toString(MediaSampleInMovie::brief);
    debugMsg("%s.vsRead: req={%s}...\n", name.get(), text.get());
  }
  // The inputs are read without the lock, the first into the caller's
  // buffer; the filter then runs under the lock, so two readers never share
  // the filter's buffers.
  FixedMinVector<MediaIoBuf, 2u> extra(n);
  bool ok = true;
  handled = true;
  for (unsigned i = 0; i < n && handled; ++i) {
    OpResult const r = (*set)[i].vsRead(handled, i == 0 ? buf : extra[i]);
    if (!r) ok = false;
  }
  FilterLock lock(lok);
  if (!ok || !handled) {
    set->setReadError(TlInternalError);
    return failedVsRead(*set, handled);
  }
  for (unsigned i = 0; i < n; ++i)
    if (!nonConstFilter()->notifyVsReadDone((*set)[i], i == 0 ? buf : extra[i])) return failedVsRead(*set, handled);
  if (!nonConstFilter()->runSyncFilterLokd(*set)) return failedVsRead(*set, handled);
  set->setVsReadDone(getTimelineTrack());
  inputSets.recycleSet(*set);
  return OpResult();
}

OpResult TlBaseFilter::subClip(Range const& r, double& precharge) {
  Range const before = range;
  // The inputs are cut as every segment is, keeping their lead-ins.
  OpResult result = TlSegment::subClip(r, precharge);
  if (!result) return result;
  // The filter itself keeps only what the cut leaves of its range: a lead-in
  // is an input's, never part of the filter's work. One the cut empties is
  // taken out by its parent; one it leaves whole keeps its plan.
  Range const kept = before.intersect(r);
  range = r.end() <= before.start || r.start >= before.end() ? Range(before.start, 0) : kept;
  if (range.length == 0 || range == before) return result;
  if (init() && finalize()) return OpResult();
  return tlResult(OpResult::ErrorType, TlInternalError, "subClip", "the filter's plan does not hold for the cut");
}

bool TlBaseFilter::subClip(Range const& r) {
  Range const n = range.intersect(r);
  if (n == range) return true;
  range = n;
  return init() && finalize();
}

}  // namespace Timeline
