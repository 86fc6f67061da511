// The row of a timeline track: placing segments, coverage and lookups,
// texts and checks, sub-clipping, absorbing, listing, and the reads of an
// access segment.
#include <climits>

#include "tl_testutil.h"

using Timeline::IdMap;
using Timeline::NoRollout;
using Timeline::Range;
using Timeline::TlSegment;
using Timeline::TlSegmentVec;
using Timeline::TlTrackDesc;
using Timeline::UseRollout;
using tltest::ReadAnswer;
using tltest::TestSeg;

namespace {

// A track with the segments a test placed on it, named T1, T2, ... in the
// order they were made.
struct Row {
  explicit Row(MediaDataType type = dataTypeAudio, MediaVideoRate rate = videoRate25, double fps = 25.0,
               unsigned index = 0)
      : owner("TL0", rate, fps), track(owner, index, type) {}

  // Makes a segment without placing it. The reference kept in segs means the returned TestSeg&
  // stays valid for the life of the Row, even when placing it is refused or a cut takes it off the
  // track.
  TestSeg& make(long long start, unsigned long long length, unsigned ticks = 1, unsigned rate = 48000) {
    segs.push_back(AutoRefPtr<TestSeg>(new TestSeg(track, Range(start, length), ticks, rate)));
    return *segs.back();
  }
  // segs already holds this object, so building a second AutoRefPtr from its bare address relies
  // on the reference count living in the object itself.
  OpResult place(TestSeg& seg) { return track.addSegmentLokd(AutoRefPtr<TlSegment>(&seg)); }
  OpResult place(long long start, unsigned long long length, unsigned ticks = 1) {
    return place(make(start, length, ticks));
  }

  // Labels go by position in segs, not by serial, because access segments take serials from the
  // same count. A segment that make did not create comes out as "?".
  std::string label(TlSegment const* s) const {
    for (size_t i = 0; i < segs.size(); ++i)
      if (segs[i].get() == s) return "T" + std::to_string(i + 1);
    return "?";
  }
  // Child 0 is the top one, so the segment placed last is named first. It takes any segment, which
  // lets the absorbing test list the children of a segment that is not an access segment.
  std::string childrenText(TlSegment const* a) const {
    std::string out = "{";
    for (unsigned c = 0; c < a->getNumChildren(); ++c) out += (c ? "," : "") + label(a->getChild(c));
    return out + "}";
  }
  // "0:40{T1},40:20{T2,T1}".
  std::string text() const {
    std::string out;
    for (unsigned i = 0; i < track.getNumAccess(); ++i) {
      TlSegment const* a = track.getAccess(i);
      Range const r = a->getTimelineRange();
      out += (i ? "," : "") + std::to_string(r.start) + ":" + std::to_string(r.length) + childrenText(a);
    }
    return out;
  }

