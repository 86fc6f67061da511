/*
 * Keeps the tables of logged-in sessions and open files behind the C interface's identifiers. A
 * file is opened by taking a new connection from its session, entering a record in the table,
 * registering the file with the session and then starting the transfer thread, which finds its
 * record by identifier. Writers queue requests and stage bytes on that record, and the thread
 * takes them off and answers them. A close runs in the opposite order: it ends the thread, removes
 * the record, closes the connection and only then releases the session. Waits for the thread
 * happen with the file lock let go, because the thread's own calls take it.
 */
#include "ftp/client/ftpmanagers.h"

#include <cstdio>
#include <cstring>

#include "foundation/messages.h"
#include "ftp/client/ftptransfer.h"

// ---- Sessions ----------------------------------------------------------------

FtpClntCurlSessionManager* FtpClntCurlSessionManager::s_instance = nullptr;

FtpClntCurlSessionManager::FtpClntCurlSessionManager() {
  if (ftpDbg(kFtpDebug))
    debugMsg(RWFTP_TAG ": FtpClntCurlSessionManager is created - %p\n", static_cast<void*>(this));
}

FtpClntCurlSessionManager& FtpClntCurlSessionManager::instance() {
  return *SingletonHelper<FtpClntCurlSessionManager>::newSingleton(s_instance);
}

// The connection is built on the raw session pointer, so the session member has to be initialized
// first, which the order of the declarations provides.
FtpClntCurlSessionManager::sessionManagerValue_t::sessionManagerValue_t(char const* proto, char const* url,
                                                                        char const* port, char const* domain,
                                                                        char const* user, char const* password)
    : session(new curlSession(url, port, domain, user, password)),
      connection(new curlConnection(session.get())),
      protocol(proto ? proto : "ftp") {}

FtpClntCurlSessionManager::sessionManagerValue_t::~sessionManagerValue_t() {
  // The connection holds a pointer to the session, so it goes first.
  connection.reset();
  session.reset();
}

bool FtpClntCurlSessionManager::sessionManagerValue_t::closeSession() {
  // Open files have connections built on this session, so it has to stay until the last one is
  // deregistered by sessionRemoveFile.
  if (!files.empty()) {
    if (ftpDbg(kFtpConnections, kFtpSessions))
      debugMsg(RWFTP_TAG ": cannot close session, %u open files\n", openFileCount());
    return false;
  }
  connection->closeConnection();
  return true;
}

bool FtpClntCurlSessionManager::addSession(char const* protocol, char const* host, char const* port,
                                           char const* domain, char const* user, char const* password, uint32_t,
                                           uint32_t* id) {
  FtpRankedLock hold(lock_, kRankSessionManager);
  if (sessions_.size() >= kFtpMaxSessions) {
    errorMsg(RWFTP_TAG ": max sessions reached, unable to add session\n");
    if (id) *id = 0;
    return false;
  }
  char url[1024];
  // The URL's scheme is fixed. The protocol argument is kept in the record, where allowCWD looks
  // at it later.
  snprintf(url, sizeof url, "%s://%s", "ftp", host ? host : "");
  // The low 28 bits count and the top digit tells the kind: the first session is 0x10000001, while
  // files start from 0x20000000. Neither kind is ever 0, so 0 can stand for no session.
  uint32_t newId = ((++counter_) & 0x0FFFFFFF) + 0x10000000;
  if (id) *id = newId;
  auto record = std::make_unique<sessionManagerValue_t>(protocol, url, port, domain, user, password);
  // The insert fails when the counter has wrapped around to an identifier still in use. The
  // existing session stays as it is and the new record is dropped.
  if (!sessions_.emplace(newId, std::move(record)).second) {
    errorMsg(RWFTP_TAG ": Session 0x%x insert failed\n", newId);
    if (id) *id = 0;
    return false;
  }
  if (ftpDbg(kFtpDebug, kFtpSessions)) {
    debugMsg(RWFTP_TAG ": added session 0x%x, %u sessions active\n", newId, static_cast<unsigned>(sessions_.size()));
    for (auto const& s : sessions_) debugMsg(RWFTP_TAG ":\t\t0x%x %u files\n", s.first, s.second->openFileCount());
  }
  return true;
}

