// The write-request queue of the essence lookups.
//
// A recorded sample whose place in the container is not final yet gets a
// provisional (negative) offset from the indexer and a write request keyed
// by that offset and by its edit unit and element. Its bytes (from the
// media object's write) and its final offset (from the container's offset
// event) then arrive in either order; whichever comes second writes the
// sample through the media object's file list and recycles the request.
//
// Ownership of a buffer descriptor handed to write(): true means the lookup
// took it (stored in the request, or written); false means it did not, and
// the caller frees it. A sample written at once whose write fails answers
// false, so the bytes go to the file list as a duplicate descriptor and the
// caller's own descriptor stays the caller's to free.
//
// wrReqLock guards both lists and every request; it comes after the stream
// indexer's lock (offset events arrive under it) and is held while a ready
// request is written.
#include <cstdint>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/boundedtext.h"
#include "mediatypes.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "streams/obuf.h"

namespace mxflookupqueue_detail {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;
typedef MxfMediaLookup::WriteReq WriteReq;

// A prewrapped sample carries its own key and 4-byte length in front of the
// value: it is written this far before the value offset.
constexpr int kPrewrapKl = 20;
// Texts of a request and of a lookup's name are cut at these sizes.
constexpr size_t kReqTextSize = 256;
constexpr size_t kNameSize = 128;

char const* bufKindName(uint32_t kind) {
  static char const* const names[] = {"nobuf", "heap", "obuf"};
  return kind < sizeof names / sizeof names[0] ? names[kind] : "?buf";
}

bool delayedWriteDbg() { return mxfDebug.on(mxfDbgDelayedWrite); }

// "  req%d: %s\n" for each pending request, oldest first; the caller holds
// the queue's lock.
void dumpLokd(DLinkedList<WriteReq> const& pending) {
  int n = 0;
  for (WriteReq* r = pending.getHeadClient(); r; r = r->getNext()) {
    AutoPtr<char> text = r->toString();
    debugMsg("  req%d: %s\n", ++n, text.get());
  }
}

}  // namespace mxflookupqueue_detail

// ---- MxfMediaLookup::WriteReq ----

MxfMediaLookup::WriteReq::WriteReq() : node(*this) { reset(); }

MxfMediaLookup::WriteReq::~WriteReq() { reset(); }

void MxfMediaLookup::WriteReq::init(SizeAndOff const& szOff) {
  reqOffset = static_cast<long long>(szOff.offset);
  desc.chunks[0].offset = szOff.offset;
  eu = szOff.eu;
  elemIndex = szOff.elemIndex;
}

bool MxfMediaLookup::WriteReq::set(MxfTypes::GcOffsetEvent const& event) {
  desc.chunks[0].offset = event.getValueFileOffset();
  return ready();
}

bool MxfMediaLookup::WriteReq::set(MediaSampleInMovie const& sample) {
  uint64_t const offset = desc.chunks[0].offset;
  desc = sample;
  desc.chunks[0].offset = offset;
  return ready();
}

bool MxfMediaLookup::WriteReq::set(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  if (bufKind != noBuf) return false;
  bufKind = obufBuf;
  obuf = buffer;
  return set(sample);
}

bool MxfMediaLookup::WriteReq::set(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  if (bufKind != noBuf) return false;
  bufKind = heapBuf;
  ioBuf = buffer;
  return set(sample);
}

// Offsets start at 1: 0 is never a final place (and a negative one is
// provisional).
bool MxfMediaLookup::WriteReq::hasOffset() const { return static_cast<long long>(desc.chunks[0].offset) >= 1; }

bool MxfMediaLookup::WriteReq::matches(MxfTypes::GcOffsetEvent const& event) const {
  return event.getEditUnit() == eu && event.getElemIndex() == elemIndex;
}

bool MxfMediaLookup::WriteReq::matches(MediaSampleInMovie const& sample) const {
  return static_cast<long long>(sample.chunks[0].offset) == reqOffset;
}

void MxfMediaLookup::WriteReq::adjustOffset(int delta) {
  desc.chunks[0].offset += static_cast<uint64_t>(static_cast<int64_t>(delta));
}

void MxfMediaLookup::WriteReq::reset() {
  if (bufKind == heapBuf) ioBuf.freeBuf();
  else if (bufKind == obufBuf) obufFree(obuf);
  obuf = nullptr;
  bufKind = noBuf;
  eu = ~0ull;
  reqOffset = -1;
  elemIndex = ~0u;
}

