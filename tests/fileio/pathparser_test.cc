// Paths and URLs: parsing and rendering, joins, URL parts, suffixes, the
// element operations, mkdirs, reroot and the masking of passwords.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "fileio/pathparser.h"
#include "vxtest.h"

namespace {
char const* orNull(char const* s) { return s ? s : "<none>"; }
}  // namespace

TEST(PathParser, ParsesAndRendersTexts) {
  struct Case {
    char const* text;
    unsigned elems;
    bool absolute;
    char const* plain;     // getPath(false)
    char const* full;      // getPath(true)
  };
  Case const cases[] = {
      {nullptr, 0, false, ".", "."},
      {"", 0, false, ".", "."},
      {"/", 1, true, "/", "/"},
      {"/a/b/", 3, true, "/a/b/", "/a/b/"},
      {"a///b", 2, false, "a//b", "a//b"},
      {"./a/b", 2, false, "a/b", "a/b"},
      {"/./a", 1, true, "/a", "/a"},
      {"a/./b", 2, false, "a/b", "a/b"},
      {"./", 0, false, ".", "."},
      {".//", 0, false, ".", "."},
      {"/./", 1, true, "/", "/"},
      {"a/.//b", 2, false, "a/b", "a/b"},
      {"dir:/.//srv/x.wav", 3, false, "dir:/srv/x.wav", "dir:/srv/x.wav"},   // not the URL "dir://srv"
      {"c:x/y", 2, false, "c:x/y", "c:x/y"},
      {"a:b://c/d", 3, false, "a:b://c/d", "a:b://c/d"},
      {"ftp://user:pw@host:2121/dir/f.mxf", 2, false, "dir/f.mxf", "ftp://user:pw@host:2121/dir/f.mxf"},
      {"ftp://host/x", 1, false, "x", "ftp://host/x"},
      {"ftp:///x", 1, false, "x", "ftp:///x"},
      {"ftp://@host/x", 1, false, "x", "ftp://@host/x"},
      {"file:///tmp/a", 2, false, "tmp/a", "file:///tmp/a"},
  };
  for (Case const& c : cases) {
    PathParser p(c.text);
    SCOPED_TRACE(orNull(c.text));
    EXPECT_EQ(p.getNumElem(), c.elems);
    EXPECT_EQ(p.absolute(), c.absolute);
    EXPECT_STREQ(p.getPath(false), c.plain);
    EXPECT_STREQ(p.getPath(true), c.full);
    EXPECT_GE(p.getLength() + 1, strlen(c.full));
  }
  PathParser trailing("/a/b/");
  EXPECT_STREQ(trailing.getSuffix(), "");
}

