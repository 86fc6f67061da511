// The simple file engine over the in-memory "simtest" back end: job order,
// size advice, the left-to-right check, flushes behind writes, completions
// that wait for the file lock, failures and their mends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/rwbuffersimple.h"
#include "fileio/basicfileio.h"
#include "bufferio_testutil.h"
#include "foundation/subsystem.h"
#include "simtest_backend.h"
#include "vxtest.h"

namespace {

// A file of the simtest back end, released at the end of the scope.
class SimFile {
public:
  SimFile(std::string const& name, BasicIOTypes::Mode mode,
          BasicIOTypes::SizeAdvice advice = BasicIOTypes::noStripe)
      : name(name) {
    simtest::ensureRegistered();
    bio = BufferedIORegistry::instance().open(simtest::url(name).c_str(), mode, advice, BasicIOTypes::prNone);
  }
  ~SimFile() { close(); }
  void close() {
    if (bio) bio->release();
    bio = nullptr;
  }
  BufferedIO* operator->() const { return bio; }
  BufferedIO* get() const { return bio; }
  BufferedIOSimple* simple() const { return static_cast<BufferedIOSimple*>(bio); }

  std::string name;
  BufferedIO* bio = nullptr;
};

class BufferedIOSimpleTest : public ::testing::Test {
protected:
  void SetUp() override {
    biotest::setupPools();
    simtest::ensureRegistered();
    simtest::reset();
  }
  void TearDown() override { simtest::reset(); }
};

std::vector<uint8_t> bytes(size_t n, unsigned seed) { return biotest::pattern(n, seed); }

// Reads n bytes at off (an item's start when itemEnd is not 0) and checks
// them against the file's data, up to its end.
void readChecked(SimFile const& f, std::vector<uint8_t> const& data, uint64_t off, int n, uint64_t itemEnd) {
  std::vector<uint8_t> buf(static_cast<size_t>(n));
  int const want = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), data.size() - off));
  EXPECT_EQ(f->read(off, buf.data(), n, itemEnd), want) << off;
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + want, data.begin() + static_cast<long>(off))) << off;
}

// The settings of the sparse-read tests, for as long as one lives: small
// blocks keep their files small, and a stripe type of 3 leaves the advice
// as given.
struct SmallBlocks {
  static constexpr uint64_t kBlock = 16384;
  vxtest::DebugValue frag{bufferIoSsFragSz, 61440};
  vxtest::DebugValue mult{bufferIoSsBlockMult, 2};
  vxtest::DebugValue stripe{bufferIoStripeType, 3};
};

}  // namespace

// Jobs of one file run one at a time, while two files are written side by
// side; the bytes arrive whole. The first call of each file is held at the
// gate until the other file's call is there too, so that the two files'
// jobs do run at once however the writers' threads are scheduled.
TEST_F(BufferedIOSimpleTest, JobsOfOneFileNeverOverlap) {
  simtest::setDelayMs(3);
  simtest::closeGate();
  std::vector<uint8_t> a = bytes(8 * 16384, 1), b = bytes(8 * 16384, 2);
  auto writer = [](std::string name, std::vector<uint8_t> const& data) {
    SimFile f(name, BasicIOTypes::cr);
    for (size_t at = 0; at < data.size(); at += 16384) f->write(at, &data[at], 16384);
    return f->flush(true);
  };
  auto fa = std::async(std::launch::async, writer, "a", std::cref(a));
  auto fb = std::async(std::launch::async, writer, "b", std::cref(b));
  bool both = vxtest::eventually([] { return simtest::waitingAtGate() >= 2; }, 30000);
  simtest::openGate();
  EXPECT_TRUE(both);
  EXPECT_EQ(fa.get(), 0);
  EXPECT_EQ(fb.get(), 0);
  EXPECT_EQ(simtest::maxConcurrentPerFd(), 1u);
  EXPECT_GE(simtest::maxConcurrent(), 2u);
  EXPECT_EQ(simtest::contents("a"), a);
  EXPECT_EQ(simtest::contents("b"), b);
}

TEST_F(BufferedIOSimpleTest, AdviceSetsBlockAndFragmentSizes) {
  struct Case {
    BasicIOTypes::Mode mode;
    BasicIOTypes::SizeAdvice advice;
    unsigned ssFrag, ssMult, stripeType;
    unsigned block, frag;
    BasicIOTypes::SizeAdvice inForce;
  } const cases[] = {
      {BasicIOTypes::cr, BasicIOTypes::lgStripe, 61440, 2, 0, 491520, 61440, BasicIOTypes::lgStripe},
      {BasicIOTypes::cr, BasicIOTypes::smStripe, 61440, 2, 0, 122880, 61440, BasicIOTypes::smStripe},
      {BasicIOTypes::cr, BasicIOTypes::noStripe, 61440, 2, 0, 16384, 16384, BasicIOTypes::noStripe},
      {BasicIOTypes::cr, BasicIOTypes::smStripe, 4096, 0, 0, 8192, 8192, BasicIOTypes::smStripe},
      // "rw" takes the stripe type at open and ignores the caller's advice.
      {BasicIOTypes::rw, BasicIOTypes::noStripe, 61440, 2, 0, 491520, 61440, BasicIOTypes::lgStripe},
      {BasicIOTypes::rw, BasicIOTypes::lgStripe, 61440, 2, 1, 122880, 61440, BasicIOTypes::smStripe},
      // A stripe type of 3 or more leaves the advice as given.
      {BasicIOTypes::rw, BasicIOTypes::noStripe, 61440, 2, 3, 16384, 16384, BasicIOTypes::noStripe},
  };
  simtest::setContents("adv", bytes(10, 3));
  for (auto const& c : cases) {
    vxtest::DebugValue frag(bufferIoSsFragSz, c.ssFrag), mult(bufferIoSsBlockMult, c.ssMult),
        stripe(bufferIoStripeType, c.stripeType);
    SimFile f("adv", c.mode, c.advice);
    ASSERT_TRUE(f.get());
    EXPECT_EQ(f->getBlockSize(), c.block) << c.mode << "/" << c.advice;
    EXPECT_EQ(f->getFragSize(), c.frag);
    EXPECT_EQ(f->getSizeAdvice(), c.inForce);
    if (c.mode == BasicIOTypes::rw) {
      EXPECT_EQ(f->advise(BasicIOTypes::smStripe), c.inForce);
    }
  }
}

// With left-to-right writing on, a write that starts a block or more past
// what was written so far, or before it, is reported; a write that leaves a
// smaller gap is not.
TEST_F(BufferedIOSimpleTest, LeftToRightCheck) {
  struct Case {
    uint64_t offset;
    bool reported;
  } const cases[] = {{16383, false}, {16384, true}};
  for (auto const& c : cases) {
    SimFile f("l2r", BasicIOTypes::cr, BasicIOTypes::noStripe);   // 16384-byte blocks
    ASSERT_TRUE(f.get());
    ASSERT_TRUE(f->setWriteL2R(true));
    std::vector<uint8_t> data = bytes(10, 4);
    std::string out = vxtest::captured([&] {
      f->write(c.offset, data.data(), 10);
      f->flush(true);
    });
    std::string want = ",not left-to-right,eof=0,gap=" + std::to_string(c.offset);
    EXPECT_EQ(vxtest::contains(out, want), c.reported) << out;
    EXPECT_EQ(vxtest::contains(out, "::osWrite.ns("), c.reported) << out;
    EXPECT_EQ(vxtest::contains(out, "adr 1:"), c.reported) << out;   // the lists are dumped
    // A write behind the end written so far: the line, without a dump.
    out = vxtest::captured([&] {
      f->write(100, data.data(), 10);
      f->flush(true);
    });
    EXPECT_TRUE(vxtest::contains(out, ",not left-to-right,eof=")) << out;
    EXPECT_TRUE(vxtest::contains(out, ",gap=-")) << out;
    EXPECT_FALSE(vxtest::contains(out, "adr 1:")) << out;
  }
}

