// A timecode value: hours, minutes, seconds and frames (or milliseconds for
// a value taken from a time in a time scale), with drop-frame counting.
//
// A QuickTime timecode sample holds either a frame counter or a packed
// value; both convert to and from this form. Drop-frame counting applies at
// 30 and 60 frames per second only: the first two (four) frame labels of
// every minute that is not a multiple of ten are skipped.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"

class QtTimeCode {
public:
  // 00:00:00, 0 ms, not discrete.
  QtTimeCode();
  QtTimeCode(unsigned value, unsigned scale);
  QtTimeCode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool flag);
  QtTimeCode(QtTimeCode const&) = default;
  QtTimeCode& operator=(QtTimeCode const&) = default;

  // A time in a time scale (0 counts as 1): frames are milliseconds, rounded.
  void setScaled(unsigned value, unsigned scale);
  // Discrete, packed value 0.
  void setDiscrete(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool flag);
  // From a packed sample: bits 0-7 hours, 8-14 minutes, 15 the flag, 16-23
  // seconds, 24-31 frames; discrete, not drop frame.
  void setDiscrete(unsigned packed);
  unsigned getDiscrete() const { return m_packed; }
  // From a frame counter at the rate timeScale/frameDuration.
  void setCounter(unsigned counter, unsigned timeScale, unsigned frameDuration, bool drop);
  unsigned getCounter(unsigned timeScale, unsigned frameDuration) const;

  bool isZero() const { return m_hours == 0 && m_minutes == 0 && m_seconds == 0 && m_frames == 0; }
  bool dropFrame() const { return m_drop; }
  bool isDiscrete() const { return m_discrete; }
  bool flag() const { return m_flag; }
  unsigned hour() const { return m_hours; }
  unsigned min() const { return m_minutes; }
  unsigned sec() const { return m_seconds; }
  unsigned frames() const { return m_frames; }

  // "hh:mm:ss.ff" (frames) or "hh:mm:ss.mmm" (milliseconds); a discrete
  // value ends with its packed value "(0x%08x)".
  AutoPtr<char> toString() const;

  // Frames per second of a rate: rounded, at least 1.
  static unsigned fps(unsigned timeScale, unsigned frameDuration);

private:
  uint8_t m_hours = 0;
  uint8_t m_minutes = 0;
  uint8_t m_seconds = 0;
  bool m_flag = true;
  bool m_drop = false;
  bool m_discrete = false;
  uint32_t m_packed = 0;
  uint16_t m_frames = 0;
};
