// The calls the node tree makes into the floors above it, answered by what
// those floors installed.
#include "mxf/tree/mxftreecalls.h"

#include <atomic>

namespace mxftreecalls_detail {
std::atomic<mxftreecalls::Calls const*> installed{nullptr};

mxftreecalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }
}  // namespace mxftreecalls_detail

namespace mxftreecalls {

void install(Calls const* c) { mxftreecalls_detail::installed.store(c, std::memory_order_release); }

MxfNode* createActual(MxfNode const& probe, MxfNode* parent) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->createActual(probe, parent) : nullptr;
}

MxfRootNode* makeReaderRoot(AutoRefPtr<BasicFileIO> fp) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->makeReaderRoot(fp) : nullptr;
}

MxfIndexer* addDecodeIndexer(MxfRootNode& root, MxfTypes::StreamInstance* indexSid,
                             MxfTypes::StreamInstance* bodySid) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->addDecodeIndexer(root, indexSid, bodySid) : nullptr;
}

MxfIndexer* addDecodeIndex(MxfRootNode& root, MxfIndexTableNode& segment) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->addDecodeIndex(root, segment) : nullptr;
}

MxfIndexer* addGc(MxfRootNode& root, MxfGcNode& gc) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->addGc(root, gc) : nullptr;
}

MxfIndexer* getIndexer(MxfRootNode const& root, MxfTypes::StreamInstance* sid) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->getIndexer(root, sid) : nullptr;
}

bool hasOneInternalGc(MxfRootNode const& root) {
  Calls const* c = mxftreecalls_detail::calls();
  return c && c->hasOneInternalGc(root);
}

MxfEsContainerInfoNode* newIndexedContainerInfo(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind, MxfIndexer& ix) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->newIndexedContainerInfo(preface, kind, ix) : nullptr;
}

bool cauterizeIndexers(MxfRootNode& root) {
  Calls const* c = mxftreecalls_detail::calls();
  return c && c->cauterizeIndexers(root);
}

void loadPartitionAt(MxfRootNode& root, MxfPartPackNode*& p, unsigned long long offset) {
  if (Calls const* c = mxftreecalls_detail::calls()) c->loadPartitionAt(root, p, offset);
}

}  // namespace mxftreecalls
