// The buffered I/O registry: the process-wide entry to the buffered I/O
// layer.
//
// Each back end registers a descriptor (BufferedIOInit); the registry picks
// for every path or identity the first descriptor that accepts it and lets
// it make the file object (BufferedIO) or answer a path question. Per file
// identity it keeps a set (IoSet) of the one object that writes the file
// (shared among all who open it for writing) and the objects that read it
// (one per read-only open). It keeps closed objects for reuse, hands out the
// records of pending reads, holds the request statistics and the I/O log,
// and takes part in the library's start-up and shutdown.
//
// Locking: lock (recursive) serialises open, release, free, sizeOfFile,
// dumps and the shutdown check; a file object's lock is taken inside it,
// never the other way round (except that a release flushes the object
// before taking lock). setMutex guards the set list, the live requests and
// the record pool, inside lock where both are needed. Each set's mutex
// guards its members. Path operations and findBio read the descriptor table
// without a lock: slots are published atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "bufferio/biolog.h"
#include "bufferio/biorecords.h"
#include "bufferio/biostats.h"
#include "bufferio/bufferedio.h"
#include "fileio/basicio.h"
#include "fileio/mempoolalloc.h"
#include "fileio/ospathid.h"
#include "foundation/autorefptr.h"
#include "foundation/clock.h"
#include "foundation/debugger.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"
#include "foundation/msgqueue.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"

class BufferedIORegistry;

// The descriptor of one back end. Operations in slot order; the pure ones
// describe the back end, the others have the behaviour back ends share.
class BufferedIOInit {
public:
  virtual ~BufferedIOInit();
  virtual BufferedIO::CachePolicy getCachePolicy() const { return BufferedIO::cachePolicyDefault; }
  virtual bool isValidFilename(char const* path) const = 0;
  virtual char const* getType() const = 0;
  virtual void osShutdown() {}
  virtual BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                             BufferedIO::CachePolicy policy) = 0;
  virtual bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) = 0;
  virtual bool remove(char const* path, OsPathId id, int* error) = 0;
  virtual bool rename(char const* path, OsPathId id, char const* newPath, int* error) = 0;
  virtual bool exists(char const* path) = 0;
  virtual char const* filePart(char const* path) = 0;
  virtual OsPathId getIdOfPath(OsPathPair* pair, unsigned long long* mask);
  virtual OsPathId getIdOfPath(char const* path, unsigned long long* mask);
  virtual char const* getAbsolutePath(char const* path) { return path; }
  virtual bool isHandledId(OsPathId const&) const { return false; }
  virtual bool setProtection(bool, char const*, OsPathId) { return false; }
  virtual bool getProtection(bool& isProtected, char const*, OsPathId) {
    isProtected = false;
    return true;
  }
  // The user data kept beside a file in "<path>.<key>.fsud".
  virtual bool getUserData(char const* path, OsPathId id, BasicIOTypes::UserData& ud);
  virtual bool setUserData(char const* path, OsPathId id, BasicIOTypes::UserData const& ud);
  virtual BasicIOTypes::SizeAdvice osAdvise(char const*, OsPathId, BasicIOTypes::SizeAdvice advice) { return advice; }
  virtual unsigned createFileWatch(OsPathId const&, BridgeHookVoid<bool> const*) { return 0; }
  virtual bool removeFileWatch(OsPathId const&, BridgeHookVoid<bool> const*) { return false; }
  virtual unsigned getMaxSgc(unsigned) const { return 0; }

  // "inf", "rec", "ati", and "unk" for any other key.
  static char const* getUdKeyName(BasicIOTypes::UdKey key);
  // "%s.%s.fsud" with the path and the key's name.
  static AutoPtr<char> sideFileName(char const* path, BasicIOTypes::UdKey key);
};

// The objects that have one file identity open.
class IntBufferTypes::IoSet {
public:
  static constexpr uint32_t kMagic = 0x10C5E7A1u;

  explicit IoSet(OsPathId const& id);
  ~IoSet();
  IoSet(IoSet const&) = delete;
  IoSet& operator=(IoSet const&) = delete;

  static IoSet* create(OsPathId const& id, MemPoolAlloc& pool);
  void free(MemPoolAlloc& pool);

  // A read-only object joins the readers; any other becomes the writer when
  // there is none. A member holds one reference.
  void addIo(BufferedIO& bio);
  AutoReleasePtr<BufferedIO> getWrite();
  AutoRefPtr<BufferedIO> getWriterRef();
  // Whether the set has a writer, without its lock: every read of a file
  // only read asks, and a writer that joins just after the answer is met
  // as one that joins just after getWrite.
  bool hasWriter() const { return writerPresent.load(std::memory_order_acquire); }
  // The reader after after (the first when after is null or not a reader).
  AutoReleasePtr<BufferedIO> getRead(BufferedIO* after);
  unsigned getNReaders();
  // getNReaders without the lock, for a choice that a reader joining or
  // leaving just after the answer leaves right (every read of a file only
  // read asks).
  unsigned readersNow() const { return readerCount.load(std::memory_order_acquire); }
  // The object leaves the set when it is the member of that instance and
  // holds only the set's reference.
  bool releaseBio(BufferedIO& bio, BufferTypes::BioInstance instance, bool& nowEmpty);
  bool isEmpty() const { return writer == nullptr && readers.empty(); }
  bool isDeleted() const { return magic != kMagic; }
  bool validate() const;
  DLinkNode<IoSet>& getNode() { return node; }
  OsPathId const& getId() const { return id; }

