// Results, their notes, note delivery and the error-subsystem registry.
#include "foundation/opresult.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/formatstr.h"
#include "foundation/textutil.h"

DebuggerOn opResultFilterLevel("opResultFilterLevel", 4, DebuggerTypes::Init());
DebuggerOn opResultDbg("opResultDbg", 5, static_cast<char const*>(nullptr),
                       static_cast<char const*>(nullptr), static_cast<char const*>(nullptr),
                       "downgrade", "discard show");

namespace {

// These numbers are positions in the name list given to opResultDbg: the three null names take 0
// to 2, so "downgrade" is 3 and "discard show" is 4. Keep both in step.
constexpr unsigned kDowngradeBit = 3;
constexpr unsigned kDiscardShowBit = 4;

// ---------------------------------------------------------------------------
// Error subsystems. Declarations are kept for the life of the process (their
// names are copied), so a note can name its subsystem whenever it prints.

struct SubsystemEntry {
  std::string name;
  std::string branch;
  // May be null; getCodeName then falls back to the numeric text.
  OpSubsystemDecl::CodeToText codeToText;
  OpSubsystem id;
};

class SubsystemRegistry {
public:
  // Built on first use, so declarations in other files' static initialisers find it ready, and not
  // deleted, so notes delivered during exit can still look up their subsystem.
  static SubsystemRegistry& get() {
    static SubsystemRegistry* registry = new SubsystemRegistry;
    return *registry;
  }

  OpSubsystem declare(char const* name, char const* branch, OpSubsystemDecl::CodeToText fn);
  OpSubsystem idOfName(char const* name);
  // The pointer stays usable after the lock is released, because entries_ is a deque that only
  // grows at its end and entries are not changed once added.
  SubsystemEntry const* find(OpSubsystem id) {
    std::lock_guard<std::mutex> guard(lock_);
    return findLocked(id);
  }

private:
  SubsystemEntry const* findLocked(OpSubsystem id) const {
    for (SubsystemEntry const& e : entries_)
      if (e.id == id) return &e;
    return nullptr;
  }

  std::mutex lock_;
  std::deque<SubsystemEntry> entries_;   // stable addresses, never removed
  std::vector<std::string> names_;       // index + 1 is the name's number
};

// The first name declared gets id 1; its first branch gets 0x10001 and its second 0x20001.
// Declaring the same pair again returns the existing id and ignores the new fn. Declaring a branch
// numbers its name in names_, but the bare name gets an entry of its own only when it is declared
// without a branch.
OpSubsystem SubsystemRegistry::declare(char const* name, char const* branch,
                                       OpSubsystemDecl::CodeToText fn) {
  std::string n = name ? name : "";
  std::string b = branch ? branch : "";
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t family = 0;
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == n) family = static_cast<uint32_t>(i + 1);
  // Numbers start at 1, so 0 can mean "not found" here and "no subsystem" to callers. The limit
  // keeps the number within the low 16 bits of the id.
  if (!family) {
    if (names_.size() >= 0xffff) {
      errorMsg("OpSubsystemDecl(%s): too many error subsystems\n", n.c_str());
      return 0;
    }
    names_.push_back(n);
    family = static_cast<uint32_t>(names_.size());
  }
  uint32_t branches = 0;
  for (SubsystemEntry const& e : entries_) {
    if ((e.id & 0xffff) != family) continue;
    if (e.branch == b) return e.id;     // declared again: the same id
    // The bare name's entry has a zero high half and is not counted. Since entries are not
    // removed, branches + 1 is a number not yet in use.
    if (e.id >> 16) ++branches;
  }
  uint32_t id = family;
  if (!b.empty()) {
    if (branches >= 0xffff) {
      errorMsg("OpSubsystemDecl(%s, %s): too many branches\n", n.c_str(), b.c_str());
      // With no branch number left, the name's own id is returned, so belongsTo still holds for
      // the caller's notes.
      return family;
    }
    id |= (branches + 1) << 16;
  }
  entries_.push_back(SubsystemEntry{n, b, fn, id});
  return id;
}

// Names are searched before branches, so a branch spelled like a declared name is hidden by that
// name. Among equal branches of different names, the earliest declared wins.
OpSubsystem SubsystemRegistry::idOfName(char const* name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<OpSubsystem>(i + 1);
  for (SubsystemEntry const& e : entries_)
    if (!e.branch.empty() && e.branch == name) return e.id;
  return 0;
}

// ---------------------------------------------------------------------------
// Note hooks: copies of the registered hooks, keyed by the registered address.

struct HookEntry {
  OpResult::NoteHook const* key;
  OpResult::NoteHook hook;
};

// Guards hooks(). Like the registry, both are made on first use and not destroyed, so static
// initialisers and exit code can use them.
std::mutex& hookLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<HookEntry>& hooks() {
  static std::vector<HookEntry>* h = new std::vector<HookEntry>;
  return *h;
}

