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
// A global registrar is constructed with false, because registrations from
// other files' initialisers may reach it before its own constructor would
// run. Declare it constinit: for plain pointer descriptors (and any D with a
// constant default constructor) the constructor then runs at compile time,
// the registrar is zero-filled before any initialiser of the program runs,
// and nothing it receives is undone. (A constructor that runs at load time
// marks the object's earlier contents dead to the optimiser, which may drop
// registrations it can see.) A registrar built on first use, as a
// function-local static, is constructed with true.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/messages.h"

template <class D>
class Registrar {
public:
  static unsigned const capacity = 50;

  // With true, the table is cleared: count 0 and every descriptor slot a
  // default D. With false at run time, only class descriptor slots are
  // default-constructed and count, names and priorities are left as they
  // are; at compile time (constant initialisation) the table starts cleared.
  constexpr explicit Registrar(bool resetCount) {
    if (!resetCount && !std::is_constant_evaluated()) return;
    count = 0;
    for (unsigned i = 0; i < capacity; ++i) {
      names[i] = nullptr;
      descriptors[i] = D();
      priorities[i] = 0;
    }
  }
  ~Registrar() = default;
  Registrar(Registrar const&) = delete;
  Registrar& operator=(Registrar const&) = delete;

  // Inserts the entry after every entry of smaller or equal priority and
  // returns the new count. A full table or a null name is refused with an
  // error message and -1, leaving the entries as they were.
  int registerElem(char const* name, D const& desc, int priority) {
    if (!name) {
      errorMsg("Registrar(%p)::registerElem: null name (priority %d) refused\n",
               static_cast<void*>(this), priority);
      return -1;
    }
    if (count < 0 || count >= static_cast<int32_t>(capacity)) {
      errorMsg("Registrar(%p)::registerElem: table full (%u entries), \"%s\" (priority %d) refused\n",
               static_cast<void*>(this), capacity, name, priority);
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
  // No initialisers: a registrar constructed with false at run time keeps
  // what earlier registrations wrote.
  int32_t count;
  char const* names[capacity];
  D descriptors[capacity];
  int32_t priorities[capacity];
};