// With left-to-right writing on, a flush that must reach the disk writes
// the last block as far as it is filled; when more of that block is filled
// and it goes out again from its start, nothing is reported.
TEST_F(BufferedIOSimpleTest, LeftToRightRewriteOfAPartBlock) {
  SimFile f("l2rpart", BasicIOTypes::cr, BasicIOTypes::noStripe);   // 16384-byte blocks
  ASSERT_TRUE(f.get());
  ASSERT_TRUE(f->setWriteL2R(true));
  std::vector<uint8_t> data = bytes(3000, 5);
  std::string out = vxtest::captured([&] {
    for (unsigned at = 0; at < data.size(); at += 1000) {
      f->write(at, data.data() + at, 1000);
      f->flush(true);
    }
  });
  EXPECT_FALSE(vxtest::contains(out, "not left-to-right")) << out;
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(static_cast<int>(back.size()), f->read(0, back.data(), static_cast<int>(back.size())));
  EXPECT_EQ(data, back);
}

// A flush waits behind the writes in flight, then runs one fsync, and
// returns only after it; a failing fsync fails the flush.
TEST_F(BufferedIOSimpleTest, FlushWaitsForWritesAndItsFsync) {
  SimFile f("fl", BasicIOTypes::cr);
  std::vector<uint8_t> data = bytes(2 * 16384, 5);
  simtest::closeGate();
  f->write(0, data.data(), static_cast<int>(data.size()));
  auto flushed = std::async(std::launch::async, [&] { return f->flush(true); });
  ASSERT_TRUE(vxtest::eventually([] { return simtest::waitingAtGate() >= 1; }));
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(simtest::count(simtest::Call::fsync), 0u);
  simtest::openGate();
  EXPECT_EQ(flushed.get(), 0);
  std::vector<simtest::Call> calls = simtest::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, simtest::Call::fsync);
  EXPECT_EQ(simtest::count(simtest::Call::pwrite), 2u);
  EXPECT_EQ(simtest::contents("fl"), data);
  // Nothing in flight: one fsync, done before the flush returns.
  EXPECT_EQ(f->flush(true), 0);
  EXPECT_EQ(simtest::count(simtest::Call::fsync), 2u);
  simtest::failFsyncs(EIO, 1);
  std::string out = vxtest::captured([&] { EXPECT_EQ(f->flush(true), EIO); });
  EXPECT_EQ(vxtest::countOf(out, "will not retry"), 1u) << out;
}

// A file whose flushes need not be durable (one removed unless it is
// finished) still has its flush wait behind the writes in flight, so that
// what it wrote reaches the system in order, but asks for no fsync; made
// durable again, its next flush runs one.
TEST_F(BufferedIOSimpleTest, AFlushThatNeedNotBeDurableWaitsForTheWritesAlone) {
  SimFile f("nd", BasicIOTypes::cr);
  std::vector<uint8_t> data = bytes(2 * 16384, 9);
  f->setDurableFlushes(false);
  simtest::closeGate();
  f->write(0, data.data(), static_cast<int>(data.size()));
  auto flushed = std::async(std::launch::async, [&] { return f->flush(true); });
  ASSERT_TRUE(vxtest::eventually([] { return simtest::waitingAtGate() >= 1; }));
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  simtest::openGate();
  EXPECT_EQ(flushed.get(), 0);
  EXPECT_EQ(simtest::count(simtest::Call::pwrite), 2u);
  EXPECT_EQ(simtest::count(simtest::Call::fsync), 0u);
  EXPECT_EQ(simtest::contents("nd"), data);
  f->setDurableFlushes(true);
  EXPECT_EQ(f->flush(true), 0);
  EXPECT_EQ(simtest::count(simtest::Call::fsync), 1u);
}

// Every block a worker writes is handed to the system's write-behind right
// after its write, with the range it wrote, so that the flush finds it on
// its way to the disk; a system that refuses the hint loses nothing.
TEST_F(BufferedIOSimpleTest, EveryWriteIsFollowedByItsWriteBehind) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "taken");
    simtest::reset();
    simtest::offerWriteBehind(true, refuse);
    SimFile f("wb", BasicIOTypes::cr);
    ASSERT_TRUE(f.get());
    std::vector<uint8_t> data = bytes(3 * 16384 + 100, 7);
    ASSERT_TRUE(f->write(0, data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(f->flush(true), 0);
    std::vector<simtest::Call> calls = simtest::calls();
    unsigned writes = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op != simtest::Call::pwrite) continue;
      ++writes;
      bool followed = false;
      for (size_t j = i + 1; j < calls.size() && !followed; ++j)
        followed = calls[j].op == simtest::Call::writeBehind && calls[j].fd == calls[i].fd &&
                   calls[j].offset == calls[i].offset && calls[j].size == calls[i].size;
      EXPECT_TRUE(followed) << calls[i].size << "@" << calls[i].offset;
    }
    EXPECT_GE(writes, 4u);
    EXPECT_EQ(simtest::count(simtest::Call::writeBehind), writes);
    EXPECT_EQ(simtest::contents("wb"), data);
  }
}

// What a system-call trace of the back end would show: writes in odd
// request sizes reach it as one pwrite per whole, aligned block (the tail
// at the end of the file excepted), and a synchronous flush's fsync comes
// after them, before the flush returns.
TEST_F(BufferedIOSimpleTest, BackEndWritesAreWholeBlocksFollowedByOneFsync) {
  struct Case {
    BasicIOTypes::SizeAdvice advice;
    uint64_t block;
  } const cases[] = {{BasicIOTypes::noStripe, 16384}, {BasicIOTypes::lgStripe, 491520}};
  for (Case const& c : cases) {
    SCOPED_TRACE(BufferTypes::getShortName(c.advice));
    simtest::reset();
    SimFile f("blk", BasicIOTypes::cr, c.advice);
    ASSERT_TRUE(f.get());
    ASSERT_EQ(f->getBlockSize(), c.block);
    std::vector<uint8_t> data = bytes(2 * c.block + c.block / 3, 9);
    for (size_t at = 0, n = 1000; at < data.size(); at += n, n = n * 3 % 70001 + 1)
      ASSERT_TRUE(f->write(at, &data[at], static_cast<int>(std::min(n, data.size() - at))));
    EXPECT_EQ(f->flush(true), 0);
    std::vector<simtest::Call> calls = simtest::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, simtest::Call::fsync);
    EXPECT_EQ(simtest::count(simtest::Call::fsync), 1u);
    uint64_t written = 0;
    for (simtest::Call const& call : calls) {
      if (call.op != simtest::Call::pwrite) continue;
      EXPECT_EQ(call.offset % c.block, 0u) << call.offset;
      EXPECT_EQ(call.size, std::min<uint64_t>(c.block, data.size() - call.offset)) << call.offset;
      written += call.size;
    }
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(simtest::contents("blk"), data);
  }
}

