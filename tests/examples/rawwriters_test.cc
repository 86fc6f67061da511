// A host creates a file of every raw kind the way the README tells it:
// MediaObj::openWriter on a new path (with the morph flag and without),
// createTrack and then createClip from a source movie's track and clip,
// endMorph when it asked for the morph, then addSamples and vsWrite of
// every sample, and setRecording(false). The source is made by ffmpeg;
// the new file must say to ffprobe what the source says (codec, packets,
// the hash of every packet's bytes), and the elementary streams must be
// the source's bytes exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/codecrw_testutil.h"
#include "everykind_testutil.h"
#include "vxtest.h"

namespace rawwriters_test {

struct Kind {
  char const* name;
  char const* suffix;
  MediaFileType type;
  std::string arguments;   // ffmpeg's, for the source
  unsigned perRead;        // samples per request of the copy
  bool sameBytes;          // headerless: the copy is the source, byte for byte
  bool probed;             // ffprobe reads the kind (it has no raw ProRes demuxer)
};

void PrintTo(Kind const& kind, std::ostream* out) { *out << kind.name; }

std::string const kVideo = "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 ";
std::string const kAudio = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 ";

std::vector<Kind> const& kinds() {
  static std::vector<Kind> const kKinds = {
      {"WAV", "wav", fileTypeWav, kAudio + "-c:a pcm_s16le -f wav", 1920, false, true},
      {"AIFF", "aif", fileTypeAiff, kAudio + "-c:a pcm_s16be -f aiff", 1920, false, true},
      {"ADTS_AAC", "aac", fileTypeAac, kAudio + "-c:a aac -f adts", 1, true, true},
      {"MPEG2", "m2v", fileTypeM2v, kVideo + "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video", 1, true, true},
      {"H264", "avc", fileTypeAvc, kVideo + "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -f h264", 1, true, true},
      {"MPEG4", "m4v", fileTypeM4v, kVideo + "-c:v mpeg4 -g 12 -bf 2 -f m4v", 1, true, true},
      {"ProRes", "prores", fileTypeProres,
       "-f lavfi -i testsrc=size=640x360:rate=25:duration=0.4 -c:v prores_ks -profile:v 0 -f rawvideo", 1, true,
       false},
      {"DNxHD", "dnxhd", fileTypeDnxhd,
       "-f lavfi -i testsrc=size=1280x720:rate=60000/1001:duration=0.1 -threads 1 -c:v dnxhd -b:v 145M "
       "-pix_fmt yuv422p -f dnxhd",
       1, true, true},
      {"DV", "dv", fileTypeDv,
       "-f lavfi -i testsrc=size=720x576:rate=25:duration=0.4 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=0.4 -map 0 -map 1 -c:v dvvideo -pix_fmt yuv420p "
       "-c:a pcm_s16le -ac 2 -f dv",
       1, true, true},
  };
  return kKinds;
}

// What ffprobe says of the file's first stream: its codec and its packets'
// sizes, and ffmpeg's hash of every packet.
std::string probeOf(std::string const& path) {
  std::string out;
  for (auto const& stream : codecrw::probeStreams(path, "0", "codec_name,sample_rate,channels,width,height"))
    for (auto const& [key, value] : stream) out += key + "=" + value + "\n";
  std::string sizes;
  for (codecrw::Packet const& p : codecrw::probePackets(path, "0")) sizes += std::to_string(p.size) + " ";
  out += "packets: " + sizes + "\n";
  out += vxtest::run("ffmpeg -v error -nostdin -i '" + path + "' -map 0:0 -c copy -f streamhash -hash md5 - 2>&1");
  return out;
}

class HostCreates : public testing::TestWithParam<Kind> {};

TEST_P(HostCreates, EachRawKindAsTheReadmeTells) {
  static everykind::LinkAll const linked;
  Kind const& kind = GetParam();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string source = everykind::byFfmpeg(dir / (std::string("source.") + kind.suffix), kind.arguments);
  ASSERT_FALSE(source.empty()) << kind.name << ": no source";
  std::string const expected = kind.probed ? probeOf(source) : "";
  if (kind.probed) {
    ASSERT_TRUE(vxtest::contains(expected, "MD5=")) << expected;
  }
  for (bool morph : {false, true}) {
    SCOPED_TRACE(morph ? "openWriter with morph" : "openWriter without morph");
    std::string copy = dir / (std::string(morph ? "morphed." : "plain.") + kind.suffix);
    EXPECT_EQ(codecrw::copyMovie(source, copy, fileTypeUnknown, kind.perRead, morph), "") << kind.name;
    MediaObj::flushAll(nullptr);
    if (kind.sameBytes) {
      EXPECT_TRUE(vxtest::readFile(copy) == vxtest::readFile(source)) << kind.name;
    }
    if (kind.probed) {
      EXPECT_EQ(probeOf(copy), expected) << kind.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRawKind, HostCreates, testing::ValuesIn(kinds()),
                         [](testing::TestParamInfo<Kind> const& info) { return std::string(info.param.name); });

}  // namespace rawwriters_test
