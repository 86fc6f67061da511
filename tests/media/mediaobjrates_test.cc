// Movie-level answers over tracks and clips: rates, lengths, GOP length,
// containment, encoding, track numbering, receiving another movie's samples
// and the sync adjustment of old files.
#include <gtest/gtest.h>

#include "testformat.h"

namespace {

using tfmt::clipParam;
using tfmt::TestClip;
using tfmt::TestObj;
using tfmt::TestTrack;
// Checks what a movie works out from its tracks and clips. The tests build movies from doubles
// whose rates, containers, encodings and ids can be set directly, then compare the movie's answer
// with a fixed value. Where a table is used, its rows cover ordinary and edge input, and rows that
// need a movie of their own build a fresh one, so no state passes from row to row. Output
// arguments are often seeded with odd values to show whether a call wrote them.
typedef FixedPoint<16u> Fixed;

// 29.97 and 30000/1001 (29.97003) are different numbers but must give the same rate, so the match
// cannot be an exact comparison with one of them. 26 is near 25 and still matches nothing.
TEST(MediaObjRates, VideoRatesFromFrameRates) {
  struct Case {
    Fixed frameRate;
    MediaVideoRate rate;
  } const cases[] = {
      {Fixed(29.97), videoRate2997},       {Fixed(30), videoRate30},
      {Fixed(59.94), videoRate5994},       {Fixed(26), videoRateUnknown},
      {Fixed(30000) / 1001, videoRate2997}, {Fixed(24000) / 1001, videoRate23976},
      {Fixed(60000) / 1001, videoRate5994}, {Fixed(25), videoRate25},
      {Fixed(50), videoRate50},            {Fixed(24), videoRate24},
      {Fixed(60), videoRate60},
  };
  for (Case const& c : cases) EXPECT_EQ(MediaObj::getVideoRate(c.frameRate), c.rate) << c.frameRate.doubleValue();
  // The seeds add up to 15, so the sum below shows that a refused rate leaves both outputs as they
  // were.
  unsigned sampleRate = 7, ticks = 8;
  EXPECT_FALSE(MediaObj::getSampleRateAndTicks(static_cast<MediaVideoRate>(9), sampleRate, ticks));
  EXPECT_EQ(sampleRate + ticks, 15u);
  EXPECT_TRUE(MediaObj::getSampleRateAndTicks(videoRate23976, sampleRate, ticks));
  EXPECT_EQ(sampleRate, 24000u);
  EXPECT_EQ(ticks, 1001u);
  EXPECT_EQ(MediaObj::getRealVideoRate(static_cast<MediaVideoRate>(9)), Fixed(1));
  EXPECT_EQ(MediaObj::getRealVideoRate(videoRate50), Fixed(50));
}

TEST(MediaObjRates, MovieRatesAndLengths) {
  TestObj none;
  none.setDefaultVideoRate(videoRateUnknown);
  EXPECT_EQ(none.getRealVideoRate(), Fixed(29.97));   // the double, not 30000/1001
  EXPECT_EQ(none.getVideoRate(), videoRateUnknown);
  EXPECT_EQ(none.getMaxLength(), Fixed());
  none.inheritVideoRate(videoRate50);
  none.inheritVideoRate(videoRate25);   // only while it has none
  EXPECT_EQ(none.getDesc().standard, videoRate50);
  EXPECT_EQ(none.getRealVideoRate(), Fixed(50));
  // With no tracks the call fails and still writes all ones, so a caller must look at the return
  // value before using the length.
  unsigned long long final = 0;
  EXPECT_FALSE(none.getFinalFrameLength(final));
  EXPECT_EQ(final, 0xFFFFFFFFFFFFFFFFull);

  TestObj movie(MediaObj::noCacheRef, fileTypeMov, 30000, true);
  TestTrack& video = movie.addTrack(dataTypeVideo, encodingMpeg, 30000, 1001, 0);
  TestTrack& audio = movie.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 0);
  EXPECT_EQ(movie.getVideoRate(), videoRate2997);   // from the first clip's rate
  // The movie counts 30000 units a second and a video frame lasts 1001 of them, so 30030 units are
  // 30030 / 1001 = 30 frames.
  video.updateDecodedLength(30030);
  EXPECT_EQ(movie.getFrameLength(), 30u);
  EXPECT_EQ(movie.getMaxLength(), Fixed(Fixed::MaxValue) / 48000u);   // the least of the tracks'
  EXPECT_TRUE(movie.notifyLength(audio));
  EXPECT_EQ(movie.getDesc().length, 0u);
  movie.setDefaultVideoRate(videoRate25);
  EXPECT_EQ(audio.clip(0).defaultRateCalls, 1);
  // Both tracks need the video rate before the precharges below can be compared, because the movie
  // counts them in video frames.
  video.inheritVideoRate(videoRate2997);
  audio.inheritVideoRate(videoRate2997);
  video.clip(0).getEdit(0)->setPrecharge(1);      // one frame
  // At 48000 Hz the first three frames hold 1600 + 1602 + 1602 = 4804 samples. The movie answers
  // with the larger precharge, 3 from audio against 1 from video.
  audio.clip(0).getEdit(0)->setPrecharge(4804);   // three frames of audio
  EXPECT_EQ(movie.getMoviePrecharge(), 3u);
  EXPECT_EQ(movie.getSyncAdjustedFrame(10, 0), 10u);
  video.setSyncAdjustment(-2);
  EXPECT_EQ(movie.getSyncAdjustedFrame(10, 0), 8u);
  // The second argument is a lower bound: 10 - 2 = 8 lies below 9, and the frame then comes back
  // unadjusted as 10, not clamped to 9.
  EXPECT_EQ(movie.getSyncAdjustedFrame(10, 9), 10u);
  // The capacity reaches the clip in the movie's units, 60060, and is not turned into 60 frames.
  movie.adviseCapacity(60060);
  EXPECT_EQ(video.clip(0).advisedCapacity, 60060);
  EXPECT_EQ(movie.getUserDataTrack(5), nullptr);
  EXPECT_EQ(movie.getUserDataTrack(0, true), nullptr);
}

