// The audio filters: made by name from requests (refusals and their log
// lines), placed over two or one inputs of a track (the planned fade ranges
// and the refusals of misplaced inputs), and the gain curves and AES3 word
// conversions on samples ffmpeg made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "obuftest.h"
#include "tl_testutil.h"
#include "timeline/tlaudiofilter.h"
#include "vxtest.h"

using Timeline::FilterParam;
using Timeline::Range;
using Timeline::TlAudioFader;
using Timeline::TlAudioResampler;
using Timeline::TlBaseAudioFilter;
using Timeline::TlBaseFilter;
using Timeline::TlSegment;
using Timeline::TlTrackDesc;
using tltest::TestSeg;

namespace {

// An input that shows the first clip of a provider movie.
class AfSeg : public TestSeg {
public:
  AfSeg(TlTrackDesc& track, Range const& r, MediaObj* provider) : TestSeg(track, r, 1, 48000, provider) {}
  MediaClipDesc* getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long, Timeline::RolloutUsage) override {
    obj = getProviderObj();
    if (!obj.get() || !obj->getNumTracks() || !obj->getTrack(0u)->getNumClips()) return nullptr;
    return obj->getTrack(0u)->getClip(0);
  }
};

std::string afSource(char const* name, char const* codec);

struct AfRow {
  explicit AfRow(MediaDataType type = dataTypeAudio, char const* codec = "pcm_s16le")
      : owner("TL0"), track(owner, 0, type),
        provider(tltest::openProvider(afSource((std::string("afrow_") + codec + ".wav").c_str(), codec))) {}
  TestSeg& place(long long start, unsigned long long length) {
    segs.push_back(AutoRefPtr<TestSeg>(new AfSeg(track, Range(start, length), provider.get())));
    EXPECT_TRUE(track.addSegmentLokd(AutoRefPtr<TlSegment>(segs.back().get())));
    return *segs.back();
  }
  tltest::TestOwner owner;
  TlTrackDesc track;
  AutoRefPtr<MediaObj> provider;
  std::vector<AutoRefPtr<TestSeg>> segs;
};

AutoRefPtr<TlBaseFilter> afMake(TlTrackDesc& track, char const* name, FilterParam::Params const& params,
                                Range const& r) {
  Timeline::FilterFactory f = Timeline::tlFilterRegistry.find(name);
  if (!f) return AutoRefPtr<TlBaseFilter>();
  OpResult refused;
  AutoRefPtr<TlBaseFilter> made(f(FilterParam(name, params), track, r, refused));
  refused.discard();
  return made;
}

