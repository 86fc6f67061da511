// A transport-stream movie from the opener, held outside the cache of open
// objects: it keeps the opener's result, holds the opener's reference and
// the one meant for the cache, and lets both go.
#pragma once

#include <string>

#include "bufferio/fsfileio.h"
#include "mpegts/tsmediafile.h"
#include "vxtest.h"

namespace tstest {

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
