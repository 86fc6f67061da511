// UMF user-data records, their pairing and the set of one UMF.
#include "gxf/metadata/umfuserdata.h"

#include <cstring>

#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"

namespace GxfTypes {

namespace umfuserdata_detail {

// The texts read from a key's value-type field, compared whole ignoring
// case, and the code each stands for.
struct TypeWord {
  char const* text;
  UmfParts::GxfUserDataType type;
};
// Several words may stand for one code, such as "int" and "i4". Each text in kTypeTexts except
// "unknown" is listed here too, so what a new key record writes can be read back; keep that so
// when adding a type.
constexpr TypeWord kTypeWords[] = {
    {"string", userDataString}, {"int", userDataInt32},       {"i4", userDataInt32},
    {"short", userDataInt16},   {"i2", userDataInt16},        {"byte", userDataByte},
    {"float", userDataFloat},   {"r4", userDataFloat},        {"double", userDataDouble},
    {"r8", userDataDouble},     {"bool", userDataBool},       {"boolean", userDataBool},
    {"date", userDataDateTime}, {"datetime", userDataDateTime}, {"bin.base64", userDataBase64},
    {"uint16", userDataUint16}, {"uint32", userDataUint32},   {"uint64", userDataUint64},
    {"int8", userDataInt8},     {"int64", userDataInt64},     {"binary", userDataBinary},
};
// The text written for each code, 0 to 15.
constexpr char const* kTypeTexts[] = {"String", "Int",    "Short",  "Byte",   "Float", "double",
                                      "Boolean", "Date",  "bin.base64", "Uint16", "Uint32", "Uint64",
                                      "Int8",    "Int64", "Binary", "unknown"};

// A text field of width bytes: the text, cut at the width, and zeros to
// the width. A text read from a field without a zero byte is written back
// as it was read.
bool putField(GxfBuffer& out, char const* text, unsigned width) {
  // strnlen stops at width, so n never exceeds it and width - n cannot wrap. "abc" in a field of 8
  // gives three letters and five zeros; a null text gives eight zeros.
  unsigned n = text ? static_cast<unsigned>(strnlen(text, width)) : 0;
  return out.encodeBlob(text, n) && out.addOutputZeros(width - n);
}

AutoArrayPtr<char> dupText(char const* text) {
  // A missing text stays missing instead of becoming an empty one.
  if (!text) return AutoArrayPtr<char>();
  size_t n = strlen(text);
  // One extra byte holds the closing zero, which the memcpy brings along.
  char* p = new char[n + 1];
  memcpy(p, text, n + 1);
  return AutoArrayPtr<char>(p);
}

}  // namespace umfuserdata_detail

using namespace umfuserdata_detail;

// ---- GxfPreservedData ------------------------------------------------------

OpResult GxfPreservedData::decode(GxfBuffer& in, unsigned n, DecodeMode mode) {
  // Tested before any member changes, so a short buffer leaves the earlier block in place.
  if (in.nOccupied() < n) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  size_ = n;
  // Taken before the bytes are consumed, so it marks where the block began in the input.
  offset_ = in.beginOffset();
  if (mode == keepCopy) {
    bytes_ = n ? in.decodeBlob(n) : AutoArrayPtr<unsigned char>();
  } else {
    // In the other mode the bytes are skipped, while size_ still tells how many there were. Such a
    // block can be measured but not written: encode answers unimplemented.
    in.removeInput(n);
  }
  return OpResult();
}

OpResult GxfPreservedData::encode(GxfBuffer& out) const {
  if (size_ > out.nUnoccupied()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  // An empty block holds no bytes either, so it must return here, ahead of the test for missing
  // bytes.
  if (size_ == 0) return OpResult();
  if (!bytes_.get()) return gxfError(GxfOpSubsystem::unimplemented, GXF_WHERE);
  if (!out.encodeBlob(bytes_.get(), size_)) return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE);
  return OpResult();
}

void GxfPreservedData::copy(GxfPreservedData const& src) {
  // Without this, copying a block onto itself would free the bytes before they were read.
  if (&src == this) return;
  bytes_ = nullptr;
  // A block whose bytes were skipped is copied as such: size and offset carry over, with no bytes
  // behind them.
  if (src.bytes_.get() && src.size_) {
    unsigned char* p = new unsigned char[src.size_];
    memcpy(p, src.bytes_.get(), src.size_);
    bytes_ = p;
  }
  size_ = src.size_;
  offset_ = src.offset_;
}

void GxfPreservedData::discard() {
  bytes_ = nullptr;
  size_ = 0;
  offset_ = 0;
}

namespace UmfParts {

// ---- UserData --------------------------------------------------------------

UserData::UserData(UserData const& o)
    : length_(o.length_), position_(o.position_), trackNum_(o.trackNum_), seq_(o.seq_), key_(o.key_),
      valid_(o.valid_) {
  // The byte count is taken from length_, which the initialiser list has already set. The payload
  // gets an allocation of its own, so each record frees its own bytes.
  unsigned n = getNumDataBytes();
  if (o.payload_.get() && n) {
    unsigned char* p = new unsigned char[n];
    memcpy(p, o.payload_.get(), n);
    payload_ = p;
  }
}

void UserData::init(GxfKey key, UmfTrackNum trk, unsigned char const* data, unsigned n) {
  // The length covers the record header, the n data bytes and two zero bytes after them. A value
  // of 4 bytes gives a length of 22 and a payload of 6.
  length_ = n + 18;
  position_ = 0xFFFFFFFFu;
  trackNum_ = trk;
  seq_ = 0;
  key_ = key;
  // The parentheses zero the whole array. That supplies the two closing zeros, and a payload of
  // nothing but zeros when data is null, which UserDataKey::init relies on.
  unsigned char* p = new unsigned char[n + 2]();
  if (data && n) memcpy(p, data, n);
  payload_ = p;
  valid_ = true;
}

OpResult UserData::decode(GxfBuffer& in, unsigned avail) {
  // A record too short for its header is refused before anything is read. The later refusal, for a
  // bad length, comes after the header has been consumed.
  if (avail < kHeaderSize || in.nOccupied() < kHeaderSize) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::umfUserDataError, GXF_WHERE);
  }
  // The fields are read in the order encodeRecord writes them; the two lists have to stay in step.
  length_ = in.decodeUint32Lsbf();
  position_ = in.decodeUint32Lsbf();
  trackNum_.decode(in).discard();
  seq_ = in.decodeUint16Lsbf();
  key_ = GxfKey(in.decodeUint32Lsbf());
  // The length is checked against both the bytes allowed and those held.
  if (length_ < kMinLength || length_ > avail || length_ - kHeaderSize > in.nOccupied()) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::umfUserDataError, GXF_WHERE);
  }
  // length_ counts the header as well, so just the part beyond kHeaderSize is taken as payload.
  payload_ = in.decodeBlob(length_ - kHeaderSize);
  valid_ = true;
  return OpResult();
}

