// Redirected reads: the pool of request records and the read-completion
// service with its ten threads.
#include "media/readcompletionthread.h"

#include <atomic>

#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

DebuggerOn rctDebug("rctDebug", 6, "alloc", "queue", "fail", "thread", "recursive", "stack trace");

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

char const kReadSource[] = "readcompletionthread";
constexpr unsigned kReadLifecyclePriority = 50;
// Lookups slower than this are marked in the thread trace.
constexpr long long kSlowLookup = 10000;

// Handle layout: pool (16 bits, never 0), allocation number (32 bits),
// record index (16 bits).
constexpr unsigned kMaxRecords = 0xFFFF;

// Keeps 16 bits of a running counter and skips 0: when the counter reaches 65536 the masked value
// is 0, so the loop draws again and gets 1. A pool number above 0 means that no handle is ever a
// null pointer, even for record 0. Numbers repeat after 65535 pools.
uint32_t nextPoolId() {
  static std::atomic<uint32_t> counter{0};
  uint32_t id;
  do id = (counter.fetch_add(1) + 1) & 0xFFFFu;
  while (id == 0);
  return id;
}

// Pool 1, allocation 2, record 3 gives 0x0001000000020003. The layout needs 64-bit pointers and an
// index within 16 bits, which the cap on the record count ensures.
uintptr_t encode(uint32_t pool, uint32_t sequence, unsigned index) {
  return (static_cast<uintptr_t>(pool) << 48) | (static_cast<uintptr_t>(sequence) << 16) | index;
}

uint32_t poolOf(void const* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 48); }
// The cast to 32 bits cuts off the pool number that is still above the allocation number after the
// shift.
uint32_t sequenceOf(void const* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> 16);
}
unsigned indexOf(void const* handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle) & 0xFFFF); }

// Calls a requester's callback with an error; no lock is held.
void notifyError(KeptHook<MediaReadReq::Hook> const& hook, void const* tag, int error) {
  if (hook) hook->callCb(BasicIOTypes::ReadNotify(tag, error));
}

}  // namespace

// ---------------------------------------------------------------------------
// Request records

void RedirectedReadHandler::Request::init() {
  // Leaves the allocation number alone, because it has to keep growing over the record's whole
  // life for old handles to be recognised.
  callback = nullptr;
  allocId = 0;
  tag = nullptr;
  fragment = false;
  l2r = false;
  sample = MediaSampleInMovie();
  allocated = false;
  previous = next = nullptr;
  for (unsigned long& a : stack) a = 0;
  time = 0;
  queued = false;
}

// The trace is costly, so it is taken only with its debug bit on; otherwise the entries stay 0 and
// toString prints no stack.
void RedirectedReadHandler::Request::saveStack() {
  if (rctDebug.on(rctBits::recursive)) getStackTrace(stack, 5, 1);
}

AutoPtr<char> RedirectedReadHandler::Request::toString() const {
  AutoPtr<char> desc = sample.toString(MediaSampleInMovie::brief);
  FormatStr text("tag=%p,%s%sdesc=%s", tag, fragment ? "frag," : "", l2r ? "l2r," : "", desc.get());
  bool first = true;
  for (unsigned long a : stack) {
    if (!a) break;
    if (first) text.format(",stk:");
    first = false;
    text.format(" %lx", a);
  }
  return text.releaseString();
}

// ---------------------------------------------------------------------------
// The pool

RedirectedReadHandler::RedirectedReadHandler(unsigned count, TimeSource now)
    : count_(count == 0 ? kDefaultCount : (count > kMaxRecords ? kMaxRecords : count)),
      records_(new Request[count_]), now_(now), poolId_(nextPoolId()) {
  // Allocation numbers start at 0 and are raised before use, so the first handle of a record
  // carries 1.
  for (unsigned i = 0; i < count_; ++i) records_[i].sequence = 0;
}

RedirectedReadHandler::~RedirectedReadHandler() = default;

// The atomic pointer lets later calls skip the lock. The second load under the lock catches a
// thread that lost the race to create the pool. Neither the mutex nor the pool is deleted here, so
// both stay usable during static destruction.
RedirectedReadHandler& RedirectedReadHandler::getRef() {
  static VexmarPosix::JMutex* lock = new VexmarPosix::JMutex;
  static std::atomic<RedirectedReadHandler*> handler{nullptr};
  RedirectedReadHandler* h = handler.load();
  if (h) return *h;
  Hold hold(*lock);
  h = handler.load();
  if (!h) {
    h = new RedirectedReadHandler(0);
    handler.store(h);
  }
  return *h;
}

