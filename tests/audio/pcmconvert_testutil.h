// Test support for the PCM converter, generator, analyzer and self-test:
// buffers made from bytes or sample values and read back, and the converter's
// shared message counter put back to its defaults.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audioresamplerimpl.h"
#include "audio/pcmsample.h"

namespace pcmtest {

typedef std::vector<uint8_t> Bytes;

// Byte orders, short for the tables of cases.
constexpr AudioEndianness L = AudioLsbFirst;
constexpr AudioEndianness M = AudioMsbFirst;

// "12 34 ab" to bytes.
inline Bytes hex(std::string const& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A heap buffer (one reference) holding exactly these bytes as whole frames.
inline PcmAudioBuf* bufOf(unsigned rate, unsigned bits, unsigned channels, AudioEndianness order, Bytes const& bytes) {
  unsigned frame = PcmAudioBuf::bytesPerSample(bits) * channels;
  PcmAudioBuf* buf = PcmAudioBuf::create(rate, bits, channels, static_cast<unsigned>(bytes.size() / frame), order);
  if (!bytes.empty()) memcpy(buf->getBuffer(), bytes.data(), bytes.size());
  return buf;
}

// A buffer of these sample values, frame after frame (channels interleaved).
inline PcmAudioBuf* bufOfValues(unsigned rate, unsigned bits, unsigned channels, AudioEndianness order,
                                std::vector<int> const& values) {
  unsigned bytes = PcmAudioBuf::bytesPerSample(bits);
  Bytes raw(values.size() * bytes);
  for (size_t i = 0; i < values.size(); ++i)
    PcmSample::store(raw.data() + i * bytes, bytes, order, static_cast<uint32_t>(values[i]));
  return bufOf(rate, bits, channels, order, raw);
}

inline Bytes bytesOf(PcmAudioBuf const& buf) {
  return Bytes(buf.getBuffer(), buf.getBuffer() + buf.getNumSampleBytes());
}

// Every sample of the data as a signed value, in the buffer's order.
inline std::vector<int> valuesOf(PcmAudioBuf const& buf) {
  std::vector<int> out;
  unsigned bytes = buf.bytesPerSample();
  for (size_t i = 0; i + bytes <= buf.getNumSampleBytes(); i += bytes)
    out.push_back(PcmSample::load(buf.getBuffer() + i, bytes, buf.getEndian()));
  return out;
}

// Each test starts with the shared failure counter at 0 and its threshold at
// the default, and leaves them so.
struct ConverterCounters {
  ConverterCounters() { reset(); }
  ~ConverterCounters() { reset(); }
  static void reset() {
    AudioResamplerImpl::errorCount = 0;
    AudioResampler::setErrorThreshhold(1);
  }
};

}  // namespace pcmtest
