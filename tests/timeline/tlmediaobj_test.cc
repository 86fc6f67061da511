// The timeline object: its name and first state, its tracks as the
// framework sees them, the refusals of a movie that owns no file, the
// answers merged from the providers, and the media ids over real movies.
#include <cstring>
#include <string>

#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "tl_fakeprovider.h"
#include "tl_testutil.h"
#include "timeline/tlmediaobj.h"

using Timeline::TlMediaObj;
using Timeline::TlTrackDesc;

namespace {

// A timeline with one reference, the holder's.
AutoRefPtr<TlMediaObj> newTimeline(Timeline::Mode mode = Timeline::VirtualMode) {
  return AutoRefPtr<TlMediaObj>(new TlMediaObj(mode), preReferenced);
}

// A provider whose style, UMID and removal a test sets; it counts removals.
class MoProvider : public tltest::FakeProvider {
public:
  char const* getStyle() const override { return style; }
  char const* getUmid() const override { return umid; }
  OpResult remove() override {
    ++removes;
    return removeFails ? Timeline::tlWarning(removeFails, "remove") : OpResult();
  }
  char const* style = nullptr;
  char const* umid = nullptr;
  int removeFails = 0;
  int removes = 0;
};

// Places one test segment per provider on a new track, one after another.
void placeProviders(TlMediaObj& tl, std::vector<MoProvider*> const& providers) {
  VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl.getLok());
  TlTrackDesc* track = tl.appendTrackLokd(dataTypeAudio);
  long long start = 0;
  for (MoProvider* p : providers) {
    AutoRefPtr<Timeline::TlSegment> seg(new tltest::TestSeg(*track, Timeline::Range(start, 10), 1, 48000, p));
    ASSERT_TRUE(track->addSegmentLokd(seg).success());
    start += 10;
  }
}

TEST(TlMediaObj, NamesAndFirstState) {
  vxtest::LogCapture log;
  AutoRefPtr<TlMediaObj> a = newTimeline();
  AutoRefPtr<TlMediaObj> b = newTimeline();
  unsigned const n = a->getMembers()->getSerial();
  EXPECT_STREQ(a->getTlName(), ("TL" + std::to_string(n)).c_str());
  EXPECT_STREQ(b->getTlName(), ("TL" + std::to_string(n + 1)).c_str());

  EXPECT_EQ(a->getVersion(), 1u);
  EXPECT_EQ(a->getNumTracks(), 0u);
  EXPECT_EQ(a->getMediaCount(), 0u);
  EXPECT_EQ(a->getDesc().timeScale, 1u);
  EXPECT_TRUE(a->getDesc().writable);
  EXPECT_EQ(a->getDesc().getObj(), a.get());
  EXPECT_FALSE(a->isRecording());
  EXPECT_FALSE(a->getTimecode().isValid());
  EXPECT_EQ(a->getMode(), Timeline::VirtualMode);
  EXPECT_EQ(a->getTrack(0u), nullptr);   // no track, no answer
  EXPECT_EQ(a->commonId(), nullptr);
  EXPECT_STREQ(a->getPath(nullptr), "");
  EXPECT_TRUE(a->getDesc().setSelectIn(7).success());
  EXPECT_EQ(a->getMembers()->getMovie().selectIn, 7u);
  EXPECT_EQ(log.bare().find("TL internal error"), std::string::npos) << log.bare();
}

