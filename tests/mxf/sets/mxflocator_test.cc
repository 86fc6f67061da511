// Locators: a descriptor's locators and the path of its first network
// locator; where a location leads, local places only unless the caller
// allows others; removed locators leave no descriptor's list.
#include <gtest/gtest.h>

#include <string>

#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxflocator_test_detail {
using M = MxfTypes;

// A new header whose source package has one descriptor, in a movie at
// moviePath.
struct DescTree {
  explicit DescTree(char const* moviePath = "/movies/dir/clip.mxf")
      : root(mxfnodetest::memFile("", moviePath), nullptr, false) {
    preface->createSmd();
    src = preface->createSourcePkg();
    desc = new MxfFileDescNode(src, M::CDCIEssenceDescriptor);
  }
  MxfNetworkLocatorNode* net(char const* location, MxfFileDescNode* under = nullptr) {
    auto* n = new MxfNetworkLocatorNode(under ? under : desc);
    n->setLocation(location);
    return n;
  }
  MxfRootNode root;
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  MxfSourcePkgNode* src;
  MxfFileDescNode* desc;
};

std::string pathOf(MxfNetworkLocatorNode const* n, bool allowRemote) { return vxtest::str(n->getPath(allowRemote)); }
}  // namespace mxflocator_test_detail

TEST(MxfLocatorTest, OneTextAndTwoNetworkLocators) {
  using namespace mxflocator_test_detail;
  DescTree t;
  auto* text = new MxfTextLocatorNode(t.desc);
  text->set(0x4101u, "shelf 4, box 2", M::typeUtf16String);
  MxfNetworkLocatorNode* first = t.net("first.mxf");
  MxfNetworkLocatorNode* second = t.net("second.mxf");
  EXPECT_STREQ("first.mxf", first->getString8());
  EXPECT_EQ(3u, t.desc->getLocatorCount());
  EXPECT_EQ(text, t.desc->getSmdChild(0u));
  EXPECT_EQ(second, t.desc->getSmdChild(2u));
  EXPECT_EQ(t.desc, first->getSmdParent());
  EXPECT_EQ("/movies/dir/first.mxf", vxtest::str(t.desc->getLocatorPath()));
  // Read back, the descriptor finds all three and reports the two network
  // locators.
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  vxtest::LogCapture log;
  t.desc->crossRef();
  EXPECT_EQ(3u, t.desc->getLocatorCount());
  EXPECT_EQ("/movies/dir/first.mxf", vxtest::str(t.desc->getLocatorPath()));
  EXPECT_TRUE(vxtest::contains(log.bare(), "/movies/dir/clip.mxf: desciptor has 2 network locators: ")) << log.bare();
  // Without a network locator there is no path.
  DescTree none;
  new MxfTextLocatorNode(none.desc);
  EXPECT_EQ(nullptr, none.desc->getLocatorPath().get());
}