// The sample bytes of the "data" chunk of a WAV file, every length checked
// against the bytes left.
std::string afWavData(std::string const& path) {
  std::string const all = vxtest::readFile(path);
  size_t pos = 12;
  while (all.size() >= 8 && pos <= all.size() - 8) {
    uint32_t len = 0;
    std::memcpy(&len, all.data() + pos + 4, 4);
    if (all.compare(pos, 4, "data") == 0) return all.substr(pos + 8, std::min<size_t>(len, all.size() - pos - 8));
    if (len > all.size() - pos - 8) break;
    pos += 8 + len + (len & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return "";
}

std::string afSource(char const* name, char const* codec) {
  return tltest::makeSource(name, std::string("-f lavfi -i sine=frequency=997:sample_rate=48000:duration=0.04 "
                                              "-af volume=0.9 -ac 2 -c:a ") +
                                      codec);
}

// A heap buffer of the format holding a copy of bytes.
PcmAudioBuf* afBuffer(std::string const& bytes, unsigned bits, AudioEndianness endian) {
  unsigned const frames = static_cast<unsigned>(bytes.size() / (2 * (bits / 8)));
  PcmAudioBuf* b = PcmAudioBuf::create(48000, bits, 2, frames, endian);
  std::memcpy(b->getBuffer(), bytes.data(), b->getNumSampleBytes());
  return b;
}

int16_t afS16(PcmAudioBuf const& b, unsigned i) {
  int16_t v;
  std::memcpy(&v, b.getBuffer() + 2 * i, 2);
  return v;
}

void afOp(TlAudioFader::OpDetail& op, TlAudioFader::FadeType t, Range r, PcmAudioBuf* buf) {
  op.init(t, r, AudioStreamDesc());
  op.pcmBuffer.reset(buf);
  op.position = r.start;
}

}  // namespace

TEST(TlAudioFilterFactory, RegistryNamesAndRefusedRequests) {
  EXPECT_EQ(Timeline::tlFilterRegistry.find("fade"), &TlAudioFader::create);
  EXPECT_EQ(Timeline::tlFilterRegistry.find("vfade"), &TlAudioFader::create);
  EXPECT_EQ(Timeline::tlFilterRegistry.find("xfade"), &TlAudioFader::create);
  EXPECT_EQ(Timeline::tlFilterRegistry.find("resample"), &TlAudioResampler::create);
  EXPECT_EQ(Timeline::tlFilterRegistry.find("XFade"), nullptr);
  EXPECT_EQ(Timeline::tlFilterRegistry.find("resampler"), nullptr);

  struct Case {
    MediaDataType type;
    char const* name;
    FilterParam::Params params;
    bool made;
    char const* log;  // a line the request logs; "" for none
  };
  Case const cases[] = {
      {dataTypeVideo, "xfade", {}, false, "TL0.track[0].createFilter(xfade): cannot apply an audio filter to a video track"},
      {dataTypeVideo, "resample", {}, false, "createFilter(resample): cannot apply an audio filter"},
      {dataTypeAudio, "xfade", {{"gain", "3"}}, true, "TlAudioFader: param \"gain=3\" is not recognized"},
      {dataTypeAudio, "vfade", {{"Mute", "fadeIn"}}, true, "TlAudioFader: param \"Mute=fadeIn\" is not recognized"},
      {dataTypeAudio, "xfade", {{"mute", "both"}}, false, "TlAudioFader.mute \"both\" arg is not known"},
      {dataTypeAudio, "xfade", {{"mute", "fadeout"}, {"fadeIn", ""}, {"fadeout", "x"}}, true, ""},
      {dataTypeAudio, "xfade", {{"start", "-480"}, {"end", "96"}}, true, ""},
      {dataTypeAudio, "xfade", {{"start", "0"}}, true, ""},
      {dataTypeAudio, "xfade", {{"start", "5"}}, false,
       "TlAudioFader.start arg=\"5\" should be a negative offset from the right edge of the fade region"},
      {dataTypeAudio, "xfade", {{"start", "-99999999999999999999"}}, false, "arg=\"-99999999999999999999\" should"},
      {dataTypeAudio, "xfade", {{"start", "-12x"}}, false, "TlAudioFader.start arg=\"-12x\""},
      {dataTypeAudio, "vfade", {{"end", "0"}}, false,
       "TlAudioFader.end arg=\"0\" should be a positive offset from the left edge of the fade region"},
      {dataTypeAudio, "vfade", {{"end", "+3"}}, false, "TlAudioFader.end arg=\"+3\""},
      {dataTypeAudio, "vfade", {{"end", "4294967296"}}, false, "TlAudioFader.end arg=\"4294967296\""},
      {dataTypeAudio, "resample", {{"nbits", "-8"}}, false,
       "TlAudioResampler.nbits arg=\"-8\" should be a positive number"},
      {dataTypeAudio, "resample", {{"nbits", "33"}}, false, "TlAudioResampler.nbits arg=\"33\""},
      {dataTypeAudio, "resample", {{"nbits", ""}}, false, "TlAudioResampler.nbits arg=\"\""},
      {dataTypeAudio, "resample", {{"endian", "middle"}}, false, "TlAudioResampler: \"endian=middle\" is not valid"},
      // A rate is checked against the input's when the filter is placed.
      {dataTypeAudio, "resample", {{"rate", "44100"}}, true, ""},
      {dataTypeAudio, "resample", {{"rate", "0"}}, false, "TlAudioResampler.rate arg=\"0\" should be a positive number"},
      {dataTypeAudio, "resample", {{"gain", "3"}}, false, "TlAudioResampler: param \"gain=3\" is not recognized"},
      // Every pair is applied: a good value after a refused one still
      // refuses the request.
      {dataTypeAudio, "resample", {{"nbits", "x"}, {"nbits", "24"}}, false, "arg=\"x\" should be a positive number"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.params.empty() ? "" : " " + c.params[0].first + "=" + c.params[0].second));
    AfRow row(c.type);
    vxtest::LogCapture log;
    AutoRefPtr<TlBaseFilter> f = afMake(row.track, c.name, c.params, Range(0, 100));
    EXPECT_EQ(f.get() != nullptr, c.made);
    if (*c.log) {
      EXPECT_NE(log.bare().find(c.log), std::string::npos) << log.bare();
    } else {
      EXPECT_EQ(log.bare(), "");
    }
  }
}

