// Helpers of the elementary-stream tests: a bit writer for hand-made
// headers, the headers themselves, streams made by ffmpeg once per test
// program, and cutting and splicing streams at their pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mpeg_testutil.h"
#include "vxtest.h"

namespace mpegestest {

// Bits appended most significant first; whole bytes out.
class Bits {
public:
  Bits& put(unsigned n, unsigned long long v) {
    for (unsigned i = n; i-- > 0;) bit((v >> i) & 1);
    return *this;
  }
  Bits& bytes(std::string const& s) {
    for (unsigned char c : s) put(8, c);
    return *this;
  }
  // Zero bits to the byte boundary.
  Bits& align() {
    while (m_count % 8) bit(0);
    return *this;
  }
  std::string str() {
    align();
    return m_out;
  }

private:
  void bit(unsigned b) {
    if (m_count % 8 == 0) m_out.push_back(0);
    if (b) m_out.back() = static_cast<char>(m_out.back() | (0x80 >> (m_count % 8)));
    ++m_count;
  }
  std::string m_out;
  unsigned long long m_count = 0;
};

inline std::string startCode(unsigned code) { return mpegtest::bytes({0, 0, 1, static_cast<int>(code)}); }

struct Seq {
  unsigned h = 176, v = 144, aspect = 2, rate = 3, brValue = 37500, vbv = 112;
  bool constrained = false;
  std::string intra, nonIntra;   // 64 bytes in coded order when loaded
};
inline std::string seqHeader(Seq const& s) {
  Bits b;
  b.put(12, s.h).put(12, s.v).put(4, s.aspect).put(4, s.rate).put(18, s.brValue).put(1, 1).put(10, s.vbv);
  b.put(1, s.constrained).put(1, !s.intra.empty()).bytes(s.intra).put(1, !s.nonIntra.empty()).bytes(s.nonIntra);
  return startCode(0xB3) + b.str();
}

struct SeqExt {
  unsigned pli = 0x48, chroma = 1, hExt = 0, vExt = 0, brExt = 0, vbvExt = 0, n = 0, d = 0;
  bool progressive = true, lowDelay = false;
};
inline std::string seqExt(SeqExt const& e) {
  Bits b;
  b.put(4, 1).put(8, e.pli).put(1, e.progressive).put(2, e.chroma).put(2, e.hExt).put(2, e.vExt).put(12, e.brExt);
  b.put(1, 1).put(8, e.vbvExt).put(1, e.lowDelay).put(2, e.n).put(5, e.d);
  return startCode(0xB5) + b.str();
}

// 25 bits of time code: drop, hours, minutes, marker, seconds, pictures.
inline std::string gop(unsigned h, unsigned m, unsigned s, unsigned f, bool drop, bool closed, bool broken) {
  Bits b;
  b.put(1, drop).put(5, h).put(6, m).put(1, 1).put(6, s).put(6, f).put(1, closed).put(1, broken);
  return startCode(0xB8) + b.str();
}

inline std::string picture(unsigned tr, unsigned type, unsigned vbvDelay = 0xFFFF) {
  Bits b;
  b.put(10, tr).put(3, type).put(16, vbvDelay);
  if (type == 2 || type == 3) b.put(1, 0).put(3, 7);
  if (type == 3) b.put(1, 0).put(3, 7);
  b.put(1, 0);
  return startCode(0x00) + b.str();
}

struct PictExt {
  unsigned f[4] = {15, 15, 15, 15};
  unsigned dc = 2, structure = 3;
  bool tff = true, fpfd = true, cmv = false, qst = true, ivf = true, as = false, rff = false, c420 = true;
  bool progressive = true;
};
inline std::string pictExt(PictExt const& e) {
  Bits b;
  b.put(4, 8);
  for (unsigned f : e.f) b.put(4, f);
  b.put(2, e.dc).put(2, e.structure).put(1, e.tff).put(1, e.fpfd).put(1, e.cmv).put(1, e.qst).put(1, e.ivf);
  b.put(1, e.as).put(1, e.rff).put(1, e.c420).put(1, e.progressive).put(1, 0);
  return startCode(0xB5) + b.str();
}

// A slice start code and a few bytes of (meaningless) slice data.
inline std::string slice(unsigned n) { return startCode(n) + mpegtest::bytes({0x12, 0x34, 0x56, 0x78}); }

inline std::string userData(std::string const& body) { return startCode(0xB2) + body; }

// A whole hand-made MPEG-2 I frame: sequence header and extension, GOP,
// picture and picture coding extension, user data, two slices.
inline std::string frame(std::string const& ud = "", Seq const& s = Seq(), SeqExt const& e = SeqExt(),
                         unsigned type = 1) {
  return seqHeader(s) + seqExt(e) + gop(1, 2, 3, 4, false, true, false) + picture(0, type) + pictExt(PictExt()) + ud +
         slice(1) + slice(2);
}

// A buffer of exactly the string's bytes on the heap, so that a read or
// write past either end is caught.
class Buffer {
public:
  explicit Buffer(std::string const& s) : m_size(s.size()), m_data(new unsigned char[s.size() ? s.size() : 1]) {
    memcpy(m_data.get(), s.data(), s.size());
  }
  unsigned char* data() { return m_data.get(); }
  unsigned size() const { return static_cast<unsigned>(m_size); }
  std::string str() const { return std::string(reinterpret_cast<char const*>(m_data.get()), m_size); }

private:
  size_t m_size;
  std::unique_ptr<unsigned char[]> m_data;
};

// The offsets of every start code prefix.
inline std::vector<size_t> startCodes(std::string const& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at.push_back(i);
  return at;
}

// The stream's samples as the picture index cuts them: from the first
// start code after a picture to the next such start code.
inline std::vector<std::pair<size_t, size_t>> samplesOf(std::string const& s) {
  std::vector<std::pair<size_t, size_t>> out;
  std::vector<size_t> at = startCodes(s);
  size_t begin = std::string::npos;
  bool picture = false;
  for (size_t p : at) {
    unsigned code = static_cast<unsigned char>(s[p + 3]);
    bool opens = code == 0xB3 || code == 0xB8 || code == 0x00;
    if (opens && picture) {
      out.push_back({begin, p - begin});
      begin = std::string::npos;
      picture = false;
    }
    if (opens && begin == std::string::npos) begin = p;
    if (code == 0x00) picture = true;
  }
  if (picture) out.push_back({begin, s.size() - begin});
  return out;
}

// The stream with bytes(i) inserted behind the picture coding extension of
// picture i (before the next start code).
inline std::string spliceAfterPictExt(std::string const& s, std::function<std::string(unsigned)> const& bytes) {
  std::vector<size_t> at = startCodes(s);
  std::string out;
  size_t copied = 0;
  unsigned picture = 0;
  bool afterPicture = false;
  for (size_t k = 0; k < at.size(); ++k) {
    unsigned code = static_cast<unsigned char>(s[at[k] + 3]);
    if (code == 0x00) afterPicture = true;
    if (code == 0xB5 && afterPicture && (static_cast<unsigned char>(s[at[k] + 4]) >> 4) == 8) {
      size_t end = k + 1 < at.size() ? at[k + 1] : s.size();
      out += s.substr(copied, end - copied);
      out += bytes(picture++);
      copied = end;
      afterPicture = false;
    }
  }
  return out + s.substr(copied);
}

// Streams made by ffmpeg once per test program, by name.
class Streams {
public:
  static Streams& get() {
    static Streams s;
    return s;
  }
  // The path of the stream made with these ffmpeg output options from a
  // test pattern ("" when ffmpeg failed).
  std::string path(std::string const& name, std::string const& input, std::string const& options) {
    auto it = m_made.find(name);
    if (it != m_made.end()) return it->second;
    std::string p = m_dir / name;
    std::string cmd = "ffmpeg -v error -y -f lavfi -i " + input + " " + options + " " + p + " 2>&1";
    std::string out = mpegtest::run(cmd);
    if (!vxtest::fileExists(p) || !out.empty()) p.clear();
    m_made[name] = p;
    return p;
  }
  // The paths of several streams (name, input, options), the ones not made
  // yet made by one run of ffmpeg: their inputs must end (a run with
  // endless sources need not end with its outputs).
  struct Spec {
    std::string name, input, options;
  };
  std::vector<std::string> paths(std::vector<Spec> const& specs) {
    std::string inputs, outputs;
    std::vector<std::string> making;
    for (Spec const& s : specs) {
      if (m_made.count(s.name)) continue;
      making.push_back(s.name);
      inputs += " -f lavfi -i " + s.input;
      outputs += " -map " + std::to_string(making.size() - 1) + " " + s.options + " " + m_dir / s.name;
    }
    if (!making.empty()) {
      bool ok = mpegtest::run("ffmpeg -v error -y" + inputs + outputs + " 2>&1").empty();
      for (std::string const& name : making) {
        std::string p = m_dir / name;
        m_made[name] = ok && vxtest::fileExists(p) ? p : "";
      }
    }
    std::vector<std::string> out;
    for (Spec const& s : specs) out.push_back(m_made[s.name]);
    return out;
  }
  std::string bytes(std::string const& name, std::string const& input, std::string const& options) {
    std::string p = path(name, input, options);
    return p.empty() ? std::string() : vxtest::readFile(p);
  }
  std::string dir() const { return m_dir.path(); }

private:
  vxtest::TempDir m_dir;
  std::map<std::string, std::string> m_made;
};

// A small progressive 4:2:0 stream with B pictures: I P B B P B B ...
inline std::string smallGop(unsigned frames = 30, std::string const& rate = "25") {
  return Streams::get().bytes("gop" + std::to_string(frames) + "_" + rate + ".m2v",
                              "testsrc=size=176x144:rate=" + rate,
                              "-frames:v " + std::to_string(frames) +
                                  " -c:v mpeg2video -g 12 -bf 2 -f mpeg2video");
}

}  // namespace mpegestest