  // Members are destroyed in reverse order: the segments' references go first, then the track,
  // then the owner. Keep owner above track and track above segs, since a dying segment still
  // reports to the owner and was made with a reference to the track.
  tltest::TestOwner owner;
  TlTrackDesc track;
  std::vector<AutoRefPtr<TestSeg>> segs;
};

TEST(TlTrackRow, PlacementSplitsAccessSegments) {
  struct Case {
    char const* what;
    std::vector<std::pair<long long, unsigned long long>> place;
    char const* row;
  };
  // In the overlapping case T2 at 40:20 cuts 0:100 into 0:40, 40:20 and 60:40. T3 at 90:40 then
  // cuts 60:40 at 90, goes on top of T1 for ten samples, and the 30 samples past 100 become an
  // access segment of their own. Across a gap, T3 at 5:25 splits 0:10 at 5, fills 10:10 alone and
  // covers 20:10 whole.
  Case const cases[] = {
      {"one segment", {{0, 100}}, "0:100{T1}"},
      {"three overlapping", {{0, 100}, {40, 20}, {90, 40}},
       "0:40{T1},40:20{T2,T1},60:30{T1},90:10{T3,T1},100:30{T3}"},
      {"appended after the end", {{0, 100}, {100, 50}}, "0:100{T1},100:50{T2}"},
      {"appended past a gap", {{0, 100}, {120, 30}}, "0:100{T1},120:30{T2}"},
      {"before the row", {{20, 30}, {0, 10}}, "0:10{T2},20:30{T1}"},
      {"inside from the front", {{0, 100}, {10, 30}}, "0:10{T1},10:30{T2,T1},40:60{T1}"},
      {"over a smaller one", {{20, 30}, {0, 100}}, "0:20{T2},20:30{T2,T1},50:50{T2}"},
      {"across a gap", {{0, 10}, {20, 10}, {5, 25}}, "0:5{T1},5:5{T3,T1},10:10{T3},20:10{T3,T2}"},
      {"same start, shorter", {{0, 100}, {0, 30}}, "0:30{T2,T1},30:70{T1}"},
  };
  for (Case const& c : cases) {
    Row row;
    for (auto const& p : c.place) EXPECT_TRUE(row.place(p.first, p.second)) << c.what;
    EXPECT_EQ(row.text(), c.row) << c.what;
    // Access segments tile what they cover; each child covers its access
    // segment whole.
    for (unsigned i = 0; i < row.track.getNumAccess(); ++i) {
      TlSegment const* a = row.track.getAccess(i);
      EXPECT_STREQ(a->getName(), "access") << c.what;
      for (unsigned k = 0; k < a->getNumChildren(); ++k) EXPECT_TRUE(a->getChild(k)->contains(*a)) << c.what;
    }
  }
}

TEST(TlTrackRow, PlacingAgainAndRefusals) {
  Row row;
  ASSERT_TRUE(row.place(0, 100));
  TestSeg& t2 = row.make(40, 20);
  ASSERT_TRUE(row.place(t2));
  std::string const before = row.text();
  EXPECT_TRUE(row.place(t2));
  EXPECT_EQ(row.text(), before);
  // The rates are the first segment's.
  EXPECT_EQ(row.track.getTicksPerSample(), 1u);
  EXPECT_EQ(row.track.getSampleRate(), 48000u);

  vxtest::LogCapture log;
  OpResult r = row.place(0, 10, 2);   // another ticks-per-sample
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
  EXPECT_EQ(vxtest::subsystemOf(r), "Timeline");
  EXPECT_EQ(row.text(), before);
  r = row.place(50, 0);   // empty
  EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
  EXPECT_EQ(row.text(), before);
  EXPECT_EQ(log.count("TL internal error: fix me\n"), 2u);
  r = row.track.addSegmentLokd(AutoRefPtr<TlSegment>());
  EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
  // Ranges whose end does not fit are refused, not placed over the row.
  EXPECT_EQ(row.place(LLONG_MAX - 5, 100).getCode(), Timeline::TlInternalError);
  // The end would be -(2^63 - 1) + (2^64 - 1) = 2^63, one more than a long long holds, although
  // the start is far below zero.
  EXPECT_EQ(row.place(-LLONG_MAX, ULLONG_MAX).getCode(), Timeline::TlInternalError);
  EXPECT_EQ(row.text(), before);

  // Before any segment the rates are unknown.
  Row fresh;
  EXPECT_EQ(fresh.track.getTicksPerSample(), 1u);
  // The capture has run since before the first refusal: two for the ticks and the empty range, one
  // for the null pointer, two for the ranges that do not fit, and one for asking an empty row its
  // ticks per sample, which still answers 1.
  EXPECT_EQ(log.count("TL internal error"), 6u);
  EXPECT_EQ(fresh.track.getTimelineRange(), Range(0, 0));
}

TEST(TlTrackRow, GapIsReportedOnce) {
  Row row;
  ASSERT_TRUE(row.place(0, 100));
  ASSERT_TRUE(row.place(120, 30));
  vxtest::LogCapture log;
  row.track.validateAccess();
  std::string const bare = log.bare();
  EXPECT_EQ(vxtest::countOf(bare, "*** error ***"), 1u) << bare;
  TlSegment const* a0 = row.track.getAccess(0);
  TlSegment const* a1 = row.track.getAccess(1);
  // The line tells the two neighbours apart by serial, since they share the name access. The frame
  // figures are 0:0 because 100 samples are less than one frame of 48000 / 25 = 1920.
  std::string const expect = "*** error *** access" + std::to_string(a0->getSerial()) + "={0:100s(0:0f)} end(100) != access" +
                             std::to_string(a1->getSerial()) + "={120:30s(0:0f)} start\n";
  EXPECT_EQ(bare, expect);
  EXPECT_EQ(row.track.getTimelineRange(), Range(0, 150));
}

TEST(TlTrackRow, CoverageAndLookups) {
  Row row;
  TestSeg& t1 = row.make(60, 40);
  TestSeg& t2 = row.make(100, 30);
  // Made-up addresses that serve as two distinct ids to compare; nothing may follow them as
  // pointers.
  t1.mediaId = reinterpret_cast<MediaIdRec*>(0x10);
  t2.mediaId = reinterpret_cast<MediaIdRec*>(0x20);
  ASSERT_TRUE(row.place(t1));
  ASSERT_TRUE(row.place(t2));

  // Of two access segments that meet a range, the later one.
  TlSegment* a = row.track.getAccessCovering(Range(90, 20), NoRollout);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getTimelineRange(), Range(100, 30));
  a = row.track.getAccessCovering(Range(60, 1), UseRollout);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getTimelineRange(), Range(60, 40));

  struct Case {
    long long t;
    MediaIdRec* id;
  };
  // Ends are exclusive: 99 belongs to T1 and 100 to T2. From 130 on, past the end of the row, the
  // last segment still answers without a report, while 59, before the row, yields no id and the
  // one error counted below.
  Case const cases[] = {{60, t1.mediaId}, {99, t1.mediaId}, {100, t2.mediaId}, {129, t2.mediaId},
                        {130, t2.mediaId}, {100000, t2.mediaId}, {59, nullptr}};
  vxtest::LogCapture log;
  for (Case const& c : cases) {
    IdMap m = row.track.getIdMapAtTimeline(c.t, NoRollout);
    EXPECT_EQ(m.mediaId, c.id) << c.t;
  }
  EXPECT_EQ(log.count("TL internal error"), 1u);

  // Not covered: null, and with the bit "errors" the track says why.
  EXPECT_EQ(row.track.getAccessCovering(Range(200, 1), NoRollout), nullptr);
  EXPECT_FALSE(log.has("not covered"));
  {
    // The lookup fails with or without the bit; the bit only adds the text. The block keeps its
    // holder to this one call.
    vxtest::DebugValue bit = vxtest::DebugValue::withBit(tlObjDebug, Timeline::TlDbgErrors);
    EXPECT_EQ(row.track.getAccessCovering(Range(200, 1), NoRollout), nullptr);
  }
  EXPECT_TRUE(log.has("TL0.track[0]: range 200:1s(0:0f) not covered by: access[2]={60:40s(0:0f),100:30s(0:0f)}\n"))
      << log.text();

  TlSegmentVec within;
  EXPECT_TRUE(row.track.getAccessWithin(Range(0, 130), within));
  EXPECT_EQ(within.size(), 2u);
  within.reset();
  // 70:10 lies inside the access segment 60:40 but holds no access segment whole, so the answer is
  // false with nothing added.
  EXPECT_FALSE(row.track.getAccessWithin(Range(70, 10), within));
  EXPECT_EQ(within.size(), 0u);
}

