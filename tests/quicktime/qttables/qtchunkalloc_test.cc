// Chunks cut from media data atoms, and the sizing of chunks for samples of
// varying size.
#include <gtest/gtest.h>

#include <memory>

#include "qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "quicktime/qttables/qtchunkalloc.h"

using qttest::atom;
using qttest::be;

namespace qtchunkalloc_detail {

// A root read from a file of one 20-byte "ftyp".
std::unique_ptr<QtAtomRoot> emptyMovie() { return qttest::readBytes(atom("ftyp", "qt  " + be(0, 4) + "qt  ")); }

}  // namespace qtchunkalloc_detail

TEST(QtChunkAllocator, ChunksFromMediaDataAtoms) {
  auto root = qtchunkalloc_detail::emptyMovie();
  ASSERT_TRUE(root);
  QtChunkAllocator chunks;
  // The first chunk appends a media data atom; its media starts 16 bytes in.
  QtChunkAllocator::Chunk c = chunks.alloc(1000, root.get());
  auto const* mdat = dynamic_cast<QtAtomMdat const*>(root->getLastChild());
  ASSERT_TRUE(mdat);
  EXPECT_EQ(20u, mdat->getFileOffset());
  EXPECT_EQ(1016u, mdat->getSize());
  EXPECT_EQ(36u, c.offset);
  EXPECT_EQ(1000u, c.size);
  EXPECT_EQ(0u, chunks.at(0).size);
  EXPECT_TRUE(mdat->isDirty());
  EXPECT_TRUE(root->hasVirtualChildren());
  // While it ends the file it grows.
  c = chunks.alloc(500, root.get());
  EXPECT_EQ(1516u, mdat->getSize());
  EXPECT_EQ(1036u, c.offset);
  // A movie atom behind it: a new media data atom after that, the spent
  // entry dropped.
  auto const* moov = new QtAtomMoov(root.get(), qtFourCC("moov"));
  c = chunks.alloc(500, root.get());
  auto const* second = dynamic_cast<QtAtomMdat const*>(root->getLastChild());
  ASSERT_TRUE(second && second != mdat);
  EXPECT_EQ(moov->getFileOffset() + moov->getSize(), second->getFileOffset());
  EXPECT_EQ(516u, second->getSize());
  EXPECT_EQ(second->getDataOffset(), c.offset);
  EXPECT_EQ(1u, chunks.size());
  EXPECT_FALSE(mdat->grow(10));
  // Reserved space is taken without growing anything.
  chunks.reserve(3000, root.get());
  unsigned long long size = second->getSize();
  c = chunks.alloc(2000, root.get());
  EXPECT_EQ(size, second->getSize());
  EXPECT_EQ(second->getDataOffset() + 500, c.offset);
  // A media data atom asked to move while it holds media says so.
  vxtest::LogCapture log;
  second->setOffset(second->getFileOffset() + 8);
  EXPECT_TRUE(log.has(" offset change ")) << log.text();
}

// The unused end of a chunk is taken back only while nothing was cut
// behind it; then the next chunk starts where the samples stopped.
TEST(QtChunkAllocator, TheUnusedEndOfAChunkGoesBack) {
  auto root = qtchunkalloc_detail::emptyMovie();
  ASSERT_TRUE(root);
  QtChunkAllocator chunks;
  QtChunkAllocator::Chunk a = chunks.alloc(1000, root.get());
  QtChunkAllocator::Chunk b = chunks.alloc(300, root.get());
  // a's end lies before b: not taken back.
  EXPECT_FALSE(chunks.giveBack(QtChunkAllocator::Chunk(a.offset + 600, 400)));
  EXPECT_FALSE(chunks.giveBack(QtChunkAllocator::Chunk()));
  EXPECT_TRUE(chunks.giveBack(QtChunkAllocator::Chunk(b.offset + 100, 200)));
  QtChunkAllocator::Chunk c = chunks.alloc(500, root.get());
  EXPECT_EQ(b.offset + 100, c.offset);
  auto const* mdat = dynamic_cast<QtAtomMdat const*>(root->getLastChild());
  ASSERT_TRUE(mdat);
  EXPECT_EQ(16u + 1000 + 100 + 500, mdat->getSize());
}

