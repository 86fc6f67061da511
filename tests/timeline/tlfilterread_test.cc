// Reads through the audio filters as a host makes them: the offset of a
// span of a timeline clip, then a synchronous or asynchronous read of it,
// over two ffmpeg-made WAV sources that a filter fades or passes through.
// Spans of 1, 1,920 and 262,144 samples (1 MiB of stereo 16-bit) cover the
// whole track, in order, shuffled and from 8 threads at once; every sample
// must carry the gains of its own place on the timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bridge.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "obuftest.h"
#include "tl_copyutil.h"
#include "tl_readsink.h"
#include "tl_testutil.h"
#include "timeline/tlaudiofilter.h"
#include "timeline/tlclip.h"
#include "timeline/tlmediaobj.h"

using Timeline::Range;
using Timeline::TlMediaObj;

namespace {

typedef FixedPoint<16u> FrSecs;

// The interleaved 16-bit samples of the "data" chunk of a WAV file, every
// chunk length checked against the bytes left.
std::vector<int16_t> frSamples(std::string const& path) {
  std::string const all = vxtest::readFile(path);
  size_t pos = 12;
  while (all.size() >= 8 && pos <= all.size() - 8) {
    uint32_t len = 0;
    std::memcpy(&len, all.data() + pos + 4, 4);
    size_t const left = all.size() - pos - 8;
    if (all.compare(pos, 4, "data") == 0) {
      std::vector<int16_t> out(std::min<size_t>(len, left) / 2);
      std::memcpy(out.data(), all.data() + pos + 8, out.size() * 2);
      return out;
    }
    if (len > left) break;
    pos += 8 + len + (len & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return {};
}

MediaTrackDesc* frAudioOf(MediaObj* obj) {
  for (unsigned i = 0; obj && i < obj->getNumTracks(); ++i)
    if (obj->getTrack(i)->getType() == dataTypeAudio) return obj->getTrack(i);
  return nullptr;
}

// The gain of a raised-cosine ramp over r at timeline sample t.
double frGain(bool in, Range const& r, long long t) {
  if (t < r.start) return in ? 0.0 : 1.0;
  if (t >= r.end()) return in ? 1.0 : 0.0;
  double const c = std::cos(3.141592653589793 / static_cast<double>(r.length) * static_cast<double>(t - r.start));
  return in ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
}

// The timeline of one case: source A from 0, source B from bStart seconds
// on the same track, and the filter over [fStart, fStart + fLength)
// seconds; its samples as a host should read them.
struct FrTimeline {
  AutoRefPtr<MediaObj> a, b;
  AutoRefPtr<TlMediaObj> tl;
  std::vector<int16_t> sa, sb;
  std::string pa, pb;        // the two sources' files
  long long bAt = 0;         // B's first timeline sample
  Range filter{0, 0};        // the placed filter's range
  std::vector<int16_t> want; // the track's samples, interleaved stereo
};

enum class FrKind { xfade, vfade, resample };

struct FrCase {
  char const* name;
  FrKind kind;
  Timeline::FilterParam::Params params;
  double bStart;  // negative: no second source
  double fStart, fLength;
};

// Stereo 16-bit sines of 0.5 s, different in each channel and source.
std::string frSource(char const* name, char const* expr) {
  return tltest::makeSource(name, std::string("-f lavfi -i aevalsrc=") + expr +
                                      ":s=48000:d=0.5 -c:a pcm_s16le -ac 2");
}

// The track's samples from timeline sample from to its end into t.want (its
// index 0 at from), A fading out over fadeOut and B in over fadeIn inside
// t.filter.
void frFill(FrTimeline& t, FrKind kind, bool haveB, Range const& fadeOut, Range const& fadeIn, long long from) {
  long long const end = haveB ? t.bAt + 24000 : 24000;
  t.want.assign(static_cast<size_t>(end - from) * 2, 0);
  for (long long f = from; f < end; ++f) {
    for (int ch = 0; ch < 2; ++ch) {
      int16_t const av = f < 24000 ? t.sa[static_cast<size_t>(f * 2 + ch)] : 0;
      int16_t const bv = haveB && f >= t.bAt ? t.sb[static_cast<size_t>((f - t.bAt) * 2 + ch)] : 0;
      int16_t v;
      if (kind == FrKind::resample || !t.filter.contains(f)) {
        v = f < t.bAt || !haveB ? av : bv;
      } else {
        int const o = static_cast<int>(std::trunc(av * frGain(false, fadeOut, f)));
        int const i = static_cast<int>(std::trunc(bv * frGain(true, fadeIn, f)));
        v = static_cast<int16_t>(o + i);
      }
      t.want[static_cast<size_t>((f - from) * 2 + ch)] = v;
    }
  }
}

// The two one-second sources A and B, opened as providers with their
// samples, and an empty timeline.
void frOpenSources(FrTimeline& t) {
  std::string const pa = frSource("fr_a.wav", "'0.8*sin(2*PI*440*t)|0.5*sin(2*PI*300*t)'");
  std::string const pb = frSource("fr_b.wav", "'0.7*sin(2*PI*1000*t)|0.9*sin(2*PI*770*t)'");
  ASSERT_FALSE(pa.empty() || pb.empty());
  t.a = tltest::openProvider(pa);
  t.b = tltest::openProvider(pb);
  ASSERT_TRUE(t.a.get() && t.b.get());
  t.sa = frSamples(pa);
  t.sb = frSamples(pb);
  t.pa = pa;
  t.pb = pb;
  ASSERT_EQ(t.sa.size(), 48000u);
  t.tl = AutoRefPtr<TlMediaObj>(new TlMediaObj(Timeline::VirtualMode), preReferenced);
}

void frBuild(FrCase const& c, FrTimeline& t) {
  frOpenSources(t);
  if (::testing::Test::HasFatalFailure()) return;
  MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);
  OpResult r = t.tl->addTrack(*frAudioOf(t.a.get()), a0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  if (c.bStart >= 0) {
    FrSecs const at(c.bStart);
    r = t.tl->addTrack(*frAudioOf(t.b.get()), a0, nullptr, nullptr, &at, nullptr);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  }
  FrSecs const s(c.fStart), d(c.fLength);
  vxtest::LogCapture log;
  r = t.tl->addFilter(Timeline::FilterParam(c.name, c.params), a0, &s, &d);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r) << log.bare();
  EXPECT_EQ(log.bare(), "");

  // Where the row put B and the filter.
  Timeline::TlTrackDesc* track = t.tl->getNativeTrack(0u);
  t.bAt = -1;
  for (unsigned i = 0; i < track->getNumAccess(); ++i) {
    Timeline::TlSegment* top = track->getAccess(i)->getChild(0);
    if (std::strcmp(top->getName(), "access") && top->getNumChildren() > 0) {
      t.filter = top->getTimelineRange();
      for (unsigned k = 0; k < top->getNumChildren(); ++k)
        if (top->getChild(k)->getTimelineRange().start > 0) t.bAt = top->getChild(k)->getTimelineRange().start;
    } else if (top->getTimelineRange().start > 0 && t.bAt < 0) {
      t.bAt = top->getTimelineRange().start;
    }
  }
  ASSERT_GT(t.filter.length, 0u);
  Range fadeOut = t.filter, fadeIn = t.filter;
  if (c.kind == FrKind::vfade) {
    fadeOut.length = (t.filter.length + 1) / 2;
    fadeIn = Range(fadeOut.end(), t.filter.length - fadeOut.length);
  } else if (fadeOut.end() > 24000) {
    // A ends inside the cross-fade: its fade-out ends with it.
    fadeOut.length = static_cast<unsigned long long>(24000 - fadeOut.start);
  }
  frFill(t, c.kind, c.bStart >= 0, fadeOut, fadeIn, 0);
}

// One host read: a span of a timeline clip and the track samples it shows.
struct FrSpan {
  unsigned clip;
  long long sample;  // in the clip
  unsigned count;
  long long at;      // on the track
};

std::vector<FrSpan> frSpans(TlMediaObj& tl, unsigned size) {
  std::vector<FrSpan> out;
  MediaTrackDesc* track = tl.getTrack(0u);
  long long at = 0;
  for (unsigned c = 0; c < track->getNumClips(); ++c) {
    long long const len = static_cast<long long>(track->getClip(c)->getLength());
    for (long long s = 0; s < len; s += size) {
      unsigned const n = static_cast<unsigned>(std::min<long long>(size, len - s));
      out.push_back({c, s, n, at + s});
    }
    at += len;
  }
  return out;
}

// The samples of the span that differ from the wanted ones by more than
// tolerance inside the filter (the gains are computed once per frame in
// either place; the sums of two truncated terms may differ by 1 each),
// exactly elsewhere; "" when all match.
std::string frCompare(FrTimeline const& t, FrSpan const& s, std::string const& got) {
  if (got.size() != s.count * 4u)
    return "span " + std::to_string(s.at) + ": " + std::to_string(got.size()) + " bytes for " +
           std::to_string(s.count) + " frames";
  for (unsigned i = 0; i < s.count * 2; ++i) {
    int16_t v;
    std::memcpy(&v, got.data() + i * 2, 2);
    long long const f = s.at + i / 2;
    int const w = t.want[static_cast<size_t>(f * 2 + i % 2)];
    int const tolerance = t.filter.contains(f) ? 2 : 0;
    if (std::abs(v - w) > tolerance)
      return "frame " + std::to_string(f) + " channel " + std::to_string(i % 2) + ": " + std::to_string(v) +
             " where " + std::to_string(w);
  }
  return "";
}

using FrSink = tltest::ReadSink;

// Reads the spans idx of s (the offset first, then the read), each into
// results[i]; "" or the first failure.
std::string frRead(FrTimeline& t, std::vector<FrSpan> const& s, std::vector<size_t> const& idx, bool async,
                   FrSink& sink, std::vector<std::string>& results) {
  MediaTrackDesc* track = t.tl->getTrack(0u);
  for (size_t i : idx) {
    FrSpan const& sp = s[i];
    MediaSampleInMovie where;
    OpResult r;
    if (!track->getClip(sp.clip)->getMediaOffset(MediaPlayReq(sp.sample, sp.count, MediaAgent(), false), where, r))
      return "offset of span " + std::to_string(sp.at) + ": " + vxtest::textOf(r);
    if (async) {
      r = t.tl->vaRead(MediaReadReq(sink.anchor, 0, &s[i], false, false, where));
      if (!r) return "vaRead of span " + std::to_string(sp.at) + ": " + vxtest::textOf(r);
      continue;
    }
    MediaIoBuf buf;
    r = t.tl->vsRead(where, buf);
    if (!r) return "vsRead of span " + std::to_string(sp.at) + ": " + vxtest::textOf(r);
    results[i].assign(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  }
  return "";
}

// The answers of asynchronous reads of spans into results: each span
// answered once, without error; "" or the first failure.
std::string frCollect(FrSink& sink, std::vector<FrSpan> const& spans, std::vector<std::string>& results) {
  if (!sink.waitFor(spans.size())) return "not every span was answered";
  std::lock_guard<std::mutex> hold(sink.mu);
  if (sink.notices.size() != spans.size()) return std::to_string(sink.notices.size()) + " answers";
  for (FrSink::Notice const& d : sink.notices) {
    size_t const i = static_cast<size_t>(static_cast<FrSpan const*>(d.tag) - spans.data());
    if (i >= spans.size()) return "an answer of no span";
    if (d.error != 0) return "span " + std::to_string(spans[i].at) + ": error " + std::to_string(d.error);
    if (!results[i].empty()) return "span " + std::to_string(spans[i].at) + " answered twice";
    results[i] = d.bytes;
  }
  return "";
}

// Reads every span in order, synchronously or asynchronously, into
// results (one per span); "" when each arrived once, else what failed.
std::string frReadInOrder(FrTimeline& t, std::vector<FrSpan> const& spans, bool async,
                          std::vector<std::string>& results) {
  std::vector<size_t> idx(spans.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  results.assign(spans.size(), std::string());
  FrSink sink;
  std::string failed = frRead(t, spans, idx, async, sink, results);
  if (failed.empty() && async) failed = frCollect(sink, spans, results);
  return failed;
}

// The cross-fade timeline most of these tests start from and its filter;
// null, after a failure, when it could not be made.
// The filter on top of the track's row over [from, ...).
Timeline::TlBaseFilter* frFilterOf(TlMediaObj& tl) {
  Timeline::TlTrackDesc* track = tl.getNativeTrack(0u);
  for (unsigned i = 0; i < track->getNumAccess(); ++i) {
    Timeline::TlSegment* top = track->getAccess(i)->getChild(0);
    if (top->getNumChildren() > 0) return static_cast<Timeline::TlBaseFilter*>(top);
  }
  return nullptr;
}

Timeline::TlBaseFilter* frCrossFade(FrTimeline& t) {
  frBuild(FrCase{"xfade", FrKind::xfade, {}, 0.4, 0.4, 0.1}, t);
  if (::testing::Test::HasFatalFailure()) return nullptr;
  Timeline::TlBaseFilter* filter = frFilterOf(*t.tl);
  EXPECT_NE(filter, nullptr);
  return filter;
}

TEST(TlFilterRead, HostReadsCarryTheGainsOfTheirPlace) {
  obuftest::ensurePools();
  FrCase const cases[] = {
      {"xfade", FrKind::xfade, {}, 0.4, 0.4, 0.1},
      // A ends inside the fade and inside a span: the span keeps its
      // length, B alone after A's end, and no glitch is reported.
      {"xfade", FrKind::xfade, {}, 0.4, 0.4, 0.15},
      {"vfade", FrKind::vfade, {}, 0.4, 0.4, 0.1},
      {"resample", FrKind::resample, {{"endian", "little"}}, -1, 0.1, 0.2},
  };
  enum class Order { inOrder, shuffled, threads };
  for (FrCase const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(c.fLength) + " s");
    FrTimeline t;
    frBuild(c, t);
    if (HasFatalFailure()) return;
    for (unsigned size : {1u, 1920u, 262144u}) {
      for (Order order : {Order::inOrder, Order::shuffled, Order::threads}) {
        for (bool async : {false, true}) {
          // One sample at a time is slow; it runs in order alone.
          if (size == 1 && (order != Order::inOrder || async)) continue;
          SCOPED_TRACE(std::to_string(size) + (async ? " async" : " sync") + " order " +
                       std::to_string(static_cast<int>(order)));
          std::vector<FrSpan> const spans = frSpans(*t.tl, size);
          ASSERT_EQ(spans.empty() ? 0 : spans.back().at + spans.back().count,
                    static_cast<long long>(t.want.size() / 2));
          std::vector<size_t> idx(spans.size());
          for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
          if (order != Order::inOrder) std::shuffle(idx.begin(), idx.end(), std::mt19937(7));
          std::vector<std::string> results(spans.size());
          FrSink sink;
          vxtest::LogCapture log;
          if (order == Order::threads) {
            unsigned const kThreads = 8;
            std::vector<std::string> failures(kThreads);
            std::vector<std::thread> pool;
            for (unsigned k = 0; k < kThreads; ++k) {
              pool.emplace_back([&, k] {
                std::vector<size_t> mine;
                for (size_t j = k; j < idx.size(); j += kThreads) mine.push_back(idx[j]);
                failures[k] = frRead(t, spans, mine, async, sink, results);
              });
            }
            for (std::thread& th : pool) th.join();
            for (std::string const& f : failures) ASSERT_EQ(f, "");
          } else {
            ASSERT_EQ(frRead(t, spans, idx, async, sink, results), "");
          }
          if (async) {
            ASSERT_EQ(frCollect(sink, spans, results), "");
          }
          for (size_t i = 0; i < spans.size(); ++i) ASSERT_EQ(frCompare(t, spans[i], results[i]), "");
          // Valid reads are quiet.
          EXPECT_EQ(log.bare(), "");
        }
      }
    }
  }
}



// The paths a read through a filter takes when it cannot be served: a read
// whose offset was never placed, a filter asked as another filter's
// asynchronous input, an input whose provider read fails, a completion that
// no set holds, and the backlog of offsets placed and never read.
TEST(TlFilterRead, ReadsThatCannotBeServedEndOnce) {
  obuftest::ensurePools();
  FrTimeline t;
  Timeline::TlBaseFilter* filter = frCrossFade(t);
  if (!filter) return;
  MediaClipDesc* clip = t.tl->getTrack(0u)->getClip(1u);
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(t.tl->getTrack(0u)->getClip(0u)->getLength(), static_cast<unsigned long long>(t.filter.start));
  auto offset = [&](long long s, unsigned n, MediaSampleInMovie& where) {
    OpResult r;
    return clip->getMediaOffset(MediaPlayReq(s, n, MediaAgent(), false), where, r);
  };

  {
    SCOPED_TRACE("no offset placed");
    MediaSampleInMovie where;
    ASSERT_TRUE(offset(0, 960, where));
    MediaIoBuf buf;
    ASSERT_TRUE(t.tl->vsRead(where, buf).success());
    // The same span again: its set went with the first read.
    vxtest::LogCapture log;
    OpResult r = t.tl->vsRead(where, buf);
    EXPECT_FALSE(r.success());
    r.discard();
    FrSink sink;
    r = t.tl->vaRead(MediaReadReq(sink.anchor, 0, &sink, false, false, where));
    EXPECT_FALSE(r.success());
    r.discard();
    EXPECT_EQ(log.count("TL internal error"), 2u) << log.bare();
    EXPECT_TRUE(sink.notices.empty());
  }
  {
    SCOPED_TRACE("two offset calls share a set");
    unsigned const before = filter->getInputSets().numActive();
    MediaSampleInMovie where, again;
    ASSERT_TRUE(offset(960, 960, where));
    ASSERT_TRUE(offset(960, 960, again));
    EXPECT_EQ(filter->getInputSets().numActive(), before + 1);
    MediaIoBuf buf;
    ASSERT_TRUE(t.tl->vsRead(again, buf).success());
    EXPECT_EQ(filter->getInputSets().numActive(), before);
  }
  {
    SCOPED_TRACE("a filter is no asynchronous input");
    Timeline::MappedReadReq* mrr = t.tl->allocReadReq();
    ASSERT_NE(mrr, nullptr);
    bool handled = true;
    vxtest::LogCapture log;
    EXPECT_TRUE(filter->vaRead(*mrr, handled).success());
    EXPECT_FALSE(handled);
    EXPECT_TRUE(log.has("TL internal error")) << log.bare();
    t.tl->recycleMrr(*mrr);
  }
  {
    SCOPED_TRACE("a completion no set holds");
    Timeline::MappedReadReq* mrr = t.tl->allocReadReq();
    ASSERT_NE(mrr, nullptr);
    MediaSampleDesc d;
    mrr->setGetOffsetDone(d, *filter->getReadHook());
    vxtest::LogCapture log;
    EXPECT_FALSE(filter->readCb(BasicIOTypes::ReadNotify(obuftest::obufOf("orphan"), mrr)));
    char expect[64];
    std::snprintf(expect, sizeof expect, "TlMediaObj: leaked req@%p", static_cast<void*>(mrr));
    EXPECT_TRUE(log.has(expect)) << log.bare();
    // Off every list now; answered, so its block goes quietly.
    mrr->setCbCalled();
  }
  {
    SCOPED_TRACE("backlog");
    unsigned const before = filter->getInputSets().numActive();
    MediaSampleInMovie where[4];
    for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(offset(1920 + 10 * i, 10, where[i]));
    ASSERT_EQ(filter->getInputSets().numActive(), before + 3);
    vxtest::LogCapture log;
    {
      vxtest::DebugValue buffer(tlObjDebug, tlObjDebug.get() | 1u << Timeline::TlDbgBuffer);
      ASSERT_TRUE(offset(1950, 10, where[3]));
    }
    EXPECT_TRUE(log.has("garbage[" + std::to_string(before + 3) + "]={")) << log.bare();
    EXPECT_EQ(filter->getInputSets().getDumpThreshold(), 2 * (before + 3));
    for (MediaSampleInMovie const& w : where) {
      MediaIoBuf buf;
      EXPECT_TRUE(t.tl->vsRead(w, buf).success());
    }
  }
}

// An input whose file lost its samples after the offsets were placed: the
// requester of an asynchronous read hears of it exactly once, with an
// error and no buffer, or is refused at once; a synchronous read fails.
TEST(TlFilterRead, AFailingInputAnswersTheRequesterOnce) {
  obuftest::ensurePools();
  std::string const src = frSource("fr_a.wav", "'0.8*sin(2*PI*440*t)|0.5*sin(2*PI*300*t)'");
  ASSERT_FALSE(src.empty());
  vxtest::TempDir dir;
  std::string const shortB = dir / "fr_short.wav";
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    std::string const whole = vxtest::readFile(src);
    vxtest::writeFile(shortB, whole);
    AutoRefPtr<MediaObj> a = tltest::openProvider(src);
    AutoRefPtr<MediaObj> b = tltest::openProvider(shortB);
    ASSERT_TRUE(a.get() && b.get());
    AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
    MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);
    FrSecs const at(0.4), len(0.1);
    ASSERT_TRUE(tl->addTrack(*frAudioOf(a.get()), a0, nullptr, nullptr, nullptr, nullptr).success());
    ASSERT_TRUE(tl->addTrack(*frAudioOf(b.get()), a0, nullptr, nullptr, &at, nullptr).success());
    ASSERT_TRUE(tl->addFilter(Timeline::FilterParam("xfade", {}), a0, &at, &len).success());
    MediaSampleInMovie where;
    OpResult r;
    ASSERT_TRUE(tl->getTrack(0u)->getClip(1u)->getMediaOffset(MediaPlayReq(0, 1920, MediaAgent(), false), where, r));
    // B keeps its header and loses its samples.
    vxtest::writeFile(shortB, whole.substr(0, 44));
    FrSink sink;
    vxtest::LogCapture log;
    if (async) {
      r = tl->vaRead(MediaReadReq(sink.anchor, 0, &sink, false, false, where));
      if (r.success()) {
        ASSERT_TRUE(sink.waitFor(1));
        std::lock_guard<std::mutex> hold(sink.mu);
        ASSERT_EQ(sink.notices.size(), 1u);
        EXPECT_NE(sink.notices[0].error, 0);
        EXPECT_EQ(sink.notices[0].bytes, "");
      }
      r.discard();
    } else {
      MediaIoBuf buf;
      r = tl->vsRead(where, buf);
      EXPECT_FALSE(r.success());
      r.discard();
    }
    a = AutoRefPtr<MediaObj>();
    b = AutoRefPtr<MediaObj>();
    tl = AutoRefPtr<TlMediaObj>();
    // Nothing is left over: no active read, no second answer.
    EXPECT_FALSE(log.has("active reads")) << log.bare();
    std::lock_guard<std::mutex> hold(sink.mu);
    EXPECT_LE(sink.notices.size(), 1u);
  }
}


// A cross-fade and a V-fade copied by the copier into WAV files: ffprobe
// sees the whole track, and the samples are the computed reference.
TEST(TlFilterRead, FadedTimelinesCopyToTheirReference) {
  obuftest::ensurePools();
  FrCase const cases[] = {
      {"xfade", FrKind::xfade, {}, 0.4, 0.4, 0.1},
      {"vfade", FrKind::vfade, {}, 0.4, 0.4, 0.1},
  };
  vxtest::TempDir out;
  for (FrCase const& c : cases) {
    SCOPED_TRACE(c.name);
    FrTimeline t;
    frBuild(c, t);
    if (HasFatalFailure()) return;
    std::string const dst = out / (std::string("fr_copy_") + c.name + ".wav");
    vxtest::LogCapture log;
    ASSERT_EQ(tltest::copyTimeline(AutoRefPtr<MediaObj>(t.tl.get()), dst), "");
    EXPECT_EQ(log.bare(), "");
    std::string const probe = vxtest::run("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                                          "stream=codec_name,channels,sample_rate,duration_ts -of csv=p=0 '" +
                                          dst + "' 2>&1");
    EXPECT_TRUE(vxtest::contains(probe, "pcm_s16le,48000,2," + std::to_string(t.want.size() / 2))) << probe;
    std::vector<int16_t> const got = frSamples(dst);
    ASSERT_EQ(got.size(), t.want.size());
    std::string const bytes(reinterpret_cast<char const*>(got.data()), got.size() * 2);
    FrSpan const all{0, 0, static_cast<unsigned>(got.size() / 2), 0};
    EXPECT_EQ(frCompare(t, all, bytes), "");
  }
}


// The cross-fade, sample for sample, as python3 computes it from the two
// source files: the track read in the spans a copy reads (one video frame
// of the clip's audio cadence each), a span that starts inside the filter
// faded there, each input's gain starting at the span's own place and
// stepping by pi / length per frame, each term truncated toward zero and
// the sum wrapped to 16 bits; outside the filter the sources as they are.
char const kFrPythonReference[] = R"(import math, struct, sys, wave
def samples(path):
    w = wave.open(path)
    d = w.readframes(w.getnframes())
    return struct.unpack('<%dh' % (len(d) // 2), d)
def gains(start, length, fading_in, p0, n):
    step = 3.141592653589793 / length
    lead = start - p0
    if lead > 0:
        left, angle = length, 0.0
    else:
        left = lead + length
        angle = step * (p0 - start) if left > 0 else 1.5707963267948966
    sign = -1.0 if fading_in else 1.0
    out = []
    for i in range(n):
        lead -= 1
        if lead >= 0:
            out.append(0.0 if fading_in else 1.0)
            continue
        left -= 1
        if left >= 0:
            a = angle
            angle += step
            out.append((sign * math.cos(a) + 1.0) / 2.0)
        else:
            out.append(1.0 if fading_in else 0.0)
    return out
def s16(v):
    v &= 0xffff
    return v - 0x10000 if v & 0x8000 else v
a, b = samples(sys.argv[1]), samples(sys.argv[2])
b_at, f_start, f_len, out_start, out_len, in_start, in_len = (int(x) for x in sys.argv[3:10])
a_end = len(a) // 2
spans = [tuple(int(x) for x in line.split()) for line in open(sys.argv[10])]
track = []
for p0, n in spans:
    if not f_start <= p0 < f_start + f_len:
        for f in range(p0, p0 + n):
            for ch in (0, 1):
                track.append(a[f * 2 + ch] if f < b_at else b[(f - b_at) * 2 + ch])
        continue
    na = max(0, min(n, a_end - p0))
    ga = gains(out_start, out_len, False, p0, na)
    gb = gains(in_start, in_len, True, p0, n)
    for i in range(n):
        for ch in (0, 1):
            v = s16(int(b[(p0 + i - b_at) * 2 + ch] * gb[i]))
            if i < na:
                v = s16(s16(int(a[(p0 + i) * 2 + ch] * ga[i])) + v)
            track.append(v)
sys.stdout.buffer.write(struct.pack('<%dh' % len(track), *track))
)";

TEST(TlFilterRead, CrossFadeCopyEqualsThePython3Reference) {
  obuftest::ensurePools();
  FrTimeline t;
  auto* fader = static_cast<Timeline::TlAudioFader*>(frCrossFade(t));
  if (!fader) return;
  vxtest::TempDir out;
  std::string const dst = out / "fr_xfade.wav";
  ASSERT_EQ(tltest::copyTimeline(AutoRefPtr<MediaObj>(t.tl.get()), dst), "");
  // The spans a copy reads: each clip frame by frame, as its cadence has it.
  std::string spans;
  MediaTrackDesc* track = t.tl->getTrack(0u);
  long long at = 0;
  for (unsigned c = 0; c < track->getNumClips(); ++c) {
    MediaClipDesc const* clip = track->getClip(c);
    unsigned long long const len = clip->getLength();
    for (unsigned long long k = 0;; ++k) {
      SampleAndCount const sc = clip->getSampleAndCount(k);
      if (sc.sample >= len || sc.count == 0) break;
      spans += std::to_string(at + static_cast<long long>(sc.sample)) + " " +
               std::to_string(std::min<unsigned long long>(sc.count, len - sc.sample)) + "\n";
    }
    at += static_cast<long long>(len);
  }
  std::string const spanFile = out / "spans.txt";
  std::string const script = out / "xfade.py";
  vxtest::writeFile(spanFile, spans);
  vxtest::writeFile(script, kFrPythonReference);
  Range const fo = fader->getOp(0).fadeRange, fi = fader->getOp(1).fadeRange;
  std::string const want =
      vxtest::run("python3 '" + script + "' '" + t.pa + "' '" + t.pb + "' " + std::to_string(t.bAt) + " " +
                  std::to_string(t.filter.start) + " " + std::to_string(t.filter.length) + " " +
                  std::to_string(fo.start) + " " + std::to_string(fo.length) + " " + std::to_string(fi.start) + " " +
                  std::to_string(fi.length) + " '" + spanFile + "'");
  std::vector<int16_t> const got = frSamples(dst);
  ASSERT_EQ(want.size(), got.size() * 2) << want.substr(0, 400);
  size_t first = 0;
  while (first < got.size() && std::memcmp(want.data() + first * 2, &got[first], 2) == 0) ++first;
  EXPECT_EQ(first, got.size()) << "frame " << first / 2 << " differs";
}

// A cross-fade copied to WAV against ffmpeg's acrossfade of the same two
// sources with half-sine curves on both sides, the curves this fader
// draws: ffmpeg's fade-in is the same ramp sample for sample, but its
// fade-out is evaluated one sample later (it reaches 0 on the last sample
// of the overlap where this one starts from exactly 1), and no curve of
// ffmpeg's starts there. So the fade-in alone (the fading-out source
// silenced on both sides) must agree within 1 LSB, each sample being a
// sum truncated once there and per term here; the whole cross-fade agrees
// exactly outside the fade and, inside, within what a one-sample shift of
// the fade-out can change.
TEST(TlFilterRead, CrossFadeCopiesMatchFfmpegAcrossfade) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  obuftest::ensurePools();
  struct Case {
    char const* name;
    Timeline::FilterParam::Params params;
    char const* graph;
  };
  Case const cases[] = {
      {"fade-in alone", {{"mute", "fadeOut"}},
       "[0:a]volume=0[s];[s][1:a]acrossfade"},
      {"whole cross-fade", {}, "[0:a][1:a]acrossfade"},
  };
  vxtest::TempDir out;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    FrCase const xfade{"xfade", FrKind::xfade, c.params, 0.4, 0.4, 0.1};
    FrTimeline t;
    frBuild(xfade, t);
    if (HasFatalFailure()) return;
    std::string const tag = c.params.empty() ? "mix" : "in";
    std::string const ours = out / ("fr_ours_" + tag + ".wav"), theirs = out / ("fr_ffmpeg_" + tag + ".wav");
    vxtest::LogCapture log;
    ASSERT_EQ(tltest::copyTimeline(AutoRefPtr<MediaObj>(t.tl.get()), ours), "");
    EXPECT_EQ(log.bare(), "");
    std::string const pa = frSource("fr_a.wav", "'0.8*sin(2*PI*440*t)|0.5*sin(2*PI*300*t)'");
    std::string const pb = frSource("fr_b.wav", "'0.7*sin(2*PI*1000*t)|0.9*sin(2*PI*770*t)'");
    // The overlap is the filter's range: B starts on the frame cadence, a
    // few samples after 0.4 s, and A ends at 0.5 s.
    std::string const graph = std::string(c.graph) + "=ns=" + std::to_string(t.filter.length) + ":c1=hsin:c2=hsin";
    std::string const said = vxtest::run("ffmpeg -nostdin -v error -y -i '" + pa + "' -i '" + pb +
                                         "' -filter_complex '" + graph + "' -c:a pcm_s16le '" + theirs + "' 2>&1");
    std::vector<int16_t> const got = frSamples(ours), want = frSamples(theirs);
    ASSERT_EQ(got.size(), want.size()) << said;
    bool const alone = !c.params.empty();
    // The most a term changes when its raised cosine moves by one sample.
    int peak = 0;
    for (long long f = t.filter.start; f < t.filter.end(); ++f)
      for (int ch = 0; ch < 2; ++ch) peak = std::max(peak, std::abs(static_cast<int>(t.sa[static_cast<size_t>(f * 2 + ch)])));
    int const shift = 1 + static_cast<int>(std::ceil(peak * 3.141592653589793 / (2.0 * t.filter.length)));
    // Before the fade the silenced source is still itself here.
    long long const from = alone ? t.filter.start : 0;
    for (size_t i = static_cast<size_t>(from) * 2; i < got.size(); ++i) {
      long long const f = static_cast<long long>(i / 2);
      int const d = std::abs(got[i] - want[i]);
      int const allowed = !t.filter.contains(f) ? 0 : alone ? 1 : shift;
      ASSERT_LE(d, allowed) << "frame " << f << " channel " << i % 2 << ": " << got[i] << " where ffmpeg has "
                            << want[i];
    }
    // The comparison is not empty: the fade region was reached.
    EXPECT_GT(got.size(), static_cast<size_t>(t.filter.end()) * 2);
  }
}