TEST(TlTrackRow, Texts) {
  Row audio(dataTypeAudio, videoRate25, 25.0, 2);
  ASSERT_TRUE(audio.place(48000, 96000));
  EXPECT_EQ(vxtest::str(audio.track.getTlName()), "TL0.track[2]");
  Range const within(0, 10);
  struct Case {
    Row* row;
    Range r;
    Range const* within;
    char const* text;
  };
  Row video(dataTypeVideo, videoRate25, 25.0);
  // One tick at rate 25 makes a sample one frame, so the video texts need no second figure in
  // brackets.
  ASSERT_TRUE(video.place(video.make(0, 10, 1, 25)));
  // At 25 frames a second a frame has 1920 samples, so 48000:96000 reads as 25:50f. The outer
  // range is printed as given, not checked: 48000:96000 is nowhere inside 0:10. It is left out
  // when null or equal to the range itself.
  Case const cases[] = {
      {&audio, Range(48000, 96000), nullptr, "48000:96000s(25:50f)"},
      {&audio, Range(48000, 96000), &within, "48000:96000s(25:50f) within 0:10s(0:0f)"},
      {&video, Range(3, 4), &within, "3:4f within 0:10f"},
      {&video, Range(0, 10), &within, "0:10f"},
      {&video, Range(-5, 10), nullptr, "-5:10f"},
  };
  for (Case const& c : cases) EXPECT_EQ(vxtest::str(c.row->track.toString(c.r, c.within)), c.text);

  TlSegment const* a = video.track.getAccess(0);
  std::string const serial = std::to_string(a->getSerial());
  EXPECT_EQ(vxtest::str(a->toString()), "access" + serial + "={0:10f}");
  EXPECT_EQ(vxtest::str(a->toString(Range(2, 3))), "access" + serial + "={2:3f within 0:10f}");
  EXPECT_EQ(vxtest::str(a->getTlName()), "TL0.access" + serial);
  // Serials count up from 1 on each track, segments of every kind alike.
  EXPECT_EQ(video.segs[0]->getSerial(), 1u);
  EXPECT_EQ(a->getSerial(), 2u);
}

