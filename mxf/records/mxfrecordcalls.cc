// The calls this floor's records make into the node tree, answered by what
// the tree installed.
#include "mxf/records/mxfrecordcalls.h"

#include <atomic>

namespace mxfrecordcalls_detail {
std::atomic<mxfrecordcalls::Calls const*> installed{nullptr};

mxfrecordcalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }
}  // namespace mxfrecordcalls_detail

namespace mxfrecordcalls {

void install(Calls const* c) { mxfrecordcalls_detail::installed.store(c, std::memory_order_release); }

bool hasRip(MxfRootNode const& root) {
  Calls const* c = mxfrecordcalls_detail::calls();
  return c ? c->hasRip(root) : false;
}

unsigned loadedPartitionCount(MxfRootNode const& root) {
  Calls const* c = mxfrecordcalls_detail::calls();
  return c ? c->loadedPartitionCount(root) : 0;
}

}  // namespace mxfrecordcalls
