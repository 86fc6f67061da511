// The random index pack: decoding, encoding and text, and keeping the
// table in line with the partitions of the tree.
#include "mxf/tree/smpte377rip.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/textutil.h"
#include "mxf/tree/smpte377root.h"

namespace smpte377rip_detail {
constexpr unsigned kCodecDetail = 5;
constexpr unsigned kSparseNodes = 16;
}  // namespace smpte377rip_detail

// The type is copied from the partition, so the entry still knows it after removePartPtr() has
// cleared the pointer.
MxfRandomIdxNode::Entry::Entry(MxfPartPackNode* p, unsigned sid, unsigned long long off)
    : partition(p), type(p ? p->getType() : MxfPartPackNode::typeUndetermined), bodySid(sid), offset(off) {}

// setRip() removes and deletes a different pack the root already holds. Being only generated, this
// one does not count as complete until takeAsComplete() or a decode.
MxfRandomIdxNode::MxfRandomIdxNode(MxfRootNode* root) : MxfNode(randomIndex, 0), state_(generated) {
  if (root) root->setRip(this);
  setFloating();
}

MxfRandomIdxNode::MxfRandomIdxNode(MxfPartPackNode* footer)
    : MxfNode(footer, NodeIsTreeParent(), randomIndex, 0), state_(wellKnown) {}

MxfRandomIdxNode::MxfRandomIdxNode(MxfNode* parent, MxfNode const& decoded)
    : MxfNode(parent, decoded), state_(wellKnown) {}

unsigned long long MxfRandomIdxNode::getPart2Size() const {
  // The 4 extra bytes are the closing length field: three entries give 3 * 12 + 4 = 40. An empty
  // table answers with the length from the key instead, which is what a pack not yet decoded has
  // to report.
  return entries_.size() ? kEntrySize * static_cast<unsigned long long>(entries_.size()) + 4 : getValueLength();
}

// ---- coding ----

bool MxfRandomIdxNode::decode(KlvBuffer& b) {
  unsigned long long length = getValueLength();
  // Division drops the closing field: a length of 40 gives 3 entries, 36 bytes, and the other 4
  // are removed after the loop.
  unsigned long long n = length / kEntrySize;
  // This check precedes the resize, so a length larger than the data at hand neither grows the
  // table nor reads past the input.
  if (n * kEntrySize > b.nOccupied()) return false;
  MxfRootNode* root = getRoot();
  entries_.resize(static_cast<unsigned>(n));
  for (unsigned i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    e = Entry();
    e.bodySid = b.decodeUint32();
    e.offset = b.decodeUint64();
    // The pointer is set only for a partition the root can already find; the other entries keep
    // null and an undetermined type until update() meets their partition.
    if (MxfPartPackNode* p = root ? root->getPartitionAt(e.offset) : nullptr) {
      e.partition = p;
      e.type = p->getType();
    }
  }
  // The Overall Length is not read.
  b.removeInput(length - n * kEntrySize);
  // The state has to be set before setRip(), which asks isComplete() to decide whether the root
  // wants updates.
  state_ = wellKnown;
  loadedCount_ = -1;
  // A table that fails the check stays in the tree as a node but does not replace the root's
  // present index, so lookups by offset do not rely on it.
  if (root && isPlausible(root->getMovieSize())) root->setRip(this);
  return true;
}

bool MxfRandomIdxNode::isPlausible(unsigned long long fileSize) const {
  for (unsigned i = 0; i < entries_.size(); ++i) {
    Entry const& e = entries_[i];
    // Offsets must rise strictly, so a duplicate fails too: 0, 500, 500 is refused at entry 2. The
    // first entry is only compared with the file size, and an empty table passes.
    if (e.offset >= fileSize || (i && e.offset <= entries_[i - 1].offset)) {
      if (klvDebug.on(4))
        debugMsg("%s: implausible random index pack (entry %u @%lld): %s\n", getMoviePath(), i,
                 static_cast<long long>(e.offset), toString().get());
      return false;
    }
  }
  return true;
}

