// DV audio: the shuffle's coverage of the sample indexes, the 12-bit
// decoder, extraction and insertion (sizes, channels of 50 Mb/s, the
// converter, blocks across chunks, short buffers), and ffmpeg's DV files.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audio/pcmaudiobuf.h"
#include "codecs/dv/dvparseimpl.h"
#include "dv_test_util.h"
#include "foundation/autorefptr.h"
#include "vxtest.h"

namespace dvaudio_test {

using dvtest::Bytes;
using dvtest::Chain;
using dvtest::FrameSpec;

// A heap buffer whose sample (frame i, channel c) is value(i, c).
template <class F>
AutoReleasePtr<PcmAudioBuf> makeBuf(unsigned rate, unsigned channels, unsigned samples, F value) {
  AutoReleasePtr<PcmAudioBuf> b(PcmAudioBuf::create(rate, 16, channels, samples, AudioLsbFirst));
  b->setNumSamples(samples, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  int16_t* p = reinterpret_cast<int16_t*>(b->getBuffer());
  for (unsigned i = 0; i < samples; ++i)
    for (unsigned c = 0; c < channels; ++c) p[i * channels + c] = static_cast<int16_t>(value(i, c));
  return b;
}

int16_t sampleAt(PcmAudioBuf const& b, unsigned i, unsigned c) {
  int16_t v;
  memcpy(&v, b.getBuffer() + 2 * (i * b.getChannels() + c), 2);
  return v;
}

// Channels first..first+1 of a buffer as s16le bytes.
std::string pairBytes(PcmAudioBuf const& b, unsigned first) {
  std::string s;
  for (unsigned i = 0; i < b.getNumSamples(); ++i)
    for (unsigned c = first; c < first + 2; ++c) {
      int16_t v = sampleAt(b, i, c);
      s.append(reinterpret_cast<char const*>(&v), 2);
    }
  return s;
}

// ffmpeg's decoding of the first streams audio streams of each DV file
// (one stereo pair each), in one run: per file, per stream.
typedef std::vector<std::string> DecodedAudio;
std::vector<DecodedAudio> decode(vxtest::TempDir const& dir, std::vector<std::string> const& paths,
                                 std::vector<unsigned> const& streams) {
  std::string inputs, outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string n = std::to_string(i);
    inputs += " -i " + paths[i];
    for (unsigned a = 0; a < streams[i]; ++a)
      outputs += " -map " + n + ":a:" + std::to_string(a) + " -f s16le " + dir / (n + "a" + std::to_string(a) + ".raw");
  }
  dvtest::run("ffmpeg -v error -y" + inputs + outputs);
  std::vector<DecodedAudio> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string n = std::to_string(i);
    out.emplace_back();
    for (unsigned a = 0; a < streams[i]; ++a) out.back().push_back(vxtest::readFile(dir / (n + "a" + std::to_string(a) + ".raw")));
  }
  return out;
}

// The code written into slot j of audio block b of sequence s.
unsigned slotCode(unsigned s, unsigned b, unsigned j) { return (s * 9 + b) * 36 + j + 1; }

