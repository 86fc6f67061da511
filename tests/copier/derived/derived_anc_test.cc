// Ancillary conversions of translation tracks: the GXF-to-436M convertor's
// four modes, GXF ancillary frames to 436M ANC and VBI elements, and raw
// VBI frames to and from 436M VBI elements, with their room checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/common/vbiframeheader.h"
#include "codecs/avc/avcvanc.h"
#include "codecs/common/bytebuffer.h"
#include "copier/derived/anctranslations.h"
#include "copier/derived/gxfancto436.h"
#include "foundation/bridge.h"
#include "foundation/opresult.h"
#include "gxf/media/gxfancreader.h"

using namespace EssenceTranslations;

namespace {

typedef std::vector<unsigned char> AncBytes;

// The notes of the "Translation" branch delivered while it lives.
struct TranslationNotes {
  struct Seen {
    int type;
    int code;
    std::string text;
  };
  // The hook goes in once anchor is built, since member initialisers run before this body, and the
  // destructor takes it out while anchor and seen still exist.
  TranslationNotes() { OpResult::addNoteHook(&anchor); }
  ~TranslationNotes() { OpResult::removeNoteHook(&anchor); }
  bool on(OpResult::Delivery const& d) {
    // Notes of other subsystems are dropped, so a test can demand an exact count. A null message
    // is stored as an empty string, because building a std::string from null is undefined.
    if (std::string(OpSubsystemDecl::getDisplayName(d.note.getSubsystem())) == "Translation")
      seen.push_back({d.note.getType(), d.note.getCode(), d.note.getMessage() ? d.note.getMessage() : ""});
    return true;
  }
  std::vector<Seen> seen;
  BridgeAnchor<TranslationNotes, OpResult::Delivery const&, bool> anchor{*this, &TranslationNotes::on};
};

// Reads the big-endian fields of the elements; the bytes 0x02 0xD0 give 720.
unsigned be16(unsigned char const* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
unsigned be32(unsigned char const* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 |
         p[3];
}

// ---- The convertor ----

TEST(GxfAncConvertor, ScanModesCountElementsAndLines) {
  // This mode is given no output buffer: it only adds up the count and size a later store would
  // need.
  GxfAncTo436Convertor packets(GxfAncTo436Convertor::ScanAncPackets(), vxVidFmt1080i2997);
  unsigned char data[10] = {};
  EXPECT_TRUE(packets.AddAncPacket(0x61, 0x01, 4, 9, data, true, true));
  EXPECT_TRUE(packets.AddAncPacket(0x61, 0x02, 10, 9, data, true, true));
  EXPECT_EQ(packets.getNumPackets(), 2u);
  // The size starts at 2 for the element count. Each packet adds a 14-byte element header, 3 bytes
  // for DID, SDID and data count, and its data: 14 + 3 + 4 = 21 and 14 + 3 + 10 = 27, with no
  // padding.
  EXPECT_EQ(packets.getSampleSize(), 2u + 21 + 27);
  EXPECT_FALSE(packets.AddLine(data, 10, true)) << "a packet convertor took a line";

  GxfAncTo436Convertor lines(GxfAncTo436Convertor::ScanVbiLines(), vxVidFmt525i2997);
  unsigned char* line = lines.AllocateBuffer();
  ASSERT_NE(line, nullptr);
  for (unsigned i = 0; i < 3; ++i) EXPECT_TRUE(lines.AddLine(line, 10 + i, true));
  EXPECT_EQ(lines.getNumPackets(), 3u);
  // A line element is the 14-byte header and 720 samples, 734 bytes, so three lines take 2 + 3 *
  // 734 = 2204.
  EXPECT_EQ(lines.getSampleSize(), 2204u);
  EXPECT_FALSE(lines.AddAncPacket(0x61, 1, 1, 9, data, true, true)) << "a line convertor took a packet";

  EXPECT_TRUE(packets.InitAncReceiver());
  // The largest packet buffer handed out is 1024 bytes; one byte more gives null.
  EXPECT_EQ(packets.AllocateAncBuffer(1025), nullptr);
  EXPECT_NE(packets.AllocateAncBuffer(1024), nullptr);
}

// Stores one packet per format and place and compares the bytes. The third byte is the wrapping: 4
// for the progressive format and 1 for the interlaced one, with 0x10 added when the packet is not
// in VANC.
TEST(GxfAncConvertor, StoredPacketsWrapByScanAndPlace) {
  struct Row {
    VxVideoFormat format;
    bool vanc;
    unsigned wrapping;
  } const rows[] = {
      {vxVidFmt720p5994, true, 4},
      {vxVidFmt720p5994, false, 0x14},
      {vxVidFmt1080i2997, true, 1},
      {vxVidFmt1080i2997, false, 0x11},
  };
  for (Row const& r : rows) {
    AncBytes out(64, 0xEE);
    ByteBuffer b(out.data(), 64, ByteBuffer::BufferEmpty);
    GxfAncTo436Convertor conv(GxfAncTo436Convertor::StoreAncPackets(), b, r.format);
    unsigned char data[4] = {1, 2, 3, 4};
    // The last argument is false here and the stored coding byte is 5; the frame translation
    // further down yields coding 4.
    ASSERT_TRUE(conv.AddAncPacket(0x61, 0x01, 4, 11, data, r.vanc, false));
    AncBytes const expect = {0, 11, static_cast<unsigned char>(r.wrapping), 5, 0, 7, 0, 0, 0, 7, 0, 0, 0, 1,
                             0x61, 0x01, 4, 1, 2, 3, 4};
    EXPECT_EQ(AncBytes(out.begin(), out.begin() + 21), expect) << "format " << r.format << " vanc " << r.vanc;
    // The element ends at byte 21 and the filler behind it survives.
    EXPECT_EQ(out[21], 0xEE);
    EXPECT_EQ(conv.getNumPackets(), 1u);
    // The size is 23 although 21 bytes were written: it includes the 2-byte element count, which
    // this convertor does not put into the buffer. The frame translations place their elements
    // behind that count, at offset 2.
    EXPECT_EQ(conv.getSampleSize(), 23u);
  }
}

TEST(GxfAncConvertor, ElementWithoutRoomIsRefusedWithWriteError) {
  // The element needs 21 bytes, so 20 is the largest buffer that must fail.
  AncBytes out(20, 0xEE);
  ByteBuffer b(out.data(), 20, ByteBuffer::BufferEmpty);
  GxfAncTo436Convertor conv(GxfAncTo436Convertor::StoreAncPackets(), b, vxVidFmt1080i25);
  unsigned char data[4] = {1, 2, 3, 4};
  TranslationNotes notes;
  EXPECT_FALSE(conv.AddAncPacket(0x61, 0x01, 4, 11, data, true, true));
  // A refused packet leaves the totals as they were: no packets, and the 2 bytes of the empty
  // count. The buffer is untouched too, so no partial element is left behind.
  EXPECT_EQ(conv.getNumPackets(), 0u);
  EXPECT_EQ(conv.getSampleSize(), 2u);
  EXPECT_EQ(out, AncBytes(20, 0xEE));
  ASSERT_EQ(notes.seen.size(), 1u);
  EXPECT_EQ(notes.seen[0].code, 12);
  EXPECT_EQ(notes.seen[0].type, OpResult::ErrorType);
}

// ---- GXF ancillary frames ----

struct PacketList : AncPacketsSource {
  unsigned GetPacketCount() const override { return static_cast<unsigned>(packets.size()); }
  // The copy returned still points at the caller's data bytes, so those must outlive the encoding.
  AncPacketInfo GetPacket(unsigned i) const override { return packets[i]; }
  unsigned GetPacketsAsSgl(ReadOnlySgEntry_t*, unsigned, unsigned, unsigned) const override { return 0; }
  // The range excludes last, so 2 to 5 gives 3. The comparison keeps a reversed range from
  // wrapping round to a huge unsigned count.
  unsigned GetPacketCount(unsigned first, unsigned last) const override { return last > first ? last - first : 0; }
  std::vector<AncPacketInfo> packets;
};

// One 1080i frame of GXF ancillary data with the given packets in field 1
// and, when lineMask is set, VBI lines of a 525-line frame instead.
AncBytes gxfFrame(VxVideoFormat format, PacketList const* field1, unsigned lineMask, AncBytes const& lines) {
  GxfAncReader w(format);
  if (field1) w.SetAncFrom(field1, nullptr, nullptr);
  // Both fields get the same line bytes, which is why the tests expect each line twice in the
  // result.
  if (lineMask) w.SetVbiFrom(lineMask, lines.data(), lines.data());
  // A progressive frame takes one field buffer, an interlaced one two.
  AncBytes out(GxfAncReader::GetFieldBufferSize(format) * (isProgressive(format) ? 1 : 2));
  EXPECT_TRUE(w.SetSgList(out.data(), static_cast<unsigned>(out.size())));
  // Encode must fill the buffer exactly. The checks are EXPECT because ASSERT returns without a
  // value and cannot be used in a function that returns one.
  EXPECT_EQ(w.Encode(), out.size());
  return out;
}

// Rate and height must describe the same format as the frame passed along with them: 29.97 and
// 1080 go with vxVidFmt1080i2997, 29.97 and 486 with vxVidFmt525i2997.
FilterParam videoParam(MediaVideoRate rate, unsigned height) {
  MediaClipParam p;
  p.videoRate = rate;
  p.height = height;
  return FilterParam(p, 0);
}

TEST(GxfAncTranslation, PacketsBecomeOneAncElement) {
  unsigned char const user[5] = {0x96, 0x69, 0x55, 0x4F, 0x43};
  PacketList src;
  AncPacketsSource::AncPacketInfo p;
  p.data = user;
  p.did = 0x61;
  p.sdid = 0x01;
  p.dataCount = 5;
  p.lineNumber = 9;
  src.packets.push_back(p);
  AncBytes const frame = gxfFrame(vxVidFmt1080i2997, &src, 0, {});
  FilterParam const param = videoParam(videoRate2997, 1080);

  AncBytes dst(64, 0xEE);
  // Starting from 7 shows that the call sets the count itself.
  unsigned count = 7;
  ASSERT_TRUE(GxfAncToMxf436mAnc(frame.data(), dst.data(), static_cast<unsigned>(frame.size()), &count, 0, 0, 0,
                                 static_cast<unsigned>(dst.size()), param));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(be16(dst.data()), 1u);
  unsigned char const* e = dst.data() + 2;
  EXPECT_EQ(e[2], 1) << "VANC of an interlaced format";
  EXPECT_EQ(e[3], 4);
  // The 8 bytes are DID, SDID, data count and the 5 data bytes. With the 2-byte count and 14-byte
  // header the whole sample takes 24 bytes, more than the 21 offered below.
  EXPECT_EQ(be16(e + 4), 8u);
  EXPECT_EQ(be32(e + 6), 8u);
  EXPECT_EQ(be32(e + 10), 1u);
  AncBytes const payload = {0x61, 0x01, 5, 0x96, 0x69, 0x55, 0x4F, 0x43};
  EXPECT_EQ(AncBytes(e + 14, e + 22), payload);

  // Too small a destination: refused, never written past.
  AncBytes small(21, 0xEE);
  TranslationNotes notes;
  EXPECT_FALSE(GxfAncToMxf436mAnc(frame.data(), small.data(), static_cast<unsigned>(frame.size()), &count, 0, 0, 0,
                                  static_cast<unsigned>(small.size()), param));
  // The VBI form finds no lines in it.
  EXPECT_FALSE(GxfAncToMxf436mVbi(frame.data(), dst.data(), static_cast<unsigned>(frame.size()), &count, 0, 0, 0,
                                  static_cast<unsigned>(dst.size()), param));
  bool sawNoLines = false;
  // The refusal for lack of room may have left notes as well, so the wanted one is searched for
  // instead of expected first.
  for (auto const& s : notes.seen) sawNoLines |= s.code == 6 && s.text == "no uncompressed vbi lines";
  EXPECT_TRUE(sawNoLines);
}

TEST(GxfAncTranslation, FrameWithoutPacketsLeavesDestinationAlone) {
  AncBytes lines(2 * 720);
  // The pattern repeats every 256 bytes and 720 is no multiple of that, so the two lines differ
  // (they start with 0 and 176) and a swap would show.
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<unsigned char>(i * 7);
  AncBytes const frame = gxfFrame(vxVidFmt525i2997, nullptr, 1u << 14 | 1u << 16, lines);
  FilterParam const param = videoParam(videoRate2997, 486);
  AncBytes dst(4000, 0xEE);
  unsigned count = 7;
  TranslationNotes notes;
  // A frame without packets is a success, not a failure. Count and destination stay untouched and
  // an information note tells why, so a true result alone does not mean that an element was
  // written.
  ASSERT_TRUE(GxfAncToMxf436mAnc(frame.data(), dst.data(), static_cast<unsigned>(frame.size()), &count, 0, 0, 0,
                                 static_cast<unsigned>(dst.size()), param));
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(dst, AncBytes(4000, 0xEE));
  ASSERT_EQ(notes.seen.size(), 1u);
  EXPECT_EQ(notes.seen[0].type, OpResult::InfoType);
  EXPECT_EQ(notes.seen[0].code, 6);
  EXPECT_EQ(notes.seen[0].text, "no ancillary data packets");

  // Its lines, both fields, as a VBI element of 4 lines.
  ASSERT_TRUE(GxfAncToMxf436mVbi(frame.data(), dst.data(), static_cast<unsigned>(frame.size()), &count, 0, 0, 0,
                                 static_cast<unsigned>(dst.size()), param));
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(be16(dst.data()), 4u);
  unsigned char const* e = dst.data() + 2;
  // The order is field by field, so i % 2 picks the line within a field: 0, 1, 0, 1. The wrapping
  // is 1 for both fields here, unlike the 2 and 3 of raw VBI frames.
  for (unsigned i = 0; i < 4; ++i, e += 734) {
    EXPECT_EQ(e[2], 1) << "line " << i;
    EXPECT_EQ(be16(e + 4), 720u);
    EXPECT_EQ(AncBytes(e + 14, e + 734), AncBytes(lines.begin() + (i % 2) * 720, lines.begin() + (i % 2 + 1) * 720))
        << "line " << i;
  }
}

TEST(GxfAncTranslation, UndecodableFrameIsRefused) {
  AncBytes junk(100, 0x5A);
  AncBytes dst(64);
  unsigned count = 1;
  EXPECT_FALSE(GxfAncToMxf436mAnc(junk.data(), dst.data(), 100, &count, 0, 0, 0, 64, videoParam(videoRate25, 576)));
  EXPECT_FALSE(GxfAncToMxf436mVbi(junk.data(), dst.data(), 100, &count, 0, 0, 0, 64, videoParam(videoRate25, 576)));
}

// ---- Raw VBI frames ----

// A raw 8-bit luma VBI frame of the lines of mask (bit k: line k).
AncBytes vbiFrame(unsigned mask) {
  // The size covers the lines of mask in both fields: two lines give 2 * 2 * 720 bytes and 9 more.
  VbiFrameHeader h(mask, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  AncBytes f(h.getSize());
  std::memcpy(f.data(), h.bytes(), h.getHeaderSize());
  // The fill differs between neighbouring lines and between fields, so data copied to the wrong
  // line is noticed.
  for (size_t i = h.getHeaderSize(); i < f.size(); ++i) f[i] = static_cast<unsigned char>(i * 13 + 5);
  return f;
}

TEST(VbiTranslation, RawFrameRoundTripsThroughVbiElement) {
  AncBytes const frame = vbiFrame(1u << 10 | 1u << 21);
  ASSERT_EQ(frame.size(), 2u * 2 * 720 + 9);
  // Four elements of 734 bytes behind the count, and 5 spare bytes to show what happens to the
  // rest of the destination.
  AncBytes element(2 + 4 * 734 + 5, 0xEE);
  unsigned count = 0;
  ASSERT_TRUE(VbiToMxf436mVbi(frame.data(), element.data(), static_cast<unsigned>(frame.size()), &count, 0, 0, 0,
                              static_cast<unsigned>(element.size()), FilterParam()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(be16(element.data()), 4u);
  unsigned const lines[4] = {10, 21, 10, 21};
  // Field 1 lines carry wrapping 2 and field 2 lines wrapping 3, with all of field 1 first. In the
  // loop i / 2 is therefore the field index.
  unsigned const wraps[4] = {2, 2, 3, 3};
  VbiFrameHeader h;
  ASSERT_TRUE(h.readFrom(frame.data(), frame.size()));
  for (unsigned i = 0; i < 4; ++i) {
    unsigned char const* e = element.data() + 2 + i * 734;
    EXPECT_EQ(be16(e), lines[i]);
    EXPECT_EQ(e[2], wraps[i]);
    EXPECT_EQ(e[3], 4);
    EXPECT_EQ(be16(e + 4), 720u);
    EXPECT_EQ(be32(e + 6), 720u);
    EXPECT_EQ(0, std::memcmp(e + 14, frame.data() + h.getLineOffset(i / 2, lines[i]), 720)) << "line " << i;
  }
  EXPECT_EQ(AncBytes(element.end() - 5, element.end()), AncBytes(5, 0)) << "the rest is zeroed";

  AncBytes back(frame.size(), 0xEE);
  count = 0;
  ASSERT_TRUE(Mxf436mVbiToVbi(element.data(), back.data(), static_cast<unsigned>(element.size()), &count, 0, 0, 0,
                              static_cast<unsigned>(back.size()), FilterParam()));
  EXPECT_EQ(count, 1u);
  // The whole frame is compared, so the header must be rebuilt from the elements too, and the 5
  // zero bytes after the last element must not disturb the reading.
  EXPECT_EQ(back, frame);

  // One byte short on either side: refused.
  AncBytes shortElement(2 + 4 * 734 - 1, 0xEE);
  EXPECT_FALSE(VbiToMxf436mVbi(frame.data(), shortElement.data(), static_cast<unsigned>(frame.size()), &count, 0, 0,
                               0, static_cast<unsigned>(shortElement.size()), FilterParam()));
  // The room is checked before anything is written.
  EXPECT_EQ(shortElement, AncBytes(shortElement.size(), 0xEE));
  EXPECT_FALSE(VbiToMxf436mVbi(frame.data(), element.data(), static_cast<unsigned>(frame.size() - 1), &count, 0, 0,
                               0, static_cast<unsigned>(element.size()), FilterParam()));
  AncBytes shortFrame(frame.size() - 1);
  EXPECT_FALSE(Mxf436mVbiToVbi(element.data(), shortFrame.data(), static_cast<unsigned>(element.size()), &count, 0,
                               0, 0, static_cast<unsigned>(shortFrame.size()), FilterParam()));
}

// Each row spoils one property of a valid two-element sample, one line in both fields, and the
// reverse translation must refuse it.
TEST(VbiTranslation, BadLineElementsAreRefused) {
  AncBytes const frame = vbiFrame(1u << 12);
  AncBytes good(2 + 2 * 734);
  unsigned count = 0;
  ASSERT_TRUE(VbiToMxf436mVbi(frame.data(), good.data(), static_cast<unsigned>(frame.size()), &count, 0, 0, 0,
                              static_cast<unsigned>(good.size()), FilterParam()));
  // Offsets count from the 2-byte element count: +1 is the low byte of the line number, +2 the
  // wrapping, +3 the coding and +5 the low byte of the sample count. Putting 0x40 there turns
  // 0x02D0, 720, into 0x0240, 576.
  struct Row {
    char const* what;
    size_t at;
    unsigned char value;
  } const rows[] = {
      {"line 24", 2 + 1, 24},          {"line 0", 2 + 1, 0},
      {"field 2 wrapping first", 2 + 2, 3}, {"coding 5", 2 + 3, 5},
      {"576 samples", 2 + 5, 0x40},        {"fields name other lines", 2 + 734 + 1, 13},
  };
  for (Row const& r : rows) {
    AncBytes bad = good;
    bad[r.at] = r.value;
    // The second field gets the same bad line number; otherwise the refusal could come from the
    // fields disagreeing and the range check would go untested.
    if (std::string(r.what) == "line 24" || std::string(r.what) == "line 0") bad[2 + 734 + 1] = r.value;
    // The 16 spare bytes rule out lack of room as the cause of a refusal.
    AncBytes out(frame.size() + 16);
    EXPECT_FALSE(Mxf436mVbiToVbi(bad.data(), out.data(), static_cast<unsigned>(bad.size()), &count, 0, 0, 0,
                                 static_cast<unsigned>(out.size()), FilterParam()))
        << r.what;
  }
  // A line count that runs past the sample.
  EXPECT_FALSE(Mxf436mVbiToVbi(good.data(), AncBytes(2000).data(), 2 + 734, &count, 0, 0, 0, 2000, FilterParam()));
}

}  // namespace
