#include "foundation/thread.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "foundation/osfault.h"
#include "foundation/subsystem.h"

namespace VexmarPosix {

unsigned effectiveStackSize(unsigned requested) {
  // Thread bodies call printf-family code and outside libraries; 16 KiB
  // stacks, as the callers ask for, overflow there.
  unsigned floor = 256u * 1024u;
  long sysMin = sysconf(_SC_THREAD_STACK_MIN);
  if (sysMin > 0 && static_cast<unsigned long>(sysMin) > floor) floor = static_cast<unsigned>(sysMin);
  if (requested < floor) return floor;
  long page = sysconf(_SC_PAGESIZE);
  unsigned p = page > 0 ? static_cast<unsigned>(page) : 4096u;
  if (requested > UINT_MAX - p) return requested / p * p;
  return (requested + p - 1) / p * p;
}

int effectivePriority(unsigned requested) {
  int p = static_cast<int>(requested);
  return p == -1 ? 110 : p;
}

}  // namespace VexmarPosix

namespace {

std::atomic<TaskHandle> s_nextHandle{1};
thread_local TaskHandle t_handle = 0;
thread_local uint32_t t_id = 0;
// Set by a thread object that its own body deletes, so that the thread's
// last steps do not touch it.
thread_local BaseThread const* t_deletedByItsBody = nullptr;

TaskHandle newHandle() {
  TaskHandle h;
  do h = s_nextHandle.fetch_add(1); while (h == 0);
  return h;
}

// Names the calling thread for the system, which keeps 15 characters.
void nameThisThread(char const* name) {
  char shortName[16];
  snprintf(shortName, sizeof shortName, "%s", name ? name : "");
  pthread_setname_np(pthread_self(), shortName);
}

// A thread's body, and the registry's count of running threads kept
// around it.
struct ThreadBody {
  void* (*start)(void*);
  void* arg;
};

void* countedThread(void* p) {
  ThreadBody body = *static_cast<ThreadBody*>(p);
  delete static_cast<ThreadBody*>(p);
  Subsystem::Registry::threadBegins();
  void* result = body.start(body.arg);
  Subsystem::Registry::threadEnded();
  return result;
}

// Creates a system thread running start(arg) with the stack for the
// requested size; 0 or the error number.
int createThread(unsigned stackSize, void* (*start)(void*), void* arg, bool detached, pthread_t* out) {
  int rc = VexmarPosix::takeOsFault(VexmarPosix::OsFault::ThreadCreate);
  if (rc != 0) return rc;
  Subsystem::Registry::threadStarting();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  rc = pthread_attr_setstacksize(&attr, VexmarPosix::effectiveStackSize(stackSize));
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  ThreadBody* body = new ThreadBody{start, arg};
  if (rc == 0) rc = pthread_create(&tid, &attr, &countedThread, body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete body;
    Subsystem::Registry::threadEnded();
  }
  if (rc == 0 && out) *out = tid;
  return rc;
}

void reportCantStart(char const* name) { errorMsg("can't start %s task\n", name); }

struct TaskStart {
  TaskEntry entry;
  void* argument;
  TaskHandle handle;
  std::string name;
};

void* taskTrampoline(void* p) {
  TaskStart* start = static_cast<TaskStart*>(p);
  t_handle = start->handle;
  nameThisThread(start->name.c_str());
  TaskEntry entry = start->entry;
  void* argument = start->argument;
  delete start;
  entry(argument);
  return nullptr;
}

}  // namespace

// ---- BaseThread --------------------------------------------------------------

BaseThread::BaseThread(char const* name, unsigned priority, unsigned stackSize)
    : name_(name ? name : ""), priority_(VexmarPosix::effectivePriority(priority)),
      stackSize_(stackSize) {}

BaseThread::~BaseThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!joinable_) return;
  if (pthread_equal(thread_, pthread_self())) {
    // Deleted by its own body: nobody is left to reap the thread.
    pthread_detach(thread_);
    joinable_ = false;
    t_deletedByItsBody = this;
    return;
  }
  stopRequest_.store(true);
  ended_.wait(lock, [this] { return !running_.load(); });
  reapLocked(lock);
}

void* BaseThread::trampoline(void* p) {
  BaseThread* self = static_cast<BaseThread*>(p);
  t_handle = newHandle();
  nameThisThread(self->name_.c_str());
  self->threadMain();
  if (t_deletedByItsBody == self) return nullptr;
  // After this block the object may be deleted by a waiter at any time.
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->running_.store(false);
  self->ended_.notify_all();
  return nullptr;
}

void BaseThread::reapLocked(std::unique_lock<std::mutex>&) {
  if (!joinable_ || running_.load()) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

bool BaseThread::start() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_.load()) return true;
  reapLocked(lock);
  stopRequest_.store(false);
  running_.store(true);
  int rc = createThread(stackSize_, &BaseThread::trampoline, this, false, &thread_);
  if (rc != 0) {
    running_.store(false);
    reportCantStart(name_.c_str());
    return false;
  }
  joinable_ = true;
  return true;
}

void BaseThread::stop(bool wait) {
  stopRequest_.store(true);
  if (wait) this->wait();
}

void BaseThread::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (joinable_ && pthread_equal(thread_, pthread_self())) return;
  ended_.wait(lock, [this] { return !running_.load(); });
  reapLocked(lock);
}

// ---- Tasks -------------------------------------------------------------------

TaskHandle taskCreate(TaskEntry entry, char const* name, unsigned /*priority*/, unsigned stackSize,
                      void* argument) {
  char const* shown = name ? name : "(unnamed)";
  if (!entry) {
    errorMsg("taskCreate(%s): no entry function\n", shown);
    return 0;
  }
  TaskStart* start = new TaskStart{entry, argument, newHandle(), shown};
  TaskHandle handle = start->handle;
  int rc = createThread(stackSize, &taskTrampoline, start, true, nullptr);
  if (rc != 0) {
    delete start;
    reportCantStart(shown);
    return 0;
  }
  return handle;
}

TaskHandle taskGetHandle() {
  if (t_handle == 0) t_handle = newHandle();
  return t_handle;
}

uint32_t taskGetId() {
  if (t_id == 0) t_id = static_cast<uint32_t>(syscall(SYS_gettid));
  return t_id;
}

int waitMsec(unsigned ms) {
  timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return 1;
}

namespace System {

void msSleep(unsigned ms) { waitMsec(ms); }

void fatal(char const* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fflush(nullptr);
  // Not exit(): the exit-time shutdown would stop threads that may include
  // the caller.
  _Exit(1);
}

}  // namespace System
