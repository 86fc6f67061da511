// Index entries: one entry decoded from and encoded into the file's layout
// (the codecs that lend an array's entries out one at a time are the
// array's, mxf/tree/mxfindexary.cc).
#include "mxf/values/mxfindexentry.h"

#include <algorithm>

#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace mxfindexentry_detail {
// Most significant byte first, the order get32 reads: 0x00000102 becomes 00 00 01 02. The caller
// provides four bytes at p.
void put32(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

unsigned get32(unsigned char const* p) {
  // The casts come before the shifts so that a top byte of 0x80 or more does not shift into the
  // sign bit of an int.
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 |
         p[3];
}
}  // namespace mxfindexentry_detail

// ---- one entry ----

void MxfTypes::IndexEntry::reset() {
  // Only values are reset; the numbers of slices and position entries stay as resize left them.
  BaseIndexEntry::reset();
  for (unsigned i = 0; i < sliceOffs_.size(); ++i) sliceOffs_[i] = 0;
  for (unsigned i = 0; i < posTable_.size(); ++i) posTable_[i] = Rational(1, 1);
}

// Takes an absolute offset, so the Stream Offset must be set first: with 1000 there, 1500 is
// stored as 500. Changing the Stream Offset later does not adjust stored slices, and the
// difference is kept in 32 bits.
void MxfTypes::IndexEntry::setSliceOff(unsigned i, unsigned long long offset) {
  if (i < sliceOffs_.size()) sliceOffs_[i] = static_cast<unsigned>(offset - getStreamOff());
}

bool MxfTypes::IndexEntry::decode(KlvBuffer& b, unsigned length) {
  if (length < 11 || !b.holds(11)) return false;
  // Only the bytes the window holds are read.
  b.removeInput(decode(b.ptrBegin(), std::min(length, b.nOccupied())));
  return true;
}

// The slot counts decide what is read, so resize must come first. Two slices and one position
// entry need 11 + 8 + 8 = 27 bytes. With a length of 20, both slices are read, one byte remains,
// the position entry becomes 0/1 and 19 is returned.
unsigned MxfTypes::IndexEntry::decode(unsigned char const* p, unsigned length) {
  if (length < 11) return 0;
  BaseIndexEntry::decode(p);
  // A stored entry shorter than its segment's counts ask for holds only
  // the first fields; the others read as 0 rather than from the next entry.
  unsigned at = 11;
  for (unsigned i = 0; i < sliceOffs_.size(); ++i) {
    // at never passes length, so the unsigned subtraction cannot wrap.
    if (length - at >= 4) {
      sliceOffs_[i] = mxfindexentry_detail::get32(p + at);
      at += 4;
    } else {
      sliceOffs_[i] = 0;
    }
  }
  for (unsigned i = 0; i < posTable_.size(); ++i) {
    if (length - at >= 8) {
      posTable_[i].reset(mxfindexentry_detail::get32(p + at), mxfindexentry_detail::get32(p + at + 4));
      at += 8;
    } else {
      // An absent entry is 0/1 here, unlike the 1/1 that reset and resize give.
      posTable_[i] = Rational(0, 1);
    }
  }
  return at;
}

bool MxfTypes::IndexEntry::encode(unsigned char* dst, unsigned length) const {
  if (length < 11) return false;
  // A buffer laid over the first 11 bytes of dst lets the base class write its fields in place.
  KlvBuffer out(dst, 11, KlvBuffer::emptyData, MediaAgent());
  if (!BaseIndexEntry::encode(out)) return false;
  unsigned at = 11;
  // Stops at the first slice that does not fit. Fewer than four bytes are then left, so the next
  // loop writes no position entry either and the fields stay in file order.
  for (unsigned i = 0; i < sliceOffs_.size() && length - at >= 4; ++i, at += 4)
    mxfindexentry_detail::put32(dst + at, sliceOffs_[i]);
  for (unsigned i = 0; i < posTable_.size() && length - at >= 8; ++i, at += 8) {
    mxfindexentry_detail::put32(dst + at, static_cast<unsigned>(posTable_[i].numerator()));
    mxfindexentry_detail::put32(dst + at + 4, static_cast<unsigned>(posTable_[i].denominator()));
  }
  return true;
}

AutoPtr<char> MxfTypes::IndexEntry::toString(StringType type) const {
  FormatStr s(128);
  if (type == legendText) {
    s.cat("{{flags},timeOff,keyOff,strmOff}");
    if (sliceOffs_.size()) s.format(",{sliceOff[%d]}", static_cast<int>(sliceOffs_.size()));
    if (posTable_.size()) s.format(",{pos[%d]}", static_cast<int>(posTable_.size()));
    return s.releaseString();
  }
  // The outer brace opened here is closed after the optional groups; a group with no slots is left
  // out altogether.
  s.format("{{%s,0x%x},%d,%d,%lld", MxfTypes::toString(static_cast<IndexEntryFlags>(getFlags())).get(), getFlags(),
           getTemporalOff(), getKeyFrameOff(), static_cast<long long>(getStreamOff()));
  if (sliceOffs_.size()) {
    s.cat(",{");
    // The comma follows each slice but the last, so 500 and 900 print as "{500,900}".
    for (unsigned i = 0; i < sliceOffs_.size(); ++i)
      s.format("%d%s", static_cast<int>(sliceOffs_[i]), i + 1 < sliceOffs_.size() ? "," : "");
    s.cat("}");
  }
  if (posTable_.size()) {
    s.cat(",{");
    for (unsigned i = 0; i < posTable_.size(); ++i) {
      if (i) s.cat(",");
      s += posTable_[i].toString();
    }
    s.cat("}");
  }
  s.cat("}");
  return s.releaseString();
}
