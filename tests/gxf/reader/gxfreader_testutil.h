// Helpers of the GXF reader tests: a file in memory that counts its reads
// as operating-system reads and can be held at a gate, an agent that
// answers properties and records them, readers and streams over bytes or
// over ffmpeg-made files, and the independent walk's media packets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "gxf/reader/gxfio.h"
#include "gxf/reader/gxfstream.h"
#include "gxf_testutil.h"
#include "mxf/records/mxfagentanswer.h"

namespace gxfreadertest {

using namespace GxfTypes;
using gxftest::Bytes;

// Every read counts as one operating-system read.
class CountingFile : public memfile::MemFileIO {
public:
  explicit CountingFile(std::string data, std::string path = "mem.gxf") : MemFileIO(std::move(path), ro, std::move(data)) {}
  using MemFileIO::read;
  int read(unsigned long long off, void* buf, int n) override {
    ++reads;
    return MemFileIO::read(off, buf, n);
  }
  IoOpSummary getIoOpSummary() const override {
    IoOpSummary s;
    s.os.reads = reads.load();
    s.user.reads = reads.load();
    return s;
  }
  void append(std::string const& more) { setContents(contents() + more); }
  std::atomic<unsigned> reads{0};
};

// Answers each property by its id (1 when not told otherwise) and records
// every property it is given.
class AnsweringAgent : public IGenericProperties<MediaAgentPropId>, public MediaAgentAnswer {
public:
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId) const override {
    return GenericProperty<MediaAgentPropId>();
  }
  bool setProperty(GenericProperty<MediaAgentPropId> const& p) override { return answerProperty(p) != refused; }
  unsigned answerProperty(GenericProperty<MediaAgentPropId> const& p) override {
    std::lock_guard<std::mutex> l(mu);
    seen.push_back({static_cast<uint32_t>(p.propId()), p.uintValue()});
    if (static_cast<uint32_t>(p.propId()) == 6) return mayRead;
    if (static_cast<uint32_t>(p.propId()) == 0x70000003) return readOps;
    return accepted;
  }
  std::vector<std::pair<uint32_t, unsigned>> given(uint32_t id) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::pair<uint32_t, unsigned>> out;
    for (auto const& s : seen)
      if (s.first == id) out.push_back(s);
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<uint32_t, unsigned>> seen;
  unsigned mayRead = accepted;
  unsigned readOps = accepted;
};

inline std::string asString(Bytes const& b) { return std::string(b.begin(), b.end()); }

struct Reader {
  explicit Reader(std::string data) : file(new CountingFile(std::move(data))), io(new GxfIo(AutoRefPtr<BasicFileIO>(file))) {}
  explicit Reader(Bytes const& data) : Reader(asString(data)) {}
  CountingFile* file;
  AutoRefPtr<GxfIo> io;
};

// A reader and its opened stream over a file's bytes.
struct Opened : Reader {
  explicit Opened(std::string data, MediaAgent agent = MediaAgent()) : Reader(std::move(data)) {
    stream = io->openStream(agent, result);
  }
  OpResult result;
  AutoRefPtr<GxfStream> stream;
};

// The walk's media packets, in file order.
struct WalkPacket {
  unsigned long long offset;
  unsigned length;
  unsigned mediaType, track, field, timeline;
  std::string info;
};
inline std::vector<WalkPacket> walkMedia(std::string const& path) {
  std::vector<WalkPacket> out;
  for (std::string const& line : gxftest::walkOracle(path)) {
    std::istringstream in(line);
    WalkPacket p{};
    unsigned type = 0;
    in >> p.offset >> type >> p.length;
    if (type != 0xBF) continue;
    std::string item;
    while (in >> item) {
      auto eq = item.find('=');
      if (eq == std::string::npos) continue;
      std::string k = item.substr(0, eq), v = item.substr(eq + 1);
      if (k == "mt") p.mediaType = std::stoul(v);
      else if (k == "trk") p.track = std::stoul(v);
      else if (k == "f") p.field = std::stoul(v);
      else if (k == "tl") p.timeline = std::stoul(v);
      else if (k == "info") p.info = v;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace gxfreadertest