long long RedirectedReadHandler::now() const { return now_ ? now_() : Clock::nowRelative(); }

// The caller must hold lock_, as for the other methods ending in Lokd.
unsigned RedirectedReadHandler::allocatedLokd() const {
  unsigned n = 0;
  for (unsigned i = 0; i < count_; ++i) n += records_[i].allocated ? 1 : 0;
  return n;
}

unsigned RedirectedReadHandler::getAllocated() const {
  Hold hold(lock_);
  return allocatedLokd();
}

AutoPtr<char> RedirectedReadHandler::toString() const {
  Hold hold(lock_);
  FormatStr text("alloc=%d", static_cast<int>(allocatedLokd()));
  return text.releaseString();
}

// Gives null for a pointer outside this pool's array. The handle names the record's current
// allocation, so take it while the request is still allocated; the next allocation makes it stale.
void* RedirectedReadHandler::getHandle(Request const* request) const {
  if (!request || request < &records_[0] || request >= &records_[0] + count_) return nullptr;
  unsigned index = static_cast<unsigned>(request - &records_[0]);
  Hold hold(lock_);
  return reinterpret_cast<void*>(encode(poolId_, records_[index].sequence, index));
}

// Checks only that the handle belongs to this pool and that its index is in range, which makes
// indexing the array possible. Whether the request is still live is decided in getRequestOf.
bool RedirectedReadHandler::alignmentOk(void const* handle) const {
  return handle != nullptr && poolOf(handle) == poolId_ && indexOf(handle) < count_;
}

// The allocation number catches reuse: if record 5 was handed out as number 7, freed and handed
// out again as 8, a handle with 7 gives null instead of the newer request. No lock is taken here;
// checkedLokd calls it with lock_ held.
RedirectedReadHandler::Request* RedirectedReadHandler::getRequestOf(void const* handle) const {
  if (!alignmentOk(handle)) return nullptr;
  Request* r = &records_[indexOf(handle)];
  return r->allocated && r->sequence == sequenceOf(handle) ? r : nullptr;
}

// The format must take exactly one pointer, the handle.
RedirectedReadHandler::Request* RedirectedReadHandler::checkedLokd(void const* handle, char const* badFormat) const {
  Request* r = getRequestOf(handle);
  if (!r) errorMsg(badFormat, handle);
  return r;
}

RedirectedReadHandler::Request* RedirectedReadHandler::allocRequest(MediaReadReq const& request) {
  // The worker threads mark their own copies as internal. Refusing those here stops a read that
  // was redirected once from being redirected again without end.
  if (!request.isExternalReq()) {
    AutoPtr<char> text = request.toString();
    AutoPtr<char> stack = getStackTrace();
    errorMsg("RCT.alloc: recursive request %s %s\n", text.get(), stack.get());
    return nullptr;
  }
  Hold hold(lock_);
  long long t = now();
  // Takes back requests older than the limit before looking for a free record. The age counts from
  // allocation, or from queueing if that came later. A handle that arrives after this is refused
  // as bad.
  for (unsigned i = 0; i < count_; ++i) {
    Request& r = records_[i];
    if (!r.allocated || t - r.time <= kExpiry) continue;
    AutoPtr<char> text = r.toString();
    debugMsg("RCT.alloc, reuse expired: %s\n", text.get());
    releaseRequestLokd(&r);
  }
  for (unsigned i = 0; i < count_; ++i) {
    Request& r = records_[i];
    if (r.allocated) continue;
    // Raised on each allocation, which is what invalidates the handles of the record's previous
    // use.
    uint32_t sequence = r.sequence + 1;
    r.init();
    r.sequence = sequence;
    r.allocated = true;
    r.callback = request.hook;
    r.allocId = request.allocId;
    r.tag = request.tag;
    r.fragment = request.fragmentary;
    r.l2r = request.cacheL2R;
    r.sample = request.sample;
    r.saveStack();
    r.time = t;
    if (rctDebug.on(rctBits::alloc)) {
      AutoPtr<char> text = r.toString();
      debugMsg("RCT.alloc: %s\n", text.get());
    }
    if (rctDebug.on(rctBits::stackTrace)) {
      AutoPtr<char> stack = getStackTrace();
      debugMsg("RCT.alloc: %s\n", stack.get());
    }
    return &r;
  }
  errorMsg("RCT.alloc: no more requests\n");
  return nullptr;
}

// The pointer leads into the record itself, so it may be used only while this request stays
// allocated, not after it is completed, failed or released.
MediaSampleDesc* RedirectedReadHandler::getSampleDesc(void* handle) {
  Hold hold(lock_);
  Request* r = checkedLokd(handle, "RCT.getsdesc: bad handle=%p\n");
  return r ? &r->sample : nullptr;
}

