// MXF time values: the SMPTE 12M time code with its user bits in the
// 8-byte packed form, a time code that keeps its rounded rate, the 17-byte
// SDTI-CP time stamp, and the 8-byte header-metadata date and time.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/clock.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"

// Holds time values close to their wire form and converts them to counts, calendar dates and text.
// The base time code keeps digits and flags packed in four bytes beside 32 user bits, and its
// accessors unpack them on each call. It does not store its rate, so callers pass the fps again
// when reading; one derived class remembers it, the other adds a type byte and reads the user bits
// as a date. Only the text form and the destructor are virtual: size, decoding and encoding follow
// the static type, so a derived object used through a base reference is handled as 8 bytes.
class MxfTypes::S12MTimecode {
public:
  // Binary group flags: bit 2 BGF2, bit 1 BGF1, bit 0 BGF0.
  typedef unsigned BGFlags210;

  // All digits are zero and isValid() is false until a set or decode fills the value.
  S12MTimecode() {}
  S12MTimecode(unsigned long long count, unsigned fps, bool drop) { setCounter(count, fps, drop); }
  S12MTimecode(unsigned h, unsigned m, unsigned s, unsigned frameIndex, unsigned fps, bool drop, BGFlags210 bg,
               bool colour) {
    set(h, m, s, frameIndex, fps, drop, bg, colour);
  }
  S12MTimecode(S12MTimecode const&) = default;
  S12MTimecode& operator=(S12MTimecode const&) = default;
  virtual ~S12MTimecode() {}

  // Above 30 fps the frame digits run at half the rate and the field bit tells the two halves
  // apart, since two bits of tens reach only 39.
  static bool useHalfFrameCnt(unsigned fps) { return fps > 30; }
  // These rates have their own places for the field bit, BGF0 and BGF2.
  static bool usePalFormat(unsigned fps) { return fps == 25 || fps == 50; }
  static bool isNtscRate(unsigned fps) { return fps == 30 || fps == 60; }

  // Copies the validity mark and user bits too, but only the base part of a derived object.
  void set(S12MTimecode const& o) { *this = o; }
  // Here f is the frame number as displayed, with the field given apart; the next overload takes
  // an index at the full rate and derives both.
  void set(unsigned h, unsigned m, unsigned s, unsigned f, bool field, bool pal, bool drop, BGFlags210 bg,
           bool colour);
  void set(unsigned h, unsigned m, unsigned s, unsigned frameIndex, unsigned fps, bool drop, BGFlags210 bg,
           bool colour);
  void setCounter(unsigned long long count, unsigned fps, bool drop);
  unsigned getCounter(unsigned fps) const;
  // Rejoins what set() split: frame 17 with field 1 at 60 fps gives 35.
  unsigned getFrameIndex(unsigned fps) const { return useHalfFrameCnt(fps) ? 2 * frame() + field(fps) : frame(); }

  unsigned hour() const { return bcd(hours_, 3); }
  unsigned minute() const { return bcd(minutes_, 7); }
  unsigned second() const { return bcd(seconds_, 7); }
  unsigned frame() const { return bcd(frames_, 3); }
  unsigned field(unsigned fps) const { return usePalFormat(fps) ? hours_ >> 7 : seconds_ >> 7; }
  BGFlags210 getBGFlags(unsigned fps) const;
  void decodeBGFlags210(bool& b2, bool& b1, bool& b0, unsigned fps) const;
  static BGFlags210 encodeBGFlags210(bool b2, bool b1, bool b0) { return 4 * b2 + 2 * b1 + b0; }
  bool isDropFrame() const { return frames_ & 0x40; }
  // Changes the flag alone and renumbers nothing, so the count moves: 00:01:00.02 at 30 fps is
  // 1800 with the flag and 1802 without.
  void setDropFrame(bool d) { frames_ = static_cast<uint8_t>(d ? frames_ | 0x40 : frames_ & ~0x40); }
  bool isColorFrame() const { return frames_ & 0x80; }
  unsigned getUserbits() const { return user_; }
  void setUserbits(unsigned u) { user_ = u; }
  // The index wraps at four, so any i stays within the 32 bits.
  unsigned userByte(unsigned i) const { return user_ >> (8 * (i & 3)) & 0xFF; }
  bool isValid() const { return valid_; }
  // The digits and user bits stay as they are; a later set or decode makes the value valid again.
  void invalidate() { valid_ = false; }
  int sortOrder() const { return 0; }

  static unsigned getStaticSize() { return 8; }
  unsigned getEncodeSize() const { return 8; }
  static bool isArray() { return false; }
  // Reads 8 bytes at p without a length check, so the caller must have made sure of them.
  void decodeFixedSize(unsigned char const* p);
  // Below 8 bytes: false, nothing read. Otherwise the 8-byte form; the
  // window ends at the item's end.
  bool decode(KlvBuffer& b, unsigned len);
  bool decode(KlvBuffer& b, unsigned len, IdRegistry&) { return decode(b, len); }
  bool encode(KlvBuffer& b) const;
  virtual AutoPtr<char> toString() const;

protected:
  // The mask strips flag bits above the tens: 0xD9 with mask 7 is 5 * 10 + 9 = 59, its bit 7 being
  // a flag.
  static unsigned bcd(unsigned v, unsigned tensMask) { return (v >> 4 & tensMask) * 10 + (v & 0x0F); }
  void appendTimeText(class FormatStr& s) const;
  void appendUserText(class FormatStr& s) const;

