// Finishing a written file and moving the header metadata: the root closes
// off a recording with its footer and random index pack, marks the
// partitions of a file written left to right stale, moves the metadata to
// the footer when it outgrows its place, and rewrites the footer offset of
// every partition pack.
#include <string>
#include <vector>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"

namespace smpte377finish_detail {
constexpr unsigned kFooterOffsetDisable = 30;
// A pause this long (microseconds) in one update shows in the log.
constexpr long long kLongUpdate = 2000000;

MxfPartPackNode* lastPartition(MxfRootNode& root) {
  MxfPartPackNode* last = nullptr;
  for (MxfNode* c = root.getChild(); c; c = c->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(c)) last = p;
  return last;
}
}  // namespace smpte377finish_detail

void MxfRootNode::cauterize() {
  bool needPack = cauterizeIndexers();
  if (MxfPartPackNode* smd = getSmdPartition()) smd->setStatus(MxfPartPackNode::closedComplete);
  auto* footer = dynamic_cast<MxfPartPackNode*>(getLastChild());
  if (!footer || footer->getType() != MxfPartPackNode::typeFooter) {
    footer = nullptr;
    if (MxfPartPackNode* last = smpte377finish_detail::lastPartition(*this)) {
      footer = new MxfFooterPartNode(last);
      // The footer keeps the file's KLV alignment grid.
      footer->setKagSize(last->getKagSize());
      footer->addKagFillerNode();
    }
  }
  // The footer says the file is finished.
  if (footer) footer->setStatus(MxfPartPackNode::closedComplete);
  if (footer && footer->getOrder().partition() >= 3) needPack = true;
  MxfRandomIdxNode* pack = getRip();
  if (!needPack) {
    if (pack && pack->getParent()) {
      // Out of the file, but still the root's index of partitions.
      pack->removeSelf();
      setRip(pack);
    }
  } else if (footer) {
    if (pack && pack->getParent() != footer) pack->reparent(*footer);
    else if (!pack) setRip(new MxfRandomIdxNode(footer));
  }
  if (leftToRight_ && footer) {
    MxfPartPackNode* prev = footer->getPrevPartition();
    if (prev && prev->isFloating() && !uniquePartitionUse_) {
      footer->absorbVbeIndex(*prev);
      MxfRandomIdxNode* rip = getRip();
      if (rip) rip->removeEntry(prev);
      prev->removeSelf();
      delete prev;
      if (rip && needPack) rip->reparent(*footer);
    }
  }
  clearFloating();
  cauterized_ = true;
}

bool MxfRootNode::markStalePartitions() {
  auto* first = dynamic_cast<MxfPartPackNode*>(getChild());
  MxfPartPackNode* smd = getSmdPartition();
  if (!logIfFalse(first && smd, "markStalePartitions", __FILE__, __LINE__)) return false;
  if (first->isFloating()) return false;
  for (MxfPartPackNode* p = first; p; p = p->getNextPartition()) {
    if (p->isFloating() || p->getType() == MxfPartPackNode::typeFooter) return true;
    if (p == smd) return logIfFalse(smd->becomeFooter(), "markStalePartitions", __FILE__, __LINE__);
    p->setStale();
  }
  return true;
}

bool MxfRootNode::moveSmdToFooter() {
  MxfPartPackNode* smd = getSmdPartition();
  if (!smd) return false;
  if (smd->getType() != MxfPartPackNode::typeFooter) return smd->becomeFooter();
  // The metadata is in the footer already: the index segments after it
  // must move out of its way, behind a pad when one fits the grid.
  bool ok = true, found = false;
  unsigned fillerRun = 0;
  for (MxfNode* c = smd->getChild(); c; c = c->getSibling()) {
    if (c->isIndex()) {
      auto* segment = dynamic_cast<MxfIndexTableNode*>(c);
      if (!segment) {
        ok = false;
      } else {
        if (!found && partPadSize_ != 0 && fillerRun % 2 == 0) new MxfDynFillerNode(*c, placeBefore, partPadSize_);
        found = true;
        if (!segment->setIndexToBeMoved()) ok = false;
      }
      fillerRun = 0;
      continue;
    }
    fillerRun = c->isFiller() ? fillerRun + 1 : 0;
    if (!c->canBeMoved() || c->isContainer()) ok = false;
  }
  return ok && found;
}

bool MxfRootNode::updateFooterOffset(unsigned long long offset) {
  using namespace smpte377finish_detail;
  if (klvDebug.on(kFooterOffsetDisable)) return false;
  if (!hasOneInternalGc()) return false;
  MxfRandomIdxNode* pack = getRip();
  if (!logIfFalse(pack != nullptr, "updateFooterOffset", __FILE__, __LINE__)) return false;
  long long start = clock_();
  bool warned = false;
  std::vector<unsigned long long> missed;
  for (unsigned i = 0; i < pack->size(); ++i) {
    unsigned long long at = pack->getEntry(i).offset;
    MxfPartPackNode* p = pack->getEntry(i).partition;
    if (!p) loadPartitionAt(p, at);
    if (!p) missed.push_back(at);
    else if (p->getFooterOff() != 0) p->setFooterPart(offset);
    if (!warned && clock_() - start > kLongUpdate) {
      warningMsg("MxfRootNode::updateFooterOffset(): potentially long update operation in progress...\n");
      warned = true;
    }
  }
  if (!missed.empty()) {
    // Those packs still name the old footer.
    FormatStr list(16 * missed.size() + 16);
    for (unsigned long long at : missed) list.format(" %lld", static_cast<long long>(at));
    errorMsg("%s: footer offset %lld not written to the partitions at%s: they could not be loaded\n", getMoviePath(),
             static_cast<long long>(offset), list.get());
  }
  if (warned) warningMsg("MxfRootNode::updateFooterOffset(): update operation completed\n");
  return missed.empty();
}