// Takes ownership of the buffer on every path: it is freed for a bad handle or a missing hook, and
// otherwise passed to the hook.
bool RedirectedReadHandler::completeRequest(void* handle, vendrix_OBUF* buffer) {
  KeptHook<MediaReadReq::Hook> hook;
  void const* tag;
  {
    Hold hold(lock_);
    Request* r = checkedLokd(handle, "RCT.complete: bad handle=%p\n");
    if (!r) {
      obufFree(buffer);   // nobody else will
      return false;
    }
    // Hook and tag are copied out under the lock, because another thread can refill the record as
    // soon as the lock is dropped. The callback then runs without the lock, so it may call this
    // pool again.
    hook = r->callback;
    tag = r->tag;
    // Freed before the delivery, so the handle cannot deliver twice.
    releaseRequestLokd(r);
  }
  if (hook) hook->callCb(BasicIOTypes::ReadNotify(buffer, tag));
  else obufFree(buffer);
  return true;
}

bool RedirectedReadHandler::failRequest(void* handle, int error) {
  KeptHook<MediaReadReq::Hook> hook;
  void const* tag;
  {
    Hold hold(lock_);
    Request* r = checkedLokd(handle, "RCT.fail: bad handle=%p\n");
    if (!r) return false;
    hook = r->callback;
    tag = r->tag;
    releaseRequestLokd(r);
  }
  // A zero code is only traced with the caller's stack; it is still delivered unchanged.
  if (error == 0) {
    AutoPtr<char> stack = getStackTrace();
    debugMsg("RCT.fail: zero error code, %s\n", stack.get());
  }
  notifyError(hook, tag, error);
  return true;
}

// Only the flag changes. The other fields keep their values until the next allocation clears them.
bool RedirectedReadHandler::releaseRequestLokd(Request* request) {
  request->allocated = false;
  return true;
}

// ---------------------------------------------------------------------------
// The service

namespace {

struct ServiceSlot {
  VexmarPosix::JMutex lock;
  ReadCompletionThread* service = nullptr;
};

ServiceSlot& serviceSlot() {
  static ServiceSlot* slot = new ServiceSlot;   // outlives static destruction
  return *slot;
}

}  // namespace

ReadCompletionThread::ReadCompletionThread(TimeSource now)
    : RedirectedReadHandler(0, now),
      signals_("ReadCompletionThread", *this, nullptr, nullptr, &ReadCompletionThread::checkFinishedCb,
               &ReadCompletionThread::stopThreadsCb, &ReadCompletionThread::releaseMemCb, kReadLifecyclePriority) {
  signals_.markCheckExact();
  // Both semaphores must exist before any worker starts, since a worker with an empty queue goes
  // straight to waiting on one.
  wakeUp_[0] = new VexmarPosix::JLWSemaphore(0);
  wakeUp_[1] = new VexmarPosix::JLWSemaphore(0);
  for (unsigned i = 0; i < kThreads; ++i)
    workers_.push_back(new ThreadMethod<ReadCompletionThread>(*this, &ReadCompletionThread::thread, "ReadCompletion",
                                                              kPriority, kStack));
  // Started only once the list is complete: a new thread indexes workers_ in getThread and must
  // not do so while the vector is still growing.
  for (ThreadMethod<ReadCompletionThread>* w : workers_) w->start();
}

ReadCompletionThread::~ReadCompletionThread() {
  // The workers must have ended before their thread objects and the semaphores they wait on are
  // deleted.
  shutdown();
  for (ThreadMethod<ReadCompletionThread>* w : workers_) delete w;
  workers_.clear();
  delete wakeUp_[0];
  delete wakeUp_[1];
}

// Creates the service, and with it the worker threads, on first use. The reference holds until
// releaseMemCb deletes the service; a call after that would start a new one.
ReadCompletionThread& ReadCompletionThread::getRef() {
  ServiceSlot& slot = serviceSlot();
  Hold hold(slot.lock);
  if (!slot.service) slot.service = new ReadCompletionThread;
  return *slot.service;
}

// Frees the record and, if it is queued, unlinks it from any position. Taking B out of A, B, C
// joins A and C and leaves head and tail alone; taking out a sole entry sets both to null.
bool ReadCompletionThread::releaseRequestLokd(Request* request) {
  RedirectedReadHandler::releaseRequestLokd(request);
  if (!request->queued) return true;
  unsigned q = getListIndex(request);
  if (request->previous) request->previous->next = request->next;
  if (request->next) request->next->previous = request->previous;
  if (heads_[q] == request) heads_[q] = request->next;
  if (tails_[q] == request) tails_[q] = request->previous;
  request->previous = request->next = nullptr;
  request->queued = false;
  return true;
}

