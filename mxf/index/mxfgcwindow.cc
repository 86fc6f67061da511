// The window of a frame-wrapped container being written: slots, edit
// units, their template and the ring of waiting edit units.
#include "mxf/index/mxfgcwindow.h"

#include "foundation/formatstr.h"
#include "mxf/gc/mxfelemnode.h"

namespace mxfgcwindow_detail {

// Key and length of an element without a node of its own: a 16-byte key
// and a 4-byte BER length.
constexpr unsigned kDefaultKl = 20;
// The smallest filler the grid leaves: a filler KLV needs room for its own
// key and length.
constexpr unsigned kMinGridFiller = 20;
// The smallest filler: a key and a one-byte length.
constexpr unsigned kMinFiller = 17;
// The edit units one chunk of the ring holds.
constexpr unsigned kRingChunk = 16;

bool isSystem(MxfTypes::ElemInfoXtra const& e) { return e.node.get() ? e.node->isSystemElem() : e.id.isSystemElem(); }

// The bytes that take a slot ending at end to the next multiple of kag: a
// whole kag when it ends on one already.
unsigned toGrid(unsigned long long end, unsigned kag) { return kag - static_cast<unsigned>(end % kag); }

}  // namespace mxfgcwindow_detail

// ---- the readiness of a slot ----

char const* MxfGcWriterNode::getName(SlotReady state) {
  static char const* const names[] = {"notReady", "sized",      "located",      "sized,located",
                                      "init",     "sized,init", "located,init", "ready"};
  return static_cast<unsigned>(state) < 8 ? names[state] : "ready?";
}

// ---- slots ----

unsigned MxfGcWriterNode::SlotDesc::klSizeOf(ElemInfoXtra const& elem) {
  return elem.node.get() ? elem.node->getFrameWrapEssenceOffset() : mxfgcwindow_detail::kDefaultKl;
}

bool MxfGcWriterNode::SlotDesc::exceedsPlan(unsigned kl, unsigned value) const {
  return padded && kag == 0 && !isSized() && static_cast<unsigned long long>(kl) + value > valueSize;
}

bool MxfGcWriterNode::SlotDesc::setSlotSize(unsigned kl, unsigned value) {
  if (isSized() && getSlotSize() != kl + value) return false;
  if (exceedsPlan(kl, value)) return false;
  if (padded) {
    if (kag != 0) {
      fillerSize = mxfgcwindow_detail::toGrid(static_cast<unsigned long long>(kl) + value, kag);
      while (fillerSize < mxfgcwindow_detail::kMinGridFiller) fillerSize += kag;
    } else {
      // What the planned length leaves after the element.
      fillerSize = valueSize - (kl + value);
    }
  } else if (fixedSize && !isSized() && static_cast<unsigned long long>(kl) + value < valueSize) {
    // A constant-size element cut short (the sound of a recording's last
    // edit unit, which ends inside it): the slots after it are placed at
    // its planned length, so a filler takes the rest. Room too small for a
    // filler's key and length stays the element's, as bytes past its
    // samples that the track's length leaves out.
    unsigned const rest = valueSize - (kl + value);
    if (rest >= mxfgcwindow_detail::kMinFiller) fillerSize = rest;
    else value += rest;
  }
  klSize = kl;
  valueSize = value;
  set(slotSized | slotInitialized);
  return isLocated();
}

bool MxfGcWriterNode::SlotDesc::setLocation(unsigned long long offset) {
  if (offset == ~0ull) return isSizedAndLocated();
  if (!isLocated()) {
    streamOffset = offset;
    setLocated();
  } else if (streamOffset != offset) {
    return false;
  }
  return isSized();
}

bool MxfGcWriterNode::SlotDesc::initEssenceTemplate(unsigned long long offset, unsigned length, bool located,
                                                    bool isPadded, bool isFixedSize, unsigned grid) {
  streamOffset = offset;
  valueSize = length;
  klSize = 0;
  fillerSize = 0;
  kag = grid;
  state = located ? slotLocated : slotNotReady;
  notified = false;
  padded = isPadded;
  fixedSize = isFixedSize;
  return (fixedSize || padded) && located;
}

