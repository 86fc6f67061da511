// Track prototypes: a track's edits cut into clips where the sample
// description changes, the tracks a movie counts, and the repairs of
// recordings made while the prototypes are built.
#include <gtest/gtest.h>

#include "qtmedia/qtassembly_testutil.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"

namespace qtmovieproto_test_detail {

using namespace qtassemblytest;

std::string twoVideoDescs() { return videoDesc("xd5c", 1920, 1080) + videoDesc("xdv3", 1440, 1080); }

}  // namespace qtmovieproto_test_detail

TEST(QtMovieProto, CutsEditsIntoClipsWhereTheDescriptionChanges) {
  using namespace qtmovieproto_test_detail;
  // Movie and media at 2500 ticks a second, 100 ticks a sample.
  struct Row {
    char const* name;
    std::vector<ChunkRun> runs;
    unsigned chunks;
    std::vector<Edit> edits;
    char const* clips;
    unsigned long long tail;
  };
  Row const rows[] = {
      // One edit from sample 2 over descriptions 1 (samples 0-9) and 2
      // (10-19): the second clip's edit starts at the edit's in point.
      {"one edit, two descriptions", {{1, 5, 1}, {3, 5, 2}}, 4, {{1800, 200}}, "d1:2-10/8 | d2:2-12/10", 0},
      // Two edits over one description: one clip, two descriptors.
      {"two edits, one description", {{1, 10, 1}}, 2, {{500, 0}, {500, 1000}}, "d1:0-5,10-15/10", 0},
      // One edit over three runs of one description: one descriptor.
      {"three runs", {{1, 5, 1}, {2, 3, 1}, {4, 3, 1}}, 6, {{1600, 0}}, "d1:0-16/16", 4},
      // An empty edit opens a clip of description 1 that the media joins.
      {"empty then media", {{1, 20, 1}}, 1, {{400, 0xFFFFFFFF}, {600, 0}}, "d1:0-4e,0-6/10", 0},
      // Edits without chunk data: one clip of description 1, edit (0, 0).
      {"no chunk data", {}, 0, {{1000, 0}}, "d1:0-0/0", 20},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Trak t;
    t.descs = twoVideoDescs();
    t.numDescs = 2;
    t.runs = row.runs;
    t.chunks = row.chunks;
    t.edits = row.edits;
    auto tree = TreeObj::ofBytes(movieBytes({t}, 2500));
    ASSERT_TRUE(tree->root());
    tree->obj().getDesc().timeScale = 2500;
    QtMovieProto proto(tree->obj().getDesc(), tree->root());
    ASSERT_EQ(1u, proto.getTracks().size());
    EXPECT_EQ(row.clips, clipsOf(proto.getTracks()[0]));
    EXPECT_EQ(1u, proto.getNumTracks());
    if (proto.getTracks()[0].m_clips.size() == 1) {
      EXPECT_EQ(row.tail, proto.getTracks()[0].m_clips[0].m_tail);
    }
  }
}

TEST(QtMovieProto, CountsMediaTracksOnly) {
  using namespace qtmovieproto_test_detail;
  Trak video;
  video.descs = videoDesc("xd5c", 1920, 1080);
  video.edits = {{20 * 24, 0}};
  Trak text = video;
  text.id = 2;
  text.handler = "text";
  Trak timecode = video;
  timecode.id = 3;
  timecode.handler = "tmcd";
  Trak foreign = video;        // an ISO file's media handler leaves its type 0
  foreign.id = 4;
  foreign.handlerType = "\0\0\0\0";
  Trak data = video;           // a handler of another component type is no media
  data.id = 6;
  data.handlerType = "dhlr";
  Trak noScale = video;        // its rates would divide by 0
  noScale.id = 5;
  noScale.mediaScale = 0;
  vxtest::LogCapture log;
  auto tree = TreeObj::ofBytes(movieBytes({video, text, timecode, foreign, noScale, data}));
  QtMovieProto proto(tree->obj().getDesc(), tree->root());
  ASSERT_EQ(6u, proto.getTracks().size());
  EXPECT_EQ(2u, proto.getNumTracks());
  EXPECT_EQ("d1:0-20/20", clipsOf(proto.getTracks()[3]));
  EXPECT_EQ("", clipsOf(proto.getTracks()[5]));
  EXPECT_EQ("d1:0-20/20", clipsOf(proto.getTracks()[0]));
  EXPECT_EQ("", clipsOf(proto.getTracks()[1]));
  // The timecode track is cut into clips and found by its id, but is no
  // media track.
  EXPECT_EQ("d1:0-20/20", clipsOf(proto.getTracks()[2]));
  EXPECT_EQ(&proto.getTracks()[2], proto.getNativeTrack(3));
  EXPECT_EQ(nullptr, proto.getNativeTrack(2));
  EXPECT_EQ(nullptr, proto.getNativeTrack(9));
  EXPECT_EQ("", clipsOf(proto.getTracks()[4]));
  EXPECT_TRUE(log.has("track 4 has no media time scale; skipped"));
}

