// Conditions and rules of the watch folders.
#include "watch/watchrules.h"

#include <algorithm>
#include <cstring>

#include "fileio/pathparser.h"
#include "foundation/hostinfo.h"
#include "foundation/messages.h"
#include "watch/watchactions.h"
#include "watch/watchdebug.h"

namespace WatchService {

namespace {

// The host serial is read into a buffer of this size, cleared first.
unsigned const kSerialSize = 30;

// Conditions must use these names exactly; getVariableValue() yields an empty string for any
// other.
std::string const kFileExtension = "file.extension";
std::string const kSerialNumber = "system.serialNumber";

// Separates the texts with commas: "mov" and "mp4" become "mov,mp4". An empty list gives an empty
// string.
template <class T>
std::string joined(std::list<T> const& items, std::string (*textOf)(T const&)) {
  std::string out;
  for (T const& item : items) {
    if (!out.empty()) out += ',';
    out += textOf(item);
  }
  return out;
}

std::string valueText(std::string const& value) { return value; }
std::string actionText(Action* const& action) { return action->toString(); }
std::string conditionText(Condition* const& condition) { return condition->toString(); }

// Same length and pairwise equal objects, in order.
template <class T>
bool sameList(std::list<T*> const& a, std::list<T*> const& b, bool (*cmp)(T const*, T const*)) {
  // The sizes must be compared first, because this form of std::equal would read past the end of a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), cmp);
}

char const* truth(bool b) { return b ? "true" : "false"; }

// Runs the actions in order until one fails; the message names say whether
// they are the rule's actions or its fail actions.
bool runActions(std::list<Action*> const& actions, std::string const& file, WatchFolder const& folder,
                char const* kind) {
  // Actions after a failed one are not started. An empty list counts as success.
  for (Action const* action : actions) {
    std::string const text = action->toString();
    if (watchSvcDbg.on(dbgRules)) debugMsg("%s %s with filename=%s starting...\n", kind, text.c_str(), file.c_str());
    bool const ok = action->execute(file, folder);
    if (watchSvcDbg.on(dbgRules))
      debugMsg("%s %s with filename=%s returned %s\n", kind, text.c_str(), file.c_str(), truth(ok));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ---- Condition ----

Condition::Condition(std::string const& variable, std::list<std::string> const& values)
    : variable(variable), values(values) {}

Condition::~Condition() = default;

bool Condition::operator==(Condition const& other) const {
  // getName() returns a char pointer, so it is made a string to compare text rather than
  // addresses. The name is what tells == from != when variable and values agree.
  return std::string(getName()) == other.getName() && variable == other.variable && values == other.values;
}

bool Condition::operator!=(Condition const& other) const { return !(*this == other); }

std::string Condition::toString() const { return variable + getName() + "[" + joined(values, &valueText) + "]"; }

// Returns null for an operator other than "==" and "!=", or when validate() refuses the condition.
// Otherwise the caller owns the result.
Condition* Condition::create(std::string const& variable, std::string const& op,
                             std::list<std::string> const& values) {
  Condition* made = nullptr;
  if (op == "==")
    made = new EqualCondition(variable, values);
  else if (op == "!=")
    made = new NotEqualCondition(variable, values);
  if (made && !made->validate()) {
    delete made;
    made = nullptr;
  }
  return made;
}

Condition* Condition::create(std::string const& variable, std::string const& op, std::string const& value) {
  return create(variable, op, std::list<std::string>{value});
}

std::string Condition::getVariableValue(std::string const& variable, std::string const& file) const {
  if (variable == kFileExtension) return PathParser(file.c_str()).getSuffix();
  if (variable == kSerialNumber) {
    // The zeroed buffer and strnlen bound the text: an untouched buffer gives an empty string, and
    // one filled without a terminator is read for 30 bytes at most.
    char serial[kSerialSize] = {};
    getHostSerialNumber(serial, kSerialSize);
    return std::string(serial, strnlen(serial, kSerialSize));
  }
  return std::string();
}

EqualCondition::EqualCondition(std::string const& variable, std::list<std::string> const& values)
    : Condition(variable, values) {}

bool EqualCondition::validate() const { return true; }

// True when the value equals one entry exactly, case included: with values mov and mp4, "mov"
// holds and "MOV" does not. An empty list never holds.
bool EqualCondition::evaluate(std::string const& file) const {
  std::string const value = getVariableValue(variable, file);
  return std::find(values.begin(), values.end(), value) != values.end();
}

char const* EqualCondition::getName() const { return "=="; }

NotEqualCondition::NotEqualCondition(std::string const& variable, std::list<std::string> const& values)
    : EqualCondition(variable, values) {}

// Negates the whole search, so the value must differ from every entry: with mov and mp4, "mov"
// fails and "mxf" holds. The qualified call is needed, as a plain evaluate() would call this
// override again without end.
bool NotEqualCondition::evaluate(std::string const& file) const { return !EqualCondition::evaluate(file); }

char const* NotEqualCondition::getName() const { return "!="; }

// ---- Rule ----

Rule::~Rule() {
  // The rule owns what the add methods were given, so each object must come from new and belong to
  // one list only.
  for (Condition* c : conditions) delete c;
  for (Action* a : actions) delete a;
  for (Action* a : failActions) delete a;
}

Rule* Rule::create() { return new Rule; }

void Rule::addCondition(Condition& condition) { conditions.push_back(&condition); }
void Rule::addAction(Action& action) { actions.push_back(&action); }
void Rule::addFailAction(Action& action) { failActions.push_back(&action); }

// All conditions must hold, and the first that fails ends the test. A rule without conditions
// matches every file.
bool Rule::matches(std::string const& file) const {
  for (Condition const* condition : conditions) {
    bool const holds = condition->evaluate(file);
    if (watchSvcDbg.on(dbgRules))
      debugMsg("Condition %s with filename=%s is %s\n", condition->toString().c_str(), file.c_str(), truth(holds));
    if (!holds) return false;
  }
  return true;
}

// Runs the actions and, if one fails, the fail actions. Their own result is not used: the rule
// still returns false when they succeed.
bool Rule::execute(std::string const& file, WatchFolder const& folder) const {
  // A handled file is the service's ordinary work: it is traced, not
  // logged, so that a host's log stays quiet while all goes well.
  if (watchSvcDbg.on(dbgWorkers)) debugMsg("WatchSvc: processing started for %s...\n", file.c_str());
  bool const ok = runActions(actions, file, folder, "Action");
  if (!ok) runActions(failActions, file, folder, "Fail action");
  if (ok) {
    if (watchSvcDbg.on(dbgWorkers)) debugMsg("WatchSvc: processing ended for %s with %s.\n", file.c_str(), "success");
  } else {
    // A failure is reported whatever the debug bits say, unlike the success message above.
    errorMsg("WatchSvc: processing ended for %s with %s.\n", file.c_str(), "failure");
  }
  return ok;
}

// Order counts in all three lists, so swapping two actions makes the rules unequal and
// WatchFolder::create() then replaces the running folder.
bool Rule::operator==(Rule const& other) const {
  return sameList(conditions, other.conditions, &cmpCondition) && sameList(actions, other.actions, &cmpAction) &&
         sameList(failActions, other.failActions, &cmpAction);
}

// Lists without entries stay as empty brackets: a rule with nothing in it reads
// "if()then()fail()".
std::string Rule::toString() const {
  return "if(" + joined(conditions, &conditionText) + ")then(" + joined(actions, &actionText) + ")fail(" +
         joined(failActions, &actionText) + ")";
}

// These compare the objects behind the pointers, so two separately built copies of the same
// configuration count as equal.
bool cmpCondition(Condition const* a, Condition const* b) { return *a == *b; }
bool cmpAction(Action const* a, Action const* b) { return *a == *b; }
bool cmpRule(Rule const* a, Rule const* b) { return *a == *b; }

}  // namespace WatchService