// A fixed-size allocator whose chunks a partner fills later: another
// track's chunk never takes its unused end.
class QtChunkKeeper : public QtFixedSampleAllocator {
public:
  QtChunkKeeper(QtChunkAllocator& chunks, QtChunkSize size) : QtFixedSampleAllocator(chunks, size) {
    m_yields = false;
  }
};

// When recording ends, the chunk cut last gives its unused end back and
// the media data atom that ends the file loses it. A chunk cut after
// another track's open chunk takes that chunk's unused end (the open chunk
// ends with its samples), unless that chunk is shared with a partner; an
// atom that does not end the file keeps its size.
TEST(QtChunkAllocator, ClosingTheLastChunkCutsTheMediaDataToItsSamples) {
  struct Row {
    char const* what;
    bool second;              // a second allocator cut a chunk after the first's
    bool keeper;              // the first allocator's chunks are shared
    bool atomAfter;           // an atom follows the media data
    unsigned long long mdat;  // media bytes left
  } const rows[] = {
      {"one track", false, false, false, 300},
      {"two tracks: the second's chunk follows the first's samples", true, false, false, 300 + 250},
      {"two tracks, the first's chunk shared: its end stays", true, true, false, 1000 + 250},
      {"media data followed by another atom", false, false, true, 1000},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    auto root = qtchunkalloc_detail::emptyMovie();
    ASSERT_TRUE(root);
    QtChunkAllocator chunks;
    std::unique_ptr<QtFixedSampleAllocator> first(
        r.keeper ? new QtChunkKeeper(chunks, QtChunkSize(10, 10, 100))
                 : new QtFixedSampleAllocator(chunks, QtChunkSize(10, 10, 100)));
    QtFixedSampleAllocator second(chunks, QtChunkSize(10, 10, 50));
    QtSampleOffset const one = first->getSampleOffset(QtSampleLocation(0, 300, 0, 3), root.get());
    ASSERT_NE(0u, one.size);
    if (r.second) {
      QtSampleOffset const two = second.getSampleOffset(QtSampleLocation(0, 250, 0, 5), root.get());
      ASSERT_NE(0u, two.size);
      EXPECT_EQ(one.offset + (r.keeper ? 1000 : 300), two.offset);
    }
    auto const* mdat = dynamic_cast<QtAtomMdat const*>(root->getLastChild());
    ASSERT_TRUE(mdat);
    if (r.atomAfter) new QtAtomUnknown(root.get(), qtFourCC("free"), 8);
    EXPECT_EQ(!r.second, first->closeChunk());
    EXPECT_EQ(r.second, second.closeChunk());
    unsigned long long const reserved = r.second ? (r.keeper ? 1500 : 1000) : 1000;
    EXPECT_EQ(r.atomAfter ? 0u : reserved - r.mdat, chunks.trimEnds());
    EXPECT_EQ(16 + r.mdat, mdat->getSize());
    // Nothing is cut twice.
    EXPECT_EQ(0u, chunks.trimEnds());
  }
}

