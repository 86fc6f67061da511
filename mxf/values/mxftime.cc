// SMPTE 12M time codes with drop-frame counting, the SDTI-CP time stamp
// and the MXF date and time.
#include "mxf/values/mxftime.h"

#include "foundation/formatstr.h"
#include "mxf/values/mxflocalset.h"

namespace mxftime_detail {
// Converts between frame counts, clock readings and the wire bytes of time codes and dates. A time
// code has one packed state: the 8-argument set() and setCounter() split their input into digits
// and flags and end in the 9-argument set(), while decodeFixedSize() takes the bytes as they come.
// That set() clears the user bits, so whatever writes them has to run after it. The bytes do not
// say which flag layout they use, so a reader needs an fps of the same family as the writer's. The
// date and time at the end shares none of this and moves plain binary fields.
constexpr unsigned kNoIdsBit = 7;
// Two decimal digits in one byte, tens in the high nibble: 59 with mask 7 gives 0x59. The mask
// cuts the tens so that the flag bits above them stay zero for set() to fill.
uint8_t pack(unsigned n, unsigned tensMask) { return static_cast<uint8_t>((n / 10 & tensMask) << 4 | n % 10); }
}  // namespace mxftime_detail

// ---- S12MTimecode ----

void MxfTypes::S12MTimecode::set(unsigned h, unsigned m, unsigned s, unsigned f, bool field, bool pal, bool drop,
                                 BGFlags210 bg, bool colour) {
  using mxftime_detail::pack;
  // The tens of frames take two bits, which leaves bit 6 for the drop flag and bit 7 for the
  // colour flag.
  frames_ = static_cast<uint8_t>(pack(f, 3) | drop << 6 | colour << 7);
  seconds_ = pack(s, 7);
  minutes_ = pack(m, 7);
  hours_ = pack(h, 3);
  bool b0 = bg & 1, b1 = bg & 2, b2 = bg & 4;
  // BGF1 has bit 6 of the hours in both layouts; BGF0, BGF2 and the field bit trade places. BGF0
  // is bit 7 of the seconds here and bit 7 of the minutes in the other layout.
  if (pal) {
    seconds_ |= static_cast<uint8_t>(b0 << 7);
    minutes_ |= static_cast<uint8_t>(b2 << 7);
    hours_ |= static_cast<uint8_t>(b1 << 6 | field << 7);
  } else {
    seconds_ |= static_cast<uint8_t>(field << 7);
    minutes_ |= static_cast<uint8_t>(b0 << 7);
    hours_ |= static_cast<uint8_t>(b1 << 6 | b2 << 7);
  }
  user_ = 0;
  valid_ = true;
}

void MxfTypes::S12MTimecode::set(unsigned h, unsigned m, unsigned s, unsigned frameIndex, unsigned fps, bool drop,
                                 BGFlags210 bg, bool colour) {
  // Above 30 fps the index splits into a frame number and the field bit: 35 at 60 fps becomes
  // frame 17, field 1.
  bool field = useHalfFrameCnt(fps) && (frameIndex & 1);
  unsigned f = useHalfFrameCnt(fps) ? frameIndex / 2 : frameIndex;
  set(h, m, s, f, field, usePalFormat(fps), drop && isNtscRate(fps), bg, colour);
}

void MxfTypes::S12MTimecode::setCounter(unsigned long long count, unsigned fps, bool drop) {
  // The rate is a divisor below, so zero is counted as one frame a second.
  if (fps == 0) fps = 1;
  unsigned long long days, hours, minutes;
  if (drop && isNtscRate(fps)) {
    // Drop-frame lengths at 30 fps, doubled by k at 60: ten minutes are 1800 + 9 * 1798 = 17982
    // frames, an hour is six times that (107892) and a day 24 hours (2589408).
    unsigned long long k = fps / 30;
    days = count / (k * 2589408);
    count %= k * 2589408;
    hours = count / (k * 107892);
    count %= k * 107892;
    minutes = 10 * (count / (k * 17982));
    count %= k * 17982;
    // The first minute of each ten keeps all its numbers; the other nine skip the first two (four
    // counts at 60 fps). Count 1800 at 30 fps leaves 0 here, gives minute 1 and becomes 2, so it
    // reads 00:01:00.02.
    if (count >= k * 1800) {
      count -= k * 1800;
      minutes += count / (k * 1798) + 1;
      count %= k * 1798;
      count += 2 * k;
    }
  } else {
    days = count / (fps * 86400ull);
    count %= fps * 86400ull;
    hours = count / (fps * 3600ull);
    count %= fps * 3600ull;
    minutes = count / (fps * 60ull);
    count %= fps * 60ull;
  }
  unsigned long long seconds = count / fps;
  unsigned long long frames = count % fps;
  bool field = false;
  if (useHalfFrameCnt(fps)) {
    field = frames & 1;
    frames /= 2;
  }
  set(static_cast<unsigned>(hours), static_cast<unsigned>(minutes), static_cast<unsigned>(seconds),
      static_cast<unsigned>(frames), field, usePalFormat(fps), drop, days ? 4 : 0, false);
  // Whole days go into the user bits as packed digits, with years of 365 and months of 30 days:
  // 400 days become year 1, month 1, day 5, stored as 0x010105. Mask 15 keeps the full tens digit,
  // as these bytes hold no flags.
  if (days) {
    unsigned long long years = days / 365;
    days %= 365;
    unsigned long long months = days / 30;
    days %= 30;
    using mxftime_detail::pack;
    user_ = pack(static_cast<unsigned>(days), 15) | pack(static_cast<unsigned>(months), 15) << 8 |
            static_cast<unsigned>(pack(static_cast<unsigned>(years % 100), 15)) << 16;
  }
}

