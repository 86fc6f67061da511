/*
 * Speaks FTP over libcurl: a session holds a configured handle, and a connection works on a
 * duplicate of it. The handle is connected in connect-only mode, after which processCommand writes
 * command lines and reads replies itself with curl_easy_send and curl_easy_recv. The command
 * methods build on processCommand and pass its reply text to the parsers. Its lock covers one
 * exchange, and a handle that is transferring is refused. File information is cached per
 * connection, and the methods that change a path drop its entry first.
 */
#include "ftp/client/curlconnection.h"

#include <curl/curl.h>
#include <strings.h>
#include <poll.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "foundation/messages.h"
#include "foundation/thread.h"

namespace {

// libcurl's verbose output, through the library's messages, with the
// argument of a PASS command masked.
int ftpCurlTrace(CURL*, curl_infotype type, char* data, size_t size, void*) {
  char const* mark;
  switch (type) {
    case CURLINFO_TEXT: mark = "*"; break;
    case CURLINFO_HEADER_IN: mark = "<"; break;
    case CURLINFO_HEADER_OUT: mark = ">"; break;
    default: return 0;
  }
  // libcurl passes the text with a length and without a terminator, so it is copied by size, at
  // most 4096 bytes of it.
  std::string text(data, size < 4096 ? size : 4096);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The length test keeps the match to the whole word: "PASS abc" becomes "PASS ***", while a line
  // starting with "PASSIVE" is shown as it is.
  if (text.size() >= 4 && strncasecmp(text.c_str(), "PASS", 4) == 0 && (text.size() == 4 || text[4] == ' '))
    text = "PASS ***";
  debugMsg(RWFTP_TAG ": curl %s %s\n", mark, text.c_str());
  return 0;
}

// Characters that stand for themselves in the path of a URL.
bool ftpUrlPlain(unsigned char c) {
  // strchr also finds the terminator, so a zero byte would count as plain; ftpFileUrl stops at the
  // end of the string and does not pass one.
  return isalnum(c) || strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}

// The tokens of a reply, split at "/", " ", "=", ";", LF and CR.
std::deque<std::string> ftpTokens(char const* reply, size_t replyLength) {
  std::deque<std::string> out;
  // Stops at the first zero byte, which strchr below would otherwise take for a separator.
  size_t n = strnlen(reply, replyLength);
  std::string cur;
  for (size_t i = 0; i < n; ++i) {
    char c = reply[i];
    if (strchr("/ =;\n\r", c)) {
      // Empty tokens are dropped, so a run of separators such as "; " counts as one.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Compares only the first n characters and ignores case, so a longer token with this beginning
// matches too.
bool ftpKey(std::string const& token, char const* key, size_t n) { return strncasecmp(token.c_str(), key, n) == 0; }

// A fact's value as a number, when it begins with a digit.
bool ftpNumber(std::string const& value, uint64_t* out) {
  // A value that fails leaves *out unchanged. Conversion stops at the first character that does
  // not fit, so "20240131120000.123" gives 20240131120000.
  if (value.empty() || !isdigit(static_cast<unsigned char>(value[0]))) return false;
  *out = strtoull(value.c_str(), nullptr, 0);
  return true;
}

}  // namespace

// Appends the path to the session URL with the characters outside the plain set percent-encoded:
// "/a b" becomes "/a%20b", as a space is 0x20 and selects the digits 2 and 0. The percent sign is
// encoded as well, so the path must be given unencoded; "%20" would come out as "%2520".
std::string ftpFileUrl(char const* sessionUrl, char const* path) {
  static char const kHex[] = "0123456789ABCDEF";
  std::string url = sessionUrl ? sessionUrl : "";
  for (char const* p = path ? path : ""; *p; ++p) {
    // Unsigned, because bytes from 0x80 up would otherwise give negative indexes into kHex.
    unsigned char c = static_cast<unsigned char>(*p);
    if (ftpUrlPlain(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// ---- curlSession -------------------------------------------------------------

curlSession::curlSession(char const* url, char const* port, char const* domain, char const* user,
                         char const* password) {
  // After an early return the session has no handle, and a connection built from it gets none
  // either; its commands then fail with rwFtpCurlErr.
  if (rwFtpClientInit() != rwFtpOk) {
    errorMsg(RWFTP_TAG ": unable to initilize CURL\n");
    return;
  }
  handle_ = curl_easy_init();
  if (!handle_) {
    errorMsg(RWFTP_TAG ": unable to create client\n");
    return;
  }
  url_ = url ? url : "";
  if (port) url_ = url_ + ":" + port;
  CURLcode rc;
  if (user && (rc = curl_easy_setopt(handle_, CURLOPT_USERNAME, user)) != CURLE_OK)
    errorMsg(RWFTP_TAG ": unable to set connection user name - %s\n", curl_easy_strerror(rc));
  if (password) {
    char text[1024];
    if (domain)
      snprintf(text, sizeof text, "%s/%s", domain, password);
    else
      snprintf(text, sizeof text, "%s", password);
    // libcurl keeps its own copy of string options, so the local text can be overwritten
    // afterwards.
    if ((rc = curl_easy_setopt(handle_, CURLOPT_PASSWORD, text)) != CURLE_OK)
      errorMsg(RWFTP_TAG ": unable to set connection password - %s\n", curl_easy_strerror(rc));
    memset(text, 0, sizeof text);
  }
  // A failed option is logged and the handle is kept; trouble then shows when a connection is
  // opened.
  if ((rc = curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str())) != CURLE_OK)
    errorMsg(RWFTP_TAG ": unable to set connection URL - %s\n", curl_easy_strerror(rc));
  // Connecting and every reply of the server get the time limit.
  long const limitS = static_cast<long>(rwFtpTimeoutMs() / 1000);
  // libcurl takes whole seconds here, so a limit of 2500 ms becomes 2.
  curl_easy_setopt(handle_, CURLOPT_FTP_RESPONSE_TIMEOUT, limitS);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, limitS);
  // Verbose output, when a debug bit asks for it, goes through the library's
  // messages with the password masked; never to standard error.
  curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, ftpCurlTrace);
  // Keeps libcurl from using signals for its time-outs, which does not go together with several
  // threads.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
}

curlSession::~curlSession() {
  if (handle_) curl_easy_cleanup(handle_);
}

// ---- curlConnection ----------------------------------------------------------

curlConnection::curlConnection(curlSession* session) {
  if (rwFtpClientInit() != rwFtpOk) {
    errorMsg(RWFTP_TAG ": unable to initilize CURL\n");
    return;
  }
  if (session && session->handle()) {
    // The duplicate takes over the options set on the session, login and time limits included, but
    // no live connection, so each connection has to connect for itself.
    handle_ = curl_easy_duphandle(session->handle());
    if (handle_) url_ = session->getSessionUrl();
  }
}

curlConnection::~curlConnection() {
  if (handle_) curl_easy_cleanup(handle_);
  handle_ = nullptr;
}

rwFtpError_t curlConnection::openConnection() {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": opening connection %p\n", static_cast<void*>(this));
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  // Read at each opening, so a change of the debug bit takes effect with the next one.
  curl_easy_setopt(handle_, CURLOPT_VERBOSE, ftpDbg(kFtpVerboseStatus) ? 1L : 0L);
  rwFtpError_t e = curlSocketConnect(true);
  if (e != rwFtpOk) {
    if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": open connection unable to connect\n");
    // The cause, a time-out included, is reported only by the lines logged further down; callers
    // get rwFtpCurlErr for each failure to connect.
    return RWFTP_REPORT(rwFtpCurlErr);
  }
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": connection open %p\n", static_cast<void*>(this));
  return rwFtpOk;
}

// Returns only when no transfer is using the handle. The lock is given up for each 3 ms pause,
// since the end of the transfer needs it to be noted. Afterwards the null handle makes further
// commands fail.
void curlConnection::closeConnection() {
  for (;;) {
    FtpRankedLock hold(lock_, kRankConnection);
    if (!transferring_) {
      if (handle_) curl_easy_cleanup(handle_);
      handle_ = nullptr;
      return;
    }
    hold.unlock();
    waitMsec(3);
  }
}

// Answers above 0 when the socket is ready or in error, 0 on time-out and -1 on failure. A signal
// does not end the wait: poll is called again with the whole limit.
int curlConnection::waitOnSocket(long socket, int forReceive, unsigned timeoutMs) {
  // poll, not select: a process with many files open gets sockets past
  // FD_SETSIZE, which select cannot watch.
  if (socket < 0 || socket > INT_MAX) return -1;
  struct pollfd p = {static_cast<int>(socket), static_cast<short>(forReceive ? POLLIN : POLLOUT), 0};
  int const limit = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
  for (;;) {
    int n = poll(&p, 1, limit);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Keeps two failures apart for processCommand: rwFtpCurlErr when libcurl cannot answer, which ends
// the command, and rwFtpDisconnected when the handle has no live socket, which leads to a
// reconnect.
rwFtpError_t curlConnection::activeSocket(long* socket) {
  curl_socket_t s = CURL_SOCKET_BAD;
  CURLcode rc = curl_easy_getinfo(handle_, CURLINFO_ACTIVESOCKET, &s);
  if (rc != CURLE_OK) {
    rwFtpCurlErrorLine(rc);
    return rwFtpCurlErr;
  }
  *socket = s == CURL_SOCKET_BAD ? -1 : static_cast<long>(s);
  return *socket < 0 ? rwFtpDisconnected : rwFtpOk;
}

// Callers that already hold the connection's lock, as processCommand and reInit do, pass false;
// openConnection passes true.
rwFtpError_t curlConnection::curlSocketConnect(bool takeLock) {
  if (takeLock) VexmarPosix::lockRanked(lock_, ftpLockRank(kRankConnection));
  rwFtpError_t answer = rwFtpOk;
  long socket = -1;
  if (!handle_ || transferring_) {
    answer = rwFtpCurlErr;
  } else {
    // With this option curl_easy_perform stops once the connection is set up, and the handle can
    // then be used with curl_easy_send and curl_easy_recv.
    curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 1L);
    CURLcode rc = curl_easy_perform(handle_);
    if (rc != CURLE_OK) {
      rwFtpCurlErrorLine(rc);
      answer = rwFtpCurlErr;
    } else if ((answer = activeSocket(&socket)) == rwFtpOk && waitOnSocket(socket, 0, rwFtpTimeoutMs()) <= 0) {
      errorMsg(RWFTP_TAG ": socket connect timeout\n");
      answer = rwFtpTimeout;
    }
  }
  if (takeLock) VexmarPosix::unlockRanked(lock_);
  return RWFTP_REPORT(answer);
}

// Reads away what is left of an earlier reply, so that it is not taken for the answer to the next
// command. The caller's reply buffer serves as scratch space. The result is true when the
// connection turns out to be lost.
bool curlConnection::drain(long socket, char* reply, size_t replySize) {
  waitOnSocket(socket, 1, 60);
  for (;;) {
    size_t n = 0;
    CURLcode rc = curl_easy_recv(handle_, reply, replySize, &n);
    if (rc == CURLE_OK && n == 0) return true;  // the server closed it
    // CURLE_AGAIN is the ordinary end: nothing more is waiting and the connection is alive, so the
    // answer is false.
    if (rc != CURLE_OK) return rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_RECV_ERROR;
    waitOnSocket(socket, 1, 60);
  }
}

// The caller holds the lock. When no copy can be made, the old handle stays in place.
bool curlConnection::renewHandle() {
  // A fresh copy of the configured handle: the dead connection goes with the
  // old one instead of staying attached to a handle that connects again.
  CURL* fresh = curl_easy_duphandle(handle_);
  if (!fresh) return false;
  curl_easy_cleanup(handle_);
  handle_ = fresh;
  return true;
}

// curl_easy_send may take only part of the line, so done moves on until all of it is sent. The
// time limit applies to each stall, not to the whole line. The result is a CURLcode.
int curlConnection::sendLine(long socket, std::string const& line) {
  size_t done = 0;
  while (done < line.size()) {
    size_t n = 0;
    CURLcode rc = curl_easy_send(handle_, line.data() + done, line.size() - done, &n);
    if (rc == CURLE_AGAIN) {
      if (waitOnSocket(socket, 0, rwFtpTimeoutMs()) <= 0) return CURLE_OPERATION_TIMEDOUT;
      continue;
    }
    if (rc != CURLE_OK) return rc;
    done += n;
  }
  return CURLE_OK;
}

// Sends one command line and collects its reply, under the lock from start to end. Reply codes
// below 400 give rwFtpOk, so 350, the answer to RNFR, is a success; 550 gives rwFtpReplyBase +
// 550. Failures of the connection have codes of their own, which lets callers tell a refusal by
// the server from no answer at all.
rwFtpError_t curlConnection::processCommand(char const* command, char const* argument, char* reply,
                                            size_t replySize) {
  FtpRankedLock hold(lock_, kRankConnection);
  if (!reply || replySize == 0) return RWFTP_REPORT(rwFtpNotSupported);
  if (!handle_ || transferring_) return rwFtpCurlErr;
  // Checked before anything is sent, because both texts go into the command line unchanged.
  if (!command || !rwFtpTextSafe(command) || !rwFtpTextSafe(argument)) return rwFtpBadParams;

  long socket = -1;
  bool reconnected = false;
  for (;;) {
    rwFtpError_t e = activeSocket(&socket);
    if (e == rwFtpCurlErr) return RWFTP_REPORT(e);
    // A connection the server has closed (its idle time-out) is connected
    // again once, and the command sent on the new one.
    bool lost = e == rwFtpDisconnected || drain(socket, reply, replySize);
    int rc = CURLE_OK;
    if (!lost) {
      // drain may have left old bytes here. The zeros also terminate the new reply, which is read
      // in pieces to one byte less than the buffer.
      memset(reply, 0, replySize);
      std::string line = command;
      if (argument) line = line + " " + argument;
      line += "\r\n";
      rc = sendLine(socket, line);
      if (rc == CURLE_OK) break;
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        errorMsg(RWFTP_TAG ": the server took no command for %u ms\n", rwFtpTimeoutMs());
        return RWFTP_REPORT(rwFtpTimeout);
      }
      lost = rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_SEND_ERROR;
    }
    if (!lost) {
      rwFtpCurlErrorLine(rc);
      return rwFtpCurlErr;
    }
    if (ftpDbg(kFtpConnections)) debugMsg(RWFTP_TAG ": Connection was lost\n");
    // Tried once per command: if the new connection is lost as well, reconnected is already set
    // and the command fails with rwFtpDisconnected. Going round again also fetches the new
    // handle's socket.
    if (!reconnected && renewHandle() && curlSocketConnect(false) == rwFtpOk) {
      reconnected = true;
      if (ftpDbg(kFtpWarnings)) warningMsg(RWFTP_TAG ": Conneciton timed out, reconnected and resending\n");
      continue;
    }
    errorMsg(RWFTP_TAG ": Conneciton timed out\n");
    return rwFtpDisconnected;
  }

  // The reply: its first bytes within the time limit, then what follows
  // within short pauses; the rest waits for the next exchange's drain.
  size_t limit = replySize - 1;
  size_t count = 0;
  // Only a time-out ends here; if poll itself fails, the receive below reports the error.
  if (waitOnSocket(socket, 1, rwFtpTimeoutMs()) == 0) {
    errorMsg(RWFTP_TAG ": no reply to %s within %u ms\n", command, rwFtpTimeoutMs());
    return RWFTP_REPORT(rwFtpTimeout);
  }
  CURLcode rc = curl_easy_recv(handle_, reply, limit, &count);
  if (rc != CURLE_OK || count == 0) {
    rwFtpCurlErrorLine(rc != CURLE_OK ? rc : CURLE_RECV_ERROR);
    return rwFtpCurlErr;
  }
  // The end of a reply is not searched for; silence ends it. Up to 300 ms are allowed after the
  // first bytes and 60 ms after each further piece, so that replies of several lines, as to FEAT
  // and MLST, are gathered whole.
  waitOnSocket(socket, 1, 300);
  while (count < limit) {
    size_t n = 0;
    rc = curl_easy_recv(handle_, reply + count, limit - count, &n);
    if (rc != CURLE_OK || n == 0) break;
    count += n;
    waitOnSocket(socket, 1, 60);
  }
  reply[replySize - 1] = 0;
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": Received %llu bytes \n%s\n", static_cast<unsigned long long>(count), reply);
  FtpRsp_t rsp;
  if (parseCurlResponse(reply, &rsp) != rwFtpOk) {
    errorMsg(RWFTP_TAG ": unable to parse response\n");
    return rwFtpCurlErr;
  }
  if (rsp.getCode() >= 400) {
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": ftp error: %u\n", rsp.getCode());
    return rwFtpReplyBase + rsp.getCode();
  }
  return rwFtpOk;
}

