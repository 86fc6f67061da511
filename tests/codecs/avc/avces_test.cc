// AvcEs on hand-made access units: framing detection and scanning, the
// mode gate, coded pictures, Part 15 to Part 10, picture attributes, SEI
// queries, writing and list splicing, and AVC-Intra frames in place.
#include <gtest/gtest.h>

#include <cstring>

#include "avces_test_util.h"
#include "vxtest.h"

namespace avces_test {

using avcestest::Bytes;
using avcestest::cat;
using avcestest::Frame;
using avcestest::SpsSpec;

// Builds an Annex B picture in the order AUD, SPS, PPS, optional SEI, IDR slice. All the given
// messages share one SEI unit. The slice must stay last: SplicedWriting finds its offset by
// subtracting the slice's size from the frame's.
Bytes basicFrame(SpsSpec const& s = SpsSpec(), std::vector<Bytes> sei = {}) {
  std::vector<Bytes> units = {avcestest::aud(), avcestest::sps(s), avcestest::pps()};
  if (!sei.empty()) units.push_back(avcestest::seiUnit(sei));
  units.push_back(avcestest::idr());
  return cat(units);
}

TEST(AvcEsTest, DetectionAndScanning) {
  using namespace avcestest;
  Bytes annexB = basicFrame();
  struct Case {
    char const* what;
    Bytes frame;
    bool valid;
    NalUnitEncoder::EncodeMode framing;
    // Narrower than the framing: 2-byte and 1-byte lengths are also detected as Part 15, but
    // IsPart15() is true for 4-byte lengths only.
    bool part15With4;
  } const cases[] = {
      {"AUD at 0: start codes of 4 bytes", annexB, true, NalUnitEncoder::EncodePart10, false},
      {"a zero before the start code", cat({{0}, annexB}), false, NalUnitEncoder::EncodeNone, false},
      {"4-byte lengths", toLengths(annexB, 4), true, NalUnitEncoder::EncodePart15, true},
      {"2-byte lengths", toLengths(annexB, 2), true, NalUnitEncoder::EncodePart15, false},
      {"1-byte lengths", toLengths(annexB, 1), true, NalUnitEncoder::EncodePart15, false},
      {"2-byte lengths, one slice first", toLengths(idr(), 2), false, NalUnitEncoder::EncodeNone, false},
      {"2-byte lengths, two slices first", toLengths(cat({idr(), pslice()}), 2), true, NalUnitEncoder::EncodePart15,
       false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture starts before the Frame is built, so the detection message is caught whether
    // construction or IsValidFrame() logs it.
    vxtest::LogCapture log;
    Frame f(c.frame);
    EXPECT_EQ(f->IsValidFrame(), c.valid);
    EXPECT_EQ(f->GetFraming(), c.framing);
    EXPECT_EQ(f->IsPart15(), c.part15With4);
    EXPECT_EQ(log.has("AvcEs: Unable to detect bitstream format.\n"), !c.valid);
  }

  // The start code at 0 is four bytes long; the next one follows the AUD.
  Frame f(annexB);
  AvcEs::AvcStartCodeVal v = 0;
  unsigned at = 0, len = 0;
  ASSERT_TRUE(f->Seek(0, 0, true));
  ASSERT_TRUE(f->FindNextStartCode(&v, &at, &len));
  // The value is the whole byte after the start code, not just the unit type: the SPS comes back
  // as 0x67, which is type 7 plus its reference bits. The AUD takes 4 + 2 bytes, which puts the
  // SPS at offset 6.
  EXPECT_EQ(v, 0x09u);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(len, 4u);
  ASSERT_TRUE(f->FindNextStartCode(&v, &at, &len));
  EXPECT_EQ(at, 6u);
  EXPECT_EQ(v, 0x67u);

  // A start code beyond the scan limit of the search's start is not found.
  Bytes far = cat({aud(), nal(0x0C, Bytes(100, 0xFF)), idr()});
  for (unsigned limit : {50u, 200u}) {
    Frame g(far, {}, limit);
    // Offset 11 is just past the header of the second unit (6 bytes of AUD, 4 of start code, 1 of
    // header). The slice's start code is 100 filler bytes further on, outside a limit of 50 and
    // inside one of 200.
    ASSERT_TRUE(g->Seek(11, 0, true));
    EXPECT_EQ(g->FindNextStartCode(nullptr, &at, nullptr), limit == 200u) << limit;
  }
}

TEST(AvcEsTest, PartFifteenWalkEnds) {
  using namespace avcestest;
  unsigned char nalBuf[256];
  initSgl_t nal(nalBuf, sizeof nalBuf);
  struct Case {
    char const* what;
    Bytes frame;
    std::vector<unsigned> offsets;
    // Null means that no message is checked, not that the log must be empty.
    char const* message;
  } const cases[] = {
      {"whole", toLengths(cat({aud(), idr()}), 4), {0, 6}, nullptr},
      {"length 1", cat({toLengths(aud(), 4), {0, 0, 0, 1, 0x09}, toLengths(idr(), 4)}), {0}, nullptr},
      {"overrun", cat({toLengths(aud(), 4), {0, 0, 0, 9, 0x65, 1, 2}}), {0}, nullptr},
      {"unknown type", cat({toLengths(aud(), 4), {0, 0, 0, 2, 0x00, 1}}), {0}, "Unknown NAL Unit 0\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry points into this copy and AvcEs works on that memory, so the copy has to outlive
    // es.
    Bytes data = c.frame;
    simpleSgl_s entry{data.data(), data.size()};
    AvcEs es(NalUnitEncoder::EncodePart15, &entry, 1, &nal, vxFrmRate25, false, AvcEs::kNoScanLimit,
             NalUnitPart15::Length4);
    vxtest::LogCapture log;
    std::vector<unsigned> got;
    unsigned at = 0;
    while (es.FindNextNal(nullptr, &at)) got.push_back(at);
    // The walk ends at the first unit it cannot accept and does not resume after it: in the
    // "length 1" row the good slice that follows is never returned. Whole units step by 4 +
    // length, so the two-byte AUD puts the slice at 6.
    EXPECT_EQ(got, c.offsets);
    if (c.message) {
      EXPECT_TRUE(log.has(c.message));
    }
  }
}

TEST(AvcEsTest, ModeGateAndCodedPictures) {
  using namespace avcestest;
  Bytes frame = basicFrame(SpsSpec(), {picTimingMessage(0, 1, 2, 3, 4)});
  Frame f(frame);
  VxTcData tc;
  PicTiming pt(vxFrmRate25);
  // Tries one edit of each kind and returns which were accepted. Elements of a braced list are
  // evaluated left to right, so the calls run in the order written.
  auto edits = [&](AvcEs& es) {
    return std::vector<bool>{es.AddSeiMessage(pt), es.SetProxyFrameSpsData(25000, 1000, 1, 1),
                             es.AddIpvBlackFrameData(vxFldRate50, "x")};
  };
  // The first successful query or edit decides the mode. After this query the edits are refused,
  // and after the edits further down the queries are. Reset(false) is the way from one mode to the
  // other.
  ASSERT_TRUE(f->GetTimecode(tc, AvcEs::CodedPictureFirst));
  EXPECT_EQ(f->GetParserMode(), AvcEs::ModeDecode);
  EXPECT_EQ(edits(f.es()), (std::vector<bool>{false, false, false}));
  f->Reset(false);
  EXPECT_EQ(edits(f.es()), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(f->GetParserMode(), AvcEs::ModeEncode);
  EXPECT_FALSE(f->GetTimecode(tc, AvcEs::CodedPictureFirst));
  VxVideoAspectRatio aspect;
  EXPECT_FALSE(f->GetAspectRatio(aspect));
  // Reset(false) leaves decode and encode mode but keeps the detected framing, so the time code
  // can be read again with no new detection. The edits above were never written, so the frame
  // still holds hour 1.
  f->Reset(false);
  EXPECT_TRUE(f->GetTimecode(tc, AvcEs::CodedPictureFirst));
  EXPECT_EQ(tc.Hours(), 1u);

  // Filler after the first picture's slices does not start a second
  // picture; an AUD does, at its offset.
  struct Pictures {
    char const* what;
    Bytes frame;
    unsigned count;
    // The byte offset at which the second picture starts, or 0 when there is just one.
    unsigned second;
  } const cases[] = {
      {"filler", cat({aud(), sps(), idr(), filler(), pslice()}), 1, 0},
      {"aud", cat({aud(), sps(), idr(), aud(), pslice()}), 2, static_cast<unsigned>(cat({aud(), sps(), idr()}).size())},
  };
  for (Pictures const& c : cases) {
    SCOPED_TRACE(c.what);
    Frame g(c.frame);
    unsigned count = 0, second = 0, height = 0;
    ASSERT_TRUE(g->GetPixAttrib(nullptr, nullptr, &height, nullptr, nullptr, &count, &second));
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(second, c.second);
  }

  // A query on a frame whose framing was never detected fails.
  Frame fresh(frame);
  // Reset(true) also drops the detected framing. A time code query does not detect it again by
  // itself; IsValidFrame() does, and the same query then works.
  fresh->Reset(true);
  EXPECT_FALSE(fresh->GetTimecode(tc, AvcEs::CodedPictureFirst));
  fresh->Reset(true);
  EXPECT_TRUE(fresh->IsValidFrame());
  EXPECT_TRUE(fresh->GetTimecode(tc, AvcEs::CodedPictureFirst));
}

TEST(AvcEsTest, PartFifteenToPartTen) {
  using namespace avcestest;
  Bytes annexB = basicFrame(SpsSpec(), {picTimingMessage(0, 1, 2, 3, 4)});
  Frame f(toLengths(annexB, 4));
  vxtest::LogCapture log;
  // A 4-byte length and a 4-byte start code are equally long, so each length is overwritten in
  // place with 00 00 00 01. The frame keeps its size and must equal the Annex B original byte for
  // byte.
  ASSERT_TRUE(f->Pt15toPt10(NalUnitPart15::Length4));
  EXPECT_EQ(f.data(), annexB);
  EXPECT_EQ(f->GetFraming(), NalUnitEncoder::EncodePart10);
  // Converting twice is harmless: the second call leaves the data alone, logs a message and still
  // returns true.
  ASSERT_TRUE(f->Pt15toPt10(NalUnitPart15::Length4));
  EXPECT_TRUE(log.has("AvcEs:Pt15toPt10 mode is already part 10\n"));
  VxTcData tc;
  EXPECT_TRUE(f->GetTimecode(tc, AvcEs::CodedPictureFirst));

  // Two-byte lengths cannot take start codes in place: refused, unchanged.
  Bytes two = toLengths(annexB, 2);
  Frame g(two);
  EXPECT_FALSE(g->Pt15toPt10(NalUnitPart15::Length4));
  EXPECT_EQ(g.data(), two);
}

TEST(AvcEsTest, PictureAttributes) {
  struct Rate {
    // The rate is expected to be scale / units: 60000 / 1001 is 59.94 and 2997 / 100 is 29.97.
    // Units of 0 count as 1, so 25 / 0 gives 25. For 48000 / 1000 the call succeeds but reports an
    // invalid rate, so callers must check the value as well as the result.
    unsigned scale, units;
    VxFrameRate rate;
  } const rates[] = {{60000, 1001, vxFrmRate5994}, {30000, 1001, vxFrmRate2997}, {2997, 100, vxFrmRate2997},
                     {25, 0, vxFrmRate25},           {48000, 1000, vxFrmRateInvalid}, {24000, 1001, vxFrmRate23976},
                     {50000, 1000, vxFrmRate50}};
  for (Rate const& r : rates) {
    SCOPED_TRACE(r.scale);
    SpsSpec s;
    s.timeScale = r.scale;
    s.numUnitsInTick = r.units;
    Frame f(basicFrame(s));
    // No row expects 24, so a call that returned true without storing a rate would be noticed.
    VxFrameRate rate = vxFrmRate24;
    EXPECT_TRUE(f->GetPixAttrib(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(rate, r.rate);
  }
  SpsSpec notFixed;
  notFixed.fixedFrameRate = false;
  Frame nf(basicFrame(notFixed));
  VxFrameRate rate;
  // With no fixed frame rate in the SPS the query fails, instead of succeeding with an invalid
  // rate as in the 48000 row.
  EXPECT_FALSE(nf->GetPixAttrib(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

  // In pic_struct, 3 is a top field followed by a bottom field, hence interlaced. 0 is a plain
  // frame and 7 a frame shown twice, so both count as progressive.
  for (unsigned ps : {7u, 3u, 0u}) {
    Frame f(basicFrame(SpsSpec(), {avcestest::picTimingMessage(ps, 0, 0, 0, 0)}));
    VxFrameStruct st = vxFrameStructInvalid;
    EXPECT_TRUE(f->GetPixAttrib(nullptr, &st, nullptr, nullptr, nullptr, nullptr, nullptr)) << ps;
    EXPECT_EQ(st, ps == 3 ? vxFrameStructInterlace : vxFrameStructProgressive) << ps;
  }

  SpsSpec hd;
  // When an SPS allows field coding, a height unit covers 32 lines instead of 16: 34 * 32 = 1088.
  // The width is 120 macroblocks of 16 samples, 1920.
  hd.frameMbsOnly = false;
  hd.heightUnits = 34;
  hd.widthMbs = 120;
  Frame f(basicFrame(hd));
  unsigned height = 0, width = 0;
  ASSERT_TRUE(f->GetPixAttrib(nullptr, nullptr, &height, &width, nullptr, nullptr, nullptr));
  EXPECT_EQ(height, 1088u);
  EXPECT_EQ(width, 1920u);
  VxVideoAspectRatio aspect;
  ASSERT_TRUE(f->GetAspectRatio(aspect));
  EXPECT_EQ(aspect, vxAspectRatio16x9);

  struct Aspect {
    // The display ratio is w * sw / (h * sh), matched loosely. 1440x1080 with idc 14 (4:3) is 5760
    // / 3240 = 1.78, and 720x576 with square samples is 1.25, still taken as 4x3. sw and sh count
    // only for idc 255; an unspecified or reserved idc, or a zero sw, gives Other.
    unsigned w, h, idc, sw, sh;
    VxVideoAspectRatio want;
  } const aspects[] = {
      {1920, 1088, 1, 0, 0, vxAspectRatio16x9}, {1440, 1080, 14, 0, 0, vxAspectRatio16x9},
      {720, 576, 1, 0, 0, vxAspectRatio4x3},    {480, 576, 10, 0, 0, vxAspectRatio4x3},
      {720, 576, 0, 0, 0, vxAspectRatioOther},  {720, 576, 255, 64, 45, vxAspectRatio16x9},
      {720, 576, 255, 0, 1, vxAspectRatioOther}, {720, 576, 17, 1, 1, vxAspectRatioOther},
  };
  for (Aspect const& a : aspects)
    EXPECT_EQ(AvcEs::CalcAspectRatio(a.w, a.h, static_cast<Aspect_ratio_idc>(a.idc), a.sw, a.sh), a.want)
        << a.w << "x" << a.h << " idc " << a.idc;
}

TEST(AvcEsTest, AvcIntraFrames) {
  Bytes stored = avcestest::storedAvciFrame();
  ASSERT_FALSE(stored.empty());
  Frame f(stored);
  EXPECT_EQ(f->GetBitstreamFormat(), AvcEs::FormatAvcIntra);
  AvcIntraTypes::AvcIntraStype st;
  ASSERT_TRUE(f->GetAvcIntraStype(st));
  VxFrameRate rate;
  VxFrameStruct structure;
  unsigned height, width, vanc, count, second;
  ASSERT_TRUE(f->GetPixAttrib(&rate, &structure, &height, &width, &vanc, &count, &second));
  EXPECT_EQ(count, 1u);
  // The height must be the line count that belongs to the signal type, so the two queries agree on
  // one format.
  EXPECT_EQ(height, AvcIntraTypes::stypeLines(st));
  PicTiming::Pic_Struct ps;
  EXPECT_FALSE(f->GetPicStruct(AvcEs::CodedPictureFirst, ps));

  // Signal type 34: its table row.
  ASSERT_TRUE(f->SetAvcIntraStype(AvcIntraTypes::Stype1080i25));
  // The attributes now follow the signal type just set, not the one the stored frame came with, so
  // the type has to be set before this call.
  ASSERT_TRUE(f->GetAvciPixAttrib(&rate, &structure, &height, &width, &vanc));
  EXPECT_EQ(rate, vxFrmRate25);
  EXPECT_EQ(structure, vxFrameStructInterlace);
  EXPECT_EQ(height, 1080u);
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(vanc, 5760u);
}

// Time code and VANC written in place, read back; the frame keeps its size.
TEST(AvcEsTest, AvcIntraInPlace) {
  Bytes stored = avcestest::storedAvciFrame();
  Frame f(stored);
  size_t size = f.data().size();
  // Clean caches write nothing.
  ASSERT_TRUE(f->WriteNalUnits(nullptr, nullptr, 0));
  EXPECT_EQ(f.data(), stored);
  f->Reset(false);

  VxTcData tc;
  tc.Zero();
  tc.SetTime(10, 20, 30, 12, false, false);
  ASSERT_TRUE(f->SetTimecode(tc));
  ASSERT_TRUE(f->ClearVancPackets());
  // The top bit of the first byte selects the field: 0x80 is field 1, and a clear bit, as in
  // VancCaptionPriority, is field 2. The other two bytes are the caption pair.
  unsigned char words[] = {0x80, 0x94, 0x2C};
  ASSERT_TRUE(f->AddVancPacket(9, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x61, 0x02, words, 3));
  ASSERT_TRUE(f->WriteNalUnits(nullptr, nullptr, 0));
  EXPECT_EQ(f.data().size(), size);
  EXPECT_NE(f.data(), stored);

  // A new Frame over the written bytes, so the values below come from the data and not from
  // anything cached in f.
  Frame back(f.data());
  VxTcData got;
  ASSERT_TRUE(back->GetTimecode(got, AvcEs::CodedPictureFirst));
  EXPECT_EQ(got.Hours(), 10u);
  EXPECT_EQ(got.Minutes(), 20u);
  EXPECT_EQ(got.Seconds(), 30u);
  unsigned char a1, b1, a2, b2;
  ASSERT_TRUE(back->GetClosedCaption(&a1, &b1, &a2, &b2));
  // The packet carries field 1 alone; a field without data is reported as FF FF.
  EXPECT_EQ((Bytes{a1, b1, a2, b2}), (Bytes{0x94, 0x2C, 0xFF, 0xFF}));

  // VANC data words that would form a start code are refused, the frame unchanged.
  Bytes before = back.data();
  Frame g(before);
  ASSERT_TRUE(g->SetTimecode(tc));
  ASSERT_TRUE(g->ClearVancPackets());
  unsigned char zeros[] = {0x00, 0x00, 0x01, 0x05};
  // Adding the packet succeeds; the refusal comes when the frame is written. The time code set
  // just before is then not written either, so a failed write is all or nothing.
  ASSERT_TRUE(g->AddVancPacket(10, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x41, 0x07, zeros, 4));
  vxtest::LogCapture log;
  EXPECT_FALSE(g->WriteNalUnits(nullptr, nullptr, 0));
  EXPECT_EQ(g.data(), before);

  // Per-format refusals on AVC-Intra: no IPV, no maker data; a partial time code.
  Frame h(stored);
  EXPECT_FALSE(h->AddIpvBlackFrameData(vxFldRate50, "x"));
  unsigned char one = 1;
  EXPECT_FALSE(h->AddMarventaUserData(MarventaUserData::DataType1, &one, 1));
  // Only the clock flag is set and no full time is given, which makes this a partial time code.
  // AddTimecode() refuses it and logs why.
  PicTiming partial(vxFrmRate25);
  partial.clock[0].clock_timestamp_flag = true;
  EXPECT_FALSE(h->AddTimecode(partial));
  EXPECT_TRUE(log.has("AvcEs::AddTimecode: Unable to set timecode from partial timecode."));
}

TEST(AvcEsTest, Queries) {
  using namespace avcestest;
  // x264's caption SEI; two pic_timing messages iterate.
  Frame f(basicFrame(SpsSpec(), {x264CcMessage(), picTimingMessage(0, 1, 0, 0, 1), picTimingMessage(0, 1, 0, 0, 2)}));
  unsigned char a1, b1, a2, b2;
  ASSERT_TRUE(f->GetClosedCaption(&a1, &b1, &a2, &b2));
  EXPECT_EQ((Bytes{a1, b1, a2, b2}), (Bytes{0x94, 0x20, 0x80, 0x80}));
  VxTcData tc;
  // Each call moves on to the next pic_timing message: frame 1, then frame 2, then false when none
  // is left. The caption query before it does not use any of them up.
  ASSERT_TRUE(f->GetTimecode(tc, AvcEs::CodedPictureFirst));
  EXPECT_EQ(tc.Frames(), 1u);
  ASSERT_TRUE(f->GetTimecode(tc, AvcEs::CodedPictureFirst));
  EXPECT_EQ(tc.Frames(), 2u);
  EXPECT_FALSE(f->GetTimecode(tc, AvcEs::CodedPictureFirst));

  // Ignoring pic_timing: no time code, the rest read.
  Frame ig(basicFrame(SpsSpec(), {picTimingMessage(0, 1, 0, 0, 1), x264CcMessage()}));
  ig->IgnorePicTimingErrors(true);
  EXPECT_FALSE(ig->GetTimecode(tc, AvcEs::CodedPictureFirst));
  EXPECT_TRUE(ig->GetClosedCaption(&a1, &b1, &a2, &b2));

  // Field pair: field 2 from the first picture, field 1 from the second.
  Bytes first = a53CcMessage({{0xFD, 0x11, 0x22}, {0xFE, 0x01, 0x02}});
  Bytes second = a53CcMessage({{0xFC, 0x33, 0x44}, {0xFE, 0x03, 0x04}});
  Frame pair(cat({aud(), sps(), seiUnit({first}), idr(), seiUnit({second}), pslice()}));
  ASSERT_TRUE(pair->GetClosedCaption(&a1, &b1, &a2, &b2));
  // The output order is field 1 then field 2, whichever picture each came from.
  EXPECT_EQ((Bytes{a1, b1, a2, b2}), (Bytes{0x33, 0x44, 0x11, 0x22}));
  Frame one(basicFrame(SpsSpec(), {a53CcMessage({{0xFC, 0x33, 0x44}})}));
  // An A/53 message with field 1 alone, and no second picture to supply field 2, does not count as
  // a caption pair.
  EXPECT_FALSE(one->GetClosedCaption(&a1, &b1, &a2, &b2));

  // AFD 8 by aspect ratio.
  struct Afd {
    unsigned idc, width, height;
    bool ok;
    // The format code sits above bit 2, which is set for 16:9. Code 8 gives 8 << 3 = 0x40 at
    // 720x576, and 0x44 at 1920x1088. With an unspecified sample aspect that bit cannot be chosen,
    // so GetAfd() fails although HasAfd() still reports the message.
    unsigned char want;
  } const afds[] = {{1, 120, 68, true, 0x44}, {1, 45, 36, true, 0x40}, {0, 45, 36, false, 0}};
  for (Afd const& a : afds) {
    SpsSpec s;
    s.aspectIdc = a.idc;
    s.widthMbs = a.width;
    s.heightUnits = a.height;
    Frame g(basicFrame(s, {afdMessage(8)}));
    unsigned char afd = 0;
    EXPECT_EQ(g->GetAfd(afd), a.ok) << a.idc;
    if (a.ok) {
      EXPECT_EQ(afd, a.want);
    }
    EXPECT_TRUE(g->HasAfd());
  }

  // Maker user data is skipped like any unknown payload.
  Bytes maker(MarventaUserDataSeiUuid, MarventaUserDataSeiUuid + 16);
  // A payload type 5 message: the 16-byte UUID and two data bytes. It must be skipped by its exact
  // size, or the pic_timing message after it would be read from the wrong place.
  maker.insert(maker.end(), {1, 1});
  Frame m(basicFrame(SpsSpec(), {seiMessage(5, maker), picTimingMessage(0, 2, 0, 0, 0)}));
  EXPECT_TRUE(m->GetTimecode(tc, AvcEs::CodedPictureFirst));
  EXPECT_EQ(tc.Hours(), 2u);
}

TEST(AvcEsTest, VancCaptionPriority) {
  using namespace avcestest;
  // Proxy VANC: an Annex A packet for field 2 only, then a CDP with 608 data.
  auto vanc = [](ProxyVanc packet) {
    // Encodes one packet as a complete SEI message. The encoder is flushed before nOccupied() is
    // read, so the copied length covers the whole message. The check on addMessage() is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<unsigned char> work(1024);
    SeiRbspEncoder enc(work.data(), 1024);
    SeiProxyVancData m(&packet);
    EXPECT_TRUE(enc.addMessage(m));
    enc.flush();
    return Bytes(work.begin(), work.begin() + enc.nOccupied());
  };
  unsigned char annexA[] = {0x00, 0x15, 0x16};
  Bytes a = vanc(ProxyVanc(21, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x61, 0x02, annexA, 3));
  Frame f(basicFrame(SpsSpec(), {a}));
  unsigned char a1, b1, a2, b2;
  ASSERT_TRUE(f->GetClosedCaption(&a1, &b1, &a2, &b2));
  EXPECT_EQ((Bytes{a1, b1, a2, b2}), (Bytes{0xFF, 0xFF, 0x15, 0x16}));
  EXPECT_TRUE(f->HasAncData());
  ProxyVanc p;
  // Goes back to the start of the frame after the queries above, so the packet is returned once
  // and the second call finds no more.
  f->Reset(false);
  ASSERT_TRUE(f->GetVancPacket(p));
  EXPECT_EQ(p.getLineNumber(), 21u);
  EXPECT_FALSE(f->GetVancPacket(p));

  // A CDP (29.97, cc_count 20) with 608 data wins over the Annex A packet before it.
  Bytes cdp = {0x96, 0x69, 0, 0x4F, 0x43, 0x00, 0x00, 0x72, 0xF4};
  for (unsigned i = 0; i < 20; ++i) {
    // One field 1 pair, one empty field 2 pair, then 18 padding triplets whose valid bit is clear,
    // to reach the announced count of 20.
    Bytes t = i == 0 ? Bytes{0xFC, 0x94, 0x20} : i == 1 ? Bytes{0xFD, 0x80, 0x80} : Bytes{0xFA, 0x00, 0x00};
    cdp.insert(cdp.end(), t.begin(), t.end());
  }
  cdp.insert(cdp.end(), {0x74, 0x00, 0x00, 0x00});
  // The length is known only when the footer is in place: 9 + 20 * 3 + 4 = 73.
  cdp[2] = static_cast<unsigned char>(cdp.size());
  Bytes c = vanc(ProxyVanc(9, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x61, 0x01, cdp.data(),
                           static_cast<unsigned char>(cdp.size())));
  Frame g(basicFrame(SpsSpec(), {a, c}));
  ASSERT_TRUE(g->GetClosedCaption(&a1, &b1, &a2, &b2));
  EXPECT_EQ((Bytes{a1, b1, a2, b2}), (Bytes{0x94, 0x20, 0x80, 0x80}));
}

TEST(AvcEsTest, SpliceVectors) {
  Bytes mem(64);
  simpleSgl_s e{mem.data(), 10}, first, second;
  // The split point must lie strictly inside the entry, so that neither part is empty. Its start
  // and its end are both refused, and a one-byte entry cannot be split at all.
  EXPECT_FALSE(AvcEs::splitSgl(&e, &first, &second, mem.data()));
  EXPECT_FALSE(AvcEs::splitSgl(&e, &first, &second, mem.data() + 10));
  ASSERT_TRUE(AvcEs::splitSgl(&e, &first, &second, mem.data() + 3));
  EXPECT_EQ(first.length, 3u);
  EXPECT_EQ(second.start, mem.data() + 3);
  simpleSgl_s tiny{mem.data(), 1};
  EXPECT_FALSE(AvcEs::splitSgl(&tiny, &first, &second, mem.data()));

  // Three entries of 10 bytes at 0, 20 and 40 of mem.
  struct Cut {
    char const* what;
    // Counted along the joined data of the list, not in mem: offset 15 is the sixth byte of the
    // second entry, at 25 in mem.
    unsigned offset, length;
    bool ok;
    std::vector<std::pair<unsigned, unsigned>> left;   // start in mem, length
    // The position in the shortened list where the removed bytes were, which is where a
    // replacement would go. It equals the count when the cut reaches the end. A cut of length 0
    // removes nothing but still splits the entry at the offset.
    unsigned index;
  } const cuts[] = {
      {"inside two entries", 5, 10, true, {{0, 5}, {25, 5}, {40, 10}}, 1},
      {"one whole entry", 10, 10, true, {{0, 10}, {40, 10}}, 1},
      {"to the end", 15, 15, true, {{0, 10}, {20, 5}}, 2},
      {"nothing", 12, 0, true, {{0, 10}, {20, 2}, {22, 8}, {40, 10}}, 2},
      {"beyond the list", 25, 10, false, {}, 0},
  };
  for (Cut const& c : cuts) {
    SCOPED_TRACE(c.what);
    simpleSgl_s list[8] = {{mem.data(), 10}, {mem.data() + 20, 10}, {mem.data() + 40, 10}};
    unsigned count = 3, index = 99;
    ASSERT_EQ(AvcEs::cutSgl(list, &count, 8, c.offset, c.length, &index), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(index, c.index);
    std::vector<std::pair<unsigned, unsigned>> got;
    for (unsigned i = 0; i < count; ++i)
      got.emplace_back(static_cast<unsigned>(list[i].start - mem.data()), static_cast<unsigned>(list[i].length));
    EXPECT_EQ(got, c.left);
  }
  simpleSgl_s list[5] = {{mem.data(), 10}, {mem.data() + 20, 10}, {mem.data() + 40, 10}};
  unsigned count = 3;
  // The same cut succeeds above with a capacity of 8. It would leave just three entries, yet 5 is
  // refused.
  EXPECT_FALSE(AvcEs::cutSgl(list, &count, 5, 5, 10, nullptr));   // room for two splits is needed
  simpleSgl_s entry{mem.data() + 60, 4}, out[4];
  unsigned n = 0;
  // The new entry goes in front of the one pointed to, so three entries need four places in out.
  // The position must be an existing entry: list + 3, one past the end, is refused below.
  EXPECT_FALSE(AvcEs::insertSgl(list, 3, list + 1, out, 3, &entry, &n));
  ASSERT_TRUE(AvcEs::insertSgl(list, 3, list + 1, out, 4, &entry, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(out[1].start, mem.data() + 60);
  EXPECT_FALSE(AvcEs::insertSgl(list, 3, list + 3, out, 4, &entry, &n));
}

TEST(AvcEsTest, SplicedWriting) {
  using namespace avcestest;
  Bytes frame = basicFrame();
  size_t slice = frame.size() - idr().size();
  IpvSeiMessage::IpvPacket ipv;
  struct Case {
    char const* what;
    std::vector<size_t> cuts;
    bool sei, sps;
    unsigned capacity;
    bool ok;
    // Entries expected for the Annex B form. An SEI unit goes in just before the slice: one entry
    // becomes head, SEI and slice. A new SPS as well makes five: data before the SPS, new SPS,
    // data up to the slice, SEI, slice. That row needs a capacity of 6, since 5 is refused.
    unsigned entries;
  } const cases[] = {
      {"one entry plus SEI", {}, true, false, 3, true, 3},
      {"one entry plus SEI, capacity 2", {}, true, false, 2, false, 0},
      {"slice at an entry boundary", {slice}, true, false, 3, true, 3},
      {"slice at a boundary, capacity 2", {slice}, true, false, 2, false, 0},
      {"no data: a copy", {7}, false, false, 2, true, 2},
      {"no data, capacity 1", {7}, false, false, 1, false, 0},
      {"SPS change and SEI", {}, true, true, 6, true, 5},
      {"SPS change and SEI, capacity 5", {}, true, true, 5, false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned lengths : {0u, 4u}) {
      SCOPED_TRACE(lengths);
      // Zero lengths stands for Annex B. Rows with cuts run in that form alone, because their
      // offsets are taken from the Annex B frame.
      if (lengths && !c.cuts.empty()) continue;
      Frame f(lengths ? toLengths(frame, lengths) : frame, c.cuts);
      Bytes before = f.data();
      if (c.sps) {
        ASSERT_TRUE(f->SetProxyFrameSpsData(30000, 1001, 1, 1));
      }
      if (c.sei) {
        ASSERT_TRUE(f->AddIpvBlackFrameData(vxFldRate5994, "Quelby"));
        // Closes the buffered messages into a finished unit. It must follow the last added message
        // and come before the write; the block after this loop shows that open messages are left
        // out.
        ASSERT_TRUE(f->CauterizeSeiBuffer());
      }
      simpleSgl_s out[8];
      unsigned n = 0;
      ASSERT_EQ(f->WriteNalUnits(out, &n, c.capacity), c.ok);
      // Checked before failed rows are skipped: with an output list the source frame stays as it
      // was, whether or not the write succeeded.
      EXPECT_EQ(f.data(), before);
      if (!c.ok) continue;
      if (!lengths) {
        EXPECT_EQ(n, c.entries);
      }
      // The spliced frame reads back: the new rate, SAR 1:1 and the IPV data.
      Frame back(gather(out, n));
      VxFrameRate rate;
      ASSERT_TRUE(back->GetPixAttrib(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
      // Without the SPS edit the frame must keep the 59.94 rate and zero sample aspect width it
      // was built with. This shows that splicing in SEI alone leaves the SPS untouched.
      EXPECT_EQ(rate, c.sps ? vxFrmRate2997 : vxFrmRate5994);
      EXPECT_EQ(back->GetSps().vui.sar_width, c.sps ? 1u : 0u);
      EXPECT_EQ(back->GetIpvData(ipv), c.sei);
      if (c.sei) {
        EXPECT_STREQ(ipv.Originator(), "Quelby");
      }
    }
  }

  // Messages not cauterized are not written.
  Frame f(frame);
  ASSERT_TRUE(f->AddIpvBlackFrameData(vxFldRate5994, "x"));
  simpleSgl_s out[4];
  unsigned n = 0;
  // Leaving the messages open is no error: the write succeeds and gives back the original bytes.
  ASSERT_TRUE(f->WriteNalUnits(out, &n, 4));
  EXPECT_EQ(gather(out, n), frame);

  // Registered streams take neither IPV nor VANC; only AVC-Intra takes time code in place.
  Frame reg(basicFrame(SpsSpec(), {x264CcMessage()}));
  // The x264 caption message is what makes this stream count as registered; the refusals below
  // depend on that format.
  EXPECT_EQ(reg->GetBitstreamFormat(), AvcEs::FormatRegistered);
  unsigned char w[] = {1, 2};
  EXPECT_FALSE(reg->AddIpvBlackFrameData(vxFldRate50, "x"));
  EXPECT_FALSE(reg->AddVancPacket(9, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x41, 1, w, 2));
  EXPECT_FALSE(reg->SetTimecode(VxTcData()));
  EXPECT_FALSE(reg->ClearVancPackets());
  unsigned char one = 1;
  vxtest::LogCapture log;
  EXPECT_FALSE(reg->AddMarventaUserData(MarventaUserData::DataType1, &one, 1));
  EXPECT_TRUE(log.has("AddMarventaUserData not implemented\n"));
}

}  // namespace avces_test
