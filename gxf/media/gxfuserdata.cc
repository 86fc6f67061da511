// GXF user data: soft keys, replace and remove with the read-only rule and
// the write-through path, collection from the UMF's pairs, the XML track
// and the map at open, and UMF pairs made from values.
#include "gxf/media/gxfuserdata.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "gxf/media/gxflookup.h"
#include "gxf/media/gxfmediaobj.h"
#include "gxf/media/gxftrack.h"
#include "gxf/metadata/gxfxml.h"
#include "gxf/reader/gxfstream.h"
#include "media/mediacoreerror.h"
#include "media/streamchunk.h"
#include "userdata/userdatavalue.h"

using namespace GxfTypes;

namespace gxfuserdata_detail {

typedef VexmarPosix::ScopeLock<GxfMediaObj::Lock> UdHold;
typedef UserDataEnum U;
typedef UmfPacket::GxfUserDataType PairType;

// A key listed here can be replaced or removed even when the object is not writable, because such
// a change stays in the in-memory set and skips the UMF. Adding a key to the list therefore also
// stops replace from writing it to the stream.
U::KeyKind const kSoftKeys[] = {
    U::pPictCountKeyKind, U::bPictCountKeyKind,       U::umidKeyKind,
    U::levelAndProfileKeyKind, U::dvcproKeyKind,      U::clipPropsKeyKind,
    U::vbiMaskKeyKind,    U::avcNalUnitPrefixKeyKind, U::decodeDelayKeyKind,
};

// The two names that copyFromXml stores from the XML track. Values under them can sit in the set
// without a UMF pair, so copyFromXmlToUmf picks them out by these names and writes the pairs. The
// spelling must match the names in copyFromXml exactly.
char const* const kXmlKeys[] = {"zqt_arcmode", "zqt_trackmatch"};

OpResult udNote(OpResult::Type type, int code, OpCodeLocation const& where, char const* text = nullptr) {
  return gxfMediaNote(type, code, where, text);
}

// The bytes a pair type's value takes; 0 for the types without a number.
struct WidthRow {
  PairType type;
  unsigned width;
};
// These are sizes in the file, not in memory: a bool takes two bytes. Strings and blobs have no
// row, so widthOf gives 0 for them and getUserDataValue bounds them by the record's payload
// instead.
WidthRow const kWidths[] = {
    {userDataInt32, 4}, {userDataInt16, 2},  {userDataByte, 1},   {userDataFloat, 4},
    {userDataDouble, 8}, {userDataBool, 2},  {userDataUint16, 2}, {userDataUint32, 4},
    {userDataUint64, 8}, {userDataInt8, 1},  {userDataInt64, 8},
};
unsigned widthOf(PairType t) {
  for (WidthRow const& row : kWidths)
    if (row.type == t) return row.width;
  return 0;
}

// Reads n bytes, least significant first, by starting at the last byte and shifting up. Bytes 34
// 12 give 0x12, then 0x1234. The caller must have checked that n bytes are there, and n may be at
// most 8.
unsigned long long le(unsigned char const* p, unsigned n) {
  unsigned long long v = 0;
  for (unsigned i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// Builds a value of class T from sizeof(T) bytes and hands it the key. It does no length check of
// its own, so it relies on the width test in getUserDataValue.
template <class T> AutoPtr<UserDataValue> number(UserDataKey* key, unsigned char const* p) {
  T v;
  if constexpr (std::is_floating_point_v<T>) {
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    // The bytes are gathered as an integer of the same size and copied bit for bit, since a cast
    // would convert the number instead. Bytes 00 00 80 3F become 0x3F800000, which is 1.0 as a
    // float.
    Bits bits = static_cast<Bits>(le(p, sizeof(T)));
    std::memcpy(&v, &bits, sizeof v);
  } else {
    // Narrowing to T restores the sign: FF FF read as a short gives 65535 and then -1.
    v = static_cast<T>(le(p, sizeof(T)));
  }
  return AutoPtr<UserDataValue>(new ElemUdv<T>(key, v));
}

// The pair type of each value kind that GXF stores as a number.
struct KindRow {
  U::ValueKind kind;
  PairType type;
};
// copyToStream looks up the pair type here and picks the encoder in its switch. A new kind needs
// both a row and a case; with only the case, the pair would be written as userDataUnknown.
KindRow const kKinds[] = {
    {U::int8ValueKind, userDataInt8},     {U::int16ValueKind, userDataInt16},   {U::int32ValueKind, userDataInt32},
    {U::int64ValueKind, userDataInt64},   {U::uint8ValueKind, userDataByte},    {U::uint16ValueKind, userDataUint16},
    {U::uint32ValueKind, userDataUint32}, {U::uint64ValueKind, userDataUint64}, {U::float32ValueKind, userDataFloat},
    {U::float64ValueKind, userDataDouble}, {U::stringValueKind, userDataString}, {U::binaryValueKind, userDataBinary},
};

// The number of value's class T written least significant byte first;
// "GxfMedia" 1 when the value is not of that class.
template <class T> OpResult encodeAs(UserDataValue const& value, GxfBuffer& out) {
  // The caller chose T from the value's kind, and this cast checks that the object's class agrees
  // before its data is read.
  auto const* v = dynamic_cast<ElemUdv<T> const*>(&value);
  if (!v) return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "value class");
  if (!out.encodeLsbf(v->getDataRef())) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  return OpResult();
}

// The aspect-ratio conversion of an XML segment, by conversion and aspect.
AspectConvert convertOf(AspectRatioConversion arc, GxfTypes::AspectRatio aspect) {
  switch (arc) {
    case conversionStretch: return aspectConvertAnamorphic;
    case conversionHalfbars: return aspectConvertCrop;
    case conversionCrop: return aspectConvertFull;
    // Bars are the one conversion that depends on the aspect: pillar for 4:3, letter for 16:9. Any
    // other aspect gives the invalid value, which copyFromXml takes as nothing to store.
    case conversionBars:
      if (aspect == gxfAspect4x3) return aspectConvertPillar;
      if (aspect == gxfAspect16x9) return aspectConvertLetter;
      return aspectConvertInvalid;
  }
  return aspectConvertInvalid;
}

}  // namespace gxfuserdata_detail

using namespace gxfuserdata_detail;

// ---- The set -----------------------------------------------------------------------

GxfUserDataSet::GxfUserDataSet() : UserDataSet(UserDataSet::unspecifiedStreamType) {
  for (U::KeyKind kind : kSoftKeys) setAttributes(KnownKey(kind), softAttribute);
}

GxfUserDataSet::~GxfUserDataSet() = default;

bool GxfUserDataSet::isWritable(GxfMediaObj const& obj) { return obj.getDesc().writable; }

// The match is exact and case-sensitive, and a key that is not a string key is rejected before the
// cast to StringKey.
bool GxfUserDataSet::isStoredInXml(UserDataKey const& key) const {
  if (!key.isStringKey()) return false;
  char const* name = static_cast<StringKey const&>(key).getName();
  for (char const* k : kXmlKeys)
    if (std::strcmp(name, k) == 0) return true;
  return false;
}

bool GxfUserDataSet::isStoredInXml(UserDataValue const& value) const {
  return value.getKey() && isStoredInXml(*value.getKey());
}

bool GxfUserDataSet::replace(GxfMediaObj& obj, AutoPtr<UserDataValue> value, OpResult& result, GxfTrackDesc* track,
                             bool writeThrough) {
  // The key is dereferenced right below and again for the removal, so a value without one is
  // turned away before the lock is taken.
  if (!value.get() || !value->getKey()) {
    result = udNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no value or key");
    return false;
  }
  // The hold lasts through the whole replacement. remove takes the same lock again on this path,
  // so the lock must admit re-entry by the thread that holds it.
  UdHold hold(obj.getLok());
  bool soft = hasAttributes(*value->getKey(), softAttribute);
  if (!isWritable(obj) && !soft) {
    result = udNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, GXF_WHERE);
    return false;
  }
  // Soft keys and callers that decline write-through end here, with a change in memory only. The
  // qualified call goes straight to the base class, not back through a derived replace.
  if (soft || !writeThrough) return UserDataSet::replace(std::move(value), result);
  // The stream steps come first and the in-memory set takes the new value last, so a value the
  // stream refused is not shown as stored. The value is moved only in that final call, because the
  // steps before it still read it and its key.
  result = obj.copyUserDataToStream();
  if (result.failure()) return false;
  result = remove(obj, *value->getKey());
  if (result.failure()) return false;
  GxfStream* stream = obj.getStreamLokd();
  // A default UmfTrackNum marks a pair of the movie itself. A track's GXF number has to be
  // translated by the stream, since pairs are filed under the UMF's own track numbers.
  UmfTrackNum num = track ? stream->getUmfTrackNum(track->getGxfTrackNum()) : UmfTrackNum();
  result = copyToStream(*stream, *value, num);
  if (result.failure()) return false;
  return UserDataSet::replace(std::move(value), result);
}

