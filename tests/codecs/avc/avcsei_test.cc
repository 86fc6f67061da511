// SEI message headers, picture timing, and registered user data (ATSC
// captions, bar data, AFD).
#include <gtest/gtest.h>

#include <climits>

#include "avcsei_test_util.h"
#include "codecs/avc/avcsei.h"
#include "codecs/avc/avcseiregistered.h"
#include "codecs/avc/rbspencoder.h"
#include "vxtest.h"

namespace avcsei_test {

using avcseitest::Bits;
using avcseitest::Bytes;
using avcseitest::hex;
using avcseitest::Reader;
using avcseitest::Writer;

// A number is coded as a run of FF bytes worth 255 each plus one closing byte below FF, so FF FF
// 05 is 255 + 255 + 5 = 515. The closing byte is required even when it adds nothing: 255 is FF 00,
// and FF FF alone is refused as unfinished. A message header is two such numbers, the type and
// then the size.
TEST(AvcSeiTest, FfCodedNumbersAndHeaders) {
  struct Number {
    char const* bytes;
    unsigned value;
    unsigned used;   // UINT_MAX: refused
  } const numbers[] = {
      {"05", 5, 1}, {"FE", 254, 1}, {"FF 00", 255, 2}, {"FF FF 05", 515, 3}, {"FF FF 00", 510, 3},
      {"FF FF", 0, UINT_MAX}, {"", 0, UINT_MAX},
  };
  for (auto const& c : numbers) {
    SCOPED_TRACE(c.bytes);
    Bytes b = hex(c.bytes);
    // If the decoder ran past its length, FF FF would pick up this 0x42 as its closing byte and
    // give 576 instead of a refusal.
    b.push_back(0x42);   // a byte after the number, outside the length given
    unsigned value = 0;
    unsigned used = SeiMessage::decodeFFByte(b.data(), static_cast<unsigned>(b.size() - 1), value);
    EXPECT_EQ(used, c.used);
    if (used != UINT_MAX) {
      EXPECT_EQ(value, c.value);
    }
    // The reader overload reports success as a bool and must agree with the buffer overload on the
    // same bytes, refusals included.
    Reader r(hex(c.bytes));
    EXPECT_EQ(SeiMessage::decodeFFByte(value, r), c.used != UINT_MAX);
    if (c.used != UINT_MAX) {
      EXPECT_EQ(value, c.value);
      // Written back the same way.
      Writer w;
      EXPECT_TRUE(SeiMessage::encodeFFByte(c.value, w));
      EXPECT_EQ(w.bytes(), hex(c.bytes));
      unsigned char buf[8];
      EXPECT_EQ(SeiMessage::encodeFFByte(buf, 8, c.value), c.used);
      EXPECT_EQ(Bytes(buf, buf + c.used), hex(c.bytes));
      // One byte short must be refused; for a one-byte number this passes a length of 0.
      EXPECT_EQ(SeiMessage::encodeFFByte(buf, c.used - 1, c.value), UINT_MAX);
    }
  }
  unsigned value = 0;
  EXPECT_EQ(SeiMessage::decodeFFByte(nullptr, 4, value), UINT_MAX);
  unsigned char two[2];
  BitEncoder full(two, 2);
  // 510 is FF FF 00. The refusal must come before the first FF is stored, since the encoder is
  // expected to stay empty afterwards.
  EXPECT_FALSE(SeiMessage::encodeFFByte(510, full));   // needs 3 bytes
  EXPECT_EQ(full.nOccupied(), 0u);

  struct Header {
    char const* bytes;
    bool ok;
    // Compared only for rows with ok true; the loop moves on before these checks when a header is
    // refused.
    unsigned type, size;
  } const headers[] = {
      {"01 04", true, 1, 4},
      {"05 FF FF 05", true, 5, 515},
      {"FF 00 01", true, 255, 1},
      {"05 00", false, 5, 0},   // a size of 0
      {"05", false, 0, 0},
      {"FF FF", false, 0, 0},
  };
  for (auto const& c : headers) {
    SCOPED_TRACE(c.bytes);
    Reader r(hex(c.bytes));
    SeiMessage m;
    // Each header goes through the bit reader and the plain buffer form, which must accept and
    // refuse the same input. A size of 0 is refused even though both numbers are complete.
    EXPECT_EQ(m.decode(r.d()), c.ok);
    Bytes b = hex(c.bytes);
    SeiMessage fromBuffer;
    EXPECT_EQ(fromBuffer.decode(b.data(), static_cast<unsigned>(b.size())), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(m.getType(), c.type);
    EXPECT_EQ(m.size(), c.size);
    EXPECT_EQ(fromBuffer.getPayloadSize(), c.size);
    Writer w;
    // Encoding a plain SeiMessage writes the header only, so the output equals the header bytes
    // although size() announces a payload.
    EXPECT_TRUE(m.encode(w.e()));
    EXPECT_EQ(w.bytes(), b);
  }
  SeiMessage m;
  EXPECT_FALSE(m.decode(nullptr, 4));
  Bytes sizeSixteen = hex("05 10");
  ASSERT_TRUE(m.decode(sizeSixteen.data(), 2));
  unsigned char buf[16];
  // The buffer form wants room for the announced payload of 16 (0x10) bytes, not just the two
  // header bytes it is seen to write.
  EXPECT_FALSE(m.encode(buf, 15));   // below size()
  EXPECT_TRUE(m.encode(buf, 16));
  EXPECT_EQ(Bytes(buf, buf + 2), sizeSixteen);
  EXPECT_EQ(SeiMessage().getType(), SeiMessage::seiTypeNotSet);

  struct Name {
    unsigned type;
    char const* name;
  } const names[] = {{0, "buffering_period"}, {1, "pic_timing"}, {5, "user_data_unregistered"},
                     {40, "multiview_acquistion_info"}, {44, "base_view_temporal_hrd"}, {45, "?"}, {1000, "?"}};
  // The strings are matched exactly, spelling included. Types without a name, such as 45 and 1000,
  // give "?" rather than null.
  for (auto const& n : names) EXPECT_STREQ(SeiMessage::toString(static_cast<SeiMessage::PayloadType>(n.type)), n.name);
}

// ---- Picture timing -------------------------------------------------------------

// A VUI with pic_struct_present_flag and, optionally, NAL HRD lengths.
Vui_parameters vuiWith(bool picStruct, int nalTimeOffsetLength = -1, int vclCpbLength = -1) {
  // A negative length leaves that HRD absent, while 0 is a real value: the HRD is present and its
  // timestamps have no time_offset bits.
  Vui_parameters vui;
  vui.pic_struct_present_flag = picStruct;
  if (nalTimeOffsetLength >= 0) {
    vui.nal_hrd_parameters_present_flag = true;
    // The fields hold the length minus one, so NAL delays take 13 and 7 bits. Tests that write or
    // build delays for this VUI must use those widths.
    vui.nal_hrd_parameters.cpb_removal_delay_length_minus1 = 12;
    vui.nal_hrd_parameters.dpb_output_delay_length_minus1 = 6;
    vui.nal_hrd_parameters.time_offset_length = static_cast<uint8_t>(nalTimeOffsetLength);
  }
  if (vclCpbLength >= 0) {
    vui.vcl_hrd_parameters_present_flag = true;
    // The argument is the true bit length: 9 is stored as 8. The output delay beside it is 4 bits,
    // so the VCL widths differ from the NAL ones and a mix-up shows.
    vui.vcl_hrd_parameters.cpb_removal_delay_length_minus1 = static_cast<uint8_t>(vclCpbLength - 1);
    vui.vcl_hrd_parameters.dpb_output_delay_length_minus1 = 3;
    vui.vcl_hrd_parameters.time_offset_length = 0;
  }
  return vui;
}

// clock_timestamp bits: full, with n_frames, counting type, seconds, minutes, hours.
Bits& fullTimestamp(Bits& b, unsigned countingType, unsigned nFrames, unsigned s, unsigned m, unsigned h) {
  // Writes 37 bits: 12 of flags and types, 8 of n_frames, then 6 + 6 + 5 for seconds, minutes and
  // hours. time_offset is left out because its width depends on the VUI; the caller appends it
  // when there is one.
  return b.u(1, 1).u(2, 0).u(1, 0).u(5, countingType).u(1, 1).u(1, 0).u(1, 0).u(8, nFrames).u(6, s).u(6, m).u(5, h);
}

// For a whole frame at 50 or 59.94, n_frames counts fields: 47 gives frame 47 / 2 = 23, and the
// remainder 1 means field 2. At 25 and 29.97 n_frames is the frame number itself, and the field
// follows pic_struct: 1 is top, 2 is bottom. With pic_struct 3 at 59.94 the number is kept whole,
// 21 staying 21, with no field mark.
TEST(AvcSeiTest, PictureTimingMapsToTimecodes) {
  enum Rate { r25 = vxFrmRate25, r2997 = vxFrmRate2997, r50 = vxFrmRate50, r5994 = vxFrmRate5994 };
  struct Case {
    char const* name;
    Rate rate;
    bool picStructPresent;
    unsigned picStruct;
    unsigned countingType, nFrames;
    unsigned frames;   // of the timecode
    int field;         // 0 none, 1 or 2: the field-mark bit of the rate
    bool drop;
  } const cases[] = {
      {"59.94 frame, odd n_frames", r5994, true, 0, 0, 47, 23, 2, false},
      {"59.94 frame, even n_frames", r5994, true, 0, 0, 46, 23, 1, false},
      {"50 frame", r50, true, 0, 0, 49, 24, 2, false},
      {"29.97 frame", r2997, true, 0, 0, 23, 23, 1, false},
      {"25 top field", r25, true, 1, 0, 12, 12, 1, false},
      {"29.97 bottom field", r2997, true, 2, 0, 12, 12, 2, false},
      {"59.94 top-bottom: no field", r5994, true, 3, 0, 21, 21, 0, false},
      {"counting_type 4 is drop frame", r2997, true, 0, 4, 2, 2, 1, true},
      {"counting_type 1 is not", r2997, true, 0, 1, 2, 2, 1, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Bits b;
    b.u(4, c.picStruct);
    // pic_struct fixes how many timestamps follow, so exactly that many are written; a different
    // count would leave the decoder reading past the data or stopping early.
    unsigned n = PicTiming::s_numClockTS[c.picStruct];
    // This VUI has no HRD, in which case time_offset is 24 bits wide. The value 7 shows that it
    // was read at the right place.
    for (unsigned i = 0; i < n; ++i) fullTimestamp(b, c.countingType, c.nFrames, 30, 1, 10).u(24, 7);
    Reader r(b);
    PicTiming pt(static_cast<VxFrameRate>(c.rate));
    ASSERT_TRUE(pt.decode(r, vuiWith(true)));
    EXPECT_EQ(pt.getPicStruct(), c.picStruct);
    EXPECT_EQ(pt.getMaxClockTS(), n);
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_TRUE(pt.hasValidTimecode(i));
      EXPECT_FALSE(pt.isPartialTimecode(i));
      VxTcData tc = pt.getTimecode(i);
      EXPECT_EQ(tc.Hours(), 10u);
      EXPECT_EQ(tc.Minutes(), 1u);
      EXPECT_EQ(tc.Seconds(), 30u);
      EXPECT_EQ(tc.Frames(), c.frames);
      EXPECT_EQ(tc.IsDropFrame(), c.drop);
      VxFieldRate fr = frameRateToFieldRate(static_cast<VxFrameRate>(c.rate));
      // Only field 2 sets the mark, so rows with field 0 and field 1 both expect false here.
      EXPECT_EQ(tc.Field(fr), c.field == 2);
      EXPECT_EQ(pt.clock[i].time_offset.length, 24u);
      EXPECT_EQ(pt.clock[i].time_offset.value, 7u);
    }
    // Index 3 lies beyond the timestamps of these cases. It must yield false and an invalid
    // timecode, not a read outside the array.
    EXPECT_FALSE(pt.hasValidTimecode(3));
    EXPECT_TRUE(pt.getTimecode(3).IsInvalid());
  }
}

TEST(AvcSeiTest, PictureTimingFieldsDelaysAndText) {
  // No pic_struct in the VUI: nothing read after the delays.
  {
    Reader r(hex("FF FF"));
    PicTiming pt(vxFrmRate25);
    ASSERT_TRUE(pt.decode(r, vuiWith(false)));
    EXPECT_FALSE(pt.pic_struct_present_flag);
    EXPECT_FALSE(pt.hasValidTimecode(0));
    // vuiWith(false) has no HRD either, so there are no delays and the reader must not move at
    // all.
    EXPECT_EQ(r.d().getOffset(), 0u);
  }
  // pic_struct 9 to 15: no timestamps, still a good message.
  for (unsigned ps = 9; ps < 16; ++ps) {
    Bits b;
    // Four set bits placed right after pic_struct. Reading them back below proves that decode took
    // the 4 bits of pic_struct and nothing more.
    b.u(4, ps).u(4, 0xF);
    Reader r(b);
    PicTiming pt(vxFrmRate25);
    ASSERT_TRUE(pt.decode(r, vuiWith(true)));
    EXPECT_EQ(pt.getMaxClockTS(), 0u);
    EXPECT_FALSE(pt.hasValidTimecode(0));
    EXPECT_EQ(r.d().decode(4), 0xFu);
  }
  // Delays with the NAL HRD's lengths (13 and 7 bits); its time_offset_length 0.
  {
    Bits b;
    // 4097 has both its first and last of 13 bits set, and 100 needs all 7 bits, so a wrong width
    // would change the values.
    b.u(13, 4097).u(7, 100).u(4, 0);
    fullTimestamp(b, 0, 3, 4, 5, 6);
    Reader r(b);
    PicTiming pt(vxFrmRate25);
    // Both HRDs are present with different lengths; the 13 bits found below show that the NAL one
    // takes precedence over the VCL one's 9.
    ASSERT_TRUE(pt.decode(r, vuiWith(true, 0, 9)));
    EXPECT_EQ(pt.cpb_removal_delay.length, 13u);
    EXPECT_EQ(pt.cpb_removal_delay.value, 4097u);
    EXPECT_EQ(pt.dpb_output_delay.value, 100u);
    EXPECT_EQ(pt.clock[0].time_offset.length, 0u);
    // The last 37 is the timestamp without a time_offset, for a total of 61 bits.
    EXPECT_EQ(pt.nBits(), 13u + 7 + 4 + 37);
  }
  // The VCL HRD's lengths when there is no NAL HRD.
  {
    Bits b;
    // 300 needs all 9 bits. The final single bit is a clear clock_timestamp_flag, after which that
    // timestamp has no further fields.
    b.u(9, 300).u(4, 9).u(4, 0).u(1, 0);
    Reader r(b);
    PicTiming pt(vxFrmRate25);
    ASSERT_TRUE(pt.decode(r, vuiWith(true, -1, 9)));
    EXPECT_EQ(pt.cpb_removal_delay.value, 300u);
    EXPECT_EQ(pt.dpb_output_delay.length, 4u);
    EXPECT_FALSE(pt.hasValidTimecode(0));   // clock_timestamp_flag 0
    // A timestamp's size() counts bits, unlike the message's size(), which counts bytes.
    EXPECT_EQ(pt.clock[0].size(), 1u);
  }
  // Partial timestamps: seconds only, then seconds and minutes.
  {
    Bits b;
    // pic_struct 3 brings two timestamps. The VUI used below has a time_offset_length of 0, so the
    // second starts directly after the first one's last flag.
    b.u(13, 0).u(7, 0).u(4, 3);
    // Without the full flag, the time parts are nested: a set seconds flag is followed by the
    // seconds and a minutes flag, and a set minutes flag by the minutes and an hours flag. Here
    // the chain stops at minutes, in the next line at hours.
    b.u(1, 1).u(2, 1).u(1, 1).u(5, 0).u(1, 0).u(1, 0).u(1, 1).u(8, 12).u(1, 1).u(6, 5).u(1, 0);
    b.u(1, 1).u(2, 1).u(1, 1).u(5, 0).u(1, 0).u(1, 1).u(1, 0).u(8, 13).u(1, 1).u(6, 6).u(1, 1).u(6, 7).u(1, 0);
    Reader r(b);
    PicTiming pt(vxFrmRate2997);
    ASSERT_TRUE(pt.decode(r, vuiWith(true, 0)));
    EXPECT_TRUE(pt.isPartialTimecode(0));
    VxTcData tc = pt.getTimecode(0);
    // The seconds are taken from the stream; minutes and hours that were not sent read as 0.
    EXPECT_EQ(tc.Seconds(), 5u);
    EXPECT_EQ(tc.Minutes(), 0u);
    EXPECT_EQ(tc.Hours(), 0u);
    // The caller owns the returned text and must release it with delete[]. The partial form prints
    // only the parts present, then a dot and n_frames: 05.12, or 07:06.13 with minutes.
    char* t0 = pt.clock[0].toString();
    EXPECT_STREQ(t0, "clockTsFlag=t,ctType=1,nuitFlag=1,countType=0,fullTs=f,discontinuity=f,df=t,"
                     "Timecode=(partial)05.12");
    delete[] t0;
    char* t1 = pt.clock[1].toString();
    EXPECT_STREQ(t1, "clockTsFlag=t,ctType=1,nuitFlag=1,countType=0,fullTs=f,discontinuity=t,df=f,"
                     "Timecode=(partial)07:06.13");
    delete[] t1;
    char const* all = pt.toString();
    EXPECT_STREQ(all, "cpb=0,dpb=0,pic_struct=3,{[0]:{clockTsFlag=t,ctType=1,nuitFlag=1,countType=0,fullTs=f,"
                      "discontinuity=f,df=t,Timecode=(partial)05.12},[1]:{clockTsFlag=t,ctType=1,nuitFlag=1,"
                      "countType=0,fullTs=f,discontinuity=t,df=f,Timecode=(partial)07:06.13}}");
    delete[] all;
  }
}

// The encoder takes no VUI: field widths come from the lengths stored in the message. The decoder
// takes them from the VUI, so the two must agree for a round trip to work.
TEST(AvcSeiTest, PictureTimingRoundTrips) {
  // Built in memory at 25: a full timestamp from a drop-frame timecode, a
  // partial one, and one without a timestamp.
  PicTiming pt(vxFrmRate25);
  // Pairs of bit length and value. 13 and 7 match the NAL HRD of vuiWith, which is used to read
  // the message back.
  pt.cpb_removal_delay = {13, 1234};
  pt.dpb_output_delay = {7, 12};
  pt.pic_struct_present_flag = true;
  // This structure has three timestamps; the third is left unset and still costs its one flag bit.
  pt.pic_struct = PicTiming::PicStructTopBottomTop;
  PicTiming::Clock_Timestamp& full = pt.clock[0];
  full.clock_timestamp_flag = true;
  full.ct_type = 0;
  // Type 4 goes with the drop-frame timecode set below. Decoding derives the drop flag from this
  // type, so another value would break the later comparison of timecodes.
  full.counting_type = 4;
  full.full_timestamp_flag = true;
  full.time_offset = {24, 99};
  // n_frames is not set for the full timestamp: the encoder derives it from the timecode, and 23
  // is what comes back. The partial one below supplies n_frames and its time parts directly.
  full.timecode.SetTime(10, 1, 0, 23, true, false);
  PicTiming::Clock_Timestamp& partial = pt.clock[1];
  partial.clock_timestamp_flag = true;
  partial.n_frames = 9;
  partial.seconds_flag = partial.minutes_flag = true;
  partial.seconds_value = 17;
  partial.minutes_value = 3;
  partial.time_offset = {24, 0};
  // 61 is 37 + 24 bits, 59 is the partial timestamp with its 24-bit offset, and 1 is the empty
  // third. That makes 145 bits, rounded up to 19 bytes.
  EXPECT_EQ(pt.size(), (13u + 7 + 4 + 61 + 59 + 1 + 7) / 8);

  std::vector<unsigned char> work(64);
  SeiRbspEncoder rbsp(work.data(), 64);
  ASSERT_TRUE(rbsp.addMessage(pt));
  // Must follow the last message: it closes the RBSP with the 0x80 byte checked below.
  ASSERT_TRUE(rbsp.cauterize());
  // Taken as a copy, because the second encoder further down writes over the same work buffer.
  Bytes bytes(work.begin(), work.begin() + rbsp.nOccupied());
  // Header, payload of size() bytes, then the RBSP's own trailing byte.
  ASSERT_EQ(bytes.size(), 2 + pt.size() + 1);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], pt.size());
  EXPECT_EQ(bytes.back(), 0x80);

