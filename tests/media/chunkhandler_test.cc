// Chunked reads: two chunks joined in either completion order without
// copying, refused and failed chunk reads, completions with a tag out of
// range, and the handler pool with its validation queue and thread.
#include <errno.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "media/chunkhandler.h"
#include "media/mediaobjimpl.h"
#include "media/mediacoreerror.h"
#include "sampleio_testutil.h"
#include "vxtest.h"

namespace {

using sampleio::Movie;
using sampleio::ReadSink;
using sampleio::ScriptedFile;

// Drives sample reads against a scripted file that holds each chunk read until the test completes,
// fails or mis-tags it, so the order of events is the test's choice. A request enters through
// vaRead, shows up as pending reads on the file, and comes back as a notice in a sink, where its
// bytes, error, tag and buffer addresses are checked. All tests draw on the one pool behind
// ChunkAlloc::getRef(), so each ends by checking that nothing is still in use.
std::string const kData = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The members build on each other in declaration order: the movie wraps the file and the movie
// makes the sample, so file has to stay first.
struct ChunkHandlerTwoChunks : ::testing::Test {
  void SetUp() override { sampleio::ensurePools(); }
  AutoRefPtr<ScriptedFile> file{new ScriptedFile(kData)};
  Movie movie{AutoRefPtr<BasicFileIO>(file.get())};
  ReadSink sink;
  // 5 bytes at 10, then 4 bytes at 40.
  MediaSampleInMovie sample = movie.sample(10, 5, 40, 4);
  // Digits fill offsets 0 to 9, lower case starts at 10 and upper case at 36, so the chunks are
  // abcde and EFGH and want is the 9 bytes abcdeEFGH.
  std::string const want = kData.substr(10, 5) + kData.substr(40, 4);
};

TEST_F(ChunkHandlerTwoChunks, CompletionsInEitherOrderGiveOneJoinedBuffer) {
  struct Case {
    char const* what;
    std::vector<size_t> order;
    bool onTwoThreads;
  } const cases[] = {
      {"chunk 0 first", {0, 1}, false},
      {"chunk 1 first", {1, 0}, false},
      {"both at once on two threads", {0, 1}, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    file->clearPending();
    ReadSink s;
    int tag = 0;
    ASSERT_TRUE(movie.obj.vaRead(s.request(sample, &tag)));
    ASSERT_EQ(file->pendingCount(), 2u);
    EXPECT_EQ(file->pending(0).offset, 10u);
    EXPECT_EQ(file->pending(1).offset, 40u);
    // The second chunk's read carries its index, 1, as its tag, which ties a completion to its
    // place in the sample.
    EXPECT_EQ(file->pending(1).tag, reinterpret_cast<void const*>(1));
    if (c.onTwoThreads) {
      // Neither completion is known to be the last here, so exactly one of the two threads has to
      // give the notice.
      std::thread a([&] { file->complete(0); });
      std::thread b([&] { file->complete(1); });
      a.join();
      b.join();
    } else {
      file->complete(c.order[0]);
      EXPECT_EQ(s.count(), 0u);
      file->complete(c.order[1]);
    }
    ASSERT_TRUE(s.waitFor(1));
    std::vector<ReadSink::Notice> got = s.notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, want);
    EXPECT_EQ(got[0].error, 0);
    EXPECT_EQ(got[0].tag, &tag);
    // Joined by relinking: the delivered runs are the chunk buffers' own.
    std::vector<std::vector<uintptr_t>> parts = file->delivered();
    ASSERT_EQ(parts.size(), 2u);
    // Finds which delivered buffer is chunk 0's. In the scripted cases delivery follows c.order,
    // so order 1, 0 puts it at index 1. With two threads the order is unknown, and the buffer
    // whose first run opens the joined data is taken.
    size_t first = c.onTwoThreads ? (parts[0].size() && got[0].runs.size() && parts[0][0] == got[0].runs[0] ? 0 : 1)
                                  : c.order[0] == 0 ? 0 : 1;
    std::vector<uintptr_t> joined = parts[first];
    joined.insert(joined.end(), parts[1 - first].begin(), parts[1 - first].end());
    EXPECT_EQ(got[0].runs, joined);
  }
  EXPECT_EQ(ChunkAlloc::getRef()->getInUse(), 0u);
}

TEST_F(ChunkHandlerTwoChunks, RefusedAndFailedChunkReads) {
  // Rows differ in what befalls the two reads. If one is refused, vaRead returns warning 13, yet a
  // notice with EIO still follows once the accepted read is done. If both are refused, the warning
  // is all the caller gets.
  struct Case {
    char const* what;
    std::vector<bool> refuse;
    bool atOnce;               // reads complete inside read()
    int failWith;              // -1: complete with data
    void const* tag;           // tag of the first completion (-1: its own)
    int resultCode;            // vaRead's code
    size_t notices;
    int error;                 // of the notice
    char const* logged;
  } const cases[] = {
      {"second refused", {false, true}, false, -1, reinterpret_cast<void const*>(-1), 13, 1, EIO,
       "ChunkHandler::read: can't read 4@40"},
      {"first refused", {true, false}, false, -1, reinterpret_cast<void const*>(-1), 13, 1, EIO,
       "ChunkHandler::read: can't read 5@10"},
      {"both refused: nobody called back", {true, true}, false, -1, reinterpret_cast<void const*>(-1), 13, 0, 0,
       "returned false"},
      {"second refused after the first completed", {false, true}, true, -1, reinterpret_cast<void const*>(-1), 13, 1,
       EIO, "can't read 4@40"},
      {"a chunk read fails", {}, false, ENOSPC, reinterpret_cast<void const*>(-1), 0, 1, ENOSPC, ""},
      {"a completion without data or code", {}, false, 0, reinterpret_cast<void const*>(-1), 0, 1, EIO, ""},
      {"a tag beyond the chunk count", {}, false, -1, reinterpret_cast<void const*>(7), 0, 1, EIO,
       "ChunkHandler::readCb: tag=7 vs 2"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    file->clearPending();
    file->refuseReads(c.refuse);
    file->completeAtOnce = c.atOnce;
    ReadSink s;
    vxtest::LogCapture log;
    OpResult r = movie.obj.vaRead(s.request(sample));
    EXPECT_EQ(r.getCode(), c.resultCode);
    if (c.resultCode) {
      EXPECT_EQ(r.getType(), OpResult::WarningType);
    }
    if (!c.atOnce) {
      for (size_t i = 0; i < file->pendingCount(); ++i) {
        EXPECT_EQ(s.count(), 0u) << "before the last completion";
        // Only the first completion is failed or given the odd tag; later ones finish normally,
        // which shows that a good chunk does not hide the other's error.
        if (i == 0 && c.failWith >= 0) file->fail(0, c.failWith);
        else file->complete(i, i == 0 ? c.tag : reinterpret_cast<void const*>(-1));
      }
    }
    std::vector<ReadSink::Notice> got = s.notices();
    ASSERT_EQ(got.size(), c.notices);
    if (c.notices) {
      EXPECT_FALSE(got[0].hasBuffer);
      EXPECT_EQ(got[0].error, c.error);
    }
    EXPECT_TRUE(log.has(c.logged)) << log.text();
    EXPECT_EQ(ChunkAlloc::getRef()->getInUse(), 0u);
  }
  file->completeAtOnce = false;
}

TEST_F(ChunkHandlerTwoChunks, PoolPiecesAllComeBack) {
  file->completeAtOnce = true;
  unsigned blocks = 0;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(movie.obj.vaRead(sink.request(sample))) << i;
    // Taken after the first read, when the pool already holds what one read needs; a piece lost
    // per read would force more blocks over 100000 rounds.
    if (i == 0) blocks = ChunkAlloc::getRef()->getBlockCount();
    if (i % 1000 == 0) file->clearPending();
  }
  EXPECT_EQ(sink.count(), 100000u);
  EXPECT_EQ(sink.notices().back().bytes, want);
  EXPECT_EQ(ChunkAlloc::getRef()->getInUse(), 0u);
  EXPECT_EQ(ChunkAlloc::getRef()->getBlockCount(), blocks);
}

// ---- The pool, its validation queue and thread ----

TEST(ChunkAlloc, ValidationQueueMustBeEmptyToSettleAndStopEndsItsThread) {
  sampleio::ensurePools();
  AutoRefPtr<ScriptedFile> file(new ScriptedFile(kData));
  file->completeAtOnce = true;
  Movie movie{AutoRefPtr<BasicFileIO>(file.get())};
  ChunkAlloc& pool = *ChunkAlloc::getRef();
  // The pool outlives single tests, so it must start settled, or the size=1 expected below could
  // count entries that are not from here.
  EXPECT_TRUE(pool.checkFinishedCb(true));
  std::optional<vxtest::DebugValue> validate;
  validate.emplace(mediaValidate, 1u << mediaValidateBits::pcm);
  vxtest::LogCapture log;   // the validator's "no object" lines
  sampleio::ReadGate sink;
  MediaSampleInMovie sample = movie.sample(0, 8);
  // The first read is delivered on the validation thread and holds it; the
  // second waits in the queue.
  ASSERT_TRUE(movie.obj.vaRead(MediaReadReq(sink.anchor, 0, nullptr, false, false, sample)));
  // Waits until the first read has reached the sink; only then does the second one make the
  // queue's size exactly 1.
  ASSERT_TRUE(sink.waitCalls(1));
  ASSERT_TRUE(movie.obj.vaRead(MediaReadReq(sink.anchor, 0, nullptr, false, false, sample)));
  EXPECT_TRUE(sampleio::waitThreadsNamed("validate loop", 1));
  // The report of what is still queued is logged like any error: here
  // into the capture above, once, and only when asked to report.
  std::string const reported = "ChunkAlloc::checkFinishedCb: expected empty list, not size=1";
  EXPECT_FALSE(pool.checkFinishedCb(true));
  EXPECT_EQ(vxtest::countOf(log.text(), reported), 1u) << log.text();
  EXPECT_FALSE(pool.checkFinishedCb(false));
  EXPECT_EQ(vxtest::countOf(log.text(), reported), 1u) << log.text();
  sink.release();
  ASSERT_TRUE(sink.waitCalls(2));
  // The sink's second call does not prove that the queue has settled, so this polls for up to 10
  // seconds (2000 times 5 ms) without reporting.
  for (int i = 0; i < 2000 && !pool.checkFinishedCb(false); ++i) waitMsec(5);
  EXPECT_TRUE(pool.checkFinishedCb(false));
  validate.reset();
  EXPECT_TRUE(pool.stopThreadsCb());
  EXPECT_FALSE(pool.hasValidationThread());
  EXPECT_TRUE(sampleio::waitThreadsNamed("validate loop", 0));
  for (int i = 0; i < 2000 && pool.getInUse() != 0; ++i) waitMsec(5);
  EXPECT_EQ(pool.getInUse(), 0u);
}

}  // namespace