rwFtpError_t FtpClntCurlSessionManager::openSession(uint32_t id) {
  FtpRankedLock hold(lock_, kRankSessionManager);
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x open session\n", id);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return rwFtpSessionNotFound;
  // The manager's lock stays held while the connection opens, so calls for other sessions wait
  // until this one returns. The features are asked for only once the connection is open.
  rwFtpError_t e = it->second->connection->openConnection();
  if (e == rwFtpOk) it->second->connection->checkSupportedFeatures();
  return e;
}

bool FtpClntCurlSessionManager::closeSession(uint32_t id) {
  if (ftpDbg(kFtpDebug, kFtpSessions)) debugMsg(RWFTP_TAG ": session 0x%x close session\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    if (ftpDbg(kFtpWarnings)) warningMsg(RWFTP_TAG ": session id 0x%x not found\n", id);
    // An unknown session counts as closed, so closing twice succeeds. False is kept for a session
    // that still has open files.
    return true;
  }
  if (!it->second->closeSession()) {
    if (ftpDbg(kFtpConnections))
      debugMsg(RWFTP_TAG ": cannot close session 0x%x, session has %u open files\n", id, it->second->openFileCount());
    return false;
  }
  sessions_.erase(it);
  return true;
}

// The lock is held for the whole command. That keeps closeSession from erasing the connection in
// use and lets one command at a time run on it. The same holds for the three methods that follow.
rwFtpError_t FtpClntCurlSessionManager::renameFile(uint32_t id, char const* from, char const* to) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x rename file\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? rwFtpError_t(rwFtpBadHandle) : it->second->connection->renameFile(from, to);
}

rwFtpError_t FtpClntCurlSessionManager::removeFile(uint32_t id, char const* path) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x remove file\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? rwFtpError_t(rwFtpBadHandle) : it->second->connection->removeFile(path);
}

rwFtpError_t FtpClntCurlSessionManager::makeDir(uint32_t id, char const* path) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x mkdir\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? rwFtpError_t(rwFtpBadHandle) : it->second->connection->createDir(path);
}

rwFtpError_t FtpClntCurlSessionManager::getFileInfo(uint32_t id, char const* path, rwFtpStatInfo_t* stat) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x get file info\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? rwFtpError_t(rwFtpBadHandle) : it->second->connection->getFileInfo(path, stat);
}

// Copies the URL out under the lock, because the record may be erased as soon as the lock is let
// go. On false, *url is left untouched.
bool FtpClntCurlSessionManager::getURL(uint32_t id, std::string* url) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x get URL\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  *url = it->second->session->getSessionUrl();
  return true;
}

bool FtpClntCurlSessionManager::getSessionProtocol(uint32_t id, std::string* protocol) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x protocol\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  if (protocol) *protocol = it->second->protocol;
  return true;
}

std::unique_ptr<curlConnection> FtpClntCurlSessionManager::newFileConnection(uint32_t id) {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": connection info session id 0x%x\n", id);
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  // A session without a libcurl handle is treated like an unknown one, as there is nothing to
  // build a connection from.
  if (it == sessions_.end() || !it->second->session->handle()) return nullptr;
  return std::make_unique<curlConnection>(it->second->session.get());
}

bool FtpClntCurlSessionManager::isValidSession(uint32_t id) {
  FtpRankedLock hold(lock_, kRankSessionManager);
  if (sessions_.count(id)) return true;
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": session 0x%x, not valid\n", id);
  return false;
}

rwFtpError_t FtpClntCurlSessionManager::sessionAddFile(uint32_t id, uint32_t file) {
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    if (ftpDbg(kFtpBadHandleBit)) errorMsg(RWFTP_TAG ":%i session 0x%x not found\n", __LINE__, id);
    return rwFtpBadHandle;
  }
  // The files form a set, so adding the same file again changes nothing and still returns rwFtpOk.
  if (it->second->files.insert(file).second && ftpDbg(kFtpConnections))
    debugMsg(RWFTP_TAG ": session  %p adding file 0x%x\n", static_cast<void*>(it->second.get()), file);
  return rwFtpOk;
}