// A completion that arrives while another thread holds the file lock waits
// in the file's queue and is applied by the next osProcessAsync.
TEST_F(BufferedIOSimpleTest, CompletionDuringHeldLockWaitsForProcessAsync) {
  simtest::setContents("lk", bytes(16384, 6));
  SimFile f("lk", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  struct Sink {
    bool done(BasicIOTypes::ReadNotify const& n) {
      error = n.error;
      size = obufSize(n.obuf);
      obufFree(n.obuf);
      called = true;
      return true;
    }
    std::atomic<bool> called{false};
    int error = -1;
    int size = 0;
  } sink;
  BridgeAnchor<Sink, BasicIOTypes::ReadNotify const&, bool> hook(sink, &Sink::done);
  BasicIOTypes::ReadReq req{};
  req.hook = &hook;
  req.offset = 0;
  req.size = 1000;
  simtest::closeGate();
  ASSERT_TRUE(f->read(req));
  ASSERT_TRUE(vxtest::eventually([] { return simtest::waitingAtGate() == 1; }));
  f->getLock().lock();
  simtest::openGate();
  ASSERT_TRUE(vxtest::eventually([&] { return f.simple()->getQueuedCompletions() == 1; }));
  EXPECT_FALSE(sink.called.load());
  f->osProcessAsync();
  EXPECT_EQ(f.simple()->getQueuedCompletions(), 0u);
  f->getLock().unlock();
  ASSERT_TRUE(vxtest::eventually([&] { return sink.called.load(); }));
  EXPECT_EQ(sink.error, 0);
  EXPECT_EQ(sink.size, 1000);
}

// Reads at or past the end complete, trimmed; a write that moves fewer
// bytes than its chunk fails instead of counting as done.
TEST_F(BufferedIOSimpleTest, ShortTransfers) {
  simtest::setContents("sh", bytes(1000, 7));
  {
    SimFile f("sh", BasicIOTypes::ro, BasicIOTypes::noStripe);
    std::vector<uint8_t> buf(300);
    EXPECT_EQ(f->read(900, buf.data(), 300), 100);
    EXPECT_EQ(f->read(5000, buf.data(), 300), 0);
  }
  vxtest::DebugValue stall(bufferIoMaxStall, 200000);
  SimFile w("sw", BasicIOTypes::cr);
  std::vector<uint8_t> data = bytes(16384, 8);
  simtest::scriptWrites({{0, 0}});
  std::string out = vxtest::captured([&] {
    w->write(0, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(w->flush(true), EIO);
  });
  EXPECT_EQ(vxtest::countOf(out, "will not retry"), 1u) << out;
  EXPECT_GT(w->getDirtyOccupancy(), 0u);
  out = vxtest::captured([&] { w.close(); });
}

// A read that fails is reported as a worker's failed read always was,
// whether it went straight into the caller's memory (a large read, or a
// stream's read of its own bytes) or into a chunk read on the caller's
// thread (a small sequential one): -1, one
// "will not retry" line, the error named under "error", and the
// descriptor forgotten, so that the next read fails too.
TEST_F(BufferedIOSimpleTest, FailedReadsOnTheCallersThreadAreReportedAsBefore) {
  struct Case {
    char const* what;
    uint64_t offset;
    int size;
  } const cases[] = {{"into the caller's memory", 100000, 65536},
                     {"a stream's own bytes", 0, static_cast<int>(BufferedIO::kStreamDirectMin)},
                     {"into a chunk", 0, 100}};
  auto error = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgError);
  for (Case const& c : cases) {
    simtest::reset();
    simtest::setContents("rf", bytes(200000, 11));
    SimFile f("rf", BasicIOTypes::ro, BasicIOTypes::noStripe);
    ASSERT_TRUE(f.get()) << c.what;
    simtest::scriptReads({{-1, EIO}});
    std::vector<uint8_t> buf(static_cast<size_t>(c.size));
    std::string out = vxtest::captured([&] { EXPECT_EQ(f->read(c.offset, buf.data(), c.size), -1) << c.what; });
    EXPECT_EQ(vxtest::countOf(out, "will not retry"), 1u) << c.what << out;
    EXPECT_NE(out.find("::notifyError "), std::string::npos) << c.what << out;
    EXPECT_NE(out.find(BasicFileIO::getErrorName(EIO)), std::string::npos) << c.what << out;
    out = vxtest::captured([&] { EXPECT_EQ(f->read(c.offset, buf.data(), c.size), -1) << c.what; });
    EXPECT_NE(out.find(BasicFileIO::getErrorName(EBADF)), std::string::npos) << c.what << out;
    vxtest::captured([&] { f.close(); });
  }
}

// A read into the caller's memory (a large one, or a stream's read of its
// own bytes) whose first call does not bring every byte goes on as a
// worker's read would: after part of the bytes, the rest is asked for
// where they stopped; after a failure that is retried, the whole read is
// asked for again, with one "will retry" line.
TEST_F(BufferedIOSimpleTest, ReadsOnTheCallersThreadGoOnAfterAnIncompleteFirstCall) {
  struct Case {
    char const* what;
    uint64_t offset;
    int size;
    simtest::Answer first;
    std::vector<uint64_t> offsets;   // of the preads, in order
    unsigned retries;
  } const cases[] = {
      {"part, large", 100000, 65536, {100, 0}, {100000, 100100}, 0},
      {"failure, large", 100000, 65536, {-1, EBADF}, {100000, 100000}, 1},
      {"part, own bytes", 0, static_cast<int>(BufferedIO::kStreamDirectMin), {100, 0}, {0, 100}, 0},
      {"failure, own bytes", 0, static_cast<int>(BufferedIO::kStreamDirectMin), {-1, EBADF}, {0, 0}, 1},
  };
  for (Case const& c : cases) {
    simtest::reset();
    std::vector<uint8_t> const data = bytes(200000, 12);
    simtest::setContents("rp", data);
    SimFile f("rp", BasicIOTypes::ro, BasicIOTypes::noStripe);
    ASSERT_TRUE(f.get()) << c.what;
    simtest::scriptReads({c.first});
    std::vector<uint8_t> buf(static_cast<size_t>(c.size));
    std::string out = vxtest::captured([&] { EXPECT_EQ(f->read(c.offset, buf.data(), c.size), c.size) << c.what; });
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + static_cast<long>(c.offset))) << c.what;
    EXPECT_EQ(vxtest::countOf(out, "will retry in "), c.retries) << c.what << out;
    std::vector<uint64_t> offsets;
    for (simtest::Call const& call : simtest::calls())
      if (call.op == simtest::Call::pread) offsets.push_back(call.offset);
    EXPECT_EQ(offsets, c.offsets) << c.what;
    vxtest::captured([&] { f.close(); });
  }
}

// A worker still writing a block (its first pwrite moved part of it, the
// second is about to go out with the descriptor's number) when a read on
// another thread fails and the file forgets its descriptor: the number is
// closed only once the worker is done with it. Closed at once, the next
// open would be given the same number and the rest of the block would land
// in that other file.
TEST_F(BufferedIOSimpleTest, AForgottenDescriptorIsClosedOnlyAfterItsLastCall) {
  std::vector<uint8_t> const block = bytes(16384, 21), other = bytes(5000, 22);
  simtest::setContents("fa", bytes(300000, 23));
  simtest::setContents("other", other);
  SimFile f("fa", BasicIOTypes::rw, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  int const fd = f.simple()->getIoFd();
  std::promise<void> atSecondWrite, letGo;
  std::shared_future<void> go = letGo.get_future().share();
  std::atomic<unsigned> writes{0};
  simtest::onCall([&, go](simtest::Call const& c) {
    if (c.op != simtest::Call::pwrite || ++writes != 2) return;
    atSecondWrite.set_value();
    go.wait();
  });
  simtest::scriptWrites({{100, 0}});
  ASSERT_TRUE(f->write(0, block.data(), static_cast<int>(block.size())));
  f->flush(IntBufferTypes::flushAsync);
  atSecondWrite.get_future().wait();
  simtest::scriptReads({{-1, EIO}});
  std::vector<uint8_t> buf(65536);
  std::string out = vxtest::captured([&] { EXPECT_EQ(f->read(200000, buf.data(), 65536), -1); });
  EXPECT_EQ(vxtest::countOf(out, "will not retry"), 1u) << out;
  EXPECT_EQ(f.simple()->getIoFd(), -1);
  SimFile o("other", BasicIOTypes::rw, BasicIOTypes::noStripe);
  ASSERT_TRUE(o.get());
  EXPECT_NE(o.simple()->getIoFd(), fd);
  letGo.set_value();
  vxtest::captured([&] { EXPECT_EQ(f->flush(true), EIO); });
  simtest::onCall(nullptr);
  EXPECT_EQ(simtest::contents("other"), other);
  std::vector<uint8_t> written = simtest::contents("fa");
  written.resize(block.size());
  EXPECT_EQ(written, block);
  // The number was closed once, after the last write with it.
  std::vector<simtest::Call> calls = simtest::calls();
  size_t lastWrite = 0, closed = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].fd != fd) continue;
    if (calls[i].op == simtest::Call::pwrite) lastWrite = i;
    if (calls[i].op == simtest::Call::close) closed = i;
  }
  EXPECT_EQ(simtest::count(simtest::Call::close), 1u);
  EXPECT_GT(closed, lastWrite);
  vxtest::captured([&] {
    o.close();
    f.close();
  });
}