// ---- Commands ----------------------------------------------------------------

rwFtpError_t curlConnection::renameFile(char const* from, char const* to) {
  if (!from) return RWFTP_REPORT(rwFtpBadParams);
  cache_.bufferedFileRemove(from);
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  // RNFR only names the file; the server answers 350 and renames it when RNTO brings the new name.
  rwFtpError_t e = processCommand("RNFR", from, reply, sizeof reply);
  if (e != rwFtpOk) return RWFTP_REPORT(e);
  return RWFTP_REPORT(processCommand("RNTO", to, reply, sizeof reply));
}

rwFtpError_t curlConnection::removeFile(char const* path) {
  if (!path) return RWFTP_REPORT(rwFtpBadParams);
  // The server decides: what an information query said a moment ago (or
  // could not say, on a server without MLST) is no reason not to ask.
  cache_.bufferedFileRemove(path);
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  return RWFTP_REPORT(processCommand("DELE", path, reply, sizeof reply));
}

rwFtpError_t curlConnection::createDir(char const* path) {
  if (!path) return RWFTP_REPORT(rwFtpBadParams);
  // getFileInfo also remembers paths that do not exist, so without this a directory just made
  // could still be reported missing.
  cache_.bufferedFileRemove(path);
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  return RWFTP_REPORT(processCommand("MKD", path, reply, sizeof reply));
}

