// Ranges, media-id maps and the segment and movie vectors of the timeline.
#include <climits>

#include "tl_testutil.h"

using Timeline::IdMap;
using Timeline::MediaObjVec;
using Timeline::Range;
using Timeline::TlSegment;
using Timeline::TlSegmentVec;
using Timeline::TlTrackDesc;

namespace {

// Checks the timeline's small value types: ranges at their limits, media-id maps that merge clips,
// and vectors that hold an object once. Ranges are compared as start:length text, so a failure
// shows both numbers. The id-map test opens provider movies from generated audio files, because
// equality depends on the movie behind a segment; the segment-vector test gets by with bare
// segments on the fixture's track.
std::string rangeText(Range const& r) { return std::to_string(r.start) + ":" + std::to_string(r.length); }

TEST(TlRange, EdgeCases) {
  struct Case {
    char const* what;
    Range got;
    long long start;
    unsigned long long length;
  };
  // An empty result still has a defined start. Ranges 0:100 and 150:10 share nothing and give
  // 150:0, at the later start. Trimming more than the length stops at the far edge: 0:100 trimmed
  // left by 200 gives 100:0, and 7:100 trimmed right by 200 gives 7:0.
  Case const cases[] = {
      {"intersect overlapping", Range(0, 100).intersect(Range(50, 100)), 50, 50},
      {"intersect apart", Range(0, 100).intersect(Range(150, 10)), 150, 0},
      {"intersect inside", Range(-10, 100).intersect(Range(5, 10)), 5, 10},
      {"trimLeft", Range(0, 100).trimLeft(30), 30, 70},
      {"trimLeft past the end", Range(0, 100).trimLeft(200), 100, 0},
      {"trimRight past the end", Range(7, 100).trimRight(200), 7, 0},
      {"trimRight", Range(7, 100).trimRight(30), 7, 70},
  };
  for (Case const& c : cases) EXPECT_EQ(rangeText(c.got), rangeText(Range(c.start, c.length))) << c.what;

  EXPECT_EQ(Range(10, 0).end(), 10);
  EXPECT_FALSE(Range(10, 0).contains(10LL));
  // The end is exclusive: 10:5 covers 10 to 14, so 15 is outside.
  EXPECT_TRUE(Range(10, 5).contains(10LL));
  EXPECT_FALSE(Range(10, 5).contains(15LL));
  // An empty range sitting exactly on the end, at 100, still counts as contained.
  EXPECT_TRUE(Range(0, 100).contains(Range(100, 0)));
  EXPECT_TRUE(Range(0, 100).contains(Range(0, 100)));
  // 50 + 51 is 101, one past the end.
  EXPECT_FALSE(Range(0, 100).contains(Range(50, 51)));
  EXPECT_FALSE(Range(0, 100).contains(Range(-1, 2)));
  EXPECT_EQ(vxtest::str(Range(-5, 10).toString()), "-5:10");
  EXPECT_TRUE(Range(1, 2) != Range(1, 3));
  EXPECT_FALSE(Range(1, 2) != Range(1, 2));

  // A hostile length whose end would wrap gives the start, and containment
  // never believes a wrapped end.
  Range const huge(LLONG_MAX - 5, 100);
  // The sum would pass LLONG_MAX by 95.
  EXPECT_EQ(huge.end(), LLONG_MAX - 5);
  EXPECT_EQ(Range(0, ULLONG_MAX).end(), 0);
  EXPECT_FALSE(Range(0, 100).contains(huge));
  EXPECT_EQ(Range(0, 10).intersect(huge).length, 0u);
}

// A track over a stand-in timeline, to hang test segments on.
struct ValueFixture {
  // The track is built from the owner, so the owner has to stay declared first.
  tltest::TestOwner owner;
  TlTrackDesc track{owner, 0, dataTypeAudio};
};

TEST(TlIdMap, EqualityAndMerging) {
  // Both files get the same arguments, so the movies differ in identity and not in content.
  std::string const a = tltest::makeSource("ida.wav", "-f lavfi -i sine=r=48000:d=0.2 -c:a pcm_s16le");
  std::string const b = tltest::makeSource("idb.wav", "-f lavfi -i sine=r=48000:d=0.2 -c:a pcm_s16le");
  ASSERT_FALSE(a.empty() || b.empty());
  AutoRefPtr<MediaObj> pa = tltest::openProvider(a);
  AutoRefPtr<MediaObj> pb = tltest::openProvider(b);
  ASSERT_TRUE(pa.get() && pb.get());

  ValueFixture f;
  // t1 and t2 share one movie while t3 has the other; the ranges follow each other without overlap
  // on the one track.
  AutoRefPtr<TlSegment> t1(new tltest::TestSeg(f.track, Range(0, 10), 1, 48000, pa.get()));
  AutoRefPtr<TlSegment> t2(new tltest::TestSeg(f.track, Range(10, 10), 1, 48000, pa.get()));
  AutoRefPtr<TlSegment> t3(new tltest::TestSeg(f.track, Range(20, 10), 1, 48000, pb.get()));
  // Made-up addresses that serve only as two distinct ids; they must never be dereferenced.
  MediaIdRec* const id1 = reinterpret_cast<MediaIdRec*>(0x1000);
  MediaIdRec* const id2 = reinterpret_cast<MediaIdRec*>(0x2000);

  EXPECT_FALSE(IdMap().isValid());
  EXPECT_TRUE(IdMap(id1, 0, *t1).isValid());
  EXPECT_EQ(IdMap(id1, 0, *t1).getBaseTlSeg(), t1.get());

  // Same provider movie through two segments: one media id, whatever clips.
  EXPECT_TRUE(IdMap(id1, 0, *t1) == IdMap(id1, 3, *t2));
  // The media id alone is not enough: with id1 on both sides, a different provider movie makes the
  // maps unequal.
  EXPECT_FALSE(IdMap(id1, 0, *t1) == IdMap(id1, 0, *t3));
  EXPECT_FALSE(IdMap(id1, 0, *t1) == IdMap(id2, 0, *t1));
  EXPECT_TRUE(IdMap::Clip(4, t1.get()) == IdMap::Clip(4, t1.get()));
  EXPECT_FALSE(IdMap::Clip(4, nullptr) == IdMap::Clip(4, t1.get()));
  EXPECT_TRUE(IdMap::Clip(4, nullptr) == IdMap::Clip(4, nullptr));

  IdMap m(id1, 0, *t1);
  EXPECT_TRUE(m.subsumeClips(IdMap(id1, 3, *t2)));
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries[1].clipIndex, 3u);
  EXPECT_EQ(m.entries[1].segment, t2.get());
  // Merging a map into itself must neither double its entries nor trip over the list it is
  // reading.
  EXPECT_TRUE(m.subsumeClips(m));
  EXPECT_EQ(m.entries.size(), 2u);
  EXPECT_TRUE(m.subsumeClips(IdMap(id1, 0, *t1)));
  EXPECT_EQ(m.entries.size(), 2u);
  // A different media id is refused and leaves the two entries as they were.
  EXPECT_FALSE(m.subsumeClips(IdMap(id2, 5, *t3)));
  EXPECT_EQ(m.entries.size(), 2u);
  // Entries without a segment are not taken over.
  IdMap bare;
  bare.mediaId = id1;
  bare.entries.push_back(IdMap::Clip(9, nullptr));
  // The ids match, so this succeeds even though nothing is added.
  EXPECT_TRUE(m.subsumeClips(bare));
  EXPECT_EQ(m.entries.size(), 2u);
  // Copies carry every entry.
  IdMap copy = m;
  EXPECT_EQ(copy.entries.size(), 2u);
  EXPECT_EQ(copy.mediaId, id1);

