// Recording into clips in tests: an ffmpeg-made MPEG-2 elementary stream
// cut into pictures with their coding types, PCM frames, buffers, new
// clips with their streams added, and the placements read back from the
// "record" trace.
#pragma once

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipprerecord.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "obuftest.h"
#include "vxtest.h"

namespace cliprec {

struct Picture {
  std::string bytes;
  SampleCodingType type = codingUnknown;
};

// Cuts an elementary stream into pictures: each starts at the sequence,
// GOP or picture start code that follows the previous picture's slices.
inline std::vector<Picture> splitPictures(std::string const& es) {
  std::vector<size_t> codes;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) codes.push_back(i);
  std::vector<Picture> out;
  size_t start = 0;
  bool sawSlice = false;
  for (size_t c : codes) {
    unsigned char const code = static_cast<unsigned char>(es[c + 3]);
    bool const header = code == 0x00 || code == 0xB3 || code == 0xB8;
    if (header && sawSlice) {
      out.push_back({es.substr(start, c - start), codingUnknown});
      start = c;
      sawSlice = false;
    }
    if (code >= 0x01 && code <= 0xAF) sawSlice = true;
  }
  if (sawSlice) out.push_back({es.substr(start), codingUnknown});
  for (Picture& p : out) {
    size_t at = 0;
    while ((at = p.bytes.find(std::string("\0\0\1\0", 4), at)) != std::string::npos && at + 5 < p.bytes.size()) {
      unsigned v = static_cast<unsigned char>(p.bytes[at + 4]) << 8 | static_cast<unsigned char>(p.bytes[at + 5]);
      p.type = static_cast<SampleCodingType>((v >> 3) & 7);
      break;
    }
  }
  return out;
}

// A 25 Hz MPEG-2 source of 40 frames (GOPs of 12, two B pictures) and its
// pictures, made once per program.
struct Source {
  bool ok = false;
  std::string path;
  std::vector<Picture> pictures;
};

inline Source const& mpegSource() {
  static std::unique_ptr<vxtest::TempDir> dir;
  static Source const source = [] {
    Source s;
    if (!vxtest::haveFfmpeg()) return s;
    dir = std::make_unique<vxtest::TempDir>();
    s.path = *dir / "src.m2v";
    int rc = system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 40 "
                     "-c:v mpeg2video -g 12 -bf 2 -b:v 2M -f mpeg2video " + s.path).c_str());
    if (rc != 0 || !vxtest::fileExists(s.path)) return s;
    s.pictures = splitPictures(vxtest::readFile(s.path));
    s.ok = s.pictures.size() == 40;
    return s;
  }();
  return source;
}

inline vendrix_OBUF* bufOf(std::string const& bytes) { return obuftest::obufOf(bytes); }

inline ClipRecordReq request(VxPlrTrackType type, unsigned num, long long frame, SampleCodingType coding,
                             unsigned size) {
  return ClipRecordReq(type, num, frame, SampleInfo(coding, 0, size));
}

inline ClipMediaDesc mpegDesc(unsigned nB, unsigned nP) {
  ClipMediaDesc d(vxStrTypeMpeg, 0, 0);
  d.embed = true;
  d.video.width = 352;
  d.video.height = 288;
  d.video.bitrate = 2000000;
  d.video.vsr = vxVsr420;
  d.video.nB = static_cast<uint8_t>(nB);
  d.video.nP = static_cast<uint8_t>(nP);
  return d;
}

inline ClipMediaDesc pcmDesc(unsigned channels, unsigned bits) {
  ClipMediaDesc d(vxStrTypeAudio, 0, channels);
  d.embed = true;
  d.audio.sampleRate = 48000;
  d.audio.bits = bits;
  return d;
}

// A new 25 Hz clip with the streams added and the set completed.
inline bool makeClip(CClipFile& clip, std::string const& path, ZiRozidFileType type,
                     std::vector<ClipMediaDesc> const& streams) {
  if (!clip.create(path.c_str(), true, vxFrmRate25, nullptr, type)) return false;
  for (ClipMediaDesc const& d : streams)
    if (!clip.addMedia(d)) return false;
  clip.addMediaComplete();
  return true;
}

inline MediaTrackDesc* movieTrack(CClipFile& clip, VxPlrTrackType type, unsigned n) {
  MediaObj::ScopeHold hold = clip.getObj();
  return hold.valid() ? hold->getTrack(encodeMte(toMediaDataType(type), n)) : nullptr;
}

// The value of a property of a movie track; -1 when it has none.
inline long long trackProperty(CClipFile& clip, VxPlrTrackType type, unsigned n, MediaPropertyEnum::Name name) {
  MediaTrackDesc* t = movieTrack(clip, type, n);
  MediaProperty const* p = t ? t->getProperty(name) : nullptr;
  return p ? static_cast<long long>(p->uintValue()) : -1;
}

// One placement read from the "record" trace.
struct Placed {
  long long frame;
  unsigned size;
  bool operator==(Placed const& o) const { return frame == o.frame && size == o.size; }
};

// The placements of each track ("video0", "audio1") in trace order.
inline std::map<std::string, std::vector<Placed>> placements(std::string const& log) {
  std::map<std::string, std::vector<Placed>> out;
  static std::regex const line(R"(\.addSamples\(\{(\w+?)(\d+),.(-?\d+),\d+,(\d+),)");
  for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i)
    out[(*i)[1].str() + (*i)[2].str()].push_back({std::stoll((*i)[3].str()), static_cast<unsigned>(std::stoul((*i)[4].str()))});
  return out;
}

inline std::vector<long long> framesOf(std::vector<Placed> const& placed) {
  std::vector<long long> out;
  for (Placed const& p : placed) out.push_back(p.frame);
  return out;
}

inline std::vector<long long> range(long long from, long long to) {
  std::vector<long long> out;
  for (long long f = from; f <= to; ++f) out.push_back(f);
  return out;
}

}  // namespace cliprec