  AutoPtr<char> toString();
  void dumpState(DumpLevel level);
  void addFragAccnt();

private:
  OsPathId id;
  DLinkedList<BufferedIO> readers;
  BufferedIO* writer;
  // writer != nullptr, kept with it under the lock.
  std::atomic<bool> writerPresent{false};
  // readers.size(), kept with it under the lock.
  std::atomic<unsigned> readerCount{0};
  VexmarPosix::JMutex mutex;
  uint32_t magic;
  DLinkNode<IoSet> node;
};

// The fragmentation accountant of one report.
class FragAcctManager {
public:
  void addObuf(vendrix_OBUF* ob);
  void getStatus(unsigned long& referenced, unsigned long& used);
  void cleanUp();

private:
  std::atomic<vendrix_obufFragAccnt_t*> accountant{nullptr};
};
extern FragAcctManager fragAcctManager;

class BufferedIORegistry : public IntBufferTypes, public SingletonHelper<BufferedIORegistry> {
public:
  typedef BasicIOTypes::Mode Mode;
  typedef BasicIOTypes::SizeAdvice SizeAdvice;
  typedef BasicIOTypes::PrioAdvice PrioAdvice;
  typedef ::LogRequest LogRequest;

  static constexpr unsigned kMaxIdle = 63;
  static constexpr unsigned kMaxDescriptors = 16;
  static constexpr unsigned kArenaSize = 8192;

  // Bytes counted for one size advice.
  struct Rate {
    Rate() { reset(); }
    void reset() {
      bytes.store(0);
      kb.store(0);
    }
    // Nothing is reported in this library; the counters are kept.
    void trackRate(char const*, bool) {}
    std::atomic<uint64_t> bytes;
    std::atomic<uint32_t> kb;
  };

  // One statistics set per size advice, and one never started.
  struct StatStorage {
    void start(StatSelection sel);
    void stop(StatSelection sel);
    StatSet sets[4];
  };

  static BufferedIORegistry& instance();
  ~BufferedIORegistry();
  BufferedIORegistry(BufferedIORegistry const&) = delete;
  BufferedIORegistry& operator=(BufferedIORegistry const&) = delete;

  // ---- Registration and start-up
  void registerBio(BufferedIOInit* desc, BufferedIO::CachePolicy policy);
  BufferedIOInit* findBio(char const* path, OsPathId id) const;
  bool initCb();
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();
  bool releaseMemCb();
  BioInstance getNewInstanceId() { return ++nextInstance; }
  // Every file object of this registry counts itself in when constructed
  // and out when destroyed, whoever made it (open, or a back end's or test's
  // own construction) and whatever ends it.
  void countIn() { nBios.fetch_add(1, std::memory_order_relaxed); }
  void countOut() { nBios.fetch_sub(1, std::memory_order_relaxed); }
  // The knobs of the layer exist: their change callback can be installed.
  static void knobsReady();
  static unsigned getObufTag() { return s_obufTag.load(std::memory_order_relaxed); }

  // ---- Opening and releasing (an object with one reference, or null)
  BufferedIO* open(char const* path, Mode mode, SizeAdvice size, PrioAdvice prio);
  BufferedIO* open(OsPathId const& id, Mode mode, SizeAdvice size, PrioAdvice prio);
  BufferedIO* openLokd(OsPathId const& id, Mode mode, SizeAdvice size, PrioAdvice prio);
  BufferedIO* allocIoLokd(char const* path);
  bool releaseBio(BufferedIO& bio, BioInstance instance, OsPathId const& id);
  void free(BufferedIO& bio);
  IoSet* allocIoSet(OsPathId const& id);
  void freeIoSet(IoSet& set);
  PendingReq* allocPending(BufferedIO& bio);
  void freePending(PendingReq& req);
  long long sizeOfFile(OsPathId const& id);
  // Whether an object of this process has the file open for writing.
  bool hasWriter(OsPathId const& id);
  // Whether the file's writer here has an in-order back end (an upload)
  // that has been given none of its bytes yet: a flush the caller waits for
  // would begin the stream, after which nothing before its end can change.
  bool streamWaiting(OsPathId const& id);

