// Scans of essence that no index describes, through the window of one
// file's reader: the edit unit at a known offset, the first content
// package at or after an arbitrary offset, and a container's layout from
// its first content packages. The scans work with the element tables of
// the generic container, so they sit above it, beside the indexer that
// asks for them; the reader keeps what outlives one scan (the window and
// whether the timecode warning was given).
//
// A scan is made over its reader for the call and takes no lock: the
// reader is used by one thread at a time.
#pragma once

#include "mxf/tree/mxfio.h"

class MxfGcReaderNode;
class ScanResult;
class ScanTarget;

class MxfIoScan : public MxfTypes {
public:
  explicit MxfIoScan(MxfIo& io) : io_(io), buf_(io.getBuffer()) {}
  MxfIoScan(MxfIoScan const&) = delete;
  MxfIoScan& operator=(MxfIoScan const&) = delete;

  // Reads the edit unit at the target's lower offset, element by element
  // as elems lists them, into out (see ScanResult for the outcomes).
  ScanResult scanEu(ScanTarget& target, ElemInfoXtraVec const& elems, SystemTimecode const& tcBase,
                    ScanInfoVec& out);
  // Finds a content package at or after the target's lower offset and
  // reads it with scanEu: three KLV items in a row prove the search in
  // step, and the first of them that is element 0 of elems (or a partition
  // pack) is where the package starts. Bytes passed over count against the
  // target's byte limit.
  ScanResult scanForEu(ScanTarget& target, ElemInfoXtraVec const& elems, SystemTimecode const& tcBase,
                       ScanInfoVec& out);
  // Learns a container's layout from its first content packages: its
  // elements (appended to an empty elems), the container's size, whether
  // the next partition is known, an undecodable fragment's size, the size
  // shared by its content packages (0 when they differ) and its wrapping.
  // Whether the layout is known.
  bool scanGc(MxfGcReaderNode& gc, ElemInfoXtraVec& elems, unsigned long long& containerSize, bool& nextPartitionKnown,
              unsigned long long& fragmentSize, unsigned& cpSize, EsWrapType& wrap);

private:
  MxfIo& io_;
  // The reader's window, through which every scan reads.
  KlvBuffer& buf_;
};
