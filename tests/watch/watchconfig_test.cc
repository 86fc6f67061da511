// The configuration messages: commands parsed from XML text as a host
// parses them, the running folders compared before and after, the
// caller's document checked for what the parse removed, and the reply
// compared with xmllint's formatting of the same document.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "vxtest.h"
#include "watch/watchdebug.h"
#include "watch/watchfolder.h"

namespace {

using WatchService::WatchFolder;

// The running folders as "path[workers]", in path order, joined by blanks.
std::string cfgRunning() {
  // The lock lasts until the return, so the walk and the calls on the folders it points to all
  // happen under the registry's mutex.
  VexmarPosix::ScopeLock<WatchService::WatchLock> registry(WatchFolder::s_mutex);
  std::string s;
  for (auto const& entry : WatchFolder::s_watchFolders)
    s += (s.empty() ? "" : " ") + entry.first + "[" + std::to_string(entry.second->getMaxWorkers()) + "]";
  return s;
}

// text with every {A}, {B} and {M} replaced.
std::string cfgFill(std::string text, std::string const& a, std::string const& b, std::string const& m) {
  // The search goes on behind each inserted value, so a value that holds its own key cannot loop.
  // The first pair spells out its type because the list's element type is deduced from it; the
  // other two are bare braces.
  for (auto const& [key, value] : {std::pair<std::string, std::string>{"{A}", a}, {"{B}", b}, {"{M}", m}})
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
      text.replace(p, key.size(), value);
  return text;
}

// The blank-separated words of text in byte order, as the registry lists
// its paths.
std::string cfgSorted(std::string const& text) {
  // Expected texts name {A} before {B}, but the temporary paths behind them may sort either way.
  // Sorting happens after the filling, on whole words such as "/tmp/x[2]", and an empty text stays
  // empty, which stands for no running folders.
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  std::sort(words.begin(), words.end());
  std::string s;
  for (std::string const& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

struct CfgOutcome {
  std::string reply;
  std::string docAfter;   // the caller's document after the parse, unformatted
};

// Parses text as the host would and hands it to the configuration entry.
CfgOutcome cfgSend(std::string const& text) {
  // The caller's document stays the caller's: it is dumped after the parse, to show what the parse
  // took out of it, and only then freed.
  CfgOutcome out;
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "cmd.xml", nullptr, XML_PARSE_NONET);
  // An ASSERT cannot be used in a function that returns a value, so a text that does not parse is
  // recorded as a failure and the function goes on; hence the test of doc further down.
  EXPECT_NE(doc, nullptr) << text;
  char* reply = WatchFolder::ParseXmlMsg(doc, false);
  out.reply = reply ? reply : "(null)";
  // The reply comes from libxml's allocator and belongs to the caller, so it goes back through
  // xmlFree and not through free or delete.
  xmlFree(reply);
  if (doc) {
    xmlChar* dumped = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &dumped, &size);
    out.docAfter.assign(reinterpret_cast<char const*>(dumped), static_cast<size_t>(size));
    xmlFree(dumped);
    xmlFreeDoc(doc);
  }
  return out;
}

// The reply's result text, from the reply parsed again.
std::string cfgResult(std::string const& reply) {
  xmlDoc* doc = xmlReadMemory(reply.data(), static_cast<int>(reply.size()), "reply.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return "(not XML)";
  // Stays as it is unless the root is a watchSvc element of version 1 with a result child, so
  // checking for "0" or "1" also checks the reply's frame. With several result children the last
  // one counts.
  std::string result = "(no result)";
  xmlNode* root = xmlDocGetRootElement(doc);
  // xmlGetProp returns a copy that has to be freed, or null without the attribute; a document
  // without a root skips the call.
  xmlChar* version = root ? xmlGetProp(root, BAD_CAST "version") : nullptr;
  if (root && xmlStrcmp(root->name, BAD_CAST "watchSvc") == 0 && version && xmlStrcmp(version, BAD_CAST "1") == 0)
    for (xmlNode* c = root->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST "result") == 0) {
        xmlChar* t = xmlNodeGetContent(c);
        result = reinterpret_cast<char const*>(t);
        xmlFree(t);
      }
  xmlFree(version);
  xmlFreeDoc(doc);
  return result;
}

// One unconditional delete is enough for a folder to be accepted. The rows NoRule and
// RuleWithoutAction show that anything less gets the folder rejected.
char const* const kCfgRule = "<rules><rule><actions><action><name>delete</name></action></actions></rule></rules>";

std::string cfgFolder(std::string const& inner) { return "<watchfolder>" + inner + "</watchfolder>"; }

// With an empty argument this is still a complete set command, one that names no folder and so
// ends all running ones.
std::string cfgSet(std::string const& folders) {
  return "<watchSvc version=\"1\"><set><watchfolders>" + folders + "</watchfolders></set></watchSvc>";
}

// The texts keep {A}, {B} and {M} unfilled, because the table is built before the test body makes
// its folders. A result of "1" says that the command was carried out, not that its folders were
// accepted: MaxWorkersZero expects "1" and nothing running.
struct CfgCase {
  char const* name;
  std::string before;    // a set command run first ("" for none running)
  std::string command;   // the command under test
  char const* result;    // the reply's result
  char const* running;   // the running folders afterwards
  int folderElements;    // "watchfolder" elements left in the caller's document
  char const* logged;    // a text the log must hold ("" for none)
};

class WatchConfigParse : public testing::TestWithParam<CfgCase> {
protected:
  // The registry is static and outlives a test, so folders are ended here even when the body
  // stopped early. The body's temporary folders are already out of scope by then.
  void TearDown() override { WatchFolder::destroyAll(); }
};

TEST_P(WatchConfigParse, RepliesAndLeavesTheRunningFolders) {
  CfgCase const& c = GetParam();
  vxtest::TempDir a, b;
  std::string const missing = a / "no-such-folder";
  // The new set is listed only under the configuration bit.
  vxtest::DebugValue config(watchSvcDbg, 1u << WatchService::dbgConfig);
  vxtest::LogCapture log;
  // Begins from an empty registry, so that the running folders afterwards come from this row's
  // commands alone.
  WatchFolder::destroyAll();
  // This reply is not checked. The log capture is already open, so it holds the messages of this
  // command as well as those of the one under test.
  if (!c.before.empty()) cfgSend(cfgFill(c.before, a.path(), b.path(), missing));
  CfgOutcome const out = cfgSend(cfgFill(c.command, a.path(), b.path(), missing));
  EXPECT_EQ(cfgResult(out.reply), c.result);
  EXPECT_EQ(cfgRunning(), cfgSorted(cfgFill(c.running, a.path(), b.path(), missing)));
  // Rejected folder elements are removed from the caller's document and accepted ones stay. The
  // closing bracket in the searched text keeps the enclosing "<watchfolders>" from being counted.
  EXPECT_EQ(vxtest::countOf(out.docAfter, "<watchfolder>"), static_cast<size_t>(c.folderElements)) << out.docAfter;
  // The rows NoCommand and Get send a result element of their own, which must be gone. Leaving the
  // tag open in the search also finds an empty "<result/>".
  EXPECT_FALSE(vxtest::contains(out.docAfter, "<result")) << out.docAfter;
  if (*c.logged) {
    EXPECT_TRUE(log.has(cfgFill(c.logged, a.path(), b.path(), missing))) << log.text();
  }
}

std::vector<CfgCase> cfgCases() {
  std::string const rule = kCfgRule;
  std::string const folderA = cfgFolder("<folder>{A}</folder>" + rule);
  std::string const folderB = cfgFolder("<folder>{B}</folder>" + rule);
  std::string const runA = cfgSet(folderA);
  std::string const runAB = cfgSet(folderA + folderB);
  // The text goes in unchanged, so a row can try blanks, letters or nothing at all as the number.
  auto workers = [&](char const* text) {
    return cfgSet(cfgFolder(std::string("<folder>{A}</folder><maxworkers>") + text + "</maxworkers>" + rule));
  };
  auto withRule = [&](std::string const& ruleXml) { return cfgSet(cfgFolder("<folder>{A}</folder>" + ruleXml)); };
  // Order matters in several rows. Of get and set, the later one runs. A bad maxworkers before the
  // folder element rejects the entry while {A} is still unnamed, so the running {A} ends like any
  // folder the set leaves out; after the folder element, {A} counts as named and keeps running
  // with its old 2 workers. That 2 is also what a folder gets without a maxworkers element.
  return {
      {"RootInOtherCase", runA, "<watchsvc><set><watchfolders/></set></watchsvc>", "0", "{A}[2]", 0, ""},
      {"NoCommand", runA, "<watchSvc><result>1</result><other/></watchSvc>", "0", "{A}[2]", 0, ""},
      {"Get", runA, "<watchSvc><get/><result>7</result></watchSvc>", "1", "{A}[2]", 0, ""},
      {"GetThenSetRunsSet", runA, "<watchSvc><get/><set><watchfolders/></set></watchSvc>", "1", "", 0, ""},
      {"SetThenGetRunsGet", runA, "<watchSvc><set><watchfolders/></set><get/></watchSvc>", "1", "{A}[2]", 0, ""},
      {"MaxWorkersZero", "", workers("0"), "1", "", 0, ""},
      {"MaxWorkersNegative", "", workers("-2"), "1", "", 0, ""},
      {"MaxWorkersLetters", "", workers("many"), "1", "", 0, ""},
      {"MaxWorkersEmpty", "", workers(""), "1", "", 0, ""},
      {"MaxWorkersLeadingNumber", "", workers("3 x"), "1", "{A}[3]", 1, ""},
      {"MaxWorkersMissing", "", runA, "1", "{A}[2]", 1, ""},
      {"LastRepeatedElementWins", "",
       cfgSet(cfgFolder("<folder>{B}</folder><maxworkers>5</maxworkers><folder>{A}</folder>"
                        "<maxworkers> 4</maxworkers>" + rule)),
       "1", "{A}[4]", 1, ""},
      {"ChangedConfigurationReplacesAnIdleFolder", runA, workers("3"), "1", "{A}[3]", 1, ""},
      {"BadOperator", "",
       withRule("<rules><rule><conditions><condition><variable>file.extension</variable><op>=</op><values>"
                "<value>mxf</value></values></condition></conditions><actions><action><name>delete</name>"
                "</action></actions></rule></rules>"),
       "1", "", 0, ""},
      {"EmptyValues", "",
       withRule("<rules><rule><conditions><condition><variable>file.extension</variable><op>==</op><values/>"
                "</condition></conditions><actions><action><name>delete</name></action></actions></rule>"
                "</rules>"),
       "1", "", 0, ""},
      {"ArgumentWithoutValue", "",
       withRule("<rules><rule><actions><action><name>delete</name><arguments><argument><name>x</name>"
                "</argument></arguments></action></actions></rule></rules>"),
       "1", "", 0, ""},
      {"UnknownActionName", "",
       withRule("<rules><rule><actions><action><name>copy</name></action></actions></rule></rules>"), "1", "",
       0, ""},
      {"RuleWithoutAction", "", withRule("<rules><rule><actions/></rule></rules>"), "1", "", 0, ""},
      {"NoRule", "", withRule("<rules/>"), "1", "", 0, ""},
      {"InvalidBeforeFolderDestroysTheRunningOne", runA,
       cfgSet(cfgFolder("<maxworkers>0</maxworkers><folder>{A}</folder>" + rule)), "1", "", 0, ""},
      {"InvalidAfterFolderKeepsTheRunningOne", runA,
       cfgSet(cfgFolder("<folder>{A}</folder><maxworkers>0</maxworkers>" + rule)), "1", "{A}[2]", 0, ""},
      {"EmptyWatchfoldersDestroysEveryFolder", runAB, cfgSet(""), "1", "", 0, ""},
      {"SetWithoutWatchfolders", runAB, "<watchSvc><set/></watchSvc>", "1", "", 0, ""},
      {"UnnamedFolderDestroyedNamedKept", runAB, cfgSet(folderB), "1", "{B}[2]", 1, ""},
      {"MissingFolder", "", cfgSet(cfgFolder("<folder>{M}</folder>" + rule)), "1", "", 0,
       "Watch folder \"{M}\" does not exist.\n"},
      {"ListingAfterSet", "", runAB, "1", "{A}[2] {B}[2]", 2, "watchSvc: watch folder configuration loaded:\n"},
      {"ListingOfNoFolders", runA, cfgSet(""), "1", "", 0, "  No watch folders defined\n"},
  };
}

// The row's name becomes the end of the test's name, so names must be unique and made of letters
// and digits, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, WatchConfigParse, testing::ValuesIn(cfgCases()),
                         [](testing::TestParamInfo<CfgCase> const& info) { return std::string(info.param.name); });