// The timeline clip over a resampler reports the format the resampler
// declares, and the bytes read are in it: a byte order asked for reverses
// every sample's bytes; a sample size in bytes the filter does not convert
// is refused. And a filter shrunk to a range that holds it whole keeps its
// plan, to a smaller one plans again.
TEST(TlFilterRead, ResampledClipsAndShrunkFilters) {
  obuftest::ensurePools();
  struct Case {
    Timeline::FilterParam::Params params;
    unsigned bits;
    MediaEndian endian;
    char const* refusal;  // the cause of a refused filter; null when placed
  };
  Case const cases[] = {
      {{{"nbits", "24"}}, 24, endianLittle, "nbits=24: the sample size is not converted (the input has 16-bit samples)"},
      {{{"nbits", "0"}, {"endian", "big"}}, 16, endianBig, nullptr},
      {{{"nbits", "16"}, {"endian", "little"}}, 16, endianLittle, nullptr},
  };
  std::string const src = frSource("fr_a.wav", "'0.8*sin(2*PI*440*t)|0.5*sin(2*PI*300*t)'");
  ASSERT_FALSE(src.empty());
  std::vector<int16_t> const samples = frSamples(src);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.bits);
    AutoRefPtr<MediaObj> a = tltest::openProvider(src);
    ASSERT_NE(a.get(), nullptr);
    AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
    MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);
    ASSERT_TRUE(tl->addTrack(*frAudioOf(a.get()), a0, nullptr, nullptr, nullptr, nullptr).success());
    vxtest::LogCapture log;
    OpResult const placed = tl->addFilter(Timeline::FilterParam("resample", c.params), a0, nullptr, nullptr);
    MediaClipDesc* clip = tl->getTrack(0u)->getClip(0u);
    if (c.refusal) {
      EXPECT_TRUE(placed.failure());
      EXPECT_NE(vxtest::textOf(placed).find(c.refusal), std::string::npos) << vxtest::textOf(placed);
      // The track is what it was.
      EXPECT_EQ(clip->getBitsPerUnit(), 16u);
      continue;
    }
    ASSERT_TRUE(placed.success()) << vxtest::textOf(placed);
    EXPECT_EQ(clip->getBitsPerUnit(), c.bits);
    EXPECT_EQ(clip->getEndian(), c.endian);
    MediaSampleInMovie where;
    OpResult r;
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(100, 1920, MediaAgent(), false), where, r));
    MediaIoBuf buf;
    ASSERT_TRUE(tl->vsRead(where, buf).success());
    ASSERT_EQ(buf.size(), 1920u * 4);
    std::vector<int16_t> want(samples.begin() + 200, samples.begin() + 200 + 1920 * 2);
    if (c.endian == endianBig)
      for (int16_t& v : want) v = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v)));
    EXPECT_EQ(std::memcmp(buf.getMem(), want.data(), buf.size()), 0);
  }

  FrTimeline t;
  auto* fader = static_cast<Timeline::TlAudioFader*>(frCrossFade(t));
  if (!fader) return;
  Range const whole = t.filter;
  EXPECT_TRUE(fader->subClip(Range(0, 100000)));
  EXPECT_EQ(fader->getTimelineRange(), whole);
  EXPECT_EQ(fader->getOp(1).fadeRange, whole);
  // The left half only: the fade-out input still ends at the old end, past
  // the new range, and the new plan is refused.
  vxtest::LogCapture log;
  Range const left(whole.start, whole.length / 2);
  EXPECT_FALSE(fader->subClip(left));
  EXPECT_EQ(fader->getTimelineRange(), left);
  EXPECT_TRUE(log.has("is after the end of the fade region")) << log.bare();
}


