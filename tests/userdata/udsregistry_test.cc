// The codec registry: first-use registration of the simple codecs, entries
// for value kinds and for single keys, and the stream objects by type.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "udtest_util.h"
#include "userdata/scodecuserdata.h"
#include "userdata/udexpiry.h"
#include "userdata/userdataset.h"
#include "vxtest.h"

// Checks which codec the process-wide registry returns for a stream type together with a value
// kind or a single key. Registrations outlast the test that makes them, so the first-use test runs
// in a fresh process and the later ones take kind numbers or key names of their own. Creators
// stamped from a template return codecs that carry a number, and a lookup reads that number back
// to show which registration answered. The remaining tests cover the refusal of kind zero and the
// stream objects handed out by type.
typedef UserDataEnum E;

namespace {

// A codec that only tells which creator made it.
class TagCodec : public UserDataSerial {
public:
  explicit TagCodec(int tag) : UserDataSerial(E::simpleStreamType), tag(tag) {}
  bool serialize(UserDataValue const*, unsigned char*, unsigned) const override { return false; }
  UserDataValue* deserialize(unsigned char const*, unsigned) const override { return nullptr; }
  unsigned getSerialSize(UserDataValue const*) const override { return 0; }
  void release() const override {}
  // Kept nonzero in the tests, because tagOf returns 0 for a missing codec.
  int const tag;
};

// Each N is a separate function with one static codec of its own, built at the first call. Later
// calls return the same pointer, so nobody may delete it.
template <int N> UserDataSerial* tagCreator() {
  static TagCodec codec(N);
  return &codec;
}

// Gives the tag for a TagCodec, -1 for a codec of another class and 0 for none. A dynamic_cast of
// a null pointer gives null, so null needs no test beforehand.
int tagOf(UserDataSerial* codec) {
  TagCodec* t = dynamic_cast<TagCodec*>(codec);
  return t ? t->tag : codec ? -1 : 0;
}

E::ValueKind const simpleKinds[] = {
    E::uint8ValueKind,  E::uint16ValueKind,  E::uint32ValueKind,  E::uint64ValueKind,
    E::int8ValueKind,   E::int16ValueKind,   E::int32ValueKind,   E::int64ValueKind,
    E::float32ValueKind, E::float64ValueKind, E::stringValueKind, E::binaryValueKind,
    E::expiryValueKind};

// The default name is never registered as a key here, so such a lookup is decided by the value
// kind.
UserDataSerial* lookup(E::StreamType type, E::ValueKind kind, char const* name = "anyName") {
  return UserDataStream::getCodec(type, StringKey(name, kind));
}

}  // namespace

// In a fresh process: nothing before the first simple stream; sixteen
// threads asking for the first one together register the codecs once.
TEST(UdsRegistryFirstUse, SixteenThreadsRegisterOnce) {
  VXTEST_EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    for (E::ValueKind kind : simpleKinds)
      if (lookup(E::simpleStreamType, kind)) return "a codec before the first simple stream";
    // Holds the threads in a spin loop until all are started. Otherwise the first could finish the
    // registration before the last one runs, and nothing would be contended.
    std::atomic<bool> go{false};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        std::unique_ptr<UserDataStream> stream(UserDataStream::getCodec(E::simpleStreamType));
        // Each thread sees the whole table once it has its stream.
        bool all = stream != nullptr;
        // The && stops further lookups once the stream is null or one kind is missing.
        for (E::ValueKind kind : simpleKinds) all = all && lookup(E::simpleStreamType, kind);
        if (all) ++made;
      });
    }
    go = true;
    for (std::thread& th : threads) th.join();
    if (made.load() != 16) return "threads without a complete table: " + std::to_string(16 - made.load());
    // Codecs are compared by address, which requires create() to hand out one shared object for
    // each codec class.
    if (lookup(E::simpleStreamType, E::uint32ValueKind) != SCodecElemUds<unsigned>::create() ||
        lookup(E::simpleStreamType, E::expiryValueKind) != SCodecExpiry::create() ||
        lookup(E::simpleStreamType, E::stringValueKind) != SCodecString::create())
      return "wrong codec for a kind";
    if (lookup(E::simpleStreamType, E::privateValueKind) ||
        lookup(E::simpleStreamType, static_cast<E::ValueKind>(0x13)) ||
        lookup(E::smpteKlvStreamType, E::uint32ValueKind))
      return "a codec for kind 0, an unlisted kind or type 2";
    // The registrations never run again: a creator put in their place stays.
    UserDataStream::registerCodec(E::uint8ValueKind, &tagCreator<8>, E::simpleStreamType);
    // Another stream and then a set give a repeated registration its chance to show. It would put
    // the standard uint8 codec back, for which tagOf gives -1 instead of 8.
    delete UserDataStream::getCodec(E::simpleStreamType);
    UserDataSet set(E::simpleStreamType);
    if (tagOf(lookup(E::simpleStreamType, E::uint8ValueKind)) != 8) return "registered twice";
    return "";
  });
}

