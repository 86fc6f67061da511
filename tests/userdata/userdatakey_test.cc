// Names of the user-data enumerations and the three kinds of key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "udtest_util.h"
#include "userdata/userdatakey.h"
#include "vxtest.h"

using udtest::Bytes;
using vxtest::LogCapture;
using udtest::operator+;
// Checks the translation between user-data enumerators and their names, and how known, string and
// binary keys are made from text, printed, compared, copied and stored. Helpers turn a key into a
// plain string or byte vector, so the expectations look at content and length and not at how the
// key holds them. Tests with many cases keep them in tables or lists of lengths. The test of
// concurrent first use needs a fresh process, because any earlier name lookup could already have
// built the tables.
typedef UserDataEnum E;

namespace {

// The text is copied into the returned string before the temporary from toString goes away at the
// end of the statement.
std::string keyText(UserDataKey const& key) { return key.toString().get(); }

// Returns an empty vector both for a key of another class and for a binary key without bytes. A
// test that has to tell these apart must check the class too.
Bytes binaryBytes(UserDataKey const* key) {
  BinaryKey const* b = dynamic_cast<BinaryKey const*>(key);
  if (!b) return Bytes();
  BinaryKey::Key k = b->getKey();
  return Bytes(k.data, k.data + k.size);
}

// Counts up from first and wraps after 255: with first 0x80, index 127 gives 0xFF and index 128
// gives 0x00. The 300-byte case therefore contains a zero byte, which a copy made as text would
// stop at.
Bytes sequence(unsigned n, unsigned char first) {
  Bytes b(n);
  for (unsigned i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
}

}  // namespace

TEST(UserDataEnumNames, TablesBothWays) {
  struct Row {
    E::ValueKind kind;
    char const* name;
  } const kinds[] = {
      {E::privateValueKind, "private"}, {E::uint8ValueKind, "uint8"},
      {E::uint16ValueKind, "uint16"},   {E::uint32ValueKind, "uint32"},
      {E::uint64ValueKind, "uint64"},   {E::int8ValueKind, "int8"},
      {E::int16ValueKind, "int16"},     {E::int32ValueKind, "int32"},
      {E::int64ValueKind, "int64"},     {E::float32ValueKind, "float32"},
      {E::float64ValueKind, "float64"}, {E::stringValueKind, "string"},
      {E::binaryValueKind, "binary"},   {E::expiryValueKind, "expiry"},
  };
  for (Row const& r : kinds) {
    EXPECT_STREQ(E::get(r.kind), r.name);
    EXPECT_EQ(E::getValueKind(r.name), r.kind) << r.name;
  }
  // Matches the fourteen rows above, so a kind added to the map without a row here fails the test.
  EXPECT_EQ(E::getValueKindMap().count(), 14);
  EXPECT_STREQ(E::get(static_cast<E::ValueKind>(0x13)), "?(0x13)");
  // Names are matched with their case. A failed lookup gives the same result as the valid name
  // "private", so the result alone does not tell the two apart.
  EXPECT_EQ(E::getValueKind("Float64"), E::privateValueKind);
  EXPECT_EQ(E::getValueKind(nullptr), E::privateValueKind);

  EXPECT_STREQ(E::get(E::stringKeyClass), "string");
  // Here an unlisted number gives a bare question mark, whereas an unlisted value kind also shows
  // its number in hex.
  EXPECT_STREQ(E::get(static_cast<E::KeyClass>(4)), "?");
  EXPECT_EQ(E::getKeyClass("binary"), E::binaryKeyClass);
  EXPECT_EQ(E::getKeyClass("nothing"), E::unknownKeyClass);
  EXPECT_STREQ(E::get(E::smpteKlvStreamType), "smpteKlv");
  EXPECT_EQ(E::getStreamType("simple"), E::simpleStreamType);
  EXPECT_STREQ(E::get(static_cast<E::StreamType>(3)), "?");

  EXPECT_EQ(E::getKnownKeyKindMap().count(), 23);
  EXPECT_STREQ(E::get(E::umidKeyKind), "umid");
  EXPECT_STREQ(E::get(E::proresCompressionIDKeyKind), "proresCompressionID");
  EXPECT_STREQ(E::get(static_cast<E::KeyKind>(99)), "?");
  EXPECT_EQ(E::getKeyKind("dnxhdCompressionID"), E::dnxhdCompressionIDKeyKind);
  EXPECT_EQ(E::getKeyKind("dvcPro"), E::unknownKeyKind);   // the property's spelling
}

// For numbers the low hex digit is the size in bytes and the high digit the family: 1 signed, 2
// unsigned, 3 floating. An unsigned short is thus 0x22 and a double 0x38. Text has the fixed kind
// 0x41.
TEST(UserDataEnumNames, ValueKindOfCTypes) {
  EXPECT_EQ(E::makeValueKind((unsigned char)1), 0x21u);
  EXPECT_EQ(E::makeValueKind((unsigned short)1), 0x22u);
  EXPECT_EQ(E::makeValueKind(1u), 0x24u);
  EXPECT_EQ(E::makeValueKind(1ull), 0x28u);
  EXPECT_EQ(E::makeValueKind((signed char)1), 0x11u);
  EXPECT_EQ(E::makeValueKind((short)1), 0x12u);
  EXPECT_EQ(E::makeValueKind(1), 0x14u);
  EXPECT_EQ(E::makeValueKind(1ll), 0x18u);
  EXPECT_EQ(E::makeValueKind(1.0f), 0x34u);
  EXPECT_EQ(E::makeValueKind(1.0), 0x38u);
  EXPECT_EQ(E::makeValueKind("x"), 0x41u);
  EXPECT_EQ(E::makeValueKind(true), 0x14u);   // bool takes the int form
}

// The name tables are built on first use; many threads reaching them first
// together all see complete tables.
TEST(UserDataEnumNames, ConcurrentFirstUse) {
  VXTEST_EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      // The counter t is captured by value because the loop goes on changing it while threads
      // start. The references stay valid since all threads are joined before the lambda returns.
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        for (int i = 0; i < 200; ++i) {
          // Besides the table lookups, each thread formats an unlisted kind of its own, from 0x70
          // to 0x7f; for t = 10 the text must be "?(0x7a)". A text buffer shared by the threads
          // could show another thread's digit.
          bool ok = E::getKeyKind("proresCompressionID") == E::proresCompressionIDKeyKind &&
                    std::strcmp(E::get(E::expiryValueKind), "expiry") == 0 &&
                    E::getStreamType("smpteKlv") == E::smpteKlvStreamType &&
                    E::getKeyClass("known") == E::knownKeyClass &&
                    std::strcmp(E::get(static_cast<E::ValueKind>(0x70 + t)),
                                (std::string("?(0x") + "7" + "0123456789abcdef"[t] + ")").c_str()) == 0;
          if (!ok) ++bad;
        }
      });
    }
    go = true;
    for (std::thread& th : threads) th.join();
    return bad.load() ? "inconsistent name lookups" : "";
  });
}