// A resampler over a little-endian WAV, its timeline copied into WAV and
// AIFF: every sample of each copy is the source's as ffmpeg decodes it.
// What the filter cannot do is refused when it is placed, with its cause
// in the result the host gets.
TEST(TlFilterRead, ResampledTimelinesCopyToTheirSourceOrAreRefused) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  obuftest::ensurePools();
  struct Row {
    Timeline::FilterParam::Params params;
    char const* refusal;  // null: placed
  };
  Row const rows[] = {
      {{{"endian", "little"}}, nullptr},
      {{{"endian", "big"}}, nullptr},
      {{{"rate", "48000"}, {"endian", "big"}}, nullptr},
      {{{"rate", "44100"}}, "rate=44100: the sample rate is not converted (the input has 48000 Hz)"},
      {{{"nbits", "24"}, {"endian", "big"}}, "nbits=24: the sample size is not converted"},
      {{{"gain", "3"}}, "param \"gain=3\" is not recognized"},
  };
  // A sound-only timeline counts frames of 29.97 Hz: one second ends 1,554
  // samples into its 30th frame, whose samples are copied as the source has
  // them; 1.001 s is 30 whole frames.
  for (char const* seconds : {"1.001", "1"}) {
    SCOPED_TRACE(seconds);
    std::string const src = tltest::makeSource(
        std::string("fr_resample_") + seconds + ".wav",
        std::string("-f lavfi -i aevalsrc='0.8*sin(2*PI*440*t)|0.5*sin(2*PI*300*t)':s=48000:d=") + seconds +
            " -c:a pcm_s16le -ac 2");
    ASSERT_FALSE(src.empty());
    auto decoded = [](std::string const& path) {
      return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -c:a pcm_s16le - | md5sum");
    };
    std::string const want = decoded(src);
    vxtest::TempDir out;
    for (Row const& row : rows) {
      std::string const name = row.params[0].first + "=" + row.params[0].second;
      SCOPED_TRACE(name);
      AutoRefPtr<MediaObj> a = tltest::openProvider(src);
      ASSERT_NE(a.get(), nullptr);
      AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
      MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);
      ASSERT_TRUE(tl->addTrack(*frAudioOf(a.get()), a0, nullptr, nullptr, nullptr, nullptr).success());
      vxtest::LogCapture log;
      OpResult placed = tl->addFilter(Timeline::FilterParam("resample", row.params), a0, nullptr, nullptr);
      if (row.refusal) {
        EXPECT_TRUE(placed.failure());
        EXPECT_NE(vxtest::textOf(placed).find(row.refusal), std::string::npos) << vxtest::textOf(placed);
        EXPECT_NE(placed.getCode(), static_cast<int>(MediaCoreOpSubsystem::unknownError));
        placed.discard();
        continue;
      }
      ASSERT_TRUE(placed.success()) << vxtest::textOf(placed);
      for (char const* suffix : {".wav", ".aif"}) {
        std::string const dst = out / (name + "_" + seconds + suffix);
        ASSERT_EQ(tltest::copyTimeline(AutoRefPtr<MediaObj>(tl.get()), dst), "") << suffix;
        EXPECT_EQ(decoded(dst), want) << suffix;
      }
    }
  }
}

