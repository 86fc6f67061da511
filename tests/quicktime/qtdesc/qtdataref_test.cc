// Data references and alias records: paths in four conventions, character
// sets from the locale, records made, read and rewritten, hostile records,
// unsafe paths, and ffmpeg following a reference we write.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fileio/pathparser.h"
#include "qtdesc_testutil.h"
#include "quicktime/qtdesc/qtalias.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "vxtest.h"

using namespace qtdesctest;

namespace qtdataref_test_detail {

// Sets the locale variables for a scope and restores them after.
class LocaleEnv {
public:
  // A null argument unsets the variable, while "" sets it to an empty text; the character set rows
  // below depend on that difference. The arguments are not kept, so a temporary string may supply
  // them.
  LocaleEnv(char const* ctype, char const* all, char const* lang) {
    save("LC_CTYPE", ctype);
    save("LC_ALL", all);
    save("LANG", lang);
  }
  // Puts back what was there when this object was made. Nested objects therefore unwind correctly:
  // the inner one gives back the outer one's values, then the outer one gives back the original
  // ones.
  ~LocaleEnv() {
    for (auto const& s : saved_) {
      if (s.had)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
  }

private:
  struct Saved {
    char const* name;
    // Tells a variable that was unset from one that was set to an empty text; value is "" in both
    // cases.
    bool had;
    std::string value;
  };
  void save(char const* name, char const* value) {
    // The old value has to be copied into saved_ before the setenv or unsetenv below, since either
    // may invalidate the pointer that getenv returned.
    char const* old = getenv(name);
    saved_.push_back({name, old != nullptr, old ? old : ""});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::vector<Saved> saved_;
};

// The bar is put in once the text is no longer empty, so a trailing empty element shows: "a", "b",
// "" gives "a|b|". An empty element at the front would leave no trace.
std::string joined(QtParsedPath const& p) {
  std::string out;
  for (std::string const& e : p.getElems()) out += (out.empty() ? "" : "|") + e;
  return out;
}

// A negative given size means "use the computed one"; zero and above are written as they are,
// which lets a row state a size that does not match its bytes.
inline unsigned long long sizeFieldOr(long long given, unsigned long long computed) {
  return given >= 0 ? static_cast<unsigned long long>(given) : computed;
}

// An alias record's bytes: the fixed part, then fields (mark, text).
std::string record(unsigned from, unsigned to, char const* file, std::vector<std::pair<int, std::string>> fields,
                   long long sizeField = -1) {
  // Both names are fixed fields whose first byte is the length and whose rest is zero filled. This
  // leaves 79 bytes for file; a longer one would run past the field. The volume is "NONAME" in
  // each record made here.
  std::string vol(32, '\0'), name(80, '\0');
  vol[0] = 6;
  memcpy(&vol[1], "NONAME", 6);
  name[0] = static_cast<char>(strlen(file));
  memcpy(&name[1], file, strlen(file));
  std::string var;
  for (auto const& f : fields) {
    // A field is a two-byte mark, a two-byte length and the text. The mark -1 becomes 65535
    // through the cast. An odd text gets one zero byte that the length does not count: "abcde" is
    // stored as 4 + 5 + 1 = 10 bytes with length 5.
    var += be(static_cast<uint16_t>(f.first), 2) + be(f.second.size(), 2) + f.second;
    if (f.second.size() & 1) var += '\0';
  }
  unsigned long long size = sizeFieldOr(sizeField, 150 + var.size());
  // The fixed part adds up to 150 bytes. Tests below patch it by position: the size is at bytes 2
  // to 5, the volume name at 10 to 41, the file name at 50 to 129, from at 130 and to at 132.
  return be(0, 2) + be(size, 4) + be(2, 2) + be(0, 2) + vol + be(65535, 4) + be(0, 4) + name + be(from, 2) +
         be(to, 2) + std::string(16, '\0') + var;
}

// The four bytes of flags come before the record. Flag 1 marks a reference to the movie file
// itself, which needs no record after it.
std::string aliasAtom(std::string const& body, unsigned flags = 0) { return atom("alis", be(flags, 4) + body); }

// The count is written as given and not derived from entries, so the caller has to keep the two in
// step.
std::string refMovie(std::string const& entries, unsigned count) {
  return movie(hdlr("mhlr", "vide"), stsdAtom("", 0),
               atom("dinf", atom("dref", be(0, 4) + be(count, 4) + entries)));
}

// Accepts a null root or a tree without the media atom and returns null for both, so a caller
// needs one check after reading a file.
QtAtomDataAlias const* firstAlias(BaseQtAtom const* root) {
  BaseQtAtom const* mdia = root ? root->findAtom("moov.trak.mdia") : nullptr;
  return mdia ? QtDescPaths::findMediaAlias(*mdia, 1) : nullptr;
}

}  // namespace qtdataref_test_detail

using namespace qtdataref_test_detail;

TEST(QtAliasPaths, ConventionsParseAndPrint) {
  // A path is parsed in the convention env and printed in printEnv. The two differ in one row,
  // where a colon path is printed with slashes and loses its volume. The value 9 is no named
  // convention and is expected to behave like the colon one.
  struct Row {
    char const* path;
    OsEnvType env;
    char const* volume;
    char const* elems;
    bool drive, relative;
    OsEnvType printEnv;
    char const* printed;
  } const rows[] = {
      {"/a/b/c.mov", osEnvPosix, "NONAME", "a|b|c.mov", false, false, osEnvPosix, "/a/b/c.mov"},
      {"a/b", osEnvPosix, "NONAME", "a|b", false, true, osEnvPosix, "./a/b"},
      {"/a//b/", osEnvPosixLike, "NONAME", "a|b", false, false, osEnvPosix, "/a/b"},
      {"C:\\media\\x.mov", osEnvWindows, "C", "media|x.mov", true, false, osEnvWindows, "C:/media/x.mov"},
      {"//srv/share/x.mov", osEnvWindows, "//srv", "share|x.mov", false, false, osEnvWindows, "//srv/share/x.mov"},
      {"\\\\srv\\share\\x.mov", osEnvWindows, "\\\\srv", "share|x.mov", false, false, osEnvWindows,
       "\\\\srv/share/x.mov"},
      {"media\\x.mov", osEnvWindows, "NONAME", "media|x.mov", false, true, osEnvWindows, "./media/x.mov"},
      {"NONAME:a:b:", osEnvColon, "NONAME", "a|b|", false, false, osEnvColon, "NONAME:a:b:"},
      {"NONAME:data:clips:a.mov", osEnvColon, "NONAME", "data|clips|a.mov", false, false, osEnvPosix,
       "/data/clips/a.mov"},
      {"Vol:x", static_cast<OsEnvType>(9), "Vol", "x", false, false, static_cast<OsEnvType>(9), "Vol:x"},
      {nullptr, osEnvPosix, "NONAME", "", false, false, osEnvPosix, "/"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.path ? r.path : "(null)");
    QtParsedPath p(r.path, r.env);
    EXPECT_EQ(p.getVolume(), r.volume);
    EXPECT_EQ(joined(p), r.elems);
    EXPECT_EQ(p.hasDrive(), r.drive);
    EXPECT_EQ(p.isRelative(), r.relative);
    // The second argument is the number of elements to leave off the end; 0 prints the whole path.
    EXPECT_EQ(p.getPath(r.printEnv, 0), r.printed);
  }
  QtParsedPath none(nullptr, osEnvPosix);
  // The tail takes its count from the end and stops at what exists: 10 elements of "/a/b/c" are
  // all three. A path without elements prints as the bare root.
  EXPECT_EQ(none.getPathTail(osEnvPosix, 1), "/");
  QtParsedPath three("/a/b/c", osEnvPosix);
  EXPECT_EQ(three.getPathTail(osEnvPosix, 10), "/a/b/c");
  EXPECT_EQ(three.getPathTail(osEnvColon, 2), ":b:c");
  EXPECT_EQ(three.getPath(osEnvPosix, 1), "/a/b");
  QtParsedPath upper("/Clips", osEnvPosix), lower("/clips", osEnvPosix), longer("/clipsA", osEnvPosix);
  for (OsEnvType env : {osEnvWindows, osEnvPosix, osEnvPosixLike, osEnvColon}) {
    SCOPED_TRACE(env);
    // Case is ignored in the Windows and colon conventions and matters in both Posix ones. The
    // longer name, "clipsA" against "clips", guards against a comparison that stops at the shorter
    // length.
    EXPECT_EQ(upper.elemEqual(0, lower, env), env == osEnvWindows || env == osEnvColon);
    EXPECT_FALSE(longer.elemEqual(0, lower, env));
  }
}

TEST(QtAliasCharset, TheLocaleNamesTheCharacterSet) {
  // The first variable that is set decides, in the order LC_CTYPE, LC_ALL, LANG, and the text
  // after its dot is the answer, with any "@euro" kept. "C" and "" are set but have no dot, so
  // they end the search and give UTF-8 although LC_ALL names another set.
  struct Row {
    char const* ctype;
    char const* all;
    char const* lang;
    char const* encoding;
  } const rows[] = {
      {nullptr, "en_US.ISO8859-1", "de_DE.UTF-8", "ISO8859-1"},
      {"C", "en_US.ISO8859-1", "de_DE.UTF-8", "UTF-8"},
      {"", "en_US.ISO8859-1", "de_DE.UTF-8", "UTF-8"},
      {nullptr, nullptr, "de_DE.ISO-8859-15@euro", "ISO-8859-15@euro"},
      {nullptr, nullptr, nullptr, "UTF-8"},
      {"fr_FR.MACINTOSH", nullptr, nullptr, "MACINTOSH"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.encoding);
    LocaleEnv env(r.ctype, r.all, r.lang);
    EXPECT_EQ(getSystemEncoding(), r.encoding);
    EXPECT_EQ(GetQtAliasCharSet(), r.encoding);
  }
  // The same letter in three sets: two bytes in UTF-8, 0xE9 in ISO 8859-1, 0x8E in Macintosh. Each
  // row is converted in both directions.
  struct Conv {
    char const* charset;
    char const* utf8;
    char const* alias;
  } const convs[] = {
      {"ISO8859-1", "caf\xc3\xa9", "caf\xe9"},
      {"MACINTOSH", "caf\xc3\xa9", "caf\x8e"},
      {"UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"ISO8859-1", "", ""},
  };
  for (auto const& c : convs) {
    SCOPED_TRACE(c.charset);
    // The character set is looked up from the environment, so the object has to live through both
    // conversions. The "xx" before the dot plays no part.
    LocaleEnv env((std::string("xx.") + c.charset).c_str(), nullptr, nullptr);
    EXPECT_STREQ(UTF8ToQtAlias(c.utf8).getBuf(), c.alias);
    EXPECT_STREQ(QtAliasToUTF8(c.alias).getBuf(), c.utf8);
  }
  LocaleEnv latin("xx.ISO8859-1", nullptr, nullptr);
  // The euro sign has no ISO 8859-1 form: the source is copied plainly.
  EXPECT_STREQ(UTF8ToQtAlias("5 \xe2\x82\xac").getBuf(), "5 \xe2\x82\xac");
  // The Latin-1 result needs four bytes and a terminator, one more than there is room for. It is
  // cut to three characters, still terminated, and the return value is the length without the
  // terminator.
  char small[4];
  EXPECT_EQ(utf8_to_qtalias(small, sizeof small, "caf\xc3\xa9", 5), 3);
  EXPECT_STREQ(small, "caf");
  // Laid over the Latin-1 locale above. A set the converter does not know leaves the bytes as they
  // are instead of failing or giving an empty text.
  LocaleEnv unknown("xx.NO-SUCH-SET", nullptr, nullptr);
  EXPECT_STREQ(UTF8ToQtAlias("caf\xc3\xa9").getBuf(), "caf\xc3\xa9");
  char out[16];
  // A character set passed in wins over the locale, which still names the unknown set here. The
  // four source bytes become five in UTF-8.
  qtalias_to_utf8(out, sizeof out, "caf\xe9", 4, "ISO8859-1");
  EXPECT_STREQ(out, "caf\xc3\xa9");
}

TEST(QtAliasRecordPaths, RecordsMadeAndReadBack) {
  // from counts the elements to drop from the movie path to reach the shared folder, and to counts
  // those to take from the end of the stored path. "/a/b/m.mov" and "/a/c/d/e.mxf" share "/a",
  // giving 2 and 3. With the movie at "/p/q/m.mov", dropping 2 leaves "/p", and adding 3 gives
  // "/p/c/d/e.mxf".
  struct Row {
    char const* movie;
    char const* media;
    unsigned from, to;
    char const* dir;
    char const* abs;
    char const* movedMovie;
    char const* readBack;
  } const rows[] = {
      {"/data/clips/a.mov", "/data/clips/a_v1.mxf", 1, 1, "clips", "NONAME:data:clips:a_v1.mxf", "/x/y/a.mov",
       "/x/y/a_v1.mxf"},
      {"/a/b/m.mov", "/a/c/d/e.mxf", 2, 3, "d", "NONAME:a:c:d:e.mxf", "/p/q/m.mov", "/p/c/d/e.mxf"},
      {"/m.mov", "/e.mxf", 1, 1, "NONAME", "NONAME:e.mxf", "/z/m.mov", "/z/e.mxf"},
      {"/a/m.mov", "/a/m.mov", 1, 1, "a", "NONAME:a:m.mov", "/b/m.mov", "/b/m.mov"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.media);
    QtAliasRecord rec;
    ASSERT_TRUE(rec.setPath(r.movie, r.media));
    EXPECT_EQ(rec.getFrom(), r.from);
    EXPECT_EQ(rec.getTo(), r.to);
    EXPECT_EQ(rec.getVolumeName(), "NONAME");
    EXPECT_EQ(rec.getFileName(), QtParsedPath(r.media, osEnvPosix).getElems().back());
    ASSERT_TRUE(rec.find(QtAliasRecord::dir));
    // The folder field holds the name of the folder right above the media file, or the volume name
    // when the file lies at the root.
    EXPECT_STREQ(rec.find(QtAliasRecord::dir)->text(), r.dir);
    ASSERT_TRUE(rec.find(QtAliasRecord::abs));
    EXPECT_STREQ(rec.find(QtAliasRecord::abs)->text(), r.abs);
    EXPECT_TRUE(rec.find(QtAliasRecord::end));
    // The path is worked out from the movie path passed in, not returned as stored: the old place
    // gives the original media path and a moved movie gives a moved one.
    EXPECT_EQ(rec.getPath(r.movie), r.media);
    EXPECT_EQ(rec.getPath(r.movedMovie), r.readBack);
    // Encoded and decoded again: the same bytes and the same path.
    QtAtomBuffer b;
    b.allowFor(1024, false, nullptr);
    rec.encode(b);
    std::string bytes(reinterpret_cast<char*>(b.ptrData()), b.nOccupied());
    EXPECT_EQ(bytes.size(), 150u + rec.getVariableSize());
    QtAliasRecord again;
    QtAtomBuffer in(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned>(bytes.size()),
                    QtAtomBuffer::Full);
    // The return value is the number of bytes used up, here the whole record, end mark included.
    EXPECT_EQ(again.decode(in), bytes.size());
    EXPECT_EQ(again.getPath(r.movedMovie), r.readBack);
    // The result of setPath tells whether the record changed. The relative path is compared from
    // the moved place, so a decoded record counts as equal although its stored absolute path names
    // the old folders.
    EXPECT_FALSE(static_cast<QtAliasRecord const&>(again).setPath(r.movedMovie, r.readBack))
        << "an unchanged path changes nothing";
  }
  QtAliasRecord none;
  EXPECT_FALSE(none.setPath("/m.mov", nullptr));
}

TEST(QtAliasRecordPaths, RecordsReadFromBytes) {
  struct Row {
    char const* name;
    std::string bytes;
    char const* movie;
    char const* path;
    // Field bytes kept after the fixed 150: each field is 4 plus its text rounded up to an even
    // length. "V:x:f" takes 4 + 6 = 10, and an end mark without text takes 4. A field cut off by
    // the end of the data counts with what is there, 4 + 2 = 6.
    unsigned varSize;
  } const rows[] = {
      {"65535 is absolute", record(65535, 65535, "a_v1.mxf", {{2, "NONAME:data:clips:a_v1.mxf"}, {-1, ""}}),
       "/x/y/m.mov", "/data/clips/a_v1.mxf", 4 + 26 + 4},
      {"no movie path is absolute", record(1, 1, "a.mxf", {{2, "NONAME:data:a.mxf"}, {-1, ""}}), nullptr,
       "/data/a.mxf", 4 + 18 + 4},
      {"no fields gives the file name", record(1, 1, "a_v1.mxf", {}), "/x/m.mov", "a_v1.mxf", 0},
      {"odd field of 5 takes 10 bytes", record(1, 1, "f", {{7, "abcde"}, {2, "V:x:f"}, {-1, ""}}), "/q/m.mov",
       "/q/f", 10 + 10 + 4},
      {"end mark with a length", record(1, 1, "f", {{2, "V:x:f"}, {-1, "zz"}}), "/q/m.mov", "/q/f", 10 + 6},
      {"size beyond the atom", record(1, 1, "f", {{2, "V:x:f"}}, 5000), "/q/m.mov", "/q/f", 10},
      {"field longer than the record", record(1, 1, "f", {{2, "V:x:f"}}, 150 + 4 + 2).substr(0, 156), "/q/m.mov",
       "", 6},
      {"from beyond the movie path", record(9, 1, "e.mxf", {{2, "V:x:e.mxf"}, {-1, ""}}), "/a/m.mov", "/e.mxf",
       4 + 10 + 4},
      {"dot-dot element", record(65535, 65535, "e", {{2, "NONAME:data:..:etc:passwd"}}), "/a/m.mov", "", 4 + 26},
      {"dot-dot in the relative tail", record(1, 2, "passwd", {{2, "NONAME:..:passwd"}}), "/a/m.mov", "", 4 + 16},
      {"slash inside an element", record(1, 1, "x", {{2, "NONAME:a:../../x"}}), "/a/m.mov", "", 4 + 16},
      {"NUL inside the path", record(1, 1, "x", {{2, std::string("NONAME:a\0b:x", 12)}}), "/a/m.mov", "", 4 + 12},
      {"empty element", record(1, 1, "x", {{2, "NONAME:a::"}}), "/a/m.mov", "", 4 + 10},
      {"unsafe file name", record(1, 1, "..", {}), "/a/m.mov", "", 0},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // The buffer takes a pointer to bytes it could change, and the table is const, so each row is
    // decoded from its own copy.
    std::string bytes = r.bytes;
    QtAliasRecord rec;
    QtAtomBuffer in(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned>(bytes.size()),
                    QtAtomBuffer::Full);
    unsigned used = rec.decode(in);
    // A stated size may exceed the data, as the 5000 does; decoding must stay within the bytes
    // that exist.
    EXPECT_LE(used, bytes.size());
    EXPECT_EQ(rec.getVariableSize(), r.varSize);
    std::string path;
    std::string out = vxtest::captured([&] { path = rec.getPath(r.movie); });
    EXPECT_EQ(path, r.path);
    // A refused path is empty and must come with a message, while a path that is given must come
    // without one. The check fails if either half is missing.
    EXPECT_EQ(out.empty(), *r.path != 0) << out;
    QtAtomBuffer b;
    b.allowFor(8192, false, nullptr);
    rec.encode(b);
    // Refusing a path does not drop its fields: the record is written back with all that was read,
    // so a movie can be rewritten without losing a reference that could not be followed.
    EXPECT_EQ(b.nOccupied(), 150u + r.varSize);
    if (used == bytes.size()) {
      // The fixed part must come back byte for byte except for the size, which is computed anew.
      // The row that states 5000 holds 150 + 10 bytes and is written with 160.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(b.ptrData()), 150), bytes.substr(0, 150).replace(2, 4, be(150 + r.varSize, 4)));
    }
  }
}

// Both records are absolute through 65535, so the movie path has no influence and the roots alone
// decide. One root is given with a final slash and one without.
TEST(QtAliasRecordPaths, MediaRootsConfineAbsoluteReferences) {
  std::string bytes = record(65535, 65535, "a.mxf", {{2, "NONAME:media:a.mxf"}, {-1, ""}});
  std::string other = record(65535, 65535, "b.mxf", {{2, "NONAME:data:b.mxf"}, {-1, ""}});
  QtAliasRecord inside, outside;
  QtAtomBuffer b1(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned>(bytes.size()), QtAtomBuffer::Full);
  QtAtomBuffer b2(reinterpret_cast<unsigned char*>(&other[0]), static_cast<unsigned>(other.size()), QtAtomBuffer::Full);
  inside.decode(b1);
  outside.decode(b2);
  EXPECT_EQ(outside.getPath("/m.mov"), "/data/b.mxf");
  QtAliasRecord::setMediaRoots({"/media/", "/srv/clips"});
  EXPECT_EQ(inside.getPath("/m.mov"), "/media/a.mxf");
  std::string path;
  std::string out = vxtest::captured([&] { path = outside.getPath("/m.mov"); });
  EXPECT_EQ(path, "");
  EXPECT_TRUE(vxtest::contains(out, "outside the media roots")) << out;
  // The roots are shared by all records in the process. The empty list lifts the limit again;
  // without this call, later tests that read absolute paths would be refused.
  QtAliasRecord::setMediaRoots({});
  EXPECT_EQ(outside.getPath("/m.mov"), "/data/b.mxf");
}

TEST(QtAliasAtom, EntriesSizeSlackAndSelfReference) {
  auto root = std::make_unique<QtAtomRoot>(AutoRefPtr<BasicFileIO>(), 0);
  auto* dref = new QtAtomDataRefHdr(root.get());
  auto* alias = new QtAtomDataAlias(dref);
  alias->setPath("/data/clips/a.mov", "/data/clips/a_v1.mxf");
  EXPECT_FALSE(alias->isSelfReference());
  // A small record is padded so that the whole atom is 512 bytes, which leaves room for a longer
  // path later without moving what follows.
  EXPECT_EQ(alias->getFixedSize() + alias->getVariableSize(), 512u);
  std::string bytes = qttest::encoded(*alias);
  EXPECT_EQ(bytes.size(), 512u);
  // 12 is the atom header of 8 bytes plus the 4 bytes of flags; the fixed and variable parts of
  // the record follow, and the rest is slack.
  unsigned used = 12 + 150 + alias->getRecord().getVariableSize();
  EXPECT_EQ(bytes.substr(used), std::string(512 - used, '\0'));
  alias->setSize(512);
  // The name alone has 404 bytes, so the record no longer fits in 512. The atom then grows to the
  // new record plus 256 bytes of fresh slack.
  std::string longName = "/data/clips/" + std::string(400, 'n') + ".mxf";
  alias->setPath("/data/clips/a.mov", longName.c_str());
  unsigned longer = 12 + 150 + alias->getRecord().getVariableSize();
  EXPECT_EQ(alias->getFixedSize() + alias->getVariableSize(), longer + 256);
  alias->setSize(longer + 256);
  alias->setPath("/data/clips/a.mov", "/data/clips/b.mxf");
  // A shorter path does not shrink the atom: the freed bytes become slack, and the size from the
  // long name stays.
  EXPECT_EQ(alias->getFixedSize() + alias->getVariableSize(), longer + 256);
  alias->clearDirty();
  alias->setPath("/data/clips/a.mov", "/data/clips/b.mxf");
  EXPECT_FALSE(alias->isDirty()) << "the same path changes nothing";
  // Read before the path is cleared, because the record goes away and the slack does not: the self
  // reference is written as 12 bytes and this many zeros.
  unsigned slack = alias->getSlack();
  alias->setPath("/data/clips/a.mov", nullptr);
  EXPECT_TRUE(alias->isSelfReference());
  std::string self = qttest::encoded(*alias);
  // Starts at byte 4 to leave out the size; the type and the flags, now 1, follow.
  EXPECT_EQ(self.substr(4, 8), "alis" + be(1, 4));
  EXPECT_EQ(self.substr(12), std::string(slack, '\0'));
  std::string shown = vxtest::captured([&] { alias->show(); });
  EXPECT_TRUE(vxtest::contains(shown, "self reference")) << shown;
}

TEST(QtAliasAtom, EntriesReadFromMoviesRewriteUnchanged) {
  std::string rec = record(1, 1, "a_v1.mxf", {{0, "clips"}, {2, "NONAME:data:clips:a_v1.mxf"}, {-1, ""}});
  std::string latin = std::string(80, '\0');
  struct Row {
    char const* name;
    std::string entries;
    unsigned count;
    char const* path;
    unsigned slack;
  } const rows[] = {
      {"alias with 20 trailing bytes", aliasAtom(rec + std::string(20, 'x')), 1, "/a_v1.mxf", 20},
      {"alias without slack", aliasAtom(rec), 1, "/a_v1.mxf", 0},
      {"self reference", aliasAtom("", 1), 1, "", 0},
      {"self reference with bytes", aliasAtom("junk", 1), 1, "", 4},
      {"record shorter than its fixed part", aliasAtom(std::string(100, 'r')), 1, "", 0},
      {"url then alias", atom("url ", be(1, 4)) + aliasAtom(rec), 2, "/a_v1.mxf", 0},
      {"rsrc with extra bytes", atom("rsrc", be(0, 4) + "resource"), 1, "", 0},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = refMovie(r.entries, r.count);
    qttest::FlushingMemFile* f = nullptr;
    auto root = qttest::readBytes(bytes, &f);
    ASSERT_TRUE(root);
    auto const* dref = dynamic_cast<QtAtomDataRefHdr const*>(root->findAtom("moov.trak.mdia.minf.dinf.dref"));
    ASSERT_TRUE(dref);
    EXPECT_EQ(dref->getCount(), r.count);
    QtAtomDataAlias const* alias = nullptr;
    // Takes the first alias among the entries, which need not be the first entry: one row puts a
    // "url " before it, and the "rsrc" row has none, so the checks below are skipped there.
    for (BaseQtAtom const* c = dref->getChild(); c; c = c->getSibling())
      if (!alias) alias = dynamic_cast<QtAtomDataAlias const*>(c);
    if (alias) {
      // The movie is "mem.mov" in the working folder: the record is relative.
      std::string path = alias->getPath();
      std::string want;
      // An empty path in the table stands for no path at all, so the working folder is put in
      // front just for rows that expect a file.
      if (*r.path) {
        PathParser cwd = PathParser::getcwd();
        want = std::string(cwd.getPath(true)) + r.path;
      }
      EXPECT_EQ(path, want);
      EXPECT_EQ(alias->getSlack(), r.slack);
    }
    std::string shown = vxtest::captured([&] { QtAtomIO::showTree(root.get()); });
    EXPECT_FALSE(shown.empty());
    // A file that was never written would also equal its input, so the whole tree is marked dirty
    // first to have the entries encoded again.
    root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
    std::string expected = bytes;
    // Slack comes back as zeros.
    size_t x = expected.find(std::string(20, 'x'));
    if (x != std::string::npos) expected.replace(x, 20, std::string(20, '\0'));
    size_t junk = expected.find("junk");
    if (junk != std::string::npos) expected.replace(junk, 4, be(0, 4));
    EXPECT_TRUE(f->contents() == expected);
  }
}

TEST(QtAliasAtom, NamesKeepTheirBytesUntilThePathChanges) {
  // Has to stay in force until the tree is written, because the names are converted from this set
  // on reading and compared as raw bytes after writing.
  LocaleEnv latin("xx.ISO8859-1", nullptr, nullptr);
  std::string rec = record(1, 1, "x", {{2, "NONAME:x"}, {-1, ""}});
  // A file name of 79 Latin-1 letters: 158 bytes in UTF-8.
  rec[50] = 79;
  // The name fills its field to the last byte: one length byte and 79 letters. Its UTF-8 form of
  // 158 bytes would not fit, so writing that form back would cut or change the name.
  for (unsigned i = 0; i < 79; ++i) rec[51 + i] = '\xe9';
  // The volume name is filled in the same way, a length of 31 and 31 letters, which replaces
  // exactly 32 bytes and leaves later positions alone.
  rec.replace(10, 32, std::string("\x1f", 1) + std::string(31, '\xe9'));
  std::string bytes = refMovie(aliasAtom(rec), 1);
  qttest::FlushingMemFile* f = nullptr;
  auto root = qttest::readBytes(bytes, &f);
  auto const* alias = firstAlias(root.get());
  ASSERT_TRUE(alias);
  // In memory the name is UTF-8: four bytes are two letters here.
  EXPECT_EQ(alias->getRecord().getFileName().substr(0, 4), "\xc3\xa9\xc3\xa9");
  root->depthFirst(BaseQtAtom::MethodCall(&BaseQtAtom::dirty));
  QtAtomIO io(root->getFp());
  ASSERT_TRUE(io.writeTree(root.get()));
  EXPECT_TRUE(f->contents() == bytes);
}

TEST(QtAliasAtom, FfmpegFollowsAReferenceWeWrite) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string media = qttest::Fixtures::get().make(
      "refmedia.mov", "-f lavfi -i testsrc=s=160x120:r=25 -t 0.2 -c:v mpeg2video -g 5");
  ASSERT_FALSE(media.empty());
  vxtest::TempDir dir;
  std::string mediaCopy = dir / "media.mov";
  std::string ref = dir / "ref.mov";
  std::string original = vxtest::readFile(media);
  vxtest::writeFile(mediaCopy, original);
  // The reference movie's own media bytes are zeros: what decodes comes
  // from the file its alias names.
  std::string zeroed = original;
  // Points at the type of the media atom; its four-byte size, high byte first, lies just before.
  // The casts keep bytes above 127 from becoming negative and spoiling the sum.
  size_t mdat = zeroed.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  unsigned long long mdatSize = (static_cast<unsigned char>(zeroed[mdat - 4]) << 24) |
                                (static_cast<unsigned char>(zeroed[mdat - 3]) << 16) |
                                (static_cast<unsigned char>(zeroed[mdat - 2]) << 8) |
                                static_cast<unsigned char>(zeroed[mdat - 1]);
  // The size includes the 8-byte header, so the content is size minus 8 bytes starting right after
  // the type. The length does not change, and every offset stored in the movie stays valid.
  zeroed.replace(mdat + 4, mdatSize - 8, std::string(mdatSize - 8, '\0'));
  vxtest::writeFile(ref, zeroed);
  {
    auto root = qttest::readTree(qttest::diskFile(ref, BasicIOTypes::rw));
    ASSERT_TRUE(root);
    BaseQtAtom const* dref = root->findAtom("moov.trak.mdia.minf.dinf.dref");
    ASSERT_TRUE(dref);
    BaseQtAtom const* url = dref->getChild();
    ASSERT_TRUE(url);
    // The alias joins the list before the old entry leaves it, so one entry remains and reference
    // number 1, which the track uses, now leads to the alias.
    auto* alias = new QtAtomDataAlias(dref);
    alias->setPath(ref.c_str(), mediaCopy.c_str());
    url->removeSelf(false);
    delete url;
    // The alias is larger than the entry it replaces, so sizes and positions have to be worked out
    // again before the tree is written.
    root->recalcOffset(QtTreeSize(true, 0, 0));
    QtAtomIO io(root->getFp());
    ASSERT_TRUE(io.writeTree(root.get()));
  }
  auto back = qttest::readTree(qttest::diskFile(ref));
  auto const* alias = firstAlias(back.get());
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->getPath(), mediaCopy);
  // Both files lie in the same folder: one step up from the movie's name, one element down to the
  // media file.
  EXPECT_EQ(alias->getRecord().getFrom(), 1u);
  EXPECT_EQ(alias->getRecord().getTo(), 1u);
  std::string want = vxtest::run("ffmpeg -v error -i '" + mediaCopy + "' -map 0 -c copy -f framemd5 - 2>&1");
  // Following references to other files is off by default in ffmpeg, hence the option. The
  // checksums cover the packets as stored, so zeros read from the reference movie itself would
  // give different sums.
  std::string got = vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + ref + "' -map 0 -c copy -f framemd5 - 2>&1");
  // Two equal error messages would pass the comparison below; a line for stream 0 shows that
  // packets were really listed.
  EXPECT_TRUE(vxtest::contains(want, "0,")) << want;
  EXPECT_EQ(got, want);
  std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string,width,height,nb_frames "
                      "-of default=nw=1 '";
  EXPECT_EQ(vxtest::run(probe + ref + "' 2>&1"), vxtest::run(probe + mediaCopy + "' 2>&1"));
}