OpResult GxfUserDataSet::remove(GxfMediaObj& obj, UserDataKey const& key) {
  UdHold hold(obj.getLok());
  bool soft = hasAttributes(key, softAttribute);
  if (!isWritable(obj) && !soft)
    return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, GXF_WHERE);
  // A soft key has no pair to look for, so the base class alone handles it, on a read-only object
  // too.
  if (soft) return UserDataSet::remove(key);
  debugMsg("GxfUserDataSet needs review\n");
  if (!hasKey(key)) return UserDataSet::remove(key);
  AutoRefPtr<UmfPacket> umf = obj.getStreamLokd()->getUmfClone();
  if (!umf.get()) return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no umf");
  // UMF pairs are removed by name, so a key without a usable string name is an error here.
  if (!key.isStringKey() || !*static_cast<StringKey const&>(key).getName())
    return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no key name");
  if (isStoredInXml(key)) {
    OpResult r = obj.copyUserDataToStream();
    if (r.failure()) return r;
  }
  OpResult r = umf->getUserData().removeUserData(static_cast<StringKey const&>(key).getName());
  if (r.failure()) return r;
  // The copy is not written back: a removal never reaches the file.
  return UserDataSet::remove(key);
}

AutoPtr<UserDataValue> GxfUserDataSet::getUserDataValue(UmfPacket::UserDataPair const& pair) const {
  PairType type = pair.getValueType();
  unsigned char const* p = pair.getValue();
  UmfPacket::UserData const* rec = pair.getValueRecord();
  // An empty result means that the pair cannot be read; copyFromStream passes over such a pair and
  // goes on.
  if (!p || !rec) return AutoPtr<UserDataValue>();
  // The bytes the value record holds bound what is read, whatever length
  // the key record claims.
  unsigned payload = rec->getNumDataBytes();
  unsigned width = widthOf(type);
  // This test comes before the key is allocated, so a short record can return with nothing to
  // free. A 4-byte type with a 3-byte payload stops here.
  if (width != 0 && payload < width) return AutoPtr<UserDataValue>();
  // Each value made in the switch is given this key. The types that make no value fall out of the
  // switch, and the key is deleted there.
  UserDataKey* key = new StringKey(pair.getKey(), privateValueKind);
  switch (type) {
    case userDataString:
      // The text need not end in a zero byte, so the search for one stops at the payload. Eight
      // bytes holding "abc" and zeros give three characters; eight bytes without a zero give all
      // eight.
      return AutoPtr<UserDataValue>(
          new UserDataString(key, std::string(reinterpret_cast<char const*>(p), strnlen(reinterpret_cast<char const*>(p), payload)).c_str()));
    case userDataInt32: return number<int>(key, p);
    case userDataInt16: return number<short>(key, p);
    case userDataInt8: return number<signed char>(key, p);
    case userDataInt64: return number<long long>(key, p);
    case userDataByte: return number<unsigned char>(key, p);
    case userDataUint16: return number<unsigned short>(key, p);
    case userDataUint32: return number<unsigned>(key, p);
    case userDataUint64: return number<unsigned long long>(key, p);
    case userDataFloat: return number<float>(key, p);
    case userDataDouble: return number<double>(key, p);
    case userDataBool:
      // The two bytes are read as a signed number, and only 1 counts as true.
      return AutoPtr<UserDataValue>(new ElemUdv<bool>(key, static_cast<short>(le(p, 2)) == 1));
    case userDataBinary: {
      // The smaller of the claimed length and the bytes held wins: a claim of 100 over 60 bytes
      // copies 60, a claim of 10 copies 10.
      unsigned n = pair.getValueLength() < payload ? pair.getValueLength() : payload;
      return AutoPtr<UserDataValue>(new UserDataBinary(key, p, n));
    }
    default: break;
  }
  delete key;
  return AutoPtr<UserDataValue>();
}

