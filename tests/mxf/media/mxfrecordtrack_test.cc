// Recording on the tracks of an MXF writer, on header metadata built by
// hand: the precharge reaching every track of an embedded movie and the
// track of an external file, the sequence durations that follow each
// addition, the start timecode latched by the first video request, and the
// final length in edit units once the clips' files are closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediarecords.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"
#include "mxflookupbase_testutil.h"

namespace mxfrecordtrack_test {

using M = MxfTypes;

// A writing lookup that takes every sample it is given.
class TakeAllLookup : public mxflookupbase::SilentLookup {
public:
  explicit TakeAllLookup(MxfClipDesc& clip) : SilentLookup(clip) {}
  bool addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) override {
    result = OpResult();
    ++added;
    return true;
  }
  unsigned added = 0;
};

// A clip whose file is closed at a length the test gives (or still open).
class FinalClip : public MxfMediaClip {
public:
  FinalClip(MxfTrackDesc& track, MediaClipParam const& param, bool closed, unsigned long long length)
      : MxfMediaClip(track, param), closed_(closed), length_(length) {}
  bool getFinalMxfClipLength(unsigned long long& length) const override {
    length = closed_ ? length_ : ~0ull;
    return closed_;
  }

private:
  bool closed_;
  unsigned long long length_;
};

MediaClipParam paramOf(MediaDataType type, MediaEncodingType encoding, unsigned sampleRate = 0,
                       unsigned ticks = 1) {
  MediaClipParam p;
  p.dataType = type;
  p.videoRate = videoRate25;
  p.encoding = encoding;
  p.sampleRate = sampleRate ? sampleRate : type == dataTypeAudio ? 48000 : 25;
  p.ticksPerSample = ticks;
  return p;
}

// A writer built directly over a header made by hand: one file package
// and the material package, a track of each per movie track, each movie
// track with clips whose material and file-package source clips and
// descriptor are set. Sound tracks have a sound descriptor at 48 kHz.
class RecordMovie {
public:
  explicit RecordMovie(std::vector<MediaDataType> const& types, MxfFormatStyle style = mxfStyleGeneric,
                       M::Rational editRate = M::Rational(25, 1))
      : obj(new MxfMediaObj(mxfnodetest::memFile("", "record.mxf"), style, true)) {
    obj->setPath("/nowhere/record.mxf");
    AutoPtr<MxfRootNode> r(new MxfRootNode(mxfnodetest::memFile("", "record.mxf"), nullptr, true));
    root = r.get();
    MxfHeaderPartNode* header = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(header);
    MxfPrefaceNode* preface = new MxfPrefaceNode(header);
    preface->createSmd();
    src = preface->createSourcePkg();
    M::UmidPair const umid(root->getIdRegistry(), M::UmidPicture);
    src->setPackageUmid(&umid);
    mat = preface->getMaterialPkg();
    multi = new MxfMultiDescNode(src);
    for (MediaDataType type : types) addTrack(type, editRate);
    obj->setRoot(std::move(r), false);
  }
  ~RecordMovie() {
    while (obj->release() > 0) {
    }
  }
  RecordMovie(RecordMovie const&) = delete;
  RecordMovie& operator=(RecordMovie const&) = delete;

  struct Trk {
    MxfTrackDesc* track;
    MxfTimeTrackNode* srcTrack;
    MxfTimeTrackNode* matTrack;
  };

