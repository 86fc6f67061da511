// The PCM and A-law lookups: the cadence matched from the first edit units
// (standard rows, rotations, too few units), reads of ffmpeg-made files
// (29.97 Hz frame-wrapped, D-10's eight-channel AES3, OP-Atom), reads of
// external essence cut short by the end of its file, the refused embedded
// read, and the record path's per-frame sample check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfpcmlookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfindexfind_testutil.h"
#include "mxflookupbase_testutil.h"
#include "mxflookupreal_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfpcmlookup_test {

using M = MxfTypes;

// A lookup with its patterns and wrapping open to the tests; the wrapping
// stands for what a complete node tree would answer.
template <class Base>
class Open : public Base {
public:
  using Base::Base;
  using Base::cadence;
  using Base::nextEu;
  using Base::observed;
  void setWrap(M::EsWrapType t) { this->wrapType_ = t; }
  void setElemId(M::ElemId const& id) { this->elemId_ = id; }
};
typedef Open<MxfPcmAudioLookup> PcmLookup;
typedef Open<MxfAlawAudioLookup> AlawLookup;

template <class P>
void setObserved(P& p, std::vector<unsigned> const& counts) {
  p.zero();
  for (unsigned c : counts) {
    p.counts[p.len++] = static_cast<uint16_t>(c);
    p.total = static_cast<uint16_t>(p.total + c);
  }
}

// A movie of the rate with one sound track and its clip.
struct SoundMovie {
  SoundMovie(MediaVideoRate rate, unsigned bits, unsigned channels, MediaEncodingType encoding = encodingPcm,
             char const* path = nullptr, unsigned sampleRate = 48000)
      : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, true)) {
    if (path) obj->setPath(path);
    obj->setDefaultVideoRate(rate);
    MediaClipParam c;
    c.encoding = encoding;
    c.dataType = dataTypeAudio;
    c.fileType = fileTypeMxf;
    c.videoRate = rate;
    c.sampleRate = sampleRate;
    c.ticksPerSample = 1;
    c.bitsPerUnit = bits;
    c.channels = channels;
    c.endian = endianLittle;
    c.offsetSummary.sampleSize = bits * channels / 8;
    param = c;
    track = obj->addTrack(new MxfTrackDesc(*obj, c));
    clip = track->addClip(new MxfMediaClip(*track, c));
  }
  ~SoundMovie() {
    while (obj->release() > 0) {
    }
  }
  SoundMovie(SoundMovie const&) = delete;
  SoundMovie& operator=(SoundMovie const&) = delete;

  // The clip takes the lookup, then its parameters (which need one).
  void give(MxfMediaLookup* l) {
    clip->setLookup(l);
    EXPECT_TRUE(clip->setParam(param));
  }
  // The reading lookup of a parsed file's sound element.
  template <class L>
  L& reader(MxfFileDescNode& desc, M::ElemId const& id, MxfIndexer& ix) {
    clip->setMxfDesc(&desc);
    clip->setMxfElemId(id);
    L* l = new L(*clip, desc, M::aesBwfMap);
    give(l);
    clip->setIndex(&ix);
    l->setWrap(ix.getWrapType());
    return *l;
  }

  MxfMediaObj* obj;
  MediaClipParam param;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
};

// The sound descriptor of the file's first source package, or null.
MxfSoundDescNode* soundDescOf(MxfRootNode& root) {
  for (MxfNode* p = root.getChild(); p; p = p->getSibling()) {
    if (!p->isPartition()) continue;
    auto* preface = dynamic_cast<MxfPrefaceNode*>(p->getChild(M::Preface));
    if (!preface || !preface->getContentStore()) continue;
    MxfSourcePkgNode* src = preface->getContentStore()->getSourcePkg(nullptr);
    auto* desc = src ? dynamic_cast<MxfFileDescNode*>(src->getDescriptor()) : nullptr;
    if (auto* multi = dynamic_cast<MxfMultiDescNode*>(desc)) {
      for (unsigned i = 0; i < multi->getDescCount(); ++i)
        if (auto* s = dynamic_cast<MxfSoundDescNode*>(multi->getDescriptor(i))) return s;
      return nullptr;
    }
    return dynamic_cast<MxfSoundDescNode*>(desc);
  }
  return nullptr;
}

