/*
 * Carries queued write requests into libcurl, with a thread that runs a file's transfer. On the
 * caller's side doRwFtpFileReq puts a request on the file and polls for its answer, while the
 * file's thread waits for a first request to settle direction and start offset and then blocks
 * inside curl_easy_perform. From there libcurl's upload callback drains the staging cache and,
 * once that is empty, has rwFtp_CheckForRequest refill it or answer the finished request. Both
 * sides meet in the file manager, under the file's number, and wait by short sleeps.
 */
#include "ftp/client/ftptransfer.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>

#include "foundation/messages.h"
#include "ftp/client/ftpmanagers.h"

namespace {
// Atomic because requests may be built on several threads at once. init() increments before it
// reads, so the first request gets 1.
std::atomic<uint32_t> s_requestSequence{0};

// Ends a transfer that makes no progress for the time limit: no byte moves
// either way and the writer hands nothing over. This covers the wait for
// the server's final reply too, which libcurl would let run for a minute.
struct FtpStallWatch {
  uint32_t file = 0;
  std::chrono::milliseconds limit{0};
  // No real count is -1, so the first progress call, even with 0 and 0, counts as movement and
  // starts the clock.
  curl_off_t up = -1, down = -1;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool stalled = false;
};

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. With a limit of
// 10 s, bytes last moving at 0 s and the writer handing data over at 6 s, a call at 10 s moves
// since to 6 s and lets the transfer go on; the first call at 16 s or later stops it.
int ftpStallCheck(void* data, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  FtpStallWatch& w = *static_cast<FtpStallWatch*>(data);
  auto const now = std::chrono::steady_clock::now();
  if (upNow != w.up || downNow != w.down) {
    w.up = upNow;
    w.down = downNow;
    w.since = now;
    return 0;
  }
  if (now - w.since < w.limit) return 0;
  // The upload callback can block for long while it waits for the writer, and the byte counts
  // stand still meanwhile. The last hand-over is therefore asked for before giving up.
  auto const active = FtpClntCurlFileManager::instance().lastActive(w.file);
  if (active > w.since) w.since = active;
  if (now - w.since < w.limit) return 0;
  // Tells transferFile that this check caused the abort, so that it can report a timeout instead.
  w.stalled = true;
  return 1;
}
}

// ---- Requests ----------------------------------------------------------------

uint32_t RwFtpReqsAndResps::init(uint32_t kind) {
  rwFtpMarker(__LINE__);
  *this = RwFtpReqsAndResps();
  // Set after the reset above, which puts every field back to its default. That reset also drops
  // the buffer pointer without freeing it, so a request used again needs cleanup() first.
  type = kind;
  length = sizeof *this;
  sequence = ++s_requestSequence;
  return sequence;
}

// Books the staged bytes as handed over: with size 100, sent 40 and pending 60, sent becomes 100,
// and the next rwFtp_CheckForRequest that finds the cache empty answers the request.
void RwFtpReqsAndResps::pendingComplete() {
  if (type != kFtpWriteReq) return;
  sent += static_cast<int32_t>(pending);
  pending = 0;
}

// Rewinds the request to its own start, so getOffset() gives the original offset again. The
// message comes first because it shows how far the write had got.
void RwFtpReqsAndResps::pendingFail() {
  if (type != kFtpWriteReq) return;
  if (ftpDbg(kFtpConnections))
    debugMsg(RWFTP_TAG ": WriteFileAtReq(%u) file:0x%x failed @ %llu obOfst:%i\n", number, file,
             static_cast<unsigned long long>(getOffset()), sent);
  sent = 0;
  pending = 0;
}

// May be called again without harm, as the pointer is cleared with the free. Both the transfer
// thread and rwFtpWriteFileAt rely on that.
void RwFtpReqsAndResps::cleanup() {
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": cleanup req:0x%x\n", type);
  if (type == kFtpWriteReq && buffer) {
    obufFree(buffer);
    buffer = nullptr;
  }
}

