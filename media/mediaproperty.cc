/*
 * Holds named media properties as tagged 64-bit values and keeps them in lists. Numbers sit in the
 * value itself, while strings and memory blocks are kept as a pointer with a size and a mark that
 * says whether the property must free the buffer. The setters all go through store, which frees an
 * owned buffer before the new value is written, and copying keeps the mark's meaning: owned
 * buffers are duplicated, borrowed ones shared. On top of that, the vector lists search by name,
 * MediaParams replaces or appends, and the single and empty lists refuse changes with a warning.
 */
#include "mediaproperty.h"

#include <cstring>

#include "foundation/enummap.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediacoreerror.h"

namespace {

EnumPair<MediaPropertyEnum::Name> const kPropertyNames[] = {
    {"unknown", MediaPropertyEnum::propUnknown},
    {"vbiMask", MediaPropertyEnum::propVbiMask},
    {"firstFrame", MediaPropertyEnum::propFirstFrame},
    {"nBlack", MediaPropertyEnum::propNBlack},
    {"nPrecharge", MediaPropertyEnum::propNPrecharge},
    {"PPictCount", MediaPropertyEnum::propPPictCount},
    {"BPictCount", MediaPropertyEnum::propBPictCount},
    {"bigEndian", MediaPropertyEnum::propBigEndian},
    {"codePage", MediaPropertyEnum::propCodePage},
    {"clipProps", MediaPropertyEnum::propClipProps},
    {"afdValue", MediaPropertyEnum::propAfdValue},
    {"umidValue", MediaPropertyEnum::propUmidValue},
    {"levelAndProfile", MediaPropertyEnum::propLevelAndProfile},
    {"dvcPro", MediaPropertyEnum::propDvcPro},
};

EnumMap<MediaPropertyEnum::Name> const& getPropertyNameMap() {
  static EnumMap<MediaPropertyEnum::Name> const map(
      kPropertyNames, static_cast<int>(sizeof kPropertyNames / sizeof kPropertyNames[0]));
  return map;
}

// Sizes share a word with the owned mark.
constexpr uint64_t kMaxSize = 0x7fffffffu;

uint64_t fromPointer(void const* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

OpResult readOnlyList(char const* function) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError,
                  MediaCoreOpSubsystem::getId(), OpCodeLocation("mediaproperty", function, __LINE__));
}

}  // namespace

char const* MediaPropertyEnum::lookup(Name name) { return getPropertyNameMap().mapValueForced(name); }

MediaPropertyEnum::Name MediaPropertyEnum::lookup(char const* name) {
  // Starting from propUnknown makes that the answer when the map does not set id.
  Name id = propUnknown;
  getPropertyNameMap().mapString(name, id);
  return id;
}

// ---------------------------------------------------------------------------

MediaProperty::MediaProperty(Name name, char const* s) {
  // The fields must be set before set is called, because store first runs release, which reads
  // owned_ and value_. The string is borrowed, so s must outlive the property.
  init(name);
  set(s, false);
}

MediaProperty::MediaProperty(MediaProperty const& src) {
  // copyFrom begins with release, which must find owned_ at 0 in a new object.
  init(propUnknown);
  copyFrom(src);
}

MediaProperty::MediaProperty(MediaProperty&& src) noexcept
    : type_(src.type_), name_(src.name_), value_(src.value_), owned_(src.owned_), size_(src.size_) {
  // The buffer now belongs to this object, so the source gives up its mark and becomes typeNone.
  // It keeps its name and can be set again.
  src.owned_ = 0;
  src.init(src.name_);
}

MediaProperty& MediaProperty::operator=(MediaProperty const& src) {
  // Releasing first would free the very buffer about to be copied.
  if (&src != this) copyFrom(src);
  return *this;
}