TEST(DvAudio, ShuffleCoversEverySampleOnce) {
  struct Case {
    DvVideoStandard standard;
    unsigned sequences, half, period, samples;
  } const cases[] = {{std525, 10, 5, 45, 1602}, {std625, 12, 6, 54, 1920}, {std525, 10, 5, 45, 1600}};
  for (Case const& c : cases) {
    DvShuffleCalc calc;
    DvAauxSourcePack pack(c.standard, 48000, 2, c.samples, DvAauxSourcePack::firstBlock);
    calc.init(pack, 2);
    AutoReleasePtr<PcmAudioBuf> out = makeBuf(48000, 2, c.samples, [](unsigned, unsigned) { return 0; });
    std::set<unsigned> used;
    for (unsigned s = 0; s < c.sequences; ++s) {
      unsigned char blocks[9][72];
      for (unsigned b = 0; b < 9; ++b) {
        for (unsigned j = 0; j < 36; ++j) {
          blocks[b][2 * j] = static_cast<unsigned char>(slotCode(s, b, j) >> 8);
          blocks[b][2 * j + 1] = static_cast<unsigned char>(slotCode(s, b, j));
        }
        calc.addBuffer(blocks[b]);
      }
      ASSERT_TRUE(calc.unshuffle(s, *out));
    }
    for (unsigned i = 0; i < c.samples; ++i) {
      for (unsigned ch = 0; ch < 2; ++ch) {
        unsigned code = static_cast<uint16_t>(sampleAt(*out, i, ch));
        ASSERT_NE(code, 0u) << "sample " << i << " channel " << ch;
        EXPECT_TRUE(used.insert(code).second) << "twice: " << code;
        // IEC 61834-2: the sequence, block and slot of sample i.
        unsigned s = (i / 3 + 2 * (i % 3)) % c.half + ch * c.half;
        unsigned b = 3 * (i % 3) + (i % c.period) / (c.period / 3);
        EXPECT_EQ(code, slotCode(s, b, i / c.period)) << "sample " << i << " channel " << ch;
      }
    }
    EXPECT_EQ(used.size(), 2u * c.samples);
    if (c.standard == std625) {
      // 1920 = 54 x 35 + 30: slot 35 of exactly the blocks that start below 30.
      unsigned slot35 = 0;
      for (unsigned code : used)
        if ((code - 1) % 36 == 35) {
          unsigned sb = (code - 1) / 36;
          EXPECT_LT(DvShuffleCalc::shuffleStart50hz[9 * (sb / 9 % 6) + sb % 9], 30u);
          ++slot35;
        }
      EXPECT_EQ(slot35, 60u);
    }
  }
}

