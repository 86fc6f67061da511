// The simple user-data stream byte for byte: the header, the key and value
// records, what the writer passes over, and the reader's skipping.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scodec_testutil.h"
#include "vxtest.h"

using namespace udtest;
typedef UserDataEnum E;

TEST(SCodecBytes, EmptyListHeader) {
  StreamFixture f;
  // An empty list still costs 12 bytes: the 8-byte marker, which is seven letters and a zero, and
  // the 4-byte total length.
  EXPECT_EQ(f.size(), 12u);
  // The 0xEE fill shows which bytes the writer touched. With 13 bytes on offset, the one after the
  // header comes back as zero while the total stays 0x0C, so cleared slack is not counted in the
  // total.
  Bytes out(13, 0xEE);
  ASSERT_TRUE(f.stream->serialize(f.list(), out.data(), 13));
  EXPECT_EQ(out, text("UdvMark", true) + hex("00 00 00 0C 00"));
  // A buffer of exactly size() bytes is refused when the list is empty, so StreamFixture::write(),
  // which allocates just that, would fail its own expectation on a fixture without values.
  Bytes small(12, 0xEE);
  EXPECT_FALSE(f.stream->serialize(f.list(), small.data(), 12));
  EXPECT_EQ(small, Bytes(12, 0xEE));   // nothing written
}

TEST(SCodecBytes, Uint32UnderFirstFrame) {
  StreamFixture f;
  f.add(new ElemUdv<unsigned>(E::firstFrameKeyKind, 1));
  Bytes out = f.write();
  // struct.pack('>I8sBHH', 22, b'KnownKy\0', 13, 0x24, 2) + bytes([4]) + struct.pack('>I', 1)
  Bytes record = hex("00 00 00 16") + text("KnownKy", true) + hex("0D 00 24 00 02 04 00 00 00 01");
  // The total 0x22 is 34, the 12 header bytes plus the record's 22. The record's own length, 0x16,
  // counts its 4-byte length field too: 4 + 13 for the key + 5 for the width byte and the number.
  EXPECT_EQ(out, text("UdvMark", true) + hex("00 00 00 22") + record);
  EXPECT_EQ(readTexts(out), (Texts{"firstFrameKey,uint32=1"}));
}

// Each value alone under the known key "firstFrame": its value record, and
// the text it reads back as.
TEST(SCodecBytes, ValueRecords) {
  struct Row {
    std::function<UserDataValue*(UserDataKey*)> make;
    char const* record;
  } const rows[] = {
      {[](UserDataKey* k) { return new ElemUdv<float>(k, 1.0f); }, "04 3F 80 00 00"},
      {[](UserDataKey* k) { return new ElemUdv<double>(k, 1.0); }, "08 3F F0 00 00 00 00 00 00"},
      {[](UserDataKey* k) { return new UserDataString(k, "abc"); }, "00 00 00 04 61 62 63 00"},
      {[](UserDataKey* k) { return new UserDataString(k, ""); }, "00 00 00 01 00"},
      {[](UserDataKey* k) {
         // The loop builds the key from its key kind alone, so the value kind is set here before
         // the value takes the key. The expected record is a width of 7, the year in two bytes
         // (2020 is 07 E4), then month, day, hour, minute and second in one byte each.
         k->setValueKind(E::expiryValueKind);
         return new ComplexUdv<ExpiryTime>(k, makeExpiryTime(2020, 1, 2, 3, 4, 5));
       },
       "07 07 E4 01 02 03 04 05"},
      {[](UserDataKey* k) { return new ElemUdv<signed char>(k, -2); }, "01 FE"},
      {[](UserDataKey* k) { return new ElemUdv<unsigned char>(k, 200); }, "01 C8"},
      {[](UserDataKey* k) { return new ElemUdv<short>(k, -2); }, "02 FF FE"},
      {[](UserDataKey* k) { return new ElemUdv<unsigned short>(k, 0x1234); }, "02 12 34"},
      {[](UserDataKey* k) { return new ElemUdv<int>(k, -1); }, "04 FF FF FF FF"},
      {[](UserDataKey* k) { return new ElemUdv<long long>(k, -0x0102030405060708LL); },
       "08 FE FD FC FB FA F9 F8 F8"},
      {[](UserDataKey* k) { return new ElemUdv<unsigned long long>(k, 0x8000000000000001ULL); },
       "08 80 00 00 00 00 00 00 01"},
      {[](UserDataKey* k) { return new UserDataBinary(k, Bytes{1, 2, 3}.data(), 3); },
       "00 00 00 03 01 02 03"},
      {[](UserDataKey* k) {
         // The count alone bounds a binary, so zero bytes are ordinary content. A string differs:
         // its count includes a closing zero, which is why the empty string above has count 1.
         unsigned char const zeros[2] = {0, 0};
         return new UserDataBinary(k, zeros, 2);
       },
       "00 00 00 02 00 00"},
  };
  for (Row const& r : rows) {
    StreamFixture f;
    UserDataValue* value = f.add(r.make(new KnownKey(E::firstFrameKeyKind)));
    // The rows carry no name, so the value's own text identifies the one that fails.
    SCOPED_TRACE(value->toString().get());
    Bytes valueRecord = hex(r.record);
    // 4 length bytes, then 13 for a known key: marker 8, size 1, value kind 2, key kind 2. For the
    // float row this gives 4 + 13 + 5 = 22, and a stream of 34 bytes.
    unsigned recordLength = 4 + 13 + static_cast<unsigned>(valueRecord.size());
    Bytes out = f.write();
    ASSERT_EQ(out.size(), 12u + recordLength);
    EXPECT_EQ(be32(out, 8), 12u + recordLength);
    EXPECT_EQ(be32(out, 12), recordLength);
    // The key record takes offsets 16 to 28, after the header and the record length, and the value
    // record runs from 29 to the end. The value kind is taken from the value, since it differs
    // from row to row.
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 29), knownKey(value->getKind(), 2));
    EXPECT_EQ(Bytes(out.begin() + 29, out.end()), valueRecord);
    EXPECT_EQ(readTexts(out), (Texts{value->toString().get()}));
  }
}

