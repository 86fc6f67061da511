// GXF timecodes: the per-field timecode payload of timecode media packets
// (504 SMPTE ST 12 timecodes with a validity bitmap), and the two small
// timecode records of the GXF tables.
//
// Timecode payload, 4096 bytes after the media packet header: 504 entries
// of 8 bytes (entry i is field i of the packet's group), then a 63-byte
// bitmap in which entry i is present when bit i % 8 of byte i / 8 is set,
// then one byte not read.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/formatstr.h"
#include "foundation/opresult.h"
#include "gxf/packets/st12timecode.h"

namespace GxfTypes {

class GxfBuffer;

// One field's timecode and whether it is present.
class PerFrameTimecode : public ST12Timecode {
public:
  PerFrameTimecode() = default;
  explicit PerFrameTimecode(ST12Timecode const& tc) : ST12Timecode(tc), valid_(true) {}
  PerFrameTimecode(PerFrameTimecode const&) = default;
  PerFrameTimecode& operator=(PerFrameTimecode const&) = default;

  // The timecode from the 8 bytes at p; valid.
  void decode(unsigned char const* p) {
    ST12Timecode::decode(p, 8);
    valid_ = true;
  }
  bool isValid() const { return valid_; }
  // The timecode's text at the rate, or "inv".
  void toString(unsigned rate, FormatStr& s) const;

private:
  bool valid_ = false;
};

// The timecodes of one timecode packet's group of fields.
class PerFrameTcSet {
public:
  static constexpr unsigned kEntries = 504;
  static constexpr unsigned kBitmapBytes = 63;
  static constexpr unsigned kBitmapOffset = kEntries * 8;
  static constexpr unsigned kPayloadSize = 4096;

  // Rate 1, every entry absent.
  PerFrameTcSet(unsigned fieldZero, unsigned timeline);
  PerFrameTcSet(PerFrameTcSet const&) = delete;
  PerFrameTcSet& operator=(PerFrameTcSet const&) = delete;

  // Reads the 4096-byte payload; the field flag of a present second-field
  // entry that lacks it is set (and the set marked mended). Error 9,
  // nothing consumed, when the payload is not wholly held.
  OpResult decode(GxfBuffer& in);

  static unsigned flagIndex(unsigned i) { return i / 8; }
  static unsigned flagMask(unsigned i) { return 1u << (i % 8); }
  bool isValid(unsigned i) const { return i < kEntries && (bitmap_[flagIndex(i)] & flagMask(i)); }

  void setTimecodeHz(unsigned rate) { rate_ = rate; }
  unsigned getTimecodeHz() const { return rate_; }
  void resetFieldZero(unsigned field) { fieldZero_ = field; }
  unsigned getMediaFieldZero() const { return fieldZero_; }
  unsigned getTimeline() const { return timeline_; }
  bool fieldFlagsMended() const { return mended_; }

  // The present entry of a field of the group; false for any other field.
  bool getTimecode(unsigned field, PerFrameTimecode& out) const;

  DLinkNode<PerFrameTcSet>& getNode() { return node_; }
  PerFrameTcSet* getNext() const { return node_.getNextClient(); }
  PerFrameTcSet* getPrev() const { return node_.getPrevClient(); }

  AutoPtr<char> toString() const;
  void toString(unsigned indent, FormatStr& s) const;

private:
  DLinkNode<PerFrameTcSet> node_{*this};
  uint32_t fieldZero_;
  uint32_t timeline_;
  uint32_t rate_ = 1;
  uint8_t bitmap_[kBitmapBytes] = {};
  PerFrameTimecode entries_[kEntries];
  bool mended_ = false;
};

// A 4-byte timecode of the UMF tables: frames, seconds, minutes, then hours
// in bits 0-3 of the last byte, with drop frame in bit 5, a kept flag in
// bit 6 and invalid in bit 7.
class Timecode {
public:
  static constexpr unsigned kSize = 4;

  // All zero and invalid.
  Timecode() = default;
  bool operator==(Timecode const& o) const { return word_ == o.word_; }

  unsigned frames() const { return word_ & 0xFF; }
  unsigned seconds() const { return word_ >> 8 & 0xFF; }
  unsigned minutes() const { return word_ >> 16 & 0xFF; }
  unsigned hours() const { return word_ >> 24 & 0x1F; }
  bool isDropFrame() const { return word_ & kDrop; }
  bool isKept() const { return word_ & kKept; }
  bool isInvalid() const { return word_ & kInvalid; }

  // The frame count at a rate; frames count twice above 30 per second; 0
  // for drop frame at a rate that has none.
  unsigned getCounter(unsigned rate) const;
  // The same time with another frame byte.
  Timecode withFrames(unsigned f) const {
    Timecode t(*this);
    t.word_ = (word_ & ~0xFFu) | (f & 0xFFu);
    return t;
  }
  // Error 9 (nothing consumed) when size or the bytes held are below 4.
  OpResult decode(GxfBuffer& in, unsigned size);
  // Error 12 when the room is below 4.
  OpResult encode(GxfBuffer& out) const;
  // "hh:mm:ss;ff" then ",drop"; "inv" when invalid.
  void toString(FormatStr& s) const;

private:
  // Hours take five bits (0 to 23), as other writers store them.
  static constexpr uint32_t kDrop = 1u << 29;
  static constexpr uint32_t kKept = 1u << 30;
  static constexpr uint32_t kInvalid = 1u << 31;
  uint32_t word_ = kInvalid;
};

// The auxiliary information of a timecode track: a timecode and four bytes
// kept as read.
class AuxTimecode {
public:
  static constexpr unsigned kSize = 8;

  AuxTimecode() = default;
  // Error 9 (nothing consumed) when size or the bytes held are below 8.
  OpResult decode(GxfBuffer& in, unsigned size);
  // Whether the track carries a timecode.
  bool isStriped() const { return !timecode_.isInvalid(); }
  unsigned getCounter(unsigned rate) const { return timecode_.getCounter(rate); }
  Timecode const& getTimecode() const { return timecode_; }
  unsigned char const* getExtra() const { return extra_; }

private:
  Timecode timecode_;
  unsigned char extra_[4] = {0, 0, 0, 0};
};

}  // namespace GxfTypes
