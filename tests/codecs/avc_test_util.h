// Helpers of the AVC tests: a bit writer for hand-made syntax, NAL unit
// framing, parsers over bytes in given segments, external tools, and the
// field lists that ffmpeg's trace_headers prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs_testutil.h"
#include "streams/dynamicbcp.h"
#include "vxtest.h"

namespace avctest {

typedef std::vector<unsigned char> Bytes;

// Bits, most significant first, with the syntax of ISO/IEC 14496-10.
class Bits {
public:
  Bits& u(unsigned n, unsigned long long v) {
    for (unsigned i = n; i-- > 0;) bits_.push_back((v >> i) & 1);
    return *this;
  }
  // A string of '0' and '1'; other characters are ignored.
  Bits& str(char const* s) {
    for (; *s; ++s)
      if (*s == '0' || *s == '1') bits_.push_back(*s == '1');
    return *this;
  }
  Bits& ue(unsigned long long v) {
    unsigned long long code = v + 1;
    unsigned z = 0;
    while ((code >> (z + 1)) != 0) ++z;
    u(z, 0);
    return u(z + 1, code);
  }
  Bits& se(long long v) { return ue(v > 0 ? 2 * static_cast<unsigned long long>(v) - 1 : 2 * static_cast<unsigned long long>(-v)); }
  Bits& trailing() {
    bits_.push_back(true);
    while (bits_.size() % 8) bits_.push_back(false);
    return *this;
  }
  size_t size() const { return bits_.size(); }
  // Zero bits fill the last byte.
  Bytes bytes() const {
    Bytes out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    return out;
  }

private:
  std::vector<bool> bits_;
};

// Emulation prevention: 03 after every 00 00 that precedes a byte up to 03.
inline Bytes escape(Bytes const& rbsp) {
  Bytes out;
  unsigned zeros = 0;
  for (unsigned char c : rbsp) {
    if (zeros >= 2 && c <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(c);
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return out;
}

// One NAL unit (header byte, escaped RBSP) after a four-byte start code.
inline Bytes nal(unsigned char header, Bytes const& rbsp) {
  Bytes out = {0, 0, 0, 1, header};
  Bytes esc = escape(rbsp);
  out.insert(out.end(), esc.begin(), esc.end());
  return out;
}

inline Bytes cat(std::vector<Bytes> const& parts) {
  Bytes out;
  for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A parser over a copy of bytes, cut into segments at the given offsets.
class Stream {
public:
  explicit Stream(Bytes data, std::vector<size_t> cuts = {}) : data_(std::move(data)) {
    size_t start = 0;
    cuts.push_back(data_.size());
    for (size_t c : cuts) {
      if (c < start || c > data_.size()) continue;
      segs_.push_back(simpleSgl_s{data_.data() + start, static_cast<uint64_t>(c - start)});
      start = c;
    }
    bcp_.setList(static_cast<unsigned>(segs_.size()), segs_.data());
  }
  DynamicBcp& bcp() { return bcp_; }

private:
  Bytes data_;
  std::vector<simpleSgl_s> segs_;
  DynamicBcp bcp_{"avctest::Stream", true};
};

// The bytes a parser still holds, read out.
inline Bytes rest(DynamicBcp& p) {
  p.pushBackCache();
  Bytes out(p.getUnparsedBytes());
  if (!out.empty()) out.resize(p.extractTo(out.data(), static_cast<unsigned>(out.size())));
  return out;
}

using vxtest::run;

inline bool have(char const* tool) { return !run(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

inline Bytes readBytes(std::string const& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  // Read at once into a buffer of the file's size: the files of these tests
  // run to megabytes of decoded pictures.
  long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  rewind(f);
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    out.resize(fread(out.data(), 1, out.size(), f));
  }
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline bool writeBytes(std::string const& path, Bytes const& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

// Black frames of AVC-Intra class 100 (1080 lines, 29.97 Hz) from x264,
// made once per run of the test program for the tests that read them: "" when
// ffmpeg failed.
inline constexpr unsigned kAvcIntra100BlackFrames = 4;
inline std::string avcIntra100BlackFrames() {
  return codectest::fixture("ai100black.h264", "-nostdin -f lavfi -i color=black:s=1920x1080:r=30000/1001 -frames:v " +
                                                   std::to_string(kAvcIntra100BlackFrames) +
                                                   " -pix_fmt yuv422p10le -c:v libx264 -avcintra-class 100 -f h264");
}

// One unit as trace_headers prints it: its title and its fields in order
// (a name that repeats keeps every value).
struct TraceUnit {
  std::string title;
  std::vector<std::pair<std::string, long long>> fields;

  // The first value of the field, or def.
  long long get(std::string const& name, long long def = -1) const {
    for (auto const& f : fields)
      if (f.first == name) return f.second;
    return def;
  }
  bool has(std::string const& name) const { return get(name, -12345) != -12345; }
  std::vector<long long> all(std::string const& name) const {
    std::vector<long long> v;
    for (auto const& f : fields)
      if (f.first == name) v.push_back(f.second);
    return v;
  }
};

// The units of "ffmpeg -bsf:v trace_headers" output, in stream order; the
// extradata copies of the parameter sets are left out.
inline std::vector<TraceUnit> traceUnits(std::string const& path) {
  std::string out = run("ffmpeg -hide_banner -nostdin -i '" + path +
                        "' -c copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<TraceUnit> units;
  bool extradata = false;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    size_t tag = line.find("[trace_headers @ ");
    if (tag == std::string::npos) continue;
    std::string body = line.substr(line.find("] ", tag) + 2);
    if (body.rfind("Extradata", 0) == 0) {
      extradata = true;
      continue;
    }
    if (body.rfind("Packet:", 0) == 0) {
      extradata = false;
      continue;
    }
    if (extradata) continue;
    if (!body.empty() && !isdigit(static_cast<unsigned char>(body[0]))) {
      units.push_back(TraceUnit{body, {}});
      continue;
    }
    // "<bit position> <name> <bits> = <value>"
    size_t eq = body.rfind(" = ");
    if (eq == std::string::npos || units.empty()) continue;
    size_t nameStart = body.find_first_not_of(' ', body.find(' '));
    size_t nameEnd = body.find(' ', nameStart);
    units.back().fields.emplace_back(body.substr(nameStart, nameEnd - nameStart),
                                     std::atoll(body.c_str() + eq + 3));
  }
  return units;
}

// The SPS, PPS and slice header units trace_headers prints for each of the
// streams, in order. ffmpeg runs once, over the streams joined into one
// file (at joined): each stream starts with its own parameter sets, so each
// reads as it would alone, and its share of the trace is counted by its NAL
// units of types 7, 8, 1 and 5. Should the joined trace not hold exactly
// those units in that order, each stream is traced on its own.
inline std::vector<std::vector<TraceUnit>> traceEach(std::vector<std::string> const& paths,
                                                     std::string const& joined) {
  static char const* const titles[] = {"Sequence Parameter Set", "Picture Parameter Set", "Slice Header"};
  auto kept = [](std::vector<TraceUnit> units) {
    std::vector<TraceUnit> out;
    for (TraceUnit& u : units)
      for (char const* t : titles)
        if (u.title == t) out.push_back(std::move(u));
    return out;
  };
  std::vector<std::vector<TraceUnit>> out;
  if (paths.size() == 1) {
    out.push_back(kept(traceUnits(paths[0])));
    return out;
  }
  std::vector<std::vector<char const*>> want;   // per stream, the titles of its units in order
  Bytes all;
  for (std::string const& path : paths) {
    Bytes b = readBytes(path);
    want.emplace_back();
    for (size_t i = 0; i + 3 < b.size(); ++i) {
      if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
      unsigned type = b[i + 3] & 0x1F;
      if (type == 7 || type == 8 || type == 1 || type == 5)
        want.back().push_back(titles[type == 7 ? 0 : type == 8 ? 1 : 2]);
    }
    all.insert(all.end(), b.begin(), b.end());
  }
  if (writeBytes(joined, all)) {
    std::vector<TraceUnit> trace = kept(traceUnits(joined));
    size_t next = 0;
    bool same = true;
    for (auto const& ofStream : want) {
      out.emplace_back();
      for (char const* t : ofStream) {
        same = same && next < trace.size() && trace[next].title == t;
        if (same) out.back().push_back(std::move(trace[next++]));
      }
    }
    if (same && next == trace.size()) return out;
  }
  out.clear();
  for (std::string const& path : paths) out.push_back(kept(traceUnits(path)));
  return out;
}

}  // namespace avctest