MxfNode::EncodeResult MxfRandomIdxNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(smpte377rip_detail::kCodecDetail)) debugMsg("enode: %s\n", toString().get());
  // The length field says what is written: the table as it stands now.
  MxfKlv klv(getKlv());
  klv.setValueLength(getPart2Size(), 0);
  unsigned long long total = klv.getEncodeSize();
  // Space for the whole pack is checked before the key is written, so the entries below are not
  // begun in a buffer too small for them.
  if (b.nUnoccupied() < total || !klv.encode(b)) {
    if (b.nUnoccupied() < total) b.append(nullptr, static_cast<unsigned>(total));   // logs the refusal
    return encodeFailed;
  }
  for (unsigned i = 0; i < entries_.size(); ++i) {
    // The casts pick the 4-byte and 8-byte encoders, which together make the 12 bytes of
    // kEntrySize.
    SmpteTypes::encode(static_cast<unsigned>(entries_[i].bodySid), b);
    SmpteTypes::encode(static_cast<unsigned long long>(entries_[i].offset), b);
  }
  // The pack ends with its own total size in 4 bytes, the field counted by the "+ 4" in
  // getPart2Size().
  SmpteTypes::encode(static_cast<unsigned>(total), b);
  return encodeDone;
}

// Marks an entry whose type does not fit its place. Header, body, footer in that order give no
// marks, while a body as first or last entry gives "(body!?)". A lone entry is both first and
// last, so a lone header or footer passes. An undetermined type is marked only at an edge and only
// when its partition is loaded.
AutoPtr<char> MxfRandomIdxNode::remark(unsigned i) const {
  Entry const& e = entries_[i];
  bool edge = i == 0 || i + 1 == entries_.size();
  char const* r = "";
  if (e.type == MxfPartPackNode::typeUndetermined && e.partition && edge) r = "(unknown?)";
  else if (e.type == MxfPartPackNode::typeHeader && i != 0) r = "(header!?)";
  else if (e.type == MxfPartPackNode::typeBody && edge) r = "(body!?)";
  else if (e.type == MxfPartPackNode::typeFooter && i + 1 != entries_.size()) r = "(footer!?)";
  return System::copy(r);
}

AutoPtr<char> MxfRandomIdxNode::toString() const {
  FormatStr s(256);
  s += MxfNode::toString();
  unsigned n = entries_.size();
  s.format("[%d]={", static_cast<int>(n));
  if (state_ != wellKnown) s.format("%s,", getName(state_));
  if (n > 3) s.cat("\n");
  for (unsigned i = 0; i < n; ++i) {
    Entry const& e = entries_[i];
    // The text from remark() is a temporary that lives until the end of this statement, so its
    // pointer is valid during the formatting.
    s.format("id%d%s@%lld%s%s", static_cast<int>(e.bodySid), remark(i).get(), static_cast<long long>(e.offset),
             i + 1 < n ? "," : "", n > 3 ? "\n" : "");
  }
  s.cat("}");
  return s.releaseString();
}

// ---- queries ----

bool MxfRandomIdxNode::hasFooter() const {
  if (entries_.size() == 0) return false;
  MxfPartPackNode const* p = entries_.back().partition;
  // An entry recorded as a footer but not loaded answers false, which lets
  // MxfRootNode::getNextParseOffset() still send the parser there.
  return p && p->getId() == footerPart;
}

// Each probed entry competes for the smallest distance while the halving narrows. With offsets 0,
// 100, 200 and a request for 130, it probes 100 (distance 30), then 200 (distance 70), and answers
// 100. On equal distances the entry probed first wins. Offsets must be ascending.
MxfRandomIdxNode::Entry const* MxfRandomIdxNode::getPartitionEntryOf(unsigned long long offset) const {
  unsigned lo = 0, hi = entries_.size();
  Entry const* best = nullptr;
  unsigned long long bestDist = 0;
  while (lo < hi) {
    unsigned mid = lo + (hi - lo) / 2;
    Entry const& e = entries_[mid];
    unsigned long long d = e.offset > offset ? e.offset - offset : offset - e.offset;
    if (!best || d < bestDist) {
      best = &e;
      bestDist = d;
    }
    if (e.offset < offset) lo = mid + 1;
    else hi = mid;
  }
  return best;
}

