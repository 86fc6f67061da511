// The base of set values: item texts, the item prefix, the factory that
// picks a value's class from its label's type, and cloning.
#include <cstring>

#include "foundation/formatstr.h"
#include "mxf/values/mxfdeltaary.h"
#include "mxf/values/mxfj2kvals.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfplainvals.h"
#include "mxf/values/mxfvaluecalls.h"

namespace mxfsetvalue_detail {

using M = MxfTypes;
// The klvDebug bit that create tests before reporting a mismatch. The length error in decodePrefix
// is reported without asking for it.
constexpr unsigned kKlvErrorsBit = 4;

// The dictionary node that the primer (a primer pack, or a node that
// answers for one) lists for a tag.
SmpteTypes::ULNode const* tagNode(MxfNode const* primer, unsigned tag) {
  // Without a primer there is no node, which callers take as an unknown tag. The cast fits because
  // a tag is two bytes in the file.
  return primer ? primer->lookupTag(static_cast<unsigned short>(tag)) : nullptr;
}

// The tag that the primer gives a label; 0 without one.
unsigned labelTag(MxfNode const* primer, M::KnownLabel label) { return primer ? primer->lookupTag(label) : 0; }

// Every class made here needs the (map, source) constructor. The object is new and belongs to the
// caller.
template <class V> MxfSetValue* make(M::LocalSetMap const& map, MxfSetValue const& src) { return new V(map, src); }
template <class T> MxfSetValue* compound(M::LocalSetMap const& map, MxfSetValue const& src) {
  return new MxfCompoundSetVal<T>(map, src);
}

// The value class of a type, made in its copy form.
MxfSetValue* makeOfType(M::TypeId type, M::LocalSetMap const& map, MxfSetValue const& src) {
  // Shared by create, which gives a freshly read item its class, and clone, which copies a value.
  // A new type needs its case here, or its items are held as plain bytes.
  switch (type) {
    case M::typeBool: return make<MxfBoolSetVal>(map, src);
    case M::typeUint8: return make<MxfUint8SetVal>(map, src);
    case M::typeInt8: return make<MxfInt8SetVal>(map, src);
    case M::typeUint16: return make<MxfUint16SetVal>(map, src);
    case M::typeInt16: return make<MxfInt16SetVal>(map, src);
    case M::typeInt32: return make<MxfInt32SetVal>(map, src);
    case M::typeUint32:
    // Both types share a class, whose toString asks for the type to choose between decimal and
    // hexadecimal.
    case M::typeUint32Hex: return make<MxfUint32SetVal>(map, src);
    case M::typeInt64: return make<MxfInt64SetVal>(map, src);
    case M::typeUint64: return make<MxfUint64SetVal>(map, src);
    case M::typeUint32Array: return compound<MxfMultiElem<MxfPrimitiveValue<unsigned int>>>(map, src);
    case M::typeUint8Array:
    case M::typePalette: return compound<MxfMultiElem<MxfPrimitiveValue<unsigned char>>>(map, src);
    case M::type24ByteArray: return compound<MxfMultiElem<MxfBinaryValue<24>>>(map, src);
    case M::typeTimestamp: return compound<M::Timestamp>(map, src);
    case M::typeUuid:
    case M::typeWeakRef:
    // All three reference types use this one class, and getUuid depends on that: it finds the
    // identifier by casting to it.
    case M::typeStrongRef: return make<MxfUuidValue>(map, src);
    case M::typeUmid: return compound<M::UmidPair>(map, src);
    case M::typeStreamId: return compound<M::SidPair>(map, src);
    case M::typeVersion: return compound<M::Version>(map, src);
    case M::typeProdVersion: return compound<M::ProductVersion>(map, src);
    case M::typeUL: return compound<M::ULPair>(map, src);
    case M::typeULBatch: return compound<MxfMultiElem<M::ULPair>>(map, src);
    // getUuidList casts to exactly this class, so a change here has to be made there too. The
    // label batch above has another element type and is not found by it.
    case M::typeStrongRefs: return compound<MxfMultiElem<M::UuidPair>>(map, src);
    case M::typeUtf16String: return make<MxfUtf16StringVal>(map, src);
    case M::typeAsciiString: return make<MxfAsciiStringVal>(map, src);
    case M::typeLanguageCode: return compound<M::LanguageCode>(map, src);
    case M::typeRational: return compound<M::Rational>(map, src);
    case M::typeSignalStd: return make<MxfSignalStdSetVal>(map, src);
    case M::typeFrameLayout: return make<MxfFrameLayoutSetVal>(map, src);
    case M::typeVidLineMap: return compound<M::VideoLineMap>(map, src);
    case M::typeChromaSite: return make<MxfChromaSitingSetVal>(map, src);
    case M::typeMpegContent: return make<MxfMpegContentSetVal>(map, src);
    case M::typeAvcContent: return make<MxfAvcContentSetVal>(map, src);
    case M::type405mTimecode: return make<Mxf405MTimecodeValue>(map, src);
    case M::typeOrientation: return make<MxfOrientationSetVal>(map, src);
    case M::typeRgbaLayout: return compound<M::RgbaLayout>(map, src);
    case M::typeJ2kCapability: return make<MxfJ2KCapabilitySetVal>(map, src);
    case M::typeJ2kComponentSizingArray: return compound<MxfMultiElem<M::PictureComponent>>(map, src);
    case M::typeJ2kCodingStyleDefault: return compound<M::J2KCodingStyle>(map, src);
    case M::typeJ2kQuantizationDefault: return compound<M::J2KQuantization>(map, src);
    case M::typeDeltaArray: return make<MxfDeltaAryValue>(map, src);
    // Index entry arrays are made with their owner (create); the AVC
    // parameter sets, peak envelopes and binary strings are held as bytes.
    default: return make<MxfUnknownSetVal>(map, src);
  }
}

// Types whose values clone() does not copy.
bool uncloneable(M::TypeId type) {
  // For these types, and for numbers outside the enumeration, clone returns null instead of a
  // partial copy.
  switch (type) {
    case M::typeUnknown:
    case M::typeIndexArray:
    case M::typeAvcSpsArray:
    case M::typeAvcPpsArray:
    case M::typePeakEnvelope: return true;
    default: return type < 0 || type >= M::typeIdCount;
  }
}

}  // namespace mxfsetvalue_detail