// Waits in two stages, first for a place on the file and then for the answer. Each stage counts
// its time from zero, so a call can take about twice the timeout.
rwFtpError_t doRwFtpFileReq(uint32_t file, RwFtpReqsAndResps* request, uint32_t sequence,
                            RwFtpReqsAndResps** response, rwFtpTimeout_t timeout) {
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": do req, file=0x%x, seq:0x%x\n", file, sequence);
  bool added = false;
  for (rwFtpTimeout_t waited = 0; fm.isValidFile(file);) {
    // The attempt comes before the time check, so even a timeout of 0 tries once. With 100 there
    // are five tries, at 0, 25, 50, 75 and 100 ms.
    if ((added = fm.addRequest(file, request)) || waited >= timeout) break;
    waitMsec(25);
    waited += 25;
  }
  if (!added) {
    // Separates a file that is still there but did not take the request from one that has gone.
    bool exists = fm.isValidFile(file);
    errorMsg(RWFTP_TAG ": Unable to add request for file 0x%x\n", file);
    return exists ? rwFtpUnknown : rwFtpFileNotExist;
  }
  *response = nullptr;
  for (rwFtpTimeout_t waited = 0;;) {
    // Looked for ahead of the end and time checks, so an answer that is already there is taken
    // even when the transfer has ended or the time is up.
    if (RwFtpReqsAndResps* r = fm.getResponse(file)) {
      fm.removeResponse(file);
      *response = r;
      break;
    }
    // A transfer that has ended answers nothing more.
    if (!fm.isValidFile(file) || fm.ended(file) || waited >= timeout) break;
    waitMsec(25);
    waited += 25;
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": resp not received file=0x%x wt:%u\n", file, waited);
  }
  if (!*response) {
    if (ftpDbg(kFtpDebug, kFtpTransfers)) debugMsg(RWFTP_TAG ": file=0x%x timed out\n", file);
    // The request lives in the caller's frame, which may go once this returns, so the file is not
    // left open with it still queued. A transfer that ended without an answer comes this way too
    // and gets the same error code.
    rwFtpCloseFile(file);
    return RWFTP_REPORT(rwFtpTimeout);
  }
  return rwFtpOk;
}

// ---- Tasks -------------------------------------------------------------------

FtpTaskThread::FtpTaskThread() {
  if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": new task thread %p\n", static_cast<void*>(this));
}

FtpTaskThread::~FtpTaskThread() {
  // Set ahead of the stop, so that a task loop testing abort_ can leave by itself.
  abort_ = true;
  if (thread_) thread_->stop(true);
}

// One thread per object at a time: a second start is refused until isDoneLocked has found the
// earlier thread no longer running and dropped it.
bool FtpTaskThread::start(uint32_t file) {
  lock_.lock();
  if (thread_) {
    lock_.unlock();
    return false;
  }
  if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": starting thread %p\n", static_cast<void*>(this));
  status_ = rwFtpThreadInprogress;
  thread_.reset(new ThreadMethod<FtpTaskThread>(*this, &FtpTaskThread::threadEntry, "FtpTaskThread", -1u, 16384));
  // Must be set before the thread starts, because ThreadMain copies it as its first step.
  file_ = file;
  bool ok = thread_->start();
  if (!ok) {
    errorMsg(RWFTP_TAG ": Unable to start transfer\n");
    status_ = rwFtpThreadUnknown;
  } else if (ftpDbg(kFtpThreads)) {
    debugMsg(RWFTP_TAG ": ftp thread %p started\n", static_cast<void*>(thread_.get()));
  }
  lock_.unlock();
  return ok;
}

// The caller must hold lock_, since this may destroy the thread object that start() and finish()
// use under the same lock.
bool FtpTaskThread::isDoneLocked() {
  if (!thread_) {
    if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": FT task (0x%x) is null\n", file_);
    return true;
  }
  if (!thread_->running()) {
    if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": FT task (0x%x) is not running\n", file_);
    thread_.reset();
    return true;
  }
  return false;
}

bool FtpTaskThread::isDone() {
  lock_.lock();
  bool done = isDoneLocked();
  lock_.unlock();
  return done;
}

// Asks the thread to end and then polls every 100 ms. The limit is tested at those steps only, so
// finish(250) gives up at about 300 ms.
bool FtpTaskThread::finish(unsigned timeoutMs) {
  if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": ftp thread %p finish()\n", static_cast<void*>(this));
  abort_ = true;
  lock_.lock();
  if (thread_ && thread_->running()) thread_->stop(false);
  lock_.unlock();
  // Whether the thread has ended: the flags set above say nothing of that.
  for (unsigned waited = 0;; waited += 100) {
    // The qualified call goes past the override in FtpTransferTask, which would answer true as
    // soon as abort_ is set, while the thread may still be running.
    if (FtpTaskThread::isDone()) return true;
    if (timeoutMs && waited >= timeoutMs) return false;
    waitMsec(100);
  }
}

