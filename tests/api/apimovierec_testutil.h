// What the track and recording tests of the movie share: ffmpeg-made
// sources, ffprobe's answers, a zeroed track record, and a 32-bit word as
// the scripted server logs it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vxmovie.h"
#include "vxtest.h"

namespace apitest {

// ffprobe's csv answer without its trailing line ends and commas.
inline std::string movieProbe(std::string const& path, std::string const& what) {
  std::string out = vxtest::run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// A finished ffmpeg-made file (dated back, so it does not count as growing).
inline std::string movieSource(vxtest::TempDir const& dir, std::string const& name, std::string const& args) {
  std::string const path = dir / name;
  std::string const out = vxtest::run("ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1");
  if (!vxtest::fileExists(path)) ADD_FAILURE() << out;
  vxtest::run("touch -d '-1 hour' '" + path + "'");
  return path;
}

inline VxTrackInfo movieTrack(uint32_t type, uint32_t bitrate, uint32_t sampleRate, uint32_t bitsPerUnit,
                              uint32_t channels = 0) {
  VxTrackInfo t;
  std::memset(static_cast<void*>(&t), 0, sizeof t);
  t.type = static_cast<ZiRozidType>(type);
  t.bitrate = bitrate;
  t.sampleRate = sampleRate;
  t.bitsPerUnit = bitsPerUnit;
  t.channels = channels;
  return t;
}

// MPEG-2 video of 720x576 pictures at 25 Hz, 4:3 and interlaced, with the
// chroma sampling vsr and the GOP given.
inline VxTrackInfo movieMpegTrack(uint32_t bitrate, uint32_t vsr, uint32_t gop, uint32_t subGop) {
  VxTrackInfo t = movieTrack(1, bitrate, 2500, 8);
  t.width = 720;
  t.height = 576;
  t.vsr = static_cast<VxVideoSampleRatio>(vsr);
  t.aspect = static_cast<VxVideoAspectRatio>(1);
  t.frameStructure = static_cast<VxFrameStruct>(1);
  t.gopLength = gop;
  t.subGopLength = subGop;
  return t;
}

// Eight hex digits, as the argument bytes are logged.
inline std::string wireWord(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

}  // namespace apitest
