// Typed local-set items: integers, bool and the one- and two-byte
// enumerations (MxfPrimitiveSetVal), the two string items, and the MXF
// batch and array (MxfMultiElem) with the text form shared by all arrays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "foundation/formatstr.h"
#include "mxf/values/mxflocalset.h"
#include "mxf/values/mxftime.h"
#include "mxf/values/mxfvalues.h"

namespace mxfsetvals_detail {
// The printf format of a primitive value after "%s=" (name, then value).
template <class T> struct Fmt;
// The primary template has no body, so a type without an entry here fails to compile instead of
// printing with a wrong format. The narrow types can use %u and %d because a variadic call
// promotes them to int.
template <> struct Fmt<unsigned char> { static constexpr char const* f = "%s=%u"; };
template <> struct Fmt<signed char> { static constexpr char const* f = "%s=%d"; };
template <> struct Fmt<unsigned short> { static constexpr char const* f = "%s=%u"; };
template <> struct Fmt<short> { static constexpr char const* f = "%s=%d"; };
template <> struct Fmt<unsigned int> { static constexpr char const* f = "%s=%u"; };
template <> struct Fmt<int> { static constexpr char const* f = "%s=%d"; };
template <> struct Fmt<unsigned long long> { static constexpr char const* f = "%s=%llu"; };
template <> struct Fmt<long long> { static constexpr char const* f = "%s=%lld"; };
}  // namespace mxfsetvals_detail

// An integer, bool or enumeration item of N bytes, big-endian.
template <class T, unsigned N> class MxfPrimitiveSetVal : public MxfSetValue {
public:
  MxfPrimitiveSetVal(LocalSetMap const* map, T v) : MxfSetValue(map), value_(v) {}
  // The copy form, used by the factory. The value passes through the widest getter and is cut to
  // T, so a source holding -1 arrives as 64 one bits and becomes -1 again in a signed T.
  MxfPrimitiveSetVal(LocalSetMap const& map, MxfSetValue const& other)
      : MxfSetValue(map, other), value_(convert(other.getUint64())) {}

  static unsigned getStaticValueSize() { return N; }
  T& getValue() { return value_; }
  T const& getValue() const { return value_; }

  unsigned getValueSize() const override { return N; }
  // The 4 bytes are the item prefix, a two-byte tag and a two-byte length, which
  // MxfSetValue::encode writes.
  unsigned getEncodeSize() const override { return N + 4; }
  // Below N bytes: false, nothing read. Otherwise the value; the window
  // ends at the item's end, so an item longer than N does not shift the
  // items after it.
  bool decode(KlvBuffer& b, unsigned length) override {
    if (length < N) return false;
    MxfItemWindow w(b, length);
    if (!w.held()) return false;
    unsigned long long v = 0;
    // The first byte ends up highest: with N = 2 the bytes 01 02 give 0x01, then 0x0102, which is
    // 258.
    for (unsigned i = 0; i < N; ++i) v = v << 8 | b.decodeUint8();
    value_ = fromBytes(v);
    return w.finish(true);
  }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) override { return decode(b, length); }
  bool encode(KlvBuffer& b) const override {
    // Room for prefix and value is tested together, so a full buffer never ends with a prefix that
    // has no value after it. The null append is the refusal.
    if (b.nUnoccupied() < N + 4) return b.append(nullptr, N + 4);
    MxfSetValue::encode(b);
    // A negative value is sign-extended here, which does no harm: only the low N bytes are
    // written.
    unsigned long long v = static_cast<unsigned long long>(value_);
    unsigned char p[8];
    // Highest byte first. With N = 2 the shifts are 8 and 0, so 0x0102 goes out as 01 02. N must
    // not exceed the 8 bytes of p.
    for (unsigned i = 0; i < N; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (N - 1 - i)));
    return b.append(p, N);
  }
  using MxfSetValue::toString;
  // The base text names the item and the value follows after an equals sign. The branches are
  // chosen at compile time, so getName is only needed for enumerations and Fmt only for the
  // remaining integers.
  AutoPtr<char> toString() const override {
    AutoPtr<char> own = MxfSetValue::toString();
    if constexpr (std::is_same_v<T, bool>) {
      return FormatStr("%s=%s", own.get(), value_ ? "true" : "false").releaseString();
    } else if constexpr (std::is_enum_v<T>) {
      return FormatStr("%s=%s", own.get(), MxfTypes::getName(value_)).releaseString();
    } else if constexpr (std::is_same_v<T, unsigned int>) {
      // One class serves both 32-bit unsigned types, so the type is asked at run time: 255 prints
      // as 0xff for the hex type and as 255 otherwise.
      if (getType() == typeUint32Hex) return FormatStr("%s=0x%x", own.get(), value_).releaseString();
      return FormatStr("%s=%u", own.get(), value_).releaseString();
    } else {
      return FormatStr(mxfsetvals_detail::Fmt<T>::f, own.get(), value_).releaseString();
    }
  }

  bool getBool() const override { return value_ != T(0); }
  // This getter and the ones below cut the widened value to their own width without a range check:
  // 300 read through getUint8 gives 44.
  unsigned char getUint8() const override { return static_cast<unsigned char>(wide()); }
  signed char getInt8() const override { return static_cast<signed char>(wide()); }
  unsigned short getUint16() const override { return static_cast<unsigned short>(wide()); }
  short getInt16() const override { return static_cast<short>(wide()); }
  unsigned getUint32() const override { return static_cast<unsigned>(wide()); }
  int getInt32() const override { return static_cast<int>(wide()); }
  long long getInt64() const override { return static_cast<long long>(wide()); }
  unsigned long long getUint64() const override { return wide(); }
  // The setters accept every width and convert to T without a range check or a report. The signed
  // ones widen to long long first, so -1 stored in an unsigned char item becomes 255.
  void setValue(bool x) override { value_ = convert(x); }
  void setValue(unsigned char x) override { value_ = convert(x); }
  void setValue(signed char x) override { value_ = convert(static_cast<long long>(x)); }
  void setValue(unsigned short x) override { value_ = convert(x); }
  void setValue(short x) override { value_ = convert(static_cast<long long>(x)); }
  void setValue(unsigned int x) override { value_ = convert(x); }
  void setValue(int x) override { value_ = convert(static_cast<long long>(x)); }
  void setValue(long long x) override { value_ = convert(x); }
  void setValue(unsigned long long x) override { value_ = convert(x); }

