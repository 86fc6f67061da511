// The user data of a UMF: records of a 16-byte header and a payload, each a
// key record (the name and type of a value) or a value record (its bytes),
// paired through a 16-bit key id; the set of pairs of one UMF with the ids
// in use; and GxfPreservedData, bytes kept as read and written back
// unchanged.
//
// Record header, least significant byte first: length (whole record),
// position word, track number (2 bytes), sequence number, key word. A key
// record's payload is 282 bytes: 16 kept bytes, a second position word,
// the vendor (32), class (32), value-type (80), pair-name (80) and version
// (32) texts, the value size and two zero bytes. A value record's payload
// is the value and two zero bytes.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/bitset.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/opresult.h"
#include "gxf/metadata/umfdesc.h"

namespace GxfTypes {

class GxfBuffer;

class GxfPreservedData {
public:
  enum DecodeMode : uint32_t { skipOnly = 0, keepCopy = 1 };

  GxfPreservedData() = default;
  GxfPreservedData(GxfPreservedData const&) = delete;
  GxfPreservedData& operator=(GxfPreservedData const&) = delete;

  // Takes the next n bytes: error 9, nothing changed, when fewer are held.
  OpResult decode(GxfBuffer& in, unsigned n, DecodeMode mode);
  OpResult encode(GxfBuffer& out) const;
  void copy(GxfPreservedData const& src);
  void discard();
  unsigned size() const { return size_; }
  unsigned char const* data() const { return bytes_.get(); }
  unsigned long long getOffset() const { return offset_; }

private:
  AutoArrayPtr<unsigned char> bytes_;
  uint32_t size_ = 0;
  uint64_t offset_ = 0;
};

namespace UmfParts {

using GxfUserDataType = UmfUserDataType;
constexpr GxfUserDataType userDataUnknown = static_cast<GxfUserDataType>(15);

class UserData {
public:
  static constexpr unsigned kHeaderSize = 16;
  static constexpr unsigned kMinLength = 19;

  UserData() = default;
  UserData(GxfKey key, UmfTrackNum trk, unsigned char const* data, unsigned n) { init(key, trk, data, n); }
  UserData(UserData const& o);
  UserData& operator=(UserData const&) = delete;
  virtual ~UserData() = default;

  // A record of the n bytes and two zero bytes (all zero for null data).
  void init(GxfKey key, UmfTrackNum trk, unsigned char const* data, unsigned n);
  // One record; avail counts the bytes, from its start, it may occupy.
  // Error 11 below 16 or 19 bytes or beyond avail (or the bytes held).
  OpResult decode(GxfBuffer& in, unsigned avail);
  // One record, as a key when its key word says so; empty with the
  // failure in res.
  static AutoPtr<UserData> decode(GxfBuffer& in, unsigned avail, OpResult& res);
  virtual OpResult encode(GxfBuffer& out) const;
  // Takes over src's header, flag and payload.
  void move(UserData& src);
  bool isEqual(UserData const& o) const;

  unsigned getLength() const { return length_; }
  GxfKey getKey() const { return key_; }
  unsigned getNumDataBytes() const { return length_ > kHeaderSize ? length_ - kHeaderSize : 0; }
  bool isKey() const { return key_.isKey(); }
  bool isValue() const { return key_.isValue(); }
  unsigned short getId() const { return key_.getId(); }
  unsigned char const* getData() const { return payload_.get(); }
  UmfTrackNum const& getTrackNum() const { return trackNum_; }
  bool isValid() const { return valid_; }
  void setValidBit(bool v) { valid_ = v; }

  AutoPtr<char> toString() const;
  virtual FormatStr& toString(unsigned indent, FormatStr& out) const;

protected:
  OpResult encodeRecord(GxfBuffer& out) const;
  unsigned char* payload() const { return payload_.get(); }

private:
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  UmfTrackNum trackNum_;
  uint16_t seq_ = 0;
  GxfKey key_;
  AutoArrayPtr<unsigned char> payload_;
  bool valid_ = false;
};

class UserDataKey : public UserData {
public:
  static constexpr unsigned kPayloadSize = 282;
  static constexpr unsigned kVendorWidth = 32;
  static constexpr unsigned kClassWidth = 32;
  static constexpr unsigned kTypeWidth = 80;
  static constexpr unsigned kNameWidth = 80;
  static constexpr unsigned kVersionWidth = 32;