// The sound element of the stream (GC 0x16 or CP 0x06).
M::ElemId soundOf(MxfIndexer& ix) {
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  for (unsigned i = 0; i < elems.size(); ++i)
    if (elems[i].id.octets[0] == 0x16 || elems[i].id.octets[0] == 0x06) return elems[i].id;
  return M::ElemId();
}

// Frame-wrapped 16-bit mono at 29.97 Hz, long enough for 15 frames, or 3.
std::string ntscFile(bool shortOne) {
  std::string const args = std::string("-f lavfi -i testsrc=size=160x120:rate=30000/1001 -f lavfi -i "
                                       "sine=sample_rate=48000 -t ") +
                           (shortOne ? "0.1" : "0.5") + " -c:v mpeg2video -c:a pcm_s16le -threads 1 -f mxf";
  return mxfrecordtest::ffmpegRaw(shortOne ? "pcm_ntsc3.mxf" : "pcm_ntsc.mxf", args);
}

SampleAndCount sc(unsigned long long first, unsigned count, unsigned cadence) {
  return SampleAndCount(first, count, cadence);
}

std::string str(SampleAndCount const& s) {
  return std::to_string(s.sample) + "+" + std::to_string(s.count) + "/" + std::to_string(s.cadence);
}

}  // namespace mxfpcmlookup_test

// The observed counts pick the first row and rotation they follow.
TEST(MxfPcmLookupTest, CadenceRowAndPhaseFromObservedCounts) {
  using namespace mxfpcmlookup_test;
  struct Case {
    char const* name;
    std::vector<unsigned> observed;
    int row;  // -1: none
    unsigned phase;
    unsigned long long n;
    SampleAndCount expect;
  };
  Case const cases[] = {
      {"29.97 from the cycle's start", {1602, 1601, 1602, 1601, 1602}, 2, 0, 7, sc(11211, 1602, 5)},
      {"29.97 one frame on", {1601, 1602, 1601, 1602, 1602}, 2, 1, 5, sc(8008, 1601, 5)},
      {"29.97 one frame on, unit 0", {1601, 1602, 1601, 1602, 1602}, 2, 1, 0, sc(0, 1601, 5)},
      {"29.97 the other cadence", {1600, 1602, 1602, 1602, 1602}, 3, 0, 6, sc(9608, 1602, 5)},
      {"25 Hz", {1920, 1920, 1920, 1920, 1920}, 0, 0, 3, sc(5760, 1920, 1)},
      {"59.94", {801, 801, 800, 801, 801}, 4, 3, 5, sc(4004, 801, 5)},
      {"no standard cadence", {1602, 1602, 1602, 1602, 1602}, -1, 0, 0, sc(0, 0, 1)},
  };
  SoundMovie movie(videoRate2997, 16, 2);
  PcmLookup* l = new PcmLookup(*movie.clip);
  movie.give(l);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    setObserved(l->observed, c.observed);
    l->cadence.zero();
    l->detectAudioPattern();
    if (c.row < 0) {
      EXPECT_TRUE(l->cadence.empty());
      continue;
    }
    MxfPcmAudioLookup::Pattern const& row = MxfPcmAudioLookup::m_auStdPat[c.row];
    EXPECT_EQ(row.total, l->cadence.total);
    EXPECT_EQ(std::vector<uint16_t>(row.counts, row.counts + 5),
              std::vector<uint16_t>(l->cadence.counts, l->cadence.counts + 5));
    EXPECT_EQ(c.phase, l->cadence.phase);
    EXPECT_EQ(str(c.expect), str(l->cadence.get(c.n)));
    // The cadence answers each observed unit as it was observed.
    for (unsigned j = 0; j < c.observed.size(); ++j) EXPECT_EQ(c.observed[j], l->cadence.get(j).count) << j;
    // Once found it stays.
    setObserved(l->observed, {1920});
    l->detectAudioPattern();
    EXPECT_EQ(c.phase, l->cadence.phase);
  }
}

