// Clips: defaults and copies, conversions, placing play requests with the
// sync adjustment, compatibility, texts, clips made from other clips, black
// and repeat frames, and values from damaged files.
#include <gtest/gtest.h>

#include <algorithm>

#include "vxtest.h"
#include "media_doubles.h"
#include "media/mediacoreerror.h"
#include "testformat.h"

namespace {

using tfmt::clipParam;
using tfmt::TestClip;
using tfmt::TestObj;
using tfmt::TestTrack;
typedef FixedPoint<16u> Fixed;

// A clip of the base's own defaults: no lookup, no edits.
class BareClip : public MediaClipDesc {
public:
  // The track is kept by reference and must outlive the clip. The tests get this by declaring the
  // movie that holds the track first.
  explicit BareClip(TestTrack& track) : MediaClipDesc(containmentByRef), track_(track) {}
  // Leaves out `reported`, which starts at 0 in the copy. A length found in the copy's base part
  // must therefore have come from the source.
  BareClip(BareClip const& o) : MediaClipDesc(o), track_(o.track_) {}
  MediaTrackDesc* getTrack() override { return &track_; }
  MediaOffsetLookup* getLookup() override { return nullptr; }
  MediaTrackDesc const* getTrack() const override { return &track_; }
  MediaOffsetLookup const* getLookup() const override { return nullptr; }
  // Forwards to the base so that the base's own answer, code 1, is what the test sees.
  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 0; }
  MediaEditDesc* getEdit(unsigned) override { return nullptr; }
  MediaEditDesc const* getEdit(unsigned) const override { return nullptr; }
  unsigned indexOf() const override { return 0; }
  // Returns a number the test can set, which shows whether the base calls this override or uses a
  // stored length.
  unsigned long long getLength() const override { return reported; }
  unsigned long long reported = 0;

private:
  TestTrack& track_;
};

TEST(MediaClipDesc, DefaultsAndCopies) {
  TestObj obj;
  TestTrack& track = obj.addEmptyTrack(dataTypeVideo);
  BareClip clip(track);
  EXPECT_EQ(clip.getSampleRate(), 1u);
  EXPECT_EQ(clip.getTicksPerSample(), 1u);
  EXPECT_EQ(clip.getStripe(), 2u);
  EXPECT_EQ(clip.getEndian(), endianBig);
  EXPECT_EQ(clip.getRollout(), 0u);
  EXPECT_EQ(clip.getTargetRollout(), 0u);
  EXPECT_EQ(clip.getMediaRate(), Fixed(1));
  EXPECT_EQ(clip.getRealClip(), &clip);
  EXPECT_FALSE(clip.setRealClip(clip));
  // Two marker values: a refused getInOut must leave the caller's variables alone.
  unsigned in = 7, out = 8;
  EXPECT_FALSE(clip.getInOut(in, out));
  EXPECT_EQ(in, 7u);
  // Without a lookup there is no parameter set: id 0, and no lookup work.
  EXPECT_EQ(clip.getParamId(), 0u);
  EXPECT_FALSE(clip.appendLookupChain(nullptr));
  EXPECT_EQ(clip.adviseLookAhead(MediaPlayReq(), false, 0).getCode(), 1);
  EXPECT_EQ(clip.setParam(clipParam(dataTypeVideo, encodingDv, 25, 1)).getCode(), 1);
  // The result starts with another warning, code 42, so the checks below show that the failed
  // placement replaced it.
  OpResult r(OpResult::WarningType, 42, mediaCoreOpSubsystem);
  MediaSampleInMovie where;
  // Without a lookup nothing is placed, and the answer says why.
  EXPECT_FALSE(clip.getMediaOffset(MediaPlayReq(3, 1, MediaAgent(), false), where, r));
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  EXPECT_EQ(vxtest::textOf(r), "no offset lookup");
  r.discard();
  // With no lookup the locator stays unset. A lookup that refuses is different: by then the
  // locator has been filled.
  EXPECT_EQ(where.track, MediaSampleInMovie::kUnset);

  clip.setMediaId(MediaFileList::toId(0));
  clip.setEncoding(encodingMpeg);
  clip.setBitrate(9);
  clip.reported = 77;
  BareClip copy(clip);
  // The media id is the one value set above that the copy drops; encoding and bitrate carry over.
  EXPECT_EQ(copy.getMediaId(), nullptr);
  EXPECT_EQ(copy.getEncoding(), encodingMpeg);
  EXPECT_EQ(copy.getBitrate(), 9u);
  EXPECT_EQ(copy.MediaClipDesc::getLength(), 77u);   // through the source's own getLength

  // Clips with a lookup share the id of matching parameters.
  TestTrack& audio = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 10);
  TestClip& second = audio.addClip(clipParam(dataTypeAudio, encodingPcm, 48000, 1), 10);
  EXPECT_NE(audio.clip(0).getParamId(), 0u);
  EXPECT_EQ(audio.clip(0).getParamId(), second.getParamId());
}

