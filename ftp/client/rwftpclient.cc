// The C interface of the FTP client.
#include "ftp/client/rwftpclient.h"

#include <cstring>

#include "foundation/messages.h"
#include "ftp/client/ftpclientint.h"
#include "ftp/client/ftpmanagers.h"
#include "ftp/client/ftptransfer.h"

namespace {
// Running request numbers, for log lines only.
std::atomic<uint32_t> s_writeNumber{0};
std::atomic<uint32_t> s_readNumber{0};

FtpClntCurlSessionManager& sessions() { return FtpClntCurlSessionManager::instance(); }
FtpClntCurlFileManager& files() { return FtpClntCurlFileManager::instance(); }
}  // namespace

// Registers the session first and then connects it, since openSession works on the number that
// addSession hands out. After a failed connect that number belongs to a closed session, so the
// caller must go by the return value and not by *sessionId.
extern "C" rwFtpError_t rwFtpOpenSession(char const* protocol, char const* host, char const* port,
                                         char const* domain, char const* user, char const* password, uint32_t flags,
                                         uint32_t* sessionId) {
  if (rwFtpClientInit() != rwFtpOk) return rwFtpOutOfSessions;
  rwFtpMarker(__LINE__, false);
  if (ftpDbg(kFtpDebug))
    debugMsg(RWFTP_TAG ": open session prot=%s, srv=%s, prt:%s, dom=%s, usr=%s flg:%u\n", ftpEmpty(protocol),
             ftpEmpty(host), ftpEmpty(port), ftpEmpty(domain), ftpEmpty(user), flags);
  // These three are required. The other texts are not tested for null here and go to the text
  // check as they are.
  if (!protocol || !host || !sessionId) return rwFtpBadParams;
  // Every text reaches a command line or the URL.
  for (char const* text : {protocol, host, port, domain, user, password})
    if (!rwFtpTextSafe(text)) return rwFtpBadParams;
  if (!sessions().addSession(protocol, host, port, domain, user, password, flags, sessionId)) {
    errorMsg(RWFTP_TAG ": out of sessions\n");
    return rwFtpOutOfSessions;
  }
  // The entry made by addSession is given back on failure, otherwise failed logins would use up
  // the sessions.
  if (sessions().openSession(*sessionId) != rwFtpOk) {
    if (!rwFtpExpectedErrorsQuiet()) errorMsg(RWFTP_TAG ": Unable to open session\n");
    sessions().closeSession(*sessionId);
    return rwFtpCurlErr;
  }
  return rwFtpOk;
}

// The manager answers yes or no, so any refusal to close is passed on as rwFtpSessionBusy.
extern "C" rwFtpError_t rwFtpCloseSession(uint32_t session) {
  if (ftpDbg(kFtpSessions)) infoMsg(RWFTP_TAG ": closing session=0x%x\n", session);
  return sessions().closeSession(session) ? rwFtpOk : rwFtpSessionBusy;
}

extern "C" rwFtpError_t rwFtpSessionIsValid(uint32_t session) {
  return sessions().isValidSession(session) ? rwFtpOk : rwFtpBadHandle;
}

extern "C" rwFtpError_t rwFtpSessionProtocol(uint32_t session, char const**) {
  return sessions().getSessionProtocol(session, nullptr) ? rwFtpOk : rwFtpBadHandle;
}

extern "C" rwFtpError_t rwFtpOpenFile(uint32_t session, char const* path, uint32_t flags, uint32_t* fileId) {
  if (ftpDbg(kFtpDebug))
    debugMsg(RWFTP_TAG ": open file sess=0x%x, path=%s, flags=0x%x\n", session, ftpShow(path), flags);
  if (!path || !fileId || !rwFtpTextSafe(path)) return rwFtpBadParams;
  *fileId = 0;
  // addFile gives no reason for a failure, so each one is reported as rwFtpOutOfSessions, whatever
  // its cause.
  if (!files().addFile(session, fileId, path)) {
    errorMsg(RWFTP_TAG ": unable to open new file\n");
    return RWFTP_REPORT(rwFtpOutOfSessions);
  }
  return rwFtpOk;
}

