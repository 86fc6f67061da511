// The DV DIF frame model: identifiers and channels, VANC spans, header
// sections, ancillary pack kinds, the AAUX source pack's sizes and
// building, the other packs, the stream geometry and names.
#include <gtest/gtest.h>

#include <string>

#include "codecs/dv/dvdif.h"
#include "vxtest.h"

namespace dvdif_test {

// Takes the bytes as unsigned so the tables can pass plain integers without a cast at each call.
// The first byte is the pack code, the other four its data.
DvPackData pack(unsigned b0, unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
  unsigned char b[5] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1),
                        static_cast<unsigned char>(b2), static_cast<unsigned char>(b3),
                        static_cast<unsigned char>(b4)};
  return DvPackData(b, 5);
}

// The result is 14 characters, five pairs of digits and four blanks, so with the closing zero it
// fits the 16-byte buffer.
std::string hex(DvPackData const& p) {
  char t[16];
  snprintf(t, sizeof t, "%02X %02X %02X %02X %02X", p.bytes[0], p.bytes[1], p.bytes[2], p.bytes[3], p.bytes[4]);
  return t;
}

// The middle byte of the raw id holds the DIF sequence in its high nibble, FSC in bit 3 and FSP in
// bit 2. The channel is FSC plus 2 when FSP is clear, so 0x0B (FSC 1, FSP 0) reads as 3.
TEST(DvDif, IdentifierFields) {
  struct Case {
    unsigned raw;
    unsigned channel;
  } const cases[] = {
      {0x1F0700, 0},   // FSC 0, FSP 1
      {0x1F0F00, 1},   // FSC 1, FSP 1
      {0x1F0300, 2},   // FSC 0, FSP 0
      {0x1F0B00, 3},   // FSC 1, FSP 0
  };
  for (Case const& c : cases) {
    DvDifId id;
    id.setRawId(c.raw);
    EXPECT_EQ(id.getChannel(), c.channel) << std::hex << c.raw;
    EXPECT_EQ(id.getRawId(), c.raw);
  }
  DvDifId def;
  // A default id has all 24 bits set, so it differs from every id in the table above.
  EXPECT_EQ(def.getRawId(), 0xFFFFFFu);

  // The constructor packs section type 3 into the top three bits and the colour sequence 15 into
  // the low nibble, giving 0x7F. Sequence 9 on channel 0 gives 0x97, since channel 0 means FSP
  // set, and the block number is the last byte.
  DvDifId built(DvDifId::audio, 15, 9, 4);
  EXPECT_EQ(built.getRawId(), 0x7F9704u);
  EXPECT_EQ(built.getSectionType(), DvDifId::audio);
  EXPECT_EQ(built.getColorSeqNum(), 15u);
  EXPECT_EQ(built.getDifSeqNum(), 9u);
  EXPECT_EQ(built.getDifBlockNum(), 4u);
  EXPECT_EQ(built.getChannel(), 0u);
  EXPECT_TRUE(built.isOddDifSeq());
  DvDifId other;
  other.setRawId(0x7F9B04);
  // Only FSC and FSP need to change here: 0x97 becomes 0x9B, bit 3 set and bit 2 cleared, which
  // moves the id from channel 0 to channel 3.
  built.setChannelBits(other);
  EXPECT_EQ(built.getChannel(), 3u);
  EXPECT_EQ(built.getRawId(), 0x7F9B04u);
}

// The end block is exclusive and each block is a five-byte pack, so the payload is (end - start) *
// 5. Sequence 0, block 2 gives (9 - 0) * 5 = 45, and sequence 1, block 0 gives (15 - 6) * 5 = 45.
TEST(DvDif, VancSpans) {
  struct Case {
    unsigned sequence, vauxBlock, start, end, payload;
  } const cases[] = {
      {0, 0, 0, 15, 75}, {0, 1, 0, 15, 75}, {0, 2, 0, 9, 45},
      {1, 0, 6, 15, 45}, {1, 1, 0, 15, 75}, {1, 2, 0, 15, 75},
  };
  for (Case const& c : cases) {
    DvDifId id(DvDifId::vaux, 15, c.sequence, c.vauxBlock);
    EXPECT_EQ(id.getVancStartBlock(), c.start) << c.sequence << "/" << c.vauxBlock;
    EXPECT_EQ(id.getVancEndBlock(), c.end) << c.sequence << "/" << c.vauxBlock;
    EXPECT_EQ(id.getVauxPayloadSize(), c.payload) << c.sequence << "/" << c.vauxBlock;
  }
}