TEST(MediaClipDesc, ConversionsBetweenClocks) {
  TestObj obj;
  TestClip& c = obj.addTrack(dataTypeVideo, encodingDv, 30000, 1001).clip(0);
  // 1001 × 90000 / 30000 = 3003, and the next line goes back the same way.
  EXPECT_EQ(c.convertTo(Fixed(1001), 90000), Fixed(3003));
  EXPECT_EQ(c.convertFrom(Fixed(3003), 90000), Fixed(1001));
  // With 16 fraction bits, 2^46 already reaches bit 62 of a 64-bit value, so multiplying by 30000
  // would overflow. Equal clocks must return before any arithmetic.
  Fixed huge(1LL << 46);
  EXPECT_EQ(c.convertTo(huge, 30000), huge);   // same clock: unchanged
  Fixed wide(1LL << 40);                        // 40 integer bits: divide first
  // Multiplying first would need about 50 integer bits, more than the 47 there are. The expected
  // value divides first as well, because the order changes what is lost to rounding.
  EXPECT_EQ(c.convertTo(wide, 1000), wide / Fixed(30000) * Fixed(1000));
  // The source clock may also be a Fixed: 10 × 30000 / 5 = 60000.
  EXPECT_EQ(c.convertFrom(Fixed(10), Fixed(5)), Fixed(60000));
  EXPECT_EQ(c.getMediaRate(), Fixed(30000) / 1001);
  c.setSamples(30);
  // Without a value to convert, the clip's own length is converted: 30 samples × 1001 ticks × 1000
  // / 30000 = 1001.
  EXPECT_EQ(c.convertTo(1000), Fixed(30 * 1001) * Fixed(1000) / Fixed(30000));
  // 2 × 30000 / 1001 is 59.94, and the answer is 60, so the sample number is rounded and not cut
  // off.
  EXPECT_EQ(c.getSampleAt(Fixed(2)), 60);
  EXPECT_FALSE(c.varyingAudioSamplesPerFrame());
  TestTrack& audio = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1);
  // At 25 frames a second, 48000 / 25 = 1920 samples fall on each frame. At 29.97 it is 48000 ×
  // 1001 / 30000 = 1601.6, so the count has to vary from frame to frame.
  audio.inheritVideoRate(videoRate25);
  EXPECT_FALSE(audio.clip(0).varyingAudioSamplesPerFrame());
  TestTrack& ntsc = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1);
  ntsc.inheritVideoRate(videoRate2997);
  EXPECT_TRUE(ntsc.clip(0).varyingAudioSamplesPerFrame());
}

