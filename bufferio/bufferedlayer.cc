// The buffered layer's answers to the file layer's calls
// (fileio/bufferedlayer.h): the registry's watches and identities, and the
// file and directory objects' operations by path and identity.
#include "fileio/bufferedlayer.h"

#include "bufferio/bufferedioregistry.h"
#include "bufferio/fsdirectoryio.h"
#include "bufferio/fsfileio.h"
#include "bufferio/fsfileioimpl.h"

namespace {

// Forwards the file layer's calls into the buffered layer through a table of plain function
// pointers. Watches and identities go to the BufferedIORegistry singleton, while the remaining
// queries go to the static operations of FsFileIO and FsDirectoryIO. The forwarders keep no state
// and check no arguments, and the file layer gets the table only when installBufferedLayerCalls
// runs.
unsigned layerCreateFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  return BufferedIORegistry::instance().createFileWatch(id, hook);
}

bool layerRemoveFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  return BufferedIORegistry::instance().removeFileWatch(id, hook);
}

OsPathId layerIdOfPair(OsPathPair* pair, unsigned long long* mask) {
  return BufferedIORegistry::instance().getIdOfPath(pair, mask);
}

OsPathId layerIdOfPath(char const* path, unsigned long long* mask) {
  return BufferedIORegistry::instance().getIdOfPath(path, mask);
}

bool layerExists(char const* path) { return FsFileIO::exists(path); }
BasicIOTypes::Info layerInfoOfPath(char const* path) { return FsFileIO::getInfo(path); }
BasicIOTypes::Info layerInfoOfId(OsPathId id) { return FsFileIO::getInfo(id); }
char const* layerFilePart(char const* path) { return FsFileIO::filePart(path); }
bool layerMakeDirectory(char const* path) { return FsDirectoryIO::mkdir(path); }

// The initialisers are positional, so their order must follow the members of bufferedlayer::Calls.
// layerExists and layerMakeDirectory share a signature, so swapping them would still compile.
bufferedlayer::Calls const kCalls = {layerCreateFileWatch, layerRemoveFileWatch, layerIdOfPair, layerIdOfPath,
                                     layerExists,          layerInfoOfPath,      layerInfoOfId, layerFilePart,
                                     layerMakeDirectory};

}  // namespace

void installBufferedLayerCalls() { bufferedlayer::install(&kCalls); }
