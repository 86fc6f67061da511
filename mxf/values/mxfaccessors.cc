// Typed getters, setters and appenders of local sets, by local tag or by
// label.
#include <cstring>

#include "mxf/values/mxfdeltaary.h"
#include "mxf/values/mxfj2kvals.h"
#include "mxf/values/mxfplainvals.h"
#include "mxf/values/smpte377primer.h"

namespace mxfaccessors_detail {

using M = MxfTypes;
// The setters that check a size and the appenders hold a value to this many bytes. Exactly 65535
// bytes still passes, 65536 is refused.
constexpr unsigned kMaxValue = 0xFFFF;   // an item's 16-bit length

// The lookup of an item and the check of its class are one step: a null item and an item of
// another class both give null. The getters below therefore treat an item of the wrong class like
// one that is missing, without an error.
template <class V> V* as(MxfSetValue* v) { return dynamic_cast<V*>(v); }
// The same cast for const sets, so that a const getter cannot hand out a changeable item by way of
// the cast.
template <class V> V const* as(MxfSetValue const* v) { return dynamic_cast<V const*>(v); }

// The number held by a primitive item of class V, or 0.
template <class V> auto number(MxfSetValue const* v) -> std::remove_cvref_t<decltype(std::declval<V>().getValue())> {
  using N = std::remove_cvref_t<decltype(std::declval<V>().getValue())>;
  // The result type N follows from V's own getValue, so a getter names just the item class. A
  // missing item, one of another class and a stored zero all give the same answer. A caller that
  // must tell them apart asks hasTag first, as extractVbiMask does before it reads its mask.
  auto const* p = as<V>(v);
  return p ? p->getValue() : N();
}

// The item class of a list: a set value that wraps a batch of T. Getters, creators and appenders
// must agree on T, since the cast finds a batch by its exact element class.
template <class T> using Batch = MxfCompoundSetVal<MxfMultiElem<T>>;

// Whether a batch item may take one more element of n bytes.
template <class T> bool roomFor(MxfMultiElem<T> const& batch, unsigned n) {
  // The size is that of the whole encoded batch, not of its elements alone. With 65528 bytes in
  // use a 4-byte element fits (65532), while a 16-byte one would make 65544 and is refused.
  return batch.getEncodeSize() + n <= kMaxValue;
}

}  // namespace mxfaccessors_detail

// ---- entries ----

MxfTypes::LocalSetMap const* MxfLocalSet::registerTag(MxfPrimerPackNode* primer, unsigned tag) {
  // The set's own table gives the entry, so a null primer is allowed here: the entry still comes
  // back and the value can be stored, but no tag is registered. A tag the set does not know gives
  // null, and nothing is registered for it.
  LocalSetMap const* map = getMap(tag);
  if (primer && map) primer->registerTag(tag, map->getId());
  return map;
}

// Here the entry comes from the primer and not from the set's table. Without a primer the answer
// is null, so a setter called by label stores nothing where the same call by tag still could.
MxfTypes::LocalSetMap* MxfLocalSet::registerTag(MxfPrimerPackNode* primer, KnownLabel label) {
  return primer ? primer->registerTag(label) : nullptr;
}

// ---- getters ----

