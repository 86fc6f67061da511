// The sound reader clip's mapping: container to encoding, byte order and
// sample layout; compressed audio in PCM words and AAC inside the PCM
// mappings; the repairs of a missing sample rate, width or channel count;
// and the descriptors nothing can repair, which are refused with a note and
// never divide by zero.
#include <gtest/gtest.h>

#include <string>

#include "mxf/sets/smpte377sound.h"
#include "mxfdescmap_testutil.h"

namespace mxfsoundmap_test {

using M = MxfTypes;
using mxfdescmap_test::MapMovie;

// Table-driven tests that give one sound descriptor to a clip's mapSoundDesc and compare the clip,
// the captured output and the result with what the row expects. Each row builds a fresh movie and
// descriptor, sets only the items the row declares, passes the descriptor's rate to the movie and
// then maps. A row ends either in a refusal, checked through the result's type, code and note, or
// in an accepted clip, checked field by field. A second test maps AES3 sound in D-10 and reads
// back the declared channel count and width from the clip's extra parameters.
enum class Kind { generic, wave, aes, mpegAudio };

// Returns the base type whatever the kind, so a caller that needs the block align, byte rate or
// MPEG bit rate setters has to cast down to the class chosen here.
MxfSoundDescNode* makeDesc(MxfSourcePkgNode* src, Kind kind) {
  switch (kind) {
    case Kind::generic: return new MxfSoundDescNode(src, M::GenericSoundEssenceDescriptor, nullptr);
    case Kind::wave: return new MxfWaveDescNode(src, M::waveEssence);
    case Kind::aes: return new MxfAesDescNode(src);
    case Kind::mpegAudio: return new MxfMpegAudioDescNode(src, M::mpegAudioEssence);
  }
  // Reached only by a value outside the enumerators. Both tests dereference the pointer without a
  // check, so a new kind needs its own case above.
  return nullptr;
}

// Differs from 0 because an item present with the value 0 is a case of its own: "channel count 0"
// sets the item, while a row with kNone never calls the setter.
constexpr int kNone = -1;

// Rows fill the fields by position, so a field inserted in the middle shifts every value after it.
// The inputs come first, then the expectations; a refused row stops after noteText and leaves the
// rest at their defaults, which are not checked.
struct SoundCase {
  char const* name;
  Kind kind;
  M::KnownLabel container;
  M::KnownLabel coding;  // keyUnknown: none
  bool hasRate;
  M::Rational rate;
  // Wider than the setters' types so that 4294967295 channels stays distinct from kNone; in 32
  // bits the two would be the same pattern and the row would set no channel count.
  long long channels, quantBits, blockAlign;  // kNone: no item
  int avgBytes;                               // 0: no item
  unsigned mpegBitRate;                       // 0: no item
  // State of the mxfDbgAesIsPcm bit during the mapping. With the same D-10 descriptor, false
  // expects encodingAes3 and true expects encodingPcm.
  bool aesIsPcm;
  // Expected: the mapping's message ("": none of them), then a refusal
  // (note type and text) or the clip's fields.
  char const* message;
  // Zero means the mapping must succeed; otherwise W or E, the type the result must have.
  int refusal = 0;
  // Null in a refused row still demands a note, but one whose text is null, as for the unsupported
  // container.
  char const* noteText = nullptr;
  MediaEncodingType encoding = encodingUnknown;
  MediaEndian endian = endianBig;
  // For PCM the bit rate is channels * bits * rate, so 2 * 24 * 48000 = 2304000 with 1 tick per
  // sample. AAC has 1024 ticks, and its computed rate is that product divided by them: 2 * 16 *
  // 48000 / 1024 = 1500.
  unsigned outChannels = 0, bitsPerUnit = 0, bitrate = 0, sampleRate = 0, ticks = 0;
};

// Stays above kCases, whose rows copy it: objects in one source file are initialized in the order
// of their definitions.
M::Rational const k48k(48000, 1);
constexpr int W = OpResult::WarningType, E = OpResult::ErrorType;
// Shared by the rows that end with both values at 0. The compressed ones among them declare 2
// channels, and one declares 16 bits, yet the note shows zeros because it reports what was derived
// from the block align.
constexpr char kNoRecovery00[] = "/descmap/movie.mxf: bits/sample=0, channels=0; no recovery possible\n";

// Compressed sound takes its channels from the block align, not the declared count: 4 bytes of
// 16-bit words give 2, though the AC-3 row declares 6. Dolby E's 24 bits in a block of 8 bytes
// become 2 channels of 32. The wave repairs work back from the byte rate: 192000 * 8 / (48000 * 2)
// = 16 bits, and 96000 * 8 / (48000 * 16) = 1 channel. In the last row 65536 * 65536 is 2^32,
// which would wrap to a zero divisor in 32 bits; the expected quotient of 0 leads to a refusal
// instead.
SoundCase const kCases[] = {
    {"wave pcm", Kind::wave, M::aesBwfMap, M::keyUnknown, true, k48k, 2, 24, kNone, 0, 0, false, "",
     0, nullptr, encodingPcm, endianLittle, 2, 24, 2304000, 48000, 1},
    {"aes3 in d10", Kind::aes, M::d10Map, M::keyUnknown, true, k48k, 4, 24, kNone, 0, 0, false, "",
     0, nullptr, encodingAes3, endianLittle, 8, 32, 12288000, 48000, 1},
    {"aes3 in d10 read as pcm", Kind::aes, M::d10Map, M::keyUnknown, true, k48k, 4, 24, kNone, 0, 0, true, "",
     0, nullptr, encodingPcm, endianLittle, 8, 32, 12288000, 48000, 1},
    {"ac-3 in aes3 words", Kind::aes, M::aesBwfMap, M::kl1169, true, k48k, 6, 16, 4, 0, 0, false, "",
     0, nullptr, encodingPcm, endianLittle, 2, 16, 1536000, 48000, 1},
    {"ac-3 in wave, block align from bits", Kind::wave, M::aesBwfMap, M::kl1169, true, k48k, 6, 16, 8, 0, 0, false,
     "", 0, nullptr, encodingPcm, endianLittle, 2, 16, 1536000, 48000, 1},
    {"dolby e big-endian", Kind::aes, M::aiffContainer, M::DolbyE, true, k48k, 2, 24, 8, 0, 0, false, "",
     0, nullptr, encodingPcm, endianBig, 2, 32, 3072000, 48000, 1},
    {"aac, computed rate", Kind::generic, M::aiffContainer, M::kl1175, true, k48k, 2, 16, kNone, 0, 0, false, "",
     0, nullptr, encodingAac, endianLittle, 2, 16, 1500, 48000, 1024},
    {"aac, mpeg audio rate", Kind::mpegAudio, M::aiffContainer, M::kl1175, true, k48k, 2, 16, kNone, 0, 256000,
     false, "", 0, nullptr, encodingAac, endianLittle, 2, 16, 256000, 48000, 1024},
    {"aac, wave", Kind::wave, M::aesBwfMap, M::kl1175, true, k48k, 2, 16, kNone, 0, 0, false, "",
     0, nullptr, encodingAac, endianLittle, 2, 16, 1500, 48000, 1024},
    {"wave width repaired", Kind::wave, M::aesBwfMap, M::keyUnknown, true, k48k, 2, 0, kNone, 192000, 0, false,
     "/descmap/movie.mxf: bits/sample=0, calculation yeilds 16\n",
     0, nullptr, encodingPcm, endianLittle, 2, 16, 1536000, 48000, 1},
    {"dnxhd sound, channels repaired", Kind::wave, M::DnxHDMap, M::keyUnknown, true, k48k, 6, 16, kNone, 96000, 0,
     false, "/descmap/movie.mxf: channels=0, calculation yeilds 1\n",
     0, nullptr, encodingDnxhd, endianLittle, 1, 16, 768000, 48000, 1},
    {"missing rate", Kind::wave, M::aesBwfMap, M::keyUnknown, false, k48k, 2, 16, kNone, 0, 0, false,
     "/descmap/movie.mxf: sample rate is (1/1); assuming 48khz\n",
     0, nullptr, encodingPcm, endianLittle, 2, 16, 1536000, 48000, 1},
    {"rate 0/0", Kind::generic, M::aesBwfMap, M::keyUnknown, true, M::Rational(0, 0), 1, 16, kNone, 0, 0, false,
     "sample rate is (0/0); assuming 48khz\n", 0, nullptr, encodingPcm, endianLittle, 1, 16, 768000, 48000, 1},
    {"dv", Kind::generic, M::dvMap, M::keyUnknown, true, k48k, 2, 16, kNone, 0, 0, false, "",
     0, nullptr, encodingDv, endianBig, 2, 16, 0, 48000, 1},
    {"a-law", Kind::generic, M::alawMap, M::keyUnknown, true, k48k, 1, 8, kNone, 0, 0, false, "",
     0, nullptr, encodingALaw, endianLittle, 1, 8, 384000, 48000, 1},
    {"unsupported container", Kind::generic, M::mpegEsMap, M::keyUnknown, true, k48k, 2, 16, kNone, 0, 0, false, "",
     W, nullptr},
    {"no width, no byte rate", Kind::wave, M::aesBwfMap, M::keyUnknown, true, k48k, 0, 0, kNone, 192000, 0, false,
     "", E, kNoRecovery00},
    {"channel count 0", Kind::generic, M::aesBwfMap, M::keyUnknown, true, k48k, 0, 16, kNone, 0, 0, false, "",
     E, "/descmap/movie.mxf: bits/sample=16, channels=0; no recovery possible\n"},
    {"aes3 is not repaired from its byte rate", Kind::aes, M::aesBwfMap, M::keyUnknown, true, k48k, 2, 0, kNone,
     192000, 0, false, "", E, "/descmap/movie.mxf: bits/sample=0, channels=2; no recovery possible\n"},
    // Compressed audio whose word size cannot be told: no channel can be
    // derived, and nothing is divided by it.
    {"aes3 block align without bits", Kind::aes, M::aesBwfMap, M::kl1169, true, k48k, 2, 0, 4, 0, 0, false, "",
     E, kNoRecovery00},
    {"block align below one word", Kind::aes, M::aesBwfMap, M::DolbyE, true, k48k, 2, 16, 1, 0, 0, false, "",
     E, kNoRecovery00},
    {"neither block align nor bits", Kind::aes, M::aesBwfMap, M::kl1169, true, k48k, 2, kNone, kNone, 0, 0, false,
     "Warning: /descmap/movie.mxf AC-3 track missing block align and bits per unit elements.\n", E, kNoRecovery00},
    // Beyond the one bound of every sound description: refused, and no bit
    // rate is computed from them.
    {"40 channels", Kind::wave, M::aesBwfMap, M::keyUnknown, true, k48k, 40, 24, kNone, 0, 0, false, "", E,
     "/descmap/movie.mxf: channel count 40 is above the limit of 32"},
    {"65535 channels", Kind::generic, M::aesBwfMap, M::keyUnknown, true, k48k, 65535, 16, kNone, 0, 0, false, "", E,
     "/descmap/movie.mxf: channel count 65535 is above the limit of 32"},
    {"4294967295 channels", Kind::aes, M::aesBwfMap, M::keyUnknown, true, k48k, 4294967295ll, 24, kNone, 0, 0, false,
     "", E, "/descmap/movie.mxf: channel count 4294967295 is above the limit of 32"},
    {"2 GHz", Kind::wave, M::aesBwfMap, M::keyUnknown, true, M::Rational(2000000000, 1), 2, 24, kNone, 0, 0, false,
     "", E, "/descmap/movie.mxf: sample rate 2000000000 Hz is above the limit of 768000"},
    {"48 bits", Kind::wave, M::aesBwfMap, M::keyUnknown, true, k48k, 2, 48, kNone, 0, 0, false, "", E,
     "/descmap/movie.mxf: sample size 48 bits is above the limit of 32"},
    // 65536 channels at 65536 Hz: the divisor of the repair is 2^32.
    {"repair divisor past 32 bits", Kind::wave, M::aesBwfMap, M::keyUnknown, true, M::Rational(65536, 1), 65536, 0,
     kNone, 192000, 0, false, "/descmap/movie.mxf: bits/sample=0, calculation yeilds 0\n",
     E, "/descmap/movie.mxf: bits/sample=0, channels=65536; no recovery possible\n"},
};

TEST(MxfSoundMapTest, MappingsRepairsAndRefusals) {
  for (SoundCase const& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set before the mapping runs and scoped to one pass of the loop, since the bit lives in the
    // global mxfDebug.
    mxfdescmap_test::DebugBitScope aesIsPcm(mxfDebug, mxfDbgAesIsPcm, c.aesIsPcm);
    MapMovie movie(dataTypeAudio);
    MxfSoundDescNode* desc = makeDesc(movie.src, c.kind);
    desc->setEsContainer(M::ULPair(c.container));
    // The coding goes in twice, as the descriptor's item here and as an argument of mapSoundDesc
    // below; a row without one passes keyUnknown and leaves the item unset.
    if (mxfdescmap_test::hasKey(c.coding)) {
      desc->setAudioCoding(c.coding);
      EXPECT_EQ(c.coding, desc->getAudioCoding());
    }
    if (c.hasRate) desc->setAudioRate(c.rate);
    if (c.channels != kNone) desc->setChannelCount(static_cast<unsigned>(c.channels));
    if (c.quantBits != kNone) desc->setQuantBits(static_cast<unsigned>(c.quantBits));
    // The cast is valid only for a descriptor that is a wave descriptor, so generic and mpegAudio
    // rows must leave the block align and the byte rate at their "no item" values.
    if (c.blockAlign != kNone) static_cast<MxfWaveDescNode*>(desc)->setBlockAlign(static_cast<short>(c.blockAlign));
    if (c.avgBytes) static_cast<MxfWaveDescNode*>(desc)->setAvgBytesPerSec(c.avgBytes);
    if (c.mpegBitRate) static_cast<MxfMpegAudioDescNode*>(desc)->setBitRate(c.mpegBitRate);
    // Read back from the descriptor rather than from the row, so that a row without a rate gives
    // the movie the descriptor's own default, the 1/1 that its message quotes.
    movie.setRate(desc->getAudioRate());

    OpResult result = mxfdescmap_test::untouchedMark();
    std::string out = vxtest::captured([&] { movie.clip->mapSoundDesc(*desc, c.coding, result); });

    // A substring search, so other output may surround the message; the 0/0 row relies on this and
    // leaves out the file's path.
    if (c.message[0]) {
      EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    } else {
      // Without an expected message only output naming the movie's path fails the row; other text
      // is let through.
      EXPECT_EQ(std::string::npos, out.find("/descmap/movie.mxf")) << out;
    }
    if (c.refusal) {
      EXPECT_FALSE(movie.clip->isValid());
      EXPECT_EQ(c.refusal, result.getType());
      EXPECT_EQ(1, result.getCode());
      // Fatal, because the note is dereferenced next; a failure here also ends the loop, and the
      // rows after it do not run.
      ASSERT_NE(nullptr, result.getNote());
      if (c.noteText) {
        // Compares the whole text, so the trailing newline counts: the "no recovery possible"
        // notes end with one and the "above the limit" notes do not.
        EXPECT_STREQ(c.noteText, result.getNote()->getText());
      } else {
        EXPECT_EQ(nullptr, result.getNote()->getText());
      }
      result.discard();
      continue;
    }
    EXPECT_TRUE(movie.clip->isValid());
    EXPECT_TRUE(result.success());
    EXPECT_EQ(c.encoding, movie.clip->getEncoding());
    EXPECT_EQ(c.endian, movie.clip->getEndian());
    EXPECT_EQ(c.outChannels, movie.clip->getChannels());
    EXPECT_EQ(c.bitsPerUnit, movie.clip->getBitsPerUnit());
    // One expected width serves both getters, so a row cannot describe a clip where they differ.
    EXPECT_EQ(c.bitsPerUnit, movie.clip->getMaxBitsPerSample());
    EXPECT_EQ(c.bitrate, movie.clip->getBitrate());
    EXPECT_EQ(c.sampleRate, movie.clip->getSampleRate());
    EXPECT_EQ(c.ticks, movie.clip->getTicksPerSample());
    EXPECT_EQ(chromaNone, movie.clip->getChroma());
  }
}

// D-10's AES3 element holds eight 32-bit slots whatever its descriptor
// says; the channels in use and their sample width that the descriptor
// declares are kept beside them, as the clip's extra parameters. A count
// or width the element cannot hold declares nothing.
TEST(MxfSoundMapTest, D10SoundKeepsWhatItsDescriptorDeclares) {
  struct Case {
    char const* name;
    long long channels, quantBits;  // kNone: no item
    bool aesIsPcm;
    // Both are 0 as soon as either item is unusable: 9 channels of 24 bits loses the valid width
    // too, and 4 channels of 32 bits loses the valid count.
    unsigned declaredChannels, declaredBits;  // 0: none
  } const cases[] = {
      {"4 channels of 16 bits", 4, 16, false, 4, 16},
      {"8 channels of 24 bits", 8, 24, false, 8, 24},
      {"1 channel of 20 bits", 1, 20, false, 1, 20},
      {"no channel count", kNone, 16, false, 0, 0},
      {"0 channels", 0, 16, false, 0, 0},
      {"9 channels", 9, 24, false, 0, 0},
      {"32 bits", 4, 32, false, 0, 0},
      {"no width", 4, kNone, false, 0, 0},
      {"read as pcm", 4, 16, true, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    mxfdescmap_test::DebugBitScope aesIsPcm(mxfDebug, mxfDbgAesIsPcm, c.aesIsPcm);
    MapMovie movie(dataTypeAudio);
    MxfSoundDescNode* desc = makeDesc(movie.src, Kind::aes);
    desc->setEsContainer(M::ULPair(M::d10Map));
    desc->setAudioRate(k48k);
    if (c.channels != kNone) desc->setChannelCount(static_cast<unsigned>(c.channels));
    if (c.quantBits != kNone) desc->setQuantBits(static_cast<unsigned>(c.quantBits));
    movie.setRate(desc->getAudioRate());
    OpResult result;
    // The captured output is dropped, as this test judges only the clip's fields.
    vxtest::captured([&] { movie.clip->mapSoundDesc(*desc, M::keyUnknown, result); });
    ASSERT_TRUE(movie.clip->isValid()) << vxtest::textOf(result);
    EXPECT_EQ(8u, movie.clip->getChannels()) << "the element's slots";
    EXPECT_EQ(32u, movie.clip->getBitsPerUnit());
    // The extra parameters are read through a MediaClipParam built from the mapped clip, with the
    // channel count at index 0 and the width at index 1.
    MediaClipParam const param(*movie.clip);
    EXPECT_EQ(c.declaredChannels, param.extraParams[0]);
    EXPECT_EQ(c.declaredBits, param.extraParams[1]);
    unsigned extra[2] = {0, 0};
    // The return value tells whether anything was declared, and must agree with the parameters
    // above: true for 1 channel of 20 bits, false when the same descriptor data is read as PCM.
    EXPECT_EQ(c.declaredChannels != 0, movie.clip->getExtraParam(extra, 2));
  }
}

}  // namespace mxfsoundmap_test
