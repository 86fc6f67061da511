// The root's indexers as the tree sees them: one per essence stream, made,
// found, locked and told of flushes, durations and the end of a recording.
// The root owns them through this interface; the indexers and the code
// that works them are the index floor's (mxf/index/mxfindexerset.h), which
// makes the root's set through the tree's calls (mxf/tree/mxftreecalls.h).
// The root's own members of the same names (mxf/tree/smpte377rootindexers.cc)
// are what the rest of the library calls.
#pragma once

#include "foundation/bridge.h"
#include "mediaagent.h"
#include "mxf/klv/mxftypes.h"

class MxfIndexer;
class MxfIndexTableNode;
class MxfGcNode;
class MxfEsContainerInfoNode;
class MxfPartPackNode;

class MxfRootIndexers : public MxfTypes {
public:
  MxfRootIndexers() = default;
  MxfRootIndexers(MxfRootIndexers const&) = delete;
  MxfRootIndexers& operator=(MxfRootIndexers const&) = delete;
  // Destroys the indexers in the order they were made.
  virtual ~MxfRootIndexers() = default;

  virtual unsigned size() const = 0;
  // The n-th indexer; null past the last.
  virtual MxfIndexer* get(unsigned n) const = 0;
  // The indexer whose index or body stream is sid; null for none.
  virtual MxfIndexer* find(StreamInstance* sid) const = 0;

  // The indexer of these streams, made when there is none (an indexer that
  // knows one of them learns the other); null when both are null.
  virtual MxfIndexer* addDecodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid) = 0;
  // The indexer of a decoded segment's streams, which takes the segment.
  virtual MxfIndexer* addDecodeIndex(MxfIndexTableNode& segment) = 0;
  // The indexer of a container's body stream, which takes the container;
  // null (and an error message) when there is none.
  virtual MxfIndexer* addGc(MxfGcNode& gc) = 0;
  // A new indexer of these new streams, returned locked.
  virtual MxfIndexer* addLockedEncodeIndexer(StreamInstance* indexSid, StreamInstance* bodySid) = 0;
  // The indexer of the set's streams takes the set.
  virtual void addContainerInfo(MxfEsContainerInfoNode& ecd) = 0;

  // Every indexer: after the tree was read, at a client's close.
  virtual void crossRef() = 0;
  virtual void close(MediaAgent agent) const = 0;
  // Whether there is one indexer and it found the stream's containers with
  // index segments, or in two containers at least: parsing may then go to
  // the last partition the random index pack names.
  virtual bool locatesOneStream() const = 0;
  // Takes every indexer's lock in order; false without indexers.
  virtual bool lock() = 0;
  // Releases the locks the calling thread holds; warns for the others.
  virtual void unlock() = 0;
  virtual void beginFlush() = 0;
  virtual void endFlush() = 0;
  virtual void updateDuration(DurationUpdateScope scope) = 0;
  virtual void setSystemElemParser(BridgeHook<ElemParse&, ParsedValues> const* parser) = 0;
  virtual void createComplete() = 0;
  virtual bool hasOneInternalGc() const = 0;
  virtual bool hasMultiVbeIndexStreams() const = 0;
  // Whether one of the streams is located by scanning its essence.
  virtual bool isScanned() const = 0;
  virtual void updateFreeableMem() = 0;
  // Closes every indexer for the end of a recording; whether one of them
  // holds index segments of variable-size edit units.
  virtual bool cauterize() = 0;
  // Loads the partition at offset through the first indexer's scan; p is
  // left null when it could not be loaded.
  virtual void loadPartitionAt(MxfPartPackNode*& p, unsigned long long offset) = 0;
};
