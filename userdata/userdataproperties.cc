/*
 * Translates between user-data values and media properties through one fixed table of property
 * names and key kinds. For reading, synchronizeLocked() wraps each value of the set in a
 * UserDataProperty that borrows its data, and keep() turns the named ones into lasting copies for
 * the list. For writing, set() builds a value under a known key and hands it to the set, whose
 * raised version makes the next query rebuild the list. The soft flag bypasses the list and lives
 * in the set's attributes. The owner's lock is taken before the set or the list is touched.
 */
#include "userdata/userdataproperties.h"

#include <cstring>

#include "media/mediacoreerror.h"

namespace {

typedef MediaPropertyEnum P;
typedef UserDataEnum U;

// Media properties and the known key kinds that hold them. Properties 0
// and 7 have none; key kinds 1, 8 and 15 have no property.
struct PropertyKey {
  P::Name property;
  U::KeyKind kind;
};

// Searched in both directions, with the first matching row winning, so a property or a kind should
// appear in one row only. A property without a row cannot be stored by set(), and a known key
// without one is left out of the list.
PropertyKey const propertyKeys[] = {
    {P::propVbiMask, U::vbiMaskKeyKind},
    {P::propFirstFrame, U::firstFrameKeyKind},
    {P::propNBlack, U::blackCountKeyKind},
    {P::propNPrecharge, U::prechargeCountKeyKind},
    {P::propPPictCount, U::pPictCountKeyKind},
    {P::propBPictCount, U::bPictCountKeyKind},
    {P::propCodePage, U::codePageKeyKind},
    {P::propClipProps, U::clipPropsKeyKind},
    {P::propAfdValue, U::afdKeyKind},
    {P::propUmidValue, U::umidKeyKind},
    {P::propLevelAndProfile, U::levelAndProfileKeyKind},
    {P::propDvcPro, U::dvcproKeyKind},
    {P::propAvcNalUnitPrefix, U::avcNalUnitPrefixKeyKind},
    {P::propDecodeDelay, U::decodeDelayKeyKind},
    {P::propDnxhdCompressionId, U::dnxhdCompressionIDKeyKind},
    {P::propProresCompressionId, U::proresCompressionIDKeyKind},
    {P::propCompressedAudioType, U::compressedAudioTypeKeyKind},
    {P::propCompressedAudioFormat, U::compressedAudioFormatKeyKind},
    {P::propCompressedAudioChannelCount, U::compressedAudioChannelCountKeyKind},
};

P::Name propertyOfKind(U::KeyKind kind) {
  for (PropertyKey const& row : propertyKeys)
    if (row.kind == kind) return row.property;
  return P::propUnknown;
}

// The line comes in as a parameter so that the location names the place in set() that gave up, not
// this helper.
OpResult warning(int code, char const* text, unsigned line) {
  return OpResult(OpResult::WarningType, code, MediaCoreOpSubsystem::getId(),
                  OpCodeLocation("mediaprop", "set", line), text);
}

// The value a property of each type is stored as, under a new known key.
template <class T, class G> UserDataValue* makeNumber(U::KeyKind kind, MediaProperty const& p, G g) {
  // The getter arrives as a member pointer, which lets one template serve all six integer types. T
  // fixes the width of the stored number, and readNumber() needs at least that many bytes to read
  // it back.
  return new ElemUdv<T>(static_cast<UserDataKey*>(new KnownKey(kind)), static_cast<T>((p.*g)()));
}

UserDataValue* makeValue(U::KeyKind kind, MediaProperty const& p) {
  switch (p.getType()) {
    case P::typeString: return new UserDataString(new KnownKey(kind), p.stringValue());
    case P::typeMemory:
      return new UserDataBinary(static_cast<UserDataKey*>(new KnownKey(kind)), p.memValue(),
                                p.nMemBytes());
    case P::typeInt16: return makeNumber<short>(kind, p, &MediaProperty::int16Value);
    case P::typeUint16: return makeNumber<unsigned short>(kind, p, &MediaProperty::uint16Value);
    case P::typeInt32: return makeNumber<int>(kind, p, &MediaProperty::intValue);
    case P::typeUint32: return makeNumber<unsigned>(kind, p, &MediaProperty::uintValue);
    case P::typeInt64: return makeNumber<long long>(kind, p, &MediaProperty::int64Value);
    case P::typeUint64:
      return makeNumber<unsigned long long>(kind, p, &MediaProperty::uint64Value);
    // Null tells set() that the type has no stored form, and set() turns that into a warning.
    default: return nullptr;
  }
}

// The number of type T in the value's data; false when the data is shorter.
template <class T> bool readNumber(UserDataValue const* value, T& out) {
  // The value kind alone does not prove the width: an int32 value may carry a single byte, and
  // copying four would read past its data.
  if (value->getDataSize() < sizeof(T)) return false;
  // Copied bytewise because the data pointer need not be aligned for T.
  std::memcpy(&out, value->getData(), sizeof(T));
  return true;
}

template <class T> void setNumber(MediaProperty& p, UserDataValue const* value) {
  T v;
  // When the data is too short, set() is not called and the property keeps its name but has no
  // value.
  if (readNumber(value, v)) p.set(v);
}

}  // namespace

