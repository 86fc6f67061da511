// The generic container of a file being written: placing the elements of
// frame-wrapped edit units and telling the stream's indexer, in edit-unit
// order, where they ended up; appending the samples of a clip; growing the
// container with its filler; and refusing to move once it holds essence.
#include "mxf/index/mxfgcwriter.h"

#include <algorithm>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mxf/index/mxfgcwindow.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/klv/smptetypes.h"

namespace mxfgcwriter_detail {

// Failed consistency checks of the container layer name this source.
constexpr char const* kSource = "container";
// klvDebug bit "eu stall": the waiting edit units are shown when a walk
// over them stops.
constexpr unsigned kEuStallBit = 25;
// A clip-wrapped container's length is coded in at least this many bytes,
// so that it can grow in place.
constexpr unsigned kClipBerSize = 6;
// The smallest filler KLV (key and a one-byte length) named in the
// refusal of an element too large for its slot.
constexpr unsigned kMinFiller = 17;

// One clamp for the refusals of elements larger than their slot: a stream
// configured wrongly would repeat it for every edit unit.
MsgClamp& configClamp() {
  static MsgClamp clamp;
  return clamp;
}

// The least room a container being recorded keeps ahead of its content.
constexpr unsigned long long kMinRoomAhead = 1ull << 20;

// The room a container being recorded keeps ahead of its content of length
// bytes. The room is the value of the growable filler behind it, whose
// bytes are never written: until the recording ends, the partitions behind
// it lie that far past the last essence, and a recording killed meanwhile
// leaves the room as a hole counted in the file's size. So it follows what
// the container holds, an eighth of it and at least kMinRoomAhead, and
// never more than the stream's step (its bit rate over the file's
// container size). The container grows in place about fifty times before
// its room reaches that step, and once a step after that, as before.
unsigned long long roomAhead(unsigned long long length, unsigned long long step) {
  return std::min(step, std::max(kMinRoomAhead, length / 8));
}

// The capacity after growing by whole rooms ahead until length fits: a room
// may be smaller than an edit unit (a stream whose bit rate is not known
// grows by the key-and-length allowance alone). Without a step, just
// enough.
unsigned long long grownCapacity(unsigned long long capacity, unsigned long long length, unsigned long long step) {
  if (length <= capacity) return capacity;
  step = roomAhead(length, step);
  if (step == 0) return length;
  return capacity + (length - capacity + step - 1) / step * step;
}

}  // namespace mxfgcwriter_detail

// ---- construction ----

MxfGcWriterNode::MxfGcWriterNode(MxfPartPackNode& partition, MxfIndexer& indexer, MxfGcWriterNode* previous)
    : MxfGcNode(partition, indexer, indexer.getGcStartLabel()),
      window_(new GcWindow(indexer.getElemInfoVec(), indexer.isAllCbe(), partition.getKagSize())) {
  klv().setULPair(indexer.getGcStartUL());
  klv().setAlias("esContainer");
  if (indexer.getWrapType() == clipWrap) {
    klv().setValueLength(BER(0, mxfgcwriter_detail::kClipBerSize));
    if (MxfPagingInfo* page = getPageInfo()) page->setKlOffset(getPart1Size());
  } else {
    klv().setLengthNoEncode(0);
  }
  if (previous) {
    // The stream goes on where the previous container ends.
    unsigned long long const end = previous->getStreamEndOffset();
    setEuOffset(previous->getEndUnit());
    setStreamOffset(end);
    partition.setBodyOffset(end);
  } else {
    setStreamOffset(0);
    setEuOffset(0);
  }
  setStreamLength(0, certain);
  setNumEu(0, certain);
  if (StreamInstance* sid = indexer.getBodySid()) partition.setBodySid(sid->getSid());
  indexer.add(*this);
}

MxfGcWriterNode::~MxfGcWriterNode() {}

bool MxfGcWriterNode::isFrameWrapped() const {
  MxfIndexer const* ix = getIndexer();
  return ix && ix->getWrapType() == frameWrap;
}

// ---- capacity ----

bool MxfGcWriterNode::createComplete(unsigned long long step) {
  growFiller_ = dynamic_cast<MxfDynFillerNode*>(getSibling());
  unsigned long long const length = getValueLength();
  return setCapacity(length + mxfgcwriter_detail::roomAhead(length, step));
}

void MxfGcWriterNode::removeGrowFiller() {
  if (auto* filler = dynamic_cast<MxfDynFillerNode*>(getSibling())) {
    filler->removeSelf();
    delete filler;
  }
  growFiller_ = nullptr;
}

bool MxfGcWriterNode::setCapacity(unsigned long long capacity) {
  unsigned long long const length = getValueLength();
  if (length > capacity) return false;
  capacity_ = capacity;
  if (!growFiller_) return true;
  return growFiller_->resetSize(SizeReserve(capacity - length, 0));
}

// ---- frame wrapping ----