// The length is (P + 1) x (B + 1), with an absent count taken as 0: 4 and 2 give 5 x 3 = 15, and 2
// B pictures alone give 1 x 3 = 3. With both absent the length is 0, meaning not known. Precharge
// needs a length above 1, so a GOP of a single picture has none.
TEST(MediaObjRates, GopLengthFromPictureCounts) {
  struct Case {
    int p, b;   // -1: absent
    unsigned gop;
    bool precharge;
  } const cases[] = {{4, 2, 15, true}, {-1, 2, 3, true}, {4, -1, 5, true}, {-1, -1, 0, false}, {0, -1, 1, false}};
  for (Case const& c : cases) {
    TestObj obj;
    TestTrack& t = obj.addTrack(dataTypeVideo, encodingMpeg);
    t.ownProperties = true;
    // Leaving the property unset is not the same as setting 0: a P count of 0 alone gives length
    // 1, no counts at all give 0.
    if (c.p >= 0) t.properties.set(MediaProperty(MediaPropertyEnum::propPPictCount, static_cast<unsigned>(c.p))).discard();
    if (c.b >= 0) t.properties.set(MediaProperty(MediaPropertyEnum::propBPictCount, static_cast<unsigned>(c.b))).discard();
    EXPECT_EQ(obj.getMovieGopLength(), c.gop) << c.p << "," << c.b;
    // The seed shows that the length is written even when the answer is false.
    unsigned gop = 99;
    EXPECT_EQ(obj.canPrecharge(gop), c.precharge);
    EXPECT_EQ(gop, c.gop);
    EXPECT_EQ(obj.canPrecharge(), c.precharge);
  }
}

