// UMF user data: records and keys read and written, pairing in either
// order, named values made and removed, sets copied, and the limits of
// names, values and ids.
#include <gtest/gtest.h>

#include <cstring>

#include "gxfmeta_testutil.h"

namespace umfuserdata_test {

using namespace gxfmetatest;
using UserData = UmfPacket::UserData;
using UserDataKey = UmfPacket::UserDataKey;
using UserDataSet = UmfPacket::UserDataSet;
using GxfKey = UmfPacket::GxfKey;

// The records of the bytes, decoded one after the other into the set.
OpResult addAll(UserDataSet& set, Bytes const& bytes) {
  Held h(bytes);
  // Decoding takes each record out of the buffer, so the loop ends when nothing is held. A failed
  // decode or a refused record ends it early, and records added before that stay in the set.
  while (h.buf.nOccupied()) {
    OpResult r;
    AutoPtr<UserData> rec = UserData::decode(h.buf, h.buf.nOccupied(), r);
    // A null record means the decode failed, and r then carries the reason to the caller.
    if (!rec.get()) return r;
    r = set.addUserData(rec);
    if (!r) return r;
  }
  return OpResult();
}

Bytes encodeSet(UserDataSet const& set) {
  // The 64 spare bytes give an encoder room to write more than size() announces, so the excess
  // would show up in the compared bytes and not as a lack of room.
  Bytes b(set.size() + 64);
  GxfBuffer out(b.data(), static_cast<unsigned>(b.size()), GxfBuffer::Empty);
  OpResult r = set.encode(out);
  EXPECT_TRUE(r) << vxtest::textOf(r);
  b.resize(out.nOccupied());
  return b;
}

// The record's number holds the kind above the low 16 bits and the id within them. Id 3 gives
// 0x70003 here and 0x80003 in valueRecord, and the shared id 3 is what pairs the two.
Bytes keyRecord(unsigned id, std::string const& name, unsigned valueSize = 4) {
  return userRecord(0x70000 + id, keyPayload(name, "uint32", valueSize));
}
Bytes valueRecord(unsigned id, Bytes value) {
  // A value is followed by two zero bytes that its length does not count. Four value bytes make a
  // payload of 6 and, with the 16-byte header, a record of 22.
  value.insert(value.end(), 2, 0);
  return userRecord(0x80000 + id, value);
}

TEST(UmfUserData, ValueBeforeItsKeyPairs) {
  UserDataSet set;
  Bytes b = valueRecord(3, {9, 8, 7, 6});
  Bytes k = keyRecord(3, "Take");
  b.insert(b.end(), k.begin(), k.end());
  ASSERT_TRUE(addAll(set, b));
  // Both records must end in one item, since the key that comes second joins the waiting value and
  // opens no pair of its own.
  ASSERT_EQ(set.nItems(), 1u);
  UmfPacket::UserDataPair const& p = set.elemAt(0);
  EXPECT_TRUE(p.isComplete());
  EXPECT_STREQ(p.getKey(), "Take");
  EXPECT_EQ(p.getValueType(), userDataUint32);
  EXPECT_EQ(p.getValueLength(), 4u);
  EXPECT_EQ(p.getValue()[0], 9);
  EXPECT_TRUE(set.isIdInUse(3));
  // Just id 3 is taken, so the search for a free id still starts with 0.
  EXPECT_EQ(set.getNextKeyId(), 0);
  // Written back key first.
  Bytes want = k;
  Bytes v = valueRecord(3, {9, 8, 7, 6});
  want.insert(want.end(), v.begin(), v.end());
  // The records went in value first, so equality with key then value shows that the order of
  // writing comes from the pair and not from the order of reading.
  EXPECT_EQ(encodeSet(set), want);
}

TEST(UmfUserData, ADuplicateKeyIdWarnsAndTheValueJoinsTheFirst) {
  vxtest::LogCapture log;
  UserDataSet set;
  Bytes b = keyRecord(1, "First");
  // The value comes after both keys, so it has two pairs with id 1 to choose from, and the checks
  // below show that it goes to the first.
  for (Bytes const& r : {keyRecord(1, "Second"), valueRecord(1, {5, 5, 5, 5})}) b.insert(b.end(), r.begin(), r.end());
  ASSERT_TRUE(addAll(set, b));
  // The second key is kept as an item of its own although its id is taken. The duplicate is
  // reported in the log and does not make the adding fail.
  ASSERT_EQ(set.nItems(), 2u);
  EXPECT_TRUE(log.has("GxfKey(0x70001 type=key) is already in use\n"));
  EXPECT_TRUE(set.elemAt(0).isComplete());
  EXPECT_STREQ(set.elemAt(0).getKey(), "First");
  EXPECT_FALSE(set.elemAt(1).isComplete());
  // A pair without its value answers with an empty name and type 15, even though its key record
  // holds the name "Second" and the type uint32.
  EXPECT_STREQ(set.elemAt(1).getKey(), "");
  EXPECT_EQ(set.elemAt(1).getValueType(), 15u);
}

TEST(UmfUserData, RecordAndKeySizes) {
  struct Row {
    char const* name;
    Bytes bytes;
    unsigned avail;   // 0: the bytes held
    int code;
  };
  // Header 16 and payload 2 make 18 bytes, which leaves no value byte before the two closing
  // zeros. The smallest value record taken is 19 bytes, as in ok below.
  Bytes eighteen = userRecord(0x80000, {1, 0});
  Bytes longKey = keyPayload("A", "int", 4);
  longKey.push_back(0);
  // A key payload must be 282 bytes exactly. One byte taken off or added gives the 281 and 283 of
  // the first two rows.
  Bytes shortKey = keyPayload("A", "int", 4);
  shortKey.pop_back();
  Bytes ok = valueRecord(0, {1});
  Row const rows[] = {
      {"key payload 281", userRecord(0x70000, shortKey), 0, GxfOpSubsystem::badDecodeSize},
      {"key payload 283", userRecord(0x70000, longKey), 0, GxfOpSubsystem::badDecodeSize},
      {"record of 18", eighteen, 0, GxfOpSubsystem::umfUserDataError},
      {"under a header", Bytes(15, 0), 0, GxfOpSubsystem::umfUserDataError},
      {"longer than allowed", ok, 18, GxfOpSubsystem::umfUserDataError},
      {"longer than held", Bytes(ok.begin(), ok.end() - 1), 19, GxfOpSubsystem::umfUserDataError},
      {"exactly allowed", ok, 19, 0},
  };
  for (Row const& r : rows) {
    Held h(r.bytes);
    OpResult res;
    // The second argument limits the record's length apart from what the buffer holds. The row
    // with limit 18 holds all 19 bytes and still fails, while the row with limit 19 fails because
    // only 18 bytes are held.
    AutoPtr<UserData> rec = UserData::decode(h.buf, r.avail ? r.avail : h.buf.nOccupied(), res);
    EXPECT_EQ(res.getCode(), r.code) << r.name;
    // A record comes back exactly when the code is 0, so callers may test either the pointer or
    // the result.
    EXPECT_EQ(rec.get() != nullptr, r.code == 0) << r.name;
    res.discard();
  }
}

TEST(UmfUserData, MakingANamedValue) {
  UserDataSet set;
  unsigned char v[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // The track character and the encoding reach the file in the record header, where bytes 8 and 9
  // are checked below as '0' and 'M'.
  UmfTrackNum trk(encodingMpeg2Sd, '0');
  ASSERT_TRUE(set.addUserData("Clip%Name", trk, userDataBinary, v, 4));
  ASSERT_EQ(set.nItems(), 1u);
  // The key takes 16 + 282 = 298 bytes and the value 16 + 4 + 2 = 22, together 320.
  EXPECT_EQ(set.size(), 320u);
  UmfPacket::UserDataPair const& p = set.elemAt(0);
  EXPECT_EQ(p.getKeyRecord()->getLength(), 298u);
  EXPECT_EQ(p.getKeyRecord()->getKey().get(), 0x70000u);
  EXPECT_EQ(p.getKeyRecord()->getValueSize(), 4u);
  EXPECT_EQ(p.getValueRecord()->getLength(), 22u);
  EXPECT_EQ(p.getValueRecord()->getKey().get(), 0x80000u);
  Bytes b = encodeSet(set);
  ASSERT_EQ(b.size(), 320u);
  // The key's texts at their places, the value and its two zeros.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[16 + 20])), "Vexmar Media Subsystem");
  // Offsets count from the start of the payload, after the 16-byte header. Building a string from
  // the pointer stops at the first zero, so each of these checks also needs the text to be
  // terminated.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[16 + 52])), "userdata");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[16 + 84])), "Binary");
  // The name's field runs from 164 up to the next text at 244. That is 80 bytes, so a name has at
  // most 79 characters and its zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[16 + 164])), "Clip%Name");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[16 + 244])), "1");
  // The value's payload starts after the whole key record and the value's own header, at 298 + 16
  // = 314, and its six bytes run to the end at 320.
  EXPECT_EQ(Bytes(b.begin() + 298 + 16, b.end()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0, 0}));
  EXPECT_EQ(b[8], '0');
  EXPECT_EQ(b[9], 'M');
  // Read back, the set is the same.
  UserDataSet again;
  ASSERT_TRUE(addAll(again, b));
  EXPECT_TRUE(again.isEqual(set));
  EXPECT_EQ(again.elemAt(0).getValueType(), userDataBinary);
  EXPECT_STREQ(again.elemAt(0).getKey(), "Clip%Name");
}

TEST(UmfUserData, CopiesCompareAndEncodeAlike) {
  UserDataSet set;
  unsigned char v[3] = {1, 2, 3};
  // The set is empty, so this value takes id 0. The records read below use 4 and 9 and do not meet
  // it.
  ASSERT_TRUE(set.addUserData("A", UmfTrackNum(), userDataByte, v, 3));
  Bytes read = keyRecord(4, "Read");
  for (Bytes const& r : {valueRecord(4, {1, 1, 1, 1}), valueRecord(9, {2, 2, 2, 2}), userRecord(0x90001, {7, 7, 7})})
    read.insert(read.end(), r.begin(), r.end());
  ASSERT_TRUE(addAll(set, read));
  EXPECT_EQ(set.nItems(), 4u);   // A, Read, a lone value, an unknown kind
  UserDataSet copy;
  ASSERT_TRUE(copy.copy(set));
  EXPECT_TRUE(copy.isEqual(set));
  EXPECT_EQ(encodeSet(copy), encodeSet(set));
  // Ids in use must come over with the copy, or a value added to the copy later could be given an
  // id that one of its records already has.
  for (unsigned id : {0u, 4u, 9u}) EXPECT_TRUE(copy.isIdInUse(static_cast<unsigned short>(id)));
  EXPECT_FALSE(copy.isIdInUse(1));   // the unknown kind takes no id
  // The unknown kind is written back as read.
  Bytes all = encodeSet(set);
  Bytes unknown = userRecord(0x90001, {7, 7, 7});
  // The unknown record was added last and is written last, so the tail of the output, 16 + 3 = 19
  // bytes, must be that record.
  EXPECT_EQ(Bytes(all.end() - unknown.size(), all.end()), unknown);
}

// A key read from a file, with a vendor text that fills its field without
// a terminator and kept bytes of its own, is written back byte for byte.
TEST(UmfUserData, AKeyFromAFileReencodesByteForByte) {
  Bytes rec = userRecord(0x70002, keyPayload("Scene", "i4", 4, std::string(32, 'V')));
  // The byte is changed in the finished header, so the key must keep it from decoding to encoding
  // for the comparison with rec to hold.
  rec[10] = 9;   // a sequence number
  Held h(rec);
  OpResult r;
  AutoPtr<UserData> key = UserData::decode(h.buf, h.buf.nOccupied(), r);
  ASSERT_TRUE(key.get());
  ASSERT_TRUE(key->isKey());
  // The cast is sound because isKey() was asserted just before.
  UserDataKey const& k = static_cast<UserDataKey const&>(*key);
  EXPECT_EQ(k.getValueType(), userDataInt32);
  EXPECT_EQ(std::string(k.getName()), "Scene");
  Bytes out(400);
  GxfBuffer o(out.data(), 400, GxfBuffer::Empty);
  ASSERT_TRUE(key->encode(o));
  out.resize(o.nOccupied());
  // The type text "i4" is understood as int32 but must come back as "i4". An encoder that made the
  // text anew from the type would fail here.
  EXPECT_EQ(out, rec);
  UserDataKey copy(k);
  EXPECT_TRUE(copy.isEqual(k));
}

TEST(UmfUserData, ValuesThatCannotBeWrittenOrReadBackAreRefused) {
  NoteSink notes;
  UserDataSet set;
  unsigned char v[2] = {1, 2};
  struct Row {
    char const* name;
    std::string key;
    unsigned char const* data;
    unsigned n;
    int code;
  } const rows[] = {
      {"a name of 79", std::string(79, 'n'), v, 2, 0},
      {"a name of 80", std::string(80, 'n'), v, 2, GxfOpSubsystem::badEncodeData},
      {"no data", "x", nullptr, 2, GxfOpSubsystem::internalError},
      {"an empty value", "x", v, 0, GxfOpSubsystem::internalError},
  };
  for (Row const& r : rows) {
    unsigned before = set.nItems();
    OpResult res = set.addUserData(r.key.c_str(), UmfTrackNum(), userDataString, r.data, r.n);
    EXPECT_EQ(res.getCode(), r.code) << r.name;
    // A refused value must leave the set as it was, so the count grows by one only in the row
    // whose code is 0.
    EXPECT_EQ(set.nItems(), before + (r.code ? 0 : 1)) << r.name;
    res.discard();
  }
  EXPECT_EQ(set.addUserData(nullptr, UmfTrackNum(), userDataString, v, 2).getCode(), GxfOpSubsystem::internalError);
  // The 79-character name reads back whole.
  UserDataSet again;
  ASSERT_TRUE(addAll(again, encodeSet(set)));
  // 79 characters and a zero fill the 80-byte name field exactly, so this is the longest name that
  // comes back whole.
  EXPECT_EQ(std::string(again.elemAt(0).getKey()), std::string(79, 'n'));
}

TEST(UmfUserData, NoIdLeftRefusesAValue) {
  UserDataSet set;
  for (unsigned id = 0; id < UserDataSet::kIds; ++id) set.addKey(GxfKey(GxfKey::keyKind, static_cast<unsigned short>(id)));
  // With each id below kIds taken there is none to give, and 65535 is the answer that says so.
  EXPECT_EQ(set.getNextKeyId(), 65535);
  unsigned char v = 1;
  OpResult r = set.addUserData("x", UmfTrackNum(), userDataByte, &v, 1);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::internalError);
  // Keys entered through addKey() occupy ids without making items, so the count is still 0 and the
  // refused value has added nothing.
  EXPECT_EQ(set.nItems(), 0u);
  r.discard();
}