// ---------------------------------------------------------------------------

UserDataProperty::UserDataProperty(UserDataValue const* value) : MediaProperty(getName(value)) {
  // The name was already worked out in the base initialiser, where getName() accepts null as well;
  // a null value ends up as propUnknown without a value.
  if (!value) return;
  switch (value->getKind()) {
    case U::uint16ValueKind: setNumber<unsigned short>(*this, value); break;
    case U::uint32ValueKind: setNumber<unsigned>(*this, value); break;
    case U::uint64ValueKind: setNumber<unsigned long long>(*this, value); break;
    case U::int16ValueKind: setNumber<short>(*this, value); break;
    case U::int32ValueKind:
      // A boolean carries int32 with one byte of data: no value then.
      setNumber<int>(*this, value);
      break;
    case U::int64ValueKind: setNumber<long long>(*this, value); break;
    case U::stringValueKind:
      // String values come in two classes, one holding text and one holding a pointer to it, so
      // each is tried in turn. The false argument keeps the text borrowed, so this property must
      // not outlive the value.
      if (UserDataString const* text = dynamic_cast<UserDataString const*>(value))
        set(text->getValue(), false);
      else if (ElemUdv<char const*> const* ptr = dynamic_cast<ElemUdv<char const*> const*>(value))
        set(ptr->getDataRef(), false);
      break;
    case U::binaryValueKind: set(value->getData(), value->getDataSize(), false); break;
    default: break;   // uint8, int8, floats, expiry, private: no value
  }
}

MediaPropertyEnum::Name UserDataProperty::getName(UserDataValue const* value) {
  UserDataKey const* key = value ? value->getKey() : nullptr;
  if (!key) return propUnknown;
  if (KnownKey const* known = key->getKnownKey()) return propertyOfKind(known->getKind());
  // A string key may name a property that the table lacks. Such a property is listed, but set()
  // refuses it for want of a key kind.
  if (StringKey const* name = key->getStringKey()) return lookup(name->getName());
  return propUnknown;
}

// ---------------------------------------------------------------------------

UserDataProperties::~UserDataProperties() {}

UserDataEnum::KeyKind UserDataProperties::getKeyKind(Name name) {
  for (PropertyKey const& row : propertyKeys)
    if (row.property == name) return row.kind;
  return U::unknownKeyKind;
}

MediaProperty const* UserDataProperties::keep(MediaProperty const& property) const {
  // Recent copies first: a rebuilt list mostly meets the values it listed last.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
    if (**it == property) return it->get();
  // The incoming property borrows its text and bytes from a value that the set deletes on
  // replacement. Text and memory are therefore set again with true, which gives the copy its own
  // storage.
  std::unique_ptr<MediaProperty> copy(new MediaProperty(property.getName()));
  switch (property.getType()) {
    case typeString: copy->set(property.stringValue(), true); break;
    case typeMemory: copy->set(property.memValue(), property.nMemBytes(), true); break;
    default: *copy = property; break;   // numbers and no value: nothing borrowed
  }
  // The vector holds pointers, so when it grows the copies themselves stay put and properties
  // already handed out remain valid.
  kept_.push_back(std::move(copy));
  return kept_.back().get();
}