bool MxfLocalSet::getBool(unsigned tag) const { return mxfaccessors_detail::number<MxfBoolSetVal>(getValue(tag)); }
// The item must be of the 8-bit unsigned class. A wider or signed number under the tag is not
// converted, it reads as 0.
unsigned char MxfLocalSet::getUint8(unsigned tag) const {
  return mxfaccessors_detail::number<MxfUint8SetVal>(getValue(tag));
}
unsigned char MxfLocalSet::getUint8(KnownLabel label) const {
  return mxfaccessors_detail::number<MxfUint8SetVal>(getValue(label));
}
unsigned short MxfLocalSet::getUint16(unsigned tag) const {
  return mxfaccessors_detail::number<MxfUint16SetVal>(getValue(tag));
}
// The label form needs no primer, unlike the setters by label: the set's own getValue looks the
// item up.
unsigned short MxfLocalSet::getUint16(KnownLabel label) const {
  return mxfaccessors_detail::number<MxfUint16SetVal>(getValue(label));
}
unsigned MxfLocalSet::getUint32(unsigned tag) const {
  return mxfaccessors_detail::number<MxfUint32SetVal>(getValue(tag));
}
unsigned MxfLocalSet::getUint32(KnownLabel label) const {
  return mxfaccessors_detail::number<MxfUint32SetVal>(getValue(label));
}
// This asks for the unsigned class and getInt64 for the signed one, so each misses an item stored
// in the other's class, although both hold 64 bits.
unsigned long long MxfLocalSet::getUint64(unsigned tag) const {
  return mxfaccessors_detail::number<MxfUint64SetVal>(getValue(tag));
}
long long MxfLocalSet::getInt64(unsigned tag) const { return mxfaccessors_detail::number<MxfInt64SetVal>(getValue(tag)); }
long long MxfLocalSet::getInt64(KnownLabel label) const {
  return mxfaccessors_detail::number<MxfInt64SetVal>(getValue(label));
}
// For the layout and the other enumerated getters below, the fallback is the value-initialized
// type. A missing item thus looks like one that holds this value.
MxfTypes::FrameLayout MxfLocalSet::getFrameLayout(unsigned tag) const {
  return mxfaccessors_detail::number<MxfFrameLayoutSetVal>(getValue(tag));
}
MxfTypes::SignalStd MxfLocalSet::getSignalStd(unsigned tag) const {
  return mxfaccessors_detail::number<MxfSignalStdSetVal>(getValue(tag));
}
MxfTypes::MpegContentType MxfLocalSet::getMpegContentType(KnownLabel label) const {
  return mxfaccessors_detail::number<MxfMpegContentSetVal>(getValue(label));
}
MxfTypes::J2KCapability MxfLocalSet::getJ2KCapability(KnownLabel label) const {
  return mxfaccessors_detail::number<MxfJ2KCapabilitySetVal>(getValue(label));
}

// Returned by value, with a default Rational for a missing item, so a change to the result does
// not reach the set.
MxfTypes::Rational MxfLocalSet::getRational(unsigned tag) const {
  auto const* v = mxfaccessors_detail::as<MxfCompoundSetVal<Rational>>(getValue(tag));
  return v ? v->getValue() : Rational();
}