TEST(QtMovieProto, MovieTimeScaleZeroIsTakenAs600) {
  using namespace qtmovieproto_test_detail;
  Trak t;
  t.descs = videoDesc("xd5c", 1920, 1080);
  t.edits = {{20 * 24, 0}};
  vxtest::LogCapture log;
  auto tree = TreeObj::ofBytes(movieBytes({t}));
  tree->obj().getDesc().timeScale = 0;
  QtMovieProto proto(tree->obj().getDesc(), tree->root());
  EXPECT_EQ(1u, proto.getNumTracks());
  EXPECT_EQ("d1:0-20/20", clipsOf(proto.getTracks()[0]));
  EXPECT_TRUE(log.has("mem.mov: movie time scale is 0; taken as 600"));
}

TEST(QtMovieProto, RateOtherThanOneIsReportedAndPlayedAtOne) {
  using namespace qtmovieproto_test_detail;
  Trak t;
  t.descs = videoDesc("xd5c", 1920, 1080);
  t.edits = {{10 * 24, 0, 0x20000}};
  vxtest::LogCapture log;
  auto tree = TreeObj::ofBytes(movieBytes({t}));
  QtMovieProto proto(tree->obj().getDesc(), tree->root());
  EXPECT_EQ(1u, log.count("MoviePath(mem.mov): setRate(131072) operation not supported.\n"));
  // The edit's 10 samples are taken one for one.
  EXPECT_EQ("d1:0-10/10", clipsOf(proto.getTracks()[0]));
}

TEST(QtMovieProto, RepairsSilentDvAudioOfARecording) {
  using namespace qtmovieproto_test_detail;
  // The recording's DV audio: one chunk at offset 0, no sizes, one edit of
  // duration 0.
  Trak t = soundTrak("dvca", 0, {{1, 1, 1}}, 1, {{0, 0}});
  std::string bytes = movieBytes({t});
  // The chunk offset of the hand-made track is 4096: make it 0.
  size_t stco = bytes.find("stco");
  ASSERT_NE(std::string::npos, stco);
  bytes.replace(stco + 12, 4, be(0, 4));
  struct Row {
    bool writable;
    unsigned long long length;
    unsigned expected;   // samples after the repair
  };
  Row const rows[] = {{true, 1200, 96000}, {false, 1200, 0}, {true, 0, 0}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.writable);
    auto tree = TreeObj::ofBytes(bytes);
    tree->obj().getDesc().setWritable(row.writable);
    tree->obj().getDesc().length = row.length;
    QtMovieProto proto(tree->obj().getDesc(), tree->root());
    auto const* stsz = dynamic_cast<QtAtomSampleSize const*>(tree->root()->findAtom("moov.trak.mdia.minf.stbl.stsz"));
    auto const* stts = dynamic_cast<QtAtomSampleTime const*>(tree->root()->findAtom("moov.trak.mdia.minf.stbl.stts"));
    auto const* stsc = dynamic_cast<QtAtomSampleChunk const*>(tree->root()->findAtom("moov.trak.mdia.minf.stbl.stsc"));
    auto const* elst = dynamic_cast<QtAtomEditList const*>(tree->root()->findAtom("moov.trak.edts.elst"));
    ASSERT_TRUE(stsz && stts && stsc && elst);
    EXPECT_EQ(row.expected, stsz->getNumEntries());
    EXPECT_EQ(row.expected, stts->getTotalSamples());
    EXPECT_EQ(row.expected ? row.expected : 1u, stsc->at(0).samplesPerChunk);
    EXPECT_EQ(row.expected ? row.length : 0u, elst->at(0).duration);
    EXPECT_EQ(row.expected != 0, stsz->isDirty() && stts->isDirty() && stsc->isDirty() && elst->isDirty());
    if (row.expected) {
      EXPECT_EQ("d1:0-" + std::to_string(row.expected) + "/" + std::to_string(row.expected),
                clipsOf(proto.getTracks()[0]));
    }
  }
}