// Answers every sample with its own number and second number 4 lower, and
// remembers what it was asked.
class AskedLookup : public mediatest::ClipLookup {
public:
  explicit AskedLookup(MediaClipDesc& clip) : ClipLookup(&clip) {}
  bool getMediaOffset(MediaPlayReq const& q, MediaSampleDesc& d, OpResult& r) const override {
    // Recorded before the refusal check, so a refused request is remembered too.
    asked = q.sample;
    if (refuse) {
      r = OpResult(OpResult::WarningType, 13, mediaCoreOpSubsystem);
      return false;
    }
    d.set(1, static_cast<unsigned long long>(q.sample), 10, 20u, 0, false);
    d.dataSample = static_cast<unsigned long long>(q.sample) - 4;
    return true;
  }
  // Mutable because the lookup is asked through a const method; -1 means not asked yet.
  mutable long long asked = -1;
  bool refuse = false;
};

TEST(MediaClipDesc, PlayRequestsThroughTheLookupWithSyncAdjustment) {
  TestObj obj;
  obj.allocMediaId("/nonexistent/movie.dv");
  TestTrack& track = obj.addTrack(dataTypeVideo, encodingDv);
  // addTrack has already made clip 0, so this one is clip 1, the number the locator must report.
  TestClip& clip = track.addClip(clipParam(dataTypeVideo, encodingDv, 1000, 40), 25);
  clip.setMediaId(obj.getMediaId(0));
  // The plain pointer is kept so the test can read `asked` and switch on `refuse` while the clip
  // uses the lookup.
  AskedLookup* lookup = new AskedLookup(clip);
  clip.setLookup(lookup);
  track.setSyncAdjustment(2);
  int token = 0;
  tfmt::Agent agent(&token);
  // Both entry points must apply the same adjustment and fill in the same locator.
  for (bool frameInfo : {false, true}) {
    MediaSampleInMovie where;
    OpResult r;
    MediaPlayReq q(100, 1, agent.get(), false);
    bool found = frameInfo ? clip.getFrameInfo(q, where, r) : clip.getMediaOffset(q, where, r);
    ASSERT_TRUE(found);
    // The adjustment of 2 is added before the lookup is asked, 100 + 2 = 102, and taken off both
    // numbers in the answer: 102 - 2 = 100 for the sample and 98 - 2 = 96 for the data sample.
    EXPECT_EQ(lookup->asked, 102);
    EXPECT_EQ(where.sample, 100u);
    EXPECT_EQ(where.dataSample, 96u);
    EXPECT_EQ(where.mediaId, obj.getMediaId(0));
    EXPECT_EQ(where.track, 0u);
    EXPECT_EQ(where.clip, 1u);
    EXPECT_TRUE(where.closeOther);   // the track has two clips
    EXPECT_EQ(where.agent, agent.get());
  }
  // A negative adjustment moves the lookup's sample back; a note the
  // caller's result held before is gone after a placement.
  track.setSyncAdjustment(-3);
  {
    MediaSampleInMovie where;
    OpResult r(OpResult::WarningType, 42, mediaCoreOpSubsystem);
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(100, 1, MediaAgent(), false), where, r));
    // 100 - 3 = 97 is asked, and the lookup answers 97 and 93. Taking off -3 gives 100 and 96, the
    // same as with the positive adjustment.
    EXPECT_EQ(lookup->asked, 97);
    EXPECT_EQ(where.sample, 100u);
    EXPECT_EQ(where.dataSample, 96u);
    EXPECT_TRUE(r);
    EXPECT_EQ(r.getNote(), nullptr);
  }
  lookup->refuse = true;
  MediaSampleInMovie where;
  OpResult r;
  EXPECT_FALSE(clip.getMediaOffset(MediaPlayReq(5, 1, MediaAgent(), false), where, r));
  // The lookup's own code reaches the caller unchanged.
  EXPECT_EQ(r.getCode(), 13);
  EXPECT_EQ(where.clip, 1u);   // the locator is filled already
}

