// The clamp rule and the clamp service with its "msg clamp" thread.
#include "foundation/msgclamp.h"

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/subsystem.h"

namespace vx_detail {
long long monotonicMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace vx_detail

// Keeps the registered clamps and the reporting thread. It is never
// destroyed: clamps that die during static destruction still find it.
class MsgClampService {
public:
  static MsgClampService& get() {
    static MsgClampService* service = new MsgClampService;
    return *service;
  }

  std::mutex lock;
  DLinkedList<MsgClamp> clamps{"MsgClampService::clamps", 0};

  void startThreadLocked();
  void stopThread();
  // Has the registry's stop-threads phase stop the reporting thread. Done
  // once, outside the service's lock, when the thread first starts.
  // Also stops it at process exit, which runs no shutdown of its own when
  // the host already ran one.
  void ensureRegistered() {
    std::call_once(registerOnce_, [this] {
      signals_ = new Subsystem::Signals<MsgClampService>(
          "MsgClamp", *this, nullptr, nullptr, nullptr, &MsgClampService::stopThreadsCb, nullptr, 0);
      std::atexit(&MsgClampService::stopAtExit);
    });
  }

  // What one clamp withheld, printed as "<first>: <n> similar message(s)
  // withheld" at the level of the first.
  struct Report {
    MsgType type;
    unsigned count;
    char text[sizeof(MsgClamp::firstWithheld_)];

    void print() const;
  };
  // Takes over what the clamp withheld (and has not been reported); false
  // when nothing is pending.
  static bool take(MsgClamp& c, Report& r);

  void reportNow();
  // Every clamp's first allowance again, after what they withheld is reported.
  void restartAll() {
    stopThread();
    std::lock_guard<std::mutex> guard(lock);
    for (DLinkNode<MsgClamp>* n = clamps.getHead(); n; n = n->getNext()) n->getClient()->started_ = false;
  }
  bool running() {
    std::lock_guard<std::mutex> guard(lock);
    return running_;
  }

private:
  // Wakes this often to report what was withheld.
  static constexpr std::chrono::seconds kReportPeriod{10};

  void run();
  void collectLocked(std::vector<Report>& out);
  bool stopThreadsCb() {
    stopThread();
    return true;
  }
  static void stopAtExit() { get().stopThread(); }

  // Priority 0: stopped after every other component has logged its last.
  std::once_flag registerOnce_;
  Subsystem::Signals<MsgClampService>* signals_ = nullptr;

  std::condition_variable wake_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
  bool reportNow_ = false;
};

void MsgClampService::startThreadLocked() {
  if (running_) return;
  if (thread_.joinable()) thread_.join();   // a thread that ended after a stop
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

bool MsgClampService::take(MsgClamp& c, Report& r) {
  if (!c.withheld_) return false;
  r.type = c.withheldType_;
  r.count = c.withheld_;
  memcpy(r.text, c.firstWithheld_, sizeof r.text);
  c.withheld_ = 0;
  c.firstWithheld_[0] = '\0';
  return true;
}

void MsgClampService::Report::print() const {
  char line[sizeof text + 64];
  snprintf(line, sizeof line, "%s: %u similar message(s) withheld\n", text[0] ? text : "msg clamp", count);
  messageText(type, line);
}

void MsgClampService::collectLocked(std::vector<Report>& out) {
  for (DLinkNode<MsgClamp>* n = clamps.getHead(); n; n = n->getNext()) {
    Report r;
    if (take(*n->getClient(), r)) out.push_back(r);
  }
}

void MsgClampService::run() {
  pthread_setname_np(pthread_self(), "msg clamp");
  std::vector<Report> reports;
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    wake_.wait_for(guard, kReportPeriod, [this] { return stopping_ || reportNow_; });
    reportNow_ = false;
    bool stop = stopping_;
    reports.clear();
    collectLocked(reports);
    guard.unlock();
    for (Report const& r : reports) r.print();
    guard.lock();
    if (stop) break;
  }
  running_ = false;
}

void MsgClampService::stopThread() {
  std::unique_lock<std::mutex> guard(lock);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) return;
  stopping_ = true;
  wake_.notify_all();
  std::thread t = std::move(thread_);
  guard.unlock();
  // The thread clears running_ itself as it ends; a message withheld after
  // that may already have started its successor, whose state stays as is.
  t.join();
}

