// Copies of timelines through the copier: a timeline that wraps an
// ffmpeg-made movie copies to a file that ffmpeg decodes frame for frame as
// the movie itself, and an edited one to the frames its edits show.
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "tl_copyutil.h"
#include "tl_testutil.h"
#include "timeline/tlmediaobj.h"

namespace {

// Each movie goes through the copier's own calls here, source, discrete flag, destination, copy
// and release, where the later tests leave the copying to copyTimeline. A failed ASSERT ends the
// whole test, so the cases after it don't run.
TEST(TlCopy, WrappedMoviesCopyToTheirOwnFrames) {
  struct Case {
    char const* name;
    char const* args;
    // Handed to frameHashes for both the source and the copy, so each case compares one kind of
    // stream: sound for the WAV, pictures for the DV.
    char const* kind;
    char const* dstName;
  };
  Case const cases[] = {
      {"cp.wav", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a pcm_s16le", "a", "cp_copy.wav"},
      {"cp.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p -f dv", "v", "cp_copy.dv"},
  };
  // One directory serves all the cases, so each dstName has to be different.
  vxtest::TempDir out;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    std::string const src = tltest::makeSource(k.name, k.args);
    ASSERT_FALSE(src.empty());
    AutoRefPtr<MediaObj> movie = tltest::openProvider(src);
    ASSERT_NE(movie.get(), nullptr);
    AutoRefPtr<MediaObj> tl = Timeline::TlMediaObj::wrap(movie);
    ASSERT_NE(tl.get(), nullptr);

    std::string const dst = out / k.dstName;
    MediaCopier c(nullptr, true);
    OpResult r = c.setSource(tl);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
    c.setDiscrete(false);
    r = c.setDestination(dst.c_str(), false);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
    r = c.copy(nullptr);
    // An EXPECT rather than an ASSERT: after a failed copy the copier is still released and the
    // hashes are still compared.
    EXPECT_TRUE(r.success()) << vxtest::textOf(r);
    // The copier stays in scope until the iteration ends, so it is released by hand before the
    // destination is read back.
    c.release();

    std::vector<std::string> const want = vxtest::frameHashes(src, k.kind);
    // Without this check, two empty lists from failed decodes would compare equal.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(vxtest::frameHashes(dst, k.kind), want);
  }
}

using tltest::copyTimeline;

// The expected list is built alongside the timeline: each piece adds its provider track to the
// timeline and the same number of source hashes to want. The first case shows frames 0 to 4 of
// source 0, 0 to 2 of source 1, then 0 and 1 of source 0 again, ten frames in all.
TEST(TlCopy, EditedTimelinesCopyToTheFramesTheyShow) {
  // Each piece shows the head of a source.
  struct Piece {
    int source;  // 0 or 1
    // Seconds of the source to take, from its start. At 25 frames a second it has to agree with
    // count: 0.2 makes 5, 0.12 makes 3 and 0.08 makes 2.
    double provDuration;
    size_t count;  // the source frames that makes
  };
  struct Case {
    char const* names[2];
    char const* args[2];
    char const* dstName;
    std::vector<Piece> pieces;
  };
  Case const cases[] = {
      {{"cpA.mov", "cpB.mov"},
       {"-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -c:v dvvideo -pix_fmt yuv420p",
        "-f lavfi -i smptebars=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p"},
       "cp_edit.mov",
       {{0, 0.2, 5}, {1, 0.12, 3}, {0, 0.08, 2}}},
      {{"cpA.m2v", "cpB.m2v"},
       {"-f lavfi -i testsrc=s=352x288:r=25:d=0.4 -c:v mpeg2video -g 1 -b:v 4M",
        "-f lavfi -i smptebars=s=352x288:r=25:d=0.2 -c:v mpeg2video -g 1 -b:v 4M"},
       "cp_edit.m2v",
       {{1, 0.12, 3}, {0, 0.2, 5}}},
  };
  vxtest::TempDir out;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.dstName);
    // Declared before the timeline, so the timeline's pointer is dropped first and the movies stay
    // referenced throughout the copy.
    AutoRefPtr<MediaObj> movies[2];
    std::vector<std::string> hashes[2];
    for (int i = 0; i < 2; ++i) {
      std::string const src = tltest::makeSource(k.names[i], k.args[i]);
      ASSERT_FALSE(src.empty());
      movies[i] = tltest::openProvider(src);
      ASSERT_NE(movies[i].get(), nullptr);
      hashes[i] = vxtest::frameHashes(src, "v");
    }
    AutoRefPtr<Timeline::TlMediaObj> tl(new Timeline::TlMediaObj(Timeline::VirtualMode), preReferenced);
    std::vector<std::string> want;
    for (Piece const& p : k.pieces) {
      MediaTrackDesc* pt = movies[p.source]->getTrack(encodeMte(dataTypeVideo, 0));
      ASSERT_NE(pt, nullptr);
      FixedPoint<16u> const d(p.provDuration);
      // Each piece names the same video track and gives a duration but no place, so the pieces
      // follow one another in the order they are added, which is the order want is filled in.
      OpResult r = tl->addTrack(*pt, encodeMte(dataTypeVideo, 0), nullptr, &d, nullptr, nullptr);
      ASSERT_TRUE(r.success()) << vxtest::textOf(r);
      // Guards the iterator arithmetic below, which must not run past the end of the source's
      // hashes.
      ASSERT_LE(p.count, hashes[p.source].size());
      want.insert(want.end(), hashes[p.source].begin(), hashes[p.source].begin() + static_cast<long>(p.count));
    }
    std::string const dst = out / k.dstName;
    // copyTimeline answers with text, empty when the copy went well; comparing it with "" prints
    // that text on failure.
    EXPECT_EQ(copyTimeline(AutoRefPtr<MediaObj>(tl.get()), dst), "");
    EXPECT_EQ(vxtest::frameHashes(dst, "v"), want);
  }
}