  // Another clip on track i, embedded unless named.
  MxfClipDesc* addClip(unsigned i, MediaContainment containment = containmentEmbedded) {
    Trk& t = tracks[i];
    bool const sound = t.track->getType() == dataTypeAudio;
    MediaClipParam const param = paramOf(t.track->getType(), sound ? encodingPcm : encodingMpeg);
    MxfClipDesc* clip = t.track->addClip(new MxfMediaClip(*t.track, param));
    clip->setMediaId(obj->getMediaId(0));
    clip->setLookup(new TakeAllLookup(*clip));
    EXPECT_TRUE(clip->setParam(param));
    clip->setContainer(containment);
    clip->setMatPkgClip(t.matTrack->getSourceClip(0));
    clip->setSrcPkgClip(t.srcTrack->getSourceClip(0));
    clip->setMxfDesc(descs[i]);
    return clip;
  }
  // A timecode track of the file package with one timecode component.
  MxfTimeTrackNode* addSourceTimecodeTrack() {
    MxfTimeTrackNode* t = src->createTrack(static_cast<int>(100 + src->getTrackCount()));
    t->setEditRate(M::Rational(25, 1));
    MxfSequenceNode* seq = t->createSequence();
    seq->setDataDef(M::kl1209);
    seq->createTc()->setDataDef(M::kl1209);
    return t;
  }
  MxfClipDesc* clip(unsigned track, unsigned index = 0) { return tracks[track].track->getMxfClip(index); }
  // The duration a sequence will be written with (the item keeps the
  // first one until the set is encoded again).
  long long matDuration(unsigned i) { return tracks[i].matTrack->getSeq()->lastDuration(); }
  long long srcDuration(unsigned i) { return tracks[i].srcTrack->getSeq()->lastDuration(); }

  MxfMediaObj* obj;
  MxfRootNode* root = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfMaterialPkgNode* mat = nullptr;
  MxfFileDescNode* multi = nullptr;
  std::vector<Trk> tracks;
  std::vector<MxfFileDescNode*> descs;

private:
  void addTrack(MediaDataType type, M::Rational editRate) {
    bool const sound = type == dataTypeAudio;
    unsigned const id = static_cast<unsigned>(tracks.size()) + 1;
    M::KnownLabel const def = sound ? M::audioEssenceTrack : M::pictEssenceTrack;
    MxfTimeTrackNode* srcTrack = src->createTrack(static_cast<int>(id));
    srcTrack->setEditRate(editRate);
    MxfSequenceNode* srcSeq = srcTrack->createSequence();
    srcSeq->setDataDef(def);
    MxfSourceClipNode* srcClip = srcSeq->createClip();
    srcClip->setDataDef(def);
    srcClip->setPackageUmidZero();
    srcClip->setTrackId(0);
    MxfTimeTrackNode* matTrack = mat->createTrack(static_cast<int>(id));
    matTrack->setEditRate(editRate);
    MxfSequenceNode* matSeq = matTrack->createSequence();
    matSeq->setDataDef(def);
    MxfSourceClipNode* matClip = matSeq->createClip();
    matClip->setDataDef(def);
    matClip->setPackageUmid(src->getPackageUmid());
    matClip->setTrackId(id);
    MxfFileDescNode* desc;
    if (sound) {
      auto* s = new MxfSoundDescNode(multi, M::GenericSoundEssenceDescriptor, nullptr);
      s->setAudioRate(M::Rational(48000, 1));
      desc = s;
    } else {
      desc = new MxfFileDescNode(multi, M::CDCIEssenceDescriptor);
    }
    desc->setSampleRate(editRate);
    descs.push_back(desc);
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, paramOf(type, sound ? encodingPcm : encodingMpeg)));
    track->setSrcPkg(src);
    tracks.push_back({track, srcTrack, matTrack});
    addClip(id - 1);
  }
};

std::vector<MediaDataType> const kVideoAndFourSounds = {dataTypeVideo, dataTypeAudio, dataTypeAudio, dataTypeAudio,
                                                        dataTypeAudio};

// A request for one sample n with that timecode.
MediaRecordReq requestAt(unsigned long long n, MediaTimecode const& tc) {
  MediaRecordReq req;
  req.set(n, 1, SampleInfo(), tc, false);
  return req;
}

bool add(MxfTrackDesc* track, MediaRecordReq const& req) {
  MediaSampleInMovie where;
  OpResult result;
  bool const added = track->addSamples(req, where, result);
  EXPECT_TRUE(result.success());
  return added;
}

}  // namespace mxfrecordtrack_test

// ---- precharge ----

