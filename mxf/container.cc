// The indexing layer's interface as the node tree uses it: paged lists,
// scan records, the indexer and the container nodes. Until the indexing
// layer is built these keep what they are told.
#include "mxf/container.h"

#include "foundation/messages.h"
#include "mxf/mxfio.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

namespace container_detail {
constexpr unsigned kShowImmediately = 3;
constexpr unsigned kScan = 17;
}  // namespace container_detail

// ---- paged lists ----

MxfSparseNodeList::~MxfSparseNodeList() {
  while (MxfPagingInfo* p = pages_.popClient()) {
    ages_.isolate(p->getAgeNode());
    p->clearMxfNode();
    p->setParentList(nullptr);
    delete p;
  }
}

MxfPagingInfo* MxfSparseNodeList::alloc(MxfNode& node) {
  auto* p = new MxfPagingInfo(node, this);
  pages_.append(p->getListNode());
  ages_.append(p->getAgeNode());
  p->updateAge();
  return p;
}

void MxfSparseNodeList::discardPage(MxfPagingInfo& page) {
  if (page.getParentList() != this) return;
  pages_.isolate(page.getListNode());
  ages_.isolate(page.getAgeNode());
  page.setParentList(nullptr);
  if (!page.getMxfNode()) delete &page;
}

void MxfSparseNodeList::dumpList(bool) const {
  infoMsg("%s[%d]:\n", name_, static_cast<int>(pages_.size()));
  for (MxfPagingInfo const* p = pages_.getHeadClient(); p; p = p->getNext()) infoMsg("  %s\n", p->toString().get());
}

// ---- container nodes ----

unsigned long long MxfGcNode::getStreamOffset() const {
  MxfPartPackNode const* p = getThisPartition();
  return p ? p->getBodyOffset() : 0;
}

