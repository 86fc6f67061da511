// Chunk memory forms and copying: copies between every pair of memory
// forms, conversions, flattening, resizing and zeroing, and what a failure
// to get descriptor memory leaves behind.
#include <cstring>

#include "bufferio_testutil.h"
#include "vxtest.h"

using namespace biotest;
typedef IntBufferTypes IBT;
typedef BufferTypes BT;

namespace {

// No bounds check: from + n must not exceed v.size(), or the iterators run past the end.
std::vector<uint8_t> slice(std::vector<uint8_t> const& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// The left operand is taken by value, so appending changes a copy and the expected bytes in the
// case tables can be chained without touching src, old or b.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, std::vector<uint8_t> const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Chunk ranges are file positions, while the expected bytes count from the start of the
// destination. Both sources start at position 0, so position 100 is src[100]. In the wider heap
// case the destination covers 0 to 400 and the copy covers 100 to 200, which leaves 100 bytes
// before it and 200 after. Those read as zeros if the destination had no memory, and keep the
// bytes of old if it had.
TEST(ChunkMemCopy, EveryPairOfMemoryForms) {
  TestBio bio;
  std::vector<uint8_t> src = pattern(1000, 10);
  std::vector<uint8_t> old = pattern(400, 11);
  // The chunk only borrows the vector's storage, so src must outlive it and must not be resized.
  BT::Chunk heapSrc(0, BT::MemSegment(src.data(), 1000), false);
  BT::Chunk obufSrc(0, obufWith(src), true);

  // Which memory the destination holds before the copy. Caller and owned heap are kept apart
  // because they end differently when a descriptor is copied over the full range: caller memory
  // must stay heap and receive the bytes, while owned memory gives way to a descriptor.
  enum Dst { NoMemory, CallerHeap, OwnedHeap, Descriptor };
  struct Case {
    char const* what;
    BT::Chunk const* from;
    Dst dst;
    // dstOffset and dstSize are the destination's whole range; offset and size are the part to
    // copy, which must lie inside both chunks.
    uint64_t dstOffset, dstSize, offset, size;
    IBT::CopyType type;
    BT::MemoryType form;   // of the destination afterwards
    std::vector<uint8_t> want;
  } cases[] = {
      {"heap into exactly the range", &heapSrc, NoMemory, 100, 100, 100, 100, IBT::byValue, BT::memObuf,
       slice(src, 100, 100)},
      {"heap into a wider range: zeros around", &heapSrc, NoMemory, 0, 400, 100, 100, IBT::byValue, BT::memObuf,
       zeros(100) + slice(src, 100, 100) + zeros(200)},
      {"heap into heap", &heapSrc, CallerHeap, 0, 400, 100, 100, IBT::byValue, BT::memHeap,
       slice(old, 0, 100) + slice(src, 100, 100) + slice(old, 200, 200)},
      {"heap into a descriptor", &heapSrc, Descriptor, 0, 400, 100, 100, IBT::byValue, BT::memObuf,
       slice(old, 0, 100) + slice(src, 100, 100) + slice(old, 200, 200)},
      {"descriptor into a wider range", &obufSrc, NoMemory, 0, 400, 100, 100, IBT::byValue, BT::memObuf,
       zeros(100) + slice(src, 100, 100) + zeros(200)},
      {"descriptor into part of a descriptor", &obufSrc, Descriptor, 0, 400, 300, 100, IBT::byValue, BT::memObuf,
       slice(old, 0, 300) + slice(src, 300, 100)},
      {"descriptor into exactly a descriptor", &obufSrc, Descriptor, 200, 100, 200, 100, IBT::byValue, BT::memObuf,
       slice(src, 200, 100)},
      {"descriptor into caller memory of both ranges", &obufSrc, CallerHeap, 0, 1000, 0, 1000, IBT::byValue,
       BT::memHeap, src},
      {"descriptor into owned memory of both ranges", &obufSrc, OwnedHeap, 0, 1000, 0, 1000, IBT::byValue,
       BT::memObuf, src},
      {"descriptor into part of caller memory", &obufSrc, CallerHeap, 0, 400, 50, 100, IBT::byValue, BT::memHeap,
       slice(old, 0, 50) + slice(src, 50, 100) + slice(old, 150, 250)},
  };
  for (auto const& c : cases) {
    // The case with 1000 bytes starts from zeros because old has only 400 bytes and slicing 1000
    // from it would run past its end. The copy there covers the full range, so the starting
    // contents do not show in the result.
    std::vector<uint8_t> caller = c.dst == CallerHeap ? slice(c.dstSize == 1000 ? zeros(1000) : old, 0, c.dstSize)
                                                      : std::vector<uint8_t>();
    BT::Chunk dst(c.dstOffset, static_cast<unsigned>(c.dstSize));
    if (c.dst == CallerHeap) dst.set(BT::MemSegment(caller.data(), static_cast<unsigned>(c.dstSize)), false);
    // The block is handed over uninitialised. That is fine here because the copy covers all 1000
    // bytes, so none of the block's earlier contents can reach the comparison.
    if (c.dst == OwnedHeap) dst.set(BT::MemSegment(BT::heapAlloc(1000), 1000), true);
    if (c.dst == Descriptor) dst.set(obufWith(slice(old, 0, c.dstSize)), true);
    BkptCounter reports;
    ASSERT_TRUE(bio.copy(dst, *c.from, c.offset, c.size, c.type)) << c.what;
    EXPECT_EQ(reports.count(), 0u) << c.what;
    EXPECT_EQ(dst.getType(), c.form) << c.what;
    EXPECT_EQ(dst.getSeg(), BT::DiskSegment(c.dstOffset, c.dstSize)) << c.what;
    EXPECT_EQ(bytesOf(dst), c.want) << c.what;
    if (c.dst == CallerHeap) {
      // Reading the vector itself, not only the chunk, shows that the copy wrote through to the
      // caller's memory instead of giving the chunk another buffer.
      EXPECT_EQ(caller, c.want) << c.what << ": the caller's memory has the bytes";
    }
  }

  // By reference: the destination uses the source's memory, nothing moves.
  BT::Chunk ref(100, 100);
  ASSERT_TRUE(bio.copy(ref, heapSrc, 100, 100, IBT::byRef));
  EXPECT_EQ(ref.getType(), BT::memHeap);
  // The bytes still belong to src, so a chunk that claimed ownership would release the vector's
  // storage.
  EXPECT_FALSE(ref.isOwner());
  EXPECT_EQ(ref.getHeapSeg().base, src.data() + 100);
}

// Each case breaks one condition: an empty range, an end at 450 in a destination of 400 bytes, and
// an end at 1050 in a source of 1000 bytes. The last destination covers 900 to 1300, so only the
// source is too short there. A refused copy is logged, reported once, and leaves the destination
// without memory.
TEST(ChunkMemCopy, MismatchedCopiesChangeNothing) {
  TestBio bio;
  std::vector<uint8_t> src = pattern(1000, 12);
  BT::Chunk heapSrc(0, BT::MemSegment(src.data(), 1000), false);
  struct Case {
    char const* what;
    uint64_t dstOffset, dstSize, offset, size;
  } cases[] = {
      {"size 0", 0, 400, 100, 0},
      {"beyond the destination", 0, 400, 350, 100},
      {"beyond the source", 900, 400, 950, 100},
  };
  for (auto const& c : cases) {
    BT::Chunk dst(c.dstOffset, static_cast<unsigned>(c.dstSize));
    vxtest::LogCapture log;
    BkptCounter reports;
    EXPECT_FALSE(bio.copy(dst, heapSrc, c.offset, c.size, IBT::byValue)) << c.what;
    EXPECT_TRUE(log.has("IntBufferTypes::copy({E,")) << c.what << log.text();
    EXPECT_TRUE(log.has(") mismatch\n")) << c.what;
    EXPECT_EQ(reports.count(), 1u) << c.what;
    EXPECT_EQ(dst.getType(), BT::memUnspec) << c.what;
  }
}

// A piece's buffer holds only the req range, so its first byte is position 300 and 100 bytes of
// caller memory are enough. A piece without memory ends in the form of its source; one with caller
// memory stays heap whatever the source is.
TEST(ChunkMemCopy, RequestPiecesGetTheirBytes) {
  TestBio bio;
  std::vector<uint8_t> src = pattern(1000, 13);
  BT::Chunk heapSrc(0, BT::MemSegment(src.data(), 1000), false);
  BT::Chunk obufSrc(0, obufWith(src), true);
  std::vector<uint8_t> caller(100, 0);
  struct Case {
    char const* what;
    BT::Chunk const* from;
    bool callerMemory;
    BT::MemoryType form;
  } cases[] = {
      {"heap source, no memory yet", &heapSrc, false, BT::memHeap},
      {"descriptor source, no memory yet", &obufSrc, false, BT::memObuf},
      {"descriptor source into caller memory", &obufSrc, true, BT::memHeap},
      {"heap source into caller memory", &heapSrc, true, BT::memHeap},
  };
  for (auto const& c : cases) {
    std::fill(caller.begin(), caller.end(), 0);
    BT::ReqChunk piece;
    piece.align = BT::DiskSegment(0, 1000);
    piece.req = BT::DiskSegment(300, 100);
    if (c.callerMemory) piece.buffer.set(BT::MemSegment(caller.data(), 100), false);
    ASSERT_TRUE(bio.copy(piece, *c.from)) << c.what;
    EXPECT_EQ(piece.buffer.getType(), c.form) << c.what;
    // The view gives the piece's buffer a file range so that bytesOf can read it as a chunk. It
    // gives up ownership, so its end does not release memory the piece still refers to.
    BT::Chunk view(300, 100);
    view.buffer.shareFrom(piece.buffer);
    view.buffer.unsetOwner();
    EXPECT_EQ(bytesOf(view), slice(src, 300, 100)) << c.what;
    if (c.callerMemory) {
      EXPECT_EQ(caller, slice(src, 300, 100)) << c.what;
    }
  }
  // The requested range 0 to 10 lies within the source. What sets this piece apart from the ones
  // above is that it already owns a descriptor.
  BT::ReqChunk owned;
  owned.req = BT::DiskSegment(0, 10);
  owned.buffer.set(obufWith(pattern(10, 1)), true);
  vxtest::LogCapture log;
  EXPECT_FALSE(bio.copy(owned, heapSrc));
  EXPECT_TRUE(log.has("IntBufferTypes::copy({{align=")) << log.text();
  EXPECT_TRUE(log.has("}) mismatch\n"));

  // zero(piece): caller memory in place, otherwise a zero descriptor.
  std::fill(caller.begin(), caller.end(), 0x55);
  BT::ReqChunk inPlace, fresh;
  inPlace.req = fresh.req = BT::DiskSegment(0, 100);
  inPlace.buffer.set(BT::MemSegment(caller.data(), 100), false);
  ASSERT_TRUE(bio.zero(inPlace));
  // The memory held 0x55 before the call, so zeros here can only have come from zero().
  EXPECT_EQ(caller, zeros(100));
  ASSERT_TRUE(bio.zero(fresh));
  EXPECT_EQ(bytesOf(fresh.buffer.getObuf()), zeros(100));
}

TEST(ChunkMemConvert, FormsAndTheOccupancyOfListedChunks) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(10000));
  std::vector<uint8_t> b = pattern(500, 14);

