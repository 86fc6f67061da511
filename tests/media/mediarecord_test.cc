// Recording onto tracks and clips: rollout targets, beginning a rollout,
// the precharge and its audio clamp, empty edits, growth of the decoded and
// movie lengths, and samples passed from a master clip to its slave track.
#include <gtest/gtest.h>

#include "media_doubles.h"
#include "vxtest.h"
#include "media/mediacoreerror.h"
#include "testformat.h"

namespace {

using tfmt::clipParam;
using tfmt::TestClip;
using tfmt::TestObj;
using tfmt::TestTrack;

// Accepts every write and remembers the last request.
class RecordingLookup : public mediatest::ClipLookup {
public:
  explicit RecordingLookup(MediaClipDesc& clip) : ClipLookup(&clip) {}
  bool addSamples(MediaRecordReq const& q, MediaSampleDesc& d, OpResult& r) override {
    // The request is remembered and counted before the refusal is decided, so calls includes
    // refused writes.
    last = q;
    ++calls;
    if (refuse) {
      // The type and code 12 let a test tell this refusal from the clip's own errors, which have
      // other types or codes.
      r = OpResult(OpResult::WarningType, 12, mediaCoreOpSubsystem);
      return false;
    }
    // Every sample is 10 bytes long. Without a byte offset in the request sample 3 lies at byte
    // 30, and ten samples take 100 bytes; an offset in the request is used as it is.
    d.set(q.count, q.sample, q.hasByteOffset ? q.byteOffset : q.sample * 10, q.count * 10, gap, false);
    return true;
  }
  OpResult addEmptyEdit(unsigned long long) override {
    return refuse ? OpResult(OpResult::WarningType, 12, mediaCoreOpSubsystem) : OpResult();
  }
  MediaRecordReq last;
  int calls = 0;
  bool refuse = false;
  long long gap = 0;
};

// A writable movie with one track of a clip whose lookup records.
struct Recorder {
  // Members are built in the order of their declaration: obj first, then track out of obj, clip
  // out of track, and lookup for clip. Moving a declaration would make one of them start from a
  // member that is not built yet.
  explicit Recorder(MediaDataType type, MediaEncodingType e = encodingPcm, unsigned rate = 48000,
                    unsigned ticks = 1, unsigned long long samples = 0)
      : obj(MediaObj::noCacheRef, fileTypeMov, 48000, true),
        track(obj.addTrack(type, e, rate, ticks, samples)),
        clip(track.clip(0)),
        lookup(new RecordingLookup(clip)) {
    // The recorder keeps a plain pointer so that tests can set refuse and gap, and never deletes
    // it itself.
    clip.setLookup(lookup);
    // At 25 frames a second one frame is 48000 / 25 = 1920 audio samples, the number behind the
    // precharge and target tests.
    track.inheritVideoRate(videoRate25);
  }
  bool record(unsigned long long sample, unsigned count, OpResult& r) {
    MediaSampleDesc d;
    return clip.addSamples(MediaRecordReq(sample, count, SampleInfo()), d, r);
  }
  TestObj obj;
  TestTrack& track;
  TestClip& clip;
  RecordingLookup* lookup;
};

TEST(MediaRecordClip, RolloutAgainstATarget) {
  struct Case {
    char const* what;
    MediaDataType type;
    unsigned long long target;
    // With a target of 5, four audio samples leave 1 missing, so the target drops to 4 and the
    // next four count as length. Video keeps its target of 5, still unmet at 4, so the next four
    // also become rollout: 8, with length 0. Without a target all 8 are length.
    unsigned long long rolloutAfter4, targetAfter4, rolloutAfter8, lengthAfter8;
  } const cases[] = {
      {"audio: a target 1 away is lowered", dataTypeAudio, 5, 4, 4, 4, 4},
      {"video: the target stays", dataTypeVideo, 5, 4, 5, 8, 0},
      {"no target", dataTypeAudio, 0, 0, 0, 0, 8},
  };
  for (Case const& c : cases) {
    Recorder rec(c.type);
    rec.clip.setTargetRollout(c.target);
    OpResult r;
    EXPECT_TRUE(rec.record(0, 4, r)) << c.what;
    EXPECT_EQ(rec.clip.getRollout(), c.rolloutAfter4) << c.what;
    EXPECT_EQ(rec.clip.getTargetRollout(), c.targetAfter4) << c.what;
    EXPECT_TRUE(rec.record(4, 4, r)) << c.what;
    EXPECT_EQ(rec.clip.getRollout(), c.rolloutAfter8) << c.what;
    EXPECT_EQ(rec.clip.getLength(), c.lengthAfter8) << c.what;
    // The edit ends where the length ends, so samples that count as rollout stay outside the edit.
    EXPECT_EQ(rec.clip.getEdit(0)->getOut(), c.lengthAfter8) << c.what;
  }
}

TEST(MediaRecordClip, BeginRolloutTurnsRolloutIntoLength) {
  Recorder rec(dataTypeVideo);
  rec.clip.setSamples(10);
  rec.clip.setRollout(8);
  EXPECT_TRUE(rec.clip.beginRollout());
  // The 8 samples of rollout are added to the 10 already there, and the edit's end moves with
  // them.
  EXPECT_EQ(rec.clip.getLength(), 18u);
  EXPECT_EQ(rec.clip.getEdit(0)->getOut(), 18u);
  EXPECT_EQ(rec.clip.getRollout(), 0u);
  // With all bits set the target is out of reach, so whatever is recorded from here on is rollout
  // until beginRollout is called again.
  EXPECT_EQ(rec.clip.getTargetRollout(), 0xFFFFFFFFFFFFFFFFull);
  OpResult r;
  EXPECT_TRUE(rec.record(18, 3, r));   // everything now counts as rollout
  EXPECT_EQ(rec.clip.getRollout(), 3u);
  EXPECT_EQ(rec.clip.getLength(), 18u);
  EXPECT_TRUE(rec.clip.beginRollout());   // 3 more
  EXPECT_EQ(rec.clip.getLength(), 21u);
  Recorder idle(dataTypeVideo);
  EXPECT_TRUE(idle.clip.beginRollout());
  // Nothing was recorded, so the call succeeds but leaves the target at 0, and later samples count
  // as length at once.
  EXPECT_EQ(idle.clip.getTargetRollout(), 0u);
  idle.clip.setNumEdits(0);
  EXPECT_EQ(idle.clip.beginRollout().getCode(), 1);
  // A clip without an edit to record into refuses with the reason.
  EXPECT_FALSE(idle.record(0, 1, r));
  // The return value and the result must agree: false with an empty success in r would hide the
  // reason from the caller.
  EXPECT_FALSE(r);
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, r.getCode());
  r.discard();
  EXPECT_FALSE(idle.clip.updateDecodedLength(5));
}

