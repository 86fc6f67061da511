// A fixed table of up to 50 named descriptors in ascending priority order:
// the plug-in registry of formats and filters. Entry 0 has the smallest
// priority number and is tried first; entries of equal priority keep the
// order of their registration.
//
// Registrations happen while the library loads and lookups afterwards only
// read, so the table has no lock. Names are kept as the caller's pointers and
// must live as long as the registrar. Descriptors move by assignment, so D
// must be default-constructible and copy-assignable; plain function pointers
// serve.
//
// A global registrar of plain pointer descriptors is constructed with false:
// its zero-filled static storage may receive registrations from other files'
// initialisers before its own constructor runs, and that constructor then
// changes nothing. A registrar built on first use is constructed with true.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/messages.h"

template <class D>
class Registrar {
public:
  static unsigned const capacity = 50;

  // The descriptor slots are default-constructed where D is a class; plain
  // pointer slots are left as they are, unless resetCount also clears the
  // table, in which case they become null.
  explicit Registrar(bool resetCount) {
    if (!resetCount) return;
    count = 0;
    for (unsigned i = 0; i < capacity; ++i) descriptors[i] = D();
  }
  ~Registrar() = default;
  Registrar(Registrar const&) = delete;
  Registrar& operator=(Registrar const&) = delete;

  // Inserts the entry after every entry of smaller or equal priority and
  // returns the new count. A full table or a null name is refused with an
  // error message and -1, leaving the entries as they were.
  int registerElem(char const* name, D const& desc, int priority) {
    if (!name) {
      errorMsg("Registrar::registerElem: null name (priority %d) refused\n", priority);
      return -1;
    }
    if (count < 0 || count >= static_cast<int32_t>(capacity)) {
      errorMsg("Registrar::registerElem: table full (%u entries), \"%s\" (priority %d) refused\n",
               capacity, name, priority);
      return -1;
    }
    int p = 0;
    while (p < count && priorities[p] <= priority) ++p;
    for (int i = count - 1; i >= p; --i) {
      names[i + 1] = names[i];
      descriptors[i + 1] = descriptors[i];
      priorities[i + 1] = priorities[i];
    }
    names[p] = name;
    descriptors[p] = desc;
    priorities[p] = priority;
    return ++count;
  }

  // Assigns desc from the first entry in priority order whose name equals
  // name exactly and returns true; false, desc untouched, otherwise.
  bool lookup(char const* name, D& desc) const {
    if (!name) return false;
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(names[i], name) == 0) {
        desc = descriptors[i];
        return true;
      }
    }
    return false;
  }

  int countElem() const { return count; }

  // The descriptor of entry index; entries at and above the count give their
  // default descriptors. Null for an index beyond the table.
  D* getElem(unsigned index) { return index < capacity ? &descriptors[index] : nullptr; }
  D const* getElem(unsigned index) const { return index < capacity ? &descriptors[index] : nullptr; }

private:
  // No initialisers: a global registrar constructed with false keeps what
  // earlier registrations wrote into its zero-filled storage.
  int32_t count;
  char const* names[capacity];
  D descriptors[capacity];
  int32_t priorities[capacity];
};