bool ReadCompletionThread::queueRequest(void* handle) {
  Hold hold(lock_);
  Request* r = checkedLokd(handle, "RCT.q: bad handle=%p\n");
  if (!r) return false;
  if (r->queued) {
    // Linking it twice would cut its queue.
    errorMsg("RCT.q: bad handle=%p\n", handle);
    return false;
  }
  unsigned q = getListIndex(r);
  // Restarts the record's clock, so the trace reports time spent in the queue and expiry counts
  // from here.
  r->time = now();
  // Appends at the tail while the workers take from the head, so requests are served in order of
  // arrival.
  r->previous = tails_[q];
  r->next = nullptr;
  if (tails_[q]) tails_[q]->next = r;
  else heads_[q] = r;
  tails_[q] = r;
  r->queued = true;
  // One post for each request. The lock is held to the end of the method because a woken worker
  // could otherwise take and free the record while the trace below still reads it.
  wakeUp_[q]->post();
  if (rctDebug.on(rctBits::queue)) {
    AutoPtr<char> text = r->toString();
    debugMsg("RCT.q: %s\n", text.get());
  }
  if (rctDebug.on(rctBits::stackTrace)) {
    AutoPtr<char> stack = getStackTrace();
    debugMsg("RCT.q: %s\n", stack.get());
  }
  return true;
}

unsigned ReadCompletionThread::listLengthLokd(unsigned queue) const {
  // A broken link cannot make the count run away.
  unsigned limit = allocatedLokd() + 1;
  unsigned n = 0;
  // With 3 records allocated a sound list has at most 3 entries, so a looped one stops at 4.
  for (Request* r = heads_[queue]; r && n < limit; r = r->next) ++n;
  return n;
}

AutoPtr<char> ReadCompletionThread::toString() const {
  Hold hold(lock_);
  FormatStr text("alloc=%d,listLen=%d/%d", static_cast<int>(allocatedLokd()), static_cast<int>(listLengthLokd(0)),
                 static_cast<int>(listLengthLokd(1)));
  return text.releaseString();
}

// Hands out slots in order of arrival, so a thread may receive the object of another worker. That
// does not matter for stopping, because shutdown sets the stop flag on all of them. The first
// kFragmentThreads slots serve queue 0, the rest queue 1. Call it with lock_ held, as it advances
// a shared counter.
ThreadMethod<ReadCompletionThread>* ReadCompletionThread::getThread(unsigned& queue) {
  if (nextWorker_ >= workers_.size()) return nullptr;
  unsigned slot = nextWorker_++;
  queue = slot >= kFragmentThreads ? 1 : 0;
  return workers_[slot];
}

void ReadCompletionThread::thread() {
  unsigned q = 0;
  ThreadMethod<ReadCompletionThread>* self;
  {
    Hold hold(lock_);
    self = getThread(q);
  }
  if (!self) {
    errorMsg("ReadCompletionThread failed to start, invalid thread\n");
    return;
  }
  while (!self->stopRequested()) {
    lock_.lock();
    // One wake-up drains the whole queue, so later posts may find it empty; the worker then simply
    // waits again. The stop flag is not looked at until the queue is empty.
    while (Request* r = heads_[q]) {
      if (!r->callback) {
        // Only allocRequest fills records, always with a callback.
        releaseRequestLokd(r);
        continue;
      }
      // Copies everything needed before the record is released, since it can be refilled from then
      // on.
      MediaReadReq request(*r->callback, r->allocId, r->tag, r->fragment, r->l2r, r->sample);
      request.setOrigin(MediaReadReq::originInternal);
      long long queueTime = r->time;
      // The copy carries on alone; the record is free again.
      releaseRequestLokd(r);
      lock_.unlock();
      // Called without the lock: the lookup can be slow, other workers and callers need the queues
      // meanwhile, and the trace in serve takes the lock itself through toString.
      serve(request, queueTime, self, q);
      lock_.lock();
    }
    lock_.unlock();
    // A request queued between the unlock and this wait is not missed, because the semaphore keeps
    // the count of its post.
    wakeUp_[q]->wait();
  }
}