TEST(PathParser, SplitsUrlParts) {
  struct Case {
    char const* text;
    char const *protocol, *user, *password, *host, *port;
  };
  Case const cases[] = {
      {"ftp://user:pw@host:2121/dir/f.mxf", "ftp", "user", "pw", "host", "2121"},
      {"ftp://host/x", "ftp", nullptr, nullptr, "host", nullptr},
      {"ftp:///x", "ftp", nullptr, nullptr, nullptr, nullptr},
      {"ftp://@host/x", "ftp", "", nullptr, "host", nullptr},
      {"ipv://u@h:21/a", "ipv", "u", nullptr, "h", "21"},
      {"c:x/y", nullptr, nullptr, nullptr, nullptr, nullptr},
      {"ftp://host", "ftp", nullptr, nullptr, "host", nullptr},
      // The user information ends at the last '@' of the authority.
      {"ftp://user:PW@BBBB@host/x", "ftp", "user", "PW@BBBB", "host", nullptr},
      {"ftp://a@b@c:21/x", "ftp", "a@b", nullptr, "c", "21"},
      {"ftp://h/dir/a@b.wav", "ftp", nullptr, nullptr, "h", nullptr},
      {"ftp://u:p@h/a@b", "ftp", "u", "p", "h", nullptr},
  };
  for (Case const& c : cases) {
    PathParser p(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(orNull(p.getProtocol()), orNull(c.protocol));
    EXPECT_STREQ(orNull(p.getUser()), orNull(c.user));
    EXPECT_STREQ(orNull(p.getPassword()), orNull(c.password));
    EXPECT_STREQ(orNull(p.getHost()), orNull(c.host));
    EXPECT_STREQ(orNull(p.getPort()), orNull(c.port));
  }
}

TEST(PathParser, JoinsTexts) {
  struct Case { char const *base, *added, *result; };
  for (Case c : {Case{"a/", "b", "a//b"}, Case{"/", "b", "//b"}, Case{"a", "/b", "a/b"}, Case{"a", "b", "a/b"},
                 Case{"", "b", "b"}, Case{"/x", "./y", "/x/y"}}) {
    PathParser p(c.base);
    p += c.added;
    EXPECT_STREQ(p.getPath(true), c.result) << c.base << " + " << c.added;
    EXPECT_STREQ((PathParser(c.base) + c.added).getPath(true), c.result);
  }
  PathParser copy(PathParser("ftp://u:p@h/a"));
  EXPECT_STREQ(copy.getPath(true), "ftp://u:p@h/a");
  copy = "x/y";
  EXPECT_STREQ(copy.getPath(true), "x/y");
}

TEST(PathParser, SuffixAndPrefix) {
  struct Case { char const *text, *suffix, *prefix; };
  for (Case c : {Case{"clip.mxf", "mxf", "clip"}, Case{"a.b.c", "c", "a.b"}, Case{".profile", "profile", ""},
                 Case{"noext", "", "noext"}, Case{"", "", ""}}) {
    PathParser p(c.text);
    EXPECT_STREQ(p.getSuffix(), c.suffix) << c.text;
    EXPECT_STREQ(p.getPrefix(), c.prefix) << c.text;
  }
  EXPECT_EQ(PathParser("noext").getSuffix(), PathElem::empty);
  for (char const* s : {"mxf", ".mxf"}) {
    PathParser p("dir/clip");
    EXPECT_STREQ(p.addSuffix(s).getPath(true), "dir/clip.mxf") << s;
  }
  EXPECT_STREQ(PathParser("dir/clip.mxf").removeSuffix().getPath(true), "dir/clip");
  EXPECT_STREQ(PathParser("dir/clip").removeSuffix().getPath(true), "dir/clip");
  EXPECT_STREQ(PathParser("/clip.mxf").removeSuffix().getPath(true), "/clip");
}

TEST(PathParser, TakesPathsApart) {
  struct Case { char const* text; int n; char const* minus; };
  for (Case c : {Case{"/a/b", 1, "/a"}, Case{"/a/b", 5, "/"}, Case{"a/b", 2, "."}, Case{"a/b", -1, "a/b"}}) {
    EXPECT_STREQ((PathParser(c.text) - c.n).getPath(true), c.minus) << c.text << " - " << c.n;
  }
  PathParser url("ftp://h/a/b");
  PathParser t = url.tail(1);
  EXPECT_STREQ(t.getPath(true), "b");
  EXPECT_FALSE(t.absolute());
  EXPECT_EQ(t.getProtocol(), nullptr);
  EXPECT_STREQ(url.head(1).getPath(true), "ftp://h/a");
  EXPECT_STREQ(url.head(9).getPath(true), "ftp://h/a/b");

  PathParser p("/x/y/z");
  p--;
  EXPECT_STREQ(p.getPath(true), "/x/y");
  --p;
  EXPECT_STREQ(p.getPath(true), "y");
  EXPECT_STREQ(PathParser("/x/y/z").trimTail(2).getPath(true), "/x");
  EXPECT_STREQ(PathParser("/x/y/z").trimHead(2).getPath(true), "z");

  EXPECT_TRUE(PathParser("/a/b") == PathParser("a/b"));
  EXPECT_TRUE(PathParser("a/b") != PathParser("a/c"));
  EXPECT_EQ(PathParser("x/a/b").compareTail(PathParser("y/a/b")), 2);
  EXPECT_EQ(PathParser("/a/b/c").compareHead(PathParser("/a/b")), 2);
  EXPECT_TRUE(PathParser("ftp://h/a/b") == "a/b");
}

TEST(PathParser, MakesDirectories) {
  vxtest::TempDir dir;
  std::string base = dir.path();
  // leaveLast true keeps the file name; false makes it a directory too.
  EXPECT_TRUE(PathParser((base + "/x/y/z.mxf").c_str()).mkdirs(true));
  EXPECT_TRUE(vxtest::fileExists(base + "/x/y"));
  EXPECT_FALSE(vxtest::fileExists(base + "/x/y/z.mxf"));
  EXPECT_TRUE(PathParser((base + "/x/y/z.mxf").c_str()).mkdirs(false));
  EXPECT_TRUE(vxtest::fileExists(base + "/x/y/z.mxf"));

  // A path that starts with "//" never creates its first element.
  EXPECT_TRUE(PathParser(("/" + base + "/share/d").c_str()).mkdirs(false));
  EXPECT_TRUE(vxtest::fileExists(base + "/share/d"));

  vxtest::writeFile(base + "/plain", "data");
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(PathParser((base + "/plain/sub/f").c_str()).mkdirs(true));
    EXPECT_TRUE(log.has(base + "/plain exists, but must be a directory")) << log.text();
  }
  {
    // On "smb" the host's share is never created either: the first
    // directory tried is the share's subfolder.
    vxtest::LogCapture log;
    EXPECT_FALSE(PathParser("smb://h/share/d/f").mkdirs(true));
    EXPECT_TRUE(log.has("can't make directory smb://h/share/d, full path is smb://h/share/d/f")) << log.text();
  }
}

