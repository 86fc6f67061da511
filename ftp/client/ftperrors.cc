// The client's codes and their names, the reporting rule, the switches,
// libcurl's start, reply-code texts and the shared path class.
#include <curl/curl.h>

#include <atomic>
#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "ftp/client/ftpclientint.h"

DebuggerOn rwFtpClntDebug("rwFtpClntDebug", 14, "warnings", "info", "msgs", "debug", "ftp", "transfers",
                          "connections", "markers", "try read", "verbose status", "verbose stream",
                          "bad handle", "sessions", "threads");
DebuggerOn rwFtpTimeoutSec("rwFtpTimeoutSec", 30, DebuggerTypes::Init());

// The setting is in seconds and is held between 1 and 3600 before it is scaled: 0 gives 1000 ms,
// 30 gives 30000, 5000 gives 3600000. Capping before the multiplication keeps a huge setting from
// overflowing the unsigned product.
unsigned rwFtpTimeoutMs() {
  unsigned const s = rwFtpTimeoutSec.get();
  return s == 0 ? 1000u : s > 3600u ? 3600000u : s * 1000u;
}

namespace {

struct FtpCodeName {
  rwFtpError_t code;
  char const* name;
};

// Searched from the top.
FtpCodeName const kFtpCodeNames[] = {
    {rwFtpOk, "rwFtpOk"},
    {rwFtpNotImplemented, "rwFtpNotImplemented"},
    {rwFtpUnknown, "rwFtpUnknown"},
    {rwFtpInternal, "rwFtpInternal"},
    {rwFtpNoMem, "rwFtpNoMem"},
    {rwFtpNotSupported, "rwFtpNotSupported"},
    {rwFtpBadParams, "rwFtpBadParams"},
    {rwFtpBadHandle, "rwFtpBadHandle"},
    {rwFtpBadAuth, "rwFtpBadAuth"},
    {rwFtpBadProtocol, "rwFtpBadProtocol"},
    {rwFtpPathError, "rwFtpPathError"},
    {rwFtpOutOfSessions, "rwFtpOutOfSessions"},
    {rwFtpSessionNotFound, "rwFtpSessionNotFound"},
    {rwFtpSessionBusy, "rwFtpSessionBusy"},
    {rwFtpTransferFailed, "rwFtpTransferFailed"},
    {rwFtpBadMsgId, "rwFtpBadMsgId"},
    {rwFtpBadMsgSeq, "rwFtpBadMsgSeq"},
    {rwFtpCurlErr, "rwFtpCurlErr"},
    {rwFtpCurlFtp, "rwFtpCurlFtp"},
    {rwFtpThreadUnknown, "rwFtpThreadUnknown"},
    {rwFtpThreadInprogress, "rwFtpThreadInprogress"},
    {rwFtpEOF, "rwFtpEOF"},
    {rwFtpTimeout, "rwFtpTimeout"},
    {rwFtpNoEntry, "rwFtpNoEntry"},
    {rwFtpExists, "rwFtpExists"},
    {rwFtpAborted, "rwFtpAborted"},
    {rwFtpDisconnected, "rwFtpDisconnected"},
    {rwFtpFileNotExist, "rwFtpFileNotExist"},
};

// Both switches are set through the C interface and read by whichever thread reports, with no lock
// around either side, hence the atomics.
std::atomic<bool> s_expectedQuiet{false};
std::atomic<bool> s_curlLoud{false};

// One rate limiter for every report, made on first use and kept.
MsgClamp& ftpReportClamp() {
  // The pointer is never deleted, so a report made while static objects are being destroyed still
  // finds a live limiter.
  static MsgClamp* clamp = new MsgClamp;
  return *clamp;
}

VexmarPosix::JMutex& ftpInitLock() {
  static VexmarPosix::JMutex* m = new VexmarPosix::JMutex;
  return *m;
}
// Starts as a failure so that the first rwFtpClientInit runs libcurl's start. Only success changes
// it, so a failed start is tried again on the next call.
rwFtpError_t s_clientStatus = rwFtpCurlErr;  // under ftpInitLock

// Only the address counts: the four ranks in ftpLockRank share it as their domain. The value is
// never read.
char const s_ftpLockDomain = 0;

}  // namespace

extern "C" char const* rwFtpErrorString(rwFtpError_t code) {
  for (FtpCodeName const& row : kFtpCodeNames)
    if (row.code == code) return row.name;
  // Server replies have no row in the table, so a code at or above rwFtpReplyBase also ends here
  // unless a row happens to match.
  return "Unknown error";
}

namespace {

// A failed FTP write reaches the file layer with the client's code, which
// its close and flush reports name through the file layer's lookup.
char const* ftpFileErrorName(int code) {
  rwFtpError_t c = static_cast<rwFtpError_t>(code);
  // The reply range is tested before the table and gets one fixed text, since the function hands
  // back a pointer to a constant and has no place to format the reply number.
  if (c >= rwFtpReplyBase && c <= rwFtpReplyLast) return "FTP server refused (rwFtpReply)";
  for (FtpCodeName const& row : kFtpCodeNames)
    if (row.code == c) return row.name;
  return "FTP client error";
}

// The variable exists so that the call runs during static initialization. It registers the lookup
// for the whole span from rwFtpUnknown to the last reply code.
bool const s_fileErrorNames = BasicFileIO::addErrorNames(rwFtpUnknown, rwFtpReplyLast, ftpFileErrorName);

}  // namespace