// The reply is exactly what xmllint's formatting makes of the same
// document, for success and for failure.
TEST(WatchConfigReply, IsXmllintsFormatting) {
  // Without xmllint the test fails instead of being skipped.
  ASSERT_EQ(system("command -v xmllint >/dev/null 2>&1"), 0) << "xmllint is needed";
  vxtest::LogCapture log;
  struct {
    char const* command;
    char const* result;
  } const rows[] = {{"<watchSvc><get/></watchSvc>", "1"}, {"<other/>", "0"}};
  for (auto const& row : rows) {
    vxtest::TempFile plain("vxwatchreply");
    plain.write(std::string("<watchSvc version=\"1\"><result>") + row.result + "</result></watchSvc>");
    // The plain text has no XML declaration; xmllint adds it along with the indentation and the
    // last newline, and the reply must match all of that byte for byte.
    std::string const expected = vxtest::run("xmllint --format " + plain.path());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cfgSend(row.command).reply, expected) << row.command;
  }
}

// A document without a root element is answered with a failure.
TEST(WatchConfigReply, DocumentWithoutRootFails) {
  vxtest::LogCapture log;
  // Built by hand, since a text without a root element is not well-formed and would not parse into
  // a document.
  xmlDoc* doc = xmlNewDoc(BAD_CAST "1.0");
  char* reply = WatchFolder::ParseXmlMsg(doc, false);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(cfgResult(reply), "0");
  xmlFree(reply);
  xmlFreeDoc(doc);
}

