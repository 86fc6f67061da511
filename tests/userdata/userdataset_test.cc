// User-data sets: replacing and removing in place, attribute masks, the
// version rule, bytes through the set's stream, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/mediacoreerror.h"
#include "udtest_util.h"
#include "userdata/userdataset.h"
#include "userdata/userdatastream.h"
#include "vxtest.h"

using vxtest::LogCapture;
// Exercises a keyed, ordered collection of values through its public calls. The fixture fills one
// set with values under a known, a string and a binary key; its tests then compare text listings,
// counts and the version after replacing, removing, masking, writing and reading back. Filling the
// set already moves the version, so fixture tests read it first and check differences. Other tests
// build their own sets to start empty, to try other stream types, to capture the log or to share
// one set among four threads.
typedef UserDataEnum E;

namespace {

unsigned char const label[] = {0x06, 0x0E, 0x2B, 0x34};

// Copies each text into a std::string while toString's result is still alive, so the list no
// longer depends on the set's values.
std::vector<std::string> texts(hiddenVector<UserDataValue const*> const& list) {
  std::vector<std::string> out;
  for (UserDataValue const* v : list) out.push_back(v->toString().get());
  return out;
}

class UserDataSetTest : public ::testing::Test {
protected:
  // The order of these adds is the order the tests expect from enumerate: the known key is at the
  // front, and a new key lands behind the binary one.
  UserDataSetTest() : set(E::simpleStreamType) {
    add(new ElemUdv<unsigned>(E::firstFrameKeyKind, 1));
    add(new UserDataString("title", "T"));
    add(new UserDataBinary(BinaryKey::Key(label, 4), label, 2));
  }

  // The caller gives up ownership of value with the call. The returned flag and the OpResult must
  // agree, and that is checked on each use.
  bool add(UserDataValue* value) {
    OpResult result;
    bool ok = set.replace(AutoPtr<UserDataValue>(value), result);
    EXPECT_EQ(ok, result.success());
    return ok;
  }

  std::vector<std::string> list(E::Attributes mask = E::anyAttributes) const {
    hiddenVector<UserDataValue const*> values;
    set.enumerate(values, mask);
    return texts(values);
  }

  UserDataSet set;
  // These probe keys name no value kind and still find the stored values, because the kind takes
  // no part in comparing keys.
  StringKey const title{"title"};
  KnownKey const firstFrame{E::firstFrameKeyKind};
  BinaryKey const binary{label, 4};
};

}  // namespace

TEST_F(UserDataSetTest, ReplaceKeepsPlaceAndRaisesVersion) {
  unsigned v = set.getVersion();
  ASSERT_TRUE(add(new UserDataString("title", "New")));
  EXPECT_EQ(list(), (std::vector<std::string>{"firstFrameKey,uint32=1", "stringKey=title,\"New\"",
                                              "binaryKey=060e2b34,binary=0x060e0"}));
  EXPECT_EQ(set.getVersion(), v + 1);

  // A new key goes last; an equal key of another value kind replaces.
  ASSERT_TRUE(add(new ElemUdv<unsigned short>(static_cast<UserDataKey*>(new StringKey("n")), 2)));
  ASSERT_TRUE(add(new ElemUdv<int>(static_cast<UserDataKey*>(new KnownKey(E::firstFrameKeyKind)), -4)));
  EXPECT_EQ(list().front(), "firstFrameKey,int32=-4");
  EXPECT_EQ(list().back(), "stringKey=n,uint16=2");
  EXPECT_EQ(set.count(), 4u);
  EXPECT_EQ(set.getVersion(), v + 3);
}

TEST_F(UserDataSetTest, ReplaceWithStoredValueLeavesListButRaisesVersion) {
  UserDataValue* stored = set.getValue(title);
  unsigned v = set.getVersion();
  // The set already owns stored, and here it is wrapped in an AutoPtr again. replace has to
  // recognise its own pointer: destroying the old value as usual would leave the list pointing at
  // freed memory. The call still counts as a change.
  ASSERT_TRUE(add(stored));
  EXPECT_EQ(set.getValue(title), stored);
  EXPECT_EQ(set.count(), 3u);
  EXPECT_EQ(set.getVersion(), v + 1);
}

