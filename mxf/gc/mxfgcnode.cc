// The generic-container node that both forms share: construction, its
// text, and the neighbouring containers of its stream.
#include "mxf/gc/mxfgcnode.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/mxfvalueanswers.h"
#include "mxf/tree/smpte377partpack.h"

namespace mxfgcnode_detail {

// Failed consistency checks of the container layer name this source.
constexpr char const* kSource = "container";

// Whether two partitions carry the same stream: the same body stream
// instance. Their index stream instances may differ: a body partition names
// one only when it holds index segments too, as ffmpeg's do every few
// seconds.
bool samePair(MxfPartPackNode const& a, MxfPartPackNode const& b) { return a.getBodySid() == b.getBodySid(); }

// A partition of the stream of part, met between two containers of it:
// the stream has a partition without its container.
bool isStreamPartition(MxfPartPackNode const& p, MxfPartPackNode const& part) {
  return p.getBodySid() != nullptr && samePair(p, part);
}

// Walks the partitions from first on to target: each must name the one
// before it (at file offset before) as its previous partition, and none
// on the way may carry target's stream. Whether target was reached.
bool chainReaches(MxfPartPackNode* first, unsigned long long before, MxfPartPackNode const& target,
                  MxfPartPackNode const& streamOf, char const* function) {
  for (MxfPartPackNode* p = first; p; p = p->getNextPartition()) {
    if (p->getProto().prevPartition != before) return false;
    if (p == &target) return true;
    if (!logIfFalse(!isStreamPartition(*p, streamOf), function, kSource, __LINE__)) return false;
    before = p->getFileOffset();
  }
  return false;
}

}  // namespace mxfgcnode_detail

// ---- construction ----

MxfGcNode::MxfGcNode(MxfNode* parent, MxfNode const& decoded) : MxfNode(parent, decoded), isWriter_(0) {
  // The node reaches its paging record through the values floor's calls;
  // naming their anchor links the answers wherever records are made.
  forceLinkMxfValueAnswers();
  MxfPagingInfo* page = new MxfPagingInfo(*this, nullptr);
  if (auto* part = dynamic_cast<MxfPartPackNode*>(parent)) page->setStreamOffset(part->getBodyOffset());
}

// The node's key and its 4-byte length of 0 stay as made: the writer
// writes them when the container's length is known.
MxfGcNode::MxfGcNode(MxfPartPackNode& part, MxfIndexer& indexer, KnownLabel key)
    : MxfNode(&part, key, 0), isWriter_(1), indexer_(&indexer) {
  forceLinkMxfValueAnswers();
  new MxfPagingInfo(*this, nullptr);
}

// ---- texts ----

AutoPtr<char> MxfGcNode::describe(unsigned editUnitSize) const {
  MxfPagingInfo const* page = getPageInfo();
  FormatStr s(160);
  s += MxfNode::toString();
  s.format(",streamOff=%lld,#eu=%lld", static_cast<long long>(page ? page->getStreamOffset() : 0),
           static_cast<long long>(page ? page->getNumEditUnits() : 0));
  if (editUnitSize != 0) s.format(",%db ea.", static_cast<int>(editUnitSize));
  return s.releaseString();
}

void MxfGcNode::showStructure(unsigned indent) const {
  MxfNode::showStructure(indent);
  for (MxfNode const* c = getChild(); c; c = c->getSibling()) c->showStructure(indent + 1);
}

// ---- the neighbouring containers of the stream ----

MxfGcNode* MxfGcNode::getNextAbuttingGc() {
  using namespace mxfgcnode_detail;
  MxfPartPackNode* part = getThisPartition();
  MxfPagingInfo* page = getPageInfo();
  if (!logIfFalse(part != nullptr, "getNextAbuttingGc", kSource, __LINE__)) return nullptr;
  if (!logIfFalse(page != nullptr, "getNextAbuttingGc", kSource, __LINE__)) return nullptr;
  MxfPagingInfo* nextPage = page->getNext();
  if (!nextPage) return nullptr;
  MxfNode* node = nextPage->getMxfNode();
  MxfPartPackNode* nextPart = node && node->isContainer() ? node->getThisPartition() : nullptr;
  if (!logIfFalse(nextPart && samePair(*nextPart, *part), "getNextAbuttingGc", kSource, __LINE__)) return nullptr;
  if (!chainReaches(part->getNextPartition(), part->getFileOffset(), *nextPart, *part, "getNextAbuttingGc"))
    return nullptr;
  return static_cast<MxfGcNode*>(node);
}

MxfGcNode* MxfGcNode::getPrevAbuttingGc() {
  using namespace mxfgcnode_detail;
  MxfPartPackNode* part = getThisPartition();
  MxfPagingInfo* page = getPageInfo();
  if (!logIfFalse(part != nullptr, "getPrevAbuttingGc", kSource, __LINE__)) return nullptr;
  if (!logIfFalse(page != nullptr, "getPrevAbuttingGc", kSource, __LINE__)) return nullptr;
  MxfPagingInfo* prevPage = page->getPrev();
  if (!prevPage) return nullptr;
  MxfNode* node = prevPage->getMxfNode();
  if (!logIfFalse(node && node->isContainer(), "getPrevAbuttingGc", kSource, __LINE__)) return nullptr;
  // The walk starts at the previous container's partition, or at the
  // header partition that holds it directly.
  MxfNode* from = node->getThisPartition();
  if (from && !samePair(*static_cast<MxfPartPackNode*>(from), *part)) from = nullptr;
  if (!from) {
    MxfNode* parent = node->getParent();
    if (!logIfFalse(parent && parent->getFileOffset() == 0, "getPrevAbuttingGc", kSource, __LINE__)) return nullptr;
    from = parent;
  }
  auto* first = dynamic_cast<MxfPartPackNode*>(from->getSibling());
  if (!first) return nullptr;
  if (!chainReaches(first, from->getFileOffset(), *part, *part, "getPrevAbuttingGc")) return nullptr;
  return static_cast<MxfGcNode*>(node);
}