TEST(DvDif, HeaderSection) {
  DvDifHeaderSection h;
  unsigned char const bytes[5] = {0x3F, 0xF9, 0x79, 0x79, 0x79};
  // The raw bytes go in directly, so the getters are checked against known bits before a setter
  // has run.
  memcpy(h.bytes, bytes, 5);
  EXPECT_EQ(h.getVideoStd(), std525);
  EXPECT_EQ(h.nDifSequences(), 10u);
  EXPECT_TRUE(h.isDvcPro());
  EXPECT_TRUE(h.audioXmit() && h.videoXmit() && h.subcodeXmit());
  // The application id is the low three bits of these bytes, and the bits above them must survive:
  // 0xF9 becomes 0xF8 and 0x79 becomes 0x78.
  h.setAppId(DvDifHeaderSection::appIec61834);
  EXPECT_EQ(h.bytes[1], 0xF8);
  EXPECT_EQ(h.bytes[4], 0x78);
  EXPECT_FALSE(h.isDvcPro());
  // The transmit flag is inverted: a set top bit means the section is absent. Byte 2 therefore
  // goes from 0x78 to 0xF8 when its section is marked invalid.
  h.setValid(false, true, false);
  EXPECT_FALSE(h.audioXmit());
  EXPECT_TRUE(h.videoXmit());
  EXPECT_FALSE(h.subcodeXmit());
  EXPECT_EQ(h.bytes[2], 0xF8);
  // The standard is the top bit of byte 0 alone, so 0x3F becomes 0xBF and the sequence count
  // follows from 10 to 12.
  h.setVideoStd(std625);
  EXPECT_EQ(h.bytes[0], 0xBF);
  EXPECT_EQ(h.nDifSequences(), 12u);
}

// The code byte alone does not settle the kind. Among the 0xE3 rows, a second byte with bit 0
// clear goes with an end pack and one with bit 1 set goes with Type 3, so 0xFE is both, 0xFF only
// Type 3 and 0xFC only an end pack. Code 0xE1 likewise needs 0xFF after it to count as Type 1.
TEST(DvDif, AncillaryPackKinds) {
  struct Case {
    DvPackData p;
    bool t1, t2, t3, end, noInfo;
  } const cases[] = {
      {pack(0xE3, 0xFE, 0xFF, 1, 2), false, false, true, true, false},
      {pack(0xE3, 0xFF, 0xFF, 1, 2), false, false, true, false, false},
      {pack(0xE3, 0xFC, 0xFF, 1, 2), false, false, false, true, false},
      {pack(0xE1, 0xFF, 1, 2, 3), true, false, false, false, false},
      {pack(0xE1, 0x00, 1, 2, 3), false, false, false, false, false},
      {pack(0xE2, 0, 0, 0, 0), false, true, false, false, false},
      {DvPackData(), false, false, false, false, true},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.p.isType1Header(), c.t1) << hex(c.p);
    EXPECT_EQ(c.p.isType2Header(), c.t2) << hex(c.p);
    EXPECT_EQ(c.p.isType3Header(), c.t3) << hex(c.p);
    EXPECT_EQ(c.p.isEndPack(), c.end) << hex(c.p);
    EXPECT_EQ(c.p.isNoInfo(), c.noInfo) << hex(c.p);
  }
  // A null pointer or fewer than five bytes leaves the pack at its no-info state. The four bytes
  // below start with the valid code 0x13, yet none of it is taken over.
  EXPECT_TRUE(DvPackData(nullptr, 5).isNoInfo());
  unsigned char four[4] = {0x13, 0, 0, 0};
  EXPECT_TRUE(DvPackData(four, 4).isNoInfo());
  EXPECT_EQ(vxtest::str(pack(0xE3, 0xFE, 0xFF, 1, 2).toString()),
            "DvPack[#0] Code[0xe3] (Type3) End[Yes]\n0xe3 0xfe 0xff 0x01 0x02 ");
  EXPECT_EQ(vxtest::str(DvPackData().toString()), "DvPack[#0] Code[0xff] (No info) 0xff 0xff 0xff 0xff 0xff ");
}

