// The calls the node tree makes into the floors above it, answered by what
// those floors installed.
#include "mxf/tree/mxftreecalls.h"

#include <atomic>

namespace mxftreecalls_detail {
// Null until install() runs, and then the one table that the calls below read. The constexpr
// constructor sets it before dynamic initialisation starts, so a static object elsewhere can
// install its table at load time without this line clearing it again.
std::atomic<mxftreecalls::Calls const*> installed{nullptr};

// The acquire pairs with the release in install(): a thread that sees the pointer also sees the
// table's contents written before it.
mxftreecalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }
}  // namespace mxftreecalls_detail

namespace mxftreecalls {

// Only the pointer is kept, so the table must outlive the calls made through it.
void install(Calls const* c) { mxftreecalls_detail::installed.store(c, std::memory_order_release); }

MxfNode* createActual(MxfNode const& probe, MxfNode* parent) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->createActual(probe, parent) : nullptr;
}

MxfRootNode* makeReaderRoot(AutoRefPtr<BasicFileIO> fp) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->makeReaderRoot(fp) : nullptr;
}

MxfRootIndexers* newRootIndexers(MxfRootNode& root) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->newRootIndexers(root) : nullptr;
}

SegmentStyle segmentStyle(MxfIndexer const& ix) {
  Calls const* c = mxftreecalls_detail::calls();
  // With no table the caller gets the defaults: three false flags and two null streams.
  return c ? c->segmentStyle(ix) : SegmentStyle();
}

long long indexerDuration(MxfIndexer const& ix) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->indexerDuration(ix) : 0;
}

void addSegment(MxfIndexer& ix, MxfIndexTableNode& segment) {
  if (Calls const* c = mxftreecalls_detail::calls()) c->addSegment(ix, segment);
}

MxfEsContainerInfoNode* newIndexedContainerInfo(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind, MxfIndexer& ix) {
  Calls const* c = mxftreecalls_detail::calls();
  return c ? c->newIndexedContainerInfo(preface, kind, ix) : nullptr;
}

}  // namespace mxftreecalls