TEST_F(UserDataSetTest, EmptyOrKeylessValueIsRefused) {
  unsigned v = set.getVersion();
  OpResult result;
  EXPECT_FALSE(set.replace(AutoPtr<UserDataValue>(), result));
  EXPECT_TRUE(result.failure());
  EXPECT_EQ(result.getType(), OpResult::ErrorType);
  EXPECT_EQ(result.getCode(), 1);
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(result.getSubsystem(), "MediaCore"));
  EXPECT_STREQ(result.getNote()->getMessage(), "internal error");
  EXPECT_STREQ(result.getNote()->getLocation().getFunction(), "replace");
  // Compared exactly, so an edit that moves the recorded line in replace makes this fail until the
  // number is updated.
  EXPECT_EQ(result.getNote()->getLocation().getLine(), 238u);
  result.discard();

  OpResult keyless;
  // The cast makes the null a key pointer. The value exists but has no key to be filed under, and
  // gets the same code 1 as no value at all.
  EXPECT_FALSE(set.replace(
      AutoPtr<UserDataValue>(new ElemUdv<int>(static_cast<UserDataKey*>(nullptr), 1)), keyless));
  EXPECT_EQ(keyless.getCode(), 1);
  keyless.discard();
  EXPECT_EQ(set.getVersion(), v);
  EXPECT_EQ(set.count(), 3u);
}

TEST_F(UserDataSetTest, RemoveAndRemoveAll) {
  unsigned v = set.getVersion();
  // Removing an absent key succeeds and leaves the version alone, so success does not tell the
  // caller that something was removed.
  EXPECT_TRUE(set.remove(StringKey("absent")).success());
  EXPECT_EQ(set.getVersion(), v);
  EXPECT_TRUE(set.remove(StringKey("title", E::uint8ValueKind)).success());
  EXPECT_EQ(set.getVersion(), v + 1);
  EXPECT_FALSE(set.hasKey(title));
  EXPECT_TRUE(set.hasKey(binary));
  EXPECT_EQ(set.count(), 2u);
  set.removeAll();
  EXPECT_EQ(set.count(), 0u);
  // removeAll is one change however many values it drops: two go here, and the version moves from
  // v + 1 to v + 2.
  EXPECT_EQ(set.getVersion(), v + 2);
  set.removeAll();   // empty already: still a change
  EXPECT_EQ(set.getVersion(), v + 3);
}

TEST_F(UserDataSetTest, SoftValuesLeaveHardQueries) {
  set.setAttributes(title, E::softAttribute);
  EXPECT_EQ(set.count(), 3u);
  EXPECT_EQ(set.hardCount(), 2u);
  EXPECT_EQ(set.count(E::softAttribute), 3u);   // keys without entries pass every mask
  hiddenVector<UserDataValue const*> hard;
  EXPECT_TRUE(set.enumerateHard(hard));
  EXPECT_EQ(texts(hard), (std::vector<std::string>{"firstFrameKey,uint32=1",
                                                   "binaryKey=060e2b34,binary=0x060e0"}));
  EXPECT_EQ(set.count(E::stringKeyClass, E::hardAttributes), 0u);
  EXPECT_EQ(set.count(E::stringKeyClass, E::anyAttributes), 1u);
  hiddenVector<UserDataValue const*> strings;
  EXPECT_FALSE(set.enumerate(E::stringKeyClass, strings, E::hardAttributes));
  EXPECT_TRUE(set.enumerate(E::stringKeyClass, strings));
  EXPECT_EQ(strings.size(), 1u);
  // Entries outlive their values.
  set.remove(title);
  EXPECT_TRUE(set.hasAttributes(title, E::softAttribute));
}