TEST(DvAudio, TwelveBitCodes) {
  LogSampleList list;
  struct Case {
    unsigned code;
    int value;
  } const cases[] = {{0x000, 0},       {0x7FF, 32704}, {0x800, -32705}, {0xEFF, -258},
                     {0xF00, -256},    {0xFFF, -1},    {0x100, 256},    {0x200, 512}};
  for (Case const& c : cases) EXPECT_EQ(static_cast<int16_t>(list.decode(c.code)), c.value) << std::hex << c.code;
  int last = -1;
  for (unsigned v = 1; v < 2048; ++v) {
    int x = static_cast<int16_t>(list.decode(v));
    EXPECT_GT(x, last) << v;
    last = x;
  }
  // The negative codes never fall (0xDFF and 0xE00 both give -513).
  last = -32706;
  for (unsigned v = 2048; v < 4096; ++v) {
    int x = static_cast<int16_t>(list.decode(v));
    EXPECT_GE(x, last) << v;
    last = x;
  }
  EXPECT_EQ(last, -1);

  // 12-bit samples into a buffer shorter than the frame: every write stays
  // inside it.
  DvAauxSourcePack pack(std525, 32000, 2, 1068, DvAauxSourcePack::firstBlock);
  pack.bytes[4] = static_cast<unsigned char>((pack.bytes[4] & ~7) | 1);
  DvShuffleCalc calc;
  calc.init(pack, 2);
  AutoReleasePtr<PcmAudioBuf> small(PcmAudioBuf::create(32000, 16, 2, 100, AudioLsbFirst));
  small->setNumSamples(100, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  unsigned char data[9][72];
  memset(data, 0x7F, sizeof data);
  for (auto& d : data) calc.addBuffer(d);
  EXPECT_TRUE(calc.unshuffle(0, *small));
  EXPECT_EQ(static_cast<int16_t>(sampleAt(*small, 0, 0)), static_cast<int16_t>(list.decode(0x7F7)));
}

TEST(DvAudio, InsertWritesAFrameAndKeepsTheRest) {
  FrameSpec spec;
  spec.standard = std525;
  Bytes frame = dvtest::buildFrame(spec);
  Chain chain(frame);
  DvParse parser(std525, bitrate25);
  AutoReleasePtr<PcmAudioBuf> buf =
      makeBuf(48000, 2, 3300, [](unsigned i, unsigned c) { return static_cast<int>(i * 2 + c) - 3000; });
  ASSERT_TRUE(parser.insertAudio(*chain, *buf));
  EXPECT_EQ(buf->getNumSamples(), 1680u);
  EXPECT_EQ(sampleAt(*buf, 0, 0), 1620 * 2 - 3000);
  EXPECT_EQ(parser.getFrameCount(), 1u);

  DvParse reader(std525, bitrateNone);
  AutoReleasePtr<PcmAudioBuf> out(reader.allocMatchingAudio(*chain));
  ASSERT_TRUE(out.get());
  ASSERT_TRUE(reader.extractAudio(*chain, *out));
  ASSERT_EQ(out->getNumSamples(), 1620u);
  for (unsigned i = 0; i < 1620; ++i)
    for (unsigned c = 0; c < 2; ++c) ASSERT_EQ(sampleAt(*out, i, c), static_cast<int>(i * 2 + c) - 3000) << i;
  // The source packs say so: AF SIZE 40, 48 kHz, the second half's block.
  DvAauxSourcePack pack;
  EXPECT_TRUE(reader.getPackData(*chain, pack));
  EXPECT_EQ(pack.getFrameSize(), 1620u);
  EXPECT_EQ(frame[5 * 12000 + (6 + 16 * 0) * 80 + 3 + 2], 0x11);
  EXPECT_EQ(frame[0 * 12000 + (6 + 16 * 4) * 80 + 3], 0x51);

  // A buffer that cannot be placed is refused and the frame left alone.
  Bytes before = frame;
  AutoReleasePtr<PcmAudioBuf> mono = makeBuf(48000, 1, 1600, [](unsigned, unsigned) { return 7; });
  EXPECT_FALSE(parser.insertAudio(*chain, *mono));
  AutoReleasePtr<PcmAudioBuf> fast = makeBuf(96000, 2, 1600, [](unsigned, unsigned) { return 7; });
  EXPECT_FALSE(parser.insertAudio(*chain, *fast));
  EXPECT_TRUE(frame == before);
}

TEST(DvAudio, ShortBufferIsPaddedToTheLeastCount) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Chain chain(frame);
  DvParse parser(std625, bitrate25);
  AutoReleasePtr<PcmAudioBuf> buf = makeBuf(48000, 2, 100, [](unsigned i, unsigned) { return i + 1; });
  ASSERT_TRUE(parser.insertAudio(*chain, *buf));
  EXPECT_EQ(buf->getNumSamples(), 0u);
  DvAauxSourcePack pack;
  ASSERT_TRUE(parser.getPackData(*chain, pack));
  EXPECT_EQ(pack.bytes[1] & 0x3F, 0) << "AF SIZE of the least count, not a negative one";
  EXPECT_EQ(pack.getFrameSize(), 1896u);
  AutoReleasePtr<PcmAudioBuf> out(parser.allocMatchingAudio(*chain));
  ASSERT_TRUE(parser.extractAudio(*chain, *out));
  ASSERT_EQ(out->getNumSamples(), 1896u);
  EXPECT_EQ(sampleAt(*out, 99, 1), 100);
  EXPECT_EQ(sampleAt(*out, 100, 0), 0);
  EXPECT_EQ(sampleAt(*out, 1895, 1), 0);
}