// Because processCommand reconnects once, success shows that the server answers, not that the
// earlier connection survived.
rwFtpError_t curlConnection::noOp() {
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  return RWFTP_REPORT(processCommand("NOOP", nullptr, reply, sizeof reply));
}

rwFtpError_t curlConnection::reInit() {
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  rwFtpError_t e = processCommand("REIN", nullptr, reply, sizeof reply);
  // Only a lost connection is repaired here, with a fresh handle; success and other errors go back
  // as they are.
  if (e != rwFtpDisconnected) return e;
  FtpRankedLock hold(lock_, kRankConnection);
  // Tested again because processCommand has released the lock, and the handle may have been closed
  // or given to a transfer since.
  if (!handle_ || transferring_) return RWFTP_REPORT(rwFtpCurlErr);
  return renewHandle() ? curlSocketConnect(false) : rwFtpError_t(rwFtpCurlErr);
}

rwFtpError_t curlConnection::getCurrentWorkingDirectory(char* buffer, size_t size) {
  if (!buffer) return RWFTP_REPORT(rwFtpBadParams);
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  rwFtpError_t e = processCommand("PWD", nullptr, reply, sizeof reply);
  if (e != rwFtpOk) return RWFTP_REPORT(e);
  return parse_PWD(reply, sizeof reply, buffer, size);
}

