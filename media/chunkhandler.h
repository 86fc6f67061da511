// Chunked and validated asynchronous sample reads.
//
// A ChunkHandler carries one read whose sample lies in two chunks of its
// media file, or any read while sample validation is on. It issues one file
// read per chunk, keeps each completed buffer in the slot of its chunk, and
// the completion that finishes last joins the buffers (chunk 0, then chunk
// 1, by relinking their segments) and delivers them to the requester - or,
// with validation on, queues the handler for the "validate loop" thread,
// which validates the sample and then delivers it.
//
// Handlers come from ChunkAlloc, a process-wide pool of handler-sized
// pieces that also owns the validation queue and its thread.
#pragma once

#include <atomic>

#include "fileio/basicio.h"
#include "fileio/mempoolalloc.h"
#include "foundation/atomiccounter.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "mediarecords.h"

class BasicFileIO;

class ChunkHandler {
public:
  // Copies the request; every chunk read is still pending.
  explicit ChunkHandler(MediaReadReq const& request);
  ~ChunkHandler();
  ChunkHandler(ChunkHandler const&) = delete;
  ChunkHandler& operator=(ChunkHandler const&) = delete;

  // Issues one file read per chunk. False when a chunk read was refused;
  // the reads that were issued still complete and the requester then gets
  // an error notice. When no read could be issued at all the handler is
  // gone and nobody is called back. The handler may be gone when this
  // returns in every case.
  bool read(BasicFileIO* file);
  // The completion of one chunk read; always true.
  bool readCb(BasicIOTypes::ReadNotify const& notice);
  // Validates the joined sample (when validation is still on), delivers it
  // and destroys the handler: the body of the validation thread.
  void validateAndCallCb();

  DLinkNode<ChunkHandler>& getNode() { return node_; }
  MediaReadReq const& getRequest() const { return request_; }

  // Pieces of the pool; null (no handler) when the pool has no memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* piece) noexcept;

private:
  // Joins the slots into slot 0; false (ok cleared) when that fails.
  bool join();
  // Hands the joined buffer, or a failure with a non-zero error, to the
  // requester, then destroys the handler.
  void deliverAndDestroy(bool ok);
  // The read is finished: join, then validate on the validation thread or
  // deliver here.
  void finish();
  int failureCode() const;

  BridgeAnchor<ChunkHandler, BasicIOTypes::ReadNotify const&, bool> anchor_;
  // Written by the completion of each chunk; read only by the completion
  // (or refusal) that brings pending to zero.
  std::atomic<vendrix_OBUF*> buffers_[2];
  MediaReadReq request_;
  AtomicCounter pending_;
  std::atomic<bool> ok_{true};
  std::atomic<int> error_{0};
  DLinkNode<ChunkHandler> node_{*this};
};

class ChunkAlloc : public SingletonHelper<ChunkAlloc>, public MemPoolAlloc {
public:
  // The size of the pool's first block and of each further block.
  static constexpr unsigned kBlockSize = 4864;

  ChunkAlloc();
  ~ChunkAlloc();

  // The process-wide pool, made on the first call.
  static ChunkAlloc* getRef();

  // A handler-sized piece, or null; and giving it back.
  void* alloc();
  void free(void* piece);
  // Pieces handed out and not given back.
  unsigned getInUse() const;

  // Queues a finished read for validation and delivery on the "validate
  // loop" thread, which the first call starts; true.
  bool asyncValidate(ChunkHandler& handler);
  // The body of the "validate loop" thread.
  void validateLoop();
  bool hasValidationThread() const;

  // Lifecycle: the queue must be empty to settle; stopping ends the thread
  // (handlers still queued are not delivered).
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();

private:
  mutable VexmarPosix::JMutex lock_;
  ThreadMethod<ChunkAlloc>* thread_ = nullptr;
  DLinkedList<ChunkHandler> queue_{"ChunkAlloc", 0};
  VexmarPosix::JLWSemaphore wakeUp_{1};
  unsigned inUse_ = 0;
  Subsystem::Signals<ChunkAlloc> signals_;

  static ChunkAlloc* s_ref;
};
