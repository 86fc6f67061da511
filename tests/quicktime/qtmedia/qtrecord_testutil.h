// Helpers of the recording tests: the coded frames of a source file made
// by ffmpeg, with where they lie in it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vxtest.h"

namespace qtrecordtest {

// One coded frame of a source movie and its place in the source file.
struct Frame {
  std::string bytes;
  bool key = false;
  unsigned long long pos = 0;
};

// The packets of a source file's first stream of the kind ("v" or "a"), in
// file order, with their bytes.
inline std::vector<Frame> packetsOf(std::string const& path, char const* kind) {
  std::vector<Frame> frames;
  std::string const all = vxtest::readFile(path);
  std::string const listing = vxtest::run("ffprobe -v error -select_streams " + std::string(kind) +
                                          ":0 -show_entries packet=pos,size,flags -of csv=p=0 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(listing)) {
    unsigned long long pos = 0, size = 0;
    char flags[8] = {0};
    // ffprobe lists the fields in its own order: size, pos, flags.
    if (sscanf(line.c_str(), "%llu,%llu,%7s", &size, &pos, flags) < 2 || pos + size > all.size()) continue;
    Frame f;
    f.bytes = all.substr(pos, size);
    f.key = flags[0] == 'K';
    f.pos = pos;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace qtrecordtest
