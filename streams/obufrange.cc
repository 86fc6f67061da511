// Range operations on buffer descriptors: carve, copy, insert, replace, cut,
// obscure, reveal and coalesce. None copies bytes except the boundary merge
// of obufInsert2.
#include <climits>
#include <cstring>

#include "streams/obuf_p.h"

namespace {

// The segment that ends just before a segment of d (null for the first).
vendrix_obufSeg_t* predecessor(vendrix_OBUF* d, vendrix_obufSeg_t* seg) {
  // The chain is singly linked, so the predecessor is found by walking from the front. seg must be
  // on d's chain, because reaching it is what ends the walk.
  vendrix_obufSeg_t* prev = nullptr;
  for (vendrix_obufSeg_t* s = d->first; s != seg; s = s->next) prev = s;
  return prev;
}

// b is 64 bits wide, so the sum cannot wrap: a size of 2147483647 plus 1 compares as 2147483648
// and is refused.
bool sumFits(vendrix_OBUF const* a, long long b) { return a->size + b <= INT_MAX; }

// The boundary tidy of obufInsert2: the last segment of front and the first
// of back meet; when one fits into the other's hidden room next to it, its
// bytes are copied there and it goes. 0 when the room exists but cannot take
// the bytes (nothing changed).
int mergeBoundary(vendrix_OBUF* front, vendrix_OBUF* back, vendrix_obufCopyFn_t copy) {
  // Both chains must be non-empty; obufInsert2 checks both sizes before it calls.
  vendrix_obufSeg_t* f = front->last;
  vendrix_obufSeg_t* b = back->first;
  // Room in front of b is tried first. With f of 10 bytes and b at offset 16 with 16 hidden, the
  // bytes land at offset 6 and b keeps 6 hidden.
  if (f->length <= b->hiddenBefore) {
    int n = f->length;
    char* to = obufSegHost(b);
    char* from = obufSegHost(f);
    // hiddenBefore is only a count, so the offset must also leave n bytes inside the block.
    // Refusing here, before the first write, keeps both descriptors as they were.
    if (b->offset < n || to == nullptr || from == nullptr) return 0;
    to -= n;
    // Equal addresses mean the bytes already lie there, as when both segments are neighbours in
    // one block; then only the counts move.
    if (to != from) copy(to, from, static_cast<size_t>(n));
    b->hiddenBefore -= n;
    b->offset -= n;
    b->length += n;
    back->size += n;
    // f must be off the chain before its record is returned, and front->last has to step back to
    // the segment before it.
    vendrix_obufSeg_t* prev = predecessor(front, f);
    if (prev != nullptr) prev->next = nullptr;
    else front->first = nullptr;
    front->last = prev;
    // What front loses back has gained, so the combined size that obufInsert2 checked against
    // INT_MAX stays the same.
    front->size -= n;
    obObufFreeSeg(f);
  } else if (b->length <= f->hiddenAfter) {
    int n = b->length;
    char* to = obufSegHost(f);
    char* from = obufSegHost(b);
    long long end = static_cast<long long>(f->offset) + f->length + n;
    // The end of the grown segment is computed in 64 bits and must stay within the block, whatever
    // hiddenAfter claims.
    if (end > obufSourceBlockSize(f->blockId >> 28) || to == nullptr || from == nullptr) return 0;
    to += f->length;
    if (to != from) copy(to, from, static_cast<size_t>(n));
    f->hiddenAfter -= n;
    f->length += n;
    front->size += n;
    back->first = b->next;
    if (back->first == nullptr) back->last = nullptr;
    back->size -= n;
    obObufFreeSeg(b);
  }
  // Also reached when neither segment fits the other's room; nothing has moved then, and the
  // insert simply links the two chains.
  return 1;
}

}  // namespace

