// The implementation behind FsFileIO: the lock, the path pair, the open
// buffered file and the remembered settings. Internal to FsFileIO's
// implementation, which sits beside the buffered layer it drives.
#pragma once

#include <atomic>
#include <vector>

#include "fileio/basicfileio.h"
#include "fileio/ospathid.h"
#include "foundation/autorefptr.h"
#include "foundation/locks.h"

class BufferedIO;

// Installs the buffered layer's answers to the file layer's calls
// (bufferio/bufferedlayer.cc); the file object's code does so as it loads,
// so that a link keeping FsFileIO keeps them.
void installBufferedLayerCalls();

class FsFileIOImplCommon {
public:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;
  typedef VexmarPosix::ScopeLock<Lock> Guard;

  FsFileIOImplCommon(BasicFileIO& owner, char const* path);
  FsFileIOImplCommon(BasicFileIO& owner, OsPathId id);
  virtual ~FsFileIOImplCommon();
  FsFileIOImplCommon(FsFileIOImplCommon const&) = delete;
  FsFileIOImplCommon& operator=(FsFileIOImplCommon const&) = delete;

  virtual void setModePrivate(BasicIOTypes::Mode mode);
  BasicFileIO& getFp() { return owner; }

  // Both under the lock held by the caller.
  bool reopenLocked();
  bool reopenLockedIfNeeded();
  void closeLocked();
  long long sizeLocked();
  char const* getPathLocked() const { return pair()->updatePath(); }

  // The information query of an object, and the queries by path and by
  // identity that the static operations use.
  bool getInfo(BasicIOTypes::Info& info);
  static bool getInfo(char const* path, BasicIOTypes::Info& info);
  static bool getInfo(OsPathId const& id, BasicIOTypes::Info& info);
  static void fillDirId(char const* path, BasicIOTypes::Info& info);

  BasicIOTypes::SizeAdvice advise(BasicIOTypes::SizeAdvice a);

  OsPathPair* pair() const { return pathPair.load(std::memory_order_acquire); }
  // Replaces the pair; the old one stays referenced until this object dies,
  // so texts and pointers handed out without the lock stay valid.
  void setPair(OsPathPair* p);

  BasicFileIO& owner;
  std::atomic<unsigned long long> curOffset{0};
  // A read takes the lock and looks at the open file and whether a reopen
  // is due, so the three lie together.
  mutable Lock lock;
  AutoReleasePtr<BufferedIO> bufferedFile;
  std::atomic<bool> reopenPending{false};
  std::atomic<OsPathPair*> pathPair{nullptr};
  // The open attempt (OpenAttempt) the constructor began, for the first
  // open to go on with; 0 afterwards.
  uint64_t firstAttempt = 0;
  std::vector<OsPathPair*> oldPairs;
  bool lowLevelMessagesOff = false;
  unsigned cacheBlockCount = 0;
  unsigned lookAheadBlocks = 0;   // read-ahead asked for, in blocks (0: none)
  bool writeL2R = false;
  BasicIOTypes::IoOpSummary summary;
};

class FsFileIOImpl : public FsFileIOImplCommon {
public:
  FsFileIOImpl(BasicFileIO& owner, char const* path) : FsFileIOImplCommon(owner, path) {}
  FsFileIOImpl(BasicFileIO& owner, OsPathId id) : FsFileIOImplCommon(owner, id) {}
  void setModePrivate(BasicIOTypes::Mode mode) override { owner.setModePrivate(mode); }
};
