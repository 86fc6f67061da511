// The driver that moves one MXF file between disk and its node tree: the
// file object and one KLV byte window through which every read passes.
// Reading parses a whole file into a tree under a new root (skipping a
// run-in, finding the random index pack or the footer from the end),
// loads further partitions on demand and reloads index table segments.
// Scanning locates the edit units of essence that no index describes by
// reading its KLV items through this window (MxfIoScan, mxf/index/).
//
// An MxfIo is used by one thread at a time; it takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mediaagent.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/values/mxfnode.h"

class MxfRootNode;
class MxfPartPackNode;

class MxfIo : public MxfTypes {
public:
  // Selects the fillBuf form with a maximum read size.
  enum SetMaxReadSize { setMaxReadSize };

  // Least and most bytes one read asks for, by default.
  static constexpr unsigned kMinRead = 1024;
  static constexpr unsigned kMaxRead = 0x12000;
  // Read sizes of a partition pack and of a random index pack.
  static constexpr unsigned kPackRead = 5228;
  static constexpr unsigned kRipMax = 207360;
  // The tail read first: a random index pack of 360 entries.
  static constexpr unsigned kTailChunk = 4344;

  // A read-only file at path ("KlvIO"); none for a null path.
  explicit MxfIo(char const* path);
  MxfIo(AutoRefPtr<BasicFileIO> fp, MediaAgent agent);
  virtual ~MxfIo();
  MxfIo(MxfIo const&) = delete;
  MxfIo& operator=(MxfIo const&) = delete;

  // ---- reading ----

  // The whole file as a new tree; null when it cannot be read (unless
  // keepOnFailure, which answers the tree as far as it was built).
  MxfRootNode* readTree(bool keepOnFailure);
  // The children of node, read again from its own offset.
  bool readTree(MxfNode* node);
  // The children of parent, from the window's position to parent's end.
  bool readSubTree(MxfNode* parent);
  // The one item at offset, linked nowhere.
  AutoPtr<MxfNode> readNode(unsigned long long offset);
  // The random index pack, or the footer found by searching back, recorded
  // in the root.
  bool loadLastNode(MxfRootNode& root);
  // Positions the window on the first key prefix within limit bytes from
  // start (0: 65,535 bytes).
  bool scanForStart(unsigned long long limit, unsigned long long start);
  // The partition at offset, loaded when it is not in the tree; null when
  // there is none.
  MxfPartPackNode* loadPartition(MxfRootNode& root, unsigned long long offset);
  // Decodes an index table segment node again from the file.
  bool reloadIndex(MxfRootNode& root, MxfNode& segment);

  // ---- writing (mxf/tree/mxfiowrite.cc) ----

  // Writes the dirty nodes of the tree at their offsets, runs of adjacent
  // ones with one write each, then gives the file the tree's length (one
  // zero byte at the end, or a truncation unless the tree is still being
  // encoded). A node becomes clean once the write that carries its bytes
  // succeeded; false on any failure, the unwritten nodes left dirty.
  // An edit of a finished file whose tree grew past the file's end (the
  // header metadata moved to the footer) writes in steps: first what lies
  // past the old end, flushed to the disk, and only then the changes to
  // the old partitions, the header last; when the first step fails the
  // file is cut back to its old length, so that it opens as it did.
  bool writeTree(MxfRootNode* root);
  // Encodes and writes the dirty descendants of node.
  bool encodeTree(MxfNode* node);
  // Tells the file it is written left to right; false without a file.
  bool setWriteL2R(bool leftToRight);

  // ---- the window ----

  // At least n bytes in b, with at most one read of min to max bytes.
  bool fillBuf(KlvBuffer& b, unsigned n, unsigned minRead, unsigned maxRead);
  bool fillBuf(unsigned n) { return fillBuf(buf_, n, kMinRead, kMaxRead); }
  bool fillBuf(unsigned n, unsigned minRead) { return fillBuf(buf_, n, minRead, kMaxRead); }
  bool fillBuf(unsigned n, SetMaxReadSize, unsigned maxRead) { return fillBuf(buf_, n, kMinRead, maxRead); }

  // ---- the end of the file ----

  // Whether no last edit unit is recorded (the file may have grown);
  // forced, the file's size is asked and a change forgets the last unit.
  bool eofHasChanged(bool force);
  unsigned long long getEof();
  void setLastEu(unsigned long long eu, unsigned long long offset) {
    lastEu_ = eu;
    lastEuOffset_ = offset;
  }

