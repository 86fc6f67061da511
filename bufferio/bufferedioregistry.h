// The registry of buffered file objects, as far as the cache engine reaches
// it: request statistics per size advice, the descriptor tag, the hand-over
// of a closed object, and the records of pending reads, back-end I/O,
// flushes and file sets that chunk records point at.
//
// This is the minimal form the cache engine is built and tested against
// while the registry, the read path, the flush engine and the I/O log are
// not there yet: the statistics are a set that is never started, the tag is
// 0, a closed object is deleted, no object is in a set, and the records
// carry only what the chunk records and the diagnostics use. The full
// registry replaces this header and bufferedioregistry.cc with the same
// names.
#pragma once

#include "bufferio/bufferedio.h"
#include "foundation/autorefptr.h"

// The selection table of a statistics set; the never-started set has nothing
// to record into.
class BufferTypes::StatSetPtr {};

// One outstanding read as a chunk sees it.
class IntBufferTypes::PendingReq {
public:
  explicit PendingReq(BufferedIO& owner) : io(&owner) {}
  PendingReq(PendingReq const&) = delete;
  PendingReq& operator=(PendingReq const&) = delete;

  // Whether any piece's requested range shares a byte with seg.
  bool references(DiskSegment const& seg) const;
  // A chunk's notice: remembered, and the request leaves the chunk's list.
  void notify(ReqDoneInfo const& info);
  ReqChunkList& getList() { return list; }
  BufferedIO* getIo() const { return io; }
  int getError() const { return err; }
  unsigned getNotices() const { return notices; }
  AutoPtr<char> toString() const;

private:
  BufferedIO* io;
  ReqChunkList list;
  int err = 0;
  unsigned notices = 0;
};

// One back-end read or write of a chunk.
class IntBufferTypes::PendingIO {
public:
  virtual ~PendingIO() {}
  virtual void reset() {}
  virtual AutoPtr<char> toString() const;
};

// One flush request of a back end.
class IntBufferTypes::PendingFlush {};

// The objects that have one file identity open: no sets exist here.
class IntBufferTypes::IoSet {
public:
  AutoReleasePtr<BufferedIO> getWrite() { return AutoReleasePtr<BufferedIO>(); }
};

// The process-wide fragmentation accountant; counts nothing here.
class FragAcctManager {
public:
  void addObuf(vendrix_OBUF*) {}
};
extern FragAcctManager fragAcctManager;

class BufferedIORegistry : public IntBufferTypes {
public:
  static BufferedIORegistry& instance();

  // The statistics of a size advice, and the set that is never started.
  StatSetPtr* getStats(BasicIOTypes::SizeAdvice advice);
  StatSetPtr* getEmptyStats();
  // The tag file objects give their descriptors.
  static unsigned getObufTag() { return 0; }
  // A closed object comes back (from BufferedIO::closeLokd, lock released).
  void free(BufferedIO& bio);
  // The last outside reference of an object in a set is gone: no sets here.
  bool releaseBio(BufferedIO& bio, BioInstance instance, OsPathId const& id);

private:
  BufferedIORegistry() = default;
  StatSetPtr idle;
};
