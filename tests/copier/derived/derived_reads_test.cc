// Converting reads of translation tracks over ffmpeg-made movies whose
// audio no WAV file holds as it is (DV frames' audio, D-10 AES3 words):
// every sample read as a host reads (getMediaOffset, then vsRead) and the
// bytes compared with ffmpeg's decode of the same movie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "copier/copier_testutil.h"
#include "copier/dvsound_testutil.h"
#include "copier/derived/translationmedia.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"

namespace {

struct ConvertingRead {
  char const* name;
  char const* args;
  char const* decode;  // ffmpeg's output format of the same layout
};

ConvertingRead const kConvertingReads[] = {
    {"dv25.dv", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v dvvideo "
                "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -ar 48000 -f dv",
     "s16le"},
    {"d10.mxf", "-f lavfi -i testsrc=s=720x608:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v mpeg2video "
                "-g 1 -pix_fmt yuv422p -minrate 30M -maxrate 30M -b:v 30M -bufsize 1200000 -rc_init_occupancy "
                "1200000 -intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 -qmax 12 "
                "-top 1 -c:a pcm_s24le -ac 4 -ar 48000 -f mxf_d10",
     "s24le"},
};

TEST(TranslationReads, AudioReadAsWavEqualsFfmpegDecode) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  for (ConvertingRead const& k : kConvertingReads) {
    SCOPED_TRACE(k.name);
    std::string const path = copiertest::makeSource(k.name, k.args);
    ASSERT_FALSE(path.empty());
    OpResult r;
    MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(src, nullptr) << copiertest::why(r);
    unsigned audio = src->getNumTracks();
    for (unsigned i = 0; i < src->getNumTracks(); ++i)
      if (src->getTrack(i)->getType() == dataTypeAudio && audio == src->getNumTracks()) audio = i;
    ASSERT_LT(audio, src->getNumTracks());
    MediaObj* made = src->createTranslationObj(r);
    ASSERT_NE(made, nullptr) << copiertest::why(r);
    made->beginMorph();
    MediaTrackDesc* track = made->createTranslationTrack(audio, fileTypeWav, r);
    made->endMorph();
    ASSERT_NE(track, nullptr) << copiertest::why(r);
    MediaClipDesc const* clip = track->getClip(0);
    std::string got;
    long long n = 0;
    ASSERT_GT(clip->getLength(), 0u);
    while (static_cast<unsigned long long>(n) < clip->getLength()) {
      MediaSampleInMovie where;
      ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r)) << copiertest::why(r);
      MediaIoBuf buf;
      ASSERT_TRUE(buf.resize(where.info.getSize()));
      OpResult read = made->vsRead(where, buf);
      ASSERT_TRUE(read) << "sample " << n << " count " << where.sampleCount << " size " << where.info.getSize() << " clip bits " << clip->getBitsPerUnit() << " ch " << clip->getChannels() << ": " << copiertest::why(read);
      got.append(reinterpret_cast<char const*>(buf.getMem()), buf.size());
      // The clip counts audio sample frames; a DV sample is a whole frame
      // of them.
      unsigned const frameBytes = clip->getChannels() * clip->getBitsPerUnit() / 8;
      ASSERT_GT(frameBytes, 0u);
      ASSERT_GT(buf.size(), 0u);
      n += buf.size() / frameBytes;
    }
    r.discard();
    std::string const want = vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f " + k.decode +
                                         " -acodec pcm_" + k.decode + " -");
    ASSERT_FALSE(want.empty());
    // A D-10 element has room for 8 channels; ffmpeg decodes the ones the
    // descriptor names, so the surplus (silent) channels are left out.
    unsigned const channels = static_cast<unsigned>(std::atoi(
        vxtest::run("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 '" + path + "'")
            .c_str()));
    unsigned const have = clip->getChannels();
    unsigned const width = clip->getBitsPerUnit() / 8;
    ASSERT_GT(channels, 0u);
    ASSERT_LE(channels, have);
    if (channels < have) {
      std::string kept;
      for (size_t at = 0; at + have * width <= got.size(); at += have * width) {
        kept.append(got, at, channels * width);
        EXPECT_EQ(got.substr(at + channels * width, (have - channels) * width),
                  std::string((have - channels) * width, '\0'));
      }
      got.swap(kept);
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the converted audio differs from ffmpeg's decode";
    made->release();
    src->release();
  }
}

}  // namespace