OpResult MxfMediaLookup::WriteReq::write(MediaObj& obj) {
  AutoPtr<char> text;
  if (mxflookupqueue_detail::delayedWriteDbg()) text = toString();
  OpResult res;
  bool ok = false;
  if (bufKind == obufBuf) {
    // The base write, not the object's own: that one would route the
    // sample back here. The descriptor is the file list's from now on.
    res = obj.MediaObj::vaWrite(desc, obuf);
    ok = res.success();
    obuf = nullptr;
    bufKind = noBuf;
  } else if (bufKind == heapBuf) {
    res = obj.MediaObj::vsWrite(desc, ioBuf);
    ok = res.success();
  }
  if (!ok || text.get()) {
    FormatStr line("%s: write %s==>%s", obj.getPath(nullptr), text.get() ? text.get() : "", ok ? "ok" : "fail");
    if (!ok && res.success())
      res = mxfLookupNote(OpResult::ErrorType, 1, "MxfMediaLookup::WriteReq::write", __LINE__, line.get());
    else
      debugMsg("%s\n", line.get());
  }
  return res;
}

AutoPtr<char> MxfMediaLookup::WriteReq::toString() const {
  BoundedText<mxflookupqueue_detail::kReqTextSize> text;
  text.add("%s,e=%lld/%d@%lld,clp={", mxflookupqueue_detail::bufKindName(bufKind), static_cast<long long>(eu),
           static_cast<int>(elemIndex), reqOffset);
  AutoPtr<char> sample = desc.toString(MediaSampleInMovie::brief);
  text.add("%s", sample.get());
  text.add("}");
  return text.release();
}

// ---- the lookup's write path ----

bool MxfMediaLookup::addSamples(SizeAndOffReq& request, OpResult& result) {
  result = OpResult();
  SizeAndOff& r = request.result;
  MxfIndexer* indexer = getIndex();
  MxfLookupMovie& obj = clip_->getOwnerMovie();
  int code = 0;
  // Why, for the note: each is the writer's own failure, not the caller's.
  char const* why = "";
  if (!indexer) {
    code = 1;
    why = "the track has no index";
  } else {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(indexer->getLok());
    if (!indexer->addCapacityLokd(r.eu, obj.getLok())) {
      code = 2;
      why = "the index cannot grow to hold the edit unit";
    } else {
      if (indexer->actionNeeded()) {
        // The file's layout changed: the header metadata is written out
        // before essence goes on.
        obj.setWrapperCacheBlocks(true);
        obj.flush(nullptr, false);
        indexer->clearStateLokd();
      }
      if (!indexer->addSamplesLokd(request)) {
        code = 2;
        why = "the container cannot place the element (the log says why)";
      } else if (static_cast<long long>(r.offset) < 0) {
        // The failure below says what happened; the queue's own warning
        // goes its own way.
        OpResult queued;
        if (!allocWriteReq(r, queued)) {
          code = 2;
          why = "too many writes wait for their place";
        }
      }
    }
    unloadPartitionTask();
  }
  if (code == 0) return true;

  MxfLookupTrack& track = clip_->getOwnerTrack();
  MxfTypes::EsWrapType const wrap = indexer ? indexer->getWrapType() : MxfTypes::uninitializedWrap;
  FormatStr text("%s track(%d(%s)).addSamples(%lld,%d,%s) failed: %s; canceling further updates", obj.getPath(nullptr),
                 static_cast<int>(track.indexOf()), MediaNames::get(track.getType()), static_cast<long long>(r.eu),
                 static_cast<int>(r.count), MxfTypes::getName(wrap), why);
  obj.noteUnfinished(text.get());
  obj.setReadOnly();
  // Code 1, "internal error", whatever failed: the writer's fault, never
  // an unknown one.
  result = mxfLookupNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "MxfMediaLookup::addSamples",
                         __LINE__, text.get());
  return false;
}