void ReadCompletionThread::serve(MediaReadReq& request, long long queueTime, ThreadMethod<ReadCompletionThread>* self,
                                 unsigned queue) {
  // The object is only used if it is already open; otherwise the requester gets error 1. The
  // holder releases the reference on every return.
  AutoReleasePtr<MediaObj> obj(MediaObj::getOpenObj(request.sample.pathId));
  if (!obj.get()) {
    notifyError(request.hook, request.tag, 1);
    logIfFalse(false, "thread", kReadSource, __LINE__);
    return;
  }
  MediaTrackDesc const* track = obj->getTrack(static_cast<unsigned>(request.sample.track));
  MediaClipDesc const* clip = track ? track->getClip(static_cast<unsigned>(request.sample.clip)) : nullptr;
  // Built from the sample's position before getMediaOffset writes the offset and size into that
  // same sample.
  MediaPlayReq play(static_cast<long long>(request.sample.sample), request.sample.sampleCount, request.sample.agent,
                    request.sample.isWrapped, false);
  long long t1 = now();
  OpResult result;
  bool placed = clip && clip->getMediaOffset(play, request.sample, result);
  long long t2 = now();
  // The details are dropped; the requester learns of a failed lookup only through error 1.
  result.discard();
  // A lookup can succeed and still leave offset or size unset, and the read needs both. A missing
  // timecode is only noted in the trace.
  if (!placed || !request.sample.hasOffset() || !request.sample.hasSize()) {
    notifyError(request.hook, request.tag, 1);
  } else {
    // The read now completes to the requester's own callback.
    obj->vaRead(request).discard();
  }
  if (rctDebug.on(rctBits::thread)) {
    FormatStr outcome("result=");
    if (!placed) {
      outcome.format("!gmo");
    } else {
      if (!request.sample.hasTimecode()) outcome.format("!tc");
      if (!request.sample.hasOffset()) outcome.format("!off");
      if (!request.sample.hasSize()) outcome.format("!sz");
    }
    AutoPtr<char> state = toString();
    AutoPtr<char> desc = request.sample.toString(MediaSampleInMovie::full);
    // Times are queue wait, lookup and total. Queued at 1000, started at 1500 and placed at 13500
    // prints 500+12000=12500***uS, the stars because 12000 is over the slow limit.
    debugMsg("RCT.thread: %p/%u %s,%lld+%lld=%lld%suS,%s,%s\n", static_cast<void*>(self), queue, state.get(),
             t1 - queueTime, t2 - t1, t2 - queueTime, t2 - t1 > kSlowLookup ? "***" : "", outcome.get(), desc.get());
  }
}

bool ReadCompletionThread::checkFinishedCb(bool report) {
  Hold hold(lock_);
  if (heads_[0] || heads_[1]) {
    if (report) Subsystem::Registry::errMsg("RCT::checkFinished, non-empty queue\n");
    return false;
  }
  for (VexmarPosix::JLWSemaphore* s : wakeUp_) {
    // Succeeds only when the count is above 0, meaning a post that no worker has picked up yet. It
    // must be given back, or that wake-up would be lost.
    if (!s->trylock()) continue;
    s->post();   // given back at once
    if (report) Subsystem::Registry::errMsg("RCT::checkFinished, thread not waiting for work.\n");
    return false;
  }
  return true;
}

void ReadCompletionThread::shutdown() {
  // The flags are set before the posts: a worker woken first would see no stop request and go back
  // to sleep, and the wait below would not end.
  for (ThreadMethod<ReadCompletionThread>* w : workers_) w->stop(false);
  for (unsigned i = 0; i < workers_.size(); ++i) {
    // Each semaphore gets as many posts as there are workers in total, enough for however the
    // threads are split between the queues. Surplus posts stay unused.
    wakeUp_[0]->post();
    wakeUp_[1]->post();
  }
  for (ThreadMethod<ReadCompletionThread>* w : workers_) w->wait();
}

// Ends the threads but keeps the object, so handles can still be completed or failed until
// releaseMemCb.
bool ReadCompletionThread::stopThreadsCb() {
  shutdown();
  return true;
}

bool ReadCompletionThread::releaseMemCb() {
  ServiceSlot& slot = serviceSlot();
  ReadCompletionThread* service;
  {
    // The slot is emptied under its lock, but the deletion happens outside it, so the lock is not
    // held while the destructor waits for the workers. With no service the delete does nothing.
    Hold hold(slot.lock);
    service = slot.service;
    slot.service = nullptr;
  }
  delete service;   // may be this object: nothing of it is touched afterwards
  return true;
}

unsigned ReadCompletionThread::getRunningThreads() const {
  unsigned n = 0;
  for (ThreadMethod<ReadCompletionThread>* w : workers_) n += w->running() ? 1 : 0;
  return n;
}
