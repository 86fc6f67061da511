// Helpers of the AVC media object tests: hand-made parameter sets, slices
// and access units with the offsets of what was written, the same stream
// with 4-byte length prefixes, opening files as AVC movies, and x264
// streams made by ffmpeg with what ffprobe says of them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avc_test_util.h"
#include "codecs_testutil.h"
#include "codecs/avc/avcmediafile.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "obuftest.h"
#include "streams/obuf.h"
#include "vxtest.h"

namespace avcmediatest {

using avctest::Bits;
using avctest::Bytes;

// An SPS; the defaults are a 1920x1088 progressive High 4:2:0 stream at
// level 4 with POC type 0 (8-bit lsb) and 4-bit frame_num.
struct SpsSpec {
  unsigned profile = 100, level = 40, chroma = 1;
  unsigned log2FrameNumMinus4 = 0, pocType = 0, log2PocLsbMinus4 = 4;
  unsigned refFrames = 2, widthMbsMinus1 = 119, heightMapUnitsMinus1 = 67;
  bool frameMbsOnly = true;
  bool crop = false;
  unsigned cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  bool vui = false, timing = false, fixedRate = true;
  unsigned numUnits = 1, timeScale = 50;

  Bytes rbsp() const {
    Bits b;
    b.u(8, profile).u(8, 0).u(8, level).ue(0);
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
      b.ue(chroma);
      if (chroma == 3) b.u(1, 0);
      b.ue(0).ue(0).u(1, 0).u(1, 0);
    }
    b.ue(log2FrameNumMinus4).ue(pocType);
    if (pocType == 0) b.ue(log2PocLsbMinus4);
    if (pocType == 1) b.u(1, 1).se(0).se(0).ue(0);
    b.ue(refFrames).u(1, 0).ue(widthMbsMinus1).ue(heightMapUnitsMinus1).u(1, frameMbsOnly ? 1 : 0);
    if (!frameMbsOnly) b.u(1, 0);
    b.u(1, 1).u(1, crop ? 1 : 0);
    if (crop) b.ue(cropLeft).ue(cropRight).ue(cropTop).ue(cropBottom);
    b.u(1, vui ? 1 : 0);
    if (vui) {
      b.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, timing ? 1 : 0);
      if (timing) b.u(32, numUnits).u(32, timeScale).u(1, fixedRate ? 1 : 0);
      b.u(1, 0).u(1, 0).u(1, 0).u(1, 0);
    }
    return b.trailing().bytes();
  }
};

inline Bytes ppsRbsp() { return Bits().ue(0).ue(0).u(1, 0).u(1, 0).ue(0).ue(26).ue(0).trailing().bytes(); }

// One picture's slice: 2 I, 0 P, 1 B (slice_type), with the fields the
// indexer reads; the slice data is filler bytes up to padTo bytes of RBSP.
struct SliceSpec {
  unsigned sliceType = 2;
  unsigned frameNum = 0;
  unsigned pocLsb = 0;
  bool idr = false;
  unsigned firstMb = 0;
  bool field = false, bottom = false;
  unsigned padTo = 0;
};

inline Bytes sliceRbsp(SliceSpec const& s, SpsSpec const& sps) {
  Bits b;
  b.ue(s.firstMb).ue(s.sliceType).ue(0).u(sps.log2FrameNumMinus4 + 4, s.frameNum);
  if (!sps.frameMbsOnly) {
    b.u(1, s.field ? 1 : 0);
    if (s.field) b.u(1, s.bottom ? 1 : 0);
  }
  if (s.idr) b.ue(0);
  if (sps.pocType == 0) b.u(sps.log2PocLsbMinus4 + 4, s.pocLsb);
  Bytes out = b.trailing().bytes();
  while (out.size() < s.padTo) out.push_back(0xA5);
  return out;
}

