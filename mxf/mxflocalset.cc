// Registries of ids, label pairs, string values and the base of set
// values.
#include "mxf/mxflocalset.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/textutil.h"

// ---- item windows ----

bool MxfItemWindow::finish(bool ok) {
  unsigned long long at = b_.beginOffset();
  if (ok) {
    unsigned long long end = start_ + length_;
    if (at < end) b_.removeInput(end - at);
  } else if (at > start_) {
    b_.seekBackward(static_cast<unsigned>(at - start_));
  }
  return ok;
}

// ---- registries ----

AutoPtr<char> MxfTypes::Instance::toString() const {
  return FormatStr("%s#%u", MxfTypes::getName(type_), number_).releaseString();
}

AutoPtr<char> MxfTypes::toString(StreamInstance const* inst) {
  if (!inst) return FormatStr("sid=nil").releaseString();
  return FormatStr("sid=%d", static_cast<int>(inst->getSid())).releaseString();
}

MxfTypes::UuidInstance* MxfTypes::IdRegistry::registerValue(GenericUuid id, bool complain) {
  for (auto const& i : uuids_)
    if (i->getId() == id) {
      if (complain) errorMsg("non-unique uuid registered: %s\n", id.toString().get());
      return i.get();
    }
  uuids_.emplace_back(new UuidInstance(id, static_cast<unsigned>(uuids_.size() + 1)));
  return uuids_.back().get();
}

MxfTypes::UmidInstance* MxfTypes::IdRegistry::registerValue(GenericUmid id, bool complain) {
  for (auto const& i : umids_)
    if (i->getId() == id) {
      if (complain) errorMsg("non-unique umid registered: %s\n", id.toString().get());
      return i.get();
    }
  umids_.emplace_back(new UmidInstance(id, static_cast<unsigned>(umids_.size() + 1)));
  return umids_.back().get();
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::findStream(unsigned sid) {
  if (sid == 0) return nullptr;
  for (auto const& s : streams_)
    if (s->getSid() == sid) return s.get();
  return nullptr;
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::registerStream(unsigned sid) {
  if (sid == 0) return nullptr;
  if (StreamInstance* s = findStream(sid)) return s;
  streams_.emplace_back(new StreamInstance(sid, static_cast<unsigned>(streams_.size() + 1)));
  return streams_.back().get();
}

MxfTypes::StreamInstance* MxfTypes::StreamRegistry::createStream() {
  unsigned sid = 1;
  while (findStream(sid)) ++sid;
  return registerStream(sid);
}

// ---- label pairs ----

MxfTypes::ULPair::Name& MxfTypes::ULPair::Name::operator=(char const* alias) {
  alias_ = alias;
  reset();
  return *this;
}

MxfTypes::ULPair::Name& MxfTypes::ULPair::Name::operator=(Name const& other) {
  if (this == &other) return *this;
  alias_ = other.alias_;
  for (unsigned i = 0; i < 2; ++i)
    text_[i] = other.text_[i].get() ? System::copy(other.text_[i].get()) : nullptr;
  return *this;
}

void MxfTypes::ULPair::Name::reset() {
  text_[0] = nullptr;
  text_[1] = nullptr;
}

MxfTypes::ULPair::ULPair(KnownLabel id) : sortId_(id) {
  if (id != keyUnknown) setUL(id);
}

MxfTypes::ULPair::ULPair(ULPair const& o) : sortId_(o.sortId_), ul_(o.ul_), node_(o.node_) {}

MxfTypes::ULPair& MxfTypes::ULPair::operator=(ULPair const& o) {
  if (this == &o) return *this;
  sortId_ = o.sortId_;
  ul_ = o.ul_;
  node_ = o.node_;
  name_ = o.name_;
  return *this;
}

void MxfTypes::ULPair::setUL(KnownLabel id) {
  MxfDataInit::ensureInit();
  sortId_ = id;
  node_ = MxfDataInit::getNode(id);
  if (node_) ul_ = node_->ulRef();
  name_.reset();
}

bool MxfTypes::ULPair::decode(KlvBuffer& b, unsigned length) {
  if (length < 16 || b.nOccupied() < 16) return false;
  UL ul;
  ULNode* node = SmpteTypes::decodeUL(b, ul);
  if (!node) {
    b.seekBackward(16);
    return false;
  }
  ul_ = ul;
  node_ = node;
  int id = node->getId();
  if (id >= 1 && id < knownLabelCount) sortId_ = static_cast<KnownLabel>(id);
  name_.reset();
  return true;
}

AutoPtr<char> MxfTypes::ULPair::makeName(NameType type, unsigned index) const {
  if (!name_.alias() && !node_) return ul_.toString();
  char const* base = name_.alias() ? name_.alias() : node_->getName();
  if (!base) base = "?";
  FormatStr s;
  if (index == 0) s.format("%s", base);
  else s.format("%s%d", base, static_cast<int>(index) - 1);
  if (type == debugName) {
    if (node_ && node_->version() != ul_.version()) s.format("(v!=0x%X)", node_->version());
    s.format("(%s)", ul_.toString().get());
  }
  return s.releaseString();
}

char const* MxfTypes::ULPair::getName(NameType type, unsigned index) const {
  AutoPtr<char>& slot = name_.text(type);
  if (!slot.get()) slot = makeName(type, index);
  return slot.get();
}

char const* MxfTypes::ULPair::getName(unsigned index) const {
  return getName(klvDebug.on(14) ? debugName : plainName, index);
}

AutoPtr<char> MxfTypes::ULPair::toString() const { return System::copy(getName(0u)); }

// ---- strings ----

MxfTypes::Utf16String::Utf16String(unsigned short const* units) {
  if (!units) return;
  do units_.push_back(*units);
  while (*units++);
}

void MxfTypes::Utf16String::set(char const* text) {
  units_.clear();
  auto const* p = reinterpret_cast<unsigned char const*>(text ? text : "");
  while (*p) {
    unsigned c = *p++;
    if (c >= 0xE0 && (p[0] & 0xC0) == 0x80 && (p[1] & 0xC0) == 0x80) {
      c = (c & 0x0F) << 12 | (p[0] & 0x3F) << 6 | (p[1] & 0x3F);
      p += 2;
    } else if (c >= 0xC0 && (p[0] & 0xC0) == 0x80) {
      c = (c & 0x1F) << 6 | (p[0] & 0x3F);
      p += 1;
    }
    units_.push_back(static_cast<unsigned short>(c));
  }
  units_.push_back(0);
}

bool MxfTypes::Utf16String::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() < getEncodeSize()) return b.append(nullptr, getEncodeSize());
  for (unsigned short u : units_) SmpteTypes::encode(u, b);
  return true;
}

bool MxfTypes::Utf16String::decode(KlvBuffer& b, unsigned length) {
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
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
  bytes_.assign(reinterpret_cast<char const*>(b.ptrBegin()), length);
  return w.finish(true);
}

AutoPtr<char> MxfTypes::AsciiString::toString() const {
  return FormatStr("\"%.*s\"", static_cast<int>(strnlen(bytes_.data(), bytes_.size())), bytes_.data())
      .releaseString();
}

// ---- set values ----

MxfSetValue::MxfSetValue(LocalSetMap const* map) {
  if (!map) return;
  name_ = map->getName();
  tag_ = static_cast<uint16_t>(map->getTag());
  size_ = static_cast<uint16_t>(map->getTypeSize());
  node_ = MxfDataInit::getNode(map->getId());
}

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
  return SmpteTypes::encode(static_cast<unsigned short>(tag_), b) &&
         SmpteTypes::encode(static_cast<unsigned short>(getValueSize()), b);
}