// A cut of the whole timeline into a cross-fade: the fader plans again over
// what the cut left of it, and every span read after the cut, synchronously
// and asynchronously, carries the new plan's gains.
TEST(TlFilterRead, TimelineCutsReplanTheirFilters) {
  obuftest::ensurePools();
  FrTimeline t;
  auto* fader = static_cast<Timeline::TlAudioFader*>(frCrossFade(t));
  if (!fader) return;
  vxtest::LogCapture log;
  FrSecs const from(0.45);
  ASSERT_TRUE(t.tl->subClip(&from, nullptr).success()) << log.bare();
  Range const left(21600, 2400);
  ASSERT_EQ(fader->getTimelineRange(), left);
  EXPECT_EQ(fader->getOp(0).fadeRange, left);
  EXPECT_EQ(fader->getOp(1).fadeRange, left);
  t.filter = left;
  frFill(t, FrKind::xfade, true, left, left, left.start);
  t.filter = Range(0, left.length);
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    std::vector<FrSpan> const spans = frSpans(*t.tl, 1920);
    ASSERT_EQ(spans.back().at + spans.back().count, static_cast<long long>(t.want.size() / 2));
    std::vector<std::string> results;
    ASSERT_EQ(frReadInOrder(t, spans, async, results), "");
    for (size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(frCompare(t, spans[i], results[i]), "");
  }
  EXPECT_EQ(log.bare(), "");
}