TEST(SCodecBytes, StringAndBinaryKeyRecords) {
  StreamFixture f;
  f.add(new ElemUdv<unsigned char>(static_cast<UserDataKey*>(new StringKey("nam")), 5));
  unsigned char const label[] = {0x06, 0x0E};
  f.add(new ElemUdv<unsigned char>(static_cast<UserDataKey*>(new BinaryKey(label, 2)), 6));
  // An empty name still stores its closing zero, so its key record is 13 bytes, not 12.
  f.add(new ElemUdv<unsigned char>(static_cast<UserDataKey*>(new StringKey("")), 7));
  Bytes out = f.write();
  // Key sizes are 12 fixed bytes plus the name with its zero, or plus the raw key bytes: 16, 14
  // and 13. Adding 4 for the length and 2 for the value gives records of 22, 20 and 19, and with
  // the header a total of 73, or 0x49.
  Bytes expect = text("UdvMark", true) + hex("00 00 00 49") +
                 hex("00 00 00 16") + text("StrngKy", true) + hex("00 10 00 21") +
                 text("nam", true) + hex("01 05") +
                 hex("00 00 00 14") + text("BinryKy", true) + hex("00 0E 00 21 06 0E 01 06") +
                 hex("00 00 00 13") + text("StrngKy", true) + hex("00 0D 00 21 00 01 07");
  EXPECT_EQ(out, expect);
  EXPECT_EQ(readTexts(out),
            (Texts{"stringKey=nam,uint8=5", "binaryKey=060e,uint8=6", "stringKey=,uint8=7"}));
}

// Booleans (int32 with one byte) and values without codec are passed over;
// a boolean is counted by the size and its share ends up zero.
TEST(SCodecBytes, PassedOverValues) {
  StreamFixture f;
  f.add(new ElemUdv<bool>("flag", true));
  f.add(new ComplexUdv<InternalWinLoc>("pos", InternalWinLoc(1, 2)));
  f.add(new ElemUdv<int>("n", 9));
  f.add(new ElemUdv<char const*>(static_cast<UserDataKey*>(new StringKey("p")), "text"));
  // Counted: the boolean as an int32, the pointer as a text of 8 bytes.
  unsigned flagRecord = 4 + 17 + 5, intRecord = 4 + 14 + 5, pointerRecord = 4 + 14 + 13;
  // The size is an upper bound: 12 + 26 + 23 + 31 = 92 bytes, with nothing counted for the window
  // location.
  Bytes out(f.size(), 0xEE);
  EXPECT_EQ(out.size(), 12u + flagRecord + intRecord + pointerRecord);
  ASSERT_TRUE(f.stream->serialize(f.list(), out.data(), static_cast<unsigned>(out.size())));
  EXPECT_EQ(be32(out, 8), 12u + intRecord);
  // The integer's record directly follows the header although the boolean comes first in the list,
  // so a skipped value leaves no gap. The 57 bytes counted for the boolean and the pointer collect
  // at the end, cleared from 0xEE to zero.
  EXPECT_EQ(Bytes(out.begin() + 12 + intRecord, out.end()), Bytes(flagRecord + pointerRecord, 0));
  EXPECT_EQ(readTexts(out), (Texts{"stringKey=n,int32=9"}));
}

// A value that does not fit ends the writing: the values before it stay,
// the rest of the buffer is zero, and the writer says it did not write all.
TEST(SCodecBytes, BufferTooSmallForSecondOfThree) {
  StreamFixture f;
  f.add(new ElemUdv<unsigned>(E::blackCountKeyKind, 1));
  f.add(new UserDataString("long", std::string(40, 'x').c_str()));
  f.add(new ElemUdv<unsigned>(E::prechargeCountKeyKind, 2));
  unsigned first = 22;
  // After the first record 30 bytes remain. The second needs 4 + 17 + 45 = 66, while the third
  // would fit with its 22, so its absence shows that writing stops at the first misfit instead of
  // trying later values.
  Bytes out(12 + first + 30, 0xEE);
  EXPECT_FALSE(f.stream->serialize(f.list(), out.data(), static_cast<unsigned>(out.size())));
  EXPECT_EQ(be32(out, 8), 12 + first);
  EXPECT_EQ(Bytes(out.begin() + 12 + first, out.end()), Bytes(30, 0));
  EXPECT_EQ(readTexts(out), (Texts{"blackCountKey,uint32=1"}));
}

