// Chunked and validated asynchronous sample reads: the chunk handler and
// its pool with the validation queue.
#include "media/chunkhandler.h"

#include <errno.h>

#include <cstdint>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "media/mediavalidator.h"

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

char const kChunkSource[] = "mediautil";

// The validation thread.
constexpr unsigned kValidatePriority = 93;
constexpr unsigned kValidateStack = 16384;
constexpr unsigned kLifecyclePriority = 50;

// Caps the count at 2, the number of buffer slots, so that no loop here indexes past them: 1 stays
// 1, and 3 gives 2.
unsigned chunkCount(MediaReadReq const& request) {
  return request.sample.numChunks < 2 ? request.sample.numChunks : 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// ChunkHandler

ChunkHandler::ChunkHandler(MediaReadReq const& request)
    : anchor_(*this, &ChunkHandler::readCb), buffers_{nullptr, nullptr}, request_(request),
      pending_(static_cast<int>(chunkCount(request))) {}

// Frees only what was never handed on: join() clears the slots it consumes and deliverAndDestroy()
// clears slot 0, so buffers remain here only after a failure.
ChunkHandler::~ChunkHandler() {
  unsigned n = chunkCount(request_);
  for (unsigned i = 0; i < n; ++i) obufFree(buffers_[i].exchange(nullptr));
}

// Being noexcept, a null from the pool makes the new expression yield null without running the
// constructor. The size is ignored because each piece fits exactly a ChunkHandler, so a larger
// derived class would not fit.
void* ChunkHandler::operator new(size_t) noexcept { return ChunkAlloc::getRef()->alloc(); }

void ChunkHandler::operator delete(void* piece) noexcept {
  if (piece) ChunkAlloc::getRef()->free(piece);
}

// pending_ starts at the full chunk count, so an early completion cannot finish the handler while
// a chunk is still to be issued. Say the first of two chunks is accepted and the second refused:
// if the first has completed, the refusal takes pending_ from 1 to 0 and finishes here; otherwise
// readCb() finishes later.
bool ChunkHandler::read(BasicFileIO* file) {
  // What is needed after a read has been handed over is copied first: once
  // the last read is accepted, its completion may destroy the handler.
  unsigned const n = chunkCount(request_);
  MediaSampleDesc::Chunk chunks[2];
  for (unsigned i = 0; i < n; ++i) chunks[i] = request_.sample.chunks[i];
  BasicIOTypes::ReadReq rr{&anchor_, 0, 0, request_.allocId, nullptr, request_.fragmentary, request_.cacheL2R};
  unsigned issued = 0;
  bool refused = false;
  for (unsigned i = 0; i < n; ++i) {
    rr.offset = chunks[i].offset;
    rr.size = chunks[i].size;
    // Comes back in the notice and picks the buffer slot. Without a refusal it equals the chunk
    // index; after one it may differ, but ok_ is then false and join() is not reached.
    rr.tag = reinterpret_cast<void const*>(static_cast<uintptr_t>(issued));
    if (file && file->read(rr)) {
      ++issued;
      continue;
    }
    errorMsg("ChunkHandler::read: can't read %d@%lld\n", static_cast<int>(chunks[i].size),
             static_cast<long long>(chunks[i].offset));
    refused = true;
    // Must precede the decrement, as whoever brings pending_ to zero reads ok_ to decide the
    // outcome.
    ok_.store(false);
    if (--pending_ > 0) continue;
    // This refusal finished the read.
    if (issued == 0) {
      // Nothing was issued: nobody is called back, the caller reports it.
      delete this;
      logIfFalse(false, "ChunkHandler::read", kChunkSource, __LINE__);
      return false;
    }
    // The issued reads have completed already: their requester still gets
    // its one error notice.
    finish();
    return false;
  }
  return !refused;
}

bool ChunkHandler::readCb(BasicIOTypes::ReadNotify const& notice) {
  unsigned const n = chunkCount(request_);
  if (notice.obuf) {
    uintptr_t tag = reinterpret_cast<uintptr_t>(notice.tag);
    if (tag < n) {
      vendrix_OBUF* before = buffers_[tag].exchange(notice.obuf);
      if (before) {
        // A second completion for one slot: keep the first, refuse the read.
        errorMsg("ChunkHandler::readCb: tag=%d completed twice\n", static_cast<int>(tag));
        obufFree(buffers_[tag].exchange(before));
        error_.store(EIO);
        ok_.store(false);
      }
    } else {
      errorMsg("ChunkHandler::readCb: tag=%d vs %d\n", static_cast<int>(tag), static_cast<int>(n));
      obufFree(notice.obuf);
      ok_.store(false);
    }
  } else {
    // A completion without data is a failure, whatever its code says.
    if (notice.error != 0) error_.store(notice.error);
    ok_.store(false);
  }
  // The slot, ok_ and error_ are settled by now. Unless this was the last completion, another may
  // destroy the handler at once, so no member is touched after the decrement.
  if (--pending_ > 0) return true;
  finish();
  return true;
}

// Gathers the parts into slot 0. On failure a part that was not inserted keeps its slot, so the
// destructor frees it.
bool ChunkHandler::join() {
  unsigned const n = chunkCount(request_);
  if (!buffers_[0].load()) {
    errorMsg("ChunkHandler::readCb: obufInsert failed\n");
    return false;
  }
  for (unsigned i = 1; i < n; ++i) {
    vendrix_OBUF* part = buffers_[i].load();
    if (!part || !obufInsert(buffers_[0].load(), part, static_cast<int>(0xFFFFFFFFu))) {
      errorMsg("ChunkHandler::readCb: obufInsert failed\n");
      return false;
    }
    buffers_[i].store(nullptr);   // consumed by the join
  }
  return true;
}

void ChunkHandler::finish() {
  bool ok = ok_.load() && join();
  if (ok && mediaValidate.get() != 0) {
    // Ownership passes to the queue; the validation thread may delete the handler before this call
    // returns.
    ChunkAlloc::getRef()->asyncValidate(*this);
    return;
  }
  deliverAndDestroy(ok);
}

// Refused reads and bad tags leave error_ at 0, so EIO stands in and a failure notice never
// carries 0.
int ChunkHandler::failureCode() const {
  int e = error_.load();
  return e != 0 ? e : EIO;
}

void ChunkHandler::deliverAndDestroy(bool ok) {
  // A copy: the request goes with this handler.
  KeptHook<MediaReadReq::Hook> hook = request_.hook;
  if (ok) {
    // Emptying the slot passes the buffer on, so the destructor does not free it a second time.
    vendrix_OBUF* joined = buffers_[0].exchange(nullptr);
    BasicIOTypes::ReadNotify notice(joined, request_.tag);
    if (hook) hook->callCb(notice);
    else obufFree(joined);
  } else {
    BasicIOTypes::ReadNotify notice(request_.tag, failureCode());
    if (hook) hook->callCb(notice);
  }
  delete this;
}

void ChunkHandler::validateAndCallCb() {
  // The setting is read again because it may have changed while the handler was queued. The buffer
  // stays in its slot for delivery, which follows whatever the check finds.
  if (mediaValidate.get() != 0) mediaValidator.validate(request_.sample, false, buffers_[0].load());
  deliverAndDestroy(true);
}

// ---------------------------------------------------------------------------
// ChunkAlloc

ChunkAlloc* ChunkAlloc::s_ref = nullptr;

ChunkAlloc::ChunkAlloc()
    : MemPoolAlloc(kBlockSize, kBlockSize),
      signals_("ChunkAlloc", *this, nullptr, nullptr, &ChunkAlloc::checkFinishedCb, &ChunkAlloc::stopThreadsCb,
               nullptr, kLifecyclePriority) {
  signals_.markCheckExact();
}

ChunkAlloc::~ChunkAlloc() { stopThreadsCb(); }

ChunkAlloc* ChunkAlloc::getRef() { return newSingleton(s_ref); }

// Locked because handlers are created and deleted on different threads; only pieces actually
// obtained count as in use.
void* ChunkAlloc::alloc() {
  Hold hold(lock_);
  unsigned char* piece = MemPoolAlloc::alloc(sizeof(ChunkHandler));
  if (piece) ++inUse_;
  return piece;
}

void ChunkAlloc::free(void* piece) {
  if (!piece) return;
  Hold hold(lock_);
  MemPoolAlloc::free(static_cast<unsigned char*>(piece), sizeof(ChunkHandler));
  --inUse_;
}

unsigned ChunkAlloc::getInUse() const {
  Hold hold(lock_);
  return inUse_;
}

// The lock spans the test and the creation, so concurrent callers start just one thread. The
// handler is queued before the post, so the wake-up finds it.
bool ChunkAlloc::asyncValidate(ChunkHandler& handler) {
  Hold hold(lock_);
  if (!thread_) {
    thread_ = new ThreadMethod<ChunkAlloc>(*this, &ChunkAlloc::validateLoop, "validate loop", kValidatePriority,
                                           kValidateStack);
    thread_->start();
  }
  queue_.append(handler.getNode());
  wakeUp_.post();
  return true;
}

void ChunkAlloc::validateLoop() {
  ThreadMethod<ChunkAlloc>* self;
  {
    Hold hold(lock_);
    self = thread_;
  }
  if (!self) return;
  while (!self->stopRequested()) {
    wakeUp_.wait();
    ChunkHandler* handler;
    {
      Hold hold(lock_);
      handler = queue_.popClient();
    }
    // Runs without lock_, because deleting the handler takes it again in free(). The pointer is
    // null when the wake-up came from stopThreadsCb() and nothing was queued.
    if (handler) handler->validateAndCallCb();
  }
}

bool ChunkAlloc::hasValidationThread() const {
  Hold hold(lock_);
  return thread_ != nullptr;
}

// Looks only at handlers waiting for validation; those still reading show up in getInUse()
// instead.
bool ChunkAlloc::checkFinishedCb(bool report) {
  Hold hold(lock_);
  if (queue_.empty()) return true;
  if (report)
    Subsystem::Registry::errMsg("ChunkAlloc::checkFinishedCb: expected empty list, not size=%i\n",
                                static_cast<int>(queue_.size()));
  return false;
}

bool ChunkAlloc::stopThreadsCb() {
  ThreadMethod<ChunkAlloc>* thread;
  {
    Hold hold(lock_);
    thread = thread_;
  }
  if (!thread) return true;
  // The request comes before the post, so the woken loop sees it instead of waiting again. The
  // wait is done without lock_, which the loop needs for its last pop, and thread_ is cleared only
  // once the loop has ended. A repeated call finds no thread and returns true.
  thread->stop(false);
  wakeUp_.post();
  thread->wait();
  {
    Hold hold(lock_);
    thread_ = nullptr;
  }
  delete thread;
  return true;
}