rwFtpError_t curlConnection::checkSupportedFeatures() {
  // Asked once per connection. A failed FEAT leaves the flag unset, so the next information query
  // asks again and meanwhile tries MLST.
  if (featuresChecked_) return rwFtpOk;
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  rwFtpError_t e = processCommand("FEAT", nullptr, reply, sizeof reply);
  if (e != rwFtpOk) return RWFTP_REPORT(e);
  e = parse_FEAT(reply, sizeof reply, &features_);
  if (e == rwFtpOk) featuresChecked_ = 1;
  return e;
}

// Answers from the cache when it can, else asks with MLST, or with SIZE and MDTM where MLST is not
// available. In the result, flags is 1 for a file, 2 for a folder and 0 for a path the server did
// not confirm.
rwFtpError_t curlConnection::getFileInfo(char const* path, rwFtpStatInfo_t* stat) {
  rwFtpMarker(__LINE__);
  rwFtpStatInfo_t local;
  if (cache_.bufferedFileExists(path, &local)) {
    // An entry with flags 0 is a remembered refusal, answered without asking the server again.
    if (local.flags == 0) return rwFtpFileNotExist;
    if (stat) *stat = local;
    return rwFtpOk;
  }
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  checkSupportedFeatures();
  if (!path) return RWFTP_REPORT(rwFtpBadParams);
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file info fp:%s\n", path);
  char reply[kFtpReplySize];
  // Without a caller's structure the local one is filled, so the answer still reaches the cache.
  rwFtpStatInfo_t* into = stat ? stat : &local;
  memset(into, 0, sizeof *into);
  rwFtpError_t e = rwFtpOk;
  // A server without MLST (or one that does not know the command) is asked
  // with SIZE and MDTM instead.
  bool const mlst = !featuresChecked() || (features_ & 1);
  // The order matters: MLST is sent only if mlst holds, and 500 or 502, command unknown or not
  // implemented, leads to the fallback.
  if (!mlst || (e = processCommand("MLST", path, reply, sizeof reply)) == rwFtpReplyBase + 500 ||
      e == rwFtpReplyBase + 502) {
    e = infoWithoutMlst(path, into);
  } else if (e == rwFtpOk) {
    e = parse_MLST(reply, sizeof reply, into);
  }
  // Only what the server said is cached, refusals included. A time-out or a lost connection says
  // nothing about the file, so the next query asks again.
  if (e == rwFtpOk || (e >= rwFtpReplyBase && e <= rwFtpReplyLast)) cache_.bufferedFileAdd(path, *into);
  return e;
}