MediaProperty& MediaProperty::operator=(MediaProperty&& src) noexcept {
  if (&src == this) return *this;
  release();
  type_ = src.type_;
  name_ = src.name_;
  value_ = src.value_;
  owned_ = src.owned_;
  size_ = src.size_;
  src.owned_ = 0;
  src.init(src.name_);
  return *this;
}

MediaProperty::~MediaProperty() { release(); }

void MediaProperty::init(Name name) { init(name, typeNone, 0); }

void MediaProperty::init(Name name, Type type, unsigned long long value) {
  type_ = type;
  name_ = name;
  value_ = value;
  owned_ = 0;
  size_ = 0;
}

// Frees the buffer only when it is owned, and clears the mark so that a second call does nothing.
// value_ keeps its old bits, so every caller but the destructor must overwrite it.
void MediaProperty::release() {
  if (owned_ && value_ != 0) delete[] reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(value_));
  owned_ = 0;
}

void MediaProperty::store(Type type, uint64_t value) {
  release();
  type_ = type;
  value_ = value;
  size_ = 0;
}

void MediaProperty::setType(Type type) { store(type, 0); }

// Signed values are sign-extended to 64 bits: -1 is stored as 0xFFFFFFFFFFFFFFFF, under typeInt16
// here.
void MediaProperty::set(short v) { store(typeInt16, static_cast<uint64_t>(static_cast<int64_t>(v))); }
void MediaProperty::set(unsigned short v) { store(typeUint16, v); }
void MediaProperty::set(int v) { store(typeInt32, static_cast<uint64_t>(static_cast<int64_t>(v))); }
void MediaProperty::set(unsigned v) { store(typeUint32, v); }
void MediaProperty::set(long long v) { store(typeInt64, static_cast<uint64_t>(v)); }
void MediaProperty::set(unsigned long long v) { store(typeUint64, v); }

void MediaProperty::set(char const* s, bool copy) {
  // The old value is freed before s is read, so s must not point into this property's own buffer.
  // A null or oversized string leaves a typeString with no value.
  store(typeString, 0);
  if (!s) return;
  // The size counts the terminating zero: "abc" gives 4.
  size_t n = std::strlen(s) + 1;
  if (!logIfFalse(n <= kMaxSize, "MediaProperty::set(string)", __FILE__, __LINE__)) return;
  if (copy) {
    unsigned char* buf = new unsigned char[n];
    std::memcpy(buf, s, n);
    value_ = fromPointer(buf);
    owned_ = 1;
  } else {
    value_ = fromPointer(s);
  }
  size_ = static_cast<uint32_t>(n);
}

void MediaProperty::set(void const* p, unsigned n, bool copy) {
  store(typeMemory, 0);
  if (!p) return;
  if (!logIfFalse(n <= kMaxSize, "MediaProperty::set(memory)", __FILE__, __LINE__)) return;
  if (copy) {
    // An empty block still gets one byte, so that its value is not null and it stays distinct from
    // a property set from a null pointer.
    unsigned char* buf = new unsigned char[n ? n : 1];
    if (n) std::memcpy(buf, p, n);
    value_ = fromPointer(buf);
    owned_ = 1;
  } else {
    value_ = fromPointer(p);
  }
  size_ = n;
}

// An owned buffer is duplicated and a borrowed one is shared, so a copy of a borrowed value
// depends on the same outside memory as its source. src must be another object, since release
// comes first.
void MediaProperty::copyFrom(MediaProperty const& src) {
  release();
  name_ = src.name_;
  if (src.type_ == typeString && src.value_ != 0) {
    set(src.stringValue(), src.owned_ != 0);
  } else if (src.type_ == typeMemory && src.value_ != 0) {
    set(src.memValue(), src.size_, src.owned_ != 0);
  } else {
    type_ = src.type_;
    value_ = src.value_;
    size_ = src.size_;
  }
}

