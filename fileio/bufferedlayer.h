// What the file layer asks of the buffered I/O layer above it: file watches,
// the identity of a path as the back end that holds the file sees it, and
// what the file system says about a path. The file layer owns these calls;
// the buffered layer installs its answers as its file object's code loads
// (bufferio/bufferedlayer.cc), so that nothing here reaches up. Until then,
// or in a link without the buffered layer, no file exists and no watch is
// made.
#pragma once

#include "fileio/basicio.h"
#include "fileio/ospathid.h"
#include "foundation/bridge.h"

namespace bufferedlayer {

// A watch on the file with this identity; the hook is called when it
// changes. Answers the watch's number, 0 when none could be made.
unsigned createFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook);
bool removeFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook);

// The identity of the file at a path; *mask (when given) receives the bits
// of the identity that the back end keeps.
OsPathId idOfPath(OsPathPair* pair, unsigned long long* mask);
OsPathId idOfPath(char const* path, unsigned long long* mask);

bool exists(char const* path);
BasicIOTypes::Info infoOf(char const* path);
BasicIOTypes::Info infoOf(OsPathId id);
// The name part of a path as its back end splits it.
char const* filePart(char const* path);
bool makeDirectory(char const* path);

// The buffered layer's answers, one per call above.
struct Calls {
  unsigned (*createFileWatch)(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  bool (*removeFileWatch)(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  OsPathId (*idOfPair)(OsPathPair* pair, unsigned long long* mask);
  OsPathId (*idOfPath)(char const* path, unsigned long long* mask);
  bool (*exists)(char const* path);
  BasicIOTypes::Info (*infoOfPath)(char const* path);
  BasicIOTypes::Info (*infoOfId)(OsPathId id);
  char const* (*filePart)(char const* path);
  bool (*makeDirectory)(char const* path);
};
void install(Calls const* calls);

}  // namespace bufferedlayer
