// D-10 sound (AES3 words, eight to an element, each frame's element stating
// its own sample count) copied into MOV, WAV and AIFF through a translation
// track, and read by a host from the source: every channel of every sample
// must be ffmpeg's decode of the source. At 29.97 Hz the elements hold
// 1602/1601 samples, a cadence that is not the rounded per-frame one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copier/copier_testutil.h"
#include "copier/derived/translationmedia.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"

namespace {

struct D10Sound {
  bool ntsc;           // 525 lines at 29.97 Hz, else 625 at 25 Hz
  unsigned channels;   // the channels the descriptor names (2, 4 or 8)
  unsigned bits;       // 16 or 24
};

D10Sound const kD10Sounds[] = {
    {true, 2, 16},  {true, 4, 16},  {true, 8, 16},  {true, 2, 24},  {true, 4, 24},  {true, 8, 24},
    {false, 2, 16}, {false, 4, 16}, {false, 8, 16}, {false, 2, 24}, {false, 4, 24}, {false, 8, 24},
};

std::string d10Name(D10Sound const& k) {
  return std::string("d10snd_") + (k.ntsc ? "525" : "625") + "_" + std::to_string(k.channels) + "ch_s" +
         std::to_string(k.bits);
}

// One second of D-10 pictures and sound (30 frames at 29.97 Hz: six runs of
// the five-frame sound cadence).
std::string d10Source(D10Sound const& k) {
  std::string const picture = k.ntsc ? "testsrc=s=720x512:r=30000/1001" : "testsrc=s=720x608:r=25";
  std::string const args =
      "-f lavfi -i " + picture + " -f lavfi -i sine=f=997:r=48000 -t 1 -map 0:v -map 1:a -c:v mpeg2video -g 1 "
      "-pix_fmt yuv422p -minrate 30M -maxrate 30M -b:v 30M -bufsize 1200000 -rc_init_occupancy 1200000 "
      "-intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 -qmax 12 -top 1 -ac " +
      std::to_string(k.channels) + " -c:a pcm_s" + std::to_string(k.bits) + "le -ar 48000 -f mxf_d10";
  return copiertest::makeSource(d10Name(k) + ".mxf", args);
}

// ffmpeg's decode of the first sound stream, every channel, as signed 32-bit.
std::string d10Decode(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s32le -acodec pcm_s32le -");
}

unsigned d10Channels(std::string const& path) {
  return static_cast<unsigned>(std::atoi(
      vxtest::run("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 '" + path + "'")
          .c_str()));
}

// Where two decodes of the given channel count part: "" when equal, else
// the first sample and channel that differ, or the sample counts.
std::string d10Differs(std::string const& got, std::string const& want, unsigned channels) {
  size_t const frame = static_cast<size_t>(channels) * 4;
  if (got.size() != want.size())
    return "samples: " + std::to_string(got.size() / frame) + " against " + std::to_string(want.size() / frame);
  for (size_t at = 0; at + 4 <= got.size(); at += 4)
    if (std::memcmp(got.data() + at, want.data() + at, 4) != 0)
      return "sample " + std::to_string(at / frame) + " channel " + std::to_string(at % frame / 4) + " differs";
  return "";
}

// Copies the source into dst: the whole movie, or its sound track alone.
std::string d10Copy(std::string const& src, std::string const& dst, bool soundOnly) {
  MediaCopier c(nullptr, true);
  OpResult r = soundOnly ? c.addSourceTrack(src.c_str(), encodeMte(dataTypeAudio, 0), MediaObj::readOnlyMode)
                         : c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return "source: " + copiertest::why(r);
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return "setDestination: " + copiertest::why(r);
  r = c.copy(nullptr);
  if (r.failure()) return "copy: " + copiertest::why(r);
  c.release();
  return "";
}

// A copy of the movie into MOV, and of its sound into WAV and AIFF, decode
// to the source's samples, channel by channel, and as many of them.
TEST(D10SoundCopy, CopiesDecodeToTheSourceSamples) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Dest {
    char const* suffix;
    bool soundOnly;
  };
  Dest const dests[] = {{".mov", false}, {".wav", true}, {".aif", true}};
  vxtest::TempDir out;
  for (D10Sound const& k : kD10Sounds) {
    std::string const name = d10Name(k);
    SCOPED_TRACE(name);
    std::string const src = d10Source(k);
    ASSERT_FALSE(src.empty());
    ASSERT_EQ(d10Channels(src), k.channels);
    std::string const want = d10Decode(src);
    // A second of sound: 48048 samples at 29.97 Hz (30 frames), 48000 at 25.
    ASSERT_EQ(want.size(), (k.ntsc ? 48048u : 48000u) * k.channels * 4);
    for (Dest const& d : dests) {
      SCOPED_TRACE(d.suffix);
      std::string const dst = out / (name + d.suffix);
      std::string const copied = d10Copy(src, dst, d.soundOnly);
      EXPECT_EQ(copied, "");
      if (!copied.empty()) continue;
      EXPECT_EQ(d10Channels(dst), k.channels);
      EXPECT_EQ(d10Differs(d10Decode(dst), want, k.channels), "");
    }
  }
}

// Where each of the source's sound frames starts, in samples, as ffprobe
// reads the elements; one more entry for the end of the last.
std::vector<unsigned long long> d10FrameStarts(std::string const& path) {
  std::string const out = vxtest::run("ffprobe -v error -select_streams a:0 -show_entries packet=duration -of "
                                      "csv=p=0 '" + path + "'");
  std::vector<unsigned long long> starts{0};
  for (size_t at = 0; at < out.size();) {
    size_t const nl = out.find('\n', at);
    std::string const line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty()) starts.push_back(starts.back() + std::strtoull(line.c_str(), nullptr, 10));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return starts;
}