  // A chunk without memory reads as zeros, and the conversion has to make those zeros real in the
  // new descriptor.
  BT::Chunk none(0, 300);
  ASSERT_TRUE(bio.inlineConvertTo(none, BT::memObuf));
  EXPECT_EQ(bytesOf(none), zeros(300));

  unsigned char* mem = BT::heapAlloc(500);
  memcpy(mem, b.data(), 500);
  // Ownership passes to the chunk, which is why the block comes from heapAlloc and not from the
  // vector.
  BT::Chunk h(0, BT::MemSegment(mem, 500), true);
  ASSERT_TRUE(bio.convertTo(h, BT::memObuf));
  EXPECT_EQ(h.getType(), BT::memObuf);
  EXPECT_EQ(bytesOf(h), b);
  ASSERT_TRUE(bio.convertTo(h, BT::memHeap));
  EXPECT_EQ(h.getType(), BT::memHeap);
  EXPECT_TRUE(h.isOwner());
  EXPECT_EQ(bytesOf(h), b);

  // The chunk is in the file object's list, so a conversion must also keep the occupancy in step.
  // A hole counts for nothing; once it gets a descriptor, its 200 bytes are counted.
  IBT::IntChunk* hole = bio.insertNewChunk(nullptr, 1000, 200, IBT::hole);
  ASSERT_TRUE(bio.convertTo(*hole, BT::memObuf));
  EXPECT_TRUE(hole->isnt(IBT::hole));
  EXPECT_EQ(bio.getOccupancy().total, 200u);
  EXPECT_TRUE(bio.checkLists());