TEST_F(UserDataSetTest, AttributeBitsAreReplacedNotAdded) {
  // The rows build on each other: each starts from the bits the row before it left, so their order
  // matters.
  struct Step {
    char op;   // 's' set, 'c' clear
    unsigned bits;
    unsigned hasOne, hasTwo;   // hasAttributes with 1 and with 2 afterwards
    // A key passes a mask when it has no entry or shares at least one bit with the mask. With bits
    // 1 title fails the hard mask and 2 of the 3 values remain; with 3, 2 or 4 it shares a bit
    // with that mask and the count is 3.
    unsigned hard;             // hardCount afterwards
  } const steps[] = {
      {'c', 1, 0, 0, 3},   // clearing a key without an entry leaves none
      {'s', 1, 1, 0, 2},
      {'c', 1, 0, 0, 3},   // the last bit cleared: the entry goes, hard again
      {'s', 3, 1, 1, 3},
      {'s', 2, 0, 1, 3},   // replaced: bit 0 is gone
      {'s', 0, 0, 0, 3},   // 0 takes the entry out
      {'s', 4, 0, 0, 3},   // an entry of other bits still passes the hard mask
      {'s', 0, 0, 0, 3},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.bits));
    if (s.op == 's')
      set.setAttributes(StringKey("title", E::int8ValueKind), static_cast<E::Attributes>(s.bits));
    else
      set.clearAttributes(title, static_cast<E::Attributes>(s.bits));
    EXPECT_EQ(set.hasAttributes(title, E::softAttribute), s.hasOne != 0);
    EXPECT_EQ(set.hasAttributes(title, static_cast<E::Attributes>(2)), s.hasTwo != 0);
    EXPECT_EQ(set.hardCount(), s.hard);
  }
  // An entry whose bits are all outside the mask fails it.
  set.setAttributes(title, static_cast<E::Attributes>(4));
  // 4 & 1 is 0, so title drops out, while the two keys without entries pass: 3 - 1 = 2.
  EXPECT_EQ(set.count(E::softAttribute), 2u);
}

TEST_F(UserDataSetTest, DirtyUntilWrittenInFull) {
  UserDataSet fresh(E::simpleStreamType);
  EXPECT_FALSE(fresh.isDirty());
  EXPECT_EQ(fresh.getVersion(), 0u);
  OpResult r;
  ASSERT_TRUE(fresh.replace(AutoPtr<UserDataValue>(new UserDataString("a", "b")), r));
  EXPECT_TRUE(fresh.isDirty());
  EXPECT_EQ(fresh.getVersion(), 1u);

  unsigned size = fresh.getSerialSize();
  std::vector<unsigned char> buffer(size);
  // 12 bytes are what an empty simple set needs, so the value finds no room. A failed write must
  // leave the set dirty, or the change would be taken for saved.
  EXPECT_FALSE(fresh.serialize(buffer.data(), 12));
  EXPECT_TRUE(fresh.isDirty());
  EXPECT_FALSE(fresh.serialize(buffer.data(), size - 1));   // the value did not fit
  EXPECT_TRUE(fresh.isDirty());
  EXPECT_TRUE(fresh.serialize(buffer.data(), size));
  EXPECT_FALSE(fresh.isDirty());
  EXPECT_EQ(fresh.getVersion(), 1u);

  // A value without codec is passed over and the set still becomes clean.
  ASSERT_TRUE(fresh.replace(
      AutoPtr<UserDataValue>(new ComplexUdv<InternalWinLoc>("pos", InternalWinLoc(1, 2))), r));
  ASSERT_TRUE(fresh.replace(AutoPtr<UserDataValue>(new ElemUdv<bool>("flag", true)), r));
  buffer.resize(fresh.getSerialSize());   // counts the boolean, which is then refused
  EXPECT_TRUE(fresh.serialize(buffer.data(), static_cast<unsigned>(buffer.size())));
  EXPECT_FALSE(fresh.isDirty());
  fresh.setDirty(true);
  fresh.setDirty(true);
  // The first replace gives 1, the two later ones make it 3, and each setDirty(true) adds one even
  // when the set is already dirty: 5.
  EXPECT_EQ(fresh.getVersion(), 5u);
  fresh.setDirty(false);
  EXPECT_FALSE(fresh.isDirty());
}