TEST(MxfRecordTrackTest, PrechargeOnAnyTrackOfAnEmbeddedMovieReachesEveryTrack) {
  using namespace mxfrecordtrack_test;
  for (unsigned asked = 0; asked < 5; ++asked) {
    SCOPED_TRACE("asked track " + std::to_string(asked));
    RecordMovie m(kVideoAndFourSounds);
    EXPECT_TRUE(m.tracks[asked].track->setPrecharge(2));
    for (unsigned i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      // Two frames: two pictures, or 3840 sound samples at 48 kHz.
      EXPECT_EQ(i == 0 ? 2u : 3840u, m.clip(i)->getEdit(0)->getIn());
      // The metadata counts edit units.
      EXPECT_EQ(2, m.tracks[i].srcTrack->getOrigin());
    }
  }
}

TEST(MxfRecordTrackTest, AFailingTrackDoesNotStopTheOthersAndTheLastFailureIsTheAnswer) {
  using namespace mxfrecordtrack_test;
  RecordMovie m(kVideoAndFourSounds);
  // Track 1 refuses in the framework (its clip has no edit), track 3 when
  // the precharge goes into the metadata (no sound descriptor).
  // Edits change only while the movie is morphing.
  m.obj->beginMorph();
  m.clip(1)->setNumEdits(0);
  m.obj->endMorph();
  m.clip(3)->setMxfDesc(nullptr);
  OpResult r = m.tracks[0].track->setPrecharge(2);
  EXPECT_EQ(OpResult::WarningType, r.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, r.getCode());
  ASSERT_NE(nullptr, r.getNote());
  EXPECT_STREQ("mxfcliplength", r.getNote()->getLocation().getFile());
  r.discard();
  for (unsigned i : {0u, 2u, 4u}) EXPECT_EQ(2, m.tracks[i].srcTrack->getOrigin()) << i;
  EXPECT_EQ(0, m.tracks[1].srcTrack->getOrigin());
  EXPECT_EQ(0, m.tracks[3].srcTrack->getOrigin());
}

TEST(MxfRecordTrackTest, WithoutClipsPrechargeAndRolloutAnswerWarning1) {
  using namespace mxfrecordtrack_test;
  RecordMovie m({});
  MxfTrackDesc* track = m.obj->addTrack(new MxfTrackDesc(*m.obj, paramOf(dataTypeVideo, encodingMpeg)));
  OpResult results[] = {track->setPrecharge(2), track->forcePrecharge(2), track->setTargetRollout(2)};
  for (OpResult& r : results) {
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(1, r.getCode());
    EXPECT_EQ(mxfOpSubsystem.getSubsystemId(), r.getSubsystem());
    ASSERT_NE(nullptr, r.getNote());
    EXPECT_EQ(nullptr, r.getNote()->getText());
    r.discard();
  }
}

TEST(MxfRecordTrackTest, AClipOfAnotherFileTakesThePrechargeAndRolloutToItsTrack) {
  using namespace mxfrecordtrack_test;
  // The essence file outlives the wrapper that refers to it.
  RecordMovie essence({dataTypeVideo}), wrapper({dataTypeVideo, dataTypeVideo});
  // The wrapper's first track records into the essence file; its second
  // track is a plain one of the wrapper.
  MxfClipDesc* clip = wrapper.clip(0);
  clip->setContainer(containmentByRef);
  clip->setLookup(new MxfExternalLookup(*clip, *essence.clip(0)));
  EXPECT_TRUE(wrapper.tracks[0].track->setPrecharge(3));
  EXPECT_EQ(3, wrapper.tracks[0].srcTrack->getOrigin());
  EXPECT_EQ(3u, essence.clip(0)->getEdit(0)->getIn());
  EXPECT_EQ(3, essence.tracks[0].srcTrack->getOrigin());
  // Not embedded: the other track of the wrapper is left alone.
  EXPECT_EQ(0, wrapper.tracks[1].srcTrack->getOrigin());

  EXPECT_TRUE(wrapper.tracks[0].track->setTargetRollout(4));
  EXPECT_EQ(4u, clip->getTargetRollout());
  EXPECT_EQ(4u, essence.clip(0)->getTargetRollout());
}

// ---- sequence durations ----

