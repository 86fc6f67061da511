// Media properties: ownership of strings and blocks (checked by the address
// and leak sanitizers), copying, equality, text forms and the lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/opresult.h"
#include "mediaproperty.h"

namespace {

typedef MediaPropertyEnum PE;

TEST(MediaProperty, NameTable) {
  EXPECT_STREQ(PE::lookup(PE::propVbiMask), "vbiMask");
  EXPECT_STREQ(PE::lookup(PE::propDvcPro), "dvcPro");
  // propDecodeDelay is a valid property without a printable name, so it reads the same as the
  // out-of-range value 99 below. TextForms relies on this for its "?=3".
  EXPECT_STREQ(PE::lookup(PE::propDecodeDelay), "?");
  EXPECT_STREQ(PE::lookup(static_cast<PE::Name>(99)), "?");
  EXPECT_EQ(PE::lookup("vbiMask"), PE::propVbiMask);
  // Names are matched with their case: one capital letter is enough to miss.
  EXPECT_EQ(PE::lookup("VbiMask"), PE::propUnknown);
  EXPECT_EQ(PE::lookup(static_cast<char const*>(nullptr)), PE::propUnknown);
}

TEST(MediaProperty, OwnedCopiesAreFreedBorrowedNeverAre) {
  // A heap text the test frees itself: a property that freed it would make
  // the sanitizer report a double free.
  std::unique_ptr<char[]> borrowed(new char[8]);
  // "mine" and its terminator take 5 of the 8 bytes.
  std::strcpy(borrowed.get(), "mine");
  {
    // The inner scope ends the life of every property before the borrowed text is read again, so a
    // wrong free in a destructor has already happened by then.
    MediaProperty owned(PE::propClipProps);
    owned.set("copied", true);
    EXPECT_TRUE(owned.isOwned());
    // Seven bytes are the six letters of "copied" plus the terminator, so the size of a string
    // counts its end.
    EXPECT_EQ(owned.nMemBytes(), 7u);

    MediaProperty lender(PE::propClipProps);
    lender.set(borrowed.get(), false);
    EXPECT_FALSE(lender.isOwned());
    EXPECT_EQ(lender.stringValue(), borrowed.get());

    // Owned, then given a borrowed pointer: the copy goes at once and the
    // borrowed text is never freed.
    owned.set(borrowed.get(), false);
    EXPECT_FALSE(owned.isOwned());
    // The property now holds a borrowed pointer. Changing to a number must drop that pointer
    // without freeing it.
    owned.set(unsigned(5));
    EXPECT_EQ(owned.getType(), PE::typeUint32);

    unsigned char block[4] = {1, 2, 3, 4};
    MediaProperty mem(PE::propUmidValue);
    mem.set(block, 4, true);
    MediaProperty memCopy(mem);
    // An owned block is copied deeply. If both properties held one address, both destructors would
    // free it.
    EXPECT_NE(memCopy.memValue(), mem.memValue());
    EXPECT_EQ(memCopy.nMemBytes(), 4u);
    EXPECT_EQ(std::memcmp(memCopy.memValue(), block, 4), 0);
    MediaProperty memBorrow(PE::propUmidValue);
    memBorrow.set(block, 4, false);
    MediaProperty borrowCopy(memBorrow);
    // A copy of a borrowing property borrows too: it holds the same address, so the caller's block
    // has to outlive the copy as well as the original.
    EXPECT_EQ(borrowCopy.memValue(), block);
    EXPECT_FALSE(borrowCopy.isOwned());
  }
  EXPECT_STREQ(borrowed.get(), "mine");
}

TEST(MediaProperty, SelfAssignmentKeepsAnOwnedValue) {
  MediaProperty text(PE::propCodePage);
  text.set("latin-1", true);
  MediaProperty& alias = text;
  // An assignment that freed the old value before copying the new one would read freed memory
  // here, because source and target are the same object.
  text = alias;
  EXPECT_STREQ(text.stringValue(), "latin-1");
  EXPECT_TRUE(text.isOwned());

  unsigned char bytes[3] = {9, 8, 7};
  MediaProperty block(PE::propUmidValue);
  block.set(bytes, 3, true);
  MediaProperty& blockAlias = block;
  block = blockAlias;
  // The size has to be right before byte 2 is read, so a wrong size ends the test here.
  ASSERT_EQ(block.nMemBytes(), 3u);
  EXPECT_EQ(block.memValue()[2], 7);
}

TEST(MediaProperty, Equality) {
  // Two arrays give two addresses for the same letters, so the comparison can only succeed by
  // looking at the text.
  char a[] = "same", b[] = "same";
  MediaProperty sa(PE::propClipProps, a), sb(PE::propClipProps, b);
  MediaProperty nullA(PE::propClipProps), nullB(PE::propClipProps), empty(PE::propClipProps, "");
  // Only the type is set and no text is given, which makes a string property with a null value.
  // The table keeps this apart from the empty string "".
  nullA.setType(PE::typeString);
  nullB.setType(PE::typeString);
  MediaProperty i5(PE::propNBlack, 5), u5(PE::propNBlack, 5u), u5other(PE::propNPrecharge, 5u);
  unsigned char m1[2] = {1, 2}, m2[2] = {1, 2}, m3[3] = {1, 2, 3};
  MediaProperty b1(PE::propUmidValue), b2(PE::propUmidValue), b3(PE::propUmidValue);
  b1.set(m1, 2, false);
  // b2 owns its copy while b1 borrows, so the pair shows that ownership plays no part in equality.
  b2.set(m2, 2, true);
  b3.set(m3, 3, false);

  struct Case {
    char const* what;
    // The table refers to the properties above instead of copying them, so the comparison runs on
    // the originals and a fault in copying cannot hide in it.
    MediaProperty const& x;
    MediaProperty const& y;
    bool equal;
  } const cases[] = {
      {"equal text in different buffers", sa, sb, true},
      {"null string and null string", nullA, nullB, true},
      {"null string and empty string", nullA, empty, false},
      {"int32 5 and uint32 5", i5, u5, false},
      {"same value, different names", u5, u5other, false},
      {"equal blocks, one owned", b1, b2, true},
      {"blocks of different sizes", b1, b3, false},
  };
  for (Case const& c : cases) EXPECT_EQ(c.x == c.y, c.equal) << c.what;
}

TEST(MediaProperty, TextForms) {
  // This -1 and the 4294967295 below have the same 32 bits. Only the stored type tells the text
  // form which of the two to print.
  MediaProperty firstFrame(PE::propFirstFrame, -1);
  MediaProperty vbi(PE::propVbiMask, 4294967295u);
  MediaProperty big(PE::propNBlack);
  // 2 to the power of 40 is 1099511627776. Its low 32 bits are all zero, so a value cut to 32 bits
  // would print as 0.
  big.set(static_cast<long long>(1) << 40);
  MediaProperty ubig(PE::propNBlack);
  ubig.set(~0ull);
  MediaProperty unnamed(PE::propDecodeDelay, 3u);
  // No value was set, so the part after the equals sign becomes "?" just like the missing name:
  // "?=?".
  MediaProperty none(PE::propDecodeDelay);
  MediaProperty text(PE::propClipProps, "a b");
  MediaProperty block(PE::propUmidValue);
  unsigned char bytes[1] = {0};
  block.set(bytes, 1, false);
  MediaProperty s16(PE::propNBlack);
  s16.set(static_cast<short>(-2));
  MediaProperty bad(PE::propNBlack);
  // init is given a type number outside the named ones. The name and the equals sign are still
  // expected, with nothing after them.
  bad.init(PE::propNBlack, static_cast<PE::Type>(42), 1);

  struct Case {
    MediaProperty const& p;
    char const* want;
  } const cases[] = {
      {firstFrame, "firstFrame=-1"},
      {vbi, "vbiMask=4294967295"},
      {big, "nBlack=1099511627776"},
      {ubig, "nBlack=18446744073709551615"},
      {unnamed, "?=3"},
      {none, "?=?"},
      {text, "clipProps=\"a b\""},
      {block, "umidValue=<binary>"},
      {s16, "nBlack=-2"},
      {bad, "nBlack="},
  };
  for (Case const& c : cases) EXPECT_STREQ(c.p.toString().get(), c.want);
}

TEST(MediaProperty, Accessors) {
  MediaProperty p(PE::propNBlack);
  // As 16 bits -3 is 0xfffd, and its low 8 bits are 0xfd. The signed getters keep the sign at each
  // width, while the unsigned ones show the bare bits.
  p.set(static_cast<short>(-3));
  EXPECT_EQ(p.int16Value(), -3);
  EXPECT_EQ(p.intValue(), -3);
  EXPECT_EQ(p.int64Value(), -3);
  EXPECT_EQ(p.uint16Value(), 0xfffdu);
  EXPECT_EQ(p.uint8Value(), 0xfdu);
  // A new set replaces the type along with the value. Were the old short type kept, 65535 would
  // come back as -1.
  p.set(static_cast<unsigned short>(65535));
  EXPECT_EQ(p.getType(), PE::typeUint16);
  EXPECT_EQ(p.uintValue(), 65535u);
  MediaProperty moved(std::move(p));
  EXPECT_EQ(moved.uintValue(), 65535u);
}

TEST(MediaPropertyList, ParamsSetReplacesInPlace) {
  MediaParams params;
  EXPECT_TRUE(params.set(MediaProperty(PE::propVbiMask, 1u)));
  EXPECT_TRUE(params.set(MediaProperty(PE::propFirstFrame, 10)));
  MediaProperty text(PE::propClipProps);
  text.set("first", true);
  EXPECT_TRUE(params.set(text));
  // This replaces the owned text the list was given a moment ago. A list that had kept only the
  // pointer would now hold a freed one.
  text.set("second", true);
  EXPECT_TRUE(params.set(text));
  // vbiMask went in first and is set again after two other names. A count of 3 with vbiMask still
  // at index 0 shows that the entry was replaced, not removed and added at the end.
  EXPECT_TRUE(params.set(MediaProperty(PE::propVbiMask, 7u)));
  ASSERT_EQ(params.getPropertyCount(), 3u);
  EXPECT_EQ(params.get(0u)->getName(), PE::propVbiMask);
  EXPECT_EQ(params.get(0u)->uintValue(), 7u);
  EXPECT_STREQ(params.get(2u)->stringValue(), "second");
  // Three entries have the indexes 0 to 2, so index 3 is the first one outside and gives null.
  EXPECT_EQ(params.get(3u), nullptr);
  EXPECT_EQ(params.get(PE::propDvcPro), nullptr);

  // Typed getters: the property's value, or 0 / null when absent.
  EXPECT_EQ(params.get(PE::vbiMask).value(), 7u);
  EXPECT_EQ(params.get(PE::firstFrame).value(), 10);
  EXPECT_STREQ(params.get(PE::clipProps).value(), "second");
  // decodeDelay was never set, so 0 stands for "absent" here. A caller who must tell that from a
  // stored 0 has to use the getter that returns a pointer.
  EXPECT_EQ(params.get(PE::decodeDelay).value(), 0u);
  EXPECT_EQ(params.get(PE::clipProps).getName(), PE::propClipProps);

  // Copies own their own strings.
  MediaParams copy(params);
  // The addresses are compared, not the texts: a shared address would be freed by both lists.
  EXPECT_NE(copy.get(PE::propClipProps)->stringValue(), params.get(PE::propClipProps)->stringValue());
  params.removeAll();
  EXPECT_EQ(params.getPropertyCount(), 0u);
  EXPECT_STREQ(copy.get(PE::clipProps).value(), "second");

  // Setting a list's own element into it.
  copy.set(*copy.get(0u));
  // The argument lies in the very slot being replaced, so it must be read before that slot is
  // cleared.
  EXPECT_EQ(copy.getPropertyCount(), 3u);
}

TEST(MediaPropertyList, ReadOnlyListsWarn) {
  MediaProperty p(PE::propAfdValue, static_cast<unsigned>(afdSdFf43));
  MediaPropertySingle single(p);
  EmptyMediaProperties& empty = EmptyMediaProperties::getRef();
  // Both lists are used through their base class, as a caller would do who does not know that a
  // list is read-only.
  MediaPropertyList* lists[] = {&single, &empty};
  for (MediaPropertyList* list : lists) {
    unsigned before = list->getPropertyCount();
    OpResult r = list->set(MediaProperty(PE::propNBlack, 1u));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.getType(), OpResult::WarningType);
    EXPECT_EQ(r.getCode(), 1);
    EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MediaCore"));
    EXPECT_STREQ(r.getNote()->getMessage(), "internal error");
    r.discard();
    EXPECT_EQ(list->getPropertyCount(), before);
  }
  // The same address comes back, so the single list refers to p instead of copying it, and p has
  // to outlive the list.
  EXPECT_EQ(single.get(0u), &p);
  EXPECT_EQ(single.get(1u), nullptr);
  EXPECT_EQ(single.get(PE::propAfdValue), &p);
  EXPECT_EQ(single.get(PE::propNBlack), nullptr);
  EXPECT_EQ(empty.get(0u), nullptr);

  // Assigning a full list to the empty one through the base: still empty,
  // and nothing reaches the caller.
  MediaParams params;
  params.set(MediaProperty(PE::propNBlack, 2u));
  MediaPropertyList& base = empty;
  base = params;
  EXPECT_EQ(empty.getPropertyCount(), 0u);

  // And the other way: a writable list takes the single's property.
  MediaParams target;
  target = single;
  ASSERT_EQ(target.getPropertyCount(), 1u);
  // Equality by value is checked here, not the address, because a writable list makes its own
  // copy.
  EXPECT_TRUE(*target.get(0u) == p);
}

}  // namespace
