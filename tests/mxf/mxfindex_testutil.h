// Helpers of the index table tests: index table segments built byte by
// byte (items, delta and index entry arrays of a chosen shape), files that
// hold them, and the segments of a tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mxf/records/mxfsparselist.h"
#include "mxf/tree/smpte377index.h"
#include "mxfnode_testutil.h"

namespace mxfindextest {

using mxfnodetest::be;

inline std::string const kIndexKey = mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.02.01.01.10.01.00");
inline std::string const kIndexV10Key = mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.02.01.01.10.00.00");

inline std::string item(unsigned tag, std::string const& v) { return be(tag, 2) + be(v.size(), 2) + v; }

// One entry as stored, cut or zero-padded to length bytes.
struct Entry {
  int temporal = 0;
  int keyFrame = 0;
  unsigned flags = 0;
  unsigned long long offset = 0;
  std::vector<unsigned> slices;
  std::string bytes(unsigned length) const {
    std::string s = be(static_cast<unsigned char>(temporal), 1) + be(static_cast<unsigned char>(keyFrame), 1) +
                    be(flags, 1) + be(offset, 8);
    for (unsigned v : slices) s += be(v, 4);
    s.resize(length, '\0');
    return s;
  }
};

// The value of an index table segment.
struct Segment {
  long long start = 0;
  long long duration = 0;
  unsigned unitSize = 0;
  unsigned indexSid = 2;
  unsigned bodySid = 1;
  unsigned slices = 0;
  bool withArray = true;
  unsigned entryLength = 0;   // 0: 11 + 4 per slice
  unsigned capacity = 0;      // at least the entries
  std::vector<Entry> entries;
  std::string delta;          // the delta array's value, none when empty
  std::string extra;          // further items, before the index entry array