TEST(PathParser, RerootsInALongWorkingDirectory) {
  vxtest::TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 300) {
    deep += "/a_rather_long_folder_name_0123456789";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  PathParser p("clip/f.mxf");
  EXPECT_TRUE(p.reroot());
  EXPECT_EQ(std::string(p.getPath(true)), deep + "/clip/f.mxf");
  PathParser abs("/x/y");
  EXPECT_TRUE(abs.reroot());
  EXPECT_STREQ(abs.getPath(true), "/x/y");
  EXPECT_EQ(std::string(PathParser::getcwd().getPath(true)), deep);
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

TEST(PathParser, MasksPasswordsForMessages) {
  struct Case { char const *text, *shown; };
  for (Case c : {Case{"ftp://user:secret@host:21/d/f.mxf", "ftp://user:***@host:21/d/f.mxf"},
                 Case{"ftp://user@host/f", "ftp://user@host/f"}, Case{"/plain/path", "/plain/path"},
                 Case{nullptr, "<null>"},
                 Case{"ftp://user:PW@BBBB@host/x", "ftp://user:***@host/x"},
                 Case{"ftp://u:p@h/a@b", "ftp://u:***@h/a@b"},
                 Case{"ftp://host/dir/a@b.wav", "ftp://host/dir/a@b.wav"},
                 // A password holding '/' ends the authority: it is not parsed
                 // as one, but still never shown.
                 Case{"ftp://user:pa/ss@host/x", "ftp://user:***@host/x"},
                 Case{"ftp://user:p/a@s/s@host:21/x", "ftp://user:***@host:21/x"},
                 // Messages that name URLs anywhere in them.
                 Case{"open of ftp://s:Secr3tPw@127.0.0.1:2121/x.mxf failed",
                      "open of ftp://s:***@127.0.0.1:2121/x.mxf failed"},
                 Case{"a ftp://u:p@h/x and ipv://v:q@g/y", "a ftp://u:***@h/x and ipv://v:***@g/y"},
                 Case{"ftp://s:pw@h/my clip.mxf", "ftp://s:***@h/my clip.mxf"},
                 Case{"copy 'ftp://u:pa/ss@h/x' done", "copy 'ftp://u:***@h/x' done"},
                 Case{"see ftp://host/dir/a@b.wav", "see ftp://host/dir/a@b.wav"},
                 Case{"x ://@: y", "x ://@: y"}, Case{"see ftp://", "see ftp://"}}) {
    EXPECT_STREQ(PathParser::masked(c.text).get(), c.shown) << orNull(c.text);
  }
  PathParser p("ftp://user:secret@host/d/f");
  EXPECT_STREQ(p.getMaskedPath().get(), "ftp://user:***@host/d/f");
  EXPECT_STREQ(PathParser("ftp://user:se/cret@host/d/f").getMaskedPath().get(), "ftp://user:***@host/d/f");
  EXPECT_STREQ(p.getPath(true), "ftp://user:secret@host/d/f");   // the back end still gets it
  vxtest::LogCapture log;
  PathParser("ftp://user:secret@host/d/f").mkdirs(true);
  EXPECT_TRUE(log.has("ftp://user:***@host/d")) << log.text();
  EXPECT_FALSE(log.has("secret")) << log.text();
  PathParser("ftp://user:Qz@Xw@host/d/f").mkdirs(true);
  PathParser("ftp://user:Qz/Xw@host/d/f").mkdirs(true);
  EXPECT_FALSE(log.has("Qz")) << log.text();
  EXPECT_FALSE(log.has("Xw")) << log.text();
}

TEST(PathParser, ManyElementsAndLongNames) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "/element" + std::to_string(i);
  PathParser p(text.c_str());
  EXPECT_EQ(p.getNumElem(), 500u);
  EXPECT_EQ(std::string(p.getPath(true)), text);
  std::string longName(5000, 'n');
  PathParser q(("/d/" + longName + ".mxf").c_str());
  EXPECT_EQ(std::string(q.getPrefix()), longName);
  EXPECT_STREQ(q.getSuffix(), "mxf");
}

