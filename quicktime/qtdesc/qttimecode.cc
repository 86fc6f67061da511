// Timecode values and their frame-counter and packed forms.
#include "quicktime/qtdesc/qttimecode.h"

#include "foundation/formatstr.h"

namespace qttimecode_detail {

// Frames per hour, per ten minutes and per dropped minute at 30 fps.
unsigned const dropHour = 107892;
// Nine of every ten minutes skip two labels, so ten minutes hold 18000 - 18 = 17982 frames; six
// such blocks give the 107892 of an hour.
unsigned const dropTenMinutes = 17982;
unsigned const dropMinute = 1798;
unsigned const firstMinute = 1800;

}  // namespace qttimecode_detail

QtTimeCode::QtTimeCode() { setScaled(0, 0); }

QtTimeCode::QtTimeCode(unsigned value, unsigned scale) { setScaled(value, scale); }

QtTimeCode::QtTimeCode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool flag) {
  setDiscrete(h, m, s, f, drop, flag);
}

// Peels off hours, minutes and seconds in turn, each step leaving its remainder in rest. The flag
// and the packed value keep what they held before.
void QtTimeCode::setScaled(unsigned value, unsigned scale) {
  if (scale == 0) scale = 1;
  uint32_t rest = value;
  uint32_t hour = scale * 3600u;
  uint32_t minute = scale * 60u;
  // The 32-bit product can wrap to 0, as at scale 2^28, so the divisor is tested before each use.
  m_hours = static_cast<uint8_t>(hour ? rest / hour : 0);
  if (hour) rest %= hour;
  m_minutes = static_cast<uint8_t>(minute ? rest / minute : 0);
  if (minute) rest %= minute;
  m_seconds = static_cast<uint8_t>(rest / scale);
  rest %= scale;
  // Half the scale is added to round to the nearest millisecond: value 1000 at scale 600 leaves
  // 400 after one second, giving 667.
  m_frames = static_cast<uint16_t>((rest * 1000u + scale / 2) / scale);
  m_drop = false;
  m_discrete = false;
}

void QtTimeCode::setDiscrete(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool flag) {
  m_hours = static_cast<uint8_t>(h);
  m_minutes = static_cast<uint8_t>(m);
  m_seconds = static_cast<uint8_t>(s);
  m_frames = static_cast<uint16_t>(f);
  m_drop = drop;
  m_flag = flag;
  m_discrete = true;
  m_packed = 0;
}

// For example 0x0A1E0201 unpacks to 01:02:30.10 with the flag clear; the 0x7F mask keeps the flag
// bit out of the minutes.
void QtTimeCode::setDiscrete(unsigned packed) {
  m_packed = packed;
  m_discrete = true;
  m_drop = false;
  m_hours = static_cast<uint8_t>(packed & 0xFF);
  m_minutes = static_cast<uint8_t>((packed >> 8) & 0x7F);
  m_flag = (packed >> 15) & 1;
  m_seconds = static_cast<uint8_t>((packed >> 16) & 0xFF);
  m_frames = static_cast<uint16_t>((packed >> 24) & 0xFF);
}

unsigned QtTimeCode::fps(unsigned timeScale, unsigned frameDuration) {
  if (frameDuration == 0) frameDuration = 1;
  // The 64-bit sum cannot wrap for a large time scale. 30000/1001 gives 30500 / 1001, so 30.
  unsigned f = static_cast<unsigned>((static_cast<unsigned long long>(timeScale) + frameDuration / 2) / frameDuration);
  return f ? f : 1;
}

void QtTimeCode::setCounter(unsigned counter, unsigned timeScale, unsigned frameDuration, bool drop) {
  using namespace qttimecode_detail;
  m_packed = counter;
  m_discrete = true;
  m_drop = drop;
  unsigned rate = fps(timeScale, frameDuration);
  uint32_t c = counter;
  // At 60 fps every drop-frame constant doubles, hence k. At other rates drop is recorded but the
  // counter is split without skipping labels.
  if (drop && (rate == 30 || rate == 60)) {
    unsigned k = rate / 30;
    m_hours = static_cast<uint8_t>(c / (dropHour * k));
    c %= dropHour * k;
    unsigned minutes = 10 * (c / (dropTenMinutes * k));
    c %= dropTenMinutes * k;
    // Only the first minute of a ten-minute block has all its labels, so it is taken off
    // separately before dividing by the shorter minutes.
    if (c >= firstMinute * k) {
      c -= firstMinute * k;
      minutes += c / (dropMinute * k) + 1;
      c %= dropMinute * k;
      // Steps over the skipped labels: at 30 fps counter 1800 leaves c = 0 in minute 1, which
      // becomes 00:01:00.02, while 1799 is still 00:00:59.29.
      c += 2 * k;
    }
    m_minutes = static_cast<uint8_t>(minutes);
    m_seconds = static_cast<uint8_t>(c / rate);
    m_frames = static_cast<uint16_t>(c % rate);
    return;
  }
  uint32_t hour = rate * 3600u;
  m_hours = static_cast<uint8_t>(c / hour);
  c %= hour;
  m_minutes = static_cast<uint8_t>(c / (rate * 60u));
  c %= rate * 60u;
  m_seconds = static_cast<uint8_t>(c / rate);
  m_frames = static_cast<uint16_t>(c % rate);
}

unsigned QtTimeCode::getCounter(unsigned timeScale, unsigned frameDuration) const {
  using namespace qttimecode_detail;
  unsigned rate = fps(timeScale, frameDuration);
  if (m_drop && (rate == 30 || rate == 60)) {
    unsigned k = rate / 30;
    unsigned tens = m_minutes / 10, units = m_minutes % 10;
    // The inverse of setCounter: 00:01:00.02 at 30 fps gives 1798 + 2 = 1800. The skipped labels
    // need no correction here because m_frames already counts past them.
    return m_hours * k * dropHour + tens * k * dropTenMinutes + units * k * dropMinute + m_seconds * rate + m_frames;
  }
  return ((m_hours * 60u + m_minutes) * 60u + m_seconds) * rate + m_frames;
}

AutoPtr<char> QtTimeCode::toString() const {
  // The width follows the meaning of m_frames: two digits for frames, three for milliseconds.
  FormatStr text("%02d:%02d:%02d.%0*d", m_hours, m_minutes, m_seconds, m_discrete ? 2 : 3, m_frames);
  if (m_discrete) text.format("(0x%08x)", m_packed);
  return text.releaseString();
}
