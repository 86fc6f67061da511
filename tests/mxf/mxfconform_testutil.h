// Helpers of the conformance matrix of MXF files that ffmpeg writes: each
// file made once per run, its variants (cut at the footer, cut inside the
// body, index segments turned into fill), ffprobe's packets of the whole
// file, and the edit units a variant holds whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mxflookupreal_testutil.h"
#include "vxtest.h"

namespace mxfconform {

enum Variant { whole, cutAtFooter, cutInBody, indexAsFill };

inline char const* nameOf(Variant v) {
  switch (v) {
    case whole: return "whole";
    case cutAtFooter: return "cut at footer";
    case cutInBody: return "cut in body";
    default: return "index as fill";
  }
}

// Where the footer partition pack starts; the file's size without one.
inline unsigned long long footerOffset(std::string const& bytes) {
  static char const kFooter[] = "\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01\x04";
  size_t o = bytes.find(std::string("\x06\x0e\x2b\x34", 4));
  while (o != std::string::npos && o + 17 <= bytes.size()) {
    if (bytes.compare(o, 14, std::string(kFooter, 14)) == 0) return o;
    unsigned char b = static_cast<unsigned char>(bytes[o + 16]);
    unsigned long long n = b, head = 17;
    if (b >= 0x80) {
      head = 17 + (b & 0x7F);
      n = 0;
      for (unsigned i = 0; i < (b & 0x7Fu) && o + 17 + i < bytes.size(); ++i)
        n = n << 8 | static_cast<unsigned char>(bytes[o + 17 + i]);
    }
    o += head + n;
  }
  return bytes.size();
}

// The variant of a file, made once per run; "" when it could not be made.
inline std::string variantOf(std::string const& path, Variant v) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  if (v == whole || path.empty()) return path;
  std::string key = path + "#" + std::to_string(v);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  std::string out = dir / (std::to_string(made.size()) + "_" + path.substr(path.rfind('/') + 1));
  if (v == indexAsFill) {
    std::string cmd = "python3 '" VX_KLVWALK "' --strip '" + path + "' '" + out + "'";
    if (system(cmd.c_str()) != 0) out.clear();
  } else {
    std::string bytes = vxtest::readFile(path);
    unsigned long long footer = footerOffset(bytes);
    // Inside the body: six tenths of the way to the footer, in the middle
    // of some element.
    vxtest::writeFile(out, bytes.substr(0, v == cutAtFooter ? footer : footer * 6 / 10));
  }
  made[key] = out;
  return out;
}

// ffprobe's packets of the whole file, per stream in file order.
inline std::vector<std::vector<mxflookupreal::Packet>> packetsByStream(std::string const& path) {
  std::vector<std::vector<mxflookupreal::Packet>> v;
  for (mxflookupreal::Packet const& p : mxflookupreal::ffprobePackets(path)) {
    if (p.stream >= v.size()) v.resize(p.stream + 1);
    v[p.stream].push_back(p);
  }
  for (auto& s : v)
    std::sort(s.begin(), s.end(),
              [](mxflookupreal::Packet const& a, mxflookupreal::Packet const& b) { return a.pos < b.pos; });
  return v;
}

// Where the value of the packet ffprobe places at pos starts: after the
// key and BER length of a frame-wrapped element, at pos itself inside a
// clip-wrapped one.
inline unsigned long long valueAt(std::string const& bytes, unsigned long long pos) {
  if (pos + 17 >= bytes.size() || bytes.compare(pos, 4, "\x06\x0e\x2b\x34") != 0) return pos;
  unsigned char b = static_cast<unsigned char>(bytes[pos + 16]);
  return pos + 16 + (b < 0x80 ? 1 : 1 + (b & 0x7F));
}

// Where the element ffprobe places at pos ends: its KLV's end (the packet
// may be smaller, as the samples of an AES3 element are), or the packet's
// inside a clip-wrapped value.
inline unsigned long long endOf(std::string const& bytes, mxflookupreal::Packet const& p) {
  unsigned long long const value = valueAt(bytes, p.pos);
  if (value == p.pos) return p.pos + p.size;
  unsigned char b = static_cast<unsigned char>(bytes[p.pos + 16]);
  if (b < 0x80) return value + b;
  unsigned long long n = 0;
  for (unsigned i = 0; i < (b & 0x7Fu); ++i) n = n << 8 | static_cast<unsigned char>(bytes[p.pos + 17 + i]);
  return value + n;
}

// The frame-wrapped edit units whose every element ends within size bytes:
// packet e of each stream belongs to edit unit e.
inline unsigned long long wholeEditUnits(std::vector<std::vector<mxflookupreal::Packet>> const& streams,
                                         std::string const& bytes, unsigned long long size) {
  unsigned long long n = ~0ull;
  for (auto const& s : streams) {
    unsigned long long k = 0;
    while (k < s.size() && endOf(bytes, s[k]) <= size) ++k;
    n = std::min(n, k);
  }
  return n == ~0ull ? 0 : n;
}

}  // namespace mxfconform
