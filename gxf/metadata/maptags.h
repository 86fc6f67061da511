// The tagged values of the map packet: one tag (id byte, length byte L,
// L value bytes, most significant byte first), an ordered owning set of
// tags, the owned text of a text tag and the 8-byte auxiliary information
// of a track. T is the id enumeration: MapTagType for the material data,
// TrackDescTagType for a track description.
//
// A number or aux tag whose L differs from its kind's width is read with
// the width (L below it is refused) and the rest skipped; encode writes L
// bytes back, the value then zeros, so encode stays the inverse of decode.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/opresult.h"
#include "gxf/packets/gxftypes.h"

namespace GxfTypes {

class GxfBuffer;

class AuxInfo {
public:
  static constexpr unsigned kSize = 8;

  void set(AuxInfo const& o) { *this = o; }
  void reset() {
    for (uint8_t& b : bytes_) b = 0;
  }
  // count bits from bit n mod 8 of byte n div 8.
  unsigned getBits(unsigned bit, unsigned count) const {
    unsigned mask = static_cast<uint8_t>(((1u << count) & 0xFF) - 1);
    return (bytes_[(bit / 8) % kSize] >> (bit % 8)) & mask;
  }
  void setBit(unsigned n) { bytes_[(n / 8) % kSize] |= static_cast<uint8_t>(1u << (n % 8)); }
  void clearBit(unsigned n) { bytes_[(n / 8) % kSize] &= static_cast<uint8_t>(~(1u << (n % 8))); }
  unsigned char byte(unsigned i) const { return bytes_[i % kSize]; }
  void setByte(unsigned i, unsigned char v) { bytes_[i % kSize] = v; }
  unsigned char const* data() const { return bytes_; }
  void decode(GxfBuffer& in);
  void encode(GxfBuffer& out) const;
  bool operator==(AuxInfo const& o) const;
  void toString(FormatStr& out) const;

private:
  uint8_t bytes_[kSize] = {};
};

// An owned NUL-terminated text; the tag that holds it frees it.
class TaggedString {
public:
  void init() { text_ = nullptr; }
  char const* get() const { return text_; }
  void free() {
    delete[] text_;
    text_ = nullptr;
  }
  TaggedString& operator=(AutoArrayPtr<char> text) {
    delete[] text_;
    text_ = text.forget();
    return *this;
  }
  // Lines cut at runs of CR and LF, joined by ",\n" and the indent.
  FormatStr& toString(unsigned indent, FormatStr& out) const;

private:
  char* text_;
};

template <class T> class Tag {
public:
  Tag() { value_.u64 = 0; }
  Tag(Tag const& o);
  Tag& operator=(Tag const&) = delete;
  virtual ~Tag();

  // One tag; size is what is left of the enclosing list. Error 9 when the
  // tag is not wholly there, 10 for an id without a kind or a value
  // length below the kind's width.
  OpResult decode(GxfBuffer& in, unsigned size);
  OpResult encode(GxfBuffer& out) const;
  OpResult encode(T id, GxfBuffer& out) const;
  unsigned getCodedLength() const { return len_ + 2u; }
  T getType() const { return id_; }
  unsigned getLength() const { return len_; }

  // The value slot read or written as the asked type; no kind check.
  bool getValue(unsigned& v) const {
    v = value_.u32;
    return true;
  }
  bool setValue(unsigned& v) {
    value_.u32 = v;
    return true;
  }
  bool getValue(unsigned long long& v) const {
    v = value_.u64;
    return true;
  }
  bool getValue(int& v) const {
    v = value_.i32;
    return true;
  }
  bool getValue(char const*& v) const {
    v = value_.text.get();
    return true;
  }
  bool getValue(AuxInfo& v) const {
    v = value_.aux;
    return true;
  }
  bool setValue(AuxInfo const& v) {
    value_.aux = v;
    return true;
  }

  virtual AutoPtr<char> toString() const;
  virtual bool isEqual(Tag const& o) const;
  virtual FormatStr& toString(unsigned indent, FormatStr& out) const;

private:
  T id_ = static_cast<T>(0);
  uint8_t len_ = 0;
  union Value {
    Value() : u64(0) {}
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    AuxInfo aux;
    TaggedString text;
  } value_;
};

template <class T, unsigned N> class TagSet {
public:
  explicit TagSet(bool valid) : valid_(valid) {}
  TagSet(TagSet const&) = delete;
  TagSet& operator=(TagSet const&) = delete;
  virtual ~TagSet() = default;

  void reset(bool valid) {
    tags_.reset();
    valid_ = valid;
  }
  bool isValid() const { return valid_; }
  void addTag(AutoPtr<Tag<T>> tag) { tags_.push_back(tag); }
  unsigned size() const { return tags_.size(); }
  Tag<T>* getTag(unsigned index) const { return index < tags_.size() ? tags_[index].get() : nullptr; }
  Tag<T>* getTag(T id) const {
    for (unsigned i = 0; i < tags_.size(); ++i)
      if (tags_[i]->getType() == id) return tags_[i].get();
    return nullptr;
  }
  template <class V> bool getValue(T id, V& v) const {
    Tag<T>* t = getTag(id);
    return t && t->getValue(v);
  }
  bool getValue(T id, AuxInfo& v) const {
    Tag<T>* t = getTag(id);
    if (!t) v.reset();
    return t && t->getValue(v);
  }
  bool setValue(T id, unsigned& v) {
    Tag<T>* t = getTag(id);
    return t && t->setValue(v);
  }
  // Equal sizes and, for each tag here, an equal first tag of its id there.
  bool isEqual(TagSet const& o) const;
  // The base set has no layout of its own: error 14.
  virtual OpResult decode(GxfBuffer& in, unsigned size);
  virtual AutoPtr<char> toString() const;
  virtual FormatStr& toString(unsigned indent, FormatStr& out) const;

private:
  FixedMinVector<AutoPtr<Tag<T>>, N> tags_;
  bool valid_;
};

extern template class Tag<MapTagType>;
extern template class Tag<TrackDescTagType>;
extern template class TagSet<MapTagType, 8u>;
extern template class TagSet<TrackDescTagType, 8u>;

}  // namespace GxfTypes
