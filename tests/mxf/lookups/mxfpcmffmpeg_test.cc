// Frame-wrapped PCM in ffmpeg's OP-1a files read at any sample: a request for
// sample n answers sample n, wherever it falls in its edit unit, up to the
// last sample of the file, at 25 fps and at 29.97 fps (edit units of 1602 and
// 1601 samples), in 16 and 24 bits. The bytes read are those of ffmpeg's own
// decode of the track. Past the last sample and before the first, the
// refusal says which file and sample, and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace mxfpcmffmpeg_test {

struct Row {
  char const* name;
  char const* rate;    // video frame rate
  char const* codec;   // pcm_s16le, pcm_s24le
  char const* raw;     // ffmpeg's raw format of the same samples
  unsigned channels;
  unsigned bytesPerSample;  // all channels
};

Row const kRows[] = {
    {"pcm16_25.mxf", "25", "pcm_s16le", "s16le", 1, 2},
    {"pcm24_25.mxf", "25", "pcm_s24le", "s24le", 2, 6},
    {"pcm16_2997.mxf", "30000/1001", "pcm_s16le", "s16le", 2, 4},
    {"pcm24_2997.mxf", "30000/1001", "pcm_s24le", "s24le", 1, 3},
};

// Two seconds of a small MPEG-2 picture and 48 kHz sound.
std::string make(vxtest::TempDir const& dir, Row const& r) {
  std::string const path = dir / r.name;
  std::string const cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=") + r.rate +
                          " -f lavfi -i sine=frequency=997:sample_rate=48000 -t 2 -map 0 -map 1 -c:v mpeg2video "
                          "-g 1 -b:v 1M -c:a " + r.codec + " -ac " + std::to_string(r.channels) +
                          " -threads 1 -f mxf '" + path + "' </dev/null";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

std::string decoded(std::string const& path, Row const& r) {
  return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f " + r.raw + " - </dev/null");
}

// The clip's samples from n, as the library places and reads them: the
// place's first sample and the bytes read.
struct Read {
  bool ok = false;
  unsigned long long sample = 0;
  unsigned count = 0;
  std::string bytes;
  std::string why;
};

Read readAt(MediaObj const& obj, MediaClipDesc const& clip, unsigned long long n, unsigned count) {
  Read out;
  MediaSampleInMovie where;
  OpResult result;
  if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), count, MediaAgent(), false), where, result)) {
    out.why = result.success() ? "false without a note" : vxtest::textOf(result);
    result.discard();
    return out;
  }
  result.discard();
  MediaIoBuf io;
  OpResult read = obj.vsRead(where, io);
  if (!read) {
    out.why = "vsRead failed";
    read.discard();
    return out;
  }
  out.ok = true;
  out.sample = where.sample;
  out.count = where.sampleCount;
  out.bytes.assign(reinterpret_cast<char const*>(io.getMem()), io.size());
  return out;
}

}  // namespace mxfpcmffmpeg_test

