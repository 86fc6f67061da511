// Helpers of the read tests over movies made by ffmpeg: ffprobe's packets,
// the bytes a packet has in the file, the parameter sets of the movie's
// "avcC", and an object over a movie that reads its clips' samples both
// ways.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/basicfileio.h"
#include "foundation/bridge.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "qtassembly_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "streams/obuf.h"
#include "vxtest.h"

namespace qtreadtest {

struct Packet {
  unsigned long long pos = 0;
  unsigned size = 0;
  bool key = false;
  bool discarded = false;  // before the edit: decoded, never shown
  long long dts = 0;
};

// ffprobe's packets of one stream ("a", "v" or an index) in decode order,
// all of them: those before the edit have negative times.
inline std::vector<Packet> packetsOf(std::string const& path, std::string const& stream) {
  std::vector<Packet> out;
  std::istringstream in(vxtest::run("ffprobe -v error -select_streams " + stream +
                                    " -show_entries packet=dts,size,pos,flags -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    Packet p;
    char flags[8] = {};
    long long size = 0;
    if (sscanf(line.c_str(), "%lld,%lld,%llu,%7s", &p.dts, &size, &p.pos, flags) != 4) continue;
    p.size = static_cast<unsigned>(size);
    p.key = flags[0] == 'K';
    p.discarded = flags[1] == 'D';
    out.push_back(p);
  }
  return out;
}

// The packets the edit list shows: those ffprobe does not mark as
// discarded (a picture shown first may have a negative decode time).
inline std::vector<Packet> shownPacketsOf(std::string const& path, std::string const& stream) {
  std::vector<Packet> out;
  for (Packet const& p : packetsOf(path, stream))
    if (!p.discarded) out.push_back(p);
  return out;
}

inline std::string fileRange(std::string const& path, unsigned long long pos, unsigned size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(pos));
  std::string s(size, '\0');
  in.read(&s[0], size);
  return s;
}

// The first SPS and PPS of the file's "avcC", each behind a length field
// of the NAL length size: what a reader puts ahead of a key frame; empty
// when the file has no whole "avcC".
inline std::string avcParameterSets(std::string const& file) {
  size_t const at = file.find("avcC");
  if (at == std::string::npos || at + 12 > file.size()) return "";
  auto byte = [&](size_t i) { return static_cast<unsigned char>(file[at + 4 + i]); };
  unsigned const lengthSize = (byte(4) & 3) + 1;
  unsigned const sps = byte(6) << 8 | byte(7);
  if (at + 4 + 8 + sps + 3 > file.size()) return "";
  unsigned const pps = byte(8 + sps + 1) << 8 | byte(8 + sps + 2);
  if (at + 4 + 8 + sps + 3 + pps > file.size()) return "";
  auto withLength = [&](size_t from, unsigned n) {
    std::string s;
    for (unsigned i = lengthSize; i-- > 0;) s += static_cast<char>(n >> (8 * i));
    return s + file.substr(at + 4 + from, n);
  };
  return withLength(8, sps) + withLength(8 + sps + 3, pps);
}

inline unsigned avcParameterBytes(std::string const& file) {
  return static_cast<unsigned>(avcParameterSets(file).size());
}

// Collects the completions of asynchronous reads.
class Sink {
public:
  struct Got {
    std::string bytes;
    int error;            // -1: none came
    void const* tag;
  };
  Sink() : anchor(*this, &Sink::done) {}
  bool done(BasicIOTypes::ReadNotify const& n) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_got.push_back({obuftest::bytesOf(n.obuf), n.error, n.tag});
    if (n.obuf) obufFree(n.obuf);
    m_cv.notify_all();
    return true;
  }
  // The next completion, whatever its tag.
  Got nextGot() {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_cv.wait_for(hold, std::chrono::seconds(20), [&] { return !m_got.empty(); })) return {"", -1, nullptr};
    Got got = m_got.front();
    m_got.erase(m_got.begin());
    return got;
  }
  // The next completion: bytes and error (-1: none came).
  std::pair<std::string, int> next() {
    Got got = nextGot();
    return {got.bytes, got.error};
  }
  BridgeAnchor<Sink, BasicIOTypes::ReadNotify const&, bool> anchor;

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Got> m_got;
};

struct ReadMovie {
  explicit ReadMovie(std::string const& p) : path(p) {
    tree = std::make_unique<qtassemblytest::TreeObj>(
        AutoRefPtr<BasicFileIO>(new FsFileIO("QTMO", p.c_str(), BasicIOTypes::rw)), false);
    EXPECT_TRUE(tree->assemble());
  }
  bool place(unsigned track, unsigned long long sample, unsigned count, MediaSampleInMovie& where) {
    QtMediaClipDesc* clip = tree->clip(track);
    OpResult r;
    bool const ok = clip && clip->getMediaOffset(MediaPlayReq(static_cast<long long>(sample), count, MediaAgent(), false),
                                                 where, r);
    r.discard();
    return ok;
  }
  std::string vs(MediaSampleInMovie const& where, int* code = nullptr) {
    MediaIoBuf buf;
    OpResult r = tree->obj().vsRead(where, buf);
    if (code) *code = r.getCode();
    r.discard();
    return r ? std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()) : std::string();
  }
  std::pair<std::string, int> va(MediaSampleInMovie const& where) {
    OpResult r = tree->obj().vaRead(MediaReadReq(sink.anchor, 0, nullptr, false, false, where));
    if (!r) {
      int const code = r.getCode();
      r.discard();
      return {"", code + 1000};
    }
    return sink.next();
  }
  std::string path;
  std::unique_ptr<qtassemblytest::TreeObj> tree;
  Sink sink;
};

}  // namespace qtreadtest