TEST(DvAudio, BlocksAcrossChunks) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  AutoReleasePtr<PcmAudioBuf> src =
      makeBuf(48000, 2, 1920, [](unsigned i, unsigned c) { return static_cast<int>(i * 3 + c * 7) - 2000; });
  // Cuts inside the data of audio blocks of several sequences, and one
  // right behind an AAUX pack.
  std::vector<size_t> cuts = {6 * 80 + 8 + 30, 22 * 80 + 50, 12000 + 134 * 80 + 79, 5 * 12000 + 54 * 80 + 8};
  Bytes whole = frame, split = frame;
  {
    Chain a(whole), b(split, cuts);
    DvParse pa(std625, bitrate25), pb(std625, bitrate25);
    AutoReleasePtr<PcmAudioBuf> ca = makeBuf(48000, 2, 1920, [&](unsigned i, unsigned c) { return sampleAt(*src, i, c); });
    AutoReleasePtr<PcmAudioBuf> cb = makeBuf(48000, 2, 1920, [&](unsigned i, unsigned c) { return sampleAt(*src, i, c); });
    ASSERT_TRUE(pa.insertAudio(*a, *ca));
    ASSERT_TRUE(pb.insertAudio(*b, *cb));
  }
  EXPECT_TRUE(whole == split) << "the same bytes, however the frame is cut";
  Chain b(split, cuts);
  DvParse reader(std625, bitrateNone);
  AutoReleasePtr<PcmAudioBuf> out(PcmAudioBuf::create(48000, 16, 2, 1944, AudioLsbFirst));
  ASSERT_TRUE(reader.extractAudio(*b, *out));
  EXPECT_EQ(pairBytes(*out, 0), pairBytes(*src, 0));
}

TEST(DvAudio, WalkEndingInsideASequenceLeavesNoBlocks) {
  Bytes good = dvtest::buildFrame(FrameSpec());
  AutoReleasePtr<PcmAudioBuf> src =
      makeBuf(48000, 2, 1920, [](unsigned i, unsigned c) { return static_cast<int>(i * 5 + c) - 4000; });
  DvParse parser(std625, bitrate25);
  vxtest::LogCapture log;
  {
    // A frame cut inside sequence 0, after five audio blocks, one of them
    // across two chunks; its bytes are gone before the next frame comes.
    Bytes cut(good.begin(), good.begin() + 80 * 75);
    Chain chain(cut, {6 * 80 + 40});
    AutoReleasePtr<PcmAudioBuf> some = makeBuf(48000, 2, 1920, [](unsigned, unsigned) { return 1; });
    EXPECT_FALSE(parser.insertAudio(*chain, *some));
    AutoReleasePtr<PcmAudioBuf> out(PcmAudioBuf::create(48000, 16, 2, 1944, AudioLsbFirst));
    EXPECT_FALSE(parser.extractAudio(*chain, *out));
  }
  Chain chain(good);
  std::string want = pairBytes(*src, 0);
  ASSERT_TRUE(parser.insertAudio(*chain, *src));
  DvParse reader(std625, bitrateNone);
  AutoReleasePtr<PcmAudioBuf> out(PcmAudioBuf::create(48000, 16, 2, 1944, AudioLsbFirst));
  ASSERT_TRUE(reader.extractAudio(*chain, *out));
  EXPECT_TRUE(pairBytes(*out, 0) == want);
  EXPECT_FALSE(log.has("too many diff buffers")) << log.bare();
}

