// Rules of a watch folder: conditions on an arriving file, the actions run
// when they all hold, and the fail actions run when an action fails.
// Everything here is built once by the configuration parser and only read
// afterwards, by any number of worker tasks at once, without a lock.
#pragma once

#include <list>
#include <string>

namespace WatchService {

class WatchFolder;
class Action;

// A test of one variable's value for a file against a list of values.
class Condition {
public:
  virtual ~Condition();
  virtual bool validate() const = 0;
  virtual bool evaluate(std::string const& file) const = 0;
  // The operator's text: "==" or "!=".
  virtual char const* getName() const = 0;
  // Equal operator, variable and values (in order).
  virtual bool operator==(Condition const& other) const;
  virtual bool operator!=(Condition const& other) const;
  // variable, operator, "[", values separated by ",", "]".
  virtual std::string toString() const;

  // A new condition, or null when op is neither "==" nor "!=" or the
  // condition does not validate.
  static Condition* create(std::string const& variable, std::string const& op,
                           std::list<std::string> const& values);
  static Condition* create(std::string const& variable, std::string const& op, std::string const& value);

  // "file.extension": the suffix of the file's last element, case kept,
  // empty without a dot; "system.serialNumber": the host's serial number;
  // any other name: the empty text.
  std::string getVariableValue(std::string const& variable, std::string const& file) const;

  std::string variable;
  std::list<std::string> values;

protected:
  Condition(std::string const& variable, std::list<std::string> const& values);
  Condition(Condition const&) = delete;
  Condition& operator=(Condition const&) = delete;
};

// Holds when the variable's value equals one of the values, byte for byte.
class EqualCondition : public Condition {
public:
  EqualCondition(std::string const& variable, std::list<std::string> const& values);
  bool validate() const override;
  bool evaluate(std::string const& file) const override;
  char const* getName() const override;
};

// Holds when the equal condition does not.
class NotEqualCondition : public EqualCondition {
public:
  NotEqualCondition(std::string const& variable, std::list<std::string> const& values);
  bool evaluate(std::string const& file) const override;
  char const* getName() const override;
};

// Conditions, actions and fail actions in configuration order; the rule
// owns them all.
class Rule {
public:
  virtual ~Rule();
  static Rule* create();

  void addCondition(Condition& condition);
  void addAction(Action& action);
  void addFailAction(Action& action);

  // Every condition holds for the file (a rule without conditions matches
  // every file).
  bool matches(std::string const& file) const;
  // Runs the actions until one fails, then the fail actions until one
  // fails; true when every action succeeded.
  bool execute(std::string const& file, WatchFolder const& folder) const;

  // Pairwise equal conditions, actions and fail actions, in order.
  bool operator==(Rule const& other) const;
  bool operator!=(Rule const& other) const { return !(*this == other); }
  // "if(" conditions ")then(" actions ")fail(" fail actions ")".
  std::string toString() const;

  std::list<Condition*> conditions;
  std::list<Action*> actions;
  std::list<Action*> failActions;

private:
  Rule() = default;
  Rule(Rule const&) = delete;
  Rule& operator=(Rule const&) = delete;
};

// The objects behind two pointers compared with their operator==.
bool cmpCondition(Condition const* a, Condition const* b);
bool cmpAction(Action const* a, Action const* b);
bool cmpRule(Rule const* a, Rule const* b);

}  // namespace WatchService