// The pointer leads into the item held by the set: writing through it edits the set in place, past
// the registration and size checks of the setters. Do not keep it across a replace of the same
// tag.
MxfTypes::ULPair* MxfLocalSet::getUL(unsigned tag) {
  auto* v = mxfaccessors_detail::as<MxfCompoundSetVal<ULPair>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfTypes::ULPair* MxfLocalSet::getUL(KnownLabel label) {
  auto* v = mxfaccessors_detail::as<MxfCompoundSetVal<ULPair>>(getValue(label));
  return v ? &v->getValue() : nullptr;
}
// A missing item and a label without a known ID both answer keyUnknown. Use getUL where the two
// must be told apart.
MxfTypes::KnownLabel MxfLocalSet::getKnownUL(unsigned tag) const {
  ULPair const* ul = getUL(tag);
  return ul ? ul->getId() : keyUnknown;
}

MxfTypes::UmidPair* MxfLocalSet::getUmid(unsigned tag) {
  auto* v = mxfaccessors_detail::as<MxfCompoundSetVal<UmidPair>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}

// References are stored as MxfUuidValue, not as a compound of UuidPair. The setters for UuidPair
// build the same class, and the two must stay in step or the getter finds nothing.
MxfTypes::UuidPair* MxfLocalSet::getUuid(unsigned tag) {
  auto* v = mxfaccessors_detail::as<MxfUuidValue>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfTypes::UuidPair* MxfLocalSet::getUuid(KnownLabel label) {
  auto* v = mxfaccessors_detail::as<MxfUuidValue>(getValue(label));
  return v ? &v->getValue() : nullptr;
}
// Follows the reference to its node in one step. Null can mean that the set has no such item or
// that its ID leads to no node.
MxfSmdNode* MxfLocalSet::getUuidNode(unsigned tag) const {
  UuidPair const* id = getUuid(tag);
  return id ? id->getNode() : nullptr;
}

// 0 stands for a missing item, so a caller cannot tell it from a stored stream ID of 0.
unsigned MxfLocalSet::getSid(unsigned tag) const {
  auto const* v = mxfaccessors_detail::as<MxfCompoundSetVal<SidPair>>(getValue(tag));
  return v ? v->getValue().getId() : 0;
}
// Reads the same item as getSid but answers the stream instance behind the number. The instance is
// not const although the set is.
MxfTypes::StreamInstance* MxfLocalSet::getSidInst(unsigned tag) const {
  auto const* v = mxfaccessors_detail::as<MxfCompoundSetVal<SidPair>>(getValue(tag));
  return v ? v->getValue().getIdInst() : nullptr;
}

MxfTypes::ProductVersion* MxfLocalSet::getProductVer(unsigned tag) {
  auto* v = mxfaccessors_detail::as<MxfCompoundSetVal<ProductVersion>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfTypes::VideoLineMap* MxfLocalSet::getVideoLineMap(unsigned tag) {
  auto* v = mxfaccessors_detail::as<MxfCompoundSetVal<VideoLineMap>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
// Hands out the whole item, where most compound getters above give the value inside it. A caller
// goes through getValue to reach the timestamp.
MxfCompoundSetVal<MxfTypes::Timestamp>* MxfLocalSet::getTimestamp(unsigned tag) {
  return mxfaccessors_detail::as<MxfCompoundSetVal<Timestamp>>(getValue(tag));
}
// This list getter also answers the item and not the batch within, as does createULList, so that
// one can stand in for the other.
MxfCompoundSetVal<MxfMultiElem<MxfTypes::ULPair>>* MxfLocalSet::getULList(unsigned tag) {
  return mxfaccessors_detail::as<mxfaccessors_detail::Batch<ULPair>>(getValue(tag));
}
MxfCompoundSetVal<MxfMultiElem<MxfTypes::ULPair>>* MxfLocalSet::getULList(KnownLabel label) {
  return mxfaccessors_detail::as<mxfaccessors_detail::Batch<ULPair>>(getValue(label));
}

// On a set that is not const the answer is the batch itself, with the item wrapper already
// removed.
MxfMultiElem<MxfTypes::UuidPair>* MxfLocalSet::getUuidList(unsigned tag) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<UuidPair>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfMultiElem<MxfTypes::UuidPair>* MxfLocalSet::getUuidList(KnownLabel label) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<UuidPair>>(getValue(label));
  return v ? &v->getValue() : nullptr;
}
// The const form answers the item, not the batch, so the result type of getUuidList depends on the
// constness of the set. Code that moves from one to the other has to add or drop a getValue call.
MxfCompoundSetVal<MxfMultiElem<MxfTypes::UuidPair>> const* MxfLocalSet::getUuidList(unsigned tag) const {
  return mxfaccessors_detail::as<mxfaccessors_detail::Batch<UuidPair>>(getValue(tag));
}
MxfCompoundSetVal<MxfMultiElem<MxfTypes::UuidPair>> const* MxfLocalSet::getUuidList(KnownLabel label) const {
  return mxfaccessors_detail::as<mxfaccessors_detail::Batch<UuidPair>>(getValue(label));
}

// Finds the batches that appendUintList makes. A batch of 8-bit numbers has another element class
// and is not found here.
MxfMultiElem<MxfPrimitiveValue<unsigned int>>* MxfLocalSet::getUint32Ary(unsigned tag) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<MxfPrimitiveValue<unsigned int>>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfMultiElem<MxfPrimitiveValue<unsigned int>>* MxfLocalSet::getUint32Ary(KnownLabel label) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<MxfPrimitiveValue<unsigned int>>>(getValue(label));
  return v ? &v->getValue() : nullptr;
}
MxfMultiElem<MxfPrimitiveValue<unsigned char>>* MxfLocalSet::getUint8Ary(unsigned tag) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<MxfPrimitiveValue<unsigned char>>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfMultiElem<MxfPrimitiveValue<unsigned char>>* MxfLocalSet::getUint8Ary(KnownLabel label) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<MxfPrimitiveValue<unsigned char>>>(getValue(label));
  return v ? &v->getValue() : nullptr;
}
// The elements are raw blocks of 24 bytes, and the size is part of the class: a batch with blocks
// of another size gives null.
MxfMultiElem<MxfBinaryValue<24>>* MxfLocalSet::get24ByteAry(unsigned tag) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<MxfBinaryValue<24>>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfMultiElem<MxfBinaryValue<24>>* MxfLocalSet::get24ByteAry(KnownLabel label) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<MxfBinaryValue<24>>>(getValue(label));
  return v ? &v->getValue() : nullptr;
}
MxfMultiElem<MxfTypes::PictureComponent>* MxfLocalSet::getJ2KComponentSizingAry(unsigned tag) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<PictureComponent>>(getValue(tag));
  return v ? &v->getValue() : nullptr;
}
MxfMultiElem<MxfTypes::PictureComponent>* MxfLocalSet::getJ2KComponentSizingAry(KnownLabel label) {
  auto* v = mxfaccessors_detail::as<mxfaccessors_detail::Batch<PictureComponent>>(getValue(label));
  return v ? &v->getValue() : nullptr;
}
Mxf405MTimecodeValue* MxfLocalSet::get405MTc(unsigned tag) {
  return mxfaccessors_detail::as<Mxf405MTimecodeValue>(getValue(tag));
}