rwFtpError_t FtpClntCurlSessionManager::sessionRemoveFile(uint32_t id, uint32_t file) {
  FtpRankedLock hold(lock_, kRankSessionManager);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    if (ftpDbg(kFtpBadHandleBit)) errorMsg(RWFTP_TAG ":%i session 0x%x not found\n", __LINE__, id);
    return rwFtpBadHandle;
  }
  // Removing a file that is not registered also gives rwFtpOk; only an unknown session is an
  // error.
  if (it->second->files.erase(file) && ftpDbg(kFtpConnections))
    debugMsg(RWFTP_TAG ": session  %p removing file 0x%x\n", static_cast<void*>(it->second.get()), file);
  return rwFtpOk;
}

unsigned FtpClntCurlSessionManager::sessionCount() {
  FtpRankedLock hold(lock_, kRankSessionManager);
  return static_cast<unsigned>(sessions_.size());
}

// ---- Files -------------------------------------------------------------------

FtpClntCurlFileManager* FtpClntCurlFileManager::s_instance = nullptr;

FtpClntCurlFileManager::FtpClntCurlFileManager() {}

FtpClntCurlFileManager& FtpClntCurlFileManager::instance() {
  return *SingletonHelper<FtpClntCurlFileManager>::newSingleton(s_instance);
}

// The task is created here but not started: its thread looks the file up by identifier, so the
// record must be in the table first. The staging buffer is allocated at full size, and staged
// tells how many of its bytes are valid. The path must not be null, which addFile checks.
FtpClntCurlFileManager::fileManagerValue_t::fileManagerValue_t(uint32_t s, std::unique_ptr<curlConnection> c,
                                                               char const* p)
    : session(s), connection(std::move(c)), path(p), task(new FtpTransferTask), staging(new uint8_t[kFtpStagingMax]) {}

// After removeFileSession the queues are empty and the connection is gone, so this work matters
// for a record dropped in another way. The task goes before the connection its transfer runs on.
FtpClntCurlFileManager::fileManagerValue_t::~fileManagerValue_t() {
  for (fileManagerMsg_t& m : requests) {
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": removing req:0x%x\n", m.msgId);
    m.msg->cleanup();
  }
  for (fileManagerMsg_t& m : responses)
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": removing resp:0x%x\n", m.msgId);
  task.reset();
  if (connection) connection->closeConnection();
}

// Takes no lock itself: the caller must hold lock_, and the pointer may go stale once the lock is
// let go. A file being closed is still found until its record leaves the table, so callers that
// care test closing.
FtpClntCurlFileManager::fileManagerValue_t* FtpClntCurlFileManager::find(uint32_t file) {
  auto it = files_.find(file);
  return it == files_.end() ? nullptr : it->second.get();
}

bool FtpClntCurlFileManager::addFile(uint32_t session, uint32_t* id, char const* path) {
  FtpRankedLock hold(lock_, kRankFileManager);
  if (!id || !path || strlen(path) > kFtpMaxPath) return false;
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": add file session 0x%x\n", session);
  if (files_.size() >= kFtpMaxFiles) {
    errorMsg(RWFTP_TAG ": max number of files reached, unable to add file\n");
    *id = 0;
    return false;
  }
  // Takes the session manager's lock while the file lock is held. This order is the fixed one;
  // taking them the other way round could deadlock.
  std::unique_ptr<curlConnection> connection = FtpClntCurlSessionManager::instance().newFileConnection(session);
  if (!connection) {
    errorMsg(RWFTP_TAG ": unable to add file, no session connection\n");
    return false;
  }
  uint32_t newId = ((++counter_) & 0x0FFFFFFF) + 0x20000000;
  auto record = std::make_unique<fileManagerValue_t>(session, std::move(connection), path);
  // Fetched now because record is empty once it has been moved into the table.
  FtpTransferTask* task = record->task.get();
  if (!files_.emplace(newId, std::move(record)).second) {
    errorMsg(RWFTP_TAG ": file 0x%x insert failed\n", newId);
    return false;
  }
  *id = newId;
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": added file 0x%x, to sessoin 0x%x\n", newId, session);
  FtpClntCurlSessionManager::instance().sessionAddFile(session, newId);
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": starting ftt for file 0x%x\n", newId);
  // Started last, when the record is in the table and the session knows the file. The thread's
  // first calls into this manager wait until this method lets go of the lock.
  if (!task->start(newId)) {
    errorMsg(RWFTP_TAG ": unable to create ptt for file 0x%x\n", newId);
    // removeFileSession lets go only of its own hold before it waits for the task, so this one has
    // to be released first.
    hold.unlock();
    removeFileSession(newId);
    *id = 0;
    return false;
  }
  if (ftpDbg(kFtpDebug, kFtpThreads)) debugMsg(RWFTP_TAG ": ftt(%p) created\n", static_cast<void*>(task));
  return true;
}