// Besides closing, this delivers the final result of an upload: a file whose writes were all
// answered with rwFtpOk can still return an error here. A second close of the same number gets
// rwFtpFileNotExist, which the write path runs into after doRwFtpFileReq has closed the file on a
// timeout.
extern "C" rwFtpError_t rwFtpCloseFile(uint32_t file) {
  if (ftpDbg(kFtpDebug, kFtpSessions)) debugMsg(RWFTP_TAG ": close file=0x%x\n", file);
  if (!files().isValidFile(file)) {
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file=0x%x already closed\n", file);
    return rwFtpFileNotExist;
  }
  // Two callers can both pass the validity check above. The flag lets the one that comes second
  // leave quietly instead of reporting a failed close.
  bool alreadyClosing = false;
  rwFtpError_t outcome = rwFtpOk;
  if (!files().removeFileSession(file, &alreadyClosing, &outcome)) {
    if (alreadyClosing) {
      if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file=0x%x is being closed by another caller\n", file);
      return rwFtpFileNotExist;
    }
    errorMsg(RWFTP_TAG ": unable to close file 0x%x\n", file);
    return RWFTP_REPORT(rwFtpUnknown);
  }
  // The upload's outcome, the server's final reply included: data the
  // server did not keep is never reported as written.
  return outcome == rwFtpOk ? rwFtpError_t(rwFtpOk) : RWFTP_REPORT(outcome);
}

// Blocks until the transfer has taken all the bytes, or until it fails. On success the caller's
// buffer is freed here and *written is set; on failure the buffer stays with the caller and
// *written is untouched. Every failure also closes the file, so its number must not be used for
// further writes.
extern "C" rwFtpError_t rwFtpWriteFileAt(uint32_t file, vendrix_OBUF* buffer, uint64_t offset, uint32_t* written,
                                         uint32_t) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": write file at file=0x%x\n", file);
  // After a failed upload no write can reach the file any more: say so at
  // once instead of waiting for a transfer that has ended.
  if (rwFtpError_t failed = files().outcome(file); failed != rwFtpOk && failed != rwFtpFileNotExist) {
    errorMsg(RWFTP_TAG ": file write at failed\n");
    rwFtpCloseFile(file);
    return RWFTP_REPORT(failed);
  }
  // Can live in this frame because doRwFtpFileReq returns only after an answer, after failing to
  // queue the request, or after closing the file.
  RwFtpReqsAndResps request;
  uint32_t sequence = request.init(kFtpWriteReq);
  request.file = file;
  // The transfer works on a duplicate and frees that one, so the caller still holds its own buffer
  // if the write fails.
  request.buffer = obufDup(buffer);
  // With no buffer the size is 0, and the transfer answers such a request with rwFtpOk and a count
  // of 0.
  request.size = request.buffer ? static_cast<uint32_t>(obufSize(request.buffer)) : 0;
  request.offset = offset;
  request.number = ++s_writeNumber;
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": new %u segments\n", static_cast<unsigned>(obufSegmentCount(request.buffer)));
  if (ftpDbg(kFtpTransfers))
    debugMsg(RWFTP_TAG ": f:0x%x w(%u)@ %llu, sz:%u\n", file, request.number, static_cast<unsigned long long>(offset),
             request.size);
  RwFtpReqsAndResps* response = nullptr;
  rwFtpError_t e = doRwFtpFileReq(file, &request, sequence, &response, kFtpRequestTimeoutMs);
  // A request the transfer never took still holds its copy.
  request.cleanup();
  // Two results count: e says whether an answer arrived at all, response->result what the transfer
  // made of the write. A refused offset, for example, gives rwFtpOk in e and rwFtpBadParams in the
  // answer.
  if (e == rwFtpOk && response && response->result == rwFtpOk) {
    if (written) *written = response->count;
    obufFree(buffer);
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": wrote %u of %u\n,", response->count, request.size);
    return rwFtpOk;
  }
  // Asked before the close, because afterwards the number no longer stands for an open file.
  rwFtpError_t const failed = files().outcome(file);
  errorMsg(RWFTP_TAG ": file write at failed\n");
  rwFtpCloseFile(file);
  // The noted outcome is the more exact error, such as a timeout. With none noted, or a number the
  // manager does not know, the general rwFtpTransferFailed is returned; a refused offset ends up
  // there as well.
  return RWFTP_REPORT(failed != rwFtpOk && failed != rwFtpFileNotExist ? failed : rwFtpError_t(rwFtpTransferFailed));
}

