// Typed, named values of movies, tracks and clips, and their containers.
//
// A MediaProperty is a name plus one value of nine types. Strings and byte
// blocks are either owned (copied in, freed by the property) or borrowed
// (the caller keeps them alive as long as the property and its copies);
// copies keep their source's ownership. Properties and lists have no locks:
// whoever holds a list serialises access to it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "mediatypes.h"

class MediaPropertyEnum {
public:
  enum Name : uint32_t {
    propUnknown = 0,
    propVbiMask = 1,
    propFirstFrame = 2,
    propNBlack = 3,
    propNPrecharge = 4,
    propPPictCount = 5,
    propBPictCount = 6,
    propBigEndian = 7,
    propCodePage = 8,
    propClipProps = 9,
    propAfdValue = 10,
    propUmidValue = 11,
    propLevelAndProfile = 12,
    propDvcPro = 13,
    propAvcNalUnitPrefix = 14,
    propDecodeDelay = 15,
    propDnxhdCompressionId = 16,
    propProresCompressionId = 17,
    propCompressedAudioType = 18,
    propCompressedAudioFormat = 19,
    propCompressedAudioChannelCount = 20,
  };

  enum Type : uint32_t {
    typeNone = 0,
    typeString = 1,
    typeMemory = 2,
    typeInt16 = 3,
    typeUint16 = 4,
    typeInt32 = 5,
    typeUint32 = 6,
    typeInt64 = 7,
    typeUint64 = 8,
  };

  // Tags of the typed getters of MediaPropertyList; each value is its
  // property's id.
  enum VbiMask { vbiMask = propVbiMask };
  enum FirstFrame { firstFrame = propFirstFrame };
  enum PrechargeCount { prechargeCount = propNPrecharge };
  enum PPictCount { pPictCount = propPPictCount };
  enum BPictCount { bPictCount = propBPictCount };
  enum ClipProps { clipProps = propClipProps };
  enum LevelAndProfile { levelAndProfile = propLevelAndProfile };
  enum DvcPro { dvcPro = propDvcPro };
  enum DecodeDelay { decodeDelay = propDecodeDelay };

  // The printed name of an id; "?" for ids without one (14 and above).
  static char const* lookup(Name name);
  // The id whose printed name equals the text exactly; propUnknown when none.
  static Name lookup(char const* name);
};

class MediaProperty : public MediaPropertyEnum {
public:
  MediaProperty() { init(propUnknown); }
  explicit MediaProperty(Name name) { init(name); }
  MediaProperty(Name name, unsigned v) { init(name, typeUint32, v); }
  MediaProperty(Name name, int v) { init(name, typeInt32, static_cast<uint64_t>(static_cast<int64_t>(v))); }
  // The string is borrowed.
  MediaProperty(Name name, char const* s);
  MediaProperty(MediaProperty const& src);
  // Takes the source's value and ownership; the source is left empty.
  MediaProperty(MediaProperty&& src) noexcept;
  MediaProperty& operator=(MediaProperty const& src);
  MediaProperty& operator=(MediaProperty&& src) noexcept;
  virtual ~MediaProperty();

  // Raw setup for constructors: frees nothing.
  void init(Name name);
  void init(Name name, Type type, unsigned long long value);

  // Releases an owned value, clears the value word and stores the type.
  void setType(Type type);

  void set(short v);
  void set(unsigned short v);
  void set(int v);
  void set(unsigned v);
  void set(long long v);
  void set(unsigned long long v);
  void set(long v) { set(static_cast<long long>(v)); }
  void set(unsigned long v) { set(static_cast<unsigned long long>(v)); }
  // A string, copied into an owned buffer or borrowed. A null string is
  // stored as null.
  void set(char const* s, bool copy);
  // A byte block of n bytes, copied or borrowed.
  void set(void const* p, unsigned n, bool copy);

  Type getType() const { return type_; }
  Name getName() const { return name_; }
  bool isOwned() const { return owned_ != 0; }

