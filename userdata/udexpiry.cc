/*
 * Encodes an expiry time as a fixed 8-byte record and decodes it again, through one shared codec
 * object that the registry reaches by the create function.
 */
#include "userdata/udexpiry.h"

UserDataSerial* SCodecExpiry::create() {
  static SCodecExpiry* const codec = new SCodecExpiry;
  return codec;
}

bool SCodecExpiry::serialize(UserDataValue const* value, unsigned char* p, unsigned size) const {
  ComplexUdv<ExpiryTime> const* expiry = dynamic_cast<ComplexUdv<ExpiryTime> const*>(value);
  if (!expiry || size < recordSize) return false;
  ExpiryTime const& t = expiry->getDataRef();
  // Seven bytes follow this one: two for the year and five single ones.
  p[0] = 7;
  encode(p + 1, static_cast<unsigned short>(t.year));
  p[3] = t.month;
  p[4] = t.day;
  p[5] = t.hour;
  p[6] = t.minute;
  p[7] = t.second;
  return true;
}

UserDataValue* SCodecExpiry::deserialize(unsigned char const* p, unsigned size) const {
  if (size < recordSize || p[0] != 7) return nullptr;
  ExpiryTime t;
  t.year = decodeUint16(p + 1);
  t.month = p[3];
  t.day = p[4];
  t.hour = p[5];
  t.minute = p[6];
  t.second = p[7];
  // The key is left null; the stream reader attaches it afterwards with setKey.
  return new ComplexUdv<ExpiryTime>(static_cast<UserDataKey*>(nullptr), t);
}

void registerVexmarCodecs(UserDataEnum::SimpleUdsType) {
  UserDataStream::registerCodec(UserDataEnum::expiryValueKind, &SCodecExpiry::create,
                                UserDataEnum::simpleStreamType);
}
