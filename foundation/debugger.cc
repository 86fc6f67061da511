// The debug-variable registry, the settings files and hex dumps.
#include "foundation/debugger.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/textutil.h"

namespace {


// A setting for a name that is not registered yet.
struct PendingSetting {
  std::string name;
  // Selects which of the two fields below counts: the bit name when true, the value when false.
  bool isBit;
  unsigned value;
  std::string bit;
};

// Includes the terminating NUL, so the longest accepted line has 4095 characters.
constexpr size_t kMaxLine = 4096;
constexpr off_t kMaxSettingsFile = 1 << 20;
constexpr char const kSystemSettings[] = "/etc/vxmediarc";

}  // namespace

// Every registered variable, and the settings kept for names not registered
// yet. Never destroyed: variables unregister during static destruction and
// must still find it.
class DebuggerRegistry {
public:
  // Built on first use, so a variable constructed during another file's static initialization can
  // already register.
  static DebuggerRegistry& get() {
    static DebuggerRegistry* registry = new DebuggerRegistry;
    return *registry;
  }

  // Guards the list, the kept settings and every variable's hook. It is not recursive, so it must
  // be released before calling find, store or a hook.
  std::mutex lock;

  void add(DebuggerOn& v);
  void remove(DebuggerOn& v) {
    std::lock_guard<std::mutex> guard(lock);
    list_.isolate(v.node_);
  }
  DebuggerOn* findLocked(char const* name) const;
  // The lock is gone when this returns, so the pointer is good only as long as the variable itself
  // lives.
  DebuggerOn* find(char const* name) {
    std::lock_guard<std::mutex> guard(lock);
    return findLocked(name);
  }
  // Applies a setting to the registered variable, or keeps it for later.
  bool applyOrKeep(char const* name, bool isBit, unsigned value, char const* bit);
  // Reads the settings files once, at the first registration.
  void loadOnce() {
    // The flag is set before the files are read, so a registration that happens during loading
    // does not start a second load.
    bool expected = false;
    if (loaded_.compare_exchange_strong(expected, true)) vx_detail::loadSettingsFiles(kSystemSettings);
  }

private:
  DLinkedList<DebuggerOn> list_{"DebuggerRegistry::list", 0};
  std::vector<PendingSetting> tmpList_;   // "DebuggerRegistry::tmpList"
  std::atomic<bool> loaded_{false};
};

// The caller holds the lock. Names compare without regard to case, and the list is searched from
// its head, so of two variables with the same name the earlier one is found.
DebuggerOn* DebuggerRegistry::findLocked(char const* name) const {
  if (!name) return nullptr;
  for (DLinkNode<DebuggerOn>* n = list_.getHead(); n; n = n->getNext())
    if (strcasecmp(n->getClient()->getName(), name) == 0) return n->getClient();
  return nullptr;
}

