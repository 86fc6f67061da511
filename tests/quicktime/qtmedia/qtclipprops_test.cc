// Movies of older writers, the clip properties "qt6" and "qt7", and the
// repair of movies whose movie time scale was written wrong.
#include <gtest/gtest.h>

#include "qtmedia/qtassembly_testutil.h"
#include "quicktime/qtatoms/qtatomtypes.h"

namespace qtclipprops_test_detail {

using namespace qtassemblytest;

// An MPEG track of 20 samples; old style: a zero-based sync table and an
// edit list starting at media time 0.
Trak mpegTrack(bool oldStyle, unsigned firstSample = 0) {
  Trak t;
  // An edit pairs a length in movie ticks with a start in media ticks: 24 and 100 per sample here.
  // With firstSample 1 that gives 19 * 24 = 456 movie ticks from media time 100.
  t.descs = videoDesc("mpeg", 720, 576);
  t.edits = {{(20 - firstSample) * 24, firstSample * 100}};
  // The table holds two entries, 0 and 10. Sync tables normally count samples from 1, so an entry
  // of 0 marks the numbering as zero-based.
  if (oldStyle) t.stblExtra = fullAtom("stss", be(2, 4) + be(0, 4) + be(10, 4));
  return t;
}

}  // namespace qtclipprops_test_detail

TEST(QtClipProperties, RequestsChooseTheLayoutOnlyWithoutTracks) {
  using namespace qtclipprops_test_detail;
  struct Row {
    char const* list;
    bool withTracks;
    int code;             // 0: success
    char const* text;
    bool qt7;             // the layout afterwards
  };
  // The null row shows that qt7 is the layout before any request. Without tracks the last known
  // name wins, and an unknown one gives code 9 but does not undo a qt7 beside it. With tracks even
  // known names are refused with code 1, the note names the last of the list, and the layout
  // stays.
  Row const rows[] = {
      {nullptr, false, 0, nullptr, true},
      {"", true, 0, nullptr, true},
      {"qt6", false, 0, nullptr, false},
      {"qt7mpeg,pre-qt7mpeg", false, 0, nullptr, false},
      {"qt6,qt7", false, 0, nullptr, true},
      {"qt7,bogus", false, 9, "unknown property: bogus", true},
      {"odd,qt6,qt7", false, 9, "unknown property: odd", true},
      {"qt6", true, 1, "unknown property: qt6", true},
      {"bogus,qt7", true, 1, "unknown property: qt7", true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.list ? row.list : "(null)");
    auto tree = TreeObj::ofBytes(movieBytes({mpegTrack(false)}));
    // The bytes always hold a track, but the object has none until it is assembled.
    if (row.withTracks) {
      ASSERT_TRUE(tree->assemble());
    }
    OpResult r = tree->obj().requestClipProperties(row.list);
    // A warning counts as no success here, so the refused rows fail this check's success() and
    // still carry WarningType.
    EXPECT_EQ(row.code == 0, r.success());
    if (row.code) {
      ASSERT_TRUE(r.getNote());
      EXPECT_EQ(OpResult::WarningType, r.getType());
      EXPECT_EQ(row.code, r.getNote()->getCode());
      EXPECT_EQ("QT", vxtest::subsystemOf(r));
      EXPECT_STREQ(row.text, r.getNote()->getText());
    }
    r.discard();
    EXPECT_EQ(row.qt7, tree->obj().isQt7());
  }
}

TEST(QtClipProperties, OldStyleMoviesAndTheirProperties) {
  using namespace qtclipprops_test_detail;
  struct Row {
    char const* name;
    Trak track;
    bool force;
    bool oldStyleMpeg, oldStyleIFrame;
    char const* props;
  };
  // Mono 16-bit sound: 2 bytes a sample, one tick each at 48000. Its edit is as long as the MPEG
  // track's, 20 * 24 = 480 movie ticks.
  Trak sound;
  sound.handler = "soun";
  sound.mediaScale = 48000;
  sound.ticks = 1;
  sound.descs = soundDesc("twos", 1, 16, 48000);
  sound.fixedSize = 2;
  sound.edits = {{480, 0}};
  // A name is set only when forced and when the movie has MPEG. Only the zero-based sync table
  // leads to qt6; an edit that starts at sample 1 is reported as old style but still gives qt7.
  Row const rows[] = {
      {"current MPEG", mpegTrack(false), true, false, false, "qt7"},
      {"old-style MPEG", mpegTrack(true), true, true, false, "qt6"},
      {"I-frame edit at 1", mpegTrack(false, 1), true, false, true, "qt7"},
      {"not forced, not a writer", mpegTrack(true), false, true, false, ""},
      {"no MPEG", sound, true, false, false, ""},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    auto tree = TreeObj::ofBytes(movieBytes({row.track}));
    ASSERT_TRUE(tree->assemble());
    // Both answers are taken before setClipProperties runs, so they rest on the assembled movie
    // alone.
    EXPECT_EQ(row.oldStyleMpeg, tree->obj().isOldStyleQTMpeg());
    EXPECT_EQ(row.oldStyleIFrame, tree->obj().isOldStyleIFrame());
    tree->obj().setClipProperties(row.force);
    EXPECT_STREQ(row.props, tree->obj().getClipProperties());
  }
}

