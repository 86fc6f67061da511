/*
 * Checks that a hook copied from an anchor reaches the target while the anchor lives and returns
 * false afterwards, and that copying an AutoPtr empties its source.
 */
#include <gtest/gtest.h>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"

namespace {
struct Target {
  int calls = 0;
  bool onCall(int v) { calls += v; return true; }
};
}  // namespace

TEST(Skeleton, AnchorSilencesCopiesOfItsHook) {
  Target t;
  BridgeHook<int, bool> copy;
  {
    BridgeAnchor<Target, int, bool> anchor(t, &Target::onCall);
    copy = anchor;
    EXPECT_TRUE(copy.callCb(2));
  }
  EXPECT_FALSE(copy.callCb(3));
  EXPECT_EQ(t.calls, 2);
  AutoPtr<char> s(new char[2]);
  AutoPtr<char> s2(s);
  EXPECT_EQ(s.get(), nullptr);
}