TEST(SCodecBytes, TotalLengthIsNotUsedByTheReader) {
  StreamFixture f;
  f.add(new ElemUdv<unsigned>(E::firstFrameKeyKind, 1));
  f.add(new UserDataString("t", "abc"));
  Bytes out = f.write();
  // These totals claim less than a header, no records, one stray byte and far more than the data.
  // The reader goes by the byte count passed to it, so both values come back each time.
  for (uint32_t total : {0u, 12u, 13u, 0xFFFFFFFFu}) {
    setBe32(out, 8, total);
    EXPECT_EQ(readTexts(out), (Texts{"firstFrameKey,uint32=1", "stringKey=t,\"abc\""}));
  }
}

TEST(SCodecBytes, MarkersAndCursor) {
  EXPECT_STREQ(SudMarker("UdvMark").toString().get(), "UdvMark<0>");
  unsigned char const raw[8] = {'A', 0x7F, 0x1F, ' ', '~', 0xFF, 0, 'z'};
  // Space and '~' are the outermost characters printed as they are; 0x1F and 0x7F just beyond them
  // turn into hex. A zero byte does not end the text, as the 'z' after it shows.
  EXPECT_STREQ(SudMarker(raw).toString().get(), "A<7f><1f> ~<ff><0>z");
  // Only the first eight characters of a longer text make up the marker.
  EXPECT_EQ(SudMarker("LongerThanEight") == reinterpret_cast<unsigned char const*>("LongerTh"), true);
  EXPECT_TRUE(SudMarker::keyMarker[0] == reinterpret_cast<unsigned char const*>("Unknown"));
  EXPECT_FALSE(SudMarker::isAscii(0x7F));

  unsigned char buf[10];
  SCodecUserDataStream::Update cur(buf, 10);
  cur += 4;
  SCodecUserDataStream::Update mark = cur;
  // Six bytes are left here, so the step stops at the end and the excess, 0xFFFFFFFF - 6, is kept
  // as the overrun. Position 4 plus this step would wrap to 3 in 32 bits and look like a valid
  // place.
  cur += 0xFFFFFFFFull;
  EXPECT_EQ(cur.sizeLeft(), 0u);
  EXPECT_EQ(cur.used(), 10u);
  EXPECT_EQ(cur.overrun(), 0xFFFFFFFFull - 6);
  // Assigning a saved copy brings the cursor back to it, even after an overrun.
  cur = mark;
  EXPECT_EQ(cur.sizeLeft(), 6u);
  EXPECT_EQ(cur.pos(), buf + 4);
}

TEST(SCodecBytes, DebugMessages) {
  vxtest::LogCapture log;
  vxtest::DebugValue serial(showUdvSerial, 1), deserial(showUdvDeserial, 1), dump(showSerialStream, 1);
  StreamFixture f;
  f.add(new ElemUdv<unsigned>(E::firstFrameKeyKind, 1));
  f.add(new ComplexUdv<InternalWinLoc>("pos", InternalWinLoc(1, 2)));
  // The window location adds nothing to the size, so the three extra bytes are exactly what the
  // "left over" message must report.
  Bytes spare(f.size() + 3);
  f.stream->serialize(f.list(), spare.data(), static_cast<unsigned>(spare.size()));
  // Each appended record provokes a different complaint: an unlisted marker, a value kind without
  // codec, key kind 0 and a string lacking its closing zero. The last two bytes are too few for a
  // length field and are reported as the remainder. The header's total is left as written, since
  // the reader ignores it.
  Bytes unread = f.write() + record(text("Garbage", true) + hex("0D 00 24 00 02 04 00 00 00 01")) +
                 record(knownKey(0x13, 2) + hex("04 00 00 00 01")) +
                 record(knownKey(0x24, 0) + hex("04 00 00 00 01")) +
                 record(knownKey(0x41, 2) + hex("00 00 00 02 61 62")) + hex("00 00");
  readTexts(unread);
  // Each line is looked up on its own, so the order of the messages is not checked.
  for (char const* line : {"SCodecUserDataStream: Warning: no serializer for stringKey=pos,1x2\n",
                           "SimpleUds::serialize firstFrameKey,uint32=1\n",
                           "SCodecUserDataStream::serialize: 3 bytes left over\n",
                           "SimpleUds::serial", "SimpleUds::deserial",
                           "SimpleUds::deserialize firstFrameKey,uint32=1\n",
                           "SCodecUserDataStream: unrecognized key: Garbage<0>\n",
                           "no registered codec for key: firstFrameKey, type ?(0x13)\n",
                           "SCodecUserDataStream: can't deserialize known key: unknownKey\n",
                           "SCodecUserDataStream: can't deserialize data\n",
                           "SCodecUserDataStream: 2 bytes not deserialized at the end\n"})
    EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
}
