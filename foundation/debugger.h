// Named debug variables and the settings files.
//
// A DebuggerOn is a process-wide 32-bit variable registered under its name
// when it is constructed (normally at load time, as a static). It is either a
// bit set with up to 32 named bits or a numeric knob with a default. The
// settings files ("/etc/vxmediarc", then "~/.vxmediarc", or only the file
// named by ZIROZIDRC) are read once, at the first registration; settings for
// names not registered yet are kept and applied when the variable registers.
//
// Reads (get, on) take no lock: a change takes effect at the next check.
// Changes go through the registry, which calls the variable's single change
// hook after storing the value. The hook runs on the thread that made the
// change with no lock held, so it may set its own variable again (which calls
// the hook again with the corrected value).
//
// Variable names compare without regard to case; bit names compare exactly.
//
// Settings lines (files and runSettingsLine):
//   debug <name> <number>     decimal, 0x hex or negative decimal: sets the value
//   debug <name> <bit name>   the rest of the line names one bit to set
//   debugfile <path>          log output goes to the file (appended)
//   logfile <path>            the same
//   # comment                 "#" at the start of a word starts a comment
// Blank lines are skipped; unknown lines are reported at debug level.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "foundation/messages.h"

class DebuggerOn;

namespace DebuggerTypes {
// Selects the numeric constructor: DebuggerOn("name", 6, DebuggerTypes::Init()).
struct Init {};

// The title of a dump and the offset at which its first byte is counted.
struct DumpTag {
  DumpTag(char const* name, unsigned long long offset) : name(name), offset(offset) {}
  char const* name;
  unsigned long long offset;
};
}  // namespace DebuggerTypes

// What a change hook receives: the variable that was set.
class DebugRecord {
public:
  char const* getName() const;
  DebuggerOn& debugger() const { return *owner_; }

private:
  friend class DebuggerOn;
  explicit DebugRecord(DebuggerOn* owner) : owner_(owner) {}
  DebugRecord(DebugRecord const&) = delete;
  DebugRecord& operator=(DebugRecord const&) = delete;
  DebuggerOn* owner_;
};

typedef BridgeHook<DebugRecord const&, bool> DebugHook;

class DebuggerOn {
public:
  // A bit set whose count bit names follow as char const*, bit 0 first; the
  // value starts at 0. Only the first 32 names are kept; a null name leaves
  // that bit without a name. With count 0 it is a plain variable at 0.
  DebuggerOn(char const* name, unsigned count, ...);
  // A numeric variable with its default.
  DebuggerOn(char const* name, unsigned value, DebuggerTypes::Init);
  ~DebuggerOn();
  DebuggerOn(DebuggerOn const&) = delete;
  DebuggerOn& operator=(DebuggerOn const&) = delete;

  // Lock-free reads.
  unsigned get() const { return value_.load(std::memory_order_relaxed); }
  bool on() const { return get() != 0; }
  bool on(unsigned bit) const { return (get() >> (bit & 31)) & 1u; }
  bool on(unsigned a, unsigned b) const { return on(a) || on(b); }

  // Stores the value, then calls the change hook. The value 0x80000000 is
  // not stored: it prints the value and the bit names through debugMsg.
  // Returns whether the registry accepted the change.
  bool set(unsigned value);
  bool set(int value) { return set(static_cast<unsigned>(value)); }
  // Installs the single change hook (a copy of it; the binding's owner may
  // die safely), replacing any earlier one; null removes it.
  void set(DebugHook const* hook);

  // Store only; no hook.
  void setValue(unsigned value);
  void setBit(unsigned bit);
  void clearBit(unsigned bit);

  // A debug message, only while the variable is not 0.
  bool msg(char const* format, ...) const VX_PRINTF(2, 3);

  char const* getName() const { return name_; }
  // The name of a bit, or null when it has none.
  char const* getBitName(unsigned bit) const;
  unsigned getBitCount() const { return nBits_; }
  bool isNumeric() const { return numeric_; }
  DebugRecord const& getRecord() const { return record_; }

  // By name.
  static unsigned get(char const* name);               // 0 when unknown
  static bool get(char const* name, char const* bit);  // whether the bit is set
  static DebuggerOn* find(char const* name);
  static bool set(char const* name, unsigned value);
  static bool set(char const* name, char const* bitName);

  // Runs one settings line on the calling thread; false for a line that
  // could not be applied (a setting kept for a later registration counts as
  // applied).
  static bool runSettingsLine(char const* line);

  // Logs count bytes from address as info lines of at most width columns:
  // the offset (tag offset plus position, at least four hex digits), the
  // bytes in hex and as text ("." outside "!" to "~").
  static void dump(DebuggerTypes::DumpTag tag, unsigned width, void const* address,
                   unsigned count);

private:
  friend class DebuggerRegistry;
  void enroll(char const* name);
  bool store(unsigned value);   // stores, then calls the hook
  void showValue() const;

  std::atomic<uint32_t> value_{0};
  char const* name_ = nullptr;           // owned copy
  char const* bitNames_[32] = {};        // owned copies, null when unnamed
  unsigned nBits_ = 0;
  bool numeric_ = false;
  bool hasHook_ = false;                  // guarded by the registry lock
  DebugHook hook_;                        // guarded by the registry lock
  DebugRecord record_{this};
  DLinkNode<DebuggerOn> node_{*this};     // in the registry's list
};

// Diagnostic texts that would show a UMID show "<suppressed for validation>"
// while bit 0 ("validate debug") is set.
extern DebuggerOn genericUmidDbg;

namespace vx_detail {
// The settings files read at start-up, in order: the file named by
// ZIROZIDRC alone, else systemFile then the home folder's ".vxmediarc".
// While the process is privileged (effective uid 0, effective uid or gid not
// the real one, or started secure: set-uid, set-gid, file capabilities) the
// home folder comes from HOME or the effective user's account only.
std::vector<std::string> settingsFiles(char const* systemFile);
// Reads the settings files as at start-up, with systemFile in place of
// "/etc/vxmediarc"; returns the number of files read.
unsigned loadSettingsFiles(char const* systemFile);
// Reads one settings file; false when it is missing or refused. A file is
// refused when it is not a regular file or is too large, and, while the
// process is privileged and the file is not the system file, when it is a
// symbolic link, is not owned by the effective user or is writable by group
// or others.
bool readSettingsFile(char const* path, bool systemFile);
bool processPrivileged();
}  // namespace vx_detail
