// SMPTE 375M ancillary data in DV VAUX blocks: the Type1/Type2 packing,
// the encoding chosen by vauxDetect, foreign packs, streams longer than the
// frame holds, block offsets, and streams too long for the conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/common/bytebuffer.h"
#include "codecs/dv/dvparse.h"
#include "dv_test_util.h"
#include "vxtest.h"

namespace dvsmpte375_test {

using dvtest::Bytes;
using dvtest::Chain;
using dvtest::FrameSpec;

// One stream item: a DIF ANC header for line and a SMPTE 291M packet with
// dc payload bytes.
Bytes item(unsigned line, unsigned dc, unsigned char fill = 0x41) {
  Bytes b = {static_cast<unsigned char>(0x80 | (line & 0x7F)), static_cast<unsigned char>(0xF0 | ((line >> 7) & 0x0F)),
             0xFF, 0x61, 0x01, static_cast<unsigned char>(dc)};
  for (unsigned i = 0; i < dc; ++i) b.push_back(static_cast<unsigned char>(fill + i));
  b.push_back(0x5C);   // checksum
  return b;
}

// A stream of the given bytes in storage of capacity bytes, read from 0.
struct Stream {
  Stream(Bytes const& bytes, unsigned capacity) : storage(capacity, 0), buffer(storage.data(), capacity, ByteBuffer::BufferEmpty) {
    buffer.copyBlock(bytes.data(), static_cast<unsigned>(bytes.size()));
    buffer.seekStartPos();
  }
  Bytes storage;
  ByteBuffer buffer;
};

// The 75 payload bytes of a VAUX block (0..2) of a sequence.
unsigned char* vaux(Bytes& frame, unsigned sequence, unsigned block) {
  return &frame[sequence * 12000 + (3 + block) * 80 + 3];
}

TEST(DvSmpte375, Type1AndType2Packing) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Chain chain(frame);
  Bytes one = item(9, 9);
  Stream s(one, 4000);
  DvParse parser(std625, bitrate25);
  ASSERT_TRUE(parser.insertSmpte375(*chain, s.buffer, DvDifVauxSection::vauxType1));
  unsigned char const* span = vaux(frame, 0, 0);
  unsigned char const want[25] = {0xE1, 0xFF, 0x89, 0xF0, 0xFF, 0xE2, 0x61, 0x01, 0x09, 0x41, 0xE2, 0x42, 0x43,
                                  0x44, 0x45, 0xE2, 0x46, 0x47, 0x48, 0x49, 0xE2, 0x5C, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(memcmp(span, want, 25) == 0);
  for (unsigned i = 25; i < 75; ++i) EXPECT_EQ(span[i], 0xFF) << i;
  EXPECT_EQ(s.buffer.getAlloc(), 25u) << "the stream now holds the packed form";
  // The other blocks had nothing to carry.
  EXPECT_EQ(vaux(frame, 0, 1)[0], 0xFF);
  EXPECT_EQ(parser.getErrorCount(errVanc), 0u);
}

TEST(DvSmpte375, DetectedEncoding) {
  struct Case {
    unsigned char firstPack;   // at the first VANC slot of sequence 0, VAUX block 0
    bool ok;
    unsigned char written;     // the first byte written there
  } const cases[] = {{0xE1, true, 0xE1}, {0xFF, true, 0xE3}, {0xE2, false, 0xE2}, {0xE3, true, 0xE3}};
  for (Case const& c : cases) {
    Bytes frame = dvtest::buildFrame(FrameSpec());
    unsigned char* first = vaux(frame, 0, 0);
    first[0] = c.firstPack;
    if (c.firstPack == 0xE3) first[1] = 0xFE, first[2] = 0xFF;
    Chain chain(frame);
    Stream s(item(21, 2), 4000);
    DvParse parser(std625, bitrate25);
    vxtest::LogCapture log;
    EXPECT_EQ(parser.insertSmpte375(*chain, s.buffer, DvDifVauxSection::vauxDetect), c.ok) << std::hex << +c.firstPack;
    EXPECT_EQ(first[0], c.written);
    EXPECT_EQ(parser.getErrorCount(errVanc), c.ok ? 0u : 1u);
    if (!c.ok) {
      EXPECT_TRUE(log.has("insertSmpte375 returned false at dvparse(2789)")) << log.bare();
    }
  }
}

// A pack of another kind in a VANC span fails the walk and the block is
// left alone; repeats of the VAUX main area's packs (which some writers
// put in every block, the main area keeping its own) are written over.
TEST(DvSmpte375, ForeignPackFailsTheWalk) {
  struct Case {
    unsigned char code;
    bool ok;
  } const cases[] = {{0x13, false}, {0x50, false}, {0x60, true}, {0x61, true}, {0x66, true}, {0x67, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.code));
    Bytes frame = dvtest::buildFrame(FrameSpec());
    unsigned char const pack[5] = {c.code, 1, 2, 3, 4};
    memcpy(vaux(frame, 0, 1) + 15, pack, 5);
    Bytes const mainArea(vaux(frame, 0, 2) + 45, vaux(frame, 0, 2) + 75);
    Chain chain(frame);
    // 135 packed bytes: the stream reaches VAUX block 1.
    Stream s(item(9, 100), 4000);
    DvParse parser(std625, bitrate25);
    vxtest::LogCapture log;
    EXPECT_EQ(parser.insertSmpte375(*chain, s.buffer, DvDifVauxSection::vauxType1), c.ok);
    EXPECT_EQ(parser.getErrorCount(errVanc), c.ok ? 0u : 1u);
    EXPECT_EQ(log.has("writeVancOk returned false at dvparse(2271)"), !c.ok);
    EXPECT_EQ(vaux(frame, 0, 1)[15], c.ok ? 0xE2 : c.code);
    EXPECT_EQ(Bytes(vaux(frame, 0, 2) + 45, vaux(frame, 0, 2) + 75), mainArea);
  }
}

