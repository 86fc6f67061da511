// A timeline read from several threads at once: asynchronous reads that
// complete on the provider's I/O threads while another thread reads
// synchronously and asks for media ids; and a timeline destroyed while a
// provider still holds its reads, whose late completions reach nothing.
// Meant for the ThreadSanitizer build as much as for the others.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bridge.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "obuftest.h"
#include "tl_fakeprovider.h"
#include "tl_readsink.h"
#include "tl_testutil.h"
#include "timeline/tlmediaobj.h"

using Timeline::TlMediaObj;

namespace {

using ThSink = tltest::ReadSink;

MediaTrackDesc* thAudioOf(MediaObj* obj) {
  for (unsigned i = 0; obj && i < obj->getNumTracks(); ++i)
    if (obj->getTrack(i)->getType() == dataTypeAudio) return obj->getTrack(i);
  return nullptr;
}

TEST(TlThreads, AsynchronousAndSynchronousReadsAtOnce) {
  obuftest::ensurePools();
  std::string const path = tltest::makeSource("th.wav", "-f lavfi -i sine=r=48000:d=0.5 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(path.empty());
  AutoRefPtr<MediaObj> provider = tltest::openProvider(path);
  ASSERT_NE(provider.get(), nullptr);
  MediaTrackDesc* pt = thAudioOf(provider.get());
  ASSERT_NE(pt, nullptr);
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
  ASSERT_TRUE(tl->addTrack(*pt, encodeMte(dataTypeAudio, 0), nullptr, nullptr, nullptr, nullptr).success());
  MediaClipDesc const* clip = tl->getTrack(0u)->getClip(0u);
  MediaClipDesc const* pclip = pt->getClip(0u);

  unsigned const kReads = 40, kCount = 500;
  std::vector<std::string> want(kReads);
  for (unsigned i = 0; i < kReads; ++i) {
    MediaSampleInMovie where;
    OpResult r;
    ASSERT_TRUE(pclip->getMediaOffset(MediaPlayReq(i * kCount, kCount, MediaAgent(), false), where, r));
    MediaIoBuf buf;
    ASSERT_TRUE(provider->vsRead(where, buf).success());
    want[i].assign(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  }

  ThSink sink;
  std::vector<int> tags(kReads);
  std::vector<std::string> failures[2];
  std::thread async([&] {
    for (unsigned i = 0; i < kReads; ++i) {
      MediaSampleInMovie where;
      OpResult r;
      if (!clip->getMediaOffset(MediaPlayReq(i * kCount, kCount, MediaAgent(), false), where, r)) {
        failures[0].push_back("offset " + std::to_string(i));
        continue;
      }
      r = tl->vaRead(MediaReadReq(sink.anchor, 0, &tags[i], false, false, where));
      if (!r) failures[0].push_back("vaRead " + std::to_string(i) + ": " + vxtest::textOf(r));
    }
  });
  std::thread sync([&] {
    for (unsigned round = 0; round < 3; ++round)
      for (unsigned i = 0; i < kReads; i += 3) {
        MediaSampleInMovie where;
        OpResult r;
        if (!clip->getMediaOffset(MediaPlayReq(i * kCount, kCount, MediaAgent(), false), where, r)) {
          failures[1].push_back("offset " + std::to_string(i));
          continue;
        }
        MediaIoBuf buf;
        r = tl->vsRead(where, buf);
        if (!r || std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()) != want[i])
          failures[1].push_back("vsRead " + std::to_string(i));
        if (tl->getMediaCount() != 1 || tl->getMediaIndex(tl->getMediaId(0)) != 0 ||
            std::string(tl->getPath(tl->getMediaId(0))) != path)
          failures[1].push_back("media ids");
      }
  });
  async.join();
  sync.join();
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  ASSERT_TRUE(sink.waitFor(kReads));
  std::lock_guard<std::mutex> hold(sink.mu);
  ASSERT_EQ(sink.notices.size(), static_cast<size_t>(kReads));
  for (auto const& n : sink.notices) {
    size_t const i = static_cast<size_t>(static_cast<int const*>(n.tag) - tags.data());
    ASSERT_LT(i, static_cast<size_t>(kReads));
    EXPECT_EQ(n.bytes, want[i]) << "read " << i;
  }
  VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> lock(tl->getLok());
  EXPECT_EQ(tl->getMembers()->getPool().numActive(), 0u);
}

// A provider that keeps the reads it is handed and completes them only
// when told.
class ThKeepingProvider : public tltest::FakeProvider {
public:
  OpResult vaRead(MediaReadReq const& request) const override {
    std::lock_guard<std::mutex> hold(mu);
    kept.push_back(request);
    return OpResult();
  }
  mutable std::mutex mu;
  mutable std::vector<MediaReadReq> kept;
};

TEST(TlThreads, DestroyedWithReadsActiveLateCompletionsReachNothing) {
  obuftest::ensurePools();
  AutoRefPtr<ThKeepingProvider> p(new ThKeepingProvider, preReferenced);
  p->track.clip.setSamples({codingI, codingI, codingI, codingI}, {0, 1, 2, 3});
  static int media;
  p->track.clip.setMediaId(reinterpret_cast<MediaIdRec*>(&media));
  ThSink sink;
  std::string name;
  {
    AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
    name = tl->getTlName();
    ASSERT_TRUE(tl->addTrack(p->track, encodeMte(dataTypeVideo, 0), nullptr, nullptr, nullptr, nullptr).success());
    ASSERT_EQ(tl->getTrack(0u)->getNumClips(), 1u);
    MediaClipDesc const* clip = tl->getTrack(0u)->getClip(0u);
    int tags[2];
    for (int i = 0; i < 2; ++i) {
      MediaSampleInMovie where;
      OpResult r;
      ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(i, 1, MediaAgent(), false), where, r));
      ASSERT_TRUE(tl->vaRead(MediaReadReq(sink.anchor, 0, &tags[i], false, false, where)).success());
    }
    ASSERT_EQ(p->kept.size(), 2u);
    vxtest::LogCapture log;
    tl = AutoRefPtr<TlMediaObj>();
    EXPECT_NE(log.bare().find(name + ": 2 active reads"), std::string::npos) << log.bare();
  }
  // The provider completes on a thread of its own after the timeline died.
  vxtest::LogCapture log;
  std::thread late([&] {
    for (MediaReadReq const& r : p->kept) r.hook->callCb(BasicIOTypes::ReadNotify(r.tag, 5));
  });
  late.join();
  std::lock_guard<std::mutex> hold(sink.mu);
  EXPECT_TRUE(sink.notices.empty());
}