TEST(DvAudio, FiftyMegabitChannels) {
  FrameSpec spec;
  spec.channels = 2;
  spec.audioChannels = 4;
  spec.appId = 1;
  spec.vauxStype = 4;
  Bytes frame = dvtest::buildFrame(spec);
  Chain chain(frame);
  DvParse parser(std625, bitrate50);
  AutoReleasePtr<PcmAudioBuf> four =
      makeBuf(48000, 4, 1920, [](unsigned i, unsigned c) { return static_cast<int>(c * 4000 + i); });
  ASSERT_TRUE(parser.insertAudio(*chain, *four));
  // The audio blocks of DIF channel 1 keep their channel (FSC 1).
  for (unsigned s = 12; s < 24; ++s)
    for (unsigned k = 0; k < 9; ++k)
      ASSERT_EQ(frame[s * 12000 + (6 + 16 * k) * 80 + 1], dvtest::idByte1(s - 12, 1)) << s << "/" << k;

  DvParse reader(std625, bitrateNone);
  AutoReleasePtr<PcmAudioBuf> out(reader.allocMatchingAudio(*chain));
  ASSERT_TRUE(out.get());
  ASSERT_EQ(out->getChannels(), 4u);
  ASSERT_TRUE(reader.extractAudio(*chain, *out));
  for (unsigned i = 0; i < 1920; i += 97)
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(sampleAt(*out, i, c), static_cast<int>(c * 4000 + i));
  // Channels 3 and 4 come from DIF channel 1.
  for (unsigned s = 12; s < 24; ++s)
    for (unsigned k = 0; k < 9; ++k) memset(&frame[s * 12000 + (6 + 16 * k) * 80 + 8], 0, 72);
  ASSERT_TRUE(reader.extractAudio(*chain, *out));
  EXPECT_EQ(sampleAt(*out, 500, 1), 4500);
  EXPECT_EQ(sampleAt(*out, 500, 2), 0);
  EXPECT_EQ(sampleAt(*out, 500, 3), 0);

  // A 2-channel buffer goes through the converter, which mixes channels.
  for (unsigned i = 0; i < 2; ++i) {
    Bytes again = dvtest::buildFrame(spec);
    Chain c2(again);
    DvParse p2(std625, bitrate50);
    AutoReleasePtr<PcmAudioBuf> f4 =
        makeBuf(48000, 4, 1920, [](unsigned n, unsigned c) { return static_cast<int>(c * 4000 + n); });
    ASSERT_TRUE(p2.insertAudio(*c2, *f4));
    vxtest::DebugValue audioBit(dvParseDbg, 1u << 4);
    vxtest::LogCapture log;
    AutoReleasePtr<PcmAudioBuf> two(PcmAudioBuf::create(48000, 16, 2, 1920, AudioLsbFirst));
    ASSERT_TRUE(p2.extractAudio(*c2, *two));
    EXPECT_TRUE(log.has("dv: resample {48khz,16bit,4chan,lsbf}==>{48khz,16bit,2chan,lsbf}")) << log.bare();
    ASSERT_EQ(two->getNumSamples(), 1920u);
    // Channels 1-2 and 3-4 averaged.
    EXPECT_EQ(sampleAt(*two, 10, 0), (10 + 4010) / 2);
    EXPECT_EQ(sampleAt(*two, 10, 1), (8010 + 12010) / 2);
  }
}

TEST(DvAudio, PairsWithoutADifChannel) {
  // A frame of two DIF channels whose packs name eight channels (as a
  // 720p frame at 100 Mb/s may): pairs 1 and 2 come from the frame, pairs
  // 3 and 4 are silence, whatever the buffer held.
  FrameSpec spec;
  spec.channels = 2;
  spec.audioChannels = 8;
  spec.appId = 1;
  spec.vauxStype = 24;
  Bytes frame = dvtest::buildFrame(spec);
  Chain chain(frame);
  DvParse writer(std625, bitrate50);
  AutoReleasePtr<PcmAudioBuf> four =
      makeBuf(48000, 4, 1920, [](unsigned i, unsigned c) { return static_cast<int>(c * 3000 + i); });
  ASSERT_TRUE(writer.insertAudio(*chain, *four));
  // The packs were rewritten for four channels: name eight again.
  for (size_t at = 0; at + 80 <= frame.size(); at += 80)
    if ((frame[at] >> 5) == 3 && frame[at + 3] == 0x50) frame[at + 6] = static_cast<unsigned char>((frame[at + 6] & 0xE0) | 3);
  DvParse reader(std625, bitrateNone);
  AutoReleasePtr<PcmAudioBuf> out(reader.allocMatchingAudio(*chain));
  ASSERT_TRUE(out.get());
  ASSERT_EQ(out->getChannels(), 8u);
  out->setAll(0x5A5A5A5A);
  ASSERT_TRUE(reader.extractAudio(*chain, *out));
  for (unsigned i = 0; i < 1920; i += 61)
    for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(sampleAt(*out, i, c), c < 4 ? static_cast<int>(c * 3000 + i) : 0) << i << "/" << c;

  // A buffer of more pairs than the frame has DIF channels for is refused,
  // with nothing written and nothing taken from the buffer.
  Bytes dv25 = dvtest::buildFrame(FrameSpec());
  Bytes before = dv25;
  Chain one(dv25);
  DvParse p25(std625, bitrate25);
  AutoReleasePtr<PcmAudioBuf> wide = makeBuf(48000, 4, 1920, [](unsigned i, unsigned) { return static_cast<int>(i); });
  EXPECT_FALSE(p25.insertAudio(*one, *wide));
  EXPECT_EQ(wide->getNumSamples(), 1920u);
  EXPECT_TRUE(dv25 == before);
}