TEST(TlAudioFilterFactory, ParametersReachTheFilters) {
  AfRow row;
  AutoRefPtr<TlBaseFilter> r = afMake(row.track, "resample", {{"nbits", "24"}, {"endian", "big"}}, Range(0, 10));
  ASSERT_TRUE(r.get());
  TlAudioResampler& rs = static_cast<TlAudioResampler&>(*r);
  EXPECT_EQ(rs.getOutDesc().bitsPerSample, 24u);
  EXPECT_EQ(rs.getOutDesc().endian, AudioMsbFirst);
  EXPECT_TRUE(rs.isEndianSet());
  EXPECT_STREQ(rs.getName(), "resampler");

  AutoRefPtr<TlBaseFilter> f = afMake(row.track, "vfade", {{"mute", "fadeIn"}, {"start", "-3"}}, Range(0, 10));
  ASSERT_TRUE(f.get());
  TlAudioFader& fd = static_cast<TlAudioFader&>(*f);
  EXPECT_STREQ(fd.getName(), "vfade");
  EXPECT_TRUE(fd.getOp(1).mute);
  EXPECT_FALSE(fd.getOp(0).mute);
  EXPECT_EQ(fd.getFadeInEndOffset(), -3);
}

// Inputs placed under a fader: the planned fade ranges once the inputs are
// matched, or the line that refuses them.
TEST(TlAudioFilterPlacement, FaderMatchesItsInputsOrRefusesThem) {
  struct Seg {
    long long start;
    unsigned long long length;
  };
  struct Case {
    char const* name;
    FilterParam::Params params;
    std::vector<Seg> inputs;  // placed in order, the last on top
    Range filter;
    bool ok;
    Range out, in;     // the planned fade-out and fade-in ranges
    char const* log;  // refusal line
  };
  Case const cases[] = {
      // Cross-fade over the overlap of an ending and a starting input.
      {"xfade", {}, {{0, 100}, {60, 100}}, Range(60, 40), true, Range(60, 40), Range(60, 40), ""},
      // The offsets move the fade-out's start right and the fade-in's end left.
      {"xfade", {{"start", "-10"}, {"end", "5"}}, {{0, 100}, {60, 100}}, Range(60, 40), true, Range(65, 35),
       Range(60, 30), ""},
      {"vfade", {}, {{0, 5}, {0, 20}}, Range(0, 5), false, Range(), Range(), "found 2 segments, but are misaligned."},
      {"xfade", {}, {{0, 110}, {60, 200}}, Range(60, 40), false, Range(), Range(),
       "end of fade-out region (0:110, end=110) is after the end of the fade region (100)."},
      {"xfade", {{"start", "-30"}, {"end", "20"}}, {{0, 100}, {60, 100}}, Range(60, 40), false, Range(), Range(),
       "x-fade region has no overlap region for the two segments."},
      {"xfade", {}, {{0, 100}}, Range(60, 40), false, Range(), Range(), "found 1 segments to fade, expected 2"},
      {"xfade", {}, {{0, 100}, {50, 100}}, Range(60, 40), false, Range(), Range(),
       "start of fade-in starts before fade region"},
      {"fade", {}, {{0, 100}, {60, 100}}, Range(60, 40), false, Range(), Range(), "TL internal error: unimplemented"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.filter.start) + ":" + std::to_string(c.filter.length));
    AfRow row;
    for (Seg const& s : c.inputs) row.place(s.start, s.length);
    vxtest::LogCapture log;
    AutoRefPtr<TlBaseFilter> f = afMake(row.track, c.name, c.params, c.filter);
    ASSERT_TRUE(f.get());
    bool const ok = static_cast<bool>(row.track.placeFilterLokd(AutoRefPtr<TlSegment>(f.get())));
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) {
      EXPECT_NE(log.bare().find(c.log), std::string::npos) << log.bare();
      // The refused filter left the row; every access segment shows the
      // inputs that meet it again, the last placed on top.
      EXPECT_EQ(f->getNumChildren(), 0u);
      for (unsigned a = 0; a < row.track.getNumAccess(); ++a) {
        TlSegment const* acc = row.track.getAccess(a);
        std::vector<TlSegment const*> want, got;
        for (size_t i = row.segs.size(); i-- > 0;)
          if (row.segs[i]->getTimelineRange().intersect(acc->getTimelineRange()).length) want.push_back(row.segs[i].get());
        for (unsigned k = 0; k < acc->getNumChildren(); ++k) got.push_back(acc->getChild(k));
        EXPECT_EQ(got, want) << "access " << a << ": " << tltest::rowText(row.track);
      }
      continue;
    }
    TlAudioFader& fd = static_cast<TlAudioFader&>(*f);
    EXPECT_EQ(fd.getOp(0).fadeRange, c.out);
    EXPECT_EQ(fd.getOp(1).fadeRange, c.in);
    // The fade-out applies to the input that ends at the region's end, the
    // fade-in to the one that starts at its start.
    EXPECT_EQ(fd.getOp(0).inputSerial, static_cast<int>(row.segs[0]->getSerial()));
    EXPECT_EQ(fd.getOp(1).inputSerial, static_cast<int>(row.segs[1]->getSerial()));
    EXPECT_EQ(fd.getNumChildren(), 2u);
    EXPECT_EQ(log.bare(), "");
  }
}