MxfDeltaAryValue* MxfLocalSet::getDeltaAry(unsigned tag) { return dynamic_cast<MxfDeltaAryValue*>(getValue(tag)); }

// Tries the UTF-16 class, then the ASCII one, and answers their shared base, so callers need not
// know how the text is encoded. A null value fails both casts and gives null.
MxfTypes::BaseString const* MxfLocalSet::getString(MxfSetValue const* value) {
  if (auto const* u = mxfaccessors_detail::as<MxfUtf16StringVal>(value)) return &u->getValue();
  if (auto const* a = mxfaccessors_detail::as<MxfAsciiStringVal>(value)) return &a->getValue();
  return nullptr;
}
// Null says that the tag has no string item, which differs from an item with an empty text.
char const* MxfLocalSet::getString8(unsigned tag) const {
  BaseString const* s = getString(tag);
  return s ? s->getString8() : nullptr;
}
char const* MxfLocalSet::getString8(KnownLabel label) const {
  BaseString const* s = getString(label);
  return s ? s->getString8() : nullptr;
}

// ---- setters ----

namespace mxfaccessors_detail {
// A primitive of the argument's class, stored by copy.
template <class V, class T> void setNumber(MxfLocalSet& set, M::LocalSetMap const* map, T v) {
  using N = std::remove_reference_t<decltype(std::declval<V&>().getValue())>;
  // Without an entry the call ends silently. The number setters return nothing, so a caller that
  // must know has to read the item back.
  if (!map) return;
  // The argument is cast to the value type of V before it is stored. For unsigned long long that
  // is the signed 64-bit type: 0xFFFFFFFFFFFFFFFF passes as -1, with the same bits.
  V value(map, static_cast<N>(v));
  // The item is a local that ends with this function, so the cast picks the overload taking a
  // reference. The pointer overload, which put uses for items made with new, would leave the set
  // holding a dead object.
  set.replace(static_cast<MxfSetValue const&>(value));
}
// Every other value replaces the item of its tag; nothing is stored
// without an entry to build it from.
template <class V, class... A> void put(MxfLocalSet& set, M::LocalSetMap const* map, A const&... args) {
  // The new item passes to the set, and nothing here deletes it. The entry comes first in each
  // constructor and the arguments follow unchanged.
  if (map) set.replace(new V(map, args...));
}
}  // namespace mxfaccessors_detail

