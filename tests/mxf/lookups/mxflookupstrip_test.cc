// Files that ffmpeg writes, read without their index: copies whose index
// table segments the python walker turned into fill items of the same size
// are read by scanning the essence, and answer every element of every edit
// unit with the offset, size and picture type of the indexed original, in
// order and from the last edit unit backwards; a copy of the long-GOP file
// cut inside a picture (no footer, no random index pack) answers every
// complete edit unit and none after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377root.h"
#include "mxflookupreal_testutil.h"
#include "vxtest.h"

namespace mxflookupstrip_test_detail {

using M = MxfTypes;
using mxflookupreal::Fixture;
using mxflookupreal::Parsed;
using mxflookupreal::Walked;

std::string text(SizeAndOff const& r) { return mxflookupreal::describe(r); }

class MxfRealStripTest : public ::testing::TestWithParam<char const*> {};

}  // namespace mxflookupstrip_test_detail

using mxflookupstrip_test_detail::MxfRealStripTest;

TEST_P(MxfRealStripTest, ScannedCopyAnswersLikeIndexedOriginal) {
  using namespace mxflookupstrip_test_detail;
  Fixture const& fx = mxflookupreal::fixture(GetParam());
  std::string const original = mxflookupreal::fixtureFile(fx.name);
  ASSERT_FALSE(original.empty()) << "ffmpeg could not make " << fx.name;
  std::string const stripped = mxflookupreal::strippedFile(fx.name);
  ASSERT_FALSE(stripped.empty()) << "no index-stripped copy of " << fx.name;
  EXPECT_EQ(vxtest::readFile(original).size(), vxtest::readFile(stripped).size());
  EXPECT_EQ(std::string::npos, vxtest::run("python3 '" VX_KLVWALK "' '" + stripped + "'").find(".0d010201.01100100"));

  vxtest::LogCapture log;
  mxflookupreal::SystemTimecodeParser timecodes;
  mxflookupreal::PictureTypeParser parser(fx.coding);
  Parsed indexed(original);
  ASSERT_NE(nullptr, indexed.ix);
  EXPECT_FALSE(indexed.ix->isScanned());
  parser.attach(*indexed.ix);
  // Once in edit-unit order, once from the last edit unit backwards, each
  // on a file parsed afresh.
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "backwards" : "in order");
    Parsed scanned(stripped);
    ASSERT_NE(nullptr, scanned.ix);
    MxfIndexer& ix = *scanned.ix;
    EXPECT_TRUE(ix.isScanned());
    EXPECT_STREQ("frameWrap", M::getName(ix.getWrapType()));
    timecodes.attach(*scanned.root);
    M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
    ASSERT_EQ(indexed.ix->getElemInfoVec().size(), elems.size());
    for (unsigned i = 0; i < elems.size(); ++i) EXPECT_EQ(indexed.ix->getElemInfoVec()[i].id, elems[i].id) << i;
    parser.attach(ix);
    MediaAgent agent;
    for (unsigned n = 0; n < fx.duration; ++n) {
      unsigned long long eu = backwards ? fx.duration - 1 - n : n;
      for (unsigned i = 0; i < elems.size(); ++i) {
        if (!mxflookupreal::answeredByIndex(*indexed.ix, i)) continue;
        SizeAndOff want, got;
        ASSERT_TRUE(mxflookupreal::find(*indexed.ix, agent, elems[i].id, eu, 1, true, want)) << "eu" << eu;
        ASSERT_TRUE(mxflookupreal::find(ix, agent, elems[i].id, eu, 1, true, got))
            << "eu" << eu << " element " << i << "\n" << log.bare();
        EXPECT_EQ(want.offset, got.offset) << "eu" << eu << " element " << i << " " << text(got);
        EXPECT_EQ(want.size, got.size) << "eu" << eu << " element " << i << " " << text(got);
        EXPECT_EQ(eu, got.eu);
        if (elems[i].id.mightHaveVideo()) {
          EXPECT_EQ(mxflookupreal::frameTypeLetter(want.flags), mxflookupreal::frameTypeLetter(got.flags))
              << "eu" << eu << " " << text(want) << " / " << text(got);
        }
      }
    }
    SizeAndOff r;
    EXPECT_FALSE(mxflookupreal::find(ix, agent, elems[0].id, fx.duration, 1, true, r)) << text(r);
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