  BkptCounter reports;
  // Dropping the memory succeeds although it is reported: the chunk turns back into a hole and its
  // 200 bytes leave the occupancy total.
  ASSERT_TRUE(bio.convertTo(*hole, BT::memUnspec));   // reported
  EXPECT_EQ(reports.count(), 1u);
  EXPECT_TRUE(hole->is(IBT::hole));
  EXPECT_EQ(bio.getOccupancy().total, 0u);
  EXPECT_TRUE(bio.checkLists());
}

TEST(ChunkMemConvert, NoDescriptorMemoryFailsAndLeavesTheChunkAlone) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(1000));
  bio.latchSourceId(3);   // a pool that is not configured
  std::vector<uint8_t> b = pattern(100, 15);
  BT::Chunk src(0, BT::MemSegment(b.data(), 100), false);
  struct Case {
    char const* what;
    // Lambdas without captures convert to this plain function pointer, so calls with different
    // arguments share one table; each ignores the parameters it does not need.
    bool (*act)(TestBio&, BT::Chunk&, BT::Chunk const&);
  } cases[] = {
      {"copy into no memory", [](TestBio& io, BT::Chunk& d, BT::Chunk const& s) { return io.copy(d, s, IBT::byValue); }},
      {"convert", [](TestBio& io, BT::Chunk& d, BT::Chunk const&) { return io.convertTo(d, BT::memObuf); }},
      {"zero", [](TestBio& io, BT::Chunk& d, BT::Chunk const&) { return io.zero(d, d.getSeg()); }},
      {"copy of a chunk", [](TestBio& io, BT::Chunk&, BT::Chunk const& s) { return io.copyChunk(s, 0, 100) != nullptr; }},
  };
  for (auto const& c : cases) {
    // The chunk starts without memory, so the actions that work on it have to obtain a descriptor
    // and cannot succeed by reusing one.
    BT::Chunk dst(0, 100);
    vxtest::LogCapture log;
    EXPECT_FALSE(c.act(bio, dst, src)) << c.what;
    EXPECT_EQ(dst.getType(), BT::memUnspec) << c.what;
    EXPECT_TRUE(log.has("failed;src=3")) << c.what << "\n" << log.text();
  }
}