// Expects stat zeroed by the caller, since it sets only what it learns; without a usable MDTM
// answer, modifyId stays 0.
rwFtpError_t curlConnection::infoWithoutMlst(char const* path, rwFtpStatInfo_t* stat) {
  char reply[kFtpReplySize];
  // SIZE counts bytes only in binary mode on some servers.
  processCommand("TYPE", "I", reply, sizeof reply);
  rwFtpError_t e = processCommand("SIZE", path, reply, sizeof reply);
  if (e == rwFtpOk) {
    uint64_t size = 0;
    if (parse_213(reply, sizeof reply, &size)) {
      stat->flags = 1;
      stat->fileSize = size;
      if (processCommand("MDTM", path, reply, sizeof reply) == rwFtpOk) {
        uint64_t modify = 0;
        if (parse_213(reply, sizeof reply, &modify)) stat->modifyId = modify;
      }
      return rwFtpOk;
    }
    return rwFtpBadProtocol;
  }
  // Without an answer from the server, nothing suggests a folder, so CWD is not tried.
  if (e < rwFtpReplyBase || e > rwFtpReplyLast) return e;
  // No size: a folder, when the server lets us into it.
  rwFtpError_t cwd = processCommand("CWD", path, reply, sizeof reply);
  if (cwd == rwFtpOk) {
    stat->flags = 2;
    // The test has moved the connection into the folder; this takes it to the root, whatever
    // directory was current before.
    processCommand("CWD", "/", reply, sizeof reply);
    return rwFtpOk;
  }
  // The refusal of SIZE is returned, not that of CWD, as the path was asked for as a file first.
  memset(stat, 0, sizeof *stat);
  return e;
}

