// The FTP client's two process-wide managers: the sessions (one login each,
// with its libcurl handle and its command connection) and the open files
// (each with its own transfer connection, transfer thread, request and
// answer queues and staging buffer). Both hand out the identifiers of the C
// interface and do everything under their own lock; the file manager's lock
// comes before the session manager's.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/singleton.h"
#include "ftp/client/curlconnection.h"
#include "ftp/client/ftpclientint.h"

struct RwFtpReqsAndResps;
class FtpTransferTask;

class FtpClntCurlSessionManager {
public:
  static FtpClntCurlSessionManager& instance();

  struct sessionManagerValue_t {
    sessionManagerValue_t(char const* protocol, char const* url, char const* port, char const* domain,
                          char const* user, char const* password);
    ~sessionManagerValue_t();
    curlSession* getSessionInfo() { return session.get(); }
    curlConnection* getSessionConnection() { return connection.get(); }
    unsigned openFileCount() const { return static_cast<unsigned>(files.size()); }
    bool closeSession();

    std::unique_ptr<curlSession> session;
    std::unique_ptr<curlConnection> connection;
    std::string protocol;
    std::set<uint32_t> files;
  };

  bool addSession(char const* protocol, char const* host, char const* port, char const* domain, char const* user,
                  char const* password, uint32_t flags, uint32_t* id);
  rwFtpError_t openSession(uint32_t id);
  // True when the session is gone afterwards, false while files are open.
  bool closeSession(uint32_t id);
  rwFtpError_t renameFile(uint32_t id, char const* from, char const* to);
  rwFtpError_t removeFile(uint32_t id, char const* path);
  rwFtpError_t makeDir(uint32_t id, char const* path);
  rwFtpError_t getFileInfo(uint32_t id, char const* path, rwFtpStatInfo_t* stat);
  // Copies: "" / false for an unknown session.
  bool getURL(uint32_t id, std::string* url);
  bool getSessionProtocol(uint32_t id, std::string* protocol);
  // A new connection from the session's configured handle, made under the
  // lock (null for an unknown session).
  std::unique_ptr<curlConnection> newFileConnection(uint32_t id);
  bool isValidSession(uint32_t id);
  rwFtpError_t sessionAddFile(uint32_t id, uint32_t file);
  rwFtpError_t sessionRemoveFile(uint32_t id, uint32_t file);
  unsigned sessionCount();

private:
  friend class SingletonHelper<FtpClntCurlSessionManager>;
  FtpClntCurlSessionManager();
  static FtpClntCurlSessionManager* s_instance;

  VexmarPosix::JMutex lock_;
  std::map<uint32_t, std::unique_ptr<sessionManagerValue_t>> sessions_;
  uint32_t counter_ = 0;
};

class FtpClntCurlFileManager {
public:
  static FtpClntCurlFileManager& instance();

  struct fileManagerMsg_t {
    uint32_t msgId;
    RwFtpReqsAndResps* msg;
  };

  struct fileManagerValue_t {
    fileManagerValue_t(uint32_t session, std::unique_ptr<curlConnection> connection, char const* path);
    ~fileManagerValue_t();

    uint32_t session;
    std::unique_ptr<curlConnection> connection;
    std::string path;
    std::unique_ptr<FtpTransferTask> task;
    std::deque<fileManagerMsg_t> requests;
    std::deque<fileManagerMsg_t> responses;
    uint64_t bytesWritten = 0;
    uint64_t currentOffset = 0;
    uint64_t nextOffset = 0;
    bool done = false;
    // Set by the one close that takes the file apart; a second close of the
    // same file finds it set and leaves the task to the first.
    bool closing = false;
    std::unique_ptr<uint8_t[]> staging;
    uint32_t staged = 0;
    uint32_t requestNumber = 0;
    // How the file's uploads went: the first failure (a libcurl failure or
    // the server's refusal, its final reply included), else rwFtpOk.
    rwFtpError_t outcome = rwFtpOk;
    // A transfer began since the open or the last completed upload.
    bool started = false;
    // The transfer thread has left.
    bool ended = false;
    // When the upload callback last handed data (or the data's end) to
    // libcurl: a writer that pauses is not a stalled transfer.
    std::chrono::steady_clock::time_point active{};
    // After a completed upload: where the remote file ends, the only offset
    // a later write may start from (it appends).
    bool continued = false;
    uint64_t continuesAt = 0;
  };

