// An MXF clip's length, final length, duration, precharge and their use at
// the end of assembly and while recording, on header metadata built by hand
// (material and file package, partitions, Identification set) and a lookup
// whose index duration, sample count and cadence the test sets.
#include <gtest/gtest.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "mxf/media/mxfcliplength.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfcliplength_test {

using R = MxfTypes::Rational;

// The clip's lookup: the index duration, the lookup's sample count and the
// samples per edit unit are the test's.
class LengthLookup : public MxfMediaLookup {
public:
  explicit LengthLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult& result) const override {
    result = OpResult();
    return false;
  }
  using MxfMediaLookup::getMediaOffset;
  OpResult init() override { return OpResult(); }
  bool assemblyDone() override { return assembles; }
  OpResult createKlv(MxfClipDesc&, MxfTrackSet&) override { return OpResult(); }
  OpResult createComplete() override { return OpResult(); }
  unsigned long long getIndexDuration() const override { return indexDuration; }
  MediaOffsetSummary getSummary() const override { return MediaOffsetSummary(0, 0, samples, 0, false); }
  SampleAndCount getSampleAndCount(MediaClipDesc const&, unsigned long long n) const override {
    return SampleAndCount(n * perUnit, perUnit, 1);
  }
  bool addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) override {
    result = OpResult();
    return true;
  }

  unsigned long long indexDuration = ~0ull;
  unsigned long long samples = 0;
  unsigned perUnit = 1;
  bool assembles = true;
};

// What the file says about its writer.
enum Writer { own62, own61, own52, foreign };

// The answers the track and the object give for a movie read from such a
// header: the material track's edit rate; an origin shift for this
// system's files before 5.3; the Identification set's version.
class HeaderInputs : public MxfClipLengthInputs {
public:
  unsigned long long indexDuration(MxfMediaClip const& clip) const override {
    MxfMediaLookup const* l = clip.getMxfLookup();
    return l ? l->getIndexDuration() : 0;
  }
  R trackEditRate(MxfTrackDesc const&) const override { return editRate; }
  bool needOriginShift(MxfTrackDesc const&) const override { return writer == own52; }
  SwVersion mediaLayerVersion(MxfMediaObj const&) const override {
    switch (writer) {
    case own61: return SwVersion(6, 1, 0, 0);
    case own52: return SwVersion(5, 2, 0, 0);
    case own62: return SwVersion(6, 2, 0, 0);
    default: return SwVersion();
    }
  }
  R editRate{25, 1};
  Writer writer = own62;
};

struct Layout {
  Writer writer = own62;
  MxfPartPackNode::Status status = MxfPartPackNode::closedComplete;
  bool footer = true;
  bool longGop = false;
  bool pcm = false;  // 48 kHz sound on a 25/1 track, else 25/1 pictures
};