// ---- map entries and lists ----

AutoPtr<char> MxfTypes::LocalSetMap::toString() const {
  FormatStr s(96);
  s.cat(name_ ? name_ : "?");
  // A tag of 0 means the entry has no fixed tag and is left out. Otherwise the text has the form
  // name=0x0102,type=4b,label.
  if (tag_) s.format("=0x%04x", tag_);
  s.format(",%s=%db,%s", MxfTypes::getName(getType()), static_cast<int>(getTypeSize()), MxfTypes::getName(id_));
  return s.releaseString();
}

// Builds a new list and leaves this one unchanged. The own entries come first, and because create
// takes the first match, they win over appended entries with the same tag.
MxfTypes::LocalSetMapList* MxfTypes::LocalSetMapList::append(LocalSetMap const* more, unsigned count) const {
  auto* entries = new LocalSetMap[count_ + count];
  for (unsigned i = 0; i < count_; ++i) entries[i] = entries_[i];
  for (unsigned i = 0; i < count; ++i) entries[count_ + i] = more[i];
  return new LocalSetMapList(entries, count_ + count);
}

// ---- base ----

MxfSetValue::MxfSetValue(LocalSetMap const* map) {
  // Without a map nothing is set here, and the members keep their initial values.
  if (!map) return;
  name_ = map->getName();
  tag_ = static_cast<uint16_t>(map->getTag());
  // The type's fixed size, where 0 stands for a type of variable length, as sizeMismatch reads it.
  size_ = static_cast<uint16_t>(map->getTypeSize());
  node_ = MxfDataInit::getNode(map->getId());
}

// Only the name comes from the map. The tag stays the one read with the item, since an entry may
// carry 0 and leave the tag to the primer; size and node stay with it.
MxfSetValue::MxfSetValue(LocalSetMap const& map, MxfSetValue const& other)
    : name_(map.getName()), tag_(other.tag_), size_(other.size_), node_(other.node_) {}

AutoPtr<char> MxfSetValue::toString(DetailLevel level) const {
  FormatStr s(64);
  if (name_) {
    s.cat(name_);
    if (level == detailFull) s.format("0x%04x", tag_);
  } else {
    s.format("tag=0x%04x", tag_);
  }
  TypeId type = getType();
  if (type != typeUnknown) s.format(":%s", getName(type));
  // The short form ends here, as name:type. The size and node name follow only in full detail, or
  // when the name or the type is missing and the reader needs more to identify the item.
  if (level != detailFull && name_ && type != typeUnknown) return s.releaseString();
  // The encoded size includes the 4-byte prefix, so an item of 8 encoded bytes prints as 4b.
  s.format(":%db", static_cast<int>(getEncodeSize() - 4));
  if (node_) s.format(":%s", node_->getName());
  return s.releaseString();
}

// Reached only if a class does not override it. It reports that, reads nothing and returns false.
bool MxfSetValue::decode(KlvBuffer&, unsigned) {
  errorMsg("MxfSetValue::decode() not overloaded\n");
  return false;
}

bool MxfSetValue::encode(KlvBuffer& b) const {
  // The length field has 16 bits, so a value may have 65535 bytes at most, 65539 with its prefix.
  // Anything longer is refused before a byte is written, as its length would be cut.
  if (getEncodeSize() > 0xFFFF + 4u) return false;
  if (b.nUnoccupied() < 4) return b.append(nullptr, 4);   // refused, reported
  SmpteTypes::encode(static_cast<unsigned short>(tag_), b);
  return SmpteTypes::encode(static_cast<unsigned short>(getValueSize()), b);
}

// ---- factory ----

