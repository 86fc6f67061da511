// The FTP client's shared pieces: the debug variable and its bits, the
// reporting rule, libcurl's start, reply codes, the path class and the lock
// order of the client's locks.
#pragma once

#include <cstdint>
#include <string>

#include "fileio/pathparser.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "ftp/client/rwftpclient.h"

extern DebuggerOn rwFtpClntDebug;
// Seconds without progress after which a command, a connect, a login or a
// transfer is given up with rwFtpTimeout (30). Sessions take the value in
// force when they open, transfers when they start.
extern DebuggerOn rwFtpTimeoutSec;
// The limit in milliseconds (at least one second).
unsigned rwFtpTimeoutMs();

// The bits of rwFtpClntDebug.
enum RwFtpClntBit : unsigned {
  kFtpWarnings = 0,
  kFtpInfo = 1,
  kFtpMsgs = 2,
  kFtpDebug = 3,
  kFtpReplies = 4,
  kFtpTransfers = 5,
  kFtpConnections = 6,
  kFtpMarkers = 7,
  kFtpTryRead = 8,
  kFtpVerboseStatus = 9,
  kFtpVerboseStream = 10,
  kFtpBadHandleBit = 11,
  kFtpSessions = 12,
  kFtpThreads = 13,
};

inline bool ftpDbg(unsigned bit) { return rwFtpClntDebug.on(bit); }
inline bool ftpDbg(unsigned a, unsigned b) { return rwFtpClntDebug.on(a, b); }

// The tag every client message starts with.
#define RWFTP_TAG "[RwFtpClt]"

// Passes code through the reporting rule and answers it unchanged; line
// names the call site.
rwFtpError_t rwFtpErrorLogReturn(rwFtpError_t code, char const* where, unsigned line);
#define RWFTP_REPORT(code) rwFtpErrorLogReturn((code), RWFTP_TAG, __LINE__)

// The two process-wide switches.
bool rwFtpExpectedErrorsQuiet();
bool rwFtpCurlErrorsLoud();

// Starts libcurl once for the process (tried again while it fails):
// rwFtpOk or rwFtpCurlErr.
rwFtpError_t rwFtpClientInit();

// The line of a libcurl failure, "[RwFtpClt]: Error: <libcurl's text>",
// an error message unless expected errors are quiet and curl errors are not loud.
void rwFtpCurlErrorLine(int curlCode);

// A trace point (bit "markers").
void rwFtpMarker(unsigned line, bool newline = true);

// Whether a text may go into a command line or a URL: no CR and no LF. A
// null text is not checked here (callers decide what null means).
bool rwFtpTextSafe(char const* text);

// A text for log lines: "<NULL>" for null.
inline char const* ftpShow(char const* s) { return s ? s : "<NULL>"; }
// A text for log lines where null prints empty.
inline char const* ftpEmpty(char const* s) { return s ? s : ""; }

// An FTP reply code.
struct FtpRsp_t {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  std::string text;

  FtpRsp_t() {}
  explicit FtpRsp_t(uint32_t code) : first(code / 100 % 10), second(code / 10 % 10), third(code % 10) {}
  uint32_t getCode() const { return first * 100 + second * 10 + third; }
  // The text of the first digit, ":" and the text of the second.
  char const* getCodeStr();
};
char const* FtpResponseCode_ToString(uint32_t first);
char const* FtpResponseCodeType_ToString(uint32_t second);

// A path as the client and the back end share it: getPath(false) always
// answers the path part with one leading "/".
class FtpPathParser {
public:
  explicit FtpPathParser(char const* text) : parser_(text ? text : "") {}
  // Valid until the next call or the object's end.
  char const* getPath(bool full);
  PathParser& parser() { return parser_; }

private:
  PathParser parser_;
  std::string text_;
};

// The client's locks are taken in one order: the file manager's, the
// session manager's, a command connection's, then an information cache's.
// Test builds check it.
enum FtpLockRank : int { kRankFileManager = 1, kRankSessionManager = 2, kRankConnection = 3, kRankCache = 4 };
VexmarPosix::LockRank const& ftpLockRank(FtpLockRank rank);

// A ranked JMutex held for a scope.
class FtpRankedLock {
public:
  FtpRankedLock(VexmarPosix::JMutex& m, FtpLockRank rank) : m_(m) { VexmarPosix::lockRanked(m_, ftpLockRank(rank)); }
  ~FtpRankedLock() {
    if (held_) VexmarPosix::unlockRanked(m_);
  }
  FtpRankedLock(FtpRankedLock const&) = delete;
  FtpRankedLock& operator=(FtpRankedLock const&) = delete;
  void unlock() {
    if (held_) VexmarPosix::unlockRanked(m_);
    held_ = false;
  }

private:
  VexmarPosix::JMutex& m_;
  bool held_ = true;
};

// Lengths and limits of the client.
constexpr unsigned kFtpMaxSessions = 32;
constexpr unsigned kFtpMaxFiles = 96;
constexpr unsigned kFtpMaxPath = 1024;
constexpr unsigned kFtpQueueMax = 20;
constexpr unsigned kFtpStagingMax = 0x10000;
constexpr unsigned kFtpReplySize = 1024;
constexpr rwFtpTimeout_t kFtpRequestTimeoutMs = 20000;