TEST(QtMovieProto, SildarFixMendsTicksPerSampleUnderItsBit) {
  using namespace qtmovieproto_test_detail;
  // 100 samples stamped 24 ticks at 2500 where 100 was meant: the movie of
  // time scale 2500 says 2400 (n) or 2500 (n + 100) ticks long.
  Trak t;
  t.descs = videoDesc("mpeg", 720, 576);
  t.ticks = 24;
  t.samples = 100;
  t.chunks = 1;
  t.runs = {{1, 100, 1}};
  t.edits = {{2400, 0}};
  std::string bytes = movieBytes({t}, 2500);
  struct Row {
    bool bit;
    unsigned long long length;
    unsigned ticks;
  };
  Row const rows[] = {{true, 2400, 100}, {true, 2500, 100}, {true, 2600, 24}, {false, 2400, 24}};
  for (Row const& row : rows) {
    SCOPED_TRACE(std::to_string(row.bit) + " " + std::to_string(row.length));
    vxtest::DebugValue bit(quicktimeDbg, row.bit ? quicktimeDbg.get() | 1u << qtDbgSildarFix
                                                 : quicktimeDbg.get() & ~(1u << qtDbgSildarFix));
    auto tree = TreeObj::ofBytes(bytes);
    tree->obj().getDesc().timeScale = 2500;
    tree->obj().getDesc().length = row.length;
    QtMovieProto proto(tree->obj().getDesc(), tree->root());
    auto const* stts = dynamic_cast<QtAtomSampleTime const*>(tree->root()->findAtom("moov.trak.mdia.minf.stbl.stts"));
    ASSERT_TRUE(stts);
    EXPECT_EQ(row.ticks, stts->getTicksPerSample());
    // A table read clean stays clean: the repair is not a change to store.
    EXPECT_FALSE(stts->isDirty());
  }
}

TEST(QtTrackProto, AspectRatioFromApertureOrDescription) {
  using namespace qtmovieproto_test_detail;
  auto clef = [](unsigned w, unsigned h) {
    return atom("tapt", fullAtom("clef", be(static_cast<unsigned long long>(w) << 16, 4) +
                                             be(static_cast<unsigned long long>(h) << 16, 4)));
  };
  struct Row {
    char const* name;
    char const* handler;
    unsigned width, height;
    std::string extra;
    MediaAspectRatio ratio;
  };
  Row const rows[] = {
      {"clean aperture 16:9", "vide", 720, 576, clef(1024, 576), aspect16x9},
      {"clean aperture 4:3", "vide", 1920, 1080, clef(768, 576), aspect4x3},
      {"clean aperture of other shape, high", "vide", 720, 576, clef(1000, 720), aspect16x9},
      {"high definition", "vide", 1920, 1080, "", aspect16x9},
      {"standard definition", "vide", 720, 576, "", aspect4x3},
      {"proxy", "vide", 320, 240, "", aspectOther},
      {"sound", "soun", 0, 0, "", aspectUnknown},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Trak t;
    t.handler = row.handler;
    t.descs = videoDesc("mpeg", row.width, row.height);
    t.extra = row.extra;
    t.edits = {{480, 0}};
    auto tree = TreeObj::ofBytes(movieBytes({t}));
    QtMovieProto proto(tree->obj().getDesc(), tree->root());
    EXPECT_EQ(row.ratio, proto.getTracks()[0].getAspectRatio());
  }
}

