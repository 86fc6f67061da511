// The copier's settings, names, transfer records and error texts.
#include <gtest/gtest.h>

#include "copier/copierwatch.h"
#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "copier_testutil.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace {

// Checks that a copy type is stored as set and that the flatten and discrete flags read back from
// it. Plain and hard-link references give the same two flags (false, true), so the flags alone
// can't tell them apart. The value 9, outside the named types, is kept as it is: its name is "?"
// and both flags read true.
TEST(CopierSettings, CopyTypesAndTheirNames) {
  struct Row {
    MediaCopier::CopyType type;
    char const* name;
    bool flatten;
    bool discrete;
  };
  Row const rows[] = {
      {MediaCopier::reference, "reference", false, true},
      {MediaCopier::flattenedDiscrete, "flattened,discrete", true, true},
      {MediaCopier::referenceEmbedded, "reference&embedded?", false, false},
      {MediaCopier::flattenedEmbedded, "flattened,embedded", true, false},
      {MediaCopier::referenceHardLink, "reference,hardLink", false, true},
      {static_cast<MediaCopier::CopyType>(9), "?", true, true},
  };
  for (Row const& row : rows) {
    MediaCopier c(nullptr, true);
    c.setCopyType(row.type);
    EXPECT_EQ(c.getCopyType(), row.type);
    EXPECT_STREQ(MediaCopier::getCopyTypeName(row.type), row.name);
    EXPECT_EQ(c.getFlatten(), row.flatten) << row.name;
    EXPECT_EQ(c.getDiscrete(), row.discrete) << row.name;
  }
  // A fresh copier starts as flattenedDiscrete. Each flag setter then changes its own half of the
  // type and leaves the other, so the steps add up: discrete off gives flattenedEmbedded, then
  // flatten off gives referenceEmbedded.
  MediaCopier c(nullptr, true);
  EXPECT_EQ(c.getCopyType(), MediaCopier::flattenedDiscrete);
  c.setDiscrete(false);
  EXPECT_STREQ(MediaCopier::getCopyTypeName(c.getCopyType()), "flattened,embedded");
  c.setFlatten(false);
  EXPECT_EQ(c.getCopyType(), MediaCopier::referenceEmbedded);
}

TEST(CopierSettings, RangesAndUserDataMode) {
  MediaCopier c(nullptr, true);
  EXPECT_TRUE(c.setRange(0, MediaCopier::kToEnd));
  EXPECT_EQ(c.getUserDataMode(), 0u) << "a whole-movie range is no partial copy";
  // The in point must lie below the out point, so an empty range (5 to 5) is refused just like a
  // reversed one.
  EXPECT_FALSE(c.setRange(5, 5));
  EXPECT_FALSE(c.setRange(6, 5));
  EXPECT_EQ(c.getXferList()->getRange()->out, MediaCopier::kToEnd) << "a refused range changes nothing";
  EXPECT_TRUE(c.setRange(0, 100));
  // Range 0 to 100 stops short of kToEnd, which makes the copy partial and moves the mode from 0
  // to 2.
  EXPECT_EQ(c.getUserDataMode(), 2u);
  // New entries carry the whole-movie range; a track range needs a source.
  MediaCopier::XferList& list = *c.getXferList();
  ASSERT_TRUE(list.setRange(10, 20));
  // The range is set before the list grows, so both new entries start with 10 to 20 and their
  // current position at the in point, 10.
  list.resize(2);
  EXPECT_EQ(list[1].range.in, 10u);
  EXPECT_EQ(list[1].range.out, 20u);
  EXPECT_EQ(list[1].state.cur, 10);
  EXPECT_FALSE(list.setTrackRange(2, 0, 5)) << "index equal to the size";
  EXPECT_FALSE(list.setTrackRange(0, 5, 5));
  EXPECT_TRUE(list.setTrackRange(0, 10, MediaCopier::kToEnd));
  // The list itself took a range for track 0 just above. The same index fails through the copier,
  // which has no source set here.
  EXPECT_FALSE(c.setTrackRange(0, 10, 20)) << "no source";
  // A copy state takes a new range but keeps its progress.
  MediaCopier::CopyState st(MediaCopier::CopyRange(3, 9));
  // Both values differ from a new state's, so an assignment that reset the progress would show.
  // Only the range and cur move: cur goes to the new in point, 12.
  st.frames = 4;
  st.position = 7680;
  st = MediaCopier::CopyRange(12, 22);
  EXPECT_EQ(st.cur, 12);
  EXPECT_EQ(st.frames, 4u);
  EXPECT_EQ(st.position, 7680u);
}