// One movie of one track and one clip over a small file, with its header:
// a material track with the clip's material source clip, a file package
// track with its source clip and the descriptor.
class LengthMovie {
public:
  explicit LengthMovie(Layout const& layout) {
    previous_ = MxfClipLengthInputs::use(&inputs);
    inputs.writer = layout.writer;
    std::string path = dir_ / "essence.bin";
    vxtest::writeFile(path, std::string(64, 'x'));
    obj = new MxfMediaObj(AutoRefPtr<BasicFileIO>(new FsFileIO("test", path.c_str(), BasicIOTypes::ro)),
                          mxfStyleGeneric, false);

    AutoPtr<MxfRootNode> root(new MxfRootNode(AutoRefPtr<BasicFileIO>(), nullptr, false));
    MxfHeaderPartNode* header = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(header);
    MxfPrefaceNode* preface = new MxfPrefaceNode(header);
    preface->createSmd();
    header->setStatus(layout.status);
    if (layout.footer) new MxfFooterPartNode(header);
    MxfIdentNode* ident = preface->getIdent(0);
    if (layout.writer == foreign) ident->removeTag(0x3C05u);
    else ident->set(0x3C03u, MxfTypes::ProductVersion(inputs.mediaLayerVersion(*obj), MxfTypes::releaseRelease));

    MxfSourcePkgNode* src = preface->createSourcePkg();
    srcTrack = src->createTrack(2);
    srcTrack->setEditRate(R(25, 1));
    srcClip = srcTrack->createSequence()->createClip();
    matTrack = preface->getMaterialPkg()->createTrack(1);
    matTrack->setEditRate(R(25, 1));
    MxfSequenceNode* matSeq = matTrack->createSequence();
    matSeq->setDataDef(layout.pcm ? MxfTypes::audioEssenceTrack : MxfTypes::pictEssenceTrack);
    matClip = matSeq->createClip();
    matClip->setTrackId(2);
    matClip->setPackageUmid(src->getPackageUmid());
    if (layout.pcm) {
      auto* sound = new MxfSoundDescNode(src, MxfTypes::GenericSoundEssenceDescriptor, nullptr);
      sound->setAudioRate(R(48000, 1));
      sound->setSampleRate(R(25, 1));
      desc = sound;
    } else {
      desc = new MxfFileDescNode(src, MxfTypes::CDCIEssenceDescriptor);
      desc->setSampleRate(R(25, 1));
    }

    MediaClipParam param;
    param.dataType = layout.pcm ? dataTypeAudio : dataTypeVideo;
    param.videoRate = videoRate25;
    param.sampleRate = layout.pcm ? 48000 : 25;
    param.ticksPerSample = 1;
    param.encoding = layout.pcm ? encodingPcm : encodingMpeg;
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setMediaId(obj->getMediaId(0));
    lookup = new LengthLookup(*clip);
    clip->setLookup(lookup);
    // The parameters reach a clip that has its lookup.
    EXPECT_TRUE(clip->setParam(param));
    lookup->perUnit = layout.pcm ? 1920 : 1;
    clip->setMatPkgClip(matClip);
    clip->setSrcPkgClip(srcClip);
    clip->setMxfDesc(desc);
    lookup->setSequenceCoding(layout.longGop ? sequenceLongGop : sequenceIntra);
    obj->setVexmarMovie(layout.writer != foreign);
    obj->setRoot(std::move(root), true);
  }
  ~LengthMovie() {
    MxfClipLengthInputs::use(previous_);
    while (obj->release() > 0) {
    }
  }
  LengthMovie(LengthMovie const&) = delete;
  LengthMovie& operator=(LengthMovie const&) = delete;

  // The durations the file states and the source track's origin.
  void setDurations(long long material, long long source, long long origin) {
    matClip->setDuration(material);
    srcClip->setDuration(source);
    srcTrack->setOrigin(origin);
  }

  HeaderInputs inputs;
  MxfMediaObj* obj = nullptr;
  MxfTrackDesc* track = nullptr;
  MxfMediaClip* clip = nullptr;
  LengthLookup* lookup = nullptr;
  MxfTimeTrackNode* matTrack = nullptr;
  MxfTimeTrackNode* srcTrack = nullptr;
  MxfSourceClipNode* matClip = nullptr;
  MxfSourceClipNode* srcClip = nullptr;
  MxfFileDescNode* desc = nullptr;

private:
  vxtest::TempDir dir_;
  MxfClipLengthInputs const* previous_ = nullptr;
};

// Turns the "duration" bit of mxfDebug on for the scope.
struct DurationDebug {
  DurationDebug() : old(mxfDebug.get()) { mxfDebug.setValue(old | 1u << mxfDbgDuration); }
  ~DurationDebug() { mxfDebug.setValue(old); }
  unsigned old;
};

