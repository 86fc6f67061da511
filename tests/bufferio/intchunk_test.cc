// Cached chunk records: state bits, write-behind versions, request slots,
// deferred writes, reset diagnostics and names.
#include "bufferio_testutil.h"
#include "vxtest.h"

using namespace biotest;
using vxtest::str;
typedef IntBufferTypes IBT;

namespace {

// A record in use for [offset, offset + size) with no memory.
struct Record {
  // The free state has to be cleared before anything else is set: a state change such as setDirty
  // on a free record is reported as an error.
  explicit Record(uint64_t offset = 1000, uint64_t size = 100) {
    chunk.clearFree();
    chunk.set(offset, size);
  }
  IBT::IntChunk chunk;
};

// A request whose one piece asks for [offset, offset + size).
struct Request {
  // The requested and the aligned range are the same, so alignment does not widen what the request
  // refers to.
  Request(BufferedIO& io, uint64_t offset, uint64_t size) : req(io) {
    req.getList().addElem(1);
    req.getList().getHead()->req = BufferTypes::DiskSegment(offset, size);
    req.getList().getHead()->align = BufferTypes::DiskSegment(offset, size);
  }
  IBT::PendingReq req;
};

}  // namespace

// setDirty advances the version, setPending remembers the version being written, and clearDirty
// succeeds only when the two agree. Data written during the flight thus stays dirty and gets
// another write.
TEST(IntChunkVersions, WriteBehindKeepsNewerDataDirty) {
  // Each step: an operation, then the expected dirty bit, version and the
  // result of clearDirty when the step is one.
  enum Op { SetDirty, SetPending, ClearDirty, SetHole, ClearHole };
  struct Step {
    Op op;
    bool result;   // for ClearDirty
    bool dirtyAfter;
    uint32_t version;
  };
  // In the first scenario the write starts at version 1 and new data makes it 2, so clearDirty
  // returns false and the bit stays. The second setPending remembers 2, and the next clearDirty
  // returns true. With size 0 the same mismatch of 1 and 2 still clears the bit. A dirty hole
  // stays at version 0 until clearHole gives it version 1.
  struct Scenario {
    char const* what;
    uint64_t size;
    std::vector<Step> steps;
  } scenarios[] = {
      {"written again while the write is in flight",
       100,
       {{SetDirty, false, true, 1},
        {SetPending, false, true, 1},
        {SetDirty, false, true, 2},
        {ClearDirty, false, true, 2},
        {SetPending, false, true, 2},
        {ClearDirty, true, false, 2}}},
      {"a zero-size chunk always counts as caught up",
       0,
       {{SetDirty, false, true, 1}, {SetPending, false, true, 1}, {SetDirty, false, true, 2}, {ClearDirty, true, false, 2}}},
      {"dirty again advances the version again",
       100,
       {{SetDirty, false, true, 1}, {SetDirty, false, true, 2}}},
      {"a hole takes dirty but not a version; memory brings one",
       100,
       {{SetHole, false, false, 0}, {SetDirty, false, true, 0}, {ClearHole, false, true, 1}}},
  };
  for (auto const& s : scenarios) {
    // A new record for each scenario, because the expected versions count up from 0.
    Record r(1000, s.size);
    BkptCounter reports;
    for (size_t i = 0; i < s.steps.size(); ++i) {
      Step const& st = s.steps[i];
      bool result = false;
      switch (st.op) {
        case SetDirty: r.chunk.setDirty(); break;
        case SetPending: r.chunk.setPending(); break;
        case ClearDirty: result = r.chunk.clearDirty(); break;
        case SetHole: r.chunk.setHole(); break;
        case ClearHole: r.chunk.clearHole(); break;
      }
      // The other operations return nothing, so the result says something for this step alone.
      if (st.op == ClearDirty) {
        EXPECT_EQ(result, st.result) << s.what << " step " << i;
      }
      EXPECT_EQ(r.chunk.is(IBT::dirty), st.dirtyAfter) << s.what << " step " << i;
      EXPECT_EQ(r.chunk.getVersion(), st.version) << s.what << " step " << i;
    }
    EXPECT_EQ(reports.count(), 0u) << s.what;
  }

  // Record a stands at version 1 and b at 2; a takes over the later one.
  Record a, b;
  a.chunk.setDirty();
  b.chunk.setDirty();
  b.chunk.setDirty();
  a.chunk.setLatestVersion(b.chunk);
  EXPECT_EQ(a.chunk.getVersion(), 2u);
}