unsigned MxfSetValue::decodePrefix(MxfNode const* primer, KlvBuffer& b, unsigned left) {
  // Taken before the reads, so that the message below gives the offset of the item's start.
  unsigned long long at = b.beginOffset();
  tag_ = b.decodeUint16();
  if (primer) node_ = mxfsetvalue_detail::tagNode(primer, tag_);
  unsigned length = b.decodeUint16();
  // left counts the bytes of the set from this prefix on. Without the test, a left of 3 would wrap
  // around to a huge room and let any length pass.
  unsigned room = left >= 4 ? left - 4 : 0;
  if (length > room) {
    errorMsg("local set klv length %d>%d @%lld\n", static_cast<int>(length), static_cast<int>(room),
             static_cast<long long>(at));
    // Cuts the item to what the set still has. With left = 20 and a stated length of 30, room is
    // 16, so the size becomes 16 and the result 20, exactly the end of the set.
    length = room;
  }
  size_ = static_cast<uint16_t>(length);
  return length + 4;
}

bool MxfSetValue::sizeMismatch(LocalSetMap const& map, MxfSetValue const& value) {
  // An entry with tag 0 fits any tag here, since its tag comes from the primer. Likewise a type
  // size of 0 fits any length; a 4-byte type with an 8-byte item is a mismatch.
  if (map.getTag() != 0 && map.getTag() != value.getTag()) return true;
  unsigned fixed = map.getTypeSize();
  return fixed != 0 && value.getValueSize() != fixed;
}

// Chooses the class in steps: the first map entry with this item's tag, else the dictionary node
// of the tag, then the type of that entry. The new value carries this item's tag and size and
// belongs to the caller.
MxfSetValue* MxfSetValue::create(MxfNode* owner, MxfNode const* primer, LocalSetMapList const* maps) {
  LocalSetMap const* entry = nullptr;
  for (unsigned i = 0; maps && i < maps->size() && !entry; ++i) {
    LocalSetMap const& m = (*maps)[i];
    // An entry without a tag of its own is looked up by label in the primer, because such tags are
    // assigned per file.
    unsigned tag = m.getTag() ? m.getTag() : mxfsetvalue_detail::labelTag(primer, m.getId());
    if (tag == tag_) entry = &m;
  }
  // Declared outside the branch because entry may point to it until the end of the function.
  LocalSetMap temp = LocalSetMap::create(nullptr, tag_, keyUnknown);
  if (!entry) {
    if (!node_) node_ = mxfsetvalue_detail::tagNode(primer, tag_);
    // The dictionary gives the name and label, and through the label the type, so an item that no
    // map lists can still get its proper class.
    if (node_) temp.set(node_->getName(), tag_, static_cast<KnownLabel>(node_->getId()));
    entry = &temp;
  }
  TypeId type = entry->getType();
  if (type != typeUnknown && sizeMismatch(*entry, *this)) {
    if (klvDebug.on(mxfsetvalue_detail::kKlvErrorsBit))
      errorMsg("%s: %s Mismatched set value{%s}!=map{%s}\n", owner ? owner->getMoviePath() : "",
               owner ? owner->getAtomPath(detailBrief).get() : "", toString(detailFull).get(),
               entry->toString().get());
    // Happens whether or not the message was printed. The item is then kept as plain bytes, not
    // decoded with a layout that its size contradicts.
    type = typeUnknown;
  }
  // An index entry array belongs to its segment, whose code is the tree's.
  if (type == typeIndexArray) {
    if (MxfSetValue* array = mxfvaluecalls::makeIndexArray(owner, *entry, *this)) return array;
    type = typeUnknown;
  }
  return mxfsetvalue_detail::makeOfType(type, *entry, *this);
}

MxfSetValue* MxfSetValue::clone() const {
  TypeId type = getType();
  // Callers have to be ready for null, which here means that the type is not copied.
  if (mxfsetvalue_detail::uncloneable(type)) return nullptr;
  // The map is rebuilt from the value's own name, tag and label, so a clone needs neither the
  // primer nor the list the value was created from.
  LocalSetMap map = LocalSetMap::create(name_, tag_, getId());
  return mxfsetvalue_detail::makeOfType(type, map, *this);
}

// ---- views of particular classes ----

char const* MxfSetValue::getString8() const {
  // The pointer leads into the value and lasts only while the string is unchanged. A UTF-16 text
  // comes as a rendering in which characters outside ASCII appear as hexadecimal units, such as
  // <e9>.
  if (auto const* a = dynamic_cast<MxfAsciiStringVal const*>(this)) return a->getValue().getString8();
  if (auto const* u = dynamic_cast<MxfUtf16StringVal const*>(this)) return u->getValue().getString8();
  return BaseString::nullString8();
}

MxfTypes::UuidPair* MxfSetValue::getUuid() {
  // Null for a value of any other class. Otherwise the pointer leads into this value, so writing
  // through it changes the item.
  auto* v = dynamic_cast<MxfUuidValue*>(this);
  return v ? &v->getValue() : nullptr;
}

MxfMultiElem<MxfTypes::UuidPair>* MxfSetValue::getUuidList() {
  auto* v = dynamic_cast<MxfCompoundSetVal<MxfMultiElem<UuidPair>>*>(this);
  return v ? &v->getValue() : nullptr;
}