// A-law: 15-unit cycles at 59.94 and 29.97 Hz, 3-unit ones at 23.976 Hz.
TEST(MxfPcmLookupTest, AlawCadences) {
  using namespace mxfpcmlookup_test;
  struct Case {
    char const* name;
    std::vector<unsigned> observed;
    int row;
    unsigned long long n;
    SampleAndCount expect;
  };
  std::vector<unsigned> const ntsc60{133, 134, 133, 134, 133, 134, 133, 134, 133, 134, 133, 134, 133, 134, 133};
  std::vector<unsigned> ntsc30(15, 267);
  ntsc30[0] = 266;
  Case const cases[] = {
      {"59.94", ntsc60, 6, 15, sc(2002, 133, 15)},
      {"59.94, unit 16", ntsc60, 6, 16, sc(2135, 134, 15)},
      {"29.97", ntsc30, 3, 15, sc(4004, 266, 15)},
      {"23.976", {333, 334, 334}, 0, 3, sc(1001, 333, 3)},
      {"25", {320, 320, 320}, 2, 4, sc(1280, 320, 1)},
  };
  SoundMovie movie(videoRate5994, 8, 1, encodingALaw, nullptr, 8000);
  AlawLookup* l = new AlawLookup(*movie.clip);
  movie.give(l);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    setObserved(l->observed, c.observed);
    l->cadence.zero();
    l->detectAudioPattern();
    ASSERT_FALSE(l->cadence.empty());
    EXPECT_EQ(MxfAlawAudioLookup::m_auStdPat[c.row].total, l->cadence.total);
    EXPECT_EQ(str(c.expect), str(l->cadence.get(c.n)));
  }
}