// The length on read, and the final length, by where the file stands and
// who wrote it.
TEST(MxfClipLength, LengthFollowsTheFileState) {
  constexpr auto open = MxfPartPackNode::openIncomplete;
  constexpr auto closed = MxfPartPackNode::closedComplete;
  struct Case {
    char const* name;
    Layout layout;
    long long material, source, origin;
    unsigned long long index, lookupSamples;
    long long length;
    char const* label;
    bool final;  // a final length, equal to the length
  } const cases[] = {
      {"own, closed", {own62, closed, true, false, false}, 100, 100, 0, 100, 0, 100, "closed/cmplt-->MP.tk.seq.dur",
       true},
      {"own, origin 3", {own62, closed, true, false, false}, 100, 103, 3, 100, 0, 103,
       "closed/cmplt-->MP.tk.seq.dur+SP.tk.seq.orig", true},
      {"foreign, origin 2", {foreign, closed, true, false, false}, 100, 100, 2, 100, 0, 102,
       "closed/cmplt-->MP.tk.seq.dur+SP.tk.seq.orig", true},
      {"own 6.1, long-GOP", {own61, closed, true, true, false}, 100, 100, 0, 100, 0, 99,
       "closed/cmplt-->MP.tk.seq.dur-1", true},
      {"own 6.1, intra", {own61, closed, true, false, false}, 100, 100, 0, 100, 0, 100,
       "closed/cmplt-->MP.tk.seq.dur", true},
      {"recording", {own62, open, false, false, false}, 300, 300, 0, 250, 0, 250, "?-->indexer", false},
      {"recording, long-GOP", {own62, open, false, true, false}, 300, 300, 0, 250, 0, 249, "?-->indexer-1", false},
      {"recording, index beyond", {own62, open, false, false, false}, 200, 200, 0, 250, 240, 240,
       "?-->lookup.nSamples", false},
      {"material -1", {own62, closed, true, false, false}, -1, 100, 0, 250, 240, 240, "?-->lookup.nSamples", false},
      // A finished file (it has a footer) whose writer could not seek back
      // to state its durations: the lookup counts what it holds, long GOP
      // or not; only a file still growing may end in a frame it lacks.
      {"material -1, long-GOP", {own62, closed, true, true, false}, -1, 100, 0, 250, 240, 240,
       "?-->lookup.nSamples", false},
      {"material -1, long-GOP, no footer", {own62, closed, false, true, false}, -1, 100, 0, 250, 240, 239,
       "?-->lookup.nSamples-1f", false},
      {"streamed foreign, long-GOP", {foreign, open, true, true, false}, -1, -1, 0, 25, 25, 25,
       "?-->lookup.nSamples", false},
      {"streamed foreign, long-GOP, pcm", {foreign, open, true, true, true}, -1, -1, 0, 25, 48000, 48000,
       "?-->lookup.nSamples", false},
      {"open with footer", {own62, open, true, false, false}, 100, 100, 0, 100, 0, 100, "?-->MP.tk.seq.dur", false},
      {"pcm", {own62, closed, true, false, true}, 50, 50, 0, 50, 0, 96000, "closed/cmplt-->MP.tk.seq.dur", true},
      // Nothing indexed yet, less the long-GOP correction: empty, not
      // 2^64 - 1 samples.
      {"empty index, long-GOP", {own62, open, false, true, false}, 300, 300, 0, 0, 0, 0, "?-->lookup.nSamples-1f",
       false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    LengthMovie m(c.layout);
    m.setDurations(c.material, c.source, c.origin);
    m.lookup->indexDuration = c.index;
    m.lookup->samples = c.lookupSamples;
    long long len = -2;
    std::string out;
    {
      DurationDebug on;
      out = vxtest::captured([&] { len = m.clip->getMxfClipLength(); });
    }
    EXPECT_EQ(len, c.length);
    EXPECT_TRUE(vxtest::contains(out, "track[0].clip[0].len=" + std::to_string(c.length) + "," + c.label + "\n"))
        << out;
    unsigned long long final = 0;
    EXPECT_EQ(m.clip->getFinalMxfClipLength(final), c.final);
    EXPECT_EQ(final, c.final ? static_cast<unsigned long long>(c.length) : ~0ull);
  }
}

// Without a material clip there is nothing to go by.
TEST(MxfClipLength, NoMaterialClipGivesNoLength) {
  LengthMovie m(Layout{});
  m.setDurations(100, 100, 0);
  m.clip->setMatPkgClip(nullptr);
  m.clip->setSrcPkgClip(nullptr);
  EXPECT_EQ(m.clip->getMxfClipLength(), 0);
  unsigned long long final = 0;
  EXPECT_FALSE(m.clip->getFinalMxfClipLength(final));
  EXPECT_EQ(final, ~0ull);
}

// The precharge comes from the file package's origin, one video frame less
// in files whose origin counts it; at the end of assembly it moves into the
// clip's first edit. An empty index never leaves a wrapped length behind.
TEST(MxfClipLength, PrechargeAndAssembly) {
  struct Case {
    char const* name;
    Writer writer;
    bool longGop;
    long long material, source, origin;
    unsigned long long index;
    unsigned long long precharge;
    unsigned long long in, out, length;
  } const cases[] = {
      // Files before 6.2 state the duration without the origin.
      {"origin 3, shifted", own52, false, 100, 103, 3, 100, 2, 2, 100, 98},
      {"origin 0", own52, false, 100, 100, 0, 100, 0, 0, 100, 100},
      {"origin 3", own62, false, 100, 103, 3, 100, 3, 3, 103, 100},
      {"empty index, long-GOP", own62, true, 300, 300, 0, 0, 0, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout;
    layout.writer = c.writer;
    layout.longGop = c.longGop;
    if (c.index == 0) {
      layout.status = MxfPartPackNode::openIncomplete;
      layout.footer = false;
    }
    LengthMovie m(layout);
    m.setDurations(c.material, c.source, c.origin);
    m.lookup->indexDuration = c.index;
    EXPECT_EQ(m.clip->calcMxfPrecharge(), c.precharge);
    // As the read constructor leaves it.
    m.clip->getEdit(0)->set(0, static_cast<unsigned long long>(m.clip->getMxfClipLength()), false);
    ASSERT_TRUE(m.clip->assemblyDone());
    EXPECT_EQ(m.clip->getEdit(0)->getIn(), c.in);
    EXPECT_EQ(m.clip->getEdit(0)->getOut(), c.out);
    EXPECT_EQ(m.clip->getLength(), c.length);
    EXPECT_EQ(m.clip->getMxfPrechargeSamples(), c.precharge);
    EXPECT_EQ(m.clip->getMxfStartPos(), c.precharge);
  }
  // A lookup that cannot finish fails the clip's assembly.
  LengthMovie m(Layout{});
  m.lookup->assembles = false;
  EXPECT_FALSE(m.clip->assemblyDone());
}

// Sound counts its precharge in samples: the first sample of that edit unit.
TEST(MxfClipLength, SoundPrechargeInSamples) {
  Layout layout;
  layout.pcm = true;
  LengthMovie m(layout);
  m.setDurations(50, 53, 3);
  m.clip->setMxfPrecharge(3);
  EXPECT_EQ(m.clip->getMxfPrecharge(), 3u);
  EXPECT_EQ(m.clip->getMxfPrechargeSamples(), 3u * 1920);
  m.clip->invalidateCachedPrecharge();
  EXPECT_EQ(m.clip->getMxfPrechargeSamples(), 3u * 1920);
}

// The duration in edit units the packages get while recording.
TEST(MxfClipLength, DurationAndRecording) {
  // Sound in edit units of pictures counts the edit unit it ends inside;
  // in edit units of one sample (OP-Atom) every sample, not whole picture
  // periods only.
  struct Sound {
    R editRate;
    unsigned long long samples, units;
  } const sounds[] = {
      {R(25, 1), 96000, 50},         {R(25, 1), 24960, 13},          {R(25, 1), 1000, 1},
      {R(48000, 1), 24960, 24960},   {R(48000, 1), 34560, 34560},    {R(48000, 1), 48000, 48000},
      {R(48000, 1), 96000, 96000},   {R(48000, 1), 1, 1},            {R(48000, 1), 47999, 47999},
      {R(48000, 1), 12345679, 12345679},
  };
  for (Sound const& c : sounds) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples at " + std::to_string(c.editRate.getNumerator64()));
    Layout layout;
    layout.pcm = true;
    LengthMovie m(layout);
    m.inputs.editRate = c.editRate;
    m.clip->setLength(c.samples);
    EXPECT_EQ(m.clip->calcMxfDuration(), c.units);
  }
  // Recorded samples and the rollout rewrite both packages' durations; the
  // legacy RDD 9 layout counts the file package without the precharge too.
  struct Case {
    MxfFormatStyle style;
    long long source;
  } const cases[] = {{mxfStyleGeneric, 13}, {mxfStyleRdd9Legacy, 10}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.style);
    LengthMovie m(Layout{});
    // The low-latency styles need embedded essence.
    m.obj->setIntendedContainment(containmentEmbedded);
    ASSERT_TRUE(m.obj->setStyle(c.style));
    ASSERT_EQ(c.style, m.obj->getMxfStyle());
    m.clip->getEdit(0)->set(3, 3, false);
    m.clip->setMxfPrecharge(3);
    MediaSampleInMovie where;
    OpResult result;
    ASSERT_TRUE(m.clip->addSamples(MediaRecordReq(0, 10, SampleInfo()), where, result));
    EXPECT_EQ(m.clip->getLength(), 10u);
    // The items take later durations when the sets are written.
    EXPECT_EQ(m.matClip->lastDuration(), 10);
    EXPECT_EQ(m.srcClip->lastDuration(), c.source);
    m.clip->setRollout(2);
    ASSERT_TRUE(m.clip->beginRollout());
    EXPECT_EQ(m.matClip->lastDuration(), 12);
    EXPECT_EQ(m.srcClip->lastDuration(), c.source + 2);
  }
}