TEST(DvDif, AauxFrameSizes) {
  // AF SIZE 20 at 48 kHz: over 1896 on 625/50, over 1580 on 525/60.
  DvAauxSourcePack a;
  // The low six bits of 0x54 are the size code 20. Bit 5 of the fourth byte picks the standard, so
  // 0xE0 adds the code to the 625/50 base and 0xC0 to the 525/60 one.
  a = pack(0x50, 0x54, 0x10, 0xE0, 0x80);
  EXPECT_EQ(a.getFrameSize(), 1916u);
  a = pack(0x50, 0x54, 0x10, 0xC0, 0x80);
  EXPECT_EQ(a.getFrameSize(), 1600u);

  // Each total is the sound that lasts as long as the frames. At 525/60 and 48 kHz a frame
  // averages 1601.6 samples, so five make 8008. At 44.1 kHz the average is 1471.47, and 125 frames
  // come to 183933.75, held as 183934 whole samples.
  struct Sum {
    DvVideoStandard s;
    unsigned rate;
    unsigned frames;
    unsigned total;
  } const sums[] = {
      {std525, 32000, 15, 16016}, {std525, 48000, 5, 8008}, {std525, 44100, 125, 183934},
      {std625, 48000, 25, 48000}, {std625, 44100, 25, 44100}, {std625, 32000, 25, 32000},
  };
  for (Sum const& s : sums) {
    unsigned total = 0;
    for (unsigned n = 0; n < s.frames; ++n) total += DvAauxSourcePack::getLockedFrameSize(s.s, s.rate, n);
    EXPECT_EQ(total, s.total) << s.rate << " on " << s.s;
    // Where each frame starts and which frame each sample is in, over
    // three periods and a half, against the frame sizes one by one.
    unsigned long long start = 0;
    unsigned period = DvAauxSourcePack::getLockedPeriod(s.s, s.rate);
    // The bound runs past several period ends and stops inside a run: a period of 5 gives 15 + 2 +
    // 2 = 19 frames, and a period of 1 gives 5.
    for (unsigned long long n = 0; n < 3 * period + period / 2 + 2; ++n) {
      // The running start is the expected value for every later frame, so the first mismatch stops
      // the test instead of repeating itself.
      ASSERT_EQ(DvAauxSourcePack::getLockedSamplesBefore(s.s, s.rate, n), start) << s.rate << " frame " << n;
      unsigned size = DvAauxSourcePack::getLockedFrameSize(s.s, s.rate, n);
      // The first, second and last sample of the frame are tried, because an error of one in the
      // inverse lookup shows at the edges.
      for (unsigned long long at : {start, start + 1, start + size - 1})
        ASSERT_EQ(DvAauxSourcePack::getLockedFrameOf(s.s, s.rate, at), n) << s.rate << " sample " << at;
      start += size;
    }
  }
  EXPECT_EQ(DvAauxSourcePack::getLockedPeriod(std525, 48000), 5u);
  EXPECT_EQ(DvAauxSourcePack::getLockedPeriod(std625, 44100), 1u);
  // A rate that DV does not carry answers 0 from the period and from the lookups below. Code that
  // divides by the period has to check for that first.
  EXPECT_EQ(DvAauxSourcePack::getLockedPeriod(std625, 96000), 0u);
  EXPECT_EQ(DvAauxSourcePack::getLockedSamplesBefore(std525, 96000, 10), 0u);
  EXPECT_EQ(DvAauxSourcePack::getLockedFrameOf(std525, 96000, 5000), 0u);
  // Ten hours of 525/60 at 48 kHz, without a walk over them: 1,078,920
  // frames are 215,784 runs of 8008 samples, and sample 1,728,000,000
  // lies in the frame after them (1600 samples) and the next.
  EXPECT_EQ(DvAauxSourcePack::getLockedSamplesBefore(std525, 48000, 1078920), 1727998272ull);
  // The sample lies 1728 past the start of frame 1,078,920. That frame holds 1600, so it is sample
  // 128 of the next one.
  EXPECT_EQ(DvAauxSourcePack::getLockedFrameOf(std525, 48000, 1728000000ull), 1078921u);
  EXPECT_EQ(DvAauxSourcePack::getLockedFrameSize(std525, 96000, 0), 0u);
  EXPECT_EQ(DvAauxSourcePack::getMaxFrameSize(std625, 96000), 0u);
  EXPECT_EQ(DvAauxSourcePack::encodeFrameSize(std625, 96000, 1920), 0);
  // The size code is an offset from a base for the standard and rate: here 1470 - 18 = 1452.
  EXPECT_EQ(DvAauxSourcePack::encodeFrameSize(std525, 44100, 1470), 18);
  EXPECT_EQ(DvAauxSourcePack::getMaxFrameSize(std525, 44100), 1489u);
}

