// Message queues between the threads of the process.
#pragma once

#include <atomic>
#include <string>

#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"

// An identity record a queue may carry for its owner; opaque here.
struct IdRecord;

// Base of a message that can wait in an IntraProcMsgQueue. It carries its
// own list node, so queueing never allocates; a message is in at most one
// list at a time. Messages still queued when their queue dies are deleted
// through the virtual destructor.
class IntraProcMsg {
public:
  IntraProcMsg() : node_(*this) {}
  virtual ~IntraProcMsg();
  IntraProcMsg(IntraProcMsg const&) = delete;
  IntraProcMsg& operator=(IntraProcMsg const&) = delete;

  DLinkNode<IntraProcMsg>& getNode() { return node_; }

private:
  DLinkNode<IntraProcMsg> node_;
};

// A named, thread-safe FIFO of messages under a mutex, with a counting
// semaphore that holds one count per queued message. The queue owns the
// messages it holds.
class IntraProcMsgQueue {
public:
  // The id record may be null.
  IntraProcMsgQueue(char const* name, IdRecord* id);
  ~IntraProcMsgQueue();
  IntraProcMsgQueue(IntraProcMsgQueue const&) = delete;
  IntraProcMsgQueue& operator=(IntraProcMsgQueue const&) = delete;

  // Appends msg and wakes one waiter. A null message, or one that is in a
  // list already, is reported and not queued.
  void send(IntraProcMsg* msg);
  // The first message, or null at once when the queue is empty.
  IntraProcMsg* poll();
  // The first message, waiting as long as needed; never null.
  IntraProcMsg* wait();
  // The first message, or null when none arrives within ms milliseconds.
  IntraProcMsg* wait(unsigned ms);

  // Without the mutex: a message sent just after the answer is met as one
  // sent just after a locked look (every read of a file asks, mostly of an
  // empty queue).
  unsigned size() const { return held_.load(std::memory_order_acquire); }
  IdRecord* getId() const { return id_; }
  char const* getName() const { return name_.c_str(); }

private:
  IntraProcMsg* take();

  std::string name_;
  IdRecord* id_;
  mutable VexmarPosix::JMutex mutex_;
  DLinkedList<IntraProcMsg> list_;
  VexmarPosix::JSemaphore count_;
  // The list's size, set under mutex_ at every change. The semaphore's
  // count is posted after a message is appended and taken before it is
  // removed, so it never exceeds this: an empty queue has no count to take.
  std::atomic<unsigned> held_{0};
};
