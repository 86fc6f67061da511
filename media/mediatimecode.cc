/*
 * Converts a timecode between three forms: the packed codeword of VxTcData, the separate hour to
 * frame fields of MediaTimecode, and a running frame counter. VxTcData only places and reads bits,
 * and at 50 and 60 its SetTime splits the frame number into a half-rate number plus one field bit.
 * MediaTimecode passes a new rate and drop flag through validateFast before it counts by them, and
 * getCounter undoes what setCounter did. Adding frames goes through the counter, so the carry into
 * seconds, minutes and hours is worked out in one place.
 */
#include "mediatimecode.h"

#include "foundation/formatstr.h"

namespace {

// Where the eight user-bit groups sit in the codeword.
constexpr unsigned kUserbitPos[8] = {4, 12, 20, 28, 36, 44, 52, 60};

// SMPTE drop-frame constants at 29.97 Hz; at 59.94 Hz each doubles.
constexpr int kFramesPerHour = 107892;
// One full minute and nine short ones: 1800 + 9 * 1798 = 17982. Six such blocks make the 107892 of
// an hour.
constexpr int kFramesPerTenMinutes = 17982;
constexpr int kFramesFirstMinute = 1800;
// Frame numbers 0 and 1 are skipped when such a minute starts, hence 1800 - 2.
constexpr int kFramesOtherMinute = 1798;

}  // namespace

// ---------------------------------------------------------------------------
// VxTcData

unsigned VxTcData::GetFrameIndex(VxFrameRate rate) const {
  // At the two high rates the frame digits hold only half the count (see SetTime), so Fields is
  // asked instead of Frames.
  if (IsInvalid()) return 0;
  if (rate == vxFrmRate50) return Fields(true);
  if (rate == vxFrmRate5994) return Fields(false);
  return Frames();
}

bool VxTcData::GetFlagFields(unsigned rate, bool& bg0, bool& bg1, bool& bg2) const {
  if (IsInvalid()) return false;
  // The places of the first and third flag depend on the rate. Bit 59 at 50 and bit 27 at 60 are
  // left out here because SetTime and SetFieldId keep the field mark there.
  bool fifty = rate == 25 || rate == 50;
  bg0 = bit(fifty ? 27 : 43);
  bg1 = bit(58);
  bg2 = bit(fifty ? 43 : 59);
  return true;
}

bool VxTcData::GetFlagFields(VxFieldRate rate, bool& bg0, bool& bg1, bool& bg2) const {
  if (rate == vxFldRateInvalid) return false;
  return GetFlagFields(rate == vxFldRate50 ? 50u : 60u, bg0, bg1, bg2);
}

void VxTcData::SetFlagFields(unsigned rate, bool bg0, bool bg1, bool bg2) {
  bool fifty = rate == 25 || rate == 50;
  setBit(fifty ? 27 : 43, bg0);
  setBit(58, bg1);
  setBit(fifty ? 43 : 59, bg2);
}

void VxTcData::SetTime(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool color) {
  // Each number is stored as two decimal digits, units and tens, in separate bit groups: frame 29
  // puts 9 at bit 0 and 2 at bit 8. The frame tens have two bits, so 39 is the largest frame that
  // fits.
  setBits(0, 4, f % 10);
  setBits(8, 2, (f / 10) & 3u);
  setBits(16, 4, s % 10);
  setBits(24, 3, (s / 10) & 7u);
  setBits(32, 4, m % 10);
  setBits(40, 3, (m / 10) & 7u);
  setBits(48, 4, h % 10);
  setBits(56, 2, (h / 10) & 3u);
  setBit(10, drop);
  setBit(11, color);
}

void VxTcData::SetTime(unsigned h, unsigned m, unsigned s, unsigned f, unsigned rate, bool drop,
                       bool color) {
  // Frame 45 at 60 becomes field bit 1 and frame 22, which the two-bit tens digit can hold. At
  // other rates neither field bit is touched.
  if (rate == 60) {
    setBit(27, f & 1u);
    f /= 2;
  } else if (rate == 50) {
    setBit(59, f & 1u);
    f /= 2;
  }
  SetTime(h, m, s, f, drop, color);
}

void VxTcData::SetFieldId(VxFieldRate rate, VxFieldId id) {
  if (rate == vxFldRate5994) setBit(27, id == vxField2);
  else if (rate == vxFldRate50) setBit(59, id == vxField2);
}