// Bit names, unlike variable names, must match in case. Returns -1 for a null or unknown name.
static int findBit(DebuggerOn const& v, char const* bit) {
  if (!bit) return -1;
  for (unsigned i = 0; i < v.getBitCount(); ++i) {
    char const* b = v.getBitName(i);
    if (b && strcmp(b, bit) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Listing the variable and taking out its kept settings happen under one hold of the lock, so a
// setting arriving from another thread is either collected here or finds the variable already
// listed. The settings are applied after the lock is released.
void DebuggerRegistry::add(DebuggerOn& v) {
  std::vector<PendingSetting> mine;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (findLocked(v.getName()))
      warningMsg("DebuggerOn: \"%s\" is registered twice; settings by name reach the first\n",
                 v.getName());
    list_.append(v.node_);
    for (size_t i = 0; i < tmpList_.size();) {
      if (strcasecmp(tmpList_[i].name.c_str(), v.getName()) == 0) {
        mine.push_back(tmpList_[i]);
        // The index stays put after an erase, because the next setting has moved into this
        // position.
        tmpList_.erase(tmpList_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  // Kept settings are stored without hooks: none can be installed yet.
  for (PendingSetting const& p : mine) {
    // Order matters: a kept value 4 followed by a bit at index 0 leaves 5, while the reverse order
    // leaves 4.
    if (!p.isBit) {
      // In set() this value asks for a printout and is not stored, so a kept one is skipped here
      // too.
      if (p.value != 0x80000000u) v.setValue(p.value);
      continue;
    }
    int bit = findBit(v, p.bit.c_str());
    if (bit < 0)
      warningMsg("DebuggerOn: setting of \"%s\" names no bit \"%s\"\n", v.getName(), p.bit.c_str());
    else
      v.setBit(static_cast<unsigned>(bit));
  }
}

// Returns true for a kept setting as well, which says nothing yet about its bit name: that is
// looked up only when the variable registers.
bool DebuggerRegistry::applyOrKeep(char const* name, bool isBit, unsigned value, char const* bit) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!findLocked(name)) {
      tmpList_.push_back(PendingSetting{name, isBit, value, bit ? bit : ""});
      return true;
    }
  }
  // The block above has released the lock, which set() takes again through find().
  if (isBit) {
    if (DebuggerOn::set(name, bit)) return true;
    warningMsg("DebuggerOn: \"%s\" has no bit \"%s\"\n", name, bit);
    return false;
  }
  return DebuggerOn::set(name, value);
}

// ---------------------------------------------------------------------------

char const* DebugRecord::getName() const { return owner_->getName(); }

DebuggerOn::DebuggerOn(char const* name, unsigned count, ...) {
  va_list ap;
  va_start(ap, count);
  // The value has 32 bits, so names past the 32nd are not read. Each name is copied, and the
  // destructor deletes the copies.
  nBits_ = count < 32 ? count : 32;
  for (unsigned i = 0; i < nBits_; ++i) bitNames_[i] = System::copy(va_arg(ap, char const*));
  va_end(ap);
  enroll(name);
}

// The Init argument selects this constructor; without it the number would be taken as a count of
// bit names. The value is stored before enrolling, so that a setting applied during registration
// overrides it.
DebuggerOn::DebuggerOn(char const* name, unsigned value, DebuggerTypes::Init) {
  numeric_ = true;
  value_.store(value, std::memory_order_relaxed);
  enroll(name);
}

void DebuggerOn::enroll(char const* name) {
  name_ = System::copy(name ? name : "");
  DebuggerRegistry& r = DebuggerRegistry::get();
  // The name must be in place before add, which compares it. Adding before loading lets lines of
  // the settings files that name this variable reach it directly, while lines for other
  // unregistered names are kept.
  r.add(*this);
  r.loadOnce();
}

DebuggerOn::~DebuggerOn() {
  // Leaving the list comes first, so that no later lookup by name returns this variable while its
  // hook and names are being released.
  DebuggerRegistry::get().remove(*this);
  {
    // A hook copy holds its binding alive; let it go under the lock that
    // guards it.
    std::lock_guard<std::mutex> guard(DebuggerRegistry::get().lock);
    hook_ = DebugHook();
    hasHook_ = false;
  }
  for (char const*& b : bitNames_) {
    delete[] b;
    b = nullptr;
  }
  delete[] name_;
  name_ = "";
}

char const* DebuggerOn::getBitName(unsigned bit) const {
  return bit < nBits_ ? bitNames_[bit] : nullptr;
}

bool DebuggerOn::set(unsigned value) {
  if (value == 0x80000000u) {
    showValue();
    return true;
  }
  return store(value);
}

// Writes the value and copies the hook under one hold of the lock, then calls the copy. The hook
// runs even when the new value equals the old one.
bool DebuggerOn::store(unsigned value) {
  DebugHook hook;
  bool call;
  {
    std::lock_guard<std::mutex> guard(DebuggerRegistry::get().lock);
    value_.store(value, std::memory_order_relaxed);
    call = hasHook_;
    if (call && !hook_.isValid()) {
      // The hook's owner is gone: drop it.
      hook_ = DebugHook();
      hasHook_ = call = false;
    }
    if (call) hook = hook_;
  }
  // No lock is held here: the hook may set this variable again.
  if (call) hook.callCb(record_);
  return true;
}

// Keeps a copy of the hook rather than its address; null removes the current hook.
void DebuggerOn::set(DebugHook const* hook) {
  std::lock_guard<std::mutex> guard(DebuggerRegistry::get().lock);
  hook_ = hook ? *hook : DebugHook();
  hasHook_ = hook != nullptr;
}

// These three change the value without calling the hook, unlike set().
void DebuggerOn::setValue(unsigned value) { value_.store(value, std::memory_order_relaxed); }
// The mask keeps the shift within 32 bits: bit 33 acts on bit 1.
void DebuggerOn::setBit(unsigned bit) { value_.fetch_or(1u << (bit & 31)); }
void DebuggerOn::clearBit(unsigned bit) { value_.fetch_and(~(1u << (bit & 31))); }

bool DebuggerOn::msg(char const* format, ...) const {
  if (!on()) return false;
  va_list ap;
  va_start(ap, format);
  debugMsgVar(format, ap);
  va_end(ap);
  return true;
}

void DebuggerOn::showValue() const {
  // Read once, so that the number and the bit lines describe the same value even if another thread
  // changes it meanwhile.
  unsigned v = get();
  debugMsg("%s = 0x%x (%u)\n", name_, v, v);
  for (unsigned i = 0; i < nBits_; ++i)
    if (bitNames_[i]) debugMsg("  bit %2u %s: \"%s\"\n", i, (v >> i) & 1 ? "on " : "off", bitNames_[i]);
}

// An unknown name also gives 0, so the result alone does not tell it from a variable that is 0.
unsigned DebuggerOn::get(char const* name) {
  DebuggerOn* v = find(name);
  return v ? v->get() : 0;
}

bool DebuggerOn::get(char const* name, char const* bit) {
  DebuggerOn* v = find(name);
  if (!v) return false;
  int b = findBit(*v, bit);
  return b >= 0 && v->on(static_cast<unsigned>(b));
}

DebuggerOn* DebuggerOn::find(char const* name) { return DebuggerRegistry::get().find(name); }

bool DebuggerOn::set(char const* name, unsigned value) {
  DebuggerOn* v = find(name);
  return v ? v->set(value) : false;
}

bool DebuggerOn::set(char const* name, char const* bitName) {
  DebuggerOn* v = find(name);
  if (!v) return false;
  int b = findBit(*v, bitName);
  if (b < 0) return false;
  // Adds the bit to those already set. It goes through store rather than set because bit 31 alone
  // makes 0x80000000, which set would take as a request to print.
  return v->store(v->get() | (1u << b));
}

// ---------------------------------------------------------------------------
// Settings lines.

namespace {

char* skipBlanks(char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Cuts the word out in place by writing a NUL after it and moves p to the start of the next word.
// At the end of the text p rests on the NUL, and a further call returns an empty word.
char* nextWord(char*& p) {
  p = skipBlanks(p);
  char* word = p;
  while (*p && *p != ' ' && *p != '\t') ++p;
  if (*p) *p++ = '\0';
  p = skipBlanks(p);
  return word;
}

// A decimal, negative decimal or 0x number that fits 32 bits, and nothing else.
bool parseNumber(char const* text, unsigned& value) {
  // Negative numbers are kept as their 32-bit pattern: -1 gives 0xffffffff. A leading zero does
  // not mean octal, so 010 is ten. The output is left untouched on failure.
  bool negative = *text == '-';
  char const* p = negative ? text + 1 : text;
  int base = 10;
  if (!negative && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // strtoull would itself skip blanks and accept a sign; requiring a digit first rejects text such
  // as "--5" or "0x-5".
  unsigned char first = static_cast<unsigned char>(*p);
  if (base == 10 ? !isdigit(first) : !isxdigit(first)) return false;
  // strtoull reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long n = strtoull(p, &end, base);
  if (errno != 0 || *end != '\0') return false;
  if (negative ? n > 0x80000000ull : n > 0xffffffffull) return false;
  value = negative ? static_cast<unsigned>(-static_cast<long long>(n)) : static_cast<unsigned>(n);
  return true;
}

}  // namespace

// Returns true for a blank or comment-only line and false for one that is unknown, incomplete or
// too long; otherwise the result is that of the action taken.
bool DebuggerOn::runSettingsLine(char const* line) {
  if (!line) return false;
  size_t len = strlen(line);
  if (len >= kMaxLine) {
    warningMsg("settings: line of %zu characters ignored\n", len);
    return false;
  }
  char buf[kMaxLine];
  // Parsing writes NULs into the text, so it works on a copy and the messages can still show the
  // original line.
  memcpy(buf, line, len + 1);
  // A "#" at the start of a word starts a comment; line ends are dropped.
  for (char* p = buf; *p; ++p) {
    if (*p == '\r' || *p == '\n' || (*p == '#' && (p == buf || p[-1] == ' ' || p[-1] == '\t'))) {
      *p = '\0';
      break;
    }
  }
  // Trailing blanks must go because the rest of the line is used whole, as a file name or a bit
  // name, and either may contain spaces.
  char* end = buf + strlen(buf);
  while (end > buf && (end[-1] == ' ' || end[-1] == '\t')) *--end = '\0';
  char* p = buf;
  char* keyword = nextWord(p);
  if (!*keyword) return true;

  if (strcasecmp(keyword, "debugfile") == 0 || strcasecmp(keyword, "logfile") == 0) {
    if (!*p) {
      warningMsg("settings: \"%s\" names no file\n", keyword);
      return false;
    }
    return setDebugFile(p);
  }
  if (strcasecmp(keyword, "debug") == 0) {
    char* name = nextWord(p);
    if (!*name || !*p) {
      warningMsg("settings: incomplete debug line \"%s\"\n", line);
      return false;
    }
    unsigned value = 0;
    // A number replaces the whole value; other text is taken as a bit name. So "debug
    // genericUmidDbg 0" clears the variable, and "debug genericUmidDbg validate debug" sets its
    // bit 0.
    if (parseNumber(p, value)) return DebuggerRegistry::get().applyOrKeep(name, false, value, nullptr);
    return DebuggerRegistry::get().applyOrKeep(name, true, 0, p);
  }
  debugMsg("settings: unknown line \"%s\"\n", line);
  return false;
}

// ---------------------------------------------------------------------------
// Dumps.

void DebuggerOn::dump(DebuggerTypes::DumpTag tag, unsigned width, void const* address,
                      unsigned count) {
  char const* title = tag.name ? tag.name : "dump";
  if (count > 0 && !address) {
    warningMsg("DebuggerOn::dump(%s): null address for %u bytes\n", title, count);
    return;
  }
  if (width == 0) width = 80;
  unsigned long long last = tag.offset + (count ? count - 1 : 0);
  // Offsets are as wide as the last one needs, but at least 4 digits: a last offset of 0x12345
  // gives 5.
  unsigned digits = 4;
  while (digits < 16 && (last >> (4 * digits)) != 0) ++digits;
  // "<offset>: " + "xx " per byte + " " + one character per byte.
  unsigned overhead = digits + 3;
  // A byte takes four columns, three in hex and one as a character. Width 80 with 4 digits leaves
  // 73 columns, so 18 bytes fit and the line is 79 long.
  unsigned perLine = width > overhead + 4 ? (width - overhead) / 4 : 1;
  infoMsg("%.*s: %u bytes\n", static_cast<int>(width > 12 ? width - 12 : 1), title, count);
  unsigned char const* bytes = static_cast<unsigned char const*>(address);
  char line[1024];
  // Caps a line at 246 bytes, or 984 columns, leaving 40 for the offset, separators and the NUL,
  // however large a width was asked for.
  if (perLine > (sizeof line - 40) / 4) perLine = (sizeof line - 40) / 4;
  for (unsigned pos = 0; pos < count; pos += perLine) {
    unsigned n = count - pos < perLine ? count - pos : perLine;
    int used = snprintf(line, sizeof line, "%0*llx: ", static_cast<int>(digits), tag.offset + pos);
    // Runs over the full line length even when fewer bytes remain, padding with blanks so that the
    // character column of the last line stays aligned.
    for (unsigned i = 0; i < perLine; ++i) {
      if (i < n) used += snprintf(line + used, sizeof line - used, "%02x ", bytes[pos + i]);
      else used += snprintf(line + used, sizeof line - used, "   ");
    }
    line[used++] = ' ';
    for (unsigned i = 0; i < n; ++i) {
      unsigned char c = bytes[pos + i];
      line[used++] = c >= '!' && c <= '~' ? static_cast<char>(c) : '.';
    }
    line[used] = '\0';
    infoMsg("%s\n", line);
  }
}

// ---------------------------------------------------------------------------
// Settings files.

namespace vx_detail {

// Root, a changed user or group, or an exec the kernel marked secure (set-uid,
// set-gid or file capabilities: AT_SECURE), whatever the ids look like now.
bool processPrivileged() {
  return geteuid() == 0 || geteuid() != getuid() || getegid() != getgid() || getauxval(AT_SECURE) != 0;
}

// Looks up by name when user is given, else by uid. An empty string means no entry was found; the
// folder is copied because pw_dir points into the local buffer.
static std::string homeOf(uid_t uid, char const* user) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (user) getpwnam_r(user, &pw, buf, sizeof buf, &found);
  else getpwuid_r(uid, &pw, buf, sizeof buf, &found);
  return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

static std::string homeFolder() {
  char const* home = secure_getenv("HOME");
  if (home && *home) return home;
  // Never another user's home while privileged.
  if (processPrivileged()) return homeOf(geteuid(), nullptr);
  // Only an unprivileged process gets this far; the names are tried in turn before falling back to
  // the real user id.
  char const* sudoUser = secure_getenv("SUDO_USER");
  if (sudoUser && *sudoUser) return homeOf(0, sudoUser);
  char const* user = secure_getenv("USER");
  if (user && *user) return homeOf(0, user);
  return homeOf(getuid(), nullptr);
}

std::vector<std::string> settingsFiles(char const* systemFile) {
  std::vector<std::string> files;
  // A non-empty variable replaces the whole list. Otherwise the system file comes before the one
  // in the home folder, so a value set in both ends up as the home file has it.
  char const* rc = secure_getenv("ZIROZIDRC");
  if (rc && *rc) {
    files.push_back(rc);
    return files;
  }
  if (systemFile) files.push_back(systemFile);
  std::string home = homeFolder();
  if (!home.empty()) files.push_back(home + "/.vxmediarc");
  return files;
}

unsigned loadSettingsFiles(char const* systemFile) {
  unsigned read = 0;
  for (std::string const& f : settingsFiles(systemFile)) {
    bool isSystem = systemFile && f == systemFile && !secure_getenv("ZIROZIDRC");
    if (readSettingsFile(f.c_str(), isSystem)) ++read;
  }
  return read;
}

bool readSettingsFile(char const* path, bool systemFile) {
  if (!path || !*path) return false;
  // Strict checks apply when a privileged process reads anything but the system file: no symbolic
  // link as the last path component, owned by the effective user, and not writable by group or
  // others.
  bool strict = processPrivileged() && !systemFile;
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, before the file type can be
  // tested.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (strict ? O_NOFOLLOW : 0);
  int fd = ::open(path, flags);
  if (fd < 0) {
    int err = errno;
    // A missing file is normal and passes without a message.
    if (err != ENOENT) debugMsg("settings: cannot open \"%s\": %s\n", path, strerror(err));
    return false;
  }
  struct stat st;
  char const* refusal = nullptr;
  // The tests use the open descriptor, so they describe the very file that is read even if the
  // path is changed meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refusal = "not a regular file";
  else if (st.st_size > kMaxSettingsFile) refusal = "too large";
  else if (strict && st.st_uid != geteuid()) refusal = "not owned by the effective user";
  else if (strict && (st.st_mode & (S_IWGRP | S_IWOTH))) refusal = "writable by group or others";
  if (refusal) {
    ::close(fd);
    warningMsg("settings: \"%s\" refused: %s\n", path, refusal);
    return false;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // The file can grow after its size was tested, so reading stops once past the limit; what was
    // read up to then is still run.
    if (text.size() > static_cast<size_t>(kMaxSettingsFile)) break;
  }
  ::close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline runs up to the end of the text.
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
    // The result is ignored, so one bad line does not stop the lines after it.
    DebuggerOn::runSettingsLine(line.c_str());
    pos = end + 1;
  }
  return true;
}

}  // namespace vx_detail

// Has a single named bit at index 0. Its registration runs during static initialization and reads
// the settings files if no earlier variable has caused that.
DebuggerOn genericUmidDbg("genericUmidDbg", 1, "validate debug");