bool MxfGcWriterNode::SlotDesc::initSystemTemplate(unsigned long long offset, unsigned kl, unsigned value,
                                                   unsigned filler, bool located, bool initialized) {
  streamOffset = offset;
  klSize = kl;
  valueSize = value;
  fillerSize = filler;
  kag = 0;
  state = (located ? slotLocated : slotNotReady) | slotSized | (initialized ? slotInitialized : slotNotReady);
  notified = false;
  padded = filler != 0;
  fixedSize = true;
  return located;
}

bool MxfGcWriterNode::SlotDesc::initFromTemplate(unsigned long long offset, bool located, SlotDesc const& tmpl) {
  klSize = tmpl.klSize;
  valueSize = tmpl.valueSize;
  kag = tmpl.kag;
  fillerSize = tmpl.fillerSize;
  state = tmpl.state;
  padded = tmpl.padded;
  fixedSize = tmpl.fixedSize;
  streamOffset = offset;
  notified = false;
  if (located) setLocated();
  // The next slot's place is known only when this slot's length is.
  return located && (fixedSize || (padded && kag == 0));
}

AutoPtr<char> MxfGcWriterNode::SlotDesc::toString() const {
  FormatStr s(96);
  s += padded ? "{KL+V+Pad" : "{KL+V";
  s.format("=%d+%d", static_cast<int>(klSize), static_cast<int>(valueSize));
  if (padded) {
    if (fillerSize != 0) s.format("+%d", static_cast<int>(fillerSize));
    else s += "+?";
  }
  s.format(",%s%s,off=%lld}", fixedSize ? "cbe," : "", MxfGcWriterNode::getName(static_cast<SlotReady>(state)),
           static_cast<long long>(streamOffset));
  return s.releaseString();
}

// ---- edit units ----

void MxfGcWriterNode::EditUnit::initTemplate(ElemInfoXtraVec const& elems, bool located, unsigned kag) {
  using namespace mxfgcwindow_detail;
  resize(elems.size());
  unsigned long long at = 0;
  for (unsigned i = 0; i < elems.size(); ++i) {
    ElemInfoXtra const& e = elems[i];
    unsigned const kl = SlotDesc::klSizeOf(e), size = e.size();
    unsigned length;
    if (isSystem(e)) {
      unsigned const t = size + kl;
      unsigned filler = 0;
      if (e.pad() && e.padSize > t) {
        length = e.padSize;
        filler = length - t;
      } else {
        length = t;
        if (e.pad() && kag > 1) length += toGrid(at + length, kag);
        filler = length - t;
      }
      bool const initialized = !(e.node.get() && e.node->mayHaveUserTimecode());
      located = (*this)[i].initSystemTemplate(at, kl, size, filler, located, initialized);
    } else {
      unsigned grid = 0;
      if (e.padSize == 0) {
        length = size + kl;
        if (e.pad() && kag > 1) {
          length += toGrid(at + size + kl, kag);
          grid = kag;
        }
      } else {
        length = e.padSize;
      }
      located = (*this)[i].initEssenceTemplate(at, length, located, e.pad(), e.isCbe(), grid);
    }
    at += length;
  }
}

void MxfGcWriterNode::EditUnit::initFromTemplate(unsigned long long offset, bool located, EditUnit const& tmpl) {
  timecode.invalidate();
  if (size() != tmpl.size()) resize(tmpl.size());
  unsigned long long at = offset;
  for (unsigned i = 0; i < size(); ++i) {
    SlotDesc& s = (*this)[i];
    located = s.initFromTemplate(at, located, tmpl[i]);
    at += s.getSlotSize();
  }
}

void MxfGcWriterNode::EditUnit::setTimecode(S12MTimecode const& tc, int tcIndex) {
  if (tc.isValid()) timecode = tc;
  // The timecode element waits only for the edit unit's first request.
  if (tcIndex >= 0 && static_cast<unsigned>(tcIndex) < size()) (*this)[static_cast<unsigned>(tcIndex)].setInitialized();
}