// The chunk starts as 1000 to 2000, and bytes keep their file position when the range moves.
// Resized to 1500 to 3000, it keeps the overlap 1500 to 2000, which is b[500] to b[999], followed
// by 1000 zeros. Resized to 800 to 1400, it gets 200 zeros and then the first 400 bytes of b.
// Without overlap, the same size keeps a zeroed descriptor, while a larger size leaves no memory
// and reads as zeros.
TEST(ChunkMemResize, RangesMoveWithTheirBytes) {
  TestBio bio;
  std::vector<uint8_t> b = pattern(1000, 16);
  struct Case {
    char const* what;
    bool heap;
    uint64_t offset;
    unsigned size;
    BT::MemoryType form;
    std::vector<uint8_t> want;
  } cases[] = {
      {"descriptor moved right and grown", false, 1500, 1500, BT::memObuf, slice(b, 500, 500) + zeros(1000)},
      {"descriptor moved left", false, 800, 600, BT::memObuf, zeros(200) + slice(b, 0, 400)},
      {"heap moved right and grown", true, 1500, 1500, BT::memHeap, slice(b, 500, 500) + zeros(1000)},
      {"no overlap, same size: zeros", false, 5000, 1000, BT::memObuf, zeros(1000)},
      {"no overlap, larger: no memory", false, 5000, 2000, BT::memUnspec, zeros(2000)},
  };
  for (auto const& c : cases) {
    BT::Chunk chunk(1000, static_cast<unsigned>(1000));
    if (c.heap) {
      unsigned char* mem = BT::heapAlloc(1000);
      memcpy(mem, b.data(), 1000);
      chunk.set(BT::MemSegment(mem, 1000), true);
    } else {
      chunk.set(obufWith(b), true);
    }
    EXPECT_TRUE(bio.resize(chunk, c.offset, c.size)) << c.what;
    EXPECT_EQ(chunk.getSeg(), BT::DiskSegment(c.offset, c.size)) << c.what;
    EXPECT_EQ(chunk.getType(), c.form) << c.what;
    EXPECT_EQ(bytesOf(chunk), c.want) << c.what;
  }
}

