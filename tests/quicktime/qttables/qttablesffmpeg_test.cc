// The sample tables of movies made by ffmpeg against ffprobe's packets, and
// rewrites of them byte for byte.
#include <gtest/gtest.h>

#include "bufferio/fsfileio.h"
#include "qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qttablepaths.h"
#include "quicktime/qttables/qttrakref.h"

using namespace qttabletest;

namespace qttablesffmpeg_detail {

struct Recipe {
  char const* name;
  char const* args;
  unsigned tracks;
  bool pagedSizes;  // the first track's sizes live in the file, across pages
};

// Short movies whose tables take the shapes that matter: H.264 with
// B-frames and PCM in many chunks (300 sizes: two pages), AAC after an
// empty edit, MPEG-2 with a timecode track and its reference, fixed sizes.
Recipe const recipes[] = {
    {"avcpcm.mov",
     "-f lavfi -i testsrc=s=64x64:r=30 -f lavfi -i sine=r=48000 -t 10 -c:v libx264 -bf 2 -g 30 -c:a pcm_s16le", 2,
     true},
    {"avcaac.mp4",
     "-f lavfi -i testsrc=s=64x64:r=25 -itsoffset 0.4 -f lavfi -i sine=r=44100 -t 4 -c:v libx264 -bf 3 -c:a aac "
     "-ac 1",
     2, true},
    {"m2vtc.mov", "-f lavfi -i testsrc=s=64x64:r=25 -t 3 -c:v mpeg2video -g 12 -bf 2 -timecode 10:00:00:00", 2, true},
    {"twos.mov", "-f lavfi -i sine=r=48000 -t 0.5 -c:a pcm_s16be", 1, false},
    {"mjpeg.mov", "-f lavfi -i testsrc=s=32x32:r=25 -t 0.4 -c:v mjpeg -pix_fmt yuvj420p", 1, false},
};

}  // namespace qttablesffmpeg_detail

using qttablesffmpeg_detail::Recipe;

TEST(QtTablesFfmpeg, EverySampleLiesWhereFfprobeFindsIt) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (Recipe const& r : qttablesffmpeg_detail::recipes) {
    SCOPED_TRACE(r.name);
    std::string path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    auto root = qttest::readTree(qttest::diskFile(path));
    ASSERT_TRUE(root);
    auto packets = probePackets(path);
    ASSERT_EQ(r.tracks, packets.size());
    for (unsigned t = 0; t < r.tracks; ++t) {
      SCOPED_TRACE(t);
      BaseQtAtom const* trak = QtAtomIO::findTrackAtom(*root, t);
      ASSERT_TRUE(trak);
      BaseQtAtom const* mdia = QtAtomIO::findMedia(*trak);
      QtAtomSampleSize const* stsz = QtTablePaths::findSampleSize(*mdia);
      ASSERT_TRUE(stsz);
      if (t == 0) {
        EXPECT_EQ(r.pagedSizes, stsz->isPaged());
      }
      std::vector<Sample> ours = tableSamples(*trak, client(t));
      ASSERT_EQ(stsz->getNumEntries(), ours.size());
      // The time-to-sample table counts the same samples.
      EXPECT_EQ(ours.size(), QtTablePaths::findSampleTime(*mdia)->getTotalSamples());
      if (!stsz->isFixed()) {
        EXPECT_EQ(packets[t], ours);  // sample by sample
      } else {
        EXPECT_EQ(merged(packets[t]), merged(ours));  // the demuxer cuts fixed-size samples its own way
      }
    }
  }
}

// The edit lists and track references read as python's struct walk reads
// them, and written back unchanged.
TEST(QtTablesFfmpeg, EditListsAndReferencesMatchAStructWalk) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (Recipe const& r : qttablesffmpeg_detail::recipes) {
    SCOPED_TRACE(r.name);
    std::string path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    auto root = qttest::readTree(qttest::diskFile(path));
    ASSERT_TRUE(root);
    std::vector<std::string> want = structEditsAndRefs(path);
    ASSERT_EQ(r.tracks, want.size());
    for (unsigned t = 0; t < r.tracks; ++t) {
      BaseQtAtom const* trak = QtAtomIO::findTrackAtom(*root, t);
      std::string got = "elst=";
      if (BaseQtAtom const* edts = QtAtomIO::findEditTs(*trak))
        if (QtAtomEditList const* elst = QtTablePaths::findEditList(*edts))
          for (unsigned i = 0; i < elst->size(); ++i) {
            QtAtomEditList::Edit const& e = (*elst)[i];
            got += std::to_string(e.duration) + "," + (e.empty ? std::string("-1") : std::to_string(e.mediaTime)) +
                   "," + std::to_string(e.rate) + ";";
          }
      got += "|tref=";
      if (QtAtomTrakRef const* tref = QtTablePaths::findTrackRef(*trak))
        for (unsigned i = 0; i < tref->getNumTypes(); ++i) {
          QtAtomIdType type = tref->getType(i);
          got += std::string(QtIdName(type).render()) + ":";
          for (unsigned k = 0; k < tref->getNumTrackIds(type); ++k)
            got += (k ? "," : "") + std::to_string(tref->getQtTrackId(type, k));
          got += ";";
        }
      EXPECT_EQ(want[t], got) << t;
    }
  }
}

// Every atom rewritten: the file keeps every byte, and ffprobe reads it.
TEST(QtTablesFfmpeg, RewrittenMoviesKeepEveryByte) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  for (Recipe const& r : qttablesffmpeg_detail::recipes) {
    SCOPED_TRACE(r.name);
    std::string path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    std::string bytes = vxtest::readFile(path);
    std::string copy = dir / r.name;
    vxtest::writeFile(copy, bytes);
    {
      auto fp = qttest::diskFile(copy, BasicIOTypes::rw);
      auto root = qttest::readTree(fp);
      ASSERT_TRUE(root);
      root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
      QtAtomIO io(fp);
      ASSERT_TRUE(io.writeTree(root.get()));
      root->flushVirtualChildren();
    }
    EXPECT_TRUE(vxtest::readFile(copy) == bytes);
    EXPECT_EQ(probePackets(path), probePackets(copy));
  }
}