// An input whose reads are issued and then fail: its offset places the
// span, its asynchronous read completes on a thread of its own with error
// 5, and its synchronous read fails.
class FrFailingSeg : public tltest::TestSeg {
public:
  FrFailingSeg(Timeline::TlTrackDesc& track, Range const& r, MediaObj* provider)
      : TestSeg(track, r, 1, 48000, provider) {
    mediaId = provider->getMediaId(0);
  }
  ~FrFailingSeg() override {
    for (std::thread& t : completions) t.join();
  }
  MediaClipDesc* getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long, Timeline::RolloutUsage) override {
    obj = getProviderObj();
    return obj->getTrack(0u)->getClip(0);
  }
  bool getMediaOffset(unsigned, Timeline::TlClipDesc const&, MediaPlayReq const& req, MediaSampleDesc& desc,
                      bool& handled, OpResult& result) override {
    result = OpResult();
    desc.set(req.count, static_cast<unsigned long long>(req.sample), 44, req.count * 4u, 0, false);
    handled = true;
    return true;
  }
  using TestSeg::vaRead;
  OpResult vaRead(Timeline::MappedReadReq& mrr, bool& handled) const override {
    handled = true;
    Timeline::ReadHook const* hook = mrr.getInternalCb();
    completions.emplace_back([hook, &mrr] { hook->callCb(BasicIOTypes::ReadNotify(&mrr, 5)); });
    return OpResult();
  }
  mutable std::vector<std::thread> completions;
};