// Works in two steps with the lock let go between them: first it claims the file and ends its
// thread, then it takes the record out and tears it down. The outcome is read after the thread has
// finished, so it includes the server's final reply.
bool FtpClntCurlFileManager::removeFileSession(uint32_t file, bool* alreadyClosing, rwFtpError_t* outcome) {
  if (ftpDbg(kFtpInfo, kFtpSessions)) infoMsg(RWFTP_TAG ": remove session file id 0x%x\n", file);
  if (alreadyClosing) *alreadyClosing = false;
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f || f->closing) {
    if (ftpDbg(kFtpWarnings)) warningMsg(RWFTP_TAG ": session file id 0x%x, already closed\n", file);
    // A record found at this point is there because another close has claimed it; an unknown file
    // leaves the flag false.
    if (f && alreadyClosing) *alreadyClosing = true;
    return false;
  }
  // Only this close may finish and free the task: a second caller stops
  // above instead of waiting on a task this one is about to destroy.
  f->closing = true;
  f->done = true;
  FtpTransferTask* task = f->task.get();
  // The thread reports through markEnded and noteOutcome, which take this lock; holding it during
  // finish would leave both waiting on each other.
  hold.unlock();

  // The done flag ends the upload: the callback answers the end of the data
  // and libcurl completes the transfer; then the thread leaves.
  if (ftpDbg(kFtpDebug, kFtpThreads)) debugMsg(RWFTP_TAG ": waiting for file thread %p to finish\n", static_cast<void*>(task));
  task->finish(0);
  if (ftpDbg(kFtpDebug, kFtpThreads)) debugMsg(RWFTP_TAG ": file thread %p is finished\n", static_cast<void*>(task));

  // The record leaves the table under the lock and is taken apart after it:
  // closing the connection waits for a transfer still on it, and that
  // transfer's callbacks take this lock.
  std::unique_ptr<fileManagerValue_t> record;
  {
    FtpRankedLock again(lock_, kRankFileManager);
    auto it = files_.find(file);
    // The table may have changed during the wait, so the record is looked up again instead of
    // trusting f.
    if (it == files_.end()) return false;
    record = std::move(it->second);
    // From here on the file is unknown to all other calls: done and ended answer true, and outcome
    // answers rwFtpFileNotExist.
    files_.erase(it);
    // Requests still queued get no answer; their callers see the file go
    // once the lock is let go, and only then leave with their requests.
    unsigned n = 0;
    while (!record->requests.empty()) {
      if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": removing req %u\n", n);
      ++n;
      record->requests.front().msg->cleanup();
      record->requests.pop_front();
    }
    // The queue holds bare pointers, so clearing it frees no message.
    record->responses.clear();
  }
  f = record.get();
  if (outcome) *outcome = f->outcome;
  if (ftpDbg(kFtpInfo))
    infoMsg(RWFTP_TAG ": file 0x%x @ %s wrote %llu bytes\n", file, f->path.c_str(),
            static_cast<unsigned long long>(f->bytesWritten));
  if (f->connection) f->connection->closeConnection();
  f->connection.reset();
  // Comes after the connection is gone: while the file is registered, closeSession refuses, and so
  // the session outlives the connection built on it.
  FtpClntCurlSessionManager::instance().sessionRemoveFile(f->session, file);
  return true;
}

