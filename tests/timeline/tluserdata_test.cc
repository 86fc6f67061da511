// The timeline's merged user-data view over its providers' sets, and the
// plain property list it carries providers' properties in.
#include "tl_fakeprovider.h"
#include "tl_testutil.h"
#include "timeline/tluserdata.h"
#include "userdata/userdatavalue.h"

using Timeline::TlUserData;
using Timeline::UserData;
using Timeline::UserDataVec;

namespace {

// Drives the timeline's merged user-data view over two plain provider sets and checks which value
// wins, which local changes last and what the view answers in a mode it does not serve. Tests
// write into a provider's set directly, then read through the view, so each read also shows
// whether the view has caught up. The last two tests need no view: one feeds the vector of
// provider sets, the other the simple property list.
AutoPtr<UserDataValue> stringValue(char const* key, char const* text) {
  return AutoPtr<UserDataValue>(UserDataValue::create("string", key, "string", text));
}

AutoPtr<UserDataKey> stringKey(char const* key) { return AutoPtr<UserDataKey>(UserDataKey::create("string", key)); }

// The assertion returns from this helper only, so a test whose value was refused still runs on.
void put(UserDataSet& set, char const* key, char const* text) {
  OpResult r;
  ASSERT_TRUE(set.replace(stringValue(key, text), r));
}

// A view over provider sets, each shown by a provider movie.
class TestView : public TlUserData {
public:
  bool isWritable() const override { return true; }
  // The name takes 6 characters and a terminator, 7 of the 8 bytes; a longer one needs a larger
  // buffer.
  AutoPtr<char> getName() const override { return AutoPtr<char>(strcpy(new char[8], "TLUD:t")); }
  Timeline::Mode getMode() const override { return mode; }
  Timeline::TlLock& getLok() override { return lock; }
  // Hands out the providers in list order, which is what gives an earlier one precedence when two
  // hold the same key.
  void getAllTargetUserData(UserDataVec& out) override {
    for (auto const& p : providers) {
      UserData u;
      u.obj = p.first;
      u.uds = p.second;
      out.addUds(u);
    }
  }

  Timeline::Mode mode = Timeline::VirtualMode;
  Timeline::TlLock lock;
  // The movie is held by reference but its set by plain pointer, so the set has to outlive the
  // view.
  std::vector<std::pair<AutoRefPtr<MediaObj>, UserDataSet*>> providers;
};

// The value's text in the view, "" when absent.
std::string shown(TlUserData& view, char const* key) {
  // The cast gives null for a missing value and for one that is not a string, so both read as
  // absent. The quotes added below keep a present value without text apart from those.
  UserDataString const* v = dynamic_cast<UserDataString const*>(view.getValue(*stringKey(key)));
  return v ? std::string("\"") + v->getValue() + "\"" : "";
}

// Members are destroyed in reverse order, so the view goes before the sets it points to; keep it
// declared last.
struct ViewFixture {
  ViewFixture() : a(UserDataEnum::simpleStreamType), b(UserDataEnum::simpleStreamType) {
    pa = AutoRefPtr<MediaObj>(new tltest::FakeProvider, preReferenced);
    pb = AutoRefPtr<MediaObj>(new tltest::FakeProvider, preReferenced);
    view.providers = {{pa, &a}, {pb, &b}};
  }
  AutoRefPtr<MediaObj> pa, pb;
  UserDataSet a, b;
  TestView view;
};

TEST(TlUserDataView, FirstProviderWinsAndLocalMarksStay) {
  ViewFixture f;
  EXPECT_FALSE(f.view.hasUserData());
  put(f.a, "k", "a");
  put(f.b, "k", "b");
  put(f.b, "j", "jb");
  EXPECT_EQ(shown(f.view, "k"), "\"a\"");
  EXPECT_EQ(shown(f.view, "j"), "\"jb\"");
  // Three values were put, but k is in both sets and counts once.
  EXPECT_EQ(f.view.count(UserDataEnum::anyAttributes), 2u);
  EXPECT_TRUE(f.view.hasUserData());

  // Set through the view: kept whatever the provider says later.
  OpResult r;
  EXPECT_TRUE(f.view.replace(stringValue("k", "L"), r));
  put(f.a, "k", "a2");
  // Repeated reads catch a local mark that would last for one refill only.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown(f.view, "k"), "\"L\"");
  // Removed through the view: stays absent; set again, back with the new
  // value.
  EXPECT_TRUE(f.view.remove(*stringKey("j")));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown(f.view, "j"), "");
  // Only k is left; j is hidden here although provider b still holds it.
  EXPECT_EQ(f.view.count(UserDataEnum::anyAttributes), 1u);
  EXPECT_TRUE(f.view.replace(stringValue("j", "J2"), r));
  EXPECT_EQ(shown(f.view, "j"), "\"J2\"");
  EXPECT_TRUE(f.view.isLocallyManaged(*stringKey("j")));
  EXPECT_FALSE(f.view.isLocallyManaged(*stringKey("z")));

  // Emptied under the view: the locally set keys are gone for good (an
  // internal error each), the providers' keys come back.
  put(f.a, "m", "ma");
  f.view.removeAll();
  // Capturing starts after removeAll, so the error expected below has to come from the reads that
  // follow, not from the clearing.
  vxtest::LogCapture log;
  EXPECT_EQ(shown(f.view, "m"), "\"ma\"");
  // Provider a still holds k as "a2", yet the lost local value does not give way to it.
  EXPECT_EQ(shown(f.view, "k"), "");
  EXPECT_TRUE(log.has("TL internal error"));
}