TEST(TlTrackRow, AudioAlignment) {
  struct Case {
    MediaVideoRate rate;
    double fps;
    long long sample;   // where the time lands
    long long expect;
  };
  // A frame is 1601.6 samples at 29.97 and 800.8 at 59.94. At 23.976 it is a whole 2002, yet 2 is
  // still drawn to 0, so a whole frame length alone does not decide the rule. The distance counts
  // on both sides: 48002 and 47998 go to 48000, 48003 stays.
  Case const cases[] = {
      {videoRate2997, 30000.0 / 1001, 48002, 48000},  // within 2 of an edge: the edge
      {videoRate2997, 30000.0 / 1001, 47998, 48000},
      {videoRate2997, 30000.0 / 1001, 48003, 48003},
      {videoRate23976, 24000.0 / 1001, 2, 0},
      {videoRate5994, 60000.0 / 1001, 95999, 96000},
      {videoRate25, 25.0, 48002, 48002},                // whole samples per frame: as computed
      {videoRate25, 25.0, 48000, 48000},
      {videoRate25, 25.0, 200000, 200000},              // past the row
  };
  for (Case const& c : cases) {
    Row row(dataTypeAudio, c.rate, c.fps);
    ASSERT_TRUE(row.place(0, 48000));
    ASSERT_TRUE(row.place(48000, 48000));
    EXPECT_EQ(row.track.findAudioAlignment(static_cast<double>(c.sample) / 48000.0), c.expect) << c.sample;
  }
  Row video(dataTypeVideo);
  vxtest::LogCapture log;
  EXPECT_EQ(video.track.findAudioAlignment(1.0), 0);
  EXPECT_TRUE(log.has("TL internal error"));
}

TEST(TlTrackRow, ZeroPoints) {
  Row row;
  row.owner.zeroPoint = 1.5;
  EXPECT_EQ(row.track.calcNextZeroPoint(), 1.5);
  EXPECT_EQ(row.track.calcFirstZeroPoint(), 0.0);
  ASSERT_TRUE(row.place(0, 96000));
  // With a segment on the row the answer is the row's end, 96000 / 48000 = 2.0 seconds, later than
  // the owner's 1.5 that the empty track gave.
  EXPECT_EQ(row.track.calcNextZeroPoint(), 2.0);
}

TEST(TlTrackRow, SubClip) {
  struct Case {
    char const* what;
    Range cut;
    unsigned long long leadIn;
    char const* row;
  };
  // The cut is what stays: 50:150 meets 0:100 in 50:50, and -10:30 ends at 20. With a lead-in of
  // 12 the start moves back to 50 - 12 = 38 and the length grows to 62.
  Case const cases[] = {
      {"tail kept", Range(50, 150), 0, "50:50{T1}"},
      {"head kept", Range(-10, 30), 0, "0:20{T1}"},
      {"inside", Range(10, 20), 0, "10:20{T1}"},
      {"outside", Range(100, 50), 0, ""},
      {"lead-in reaches back", Range(50, 150), 12, "38:62{T1}"},
  };
  for (Case const& c : cases) {
    Row row;
    TestSeg& t1 = row.make(0, 100);
    t1.leadIn = c.leadIn;
    ASSERT_TRUE(row.place(t1));
    // subClip takes this by reference and may raise it; with these segments it must come back as
    // it went in.
    double precharge = 0.25;
    EXPECT_TRUE(row.track.subClip(c.cut, precharge)) << c.what;
    EXPECT_EQ(row.text(), c.row) << c.what;
    EXPECT_EQ(precharge, 0.25) << c.what;
  }
  // An access segment whose children all went empty leaves the row; the
  // others stay in order.
  Row row;
  ASSERT_TRUE(row.place(0, 100));
  ASSERT_TRUE(row.place(40, 20));
  double precharge = 0;
  EXPECT_TRUE(row.track.subClip(Range(50, 50), precharge));
  EXPECT_EQ(row.text(), "50:10{T2,T1},60:40{T1}");
  // A cut that keeps everything keeps every access segment where it was,
  // though a child spans several of them.
  Row whole;
  ASSERT_TRUE(whole.place(0, 100));
  ASSERT_TRUE(whole.place(40, 20));
  EXPECT_TRUE(whole.track.subClip(Range(0, 100), precharge));
  EXPECT_EQ(whole.text(), "0:40{T1},40:20{T2,T1},60:40{T1}");
}

