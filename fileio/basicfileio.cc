// The abstract file object, the names of the file vocabulary and the records
// of BasicIOTypes.
#include "fileio/basicfileio.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "fileio/bufferedlayer.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "fileio/tracefileio.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/thread.h"

// Supplies what concrete file objects share: reference counting, a destruction that waits for
// other holders, names for modes and errors, and one-line error reports. Holders take references
// with preserve or preserveIfLive and give them back with release, which deletes the object once
// none is left. A concrete destructor runs validateDtor first, while its own overrides can still
// be called; the base destructor then reports a leftover count and clears the mark that validate
// compares with this constant. The reporters mask the path and take their error text from
// getErrorName.
uint32_t const BasicFileIO::m_staticValidation = 0x46494f21u;   // "FIO!"
unsigned BasicFileIO::dtorPollMs = 100;
unsigned BasicFileIO::dtorQuietPasses = 200;

namespace {
// The cast to unsigned turns a negative value into a very large one, so the single comparison with
// N guards both ends. With the three mode names, 2 gives "ro" and 3 gives the fallback.
template <class E, unsigned N>
char const* nameOf(E value, char const* const (&names)[N], char const* other) {
  unsigned i = static_cast<unsigned>(value);
  return i < N ? names[i] : other;
}
// These tables are indexed by the enumerator's numeric value, so a new or moved enumerator needs
// its name at the matching position.
char const* const kModeNames[] = {"cr", "rw", "ro"};
char const* const kSizeNames[] = {"lg stripe", "sm stripe", "no stripe"};
char const* const kPrioNames[] = {"pr none", "pr bump", "pr player"};
char const* const kFillNames[] = {"allow cache fill", "no cache fill"};
char const* const kSeekNames[] = {"relative", "atPoint", "fromEnd"};
char const* const kTypeNames[] = {"unknown", "file", "directory"};
}  // namespace

char const* BasicFileIO::getName(Mode m) { return nameOf(m, kModeNames, "?mode"); }
char const* BasicFileIO::getName(SizeAdvice a) { return nameOf(a, kSizeNames, "? stripe"); }
char const* BasicFileIO::getName(PrioAdvice a) { return nameOf(a, kPrioNames, "?pr"); }
char const* BasicFileIO::getName(CacheFillAdvice a) { return nameOf(a, kFillNames, "? cache fill"); }
char const* BasicFileIO::getName(SeekType t) { return nameOf(t, kSeekNames, "invalid SeekType"); }
char const* BasicFileIO::getName(FileType t) { return nameOf(t, kTypeNames, "unknown"); }

namespace {

// Both ends are inclusive, so a range with first equal to last covers a single code.
struct ErrorRange {
  int first, last;
  BasicFileIO::ErrorNamer namer;
};

// Filled as the library loads; a range is published by the count that
// follows it, so readers need no lock.
constexpr unsigned kMaxErrorRanges = 4;
ErrorRange s_errorRanges[kMaxErrorRanges];
std::atomic<unsigned> s_errorRangeCount{0};

}  // namespace

bool BasicFileIO::addErrorNames(int first, int last, ErrorNamer namer) {
  static std::mutex adding;
  std::lock_guard<std::mutex> hold(adding);
  // A relaxed load is enough here, since the mutex already orders the threads that add ranges.
  unsigned n = s_errorRangeCount.load(std::memory_order_relaxed);
  if (n == kMaxErrorRanges || !namer || first > last) return false;
  s_errorRanges[n] = {first, last, namer};
  // The release store comes after the slot is filled and pairs with the acquire load in
  // getErrorName: a reader that sees the new count also sees the whole entry. A published slot is
  // not written again.
  s_errorRangeCount.store(n + 1, std::memory_order_release);
  return true;
}

// Zero is answered before the ranges are searched. Registered ranges come before the system's
// text, and where two overlap the one added first wins.
char const* BasicFileIO::getErrorName(int err) {
  if (err == 0) return "no error";
  unsigned n = s_errorRangeCount.load(std::memory_order_acquire);
  for (unsigned i = 0; i < n; ++i)
    if (err >= s_errorRanges[i].first && err <= s_errorRanges[i].last) return s_errorRanges[i].namer(err);
  char const* text = strerrordesc_np(err);
  return text ? text : "unknown error";
}