// With the validation bit set, a client name is replaced by a fixed text unless it has the
// accepted form: the row with five X and a tail is kept, the one with four X is not. Without the
// bit, "host a" passes unchanged.
TEST(CopierSettings, ClientsUnderValidation) {
  struct Row {
    char const* given;
    bool validate;
    char const* kept;
  };
  Row const rows[] = {
      {"host a", false, "host a"},
      {"host a", true, "<supressed for validation>"},
      {"McApp:XXXXX-42", true, "McApp:XXXXX-42"},
      {"McApp:XXXX", true, "<supressed for validation>"},
  };
  for (Row const& row : rows) {
    // The constant is a bit number, so it is shifted into a mask. The value is set before the
    // copier is built and the client given, so both run under it.
    vxtest::DebugValue v(mediaCopierDbg, row.validate ? 1u << copierBits::validateDebug : 0u);
    MediaCopier c(nullptr, false);
    std::string text = row.given;
    c.setClient(text.c_str());
    // The new text has the old length and fits the storage already there, so a copier that had
    // kept only the pointer would now read z's.
    text.assign(text.size(), 'z');   // the copier keeps a copy of its own
    EXPECT_STREQ(c.getClient(), row.kept) << row.given;
    c.setClient(nullptr);
    EXPECT_STREQ(c.getClient(), row.kept) << "null keeps the client";
  }
}

// After release a copier that is used again needs its copy type, first frame and transfer entries
// set anew, while the destination path, clip properties and user data mode carry over into the
// next copy.
TEST(CopierSettings, ReleaseResetsTheCopyButKeepsTheRest) {
  MediaCopier c(nullptr, true);
  c.setCopyType(MediaCopier::flattenedEmbedded);
  c.setFirstFrame(100);
  c.requestClipProperties("qt7,x");
  // A path in a directory that need not exist is accepted: setting the destination does not depend
  // on being able to open it.
  ASSERT_TRUE(c.setDestination("/no/such/place/out.mov", true).success());
  ASSERT_TRUE(c.setRange(0, 100));
  c.getXferList()->resize(3);
  c.release();
  EXPECT_EQ(c.getFirstFrame(), 0xFFFFFFFFu);
  EXPECT_EQ(c.getCopyType(), MediaCopier::flattenedDiscrete);
  EXPECT_EQ(c.getXferList()->size(), 0u);
  // Mode 2 comes from the range 0 to 100 set above. It outlives the transfer list, which release
  // has emptied.
  EXPECT_EQ(c.getUserDataMode(), 2u);
  EXPECT_STREQ(c.getClipProperties(), "qt7,x");
  EXPECT_STREQ(c.getDstPathSetting(), "/no/such/place/out.mov");
  EXPECT_TRUE(c.getSrcObj().null());
  EXPECT_EQ(c.getProgress().total, 0u);
}

TEST(CopierSettings, CopierNumbersAndErrorTexts) {
  MediaCopier a(nullptr, true);
  MediaCopier b(nullptr, true);
  // Numbers are handed out in order of construction, so this holds only while no other copier is
  // built between the two.
  EXPECT_EQ(b.getCopierId(), a.getCopierId() + 1);
  struct Row {
    int code;
    char const* text;
  };
  // Codes 8 and 9 have no text of their own and fall back to "error#" and the number.
  Row const rows[] = {{1, "Internal error"},         {2, "Unknown error"},        {3, "Destination not writable"},
                      {4, "Destination not specified"}, {5, "Invalid source"},     {6, "Movie already exists"},
                      {7, "Copy cancelled"},         {8, "error#8"},              {9, "error#9"},
                      {10, "Out of range"},          {11, "I/O error"},           {12, "Unsupported operation"}};
  for (Row const& row : rows)
    EXPECT_STREQ(OpSubsystemDecl::getCodeName(MediaCopier::getSubsystemId(), row.code), row.text) << row.code;
  EXPECT_STREQ(OpSubsystemDecl::getDisplayName(MediaCopier::getSubsystemId()), "MediaCopier");
}

TEST(CopierSettings, FirstCopierOfAProcessIsNumberOne) {
  // Numbering runs on through the whole process, so copiers of earlier tests would already have
  // taken number one. The check goes on only where this call answers false.
  if (vxtest::ranInFreshProcess()) return;
  MediaCopier first(nullptr, true);
  EXPECT_EQ(first.getCopierId(), 1u);
}

