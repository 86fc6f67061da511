// Timecodes: the internal MediaTimecode value with SMPTE drop-frame counting,
// and VxTcData, the 64-bit SMPTE 12M timecode codeword of the public API and
// of the per-frame stream headers.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "vidfmt.h"

// The codeword bits in codeword order: bit n is bit n of the low word for
// n < 32, else bit n - 32 of the high word. Time digits are BCD with the
// eight user-bit groups between them; bit 27 and bit 59 swap their meaning
// (field bit or binary-group flag) between the 25/50 Hz and other rates.
// A record whose frame-units nibble is 15 is invalid.
class VxTcData {
public:
  // Leaves the record uninitialised, like a plain C record.
  VxTcData() {}

  void Zero() { word_[0] = word_[1] = 0; }
  void Init() { Zero(); SetInvalid(); }
  void SetInvalid() { setBits(0, 4, 15); }
  bool IsInvalid() const { return bits(0, 4) == 15; }
  bool IsValid() const { return !IsInvalid(); }
  bool IsDropFrame() const { return bit(10); }
  bool IsColorFrame() const { return bit(11); }

  unsigned Hours() const { return bits(48, 4) + 10 * bits(56, 2); }
  unsigned Minutes() const { return bits(32, 4) + 10 * bits(40, 3); }
  unsigned Seconds() const { return bits(16, 4) + 10 * bits(24, 3); }
  unsigned Frames() const { return bits(0, 4) + 10 * bits(8, 2); }
  // Two per frame, plus the field bit (bit 59 at 50 Hz, else bit 27).
  unsigned Fields(bool fiftyHz) const { return 2 * Frames() + (bit(fiftyHz ? 59 : 27) ? 1 : 0); }
  bool Field(unsigned rate) const { return bit(rate == 25 || rate == 50 ? 59 : 27); }
  bool Field(VxFieldRate rate) const { return bit(rate == vxFldRate50 ? 59 : 27); }
  // A field count at 50 and 59.94 Hz frame rates, else the frame number;
  // 0 for an invalid record.
  unsigned GetFrameIndex(VxFrameRate rate) const;

  bool GetFlagFields(unsigned rate, bool& bg0, bool& bg1, bool& bg2) const;
  bool GetFlagFields(VxFieldRate rate, bool& bg0, bool& bg1, bool& bg2) const;
  void SetFlagFields(unsigned rate, bool bg0, bool bg1, bool bg2);

  // Writes the digits and the drop and colour bits; user bits and the
  // flag bits 27, 43, 58, 59 are kept.
  void SetTime(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool color);
  // At 50 and 60 Hz f counts fields: its low bit becomes the field bit.
  void SetTime(unsigned h, unsigned m, unsigned s, unsigned f, unsigned rate, bool drop, bool color);
  void SetFieldId(VxFieldRate rate, VxFieldId id);
  bool GetTime(VxFieldRate rate, unsigned* h, unsigned* m, unsigned* s, unsigned* f, unsigned* field,
               bool* drop) const;

  void InsertUserbits(unsigned userbits);
  unsigned Userbits() const;
  // The low nibble of each of the eight bytes, byte k in bits 4k..4k+3.
  unsigned Timecode() const;
  void InsertTimecode(unsigned tc);

  unsigned LowWord() const { return word_[0]; }
  unsigned HighWord() const { return word_[1]; }
  void SetLowWord(unsigned w) { word_[0] = w; }
  void SetHighWord(unsigned w) { word_[1] = w; }

private:
  bool bit(unsigned n) const { return (word_[n >> 5] >> (n & 31)) & 1u; }
  void setBit(unsigned n, bool v) {
    uint32_t m = 1u << (n & 31);
    word_[n >> 5] = v ? (word_[n >> 5] | m) : (word_[n >> 5] & ~m);
  }
  // width bits from bit pos; a field never crosses a word.
  unsigned bits(unsigned pos, unsigned width) const {
    return (word_[pos >> 5] >> (pos & 31)) & ((1u << width) - 1u);
  }
  void setBits(unsigned pos, unsigned width, unsigned v) {
    uint32_t m = ((1u << width) - 1u) << (pos & 31);
    word_[pos >> 5] = (word_[pos >> 5] & ~m) | ((v << (pos & 31)) & m);
  }

  uint32_t word_[2];
};

class MediaTimecode {
public:
  // 00:00:00.00, invalid (hz -1).
  MediaTimecode();
  MediaTimecode(unsigned counter, FixedPoint<16u> hz, bool drop, unsigned userbits);
  MediaTimecode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, FixedPoint<16u> hz,
                unsigned userbits);
  MediaTimecode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool color,
                FixedPoint<16u> hz, unsigned userbits);
  // Decoded from a record; the frame number is a field count at 50 and
  // 59.94 Hz frame rates.
  MediaTimecode(VxTcData t, VxFrameRate rate, FixedPoint<16u> hz);

  // Sets the time and rate; false (and invalid) when hz is below 1.
  bool set(unsigned h, unsigned m, unsigned s, unsigned f, FixedPoint<16u> const& hz, bool drop);
  // The time of a frame counter; an invalid timecode is left as it is.
  void setCounter(int counter);
  MediaTimecode& setCounter(int counter, FixedPoint<16u> const& hz, bool drop);
  // The frame counter; 0 when invalid.
  int getCounter() const;
  // That many frames later (earlier when negative), keeping the flags.
  MediaTimecode operator+(int frames) const;

  void setColorFrame(bool c) { colorFrame_ = c; }
  bool setFlagFields(bool bg0, bool bg1, bool bg2, bool fieldMark);

  unsigned hour() const { return hour_; }
  unsigned minute() const { return minute_; }
  unsigned second() const { return second_; }
  unsigned frame() const { return frame_; }
  bool isDropFrame() const { return dropFrame_; }
  bool isColorFrame() const { return colorFrame_; }
  FixedPoint<16u> hz() const { return hz_; }
  bool bg0() const { return bg0_; }
  bool bg1() const { return bg1_; }
  bool bg2() const { return bg2_; }
  bool fieldMark() const { return fieldMark_; }
  unsigned userbits() const { return userbits_; }

  // hz rounded to the nearest whole number (29.97 gives 30).
  unsigned roundedHz() const { return hz_.round().uintValue(); }
  bool isValid() const { return hz_.int64Value() > 0; }
  bool validateFast() { return isValid() ? true : invalidate(); }
  // Clears everything and makes the timecode invalid; returns false.
  bool invalidate();

  // Writes the record; false, record untouched, when invalid.
  bool encodeVxTcData(VxTcData& t) const;
  // "hh:mm:ss.ff"
  AutoPtr<char> toString() const;

private:
  // Frames per second of the count, and the drop-frame multiple (1 at 30,
  // 2 at 60, 0 when the count is non-drop).
  unsigned countFps() const;
  unsigned dropMultiple(unsigned fps) const;

  uint8_t hour_ = 0;
  uint8_t minute_ = 0;
  uint8_t second_ = 0;
  uint8_t frame_ = 0;
  bool dropFrame_ = false;
  bool colorFrame_ = false;
  FixedPoint<16u> hz_{-1};
  bool bg0_ = false;
  bool bg1_ = false;
  bool bg2_ = false;
  bool fieldMark_ = false;
  uint32_t userbits_ = 0;
};

// Seconds as "hh:mm:ss.mmm".
AutoPtr<char> timeToString(FixedPoint<16u> const& t);
