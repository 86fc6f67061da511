// Callback bridges.
//
// A BridgeAnchor binds one member function of an object as a callback and is
// itself the BridgeHook that is handed out. Components keep the hook's
// address, or a copy of the hook; a copy shares the binding. Destroying the
// anchor silences every hook bound through it: a later call reports the dead
// hook once and answers R() (false for bool). Hooks may be called from any
// thread; the anchor's destructor waits for calls in flight on other threads,
// so the target object is never entered after the anchor is gone. A callback
// may destroy its own anchor.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vx_detail {

// The shared state of one binding: alive until its anchor dies, and the
// threads currently inside the bound function.
class BridgeControl {
public:
  virtual ~BridgeControl() = default;

  // Enters a call; false when the binding is dead (reported once).
  bool enter();
  void leave();
  // Marks the binding dead, then waits for the calls in flight on other
  // threads. A call on the calling thread (a callback destroying its own
  // anchor) is not waited for.
  void kill();
  bool alive() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::thread::id> callers_;
  bool alive_ = true;
  bool reported_ = false;
};

void reportDeadHook(void const* hook);

template <class A, class R> struct BridgeTarget : BridgeControl {
  virtual R invoke(A a) = 0;
};
template <class R> struct BridgeTargetVoid : BridgeControl {
  virtual R invoke() = 0;
};

// Leaves the call on every way out of callCb.
struct BridgeCallGuard {
  explicit BridgeCallGuard(BridgeControl& c) : control(c) {}
  ~BridgeCallGuard() { control.leave(); }
  BridgeControl& control;
};

}  // namespace vx_detail

template <class A, class R> class BridgeHook {
public:
  BridgeHook() = default;
  virtual ~BridgeHook() = default;

  // Calls the bound member function while its anchor lives; R() after.
  R callCb(A a) const {
    std::shared_ptr<vx_detail::BridgeTarget<A, R>> t = target_;
    if (!t || !t->enter()) {
      if (!t) vx_detail::reportDeadHook(this);
      return R();
    }
    vx_detail::BridgeCallGuard guard(*t);
    return t->invoke(static_cast<A>(a));
  }
  bool isValid() const { return target_ && target_->alive(); }

protected:
  std::shared_ptr<vx_detail::BridgeTarget<A, R>> target_;
};

template <class R> class BridgeHookVoid {
public:
  BridgeHookVoid() = default;
  virtual ~BridgeHookVoid() = default;

  R get() const {
    std::shared_ptr<vx_detail::BridgeTargetVoid<R>> t = target_;
    if (!t || !t->enter()) {
      if (!t) vx_detail::reportDeadHook(this);
      return R();
    }
    vx_detail::BridgeCallGuard guard(*t);
    return t->invoke();
  }
  bool isValid() const { return target_ && target_->alive(); }

protected:
  std::shared_ptr<vx_detail::BridgeTargetVoid<R>> target_;
};

template <class O, class A, class R> class BridgeAnchor : public BridgeHook<A, R> {
public:
  typedef R (O::*Method)(A);

  BridgeAnchor(O& object, Method method) {
    this->target_ = std::make_shared<Target>(object, method);
  }
  ~BridgeAnchor() override {
    if (this->target_) this->target_->kill();
  }
  BridgeAnchor(BridgeAnchor const&) = delete;
  BridgeAnchor& operator=(BridgeAnchor const&) = delete;

  operator BridgeHook<A, R> const*() const { return this; }

private:
  struct Target : vx_detail::BridgeTarget<A, R> {
    Target(O& o, Method m) : object(o), method(m) {}
    R invoke(A a) override { return (object.*method)(static_cast<A>(a)); }
    O& object;
    Method method;
  };
};

template <class O, class R> class BridgeAnchorVoid : public BridgeHookVoid<R> {
public:
  typedef R (O::*Method)();

  BridgeAnchorVoid(O& object, Method method) {
    this->target_ = std::make_shared<Target>(object, method);
  }
  ~BridgeAnchorVoid() override {
    if (this->target_) this->target_->kill();
  }
  BridgeAnchorVoid(BridgeAnchorVoid const&) = delete;
  BridgeAnchorVoid& operator=(BridgeAnchorVoid const&) = delete;

  operator BridgeHookVoid<R> const*() const { return this; }

private:
  struct Target : vx_detail::BridgeTargetVoid<R> {
    Target(O& o, Method m) : object(o), method(m) {}
    R invoke() override { return (object.*method)(); }
    O& object;
    Method method;
  };
};