AutoPtr<char> MxfGcWriterNode::EditUnit::toString(unsigned long long eu) const {
  FormatStr s(96 + 64 * size());
  s.format("Eu%lld", static_cast<long long>(eu));
  if (timecode.isValid()) s.format(",tc=%s", timecode.toString().get());
  for (unsigned i = 0; i < size(); ++i) s.format("\n    slot %d: %s", static_cast<int>(i), (*this)[i].toString().get());
  return s.releaseString();
}

// ---- the window ----

MxfGcWriterNode::GcWindow::GcWindow(ElemInfoXtraVec const& elems, bool cbe, unsigned kag)
    : elems_(&elems), window_(mxfgcwindow_detail::kRingChunk), freeList_("EsWindow", 0), kag_(kag), cbe_(cbe) {}

MxfGcWriterNode::GcWindow::~GcWindow() {
  // The ring deletes the edit units still in it, the holder the template.
  while (EditUnit* eu = freeList_.popClient()) delete eu;
}

MxfGcWriterNode::EditUnit* MxfGcWriterNode::GcWindow::getEditUnit(unsigned long long eu, bool create) {
  if (eu < firstIndex_) return nullptr;
  unsigned long long const d = eu - firstIndex_;
  if (d < window_.size()) return window_[static_cast<unsigned>(d)].get();
  return create ? createEditUnit(eu) : nullptr;
}

MxfGcWriterNode::EditUnit* MxfGcWriterNode::GcWindow::createEditUnit(unsigned long long eu) {
  if (eu < firstIndex_) return nullptr;
  unsigned long long const d = eu - firstIndex_;
  if (d >= window_.size() && d >= kMaxEditUnits) return nullptr;
  while (window_.size() <= d) addEditUnit();
  return window_[static_cast<unsigned>(d)].get();
}

MxfGcWriterNode::EditUnit* MxfGcWriterNode::GcWindow::addEditUnit() {
  EditUnit* eu = freeList_.popClient();
  if (!eu) eu = new EditUnit(elems_->size());
  if (!euTemplate_.get()) {
    euTemplate_ = new EditUnit(elems_->size());
    euTemplate_->initTemplate(*elems_, cbe_, kag_);
  }
  unsigned long long start = streamOffset_;
  bool located = true;
  if (window_.size() != 0) {
    // After the last edit unit; its end is final when it and everything
    // before it has been notified, or when all edit units are of one size.
    start = window_.back()->getStreamEndOffset();
    located = cbe_ || unnotifiedStart_ >= getLastIndex();
  }
  eu->initFromTemplate(start, located, *euTemplate_);
  window_.append() = eu;
  return eu;
}

void MxfGcWriterNode::GcWindow::trimWindow() {
  while (window_.size() > 1 && unnotifiedStart_ > firstIndex_) {
    EditUnit* eu = window_[0].forget();
    window_.trimFront();
    if (eu) freeList_.append(eu->getNode());
    ++firstIndex_;
  }
}

bool MxfGcWriterNode::GcWindow::setEuOffset(unsigned long long eu) {
  if (window_.size() != 0) return false;
  firstIndex_ = unnotifiedStart_ = eu;
  return true;
}

bool MxfGcWriterNode::GcWindow::setStreamOffset(unsigned long long offset) {
  if (streamOffset_ != streamEndOffset_ && streamOffset_ != offset) return false;
  streamOffset_ = streamEndOffset_ = offset;
  return true;
}

bool MxfGcWriterNode::GcWindow::setStreamEndOffset(unsigned long long offset) {
  if (offset < streamOffset_) return false;
  streamEndOffset_ = offset;
  return true;
}

AutoPtr<char> MxfGcWriterNode::GcWindow::toString() const {
  FormatStr s(64);
  s.format("base=%lld,win=%d:%d", static_cast<long long>(firstIndex_), static_cast<int>(window_.size()),
           static_cast<int>(window_.getZero()));
  return s.releaseString();
}
