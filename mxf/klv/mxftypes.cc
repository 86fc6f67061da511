// Names, value types and sizes of the known labels, and the loading of the
// built-in key table into the label dictionary.
#include "mxf/klv/mxftypes.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace mxftypes_detail {

// The name and static octet size of one value type. Size 0 marks a value whose length varies.
struct TypeInfo {
  char const* name;
  unsigned size;
};
// Indexed directly by TypeId, so the rows must stand in the order of that enumeration.
TypeInfo const kTypes[] = {
    {"unknown", 1},        {"bool", 1},           {"uint8", 1},
    {"int8", 1},           {"uint16", 2},         {"int16", 2},
    {"int32", 4},          {"uint32", 4},         {"uint32-hex", 4},
    {"int64", 8},          {"uint64", 8},         {"uint32Array", 0},
    {"uint8Array", 0},     {"24ByteArray", 0},    {"timestamp", 8},
    {"UUID", 16},          {"UMID", 32},          {"streamID", 4},
    {"version", 2},        {"prodVersion", 10},   {"UL", 16},
    {"ULBatch", 0},        {"weakRef", 0},        {"strongRef", 16},
    {"strongRefs", 0},     {"UTF16String", 0},    {"asciiString", 0},
    {"languageCode", 0},   {"rational", 8},       {"signalStd", 1},
    {"frameLayout", 1},    {"vidLineMap", 16},    {"chromaSite", 1},
    {"deltaArray", 0},     {"indexArray", 0},     {"mpegContent", 0},
    {"avcContent", 0},     {"avcSpsArray", 0},    {"avcPpsArray", 0},
    {"peakEnvelope", 0},   {"binaryString", 0},   {"405M timecode", 0},
    {"orientation", 1},    {"rgbaLayout", 16},    {"palette", 1},
    {"j2kCapability", 2},  {"j2kComponentSizingArray", 0}, {"j2kCodingStyleDefault", 0},
    {"j2kQuantizationDefault", 0},
};
// This catches a missing or surplus row but not two swapped ones, which would still compile and
// give both types the wrong name and size.
static_assert(sizeof kTypes / sizeof kTypes[0] == MxfTypes::typeIdCount, "one entry per value type");

struct LabelName {
  MxfTypes::KnownLabel id;
  char const* name;
};
// The KnownLabel enumeration expands the same include, so a label added there gets its id and its
// name together.
LabelName const kLabelNames[] = {
#define VX_KNOWN_LABEL(id, name) {MxfTypes::id, name},
#include "mxf/klv/knownlabels.inc"
#undef VX_KNOWN_LABEL
};

// A name table built once, on first use, and checked for gaps.
template <unsigned N> struct NameTable {
  char const* names[N] = {};
};

// The static local is filled by a lambda, so the first caller builds the table and concurrent
// callers wait for it. Each name is stored at its id, which makes the look-up a plain index.
NameTable<MxfTypes::knownLabelCount> const& labelNames() {
  static NameTable<MxfTypes::knownLabelCount> const table = [] {
    NameTable<MxfTypes::knownLabelCount> t;
    for (LabelName const& l : kLabelNames)
      if (l.id >= 0 && l.id < MxfTypes::knownLabelCount) t.names[l.id] = l.name;
    // After this no entry is null, which getKnownLabel relies on when it passes every name to
    // strcmp.
    MxfTypes::backFill(t.names, MxfTypes::knownLabelCount, "MxfTypes::getName(KnownLabel)");
    return t;
  }();
  return table;
}

NameTable<MxfTypes::typeIdCount> const& typeNames() {
  static NameTable<MxfTypes::typeIdCount> const table = [] {
    NameTable<MxfTypes::typeIdCount> t;
    for (unsigned i = 0; i < MxfTypes::typeIdCount; ++i) t.names[i] = kTypes[i].name;
    MxfTypes::backFill(t.names, MxfTypes::typeIdCount, "MxfTypes::getName(TypeId)");
    return t;
  }();
  return table;
}

DebuggerOn* gcDecodeN = nullptr;   // made once, lives until exit
std::once_flag gcDecodeNOnce;

constexpr unsigned kKlvErrorsBit = 4;
constexpr unsigned kGcDecodeBit = 9;

}  // namespace mxftypes_detail

// ---- names and types ----

unsigned MxfTypes::backFill(char const** table, unsigned count, char const* title) {
  unsigned missing = 0;
  // Holds the last name ahead of the first gap and then stays put. For "a", "b", null, "c", null
  // the report says 2 names missing, first one following b.
  char const* before = nullptr;
  bool seenGap = false;
  for (unsigned i = 0; i < count; ++i) {
    if (table[i]) {
      if (!seenGap) before = table[i];
      continue;
    }
    table[i] = "?";
    ++missing;
    seenGap = true;
  }
  if (missing)
    errorMsg("%s: %d names missing, first one following %s\n", title, static_cast<int>(missing),
             before ? before : "start of array");
  return missing;
}

char const* MxfTypes::getName(KnownLabel id) {
  // Ids can come from a cast integer, so the range is checked before the table is indexed.
  if (id < 0 || id >= knownLabelCount) return getStaticOobName("KnownLabel", id);
  return mxftypes_detail::labelNames().names[id];
}

char const* MxfTypes::getName(TypeId t) {
  if (t < 0 || t >= typeIdCount) return getStaticOobName("TypeId", t);
  return mxftypes_detail::typeNames().names[t];
}

MxfTypes::KnownLabel MxfTypes::getKnownLabel(char const* text) {
  if (!text) return keyUnknown;
  char const* const* names = mxftypes_detail::labelNames().names;
  for (int i = 0; i < knownLabelCount; ++i)
    if (strcmp(names[i], text) == 0) return static_cast<KnownLabel>(i);
  return keyUnknown;
}