// Makes two setters for each type, by tag and by label. The static type of the argument picks the
// item class: a literal 5 is an int and goes through MxfInt32SetVal, 5u through MxfUint32SetVal.
// Cast at the call when the item needs a particular width or sign.
#define VX_MXF_SET_NUMBER(T, V)                                                     \
  void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, T v) {             \
    mxfaccessors_detail::setNumber<V>(*this, registerTag(primer, tag), v);          \
  }                                                                                 \
  void MxfLocalSet::set(MxfPrimerPackNode* primer, KnownLabel label, T v) {         \
    mxfaccessors_detail::setNumber<V>(*this, registerTag(primer, label), v);        \
  }
VX_MXF_SET_NUMBER(bool, MxfBoolSetVal)
VX_MXF_SET_NUMBER(unsigned char, MxfUint8SetVal)
VX_MXF_SET_NUMBER(signed char, MxfInt8SetVal)
VX_MXF_SET_NUMBER(unsigned short, MxfUint16SetVal)
VX_MXF_SET_NUMBER(short, MxfInt16SetVal)
VX_MXF_SET_NUMBER(unsigned int, MxfUint32SetVal)
VX_MXF_SET_NUMBER(int, MxfInt32SetVal)
VX_MXF_SET_NUMBER(long long, MxfInt64SetVal)
// The 64 bits go through the signed class; the stored copy takes the
// class of the item's type.
VX_MXF_SET_NUMBER(unsigned long long, MxfInt64SetVal)
#undef VX_MXF_SET_NUMBER

void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, UmidPair const& v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<UmidPair>>(*this, registerTag(primer, tag), v);
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, Rational const& v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<Rational>>(*this, registerTag(primer, tag), v);
}

namespace mxfaccessors_detail {
// The size is checked before the new item is built, so a refused text leaves an earlier item in
// place. The caller has registered the tag by then, and that stays. Every type other than
// typeUtf16String is written as ASCII.
bool setText(MxfLocalSet& set, M::LocalSetMap const* map, char const* text, M::TypeId type) {
  if (!map) return false;
  if (type == M::typeUtf16String) {
    // The limit applies to the encoded size in bytes and not to the number of characters, so the
    // same text can fit as ASCII and be refused as UTF-16.
    if (M::Utf16String::getEncodeSize(text) > kMaxValue) return false;
    set.replace(new MxfUtf16StringVal(map, text));
  } else {
    if (M::AsciiString::getEncodeSize(text) > kMaxValue) return false;
    set.replace(new MxfAsciiStringVal(map, text));
  }
  return true;
}
}  // namespace mxfaccessors_detail

// Unlike the number setters this one answers whether the text was stored: false for a missing
// entry or a text that is too long.
bool MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, char const* text, TypeId type) {
  return mxfaccessors_detail::setText(*this, registerTag(primer, tag), text, type);
}
bool MxfLocalSet::set(MxfPrimerPackNode* primer, KnownLabel label, char const* text, TypeId type) {
  return mxfaccessors_detail::setText(*this, registerTag(primer, label), text, type);
}
// Wraps the label in a ULPair, so getUL and getKnownUL read it back. keyUnknown is not filtered
// out here, as it is in the list appenders.
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, KnownLabel v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<ULPair>>(*this, registerTag(primer, tag), ULPair(v));
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, UuidPair const& v) {
  mxfaccessors_detail::put<MxfUuidValue>(*this, registerTag(primer, tag), v);
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, KnownLabel label, UuidPair const& v) {
  mxfaccessors_detail::put<MxfUuidValue>(*this, registerTag(primer, label), v);
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, Timestamp const& v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<Timestamp>>(*this, registerTag(primer, tag), v);
}
// Stores the instance in a SidPair, the form that getSid and getSidInst look for.
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, StreamInstance* v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<SidPair>>(*this, registerTag(primer, tag), SidPair(v));
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, ProductVersion const& v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<ProductVersion>>(*this, registerTag(primer, tag), v);
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, Version const& v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<Version>>(*this, registerTag(primer, tag), v);
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, ULPair const& v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<ULPair>>(*this, registerTag(primer, tag), v);
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, VideoLineMap const& v) {
  mxfaccessors_detail::put<MxfCompoundSetVal<VideoLineMap>>(*this, registerTag(primer, tag), v);
}
// The enumerated values go through put with their own type, without the cast that setNumber makes.
void MxfLocalSet::set(MxfPrimerPackNode* primer, unsigned tag, SignalStd v) {
  mxfaccessors_detail::put<MxfSignalStdSetVal>(*this, registerTag(primer, tag), v);
}
void MxfLocalSet::set(MxfPrimerPackNode* primer, KnownLabel label, MpegContentType v) {
  mxfaccessors_detail::put<MxfMpegContentSetVal>(*this, registerTag(primer, label), v);
}