// Containment is not a plain OR of the tracks' values: 1 and 2 combine to 3, but 2 followed by 3
// stays 2. The encoding depends on track order: a track without clips is passed over when it comes
// first, but makes the result mixed when it comes after an MPEG track.
TEST(MediaObjRates, ContainmentAndEncodingOverTracks) {
  struct Case {
    char const* what;
    std::vector<unsigned> containers;   // one track each; 99: a track without clips
    std::vector<MediaEncodingType> encodings;
    unsigned containment;
    MediaEncodingType encoding;
  } const cases[] = {
      {"byRef, embedded", {1, 2}, {encodingMpeg, encodingMpeg}, 3, encodingMpeg},
      {"none, byRef", {0, 1}, {encodingMpeg, encodingPcm}, 1, encodingMixed},
      {"embedded, mixed", {2, 3}, {encodingMpeg, encodingMpeg}, 2, encodingMpeg},
      {"no clips first", {99, 2}, {encodingPcm, encodingMpeg}, 2, encodingMpeg},
      {"no clips last", {2, 99}, {encodingMpeg, encodingPcm}, 2, encodingMixed},
  };
  for (Case const& c : cases) {
    TestObj obj;
    for (size_t i = 0; i < c.containers.size(); ++i) {
      // The encoding listed for such a track goes unused, since there is no clip to carry it.
      if (c.containers[i] == 99) {
        obj.addEmptyTrack(dataTypeVideo);
        continue;
      }
      TestTrack& t = obj.addTrack(dataTypeVideo, c.encodings[i]);
      t.clip(0).setContainer(static_cast<MediaContainment>(c.containers[i]));
    }
    EXPECT_EQ(obj.getContainment(), c.containment) << c.what;
    EXPECT_EQ(obj.calcEncoding(), c.encoding) << c.what;
  }
  // Fixed once the movie has a length.
  TestObj obj(MediaObj::noCacheRef, fileTypeMov, 1000, true);
  TestTrack& t = obj.addTrack(dataTypeVideo, encodingDv);
  t.updateDecodedLength(5);
  EXPECT_EQ(obj.getContainment(), containmentEmbedded);
  // Neither a new container nor an emptied clip changes the answer already given while the movie
  // had a length.
  t.clip(0).setContainer(containmentByRef);
  t.clip(0).setSamples(0);
  EXPECT_EQ(obj.getContainment(), containmentEmbedded);
  MediaIdRec* a = MediaFileList::toId(0);
  t.clip(0).setMediaId(a);
  EXPECT_EQ(obj.commonId(), a);
  // A second clip with another id leaves the movie without a common one, so the answer turns from
  // that id to null.
  obj.addTrack(dataTypeAudio, encodingPcm).clip(0).setMediaId(MediaFileList::toId(1));
  EXPECT_EQ(obj.commonId(), nullptr);
  EXPECT_EQ(obj.getVideoSequenceCoding(), sequenceIntra);
  t.clip(0).setSequenceCoding(sequenceLongGop);
  EXPECT_EQ(obj.getVideoSequenceCoding(), sequenceLongGop);
}

// A track number holds the kind in its upper 16 bits and the count within that kind in the lower
// 16. The walk goes by kind, so the video track at index 1 comes before the audio tracks at 0 and
// 2.
TEST(MediaObjRates, TracksNumberedByKind) {
  TestObj obj;
  obj.addTrack(dataTypeAudio, encodingPcm);
  obj.addTrack(dataTypeVideo, encodingDv);
  obj.addTrack(dataTypeAudio, encodingPcm);
  struct Step {
    uint32_t e;
    unsigned index;
  } const walk[] = {{0x10000, 1}, {0x20000, 0}, {0x20001, 2}, {0xFFFFFFFF, 0xFFFFFFFF}};
  // Zero starts the walk and each result is fed back in; all ones, in both number and index, mark
  // its end.
  MediaTrackEnum e = static_cast<MediaTrackEnum>(0);
  for (Step const& s : walk) {
    unsigned index = 77;
    e = obj.getNext(e, index);
    EXPECT_EQ(static_cast<uint32_t>(e), s.e);
    EXPECT_EQ(index, s.index);
  }
  // With 3 in the upper half, the lower half comes back as the index itself. 0x20002 asks for a
  // third audio track, which this movie does not have.
  EXPECT_EQ(obj.getTrackIndex(static_cast<MediaTrackEnum>(0x30002)), 2u);
  EXPECT_EQ(obj.getTrackIndex(static_cast<MediaTrackEnum>(0x20002)), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(obj.getTrackEnum(2)), 0x20001u);
  // An index past the last track gives 0, not the all ones that end a walk.
  EXPECT_EQ(static_cast<uint32_t>(obj.getTrackEnum(5)), 0u);
  EXPECT_EQ(obj.getTrack(static_cast<MediaTrackEnum>(0x20001)), obj.getTrack(2u));
  EXPECT_EQ(obj.getTrack(static_cast<MediaTrackEnum>(0x10001)), nullptr);
  EXPECT_EQ(static_cast<TestTrack*>(obj.getTrack(2u))->getTrackEnum(), encodeMte(dataTypeAudio, 1));
}