TEST(MediaRecordClip, LookupFailuresChangeNothing) {
  Recorder rec(dataTypeAudio);
  rec.clip.setSamples(5);
  rec.lookup->refuse = true;
  OpResult r;
  // Sample 5 follows directly on the five present, so the refusal comes from the lookup and not
  // from a wrong position.
  EXPECT_FALSE(rec.record(5, 2, r));
  EXPECT_EQ(r.getCode(), 12);
  EXPECT_EQ(rec.clip.getLength(), 5u);
  EXPECT_EQ(rec.clip.addEmptyEdit(9).getCode(), 12);
  EXPECT_EQ(rec.clip.getEdit(0)->getOut(), 5u);
  // Without a lookup the clip itself refuses, with an error whose text names the track, where the
  // lookup above gave a warning.
  rec.clip.setLookup(nullptr);
  EXPECT_FALSE(rec.record(5, 2, r));
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_STREQ(r.getNote()->getText(), "audio track 0, no offset lookup class!");
  EXPECT_STREQ(rec.clip.addEmptyEdit(9).getNote()->getText(), "audio track 0, no offset lookup class!");
}

TEST(MediaRecordTrack, BeginRolloutGrowsTheDecodedLength) {
  Recorder rec(dataTypeAudio);
  rec.clip.setSamples(10);
  rec.clip.setRollout(8);
  EXPECT_TRUE(rec.obj.beginRollout());
  // setSamples changed the clip alone, so the track still had length 0. Only the 8 samples of
  // rollout reach the track and the movie, not 18.
  EXPECT_EQ(rec.track.getLength(), 8u);   // 8 samples at 48 kHz in a 48 kHz movie
  EXPECT_EQ(rec.obj.getDesc().length, 8u);

  TestObj readOnly;
  TestTrack& t = readOnly.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 10);
  // A movie that is not writable is refused with code 5. The writable movie below, whose track has
  // no clip, gives code 1 instead.
  EXPECT_EQ(t.beginRollout().getCode(), 5);
  EXPECT_EQ(t.setTargetRollout(2).getCode(), 5);
  TestObj writable(MediaObj::noCacheRef, fileTypeMov, 48000, true);
  TestTrack& empty = writable.addEmptyTrack(dataTypeAudio);
  EXPECT_EQ(empty.beginRollout().getCode(), 1);
  EXPECT_EQ(empty.setTargetRollout(2).getCode(), 1);
  // Targets are given in frames: 2 frames at 25 Hz are 3840 samples.
  EXPECT_TRUE(rec.track.setTargetRollout(2));
  EXPECT_EQ(rec.clip.getTargetRollout(), 3840u);
}

