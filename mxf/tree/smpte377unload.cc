// Unloading partitions: the root deletes the partitions that were marked
// for unloading when the owner of the file asks it to, never while a
// lookup may still use their nodes.
#include <vector>

#include "foundation/messages.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/records/mxfsparselist.h"
#include "mxf/records/mxfpaging.h"

namespace smpte377unload_detail {
constexpr unsigned kPaging1 = 23;
constexpr unsigned kPaging2 = 24;
}  // namespace smpte377unload_detail

bool MxfRootNode::unloadPartitionTask() {
  using namespace smpte377unload_detail;
  if (unloadList_.empty()) return false;
  bool paging1 = klvDebug.on(kPaging1);
  bool paging2 = klvDebug.on(kPaging2);
  std::vector<MxfSparseNodeList*> lists;
  while (MxfPartPackNode* p = unloadList_.popClient()) {
    if (paging1 || paging2) debugMsg("%s: unload %s\n", getMoviePath(), p->pageIoToString().get());
    if (paging2)
      for (MxfNode* c = p->getChild(); c; c = c->getSibling()) {
        if (!c->isContainer() && !c->isIndex()) continue;
        MxfPagingInfo* page = c->getPageInfo();
        MxfSparseNodeList* list = page ? page->getParentList() : nullptr;
        bool seen = false;
        for (MxfSparseNodeList* l : lists) seen = seen || l == list;
        if (list && !seen) lists.push_back(list);
      }
    // The root and the random index pack forget it, and the pages of a
    // body partition leave their lists, before it goes with its children.
    p->removeSelf();
    delete p;
  }
  unloadWaiting_.store(!unloadList_.empty(), std::memory_order_release);
  if (paging1)
    for (MxfSparseNodeList* l : lists) l->dumpList();
  return true;
}
