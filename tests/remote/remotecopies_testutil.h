// Copies the tests hold running: installed as the copy threads' operations,
// a copy waits until the test lets it end or the server cancels it, and
// every disposal of a copier is counted (then done for real).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "api/vxmedia.h"
#include "remote/copythreads.h"
#include "remote/remotetask.h"
#include "vxtest.h"

namespace remotetest {

class HeldCopies {
public:
  HeldCopies() {
    self() = this;
    setRemoteCopyOps(&kOps);
  }
  ~HeldCopies() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      letAllGo_ = true;
    }
    changed_.notify_all();
    // Idle threads have let go of their tasks, and disposed of copiers.
    vxtest::eventually([] { return busyCopyThreadCount() == 0; }, 30000);
    setRemoteCopyOps(nullptr);
    self() = nullptr;
  }
  HeldCopies(HeldCopies const&) = delete;
  HeldCopies& operator=(HeldCopies const&) = delete;

  // Lets the copy of c end with the result.
  void finish(ZiRozidCopierRec* c, bool result = true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_[c] = result;
    }
    changed_.notify_all();
  }
  // Waits until n copies are held (a failure guard ends the wait).
  bool waitRunning(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return running_.size() == n; });
  }
  bool waitDisposed(ZiRozidCopierRec* c) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return disposed_.count(c) != 0; });
  }
  unsigned disposals(ZiRozidCopierRec* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = disposed_.find(c);
    return it == disposed_.end() ? 0 : it->second;
  }
  bool cancelled(ZiRozidCopierRec* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_.count(c) != 0;
  }

private:
  static std::atomic<HeldCopies*>& self() {
    static std::atomic<HeldCopies*> s{nullptr};
    return s;
  }
  static bool copy(ZiRozidCopierRec* c) {
    HeldCopies& h = *self().load();
    std::unique_lock<std::mutex> lock(h.mutex_);
    h.running_.insert(c);
    h.changed_.notify_all();
    h.changed_.wait(lock, [&] { return h.letAllGo_ || h.finished_.count(c) || h.cancelled_.count(c); });
    bool const result = h.finished_.count(c) ? h.finished_[c] : false;
    h.finished_.erase(c);
    h.running_.erase(c);
    h.changed_.notify_all();
    return result;
  }
  static void cancel(ZiRozidCopierRec* c) {
    HeldCopies& h = *self().load();
    {
      std::lock_guard<std::mutex> lock(h.mutex_);
      h.cancelled_.insert(c);
    }
    h.changed_.notify_all();
  }
  static void dispose(ZiRozidCopierRec* c, bool release) {
    if (self().load()) {
      HeldCopies& h = *self().load();
      {
        std::lock_guard<std::mutex> lock(h.mutex_);
        ++h.disposed_[c];
      }
      h.changed_.notify_all();
    }
    if (release) ziRozidCopyRelease(c);
    ziRozidCopierDestroy(c);
  }
  static constexpr RemoteCopyOps kOps = {&HeldCopies::copy, &HeldCopies::cancel, &HeldCopies::dispose};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<ZiRozidCopierRec*> running_;
  std::set<ZiRozidCopierRec*> cancelled_;
  std::map<ZiRozidCopierRec*, bool> finished_;
  std::map<ZiRozidCopierRec*, unsigned> disposed_;
  bool letAllGo_ = false;
};

// The server's procedures called in this process, as the service loop
// calls them.
inline uint32_t svcCopierCreate() {
  create_data d{0};
  return *vxmediacopiercreate_1_svc(&d, nullptr);
}
inline uint32_t svcMovieCreate() {
  vxMovieCreate_data d{0};
  return *vxmoviecreate_1_svc(&d, nullptr);
}
inline bool svcCopy(uint32_t handle) {
  copy_data d{0, handle};
  return *vxmediacopy_1_svc(&d, nullptr) != 0;
}
inline std::pair<bool, bool> svcCopyDone(uint32_t handle) {
  copyDone_data d{0, handle};
  copyDone_out const* r = vxmediacopydone_1_svc(&d, nullptr);
  return {r->done != 0, r->result != 0};
}
inline void svcCopierDestroy(uint32_t handle) {
  destroy_data d{0, handle};
  vxmediacopierdestroy_1_svc(&d, nullptr);
}
inline void svcHostInit() { vxmoviehostinit_1_svc(nullptr, nullptr); }

// Whether the table holds the handle.
inline bool inTable(uint32_t handle) { return RemoteTask::getTask(handle) != nullptr; }

// Makes the task under handle idle for the given seconds.
inline void setIdle(uint32_t handle, long seconds) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> lock(RemoteTask::g_mutex);
  auto it = RemoteTask::g_remoteTasks.find(handle);
  if (it != RemoteTask::g_remoteTasks.end()) it->second->lastUsed = std::time(nullptr) - seconds;
}

// The handle of the table's background task of copier c, or 0.
inline uint32_t backgroundHandle() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> lock(RemoteTask::g_mutex);
  uint32_t found = 0;
  for (auto const& [h, t] : RemoteTask::g_remoteTasks)
    if (t->background) found = h;
  return found;
}

}  // namespace remotetest
