// The window of a frame-wrapped container being written: the edit units
// whose elements have not all been placed yet. Elements of one edit unit
// arrive in any order and from several lookups, while where each one lands
// depends on the sizes of everything before it. Each edit unit therefore
// holds one slot per element of the stream's element table; a slot becomes
// sized when its element arrives and located once everything before it is
// known. A template made once from the element table fixes in advance what
// the table already tells (system items, padded and constant-size
// elements), so that in constant-size streams most slots are located the
// moment their edit unit is made.
//
// The window keeps at most 64 edit units, from its base on, in a ring that
// never moves them; edit units that leave it wait in a free list for reuse,
// so that recording allocates nothing per edit unit once the window has
// reached its working size.
//
// No lock: the window belongs to one container writer and is used under
// the stream indexer's lock held by the writer's caller.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/values/mxftime.h"
#include "streams/circularvector.h"

// One element's slot in one edit unit: where it begins in the stream, the
// sizes of the element's key and length, of its value and of the filler
// after it, the grid that filler aligns to, and how far the slot is.
class MxfGcWriterNode::SlotDesc {
public:
  SlotDesc() {}

  // The key and length in front of an element's value in the container:
  // its node's, or a 16-byte key and a 4-byte length without a node.
  static unsigned klSizeOf(ElemInfoXtra const& elem);

  unsigned getEssenceKlvSize() const { return klSize + valueSize; }
  unsigned getSlotSize() const { return getEssenceKlvSize() + fillerSize; }
  unsigned long long getStreamEndOffset() const { return streamOffset + getSlotSize(); }
  bool is(unsigned bits) const { return (state & bits) == bits; }
  bool isSized() const { return is(slotSized); }
  bool isLocated() const { return is(slotLocated); }
  bool isSizedAndLocated() const { return is(slotSized | slotLocated); }
  bool isReady() const { return state == slotReady; }

  void set(unsigned bits) { state |= bits; }
  void setSized() { set(slotSized); }
  void setLocated() { set(slotLocated); }
  void setInitialized() { set(slotInitialized); }
  void setNotified() { notified = true; }

  // The element arrived with these sizes: the filler follows (to the
  // grid, at least 20 bytes; without a grid, what is left of the planned
  // length). Whether the slot is located; false, nothing changed, for a
  // slot sized already to another size and for an element that does not
  // fit its planned length (exceedsPlan).
  bool setSlotSize(unsigned kl, unsigned value);
  // A padded slot without a grid whose element would not leave room for
  // the filler of its planned length (the filler would be negative).
  bool exceedsPlan(unsigned kl, unsigned value) const;
  // All ones only asks whether the slot is sized and located. Otherwise an
  // unlocated slot takes the offset; a slot located elsewhere answers
  // false; then whether it is sized.
  bool setLocation(unsigned long long offset);
  // Template slots: an essence element's planned length (its value size
  // until the element arrives), and a system item whose sizes are known.
  // Each answers whether the next slot is located.
  bool initEssenceTemplate(unsigned long long offset, unsigned length, bool located, bool isPadded, bool isFixedSize,
                           unsigned grid);
  bool initSystemTemplate(unsigned long long offset, unsigned kl, unsigned value, unsigned filler, bool located,
                          bool initialized);
  // A copy of a template slot at offset; whether the next slot is located.
  bool initFromTemplate(unsigned long long offset, bool located, SlotDesc const& tmpl);
  // "{KL+V+Pad=20+1000+28,cbe,ready,off=4096}"
  AutoPtr<char> toString() const;

  uint64_t streamOffset = 0;
  uint32_t klSize = 0;
  // Until the element of an essence slot arrives, the slot's planned length.
  uint32_t valueSize = 0;
  // The grid the filler aligns to; 0 for none.
  uint32_t kag = 0;
  uint32_t fillerSize = 0;
  // SlotReady bits.
  uint32_t state = slotNotReady;
  bool notified = false;
  bool padded = false;
  // The slot's length is known before its element arrives.
  bool fixedSize = false;
};

