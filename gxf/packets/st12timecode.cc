// ST 12 timecode: BCD time bytes, flag placement by rate, frame counters
// with drop-frame and half-frame counting.
#include "gxf/packets/st12timecode.h"

namespace {

// Two BCD digits; tensMask keeps the bits the tens digit may use.
unsigned char toBcd(unsigned v, unsigned tensMask) {
  // The mask keeps the tens digit out of the flag bits above it: 29 gives 0x29, while 45 with mask
  // 0x3 loses its tens bit and gives 0x05.
  return static_cast<unsigned char>(((v / 10) & tensMask) << 4 | (v % 10));
}

// The bits (byte index, mask) of the field flag and the three binary-group
// flags, for the PAL and the other assignment. Byte index: 1 seconds,
// 2 minutes, 3 hours.
struct FlagBit {
  unsigned byte;
  unsigned char mask;
};
struct FlagPlaces {
  FlagBit field, bg0, bg1, bg2;
};
// Byte 0 holds no entry here, because the drop-frame and colour-frame bits of the frames byte stay
// put at every rate.
const FlagPlaces kPalPlaces = {{3, 0x80}, {1, 0x80}, {3, 0x40}, {2, 0x80}};
const FlagPlaces kOtherPlaces = {{1, 0x80}, {2, 0x80}, {3, 0x40}, {3, 0x80}};

const FlagPlaces& placesFor(unsigned rate) {
  return ST12Timecode::usePalFormat(rate) ? kPalPlaces : kOtherPlaces;
}

}  // namespace

void ST12Timecode::set(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames,
                       bool fieldFlag, bool palFormat, bool dropFrame, BGFlags210 flags,
                       bool colourFrame) {
  // The array order must match the byte index in FlagBit. The tens masks leave the flag bits zero,
  // so the flags can simply be ORed in below.
  unsigned char b[4] = {toBcd(frames, 0x3), toBcd(seconds, 0x7), toBcd(minutes, 0x7),
                        toBcd(hours, 0x3)};
  if (dropFrame) b[0] |= 0x40;
  if (colourFrame) b[0] |= 0x80;
  const FlagPlaces& p = palFormat ? kPalPlaces : kOtherPlaces;
  if (fieldFlag) b[p.field.byte] |= p.field.mask;
  if (flags & 1) b[p.bg0.byte] |= p.bg0.mask;
  if (flags & 2) b[p.bg1.byte] |= p.bg1.mask;
  if (flags & 4) b[p.bg2.byte] |= p.bg2.mask;
  frames_ = b[0];
  seconds_ = b[1];
  minutes_ = b[2];
  hours_ = b[3];
  // Any earlier user bits are lost here, so a date has to be written after this call, as
  // setCounter does.
  bg_[0] = bg_[1] = bg_[2] = bg_[3] = 0;
}

void ST12Timecode::set(unsigned hours, unsigned minutes, unsigned seconds, unsigned frameIndex,
                       unsigned rate, bool dropFrame, BGFlags210 flags, bool colourFrame) {
  // Above 30 the index splits into a frame and a field flag: index 59 at rate 60 becomes frame 29
  // with the flag on.
  bool half = useHalfFrameCnt(rate);
  set(hours, minutes, seconds, half ? frameIndex / 2 : frameIndex, half && (frameIndex & 1),
      usePalFormat(rate), dropFrame && isNtscRate(rate), flags, colourFrame);
}

bool ST12Timecode::decode(const unsigned char* bytes, unsigned length) {
  if (!bytes || length < 8) return false;
  unsigned char* time[4] = {&frames_, &seconds_, &minutes_, &hours_};
  for (unsigned k = 0; k < 4; ++k) {
    // Low nibbles are time digits, high nibbles user bits: the pair 0x25, 0x31 gives time byte
    // 0x15 and group byte 0x32.
    unsigned char lo = bytes[2 * k], hi = bytes[2 * k + 1];
    *time[k] = static_cast<unsigned char>((lo & 0x0F) | (hi & 0x0F) << 4);
    bg_[k] = static_cast<unsigned char>((lo >> 4) | (hi & 0xF0));
  }
  return true;
}

bool ST12Timecode::field(unsigned rate) const {
  // The rate must be of the same assignment as when the flag was written: the field bit of 25 and
  // 50 is binary-group flag 2 at other rates.
  const FlagBit& f = placesFor(rate).field;
  return (f.byte == 3 ? hours_ : seconds_) & f.mask;
}

void ST12Timecode::setField(unsigned rate, bool on) {
  const FlagBit& f = placesFor(rate).field;
  unsigned char& b = f.byte == 3 ? hours_ : seconds_;
  b = static_cast<unsigned char>(on ? (b | f.mask) : (b & ~f.mask));
}

unsigned ST12Timecode::getFrameIndex(unsigned rate) const {
  return useHalfFrameCnt(rate) ? frame() * 2 + (field(rate) ? 1 : 0) : frame();
}

ST12Timecode::BGFlags210 ST12Timecode::decodeBGFlags210(bool& flag2, bool& flag1, bool& flag0,
                                                         unsigned rate) const {
  const unsigned char b[4] = {frames_, seconds_, minutes_, hours_};
  const FlagPlaces& p = placesFor(rate);
  flag0 = b[p.bg0.byte] & p.bg0.mask;
  flag1 = b[p.bg1.byte] & p.bg1.mask;
  flag2 = b[p.bg2.byte] & p.bg2.mask;
  return (flag2 ? 4u : 0u) | (flag1 ? 2u : 0u) | (flag0 ? 1u : 0u);
}