// Makes the right class for the record. Each one is read as a plain UserData first, since its kind
// is known only from the key in the header; one of key kind is then rebuilt as a UserDataKey. On
// failure the result is empty and res holds the reason.
AutoPtr<UserData> UserData::decode(GxfBuffer& in, unsigned avail, OpResult& res) {
  res = OpResult();
  AutoPtr<UserData> rec(new UserData);
  OpResult r = rec->decode(in, avail);
  if (!r) {
    res = r;
    return AutoPtr<UserData>();
  }
  // Records of other kinds, values among them, need no further parsing and are returned as read.
  if (!rec->isKey()) return rec;
  AutoPtr<UserDataKey> key(new UserDataKey);
  r = key->decode(rec);
  if (!r) {
    res = r;
    return AutoPtr<UserData>();
  }
  // forget lets go of the UserDataKey so that a pointer of the base type can own it. UserDataPair
  // later casts it back.
  return AutoPtr<UserData>(key.forget());
}

// Takes over the record of src along with its payload, allocating nothing, where the copy
// constructor makes a second set of bytes. Treat src as used up afterwards.
void UserData::move(UserData& src) {
  length_ = src.length_;
  position_ = src.position_;
  trackNum_ = src.trackNum_;
  seq_ = src.seq_;
  key_ = src.key_;
  valid_ = src.valid_;
  payload_ = src.payload_;
}

OpResult UserData::encode(GxfBuffer& out) const { return encodeRecord(out); }

// Writes the header and payload as they stand. It is separate from encode so that
// UserDataKey::encode can refresh its payload first and then use this for the record itself.
OpResult UserData::encodeRecord(GxfBuffer& out) const {
  if (length_ > out.nUnoccupied()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  // Exactly length_ bytes are expected, so length_ and the payload size must agree; init and
  // decode set them together.
  EncodeChecker checker(out, length_);
  out.encodeLsbf(length_);
  out.encodeLsbf(position_);
  trackNum_.encode(out).discard();
  out.encodeLsbf(seq_);
  out.encodeLsbf(key_.get());
  if (!payload_.get()) return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE);
  out.encodeBlob(payload_.get(), getNumDataBytes());
  checker.check();
  if (gxfEncodeDetail.get() >= 3) infoMsg("end Userdata encode %s\n", toString().get());
  return OpResult();
}

