// What the movie tests (local and served) share: ffmpeg-made sources and
// writable copies of them, ffprobe's answers, zeroed track and frame
// records and the tracks a recording creates, where a stream's packets lie,
// and a 32-bit word as the scripted server logs it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vxmovie.h"
#include "vxtest.h"

namespace apitest {

// ffprobe's csv answer without its trailing line ends and commas.
inline std::string movieProbe(std::string const& path, std::string const& what) {
  std::string out = vxtest::run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// A writable copy in dir of the movie ffmpeg makes from the arguments,
// dated an hour back: a copy follows a file written moments ago as a
// recording that may still grow. "" when ffmpeg failed.
inline std::string finishedCopy(vxtest::TempDir const& dir, std::string const& name, std::string const& args) {
  std::string const source = vxtest::ffmpegSource(name, args);
  if (source.empty()) return "";
  std::string const copy = dir / name;
  vxtest::writeFile(copy, vxtest::readFile(source));
  vxtest::run("touch -d '-1 hour' '" + copy + "'");
  return copy;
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

// The tracks the recording tests create: 720x576 25 Hz intra MPEG-2
// pictures, and 48 kHz 16-bit stereo PCM.
inline VxTrackInfo recordMpeg() { return movieMpegTrack(4000000, 1, 1, 1); }

inline VxTrackInfo recordPcm() {
  VxTrackInfo t = movieTrack(5, 1536000, 4800000, 16, 2);
  t.sampleStride = 2;
  t.audioFormat = static_cast<VxAudioFormat>(1);
  return t;
}

// A frame record of size bytes and samples samples, with a blank timecode.
inline VxFrameInfo recordFrame(unsigned size, unsigned samples) {
  VxFrameInfo f;
  std::memset(static_cast<void*>(&f), 0, sizeof f);
  f.codingType = static_cast<VxSampleCodingType>(1);
  f.size = size;
  f.nSamples = samples;
  f.timecode.Init();
  return f;
}

// The packets of a stream ("v:0", "a:0") of an ffmpeg-made file: where
// they lie and how long they are.
struct StreamPacket {
  unsigned long long pos;
  unsigned size;
};

inline std::vector<StreamPacket> streamPackets(std::string const& path, char const* stream) {
  std::vector<StreamPacket> out;
  std::string const text = vxtest::run("ffprobe -v error -select_streams " + std::string(stream) +
                                       " -show_entries packet=pos,size -of csv=p=0 '" + path + "' 2>&1");
  for (std::string const& line : vxtest::linesOf(text)) {
    unsigned long long pos = 0;
    unsigned size = 0;
    if (std::sscanf(line.c_str(), "%u,%llu", &size, &pos) == 2) out.push_back({pos, size});
  }
  return out;
}

// Eight hex digits, as the argument bytes are logged.
inline std::string wireWord(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

}  // namespace apitest