INSTANTIATE_TEST_SUITE_P(StripFixtures, MxfRealStripTest, ::testing::Values("lk_lgop.mxf", "lk_d10.mxf", "lk_avc.mxf"),
                         [](::testing::TestParamInfo<char const*> const& info) {
                           std::string n = info.param;
                           return n.substr(3, n.size() - 7);
                         });

// A recording in progress: the long-GOP file cut inside the picture of
// edit unit 30, as `head -c` copies it. Edit units 0 to 29 are complete.
TEST(MxfRealStripTest, CutMidBodyAnswersEveryCompleteEditUnit) {
  using namespace mxflookupstrip_test_detail;
  std::string const original = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(original.empty()) << "ffmpeg could not make lk_lgop.mxf";
  std::vector<std::vector<Walked>> walked = mxflookupreal::walkedElements(original);
  ASSERT_EQ(50u, walked.size());
  unsigned const complete = 30;
  unsigned pic = 0;
  while (pic < walked[complete].size() && walked[complete][pic].itemType() != 0x15) ++pic;
  ASSERT_LT(pic, walked[complete].size());
  Walked const& cutIn = walked[complete][pic];
  unsigned long long const size = cutIn.offset + cutIn.length / 2;
  vxtest::TempDir dir;
  std::string const cut = dir / "cut.mxf";
  std::string const command = "head -c " + std::to_string(size) + " '" + original + "' > '" + cut + "'";
  ASSERT_EQ(0, system(command.c_str()));
  ASSERT_EQ(size, vxtest::readFile(cut).size());

  vxtest::LogCapture log;
  mxflookupreal::SystemTimecodeParser timecodes;
  Parsed f(cut);
  ASSERT_NE(nullptr, f.root.get()) << log.bare();
  ASSERT_NE(nullptr, f.ix) << log.bare();
  timecodes.attach(*f.root);
  MxfIndexer& ix = *f.ix;
  EXPECT_FALSE(f.root->hasCompleteRip());
  EXPECT_TRUE(ix.isScanned());
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  ASSERT_EQ(walked[0].size(), elems.size());
  MediaAgent agent;
  for (unsigned eu = 0; eu < complete; ++eu)
    for (unsigned i = 0; i < elems.size(); ++i) {
      Walked const& w = walked[eu][i];
      SizeAndOff r;
      ASSERT_TRUE(mxflookupreal::find(ix, agent, elems[i].id, eu, 1, true, r)) << "eu" << eu << "\n" << log.bare();
      EXPECT_EQ(w.offset, r.offset) << "eu" << eu << " " << w.key;
      EXPECT_EQ(static_cast<long long>(w.length), r.size) << "eu" << eu << " " << w.key;
    }
  // The cut edit unit and those after it have no answer; the walk ends
  // cleanly at the end of the bytes, every time it is asked.
  for (unsigned eu = complete; eu < walked.size(); eu += eu < complete + 2 ? 1 : 7) {
    SizeAndOff r;
    EXPECT_FALSE(mxflookupreal::find(ix, agent, walked[eu][pic].id(), eu, 1, true, r)) << "eu" << eu << " " << text(r);
  }
  SizeAndOff r;
  EXPECT_FALSE(mxflookupreal::find(ix, agent, walked[complete][pic].id(), complete, 1, true, r)) << text(r);
  // What was answered stays answered.
  EXPECT_TRUE(mxflookupreal::find(ix, agent, walked[complete - 1][pic].id(), complete - 1, 1, true, r));
  EXPECT_EQ(walked[complete - 1][pic].offset, r.offset);
  if (HasFailure()) ADD_FAILURE() << log.bare();
}