TEST(TlMediaObj, TracksAsTheFrameworkSeesThem) {
  AutoRefPtr<TlMediaObj> tl = newTimeline();
  {
    VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
    tl->appendTrackLokd(dataTypeVideo);
    tl->appendTrackLokd(dataTypeAudio);
    tl->appendTrackLokd(dataTypeAudio);
  }
  ASSERT_EQ(tl->getNumTracks(), 3u);
  EXPECT_EQ(tl->getVersion(), 4u);   // one raise per track made
  AutoPtr<char> name = tl->getNativeTrack(2u)->getTlName();
  EXPECT_EQ(std::string(name.get()), std::string(tl->getTlName()) + ".track[2]");

  MediaTrackDesc* second = tl->getTrack(1u);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getType(), dataTypeAudio);
  EXPECT_EQ(second->indexOf(), 1u);
  EXPECT_EQ(second->getObj(), tl.get());
  EXPECT_EQ(second->getNumClips(), 0u);
  EXPECT_EQ(tl->getTrack(encodeMte(dataTypeAudio, 1)), tl->getTrack(2u));

  // Past the end: the line names the index and the size, and track 0 answers.
  vxtest::LogCapture log;
  EXPECT_EQ(tl->getTrack(5u), tl->getTrack(0u));
  std::string const want = std::string(tl->getTlName()) + ".getTrack(5) where size=3\n";
  EXPECT_NE(log.bare().find(want), std::string::npos) << log.bare();

  // A timeline track takes no clips or parameters from outside.
  OpResult r;
  EXPECT_EQ(second->createClip(MediaClipParam(), r), nullptr);
  EXPECT_EQ(r.getCode(), Timeline::TlUnsupported);
  EXPECT_EQ(second->setParam(MediaClipParam()).getCode(), Timeline::TlUnsupported);
}