// ---- BasicIOTypes records -----------------------------------------------------

AutoPtr<char> BasicIOTypes::Info::toString() const {
  if (!exists) return FormatStr("!exist");
  return FormatStr("0x%llx,type=%s%s,%s,sa=%s,sz=%lld,m=%lld,c=%lld", id.getId(), BasicFileIO::getName(type),
                   openForWrite ? "open for write," : "", readOnly ? "ro" : "rw", BasicFileIO::getName(sizeAdvice),
                   static_cast<long long>(size), static_cast<long long>(modTime),
                   static_cast<long long>(createTime));
}

bool BasicIOTypes::IoOpSummary::isEmpty() const {
  return user.reads == 0 && user.writes == 0 && user.readBytes == 0 && user.writeBytes == 0 && os.reads == 0 &&
         os.writes == 0 && os.readBytes == 0 && os.writeBytes == 0 && opens == 0;
}

BasicIOTypes::IoOpSummary& BasicIOTypes::IoOpSummary::operator+=(IoOpSummary const& o) {
  // Pairing each destination with its source runs the user and os counters through the same four
  // additions; opens stands outside both groups and is added separately.
  for (auto [to, from] : {std::pair<Ops*, Ops const*>{&user, &o.user}, {&os, &o.os}}) {
    to->reads += from->reads;
    to->writes += from->writes;
    to->readBytes += from->readBytes;
    to->writeBytes += from->writeBytes;
  }
  opens += o.opens;
  return *this;
}

// ---- BasicFileIO ----------------------------------------------------------------

BasicFileIO::BasicFileIO(char const* ctx, Mode mode) : mode(mode), validation(m_staticValidation) {
  // Zeroing the array and copying at most 47 of its 48 bytes keeps it terminated: a longer context
  // is cut, and a null one stays empty.
  memset(context, 0, sizeof(context));
  if (ctx) strncpy(context, ctx, sizeof(context) - 1);
}

BasicFileIO::~BasicFileIO() {
  int n = refCount.load();
  if (n != 0) errorMsg("FIO(%p) refCount=%d !=0 %s\n", static_cast<void*>(this), n, getStackTrace().get());
  validation = 0;
}

int BasicFileIO::release() {
  // The test uses the value this decrement produced, so of several threads releasing together only
  // the one that reaches 0 deletes. A return of 0 means the object is gone.
  int n = --refCount;
  if (n > 0) return n;
  delete this;
  return 0;
}