private:
  // The value widened: sign-extended from a signed T, zero-extended
  // otherwise.
  unsigned long long wide() const {
    // An enumeration goes through 32 unsigned bits, so it is never sign-extended: a value of -1
    // would come out as 4294967295, not as 64 one bits.
    if constexpr (std::is_enum_v<T>) return static_cast<uint32_t>(value_);
    else if constexpr (std::is_signed_v<T>) return static_cast<unsigned long long>(static_cast<long long>(value_));
    else return static_cast<unsigned long long>(value_);
  }
  template <class A> static T convert(A x) {
    // A bool is compared with zero and not cut to a byte, so 256 gives true. An enumeration takes
    // the low 32 bits, with no check that the number has a name.
    if constexpr (std::is_same_v<T, bool>) return x != 0;
    else if constexpr (std::is_enum_v<T>) return static_cast<T>(static_cast<uint32_t>(x));
    else return static_cast<T>(x);
  }
  // N big-endian bytes as T: a signed T takes them as its own width.
  static T fromBytes(unsigned long long v) {
    // With T = short the bytes FF FE arrive as 0xFFFE, and the cast turns that into -2. Without
    // the cast to the item's own width it would stay 65534.
    if constexpr (std::is_same_v<T, bool>) return v != 0;
    else return static_cast<T>(v);
  }

  T value_;
};

// A string item whose text comes in as UTF-8. The terminating zero unit counts as part of the
// value, so "ab" makes three units, 6 bytes; a null text makes none.
class MxfUtf16StringVal : public MxfCompoundSetVal<MxfTypes::Utf16String> {
public:
  MxfUtf16StringVal(LocalSetMap const* map, char const* text) : MxfCompoundSetVal(map) { value_.set(text); }
  MxfUtf16StringVal(LocalSetMap const& map, MxfSetValue const& other) : MxfCompoundSetVal(map, other) {
    // Text is taken only from a value of this same class. The factory may pass a source of another
    // class, and then this line copies nothing.
    if (auto const* s = dynamic_cast<MxfUtf16StringVal const*>(&other)) value_ = s->value_;
  }
};