TEST(TlMediaObj, RefusalsAndModes) {
  struct Case {
    char const* what;
    Timeline::Mode mode;
    OpResult (*call)(TlMediaObj&);
    int code;                // 0: success
    bool unimplementedLine;  // "TL internal error: unimplemented" logged
    int versionRaise;
  };
  static MediaTimecode const tc(1, 2, 3, 4, false, FixedPoint<16u>(25), 0);
  Case const cases[] = {
      {"timecode, virtual", Timeline::VirtualMode, [](TlMediaObj& t) { return t.setTimecode(tc); }, 0, false, 1},
      {"timecode, pass-through", Timeline::PassThroughMode, [](TlMediaObj& t) { return t.setTimecode(tc); },
       Timeline::TlNotImplemented, true, 0},
      {"recording off", Timeline::VirtualMode, [](TlMediaObj& t) { return t.setRecording(false); }, 0, false, 0},
      {"recording on", Timeline::VirtualMode, [](TlMediaObj& t) { return t.setRecording(true); },
       Timeline::TlInternalError, false, 0},
      {"create track", Timeline::VirtualMode,
       [](TlMediaObj& t) {
         OpResult r;
         EXPECT_EQ(t.createTrack(MediaClipParam(), r), nullptr);
         return r;
       },
       Timeline::TlUnsupported, true, 0},
      {"sample write", Timeline::VirtualMode,
       [](TlMediaObj& t) { return t.vsWrite(MediaSampleInMovie(), MediaIoBuf()); }, Timeline::TlNotImplemented, true,
       0},
      {"buffer write", Timeline::VirtualMode,
       [](TlMediaObj& t) { return t.vaWrite(MediaSampleInMovie(), nullptr); }, Timeline::TlNotImplemented, true, 0},
      {"rename", Timeline::VirtualMode, [](TlMediaObj& t) { return t.rename("/tmp/x", false, nullptr); },
       Timeline::TlNotImplemented, true, 0},
      {"rename a medium, virtual", Timeline::VirtualMode,
       [](TlMediaObj& t) { return t.renameMediaId(nullptr, "/tmp/x"); }, Timeline::TlNotImplemented, true, 0},
      {"rename a medium that is none", Timeline::PassThroughMode,
       [](TlMediaObj& t) { return t.renameMediaId(nullptr, "/tmp/x"); }, Timeline::TlInternalError, false, 0},
      {"UMID, virtual", Timeline::VirtualMode, [](TlMediaObj& t) { return t.generateUmid(); },
       Timeline::TlNotImplemented, true, 0},
      {"writable file, virtual", Timeline::VirtualMode,
       [](TlMediaObj& t) {
         OpResult r;
         EXPECT_EQ(t.getFp(r, nullptr, true, MediaAgent()).get(), nullptr);
         return r;
       },
       Timeline::TlUnknownError, false, 0},
      {"readable file of no medium", Timeline::VirtualMode,
       [](TlMediaObj& t) {
         OpResult r;
         EXPECT_EQ(t.getFp(r, nullptr, false, MediaAgent()).get(), nullptr);
         return r;
       },
       Timeline::TlInternalError, false, 0},
      {"open", Timeline::VirtualMode,
       [](TlMediaObj& t) {
         OpResult r;
         EXPECT_EQ(t.open(nullptr, MediaAgent(), MediaObj::readOnlyMode, r).get(), nullptr);
         return r;
       },
       Timeline::TlInternalError, false, 0},
      {"read of a track that does not exist", Timeline::VirtualMode,
       [](TlMediaObj& t) {
         MediaIoBuf buf;
         MediaSampleInMovie where;
         where.track = 0;
         where.clip = 0;
         return t.vsRead(where, buf);
       },
       Timeline::TlInternalError, false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AutoRefPtr<TlMediaObj> tl = newTimeline(c.mode);
    vxtest::LogCapture log;
    unsigned long long const before = tl->getVersion();
    OpResult r = c.call(*tl);
    EXPECT_EQ(r.getCode(), c.code) << vxtest::textOf(r);
    if (c.code) {
      EXPECT_EQ(r.getType(), OpResult::WarningType);
    }
    r.discard();
    EXPECT_EQ(log.bare().find("TL internal error: unimplemented\n") != std::string::npos, c.unimplementedLine)
        << log.bare();
    EXPECT_EQ(tl->getVersion(), before + static_cast<unsigned long long>(c.versionRaise));
  }

  // The stored timecode is the answer afterwards.
  AutoRefPtr<TlMediaObj> tl = newTimeline();
  ASSERT_TRUE(tl->setTimecode(tc).success());
  EXPECT_EQ(tl->getTimecode().getCounter(), tc.getCounter());
  EXPECT_TRUE(tl->getTimecode().isValid());
}

TEST(TlMediaObj, AsyncReadOfATrackThatDoesNotExist) {
  AutoRefPtr<TlMediaObj> tl = newTimeline();
  {
    VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
    tl->appendTrackLokd(dataTypeAudio);
  }
  MediaSampleInMovie where;
  where.track = 1;   // equal to the number of tracks
  where.clip = 0;
  MediaReadReq::Hook hook;
  MediaReadReq req(hook, vendrix_obAllocationId_t(), nullptr, false, false, where);
  OpResult r = tl->vaRead(req);
  EXPECT_EQ(r.getCode(), Timeline::TlOutOfRange);
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_NE(vxtest::textOf(r).find("target track does not exist"), std::string::npos) << vxtest::textOf(r);
  r.discard();
}

TEST(TlMediaObj, AnswersMergedFromTheProviders) {
  struct Case {
    char const* what;
    std::vector<char const*> values;   // one provider each
    char const* want;
  };
  Case const cases[] = {
      {"none", {}, nullptr},
      {"null then two equal", {nullptr, "A", "A"}, "A"},
      {"one then null", {"A", nullptr}, nullptr},
      {"two that differ", {"A", "B"}, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AutoRefPtr<MoProvider>> held;
    std::vector<MoProvider*> providers;
    for (char const* v : c.values) {
      held.push_back(AutoRefPtr<MoProvider>(new MoProvider, preReferenced));
      held.back()->style = v;
      held.back()->umid = v;
      providers.push_back(held.back().get());
    }
    AutoRefPtr<TlMediaObj> tl = newTimeline();
    if (!providers.empty()) placeProviders(*tl, providers);
    char const* style = tl->getStyle();
    char const* umid = tl->getUmid();
    if (c.want) {
      ASSERT_NE(style, nullptr);
      EXPECT_STREQ(style, c.want);
      ASSERT_NE(umid, nullptr);
      EXPECT_STREQ(umid, c.want);
    } else {
      EXPECT_EQ(style, nullptr);
      EXPECT_EQ(umid, nullptr);
    }
  }
}

TEST(TlMediaObj, RemoveAsksEveryProviderAndKeepsTheLastFailure) {
  std::vector<AutoRefPtr<MoProvider>> held;
  std::vector<MoProvider*> providers;
  int const fails[] = {5, 0, 7};
  for (int f : fails) {
    held.push_back(AutoRefPtr<MoProvider>(new MoProvider, preReferenced));
    held.back()->removeFails = f;
    providers.push_back(held.back().get());
  }
  AutoRefPtr<TlMediaObj> tl = newTimeline();
  placeProviders(*tl, providers);
  unsigned long long const before = tl->getVersion();
  OpResult r = tl->remove();
  EXPECT_EQ(r.getCode(), 7);
  r.discard();
  for (MoProvider* p : providers) EXPECT_EQ(p->removes, 1);
  EXPECT_EQ(tl->getVersion(), before + 1);
}

// Two ffmpeg-made WAV movies shown on one track, one after the other.
TEST(TlMediaObj, MediaIdsOverRealMovies) {
  std::string const first = tltest::makeSource("ids1.wav", "-f lavfi -i sine=r=48000:d=0.2 -ac 2 -c:a pcm_s16le");
  std::string const second =
      tltest::makeSource("ids2.wav", "-f lavfi -i sine=r=48000:f=880:d=0.3 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  AutoRefPtr<MediaObj> p1 = tltest::openProvider(first);
  AutoRefPtr<MediaObj> p2 = tltest::openProvider(second);
  ASSERT_TRUE(p1.get() && p2.get());

  AutoRefPtr<TlMediaObj> tl = newTimeline();
  TlTrackDesc* track = nullptr;
  {
    VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
    track = tl->appendTrackLokd(dataTypeAudio);
    OpResult r = track->addTrackLokd(*p1->getTrack(0u), nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  }
  // One provider medium.
  EXPECT_EQ(tl->getMediaCount(), 1u);
  EXPECT_EQ(tl->getDesc().numMedia, 1u);
  MediaIdRec* one = tl->getMediaId(0);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(tl->getMediaIndex(one), 0u);
  EXPECT_EQ(tl->commonId(), one);
  EXPECT_EQ(tl->getMediaId(1), nullptr);
  MediaIdRec* past = tl->getMediaId(0);
  past = reinterpret_cast<MediaIdRec*>(reinterpret_cast<uintptr_t>(past) + 1);
  EXPECT_EQ(tl->getMediaIndex(past), 4294967295u);
  EXPECT_EQ(tl->getMediaIndex(nullptr), 4294967295u);
  EXPECT_STREQ(tl->getPath(one), p1->getPath(nullptr));
  EXPECT_EQ(tl->getMediaSize(one), static_cast<unsigned long long>(FsFileIO::size(first.c_str())));
  EXPECT_STREQ(tl->getPath(past), "");
  OpResult fr;
  AutoRefPtr<BasicFileIO> fp = tl->getFp(fr, one, false, MediaAgent());
  EXPECT_TRUE(fr.success()) << vxtest::textOf(fr);
  EXPECT_NE(fp.get(), nullptr);
  EXPECT_EQ(track->getWidth(), p1->getTrack(0u)->getWidth());

  // A second medium after the first.
  {
    VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
    OpResult r = track->addTrackLokd(*p2->getTrack(0u), nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  }
  EXPECT_EQ(tl->getMediaCount(), 2u);
  EXPECT_EQ(tl->commonId(), nullptr);
  EXPECT_STREQ(tl->getPath(tl->getMediaId(1)), p2->getPath(nullptr));
  EXPECT_TRUE(tl->getMaxLength() >= p2->getMaxLength());

  // The provider answers the timecode of no video track: the default.
  EXPECT_FALSE(tl->getTimecode().isValid());
}

}  // namespace
