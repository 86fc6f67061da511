// The write-request queue under two threads: the recording thread adds the
// edit units of a picture and a sound element (pictures late and in random
// order, so that the container's offset events come at random moments),
// while the sound's bytes arrive on a thread of their own, in random order.
// Each sample must be written exactly once, at the value offset its event
// named, and never while the writing thread holds locks in the wrong order:
// the events come under the stream indexer's lock and take the queue's lock
// inside it, while the bytes' writes take only the queue's.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mxflookupqueue_testutil.h"

namespace mxflookupqueuethreads_test {

using mxflookupqueuetest::bytesFor;
using mxflookupqueuetest::QueueRecording;

constexpr unsigned kUnits = 10000;
constexpr unsigned kPicSize = 300;
constexpr unsigned kSndSize = 100;
// Bytes handed to the other thread and not written yet, at most.
constexpr unsigned kMaxInFlight = 64;
// Edit units whose picture is not added yet, at most, and how far the
// newest sound may run ahead of the oldest of them (the container keeps
// 64 edit units open).
constexpr unsigned kMaxLate = 40;
constexpr unsigned kMaxSpan = 56;

// Which half of a sound sample comes first: its bytes (its picture waits
// until they were delivered), its event (its bytes are handed over only
// once the event came), or whichever the two threads make come first.
enum class First { bytes, event, race };

// The sound samples on their way from the recording thread to the thread
// that delivers their bytes.
struct Handover {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<unsigned, MediaSampleInMovie>> items;
  std::vector<bool> delivered = std::vector<bool>(kUnits, false);
  unsigned handed = 0;
  unsigned deliveries = 0;
  unsigned refused = 0;
  bool done = false;

  void hand(unsigned eu, MediaSampleInMovie const& s) {
    {
      std::lock_guard<std::mutex> l(mu);
      items.emplace_back(eu, s);
      ++handed;
    }
    cv.notify_all();
  }
};

// Delivers the sound's bytes, picking at random among the samples handed
// over so far; every fifth one as a synchronous buffer.
void deliver(QueueRecording& rec, Handover& h) {
  std::mt19937 rng(38104);
  std::vector<std::pair<unsigned, MediaSampleInMovie>> pool;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(h.mu);
      h.cv.wait(l, [&] { return !h.items.empty() || h.done || !pool.empty(); });
      while (!h.items.empty()) {
        pool.push_back(h.items.front());
        h.items.pop_front();
      }
      if (pool.empty() && h.done) return;
    }
    size_t const i = rng() % pool.size();
    std::pair<unsigned, MediaSampleInMovie> const item = pool[i];
    pool[i] = pool.back();
    pool.pop_back();
    std::string bytes = bytesFor('s', item.first, kSndSize);
    OpResult r;
    if (item.first % 5 == 0) {
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(&bytes[0]), kSndSize);
      r = rec.obj->vsWrite(item.second, buf);
    } else {
      r = rec.obj->vaWrite(item.second, rec.buffers.obuf(bytes));
    }
    {
      std::lock_guard<std::mutex> l(h.mu);
      if (!r) ++h.refused;
      h.delivered[item.first] = true;
      ++h.deliveries;
    }
    r.discard();
    h.cv.notify_all();
  }
}

// The recording thread: sounds in order, pictures late and in random order
// (the picture bytes written at once), each sound's bytes handed over as
// its order says.
struct Recorder {
  Recorder(QueueRecording& r, Handover& h) : rec(r), hand(h), first(kUnits) {
    std::mt19937 rng(18104);
    for (First& f : first) f = static_cast<First>(rng() % 3);
  }

  bool delivered(unsigned eu) {
    std::lock_guard<std::mutex> l(hand.mu);
    return hand.delivered[eu];
  }

  void addPicture(size_t i) {
    unsigned const eu = late[i];
    if (first[eu] == First::bytes) {
      std::unique_lock<std::mutex> l(hand.mu);
      hand.cv.wait(l, [&] { return hand.delivered[eu]; });
    }
    late[i] = late.back();
    late.pop_back();
    bool ok = false;
    SizeAndOff const p = rec.add(rec.picture, eu, kPicSize, &ok);
    if (!ok) ++failures;
    OpResult r = rec.obj->vaWrite(rec.sample(rec.picture, p, kPicSize), rec.buffers.obuf(bytesFor('p', eu, kPicSize)));
    if (!r) ++failures;
    r.discard();
  }

  // The samples held back for their events that came meanwhile.
  void handHeld() {
    for (size_t i = 0; i < held.size();) {
      if (rec.snd().valueOffset(held[i].first) == 0) {
        ++i;
        continue;
      }
      hand.hand(held[i].first, held[i].second);
      held[i] = held.back();
      held.pop_back();
    }
  }

