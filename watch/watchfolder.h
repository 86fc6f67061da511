// Watch folders: one watched folder each, with its rules, its queue of
// arrived files and the worker tasks that handle them; the process-wide
// registry of running folders; and the XML configuration messages that
// replace that registry (watchconfig.cc).
//
// Locks: s_mutex guards the registry, each folder's lock its queue, worker
// lists, stopped flag and load. A thread that needs both takes s_mutex
// first; test builds check that order.
#pragma once

#include <libxml/tree.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bufferio/fsdirectoryio.h"
#include "foundation/bridge.h"
#include "foundation/locks.h"
#include "foundation/thread.h"
#include "watch/watchdebug.h"

namespace WatchService {

class Rule;
class Condition;
class Action;
class WatchPoll;

// A JMutex that takes its place in the service's lock order.
class WatchLock {
public:
  explicit WatchLock(int rank, char const* name);
  void lock();
  void unlock();

private:
  VexmarPosix::JMutex mutex_;
  VexmarPosix::LockRank rank_;
};

class WatchFolder {
public:
  WatchFolder(std::string const& folder, unsigned maxWorkers);
  virtual ~WatchFolder();
  WatchFolder(WatchFolder const&) = delete;
  WatchFolder& operator=(WatchFolder const&) = delete;

  // Appends a rule; the folder owns it from then on.
  void addRule(Rule& rule);
  bool isWatching() const { return !stopped.load(std::memory_order_acquire); }
  bool operator==(WatchFolder const& other) const;
  bool operator!=(WatchFolder const& other) const { return !(*this == other); }

  // Installs a newly built folder (owned from now on, in every case): a new
  // path starts, a changed one replaces the running folder unless that one
  // is busy, an equal one is dropped. False only when a busy folder keeps
  // its old configuration.
  static bool create(WatchFolder* folder);
  // Stops, unregisters and deletes the folder of that path; the caller
  // holds s_mutex. False when no folder has that path.
  static bool destroyLocked(std::string const& folder);
  // Destroys every running folder (a host that ends the service).
  static void destroyAll();

  bool startWatching();
  // Without force, refuses (false) while a file is queued or in progress.
  bool stopWatching(bool force);
  // Removes the marks an earlier run of the service left in the folder,
  // and nothing else: a user's dot files stay.
  void cleanup();
  // The mark beside a file while the service handles it: ".vxwatch.", the
  // file's name (or a hash of a name too long for that) and ".lock",
  // holding kMarkText. Only an entry of that name and content is a mark.
  static std::string markPathOf(std::string const& path);
  static char const kMarkText[];
  bool watchEventCb(FsDirectoryIO::WatchEvent const& event);

  static void _worker(void* folder);
  void worker();

  // Lists the registry at info level.
  static void dump();
  std::string toString() const;

  std::string const& getFolder() const { return folder; }
  unsigned getMaxWorkers() const { return maxWorkers; }

  // The configuration messages: a "watchSvc" document in, the formatted
  // reply out, allocated by libxml2 (the caller frees it with xmlFree). A
  // document that declares or uses entities, or holds more than kMaxNodes
  // nodes, is refused (reply "0"); an element text longer than kMaxText
  // bytes rejects its element.
  static char* ParseXmlMsg(xmlDoc* doc, bool flag);
  // A configuration document read safely (entities kept as references, no
  // DTD loaded, no network), at most kMaxConfigBytes; null when it cannot
  // be read or parsed. The caller frees it with xmlFreeDoc.
  static xmlDoc* ReadXmlConfig(char const* path);
  static xmlDoc* ReadXmlConfigText(char const* text, size_t size);
  static constexpr size_t kMaxText = 4096;
  static constexpr size_t kMaxNodes = 65536;
  static constexpr size_t kMaxConfigBytes = 1u << 20;
  static bool parseXmlWatchFolder(xmlDoc* doc, xmlNode* node, std::string& folder);
  static Rule* parseXmlRule(xmlDoc* doc, xmlNode* node);
  static Condition* parseXmlCondition(xmlDoc* doc, xmlNode* node);
  static Action* parseXmlAction(xmlDoc* doc, xmlNode* node);

  // How a worker task is started: taskCreate unless a test replaces it to
  // see what the folder does when a task cannot be started.
  typedef TaskHandle (*TaskStarter)(TaskEntry entry, char const* name, unsigned priority,
                                    unsigned stackSize, void* argument);
  static TaskStarter s_taskStarter;

  static std::map<std::string, WatchFolder*> s_watchFolders;
  static WatchLock s_mutex;

private:
  // Both under lock: workers started (registered or still starting), and
  // whether any is busy.
  size_t workerCountLocked() const { return idleWorkers.size() + busyWorkers.size() + startingWorkers; }
  void removeWorkerLocked(std::list<TaskHandle>& from, TaskHandle handle);
  void process(TaskHandle self, std::string const& path);

  std::string folder;
  unsigned maxWorkers;
  std::atomic<bool> stopped{true};
  std::list<Rule*> rules;
  BridgeAnchor<WatchFolder, FsDirectoryIO::WatchEvent const&, bool> watchAnchor;
  std::list<std::string> queue;
  // Paths queued or in progress: a file that changes again meanwhile is not
  // taken twice.
  std::set<std::string> pending;
  VexmarPosix::JSemaphore jobs;
  std::list<TaskHandle> idleWorkers;
  std::list<TaskHandle> busyWorkers;
  unsigned startingWorkers = 0;   // created, not yet in a list
  float load = 0.0f;
  mutable WatchLock lock;
  std::unique_ptr<WatchPoll> poll;   // when the folder's back end delivers no events
};

}  // namespace WatchService

// The fixed part of the wait before a worker handles a file, in
// milliseconds (20000); each file of the folder in progress adds a second.
extern DebuggerOn watchSvcDelayMs;