  // Says that a value was stored, not that its digits are in range.
  bool valid_ = false;
  uint8_t frames_ = 0;
  uint8_t seconds_ = 0;
  uint8_t minutes_ = 0;
  uint8_t hours_ = 0;
  uint32_t user_ = 0;
};

// A time code that remembers the rate it was set with, so that it can be counted without being
// told the fps.
class MxfTypes::SystemTimecode : public S12MTimecode {
public:
  SystemTimecode() {}
  // The source carries no rate, so the base stays 1 until setRoundedTcBase() is called.
  explicit SystemTimecode(S12MTimecode const& tc) : S12MTimecode(tc) {}
  SystemTimecode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, unsigned tcBase, unsigned userbits);
  SystemTimecode(SystemTimecode const&) = default;
  SystemTimecode& operator=(SystemTimecode const&) = default;

  using S12MTimecode::getCounter;
  // Hides the base class overloads, so a set on this type records the rate as well. A call through
  // a base reference would leave the old rate in place.
  void set(unsigned h, unsigned m, unsigned s, unsigned frameIndex, unsigned fps, bool drop, BGFlags210 bg,
           bool colour) {
    base_ = fps;
    S12MTimecode::set(h, m, s, frameIndex, fps, drop, bg, colour);
  }
  void setCounter(unsigned long long count, unsigned fps, bool drop) {
    base_ = fps;
    S12MTimecode::setCounter(count, fps, drop);
  }
  unsigned getCounter() const { return base_ ? getCounter(base_) : 0; }
  // The other's count minus this one's, both at this object's rate: 100 here and 130 there give
  // 30. The cast comes before the subtraction so that an earlier other gives a negative result.
  long long subtractFrom(S12MTimecode const& other) const {
    return base_ ? static_cast<long long>(other.getCounter(base_)) - getCounter(base_) : 0;
  }
  unsigned getRoundedTcBase() const { return base_; }
  // Nothing is repacked: the stored digits and flags are simply read at the new rate from now on.
  void setRoundedTcBase(unsigned b) { base_ = b; }

private:
  uint32_t base_ = 1;
};

class MxfTypes::SdtiCpTimecode : public S12MTimecode {
public:
  SdtiCpTimecode() {}
  SdtiCpTimecode(SdtiCpTimecode const&) = default;
  SdtiCpTimecode& operator=(SdtiCpTimecode const&) = default;
  unsigned getType() const { return type_; }
  void setType(unsigned t) { type_ = t; }
  static unsigned getStaticSize() { return 17; }
  unsigned getEncodeSize() const { return 17; }
  bool decode(KlvBuffer& b, unsigned len);
  bool decode(KlvBuffer& b, unsigned len, IdRegistry&) { return decode(b, len); }
  bool encode(KlvBuffer& b) const;
  // The date sits in the user bits as setCounter() packs it: day in byte 0, month in byte 1, year
  // in byte 2.
  unsigned year() const { return bcd(userByte(2), 3); }
  unsigned month() const { return bcd(userByte(1), 3); }
  unsigned day() const { return bcd(userByte(0), 3); }
  AutoPtr<char> toString() const override;

private:
  // Taken from the item's first byte by decode(); it does not alter how the time code itself is
  // stored.
  uint32_t type_ = 0x81;
};

// A date and time in plain binary fields, not packed digits, with the month counted from 1.
class MxfTypes::Timestamp {
public:
  struct NowType {};
  static constexpr NowType Now{};

  Timestamp() {}
  explicit Timestamp(NowType);
  // Stores the arguments narrowed to their fields without a range check. The last one is in units
  // of 4 ms, so half a second is 125.
  Timestamp(unsigned year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s, unsigned quarterMs)
      : year_(static_cast<uint16_t>(year)), month_(static_cast<uint8_t>(month)), day_(static_cast<uint8_t>(day)),
        hours_(static_cast<uint8_t>(h)), minutes_(static_cast<uint8_t>(m)), seconds_(static_cast<uint8_t>(s)),
        quarterMs_(static_cast<uint8_t>(quarterMs)) {}

  bool decode(KlvBuffer& b, unsigned len, IdRegistry&);
  bool encode(KlvBuffer& b) const;
  Clock::Calendar getCalendar() const;
  // Goes through getCalendar(), so the month shift and the 4 ms units are already undone when the
  // clock converts it.
  long long getTicks() const { return Clock::getGmtTime(getCalendar()); }
  static unsigned getStaticSize() { return 8; }
  unsigned getEncodeSize() const { return 8; }
  static bool isArray() { return false; }
  AutoPtr<char> toString() const;

  unsigned year() const { return year_; }
  unsigned quarterMs() const { return quarterMs_; }

private:
  uint16_t year_ = 0;
  uint8_t month_ = 0;
  uint8_t day_ = 0;
  uint8_t hours_ = 0;
  uint8_t minutes_ = 0;
  uint8_t seconds_ = 0;
  uint8_t quarterMs_ = 0;
};
