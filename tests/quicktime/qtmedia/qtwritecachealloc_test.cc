// The allocator a recording clip gets for its containment, pairing and
// sample sizes.
#include <gtest/gtest.h>

#include <string>

#include "../qtframes/qtframes_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "vxtest.h"

namespace qtwritecachealloc_test_detail {

using qtframestest::full;
using qttest::atom;
using qttest::be;

// One video track of ten samples (fixed size, or 0 for sizes that vary)
// in chunks of five on disk.
std::string movieOf(unsigned fixedSize) {
  unsigned const n = 10;
  // A sample size of 0 in this header means that a list of sizes follows, one for each of the n
  // samples; any other value holds for all of them and no list is written.
  std::string stsz = full("stsz", be(fixedSize, 4) + be(n, 4));
  if (!fixedSize)
    for (unsigned i = 0; i < n; ++i) stsz += be(100, 4);
  // The sizes were appended after the atom's length had been written, so the 8 bytes of length and
  // type are cut off and the atom is wrapped again. With ten listed sizes the length grows from 20
  // to 60 bytes.
  stsz = atom("stsz", stsz.substr(8));
  // One stsc entry gives five samples to every chunk from chunk 1 on. The offsets 100 and 600 lie
  // 5 x 100 bytes apart, so the two chunks adjoin.
  std::string stbl = atom("stbl", qtframestest::stsdOfOne() + qtframestest::sttsOf(n, 1) +
                                      full("stsc", be(1, 4) + be(1, 4) + be(5, 4) + be(1, 4)) + stsz +
                                      full("stco", be(2, 4) + be(100, 4) + be(600, 4)));
  // The media runs at 25 ticks a second and the movie at 600, so a sample of one media tick lasts
  // 24 movie ticks. That is the n * 24 in tkhd and elst: 240 for ten samples.
  std::string mdhd = full("mdhd", be(0, 4) + be(0, 4) + be(25, 4) + be(n, 4) + be(0, 4));
  std::string hdlr = full("hdlr", std::string("mhlr") + "vide" + std::string(13, '\0'));
  std::string mvhd = atom("mvhd", be(0, 4) + be(0, 8) + be(600, 4) + be(0, 4) + std::string(80, '\0'));
  std::string tkhd = full("tkhd", be(0, 4) + be(0, 4) + be(1, 4) + be(0, 4) + be(n * 24, 4) +
                                      std::string(52, '\0') + be(720u << 16, 4) + be(576u << 16, 4));
  std::string elst = full("elst", be(1, 4) + be(n * 24, 4) + be(0, 4) + be(0x10000, 4));
  return atom("moov", mvhd + atom("trak", tkhd + atom("edts", elst) + atom("mdia", mdhd + hdlr + atom("minf", stbl))));
}

}  // namespace qtwritecachealloc_test_detail

TEST(QtWriteCacheAlloc, TheClipsShapeChoosesTheAllocator) {
  using namespace qtwritecachealloc_test_detail;
  enum Kind { external, fixed, variable };
  struct Row {
    char const* what;
    MediaContainment containment;
    unsigned fixedSize;
    unsigned bitrate;
    unsigned firstSample;
    Kind kind;
    // Without a fixed size this is the larger of bitrate / 8 / rate and half the first sample:
    // 8,000,000 / 8 / 25 = 40,000 stands against 50, but gives way to 50,000 when the first sample
    // has 100,000 bytes.
    unsigned bytesPerSample;
  } const rows[] = {
      {"media in another file", containmentByRef, 100, 0, 100, external, 100},
      {"fixed-size samples", containmentEmbedded, 100, 0, 100, fixed, 100},
      {"variable: estimated from 8 Mb/s at 25 Hz", containmentEmbedded, 0, 8000000, 100, variable, 40000},
      {"variable: never below half the first sample", containmentEmbedded, 0, 8000000, 100000, variable, 50000},
      {"variable without a bit rate", containmentEmbedded, 0, 0, 3000, variable, 1500},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    OpResult result;
    auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, result));
    QtAtomRoot* root = qttest::readBytes(movieOf(r.fixedSize)).release();
    obj->adoptTree(root);
    auto* track = new QtMediaTrackDesc(0, *obj);
    obj->adoptTrack(track);
    track->setDataType(dataTypeVideo);
    track->setTrak(root->findAtom("moov.trak"));
    track->setMediaAtom(*dynamic_cast<QtAtomHeader const*>(root->findAtom("moov.trak.mdia")));
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    // The clip's shape must be complete before the first getAllocator call, since the allocator
    // chosen there is kept and later changes would not choose another.
    clip->setContainer(r.containment);
    clip->setSampleRate(25);
    clip->setTicksPerSample(1);
    clip->setBitrate(r.bitrate);
    QtMediaLookup* lookup = clip->getNativeLookup();
    ASSERT_TRUE(lookup && lookup->getTable());
    QtWriteCache& cache = lookup->getCache().getWrite();
    QtSampleAllocator* alloc = cache.getAllocator(*lookup->getTable(), r.firstSample);
    ASSERT_TRUE(alloc);
    // Made once: the second ask gives the same allocator.
    EXPECT_EQ(alloc, cache.getAllocator(*lookup->getTable(), r.firstSample));
    switch (r.kind) {
      case external: EXPECT_TRUE(dynamic_cast<QtExternalSampleAllocator*>(alloc)); break;
      case fixed: EXPECT_TRUE(dynamic_cast<QtFixedSampleAllocator*>(alloc)); break;
      case variable: EXPECT_TRUE(dynamic_cast<QtVarSampleAllocator*>(alloc)); break;
    }
    EXPECT_EQ(r.bytesPerSample, alloc->getSize().bytesPerSample);
    // The chunk length comes from the table already in the movie, whichever allocator is chosen.
    EXPECT_EQ(lookup->getTable()->getStsc()->getChunkSize().samplesPerChunk, alloc->getSize().samplesPerChunk);
    obj->setCacheId(OsPathId(0));
    // Two releases, one for each reference held on a memory writer.
    obj->release();
    obj->release();
  }
}
