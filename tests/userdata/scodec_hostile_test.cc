// The simple stream's reader against records it must skip and against
// truncated, random and hostile data: it never reads past the data (each
// read is from an exact-size heap copy, under AddressSanitizer), never
// allocates more than the data holds, and keeps the values before a bad
// record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scodec_testutil.h"

using namespace udtest;
typedef UserDataEnum E;

namespace {

// Two sound records, and their texts.
Bytes const recordA = record(knownKey(0x24, 2) + hex("04 00 00 00 01"));
Bytes const recordB = record(stringKey(0x41, text("t", true)) + hex("00 00 00 03 6F 6B 00"));
char const* const textA = "firstFrameKey,uint32=1";
char const* const textB = "stringKey=t,\"ok\"";

}  // namespace

// A bad record between two good ones is skipped by its length.
TEST(SCodecSkipping, BadRecordsBetweenGoodOnes) {
  struct Row {
    char const* what;
    Bytes body;   // the record without its length field
  } const rows[] = {
      {"unlisted marker", text("Unknown", true) + hex("0D 00 24 00 02 04 00 00 00 01")},
      {"other marker", text("Garbage", true) + hex("0D 00 24 00 02")},
      {"short marker", text("KnownK") + hex("00 00 00")},
      {"known kind 0", knownKey(0x24, 0) + hex("04 00 00 00 01")},
      {"known kind 23", knownKey(0x24, 23) + hex("04 00 00 00 01")},
      {"known size 12", knownKey(0x24, 2, 12) + hex("04 00 00 00 01")},
      {"known size 14", knownKey(0x24, 2, 14) + hex("04 00 00 00 01")},
      {"value kind 0x61", knownKey(0x61, 2) + hex("04 00 00 00 01")},
      {"string key value kind 0x61", stringKey(0x61, text("n", true)) + hex("01 05")},
      {"binary key value kind 0xFFFF", binaryKey(0xFFFF, hex("01")) + hex("01 05")},
      {"value kind without codec", knownKey(0x13, 2) + hex("01 05")},
      {"private value kind", stringKey(0x00, text("n", true)) + hex("01 05")},
      {"string key inner zero", stringKey(0x21, text("a", true) + text("b", true)) + hex("01 05")},
      {"string key without zero", stringKey(0x21, text("ab")) + hex("01 05")},
      {"string key size 12", stringKey(0x21, Bytes{}, 12) + hex("01 05")},
      {"string key size past the data", stringKey(0x21, text("n", true), 0xFFFF) + hex("01 05")},
      {"binary key size 11", text("BinryKy", true) + hex("00 0B 00 21 01 05")},
      {"empty binary value", knownKey(0x51, 2) + hex("00 00 00 00")},
      {"string count 0", knownKey(0x41, 2) + hex("00 00 00 00")},
      {"string without last zero", knownKey(0x41, 2) + hex("00 00 00 02 61 62")},
      {"expiry without 7", knownKey(0x60, 1) + hex("06 07 E4 01 02 03 04 05")},
      {"width byte past the data", knownKey(0x21, 2) + hex("FF 05")},
      {"string count 0xFFFFFFFC", knownKey(0x41, 2) + hex("FF FF FF FC 61 00")},
      {"string count 0xFFFFFFFF", knownKey(0x41, 2) + hex("FF FF FF FF 61 00")},
      {"binary count 0xFFFFFFFC", knownKey(0x51, 2) + hex("FF FF FF FC 01")},
      {"binary count 0xFFFFFFFD", knownKey(0x51, 2) + hex("FF FF FF FD 01")},
      {"binary count 0xFFFFFFFE", binaryKey(0x51, hex("0102")) + hex("FF FF FF FE 01")},
      {"binary count 0xFFFFFFFF", stringKey(0x51, text("n", true)) + hex("FF FF FF FF 01")},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes stream = header() + recordA + record(r.body) + recordB;
    bool ok = false;
    EXPECT_EQ(readTexts(stream, stream.size(), &ok), (Texts{textA, textB}));
    EXPECT_TRUE(ok);
  }
}

