// Test support for the audio files: byte builders for chunked headers,
// fixture paths, opening bytes through a memory file, the hostile-header
// fuzz of the chunked formats, and debug variables set for a scope.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "bufferio/fsfileio.h"
#include "fileio/memfile_testutil.h"
#include "foundation/autorefptr.h"
#include "foundation/debugger.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace audiotest {

// Little- and big-endian byte strings.
inline std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
inline std::string be(uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The n-byte number at s[at], little- or big-endian.
inline uint64_t numberAt(std::string const& s, size_t at, int n, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    int k = bigEndian ? i : n - 1 - i;
    v = (v << 8) | static_cast<uint8_t>(s[at + k]);
  }
  return v;
}
inline uint32_t le32At(std::string const& s, size_t at) { return static_cast<uint32_t>(numberAt(s, at, 4, false)); }
inline uint64_t le64At(std::string const& s, size_t at) { return numberAt(s, at, 8, false); }
inline uint32_t be32At(std::string const& s, size_t at) { return static_cast<uint32_t>(numberAt(s, at, 4, true)); }

// A WAV chunk: id, little-endian size, payload.
inline std::string wavChunk(std::string const& id, std::string const& payload) {
  return id + le(payload.size(), 4) + payload;
}
inline std::string wavChunkSized(std::string const& id, uint32_t size, std::string const& payload) {
  return id + le(size, 4) + payload;
}
// A 16-byte fmt payload.
inline std::string fmtPayload(unsigned tag, unsigned ch, unsigned rate, unsigned bits) {
  return le(tag, 2) + le(ch, 2) + le(rate, 4) + le(rate * ch * bits / 8, 4) + le(ch * (bits / 8), 2) + le(bits, 2);
}
// "RIFF" size "WAVE" then the chunks; the RIFF size is the rest of the file.
inline std::string riff(std::string const& chunks, std::string const& id = "RIFF") {
  return id + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}
