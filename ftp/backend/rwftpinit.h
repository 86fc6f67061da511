// The FTP back end's factories: BufferedIORwFtpInit hands "ftp" and "ipv"
// paths of the buffered I/O registry to BufferedIORwFtp and answers the
// path operations (information, remove, rename, exists, mkdir);
// DirectoryIORwFtpInit does the same for the directory registry with
// DirectoryIORwFtp. Both register when the library is loaded.
//
// Every path operation borrows a shared session (BufferedIORwFtpSessionManager)
// for one client call with the URL's server path, and drops the session
// when the client no longer knows it (rwFtpBadHandle). Paths are shown in
// log lines with the password masked.
#pragma once

#include <cstdint>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/directoryio.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"
#include "ftp/client/rwftpclient.h"

// The type name of the back end's files and directories.
extern char const kRwFtpType[];

// The empty function whose reference keeps this back end, and so its
// registrations, in a static link; the media framework's anchor calls it.
void _rwFtpInit();

class BufferedIORwFtpInit : public BufferedIOInit, public SingletonHelper<BufferedIORwFtpInit> {
public:
  static BufferedIORwFtpInit* singleton();

  bool isValidFilename(char const* path) const override;
  char const* getType() const override { return kRwFtpType; }
  // Frees the path table.
  void osShutdown() override;
  BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                     BufferedIO::CachePolicy policy) override;
  // False only without a session; a failed client call leaves info as given.
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) override;
  bool remove(char const* path, OsPathId id, int* error) override;
  bool rename(char const* path, OsPathId id, char const* newPath, int* error) override;
  // True at once for a path open through this back end.
  bool exists(char const* path) override;
  char const* filePart(char const* path) override;
  char const* getAbsolutePath(char const* path) override { return path; }
  bool mkdir(char const* path);

  // The scheme test shared with the directory factory.
  static bool validPath(char const* path);
  // A session for the path's server account, 0 when none.
  static uint32_t getSession(char const* path);
  // With close, the manager closes the session (when the client agrees).
  static bool releaseSession(uint32_t session, bool close);
  // The borrowing rule: a session for path, one call(session, serverPath),
  // the session released (closed on rwFtpBadHandle). False without a
  // session; the call's result in result.
  template <class Call> static bool borrow(char const* path, Call call, rwFtpError_t& result) {
    uint32_t session = 0;
    char const* serverPath = nullptr;
    if (!borrowBegin(path, session, serverPath)) return false;
    result = call(session, serverPath);
    borrowEnd(session, result);
    return true;
  }

  bool initCb();

private:
  friend class SingletonHelper<BufferedIORwFtpInit>;
  BufferedIORwFtpInit();
  // serverPath points into a per-thread buffer valid until the next call.
  static bool borrowBegin(char const* path, uint32_t& session, char const*& serverPath);
  static void borrowEnd(uint32_t session, rwFtpError_t result);

  Subsystem::Signals<BufferedIORwFtpInit> signals;
};

class DirectoryIORwFtpInit : public DirectoryIOInit, public SingletonHelper<DirectoryIORwFtpInit> {
public:
  static DirectoryIORwFtpInit* singleton();

  bool isValidFilename(char const* path) const override { return BufferedIORwFtpInit::validPath(path); }
  char const* getType() const override { return kRwFtpType; }
  DirectoryIO* create() override;
  bool mkdir(char const* path) override;
  // Not offered: false after a consistency report.
  bool rmdir(char const* path, int* err) override;
  // 0 when unknown (the client does not report space).
  unsigned long long getTotalSpace(char const* path) override;
  unsigned long long getAvailableSpace(char const* path) override;

private:
  friend class SingletonHelper<DirectoryIORwFtpInit>;
  DirectoryIORwFtpInit();
  unsigned long long space(char const* path, bool total);
};

// An open directory on an FTP server. The client lists no directories, so
// opening fails; the shape stands for a client that does.
class DirectoryIORwFtp : public DirectoryIONoPathId {
public:
  static constexpr unsigned kPathTextSize = 256;

  DirectoryIORwFtp() {}
  ~DirectoryIORwFtp() override;
  bool osOpenDir(char const* path) override;
  bool osOpenDir(OsPathId id) override;
  void osCloseDir() override;
  bool osReadDir(FsDirectoryIO::Info& entry) override;
  AutoPtr<char> osGetPath() const override;
};