  void run() {
    std::mt19937 rng(28104);
    unsigned next = 0;
    while (next < kUnits || !late.empty() || !held.empty()) {
      handHeld();
      unsigned const oldest = late.empty() ? next : *std::min_element(late.begin(), late.end());
      bool const room = next < kUnits && late.size() < kMaxLate && next - oldest < kMaxSpan;
      if (room && (late.empty() || rng() % 3 != 0)) {
        {
          // The other thread may fall behind only so far.
          std::unique_lock<std::mutex> l(hand.mu);
          hand.cv.wait(l, [&] { return hand.handed - hand.deliveries < kMaxInFlight; });
        }
        bool ok = false;
        SizeAndOff const s = rec.add(rec.sound, next, kSndSize, &ok);
        if (!ok) ++failures;
        MediaSampleInMovie const sample = rec.sample(rec.sound, s, kSndSize);
        if (first[next] == First::event) held.emplace_back(next, sample);
        else hand.hand(next, sample);
        late.push_back(next++);
      } else if (!late.empty()) {
        // The oldest late picture comes before the window is full; else
        // any one whose bytes need not come first, or a random one.
        size_t i = rng() % late.size();
        if (!room && next < kUnits) i = std::find(late.begin(), late.end(), oldest) - late.begin();
        else if (first[late[i]] == First::bytes && !delivered(late[i])) i = std::find(late.begin(), late.end(), oldest) - late.begin();
        addPicture(i);
      }
    }
    {
      std::lock_guard<std::mutex> l(hand.mu);
      hand.done = true;
    }
    hand.cv.notify_all();
  }

  QueueRecording& rec;
  Handover& hand;
  std::vector<First> first;
  std::vector<unsigned> late;
  std::vector<std::pair<unsigned, MediaSampleInMovie>> held;
  unsigned failures = 0;
};

}  // namespace mxflookupqueuethreads_test

TEST(MxfLookupQueueThreadsTest, BytesAndEventsInRandomOrderWriteEachSampleOnceAtItsPlace) {
  using namespace mxflookupqueuethreads_test;
  vxtest::TempDir dir;
  QueueRecording rec(dir / "threads.mxf");
  ASSERT_TRUE(rec.started);
  Handover hand;
  Recorder recorder(rec, hand);
  std::thread bytes([&] { deliver(rec, hand); });
  std::thread recording([&] { recorder.run(); });
  std::thread::id const recordingId = recording.get_id();
  recording.join();
  bytes.join();

  EXPECT_EQ(0u, recorder.failures);
  EXPECT_EQ(0u, hand.refused);
  EXPECT_EQ(kUnits, hand.deliveries);
  EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
  EXPECT_EQ(0u, rec.pic().getPendingWriteCount());
  EXPECT_FALSE(rec.obj->isReadOnly());
  EXPECT_EQ(0u, rec.obj->relayoutFailures);
  EXPECT_TRUE(rec.snd().eventsUnderIndexerLock());
  EXPECT_TRUE(rec.pic().eventsUnderIndexerLock());

  // Who wrote each sound sample: its event (on the recording thread, under
  // the indexer's lock) or its bytes (on the other thread, without it); a
  // sample whose bytes came first is written by its event, and the other
  // way round.
  unsigned byEvent = 0, byBytes = 0, misplaced = 0, wrongLocks = 0, wrongWriter = 0;
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    unsigned long long const at = rec.snd().valueOffset(eu);
    mxflookupqueuetest::CountingFile::Seen const seen = rec.file->seenAt(at);
    if (at == 0 || seen.count != 1 || rec.file->bytesAt(at, kSndSize) != bytesFor('s', eu, kSndSize) ||
        rec.file->bytesAt(rec.pic().valueOffset(eu), kPicSize) != bytesFor('p', eu, kPicSize)) {
      if (++misplaced < 5) ADD_FAILURE() << "eu " << eu << " at " << at << " written " << seen.count << " times";
      continue;
    }
    bool const onRecording = seen.thread == recordingId;
    (onRecording ? byEvent : byBytes)++;
    if (seen.underIndexer != (onRecording ? 1u : 0u)) ++wrongLocks;
    First const f = recorder.first[eu];
    if ((f == First::bytes && !onRecording) || (f == First::event && onRecording)) ++wrongWriter;
  }
  EXPECT_EQ(0u, misplaced);
  EXPECT_EQ(0u, wrongLocks);
  EXPECT_EQ(0u, wrongWriter);
  EXPECT_LT(kUnits / 4, byEvent);
  EXPECT_LT(kUnits / 4, byBytes);
}
