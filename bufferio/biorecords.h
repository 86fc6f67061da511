// The records that carry work in flight through the buffered I/O layer:
// one outstanding read (PendingReq) with the waiter of a synchronous read
// (BufferedReadWait), one back-end read or write of a chunk (PendingIO)
// with its completion notice (IoDoneInfo), and one flush handed to a back
// end (PendingFlush).
//
// Locking: a request's completion check runs under its own mutex, always
// taken inside the file object's lock; reference counts are atomic. A
// PendingIO and a PendingFlush belong to their back end, which keeps them on
// its own lists.
#pragma once

#include <atomic>
#include <cstdint>

#include "bufferio/intbuffertypes.h"
#include "fileio/basicio.h"
#include "fileio/mempoolalloc.h"
#include "foundation/atomiccounter.h"
#include "foundation/bridge.h"
#include "foundation/diagnostics.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"

class BufferedIO;
class BufferedIORegistry;

// ---- One outstanding read ------------------------------------------------------

class IntBufferTypes::PendingReq : public LifeProbeOn<IntBufferTypes::PendingReq> {
public:
  typedef BridgeHook<BasicIOTypes::ReadNotify const&, bool> ReadHook;

  explicit PendingReq(BufferedIO& io);
  ~PendingReq();
  PendingReq(PendingReq const&) = delete;
  PendingReq& operator=(PendingReq const&) = delete;

  // A record from the pool (null when the pool has no memory), and back.
  static PendingReq* create(BufferedIO& io, MemPoolAlloc& pool);
  void free(MemPoolAlloc& pool);

  int preserve() { return ++refs; }
  // The remaining count; the last release hands the record back to the
  // registry (which destroys it).
  int release();

  void set(BridgeHookVoid<bool> const* hook);
  void set(BasicIOTypes::ReadReq const& req);
  void setLogRef(LogReference ref) { logRef = ref; }
  void setStartTime();
  void setElapsedTime();

  void addChunk(IntChunk& chunk);
  bool references(DiskSegment const& seg) const;
  void markFilled() { callCbIfComplete(true); }
  void callCbIfComplete(bool filledNow);
  void callCb();
  // A chunk this request waits on finished (or failed) its read.
  void notify(ReqDoneInfo const& info);
  // A piece that can get no bytes (its chunk failed, no record or memory
  // could be had) counts as failed with the error.
  void failPiece(ReqChunk& piece, int error);
  bool isFailed(ReqChunk const* piece) const;

  bool hasErrors() const { return nerr != 0; }
  int result() const { return hasErrors() ? -1 : static_cast<int>(sz); }
  int getError() const { return err; }
  bool isFilled() const { return filled; }
  bool isDelivered() const { return cbCalled; }
  unsigned getChunkCount() const { return nchk; }

  ReqChunkList& getList() { return list; }
  ReqChunkList const& getList() const { return list; }
  DLinkNode<PendingReq>& getNode() { return node; }
  BufferedIO* getIo() const { return io; }
  PendingReq* getNext() const { return node.getNextClient(); }
  static unsigned getNextSerial();

  // False (after the report) when the record was used after its end.
  bool validate() const { return LifeProbeOn<PendingReq>::validate(); }
  void notValid(LifeProbeOn<PendingReq> const& probe);
  AutoPtr<char> toString() const;

private:
  bool destroyable() const;

  BufferedIO* io;
  // Copies: the record may outlive the waiter or the reader's anchor.
  KeptHook<BridgeHookVoid<bool>> waitHook;
  KeptHook<ReadHook> readHook;
  void const* tag;
  uint32_t sz;
  uint32_t nchk;
  uint32_t nerr;
  int32_t err;
  long long time;
  DLinkNode<PendingReq> node;
  VexmarPosix::JMutex mutex;
  ReqChunkList list;
  bool filled;
  bool cbCalled;
  AtomicCounter refs;
  LogReference logRef;
  FixedMinVector<ReqChunk const*, 8u> failed;
};

// ---- The waiter of a synchronous read ------------------------------------------

// The waiter is itself the hook its request calls on delivery. It holds a
// reference of its own on the request, released by its destructor (under
// the file lock).
class BufferedReadWait : public IntBufferTypes, public BridgeAnchorVoid<BufferedReadWait, bool> {
public:
  BufferedReadWait(BufferedIO& io, BufferedIORegistry& registry);
  ~BufferedReadWait();
  BufferedReadWait(BufferedReadWait const&) = delete;
  BufferedReadWait& operator=(BufferedReadWait const&) = delete;