// The chunk covers 1000 to 2000, so the segment at 1100 is bytes 100 to 199 of its contents. The
// segment 1900 to 2100 runs past the end and must be refused with the contents unchanged.
TEST(ChunkMemZero, RangesInsideChunks) {
  TestBio bio;
  std::vector<uint8_t> b = pattern(1000, 17);
  struct Case {
    char const* what;
    int form;   // 0 heap, 1 descriptor, 2 no memory
    BT::DiskSegment seg;
    bool ok;
    std::vector<uint8_t> want;
  } cases[] = {
      {"heap, part", 0, {1100, 100}, true, slice(b, 0, 100) + zeros(100) + slice(b, 200, 800)},
      {"descriptor, part", 1, {1100, 100}, true, slice(b, 0, 100) + zeros(100) + slice(b, 200, 800)},
      {"descriptor, whole", 1, {1000, 1000}, true, zeros(1000)},
      {"no memory, part", 2, {1100, 100}, true, zeros(1000)},
      {"outside", 0, {1900, 200}, false, b},
  };
  for (auto const& c : cases) {
    // The heap cases zero this memory in place, so each works on its own copy and b stays intact
    // for the later expectations.
    std::vector<uint8_t> mem = b;
    BT::Chunk chunk(1000, static_cast<unsigned>(1000));
    if (c.form == 0) chunk.set(BT::MemSegment(mem.data(), 1000), false);
    if (c.form == 1) chunk.set(obufWith(b), true);
    vxtest::LogCapture log;
    EXPECT_EQ(bio.zero(chunk, c.seg), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(log.has("IntBufferTypes::zero({heap=1000b@")) << c.what << log.text();
      EXPECT_TRUE(log.has(",200b@1900) mismatch\n")) << c.what;
    }
    EXPECT_EQ(chunk.getSeg(), BT::DiskSegment(1000, 1000)) << c.what;
    if (c.form != 2 || c.ok) {
      EXPECT_EQ(bytesOf(chunk), c.want) << c.what;
    }
  }
}