TEST(TlAudioFilterPlacement, VFadeSplitsItsRegion) {
  AfRow row;
  row.place(0, 3);   // ends at 3: fades out over 0..2
  row.place(3, 20);  // starts at 3: fades in over 3..4
  AutoRefPtr<TlBaseFilter> f = afMake(row.track, "vfade", {}, Range(0, 5));
  ASSERT_TRUE(f.get());
  ASSERT_TRUE(row.track.addSegmentLokd(AutoRefPtr<TlSegment>(f.get())));
  ASSERT_TRUE(f->init());
  TlAudioFader& fd = static_cast<TlAudioFader&>(*f);
  EXPECT_EQ(fd.getOp(0).fadeRange, Range(0, 3));
  EXPECT_EQ(fd.getOp(1).fadeRange, Range(3, 2));
  ASSERT_TRUE(f->finalize());
  EXPECT_EQ(fd.getOp(0).fadeRange, Range(0, 3));
  EXPECT_EQ(fd.getOp(1).fadeRange, Range(3, 2));
}

// A cross-fade of a signal with itself gives the signal back: the two gains
// sum to 1 in every frame, and each product is truncated toward zero, so
// the sum lies at most 1 toward zero from the source.
TEST(TlAudioFaderCurves, CrossFadeOfOneSignalGivesItBack) {
  std::string const data = afWavData(afSource("af16.wav", "pcm_s16le"));
  ASSERT_GE(data.size(), 4u * 1920);
  unsigned const frames = static_cast<unsigned>(data.size() / 4);
  TlAudioFader::OpDetail out, in;
  afOp(out, TlAudioFader::FadeOut, Range(0, frames), afBuffer(data, 16, AudioLsbFirst));
  afOp(in, TlAudioFader::FadeIn, Range(0, frames), afBuffer(data, 16, AudioLsbFirst));
  Timeline::fade(out);
  Timeline::fade(in);
  PcmAudioBuf src(PcmAudioBuf::AllocHeap);
  src.setBuf(const_cast<char*>(data.data()), static_cast<unsigned>(data.size()));
  for (unsigned i = 0; i < frames * 2; ++i) {
    int const s = afS16(src, i), sum = afS16(*out.pcmBuffer.get(), i) + afS16(*in.pcmBuffer.get(), i);
    int const lost = s - sum;
    ASSERT_TRUE(s >= 0 ? (lost == 0 || lost == 1) : (lost == 0 || lost == -1)) << "sample " << i << ": " << s
                                                                                << " vs " << sum;
  }
  // First frame: fade-in silent, fade-out whole; the middle frame halves.
  for (unsigned c = 0; c < 2; ++c) {
    EXPECT_EQ(afS16(*in.pcmBuffer.get(), c), 0);
    EXPECT_EQ(afS16(*out.pcmBuffer.get(), c), afS16(src, c));
    unsigned const mid = frames / 2 * 2 + c;
    EXPECT_NEAR(afS16(*in.pcmBuffer.get(), mid), std::trunc(afS16(src, mid) / 2.0), 1.0);
  }
}

