// Helpers of the MPEG-2 tests: bytes in separately allocated segments under
// a bit chunk parser, bit strings of encoder output, and running ffmpeg.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs_testutil.h"
#include "streams/bitcoder.h"
#include "streams/bitparse.h"
#include "streams/datachunk.h"
#include "vxtest.h"

namespace mpegtest {

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A parser over the bytes, cut into segments of at most segSize bytes
// (0: one segment), each in its own heap block so that a read past any of
// them is caught.
class Segmented {
public:
  explicit Segmented(std::string const& data, size_t segSize = 0) {
    if (segSize == 0) segSize = data.size() ? data.size() : 1;
    for (size_t at = 0; at < data.size(); at += segSize) {
      size_t n = std::min(segSize, data.size() - at);
      pieces_.emplace_back(new unsigned char[n]);
      memcpy(pieces_.back().get(), data.data() + at, n);
      sgl_.push_back(simpleSgl_s{pieces_.back().get(), n});
    }
    parser_.setList(static_cast<unsigned>(sgl_.size()), sgl_.data());
  }
  // Segments of the given sizes, in turn, then the rest.
  Segmented(std::string const& data, std::vector<size_t> const& sizes) {
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
      size_t n = std::min(i < sizes.size() ? sizes[i] : data.size(), data.size() - at);
      if (n == 0) continue;
      pieces_.emplace_back(new unsigned char[n]);
      memcpy(pieces_.back().get(), data.data() + at, n);
      sgl_.push_back(simpleSgl_s{pieces_.back().get(), n});
      at += n;
    }
    parser_.setList(static_cast<unsigned>(sgl_.size()), sgl_.data());
  }
  BitChunkParser& parser() { return parser_; }

private:
  std::vector<std::unique_ptr<unsigned char[]>> pieces_;
  std::vector<simpleSgl_s> sgl_;
  BitChunkParser parser_;
};

// The bytes of a chunk list, which is deleted.
inline std::string take(DataChunk* list) {
  std::string out;
  for (DataChunk* c = list; c; c = c->getNext()) out.append(reinterpret_cast<char*>(c->getData()), c->getSize());
  delete list;
  return out;
}

// What the encoder holds, as bytes (the encoder is emptied).
inline std::string take(BitChunkEncoder& e) { return take(e.getList()); }

// The bits of data as '0' and '1', the first bit first.
inline std::string bitsOf(std::string const& data) {
  std::string out;
  for (unsigned char c : data)
    for (int b = 7; b >= 0; --b) out += (c >> b & 1) ? '1' : '0';
  return out;
}

// A bit string without blanks.
inline std::string squeeze(std::string const& bits) {
  std::string out;
  for (char c : bits)
    if (c != ' ') out += c;
  return out;
}

using vxtest::haveFfmpeg;

using vxtest::run;

// The trace_headers lines of each MPEG-2 stream, from the first sequence
// header of its packets on (the extradata copy left out). ffmpeg runs
// once, over the streams joined into one file (at joined): each stream
// starts with a sequence header, and its share of the trace is cut at the
// sequence headers it holds. Should the joined trace not hold as many as
// the streams, each stream is traced on its own.
inline std::vector<std::vector<std::string>> traceEach(std::vector<std::string> const& paths,
                                                       std::string const& joined) {
  auto packetLines = [](std::string const& path) {
    std::vector<std::string> lines;
    bool packets = false;
    for (std::string& l : vxtest::linesOf(
             run("ffmpeg -nostdin -hide_banner -i '" + path + "' -c copy -bsf:v trace_headers -f null - 2>&1"))) {
      packets = packets || l.find("] Packet: ") != std::string::npos;
      if (packets && l.find("[trace_headers @ ") != std::string::npos) lines.push_back(std::move(l));
    }
    return lines;
  };
  auto isSequence = [](std::string const& l) {
    return l.size() >= 17 && l.compare(l.size() - 17, 17, "] Sequence Header") == 0;
  };
  std::vector<std::vector<std::string>> out;
  if (paths.size() == 1) {
    out.push_back(packetLines(paths[0]));
    return out;
  }
  std::vector<size_t> ends;   // per stream, the sequence headers up to its end
  std::string all;
  for (std::string const& path : paths) {
    std::string b = vxtest::readFile(path);
    size_t n = 0;
    for (size_t at = b.find(std::string("\0\0\1\xB3", 4)); at != std::string::npos;
         at = b.find(std::string("\0\0\1\xB3", 4), at + 4))
      ++n;
    ends.push_back((ends.empty() ? 0 : ends.back()) + n);
    all += b;
  }
  vxtest::writeFile(joined, all);
  out.resize(paths.size());
  size_t seen = 0, k = 0;
  for (std::string& l : packetLines(joined)) {
    if (isSequence(l) && ++seen > ends[k])
      while (k + 1 < ends.size() && seen > ends[k]) ++k;
    out[k].push_back(std::move(l));
  }
  if (seen == ends.back() && k + 1 == ends.size()) return out;
  out.clear();
  for (std::string const& path : paths) out.push_back(packetLines(path));
  return out;
}

}  // namespace mpegtest