// Two tracks recorded in turn, a sample of each at a time, as a copy
// interleaves them: every chunk starts where the samples before it ended,
// so the media data holds no byte that no sample uses, and no two samples
// share a byte.
TEST(QtChunkAllocator, InterleavedTracksLeaveNoGaps) {
  struct Row {
    char const* what;
    bool variable;   // the picture track's samples vary in size
  } const rows[] = {{"fixed-size pictures and sound", false}, {"varying pictures and fixed sound", true}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    auto root = qtchunkalloc_detail::emptyMovie();
    ASSERT_TRUE(root);
    QtChunkAllocator chunks;
    std::unique_ptr<QtSampleAllocator> video(
        r.variable ? static_cast<QtSampleAllocator*>(new QtVarSampleAllocator(chunks, QtChunkSize(12, 12, 1000), 2400, 8))
                   : new QtFixedSampleAllocator(chunks, QtChunkSize(12, 12, 1000)));
    QtFixedSampleAllocator sound(chunks, QtChunkSize(12, 12 * 1920, 6));
    unsigned long long end = 0, used = 0;
    for (unsigned i = 0; i < 30; ++i) {
      unsigned const size = r.variable ? 700 + 37 * (i % 7) : 1000;
      QtSampleOffset const v = video->getSampleOffset(QtSampleLocation(0, size, i, 1), root.get());
      ASSERT_EQ(size, v.size) << i;
      if (end) {
        EXPECT_EQ(end, v.offset) << "picture " << i;
      }
      end = v.offset + v.size;
      QtSampleOffset const a = sound.getSampleOffset(QtSampleLocation(0, 1920 * 6, i * 1920ull, 1920), root.get());
      ASSERT_EQ(1920u * 6, a.size) << i;
      EXPECT_EQ(end, a.offset) << "sound " << i;
      end = a.offset + a.size;
      used += size + 1920 * 6;
    }
    video->closeChunk();
    sound.closeChunk();
    chunks.trimEnds();
    auto const* mdat = dynamic_cast<QtAtomMdat const*>(root->getLastChild());
    ASSERT_TRUE(mdat);
    EXPECT_EQ(16 + used, mdat->getSize());
  }
}

TEST(QtChunkAllocator, NoRootNoSpace) {
  QtChunkAllocator chunks;
  vxtest::LogCapture log;
  QtChunkAllocator::Chunk c = chunks.alloc(100, nullptr);
  EXPECT_TRUE(log.has("QtChunkAllocator::find: failed for ?\n")) << log.text();
  EXPECT_EQ(0u, c.offset);
  EXPECT_EQ(0u, c.size);
}

TEST(QtVarSampleAllocator, ChunkSizesFollowWhatChunksTook) {
  // 10 samples per chunk of about 100 bytes, period 8.
  struct Row {
    char const* name;
    std::vector<unsigned> samples;  // sizes, one sample per placement
    unsigned average;               // after the last placement
    unsigned long long mdatSize;    // media bytes taken from the file
  } const rows[] = {
      {"small first samples", {100, 100}, 1000, 1000},
      {"one large first sample", {3000}, 3640, 3640},
      // The 200 bytes the first chunk left go back: the second follows on.
      {"a chunk that took 800 bytes", {80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80}, 975, 1775},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = qtchunkalloc_detail::emptyMovie();
    QtChunkAllocator chunks;
    QtVarSampleAllocator alloc(chunks, QtChunkSize(10, 10, 100), 0, 8);
    EXPECT_EQ(1000u, alloc.getChunkSize());
    unsigned long long expected = 0;
    for (size_t i = 0; i < r.samples.size(); ++i) {
      QtSampleOffset o = alloc.getSampleOffset(QtSampleLocation(0, r.samples[i], i, 1), root.get());
      EXPECT_EQ(r.samples[i], o.size);
      EXPECT_EQ(i == 0 || i == 10, o.newChunk) << i;
      if (i == 0) expected = o.offset;
      // A new chunk starts right behind the samples of the chunk before.
      EXPECT_EQ(expected, o.offset) << i;
      expected += r.samples[i];
    }
    EXPECT_EQ(r.average, alloc.getAverage());
    auto const* mdat = dynamic_cast<QtAtomMdat const*>(root->getLastChild());
    ASSERT_TRUE(mdat);
    EXPECT_EQ(r.mdatSize + 16, mdat->getSize());
  }
  QtChunkAllocator chunks;
  QtVarSampleAllocator alloc(chunks, QtChunkSize(10, 10, 100), 24, 8);
  EXPECT_EQ("var=C={0@0},10s,pers={100B/s,10f,10s},rate=0.000000,avg=1000,pad=24,per=8,min=0",
            vxtest::str(alloc.toString()));
  // Without a root nothing is placed.
  vxtest::LogCapture log;
  QtSampleOffset none = alloc.getSampleOffset(QtSampleLocation(0, 10, 0, 1), nullptr);
  EXPECT_EQ(0u, none.size);
  EXPECT_EQ(0u, none.offset);
}