unsigned MxfGcWriterNode::addFrameWrapElem(ElemInfoXtraVec const& elems, SizeAndOffReq& req) {
  using namespace mxfgcwriter_detail;
  SizeAndOff& r = req.result;
  unsigned const i = r.elemIndex;
  MxfPagingInfo* page = getPageInfo();
  if (!logIfFalse(i < elems.size() && page != nullptr, "addFrameWrapElem", kSource, __LINE__)) return 0;
  // An element of unknown size has no place.
  if (!logIfFalse(r.size >= 0, "addFrameWrapElem", kSource, __LINE__)) return 0;
  unsigned const kl = SlotDesc::klSizeOf(elems[i]), value = static_cast<unsigned>(r.size);
  unsigned long long const eu = r.eu;

  EditUnit* u = window_->getEditUnit(eu, true);
  if (!u) {
    // Completed and gone: the indexer answers from the index.
    if (eu < window_->getFirstIndex()) return 2;
    errorMsg("frameWrap(trk=0x%04x,eu=%lld) missed window={%s}\n", static_cast<unsigned>(elems[i].id.getTrackNumber()),
             static_cast<long long>(eu), window_->toString().get());
    return 0;
  }
  // The template was made from an element table that has grown since.
  if (!logIfFalse(i < u->size(), "addFrameWrapElem", kSource, __LINE__)) return 0;
  u->setTimecode(r.timecode, elems.getTcIndex());
  unsigned long long const end = page->getEuEnd();
  if (end + 1 < eu) {
    errorMsg("%s: addSamples(%s) leaves a gap starting w/ eu%lld\n", getMoviePath(), r.toString().get(),
             static_cast<long long>(end));
    return 0;
  }
  SlotDesc& s = (*u)[i];
  if (s.exceedsPlan(kl, value)) {
    // No room for the filler of the slot's planned length: the slots after
    // it are placed already.
    configClamp().error("%s: (kl=%d)+(essenceSz=%d)+(filler=%d)=%d>config sz=%d\n", getMoviePath(),
                        static_cast<int>(kl), static_cast<int>(value), static_cast<int>(kMinFiller),
                        static_cast<int>(kl + value + kMinFiller), static_cast<int>(s.valueSize));
    return 0;
  }
  if (end == eu) page->addEditUnits(1, callerNode);

  r.offset = getValueOffset() + (s.streamOffset - page->getStreamOffset()) + kl;
  s.setSlotSize(kl, value);
  if (!notifyCompleteEditUnits(req.agent)) return 0;
  // Not final yet: the lookup keeps the sample until its event arrives.
  if (!s.isLocated()) r.negateOffset();
  return 1;
}

bool MxfGcWriterNode::notifyCompleteEditUnits(MediaAgent agent) {
  using namespace mxfgcwriter_detail;
  MxfPagingInfo* page = getPageInfo();
  GcWindow& w = *window_;
  unsigned long long p = ~0ull;
  unsigned long long n = w.getUnnotifiedStart();
  long long stalled = 0;
  bool incomplete = false;
  for (; n < w.getEndEu(); ++n) {
    EditUnit* v = w.getEditUnit(n, false);
    if (!logIfFalse(v != nullptr, "notifyCompleteEditUnits", kSource, __LINE__)) return false;
    unsigned ready = 0;
    bool stall = false;
    // Each slot begins where the one before it ends, across edit units.
    for (unsigned j = 0; j < v->size() && !stall; ++j) {
      SlotDesc& s = (*v)[j];
      if (!s.setLocation(p)) {
        stall = true;
        stalled = static_cast<long long>(w.getEndEu() - n);
        break;
      }
      if (s.isReady()) ++ready;
      p = s.getStreamEndOffset();
    }
    if (stall || ready != v->size()) {
      incomplete = true;
      break;
    }

    unsigned long long f = getValueOffset() + (v->getStreamOffset() - page->getStreamOffset());
    GcOffsetEvent ev(this, agent, n, v->getTimecode());
    for (unsigned j = 0; j < v->size(); ++j) {
      SlotDesc& s = (*v)[j];
      s.setNotified();
      if (!offsetCb_) continue;
      ev.set(j, s.streamOffset, f, s.klSize, s.valueSize, s.fillerSize);
      offsetCb_->callCb(ev);
      f += s.getSlotSize();
    }

    unsigned long long const length = v->getStreamEndOffset() - page->getStreamOffset();
    if (length > capacity_ &&
        !logIfFalse(setCapacity(grownCapacity(capacity_, length, getIndexer()->getGcSizeIncrement())),
                    "notifyCompleteEditUnits", kSource, __LINE__))
      return false;
    klv().setLengthNoEncode(length);
    page->setStreamLength(length, certain, callerNode);
    w.setNotified(n);
    if (!logIfFalse(w.setStreamEndOffset(v->getStreamEndOffset()), "notifyCompleteEditUnits", kSource, __LINE__))
      return false;
    w.trimWindow();
  }
  if (incomplete && klvDebug.on(kEuStallBit)) {
    debugMsg("stall=%deu:\n", static_cast<int>(stalled));
    for (unsigned long long m = n; m < w.getEndEu(); ++m)
      if (EditUnit const* v = w.getEditUnit(m, false)) debugMsg("  %s\n", v->toString(m).get());
  }
  return true;
}