bool VxTcData::GetTime(VxFieldRate rate, unsigned* h, unsigned* m, unsigned* s, unsigned* f,
                       unsigned* field, bool* drop) const {
  // An invalid codeword leaves the outputs as they were. Each pointer may be null when its value
  // is not wanted.
  if (IsInvalid()) return false;
  if (h) *h = Hours();
  if (m) *m = Minutes();
  if (s) *s = Seconds();
  if (f) *f = Frames();
  if (field) *field = Field(rate) ? vxField2 : vxField1;
  if (drop) *drop = rate == vxFldRate5994 && IsDropFrame();
  return true;
}

void VxTcData::InsertUserbits(unsigned userbits) {
  // Group 0 is the lowest nibble: of 0x12345678, the 8 goes to bit 4 and the 1 to bit 60.
  for (unsigned g = 0; g < 8; ++g) setBits(kUserbitPos[g], 4, (userbits >> (4 * g)) & 15u);
}

unsigned VxTcData::Userbits() const {
  unsigned v = 0;
  for (unsigned g = 0; g < 8; ++g) v |= bits(kUserbitPos[g], 4) << (4 * g);
  return v;
}

unsigned VxTcData::Timecode() const {
  unsigned v = 0;
  // Collects the nibbles between the user-bit groups. 01:02:03 frame 4 gives 0x01020304; the flags
  // share the tens nibbles, so a set drop bit makes it 0x01020344.
  for (unsigned k = 0; k < 8; ++k) v |= bits(8 * k, 4) << (4 * k);
  return v;
}

void VxTcData::InsertTimecode(unsigned tc) {
  for (unsigned k = 0; k < 8; ++k) setBits(8 * k, 4, (tc >> (4 * k)) & 15u);
}

// ---------------------------------------------------------------------------
// MediaTimecode

MediaTimecode::MediaTimecode() = default;

MediaTimecode::MediaTimecode(unsigned counter, FixedPoint<16u> hz, bool drop, unsigned userbits)
    : dropFrame_(drop), hz_(hz), userbits_(userbits) {
  if (validateFast()) setCounter(static_cast<int>(counter));
}

MediaTimecode::MediaTimecode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop,
                             FixedPoint<16u> hz, unsigned userbits)
    : MediaTimecode(h, m, s, f, drop, false, hz, userbits) {}

MediaTimecode::MediaTimecode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool color,
                             FixedPoint<16u> hz, unsigned userbits)
    : hour_(static_cast<uint8_t>(h)), minute_(static_cast<uint8_t>(m)), second_(static_cast<uint8_t>(s)),
      frame_(static_cast<uint8_t>(f)), dropFrame_(drop), colorFrame_(color), hz_(hz), userbits_(userbits) {
  validateFast();
}

MediaTimecode::MediaTimecode(VxTcData t, VxFrameRate rate, FixedPoint<16u> hz) {
  set(t.Hours(), t.Minutes(), t.Seconds(), t.GetFrameIndex(rate), hz, t.IsDropFrame());
  // The rest is taken even when the rate left the timecode invalid.
  userbits_ = t.Userbits();
  colorFrame_ = t.IsColorFrame();
  // Must follow set(), which stores the rate that decides where the flag bits are read.
  unsigned rounded = roundedHz();
  t.GetFlagFields(rounded, bg0_, bg1_, bg2_);
  fieldMark_ = t.Field(rounded);
}

bool MediaTimecode::set(unsigned h, unsigned m, unsigned s, unsigned f, FixedPoint<16u> const& hz,
                        bool drop) {
  hour_ = static_cast<uint8_t>(h);
  minute_ = static_cast<uint8_t>(m);
  second_ = static_cast<uint8_t>(s);
  frame_ = static_cast<uint8_t>(f);
  hz_ = hz;
  dropFrame_ = drop;
  return validateFast();
}

// The constant false result lets a failing caller return this call directly.
bool MediaTimecode::invalidate() {
  hour_ = minute_ = second_ = frame_ = 0;
  dropFrame_ = colorFrame_ = false;
  hz_ = FixedPoint<16u>(-1);
  bg0_ = bg1_ = bg2_ = fieldMark_ = false;
  userbits_ = 0;
  return false;
}

unsigned MediaTimecode::countFps() const { return isValid() ? roundedHz() : 0; }

// Scales the 29.97 Hz constants: 1 at 30, 2 at 60. The result 0 selects plain counting, also when
// the drop flag is set at a rate such as 25.
unsigned MediaTimecode::dropMultiple(unsigned fps) const {
  return dropFrame_ && (fps == 30 || fps == 60) ? fps / 30 : 0;
}

