// User data presented as a media property list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "udtest_util.h"
#include "userdata/userdataproperties.h"

// Checks the view that presents a user-data set as a list of media properties and stores
// properties back as values under known keys. Writes go to the set, which is made on demand; reads
// go through a cached list that is rebuilt after the set has changed. The fixture supplies the set
// and the lock, and tests either store through the property interface or put values straight into
// the set. The last two tests hold property pointers across rebuilds, where they must stay
// readable.
typedef UserDataEnum E;
typedef MediaPropertyEnum P;

namespace {

// The smallest owner: a set made on demand and a recursive lock.
class TestProperties : public UserDataProperties {
public:
  // Without create this returns null until something has made the set. The tests rely on that to
  // see that queries and failed calls leave no set behind.
  UserDataSet* getUserData(bool create) override {
    if (!set_.get() && create) set_ = new UserDataSet(E::simpleStreamType);
    return set_.get();
  }
  UserDataSet const* getUserData() const override { return set_.get(); }
  VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const override { return lock_; }

  // Takes over the value and stores it without any property conversion, so tests can use keys and
  // value types that storing a property would not give.
  void put(UserDataValue* value) {
    OpResult r;
    getUserData(true)->replace(AutoPtr<UserDataValue>(value), r);
  }

private:
  AutoPtr<UserDataSet> set_;
  // Mutable because getLok is const yet hands out a lock that callers change.
  mutable VexmarPosix::JMultiLock<VexmarPosix::JMutex> lock_;
};

// Joins the properties in list order with single blanks, so one string comparison checks the
// order, names and values together.
std::string listed(UserDataProperties const& props) {
  std::string out;
  for (unsigned i = 0; i < props.getPropertyCount(); ++i) {
    AutoPtr<char> t = props.get(i)->toString();
    out += std::string(out.empty() ? "" : " ") + t.get();
  }
  return out;
}

}  // namespace

TEST(UserDataPropertiesStore, PropertiesBecomeKnownKeyValues) {
  TestProperties props;
  EXPECT_EQ(props.getPropertyCount(), 0u);
  EXPECT_EQ(props.getUserData(), nullptr);   // queries before the set exists
  ASSERT_TRUE(props.set(MediaProperty(P::propFirstFrame, 100u)).success());
  ASSERT_NE(props.getUserData(), nullptr);   // set made the set
  UserDataValue const* value = props.getUserData()->getValue(E::firstFrameKeyKind);
  ASSERT_NE(value, nullptr);
  // The value kind follows the C type of the property: 100u is stored as uint32, while the plain 3
  // further down becomes int32.
  EXPECT_EQ(value->getKind(), E::uint32ValueKind);
  EXPECT_EQ(props.getPropertyCount(), 1u);
  EXPECT_EQ(props.get(P::propFirstFrame)->uintValue(), 100u);
  EXPECT_EQ(props.get(P::firstFrame).value(), 100);

  struct Row {
    MediaProperty property;
    E::KeyKind kind;
    E::ValueKind valueKind;
  } const rows[] = {
      {MediaProperty(P::propNBlack, 3), E::blackCountKeyKind, E::int32ValueKind},
      {MediaProperty(P::propClipProps, "props"), E::clipPropsKeyKind, E::stringValueKind},
      {MediaProperty(P::propCompressedAudioChannelCount, 6u), E::compressedAudioChannelCountKeyKind,
       E::uint32ValueKind},
  };
  for (Row const& r : rows) ASSERT_TRUE(props.set(r.property).success());
  // These start with a name and no value. The set overload called next decides the type, which
  // covers the short, 64-bit, byte and text forms that the rows above leave out.
  MediaProperty typed[6] = {MediaProperty(P::propVbiMask), MediaProperty(P::propNPrecharge),
                            MediaProperty(P::propPPictCount), MediaProperty(P::propBPictCount),
                            MediaProperty(P::propCodePage), MediaProperty(P::propUmidValue)};
  typed[0].set(static_cast<short>(-3));
  typed[1].set(static_cast<unsigned short>(4));
  typed[2].set(-5LL);
  typed[3].set(6ULL);
  // The zero in the middle would end a copy made as text and lose the 2, so the size and all three
  // bytes are compared below.
  unsigned char const bytes[3] = {1, 0, 2};
  typed[4].set(bytes, 3, true);
  typed[5].set("umid text", true);
  for (MediaProperty const& p : typed) ASSERT_TRUE(props.set(p).success());
  // Checked after every property is stored, so a later one that displaced an earlier one would
  // show.
  for (Row const& r : rows) EXPECT_EQ(props.getUserData()->getValue(r.kind)->getKind(), r.valueKind);
  // The list keeps the order in which the values were stored. The "?=6" entry is the compressed
  // audio channel count, whose property name prints as a question mark.
  EXPECT_EQ(listed(props),
            "firstFrame=100 nBlack=3 clipProps=\"props\" ?=6 vbiMask=-3 nPrecharge=4 "
            "PPictCount=-5 BPictCount=6 codePage=<binary> umidValue=\"umid text\"");
  // Text and bytes are the property's own copies, not the user data's bytes,
  // which go when the value is replaced.
  MediaProperty const* umid = props.get(P::propUmidValue);
  char const* stored =
      dynamic_cast<UserDataString const*>(props.getUserData()->getValue(E::umidKeyKind))->getValue();
  EXPECT_STREQ(umid->stringValue(), stored);
  EXPECT_NE(umid->stringValue(), stored);
  EXPECT_TRUE(umid->isOwned());
  MediaProperty const* page = props.get(P::propCodePage);
  ASSERT_EQ(page->nMemBytes(), 3u);
  EXPECT_EQ(std::memcmp(page->memValue(), bytes, 3), 0);
  EXPECT_TRUE(page->isOwned());
}