// The worker that did a read hands it on itself, without waiting for the
// watch thread (which may still come first now and then). The reads are
// slowed down, so that the reader has let the file lock go when they end
// (else the completion waits for it and the reader runs it).
TEST_F(BufferedIOSimpleTest, TheWorkerDeliversTheReadItDid) {
  simtest::setDelayMs(2);
  unsigned const block = 491520;   // a read-only open takes the large-stripe block
  simtest::setContents("wd", bytes(20 * block, 12));
  SimFile f("wd", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  ASSERT_EQ(f->getBlockSize(), block);
  struct Sink {
    bool done(BasicIOTypes::ReadNotify const& n) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard<std::mutex> guard(mutex);
      names.push_back(name);
      ok = ok && n.obuf && obufSize(n.obuf) == 1000;
      obufFree(n.obuf);
      return true;
    }
    std::mutex mutex;
    std::vector<std::string> names;
    bool ok = true;
  } sink;
  BridgeAnchor<Sink, BasicIOTypes::ReadNotify const&, bool> hook(sink, &Sink::done);
  bool byWorker = false;
  for (unsigned i = 0; i < 20 && !byWorker; ++i) {
    BasicIOTypes::ReadReq req{&hook, static_cast<uint64_t>(i) * block, 1000, 0, nullptr, false, false};
    ASSERT_TRUE(f->read(req));
    ASSERT_TRUE(vxtest::eventually([&] {
      std::lock_guard<std::mutex> guard(sink.mutex);
      return sink.names.size() == i + 1;
    }));
    std::lock_guard<std::mutex> guard(sink.mutex);
    byWorker = sink.names.back().rfind("SimpleIOThread", 0) == 0;
  }
  std::string seen;
  for (std::string const& n : sink.names) seen += n + ",";
  EXPECT_TRUE(byWorker) << seen;
  EXPECT_TRUE(sink.ok);
}

namespace {

// Notices of asynchronous reads: how many, on which thread, with what.
struct AsyncSink {
  bool done(BasicIOTypes::ReadNotify const& n) {
    std::lock_guard<std::mutex> guard(mutex);
    threads.push_back(std::this_thread::get_id());
    errors.push_back(n.error);
    got.push_back(n.obuf ? biotest::bytesOf(n.obuf) : std::vector<uint8_t>());
    obufFree(n.obuf);
    return true;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex);
    return threads.size();
  }
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::vector<int> errors;
  std::vector<std::vector<uint8_t>> got;
};

}  // namespace

