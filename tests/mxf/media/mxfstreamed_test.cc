// MXF files that ffmpeg writes to a pipe: it cannot seek back, so the
// header's durations stay -1 and only the footer's index tells the length.
// Every picture and sound sample must read as ffmpeg's packets of the same
// stream, whatever the coding (MPEG-2 intra and long GOP, H.264 long GOP),
// the picture rate, the length and the size of the host's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "mxf/media/mxfmediafile.h"
#include "vxtest.h"

namespace mxfstreamed_test {

struct StreamedRow {
  char const* name;
  char const* rate;      // the picture rate, as lavfi takes it
  char const* seconds;
  char const* picture;   // the coding's ffmpeg arguments
};

StreamedRow const kStreamedRows[] = {
    {"intra_25_1s", "25", "1", "-c:v mpeg2video -g 1"},
    {"gop12_25_1s", "25", "1", "-c:v mpeg2video -g 12 -bf 2"},
    {"gop12_25_0s4", "25", "0.4", "-c:v mpeg2video -g 12 -bf 2"},
    {"gop15_25_2s", "25", "2", "-c:v mpeg2video -g 15 -bf 2"},
    {"gop12_25_3s", "25", "3", "-c:v mpeg2video -g 12 -bf 2"},
    {"gop15_2997_1s", "30000/1001", "1", "-c:v mpeg2video -g 15 -bf 2"},
    {"gop12_2997_0s4", "30000/1001", "0.4", "-c:v mpeg2video -g 12 -bf 2"},
    {"avc_gop12_25_1s", "25", "1", "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2"},
};

// The row's file, written through a pipe; "" when ffmpeg could not.
std::string streamedFile(StreamedRow const& r) {
  static vxtest::TempDir dir;
  std::string const path = dir / (std::string(r.name) + ".mxf");
  std::string const cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=") + r.rate +
                          ":duration=" + r.seconds + " -f lavfi -i sine=sample_rate=48000:duration=" + r.seconds +
                          " " + r.picture + " -threads 1 -c:a pcm_s16le -f mxf pipe:1 </dev/null | cat > '" + path +
                          "'";
  return system(cmd.c_str()) == 0 ? path : "";
}

// ffmpeg's packets of one stream of the file, end to end.
std::string ffmpegBytes(std::string const& path, char const* stream) {
  return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:" + stream + " -c copy -f data -");
}

// Reads the clip from its start to its end in requests of per samples,
// moving on by what each placement holds; the bytes read, in order.
std::string readAll(MediaObj& obj, MediaClipDesc const& clip, unsigned per) {
  SCOPED_TRACE("requests of " + std::to_string(per));
  std::string out;
  unsigned long long const length = clip.getLength();
  unsigned long long s = 0;
  while (s < length) {
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(per, length - s));
    MediaSampleInMovie where;
    OpResult q;
    bool const placed = clip.getMediaOffset(MediaPlayReq(static_cast<long long>(s), want, MediaAgent(), false), where, q);
    EXPECT_TRUE(placed) << "sample " << s << ": " << vxtest::textOf(q);
    if (!placed || where.sampleCount == 0) break;
    q.discard();
    MediaIoBuf io;
    OpResult read = obj.vsRead(where, io);
    EXPECT_TRUE(read.success()) << "sample " << s << ": " << vxtest::textOf(read);
    if (!read.success()) break;
    out.append(reinterpret_cast<char const*>(io.getMem()), io.size());
    s += where.sampleCount;
  }
  return out;
}

class MxfStreamed : public ::testing::TestWithParam<StreamedRow> {};

TEST_P(MxfStreamed, EveryPictureAndSampleReadsAsFfmpegPackets) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  StreamedRow const& r = GetParam();
  std::string const path = streamedFile(r);
  ASSERT_FALSE(path.empty()) << r.name;
  std::string const pictures = ffmpegBytes(path, "v");
  std::string const sound = ffmpegBytes(path, "a");
  unsigned long long const frames = std::stoull(
      vxtest::run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                  "-of default=nw=1:nk=1 '" + path + "'"));
  ASSERT_GT(frames, 0u);
  ASSERT_FALSE(sound.empty());
  OpResult result;
  MediaObj* obj = nullptr;
  std::string const said = vxtest::captured(
      [&] { obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf); });
  EXPECT_EQ(said, "");
  ASSERT_NE(obj, nullptr) << vxtest::textOf(result);
  result.discard();
  AutoReleasePtr<MediaObj> hold(obj);
  ASSERT_EQ(obj->getNumTracks(), 2u);
  MediaClipDesc const& video = *obj->getTrack(0)->getClip(0);
  MediaClipDesc const& audio = *obj->getTrack(1)->getClip(0);
  EXPECT_EQ(video.getLength(), frames);
  EXPECT_EQ(audio.getLength(), sound.size() / 2);
  for (unsigned per : {1u, 2u, 16u, 64u}) EXPECT_TRUE(readAll(*obj, video, per) == pictures) << per;
  for (unsigned per : {7u, 1920u, 1u << 20}) EXPECT_TRUE(readAll(*obj, audio, per) == sound) << per;
  // The last picture and sample are there, and nothing past them.
  MediaSampleInMovie where;
  OpResult q;
  EXPECT_FALSE(
      video.getMediaOffset(MediaPlayReq(static_cast<long long>(frames), 1, MediaAgent(), false), where, q));
  q.discard();
}

std::string streamedRowName(::testing::TestParamInfo<StreamedRow> const& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, MxfStreamed, ::testing::ValuesIn(kStreamedRows), streamedRowName);

}  // namespace mxfstreamed_test