// Passes its first input on; its plan takes the two segments below it.
class FrPassFilter : public Timeline::TlBaseFilter {
public:
  FrPassFilter(Timeline::TlTrackDesc& track, Range const& r) : TlBaseFilter(track, r, "frpass") {}
  bool init() override { return absorbSegmentsBelowThis(2); }
  bool finalize() override { return getNumChildren() == 2; }
  unsigned getNumFilteredTracks() const override { return 2; }
  bool notifyVsReadDone(Timeline::IORecord&, MediaIoBuf&) override { return true; }
  bool runSyncFilterLokd(Timeline::IorSet&) override { return true; }
  bool runAsyncFilterLokd(Timeline::IorSet& set) override {
    set[1].freeObuf();
    return set.callOrigCb(getTimelineTrack(), set[0].takeObuf());
  }
};

// One 0.5 s source S shown twice, A from 0 and B from 0.4 s, with another
// source C over [0, 0.4 s) on top, and a cross-fade over [0.4 s, 0.55 s):
// A ends inside the fade. A and B are one medium, so the timeline shows
// them as one clip from the fade's start, and a span of it can run past
// A's end. With aLast, A is added after B and lies on top: the fader's
// first input is the one that ends.
void frEndingInput(FrTimeline& t, bool aLast) {
  std::string const ps = frSource("fr_a.wav", "'0.8*sin(2*PI*440*t)|0.5*sin(2*PI*300*t)'");
  std::string const pc = frSource("fr_b.wav", "'0.7*sin(2*PI*1000*t)|0.9*sin(2*PI*770*t)'");
  ASSERT_FALSE(ps.empty() || pc.empty());
  t.a = tltest::openProvider(ps);
  t.b = t.a;
  AutoRefPtr<MediaObj> c = tltest::openProvider(pc);
  ASSERT_TRUE(t.a.get() && c.get());
  t.sa = frSamples(ps);
  t.sb = t.sa;
  std::vector<int16_t> const sc = frSamples(pc);
  ASSERT_EQ(t.sa.size(), 48000u);
  // Frames of 1920 samples: 0.4 s is the start of one.
  t.a->setDefaultVideoRate(videoRate25);
  c->setDefaultVideoRate(videoRate25);
  t.tl = AutoRefPtr<TlMediaObj>(new TlMediaObj(Timeline::VirtualMode), preReferenced);
  MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);
  FrSecs const origin(0.0), at(0.4), fade(0.15);
  for (int step = 0; step < 2; ++step) {
    bool const addA = (step == 1) == aLast;
    OpResult r = t.tl->addTrack(*frAudioOf(t.a.get()), a0, nullptr, nullptr, addA ? &origin : &at, nullptr);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  }
  OpResult r = t.tl->addTrack(*frAudioOf(c.get()), a0, nullptr, &at, &origin, nullptr);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r);
  vxtest::LogCapture log;
  r = t.tl->addFilter(Timeline::FilterParam("xfade", {}), a0, &at, &fade);
  ASSERT_TRUE(r.success()) << vxtest::textOf(r) << log.bare();
  EXPECT_EQ(log.bare(), "");
  Timeline::TlBaseFilter* filter = frFilterOf(*t.tl);
  ASSERT_TRUE(filter && filter->getNumChildren() == 2);
  t.filter = filter->getTimelineRange();
  // The input on top, the one added last, is the first.
  ASSERT_EQ(filter->getChild(0)->getTimelineRange().start == 0, aLast);
  t.bAt = filter->getChild(aLast ? 1 : 0)->getTimelineRange().start;
  ASSERT_EQ(t.tl->getTrack(0u)->getNumClips(), 2u);
  ASSERT_EQ(t.tl->getNativeTrack(0u)->getNativeClip(1)->getTimelineRange().start, t.filter.start);
  Range fadeOut = t.filter;
  fadeOut.length = static_cast<unsigned long long>(24000 - fadeOut.start);
  frFill(t, FrKind::xfade, true, fadeOut, t.filter, 0);
  for (long long f = 0; f < t.filter.start; ++f)
    for (int ch = 0; ch < 2; ++ch) t.want[static_cast<size_t>(f * 2 + ch)] = sc[static_cast<size_t>(f * 2 + ch)];
}

