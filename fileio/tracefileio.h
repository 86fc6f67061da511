// The process-wide registry of live file objects.
//
// It hands a storage-system state to every file, finds an open file object
// of an identity, prints the status, file and path lists, and applies the
// file layer's debug variables when they are set at run time. Lock order:
// this registry's lock before any file object's own lock.
#pragma once

#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/diagnostics.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"

// The process-wide statistics of asynchronous media reads, "mread", whose
// reporting this registry applies from the debug variables.
class AsyncReadStats : public ReqestStats {
public:
  AsyncReadStats() : ReqestStats("mread") {}
};
extern AsyncReadStats asyncReadStats;

class TraceFileIO {
public:
  static TraceFileIO& getRef();

  void trace(BasicFileIO* f);
  void untrace(BasicFileIO* f);
  // An open, live file object of the identity, with a reference taken;
  // empty unless fileioDebug bit 14 ("fd stat on") is set. Objects whose
  // count is 0 (on the stack, held by value, or being destroyed) are never
  // handed out. except is never a candidate.
  AutoRefPtr<BasicFileIO> findOpen(OsPathId const& id, BasicFileIO const* except = nullptr);
  void globalAdvise(BasicIOTypes::SystemState s);
  void perform(BasicFileIO::TraceCmd cmd);
  bool debugCb(DebugRecord const& rec);

  unsigned size();

private:
  TraceFileIO();
  ~TraceFileIO();
  TraceFileIO(TraceFileIO const&) = delete;
  TraceFileIO& operator=(TraceFileIO const&) = delete;

  DLinkedList<BasicFileIO> files{"BFile", 1};
  VexmarPosix::JMutex lock;
  BridgeAnchor<TraceFileIO, DebugRecord const&, bool> debugAnchor{*this, &TraceFileIO::debugCb};
};
