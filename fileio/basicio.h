// The vocabulary of file access shared by the file objects, the buffered I/O
// layer and its back ends: file identities, modes and advice, and the records
// that travel between callers, file objects and back ends.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "streams/obuf.h"

// The back end's handle of an open file, as getOsFd() gives it and writeFrom
// takes it: a signed 64-bit number, -1 for none.
typedef long long OsFileRec;

// A file identity: 0 means none. Identities whose four top bits are all 0
// come from the file system itself (local); the others are synthetic.
class OsPathId {
public:
  OsPathId(unsigned long long id = 0) : id(id) {}
  OsPathId& operator=(unsigned long long v) { id = v; return *this; }

  unsigned long long getId() const { return id; }
  bool isLocal() const { return id != 0 && (id >> 60) == 0; }

  bool operator==(OsPathId const& o) const { return id == o.id; }
  bool operator!=(OsPathId const& o) const { return id != o.id; }
  bool operator==(unsigned long long v) const { return id == v; }
  bool operator!=(unsigned long long v) const { return id != v; }
  bool operator<(OsPathId const& o) const { return id < o.id; }

private:
  unsigned long long id;
};

class BasicIOTypes {
public:
  enum Mode { cr = 0, rw = 1, ro = 2 };
  enum SizeAdvice { lgStripe = 0, smStripe = 1, noStripe = 2 };
  // 0 asks for a private cache, any other value for the shared cache.
  enum CacheAdvice { privateCache = 0, sharedCache = 1 };
  enum PrioAdvice { prNone = 0, prBump = 1, prPlayer = 2 };
  enum CacheFillAdvice { allowCacheFill = 0, noCacheFill = 1 };
  enum SeekType { relative = 0, atPoint = 1, fromEnd = 2 };
  enum FileType { unknownType = 0, fileType = 1, directoryType = 2 };
  // A state of the storage system announced to all open files; 0 makes each
  // file object reopen its buffered file on its next operation.
  enum SystemState { reopenState = 0 };
  // Accepted and ignored by the file objects of this library.
  enum Diagnostic { noDiagnostic = 0 };

  // What the file system says about one path.
  struct Info {
    bool exists;
    OsPathId id;
    OsPathId dirId;
    FileType type;
    bool openForWrite;
    bool readOnly;
    int64_t size;
    int64_t modTime;      // microseconds, as the back end reports it
    int64_t createTime;
    uint64_t version;     // changes when the contents change
    SizeAdvice sizeAdvice;

    Info() : Info(noStripe) {}
    explicit Info(SizeAdvice a)
        : exists(false), id(0), dirId(0), type(unknownType), openForWrite(false), readOnly(false),
          size(0), modTime(0), createTime(0), version(0), sizeAdvice(a) {}
    AutoPtr<char> toString() const;
  };

  // A subscription to changes of a file: the identity of the file to watch,
  // and the identity to report to the subscriber.
  struct PathWatch {
    OsPathId notifyId;
    OsPathId watchId;
    PathWatch() = default;
    PathWatch(OsPathId notify, OsPathId watch) : notifyId(notify), watchId(watch) {}
  };

  // The notice handed to a change callback.
  struct Change {
    char const* path;     // the entry's current path
    OsPathId id;          // the subscription's identity to report
    uint64_t version;
    bool forced;
  };

  // I/O counters of a file: the operations callers asked for and those given
  // to the back end, and the successful opens.
  struct IoOpSummary {
    struct Ops {
      uint32_t reads;
      uint32_t writes;
      uint64_t readBytes;
      uint64_t writeBytes;
    };
    Ops user;
    Ops os;
    uint32_t opens;

    IoOpSummary() { reset(); }
    void reset() {
      user = Ops{0, 0, 0, 0};
      os = Ops{0, 0, 0, 0};
      opens = 0;
    }
    bool isEmpty() const;
    IoOpSummary& operator+=(IoOpSummary const& o);
    IoOpSummary operator+(IoOpSummary const& o) const {
      IoOpSummary s = *this;
      s += o;
      return s;
    }
  };

  // The completion notice of an asynchronous read.
  struct ReadNotify {
    vendrix_OBUF* obuf;   // the data read; null on failure
    void const* tag;      // the caller's tag, unchanged
    int32_t error;        // 0 on success, else an error number
    ReadNotify(vendrix_OBUF* ob, void const* tag) : obuf(ob), tag(tag), error(0) {}
    ReadNotify(void const* tag, int error) : obuf(nullptr), tag(tag), error(error) {}
  };

  // An asynchronous read request. The hook travels as a copy with every copy
  // of the request, so a request kept past its anchor's end calls nothing.
  struct ReadReq {
    KeptHook<BridgeHook<ReadNotify const&, bool>> hook;
    uint64_t offset;
    uint32_t size;
    vendrix_obAllocationId_t allocId;   // the pool the delivered data comes from
    void const* tag;
    bool fragmentary;
    bool cacheL2R;       // the caller reads left to right
  };

  // The completion notice of an asynchronous flush.
  struct FlushNotify {
    OsPathId id;
    void const* tag;
    int error;            // 0 on success
    FlushNotify(OsPathId id, void const* tag, int error) : id(id), tag(tag), error(error) {}
  };

  // A flush request: the hook to call on completion (kept as a copy, as in
  // ReadReq) and the caller's tag.
  struct FlushReq {
    KeptHook<BridgeHook<FlushNotify const&, bool>> hook;
    void const* tag;
    FlushReq() : hook(nullptr), tag(nullptr) {}
    FlushReq(BridgeHook<FlushNotify const&, bool> const& hook, void const* tag) : hook(&hook), tag(tag) {}
  };

  // Keys of the user data kept beside a file.
  enum UdKey { udInf = 1, udRec = 2, udAti = 3 };

  // One item of user data: key, size (the buffer's capacity on input, the
  // bytes read on output) and the caller's buffer.
  struct UserData {
    UdKey key;
    uint32_t size;
    void* data;
    UserData(UdKey key, unsigned size, void* data) : key(key), size(size), data(data) {}
  };
};
