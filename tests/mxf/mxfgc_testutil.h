// Helpers of the generic-container tests: MXF files built item by item
// with essence in body partitions (frame-wrapped content packages or
// clip-wrapped KLVs), index table segments in the header or the footer,
// with or without a random index pack; delta entry arrays; the stream's
// indexer of a parsed file and the name of its find strategy.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377root.h"
#include "mxfindex_testutil.h"
#include "mxfnode_testutil.h"
#include "mxfscan_testutil.h"

namespace mxfgctest {

using M = MxfTypes;
using mxfnodetest::be;

// A delta entry array's value: entries of (slice, offset), the reordered
// ones with Pos Table Index -1.
struct Delta {
  unsigned slice;
  unsigned offset;
  bool reordered = false;
};
inline std::string deltaArray(std::vector<Delta> const& entries) {
  std::string v = be(entries.size(), 4) + be(6, 4);
  for (Delta const& d : entries) v += be(d.reordered ? 0xFF : 0, 1) + be(d.slice, 1) + be(d.offset, 4);
  return v;
}

// The essence of one body partition: letters repeated, each an element of
// the value size given for it (S system pack, A picture, B sound, D data,
// F fill); clip, a single picture KLV of clipSize bytes followed by fill
// of fillSize bytes (none for 0).
struct Body {
  std::string letters;
  unsigned repeat = 1;
  bool clip = false;
  unsigned long long clipSize = 0;
  unsigned fillSize = 0;
  unsigned bodySid = 1;
};

// Value sizes of the letters: every content package of S, A and B is 1000
// bytes with their keys and lengths.
inline std::map<char, unsigned> const& valueSizes() {
  static std::map<char, unsigned> const sizes = {{'S', 180}, {'A', 580}, {'B', 180}, {'D', 80}, {'F', 40}};
  return sizes;
}

inline std::string const& keyOf(char letter) {
  switch (letter) {
  case 'S': return mxfscantest::kSysKey;
  case 'A': return mxfscantest::kPicKey;
  case 'B': return mxfscantest::kSndKey;
  case 'D': return mxfscantest::kDataKey;
  default: return mxfnodetest::kFillKey;
  }
}

struct Layout {
  unsigned kag = 1;
  std::vector<mxfindextest::Segment> headerSegments;
  std::vector<Body> bodies;
  std::vector<mxfindextest::Segment> footerSegments;
  bool rip = true;
};

// The bytes of a layout, where each body's essence starts and where the
// next partition after it lies.
struct File {
  std::string bytes;
  std::vector<unsigned long long> starts, ends, streamOffsets;
  std::vector<unsigned long long> partitions;
};

inline File build(Layout const& l) {
  mxfnodetest::Builder f;
  File out;
  mxfnodetest::Pack header;
  header.kag = l.kag;
  if (!l.headerSegments.empty()) header.indexSid = l.headerSegments[0].indexSid;
  f.partition(mxfnodetest::kHeaderKey, header);
  f.item(mxfnodetest::kPrimerKey, mxfindextest::primerValue());
  // A material package makes the header the metadata partition, whose
  // primer the segments use.
  f.item(mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.36.00"),
         mxfindextest::item(0x3C0A, mxfindextest::packageInstance('\x02')));
  for (mxfindextest::Segment const& s : l.headerSegments) f.item(mxfindextest::kIndexKey, s.value());
  std::map<unsigned, unsigned long long> streams;
  for (Body const& b : l.bodies) {
    unsigned long long& stream = streams[b.bodySid];
    mxfnodetest::Pack p;
    p.kag = l.kag;
    p.bodySid = b.bodySid;
    p.bodyOffset = stream;
    f.partition(mxfnodetest::kBodyKey, p);
    out.starts.push_back(f.bytes.size());
    out.streamOffsets.push_back(stream);
    if (b.clip) {
      f.bytes += mxfscantest::kPicKey + mxfnodetest::ber(b.clipSize, 4) + std::string(b.clipSize, 'c');
      stream += b.clipSize;
      if (b.fillSize) f.item(mxfnodetest::kFillKey, std::string(b.fillSize - 20, '\0'));
    } else {
      unsigned long long first = f.bytes.size();
      for (unsigned r = 0; r < b.repeat; ++r)
        for (char c : b.letters) {
          std::string v(valueSizes().at(c), c);
          // A system pack's value begins with its edit unit.
          if (c == 'S') v = be(r, 8) + v.substr(8);
          f.item(keyOf(c), v);
        }
      stream += f.bytes.size() - first;
    }
    out.ends.push_back(f.bytes.size());
  }
  mxfnodetest::Pack footer;
  footer.kag = l.kag;
  if (!l.footerSegments.empty()) footer.indexSid = l.footerSegments[0].indexSid;
  f.partition(mxfnodetest::kFooterKey, footer);
  for (mxfindextest::Segment const& s : l.footerSegments) f.item(mxfindextest::kIndexKey, s.value());
  if (l.rip) f.rip();
  out.bytes = f.bytes;
  out.partitions = f.partitions;
  return out;
}

// A file of bytes in memory that logs its reads.
struct Parsed {
  explicit Parsed(std::string const& bytes, bool keepOnFailure = false)
      : mem(new memfile::MemFileIO("gc.mxf", BasicIOTypes::ro, bytes)), file(mem) {
    MxfIo io(file, MediaAgent());
    root = io.readTree(keepOnFailure);
  }
  MxfIndexer* indexer() const { return root.get() ? root->getIndexer(0u) : nullptr; }
  memfile::MemFileIO* mem;
  AutoRefPtr<BasicFileIO> file;
  AutoPtr<MxfRootNode> root;
};

// The containers of a tree in file order.
inline std::vector<MxfGcNode*> containersOf(MxfNode* root) {
  std::vector<MxfGcNode*> v;
  for (MxfNode* p = root ? root->getChild() : nullptr; p; p = p->getSibling())
    for (MxfNode* c = p->getChild(); c; c = c->getSibling())
      if (c->isContainer()) v.push_back(static_cast<MxfGcNode*>(c));
  return v;
}

inline char const* strategyOf(MxfIndexer const* ix) {
  if (!ix) return "no indexer";
  if (ix->findsWith(&MxfIndexer::findLokdCbe)) return "cbe";
  if (ix->findsWith(&MxfIndexer::findLokdVbe)) return "vbe";
  if (ix->findsWith(&MxfIndexer::findLokdScan)) return "scan";
  if (ix->findsWith(&MxfIndexer::findLokdFailure)) return "failure";
  return "?";
}

// A VBE segment of n entries from start whose edit units are unitBytes
// apart, from stream offset firstOffset.
inline mxfindextest::Segment vbeSegment(long long start, unsigned n, unsigned long long firstOffset,
                                        unsigned long long unitBytes) {
  mxfindextest::Segment s;
  s.start = start;
  s.duration = n;
  s.entries = mxfindextest::evenEntries(n, firstOffset, unitBytes);
  return s;
}

inline mxfindextest::Segment cbeSegment(unsigned unitSize, long long duration = 0) {
  mxfindextest::Segment s;
  s.unitSize = unitSize;
  s.duration = duration;
  s.withArray = false;
  return s;
}

}  // namespace mxfgctest