bool curlConnection::parse_213(char const* reply, size_t replyLength, uint64_t* value) {
  if (!reply || !value) return false;
  size_t n = strnlen(reply, replyLength);
  // The shortest reply accepted is "213 " and one digit; on failure *value is left unchanged.
  if (n < 5 || strncmp(reply, "213 ", 4) != 0) return false;
  uint64_t v = 0;
  // At most 19 digits are read, because the largest such number, just under 10 to the 19th, still
  // fits in 64 bits, while 20 digits might not. "213 20240131120000.5" gives 20240131120000.
  size_t i = 4, digits = 0;
  // A modification time may carry fractions of a second: they end the number.
  for (; i < n && isdigit(static_cast<unsigned char>(reply[i])) && digits < 19; ++i, ++digits)
    v = v * 10 + static_cast<uint64_t>(reply[i] - '0');
  if (digits == 0) return false;
  *value = v;
  return true;
}

rwFtpError_t curlConnection::goToFileDir(char const* path) {
  FtpPathParser parsed(path);
  std::string dir = parsed.getPath(false);
  size_t slash = dir.rfind('/');
  // Keeps everything through the last slash: "/pub/a.txt" gives "/pub/", and a name without a
  // slash gives "/".
  dir = slash == std::string::npos ? std::string("/") : dir.substr(0, slash + 1);
  if (!handle_) return RWFTP_REPORT(rwFtpCurlErr);
  char reply[kFtpReplySize];
  rwFtpError_t e = processCommand("CWD", dir.c_str(), reply, sizeof reply);
  if (e != rwFtpOk && ftpDbg(kFtpWarnings))
    warningMsg(RWFTP_TAG ": unable to change directory to %s\n", ftpShow(path));
  return RWFTP_REPORT(e);
}

