// The file layer's side of fileio/bufferedlayer.h: the answers the buffered
// layer installed, and the calls through them.
#include "fileio/bufferedlayer.h"

#include <atomic>

namespace bufferedlayer {

namespace {
// Forwards each question about watches, identities and paths through one table of function
// pointers that install() publishes. Every forwarding function loads the pointer once into a
// local, so its null test and its call use the same table. While no table is installed the answers
// are neutral: 0, false, an empty Info or, for filePart(), the path itself.
std::atomic<Calls const*> g_layerCalls{nullptr};
Calls const* layerCalls() { return g_layerCalls.load(std::memory_order_acquire); }
}  // namespace

// The release store pairs with the acquire load in layerCalls(), so a thread that sees the pointer
// also sees the table written before it. Only the pointer is kept, so the table must outlive all
// later calls.
void install(Calls const* calls) { g_layerCalls.store(calls, std::memory_order_release); }

unsigned createFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  Calls const* c = layerCalls();
  return c ? c->createFileWatch(id, hook) : 0;
}

bool removeFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  Calls const* c = layerCalls();
  return c && c->removeFileWatch(id, hook);
}

// Without a table *mask stays as the caller set it.
OsPathId idOfPath(OsPathPair* pair, unsigned long long* mask) {
  Calls const* c = layerCalls();
  return c ? c->idOfPair(pair, mask) : OsPathId(0);
}

OsPathId idOfPath(char const* path, unsigned long long* mask) {
  Calls const* c = layerCalls();
  return c ? c->idOfPath(path, mask) : OsPathId(0);
}

bool exists(char const* path) {
  Calls const* c = layerCalls();
  return c && c->exists(path);
}

BasicIOTypes::Info infoOf(char const* path) {
  Calls const* c = layerCalls();
  return c ? c->infoOfPath(path) : BasicIOTypes::Info();
}

BasicIOTypes::Info infoOf(OsPathId id) {
  Calls const* c = layerCalls();
  return c ? c->infoOfId(id) : BasicIOTypes::Info();
}

char const* filePart(char const* path) {
  Calls const* c = layerCalls();
  return c ? c->filePart(path) : path;
}

bool makeDirectory(char const* path) {
  Calls const* c = layerCalls();
  return c && c->makeDirectory(path);
}

}  // namespace bufferedlayer
