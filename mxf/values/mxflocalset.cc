// Item windows and the item list of a local set.
#include "mxf/values/mxflocalset.h"

#include <cstring>
#include <vector>

#include "foundation/formatstr.h"
#include "mxf/values/mxfplainvals.h"

// ---- item windows ----

bool MxfItemWindow::finish(bool ok) {
  // The buffer's position shows how far the value read. For an item at offset 100 with 8 value
  // bytes, a value taken after 5 bytes has its remaining 3 removed, and one refused at 105 is
  // wound back by 5. A value that already stands at the matching edge moves nothing.
  unsigned long long at = b_.beginOffset();
  if (ok) {
    unsigned long long end = start_ + length_;
    if (at < end) b_.removeInput(end - at);
  } else if (at > start_) {
    b_.seekBackward(static_cast<unsigned>(at - start_));
  }
  return ok;
}

// ---- local sets ----

namespace mxflocalset_detail {

constexpr unsigned kKlvErrorsBit = 4;
constexpr unsigned kCodecDetailBit = 5;

// Whether the decoded value writes its item back as it was read: the same
// size, and the same bytes when encoded into scratch.
bool writesBack(MxfSetValue const& v, unsigned char const* raw, unsigned length, std::vector<unsigned char>& scratch) {
  // The 4 is the tag and length in front of each value. Sizes are compared first, so scratch is
  // exactly as large as the item that is about to be written.
  if (v.getEncodeSize() != length + 4) return false;
  scratch.resize(length + 4);
  KlvBuffer out(scratch.data(), length + 4, KlvBuffer::emptyData, MediaAgent());
  if (!v.encode(out) || out.nOccupied() != length + 4) return false;
  // Only the value bytes are compared, because raw starts behind the item's prefix while the trial
  // output includes it.
  return memcmp(scratch.data() + 4, raw, length) == 0;
}

}  // namespace mxflocalset_detail

MxfSetValue* MxfLocalSet::getValue(unsigned tag) {
  for (unsigned i = 0; i < items_.size(); ++i)
    if (items_[i]->getTag() == tag) return items_[i].get();
  return nullptr;
}

// An item without a dictionary node reports keyUnknown, so asking for that label finds the first
// such item.
MxfSetValue* MxfLocalSet::getValue(KnownLabel label) {
  for (unsigned i = 0; i < items_.size(); ++i)
    if (items_[i]->getId() == label) return items_[i].get();
  return nullptr;
}

// The maps_ test sits in the loop condition, so a set without an item table simply answers null.
MxfTypes::LocalSetMap const* MxfLocalSet::getMap(unsigned tag) const {
  for (unsigned i = 0; maps_ && i < maps_->size(); ++i)
    if ((*maps_)[i].getTag() == tag) return &(*maps_)[i];
  return nullptr;
}

MxfTypes::LocalSetMap const* MxfLocalSet::getMap(KnownLabel label) const {
  for (unsigned i = 0; maps_ && i < maps_->size(); ++i)
    if ((*maps_)[i].getId() == label) return &(*maps_)[i];
  return nullptr;
}

// Each item's size includes its 4-byte prefix, so this sum is the smallest limit with which encode
// can write the whole set.
unsigned MxfLocalSet::getEncodeSize() const {
  unsigned n = 0;
  for (unsigned i = 0; i < items_.size(); ++i) n += items_[i]->getEncodeSize();
  return n;
}

AutoPtr<char> MxfLocalSet::toString() const {
  // Tag order; equal tags keep set order.
  std::vector<MxfSetValue const*> order;
  for (unsigned i = 0; i < items_.size(); ++i) {
    // The <= steps past equal tags, which keeps the insertion stable: tags 5, 2, 5 come out as 2,
    // first 5, second 5.
    auto at = order.begin();
    while (at != order.end() && (*at)->getTag() <= items_[i]->getTag()) ++at;
    order.insert(at, items_[i].get());
  }
  FormatStr s("set[%d]={", static_cast<int>(items_.size()));
  for (size_t i = 0; i < order.size(); ++i) {
    if (i) s.cat(",");
    if (items_.size() > 5) s.cat("\n    ");
    s += order[i]->toString();
  }
  s.cat("}");
  return s.releaseString();
}