void MediaTimecode::setCounter(int counter) {
  unsigned fps = countFps();
  if (fps == 0) return;  // invalid, or a rate too large to count in
  if (int k = static_cast<int>(dropMultiple(fps))) {
    int n = counter;
    hour_ = static_cast<uint8_t>(n / (k * kFramesPerHour));
    n %= k * kFramesPerHour;
    int minute = (n / (k * kFramesPerTenMinutes)) * 10;
    n %= k * kFramesPerTenMinutes;
    // The first minute of a ten-minute block is full length, so only later ones need the
    // correction. Counter 1800 at 30 leaves n = 0 here, moves to minute 1 and gets 2 added back,
    // giving 00:01:00.02.
    if (n >= k * kFramesFirstMinute) {
      n -= k * kFramesFirstMinute;
      minute += n / (k * kFramesOtherMinute) + 1;
      n %= k * kFramesOtherMinute;
      n += 2 * k;
    }
    minute_ = static_cast<uint8_t>(minute);
    second_ = static_cast<uint8_t>(static_cast<unsigned>(n) / fps);
    frame_ = static_cast<uint8_t>(static_cast<unsigned>(n) % fps);
    return;
  }
  // Going through unsigned keeps a counter above the int range positive in this branch.
  uint64_t n = static_cast<unsigned>(counter);
  uint64_t perHour = uint64_t(fps) * 3600, perMinute = uint64_t(fps) * 60;
  hour_ = static_cast<uint8_t>(n / perHour);
  n %= perHour;
  minute_ = static_cast<uint8_t>(n / perMinute);
  n %= perMinute;
  second_ = static_cast<uint8_t>(n / fps);
  frame_ = static_cast<uint8_t>(n % fps);
}

MediaTimecode& MediaTimecode::setCounter(int counter, FixedPoint<16u> const& hz, bool drop) {
  dropFrame_ = drop;
  hz_ = hz;
  if (validateFast()) setCounter(counter);
  return *this;
}

int MediaTimecode::getCounter() const {
  unsigned fps = countFps();
  if (fps == 0) return 0;
  uint64_t counter;
  if (uint64_t k = dropMultiple(fps)) {
    // The skipped numbers need no separate term: 00:01:00.02 gives 1798 + 0 + 2 = 1800, the
    // counter setCounter started from.
    counter = hour_ * k * kFramesPerHour + (minute_ / 10) * k * kFramesPerTenMinutes +
              (minute_ % 10) * k * kFramesOtherMinute + uint64_t(second_) * fps + frame_;
  } else {
    counter = ((uint64_t(hour_) * 60 + minute_) * 60 + second_) * fps + frame_;
  }
  return static_cast<int>(counter);
}

MediaTimecode MediaTimecode::operator+(int frames) const {
  // The sum is taken in 64 bits so that adding to a large counter cannot overflow an int.
  long long n = static_cast<long long>(getCounter()) + frames;
  MediaTimecode t(static_cast<unsigned>(n), hz_, dropFrame_, userbits_);
  if (t.isValid()) {
    t.colorFrame_ = colorFrame_;
    t.bg0_ = bg0_;
    t.bg1_ = bg1_;
    t.bg2_ = bg2_;
    t.fieldMark_ = fieldMark_;
  }
  return t;
}

bool MediaTimecode::setFlagFields(bool bg0, bool bg1, bool bg2, bool fieldMark) {
  bg0_ = bg0;
  bg1_ = bg1;
  bg2_ = bg2;
  fieldMark_ = fieldMark;
  return validateFast();
}

bool MediaTimecode::encodeVxTcData(VxTcData& t) const {
  if (!isValid()) return false;
  unsigned rounded = roundedHz();
  // SetTime derives the field bit from an odd frame number at 50 and 60; SetFlagFields then writes
  // other bits, so it does not disturb that.
  t.SetTime(hour_, minute_, second_, frame_, rounded, dropFrame_, colorFrame_);
  t.InsertUserbits(userbits_);
  t.SetFlagFields(rounded, bg0_, bg1_, bg2_);
  return true;
}

AutoPtr<char> MediaTimecode::toString() const {
  FormatStr text;
  text.format("%02d:%02d:%02d.%02d", hour_, minute_, second_, frame_);
  return text.releaseString();
}

AutoPtr<char> timeToString(FixedPoint<16u> const& t) {
  long long whole = t.int64Value();
  // Only the fraction is scaled to milliseconds: 3661.25 gives 01:01:01.250. Hours are not wrapped
  // at 24.
  int ms = (t - FixedPoint<16u>(whole)).operator*(1000).intValue();
  FormatStr text;
  text.format("%02d:%02d:%02d.%03d", static_cast<int>(whole / 3600), static_cast<int>((whole % 3600) / 60),
              static_cast<int>(whole % 60), ms);
  return text.releaseString();
}