// A movie whose path changes once, as a rename on another thread would
// change it, just after a placement has read it.
class RenamedWhileRead : public TestObj {
public:
  // Plays the other thread's part on this one, so the timing is the same on every run: it reads
  // the old path, makes the change, then returns the old path. The caller thus holds a value that
  // is already out of date.
  OsPathId getPathId() const override {
    OsPathId const seen = TestObj::getPathId();
    if (renameTo != 0) {
      OsPathId const to(renameTo);
      // Cleared before the path is set, so the change happens once even if setting it reads the
      // path again.
      renameTo = 0;
      const_cast<RenamedWhileRead*>(this)->setCacheId(to);
    }
    return seen;
  }
  mutable unsigned long long renameTo = 0;
};

// A change of the movie's path that lands while a placement resolves its
// clip's place (between reading the path and keeping what it read) leaves
// no stale path for the placements after it.
TEST(MediaClipDesc, APathChangedWhilePlacingIsTheOneThatFollows) {
  for (bool frameInfo : {false, true}) {
    SCOPED_TRACE(frameInfo ? "getFrameInfo" : "getMediaOffset");
    RenamedWhileRead obj;
    obj.allocMediaId("/nonexistent/movie.dv");
    TestClip& clip = obj.addTrack(dataTypeVideo, encodingDv).clip(0);
    clip.setMediaId(obj.getMediaId(0));
    clip.setLookup(new AskedLookup(clip));
    obj.setCacheId(OsPathId(0x10));
    // Armed after the setup, so that no earlier read of the path uses up the change.
    obj.renameTo = 0x20;
    // Each placement gets a new locator and result, so a stale path can only come from what the
    // clip or the movie has kept.
    auto place = [&](long long sample) {
      MediaSampleInMovie where;
      OpResult r;
      MediaPlayReq q(sample, 1, MediaAgent(), false);
      EXPECT_TRUE(frameInfo ? clip.getFrameInfo(q, where, r) : clip.getMediaOffset(q, where, r)) << sample;
      return where.pathId.getId();
    };
    // The first placement read the path before it changed.
    EXPECT_EQ(place(0), 0x10u);
    // Shows that the change really landed during the first placement.
    EXPECT_EQ(obj.renameTo, 0u);
    // A placement that kept 0x10 without noticing the change would return it here. The third one
    // repeats the check on whatever the second has kept.
    EXPECT_EQ(place(1), 0x20u);
    EXPECT_EQ(place(2), 0x20u);
    // Puts the path id back to 0 while the movie is still alive, so its destructor does not meet a
    // number the test chose.
    obj.setCacheId(OsPathId(0));
  }
}

TEST(MediaClipDesc, CanReceiveComparesTheEssenceOnly) {
  // `change` is applied to the offered clip only, and `mine` is the scan type of the receiving
  // clip. Both clips start out alike, so each row tests a single difference.
  struct Case {
    char const* what;
    void (*change)(MediaClipDesc&);
    MediaVideoScanType mine;
    bool accepted;
  } const cases[] = {
      {"bitrate", [](MediaClipDesc& c) { c.setBitrate(1); }, scanUnknown, true},
      {"container", [](MediaClipDesc& c) { c.setContainer(containmentByRef); }, scanUnknown, true},
      {"scan 0 against 2", [](MediaClipDesc& c) { c.setVscan(scanProgressive); }, scanUnknown, true},
      {"scan 1 against 2", [](MediaClipDesc& c) { c.setVscan(scanProgressive); }, scanInterlaced, false},
      {"encoding", [](MediaClipDesc& c) { c.setEncoding(encodingMpeg); }, scanUnknown, false},
      {"sample rate", [](MediaClipDesc& c) { c.setSampleRate(44100); }, scanUnknown, false},
      {"channels", [](MediaClipDesc& c) { c.setChannels(6); }, scanUnknown, false},
      {"endian", [](MediaClipDesc& c) { c.setEndian(endianLittle); }, scanUnknown, false},
      {"sequence", [](MediaClipDesc& c) { c.setSequenceCoding(sequenceLongGop); }, scanUnknown, false},
  };
  for (Case const& c : cases) {
    TestObj obj;
    TestClip& mine = obj.addTrack(dataTypeVideo, encodingDv).clip(0);
    TestClip& other = obj.addTrack(dataTypeVideo, encodingDv).clip(0);
    // An unknown scan type on the receiving side accepts a progressive clip, while interlaced
    // against progressive is refused.
    mine.setVscan(c.mine);
    c.change(other);
    EXPECT_EQ(mine.canReceive(other), c.accepted) << c.what;
  }
}

