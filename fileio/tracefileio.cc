// The registry of live file objects.
#include "fileio/tracefileio.h"

#include <mutex>

#include "fileio/fileiodebug.h"
#include "fileio/ospathset.h"
#include "foundation/messages.h"

AsyncReadStats asyncReadStats;

TraceFileIO& TraceFileIO::getRef() {
  // Built once and kept for the life of the process.
  static std::once_flag once;
  // Nothing here deletes the instance, so the registry is still usable while static destructors
  // run, and a file object that dies during process exit can still call untrace.
  static TraceFileIO* instance = nullptr;
  std::call_once(once, [] { instance = new TraceFileIO(); });
  return *instance;
}

// Applies the present values of the debug variables first, then hooks debugAnchor to each of them,
// so that later settings arrive in debugCb. files and lock are declared before debugAnchor and so
// exist before a callback can reach perform.
TraceFileIO::TraceFileIO() {
  bool stats = fileioDebug.on(fioDbgAsyncStats);
  asyncReadStats.track(stats, stats);
  OsPathSet::getRef().setMinChangeCbDelay(fileWatchDelay.get());
  asyncReadStats.setReportMin(1000, fileioLatencyMin.get());
  DebugHook const* hook = &debugAnchor;
  fileioDebug.set(hook);
  fileWatchDelay.set(hook);
  fileioLatencyMin.set(hook);
}

TraceFileIO::~TraceFileIO() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  if (!files.empty()) {
    debugMsg("Found %u BasicFileIO instances in TraceFileIO Dtor:\n", files.size());
    for (DLinkNode<BasicFileIO>* n = files.getHead(); n; n = n->getNext())
      debugMsg("%s\n", n->getClient()->toString().get());
  }
}

void TraceFileIO::trace(BasicFileIO* f) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  // The list links the node obtained from the file object, so the object must be untraced before
  // it dies; a later walk of files would otherwise step through a dead node.
  files.insert(f->getTraceNode());
}

void TraceFileIO::untrace(BasicFileIO* f) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  files.isolate(f->getTraceNode());
}

unsigned TraceFileIO::size() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  return files.size();
}

// The lock is held from the match until preserveIfLive has answered, so no other thread can
// untrace the object in between. The returned pointer takes over the reference counted there,
// which is why it is built with preReferenced.
AutoRefPtr<BasicFileIO> TraceFileIO::findOpen(OsPathId const& id, BasicFileIO const* except) {
  if (!fileioDebug.on(fioDbgFdStat)) return AutoRefPtr<BasicFileIO>();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  for (DLinkNode<BasicFileIO>* n = files.getHead(); n; n = n->getNext()) {
    BasicFileIO* f = n->getClient();
    if (f == except || f->getPathId() != id || !f->isOpen()) continue;
    // Only an object that holders keep alive may be handed out: one with a
    // count of 0 lives on a stack, inside another object, or is dying.
    if (f->preserveIfLive()) return AutoRefPtr<BasicFileIO>(f, preReferenced);
  }
  return AutoRefPtr<BasicFileIO>();
}

// The lock stays held across the advise calls, so an untrace from another thread waits and cannot
// unlink the node the walk stands on.
void TraceFileIO::globalAdvise(BasicIOTypes::SystemState s) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  for (DLinkNode<BasicFileIO>* n = files.getHead(); n; n = n->getNext()) {
    BasicFileIO* f = n->getClient();
    if (f->validate()) f->advise(s);
  }
}

// Under the lock the open count and the list describe the same set of files. files.size() is read
// directly, since size() would take the lock again. tracePaths prints no open count, so it skips
// the counting walk.
void TraceFileIO::perform(BasicFileIO::TraceCmd cmd) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  int open = 0;
  if (cmd == BasicFileIO::traceStatus || cmd == BasicFileIO::traceFiles)
    for (DLinkNode<BasicFileIO>* n = files.getHead(); n; n = n->getNext())
      if (n->getClient()->isOpen()) ++open;
  OsPathSet& paths = OsPathSet::getRef();
  switch (cmd) {
    case BasicFileIO::traceStatus:
      debugMsg("FsFileIO: %d files,%d open; paths: %d watched, %d new, %d old\n", static_cast<int>(files.size()),
               open, static_cast<int>(paths.watchSize()), static_cast<int>(paths.newSize()),
               static_cast<int>(paths.oldSize()));
      break;
    case BasicFileIO::traceFiles:
      debugMsg("------ FsFileIO: %d files (%d open)\n", static_cast<int>(files.size()), open);
      for (DLinkNode<BasicFileIO>* n = files.getHead(); n; n = n->getNext())
        debugMsg("FIO(%p):%s\n", static_cast<void*>(n->getClient()), n->getClient()->toString().get());
      debugMsg("------ FsFileIO end\n");
      break;
    case BasicFileIO::tracePaths:
      debugMsg("------ FsFileIO paths: %d watched, %d new, %d old\n", static_cast<int>(paths.watchSize()),
               static_cast<int>(paths.newSize()), static_cast<int>(paths.oldSize()));
      paths.list();
      debugMsg("------ FsFileIO end\n");
      break;
  }
}

// The address of the variable tells which one was set. The three listing bits are tested
// independently, so one setting can print several lists. No lock is held here because perform
// takes it.
bool TraceFileIO::debugCb(DebugRecord const& rec) {
  DebuggerOn& var = rec.debugger();
  if (&var == &fileioDebug) {
    if (var.on(fioDbgStatus)) perform(BasicFileIO::traceStatus);
    if (var.on(fioDbgListFiles)) perform(BasicFileIO::traceFiles);
    if (var.on(fioDbgListPaths)) perform(BasicFileIO::tracePaths);
    bool stats = var.on(fioDbgAsyncStats);
    asyncReadStats.track(stats, stats);
  } else if (&var == &fileWatchDelay) {
    OsPathSet::getRef().setMinChangeCbDelay(var.get());
  } else if (&var == &fileioLatencyMin) {
    asyncReadStats.setReportMin(1000, var.get());
  }
  return true;
}