TEST(DvAudio, ConverterFollowsTheCallersFormat) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Chain chain(frame);
  DvParse writer(std625, bitrate25);
  AutoReleasePtr<PcmAudioBuf> src = makeBuf(48000, 2, 1920, [](unsigned i, unsigned c) { int v = static_cast<int>(i); return c ? -v : v * 8; });
  ASSERT_TRUE(writer.insertAudio(*chain, *src));
  // One parser asked for two other formats in turn: each call gets its own.
  DvParse parser(std625, bitrateNone);
  struct Want {
    unsigned bits, channels;
  } const wants[] = {{24, 2}, {16, 1}, {24, 2}};
  for (Want const& w : wants) {
    AutoReleasePtr<PcmAudioBuf> out(PcmAudioBuf::create(48000, w.bits, w.channels, 1920, AudioLsbFirst));
    ASSERT_TRUE(parser.extractAudio(*chain, *out)) << w.bits << "/" << w.channels;
    ASSERT_EQ(out->getNumSamples(), 1920u);
    ASSERT_EQ(out->getChannels(), w.channels);
    unsigned char const* p = out->getBuffer();
    if (w.bits == 24) {
      // The 16-bit sample in the upper two bytes.
      int16_t v;
      memcpy(&v, p + 6 * 100 + 1, 2);
      EXPECT_EQ(v, 800);
      memcpy(&v, p + 6 * 100 + 4, 2);
      EXPECT_EQ(v, -100);
    } else {
      int16_t v;
      memcpy(&v, p + 2 * 100, 2);
      EXPECT_EQ(v, (800 - 100) / 2);
    }
  }
}

TEST(DvAudio, TwentyBitIsNotTransferred) {
  FrameSpec spec;
  spec.quant = 2;
  Bytes frame = dvtest::buildFrame(spec);
  Chain chain(frame);
  DvParse parser(std625, bitrateNone);
  AutoReleasePtr<PcmAudioBuf> buf(parser.allocMatchingAudio(*chain));
  ASSERT_TRUE(buf.get());
  EXPECT_EQ(buf->getBitsPerSample(), 32u);
  vxtest::LogCapture log;
  EXPECT_TRUE(parser.extractAudio(*chain, *buf)) << "the walk still reaches its target";
  EXPECT_TRUE(parser.extractAudio(*chain, *buf));
  EXPECT_EQ(log.count("DvShuffleCalc::unshuffle20Bits not implemented\n"), 1u);
  EXPECT_EQ(parser.getErrorCount(errUnshuffle), 24u) << "one per sequence of each frame";
  EXPECT_EQ(parser.getFrameCount(), 2u);
}