  // Null when the registry could give no record.
  PendingReq* getPendingReq() const { return pending; }
  bool notify();
  // Waits for the delivery; the bytes delivered, or -1.
  int wait();
  int result() const { return pending ? pending->result() : -1; }
  void markFilled() {
    if (pending) pending->markFilled();
  }

private:
  PendingReq* pending;
  VexmarPosix::JLWSemaphore sem;
};

// ---- One back-end read or write of a chunk --------------------------------------

struct IntBufferTypes::IoDoneInfo {
  IoDoneInfo(PendingIO* p, bool held);
  PendingIO* pio;
  bool lockHeld;
};

class IntBufferTypes::PendingIO {
public:
  typedef BridgeHook<IoDoneInfo&, bool> DoneHook;

  PendingIO();
  virtual ~PendingIO();
  PendingIO(PendingIO const&) = delete;
  PendingIO& operator=(PendingIO const&) = delete;
  virtual void reset();
  // "%d%s,%dok,%derr" then ",fin,nb=%d" or ",!fin".
  virtual AutoPtr<char> toString() const;

  // Sets up the record for chunk and opens its log entry.
  void set(BufferedIO& bio, IntChunk& chunk, unsigned nOps, DoneHook* hook, PendingIoOp op);
  void arrivalOk(unsigned bytes);
  void arrivalErr(unsigned error);
  bool coherent() const;
  unsigned nOps() const { return ops; }
  unsigned nComplete() const { return nOk + nErr; }
  bool complete() const { return nComplete() >= ops; }
  bool hasError() const { return error != 0; }
  unsigned getError() const { return error; }
  unsigned nBytes() const { return bytes; }
  IntChunk* getChunk() const { return chunk; }
  PendingIoOp getOp() const { return op; }
  DLinkNode<PendingIO>& getNode() { return node; }
  PendingIO* getNext() const { return node.getNextClient(); }
  // Calls the hook with this record and lockHeld.
  void notify(bool lockHeld);
  void finishLog(BufferedIO& bio);
  static LogOpName getLogOp(PendingIoOp op);

private:
  PendingIoOp op;
  IntChunk* chunk;
  uint32_t ops;
  // Counted by the back end's completion thread without the file's lock
  // while the file's own thread may be showing the record.
  std::atomic<uint32_t> nOk;
  std::atomic<uint32_t> nErr;
  std::atomic<uint32_t> error;
  std::atomic<uint32_t> bytes;
  DoneHook* hook;
  DLinkNode<PendingIO> node;
  LogReference logRef;
};

// ---- One flush handed to a back end ---------------------------------------------

bool isSynchronous(IntBufferTypes::FlushType type);
bool isBlockOnMutex(IntBufferTypes::FlushType type);
char const* getName(IntBufferTypes::FlushType type);

class IntBufferTypes::PendingFlush {
public:
  explicit PendingFlush(BufferedIO& bio);
  virtual ~PendingFlush();
  PendingFlush(PendingFlush const&) = delete;
  PendingFlush& operator=(PendingFlush const&) = delete;

  void init(OsPathId const& id, BasicIOTypes::FlushReq const& req);
  void init(OsPathId const& id, bool wait);
  // The back end's report that the flush finished; true once the record is
  // posted. A write error the file remembers is reported with it when the
  // back end reports none.
  bool post(int error);
  // For a synchronous flush: waits for the post and returns its error.
  int wait();
  long long elapsed() const;
  void setStartTime();
  void setElapsedTime();
  bool isPosted() const { return posted.load(std::memory_order_acquire); }
  FlushType getType() const { return type; }
  BufferedIO& getIo() const { return bio; }
  DLinkNode<PendingFlush>& getNode() { return node; }
  AutoPtr<char> toString() const;

private:
  BufferedIO& bio;
  DLinkNode<PendingFlush> node;
  OsPathId id;
  FlushType type;
  std::atomic<bool> posted;
  int32_t error;
  VexmarPosix::JLWSemaphore sem;
  BasicIOTypes::FlushReq req;
  long long time;
  // The statistics the flush is timed in, taken when it starts (under the
  // file's lock): a back end may post it on a thread of its own, while the
  // file object is being opened anew.
  ReqestStats* timing = nullptr;
  LogReference logRef;
};
