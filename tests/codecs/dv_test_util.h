// Helpers of the DV tests: DV frames built block by block, chunk chains cut
// at chosen bytes, and fixtures made by ffmpeg in a temporary folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/dv/dvdif.h"
#include "streams/datachunk.h"
#include "vxtest.h"

namespace dvtest {

typedef std::vector<unsigned char> Bytes;

// What a built frame holds.
struct FrameSpec {
  DvVideoStandard standard = std625;
  unsigned channels = 1;            // DIF channels: 1, 2 or 4
  unsigned appId = 0;
  unsigned vauxStype = 0;           // signal type of the VAUX source pack
  bool aaux = true;                 // AAUX source packs in the audio blocks
  unsigned audioRate = 48000;
  unsigned audioChannels = 2;       // of the AAUX source pack
  unsigned samples = 0;             // 0: the locked count of frame 0
  unsigned quant = 0;               // AAUX QU
};

inline unsigned sequencesOf(FrameSpec const& s) { return s.standard == std625 ? 12 : 10; }

inline unsigned char idByte1(unsigned sequence, unsigned channel) {
  unsigned fsc = channel & 1, fsp = channel < 2 ? 1 : 0;
  return static_cast<unsigned char>(sequence << 4 | fsc << 3 | fsp << 2 | 3);
}

// A whole frame: headers, subcode, VAUX with the source and source control
// packs in their main-area places, audio blocks with AAUX packs (source in
// slot 3, control in slot 4), video blocks. Audio and video data are 0x55
// (zero data behind a block number 7 would look like a frame start).
inline Bytes buildFrame(FrameSpec const& s) {
  unsigned nseq = sequencesOf(s);
  Bytes f(s.channels * nseq * 12000, 0x55);
  unsigned samples = s.samples ? s.samples : DvAauxSourcePack::getLockedFrameSize(s.standard, s.audioRate, 0);
  for (unsigned ch = 0; ch < s.channels; ++ch) {
    for (unsigned seq = 0; seq < nseq; ++seq) {
      unsigned char* q = f.data() + (ch * nseq + seq) * 12000;
      for (unsigned b = 0; b < 150; ++b) {
        unsigned char* blk = q + 80 * b;
        unsigned type, num;
        if (b == 0) type = 0, num = 0;
        else if (b < 3) type = 1, num = b - 1;
        else if (b < 6) type = 2, num = b - 3;
        else if ((b - 6) % 16 == 0) type = 3, num = (b - 6) / 16;
        else type = 4, num = b - 7 - (b - 6) / 16;   // video blocks in order
        blk[0] = static_cast<unsigned char>(type << 5 | 0x10 | 0x0F);
        blk[1] = idByte1(seq, ch);
        blk[2] = static_cast<unsigned char>(num);
        if (type == 0) {
          blk[3] = s.standard == std625 ? 0xBF : 0x3F;
          blk[4] = static_cast<unsigned char>(0xF8 | s.appId);
          blk[5] = blk[6] = blk[7] = static_cast<unsigned char>(0x78 | s.appId);
        } else if (type == 1) {
          for (unsigned k = 0; k < 6; ++k) {
            unsigned char* sync = blk + 3 + 8 * k;
            sync[0] = 0x8F, sync[1] = static_cast<unsigned char>(0xF0 + k), sync[2] = 0xFF;
            memset(sync + 3, 0xFF, 5);
          }
          memset(blk + 51, 0xFF, 29);
        } else if (type == 2) {
          memset(blk + 3, 0xFF, 75);
          // Main area: last six slots of VAUX block 2 (even sequences) or
          // first six of VAUX block 0 (odd sequences).
          bool even = seq % 2 == 0;
          if ((even && num == 2) || (!even && num == 0)) {
            unsigned slot = even ? 9 : 0;
            unsigned char* p = blk + 3 + 5 * slot;
            unsigned char src[5] = {0x60, 0xFF, 0xFF,
                                    static_cast<unsigned char>((s.standard == std625 ? 0xE0 : 0xC0) | s.vauxStype),
                                    0xFF};
            unsigned char ctl[5] = {0x61, 0x3F, 0xC8, 0xFC, 0xFF};
            memcpy(p, src, 5);
            memcpy(p + 5, ctl, 5);
          }
        } else if (type == 3) {
          unsigned char* pack = blk + 3;
          memset(pack, 0xFF, 5);
          unsigned slot = num + (seq % 2 ? 3 : 0);
          if (s.aaux && slot == 3 && ch < 2) {
            DvAauxSourcePack a(s.standard, s.audioRate, s.audioChannels, samples,
                               seq >= nseq / 2 ? DvAauxSourcePack::secondBlock : DvAauxSourcePack::firstBlock);
            a.bytes[4] = static_cast<unsigned char>((a.bytes[4] & ~7) | s.quant);
            memcpy(pack, a.bytes, 5);
          } else if (s.aaux && slot == 4 && ch < 2) {
            DvAauxSourceCtlPack c;
            memcpy(pack, c.bytes, 5);
          }
        }
      }
    }
  }
  return f;
}

// A chain of chunks over bytes, cut at the given offsets (ascending).
class Chain {
public:
  Chain(Bytes& data, std::vector<size_t> cuts = {}) {
    std::vector<size_t> at = {0};
    for (size_t c : cuts)
      if (c > at.back() && c < data.size()) at.push_back(c);
    at.push_back(data.size());
    head_.reset(new DataChunk(data.data(), static_cast<unsigned>(at[1]), DataChunk::NotOwned));
    DataChunk* tail = head_.get();
    for (size_t i = 1; i + 1 < at.size(); ++i)
      tail = tail->setNextChunk(
          new DataChunk(data.data() + at[i], static_cast<unsigned>(at[i + 1] - at[i]), DataChunk::Owned));
  }
  DataChunk& operator*() { return *head_; }
  DataChunk const& get() const { return *head_; }

private:
  std::unique_ptr<DataChunk> head_;
};

// ---- ffmpeg ----------------------------------------------------------------------

using vxtest::haveFfmpeg;

using vxtest::run;

// One of ffmpeg's DV formats, as a fixture command line.
struct FfmpegDv {
  char const* name;
  char const* video;    // lavfi video source arguments
  char const* pixFmt;
  bool audio;
  unsigned frameBytes;
  double fps;
  unsigned audioStreams = 1;   // stereo streams the DV muxer gets
};

// The formats the tests use: DV25 625 and 525, DV50 625 and 525, DV100
// 1080 in 625 and 525, 720p at 50 and 59.94 Hz (no audio: ffmpeg's DV
// muxer refuses it there). The 50 and 100 Mb/s files get two stereo
// streams, which ffmpeg puts in the first two DIF channels.
inline std::vector<FfmpegDv> const& ffmpegFormats() {
  static std::vector<FfmpegDv> const formats = {
      {"pal25", "testsrc=size=720x576:rate=25", "yuv420p", true, 144000, 25},
      {"ntsc25", "testsrc=size=720x480:rate=30000/1001", "yuv411p", true, 120000, 30000.0 / 1001},
      {"pal50", "testsrc=size=720x576:rate=25", "yuv422p", true, 288000, 25, 2},
      {"ntsc50", "testsrc=size=720x480:rate=30000/1001", "yuv422p", true, 240000, 30000.0 / 1001, 2},
      {"pal100", "testsrc=size=1440x1080:rate=25", "yuv422p", true, 576000, 25, 2},
      {"ntsc100", "testsrc=size=1280x1080:rate=30000/1001", "yuv422p", true, 480000, 30000.0 / 1001, 2},
      {"p50", "testsrc=size=960x720:rate=50", "yuv422p", false, 288000, 50},
      {"p60", "testsrc=size=960x720:rate=60000/1001", "yuv422p", false, 240000, 60000.0 / 1001},
  };
  return formats;
}

// Files of the named formats above, frames frames each with a sine on each
// audio channel (997 Hz on the first stereo stream, 440 Hz on the second),
// made once per test run in a folder that goes when the run ends: the ones
// not made yet come from one run of ffmpeg. Their paths in the order of the
// names; "" for a format ffmpeg cannot make.
inline std::vector<std::string> fixtures(std::vector<char const*> const& names, unsigned frames = 3) {
  static vxtest::TempDir dir;
  static std::vector<std::pair<std::string, std::string>> made;
  auto key = [frames](char const* name) { return std::string(name) + "-" + std::to_string(frames); };
  auto find = [&](char const* name) -> std::string const* {
    for (auto const& m : made)
      if (m.first == key(name)) return &m.second;
    return nullptr;
  };
  // The video source lasts exactly frames frames; the audio, one sine per
  // stereo stream for all, longer (the DV muxer stops with the video and
  // wants each frame's audio whole).
  std::string audio = "sample_rate=48000:duration=" + std::to_string(frames + 1);
  std::string inputs = " -f lavfi -i sine=frequency=997:" + audio + " -f lavfi -i sine=frequency=440:" + audio;
  unsigned const audioInputs = 2;
  std::string outputs;
  std::vector<std::pair<std::string, std::string>> making;
  for (char const* name : names) {
    if (find(name)) continue;
    for (FfmpegDv const& f : ffmpegFormats()) {
      if (std::string(f.name) != name) continue;
      char duration[32];
      snprintf(duration, sizeof duration, ":duration=%.6f", (frames - 0.5) / f.fps);
      inputs += std::string(" -f lavfi -i ") + f.video + duration;
      std::string path = dir / (key(name) + ".dv");
      outputs += " -map " + std::to_string(making.size() + audioInputs);
      for (unsigned a = 0; f.audio && a < f.audioStreams; ++a) outputs += " -map " + std::to_string(a);
      outputs += std::string(" -c:v dvvideo -pix_fmt ") + f.pixFmt;
      outputs += f.audio ? " -c:a pcm_s16le -ac 2 -f dv " : " -an -f rawvideo ";
      outputs += path;
      making.emplace_back(key(name), path);
    }
  }
  if (!making.empty()) {
    bool ok = run("ffmpeg -v error -y" + inputs + outputs + " 2>&1").empty();
    for (auto const& m : making) made.emplace_back(m.first, ok && vxtest::fileExists(m.second) ? m.second : "");
  }
  std::vector<std::string> paths;
  for (char const* name : names) {
    std::string const* path = find(name);
    paths.push_back(path ? *path : std::string());
  }
  return paths;
}

// A file of one of the formats above (see fixtures).
inline std::string fixture(char const* name, unsigned frames = 3) { return fixtures({name}, frames)[0]; }

inline FfmpegDv const* formatOf(char const* name) {
  for (FfmpegDv const& f : ffmpegFormats())
    if (std::string(f.name) == name) return &f;
  return nullptr;
}

}  // namespace dvtest
