// Finishing a written file without real tools: the footer offset update
// refuses where it must.
#include <gtest/gtest.h>

#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

TEST(MxfFinishTest, FooterOffsetUpdateRefusesWhenDisabledOrWithoutOneStream) {
  struct Case {
    char const* what;
    bool disable;
  } const cases[] = {{"disabled", true}, {"no stream", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfRootNode root(mxfnodetest::memFile(""), nullptr, true);
    MxfPartPackNode* header = root.createSmd(0);
    new MxfFooterPartNode(header);
    auto bit = vxtest::DebugValue::withBit(klvDebug, c.disable ? 30 : 31);
    EXPECT_FALSE(root.updateFooterOffset(4096));
  }
}
