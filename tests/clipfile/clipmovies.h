// Clip movies made by ffmpeg for the clip-file tests: a short MPEG-2 4:2:2
// clip at 29.97 Hz with stereo 24-bit PCM and a drop-frame timecode, as
// MXF and as QuickTime, and a two-second WAV file without video. Made once
// per test program in a folder that lives until it exits.
#pragma once

#include <memory>
#include <string>

#include "vxtest.h"

namespace cliptest {

struct ClipMovies {
  bool ok = false;
  std::string mxf, mov, wav;
};

// What ffprobe tells of a movie.
struct ProbedClip {
  int videoStreams = 0;
  int audioStreams = 0;
  int frames = 0;
  std::string timecode;   // "01:00:00;00"
};

inline ClipMovies const& clipMovies() {
  static std::unique_ptr<vxtest::TempDir> dir;
  static ClipMovies const movies = [] {
    ClipMovies m;
    if (!vxtest::haveFfmpeg()) return m;
    dir = std::make_unique<vxtest::TempDir>();
    std::string const clip =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -f lavfi -i "
        "sine=sample_rate=48000 -t 0.5 -c:v mpeg2video -pix_fmt yuv422p -b:v 8M -g 12 -bf 2 -c:a pcm_s24le "
        "-ac 2 -timecode \"01:00:00;00\" ";
    m.mxf = *dir / "clip.mxf";
    m.mov = *dir / "clip.mov";
    m.wav = *dir / "tone.wav";
    int rc = system((clip + "-f mxf " + m.mxf).c_str());
    rc |= system((clip + "-f mov " + m.mov).c_str());
    rc |= system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000:duration=2 -c:a pcm_s16le " +
                  m.wav).c_str());
    m.ok = rc == 0 && vxtest::fileExists(m.mxf) && vxtest::fileExists(m.mov) && vxtest::fileExists(m.wav);
    return m;
  }();
  return movies;
}

inline ProbedClip probeClip(std::string const& path) {
  ProbedClip p;
  std::string types = vxtest::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + path);
  p.videoStreams = static_cast<int>(vxtest::countOf(types, "video"));
  p.audioStreams = static_cast<int>(vxtest::countOf(types, "audio"));
  p.frames = atoi(vxtest::run("ffprobe -v error -count_frames -select_streams v -show_entries "
                              "stream=nb_read_frames -of csv=p=0 " + path).c_str());
  std::string tc = vxtest::run("ffprobe -v error -show_entries format_tags=timecode:stream_tags=timecode "
                               "-of csv=p=0 " + path);
  size_t colon = tc.find(':');
  if (colon != std::string::npos && colon >= 2) p.timecode = tc.substr(colon - 2, 11);
  return p;
}

}  // namespace cliptest