// A fader whose first input ends inside a span: the span keeps the length
// of the longer input, the ended one adds nothing past its end, and the
// inputs in either order give the same samples, synchronously and
// asynchronously, in spans of one frame and of the whole clip.
TEST(TlFilterRead, AnInputEndingInsideASpanAddsOverItsOwnLength) {
  obuftest::ensurePools();
  std::string tracks[2];
  for (bool aLast : {false, true}) {
    SCOPED_TRACE(aLast ? "A added last" : "A added first");
    FrTimeline t;
    frEndingInput(t, aLast);
    if (HasFatalFailure()) return;
    for (unsigned size : {1920u, 262144u}) {
      for (bool async : {false, true}) {
        SCOPED_TRACE(std::to_string(size) + (async ? " async" : " sync"));
        std::vector<FrSpan> const spans = frSpans(*t.tl, size);
        std::vector<std::string> results;
        vxtest::LogCapture log;
        ASSERT_EQ(frReadInOrder(t, spans, async, results), "");
        std::string whole;
        for (size_t i = 0; i < spans.size(); ++i) {
          ASSERT_EQ(frCompare(t, spans[i], results[i]), "");
          whole += results[i];
        }
        EXPECT_EQ(log.bare(), "");
        if (tracks[aLast].empty()) tracks[aLast] = whole;
        EXPECT_EQ(whole, tracks[aLast]);
      }
    }
  }
  EXPECT_TRUE(tracks[0] == tracks[1]);
}

// B added at 0.4 s before A is added at 0: A lies on top where they meet,
// so the cross-fade there answers with A's medium like the plain stretch of
// A before it. The filter still starts a clip of its own: a span of A's
// clip is served whole by the stretch its first sample lies in, so a clip
// running on into the filter would read the fade's samples unfaded. Spans
// of a frame and of whole clips carry the reference's samples.
TEST(TlFilterRead, AFilterStartsAClipOfItsOwn) {
  obuftest::ensurePools();
  FrTimeline t;
  frOpenSources(t);
  if (HasFatalFailure()) return;
  t.a->setDefaultVideoRate(videoRate25);
  t.b->setDefaultVideoRate(videoRate25);
  MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);
  FrSecs const origin(0.0), at(0.4), fade(0.15);
  ASSERT_TRUE(t.tl->addTrack(*frAudioOf(t.b.get()), a0, nullptr, nullptr, &at, nullptr).success());
  ASSERT_TRUE(t.tl->addTrack(*frAudioOf(t.a.get()), a0, nullptr, nullptr, &origin, nullptr).success());
  ASSERT_TRUE(t.tl->addFilter(Timeline::FilterParam("xfade", {}), a0, &at, &fade).success());
  Timeline::TlBaseFilter* filter = frFilterOf(*t.tl);
  ASSERT_TRUE(filter && filter->getNumChildren() == 2);
  t.filter = filter->getTimelineRange();
  t.bAt = filter->getChild(1)->getTimelineRange().start;
  ASSERT_EQ(t.filter.start, 19200);
  ASSERT_EQ(t.bAt, 19200);
  Timeline::TlTrackDesc* track = t.tl->getNativeTrack(0u);
  bool starts = false;
  for (unsigned c = 0; c < track->getNumClips(); ++c)
    starts = starts || track->getNativeClip(c)->getTimelineRange().start == t.filter.start;
  EXPECT_TRUE(starts);
  Range fadeOut = t.filter;
  fadeOut.length = static_cast<unsigned long long>(24000 - fadeOut.start);
  frFill(t, FrKind::xfade, true, fadeOut, t.filter, 0);
  for (unsigned size : {1920u, 262144u}) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (async ? " async" : " sync"));
      std::vector<FrSpan> const spans = frSpans(*t.tl, size);
      std::vector<std::string> results;
      vxtest::LogCapture log;
      ASSERT_EQ(frReadInOrder(t, spans, async, results), "");
      for (size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(frCompare(t, spans[i], results[i]), "");
      EXPECT_EQ(log.bare(), "");
    }
  }
}