// A range of frames of the movie into MOV, and of its sound into WAV, holds
// the samples of those frames' elements: from the first frame's start at
// any place in the 1602/1601 cadence.
TEST(D10SoundCopy, RangesCopyTheSamplesOfTheirFrames) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Range {
    unsigned in, out;
  };
  Range const ranges[] = {{3, 17}, {1, 29}, {7, 8}, {0, 4}, {12, 30}};
  D10Sound const sources[] = {{true, 4, 24}, {false, 2, 16}};
  vxtest::TempDir out;
  for (D10Sound const& k : sources) {
    std::string const name = d10Name(k);
    SCOPED_TRACE(name);
    std::string const src = d10Source(k);
    ASSERT_FALSE(src.empty());
    std::string const all = d10Decode(src);
    std::vector<unsigned long long> const starts = d10FrameStarts(src);
    ASSERT_EQ(starts.size(), (k.ntsc ? 30u : 25u) + 1);
    ASSERT_EQ(starts.back() * k.channels * 4, all.size());
    for (Range const& r : ranges) {
      if (r.out >= starts.size()) continue;
      std::string const want = all.substr(starts[r.in] * k.channels * 4, (starts[r.out] - starts[r.in]) * k.channels * 4);
      for (bool const soundOnly : {false, true}) {
        std::string const what = std::to_string(r.in) + "-" + std::to_string(r.out) + (soundOnly ? ".wav" : ".mov");
        SCOPED_TRACE(what);
        std::string const dst = out / (name + "_" + what);
        MediaCopier c(nullptr, true);
        OpResult res = soundOnly ? c.addSourceTrack(src.c_str(), encodeMte(dataTypeAudio, 0), MediaObj::readOnlyMode)
                                 : c.setSource(src.c_str(), MediaObj::readOnlyMode);
        ASSERT_TRUE(res.success()) << copiertest::why(res);
        c.setDiscrete(false);
        ASSERT_TRUE(c.setRange(r.in, r.out));
        res = c.setDestination(dst.c_str(), false);
        ASSERT_TRUE(res.success()) << copiertest::why(res);
        res = c.copy(nullptr);
        EXPECT_TRUE(res.success()) << copiertest::why(res);
        c.release();
        if (res.success()) {
          EXPECT_EQ(d10Differs(d10Decode(dst), want, k.channels), "");
        }
      }
    }
  }
}

// A host's read of the source's sound (getMediaOffset, then vsRead) in
// requests of 1 and 1920 samples and of 1 MiB gives every AES3 word of
// every element once, in order: their audio is ffmpeg's decode.
TEST(D10SoundCopy, HostReadsOfTheSourceEqualFfmpegDecode) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  D10Sound const cases[] = {{true, 4, 24}, {true, 8, 16}, {false, 2, 24}};
  for (D10Sound const& k : cases) {
    std::string const name = d10Name(k);
    SCOPED_TRACE(name);
    std::string const path = d10Source(k);
    ASSERT_FALSE(path.empty());
    std::string const want = d10Decode(path);
    ASSERT_FALSE(want.empty());
    OpResult r;
    MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(src, nullptr) << copiertest::why(r);
    MediaClipDesc const* clip = nullptr;
    for (unsigned i = 0; i < src->getNumTracks() && !clip; ++i)
      if (src->getTrack(i)->getType() == dataTypeAudio) clip = src->getTrack(i)->getClip(0);
    ASSERT_NE(clip, nullptr);
    // The element's eight AES3 channels of 4-byte words.
    unsigned const have = clip->getChannels();
    unsigned const frameBytes = have * clip->getBitsPerUnit() / 8;
    ASSERT_EQ(clip->getBitsPerUnit(), 32u);
    ASSERT_GE(have, k.channels);
    unsigned const sizes[] = {1, 1920, (1u << 20) / frameBytes};
    for (unsigned const request : sizes) {
      SCOPED_TRACE("request of " + std::to_string(request));
      std::string got;
      unsigned long long n = 0;
      while (n < clip->getLength()) {
        MediaSampleInMovie where;
        ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), request, MediaAgent(), false), where,
                                         r))
            << "sample " << n << ": " << copiertest::why(r);
        ASSERT_GT(where.sampleCount, 0u) << "sample " << n;
        ASSERT_EQ(where.info.getSize(), static_cast<unsigned long long>(where.sampleCount) * frameBytes);
        MediaIoBuf buf;
        ASSERT_TRUE(buf.resize(where.info.getSize()));
        OpResult read = src->vsRead(where, buf);
        ASSERT_TRUE(read) << "sample " << n << ": " << copiertest::why(read);
        ASSERT_EQ(buf.size(), where.info.getSize());
        // Each word's 24 audio bits (4 to 27), as ffmpeg's 32-bit sample;
        // the channels past the named ones are left out.
        for (unsigned s = 0; s < where.sampleCount; ++s)
          for (unsigned c = 0; c < k.channels; ++c) {
            uint32_t w;
            std::memcpy(&w, buf.getMem() + static_cast<size_t>(s) * frameBytes + c * 4u, 4);
            uint32_t const v = (w & 0x0FFFFFF0u) << 4;
            got.append(reinterpret_cast<char const*>(&v), 4);
          }
        n += where.sampleCount;
      }
      r.discard();
      EXPECT_EQ(n, clip->getLength());
      EXPECT_EQ(d10Differs(got, want, k.channels), "");
    }
    src->release();
  }
}

}  // namespace