MxfMediaLookup::WriteReq* MxfMediaLookup::allocWriteReq(SizeAndOff const& szOff, OpResult& result) {
  using namespace mxflookupqueue_detail;
  result = OpResult();
  Hold hold(wrReqLock_);
  unsigned const pending = wrReqAlloc_.size();
  if (pending >= kMaxPendingWrites) {
    MxfLookupTrack& track = clip_->getOwnerTrack();
    FormatStr text("%s track(%d(%s)).allocWriteReq() failed; too many pending write requests (%d)",
                   clip_->getOwnerMovie().getPath(nullptr), static_cast<int>(track.indexOf()),
                   MediaNames::get(track.getType()), static_cast<int>(pending));
    // Nothing of the backlog is written: each request frees its buffer.
    while (WriteReq* r = wrReqAlloc_.popClient()) delete r;
    result = mxfLookupNote(OpResult::WarningType, 1, "MxfMediaLookup::allocWriteReq", __LINE__, text.get());
    return nullptr;
  }
  WriteReq* r = wrReqFree_.popClient();
  if (!r) r = new WriteReq;
  wrReqAlloc_.append(r->getNode());
  r->init(szOff);
  if (mxfDebug.on(mxfDbgDelayedWriteAlloc)) {
    AutoPtr<char> name = getWriteReqName();
    AutoPtr<char> text = r->toString();
    debugMsg("%s: alloc wr req%d: %s\n", name.get(), static_cast<int>(wrReqAlloc_.size()), text.get());
  }
  return r;
}

bool MxfMediaLookup::offsetCb(MxfTypes::GcOffsetEvent const& event) {
  using namespace mxflookupqueue_detail;
  Hold hold(wrReqLock_);
  bool const dbg = delayedWriteDbg();
  WriteReq* r = findWriteReqLokd(event);
  if (!r) {
    // The usual case: the element's offset was final when it was added.
    if (dbg && !wrReqAlloc_.empty()) {
      AutoPtr<char> name = getWriteReqName();
      AutoPtr<char> text = event.toString();
      debugMsg("%s: ev ignored: %s, dlyWrt.sz=%d\n", name.get(), text.get(), static_cast<int>(wrReqAlloc_.size()));
      dumpLokd(wrReqAlloc_);
    }
    return true;
  }
  if (!r->set(event)) {
    if (dbg) {
      AutoPtr<char> name = getWriteReqName();
      AutoPtr<char> text = r->toString();
      debugMsg("%s: cb wr !rdy: %s, dlyWrt.sz=%d\n", name.get(), text.get(), static_cast<int>(wrReqAlloc_.size()));
    }
    return true;
  }
  if (isPrewrapped()) r->adjustOffset(-kPrewrapKl);
  AutoPtr<char> text;
  if (dbg) text = r->toString();
  OpResult res = r->write(clip_->getOwnerMovie());
  if (res) essenceTracker_.notifyWrite(r->getDesc());
  freeWriteReqLokd(*r);
  if (dbg) {
    AutoPtr<char> name = getWriteReqName();
    debugMsg("%s: cb wr rdy: %s, dlyWrt.sz=%d\n", name.get(), text.get(), static_cast<int>(wrReqAlloc_.size()));
  }
  return res.success();
}

bool MxfMediaLookup::write(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  using namespace mxflookupqueue_detail;
  Hold hold(wrReqLock_);
  WriteReq* r = findWriteReqLokd(sample);
  if (r && !r->hasMem()) {
    if (r->hasOffset()) {
      // The final offset is known: the sample goes out now. The file list
      // takes the duplicate whatever happens, so that a failed write leaves
      // the caller's descriptor to the caller, as every false answer does.
      r->set(sample, obufDup(buffer));
      if (isPrewrapped()) r->adjustOffset(-kPrewrapKl);
      OpResult res = r->write(clip_->getOwnerMovie());
      essenceTracker_.notifyWrite(sample);
      freeWriteReqLokd(*r);
      if (!res) return false;
      obufFree(buffer);
      return true;
    }
    r->set(sample, buffer);
    if (delayedWriteDbg()) {
      AutoPtr<char> name = getWriteReqName();
      AutoPtr<char> text = r->toString();
      debugMsg("%s: write !rdy: %s%s\n", name.get(), "", text.get());
    }
    return true;
  }
  // No request for the sample, or one that holds a buffer already: nothing
  // is written and the descriptor stays the caller's.
  if (delayedWriteDbg()) {
    AutoPtr<char> name = getWriteReqName();
    AutoPtr<char> text = r ? r->toString() : sample.toString(MediaSampleInMovie::brief);
    debugMsg("%s: write !rdy: %s%s\n", name.get(), r ? "" : text.get(), r ? text.get() : ",no req");
  }
  return false;
}