// A plain 16-bit PCM WAV with a 44-byte header.
inline std::string simpleWav(unsigned ch, unsigned rate, unsigned bits, std::string const& samples) {
  return riff(wavChunk("fmt ", fmtPayload(1, ch, rate, bits)) + wavChunk("data", samples));
}
// n varied bytes.
inline std::string ramp(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// An AIFF chunk: id, big-endian size, payload (a pad byte after an odd one).
inline std::string aifChunk(std::string const& id, std::string const& payload, bool pad = true) {
  std::string s = id + be(payload.size(), 4) + payload;
  if (pad && (payload.size() & 1)) s += '\0';
  return s;
}
inline std::string form(std::string const& type, std::string const& chunks) {
  return "FORM" + be(4 + chunks.size(), 4) + type + chunks;
}
// The 80-bit extended value of a whole rate below 2^31.
inline std::string extended(unsigned rate) {
  if (rate == 0) return std::string(10, '\0');
  int e = 31;
  while (!(rate & 0x80000000u)) {
    rate <<= 1;
    --e;
  }
  return be(16383 + e, 2) + be(rate, 4) + be(0, 4);
}
inline std::string commPayload(unsigned ch, uint32_t frames, unsigned bits, unsigned rate) {
  return be(ch, 2) + be(frames, 4) + be(bits, 2) + extended(rate);
}
inline std::string ssndPayload(std::string const& samples, uint32_t offset = 0) {
  return be(offset, 4) + be(0, 4) + samples;
}

// Fixture files made by ffmpeg and sox.
inline std::string dataPath(std::string const& name) {
  std::string path(VX_AUDIO_TEST_DATA);
  path += '/';
  path += name;
  return path;
}

// A memory file over bytes, held by the caller.
inline AutoRefPtr<BasicFileIO> memFile(std::string const& bytes, std::string const& path = "mem.wav",
                                       BasicIOTypes::Mode mode = BasicIOTypes::ro) {
  return AutoRefPtr<BasicFileIO>(new memfile::MemFileIO(path, mode, bytes));
}

// Lower-case hex digits of bytes.
inline std::string toHex(std::string const& s) {
  static char const* digits = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

inline std::string padded(std::string s, size_t n) {
  s.resize(std::max(s.size(), n), '\0');
  return s;
}

// What a shell command prints on standard output.
inline std::string runTool(std::string const& command) {
  return vxtest::run(command);
}

// The sample bytes a buffer holds.
inline std::string bufBytes(PcmAudioBuf const& b) {
  return std::string(reinterpret_cast<char const*>(b.getBuffer()), b.getNumSampleBytes());
}

// Everything a reader delivers from where it stands, framesPerRead frames
// at a time.
inline std::string readAll(AudioFileIO& r, AudioStreamDesc const& desc, unsigned framesPerRead = 1920) {
  AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
  std::string got;
  while (true) {
    buf->setNumSamples(framesPerRead, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    if (!r.read(*buf)) break;
    got += bufBytes(*buf);
  }
  return got;
}

// Writes frames of varied bytes (ramp) to a new file at path through the
// registry's writer of the path's type, told the sample coding; written
// receives the sample bytes.
inline bool writeRamp(std::string const& path, unsigned rate, unsigned bits, unsigned ch, unsigned frames,
                      std::string* written = nullptr, AudioFormat coding = AudioFormatUnknown) {
  AudioStreamDesc d(rate, bits, ch, 0, AudioLsbFirst);
  d.format = coding;
  AudioFileIO* w = AudioFileIO::openFileWriter(path.c_str(), d, AudioFileUnknown);
  if (!w) return false;
  bool ok = true;
  if (frames) {
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(d));
    buf->setNumSamples(frames, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    std::string bytes = ramp(buf->getNumSampleBytes());
    memcpy(buf->getBuffer(), bytes.data(), bytes.size());
    ok = w->write(*buf, false);
    if (written) *written = bytes;
  }
  w->release();
  return ok;
}

// An existing file opened through the library's file objects.
inline AutoRefPtr<BasicFileIO> fileFor(std::string const& path, BasicIOTypes::Mode mode = BasicIOTypes::ro) {
  AutoRefPtr<BasicFileIO> f(new FsFileIO("test", path.c_str(), mode));
  f->open();
  return f;
}

// Opens bytes through a format's reader as the registry would: a memory
// file named path, the first 12 bytes as the probe. out receives what was
// logged, keep the file.
inline AudioFileIO* openProbed(AudioReaderDesc::ReaderFn reader, std::string const& path, std::string const& bytes,
                               AudioStreamDesc& desc, std::string* out, AutoRefPtr<BasicFileIO>* keep = nullptr) {
  AutoRefPtr<BasicFileIO> file(new memfile::MemFileIO(path, BasicIOTypes::ro, bytes));
  if (keep) *keep = file;
  std::string probe = padded(bytes.substr(0, 12), 12);
  AudioFileIO* r = nullptr;
  std::string text = vxtest::captured([&] { r = reader(file, reinterpret_cast<unsigned char*>(&probe[0]), desc); });
  if (out) *out = text;
  return r;
}

// The verdict of a parse: whether the file opened, and the message logged
// (nothing at all when message is empty).
inline void expectVerdict(AudioFileIO* r, std::string const& out, bool opens, char const* message, char const* name) {
  EXPECT_EQ(r != nullptr, opens) << name << "\n" << out;
  if (*message) EXPECT_TRUE(vxtest::contains(out, message)) << name << "\n" << out;
  else EXPECT_EQ(out, "") << name;
}

// A writer of a new file is refused on an existing path, whose bytes stay.
inline void expectExistingFileKept(vxtest::TempDir& dir, char const* name, AudioFileType type) {
  std::string existing = dir.file(name, "keep me");
  AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
  EXPECT_EQ(AudioFileIO::openFileWriter(existing.c_str(), d, type), nullptr) << name;
  EXPECT_EQ(vxtest::readFile(existing), "keep me") << name;
}

// Seeded mutations of valid chunked headers: truncations, size fields set
// to values near 0 and 2^32, random bytes, a zero channel count or sample
// width. Each must fail or open cleanly with channels and bits, read no
// more than the header window at once, count no more frames than the bytes
// hold, and never hang.
struct HeaderFuzz {
  AudioReaderDesc::ReaderFn reader;
  char const* path;
  std::string bases[2];
  uint32_t seed;
  uint32_t sizes[10];        // the size values tried
  size_t sizeStep;           // size fields sit at 4 + a multiple of this
  bool bigEndian;
  char const* formatId;      // the chunk with the channels and the bits
  size_t channelsAt;         // their offsets from the chunk's id
  size_t bitsAt;
  int window;                // the most one read may ask for
};

inline void fuzzHeaders(HeaderFuzz const& f, int iterations) {
  uint32_t seed = f.seed;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  auto number = [&](uint64_t v, int n) { return f.bigEndian ? be(v, n) : le(v, n); };
  for (int iter = 0; iter < iterations; ++iter) {
    std::string bytes = f.bases[iter % 2];
    int kind = next() % 4;
    if (kind == 0) {
      bytes.resize(next() % bytes.size());
    } else if (kind == 1) {
      size_t at = 4 + f.sizeStep * (next() % ((bytes.size() - 4) / f.sizeStep));
      bytes.replace(at, 4, number(f.sizes[next() % 10], 4).substr(0, std::min<size_t>(4, bytes.size() - at)));
    } else if (kind == 2) {
      for (int k = 0; k < 4; ++k) bytes[next() % bytes.size()] = static_cast<char>(next());
    } else {
      size_t at = bytes.find(f.formatId) + (next() % 2 ? f.bitsAt : f.channelsAt);
      if (at < bytes.size()) bytes.replace(at, 2, number(0, 2));
    }
    AudioStreamDesc desc;
    AutoRefPtr<BasicFileIO> keep;
    AudioFileIO* r = openProbed(f.reader, f.path, bytes, desc, nullptr, &keep);
    for (auto const& rd : static_cast<memfile::MemFileIO*>(keep.get())->readLog()) ASSERT_LE(rd.second, f.window) << iter;
    if (r) {
      EXPECT_GT(desc.channels, 0u);
      EXPECT_GT(desc.bitsPerSample, 0u);
      EXPECT_LE(r->getNumSamples() * desc.getNumSampleBytes(1u), bytes.size()) << iter;
      r->release();
    }
  }
}

// What a reader of a PCM audio movie shows: one audio track of one PCM
// clip with one edit, its frames behind the header at a fixed size, the
// movie's own file type for any data but video, and zero-byte silence of
// whole frames only.
struct PcmReaderShape {
  MediaFileType type;
  unsigned rate;
  unsigned long long frames;
  MediaEndian endian;
  unsigned long long headerSize;
  unsigned frameBytes;
  int maxSeconds;   // of 4294967295 samples at the rate
};

inline void expectPcmReader(MediaObj* obj, MediaClipDesc& clip, FixedMediaLookup* lookup, PcmReaderShape const& e) {
  EXPECT_EQ(obj->getNumTracks(), 1u);
  MediaTrackDesc* track = obj->getTrack(0u);
  EXPECT_EQ(obj->getTrack(5u), track);
  EXPECT_EQ(obj->getTrack(7u), track);
  EXPECT_EQ(track->getNumClips(), 1u);
  EXPECT_EQ(track->getType(), dataTypeAudio);
  EXPECT_EQ(track->getLength(), e.frames);
  EXPECT_EQ(track->getMaxLength().intValue(), e.maxSeconds);
  EXPECT_EQ(clip.getLength(), e.frames);
  EXPECT_EQ(clip.getEdit(3)->getLength(), e.frames);
  EXPECT_EQ(clip.getNumEdits(), 1u);
  EXPECT_EQ(clip.getEncoding(), encodingPcm);
  EXPECT_EQ(clip.getEndian(), e.endian);
  EXPECT_EQ(clip.getMinSamples(), e.rate);
  EXPECT_EQ(lookup->getBaseOffset(), e.headerSize);
  EXPECT_EQ(lookup->getFixedSize(), e.frameBytes);
  EXPECT_EQ(lookup->getNumSamples(), e.frames);
  EXPECT_FALSE(lookup->needToBeChained());
  EXPECT_EQ(obj->getDesc().fileType, e.type);
  EXPECT_EQ(obj->getDesc().timeScale, e.rate);
  EXPECT_FALSE(obj->getDesc().writable);
  EXPECT_EQ(obj->getDesc().encoding, encodingPcm);
  EXPECT_EQ(obj->getDesc().length, e.frames);
  std::vector<MediaFileType> types;
  obj->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_TRUE(types.empty());
  obj->getAllowedFileTypes(dataTypeAudio, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{e.type});
  obj->getAllowedFileTypes(dataTypeUnknown, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{e.type});

  MediaSampleBuf buf(clip);
  for (double part : {0.5, 0.9}) EXPECT_FALSE(clip.fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(part), false));
  ASSERT_TRUE(clip.fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(480), false));
  ASSERT_EQ(buf.size(), 480u * e.frameBytes);
  EXPECT_EQ(buf.getMem()[100], 0);
  EXPECT_EQ(buf.getMem()[buf.size() - 1], 0);
}

}  // namespace audiotest
