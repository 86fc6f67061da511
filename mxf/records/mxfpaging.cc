// Paging records: a node's extent in its essence stream with the certainty
// of each value, placement of positions against it, its age and the memory
// it can give back.
#include "mxf/records/mxfpaging.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/records/mxfsparselist.h"
#include "mxf/values/mxfnode.h"

namespace mxfpaging_detail {
// Keeps one page's extent and passes changes on to the list that holds the page. A setter that
// takes a certainty first asks accepts, which turns away unknown certainties and records without
// edit units. The three that store a value then let known record a first certain one in state_,
// while setEuEnd and setStreamEndOffset turn an end into a length and hand over to them. The
// caller argument tells edit unit changes coming from the list apart from others, so that the list
// is not called back about its own change. Placement and age work on a const page.
constexpr unsigned kStreamOff = 12;
}  // namespace mxfpaging_detail

// ---- found pages ----

MxfTypes::FoundPage::FoundPage(MxfPagingInfo const* page, PagePlacement placement)
    : page_(page), placement_(placement) {
  // A null page is allowed and has no age to renew. A const page can be stamped because age_ is
  // mutable.
  if (page) page->updateAge();
}

// ---- construction and attachment ----

MxfPagingInfo::MxfPagingInfo(MxfNode& node, MxfSparseNodeList* list)
    : fileOffset_(node.getFileOffset()), node_(&node), list_(list) {
  KnownLabel id = node.getId();
  // Without hasEu, accepts refuses and the certainty setters return false. With byEu, ownUnits
  // means edit units in getRange. The bits are set before setPageInfo, so the node receives a
  // record whose kind is settled. The list pointer is only stored; nothing here links the record
  // into the list.
  if (node.isContainer()) state_ = hasEu;
  else if (id == indexTable || id == kl62) state_ = hasEu | byEu;
  node.setPageInfo(this);
}

MxfPagingInfo::~MxfPagingInfo() {
  node_ = nullptr;
  list_ = nullptr;
}

void MxfPagingInfo::clearMxfNode() {
  if (!node_) return;
  MxfNode* n = node_;
  // The offset must be copied while the node can still be asked, since getFileOffset falls back on
  // this copy afterwards. node_ is cleared before setPageInfo, so a nested call would return at
  // the first test. A node that already holds another record keeps it.
  fileOffset_ = n->getFileOffset();
  node_ = nullptr;
  if (n->getPageInfo() == this) n->setPageInfo(nullptr);
}

char const* MxfPagingInfo::getListName() const { return list_ ? list_->getName() : "nil"; }

unsigned long long MxfPagingInfo::getFileOffset() const { return node_ ? node_->getFileOffset() : fileOffset_; }

// ---- setters ----

bool MxfPagingInfo::known(Certainty c, StateBits bit) {
  // True only for the first certain value of a bit. The setters use this to go on even when the
  // number itself is unchanged, because a guess that becomes certain is also a change.
  if (c != certain || getState(bit)) return false;
  state_ |= bit;
  return true;
}

void MxfPagingInfo::logStreamOff(char const* what, unsigned long long v, Certainty c, PageInfoCaller caller) const {
  debugMsg("%s%s.%s(%lld,%s)-->%s\n", caller == callerList ? "(inside)" : "", getListName(), what,
           static_cast<long long>(v), getName(c), toString().get());
}

bool MxfPagingInfo::setNumEu(unsigned long long n, Certainty c, PageInfoCaller caller) {
  if (!accepts(c)) return false;
  bool isKnown = known(c, euLen);
  // The same number without new certainty is accepted but causes no list update and no trace.
  if (n == numEu_ && !isKnown) return true;
  numEu_ = n;
  if (caller != callerList && list_) list_->updateEuLength(*this);
  if (klvDebug.on(mxfpaging_detail::kStreamOff)) logStreamOff("setNumEu", n, c, caller);
  return true;
}

bool MxfPagingInfo::setEuOffset(unsigned long long n, Certainty c, PageInfoCaller caller) {
  if (!accepts(c)) return false;
  bool isKnown = known(c, euOff);
  if (n != euOffset_ || isKnown) {
    // The end unit stays where it was; a start moved past it leaves none.
    if (numEu_ != 0 && getState(euLen)) {
      // With a certain length, units 100 to 149 (start 100, count 50) become start 120, count 30;
      // a start of 160 gives count 0. While the length is uncertain the count is kept instead, so
      // the end moves along with the start.
      unsigned long long end = euOffset_ + numEu_;
      numEu_ = n < end ? end - n : 0;
    }
    euOffset_ = n;
    if (caller != callerList && list_) list_->updateEuLength(*this);
  }
  if (klvDebug.on(mxfpaging_detail::kStreamOff)) logStreamOff("setEuOffset", n, c, caller);
  return true;
}

bool MxfPagingInfo::setStreamLength(unsigned long long n, Certainty c, PageInfoCaller caller) {
  if (!accepts(c)) return false;
  bool isKnown = known(c, strLen);
  bool changed = n != streamLength_;
  streamLength_ = n;
  if ((changed || isKnown) && list_) list_->updateStreamLength(*this);
  // The node is told of each accepted certain length, even one that repeats the stored value.
  if (c == certain && node_) node_->notifyStreamLength();
  if ((changed || isKnown) && klvDebug.on(mxfpaging_detail::kStreamOff)) logStreamOff("setStreamLength", n, c, caller);
  return true;
}

bool MxfPagingInfo::setEuEnd(unsigned long long end, Certainty c, PageInfoCaller caller) {
  // An end before the start is refused, as the unsigned subtraction below would wrap to a huge
  // count. The count is relative to the current euOffset_, so a new start has to be set before the
  // end.
  if (!accepts(c) || euOffset_ > end) return false;
  return setNumEu(end - euOffset_, c, caller);
}