TEST(QtMovieProto, HostileTreesNeitherCrashNorDivideByZero) {
  using namespace qtmovieproto_test_detail;
  // Every byte of the movie atom, in turn, set to values that break
  // counts, sizes, rates and time scales; the prototypes and the clips
  // are made from whatever the reader makes of it (ASan and UBSan watch).
  Trak video;
  video.descs = twoVideoDescs();
  video.numDescs = 2;
  video.runs = {{1, 5, 1}, {3, 5, 2}};
  video.chunks = 4;
  video.fixedSize = 0;
  video.sizes.assign(20, 1000);
  video.edits = {{240, 0}, {240, 1000}};
  Trak sound;
  sound.id = 2;
  sound.handler = "soun";
  sound.mediaScale = 48000;
  sound.ticks = 1024;
  sound.descs = soundDesc("mp4a", 1, 16, 48000, 1024, 0);
  sound.fixedSize = 0;
  sound.sizes.assign(20, 300);
  sound.edits = {{480, 0}};
  std::string const bytes = movieBytes({video, sound});
  unsigned char const values[] = {0x00, 0x01, 0x7F, 0xFF};
  vxtest::LogCapture log;
  unsigned assembled = 0;
  for (size_t at = 8; at < bytes.size(); ++at) {
    for (unsigned char v : values) {
      std::string hostile = bytes;
      hostile[at] = static_cast<char>(v);
      // Read-only, as a reader holds such a file: nothing is written back
      // or waited for when the object goes.
      auto tree = TreeObj::ofBytes(hostile, "mem.mov", false);
      if (!tree->root()) continue;
      QtMovieProto proto(tree->obj().getDesc(), tree->root());
      assembled += tree->assemble();
      for (QtTrackProto const& p : proto.getTracks()) (void)p.getAspectRatio();
      (void)tree->obj().isOldStyleQTMpeg();
      (void)tree->obj().isOldStyleIFrame();
    }
  }
  EXPECT_GT(assembled, 0u);
}

// Tables that disagree: a sample-to-chunk run counts only over chunks the
// offset table lists and up to where the next run starts; with sizes per
// sample the size table bounds the track too. A track is cut where its
// samples stop having a place in the file (and says so), never read from
// offsets that are not theirs.
TEST(QtMovieProto, SamplesWithoutAPlaceEndTheTrack) {
  using namespace qtmovieproto_test_detail;
  struct Row {
    char const* name;
    std::vector<ChunkRun> runs;
    unsigned chunks;
    std::vector<unsigned> sizes;  // empty: fixed size
    char const* clips;
  } const rows[] = {
      {"runs over the listed chunks", {{1, 2, 1}, {2, 1, 1}}, 19, {}, "d1:0-20/20"},
      {"too few chunk offsets", {{1, 1, 1}}, 15, {}, "d1:0-15/15"},
      {"a run whose end lies past the listed chunks", {{1, 2, 1}, {50, 1, 1}}, 19, {}, "d1:0-0/0"},
      {"too few sizes", {{1, 20, 1}}, 1, std::vector<unsigned>(12, 900), "d1:0-12/12"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Trak t;
    t.descs = videoDesc("xd5c", 1920, 1080);
    t.edits = {{20 * 24, 0}};
    t.runs = r.runs;
    t.chunks = r.chunks;
    if (!r.sizes.empty()) {
      t.fixedSize = 0;
      t.sizes = r.sizes;
    }
    vxtest::LogCapture log;
    auto tree = TreeObj::ofBytes(movieBytes({t}));
    QtMovieProto proto(tree->obj().getDesc(), tree->root());
    ASSERT_EQ(1u, proto.getTracks().size());
    EXPECT_EQ(r.clips, clipsOf(proto.getTracks()[0]));
    bool const cut = std::string(r.clips) != "d1:0-20/20";
    EXPECT_EQ(cut, log.has("samples have no place in the file")) << log.text();
  }
}