unsigned MxfTypes::S12MTimecode::getCounter(unsigned fps) const {
  unsigned count;
  if (isDropFrame()) {
    // Other rates have no drop-frame count and answer 0, which is also the count at midnight.
    if (!isNtscRate(fps)) return 0;
    unsigned k = fps / 30;
    // Undoes setCounter() within one day: 00:01:00.02 at 30 fps is 1798 + 2 = 1800. Days held in
    // the user bits are not added back.
    count = k * 107892 * hour() + k * 17982 * (minute() / 10) + k * 1798 * (minute() % 10) + fps * second();
  } else {
    count = fps * (3600 * hour() + 60 * minute() + second());
  }
  count += frame() * (useHalfFrameCnt(fps) ? 2 : 1);
  return count + field(fps);
}

MxfTypes::S12MTimecode::BGFlags210 MxfTypes::S12MTimecode::getBGFlags(unsigned fps) const {
  bool b2, b1, b0;
  decodeBGFlags210(b2, b1, b0, fps);
  return encodeBGFlags210(b2, b1, b0);
}

void MxfTypes::S12MTimecode::decodeBGFlags210(bool& b2, bool& b1, bool& b0, unsigned fps) const {
  b1 = hours_ >> 6 & 1;
  // With an fps of the wrong family the field bit passes for a flag: bit 7 of the seconds is BGF0
  // at 25 and 50 and the field at other rates.
  if (usePalFormat(fps)) {
    b0 = seconds_ >> 7;
    b2 = minutes_ >> 7;
  } else {
    b0 = minutes_ >> 7;
    b2 = hours_ >> 7;
  }
}

void MxfTypes::S12MTimecode::decodeFixedSize(unsigned char const* p) {
  frames_ = p[0];
  seconds_ = p[1];
  minutes_ = p[2];
  hours_ = p[3];
  // Low byte first, so userByte(0) is p[4]. The last byte is widened to unsigned because shifting
  // 0x80 or more by 24 would not fit an int.
  user_ = p[4] | p[5] << 8 | p[6] << 16 | static_cast<unsigned>(p[7]) << 24;
  valid_ = true;
}

bool MxfTypes::S12MTimecode::decode(KlvBuffer& b, unsigned len) {
  if (len < 8) return false;
  MxfItemWindow w(b, len);
  if (!w.held()) return false;
  decodeFixedSize(b.ptrBegin());
  return w.finish(true);
}

// The validity mark is not consulted: an invalidated time code still writes the digits it holds.
bool MxfTypes::S12MTimecode::encode(KlvBuffer& b) const {
  unsigned char p[8] = {frames_, seconds_, minutes_, hours_, static_cast<unsigned char>(userByte(0)),
                        static_cast<unsigned char>(userByte(1)), static_cast<unsigned char>(userByte(2)),
                        static_cast<unsigned char>(userByte(3))};
  return b.append(p, 8);
}

void MxfTypes::S12MTimecode::appendTimeText(FormatStr& s) const {
  s.format("%02d:%02d:%02d.%02d", hour(), minute(), second(), frame());
  // The rate is unknown here, so both layouts are read and the flags show only when neither
  // reading is zero; a lone field bit is thus not reported as a flag. BGF1 alone gives 2 in both
  // and prints 0x22.
  if (getBGFlags(60) && getBGFlags(50)) s.format(",bgFlags0x%02x", getBGFlags(60) * 16 + getBGFlags(50));
  if (isColorFrame()) s.cat(",cf");
}