  unsigned length() const { return entryLength ? entryLength : 11 + 4 * slices; }
  std::string array() const {
    unsigned cap = capacity > entries.size() ? capacity : static_cast<unsigned>(entries.size());
    std::string v = be(entries.size(), 4) + be(length(), 4);
    for (Entry const& e : entries) v += e.bytes(length());
    return v + std::string(static_cast<size_t>(cap - entries.size()) * length(), '\0');
  }
  std::string value() const {
    static std::atomic<unsigned> serial{0};
    std::string uuid = be(0x5E6A0000u + serial.fetch_add(1), 4) + std::string(12, '\x11');
    std::string v = item(0x3C0A, uuid) + item(0x3F0B, be(25, 4) + be(1, 4)) + item(0x3F0C, be(start, 8)) +
                    item(0x3F0D, be(duration, 8)) + item(0x3F05, be(unitSize, 4)) + item(0x3F06, be(indexSid, 4)) +
                    item(0x3F07, be(bodySid, 4)) + item(0x3F08, be(slices, 1));
    if (!delta.empty()) v += item(0x3F09, delta);
    v += extra;
    if (withArray) v += item(0x3F0A, array());
    return v;
  }
};

// Entries at offsets first, first + step, ...
inline std::vector<Entry> evenEntries(unsigned n, unsigned long long first, unsigned long long step) {
  std::vector<Entry> v(n);
  for (unsigned i = 0; i < n; ++i) {
    v[i].offset = first + i * step;
    v[i].flags = i % 3 == 0 ? 0xC0 : 0x22;
    v[i].temporal = static_cast<int>(i % 5) - 2;
    v[i].keyFrame = -static_cast<int>(i % 3);
  }
  return v;
}

// A primer pack's value listing the segment's items, with dynamic tags
// 0xFFFE and 0xFFFD for the maker's CBE offset of edit unit zero and VBE
// end offset.
inline std::string primerValue() {
  using M = MxfTypes;
  std::pair<unsigned, M::KnownLabel> const rows[] = {
      {0x3C0A, M::guid},           {0x3F0B, M::indexRate},     {0x3F0C, M::indexStart},
      {0x3F0D, M::indexLen},       {0x3F05, M::editUnitLen},   {0x3F06, M::indexStreamID},
      {0x3F07, M::essenceStreamID}, {0x3F08, M::sliceCnt},     {0x3F0E, M::posTableCnt},
      {0x3F09, M::deltaArray},     {0x3F0A, M::indexArray},    {0x3F0F, M::extStartOffset},
      {0x3F10, M::vbeByteCount},   {0xFFFE, M::vxCbeOffsetZero}, {0xFFFD, M::vxVbeEndOffset},
  };
  std::string v = be(sizeof rows / sizeof rows[0], 4) + be(18, 4);
  for (auto const& r : rows) {
    v += be(r.first, 2);
    SmpteTypes::ULNode const* node = MxfDataInit::getNode(r.second);
    for (unsigned i = 0; i < 16; ++i) v += static_cast<char>(node ? node->octet(i) : 0);
  }
  return v;
}

// A file of a header partition with a primer pack and a material package,
// body partitions holding perPartition segments each, a footer and a
// random index pack.
struct IndexFile {
  std::string bytes;
  std::vector<unsigned long long> segments;    // file offsets
  std::vector<unsigned long long> partitions;
};

// The instance identifier of the material package the test files carry,
// ending in last. Built in place: g++ 12 at -O2 misjudges a short string
// moved out of a temporary.
inline std::string packageInstance(char last = '\x01') {
  std::string id(15, '\x4d');
  id += last;
  return id;
}

inline IndexFile fileWith(std::vector<Segment> const& segments, unsigned perPartition = 1) {
  mxfnodetest::Builder f;
  IndexFile out;
  f.partition(mxfnodetest::kHeaderKey);
  f.item(mxfnodetest::kPrimerKey, primerValue());
  // A material package makes the header the metadata partition, whose
  // primer the segments' maker items use.
  f.item(mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.36.00"), item(0x3C0A, packageInstance()));
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i % perPartition == 0) {
      mxfnodetest::Pack p;
      p.indexSid = segments[i].indexSid;
      f.partition(mxfnodetest::kBodyKey, p);
    }
    out.segments.push_back(f.item(kIndexKey, segments[i].value()));
  }
  f.partition(mxfnodetest::kFooterKey);
  f.rip();
  out.bytes = f.bytes;
  out.partitions = f.partitions;
  return out;
}

// The index table segments of a tree in file order.
inline void collect(MxfNode* n, std::vector<MxfIndexTableNode*>& out) {
  for (MxfNode* c = n->getChild(); c; c = c->getSibling()) {
    if (auto* s = dynamic_cast<MxfIndexTableNode*>(c)) out.push_back(s);
    collect(c, out);
  }
}

inline std::vector<MxfIndexTableNode*> segmentsOf(MxfNode* root) {
  std::vector<MxfIndexTableNode*> v;
  if (root) collect(root, v);
  return v;
}

// Takes every page out of the list that holds segment's, from the head
// (so that no page takes over the extent of one after it), each segment
// keeping its entries. A tree lists its segments with their stream's
// indexer; a test that lists them in a list of its own takes them out
// first. A segment is marked dirty while its page leaves, since a clean
// one gives its entries back on leaving a list.
inline void unlist(MxfIndexTableNode& segment) {
  MxfPagingInfo* page = segment.getPageInfo();
  MxfSparseNodeList* list = page ? page->getParentList() : nullptr;
  if (!list) return;
  while (MxfPagingInfo* p = list->getFirstPage()) {
    MxfNode* n = p->getMxfNode();
    bool wasDirty = n && n->isDirty();
    if (n) n->setDirty();
    list->discardPage(p);
    if (n && !wasDirty) n->clearDirty();
  }
}

// A segment's node bytes as encode writes them.
inline std::string encoded(MxfNode const& n) {
  KlvBuffer b;
  b.allowFor(n.getParts123Size() + 64);
  if (n.encode(b) == MxfNode::encodeFailed) return "<failed>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

}  // namespace mxfindextest