// The text is the name of the kind with "Key" added, so kind 99, whose name is "?", prints as
// "?Key". Binary keys print two lower-case hex digits for each byte.
TEST(KnownKeyText, PrintsKindName) {
  struct Row {
    unsigned kind;
    char const* text;
  } const rows[] = {{12, "umidKey"}, {1, "expiryKey"}, {22, "proresCompressionIDKey"},
                    {0, "unknownKey"}, {99, "?Key"}};
  for (Row const& r : rows)
    EXPECT_EQ(keyText(KnownKey(static_cast<E::KeyKind>(r.kind))), r.text) << r.kind;
  EXPECT_EQ(keyText(StringKey("Title")), "stringKey=Title");
  unsigned char const label[] = {0x06, 0x0E, 0x2B, 0x34};
  EXPECT_EQ(keyText(BinaryKey(label, 4)), "binaryKey=060e2b34");
  EXPECT_EQ(keyText(BinaryKey(nullptr, 0)), "binaryKey=");
}

TEST(KnownKeyText, PlainKeysHaveNoRecordForm) {
  KnownKey known(E::afdKeyKind);
  StringKey name("n");
  BinaryKey bytes(nullptr, 0);
  unsigned char buf[64];
  for (UserDataKey* key : std::vector<UserDataKey*>{&known, &name, &bytes}) {
    EXPECT_FALSE(key->serialize(buf, sizeof buf));
    EXPECT_FALSE(key->deserialize(buf, sizeof buf));
    // The largest unsigned value marks "no size". Code that adds it to a length unchecked wraps
    // round: 4 plus this value is 3.
    EXPECT_EQ(key->getSerialSize(), 0xFFFFFFFFu);
  }
}

