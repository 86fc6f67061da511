// The server's table of remote objects: each wire handle names one task,
// which holds the local movie or copier behind it and the state of the copy
// that a copy thread runs for it.
//
// A task is reference counted: the table holds one reference and a copy
// thread holds another while it runs the task's copy, so a task that the
// clean-up or the client drops while its copy still runs stays alive until
// the copy thread lets go of it. A task marked for disposal releases and
// destroys its copier when the last reference goes, so that happens exactly
// once, whoever lets go last.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "foundation/locks.h"
#include "foundation/refcount.h"
#include "remote/remotelog.h"
#include "vxmovie.h"
#include "zirozidcopier.h"

class CopyThread;

class RemoteTask : public RefCount {
public:
  // What the last reference does with the copier.
  enum class CopierEnd : int {
    Keep,               // the client destroyed it, or it is still in use
    Destroy,            // destroy it
    ReleaseAndDestroy,  // release its copy, then destroy it
  };

  // A clear task, last used now, with one reference (the creator's, which
  // registerNewTask hands to the table).
  RemoteTask();

  // Clears copier, movie, copyThread, copyResult, copyDone and host, sets
  // lastUsed to now and background to false.
  void reset();

  // Asks the last reference to dispose of the copier; the strongest wish
  // holds.
  void setCopierEnd(CopierEnd end);

  ZiRozidCopierRec* copier = nullptr;
  VxMovieHandle movie = nullptr;
  // The copy thread the task's copy was last handed to.
  CopyThread* copyThread = nullptr;
  // Written by the copy thread without g_mutex, read by the procedures and
  // the clean-up: atomic.
  std::atomic<bool> copyResult{false};
  std::atomic<bool> copyDone{false};
  std::time_t lastUsed = 0;
  bool background = false;
  // The address of the client host that created the task; empty for the
  // server's own host program.
  std::string host;

  // ---- The table; each takes g_mutex for its whole run ----

  // Creates the task of a new copier or movie: takes a new handle, logs
  // "<call> --> <handle text>" (numbering the handle), expires at most one
  // idle handle and registers the task under the client host that asked.
  // Answers the handle.
  static uint32_t createTask(ZiRozidCopierRec* copier, VxMovieHandle movie, bool background, char const* call,
                             std::string const& host = std::string());

  // Stores the task under the handle, taking over the caller's reference;
  // an entry already there is replaced and its reference dropped.
  static void registerNewTask(uint32_t handle, RemoteTask* task);
  // The task's movie or copier, or null for a handle not in the table;
  // refreshes the task's lastUsed.
  static VxMovieHandle getMovieHandle(uint32_t handle);
  static ZiRozidCopierRec* getCopyHandle(uint32_t handle);
  // The task, or null; lastUsed is not touched. The pointer stays valid
  // while the task is in the table; a caller that keeps it beyond the next
  // call into the table takes a reference (preserve).
  static RemoteTask* getTask(uint32_t handle);
  // Removes the entry and drops the table's reference (the movie and the
  // copier stay unless the task was marked for disposal). True when found.
  static bool deleteTask(uint32_t handle);
  static bool deleteTask(RemoteTask* task);
  // The copy state of the copier task under handle (refreshing its last
  // use); false for a handle without copier.
  static bool getCopyState(uint32_t handle, bool* done, bool* result);
  // The client's destroy of a copier task: removes the entry; the copier
  // is destroyed now, or, while its copy runs, the copy is cancelled and
  // its copy thread destroys the copier when the copy ends. False for a
  // handle without copier.
  static bool destroyCopierTask(uint32_t handle);
  // Expires idle handles: with all false, at most the lowest task idle
  // past remoteMediaApiHandleTimeout, movie or copier (copied for or not;
  // background tasks never); with all true every task that holds a movie or
  // has a copy thread, or with a host only those of that client host (its
  // init). Copies are cancelled and waited for (100 x 100 ms).
  static void cleanOldHandles(bool all, std::string const* host = nullptr);
  // Expires every task idle past remoteMediaApiHandleTimeout, as
  // cleanOldHandles(false) does the first one; answers how many.
  static size_t expireIdleHandles();

  // The table's lock; lock order: copy pool, then this, then the handle
  // numbering of the logs.
  static VexmarPosix::JMutex g_mutex;
  static std::map<uint32_t, RemoteTask*>& g_remoteTasks;

protected:
  ~RemoteTask() override;

private:
  // The walk of cleanOldHandles; it goes on past the first task it expires
  // when every is true.
  static size_t cleanHandles(bool all, bool every, std::string const* host);

  std::atomic<int> copierEnd_{static_cast<int>(CopierEnd::Keep)};
};

// Makes wire handles: they run upwards from a random seed, wrap at 2^32
// and are never 0.
class HandleGenerator {
public:
  HandleGenerator();
  uint32_t newHandle();
  // Test seam: the next handle is counter + 1 (or 1 past 0xFFFFFFFF).
  void setCounter(uint32_t counter);

private:
  VexmarPosix::JMutex mutex_;
  uint32_t counter_;
};

extern HandleGenerator g_handle;
