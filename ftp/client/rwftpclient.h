/* The FTP client: a plain C interface over libcurl.
 *
 * A session is one login to one server; files are opened on a session and
 * written from their first offset onwards, in offset order, one write at a
 * time; closing a file completes its upload. File information, mkdir,
 * remove and rename need only an open session. Every function answers an
 * rwFtpError_t (0 on success); nothing is thrown. Identifiers are u32, and 0
 * names nothing.
 *
 * Reading file data is not carried out: rwFtpReadFileAt answers
 * rwFtpNotImplemented.
 *
 * Paths and other texts that go into command lines must not hold CR or LF:
 * such arguments are refused with rwFtpBadParams.
 */
#ifndef VX_FTP_CLIENT_RWFTPCLIENT_H
#define VX_FTP_CLIENT_RWFTPCLIENT_H

#include <stdint.h>

#include "streams/obuf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t rwFtpError_t;
typedef uint32_t rwFtpTimeout_t; /* milliseconds */

enum {
  rwFtpOk = 0,
  rwFtpNotImplemented = 1,
  rwFtpUnknown = 0x300001,
  rwFtpInternal = 0x300002,
  rwFtpNoMem = 0x300003,
  rwFtpNotSupported = 0x300004,
  rwFtpBadParams = 0x300005,
  rwFtpBadHandle = 0x300006,
  rwFtpBadAuth = 0x300007,
  rwFtpBadProtocol = 0x300008,
  rwFtpPathError = 0x300009,
  rwFtpOutOfSessions = 0x30000a,
  rwFtpSessionNotFound = 0x30000b,
  rwFtpSessionBusy = 0x30000c,
  rwFtpTransferFailed = 0x30000d,
  rwFtpBadMsgId = 0x30000e,
  rwFtpBadMsgSeq = 0x30000f,
  rwFtpCurlErr = 0x300010,
  rwFtpCurlFtp = 0x300011,
  rwFtpThreadUnknown = 0x300012,
  rwFtpThreadInprogress = 0x300013,
  rwFtpEOF = 0x300014,
  rwFtpTimeout = 0x300015,
  rwFtpNoEntry = 0x300016,
  rwFtpExists = 0x300017,
  rwFtpAborted = 0x300018,
  rwFtpDisconnected = 0x300019,
  rwFtpFileNotExist = 0x30001a,
  /* A server reply of 400 or more answers rwFtpReplyBase plus its code:
   * reply 550 is 0x300241. Reply codes 0 to 699 make the reply range. */
  rwFtpReplyBase = 0x30001b,
  rwFtpReplyLast = 0x30001b + 699
};

/* What the information calls fill in. */
typedef struct rwFtpStatInfo_s {
  uint32_t flags;    /* 1 a file, 2 a directory, 0 the path does not exist */
  uint32_t cr;       /* not filled (0) */
  uint32_t m;        /* not filled (0) */
  uint64_t fileSize; /* the size fact */
  uint32_t writable; /* nonzero when the owner may write */
  uint64_t uniqueId; /* the unique fact, when it is a number */
  uint64_t modifyId; /* the modify fact, YYYYMMDDHHMMSS */
  uint32_t bs;       /* not filled (0) */
} rwFtpStatInfo_t;

/* Client and diagnostics. */
char const* rwFtpErrorString(rwFtpError_t code);
void rwFtpDisableExpectedErrorLogMsgs(int on);
void rwFtpEnableCurlErrorLogMsgs(int on);

/* Sessions. port, domain, user and password may be null; flags is only
 * logged. */
rwFtpError_t rwFtpOpenSession(char const* protocol, char const* host, char const* port,
                              char const* domain, char const* user, char const* password,
                              uint32_t flags, uint32_t* sessionId);
rwFtpError_t rwFtpCloseSession(uint32_t session);
rwFtpError_t rwFtpSessionIsValid(uint32_t session);
/* Whether the session exists; protocol is not written. */
rwFtpError_t rwFtpSessionProtocol(uint32_t session, char const** protocol);

/* Files of a session. A successful write consumes buffer (frees it) and
 * stores its size in *written; a failed one leaves it to the caller and
 * closes the file. */
rwFtpError_t rwFtpOpenFile(uint32_t session, char const* path, uint32_t flags, uint32_t* fileId);
rwFtpError_t rwFtpCloseFile(uint32_t file);
rwFtpError_t rwFtpWriteFileAt(uint32_t file, vendrix_OBUF* buffer, uint64_t offset,
                              uint32_t* written, uint32_t spare);
rwFtpError_t rwFtpReadFileAt(uint32_t file, uint32_t value, uint32_t size, uint64_t offset,
                             vendrix_OBUF* buffer);
rwFtpError_t rwFtpFlushFile(uint32_t file);
rwFtpError_t rwFtpTruncateFile(uint32_t file, uint64_t size);
rwFtpError_t rwFtpStatFile(uint32_t file, rwFtpStatInfo_t* stat);

/* Paths on a session. */
rwFtpError_t rwFtpGetFileInfo(uint32_t session, char const* path, rwFtpStatInfo_t* stat);
rwFtpError_t rwFtpFileExists(uint32_t session, char const* path);
rwFtpError_t rwFtpMkdir(uint32_t session, char const* path);
rwFtpError_t rwFtpRemove(uint32_t session, char const* path);
rwFtpError_t rwFtpRename(uint32_t session, char const* from, char const* to);
char const* rwFtpGetCurrentPath(uint32_t session);

/* Not implemented: each answers rwFtpNotImplemented and writes nothing. */
rwFtpError_t rwFtpGetSpace(uint32_t session, char const* path, uint64_t* total, uint64_t* avail);
rwFtpError_t rwFtpOpenDir(uint32_t session, char const* path, uint32_t* dir);
rwFtpError_t rwFtpReadDir(uint32_t dir, void* entry);
rwFtpError_t rwFtpCloseDir(uint32_t dir);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VX_FTP_CLIENT_RWFTPCLIENT_H */
