// Conditions and rules of the watch folders: what the variables give for a
// file, which files a condition holds for, the text forms that messages and
// the configuration listing show, and the comparisons that decide whether a
// new configuration differs from the running one.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/hostinfo.h"
#include "vxtest.h"
#include "watch/watchactions.h"
#include "watch/watchdebug.h"
#include "watch/watchrules.h"

using namespace vxtest;
using WatchService::Action;
using WatchService::Condition;
using WatchService::Rule;

namespace {

std::string hostSerial() {
  char serial[30] = {};
  getHostSerialNumber(serial, sizeof serial);
  return serial;
}

std::unique_ptr<Condition> conditionOf(std::string const& variable, std::string const& op,
                                       std::list<std::string> const& values) {
  return std::unique_ptr<Condition>(Condition::create(variable, op, values));
}

struct ConditionCase {
  char const* variable;
  char const* op;
  std::list<std::string> values;
  char const* file;
  bool holds;
};

TEST(WatchCondition, HoldsForTheFilesItNames) {
  std::string const serial = hostSerial();
  ASSERT_FALSE(serial.empty());
  ConditionCase const cases[] = {
      // The extension keeps its case: "MXF" is not "mxf".
      {"file.extension", "==", {"mxf"}, "/in/clip.MXF", false},
      {"file.extension", "==", {"mov", "MXF"}, "/in/clip.MXF", true},
      {"file.extension", "!=", {"mxf", "mov"}, "/in/tone.wav", true},
      {"file.extension", "!=", {"mxf", "mov"}, "/in/clip.mov", false},
      // Only the last element's last dot counts.
      {"file.extension", "==", {"gz"}, "/in/clip.tar.gz", true},
      {"file.extension", "==", {"d/clip"}, "/in.d/clip", false},
      // A variable the service does not define has the empty value, which
      // no value equals.
      {"no.such.variable", "==", {"mxf"}, "/in/clip.mxf", false},
      {"no.such.variable", "!=", {"mxf"}, "/in/clip.mxf", true},
      {"system.serialNumber", "==", {"x", serial}, "/in/clip.mxf", true},
      {"system.serialNumber", "!=", {serial}, "/in/clip.mxf", false},
  };
  for (ConditionCase const& c : cases) {
    std::unique_ptr<Condition> const condition = conditionOf(c.variable, c.op, c.values);
    ASSERT_TRUE(condition) << c.variable << c.op;
    EXPECT_EQ(condition->evaluate(c.file), c.holds) << condition->toString() << " on " << c.file;
  }
}

TEST(WatchCondition, VariablesOfAFile) {
  std::unique_ptr<Condition> const any = conditionOf("file.extension", "==", {"x"});
  ASSERT_TRUE(any);
  struct {
    char const* variable;
    char const* file;
    std::string value;
  } const cases[] = {
      {"file.extension", "/in/clip.MXF", "MXF"},
      {"file.extension", "/in/clip", ""},
      {"file.extension", "/in.d/clip", ""},
      {"file.extension", "/in/clip.", ""},
      {"system.serialNumber", "/in/clip.mxf", hostSerial()},
      {"File.Extension", "/in/clip.mxf", ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(any->getVariableValue(c.variable, c.file), c.value) << c.variable << " of " << c.file;
}

TEST(WatchCondition, FactoryTakesOnlyItsTwoOperators) {
  struct {
    char const* op;
    char const* name;   // null: refused
  } const cases[] = {{"==", "=="}, {"!=", "!="}, {"=", nullptr}, {"<>", nullptr}, {"", nullptr}, {"== ", nullptr}};
  for (auto const& c : cases) {
    std::unique_ptr<Condition> const made(Condition::create("file.extension", c.op, "mxf"));
    if (!c.name) {
      EXPECT_FALSE(made) << "'" << c.op << "'";
      continue;
    }
    ASSERT_TRUE(made) << c.op;
    EXPECT_STREQ(made->getName(), c.name);
    EXPECT_EQ(made->values, std::list<std::string>{"mxf"});
  }
}

// A rule built from a compact description: conditions as (variable, op,
// values), actions and fail actions as (name, arguments).
struct ActionSpec {
  char const* name;
  std::map<std::string, std::string> args;
};
struct ConditionSpec {
  char const* variable;
  char const* op;
  std::list<std::string> values;
};
struct RuleSpec {
  std::vector<ConditionSpec> conditions;
  std::vector<ActionSpec> actions;
  std::vector<ActionSpec> failActions;
};

std::unique_ptr<Rule> ruleOf(RuleSpec const& spec) {
  std::unique_ptr<Rule> rule(Rule::create());
  for (ConditionSpec const& c : spec.conditions) {
    Condition* made = Condition::create(c.variable, c.op, c.values);
    EXPECT_TRUE(made) << c.variable << c.op;
    if (made) rule->addCondition(*made);
  }
  for (ActionSpec const& a : spec.actions) {
    Action* made = Action::create(a.name, a.args);
    EXPECT_TRUE(made) << a.name;
    if (made) rule->addAction(*made);
  }
  for (ActionSpec const& a : spec.failActions) {
    Action* made = Action::create(a.name, a.args);
    EXPECT_TRUE(made) << a.name;
    if (made) rule->addFailAction(*made);
  }
  return rule;
}

ActionSpec const kDelete = {"delete", {}};
ActionSpec const kRewrapMov = {"rewrap", {{"output", "/out"}, {"format", "mov"}}};
ActionSpec const kMoveDone = {"move", {{"output", "/done"}}};
ConditionSpec const kIsMxf = {"file.extension", "==", {"mxf"}};

TEST(WatchRule, TextForms) {
  struct {
    RuleSpec rule;
    char const* text;
  } const cases[] = {
      {{{kIsMxf}, {kDelete}, {}}, "if(file.extension==[mxf])then(delete{})fail()"},
      {{{}, {kRewrapMov}, {}}, "if()then(rewrap{format=mov,output=/out})fail()"},
      // Arguments in name order, whatever order they came in; an argument
      // the action does not know is kept and shown.
      {{{{"file.extension", "!=", {"mxf", "mov"}}, {"system.serialNumber", "==", {"42"}}},
        {{"rewrap", {{"replace", "1"}, {"output", "/out"}, {"format", ".mov"}, {"colour", "blue"}}}, kMoveDone},
        {kDelete, kMoveDone}},
       "if(file.extension!=[mxf,mov],system.serialNumber==[42])"
       "then(rewrap{colour=blue,format=.mov,output=/out,replace=1},move{output=/done})"
       "fail(delete{},move{output=/done})"},
      // A password in a URL argument is not shown.
      {{{}, {{"rewrap", {{"output", "ftp://ingest:s3cret@127.0.0.1/out"}, {"format", "mov"}}}}, {}},
       "if()then(rewrap{format=mov,output=ftp://ingest:***@127.0.0.1/out})fail()"},
  };
  for (auto const& c : cases) EXPECT_EQ(ruleOf(c.rule)->toString(), c.text);
}

TEST(WatchRule, ComparisonsLookAtEveryPartInOrder) {
  RuleSpec const base = {{kIsMxf}, {kRewrapMov, kMoveDone}, {kDelete}};
  struct {
    char const* what;
    RuleSpec other;
    bool equal;
  } const cases[] = {
      {"the same rule", base, true},
      {"a third action", {{kIsMxf}, {kRewrapMov, kMoveDone, kDelete}, {kDelete}}, false},
      {"actions swapped", {{kIsMxf}, {kMoveDone, kRewrapMov}, {kDelete}}, false},
      {"no fail action", {{kIsMxf}, {kRewrapMov, kMoveDone}, {}}, false},
      {"no condition", {{}, {kRewrapMov, kMoveDone}, {kDelete}}, false},
      {"other operator", {{{"file.extension", "!=", {"mxf"}}}, {kRewrapMov, kMoveDone}, {kDelete}}, false},
      {"other variable", {{{"file.Extension", "==", {"mxf"}}}, {kRewrapMov, kMoveDone}, {kDelete}}, false},
      {"a second value", {{{"file.extension", "==", {"mxf", "mov"}}}, {kRewrapMov, kMoveDone}, {kDelete}}, false},
      {"other argument value",
       {{kIsMxf}, {{"rewrap", {{"output", "/out"}, {"format", ".mov"}}}, kMoveDone}, {kDelete}},
       false},
      {"an extra argument",
       {{kIsMxf}, {{"rewrap", {{"output", "/out"}, {"format", "mov"}, {"nort", "0"}}}, kMoveDone}, {kDelete}},
       false},
  };
  std::unique_ptr<Rule> const a = ruleOf(base);
  for (auto const& c : cases) {
    std::unique_ptr<Rule> const b = ruleOf(c.other);
    // Whichever of the two is asked.
    EXPECT_EQ(*a == *b, c.equal) << c.what;
    EXPECT_EQ(*b == *a, c.equal) << c.what;
    EXPECT_EQ(*a != *b, !c.equal) << c.what;
    EXPECT_EQ(WatchService::cmpRule(a.get(), b.get()), c.equal) << c.what;
  }
}

TEST(WatchRule, MatchesStopAtTheFirstFalseCondition) {
  DebugValue rules(watchSvcDbg, 1u << WatchService::dbgRules);
  struct {
    RuleSpec rule;
    char const* file;
    bool matches;
    std::vector<char const*> logged;   // conditions asked, in order
  } const cases[] = {
      {{{}, {kDelete}, {}}, "/in/anything", true, {}},
      {{{kIsMxf, {"file.extension", "!=", {"mov"}}}, {kDelete}, {}},
       "/in/clip.mxf",
       true,
       {"Condition file.extension==[mxf] with filename=/in/clip.mxf is true",
        "Condition file.extension!=[mov] with filename=/in/clip.mxf is true"}},
      {{{kIsMxf, {"file.extension", "!=", {"mov"}}}, {kDelete}, {}},
       "/in/clip.wav",
       false,
       {"Condition file.extension==[mxf] with filename=/in/clip.wav is false"}},
  };
  for (auto const& c : cases) {
    std::unique_ptr<Rule> const rule = ruleOf(c.rule);
    LogCapture log;
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(rule->matches(c.file), c.matches) << rule->toString();
    std::vector<std::string> const lines = linesOf(log.bare());
    ASSERT_EQ(lines.size(), c.logged.size()) << log.bare();
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.logged[i]);
  }
}

TEST(WatchAction, FactoryChecksNamesAndRequiredArguments) {
  DebugValue create(watchSvcDbg, 1u << WatchService::dbgCreate);
  struct {
    char const* name;
    std::map<std::string, std::string> args;
    bool made;
    std::vector<char const*> missing;   // the messages of a refusal
  } const cases[] = {
      {"rewrap", {{"output", "/out"}, {"format", "mov"}}, true, {}},
      {"rewrap", {{"output", "/out"}}, false, {"WatchSvc::RewrapAction: missing required \"format\" argument"}},
      {"rewrap",
       {{"Output", "/out"}},
       false,
       {"WatchSvc::RewrapAction: missing required \"output\" argument",
        "WatchSvc::RewrapAction: missing required \"format\" argument"}},
      {"move", {{"output", "/done"}}, true, {}},
      {"move", {{"format", "mov"}}, false, {"WatchSvc::MoveAction: missing required \"output\" argument"}},
      {"delete", {}, true, {}},
      {"delete", {{"output", "/x"}}, true, {}},
      {"Delete", {}, false, {}},
      {"copy", {{"output", "/out"}}, false, {}},
  };
  for (auto const& c : cases) {
    LogCapture log;
    ASSERT_TRUE(log.ok());
    std::unique_ptr<Action> const action(Action::create(c.name, c.args));
    EXPECT_EQ(action != nullptr, c.made) << c.name;
    if (action) {
      EXPECT_STREQ(action->getName(), c.name);
      EXPECT_EQ(action->args, c.args);
    }
    std::vector<std::string> const lines = linesOf(log.bare());
    ASSERT_EQ(lines.size(), c.missing.size()) << c.name << ": " << log.bare();
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.missing[i]);
  }
}

}  // namespace