TEST(TlAudioFaderCurves, TruncationMuteAndWidths) {
  // A ramp of 2 frames from position 0: gains 0, 0.5, then 1.
  static int16_t const in16[] = {1000, -1000, -3, -3, 32767, -32768};
  std::string const bytes(reinterpret_cast<char const*>(in16), sizeof in16);
  TlAudioFader::OpDetail op;
  afOp(op, TlAudioFader::FadeIn, Range(0, 2), afBuffer(bytes, 16, AudioLsbFirst));
  Timeline::fade(op);
  int16_t const want[] = {0, 0, -1, -1, 32767, -32768};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(afS16(*op.pcmBuffer.get(), i), want[i]) << i;

  // A buffer that starts before the ramp keeps the starting gain there; the
  // ramp's first frame has it too; frames after a fade-out's ramp are
  // silent.
  TlAudioFader::OpDetail late;
  afOp(late, TlAudioFader::FadeOut, Range(1, 1), afBuffer(bytes, 16, AudioLsbFirst));
  late.position = 0;
  Timeline::fade(late);
  int16_t const wantLate[] = {1000, -1000, -3, -3, 0, 0};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(afS16(*late.pcmBuffer.get(), i), wantLate[i]) << i;

  TlAudioFader::OpDetail muted;
  afOp(muted, TlAudioFader::FadeOut, Range(0, 3), afBuffer(bytes, 16, AudioLsbFirst));
  muted.mute = true;
  Timeline::fade(muted);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(afS16(*muted.pcmBuffer.get(), i), 0) << i;
}

// The same 24-bit samples in both byte orders fade to the same values; the
// middle of the ramp halves them.
TEST(TlAudioFaderCurves, TwentyFourBitsInBothByteOrders) {
  std::string const le = afWavData(afSource("af24.wav", "pcm_s24le"));
  ASSERT_GE(le.size(), 6u * 64);
  std::string be = le;
  for (size_t i = 0; i + 3 <= be.size(); i += 3) std::swap(be[i], be[i + 2]);
  unsigned const frames = static_cast<unsigned>(le.size() / 6);
  TlAudioFader::OpDetail a, b;
  afOp(a, TlAudioFader::FadeIn, Range(0, frames), afBuffer(le, 24, AudioLsbFirst));
  afOp(b, TlAudioFader::FadeIn, Range(0, frames), afBuffer(be, 24, AudioMsbFirst));
  Timeline::fade(a);
  Timeline::fade(b);
  auto s24 = [](unsigned char const* p, bool little) {
    uint32_t const v = little ? (p[0] | p[1] << 8 | p[2] << 16) : (p[2] | p[1] << 8 | p[0] << 16);
    return static_cast<int32_t>(v << 8) >> 8;
  };
  unsigned char const* src = reinterpret_cast<unsigned char const*>(le.data());
  unsigned nonZero = 0;
  for (unsigned i = 0; i < frames * 2; ++i) {
    int32_t const x = s24(a.pcmBuffer.get()->getBuffer() + 3 * i, true);
    ASSERT_EQ(x, s24(b.pcmBuffer.get()->getBuffer() + 3 * i, false)) << i;
    if (i / 2 == frames / 2) {
      EXPECT_NEAR(x, s24(src + 3 * i, true) / 2.0, 1.0) << i;
    }
    nonZero += x != 0;
  }
  EXPECT_GT(nonZero, frames);
}

// AES3 words from ffmpeg's 24-bit samples: to packed samples and back is the
// identity; other flag bits come back as bit 28 alone.
TEST(TlAudioFilterUtil, Aes3WordsRoundTrip) {
  std::string const data = afWavData(afSource("af24.wav", "pcm_s24le"));
  unsigned const samples = static_cast<unsigned>(data.size() / 3);
  ASSERT_GT(samples, 0u);
  for (uint32_t flags : {0x10000000u, 0xe0000000u}) {
    SCOPED_TRACE(flags);
    std::vector<uint32_t> words(samples);
    for (unsigned i = 0; i < samples; ++i) {
      unsigned char const* p = reinterpret_cast<unsigned char const*>(data.data()) + 3 * i;
      words[i] = flags | uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 4 | (i % 2);
    }
    std::vector<uint32_t> buf = words;
    PcmAudioBuf pcm(PcmAudioBuf::AllocHeap, reinterpret_cast<unsigned char*>(buf.data()), 48000, 32, 2, samples / 2,
                    AudioLsbFirst);
    ASSERT_TRUE(TlBaseAudioFilter::aes3ToWave(pcm));
    EXPECT_EQ(pcm.getBitsPerSample(), 24u);
    EXPECT_EQ(std::memcmp(pcm.getBuffer(), data.data(), samples / 2 * 6), 0);
    ASSERT_TRUE(TlBaseAudioFilter::waveToAes3(pcm));
    EXPECT_EQ(pcm.getBitsPerSample(), 32u);
    for (unsigned i = 0; i < samples / 2 * 2; ++i) {
      ASSERT_EQ(buf[i], (words[i] & 0x0fffffffu) | 0x10000000u) << i;
    }
  }
  // Words the storage does not hold, or another width, are refused.
  PcmAudioBuf narrow(PcmAudioBuf::AllocHeap, 48000, 16, 2, 4, AudioLsbFirst);
  EXPECT_FALSE(TlBaseAudioFilter::aes3ToWave(narrow));
  EXPECT_FALSE(TlBaseAudioFilter::waveToAes3(narrow));
}

