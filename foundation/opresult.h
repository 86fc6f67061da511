// Results of internal operations.
//
// An OpResult is empty on success, or shares one reference-counted Note with
// a type, a code, the id of the error subsystem that declared it, a source
// location and an optional text. Information and debug notes count as
// success; warnings and errors as failure.
//
// A note that nobody takes is delivered when its last holder lets it go: to
// the registered note hooks, or, without hooks, printed when its type is at
// or above the debug variable opResultFilterLevel (4: errors only). A note is
// delivered at most once; a discarded note is never delivered.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/refcount.h"

typedef uint32_t OpSubsystem;

// Where a note was raised. Callers pass a file stem ("aifmediafile") or a
// file name ("dvmediafile.cc"); messages show it without directory or
// extension.
class OpCodeLocation {
public:
  OpCodeLocation() = default;
  OpCodeLocation(char const* file, char const* function, unsigned line)
      : file_(file), function_(function), line_(line) {}

  char const* getFile() const { return file_; }
  char const* getFunction() const { return function_; }
  unsigned getLine() const { return line_; }
  // True when the file or the function is set.
  explicit operator bool() const { return file_ || function_; }

private:
  char const* file_ = nullptr;
  char const* function_ = nullptr;
  unsigned line_ = 0;
};

// An error subsystem: a name and a function from code to text, registered at
// start-up. A branch (the media core's "MXF", "QT", ...) is declared under
// its parent's name: it has an id of its own, which notes carry and print by
// the branch name, and its parent id (getParentId) is the id of the name.
//
// Ids: the low 16 bits number the name, the high 16 bits the branch (0 for
// the name itself).
class OpSubsystemDecl {
public:
  typedef char const* (*CodeToText)(int code);

  OpSubsystemDecl(char const* name, CodeToText codeToText);
  OpSubsystemDecl(char const* name, char const* branch, CodeToText codeToText);
  OpSubsystemDecl(OpSubsystemDecl const&) = delete;
  OpSubsystemDecl& operator=(OpSubsystemDecl const&) = delete;

  OpSubsystem getId() const { return id_; }

  // The id declared under name, or under a branch of that name; 0 when none.
  static OpSubsystem getId(char const* name);
  // The id of the name a branch was declared under; the id itself for a
  // declaration without branch.
  static OpSubsystem getParentId(OpSubsystem id);
  // Whether id was declared under name, directly or as one of its branches.
  static bool belongsTo(OpSubsystem id, char const* name);
  // The name notes print: the branch, else the name; "?" for an unknown id.
  static char const* getDisplayName(OpSubsystem id);
  // The code's text from the subsystem's function; "error#%d" for an
  // unknown subsystem or a code without text.
  static char const* getCodeName(OpSubsystem id, int code);

  // "error#%d" in a buffer of the calling thread, valid until its next call.
  static char const* getUnknownErrorName(int code);

private:
  OpSubsystem id_;
};

class OpResult {
public:
  // Note types; a result without a note has type 2.
  enum Type { InfoType = 0, DebugType = 1, WarningType = 3, ErrorType = 4 };
  enum OkTag { OkType = 2 };

  class Note;

  // What note hooks receive: the note and the flag given to delivery.
  struct Delivery {
    Note const& note;
    bool flag;
  };
  typedef BridgeHook<Delivery const&, bool> NoteHook;

  class Note {
  public:
    int getType() const { return type_.load(std::memory_order_relaxed); }
    int getCode() const { return code_; }
    OpSubsystem getSubsystem() const { return subsystem_; }
    OpCodeLocation const& getLocation() const { return location_; }
    // The text as given; null when none.
    char const* getText() const { return text_.get(); }
    // The text, or the code's name when the note has no text.
    char const* getMessage() const;
    // A new copy of getMessage(): the text without type, subsystem or location.
    AutoPtr<char> toBareString() const;
    // The whole line as printed: "<letter> <subsystem>(<code>) <message>
    // [<file>:<function>(<line>)]".
    AutoPtr<char> toString() const;
    // Hands the note to the hooks or prints it by the filter level, once;
    // false when it was already delivered or discarded.
    bool deliver(bool flag) const;
    bool isHandled() const { return handled_.load(); }

  private:
    friend class OpResult;
    Note(int type, int code, OpSubsystem subsystem, OpCodeLocation const& location,
         char const* text);
    ~Note() = default;
    Note(Note const&) = delete;
    Note& operator=(Note const&) = delete;

    RefCount refs_{false, 0};
    std::atomic<int> type_;
    int code_;
    OpSubsystem subsystem_;
    OpCodeLocation location_;
    AutoPtr<char> text_;
    mutable std::atomic<bool> handled_{false};
  };

  OpResult(OkTag = OkType) {}
  OpResult(Type type, int code, OpSubsystem subsystem, OpCodeLocation const& location,
           char const* text = nullptr);
  OpResult(Type type, int code, OpSubsystem subsystem, char const* text = nullptr);
  OpResult(OpResult const& other);
  OpResult& operator=(OpResult const& other);
  // A success holds no note and has nothing to let go of: most results are
  // successes, destroyed on every call of a hot path, so that case costs a
  // test in line and no call.
  ~OpResult() {
    if (note_) drop();
  }

  // Success: no note, or a note below the warning type.
  bool success() const { return getType() < WarningType; }
  bool failure() const { return !success(); }
  explicit operator bool() const { return success(); }
  bool operator!() const { return failure(); }

  int getType() const { return note_ ? note_->getType() : OkType; }
  int getCode() const { return note_ ? note_->getCode() : 0; }
  OpSubsystem getSubsystem() const { return note_ ? note_->getSubsystem() : 0; }
  Note* getNote() const { return note_; }

  // Delivers the note now (at most once per note); the result keeps it.
  void deliverNote(bool flag);
  // Marks the note handled, so it is never delivered (printed only with the
  // opResultDbg bit "discard show"), and leaves this result a success.
  void discard();
  // Put text in front of or behind the note's text; nothing on a success.
  void prefixNote(char const* text);
  void appendNote(char const* text);
  // Lowers the note's type to t when t is lower; never raises it.
  void downgradeTo(Type t);
  void downgradeTo(int t) { downgradeTo(static_cast<Type>(t)); }
  // When other is a failure, another note and not less severe than this
  // result, delivers this result's note and takes other's.
  OpResult& operator&=(OpResult const& other);

  // Note hooks, called in registration order with every delivered note. A
  // copy of the hook is kept, so a hook whose binding dies falls silent and
  // is dropped. False for null or a hook already registered.
  static bool addNoteHook(NoteHook const* hook);
  static bool removeNoteHook(NoteHook const* hook);

private:
  void hold(Note* note);
  void drop();

  Note* note_ = nullptr;
};

extern DebuggerOn opResultFilterLevel;  // numeric, default 4
extern DebuggerOn opResultDbg;          // bit 3 "downgrade", bit 4 "discard show"
