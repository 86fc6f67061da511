// LIFO free lists of block indices.
#include "streams/obfreelist.h"

#include <cstdlib>

namespace {

// A taken entry links to itself, a state no chained entry has, so a second free is recognised
// without a separate flag.
bool isTaken(obFreelistEntry_t const* e) { return e->prev == e; }
void markTaken(obFreelistEntry_t* e) { e->next = e->prev = e; }

void noteTaken(obFreelist_t* list) {
  --list->freeCount;
  if (list->freeCount < list->lowWater) list->lowWater = list->freeCount;
}

}  // namespace

extern "C" {

// For n of 0 the list is valid but empty, with entries and head null.
obFreelist_t* obFreelistCreate(unsigned n) {
  obFreelist_t* list = static_cast<obFreelist_t*>(std::calloc(1, sizeof(obFreelist_t)));
  if (list == nullptr) return nullptr;
  if (n != 0) {
    list->entries = static_cast<obFreelistEntry_t*>(std::calloc(n, sizeof(obFreelistEntry_t)));
    if (list->entries == nullptr) {
      std::free(list);
      return nullptr;
    }
    for (unsigned i = 0; i < n; ++i) {
      list->entries[i].prev = i == 0 ? nullptr : &list->entries[i - 1];
      list->entries[i].next = i + 1 == n ? nullptr : &list->entries[i + 1];
    }
    list->head = &list->entries[0];
  }
  list->total = list->freeCount = list->lowWater = n;
  return list;
}

void obFreelistDestroy(obFreelist_t* list) {
  if (list == nullptr) return;
  std::free(list->entries);
  std::free(list);
}

int obFreelistAllocateEntries(obFreelist_t* list, uint32_t* out, unsigned n) {
  // Checking the count up front means the loop cannot run off the chain or stop halfway.
  if (list == nullptr || (n != 0 && out == nullptr) || n > list->freeCount) return 0;
  for (unsigned i = 0; i < n; ++i) {
    obFreelistEntry_t* e = list->head;
    // Must come before markTaken, which overwrites e->next.
    list->head = e->next;
    out[i] = static_cast<uint32_t>(e - list->entries);
    markTaken(e);
    noteTaken(list);
  }
  // The new head still points back at the last entry popped. From a fresh list of 3, taking 2
  // gives out 0 and 1, leaves 2 as head and drops freeCount and lowWater to 1.
  if (list->head != nullptr) list->head->prev = nullptr;
  return 1;
}

void obFreelistFreeEntry(obFreelist_t* list, unsigned index) {
  if (list == nullptr || index >= list->total) return;
  obFreelistEntry_t* e = &list->entries[index];
  if (!isTaken(e)) return;
  e->prev = nullptr;
  e->next = list->head;
  if (list->head != nullptr) list->head->prev = e;
  list->head = e;
  ++list->freeCount;
}

void obFreelistRemove(obFreelist_t* list, unsigned index) {
  if (list == nullptr || index >= list->total) return;
  obFreelistEntry_t* e = &list->entries[index];
  if (isTaken(e)) return;
  // A null prev marks the head, so head itself has to move on. This is why popping and pushing
  // keep the head's prev null.
  if (e->prev != nullptr) e->prev->next = e->next;
  else list->head = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  markTaken(e);
  noteTaken(list);
}

unsigned obFreelistFreeCount(obFreelist_t const* list) { return list == nullptr ? 0 : list->freeCount; }

void obFreelistGetStats(obFreelist_t* list, unsigned* total, unsigned* freeCount,
                        unsigned* lowWater, unsigned reset) {
  if (total != nullptr) *total = list == nullptr ? 0 : list->total;
  if (freeCount != nullptr) *freeCount = list == nullptr ? 0 : list->freeCount;
  if (lowWater != nullptr) *lowWater = list == nullptr ? 0 : list->lowWater;
  // Runs after lowWater is reported, so the caller gets the old mark; the new one starts at the
  // present free count, not at total.
  if (list != nullptr && reset != 0) list->lowWater = list->freeCount;
}

}  // extern "C"
