// The abstract, reference-counted file object through which all media code
// reads and writes files.
//
// Read and write with an implicit offset use and advance the object's own
// offset; the forms with an explicit offset set it to the end of the
// transfer. Results of -1 (int) or false report failure.
#pragma once

#include <cstdint>

#include "fileio/basicio.h"
#include <atomic>
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"

class BasicFileIO : public BasicIOTypes {
public:
  // Selects what trace() prints.
  enum TraceCmd { traceStatus = 0, traceFiles = 1, tracePaths = 2 };

  BasicFileIO(char const* context, Mode mode);
  virtual ~BasicFileIO();
  BasicFileIO(BasicFileIO const&) = delete;
  BasicFileIO& operator=(BasicFileIO const&) = delete;

  virtual bool open() = 0;
  virtual int read(void* buf, int n) = 0;
  virtual int read(unsigned long long offset, void* buf, int n) = 0;
  // The first n bytes at offset of an item the caller goes on to read up
  // to itemEnd (a key and length before their value), as read(offset, buf,
  // n) gives them; a file object that brings a small read in with a piece
  // around it may bring the rest of the item in the same system read, and
  // brings nothing around it when itemEnd is no further than the read's
  // end (the read takes the whole item, as a system item's timecode).
  virtual int readItemStart(unsigned long long offset, void* buf, int n, unsigned long long itemEnd) {
    (void)itemEnd;
    return read(offset, buf, n);
  }
  virtual bool ping(unsigned long long offset, unsigned int length) = 0;
  virtual int write(void const* buf, int n) = 0;
  virtual int write(unsigned long long offset, void const* buf, int n) = 0;
  virtual void close() = 0;
  virtual int flush(bool wait) = 0;
  virtual void flush(FlushReq const& req) = 0;
  virtual int purge(bool b) = 0;
  virtual long long seek(long long delta, SeekType t) = 0;
  virtual unsigned long long getOffset() const = 0;
  virtual bool truncate(unsigned long long size) = 0;
  virtual bool rename(char const* newPath) = 0;
  virtual void setPath(char const* path) = 0;
  virtual bool setPath(OsPathId id) = 0;
  virtual bool setProtection(bool p) = 0;
  virtual bool setUsePrivateCaches(bool b) = 0;
  virtual bool remove() = 0;
  virtual void advise(SystemState s) = 0;
  virtual void setDiagnostic(Diagnostic d) = 0;
  virtual Diagnostic getDiagnostic() const = 0;
  virtual bool setWriteL2R(bool b) = 0;
  virtual unsigned addCacheBlock() = 0;
  virtual unsigned setCacheBlockCount(unsigned int n) = 0;
  virtual unsigned getMinCacheBlocks() const = 0;
  virtual unsigned getMaxCacheSize() const = 0;
  virtual unsigned getCacheBlockSize() const = 0;
  virtual unsigned getCacheBlockCount() const = 0;
  virtual unsigned getTotalOccupancy() const = 0;
  virtual unsigned getDirtyOccupancy() const = 0;
  virtual void setLookAhead(unsigned int n) = 0;
  virtual bool setLookAhead(unsigned int a, unsigned int b) = 0;
  virtual bool read(ReadReq const& req);
  virtual bool write(unsigned long long offset, vendrix_OBUF* ob);
  virtual bool validateWriteFromSrc(BasicFileIO& source);
  virtual bool writeFrom(BasicFileIO& source, unsigned long long srcOffset, unsigned long long dstOffset,
                         int length);
  virtual void disableLowLevelMessages() {}
  virtual bool lowLevelMessagesDisabled() const { return false; }
  virtual void advise(SizeAdvice a) { sizeAdvice = a; }
  virtual void advise(CacheAdvice a) { cacheAdvice = a; }
  virtual void advise(PrioAdvice a) { prioAdvice = a; }
  virtual void advise(CacheFillAdvice a) { cacheFillAdvice = a; }
  virtual Info getInfo() const = 0;
  virtual IoOpSummary getIoOpSummary() const = 0;
  virtual FileType getType() const = 0;
  virtual bool isOpen() const = 0;
  virtual long long size() const = 0;
  virtual unsigned long long offset() const = 0;
  virtual bool exists() const = 0;
  virtual bool getProtection(bool& p) const = 0;
  virtual bool getUsePrivateCaches() const = 0;
  virtual long long getModTime() const = 0;
  virtual long long getCreateTime() const = 0;
  virtual unsigned long long getVersion() const = 0;
  virtual OsFileRec getOsFd() const = 0;
  virtual OsPathId getPathId() const = 0;
  virtual char const* getPath() const = 0;
  virtual char const* getAbsolutePath() const = 0;
  // "%s,%s,%s%s,%s,%s,ref=%d": context, mode, "closed," when closed, the
  // path (password masked) or "<null>", cache and size advice, count.
  virtual AutoPtr<char> toString() const = 0;
  virtual SizeAdvice getSizeAdvice(bool settle) { (void)settle; return sizeAdvice; }
  virtual BasicFileIO* clone(char const* path) const = 0;
  // The error of a write that failed behind the caller's back (write-behind)
  // and has not been reported by a flush or close yet; 0 when none.
  virtual int peekWriteError() const { return 0; }
  // Whether the file's flushes end with the system putting it on the disk
  // (the default), or only with every earlier write handed to the system:
  // enough for a file that is removed unless it is finished, as nothing a
  // crash of the system leaves of it is kept. False when the file cannot
  // tell the two apart (its flushes stay as they are).
  virtual bool setDurableFlushes(bool on) {
    (void)on;
    return false;
  }

