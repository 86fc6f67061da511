// Index table segments with their stream's indexer: new segments of a file
// being written take the indexer's settings and join it, and a decoded
// segment joins the indexer of its streams. The segment is declared on the
// tree floor; the code that calls the indexer lives here, above it.
#include "mxf/tree/smpte377index.h"

#include "foundation/messages.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/values/smpte377partpack.h"

namespace mxfsegmentindexer_detail {
constexpr unsigned kKlvErrors = 4;
}  // namespace mxfsegmentindexer_detail

// ---- new segments ----

MxfIndexTableNode::MxfIndexTableNode(MxfPartPackNode& part, MxfIndexer& indexer)
    : MxfSmdNode(&part, indexTable, getMapList()) {
  makePage();
  initWriter(indexer, static_cast<long long>(indexer.getDuration()));
}

MxfIndexTableNode::MxfIndexTableNode(MxfNode& left, NodeIsLeftSibling tag, MxfIndexer& indexer)
    : MxfSmdNode(&left, tag, indexTable, getMapList()) {
  makePage();
  initWriter(indexer, 0);
}

MxfIndexTableNode::MxfIndexTableNode(MxfIndexTableNode& prev, MxfIndexer& indexer)
    : MxfSmdNode(&prev, NodeIsLeftSibling(), indexTable, getMapList()) {
  makePage();
  initWriter(indexer, prev.endPos());
}

void MxfIndexTableNode::initWriter(MxfIndexer& indexer, long long start) {
  encodeZeroDuration_ = indexer.encodeZeroDuration();
  encodeExtStart_ = indexer.getEncodeExtStart();
  encodeVbeByteCount_ = indexer.getEncodeVbeByteCount();
  setEditRate(Rational(1, 1));
  setStartPos(start);
  setDuration(0);
  setSid(indexer.getIndexSid(), indexer.getBodySid());
  indexer.add(*this);
  MxfPartPackNode* part = getThisPartition();
  if (part && !part->getIndexSid() && indexer.getIndexSid()) part->setIndexSid(indexer.getIndexSid()->getSid());
}

// ---- a decoded segment ----

bool MxfIndexTableNode::joinDecodeIndexer(MxfPagingInfo* page) {
  MxfPartPackNode* part = getThisPartition();
  MxfIndexer* indexer = part ? part->addDecodeIndex(*this) : nullptr;
  if (!indexer) {
    if (klvDebug.on(mxfsegmentindexer_detail::kKlvErrors))
      debugMsg("%s:%s: no indexer for this segment\n", getMoviePath(), getAtomPath().get());
    return false;
  }
  if (hasExternalStartOffset()) {
    unsigned long long ext = getExternalStartOffset();
    if (page) page->setCbeOffsetZero(ext);
    if (ext) indexer->setHasNonZeroExtStartOffset();
  }
  return true;
}
