// Unregistered user data SEI (IPV metadata, AVC-Intra "UMID" and "VANC"
// packets, proxy VANC, maker data) and the VANC records and cache.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "avcsei_test_util.h"
#include "codecs/avc/avcseiunregistered.h"
#include "codecs/avc/avcvanc.h"
#include "codecs/avc/rbspencoder.h"
#include "vxtest.h"

namespace avcseiud_test {

using avcseitest::Bits;
using avcseitest::Bytes;
using avcseitest::hex;
using avcseitest::Reader;
using avcseitest::Writer;
using Type1 = SeiPanasonicAvciUserData::Type1Packet;
using Type2 = SeiPanasonicAvciUserData::Type2Packet;

// Each UUID goes through the reader with no payload after it, so decode has to succeed on those 16
// bytes alone. The later parts take the layer below: the Panasonic subtype, then the maker
// records, each from just the bytes its own decoder consumes.
TEST(AvcSeiUdTest, UuidsNameTheirPayloads) {
  struct Case {
    unsigned char const* uuid;
    SeiUserDataUnregistered::Kind kind;
  } const cases[] = {
      {ProxyVancDataSeiUuid, SeiUserDataUnregistered::KindProxyVanc},
      {MarventaUserDataSeiUuid, SeiUserDataUnregistered::KindMarventa},
      {IpvSeiUuid, SeiUserDataUnregistered::KindIpv},
      {PanasonicAvciSeiUuid, SeiUserDataUnregistered::KindPanasonicAvci},
  };
  for (auto const& c : cases) {
    Reader r(Bytes(c.uuid, c.uuid + 16));
    SeiUserDataUnregistered m;
    EXPECT_TRUE(m.decode(r));
    EXPECT_EQ(m.getType(), c.kind);
    // A kind is told by its UUID alone, so two equal arrays would make one payload unreachable.
    // The pointer test skips comparing an array with itself.
    for (auto const& other : cases)
      if (other.uuid != c.uuid) {
        EXPECT_NE(memcmp(c.uuid, other.uuid, 16), 0);
      }
  }
  Bytes unknown(IpvSeiUuid, IpvSeiUuid + 16);
  // One flipped bit in the last byte shows that all 16 bytes take part in the match. An
  // unrecognised UUID still decodes with true, so callers must look at getType() and not at the
  // result of decode.
  unknown[15] ^= 1;
  Reader r(unknown);
  SeiUserDataUnregistered m;
  EXPECT_TRUE(m.decode(r));
  EXPECT_EQ(m.getType(), SeiUserDataUnregistered::KindNone);
  Writer w;
  EXPECT_FALSE(m.encode(w));   // no payload to write
  EXPECT_EQ(SeiUserDataUnregistered().size(), 16u);

  // The Panasonic subtype.
  for (auto const& [bytes, type] : std::vector<std::pair<char const*, uint32_t>>{
           {"55 4D 49 44", SeiPanasonicAvciUserData::kUmid},
           {"56 41 4E 43", SeiPanasonicAvciUserData::kVanc},
           {"55 4D 49 45", 0}}) {
    // The subtype is four ASCII characters. The third row differs from the first in its last byte
    // only, and then decode fails and the type is 0.
    Reader s(hex(bytes));
    SeiPanasonicAvciUserData p;
    EXPECT_EQ(p.decode(s), type != 0);
    EXPECT_EQ(p.getType(), type);
  }
  // Maker user data: data types 1 and 2; 3 fails.
  struct Maker {
    char const* bytes;
    bool ok;
    MarventaUserData::DataType type;
    unsigned size;
  } const makers[] = {{"01", true, MarventaUserData::DataType1, 2},
                      {"02", true, MarventaUserData::DataType2, 2},
                      {"03", false, MarventaUserData::DataTypeUnknown, 1}};
  // The size of a known type counts the type byte and one value byte. For type 3 it is 1, as no
  // value is known to follow.
  for (auto const& c : makers) {
    Reader s(hex(c.bytes));
    MarventaUserData u;
    EXPECT_EQ(u.decode(s), c.ok) << c.bytes;
    EXPECT_EQ(u.getType(), c.type);
    EXPECT_EQ(u.size(), c.size);
  }
  SceneChange scene(true);
  Writer sw;
  ASSERT_TRUE(scene.encode(sw));
  EXPECT_EQ(sw.bytes(), hex("02 01"));
  // Encoding writes the type byte and the value, but decoding starts at the value, because
  // MarventaUserData::decode has already consumed the type. Hence "02 01" goes out and a lone "00"
  // comes in.
  Reader sr(hex("00"));
  EXPECT_TRUE(scene.decode(sr));
  EXPECT_FALSE(scene.get());
  FrameSynth synth(false);
  Reader fr(hex("07"));
  EXPECT_TRUE(synth.decode(fr));
  EXPECT_TRUE(synth.get());
  // The record needs two bytes, so a one-byte buffer has to be refused.
  unsigned char one[1];
  BitEncoder tooSmall(one, 1);
  EXPECT_FALSE(synth.encode(tooSmall));
}

// ---- IPV --------------------------------------------------------------------------

IpvSeiMessage::IpvPacket ipvPacket(char const* originator, VxTcData tc) {
  // Nine distinct words make a swapped channel or word show up in the bytes. The last one, 0x1FF,
  // is wider than the seven bits a word gets on the wire, and so comes back as 0x7F.
  ShotChangeLibrary::ShotChangeChannel m[3];
  m[0].words[0] = 1, m[0].words[1] = 2, m[0].words[2] = 3;
  m[1].words[0] = 4, m[1].words[1] = 5, m[1].words[2] = 6;
  m[2].words[0] = 7, m[2].words[1] = 8, m[2].words[2] = 0x1FF;
  return IpvSeiMessage::IpvPacket(m, 0x01020304, tc, vxFldRate50, originator,
                                  static_cast<IpvSeiMessage::ModLevelType>(5));
}

// The words are zeroed before the time is set, so the drop-frame argument false and the colour
// flag are the only flags the callers start from. Tests that need more bits add them afterwards.
VxTcData timecode(unsigned h, unsigned m, unsigned s, unsigned f, bool colour) {
  VxTcData tc;
  tc.Zero();
  tc.SetTime(h, m, s, f, false, colour);
  return tc;
}

TEST(AvcSeiUdTest, IpvPacketsWriteAndRead) {
  VxTcData tc = timecode(10, 20, 30, 12, true);
  tc.InsertUserbits(0x87654321);
  tc.SetFieldId(vxFldRate50, vxField2);
  // The library's own originator: a 24-byte array.
  char quelby[24] = "Quelby";
  IpvSeiMessage::IpvPacket p = ipvPacket(quelby, tc);
  Writer w;
  ASSERT_TRUE(p.encode(w));
  Bytes const want = hex(
      "01 49 02 50 03 56 04 01 80 3F 85 01"
      "01 00 00 92 90 87 A0 65 B0 43 92 21"
      "1E D1 F5 E5 EC E2 F9 80 80"
      "1F 81 84 87 82 85 88 83 86 FF");
  // The length field 80 3F carries 31 in two groups of seven bits: a 12-byte timecode block, a
  // 9-byte originator and a 10-byte metrics block. With the 12-byte header that gives 43. Text and
  // metrics have the top bit set in each byte, so 'Q' (0x51) is D1. Metrics go out word by word
  // across the channels: 1, 4, 7, then 2, 5, 8, then 3, 6, 7F.
  EXPECT_EQ(w.bytes(), want);
  EXPECT_EQ(p.size(), 43u);

  // An originator shorter than 8 characters is read up to its end only.
  std::unique_ptr<char[]> shortName(new char[3]{'a', 'b', 0});
  // The heap block ends right at the terminator, so copying a fixed 8 characters would read
  // outside the allocation, where a memory checker can report it. A larger array would hide that.
  IpvSeiMessage::IpvPacket s = ipvPacket(shortName.get(), tc);
  EXPECT_STREQ(s.Originator(), "ab");
  Writer sw;
  ASSERT_TRUE(s.encode(sw));
  Bytes sb = sw.bytes();
  // The originator block starts at 24, after the 12-byte header and the 12-byte timecode block.
  // Unused characters are written as 0x80, which is a zero with the top bit set.
  EXPECT_EQ(Bytes(sb.begin() + 24, sb.begin() + 33), hex("1E E1 E2 80 80 80 80 80 80"));

  // Read back.
  Reader r(want);
  IpvSeiMessage::IpvPacket back;
  // The packet starts with an invalid timecode, so the valid one further down must have come from
  // decode.
  EXPECT_TRUE(back.timecode().IsInvalid());
  ASSERT_TRUE(back.decode(r));
  EXPECT_EQ(r.offset(), 43u);
  EXPECT_EQ(back.SampleNumber(), 0x01020304u);
  EXPECT_EQ(back.ModLevel(), 5u);
  EXPECT_STREQ(back.Originator(), "Quelby");
  EXPECT_EQ(back.Metrics()[2].words[2], 0x7Fu);
  EXPECT_EQ(back.Metrics()[1].words[0], 4u);
  VxTcData t = back.timecode();
  EXPECT_TRUE(t.IsValid());
  EXPECT_EQ(t.Hours(), 10u);
  EXPECT_EQ(t.Minutes(), 20u);
  EXPECT_EQ(t.Seconds(), 30u);
  EXPECT_EQ(t.Frames(), 12u);
  EXPECT_TRUE(t.Field(vxFldRate50));
  EXPECT_TRUE(t.IsColorFrame());

  // An invalid timecode goes out as hours 25 and comes back valid.
  VxTcData invalid;
  invalid.Init();
  IpvSeiMessage::IpvPacket none = ipvPacket(quelby, invalid);
  Writer nw;
  ASSERT_TRUE(none.encode(nw));
  Bytes nb = nw.bytes();
  // A5 is the top bit plus BCD 25, the hours byte. The bytes between the time fields are the user
  // bits, here all zero.
  EXPECT_EQ(Bytes(nb.begin() + 12, nb.begin() + 24), hex("01 00 00 80 A5 00 80 00 80 00 80 00"));
  // Encoding puts the substitute hours into the output and leaves the packet's own timecode as it
  // was.
  EXPECT_TRUE(none.timecode().IsInvalid());
  Reader nr(nb);
  IpvSeiMessage::IpvPacket nback;
  ASSERT_TRUE(nback.decode(nr));
  EXPECT_TRUE(nback.timecode().IsValid());
  EXPECT_EQ(nback.timecode().Hours(), 25u);

  // The whole message: header, UUID and the packet.
  IpvSeiMessage msg(&p);
  // The payload is the 16-byte UUID plus the 43-byte packet, 59 or 0x3B. The size leaves out the
  // two header bytes for type and length, which is why the output has 61 bytes.
  EXPECT_EQ(msg.size(), 59u);
  Writer mw;
  ASSERT_TRUE(msg.encode(mw));
  Bytes mb = mw.bytes();
  ASSERT_EQ(mb.size(), 2u + 59);
  EXPECT_EQ(Bytes(mb.begin(), mb.begin() + 2), hex("05 3B"));
  EXPECT_EQ(Bytes(mb.begin() + 2, mb.begin() + 18), Bytes(IpvSeiUuid, IpvSeiUuid + 16));
  // 58 bytes cannot hold even the payload. The buffer is mb itself, so this has to stay after the
  // checks on its contents.
  BitEncoder tight(mb.data(), 58);
  EXPECT_FALSE(msg.encode(tight));
}

TEST(AvcSeiUdTest, IpvHeadersAndBlocks) {
  // A header announcing L bytes of blocks, then the blocks.
  auto header = [](char third, unsigned version, unsigned length) {
    // The sample number's four bytes alternate with 'I', 'P', the third letter and the version, so
    // these packets have sample number 7. The length is split into two groups of seven bits, the
    // low one shifted up by one with its last bit set: 12 gives 80 19.
    return Bytes{0, 'I', 0, 'P', 0, static_cast<unsigned char>(third), 7, static_cast<unsigned char>(version),
                 static_cast<unsigned char>(0x80 | length >> 7), static_cast<unsigned char>(length << 1 | 1),
                 0x80, 0x01};
  };
  Bytes tcBlock5 = hex("05 00 00 80 81 00 82 00 83 00 84 00");
  struct Case {
    char const* name;
    Bytes bytes;
    bool ok;
    bool timecode;
    // Where the reader stands after decode: 12 is the header alone, 24 the header and one block,
    // and 13 the header and the tag of the refused block.
    unsigned long long consumed;
  } const cases[] = {
      {"no V: an empty packet", avctest::cat({header('W', 1, 12), tcBlock5}), true, false, 12},
      {"version 2: an empty packet", avctest::cat({header('V', 2, 12), tcBlock5}), true, false, 12},
      {"block 5 is a timecode block", avctest::cat({header('V', 1, 12), tcBlock5}), true, true, 24},
      {"block 29 fails", avctest::cat({header('V', 1, 12), hex("1D 00 00 80 81 00 82 00 83 00 84 00")}), false,
       false, 13},
      {"blocks that run out fail", avctest::cat({header('V', 1, 40), tcBlock5}), false, true, 24},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    IpvSeiMessage::IpvPacket p;
    EXPECT_EQ(p.decode(r), c.ok);
    // The timecode is checked after failed decodes too. With an announced length of 40 the first
    // block is complete and has been stored before the data run out, so false does not mean an
    // untouched packet.
    EXPECT_EQ(p.timecode().IsValid(), c.timecode);
    EXPECT_EQ(r.offset(), c.consumed);
    if (c.timecode) {
      EXPECT_EQ(p.timecode().Hours(), 1u);
      EXPECT_EQ(p.timecode().Frames(), 4u);
      EXPECT_EQ(p.SampleNumber(), 7u);
    }
  }
  Reader bcd(hex("B5 7F"));
  // The top bit is dropped and the rest is read as tens and units: B5 becomes 0x35 and gives 35,
  // while 7F gives 7 * 10 + 15 = 85. No range check happens here.
  EXPECT_EQ(decodeIpvBcd(bcd), 35u);
  EXPECT_EQ(decodeIpvBcd(bcd), 85u);   // tens 7, units 15: taken as they stand
}

// ---- AVC-Intra "UMID" ------------------------------------------------------------

// The packet's bytes, subtype first.
Bytes encodeType1(Type1& p) {
  Writer w;
  EXPECT_TRUE(p.encode(w));
  return w.bytes();
}

// The timecode is stored twice, in the 0x13 pack at the start of the packet and in the 0x63 pack
// at offset 24. Each signal type is read once with both packs present and once with the second
// made unrecognisable, since the two packs carry different field marks.
TEST(AvcSeiUdTest, AvciUmidPacketsRoundTrip) {
  struct Case {
    char const* name;
    AvcIntraTypes::AvcIntraStype stype;
    bool clobberCopy;        // the 0x63 pack replaced: read from 0x13
    bool secondsMark, hoursMark;   // field-mark bits read back
  } const cases[] = {
      {"25/50 type, copy pack", AvcIntraTypes::Stype1080i25, false, true, true},
      {"59.94 type, copy pack", AvcIntraTypes::Stype720p5994, false, true, true},
      {"25/50 type from the 0x13 pack", AvcIntraTypes::Stype1080i25, true, true, false},
      {"59.94 type from the 0x13 pack", AvcIntraTypes::Stype720p5994, true, false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    VxTcData tc = timecode(21, 43, 55, 19, true);
    tc.SetLowWord(tc.LowWord() | 1u << 10 | 1u << 27);                  // drop frame, 60-field mark
    tc.SetHighWord(tc.HighWord() | 1u << 11 | 1u << 26 | 1u << 27);    // flag bits and 50-field mark
    tc.InsertUserbits(0x12345678);
    Type1 p;
    p.setStype(c.stype);
    p.setTimecode(tc);
    EXPECT_TRUE(p.isDirty());
    Bytes b = encodeType1(p);
    // Encoding clears the dirty flag, which is why encodeType1 takes the packet by non-const
    // reference.
    EXPECT_FALSE(p.isDirty());
    // The subtype takes 4 bytes and the packet 477. The offsets below add 4 to skip the subtype:
    // the source pack is at 16, its signal type at 21 and the 0x63 pack at 24.
    ASSERT_EQ(b.size(), 481u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), hex("55 4D 49 44"));
    EXPECT_EQ(b[4 + 16], 0x60);
    EXPECT_EQ(b[4 + 21], c.stype);
    // In the 0x13 pack only one field mark: seconds for 25/50, hours otherwise.
    bool fifty = AvcIntraTypes::isStype2550(c.stype);
    EXPECT_EQ(b[4 + 3] >> 7, fifty ? 1 : 0);
    EXPECT_EQ(b[4 + 6] >> 7, fifty ? 0 : 1);
    EXPECT_EQ(b[4 + 24 + 3] >> 7, 1);
    EXPECT_EQ(b[4 + 24 + 6] >> 7, 1);
    EXPECT_EQ(b[480], 0xFF);
    // Overwriting the pack id is enough to make the decoder fall back to the 0x13 pack.
    if (c.clobberCopy) b[4 + 24] = 0xFF;

    // The extra byte would be consumed by a decoder that read to the end of its data. The offset
    // must stay at 481.
    b.push_back(0x99);   // data after the packet
    Reader r(b);
    SeiPanasonicAvciUserData sub;
    ASSERT_TRUE(sub.decode(r));
    EXPECT_EQ(sub.getType(), SeiPanasonicAvciUserData::kUmid);
    Type1 back;
    ASSERT_TRUE(back.decode(r));
    EXPECT_EQ(r.offset(), 481u);
    EXPECT_EQ(back.getStype(), c.stype);
    EXPECT_TRUE(back.isValid());
    VxTcData t = back.getTimecode();
    VxTcData want = tc;
    // Both bits 27 were set before encoding, so the expected words start from tc with that bit
    // cleared and put it back just where the row says the mark survives. The drop-frame bit and
    // the other flags have to survive in all rows.
    want.SetLowWord((want.LowWord() & ~(1u << 27)) | (c.secondsMark ? 1u << 27 : 0));
    want.SetHighWord((want.HighWord() & ~(1u << 27)) | (c.hoursMark ? 1u << 27 : 0));
    EXPECT_EQ(t.LowWord(), want.LowWord());
    EXPECT_EQ(t.HighWord(), want.HighWord());
    EXPECT_EQ(t.Userbits(), 0x12345678u);
  }
}

TEST(AvcSeiUdTest, AvciUmidPacketsRefused) {
  Type1 p;
  p.setStype(AvcIntraTypes::Stype1080p25);
  p.setTimecode(timecode(1, 2, 3, 4, false));
  Bytes good = encodeType1(p);
  struct Case {
    char const* name;
    size_t at;   // byte of the packet (after the subtype) changed
    unsigned char value;
    size_t cut;  // bytes of the packet kept (0: all)
  } const cases[] = {
      {"signal type 5", 16 + 5, 5, 0},
      {"signal type 0x42", 16 + 5, 0x42, 0},
      {"signal type 0x3F", 16 + 5, 0x3F, 0},
      {"source pack id", 16, 0x61, 0},
      {"source pack byte 2", 16 + 2, 0x00, 0},
      {"no 0x63 and no 0x13", 0, 0x14, 0},
      {"cut inside the packs", 0, 0x13, 20},
      {"cut in the filler", 0, 0x13, 300},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Type1Packet::decode starts after the subtype, so those four bytes are dropped. The offsets
    // in the table then count from the first pack.
    Bytes b(good.begin() + 4, good.end());
    b[c.at] = c.value;
    // One usable timecode pack is enough to decode, so this row must spoil both: the table changes
    // byte 0 and this line the id at 24. It is found by its name, so renaming the row without
    // changing this string would leave the 0x63 pack readable.
    if (c.name == std::string("no 0x63 and no 0x13")) b[24] = 0xFF;
    // The cut rows write 0x13 over the 0x13 already there, so the missing bytes are their sole
    // difference from the good packet. 20 ends inside the source pack at 16, and 300 is past the
    // packs but short of 477.
    if (c.cut) b.resize(c.cut);
    Reader r(b);
    Type1 back;
    EXPECT_FALSE(back.decode(r));
  }
  Type1 reset;
  reset.setStype(AvcIntraTypes::Stype1080i2997);
  reset.reset();
  EXPECT_FALSE(reset.isValid());
  EXPECT_TRUE(reset.getTimecode().IsInvalid());
  unsigned char small[480];
  BitEncoder tooSmall(small, 480);
  EXPECT_FALSE(p.encode(tooSmall));
  // The buffer is one byte short of the 481 needed. The size is checked before anything is
  // written, so a refused packet leaves no partial output.
  EXPECT_EQ(tooSmall.nOccupied(), 0u);
}

// ---- VANC records --------------------------------------------------------------

Bytes encodeVanc(AvcVanc& v) {
  Writer w;
  EXPECT_TRUE(v.encode(w));
  return w.bytes();
}

TEST(AvcSeiUdTest, VancRecordsCheckTheirFields) {
  unsigned char const data[3] = {0x11, 0x22, 0x33};
  struct Avci {
    char const* name;
    unsigned line;
    unsigned stype;
    bool ok;
    AvcVanc::FieldId field;
  } const avcis[] = {
      {"line 563 of 1080 lines", 563, 1, true, AvcVanc::FieldFirst},
      {"line 564 of 1080 lines", 564, 1, true, AvcVanc::FieldSecond},
      {"line 1125", 1125, 36, true, AvcVanc::FieldSecond},
      {"line 1126", 1126, 36, false, AvcVanc::FieldFirst},
      {"line 700 of 720 lines", 700, 8, true, AvcVanc::FieldFirst},
      {"line 751 of 720 lines", 751, 8, false, AvcVanc::FieldFirst},
      {"line 0", 0, 41, false, AvcVanc::FieldFirst},
      {"signal type 5", 9, 5, false, AvcVanc::FieldFirst},
      {"signal type 42", 9, 42, false, AvcVanc::FieldFirst},
  };
  for (auto const& c : avcis) {
    SCOPED_TRACE(c.name);
    AvciVanc v(c.line, AvcVanc::FieldFirst, AvcVanc::SampleChroma, 0x61, 0x02, data, 3);
    EXPECT_TRUE(v.hasChecksum());
    // A record takes seven bytes besides its data: three in front of the DID, then DID, SDID and
    // count, and the checksum at the end.
    EXPECT_EQ(v.size(), 10u);
    Bytes b = encodeVanc(v);
    ASSERT_EQ(b.size(), 10u);
    // The checksum is the sum of DID, SDID, count and data, kept to eight bits. Here that is 0x61
    // + 0x02 + 3 + 0x66 = 0xCC.
    EXPECT_EQ(b[9], static_cast<unsigned char>(0x61 + 0x02 + 3 + 0x11 + 0x22 + 0x33));
    Reader r(b);
    AvciVanc back;
    EXPECT_EQ(back.decode(r, static_cast<AvcIntraTypes::AvcIntraStype>(c.stype)), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(back.getLineNumber(), c.line);
    EXPECT_EQ(back.getFieldId(), c.field);
    EXPECT_EQ(back.getSampleSpace(), AvcVanc::SampleChroma);
    EXPECT_EQ(back.getDataCnt(), 3);
    EXPECT_EQ(back.getChecksum(), b[9]);
    EXPECT_EQ(encodeVanc(back), b);
  }
  // A run of 0xFF is no record (its line would be 2047), and neither is
  // anything read without a signal type.
  Reader ff(Bytes(16, 0xFF));
  AvciVanc none;
  EXPECT_FALSE(none.decode(ff, AvcIntraTypes::Stype1080i2997));
  Reader any(Bytes(16, 0xFF));
  EXPECT_FALSE(none.decode(any.d()));
  EXPECT_EQ(AvciVanc::minSize(), 8u);

  struct Proxy {
    char const* name;
    unsigned leading, recordSize, count;
    bool ok;
  } const proxies[] = {
      {"record size 259, count 3", 0, 259, 3, true},
      {"record size 260", 0, 260, 3, false},
      {"leading bits", 1, 10, 3, false},
      {"words that run out", 0, 10, 200, false},
  };
  for (auto const& c : proxies) {
    SCOPED_TRACE(c.name);
    Bits b;
    // The fields are six zero bits, the record size, two two-bit codes, the line, DID, SDID and
    // count. Just three data words follow, so a count of 200 runs out. The first row passes with
    // size 259 and three words, so the size is held to a maximum but not compared with the count.
    b.u(6, c.leading).u(10, c.recordSize).u(2, 1).u(2, 1).u(12, 21).u(8, 0x41).u(8, 0x05).u(8, c.count);
    for (unsigned i = 0; i < 3; ++i) b.u(8, 0xA0 + i);
    Reader r(b);
    ProxyVanc v;
    EXPECT_EQ(v.decode(r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v.getLineNumber(), 21u);
    EXPECT_EQ(v.getFieldId(), AvcVanc::FieldSecond);
    EXPECT_EQ(v.getSampleSpace(), AvcVanc::SampleChroma);
    EXPECT_EQ(v.getPayload()[2], 0xA2);
    EXPECT_FALSE(v.hasChecksum());
  }
  // Written and read back through the proxy VANC message.
  ProxyVanc out(300, AvcVanc::FieldSecond, AvcVanc::SampleLuma, 0x45, 0x04, data, 3);
  EXPECT_EQ(out.size(), 10u);
  SeiProxyVancData msg(&out);
  Writer w;
  ASSERT_TRUE(msg.encode(w));
  Bytes mb = w.bytes();
  // The length 0x1A is 26, the 16-byte UUID plus the 10-byte record.
  EXPECT_EQ(Bytes(mb.begin(), mb.begin() + 2), hex("05 1A"));
  // 00 0A is the record size. In 11 2C the top two bits are the sample space (0, luma), the next
  // two the field (1, second) and the low twelve the line, 0x12C = 300.
  EXPECT_EQ(Bytes(mb.begin() + 18, mb.end()), hex("00 0A 11 2C 45 04 03 11 22 33"));
  Reader r(mb);
  SeiMessage header;
  // The three decoders share one reader and have to run in this order, each starting where the one
  // before it stopped: SEI header, UUID, record.
  ASSERT_TRUE(header.decode(r.d()));
  SeiUserDataUnregistered ud;
  ASSERT_TRUE(ud.decode(r));
  EXPECT_EQ(ud.getType(), SeiUserDataUnregistered::KindProxyVanc);
  ProxyVanc back;
  ASSERT_TRUE(back.decode(r));
  EXPECT_EQ(encodeVanc(back), encodeVanc(out));

  // The other constructors.
  AncPacketsSource::AncPacketInfo info;
  info.data = data;
  info.did = 0x61;
  info.sdid = 0x01;
  info.dataCount = 2;
  info.lineNumber = 9;
  info.luma = false;
  AvciVanc fromInfo(info);
  EXPECT_EQ(fromInfo.getSampleSpace(), AvcVanc::SampleChroma);
  EXPECT_EQ(fromInfo.getLineNumber(), 9u);
  // dataCount is 2 although data points at three bytes, so the sum must leave out 0x33.
  EXPECT_EQ(fromInfo.getChecksum(), static_cast<unsigned char>(0x61 + 0x01 + 2 + 0x11 + 0x22));
  // This constructor takes DID, SDID and count from the front of the buffer, and the payload
  // starts at the fourth byte.
  unsigned char raw[] = {0x41, 0x05, 0x02, 0x77, 0x88};
  AvciVanc fromBuffer(12, AvcVanc::SampleLuma, raw, sizeof raw);
  EXPECT_EQ(fromBuffer.getDid(), 0x41);
  EXPECT_EQ(fromBuffer.getPayload()[1], 0x88);
  EXPECT_TRUE(fromBuffer.hasChecksum());
  // set() replaces the fields without supplying data, and the record no longer counts as having a
  // checksum.
  fromBuffer.set(30, AvcVanc::FieldSecond, AvcVanc::SampleChroma, 0x60, 0x60, 1);
  EXPECT_FALSE(fromBuffer.hasChecksum());
  EXPECT_EQ(fromBuffer.getLineNumber(), 30u);
}

// ---- VANC cache and the AVC-Intra "VANC" packet ------------------------------------

// A receiver that keeps what it is given.
class Receiver : public AncPacketsReceiver {
public:
  struct Packet {
    unsigned char did, sdid, count;
    unsigned line;
    Bytes data;
    bool vanc, luma;
  };
  // Each switch makes one step of the delivery fail: the start, the buffer request or the
  // hand-over of a packet.
  bool ready = true, giveBuffers = true, accept = true;
  std::vector<Packet> got;

  bool InitAncReceiver() override {
    got.clear();
    return ready;
  }
  unsigned char* AllocateAncBuffer(unsigned size) override {
    if (!giveBuffers) return nullptr;
    // The spare byte keeps data() from being null for a size of 0, which the cache could not tell
    // from a failed allocation.
    buffers_.emplace_back(size + 1);
    return buffers_.back().data();
  }
  bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char count, unsigned line, unsigned char* data,
                    bool vanc, bool luma) override {
    got.push_back(Packet{did, sdid, count, line, Bytes(data, data + count), vanc, luma});
    return accept;
  }

private:
  // A deque does not move its elements when it grows at the end, so pointers already handed out
  // stay valid for the life of the receiver.
  std::deque<Bytes> buffers_;
};

TEST(AvcSeiUdTest, VancCacheHandsOutPackets) {
  unsigned char const data[4] = {1, 2, 3, 4};
  AvcVancCache cache;
  // The default record from a cache that never held a packet.
  AncPacketsSource::AncPacketInfo empty = cache.GetPacket(0);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_TRUE(empty.vanc && empty.luma);
  EXPECT_EQ(cache.GetPacketCount(), 0u);

  AvciVanc a(10, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x41, 0x01, data, 4);
  AvciVanc b(570, AvcVanc::FieldSecond, AvcVanc::SampleChroma, 0x41, 0x02, data, 2);
  ASSERT_TRUE(cache.AddEntry(a));
  ASSERT_TRUE(cache.AddEntry(b));
  // Each record counts seven bytes more than its data: 7 + 4 and 7 + 2.
  EXPECT_EQ(cache.GetTotalVancSize(), 11u + 9);
  EXPECT_EQ(cache.GetPacketCount(), 2u);
  AncPacketsSource::AncPacketInfo second = cache.GetPacket(1);
  EXPECT_EQ(second.did, 0x41);
  EXPECT_EQ(second.sdid, 0x02);
  EXPECT_EQ(second.dataCount, 2);
  EXPECT_EQ(second.lineNumber, 570u);
  EXPECT_FALSE(second.luma);
  EXPECT_EQ(second.data[1], 2);
  ReadOnlySgEntry_t sg[2];
  // The scatter list and the ranged count give 0 although two packets are held. Callers have to
  // use GetPacket or GetAncPackets.
  EXPECT_EQ(cache.GetPacketsAsSgl(sg, 2, 0, 2), 0u);
  EXPECT_EQ(cache.GetPacketCount(0, 2), 0u);

  struct Delivery {
    char const* name;
    VxFieldId field;
    bool ready, buffers, accept;
    bool ok;
    std::vector<unsigned> lines;
    char const* message;
  } const deliveries[] = {
      {"both fields", vxFieldBoth, true, true, true, true, {10, 570}, nullptr},
      {"field 1", vxField1, true, true, true, true, {10}, nullptr},
      {"field 2", vxField2, true, true, true, true, {570}, nullptr},
      {"receiver not ready", vxFieldBoth, false, true, true, false, {}, nullptr},
      {"no buffer", vxFieldBoth, true, false, true, false, {}, "AvcVancCache::GetAncPackets: buffer allocation failed\n"},
      {"packet refused", vxFieldBoth, true, true, false, false, {10},
       "AvcVancCache::GetAncPackets: packet addition failed\n"},
  };
  for (auto const& d : deliveries) {
    SCOPED_TRACE(d.name);
    Receiver rx;
    rx.ready = d.ready;
    rx.giveBuffers = d.buffers;
    rx.accept = d.accept;
    vxtest::LogCapture log;
    EXPECT_EQ(cache.GetAncPackets(&rx, d.field), d.ok);
    std::vector<unsigned> lines;
    for (auto const& p : rx.got) {
      lines.push_back(p.line);
      EXPECT_TRUE(p.vanc && p.luma);
      EXPECT_EQ(p.data, Bytes(data, data + p.count));
    }
    EXPECT_EQ(lines, d.lines);
    if (d.message) {
      EXPECT_TRUE(log.has(d.message)) << log.bare();
    }
  }
  EXPECT_FALSE(cache.GetAncPackets(nullptr, vxFieldBoth));

  // A frame of proxy packets after a frame of AVC-Intra packets: the pool
  // is replaced, so that no pooled object of the other kind is reused.
  cache.Reset();
  EXPECT_EQ(cache.GetTotalVancSize(), 0u);
  // Reset drops the entries but keeps their objects in the pool for the next frame.
  EXPECT_EQ(cache.GetPoolSize(), 2u);
  ProxyVanc p(21, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x45, 0x04, data, 3);
  ASSERT_TRUE(cache.AddEntry(p));
  EXPECT_EQ(cache.GetPoolSize(), 1u);
  EXPECT_EQ(cache.PeekAtEntry(0)->type(), AvcVanc::kProxyType);
  EXPECT_EQ(cache.GetTotalVancSize(), 10u);
  // Of the same kind, the pool is kept and the object reused.
  AvcVanc* proxyObject = cache.PeekAtEntry(0);
  cache.Reset();
  ProxyVanc q(22, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x45, 0x04, data, 1);
  ASSERT_TRUE(cache.AddEntry(q));
  // The same address comes back with the new record's line, so a pointer from PeekAtEntry must not
  // be relied on for the old contents once the cache is reset and filled again.
  EXPECT_EQ(cache.PeekAtEntry(0), proxyObject);
  EXPECT_EQ(cache.PeekAtEntry(0)->getLineNumber(), 22u);
}

TEST(AvcSeiUdTest, AvciVancAreasRoundTripAndStopAtTheirEnd) {
  // size() includes the four subtype bytes and vancPayloadSize() does not: 2884 against 2880, 5764
  // against 5760. An unknown signal type gives 0 from both.
  EXPECT_EQ(Type2::size(AvcIntraTypes::Stype720p50), 2884u);
  EXPECT_EQ(Type2::size(AvcIntraTypes::Stype1080i2997), 5764u);
  EXPECT_EQ(Type2::size(static_cast<AvcIntraTypes::AvcIntraStype>(42)), 0u);
  EXPECT_EQ(Type2::vancPayloadSize(AvcIntraTypes::Stype720p50), 2880u);
  EXPECT_EQ(Type2::vancPayloadSize(AvcIntraTypes::StypeUnknown), 0u);

  unsigned char words[255];
  for (unsigned i = 0; i < 255; ++i) words[i] = static_cast<unsigned char>(i);
  // Three records in a 1080-line area, written and read back.
  AvcVancCache out;
  for (unsigned line : {9u, 563u, 564u}) {
    // The data counts are 9, 13 and 14, so the records differ in length and a wrong step from one
    // to the next would be noticed.
    AvciVanc v(line, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x61, 0x01, words, static_cast<unsigned char>(line % 50));
    ASSERT_TRUE(out.AddEntry(v));
  }
  Type2 packet(AvcIntraTypes::Stype1080i2997, out);
  SeiPanasonicAvciUserData msg(&packet);
  EXPECT_EQ(msg.size(), 16u + 5764);
  Writer w(8192);
  ASSERT_TRUE(msg.encode(w));
  Bytes b = w.bytes();
  // The payload size 5780 is 22 bytes 0xFF and 0xAA.
  size_t header = 1 + 22 + 1;
  ASSERT_EQ(b.size(), header + 16 + 5764);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[22], 0xFF);
  EXPECT_EQ(b[23], 0xAA);
  size_t area = header + 16 + 4;
  EXPECT_EQ(Bytes(b.begin() + area - 4, b.begin() + area), hex("56 41 4E 43"));
  EXPECT_EQ(b.back(), 0xFF);

  b.push_back(0x42);
  Reader r(Bytes(b.begin() + area, b.end()));
  AvcVancCache in;
  Type2 readBack(AvcIntraTypes::Stype1080i2997, in);
  ASSERT_TRUE(readBack.decode(r));
  // The three records take just 57 bytes, but decode moves on past the filler to the end of the
  // area and leaves the added 0x42 unread.
  EXPECT_EQ(r.offset(), 5760u);
  ASSERT_EQ(in.GetNumEntries(), 3u);
  EXPECT_EQ(in.PeekAtEntry(1)->getFieldId(), AvcVanc::FieldFirst);
  EXPECT_EQ(in.PeekAtEntry(2)->getFieldId(), AvcVanc::FieldSecond);
  EXPECT_EQ(in.PeekAtEntry(2)->getDataCnt(), 564 % 50);

  // A record that would end past the area is not taken, and the reader
  // stops at the end of the area.
  Bytes tail;
  AvcVancCache filled;
  for (int i = 0; i < 13; ++i) {
    AvciVanc v(100, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x41, 0x01, words, 200);   // 207 bytes
    Bytes rec = encodeVanc(v);
    tail.insert(tail.end(), rec.begin(), rec.end());
  }
  AvciVanc past(101, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x41, 0x01, words, 200);
  Bytes rec = encodeVanc(past);
  tail.insert(tail.end(), rec.begin(), rec.end());   // 2898 bytes: 18 past the area
  // The data go on to 3000 bytes, so the last record is complete in the buffer. What rules it out
  // is the limit of the area: 13 * 207 = 2691, which leaves 189 bytes for a record of 207.
  tail.resize(3000, 0x55);
  Reader pr(tail);
  Type2 cut(AvcIntraTypes::Stype720p50, filled);
  ASSERT_TRUE(cut.decode(pr));
  EXPECT_EQ(filled.GetNumEntries(), 13u);
  EXPECT_EQ(pr.offset(), 2880u);
  EXPECT_EQ(pr.d().decode(8), tail[2880]);

  // An area the data do not hold is refused.
  Reader shortData(Bytes(100, 0xFF));
  AvcVancCache none;
  Type2 shortPacket(AvcIntraTypes::Stype720p50, none);
  EXPECT_FALSE(shortPacket.decode(shortData));

  // Writing refuses proxy records, records that do not fit and an unknown
  // signal type.
  Writer w2(8192);
  AvciVanc big(100, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x41, 0x01, words, 255);
  AvcVancCache many;
  // Each record takes 262 bytes, so twelve need 3144 where the area has 2880.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(many.AddEntry(big));
  Type2 tooMany(AvcIntraTypes::Stype720p50, many);
  EXPECT_FALSE(tooMany.encode(w2));
  // w2 serves all three refusals and has to stay empty throughout, which shows that each one
  // happens before the first byte is written.
  EXPECT_EQ(w2.bytes().size(), 0u);
  AvcVancCache proxies;
  ProxyVanc p(21, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x45, 0x04, words, 3);
  ASSERT_TRUE(proxies.AddEntry(p));
  Type2 wrongKind(AvcIntraTypes::Stype720p50, proxies);
  EXPECT_FALSE(wrongKind.encode(w2));
  // The records in out were encoded without trouble above, so the signal type is what gets this
  // packet refused.
  Type2 unknown(AvcIntraTypes::StypeUnknown, out);
  EXPECT_FALSE(unknown.encode(w2));
  EXPECT_EQ(w2.bytes().size(), 0u);
}

}  // namespace avcseiud_test
