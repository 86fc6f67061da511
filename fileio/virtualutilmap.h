// Where the elements of a virtual array lie in its backing file, and the
// background copies that move them.
//
// VirtToPhys keeps the mappings of one array: element e of a mapping lies at
// its offset + e * element size (computed in 64 bits). mapIndex() gives the
// elements from an index on a new place and queues a copy of the older
// elements from the old place to the same positions under the new one; the
// single migrator thread ("virt migrator") performs the copies of all arrays
// in turn, and at the end of a copy the map folds the old mapping into the
// new one and releases the old range. While a mapping has a copy pending in
// or out, writes to it are refused as blocked; reads go to the place the
// mappings name at that moment. A copy that could not move all its bytes
// leaves the old mapping in force and releases nothing; the next relocation
// of the table queues it again.
//
// Every change of file space is announced to the owner's hook as a
// VirtualBase::Reservation: the hold of a copy's target (on the calling
// thread), the release of a copy's source and the end of the target's hold
// once the copy has folded into it (on the migrator thread), the release of
// a mapping dropped or moved. A target stays held until its copy has
// landed, so that its owner (a movie atom that moved) is not taken as
// complete before its contents are; a failed copy keeps its hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fileio/virtualutil.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"

class Migrator : public SingletonHelper<Migrator> {
public:
  // One copy request.
  struct Map {
    uint32_t id = 0;
    uint64_t src = 0;     // file offset of element 0 under the old mapping
    uint64_t dst = 0;     // the same under the new one
    uint64_t bytes = 0;
    AutoRefPtr<BasicFileIO> file;
    BridgeHook<Map*, bool> hook;   // a copy of the requesting map's anchor
    Map* next = nullptr;
    bool complete = false;         // set by the copy: every byte moved (or none to move)
    // "migrate[%d] (%lld:%lld)-->%lld,cb@%p"
    AutoPtr<char> toString() const;
  };

  // First-in first-out queue of requests.
  class MapSet {
  public:
    void pushBack(Map* m);
    Map* pop();
    bool empty() const { return head_ == nullptr; }

  private:
    Map* head_ = nullptr;
    Map* tail_ = nullptr;
  };

  // The one migrator, created (and its thread started) on first use.
  static Migrator* getMigrator();
  ~Migrator();

  void enqueue(Map* m);
  // No request queued.
  bool empty();
  // No request queued and none being copied.
  bool idle();
  // Whether the copying thread runs.
  bool running() const { return thread.running(); }
  // Under "delay copies": lets a waiting copy go once it has waited 10 ms.
  void postDebugBlocked();

  // Registry callbacks.
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();
  bool releaseMemCb();

  static const unsigned kCopyStep = 65536;

private:
  friend class SingletonHelper<Migrator>;
  Migrator();
  void task();
  bool copy(Map& m);
  void waitForDebugSignal();

  static Migrator* s_migrator;

  VexmarPosix::JMutex mutex;
  MapSet queue;
  Map* active = nullptr;   // the request being copied, under mutex
  ThreadMethod<Migrator> thread;
  VexmarPosix::JLWSemaphore debugSem;
  std::atomic<long long> debugWaitStart{0};
  Subsystem::Signals<Migrator> signals;
};

class VirtToPhys {
public:
  typedef VirtualBase::WriteResult WriteResult;
  typedef VirtualArrayBase::Segment Segment;

  // One mapping: element e lies at offset + e * elemSz.
  struct Map {
    uint64_t offset;
    uint32_t index;
    uint32_t count;
    int32_t srcRefs = 0;   // pending copies out of it
    int32_t dstRefs = 0;   // pending copies into it
    Map(uint64_t offset, uint32_t index, uint32_t count) : offset(offset), index(index), count(count) {}
    uint64_t end() const { return uint64_t(index) + count; }
    // "[%d:%d]@%lld" and ",%ds" / ",%dd" when copies are pending.
    AutoPtr<char> toString() const;
  };

  // One contiguous piece of an element range in the file.
  struct PhysSegment {
    uint32_t count = 0;
    uint64_t offset = 0;
    uint32_t bytes = 0;
    bool busy = false;   // a copy is pending in or out of its mapping
  };

  VirtToPhys(char const* name, unsigned int elemSz);
  // The other's name and element size only.
  VirtToPhys(VirtToPhys const& other);
  VirtToPhys& operator=(VirtToPhys const& other);
  // Waits for the copies of this map first.
  ~VirtToPhys();

  // Replaces the file unless a writable one is set; whether a file is set.
  bool setFp(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* agent);
  AutoRefPtr<BasicFileIO> getFp();
  FileIoClientRec* getFileAgent() const { return fileAgent.load(); }
  char const* getPath();
  void setName(char const* n) { name.store(n); }
  // "%s.%s-%d": the file's path, the name and the serial.
  AutoPtr<char> getName();
  bool isCtts() const;
  bool isVirtual();
  bool isSplit();
  // Kept as a copy, so a caller's anchor that dies first is never called.
  void setCallback(VirtualBase::ReservationHook const* hook) {
    std::lock_guard<std::mutex> hold(callbackLock);
    callback = hook;
  }
  bool hasCallback() {
    std::lock_guard<std::mutex> hold(callbackLock);
    return static_cast<bool>(callback);
  }

  // Elements from index (n of them) live at the region whose element 0
  // lies at offset; true when a copy was queued.
  bool mapIndex(unsigned int index, unsigned int n, unsigned long long offset);
  void resize(unsigned int n);
  PhysSegment getPhysSegment(unsigned int i, unsigned int n);
  unsigned long long getIndexOffset(unsigned int i);
  // Bytes read into dst for the elements [i, i + n), a negative read
  // result, or 0 when a piece is unmapped.
  int read(unsigned char* dst, unsigned int i, unsigned int n, FileIoClientRec* client);
  // Writes src's elements (in file order) and sets seg's state.
  WriteResult tryWriteSeg(Segment& src, Segment& seg);
  bool ping(unsigned int i);
  // Waits until no copy of this map is pending; gives up when the migrator
  // has been idle for 100 polls or its thread does not run.
  void waitForAllIO();
  // The end of a copy, on the migrator thread.
  bool migrateCb(Migrator::Map* req);

  // name={map,map,...}
  AutoPtr<char> toString();
  // "%s @%lld,seg={%s}" for a segment and a range; "%s @%lld={%s}\n" for a
  // whole segment.
  AutoPtr<char> toString(Segment const& seg, unsigned i, unsigned n);
  AutoPtr<char> toString(Segment const& seg);

  static std::atomic<unsigned> s_serial;

private:
  PhysSegment getPhysSegmentLokd(unsigned i, unsigned n);
  PhysSegment pieceOf(Map const& m, unsigned i, unsigned n) const;
  AutoPtr<char> getNameLokd();
  AutoPtr<char> toStringLokd();
  AutoPtr<char> segTextLokd(Segment const& seg, unsigned i, unsigned n, bool whole);
  // Sends the notice in pieces that fit a reservation, without the map lock.
  void send(VirtualBase::ReserveType type, uint64_t offset, uint64_t bytes);
  bool needsCopyIn(size_t k) const;

  AutoRefPtr<BasicFileIO> file;
  std::atomic<FileIoClientRec*> fileAgent{nullptr};
  VexmarPosix::JMutex mutex;
  std::vector<Map> maps;
  unsigned elemSz;
  BridgeAnchor<VirtToPhys, Migrator::Map*, bool> anchor;
  std::mutex callbackLock;
  KeptHook<VirtualBase::ReservationHook> callback;   // guarded by callbackLock
  std::atomic<char const*> name;
  unsigned serial;
};