  // ---- Path operations, forwarded to the descriptor of the path
  OsPathId getIdOfPath(char const* path, unsigned long long* mask);
  OsPathId getIdOfPath(OsPathPair* pair, unsigned long long* mask);
  char const* filePart(char const* path);
  char const* getAbsolutePath(char const* path);
  bool exists(char const* path);
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info);
  bool remove(char const* path, OsPathId id, int* error);
  bool rename(char const* path, OsPathId id, char const* newPath);
  bool getProtection(bool& isProtected, char const* path, OsPathId id);
  bool setProtection(bool on, char const* path, OsPathId id);
  bool getUserData(char const* path, OsPathId id, BasicIOTypes::UserData& ud);
  bool setUserData(char const* path, OsPathId id, BasicIOTypes::UserData const& ud);
  SizeAdvice advise(char const* path, OsPathId id, SizeAdvice advice);
  unsigned createFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  bool removeFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook);

  // ---- Statistics
  static StatSetPtr* getStats(SizeAdvice advice);
  static StatSetPtr* getEmptyStats();
  static long long startReq(SizeAdvice advice, StatSelection sel);
  static void endReq(SizeAdvice advice, StatSelection sel, long long start);
  static void reportStats();
  static void addReadBytes(SizeAdvice advice, unsigned n);
  static void addWriteBytes(SizeAdvice advice, unsigned n);
  static void addBytes(Rate& rate, unsigned n);
  static Rate& getReadRate(SizeAdvice advice) { return s_readRate[advice < 3 ? advice : 2]; }
  static Rate& getWriteRate(SizeAdvice advice) { return s_writeRate[advice < 3 ? advice : 2]; }
  static bool fastMemCopy() { return s_fastMemCopy.load(std::memory_order_relaxed); }

  // ---- Debug commands and dumps
  bool debugCb(DebugRecord const& rec);
  void dumpState(DumpLevel level);
  void showFragAccnt();

  // ---- I/O log
  void enableLogging();
  // The current log storage, or null; the storage stays alive while held.
  std::shared_ptr<LogStorage> getLog() const;
  bool isLogging() const { return logOn.load(std::memory_order_relaxed); }
  void logThread();
  static AutoPtr<char> createLogFile(unsigned type, Clock::Calendar const& cal);
  static char const* osGetLogDir();
  // The log knobs, made by the first enableLogging (null before).
  static DebuggerOn* logSizeKnob() { return s_logSizePow2.load(); }
  static DebuggerOn* logDumpKnob() { return s_logDumpSeconds.load(); }
  // Dump requests sent to the "bio logger" thread and not yet written.
  unsigned getPendingDumps() const { return pendingDumps.load(); }

  // ---- State, for diagnostics and tests
  bool isRunning() const { return running.load(); }
  unsigned getBioCount();
  unsigned getIdleCount();
  unsigned getSetCount();
  unsigned getActiveReqCount();
  unsigned getDescriptorCount() const { return nBiosRegistered.load(std::memory_order_acquire); }

private:
  friend class SingletonHelper<BufferedIORegistry>;
  BufferedIORegistry();

  BufferedIOInit* descriptorAt(unsigned i) const { return bios[i].load(std::memory_order_acquire); }
  BufferedIO* openNewLokd(char const* path, Mode mode, SizeAdvice size, PrioAdvice prio);
  BufferedIOInit* findBioTraced(char const* op, char const* path, OsPathId id) const;
  void setLog(std::shared_ptr<LogStorage> const& log);
  void requestDump(unsigned seconds);
  bool writeLogFiles(LogRequest& req);
  void applyPerf(unsigned perf);

  static BufferedIORegistry* s_instance;
  static std::atomic<bool> s_firstCtor;
  static std::atomic<bool> s_knobsReady;
  void installKnobHooks();
  static std::atomic<bool> s_firstLogEnable;
  static std::atomic<unsigned> s_obufTag;
  static std::atomic<DebuggerOn*> s_logSizePow2;
  static std::atomic<DebuggerOn*> s_logDumpSeconds;
  static StatStorage s_statStorage;
  static Rate s_readRate[3];
  static Rate s_writeRate[3];
  static std::atomic<bool> s_fastMemCopy;

  std::atomic<bool> running;
  std::map<OsPathId, IoSet*> ids;
  DLinkedList<IoSet> setList;
  DLinkedList<BufferedIO> freeList;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex> lock;
  std::atomic<BufferedIOInit*> bios[kMaxDescriptors];
  std::atomic<unsigned> nBiosRegistered;
  // File objects alive (in use or idle): see countIn.
  std::atomic<unsigned> nBios;
  std::atomic<unsigned> nextInstance;
  DLinkedList<PendingReq> activeReq;
  MemPoolAlloc* pool;
  alignas(16) unsigned char poolArena[kArenaSize];
  VexmarPosix::JMutex setMutex;
  BridgeAnchor<BufferedIORegistry, DebugRecord const&, bool> debugAnchor;
  ThreadMethod<BufferedIORegistry> logger;
  IntraProcMsgQueue logQueue;
  VexmarPosix::JMutex logMutex;
  // The current and previous storage; shared ownership keeps a storage alive
  // while a recording or finishing call uses it. logPtrLock (a spin lock)
  // guards the two pointers for the short copy a recording call makes.
  mutable std::atomic<bool> logPtrLock;
  std::shared_ptr<LogStorage> currentLog;
  std::shared_ptr<LogStorage> previousLog;
  std::atomic<bool> logOn;
  std::atomic<unsigned> pendingDumps{0};
  Subsystem::Signals<BufferedIORegistry> signals;
};
