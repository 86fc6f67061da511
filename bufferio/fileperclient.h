// One media file as several clients see it: a single writable file object
// shared by everything that writes, plus one read-only file object per
// reading client, each opened on demand on the same identity. A client is
// known by the address of its FileIoClientRec only; null stands for no
// particular client, and the writable handle is filed under it.
#pragma once

#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/diagnostics.h"
#include "foundation/locks.h"

class FileIoClientRec;
class FilePerClientImpl;

class FilePerClient {
public:
  FilePerClient();
  FilePerClient(FilePerClient const& other);
  FilePerClient& operator=(FilePerClient const& other);
  ~FilePerClient();

  // Always a file object; it opens itself on first use, and a failed open
  // shows in that read or write.
  AutoRefPtr<BasicFileIO> getWriteFp();
  AutoRefPtr<BasicFileIO> getReadFp(FileIoClientRec* client);
  // The same for an owner whose own lock is held now and is held by every
  // change of this object's handles: a handle the client has is found
  // without taking this object's mutex as well.
  AutoRefPtr<BasicFileIO> getReadFpOwnerLocked(FileIoClientRec* client);
  int write(unsigned long long offset, void const* buf, int len);
  int read(unsigned long long offset, void* buf, int len, FileIoClientRec* client);
  bool setFp(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client);
  bool inheritFileHandles(FilePerClient const& other);
  // Closes the client's handles, releasing outer (the caller's lock) around
  // every close; true when outer was released and re-taken.
  bool close(FileIoClientRec* client, VexmarPosix::JMutex* outer);

  bool isOpen(FileIoClientRec* client, bool writable);
  unsigned getTotalOccupancy(FileIoClientRec* client, bool writable);
  unsigned getMaxCacheSize(FileIoClientRec* client, bool writable);
  unsigned getDirtyOccupancy();
  int getNumOpenFiles(FileIoClientRec* client);
  bool hasClient();
  unsigned getNumFiles() const;
  long long getFileSize();
  unsigned long long getVersion();
  AutoPtr<char> toString(FileIoClientRec* client);
  AutoPtr<char> toString() const;

  void advise(BasicIOTypes::SizeAdvice a);
  void advise(BasicIOTypes::CacheAdvice a);
  void disableLowLevelMessages();
  void setReadOnly();
  void flush();
  void purge();

  char const* getPath() const;
  OsPathId getPathId() const;
  bool rename(char const* newPath);
  bool exists() const;
  bool remove();
  bool getProtection(bool& p) const;
  BasicIOTypes::SizeAdvice getSizeAdvice();
  void setPath(char const* path);

private:
  FilePerClientImpl* impl;
};
