// Movie metadata: clip properties, UMIDs, morphs, writers and access, the
// capability defaults, the one-line description and XML written to a new
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/xmlhelper.h"
#include "media/mediaobjimpl.h"
#include "media/mediacoreerror.h"
#include "testformat.h"
#include "vxtest.h"

namespace {

using tfmt::TestObj;
using tfmt::TestTrack;

// Gives the test object a property list of its own and fills it. Without ownProperties the base's
// empty list would answer, which keeps nothing that is added.
void setClipProps(TestObj& obj, char const* list) {
  obj.ownProperties = true;
  // The result is discarded on purpose; the tests check the stored list instead.
  obj.properties.set(MediaProperty(MediaPropertyEnum::propClipProps, list)).discard();
}

// The list is text separated by commas. Adding "x" to "a,b" gives "a,b,x", adding it to an empty
// list gives "x" without a leading comma, and a name already present leaves the list as it was and
// returns false.
TEST(MediaObjMeta, AddingClipProperties) {
  struct Case {
    char const* before;
    char const* name;
    bool added;
    char const* after;
  } const cases[] = {
      {"", "x", true, "x"},
      {"a,b", "x", true, "a,b,x"},
      {"a,b,x", "x", false, "a,b,x"},
      {"a,b", "b", false, "a,b"},
  };
  for (Case const& c : cases) {
    TestObj obj;
    setClipProps(obj, c.before);
    EXPECT_EQ(obj.addClipProperty(c.name), c.added) << c.before;
    EXPECT_STREQ(obj.getClipProperties(), c.after) << c.before;
    // The typed property access must show the same text as the direct getter, so both have to read
    // the same list.
    EXPECT_STREQ(obj.get(MediaPropertyEnum::clipProps).value(), c.after) << c.before;
  }
  // A read-only movie marks the key soft in its user data.
  TestObj readOnly;
  setClipProps(readOnly, "");
  readOnly.addClipProperty("qt7");
  // Ends the test if adding the property made no user data, because the next check dereferences
  // it.
  ASSERT_NE(readOnly.getUserDataMovie(), nullptr);
  EXPECT_TRUE(readOnly.getUserDataMovie()->hasAttributes(KnownKey(UserDataEnum::clipPropsKeyKind),
                                                         UserDataEnum::softAttribute));
  // The counterpart of the read-only case: on a writable movie, adding a property creates no user
  // data at this point.
  TestObj writable(MediaObj::noCacheRef, fileTypeMov, 600, true);
  setClipProps(writable, "");
  writable.addClipProperty("qt7");
  EXPECT_EQ(writable.getUserDataMovie(), nullptr);
  writable.resetClipProperties();
  EXPECT_STREQ(writable.getClipProperties(), "");
  TestObj base;   // the empty list of the base keeps nothing
  EXPECT_TRUE(base.addClipProperty("x"));
  EXPECT_STREQ(base.getClipProperties(), "");
}

// Every property of the movie must occur in the accepted list. Order does not matter, and extra
// accepted names do no harm: "a,b" passes against "b,a,c" but fails against "a", naming b. An
// empty entry, as in "a,,b", counts as an unknown property with an empty name.
TEST(MediaObjMeta, CheckingClipProperties) {
  struct Case {
    char const* movie;
    char const* accepted;
    int code;
    char const* text;
  } const cases[] = {
      {"a,b", "b,a,c", 0, nullptr},
      {"a,b", "a", 14, "unknown property: b"},
      {"", "a", 0, nullptr},
      {"d10", "d10,generic,opZeroTypeA,as02", 0, nullptr},
      {"a,,b", "a,b", 14, "unknown property: "},
  };
  for (Case const& c : cases) {
    TestObj obj;
    setClipProps(obj, c.movie);
    OpResult r = obj.isClipSupported(c.accepted);
    EXPECT_EQ(r.getCode(), c.code) << c.movie << " / " << c.accepted;
    // Cases that succeed have no text in the table, and their note is not looked at.
    if (c.text) {
      EXPECT_STREQ(r.getNote()->getText(), c.text);
    }
  }
  TestObj obj;
  setClipProps(obj, "a,b");
  // With this bit set the check succeeds although b is not accepted. The variable is global, so it
  // is cleared right after use to leave the other tests unaffected.
  mediaObjDbg.setBit(mediaObjBits::ignoreClipProps);
  EXPECT_TRUE(obj.isClipSupported("a"));
  mediaObjDbg.clearBit(mediaObjBits::ignoreClipProps);
  // A null list of accepted properties is an error of its own, with code 1, and not an empty list.
  EXPECT_EQ(obj.isClipSupported(nullptr).getCode(), 1);
}

TEST(MediaObjMeta, UmidsFromUserData) {
  TestObj obj;
  OpResult r;
  EXPECT_EQ(obj.getUmid(), nullptr);
  EXPECT_EQ(obj.getSourceUmid(r), nullptr);
  // A missing UMID gives code 2; the malformed one at the end of this test gives code 1, so
  // callers can tell the two apart.
  EXPECT_EQ(r.getCode(), 2);
  EXPECT_STREQ(r.getNote()->getText(), "object has no umid");
  char const* umid = "0x060A2B340101010501010D2313AB000000112233445566778899AABBCCDDEEFF";
  OpResult stored;
  // Passing true creates the user data if there is none yet, so the returned pointer can be used
  // directly.
  obj.getUserDataMovie(true)->replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umid)),
                                      stored);
  EXPECT_STREQ(obj.getUmid(), umid);
  // The source UMID differs from the stored one in a single byte: the AB after 13 becomes 00, and
  // the last 16 bytes stay the same.
  EXPECT_STREQ(obj.getSourceUmid(r), "0x060A2B340101010501010D2313000000" "00112233445566778899AABBCCDDEEFF");
  OpResult bad;
  obj.getUserDataMovie(true)->replace(
      AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, "not a umid")), bad);
  EXPECT_EQ(obj.getSourceUmid(r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
}

TEST(MediaObjMeta, MorphsWritersAndAccess) {
  TestObj ref1, ref2;
  TestObj obj(MediaObj::noCacheRef, fileTypeMov, 600, true);
  obj.refs = {&ref1, &ref2, &ref1};   // each referenced movie once
  // Adding a writer also adds one to each referenced movie. The first reference is listed twice
  // but must still end up with 1.
  obj.addWriter();
  EXPECT_EQ(obj.getImpl().getWriterCount(), 1);
  EXPECT_EQ(ref1.getImpl().getWriterCount(), 1);
  EXPECT_EQ(ref2.getImpl().getWriterCount(), 1);
  // Morphs nest. After two begins, the first end leaves the count at 1 and writes nothing; the
  // second brings it to 0 and writes the clip properties once.
  obj.beginMorph();
  obj.beginMorph();
  EXPECT_TRUE(obj.isMorphing());
  EXPECT_TRUE(obj.ensureMorphing("test"));
  obj.endMorph();
  EXPECT_EQ(obj.clipPropertyWrites, 0);   // not the last end yet
  obj.endMorph();
  EXPECT_EQ(obj.clipPropertyWrites, 1);
  EXPECT_EQ(ref1.getImpl().getWriterCount(), 2);   // the morph end adds writers to references
  // Takes one writer from the movie and one from each reference: the movie goes from 1 to 0, while
  // the first reference goes from 2 to 1 because the end of the morph had added one there.
  obj.dropWriter();
  EXPECT_EQ(obj.getImpl().getWriterCount(), 0);
  EXPECT_EQ(ref1.getImpl().getWriterCount(), 1);

  EXPECT_TRUE(obj.setRecording(true));
  EXPECT_TRUE(obj.isRecording());
  obj.setReadOnly();
  EXPECT_FALSE(obj.getDesc().writable);
  EXPECT_FALSE(ref2.getDesc().writable);
  // Once the movie is read-only the recording state can no longer be changed: the call fails with
  // code 5 and the flag keeps its earlier value.
  EXPECT_EQ(obj.setRecording(false).getCode(), 5);
  EXPECT_TRUE(obj.isRecording());
}

// Both messages counted here are written once per process, hence the separate child.
TEST(MediaObjMeta, TooManyMorphEndsAreReportedOnce) {
  if (!vxtest::childRole()) {
    EXPECT_EQ(vxtest::runSelf("MediaObjMeta.TooManyMorphEndsAreReportedOnce", "endmorph"), 0);
    return;
  }
  vxtest::LogCapture log;
  TestObj obj(MediaObj::noCacheRef, fileTypeMov, 600, true);
  // An end without a begin is still counted, so the count goes to -1, but no clip properties are
  // written.
  obj.endMorph();
  EXPECT_EQ(obj.getImpl().getMorphCount().getCount(), -1);
  EXPECT_EQ(obj.clipPropertyWrites, 0);
  obj.beginMorph();   // back to 0: no morph-end work
  EXPECT_EQ(obj.clipPropertyWrites, 0);
  // Two more surplus ends take the count from 0 to -2. That makes three in this process, for which
  // the log may hold one message.
  obj.endMorph();
  obj.endMorph();
  EXPECT_FALSE(obj.ensureMorphing("first"));
  // Still answers false, but without a message: the limit holds for the whole process and not for
  // each caller's text.
  EXPECT_FALSE(obj.ensureMorphing("second"));
  std::string text = log.text();
  EXPECT_EQ(vxtest::countOf(text, "MO::endMorph: too many calls for (nil)\n"), 1u) << text;
  EXPECT_EQ(vxtest::countOf(text, "first: morphing not set.\n"), 1u) << text;
  EXPECT_EQ(vxtest::countOf(text, "second: morphing not set.\n"), 0u) << text;
  // Brings the count from -2 back to 0, so that the destructor finds no morph count left over.
  obj.beginMorph();
  obj.beginMorph();
}

TEST(MediaObjMeta, DefaultsOfTheBase) {
  TestObj obj;
  EXPECT_TRUE(obj.isStream());
  EXPECT_FALSE(obj.tracksMustBeAligned() || obj.supportsEmptyEdits() || obj.canHaveRefMedia() ||
               obj.canHaveSideBandFiles() || obj.isVexmarMovie());
  EXPECT_TRUE(obj.requestStyle(nullptr, false));
  EXPECT_EQ(obj.requestStyle("rdd9", false).getCode(), 1);
  // Starts at 9 so that the later check for 0 proves that the call wrote the count.
  unsigned n = 9;
  EXPECT_EQ(obj.getStyles(n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(obj.getStyle(), nullptr);
  // The calls are made while the table is built; the loop then only compares their results. All of
  // them must be warnings, not errors, and the code separates 17 from 1.
  struct Case {
    char const* what;
    OpResult result;
    int code;
  } const cases[] = {
      {"setTimecode", obj.setTimecode(MediaTimecode()), 17},
      {"setTimecode at a sample", obj.setTimecode(MediaAgent(), 3, MediaTimecode()), 1},
      {"generateUmid", obj.generateUmid(), 17},
      {"setProxyUmid", obj.setProxyUmid(obj), 17},
      {"requestClipProperties", obj.requestClipProperties("a"), 17},
      {"setProperty", obj.setProperty(MediaProperty(MediaPropertyEnum::propFirstFrame, 1u)), 1},
      {"select-in of a plain description", PrivMovieDesc<TestObj>(obj, fileTypeDv, 1, false, encodingDv,
                                                                  videoRate25, 0).setSelectIn(0), 17},
      {"select-out of a plain description", PrivMovieDesc<TestObj>(obj, fileTypeDv, 1, false, encodingDv,
                                                                   videoRate25, 0).setSelectOut(9), 17},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.result.getCode(), c.code) << c.what;
    EXPECT_EQ(c.result.getType(), OpResult::WarningType) << c.what;
  }
  OpResult r;
  EXPECT_EQ(obj.createTranslationTrack(0, fileTypeWav, r), nullptr);
  EXPECT_FALSE(obj.getTimecode().isValid());
  EXPECT_EQ(obj.getRedZone(false).getBytes(), 0u);
  EXPECT_EQ(obj.getPlayoutIopExtra(), 0u);
  EXPECT_EQ(obj.getParseRoot(), nullptr);
  EXPECT_TRUE(obj.getExternalRefMediaObj().empty());
  EXPECT_EQ(obj.get(MediaPropertyEnum::firstFrame).value(), 0);
  // Three entries with two distinct values give two back, so the null pointer counts as a value
  // like any other.
  std::list<MediaObj*> dups = {&obj, nullptr, &obj};
  EXPECT_EQ(obj.filterDupObjects(dups).size(), 2u);
  PrivMovieDesc<TestObj> plain(obj, fileTypeDv, 1, false, encodingDv, videoRate25, 0);
  EXPECT_EQ(plain.getObj(), &obj);
  EXPECT_STREQ(plain.setSelectIn(0).getNote()->getLocation().getFunction(), "setSelectIn");
}

TEST(MediaObjMeta, OneLineDescription) {
  vxtest::TempDir dir;
  std::string path = dir.file("movie.mov", "m");
  TestObj obj(MediaObj::noCacheRef, fileTypeMov, 600, true);
  obj.allocMediaId(path.c_str());
  // The rate set here is what appears as "pal" in the description.
  obj.inheritVideoRate(videoRate25);
  std::string plain = obj.toString(false).get();
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix. The expected text stops at "@0x" because the address behind it changes from run to
  // run.
  EXPECT_EQ(plain.rfind("rw(0),movie.mov,pal,@0x", 0), 0u) << plain;
  EXPECT_TRUE(vxtest::contains(plain, ",ref=1")) << plain;
  obj.setRecording(true);
  obj.addWriter();
  std::string verbose = obj.toString(true).get();
  EXPECT_EQ(verbose.rfind("rec,rw(1),movie.mov,pal,@0x", 0), 0u) << verbose;
  EXPECT_TRUE(vxtest::contains(verbose, ",ref=1,0 trk,0 f,fileId=")) << verbose;
  EXPECT_TRUE(vxtest::contains(verbose, ",cacheId=0")) << verbose;
  // Makes the cache identity equal to the id of the movie's file, in which case the description
  // shortens the two to "fileId==cacheId".
  obj.setCacheId(obj.getPathId(obj.getMediaId(0)));
  // This bit replaces the address by a fixed text, and only then can the whole line be compared
  // exactly.
  mediaObjDbg.setBit(mediaObjBits::validation);
  std::string validated = obj.toString(true).get();
  mediaObjDbg.clearBit(mediaObjBits::validation);
  EXPECT_EQ(validated, "rec,rw(1),movie.mov,pal,@<suppressed for validation>,ref=1,0 trk,0 f,fileId==cacheId");
  obj.setCacheId(OsPathId(0));
  obj.dropWriter();
  TestObj nameless;
  // A default rate is not shown as the movie's rate: the description still says "?vrate", unlike
  // after inheritVideoRate above. The name is empty because no media id was allocated.
  nameless.setDefaultVideoRate(videoRate25);
  EXPECT_EQ(std::string(nameless.toString(false).get()).rfind("ro(0),,?vrate,@", 0), 0u);
}

XmlBuffer document() {
  AutoPtr<XmlWriter> w(XmlWriter::createWriter());
  XmlNode* root = w->createRootNode("manifest");
  // The returned node object belongs to the caller and is deleted at once. The element itself
  // stays in the writer's tree, as does the root when its node object is deleted below.
  delete w->addChildElement(root, "file", "a.mxf");
  delete root;
  // The buffer is returned by value and is used after the writer has been destroyed at the end of
  // this function.
  return w->saveTree();
}

TEST(MediaObjMeta, XmlGoesToANewFileOnly) {
  vxtest::TempDir dir;
  TestObj obj;
  // The movie's own path starts most of the error texts below, so it needs a name before the first
  // write.
  obj.allocMediaId(dir.file("movie.mxf", "m").c_str());
  XmlBuffer doc = document();
  // Built with an explicit length, so the comparison covers exactly the buffer's bytes and needs
  // no terminating zero.
  std::string bytes(doc.getData(), doc.getLength());
  std::string fresh = dir / "manifest.xml";
  EXPECT_TRUE(obj.writeXmlToFile(doc, fresh.c_str()));
  EXPECT_EQ(vxtest::readFile(fresh), bytes);

  std::string existing = dir.file("existing.xml", "keep this");
  std::string target = dir.file("target.txt", "precious");
  // A link to a file that exists: writing through it would change the target, which is why the
  // target's content is compared at the end.
  std::string link = dir.link("planted.xml", target);
  std::string missing = dir / "no/such.xml";
  // The names are borrowed from the strings above, which must live as long as the table. An empty
  // text means that only the code and type are compared.
  struct Case {
    char const* what;
    char const* name;
    int code;
    std::string text;
  } const cases[] = {
      {"an existing file", existing.c_str(), 7, dir / "movie.mxf" + ": output file " + existing + " exists"},
      {"a planted link", link.c_str(), 7, dir / "movie.mxf" + ": output file " + link + " exists"},
      {"the same file again", fresh.c_str(), 7, ""},
      {"a missing folder", missing.c_str(), 2, dir / "movie.mxf" + ": failed to open " + missing},
      {"no name", nullptr, 1, "missing output filename"},
  };
  for (Case const& c : cases) {
    OpResult r = obj.writeXmlToFile(doc, c.name);
    EXPECT_EQ(r.getCode(), c.code) << c.what;
    EXPECT_EQ(r.getType(), OpResult::ErrorType) << c.what;
    if (!c.text.empty()) {
      EXPECT_STREQ(r.getNote()->getText(), c.text.c_str()) << c.what;
    }
  }
  // The codes alone would not show that a file was left alone, so the contents are read again
  // after all refused writes, including the file behind the link.
  EXPECT_EQ(vxtest::readFile(existing), "keep this");
  EXPECT_EQ(vxtest::readFile(target), "precious");
  EXPECT_EQ(vxtest::readFile(fresh), bytes);
  // A buffer without content is refused with code 1 even though the name is new and usable.
  XmlBuffer empty;
  EXPECT_EQ(obj.writeXmlToFile(empty, (dir / "empty.xml").c_str()).getCode(), 1);
}

}  // namespace