bool MxfGcWriterNode::endIsAligned() const {
  if (!isFrameWrapped()) return true;
  return window_->getUnnotifiedStart() == window_->getEndEu();
}

// ---- clip wrapping ----

bool MxfGcWriterNode::addClipWrapSamples(SizeAndOffReq& req) {
  using namespace mxfgcwriter_detail;
  SizeAndOff& r = req.result;
  MxfPagingInfo* page = getPageInfo();
  // Samples are appended in order only.
  if (!logIfFalse(page != nullptr && r.eu == page->getEuEnd(), "addClipWrapSamples", kSource, __LINE__)) return false;
  if (!logIfFalse(r.size >= 0, "addClipWrapSamples", kSource, __LINE__)) return false;
  unsigned long long const before = getValueLength();
  unsigned long long const streamAt = page->getStreamOffset() + before;
  unsigned long long const fileAt = getValueOffset() + page->getStreamLength();
  unsigned long long const length = before + static_cast<unsigned>(r.size);
  if (length > capacity_ &&
      !logIfFalse(setCapacity(grownCapacity(capacity_, length, getIndexer()->getGcSizeIncrement())),
                  "addClipWrapSamples", kSource, __LINE__))
    return false;
  // The key and length are in place already: the length may not need more
  // bytes than they hold.
  if (!logIfFalse(BER::calcEncodeSize(length) <= getBER().getEncodeSize(), "addClipWrapSamples", kSource, __LINE__))
    return false;

  r.offset = fileAt;
  klv().setValueLength(length, 0);
  page->addEditUnits(r.count, callerNode);
  page->setStreamLength(length, certain, callerNode);
  setDirty();
  if (!offsetCb_) return true;
  return offsetCb_->callCb(GcOffsetEvent(this, req.agent, r.eu, 0, streamAt, fileAt, 0, static_cast<unsigned>(r.size),
                                         0, r.timecode, r.count));
}

// ---- node operations ----

unsigned long long MxfGcWriterNode::getValueOffset() const { return getFileOffset() + getKlv().getPart1Size(); }

MxfNode::EncodeResult MxfGcWriterNode::encode(KlvBuffer& b) const {
  MxfIndexer const* ix = getIndexer();
  if (!ix) return encodeFailed;
  // A frame-wrapped container is the run of its elements: nothing of its
  // own. The essence itself is written elsewhere.
  if (ix->getWrapType() == clipWrap && !getKlv().encode(b)) return encodeFailed;
  return encodeSkipValue;
}

AutoPtr<char> MxfGcWriterNode::toString() const { return describe(getIndexer()->getEditUnitSize()); }

bool MxfGcWriterNode::setOffset(unsigned long long offset) {
  MxfPagingInfo const* page = getPageInfo();
  if (!page) return false;
  if (page->getNumEditUnits() != 0 && getFileOffset() != offset) {
    errorMsg("%s:%s attempt to move to %lld\n", getMoviePath(), toString().get(), static_cast<long long>(offset));
    return false;
  }
  return MxfNode::setOffset(offset);
}

bool MxfGcWriterNode::setEuOffset(unsigned long long eu) {
  // Once edit units wait in the window, the window keeps its base.
  window_->setEuOffset(eu);
  return MxfNode::setEuOffset(eu);
}

bool MxfGcWriterNode::setStreamOffset(unsigned long long offset) {
  if (!window_->setStreamOffset(offset)) return false;
  return MxfNode::setStreamOffset(offset);
}

bool MxfGcWriterNode::setStreamLength(unsigned long long length, Certainty c) {
  if (c == uncertain) return false;
  if (isFrameWrapped()) klv().setLengthNoEncode(length);
  else klv().setValueLength(length, 0);
  window_->setStreamEndOffset(getStreamOffset() + length);
  return MxfNode::setStreamLength(length, certain);
}

bool MxfGcWriterNode::setStreamEndOffset(unsigned long long end) {
  unsigned long long const start = getStreamOffset();
  if (!logIfFalse(end >= start, "setStreamEndOffset", mxfgcwriter_detail::kSource, __LINE__)) return false;
  return setStreamLength(end - start, certain);
}

void MxfGcWriterNode::reparent(MxfNode& parent) {
  growFiller_ = nullptr;
  MxfNode::reparent(parent);
}

void MxfGcWriterNode::setCb(BridgeHook<GcOffsetEvent const&, bool> const* cb) { offsetCb_ = cb; }