rwFtpError_t FtpClntCurlFileManager::completeUpload(uint32_t file) {
  FtpTransferTask* task = nullptr;
  {
    FtpRankedLock hold(lock_, kRankFileManager);
    fileManagerValue_t* f = find(file);
    if (!f || f->closing) return rwFtpFileNotExist;
    // An earlier failure is returned again without waiting. If no transfer has begun, there is
    // nothing to complete, and the waiting task is left for the first write.
    if (f->outcome != rwFtpOk || !f->started) return f->outcome;
    f->done = true;
    task = f->task.get();
  }
  // The done flag ends the upload as a close does; the transfer's limits
  // bound the wait.
  task->finish(0);
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // The lock was let go during the wait, so the file may have been closed or its upload may have
  // failed meanwhile. Both are checked before a new task is set up.
  if (!f || f->closing) return rwFtpFileNotExist;
  if (f->outcome != rwFtpOk) return f->outcome;
  // A later write starts a new transfer at its offset, which appends.
  f->task.reset(new FtpTransferTask);
  // The flags go back to those of a newly opened file, or the new thread would see done and end at
  // once. They are reset before start, under the same hold of the lock.
  f->done = f->started = f->ended = false;
  f->staged = 0;
  f->continued = true;
  // After an upload of 1000 bytes from offset 0, currentOffset is 1000, and continuation reports
  // 1000 as the place for the next write.
  f->continuesAt = f->currentOffset;
  if (!f->task->start(file)) {
    // Without a thread no further write can be served. The outcome stays with the file, so later
    // calls return it at the check near the top.
    f->done = true;
    f->outcome = rwFtpThreadUnknown;
  }
  return f->outcome;
}

void FtpClntCurlFileManager::noteOutcome(uint32_t file, rwFtpError_t outcome) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // The first failure is kept: if a refused upload is followed by an abort, the file still reports
  // the refusal. Noting rwFtpOk changes nothing.
  if (f && f->outcome == rwFtpOk) f->outcome = outcome;
}

void FtpClntCurlFileManager::markStarted(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  if (fileManagerValue_t* f = find(file)) f->started = true;
}

void FtpClntCurlFileManager::markEnded(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  if (fileManagerValue_t* f = find(file)) f->ended = true;
}

rwFtpError_t FtpClntCurlFileManager::outcome(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f ? f->outcome : rwFtpError_t(rwFtpFileNotExist);
}

bool FtpClntCurlFileManager::ended(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // An unknown file counts as ended, so a caller waiting for the thread does not wait on a file
  // that has been removed.
  return f ? f->ended : true;
}

bool FtpClntCurlFileManager::continuation(uint32_t file, uint64_t* at) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // False leaves *at untouched, and it also covers a file whose first upload is still to be
  // completed.
  if (!f || !f->continued) return false;
  *at = f->continuesAt;
  return true;
}

void FtpClntCurlFileManager::markActive(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  // The steady clock keeps the measured idle time right when the system time is changed.
  if (fileManagerValue_t* f = find(file)) f->active = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point FtpClntCurlFileManager::lastActive(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // The clock's zero point stands for an unknown file and equally for one that has not yet handed
  // over any data.
  return f ? f->active : std::chrono::steady_clock::time_point{};
}

bool FtpClntCurlFileManager::isValidFile(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  if (find(file)) return true;
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file id 0x%x, not valid\n", file);
  return false;
}

bool FtpClntCurlFileManager::done(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // True for an unknown file, so whoever polls this flag stops once the record is gone.
  return f ? f->done : true;
}

// Sets the same done flag as a close but waits for nothing, and the record stays until
// removeFileSession. The result is true even for an unknown file.
bool FtpClntCurlFileManager::abort(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (f) {
    f->done = true;
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file ssid:0x%x %s is complete\n", f->session, f->path.c_str());
  }
  return true;
}

uint32_t FtpClntCurlFileManager::getFileSession(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // 0 is never a session identifier, so it marks an unknown file.
  return f ? f->session : 0;
}

bool FtpClntCurlFileManager::getFilePath(uint32_t file, std::string* path) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f) return false;
  *path = f->path;
  return true;
}

// The pointer is used after the lock is let go and is valid only until removeFileSession frees the
// connection.
curlConnection* FtpClntCurlFileManager::getFileConnection(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f ? f->connection.get() : nullptr;
}

bool FtpClntCurlFileManager::getConnectionURL(uint32_t file, std::string* url) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f && FtpClntCurlSessionManager::instance().getURL(f->session, url);
}

bool FtpClntCurlFileManager::allowCWD(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  std::string protocol;
  if (!f || !FtpClntCurlSessionManager::instance().getSessionProtocol(f->session, &protocol)) return false;
  // The match is exact and case-sensitive. A session added with a null protocol was stored as
  // "ftp" and so gives true; an unknown file or session gives false.
  return protocol != "ipv";
}