// Collects the pairs filed under num, which is a default UmfTrackNum for the movie's own.
// Unreadable pairs are skipped, but a value that cannot be stored ends the walk with its error,
// and the pairs after it are not read.
OpResult GxfUserDataSet::copyFromStream(GxfMediaObj& obj, GxfStream const& stream, UmfTrackNum num) {
  // This reference keeps the packet alive while the loop works on its pairs through plain
  // references.
  AutoRefPtr<UmfPacket> umf = stream.getUmfPacket();
  if (!umf.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing umf");
  UmfPacket::UserDataSet& pairs = umf->getUserData();
  for (unsigned i = 0; i < pairs.nItems(); ++i) {
    UmfPacket::UserDataPair const& pair = pairs.elemAt(i);
    if (!pair.isComplete() || !(pair.getTrackNum() == num)) continue;
    AutoPtr<UserDataValue> value = getUserDataValue(pair);
    if (!value.get()) continue;
    OpResult r;
    if (!store(obj, std::move(value), r)) return r;
  }
  return OpResult();
}

// Turns one value into bytes and a pair type, then lets add file them in the UMF. The in-memory
// set is not touched, and a failure before add leaves the stream as it was.
OpResult GxfUserDataSet::copyToStream(GxfStream& stream, UserDataValue const& value, UmfTrackNum const& num) const {
  UserDataKey const* key = value.getKey();
  if (!key) return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no key");
  if (!key->isStringKey())
    return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, GXF_WHERE,
                     "only string keys are allowed");
  char const* name = static_cast<StringKey const*>(key)->getName();
  // The name identifies the pair in the UMF, and remove later finds it by that name, so an empty
  // one is refused.
  if (!name || !*name) return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no name");
  GxfBuffer buf{MediaAgent()};
  if (!buf.allowFor(8, false))
    return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no buffer");
  PairType type = UmfParts::userDataUnknown;
  for (KindRow const& row : kKinds)
    if (row.kind == value.getKind()) type = row.type;
  OpResult r;
  switch (value.getKind()) {
    case U::int8ValueKind: r = encodeAs<signed char>(value, buf); break;
    case U::int16ValueKind: r = encodeAs<short>(value, buf); break;
    case U::int32ValueKind: r = encodeAs<int>(value, buf); break;
    case U::int64ValueKind: r = encodeAs<long long>(value, buf); break;
    case U::uint8ValueKind: r = encodeAs<unsigned char>(value, buf); break;
    case U::uint16ValueKind: r = encodeAs<unsigned short>(value, buf); break;
    case U::uint32ValueKind: r = encodeAs<unsigned>(value, buf); break;
    case U::uint64ValueKind: r = encodeAs<unsigned long long>(value, buf); break;
    case U::float32ValueKind: r = encodeAs<float>(value, buf); break;
    case U::float64ValueKind: r = encodeAs<double>(value, buf); break;
    case U::stringValueKind: {
      auto const* s = dynamic_cast<UserDataString const*>(&value);
      if (!s) return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "value class");
      if (!buf.encodeString(s->getValue())) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
      break;
    }
    case U::binaryValueKind: {
      auto const* b = dynamic_cast<UserDataBinary const*>(&value);
      if (!b) return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "value class");
      if (!buf.encodeBlob(b->getValue().data, b->getValue().size))
        return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
      break;
    }
    default:
      return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, GXF_WHERE);
  }
  if (r.failure()) return r;
  return add(stream, name, num, type, buf);
}

