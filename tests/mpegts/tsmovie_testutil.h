// Transport-stream movies in tests: a movie from the opener, held outside
// the cache of open objects (it keeps the opener's result, holds the
// opener's reference and the one meant for the cache, and lets both go),
// and ffmpeg's access units of a stream to compare its pictures with.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mpegts/tsmediafile.h"
#include "vxtest.h"

namespace tstest {

// The video's access units as ffmpeg copies them, split by ffprobe's
// packet sizes; none when the two disagree.
inline std::vector<std::string> ffmpegAccessUnits(std::string const& ts) {
  std::string const copy = ts + ".video";
  vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:v -c copy -f data '" + copy + "'");
  std::string const bytes = vxtest::readFile(copy);
  std::istringstream in(
      vxtest::run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + ts + "'"));
  std::vector<std::string> units;
  size_t at = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    size_t const n = std::strtoul(line.c_str(), nullptr, 10);
    if (n == 0 || at + n > bytes.size()) return {};
    units.push_back(bytes.substr(at, n));
    at += n;
  }
  return units;
}

class OpenedMovie {
public:
  explicit OpenedMovie(MediaObj* obj) : m_obj(static_cast<TsMediaObj*>(obj)), m_success(obj != nullptr) {}
  explicit OpenedMovie(std::string const& path) {
    OpResult r;
    m_obj = static_cast<TsMediaObj*>(TsMediaObj::openReader(
        AutoRefPtr<BasicFileIO>(new FsFileIO("ts test", path.c_str(), BasicIOTypes::ro)), r));
    m_success = r.success();
    m_code = r.getCode();
    m_note = vxtest::textOf(r);
    r.discard();
  }
  ~OpenedMovie() {
    if (!m_obj) return;
    m_obj->release();
    m_obj->release();
    MediaObj::flushAll(nullptr);
  }
  OpenedMovie(OpenedMovie const&) = delete;
  OpenedMovie& operator=(OpenedMovie const&) = delete;

  TsMediaObj* operator->() const { return m_obj; }
  TsMediaObj* get() const { return m_obj; }
  // The opener's result.
  bool success() const { return m_success; }
  int code() const { return m_code; }
  std::string const& note() const { return m_note; }

  TsMediaTrackDesc& track(unsigned i) const { return *static_cast<TsMediaTrackDesc*>(m_obj->getTrack(i)); }
  MediaClipDesc& clip(unsigned track) const { return *m_obj->getTrack(track)->getClip(0); }
  unsigned long long length(unsigned track) const { return clip(track).getLength(); }

private:
  TsMediaObj* m_obj = nullptr;
  bool m_success = false;
  int m_code = 0;
  std::string m_note;
};

// Samples n to n + count - 1 of a track as a host reads them: placed with
// getMediaOffset, then read with vsRead.
struct Block {
  bool ok = false;
  unsigned count = 0;   // samples placed
  std::string bytes;
  std::string note;
};
inline Block readBlock(OpenedMovie const& m, unsigned track, long long n, unsigned count) {
  Block b;
  MediaSampleInMovie s;
  OpResult r;
  if (!m.clip(track).getMediaOffset(MediaPlayReq(n, count, MediaAgent(), false), s, r)) {
    b.note = vxtest::textOf(r);
    r.discard();
    return b;
  }
  r.discard();
  b.count = s.sampleCount;
  MediaIoBuf buf;
  OpResult read = m->vsRead(s, buf);
  b.ok = read.success();
  b.note = vxtest::textOf(read);
  read.discard();
  if (b.ok) b.bytes.assign(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  return b;
}

}  // namespace tstest