bool MxfLocalSet::decode(MxfNode const* primer, IdRegistry& registry, MxfNode* owner, KlvBuffer& b,
                         unsigned length) {
  bool ok = true;
  if (!b.holds(length)) {
    if (klvDebug.on(mxflocalset_detail::kKlvErrorsBit))
      errorMsg("MxfLocalSet::decode: %u bytes of set value, %u held @%lld\n", length, b.nOccupied(),
               static_cast<long long>(b.beginOffset()));
    // With too few bytes held, decoding goes on over what is there. Those items still join the
    // set, but the result is already false.
    length = b.nOccupied();
    ok = false;
  }
  // One prototype serves all items. decodePrefix refills it for each item, and create then builds
  // the value from it, so the two calls must stay in this order.
  MxfSetValue prototype(nullptr);
  std::vector<unsigned char> scratch;
  unsigned long long start = b.beginOffset();
  unsigned used = 0;
  // An item needs at least its 4-byte prefix. With length 30 and items of 12 and 16 bytes, the
  // loop stops at 28 and the last 2 bytes are removed after it.
  while (used + 4 <= length) {
    unsigned long long itemAt = b.beginOffset();
    // decodePrefix returns the full item size, so taking off 4 leaves the value's length. Passing
    // length - used lets it cut an item at the end of the set.
    unsigned valueLength = prototype.decodePrefix(primer, b, length - used) - 4;
    unsigned long long valueAt = itemAt + 4;
    // Taken before decoding, which moves the buffer's start past the value; writesBack needs these
    // original bytes.
    unsigned char const* raw = b.ptrBegin();
    AutoPtr<MxfSetValue> value = prototype.create(owner, primer, maps_);
    // An index entry array keeps its entries as read and writes the room
    // beyond them as zeros; a trial encode would also move the file offset
    // it pages its entries in from, so it is not tried.
    if (!value->decode(b, valueLength, registry)) {
      // The failed value is still appended below and the loop continues, so one bad item costs
      // only the result, not the items behind it.
      ok = false;
    } else if (value->allowsTrialEncode() &&
               !mxflocalset_detail::writesBack(*value, raw, valueLength, scratch)) {
      // A value that reads fewer bytes than its item, or that would write
      // other bytes, is kept as the item's bytes so a rewrite keeps it.
      if (klvDebug.on(mxflocalset_detail::kKlvErrorsBit))
        errorMsg("MxfLocalSet::decode: %s does not encode as read (%ub) @%lld, kept as bytes\n",
                 value->toString(detailFull).get(), valueLength, static_cast<long long>(itemAt));
      // The name and tag are gathered before the assignment below gives up the first value.
      LocalSetMap named = LocalSetMap::create(value->getItemName(), prototype.getTag(), keyUnknown);
      value = new MxfUnknownSetVal(named, prototype);
      // The first decode has consumed the value, so the buffer returns to its first byte before
      // the bytes are read again.
      b.seekInput(valueAt);
      value->decode(b, valueLength);
    }
    if (klvDebug.on(mxflocalset_detail::kCodecDetailBit))
      debugMsg("  decode[%d]: %db@%lld,K=0x%x%s %s\n", static_cast<int>(items_.size()),
               static_cast<int>(valueLength + 4), static_cast<long long>(itemAt), prototype.getTag(),
               ok ? "" : " (failed)", value->toString().get());
    items_.push_back(value);
    // Every item is read from its declared place.
    b.seekInput(valueAt + valueLength);
    // Derived from the buffer's position: a set starting at 1000 whose first item takes 12 bytes
    // is at 1012, so used is 12.
    used = static_cast<unsigned>(b.beginOffset() - start);
  }
  if (used < length) b.removeInput(length - used);
  return ok;
}

