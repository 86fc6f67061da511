// User-data values: texts, making values from words, copies, keys and
// serial numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "udtest_util.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

using vxtest::LogCapture;
// Checks single values: how they are made from four words, printed, copied, given another key and
// numbered. Many checks compare toString's text, which joins key and data, so one comparison
// covers both; dynamic_cast shows the concrete class where that matters. Debug output is switched
// on through a scoped object that puts the old setting back. The serial counter is shared by the
// whole process, so its first number is tested in a process of its own.
typedef UserDataEnum E;

namespace {

std::string textOf(UserDataValue const* value) { return value->toString().get(); }

}  // namespace

TEST(UserDataValueCreate, FromFourWords) {
  // Integer words are read as hexadecimal and cut to the target width: uint_8 "10" is 16, uint_16
  // "0x1ffff" keeps its low 16 bits and gives 65535, and int_16 "8000" sets the sign bit and gives
  // -32768. "zz" has no hex digits and gives a value of 0, not a failure.
  struct Row {
    char const* keyType;
    char const* keyText;
    char const* valueType;
    char const* valueText;
    char const* text;   // the value's text; null when no value is made
    // Looked for as a part of the log. Null means that the log is not checked, not that it must be
    // empty.
    char const* log;    // error logged, or null
  } const rows[] = {
      {"string", "title", "string", "Hello", "stringKey=title,\"Hello\"", nullptr},
      {"known", "afd", "uint_8", "10", "afdKey,uint8=16", nullptr},
      {"known", "expiry", "expiry", "2013/2/28 23:5:9", "expiryKey,expiry=2013/2/28 23:05:09",
       nullptr},
      {"string", "pos", "WLOC", "12x34", "stringKey=pos,12x34", nullptr},
      {"string", "pos", "wloc", "-3x 7", "stringKey=pos,-3x7", nullptr},
      {"string", "pos", "WLOC", "12,34", nullptr, "can't parse WLOC; should be x,y\n"},
      {"binary", "0102", "binary", "00ff", "binaryKey=0102,binary=0x00ff0", nullptr},
      {"string", "x", "int_128", "1", nullptr, "unknown value type: int_128\n"},
      {"known", "bogus", "string", "x", nullptr, "no known key type \"bogus\"\n"},
      {"string", "d", "expiry", "2013-2-28 1:2:3", nullptr,
       "can't parse expiry; should be y/m/d h:m:s\n"},
      {"string", "n", "int_8", "-1", "stringKey=n,int8=1", nullptr},
      {"string", "n", "int_8", "ff", "stringKey=n,int8=-1", nullptr},
      {"string", "n", "uint_16", "0x1ffff", "stringKey=n,uint16=65535", nullptr},
      {"string", "n", "int_16", "8000", "stringKey=n,int16=-32768", nullptr},
      {"string", "n", "uint_32", "zz", "stringKey=n,uint32=0", nullptr},
      {"string", "n", "int_32", "ffffffff", "stringKey=n,int32=-1", nullptr},
      {"string", "n", "int_64", "7fffffffffffffff", "stringKey=n,int64=9223372036854775807",
       nullptr},
      {"string", "n", "uint_64", "100", "stringKey=n,uint64=256", nullptr},
      {"string", "Hi", "binary", "4869", "stringKey=Hi,binary=\"Hi\"", nullptr},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(std::string(r.keyText) + "/" + r.valueType + "/" + r.valueText);
    // A new capture for each row, so that a message from an earlier row cannot satisfy this one.
    LogCapture log;
    // A failure after the key was made destroys the key (LeakSanitizer
    // would report it otherwise).
    AutoPtr<UserDataValue> value(UserDataValue::create(r.keyType, r.keyText, r.valueType,
                                                       r.valueText));
    if (r.log) {
      EXPECT_TRUE(log.has(r.log)) << log.text();
    }
    if (!r.text) {
      EXPECT_EQ(value.get(), nullptr);
      continue;
    }
    ASSERT_NE(value.get(), nullptr);
    EXPECT_EQ(textOf(value.get()), r.text);
  }
}

TEST(UserDataValueCreate, KindsWrittenIntoKeys) {
  AutoPtr<UserDataValue> afd(UserDataValue::create("known", "afd", "uint_8", "10"));
  EXPECT_EQ(afd->getKind(), E::uint8ValueKind);
  EXPECT_EQ(afd->getKey()->getKnownKey()->getKind(), E::afdKeyKind);
  // The cast succeeds only if create chose unsigned char as the element type for uint_8.
  EXPECT_EQ(dynamic_cast<ElemUdv<unsigned char>*>(afd.get())->getDataRef(), 16);
  AutoPtr<UserDataValue> loc(UserDataValue::create("string", "p", "WLOC", "1x2"));
  EXPECT_EQ(loc->getKind(), E::privateValueKind);   // no codec serves it
  AutoPtr<UserDataValue> expiry(UserDataValue::create("string", "e", "expiry", "2020/1/2 3:4:5"));
  EXPECT_EQ(expiry->getKind(), E::expiryValueKind);
  // Refers into the value, so expiry must outlive t.
  ExpiryTime const& t = dynamic_cast<ComplexUdv<ExpiryTime>*>(expiry.get())->getDataRef();
  EXPECT_EQ(t.year, 2020);
  EXPECT_EQ(t.second, 5);
}