bool curlConnection::hasDirectories(char const* text) { return text && strchr(text, '/'); }

// ---- Reply parsers -----------------------------------------------------------

rwFtpError_t curlConnection::parseCurlResponse(char const* text, FtpRsp_t* rsp) {
  if (!text || !rsp) return rwFtpCurlErr;
  while (*text == ' ') ++text;
  // Stops at the first character that is not a digit, the terminator included, so a short text is
  // not read past its end. For a reply of several lines such as "211-Features", the code of the
  // first line counts.
  for (int i = 0; i < 3; ++i)
    if (!isdigit(static_cast<unsigned char>(text[i]))) return rwFtpCurlErr;
  rsp->first = static_cast<uint32_t>(text[0] - '0');
  rsp->second = static_cast<uint32_t>(text[1] - '0');
  rsp->third = static_cast<uint32_t>(text[2] - '0');
  return rwFtpOk;
}

rwFtpError_t curlConnection::parse_PWD(char const* reply, size_t replyLength, char* buffer, size_t size) {
  if (!reply || !buffer || size <= 1) return rwFtpBadParams;
  size_t n = strnlen(reply, replyLength);
  char const* first = static_cast<char const*>(memchr(reply, '"', n));
  char const* last = nullptr;
  // Searched from the end, so that quotes inside the directory name stay part of it.
  for (size_t i = n; i > 0; --i)
    if (reply[i - 1] == '"') {
      last = reply + i - 1;
      break;
    }
  // Refuses a reply with no quote or just one, where first and last are the same.
  if (!first || last == first) return rwFtpBadParams;
  // In 257 "/pub" the quotes are five characters apart, so len is 4. The check against size - 1
  // leaves room for the terminator that memset provides.
  size_t len = static_cast<size_t>(last - first - 1);
  if (len > size - 1) return rwFtpBadParams;
  memset(buffer, 0, size);
  memcpy(buffer, first + 1, len);
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": current directory is %s\n", buffer);
  return rwFtpOk;
}

rwFtpError_t curlConnection::parse_FEAT(char const* reply, size_t replyLength, uint32_t* features) {
  if (!reply) return rwFtpBadParams;
  uint32_t found = 0;
  // The line " MLST type*;size*;" yields the tokens "MLST", "type*" and "size*"; the first sets
  // bit 1, which getFileInfo tests.
  for (std::string const& token : ftpTokens(reply, replyLength))
    if (ftpKey(token, "MLST", 4)) found |= 1;
  if (features) *features = found;
  // Common (vsftpd has none): file information then comes from SIZE and
  // MDTM. Noted once, for whoever debugs.
  static std::atomic<bool> s_noted{false};
  // The exchange comes last, so the one notice per process is used up only when it is really
  // printed, and by one thread.
  if (!found && !rwFtpExpectedErrorsQuiet() && !s_noted.exchange(true))
    debugMsg(RWFTP_TAG ": MLST not supported by server, SIZE and MDTM used instead\n");
  return rwFtpOk;
}