// With a system that holds the bytes in memory, an asynchronous read that
// needs a new chunk reads it on the caller's thread and is delivered there
// before read returns (as a read the cache holds already), without a
// worker; it counts as one back-end read.
TEST_F(BufferedIOSimpleTest, AnAsyncReadOfBytesAtHandIsDeliveredBeforeItReturns) {
  std::vector<uint8_t> const data = bytes(100000, 31);
  simtest::setContents("ah", data);
  simtest::offerAtHand(true);
  SimFile f("ah", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  AsyncSink sink;
  BridgeAnchor<AsyncSink, BasicIOTypes::ReadNotify const&, bool> hook(sink, &AsyncSink::done);
  unsigned osReads = f->getIoOpSummary().os.reads;
  BasicIOTypes::ReadReq req{&hook, 20000, 30000, 0, nullptr, false, false};
  ASSERT_TRUE(f->read(req));
  ASSERT_EQ(sink.count(), 1u);
  EXPECT_EQ(sink.threads[0], std::this_thread::get_id());
  EXPECT_EQ(sink.errors[0], 0);
  EXPECT_EQ(sink.got[0], std::vector<uint8_t>(data.begin() + 20000, data.begin() + 50000));
  EXPECT_EQ(simtest::count(simtest::Call::pread), 0u);
  EXPECT_GE(simtest::count(simtest::Call::preadAtHand), 1u);
  EXPECT_EQ(f->getIoOpSummary().os.reads - osReads, simtest::count(simtest::Call::preadAtHand));
}

// A large asynchronous read of a file only read, whose bytes the system
// holds in memory and the cache holds none of, takes one back-end read of
// its own bytes, not of the blocks around them, and is delivered before
// read returns; one over bytes the cache holds is served through it as
// before, with the same bytes.
TEST_F(BufferedIOSimpleTest, ALargeAsyncReadAtHandReadsOnlyItsOwnBytes) {
  std::vector<uint8_t> const data = bytes(1 << 20, 33);
  simtest::setContents("large", data);
  simtest::offerAtHand(true);
  SimFile f("large", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  AsyncSink sink;
  BridgeAnchor<AsyncSink, BasicIOTypes::ReadNotify const&, bool> hook(sink, &AsyncSink::done);
  uint64_t const offset = 70001, size = 200000;
  ASSERT_GT(f->getBlockSize(), 0u);
  ASSERT_NE(offset % f->getBlockSize(), 0u);
  ASSERT_GE(size, BufferedIO::kDirectReadMin);
  BasicIOTypes::IoOpSummary const before = f->getIoOpSummary();
  BasicIOTypes::ReadReq req{&hook, offset, static_cast<uint32_t>(size), 0, nullptr, false, true};
  ASSERT_TRUE(f->read(req));
  ASSERT_EQ(sink.count(), 1u);
  EXPECT_EQ(sink.threads[0], std::this_thread::get_id());
  EXPECT_EQ(sink.errors[0], 0);
  EXPECT_EQ(sink.got[0], std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + size));
  EXPECT_EQ(f->getIoOpSummary().os.reads - before.os.reads, 1u);
  EXPECT_EQ(f->getIoOpSummary().os.readBytes - before.os.readBytes, size);
  // A small read brings its block into the cache; a large read over it is
  // served through the cache.
  BasicIOTypes::ReadReq small{&hook, 600000, 100, 0, nullptr, false, true};
  ASSERT_TRUE(f->read(small));
  ASSERT_TRUE(vxtest::eventually([&] { return sink.count() == 2; }));
  ASSERT_TRUE(f->ping(600000, 100, false));
  BasicIOTypes::ReadReq over{&hook, 590000, 100000, 0, nullptr, false, true};
  ASSERT_TRUE(f->read(over));
  ASSERT_TRUE(vxtest::eventually([&] { return sink.count() == 3; }));
  for (size_t k = 1; k < 3; ++k) EXPECT_EQ(sink.errors[k], 0);
  EXPECT_EQ(sink.got[2], std::vector<uint8_t>(data.begin() + 590000, data.begin() + 690000));
}

// Bytes not all at hand (none, some, an error, a system that refuses such
// reads): the chunk goes to a worker, which reads it whole; the reader gets
// exactly one notice with the right bytes. A system that refuses is not
// asked again.
TEST_F(BufferedIOSimpleTest, ReadsNotAtHandGoToAWorker) {
  struct Case {
    char const* what;
    simtest::Answer answer;
    bool askedAgain;
  } const cases[] = {
      {"none at hand", {-1, EAGAIN}, true},
      {"some at hand", {5000, 0}, true},
      {"an error", {-1, EIO}, true},
      {"refused", {-1, EOPNOTSUPP}, false},
  };
  // Large enough that the far read lies beyond what the first one brings
  // into the cache.
  std::vector<uint8_t> const data = bytes(1 << 20, 32);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    simtest::reset();
    simtest::setContents("na", data);
    simtest::offerAtHand(true);
    SimFile f("na", BasicIOTypes::ro, BasicIOTypes::noStripe);
    ASSERT_TRUE(f.get());
    AsyncSink sink;
    BridgeAnchor<AsyncSink, BasicIOTypes::ReadNotify const&, bool> hook(sink, &AsyncSink::done);
    simtest::scriptAtHand({c.answer});
    BasicIOTypes::ReadReq req{&hook, 40000, 1000, 0, nullptr, false, false};
    ASSERT_TRUE(f->read(req));
    ASSERT_TRUE(vxtest::eventually([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.errors[0], 0);
    EXPECT_EQ(sink.got[0], std::vector<uint8_t>(data.begin() + 40000, data.begin() + 41000));
    EXPECT_EQ(simtest::count(simtest::Call::pread), 1u);
    // A far read: asked at hand again unless refused, and then in memory.
    unsigned before = simtest::count(simtest::Call::preadAtHand);
    BasicIOTypes::ReadReq far{&hook, 900000, 1000, 0, nullptr, false, false};
    ASSERT_TRUE(f->read(far));
    ASSERT_TRUE(vxtest::eventually([&] { return sink.count() == 2; }));
    EXPECT_EQ(simtest::count(simtest::Call::preadAtHand) > before, c.askedAgain);
    EXPECT_EQ(sink.got[1], std::vector<uint8_t>(data.begin() + 900000, data.begin() + 901000));
    EXPECT_EQ(sink.count(), 2u);
  }
}

// Small synchronous reads that take a few items near each other and jump
// far on (a scan passing over the values between the items) stop filling
// whole blocks once a block filled so was left almost unread: every later
// read of such a cluster asks the back end for its own bytes only. A run of
// reads that takes a stretch item by item still fills blocks (after its
// first three reads), and a far jump after well-used blocks lets the next
// cluster fill its block as before.
TEST_F(BufferedIOSimpleTest, SparseSmallReadsStopFillingBlocks) {
  SmallBlocks small;
  uint64_t const block = SmallBlocks::kBlock;
  std::vector<uint8_t> const data = bytes(32 * block, 41);
  simtest::setContents("sparse", data);
  SimFile f("sparse", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  ASSERT_EQ(f->getBlockSize(), block);
  // The back-end bytes one read of 192 bytes at off costs.
  auto read = [&](uint64_t off) {
    uint64_t before = f->getIoOpSummary().os.readBytes;
    std::vector<uint8_t> buf(192);
    EXPECT_EQ(f->read(off, buf.data(), 192), 192) << off;
    EXPECT_EQ(buf, std::vector<uint8_t>(data.begin() + off, data.begin() + off + 192)) << off;
    return f->getIoOpSummary().os.readBytes - before;
  };
  // An item's key, the next one's, and one past a short value.
  auto cluster = [&](uint64_t base) { return read(base) + read(base + 192) + read(base + 512); };
  EXPECT_EQ(cluster(0), block);   // the first fills its block, and leaves it almost unread
  // From then on one small aligned piece serves each cluster, in one read.
  for (uint64_t k = 1; k <= 5; ++k) {
    unsigned const before = f->getIoOpSummary().os.reads;
    EXPECT_EQ(cluster(3 * k * block), BufferedIO::kSparsePiece) << k;
    EXPECT_EQ(f->getIoOpSummary().os.reads - before, 1u) << k;
  }
  // Item by item through four blocks.
  uint64_t filled = 0;
  unsigned reads = f->getIoOpSummary().os.reads;
  for (uint64_t off = 20 * block; off < 24 * block; off += 192) filled += read(off);
  EXPECT_LE(f->getIoOpSummary().os.reads - reads, 3u + 5u);
  EXPECT_LE(filled, 3 * 192 + 5 * block);
  EXPECT_GE(cluster(30 * block), block);
}

// Among sparse reads, a small read of an item's start told where the item
// ends (a key and length before their value) brings the item in with it,
// in one back-end read of the item's bytes only, and the value read after
// it is served from the cache; the bytes are the file's, up to its end. An
// item that ends inside the aligned piece brings the aligned piece as any
// small read does; the start of one longer than kSparseItemMax, and a read
// of a whole item, bring only their own bytes.
TEST_F(BufferedIOSimpleTest, SparseItemStartBringsTheItemIn) {
  SmallBlocks small;
  uint64_t const block = SmallBlocks::kBlock;
  std::vector<uint8_t> const data = bytes(40 * block, 47);
  simtest::setContents("items", data);
  SimFile f("items", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  ASSERT_EQ(f->getBlockSize(), block);
  struct Counts {
    unsigned reads;
    uint64_t bytes;
  };
  auto counts = [&] { return Counts{f->getIoOpSummary().os.reads, f->getIoOpSummary().os.readBytes}; };
  auto read = [&](uint64_t off, int n, uint64_t itemEnd) { readChecked(f, data, off, n, itemEnd); };
  // The first cluster of small reads fills a block and leaves it almost
  // unread: the reads are sparse from then on.
  read(0, 192, 0);
  read(192, 192, 0);
  read(512, 192, 0);
  struct Case {
    uint64_t at;       // the item's start
    uint64_t length;   // its bytes, key and length included
    uint64_t backEnd;  // the bytes the key-and-length read costs
    bool valueCached;  // the value read costs nothing more
  };
  uint64_t const piece = BufferedIO::kSparsePiece, most = BufferedIO::kSparseItemMax;
  Case const cases[] = {
      {3 * block + 3072, 11540, 11540, true},               // ffmpeg's sound element, unaligned
      {6 * block + 100, 4096, 4096, true},                   // crosses one piece boundary
      {9 * block, most, most, true},                         // the longest brought in whole
      {12 * block + 512, most + 1, 24, false},               // longer: the read alone
      {18 * block + 700, 24, 24, false},                     // the whole item
      {15 * block + 1000, 2000, piece, true},                // inside the aligned piece
      {40 * block - 5000, 12000, 5000, true},                // beyond the end of the file
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.at);
    Counts const before = counts();
    read(c.at, 24, c.at + c.length);
    Counts const afterKl = counts();
    EXPECT_EQ(afterKl.reads - before.reads, 1u);
    EXPECT_EQ(afterKl.bytes - before.bytes, c.backEnd);
    read(c.at + 20, static_cast<int>(c.length - 20), 0);
    EXPECT_EQ(counts().reads == afterKl.reads, c.valueCached);
  }
}

// A reader of items one after another (a key and length told where the
// item ends, then the value), as of one track's frame-wrapped sound: each
// item comes in one back-end read of its bytes and takes the previous
// item's place in the cache, whatever its size, whether it comes before the
// previous one or on the other side of another chunk, whether that chunk
// was touched since, and at the end of the file; the cache then holds the
// item and the block the first reads filled, in address order, with the
// item the youngest, their bytes counted once, nothing pending and no
// record lost or made.
TEST_F(BufferedIOSimpleTest, EachSparseItemTakesThePreviousOnesPlace) {
  SmallBlocks small;
  uint64_t const block = SmallBlocks::kBlock;
  std::vector<uint8_t> const data = bytes(40 * block, 53);
  simtest::setContents("sound", data);
  SimFile f("sound", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  ASSERT_EQ(f->getBlockSize(), block);
  auto read = [&](uint64_t off, int n, uint64_t itemEnd) { readChecked(f, data, off, n, itemEnd); };
  // The first reads fill a block in the middle of the file: items come on
  // both sides of it.
  uint64_t const first = 16 * block;
  read(first, 192, 0);
  read(first + 192, 192, 0);
  read(first + 512, 192, 0);
  unsigned records = 0;   // chunk records, listed or free, once the first item came
  struct Item {
    uint64_t at, length;
    bool touchFirst;   // a read of the first block comes before it
  };
  Item const items[] = {
      {3 * block + 100, 11540, false},  {6 * block + 7, 11540, false},  {9 * block + 900, 20000, false},
      {12 * block + 3, 9000, true},     {8 * block + 50, 11540, false}, {20 * block, 11540, true},
      {18 * block + 77, 11540, false},  {10 * block + 5, 11540, false}, {40 * block - 3000, 11540, false},
      {24 * block + 11, 11540, true},
  };
  for (Item const& it : items) {
    SCOPED_TRACE(it.at);
    if (it.touchFirst) read(first + 1000, 100, 0);
    unsigned const reads = f->getIoOpSummary().os.reads;
    uint64_t const bytesBefore = f->getIoOpSummary().os.readBytes;
    uint64_t const end = std::min<uint64_t>(it.at + it.length, data.size());
    read(it.at, 24, it.at + it.length);
    read(it.at + 24, static_cast<int>(it.length - 24), 0);
    EXPECT_EQ(f->getIoOpSummary().os.reads - reads, 1u);
    EXPECT_EQ(f->getIoOpSummary().os.readBytes - bytesBefore, end - it.at);
    std::vector<IntBufferTypes::IntChunk*> byAddress, byAge;
    uint64_t cached = 0;
    for (IntBufferTypes::IntChunk* c = f->getFirstChunk(); c; c = c->getNextAddr()) {
      if (!byAddress.empty()) {
        EXPECT_LE(byAddress.back()->getEnd(), c->getOffset());
      }
      byAddress.push_back(c);
      cached += c->getSize();
    }
    for (IntBufferTypes::IntChunk* c = f->getOldestChunk(); c; c = c->getNextAge()) byAge.push_back(c);
    ASSERT_EQ(byAddress.size(), 2u);
    IntBufferTypes::IntChunk* const piece = byAddress[it.at < first ? 0 : 1];
    EXPECT_EQ(byAddress[it.at < first ? 1 : 0]->getOffset(), first);
    EXPECT_EQ(piece->getOffset(), it.at);
    EXPECT_EQ(piece->getEnd(), end);
    ASSERT_EQ(byAge.size(), 2u);
    EXPECT_EQ(byAge.back(), piece);
    EXPECT_EQ(f->getTotalOccupancy(), cached);
    EXPECT_EQ(f->getOccupancy().pendRead, 0u);
    if (records == 0) records = f->getChunkCount() + f->getFreeChunkCount();
    EXPECT_EQ(f->getChunkCount() + f->getFreeChunkCount(), records);
  }
}

// Large reads among sparse ones with nothing read between them (a reader of
// one track's pictures only): once the piece read behind one went unread,
// each takes one back-end read of its own bytes only; a small read just
// behind one of them brings the pieces back, as the items between the
// large reads are taken again.
TEST_F(BufferedIOSimpleTest, LargeReadsComeAloneOnceThePieceBehindGoesUnread) {
  SmallBlocks small;
  uint64_t const block = SmallBlocks::kBlock;
  uint64_t const frame = 3 * block + 1000;
  uint64_t const unit = frame + 600;
  std::vector<uint8_t> const data = bytes(40 * block, 48);
  simtest::setContents("pictures", data);
  SimFile f("pictures", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  ASSERT_EQ(f->getBlockSize(), block);
  auto read = [&](uint64_t off, uint64_t n) {
    std::vector<uint8_t> buf(n);
    EXPECT_EQ(f->read(off, buf.data(), static_cast<int>(n)), static_cast<int>(n)) << off;
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + static_cast<long>(off))) << off;
  };
  struct Counts {
    unsigned reads;
    uint64_t bytes;
  };
  auto counts = [&] { return Counts{f->getIoOpSummary().os.reads, f->getIoOpSummary().os.readBytes}; };
  auto unitAt = [&](unsigned u) { return 600 + u * unit; };
  auto takeUnit = [&](unsigned u) {
    read(unitAt(u) + 400, 24);
    read(unitAt(u), 77);
    read(unitAt(u) + 424, frame);
  };
  takeUnit(0);   // the small reads are sparse from here
  takeUnit(1);   // its value brings the piece behind it
  read(unitAt(2) + 424, frame);   // that piece went unread
  for (unsigned u = 3; u < 7; ++u) {
    SCOPED_TRACE(u);
    Counts const before = counts();
    read(unitAt(u) + 424, frame);
    Counts const after = counts();
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_EQ(after.bytes - before.bytes, frame);
  }
  takeUnit(7);   // items between the large reads again
  for (unsigned u = 8; u < 10; ++u) {
    SCOPED_TRACE(u);
    Counts const before = counts();
    takeUnit(u);
    Counts const after = counts();
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_LE(after.bytes - before.bytes, frame + BufferedIO::kSparsePiece);
  }
}

// Large reads with small ones between them, as a reader of wrapped frames
// takes a frame's key and length and then its value: once the small reads
// are sparse, each large read goes straight into the caller's memory in one
// back-end read that also brings the piece behind it into the cache, where
// the next key and length are found; a large read over cached bytes that
// match the file reads past them, and one over written bytes still in the
// cache sees those bytes, before and after they are flushed.
TEST_F(BufferedIOSimpleTest, LargeReadsBetweenSmallOnesTakeOneBackEndReadEach) {
  SmallBlocks small;
  uint64_t const block = SmallBlocks::kBlock;
  uint64_t const frame = 3 * block + 1000;   // a value of more than one block
  uint64_t const unit = frame + 600;          // system item, key and length, value, filler
  std::vector<uint8_t> data = bytes(40 * block, 43);
  simtest::setContents("frames", data);
  SimFile f("frames", BasicIOTypes::rw, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  ASSERT_EQ(f->getBlockSize(), block);
  vxtest::LogCapture log;
  auto read = [&](uint64_t off, uint64_t n) {
    std::vector<uint8_t> buf(n);
    EXPECT_EQ(f->read(off, buf.data(), static_cast<int>(n)), static_cast<int>(n)) << off;
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + static_cast<long>(off))) << off;
  };
  struct Counts {
    unsigned reads;
    uint64_t bytes;
  };
  auto counts = [&] { return Counts{f->getIoOpSummary().os.reads, f->getIoOpSummary().os.readBytes}; };
  // Unit u: its key and length (24 bytes) 400 bytes after a system item
  // (77 bytes), then the value.
  auto unitAt = [&](unsigned u) { return 600 + u * unit; };
  auto takeUnit = [&](unsigned u) {
    read(unitAt(u) + 400, 24);
    read(unitAt(u), 77);
    read(unitAt(u) + 424, frame);
  };
  takeUnit(0);   // its small reads fill a block and leave it almost unread
  for (unsigned u = 1; u < 8; ++u) {
    SCOPED_TRACE(u);
    Counts const before = counts();
    takeUnit(u);
    Counts const after = counts();
    // The value and the piece behind it, in one read; this unit's key and
    // system item lay in the piece behind the one before.
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_LE(after.bytes - before.bytes, frame + BufferedIO::kSparsePiece);
  }
  // Written bytes in the cache are what a large read over them gives, and
  // so after the flush has made them the file's.
  std::vector<uint8_t> const written = bytes(2 * block, 44);
  uint64_t const at = unitAt(9) + 424 + 1000;
  ASSERT_TRUE(f->write(at, written.data(), static_cast<int>(written.size())));
  std::copy(written.begin(), written.end(), data.begin() + static_cast<long>(at));
  read(unitAt(9) + 424, frame);
  read(at - 100, 3 * block);
  ASSERT_EQ(f->flush(true), 0);
  EXPECT_EQ(simtest::contents("frames"), data);
  Counts const before = counts();
  read(at - 100, 3 * block);
  EXPECT_LE(counts().reads - before.reads, 1u);
  // A large read that ends inside a cached block brings no piece behind it.
  uint64_t const cached = (at / block + 1) * block;
  read(cached + 8000 - 40000, 40000);
  // And a second write over part of the flushed bytes, still in the cache.
  std::vector<uint8_t> const again = bytes(block / 2, 45);
  ASSERT_TRUE(f->write(at + 500, again.data(), static_cast<int>(again.size())));
  std::copy(again.begin(), again.end(), data.begin() + static_cast<long>(at + 500));
  read(at - 100, 3 * block);
  read(unitAt(9) + 424, frame);
  EXPECT_EQ(log.text(), "");
}

// A stream of reads of at least kStreamDirectMin bytes of a file that only
// this object reads, with no read-ahead asked for, takes one back-end read
// of each read's own bytes (up to the end of the file for the last, cut
// there). Where the cache has something to give, the reads go through it
// as before, a block serving several: smaller reads, read-ahead asked for,
// a writer of the same file (whose bytes not yet flushed are what the reads
// give), another reader that holds the bytes, a stream over a cached
// chunk, and reads told of the item they start.
TEST_F(BufferedIOSimpleTest, StreamReadsTakeTheirOwnBytesWhereTheCacheHasNothing) {
  enum Other { none, readAhead, writer, reader, cached, item };
  struct Case {
    char const* what;
    unsigned size;   // of each read
    Other other;
    bool own;        // each read one back-end read of its own bytes
  } const cases[] = {
      {"reads of their own bytes", BufferedIO::kStreamDirectMin + 1000, none, true},
      {"reads at the least size", BufferedIO::kStreamDirectMin, none, true},
      {"smaller reads", BufferedIO::kStreamDirectMin - 1, none, false},
      {"read-ahead asked for", BufferedIO::kStreamDirectMin + 1000, readAhead, false},
      {"a writer of the file", BufferedIO::kStreamDirectMin + 1000, writer, false},
      {"another reader of the file", BufferedIO::kStreamDirectMin + 1000, reader, false},
      {"a cached chunk under the stream", BufferedIO::kStreamDirectMin + 1000, cached, false},
      {"reads told of their item", BufferedIO::kStreamDirectMin + 1000, item, false},
  };
  unsigned const reads = 8;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    simtest::reset();
    // The last read finds half its bytes.
    uint64_t const start = 100, fileSize = start + (reads - 1) * c.size + c.size / 2;
    std::vector<uint8_t> data = bytes(fileSize, 51);
    simtest::setContents("stream", data);
    SimFile w("stream", c.other == writer ? BasicIOTypes::rw : BasicIOTypes::ro, BasicIOTypes::noStripe);
    ASSERT_TRUE(w.get());
    std::vector<uint8_t> buf(c.size);
    if (c.other == writer) {
      std::vector<uint8_t> const written = bytes(3000, 52);
      ASSERT_TRUE(w->write(start + c.size + 500, written.data(), static_cast<int>(written.size())));
      std::copy(written.begin(), written.end(), data.begin() + static_cast<long>(start + c.size + 500));
    } else if (c.other == reader) {
      ASSERT_EQ(w->read(0, buf.data(), 100), 100);
    } else {
      w.close();
    }
    SimFile f("stream", BasicIOTypes::ro, BasicIOTypes::noStripe);
    ASSERT_TRUE(f.get());
    ASSERT_GE(f->getBlockSize(), fileSize);
    if (c.other == readAhead) f->setLookAhead(4);
    if (c.other == cached) {
      ASSERT_EQ(f->read(start + 10, buf.data(), 100), 100);
    }
    BasicIOTypes::IoOpSummary const before = f->getIoOpSummary();
    for (uint64_t at = start; at < fileSize; at += c.size) {
      SCOPED_TRACE(at);
      unsigned const n = static_cast<unsigned>(std::min<uint64_t>(c.size, fileSize - at));
      BasicIOTypes::IoOpSummary const was = f->getIoOpSummary();
      ASSERT_EQ(f->read(at, buf.data(), static_cast<int>(c.size), c.other == item ? at + c.size + 100 : 0),
                static_cast<int>(n));
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, data.begin() + static_cast<long>(at)));
      if (c.own) {
        EXPECT_EQ(f->getIoOpSummary().os.reads - was.os.reads, 1u);
        EXPECT_EQ(f->getIoOpSummary().os.readBytes - was.os.readBytes, n);
      }
    }
    if (!c.own) {
      EXPECT_LT(f->getIoOpSummary().os.reads - before.os.reads, reads);
    }
    f.close();
    vxtest::captured([&] { w.close(); });
  }
}