TEST(UserDataValueText, DataByValueKind) {
  unsigned char unprintable[40];
  for (unsigned i = 0; i < 40; ++i) unprintable[i] = static_cast<unsigned char>(i);
  std::string first32 = "0x";
  // Adds two hex digits for each byte from 0 to 31: byte 9 gives 09, byte 31 gives 1f. The
  // expected text stops there, so bytes 32 to 39 of forty do not show.
  for (unsigned i = 0; i < 32; ++i) first32 += (i < 16 ? "0" : "1") + std::string(1, "0123456789abcdef"[i % 16]);
  unsigned char const crlf[] = {'a', '\r', '\n'};
  UserDataBinary forty(BinaryKey::Key(), unprintable, 40);
  UserDataBinary thirtyTwo(BinaryKey::Key(), unprintable, 32);
  UserDataBinary lines("t", crlf, 3);
  // Null data makes an empty value whatever the length says; the 5 must not lead to a read.
  UserDataBinary empty("e", nullptr, 5);
  ElemUdv<bool> flag("flag", true);
  ElemUdv<float> f(static_cast<UserDataKey*>(new StringKey("f")), 1.5f);
  ElemUdv<double> d(static_cast<UserDataKey*>(new StringKey("d")), -0.25);
  ElemUdv<char const*> pointer(static_cast<UserDataKey*>(new StringKey("p")), "text");
  ElemUdv<unsigned> frame(E::firstFrameKeyKind, 7);
  // Without a key the kind is private and the text falls back to raw bytes: the short 3 begins 03
  // 00, low byte first.
  ElemUdv<short> unkeyed(static_cast<UserDataKey*>(nullptr), 3);
  // 70000 - 65536 = 4464 is what 16 bits keep; -2 fits and stays as it is.
  ComplexUdv<InternalWinLoc> loc("pos", InternalWinLoc(70000, -2));   // cut to 16 bits
  struct Row {
    UserDataValue const* value;
    std::string text;
  } const rows[] = {
      {&forty, "binaryKey=,binary=" + first32 + "...0"},
      {&thirtyTwo, "binaryKey=,binary=" + first32 + "...0"},
      {&lines, "stringKey=t,binary=\"a\r\n\""},
      {&empty, "stringKey=e,binary=\"\""},
      {&flag, "stringKey=flag,int32=1"},
      {&f, "stringKey=f,float32=1.5"},
      {&d, "stringKey=d,float64=-0.25"},
      {&pointer, "stringKey=p,string=???0"},
      {&frame, "firstFrameKey,uint32=7"},
      {&unkeyed, "key:null,=0x03000"},
      {&loc, "stringKey=pos,4464x-2"},
  };
  for (Row const& r : rows) EXPECT_EQ(textOf(r.value), r.text);
  EXPECT_EQ(unkeyed.getKind(), E::privateValueKind);
  EXPECT_EQ(unkeyed.getKeyClass(), E::unknownKeyClass);
}

TEST(UserDataValueText, StringValuesAndHiddenUmids) {
  UserDataString title("title", "Hello");
  UserDataString umid(E::umidKeyKind, "060a2b34");
  UserDataString keyless(static_cast<UserDataKey*>(nullptr), "x");
  EXPECT_EQ(textOf(&title), "stringKey=title,\"Hello\"");
  EXPECT_EQ(textOf(&umid), "umidKey,\"060a2b34\"");
  EXPECT_EQ(textOf(&keyless), "key: null,\"x\"");
  {
    // Hiding goes by the key: the umid value's text is suppressed while the title's text stays the
    // same.
    vxtest::DebugValue hide(genericUmidDbg, 1);
    EXPECT_EQ(textOf(&umid), "umidKey,\"<suppressed for validation>\"");
    EXPECT_EQ(textOf(&title), "stringKey=title,\"Hello\"");
  }
  EXPECT_EQ(umid.getKind(), E::stringValueKind);
}

TEST(UserDataValueText, LifeLinesUnderValueCtorBit) {
  LogCapture log;
  // Bit 4 brings the ctor and dtor lines and also puts the serial number in front of toString's
  // text, so the plain texts expected by other tests need it off.
  vxtest::DebugValue bits(userDataChanges, 1u << 4);
  AutoPtr<UserDataValue> value(new UserDataString("n", "v"));
  unsigned serial = value->getSerialNum();
  EXPECT_EQ(textOf(value.get()), "UDV(#" + std::to_string(serial) + "),stringKey=n,\"v\"");
  // Destroys the value now, so that its dtor line is in the log before the checks.
  value = nullptr;
  AutoPtr<UserDataValue> keyless(new ElemUdv<int>(static_cast<UserDataKey*>(nullptr), 1));
  keyless = nullptr;
  std::string s = serial ? std::to_string(serial) : "";
  EXPECT_TRUE(log.has("UDV(#" + s + "),ctor,stringKey=n\n")) << log.text();
  EXPECT_TRUE(log.has("UDV(#" + s + "),dtor,stringKey=n\n")) << log.text();
  EXPECT_TRUE(log.has("),ctor,nil\n")) << log.text();
}