  // The header read into the message itself, then the payload.
  Reader r(bytes);
  PicTiming back(vxFrmRate25);
  // Two steps in a fixed order: decoding without a VUI reads type and size, and decoding with one
  // reads the payload that follows.
  ASSERT_TRUE(back.decode(r.d()));
  ASSERT_EQ(back.getType(), SeiMessage::seiPicTiming);
  EXPECT_EQ(back.getPayloadSize(), pt.size());
  ASSERT_TRUE(back.decode(r, vuiWith(true, 24)));
  // The fields end after 145 bits, inside the 19th byte. The reader must still land at 2 + 19 =
  // 21, past the padding, or the next message would be read from the wrong place.
  EXPECT_EQ(r.offset(), 2 + pt.size());   // the payload ends on its size
  EXPECT_EQ(back.cpb_removal_delay.value, 1234u);
  EXPECT_EQ(back.dpb_output_delay.value, 12u);
  EXPECT_EQ(back.clock[0].n_frames, 23u);
  VxTcData tc = back.getTimecode(0);
  // Comparing both raw words covers the flags as well as the digits, so a lost drop-frame flag
  // would be caught.
  EXPECT_EQ(tc.LowWord(), full.timecode.LowWord());
  EXPECT_EQ(tc.HighWord(), full.timecode.HighWord());
  EXPECT_EQ(back.clock[0].time_offset.value, 99u);
  EXPECT_TRUE(back.isPartialTimecode(1));
  EXPECT_EQ(back.clock[1].minutes_value, 3u);
  EXPECT_EQ(back.clock[1].n_frames, 9u);
  EXPECT_FALSE(back.hasValidTimecode(2));

