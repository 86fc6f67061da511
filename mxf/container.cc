// The indexing layer's interface as the node tree uses it: scan records,
// the indexer and the container nodes. Until the indexing layer is built
// these keep what they are told.
#include "mxf/container.h"

#include "foundation/messages.h"
#include "mxf/mxfio.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

namespace container_detail {
constexpr unsigned kShowImmediately = 3;
constexpr unsigned kScan = 17;
}  // namespace container_detail

// ---- scan records ----

ScanResult::ScanResult(ScanResult const& o)
    : MxfTypes(), state_(o.state_), scans_(o.scans_), keys_(o.keys_), totalKeys_(o.totalKeys_), klSync_(o.klSync_),
      partOff_(o.partOff_), bytes_(o.bytes_), text_(o.text_) {}

ScanResult& ScanResult::operator=(ScanResult const& o) {
  state_ = o.state_;
  scans_ = o.scans_;
  keys_ = o.keys_;
  totalKeys_ = o.totalKeys_;
  klSync_ = o.klSync_;
  partOff_ = o.partOff_;
  bytes_ = o.bytes_;
  text_ = o.text_;
  return *this;
}

// A later step folded in: its state and partition are the outcome; the
// counts add up (its keys, finished runs or not, to the finished runs);
// the run in progress and its synchronisation point stay this result's.
ScanResult ScanResult::operator+(ScanResult const& o) const {
  ScanResult r(*this);
  r.state_ = o.state_;
  r.partOff_ = o.partOff_;
  r.scans_ += o.scans_;
  r.totalKeys_ += o.totalKeys_ + o.keys_;
  r.bytes_ += o.bytes_;
  char const* more = o.text_.get();
  if (*more) {
    unsigned n = r.text_.size();
    char last = n ? r.text_.get()[n - 1] : '\0';
    if (n > 1 && last != ',' && last != '\n' && *more != ',') r.text_.cat(",");
    if (r.text_.size() > 79 && *more != ',' && *more != '\n') r.text_.cat("\n");
    r.text_.cat(more);
  }
  return r;
}

void ScanResult::note(char const* text) {
  if (klvDebug.on(container_detail::kShowImmediately, container_detail::kScan)) text_.cat(text);
}

void ScanResult::setHitEof(char const* text) {
  state_ = scanHitEof;
  note(text);
}

void ScanResult::setHitBadKl() {
  state_ = scanHitBadKL;
  note(",badKl");
}

void ScanResult::setHitPartition(unsigned long long offset) {
  state_ = scanHitPartition;
  partOff_ = offset;
  note(FormatStr(",partition@%lld", static_cast<long long>(offset)).get());
}

void ScanResult::setHitUnexpectedFill() {
  state_ = scanUnexpectedFill;
  note(",unexpected fill");
}

void ScanResult::setHitIdOutOfOrder() {
  state_ = scanCpOutOfOrder;
  note(",id out of order");
}

void ScanResult::setInternalError(char const* file, int line) {
  state_ = scanInternalError;
  note(FormatStr(",internal error %s:%d", file, line).get());
}

ScanTarget ScanTarget::findSomething(unsigned long long offset, unsigned limit) {
  return ScanTarget(~0ull, uncertain, offset, ~0ull, limit);
}

ScanTarget ScanTarget::scanEuHere(unsigned long long eu, unsigned long long offset, unsigned long long target) {
  return ScanTarget(eu, certain, offset, target, 0);
}

ScanTarget ScanTarget::scanForEuNearHere(unsigned long long eu, unsigned long long offset, unsigned long long target,
                                         unsigned limit) {
  return ScanTarget(eu, uncertain, offset, target, limit);
}

MxfTypes::ScanState ScanTarget::addBytes(ScanResult& r, unsigned n) const {
  if (r.addBytes(n) > limit_) r.set(scanTooMuch);
  return r.getState();
}

AutoPtr<char> MxfTypes::ElemParse::toString(ParsedValues bits) const {
  FormatStr s("(");
  char const* sep = "";
  if (bits & parsedTimecode) {
    s.format("%stc=%s", sep, timecode.toString().get());
    sep = ",";
  }
  if (bits & parsedEditUnit) s.format("%seu=%lld", sep, static_cast<long long>(editUnit));
  s.cat(")");
  return s.releaseString();
}

// ---- the indexer ----

MxfIndexer::MxfIndexer(MxfRootNode& root, StreamInstance* indexSid, StreamInstance* bodySid)
    : root_(root), indexSid_(indexSid), bodySid_(bodySid), encodeExtStart_(root.getEncodeExtStartOffset()),
      encodeVbeByteCount_(root.getEncodeVbeByteCount()) {}

ScanResult MxfIndexer::scanPartition(MxfPartPackNode*& partition, unsigned long long offset, SizeAndOffReq*,
                                     MediaAgent agent) {
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  ScanResult r;
  partition = root_.getPartitionAt(offset);
  if (!partition) {
    MxfIo io(root_.getFp(agent), agent);
    partition = io.loadPartition(root_, offset);
  }
  if (!partition) r.setHitEof(FormatStr("can't load partition @%lld", static_cast<long long>(offset)).get());
  return r;
}

// ---- container nodes ----

unsigned long long MxfGcNode::getStreamOffset() const {
  MxfPartPackNode const* p = getThisPartition();
  return p ? p->getBodyOffset() : 0;
}

MxfTypes::ElemInfoXtra::ElemInfoXtra(ElemInfoXtra const& o)
    : ElemInfo(o), parser(o.parser), needsWholeValue(o.needsWholeValue),
      prototype(o.prototype.get() ? o.prototype->clone() : nullptr) {}

MxfTypes::ElemInfoXtra& MxfTypes::ElemInfoXtra::operator=(ElemInfoXtra const& o) {
  if (&o == this) return *this;
  ElemInfo::operator=(o);
  parser = o.parser;
  needsWholeValue = o.needsWholeValue;
  prototype = o.prototype.get() ? o.prototype->clone() : nullptr;
  return *this;
}

MxfTypes::ElemInfoXtra::~ElemInfoXtra() {}

MxfEsFragmentNode::MxfEsFragmentNode(MxfNode* container, unsigned long long offset, unsigned long long size)
    : MxfNode(container, NodeIsTreeParent(), esElement, 0) {
  setOffset(offset);
  BER length;
  length.setNoEncode(size);
  setValueLength(length);
}
