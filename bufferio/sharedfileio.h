// A file object made of a writer, opened with the caller's mode, and a
// read-only reader on the same path. In mode "rw" every read goes through
// the reader, so that reading a file being written uses a buffered file of
// its own; in the other modes the writer serves reads too. The two share one
// offset, kept here under its own lock.
#pragma once

#include "bufferio/fsfileio.h"
#include "foundation/locks.h"

// Presents two buffered files as one object behind the common file interface. The mode decides at
// each read which member answers, through getReadFp, so callers need not know that there are two.
// Objects are built on a path, opened, used and closed; the destructor closes as well. The offset
// belongs to this object and not to either member, which are given explicit positions for the
// transfers that use it.
class SharedFileIO : public BasicFileIO {
public:
  SharedFileIO(char const* context, char const* path, Mode mode);
  SharedFileIO(char const* context, OsPathId id, Mode mode);
  ~SharedFileIO() override;

  bool open() override;
  int read(void* buf, int n) override;
  int read(unsigned long long offset, void* buf, int n) override;
  int readItemStart(unsigned long long offset, void* buf, int n, unsigned long long itemEnd) override;
  bool ping(unsigned long long offset, unsigned int length) override;
  int write(void const* buf, int n) override;
  int write(unsigned long long offset, void const* buf, int n) override;
  void close() override;
  int flush(bool wait) override;
  void flush(FlushReq const& req) override;
  int purge(bool b) override;
  long long seek(long long delta, SeekType t) override;
  unsigned long long getOffset() const override;
  bool truncate(unsigned long long size) override;
  bool rename(char const* newPath) override;
  void setPath(char const* path) override;
  bool setPath(OsPathId id) override;
  bool setProtection(bool p) override;
  // Private caches are refused, and getUsePrivateCaches gives the matching answer.
  bool setUsePrivateCaches(bool) override { return false; }
  bool remove() override;
  // Accepted and ignored, whereas the other advice overloads are passed to both members.
  void advise(SystemState) override {}
  // The value is dropped, so getDiagnostic reports noDiagnostic whatever was set.
  void setDiagnostic(Diagnostic) override {}
  Diagnostic getDiagnostic() const override { return noDiagnostic; }
  bool setWriteL2R(bool b) override;
  unsigned addCacheBlock() override;
  unsigned setCacheBlockCount(unsigned int n) override;
  unsigned getMinCacheBlocks() const override;
  unsigned getMaxCacheSize() const override;
  unsigned getCacheBlockSize() const override;
  unsigned getCacheBlockCount() const override;
  unsigned getTotalOccupancy() const override;
  unsigned getDirtyOccupancy() const override;
  int peekWriteError() const override;
  void setLookAhead(unsigned int n) override;
  bool setLookAhead(unsigned int a, unsigned int b) override;
  bool read(ReadReq const& req) override;
  bool write(unsigned long long offset, vendrix_OBUF* ob) override;
  bool validateWriteFromSrc(BasicFileIO& source) override;
  bool writeFrom(BasicFileIO& source, unsigned long long srcOffset, unsigned long long dstOffset,
                 int length) override;
  void advise(SizeAdvice a) override;
  void advise(CacheAdvice a) override;
  void advise(PrioAdvice a) override;
  void advise(CacheFillAdvice a) override;
  Info getInfo() const override;
  IoOpSummary getIoOpSummary() const override;
  FileType getType() const override;
  bool isOpen() const override;
  long long size() const override;
  unsigned long long offset() const override;
  bool exists() const override;
  bool getProtection(bool& p) const override;
  bool getUsePrivateCaches() const override { return false; }
  long long getModTime() const override;
  long long getCreateTime() const override;
  unsigned long long getVersion() const override;
  OsFileRec getOsFd() const override;
  OsPathId getPathId() const override;
  char const* getPath() const override;
  char const* getAbsolutePath() const override;
  AutoPtr<char> toString() const override;
  BasicFileIO* clone(char const* path) const override;

  virtual void flushFsCache();
  virtual bool getUserData(UserData& ud) const;
  virtual bool setUserData(UserData const& ud) const;
  virtual OsFileRec getReadOsFd() const;
  virtual OsFileRec getWriteOsFd() const;

private:
  // The single place that routes reads. The const overload must keep the same test, or the getters
  // would describe a different file from the one being read.
  FsFileIO& getReadFp() { return mode == rw ? reader : writer; }
  FsFileIO const& getReadFp() const { return mode == rw ? reader : writer; }

  // Declared before the reader, so it is built first and destroyed last.
  FsFileIO writer;
  FsFileIO reader;
  // Position of the next sequential read or write, counted in bytes from the start of the file.
  // Change it only while holding lock.
  unsigned long long curOffset = 0;
  // Guards curOffset and is mutable so that the const getOffset can take it. Methods that already
  // hold it use curOffset directly instead of calling getOffset.
  mutable VexmarPosix::JMutex lock;
};