TEST(MediaRecordTrack, PrechargeAndItsAudioClamp) {
  // One frame at 25 Hz is 1920 samples of 48 kHz audio; the first clip has
  // 1000 samples and some rollout.
  struct Case {
    char const* what;
    MediaDataType type;
    MediaEncodingType encoding;
    unsigned long long rollout;
    unsigned long long in;
    unsigned long long out;
  } const cases[] = {
      {"2 short: clamped", dataTypeAudio, encodingPcm, 918, 1918, 1918},
      {"3 short: kept", dataTypeAudio, encodingPcm, 917, 1920, 1917},
      {"AAC: kept", dataTypeAudio, encodingAac, 918, 1920, 1918},
      {"video: kept", dataTypeVideo, encodingPcm, 918, 1920, 1918},
  };
  // One frame asks for 1920 samples. With 1000 + 918 = 1918 present, PCM audio is 2 short and the
  // edit's start is pulled back to 1918. With 917 it is 3 short, so the start stays at 1920,
  // beyond the end at 1917, and the precharge is still incomplete.
  for (Case const& c : cases) {
    Recorder rec(c.type, c.encoding, 48000, 1, 1000);
    rec.clip.setRollout(c.rollout);
    // The track gets a length first, so that its fall to 0 further down can be seen.
    rec.track.updateDecodedLength(1000);
    EXPECT_TRUE(rec.track.setPrecharge(1)) << c.what;
    EXPECT_EQ(rec.clip.getEdit(0)->getIn(), c.in) << c.what;
    EXPECT_EQ(rec.clip.getEdit(0)->getOut(), c.out) << c.what;
    // Both length and rollout are used up, because all the samples present now belong to the
    // precharge.
    EXPECT_EQ(rec.clip.getLength(), 0u) << c.what;
    EXPECT_EQ(rec.clip.getRollout(), 0u) << c.what;
    EXPECT_EQ(rec.track.getLength(), 0u) << c.what;
  }
  // A short precharge comes out of the length.
  Recorder rec(dataTypeAudio, encodingPcm, 48000, 1, 5000);
  rec.track.updateDecodedLength(5000);
  EXPECT_EQ(rec.track.getPrecharge(), 0u);   // cached while the clip has a length
  EXPECT_TRUE(rec.track.setPrecharge(1));
  // The clip has more than a frame, so 5000 - 1920 = 3080 samples remain as length.
  EXPECT_EQ(rec.clip.getLength(), 3080u);
  EXPECT_EQ(rec.track.getLength(), 3080u);
  EXPECT_EQ(rec.track.getPrecharge(), 0u);   // the cache stays
  TestObj obj;
  TestTrack& none = obj.addEmptyTrack(dataTypeAudio);
  // A precharge of 0 asks for nothing and succeeds even without a clip, whereas one frame has no
  // edit to go into.
  EXPECT_TRUE(none.setPrecharge(0));
  EXPECT_EQ(none.setPrecharge(1).getCode(), 1);
}

TEST(MediaRecordTrack, SamplesAndEmptyEditsGrowTheLengths) {
  Recorder rec(dataTypeAudio);
  MediaSampleInMovie where;
  OpResult r;
  // The lookup passes this gap on in the sample descriptor, from where it reaches the movie's
  // selectIn.
  rec.lookup->gap = 3;
  EXPECT_TRUE(rec.track.addSamples(MediaRecordReq(3, 10, SampleInfo()), where, r));
  // Recording began at sample 3, yet the length counts the 10 samples written, not the end
  // position 13.
  EXPECT_EQ(rec.track.getLength(), 10u);
  EXPECT_EQ(rec.obj.getDesc().length, 10u);
  EXPECT_EQ(rec.obj.getDesc().selectIn, 3);   // the first samples came after a gap
  EXPECT_EQ(where.track, 0u);
  EXPECT_FALSE(where.closeOther);
  // selectIn is put back to -1 so that a second write that set it again would show. The next
  // samples start at 3 + 10 = 13.
  rec.obj.getDesc().selectIn = -1;
  EXPECT_TRUE(rec.track.addSamples(MediaRecordReq(13, 5, SampleInfo()), where, r));
  EXPECT_EQ(rec.track.getLength(), 15u);
  EXPECT_EQ(rec.obj.getDesc().selectIn, -1);

  vxtest::LogCapture log;
  EXPECT_EQ(rec.track.addEmptyEdit(15).getCode(), 1);   // already there
  EXPECT_TRUE(rec.track.addEmptyEdit(55));
  // The argument is the position where the edit shall end, not a number of samples: going from 15
  // to 55 adds 40.
  EXPECT_EQ(rec.clip.getEdit(0)->getOut(), 55u);
  EXPECT_EQ(rec.track.getLength(), 55u);

  Recorder fresh(dataTypeAudio);
  EXPECT_TRUE(fresh.track.addEmptyEdit(100));
  EXPECT_EQ(fresh.clip.getLength(), 100u);
  EXPECT_EQ(fresh.obj.getDesc().selectIn, 1);   // one sample's duration

  TestObj readOnly;
  TestTrack& ro = readOnly.addTrack(dataTypeAudio, encodingPcm, 48000, 1);
  // An old failure is left in r on purpose. Code 5 after the call can then only have been put
  // there by the call.
  r = OpResult(OpResult::WarningType, 42, mediaCoreOpSubsystem);
  // A movie that takes no samples says so, never with an empty success.
  EXPECT_FALSE(ro.addSamples(MediaRecordReq(0, 1, SampleInfo()), where, r));
  EXPECT_FALSE(r);
  EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, r.getCode());
  r.discard();
  EXPECT_EQ(ro.addEmptyEdit(10).getCode(), 5);
  TestObj writable(MediaObj::noCacheRef, fileTypeMov, 48000, true);
  TestTrack& empty = writable.addEmptyTrack(dataTypeAudio);
  EXPECT_FALSE(empty.addSamples(MediaRecordReq(0, 1, SampleInfo()), where, r));
  EXPECT_STREQ(r.getNote()->getText(), "no clips for adding a sample!");
  EXPECT_STREQ(empty.addEmptyEdit(10).getNote()->getText(), "no clips for adding a sample!");
}

