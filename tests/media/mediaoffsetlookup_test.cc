// Offset lookups: audio cadences, reference counting and chains, frame N.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "media/mediaobjimpl.h"
#include "vxtest.h"
#include "media_doubles.h"
#include "media/mediacoreerror.h"
#include "testformat.h"

namespace {

using tfmt::clipParam;
using tfmt::TestClip;
using tfmt::TestObj;
using tfmt::TestTrack;

// An audio clip at a sample rate on a track of a video rate.
struct AudioClip {
  // Track and clip get the same video rate, so the cadence under test does not depend on a rate
  // inherited later.
  AudioClip(MediaVideoRate rate, unsigned sampleRate, MediaEncodingType e = encodingPcm, unsigned ticks = 1)
      : track(obj.addEmptyTrack(dataTypeAudio, rate)),
        clip(track.addClip(clipParam(dataTypeAudio, e, sampleRate, ticks, 4, rate), 0)) {}
  // The order of these three members matters: they are initialized as declared, and the track is
  // made from the movie, the clip from the track.
  TestObj obj;
  TestTrack& track;
  TestClip& clip;
};

// Sample counts vary from frame to frame because 48000 x 1001 / 30000 = 1601.6 is not whole. One
// frame of 1600 and four of 1602 make 8008, exactly five frames' worth, and then the pattern
// repeats. At 96000 Hz there is no pattern: frame 1 starts at 3203.2 taken down to the even 3202,
// frame 2 at 6406, hence a count of 3204.
TEST(MediaOffsetLookupCadence, SamplesOfVideoFrames) {
  struct Case {
    MediaVideoRate rate;
    unsigned sampleRate;
    unsigned long long frame;
    long long first;   // -1: not checked
    unsigned count;
    // Frames until the pattern repeats, 1 where there is none or where each frame is alike. For
    // 44100 Hz at 29.97 it is 200, since 200 x 1471.47 = 294294 is the first sample of frame 200.
    unsigned sequence;
  } const cases[] = {
      {videoRate2997, 48000, 0, 0, 1600, 5},      {videoRate2997, 48000, 1, 1600, 1602, 5},
      {videoRate2997, 48000, 2, 3202, 1602, 5},   {videoRate2997, 48000, 3, 4804, 1602, 5},
      {videoRate2997, 48000, 4, 6406, 1602, 5},   {videoRate2997, 48000, 5, 8008, 1600, 5},
      {videoRateUnknown, 48000, 1, 1600, 1602, 5},
      {videoRate2997, 44100, 0, 0, 1470, 200},    {videoRate2997, 44100, 1, 1470, 1472, 200},
      {videoRate2997, 44100, 2, 2942, 1472, 200}, {videoRate2997, 44100, 3, 4414, 1470, 200},
      {videoRate2997, 44100, 68, -1, 1470, 200},  {videoRate2997, 44100, 136, -1, 1470, 200},
      {videoRate2997, 44100, 200, 294294, 1470, 200},
      {videoRate2997, 32000, 7, -1, 1066, 15},    {videoRate2997, 8000, 1, 266, 267, 15},
      {videoRate5994, 44100, 13, -1, 736, 200},   {videoRate5994, 44100, 136, -1, 735, 200},
      {videoRate5994, 48000, 2, 1600, 801, 10},   {videoRate5994, 8000, 15, 2002, 133, 15},
      {videoRate25, 48000, 0, 0, 1920, 1},        {videoRate25, 48000, 7, 13440, 1920, 1},
      // Rates of no cadence count 29.97 Hz frames too when the clip has
      // no video rate (sound alone), not frames of a second.
      {videoRate2997, 96000, 1, 3202, 3204, 1},   {videoRateUnknown, 96000, 1, 3202, 3204, 1},
      {videoRateUnknown, 88200, 0, 0, 2942, 1},
  };
  for (Case const& c : cases) {
    AudioClip a(c.rate, c.sampleRate);
    SampleAndCount sc = a.clip.getSampleAndCount(c.frame);
    if (c.first >= 0) {
      EXPECT_EQ(sc.sample, static_cast<unsigned long long>(c.first)) << c.sampleRate << "@" << c.frame;
    }
    EXPECT_EQ(sc.count, c.count) << c.rate << "/" << c.sampleRate << "@" << c.frame;
    EXPECT_EQ(sc.cadence, c.sequence) << c.rate << "/" << c.sampleRate << "@" << c.frame;
  }
  AudioClip aac(videoRate2997, 48000, encodingAac, 1024);
  EXPECT_EQ(aac.clip.getSampleAndCount(0).count, 2u);   // frames starting at 0 and 1024
  // The third AAC frame starts at 2048, beyond the 1600 samples of video frame 0, so it belongs to
  // video frame 1.
  EXPECT_EQ(aac.clip.getSampleAndCount(1).sample, 2u);
  TestObj obj;
  TestClip& video = obj.addTrack(dataTypeVideo, encodingDv).clip(0);
  SampleAndCount v = video.getSampleAndCount(9);
  EXPECT_EQ(v.sample, 9u);
  EXPECT_EQ(v.count, 1u);
  EXPECT_EQ(video.getMaxSampleAndCount().count, 1u);
  AudioClip ntsc(videoRate2997, 48000);
  // The maximum is the largest count in the pattern, 1602, and stands for no particular frame:
  // sample is 0 and cadence 1, not 5.
  SampleAndCount most = ntsc.clip.getMaxSampleAndCount();
  EXPECT_EQ(most.count, 1602u);
  EXPECT_EQ(most.sample, 0u);
  EXPECT_EQ(most.cadence, 1u);
}

// Checks two things over a long run: that each frame starts where the one before ended, so no
// sample is lost or played twice, and that rounding never adds up to a drift from the true rate.
TEST(MediaOffsetLookupCadence, FramesFollowEachOtherForAMillionFrames) {
  struct Row {
    MediaVideoRate rate;
    unsigned sampleRate;
    unsigned long long num, den;   // frames per second
  } const rows[] = {
      {videoRate2997, 48000, 30000, 1001}, {videoRate2997, 32000, 30000, 1001}, {videoRate2997, 44100, 30000, 1001},
      {videoRate2997, 8000, 30000, 1001},  {videoRate5994, 48000, 60000, 1001}, {videoRate5994, 32000, 60000, 1001},
      {videoRate5994, 44100, 60000, 1001}, {videoRate5994, 8000, 60000, 1001},  {videoRate25, 48000, 25, 1},
  };
  for (Row const& r : rows) {
    AudioClip a(r.rate, r.sampleRate);
    SampleAndCount now = a.clip.getSampleAndCount(0);
    bool ok = true;
    for (unsigned long long n = 0; n < 1000000 && ok; ++n) {
      SampleAndCount next = a.clip.getSampleAndCount(n + 1);
      // A gap or overlap of even one sample fails here, and the loop then stops, so one fault does
      // not flood the log.
      ok = next.sample == now.sample + now.count;
      // Within 1.9 samples of n x sample rate / frame rate.
      long long drift = static_cast<long long>(now.sample * r.num) - static_cast<long long>(n * r.sampleRate * r.den);
      // The drift is kept multiplied by num to stay in integers. Frame 1 at 48000 Hz gives 1600 x
      // 30000 - 48000 x 1001 = -48000, which is -1.6 samples, and 480000 <= 570000 passes. The
      // products stay near 5 x 10^13, well inside 64 bits.
      ok = ok && (drift < 0 ? -drift : drift) * 10 <= static_cast<long long>(19 * r.num);
      if (!ok) ADD_FAILURE() << r.rate << "/" << r.sampleRate << " frame " << n;
      now = next;
    }
  }
}

// A lookup that wants to be chained, counting what reaches it.
class ChainLookup : public mediatest::ClipLookup {
public:
  ChainLookup() {}
  // Appending to a chain is refused for a lookup that answers false here.
  bool needToBeChained() const override { return true; }
  void close() const override {
    ++closes;
    MediaOffsetLookup::close();
  }
  bool addSamples(MediaRecordReq const& q, MediaSampleDesc& d, OpResult& r) override {
    ++adds;
    // The base call is what hands the samples to the next lookup; without it the chain would end
    // here.
    return MediaOffsetLookup::addSamples(q, d, r);
  }
  // Mutable because close() is const and still has to count.
  mutable int closes = 0;
  int adds = 0;
};

TEST(MediaOffsetLookup, CountsAndChains) {
  TestObj obj;
  TestClip& clip = obj.addTrack(dataTypeVideo, encodingDv).clip(0);
  // Each pointer owns one reference and the chain takes another, which is why the count below is
  // 2. The refused second append of the same lookup adds none.
  AutoReleasePtr<ChainLookup> a(new ChainLookup), b(new ChainLookup);
  EXPECT_TRUE(clip.appendLookupChain(a.get()));
  EXPECT_TRUE(clip.appendLookupChain(b.get()));
  EXPECT_FALSE(clip.appendLookupChain(a.get()));   // already in the chain
  EXPECT_EQ(a->getRefCount(), 2);
  // The clip's own lookup stays at the head, and appended ones follow in the order they were
  // added.
  EXPECT_EQ(clip.getLookup()->getChainedLookup(), a.get());
  EXPECT_EQ(a->getChainedLookup(), b.get());
  ChainLookup* plain = new ChainLookup;
  AutoReleasePtr<tfmt::TestLookup> fixed(new tfmt::TestLookup(clip, MediaOffsetSummary()));
  EXPECT_FALSE(plain->appendChainedLookup(fixed.get()));   // it does not want chaining
  // No smart pointer holds this one, so its only reference is given back by hand.
  plain->release();
  clip.close();
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(b->closes, 1);
  MediaRecordReq q(0, 1, SampleInfo());
  MediaSampleDesc d;
  OpResult r;
  // Only the first chained lookup is called, yet the second one counts the samples too.
  EXPECT_TRUE(a->addSamples(q, d, r));
  EXPECT_EQ(b->adds, 1);

  vxtest::LogCapture log;
  // The count climbs from 2 to 101, and the message is expected when it reaches 101. The extra
  // references are then given back down to the two real owners, or the lookup would never be
  // destroyed.
  for (int i = a->getRefCount(); i < 101; ++i) a->preserve();
  EXPECT_TRUE(log.has("MediaOffsetLookup::preserve(): ==>101\n")) << log.text();
  EXPECT_EQ(a->getRefCount(), 101);
  while (a->getRefCount() > 2) a->release();
  EXPECT_EQ(a->updateNumSamples(5).getCode(), 1);   // the base cannot recount
  unsigned n = 9;
  MediaOffsetSummary s;
  EXPECT_FALSE(a->getAncillarySummary(s, n));
  EXPECT_EQ(a->getFrameNObufCopy(MediaReadReq(MediaReadReq::Hook(), 0, nullptr, false, false, MediaSampleInMovie())),
            nullptr);
}

// A long-GOP lookup: sample n lies at 100 n, a B frame's second number is
// its anchor; the frame after the clip is served by the frame-N service.
class GopLookup : public mediatest::ClipLookup {
public:
  // Both codes and anchors are indexed by sample number, so they need one entry for each sample of
  // the clip.
  GopLookup(MediaClipDesc& clip, char const* codes, std::vector<long long> anchors)
      : ClipLookup(&clip, 100), codes_(codes), anchors_(std::move(anchors)) {}
  bool getMediaOffset(MediaPlayReq const& q, MediaSampleDesc& d, OpResult& r) const override {
    // The frame-N service goes first because the frame after the clip has no entry in the tables.
    if (getMediaOffsetFrameN(*clip_, q, d, r)) return true;
    // The service returns false both when it declines and when it fails, and only the result tells
    // them apart. Without this check a failed frame N would go on as an ordinary lookup and be
    // refused without its error.
    if (!r) return false;
    if (q.sample < 0 || q.sample >= static_cast<long long>(codes_.size())) return false;
    size_t n = static_cast<size_t>(q.sample);
    // The offset is 100 times the sample number, so a test can tell from it whose bytes were
    // served: offset 800 is frame 8.
    d.set(1, n, n * 100, 100u, 0, false);
    d.info.setEncoding(codes_[n] == 'B' ? codingB : codes_[n] == 'P' ? codingP : codingI);
    d.dataSample = static_cast<unsigned long long>(anchors_[n]);
    return true;
  }

private:
  std::string codes_;
  std::vector<long long> anchors_;
};

struct GopMovie {
  // The clip has 10 samples, numbered 0 to 9, so the code strings have ten letters and sample 10
  // is the frame after the clip.
  GopMovie(char const* codes, std::vector<long long> anchors)
      : clip(obj.addTrack(dataTypeVideo, encodingMpeg, 30000, 1001, 10).clip(0)) {
    lookup = new GopLookup(clip, codes, std::move(anchors));
    clip.setLookup(lookup);
  }
  TestObj obj;
  TestClip& clip;
  GopLookup* lookup;
};

TEST(MediaOffsetLookupFrameN, RepeatsTheLastAnchorFrame) {
  tfmt::FrameNClient client;
  struct Case {
    char const* what;
    char const* codes;
    std::vector<long long> anchors;
    bool found;
    unsigned long long data;   // the frame whose bytes are served
    char const* text;
  } const cases[] = {
      {"last frame P", "IBBPBBPBBP", {0, 0, 0, 3, 3, 3, 6, 6, 6, 9}, true, 9, nullptr},
      {"last frame B, anchor P", "IBBPBBPBPB", {0, 0, 0, 3, 3, 3, 6, 6, 8, 8}, true, 8, nullptr},
      {"anchor itself B", "IBBPBBPBBB", {0, 0, 0, 3, 3, 3, 6, 6, 6, 8}, false, 0, "expected I or P frame"},
      {"anchor not before", "IBBPBBPBBB", {0, 0, 0, 3, 3, 3, 6, 6, 6, 9}, false, 0, nullptr},
  };
  for (Case const& c : cases) {
    GopMovie m(c.codes, c.anchors);
    MediaPlayReq q(10, 1, MediaAgent(&client), false);
    q.setFrameNumber(10);
    MediaSampleDesc d;
    OpResult r;
    EXPECT_EQ(m.lookup->getMediaOffset(q, d, r), c.found) << c.what;
    if (c.found) {
      // The descriptor keeps the number that was asked for, 10, while dataSample and the chunk
      // offset name the repeated frame.
      EXPECT_EQ(d.sample, 10u) << c.what;
      EXPECT_EQ(d.dataSample, c.data) << c.what;
      EXPECT_EQ(d.chunks[0].offset, c.data * 100) << c.what;
      EXPECT_FALSE(d.synthesized) << c.what;
    } else {
      EXPECT_EQ(r.getCode(), 1) << c.what;
      EXPECT_EQ(r.getType(), OpResult::ErrorType) << c.what;
      if (c.text) {
        EXPECT_STREQ(r.getNote()->getText(), c.text) << c.what;
      }
    }
  }
}

TEST(MediaOffsetLookupFrameN, OnlyForTheFrameAfterTheClipAndClientsThatAsk) {
  GopMovie m("IPPPPPPPPP", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  tfmt::FrameNClient asks, declines;
  declines.wantsFrameN = false;
  struct Case {
    char const* what;
    long long sample;
    IGenericProperties<MediaAgentPropId> const* client;
  } const cases[] = {
      {"not the frame after", 9, &asks},
      {"a client that does not ask", 10, &declines},
      {"no client", 10, nullptr},
  };
  for (Case const& c : cases) {
    MediaSampleDesc d;
    // The result goes in with a warning already in it. It must test true after a declined request,
    // since callers take false for a failure.
    OpResult r(OpResult::WarningType, 42, mediaCoreOpSubsystem);
    EXPECT_FALSE(m.lookup->getMediaOffsetFrameN(m.clip, MediaPlayReq(c.sample, 1, MediaAgent(c.client), false), d, r))
        << c.what;
    EXPECT_TRUE(r) << c.what;
  }
  // With no samples, sample 0 is the frame after the clip, but there is no last frame to repeat,
  // so the request is declined.
  m.clip.setSamples(0);
  MediaSampleDesc d;
  OpResult r;
  EXPECT_FALSE(m.lookup->getMediaOffsetFrameN(m.clip, MediaPlayReq(0, 1, MediaAgent(&asks), false), d, r));

  // A synthesized frame needs an in-memory writer of the clip's format.
  GopMovie synth("IPPPPPPPPP", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The debug bit is global, so it is cleared right after the call to keep other tests from
  // synthesizing frames.
  mediaObjDbg.setBit(mediaObjBits::synthFrameN);
  vxtest::LogCapture log;
  EXPECT_FALSE(synth.lookup->getMediaOffset(MediaPlayReq(10, 1, MediaAgent(&asks), false), d, r));
  mediaObjDbg.clearBit(mediaObjBits::synthFrameN);
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_EQ(synth.lookup->getFrameNData(), nullptr);
}

// Eight threads ask for the same synthesized frame at once. Each must get a complete buffer, and
// all the buffers must begin at the same block, which shows that the frame was copied into the
// pool once.
TEST(MediaOffsetLookupFrameN, SynthesizedFrameIsCopiedOnceAndShared) {
  constexpr unsigned kPool = 3, kBlock = 256, kBlocks = 64;
  std::vector<unsigned char> memory(kBlock * kBlocks);
  obufInit(16);
  obufSetPoolConfig(kPool, kBlock * kBlocks, kBlock, nullptr, memory.data(), nullptr);
  {
    TestObj obj;
    TestClip& clip = obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1).clip(0);
    clip.setMaxBitsPerSample(16);
    clip.setChannels(2);
    // 300 samples x 2 channels x 2 bytes make 1200 bytes, which need five blocks of 256, so the
    // copy has to cross block borders.
    clip.setMinSamples(300);   // 1200 bytes: several blocks
    AutoPtr<MediaSampleBuf> frame(new MediaSampleBuf(clip));
    ASSERT_EQ(frame->size(), 1200u);
    for (unsigned i = 0; i < frame->size(); ++i) frame->getMem()[i] = static_cast<unsigned char>(i * 7);
    // The expected bytes are saved before the frame is handed to FrameNData on the next line.
    std::vector<unsigned char> want(frame->getMem(), frame->getMem() + frame->size());
    MediaOffsetLookup::FrameNData data(frame);
    ASSERT_TRUE(data.valid());
    EXPECT_EQ(data.size(), 1200u);
    // The pool number travels in the top four bits of this argument: 3 << 28 is 0x30000000.
    MediaReadReq read(MediaReadReq::Hook(), kPool << 28, nullptr, false, false, MediaSampleInMovie());

    // The vector has its full size before the threads start, and each thread writes only its own
    // element, so no lock is needed; the joins come before the first read.
    std::vector<vendrix_OBUF*> copies(8, nullptr);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < copies.size(); ++i)
      readers.emplace_back([&, i] { copies[i] = data.getObufCopy(read); });
    for (std::thread& t : readers) t.join();
    std::set<uint64_t> firstBlocks;
    for (vendrix_OBUF* ob : copies) {
      ASSERT_NE(ob, nullptr);
      ASSERT_EQ(obufSize(ob), 1200);
      vendrix_obufPair_t pairs[16];
      int runs = obufNTranslateHost(ob, pairs, 16);
      std::vector<unsigned char> got;
      for (int i = 0; i < runs; ++i) {
        unsigned char const* p = reinterpret_cast<unsigned char const*>(static_cast<uintptr_t>(pairs[i].addr));
        got.insert(got.end(), p, p + pairs[i].length);
      }
      EXPECT_EQ(got, want);
      firstBlocks.insert(pairs[0].addr);
      // Each reader gives back its own buffer while later ones are still to be compared, so
      // freeing one must leave the shared blocks intact.
      obufFree(ob);
    }
    EXPECT_EQ(firstBlocks.size(), 1u);   // every reader shares the one copy
    // Braces are needed here: with parentheses this line would declare a function instead of an
    // object.
    MediaOffsetLookup::FrameNData none{AutoPtr<MediaSampleBuf>()};
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.getObufCopy(read), nullptr);
  }
  // The pool is cleared only after the inner scope has ended, when FrameNData, which holds the
  // shared copy, is gone. The memory behind the pool is declared outside that scope and outlives
  // both.
  obufClearPoolConfig(kPool);
}

}  // namespace