bool MxfMediaLookup::write(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  using namespace mxflookupqueue_detail;
  Hold hold(wrReqLock_);
  bool const dbg = delayedWriteDbg();
  WriteReq* r = findWriteReqLokd(sample);
  if (r && !r->hasMem()) {
    if (r->set(sample, buffer)) {
      // A prewrapped sample starts at its key, as on the other two paths.
      if (isPrewrapped()) r->adjustOffset(-kPrewrapKl);
      OpResult res = r->write(clip_->getOwnerMovie());
      essenceTracker_.notifyWrite(sample);
      if (dbg) {
        AutoPtr<char> name = getWriteReqName();
        AutoPtr<char> text = r->toString();
        AutoPtr<char> full = sample.toString(MediaSampleInMovie::full);
        debugMsg("%s: wr rdy: %s, desc=%s\n", name.get(), text.get(), full.get());
      }
      freeWriteReqLokd(*r);
      return res.success();
    }
    if (dbg) {
      AutoPtr<char> name = getWriteReqName();
      AutoPtr<char> text = r->toString();
      debugMsg("%s: wr !rdy: %s%s\n", name.get(), "", text.get());
    }
    return true;
  }
  if (dbg) {
    AutoPtr<char> name = getWriteReqName();
    AutoPtr<char> text = r ? r->toString() : sample.toString(MediaSampleInMovie::brief);
    debugMsg("%s: wr !rdy: %s%s\n", name.get(), r ? "" : text.get(), r ? text.get() : ",no req");
  }
  return false;
}

// The tracker takes no lock of its own: the queue's serialises its updates.
void MxfMediaLookup::notifyWrite(MediaSampleInMovie const& sample) {
  mxflookupqueue_detail::Hold hold(wrReqLock_);
  essenceTracker_.notifyWrite(sample);
}

MxfMediaLookup::WriteReq* MxfMediaLookup::findWriteReqLokd(MxfTypes::GcOffsetEvent const& event) {
  for (WriteReq* r = wrReqAlloc_.getHeadClient(); r; r = r->getNext())
    if (r->matches(event)) return r;
  return nullptr;
}

MxfMediaLookup::WriteReq* MxfMediaLookup::findWriteReqLokd(MediaSampleInMovie const& sample) {
  for (WriteReq* r = wrReqAlloc_.getHeadClient(); r; r = r->getNext())
    if (r->matches(sample)) return r;
  return nullptr;
}

void MxfMediaLookup::freeWriteReqLokd(WriteReq& request) {
  request.reset();
  wrReqAlloc_.isolate(request.getNode());
  wrReqFree_.append(request.getNode());
}

void MxfMediaLookup::dumpWriteReq() {
  mxflookupqueue_detail::Hold hold(wrReqLock_);
  mxflookupqueue_detail::dumpLokd(wrReqAlloc_);
}

AutoPtr<char> MxfMediaLookup::getWriteReqName() const {
  BoundedText<mxflookupqueue_detail::kNameSize> text;
  text.add("%s", clip_->getOwnerMovie().getPath(nullptr));
  text.add(",mid%p,trk%d,clp%d", static_cast<void*>(clip_->getMediaId()),
           static_cast<int>(clip_->getOwnerTrack().indexOf()), static_cast<int>(clip_->indexOf()));
  return text.release();
}

unsigned MxfMediaLookup::getPendingWriteCount() const {
  mxflookupqueue_detail::Hold hold(wrReqLock_);
  return wrReqAlloc_.size();
}

void MxfMediaLookup::drainWriteReqs() {
  mxflookupqueue_detail::Hold hold(wrReqLock_);
  if (!wrReqAlloc_.empty()) {
    AutoPtr<char> clip = clip_->toString();
    // Called from the destructor: the framework's track, as there.
    errorMsg("%s: %d delayed write for %s\n", clip_->getTrack()->getObj()->getPath(nullptr),
             static_cast<int>(wrReqAlloc_.size()), clip.get());
    // Not written: each request frees its buffer.
    while (WriteReq* r = wrReqAlloc_.popClient()) {
      AutoPtr<char> text = r->toString();
      errorMsg("  %s\n", text.get());
      delete r;
    }
  }
  while (WriteReq* r = wrReqFree_.popClient()) delete r;
}