// Stores raw bytes of a form the caller has already encoded. The item is an MxfUnknownSetVal, a
// class that no typed getter here asks for.
bool MxfLocalSet::setBinary(MxfPrimerPackNode* primer, KnownLabel label, unsigned char const* bytes, unsigned count) {
  LocalSetMap const* map = registerTag(primer, label);
  // The tag is registered before this check, so a value of 65536 bytes is refused and yet leaves
  // its tag in the primer. The item already in the set is not touched.
  if (!map || count > mxfaccessors_detail::kMaxValue) return false;
  replace(new MxfUnknownSetVal(map, bytes, count));
  return true;
}

MxfCompoundSetVal<MxfMultiElem<MxfTypes::ULPair>>* MxfLocalSet::createULList(MxfPrimerPackNode* primer, unsigned tag) {
  // An existing list comes back with its labels and without a new registration. An item of another
  // class under the tag does not count as a list and is replaced below.
  if (auto* have = getULList(tag)) return have;
  LocalSetMap const* map = registerTag(primer, tag);
  if (!map) return nullptr;
  auto* list = new mxfaccessors_detail::Batch<ULPair>(map);
  // The set takes the list over, and the same pointer is then returned for filling. This relies on
  // the pointer overload of replace keeping the object itself.
  replace(list);
  return list;
}

// Always starts a new array, unlike createULList: one already under the tag is replaced together
// with its contents. Use getDeltaAry first to go on with an existing one.
MxfDeltaAryValue* MxfLocalSet::createDeltaAry(MxfPrimerPackNode* primer, unsigned tag) {
  LocalSetMap const* map = registerTag(primer, tag);
  if (!map) return nullptr;
  auto* v = new MxfDeltaAryValue(map);
  replace(v);
  return v;
}

// ---- appenders ----

namespace mxfaccessors_detail {
// The batch item of class Batch<T> found by key, or a new empty one made
// from the entry (null without an entry).
template <class T, class Key, class Reg>
MxfMultiElem<T>* batchFor(MxfLocalSet& set, Key key, Reg registerEntry) {
  // The entry is asked for only when no batch is found, so appending to an existing batch works
  // without a primer, even by label. An item of another class under the key is replaced by the new
  // batch.
  if (auto* v = as<Batch<T>>(set.getValue(key))) return &v->getValue();
  M::LocalSetMap const* map = registerEntry();
  if (!map) return nullptr;
  auto* v = new Batch<T>(map);
  // The batch enters the set while still empty, before the caller has added an element.
  set.replace(v);
  return &v->getValue();
}

// The key is a tag or a label, and its type picks the matching getValue and registerTag. The
// element type T must be the one the list getter asks for. False means that there is no entry or
// no room, and a batch without room keeps its elements.
template <class T, class Key> bool append(MxfLocalSet& set, MxfPrimerPackNode* primer, Key key, T const& x) {
  MxfMultiElem<T>* batch = batchFor<T>(set, key, [&] { return set.registerTag(primer, key); });
  if (!batch || !roomFor(*batch, batch->getElemSize())) return false;
  batch->addItem(x);
  return true;
}

// Labels have their own path because an unknown one is skipped and because they enter through
// addUniqueItem, where append uses addItem.
template <class Key> bool appendUL(MxfLocalSet& set, MxfPrimerPackNode* primer, Key key, M::ULPair const& ul) {
  MxfMultiElem<M::ULPair>* batch = batchFor<M::ULPair>(set, key, [&] { return set.registerTag(primer, key); });
  if (!batch) return false;
  // An unknown label counts as success and adds nothing, but the batch has been made by now, so a
  // first call with one leaves an empty list in the set. As the test comes before the room check,
  // it also succeeds on a full batch.
  if (ul.getId() == M::keyUnknown) return true;
  if (!roomFor(*batch, batch->getElemSize())) return false;
  batch->addUniqueItem(ul);
  return true;
}
}  // namespace mxfaccessors_detail