// The 8-bit counterpart. Here the terminating zero is not part of the value, so "ab" is 2 bytes
// when encoded.
class MxfAsciiStringVal : public MxfCompoundSetVal<MxfTypes::AsciiString> {
public:
  MxfAsciiStringVal(LocalSetMap const* map, char const* text) : MxfCompoundSetVal(map) { value_.set(text); }
  MxfAsciiStringVal(LocalSetMap const& map, MxfSetValue const& other) : MxfCompoundSetVal(map, other) {
    // As in the UTF-16 class, only a source of the same class gives its text; nothing is converted
    // between the two widths.
    if (auto const* s = dynamic_cast<MxfAsciiStringVal const*>(&other)) value_ = s->value_;
  }
};

// A plain array element: one byte or a 4-byte number.
template <class T> class MxfPrimitiveValue : public MxfTypes {
public:
  MxfPrimitiveValue(T v = T()) : value_(v) {}
  T getValue() const { return value_; }
  int sortOrder() const { return static_cast<int>(value_); }
  static unsigned getStaticSize() { return sizeof(T); }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) {
    if (length < sizeof(T) || !b.holds(sizeof(T))) return false;
    // T must be one or four bytes wide. Every size but one takes the four-byte read, so a two-byte
    // T would read beyond the bytes checked above.
    value_ = sizeof(T) == 1 ? static_cast<T>(b.decodeUint8()) : static_cast<T>(b.decodeUint32());
    return true;
  }
  bool encode(KlvBuffer& b) const { return SmpteTypes::encode(value_, b); }
  // The cast makes a one-byte element print as a number and gives the format the unsigned int it
  // expects.
  AutoPtr<char> toString() const { return FormatStr("%u", static_cast<unsigned>(value_)).releaseString(); }

private:
  T value_;
};

// The count and element size of an MXF batch or array, and the text of
// the whole array.
class MxfMultiElemBase : public MxfTypes {
public:
  explicit MxfMultiElemBase(unsigned elementSize) : elemSize_(elementSize) {}
  virtual ~MxfMultiElemBase() {}
  unsigned size() const { return count_; }
  unsigned getElemSize() const { return elemSize_; }
  // Copies the count and element size only. The derived assignment must copy the elements as well,
  // or the count would describe storage that is not there.
  MxfMultiElemBase& operator=(MxfMultiElemBase const& o) {
    count_ = o.count_;
    elemSize_ = o.elemSize_;
    return *this;
  }
  bool encodePrefix(KlvBuffer& b) const;
  // The 8-byte header, checked against the item: see the .cc. Refused:
  // the header is given back and the count is 0.
  bool decodePrefix(KlvBuffer& b, unsigned length);
  AutoPtr<char> toString() const;
  // These two virtual calls let code that does not know the element type print and order the
  // elements by index.
  virtual AutoPtr<char> elemToString(unsigned i) const = 0;
  virtual int elemSortOrder(unsigned i) const = 0;

protected:
  // The number of valid elements. It, and not the length of the derived class's storage, decides
  // what is encoded, copied and searched.
  uint32_t count_ = 0;
  uint32_t elemSize_;
};

// A sort record of one element of an array.
struct CompareMultiElem {
  MxfMultiElemBase const* array = nullptr;
  unsigned index = 0;
  // Must be called before records are compared, since a fresh record has a null array. The record
  // only points at the array, which has to outlive it and keep its elements in place while
  // sorting.
  void set(MxfMultiElemBase const* a, unsigned i) {
    array = a;
    index = i;
  }
  // Elements with equal sort order are not less than each other in either direction, so this
  // comparison sets no order between them.
  bool operator<(CompareMultiElem const& o) const {
    return array->elemSortOrder(index) < o.array->elemSortOrder(o.index);
  }
};

namespace mxfsetvals_detail {
// The element's size in the file. A type with getStaticSize states it itself, because its size in
// memory may differ; for other types sizeof is taken.
template <class T> unsigned elemSize() {
  if constexpr (requires { T::getStaticSize(); }) return T::getStaticSize();
  else return sizeof(T);
}
}  // namespace mxfsetvals_detail