namespace {

// The sound of a DV translation track read in requests of count samples
// from sample from until the clip's end (or until sample limit), as a host
// reads: each placement's bytes are exactly the samples it names. "" and
// a failure when a read does not give them.
std::string readDvSound(MediaObj& made, MediaClipDesc const& clip, unsigned long long from, unsigned count,
                        unsigned long long limit) {
  std::string got;
  unsigned const frameBytes = clip.getChannels() * clip.getBitsPerUnit() / 8;
  unsigned long long const end = clip.getLength() < limit ? clip.getLength() : limit;
  for (unsigned long long n = from; n < end;) {
    SCOPED_TRACE("sample " + std::to_string(n) + ", a request of " + std::to_string(count));
    OpResult r;
    MediaSampleInMovie where;
    unsigned const asked = static_cast<unsigned>(end - n < count ? end - n : count);
    if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), asked, MediaAgent(), false), where, r)) {
      ADD_FAILURE() << copiertest::why(r);
      return "";
    }
    EXPECT_GT(where.sampleCount, 0u);
    EXPECT_LE(where.sampleCount, asked);
    EXPECT_EQ(where.info.getSize(), where.sampleCount * frameBytes);
    MediaIoBuf buf;
    if (!buf.resize(where.info.getSize())) {
      ADD_FAILURE() << "no room for " << where.info.getSize() << " bytes";
      return "";
    }
    OpResult read = made.vsRead(where, buf);
    if (!read) {
      ADD_FAILURE() << copiertest::why(read);
      return "";
    }
    EXPECT_EQ(buf.size(), where.sampleCount * frameBytes);
    got.append(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    if (where.sampleCount == 0) return "";
    n += where.sampleCount;
  }
  return got;
}

}  // namespace

// DV sound of every pair and rate, read through its translation in
// requests of 1 sample (around the end of the first frame), of 1,920 (a frame
// at 25 Hz, more than one at 29.97) and of a MiB of samples (several
// frames a read): every read gives the samples it names, as ffmpeg decodes
// every pair of the source.
TEST(TranslationReads, DvSoundInRequestsOfAnySizeEqualsFfmpegDecode) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  for (dvsoundtest::Layout const& l : dvsoundtest::layouts()) {
    SCOPED_TRACE(l.name);
    std::string const path = dvsoundtest::source(l);
    ASSERT_FALSE(path.empty());
    std::string const want = dvsoundtest::interleaved(path, l.pairs);
    ASSERT_FALSE(want.empty());
    OpResult r;
    MediaObj* src = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(src, nullptr) << copiertest::why(r);
    MediaObj* made = src->createTranslationObj(r);
    ASSERT_NE(made, nullptr) << copiertest::why(r);
    made->beginMorph();
    MediaTrackDesc* track = made->createTranslationTrack(1, fileTypeWav, r);
    made->endMorph();
    ASSERT_NE(track, nullptr) << copiertest::why(r);
    MediaClipDesc const* clip = track->getClip(0);
    ASSERT_EQ(clip->getChannels(), 2 * l.pairs);
    ASSERT_EQ(clip->getSampleRate() / clip->getTicksPerSample(), l.hz);
    unsigned const frameBytes = 4 * l.pairs;
    EXPECT_EQ(clip->getLength() * frameBytes, want.size());
    // The first frame's samples: 1,600 at 29.97 Hz, a 25th of a second at 25.
    unsigned long long const first = std::string(l.rate) == "25" ? l.hz / 25 : 1600;
    std::string const ones = readDvSound(*made, *clip, first - 64, 1, first + 64);
    EXPECT_TRUE(ones == want.substr((first - 64) * frameBytes, 128 * frameBytes)) << "1-sample requests";
    EXPECT_TRUE(readDvSound(*made, *clip, 0, 1920, ~0ull) == want) << "1920-sample requests";
    EXPECT_TRUE(readDvSound(*made, *clip, 0, (1u << 20) / frameBytes, ~0ull) == want) << "1 MiB requests";
    made->release();
    src->release();
  }
}