// One edit unit: a slot per element, in table order (12 without
// allocation), the link of the free list, and the edit unit's timecode.
class MxfGcWriterNode::EditUnit : public FixedMinVector<MxfGcWriterNode::SlotDesc, 12u> {
public:
  explicit EditUnit(unsigned slots) : FixedMinVector<SlotDesc, 12u>(slots), link(*this) {}
  ~EditUnit() override {}
  EditUnit(EditUnit const&) = delete;
  EditUnit& operator=(EditUnit const&) = delete;

  DLinkNode<EditUnit>& getNode() { return link; }
  unsigned long long getStreamOffset() const { return size() ? (*this)[0].streamOffset : 0; }
  unsigned long long getStreamEndOffset() const { return size() ? back().getStreamEndOffset() : 0; }
  S12MTimecode const& getTimecode() const { return timecode; }

  // The template of a stream's edit units from its element table, with
  // the first slot located when located is set.
  void initTemplate(ElemInfoXtraVec const& elems, bool located, unsigned kag);
  // A fresh edit unit at offset from the template: timecode invalid.
  void initFromTemplate(unsigned long long offset, bool located, EditUnit const& tmpl);
  // A valid timecode is kept; the timecode element's slot (tcIndex, -1 for
  // none) becomes initialised.
  void setTimecode(S12MTimecode const& tc, int tcIndex);
  // "Eu%lld", ",tc=..." and a line per slot.
  AutoPtr<char> toString(unsigned long long eu) const;

private:
  DLinkNode<EditUnit> link;
  S12MTimecode timecode;
};

// The edit units of the container from firstIndex on, not yet complete
// (and the last complete one, at whose end the next begins).
class MxfGcWriterNode::GcWindow {
public:
  // The window holds at most this many edit units from its base on.
  static constexpr unsigned kMaxEditUnits = 64;

  GcWindow(ElemInfoXtraVec const& elems, bool cbe, unsigned kag);
  ~GcWindow();
  GcWindow(GcWindow const&) = delete;
  GcWindow& operator=(GcWindow const&) = delete;

  void setElemInfo(ElemInfoXtraVec const& elems) { elems_ = &elems; }
  // Null below the base; with create, an edit unit up to 63 beyond the
  // base is made (with those before it).
  EditUnit* getEditUnit(unsigned long long eu, bool create);
  EditUnit* createEditUnit(unsigned long long eu);
  // A new last edit unit from the free list or the heap, initialised from
  // the template.
  EditUnit* addEditUnit();
  // Notified edit units leave for the free list; the last one stays.
  void trimWindow();
  // Only while the window is empty.
  bool setEuOffset(unsigned long long eu);
  // Not to another offset once edit units were completed.
  bool setStreamOffset(unsigned long long offset);
  // Not below the stream offset.
  bool setStreamEndOffset(unsigned long long offset);
  void setNotified(unsigned long long eu) { unnotifiedStart_ = eu + 1; }

  unsigned long long getFirstIndex() const { return firstIndex_; }
  unsigned long long getLastIndex() const { return firstIndex_ + window_.size(); }
  unsigned long long getEndEu() const { return firstIndex_ + window_.size(); }
  unsigned long long getUnnotifiedStart() const { return unnotifiedStart_; }
  unsigned long long getStreamOffset() const { return streamOffset_; }
  unsigned long long getStreamEndOffset() const { return streamEndOffset_; }
  unsigned size() const { return window_.size(); }
  EditUnit const* getTemplate() const { return euTemplate_.get(); }
  // "base=%lld,win=%d:%d": base, edit units held, the ring's zero.
  AutoPtr<char> toString() const;

private:
  ElemInfoXtraVec const* elems_;
  CircularVector<AutoPtr<EditUnit>> window_;
  DLinkedList<EditUnit> freeList_;
  AutoPtr<EditUnit> euTemplate_;
  uint64_t firstIndex_ = 0;
  uint64_t streamOffset_ = 0;
  uint64_t streamEndOffset_ = 0;
  uint64_t unnotifiedStart_ = 0;
  uint32_t kag_;
  bool cbe_;
};