// Shares even a buffer that src owns. owned_ stays 0 after release, so src remains the one to free
// it and must outlive this use unchanged.
void MediaProperty::borrowFrom(MediaProperty const& src) {
  release();
  type_ = src.type_;
  name_ = src.name_;
  value_ = src.value_;
  size_ = src.size_;
}

bool MediaProperty::operator==(MediaProperty const& o) const {
  // The types must match too: 5 as typeInt32 and 5 as typeUint32 are different properties. Who
  // owns the buffer plays no part.
  if (type_ != o.type_ || name_ != o.name_) return false;
  switch (type_) {
    case typeString:
      // Equal only if both are null; strcmp must not see a null pointer.
      if (!value_ || !o.value_) return value_ == o.value_;
      return std::strcmp(stringValue(), o.stringValue()) == 0;
    case typeMemory:
      if (!value_ || !o.value_) return value_ == o.value_;
      return size_ == o.size_ && std::memcmp(memValue(), o.memValue(), size_) == 0;
    default:
      return value_ == o.value_;
  }
}

AutoPtr<char> MediaProperty::toString() const {
  FormatStr text;
  text.format("%s=", lookup(name_));
  switch (type_) {
    case typeNone: text.cat("?"); break;
    case typeString: text.format("\"%s\"", stringValue()); break;
    case typeMemory: text.cat("<binary>"); break;
    case typeInt16:
    case typeInt32: text.format("%d", intValue()); break;
    case typeUint16:
    case typeUint32: text.format("%u", uintValue()); break;
    case typeInt64: text.format("%lld", int64Value()); break;
    case typeUint64: text.format("%llu", uint64Value()); break;
  }
  return text.releaseString();
}

// ---------------------------------------------------------------------------

MediaPropertyList& MediaPropertyList::operator=(MediaPropertyList const& o) {
  // Without this check removeAll would empty the list that is about to be read.
  if (&o == this) return *this;
  removeAll();
  unsigned n = o.getPropertyCount();
  for (unsigned i = 0; i < n; ++i) {
    MediaProperty const* p = o.get(i);
    if (!p) continue;
    // The result is dropped, so an entry that the target list refuses does not stop the rest from
    // being copied.
    OpResult r = set(*p);
    r.discard();
  }
  return *this;
}

MediaPropertyList::~MediaPropertyList() = default;

MediaPropertyVector& MediaPropertyVector::operator=(MediaPropertyVector const& o) {
  if (&o != this) props_ = o.props_;
  return *this;
}

MediaPropertyVector::~MediaPropertyVector() = default;

// The pointer leads into props_ itself, so it must not be kept across a change to the list. An
// index past the end gives null.
MediaProperty const* MediaPropertyVector::get(unsigned index) const {
  return index < props_.size() ? &props_[index] : nullptr;
}

MediaProperty const* MediaPropertyVector::get(Name name) const {
  for (MediaProperty const& p : props_)
    if (p.getName() == name) return &p;
  return nullptr;
}

MediaProperty* MediaPropertyVector::find(Name name) {
  for (MediaProperty& p : props_)
    if (p.getName() == name) return &p;
  return nullptr;
}

MediaParams::~MediaParams() = default;

// Replacing in place keeps one entry per name when properties are added through here, and the
// entry keeps its position in the list.
OpResult MediaParams::set(MediaProperty const& p) {
  if (MediaProperty* existing = find(p.getName())) *existing = p;
  else append(p);
  return OpResult();
}

MediaPropertySingle::~MediaPropertySingle() = default;

OpResult MediaPropertySingle::set(MediaProperty const&) { return readOnlyList("MediaPropertySingle::set"); }

EmptyMediaProperties::~EmptyMediaProperties() = default;

OpResult EmptyMediaProperties::set(MediaProperty const&) { return readOnlyList("EmptyMediaProperties::set"); }

EmptyMediaProperties& EmptyMediaProperties::getRef() {
  // One instance serves all callers; it can be shared because set stores nothing.
  static EmptyMediaProperties instance;
  return instance;
}