bool MxfLocalSet::appendUintList(MxfPrimerPackNode* primer, unsigned tag, unsigned v) {
  return mxfaccessors_detail::append(*this, primer, tag, MxfPrimitiveValue<unsigned int>(v));
}
bool MxfLocalSet::appendUintList(MxfPrimerPackNode* primer, KnownLabel label, unsigned v) {
  return mxfaccessors_detail::append(*this, primer, label, MxfPrimitiveValue<unsigned int>(v));
}
// The element is wrapped in the 8-bit class that getUint8Ary looks for. Appending the same number
// through appendUintList would look for a 32-bit batch and replace this one.
bool MxfLocalSet::appendUint8List(MxfPrimerPackNode* primer, unsigned tag, unsigned char v) {
  return mxfaccessors_detail::append(*this, primer, tag, MxfPrimitiveValue<unsigned char>(v));
}
bool MxfLocalSet::appendUint8List(MxfPrimerPackNode* primer, KnownLabel label, unsigned char v) {
  return mxfaccessors_detail::append(*this, primer, label, MxfPrimitiveValue<unsigned char>(v));
}
bool MxfLocalSet::appendUuidList(MxfPrimerPackNode* primer, unsigned tag, UuidPair const& v) {
  return mxfaccessors_detail::append(*this, primer, tag, v);
}
bool MxfLocalSet::appendUuidList(MxfPrimerPackNode* primer, KnownLabel label, UuidPair const& v) {
  return mxfaccessors_detail::append(*this, primer, label, v);
}
// No length goes with the pointer, so it must lead to at least 24 readable bytes.
bool MxfLocalSet::append24ByteList(MxfPrimerPackNode* primer, unsigned tag, unsigned char const* bytes) {
  return mxfaccessors_detail::append(*this, primer, tag, MxfBinaryValue<24>(bytes));
}
bool MxfLocalSet::append24ByteList(MxfPrimerPackNode* primer, KnownLabel label, unsigned char const* bytes) {
  return mxfaccessors_detail::append(*this, primer, label, MxfBinaryValue<24>(bytes));
}
bool MxfLocalSet::appendJ2KComponentSizingList(MxfPrimerPackNode* primer, unsigned tag, PictureComponent const& v) {
  return mxfaccessors_detail::append(*this, primer, tag, v);
}
bool MxfLocalSet::appendJ2KComponentSizingList(MxfPrimerPackNode* primer, KnownLabel label,
                                               PictureComponent const& v) {
  return mxfaccessors_detail::append(*this, primer, label, v);
}
bool MxfLocalSet::appendULList(MxfPrimerPackNode* primer, unsigned tag, ULPair const& v) {
  return mxfaccessors_detail::appendUL(*this, primer, tag, v);
}
bool MxfLocalSet::appendULList(MxfPrimerPackNode* primer, KnownLabel label, ULPair const& v) {
  return mxfaccessors_detail::appendUL(*this, primer, label, v);
}
// The label becomes a ULPair first, so it meets the same test for unknown labels as the other two
// forms.
bool MxfLocalSet::appendULList(MxfPrimerPackNode* primer, unsigned tag, KnownLabel v) {
  return mxfaccessors_detail::appendUL(*this, primer, tag, ULPair(v));
}