// The pointer goes stale in two ways: removeFileSession frees the task, and completeUpload
// replaces it with a new one.
FtpTransferTask* FtpClntCurlFileManager::getTask(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f ? f->task.get() : nullptr;
}

bool FtpClntCurlFileManager::addRequest(uint32_t file, RwFtpReqsAndResps* request) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // On false the request was not queued and stays with the caller.
  if (!f || f->requests.size() >= kFtpQueueMax) return false;
  uint32_t msgId = ((++requestCounter_) & 0x0FFFFFFF) + 0x30000000;
  f->requests.push_back({msgId, request});
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": adding req:0x%x\n", msgId);
  return true;
}

// Only looks at the head. The request stays queued until answerRequest moves it or removeRequest
// drops it, so a close can still find it and clean it up.
RwFtpReqsAndResps* FtpClntCurlFileManager::getRequest(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f && !f->requests.empty() ? f->requests.front().msg : nullptr;
}

bool FtpClntCurlFileManager::removeRequest(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (f && !f->requests.empty()) f->requests.pop_front();
  // True even when there was nothing to remove or the file is unknown, whereas removeResponse
  // gives false for an unknown file.
  return true;
}

bool FtpClntCurlFileManager::addResponse(uint32_t file, RwFtpReqsAndResps* response) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f || f->responses.size() >= kFtpQueueMax) return false;
  f->responses.push_back({((++responseCounter_) & 0x0FFFFFFF) + 0x40000000, response});
  return true;
}

RwFtpReqsAndResps* FtpClntCurlFileManager::getResponse(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f && !f->responses.empty() ? f->responses.front().msg : nullptr;
}

bool FtpClntCurlFileManager::removeResponse(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f) return false;
  if (!f->responses.empty()) f->responses.pop_front();
  return true;
}

bool FtpClntCurlFileManager::answerRequest(uint32_t file, RwFtpReqsAndResps* request, rwFtpError_t result,
                                           uint32_t count) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // The pointer is compared before it is used. If a close has already emptied the queue, the
  // request's caller may have left with it, so it must not be touched here.
  if (!f || f->requests.empty() || f->requests.front().msg != request) return false;
  request->answer(result, count);
  f->requests.pop_front();
  // No limit is checked here as it is in addResponse: the request has already left its queue, and
  // turning the answer away would lose it.
  f->responses.push_back({((++responseCounter_) & 0x0FFFFFFF) + 0x40000000, request});
  return true;
}

bool FtpClntCurlFileManager::setOffset(uint32_t file, uint64_t offset) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f) return false;
  // Both offsets move together here and in writeBytes; bytesWritten keeps its count, so it is a
  // total and not a position.
  f->currentOffset = f->nextOffset = offset;
  return true;
}

uint64_t FtpClntCurlFileManager::currOffset(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f ? f->currentOffset : 0;
}

void FtpClntCurlFileManager::writeBytes(uint32_t file, uint32_t count) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f) return;
  // With the offset set to 4096, a first write of 512 bytes gives bytesWritten 512 and both
  // offsets 4608.
  f->bytesWritten += count;
  f->currentOffset += count;
  f->nextOffset += count;
  if (ftpDbg(kFtpDebug))
    debugMsg(RWFTP_TAG ": write bytes wrote = %llu\n", static_cast<unsigned long long>(f->bytesWritten));
}

// With a null newNumber it only reads the number; otherwise it stores the new one and returns it.
// An unknown file gives 0, which is also the starting value.
uint32_t FtpClntCurlFileManager::ID(uint32_t file, uint32_t const* newNumber) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f) return 0;
  if (newNumber) f->requestNumber = *newNumber;
  return f->requestNumber;
}

unsigned FtpClntCurlFileManager::fileCount() {
  FtpRankedLock hold(lock_, kRankFileManager);
  return static_cast<unsigned>(files_.size());
}

// ---- The staging buffer ------------------------------------------------------

uint32_t FtpClntCurlFileManager::cachedDataSize2(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  return f ? f->staged : 0;
}

uint32_t FtpClntCurlFileManager::cachedDataSizeMax(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  return find(file) ? kFtpStagingMax : 0;
}