bool MxfPagingInfo::setStreamEndOffset(unsigned long long end, Certainty c, PageInfoCaller caller) {
  if (!accepts(c) || streamOffset_ > end) return false;
  if (klvDebug.on(mxfpaging_detail::kStreamOff)) debugMsg("%s.setStreamEndOffset->", getListName());
  return setStreamLength(end - streamOffset_, c, caller);
}

bool MxfPagingInfo::setStreamOffset(unsigned long long n) {
  if (!hasEditUnits()) return false;
  streamOffset_ = n;
  if (klvDebug.on(mxfpaging_detail::kStreamOff))
    debugMsg("%s.setStreamOffset(%lld)-->%s\n", getListName(), static_cast<long long>(n), toString().get());
  return true;
}

bool MxfPagingInfo::addEditUnits(unsigned long long n, PageInfoCaller caller) {
  if (!hasEditUnits()) return false;
  numEu_ += n;
  // Adding units makes the count certain, whatever it was before.
  state_ |= euLen;
  if (caller != callerList && list_) list_->updateEuLength(*this);
  return true;
}

bool MxfPagingInfo::setEditUnitSize(unsigned size, PageInfoCaller caller) {
  editUnitSize_ = size;
  if (list_) list_->setEditUnitSize(size);
  // Only whole units count: 1000 bytes at size 300 give 3. The euLen bit stays as it was, so this
  // does not make the count certain.
  if (size != 0 && !getState(strLen) && streamLength_ != 0) {
    numEu_ = streamLength_ / size;
    if (caller != callerList && list_) list_->updateEuLength(*this);
  }
  return true;
}

unsigned MxfPagingInfo::getEditUnitSize() const {
  // The list's size wins over the record's own, which is refreshed here and serves once there is
  // no list.
  if (list_) editUnitSize_ = list_->getEditUnitSize();
  return editUnitSize_;
}

bool MxfPagingInfo::setLastScannedEu(unsigned long long eu, unsigned long long endOffset) {
  // The state bit tells "nothing scanned yet" from "unit 0 scanned", so the first call is accepted
  // even for unit 0. Later calls need a higher unit.
  if (getState(scannedEu) && lastScannedEu_ >= eu) return false;
  state_ |= scannedEu;
  lastScannedEu_ = eu;
  lastScannedEnd_ = endOffset;
  return true;
}

bool MxfPagingInfo::setCbeOffsetZero(unsigned long long off) {
  if (!list_) return false;
  list_->setCbeOffsetZero(off);
  return true;
}

// ---- placement ----

MxfTypes::PagePlacement MxfPagingInfo::calcPlacement(unsigned long long pos, OffsetUnitType unit) const {
  // An empty page still has a range of length 1, so a page whose length is not yet known can be
  // compared with a position.
  PosRange r = getRange(unit);
  if (r.contains(pos)) return placedInside;
  return pos < r.getStart() ? placedBefore : placedAfter;
}

MxfTypes::FoundPage MxfPagingInfo::describeThis(unsigned long long pos, OffsetUnitType unit) const {
  return FoundPage(this, calcPlacement(pos, unit));
}

// ---- age and memory ----

void MxfPagingInfo::updateAge() const {
  if (list_) age_ = list_->getNextAge();
}

unsigned MxfPagingInfo::releaseFreeableMem() {
  if (!node_ || freeableMem_ == 0 || !getPrev()) return 0;
  unsigned released = node_->releaseFreeableMem(true);
  // If the node releases nothing, the recorded amount stays, so a later call tries again.
  if (released) freeableMem_ = 0;
  return released;
}

// ---- text ----

AutoPtr<char> MxfPagingInfo::toString() const {
  FormatStr s(256);
  s.cat("page={");
  if (node_) s += node_->toString(static_cast<MxfNode::StringParts>(7));
  else s.cat("nil");
  s.format(",foff=%lld", static_cast<long long>(fileOffset_));
  // A question mark follows a value whose state bit is clear: an uncertain 5000 bytes at stream
  // offset 200 print as ",s=5000?b@200".
  s.format(",s=%lld%sb@%lld", static_cast<long long>(streamLength_), getState(strLen) ? "" : "?",
           static_cast<long long>(streamOffset_));
  if (getState(padLen)) s.format(",pad=%lld", static_cast<long long>(padLength_));
  if (getState(hasEu)) {
    if (editUnitSize_) s.format(",eusz=%d", static_cast<int>(editUnitSize_));
    s.format(",eu=%lld%seu@%lld%s", static_cast<long long>(numEu_), getState(euLen) ? "" : "?",
             static_cast<long long>(euOffset_), getState(euOff) ? "" : "?");
  }
  s.cat("}");
  return s.releaseString();
}

AutoPtr<char> MxfPagingInfo::stateName(StateBits bits) {
  static char const* const kNames[] = {"StrLen", "EuOff", "EuLen", "PadLen", "HasEu"};
  static StateBits const kBits[] = {strLen, euOff, euLen, padLen, hasEu};
  FormatStr s(128);
  s.cat("state");
  if (bits == 0) s.cat("Unk");
  // One of the two orderings is named in any case, since a clear byEu means by stream. strLen with
  // hasEu gives "stateByStreamStrOffStrLenHasEu".
  s.cat(bits & byEu ? "ByEu" : "ByStream");
  s.cat("StrOff");
  for (unsigned i = 0; i < 5; ++i)
    if (bits & kBits[i]) s.cat(kNames[i]);
  return s.releaseString();
}