  // The accessors do not check the type.
  operator unsigned() const { return uintValue(); }
  operator int() const { return intValue(); }
  operator char const*() const { return stringValue(); }
  unsigned uintValue() const { return static_cast<uint32_t>(value_); }
  int intValue() const { return static_cast<int32_t>(static_cast<uint32_t>(value_)); }
  unsigned short uint16Value() const { return static_cast<uint16_t>(value_); }
  short int16Value() const { return static_cast<int16_t>(static_cast<uint16_t>(value_)); }
  unsigned char uint8Value() const { return static_cast<uint8_t>(value_); }
  long long int64Value() const { return static_cast<long long>(value_); }
  unsigned long long uint64Value() const { return value_; }
  char const* stringValue() const { return reinterpret_cast<char const*>(static_cast<uintptr_t>(value_)); }
  unsigned char const* memValue() const {
    return reinterpret_cast<unsigned char const*>(static_cast<uintptr_t>(value_));
  }
  unsigned nMemBytes() const { return size_; }

  // Same type, name and value; strings and blocks by content, a null
  // pointer equal only to a null pointer. Ownership does not count.
  bool operator==(MediaProperty const& o) const;
  bool operator!=(MediaProperty const& o) const { return !(*this == o); }

  // "name=value": "?" for no value, "\"text\"" for strings, "<binary>" for
  // blocks, decimal numbers otherwise.
  AutoPtr<char> toString() const;

protected:
  // Copies name, type and value of src as a borrower: this never owns.
  void borrowFrom(MediaProperty const& src);

private:
  void release();
  void copyFrom(MediaProperty const& src);
  void store(Type type, uint64_t value);

  Type type_;
  Name name_;
  uint64_t value_;
  uint32_t owned_ : 1;
  uint32_t size_ : 31;
};

namespace vx_detail {
// How a stored type S goes in and out of a property.
template <class S> struct PropertyStore;
template <> struct PropertyStore<unsigned> {
  static void put(MediaProperty& p, unsigned v) { p.set(v); }
  static unsigned take(MediaProperty const& p) { return p.uintValue(); }
};
template <> struct PropertyStore<int> {
  static void put(MediaProperty& p, int v) { p.set(v); }
  static int take(MediaProperty const& p) { return p.intValue(); }
};
template <> struct PropertyStore<char const*> {
  static void put(MediaProperty& p, char const* v) { p.set(v, false); }
  static char const* take(MediaProperty const& p) { return p.stringValue(); }
};
}  // namespace vx_detail

// A property of one fixed name whose value the caller sees as T and the
// property stores as S. Strings are borrowed.
template <class T, class S, MediaPropertyEnum::Name N>
class TMediaProperty : public MediaProperty {
public:
  struct View {};

  TMediaProperty() : MediaProperty(N) {}
  explicit TMediaProperty(T v) : MediaProperty(N) { set(v); }
  // A borrowing view of another property's value (of any name).
  TMediaProperty(MediaProperty const& src, View) { borrowFrom(src); }
  ~TMediaProperty() override = default;

  T value() const { return static_cast<T>(vx_detail::PropertyStore<S>::take(*this)); }
  void set(T v) { vx_detail::PropertyStore<S>::put(*this, static_cast<S>(v)); }
};

class MediaPropertyList : public MediaPropertyEnum {
public:
  typedef TMediaProperty<unsigned, unsigned, propVbiMask> VbiMaskProp;
  typedef TMediaProperty<int, int, propFirstFrame> FirstFrameProp;
  typedef TMediaProperty<unsigned, unsigned, propNPrecharge> PrechargeCountProp;
  typedef TMediaProperty<unsigned, unsigned, propPPictCount> PPictCountProp;
  typedef TMediaProperty<unsigned, unsigned, propBPictCount> BPictCountProp;
  typedef TMediaProperty<char const*, char const*, propClipProps> ClipPropsProp;
  typedef TMediaProperty<unsigned, unsigned, propLevelAndProfile> LevelAndProfileProp;
  typedef TMediaProperty<unsigned, unsigned, propDvcPro> DvcProProp;
  typedef TMediaProperty<unsigned, unsigned, propDecodeDelay> DecodeDelayProp;

  MediaPropertyList() = default;
  // Copies only the empty member; derived lists copy their contents.
  MediaPropertyList(MediaPropertyList const& o) : empty_(o.empty_) {}
  // Empties this list, then sets each of the source's properties; the
  // results of set are ignored.
  MediaPropertyList& operator=(MediaPropertyList const& o);
  virtual ~MediaPropertyList();

  virtual unsigned getPropertyCount() const = 0;
  virtual MediaProperty const* get(unsigned index) const = 0;
  virtual MediaProperty const* get(Name name) const = 0;
  virtual OpResult set(MediaProperty const& p) = 0;
  virtual void removeAll() = 0;