TEST(TlUserDataView, RefusalsAndNoStorage) {
  ViewFixture f;
  put(f.a, "k", "a");
  OpResult r;
  // A null value is refused with an error result, not stored as an empty entry.
  EXPECT_FALSE(f.view.replace(AutoPtr<UserDataValue>(), r));
  EXPECT_EQ(r.getCode(), Timeline::TlInternalError);
  EXPECT_EQ(vxtest::subsystemOf(r), "Timeline");
  r.discard();
  EXPECT_FALSE(f.view.serialize(nullptr, 0));
  // Provider a's k is visible in the view, but the view itself has nothing to store: size 0, not
  // dirty, no codec.
  EXPECT_EQ(f.view.getSerialSize(), 0u);
  EXPECT_FALSE(f.view.isDirty());
  EXPECT_EQ(f.view.getCodec(), nullptr);

  // The same view changes mode in place, so the provider's k is still there while every call below
  // is turned down.
  f.view.mode = Timeline::PassThroughMode;
  vxtest::LogCapture log;
  EXPECT_EQ(f.view.count(UserDataEnum::anyAttributes), 0u);
  EXPECT_EQ(f.view.remove(*stringKey("k")).getCode(), Timeline::TlNotImplemented);
  EXPECT_FALSE(f.view.replace(stringValue("k", "x"), r));
  EXPECT_EQ(r.getCode(), Timeline::TlNotImplemented);
  r.discard();
  EXPECT_EQ(f.view.getValue(*stringKey("k")), nullptr);
  EXPECT_TRUE(log.has("TL internal error: unimplemented\n"));
  // Nothing was marked or merged meanwhile.
  f.view.mode = Timeline::VirtualMode;
  // A mark left by the refused remove would hide k here, and a value left by the refused replace
  // would show "x".
  EXPECT_EQ(shown(f.view, "k"), "\"a\"");
}

TEST(TlUserDataView, ProvidersOnce) {
  AutoRefPtr<MediaObj> p(new tltest::FakeProvider, preReferenced);
  UserDataSet s(UserDataEnum::simpleStreamType);
  UserDataVec v;
  UserData u;
  u.obj = p;
  u.uds = &s;
  v.addUds(u);
  // The same movie and set again: the vector keeps one entry.
  v.addUds(u);
  UserData none;   // contributes nothing
  v.addUds(none);
  EXPECT_EQ(v.size(), 1u);
  // A provider movie without user data or properties contributes nothing.
  UserData fromMovie(p);
  EXPECT_FALSE(fromMovie.isValid());
}

TEST(TlSimplePropertyList, SetReplaceAndTakeOver) {
  SimplePropertyList l;
  EXPECT_TRUE(l.set(MediaProperty(MediaPropertyEnum::propPPictCount, 3u)));
  EXPECT_TRUE(l.set(MediaProperty(MediaPropertyEnum::propBPictCount, 4u)));
  // Replaces the first entry where it stands: the count stays 2 and position 0 now gives 5.
  EXPECT_TRUE(l.set(MediaProperty(MediaPropertyEnum::propPPictCount, 5u)));
  ASSERT_EQ(l.getPropertyCount(), 2u);
  // An unsigned argument selects by position, an enum value by property; both forms give null when
  // nothing matches.
  EXPECT_EQ(l.get(0u)->uintValue(), 5u);
  EXPECT_EQ(l.get(MediaPropertyEnum::propBPictCount)->uintValue(), 4u);
  EXPECT_EQ(l.get(MediaPropertyEnum::propDecodeDelay), nullptr);
  EXPECT_EQ(l.get(7u), nullptr);

  SimplePropertyList other;
  other.set(MediaProperty(MediaPropertyEnum::propDecodeDelay, 1u));
  other.set(MediaProperty(MediaPropertyEnum::propBPictCount, 9u));
  // The cast picks assignment from the base list, which merges: propBPictCount goes from 4 to 9,
  // propPPictCount keeps 5 and propDecodeDelay is added, so 2 and 2 entries make 3.
  l = static_cast<MediaPropertyList const&>(other);
  ASSERT_EQ(l.getPropertyCount(), 3u);
  EXPECT_EQ(l.get(MediaPropertyEnum::propBPictCount)->uintValue(), 9u);
  EXPECT_EQ(l.get(MediaPropertyEnum::propPPictCount)->uintValue(), 5u);

  // Constructing from a non-const list takes its entries over and leaves the source empty, unlike
  // the merge above.
  SimplePropertyList taken(l);
  EXPECT_EQ(taken.getPropertyCount(), 3u);
  EXPECT_EQ(l.getPropertyCount(), 0u);
  l.set(MediaProperty(MediaPropertyEnum::propDecodeDelay, 2u));
  // Assigning a SimplePropertyList empties the source too. Both lists hold propDecodeDelay, so the
  // count is 3, not 4.
  l = taken;
  EXPECT_EQ(l.getPropertyCount(), 3u);
  EXPECT_EQ(taken.getPropertyCount(), 0u);
  l.removeAll();
  EXPECT_EQ(l.getPropertyCount(), 0u);
}

}  // namespace
