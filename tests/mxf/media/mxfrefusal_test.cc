// Samples that cannot be placed are refused with a note that names the
// file, the sample and the cause, never with a bare false: MXF clips past
// their end, for a negative sample and on an element whose key and length
// are damaged; a raw DV file past its end.
#include <gtest/gtest.h>

#include <string>

#include "mxf/media/mxfmediafile.h"
#include "mxf_testutil.h"
#include "mxfconform_testutil.h"
#include "vxtest.h"

namespace mxfrefusal_test {

// A long-GOP MPEG-2 file with 16-bit sound, one second.
std::string lgopFile(vxtest::TempDir& dir) {
  std::string p = dir / "lgop.mxf";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=48000 "
                    "-t 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -threads 1 "
                    "-timecode 10:00:00:00 -f mxf '" + p + "' </dev/null";
  return system(cmd.c_str()) == 0 ? p : "";
}

struct Refusal {
  long long sample;
  char const* cause;
};

// Each request is refused with a warning whose text names the file, the
// sample and the cause.
void expectRefusals(MediaClipDesc const& clip, std::string const& path, std::vector<Refusal> const& rows) {
  for (Refusal const& r : rows) {
    SCOPED_TRACE("sample " + std::to_string(r.sample));
    MediaSampleInMovie where;
    OpResult q;
    EXPECT_FALSE(clip.getMediaOffset(MediaPlayReq(r.sample, 1, MediaAgent(), false), where, q));
    EXPECT_TRUE(mxftest::refusedSample(q, r.sample));
    EXPECT_EQ(q.getType(), OpResult::WarningType);
    std::string const text = vxtest::textOf(q);
    EXPECT_TRUE(vxtest::contains(text, path)) << text;
    EXPECT_TRUE(vxtest::contains(text, r.cause)) << text;
    q.discard();
  }
}

TEST(MxfRefusal, MxfSamplesPastTheEndNegativeAndDamaged) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const path = lgopFile(dir);
  ASSERT_FALSE(path.empty());
  // Edit unit 5's picture element with a damaged length: a BER length
  // that claims 15 bytes of length.
  std::string bytes = vxtest::readFile(path);
  auto const streams = mxfconform::packetsByStream(path);
  ASSERT_GE(streams.size(), 1u);
  ASSERT_GT(streams[0].size(), 5u);
  unsigned long long const damaged = streams[0][5].pos;
  ASSERT_EQ(bytes.compare(damaged, 4, "\x06\x0e\x2b\x34"), 0);
  bytes[damaged + 16] = static_cast<char>(0x8F);
  std::string const broken = dir.file("broken.mxf", bytes);

  for (std::string const& file : {path, broken}) {
    SCOPED_TRACE(file);
    OpResult result;
    MediaObj* obj = MediaObj::openReader(file.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(obj, nullptr) << vxtest::textOf(result);
    result.discard();
    AutoReleasePtr<MediaObj> hold(obj);
    MediaClipDesc const& video = *obj->getTrack(0)->getClip(0);
    MediaClipDesc const& sound = *obj->getTrack(1)->getClip(0);
    long long const frames = static_cast<long long>(video.getLength());
    long long const samples = static_cast<long long>(sound.getLength());
    ASSERT_EQ(frames, 25);
    expectRefusals(video, file, {{-1, "negative sample"}, {frames, "past the end"}, {frames + 7, "past the end"}});
    expectRefusals(sound, file, {{-1, "negative sample"}, {samples, "past the end"}});
    if (file == broken) expectRefusals(video, file, {{5, "key and length"}});
  }
}

TEST(MxfRefusal, RawDvPastItsEnd) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const path = dir / "clip.dv";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 0.2 -c:v dvvideo "
                    "-pix_fmt yuv420p -f dv '" + path + "' </dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeDv);
  ASSERT_NE(obj, nullptr) << vxtest::textOf(result);
  result.discard();
  AutoReleasePtr<MediaObj> hold(obj);
  MediaClipDesc const& clip = *obj->getTrack(0)->getClip(0);
  long long const frames = static_cast<long long>(clip.getLength());
  ASSERT_EQ(frames, 5);
  MediaSampleInMovie where;
  OpResult q;
  EXPECT_TRUE(clip.getMediaOffset(MediaPlayReq(frames - 1, 1, MediaAgent(), false), where, q));
  q.discard();
  expectRefusals(clip, path, {{frames, "past the end"}, {frames + 100, "past the end"}, {-1, "no such sample"}});
}

}  // namespace mxfrefusal_test