TEST(MediaClipDesc, OneLineDescriptions) {
  TestObj obj;
  MediaClipParam pcm = clipParam(dataTypeAudio, encodingPcm, 48000, 1);
  pcm.channels = 2;
  pcm.endian = endianLittle;
  pcm.bitsPerUnit = 24;
  OpResult r;
  // createTrack adds no clip of its own, so the first addClip below becomes clip 0.
  TestTrack& audio = *static_cast<TestTrack*>(obj.createTrack(pcm, r));
  audio.addClip(pcm, 96000);
  MediaClipParam aac = clipParam(dataTypeAudio, encodingAac, 48000, 1024);
  aac.channels = 2;
  audio.addClip(aac, 10);

  MediaClipParam mpeg = clipParam(dataTypeVideo, encodingMpeg, 30000, 1001, 100, videoRate2997);
  mpeg.width = 1920;
  mpeg.height = 1080;
  mpeg.chroma = chroma420;
  mpeg.vscan = scanInterlaced;
  mpeg.sequenceCoding = sequenceLongGop;
  mpeg.bitrate = 50000000;
  TestTrack& video = *static_cast<TestTrack*>(obj.createTrack(mpeg, r));
  video.addClip(mpeg, 3);
  // Copies the long-gop coding as well, yet the expected text for dv does not show it. The chroma
  // value 9 has no name and prints as "?".
  MediaClipParam odd = mpeg;
  odd.encoding = encodingDv;
  odd.chroma = static_cast<MediaChromaSample>(9);
  video.addClip(odd, 0);

  struct Case {
    MediaClipDesc const& clip;
    char const* text;
  } const cases[] = {
      {audio.clip(0), "audio,pcm,2chan,48khz,lendian,24bpu,0bps,len=96000"},
      {audio.clip(1), "audio,aac,2chan,48000/1024hz,bendian,0bpu,0bps,len=10"},
      {video.clip(0), "video,mpeg,1920x1080,30000/1001hz,ntsc,4:2:0,interlaced,long-gop,0bpu,50000000bps,len=3"},
      {video.clip(1), "video,dv,1920x1080,30000/1001hz,ntsc,?,interlaced,0bpu,50000000bps,len=0"},
  };
  for (Case const& c : cases) EXPECT_STREQ(c.clip.toString().get(), c.text);
}