TEST(TlCopy, ACutTimelineCopiesTheFramesItKeeps) {
  std::string const srcA = tltest::makeSource("cpA.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -c:v dvvideo -pix_fmt yuv420p");
  std::string const srcB =
      tltest::makeSource("cpB.mov", "-f lavfi -i smptebars=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p");
  ASSERT_FALSE(srcA.empty() || srcB.empty());
  AutoRefPtr<MediaObj> a = tltest::openProvider(srcA);
  AutoRefPtr<MediaObj> b = tltest::openProvider(srcB);
  ASSERT_TRUE(a.get() && b.get());
  AutoRefPtr<Timeline::TlMediaObj> tl(new Timeline::TlMediaObj(Timeline::VirtualMode), preReferenced);
  // The order sets the numbering the cut relies on: with no duration given each track goes in
  // whole, so the first movie fills frames 0 to 9 and the second 10 to 14.
  for (MediaObj* m : {a.get(), b.get()}) {
    OpResult r = tl->addTrack(*m->getTrack(encodeMte(dataTypeVideo, 0)), encodeMte(dataTypeVideo, 0), nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  }
  // Frames 3 to 10 of the 15: the last seven of the first movie and the
  // first of the second.
  FixedPoint<16u> const start(0.12), duration(0.32);
  // At 25 frames a second, 0.12 s is 3 frames in and 0.32 s is 8 frames long, so the cut crosses
  // the join between the two movies.
  OpResult r = tl->subClip(&start, &duration);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  std::vector<std::string> const ha = vxtest::frameHashes(srcA, "v");
  std::vector<std::string> const hb = vxtest::frameHashes(srcB, "v");
  // The expected list rests on these exact lengths: 10 - 3 leaves seven frames of the first movie,
  // and hb[0] needs the second not to be empty.
  ASSERT_TRUE(ha.size() == 10 && hb.size() == 5);
  std::vector<std::string> want(ha.begin() + 3, ha.end());
  want.push_back(hb[0]);
  vxtest::TempDir out;
  std::string const dst = out / "cp_cut.mov";
  EXPECT_EQ(copyTimeline(AutoRefPtr<MediaObj>(tl.get()), dst), "");
  EXPECT_EQ(vxtest::frameHashes(dst, "v"), want);
}

// The 0.96 s make 24 frames in groups of up to 12 with B pictures, so unlike the -g 1 sources most
// pictures depend on others, and their stored order differs from the order shown. The timeline is
// copied uncut, and the comparison is of decoded frames.
TEST(TlCopy, WrappedLongGopMpeg2CopiesWhole) {
  std::string const src = tltest::makeSource(
      "cp_lg.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=0.96 -c:v mpeg2video -g 12 -bf 2 -b:v 2M");
  ASSERT_FALSE(src.empty());
  AutoRefPtr<MediaObj> movie = tltest::openProvider(src);
  ASSERT_NE(movie.get(), nullptr);
  AutoRefPtr<MediaObj> tl = Timeline::TlMediaObj::wrap(movie);
  ASSERT_NE(tl.get(), nullptr);
  vxtest::TempDir out;
  std::string const dst = out / "cp_lg_copy.m2v";
  EXPECT_EQ(copyTimeline(tl, dst), "");
  std::vector<std::string> const want = vxtest::frameHashes(src, "v");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(vxtest::frameHashes(dst, "v"), want);
}

// The MXF writer takes a timeline's tracks as it takes a movie's: a wrapped
// MXF of pictures and sound, and a timeline of pictures from an MXF file
// and sound from a WAV file, copy into MXF files whose pictures and sound
// ffmpeg decodes as the sources'.
TEST(TlCopy, TimelinesOfMxfAndWavSourcesCopyIntoMxf) {
  char const* const kPictures = "-c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 20M";
  struct Source {
    char const* name;
    char const* args;
    char const* kind;  // the track the timeline takes: "v", "a" or "" for all
  };
  struct Case {
    char const* dstName;
    std::vector<Source> sources;
  };
  // Named strings, because the cases keep only their c_str() pointers; a temporary would be gone
  // before the loop reads them.
  std::string const both = std::string("-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -f lavfi -i sine=f=440:r=48000:d=0.2 ") +
                           kPictures + " -c:a pcm_s16le";
  std::string const pictures = std::string("-f lavfi -i testsrc=s=720x576:r=25:d=0.2 ") + kPictures;
  Case const cases[] = {
      {"cp_wrapped.mxf", {{"cp_av.mxf", both.c_str(), ""}}},
      {"cp_mixed.mxf",
       {{"cp_v.mxf", pictures.c_str(), "v"},
        {"cp_a.wav", "-f lavfi -i sine=f=440:r=48000:d=0.2 -ac 2 -c:a pcm_s16le", "a"}}},
  };
  vxtest::TempDir out;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.dstName);
    std::vector<AutoRefPtr<MediaObj>> movies;
    std::string pictureSource, soundSource;
    AutoRefPtr<MediaObj> tl;
    for (Source const& s : k.sources) {
      std::string const src = tltest::makeSource(s.name, s.args);
      ASSERT_FALSE(src.empty());
      movies.push_back(tltest::openProvider(src));
      ASSERT_NE(movies.back().get(), nullptr);
      std::string const kind = s.kind;
      // An empty kind passes both this test and the next, so a wrapped file becomes the reference
      // for pictures and for sound alike.
      if (kind != "a") pictureSource = src;
      if (kind != "v") soundSource = src;
      if (kind.empty()) {
        // This replaces whatever tl held, so a source with an empty kind has to be the only one in
        // its case.
        tl = Timeline::TlMediaObj::wrap(movies.back());
        ASSERT_NE(tl.get(), nullptr);
        continue;
      }
      // Only the first source of a mixed case makes the timeline; the next one adds its track to
      // the same object. In cp_mixed.mxf the pictures make it and the sound joins it.
      if (!tl.get()) tl = AutoRefPtr<MediaObj>(new Timeline::TlMediaObj(Timeline::VirtualMode), preReferenced);
      MediaDataType const type = kind == "v" ? dataTypeVideo : dataTypeAudio;
      MediaTrackDesc* pt = movies.back()->getTrack(encodeMte(type, 0));
      ASSERT_NE(pt, nullptr);
      // The cast relies on tl having been made as a TlMediaObj just above, by this source or an
      // earlier one of the case.
      OpResult r = static_cast<Timeline::TlMediaObj*>(tl.get())->addTrack(*pt, encodeMte(type, 0), nullptr, nullptr,
                                                                            nullptr, nullptr);
      ASSERT_TRUE(r.success()) << vxtest::textOf(r);
    }
    std::string const dst = out / k.dstName;
    // An ASSERT, since everything below reads the destination.
    ASSERT_EQ(copyTimeline(tl, dst), "");
    // ffprobe prints the type of each stream, and 2>&1 adds its error messages, so a failed check
    // shows them too. The quotes keep a path with spaces in one piece.
    std::string const streams =
        vxtest::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + dst + "' 2>&1");
    EXPECT_NE(streams.find("video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    std::vector<std::string> const want = vxtest::frameHashes(pictureSource, "v");
    // 0.2 s at 25 frames a second; the exact count also rules out an empty list matching an empty
    // copy.
    ASSERT_EQ(want.size(), 5u);
    EXPECT_EQ(vxtest::frameHashes(dst, "v"), want);
    EXPECT_EQ(copiertest::streamHash(dst, "a"), copiertest::streamHash(soundSource, "a"));
  }
}

}  // namespace
