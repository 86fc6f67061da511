/*
 * Passes messages between threads through a list guarded by a mutex, with a semaphore count posted
 * for each message appended. Receivers take a count first and only then pop under the mutex, so
 * send must append before it posts. held_ mirrors the list size for looks without the mutex.
 */
#include "foundation/msgqueue.h"

#include "foundation/jtime.h"
#include "foundation/messages.h"

using VexmarPosix::ScopeLock;
using VexmarPosix::JMutex;

IntraProcMsg::~IntraProcMsg() {
  if (node_.isLinked())
    errorMsg("IntraProcMsg(%p): destroyed while still linked in a list\n", static_cast<void*>(this));
}

IntraProcMsgQueue::IntraProcMsgQueue(char const* name, IdRecord* id)
    : name_(name ? name : ""), id_(id), list_(name_.c_str(), 0), count_(0) {}

IntraProcMsgQueue::~IntraProcMsgQueue() {
  ScopeLock<JMutex> lock(mutex_);
  while (IntraProcMsg* msg = list_.popClient()) delete msg;
  held_.store(0, std::memory_order_release);
}

void IntraProcMsgQueue::send(IntraProcMsg* msg) {
  if (!msg) {
    errorMsg("IntraProcMsgQueue(%s)::send: null message\n", name_.c_str());
    return;
  }
  {
    ScopeLock<JMutex> lock(mutex_);
    if (list_.isLinked(msg->getNode())) {
      errorMsg("IntraProcMsgQueue(%s)::send: message %p is in a list already\n", name_.c_str(),
               static_cast<void*>(msg));
      return;
    }
    list_.append(msg->getNode());
    held_.store(list_.size(), std::memory_order_release);
  }
  // Posted after the mutex is released, so a woken receiver does not run straight into a held
  // lock.
  count_.post();
}

// Called with one count taken, so a message is there.
IntraProcMsg* IntraProcMsgQueue::take() {
  ScopeLock<JMutex> lock(mutex_);
  IntraProcMsg* msg = list_.popClient();
  held_.store(list_.size(), std::memory_order_release);
  return msg;
}

IntraProcMsg* IntraProcMsgQueue::poll() {
  // Zero spares the semaphore call, but a nonzero value promises nothing: another receiver may
  // take the last count first, hence tryTake.
  if (held_.load(std::memory_order_acquire) == 0) return nullptr;
  return count_.tryTake() ? take() : nullptr;
}

IntraProcMsg* IntraProcMsgQueue::wait() {
  count_.wait();
  return take();
}

IntraProcMsg* IntraProcMsgQueue::wait(unsigned ms) {
  // The factor is long long, so a large ms cannot overflow unsigned arithmetic; 250 ms adds
  // 250000.
  long long deadline = VexmarPosix::JTime::getCurrentMonotonic() + ms * 1000LL;
  return count_.waitUntil(deadline) ? take() : nullptr;
}

