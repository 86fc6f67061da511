// What a rule does with a file: rewrap it into another wrapper, move it into
// another folder, or delete it. Each execution makes and closes its own
// movie objects, so several workers may run one action at once.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace WatchService {

class WatchFolder;

// An action with its named text arguments.
class Action {
public:
  virtual ~Action();
  // Whether the required arguments are there.
  virtual bool validate() const = 0;
  // True when the action succeeded on the file (a full path).
  virtual bool execute(std::string const& file, WatchFolder const& folder) const = 0;
  // "rewrap", "move" or "delete".
  virtual char const* getName() const = 0;
  // Equal names and equal argument maps.
  virtual bool operator==(Action const& other) const;
  virtual bool operator!=(Action const& other) const;
  // name, "{", name=value in name order separated by ",", "}".
  virtual std::string toString() const;

  // A new action holding a copy of args, or null when the name is none of
  // "rewrap", "move" and "delete" or the action does not validate.
  static Action* create(std::string const& name, std::map<std::string, std::string> const& args);

  // Logs each name of the null-terminated list that args lacks (under
  // "create"); true when none is missing.
  bool checkRequiredArgs(char const* className, char const** required) const;

  std::map<std::string, std::string> args;

protected:
  explicit Action(std::map<std::string, std::string> const& args);
  Action(Action const&) = delete;
  Action& operator=(Action const&) = delete;
  // The argument's value, or dflt when it is absent.
  std::string arg(char const* name, char const* dflt) const;
};

// Saves a copy of the movie into "output" with the suffix "format";
// optional "containment", "style", "nort" and "replace".
class RewrapAction : public Action {
public:
  explicit RewrapAction(std::map<std::string, std::string> const& args);
  bool validate() const override;
  bool execute(std::string const& file, WatchFolder const& folder) const override;
  char const* getName() const override;

  // The rewrap itself: the save is aborted when the source is gone or
  // stillWanted answers false (asked on the first progress poll and every
  // tenth after it).
  bool rewrap(std::string const& file, std::function<bool()> const& stillWanted) const;
  // The path the copy of file is saved to.
  std::string destinationOf(std::string const& file) const;
};

// Renames the movie into the folder "output", its name unchanged.
class MoveAction : public Action {
public:
  explicit MoveAction(std::map<std::string, std::string> const& args);
  bool validate() const override;
  bool execute(std::string const& file, WatchFolder const& folder) const override;
  char const* getName() const override;
};

// Removes the file.
class DeleteAction : public Action {
public:
  explicit DeleteAction(std::map<std::string, std::string> const& args);
  bool validate() const override;
  bool execute(std::string const& file, WatchFolder const& folder) const override;
  char const* getName() const override;
};

}  // namespace WatchService