TEST(MxfRecordTrackTest, SequenceDurationsCountThePrechargeInTheFilePackageOnly) {
  using namespace mxfrecordtrack_test;
  struct Case {
    MxfFormatStyle style;
    long long material, file;
  } const cases[] = {
      {mxfStyleGeneric, 147, 150},
      {mxfStyleRdd9, 147, 150},
      {mxfStyleLowLatencyRdd9, 147, 150},
      // Exactly the legacy layout counts as the material package does.
      {mxfStyleRdd9Legacy, 147, 147},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.style);
    RecordMovie m({dataTypeVideo}, c.style);
    MxfTrackDesc* track = m.tracks[0].track;
    // The first clip holds 100 edit units, 3 of them precharge; the second 50.
    MxfClipDesc* first = m.clip(0);
    first->getEdit(0)->setPrecharge(3, 97);
    first->setLength(97);
    m.tracks[0].srcTrack->setOrigin(3);
    MxfClipDesc* second = m.addClip(0);
    second->getEdit(0)->setLength(50);
    second->setLength(50);
    track->updDurationInactiveClips();
    // The file package's timecode track follows its sequence.
    MxfTimeTrackNode* tc = m.addSourceTimecodeTrack();
    track->getSrcPkgTrk();
    track->setTcSlave(*tc);

    track->updatePackageDurations();
    EXPECT_EQ(c.material, m.matDuration(0));
    EXPECT_EQ(c.file, m.srcDuration(0));
    EXPECT_EQ(c.file, tc->getSeq()->lastDuration());

    // Every sample added moves both on.
    EXPECT_TRUE(add(track, requestAt(50, MediaTimecode())));
    EXPECT_EQ(c.material + 1, m.matDuration(0));
    EXPECT_EQ(c.file + 1, m.srcDuration(0));

    // So does the start of the rollout.
    m.tracks[0].matTrack->getSeq()->setDuration(0);
    m.tracks[0].srcTrack->getSeq()->setDuration(0);
    EXPECT_TRUE(track->beginRollout());
    EXPECT_EQ(c.material + 1, m.matDuration(0));
    EXPECT_EQ(c.file + 1, m.srcDuration(0));
  }
}

TEST(MxfRecordTrackTest, APrechargeBeyondTheRecordingLeavesTheMaterialSequenceEmpty) {
  using namespace mxfrecordtrack_test;
  RecordMovie m({dataTypeVideo});
  m.clip(0)->setLength(10);
  m.tracks[0].srcTrack->setOrigin(25);
  m.tracks[0].track->updatePackageDurations();
  EXPECT_EQ(0, m.matDuration(0));
  EXPECT_EQ(10, m.srcDuration(0));
}

// ---- start timecode ----

TEST(MxfRecordTrackTest, OnlyTheFirstVideoRequestAtSample0WithAValidTimecodeLatchesTheStart) {
  using namespace mxfrecordtrack_test;
  MediaTimecode const ten(10, 0, 0, 0, false, FixedPoint<16u>(25), 0);
  MediaTimecode const eleven(11, 0, 0, 0, false, FixedPoint<16u>(25), 0);
  struct Req {
    unsigned track;  // 0 video, 1 sound
    unsigned long long sample;
    MediaTimecode tc;
  };
  struct Case {
    char const* name;
    std::vector<Req> requests;
    bool latched;
    int counter;
  } const cases[] = {
      {"first video request", {{0, 0, ten}}, true, 10 * 3600 * 25},
      {"a later request at sample 0 changes nothing", {{0, 0, ten}, {0, 1, eleven}, {0, 0, eleven}}, true,
       10 * 3600 * 25},
      {"an invalid timecode", {{0, 0, MediaTimecode()}}, false, 0},
      {"a sound track", {{1, 0, ten}}, false, 0},
      {"a request past sample 0", {{0, 5, ten}}, false, 0},
      {"the sound first, then the video", {{1, 0, eleven}, {0, 0, ten}}, true, 10 * 3600 * 25},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    RecordMovie m({dataTypeVideo, dataTypeAudio});
    MxfTimeTrackNode* tc = m.addSourceTimecodeTrack();
    for (Req const& r : c.requests) EXPECT_TRUE(add(m.tracks[r.track].track, requestAt(r.sample, r.tc)));
    EXPECT_EQ(c.latched, tc->startTcLatched());
    auto* component = dynamic_cast<MxfTcClipNode*>(tc->getClip(0));
    ASSERT_NE(nullptr, component);
    EXPECT_EQ(c.counter, component->getStartTc());
    if (c.latched) {
      EXPECT_EQ(25u, component->getRoudedTcBase());
    }
  }
}