  MediaObjVec objs;
  objs.addObj(pa);
  objs.addObj(pb);
  objs.addObj(pa);
  // The repeated pa is dropped and keeps its first place.
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0].get(), pa.get());
  EXPECT_EQ(objs[1].get(), pb.get());
}

TEST(TlSegmentVec, UniqueInsertAndAppend) {
  ValueFixture f;
  // All three segments have the same range, so uniqueness here can only come from the object
  // itself.
  AutoRefPtr<TlSegment> s1(new TlSegment(f.track, Range(0, 1)));
  AutoRefPtr<TlSegment> s2(new TlSegment(f.track, Range(0, 1)));
  AutoRefPtr<TlSegment> s3(new TlSegment(f.track, Range(0, 1)));
  TlSegmentVec v;
  v.appendUniq(s1);
  v.appendUniq(s2);
  v.appendUniq(s1);
  // Inserting a segment already present does not move it to the front: the order stays s1, s2.
  v.insertUniq(s2);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].get(), s1.get());
  EXPECT_EQ(v[1].get(), s2.get());
  // A new segment goes in at the front, giving s3, s1, s2.
  v.insertUniq(s3);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].get(), s3.get());
  EXPECT_EQ(v[1].get(), s1.get());
  // Each entry holds one reference.
  EXPECT_EQ(s3->getCount(), 2);
  v.reset();
  EXPECT_EQ(s3->getCount(), 1);
}

}  // namespace