// Each row is built by the constructor, compared byte for byte, then read back through the
// getters. In the first row 0x58 is 0x40 with size code 24, and 1896 + 24 = 1920. Bits 3 to 5 of
// the last byte hold the rate: 0x80 is 48 kHz, 0x88 is 44.1 kHz and 0x90 is 32 kHz.
TEST(DvDif, AauxSet) {
  struct Case {
    DvVideoStandard s;
    unsigned rate, channels, samples;
    DvAauxSourcePack::AudioBlock block;
    char const* bytes;
    unsigned readChannels;
  } const cases[] = {
      {std625, 48000, 2, 1920, DvAauxSourcePack::firstBlock, "50 58 10 E0 80", 2},
      {std625, 48000, 8, 1920, DvAauxSourcePack::firstBlock, "50 58 10 E3 80", 8},
      {std625, 48000, 4, 1920, DvAauxSourcePack::secondBlock, "50 58 11 E2 80", 4},
      {std525, 32000, 4, 1068, DvAauxSourcePack::firstBlock, "50 4F B0 C0 90", 4},
      {std525, 32000, 4, 1068, DvAauxSourcePack::secondBlock, "50 4F BF C0 90", 4},
      {std525, 44100, 2, 1470, DvAauxSourcePack::firstBlock, "50 52 10 C0 88", 2},
  };
  for (Case const& c : cases) {
    DvAauxSourcePack a(c.s, c.rate, c.channels, c.samples, c.block);
    EXPECT_EQ(hex(a), c.bytes) << c.rate << "/" << c.channels;
    EXPECT_EQ(a.getChannels(), c.readChannels);
    EXPECT_EQ(a.getSampleRate(), c.rate);
    EXPECT_EQ(a.getFrameSize(), c.samples);
    EXPECT_EQ(a.getVideoStd(), c.s);
    EXPECT_TRUE(a.isLocked());
    EXPECT_EQ(a.getBitsPerSample(), 16u);
  }
  DvAauxSourcePack a(std625, 48000, 2, 1920, DvAauxSourcePack::firstBlock);
  a.setSampleRate(44100);
  EXPECT_EQ(a.getSampleRate(), 44100u);
  // The size is stored relative to a base that depends on the rate, so the rate is set first.
  // Changing the rate afterwards would make the same code read as another size.
  a.setFrameSize(1750);
  EXPECT_EQ(a.getFrameSize(), 1750u);
  // The size has six bits, and writing it must leave the two bits above it as the constructor set
  // them.
  EXPECT_EQ(a.bytes[1] & 0xC0, 0x40);
  a.setMode(9);
  EXPECT_EQ(a.getMode(), 9u);
  // The power-of-two width is the container a sample is unpacked into: 12 bits take 16 and 20 take
  // 32. An unknown code reads as -1 with both widths 0.
  struct Quant {
    unsigned qu;
    int q;
    unsigned bits, pwr2;
  } const quants[] = {{0, 0, 16, 16}, {1, 1, 12, 16}, {2, 2, 20, 32}, {3, -1, 0, 0}, {7, -1, 0, 0}};
  for (Quant const& q : quants) {
    // Only the low three bits are replaced, so the rate bits in the same byte stay.
    a.bytes[4] = static_cast<unsigned char>((a.bytes[4] & ~7) | q.qu);
    EXPECT_EQ(a.getQuantization(), q.q);
    EXPECT_EQ(a.getBitsPerSample(), q.bits);
    EXPECT_EQ(a.getPwr2BitsPerSample(), q.pwr2);
  }
  // SMP codes 3..7 read as 48 kHz.
  a.bytes[4] = 0x80 | 5 << 3;
  EXPECT_EQ(a.getSampleRate(), 48000u);
}