void UserDataProperties::synchronizeLocked() const {
  UserDataSet const* set = getUserData();
  if (!set) return;
  unsigned version = set->getVersion();
  if (version == cachedVersion_) return;
  // Recorded before the values are read. If the set changes in between, the stored version is
  // already behind and the next query rebuilds; read afterwards, the version could hide that
  // change.
  cachedVersion_ = version;
  hiddenVector<UserDataValue const*> values;
  set->enumerate(values);
  // Only the list is emptied. The copies stay in kept_, where keep() finds them again for
  // unchanged values.
  listed_.clear();
  for (UserDataValue const* value : values) {
    UserDataProperty property(value);
    if (property.getName() != propUnknown) listed_.push_back(keep(property));
  }
}

unsigned UserDataProperties::getPropertyCount() const {
  Hold hold(getLok());
  synchronizeLocked();
  return static_cast<unsigned>(listed_.size());
}

MediaProperty const* UserDataProperties::get(unsigned index) const {
  Hold hold(getLok());
  synchronizeLocked();
  // The count and the entry are fetched under separate lock holds, so the list may have shrunk
  // since the caller asked for the count; an index past the end gives null.
  return index < listed_.size() ? listed_[index] : nullptr;
}

MediaProperty const* UserDataProperties::get(Name name) const {
  Hold hold(getLok());
  synchronizeLocked();
  for (MediaProperty const* property : listed_)
    if (property->getName() == name) return property;
  return nullptr;
}

void UserDataProperties::removeAll() {
  Hold hold(getLok());
  listed_.clear();
}

OpResult UserDataProperties::set(MediaProperty const& property) {
  U::KeyKind kind = getKeyKind(property.getName());
  if (kind == U::unknownKeyKind)
    return warning(MediaCoreOpSubsystem::internalError, "unknown key kind", __LINE__);
  Hold hold(getLok());
  synchronizeLocked();
  // The holder owns the new value from here, so the early returns below free it.
  AutoPtr<UserDataValue> value(makeValue(kind, property));
  if (!value.get())
    return warning(MediaCoreOpSubsystem::operationUnsupported, "unknown property type", __LINE__);
  UserDataSet* set = getUserData(true);
  if (!set)
    return warning(MediaCoreOpSubsystem::internalError, "unable to access user data", __LINE__);
  OpResult result;
  // On success the list is not touched here: replace() raises the set's version, and the next
  // query picks up the new value from that.
  if (!set->replace(value, result)) return result;
  return OpResult();
}

bool UserDataProperties::isSoft(Name name) const {
  U::KeyKind kind = getKeyKind(name);
  if (kind == U::unknownKeyKind) return false;
  Hold hold(getLok());
  synchronizeLocked();
  UserDataSet const* set = getUserData();
  // The attribute is looked up by key alone, so a property without a stored value can still be
  // soft.
  return set && set->hasAttributes(KnownKey(kind), U::softAttribute);
}

bool UserDataProperties::changeSoft(Name name, bool soft) {
  U::KeyKind kind = getKeyKind(name);
  if (kind == U::unknownKeyKind) return false;
  Hold hold(getLok());
  synchronizeLocked();
  // The set is created even when the flag is to be cleared. Attribute changes do not raise the
  // set's version, so they cause no rebuild of the list.
  UserDataSet* set = getUserData(true);
  if (!set) return false;
  if (soft)
    set->setAttributes(KnownKey(kind), U::softAttribute);
  else
    set->clearAttributes(KnownKey(kind), U::softAttribute);
  return true;
}

bool UserDataProperties::setSoft(Name name) { return changeSoft(name, true); }

bool UserDataProperties::clearSoft(Name name) { return changeSoft(name, false); }