// A stream's read that runs past a cached block, which holds the file's
// bytes as they are, is still one back-end read of its own bytes: going
// through the cache would fill the next block, and the one after, for a
// reader that never asks for them again. A read the block holds whole is
// served from it.
TEST_F(BufferedIOSimpleTest, AStreamReadPastACachedBlockTakesItsOwnBytes) {
  simtest::reset();
  unsigned const block = 16384, size = BufferedIO::kStreamDirectMin + 1000;
  std::vector<uint8_t> const data = bytes(10 * block, 53);
  simtest::setContents("past", data);
  SimFile f("past", BasicIOTypes::ro, BasicIOTypes::noStripe);
  ASSERT_TRUE(f.get());
  f->setBlockSize(block, block);
  std::vector<uint8_t> buf(size);
  // A stream of small reads: from the second on they go through the
  // cache, and the block under them serves the third.
  ASSERT_EQ(f->read(block, buf.data(), 5000), 5000);
  ASSERT_EQ(f->read(block + 5000, buf.data(), 5000), 5000);
  BasicIOTypes::IoOpSummary was = f->getIoOpSummary();
  ASSERT_EQ(f->read(block + 10000, buf.data(), 5000), 5000);
  ASSERT_EQ(f->getIoOpSummary().os.reads, was.os.reads) << "the block is not cached";
  for (uint64_t at = 2 * block - 5000; at + size <= data.size(); at += size) {
    SCOPED_TRACE(at);
    was = f->getIoOpSummary();
    ASSERT_EQ(f->read(at, buf.data(), static_cast<int>(size)), static_cast<int>(size));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + static_cast<long>(at)));
    EXPECT_EQ(f->getIoOpSummary().os.reads - was.os.reads, 1u);
    EXPECT_EQ(f->getIoOpSummary().os.readBytes - was.os.readBytes, size);
  }
}

