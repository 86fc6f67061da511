// Per-frame offsets of reordered essence: a window of consecutive frames
// with each frame's display and temporal offset (DisplayAndTemporalOffsets),
// and the GOP state that predicts the key-frame distance, temporal offset
// and flags of each index entry while essence is written (Temporal).
//
// No lock of their own: an indexer keeps one Temporal and uses it under its
// own lock. The entries a Temporal corrects are the indexer's: it answers
// the corrections and the indexer applies them.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "mxf/klv/mxftypes.h"

// A window over consecutive frames [firstFrame, endFrame) kept in a ring of
// `size` slots, with a signed 8-bit display offset and temporal offset per
// frame; -128 means not known. Setting a frame outside the window moves the
// window over it: the frames that no longer fit drop out at the far end,
// and the slots the window grows over start as not known.
class MxfTypes::DisplayAndTemporalOffsets {
public:
  static constexpr int kUnknown = -128;

  explicit DisplayAndTemporalOffsets(unsigned size = 32);
  DisplayAndTemporalOffsets(DisplayAndTemporalOffsets const&) = delete;
  DisplayAndTemporalOffsets& operator=(DisplayAndTemporalOffsets const&) = delete;

  // Moves the window so that it holds f; f's slot.
  unsigned indexForFrame(unsigned f);
  // The stored value plus bias; frames outside the window read as not
  // known (the window does not move).
  int getDisplayOffset(unsigned f, int bias) const { return stored(dispRing_.get(), f) + bias; }
  // Not known when f < bias; else the temporal offset of f - bias, less
  // bias.
  int getTemporalOffset(unsigned f, int bias) const;
  // The display offset of f becomes d and the temporal offset of f + d
  // becomes -d (and the other way round for setTemporalOffset).
  void setDisplayOffset(unsigned f, int d);
  void setTemporalOffset(unsigned f, int t);
  // One value only.
  void setPrimitiveDisplayOffset(unsigned f, int d) { dispRing_[indexForFrame(f)] = clamp(d); }
  void setPrimitiveTemporalOffset(unsigned f, int t) { tempRing_[indexForFrame(f)] = clamp(t); }
  bool hasKnownDisplayOffset(unsigned f, int) const { return stored(dispRing_.get(), f) != kUnknown; }
  bool hasKnownTemporalOffset(unsigned f, int bias) const;
  unsigned getFirstFrame() const { return firstFrame_; }
  // One past the newest frame.
  unsigned getLastFrame() const { return endFrame_; }
  unsigned getSize() const { return size_; }
  // The first frame of the window with a display or temporal offset not
  // known; all ones when every frame is complete.
  unsigned getFirstIncompleteFrame() const;
  // Every offset not known, the window empty at frame 0.
  void reset();

private:
  static int8_t clamp(int v) { return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v); }
  bool holds(unsigned f) const { return f >= firstFrame_ && f < endFrame_; }
  unsigned slotOf(unsigned f) const { return (firstSlot_ + (f - firstFrame_)) % size_; }
  int stored(int8_t const* ring, unsigned f) const { return holds(f) ? ring[slotOf(f)] : kUnknown; }
  // n slots from slot on, wrapping, become not known.
  void forget(unsigned slot, unsigned n);
  // The window becomes f alone, at slot 0.
  void restartAt(unsigned f);

  uint32_t firstFrame_ = 0;
  uint32_t firstSlot_ = 0;
  uint32_t endFrame_ = 0;
  uint32_t endSlot_ = 0;
  uint32_t size_;
  AutoArrayPtr<int8_t> dispRing_;
  AutoArrayPtr<int8_t> tempRing_;
};

// The GOP state of a stream being written: the last two I-frames and the
// last two anchors (I or P), whether the GOP is open, and, when the writer
// knows each frame's display offset, a window of those offsets. predict
// answers an index entry's key-frame offset, temporal offset and flags.
class MxfTypes::Temporal {
public:
  // 256 in temporalOffset: not known yet.
  struct Offset {
    long long keyFrameOffset = 0;
    long long temporalOffset = 0;
    unsigned flags = 0;
  };
  static constexpr unsigned long long kNone = ~0ull;

  Temporal() {}
  virtual ~Temporal() {}
  Temporal(Temporal const&) = delete;
  Temporal& operator=(Temporal const&) = delete;

  bool keySeen() const { return prevI_ != lastI_; }
  bool isPrevAnchorI() const { return lastAnchor_ == lastI_; }
  bool isOpenGop() const { return openGop_; }
  void setOpenGop(bool on) { openGop_ = on; }
  // The writer gives each frame's display offset.
  void useDisplayOffsets(bool on) { useDisplayOffsets_ = on; }
  bool usesDisplayOffsets() const { return useDisplayOffsets_; }
  DisplayAndTemporalOffsets& getOffsets() { return offsets_; }

  // The entry of edit unit e with these flags; reordered: the element's
  // frames are stored out of display order; d: e's display offset (used
  // with display offsets only).
  virtual Offset predict(unsigned long long e, unsigned flags, bool reordered, int d);
  // A correction that a later frame brings to an entry written before it:
  // the entry of edit unit eu gets temporal offset t, and with clearOor an
  // out-of-range mark left from a guess goes. The indexer applies it
  // (MxfIndexer::correctTemporalLokd); none when wanted is false.
  struct Correction {
    bool wanted = false;
    long long eu = 0;
    long long t = 0;
    bool clearOor = false;
  };
  // While writing, once eu's frame type is known (the indexer's lock
  // held): entry's key-frame offset, and the correction of the entry
  // before eu (with display offsets, of the frame shown before it).
  Correction updateLokd(unsigned long long eu, BaseIndexEntry& entry);
  // When the recording ends: the correction of the last entry, which no
  // following frame corrects, to the temporal offset an anchor after the
  // last frame would give it (the indexer's lock held).
  Correction finishLokd() const;

private:
  void shiftAnchors(unsigned long long e) {
    prevAnchor_ = lastAnchor_;
    lastAnchor_ = e;
  }
  void shiftIFrames(unsigned long long e) {
    prevI_ = lastI_;
    lastI_ = e;
    shiftAnchors(e);
  }

  unsigned long long lastI_ = kNone;
  unsigned long long prevI_ = kNone;
  unsigned long long lastAnchor_ = kNone;
  unsigned long long prevAnchor_ = kNone;
  bool openGop_ = false;
  bool useDisplayOffsets_ = false;
  // One past the last reordered edit unit predicted without display
  // offsets; 0 before the first.
  unsigned long long endEu_ = 0;
  DisplayAndTemporalOffsets offsets_{32};
};