TEST(TlTrackRow, AbsorbAndParents) {
  Row row;
  ASSERT_TRUE(row.place(0, 100));
  ASSERT_TRUE(row.place(40, 20));
  TestSeg& f = row.make(40, 20);
  ASSERT_TRUE(row.place(f));
  EXPECT_EQ(row.text(), "0:40{T1},40:20{T3,T2,T1},60:40{T1}");
  TlSegmentVec parents;
  EXPECT_TRUE(f.getParents(parents));
  EXPECT_EQ(parents.size(), 1u);
  // The two below move from the access segment into T3's own children, in the same order. T1 stays
  // in the first and last access segments, which T3 does not reach.
  EXPECT_TRUE(f.absorbSegmentsBelowThis(2));
  EXPECT_EQ(row.text(), "0:40{T1},40:20{T3},60:40{T1}");
  EXPECT_EQ(row.childrenText(&f), "{T2,T1}");

  // Listing: the access segment, the absorbing segment, its inputs.
  {
    vxtest::LogCapture log;
    row.track.getAccess(1)->list();
    std::vector<std::string> lines = vxtest::linesOf(log.bare());
    ASSERT_EQ(lines.size(), 4u) << log.bare();
    std::string const indents[] = {"  access", "    trkseg", "      trkseg", "      trkseg"};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(indents[i], 0), 0u) << lines[i];
  }

  // Fewer below than asked: what there is; none asked: nothing moves.
  Row two;
  ASSERT_TRUE(two.place(0, 100));
  TestSeg& g = two.make(0, 100);
  ASSERT_TRUE(two.place(g));
  EXPECT_TRUE(g.absorbSegmentsBelowThis(0));
  EXPECT_EQ(two.text(), "0:100{T2,T1}");
  EXPECT_TRUE(g.absorbSegmentsBelowThis(2));
  EXPECT_EQ(two.text(), "0:100{T2}");
  EXPECT_EQ(two.childrenText(&g), "{T1}");

  // On top nowhere: no parents, out untouched, absorbing fails.
  Row under;
  TestSeg& low = under.make(0, 100);
  ASSERT_TRUE(under.place(low));
  ASSERT_TRUE(under.place(0, 100));
  TlSegmentVec out;
  vxtest::LogCapture log;
  // A second segment over the whole of low hides it everywhere, so there is no access segment to
  // absorb in.
  EXPECT_FALSE(low.getParents(out));
  EXPECT_EQ(out.size(), 0u);
  EXPECT_FALSE(low.absorbSegmentsBelowThis(1));
  EXPECT_TRUE(log.has("TL internal error"));
}

