// AvcEs over 1,000 x264 frames against memcpy of the same frames, in the
// same run:
//   - the queries of a caption and time code reader: per frame, Reset,
//     GetClosedCaption (which parses the frame) and GetTimecode;
//   - the editor: per frame, Reset, AddTimecode, CauterizeSeiBuffer and
//     WriteNalUnits (the spliced list; no frame bytes are copied).
// ffmpeg and x264 make the frames (320x240, 25 Hz, picture timing on,
// delimiters, no B-frames); this program replaces x264's picture timing
// unit with an SEI unit of its own bit writer holding a picture timing
// message with the frame's time code and an A/53 caption message
// (94 20 / 80 80), writes the stream with plain pwrite and reads it back
// with pread. The answers are checked against what was written. Each
// iteration times both sides over all frames; the ratio is library / memcpy
// (the memcpy side copies every frame once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/avc/avces.h"

namespace avces_bench {

typedef std::vector<unsigned char> Bytes;
constexpr unsigned kFrames = 1000;

std::string benchDir() {
  for (char const* v : {"VX_BENCH_DIR", "TMPDIR"})
    if (char const* d = getenv(v); d && *d) return d;
  return "/tmp";
}

// Bits, most significant first.
struct BitWriter {
  Bytes out;
  unsigned bits = 0;
  BitWriter& put(unsigned n, unsigned v) {
    for (unsigned i = n; i-- > 0;) {
      if (bits % 8 == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= static_cast<unsigned char>(0x80 >> (bits % 8));
      ++bits;
    }
    return *this;
  }
};

struct Timecode {
  unsigned h, m, s, f;
};

Timecode timecodeOf(unsigned frame) { return {10, 1 + frame / 1500, frame / 25 % 60, frame % 25}; }

// pic_timing without HRD delays (time_offset_length 24): a frame with a
// full time code, then the payload's alignment bits.
Bytes picTimingPayload(unsigned frame) {
  Timecode tc = timecodeOf(frame);
  BitWriter w;
  w.put(4, 0).put(1, 1).put(2, 0).put(1, 0).put(5, 0);  // pic_struct, clock_timestamp_flag, ct_type, nuit, counting
  w.put(1, 1).put(1, 0).put(1, 0);                      // full_timestamp, discontinuity, cnt_dropped
  w.put(8, tc.f).put(6, tc.s).put(6, tc.m).put(5, tc.h).put(24, 0);
  if (w.bits % 8) w.put(1, 1);
  while (w.bits % 8) w.put(1, 0);
  return w.out;
}

// An SEI unit with a four-byte start code: pic_timing and x264's A/53
// caption message, escaped.
Bytes seiUnit(unsigned frame) {
  Bytes rbsp = {1};
  Bytes pt = picTimingPayload(frame);
  rbsp.push_back(static_cast<unsigned char>(pt.size()));
  rbsp.insert(rbsp.end(), pt.begin(), pt.end());
  static unsigned char const cc[] = {0x04, 0x11, 0xB5, 0x00, 0x31, 0x47, 0x41, 0x39, 0x34, 0x03,
                                     0x42, 0x00, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80, 0xFF};
  rbsp.insert(rbsp.end(), cc, cc + sizeof cc);
  rbsp.push_back(0x80);
  Bytes out = {0, 0, 0, 1, 0x06};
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

struct Input {
  std::string error;
  Bytes data;                      // the stream as read back with pread
  std::vector<simpleSgl_s> frames; // one entry per access unit
};

// The x264 stream with our SEI in place of x264's picture timing, written
// and read back; frames start at their delimiters.
Input const& input() {
  static Input* in = [] {
    auto* r = new Input;
    std::string dir = benchDir(), made = dir + "/avces_bench_x264.h264", path = dir + "/avces_bench.h264";
    std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=s=320x240:r=25 -frames:v " +
                      std::to_string(kFrames) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 "
                      "-x264-params pic-struct=1:aud=1 -f h264 '" + made + "' 2>&1";
    if (system(cmd.c_str()) != 0) {
      r->error = "ffmpeg could not make the x264 frames";
      return r;
    }
    Bytes x264;
    int fd = open(made.c_str(), O_RDONLY);
    off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
    if (size > 0) {
      x264.resize(static_cast<size_t>(size));
      if (pread(fd, x264.data(), x264.size(), 0) != size) x264.clear();
    }
    if (fd >= 0) close(fd);
    unlink(made.c_str());
    // Units by 00 00 01; a zero before it belongs to a four-byte start code.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < x264.size(); ++i)
      if (x264[i] == 0 && x264[i + 1] == 0 && x264[i + 2] == 1) starts.push_back(i);
    Bytes stream;
    std::vector<size_t> frameStarts;
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] : x264.size();
      if (k + 1 < starts.size() && x264[end - 1] == 0) --end;
      unsigned char header = x264[starts[k] + 3];
      unsigned type = header & 0x1F;
      if (type == 9) frameStarts.push_back(stream.size());
      if (type == 6 && x264[starts[k] + 4] == 1) {   // x264's picture timing
        Bytes sei = seiUnit(static_cast<unsigned>(frameStarts.size() - 1));
        stream.insert(stream.end(), sei.begin(), sei.end());
        continue;
      }
      stream.insert(stream.end(), {0, 0, 0, 1});
      stream.insert(stream.end(), x264.begin() + starts[k] + 3, x264.begin() + end);
    }
    if (frameStarts.size() != kFrames) {
      r->error = "x264 did not give " + std::to_string(kFrames) + " frames";
      return r;
    }
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && pwrite(fd, stream.data(), stream.size(), 0) == static_cast<ssize_t>(stream.size());
    r->data.resize(stream.size());
    ok = ok && pread(fd, r->data.data(), r->data.size(), 0) == static_cast<ssize_t>(r->data.size());
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    if (!ok) {
      r->error = "could not write and read " + path;
      return r;
    }
    for (size_t k = 0; k < frameStarts.size(); ++k) {
      size_t end = k + 1 < frameStarts.size() ? frameStarts[k + 1] : r->data.size();
      r->frames.push_back(simpleSgl_s{r->data.data() + frameStarts[k], end - frameStarts[k]});
    }
    return r;
  }();
  return *in;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Subject> void compare(benchmark::State& state, Subject subject) {
  Input const& in = input();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  Bytes copy(in.data.size());
  double ts = 0, tc = 0;
  for (auto _ : state) {
    double s = seconds(subject);
    tc += seconds([&] {
      unsigned char* to = copy.data();
      for (simpleSgl_s const& f : in.frames) {
        memcpy(to, f.start, f.length);
        to += f.length;
      }
      benchmark::DoNotOptimize(copy.data());
    });
    state.SetIterationTime(s);
    ts += s;
  }
  state.counters["library_us"] = ts * 1e6 / state.iterations();
  state.counters["memcpy_us"] = tc * 1e6 / state.iterations();
  state.counters["ratio_to_memcpy"] = ts / tc;
  state.counters["frames"] = static_cast<double>(in.frames.size());
  state.SetBytesProcessed(static_cast<int64_t>(in.data.size()) * state.iterations());
}

void BM_ParseFrameCaptionTimecode(benchmark::State& state) {
  Input const& in = input();
  Bytes nal(AvcEs::kRbspWorkSize);
  AvcEs es(nullptr, 0, nal.data(), nal.size(), vxFrmRate25, false, AvcEs::kNoScanLimit);
  unsigned wrong = 0, firstWrong = 0;
  compare(state, [&] {
    for (unsigned k = 0; k < in.frames.size(); ++k) {
      es.SetSgList(&in.frames[k], 1, false);
      es.Reset(false);
      // Detects the framing on the first frame; the partial reset keeps it.
      es.IsValidFrame();
      unsigned char cc[4] = {};
      VxTcData tc;
      bool ok = es.GetClosedCaption(cc, cc + 1, cc + 2, cc + 3) && es.GetTimecode(tc, AvcEs::CodedPictureFirst);
      Timecode want = timecodeOf(k);
      if (!ok || cc[0] != 0x94 || cc[1] != 0x20 || cc[2] != 0x80 || cc[3] != 0x80 || tc.Hours() != want.h ||
          tc.Minutes() != want.m || tc.Seconds() != want.s || tc.Frames() != want.f) {
        if (!wrong) firstWrong = k;
        ++wrong;
      }
    }
  });
  std::string error = "the caption or time code of frame " + std::to_string(firstWrong) + " read back wrong";
  if (wrong) state.SkipWithError(error.c_str());
}

void BM_WriteNalUnits(benchmark::State& state) {
  Input const& in = input();
  Bytes nal(AvcEs::kRbspWorkSize);
  AvcEs es(nullptr, 0, nal.data(), nal.size(), vxFrmRate25, false, AvcEs::kNoScanLimit);
  PicTiming pt(vxFrmRate25);
  pt.pic_struct_present_flag = true;
  pt.clock[0].clock_timestamp_flag = true;
  pt.clock[0].full_timestamp_flag = true;
  pt.clock[0].time_offset = {24, 0};
  pt.clock[0].timecode.Zero();
  pt.clock[0].timecode.SetTime(11, 0, 0, 0, false, false);
  unsigned wrong = 0;
  uint64_t written = 0;
  compare(state, [&] {
    for (simpleSgl_s const& frame : in.frames) {
      es.SetSgList(&frame, 1, false);
      es.Reset(false);
      es.IsValidFrame();
      simpleSgl_s out[8];
      unsigned n = 0;
      if (!es.AddTimecode(pt) || !es.CauterizeSeiBuffer() || !es.WriteNalUnits(out, &n, 8) || n != 3) {
        ++wrong;
        continue;
      }
      written += out[1].length;
      benchmark::DoNotOptimize(out);
    }
  });
  if (wrong) state.SkipWithError("a frame could not be written");
  if (state.iterations()) state.counters["sei_bytes_per_frame"] = static_cast<double>(written) / state.iterations() / kFrames;
}

BENCHMARK(BM_ParseFrameCaptionTimecode)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteNalUnits)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace avces_bench