bool FtpTransferTask::isDone() {
  lock_.lock();
  bool stop = thread_ && thread_->stopRequested();
  lock_.unlock();
  if (stop) {
    if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": 0x%llx stop requested\n", f_thread_self());
    // The task's loops test abort_ and state_, not the thread object, so a stop requested there is
    // turned into the state they look at.
    state_ = kStopped;
  }
  // From the task's own thread only the flags count: the thread object is
  // the caller's own and is never destroyed from inside it.
  return stop || abort_ || FtpTaskThread::isDone();
}

// Both are set: abort_ is what isDone() tests, and kStopped makes later resumeRead and resumeWrite
// calls refuse.
void FtpTransferTask::abort() {
  abort_ = true;
  state_ = kStopped;
}

bool FtpTransferTask::resumeRead(uint64_t offset) {
  State s = state_;
  if (s != kIdle && s != kReading) return false;
  // Written before the state, because the thread reads offset_ once it sees kReading.
  offset_ = offset;
  state_ = kReading;
  return true;
}

bool FtpTransferTask::resumeWrite(uint64_t offset) {
  State s = state_;
  // A transfer keeps its direction: after beginRead(), resumeWrite(4096) returns false and leaves
  // offset_ as it was.
  if (s != kIdle && s != kWriting) return false;
  offset_ = offset;
  state_ = kWriting;
  return true;
}

void FtpTransferTask::ThreadMain() {
  uint32_t file = file_;
  if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": 0x%llx thread running, file = 0x%x\n", f_thread_self(), file);
  // ftpFile_threadfunc ends by calling abort(), so one pass through it is also the last. While
  // run_ is 0 the thread idles here in steps of 3 ms.
  while (!abort_ && state_ != kStopped) {
    waitMsec(3);
    if (run_) ftpFile_threadfunc(file);
  }
  if (ftpDbg(kFtpThreads)) debugMsg(RWFTP_TAG ": 0x%llx, file 0x%x is done\n", f_thread_self(), file);
}

// Waits in kIdle until a queued request settles direction and offset, runs the transfer to its
// end, and then marks the file as ended. Leaving the loop early, for a missing session say, goes
// through the same closing steps.
void FtpTransferTask::ftpFile_threadfunc(uint32_t file) {
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  unsigned long long self = f_thread_self();
  if (ftpDbg(kFtpDebug, kFtpThreads)) debugMsg(RWFTP_TAG ": ftt(0x%llx) file 0x%x transfer thread started\n", self, file);
  while (!abort_ && state_ != kStopped && !fm.done(file)) {
    if (!fm.isValidFile(file)) {
      if (ftpDbg(kFtpDebug, kFtpThreads)) debugMsg(RWFTP_TAG ": ftt(0x%llx) file 0x%x no longer valid\n", self, file);
      break;
    }
    if (fm.getFileSession(file) == 0) {
      if (ftpDbg(kFtpDebug, kFtpThreads)) debugMsg(RWFTP_TAG ": ftt(0x%llx) file 0x%x session is NULL\n", self, file);
      break;
    }
    if (state_ == kIdle) {
      // The request stays queued, and its caller waits for it, while it is
      // looked at here.
      RwFtpReqsAndResps* r = fm.getRequest(file);
      uint64_t end = 0;
      // If the completed upload ended at 5000, a write at 5000 goes on to resumeWrite(5000), while
      // one at 0 or 6000 is refused. The state stays kIdle after a refusal, so the loop goes on
      // looking for a request.
      if (r && r->type == kFtpWriteReq && fm.continuation(file, &end) && r->getOffset() != end) {
        // A completed upload can only be continued where it ends: a write
        // elsewhere would land at the wrong place, or start the file anew.
        errorMsg(RWFTP_TAG ": file 0x%x id:%u, offset doesn't match %llu(0x%llx) vs %llu(0x%llx)\n", file, r->number,
                 static_cast<unsigned long long>(r->getOffset()), static_cast<unsigned long long>(r->getOffset()),
                 static_cast<unsigned long long>(end), static_cast<unsigned long long>(end));
        // Freed before the answer, because the waiting caller may return once it has its answer
        // and take the request's frame with it.
        r->cleanup();
        fm.answerRequest(file, r, rwFtpBadParams, 0);
        r = nullptr;
      }
      // The request found here fixes the start of the transfer. Later ones are picked up by the
      // callbacks while curl_easy_perform is running.
      if (r) {
        if (r->type == kFtpReadReq)
          r->offset ? resumeRead(r->offset) : beginRead();
        else if (r->type == kFtpWriteReq)
          r->getOffset() ? resumeWrite(r->getOffset()) : beginWrite();
      }
    }
    State s = state_;
    if (s == kReading || s == kWriting) {
      // Blocks until the transfer is over. The callbacks get the address of file_, a member of
      // this task, so the task must outlive the call.
      if (curlConnection* c = fm.getFileConnection(file)) c->transferFile(self, &file_, offset_, s == kWriting);
      break;
    }
    if (s == kStopped) break;
    waitMsec(3);
  }
  abort();
  // Comes after transferFile has noted any failure, because waiters in doRwFtpFileReq give up once
  // the file counts as ended.
  fm.markEnded(file);
  if (ftpDbg(kFtpDebug, kFtpThreads)) debugMsg(RWFTP_TAG ": ftt(0x%llx) file 0x%x complete\n", self, file);
}