TEST(TlTrackRow, AccessReadsAreServedWhole) {
  struct Case {
    char const* what;
    std::vector<ReadAnswer> children;   // top first
    int code;                           // 0: served
    std::vector<int> reads;             // reads each child was asked
  };
  // A refusal passes the read on to the next child, while taking it ends the walk, served or not:
  // the second child is then not asked. Code 1 means no child took the read, code 2 that one took
  // it and did not serve it.
  Case const cases[] = {
      {"top serves", {ReadAnswer::takeAndServe, ReadAnswer::takeAndServe}, 0, {1, 0}},
      {"top refuses, next serves", {ReadAnswer::refuse, ReadAnswer::takeAndServe}, 0, {1, 1}},
      {"top takes without serving", {ReadAnswer::takeWithoutServing, ReadAnswer::takeAndServe}, 2, {1, 0}},
      {"nobody takes", {ReadAnswer::refuse, ReadAnswer::refuse}, 1, {1, 1}},
      {"no children", {}, 1, {}},
  };
  for (Case const& c : cases) {
    Row row;
    // Placed bottom first, so the first of the list ends on top.
    for (size_t i = c.children.size(); i-- > 0;) {
      TestSeg& s = row.make(0, 10);
      s.readAnswer = c.children[i];
      ASSERT_TRUE(row.place(s));
    }
    // In the case without children the row has no access segment, so the read goes to this
    // childless TlSegment.
    AutoRefPtr<TlSegment> bare(new TlSegment(row.track, Range(0, 10)));
    TlSegment const& a = row.track.getNumAccess() ? *row.track.getAccess(0) : *bare;
    MediaSampleInMovie loc;
    MediaIoBuf buf;
    OpResult r = a.vsRead(loc, buf);
    EXPECT_EQ(r.getCode(), c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(r.getType(), OpResult::WarningType) << c.what;
      EXPECT_EQ(vxtest::subsystemOf(r), "Timeline") << c.what;
    }
    // Segments were made bottom first, so child i from the top is segs[size - 1 - i]. With no
    // children the list is empty and the loop does not run.
    for (size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(row.segs[c.children.size() - 1 - i]->reads, c.reads[i]) << c.what << " child " << i;
  }
  // A plain segment cannot read.
  Row row;
  AutoRefPtr<TlSegment> plain(new TlSegment(row.track, Range(0, 1)));
  MediaSampleInMovie loc;
  MediaIoBuf buf;
  bool handled = false;
  EXPECT_EQ(plain->vsRead(loc, buf, handled).getCode(), Timeline::TlInternalError);
  EXPECT_FALSE(handled);
}

TEST(TlTrackRow, DyingSegmentsLeaveTheTimeline) {
  Row row;
  TlSegment* seen = nullptr;
  {
    // The segment is not placed: being made with the track is enough for the owner to hear of its
    // end when the last reference goes with the block.
    AutoRefPtr<TlSegment> s(new TlSegment(row.track, Range(0, 1)));
    seen = s.get();
  }
  ASSERT_EQ(row.owner.removed.size(), 1u);
  EXPECT_EQ(row.owner.removed[0], seen);
}

TEST(TlReports, UserErrorsOnlyWithTheBit) {
  vxtest::LogCapture log;
  EXPECT_FALSE(Timeline::tlReturnUserError(false));
  EXPECT_FALSE(log.has("TL user error"));
  {
    vxtest::DebugValue bit = vxtest::DebugValue::withBit(tlObjDebug, Timeline::TlDbgErrors);
    // Same failing result as before; the bit decides only whether it is logged, so the count below
    // is one for two calls.
    EXPECT_FALSE(Timeline::tlReturnUserError(false));
  }
  EXPECT_EQ(log.count("TL user error\n"), 1u);
  Timeline::tlUnimplemented();
  EXPECT_TRUE(log.has("TL internal error: unimplemented\n"));
  Timeline::internalErrorMethod("?");
  EXPECT_TRUE(log.has("TL internal error: ?\n"));

  struct Case {
    int code;
    char const* text;
  };
  Case const cases[] = {{Timeline::TlInternalError, "internal error"},
                        {Timeline::TlUnknownError, "unknown error"},
                        {Timeline::TlNotImplemented, "functionality not implemented"},
                        {Timeline::TlOutOfRange, "out of range"},
                        {Timeline::TlUnsupported, "operation unsupported"}};
  for (Case const& c : cases) {
    // No message is passed, so the note's text is the standing one for the code. The subsystem is
    // Timeline, which in turn belongs to MediaCore.
    OpResult r = Timeline::tlWarning(c.code, "op");
    EXPECT_EQ(vxtest::subsystemOf(r), "Timeline");
    EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MediaCore"));
    EXPECT_STREQ(r.getNote()->getMessage(), c.text);
    r.discard();
  }
  OpResult e = Timeline::tlResult(OpResult::ErrorType, Timeline::TlUnsupported, "addTrack",
                                  "cannot mix media types on track");
  EXPECT_STREQ(e.getNote()->getMessage(), "cannot mix media types on track");
  e.discard();
}

}  // namespace