void MxfTypes::S12MTimecode::appendUserText(FormatStr& s) const {
  if (user_) s.format(",bg!=0(0x%x.%x.%x.%x)", userByte(0), userByte(1), userByte(2), userByte(3));
}

AutoPtr<char> MxfTypes::S12MTimecode::toString() const {
  FormatStr s;
  appendTimeText(s);
  appendUserText(s);
  return s.releaseString();
}

// ---- SystemTimecode ----

MxfTypes::SystemTimecode::SystemTimecode(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, unsigned tcBase,
                                         unsigned userbits)
    : base_(tcBase) {
  // tcBase serves as the fps, so f is a frame index at that rate and may be split into frame and
  // field.
  S12MTimecode::set(h, m, s, f, tcBase, drop, 0, false);
  setUserbits(userbits);
}

// ---- SdtiCpTimecode ----

bool MxfTypes::SdtiCpTimecode::decode(KlvBuffer& b, unsigned len) {
  if (len < 17) return false;
  MxfItemWindow w(b, len);
  if (!w.held()) return false;
  // The type byte comes first, then the 8-byte time code. The 8 bytes after those are not kept,
  // and encode() writes zeros in their place.
  type_ = b.ptrBegin()[0];
  decodeFixedSize(b.ptrBegin() + 1);
  return w.finish(true);
}

bool MxfTypes::SdtiCpTimecode::encode(KlvBuffer& b) const {
  // Room for the whole item is tested before the first piece is written, so a short buffer gets
  // one 17-byte request instead of a type byte without its time code.
  if (b.nUnoccupied() < 17) return b.append(nullptr, 17);
  return SmpteTypes::encode(static_cast<unsigned char>(type_), b) && S12MTimecode::encode(b) &&
         b.addOutputZeros(8);
}

AutoPtr<char> MxfTypes::SdtiCpTimecode::toString() const {
  FormatStr s;
  appendTimeText(s);
  // The type decides how the user bits read: raw for 0x81, as month/day/year for 0x82, and not
  // shown for other types.
  if (type_ == 0x81) appendUserText(s);
  else if (type_ == 0x82) s.format(",%02d/%02d/%02d", month(), day(), year());
  return s.releaseString();
}

// ---- Timestamp ----

MxfTypes::Timestamp::Timestamp(NowType) {
  Clock::Calendar c = Clock::getGmtCal(Clock::now());
  year_ = c.year;
  // The calendar counts months from 0, the stored form from 1; getCalendar() takes the one off
  // again.
  month_ = static_cast<uint8_t>(c.month + 1);
  day_ = c.day;
  hours_ = c.hour;
  minutes_ = c.minute;
  seconds_ = c.second;
  // Units of 4 ms let the value fit a byte: 999 ms is stored as 249 and comes back as 996.
  quarterMs_ = static_cast<uint8_t>(c.milliseconds / 4);
}

bool MxfTypes::Timestamp::decode(KlvBuffer& b, unsigned len, IdRegistry&) {
  if (len < 8) return false;
  MxfItemWindow w(b, len);
  if (!w.held()) return false;
  unsigned char const* p = b.ptrBegin();
  // The year is the one field of two bytes, high byte first: 0x07 0xE8 is 2024.
  year_ = static_cast<uint16_t>(p[0] << 8 | p[1]);
  month_ = p[2];
  day_ = p[3];
  hours_ = p[4];
  minutes_ = p[5];
  seconds_ = p[6];
  quarterMs_ = p[7];
  return w.finish(true);
}

bool MxfTypes::Timestamp::encode(KlvBuffer& b) const {
  unsigned char p[8] = {static_cast<unsigned char>(year_ >> 8), static_cast<unsigned char>(year_), month_, day_,
                        hours_, minutes_, seconds_, quarterMs_};
  return b.append(p, 8);
}

Clock::Calendar MxfTypes::Timestamp::getCalendar() const {
  Clock::Calendar c;
  c.milliseconds = static_cast<uint16_t>(quarterMs_ * 4);
  c.second = seconds_;
  c.minute = minutes_;
  c.hour = hours_;
  c.day = day_;
  c.month = static_cast<uint8_t>(month_ - 1);
  c.year = year_;
  return c;
}

AutoPtr<char> MxfTypes::Timestamp::toString() const {
  // With this debug bit on, the text is the same for every time, so output does not vary with the
  // clock.
  if (klvDebug.on(mxftime_detail::kNoIdsBit)) return FormatStr("<suppressed for validation>").releaseString();
  return FormatStr("%04d/%02d/%02d %02d:%02d:%02d.%03d", year_, month_, day_, hours_, minutes_, seconds_,
                   quarterMs_ * 4)
      .releaseString();
}