TEST(UmfUserData, RemovingByName) {
  UserDataSet set;
  unsigned char v = 1;
  // The three values take the ids 0, 1 and 2 in this order, and the same name may be used twice.
  for (char const* name : {"a", "b", "a"}) ASSERT_TRUE(set.addUserData(name, UmfTrackNum(), userDataByte, &v, 1));
  // A name that is not there is no error: the call succeeds and the set stays the same.
  EXPECT_TRUE(set.removeUserData("missing"));
  EXPECT_EQ(set.nItems(), 3u);
  // One call removes one value, the first of that name. Of a(0), b(1), a(2) there remain b(1) and
  // a(2), which keep their ids.
  EXPECT_TRUE(set.removeUserData("a"));
  ASSERT_EQ(set.nItems(), 2u);
  EXPECT_STREQ(set.elemAt(0).getKey(), "b");
  EXPECT_STREQ(set.elemAt(1).getKey(), "a");
  EXPECT_EQ(set.elemAt(1).getPairKey().getId(), 2);
  EXPECT_EQ(set.getNextKeyId(), 0);   // the freed id comes first
  EXPECT_TRUE(set.removeUserData("A"));   // case counts
  EXPECT_EQ(set.nItems(), 2u);
}

TEST(UmfUserData, ValueTypeTexts) {
  for (unsigned t = 0; t < 15; ++t) {
    UserDataKey k("n", GxfKey(GxfKey::keyKind, 0), UmfTrackNum(), static_cast<UmfUserDataType>(t), 1);
    // The constructor is given the type as a number, and each of the types 0 to 14 must be
    // answered unchanged. 15 is left out because it stands for a text that names no known type.
    EXPECT_EQ(k.getValueType(), t);
  }
  struct Row {
    char const* text;
    unsigned type;
  } const rows[] = {{"i4", 1}, {"R8", 5}, {"boolean", 6}, {"DateTime", 7}, {"int64", 13}, {"bogus", 15}, {"", 15}};
  for (Row const& r : rows) {
    UserDataSet set;
    ASSERT_TRUE(addAll(set, userRecord(0x70000, keyPayload("n", r.text, 1)))) << r.text;
    // The key record is asked and not the pair, because a pair without a value answers 15 whatever
    // its key says.
    EXPECT_EQ(static_cast<UserDataKey const*>(set.elemAt(0).getKeyRecord())->getValueType(), r.type) << r.text;
  }
}

}  // namespace umfuserdata_test
