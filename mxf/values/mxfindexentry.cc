// Index entries: one entry decoded from and encoded into the file's layout,
// and the codecs that lend an array's entries out one at a time.
#include "mxf/values/mxfindexary.h"

#include <algorithm>

#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace mxfindexentry_detail {
constexpr unsigned kIndexEntry = 31;

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

void put32(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

unsigned get32(unsigned char const* p) {
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 |
         p[3];
}
}  // namespace mxfindexentry_detail

// ---- one entry ----

void MxfTypes::IndexEntry::reset() {
  BaseIndexEntry::reset();
  for (unsigned i = 0; i < sliceOffs_.size(); ++i) sliceOffs_[i] = 0;
  for (unsigned i = 0; i < posTable_.size(); ++i) posTable_[i] = Rational(1, 1);
}

void MxfTypes::IndexEntry::setSliceOff(unsigned i, unsigned long long offset) {
  if (i < sliceOffs_.size()) sliceOffs_[i] = static_cast<unsigned>(offset - getStreamOff());
}

bool MxfTypes::IndexEntry::decode(KlvBuffer& b, unsigned length) {
  if (length < 11 || !b.holds(11)) return false;
  // Only the bytes the window holds are read.
  b.removeInput(decode(b.ptrBegin(), std::min(length, b.nOccupied())));
  return true;
}

unsigned MxfTypes::IndexEntry::decode(unsigned char const* p, unsigned length) {
  if (length < 11) return 0;
  BaseIndexEntry::decode(p);
  // A stored entry shorter than its segment's counts ask for holds only
  // the first fields; the others read as 0 rather than from the next entry.
  unsigned at = 11;
  for (unsigned i = 0; i < sliceOffs_.size(); ++i) {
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
      posTable_[i] = Rational(0, 1);
    }
  }
  return at;
}

bool MxfTypes::IndexEntry::encode(unsigned char* dst, unsigned length) const {
  if (length < 11) return false;
  KlvBuffer out(dst, 11, KlvBuffer::emptyData, MediaAgent());
  if (!BaseIndexEntry::encode(out)) return false;
  unsigned at = 11;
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
  s.format("{{%s,0x%x},%d,%d,%lld", MxfTypes::toString(static_cast<IndexEntryFlags>(getFlags())).get(), getFlags(),
           getTemporalOff(), getKeyFrameOff(), static_cast<long long>(getStreamOff()));
  if (sliceOffs_.size()) {
    s.cat(",{");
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

// ---- codecs ----

bool MxfTypes::IndexEntryCodec::set(MediaAgent agent, Permission perm, MxfIndexAryValue& ary, unsigned i) {
  bool same = ary_ == &ary && pos_ == static_cast<long long>(i);
  if (write_ && !same) flushInternal(agent, static_cast<int>(i));
  bool writing = perm == permWrite || (same && write_);
  resize(ary.getNSlices(), ary.getNPosEntries());
  bool ok = true;
  if (!same) {
    if (perm == permWrite && !ary.initialized(i)) IndexEntry::reset();
    else ok = load(ary, i);
  }
  agent_ = agent;
  ary_ = &ary;
  pos_ = i;
  if (writing != write_) ary.setWriteFlag(*this, writing);
  ary.setInitialized(i);
  return ok;
}

bool MxfTypes::IndexEntryCodec::load(MxfIndexAryValue& ary, unsigned i) {
  VexmarPosix::JMutex* held = ary.pageIn();
  if (!held) {
    IndexEntry::reset();
    return false;
  }
  bool ok = false;
  if (unsigned char const* p = ary.getEntryPtrLokd(i)) {
    ok = decode(p, ary.getItemSize()) != 0;
  } else {
    logIfFalse(false, "IndexEntryCodec::load", __FILE__, __LINE__);
    IndexEntry::reset();
  }
  held->unlock();
  return ok;
}

bool MxfTypes::IndexEntryCodec::flushInternal(MediaAgent agent, int next) const {
  if (!write_) return true;
  if (!logIfFalse(ary_ != nullptr, "IndexEntryCodec::flush", __FILE__, __LINE__)) return false;
  mxfindexentry_detail::Hold hold(ary_->getLock());
  if (klvDebug.on(mxfindexentry_detail::kIndexEntry))
    debugMsg("IEC::flush(a=%s,i=%6d) flushes a=%s,i=%d,%s,%sdirty\n", agent.toString().get(), next,
             agent_.toString().get(), static_cast<int>(pos_), toString(valueText).get(), write_ ? "" : "!");
  unsigned char* p = pos_ >= 0 ? ary_->getEntryPtrLokd(static_cast<unsigned>(pos_)) : nullptr;
  if (!logIfFalse(p != nullptr, "IndexEntryCodec::flush", __FILE__, __LINE__)) return false;
  encode(p, ary_->getItemSize());
  write_ = false;
  return true;
}

void MxfTypes::IndexEntryCodec::reset() {
  flush(agent_);
  if (write_ && ary_) ary_->setWriteFlag(*this, false);
  agent_ = MediaAgent();
  ary_ = nullptr;
  pos_ = -1;
  IndexEntry::reset();
}