// ffmpeg's 29.97 Hz file: the first five edit units give row 2 at phase 0;
// reads land on ffmpeg's elements. A file of three edit units matches no
// row: those three answer from what was observed, later ones from the
// framework's cadence, and asking again observes nothing twice.
TEST(MxfPcmLookupTest, NtscFileCadenceAndReads) {
  using namespace mxfpcmlookup_test;
  mxflookupreal::Parsed f(ntscFile(false));
  ASSERT_NE(nullptr, f.ix);
  MxfSoundDescNode* desc = soundDescOf(*f.root);
  ASSERT_NE(nullptr, desc);
  SoundMovie movie(videoRate2997, 16, 1, encodingPcm, f.path.c_str());
  PcmLookup& l = movie.reader<PcmLookup>(*desc, soundOf(*f.ix), *f.ix);
  ASSERT_EQ(M::frameWrap, l.getWrapType());
  ASSERT_EQ(16u, movie.clip->getBitsPerUnit());
  ASSERT_EQ(1u, movie.clip->getChannels());
  ASSERT_TRUE(l.init());
  EXPECT_EQ(2u, l.getSummary().sampleSize);
  ASSERT_TRUE(l.assemblyDone());

  EXPECT_EQ(str(sc(11211, 1602, 5)), str(l.getSampleAndCount(*movie.clip, 7)));
  EXPECT_EQ(8008u, l.cadence.total);
  EXPECT_EQ(0u, l.cadence.phase);
  EXPECT_EQ(1602u, l.cadence.counts[0]);

  // Each edit unit's audio, read by its first sample, is ffmpeg's element.
  std::vector<std::vector<mxflookupreal::Walked>> const walked = mxflookupreal::walkedElements(f.path);
  ASSERT_GE(walked.size(), 10u);
  for (unsigned eu = 0; eu < 10; ++eu) {
    SCOPED_TRACE(eu);
    SampleAndCount const at = l.getSampleAndCount(*movie.clip, eu);
    MediaSampleDesc s;
    OpResult res;
    ASSERT_TRUE(l.getMediaOffset(MediaPlayReq(static_cast<long long>(at.sample), at.count, MediaAgent(), false), s,
                                 true, res));
    mxflookupreal::Walked const* w = nullptr;
    for (mxflookupreal::Walked const& x : walked[eu])
      if (x.itemType() == 0x16) w = &x;
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(w->offset, s.chunks[0].offset);
    EXPECT_EQ(w->length, s.chunks[0].size);
    EXPECT_EQ(at.count, s.sampleCount);
    EXPECT_EQ(at.sample, s.dataSample);
  }

  mxflookupreal::Parsed g(ntscFile(true));
  ASSERT_NE(nullptr, g.ix);
  MxfSoundDescNode* gdesc = soundDescOf(*g.root);
  ASSERT_NE(nullptr, gdesc);
  SoundMovie shortMovie(videoRate2997, 16, 1, encodingPcm, g.path.c_str());
  PcmLookup& s = shortMovie.reader<PcmLookup>(*gdesc, soundOf(*g.ix), *g.ix);
  ASSERT_TRUE(s.init());
  ASSERT_TRUE(s.assemblyDone());
  unsigned long long const units = static_cast<unsigned long long>(g.ix->getDuration());
  ASSERT_GT(units, 0u);
  ASSERT_LT(units, 5u);
  MediaOffsetLookup const& framework = s;
  std::vector<std::string> first;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<std::string> got;
    unsigned long long sum = 0;
    for (unsigned long long n = 0; n < units + 2; ++n) {
      SampleAndCount const a = s.getSampleAndCount(*shortMovie.clip, n);
      got.push_back(str(a));
      if (n < units) {
        EXPECT_EQ(str(sc(sum, s.observed.counts[n], 1)), str(a)) << n;
        sum += a.count;
      } else {
        EXPECT_EQ(str(framework.MediaOffsetLookup::getSampleAndCount(*shortMovie.clip, n)), str(a)) << n;
      }
    }
    EXPECT_EQ(units, s.observed.len) << "no edit unit observed twice";
    EXPECT_TRUE(s.cadence.empty());
    if (pass == 0) first = got;
    else EXPECT_EQ(first, got);
  }
}

// D-10's AES3 element: eight channels of 32 bits, 1920 samples a frame at
// 25 Hz. OP-Atom audio: one edit unit per sample, sample n at base + 3n.
TEST(MxfPcmLookupTest, D10AndOpAtomReads) {
  using namespace mxfpcmlookup_test;
  {
    SCOPED_TRACE("D-10");
    mxflookupreal::Parsed f(mxflookupreal::fixtureFile("lk_d10.mxf"));
    ASSERT_NE(nullptr, f.ix);
    MxfSoundDescNode* desc = soundDescOf(*f.root);
    ASSERT_NE(nullptr, desc);
    SoundMovie movie(videoRate25, 32, 8, encodingPcm, f.path.c_str());
    ASSERT_TRUE(movie.obj->setStyle(mxfStyleEvtr));
    PcmLookup& l = movie.reader<PcmLookup>(*desc, soundOf(*f.ix), *f.ix);
    ASSERT_TRUE(l.init());
    EXPECT_EQ(32u, l.getSummary().sampleSize);
    ASSERT_TRUE(l.assemblyDone());
    EXPECT_EQ(str(sc(1920 * 3, 1920, 1)), str(l.getSampleAndCount(*movie.clip, 3)));
    MediaSampleDesc s;
    OpResult res;
    ASSERT_TRUE(l.getMediaOffset(MediaPlayReq(1920 * 2, 1920, MediaAgent(), false), s, true, res));
    EXPECT_EQ(1920u, s.sampleCount);
  }
  {
    SCOPED_TRACE("OP-Atom");
    mxflookupreal::Parsed f(mxflookupreal::fixtureFile("lk_atoma.mxf"));
    ASSERT_NE(nullptr, f.ix);
    MxfSoundDescNode* desc = soundDescOf(*f.root);
    ASSERT_NE(nullptr, desc);
    SoundMovie movie(videoRate25, 24, 1, encodingPcm, f.path.c_str());
    PcmLookup& l = movie.reader<PcmLookup>(*desc, soundOf(*f.ix), *f.ix);
    ASSERT_TRUE(l.init());
    ASSERT_TRUE(l.assemblyDone());
    unsigned long long base = 0;
    for (long long n : {0LL, 1LL, 1000LL, 95999LL}) {
      SCOPED_TRACE(n);
      MediaSampleDesc s;
      OpResult res;
      ASSERT_TRUE(l.getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), s, true, res));
      if (n == 0) base = s.chunks[0].offset;
      EXPECT_EQ(base + 3 * static_cast<unsigned long long>(n), s.chunks[0].offset);
      EXPECT_EQ(3u, s.chunks[0].size);
    }
  }
}