// A write that stops part way with no error is retried where it stopped.
TEST_F(BufferedIOSimpleTest, PartialWriteIsRetriedFromWhereItStopped) {
  SimFile w("pw", BasicIOTypes::cr);
  std::vector<uint8_t> data = bytes(16384, 9);
  simtest::scriptWrites({{100, 0}, {0, 0}});
  std::string out = vxtest::captured([&] {
    w->write(0, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(w->flush(true), 0);
  });
  EXPECT_EQ(vxtest::countOf(out, "will retry in "), 1u) << out;
  EXPECT_EQ(simtest::contents("pw"), data);
  std::vector<simtest::Call> calls = simtest::calls();
  std::vector<uint64_t> offsets;
  for (auto const& c : calls)
    if (c.op == simtest::Call::pwrite) offsets.push_back(c.offset);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 100, 100}));
}

// With every operation record lent elsewhere, a write gives up after the
// stall limit instead of waiting for ever.
TEST_F(BufferedIOSimpleTest, NoRecordGivesUpAfterTheStallLimit) {
  vxtest::DebugValue stall(bufferIoMaxStall, 100000);
  SimFile w("nr", BasicIOTypes::cr);
  SimpleWatchThread* watch = SimpleWatchThread::getRef();
  // A record an earlier test's file gives back later would serve the write.
  ASSERT_TRUE(biotest::simpleRecordsAllFree());
  std::vector<IOParamSimple*> taken;
  while (IOParamSimple* r = watch->allocIoParam(nullptr)) taken.push_back(r);
  std::vector<uint8_t> data = bytes(16384, 10);
  std::string out = vxtest::captured([&] {
    w->write(0, data.data(), static_cast<int>(data.size()));
    EXPECT_NE(w->flush(true), 0);
  });
  EXPECT_TRUE(vxtest::contains(out, "allocIOParam: no operation record after")) << out;
  for (IOParamSimple* r : taken) watch->freeIoParam(r);
  EXPECT_EQ(w->flush(true), 0);
  EXPECT_EQ(simtest::contents("nr"), data);
}

// Shutdown with I/O in flight reports the pending records and jobs; once
// everything is closed, both answer settled.
TEST_F(BufferedIOSimpleTest, ShutdownChecksReportPendingIo) {
  SimpleIOThreadPool* pool = BufferedIOSimple::getPool();
  SimpleWatchThread* watch = SimpleWatchThread::getRef();
  {
    SimFile w("sd", BasicIOTypes::cr);
    std::vector<uint8_t> data = bytes(16384, 11);
    simtest::closeGate();
    w->write(0, data.data(), static_cast<int>(data.size()));
    w->flush(IntBufferTypes::flushAsync);
    ASSERT_TRUE(vxtest::eventually([] { return simtest::waitingAtGate() == 1; }));
    bool settled = true;
    std::string out = vxtest::captured([&] {
      settled = watch->checkFinishedCb(true);
      EXPECT_FALSE(pool->checkFinishedCb(true));
    });
    EXPECT_FALSE(settled);
    EXPECT_TRUE(vxtest::contains(out, "SimpleWatchThread::releaseObjCb: detected pending IO:\n")) << out;
    EXPECT_TRUE(vxtest::contains(out, "    ioParam[")) << out;
    EXPECT_TRUE(vxtest::contains(out, "AsyncIOThreadPool::checkFinishedCb, m_jobs[0]=fd(")) << out;
    EXPECT_TRUE(vxtest::contains(out, ",incomplete,blocked\n")) << out;
    simtest::openGate();
  }
  EXPECT_TRUE(vxtest::eventually([&] { return watch->checkFinishedCb(false) && pool->checkFinishedCb(false); }));
}

// The path "-" is the standard stream only when the host allows it;
// otherwise it is an ordinary relative name.
TEST_F(BufferedIOSimpleTest, DashNeedsTheKnob) {
  struct Case {
    unsigned allow;
    bool opens;
  } const cases[] = {{0, false}, {1, true}};
  for (auto const& c : cases) {
    vxtest::DebugValue allow(bufferIoAllowStdio, c.allow);
    BufferedIOSimple* s = new BufferedIOSimple(simtest::primitives(), BufferedIORegistry::instance(), 1,
                                               BufferedIO::cachePolicyDefault);
    unsigned opensBefore = simtest::count(simtest::Call::open);
    bool opened = false;
    vxtest::captured([&] { opened = s->open("-", BasicIOTypes::ro, BasicIOTypes::noStripe, BasicIOTypes::prNone); });
    EXPECT_EQ(opened, c.opens) << c.allow;
    EXPECT_EQ(simtest::count(simtest::Call::open), opensBefore + (c.opens ? 0 : 1));
    if (opened) {
      EXPECT_EQ(s->getOsFd(), 0);
      s->getLock().lock();
      s->osClose();
      s->getLock().unlock();
      EXPECT_NE(fcntl(0, F_GETFD), -1);  // standard input stays open
      EXPECT_EQ(simtest::count(simtest::Call::close), 0u);
    }
    s->reset(false);
    delete s;
  }
}

