// What the file layer asks of the buffered I/O layer above it: file watches
// and the identity of a path as the back end that holds the file sees it.
// Declared here, so that the file layer includes nothing above it, and
// defined by the buffered layer (bufferio/bufferedlayer.cc), which answers
// through its registry.
#pragma once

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

}  // namespace bufferedlayer
