// Names of enumeration values, in both directions, over a constant table of
// value and name pairs that the enumeration's owner defines.
//
// Both lookups scan the table from the start, so its order settles ties:
// with two names for one value the first is the value's name (both names map
// back to it); with one name for two values the name maps to the first value.
// A map never changes once built and may be read by any number of threads.
#pragma once

#include <cstring>

template <class E>
struct EnumPair {
  char const* name;   // never null
  E value;
};

template <class E>
class EnumMap {
public:
  // A map over the count pairs at pairs; the table must live for the whole
  // run. A negative count is taken as an empty table.
  EnumMap(EnumPair<E> const* pairs, int count) : pairs(pairs), nPairs(count < 0 ? 0 : count) {}

  // The name of the first pair with this value; null when no pair has it.
  char const* mapValue(E value) const {
    for (int i = 0; i < nPairs; ++i)
      if (pairs[i].value == value) return pairs[i].name;
    return nullptr;
  }

  // The name for log and dump text: "?" when the value has none.
  char const* mapValueForced(E value) const {
    char const* name = mapValue(value);
    return name ? name : "?";
  }

  // Sets value from the first pair whose name equals name exactly (case and
  // length included) and returns true; false, value untouched, otherwise.
  bool mapString(char const* name, E& value) const {
    if (!name) return false;
    for (int i = 0; i < nPairs; ++i) {
      if (std::strcmp(pairs[i].name, name) == 0) {
        value = pairs[i].value;
        return true;
      }
    }
    return false;
  }

  int count() const { return nPairs; }

  // The pair at index in table order; null at or beyond count().
  EnumPair<E> const* pair(unsigned index) const {
    return index < static_cast<unsigned>(nPairs) ? &pairs[index] : nullptr;
  }

private:
  EnumPair<E> const* const pairs;
  int const nPairs;
};