// Embedded audio without an element id is refused, with a message under
// the "klv errors" bit.
TEST(MxfPcmLookupTest, EmbeddedReadWithoutElementIsRefused) {
  using namespace mxfpcmlookup_test;
  mxflookupreal::Parsed f(ntscFile(false));
  ASSERT_NE(nullptr, f.ix);
  MxfSoundDescNode* desc = soundDescOf(*f.root);
  ASSERT_NE(nullptr, desc);
  unsigned const old = klvDebug.get();
  klvDebug.set(old | 1u << 4);
  for (bool alaw : {false, true}) {
    SCOPED_TRACE(alaw);
    SoundMovie movie(videoRate2997, 16, 1, encodingPcm, "/media/e.mxf");
    MxfMediaLookup* l = alaw ? static_cast<MxfMediaLookup*>(&movie.reader<AlawLookup>(*desc, M::ElemId(), *f.ix))
                             : &movie.reader<PcmLookup>(*desc, M::ElemId(), *f.ix);
    MediaSampleDesc s;
    OpResult res;
    bool answer = true;
    std::string const out = vxtest::captured([&] {
      answer = l->getMediaOffset(MediaPlayReq(0, 1602, MediaAgent(), false), s, true, res);
    });
    EXPECT_FALSE(answer);
    EXPECT_NE(std::string::npos,
              out.find(std::string("/media/e.mxf ") + (alaw ? "alaw" : "pcm") +
                       ": unexpected embedded audio w/ invalid element id\n"))
        << out;
  }
  klvDebug.set(old);
}