TEST(MxfPcmFfmpegTest, EverySampleReadsAsFfmpegDecodesIt) {
  using namespace mxfpcmffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  for (Row const& r : kRows) {
    SCOPED_TRACE(r.name);
    std::string const path = make(dir, r);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
    std::string const want = decoded(path, r);
    ASSERT_EQ(0u, want.size() % r.bytesPerSample);
    unsigned long long const total = want.size() / r.bytesPerSample;
    // Two seconds: 50 edit units of 1920 samples, or 60 of 1601.6.
    ASSERT_GE(total, 96000u);

    OpResult result;
    MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, obj);
    result.discard();
    ASSERT_EQ(2u, obj->getNumTracks());
    MediaClipDesc const& clip = *obj->getTrack(1u)->getClip(0);
    EXPECT_EQ(total, clip.getLength());

    // Walks at each read size: every answer starts at the sample asked for,
    // and the walk reaches the last sample. The small sizes walk the first
    // and the last edit units only.
    for (unsigned size : {1u, 7u, 1000u, 1601u, 1919u, 4000u}) {
      SCOPED_TRACE("read size " + std::to_string(size));
      bool const small = size < 100;
      unsigned long long n = 0;
      unsigned reads = 0;
      while (n < total) {
        if (small && n == 4000) n = total - 4000;
        Read const got = readAt(*obj, clip, n, size);
        ASSERT_TRUE(got.ok) << "sample " << n << ": " << got.why;
        ASSERT_EQ(n, got.sample);
        ASSERT_GT(got.count, 0u) << n;
        ASSERT_EQ(static_cast<size_t>(got.count) * r.bytesPerSample, got.bytes.size()) << n;
        ASSERT_TRUE(want.compare(n * r.bytesPerSample, got.bytes.size(), got.bytes) == 0) << "bytes of sample " << n;
        // The next read asks for the sample after the read size, inside the
        // answer when it holds more.
        n += std::min<unsigned long long>(got.count, size);
        ++reads;
      }
      EXPECT_EQ(total, n);
      EXPECT_GT(reads, 0u);
    }

    // The samples at the edges of edit units, and the last ones of the file.
    for (unsigned long long n : {1919ull, 1920ull, 1601ull, 1602ull, 3203ull, 95040ull, 95999ull}) {
      SCOPED_TRACE("sample " + std::to_string(n));
      Read const got = readAt(*obj, clip, n, 1);
      ASSERT_TRUE(got.ok) << got.why;
      EXPECT_EQ(n, got.sample);
      EXPECT_TRUE(want.compare(n * r.bytesPerSample, got.bytes.size(), got.bytes) == 0);
      EXPECT_LE(n + got.count, total);
    }
    // The clip's last sample reads; past it, and before the first, there is
    // no answer, and the refusal names the file, the sample and the cause.
    unsigned long long const length = clip.getLength();
    Read const last = readAt(*obj, clip, length - 1, 1);
    ASSERT_TRUE(last.ok) << last.why;
    EXPECT_EQ(length - 1, last.sample);
    EXPECT_EQ(1u, last.count);
    EXPECT_TRUE(want.compare((length - 1) * r.bytesPerSample, last.bytes.size(), last.bytes) == 0);
    for (long long n : {static_cast<long long>(length), static_cast<long long>(length) + 10, -1ll}) {
      SCOPED_TRACE("refused sample " + std::to_string(n));
      MediaSampleInMovie where;
      OpResult past;
      EXPECT_FALSE(clip.getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, past));
      EXPECT_FALSE(past.success());
      std::string const text = vxtest::textOf(past);
      past.discard();
      EXPECT_TRUE(vxtest::contains(text, path)) << text;
      std::string const named = "sample " + std::to_string(n) + ": ";
      EXPECT_TRUE(vxtest::contains(text, named)) << text;
      EXPECT_TRUE(vxtest::contains(text, n < 0 ? "negative" : "past the end")) << text;
    }
    obj->release();
  }
}

// Clip-wrapped sound in ffmpeg's sound-only OP-Atom files of 2, 3 and 60
// seconds, read as a host reads it in requests of one sample, 1,920,
// 65,536 and 1,000,000 samples and 1 MiB: each answer starts at the sample
// asked for, holds what was asked or what is left, and the walk reaches
// the file's last sample with ffmpeg's bytes. ffmpeg writes sound without
// pictures only this way (its OP-1a muxer wants one picture track first,
// its OP-Atom muxer one channel). The single samples are walked in the
// 2-second file and the 60-second file in the large requests only, to
// stay cheap.
TEST(MxfPcmFfmpegTest, ClipWrappedSoundReadsToItsEndInAnyRequest) {
  using namespace mxfpcmffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  Row const r = {"", "25", "pcm_s16le", "s16le", 1, 2};
  for (unsigned seconds : {2u, 3u, 60u}) {
    SCOPED_TRACE(std::to_string(seconds) + " s");
    std::string const path = dir / ("atom" + std::to_string(seconds) + ".mxf");
    std::string const cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=997:sample_rate=48000 -t " +
                            std::to_string(seconds) + " -c:a pcm_s16le -ac 1 -f mxf_opatom '" + path + "' </dev/null";
    ASSERT_EQ(0, system(cmd.c_str()));
    std::string const want = decoded(path, r);
    unsigned long long const total = want.size() / r.bytesPerSample;
    ASSERT_EQ(48000ull * seconds, total);
    OpResult result;
    MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, obj) << vxtest::textOf(result);
    result.discard();
    ASSERT_EQ(1u, obj->getNumTracks());
    MediaClipDesc const& clip = *obj->getTrack(0u)->getClip(0);
    EXPECT_EQ(total, clip.getLength());
    unsigned const mib = (1u << 20) / r.bytesPerSample;
    for (unsigned size : {1u, 1920u, 65536u, 1000000u, mib}) {
      if ((seconds != 2 && size == 1) || (seconds == 60 && size == 1920)) continue;
      SCOPED_TRACE("request " + std::to_string(size));
      unsigned long long n = 0;
      while (n < total) {
        Read const got = readAt(*obj, clip, n, size);
        ASSERT_TRUE(got.ok) << "sample " << n << ": " << got.why;
        ASSERT_EQ(n, got.sample);
        ASSERT_EQ(std::min<unsigned long long>(size, total - n), got.count) << n;
        ASSERT_EQ(static_cast<size_t>(got.count) * r.bytesPerSample, got.bytes.size()) << n;
        ASSERT_TRUE(want.compare(n * r.bytesPerSample, got.bytes.size(), got.bytes) == 0) << "bytes of sample " << n;
        n += got.count;
      }
      EXPECT_EQ(total, n);
    }
    obj->release();
  }
}