TEST(DvDif, OtherPacks) {
  EXPECT_EQ(hex(DvAauxSourceCtlPack()), "51 13 CF A0 FF");
  EXPECT_EQ(hex(DvVauxSourcePack()), "60 00 00 00 00");
  EXPECT_EQ(hex(DvVauxSourceCtlPack()), "61 00 C8 CF FF");
  DvTitleTimePack t;
  EXPECT_EQ(hex(t), "13 C0 80 80 C0");
  EXPECT_TRUE(t.isDropFrame());
  EXPECT_EQ(t.getHour() + t.getMinute() + t.getSecond() + t.getFrame(), 0u);
  // Frame, second, minute and hour follow the code in that order, as BCD with flags in the high
  // bits. 0x92 without its top bit is 12 seconds, and 0xD0 without its top two is hour 10. Bit 6
  // of the frame byte is the drop-frame flag, clear in 0x13 and set in the default 0xC0.
  t = pack(0x13, 0x13, 0x92, 0x91, 0xD0);
  EXPECT_EQ(t.getHour(), 10u);
  EXPECT_EQ(t.getMinute(), 11u);
  EXPECT_EQ(t.getSecond(), 12u);
  EXPECT_EQ(t.getFrame(), 13u);
  EXPECT_FALSE(t.isDropFrame());

  DvVauxSourceCtlPack c;
  struct Aspect {
    unsigned bits;
    DvAspectRatio a;
  } const aspects[] = {{0, aspect4x3}, {1, aspect4x3}, {2, aspect16x9}, {3, aspectUnknown}};
  for (Aspect const& x : aspects) {
    // 0xC8 is the default value of this byte, so only the aspect bits differ between rows.
    c.bytes[2] = static_cast<unsigned char>(0xC8 | x.bits);
    EXPECT_EQ(c.getAspectRatio(), x.a);
  }
  DvVauxSourcePack v;
  // The fourth byte, 0xF8, holds two fields: its low five bits are signal type 24 and bit 5 is the
  // field rate 1.
  v = pack(0x60, 0xFF, 0x8F, 0xF8, 0xFF);
  EXPECT_FALSE(v.isBlackAndWhite());
  EXPECT_TRUE(v.isColorFramesEnabled());
  EXPECT_EQ(v.getSignalType(), 24u);
  EXPECT_EQ(v.getFieldRate(), 1u);
}