// One buffer of each input through the fader: the faded fade-out and
// fade-in of the same ffmpeg signal mix back to it; inputs of 1,920 and
// 1,919 frames warn and mix 1,919; AES3 words go through as 24-bit samples
// and come back as words; under "validate" the output's adler-32 is logged
// when the fader goes.
TEST(TlAudioFaderMix, FadesMixesAndChecks) {
  std::string const s16 = afWavData(afSource("af16.wav", "pcm_s16le"));
  std::string const s24 = afWavData(afSource("af24.wav", "pcm_s24le"));
  ASSERT_GE(s16.size(), 4u * 1920);
  ASSERT_GE(s24.size(), 6u * 1920);
  struct Case {
    unsigned bits;          // 16, or 32 for AES3 words of the 24-bit source
    unsigned outFrames, inFrames;
    char const* warning;    // "" for none
  };
  Case const cases[] = {
      {16, 1920, 1920, ""},
      {16, 1920, 1919, "set0: fadeOut=1920 samples, fadeIn=1919 samples; fade may have a glitch here"},
      {32, 1920, 1920, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.inFrames));
    std::string out, in;
    if (c.bits == 16) {
      out = s16.substr(0, c.outFrames * 4);
      in = s16.substr(0, c.inFrames * 4);
    } else {
      for (unsigned i = 0; i < c.outFrames * 2; ++i) {
        unsigned char const* p = reinterpret_cast<unsigned char const*>(s24.data()) + 3 * i;
        uint32_t const w = 0x30000000u | uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 4 | (i % 2);
        out.append(reinterpret_cast<char const*>(&w), 4);
      }
      in = out.substr(0, c.inFrames * 8);
    }
    AfRow row;
    unsigned const bits = tlObjDebug.get() | 1u << Timeline::TlDbgValidate;
    vxtest::LogCapture log;
    {
      vxtest::DebugValue validate(tlObjDebug, bits);
      AutoRefPtr<TlBaseFilter> f = afMake(row.track, "xfade", {}, Range(0, 1920));
      ASSERT_TRUE(f.get());
      TlAudioFader& fd = static_cast<TlAudioFader&>(*f);
      EXPECT_EQ(fd.getOutputChecksum(), 1u);
      afOp(fd.getOp(0), TlAudioFader::FadeOut, Range(0, 1920), afBuffer(out, c.bits, AudioLsbFirst));
      afOp(fd.getOp(1), TlAudioFader::FadeIn, Range(0, 1920), afBuffer(in, c.bits, AudioLsbFirst));
      ASSERT_TRUE(fd.fadeAndMixLokd(fd.getOp(0), &fd.getOp(1), "set0"));
      EXPECT_EQ(fd.getOp(0).position, static_cast<long long>(c.outFrames));
      EXPECT_EQ(fd.getOp(1).position, static_cast<long long>(c.inFrames));
      PcmAudioBuf const& mixed = *fd.getOp(0).pcmBuffer.get();
      // The mix covers the shorter input; the output keeps the first's
      // length.
      unsigned const frames = std::min(c.outFrames, c.inFrames);
      ASSERT_EQ(mixed.getNumSamples(), c.outFrames);
      ASSERT_EQ(mixed.getBitsPerSample(), c.bits);
      for (unsigned i = 0; i < frames * 2; ++i) {
        int src, got;
        if (c.bits == 16) {
          int16_t v;
          std::memcpy(&v, s16.data() + 2 * i, 2);
          src = v;
          got = afS16(mixed, i);
        } else {
          uint32_t w;
          std::memcpy(&w, mixed.getBuffer() + 4 * i, 4);
          ASSERT_EQ(w & 0xf000000fu, 0x10000000u | (i % 2)) << i;
          unsigned char const* p = reinterpret_cast<unsigned char const*>(s24.data()) + 3 * i;
          src = static_cast<int32_t>(uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
          got = static_cast<int32_t>(w << 4) >> 8;
        }
        ASSERT_LE(std::abs(src - got), 1) << i << ": " << src << " vs " << got;
      }
      EXPECT_NE(fd.getOutputChecksum(), 1u);
    }
    std::string const text = log.bare();
    if (*c.warning) {
      EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("glitch"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("xfade"), std::string::npos);
    EXPECT_NE(text.find(": adler32=0x"), std::string::npos) << text;
  }
}

// ffmpeg's samples into a buffer descriptor and back into a PCM buffer that
// was a view of someone else's memory: the bytes come back whole and that
// memory is left alone. Empty or one-byte PCM gives no descriptor, and a
// descriptor larger than the memory offered is refused.
TEST(TlAudioFilterUtil, PcmThroughBufferDescriptors) {
  obuftest::ensurePools();
  std::string const data = afWavData(afSource("af16.wav", "pcm_s16le"));
  ASSERT_GE(data.size(), 4u * 1920);
  std::string const part = data.substr(0, 4 * 1920);
  Timeline::PcmBufRef src(afBuffer(part, 16, AudioLsbFirst));
  vendrix_OBUF* ob = TlBaseAudioFilter::copyPcmToObuf(0, *src.get());
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(obuftest::bytesOf(ob), part);

  std::vector<unsigned char> borrowed(64, 0xa5);
  PcmAudioBuf view(PcmAudioBuf::AllocHeap, borrowed.data(), 48000, 16, 2, 16, AudioLsbFirst);
  ASSERT_TRUE(TlBaseAudioFilter::copyObufToPcm(view, ob));
  EXPECT_NE(view.getBuffer(), borrowed.data());
  ASSERT_EQ(view.getNumSampleBytes(), part.size());
  EXPECT_EQ(std::memcmp(view.getBuffer(), part.data(), part.size()), 0);
  EXPECT_EQ(borrowed, std::vector<unsigned char>(64, 0xa5));

  std::vector<unsigned char> small(part.size() - 1);
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(TlBaseAudioFilter::copyObufToMem(small.data(), static_cast<unsigned>(small.size()), ob));
    EXPECT_NE(log.bare().find("TL internal error"), std::string::npos) << log.bare();
  }
  obufFree(ob);

  for (unsigned bytes : {0u, 1u}) {
    SCOPED_TRACE(bytes);
    unsigned char one = 7;
    PcmAudioBuf tiny(PcmAudioBuf::AllocHeap, &one, 48000, 8, 1, bytes, AudioLsbFirst);
    vxtest::LogCapture log;
    EXPECT_EQ(TlBaseAudioFilter::copyPcmToObuf(0, tiny), nullptr);
    EXPECT_NE(log.bare().find("TL internal error"), std::string::npos) << log.bare();
  }
}