// ---- final length ----

TEST(MxfRecordTrackTest, FinalLengthIsInEditUnitsOnceEveryClipIsClosed) {
  using namespace mxfrecordtrack_test;
  struct ClipLen {
    bool closed;
    unsigned long long length;
  };
  struct Case {
    char const* name;
    MediaClipParam param;
    M::Rational editRate;
    std::vector<ClipLen> clips;
    bool known;
    unsigned long long length;
  } const cases[] = {
      // 10.01 s x 29.97 = 299.98, rounded.
      {"pcm at an ntsc edit rate", paramOf(dataTypeAudio, encodingPcm), M::Rational(30000, 1001), {{true, 480480}},
       true, 300},
      {"pictures over two clips", paramOf(dataTypeVideo, encodingMpeg), M::Rational(25, 1),
       {{true, 100}, {true, 50}}, true, 150},
      // 48 AAC frames of 1024 samples: 1.024 s x 25 = 25.6, cut to 25.
      {"aac off the edit rate", paramOf(dataTypeAudio, encodingAac, 48000, 1024), M::Rational(25, 1), {{true, 48}},
       true, 25},
      {"a clip still open", paramOf(dataTypeVideo, encodingMpeg), M::Rational(25, 1), {{true, 100}, {false, 0}},
       false, ~0ull},
      {"no clips", paramOf(dataTypeVideo, encodingMpeg), M::Rational(25, 1), {}, false, ~0ull},
      {"no usable clip rate", paramOf(dataTypeVideo, encodingMpeg, 25, 0), M::Rational(25, 1), {{true, 100}}, false,
       ~0ull},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    RecordMovie m({}, mxfStyleGeneric, c.editRate);
    MxfTimeTrackNode* matTrack = m.mat->createTrack(1);
    matTrack->setEditRate(c.editRate);
    MxfSourceClipNode* matClip = matTrack->createSequence()->createClip();
    MxfTrackDesc* track = m.obj->addTrack(new MxfTrackDesc(*m.obj, c.param));
    for (ClipLen const& l : c.clips) {
      MxfClipDesc* clip = track->addClip(new FinalClip(*track, c.param, l.closed, l.length));
      clip->setLookup(new TakeAllLookup(*clip));
      // The framework's own form: the writer's would take the lookup's
      // preferred rate over the rates of the case.
      EXPECT_TRUE(clip->MediaClipDesc::setParam(c.param));
      clip->setMatPkgClip(matClip);
    }
    unsigned long long length = 12345;
    EXPECT_EQ(c.known, track->getFinalFrameLength(length));
    EXPECT_EQ(c.length, length);
  }
}

// ---- clips in other files ----

TEST(MxfRecordTrackTest, ExternalFileEventsOfATrackWithoutExternalFilesDoNothing) {
  using namespace mxfrecordtrack_test;
  RecordMovie essence({dataTypeVideo}), m({dataTypeVideo});
  MxfTrackDesc* track = m.tracks[0].track;
  EXPECT_FALSE(track->getHasExternalMxf());
  // Its clip records into another file; the track was never told, so no
  // event reaches it.
  essence.obj->getDesc().setRecording(true);
  MxfClipDesc* clip = m.clip(0);
  clip->setLookup(new MxfExternalLookup(*clip, *essence.clip(0)));
  track->setRecordingExternalMxf(false);
  track->flushExternalMxf(true);
  track->closeExternalMxf(nullptr, MediaAgent());
  EXPECT_TRUE(essence.obj->isRecording());
  EXPECT_EQ(0u, essence.obj->getFlushCount());
}