TEST(QtClipProperties, WrongMovieTimeScaleIsRepaired) {
  using namespace qtclipprops_test_detail;
  struct Row {
    char const* name;
    unsigned movieScale, mpegScale, mpegTicks, vbiScale;
    bool vbi;
    bool fixes;
    char const* log;
    unsigned long long editOut;   // edit 0 of the MPEG clip after the repair
  };
  // The repair needs a VBI track at 600 and an MPEG scale that differs from the movie's; each of
  // the last three rows breaks one of these conditions.
  Row const rows[] = {
      // 2500 where 600 was meant: every length grows by 2500/600.
      {"movie 2500, MPEG 600", 2500, 600, 24, 600, true, true, "needs 1/4X length fix", 20 * 2500 / 600},
      // 600 where 2500 was meant: only the time scales change.
      {"movie 600, MPEG 2500", 600, 2500, 100, 600, true, true, "needs 4X length fix", 20},
      {"no VBI track", 2500, 600, 24, 600, false, false, nullptr, 20},
      {"VBI at 2500", 2500, 600, 24, 2500, true, false, nullptr, 20},
      {"MPEG at the movie's scale", 600, 600, 24, 600, true, false, nullptr, 20},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Trak mpeg = mpegTrack(false);
    mpeg.mediaScale = row.mpegScale;
    mpeg.ticks = row.mpegTicks;
    // Multiplying before dividing keeps the integers exact: 20 * 24 * 2500 / 600 = 2000 ticks in
    // the first row. Counted at 24 ticks a picture, those 2000 make the 83 pictures expected after
    // the repair.
    mpeg.edits = {{20 * row.mpegTicks * row.movieScale / row.mpegScale, 0}};
    std::vector<Trak> traks = {mpeg};
    if (row.vbi) {
      Trak vbi = mpeg;
      vbi.id = 2;
      vbi.descs = videoDesc("Vvbi", 720, 32);
      vbi.mediaScale = row.vbiScale;
      // 25 pictures a second at either scale: 24 ticks at 600, 100 at 2500.
      vbi.ticks = row.vbiScale / 25;
      vbi.edits = {{20 * 24 * row.movieScale / 600, 0}};
      traks.push_back(vbi);
    }
    // Capturing starts before the movie is opened, so the empty log expected of unrepaired rows
    // covers assembly too.
    vxtest::LogCapture log;
    auto tree = TreeObj::ofBytes(movieBytes(traks, row.movieScale, 20 * row.movieScale / 25));
    tree->obj().getDesc().timeScale = row.movieScale;
    ASSERT_TRUE(tree->assemble());
    // With false the call only reports and logs whether a repair is due, and the time scale must
    // stay; with true it applies it.
    EXPECT_EQ(row.fixes, tree->obj().fixIncorrectClipDuration(false));
    EXPECT_EQ(row.movieScale, tree->obj().getDesc().timeScale);
    EXPECT_EQ(row.fixes, tree->obj().fixIncorrectClipDuration(true));
    auto const* mvhd = QtAtomIO::findMovieHeader(*tree->root());
    unsigned const scale = row.fixes ? row.mpegScale : row.movieScale;
    EXPECT_EQ(scale, tree->obj().getDesc().timeScale);
    EXPECT_EQ(scale, mvhd->getTimeScale());
    // The header field changes in memory only.
    EXPECT_FALSE(mvhd->isDirty());
    EXPECT_EQ(row.editOut, tree->clip(0)->getEdit(0)->getOut());
    if (row.fixes) {
      EXPECT_EQ(mvhd->getDuration(), tree->obj().getDesc().getLength());
      // Two lines, one from the trial call and one from the repair.
      EXPECT_EQ(2u, log.count(std::string("mem.mov: ") + row.log + "\n")) << log.text();
    } else {
      EXPECT_EQ("", log.text());
    }
  }
}
