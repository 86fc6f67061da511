// The ffmpeg files the end-to-end tests open: the node tests' files plus DV,
// JPEG 2000 and the writer's sources, each made once per run of the test
// program.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfreadreal {

// The path of the file, "" when ffmpeg could not make it.
inline std::string fixture(char const* name) {
  struct Extra {
    char const* name;
    char const* args;
  };
  static Extra const extras[] = {
      {"dv.mxf",
       "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.2 -c:v dvvideo "
       "-pix_fmt yuv420p -c:a pcm_s16le -timecode 10:00:00:00 -f mxf"},
      {"j2k.mxf",
       "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v jpeg2000 -timecode 10:00:00:00 -f mxf"},
      // MPEG-2 and two mono PCM tracks, one second (the writer's copies).
      {"op1a3.mxf",
       "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i "
       "sine=frequency=1000:sample_rate=48000 -t 1 -map 0 -map 1 -map 2 -c:v mpeg2video -pix_fmt yuv422p -b:v 20M "
       "-c:a pcm_s16le -timecode 10:00:00:00 -f mxf"},
      // D-10 with AES3 sound, 20 frames: long enough for two flushes of
      // ten frames in the styles that carry D-10.
      {"d10_20.mxf",
       "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.8 -vf pad=720:608:0:32 "
       "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
       "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -timecode 10:00:00:00 -f mxf_d10"},
      // A small intra-only MPEG-2 picture track.
      {"intra.mxf",
       "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg2video -g 1 -pix_fmt yuv420p -b:v 2M "
       "-timecode 10:00:00:00 -f mxf"},
  };
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path;
  for (Extra const& e : extras)
    if (std::string(e.name) == name) {
      std::string p = dir / name;
      std::string cmd = "ffmpeg -v error -y " + std::string(e.args) + " '" + p + "' </dev/null";
      if (system(cmd.c_str()) == 0) path = p;
    }
  if (path.empty() && !made.count(name)) path = mxfnodetest::ffmpegFile(name);
  made[name] = path;
  return path;
}

}  // namespace mxfreadreal