  UserDataKey() = default;
  UserDataKey(char const* name, GxfKey key, UmfTrackNum trk, GxfUserDataType type, unsigned valueSize) {
    init(key, name, trk, type, valueSize);
  }
  UserDataKey(UserDataKey const& o);

  void init(GxfKey key, char const* name, UmfTrackNum trk, GxfUserDataType type, unsigned valueSize);
  // A decoded key record: error 7 when rec is none, 9 unless its payload
  // is 282 bytes.
  OpResult decode(AutoPtr<UserData> rec);
  // Rewrites the payload from the fields, then writes the record.
  OpResult encode(GxfBuffer& out) const override;

  char const* getName() const { return name_.get(); }
  unsigned getValueSize() const { return valueSize_; }
  GxfUserDataType getValueType() const;
  static char const* getValueStr(GxfUserDataType type);
  FormatStr& toString(unsigned indent, FormatStr& out) const override;

private:
  GxfPreservedData preserved_;
  uint32_t position2_ = 0;
  AutoArrayPtr<char> vendor_;
  AutoArrayPtr<char> class_;
  AutoArrayPtr<char> valueType_;
  AutoArrayPtr<char> name_;
  AutoArrayPtr<char> version_;
  uint32_t valueSize_ = 0;
};

class UserDataPair {
public:
  UserDataPair() = default;
  UserDataPair(UserDataKey* key, UserData* value) : key_(key), value_(value) {}
  explicit UserDataPair(AutoPtr<UserData> rec);
  // Moves both records out of src.
  UserDataPair(UserDataPair const& src) : key_(src.key_), value_(src.value_) {}
  UserDataPair& operator=(UserDataPair const& src) {
    key_ = src.key_;
    value_ = src.value_;
    return *this;
  }

  bool canPairWith(UserData const& rec) const;
  OpResult join(AutoPtr<UserData> rec);
  bool isComplete() const { return key_.get() && value_.get(); }
  // The pair name when complete, else "".
  char const* getKey() const;
  GxfKey getPairKey() const;
  UmfTrackNum getTrackNum() const;
  unsigned getValueLength() const;
  unsigned char const* getValue() const;
  GxfUserDataType getValueType() const;
  unsigned size() const;
  OpResult encode(GxfBuffer& out) const;
  AutoPtr<UserDataPair> clone() const;
  bool isEqual(UserDataPair const& o) const;
  FormatStr& toString(unsigned indent, FormatStr& out) const;
  UserDataKey const* getKeyRecord() const { return key_.get(); }
  UserData const* getValueRecord() const { return value_.get(); }

private:
  AutoPtr<UserDataKey> key_;
  AutoPtr<UserData> value_;
};

class UserDataSet {
public:
  static constexpr unsigned kIds = 65535;

  UserDataSet() : ids_(kIds, false) {}
  UserDataSet(UserDataSet const&) = delete;
  UserDataSet& operator=(UserDataSet const&) = delete;

  void reset();
  OpResult addUserData(AutoPtr<UserData> rec);
  OpResult addUserData(AutoPtr<UserDataPair> pair);
  // A new named value of n bytes. Error 7 without name or data, for an
  // empty value (a record too short to read back) and when no id is
  // free; error 13 for a name too long for its field.
  OpResult addUserData(char const* name, UmfTrackNum trk, GxfUserDataType type, unsigned char const* data,
                       unsigned n);
  // Removes the first complete pair of that name; success either way.
  OpResult removeUserData(char const* name);
  void addKey(GxfKey const& key);
  void removeKey(GxfKey const& key);
  unsigned short getNextKeyId() const;
  bool isIdInUse(unsigned short id) const { return ids_.get(id); }
  UserDataPair* findPair(UserData const& rec) const;
  OpResult copy(UserDataSet const& src);
  OpResult encode(GxfBuffer& out) const;
  bool isEqual(UserDataSet const& o) const;
  unsigned nItems() const { return pairs_.size(); }
  unsigned size() const;
  UserDataPair const& elemAt(unsigned i) const { return pairs_[i]; }
  FormatStr& toString(unsigned indent, FormatStr& out) const;

private:
  mutable FixedMinVector<UserDataPair, 32u> pairs_;
  Bitset ids_;
};

}  // namespace UmfParts
}  // namespace GxfTypes