TEST(UserDataPropertiesStore, Failures) {
  TestProperties props;
  // Two kinds of failure: a property name without a key kind gives code 1, and a property without
  // a value gives code 17. Both come back as warnings whose note tells the function and file.
  struct Row {
    MediaProperty property;
    int code;
    char const* text;
  } const rows[] = {
      {MediaProperty(P::propBigEndian, 1u), 1, "unknown key kind"},
      {MediaProperty(P::propUnknown, 1u), 1, "unknown key kind"},
      {MediaProperty(static_cast<P::Name>(21), 1u), 1, "unknown key kind"},
      {MediaProperty(P::propFirstFrame), 17, "unknown property type"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.text);
    OpResult result = props.set(r.property);
    EXPECT_EQ(result.getType(), OpResult::WarningType);
    EXPECT_EQ(result.getCode(), r.code);
    EXPECT_TRUE(OpSubsystemDecl::belongsTo(result.getSubsystem(), "MediaCore"));
    EXPECT_STREQ(result.getNote()->getText(), r.text);
    EXPECT_STREQ(result.getNote()->getLocation().getFunction(), "set");
    EXPECT_STREQ(result.getNote()->getLocation().getFile(), "mediaprop");
    result.discard();
  }
  // With no key kind there is nothing to mark, so all three answer false. In particular setSoft
  // has to find this out before it makes the set, or the check after the loop fails.
  for (P::Name name : {P::propBigEndian, P::propUnknown}) {
    EXPECT_FALSE(props.setSoft(name));
    EXPECT_FALSE(props.isSoft(name));
    EXPECT_FALSE(props.clearSoft(name));
  }
  EXPECT_EQ(props.getUserData(), nullptr);   // no failure made the set
}