bool BasicFileIO::preserveIfLive() {
  int n = refCount.load();
  // A failed exchange reloads n, so the loop tests again for 0 before retrying. A plain increment
  // could raise the count of an object whose deletion has already begun.
  while (n > 0)
    if (refCount.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

void BasicFileIO::setMode(Mode m) {
  if (m == getMode()) return;
  // Closing first lets close() still see the old mode. The file is left closed, and the caller has
  // to open it again; asking for the current mode leaves it untouched.
  close();
  setModePrivate(m);
}

bool BasicFileIO::validate() const {
  if (validation == m_staticValidation) return true;
  errorMsg("FIO(%p) invalid: %s\n", static_cast<void const*>(this), getStackTrace().get());
  return false;
}

void BasicFileIO::validateDtor() {
  if (!validate()) {
    // A stale or corrupt object must not be torn down again: hold this
    // thread and repeat the report.
    for (;;) {
      waitMsec(60000);
      validate();
    }
  }
  long long start = Clock::nowRelative();
  bool slow = false;
  unsigned quiet = 0;
  int last = -1;
  for (;;) {
    int n = refCount.load();
    bool changed = n != last;
    last = n;
    // With a steady count of 3 and the default 100 ms poll, the first look counts as a change and
    // the next six are quiet, so the slow report comes after about 600 ms. The quiet count is not
    // reset by a change.
    if (!slow && n > 1 && quiet > 5) {
      debugMsg("FIO(%p)::dtor slow,%s\n", static_cast<void*>(this), toString().get());
      slow = true;
      changed = true;
    }
    if (slow && changed)
      debugMsg("FIO(%p)::dtor ref=%d,elapsed=%lldus: %s\n", static_cast<void*>(this), n,
               Clock::nowRelative() - start, getStackTrace().get());
    // One remaining reference does not hold up destruction; two or more do. After the last
    // release() the count is 0, so the first look returns.
    if (last < 2) return;
    if (!changed) {
      // Other holders are still at work: tearing the object down now would
      // pull it from under them, so keep waiting and remind periodically.
      if (++quiet % dtorQuietPasses == 0)
        debugMsg("FIO(%p)::dtor bail @ref=%d,elapsed=%lldus\n", static_cast<void*>(this), n,
                 Clock::nowRelative() - start);
      waitMsec(dtorPollMs);
    }
  }
}

AutoPtr<char> BasicFileIO::baseToString() const {
  char const* path = getPath();
  AutoPtr<char> shown = PathParser::masked(path && *path ? path : "<null>");
  return FormatStr("%s,%s,%s%s,%s,%s,ref=%d", context, getName(getMode()), isOpen() ? "" : "closed,", shown.get(),
                   cacheAdvice ? "sharc" : "privc", getName(sizeAdvice), refCount.load());
}

// These defaults refuse the request, so a file class without such transfers needs no override and
// its callers see false.
bool BasicFileIO::read(ReadReq const&) { return false; }
bool BasicFileIO::write(unsigned long long, vendrix_OBUF*) { return false; }
bool BasicFileIO::validateWriteFromSrc(BasicFileIO&) { return false; }
bool BasicFileIO::writeFrom(BasicFileIO&, unsigned long long, unsigned long long, int) { return false; }

int BasicFileIO::addCb(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  return static_cast<int>(bufferedlayer::createFileWatch(id, hook));
}

bool BasicFileIO::removeCb(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  return bufferedlayer::removeFileWatch(id, hook);
}

void BasicFileIO::forceFileChangeCb(OsPathId const& id) { OsPathSet::getRef().forceCb(id); }
void BasicFileIO::globalAdvise(SystemState s) { TraceFileIO::getRef().globalAdvise(s); }
void BasicFileIO::trace(TraceCmd cmd) { TraceFileIO::getRef().perform(cmd); }

// ---- Error reporters ------------------------------------------------------------

int BasicFileIO::notOpen(int err) const {
  // Each reporter returns its caller's failure value, -1 or false, so an operation can report and
  // fail in one return statement.
  errorMsg("%s: %s hasn't been opened; %s\n", context, PathParser::masked(getPath()).get(), getErrorName(err));
  return -1;
}

int BasicFileIO::cantRead(int err) const {
  errorMsg("%s: can't read %s; %s\n", context, PathParser::masked(getPath()).get(), getErrorName(err));
  return -1;
}

int BasicFileIO::cantWrite(int err) const {
  errorMsg("%s: can't write %s; %s\n", context, PathParser::masked(getPath()).get(), getErrorName(err));
  return -1;
}

bool BasicFileIO::cantOpen(int err) const {
  errorMsg("%s: can't open(%s,%s); %s\n", context, PathParser::masked(getPath()).get(), getName(getMode()),
           getErrorName(err));
  return false;
}

int BasicFileIO::cantSeek(unsigned long long offset, SeekType t, int err) const {
  FormatStr text("(0x%x)%s", static_cast<unsigned>(err), getErrorName(err));
  // The offset is printed as signed, so a backward relative move of 1, passed as an unsigned
  // value, shows as -1.
  errorMsg("%s: cant seek in %s to %s:%lld; error %s\n", context, PathParser::masked(getPath()).get(), getName(t),
           static_cast<long long>(offset), text.get());
  return -1;
}

bool BasicFileIO::cantRemove(int err) const {
  errorMsg("%s: can't remove %s; %s\n", context, PathParser::masked(getPath()).get(), getErrorName(err));
  return false;
}

bool BasicFileIO::cantRemove(char const* path, int err) {
  errorMsg("can't remove %s; %s\n", PathParser::masked(path).get(), getErrorName(err));
  return false;
}
