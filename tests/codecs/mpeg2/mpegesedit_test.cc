// MpegEs header edits in place: each edit changes exactly the bits of the
// fields it names (a bit-by-bit comparison of the frame before and after),
// to the values it should; refusals leave the frame as it was; and frames
// whose non-intra matrices were removed, with the reported range cut,
// decode with ffmpeg without errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codecs/mpeg2/mpegheaders.h"
#include "codecs/mpeg2/mpeges.h"
#include "mpeges_testutil.h"
#include "vxtest.h"

namespace mpegesedit_test_detail {

using mpegestest::Buffer;
using mpegtest::bytes;

// GTEST_SKIP returns from the function it is expanded in, so this must stay a macro used directly
// in a test body; inside a helper function it would end the helper alone.
#define REQUIRE_FFMPEG() \
  if (!mpegtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// A field: its first bit in the frame and its width.
struct Field {
  // Counted from the start of the frame with bit 0 the most significant bit of byte 0, the order
  // in which read() and onlyFieldsChanged() walk the bits.
  size_t bit;
  unsigned width;
};

// The bit of a field behind a start code: byte and bit behind the code.
Field at(size_t codeOffset, size_t byte, unsigned bit, unsigned width) {
  // The 4 skips the start code 00 00 01 xx itself. With a sequence header at offset 0, byte 4, bit
  // 0 gives (0 + 4 + 4) * 8 = 64, the top bit of byte 8, where the bit rate value begins after 32
  // bits of sizes, aspect ratio and frame rate code.
  return {(codeOffset + 4 + byte) * 8 + bit, width};
}

// Collects the bits most significant first, so the result compares directly with the number coded
// in the field. The field has to lie inside the string and be no wider than 64 bits.
unsigned long long read(std::string const& s, Field f) {
  unsigned long long v = 0;
  for (unsigned i = 0; i < f.width; ++i) {
    size_t b = f.bit + i;
    v = v << 1 | ((static_cast<unsigned char>(s[b / 8]) >> (7 - b % 8)) & 1);
  }
  return v;
}

// The bits that differ lie in the named fields only.
::testing::AssertionResult onlyFieldsChanged(std::string const& before, std::string const& after,
                                             std::vector<Field> const& fields) {
  // Both strings are indexed by the same byte below, so a different length has to end the
  // comparison first.
  if (before.size() != after.size()) return ::testing::AssertionFailure() << "size changed";
  for (size_t b = 0; b < 8 * before.size(); ++b) {
    // The XOR leaves a 1 where the two frames disagree; the shift picks the bit in the same
    // top-first order that Field uses.
    bool differs = ((before[b / 8] ^ after[b / 8]) >> (7 - b % 8)) & 1;
    if (!differs) continue;
    bool named = false;
    // A field covers the half-open range from its bit up to bit + width. With an empty list no bit
    // is ever named, so a single changed bit fails; that is how the refusals in the table prove
    // that the frame was left alone.
    for (Field const& f : fields) named = named || (b >= f.bit && b < f.bit + f.width);
    if (!named) return ::testing::AssertionFailure() << "bit " << b << " (byte " << b / 8 << ") changed";
  }
  return ::testing::AssertionSuccess();
}

// Gives the offset of the nth start code with this value, counting from 0, or npos if there are
// not that many. In the frames here 0xB5 with nth 0 is the sequence extension and with nth 1 the
// picture coding extension.
size_t codeAt(std::string const& s, unsigned code, unsigned nth = 0) {
  // The && keeps nth from counting down on other codes. For nth = 1 the first match compares 1
  // with 0, fails and leaves 0; the second match is returned.
  for (size_t p : mpegestest::startCodes(s))
    if (static_cast<unsigned char>(s[p + 3]) == code && nth-- == 0) return p;
  return std::string::npos;
}

// The bit-rate fields of a frame that starts with its sequence header.
Field rateValue(std::string const& s) { return at(codeAt(s, 0xB3), 4, 0, 18); }
// The extension holds the 12 bits above the header's 18, in units of 400 bit/s. It takes the first
// 0xB5 of the frame, so it must not be used on an MPEG-1 frame: codeAt() would give npos there and
// the bit position would be meaningless.
Field rateExtension(std::string const& s) { return at(codeAt(s, 0xB5), 2, 3, 12); }

// The standard's default intra matrix in coded order.
std::string defaultIntraCoded() {
  // Row by row here; the loop below reorders it, because matrices are sent along the zigzag scan.
  static unsigned char const raster[64] = {
      8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
      34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
      35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
  std::string out;
  // i counts in coded order and the scan table gives the raster position to take, so the string
  // can be put into a header as it is.
  for (unsigned i = 0; i < 64; ++i) out += static_cast<char>(raster[mpegZigZagScan[i]]);
  return out;
}

// Drops the bytes from begin up to but not including end; begin == end gives the string back
// unchanged. An end behind the string's size makes substr throw.
std::string cut(std::string const& s, unsigned begin, unsigned end) { return s.substr(0, begin) + s.substr(end); }

}  // namespace mpegesedit_test_detail

// Table-driven: each case edits its own copy of a frame, then the return value, the set of changed
// bits and the new field values are checked. A case with ok false and no fields is a refusal; one
// with ok true and no fields is an edit that succeeds with nothing to change.
TEST(MpegEsEdit, FieldsChangeAndNothingElse) {
  using namespace mpegesedit_test_detail;
  using mpegestest::Seq;
  using mpegestest::SeqExt;
  std::string const frame = mpegestest::frame();   // 15 Mbit/s, 25 Hz, progressive
  // These offsets come from the default frame but also serve the low-delay variant in the table.
  // That holds as long as variants differ in field values and not in the length or order of their
  // headers.
  size_t const seq = codeAt(frame, 0xB3), ext = codeAt(frame, 0xB5), gop = codeAt(frame, 0xB8),
               pict = codeAt(frame, 0x00), pext = codeAt(frame, 0xB5, 1);
  Seq rate29;
  // Frame rate code 4 is 29.97 Hz. Adding 100 bytes a picture there is 100 * 8 * 29.97 / 400 =
  // 59.94 units, so 37500 is expected to become 37560: the fraction is rounded up.
  rate29.rate = 4;
  std::string const frame29 = mpegestest::frame("", rate29);
  SeqExt highExt;
  // An extension of 1 stands for 1 << 18 units, so the rate is (262144 + 37500) * 400 = 119857600.
  // Adding 1500 gives 299647.75 units; the fraction is dropped, which leaves 1 in the extension
  // and 37503 in the header.
  highExt.brExt = 1;
  std::string const high = mpegestest::frame("", Seq(), highExt);   // (1 << 18 | 37500) x 400
  Seq big;
  // 16 units below the top of the 18-bit field, so small additions overflow it. Adding 40000 bit/s
  // is 100 units: 262128 + 100 = 262228, which is 1 << 18 plus 0x54.
  big.brValue = 0x3FFF0;
  std::string const nearTop = mpegestest::frame("", big);
  // No sequence extension and no picture coding extension. There is nowhere to put the upper bits
  // of a rate or a buffer size, and several edits are expected to refuse for that reason;
  // SetBitrate refuses even 125000 units, which would fit in 18 bits.
  std::string const mpeg1 = mpegestest::seqHeader(Seq()) + mpegestest::picture(0, 1) + mpegestest::slice(1);

  VxTcData tc;
  tc.Zero();
  // Frame 12, field 2. At 59.94 Hz the GOP header is expected to count 12 * 2 + 1 = 25 pictures,
  // at 25 Hz plain 12.
  tc.SetTime(1, 2, 3, 12, false, false);
  tc.SetFieldId(vxFldRate5994, vxField2);
  struct Case {
    char const* name;
    std::string frame;
    // Returns whether the edit gave the expected result, which for ClearProgressiveFlags is a
    // comparison with a number. The lambdas that capture tc do so by reference, so tc must outlive
    // the table.
    std::function<bool(MpegEs&)> edit;
    bool ok;
    std::vector<Field> fields;                                     // may change
    std::vector<std::pair<Field, unsigned long long>> values;      // after the edit
  };
  // 400 bit/s is the unit throughout: 300000000 / 400 = 750000 = 2 * 262144 + 0x371B0.
  // OffsetBitrate snaps to a whole megabit when it is near: 15001500 goes back to 15000000, or
  // 37500 units, while 15004000 stays and gives 37510. The buffer size 0x2A5F3 splits into its low
  // 10 bits, 0x1F3, for the header and 0xA9 for the extension.
  std::vector<Case> const cases = {
      {"SetBitrate 50M", frame, [](MpegEs& e) { return e.SetBitrate(50000000, 0); }, true,
       {rateValue(frame), rateExtension(frame)}, {{rateValue(frame), 125000}, {rateExtension(frame), 0}}},
      {"SetBitrate 300M", frame, [](MpegEs& e) { return e.SetBitrate(300000000, 0); }, true,
       {rateValue(frame), rateExtension(frame)}, {{rateValue(frame), 0x371B0}, {rateExtension(frame), 2}}},
      {"SetBitrate MPEG-1", mpeg1, [](MpegEs& e) { return e.SetBitrate(50000000, 0); }, false, {}, {}},
      {"OffsetBitrate +1500", frame, [](MpegEs& e) { return e.OffsetBitrate(1500, 0); }, true,
       {rateValue(frame), rateExtension(frame)}, {{rateValue(frame), 37500}, {rateExtension(frame), 0}}},
      {"OffsetBitrate +4000", frame, [](MpegEs& e) { return e.OffsetBitrate(4000, 0); }, true,
       {rateValue(frame), rateExtension(frame)}, {{rateValue(frame), 37510}, {rateExtension(frame), 0}}},
      // 119857600 + 1500 is not within 2999 of a megabit: no snapping.
      {"OffsetBitrate counts the extension", high, [](MpegEs& e) { return e.OffsetBitrate(1500, 0); }, true,
       {rateValue(high), rateExtension(high)}, {{rateValue(high), 37503}, {rateExtension(high), 1}}},
      {"OffsetBitrate carries into the extension", nearTop, [](MpegEs& e) { return e.OffsetBitrate(40000, 0); },
       true, {rateValue(nearTop), rateExtension(nearTop)}, {{rateValue(nearTop), 0x54}, {rateExtension(nearTop), 1}}},
      {"OffsetBitrate below 0", frame, [](MpegEs& e) { return e.OffsetBitrate(-16000000, 0); }, false, {}, {}},
      {"OffsetBitrate MPEG-1 past 18 bits", mpeg1, [](MpegEs& e) { return e.OffsetBitrate(100000000, 0); }, false,
       {}, {}},
      {"AddToBitrate 100 at 29.97", frame29, [](MpegEs& e) { return e.AddToBitrate(100, 0); }, true,
       {rateValue(frame29), rateExtension(frame29)}, {{rateValue(frame29), 37560}, {rateExtension(frame29), 0}}},
      {"AddToBitrate 0", frame, [](MpegEs& e) { return e.AddToBitrate(0, 0); }, true, {}, {}},
      {"AddToBitrate carries into the extension", nearTop, [](MpegEs& e) { return e.AddToBitrate(100, 0); }, true,
       {rateValue(nearTop), rateExtension(nearTop)}, {{rateValue(nearTop), 0x3FFF0 + 50 - 0x40000},
                                                      {rateExtension(nearTop), 1}}},
      {"AddToBitrate MPEG-1 past 18 bits",
       mpegestest::seqHeader(big) + mpegestest::picture(0, 1) + mpegestest::slice(1),
       [](MpegEs& e) { return e.AddToBitrate(100, 0); }, false, {}, {}},
      {"WriteVbvBufferSize", frame, [](MpegEs& e) { return e.WriteVbvBufferSize(0x2A5F3); }, true,
       {at(seq, 6, 3, 10), at(ext, 4, 0, 8)}, {{at(seq, 6, 3, 10), 0x1F3}, {at(ext, 4, 0, 8), 0xA9}}},
      {"WriteVbvBufferSize MPEG-1", mpeg1, [](MpegEs& e) { return e.WriteVbvBufferSize(5); }, false, {}, {}},
      {"SetAspectRatioInfo", frame, [](MpegEs& e) { return e.SetAspectRatioInfo(true); }, true,
       {at(seq, 3, 0, 4)}, {{at(seq, 3, 0, 4), 3}}},
      {"SetAspectRatioInfo without a header", mpegestest::picture(0, 1),
       [](MpegEs& e) { return e.SetAspectRatioInfo(true); }, true, {}, {}},
      {"SetNormalLatency", mpegestest::frame("", Seq(), [] { SeqExt e; e.lowDelay = true; return e; }()),
       [](MpegEs& e) { return e.SetNormalLatency(); }, true, {at(ext, 5, 0, 1)}, {{at(ext, 5, 0, 1), 0}}},
      {"ClearProgressiveFlags", frame, [](MpegEs& e) { return e.ClearProgressiveFlags() == 3; }, true,
       {at(ext, 1, 4, 1), at(pext, 4, 0, 1)}, {{at(ext, 1, 4, 1), 0}, {at(pext, 4, 0, 1), 0}}},
      {"ClearProgressiveFlags MPEG-1", mpeg1, [](MpegEs& e) { return e.ClearProgressiveFlags() == 0; }, true, {},
       {}},
      {"SetPixAttrib", frame,
       [](MpegEs& e) {
         // The arguments are passed by pointer, hence the locals. The edit spans two headers:
         // temporal reference, coding type and VBV delay go into the picture header, the
         // structure, first field and progressive flag into the picture coding extension. Field 2
         // first means top_field_first is 0.
         MpegPixCoding coding = mpegPixCodingB;
         VxFieldId first = vxField2;
         MpegPixStructure structure = mpegTopField;
         unsigned tr = 0x2AB, vbv = 0x1234;
         bool progressive = false;
         return e.SetPixAttrib(0, &coding, &first, &structure, &tr, &progressive, &vbv);
       },
       true,
       {at(pict, 0, 0, 10), at(pict, 1, 2, 3), at(pict, 1, 5, 16), at(pext, 2, 6, 2), at(pext, 3, 0, 1),
        at(pext, 4, 0, 1)},
       {{at(pict, 0, 0, 10), 0x2AB},
        {at(pict, 1, 2, 3), 3},
        {at(pict, 1, 5, 16), 0x1234},
        {at(pext, 2, 6, 2), 1},
        {at(pext, 3, 0, 1), 0},
        {at(pext, 4, 0, 1), 0}}},
      {"SetPixAttrib without a coding extension", mpeg1,
       [](MpegEs& e) {
         // The temporal reference could be written, as the picture header is there, but the first
         // field needs the missing extension. The case expects no bit to change, so the edit must
         // find out that it cannot finish before it writes.
         unsigned tr = 5;
         VxFieldId first = vxField2;
         return e.SetPixAttrib(0, nullptr, &first, nullptr, &tr, nullptr, nullptr);
       },
       false, {}, {}},
      {"SetFirstField", frame, [](MpegEs& e) { return e.SetFirstField(0, vxField2); }, true, {at(pext, 3, 0, 1)},
       {{at(pext, 3, 0, 1), 0}}},
      {"SetGopAttrib 59.94", frame,
       [&tc](MpegEs& e) {
         // The 25 bits of the GOP time code are, from the top, the drop flag, 5 bits of hours, 6
         // of minutes, a marker bit, 6 of seconds and 6 of pictures. That is why the expected
         // value sets 1 << 12 between minutes and seconds. The two flags follow directly; null
         // pointers for them, as in the 25 Hz case, leave them as they were.
         bool closed = false, broken = true;
         return e.SetGopAttrib(vxFrmRate5994, &tc, &closed, &broken);
       },
       true, {at(gop, 0, 0, 25), at(gop, 3, 1, 2)},
       {{at(gop, 0, 0, 25), 1u << 19 | 2u << 13 | 1u << 12 | 3u << 6 | 25u}, {at(gop, 3, 1, 1), 0},
        {at(gop, 3, 2, 1), 1}}},
      {"SetGopAttrib 25", frame,
       [&tc](MpegEs& e) { return e.SetGopAttrib(vxFrmRate25, &tc, nullptr, nullptr); },
       true, {at(gop, 0, 0, 25)}, {{at(gop, 0, 0, 25), 1u << 19 | 2u << 13 | 1u << 12 | 3u << 6 | 12u}}},
      {"SetGopAttrib without a GOP", mpegestest::picture(0, 1),
       [&tc](MpegEs& e) { return e.SetGopAttrib(vxFrmRate25, &tc, nullptr, nullptr); }, false, {}, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b(c.frame);
    // MpegEs works on the buffer's own memory, so b.str() shows the edits afterwards while c.frame
    // keeps the state before.
    MpegEs es(b.data(), b.size());
    EXPECT_EQ(c.edit(es), c.ok);
    std::string const after = b.str();
    EXPECT_TRUE(onlyFieldsChanged(c.frame, after, c.fields));
    for (auto const& v : c.values) EXPECT_EQ(read(after, v.first), v.second) << v.first.bit;
  }
  // The edited rate reads back through the reader.
  Buffer b(frame);
  MpegEs es(b.data(), b.size());
  ASSERT_TRUE(es.SetBitrate(300000000, 0));
  unsigned bps = 0;
  ASSERT_TRUE(es.GetBitrate(&bps, 0));
  // The rate is stored in whole units of 400 bit/s, so a rate reads back rounded down to a
  // multiple of 400. 300000000 is such a multiple and comes back exactly.
  EXPECT_EQ(bps, 300000000u / 400 * 400);
  unsigned vbv = 0;
  // The VBV calls take no offset, unlike the bit rate calls, so the cursor is put back to the
  // start before each.
  ASSERT_TRUE(es.Seek(0, 0, true));
  // All 18 bits set, so both the 10 bits in the header and the 8 in the extension must be written
  // and joined again.
  ASSERT_TRUE(es.WriteVbvBufferSize(0x3FFFF));
  ASSERT_TRUE(es.Seek(0, 0, true));
  ASSERT_TRUE(es.ReadVbvBufferSize(&vbv));
  EXPECT_EQ(vbv, 0x3FFFFu);
}

// The removal has two halves: the method clears the load flag in place and reports a byte range,
// and the caller cuts that range out. Only the two together give a valid frame, so the checks
// compare the cut frame with one built without the matrix.
TEST(MpegEsEdit, NonIntraMatricesRemoved) {
  using namespace mpegesedit_test_detail;
  using mpegestest::Bits;
  std::string const m16(64, '\x10');
  std::string const intra = defaultIntraCoded();
  // In the sequence header, behind the intra matrix or not.
  for (bool withIntra : {false, true}) {
    mpegestest::Seq s;
    s.nonIntra = m16;
    if (withIntra) s.intra = intra;
    std::string const frame = mpegestest::frame("", s);
    Buffer b(frame);
    MpegEs es(b.data(), b.size());
    // Not zero, so that the values checked below must have been written by the call.
    unsigned begin = 1, end = 1;
    ASSERT_TRUE(es.RemoveNonIntraQMatrixFromSequenceHeader(0, &begin, &end));
    // 4 bytes of start code and 64 bits of fields, of which the last is the non-intra load flag,
    // put the matrix on a byte boundary at 12. An intra matrix in front of that flag moves it by
    // 64 bytes to 76.
    EXPECT_EQ(begin, 4u + 8 + (withIntra ? 64 : 0));
    EXPECT_EQ(end, begin + 64);
    EXPECT_EQ(frame.substr(begin, 64), m16);
    std::string const edited = cut(b.str(), begin, end);
    EXPECT_EQ(edited, mpegestest::frame("", [&] { mpegestest::Seq t = s; t.nonIntra.clear(); return t; }()));
    Buffer again(edited);
    MpegEs none(again.data(), again.size());
    // A header without the matrix is a success with an empty range. begin and end still hold the
    // earlier range here, so the call has to reset both to 0.
    ASSERT_TRUE(none.RemoveNonIntraQMatrixFromSequenceHeader(0, &begin, &end));
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 0u);
  }
  // In a quantiser matrix extension: the four flag layouts.
  struct Ext {
    // In the order of the bitstream: intra, non-intra, chroma intra, chroma non-intra. Each flag
    // is followed at once by its matrix if set.
    bool li, lni, lci, lcni;
    std::string after;   // the extension's flags and matrices after the cut
  };
  auto ext = [&](bool li, bool lni, bool lci, bool lcni) {
    Bits b;
    // A 4-bit extension id and the flags come before the matrices, so the non-intra matrix starts
    // at bit 6 of a byte and not on a boundary. A cut of whole bytes gives the right bits only if
    // the edit has shifted what remains around it.
    b.put(4, 3).put(1, li).bytes(li ? intra : "").put(1, lni).bytes(lni ? m16 : "").put(1, lci);
    b.bytes(lci ? intra : "").put(1, lcni).bytes(lcni ? m16 : "");
    return mpegestest::startCode(0xB5) + b.str();
  };
  // With all four set, the chroma intra matrix lies between the two that go. One range is reported
  // for both, so the kept matrix has to be moved in place until the 128 bytes to drop are in one
  // piece.
  Ext const exts[] = {
      {false, true, false, false, ext(false, false, false, false)},
      {true, true, false, true, ext(true, false, false, false)},
      {false, true, true, false, ext(false, false, true, false)},
      {true, true, true, true, ext(true, false, true, false)},
      {false, false, false, true, ext(false, false, false, false)},
  };
  for (Ext const& e : exts) {
    std::string const frame = mpegestest::frame(ext(e.li, e.lni, e.lci, e.lcni));
    Buffer b(frame);
    MpegEs es(b.data(), b.size());
    unsigned begin = 0, end = 0;
    ASSERT_TRUE(es.RemoveNonIntraQMatrixFromQuanMatrixExtension(0, &begin, &end));
    std::string const edited = cut(b.str(), begin, end);
    EXPECT_EQ(edited, mpegestest::frame(e.after)) << e.li << e.lni << e.lci << e.lcni;
    // The constructor takes a pointer to mutable bytes, hence the cast; this object is used for
    // GetHeader alone.
    MpegEs reader(reinterpret_cast<unsigned char*>(const_cast<char*>(edited.data())),
                  static_cast<unsigned>(edited.size()));
    MpegHeader h;
    ASSERT_TRUE(reader.GetHeader(&h, 1u << 3, 0, true));
    EXPECT_FALSE(h.quantMatrixExt.loadNonIntra);
    EXPECT_FALSE(h.quantMatrixExt.loadChromaNonIntra);
    // The chroma intra flag comes after the removed non-intra matrix, so reading it correctly also
    // shows that the bits behind the cut are still in place.
    EXPECT_EQ(h.quantMatrixExt.loadChromaIntra, e.lci);
  }
  // Without the extension, or without a picture coding extension.
  Buffer plain(mpegestest::frame());
  MpegEs es(plain.data(), plain.size());
  unsigned begin = 0, end = 0;
  EXPECT_FALSE(es.RemoveNonIntraQMatrixFromQuanMatrixExtension(0, &begin, &end));
  // The same frame with a null begin is refused as well.
  EXPECT_FALSE(es.RemoveNonIntraQMatrixFromQuanMatrixExtension(0, nullptr, &end));
}

// The same removal on real streams, sample by sample. ffmpeg is the judge: it must decode the
// joined result silently, give all 13 pictures and trace each load flag as 0.
TEST(MpegEsEdit, CutFramesDecodeWithFfmpeg) {
  using namespace mpegesedit_test_detail;
  REQUIRE_FFMPEG();
  std::string m16;
  // Builds the option's list of 64 values separated by commas, with no comma in front of the
  // first.
  for (int i = 0; i < 64; ++i) m16 += i ? ",16" : "16";
  // Both made by one run of ffmpeg. ffmpeg writes the non-intra matrix into
  // each sequence header of the first.
  std::vector<std::string> const made = mpegestest::Streams::get().paths(
      {{"inter.m2v", "testsrc=size=176x144:rate=25:duration=1",
        "-frames:v 13 -c:v mpeg2video -g 6 -bf 2 -inter_matrix " + m16 + " -f mpeg2video"},
       {"p422gop.m2v", "testsrc=size=176x144:rate=25:duration=1",
        "-frames:v 13 -pix_fmt yuv422p -b:v 8M -c:v mpeg2video -g 6 -bf 2 -f mpeg2video"}});
  // Stops here if ffmpeg did not make the file, since the reads below need both.
  ASSERT_FALSE(made[0].empty());
  ASSERT_FALSE(made[1].empty());
  std::string const seqStream = vxtest::readFile(made[0]);
  // A quantiser matrix extension after each picture coding extension of the
  // 4:2:2 stream, with the default matrices ffmpeg uses anyway.
  std::string const plain422 = vxtest::readFile(made[1]);
  mpegestest::Bits qm;
  // Non-intra and chroma intra matrices are set, the other two are not. The removal thus has a
  // matrix to keep behind the one it drops. Chroma matrices apply to 4:2:2 and 4:4:4, which is why
  // this stream is yuv422p.
  qm.put(4, 3).put(1, 0).put(1, 1).bytes(std::string(64, '\x10')).put(1, 1).bytes(defaultIntraCoded()).put(1, 0);
  std::string const extStream =
      mpegestest::spliceAfterPictExt(plain422, [&](unsigned) { return mpegestest::startCode(0xB5) + qm.str(); });

  struct Case {
    char const* name;
    std::string stream;
    bool extension;
  } const cases[] = {{"sequence header", seqStream, false}, {"matrix extension", extStream, true}};
  vxtest::TempDir dir;
  std::vector<std::string> paths;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    unsigned removed = 0;
    // Each entry is an offset and a size in the stream. The removal runs on one sample at a time,
    // so its range counts from the start of that sample.
    for (auto const& s : mpegestest::samplesOf(c.stream)) {
      std::string sample = c.stream.substr(s.first, s.second);
      Buffer b(sample);
      MpegEs es(b.data(), b.size());
      unsigned begin = 0, end = 0;
      bool const ok = c.extension ? es.RemoveNonIntraQMatrixFromQuanMatrixExtension(0, &begin, &end)
                                  : es.RemoveNonIntraQMatrixFromSequenceHeader(0, &begin, &end);
      // Samples with no matrix to remove, such as pictures without a sequence header, go to the
      // output unchanged, whether the call refuses or reports an empty range.
      if (ok && end > begin) {
        EXPECT_EQ(end - begin, 64u);
        sample = cut(b.str(), begin, end);
        ++removed;
      }
      out += sample;
    }
    // The extension was spliced into each of the 13 pictures. Sequence headers come with the intra
    // pictures, and a GOP length of 6 puts those at pictures 0, 6 and 12.
    EXPECT_EQ(removed, c.extension ? 13u : 3u);
    paths.push_back(dir.file(std::string(c.extension ? "ext" : "seq") + ".m2v", out));
  }
  // The cut streams decode without a word, every picture (framemd5 writes
  // a line a decoded picture), in one run of ffmpeg; one more traces both.
  std::string inputs, outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i " + paths[i];
    // -map ties output i to input i, and passthrough keeps ffmpeg from repeating or dropping
    // pictures to fit a frame rate, which would spoil the count of lines below.
    outputs += " -map " + std::to_string(i) + " -fps_mode passthrough -f framemd5 " + paths[i] + ".md5";
  }
  EXPECT_EQ(codectest::ffmpegRun(inputs + outputs).errors, "");
  std::vector<std::vector<std::string>> const traces = mpegtest::traceEach(paths, dir / "joined.m2v");
  ASSERT_EQ(traces.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    unsigned flags = 0;
    for (std::string const& l : traces[i]) {
      if (!vxtest::contains(l, " load_non_intra_quantiser_matrix ")) continue;
      // Counted so that a trace in which the field never appears fails, instead of passing with
      // nothing checked.
      ++flags;
      EXPECT_EQ(l.substr(l.size() - 3), "= 0") << l;
    }
    EXPECT_GT(flags, 0u);
    unsigned frames = 0;
    // framemd5 starts its header lines with '#'; each other line that is not empty is one decoded
    // picture.
    for (std::string const& l : vxtest::linesOf(vxtest::readFile(paths[i] + ".md5"))) frames += !l.empty() && l[0] != '#';
    EXPECT_EQ(frames, 13u);
  }
}
