// The file-system file: the concrete file object of the library.
//
// An FsFileIO opens nothing until its first operation; then it asks the
// buffered I/O registry for a shared, cached file, by identity when one is
// known and by path otherwise, and holds one reference on it until it
// closes. It keeps its own offset and one recursive lock, remembers the
// cache settings and applies them to every buffered file it opens, reopens
// after the storage system asked all files to, and sums the I/O counters of
// all buffered files it used. Its static members ask about, remove, rename
// and copy files by path or identity.
#pragma once

#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"

class FsFileIOImplCommon;

class FsFileIO : public BasicFileIO {
public:
  typedef BridgeHook<Change const&, bool> ChangeHook;
  using BasicFileIO::addCb;
  using BasicFileIO::removeCb;

  FsFileIO(char const* context, char const* path, Mode mode);
  FsFileIO(char const* context, OsPathId id, Mode mode);
  ~FsFileIO() override;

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
  bool setUsePrivateCaches(bool) override { return false; }
  bool remove() override;
  void advise(SystemState s) override;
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
  bool setDurableFlushes(bool on) override;
  void setLookAhead(unsigned int n) override;
  bool setLookAhead(unsigned int a, unsigned int b) override;
  bool read(ReadReq const& req) override;
  bool write(unsigned long long offset, vendrix_OBUF* ob) override;
  bool validateWriteFromSrc(BasicFileIO& source) override;
  bool writeFrom(BasicFileIO& source, unsigned long long srcOffset, unsigned long long dstOffset,
                 int length) override;
  void disableLowLevelMessages() override;
  bool lowLevelMessagesDisabled() const override;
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
  SizeAdvice getSizeAdvice(bool settle) override;
  BasicFileIO* clone(char const* path) const override;

  virtual void flushFsCache();
  virtual bool getUserData(UserData& ud) const;
  virtual bool setUserData(UserData const& ud) const;

  // ---- Operations by path and identity ----
  static bool exists(char const* path);
  // A writer of this process knows the size ahead of the disk; 0 for a
  // missing file.
  static long long size(char const* path);
  static bool remove(char const* path);
  static bool rename(char const* from, char const* to);
  static bool copy(char const* from, char const* to);
  static Info getInfo(char const* path);
  static Info getInfo(OsPathId id);
  static FileType getType(char const* path);
  static long long getModTime(char const* path);
  static long long getModTime(OsPathId id);
  static long long getCreateTime(char const* path);
  static unsigned long long getVersion(char const* path);
  static unsigned long long getVersion(OsPathId id);
  static char const* filePart(char const* path);
  static bool getUserData(char const* path, UserData& ud);
  static bool setUserData(char const* path, UserData const& ud);
  static bool getProtection(bool& p, char const* path, OsPathId id);
  static bool setProtection(bool p, char const* path);
  // A time-stamped name under "/tmp/". The name is predictable, so whoever
  // writes the file must create it exclusively and without following
  // symbolic links (O_CREAT|O_EXCL|O_NOFOLLOW).
  static AutoPtr<char> createLogfilePath(char const* name, char const* ext);
  // The folder of those names (a "/" is added when missing); null or empty
  // goes back to "/tmp/". A seam for tests.
  static void setLogDirectory(char const* dir);
  static void setMinChangeCbDelay(unsigned int ms);
  static void addCb(ChangeHook const* hook, PathWatch watch, unsigned long long version);
  static void removeCb(ChangeHook const* hook, OsPathId id);

  // Bytes copied per step by copy().
  static unsigned const copyStep = 131072;

private:
  friend class FsFileIOImplCommon;
  bool sizeAdviceSettled = false;
  FsFileIOImplCommon* impl;
};
