// The UMF sections of fixed layout: track numbers, the media description's
// format views, aspect and active format bytes, names, the index and the
// key word.
#include <gtest/gtest.h>

#include <cstring>

#include "gxfmeta_testutil.h"

namespace umfdesc_test {

using namespace gxfmetatest;
using MediaDesc = UmfPacket::MediaDesc;
using UmfIndex = UmfPacket::UmfIndex;
using GxfKey = UmfPacket::GxfKey;

// Indices 0 to 9 become '0' to '9' and 10 to 31 become 'A' to 'V'. trackNumberOf goes back and
// gives 0xFFFFFFFF for anything outside that range, lower case included.
TEST(UmfTrackNum, NumbersAndLetters) {
  NoteSink notes;
  struct Row {
    unsigned char index;
    char encoded;
  } const rows[] = {{0, '0'}, {2, '2'}, {9, '9'}, {10, 'A'}, {11, 'B'}, {31, 'V'}};
  for (Row const& r : rows) {
    EXPECT_EQ(UmfTrackNum::umfTrackNumToTrackNumEncoding(r.index), static_cast<unsigned>(r.encoded));
    EXPECT_EQ(trackNumberOf(static_cast<unsigned>(r.encoded)), r.index);
  }
  EXPECT_EQ(trackNumberOf('W'), 0xFFFFFFFFu);
  EXPECT_EQ(trackNumberOf('a'), 0xFFFFFFFFu);
  // The third audio track and the eleventh MPEG-2 SD track.
  UmfTrackNum audio(encodingAudio, UmfTrackNum::umfTrackNumToTrackNumEncoding(2));
  UmfTrackNum mpeg(encodingMpeg2Sd, UmfTrackNum::umfTrackNumToTrackNumEncoding(10));
  Bytes b(4);
  GxfBuffer out(b.data(), 4, GxfBuffer::Empty);
  ASSERT_TRUE(audio.encode(out));
  ASSERT_TRUE(mpeg.encode(out));
  // The number comes first and the encoding's letter second, so 'A' means index 10 in the third
  // byte here and audio in the second.
  EXPECT_EQ(b, (Bytes{'2', 'A', 'A', 'M'}));
  EXPECT_STREQ(audio.toString().get(), "Audio2");
  // Two track numbers of 2 bytes have filled the 4-byte buffer, so a third finds no room.
  EXPECT_EQ(mpeg.encode(out).getCode(), GxfOpSubsystem::badEncodeSize);
  // With 3 bytes the first decode takes 2, and the second is refused because a single byte is
  // left.
  GxfBuffer in(b.data(), 3, GxfBuffer::Full);
  UmfTrackNum got;
  ASSERT_TRUE(got.decode(in));
  EXPECT_TRUE(got == audio);
  EXPECT_EQ(got.decode(in).getCode(), GxfOpSubsystem::badDecodeSize);
}

Bytes specOf(Bytes const& desc) { return Bytes(desc.begin() + 128, desc.end()); }

// A description of the type whose specification has the given bytes at
// the given offsets, decoded and encoded again.
struct SpecRow {
  char const* name;
  unsigned type;
  unsigned offset;       // of the aspect byte; the format byte follows it
  unsigned char aspectByte;
  unsigned char afdByte;
  UmfAspect aspect;
  bool dvFlag;
  unsigned char afdStored;
  unsigned char afdCode;
  unsigned char aspectWritten;
};

// In the aspect byte bit 7 means 16x9 and bit 6 means 4x3; in the DV rows bit 5 is the flag. With
// neither aspect bit set 4x3 is taken and written: 0x02 becomes 0x42 for MPEG, and 0x1F becomes
// 0x40 for DV, which drops the other bits. AVC-Intra reads and writes 16x9 whatever the byte says.
TEST(UmfMediaDesc, FormatViewsReadAndWriteTheirBytes) {
  SpecRow const rows[] = {
      {"dv 16x9 with flag", 5, 0, 0xA0, 0x89, umfAspect16x9, true, 0x89, 9, 0xA0},
      {"dv 4x3 with flag", 6, 0, 0x60, 0x09, umfAspect4x3, true, 0x09, 0, 0x60},
      {"dv100 other bits", 10, 0, 0x1F, 0xF9, umfAspect4x3, false, 0x89, 9, 0x40},
      {"mpeg 16x9", 4, 24, 0x82, 0x00, umfAspect16x9, false, 0x00, 0, 0x82},
      {"mpeg 4x3 by default", 7, 24, 0x02, 0x88, umfAspect4x3, false, 0x88, 8, 0x42},
      {"avc-intra always 16x9", 11, 0, 0x40, 0x8A, umfAspect16x9, false, 0x8A, 10, 0x80},
  };
  for (SpecRow const& r : rows) {
    // The specification is the last 32 of the description's 160 bytes, so its offset 0 is byte 128
    // of the whole.
    Bytes spec(32, 0);
    spec[r.offset] = r.aspectByte;
    spec[r.offset + 1] = r.afdByte;
    Held h(mediaDesc("0M", r.type, spec));
    MediaDesc d;
    ASSERT_TRUE(d.decode(h.buf, 160)) << r.name;
    EXPECT_EQ(h.buf.nOccupied(), 0u) << r.name;
    EXPECT_EQ(d.getMediaSpec().video.aspect, r.aspect) << r.name;
    EXPECT_EQ(d.getMediaSpec().video.afd, r.afdStored) << r.name;
    EXPECT_EQ(d.getMediaSpec().getAfdByte(), r.afdCode) << r.name;
    // The flag belongs to the DV view. The views lie over the same storage, so reading it for
    // another type would pick up bytes with a different meaning.
    if (r.type == 5 || r.type == 6 || r.type == 10) {
      EXPECT_EQ(d.getMediaSpec().dv.dvFlag, r.dvFlag) << r.name;
    }
    if (r.type == 4 || r.type == 7) {
      EXPECT_EQ(d.getMediaSpec().mpeg.mpegType, mpegTypeMpeg2) << r.name;
      EXPECT_STREQ(getName(d.getMediaSpec().mpeg.mpegType), "mpeg2");
    }
    Bytes out(160);
    GxfBuffer o(out.data(), 160, GxfBuffer::Empty);
    ASSERT_TRUE(d.encode(o)) << r.name;
    // All other bytes must come back as they were; only the aspect and format bytes may differ
    // from the input.
    Bytes want = h.bytes;
    want[128 + r.offset] = r.aspectWritten;
    want[128 + r.offset + 1] = r.afdStored;
    EXPECT_EQ(out, want) << r.name;
  }
}

TEST(UmfMediaDesc, ActiveFormatAndAspectSetters) {
  MediaDesc::Specification s;
  // Cleared first because the setters change only their own parts, and the checks read the same
  // storage through the video view.
  memset(&s, 0, sizeof s);
  s.setAfdByte(0x1F);
  // Only the low four bits of 0x1F are taken and bit 7 is added, which gives 0x8F; reading it back
  // drops bit 7 again.
  EXPECT_EQ(s.video.afd, 0x8F);
  EXPECT_EQ(s.getAfdByte(), 0x0F);
  // 0x90 is passed as a raw byte. It gives 4x3 although its bit 7 is set.
  s.mpeg.setAspect(static_cast<unsigned char>(0x90));
  EXPECT_EQ(s.video.aspect, umfAspect4x3);
  s.mpeg.setAspect(gxfAspect16x9);
  EXPECT_EQ(s.video.aspect, umfAspect16x9);
  s.avci.setAspect(gxfAspect4x3);   // AVC-Intra stays 16x9
  EXPECT_EQ(s.video.aspect, umfAspect16x9);
  // The aspect was 16x9 until here, so the 4x3 that follows comes from this call: an unknown
  // aspect falls back to it.
  s.dv.setAspect(gxfAspectUnknown);
  EXPECT_EQ(s.video.aspect, umfAspect4x3);
}

TEST(UmfMediaDesc, AudioTimecodeAndTypesWithoutALayout) {
  Bytes audio(32, 0);
  double lv = 0.5;
  // Two doubles at offsets 0 and 8 and a small number at 16. They are copied in the host's byte
  // order, so the test expects a host whose doubles look as they do in the file.
  memcpy(audio.data(), &lv, 8);
  memcpy(audio.data() + 8, &lv, 8);
  audio[16] = 3;
  Bytes tc(32, 0);
  tc[0] = 1;
  // Types 1 and 77 decode without complaint, but encoding them must fail with code 13. Type 8 with
  // a specification of zeros is written back unchanged.
  struct Row {
    unsigned type;
    Bytes spec;
    int encodeCode;   // 0: encodes to the same bytes
  } const rows[] = {{2, audio, 0}, {3, tc, 0}, {8, Bytes(32, 0), 0}, {1, Bytes(32, 0x55), 13}, {77, Bytes(32, 1), 13}};
  for (Row const& r : rows) {
    Held h(mediaDesc("0A", r.type, r.spec));
    MediaDesc d;
    ASSERT_TRUE(d.decode(h.buf, 160)) << r.type;
    EXPECT_EQ(h.buf.nOccupied(), 0u);
    Bytes out(160);
    GxfBuffer o(out.data(), 160, GxfBuffer::Empty);
    OpResult e = d.encode(o);
    EXPECT_EQ(e.getCode(), r.encodeCode) << r.type;
    if (!r.encodeCode) {
      EXPECT_EQ(out, h.bytes) << r.type;
    }
    e.discard();
  }
}

TEST(UmfMediaDesc, NamesKeepTheirWidth) {
  // The name starts at byte 24 and may take 88 bytes. 87 characters leave room for a terminator at
  // byte 111; 88 leave none, and the reader must still stop after the 88th.
  for (unsigned n : {87u, 88u}) {
    Held h(mediaDesc("0M", 4));
    MediaDesc d;
    ASSERT_TRUE(d.decode(h.buf, 160));
    std::string name(n, 'x');
    d.setName(name.c_str());
    Bytes out(160);
    GxfBuffer o(out.data(), 160, GxfBuffer::Empty);
    ASSERT_TRUE(d.encode(o)) << n;
    ASSERT_EQ(o.nOccupied(), 160u) << n;
    EXPECT_EQ(std::string(out.begin() + 24, out.begin() + 24 + n), name);
    if (n < 88) {
      EXPECT_EQ(out[24 + n], 0);
    }
    Held back(out);
    MediaDesc e;
    ASSERT_TRUE(e.decode(back.buf, 160));
    EXPECT_EQ(std::string(e.getFileName()), name) << n;
    EXPECT_TRUE(e.isEqual(d));
  }
}

TEST(UmfMediaDesc, ShortInputIsRefused) {
  NoteSink notes;
  Bytes desc = mediaDesc("0M", 4);
  // A description needs 160 bytes both in the buffer and in the allowance passed to decode. Each
  // row falls short in one of them or holds nothing at all, and the buffer must be left untouched.
  struct Row {
    unsigned held;
    unsigned avail;
  } const rows[] = {{160, 159}, {159, 160}, {0, 160}};
  for (Row const& r : rows) {
    Held h(Bytes(desc.begin(), desc.begin() + r.held));
    MediaDesc d;
    EXPECT_EQ(d.decode(h.buf, r.avail).getCode(), GxfOpSubsystem::badDecodeSize);
    EXPECT_FALSE(d.isValid());
    EXPECT_EQ(h.buf.nOccupied(), r.held);
  }
}

TEST(UmfIndex, LengthsAndFields) {
  NoteSink notes;
  Bytes b;
  // The eight 16-bit fields hold 100 to 107, so a value read back tells its position: the XML
  // offset is field 2 and the XML length field 4.
  for (unsigned i = 0; i < 8; ++i) putLe(b, 100 + i, 2);
  {
    Held h(b);
    UmfIndex idx;
    // A length other than 16 is refused before anything is consumed, so the same buffer and the
    // same index can be used again with the right length below.
    OpResult r = idx.decode(h.buf, 12);
    EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeData);
    EXPECT_EQ(vxtest::textOf(r), "UMF index size 12b != 16b");
    EXPECT_EQ(h.buf.nOccupied(), 16u);
    EXPECT_EQ(idx.size(), 0u);
    r.discard();
    EXPECT_TRUE(idx.decode(h.buf, 16));
    EXPECT_EQ(idx.size(), 16u);
    EXPECT_EQ(idx.getXmlOffset(), 102);
    EXPECT_EQ(idx.getXmlLength(), 104);
    Bytes out(16);
    GxfBuffer o(out.data(), 16, GxfBuffer::Empty);
    ASSERT_TRUE(idx.encode(o));
    EXPECT_EQ(out, b);
    // After discard the index counts as absent, with size 0, although it was decoded successfully.
    idx.discard();
    EXPECT_EQ(idx.size(), 0u);
  }
  Held shortOne(Bytes(b.begin(), b.begin() + 10));
  UmfIndex idx;
  // The length is right but only 10 bytes are held; these stay in the buffer.
  EXPECT_EQ(idx.decode(shortOne.buf, 16).getCode(), GxfOpSubsystem::badDecodeSize);
  EXPECT_EQ(shortOne.buf.nOccupied(), 10u);
}