TEST_F(UserDataSetTest, DeserializeAppendsAndKeepsState) {
  std::vector<unsigned char> bytes(set.getSerialSize());
  ASSERT_TRUE(set.serialize(bytes.data(), static_cast<unsigned>(bytes.size())));

  UserDataSet other(E::simpleStreamType);
  OpResult r;
  ASSERT_TRUE(other.replace(AutoPtr<UserDataValue>(new UserDataString("title", "mine")), r));
  // Made clean first, so that the isDirty check below can show that reading a stream does not mark
  // the set.
  other.setDirty(false);
  unsigned v = other.getVersion();
  // Unlike replace, reading does not look for equal keys: three values are appended behind the
  // existing one, which leaves two titles. Neither the version nor the dirty mark tells of them; a
  // caller who needs that has to call setDirty(true).
  ASSERT_TRUE(other.deserialize(bytes.data(), static_cast<unsigned>(bytes.size())));
  hiddenVector<UserDataValue const*> values;
  other.enumerate(values);
  EXPECT_EQ(texts(values), (std::vector<std::string>{
                               "stringKey=title,\"mine\"", "firstFrameKey,uint32=1",
                               "stringKey=title,\"T\"", "binaryKey=060e2b34,binary=0x060e0"}));
  EXPECT_EQ(other.getVersion(), v);
  EXPECT_FALSE(other.isDirty());
  // Lookups and removal see the first of two equal keys.
  EXPECT_STREQ(dynamic_cast<UserDataString const*>(other.getValue("title"))->getValue(), "mine");
  other.remove(title);
  EXPECT_STREQ(dynamic_cast<UserDataString const*>(other.getValue("title"))->getValue(), "T");
  // 11 bytes are one fewer than an empty set's stream takes. The read is refused and the count
  // stays at 4 - 1 = 3.
  EXPECT_FALSE(other.deserialize(bytes.data(), 11));
  EXPECT_EQ(other.count(), 3u);
}

TEST(UserDataSetStreams, OnlySimpleSetsHaveAStream) {
  for (E::StreamType type : {E::unspecifiedStreamType, E::smpteKlvStreamType}) {
    UserDataSet set(type);
    OpResult r;
    ASSERT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString("a", "b")), r));
    unsigned char buf[64] = {};
    EXPECT_EQ(set.getCodec(), nullptr);
    EXPECT_EQ(set.getSerialSize(), 0u);
    // getSerialSize has just answered 0, so 64 bytes cannot be too few: the calls fail for want of
    // a stream, and the set stays dirty.
    EXPECT_FALSE(set.serialize(buf, sizeof buf));
    EXPECT_FALSE(set.deserialize(buf, sizeof buf));
    EXPECT_TRUE(set.isDirty());
    EXPECT_TRUE(set.isWritable());
  }
  UserDataSet simple(E::simpleStreamType);
  UserDataStream* own = simple.getCodec();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->getStreamType(), E::simpleStreamType);
  // The argument is the very object being replaced, so it must be cloned before the old one is
  // destroyed. own is not used after this, since it may no longer exist.
  simple.setCodec(own);   // its own object: a fresh clone replaces it
  EXPECT_NE(simple.getCodec(), nullptr);
  EXPECT_EQ(simple.getSerialSize(), 12u);
  simple.setCodec(nullptr);
  EXPECT_EQ(static_cast<UserDataSet const&>(simple).getCodec(), nullptr);
}