TEST(UdsRegistryEntries, KindEntriesReplaceAndAdd) {
  // The tags stay registered after the test, so it uses a kind number that no other test in this
  // file touches.
  E::ValueKind const kind = static_cast<E::ValueKind>(0x5F);
  UserDataStream::registerCodec(kind, &tagCreator<1>, E::simpleStreamType);
  EXPECT_EQ(tagOf(lookup(E::simpleStreamType, kind)), 1);
  UserDataStream::registerCodec(kind, &tagCreator<2>, E::simpleStreamType);
  EXPECT_EQ(tagOf(lookup(E::simpleStreamType, kind)), 2);
  // Creators are kept per stream type: adding 3 for the KLV type leaves the 2 of the simple type
  // in place.
  UserDataStream::registerCodec(kind, &tagCreator<3>, E::smpteKlvStreamType);
  EXPECT_EQ(tagOf(lookup(E::simpleStreamType, kind)), 2);
  EXPECT_EQ(tagOf(lookup(E::smpteKlvStreamType, kind)), 3);
  EXPECT_EQ(tagOf(lookup(E::unspecifiedStreamType, kind)), 0);
  EXPECT_EQ(tagOf(lookup(static_cast<E::StreamType>(7), kind)), 0);
}

// A key entry decides for its key even without a creator for the type.
TEST(UdsRegistryEntries, KeyEntryWinsWithoutCreator) {
  // Entries are never removed: a name of its own for every run of the test.
  static int run = 0;
  std::string special = "udsSpecial" + std::to_string(run++);
  E::ValueKind const kind = static_cast<E::ValueKind>(0x5E);
  // Both stream types get a creator for the kind first, so the special name could fall back to 4
  // under the KLV type. It gives 0 instead, which shows that a key entry hides the kind entry even
  // where it has no creator.
  UserDataStream::registerCodec(kind, &tagCreator<4>, E::smpteKlvStreamType);
  UserDataStream::registerCodec(kind, &tagCreator<5>, E::simpleStreamType);
  // True means a new entry was made and the registry keeps the key, hence the key from new that is
  // not deleted here.
  EXPECT_TRUE(UserDataStream::registerCodec(new StringKey(special.c_str(), E::stringValueKind),
                                            &tagCreator<6>, E::simpleStreamType));
  EXPECT_EQ(tagOf(lookup(E::smpteKlvStreamType, kind, special.c_str())), 0);
  EXPECT_EQ(tagOf(lookup(E::smpteKlvStreamType, kind, "udsOther")), 4);
  EXPECT_EQ(tagOf(lookup(E::simpleStreamType, kind, special.c_str())), 6);
  EXPECT_EQ(tagOf(lookup(E::simpleStreamType, kind, "udsOther")), 5);
  // Same name, other value kind: the same entry, and the key stays ours.
  StringKey again(special.c_str(), E::uint8ValueKind);
  // A key on the stack is allowed only because the name already has an entry. False says the key
  // was not taken over, yet the creator was: 7 now stands for the KLV type beside the 6 for the
  // simple type.
  EXPECT_FALSE(UserDataStream::registerCodec(&again, &tagCreator<7>, E::smpteKlvStreamType));
  EXPECT_EQ(tagOf(lookup(E::smpteKlvStreamType, E::uint8ValueKind, special.c_str())), 7);
  EXPECT_EQ(tagOf(lookup(E::simpleStreamType, E::uint8ValueKind, special.c_str())), 6);
  // A known key without an entry of its own falls back to the value kind just as a string key
  // does.
  EXPECT_EQ(tagOf(UserDataStream::getCodec(E::simpleStreamType,
                                           KnownKey(E::afdKeyKind, kind))), 5);
  EXPECT_FALSE(UserDataStream::registerCodec(static_cast<UserDataKey*>(nullptr), &tagCreator<7>,
                                             E::simpleStreamType));
}

TEST(UdsRegistryDeathTest, KindZeroStopsTheProcess) {
  // This style runs the test program again for the child process instead of only forking, which
  // matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(UserDataStream::registerCodec(E::privateValueKind, &tagCreator<9>,
                                             E::simpleStreamType),
               "kind != privateValueKind");
}

TEST(UdsRegistryStreams, StreamObjectsByType) {
  // Types without a stream object give null, so callers have to test the result.
  EXPECT_EQ(UserDataStream::getCodec(E::unspecifiedStreamType), nullptr);
  EXPECT_EQ(UserDataStream::getCodec(E::smpteKlvStreamType), nullptr);
  EXPECT_EQ(UserDataStream::getCodec(E::smpteKlvUdsType), nullptr);
  std::unique_ptr<UserDataStream> a(UserDataStream::getCodec(E::simpleStreamType));
  std::unique_ptr<UserDataStream> b(UserDataStream::getCodec(E::simpleUdsType));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  // The clone is a separate object with its own owner. The cast below checks its real class, not
  // just the type number it reports.
  std::unique_ptr<UserDataStream> c(a->clone());
  EXPECT_EQ(c->getStreamType(), E::simpleStreamType);
  EXPECT_NE(dynamic_cast<SCodecUserDataStream*>(c.get()), nullptr);
}