  int preserve() { return ++refCount; }
  // The release that leaves the count at 0 or less deletes the object.
  int release();
  // Takes a reference only while the count is above 0, so that an object
  // under destruction or never counted (on the stack, held by value) is
  // never revived. True when the reference was taken.
  bool preserveIfLive();
  int getRefCount() const { return refCount.load(); }

  Mode getMode() const { return mode.load(std::memory_order_relaxed); }
  bool writable() const { return getMode() != ro; }
  char const* getContext() const { return context; }
  PrioAdvice getPrioAdvice() const { return prioAdvice; }
  CacheAdvice getCacheAdvice() const { return cacheAdvice; }
  CacheFillAdvice getCacheFillAdvice() const { return cacheFillAdvice; }
  void setMode(Mode m);
  void setModePrivate(Mode m) { mode.store(m, std::memory_order_relaxed); }
  void setSizeAdvice(SizeAdvice a) { sizeAdvice = a; }
  bool validate() const;
  DLinkNode<BasicFileIO>& getTraceNode() { return traceNode; }

  static char const* getName(Mode m);
  static char const* getName(SizeAdvice a);
  static char const* getName(PrioAdvice a);
  static char const* getName(CacheFillAdvice a);
  static char const* getName(SeekType t);
  static char const* getName(FileType t);
  // The name of a file error: a system error number, or a code of a back
  // end that registered the names of its own range (addErrorNames).
  static char const* getErrorName(int err);
  typedef char const* (*ErrorNamer)(int err);
  // For a back end whose failures carry codes of their own, [first, last];
  // called as the library loads. False when the table is full.
  static bool addErrorNames(int first, int last, ErrorNamer namer);

  static int addCb(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  static bool removeCb(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  static void forceFileChangeCb(OsPathId const& id);
  static void globalAdvise(SystemState s);
  static void trace(TraceCmd cmd);

  // Error reporters: one error line each, the path with its password masked.
  int notOpen(int err) const;
  int cantRead(int err) const;
  int cantWrite(int err) const;
  bool cantOpen(int err) const;
  int cantSeek(unsigned long long offset, SeekType t, int err) const;
  bool cantRemove(int err) const;
  static bool cantRemove(char const* path, int err);

  // How long validateDtor waits between looks at the count, and after how
  // many quiet looks it repeats its "bail" report (it never gives up).
  static unsigned dtorPollMs;
  static unsigned dtorQuietPasses;

protected:
  // The wait that every concrete destructor performs first: while other
  // holders still reference the object it waits for them to let go.
  void validateDtor();
  AutoPtr<char> baseToString() const;

  static uint32_t const m_staticValidation;

  char context[48];
  // A file made once turns from create to read-write on its first reopen,
  // under the file's lock, while other threads ask writable() without it.
  std::atomic<Mode> mode;
  SizeAdvice sizeAdvice = noStripe;
  CacheAdvice cacheAdvice = sharedCache;
  PrioAdvice prioAdvice = prNone;
  CacheFillAdvice cacheFillAdvice = allowCacheFill;
  std::atomic<int> refCount{0};
  DLinkNode<BasicFileIO> traceNode{*this};
  uint32_t validation;
};