TEST(MediaRecordTrack, DecodedLengthFromTheClip) {
  // 96000 ticks a second at 2 ticks a sample make 48000 samples a second, the movie's own rate, so
  // 100 samples are also 100 units of movie length.
  Recorder rec(dataTypeAudio, encodingPcm, 96000, 2, 10);   // 48000 samples a second
  rec.clip.getEdit(0)->setPrecharge(4);
  EXPECT_TRUE(rec.clip.updateDecodedLength(100));
  EXPECT_EQ(rec.clip.getLength(), 100u);
  // The end is the precharge plus the length, 4 + 100 = 104, while clip, track and movie report
  // 100 without the precharge.
  EXPECT_EQ(rec.clip.getEdit(0)->getOut(), 104u);
  EXPECT_EQ(rec.track.getLength(), 100u);
  EXPECT_EQ(rec.obj.getDesc().length, 100u);
}

TEST(MediaRecordTrack, MasterClipPassesSamplesToTheSlaveTrack) {
  TestObj obj(MediaObj::noCacheRef, fileTypeMov, 25, true);
  TestTrack& video = obj.addTrack(dataTypeVideo, encodingDv, 25, 1, 0);
  TestTrack& audio = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 0);
  video.inheritVideoRate(videoRate25);
  audio.inheritVideoRate(videoRate25);
  TestClip& master = video.clip(0);
  TestClip& slave = audio.clip(0);
  // The link is made between clips. The track finds its slave track through its clip, as
  // getSlaveTrack shows below.
  master.slaveClip = &slave;
  RecordingLookup* slaveLookup = new RecordingLookup(slave);
  slave.setLookup(slaveLookup);
  // The master gets frames of 144000 bytes starting at byte 4096, so frame 2 starts at 4096 +
  // 288000 = 292096.
  master.getLookup()->update(MediaOffsetSummary(144000, 4096, 0, 4096, false)).discard();
  EXPECT_EQ(video.getSlaveTrack(), &audio);

  MediaSampleInMovie where;
  OpResult r;
  EXPECT_TRUE(video.addSamples(MediaRecordReq(2, 1, SampleInfo()), where, r)) << (r ? "" : r.getNote()->getMessage());
  // The lookup must have been asked exactly once before its remembered request means anything.
  ASSERT_EQ(slaveLookup->calls, 1);
  // One video frame covers 48000 / 25 = 1920 audio samples, so frame 2 begins at sample 3840.
  EXPECT_EQ(slaveLookup->last.sample, 3840u);   // the audio of video frame 2
  EXPECT_EQ(slaveLookup->last.count, 1920u);
  EXPECT_TRUE(slaveLookup->last.hasByteOffset);
  // The slave gets its place in the file from the master's frame, not from its own sample number.
  EXPECT_EQ(slaveLookup->last.byteOffset, 4096u + 2 * 144000u);   // the master's first chunk
  EXPECT_EQ(slave.getLength(), 1920u);
  EXPECT_EQ(master.getLength(), 1u);
  OpResult none;
  EXPECT_TRUE(slave.addSlaveSamples(MediaRecordReq(0, 1, SampleInfo()), where, none));   // no slave of its own
}

}  // namespace