OpResult GxfUserDataSet::add(GxfStream& stream, char const* name, UmfTrackNum const& num, PairType type,
                             GxfBuffer& bytes) const {
  // The pair goes into a copy, which is then encoded as a whole packet. If addUserData fails, the
  // copy is dropped and nothing has been encoded.
  AutoRefPtr<UmfPacket> umf = stream.getUmfClone();
  if (!umf.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing umf");
  OpResult r = umf->getUserData().addUserData(name, num, type, bytes.ptrBegin(), bytes.nOccupied());
  if (r.failure()) return r;
  return stream.encodePacket(umf, MediaAgent());
}

// Gives the XML-sourced values of this set their UMF pairs. Each one goes through copyToStream and
// so encodes the UMF once; the first failure stops the loop, and pairs written before it stay.
OpResult GxfUserDataSet::copyFromXmlToUmf(GxfStream& stream, GxfTrackDesc const* track) const {
  hiddenVector<UserDataValue const*> values;
  enumerate(values);
  for (unsigned i = 0; i < values.size(); ++i) {
    UserDataValue const* v = values[i];
    if (!v) return udNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "null value");
    if (!isStoredInXml(*v)) continue;
    UmfTrackNum num = track ? stream.getUmfTrackNum(track->getGxfTrackNum()) : UmfTrackNum();
    OpResult r = copyToStream(stream, *v, num);
    if (r.failure()) return r;
  }
  return OpResult();
}