TEST(MxfLocatorTest, WhereALocationLeads) {
  using namespace mxflocator_test_detail;
  struct Case {
    char const* movie;
    char const* location;
    char const* byDefault;   // "(null)": refused (or no location)
    bool refused;            // with a logged message
    char const* allowed;     // with allowRemote
  } const cases[] = {
      // Local places.
      {"/movies/dir/clip.mxf", "a.mxf", "/movies/dir/a.mxf", false, "/movies/dir/a.mxf"},
      {"/movies/dir/clip.mxf", "./sub/a.mxf", "/movies/dir/sub/a.mxf", false, "/movies/dir/sub/a.mxf"},
      {"/movies/dir/clip.mxf", "../other/a.mxf", "/movies/dir/../other/a.mxf", false, "/movies/dir/../other/a.mxf"},
      {"/movies/dir/clip.mxf", "/media/abs/a.mxf", "/media/abs/a.mxf", false, "/media/abs/a.mxf"},
      {"/movies/dir/clip.mxf", "file:///media/abs/a.mxf", "/media/abs/a.mxf", false, "/media/abs/a.mxf"},
      {"clip.mxf", "a.mxf", "a.mxf", false, "a.mxf"},
      // A relative name next to a movie the caller opened remotely.
      {"ftp://u:pw@host/dir/clip.mxf", "a.mxf", "ftp://u:pw@host/dir/a.mxf", false, "ftp://u:pw@host/dir/a.mxf"},
      // Other schemes, hosts and credentials only when allowed.
      {"/movies/dir/clip.mxf", "ftp://user:secret@host/x/a.mxf", "(null)", true, "ftp://user:secret@host/x/a.mxf"},
      {"/movies/dir/clip.mxf", "http://host/a.mxf", "(null)", true, "http://host/a.mxf"},
      {"/movies/dir/clip.mxf", "nullfs://sink/a.mxf", "(null)", true, "nullfs://sink/a.mxf"},
      {"/movies/dir/clip.mxf", "file://otherhost/a.mxf", "(null)", true, "file://otherhost/a.mxf"},
      {"/movies/dir/clip.mxf", "file://user:secret@/a.mxf", "(null)", true, "file://user:secret@/a.mxf"},
      // No location.
      {"/movies/dir/clip.mxf", "", "(null)", false, "(null)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.movie) + " + " + c.location);
    DescTree t(c.movie);
    MxfNetworkLocatorNode* n = t.net(c.location);
    vxtest::LogCapture log;
    EXPECT_EQ(c.byDefault, pathOf(n, false));
    std::string said = log.bare();
    EXPECT_EQ(c.refused, vxtest::contains(said, ": network locator ")) << said;
    if (c.refused) {
      EXPECT_TRUE(vxtest::contains(said, " refused: only local files are opened from a locator\n")) << said;
      EXPECT_TRUE(vxtest::contains(said, "/movies/dir/clip.mxf:")) << said;
      EXPECT_FALSE(vxtest::contains(said, "secret")) << said;
    }
    EXPECT_EQ(c.byDefault, vxtest::str(t.desc->getLocatorPath()));
    EXPECT_EQ(c.allowed, pathOf(n, true));
    EXPECT_EQ(c.allowed, vxtest::str(t.desc->getLocatorPath(true)));
  }
}

TEST(MxfLocatorTest, RemovedLocatorsLeaveEveryDescriptor) {
  using namespace mxflocator_test_detail;
  DescTree t;
  MxfNetworkLocatorNode* shared = t.net("shared.mxf");
  MxfNetworkLocatorNode* own = t.net("own.mxf");
  // A second descriptor names the first one's locator too, as a file may.
  auto* other = new MxfFileDescNode(t.preface->createSourcePkg(), M::CDCIEssenceDescriptor);
  MxfNetworkLocatorNode* otherOwn = t.net("other.mxf", other);
  other->appendUuidList(0x2F01u, shared->getInstance());
  for (MxfNode* n = t.part->getChild(); n; n = n->getSibling()) n->crossRef();
  ASSERT_EQ(2u, t.desc->getLocatorCount());
  ASSERT_EQ(2u, other->getLocatorCount());
  shared->removeSelf();
  delete shared;
  EXPECT_EQ(1u, t.desc->getLocatorCount());
  EXPECT_EQ(1u, other->getLocatorCount());
  EXPECT_EQ(1u, other->getListSize(0x2F01u));
  EXPECT_EQ("/movies/dir/own.mxf", vxtest::str(t.desc->getLocatorPath()));
  EXPECT_EQ("/movies/dir/other.mxf", vxtest::str(other->getLocatorPath()));
  own->removeSelf();
  delete own;
  otherOwn->removeSelf();
  delete otherOwn;
  EXPECT_EQ(0u, t.desc->getLocatorCount());
  EXPECT_EQ(nullptr, other->getLocatorPath().get());
  vxtest::LogCapture shown;
  t.preface->showStructure(0);
  EXPECT_FALSE(vxtest::contains(shown.bare(), "NetworkLocator")) << shown.bare();
}