TEST(MediaClipDesc, ClipsFromOtherClips) {
  TestObj source;
  TestTrack& from = source.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 100, 4);
  // The numbers agree with each other: 100 samples of 4 bytes starting at 64 end at 464. The base
  // offset of 64 shows later that the summary was copied along with the parameters.
  from.clip(0).getLookup()->update(MediaOffsetSummary(4, 64, 100, 464, false)).discard();
  TestObj dest;
  OpResult r;
  // The movie checks the containment before making a clip, and the note names both the requested
  // kind and the required one.
  EXPECT_EQ(dest.createClip(from, containmentByRef, r), nullptr);
  EXPECT_EQ(r.getCode(), 17);
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_STREQ(r.getNote()->getText(), "\"byRef\" containment requested, \"embedded\" required");
  MediaTrackDesc* made = dest.createClip(from, containmentEmbedded, r);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->getNumClips(), 1u);
  EXPECT_EQ(made->getClip(0)->getSampleRate(), 48000u);
  EXPECT_EQ(made->getClip(0)->getLookup()->getSummary().baseOffset, 64u);

  TestTrack& empty = source.addEmptyTrack(dataTypeAudio);
  EXPECT_EQ(dest.createClip(empty, containmentEmbedded, r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  // A source clip without a lookup has no parameters to copy.
  TestTrack& bare = source.addEmptyTrack(dataTypeVideo);
  BareClip noLookup(bare);
  EXPECT_EQ(made->createClip(noLookup, containmentEmbedded, r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  MediaTrackDesc* copied = dest.copyClips(from, r);
  EXPECT_EQ(copied, nullptr);   // the base cannot copy clips
  // Only one call above returned a track, yet the movie holds three, so a failed call can leave
  // its track behind.
  EXPECT_EQ(dest.getNumTracks(), 3u);   // the new track stays
}

TEST(MediaClipDesc, BlackAndRepeatFramesNeedARawFormatClip) {
  struct Case {
    char const* what;
    MediaFileType movie;
    MediaEncodingType encoding;
  } const cases[] = {
      {"436M essence", fileTypeMov, encodingS436mVbi},
      {"already its raw format", fileTypeDv, encodingDv},
  };
  for (Case const& c : cases) {
    TestObj obj(MediaObj::noCacheRef, c.movie);
    TestClip& clip = obj.addTrack(dataTypeAudio, c.encoding, 48000, 1).clip(0);
    clip.setChannels(2);
    clip.setMaxBitsPerSample(16);
    clip.setMinSamples(4);
    // 4 samples × 2 channels × 2 bytes make a buffer of 16 bytes, so the refusals below are not
    // due to an empty buffer.
    MediaSampleBuf buf(clip);
    EXPECT_FALSE(clip.fillBlack(buf, Fixed(), Fixed(1), false)) << c.what;
    EXPECT_FALSE(clip.fillFwdRepeat(buf)) << c.what;
    EXPECT_FALSE(clip.fillBakRepeat(buf)) << c.what;
  }
  // PCM in a movie of another kind: the scratch writer of its raw format
  // takes the clip (createTrack, then createClip from this clip) and gives
  // silence for black; PCM has no repeat frames.
  {
    TestObj pcmObj(MediaObj::noCacheRef, fileTypeMov);
    TestClip& pcm = pcmObj.addTrack(dataTypeAudio, encodingPcm, 48000, 1).clip(0);
    pcm.setChannels(2);
    pcm.setMaxBitsPerSample(16);
    pcm.setMinSamples(4);
    MediaSampleBuf buf(pcm);
    ASSERT_TRUE(pcm.fillBlack(buf, Fixed(), Fixed(1), false));
    // Needed before the silence check, since all_of is true for an empty range.
    ASSERT_GT(buf.size(), 0u);
    // One sample of 16-bit stereo takes 4 bytes, so the buffer must hold whole samples.
    EXPECT_EQ(buf.size() % 4, 0u);
    EXPECT_TRUE(std::all_of(buf.getMem(), buf.getMem() + buf.size(), [](unsigned char b) { return b == 0; }));
    EXPECT_FALSE(pcm.fillFwdRepeat(buf));
    EXPECT_FALSE(pcm.fillBakRepeat(buf));
  }
  TestObj obj;
  TestClip& clip = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1).clip(0);
  EXPECT_EQ(clip.validate(static_cast<vendrix_OBUF*>(nullptr)).get(), nullptr);   // validation off
}

TEST(MediaClipDesc, ValuesFromDamagedFilesAnswerWithoutDividingByZero) {
  // Declared first, so it captures messages from building the movie as well as from the calls. The
  // check further down looks for the division operator's name in this text.
  vxtest::LogCapture log;
  TestObj obj(MediaObj::noCacheRef, fileTypeDv, 1000, true);
  TestTrack& video = obj.addTrack(dataTypeVideo, encodingDv, 0, 0, 10);   // rate and ticks 0
  TestClip& clip = video.clip(0);
  EXPECT_EQ(clip.getMediaRate(), Fixed());
  EXPECT_EQ(clip.getMediaLength(), Fixed());
  EXPECT_EQ(clip.getSampleAt(Fixed(3)), 0);
  EXPECT_EQ(clip.convertTo(Fixed(5), 1000), Fixed());
  // The clip's rate is 0 too, so the equal-clock shortcut returns the value before a zero clock
  // can matter. The next two calls do not match and give 0.
  EXPECT_EQ(clip.convertFrom(Fixed(5), 0u), Fixed(5));   // same (no) clock
  EXPECT_EQ(clip.convertFrom(Fixed(5), 1000u), Fixed());
  EXPECT_EQ(clip.convertFrom(Fixed(5), Fixed()), Fixed());
  // The clip's media length falls to 0, but the track's maximum goes to the largest Fixed value,
  // so the two cannot stand in for each other.
  EXPECT_EQ(video.getMaxLength(), Fixed(Fixed::MaxValue));
  EXPECT_EQ(obj.getRealVideoRate(), Fixed());
  EXPECT_EQ(obj.getVideoRate(), videoRate2997);   // the default rate
  video.updateDecodedLength(40);
  EXPECT_EQ(obj.getFrameLength(), 40u);   // one unit a frame
  EXPECT_EQ(video.getFrameLength(), 40u);
  EXPECT_EQ(TestTrack::samplesToFrames(clip, 10), Fixed());
  EXPECT_EQ(video.getPrecharge(), 0u);
  Fixed start;
  // The clip is still found at position 10, although its media length came out as 0.
  EXPECT_EQ(video.clipAt(Fixed(10), start), &clip);

  TestTrack& aac = obj.addTrack(dataTypeAudio, encodingAac, 48000, 0);   // no samples per frame
  // With 0 ticks per sample there is nothing to count, so the count is 0. A sample rate of 0 gives
  // the same below.
  SampleAndCount sc = aac.clip(0).getSampleAndCount(3);
  EXPECT_EQ(sc.count, 0u);
  TestTrack& silent = obj.addTrack(dataTypeAudio, encodingPcm, 0, 1);
  EXPECT_EQ(silent.clip(0).getSampleAndCount(7).count, 0u);

  // A video track without a rate or clips.
  TestObj bare(MediaObj::noCacheRef, fileTypeMov, 0, true);
  TestTrack& empty = bare.addEmptyTrack(dataTypeVideo);
  empty.updateDecodedLength(12);
  EXPECT_EQ(bare.getRealVideoRate(), Fixed());
  EXPECT_EQ(bare.getFrameLength(), 12u);
  EXPECT_EQ(empty.getFrameLength(), 12u);
  EXPECT_EQ(empty.getDuration(), Fixed(12));
  EXPECT_EQ(bare.getVideoRate(), videoRate2997);
  // With no clips at all the maximum length is 0, unlike the largest value given for a clip
  // without a rate.
  EXPECT_EQ(bare.getMaxLength(), Fixed());
  EXPECT_EQ(bare.getMoviePrecharge(), 0u);
  EXPECT_EQ(bare.getMovieGopLength(), 0u);
  EXPECT_EQ(bare.calcEncoding(), encodingUnknown);
  EXPECT_EQ(empty.setTargetRollout(3).getCode(), 1);
  // Nothing is compared here: flushing the whole movie, or a track without clips, simply has to
  // return.
  bare.flush(nullptr, true);
  bare.flush(&empty, true);
  EXPECT_FALSE(log.has("FixedPoint::operator/")) << log.text();

  // A clip without a lookup makes no black frames.
  BareClip noLookup(video);
  // One 8-bit mono sample gives the buffer a size of 1 byte, which leaves the absent lookup as the
  // reason for the refusal.
  noLookup.setMaxBitsPerSample(8);
  noLookup.setMinSamples(1);
  noLookup.setChannels(1);
  MediaSampleBuf buf(noLookup);
  EXPECT_FALSE(noLookup.fillBlack(buf, Fixed(), Fixed(1), false));
}

}  // namespace