// Before its own static initialiser ran, the filter level reads 0; the
// default applies until then.
unsigned filterLevel() {
  return opResultFilterLevel.getName() ? opResultFilterLevel.get() : 4;
}

char typeLetter(int type) {
  switch (type) {
    case OpResult::InfoType: return 'I';
    case OpResult::DebugType: return 'D';
    case OpResult::WarningType: return 'W';
    case OpResult::ErrorType: return 'E';
    default: return '?';
  }
}

char const* typeName(int type) {
  switch (type) {
    case OpResult::InfoType: return "info";
    case OpResult::DebugType: return "debug";
    case OpResult::OkType: return "ok";
    case OpResult::WarningType: return "warning";
    case OpResult::ErrorType: return "error";
    default: return "?";
  }
}

MsgType levelOf(int type) {
  switch (type) {
    case OpResult::ErrorType: return MsgError;
    case OpResult::WarningType: return MsgWarning;
    case OpResult::InfoType: return MsgInfo;
    default: return MsgDebug;
  }
}


// With a lead the line goes out as a debug message whatever the note's type; without one, the type
// picks the message level.
void printNote(OpResult::Note const& note, char const* lead) {
  AutoPtr<char> line = note.toString();
  if (lead) debugMsg("%s%s", lead, line.get());
  else messageText(levelOf(note.getType()), line.get());
}

