// The vocabulary and the neutral ancillary frame: the error subsystem's
// texts, the timecode records, frame headers parsed and built, and the
// packet operations over a caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/neutralframe.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipframeinfo.h"
#include "mediatimecode.h"
#include "vxtest.h"

using clipdatatest::BareClipData;
using clipdatatest::textOf;

namespace {

// Checks the error table by code, through the subsystem's id and by its name, then runs timecode
// records through timecodeBufferIO in both directions. Its second argument sets the direction:
// false loads the record into tc, true writes tc to the bytes.
TEST(ClipDataVocabulary, ErrorTextsAndTimecodeRecords) {
  struct Code {
    int code;
    char const* text;
  };
  Code const codes[] = {{1, "Buffer Too Small"},    {2, "Clip Not Found"},        {3, "Bad Data Type"},
                        {4, "Bad Start Frame"},     {5, "Too Many Frames"},       {6, "No Video Track"},
                        {7, "Bad Video Type"},      {8, "Clip Protected"},        {9, "Internal Error"},
                        {10, "Access Frame Data Missing"}, {11, "Access Frame Data Done"}};
  for (Code const& c : codes) EXPECT_STREQ(ClipDataOpSubsystem::getErrorName(c.code), c.text) << c.code;
  // 12 is one past the last known code and must fall back to the general text for unknown codes.
  EXPECT_STREQ(ClipDataOpSubsystem::getErrorName(12), OpSubsystemDecl::getUnknownErrorName(12));
  EXPECT_STREQ(OpSubsystemDecl::getCodeName(ClipDataOpSubsystem::getId(), 9), "Internal Error");
  EXPECT_EQ(OpSubsystemDecl::getId("ClipData"), ClipDataOpSubsystem::getId());

  // Type 6: the timecode word, then the user bits, least significant first.
  unsigned char rec[8] = {0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55};
  VxTcData tc;
  tc.Zero();
  timecodeBufferIO(vxPlrClipDataTimecodeUserBits, false, rec, tc);
  // The first byte, 0x04, is the lowest one, so 04 03 02 01 reads as 0x01020304.
  EXPECT_EQ(tc.Timecode(), 0x01020304u);
  EXPECT_EQ(tc.Userbits(), 0x55667788u);
  unsigned char back[8] = {};
  timecodeBufferIO(vxPlrClipDataTimecodeUserBits, true, back, tc);
  EXPECT_EQ(0, memcmp(back, rec, 8));
  // Types 7, 14 and 15: the two words of the record.
  for (VxPlrClipDataType t : {vxPlrClipDataTcRecord, vxPlrClipDataClipTimecode, vxPlrClipDataEssenceTimecode}) {
    unsigned char out[8] = {};
    timecodeBufferIO(t, true, out, tc);
    // The low word comes first, least significant byte first; the two outermost bytes of the
    // record are enough to show the order of words and bytes.
    EXPECT_EQ(out[0], tc.LowWord() & 0xFF);
    EXPECT_EQ(out[7], tc.HighWord() >> 24);
  }
  // Any other type touches neither side.
  unsigned char untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // A copy is needed because the second call below would load the bytes of 9 into tc if the type
  // were not ignored.
  VxTcData const before = tc;
  timecodeBufferIO(vxPlrClipDataVanc, true, untouched, tc);
  timecodeBufferIO(vxPlrClipDataVanc, false, untouched, tc);
  EXPECT_EQ(untouched[0], 9);
  EXPECT_EQ(tc.LowWord(), before.LowWord());
  EXPECT_EQ(tc.HighWord(), before.HighWord());
}

TEST(NeutralFrameHeader, ParsesTheTwoFormsAndRefusesTheRest) {
  // frameSize is compared for refused headers as well: a wrong nibble or a short view leaves it at
  // 0, while a size below the header's own is still reported, as 5 or 3. payload and maxData count
  // only for valid headers.
  struct Case {
    std::vector<unsigned char> bytes;
    bool valid;
    VxDataType type;
    unsigned frameSize, payload, maxData;
  };
  Case const cases[] = {
      {{0x26, 0x04, 0x00, 0x06, 0x00, 0x00}, true, vxDataTypeCurrent, 6, 0, 0},
      {{0x26, 0x04, 0x00, 0x0D, 0x01, 0x02}, true, vxDataTypeCurrent, 13, 7, 0x102},
      {{0x14, 0x00, 0x00, 0x04}, true, vxDataTypeLegacy, 4, 0, 0},
      {{0x14, 0x00, 0x01, 0x00}, true, vxDataTypeLegacy, 256, 252, 252},
      {{0x24, 0x04, 0x00, 0x06, 0x00, 0x00}, false, vxDataTypeCurrent, 0, 0, 0},   // header nibble 4
      {{0x26, 0x14, 0x00, 0x06, 0x00, 0x00}, false, vxDataTypeCurrent, 0, 0, 0},   // byte 1 high nibble
      {{0x26, 0x04, 0x00, 0x05, 0x00, 0x00}, false, vxDataTypeCurrent, 5, 0, 0},   // below the header
      {{0x14, 0x00, 0x00, 0x03}, false, vxDataTypeLegacy, 3, 0, 0},
      {{0x26, 0x04, 0x00}, false, vxDataTypeCurrent, 0, 0, 0},                     // short view
      {{0x36, 0x04, 0x00, 0x06, 0x00, 0x00}, false, vxDataTypeInvalid, 0, 0, 0},
  };
  for (Case const& c : cases) {
    std::vector<unsigned char> b = c.bytes;
    // The last argument true parses the bytes that are there; the building tests pass false.
    VxNeutralFrameHeader h(b.data(), static_cast<unsigned>(b.size()), true);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(h.isValidHeader(), c.valid);
    EXPECT_EQ(h.getDataType(), c.type);
    EXPECT_EQ(h.getFrameSize(), c.frameSize);
    if (c.valid) {
      EXPECT_EQ(h.getPacketHeaderSize(), 4);
      // The payload is the frame size less the frame header: 13 - 6 = 7 in the current form, 256 -
      // 4 = 252 in the legacy one.
      EXPECT_EQ(h.getPayloadSize(), c.payload);
      // The current form stores this in bytes 4 and 5, so 0x01 0x02 gives 0x102. The four-byte
      // legacy header has no such field, and the payload size stands in for it.
      EXPECT_EQ(h.getMaxDataSize(), c.maxData);
    }
  }
  // A null buffer must be refused even though the size given would be enough for a header.
  VxNeutralFrameHeader none(nullptr, 6, true);
  EXPECT_FALSE(none.isValidHeader());
}

TEST(NeutralFrameHeader, BuildsHeadersAndBoundsTheirFields) {
  // The 0xAA filling makes any header byte that the three setters leave unwritten show up in the
  // comparison.
  unsigned char b[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  VxNeutralFrameHeader h(b, 6, false);
  ASSERT_TRUE(h.setDefaultDataType());
  ASSERT_TRUE(h.setPacketHeaderSize(vexmarPktHdrSize));
  ASSERT_TRUE(h.setMaxDataSpaceInFrame(0));
  unsigned char const fresh[6] = {0x26, 0x04, 0x00, 0x06, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(b, fresh, 6));

  // The packet header size is stored in four bits, so 15 is the largest value that fits.
  OpResult r = h.setPacketHeaderSize(16);
  EXPECT_EQ(r.getCode(), clipDataInternalError);
  EXPECT_NE(textOf(r).find("16 is larger than 2^4"), std::string::npos);

  // With the 6 header bytes this makes 65535, the most the 16-bit frame size can hold. One more
  // byte would wrap it to 0, so the next call must fail and leave both the bytes and the reported
  // size as they were.
  EXPECT_TRUE(h.setPayloadSize(65529));
  EXPECT_EQ(h.getFrameSize(), 65535u);
  unsigned char kept[6];
  memcpy(kept, b, 6);
  r = h.setPayloadSize(65530);
  EXPECT_FALSE(r);
  r.discard();
  EXPECT_EQ(0, memcmp(b, kept, 6));
  EXPECT_EQ(h.getFrameSize(), 65535u);

  // The 16-bit space saturates instead of wrapping.
  EXPECT_EQ(VxNeutralFrameHeader::clampDataSpace(65536), 65535);
  EXPECT_EQ(VxNeutralFrameHeader::clampDataSpace(70000), 65535);
  // A negative space counts as none instead of turning into a large unsigned number.
  EXPECT_EQ(VxNeutralFrameHeader::clampDataSpace(-5), 0);
  EXPECT_EQ(VxNeutralFrameHeader::clampDataSpace(1234), 1234);

  // Bit 10 writes the legacy form, keeping the old low nibble until the
  // packet header size replaces it.
  vxtest::DebugValue legacy(clipDataDebug, 1u << clipDataBits::legacyHeaders);
  // The low nibble 7 is a marker: it survives setDefaultDataType(), giving 0x17, and
  // setPacketHeaderSize() then turns it into 0x14.
  unsigned char l[4] = {0x07, 0xAA, 0xAA, 0xAA};
  VxNeutralFrameHeader lh(l, 4, false);
  ASSERT_TRUE(lh.setDefaultDataType());
  EXPECT_EQ(l[0], 0x17);
  EXPECT_EQ(l[3], 0x04);
  ASSERT_TRUE(lh.setPacketHeaderSize(vexmarPktHdrSize));
  EXPECT_EQ(l[0], 0x14);
  EXPECT_EQ(lh.getMaxDataSize(), 0u);
  AutoPtr<char> name = lh.decodeVexmarDataType();
  EXPECT_STREQ(name.get(), "Vexmar VANC (legacy)");
}

// Packets are written one after the other into one buffer and then read back from it, so the sizes
// checked on the way are running totals: 7 after the first packet and 16 after the second.
TEST(NeutralPackets, WriteReadAndChecksum) {
  CClipFile clip(false);
  unsigned char buf[64];
  memset(buf, 0xEE, sizeof buf);
  BareClipData data(clip, buf, sizeof buf);

  // DC 0 gives a 7-byte packet; line 1125 is the last line written.
  SMPTE_291M::AncPacket empty(0x41, 0x05, nullptr, 0, 0, false);
  ASSERT_TRUE(data.writeAncPacket(1125, empty));
  // The line fills the upper 12 bits of the first two bytes and the sample coding the lower 4:
  // 1125 is 0x465, which with coding 1 gives 0x46 0x51. The size 7 counts the 4 header bytes as
  // well as DID, SDID and DC.
  unsigned char const p0[7] = {0x46, 0x51, 0x00, 0x07, 0x41, 0x05, 0x00};
  EXPECT_EQ(0, memcmp(buf, p0, 7));
  EXPECT_EQ(data.getVexmarDataBufferSize(), 7u);

  unsigned char payload[2] = {0x10, 0x20};
  SMPTE_291M::AncPacket two(0x61, 0x01, payload, 2, 0, false);
  OpResult r = data.writeAncPacket(1126, two);
  EXPECT_EQ(r.getCode(), clipDataInternalError);
  r.discard();
  r = ClipData::setLineNumber(buf + 40, 1126);
  EXPECT_EQ(textOf(r), "line 1126 > max line 1125\n");
  // The refused line must not leave a partial packet behind, or the next write would start in the
  // wrong place.
  EXPECT_EQ(data.getVexmarDataBufferSize(), 7u);
  ASSERT_TRUE(data.writeAncPacket(21, two));
  // The second packet takes 4 + 3 + 2 = 9 bytes, and 7 + 9 = 16.
  EXPECT_EQ(data.getVexmarDataBufferSize(), 16u);

  // 10 bytes left refuse an 11-byte packet and write nothing.
  unsigned char small[10];
  memset(small, 0xEE, sizeof small);
  BareClipData tight(clip, small, sizeof small);
  unsigned char four[4] = {1, 2, 3, 4};
  // The packet needs 4 header bytes, 3 for DID, SDID and DC, and 4 data bytes, one more than the
  // 10 there are.
  SMPTE_291M::AncPacket big(0x61, 0x02, four, 4, 0, false);
  r = tight.writeAncPacket(9, big);
  EXPECT_EQ(textOf(r), "user buffer space available 10b < 11b space required\n");
  for (unsigned char c : small) EXPECT_EQ(c, 0xEE);

  // Reading back: line 0 and a packet size of 4 are refused.
  struct ReadCase {
    unsigned char hdr[4];
    char const* text;
  };
  ReadCase const reads[] = {
      {{0x00, 0x01, 0x00, 0x08}, "invalid line number 0\n"},
      {{0x01, 0x51, 0x00, 0x04}, "anc packet length (4b) < packet header size (4b) \n"},
      {{0x01, 0x52, 0x00, 0x08}, "bad sample coding 1\n"},
      {{0x46, 0x61, 0x00, 0x08}, "invalid line number 1126\n"},
  };
  for (ReadCase const& c : reads) {
    // Each header is followed by four zero bytes, so a packet size of 8 lies within the buffer and
    // the field under test is what gets refused.
    unsigned char rb[8] = {};
    memcpy(rb, c.hdr, 4);
    BareClipData reader(clip, rb, sizeof rb, false);
    unsigned line = 0, size = 0;
    Vexmar_Sample_Coding coding;
    r = reader.readVexmarAncPktHdr(line, coding, size);
    EXPECT_EQ(textOf(r), c.text);
    // A refused header is not consumed; the position stays where the read began.
    EXPECT_EQ(reader.getUserBuffer().getOffset(), 0u);
  }
  BareClipData reader(clip, buf, 16, false);
  unsigned line = 0, size = 0;
  Vexmar_Sample_Coding coding;
  ASSERT_TRUE(reader.readVexmarAncPktHdr(line, coding, size));
  EXPECT_EQ(line, 1125u);
  EXPECT_EQ(size, 7u);
  unsigned char out[8];
  ByteBuffer dst(out, sizeof out, ByteBuffer::BufferEmpty);
  // The packet size of 7 includes the header already read, so 3 payload bytes remain.
  EXPECT_EQ(ClipData::readVexmarAncPayload(&reader.getUserBuffer(), &dst, 3), 3u);
  // 100 exceeds both the 9 bytes left in the source and the 5 left in the destination. The answer
  // is 0, not a shortened copy.
  EXPECT_EQ(ClipData::readVexmarAncPayload(&reader.getUserBuffer(), &dst, 100), 0u);

  // Checksums: the 8-bit sum of DID, SDID, DC and the data bytes.
  struct Sum {
    std::vector<unsigned char> packet;
    unsigned char checksum;
  };
  Sum const sums[] = {{{0x61, 0x01, 0x02, 0x10, 0x20}, 0x94}, {{0xFF, 0xFF, 0x00}, 0xFE}};
  for (Sum const& s : sums) {
    std::vector<unsigned char> b = s.packet;
    // The checksum takes the byte behind the data, so room for it has to exist before the call. In
    // the second case 0xFF + 0xFF + 0x00 is 0x1FE, of which 0xFE is kept.
    b.push_back(0);
    ByteBuffer bb(b.data(), static_cast<unsigned>(b.size()), ByteBuffer::BufferEmpty);
    ASSERT_TRUE(ClipData::applyChecksumToAncPacket(&bb, 0));
    EXPECT_EQ(b.back(), s.checksum);
  }
  // DC announces 9 data bytes but the buffer ends right after it, so there is nothing to sum and
  // no place for the result.
  unsigned char shortPacket[3] = {0x61, 0x01, 0x09};
  ByteBuffer sp(shortPacket, 3, ByteBuffer::BufferEmpty);
  r = ClipData::applyChecksumToAncPacket(&sp, 0);
  EXPECT_FALSE(r);
  r.discard();
}

TEST(ClipDataBase, AFrameWriteLargerThanTheFrameBufferWritesNothing) {
  CClipFile clip(false);
  unsigned char user[8];
  BareClipData data(clip, user, sizeof user, false);
  // The array is handed over to data; the test does not delete it.
  data.setFrameBuffer(new unsigned char[10]());
  data.setFrameBufferSize(10);
  OpResult r = data.writeClipFrameData(0, 11);
  EXPECT_EQ(r.getCode(), clipDataInternalError);
  EXPECT_EQ(textOf(r), "failed write frame size 11b != frame buffer size 10b\n");
  // The failure is also kept in the object, where it can be asked for after the result is gone.
  EXPECT_EQ(data.getRetCode(), clipDataInternalError);
  // Without a media file open nothing can be written either.
  r = data.writeClipFrameData(0, 10);
  EXPECT_EQ(r.getCode(), clipDataInternalError);
  r.discard();
  // A walk over a clip without frames stops at the first.
  r = data.ClipData::accessClipData();
  EXPECT_EQ(r.getCode(), clipDataInternalError);
  // The cause comes first and the walk's own message follows it, so the order of the two lines is
  // part of the check.
  EXPECT_EQ(textOf(r), "failed to get media info for clip bare frame 0\nUnable to read frame 0\n");
}

// A walk that records the frames it is handed, converting nothing.
class FrameListClipData : public ClipData {
public:
  FrameListClipData(CClipFile& clip, unsigned start, int count, unsigned char* buffer, unsigned capacity)
      : ClipData(clip, FrameDataRequest("frames", 0, start, count, vxPlrClipDataVanc, true, buffer, capacity)) {}
  // Success lets the walk go on to the next frame, so sizes ends up with one entry for each frame
  // handed over.
  OpResult accessFrameData(unsigned long long, unsigned size) override {
    sizes.push_back(size);
    return OpResult();
  }
  bool isDataSupported(VxPlrClipDataType) const override { return true; }
  std::vector<unsigned> sizes;
};

// A clip whose first frame is 2^31 - 2: the walk's frame numbers go on
// past 2^31 without wrapping, and a frame past the clip is named as it is.
TEST(ClipDataBase, FrameNumbersPast2To31) {
  ASSERT_TRUE(clipdatatest::dataClips().ok);
  // The first frame number is written into the file, so the test works on its own copy and leaves
  // the shared clip unchanged.
  std::string const path = clipdatatest::copyOf(clipdatatest::dataClips().plain, "first_frame.mov");
  unsigned const first = 2147483646u;
  {
    // The inner scope destroys this clip before the file is loaded again, so the number checked
    // below comes from the file and not from the object that set it.
    CClipFile clip(false);
    ASSERT_TRUE(clip.load(path.c_str(), false, fileTypeUnknown));
    ASSERT_TRUE(clip.setFirstFrame(first));
  }
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(path.c_str(), true, fileTypeUnknown));
  unsigned got = 0, last = 0;
  ASSERT_TRUE(clip.getFirstFrame(&got));
  ASSERT_EQ(got, first);
  ASSERT_TRUE(clip.getLastVideoFrame(&last, nullptr));
  // The last frame number is one past the final frame, as the refused walk below relies on, so
  // this guarantees the three frames that the first walk needs.
  ASSERT_GE(last, first + 3u);
  unsigned char user[8];
  FrameListClipData walk(clip, first, 3, user, sizeof user);
  OpResult r = walk.ClipData::accessClipData();
  ASSERT_TRUE(r) << textOf(r);
  ASSERT_EQ(walk.sizes.size(), 3u);
  // The third frame is 2147483648, or 2^31, which a signed 32-bit number cannot hold; the cast
  // widens first so that the sum is made in 64 bits.
  EXPECT_EQ(walk.getClipMovieInfo().frame, static_cast<long long>(first) + 2);
  // One frame past the clip's end: refused with its own number.
  FrameListClipData past(clip, last - 1, 2, user, sizeof user);
  // The walk starts at last - 1, which exists, and fails at its second frame. That number is above
  // 2^31, so a signed 32-bit conversion would print it as negative.
  r = past.ClipData::accessClipData();
  EXPECT_EQ(r.getCode(), clipDataInternalError);
  EXPECT_NE(textOf(r).find("Unable to read frame " + std::to_string(static_cast<unsigned long long>(last)) + "\n"),
            std::string::npos);
}

TEST(NeutralPackets, DumpsShowEveryFrameAndPacket) {
  CClipFile clip(false);
  unsigned char buf[64] = {};
  BareClipData data(clip, buf, sizeof buf);
  for (unsigned line : {21u, 284u}) {
    ByteBuffer& ub = data.getUserBuffer();
    // The header is laid over the free space at the current position, so it must be created before
    // those bytes are claimed.
    VxNeutralFrameHeader h(ub.ptrBegin(), ub.spaceAvailable(), false);
    ASSERT_TRUE(h.setDefaultDataType());
    ASSERT_TRUE(h.setPacketHeaderSize(vexmarPktHdrSize));
    ASSERT_TRUE(h.setMaxDataSpaceInFrame(300));
    // Claims the 6 header bytes and steps over them; without this the packet would be written on
    // top of the header.
    ASSERT_TRUE(ub.alloc(6) && ub.seekForward(6));
    unsigned char payload[2] = {0x10, 0x20};
    ASSERT_TRUE(data.writeAncPacket(line, SMPTE_291M::AncPacket(0x61, 0x01, payload, 2, 0, false)));
    // The payload size comes last, once the packet is in place: 4 + 3 + 2 = 9 bytes, which makes
    // each frame 15 bytes long. The dump needs it to find the second frame.
    ASSERT_TRUE(h.setPayloadSize(9));
  }
  unsigned const at = data.getUserBuffer().getOffset();
  vxtest::LogCapture log;
  data.dumpVexmarBuffer();
  std::string const text = log.bare();
  EXPECT_EQ(vxtest::countOf(text, "Vexmar Data Frame {"), 2u) << text;
  EXPECT_NE(text.find("  VxDataType          Vexmar VANC\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Max Data Space      300\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      Line            284\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      SampleCoding    8-bit Luma Frame Wrapped\n"), std::string::npos) << text;
  EXPECT_NE(text.find("61 01 02 10 20"), std::string::npos) << text;
  // The dump walks the whole buffer but must put the position back, so that it can be called in
  // the middle of writing.
  EXPECT_EQ(data.getUserBuffer().getOffset(), at);
}

}  // namespace