TEST(DvAudio, FfmpegFiles) {
  if (!dvtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  unsigned const frames = 3;
  std::vector<char const*> const names = {"pal25", "ntsc25", "pal50", "ntsc100", "pal100"};
  std::vector<std::string> const paths = dvtest::fixtures(names, frames);
  // Extraction equals ffmpeg's decoding, every pair of channels of every
  // file (ffmpeg gives one stereo stream per DIF channel: four at 100 Mb/s,
  // two of them without audio). Every file is decoded in one run, the
  // copies with our samples in another.
  std::vector<unsigned> pairs;
  for (char const* name : names) {
    // The DIF channels: the frame's bytes over those of a DV25 frame.
    dvtest::FfmpegDv const* f = dvtest::formatOf(name);
    pairs.push_back(f->frameBytes / (f->fps == 25 ? 144000 : 120000));
  }
  std::vector<DecodedAudio> refs = decode(dir, paths, pairs);
  std::vector<std::string> outs;
  std::vector<DecodedAudio> wants;
  for (size_t k = 0; k < names.size(); ++k) {
    char const* name = names[k];
    SCOPED_TRACE(name);
    dvtest::FfmpegDv const& f = *dvtest::formatOf(name);
    std::string const& path = paths[k];
    ASSERT_FALSE(path.empty());
    std::string file = vxtest::readFile(path);
    ASSERT_EQ(file.size(), frames * f.frameBytes);
    ASSERT_EQ(refs[k].size(), pairs[k]);
    DvParse parser(std625, bitrateNone);
    DecodedAudio got(pairs[k]);
    Bytes bytes(file.begin(), file.end());
    for (unsigned n = 0; n < frames; ++n) {
      Bytes one(bytes.begin() + n * f.frameBytes, bytes.begin() + (n + 1) * f.frameBytes);
      Chain chain(one);
      AutoReleasePtr<PcmAudioBuf> buf(parser.allocMatchingAudio(chain.get()));
      ASSERT_TRUE(buf.get());
      ASSERT_EQ(buf->getChannels(), 2 * pairs[k]);
      buf->setAll(0x5A5A5A5A);
      ASSERT_TRUE(parser.extractAudio(*chain, *buf));
      for (unsigned p = 0; p < pairs[k]; ++p) got[p] += pairBytes(*buf, 2 * p);
    }
    for (unsigned p = 0; p < pairs[k]; ++p) {
      ASSERT_FALSE(refs[k][p].empty()) << p;
      EXPECT_TRUE(got[p] == refs[k][p]) << "pair " << p << ": " << got[p].size() << " bytes against " << refs[k][p].size();
    }

    // Our own samples, inserted into a copy, decode back exactly, every
    // pair of them.
    DvParse writer(std625, bitrateNone);
    AudioStreamDesc desc;
    DecodedAudio want(pairs[k]);
    for (unsigned n = 0; n < frames; ++n) {
      Bytes one(bytes.begin() + n * f.frameBytes, bytes.begin() + (n + 1) * f.frameBytes);
      Chain chain(one);
      if (n == 0) {
        writer.getStreamGeom(chain.get());
        desc = writer.getDesc();
      }
      unsigned count = writer.getAudioSampleCount(desc);
      AutoReleasePtr<PcmAudioBuf> buf = makeBuf(48000, desc.channels, count, [n](unsigned i, unsigned c) {
        return static_cast<int>((n * 2000 + i) * 5 + c * 1111) % 30000;
      });
      for (unsigned p = 0; p < pairs[k]; ++p) want[p] += pairBytes(*buf, 2 * p);
      ASSERT_TRUE(writer.insertAudio(*chain, *buf));
      memcpy(&bytes[n * f.frameBytes], one.data(), f.frameBytes);
    }
    outs.push_back(dir / (std::string(name) + "-out.dv"));
    vxtest::writeFile(outs.back(), std::string(bytes.begin(), bytes.end()));
    wants.push_back(want);
  }
  std::vector<DecodedAudio> backs = decode(dir, outs, pairs);
  for (size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    for (unsigned p = 0; p < pairs[k]; ++p) EXPECT_TRUE(backs[k][p] == wants[k][p]) << "pair " << p;
  }
}

}  // namespace dvaudio_test