// ---- The movie's set ---------------------------------------------------------------------

bool GxfMovieUserData::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  // The null track files the pair under the movie, and true asks for the write-through path.
  return GxfUserDataSet::replace(obj_, std::move(value), result, nullptr, true);
}
OpResult GxfMovieUserData::remove(UserDataKey const& key) { return GxfUserDataSet::remove(obj_, key); }
bool GxfMovieUserData::isWritable() const { return GxfUserDataSet::isWritable(obj_); }

// Takes the movie's UMF pairs first, then derives the first frame from the map packet. A missing
// map is an error even though the pairs have been stored by then.
OpResult GxfMovieUserData::copyFromStream(GxfStream const& stream) {
  OpResult r = GxfUserDataSet::copyFromStream(obj_, stream, UmfTrackNum());
  if (r.failure()) return r;
  AutoRefPtr<MapPacket> map = stream.getMapPacket();
  if (!map.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing map packet");
  // Zero fields per packet would divide by zero below, so it counts as 1.
  unsigned p = stream.getFieldsPerVideoPkt() ? stream.getFieldsPerVideoPkt() : 1;
  // Fields become frames by whole division: first field 120 with 2 fields per packet gives frame
  // 60. Field 1 gives 0, and a zero is not stored, so a missing key stands for a start at frame 0.
  unsigned first = map->getMaterial().getFirstField() / p;
  if (first == 0) return OpResult();
  store(obj_, AutoPtr<UserDataValue>(new ElemUdv<int>(new KnownKey(U::firstFrameKeyKind), static_cast<int>(first))), r);
  return r;
}

OpResult GxfMovieUserData::copyToStream(GxfStream& stream) { return copyFromXmlToUmf(stream, nullptr); }

// ---- A track's set -------------------------------------------------------------------------

GxfMediaObj& GxfTrackUserData::getObj() { return track_.getNativeObj(); }
GxfMediaObj const& GxfTrackUserData::getObj() const { return track_.getNativeObj(); }

bool GxfTrackUserData::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  // Passing the track makes the write-through path file the pair under this track's UMF number.
  return GxfUserDataSet::replace(getObj(), std::move(value), result, &track_, true);
}
OpResult GxfTrackUserData::remove(UserDataKey const& key) { return GxfUserDataSet::remove(getObj(), key); }
bool GxfTrackUserData::isWritable() const { return GxfUserDataSet::isWritable(getObj()); }