// The resampler over one buffer: AES3 words of three channels with other
// flag bits and wrong channel indexes come out with bit 28 alone and the
// indexes 0, 1, 2 in every frame, the audio bits unchanged; 16-bit samples
// pass untouched.
TEST(TlAudioResamplerFilter, NormalisesAes3WordsAndPassesOtherWidths) {
  std::string const s24 = afWavData(tltest::makeSource(
      "af24x3.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.01 -ac 3 -c:a pcm_s24le"));
  unsigned const words = static_cast<unsigned>(s24.size() / 3 / 3 * 3);
  ASSERT_GE(words, 300u);
  std::vector<uint32_t> buf(words);
  for (unsigned i = 0; i < words; ++i) {
    unsigned char const* p = reinterpret_cast<unsigned char const*>(s24.data()) + 3 * i;
    buf[i] = 0xc0000000u | uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 4 | ((i * 5 + 3) & 0xf);
  }
  AfRow row;
  AutoRefPtr<TlBaseFilter> f = afMake(row.track, "resample", {}, Range(0, 100));
  ASSERT_TRUE(f.get());
  TlAudioResampler& rs = static_cast<TlAudioResampler&>(*f);
  PcmAudioBuf pcm(PcmAudioBuf::AllocHeap, reinterpret_cast<unsigned char*>(buf.data()), 48000, 32, 3, words / 3,
                  AudioLsbFirst);
  ASSERT_TRUE(rs.filterLokd(pcm));
  EXPECT_EQ(pcm.getBitsPerSample(), 32u);
  for (unsigned i = 0; i < words; ++i) {
    unsigned char const* p = reinterpret_cast<unsigned char const*>(s24.data()) + 3 * i;
    uint32_t const want = 0x10000000u | uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 4 | (i % 3);
    ASSERT_EQ(buf[i], want) << i;
  }

  std::string const s16 = afWavData(afSource("af16.wav", "pcm_s16le"));
  std::string copy = s16;
  PcmAudioBuf pcm16(PcmAudioBuf::AllocHeap, reinterpret_cast<unsigned char*>(copy.data()), 48000, 16, 2,
                    static_cast<unsigned>(copy.size() / 4), AudioLsbFirst);
  ASSERT_TRUE(rs.filterLokd(pcm16));
  EXPECT_EQ(copy, s16);
}