// Each row drives a copier of its own into a refusal and returns the result; the loop below
// compares its type, code, text and subsystem. Results of the setup calls are discarded, since
// only the last one counts.
TEST(CopierSettings, RefusalsBeforeAnyCopy) {
  vxtest::TempDir dir;
  std::string const taken = dir.file("taken.wav", "not a movie");
  std::string const wav = copiertest::makeSource("tone.wav", "-f lavfi -i sine=r=48000:d=0.2 -ac 2 -c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());
  struct Row {
    char const* what;
    std::function<OpResult(MediaCopier&)> act;
    int type;
    int code;
    std::string text;
  };
  std::vector<Row> const rows = {
      {"empty path before no source",
       [](MediaCopier& c) {
         // No source is set either, so code 4 rather than 1 shows that the destination path is
         // checked before the source.
         c.setDestination("", false).discard();
         return c.copy(nullptr);
       },
       OpResult::WarningType, 4, "copier #%d: destination path is empty"},
      {"no source",
       [&](MediaCopier& c) {
         c.setDestination((dir / "new.wav").c_str(), false).discard();
         return c.copy(nullptr);
       },
       OpResult::WarningType, 1, "copier #%d: source is null"},
      {"file that may not be replaced",
       [&](MediaCopier& c) {
         c.setSource(wav.c_str(), MediaObj::readOnlyMode).discard();
         c.setDestination(taken.c_str(), false).discard();
         return c.copy(nullptr);
       },
       OpResult::WarningType, 6, "copier #%d: the destination " + taken + " exists, and was not to be replaced"},
      {"getDstObj on a taken path",
       [&](MediaCopier& c) {
         // The refusal does not need copy(): asking for the destination object gives the same code
         // and text through r, along with a null hold.
         c.setDestination(taken.c_str(), false).discard();
         OpResult r;
         MediaObj::ScopeHold h = c.getDstObj(r);
         EXPECT_TRUE(h.null());
         return r;
       },
       OpResult::WarningType, 6, "copier #%d: the destination " + taken + " exists, and was not to be replaced"},
      {"null source path",
       [](MediaCopier& c) { return c.setSource(static_cast<char const*>(nullptr), MediaObj::readOnlyMode); },
       OpResult::WarningType, 5, "Invalid source"},
      {"null destination path", [](MediaCopier& c) { return c.setDestination(static_cast<char const*>(nullptr), true); },
       OpResult::WarningType, 4, "Destination not specified"},
      {"hard links, after the destination opened",
       [&](MediaCopier& c) {
         // This type is discrete too, and a wav destination cannot have external media (next row),
         // so the text shows that hard links are refused first.
         c.setSource(wav.c_str(), MediaObj::readOnlyMode).discard();
         c.setDestination((dir / "hard.wav").c_str(), false).discard();
         c.setCopyType(MediaCopier::referenceHardLink);
         OpResult r = c.copy(nullptr);
         // The refused copy takes the file it opened away again.
         EXPECT_FALSE(vxtest::fileExists(dir / "hard.wav"));
         return r;
       },
       OpResult::ErrorType, 12, "MediaCopier: referenceCopyWithHardLinks not implemented"},
      {"discrete copy into a format without reference media",
       [&](MediaCopier& c) {
         // No copy type is set, so the default flattenedDiscrete applies, and that is what asks
         // for media outside the wav file.
         c.setSource(wav.c_str(), MediaObj::readOnlyMode).discard();
         c.setDestination((dir / "discrete.wav").c_str(), false).discard();
         return c.copy(nullptr);
       },
       OpResult::ErrorType, 12, "MediaCopier: " + (dir / "discrete.wav") + " cannot have external reference media"},
  };
  for (Row const& row : rows) {
    MediaCopier c(nullptr, true);
    OpResult r = row.act(c);
    char expected[512];
    // The row's text serves as the format, with %d taking this copier's number. Rows without %d
    // simply ignore the extra argument.
    std::snprintf(expected, sizeof expected, row.text.c_str(), c.getCopierId());
    EXPECT_EQ(r.getType(), row.type) << row.what;
    EXPECT_EQ(r.getCode(), row.code) << row.what;
    // Some refusals, such as "Invalid source", may carry no text of their own; the note's message
    // is compared instead. A success counts as empty and so fails the comparison.
    EXPECT_EQ(vxtest::textOf(r).empty() ? std::string(r.success() ? "" : r.getNote()->getMessage())
                                        : vxtest::textOf(r),
              expected)
        << row.what;
    EXPECT_EQ(vxtest::subsystemOf(r), "MediaCopier") << row.what;
    EXPECT_EQ(vxtest::readFile(taken), "not a movie") << row.what;
    r.discard();
  }
}

TEST(CopierSettings, ProbeNamesAndRecordAges) {
  struct Row {
    char const* path;
    unsigned counter;
    char const* probe;
  };
  // The probe sits beside the media file under a dotted name with a four-digit counter. The
  // counter wraps, so 10000 gives 0000 again, the same name as 0.
  Row const rows[] = {{"/media/clip.mxf", 0, "/media/.clip.mxf.0000.time"},
                      {"/media/clip.mxf", 10000, "/media/.clip.mxf.0000.time"},
                      {"/a/b/x.wav", 42, "/a/b/.x.wav.0042.time"}};
  for (Row const& row : rows) EXPECT_EQ(CopierWatch::probePath(row.path, row.counter), row.probe);
  struct Age {
    unsigned seconds;
    long long us;
  };
  // Seconds are kept as microseconds with a floor of ten seconds: 0 and 9 both become 10,000,000,
  // while 30 becomes 30,000,000.
  Age const ages[] = {{0, 10000000}, {9, 10000000}, {30, 30000000}};
  for (Age const& a : ages) {
    CopierWatch w;
    w.setMaxRecordAge(a.seconds);
    EXPECT_EQ(w.getMaxAge(), a.us) << a.seconds;
  }
}

}  // namespace