bool MxfLocalSet::encode(KlvBuffer& b, unsigned limit) const {
  unsigned left = limit;
  for (unsigned i = 0; i < items_.size(); ++i) {
    MxfSetValue const& item = *items_[i];
    unsigned size = item.getEncodeSize();
    if (klvDebug.on(mxflocalset_detail::kCodecDetailBit))
      debugMsg("  encode[%d]: %db@%lld %s\n", static_cast<int>(i), static_cast<int>(left),
               static_cast<long long>(b.endOffset()), item.toString().get());
    // The size is tested first, so an item that does not fit is never started. With limit 20 and
    // items of 12 and 10 bytes, the first is written, 8 remain, and the second ends the call with
    // false.
    char const* why = left < size ? "too large" : item.encode(b) ? nullptr : "encode fail";
    if (why) {
      if (klvDebug.on(mxflocalset_detail::kKlvErrorsBit))
        debugMsg("MxfLocalSet::encode(%d) on elem[%dof%d]=%s,sz=%d,left=%d,%s\n", static_cast<int>(limit),
                 static_cast<int>(i), static_cast<int>(items_.size()), item.toString().get(), static_cast<int>(size),
                 static_cast<int>(left), why);
      return false;
    }
    left -= size;
  }
  return true;
}

void MxfLocalSet::replace(MxfSetValue* value) {
  if (!value) return;
  bool lastSeen = false;
  for (unsigned i = 0; i < items_.size(); ++i) {
    // Updated before the tag test so that the matching item's own mark counts. The mark passes to
    // the new value only if the replaced item is the final one.
    lastSeen = lastSeen || items_[i]->isLast();
    if (items_[i]->getTag() != value->getTag()) continue;
    if (lastSeen && i + 1 == items_.size()) value->setLast();
    items_[i] = value;
    return;
  }
  bool anyLast = false;
  for (unsigned i = 0; i < items_.size(); ++i) anyLast = anyLast || items_[i]->isLast();
  // Keeps the final item in place: adding C to A, B with B marked gives A, C, B.
  if (anyLast) items_.insertAt(items_.size() - 1, AutoPtr<MxfSetValue>(value));
  else items_.push_back(AutoPtr<MxfSetValue>(value));
}

namespace mxflocalset_detail {
// Whether v is of the primitive class that the integer or boolean type t
// selects, so a number can be stored into it in place.
bool holdsPrimitive(MxfSetValue const& v, MxfTypes::TypeId t) {
  // A failed cast gives null and so false. The class is tested besides the type because the base
  // class's setValue stores nothing.
  switch (t) {
    case MxfTypes::typeBool: return dynamic_cast<MxfPrimitiveSetVal<bool, 1> const*>(&v);
    case MxfTypes::typeUint8: return dynamic_cast<MxfPrimitiveSetVal<unsigned char, 1> const*>(&v);
    case MxfTypes::typeInt8: return dynamic_cast<MxfPrimitiveSetVal<signed char, 1> const*>(&v);
    case MxfTypes::typeUint16: return dynamic_cast<MxfPrimitiveSetVal<unsigned short, 2> const*>(&v);
    case MxfTypes::typeInt16: return dynamic_cast<MxfPrimitiveSetVal<short, 2> const*>(&v);
    case MxfTypes::typeInt32: return dynamic_cast<MxfPrimitiveSetVal<int, 4> const*>(&v);
    case MxfTypes::typeUint32:
    case MxfTypes::typeUint32Hex: return dynamic_cast<MxfPrimitiveSetVal<unsigned int, 4> const*>(&v);
    case MxfTypes::typeInt64: return dynamic_cast<MxfPrimitiveSetVal<long long, 8> const*>(&v);
    case MxfTypes::typeUint64: return dynamic_cast<MxfPrimitiveSetVal<unsigned long long, 8> const*>(&v);
    default: return false;
  }
}
}  // namespace mxflocalset_detail

