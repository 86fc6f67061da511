// Callback bridges.
//
// A BridgeAnchor binds one member function of an object as a callback and is
// itself the BridgeHook that is handed out, usually by address. A component
// that keeps a hook beyond the call that handed it over keeps a copy (a
// KeptHook when it was given an address), never the address: the address
// dies with the anchor, while a copy shares the binding. Destroying the
// anchor silences every hook bound through it: a later call reports the dead
// hook once and answers R() (false for bool). Hooks may be called from any
// thread; the anchor's destructor waits for calls in flight on other threads,
// so the target object is never entered after the anchor is gone. A callback
// may destroy its own anchor.
//
// A call costs two uncontended atomic operations on the binding's shared
// state; nothing is locked unless the anchor is dying.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <typeinfo>

namespace vx_detail {

class BridgeControl;

// One call in progress on this thread, linked to the calls it is nested in,
// so that an anchor destroyed from inside its own callback knows which calls
// are its caller's and must not be waited for.
class BridgeCall {
public:
  explicit BridgeCall(BridgeControl& control);
  ~BridgeCall();
  BridgeCall(BridgeCall const&) = delete;
  BridgeCall& operator=(BridgeCall const&) = delete;

  bool entered() const { return entered_; }

private:
  friend class BridgeControl;
  constinit static inline thread_local BridgeCall* t_innermost = nullptr;

  BridgeControl& control_;
  BridgeCall* outer_ = nullptr;
  bool entered_;
  // Set when the anchor dies inside this call: keeps the shared state alive
  // until the call has left it.
  std::shared_ptr<BridgeControl> keep_;
};

// The state one binding shares among its anchor and hooks: whether the
// anchor lives, and how many calls are inside the bound function.
class BridgeControl {
public:
  explicit BridgeControl(std::type_info const& owner) : owner_(owner) {}
  virtual ~BridgeControl() = default;
  BridgeControl(BridgeControl const&) = delete;
  BridgeControl& operator=(BridgeControl const&) = delete;

  // Enters a call; false when the binding is dead (reported once).
  // A dead binding is never counted, so a dying anchor waits only for the
  // calls that entered before it died, however many callers keep trying.
  bool enter() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    do {
      if (s & kDead) {
        reportDead();
        return false;
      }
    } while (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
  }
  // The decrement is the last touch of this state: a dying anchor may free
  // it at once. Waking the anchor goes through process-wide objects.
  void leave() {
    if (state_.fetch_sub(1, std::memory_order_acq_rel) & kDead) wakeDying();
  }
  bool alive() const { return !(state_.load(std::memory_order_acquire) & kDead); }

  // Marks the binding dead, then waits for the calls in flight on other
  // threads. Calls of the calling thread (a callback destroying its own
  // anchor) are not waited for; the outermost of them takes over self, so
  // the state outlives them.
  static void kill(std::shared_ptr<BridgeControl> const& self);

private:
  static constexpr uint32_t kDead = 0x80000000u;

  static void wakeDying();
  void reportDead();

