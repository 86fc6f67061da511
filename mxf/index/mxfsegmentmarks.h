// What each index table segment of a stream gave its indexer when it
// joined, one mark per place in the file (the segment's file offset and
// first edit unit): a segment that comes back with its partition after the
// partition was unloaded, holding exactly what it held before, changes no
// answer of the indexer. The mark is the segment's place in the stream, its
// edit-unit size and counts, the stream facts it carries, and a digest of
// its delta entries and index entry bytes; nothing of the segment is kept.
//
// No lock of its own: used under its indexer's lock.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

class MxfIndexTableNode;

class MxfSegmentMarks {
public:
  // Whether the segment, which has just joined, holds what the segment at
  // its place held when it joined before; false for a place not seen
  // before and for a segment whose entries are not in memory. Its present
  // mark replaces the one kept.
  bool sameAsBefore(MxfIndexTableNode& segment);

private:
  struct Mark {
    uint64_t facts[8] = {};
    uint64_t digest[2] = {};
    bool operator==(Mark const&) const = default;
  };
  // False when the entries cannot be read.
  static bool markOf(MxfIndexTableNode& segment, Mark& mark);

  std::map<std::pair<uint64_t, uint64_t>, Mark> marks_;
};