// The resampler declares its input's format with the values its parameters
// set laid over it: 0 bits keep the input's, a byte order applies only when
// given. A sample size in bytes other than the input's, or another rate,
// is refused with its cause.
TEST(TlAudioResamplerFilter, PlansItsFormatOverTheInputs) {
  struct Case {
    char const* codec;
    FilterParam::Params params;
    unsigned bits;
    AudioEndianness endian;
    char const* refusal;  // null: placed
  };
  Case const cases[] = {
      {"pcm_s16le", {}, 16, AudioLsbFirst, nullptr},
      {"pcm_s16le", {{"nbits", "0"}}, 16, AudioLsbFirst, nullptr},
      {"pcm_s16le", {{"nbits", "24"}}, 24, AudioLsbFirst,
       "TlAudioResampler: nbits=24: the sample size is not converted (the input has 16-bit samples)"},
      {"pcm_s16le", {{"endian", "big"}}, 16, AudioMsbFirst, nullptr},
      {"pcm_s24le", {{"nbits", "16"}, {"endian", "little"}}, 16, AudioLsbFirst,
       "TlAudioResampler: nbits=16: the sample size is not converted (the input has 24-bit samples)"},
      {"pcm_s24le", {{"nbits", "20"}}, 20, AudioLsbFirst, nullptr},
      {"pcm_s16le", {{"rate", "48000"}}, 16, AudioLsbFirst, nullptr},
      {"pcm_s16le", {{"rate", "32000"}}, 16, AudioLsbFirst,
       "TlAudioResampler: rate=32000: the sample rate is not converted (the input has 48000 Hz)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + (c.params.empty() ? "" : " " + c.params[0].first + "=" + c.params[0].second));
    AfRow row(dataTypeAudio, c.codec);
    row.place(0, 100);
    row.place(10, 90);
    AutoRefPtr<TlBaseFilter> f = afMake(row.track, "resample", c.params, Range(20, 60));
    ASSERT_TRUE(f.get());
    vxtest::LogCapture log;
    OpResult placed = row.track.placeFilterLokd(AutoRefPtr<TlSegment>(f.get()));
    if (c.refusal) {
      EXPECT_TRUE(placed.failure());
      EXPECT_EQ(vxtest::textOf(placed), c.refusal);
      EXPECT_NE(log.bare().find(c.refusal), std::string::npos) << log.bare();
      placed.discard();
      continue;
    }
    ASSERT_TRUE(placed);
    TlAudioResampler& rs = static_cast<TlAudioResampler&>(*f);
    EXPECT_EQ(rs.getOutDesc().bitsPerSample, c.bits);
    EXPECT_EQ(rs.getOutDesc().endian, c.endian);
    EXPECT_EQ(rs.getOutDesc().channels, 2u);
    EXPECT_EQ(rs.getOutDesc().sampleRate, 48000u);
    // One input only, the top one; the segment below it stays in the row.
    ASSERT_EQ(f->getNumChildren(), 1u);
    EXPECT_EQ(f->getChild(0), row.segs[1].get());
    TlSegment const* acc = row.track.getAccessCovering(Range(20, 60), Timeline::NoRollout);
    ASSERT_NE(acc, nullptr);
    ASSERT_EQ(acc->getNumChildren(), 2u);
    EXPECT_EQ(acc->getChild(0), f.get());
    EXPECT_EQ(acc->getChild(1), row.segs[0].get());
    EXPECT_EQ(log.bare(), "");
  }
}