// Every action must cause exactly one report: none would hide the mistake, and two would mean that
// one cause is reported twice.
TEST(IntChunkVersions, InconsistentStateChangesAreReported) {
  struct Case {
    char const* what;
    void (*act)(IBT::IntChunk&);
  } cases[] = {
      {"dirty on a free record", [](IBT::IntChunk& c) { c.set(IBT::free), c.setDirty(); }},
      {"clearPending of a clean chunk whose version moved",
       [](IBT::IntChunk& c) {
         // The write starts at version 0 and setDirty moves the version to 1. Clearing the bit
         // directly goes around the comparison in clearDirty, so clearPending meets a clean chunk
         // whose latest version was not the one written.
         c.setPending();
         c.setDirty();
         c.clear(IBT::dirty);
         c.clearPending();
       }},
      {"replay write onto a chunk that is not pending",
       [](IBT::IntChunk& c) { c.addReplayWrite(new IBT::ReplayWrite(new BufferTypes::Chunk(0, 10), IBT::byValue, true, {})); }},
      {"a chunk that does not own its memory", [](IBT::IntChunk& c) { c.validateOwner(); }},
  };
  for (auto const& c : cases) {
    Record r;
    // Declared after the record and so destroyed before it: what the record's own construction or
    // destruction might report is not counted.
    BkptCounter reports;
    c.act(r.chunk);
    EXPECT_EQ(reports.count(), 1u) << c.what;
  }
}

TEST(IntChunkRequests, SlotsAreReusedAndTextsSkipEmptySlots) {
  TestBio bio;
  // The chunk covers [4096, 8192). All three requests below lie inside it; the last one, [8000,
  // 8192), ends exactly at its end.
  Record r(4096, 4096);
  r.chunk.setPending();
  Request a(bio, 4096, 100), b(bio, 6000, 100), c(bio, 8000, 192);
  BkptCounter reports;
  r.chunk.addRequest(a.req);
  r.chunk.addRequest(b.req);
  // Removal empties the slot but does not close the gap, so one request is listed while the slot
  // count stays 2.
  r.chunk.removeRequest(a.req);
  EXPECT_TRUE(r.chunk.hasNotifyPending());
  EXPECT_EQ(r.chunk.getNotifySlots(), 2u);
  EXPECT_FALSE(r.chunk.isListed(a.req));

  std::string text = str(r.chunk.toString(0, 0));
  std::string bText = str(b.req.toString());
  // The number in brackets equals the slot count of 2, and the text of b follows at once, with
  // nothing printed for the emptied slot.
  EXPECT_NE(text.find(",notify[2]=" + bText), std::string::npos) << text;

  r.chunk.addRequest(c.req);   // takes the freed slot
  EXPECT_EQ(r.chunk.getNotifySlots(), 2u);
  EXPECT_TRUE(r.chunk.isListed(c.req));
  r.chunk.removeRequest(b.req);
  r.chunk.removeRequest(c.req);
  EXPECT_FALSE(r.chunk.hasNotifyPending());
  EXPECT_EQ(reports.count(), 0u);

  // A request that does not reference the chunk, and a chunk that is not
  // pending, are reported; the request is listed all the same.
  Request far(bio, 100000, 10);
  // [100000, 100010) lies outside the chunk, which gives the first report.
  r.chunk.addRequest(far.req);
  Record idle;
  // The second report: this record was never made pending. The request also lies outside its range
  // [1000, 1100), yet the two calls together give two reports and not three.
  idle.chunk.addRequest(a.req);
  EXPECT_EQ(reports.count(), 2u);
  EXPECT_TRUE(r.chunk.isListed(far.req));
  // This request is destroyed before the chunk r, which was declared earlier, so it has to be
  // taken off the list first.
  r.chunk.removeRequest(far.req);
  idle.chunk.removeRequest(a.req);
}

TEST(IntChunkRequests, ResetOfAPendingChunkPrintsWhatWasWaiting) {
  TestBio bio;
  Record r(0, 4096);
  r.chunk.setPending();
  Request a(bio, 0, 10);
  r.chunk.addRequest(a.req);
  vxtest::LogCapture log;
  // Resetting with a request still listed is allowed, but first prints the pending state and each
  // waiting request. Afterwards the record is free, has size 0 and lists nothing.
  r.chunk.reset();
  EXPECT_TRUE(log.has("IntChunk::reset: pending=t,notify=1\n")) << log.text();
  EXPECT_TRUE(log.has("notify[0]=" + str(a.req.toString()))) << log.text();
  EXPECT_EQ(r.chunk.getState(), IBT::free);
  EXPECT_FALSE(r.chunk.hasNotifyPending());
  EXPECT_EQ(r.chunk.getSize(), 0u);
}