TEST(UserDataValueCopy, ClonesKeepKeyKindAndData) {
  // With the ending null, 63 characters take 64 bytes and 64 take 65, so the texts lie on either
  // side of that size.
  std::string t63(63, 'a'), t64(64, 'b');
  for (std::string const& text : {t63, t64}) {
    UserDataString value("name", text.c_str());
    AutoPtr<UserDataValue> copy(value.clone());
    EXPECT_EQ(std::string(dynamic_cast<UserDataString&>(*copy).getValue()), text);
    EXPECT_EQ(copy->getDataSize(), text.size());
    EXPECT_NE(copy->getSerialNum(), value.getSerialNum());
    value.setValue((text + "c").c_str());
    EXPECT_EQ(std::string(value.getValue()), text + "c");
    // copy still holds the old text after value was changed, which shows that the clone has data
    // of its own.
    value.setValue(static_cast<UserDataString&>(*copy).getValue());
    EXPECT_EQ(std::string(value.getValue()), text);
    value.setValue(nullptr);
    EXPECT_STREQ(value.getValue(), "");
  }
  unsigned char bytes[65];
  // i * 3 runs from 0 to 192 without repeating, so a shifted or cut copy is noticed.
  for (unsigned i = 0; i < 65; ++i) bytes[i] = static_cast<unsigned char>(i * 3);
  for (unsigned n : {63u, 64u, 65u}) {
    UserDataBinary value("b", bytes, n);
    AutoPtr<UserDataValue> copy(value.clone());
    ASSERT_EQ(copy->getDataSize(), n);
    EXPECT_EQ(std::memcmp(copy->getData(), bytes, n), 0);
  }
  // A key made with another kind keeps it in the clone.
  ElemUdv<int> kept(StringKey("k", E::stringValueKind), 5);
  AutoPtr<UserDataValue> keptCopy(kept.clone());
  // The kind comes from the key, so a value holding an int answers string here.
  EXPECT_EQ(keptCopy->getKind(), E::stringValueKind);
  EXPECT_EQ(dynamic_cast<ElemUdv<int>&>(*keptCopy).getDataRef(), 5);
  ElemUdv<short> keyless(static_cast<UserDataKey*>(nullptr), 4);
  AutoPtr<UserDataValue> keylessCopy(keyless.clone());
  EXPECT_EQ(keylessCopy->getKey(), nullptr);
  EXPECT_EQ(textOf(keylessCopy.get()), "key:null,=0x04000");
}

TEST(UserDataValueKey, NewKeyTakesTheOldKind) {
  UserDataString value("old", "v");
  ASSERT_EQ(value.getKind(), E::stringValueKind);
  // The old kind is written over the new key's own: uint16 gives way to string. The key is handed
  // over with the call and is not deleted here.
  value.setKey(new KnownKey(E::codePageKeyKind, E::uint16ValueKind));
  EXPECT_EQ(value.getKind(), E::stringValueKind);
  EXPECT_EQ(value.getKeyClass(), E::knownKeyClass);
  ElemUdv<int> keyless(static_cast<UserDataKey*>(nullptr), 1);
  keyless.setKey(new StringKey("n", E::binaryValueKind));
  EXPECT_EQ(keyless.getKind(), E::binaryValueKind);   // no old key: its own kind stays
  keyless.setKey(nullptr);
  EXPECT_EQ(keyless.getKey(), nullptr);
}

// Serial numbers start at 1 in a process and go up by one per value.
TEST(UserDataValueSerial, FirstValueOfProcessIsOne) {
  // Values made by other tests would have moved the counter, so the body runs in a child process.
  // On failure it returns the numbers as text, which the macro prints before the child exits with
  // 1.
  VXTEST_EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    UserDataString first("a", "1");
    UserDataString second("b", "2");
    AutoPtr<UserDataValue> copy(first.clone());
    if (first.getSerialNum() != 1 || second.getSerialNum() != 2 || copy->getSerialNum() != 3)
      return "serials " + std::to_string(first.getSerialNum()) + "," +
             std::to_string(second.getSerialNum()) + "," + std::to_string(copy->getSerialNum());
    return "";
  });
  UserDataString a("a", "1"), b("b", "2");
  // Holds as long as no other thread makes a value between a and b.
  EXPECT_EQ(b.getSerialNum(), a.getSerialNum() + 1);
}