// Recording at 29.97 Hz: a frame may differ from the framework's cadence by
// two samples; more is refused and changes nothing. Samples that do not
// follow the clip's end are refused. Each refusal is the caller's failure,
// whose note names the file, the track, the samples and why. The first
// frame is observed.
TEST(MxfPcmLookupTest, RecordedFrameSampleCheck) {
  using namespace mxfpcmlookup_test;
  struct Case {
    char const* name;
    bool alaw;
    unsigned long long nextEu;   // the framework expects 1600 for 0, 1602 for 1
    unsigned long long sample;
    unsigned count;
    bool counted;                // the frame passed the checks
    char const* refused;         // a part of the refusal's text, or null
  };
  char const* const tooMany = "holds 1602 samples here (within 2), not 1605";
  Case const cases[] = {
      {"1605 for 1602", false, 1, 0, 1605, false, tooMany},
      {"1604 for 1602", false, 1, 0, 1604, true, nullptr},
      {"1600 for 1602", false, 1, 0, 1600, true, nullptr},
      // Fewer samples than the frame holds: the sound's last edit unit.
      {"1599 for 1602", false, 1, 0, 1599, true, nullptr},
      {"1410 for 1602", false, 1, 0, 1410, true, nullptr},
      {"first frame", false, 0, 0, 1600, true, nullptr},
      {"not following on", false, 1, 3, 1602, false, "do not follow on from the track's samples, which end at 0"},
      {"A-law 1605 for 1602", true, 1, 0, 1605, false, tooMany},
      {"A-law 1599 for 1602", true, 1, 0, 1599, false, "holds 1602 samples here (within 2), not 1599"},
      {"A-law 1604 for 1602", true, 1, 0, 1604, true, nullptr},
      {"A-law first frame", true, 0, 0, 1601, true, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("pcmrec", (dir / "r.mxf").c_str(), BasicIOTypes::cr));
    AutoPtr<MxfRootNode> root(new MxfRootNode(fp, nullptr, true));
    MxfIndexer* ix = root->addLockedEncodeIndexer(true);
    ix->setWrapType(M::frameWrap);
    ix->getLok().unlock();
    SoundMovie movie(videoRate2997, 16, 2, c.alaw ? encodingALaw : encodingPcm);
    AlawLookup* a = c.alaw ? new AlawLookup(*movie.clip) : nullptr;
    PcmLookup* p = c.alaw ? nullptr : new PcmLookup(*movie.clip);
    MxfMediaLookup* l = a ? static_cast<MxfMediaLookup*>(a) : p;
    movie.give(l);
    ASSERT_TRUE(l->init());
    l->setIndex(ix);
    if (a) {
      a->setWrap(M::frameWrap);
      a->nextEu = c.nextEu;
    } else {
      p->setWrap(M::frameWrap);
      p->nextEu = c.nextEu;
    }
    MediaRecordReq rec(c.sample, c.count, SampleInfo());
    MediaSampleDesc s;
    OpResult res;
    std::string const out = vxtest::captured([&] { l->addSamples(rec, s, res); });
    if (c.refused) {
      ASSERT_TRUE(res.failure());
      std::string const why = vxtest::str(res.getNote()->toString());
      EXPECT_NE(why.find(c.refused), std::string::npos) << why;
      EXPECT_NE(why.find("track 0: sound samples " + std::to_string(c.sample) + " to " +
                         std::to_string(c.sample + c.count) + " are refused"),
                std::string::npos)
          << why;
      res.discard();
    }
    EXPECT_EQ(c.nextEu + (c.counted ? 1 : 0), a ? a->getNextEu() : p->getNextEu());
    uint16_t const observed = a ? a->observed.len : p->observed.len;
    uint16_t const first = a ? a->observed.counts[0] : p->observed.counts[0];
    EXPECT_EQ(c.counted && c.nextEu == 0 ? 1u : 0u, observed);
    if (observed) {
      EXPECT_EQ(c.count, first);
    }
    // Nothing follows a short last edit unit.
    if (p && c.counted && c.count + 2 < 1602) {
      MediaRecordReq more(c.sample, 1602, SampleInfo());
      OpResult after;
      EXPECT_FALSE(l->addSamples(more, s, after));
      EXPECT_EQ(p->getNextEu(), c.nextEu + 1);
      ASSERT_TRUE(after.failure());
      std::string const why = vxtest::str(after.getNote()->toString());
      EXPECT_NE(why.find("the sound already ended with a short edit unit"), std::string::npos) << why;
      after.discard();
    }
  }
}