// Whether another thread could take the timeline's lock just now.
bool thTimelineLockIsFree(TlMediaObj& tl) {
  bool freeNow = false;
  std::thread other([&] {
    if (tl.getLok().trylock()) {
      freeNow = true;
      tl.getLok().unlock();
    }
  });
  other.join();
  return freeNow;
}

// What a probe provider counts: each time the timeline asks it for user
// data, and each time it asks while holding its own lock. The provider's
// buffered-I/O completions take that lock while holding its files' locks,
// so it must ask with the lock free.
struct ThAsks {
  TlMediaObj* tl = nullptr;
  int asked = 0;
  int askedUnderLock = 0;
  void note() {
    if (!tl) return;
    ++asked;
    if (!thTimelineLockIsFree(*tl)) ++askedUnderLock;
  }
};

class ThProbeTrack : public tltest::FakeProviderTrack {
public:
  UserDataSet const* getUserData() const override {
    if (asks) asks->note();
    return FakeProviderTrack::getUserData();
  }
  ThAsks* asks = nullptr;
};

class ThProbeProvider : public tltest::FakeProvider {
public:
  ThProbeProvider() {
    probe.obj = this;
    probe.clip.track = &probe;
    probe.asks = &asks;
  }
  MediaTrackDesc const* getTrack(unsigned i) const override { return i == 0 ? &probe : nullptr; }
  MediaTrackDesc* getTrack(unsigned i) override { return i == 0 ? &probe : nullptr; }
  using MediaObj::getUserDataMovie;
  UserDataSet const* getUserDataMovie() const override {
    const_cast<ThAsks&>(asks).note();
    return &movieData;
  }
  ThProbeTrack probe;
  ThAsks asks;
  UserDataSet movieData{UserDataEnum::simpleStreamType};
};