// Documents that use entities are refused, fast and small: none is
// expanded, whether it is huge, undefined or names a file. The running
// folders stay as they were.
TEST(WatchConfigEntities, RefusedWithinASecond) {
  vxtest::TempDir dir;
  std::string const folder = dir.path();
  // The text is only some 110 KB, but 2,000 references to 102,400 bytes would expand to about 195
  // MB, far above the 16 MB of growth allowed below.
  std::string const bomb = "<!DOCTYPE watchSvc [<!ENTITY e \"" + std::string(100 * 1024, 'a') + "\">]>" +
                           cfgSet(cfgFolder("<folder>" + [] {
                             std::string refs;
                             for (int i = 0; i < 2000; ++i) refs += "&e;";
                             return refs;
                           }() + "</folder>" + kCfgRule));
  // The last case has a valid folder and rule and never uses its entity, so the declaration alone
  // must cause the refusal. The undefined entity comes with an external DTD named, because without
  // any DTD such a reference is already an error of well-formedness.
  struct Case {
    char const* name;
    std::string text;
  } const cases[] = {
      {"2,000 references to 100 KB", bomb},
      {"external entity", "<!DOCTYPE watchSvc [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                              cfgSet(cfgFolder("<folder>" + folder + "/&x;</folder>" + kCfgRule))},
      {"undefined entity", "<!DOCTYPE watchSvc SYSTEM \"watch.dtd\">" +
                               cfgSet(cfgFolder("<folder>" + folder + "/&x;</folder>" + kCfgRule))},
      {"declared, unused", "<!DOCTYPE watchSvc [<!ENTITY y \"z\">]>" +
                               cfgSet(cfgFolder("<folder>" + folder + "</folder>" + kCfgRule))},
  };
  for (Case const& c : cases) {
    vxtest::LogCapture log;
    struct rusage before, after;
    // ru_maxrss is the peak of the process so far, so the difference shows growth beyond what was
    // reached before this case.
    getrusage(RUSAGE_SELF, &before);
    auto const t0 = std::chrono::steady_clock::now();
    // Reads through WatchFolder's own reader, unlike cfgSend, so the limits of time and memory
    // cover the reading and the parse together.
    xmlDoc* doc = WatchFolder::ReadXmlConfigText(c.text.data(), c.text.size());
    std::string reply = "(not parsed)";
    if (doc) {
      char* r = WatchFolder::ParseXmlMsg(doc, false);
      reply = r ? r : "(null)";
      xmlFree(r);
      xmlFreeDoc(doc);
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(seconds, 1.0) << c.name;
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << c.name;   // kB
    // A text may be turned down by the reader already, which leaves no document. Once there is
    // one, the parse must answer "0" and log the refusal.
    if (doc) {
      EXPECT_EQ(cfgResult(reply), "0") << c.name;
      EXPECT_TRUE(log.has("WatchSvc: configuration refused: ")) << c.name << " " << log.text();
    }
    EXPECT_EQ(cfgRunning(), "") << c.name;
    // These tests have no fixture to clean up, and a folder started by one case would otherwise
    // show in the next.
    WatchFolder::destroyAll();
  }
}

// An element's text is bounded: a value of more than 4096 bytes rejects
// its folder's element, one of 4096 does not; a command of too many nodes is
// refused whole.
TEST(WatchConfigEntities, TextAndCommandAreBounded) {
  vxtest::TempDir dir;
  vxtest::LogCapture log;
  auto withValue = [&](size_t n) {
    return cfgSet(cfgFolder("<folder>" + dir.path() +
                            "</folder><rules><rule><conditions><condition><variable>file.extension</variable>"
                            "<op>==</op><values><value>" +
                            std::string(n, 'v') +
                            "</value></values></condition></conditions><actions><action><name>delete</name>"
                            "</action></actions></rule></rules>"));
  };
  // One byte over the limit rejects only the folder, so the reply is still "1" and the empty list
  // of running folders is what shows it.
  EXPECT_EQ(cfgResult(cfgSend(withValue(4097)).reply), "1");
  EXPECT_EQ(cfgRunning(), "");
  EXPECT_EQ(cfgResult(cfgSend(withValue(4096)).reply), "1");
  EXPECT_EQ(cfgRunning(), dir.path() + "[2]");
  // A refused command leaves running folders alone, so this one has to go before the next check
  // can expect none.
  WatchFolder::destroyAll();
  std::string many;
  // The 70,000 elements take just 280,000 bytes; it is their number that counts. They follow a
  // valid folder element, which must not be started either.
  for (int i = 0; i < 70000; ++i) many += "<x/>";
  EXPECT_EQ(cfgResult(cfgSend(cfgSet(cfgFolder("<folder>" + dir.path() + "</folder>" + kCfgRule) + many)).reply),
            "0");
  EXPECT_EQ(cfgRunning(), "");
  EXPECT_TRUE(log.has("WatchSvc: configuration refused: it is too large")) << log.text();
  // The same command without the extra elements is accepted, so they were the reason for the
  // refusal, and it has no lasting effect.
  EXPECT_EQ(cfgResult(cfgSend(cfgSet(cfgFolder("<folder>" + dir.path() + "</folder>" + kCfgRule))).reply), "1");
  EXPECT_EQ(cfgRunning(), dir.path() + "[2]");
  WatchFolder::destroyAll();
}

}  // namespace