// Frame-wrapped sound recorded through the lookups' record path into a new
// file at 29.97 Hz (1602, 1601, ... samples a frame): each frame becomes
// the next edit unit, placed where the offset event writes it, and the
// stream's duration counts the frames.
TEST(MxfPcmLookupTest, RecordedFramesAreConsecutiveEditUnits) {
  using namespace mxfpcmlookup_test;
  struct Case {
    char const* name;
    bool alaw;
    unsigned bits, channels, sampleRate;
  } const cases[] = {{"PCM 16-bit stereo", false, 16, 2, 48000}, {"A-law 8 kHz mono", true, 8, 1, 8000}};
  unsigned const frameCount = 6;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SoundMovie movie(videoRate2997, c.bits, c.channels, c.alaw ? encodingALaw : encodingPcm, nullptr, c.sampleRate);
    AlawLookup* a = c.alaw ? new AlawLookup(*movie.clip) : nullptr;
    PcmLookup* p = c.alaw ? nullptr : new PcmLookup(*movie.clip);
    MxfMediaLookup* l = a ? static_cast<MxfMediaLookup*>(a) : p;
    movie.give(l);
    ASSERT_TRUE(l->init());
    // The framework's cadence gives each frame's samples.
    unsigned const bytes = c.bits * c.channels / 8;
    std::vector<SampleAndCount> frames;
    mxfrecordtest::Essence sound;
    for (unsigned f = 0; f < frameCount; ++f) {
      frames.push_back(l->MediaOffsetLookup::getSampleAndCount(*movie.clip, f));
      sound.units.push_back(std::string(frames.back().count * bytes, static_cast<char>(f + 1)));
    }
    vxtest::TempDir dir;
    mxfrecordtest::Recorder r(dir / "sound.mxf", {{mxfrecordtest::kAudio, M::auEsElem, M::alwaysCbe, &sound}});
    l->setIndex(r.ix);
    if (a) {
      a->setWrap(M::frameWrap);
      a->setElemId(mxfrecordtest::kAudio);
    } else {
      p->setWrap(M::frameWrap);
      p->setElemId(mxfrecordtest::kAudio);
    }
    ASSERT_TRUE(r.start());
    for (unsigned f = 0; f < frameCount; ++f) {
      SCOPED_TRACE(f);
      MediaRecordReq const rec(frames[f].sample, frames[f].count,
                               SampleInfo(codingI, 0, static_cast<unsigned>(sound.units[f].size())));
      MediaSampleDesc s;
      OpResult res;
      ASSERT_TRUE(l->addSamples(rec, s, res)) << (res.getNote() ? vxtest::str(res.getNote()->toString()) : "success");
      EXPECT_EQ(frames[f].sample, s.sample);
      EXPECT_EQ(frames[f].count, s.sampleCount);
      ASSERT_EQ(f + 1, r.writers[0]->offsets.size());
      EXPECT_EQ(r.writers[0]->offsets[f], s.chunks[0].offset);
      movie.clip->getEdit(0)->increaseOut(frames[f].count);
    }
    EXPECT_EQ(static_cast<long long>(frameCount), r.ix->getDuration());
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(0u, r.writers[0]->faults);
  }
}

// An edit unit whose size the indexer does not know (a frame-wrapped read
// without key and length of a padded element) answers the request's count,
// for A-law as for PCM; A-law warns once.
TEST(MxfPcmLookupTest, UnknownSizeTakesTheRequestsCount) {
  using namespace mxfpcmlookup_test;
  mxflookupreal::Parsed f(mxflookupreal::fixtureFile("lk_d10.mxf"));
  ASSERT_NE(nullptr, f.ix);
  MxfSoundDescNode* desc = soundDescOf(*f.root);
  ASSERT_NE(nullptr, desc);
  for (bool alaw : {false, true}) {
    SCOPED_TRACE(alaw);
    SoundMovie movie(videoRate25, 32, 8, alaw ? encodingALaw : encodingPcm, "/media/u.mxf");
    ASSERT_TRUE(movie.obj->setStyle(mxfStyleEvtr));
    MxfMediaLookup* l = alaw ? static_cast<MxfMediaLookup*>(&movie.reader<AlawLookup>(*desc, soundOf(*f.ix), *f.ix))
                             : &movie.reader<PcmLookup>(*desc, soundOf(*f.ix), *f.ix);
    ASSERT_TRUE(l->init());
    M::ElemInfoXtra* info = f.ix->getElemInfo(soundOf(*f.ix));
    ASSERT_NE(nullptr, info);
    info->padded = true;
    for (int pass = 0; pass < 2; ++pass) {
      MediaSampleDesc s;
      OpResult res;
      bool answer = false;
      std::string const out = vxtest::captured([&] {
        answer = l->getMediaOffset(MediaPlayReq(1920 * 2, 1920, MediaAgent(), false), s, false, res);
      });
      EXPECT_TRUE(answer);
      EXPECT_EQ(1920u, s.sampleCount);
      bool const warned = vxtest::contains(out, "/media/u.mxf: s3840:1920 not available\n");
      EXPECT_EQ(alaw && pass == 0, warned) << out;
    }
  }
}