TEST_F(UserDataSetTest, LookupForms) {
  UserDataSet const& c = set;
  EXPECT_NE(set.getValue(E::firstFrameKeyKind), nullptr);   // stored under uint32, probed with 0
  EXPECT_EQ(c.getValue(E::afdKeyKind), nullptr);
  EXPECT_EQ(c.getValue("title"), set.getValue(title));
  EXPECT_EQ(set.getValue(static_cast<char const*>(nullptr)), nullptr);
  EXPECT_EQ(c.getValue(binary), set.getValue(BinaryKey(label, 4, E::int64ValueKind)));
  // The first three bytes agree, but the length counts too, so a prefix of a key does not match.
  EXPECT_EQ(set.getValue(BinaryKey(label, 3)), nullptr);
}

TEST(UserDataSetLog, ChangesUnderTheirBits) {
  LogCapture log;
  unsigned serial;
  {
    // Declared before the set and so destroyed after it: the bits are still on when the set's
    // destructor writes its dtor lines.
    vxtest::DebugValue changes(userDataChanges, 0x0F);
    UserDataSet set(E::simpleStreamType);
    serial = set.getSerialNum();
    OpResult r;
    set.replace(AutoPtr<UserDataValue>(new UserDataString("a", "1")), r);
    set.replace(AutoPtr<UserDataValue>(new UserDataString("a", "2")), r);
    set.remove(StringKey("b"));
    // Lets the next replace go from clean to dirty again, which gives the second "-->dirty" line;
    // the remove after it finds the set dirty and adds none.
    set.setDirty(false);
    set.replace(AutoPtr<UserDataValue>(new UserDataString("c", "3")), r);
    set.remove(StringKey("c"));
  }
  std::string p = "UDS(#" + std::to_string(serial) + "),";
  for (std::string line : {"ctor\n", "-->dirty\n", "add,stringKey=a,\"1\"\n",
                           "replace/remove,stringKey=a,\"1\"\n", "replace,stringKey=a,\"2\"\n",
                           "remove cant find stringKey=b\n", "-->not dirty\n",
                           "remove,stringKey=c,\"3\"\n", "dtor:delete,stringKey=a,\"2\"\n", "dtor\n"})
    EXPECT_TRUE(log.has(p + line)) << p + line << "\n" << log.text();
  // Logged on the change only: after the add and after being made clean.
  EXPECT_EQ(vxtest::countOf(log.text(), p + "-->dirty\n"), 2u);
}

// Replace, remove, enumerate and lookups from four threads on one set. The
// pointers handed out are not used after the call: other threads may
// destroy their values.
TEST(UserDataSetConcurrency, FourThreadsOnOneSet) {
  UserDataSet set(E::simpleStreamType);
  std::atomic<bool> stop{false};
  // i % 8 limits the names to k0 to k7, so a ninth value in the set would mean that a key was
  // stored twice.
  auto name = [](int i) { return "k" + std::to_string(i % 8); };
  std::thread replacer([&] {
    for (int i = 0; i < 3000; ++i) {
      OpResult r;
      set.replace(AutoPtr<UserDataValue>(new UserDataString(name(i).c_str(), "v")), r);
    }
    stop = true;
  });
  std::thread remover([&] {
    // Steps of 3 visit the eight names as k0, k3, k6, k1 and so on, in another order than the
    // replacer does.
    for (int i = 0; !stop.load(); ++i) set.remove(StringKey(name(i * 3).c_str()));
  });
  std::thread lister([&] {
    hiddenVector<UserDataValue const*> values;
    while (!stop.load()) {
      set.enumerate(values);
      // The vector is reused between calls, so this also needs enumerate to start the list afresh
      // instead of appending to it.
      EXPECT_LE(values.size(), 8u);
      EXPECT_LE(set.count(), 8u);
    }
  });
  std::thread finder([&] {
    for (int i = 0; !stop.load(); ++i) {
      set.getValue(name(i).c_str());
      set.hasKey(StringKey(name(i + 1).c_str()));
      set.isDirty();
    }
  });
  for (std::thread* t : {&replacer, &remover, &lister, &finder}) t->join();
  EXPECT_LE(set.count(), 8u);
  EXPECT_TRUE(set.isDirty());
}