  bool addFile(uint32_t session, uint32_t* id, char const* path);
  // False when the file is unknown or another close already owns it; then
  // *alreadyClosing (if given) tells the second case.
  // *outcome (if given) gets how the file's upload ended.
  bool removeFileSession(uint32_t file, bool* alreadyClosing = nullptr, rwFtpError_t* outcome = nullptr);
  // Completes the upload under way (the server's final reply included) and
  // readies the file for a later write, which continues the remote file:
  // how the upload went.
  rwFtpError_t completeUpload(uint32_t file);
  // The transfer thread's notes.
  void noteOutcome(uint32_t file, rwFtpError_t outcome);
  void markStarted(uint32_t file);
  void markEnded(uint32_t file);
  rwFtpError_t outcome(uint32_t file);
  // Whether the file's transfer thread has left (true for an unknown file).
  bool ended(uint32_t file);
  void markActive(uint32_t file);
  // Whether an upload of the file was completed before, and where the
  // remote file ends then.
  bool continuation(uint32_t file, uint64_t* at);
  std::chrono::steady_clock::time_point lastActive(uint32_t file);
  bool isValidFile(uint32_t file);
  bool done(uint32_t file);
  bool abort(uint32_t file);
  uint32_t getFileSession(uint32_t file);
  bool getFilePath(uint32_t file, std::string* path);
  curlConnection* getFileConnection(uint32_t file);
  bool getConnectionURL(uint32_t file, std::string* url);
  bool allowCWD(uint32_t file);
  FtpTransferTask* getTask(uint32_t file);

  bool addRequest(uint32_t file, RwFtpReqsAndResps* request);
  RwFtpReqsAndResps* getRequest(uint32_t file);
  bool removeRequest(uint32_t file);
  bool addResponse(uint32_t file, RwFtpReqsAndResps* response);
  RwFtpReqsAndResps* getResponse(uint32_t file);
  bool removeResponse(uint32_t file);
  // Turns the head request into its answer and moves it to the answer
  // queue, in one step; false when request is not the head.
  bool answerRequest(uint32_t file, RwFtpReqsAndResps* request, rwFtpError_t result, uint32_t count);

  bool setOffset(uint32_t file, uint64_t offset);
  uint64_t currOffset(uint32_t file);
  void writeBytes(uint32_t file, uint32_t count);
  uint32_t ID(uint32_t file, uint32_t const* newNumber);

  // The staging buffer.
  uint32_t cachedDataSize2(uint32_t file);
  uint32_t cachedDataSizeMax(uint32_t file);
  bool addToCache2(uint32_t file, vendrix_OBUF* buffer, uint32_t offset, uint32_t length);
  uint32_t fillBufferCache2(uint32_t file, void* destination, uint32_t capacity);
  // Copies length bytes of buffer from byte skip on into destination.
  static bool copyOutAt(vendrix_OBUF* buffer, void* destination, uint32_t skip, uint32_t length);
  // The staged bytes (tests).
  std::string stagedBytes(uint32_t file);

  unsigned fileCount();

private:
  friend class SingletonHelper<FtpClntCurlFileManager>;
  FtpClntCurlFileManager();
  static FtpClntCurlFileManager* s_instance;
  fileManagerValue_t* find(uint32_t file);

  VexmarPosix::JMutex lock_;
  std::map<uint32_t, std::unique_ptr<fileManagerValue_t>> files_;
  uint32_t counter_ = 0;
  uint32_t requestCounter_ = 0;
  uint32_t responseCounter_ = 0;
};