namespace {

TEST(CopierSettings, UserDataMergeRules) {
  struct Row {
    bool whole;
    std::vector<std::string> added;   // what the destination holds after
  };
  // The destination's own name wins over the source's, and the first frame is added either way.
  // The umid is added only by a whole merge, and the precharge count, black count and compressor
  // name by neither. Lists must be in sorted order, as the values found are sorted before
  // comparing.
  Row const rows[] = {{false, {"ff:7", "name:dst"}}, {true, {"ff:7", "name:dst", "umid:src"}}};
  for (Row const& row : rows) {
    UserDataSet src(UserDataEnum::simpleStreamType), dst(UserDataEnum::simpleStreamType);
    OpResult r;
    src.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, "umid:src")), r);
    src.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::firstFrameKeyKind, "ff:7")), r);
    src.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::prechargeCountKeyKind, "p:3")), r);
    src.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::blackCountKeyKind, "b:2")), r);
    src.replace(AutoPtr<UserDataValue>(new UserDataString("moov.trak.compressorName", "cn")), r);
    src.replace(AutoPtr<UserDataValue>(new UserDataString("name", "name:src")), r);
    dst.replace(AutoPtr<UserDataValue>(new UserDataString("name", "name:dst")), r);
    ASSERT_TRUE(r.success());
    MediaCopier c(nullptr, true);
    c.getImpl().merge(&src, &dst, row.whole);
    // A null set on either side leaves the destination as it was. Passing true here would show up
    // in the partial row if anything were still added.
    c.getImpl().merge(nullptr, &dst, true);
    c.getImpl().merge(&src, nullptr, true);
    hiddenVector<UserDataValue const*> values;
    ASSERT_TRUE(dst.enumerate(values));
    std::vector<std::string> got;
    for (UserDataValue const* v : values) got.emplace_back(static_cast<char const*>(v->getData()));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.added) << "whole " << row.whole;
  }
}

// The rewrite keeps the length and touches only indexes 32 to 38: here "e1b2c3d" becomes six
// lower-case hex digits and a dash, and the text from "4e5f" on stays.
TEST(CopierSettings, IdentifierRewrite) {
  std::string const id = "060a2b340101010501010d4313000000e1b2c3d4e5f60718293a4b5c6d7e8f90";
  std::string a = id, b = id;
  ASSERT_TRUE(rewriteCopyUmid(a));
  ASSERT_TRUE(rewriteCopyUmid(b));
  EXPECT_EQ(a, b) << "the same text gives the same digits";
  EXPECT_EQ(a.substr(0, 32), id.substr(0, 32));
  EXPECT_EQ(a.substr(39), id.substr(39));
  for (size_t i = 32; i < 38; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) && !std::isupper(a[i])) << i;
  EXPECT_EQ(a[38], '-');
  // The process's own generator is left alone.
  srand(77);
  int const first = rand();
  // Seeding again puts the generator back before its first number. If the rewrite seeded it or
  // drew from it, the next rand() would not give that number.
  srand(77);
  std::string c = id;
  rewriteCopyUmid(c);
  EXPECT_EQ(rand(), first);
  // The digits are the C library's sequence for the sum of the characters.
  int sum = 0;
  // The cast fixes the sign of characters above 127, so the sum does not depend on whether plain
  // char is signed.
  for (char ch : id) sum += static_cast<signed char>(ch);
  srand(static_cast<unsigned>(sum));
  char digits[8];
  // The initializers run from left to right, so x, y and z are the first three draws in that
  // order. Each lies between 0 and 254 and fills two digits.
  int const x = rand() % 255, y = rand() % 255, z = rand() % 255;
  std::snprintf(digits, sizeof digits, "%02x%02x%02x", x, y, z);
  EXPECT_EQ(a.substr(32, 6), digits);
  // 38 characters end at index 37, just short of the dash's place, so the text is refused and left
  // unchanged.
  std::string const shortText(38, 'a');
  std::string d = shortText;
  EXPECT_FALSE(rewriteCopyUmid(d));
  EXPECT_EQ(d, shortText);
}

}  // namespace