// Walks the tokens as keys and values: "type=file;size=12;" gives type, file, size, 12, and so
// flags 1 and fileSize 12. Facts that are absent or unreadable leave their fields as the caller
// set them.
rwFtpError_t curlConnection::parse_MLST(char const* reply, size_t replyLength, rwFtpStatInfo_t* stat) {
  if (!reply || !stat) return rwFtpBadParams;
  std::deque<std::string> tokens = ftpTokens(reply, replyLength);
  while (!tokens.empty()) {
    std::string key = tokens.front();
    tokens.pop_front();
    bool const isType = ftpKey(key, "type", 4), isSize = ftpKey(key, "siz", 3),
               isModify = ftpKey(key, "modify", 6), isUnique = ftpKey(key, "unique", 6),
               isMode = ftpKey(key, "unix.mode", 9);
    // An unknown token is skipped alone, so the one after it is tried as a key; a known key at the
    // very end has no value and is ignored.
    if (!(isType || isSize || isModify || isUnique || isMode) || tokens.empty()) continue;
    std::string value = tokens.front();
    tokens.pop_front();
    if (isType) {
      if (ftpKey(value, "file", 4))
        stat->flags = 1;
      else if (ftpKey(value, "dir", 3))
        stat->flags = 2;
      else if (ftpDbg(kFtpDebug))
        debugMsg(RWFTP_TAG ": unknown type %s\n", value.c_str());
    } else if (isSize) {
      if (!ftpNumber(value, &stat->fileSize) && ftpDbg(kFtpDebug))
        debugMsg(RWFTP_TAG ": specified size not a digit? %s:%s\n", key.c_str(), value.c_str());
    } else if (isModify) {
      if (!ftpNumber(value, &stat->modifyId) && ftpDbg(kFtpDebug))
        debugMsg(RWFTP_TAG ": modified id not a digit? %s:%s\n", key.c_str(), value.c_str());
    } else if (isUnique) {
      if (!ftpNumber(value, &stat->uniqueId) && ftpDbg(kFtpDebug))
        debugMsg(RWFTP_TAG ": unique id not a digit? %s:%s\n", key.c_str(), value.c_str());
    } else {
      unsigned mode = 0;
      // The octal digits are read as hexadecimal, which gives each of them four bits; 0x200 is
      // then the owner's write bit. "0644" becomes 0x644, where the bit is set, and "0444" becomes
      // 0x444, where it is not.
      if (sscanf(value.c_str(), "%x", &mode) == 1)
        stat->writable = mode & 0x200;
      else if (ftpDbg(kFtpDebug))
        debugMsg(RWFTP_TAG ": unix permissions not found? %s:%s\n", key.c_str(), value.c_str());
    }
  }
  return rwFtpOk;
}

// The order decides: a transfer that libcurl finished is a success whatever the reply, and a
// time-out outranks an old reply code. Otherwise the server's refusal, such as 550, says more than
// libcurl's code and is preferred.
rwFtpError_t curlConnection::transferOutcome(int curlCode, long reply) {
  if (curlCode == CURLE_OK) return rwFtpOk;
  if (curlCode == CURLE_OPERATION_TIMEDOUT) return rwFtpTimeout;
  if (reply >= 400 && reply <= 699) return rwFtpReplyBase + static_cast<rwFtpError_t>(reply);
  return curlToRwFtpError(curlCode);
}

rwFtpError_t curlConnection::curlToRwFtpError(int curlCode) {
  // The numbers are CURLcode values, for instance 23 for a write error, 55 for a send error and 42
  // for an abort by a callback. The time-out, 28, is handled by transferOutcome; passed here
  // directly, it would fall under the default.
  switch (curlCode) {
    case 8: case 11: case 13: case 14: case 15: case 17: case 19: case 30: case 31:
      return rwFtpCurlFtp;
    case 1:
      return rwFtpTimeout;
    case 23: case 55:
      return rwFtpTransferFailed;
    case 42:
      return rwFtpAborted;
    default:
      return rwFtpCurlErr;
  }
}