TEST(SCodecSkipping, WhatEndsTheWalk) {
  struct Row {
    char const* what;
    Bytes tail;   // after record A
    Texts texts;
  } const rows[] = {
      {"record length 12", recordClaiming(12, Bytes(8, 0)) + recordB, {textA}},
      {"record length 0", recordClaiming(0, Bytes{}) + recordB, {textA}},
      {"record length 13", recordClaiming(13, Bytes(9, 0)) + recordB, {textA, textB}},
      {"zero slack", Bytes(16, 0), {textA}},
      {"three bytes left", hex("00 00 01"), {textA}},
      {"one byte left", hex("FF"), {textA}},
      {"length past the data, bad record", recordClaiming(0xFFFFFFFF, text("Garbage", true)) + recordB,
       {textA}},
      {"length past the data, sound record",
       recordClaiming(0xFFFFFFFF, knownKey(0x21, 3) + hex("01 07")), {textA, "vbiMaskKey,uint8=7"}},
      {"nothing", Bytes{}, {textA}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes stream = header() + recordA + r.tail;
    bool ok = false;
    EXPECT_EQ(readTexts(stream, stream.size(), &ok), r.texts);
    EXPECT_TRUE(ok);
  }
  // A string value with an inner zero reads up to it, and the walk goes on
  // inside the record: here "b", its zero and record A's first bytes make
  // a length past the data, which ends the walk.
  Bytes inner = header() + record(knownKey(0x41, 2) + hex("00 00 00 04 61 00 62 00")) + recordA;
  EXPECT_EQ(readTexts(inner), (Texts{"firstFrameKey,\"a\""}));
}

TEST(SCodecSkipping, WholeStreamRefusals) {
  bool ok = true;
  EXPECT_TRUE(readTexts(Bytes{}, 0, &ok).empty());
  EXPECT_FALSE(ok);
  Bytes eleven = header();
  eleven.pop_back();
  EXPECT_TRUE(readTexts(eleven, eleven.size(), &ok).empty());
  EXPECT_FALSE(ok);
  Bytes wrongMarker = text("UdvMarK", true) + Bytes(4, 0) + recordA;
  EXPECT_TRUE(readTexts(wrongMarker, wrongMarker.size(), &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(readTexts(header(), 12, &ok).empty());
  EXPECT_TRUE(ok);

  // Reading into a list that holds values only drops them from the list.
  StreamFixture f;
  UserDataString kept("k", "v");
  hiddenVector<UserDataValue*> list;
  list.push_back(&kept);
  Bytes stream = header() + recordA;
  ASSERT_TRUE(f.stream->deserialize(list, stream.data(), static_cast<unsigned>(stream.size())));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0], &kept);
  delete list[0];
}

// Every truncation of a sound stream: the values of the records that lie
// wholly inside the bytes given, and nothing past them.
TEST(SCodecHostile, EveryTruncation) {
  StreamFixture f;
  f.add(new ElemUdv<unsigned>(E::firstFrameKeyKind, 1));
  f.add(new UserDataString("title", "some text"));
  unsigned char const label[] = {6, 14, 43, 52, 1, 1};
  f.add(new UserDataBinary(BinaryKey::Key(label, 6), label, 6));
  KnownKey* expiry = new KnownKey(E::expiryKeyKind, E::expiryValueKind);
  f.add(new ComplexUdv<ExpiryTime>(expiry, makeExpiryTime(2030, 12, 31, 23, 59, 58)));
  f.add(new ElemUdv<double>(static_cast<UserDataKey*>(new StringKey("rate")), 29.97));
  f.add(new ElemUdv<signed char>(static_cast<UserDataKey*>(new BinaryKey(label, 2)), -5));
  Bytes full = f.write();
  Texts all = readTexts(full);
  ASSERT_EQ(all.size(), 6u);
  std::vector<size_t> ends;   // where each record ends
  for (size_t at = 12; at < full.size(); at += be32(full, at)) ends.push_back(at + be32(full, at));
  ASSERT_EQ(ends.size(), 6u);
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    bool ok = false;
    Texts got = readTexts(full, n, &ok);
    EXPECT_EQ(ok, n >= 12);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= n) ++whole;
    EXPECT_EQ(got, Texts(all.begin(), all.begin() + static_cast<long>(whole)));
  }
}

// Random bytes after a sound header, and random damage to a sound stream.
TEST(SCodecHostile, RandomBytes) {
  std::mt19937 rng(20240613);
  StreamFixture f;
  f.add(new ElemUdv<unsigned>(E::firstFrameKeyKind, 1));
  f.add(new UserDataString("title", "text"));
  f.add(new UserDataBinary("blob", reinterpret_cast<unsigned char const*>("\x01\x02\x03"), 3));
  f.add(new ElemUdv<long long>(E::firstFrameKeyKind == 2 ? "n" : "m", -7));
  Bytes sound = f.write();
  for (int i = 0; i < 3000; ++i) {
    Bytes data;
    if (i % 2) {
      data = header();
      size_t n = rng() % 160;
      for (size_t j = 0; j < n; ++j) data.push_back(static_cast<unsigned char>(rng()));
      // Plausible record lengths and key markers now and then.
      if (n >= 12 && rng() % 2) setBe32(data, 12, 13 + rng() % 40);
      if (n >= 20 && rng() % 2) {
        Bytes marker = text(rng() % 2 ? "StrngKy" : "KnownKy", true);
        std::copy(marker.begin(), marker.end(), data.begin() + 16);
      }
    } else {
      data = sound;
      for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
        data[12 + rng() % (data.size() - 12)] = static_cast<unsigned char>(rng());
      data.resize(data.size() - rng() % 8);
    }
    Texts got = readTexts(data);
    // No more values than records of the smallest size fit in the data.
    EXPECT_LE(got.size(), (data.size() - 12) / (4 + 12 + 2));
  }
}

// A key record longer than its 16-bit size field can describe is refused
// on writing; the values around it are written and read back.
TEST(SCodecHostile, KeysBeyondTheSizeField) {
  struct Row {
    bool binary;
    unsigned length;   // name characters or key bytes
    bool written;
  } const rows[] = {{false, 65522, true}, {false, 65523, false}, {false, 70000, false},
                    {true, 65523, true},  {true, 65524, false}};
  for (Row const& r : rows) {
    SCOPED_TRACE(std::to_string(r.length) + (r.binary ? " bytes" : " characters"));
    StreamFixture f;
    f.add(new ElemUdv<unsigned>(E::firstFrameKeyKind, 1));
    std::string name(r.length, 'n');
    Bytes key(r.length, 0xB5);
    UserDataKey* big = r.binary ? static_cast<UserDataKey*>(new BinaryKey(key.data(), r.length))
                                : new StringKey(name.c_str());
    f.add(new ElemUdv<unsigned char>(big, 9));
    f.add(new UserDataString("after", "x"));
    Bytes out = f.write();   // sized with the big record, which may then be left out
    Texts got = readTexts(out);
    ASSERT_EQ(got.size(), r.written ? 3u : 2u);
    EXPECT_EQ(got.front(), textA);
    EXPECT_EQ(got.back(), "stringKey=after,\"x\"");
    if (r.written) {
      EXPECT_EQ(got[1].size(), 18 + r.length * (r.binary ? 2 : 1));
    }
  }
}