// External essence whose file ends inside a read: the whole samples there
// are when at most two samples' bytes are missing, else nothing. Edit unit
// n is sample n, at n times the sample's bytes in the essence file.
TEST(MxfPcmLookupTest, ExternalReadCutShortByTheEndOfTheFile) {
  using namespace mxfpcmlookup_test;
  struct Case {
    char const* name;
    bool alaw;
    unsigned bits, channels;
    unsigned missing;  // bytes missing from the end of the read
    unsigned count;    // samples answered; 0: refused
  } const cases[] = {
      {"PCM complete", false, 24, 2, 0, 100},
      {"PCM short by 1 byte", false, 24, 2, 1, 99},
      {"PCM short by 2 samples", false, 24, 2, 12, 98},
      {"PCM short by 2 samples and 1 byte", false, 24, 2, 13, 0},
      {"PCM ending before the read", false, 24, 2, 100 * 6 + 6, 0},
      {"A-law complete", true, 8, 2, 0, 100},
      {"A-law short by 1 byte", true, 8, 2, 1, 99},
      {"A-law short by 2 samples", true, 8, 2, 4, 98},
      {"A-law short by 2 samples and 1 byte", true, 8, 2, 5, 0},
  };
  unsigned long long const first = 50, wanted = 100;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned const bytes = c.bits * c.channels / 8;
    mxfindextest::Segment seg;
    seg.duration = 1000;
    seg.unitSize = bytes;
    seg.withArray = false;
    mxflookuptest::LookupFile index({seg}, std::string());
    ASSERT_NE(nullptr, index.ix);
    index.ix->setWrapType(M::externalWrap);
    index.ix->crossRef();
    ASSERT_TRUE(index.ix->isAllCbe());

    vxtest::TempDir dir;
    std::string const essence = dir / "essence.raw";
    vxtest::writeFile(essence, std::string((first + wanted) * bytes - c.missing, 's'));
    SoundMovie movie(videoRate25, c.bits, c.channels, c.alaw ? encodingALaw : encodingPcm);
    movie.clip->setMediaId(movie.obj->allocMediaId(essence.c_str()));
    movie.clip->setContainer(containmentByRef);
    mxflookupbase::HandTree tree;
    AlawLookup* a = c.alaw ? new AlawLookup(*movie.clip, *tree.desc, M::alawMap) : nullptr;
    PcmLookup* p = c.alaw ? nullptr : new PcmLookup(*movie.clip, *tree.desc, M::aesBwfMap);
    MxfMediaLookup* l = a ? static_cast<MxfMediaLookup*>(a) : p;
    movie.give(l);
    l->setIndex(index.ix);
    if (a) a->setWrap(M::externalWrap);
    else p->setWrap(M::externalWrap);

    MediaSampleDesc s;
    OpResult res;
    bool const answer = l->getMediaOffset(MediaPlayReq(first, wanted, MediaAgent(), false), s, true, res);
    EXPECT_EQ(c.count != 0, answer);
    EXPECT_EQ(c.count, s.sampleCount);
    EXPECT_EQ(c.count * bytes, s.chunks[0].size);
    if (c.count != 0) {
      EXPECT_EQ(first * bytes, s.chunks[0].offset);
      EXPECT_EQ(first, s.dataSample);
    }
  }
}