ST12Timecode::BGFlags210 ST12Timecode::getBGFlags(unsigned rate) const {
  bool f2, f1, f0;
  return decodeBGFlags210(f2, f1, f0, rate);
}

unsigned ST12Timecode::getUserbits() const {
  return bg_[0] | static_cast<unsigned>(bg_[1]) << 8 | static_cast<unsigned>(bg_[2]) << 16 |
         static_cast<unsigned>(bg_[3]) << 24;
}

// Unsigned 32-bit arithmetic, as the counter is carried elsewhere.
unsigned ST12Timecode::getCounter(unsigned rate) const {
  unsigned h = hour(), m = minute(), s = second(), f = frame();
  // The drop-frame constants below are for rate 30; k doubles them at 60, and c makes each frame
  // count as two above 30.
  unsigned k = rate / 30, c = rate > 30 ? 1 : 0;
  unsigned fieldBit = field(rate) ? 1 : 0;
  if (isDropFrame()) {
    if (!isNtscRate(rate)) return 0;
    // Ten minutes hold 17982 frames: 1800 in the first minute and 1798 in each of the other nine.
    // At rate 30, 00:01:00.02 gives 1798 + 2 = 1800. Any date in the binary groups is left out of
    // the sum.
    return k * 107892 * h + k * 17982 * (m / 10) + k * 1798 * (m % 10) + rate * s +
           (c + 1) * f + fieldBit;
  }
  return rate * (3600 * h + 60 * m + s) + (c + 1) * f + fieldBit;
}

void ST12Timecode::setCounter(unsigned long long counter, unsigned rate, bool dropFrame) {
  // Keeps the divisions below from dividing by zero.
  if (rate == 0) rate = 1;
  bool drop = dropFrame && isNtscRate(rate);
  unsigned long long k = rate / 30;
  unsigned long long days, hours, minutes;
  if (drop) {
    // 2589408 is 24 hours of 107892 frames.
    days = counter / (k * 2589408);
    counter %= k * 2589408;
    hours = counter / (k * 107892);
    counter %= k * 107892;
    minutes = 10 * (counter / (k * 17982));
    counter %= k * 17982;
    // The first minute of each ten drops nothing. Past it, minutes are 1798 long and their
    // numbering starts at 2, hence the added 2 * k: at rate 30, counter 1800 leaves 0 and becomes
    // 00:01:00.02.
    if (counter >= k * 1800) {
      counter -= k * 1800;
      minutes += 1 + counter / (k * 1798);
      counter = counter % (k * 1798) + 2 * k;
    }
  } else {
    days = counter / (rate * 86400ull);
    counter %= rate * 86400ull;
    hours = counter / (rate * 3600ull);
    counter %= rate * 3600ull;
    minutes = counter / (rate * 60ull);
    counter %= rate * 60ull;
  }
  unsigned long long seconds = counter / rate;
  counter %= rate;
  bool fieldFlag = false;
  unsigned long long frames = counter;
  if (useHalfFrameCnt(rate)) {
    fieldFlag = counter & 1;
    frames = counter / 2;
  }
  unsigned h = static_cast<unsigned>(hours), m = static_cast<unsigned>(minutes);
  unsigned s = static_cast<unsigned>(seconds), f = static_cast<unsigned>(frames);
  if (days == 0) {
    set(h, m, s, f, fieldFlag, usePalFormat(rate), dropFrame, 0, false);
    return;
  }
  set(h, m, s, f, fieldFlag, usePalFormat(rate), dropFrame, 4, false);
  // The date counts years of 365 days and months of 30, not calendar ones: 400 days give year 1
  // and rest 35, stored as day 5, month 1. It is written after set, which clears the groups.
  unsigned years = static_cast<unsigned>(days / 365 % 100);
  unsigned rest = static_cast<unsigned>(days % 365);
  bg_[0] = toBcd(rest % 30, 0xF);
  bg_[1] = toBcd(rest / 30, 0xF);
  bg_[2] = toBcd(years, 0xF);
  bg_[3] = 0;
}

unsigned ST12Timecode::getMaxValue(unsigned rate) const {
  ST12Timecode last;
  // This timecode's own drop-frame flag picks the count: at rate 30 the result is 2591999 without
  // it and 2589407 with it.
  last.set(23, 59, 59, rate ? rate - 1 : 0, rate, isDropFrame(), 0, false);
  return last.getCounter(rate);
}

FormatStr& ST12Timecode::toString(unsigned rate, FormatStr& str) const {
  str.format("%02d:%02d:%02d.%02d", hour(), minute(), second(), getFrameIndex(rate));
  // The flags are read under both assignments, the 25/50 reading in the low hex digit: minutes bit
  // 7 alone prints as 0x14.
  unsigned at50 = getBGFlags(50), at60 = getBGFlags(60);
  if (at50 && at60) str.format(",bgFlags0x%02x", at50 | at60 << 4);
  if (isColorFrame()) str.cat(",cf");
  if (bg_[0] | bg_[1] | bg_[2] | bg_[3])
    str.format(",bg=0x%x.%x.%x.%x", bg_[0], bg_[1], bg_[2], bg_[3]);
  return str;
}