extern "C" {

// Whole segments are relinked into the new descriptor and at most one is split. A count beyond d's
// size takes everything, and a count of 0 gives an empty live descriptor.
vendrix_OBUF* obufCarve(vendrix_OBUF* d, int count) {
  if (!obufLive(d) || count < 0) return nullptr;
  // A carve that ends inside a segment needs a copy of it: its record and
  // the new descriptor's are taken together.
  bool split = false;
  // A dry run of the loop below: with segments of 100 and 100 and a count of 150, left falls to
  // 50, and the second segment, being longer, sets split.
  int left = count;
  for (vendrix_obufSeg_t* seg = d->first; seg != nullptr && left > 0 && !split; seg = seg->next) {
    split = seg->length > left;
    left -= seg->length;
  }
  void* records[2] = {nullptr, nullptr};
  // Without them, as a failed copy would after the moves it undoes:
  // nothing changes.
  if (!obObufTakeRecords(records, split ? 2 : 1)) return nullptr;
  auto* nd = static_cast<vendrix_OBUF*>(records[0]);
  std::memset(nd, 0, sizeof *nd);
  nd->source = d->source;
  while (count > 0 && d->first != nullptr) {
    vendrix_obufSeg_t* seg = d->first;
    if (seg->length <= count) {
      // The next pointer is read before obufAppendSeg, which clears it.
      d->first = seg->next;
      if (d->first == nullptr) d->last = nullptr;
      obufAppendSeg(nd, seg);
      d->size -= seg->length;
      nd->size += seg->length;
      count -= seg->length;
      continue;
    }
    // This record is present whenever the loop gets here, because the dry run made the same
    // comparison on the same chain.
    auto* copy = static_cast<vendrix_obufSeg_t*>(records[1]);
    *copy = *seg;
    copy->next = nullptr;
    // Two segments now view the block, and each gives up one reference when it is freed.
    obPoolManagerRefBlock(seg->blockId);
    copy->length = count;
    copy->hiddenAfter = 0;
    obufAppendSeg(nd, copy);
    // In the 150-byte example the copy keeps the first 50 bytes and this segment starts 50 further
    // on with 50 left. The bytes at the split are visible in the other half, so neither side may
    // count them as hidden.
    seg->offset += count;
    seg->length -= count;
    seg->hiddenBefore = 0;
    d->size -= count;
    nd->size += count;
    count = 0;
  }
  nd->marker = VX_OBUF_MARKER;
  return nd;
}

// Shares blocks instead of copying bytes. The range is clipped to what d holds, so an offset past
// the end gives an empty live descriptor.
vendrix_OBUF* obufCopy(vendrix_OBUF* d, int offset, int length) {
  if (!obufLive(d) || offset < 0 || length < 0) return nullptr;
  vendrix_OBUF* nd = obObufGetObuf();
  if (nd == nullptr) return nullptr;
  nd->source = d->source;
  vendrix_obufSeg_t* seg = d->first;
  // An offset equal to the length moves on, so the copy never begins with an empty piece of the
  // segment before.
  while (seg != nullptr && offset >= seg->length) {
    offset -= seg->length;
    seg = seg->next;
  }
  for (; seg != nullptr && length > 0; seg = seg->next, offset = 0) {
    vendrix_obufSeg_t* copy = obObufCopySeg(seg);
    if (copy == nullptr) {
      // Every copy made so far is already on nd's chain, so freeing nd also drops their block
      // references.
      obObufFreeObuf(nd);
      return nullptr;
    }
    copy->offset += offset;
    copy->length -= offset;
    if (offset > 0) copy->hiddenBefore = 0;
    // With segments of 100 and 100, offset 30 and length 100, the first copy holds 70 bytes and
    // the second is trimmed to 30.
    if (length < copy->length) {
      copy->length = length;
      copy->hiddenAfter = 0;
    }
    obufAppendSeg(nd, copy);
    nd->size += copy->length;
    length -= copy->length;
  }
  nd->marker = VX_OBUF_MARKER;
  return nd;
}

// On success src is consumed; on 0 it is still the caller's. Offset 0 puts src in front, while a
// negative offset or one at or past the end appends it.
int obufInsert(vendrix_OBUF* dst, vendrix_OBUF* src, int offset) {
  if (!obufLive(dst) || !obufLive(src) || dst == src || !sumFits(dst, src->size)) return 0;
  if (dst->first != nullptr && src->first != nullptr && offset > 0 && offset < dst->size) {
    vendrix_obufSeg_t* seg = dst->first;
    // The strict comparison stops at the segment that ends at offset, so an insert on a boundary
    // needs no split.
    while (seg->length < offset) {
      offset -= seg->length;
      seg = seg->next;
    }
    if (offset < seg->length) {  // split: the copy carries the part behind offset
      vendrix_obufSeg_t* back = obObufCopySeg(seg);
      if (back == nullptr) return 0;
      back->offset += offset;
      back->length -= offset;
      back->hiddenBefore = 0;
      seg->length = offset;
      seg->hiddenAfter = 0;
      back->next = seg->next;
      seg->next = back;
      if (dst->last == seg) dst->last = back;
    }
    src->last->next = seg->next;
    seg->next = src->first;
    if (dst->last == seg) dst->last = src->last;
  } else if (src->first != nullptr) {
    if (dst->first == nullptr) {
      dst->first = src->first;
      dst->last = src->last;
    } else if (offset == 0) {
      src->last->next = dst->first;
      dst->first = src->first;
    } else {
      dst->last->next = src->first;
      dst->last = src->last;
    }
  }
  // An empty dst takes over src's source; bytes from two different sources turn it into -1.
  if (dst->size == 0) dst->source = src->source;
  else if (src->size > 0 && src->source != dst->source) dst->source = -1;
  dst->size += src->size;
  // The segments belong to dst now. Emptying src first makes the free return only its record.
  src->first = src->last = nullptr;
  src->size = 0;
  obObufFreeObuf(src);
  return 1;
}

int obufInsert2(vendrix_OBUF* dst, vendrix_OBUF* src, int offset, vendrix_obufCopyFn_t copy) {
  if (!obufLive(dst) || !obufLive(src) || copy == nullptr || dst == src ||
      !sumFits(dst, src->size))
    return 0;
  if ((offset <= 0 || offset >= dst->size) && dst->size > 0 && src->size > 0) {
    bool srcInFront = offset == 0;
    // The merge can lengthen dst: appending at 100 to a dst that grew to 110 would land inside it,
    // whereas -1 still appends.
    if (!srcInFront) offset = -1;
    if (!mergeBoundary(srcInFront ? src : dst, srcInFront ? dst : src, copy)) return 0;
  }
  return obufInsert(dst, src, offset);
}

int obufReplace(vendrix_OBUF* dst, vendrix_OBUF* src, int offset) {
  if (!obufLive(dst) || !obufLive(src) || dst == src) return 0;
  // Near the end the cut is clipped: 20 bytes at offset 90 of 100 remove 10, then the insert
  // appends, giving 110.
  return obufCut(dst, offset, src->size) && obufInsert(dst, src, offset) ? 1 : 0;
}

int obufCutSUB(vendrix_OBUF* d, int offset, int length, int obscure, int keepWithPrevious) {
  if (!obufLive(d) || offset < 0 || length < 0) return 0;
  // Nothing to cut (a length of 0 would only split a segment in two).
  if (d->first == nullptr || offset > d->size || length == 0) return 1;
  vendrix_obufSeg_t* prev = nullptr;
  vendrix_obufSeg_t* seg = d->first;
  while (seg != nullptr && seg->length <= offset) {
    offset -= seg->length;
    prev = seg;
    seg = seg->next;
  }
  if (seg != nullptr && offset > 0) {
    // Added in 64 bits, since offset plus length may pass INT_MAX. A cut that ends exactly at the
    // segment's end is left to the tail case.
    if (static_cast<long long>(offset) + length < seg->length) {  // cut inside one segment
      vendrix_obufSeg_t* back = obObufCopySeg(seg);
      if (back == nullptr) return 0;
      back->offset = seg->offset + offset + length;
      back->length = seg->length - offset - length;
      back->hiddenBefore = 0;
      seg->length = offset;
      seg->hiddenAfter = 0;
      if (obscure) {
        // Only one half records the hidden bytes, so they cannot be revealed twice.
        if (keepWithPrevious) seg->hiddenAfter = length;
        else back->hiddenBefore = length;
      }
      back->next = seg->next;
      seg->next = back;
      if (d->last == seg) d->last = back;
      d->size -= length;
      return 1;
    }
    // Cutting 50 bytes at 80 from segments of 100 and 100 takes a tail of 20 here and leaves 30
    // for the front of the next segment.
    int tail = seg->length - offset;
    d->size -= tail;
    length -= tail;
    seg->length = offset;
    if (obscure) seg->hiddenAfter += tail;
    else seg->hiddenAfter = 0;
    prev = seg;
    seg = seg->next;
  }
  while (seg != nullptr && seg->length <= length) {  // whole segments go, even when obscuring
    vendrix_obufSeg_t* next = seg->next;
    length -= seg->length;
    d->size -= seg->length;
    obObufFreeSeg(seg);
    seg = next;
  }
  if (seg != nullptr && length > 0) {
    seg->offset += length;
    seg->length -= length;
    d->size -= length;
    if (obscure) seg->hiddenBefore += length;
    else seg->hiddenBefore = 0;
  }
  // The chain is joined once, after the freed segments are gone; with nothing left, first and last
  // both become null.
  if (prev != nullptr) prev->next = seg;
  else d->first = seg;
  if (seg == nullptr) d->last = prev;
  return 1;
}

int obufCut(vendrix_OBUF* d, int offset, int length) { return obufCutSUB(d, offset, length, 0, 0); }

int obufObscure(vendrix_OBUF* d, int offset, int length, int flag) {
  return obufCutSUB(d, offset, length, 1, flag);
}

void* obufReveal(vendrix_OBUF* d, int offset, int count) {
  // INT_MIN is refused because its negation does not fit an int.
  if (!obufLive(d) || offset < 0 || count == 0 || count == INT_MIN || d->first == nullptr ||
      offset > d->size)
    return nullptr;
  vendrix_obufSeg_t* prev = nullptr;
  vendrix_obufSeg_t* seg = d->first;
  while (seg != nullptr && seg->length <= offset) {
    offset -= seg->length;
    prev = seg;
    seg = seg->next;
  }
  // Any remainder means the offset is inside a segment; hidden bytes are reachable only at a
  // boundary.
  if (offset != 0) return nullptr;
  int n = count < 0 ? -count : count;
  if (!sumFits(d, n)) return nullptr;
  if (count < 0) {  // bytes hidden in front of the segment that starts here
    if (seg == nullptr || seg->hiddenBefore < n || seg->offset < n) return nullptr;
    char* start = obufSegHost(seg);
    if (start == nullptr) return nullptr;
    seg->hiddenBefore -= n;
    seg->offset -= n;
    seg->length += n;
    d->size += n;
    // start was taken before the offset moved, so the first revealed byte lies n in front of it.
    return start - n;
  }
  // bytes hidden behind the segment that ends here
  if (prev == nullptr || prev->hiddenAfter < n) return nullptr;
  long long end = static_cast<long long>(prev->offset) + prev->length + n;
  char* start = obufSegHost(prev);
  if (end > obufSourceBlockSize(prev->blockId >> 28) || start == nullptr) return nullptr;
  char* revealed = start + prev->length;
  prev->hiddenAfter -= n;
  prev->length += n;
  d->size += n;
  return revealed;
}

int obufCoalesce(vendrix_OBUF* d) {
  if (!obufLive(d)) return 0;
  for (vendrix_obufSeg_t* seg = d->first; seg != nullptr; seg = seg->next) {
    // Merging repeats on the same segment: pieces 0+10, 10+10 and 20+5 of one block end as 0+25.
    while (seg->next != nullptr && seg->next->blockId == seg->blockId &&
           seg->next->offset == seg->offset + seg->length) {
      vendrix_obufSeg_t* next = seg->next;
      seg->length += next->length;
      // The merged segment ends where next ended, so next's hidden room applies; hiddenBefore
      // stays seg's own.
      seg->hiddenAfter = next->hiddenAfter;
      seg->next = next->next;
      if (d->last == next) d->last = seg;
      obObufFreeSeg(next);
    }
  }
  return 1;
}

}  // extern "C"