void MxfLocalSet::replace(MxfSetValue const& value) {
  MxfSetValue* existing = getValue(value.getTag());
  TypeId type = value.getType();
  // Storing in place keeps the item object, its position and its last mark, so pointers to it stay
  // valid.
  if (existing && existing->getType() == type && mxflocalset_detail::holdsPrimitive(*existing, type)) {
    switch (type) {
      case typeBool: existing->setValue(value.getBool()); return;
      case typeUint8: existing->setValue(value.getUint8()); return;
      case typeInt8: existing->setValue(value.getInt8()); return;
      case typeUint16: existing->setValue(value.getUint16()); return;
      case typeInt16: existing->setValue(value.getInt16()); return;
      case typeInt32: existing->setValue(value.getInt32()); return;
      case typeInt64: existing->setValue(value.getInt64()); return;
      // Only typeUint32, typeUint32Hex and typeUint64 get here, since holdsPrimitive has refused
      // every type not listed above.
      default: existing->setValue(value.getUint64()); return;
    }
  }
  // clone answers null for values it cannot copy; the pointer form of replace ignores null, so the
  // set then stays as it was.
  replace(value.clone());
}

bool MxfLocalSet::setLast(MxfSetValue* value) {
  unsigned n = items_.size();
  if (n == 0) return false;
  // A mark on the final item is not moved: the answer is true only if that item is the value asked
  // for.
  if (items_[n - 1]->isLast()) return items_[n - 1].get() == value;
  if (value) value->setLast();
  if (items_[n - 1].get() == value) return true;
  for (unsigned i = 0; i + 1 < n; ++i) {
    if (items_[i].get() != value) continue;
    // keep holds the item while its slot is overwritten. Moving B in A, B, C, D shifts C and D
    // down and gives A, C, D, B.
    AutoPtr<MxfSetValue> keep = items_[i];
    for (unsigned j = i; j + 1 < n; ++j) items_[j] = items_[j + 1];
    items_[n - 1] = keep;
    return true;
  }
  return false;
}

void MxfLocalSet::copyFrom(MxfLocalSet const& other) {
  for (unsigned i = 0; i < other.items_.size(); ++i) {
    MxfSetValue const& item = *other.items_[i];
    switch (item.getType()) {
      case typeUnknown:
      case typeUuid:
      case typeUmid:
      case typeWeakRef:
      case typeStrongRef:
      case typeStrongRefs: continue;
      default: break;
    }
    // Tested against the growing set, so of several items in other with the same tag only the
    // first is added.
    if (hasTag(item.getTag())) continue;
    replace(item.clone());
  }
}

void MxfLocalSet::moveFrom(MxfLocalSet& other) {
  // Without this test, moving a set onto itself would end in the reset below and empty it.
  if (&other == this) return;
  // The former items give way to those of other, in the same order; maps_ is left alone, so each
  // set keeps its own item table.
  items_.resize(other.items_.size());
  for (unsigned i = 0; i < other.items_.size(); ++i) items_[i] = other.items_[i];
  other.items_.reset();
}

void MxfLocalSet::removeItem(unsigned index) { items_.erase(index); }

bool MxfLocalSet::removeTag(unsigned tag) {
  for (unsigned i = 0; i < items_.size(); ++i)
    if (items_[i]->getTag() == tag) {
      // Only the first match goes, and the loop ends at once because the erase has changed the
      // list it walks.
      items_.erase(i);
      return true;
    }
  return false;
}

bool MxfLocalSet::remove(KnownLabel label) {
  for (unsigned i = 0; i < items_.size(); ++i)
    if (items_[i]->getId() == label) {
      items_.erase(i);
      return true;
    }
  return false;
}