  // Re-encoding the decoded message gives the same bytes: its size is that
  // of what it holds, not that plus the size it was read with.
  EXPECT_EQ(back.size(), pt.size());
  SeiRbspEncoder again(work.data(), 64);
  ASSERT_TRUE(again.addMessage(back));
  ASSERT_TRUE(again.cauterize());
  EXPECT_EQ(Bytes(work.begin(), work.begin() + again.nOccupied()), bytes);

  // Room for the payload but not the header: refused by the RBSP encoder.
  std::vector<unsigned char> small(64);
  // 20 bytes hold the 19-byte payload, but the message with its two-byte header needs 21.
  SeiRbspEncoder tight(small.data(), pt.size() + 1);
  EXPECT_FALSE(tight.addMessage(pt));
  BitEncoder tooSmall(small.data(), 4);
  EXPECT_FALSE(pt.encode(tooSmall));
  // A refused message leaves nothing behind, so the encoder's contents do not end in half a
  // message.
  EXPECT_EQ(tooSmall.nOccupied(), 0u);

  // At 59.94 a frame's n_frames counts fields: field 2 of frame 23 is 47.
  PicTiming fields(vxFrmRate5994);
  fields.pic_struct_present_flag = true;
  fields.clock[0].clock_timestamp_flag = true;
  fields.clock[0].full_timestamp_flag = true;
  // 24 bits is the width the decoder assumes without an HRD, and the message is read back with
  // such a VUI. The delays are left out for the same reason.
  fields.clock[0].time_offset = {24, 0};
  fields.clock[0].timecode.SetTime(10, 1, 0, 23, false, false);
  fields.clock[0].timecode.SetFieldId(vxFldRate5994, vxField2);
  Writer fw;
  ASSERT_TRUE(fields.encode(fw));
  Reader fr(fw.bytes());
  PicTiming fieldsBack(vxFrmRate5994);
  // encode on its own has written a header too, so that must be read before the payload.
  ASSERT_TRUE(fieldsBack.decode(fr.d()));
  ASSERT_TRUE(fieldsBack.decode(fr, vuiWith(true)));
  EXPECT_EQ(fieldsBack.clock[0].n_frames, 47u);
  EXPECT_EQ(fieldsBack.getTimecode(0).LowWord(), fields.clock[0].timecode.LowWord());
  EXPECT_EQ(fieldsBack.getTimecode(0).HighWord(), fields.clock[0].timecode.HighWord());
}