MxfRandomIdxNode::Entry const* MxfRandomIdxNode::findEntryAt(unsigned long long offset) const {
  unsigned lo = 0, hi = entries_.size();
  while (lo < hi) {
    unsigned mid = lo + (hi - lo) / 2;
    Entry const& e = entries_[mid];
    if (e.offset == offset) return &e;
    if (e.offset < offset) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

unsigned MxfRandomIdxNode::getLoadedPartitionCount() const {
  // A negative count means unknown. The methods that change the entries or their pointers reset it
  // to -1, and the next query counts again; a new method that does so must reset it too.
  if (loadedCount_ < 0) {
    int n = 0;
    for (unsigned i = 0; i < entries_.size(); ++i)
      if (entries_[i].partition) ++n;
    loadedCount_ = n;
  }
  return static_cast<unsigned>(loadedCount_);
}

// ---- changes ----

void MxfRandomIdxNode::logSparse(char const* what, MxfPartPackNode::Type type, unsigned long long offset) const {
  if (klvDebug.on(smpte377rip_detail::kSparseNodes))
    debugMsg("sparse: %s partition off %s @%lld:\n%s\n", what, MxfPartPackNode::getName(type),
             static_cast<long long>(offset), toString().get());
}

// Entries made here have no partition pointer; update() fills it in later when it finds the same
// offset. Once the table has an entry, only footer and body types can add another, and a different
// type leaves it unchanged.
void MxfRandomIdxNode::initPartitionOffset(MxfPartPackNode::Type type, unsigned long long offset) {
  loadedCount_ = -1;
  char const* what = "";
  if (entries_.size() == 0) {
    what = "first";
    entries_.push_back(Entry(type, offset));
  } else if (type == MxfPartPackNode::typeFooter) {
    what = "append footer";
    Entry const& last = entries_.back();
    // A footer is added only behind a last entry of another type. If a footer is already last, its
    // offset is kept, and a different one is just reported.
    if (last.type != MxfPartPackNode::typeFooter)
      entries_.push_back(Entry(type, offset));
    else if (last.offset != offset)
      errorMsg("%s:rip.init(%lld), changes from %lld?\n", getMoviePath(), static_cast<long long>(offset),
               static_cast<long long>(last.offset));
  } else if (type == MxfPartPackNode::typeBody) {
    int greater = -1;
    bool found = false;
    // Finds either the same offset or the first larger one, which keeps the table ascending. With
    // 0, 500, 900, a body at 700 is inserted at index 2, one at 500 is dropped as known, and one
    // at 950 is appended.
    for (unsigned i = 0; i < entries_.size() && !found; ++i) {
      if (entries_[i].offset == offset) found = true;
      else if (greater < 0 && entries_[i].offset > offset) greater = static_cast<int>(i);
    }
    if (found) {
      what = "discard";
    } else if (greater < 0) {
      what = "append";
      entries_.push_back(Entry(type, offset));
    } else {
      what = "insert";
      entries_.insertAt(static_cast<unsigned>(greater), Entry(type, offset));
    }
  }
  logSparse(what, type, offset);
}

// Looks for the entry of p, first by halving in larger tables and then by a scan from the end,
// which also works out where a new entry belongs. Then it refreshes, appends or inserts. The entry
// is matched by pointer as well as by offset, because p may have moved since it was recorded.
void MxfRandomIdxNode::update(MxfPartPackNode* p) {
  loadedCount_ = -1;
  unsigned sid = p->getBodySid() ? p->getBodySid()->getSid() : 0;
  unsigned long long off = p->getFileOffset();
  int size = static_cast<int>(entries_.size());
  int found = -1, insertAt = -1, header = -1, footer = size;
  if (size > 5 && off != 0) {
    int lo = 0, hi = size - 1, probe = 0;
    do {
      probe = lo + (hi - lo) / 2;
      if (entries_[probe].offset >= off) hi = probe - 1;
      else lo = probe + 1;
    } while (entries_[probe].offset != off && lo <= hi);
    // After a miss, hi is the entry below off and lo the one above, and a partition that moved a
    // little is still recorded at one of them. With 0, 100, 200, 300, 400, 500 and p moved from
    // 300 to 320, the search ends with hi = 3, whose pointer is p.
    if (entries_[probe].offset == off) {
      if (!entries_[probe].partition || entries_[probe].partition == p) found = probe;
    } else if (hi >= 0 && hi < size && entries_[hi].partition == p) {
      found = hi;
    } else if (lo >= 0 && lo < size && entries_[lo].partition == p) {
      found = lo;
    }
  }
  MxfPartPackNode* next = p->getNextPartition();
  for (int i = size - 1; found < 0 && i >= 0; --i) {
    Entry const& e = entries_[i];
    // An entry at the same offset is taken over only if no partition is attached to it, so another
    // loaded partition does not lose its entry.
    if (e.partition == p || (!e.partition && e.offset == off)) {
      found = i;
      break;
    }
    // The new entry goes before the entry of the next partition, or between two offsets that
    // enclose it: for 0, 500 and off 300, index 1. If no place is found, insertAt stays -1 and the
    // entry is appended.
    if (next && e.partition == next) insertAt = i;
    else if (e.offset < off && i + 1 < size && entries_[i + 1].offset > off) insertAt = i + 1;
    else if (size == 1 && e.offset > off) insertAt = 0;
    if (e.partition && e.partition->getType() == MxfPartPackNode::typeFooter) footer = i;
    if (e.partition && e.partition->getType() == MxfPartPackNode::typeHeader) header = i;
  }
  // A header belongs at index 0 and a footer at the end. The scan stops at a match, so only the
  // entries it passed are judged, and a wrong order is logged without stopping the update.
  if (header > 0 || (footer < size - 1 && footer >= 0))
    errorMsg("%s:rip.update(): table[%d] has header=%d, footer=%d\n", getMoviePath(), size, header, footer);
  if (header == 0 && insertAt == 0)
    errorMsg("%s:rip.update(): inserting %s before header %s\n", getMoviePath(), p->getName(debugName),
             entries_[0].partition ? entries_[0].partition->getName(debugName) : "?");
  if (found < 0 && insertAt > 0 && p->getType() == MxfPartPackNode::typeHeader)
    errorMsg("%s:rip.update(): inserting header %s before rip[%d]=%s\n", getMoviePath(), p->getName(debugName),
             insertAt,
             entries_[insertAt].partition ? entries_[insertAt].partition->getName(debugName) : "?");
  char const* what;
  if (found >= 0) {
    what = "update";
    Entry& e = entries_[found];
    e.partition = p;
    e.type = p->getType();
    // Attaching the pointer or the type alone does not dirty the pack, since only offset and body
    // SID are written to the file.
    if (e.offset != off || e.bodySid != sid) {
      e.offset = off;
      e.bodySid = sid;
      setDirty();
    }
    // While encoding, the following partition has to name this one's offset as its previous
    // partition, so a move is passed on to it.
    if (found + 1 < size && isEncoding())
      if (MxfPartPackNode* after = entries_[found + 1].partition) after->setPrevPart(off);
  } else if (insertAt < 0) {
    what = "append";
    setDirty();
    entries_.push_back(Entry(p, sid, off));
  } else {
    what = "insert";
    setDirty();
    entries_.insertAt(static_cast<unsigned>(insertAt), Entry(p, sid, off));
    // The entry now behind the new one starts where p ends.
    if (static_cast<unsigned>(insertAt) + 1 < entries_.size()) p->setPartitionEnd(entries_[insertAt + 1].offset);
  }
  if (klvDebug.on(smpte377rip_detail::kSparseNodes)) debugMsg("sparse: %s %s:\n", what, p->toString().get());
}

void MxfRandomIdxNode::removeEntry(MxfPartPackNode const* p) {
  for (unsigned i = 0; i < entries_.size(); ++i) {
    if (entries_[i].partition != p) continue;
    if (klvDebug.on(smpte377rip_detail::kSparseNodes))
      debugMsg("sparse: remove %s:\n%s\n", p->toString().get(), toString().get());
    entries_.erase(i);
    loadedCount_ = -1;
    // After the erase, index i names the entry that followed. Its partition is linked to the one
    // before the gap: removing the middle of 0, 100, 200 makes the last point back to 0.
    if (i < entries_.size())
      if (MxfPartPackNode* q = entries_[i].partition) q->setPrevPart(i ? entries_[i - 1].offset : 0);
    return;
  }
}

// Only the pointers are cleared. Offset, type and body SID stay, so the table still lists a
// partition that is no longer in memory.
void MxfRandomIdxNode::removePartPtr(MxfPartPackNode* p) {
  for (unsigned i = 0; i < entries_.size(); ++i)
    if (entries_[i].partition == p) entries_[i].partition = nullptr;
  loadedCount_ = -1;
}

void MxfRandomIdxNode::removeSelf() {
  // The root has to forget this pack before the node leaves the tree, while getRoot() can still
  // reach it.
  if (MxfRootNode* root = getRoot())
    if (root->getRip() == this) root->notifyRemoveSelf(*this);
  MxfNode::removeSelf();
}