bool UserData::isEqual(UserData const& o) const {
  unsigned n = getNumDataBytes();
  // The payload sizes have to match before memcmp, which reads n bytes from both sides.
  if (n != o.getNumDataBytes() || position_ != o.position_ || !(trackNum_ == o.trackNum_) || seq_ != o.seq_ ||
      !(key_ == o.key_))
    return false;
  if (!n) return true;
  // If either payload is missing, the records are equal only when both are.
  if (!payload_.get() || !o.payload_.get()) return payload_.get() == o.payload_.get();
  return memcmp(payload_.get(), o.payload_.get(), n) == 0;
}

AutoPtr<char> UserData::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

FormatStr& UserData::toString(unsigned indent, FormatStr& out) const {
  out.format("len=%ub", length_);
  out.format("\n%*spos=%u", indent, "", position_);
  out.format("\n%*strk=%s", indent, "", trackNum_.toString().get());
  out.format("\n%*sseq=%u", indent, "", seq_);
  out.format("\n%*skey=%s", indent, "", key_.toString().get());
  unsigned n = getNumDataBytes();
  out.format("\n%*spayload=%ub", indent, "", n);
  unsigned char const* p = payload_.get();
  // Keys stop here because UserDataKey::toString prints their payload field by field, and a length
  // below 18 leaves no room for data ahead of the two closing bytes.
  if (!p || isKey() || length_ < 18) return out;
  // The columns left on an 80-column line. The budget is signed, so an indent above 80 simply
  // prints no data.
  int budget = 80 - static_cast<int>(indent);
  out.format(",\n%*sdata={0x", indent, "");
  unsigned i = 0;
  // Each byte is charged three columns, for a dot and two digits. An indent of 6 leaves 74
  // columns, enough for 24 bytes; the dots at the end show that more follow.
  for (; i < n && budget >= 3; ++i, budget -= 3) out.format(i ? ".%x" : "%x", p[i]);
  out.cat(i < n ? "...}" : "}");
  budget = 80 - static_cast<int>(indent);
  out.format(",\n%*sdata={", indent, "");
  // The same bytes again as text, up to the first zero. A byte outside 32 to 126 is written as its
  // code in angle brackets and costs four columns instead of one.
  for (i = 0; i < n && p[i]; ++i) {
    int cost = p[i] >= 32 && p[i] <= 126 ? 1 : 4;
    if (budget < cost) break;
    budget -= cost;
    if (cost == 1)
      out += p[i];
    else
      out.format("<%02x>", p[i]);
  }
  out.cat(i < n ? "...}" : "}");
  return out;
}

// ---- UserDataKey -----------------------------------------------------------

UserDataKey::UserDataKey(UserDataKey const& o)
    : UserData(o), position2_(o.position2_), valueSize_(o.valueSize_) {
  // The preserved block and the five texts are duplicated, as each record owns its own. The raw
  // payload was already copied by the base constructor.
  preserved_.copy(o.preserved_);
  vendor_ = dupText(o.vendor_.get());
  class_ = dupText(o.class_.get());
  valueType_ = dupText(o.valueType_.get());
  name_ = dupText(o.name_.get());
  version_ = dupText(o.version_.get());
}

void UserDataKey::init(GxfKey key, char const* name, UmfTrackNum trk, GxfUserDataType type, unsigned valueSize) {
  unsigned char zeros[16] = {};
  // The preserved bytes of a new key are 16 zeros, set by decoding them from a local buffer.
  // keepCopy is needed here, since zeros is gone once this function returns.
  GxfBuffer z(zeros, sizeof zeros, GxfBuffer::Full);
  preserved_.decode(z, sizeof zeros, GxfPreservedData::keepCopy).discard();
  position2_ = 0xFFFFFFFFu;
  vendor_ = dupText("Vexmar Media Subsystem");
  class_ = dupText("userdata");
  // The type is stored as text, as in the file; getValueType turns it back into a code through
  // kTypeWords.
  valueType_ = dupText(getValueStr(type));
  name_ = dupText(name);
  version_ = dupText("1");
  valueSize_ = valueSize;
  // UserData::init adds two bytes, so kPayloadSize - 2 gives a payload of exactly kPayloadSize. It
  // stays zero until encode writes the fields into it.
  UserData::init(key, trk, nullptr, kPayloadSize - 2);
}