// A DIF sequence is 12000 bytes, so the frame size follows from the sequence count. The 525 DV25
// rate is 960000 bits * 30000 / 1001, cut to 28771228, and the higher rates are exact multiples of
// that cut value. 720p has half the sequences at the same rate, because its frames come twice as
// often.
TEST(DvDif, StreamGeometry) {
  struct Case {
    int standard;
    DvBitrate bitrate;
    unsigned app;
    bool p720;
    unsigned sequences;
    DvStreamGeom::Chroma chroma;
    unsigned scalar;
  } const cases[] = {
      {std625, bitrate25, 0, false, 12, DvStreamGeom::chroma420, 28800000},
      {std625, bitrate25, 1, false, 12, DvStreamGeom::chroma411, 28800000},
      {std525, bitrate25, 0, false, 10, DvStreamGeom::chroma411, 28771228},
      {std525, bitrate50, 1, false, 20, DvStreamGeom::chroma422, 57542456},
      {std525, bitrate100, 1, true, 20, DvStreamGeom::chroma422, 115084912},
      {std525, bitrate100, 1, false, 40, DvStreamGeom::chroma422, 115084912},
      {std625, bitrate100, 1, false, 48, DvStreamGeom::chroma422, 115200000},
  };
  for (Case const& c : cases) {
    DvStreamGeom g(c.standard, c.bitrate, static_cast<DvDifHeaderSection::AppId>(c.app), c.p720, false, aspect4x3);
    EXPECT_TRUE(g.isValid());
    EXPECT_EQ(g.getNumSequences(), c.sequences);
    EXPECT_EQ(g.getFrameBytes(), c.sequences * 12000);
    EXPECT_EQ(g.getChroma(), c.chroma);
    EXPECT_EQ(g.getScalarBitrate(), c.scalar);
  }
  DvStreamGeom none;
  EXPECT_FALSE(none.isValid());
  // An unset geometry reports a frame of 1 byte, not 0, so a file size can still be divided by it.
  // Validity has to be asked of isValid, not of the frame size.
  EXPECT_EQ(none.getFrameBytes(), 1u);
  EXPECT_EQ(none.getAppId(), DvDifHeaderSection::appNoInfo);
  none.setBitrate(50000000u);
  EXPECT_EQ(none.getBitrate(), bitrate50);
  EXPECT_EQ(none.getScalarBitrate(), 2u);
  // A rate falls to the highest class it reaches, never up to the next: 49999999 is still DV25,
  // and anything under 25000000 is no class.
  struct Rate {
    unsigned bps;
    DvBitrate b;
  } const rates[] = {{24999999, bitrateNone}, {25000000, bitrate25}, {49999999, bitrate25},
                     {99999999, bitrate50},   {100000000, bitrate100}};
  for (Rate const& r : rates) {
    none.setBitrate(r.bps);
    EXPECT_EQ(none.getBitrate(), r.b) << r.bps;
  }
}

TEST(DvDif, NamesAndRates) {
  EXPECT_STREQ(DvTypeNames::get(std525), "NTSC");
  EXPECT_STREQ(DvTypeNames::get(std625), "PAL");
  // A value outside the enum yields a placeholder text and not a null pointer, so the result can
  // be printed unchecked.
  EXPECT_STREQ(DvTypeNames::get(static_cast<DvVideoStandard>(2)), "??");
  EXPECT_STREQ(DvTypeNames::get(dvRate44k1), "44.1khz");
  EXPECT_STREQ(DvTypeNames::get(static_cast<DvAudioRate>(96000)), "?");
  EXPECT_STREQ(DvTypeNames::get(dvQuant12), "12bit");
  EXPECT_STREQ(DvTypeNames::get(static_cast<DvAudioQuant>(5)), "?");
  EXPECT_FLOAT_EQ(DvDifVideoSection::framesPerSec(std525), 29.97f);
  EXPECT_FLOAT_EQ(DvDifVideoSection::framesPerSec(std625), 25.0f);
  EXPECT_EQ(DvDifVideoSection::framesPerSec(-1), 0.0f);
  // The duration is cut to whole milliseconds from about 33.37, so adding it up drifts: 30 frames
  // give 990 ms where 1001 have passed.
  EXPECT_EQ(DvDifVideoSection::msPerFrame(std525), 33u);
  EXPECT_EQ(DvDifVideoSection::msPerFrame(std625), 40u);
}

}  // namespace dvdif_test
