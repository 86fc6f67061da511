// The limits of every PCM stream: hostile WAV, RF64, AIFF and AIFC headers
// whose format no buffer should hold are refused, buffers refuse sizes
// above the byte bound before allocating, writers refuse formats beyond
// the limits, and no mutated real header makes a buffer sized from its
// description ask for more than the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/aifcaudiofileio.h"
#include "audio/audiobufferlist.h"
#include "audio/wavaudiofileio.h"
#include "audio_test_util.h"
#include "vxtest.h"

namespace streamlimits_test {

using namespace audiotest;

// What a buffer of one frame period of any description within the limits
// may take; the hostile headers asked for gigabytes.
unsigned long long const kFewMegabytes = 4ull << 20;

// The bytes a buffer sized from a description asks for.
unsigned long long askedBytes(AudioStreamDesc const& d) {
  return d.getNumSampleBytes(static_cast<unsigned long long>(d.numSamples));
}

// The four containers, each over a format of channels, rate and bits.
struct Container {
  char const* name;
  AudioReaderDesc::ReaderFn reader;
  char const* path;
  char const* chunk;   // the chunk that holds the format
  std::string (*bytes)(unsigned ch, unsigned rate, unsigned bits);
};

std::string wavOf(unsigned ch, unsigned rate, unsigned bits) {
  return riff(wavChunk("fmt ", fmtPayload(1, ch, rate, bits)) + wavChunk("data", ramp(64)));
}
std::string rf64Of(unsigned ch, unsigned rate, unsigned bits) {
  return riff(wavChunk("ds64", le(136, 8) + le(64, 8) + le(0, 8) + le(0, 4)) +
                  wavChunk("fmt ", fmtPayload(1, ch, rate, bits)) + wavChunkSized("data", 0xFFFFFFFFu, ramp(64)),
              "RF64");
}
std::string aiffOf(unsigned ch, unsigned rate, unsigned bits) {
  return form("AIFF", aifChunk("COMM", commPayload(ch, 16, bits, rate)) + aifChunk("SSND", ssndPayload(ramp(64))));
}
std::string aifcOf(unsigned ch, unsigned rate, unsigned bits) {
  return form("AIFC", aifChunk("FVER", be(0xA2805140u, 4)) +
                          aifChunk("COMM", commPayload(ch, 16, bits, rate) + "NONE" + "\x02no" + std::string(1, '\0')) +
                          aifChunk("SSND", ssndPayload(ramp(64))));
}

Container const kContainers[] = {
    {"WAV", WavAudioFileIO::openReader, "hostile.wav", "fmt ", wavOf},
    {"RF64", WavAudioFileIO::openReader, "hostile.wav", "fmt ", rf64Of},
    {"AIFF", AifcAudioFileIO::openReader, "hostile.aif", "COMM", aiffOf},
    {"AIFC", AifcAudioFileIO::openReader, "hostile.aif", "COMM", aifcOf},
};

// Each hostile format in each container is refused with the field and its
// value, and leaves nothing to size a large buffer from.
TEST(StreamLimitsTest, HostileHeadersAreRefused) {
  struct Hostile {
    char const* name;
    unsigned ch, rate, bits;
    char const* why;   // null: refused as a malformed format chunk
  } const cases[] = {
      {"8194 channels at 2 MHz", 8194, 2000000, 16, "channel count 8194 is above the limit of 32"},
      {"53346 channels at 10 MHz", 53346, 10000000, 16, "channel count 53346 is above the limit of 32"},
      {"26 channels at 1.3 GHz", 26, 1300000000, 16, "sample rate 1300000000 Hz is above the limit of 768000"},
      {"2 channels at 2^32 - 1 Hz", 2, 0xFFFFFFFFu, 16, "sample rate 4294967295 Hz is above the limit of 768000"},
      {"2 channels at 768001 Hz", 2, 768001, 16, "sample rate 768001 Hz is above the limit of 768000"},
      {"33 channels", 33, 48000, 16, "channel count 33 is above the limit of 32"},
      {"65535 channels of 32 bits", 65535, 48000, 32, "channel count 65535 is above the limit of 32"},
      {"0 channels", 0, 48000, 16, nullptr},
      {"0 Hz", 2, 0, 16, nullptr},
      {"0 bits", 2, 48000, 0, nullptr},
      {"0 channels at 1.3 GHz", 0, 1300000000, 16, nullptr},
  };
  for (Container const& c : kContainers) {
    for (Hostile const& h : cases) {
      SCOPED_TRACE(std::string(c.name) + ": " + h.name);
      // The caller's description as a host would have it before opening.
      AudioStreamDesc desc(48000, 16, 2, 0, AudioLsbFirst);
      std::string out;
      AudioFileIO* r = openProbed(c.reader, c.path, c.bytes(h.ch, h.rate, h.bits), desc, &out);
      EXPECT_EQ(r, nullptr);
      if (r) r->release();
      std::string why = h.why ? std::string("'") + c.chunk + "' chunk: " + h.why
                              : std::string("File does not contain properly formed '") + c.chunk + "' chunk";
      EXPECT_TRUE(vxtest::contains(out, std::string(c.path) + ": " + why + ".\n")) << out;
      EXPECT_LE(desc.channels, AudioStreamDesc::kMaxChannels);
      EXPECT_LE(desc.sampleRate, AudioStreamDesc::kMaxSampleRate);
      EXPECT_LE(askedBytes(desc), kFewMegabytes);
    }
  }
}

// The limits themselves are formats every container opens, and a buffer of
// the frame period the reader reports stays within a few megabytes.
TEST(StreamLimitsTest, TheLimitsThemselvesOpen) {
  for (Container const& c : kContainers) {
    SCOPED_TRACE(c.name);
    AudioStreamDesc desc;
    std::string out;
    AudioFileIO* r = openProbed(c.reader, c.path, c.bytes(32, 768000, 32), desc, &out);
    ASSERT_NE(r, nullptr) << out;
    EXPECT_EQ(desc.channels, 32u);
    EXPECT_EQ(desc.sampleRate, 768000u);
    EXPECT_EQ(desc.bitsPerSample, 32u);
    // 25600 frames (a 30 Hz period) of 128 bytes.
    EXPECT_EQ(askedBytes(desc), 3276800u);
    AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
    EXPECT_EQ(buf->getNumAllocBytes(), 3276800u);
    r->release();
  }
}

// Buffers sized from a description or a count above the byte bound are
// refused before anything is allocated, whichever way they are made, and
// say so with the format and the size.
TEST(StreamLimitsTest, BuffersRefuseSizesAboveTheBound) {
  struct Size {
    char const* name;
    unsigned rate, bits, ch, frames;
    char const* message;
  } const cases[] = {
      {"26 channels at 1.3 GHz, a 30 Hz period", 1300000000, 16, 26, 43333333,
       "PcmAudioBuf: 43333333 frames of 26 channels of 16 bits take 2253333316 bytes, above the limit of 98304000\n"},
      {"8194 channels at 2 MHz, a 30 Hz period", 2000000, 16, 8194, 66666,
       "PcmAudioBuf: 66666 frames of 8194 channels of 16 bits take 1092522408 bytes, above the limit of 98304000\n"},
      {"53346 channels at 10 MHz, a 30 Hz period", 10000000, 16, 53346, 333333,
       "PcmAudioBuf: 333333 frames of 53346 channels of 16 bits take 35563964436 bytes, above the limit of 98304000\n"},
      {"one frame above a second of the widest format", 768000, 32, 32, 768001,
       "PcmAudioBuf: 768001 frames of 32 channels of 32 bits take 98304128 bytes, above the limit of 98304000\n"},
      {"2^32 - 1 frames", 48000, 32, 32, 0xFFFFFFFFu,
       "PcmAudioBuf: 4294967295 frames of 32 channels of 32 bits take 549755813760 bytes, above the limit of "
       "98304000\n"},
  };
  auto expectEmpty = [](PcmAudioBuf const& b) {
    EXPECT_EQ(b.getBuffer(), nullptr);
    EXPECT_EQ(b.getNumAllocBytes(), 0u);
    EXPECT_EQ(b.getNumSamples(), 0u);
  };
  for (Size const& s : cases) {
    SCOPED_TRACE(s.name);
    AudioStreamDesc desc(s.rate, s.bits, s.ch, s.frames, AudioLsbFirst);
    std::string out = vxtest::captured([&] {
      AutoReleasePtr<PcmAudioBuf> counted(PcmAudioBuf::create(s.rate, s.bits, s.ch, s.frames, AudioLsbFirst));
      expectEmpty(*counted);
      AutoReleasePtr<PcmAudioBuf> described(PcmAudioBuf::create(desc));
      expectEmpty(*described);
      PcmAudioBuf inPlace(PcmAudioBuf::AllocInArray, desc);
      expectEmpty(inPlace);
      AudioBufferArray array(desc, 2);
      for (unsigned i = 0; i < array.size(); ++i) expectEmpty(array[i]);
      AudioBufferList pool(desc, 1);
      PcmAudioBuf* pooled = pool.getBuf(false);
      ASSERT_NE(pooled, nullptr);
      expectEmpty(*pooled);
      pooled->release();
    });
    EXPECT_TRUE(vxtest::contains(out, s.message)) << out;
  }

  // Growing a buffer past the bound fails and leaves it as it was.
  AutoReleasePtr<PcmAudioBuf> small(PcmAudioBuf::create(768000, 32, 32, 4, AudioLsbFirst));
  std::string out = vxtest::captured([&] {
    EXPECT_FALSE(small->setNumSamples(768001, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc));
  });
  EXPECT_EQ(out, "PcmAudioBuf: storage of 98304128 bytes is above the limit of 98304000\n");
  EXPECT_EQ(small->getNumSamples(), 4u);
  EXPECT_EQ(small->getNumAllocBytes(), 512u);
}

// The writers take what the readers take: a format beyond the limits gets
// no writer (and no file), so no file of theirs is refused when read back
// and no channel count is cut to 16 bits in the header.
TEST(StreamLimitsTest, WritersRefuseFormatsBeyondTheLimits) {
  struct Format {
    char const* name;
    unsigned rate, bits, ch;
    char const* why;
  } const cases[] = {
      {"33 channels", 48000, 16, 33, "channel count 33 is above the limit of 32"},
      {"70000 channels", 48000, 16, 70000, "channel count 70000 is above the limit of 32"},
      {"40 bits", 48000, 40, 2, "sample size 40 bits is above the limit of 32"},
      {"1 GHz", 1000000000, 16, 2, "sample rate 1000000000 Hz is above the limit of 768000"},
  };
  struct Writer {
    AudioFileType type;
    char const* suffix;
    char const* name;
  } const writers[] = {{AudioFileWav, "wav", "WavAudioFileIO"}, {AudioFileAifc, "aif", "AifcAF"}};
  vxtest::TempDir dir;
  for (Writer const& w : writers) {
    for (Format const& f : cases) {
      SCOPED_TRACE(std::string(w.suffix) + ": " + f.name);
      std::string path = dir / (std::string("beyond.") + w.suffix);
      AudioStreamDesc d(f.rate, f.bits, f.ch, 0, AudioLsbFirst);
      AudioFileIO* onFile = nullptr;
      AudioFileIO* inMemory = nullptr;
      std::string out = vxtest::captured([&] {
        onFile = AudioFileIO::openFileWriter(path.c_str(), d, w.type);
        inMemory = AudioFileIO::openMemWriter(d, w.type);
      });
      EXPECT_EQ(onFile, nullptr);
      EXPECT_EQ(inMemory, nullptr);
      if (onFile) onFile->release();
      if (inMemory) inMemory->release();
      EXPECT_FALSE(FsFileIO::exists(path.c_str()));
      std::string message = std::string(w.name) + ": " + f.why + ".\n";
      EXPECT_EQ(out, message + message);
    }
    // The limits themselves are written.
    AudioStreamDesc widest(768000, 32, 32, 0, AudioLsbFirst);
    AudioFileIO* writer = AudioFileIO::openMemWriter(widest, w.type);
    EXPECT_NE(writer, nullptr) << w.suffix;
    if (writer) writer->release();
  }
}

// Seeded mutations of real headers (ffmpeg's and sox's WAV, RF64, AIFF and
// AIFC): the format fields set to hostile values (channel counts, rates and
// sample sizes near and far beyond the limits, zero), random bytes and cuts.
// Every file that opens reports a description within the limits, and the
// buffer sized from it (one frame period) asks for no more than the bound,
// and gets exactly what it asked for.
TEST(StreamLimitsTest, MutatedRealHeadersNeverSizeABufferAboveTheBound) {
  struct Base {
    char const* file;
    AudioReaderDesc::ReaderFn reader;
    char const* path;
    char const* chunk;
    bool aiff;   // big-endian, the rate an 80-bit extended value
  } const bases[] = {
      {"in16.wav", WavAudioFileIO::openReader, "mutated.wav", "fmt ", false},
      {"in24x6.wav", WavAudioFileIO::openReader, "mutated.wav", "fmt ", false},
      {"inrf64.wav", WavAudioFileIO::openReader, "mutated.wav", "fmt ", false},
      {"in.aiff", AifcAudioFileIO::openReader, "mutated.aif", "COMM", true},
      {"in.aifc", AifcAudioFileIO::openReader, "mutated.aif", "COMM", true},
  };
  uint32_t const channels[] = {0, 1, 2, 8, 26, 32, 33, 255, 8194, 53346, 65535};
  uint32_t const rates[] = {0, 1, 8000, 48000, 768000, 768001, 2000000, 10000000, 1300000000, 0x7FFFFFFFu};
  uint32_t const bits[] = {0, 1, 8, 16, 24, 32, 33, 255, 65535};
  unsigned long long const kBound = 256000000;   // the fuzz's 256 MB
  static_assert(AudioStreamDesc::kMaxBufferBytes <= 256000000, "the bound stays under 256 MB");

  uint32_t seed = 52;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  auto pick = [&](auto const& values) { return values[(next() >> 8) % (sizeof values / sizeof values[0])]; };
  for (Base const& b : bases) {
    SCOPED_TRACE(b.file);
    std::string original = vxtest::readFile(dataPath(b.file));
    size_t at = original.find(b.chunk);
    ASSERT_NE(at, std::string::npos);
    size_t const chAt = at + (b.aiff ? 8 : 10), rateAt = at + (b.aiff ? 16 : 12), bitsAt = at + (b.aiff ? 14 : 22);
    auto number = [&](uint64_t v, int n) { return b.aiff ? be(v, n) : le(v, n); };
    // 500 rounds a base: each kind of mutation some 100 times, every value
    // of the tables many times over.
    for (int iter = 0; iter < 500; ++iter) {
      std::string bytes = original;
      // One to three mutations, the format fields most often, and now and
      // then a cut.
      for (unsigned m = 0, count = 1 + (next() >> 8) % 3; m < count; ++m) {
        switch ((next() >> 8) % 5) {
          case 0:
            bytes.replace(chAt, 2, number(pick(channels), 2));
            break;
          case 1:
            bytes.replace(chAt, 2, number(next() >> 16, 2));
            break;
          case 2: {
            uint32_t rate = (next() >> 8) % 2 ? pick(rates) : next();
            bytes.replace(rateAt, b.aiff ? 10 : 4, b.aiff ? extended(rate) : number(rate, 4));
            break;
          }
          case 3:
            bytes.replace(bitsAt, 2, number(pick(bits), 2));
            break;
          default:
            for (int k = 0; k < 4; ++k) bytes[(next() >> 8) % (at + 48)] = static_cast<char>(next() >> 8);
            break;
        }
      }
      if ((next() >> 8) % 8 == 0) bytes.resize((next() >> 8) % bytes.size());
      AudioStreamDesc desc;
      AudioFileIO* r = openProbed(b.reader, b.path, bytes, desc, nullptr);
      if (!r) continue;
      ASSERT_LE(desc.channels, AudioStreamDesc::kMaxChannels) << iter;
      ASSERT_LE(desc.sampleRate, AudioStreamDesc::kMaxSampleRate) << iter;
      ASSERT_LE(desc.bitsPerSample, AudioStreamDesc::kMaxBitsPerSample) << iter;
      unsigned long long asked = askedBytes(desc);
      ASSERT_LE(asked, kBound) << iter;
      AutoReleasePtr<PcmAudioBuf> buf(PcmAudioBuf::create(desc));
      EXPECT_EQ(buf->getNumAllocBytes(), asked) << iter;
      r->release();
    }
  }
}

}  // namespace streamlimits_test
