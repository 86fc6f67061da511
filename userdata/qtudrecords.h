// STAND-IN: the two QuickTime atom records that user data carries by value.
// They belong to the QuickTime atoms; until those exist, these minimal forms
// keep the user-data values that hold them buildable. Replace this header
// (and qtudrecords.cc) by the QuickTime atoms' own declarations.
#pragma once

#include <cstdint>

class QtAtomCompTime {
public:
  // A record that owns an array of entries: a copy copies the array, the
  // destructor frees it.
  struct SparseSeed {
    SparseSeed() = default;
    SparseSeed(uint32_t const* entries, unsigned count);
    SparseSeed(SparseSeed const& other);
    SparseSeed& operator=(SparseSeed const& other);
    ~SparseSeed();

    unsigned count = 0;
    uint32_t* entries = nullptr;
  };
};

class QtAtomWinloc {
public:
  // A window location of two 16-bit numbers.
  struct Coord {
    int16_t x = 0;
    int16_t y = 0;
  };
};