extern "C" rwFtpError_t rwFtpReadFileAt(uint32_t file, uint32_t value, uint32_t size, uint64_t offset,
                                        vendrix_OBUF*) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": read file at file=0x%x\n", file);
  // This return leaves the file open, unlike the failures further down, which close it.
  if (!ftpDbg(kFtpTryRead)) return rwFtpNotImplemented;
  RwFtpReqsAndResps request;
  uint32_t sequence = request.init(kFtpReadReq);
  request.file = file;
  request.value = value;
  request.size = size;
  request.offset = offset;
  request.number = ++s_readNumber;
  if (ftpDbg(kFtpTransfers))
    debugMsg(RWFTP_TAG ": f:0x%x r(%u)@ %llu, sz:%u\n", file, request.number, static_cast<unsigned long long>(offset), size);
  RwFtpReqsAndResps* response = nullptr;
  // Goes through the same queue and timeout as a write. The request carries no buffer, so there is
  // nothing to free after the wait.
  rwFtpError_t e = doRwFtpFileReq(file, &request, sequence, &response, kFtpRequestTimeoutMs);
  if (e == rwFtpOk && response && response->result == rwFtpOk) {
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": read %u of %u\n", response->count, size);
    return rwFtpOk;
  }
  errorMsg(RWFTP_TAG ": file read at failed\n");
  rwFtpCloseFile(file);
  return RWFTP_REPORT(rwFtpTransferFailed);
}

// The next write after a flush has to start where the flushed upload ended. If that was 5000, a
// write at 4000 is refused by the transfer thread, and rwFtpWriteFileAt then closes the file.
extern "C" rwFtpError_t rwFtpFlushFile(uint32_t file) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": flush file=0x%x\n", file);
  // Data is on the server only once the upload has ended and the server
  // said so: the flush ends the upload under way and answers its outcome;
  // a later write continues the remote file.
  rwFtpError_t e = files().completeUpload(file);
  // A number without a file has nothing left to flush and counts as success.
  if (e == rwFtpFileNotExist) return rwFtpOk;
  return e == rwFtpOk ? e : RWFTP_REPORT(e);
}

extern "C" rwFtpError_t rwFtpTruncateFile(uint32_t file, uint64_t) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": truncate file=0x%x\n", file);
  return rwFtpOk;
}

extern "C" rwFtpError_t rwFtpStatFile(uint32_t file, rwFtpStatInfo_t* stat) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": stat file=0x%x\n", file);
  std::string path;
  uint32_t session = files().getFileSession(file);
  // Without a path the call is passed on with values that are sure to be refused, so *stat is
  // still zeroed and the error is rwFtpBadParams, as for other bad input.
  if (!files().getFilePath(file, &path)) return rwFtpGetFileInfo(0, nullptr, stat);
  return rwFtpGetFileInfo(session, path.c_str(), stat);
}