extern "C" void rwFtpDisableExpectedErrorLogMsgs(int on) { s_expectedQuiet = on != 0; }
extern "C" void rwFtpEnableCurlErrorLogMsgs(int on) { s_curlLoud = on != 0; }

bool rwFtpExpectedErrorsQuiet() { return s_expectedQuiet; }
bool rwFtpCurlErrorsLoud() { return s_curlLoud; }

// Hands the code back unchanged, so a caller can report and return in one statement. The cases run
// from special to general: the quiet switch silences only the last one, while missing files and
// server replies depend on their own debug switches.
rwFtpError_t rwFtpErrorLogReturn(rwFtpError_t code, char const* where, unsigned line) {
  if (code == rwFtpOk) return code;
  MsgClamp& clamp = ftpReportClamp();
  if (code == rwFtpNotImplemented) {
    clamp.error("%s@%u is unimplemented\n", where, line);
  } else if (code == rwFtpFileNotExist) {
    if (ftpDbg(kFtpWarnings)) clamp.warning("%s@%u Warning 0x%x \"%s\"\n", where, line, code, rwFtpErrorString(code));
  } else if (code >= rwFtpReplyBase && code <= rwFtpReplyLast) {
    if (ftpDbg(kFtpReplies)) {
      // The offset from the base is the server's number: rwFtpReplyBase + 550 is reported as 550.
      // The text from getCodeStr lives inside rsp, so rsp must stay alive until the report is
      // written.
      FtpRsp_t rsp(code - rwFtpReplyBase);
      clamp.error("%s@%u FTP Error(%u): %s\n", where, line, code - rwFtpReplyBase, rsp.getCodeStr());
    }
  } else if (!rwFtpExpectedErrorsQuiet()) {
    clamp.error("%s@%u Error 0x%x \"%s\"\n", where, line, code, rwFtpErrorString(code));
  }
  return code;
}

rwFtpError_t rwFtpClientInit() {
  VexmarPosix::JMutex& m = ftpInitLock();
  m.lock();
  // The check and the start share one hold of the lock, so threads that arrive together start
  // libcurl once and the later ones see the result.
  if (s_clientStatus != rwFtpOk) {
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK)
      errorMsg(RWFTP_TAG ": unable to intilize CURL - %s\n", curl_easy_strerror(rc));
    else
      s_clientStatus = rwFtpOk;
  }
  rwFtpError_t status = s_clientStatus;
  m.unlock();
  return status;
}

void rwFtpCurlErrorLine(int curlCode) {
  // The loud switch wins over the quiet one: these lines disappear only when quiet is on and loud
  // is off.
  if (rwFtpExpectedErrorsQuiet() && !rwFtpCurlErrorsLoud()) return;
  errorMsg(RWFTP_TAG ": Error: %s\n", curl_easy_strerror(static_cast<CURLcode>(curlCode)));
}

void rwFtpMarker(unsigned line, bool newline) {
  if (!ftpDbg(kFtpMarkers)) return;
  if (newline)
    debugMsg(RWFTP_TAG ": marker@%i\n", static_cast<int>(line));
  else
    debugMsg(RWFTP_TAG ": marker@%i", static_cast<int>(line));
}

// A CR or LF ends a command line in FTP, so text holding one would reach the server as more than
// one command. Null has neither and passes.
bool rwFtpTextSafe(char const* text) { return !text || !strpbrk(text, "\r\n"); }

char const* FtpResponseCode_ToString(uint32_t first) {
  static char const* const kTexts[] = {"",
                                       "Positive Preliminary reply",
                                       "Positive Completion reply",
                                       "Positive Intermediate reply",
                                       "Transient Negative reply",
                                       "Permanent Negative reply",
                                       "Protected reply"};
  return first < sizeof kTexts / sizeof kTexts[0] ? kTexts[first] : "Unknown reply code";
}

char const* FtpResponseCodeType_ToString(uint32_t second) {
  static char const* const kTexts[] = {"Syntax", "Information", "Connections", "Authentication and Accounting",
                                       "Unspecified as of RFC 959", "File system"};
  return second < sizeof kTexts / sizeof kTexts[0] ? kTexts[second] : "Unknown reply type";
}

// Joins the texts of the first two digits: 5 and 5 give "Permanent Negative reply:File system". A
// first digit of 0 leaves the text empty. The pointer refers to the member text and holds until
// the next call or the end of the object.
char const* FtpRsp_t::getCodeStr() {
  text = FtpResponseCode_ToString(first);
  if (first != 0) {
    if (!text.empty()) text += ":";
    text += FtpResponseCodeType_ToString(second);
  }
  return text.c_str();
}

char const* FtpPathParser::getPath(bool full) {
  char const* p = parser_.getPath(full);
  text_ = p ? p : "";
  // Only the short form is forced to start with a slash: "a/b" becomes "/a/b", and a null or empty
  // path becomes "/".
  if (!full && (text_.empty() || text_[0] != '/')) text_.insert(0, "/");
  return text_.c_str();
}

VexmarPosix::LockRank const& ftpLockRank(FtpLockRank rank) {
  static VexmarPosix::LockRank const kRanks[] = {
      {&s_ftpLockDomain, kRankFileManager, "FTP file manager"},
      {&s_ftpLockDomain, kRankSessionManager, "FTP session manager"},
      {&s_ftpLockDomain, kRankConnection, "FTP command connection"},
      {&s_ftpLockDomain, kRankCache, "FTP information cache"},
  };
  // Ranks count from 1, so the rows above must stay in the order of the FtpLockRank values.
  return kRanks[rank - 1];
}
