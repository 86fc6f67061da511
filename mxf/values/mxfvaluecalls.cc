// The calls this floor's nodes, local sets and values make into the node
// tree, answered by what the tree installed.
#include "mxf/values/mxfvaluecalls.h"

#include <atomic>

namespace mxfvaluecalls_detail {
std::atomic<mxfvaluecalls::Calls const*> installed{nullptr};

mxfvaluecalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }
}  // namespace mxfvaluecalls_detail

namespace mxfvaluecalls {

void install(Calls const* c) { mxfvaluecalls_detail::installed.store(c, std::memory_order_release); }

unsigned orderSerial(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->orderSerial(root) : 0;
}
void invalidateTreeOrder(MxfRootNode& root) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->invalidateTreeOrder(root);
}
MxfPartPackBase* smdPartition(MxfRootNode& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->smdPartition(root) : nullptr;
}
unsigned long long movieSize(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->movieSize(root) : 0;
}
bool showFileInPath(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->showFileInPath(root) : false;
}
char const* moviePath(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->moviePath(root) : nullptr;
}
PageValues pageValues(MxfPagingInfo const& page) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->pageValues(page) : PageValues();
}
bool setEuOffset(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setEuOffset(page, v, certainty) : false;
}
bool setNumEu(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setNumEu(page, v, certainty) : false;
}
bool setStreamOffset(MxfPagingInfo& page, unsigned long long v) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setStreamOffset(page, v) : false;
}
bool setStreamEndOffset(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setStreamEndOffset(page, v, certainty) : false;
}
bool setStreamLength(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setStreamLength(page, v, certainty) : false;
}
void setPageNode(MxfPagingInfo& page, MxfNode* node) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->setPageNode(page, node);
}
bool pageOwnedByNode(MxfPagingInfo const& page) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->pageOwnedByNode(page) : false;
}
bool pageInList(MxfPagingInfo const& page) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->pageInList(page) : false;
}
void clearPageNode(MxfPagingInfo& page) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->clearPageNode(page);
}
void destroyPage(MxfPagingInfo* page) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->destroyPage(page);
}
MxfSetValue* makeIndexArray(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->makeIndexArray(owner, map, value) : nullptr;
}
void prefaceAddContainerMap(MxfPartPackBase& part, MxfTypes::ULPair const& label) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->prefaceAddContainerMap(part, label);
}

}  // namespace mxfvaluecalls
