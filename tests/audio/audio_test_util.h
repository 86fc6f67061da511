// Test support for the audio files: byte builders for chunked headers,
// fixture paths and opening bytes through a memory file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audiofileio.h"
#include "fileio/memfile_testutil.h"
#include "foundation/autorefptr.h"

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
inline std::string dataPath(std::string const& name) { return std::string(VX_AUDIO_TEST_DATA) + "/" + name; }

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

}  // namespace audiotest