// Elements of T held by value behind the common count and size. T has to offer decode, encode,
// toString and sortOrder, and a default constructor for the slots that resize and decode make.
template <class T> class MxfMultiElem : public MxfMultiElemBase {
public:
  explicit MxfMultiElem(unsigned n = 0) : MxfMultiElemBase(mxfsetvals_detail::elemSize<T>()) {
    if (n) resize(n);
  }
  MxfMultiElem(MxfMultiElem const& o) : MxfMultiElemBase(o.elemSize_) { *this = o; }
  MxfMultiElem& operator=(MxfMultiElem const& o) {
    // Needed, since assigning a vector from its own iterators is undefined.
    if (this == &o) return *this;
    MxfMultiElemBase::operator=(o);
    // Leftovers behind the count are not copied: a count of 2 over a storage of 5 copies 2. The
    // storage bounds the range too, because a decode refused for its element size can leave a
    // count with no elements made for it.
    elems_.assign(o.elems_.begin(), o.elems_.begin() + std::min<size_t>(o.count_, o.elems_.size()));
    return *this;
  }
  // Not range-checked: i must be below size().
  T& operator[](unsigned i) { return elems_[i]; }
  T const& operator[](unsigned i) const { return elems_[i]; }
  // An 8-byte header, then the elements: three elements of 16 bytes give 56. The item's tag and
  // length are not included.
  unsigned getEncodeSize() const { return 8 + count_ * elemSize_; }
  static bool isArray() { return true; }

  void addItem(T const& x) {
    // Drops leftovers of an earlier removal first. With a count of 2 over a storage of 3, the new
    // element would otherwise land at index 3 and the stale one at index 2 would be counted.
    elems_.resize(count_);
    elems_.push_back(x);
    ++count_;
  }
  // A member template, so that an explicit instantiation of the class for
  // an element without == does not instantiate it.
  template <class U = T>
    requires std::is_same_v<U, MxfTypes::ULPair>
  void addUniqueItem(U const& x) {
    // A linear search over the counted elements. A duplicate leaves the array as it is, so the
    // order is that of first appearance.
    for (unsigned i = 0; i < count_; ++i)
      if (elems_[i] == x) return;
    addItem(x);
  }
  // Closes the gap and keeps the order, but not the storage size: removing index 1 from A B C
  // leaves A C C with a count of 2. An index past the count does nothing.
  void removeItem(unsigned i)
    requires std::is_same_v<T, MxfTypes::UuidPair>
  {
    if (i >= count_) return;
    for (unsigned j = i + 1; j < count_; ++j) elems_[j - 1] = elems_[j];
    --count_;
  }
  // Growth adds default elements after the counted ones; a smaller n keeps
  // the storage.
  void resize(unsigned n) {
    if (n > count_) {
      // The first call cuts leftovers so that the second fills with defaults. Growing from a count
      // of 2 to 4 over a storage of 5 would otherwise bring back the old elements 2 and 3.
      elems_.resize(count_);
      elems_.resize(n);
    }
    count_ = n;
  }

  // Taken: the window ends at the item's end. Refused: at its start.
  bool decode(KlvBuffer& b, unsigned length, IdRegistry& r) {
    // Opened before the header is read, so that the window starts at the item's first byte and a
    // refusal can go back there.
    MxfItemWindow w(b, length);
    if (!decodePrefix(b, length)) return false;
    // Leaves before the element size is compared, so that test is not applied to an empty array.
    if (count_ == 0) return w.finish(true);
    // decodePrefix checked count × size against the item, and the item
    // against the bytes held, before anything is allocated.
    if (elemSize_ != mxfsetvals_detail::elemSize<T>()) return w.finish(false);
    // Every slot starts as a default element, so nothing from an earlier value is left if an
    // element below is refused.
    elems_.assign(count_, T());
    for (unsigned i = 0; i < count_; ++i)
      if (!elems_[i].decode(b, elemSize_, r)) return w.finish(false);
    return w.finish(true);
  }
  bool encode(KlvBuffer& b) const {
    // The whole array is tested for room at once. That is why the results of the prefix and
    // element calls below are not looked at.
    if (b.nUnoccupied() < getEncodeSize()) return b.append(nullptr, getEncodeSize());
    encodePrefix(b);
    for (unsigned i = 0; i < count_; ++i) elems_[i].encode(b);
    return true;
  }
  // An index beyond the storage gives a question mark, and below a sort order of 0, instead of a
  // read out of bounds.
  AutoPtr<char> elemToString(unsigned i) const override {
    return i < elems_.size() ? elems_[i].toString() : FormatStr("?").releaseString();
  }
  int elemSortOrder(unsigned i) const override { return i < elems_.size() ? static_cast<int>(elems_[i].sortOrder()) : 0; }

private:
  // May be longer than count_ after a removal or a resize to fewer elements; what lies behind the
  // count is stale.
  std::vector<T> elems_;
};

