// Transfer requests and the per-file transfer thread. A writer builds a
// request in its own frame, queues it on the file and waits for the answer;
// the file's thread runs the file's one libcurl transfer, whose upload
// callback stages each queued write into the staging buffer and answers it
// once all of its bytes are handed to libcurl.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/locks.h"
#include "foundation/thread.h"
#include "ftp/client/ftpclientint.h"

enum : uint32_t { kFtpReadReq = 0x1001, kFtpWriteReq = 0x1002 };

// A request, rewritten in place into its answer by the transfer thread.
struct RwFtpReqsAndResps {
  // Header.
  uint32_t type = 0;
  uint32_t sequence = 0;
  uint32_t length = 0;
  // Answer.
  rwFtpError_t result = 0;
  uint32_t count = 0;
  // Write: bytes handed to libcurl, and staged but not yet taken.
  int32_t sent = 0;
  uint32_t pending = 0;
  uint64_t offset = 0;
  uint32_t file = 0;
  vendrix_OBUF* buffer = nullptr;  // owned
  uint32_t size = 0;
  uint32_t number = 0;
  // Read.
  uint32_t value = 0;

  uint32_t init(uint32_t kind);
  uint64_t getOffset() const { return offset + static_cast<uint64_t>(sent); }
  void setOffset(uint64_t o) {
    offset = o;
    sent = 0;
    pending = 0;
  }
  void pendingWrite(uint32_t n) { pending += n; }
  void pendingComplete();
  void pendingFail();
  bool isPending() const { return pending != 0; }
  void cleanup();
  void answer(rwFtpError_t r, uint32_t c) {
    result = r;
    count = c;
  }
};

// Hands request to the file's transfer thread and waits at most timeout ms
// for its answer, which goes to *response.
rwFtpError_t doRwFtpFileReq(uint32_t file, RwFtpReqsAndResps* request, uint32_t sequence,
                            RwFtpReqsAndResps** response, rwFtpTimeout_t timeout);

class FtpTaskThread {
public:
  FtpTaskThread();
  virtual ~FtpTaskThread();
  FtpTaskThread(FtpTaskThread const&) = delete;
  FtpTaskThread& operator=(FtpTaskThread const&) = delete;

  bool start(uint32_t file);
  // Ends the task and waits for its thread (without limit for 0).
  bool finish(unsigned timeoutMs);
  virtual bool isDone();
  bool isDoneLocked();
  virtual void abort() { abort_ = true; }
  unsigned long long f_thread_self() const { return reinterpret_cast<uintptr_t>(thread_.get()); }

protected:
  virtual void ThreadMain() {}
  void threadEntry() { ThreadMain(); }

  std::atomic<rwFtpError_t> status_{0};
  std::atomic<bool> abort_{false};
  uint32_t file_ = 0;
  uint32_t run_ = 1;
  std::unique_ptr<BaseThread> thread_;
  VexmarPosix::JMutex lock_;
};

class FtpTransferTask : public FtpTaskThread {
public:
  enum State : uint32_t { kStopped = 0, kIdle = 1, kReading = 2, kWriting = 3 };

  FtpTransferTask() {}
  bool isDone() override;
  void abort() override;
  bool beginRead() { return resumeRead(0); }
  bool resumeRead(uint64_t offset);
  bool beginWrite() { return resumeWrite(0); }
  bool resumeWrite(uint64_t offset);
  State state() const { return state_; }
  uint32_t* fileSlot() { return &file_; }

protected:
  void ThreadMain() override;
  void ftpFile_threadfunc(uint32_t file);

private:
  std::atomic<State> state_{kIdle};
  uint64_t offset_ = 0;
};

// The libcurl callbacks and the serving of the head request.
size_t rwFtp_ReadLocal_WriteRemote(char* destination, size_t size, size_t count, void* userData);
size_t rwFtp_WriteLocal_ReadRemote(char* data, size_t size, size_t count, void* userData);
void rwFtp_CheckForRequest(uint32_t file);
