#include "foundation/bridge.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>

#include "foundation/messages.h"

namespace vx_detail {

void BridgeControl::kill(std::shared_ptr<BridgeControl> const& self) {
  BridgeControl* c = self.get();
  if (!c) return;
  c->state_.fetch_or(kDead, std::memory_order_acq_rel);
  uint32_t own = 0;
  BridgeCall* outermost = nullptr;
  for (BridgeCall* call = BridgeCall::t_innermost; call; call = call->outer_) {
    if (&call->control_ == c) {
      ++own;
      outermost = call;
    }
  }
  if (outermost) outermost->keep_ = self;
  // A call that saw the binding dying leaves under the mutex and wakes us; one
  // that left just before it saw the mark only lowers the count, which the
  // periodic re-check notices.
  std::unique_lock<std::mutex> lock(c->mutex_);
  while ((c->state_.load(std::memory_order_acquire) & ~kDead) > own)
    c->idle_.wait_for(lock, std::chrono::milliseconds(1));
}

void BridgeControl::leaveDying() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.fetch_sub(1, std::memory_order_release);
  idle_.notify_all();
}

void BridgeControl::reportDead() {
  if (reported_.exchange(true)) return;
  int status = 0;
  char* name = abi::__cxa_demangle(owner_.name(), nullptr, nullptr, &status);
  warningMsg("BridgeHook: callCb through a dead hook of %s (binding %p): its anchor was destroyed\n",
             status == 0 && name ? name : owner_.name(), static_cast<void*>(this));
  std::free(name);
}

void reportUnbound(void const* hook) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  warningMsg("BridgeHook(%p): callCb through a hook that was never bound\n", hook);
}

}  // namespace vx_detail