// Valid hooks are copied under the lock and called after it is released, so a hook may itself add
// or remove hooks without locking the non-recursive mutex twice. A hook removed in the meantime
// can still receive this note through its copy.
void dispatch(OpResult::Note const& note, bool flag) {
  std::vector<OpResult::NoteHook> live;
  {
    std::lock_guard<std::mutex> guard(hookLock());
    std::vector<HookEntry>& all = hooks();
    for (size_t i = 0; i < all.size();) {
      if (all[i].hook.isValid()) {
        live.push_back(all[i].hook);
        ++i;
      } else {
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));   // its owner is gone
      }
    }
  }
  // A single live hook replaces printing altogether, and hooks receive notes of every type: the
  // filter level is applied only below.
  if (!live.empty()) {
    // Delivery refers to the note without holding a reference. When drop is the caller, the note
    // is deleted right after, so a hook must copy what it wants to keep.
    OpResult::Delivery d{note, flag};
    for (OpResult::NoteHook const& h : live) h.callCb(d);
    return;
  }
  if (note.getType() >= static_cast<int>(filterLevel())) printNote(note, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------

OpSubsystemDecl::OpSubsystemDecl(char const* name, CodeToText codeToText)
    : id_(SubsystemRegistry::get().declare(name, nullptr, codeToText)) {}

OpSubsystemDecl::OpSubsystemDecl(char const* name, char const* branch, CodeToText codeToText)
    : id_(SubsystemRegistry::get().declare(name, branch, codeToText)) {}

OpSubsystem OpSubsystemDecl::getId(char const* name) { return SubsystemRegistry::get().idOfName(name); }

OpSubsystem OpSubsystemDecl::getParentId(OpSubsystem id) { return id & 0xffff; }

// The test for 0 stops an undeclared name from matching id 0. If name is found as a branch, only
// that branch's own id matches.
bool OpSubsystemDecl::belongsTo(OpSubsystem id, char const* name) {
  OpSubsystem parent = SubsystemRegistry::get().idOfName(name);
  return parent != 0 && (id == parent || getParentId(id) == parent);
}

char const* OpSubsystemDecl::getDisplayName(OpSubsystem id) {
  SubsystemEntry const* e = SubsystemRegistry::get().find(id);
  if (!e) return "?";
  return e->branch.empty() ? e->name.c_str() : e->branch.c_str();
}

// find has released the registry lock by the time codeToText runs, so that function may use the
// registry itself.
char const* OpSubsystemDecl::getCodeName(OpSubsystem id, int code) {
  SubsystemEntry const* e = SubsystemRegistry::get().find(id);
  char const* text = e && e->codeToText ? e->codeToText(code) : nullptr;
  return text ? text : getUnknownErrorName(code);
}

char const* OpSubsystemDecl::getUnknownErrorName(int code) {
  static thread_local char text[64];
  snprintf(text, sizeof text, "error#%d", code);
  return text;
}

// ---------------------------------------------------------------------------

OpResult::Note::Note(int type, int code, OpSubsystem subsystem, OpCodeLocation const& location,
                     char const* text)
    : type_(type), code_(code), subsystem_(subsystem), location_(location), text_(System::copy(text)) {}

char const* OpResult::Note::getMessage() const {
  return text_.get() ? text_.get() : OpSubsystemDecl::getCodeName(subsystem_, code_);
}

AutoPtr<char> OpResult::Note::toBareString() const { return System::copy(getMessage()); }

// An error with code 7 in a subsystem shown as "MXF", without text, code name or location, gives
// "E MXF(7) error#7" and a newline.
AutoPtr<char> OpResult::Note::toString() const {
  FormatStr line(128);
  line.format("%c %s(%d) %s", typeLetter(getType()), OpSubsystemDecl::getDisplayName(subsystem_),
              code_, getMessage());
  if (location_) {
    char stem[128];
    line.format(" [%s:%s(%u)]",
                vx_detail::fileStem(location_.getFile() ? location_.getFile() : "?", stem, sizeof stem),
                location_.getFunction() ? location_.getFunction() : "?", location_.getLine());
  }
  line += "\n";
  return line.releaseString();
}

bool OpResult::Note::deliver(bool flag) const {
  // The exchange lets one caller win among threads and between delivery and discard. It comes
  // before dispatch, so a hook that delivers the same note again gets false instead of recursing.
  if (handled_.exchange(true)) return false;
  dispatch(*this, flag);
  return true;
}

// ---------------------------------------------------------------------------

OpResult::OpResult(Type type, int code, OpSubsystem subsystem, OpCodeLocation const& location,
                   char const* text) {
  // A new note starts with count 0; hold raises it to 1.
  hold(new Note(type, code, subsystem, location, text));
}

OpResult::OpResult(Type type, int code, OpSubsystem subsystem, char const* text) {
  hold(new Note(type, code, subsystem, OpCodeLocation(), text));
}

OpResult::OpResult(OpResult const& other) { hold(other.note_); }

OpResult& OpResult::operator=(OpResult const& other) {
  if (other.note_ != note_) {
    Note* n = other.note_;
    // The new note is preserved before the old one is dropped, because drop may run hooks that
    // release other's reference.
    if (n) n->refs_.preserve();
    drop();
    note_ = n;
  }
  return *this;
}

// Does not release a note already held, so only constructors may use it.
void OpResult::hold(Note* note) {
  note_ = note;
  if (note) note->refs_.preserve();
}

// The last holder delivers a note nobody took.
void OpResult::drop() {
  // note_ is cleared first, so a hook that reaches this result during delivery sees a success. The
  // count is in counting-only mode, which leaves the delete to this function.
  Note* n = note_;
  note_ = nullptr;
  if (n && n->refs_.release() == 0) {
    n->deliver(false);
    delete n;
  }
}

void OpResult::deliverNote(bool flag) {
  if (note_) note_->deliver(flag);
}

void OpResult::discard() {
  if (!note_) return;
  // The exchange stands first so that the note is marked even when the debug bit is off. The mark
  // is shared: other results holding this note remain as they are, but it will not be delivered
  // for them either.
  if (!note_->handled_.exchange(true) && opResultDbg.on(kDiscardShowBit))
    printNote(*note_, "discarded: ");
  drop();
}

// The note is shared, so every result holding it sees the new text. A note without text gets the
// code's name as its base, which from then on is fixed text.
void OpResult::prefixNote(char const* text) {
  if (!note_ || !text) return;
  note_->text_ = vx_detail::joinTexts(text, note_->getMessage());
}

void OpResult::appendNote(char const* text) {
  if (!note_ || !text) return;
  note_->text_ = vx_detail::joinTexts(note_->getMessage(), text);
}

// Changes the shared note for all its holders. Error (4) to warning (3) remains a failure; error
// to debug (1) turns each of them into a success.
void OpResult::downgradeTo(Type t) {
  if (!note_) return;
  int old = note_->getType();
  if (static_cast<int>(t) >= old) return;
  if (opResultDbg.on(kDowngradeBit))
    debugMsg("downgrade (%s(%s)) [%s]->[%s]\n", OpSubsystemDecl::getDisplayName(note_->subsystem_),
             OpSubsystemDecl::getCodeName(note_->subsystem_, note_->code_), typeName(old),
             typeName(t));
  note_->type_.store(t, std::memory_order_relaxed);
}

// A warning followed by an error delivers the warning and keeps the error; an error followed by a
// warning stays. At equal severity the later one replaces the earlier.
OpResult& OpResult::operator&=(OpResult const& other) {
  if (&other == this || !other.failure() || other.note_ == note_) return *this;
  if (getType() > other.getType()) return *this;   // the more severe stays
  // Delivered explicitly, since the assignment's drop would deliver it only if this were the last
  // holder.
  deliverNote(false);
  return *this = other;
}

// The address identifies the hook, so removeNoteHook needs the same pointer, not an equal copy.
bool OpResult::addNoteHook(NoteHook const* hook) {
  if (!hook) return false;
  std::lock_guard<std::mutex> guard(hookLock());
  for (HookEntry const& e : hooks())
    if (e.key == hook) return false;
  hooks().push_back(HookEntry{hook, *hook});
  return true;
}

bool OpResult::removeNoteHook(NoteHook const* hook) {
  std::lock_guard<std::mutex> guard(hookLock());
  std::vector<HookEntry>& all = hooks();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].key == hook) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}
