// Redirected reads and the read-completion service.
//
// A format that can place a sample only after reading its file redirects
// the caller's read: it takes a request record (a copy of the caller's
// request) from a pool, issues its own inner read with the record's handle
// as tag, and when that completes it delivers the data (completeRequest),
// reports an error (failRequest), or queues the record (queueRequest) for
// the ten "ReadCompletion" threads, which place the sample again through
// its clip and issue the caller's read anew on its behalf.
//
// A handle names one allocation of one record of one pool: it carries the
// pool, the record's index and the record's allocation number, so a handle
// whose record has since been freed, reclaimed or given to another request
// is refused, as is any handle of another pool.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "mediarecords.h"

extern DebuggerOn rctDebug;

namespace rctBits {
enum : unsigned { alloc = 0, queue = 1, fail = 2, thread = 3, recursive = 4, stackTrace = 5 };
}  // namespace rctBits

class RedirectedReadHandler {
public:
  // Monotonic microseconds; tests pass their own clock.
  typedef long long (*TimeSource)();

  // Records allocated or queued longer than this are reclaimed.
  static constexpr long long kExpiry = 60000000;
  static constexpr unsigned kDefaultCount = 2048;

  struct Request {
    Request() { init(); }
    void init();
    // Records the call stack under rctDebug's "recursive" bit.
    void saveStack();
    // "tag=%p,%s%sdesc=%s" and the saved stack.
    AutoPtr<char> toString() const;

    KeptHook<MediaReadReq::Hook> callback;
    vendrix_obAllocationId_t allocId;
    void const* tag;
    bool fragment;
    bool l2r;
    MediaSampleInMovie sample;
    bool allocated;
    Request* previous;
    Request* next;
    unsigned long stack[5];
    long long time;
    // Counts the record's allocations; part of its handles.
    uint32_t sequence;
    bool queued;
  };

  // count 0 gives 2048 records.
  explicit RedirectedReadHandler(unsigned count, TimeSource now = nullptr);
  virtual ~RedirectedReadHandler();
  RedirectedReadHandler(RedirectedReadHandler const&) = delete;
  RedirectedReadHandler& operator=(RedirectedReadHandler const&) = delete;

  // The process-wide plain pool (no threads), never destroyed.
  static RedirectedReadHandler& getRef();

  // A record holding a copy of an external request, or null.
  virtual Request* allocRequest(MediaReadReq const& request);
  // The handle of an allocated record (the inner read's tag).
  void* getHandle(Request const* request) const;
  // The sample of the record, or null for a bad handle.
  MediaSampleDesc* getSampleDesc(void* handle);
  // Delivers the buffer (or the error) to the caller and frees the record;
  // false for a bad handle, whose buffer is then freed.
  bool completeRequest(void* handle, vendrix_OBUF* buffer);
  bool failRequest(void* handle, int error);

  // The allocated record a handle names, or null.
  Request* getRequestOf(void const* handle) const;
  // Whether a handle names a record of this pool (allocated or not).
  bool alignmentOk(void const* handle) const;
  unsigned getCount() const { return count_; }
  unsigned getAllocated() const;
  // "alloc=%d".
  AutoPtr<char> toString() const;

protected:
  // Frees the record; the caller holds the lock.
  virtual bool releaseRequestLokd(Request* request);
  long long now() const;
  unsigned allocatedLokd() const;
  // Under the lock: the record of a good handle, after logging a bad one
  // with the message's format.
  Request* checkedLokd(void const* handle, char const* badFormat) const;

  mutable VexmarPosix::JMutex lock_;

private:
  unsigned count_;
  AutoArrayPtr<Request> records_;
  TimeSource now_;
  uint32_t poolId_;
};

class ReadCompletionThread : public RedirectedReadHandler {
public:
  static constexpr unsigned kThreads = 10;
  static constexpr unsigned kFragmentThreads = 8;
  static constexpr unsigned kPriority = 90;
  static constexpr unsigned kStack = 16384;

  explicit ReadCompletionThread(TimeSource now = nullptr);
  ~ReadCompletionThread() override;

  // The service, made (with its threads) on the first call; again after
  // the release-memory phase has destroyed it.
  static ReadCompletionThread& getRef();

  // Queues a record for a completion thread; false for a bad handle or a
  // record that is queued already.
  bool queueRequest(void* handle);
  // 0 for fragment reads, else 1.
  static unsigned getListIndex(Request const* request) { return request->fragment ? 0 : 1; }
  // "alloc=%d,listLen=%d/%d".
  AutoPtr<char> toString() const;

  // The body of each completion thread.
  void thread();

  // Lifecycle.
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();
  bool releaseMemCb();
  // Stops every thread and waits for them.
  void shutdown();
  unsigned getRunningThreads() const;

protected:
  bool releaseRequestLokd(Request* request) override;

private:
  // The next worker slot and its queue, or null when none is left.
  ThreadMethod<ReadCompletionThread>* getThread(unsigned& queue);
  // Serves one record taken off a queue; the lock is not held.
  void serve(MediaReadReq& request, long long queueTime, ThreadMethod<ReadCompletionThread>* self, unsigned queue);
  unsigned listLengthLokd(unsigned queue) const;

  std::vector<ThreadMethod<ReadCompletionThread>*> workers_;
  VexmarPosix::JLWSemaphore* wakeUp_[2];
  Request* heads_[2] = {nullptr, nullptr};
  Request* tails_[2] = {nullptr, nullptr};
  unsigned nextWorker_ = 0;
  Subsystem::Signals<ReadCompletionThread> signals_;
};