// A source may have fewer tracks than the receiver, but each of its tracks needs a counterpart of
// its kind. The row with two audio tracks has no clips at all, so it is the layout alone that is
// refused.
TEST(MediaObjRates, ReceivingAnotherMoviesSamples) {
  TestObj mine;
  mine.addTrack(dataTypeVideo, encodingDv);
  mine.addTrack(dataTypeAudio, encodingPcm, 48000, 1);
  struct Case {
    char const* what;
    std::vector<MediaDataType> tracks;
    bool withClips;
    bool accepted;
    MediaEncodingType encoding;
  } const cases[] = {
      {"same layout", {dataTypeVideo, dataTypeAudio}, true, true, encodingMixed},
      {"video only", {dataTypeVideo}, true, true, encodingDv},
      {"a second audio track", {dataTypeVideo, dataTypeAudio, dataTypeAudio}, false, false, encodingUnknown},
      {"counterparts without clips", {dataTypeVideo, dataTypeAudio}, false, true, encodingUnknown},
  };
  for (Case const& c : cases) {
    TestObj source;
    for (MediaDataType type : c.tracks) {
      if (!c.withClips) source.addEmptyTrack(type);
      else if (type == dataTypeVideo) source.addTrack(type, encodingDv);
      else source.addTrack(type, encodingPcm, 48000, 1);
    }
    // No row expects this seed, so an accepted source must have written the encoding.
    MediaEncodingType e = encodingAvc;
    EXPECT_EQ(mine.canReceive(source, e), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(e, c.encoding) << c.what;
    }
  }
  TestObj other;
  other.addTrack(dataTypeVideo, encodingDv, 25, 1);   // another clock
  MediaEncodingType e;
  EXPECT_FALSE(mine.canReceive(other, e));
  // The rule is not symmetric: a source track without clips was accepted above, a receiving track
  // without clips is refused.
  TestObj empty;
  empty.addEmptyTrack(dataTypeVideo);
  TestObj fromVideo;
  fromVideo.addTrack(dataTypeVideo, encodingDv);
  EXPECT_FALSE(empty.canReceive(fromVideo, e));   // this track has no clips
}

TEST(MediaObjRates, SyncAdjustmentsOfOldFiles) {
  struct Case {
    char const* what;
    bool vexmar;
    SwVersion layer;
    std::vector<MediaEncodingType> tracks;
    std::vector<int> adjustments;
  } const cases[] = {
      {"5.3 with MPEG", true, SwVersion(5, 3, 0, 0),
       {encodingMpeg, encodingVbi, encodingVbi, encodingS436mAnc}, {0, 0, 1, 1}},
      {"unknown layer", true, SwVersion(), {encodingMpeg, encodingS436mVbi}, {0, 1}},
      {"5.4.0.0", true, SwVersion(5, 4, 0, 0), {encodingMpeg, encodingVbi, encodingVbi}, {0, 0, 0}},
      {"no MPEG", true, SwVersion(5, 3, 0, 0), {encodingDv, encodingVbi}, {0, 0}},
      {"another maker", false, SwVersion(5, 3, 0, 0), {encodingMpeg, encodingVbi}, {0, 0}},
  };
  for (Case const& c : cases) {
    TestObj obj;
    obj.vexmar = c.vexmar;
    obj.layerVersion = c.layer;
    for (MediaEncodingType e : c.tracks) obj.addTrack(dataTypeVideo, e);
    obj.beginMorph();
    obj.endMorph();   // the last morph end computes them
    for (size_t i = 0; i < c.tracks.size(); ++i)
      EXPECT_EQ(obj.getTrack(static_cast<unsigned>(i))->getSyncAdjustment(), c.adjustments[i]) << c.what << " " << i;
  }
}

}  // namespace