// A failed write to standard output ("-", a pipe refuses pwrite) gives up
// like any other, but never closes the process's descriptor, which a later
// open could otherwise take over.
TEST_F(BufferedIOSimpleTest, AFailedWriteToStandardOutputLeavesItOpen) {
  vxtest::DebugValue allow(bufferIoAllowStdio, 1);
  vxtest::DebugValue stall(bufferIoMaxStall, 200000);
  BufferedIOSimple* s = new BufferedIOSimple(simtest::primitives(), BufferedIORegistry::instance(), 1,
                                             BufferedIO::cachePolicyDefault);
  std::vector<uint8_t> data = bytes(16384, 15);
  simtest::scriptWrites({{-1, ESPIPE}});
  std::string out = vxtest::captured([&] {
    ASSERT_TRUE(s->open("-", BasicIOTypes::cr, BasicIOTypes::noStripe, BasicIOTypes::prNone));
    EXPECT_EQ(s->getOsFd(), 1);
    EXPECT_TRUE(s->write(0, data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(s->flush(true), ESPIPE);
  });
  EXPECT_EQ(vxtest::countOf(out, "will not retry"), 1u) << out;
  EXPECT_EQ(s->getIoFd(), -1);
  EXPECT_EQ(simtest::count(simtest::Call::close), 0u);
  vxtest::captured([&] {
    s->getLock().lock();
    s->osClose();
    s->getLock().unlock();
  });
  EXPECT_EQ(simtest::count(simtest::Call::close), 0u);
  // The bytes that never went out are still listed: destroyed with a report.
  vxtest::captured([&] { delete s; });
}

TEST_F(BufferedIOSimpleTest, PathTextAndEmulatedCopyWithoutTheKnob) {
  BufferedIOSimple s(simtest::primitives(), BufferedIORegistry::instance(), 1, BufferedIO::cachePolicyDefault);
  EXPECT_STREQ(s.getPath().get(), "nonexist,id=0x0");
  EXPECT_FALSE(s.osValidateWriteFromSrc(nullptr));
  OsFileRec src = 3;
  biotest::BkptCounter bk;
  vxtest::captured([&] { EXPECT_FALSE(s.osWriteFrom(&src, 0, 0, 10)); });
  EXPECT_EQ(bk.count(), 1u);
  EXPECT_STREQ(s.getType(), "simple");
  EXPECT_EQ(MediaPlatform::getDefaultBIOCacheMult(), 6u);
}

// Close waits for I/O still in flight, however long its stall limit lets
// the cache engine give up: the records and their memory stay until the
// job is done.
TEST_F(BufferedIOSimpleTest, CloseWaitsForIoInFlight) {
  vxtest::DebugValue stall(bufferIoMaxStall, 50000);
  std::vector<uint8_t> data = bytes(16384, 12);
  SimFile w("cw", BasicIOTypes::cr);
  simtest::closeGate();
  w->write(0, data.data(), static_cast<int>(data.size()));
  w->flush(IntBufferTypes::flushAsync);
  ASSERT_TRUE(vxtest::eventually([] { return simtest::waitingAtGate() == 1; }));
  std::string out;
  auto closed = std::async(std::launch::async, [&] { out = vxtest::captured([&] { w.close(); }); });
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  simtest::openGate();
  closed.get();
  EXPECT_EQ(simtest::contents("cw"), data);
  EXPECT_EQ(simtest::count(simtest::Call::close), 1u);
}

// The library's shutdown stops the pool's workers and watcher and the
// watch thread in the stop-threads phase and settles; after a restart the
// pool has as many workers as before and files work again.
TEST(BufferedIOSimpleShutdown, ThreadsStopAndTheLibraryRestarts) {
  if (!vxtest::isChild("shutdown")) {
    EXPECT_EQ(vxtest::runSelf("BufferedIOSimpleShutdown.ThreadsStopAndTheLibraryRestarts", "shutdown"), 0);
    return;
  }
  _posixInit();
  vxtest::TempDir dir;
  std::string path = dir / "f";
  std::vector<uint8_t> data = bytes(100000, 13);
  auto roundTrip = [&] {
    BufferedIO* w = BufferedIORegistry::instance().open(path.c_str(), BasicIOTypes::cr, BasicIOTypes::lgStripe,
                                                        BasicIOTypes::prNone);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->write(0, data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(w->flush(true), 0);
    w->release();
    EXPECT_EQ(vxtest::readFile(path), std::string(data.begin(), data.end()));
  };
  roundTrip();
  SimpleIOThreadPool* pool = BufferedIOSimple::getPool();
  unsigned workers = pool->getThreadCount();
  EXPECT_EQ(workers, 10u);
  EXPECT_TRUE(SimpleWatchThread::getRef()->running());
  EXPECT_TRUE(Subsystem::Registry::shutdownSubsystems());
  EXPECT_FALSE(pool->watcherRunning());
  EXPECT_EQ(pool->getThreadCount(), 0u);
  EXPECT_FALSE(SimpleWatchThread::exists());
  EXPECT_TRUE(Subsystem::Registry::initSubsystems());
  EXPECT_EQ(pool->getThreadCount(), workers);
  roundTrip();
}

// A chunk held in three separate runs of memory goes out as one pwrite of
// the gathered bytes.
TEST_F(BufferedIOSimpleTest, ThreeRunChunkIsWrittenWithOnePwrite) {
  std::vector<uint8_t> data = bytes(16384, 14);
  std::vector<vendrix_OBUF*> spacers;
  vendrix_OBUF* parts[3];
  unsigned const sizes[3] = {5000, 5000, 6384};
  unsigned at = 0;
  for (int i = 0; i < 3; ++i) {
    parts[i] = obufAllocate(0, static_cast<int>(sizes[i]));
    ASSERT_NE(parts[i], nullptr);
    biotest::fill(parts[i], std::vector<uint8_t>(data.begin() + at, data.begin() + at + sizes[i]));
    at += sizes[i];
    spacers.push_back(obufAllocate(0, 1));
  }
  ASSERT_TRUE(obufInsert(parts[0], parts[1], -1));
  ASSERT_TRUE(obufInsert(parts[0], parts[2], -1));
  ASSERT_EQ(obufSegmentCount(parts[0]), 3);
  SimFile w("three", BasicIOTypes::cr, BasicIOTypes::noStripe);
  ASSERT_TRUE(w->write(0, parts[0]));
  IntBufferTypes::IntChunk* c = w->getFirstChunk();
  ASSERT_NE(c, nullptr);
  BufferTypes::SegVec segs;
  EXPECT_EQ(c->getMemSeg(segs), 3u);
  EXPECT_EQ(w->flush(true), 0);
  EXPECT_EQ(simtest::count(simtest::Call::pwrite), 1u);
  EXPECT_EQ(simtest::contents("three"), data);
  for (vendrix_OBUF* s : spacers) obufFree(s);
}

// Open traces print paths with any password masked.
TEST_F(BufferedIOSimpleTest, TracesMaskPasswords) {
  auto open = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgOpen), close = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgClose);
  simtest::setContents("secret-file", bytes(10, 15));
  std::string out = vxtest::captured([&] {
    BufferedIO* b = BufferedIORegistry::instance().open("simtest://user:hunter2@/secret-file", BasicIOTypes::ro,
                                                        BasicIOTypes::noStripe, BasicIOTypes::prNone);
    if (b) b->release();
  });
  EXPECT_TRUE(vxtest::contains(out, "::open(simtest://user:***@/secret-file,ro)==>")) << out;
  EXPECT_FALSE(vxtest::contains(out, "hunter2")) << out;
}