// ---- The transfer ------------------------------------------------------------

bool curlConnection::transferFile(unsigned long long threadId, uint32_t* file, uint64_t offset, bool upload) {
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  std::string url, path;
  bool haveUrl = fm.getConnectionURL(*file, &url);
  bool havePath = fm.getFilePath(*file, &path);
  bool cwd = fm.allowCWD(*file);
  char const* direction = upload ? "upload" : "download";
  if (ftpDbg(kFtpDebug, kFtpTransfers))
    debugMsg(RWFTP_TAG ": ftt(0x%llx) file 0x%x %s url is %s, path %s\n", threadId, *file, direction,
             haveUrl ? url.c_str() : "<NULL>", havePath ? path.c_str() : "<NULL>");
  if (!haveUrl || !havePath) return false;
  // rwFtp_CheckForRequest compares a write's offset with the file manager's. An upload resumed at
  // 8192 must therefore be known there as starting at 8192, or its first write would not match.
  if (offset) fm.setOffset(*file, offset);
  std::string fileUrl = ftpFileUrl(url.c_str(), path.c_str());
  // The lock is held only while the handle is set up and claimed. libcurl's
  // callbacks go to the file manager, whose lock comes before this one, so
  // the transfer itself runs without it; the claim keeps the handle alive
  // until the transfer gives it back (closeConnection waits for that).
  FtpRankedLock hold(lock_, kRankConnection);
  // A handle serves one transfer at a time; a second caller is turned away before any option is
  // changed.
  if (!handle_ || transferring_) return false;
  CURL* handle = handle_;
  if (ftpDbg(kFtpConnections))
    debugMsg(RWFTP_TAG ": %s file:0x%x @ %llu\n", direction, *file, static_cast<unsigned long long>(offset));
  // The callbacks receive a pointer to the file number and read it on every call, so it must stay
  // valid until curl_easy_perform returns.
  if (upload) {
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, rwFtp_ReadLocal_WriteRemote);
    curl_easy_setopt(handle, CURLOPT_READDATA, static_cast<void*>(file));
  } else {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, rwFtp_WriteLocal_ReadRemote);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(file));
  }
  if (offset && ftpDbg(kFtpDebug))
    debugMsg(RWFTP_TAG ": resuming file transfer @ %llu\n", static_cast<unsigned long long>(offset));
  // An upload with a resume offset continues the remote file (APPE); no
  // seek callback is set, so libcurl sends the stream from its first byte.
  // Set every time: a handle used again keeps the offset of its last use.
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, cwd ? static_cast<long>(CURLFTPMETHOD_MULTICWD)
                                                       : static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(handle, CURLOPT_UPLOAD, upload ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, ftpDbg(kFtpVerboseStream) ? 1L : 0L);
  // libcurl keeps its own copy of the string, so fileUrl is not needed by the handle afterwards.
  curl_easy_setopt(handle, CURLOPT_URL, fileUrl.c_str());
  FtpStallWatch watch;
  watch.file = *file;
  watch.limit = std::chrono::milliseconds(rwFtpTimeoutMs());
  // Without this libcurl leaves the progress function uncalled, and a stalled transfer would go
  // unnoticed.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ftpStallCheck);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&watch));
  // Claimed under the lock, so that no other caller can pass the check above between the unlock
  // and the transfer.
  transferring_ = true;
  hold.unlock();

  if (ftpDbg(kFtpTransfers)) debugMsg(RWFTP_TAG ": starting transfer for file:0x%x\n", *file);
  fm.markStarted(*file);
  CURLcode rc = curl_easy_perform(handle);
  // The last reply of the server: after an upload, its verdict on the data.
  long reply = 0;
  // Read while the handle is still claimed, before another transfer could replace the reply code.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
  // watch lives in this frame and the handle outlives it, so the progress calls are switched off
  // and the pointer is taken back before the handle is released.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  if (watch.stalled && rc == CURLE_ABORTED_BY_CALLBACK) rc = CURLE_OPERATION_TIMEDOUT;
  {
    // A scope of its own, so the lock is released again before the file manager is called below;
    // taking the manager's lock under this one would reverse the lock order.
    FtpRankedLock back(lock_, kRankConnection);
    transferring_ = false;
  }
  if (ftpDbg(kFtpTransfers))
    debugMsg(RWFTP_TAG ": ftt(0x%llx) %s file 0x%x complete, %s\n", threadId, direction, *file, curl_easy_strerror(rc));
  if (rc != CURLE_OK) {
    rwFtpError_t const outcome = transferOutcome(rc, reply);
    errorMsg(RWFTP_TAG ": ftt(0x%llx) file 0x%x %s %s Error(%u):\t%s, reply %ld: %s\n", threadId, *file, path.c_str(),
             direction, static_cast<unsigned>(rc), curl_easy_strerror(rc), reply, rwFtpErrorString(outcome));
    // Kept for the close (or a waited flush), which answers it: the failure
    // often comes after the last write was answered.
    fm.noteOutcome(*file, outcome);
    // The outcome is noted before the answer goes out, because rwFtpWriteFileAt asks for it as
    // soon as it wakes and returns it in place of the general rwFtpTransferFailed.
    if (RwFtpReqsAndResps* r = fm.getRequest(*file)) {
      r->pendingFail();
      r->cleanup();
      fm.answerRequest(*file, r, outcome, 0);
    }
    fm.abort(*file);
  }
  return rc == CURLE_OK;
}

