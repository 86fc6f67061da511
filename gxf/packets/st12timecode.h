// One SMPTE ST 12 timecode: the four time bytes (BCD digits with their flag
// bits) and the four binary-group (user bits) bytes.
//
// Callers also convert between a timecode and a running frame counter at a
// nominal integer rate (24, 25, 30, 50 or 60): drop-frame counting applies
// at 30 and 60, frames above 30 are counted in halves (frame index = frame
// x 2 + field flag), and counters of a day or more carry a date (day,
// month, year in BCD) in the binary groups with binary-group flag 2 set.
//
// Flag bits by rate:       25 and 50          other rates
//   seconds bit 7          bg flag 0          field flag
//   minutes bit 7          bg flag 2          bg flag 0
//   hours bit 6            bg flag 1          bg flag 1
//   hours bit 7            field flag         bg flag 2
#pragma once

#include <cstdint>

#include "foundation/formatstr.h"

class ST12Timecode {
public:
  // The three binary-group flags: bit 2 = flag 2, bit 1 = flag 1, bit 0 = flag 0.
  typedef unsigned BGFlags210;

  ST12Timecode() = default;
  ST12Timecode(ST12Timecode const&) = default;
  ST12Timecode& operator=(ST12Timecode const&) = default;
  ST12Timecode(unsigned long long counter, unsigned rate, bool dropFrame) {
    setCounter(counter, rate, dropFrame);
  }
  virtual ~ST12Timecode() {}

  static bool useHalfFrameCnt(unsigned rate) { return rate > 30; }
  static bool usePalFormat(unsigned rate) { return rate == 25 || rate == 50; }
  static bool isNtscRate(unsigned rate) { return rate == 30 || rate == 60; }

  bool set(ST12Timecode const& other) { *this = other; return true; }
  void set(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, bool fieldFlag,
           bool palFormat, bool dropFrame, BGFlags210 flags, bool colourFrame);
  void set(unsigned hours, unsigned minutes, unsigned seconds, unsigned frameIndex,
           unsigned rate, bool dropFrame, BGFlags210 flags, bool colourFrame);
  // The 8-byte form of GXF: byte 2k carries the low digit nibble of time
  // byte k and the low nibble of binary-group byte k, byte 2k+1 the high
  // nibbles. False (nothing changed) for fewer than 8 bytes.
  bool decode(const unsigned char* bytes, unsigned length);

  unsigned hour() const { return bcd(hours_ & 0x3F); }
  unsigned minute() const { return bcd(minutes_ & 0x7F); }
  unsigned second() const { return bcd(seconds_ & 0x7F); }
  unsigned frame() const { return bcd(frames_ & 0x3F); }
  bool isDropFrame() const { return frames_ & 0x40; }
  bool isColorFrame() const { return frames_ & 0x80; }
  bool field(unsigned rate) const;
  // Sets the field flag of the rate's assignment to on.
  void setField(unsigned rate, bool on);
  unsigned getFrameIndex(unsigned rate) const;
  BGFlags210 getBGFlags(unsigned rate) const;
  BGFlags210 decodeBGFlags210(bool& flag2, bool& flag1, bool& flag0, unsigned rate) const;
  // Binary-group byte 1 in the low 8 bits.
  unsigned getUserbits() const;

  // The raw bytes: frames, seconds, minutes, hours, then the binary groups.
  unsigned char getFramesByte() const { return frames_; }
  unsigned char getSecondsByte() const { return seconds_; }
  unsigned char getMinutesByte() const { return minutes_; }
  unsigned char getHoursByte() const { return hours_; }
  unsigned char getBinaryGroup(unsigned i) const { return i < 4 ? bg_[i] : 0; }

  unsigned getCounter(unsigned rate) const;
  void setCounter(unsigned long long counter, unsigned rate, bool dropFrame);
  // The counter of 23:59:59 with the last frame index of the rate.
  unsigned getMaxValue(unsigned rate) const;
  // Appends "hh:mm:ss.ff" (ff the frame index) and the flags and binary
  // groups when present.
  FormatStr& toString(unsigned rate, FormatStr& str) const;

private:
  static unsigned bcd(unsigned char b) { return (b >> 4) * 10 + (b & 0x0F); }

  unsigned char frames_ = 0;
  unsigned char seconds_ = 0;
  unsigned char minutes_ = 0;
  unsigned char hours_ = 0;
  unsigned char bg_[4] = {0, 0, 0, 0};
};
