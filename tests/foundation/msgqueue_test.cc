/*
 * Tests a queue that passes messages between threads in the order sent. A sent message belongs to
 * the queue until it is taken, then to the taker, and numberOf deletes it after reading its
 * number. The destructor of Numbered counts deletions, which shows what the queue itself frees.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/msgqueue.h"
#include "foundation/thread.h"
#include "vxtest.h"

namespace {

using vxtest::captured;

std::atomic<int> s_deleted{0};

struct Numbered : IntraProcMsg {
  explicit Numbered(int n) : n(n) {}
  ~Numbered() override { s_deleted++; }
  int n;
};

// Takes over and deletes the message; null gives -1.
int numberOf(IntraProcMsg* msg) {
  Numbered* m = static_cast<Numbered*>(msg);
  int n = m ? m->n : -1;
  delete m;
  return n;
}

}  // namespace

TEST(MsgQueue, FifoOverEveryWayOfTaking) {
  IntraProcMsgQueue q("async pio", nullptr);
  EXPECT_STREQ(q.getName(), "async pio");
  EXPECT_EQ(q.getId(), nullptr);
  EXPECT_EQ(q.poll(), nullptr);
  for (int i = 1; i <= 5; ++i) q.send(new Numbered(i));
  EXPECT_EQ(q.size(), 5u);
  EXPECT_EQ(numberOf(q.poll()), 1);
  EXPECT_EQ(numberOf(q.wait()), 2);
  EXPECT_EQ(numberOf(q.wait(10)), 3);
  // Added while 4 and 5 still wait, so it must come out after them.
  q.send(new Numbered(6));
  EXPECT_EQ(numberOf(q.poll()), 4);
  EXPECT_EQ(numberOf(q.wait()), 5);
  EXPECT_EQ(numberOf(q.wait(0)), 6);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.poll(), nullptr);
}

TEST(MsgQueue, TimedWaitGivesNullAfterItsTime) {
  IntraProcMsgQueue q("RwFtpWatchThread", reinterpret_cast<IdRecord*>(0x1234));
  EXPECT_EQ(q.getId(), reinterpret_cast<IdRecord*>(0x1234));
  long long start = Clock::nowRelative();
  EXPECT_EQ(q.wait(50), nullptr);
  long long waited = Clock::nowRelative() - start;
  // The clock counts in microseconds, so a wait of 50 ms is at least 50000; the upper bound leaves
  // room for a busy machine.
  EXPECT_GE(waited, 50000);
  EXPECT_LT(waited, 2000000);
}

TEST(MsgQueue, WaitersWakeForMessagesFromOtherThreads) {
  IntraProcMsgQueue q("bio logger", nullptr);
  int got = 0;
  std::thread waiter([&] { got = numberOf(q.wait()); });
  // Gives the waiter time to block first, so that the send has to wake it.
  waitMsec(20);
  q.send(new Numbered(42));
  waiter.join();
  EXPECT_EQ(got, 42);

  std::thread timed([&] { got = numberOf(q.wait(5000)); });
  waitMsec(20);
  q.send(new Numbered(43));
  timed.join();
  EXPECT_EQ(got, 43);
}

TEST(MsgQueue, ManyProducersAndConsumersLoseNothing) {
  IntraProcMsgQueue q("gxf-io", nullptr);
  constexpr int kProducers = 4, kPerProducer = 2000;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> seen(3);
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        // Each consumer takes in its own way: without limit, for up to a second, or by polling.
        // Null means a time-out for the second, which then leaves, and an empty queue for the
        // third.
        IntraProcMsg* msg = c == 0 ? q.wait() : c == 1 ? q.wait(1000) : q.poll();
        if (!msg) {
          if (c == 1) break;
          std::this_thread::yield();
          continue;
        }
        int n = numberOf(msg);
        if (n < 0) break;  // end marker
        seen[c].push_back(n);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Producer p sends p * 2000 to p * 2000 + 1999, so no number is sent twice and a repeat shows
    // up as a smaller set.
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) q.send(new Numbered(p * kPerProducer + i));
    });
  }
  for (auto& t : producers) t.join();
  // Sent once all producers have ended, so the markers stand behind every number.
  for (int c = 0; c < 3; ++c) q.send(new Numbered(-5));
  for (auto& t : threads) t.join();
  std::set<int> all;
  size_t total = 0;
  for (auto const& v : seen) {
    total += v.size();
    all.insert(v.begin(), v.end());
  }
  // One consumer may have left on the time-out before its end marker, which
  // then went to another; every number still arrived exactly once.
  EXPECT_EQ(total, static_cast<size_t>(kProducers * kPerProducer));
  EXPECT_EQ(all.size(), total);
  while (IntraProcMsg* left = q.poll()) EXPECT_LT(numberOf(left), 0);
}

TEST(MsgQueue, QueuedMessagesDieWithTheQueue) {
  s_deleted = 0;
  {
    IntraProcMsgQueue q("SimpleWatchThread", nullptr);
    for (int i = 0; i < 3; ++i) q.send(new Numbered(i));
    EXPECT_EQ(numberOf(q.poll()), 0);
  }
  // One was deleted after the poll and two by the queue's destructor.
  EXPECT_EQ(s_deleted.load(), 3);
}

TEST(MsgQueue, BadSendsAreRefused) {
  IntraProcMsgQueue q("async pio", nullptr);
  Numbered* m = new Numbered(1);
  q.send(m);
  std::string out = captured([&] {
    q.send(nullptr);
    q.send(m);
  });
  EXPECT_NE(out.find("IntraProcMsgQueue(async pio)::send: null message"), std::string::npos) << out;
  EXPECT_NE(out.find("is in a list already"), std::string::npos) << out;
  EXPECT_EQ(q.size(), 1u);
  // The refused second send must not have disturbed the place of m; once polled, it belongs to the
  // test again.
  EXPECT_EQ(q.poll(), m);
  EXPECT_EQ(q.poll(), nullptr);  // the refused send left no extra count
  delete m;
}