  std::atomic<uint32_t> state_{0};  // kDead | calls in flight
  std::atomic<bool> reported_{false};
  std::type_info const& owner_;
};

// The chain holds the address of a call on the stack only until that call's
// destructor unlinks it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
inline BridgeCall::BridgeCall(BridgeControl& control) : control_(control), entered_(control.enter()) {
  if (entered_) {
    outer_ = t_innermost;
    t_innermost = this;
  }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

inline BridgeCall::~BridgeCall() {
  if (!entered_) return;
  t_innermost = outer_;
  control_.leave();
}  // keep_ goes last

// A call through a hook that was never bound.
void reportUnbound(void const* hook);

template <class A, class R> struct BridgeTarget : BridgeControl {
  using BridgeControl::BridgeControl;
  virtual R invoke(A a) = 0;
};
template <class R> struct BridgeTargetVoid : BridgeControl {
  using BridgeControl::BridgeControl;
  virtual R invoke() = 0;
};

}  // namespace vx_detail

template <class A, class R> class BridgeHook {
public:
  BridgeHook() = default;
  virtual ~BridgeHook() = default;

  // Calls the bound member function while its anchor lives; R() after.
  R callCb(A a) const {
    vx_detail::BridgeTarget<A, R>* t = target_.get();
    if (!t) {
      vx_detail::reportUnbound(this);
      return R();
    }
    vx_detail::BridgeCall call(*t);
    if (!call.entered()) return R();
    return t->invoke(static_cast<A>(a));
  }
  bool isValid() const { return target_ && target_->alive(); }
  // The same binding: an anchor and every copy of it.
  bool sameBinding(BridgeHook const& other) const { return target_ == other.target_; }
  // The binding's address, the same for an anchor and its copies (for logs).
  void const* binding() const { return target_.get(); }

protected:
  std::shared_ptr<vx_detail::BridgeTarget<A, R>> target_;
};

template <class R> class BridgeHookVoid {
public:
  BridgeHookVoid() = default;
  virtual ~BridgeHookVoid() = default;

  R get() const {
    vx_detail::BridgeTargetVoid<R>* t = target_.get();
    if (!t) {
      vx_detail::reportUnbound(this);
      return R();
    }
    vx_detail::BridgeCall call(*t);
    if (!call.entered()) return R();
    return t->invoke();
  }
  bool isValid() const { return target_ && target_->alive(); }
  // The same binding: an anchor and every copy of it.
  bool sameBinding(BridgeHookVoid const& other) const { return target_ == other.target_; }
  // The binding's address, the same for an anchor and its copies (for logs).
  void const* binding() const { return target_.get(); }

protected:
  std::shared_ptr<vx_detail::BridgeTargetVoid<R>> target_;
};

template <class O, class A, class R> class BridgeAnchor : public BridgeHook<A, R> {
public:
  typedef R (O::*Method)(A);

  BridgeAnchor(O& object, Method method) { this->target_ = std::make_shared<Target>(object, method); }
  ~BridgeAnchor() override { vx_detail::BridgeControl::kill(this->target_); }
  BridgeAnchor(BridgeAnchor const&) = delete;
  BridgeAnchor& operator=(BridgeAnchor const&) = delete;

  operator BridgeHook<A, R> const*() const { return this; }
  operator BridgeHook<A, R>*() { return this; }

private:
  struct Target : vx_detail::BridgeTarget<A, R> {
    Target(O& o, Method m) : vx_detail::BridgeTarget<A, R>(typeid(O)), object(o), method(m) {}
    R invoke(A a) override { return (object.*method)(static_cast<A>(a)); }
    O& object;
    Method method;
  };
};

template <class O, class R> class BridgeAnchorVoid : public BridgeHookVoid<R> {
public:
  typedef R (O::*Method)();

  BridgeAnchorVoid(O& object, Method method) { this->target_ = std::make_shared<Target>(object, method); }
  ~BridgeAnchorVoid() override { vx_detail::BridgeControl::kill(this->target_); }
  BridgeAnchorVoid(BridgeAnchorVoid const&) = delete;
  BridgeAnchorVoid& operator=(BridgeAnchorVoid const&) = delete;

  operator BridgeHookVoid<R> const*() const { return this; }
  operator BridgeHookVoid<R>*() { return this; }

private:
  struct Target : vx_detail::BridgeTargetVoid<R> {
    Target(O& o, Method m) : vx_detail::BridgeTargetVoid<R>(typeid(O)), object(o), method(m) {}
    R invoke() override { return (object.*method)(); }
    O& object;
    Method method;
  };
};

// A hook kept beyond the call that handed over its address: a copy, so it
// falls silent when the anchor dies instead of dangling. It reads like the
// pointer it replaces: built from an address (null for none), tested as a
// boolean, reached through -> and *, and == compares bindings, so a kept
// hook equals the address of its anchor or of any copy of it.
// H is a BridgeHook<A, R> or a BridgeHookVoid<R>.
template <class H> class KeptHook {
public:
  KeptHook() = default;
  KeptHook(H const* hook) : hook_(hook ? *hook : H()), set_(hook != nullptr) {}

  explicit operator bool() const { return set_; }
  H const* operator->() const { return &hook_; }
  H const& operator*() const { return hook_; }
  // The kept copy, null when none was given; valid while this lives.
  H const* get() const { return set_ ? &hook_ : nullptr; }
  void const* binding() const { return hook_.binding(); }

  bool operator==(H const* other) const { return other ? set_ && hook_.sameBinding(*other) : !set_; }
  bool operator==(KeptHook const& other) const { return *this == other.get(); }

private:
  H hook_;
  bool set_ = false;
};
