// Helpers of the AAC tests: ADTS streams built frame by frame, and what
// ffprobe said of the fixture streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "audio/adtsheader.h"

namespace aactest {

// One ADTS frame of size bytes (header included) with the given rate and
// channel configuration; the payload bytes are fill.
inline std::string adtsFrame(unsigned size, unsigned rate = 48000, unsigned channelConfig = 2,
                             unsigned char fill = 0) {
  AdtsHeader h;
  h.setSampleRate(rate);
  h.channelConfig = static_cast<uint8_t>(channelConfig);
  h.frameLength = static_cast<uint16_t>(size);
  unsigned char head[7];
  h.encode(head);
  std::string f(reinterpret_cast<char*>(head), 7);
  if (size > 7) f.append(size - 7, static_cast<char>(fill));
  return f;
}

// count frames of one size.
inline std::string adtsStream(unsigned count, unsigned size, unsigned rate = 48000, unsigned channelConfig = 2) {
  std::string s;
  for (unsigned i = 0; i < count; ++i) s += adtsFrame(size, rate, channelConfig, static_cast<unsigned char>(i));
  return s;
}

// What ffprobe printed of a stream (-of default=nw=1).
struct Probe {
  unsigned sampleRate = 0;
  unsigned channels = 0;
  unsigned packets = 0;
};

inline Probe readProbe(std::string const& path) {
  Probe p;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return p;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    sscanf(line, "sample_rate=%u", &p.sampleRate);
    sscanf(line, "channels=%u", &p.channels);
    sscanf(line, "nb_read_packets=%u", &p.packets);
  }
  fclose(f);
  return p;
}

}  // namespace aactest