// Each way a caller reaches the user data of a timeline or its tracks: a
// track's view itself, the property list over it (as the copier reads a
// source track's properties), and the first frame a cut moves.
TEST(TlThreads, ProviderUserDataIsAskedWithoutTheTimelinesLock) {
  struct Way {
    char const* name;
    void (*ask)(TlMediaObj& tl);
  };
  Way const ways[] = {
      {"track user data", [](TlMediaObj& tl) { static_cast<MediaTrackDesc const*>(tl.getTrack(0u))->getUserData(); }},
      {"track property count",
       [](TlMediaObj& tl) { static_cast<MediaTrackDesc const*>(tl.getTrack(0u))->getProperties()->getPropertyCount(); }},
      {"track property by index",
       [](TlMediaObj& tl) { static_cast<MediaTrackDesc const*>(tl.getTrack(0u))->getProperties()->get(0u); }},
      {"first frame of a cut",
       [](TlMediaObj& tl) {
         FixedPoint<16u> const start(0.04), duration(0.04);
         EXPECT_TRUE(tl.subClip(&start, &duration).success());
       }},
  };
  for (Way const& w : ways) {
    SCOPED_TRACE(w.name);
    AutoRefPtr<ThProbeProvider> p(new ThProbeProvider, preReferenced);
    p->probe.clip.setSamples({codingI, codingI}, {0, 1});
    static int media;
    p->probe.clip.setMediaId(reinterpret_cast<MediaIdRec*>(&media));
    p->probe.hasUserData = true;
    AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
    ASSERT_TRUE(tl->addTrack(p->probe, encodeMte(dataTypeVideo, 0), nullptr, nullptr, nullptr, nullptr).success());
    p->asks.tl = tl.get();
    w.ask(*tl);
    p->asks.tl = nullptr;
    EXPECT_GT(p->asks.asked, 0);
    EXPECT_EQ(p->asks.askedUnderLock, 0);
  }
}

// A sound provider whose one clip counts the questions about its audio
// cadence (an MXF sound clip reads its file to answer them); its frames
// start one sample late, so a start snapped to them shows.
class ThCadenceClip : public tltest::FakeProviderClip {
public:
  ThCadenceClip() {
    setEncoding(encodingPcm);
    setSampleRate(48000);
    setSequenceCoding(sequenceIntra);
  }
  SampleAndCount getSampleAndCount(unsigned long long frame) const override {
    if (asks) asks->note();
    return SampleAndCount(frame * 1920 + 1, 1920, 1);
  }
  ThAsks* asks = nullptr;
};

class ThCadenceTrack : public tltest::FakeProviderTrack {
public:
  ThCadenceTrack() {
    MediaClipParam p;
    p.dataType = dataTypeAudio;
    p.videoRate = videoRate25;
    setParam(p).discard();
  }
  MediaClipDesc* getClip(unsigned i) override { return i == 0 ? &sound : nullptr; }
  MediaClipDesc const* getClip(unsigned i) const override { return i == 0 ? &sound : nullptr; }
  ThCadenceClip sound;
};

class ThCadenceProvider : public tltest::FakeProvider {
public:
  ThCadenceProvider() {
    sound.obj = this;
    sound.sound.track = &sound;
    sound.sound.asks = &asks;
  }
  MediaTrackDesc const* getTrack(unsigned i) const override { return i == 0 ? &sound : nullptr; }
  MediaTrackDesc* getTrack(unsigned i) override { return i == 0 ? &sound : nullptr; }
  ThCadenceTrack sound;
  ThAsks asks;
};

// Adding a sound track snaps its start to the provider's audio cadence; the
// provider is asked before the timeline takes its lock.
TEST(TlThreads, ProviderCadenceIsAskedWithoutTheTimelinesLock) {
  AutoRefPtr<ThCadenceProvider> p(new ThCadenceProvider, preReferenced);
  std::vector<SampleCodingType> coding(48000, codingI);
  std::vector<long long> anchor(48000);
  for (size_t i = 0; i < anchor.size(); ++i) anchor[i] = static_cast<long long>(i);
  p->sound.sound.setSamples(coding, anchor);
  static int media;
  p->sound.sound.setMediaId(reinterpret_cast<MediaIdRec*>(&media));
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
  p->asks.tl = tl.get();
  ASSERT_TRUE(tl->addTrack(p->sound, encodeMte(dataTypeAudio, 0), nullptr, nullptr, nullptr, nullptr).success());
  p->asks.tl = nullptr;
  EXPECT_GT(p->asks.asked, 0);
  EXPECT_EQ(p->asks.askedUnderLock, 0);
  // The start the cadence gave: sample 1, one past the clip's start.
  ASSERT_EQ(tl->getTrack(0u)->getNumClips(), 1u);
  EXPECT_EQ(tl->getTrack(0u)->getClip(0u)->getLength(), 47999u);
}

}  // namespace