void MsgClampService::reportNow() {
  std::lock_guard<std::mutex> guard(lock);
  reportNow_ = true;
  wake_.notify_all();
}

// ---------------------------------------------------------------------------

MsgClamp::MsgClamp() : MsgClamp(vx_detail::monotonicMicros) {}

MsgClamp::MsgClamp(TimeSource now) : now_(now ? now : vx_detail::monotonicMicros) {
  MsgClampService& s = MsgClampService::get();
  std::lock_guard<std::mutex> guard(s.lock);
  s.clamps.append(node_);
}

MsgClamp::~MsgClamp() {
  MsgClampService& s = MsgClampService::get();
  MsgClampService::Report pending;
  bool report;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.clamps.isolate(node_);
    report = MsgClampService::take(*this, pending);
  }
  if (report) pending.print();
}

bool MsgClamp::wouldAdmit(long long now) const {
  if (!started_ || now - lastAttempt_ >= kQuietReset) return true;
  return credit_ > 0 || now >= nextGrant_;
}

bool MsgClamp::admit(long long now) {
  if (!started_ || now - lastAttempt_ >= kQuietReset) {
    started_ = true;
    stage_ = 0;
    credit_ = kFirstCredit;
    start_ = now;
    nextGrant_ = now + kSecond;
  }
  lastAttempt_ = now;
  if (credit_ == 0 && now >= nextGrant_) {
    ++stage_;
    if (stage_ == 1) {
      credit_ = 8;
      nextGrant_ = start_ + 60 * kSecond;
    } else {
      credit_ = stage_ == 2 ? 4 : 2;
      nextGrant_ = now + 3600 * kSecond;
    }
  }
  if (credit_ == 0) return false;
  --credit_;
  return true;
}

bool MsgClamp::message(MsgType type, char const* format, va_list args) {
  MsgClampService& s = MsgClampService::get();
  bool admitted;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    admitted = admit(now_());
    if (!admitted) {
      first = withheld_++ == 0;
      if (first) withheldType_ = type;
      s.startThreadLocked();
    }
  }
  if (admitted) return messageVar(type, format, args);
  s.ensureRegistered();
  if (!first) return false;
  // The first withheld message is kept as text for the report.
  char text[sizeof firstWithheld_];
  va_list ap;
  va_copy(ap, args);
  vx_detail::safeVsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  std::lock_guard<std::mutex> guard(s.lock);
  if (withheld_ && !firstWithheld_[0]) memcpy(firstWithheld_, text, n + 1);
  return false;
}

#define VX_CLAMP(type)                         \
  va_list a;                                   \
  va_start(a, format);                         \
  bool printed = message(type, format, a);     \
  va_end(a);                                   \
  return printed

bool MsgClamp::error(char const* format, ...) { VX_CLAMP(MsgError); }
bool MsgClamp::warning(char const* format, ...) { VX_CLAMP(MsgWarning); }
bool MsgClamp::info(char const* format, ...) { VX_CLAMP(MsgInfo); }
bool MsgClamp::debug(char const* format, ...) { VX_CLAMP(MsgDebug); }

bool MsgClamp::clamped() const {
  MsgClampService& s = MsgClampService::get();
  std::lock_guard<std::mutex> guard(s.lock);
  return !wouldAdmit(now_());
}

unsigned MsgClamp::getWithheld() const {
  MsgClampService& s = MsgClampService::get();
  std::lock_guard<std::mutex> guard(s.lock);
  return withheld_;
}

void msgClampStopThread() { MsgClampService::get().stopThread(); }

namespace vx_detail {
void msgClampReportNow() { MsgClampService::get().reportNow(); }
bool msgClampThreadRunning() { return MsgClampService::get().running(); }
void msgClampRestartAll() { MsgClampService::get().restartAll(); }
}  // namespace vx_detail