OpResult UserDataKey::decode(AutoPtr<UserData> rec) {
  // Any record that is not a key is refused before its payload is looked at.
  if (!rec.get() || !rec->isKey()) {
    setValidBit(false);
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  }
  // A key record has one fixed size, so any other is refused. That lets the fields below be read
  // without a test for each.
  if (rec->getNumDataBytes() != kPayloadSize || !rec->getData()) {
    setValidBit(false);
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  // The record is taken over first, because payload() below must refer to bytes that this object
  // holds.
  move(*rec);
  GxfBuffer in(payload(), kPayloadSize, GxfBuffer::Full);
  preserved_.decode(in, 16, GxfPreservedData::keepCopy).discard();
  position2_ = in.decodeUint32Lsbf();
  // The text fields have fixed widths and are read in the order encode writes them. The two bytes
  // encode puts after the value size are not read.
  vendor_ = in.decodeString(kVendorWidth);
  class_ = in.decodeString(kClassWidth);
  valueType_ = in.decodeString(kTypeWidth);
  name_ = in.decodeString(kNameWidth);
  version_ = in.decodeString(kVersionWidth);
  valueSize_ = in.decodeUint32Lsbf();
  setValidBit(true);
  return OpResult();
}

OpResult UserDataKey::encode(GxfBuffer& out) const {
  // The fields are written into the record's own payload, so those bytes change even though the
  // method is const. A missing payload gives a buffer of size 0, which the next test refuses.
  GxfBuffer body(payload(), payload() ? getNumDataBytes() : 0, GxfBuffer::Empty);
  if (body.nUnoccupied() != kPayloadSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  {
    EncodeChecker checker(body, kPayloadSize);
    OpResult r = preserved_.encode(body);
    if (!r) return r;
    body.encodeLsbf(position2_);
    putField(body, vendor_.get(), kVendorWidth);
    putField(body, class_.get(), kClassWidth);
    putField(body, valueType_.get(), kTypeWidth);
    putField(body, name_.get(), kNameWidth);
    putField(body, version_.get(), kVersionWidth);
    body.encodeLsbf(valueSize_);
    body.addOutputZeros(2);
    checker.check();
  }
  // Comes after the inner block, when the payload matches the fields again; encodeRecord then
  // writes it behind the record header.
  return encodeRecord(out);
}

GxfUserDataType UserDataKey::getValueType() const {
  // A missing text and a text not found in the table both give userDataUnknown. The text itself is
  // kept, so an unfamiliar type is still written back.
  if (!valueType_.get()) return userDataUnknown;
  for (TypeWord const& w : kTypeWords)
    if (striCmp(w.text, valueType_.get()) == 0) return w.type;
  return userDataUnknown;
}

char const* UserDataKey::getValueStr(GxfUserDataType type) {
  // The bound keeps a code beyond the table from reading past its end.
  return type < sizeof kTypeTexts / sizeof kTypeTexts[0] ? kTypeTexts[type] : "unknown";
}

FormatStr& UserDataKey::toString(unsigned indent, FormatStr& out) const {
  UserData::toString(indent, out);
  auto text = [](AutoArrayPtr<char> const& t) { return t.get() ? t.get() : ""; };
  out.format("\n%*spos=%u", indent, "", position2_);
  out.format("\n%*svendor=%s", indent, "", text(vendor_));
  out.format("\n%*sclass=%s", indent, "", text(class_));
  out.format("\n%*svalueType=%s(%s)", indent, "", GxfTypes::getName(getValueType()), text(valueType_));
  out.format("\n%*spairName=%s", indent, "", text(name_));
  out.format("\n%*sver=%s", indent, "", text(version_));
  out.format("\n%*svalueSize=%ub", indent, "", valueSize_);
  return out;
}

// ---- UserDataPair ----------------------------------------------------------

UserDataPair::UserDataPair(AutoPtr<UserData> rec) {
  // The cast is not checked at run time: a record of key kind must have been built as a
  // UserDataKey, which UserData::decode and addUserData by name both do. Any other record goes
  // into the value half.
  if (rec.get() && rec->isKey())
    key_ = static_cast<UserDataKey*>(rec.forget());
  else
    value_ = rec;
}

// A record fits when its half is vacant, the other half is present and the ids agree; the track is
// not compared. With a key of id 7 waiting, a value of id 7 fits, while a second key of id 7 does
// not and starts a pair of its own. A record that is neither key nor value never fits.
bool UserDataPair::canPairWith(UserData const& rec) const {
  if (rec.isKey()) return !key_.get() && value_.get() && value_->getId() == rec.getId();
  if (rec.isValue()) return !value_.get() && key_.get() && key_->getId() == rec.getId();
  return false;
}

// Fills the vacant half but does not compare ids; addUserData has done that through findPair. A
// half that is already filled is an error, never an overwrite.
OpResult UserDataPair::join(AutoPtr<UserData> rec) {
  if (!rec.get() || isComplete()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  if (rec->isKey()) {
    if (key_.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    key_ = static_cast<UserDataKey*>(rec.forget());
  } else {
    if (value_.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    value_ = rec;
  }
  return OpResult();
}

char const* UserDataPair::getKey() const {
  // A lone key reports no name, so a pair can be found by name only once its value has arrived.
  char const* name = isComplete() ? key_->getName() : nullptr;
  return name ? name : "";
}

GxfKey UserDataPair::getPairKey() const {
  if (key_.get()) return key_->getKey();
  if (value_.get()) return value_->getKey();
  return GxfKey();
}

UmfTrackNum UserDataPair::getTrackNum() const { return key_.get() ? key_->getTrackNum() : UmfTrackNum(); }
// This is the size stored in the key, not the payload of the value record. A value of 4 bytes
// added by name gives 4 here, though its record holds 6 bytes with the closing zeros.
unsigned UserDataPair::getValueLength() const { return isComplete() ? key_->getValueSize() : 0; }
unsigned char const* UserDataPair::getValue() const { return isComplete() ? value_->getData() : nullptr; }
GxfUserDataType UserDataPair::getValueType() const {
  return isComplete() ? key_->getValueType() : userDataUnknown;
}

unsigned UserDataPair::size() const {
  // A pair with one half missing still counts, because encode writes the half that is there.
  return (key_.get() ? key_->getLength() : 0) + (value_.get() ? value_->getLength() : 0);
}

OpResult UserDataPair::encode(GxfBuffer& out) const {
  // The key goes out ahead of its value, whichever of them was read first.
  if (key_.get()) {
    OpResult r = key_->encode(out);
    if (!r) return r;
  }
  if (value_.get()) return value_->encode(out);
  return OpResult();
}

AutoPtr<UserDataPair> UserDataPair::clone() const {
  // Both halves are built by their copy constructors, so the clone has payloads of its own. A
  // missing half stays missing.
  return AutoPtr<UserDataPair>(new UserDataPair(key_.get() ? new UserDataKey(*key_) : nullptr,
                                                value_.get() ? new UserData(*value_) : nullptr));
}

bool UserDataPair::isEqual(UserDataPair const& o) const {
  auto same = [](UserData const* a, UserData const* b) { return (!a && !b) || (a && b && a->isEqual(*b)); };
  return same(key_.get(), o.key_.get()) && same(value_.get(), o.value_.get());
}

FormatStr& UserDataPair::toString(unsigned indent, FormatStr& out) const {
  if (key_.get()) {
    key_->toString(indent, out);
    out.cat("\n");
  }
  if (value_.get()) {
    value_->toString(indent, out);
    out.cat("\n");
  }
  return out;
}

// ---- UserDataSet -----------------------------------------------------------

void UserDataSet::reset() {
  pairs_.reset();
  ids_.clearAll();
}

OpResult UserDataSet::addUserData(AutoPtr<UserData> rec) {
  if (!rec.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // A record that completes a pair needs no addKey, as its id was marked when the first half came
  // in.
  if (UserDataPair* pair = findPair(*rec)) return pair->join(rec);
  // Done while rec still holds the record; the next line hands it to the new pair.
  addKey(rec->getKey());
  pairs_.push_back(UserDataPair(rec));
  return OpResult();
}

OpResult UserDataSet::addUserData(AutoPtr<UserDataPair> pair) {
  if (!pair.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // A whole pair goes in as it is, with no search for a partner. copy uses this, so incomplete
  // pairs stay apart as they were in the source.
  addKey(pair->getPairKey());
  pairs_.push_back(*pair);
  return OpResult();
}

OpResult UserDataSet::addUserData(char const* name, UmfTrackNum trk, GxfUserDataType type,
                                  unsigned char const* data, unsigned n) {
  if (!name || !data || n == 0) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // The name must be shorter than the field, so that at least one zero ends it when written and no
  // part is cut off by putField.
  if (strlen(name) >= UserDataKey::kNameWidth)
    return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE, "user data name too long");
  unsigned short id = getNextKeyId();
  // findFirstClear has no clear id to give when all are taken, which shows as a value of kIds or
  // more.
  if (id >= kIds) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no free user data key id");
  // Key and value are added as two records with the same id. The key opens a pair and marks the
  // id, and the value added after it is matched to that pair by findPair.
  OpResult r = addUserData(AutoPtr<UserData>(new UserDataKey(name, GxfKey(GxfKey::keyKind, id), trk, type, n)));
  if (!r) return r;
  return addUserData(AutoPtr<UserData>(new UserData(GxfKey(GxfKey::valueKind, id), trk, data, n)));
}

OpResult UserDataSet::removeUserData(char const* name) {
  if (!name) return OpResult();
  for (unsigned i = 0; i < pairs_.size(); ++i) {
    UserDataPair const& p = pairs_[i];
    // Incomplete pairs are passed over, and the name must match exactly, case included. Only the
    // first match is removed; a name that is not found still returns success.
    if (p.isComplete() && p.getKeyRecord()->getName() && strcmp(p.getKeyRecord()->getName(), name) == 0) {
      // The id has to be freed before the erase, since p refers to the element about to go.
      removeKey(p.getPairKey());
      pairs_.erase(i);
      break;
    }
  }
  return OpResult();
}

void UserDataSet::addKey(GxfKey const& key) {
  // Ids are tracked for keys and values alone; records of other kinds take none.
  if (!key.isKeyValuePair()) return;
  // A duplicate id is reported but accepted, so a file that uses one twice can still be read and
  // written.
  if (ids_.get(key.getId())) warningMsg("GxfKey(%s) is already in use\n", key.toString().get());
  ids_.set(key.getId());
}

void UserDataSet::removeKey(GxfKey const& key) {
  if (!key.isKeyValuePair()) return;
  if (!ids_.get(key.getId())) warningMsg("GxfKey(%s) is not in use\n", key.toString().get());
  ids_.clear(key.getId());
}

unsigned short UserDataSet::getNextKeyId() const { return static_cast<unsigned short>(ids_.findFirstClear()); }

UserDataPair* UserDataSet::findPair(UserData const& rec) const {
  // Searches in the order of arrival, so when several pairs wait for the same id, the earliest
  // gets the record.
  for (unsigned i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].canPairWith(rec)) return &pairs_[i];
  return nullptr;
}

OpResult UserDataSet::copy(UserDataSet const& src) {
  // Runs first, so src must be another set. The ids in use are then rebuilt by addUserData as the
  // pairs come in.
  reset();
  for (unsigned i = 0; i < src.pairs_.size(); ++i) {
    AutoPtr<UserDataPair> c = src.pairs_[i].clone();
    if (!c.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    OpResult r = addUserData(c);
    if (!r) return r;
  }
  return OpResult();
}

OpResult UserDataSet::encode(GxfBuffer& out) const {
  // Records are written pair by pair, so their order may differ from the input: key 1, key 2,
  // value 1, value 2 come out as key 1, value 1, key 2, value 2. The total size stays the same.
  for (unsigned i = 0; i < pairs_.size(); ++i) {
    OpResult r = pairs_[i].encode(out);
    if (!r) return r;
  }
  return OpResult();
}

bool UserDataSet::isEqual(UserDataSet const& o) const {
  if (pairs_.size() != o.pairs_.size()) return false;
  // Pairs are compared position by position, so two sets holding the same pairs in another order
  // are not equal.
  for (unsigned i = 0; i < pairs_.size(); ++i)
    if (!pairs_[i].isEqual(o.pairs_[i])) return false;
  return true;
}

// Must equal what encode writes: UmfPacket::update stores it as the user data length, and
// calcPayloadSize counts on it.
unsigned UserDataSet::size() const {
  unsigned n = 0;
  for (unsigned i = 0; i < pairs_.size(); ++i) n += pairs_[i].size();
  return n;
}

FormatStr& UserDataSet::toString(unsigned indent, FormatStr& out) const {
  for (unsigned i = 0; i < pairs_.size(); ++i) {
    out.format("[%u]=", i);
    pairs_[i].toString(indent, out);
    out.cat("\n");
  }
  return out;
}

}  // namespace UmfParts
}  // namespace GxfTypes