// Takes the request at the head one step further per call: answer it, refuse it or stage its next
// piece. The callbacks call it repeatedly, so it returns instead of waiting.
void rwFtp_CheckForRequest(uint32_t file) {
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  // This check keeps answers from going out early. If 250 bytes are staged and libcurl takes 100
  // at a time, the second callback already books all 250 as sent, yet 150 are still cached. The
  // request is answered in the fourth call, after 100, 100 and 50 have gone.
  if (fm.cachedDataSize2(file) != 0) return;
  RwFtpReqsAndResps* r = fm.getRequest(file);
  if (!r) return;
  if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file 0x%x data avalible\n", file);
  // Answered at once, so the caller does not have to sit out its timeout.
  if (r->type != kFtpWriteReq) {
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": Unhandled request %u\n", r->type);
    fm.answerRequest(file, r, rwFtpNotImplemented, 0);
    return;
  }
  if (r->isPending()) {
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": request %u pending\n", r->number);
    return;
  }
  // Also the way out for an empty write: with no buffer or a size of 0 it is answered as done
  // without anything being staged.
  if (!r->buffer || r->size == 0 || static_cast<uint32_t>(r->sent) >= r->size) {
    r->cleanup();
    fm.answerRequest(file, r, rwFtpOk, r->size);
    if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": request %u done\n", r->number);
    return;
  }
  uint64_t current = fm.currOffset(file);
  if (current != r->getOffset()) {
    // The upload is one stream: data for another offset would land right
    // behind the previous data. Refuse the write instead; its caller closes
    // the file, which keeps what went before.
    errorMsg(RWFTP_TAG ": file 0x%x id:%u, offset doesn't match %llu(0x%llx) vs %llu(0x%llx)\n", file, r->number,
             static_cast<unsigned long long>(r->getOffset()), static_cast<unsigned long long>(r->getOffset()),
             static_cast<unsigned long long>(current), static_cast<unsigned long long>(current));
    r->cleanup();
    fm.answerRequest(file, r, rwFtpBadParams, 0);
    return;
  }
  if (ftpDbg(kFtpMsgs))
    debugMsg(RWFTP_TAG ": file 0x%x id:%u ofst:%llu, sz:%u obsz:%i\n", file, r->number,
             static_cast<unsigned long long>(r->getOffset()), r->size, obufSize(r->buffer));
  uint32_t room = kFtpStagingMax - fm.cachedDataSize2(file);
  uint32_t rest = r->size - static_cast<uint32_t>(r->sent);
  bool staged;
  // A write larger than the staging space goes in pieces. With 250 bytes and a space of 100,
  // successive calls stage 100 from 0, 100 from 100 and the last 50 from 200.
  if (rest > room) {
    staged = fm.addToCache2(file, r->buffer, static_cast<uint32_t>(r->sent), room);
    if (staged)
      r->pendingWrite(room);
    else
      errorMsg(RWFTP_TAG ": unable to add to cache\n");
  } else {
    // What is booked as pending is rest, so the count must agree with what this call puts into the
    // cache.
    staged = fm.addToCache2(file, r->buffer, static_cast<uint32_t>(r->sent), 0xFFFFFFFFu);
    if (staged)
      r->pendingWrite(rest);
    else
      errorMsg(RWFTP_TAG ": unable to add remaing data to cache\n");
  }
  fm.ID(file, &r->number);
  if (!staged) {
    r->cleanup();
    fm.answerRequest(file, r, rwFtpTransferFailed, 0);
  }
}