// The URL parts agree with python3's urlsplit where both follow the same
// rules (lower-case hosts).
TEST(PathParser, AgreesWithUrlsplit) {
  if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  char const* const urls[] = {"ftp://user:pw@host:2121/dir/f.mxf", "ftp://user@host/a/b", "ipv://h:21/x",
                              "ftp://u:p@10.0.0.1/clip.mov", "ftp://user:PW@BBBB@host/x", "ftp://a@b@c:21/x"};
  // One run of python3 splits them all, a line each (starting it costs
  // more than the splitting).
  std::string cmd = "python3 -c \"import sys; from urllib.parse import urlsplit as s\n"
                    "for u in map(s, sys.argv[1:]): print(u.scheme, u.username, u.password, u.hostname, u.port, "
                    "u.path)\"";
  for (char const* url : urls) cmd += std::string(" '") + url + "'";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> lines;
  for (char line[512]; fgets(line, sizeof(line), out);) lines.push_back(line);
  pclose(out);
  ASSERT_EQ(lines.size(), std::size(urls));
  for (size_t i = 0; i < std::size(urls); ++i) {
    char const* url = urls[i];
    std::string const& line = lines[i];
    PathParser p(url);
    auto orNone = [](char const* s) { return std::string(s ? s : "None"); };
    std::string mine = orNone(p.getProtocol()) + " " + orNone(p.getUser()) + " " + orNone(p.getPassword()) + " " +
                       orNone(p.getHost()) + " " + orNone(p.getPort()) + " /" + p.getPath(false) + "\n";
    EXPECT_EQ(mine, line) << url;
  }
}

// Arbitrary texts built from the characters that matter to the grammar:
// every operation yields a text and nothing reads or writes out of bounds.
TEST(PathParser, SurvivesArbitraryTexts) {
  char const alphabet[] = "/:@.a\\b";
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (unsigned n = next() % 24; n > 0; --n) text += alphabet[next() % (sizeof(alphabet) - 1)];
    PathParser p(text.c_str());
    std::string full = p.getPath(true);
    EXPECT_LE(full.size(), p.getLength() + 1) << text;
    PathParser copy(p);
    EXPECT_STREQ(copy.getPath(true), PathParser(full.c_str()).getPath(true)) << text;
    p.getPath(false);
    p.getSuffix();
    p.getPrefix();
    (p - 1).getPath(true);
    p.head(2).getPath(true);
    p.tail(1).getPath(true);
    PathParser q(p);
    q.addSuffix("mxf").removeSuffix();
    q += text.c_str();
    q.trimHead(1).trimTail(1);
    PathParser::masked(text.c_str());
  }
}

namespace {
// Everything a parse keeps, as one text: URL parts, then each element's
// separator and name.
std::string structure(PathParser const& p) {
  std::string s = std::string(orNull(p.getProtocol())) + "|" + orNull(p.getUser()) + "|" +
                  orNull(p.getPassword()) + "|" + orNull(p.getHost()) + "|" + orNull(p.getPort()) + "|" +
                  std::to_string(p.getNumElem()) + (p.absolute() ? "|abs|" : "|rel|") + p.getPath(false);
  for (int i = 1; i <= static_cast<int>(p.getNumElem()); ++i) s += "|" + std::string(p.tail(i).getPath(false));
  return s;
}
}  // namespace

// Parsing the full rendering of a parsed path gives the same path again, and
// so does copying it: over many texts made of the pieces that matter to the
// grammar (separators, dots, colons, '@', URL heads).
TEST(PathParser, RenderingParsesBackToTheSamePath) {
  char const* const pieces[] = {"/", "//", "///", ".", "./", "/.", "..", "a", "srv", "x.wav", ":", "@",
                                "dir:", "x:y", "://", "ftp://", "u:p@", "h:21", "pw/d@", "@h", ""};
  std::mt19937 rng(20240518);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (unsigned n = rng() % 9; n > 0; --n) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    SCOPED_TRACE("\"" + text + "\"");
    PathParser p(text.c_str());
    std::string rendered = p.getPath(true);
    PathParser again(rendered.c_str());
    ASSERT_EQ(structure(again), structure(p)) << rendered;
    ASSERT_EQ(std::string(again.getPath(true)), rendered);
    PathParser copy(p);
    ASSERT_EQ(structure(copy), structure(p));
  }
}
