/*
 * Binds member functions to hooks through anchors and checks what callers get before, during and
 * after an anchor's death. A test ties an anchor to a target object and a method, takes the hook
 * by pointer or copy, and calls through it. While the anchor lives the call reaches the target;
 * afterwards a copy or kept hook gives false or zero and leaves the target untouched. Destroying
 * an anchor also has to wait for calls running on other threads, yet must not block when the
 * callback itself does it. The closing test drives the templates with many argument types.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "foundation/thread.h"
#include "vxtest.h"

namespace {

using vxtest::captured;

// Each search restarts one character after the last match, so overlapping matches count too: "aa"
// is found twice in "aaa".
size_t count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Base {
  virtual ~Base() = default;
  virtual bool onValue(int const& v) {
    sum += v;
    return true;
  }
  bool onPoke() {
    ++pokes;
    return true;
  }
  int sum = 0;
  int pokes = 0;
};

struct Derived : Base {
  // The factor of 100 shows which override ran: a value of 3 adds 300 here but only 3 in Base.
  bool onValue(int const& v) override {
    sum += 100 * v;
    return true;
  }
};

// The results of the MXF element parser hook: bits, 0 for "no parse".
enum ParsedValues { NoParse = 0, IndexFlags = 1, Timecode = 2, EditUnit = 4 };
struct ElemParse {
  int size;
};
struct Parser {
  // A positive size gives 1 | 4 = 5, which is no named enumerator but still lies in the enum's
  // range. Zero or less gives NoParse, the same answer a dead hook must give.
  ParsedValues parseFrame(ElemParse& e) { return e.size > 0 ? ParsedValues(IndexFlags | EditUnit) : NoParse; }
};

}  // namespace

TEST(Bridge, CallReachesTheMostDerivedOverride) {
  Derived d;
  // The pointer names Base::onValue, but calling a virtual function through a member pointer still
  // dispatches on the object, so Derived's version runs.
  BridgeAnchor<Base, int const&, bool> anchor(d, &Base::onValue);
  BridgeHook<int const&, bool> const* hook = anchor;
  EXPECT_TRUE(hook->callCb(3));
  EXPECT_EQ(d.sum, 300);
  EXPECT_TRUE(hook->isValid());
}

TEST(Bridge, DeadHooksAnswerFalseOrZeroAndReportOnce) {
  Base b;
  Parser p;
  // Declared outside the inner block so that the copies outlive the anchors they are assigned
  // from.
  BridgeHook<int const&, bool> copy;
  BridgeHookVoid<bool> voidCopy;
  BridgeHook<ElemParse&, ParsedValues> parseCopy;
  ElemParse e{10};
  {
    BridgeAnchor<Base, int const&, bool> anchor(b, &Base::onValue);
    BridgeAnchorVoid<Base, bool> poke(b, &Base::onPoke);
    BridgeAnchor<Parser, ElemParse&, ParsedValues> parse(p, &Parser::parseFrame);
    copy = anchor;
    voidCopy = poke;
    parseCopy = parse;
    // One live call on each hook sets the baseline: sum becomes 2 and pokes 1. The checks after
    // the dead calls expect exactly these values.
    EXPECT_TRUE(copy.callCb(2));
    EXPECT_TRUE(voidCopy.get());
    EXPECT_EQ(parseCopy.callCb(e), IndexFlags | EditUnit);
  }
  std::string out = captured([&] {
    // Three rounds over three hooks make nine dead calls, while only three reports may appear.
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(copy.callCb(5));
      EXPECT_FALSE(voidCopy.get());
      EXPECT_EQ(parseCopy.callCb(e), NoParse);
    }
  });
  EXPECT_EQ(b.sum, 2);
  EXPECT_EQ(b.pokes, 1);
  EXPECT_FALSE(copy.isValid());
  EXPECT_FALSE(voidCopy.isValid());
  EXPECT_EQ(count(out, "dead hook"), 3u) << out;  // once per binding
  EXPECT_NE(out.find("Base"), std::string::npos) << out;
}

// A component keeps a hook it was handed by address as a KeptHook: the
// anchor may die first, and the kept hook then answers false without
// touching the anchor's memory. It equals its anchor and every copy.
TEST(Bridge, KeptHookOutlivesItsAnchor) {
  typedef BridgeHook<int const&, bool> Hook;
  Base b;
  KeptHook<Hook> kept;
  KeptHook<BridgeHookVoid<bool>> keptVoid;
  EXPECT_FALSE(kept);
  EXPECT_TRUE(kept == nullptr);
  {
    auto anchor = std::make_unique<BridgeAnchor<Base, int const&, bool>>(b, &Base::onValue);
    auto poke = std::make_unique<BridgeAnchorVoid<Base, bool>>(b, &Base::onPoke);
    BridgeAnchor<Base, int const&, bool> other(b, &Base::onValue);
    // Points into the anchor's own memory and dangles once the block ends, so only kept may be
    // used after that.
    Hook const* given = *anchor;
    kept = given;
    keptVoid = poke.get();
    Hook copy = *anchor;
    EXPECT_TRUE(kept == given);
    EXPECT_TRUE(kept == &copy);
    // Same target and same method, but a different anchor: equality follows the binding, not what
    // is bound.
    EXPECT_FALSE(kept == static_cast<Hook const*>(other));
    EXPECT_FALSE(kept == nullptr);
    EXPECT_EQ(kept.binding(), anchor->binding());
    EXPECT_TRUE(kept->callCb(2));
    EXPECT_TRUE(keptVoid->get());
  }
  std::string out = captured([&] {
    EXPECT_FALSE(kept->callCb(5));
    EXPECT_FALSE((*kept).callCb(6));
    EXPECT_FALSE(keptVoid->get());
  });
  EXPECT_NE(out.find("dead hook"), std::string::npos) << out;
  EXPECT_TRUE(kept);   // still holds the silent hook
  EXPECT_FALSE(kept->isValid());
  EXPECT_EQ(b.sum, 2);
  EXPECT_EQ(b.pokes, 1);
  // Assigning null lets go of the hook. Until then kept stays true even though its anchor is dead,
  // so its truth value does not tell whether a call would succeed; isValid does.
  kept = nullptr;
  EXPECT_FALSE(kept);
  EXPECT_EQ(kept.get(), nullptr);
}

TEST(Bridge, UnboundHookAnswersFalse) {
  BridgeHook<int const&, bool> none;
  BridgeHookVoid<bool> noneVoid;
  captured([&] {
    EXPECT_FALSE(none.callCb(1));
    EXPECT_FALSE(noneVoid.get());
  });
  EXPECT_FALSE(none.isValid());
}

namespace {
// Signals on entry, lingers for 100 ms and sets finished as its last act, so finished tells
// whether a call was allowed to run to its end.
struct SlowTarget {
  VexmarPosix::JLWSemaphore inside{0};
  std::atomic<bool> finished{false};
  bool onValue(int const&) {
    inside.post();
    waitMsec(100);
    finished = true;
    return true;
  }
};
}  // namespace

// Checked also under valgrind --tool=helgrind and the thread sanitizer.
TEST(Bridge, DestroyingAnAnchorWaitsForCallsOnOtherThreads) {
  SlowTarget s;
  auto anchor = std::make_unique<BridgeAnchor<SlowTarget, int const&, bool>>(s, &SlowTarget::onValue);
  BridgeHook<int const&, bool> copy = *anchor;
  bool answer = false;
  std::thread caller([&] { answer = copy.callCb(1); });
  // Guarantees that the call is inside onValue before the anchor is destroyed. Without this wait
  // reset could win the race and the call would answer false.
  s.inside.wait();
  // Has to block until onValue returns. Since finished is checked before the join, only reset can
  // have done the waiting.
  anchor.reset();
  EXPECT_TRUE(s.finished.load());
  // answer is a plain bool written by the other thread, so it may be read only after the join.
  caller.join();
  EXPECT_TRUE(answer);
}

namespace {
// Owns the anchors bound to itself, so its callbacks can destroy the binding they are being called
// through.
struct SelfDestroying {
  std::unique_ptr<BridgeAnchor<SelfDestroying, int const&, bool>> anchor;
  std::unique_ptr<BridgeAnchorVoid<SelfDestroying, bool>> voidAnchor;
  int calls = 0;
  bool onValue(int const& depth) {
    ++calls;
    // A start depth of 2 runs onValue with 2, 1 and 0, giving three calls. The innermost destroys
    // the anchor while two outer calls of it are still active; their own resets then find a null
    // pointer.
    if (depth > 0) anchor->callCb(depth - 1);  // nested calls of the same binding
    anchor.reset();
    return true;
  }
  bool onPoke() {
    ++calls;
    voidAnchor.reset();
    return true;
  }
};
}  // namespace

TEST(Bridge, CallbackMayDestroyItsOwnAnchor) {
  struct Case {
    char const* how;
    bool throughCopy;
    int depth;
  } const cases[] = {{"through the anchor", false, 0}, {"through a copy", true, 0}, {"nested", false, 2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    SelfDestroying o;
    o.anchor = std::make_unique<BridgeAnchor<SelfDestroying, int const&, bool>>(o, &SelfDestroying::onValue);
    BridgeHook<int const&, bool> copy = *o.anchor;
    // In the cases without a copy the hook lies inside the anchor, so its memory is gone by the
    // time the callback returns to callCb.
    BridgeHook<int const&, bool> const* hook = c.throughCopy ? &copy : o.anchor.get();
    EXPECT_TRUE(hook->callCb(c.depth));
    EXPECT_EQ(o.anchor, nullptr);
    EXPECT_EQ(o.calls, c.depth + 1);
    // The copy outlives the anchor in every case and must answer false without raising calls.
    captured([&] { EXPECT_FALSE(copy.callCb(0)); });
  }
  SelfDestroying o;
  o.voidAnchor = std::make_unique<BridgeAnchorVoid<SelfDestroying, bool>>(o, &SelfDestroying::onPoke);
  EXPECT_TRUE(o.voidAnchor->get());
  EXPECT_EQ(o.voidAnchor, nullptr);
}

namespace {
struct Counter {
  std::atomic<long> calls{0};
  bool onValue(int const&) {
    calls++;
    return true;
  }
};
}  // namespace

TEST(Bridge, NoCallEntersAfterTheAnchorIsGone) {
  Counter c;
  auto anchor = std::make_unique<BridgeAnchor<Counter, int const&, bool>>(c, &Counter::onValue);
  BridgeHook<int const&, bool> copy = *anchor;
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  // Capturing spans the whole run because the callers keep calling the dead hook after the reset,
  // which reports it.
  captured([&] {
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        while (!stop.load()) copy.callCb(1);
      });
    }
    while (c.calls.load() < 1000) std::this_thread::yield();
    // The callers are already busy here, with at least 1000 calls made. Once reset returns, the
    // count must stand still although they keep trying until stop is set.
    anchor.reset();
    long after = c.calls.load();
    waitMsec(20);
    EXPECT_EQ(c.calls.load(), after);
    stop = true;
    for (auto& t : callers) t.join();
  });
}

// The hook types the library's components exchange compile and call.
namespace {
namespace BasicIOTypes {
struct ReadNotify {};
struct Change {};
}  // namespace BasicIOTypes
namespace MediaObjTypes {
struct NameReq {};
struct Persist {};
struct Media {};
}  // namespace MediaObjTypes
namespace MxfTypes {
struct FileForAgent {};
struct GcOffsetEvent {};
struct DurationUpdateEvent {};
}  // namespace MxfTypes
namespace FsDirectoryIO {
struct WatchEvent {};
}  // namespace FsDirectoryIO
struct DvPackNotifyData {};

// The method is a template on the full parameter type, references included, so one owner serves
// every hook type.
struct AnyOwner {
  int calls = 0;
  template <class A> bool on(A) {
    ++calls;
    return true;
  }
};
// A has to be spelled out by the caller: deduced from the argument it would lose its const and
// reference, and another hook type would be tested.
template <class A> void callThroughAnchor(AnyOwner& o, A arg) {
  BridgeAnchor<AnyOwner, A, bool> anchor(o, &AnyOwner::on<A>);
  BridgeHook<A, bool>* hook = anchor;
  EXPECT_TRUE(hook->callCb(arg));
}
}  // namespace

TEST(Bridge, LibraryHookTypesInstantiate) {
  AnyOwner o;
  BasicIOTypes::ReadNotify rn;
  BasicIOTypes::Change ch;
  MediaObjTypes::NameReq nr;
  MediaObjTypes::Persist pe;
  MediaObjTypes::Media me;
  MxfTypes::FileForAgent fa;
  MxfTypes::GcOffsetEvent gc;
  MxfTypes::DurationUpdateEvent du;
  FsDirectoryIO::WatchEvent we;
  // Needed only as a source for the DebugRecord passed further down.
  DebuggerOn var("bridgeHookTypeVar", 0);
  DvPackNotifyData dv;
  callThroughAnchor<BasicIOTypes::ReadNotify const&>(o, rn);
  callThroughAnchor<BasicIOTypes::Change const&>(o, ch);
  callThroughAnchor<MediaObjTypes::NameReq const&>(o, nr);
  callThroughAnchor<MediaObjTypes::Persist const&>(o, pe);
  callThroughAnchor<MediaObjTypes::Media&>(o, me);
  callThroughAnchor<MxfTypes::FileForAgent&>(o, fa);
  callThroughAnchor<MxfTypes::GcOffsetEvent const&>(o, gc);
  callThroughAnchor<MxfTypes::DurationUpdateEvent const&>(o, du);
  callThroughAnchor<FsDirectoryIO::WatchEvent const&>(o, we);
  callThroughAnchor<DebugRecord const&>(o, var.getRecord());
  callThroughAnchor<DvPackNotifyData&>(o, dv);
  // One call for each of the eleven hook types.
  EXPECT_EQ(o.calls, 11);
}
