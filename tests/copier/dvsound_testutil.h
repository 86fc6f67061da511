// DV with sound of every layout ffmpeg writes, and ffmpeg's decode of all
// its pairs as one run of interleaved samples: the fixtures of the DV sound
// copies and reads. ffmpeg lists each stereo pair of a DV frame as a
// stream of its own; the library sees one track of every channel, pair 1
// first.
#pragma once

#include <string>
#include <vector>

#include "vxtest.h"

namespace dvsoundtest {

struct Layout {
  char const* name;   // the fixture's file name (.dv)
  char const* size;   // the picture raster
  char const* rate;   // the picture rate
  char const* pixfmt; // 4:2:2 makes DV50 (two pairs; four at 1080 lines), else DV25 (one)
  unsigned hz;        // the sound's rate
  unsigned inputs;    // the stereo streams handed to ffmpeg (a pair without one is silent)
  unsigned pairs;     // the pairs the frames carry
};

// PAL and NTSC, DV25, DV50 and 1080-line DVCPRO HD (four pairs), 48, 44.1
// and 32 kHz (ffmpeg writes 44.1 and 32 kHz at 25 Hz only), one and two
// sound inputs. 0.6 s: NTSC frames of 1,600 and 1,602 samples in their
// cadence of five.
inline std::vector<Layout> const& layouts() {
  static std::vector<Layout> const all = {
      {"dvpairs-pal50-48k-2in.dv", "720x576", "25", "yuv422p", 48000, 2, 2},
      {"dvpairs-pal50-48k-1in.dv", "720x576", "25", "yuv422p", 48000, 1, 2},
      {"dvpairs-ntsc50-48k-2in.dv", "720x480", "30000/1001", "yuv422p", 48000, 2, 2},
      {"dvpairs-pal50-32k-2in.dv", "720x576", "25", "yuv422p", 32000, 2, 2},
      {"dvpairs-hd100-48k-2in.dv", "1440x1080", "25", "yuv422p", 48000, 2, 4},
      {"dvpairs-pal25-48k.dv", "720x576", "25", "yuv420p", 48000, 1, 1},
      {"dvpairs-ntsc25-48k.dv", "720x480", "30000/1001", "yuv411p", 48000, 1, 1},
      {"dvpairs-pal25-32k.dv", "720x576", "25", "yuv420p", 32000, 1, 1},
      {"dvpairs-pal25-441k.dv", "720x576", "25", "yuv420p", 44100, 1, 1},
  };
  return all;
}

// The DV file of a layout, made once per program; "" when ffmpeg made
// none. Pictures and sound come from one filter graph, which ffmpeg reads
// in the order of their times, so the sound reaches the DV muxer in time
// on a busy machine. Each channel has a sound of its own.
inline std::string source(Layout const& l) {
  std::string graph = std::string("testsrc2=size=") + l.size + ":rate=" + l.rate +
                      ":duration=0.6[out0];aevalsrc=exprs='sin(n/9)/3|n/65536':s=" + std::to_string(l.hz) +
                      ":d=0.6[out1]";
  std::string maps = "-map 0:0 -map 0:1";
  if (l.inputs == 2) {
    graph += ";aevalsrc=exprs='-n/65536|cos(n/7)/4':s=" + std::to_string(l.hz) + ":d=0.6[out2]";
    maps += " -map 0:2";
  }
  return vxtest::ffmpegSource(l.name, "-f lavfi -i \"" + graph + "\" " + maps + " -c:v dvvideo -pix_fmt " +
                                          l.pixfmt + " -c:a pcm_s16le -ac 2 -f dv");
}

// ffmpeg's decode of the first pairs streams of path as 16-bit samples,
// interleaved a sample frame at a time (pair 1, then pair 2, ...), as
// long as the shortest of them.
inline std::string interleaved(std::string const& path, unsigned pairs) {
  std::vector<std::string> streams;
  for (unsigned p = 0; p < pairs; ++p)
    streams.push_back(vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:" + std::to_string(p) +
                                  " -f s16le -acodec pcm_s16le -"));
  size_t frames = streams.empty() ? 0 : streams[0].size() / 4;
  for (std::string const& s : streams) frames = s.size() / 4 < frames ? s.size() / 4 : frames;
  std::string out;
  out.reserve(frames * 4 * pairs);
  for (size_t n = 0; n < frames; ++n)
    for (std::string const& s : streams) out.append(s, n * 4, 4);
  return out;
}

}  // namespace dvsoundtest