// A packet of DC 0 is four bytes: as the stream's last item it still packs
// into a Type1 and one Type2 pack.
TEST(DvSmpte375, Type1PackingOfADcZeroItemLast) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Chain chain(frame);
  Bytes stream = item(9, 2);
  Bytes const last = item(10, 0);
  stream.insert(stream.end(), last.begin(), last.end());
  Stream s(stream, 4000);
  DvParse parser(std625, bitrate25);
  ASSERT_TRUE(parser.insertSmpte375(*chain, s.buffer, DvDifVauxSection::vauxType1));
  unsigned char const want[25] = {0xE1, 0xFF, 0x89, 0xF0, 0xFF, 0xE2, 0x61, 0x01, 0x02, 0x41, 0xE2, 0x42, 0x5C,
                                  0xFF, 0xFF, 0xE1, 0xFF, 0x8A, 0xF0, 0xFF, 0xE2, 0x61, 0x01, 0x00, 0x5C};
  EXPECT_TRUE(memcmp(vaux(frame, 0, 0), want, 25) == 0);
  EXPECT_EQ(parser.getErrorCount(errVanc), 0u);
}

TEST(DvSmpte375, Type3SpansAndOverflow) {
  // 625/50 DV25: each sequence's VAUX spans carry 72 + 72 + 42 bytes.
  struct Case {
    unsigned streamBytes;
    unsigned char firstEnd, lastEnd;   // end markers of the first and last span written
  } const cases[] = {{100, 0xFF, 0xFE}, {3000, 0xFF, 0xFF}};
  for (Case const& c : cases) {
    Bytes frame = dvtest::buildFrame(FrameSpec());
    Chain chain(frame);
    Bytes data(c.streamBytes);
    for (unsigned i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    // Storage that reaches every block's offset.
    Stream s(data, c.streamBytes + 4000);
    DvParse parser(std625, bitrate25);
    ASSERT_TRUE(parser.insertSmpte375(*chain, s.buffer, DvDifVauxSection::vauxType3));
    unsigned char const* first = vaux(frame, 0, 0);
    EXPECT_EQ(first[0], 0xE3);
    EXPECT_EQ(first[1], c.firstEnd);
    EXPECT_EQ(first[3], data[0]);
    EXPECT_EQ(first[5], data[2]);
    if (c.streamBytes == 100) {
      unsigned char const* second = vaux(frame, 0, 1);
      EXPECT_EQ(second[1], c.lastEnd);
      EXPECT_EQ(second[3], data[72]);
      EXPECT_EQ(second[3 + 27], data[99]);
      EXPECT_EQ(second[3 + 28], 0xFF);
      EXPECT_EQ(vaux(frame, 0, 2)[0], 0xFF) << "nothing left for the third block";
    } else {
      // As far as it fits: the last span of the frame (sequence 11, VAUX
      // block 2) is full and marked as continuing.
      unsigned char const* last = vaux(frame, 11, 2);
      EXPECT_EQ(last[0], 0xE3);
      EXPECT_EQ(last[1], c.lastEnd);
      unsigned offset = DvParse::getVauxShuffleOffset(DvDifId(DvDifId::vaux, 15, 11, 2), 1, 3, false);
      EXPECT_EQ(offset, 11u * 186 + 42 + 72) << "an odd sequence: 42 + 72 + 72 per block";
      EXPECT_EQ(last[74], data[offset + 71]);
    }
  }
}

TEST(DvSmpte375, BlockOffsets) {
  struct Case {
    unsigned sequence, block, channel, channels, skip;
    bool p720;
    unsigned offset;
  } const cases[] = {
      {0, 0, 0, 1, 0, false, 0},         {0, 1, 0, 1, 0, false, 75},
      {0, 2, 0, 1, 0, false, 150},       {1, 0, 0, 1, 0, false, 195},
      {1, 1, 0, 2, 3, false, 372 + 84},  {2, 2, 1, 2, 0, false, 780 + 300 + 45},
      {0, 1, 3, 4, 0, true, 300 + 75},
  };
  for (Case const& c : cases) {
    DvDifId id(DvDifId::vaux, 15, c.sequence, c.block);
    DvDifId ch;
    ch.setRawId(0x5F0000 | (c.channel & 1) << 11 | (c.channel < 2 ? 1 : 0) << 10);
    id.setChannelBits(ch);
    EXPECT_EQ(DvParse::getVauxShuffleOffset(id, static_cast<int>(c.channels), static_cast<int>(c.skip), c.p720),
              c.offset)
        << c.sequence << "/" << c.block << "/" << c.channel;
  }
  vxtest::LogCapture log;
  EXPECT_EQ(DvParse::getVauxShuffleOffset(DvDifId(DvDifId::vaux, 15, 0, 3), 1, 0, false), 0xFFFFFFFFu);
  EXPECT_TRUE(log.has("invalid dif block number 3\n"));
}

TEST(DvSmpte375, ShortStreamsAndCapacity) {
  // Old Type1 packs in sequence 1's first VAUX block: a stream that ends
  // before that block clears them, when the stream's storage reaches the
  // block's offset.
  Bytes frame = dvtest::buildFrame(FrameSpec());
  unsigned char* later = vaux(frame, 1, 0) + 30;
  unsigned char const old[10] = {0xE1, 0xFF, 0x89, 0xF0, 0xFF, 0xE2, 1, 2, 3, 4};
  memcpy(later, old, 10);
  Chain chain(frame);
  Stream s(item(9, 4), 4000);
  DvParse parser(std625, bitrate25);
  ASSERT_TRUE(parser.insertSmpte375(*chain, s.buffer, DvDifVauxSection::vauxType1));
  EXPECT_EQ(later[0], 0xFF);
  EXPECT_EQ(later[5], 0xFF);
  // Storage that ends before a block's offset fails the walk.
  Bytes again = dvtest::buildFrame(FrameSpec());
  Chain againChain(again);
  Stream tight(item(9, 4), 40);
  DvParse other(std625, bitrate25);
  vxtest::LogCapture log;
  EXPECT_FALSE(other.insertSmpte375(*againChain, tight.buffer, DvDifVauxSection::vauxType1));
  EXPECT_EQ(other.getErrorCount(errVanc), 1u);
}

TEST(DvSmpte375, StreamTooLongForTheConversion) {
  // 80 items of 255 payload bytes: about 21 KB, more than the packed form
  // of one walk may take.
  Bytes stream;
  for (unsigned i = 0; i < 80; ++i) {
    Bytes one = item(9 + i, 255, static_cast<unsigned char>(i));
    stream.insert(stream.end(), one.begin(), one.end());
  }
  ASSERT_GT(stream.size(), 20000u);
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Bytes before = frame;
  Chain chain(frame);
  Stream s(stream, 40000);
  DvParse parser(std625, bitrate25);
  vxtest::LogCapture log;
  EXPECT_FALSE(parser.insertSmpte375(*chain, s.buffer, DvDifVauxSection::vauxType1));
  EXPECT_EQ(parser.getErrorCount(errVanc), 1u);
  EXPECT_TRUE(frame == before);
  // The same stream as Type3 is written as far as it fits.
  Stream raw(stream, 40000);
  DvParse p3(std625, bitrate25);
  EXPECT_TRUE(p3.insertSmpte375(*chain, raw.buffer, DvDifVauxSection::vauxType3));
  EXPECT_EQ(vaux(frame, 11, 2)[1], 0xFF);
}

// Whether a byte of a 25 Mb/s frame lies in a VANC span: the payload
// (bytes 3 to 79) of the VAUX blocks (3 to 5) of a DIF sequence.
bool inVancSpan(size_t at) {
  size_t const block = at % 12000 / 80, byte = at % 80;
  return block >= 3 && block <= 5 && byte >= 3;
}

// Hostile frames and streams: random bytes in the first sequences of a
// frame and random streams (half of them after a good item), in storage
// larger than the bytes, into frames cut in chunks anywhere. Each insert
// is bounded (it writes nothing but the VANC spans of the VAUX blocks and
// never grows the frame) and a refusal is counted as an error.
TEST(DvSmpte375, HostileStreams) {
  std::mt19937 rng(375);
  vxtest::LogCapture log;
  unsigned accepted = 0, refused = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes frame = dvtest::buildFrame(FrameSpec());
    for (int k = 0; k < 20; ++k) frame[3 * 80 + 3 + rng() % (3 * 12000)] = static_cast<unsigned char>(rng());
    Bytes const before = frame;
    Bytes stream(rng() % 3000);
    for (unsigned char& b : stream) b = static_cast<unsigned char>(rng());
    if (round % 2) {
      Bytes good = item(9, rng() % 256);
      stream.insert(stream.begin(), good.begin(), good.end());
    }
    std::vector<size_t> cuts;
    for (size_t at = 1 + rng() % 300; at < frame.size(); at += 1 + rng() % 5000) cuts.push_back(at);
    Chain chain(frame, cuts);
    Stream s(stream, static_cast<unsigned>(stream.size()) + rng() % 4000);
    DvParse parser(std625, bitrate25);
    bool const ok = parser.insertSmpte375(*chain, s.buffer, static_cast<DvDifVauxSection::VauxEncoding>(rng() % 3));
    ASSERT_EQ(frame.size(), before.size());
    size_t outside = 0, firstOutside = 0;
    for (size_t i = 0; i < frame.size(); ++i)
      if (frame[i] != before[i] && !inVancSpan(i) && outside++ == 0) firstOutside = i;
    EXPECT_EQ(outside, 0u) << "bytes written outside the VANC spans, the first at " << firstOutside;
    if (ok) {
      ++accepted;
    } else {
      ++refused;
      EXPECT_GT(parser.getErrorCount(errVanc) + parser.getErrorCount(errParse), 0u) << "an uncounted refusal";
    }
  }
  // Both outcomes occur, so the checks above were put to work.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace dvsmpte375_test