// A return of 0 tells libcurl that the upload is complete. While the file is still open for writes
// the callback therefore blocks until there is data, however long the writer takes.
size_t rwFtp_ReadLocal_WriteRemote(char* destination, size_t size, size_t count, void* userData) {
  uint32_t file = *static_cast<uint32_t*>(userData);
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  // libcurl asking again means it took what was staged for it before.
  if (RwFtpReqsAndResps* r = fm.getRequest(file)) r->pendingComplete();
  size_t offered = size * count;
  // The cache counts in 32 bits: an offer of 5000000000 bytes is cut to 4294967295 here instead of
  // wrapping to a small number.
  uint32_t capacity = offered > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(offered);
  unsigned waits = 0;
  for (;;) {
    if (fm.done(file)) {
      if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file 0x%x write is done\n", file);
      break;
    }
    if (!fm.isValidFile(file)) {
      if (ftpDbg(kFtpDebug, kFtpSessions)) debugMsg(RWFTP_TAG ": file 0x%x no longer valid\n", file);
      break;
    }
    if (fm.cachedDataSize2(file)) {
      uint32_t n = fm.fillBufferCache2(file, destination, capacity);
      // Moves the file's offset along with the stream: from 1000, a piece of 100 makes it 1100,
      // where the next piece has to start.
      fm.writeBytes(file, n);
      // Restarts the stall limit, so the time spent waiting for the writer does not count against
      // the network.
      fm.markActive(file);
      if (ftpDbg(kFtpTransfers)) {
        unsigned long long at = fm.currOffset(file);
        debugMsg(RWFTP_TAG ": f:0x%x(%u) %u/%u @ %llu nO:%llu wc:%u\n", file, fm.ID(file, nullptr), n, capacity, at, at,
                 waits);
      }
      return n;
    }
    rwFtp_CheckForRequest(file);
    if (!fm.done(file) && fm.cachedDataSize2(file) == 0) {
      waitMsec(3);
      ++waits;
    }
  }
  // The server's final reply is still to come; it gets the full limit, counted from here.
  fm.markActive(file);
  if (ftpDbg(kFtpInfo, kFtpTransfers)) infoMsg(RWFTP_TAG ": file 0x%x transfer stopping\n", file);
  return 0;
}

size_t rwFtp_WriteLocal_ReadRemote(char* data, size_t size, size_t count, void* userData) {
  uint32_t file = *static_cast<uint32_t*>(userData);
  FtpClntCurlFileManager& fm = FtpClntCurlFileManager::instance();
  if (ftpDbg(kFtpDebug))
    debugMsg(RWFTP_TAG ": file 0x%p needs to write %llu bytes\n", userData, static_cast<unsigned long long>(size * count));
  memset(data, 0, size * count);
  if (RwFtpReqsAndResps* r = fm.getRequest(file)) r->pendingComplete();
  for (;;) {
    if (fm.done(file)) {
      if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file 0x%x read is done\n", file);
      break;
    }
    if (!fm.isValidFile(file)) {
      if (ftpDbg(kFtpDebug)) debugMsg(RWFTP_TAG ": file 0x%x no longer valid\n", file);
      break;
    }
    rwFtp_CheckForRequest(file);
    if (!fm.done(file)) waitMsec(3);
  }
  if (ftpDbg(kFtpInfo)) infoMsg(RWFTP_TAG ": file 0x%x transfer stopping\n", file);
  // Differs from the size of a non-empty block, which makes libcurl end the download with a write
  // error.
  return 0;
}
