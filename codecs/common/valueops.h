// Small value operations that the media model gives to types of other
// layers, kept here once: the layers that own the types build them from
// these pieces (or forward to them) instead of writing their own.
//
//   ElemValue<T, D>       value holder of a decoded syntax element
//   FirstFieldValue<T>    conversion of a decoded element to its value
//   OpResultCarrier       a result record that exposes its OpResult
//   TrailingStorage<O>    allocation of an object with O::stringStorageSize
//                         bytes of text behind it, as one array
//   FractionValue         the integer value of an unsigned fraction
//   CharBufferView        the character view of a path buffer
//
// pstrncpy (foundation/textutil.h) and ExpiryTime (expirytime.h) are
// reached through this header as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "userdata/expirytime.h"
#include "foundation/opresult.h"
#include "foundation/textutil.h"

// A decoded syntax element of type T with default D. Built from a value it
// is not assigned; assignment from another holder takes that value and
// marks it assigned, whatever the other holder's flag.
template <class T, T D = T()> class ElemValue {
public:
  ElemValue(T v = D) : value(v), assigned(false) {}
  ElemValue(ElemValue const&) = default;
  ElemValue& operator=(ElemValue const& o) {
    value = o.value;
    assigned = true;
    return *this;
  }
  operator T() const { return value; }
  bool isAssigned() const { return assigned; }
  T const& get() const { return value; }
  // Whether the value is the default (which marks an element not read).
  bool isDefault() const { return value == D; }
  // Back to the default, not assigned.
  void reset() {
    value = D;
    assigned = false;
  }

protected:
  T value;
  bool assigned;
};

// A decoded element whose first field is its value.
template <class T> struct FirstFieldValue {
  T value;
  operator T() const { return value; }
};

// A result record carrying an OpResult.
struct OpResultCarrier {
  OpResult result;
  operator OpResult&() { return result; }
};

// Owner derives from TrailingStorage<Owner> and provides
// static unsigned stringStorageSize(Label).
template <class Owner> struct TrailingStorage {
  template <class Label> static void* operator new(size_t n, Label label) {
    return new unsigned char[n + Owner::stringStorageSize(label)];
  }
  template <class Label> static void operator delete(void* p, Label) {
    delete[] static_cast<unsigned char*>(p);
  }
  static void operator delete(void* p) { delete[] static_cast<unsigned char*>(p); }
};

// A fraction of unsigned 32-bit numerator and denominator. It has no
// integer value for a zero denominator: 0 is given then.
struct FractionValue {
  uint32_t num = 0;
  uint32_t den = 1;
  operator int() const { return den ? static_cast<int>(num / den) : 0; }
};

struct CharBufferView {
  char* buf = nullptr;
  operator char*() const { return buf; }
};
