// The pieces of a user read request and their list.
#include "bufferio/buffertypes.h"

// ---- ReqChunk ----------------------------------------------------------------

BufferTypes::ReqChunk& BufferTypes::ReqChunk::operator=(ReqChunk& other) {
  // The source is not const because its buffer goes through takeFrom, while the other fields are
  // plainly assigned; this early return keeps a piece from taking from its own buffer.
  if (&other == this) return *this;
  req = other.req;
  align = other.align;
  buffer.takeFrom(other.buffer);
  state = other.state;
  copied = other.copied;
  return *this;
}

void BufferTypes::ReqChunk::reset() {
  req.reset();
  align.reset();
  state = notLocated;
  copied = false;
  buffer.freeMem();
}

// Cuts n bytes off the front of the aligned range; the request and its buffer shrink only by what
// the cut takes beyond the leading padding.
void BufferTypes::ReqChunk::trimLeft(int n) {
  // A negative n would turn into a huge unsigned count in the cast below.
  if (n < 0) {
    BIO_BKPT();
    return;
  }
  align.trimLeft(static_cast<uint64_t>(n));
  if (align.offset <= req.offset) return;
  // With align at 0, req at 100 for 1000 bytes and n=512, over is 412, leaving req at 512 with 588
  // bytes.
  uint64_t over = align.offset - req.offset;
  if (req.size <= over) {
    // The end must be read before the size is zeroed.
    req.offset = req.end();
    req.size = 0;
    buffer.freeMem();
    return;
  }
  req.trimLeft(over);
  buffer.trimLeft(static_cast<unsigned>(over));
  if (req.offset != align.offset) BIO_BKPT();
}

void BufferTypes::ReqChunk::trimRight(int n) {
  if (n < 0) {
    BIO_BKPT();
    return;
  }
  align.trimRight(static_cast<uint64_t>(n));
  if (align.end() >= req.end()) return;
  // With align ending at 4096, req at 3000 for 1000 bytes and n=512, over is 4000-3584=416,
  // leaving 584 bytes.
  uint64_t over = req.end() - align.end();
  if (req.size <= over) {
    req.size = 0;
    buffer.freeMem();
    return;
  }
  req.trimRight(over);
  buffer.trimRight(static_cast<int>(over));
  if (req.end() != align.end()) BIO_BKPT();
}

AutoPtr<char> BufferTypes::ReqChunk::toString() const {
  AutoPtr<char> a = align.toString();
  AutoPtr<char> r = req.toString();
  AutoPtr<char> b = buffer.toString();
  return FormatStr("{align=%s,req=%s,buf=%s,%s,cpy=%c}", a.get(), r.get(), b.get(), getName(state),
                   copied ? 't' : 'f');
}

// ---- ReqChunkList ------------------------------------------------------------------

BufferTypes::ReqChunk* BufferTypes::ReqChunkList::alloc() {
  // Slots are handed out in order and not cleaned here, so reset() has to leave them clean; pieces
  // beyond kPoolSize come from the heap.
  if (used < kPoolSize) return &pool[used++];
  return new ReqChunk();
}

void BufferTypes::ReqChunkList::addElem(unsigned n) {
  for (unsigned i = 0; i < n; ++i) list.append(alloc()->link);
}

BufferTypes::ReqChunk* BufferTypes::ReqChunkList::append(ReqChunk* after) {
  ReqChunk* p = alloc();
  if (after)
    list.append(p->link, after->link);
  else
    list.append(p->link);
  return p;
}

unsigned BufferTypes::ReqChunkList::getCount(ReqState s) const {
  unsigned n = 0;
  for (ReqChunk* p = getHead(); p; p = p->getNext())
    if (p->state == s) ++n;
  return n;
}

// Sums the sizes from the first offset and ignores gaps: 100+50 and 150+30 give 100+80, the true
// range only if the pieces adjoin in list order.
BufferTypes::DiskSegment BufferTypes::ReqChunkList::getReqSeg() const {
  ReqChunk* p = getHead();
  if (!p) return DiskSegment();
  DiskSegment seg(p->req.offset, 0);
  for (; p; p = p->getNext()) seg.size += p->req.size;
  return seg;
}

void BufferTypes::ReqChunkList::reset() {
  while (ReqChunk* p = list.popClient()) {
    if (isPoolPiece(p))
      p->reset();
    else
      delete p;
  }
  // Restarting the pool is sound only because the loop has unlinked every piece.
  used = 0;
  found = 0;
}

AutoPtr<char> BufferTypes::ReqChunkList::toString() const {
  FormatStr text("rcList[%d]={", static_cast<int>(size()));
  for (ReqChunk* p = getHead(); p; p = p->getNext()) {
    AutoPtr<char> t = p->toString();
    text.format("%s%s", p == getHead() ? "" : ",", t.get());
  }
  text.cat("}");
  return text.releaseString();
}

AutoPtr<char> BufferTypes::ReqChunkList::toString(ReqState s) const {
  unsigned n = getCount(s);
  FormatStr text("%s[%d]", getName(s), static_cast<int>(n));
  if (n) {
    text.cat("={");
    // The head may be in another state and skipped, so a flag decides the comma.
    bool first = true;
    for (ReqChunk* p = getHead(); p; p = p->getNext()) {
      if (p->state != s) continue;
      AutoPtr<char> t = p->toString();
      text.format("%s%s", first ? "" : ",", t.get());
      first = false;
    }
    text.cat("}");
  }
  return text.releaseString();
}