TEST(UserDataPropertiesList, WhatIsListed) {
  TestProperties props;
  unsigned char const label[] = {1, 2, 3};
  // The first five values do not become properties: three have known kinds without a property, one
  // has a binary key, and the name "dvcpro" differs in case from the property "dvcPro".
  props.put(new ElemUdv<unsigned>(static_cast<UserDataKey*>(new KnownKey(E::swVersionKeyKind)), 1));
  props.put(new ElemUdv<unsigned>(
      static_cast<UserDataKey*>(new KnownKey(E::mediaLayerVersionKeyKind)), 2));
  props.put(new ElemUdv<unsigned>(static_cast<UserDataKey*>(new KnownKey(E::expiryKeyKind)), 3));
  props.put(new ElemUdv<unsigned>(static_cast<UserDataKey*>(new BinaryKey(label, 3)), 4));
  props.put(new ElemUdv<unsigned>(static_cast<UserDataKey*>(new StringKey("dvcpro")), 5));
  EXPECT_EQ(props.getPropertyCount(), 0u);

  // From here each key leads to a property, by its known kind or by its name. The types unsigned
  // char, float and bool have no property form here, so those entries are listed without a value
  // and print as "?".
  props.put(new ElemUdv<unsigned char>(static_cast<UserDataKey*>(new KnownKey(E::afdKeyKind)), 9));
  // A string key and a known key are different keys even when both lead to the same property. The
  // set therefore holds both values and the list shows both, 7 and 8.
  props.put(new ElemUdv<unsigned>("firstFrame", 7));
  props.put(new ElemUdv<unsigned>(E::firstFrameKeyKind, 8));
  props.put(new ElemUdv<float>(static_cast<UserDataKey*>(new StringKey("nBlack")), 1.5f));
  props.put(new ElemUdv<bool>("dvcPro", true));
  props.put(new ElemUdv<char const*>(static_cast<UserDataKey*>(new StringKey("clipProps")), "cp"));
  EXPECT_EQ(listed(props),
            "afdValue=? firstFrame=7 firstFrame=8 nBlack=? dvcPro=? clipProps=\"cp\"");
  EXPECT_EQ(props.get(P::propFirstFrame)->uintValue(), 7u);   // the first the set lists
  // An entry of typeNone is present but has no value the property can hold. A property that is not
  // listed at all gives null, as on the next line.
  EXPECT_EQ(props.get(P::propAfdValue)->getType(), P::typeNone);
  EXPECT_EQ(props.get(P::propLevelAndProfile), nullptr);
  // Six entries have the indexes 0 to 5, so 6 is the first one past the end and gives null.
  EXPECT_EQ(props.get(6u), nullptr);

  // The set keeps its eleven values, five unlisted and six listed, while the count stays 0 as long
  // as the set is unchanged. Removing one value then causes a rebuild, which leaves 6 - 1 = 5.
  props.removeAll();   // the cache only
  EXPECT_EQ(props.getPropertyCount(), 0u);
  EXPECT_EQ(props.getUserData()->count(), 11u);
  props.getUserData(true)->remove(StringKey("dvcPro"));
  EXPECT_EQ(props.getPropertyCount(), 5u);
}

TEST(UserDataPropertiesList, KeyKindTable) {
  struct Row {
    unsigned property;
    E::KeyKind kind;
  } const rows[] = {{0, E::unknownKeyKind},           {1, E::vbiMaskKeyKind},
                    {2, E::firstFrameKeyKind},        {3, E::blackCountKeyKind},
                    {4, E::prechargeCountKeyKind},    {5, E::pPictCountKeyKind},
                    {6, E::bPictCountKeyKind},        {7, E::unknownKeyKind},
                    {8, E::codePageKeyKind},          {9, E::clipPropsKeyKind},
                    {10, E::afdKeyKind},              {11, E::umidKeyKind},
                    {12, E::levelAndProfileKeyKind},  {13, E::dvcproKeyKind},
                    {14, E::avcNalUnitPrefixKeyKind}, {15, E::decodeDelayKeyKind},
                    {16, E::dnxhdCompressionIDKeyKind}, {17, E::proresCompressionIDKeyKind},
                    {18, E::compressedAudioTypeKeyKind}, {19, E::compressedAudioFormatKeyKind},
                    {20, E::compressedAudioChannelCountKeyKind}, {21, E::unknownKeyKind}};
  for (Row const& r : rows) {
    P::Name name = static_cast<P::Name>(r.property);
    EXPECT_EQ(UserDataProperties::getKeyKind(name), r.kind) << r.property;
    // Several property names share the unknown kind, so there is no single name to lead back to.
    if (r.kind == E::unknownKeyKind) continue;
    ElemUdv<unsigned> value(static_cast<UserDataKey*>(new KnownKey(r.kind)), 1);
    EXPECT_EQ(UserDataProperty::getName(&value), name) << r.property;
  }
}

TEST(UserDataPropertiesSoft, SoftAttributeOfTheKnownKey) {
  TestProperties props;
  EXPECT_FALSE(props.isSoft(P::propAfdValue));
  // The attribute belongs to the key and can be set before there is a value. A value stored later
  // under that key is soft at once.
  EXPECT_TRUE(props.setSoft(P::propAfdValue));   // makes the set
  EXPECT_TRUE(props.isSoft(P::propAfdValue));
  EXPECT_TRUE(props.getUserData()->hasAttributes(KnownKey(E::afdKeyKind), E::softAttribute));
  props.set(MediaProperty(P::propAfdValue, 9u));
  props.set(MediaProperty(P::propFirstFrame, 1u));
  // Two values are stored, but only firstFrame is hard; clearing the mark below raises the count
  // to 2.
  EXPECT_EQ(props.getUserData()->hardCount(), 1u);
  EXPECT_EQ(props.getPropertyCount(), 2u);   // the list shows soft values too
  EXPECT_TRUE(props.clearSoft(P::propAfdValue));
  EXPECT_FALSE(props.isSoft(P::propAfdValue));
  EXPECT_EQ(props.getUserData()->hardCount(), 2u);
}