TEST(IntChunkNames, StatesOperationsAndCopyTypes) {
  // Values without a name must still give printable text, hence the casts to numbers such as 40 or
  // 2. State names are put together from bits: 11 is 3 plus 8, which adds "hole", and 15 adds 4
  // for "pend". The comparison is exact, down to the capital in "Purgable".
  struct Case {
    std::string got;
    char const* want;
  } cases[] = {
      {IBT::getName(IBT::clean), "clean"},
      {IBT::getName(IBT::ChunkState(3)), "dirty,Purgable"},
      {IBT::getName(IBT::ChunkState(11)), "hole,dirty,Purgable"},
      {IBT::getName(IBT::ChunkState(15)), "hole,pend,dirty,purgable"},
      {IBT::getName(IBT::free), "?state"},
      {IBT::getName(IBT::ChunkState(40)), "?state"},
      {IBT::getName(IBT::dstLeft), "dstLeft"},
      {IBT::getName(IBT::JoinOp(2)), "dst?"},
      {IBT::getName(IBT::byValue), "byValue"},
      {IBT::getName(IBT::CopyType(2)), "copyBy?"},
      {IBT::getName(IBT::ioWrite), "write"},
      {IBT::getName(IBT::PendingIoOp(0)), "?op"},
      {IBT::getName(BufferTypes::inForeignCache), "inForeignCache"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.got, c.want);
  // Three segments are one more than the 2 in the vector's type. The sizes add up to 10 + 20 + 30
  // = 60, and the gaps between the segments do not count.
  FixedMinVector<BufferTypes::DiskSegment, 2u> segs;
  segs.push_back(BufferTypes::DiskSegment(0, 10));
  segs.push_back(BufferTypes::DiskSegment(100, 20));
  segs.push_back(BufferTypes::DiskSegment(500, 30));
  EXPECT_EQ(IBT::getSize(segs), 60u);
}

TEST(IntChunkLifecycle, PoolRecordsReplayWritesAndWriteRecords) {
  MemPoolAlloc pool(8192, 8192);
  IBT::IntChunk* c = IBT::IntChunk::create(pool);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getState(), IBT::free);
  c->clearFree();
  c->set(uint64_t(0), uint64_t(100));
  // Replay writes belong on a pending chunk; adding one to any other is reported, as the test of
  // inconsistent changes shows.
  c->setPending();
  c->addReplayWrite(new IBT::ReplayWrite(new BufferTypes::Chunk(0, 10), IBT::byValue, true, BufferTypes::LogReference(1, 7)));
  c->addReplayWrite(new IBT::ReplayWrite(new BufferTypes::Chunk(10, 10), IBT::byRef, false, {}));
  // Replay writes come out in the order they were added. The one returned belongs to the caller,
  // who deletes it, while those still listed are left to deleteReplayWrites.
  IBT::ReplayWrite* first = c->getNextReplayWrite();
  ASSERT_NE(first, nullptr);
  // The text gives the size and then the offset, 10 bytes at 0; the flag true in the constructor
  // appears as "dirty".
  EXPECT_EQ(str(first->toString()), "E,10b@0,byValue,dirty");
  EXPECT_EQ(first->getWriteOp().getNumber(), 7u);
  delete first;
  c->deleteReplayWrites();   // the second one
  EXPECT_EQ(c->getNextReplayWrite(), nullptr);

  c->addWriteOp(BufferTypes::LogReference());       // not valid: dropped
  c->addWriteOp(BufferTypes::LogReference(2, 0));   // entry 0: not valid
  c->addWriteOp(BufferTypes::LogReference(2, 9));
  EXPECT_EQ(c->getOps().size(), 1u);

  c->setIoStart(nullptr);
  c->setIoEnd(nullptr);
  long long elapsed = c->getElapsed();
  EXPECT_GE(elapsed, 0);
  c->setIoEnd(nullptr);   // only the first end counts
  EXPECT_EQ(c->getElapsed(), elapsed);
  c->clearPending();
  // The record goes back to the pool it was created from, after its replay writes are gone and
  // pending has been cleared.
  c->free(pool);
}
