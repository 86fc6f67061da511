#include "foundation/bridge.h"

#include <cxxabi.h>

#include <condition_variable>
#include <mutex>
#include <cstdlib>

#include "foundation/messages.h"
#include "foundation/msgclamp.h"

namespace vx_detail {

namespace {
// Dying anchors wait here for the calls still inside their callbacks. The
// objects are process-wide and never destroyed, so a leaving call never
// touches the binding's state after its last decrement, and hooks called
// during static destruction still work.
struct DyingWait {
  std::mutex mutex;
  std::condition_variable leftCall;
};
DyingWait& dyingWait() {
  static DyingWait* w = new DyingWait;
  return *w;
}
}  // namespace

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
  // Every call that leaves after the mark sees it in its decrement and wakes
  // us under the mutex, so checking under the mutex loses no wake-up.
  DyingWait& w = dyingWait();
  std::unique_lock<std::mutex> lock(w.mutex);
  w.leftCall.wait(lock, [&] { return (c->state_.load(std::memory_order_acquire) & ~kDead) <= own; });
}

void BridgeControl::wakeDying() {
  DyingWait& w = dyingWait();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.leftCall.notify_all();
}

void BridgeControl::reportDead() {
  if (reported_.exchange(true)) return;
  int status = 0;
  char* name = abi::__cxa_demangle(owner_.name(), nullptr, nullptr, &status);
  // One report per binding; the clamp keeps many dying bindings from
  // flooding the log. Never destroyed: hooks may be called at exit.
  static MsgClamp* clamp = new MsgClamp;
  clamp->warning("BridgeHook: callCb through a dead hook of %s (binding %p): its anchor was destroyed\n",
                 status == 0 && name ? name : owner_.name(), static_cast<void*>(this));
  std::free(name);
}

void reportUnbound(void const* hook) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  warningMsg("BridgeHook(%p): callCb through a hook that was never bound\n", hook);
}

}  // namespace vx_detail
