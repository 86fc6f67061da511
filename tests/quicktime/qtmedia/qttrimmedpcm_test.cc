// PCM of movies trimmed by "ffmpeg -ss/-t ... -c copy": the cut keeps the
// sound around the edit in whole chunks. The sound clip holds what
// ffmpeg's own packets of the stream hold ("-c copy -f data"), byte for
// byte, read from sample 0 to the clip's length; its edit presents what
// the source's edit presents, to the sample; its frames start at the
// edit's in-point and nothing ahead of the edit counts as precharge. Rows
// vary the sample size and order (s16le, s16be, s24le), the channels (1,
// 2, 6), the rate (44.1 and 48 kHz), the cut (-ss alone, beyond a second
// and within one, -ss with -t, -t alone), the pictures and their GOP
// (x264 at 12, 50 and its default, MPEG-2, DV, DNxHD) and the layout
// (faststart or not). A cut whose edit's time, rounded down to the movie's
// milliseconds, stops a few samples short of the media's end presents to
// that end, as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "media/mediaoffsetlookup.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "qtread_testutil.h"

using namespace qtreadtest;

namespace qttrimmedpcm_test {

struct Source {
  char const* name;
  std::string args;
  unsigned bytesPerFrame;  // of the sound: sample bytes x channels
  char const* cut = nullptr;  // the source's own cut, in place of the table's
};

std::string const kSmall = "-f lavfi -i testsrc=s=64x48:r=25 ";

// What ffmpeg hands out of a movie's first sound stream, packet after
// packet.
std::string ffmpegPackets(std::string const& path) {
  return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -c copy -f data - 2>/dev/null");
}

// The samples ffmpeg decodes of the sound stream (what its edit presents).
unsigned long long ffmpegDecoded(std::string const& path) {
  return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -ac 1 -f s32le - 2>/dev/null").size() / 4;
}

struct ObjRelease {
  void operator()(QuicktimeMediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
};
using Movie = std::unique_ptr<QuicktimeMediaObj, ObjRelease>;

// The movie as the registered opener assembles it.
Movie openMovie(std::string const& path) {
  OpResult r;
  MediaObj* obj = QuicktimeMediaObj::openReader(qttest::diskFile(path), r);
  r.discard();
  return Movie(static_cast<QuicktimeMediaObj*>(obj));
}

// Every sample of a clip, placement after placement, as a host reads it.
std::string readClip(QuicktimeMediaObj& obj, MediaClipDesc const& clip, unsigned perRequest) {
  std::string all;
  unsigned long long at = 0;
  while (at < clip.getLength()) {
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(clip.getLength() - at, perRequest));
    MediaSampleInMovie where;
    OpResult r;
    bool const placed = clip.getMediaOffset(MediaPlayReq(static_cast<long long>(at), want, MediaAgent(), false),
                                            where, r);
    r.discard();
    if (!placed || where.sampleCount == 0) break;
    MediaIoBuf buf;
    OpResult read = obj.vsRead(where, buf);
    if (!read) {
      read.discard();
      break;
    }
    all.append(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    at += where.sampleCount;
  }
  return all;
}

}  // namespace qttrimmedpcm_test

TEST(QtTrimmedPcm, TheClipHoldsFfmpegsPacketsAndItsFramesStartAtTheEdit) {
  using namespace qttrimmedpcm_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  Source const sources[] = {
      {"tp-x264g12.mov", kSmall + "-f lavfi -i sine=r=48000 -t 3 -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p "
                         "-c:a pcm_s16le -ac 2", 4},
      {"tp-x264.mov", kSmall + "-f lavfi -i anoisesrc=r=44100:a=0.3 -t 3 -c:v libx264 -pix_fmt yuv420p "
                      "-c:a pcm_s16be -ac 1 -movflags +faststart", 2},
      {"tp-x264g50.mov", kSmall + "-f lavfi -i anoisesrc=r=44100:a=0.3 -t 3 -c:v libx264 -g 50 -bf 0 "
                         "-pix_fmt yuv420p -c:a pcm_s24le -ac 6", 18},
      {"tp-mpeg2.mov", kSmall + "-f lavfi -i anoisesrc=r=48000:a=0.3 -t 3 -c:v mpeg2video -g 12 -bf 2 "
                       "-c:a pcm_s16le -ac 2 -movflags +faststart", 4},
      {"tp-dv.mov", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i anoisesrc=r=48000:a=0.3 -t 1.2 -c:v dvvideo "
                    "-pix_fmt yuv420p -c:a pcm_s16le -ac 2", 4},
      {"tp-dnxhd.mov", "-f lavfi -i testsrc=s=1280x720:r=25 -f lavfi -i anoisesrc=r=48000:a=0.3 -t 0.6 -c:v dnxhd "
                       "-b:v 90M -pix_fmt yuv422p -c:a pcm_s24le -ac 2", 6},
      // Pictures that start late and a cut whose sound edit lasts 1,665 ms
      // of a media that runs 16 samples on.
      {"tp-mpeg2late.mov", "-itsoffset 0.2 -f lavfi -i testsrc=s=64x48:r=30000/1001 -f lavfi -i sine=r=48000 -t 3.3 "
                           "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -ac 2", 4, "-ss 0.66 -t 1.65"},
  };
  // Cuts of the 3 s movies; the short ones (DV, DNxHD) are cut within.
  char const* const longCuts[][2] = {{"ss19", "-ss 1.9"}, {"sst", "-ss 0.46 -t 1.1"}, {"t", "-t 1.3"}};
  char const* const shortCuts[][2] = {{"ss", "-ss 0.22"}, {"sst", "-ss 0.13 -t 0.3"}, {"t", "-t 0.37"}};
  for (Source const& source : sources) {
    std::string const made = qttest::Fixtures::get().make(source.name, source.args);
    ASSERT_FALSE(made.empty()) << source.name;
    bool const isShort = source.args.find("-t 3 ") == std::string::npos;
    std::vector<std::array<char const*, 2>> cuts;
    if (source.cut) cuts.push_back({"own", source.cut});
    else
      for (auto const& c : isShort ? shortCuts : longCuts) cuts.push_back({c[0], c[1]});
    for (auto const& cut : cuts) {
      std::string const name = std::string(cut[0]) + "-" + source.name;
      SCOPED_TRACE(name);
      std::string const movie = qttest::Fixtures::get().make(name, std::string(cut[1]) + " -i '" + made + "' -c copy");
      ASSERT_FALSE(movie.empty());
      std::string const want = ffmpegPackets(movie);
      ASSERT_FALSE(want.empty());
      Movie m = openMovie(movie);
      ASSERT_TRUE(m && m->getNumTracks() == 2);
      MediaClipDesc const* clip = m->getTrack(1)->getNumClips() ? m->getTrack(1)->getClip(0) : nullptr;
      ASSERT_TRUE(clip);
      ASSERT_EQ(encodingPcm, clip->getEncoding());
      EXPECT_EQ(want.size(), clip->getLength() * source.bytesPerFrame);
      for (unsigned perRequest : {1001u, 100000u}) {
        SCOPED_TRACE(perRequest);
        std::string const got = readClip(*m, *clip, perRequest);
        ASSERT_EQ(want.size(), got.size());
        EXPECT_TRUE(got == want) << "the samples differ from ffmpeg's packets";
      }
      // The edit presents what ffmpeg's does: the first packet's time
      // (negative ahead of the edit) is how far the in-point lies from the
      // clip's first sample.
      ASSERT_EQ(1u, clip->getNumEdits());
      MediaEditDesc const& edit = *clip->getEdit(0);
      std::vector<Packet> const packets = packetsOf(movie, "a");
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(static_cast<unsigned long long>(-packets[0].dts), edit.getIn());
      // An edit that runs past the media (by the rounding of its time)
      // presents the samples there are; one that stops less than a movie
      // tick before the media's end presents to it.
      EXPECT_EQ(ffmpegDecoded(movie), edit.getLength());
      // Frames start at the in-point; no precharge is made of the sound.
      SampleAndCount const first = clip->getSampleAndCount(0);
      EXPECT_EQ(edit.getIn(), first.sample);
      EXPECT_EQ(edit.getIn() + first.count, clip->getSampleAndCount(1).sample);
      EXPECT_EQ(0u, m->getTrack(1)->getPrecharge());
    }
  }
}