// Gathers a track's values from three places in order: its UMF pairs, its XML track, and the AFD
// of a video track. Many gaps end the work early with success, so a track may hold only some of
// them.
OpResult GxfTrackUserData::copyFromStream(GxfStream const& stream) {
  UmfTrackNum num = stream.getUmfTrackNum(track_.getGxfTrackNum());
  OpResult r = GxfUserDataSet::copyFromStream(getObj(), stream, num);
  if (r.failure()) return r;
  // No null test is needed here, because the base copyFromStream has already failed if the stream
  // had no UMF.
  AutoRefPtr<UmfPacket> umf = stream.getUmfPacket();
  UmfPacket::MediaDesc* md = umf->getMediaDesc(num);
  if (!md) {
    // A missing media description is an error only with error debugging on. Otherwise the track
    // opens with just the values from its pairs.
    if (gxfDebug.on(debugErrors)) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing media description");
    return OpResult();
  }
  GxfXmlTrack const* xml = umf->getXmlTrack(num);
  if (xml && xml->isValid()) {
    r = copyFromXml(*xml);
    if (r.failure()) return r;
  }
  unsigned code = md->getMediaSpec().getAfdByte();
  // Code 0 is taken as no AFD given, and tracks other than video get none.
  if (getTrackType(md->getTrackType()) != trackVideo || code == 0) return OpResult();
  AutoRefPtr<MapPacket> map = stream.getMapPacket();
  if (!map.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing map packet");
  MapPacket::Tracks const& tracks = map->getTracks();
  // The GXF track number is used as an index into the map's tracks, so it must be checked before
  // the lookup below.
  if (track_.getGxfTrackNum() >= tracks.size()) return OpResult();
  // The code comes from the UMF and the aspect from the map. Code 9 gives 9 x 8 + 4 = 76 for 16:9
  // and 72 for 4:3; an aspect that is neither gives 255, and no AFD is stored.
  unsigned afd = gxfAfdOf(tracks[track_.getGxfTrackNum()].getAspectRatio(), code);
  if (afd == 255) return OpResult();
  store(getObj(), AutoPtr<UserDataValue>(new ElemUdv<unsigned>(new KnownKey(U::afdKeyKind), afd)), r);
  return r;
}

// The label is kept for a track of any type, while the conversion mode needs a video track with a
// valid first segment. Missing or unusable data is not an error; only a failed store is.
OpResult GxfTrackUserData::copyFromXml(GxfXmlTrack const& xml) {
  OpResult r;
  char const* label = xml.getTrackLabel();
  // The tests run left to right, so a null or empty label never reaches the store, and r is
  // returned only when the store failed.
  if (label && *label && !store(getObj(), AutoPtr<UserDataValue>(new UserDataString("zqt_trackmatch", label)), r))
    return r;
  if (xml.numSegments() == 0 || !xml.getSegment(0).isValid() || getTrackType(xml.getType()) != trackVideo)
    return OpResult();
  // Segment 0 alone decides the mode; later segments are not looked at.
  GxfXmlSegment const& seg = xml.getSegment(0);
  AspectConvert c = convertOf(seg.getAspectRatioConversion(), seg.getAspectRatio());
  if (c == aspectConvertInvalid) return OpResult();
  char const* text = getName(c);
  // The mode is stored as text, so a conversion without a usable name is left out rather than
  // recorded as "invalid".
  if (!text || striCmp(text, "invalid") == 0) return OpResult();
  store(getObj(), AutoPtr<UserDataValue>(new UserDataString("zqt_arcmode", text)), r);
  return r;
}

// Only the XML-sourced values need copying here, since replace writes other non-soft values to the
// stream as they are set.
OpResult GxfTrackUserData::copyToStream(GxfStream& stream) { return copyFromXmlToUmf(stream, &track_); }