// ---- Registered user data -------------------------------------------------------

TEST(AvcSeiTest, AtscCaptionsBarDataAndAfd) {
  // The caption SEI of an x264 "-a53cc" stream (NAL header byte first).
  {
    // After the NAL byte, type 04 and size 0x11 (17) come 7 bytes of prefix, the type code 03 and
    // 9 bytes of cc_data. The final 80 is the RBSP trailing byte and not part of the payload.
    Reader r(hex("06 04 11 B5 00 31 47 41 39 34 03 42 00 FC 94 20 FD 80 80 FF 80"));
    r.d().decode(8);
    SeiMessage header;
    ASSERT_TRUE(header.decode(r.d()));
    EXPECT_EQ(header.getType(), SeiMessage::seiUserDataRegistered);
    EXPECT_EQ(header.size(), 17u);
    SeiUserDataRegistered reg;
    // The layers share one reader, each starting where the previous one stopped: prefix, then type
    // code, then cc_data. Changing the order would make a layer read another's bytes.
    ASSERT_TRUE(reg.decode(r));
    EXPECT_EQ(reg.getType(), SeiUserDataRegistered::kGA94);
    SeiUserDataRegistered::AtscUserData atsc;
    ASSERT_TRUE(atsc.decode(r));
    EXPECT_EQ(atsc.getType(), SeiUserDataRegistered::AtscUserData::TypeCcData);
    SeiUserDataRegistered::AtscUserData::CcData cc;
    ASSERT_TRUE(cc.decode(r));
    EXPECT_TRUE(cc.isValid());
    // The count is the low five bits of 0x42. Each triple is a marker byte and two data bytes: FC
    // marks field 1 and FD field 2, which is how the two CEA-608 pairs are told apart.
    EXPECT_EQ(cc.getCcCount(), 2u);
    EXPECT_EQ(cc.getCcData(0).getCcData1(), 0x94);
    EXPECT_EQ(cc.getCcData(0).getCcData2(), 0x20);
    EXPECT_EQ(cc.getCcData(1).getCcData1(), 0x80);
    EXPECT_EQ(cc.getCcData(1).getCcData2(), 0x80);
    unsigned char f1a, f1b, f2a, f2b;
    ASSERT_TRUE(cc.getCea608Data(f1a, f1b, f2a, f2b));
    EXPECT_EQ((Bytes{f1a, f1b, f2a, f2b}), (Bytes{0x94, 0x20, 0x80, 0x80}));
    EXPECT_EQ(r.offset(), 3u + 17);
    // reset() clears the valid mark but leaves the count at 2, so callers must ask isValid()
    // before relying on the count.
    cc.reset();
    EXPECT_FALSE(cc.isValid());
    EXPECT_EQ(cc.getCcCount(), 2u);
  }
  struct Prefix {
    char const* name;
    char const* bytes;
    uint32_t type;
    unsigned consumed;
  } const prefixes[] = {
      {"GA94", "B5 00 31 47 41 39 34", SeiUserDataRegistered::kGA94, 7},
      {"DTG1", "B5 00 31 44 54 47 31", SeiUserDataRegistered::kDTG1, 7},
      {"another identifier", "B5 00 31 41 42 43 44", 0, 7},
      {"provider 0x002F", "B5 00 2F 47 41 39 34", 0, 3},
      {"country 0xFF with its extension", "FF 12 47 41", 0, 2},
      {"another country", "26 00 31", 0, 1},
  };
  for (auto const& c : prefixes) {
    SCOPED_TRACE(c.name);
    Reader r(hex(c.bytes));
    SeiUserDataRegistered reg;
    // Unknown user data is no error: decode succeeds with type 0 and stops at the first part it
    // does not recognise. An unknown provider ends after 3 bytes, before the identifier; country
    // FF takes its extension byte and ends after 2.
    EXPECT_TRUE(reg.decode(r));
    EXPECT_EQ(reg.getType(), c.type);
    EXPECT_EQ(r.offset(), c.consumed);
  }
  // The prefix written: ATSC's only.
  {
    SeiUserDataRegistered reg;
    Writer w;
    EXPECT_FALSE(reg.encode(w));
    Reader r(hex("B5 00 31 44 54 47 31"));
    ASSERT_TRUE(reg.decode(r));
    Writer ok;
    ASSERT_TRUE(reg.encode(ok));
    // The encoder adds an SEI header of type 4, whose size of 7 covers the prefix alone.
    EXPECT_EQ(ok.bytes(), hex("04 07 B5 00 31 44 54 47 31"));
  }

  struct Payload {
    char const* name;
    char const* bytes;
    // Selects the class that decodes the row.
    int kind;   // 0 type code, 1 cc_data, 2 bar data, 3 AFD
    bool ok;
    // Separate from ok: a well-formed payload may carry nothing. AFD byte 01 has its flag clear,
    // so decoding succeeds but there is no value to use.
    bool valid;
    unsigned value;   // type code, AFD, or the bar position
  } const payloads[] = {
      {"type 3", "03", 0, true, true, 3},
      {"type 6", "06", 0, true, true, 6},
      {"type 5", "05", 0, false, false, 0},
      {"cc_data marker 0xFE", "42 00 FC 94 20 FD 80 80 FE", 1, false, false, 0},
      {"cc_data of 31 triples", "5F 00 FC 94 20", 1, false, false, 0},
      {"bar flags 0x0F read two values", "0F C0 10 C0 20", 2, true, true, 0x0F},
      {"bar flags 0xCF", "CF C1 E0 C4 38", 2, true, true, 0xCF},
      {"bar flags 0x8F: no bar data", "8F 00 00 00 00", 2, true, false, 0},
      {"bar marker 00", "3F 00 10 C0 20", 2, false, false, 0},
      {"AFD 9", "41 F9", 3, true, true, 9},
      {"AFD flag clear", "01", 3, true, false, 0},
      {"AFD first bit 1", "C1 F9", 3, false, false, 0},
      {"AFD reserved bits", "43 F9", 3, false, false, 0},
      {"AFD 4 bits not 1111", "41 79", 3, false, false, 0},
  };
  for (auto const& c : payloads) {
    SCOPED_TRACE(c.name);
    Reader r(hex(c.bytes));
    switch (c.kind) {
      case 0: {
        SeiUserDataRegistered::AtscUserData u;
        EXPECT_EQ(u.decode(r), c.ok);
        EXPECT_EQ(u.isValid(), c.valid);
        EXPECT_EQ(u.getType(), c.value);
        break;
      }
      case 1: {
        SeiUserDataRegistered::AtscUserData::CcData cc;
        EXPECT_EQ(cc.decode(r), c.ok);
        EXPECT_EQ(cc.isValid(), c.valid);
        break;
      }
      case 2: {
        SeiUserDataRegistered::AtscUserData::BarData bar;
        EXPECT_EQ(bar.decode(r), c.ok);
        EXPECT_EQ(bar.isValid(), c.valid);
        SeiUserDataRegistered::AtscUserData::BarData::BarPosition pos;
        unsigned short first = 0, second = 0;
        // Called after failed decodes too; the position is then expected to be 0. For valid data
        // it is the whole flags byte, low four bits included, as in 0xCF.
        bar.getBarData(pos, first, second);
        EXPECT_EQ(pos, c.value);
        if (c.valid) {
          Writer w;
          ASSERT_TRUE(bar.encode(w));
          EXPECT_EQ(w.bytes(), hex(c.bytes));
        }
        break;
      }
      case 3: {
        SeiUserDataRegistered::AtscAfdData afd;
        EXPECT_EQ(afd.decode(r), c.ok);
        EXPECT_EQ(afd.isValid(), c.valid);
        EXPECT_EQ(afd.getAFD(), c.value);
        // Tested on ok, not valid: an AFD with its flag clear is still written back, as the single
        // byte 01. With the flag set it takes two bytes, 41 F9 for AFD 9.
        if (c.ok) {
          Writer w;
          ASSERT_TRUE(afd.encode(w));
          EXPECT_EQ(w.bytes(), hex(c.bytes));
          EXPECT_EQ(afd.size(), hex(c.bytes).size());
        }
        break;
      }
    }
  }
  SeiUserDataRegistered::AtscUserData::BarData bar;
  Reader r(hex("CF C1 E0 C4 38"));
  ASSERT_TRUE(bar.decode(r));
  SeiUserDataRegistered::AtscUserData::BarData::BarPosition pos;
  unsigned short top = 0, bottom = 0;
  bar.getBarData(pos, top, bottom);
  // Each value is 16 bits, two marker bits 11 and a 14-bit number: C1 E0 without the marker is
  // 0x01E0, or 480, and C4 38 is 0x0438, or 1080.
  EXPECT_EQ(top, 0x1E0);
  EXPECT_EQ(bottom, 0x438);
  Writer none;
  SeiUserDataRegistered::AtscUserData::BarData empty;
  // Bar data that was never filled in has nothing to write, so encoding it is refused.
  EXPECT_FALSE(empty.encode(none));
}

}  // namespace avcsei_test