extern "C" rwFtpError_t rwFtpGetFileInfo(uint32_t session, char const* path, rwFtpStatInfo_t* stat) {
  // Done before the checks, so the caller finds zeros and not leftovers after any error. A null
  // stat is tolerated on this line and refused two lines below.
  if (stat) memset(stat, 0, sizeof *stat);
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": get file info sess=0x%x, path=%s\n", session, ftpShow(path));
  if (!path || session == 0 || !stat || !rwFtpTextSafe(path)) return RWFTP_REPORT(rwFtpBadParams);
  rwFtpError_t e = sessions().getFileInfo(session, path, stat);
  // A missing file is an ordinary answer to this question, so it is returned directly, without
  // going through RWFTP_REPORT.
  if (e == rwFtpFileNotExist) {
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": File %s does not exist\n", path);
    return e;
  }
  if (e == rwFtpOk && ftpDbg(kFtpDebug))
    debugMsg(RWFTP_TAG ": File %s stat - bs%u mId:%llu uId:%llu w:%s fs:%llu m:%u cr:%u flags:0x%x\n", path, stat->bs,
             static_cast<unsigned long long>(stat->modifyId), static_cast<unsigned long long>(stat->uniqueId),
             stat->writable ? "t" : "f", static_cast<unsigned long long>(stat->fileSize), stat->m, stat->cr,
             stat->flags);
  return RWFTP_REPORT(e);
}

// rwFtpOk means the file is there and rwFtpFileNotExist that it is not; any other code leaves the
// question open.
extern "C" rwFtpError_t rwFtpFileExists(uint32_t session, char const* path) {
  if (!path || session == 0 || !rwFtpTextSafe(path)) return RWFTP_REPORT(rwFtpBadParams);
  // Asks the manager directly, because rwFtpGetFileInfo refuses a null stat and no details are
  // wanted here.
  return sessions().getFileInfo(session, path, nullptr);
}

extern "C" rwFtpError_t rwFtpMkdir(uint32_t session, char const* path) {
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": sess=0x%x mkdir path=%s\n", session, ftpShow(path));
  if (!path || !rwFtpTextSafe(path)) return RWFTP_REPORT(rwFtpBadParams);
  // The session number is not checked here; judging it is left to the manager, as in the remove
  // and rename calls below.
  return RWFTP_REPORT(sessions().makeDir(session, path));
}

extern "C" rwFtpError_t rwFtpRemove(uint32_t session, char const* path) {
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": sess=0x%x remove path=%s\n", session, ftpShow(path));
  if (!path || !rwFtpTextSafe(path)) return RWFTP_REPORT(rwFtpBadParams);
  return RWFTP_REPORT(sessions().removeFile(session, path));
}

// Both paths belong to the one session, so a file cannot be moved between servers with this call.
extern "C" rwFtpError_t rwFtpRename(uint32_t session, char const* from, char const* to) {
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": sess=0x%x rename path=%s to %s\n", session, ftpShow(from), ftpShow(to));
  if (!from || !rwFtpTextSafe(from) || !rwFtpTextSafe(to)) return RWFTP_REPORT(rwFtpBadParams);
  return RWFTP_REPORT(sessions().renameFile(session, from, to));
}

// The answer is the same for every session, valid or not. It points to static storage: it stays
// valid for the whole run and must not be freed.
extern "C" char const* rwFtpGetCurrentPath(uint32_t session) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": get current path sess=0x%x\n", session);
  static char const kRoot[] = "/";
  return kRoot;
}

// Neither output is written, so the caller must look at the return value before using them.
extern "C" rwFtpError_t rwFtpGetSpace(uint32_t session, char const* path, uint64_t*, uint64_t*) {
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": sess:0x%x space path=%s\n", session, ftpShow(path));
  return RWFTP_REPORT(rwFtpNotImplemented);
}

// No directory number is handed out, so the read and close calls below have none to work on and
// answer with the same code.
extern "C" rwFtpError_t rwFtpOpenDir(uint32_t session, char const* path, uint32_t*) {
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": sess:0x%x opendir path=%s\n", session, ftpShow(path));
  return RWFTP_REPORT(rwFtpNotImplemented);
}

extern "C" rwFtpError_t rwFtpReadDir(uint32_t dir, void*) {
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": read dir=0x%x\n", dir);
  return RWFTP_REPORT(rwFtpNotImplemented);
}

extern "C" rwFtpError_t rwFtpCloseDir(uint32_t dir) {
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": close dir=0x%x\n", dir);
  return RWFTP_REPORT(rwFtpNotImplemented);
}