// Appends part of the buffer behind the bytes already staged, either the whole clipped range or
// nothing.
bool FtpClntCurlFileManager::addToCache2(uint32_t file, vendrix_OBUF* buffer, uint32_t offset, uint32_t length) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f) return false;
  int total = obufSize(buffer);
  if (total < 0) total = 0;
  // Clips the range to the buffer's end: with 100 bytes, offset 90 and length 50, 10 bytes are
  // left and length becomes 10. An offset at or past the end leaves 0, which returns true with
  // nothing added.
  uint32_t left = offset < static_cast<uint32_t>(total) ? static_cast<uint32_t>(total) - offset : 0;
  if (length > left) length = left;
  // The sum is taken in 64 bits so that it cannot wrap. A range that does not fit is refused
  // before anything is copied, and it can be offered again once fillBufferCache2 has made room.
  if (static_cast<uint64_t>(f->staged) + length > kFtpStagingMax) return false;
  if (length == 0) return true;
  vendrix_OBUF* part = obufCopy(buffer, static_cast<int>(offset), static_cast<int>(length));
  if (!part) return false;
  uint32_t size = static_cast<uint32_t>(obufSize(part));
  // A copy shorter than asked for is not staged. Since staged moves only after success, bytes left
  // by a failed copy lie beyond the valid part and are overwritten by the next one.
  bool ok = size == length && copyOutAt(part, f->staging.get() + f->staged, 0, size);
  if (ok) {
    if (ftpDbg(kFtpDebug))
      debugMsg(RWFTP_TAG ": added %u to cache @ 0x%llx, sz:0x%u\n", size, static_cast<unsigned long long>(f->staged),
               f->staged + size);
    f->staged += size;
  }
  // The partial buffer belongs to this method and is freed on success and failure alike.
  obufFree(part);
  return ok;
}

bool FtpClntCurlFileManager::copyOutAt(vendrix_OBUF* buffer, void* destination, uint32_t skip, uint32_t length) {
  int total = obufSize(buffer);
  if (total < 0 || static_cast<uint64_t>(skip) + length > static_cast<uint64_t>(total)) return false;
  if (length == 0) return true;
  // The buffer may lie in several separate runs of memory. At most 512 are fetched, and if the
  // range reaches past them, length stays above 0 and the result is false.
  vendrix_obufPair_t runs[512];
  int n = obufNTranslateHost(buffer, runs, 512);
  if (n <= 0) return false;
  uint8_t* out = static_cast<uint8_t*>(destination);
  for (int i = 0; i < n && length > 0; ++i) {
    uint64_t runLength = runs[i].length;
    // Whole runs before the range are passed over. With runs of 100, 50 and 200 bytes, skip 120
    // and length 60, the first run lowers skip to 20, the second gives its last 30 bytes and the
    // third its first 30.
    if (skip >= runLength) {
      skip -= static_cast<uint32_t>(runLength);
      continue;
    }
    uint64_t take = runLength - skip < length ? runLength - skip : length;
    memcpy(out, reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(runs[i].addr)) + skip, take);
    out += take;
    length -= static_cast<uint32_t>(take);
    // The skip applies to the first run copied from; later runs are read from their start.
    skip = 0;
  }
  // On false, part of the destination may already have been written.
  return length == 0;
}

uint32_t FtpClntCurlFileManager::fillBufferCache2(uint32_t file, void* destination, uint32_t capacity) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  if (!f) return 0;
  uint32_t n = f->staged < capacity ? f->staged : capacity;
  memcpy(destination, f->staging.get(), n);
  // The rest moves to the front so that bytes leave in the order they came: with 10 staged and a
  // capacity of 4, 4 go out and 6 move down. The two ranges may overlap, hence memmove.
  memmove(f->staging.get(), f->staging.get() + n, f->staged - n);
  f->staged -= n;
  return n;
}

std::string FtpClntCurlFileManager::stagedBytes(uint32_t file) {
  FtpRankedLock hold(lock_, kRankFileManager);
  fileManagerValue_t* f = find(file);
  // Built with an explicit length, so zero bytes in the data are kept.
  return f ? std::string(reinterpret_cast<char const*>(f->staging.get()), f->staged) : std::string();
}