// The completions of a filter's input reads, held for the test to hand on
// in an order of its choosing, each from a thread of its own.
class FrHeldInputs {
public:
  FrHeldInputs() : anchor(*this, &FrHeldInputs::hold) {}
  bool hold(BasicIOTypes::ReadNotify const& n) {
    std::lock_guard<std::mutex> lock(mu);
    notices.push_back(n);
    cv.notify_all();
    return true;
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return notices.size() >= count; });
  }
  BridgeAnchor<FrHeldInputs, BasicIOTypes::ReadNotify const&, bool> anchor;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<BasicIOTypes::ReadNotify> notices;
};

// The two inputs of a cross-fade complete on two threads, the one and then
// the other, in both orders, for every span that meets both (one where the
// first input ends inside the span among them): each order answers once,
// with the same samples, the reference's.
TEST(TlFilterRead, InputsCompletingOnTwoThreadsInEitherOrderGiveOneAnswer) {
  obuftest::ensurePools();
  FrTimeline t;
  frEndingInput(t, true);
  if (HasFatalFailure()) return;
  Timeline::TlBaseFilter* filter = frFilterOf(*t.tl);
  FrHeldInputs held;
  filter->setReadCb(held.anchor);
  MediaTrackDesc* track = t.tl->getTrack(0u);
  std::vector<FrSpan> const spans = frSpans(*t.tl, 1920);
  FrSink sink;
  size_t reads = 0;
  unsigned met = 0;
  for (FrSpan const& sp : spans) {
    if (sp.at + sp.count <= t.filter.start || sp.at >= 24000) continue;
    ++met;
    std::string answers[2];
    for (bool reversed : {false, true}) {
      SCOPED_TRACE("span " + std::to_string(sp.at) + (reversed ? ", the other input first" : ""));
      MediaSampleInMovie where;
      OpResult r;
      ASSERT_TRUE(track->getClip(sp.clip)->getMediaOffset(MediaPlayReq(sp.sample, sp.count, MediaAgent(), false),
                                                         where, r));
      ASSERT_TRUE(t.tl->vaRead(MediaReadReq(sink.anchor, 0, &sp, false, false, where)).success());
      ASSERT_TRUE(held.waitFor(2 * reads + 2));
      BasicIOTypes::ReadNotify const first = held.notices[2 * reads + (reversed ? 1 : 0)];
      BasicIOTypes::ReadNotify const second = held.notices[2 * reads + (reversed ? 0 : 1)];
      ++reads;
      std::thread one([&] { EXPECT_TRUE(filter->readCb(first)); });
      one.join();
      {
        std::lock_guard<std::mutex> lock(sink.mu);
        ASSERT_EQ(sink.notices.size(), reads - 1) << "answered before its second input";
      }
      std::thread other([&] { EXPECT_TRUE(filter->readCb(second)); });
      other.join();
      ASSERT_TRUE(sink.waitFor(reads));
      std::lock_guard<std::mutex> lock(sink.mu);
      ASSERT_EQ(sink.notices.size(), reads);
      ASSERT_EQ(sink.notices.back().error, 0);
      answers[reversed] = sink.notices.back().bytes;
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(frCompare(t, sp, answers[0]), "");
  }
  EXPECT_EQ(met, 3u);
}

// One of two inputs fails after its read went out, whichever comes in
// first: the requester of an asynchronous read hears exactly once, with the
// input's error and no buffer, and every record goes back to the pool; a
// synchronous read is refused.
TEST(TlFilterRead, AnInputFailingAfterItsReadWentOutAnswersOnce) {
  obuftest::ensurePools();
  std::string const src = frSource("fr_a.wav", "'0.8*sin(2*PI*440*t)|0.5*sin(2*PI*300*t)'");
  ASSERT_FALSE(src.empty());
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "async" : "sync");
    AutoRefPtr<MediaObj> a = tltest::openProvider(src);
    ASSERT_NE(a.get(), nullptr);
    AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
    MediaTrackEnum const a0 = encodeMte(dataTypeAudio, 0);
    ASSERT_TRUE(tl->addTrack(*frAudioOf(a.get()), a0, nullptr, nullptr, nullptr, nullptr).success());
    Timeline::TlTrackDesc* track = tl->getNativeTrack(0u);
    Range const span(4800, 4800);
    AutoRefPtr<FrFailingSeg> failing(new FrFailingSeg(*track, span, a.get()));
    {
      VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
      ASSERT_TRUE(track->addSegmentLokd(AutoRefPtr<Timeline::TlSegment>(failing.get())).success());
      ASSERT_TRUE(track->placeFilterLokd(AutoRefPtr<Timeline::TlSegment>(new FrPassFilter(*track, span))).success());
    }
    tl->recalcTrackGeom(*track, 0.0);
    MediaSampleInMovie where;
    OpResult r;
    ASSERT_TRUE(tl->getTrack(0u)->getClip(0u)->getMediaOffset(MediaPlayReq(4800, 960, MediaAgent(), false), where, r));
    FrSink sink;
    vxtest::LogCapture log;
    if (async) {
      r = tl->vaRead(MediaReadReq(sink.anchor, 0, &sink, false, false, where));
      ASSERT_TRUE(r.success()) << vxtest::textOf(r);
      ASSERT_TRUE(sink.waitFor(1));
    } else {
      MediaIoBuf buf;
      r = tl->vsRead(where, buf);
      EXPECT_FALSE(r.success());
      r.discard();
    }
    for (std::thread& t : failing->completions) t.join();
    failing->completions.clear();
    {
      std::lock_guard<std::mutex> hold(sink.mu);
      ASSERT_EQ(sink.notices.size(), async ? 1u : 0u);
      if (async) {
        EXPECT_EQ(sink.notices[0].error, 5);
        EXPECT_EQ(sink.notices[0].bytes, "");
      }
    }
    {
      VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
      EXPECT_EQ(tl->getMembers()->getPool().numActive(), 0u);
    }
    EXPECT_FALSE(log.has("leaked")) << log.bare();
  }
}

}  // namespace