TEST(UserDataKeyCreate, FromTypeWordAndText) {
  enum Expect { none, known, string, binary };
  // Binary text is read in pairs of digits, and a missing last digit counts as 0: "0x1f2" loses
  // its prefix and gives 1F 20. Only a lower-case "0x" is a prefix. "0X1f" is read as the pairs
  // "0X" and "1f", and since X counts as 0 the result is 00 1F.
  struct Row {
    char const* type;
    char const* text;
    Expect expect;
    unsigned kind;      // known keys
    Bytes bytes;        // string names and binary keys
    char const* log;    // error logged, or null
  } const rows[] = {
      {"known", "unknown", none, 0, {}, "no known key type \"unknown\"\n"},
      {"known", "nosuch", none, 0, {}, "no known key type \"nosuch\"\n"},
      {"known", "afd", known, 11, {}, nullptr},
      {"binary", "0x1f2", binary, 0, udtest::hex("1F 20"), nullptr},
      {"binary", "0X1f", binary, 0, udtest::hex("00 1F"), nullptr},
      {"binary", "", binary, 0, {}, nullptr},
      {"binary", "0x", binary, 0, {}, nullptr},
      {"binary", "0g", binary, 0, udtest::hex("00"), nullptr},
      {"string", "\\@nam", string, 0, udtest::hex("A9 6E 61 6D"), nullptr},
      {"string", "\\@day", string, 0, udtest::hex("A9") + udtest::text("day"), nullptr},
      {"string", "\\day", string, 0, udtest::text("\\day"), nullptr},
      {"string", "Title", string, 0, udtest::text("Title"), nullptr},
      {"STRING", "x", none, 0, {}, "unknown key type: STRING\n"},
      {nullptr, "x", none, 0, {}, "unknown key type: (null)\n"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(std::string(r.type ? r.type : "null") + "/" + r.text);
    // Has to exist before create is called, to catch what that call logs.
    LogCapture log;
    AutoPtr<UserDataKey> key(UserDataKey::create(r.type, r.text));
    if (r.log) {
      EXPECT_TRUE(log.has(r.log)) << log.text();
    }
    if (r.expect == none) {
      EXPECT_EQ(key.get(), nullptr);
      continue;
    }
    ASSERT_NE(key.get(), nullptr);
    // Text names only the key, so the value kind is still the private one.
    EXPECT_EQ(key->getValueKind(), E::privateValueKind);
    switch (r.expect) {
      case known:
        ASSERT_NE(key->getKnownKey(), nullptr);
        EXPECT_EQ(key->getKnownKey()->getKind(), r.kind);
        break;
      // A leading backslash and at sign together become the single byte A9, which makes four bytes
      // of the "nam" row. In the "\day" row there is no at sign, and the backslash stays.
      case string: {
        ASSERT_TRUE(key->isStringKey());
        char const* name = key->getStringKey()->getName();
        // Converting to unsigned char matters for A9, which is negative where plain char is
        // signed.
        EXPECT_EQ(Bytes(name, name + std::strlen(name)), r.bytes);
        break;
      }
      default:
        EXPECT_EQ(key->getClass(), E::binaryKeyClass);
        EXPECT_EQ(binaryBytes(key.get()), r.bytes);
    }
  }
}

// A character that is no hex digit counts as a 0 digit and does not end the number, so "-1" is 0
// followed by 1. The result has 64 bits: of seventeen digits the leading 1 is shifted out and
// sixteen f digits remain.
TEST(UserDataKeyCreate, HexNumbers) {
  EXPECT_EQ(UserDataKey::getHexBytes("10"), 16u);
  EXPECT_EQ(UserDataKey::getHexBytes("-1"), 1u);
  EXPECT_EQ(UserDataKey::getHexBytes("0xFF"), 255u);
  EXPECT_EQ(UserDataKey::getHexBytes("0XFF"), 255u);   // "X" counts as 0
  EXPECT_EQ(UserDataKey::getHexBytes("1ffffffffffffffff"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(UserDataKey::getHexBytes(nullptr), 0u);
}

TEST(StringKeyCompare, ClassAndContentNotValueKind) {
  StringKey title("Title"), lower("title"), titleU32("Title", E::uint32ValueKind);
  // This name is the same text that the known afd key prints, so comparing keys by their printed
  // form would wrongly make the two equal.
  StringKey afdName("afdKey");
  KnownKey afd(E::afdKeyKind), afdU8(E::afdKeyKind, E::uint8ValueKind), umid(E::umidKeyKind);
  // The second array is the first plus a zero byte, so the keys differ only if the length is
  // compared as well. Both orders are tried below, as a check of only the left key's length would
  // miss one of them.
  unsigned char const b1[] = {1, 2}, b2[] = {1, 2, 0};
  BinaryKey bin(b1, 2), binLonger(b2, 3), binKind(b1, 2, E::stringValueKind);
  UserDataKey const& t = title;
  EXPECT_FALSE(t == lower);
  EXPECT_TRUE(t == titleU32);
  EXPECT_FALSE(static_cast<UserDataKey const&>(afd) == afdName);
  EXPECT_FALSE(static_cast<UserDataKey const&>(afdName) == afd);
  EXPECT_TRUE(static_cast<UserDataKey const&>(afd) == afdU8);
  EXPECT_FALSE(static_cast<UserDataKey const&>(afd) == umid);
  EXPECT_TRUE(static_cast<UserDataKey const&>(bin) == binKind);
  EXPECT_FALSE(static_cast<UserDataKey const&>(bin) == binLonger);
  EXPECT_FALSE(static_cast<UserDataKey const&>(binLonger) == bin);
  EXPECT_EQ(title.getStringKey(), &title);
  EXPECT_EQ(title.getKnownKey(), nullptr);
  EXPECT_EQ(afd.getStringKey(), nullptr);
  EXPECT_FALSE(bin.isStringKey());
}

// Names and key bytes live inside the key up to 31 bytes, on the heap
// beyond: both sides of the edge keep their bytes exactly.
TEST(BinaryKeyStorage, LengthsAroundInlineEdge) {
  for (unsigned n : {0u, 1u, 31u, 32u, 33u, 64u, 300u}) {
    SCOPED_TRACE(n);
    Bytes b = sequence(n, 0x80);
    BinaryKey key(b.data(), n, E::binaryValueKind);
    EXPECT_EQ(binaryBytes(&key), b);
    AutoPtr<UserDataKey> copy(key.clone());
    EXPECT_EQ(binaryBytes(copy.get()), b);
    EXPECT_EQ(copy->getValueKind(), E::binaryValueKind);
    EXPECT_TRUE(*copy == key);
    // One byte more than before: for n = 31 this moves the key from inline storage to the heap.
    // The clone must keep the old bytes, so it cannot share storage with the key.
    Bytes other = sequence(n + 1, 3);
    key.setKey(other.data(), n + 1);
    EXPECT_EQ(binaryBytes(&key), other);
    EXPECT_FALSE(*copy == key);
    // Goes back to the shorter length, for n = 31 from 32 bytes to 31, with bytes that belong to
    // another key.
    key.setKey(dynamic_cast<BinaryKey&>(*copy).getKey());
    EXPECT_TRUE(*copy == key);
    // A key set from its own bytes keeps them.
    key.setKey(key.getKey());
    // The source was the key's own storage, so setKey must not free or overwrite it before the
    // bytes are copied.
    EXPECT_EQ(binaryBytes(&key), b);
  }
}

TEST(StringKeyStorage, LengthsAroundInlineEdge) {
  for (unsigned n : {0u, 30u, 31u, 32u, 33u, 200u}) {
    SCOPED_TRACE(n);
    std::string name(n, 'k');
    // A different last character makes a name cut short or shifted by one stand out. The empty
    // name has no last character to change.
    if (n) name[n - 1] = 'z';
    StringKey key(name.c_str(), E::uint16ValueKind);
    AutoPtr<UserDataKey> copy(key.clone());
    EXPECT_EQ(std::string(copy->getStringKey()->getName()), name);
    EXPECT_EQ(copy->getValueKind(), E::uint16ValueKind);
    // The argument lives in a temporary string that is gone after this statement, so setName has
    // to copy it.
    key.setName((name + "!").c_str());
    EXPECT_EQ(std::string(key.getName()), name + "!");
    EXPECT_FALSE(*copy == key);
    key.setName(copy->getStringKey()->getName());
    EXPECT_TRUE(*copy == key);
    // A null name is taken as the empty name, and getName still returns a valid string.
    key.setName(nullptr);
    EXPECT_STREQ(key.getName(), "");
  }
}