// An elementary stream written NAL unit by NAL unit, each after a
// four-byte start code; the offset of every unit is kept.
class Stream {
public:
  // Returns the unit's offset.
  size_t nal(unsigned char header, Bytes const& rbsp) {
    size_t at = bytes_.size();
    Bytes esc = avctest::escape(rbsp);
    Bytes unit(1, header);
    unit.insert(unit.end(), esc.begin(), esc.end());
    units_.push_back(unit);
    offsets_.push_back(at);
    bytes_.insert(bytes_.end(), {0, 0, 0, 1});
    bytes_.insert(bytes_.end(), unit.begin(), unit.end());
    return at;
  }
  size_t aud() { return nal(0x09, Bits().u(3, 7).trailing().bytes()); }
  size_t sps(SpsSpec const& s) { return nal(0x67, s.rbsp()); }
  size_t pps() { return nal(0x68, ppsRbsp()); }
  size_t sei() { return nal(0x06, Bits().u(8, 5).u(8, 1).u(8, 0x42).trailing().bytes()); }
  size_t slice(SliceSpec const& s, SpsSpec const& sps) {
    unsigned char header = s.idr ? 0x65 : (s.sliceType == 1 ? 0x01 : 0x21);
    return nal(header, sliceRbsp(s, sps));
  }
  // Appends raw bytes (no start code).
  void raw(Bytes const& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  Bytes const& annexB() const { return bytes_; }
  // The same units after 4-byte big-endian lengths (the offsets stay).
  Bytes lengthPrefixed() const {
    Bytes out;
    for (Bytes const& u : units_) {
      uint32_t n = static_cast<uint32_t>(u.size());
      out.insert(out.end(), {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                             static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
      out.insert(out.end(), u.begin(), u.end());
    }
    return out;
  }
  size_t size() const { return bytes_.size(); }

private:
  Bytes bytes_;
  std::vector<Bytes> units_;
  std::vector<size_t> offsets_;
};

// A stream of count samples of exactly size bytes each: an AUD and one
// slice (SPS and PPS in the first), I at the given samples, P elsewhere.
inline Bytes fixedSizeSamples(unsigned count, unsigned size, std::vector<unsigned> const& iSamples, SpsSpec const& sps) {
  Stream out;
  for (unsigned i = 0; i < count; ++i) {
    bool isI = std::find(iSamples.begin(), iSamples.end(), i) != iSamples.end();
    SliceSpec s;
    s.sliceType = isI ? 2 : 0;
    s.idr = i == 0;
    s.frameNum = i % 16;
    s.pocLsb = (2 * i) % 256;
    size_t before = out.size();
    Stream probe;
    probe.aud();
    if (i == 0) {
      probe.sps(sps);
      probe.pps();
    }
    size_t overhead = probe.size() + 5;
    s.padTo = size - static_cast<unsigned>(overhead);
    out.aud();
    if (i == 0) {
      out.sps(sps);
      out.pps();
    }
    out.slice(s, sps);
    EXPECT_EQ(out.size() - before, size) << "sample " << i;
  }
  return out.annexB();
}

inline std::string str(Bytes const& b) { return std::string(b.begin(), b.end()); }

// The AVC movie of an opener or writer, with its track, clip and lookup.
class Movie : public codectest::OpenedMovie<AvcMediaObj> {
public:
  using OpenedMovie::OpenedMovie;
  AvcMediaTrackDesc& track() const { return *obj_->getAvcTrack(); }
  AvcMediaClipDesc& clip() const { return track().getAvcClip(); }
  AvcMediaLookup& lookup() const { return *track().getAvcLookup(); }
};

inline AutoRefPtr<BasicFileIO> readFile(std::string const& path) { return codectest::openReadOnly(path, "avctest"); }

inline MediaObj* openAvc(std::string const& path, OpResult& r) { return AvcMediaObj::openReader(readFile(path), r); }

// A request for one sample.
struct Answer {
  bool ok;
  MediaSampleDesc sd;
  OpResult result;
};
inline Answer ask(AvcMediaLookup const& l, long long sample, bool adjusted = false) {
  Answer a;
  a.ok = l.getMediaOffset(MediaPlayReq(sample, 1, MediaAgent(), false, adjusted), a.sd, a.result);
  return a;
}

// Every sample the lookup can index: asks past the end.
inline void indexAll(AvcMediaLookup const& l) {
  Answer a = ask(l, 0x7FFFFFF0);
  EXPECT_FALSE(a.ok);
}

// Descriptors from and to text (tests/obuftest.h).
using obuftest::bytesOf;
using obuftest::ensurePools;
using obuftest::obufOf;

// ---- ffmpeg ----

inline bool haveFfmpeg() { return avctest::have("ffmpeg") && avctest::have("ffprobe"); }

// Runs ffmpeg quietly; whether the output file exists afterwards.
inline bool ffmpeg(std::string const& args, std::string const& out) {
  avctest::run("ffmpeg -nostdin -v error -y " + args + " '" + out + "' 2>&1");
  return vxtest::fileExists(out);
}

// One packet of "ffprobe -show_packets" (pos, size, key flag).
struct Packet {
  unsigned long long pos;
  unsigned size;
  bool key;
};
// One frame of "ffprobe -show_frames" in display order.
struct Frame {
  char type;
  unsigned codedNumber;
};
// The packets and the frames of a stream, from one run of ffprobe.
struct PacketsAndFrames {
  std::vector<Packet> packets;
  std::vector<Frame> frames;
};
inline PacketsAndFrames probePacketsAndFrames(std::string const& path) {
  std::string out = avctest::run(
      "ffprobe -v error -show_packets -show_frames -show_entries "
      "packet=pos,size,flags:frame=pict_type,coded_picture_number -of csv '" + path + "'");
  PacketsAndFrames v;
  for (std::string const& line : vxtest::linesOf(out)) {
    unsigned size = 0, n = 0;
    unsigned long long pos = 0;
    char flags[8] = {}, type = 0;
    if (sscanf(line.c_str(), "packet,%u,%llu,%7s", &size, &pos, flags) >= 2)
      v.packets.push_back({pos, size, flags[0] == 'K'});
    else if (sscanf(line.c_str(), "frame,%c,%u", &type, &n) == 2)
      v.frames.push_back({type, n});
  }
  return v;
}

// What ffprobe says of the stream: width, height, r_frame_rate,
// avg_frame_rate, pix_fmt, field_order.
struct StreamInfo {
  unsigned width = 0, height = 0, rateNum = 0, rateDen = 1, avgNum = 0, avgDen = 1;
  std::string pixFmt, fieldOrder;
};
inline StreamInfo probeStream(std::string const& path) {
  std::string out = avctest::run(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=width,height,r_frame_rate,avg_frame_rate,pix_fmt,field_order -of default=nw=1 '" + path + "'");
  StreamInfo s;
  for (std::string const& line : vxtest::linesOf(out)) {
    char text[64] = {};
    sscanf(line.c_str(), "width=%u", &s.width);
    sscanf(line.c_str(), "height=%u", &s.height);
    sscanf(line.c_str(), "r_frame_rate=%u/%u", &s.rateNum, &s.rateDen);
    sscanf(line.c_str(), "avg_frame_rate=%u/%u", &s.avgNum, &s.avgDen);
    if (sscanf(line.c_str(), "pix_fmt=%63s", text) == 1) s.pixFmt = text;
    if (sscanf(line.c_str(), "field_order=%63s", text) == 1) s.fieldOrder = text;
  }
  return s;
}

// The NAL units of an Annex B stream after 4-byte big-endian lengths (the
// zero bytes that end each unit, trailing zeros or the zero_byte of the next
// start code, left out).
inline Bytes toLengthPrefixed(Bytes const& in) {
  static unsigned char const code[3] = {0, 0, 1};
  auto next = [&](size_t from) {
    void const* hit = from < in.size() ? memmem(in.data() + from, in.size() - from, code, 3) : nullptr;
    return hit ? static_cast<size_t>(static_cast<unsigned char const*>(hit) - in.data()) : in.size();
  };
  Bytes out;
  out.reserve(in.size());
  for (size_t at = next(0); at < in.size();) {
    size_t start = at + 3, following = next(start), end = following;
    while (end > start && in[end - 1] == 0) --end;
    uint32_t n = static_cast<uint32_t>(end - start);
    out.insert(out.end(), {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                           static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    out.insert(out.end(), in.begin() + static_cast<long>(start), in.begin() + static_cast<long>(end));
    at = following;
  }
  return out;
}

// A file whose reads are watched: the furthest byte read and the bytes read
// in all.
class WatchedFile : public FsFileIO {
public:
  explicit WatchedFile(std::string const& path) : FsFileIO("avctest", path.c_str(), BasicIOTypes::ro) {}
  int read(unsigned long long offset, void* buf, int n) override {
    int got = FsFileIO::read(offset, buf, n);
    if (got > 0) {
      unsigned long long end = offset + static_cast<unsigned long long>(got);
      unsigned long long seen = furthest.load();
      while (end > seen && !furthest.compare_exchange_weak(seen, end)) {
      }
      total += static_cast<unsigned long long>(got);
    }
    return got;
  }
  using FsFileIO::read;

  std::atomic<unsigned long long> furthest{0};
  std::atomic<unsigned long long> total{0};
};

// x264 streams of the test source, made by one run of ffmpeg into dir: for
// each, a name, size, rate, duration and extra arguments, and the source
// filter (testsrc unless named). The source is RGB, from which x264 would
// make 4:4:4: 4:2:0 unless the arguments name a format.
struct Encode {
  std::string name, size, rate, t, extra, source = "testsrc";
};
inline std::vector<std::string> x264(vxtest::TempDir const& dir, std::vector<Encode> const& list) {
  std::string inputs, outputs;
  std::vector<std::string> out;
  for (Encode const& e : list) {
    out.push_back(dir / (e.name + ".h264"));
    std::string format = e.extra.find("-pix_fmt") == std::string::npos ? " -pix_fmt yuv420p " : " ";
    // Sources that end soon after the output (a run with endless ones
    // need not end with its outputs). A source with a filter chain takes
    // its size and rate from the first filter.
    std::string source = e.source;
    size_t chain = source.find(',');
    std::string head = source.substr(0, chain), tail = chain == std::string::npos ? "" : source.substr(chain);
    inputs += " -f lavfi -i \"" + head + "=s=" + e.size + ":r=" + e.rate + ":d=" +
              std::to_string(std::stod(e.t) + 0.1) + tail + "\"";
    // One thread an encoder: for a few small frames, x264's threads cost
    // more than they save.
    outputs += " -map " + std::to_string(out.size() - 1) + " -t " + e.t + format + "-threads 1 -c:v libx264 " +
               e.extra + " -f h264 '" + out.back() + "'";
  }
  EXPECT_EQ(avctest::run("ffmpeg -nostdin -v error -y" + inputs + outputs + " 2>&1"), "");
  return out;
}

// The copy of an Annex B file with 4-byte length prefixes, next to it.
inline std::string lengthPrefixedCopy(std::string const& path) {
  std::string out = path + ".len";
  avctest::writeBytes(out, toLengthPrefixed(avctest::readBytes(path)));
  return out;
}

inline MediaChromaSample chromaOf(std::string const& pixFmt) {
  if (pixFmt.rfind("yuv420", 0) == 0) return chroma420;
  if (pixFmt.rfind("yuv422", 0) == 0) return chroma422;
  if (pixFmt.rfind("yuv444", 0) == 0) return chroma444;
  return chromaNone;
}

// The clip's rate for ffprobe's rate of a stream, r_frame_rate and
// avg_frame_rate agreeing.
inline MediaVideoRate rateOf(StreamInfo const& info) {
  EXPECT_EQ(static_cast<unsigned long long>(info.rateNum) * info.avgDen,
            static_cast<unsigned long long>(info.avgNum) * info.rateDen);
  return info.rateDen ? MediaObj::getVideoRate(FixedPoint<16u>(static_cast<double>(info.rateNum) / info.rateDen))
                      : videoRateUnknown;
}

}  // namespace avcmediatest