// The item classes that the set-value factory makes by value type.
using MxfBoolSetVal = MxfPrimitiveSetVal<bool, 1>;
using MxfUint8SetVal = MxfPrimitiveSetVal<unsigned char, 1>;
using MxfInt8SetVal = MxfPrimitiveSetVal<signed char, 1>;
using MxfUint16SetVal = MxfPrimitiveSetVal<unsigned short, 2>;
using MxfInt16SetVal = MxfPrimitiveSetVal<short, 2>;
using MxfUint32SetVal = MxfPrimitiveSetVal<unsigned int, 4>;   // also "uint32-hex"
using MxfInt32SetVal = MxfPrimitiveSetVal<int, 4>;
using MxfUint64SetVal = MxfPrimitiveSetVal<unsigned long long, 8>;
using MxfInt64SetVal = MxfPrimitiveSetVal<long long, 8>;
using MxfSignalStdSetVal = MxfPrimitiveSetVal<MxfTypes::SignalStd, 1>;
using MxfFrameLayoutSetVal = MxfPrimitiveSetVal<MxfTypes::FrameLayout, 1>;
using MxfChromaSitingSetVal = MxfPrimitiveSetVal<MxfTypes::ChromaSiting, 1>;
using MxfMpegContentSetVal = MxfPrimitiveSetVal<MxfTypes::MpegContentType, 1>;
using MxfAvcContentSetVal = MxfPrimitiveSetVal<MxfTypes::AvcContentType, 1>;
using MxfOrientationSetVal = MxfPrimitiveSetVal<MxfTypes::Orientation, 1>;
using MxfJ2KCapabilitySetVal = MxfPrimitiveSetVal<MxfTypes::J2KCapability, 2>;

// Each of these lines relies on an explicit instantiation in one source file, so that including
// files need not build the class again. A line added here without its counterpart there can fail
// at link time.
extern template class MxfPrimitiveSetVal<bool, 1>;
extern template class MxfPrimitiveSetVal<unsigned char, 1>;
extern template class MxfPrimitiveSetVal<signed char, 1>;
extern template class MxfPrimitiveSetVal<unsigned short, 2>;
extern template class MxfPrimitiveSetVal<short, 2>;
extern template class MxfPrimitiveSetVal<unsigned int, 4>;
extern template class MxfPrimitiveSetVal<int, 4>;
extern template class MxfPrimitiveSetVal<unsigned long long, 8>;
extern template class MxfPrimitiveSetVal<long long, 8>;
extern template class MxfPrimitiveSetVal<MxfTypes::SignalStd, 1>;
extern template class MxfPrimitiveSetVal<MxfTypes::FrameLayout, 1>;
extern template class MxfPrimitiveSetVal<MxfTypes::ChromaSiting, 1>;
extern template class MxfPrimitiveSetVal<MxfTypes::MpegContentType, 1>;
extern template class MxfPrimitiveSetVal<MxfTypes::AvcContentType, 1>;
extern template class MxfPrimitiveSetVal<MxfTypes::Orientation, 1>;
extern template class MxfPrimitiveSetVal<MxfTypes::J2KCapability, 2>;
// An explicit instantiation builds every ordinary member, so each element type listed must support
// all of them. Members whose requires clause is not met, such as removeItem for other elements,
// are left out.
extern template class MxfMultiElem<MxfTypes::ULPair>;
extern template class MxfMultiElem<MxfTypes::UuidPair>;
extern template class MxfMultiElem<MxfTypes::S12MTimecode>;
extern template class MxfMultiElem<MxfPrimitiveValue<unsigned int>>;
extern template class MxfMultiElem<MxfPrimitiveValue<unsigned char>>;
