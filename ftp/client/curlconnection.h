// A session's libcurl handle (server URL, login, time-outs) and the
// connections made from it: the session's command connection, over which
// the client writes FTP commands and reads their replies itself, and one
// connection per open file that carries the file's transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/client/fileinfocache.h"
#include "ftp/client/ftpclientint.h"

typedef void CURL;

class curlSession {
public:
  // Any argument but url may be null. Failures leave a session whose later
  // steps fail; they are logged.
  curlSession(char const* url, char const* port, char const* domain, char const* user, char const* password);
  ~curlSession();
  curlSession(curlSession const&) = delete;
  curlSession& operator=(curlSession const&) = delete;

  CURL* handle() const { return handle_; }
  char const* getSessionUrl() const { return url_.c_str(); }


private:
  CURL* handle_ = nullptr;
  std::string url_;
};

class curlConnection {
public:
  explicit curlConnection(curlSession* session);
  ~curlConnection();
  curlConnection(curlConnection const&) = delete;
  curlConnection& operator=(curlConnection const&) = delete;

  // The command connection: connect and log in.
  rwFtpError_t openConnection();
  // Frees the handle; waits while a transfer runs on it.
  void closeConnection();
  rwFtpError_t curlSocketConnect(bool takeLock);
  // >0 ready, 0 timed out, <0 failed.
  static int waitOnSocket(long socket, int forReceive, unsigned timeoutMs);
  // Sends "command[ argument]\r\n" and reads its reply into reply.
  rwFtpError_t processCommand(char const* command, char const* argument, char* reply, size_t replySize);

  rwFtpError_t renameFile(char const* from, char const* to);
  rwFtpError_t removeFile(char const* path);
  rwFtpError_t createDir(char const* path);
  rwFtpError_t noOp();
  rwFtpError_t reInit();
  rwFtpError_t getCurrentWorkingDirectory(char* buffer, size_t size);
  rwFtpError_t checkSupportedFeatures();
  rwFtpError_t getFileInfo(char const* path, rwFtpStatInfo_t* stat);
  rwFtpError_t goToFileDir(char const* path);

  // One libcurl transfer of the file on this connection (the file's own).
  bool transferFile(unsigned long long threadId, uint32_t* file, uint64_t offset, bool upload);

  static bool hasDirectories(char const* text);
  // Reply parsers; replies are outside bytes, read within replyLength.
  static rwFtpError_t parseCurlResponse(char const* text, FtpRsp_t* rsp);
  static rwFtpError_t parse_PWD(char const* reply, size_t replyLength, char* buffer, size_t size);
  // features gets bit 0 when the reply names MLST.
  static rwFtpError_t parse_FEAT(char const* reply, size_t replyLength, uint32_t* features);
  static rwFtpError_t parse_MLST(char const* reply, size_t replyLength, rwFtpStatInfo_t* stat);
  // The number of a "213 n" reply (SIZE, MDTM); false for another reply.
  static bool parse_213(char const* reply, size_t replyLength, uint64_t* value);
  static rwFtpError_t curlToRwFtpError(int curlCode);
  // How a transfer ended, from libcurl's code and the server's last reply
  // code: a time-out is rwFtpTimeout, a refusal (reply 400 or more) its
  // reply code, anything else curlToRwFtpError.
  static rwFtpError_t transferOutcome(int curlCode, long reply);

  bool hasHandle() const { return handle_ != nullptr; }
  uint32_t features() const { return features_; }
  bool featuresChecked() const { return featuresChecked_ != 0; }
  fileInfoCache& cache() { return cache_; }

private:
  // File information from SIZE and MDTM (a folder when SIZE fails and CWD
  // succeeds), for a server without MLST.
  rwFtpError_t infoWithoutMlst(char const* path, rwFtpStatInfo_t* stat);
  // Asks libcurl for the live socket: rwFtpOk, rwFtpCurlErr or
  // rwFtpDisconnected (no socket).
  rwFtpError_t activeSocket(long* socket);
  // Throws away whatever is waiting; true when the server has closed the
  // connection.
  bool drain(long socket, char* reply, size_t replySize);
  // Replaces the handle by a fresh copy of it (before connecting again).
  bool renewHandle();
  // Sends all of line; libcurl's code.
  int sendLine(long socket, std::string const& line);

  CURL* handle_ = nullptr;
  std::string url_;
  uint32_t featuresChecked_ = 0;
  uint32_t features_ = 0;
  fileInfoCache cache_;
  // Set, under lock_, while a libcurl transfer runs on handle_ without the
  // lock: the handle is the transfer's until it is cleared.
  bool transferring_ = false;
  VexmarPosix::JMutex lock_;
};

// The URL of a file: the session's URL and the path, whose bytes outside
// the URL's plain characters are percent-encoded.
std::string ftpFileUrl(char const* sessionUrl, char const* path);
