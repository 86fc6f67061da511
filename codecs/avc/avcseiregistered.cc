// ITU-T T.35 registered user data: the ATSC prefix, caption data, bar data
// and AFD.
#include "codecs/avc/avcseiregistered.h"

namespace avcseiregistered_detail {
// Written and checked as a 2-bit field, so with its 14-bit value each bar takes exactly two bytes.
constexpr unsigned kMarker = 3;  // binary 11 before each bar value
}  // namespace avcseiregistered_detail

bool SeiUserDataRegistered::decode(BitDecoder& r) {
  // Cleared first, so that 0 afterwards means no known ATSC identifier was found. Other countries,
  // providers and identifiers still return true, and the caller has to look at userIdentifier.
  userIdentifier = 0;
  itu_t_t35_country_code = r.decode(8);
  if (itu_t_t35_country_code == 0xFF) itu_t_t35_country_code_extension_byte = r.decode(8);
  if (itu_t_t35_country_code != kCountryUsa) return true;
  providerCode = r.decode(16);
  if (providerCode != kProviderAtsc) return true;
  uint32_t id = r.decode(32);
  if (id == kGA94 || id == kDTG1) userIdentifier = id;
  return true;
}

bool SeiUserDataRegistered::encode(BitEncoder& w) {
  if (w.spaceAvailable() < size()) return false;
  if (!SeiMessage::encode(w)) return false;
  if (itu_t_t35_country_code != kCountryUsa || providerCode != kProviderAtsc || userIdentifier == 0) return false;
  w.encode(8, itu_t_t35_country_code);
  w.encode(16, providerCode);
  w.encode(32, userIdentifier);
  return true;
}

bool SeiUserDataRegistered::AtscUserData::decode(BitDecoder& r) {
  unsigned code = r.decode(8);
  if (code == TypeCcData || code == TypeBarData) {
    user_data_type_code = static_cast<TypeCode>(code);
    return true;
  }
  // The type byte has been consumed by now, and the code is reset so that an earlier type does not
  // linger.
  user_data_type_code = TypeNone;
  return false;
}

bool SeiUserDataRegistered::AtscUserData::encode(BitEncoder& w) {
  if (!isValid() || w.spaceAvailable() < size()) return false;
  w.encode(8, user_data_type_code);
  return true;
}

bool SeiUserDataRegistered::AtscUserData::CcData::decode(BitDecoder& r) {
  // Stays false until both the caption data and the closing 0xFF byte have been read.
  valid = false;
  if (!Cea708CcData::decode(r)) return false;
  if (r.decode(8) != 0xFF) return false;
  valid = true;
  return true;
}

bool SeiUserDataRegistered::AtscUserData::BarData::decode(BitDecoder& r) {
  using avcseiregistered_detail::kMarker;
  reset();
  unsigned flags = r.decode(8);
  // Unknown flags are not an error: the result is true with position left at BarNone, and no bar
  // values are read.
  if (flags != BarTopBottom && flags != BarLeftRight && flags != BarNoFlag) return true;
  if (r.decode(2) != kMarker) return false;
  // Held in a local until the second marker has matched, so a failure leaves the object in its
  // reset state.
  uint16_t first = static_cast<uint16_t>(r.decode(14));
  if (r.decode(2) != kMarker) return false;
  secondValue = static_cast<uint16_t>(r.decode(14));
  firstValue = first;
  position = static_cast<BarPosition>(flags);
  return true;
}

// Mirrors decode: 8 bits of flags and two groups of 2 + 14 bits, 5 bytes in all.
bool SeiUserDataRegistered::AtscUserData::BarData::encode(BitEncoder& w) {
  using avcseiregistered_detail::kMarker;
  if (!isValid() || w.spaceAvailable() < size()) return false;
  w.encode(8, position);
  w.encode(2, kMarker);
  w.encode(14, firstValue);
  w.encode(2, kMarker);
  w.encode(14, secondValue);
  return true;
}

void SeiUserDataRegistered::AtscUserData::BarData::getBarData(BarPosition& pos, unsigned short& first,
                                                              unsigned short& second) const {
  pos = position;
  first = firstValue;
  second = secondValue;
}

void SeiUserDataRegistered::AtscUserData::BarData::reset() {
  position = BarNone;
  firstValue = secondValue = 0;
}

bool SeiUserDataRegistered::AtscAfdData::decode(BitDecoder& r) {
  reset();
  if (r.decode(1) != 0) return false;
  bool flag = r.decode(1) != 0;
  // The low six bits must be 000001, so the only bytes accepted are 0x41 with the flag set and
  // 0x01 without it.
  if (r.decode(6) != 1) return false;
  active_format_flag = flag;
  // Without the flag there is no format byte; the call succeeds although valid remains false.
  if (!flag) return true;
  // The format byte has four 1 bits above the format, so 0xF8 yields format 8.
  if (r.decode(4) != 0xF) return false;
  active_format = static_cast<uint8_t>(r.decode(4));
  valid = true;
  return true;
}

bool SeiUserDataRegistered::AtscAfdData::encode(BitEncoder& w) {
  if (w.spaceAvailable() < size()) return false;
  // 0x41 is the flag in bit 6 plus the fixed low bits that decode checks for; 0x01 is the same
  // byte with the flag clear.
  w.encode(8, active_format_flag ? 0x41 : 0x01);
  if (active_format_flag) w.encode(8, 0xF0 | (active_format & 0xF));
  return true;
}

void SeiUserDataRegistered::AtscAfdData::reset() {
  valid = false;
  active_format_flag = false;
  active_format = 0;
}