TEST(ChunkMemFlatten, OneSegmentPerFragment) {
  TestBio bio;
  std::vector<uint8_t> b = pattern(66536, 18);
  vendrix_OBUF* ob = obufWith(slice(b, 0, 1000));
  // Joining a short buffer to a long one puts a memory boundary at byte 1000, inside the first
  // fragment of 32768 bytes: 1000 bytes come from one buffer and 31768 from the other.
  ASSERT_TRUE(obufInsert(ob, obufWith(slice(b, 1000, 65536)), -1));
  BT::Chunk chunk(0, ob, true);
  BT::SegVec segs;
  ASSERT_EQ(chunk.getMemSeg(segs, 0, 32768), 2u);
  // Edge segments can be empty, so a count of 2 alone would not prove that there is anything to
  // flatten.
  ASSERT_GT(segs[1].size, 0u);

  bio.setMaxSegs(0);   // the pool's block is the fragment, one segment each
  EXPECT_TRUE(bio.flatten(chunk));
  // Flattening rearranges the memory behind the descriptor; the chunk must still hold the same
  // one.
  EXPECT_EQ(chunk.getObuf(), ob);
  EXPECT_EQ(bytesOf(chunk), b);
  // 66536 is two full fragments and a rest of 1000 bytes, so the offsets are 0, 32768 and 65536.
  for (unsigned off = 0; off < 66536; off += 32768) {
    unsigned n = std::min(32768u, 66536u - off);
    unsigned runs = 0, count = chunk.getMemSeg(segs, off, n);
    for (unsigned i = 0; i < count; ++i) runs += segs[i].size != 0;   // empty edge segments do not count
    EXPECT_EQ(runs, 1u) << "fragment at " << off;
  }

  // Within the limit already: nothing changes.
  BT::Chunk few(0, obufWith(slice(b, 0, 5000)), true);
  bio.setMaxSegs(4);
  // The trace line shows the segment count that was compared with the limit. The returned object
  // is kept in a variable so that it is still alive during flatten().
  auto trace = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgFlatten);
  vxtest::LogCapture log;
  EXPECT_TRUE(bio.flatten(few));
  EXPECT_TRUE(log.has("frag=32768: srcSgc=1,max=4\n")) << log.text();
}

TEST(ChunkMemCopyAligned, FromAnotherFileObjectsCache) {
  TestBio owner, reader;
  ASSERT_TRUE(owner.openRw(300000));
  std::vector<uint8_t> b = pattern(131072, 19);
  IBT::IntChunk* c = owner.insertNewChunk(nullptr, 131072, 131072, IBT::clean);
  c->set(obufWith(b), true);
  IBT::IntChunk* p = owner.insertNewChunk(nullptr, 262144, 1000, IBT::pend);

  IBT::IntChunk* fill = reader.allocChunk(131072, 131072, IBT::clean);
  // The call goes to the object that has the data; the chunk to fill comes from the other one.
  EXPECT_TRUE(owner.copyAlignedSeg(*fill, BT::DiskSegment(131072, 131072)));
  EXPECT_EQ(bytesOf(*fill), b);
  IBT::IntChunk* other = reader.allocChunk(0, 131072, IBT::clean);
  // The owner has no chunk at position 0, so there is nothing to copy from.
  EXPECT_FALSE(owner.copyAlignedSeg(*other, BT::DiskSegment(0, 131072)));
  EXPECT_FALSE(owner.copyAlignedSeg(*other, BT::DiskSegment(262144, 1000)));   // pending
  reader.freeChunk(*fill);
  reader.freeChunk(*other);

  // Position 131082 is 10 bytes into the chunk, so the copy holds b[10] to b[29]. The caller owns
  // the result and deletes it.
  BT::Chunk* copy = owner.copyChunk(*c, 131072 + 10, 20);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(bytesOf(*copy), slice(b, 10, 20));
  delete copy;
  // No read ever completes for this chunk, so the test clears its pending state and the file
  // object's pending read itself before the owner is destroyed.
  p->clearPending();
  owner.delPendingRead();
}