TEST(UmfKeyWord, KindsAndIds) {
  // The kind sits above the low 16 bits and the id within them: 0x70005 is a key with id 5.
  // isKeyValuePair holds for either kind alone and does not ask for both.
  struct Row {
    GxfKey key;
    unsigned raw;
    bool isKey, isValue;
    char const* text;
  } const rows[] = {{GxfKey(GxfKey::keyKind, 5), 0x70005, true, false, "0x70005 type=key"},
                    {GxfKey(GxfKey::valueKind, 7), 0x80007, false, true, "0x80007 type=value"},
                    {GxfKey(0x90005u), 0x90005, false, false, "0x90005 type=unknown"}};
  for (Row const& r : rows) {
    EXPECT_EQ(r.key.get(), r.raw);
    EXPECT_EQ(r.key.isKey(), r.isKey);
    EXPECT_EQ(r.key.isValue(), r.isValue);
    EXPECT_EQ(r.key.isKeyValuePair(), r.isKey || r.isValue);
    EXPECT_EQ(r.key.getId(), r.raw & 0xFFFF);
    EXPECT_STREQ(r.key.toString().get(), r.text);
  }
}

TEST(UmfMaterialDesc, RoundTripAndTimes) {
  // Absorbs the notes that the refused decode below may raise.
  NoteSink notes;
  Bytes b;
  // The layout adds up to 56 bytes, little-endian: five 4-byte numbers, two 4-byte timecodes, two
  // 8-byte times and six 2-byte numbers, or 20 + 8 + 16 + 12.
  for (unsigned v : {0x4288040u, 50u, 50u, 3u, 47u}) putLe(b, v, 4);
  putLe(b, 0x0A000000, 4);   // 10:00:00:00
  putLe(b, 0x0A000100, 4);   // 10:00:01:00
  unsigned long long t = 133000000000000000ull;
  // The modification time comes first and the creation time second; the difference of 5 shows if
  // the two are swapped.
  putLe(b, t, 8);
  putLe(b, t + 5, 8);
  for (unsigned v : {1u, 2u, 2u, 1u, 9u, 1u}) putLe(b, v, 2);
  Held h(b);
  UmfPacket::MaterialDesc m;
  ASSERT_TRUE(m.decode(h.buf, 56));
  EXPECT_EQ(m.getModTime(), static_cast<long long>(t));
  EXPECT_EQ(m.getCreateTime(), static_cast<long long>(t + 5));
  EXPECT_EQ(m.getMarkIn(), 3u);
  EXPECT_EQ(m.getMarkOut(), 47u);
  EXPECT_EQ(m.getTcMarkIn().hours(), 10u);
  EXPECT_EQ(m.getTcMarkOut().seconds(), 1u);
  EXPECT_EQ(m.getNumAudio(), 2u);
  Bytes out(56);
  GxfBuffer o(out.data(), 56, GxfBuffer::Empty);
  ASSERT_TRUE(m.encode(o));
  EXPECT_EQ(out, b);
  UmfPacket::MaterialDesc n;
  Held again(b);
  // One byte short of the 56 is refused without consuming anything, which is why the next call can
  // decode the same buffer.
  EXPECT_EQ(n.decode(again.buf, 55).getCode(), GxfOpSubsystem::badDecodeSize);
  ASSERT_TRUE(n.decode(again.buf, 56));
  EXPECT_TRUE(n.isEqual(m));
  n.setMarkIn(4);
  EXPECT_FALSE(n.isEqual(m));
}

TEST(UmfTrackDesc, TextAndSize) {
  NoteSink notes;
  // A track description takes 4 bytes: the 2-byte track number and a little-endian segment count.
  // The 'Z' is left over.
  Held h(Bytes{'0', 'A', 3, 0, 'Z'});
  UmfPacket::TrackDesc d;
  ASSERT_TRUE(d.decode(h.buf, 5));
  EXPECT_STREQ(d.toString().get(), "Audio 0, 3 seg");
  EXPECT_EQ(d.getNumSegments(), 3u);
  // Here the allowance of 1 is too small; in the next call the allowance is enough and the buffer
  // is what falls short.
  EXPECT_EQ(d.decode(h.buf, 1).getCode(), GxfOpSubsystem::badDecodeSize);
  EXPECT_EQ(d.decode(h.buf, 4).getCode(), GxfOpSubsystem::badDecodeSize);   // only 1 byte held
}

}  // namespace umfdesc_test
