// The calls the file layer makes into the buffered layer
// (fileio/bufferedlayer.h), answered by the registry.
#include "fileio/bufferedlayer.h"

#include "bufferio/bufferedioregistry.h"

namespace bufferedlayer {

unsigned createFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  return BufferedIORegistry::instance().createFileWatch(id, hook);
}

bool removeFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  return BufferedIORegistry::instance().removeFileWatch(id, hook);
}

OsPathId idOfPath(OsPathPair* pair, unsigned long long* mask) {
  return BufferedIORegistry::instance().getIdOfPath(pair, mask);
}

OsPathId idOfPath(char const* path, unsigned long long* mask) {
  return BufferedIORegistry::instance().getIdOfPath(path, mask);
}

}  // namespace bufferedlayer
