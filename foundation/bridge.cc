#include "foundation/bridge.h"

#include "foundation/messages.h"

namespace vx_detail {

bool BridgeControl::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!alive_) {
    if (!reported_) {
      reported_ = true;
      reportDeadHook(this);
    }
    return false;
  }
  callers_.push_back(std::this_thread::get_id());
  return true;
}

void BridgeControl::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::thread::id self = std::this_thread::get_id();
  for (size_t i = callers_.size(); i-- > 0;) {
    if (callers_[i] == self) {
      callers_.erase(callers_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  idle_.notify_all();
}

void BridgeControl::kill() {
  std::unique_lock<std::mutex> lock(mutex_);
  alive_ = false;
  std::thread::id self = std::this_thread::get_id();
  idle_.wait(lock, [&] {
    for (std::thread::id const& id : callers_)
      if (id != self) return false;
    return true;
  });
}

bool BridgeControl::alive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

void reportDeadHook(void const* hook) {
  warningMsg("BridgeHook(%p): call through a dead hook\n", hook);
}

}  // namespace vx_detail