  // The typed getters: a view of the named property, or of an empty
  // property (value 0 or a null string) when the list lacks it. The view
  // borrows: it stays valid while the list's property does.
  VbiMaskProp get(VbiMask) const { return typed<VbiMaskProp>(propVbiMask); }
  FirstFrameProp get(FirstFrame) const { return typed<FirstFrameProp>(propFirstFrame); }
  PrechargeCountProp get(PrechargeCount) const { return typed<PrechargeCountProp>(propNPrecharge); }
  PPictCountProp get(PPictCount) const { return typed<PPictCountProp>(propPPictCount); }
  BPictCountProp get(BPictCount) const { return typed<BPictCountProp>(propBPictCount); }
  ClipPropsProp get(ClipProps) const { return typed<ClipPropsProp>(propClipProps); }
  LevelAndProfileProp get(LevelAndProfile) const { return typed<LevelAndProfileProp>(propLevelAndProfile); }
  DvcProProp get(DvcPro) const { return typed<DvcProProp>(propDvcPro); }
  DecodeDelayProp get(DecodeDelay) const { return typed<DecodeDelayProp>(propDecodeDelay); }

protected:
  MediaProperty const& emptyProperty() const { return empty_; }

private:
  template <class P> P typed(Name name) const {
    MediaProperty const* p = get(name);
    return P(p ? *p : empty_, typename P::View());
  }

  MediaProperty empty_;
};

// Properties by value, in insertion order; set stays abstract.
class MediaPropertyVector : public MediaPropertyList {
public:
  MediaPropertyVector() = default;
  MediaPropertyVector(MediaPropertyVector const& o) : MediaPropertyList(o), props_(o.props_) {}
  MediaPropertyVector& operator=(MediaPropertyVector const& o);
  using MediaPropertyList::operator=;
  ~MediaPropertyVector() override;

  unsigned getPropertyCount() const override { return static_cast<unsigned>(props_.size()); }
  MediaProperty const* get(unsigned index) const override;
  MediaProperty const* get(Name name) const override;
  using MediaPropertyList::get;
  void removeAll() override { props_.clear(); }

protected:
  MediaProperty* find(Name name);
  void append(MediaProperty const& p) { props_.push_back(p); }

private:
  std::vector<MediaProperty> props_;
};

// The writable vector: set replaces a property of the same name in place
// or appends a copy.
class MediaParams : public MediaPropertyVector {
public:
  MediaParams() = default;
  MediaParams(MediaParams const&) = default;
  MediaParams& operator=(MediaParams const& o) {
    MediaPropertyVector::operator=(o);
    return *this;
  }
  MediaParams& operator=(MediaPropertyList const& o) {
    MediaPropertyList::operator=(o);
    return *this;
  }
  ~MediaParams() override;

  OpResult set(MediaProperty const& p) override;
  using MediaPropertyVector::set;
};

// A read-only view of exactly one property, held by reference.
class MediaPropertySingle : public MediaPropertyList {
public:
  explicit MediaPropertySingle(MediaProperty& p) : prop_(p) {}
  ~MediaPropertySingle() override;

  unsigned getPropertyCount() const override { return 1; }
  MediaProperty const* get(unsigned index) const override { return index == 0 ? &prop_ : nullptr; }
  MediaProperty const* get(Name name) const override {
    return prop_.getName() == name ? &prop_ : nullptr;
  }
  using MediaPropertyList::get;
  // Changes nothing: a "MediaCore" warning, code 1.
  OpResult set(MediaProperty const& p) override;
  void removeAll() override {}

private:
  MediaProperty& prop_;
};

// A list that is always empty.
class EmptyMediaProperties : public MediaPropertyList {
public:
  EmptyMediaProperties() = default;
  ~EmptyMediaProperties() override;

  unsigned getPropertyCount() const override { return 0; }
  MediaProperty const* get(unsigned) const override { return nullptr; }
  MediaProperty const* get(Name) const override { return nullptr; }
  using MediaPropertyList::get;
  // Changes nothing: a "MediaCore" warning, code 1.
  OpResult set(MediaProperty const& p) override;
  void removeAll() override {}

  // The shared instance that movies and tracks without properties return.
  static EmptyMediaProperties& getRef();
};