// Decoded lengths count from the start of the index, the clip's samples
// from the end of the precharge.
TEST(MxfClipLength, DecodedLengthLessPrecharge) {
  LengthMovie m(Layout{});
  m.clip->getEdit(0)->set(3, 3, false);
  std::string out;
  {
    DurationDebug on;
    out = vxtest::captured([&] { EXPECT_TRUE(m.clip->updateDecodedLength(103)); });
  }
  EXPECT_EQ(m.clip->getLength(), 100u);
  EXPECT_EQ(m.clip->getEdit(0)->getOut(), 103u);
  EXPECT_TRUE(vxtest::contains(out, "update track[0].clip[0].length=0-->103\n")) << out;
  // A reader's length only grows: what was located stays located.
  EXPECT_TRUE(m.clip->updateDecodedLength(2));
  EXPECT_EQ(m.clip->getLength(), 100u);
  // Fewer than the precharge: empty.
  LengthMovie fresh(Layout{});
  fresh.clip->getEdit(0)->set(3, 3, false);
  EXPECT_TRUE(fresh.clip->updateDecodedLength(2));
  EXPECT_EQ(fresh.clip->getLength(), 0u);
}

// Writing the precharge into a new file's packages.
TEST(MxfClipLength, AcceptPrecharge) {
  LengthMovie m(Layout{});
  EXPECT_TRUE(m.clip->acceptPrecharge());
  // Embedded sound needs its sound descriptor on the track.
  Layout layout;
  layout.pcm = true;
  LengthMovie s(layout);
  s.clip->getEdit(0)->set(1920, 1920, false);
  // With it, a frame of samples becomes an origin of one edit unit.
  EXPECT_TRUE(s.clip->acceptPrecharge());
  EXPECT_EQ(1, s.srcTrack->getOrigin());
  // Without it (a picture descriptor in its place), a warning.
  s.clip->setMxfDesc(m.desc);
  OpResult r = s.clip->acceptPrecharge();
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
}

}  // namespace mxfcliplength_test
