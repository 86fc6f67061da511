/*
 * Maps each entered object's address to its kind, with one mutex taken around every map access so
 * that threads may add, remove and test concurrently.
 */
#include "api/liveobjects.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<void const*, LiveKind> objects;
};

// Never destroyed: objects may go after the static destructors ran.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void liveObjectAdd(void const* p, LiveKind kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Assignment rather than insert, so an address entered again takes the new kind.
  r.objects[p] = kind;
}

void liveObjectRemove(void const* p) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Erasing an address that was never entered does nothing.
  r.objects.erase(p);
}

bool liveObjectIs(void const* p, LiveKind kind) {
  if (!p) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.objects.find(p);
  // The kind must match too: an address entered as a movie fails a test for query.
  return it != r.objects.end() && it->second == kind;
}