// A caller reads a property it was handed after the owner's lock is gone,
// while the set changes and the list is rebuilt: what it holds keeps the
// value it was handed, and an unchanged property is listed as the same one.
TEST(UserDataPropertiesList, HandedOutPropertiesOutliveRebuilds) {
  struct Row {
    char const* name;
    MediaProperty first;                     // set, then handed out
    // A plain function pointer is enough, since the lambdas capture nothing and get the properties
    // as their argument.
    void (*change)(TestProperties&);         // then this, then a rebuild
  } const rows[] = {
      {"text replaced", MediaProperty(P::propClipProps, "before"),
       [](TestProperties& p) { p.set(MediaProperty(P::propClipProps, "after, longer")); }},
      {"number replaced", MediaProperty(P::propFirstFrame, 100u),
       [](TestProperties& p) { p.set(MediaProperty(P::propFirstFrame, 200u)); }},
      {"list grown", MediaProperty(P::propUmidValue, "umid"),
       [](TestProperties& p) {
         // The names run through 1 to 6: n = 1 gives 2, n = 6 gives 1 and n = 20 gives 3. Five are
         // new and grow the list from two entries to seven. The other is nBlack, which is
         // overwritten and ends at 20.
         for (unsigned n = 1; n <= 20; ++n) p.set(MediaProperty(static_cast<P::Name>(n % 6 + 1), n));
       }},
      {"value removed", MediaProperty(P::propClipProps, "gone"),
       [](TestProperties& p) { p.getUserData(true)->remove(KnownKey(E::clipPropsKeyKind)); }},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    TestProperties props;
    ASSERT_TRUE(props.set(MediaProperty(P::propNBlack, 5)).success());
    ASSERT_TRUE(props.set(r.first).success());
    // Both pointers come from the list as it was before the change, and nothing here takes a copy.
    // They stay readable only if a rebuild keeps the properties it handed out.
    MediaProperty const* held = props.get(r.first.getName());
    MediaProperty const* black = props.get(P::propNBlack);
    ASSERT_NE(held, nullptr);
    r.change(props);
    props.getPropertyCount();   // rebuilds
    EXPECT_EQ(*held, r.first);
    // Reads the characters through the held pointer, so the text buffer has to survive as well as
    // the property object.
    if (r.first.getType() == P::typeString) {
      EXPECT_STREQ(held->stringValue(), r.first.stringValue());
    }
    // False only for the row that grows the list, because it overwrites nBlack. In the other rows
    // the rebuild must list the same object again, not an equal copy.
    if (props.get(P::propNBlack)->intValue() == 5) {
      EXPECT_EQ(props.get(P::propNBlack), black);
    }
  }
}

// One thread reads the text property it is handed, as a recorder reads a
// track's properties, while another replaces the value and rebuilds the
// list, as a writer updating its header does. The reader reads what it holds
// only after the writer changed the list at least once more.
TEST(UserDataPropertiesList, ReaderKeepsItsTextWhileWriterRebuilds) {
  TestProperties props;
  // Stored before the writer starts, so the reader finds a text with the common prefix from its
  // first round on.
  ASSERT_TRUE(props.set(MediaProperty(P::propClipProps, "text-0")).success());
  constexpr int rounds = 500;
  std::atomic<int> changes{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= rounds; ++i) {
      std::string text = "text-" + std::to_string(i);
      props.set(MediaProperty(P::propClipProps, text.c_str()));
      props.getPropertyCount();
      // Counted after the rebuild, so a reader that sees a new number knows that round's rebuild
      // is finished.
      ++changes;
    }
    // Both loops of the reader watch this flag. Without it the inner one would wait forever for a
    // change after the last round.
    done = true;
  });
  int bad = 0, reads = 0;
  while (!done.load()) {
    MediaProperty const* held = props.get(P::propClipProps);
    // Read after the property was taken, so that changes counted before then do not end the wait.
    int const seen = changes.load();
    while (changes.load() == seen && !done.load()) std::this_thread::yield();
    std::string const text = held ? held->stringValue() : "";
    // Which round the reader got depends on timing, so only the five characters common to all the
    // texts are compared.
    if (text.compare(0, 5, "text-") != 0) ++bad;
    ++reads;
  }
  // After the join no other thread uses the list, and the last text stored must be "text-500".
  writer.join();
  EXPECT_EQ(bad, 0) << "of " << reads;
  EXPECT_STREQ(props.get(P::propClipProps)->stringValue(), ("text-" + std::to_string(rounds)).c_str());
}