  // Whether a file is open: no read or scan goes on without one.
  bool hasFile() const { return fp_.get() != nullptr; }
  // Set by the first timecode warning a scan gives; this reader's later
  // scans give none.
  bool tcWarned() const { return tcWarned_; }
  void setTcWarned() { tcWarned_ = true; }

  void setFp(AutoRefPtr<BasicFileIO> fp, MediaAgent agent);
  MediaAgent getAgent() const { return buf_.getAgent(); }
  KlvBuffer& getBuffer() { return buf_; }
  BasicIOTypes::IoOpSummary getIoOpSummary() const;
  char const* getPath() const;

private:
  // The bytes node needs in the window to decode: its value, or part 2.
  static unsigned long long neededFor(MxfNode const& node);
  bool findRip(MxfRootNode& root, unsigned long long size, MxfNode& probe);
  // Whether node, a partition pack among parent's children, was cut off by
  // the end of the file while it was appended (a full disk, a kill): the
  // pack or the header metadata it counts reaches past the end, and a
  // partition before it holds header metadata of its own, with which the
  // file is read instead.
  bool isCutTrailingPartition(MxfNode const& parent, MxfNode const& node);
  // Whether the partition pack (key and length decoded), or the header
  // metadata its Header Byte Count counts, reaches past eof, or the pack is
  // too short for its fields (its length cut, what follows is not its own).
  // The window may move.
  bool packCutOff(MxfNode const& pack, unsigned long long eof);
  // Unlinks and deletes node, an item the end of the file cut off; the
  // window goes back to its start. A partition or random index pack that
  // endsTheFile is noted as cut.
  void dropCut(MxfNode& node, bool endsTheFile);
  // After a partition or random index pack cut off by the end of the file
  // was dropped: the append that was cut covered the file's random index
  // pack, which is made again from the partitions read, in its place,
  // when they run from the header to a closed, complete footer, each
  // naming the one before.
  void restoreCoveredRip(MxfRootNode& root);
  // Whether node starts header metadata that the pack of its partition
  // does not count (Header Byte Count 0), behind whole header metadata of
  // an earlier partition: what a move of the header metadata had appended
  // before it could count it in the pack. The file is read as it was before
  // the move, without it and without anything after it.
  bool isUncountedMetadata(MxfNode const& parent, MxfNode const& node) const;
  // Whether node, a footer partition pack at the top level, names as its
  // previous partition a closed, complete footer before it: a file has one
  // footer, and a move that appends a new one turns the old one into a body
  // partition only after the append. The file is read as before the move.
  bool isAppendedFooter(MxfNode const& parent, MxfNode const& node) const;
  // The same for a footer found searching back from the end, its key and
  // length decoded: its Previous Partition is a closed, complete footer.
  // The window moves.
  bool followsClosedFooter(MxfNode const& pack, unsigned long long eof);
  // Searches back from end for the footer or a random index pack.
  bool findFooter(unsigned long long end, unsigned chunk, MxfNode& probe);

  // Writes the bytes the window holds at its begin offset; the nodes they
  // carry become clean. False on a short write.
  bool writeHeld();
  // Writes a move in steps, each flushed to the disk: the dirty nodes from
  // from on (the new metadata), then the rest but the first partition,
  // then the first partition. False on any failure; when the first step
  // fails, the old file's bytes from there are put back and the file is
  // cut back to end.
  bool writeMoved(MxfRootNode& root, unsigned long long from, unsigned long long end);
  // One pass over the tree as the step's fields say, then a flush to the
  // disk; false on any failure.
  bool writeStep(MxfRootNode& root);
  // Where the file's random index pack starts, or end without one.
  unsigned long long oldTailStart(unsigned long long end);
  // Whether a dirty node of node's subtree begins at or after from.
  static bool dirtyFrom(MxfNode const& node, unsigned long long from);

  AutoRefPtr<BasicFileIO> fp_;
  KlvBuffer buf_;
  // The nodes whose bytes the window holds, not yet written.
  std::vector<MxfNode*> unwritten_;
  unsigned long long eof_ = ~0ull;
  unsigned long long lastEuOffset_ = ~0ull;
  unsigned long long lastEu_ = ~0ull;
  // While only the new partitions are written: where they begin; the
  // partitions before are left for the second step.
  unsigned long long appendFrom_ = ~0ull;
  // While the later partitions are written: the first, left for last.
  MxfNode const* heldPartition_ = nullptr;
  // Where the partition or random index pack that the end of the file cut
  // off began, when the last parse dropped one; all ones otherwise.
  unsigned long long cutAt_ = ~0ull;
  // The parse of the last tree ended at cutAt_: nothing after it is read.
  bool endsAtCut_ = false;
  bool tcWarned_ = false;
};
