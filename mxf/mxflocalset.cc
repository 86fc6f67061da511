// Registries of ids, label pairs, string values and the base of set
// values.
#include "mxf/mxflocalset.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/textutil.h"

// ---- item windows ----

bool MxfItemWindow::finish(bool ok) {
  // The place reached tells how much of the item the value took, since decoding moves the buffer's
  // begin offset.
  unsigned long long at = b_.beginOffset();
  if (ok) {
    unsigned long long end = start_ + length_;
    // A value that took 5 bytes of an 8-byte item starting at offset 100 stands at 105, so 3 more
    // bytes are removed. The test also keeps the unsigned difference from wrapping.
    if (at < end) b_.removeInput(end - at);
  } else if (at > start_) {
    b_.seekBackward(static_cast<unsigned>(at - start_));
  }
  return ok;
}

// ---- strings ----

MxfTypes::Utf16String::Utf16String(unsigned short const* units) {
  // A null pointer leaves no units at all, not even a zero unit.
  if (!units) return;
  // The test comes after the copy, so the closing zero unit is stored too and an empty input gives
  // one unit. The input must end in zero.
  do units_.push_back(*units);
  while (*units++);
}

void MxfTypes::Utf16String::set(char const* text) {
  units_.clear();
  auto const* p = reinterpret_cast<unsigned char const*>(text ? text : "");
  while (*p) {
    unsigned c = *p++;
    // The continuation bytes are tested in order, so the text's closing zero fails the test before
    // anything behind it is read. Bytes E2 82 AC give 0x2000, 0x80 and 0x2C, together 0x20AC. A
    // lead byte without its continuation bytes is stored as a unit of its own value.
    if (c >= 0xE0 && (p[0] & 0xC0) == 0x80 && (p[1] & 0xC0) == 0x80) {
      c = (c & 0x0F) << 12 | (p[0] & 0x3F) << 6 | (p[1] & 0x3F);
      p += 2;
    } else if (c >= 0xC0 && (p[0] & 0xC0) == 0x80) {
      c = (c & 0x1F) << 6 | (p[0] & 0x3F);
      p += 1;
    }
    units_.push_back(static_cast<unsigned short>(c));
  }
  // The zero unit counts in size() and getEncodeSize(): "ab" makes 3 units and 6 bytes, and a null
  // text makes 1 unit and 2 bytes.
  units_.push_back(0);
}

bool MxfTypes::Utf16String::encode(KlvBuffer& b) const {
  // Room for the whole string is checked first, so the loop doesn't start on a string it can't
  // finish.
  if (b.nUnoccupied() < getEncodeSize()) return b.append(nullptr, getEncodeSize());
  for (unsigned short u : units_) SmpteTypes::encode(u, b);
  return true;
}

bool MxfTypes::Utf16String::decode(KlvBuffer& b, unsigned length) {
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  // The division rounds down: 7 bytes make 3 units, and the byte left over is removed below. No
  // zero unit is added, so a decoded string may lack one.
  units_.assign(length / 2, 0);
  for (auto& u : units_) u = b.decodeUint16();
  if (length & 1) {
    b.removeInput(1);
    if (klvDebug.on(4)) warningMsg("odd-length utf-16 string: %s\n", toString().get());
  }
  return w.finish(true);
}

AutoPtr<char> MxfTypes::Utf16String::toString() const {
  FormatStr s("\"");
  for (unsigned short u : units_) {
    if (u == 0) break;
    if (u < 0x80) s += static_cast<unsigned char>(u);
    else if (u < 0x800) s.format("%c%c", 0xC0 | u >> 6, 0x80 | (u & 0x3F));
    else s.format("%c%c%c", 0xE0 | u >> 12, 0x80 | (u >> 6 & 0x3F), 0x80 | (u & 0x3F));
  }
  s.cat("\"");
  return s.releaseString();
}

bool MxfTypes::AsciiString::decode(KlvBuffer& b, unsigned length) {
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  // The copy does not move the buffer; finish() then removes the whole length. Zero bytes inside
  // the item are kept.
  bytes_.assign(reinterpret_cast<char const*>(b.ptrBegin()), length);
  return w.finish(true);
}

AutoPtr<char> MxfTypes::AsciiString::toString() const {
  // The text shown stops at the first zero byte, or at the end of the bytes if there is none.
  return FormatStr("\"%.*s\"", static_cast<int>(strnlen(bytes_.data(), bytes_.size())), bytes_.data())
      .releaseString();
}

// ---- set values ----

MxfSetValue::MxfSetValue(LocalSetMap const* map) {
  // Without a map the value keeps its defaults: no name, tag 0 and no node, so getType() answers
  // typeUnknown.
  if (!map) return;
  name_ = map->getName();
  tag_ = static_cast<uint16_t>(map->getTag());
  size_ = static_cast<uint16_t>(map->getTypeSize());
  node_ = MxfDataInit::getNode(map->getId());
}

// Only the name comes from the map; tag, size and node stay those of the other value. The name is
// held as a pointer, so its text must outlive this value.
MxfSetValue::MxfSetValue(LocalSetMap const& map, MxfSetValue const& other)
    : name_(map.getName()), tag_(other.tag_), size_(other.size_), node_(other.node_) {}

AutoPtr<char> MxfSetValue::toString() const {
  FormatStr s;
  if (name_) s.format("%s", name_);
  else s.format("tag=0x%04x", tag_);
  s.format(":%s", getName(getType()));
  if (!name_ && getType() == typeUnknown) s.format(":%db:%s", size_, node_ ? node_->getName() : "?");
  return s.releaseString();
}

bool MxfSetValue::decode(KlvBuffer&, unsigned) {
  errorMsg("MxfSetValue::decode() not overloaded\n");
  return false;
}

bool MxfSetValue::encode(KlvBuffer& b) {
  // The size comes from the virtual getValueSize(), so a compound value writes its current encoded
  // size and not size_. Tag and size make up the 4 bytes that getEncodeSize() adds.
  return SmpteTypes::encode(static_cast<unsigned short>(tag_), b) &&
         SmpteTypes::encode(static_cast<unsigned short>(getValueSize()), b);
}
