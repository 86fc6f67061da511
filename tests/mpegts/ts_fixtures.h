// Transport streams for the demultiplexer and media object tests: ffmpeg's
// (made once per run) and small ones written here with tstest::TsWriter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mpegts/tsdemux.h"
#include "mpegts/tsdemuximpl.h"
#include "codecs/codecs_testutil.h"
#include "ts_testutil.h"
#include "vxtest.h"

namespace tsfix {

// 4 s of 352x288 MPEG-2 video at 25 Hz (GOPs of 12) with MP2 (256 kbit/s),
// AC-3 (448 kbit/s) and 24-bit SMPTE 302M audio, all 48 kHz stereo: some
// 160 MP2 frames, 2 MB in all.
inline std::string const kSources =
    "-f lavfi -i testsrc=size=352x288:rate=25:duration=4 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
    "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=4 "
    "-f lavfi -i anoisesrc=duration=4:sample_rate=48000:color=pink:amplitude=0.5 ";
inline std::string const kCodecs =
    "-map 0 -map 1 -map 2 -map 3 -c:v mpeg2video -g 12 -b:v 2M -c:a:0 mp2 -b:a:0 256k -ac:a:0 2 "
    "-c:a:1 ac3 -b:a:1 448k -ac:a:1 2 -c:a:2 s302m -ac:a:2 2 -sample_fmt:a:2 s32 -strict -2 ";

inline std::string fourStreams() { return codectest::fixture("four.ts", kSources + kCodecs + "-f mpegts"); }

// What ffmpeg makes of fourStreams(), all in one run: the same streams in
// 192-byte packets (M2TS), the video's elementary stream, the MP2 decoded
// (s16le), the AC-3 frames and the 302M decoded (s24le). Empty paths when
// ffmpeg failed.
struct FourStreamsCopies {
  std::string m2ts, m2v, mp2Pcm, ac3, st302Pcm;
};
inline FourStreamsCopies fourStreamsCopies() {
  std::string const ts = fourStreams();
  if (ts.empty()) return {};
  std::vector<std::string> const p =
      codectest::fixtures("-i '" + ts + "'", {{"four.m2ts", "-map 0 -c copy -f mpegts -mpegts_m2ts_mode 1"},
                                              {"four.ts.m2v", "-map 0:v -c copy -f mpeg2video"},
                                              {"four-mp2.pcm", "-map 0:a:0 -f s16le -c:a pcm_s16le"},
                                              {"four.ac3", "-map 0:a:1 -c copy -f ac3"},
                                              {"four-302m.pcm", "-map 0:a:2 -f s24le -c:a pcm_s24le"}});
  if (p.size() != 5) return {};
  return {p[0], p[1], p[2], p[3], p[4]};
}
// Video, MP2 and AC-3 only.
inline std::string threeStreams() {
  return codectest::fixture(
      "three.ts", "-f lavfi -i testsrc=size=352x288:rate=25:duration=4 "
                  "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
                  "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=4 "
                  "-map 0 -map 1 -map 2 -c:v mpeg2video -g 12 -c:a:0 mp2 -b:a:0 256k -c:a:1 ac3 -b:a:1 448k "
                  "-f mpegts");
}

// An open demultiplexer over a file, or over bytes written to a file of
// its own.
struct Opened {
  std::unique_ptr<vxtest::TempFile> file;
  std::unique_ptr<TsDemux> demux = std::make_unique<TsDemux>();
  bool ok = false;
  TsDemuxImpl& impl() const { return demux->impl(); }
  TsDemuxImpl::chn_t* channel(int stream, int program = 0) const { return impl().channelAt(program, stream); }
};

inline std::unique_ptr<Opened> openPath(std::string const& path, bool decodeMp2 = true) {
  auto o = std::make_unique<Opened>();
  o->demux->setDecodeMp2(decodeMp2);
  o->ok = !path.empty() && o->demux->open(path.c_str());
  return o;
}

inline std::unique_ptr<Opened> openBytes(std::vector<uint8_t> const& bytes, bool decodeMp2 = true) {
  auto o = std::make_unique<Opened>();
  o->file = std::make_unique<vxtest::TempFile>("tsdemux");
  o->file->write(std::string(bytes.begin(), bytes.end()));
  o->demux->setDecodeMp2(decodeMp2);
  o->ok = o->demux->open(o->file->path().c_str());
  return o;
}

// A whole stream of the demultiplexer read in reads of the given size.
inline std::vector<uint8_t> readAll(TsDemux& d, int stream, unsigned readSize = 1 << 20,
                                    unsigned long long limit = ~0ull) {
  std::vector<uint8_t> out, buf(readSize);
  for (unsigned long long at = 0; at < limit;) {
    unsigned n = d.readStream(0, stream, buf.data(), at, readSize);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    at += n;
    if (n < readSize) break;
  }
  return out;
}

// An MPEG-1 Layer II frame header (96 kbit/s, 48 kHz, stereo): 288-byte
// frames.
inline std::vector<uint8_t> mp2Frame(uint8_t fill = 0x55, unsigned size = 288, uint8_t rateByte = 0x64,
                                     uint8_t modeByte = 0x44) {
  std::vector<uint8_t> f(size, fill);
  f[0] = 0xFF;
  f[1] = 0xFD;
  f[2] = rateByte;
  f[3] = modeByte;
  return f;
}

// An MPEG-2 picture: a sequence header first for an I picture.
inline std::vector<uint8_t> m2vPicture(bool intra, size_t size = 300) {
  std::vector<uint8_t> p;
  if (intra) p.insert(p.end(), {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
  std::vector<uint8_t> pic = {0x00, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(intra ? 0x0F : 0x17), 0xFF, 0xF8};
  p.insert(p.end(), pic.begin(), pic.end());
  while (p.size() < size) p.push_back(0xA5);
  return p;
}

}  // namespace tsfix