unsigned MxfTypes::getTypeSize(TypeId t) {
  if (t < 0 || t >= typeIdCount) return 1;
  return mxftypes_detail::kTypes[t].size;
}

// ---- the key table ----

SmpteTypes::ULNode* MxfTypes::ULDecl::registerKey() const {
  if (id == keyUnknown || !key) return nullptr;
  // A key of "01.02" becomes "06.0E.2B.34.01.02", since the table leaves out the four octets that
  // begin every SMPTE label.
  char text[128];
  snprintf(text, sizeof text, "06.0E.2B.34.%s", key);
  AutoPtr<ULNode> node(new ULNode(leafNode));
  node->setId(id);
  node->setType(type);
  node->setName(getName(id));
  if (!node->parse(text)) {
    errorMsg("Can't parse internal key: %s %s\n", text, getName(id));
    return nullptr;
  }
  DictRoot* root = dict();
  // Held until return, so the insertion and the search after a refused insertion are one step to
  // other threads that take this mutex.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(root->mutex());
  // Once inserted, the node is given up by the AutoPtr. On the other paths the AutoPtr still owns
  // the new node and deletes it on return.
  if (root->insertLocked(node.get())) return node.forget();
  // The key is there already (a row before, or a key met in a file): this
  // row names that node.
  ULNode* there = root->find(*node);
  if (there) {
    there->setId(id);
    there->setType(type);
    there->setName(getName(id));
  }
  return there;
}

std::atomic<MxfDataInit*> MxfDataInit::m_staticThis{nullptr};

MxfDataInit* MxfDataInit::getRef() {
  // The acquire load pairs with the release store at the end of the constructor, so a caller that
  // sees the pointer also sees the filled node table. Callers that see null go through the static
  // local, whose initialization runs once while other threads wait. Code run by the constructor
  // must not call getRef, as it would re-enter that initialization.
  if (MxfDataInit* p = m_staticThis.load(std::memory_order_acquire)) return p;
  static MxfDataInit instance;
  return &instance;
}

MxfDataInit::MxfDataInit() : anchor_(*this, &MxfDataInit::debugCb) {
  klvDebug.set(static_cast<DebugHook const*>(&anchor_));
  // The bit may have been on before the hook was attached, so the variable is set again to its own
  // value.
  if (klvDebug.on(mxftypes_detail::kGcDecodeBit)) klvDebug.set(klvDebug.get());
  for (ULNode*& n : nodes_) n = nullptr;
  if (klvDebug.on(mxftypes_detail::kKlvErrorsBit)) reportDuplicates();
  // The terminating row has id 0, for which registerKey returns null, and that ends the loop.
  for (ULDecl const* row = m_raw;; ++row) {
    ULNode* node = row->registerKey();
    if (!node) break;
    int id = node->getId();
    // The dictionary holds the nodes; this table only points at them. When several rows share an
    // id, the last one is kept.
    if (id > 0 && id < knownLabelCount) nodes_[id] = node;
  }
  m_staticThis.store(this, std::memory_order_release);
}

MxfDataInit::~MxfDataInit() {
  MxfDataInit* self = this;
  // Clears the pointer only if it still names this object.
  m_staticThis.compare_exchange_strong(self, nullptr);
}

// Compares every pair of rows, a quadratic cost paid only when the debug bit is on. Keys are
// compared as text without regard to case, so "0a" equals "0A", but ranges that overlap in
// different spellings are not noticed.
void MxfDataInit::reportDuplicates() const {
  unsigned last = 0;
  while (m_raw[last].key) ++last;
  for (unsigned i = 0; i <= last; ++i) {
    for (unsigned j = i + 1; j < last; ++j) {
      ULDecl const& a = m_raw[i];
      ULDecl const& b = m_raw[j];
      if (a.key && strcasecmp(a.key, b.key) == 0)
        debugMsg("MxfDataInit:raw[%d,%d]={%s,%s}=%s\n", i, j, getName(a.id), getName(b.id), a.key);
      // An id may have several keys; systemElem is exempt from this message.
      if (a.id == b.id && a.id != systemElem)
        debugMsg("MxfDataInit:raw[%d,%d]=%s={%s,%s}\n", i, j, getName(a.id), a.key ? a.key : "(null)", b.key);
    }
  }
}

SmpteTypes::ULNode* MxfDataInit::getNode_(KnownLabel id) const {
  return id >= 0 && id < knownLabelCount ? nodes_[id] : nullptr;
}

MxfTypes::TypeId MxfDataInit::getType_(KnownLabel id) const {
  ULNode const* n = getNode_(id);
  return n ? static_cast<TypeId>(n->getType()) : typeUnknown;
}

bool MxfDataInit::debugCb(DebugRecord const& record) {
  if (&record.debugger() == &klvDebug && klvDebug.on(mxftypes_detail::kGcDecodeBit))
    std::call_once(mxftypes_detail::gcDecodeNOnce, [] {
      mxftypes_detail::gcDecodeN = new DebuggerOn("klvGcDecodeN", 1, DebuggerTypes::Init());
    });
  return true;
}

// ---- index entry flags ----

AutoPtr<char> MxfTypes::toString(IndexEntryFlags flags) {
  static char const* const kNames[] = {",rand", ",seq", ",fwd", ",bak", ",oor", ",ref"};
  unsigned f = flags;
  FormatStr s(32);
  // The low two bits are the frame type, where both 1 and 3 give B.
  s.cat((f & 3) == 0 ? "I" : (f & 3) == 2 ? "P" : "B");
  for (unsigned i = 0; i < 6; ++i)
    if (f & (0x80u >> i)) s.cat(kNames[i]);
  return s.releaseString();
}
