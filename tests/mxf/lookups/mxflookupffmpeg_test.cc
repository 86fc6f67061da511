// The edit-unit lookups on files that ffmpeg writes, parsed by the file
// reader and cross-referenced: for every edit unit and element, findLokd
// answers where the python KLV walk finds the element's value and where
// ffprobe finds its packet (frame-wrapped: the packet's key offset plus 20;
// OP-Atom: the sample's own offset), with ffprobe's packet size, picture
// type and the system item's timecode; the stream's duration, edit rate,
// wrapping and strategy (constant edit-unit size or one index entry per
// edit unit); the long-GOP file's footer index loaded on demand through the
// random index pack; and each long-GOP picture's anchor, display and
// temporal offsets against ffprobe's picture types and presentation order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxflookupreal_testutil.h"
#include "vxtest.h"

namespace mxflookupffmpeg_test_detail {

using M = MxfTypes;
using mxflookupreal::Fixture;
using mxflookupreal::Packet;
using mxflookupreal::Parsed;
using mxflookupreal::Walked;

unsigned long long const kTcZero = 10ull * 3600 * 25;   // 10:00:00:00 at 25 frames per second

std::string describe(SizeAndOff const& r) { return mxflookupreal::describe(r); }

// A frame-wrapped fixture: every element of every edit unit.
void checkFrameWrapped(Fixture const& fx, Parsed& f) {
  MxfIndexer& ix = *f.ix;
  std::vector<std::vector<Walked>> walked = mxflookupreal::walkedElements(f.path);
  ASSERT_EQ(fx.duration, walked.size());
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  ASSERT_GE(elems.size(), 2u);
  EXPECT_EQ(25, ix.getEditRate().numerator());
  EXPECT_EQ(1, ix.getEditRate().denominator());

  // Each answer, by the value offset the walker found.
  std::map<unsigned long long, SizeAndOff> byOffset;
  MediaAgent agent;
  for (unsigned eu = 0; eu < walked.size(); ++eu) {
    ASSERT_EQ(elems.size(), walked[eu].size()) << "eu" << eu;
    for (unsigned i = 0; i < elems.size(); ++i) {
      Walked const& w = walked[eu][i];
      ASSERT_EQ(w.id(), elems[i].id) << "eu" << eu << " " << w.key;
      if (!mxflookupreal::answeredByIndex(ix, i)) continue;
      SizeAndOff r;
      ASSERT_TRUE(mxflookupreal::find(ix, agent, w.id(), eu, 1, true, r)) << "eu" << eu << " " << w.key;
      // D-10's AES3 element starts its value with a 4-byte header.
      unsigned header = w.itemType() == 0x06 ? 4 : 0;
      EXPECT_EQ(w.offset + header, r.offset) << "eu" << eu << " " << w.key << " " << mxflookupreal::describe(r);
      EXPECT_EQ(static_cast<long long>(w.length - header), r.size) << "eu" << eu << " " << w.key;
      EXPECT_EQ(eu, r.eu);
      EXPECT_EQ(i, r.elemIndex);
      if (ix.hasTimecodeItem() && w.id().mightHaveVideo()) {
        EXPECT_TRUE(r.timecode.isValid()) << "eu" << eu << " " << w.key;
        EXPECT_EQ(kTcZero + eu, r.timecode.getCounter(25)) << "eu" << eu << " " << vxtest::str(r.timecode.toString());
      }
      byOffset[w.offset] = r;
    }
  }
  EXPECT_TRUE(ix.hasTimecodeItem());

  // ffprobe's packets: each at an element's key, of its value's size
  // (but for D-10's sound, which ffmpeg converts), of the picture type
  // the lookup's flags give.
  std::vector<Packet> packets = mxflookupreal::ffprobePackets(f.path);
  std::map<unsigned long long, char> types = mxflookupreal::ffprobePictureTypes(f.path);
  std::map<unsigned, unsigned long long> perStream;
  for (Packet const& p : packets) {
    ++perStream[p.stream];
    auto it = byOffset.find(p.pos + 20);
    ASSERT_NE(byOffset.end(), it) << "packet @" << p.pos;
    SizeAndOff const& r = it->second;
    M::ElemId id = elems[r.elemIndex].id;
    if (id.octets[0] != 0x06) {
      EXPECT_EQ(p.pos + 20, r.offset) << "packet @" << p.pos;
      EXPECT_EQ(static_cast<long long>(p.size), r.size) << "packet @" << p.pos;
    }
    auto t = types.find(p.pos);
    if (t != types.end()) {
      EXPECT_EQ(t->second, mxflookupreal::frameTypeLetter(r.flags)) << "packet @" << p.pos;
    }
  }
  for (auto const& s : perStream) EXPECT_EQ(fx.duration, s.second) << "stream " << s.first;
  EXPECT_FALSE(types.empty());

  // Past the end: no answer.
  SizeAndOff r;
  EXPECT_FALSE(mxflookupreal::find(ix, agent, elems[elems.size() - 1].id, fx.duration, 1, true, r)) << describe(r);
}

// An OP-Atom fixture: one clip-wrapped value of constant-size edit units.
void checkClipWrapped(Fixture const& fx, Parsed& f) {
  MxfIndexer& ix = *f.ix;
  std::vector<std::vector<Walked>> walked = mxflookupreal::walkedElements(f.path);
  ASSERT_EQ(1u, walked.size());
  ASSERT_EQ(1u, walked[0].size());
  Walked const& value = walked[0][0];
  ASSERT_EQ(1u, ix.getElemInfoVec().size());
  M::ElemId const id = ix.getElemInfoVec()[0].id;
  EXPECT_EQ(value.id(), id);
  unsigned const euSize = ix.getEditUnitSize();
  ASSERT_NE(0u, euSize);
  EXPECT_EQ(value.length, fx.duration * euSize);
  bool const sound = value.itemType() == 0x16;
  EXPECT_EQ(sound ? 48000 : 25, ix.getEditRate().numerator());
  EXPECT_EQ(1, ix.getEditRate().denominator());

  MediaAgent agent;
  for (unsigned long long eu = 0; eu < fx.duration; ++eu) {
    SizeAndOff r;
    ASSERT_TRUE(mxflookupreal::find(ix, agent, id, eu, 1, true, r)) << "eu" << eu;
    ASSERT_EQ(value.offset + eu * euSize, r.offset) << "eu" << eu;
    ASSERT_EQ(static_cast<long long>(euSize), r.size) << "eu" << eu;
  }
  // Each packet that ffprobe reads is a run of edit units at its own
  // offset.
  std::vector<Packet> packets = mxflookupreal::ffprobePackets(f.path);
  ASSERT_FALSE(packets.empty());
  unsigned long long covered = 0;
  for (Packet const& p : packets) {
    ASSERT_GE(p.pos, value.offset);
    ASSERT_EQ(0u, (p.pos - value.offset) % euSize) << "packet @" << p.pos;
    ASSERT_EQ(0u, p.size % euSize) << "packet @" << p.pos;
    unsigned long long eu = (p.pos - value.offset) / euSize;
    unsigned count = static_cast<unsigned>(p.size / euSize);
    SizeAndOff r;
    ASSERT_TRUE(mxflookupreal::find(ix, agent, id, eu, count, true, r)) << "packet @" << p.pos;
    EXPECT_EQ(p.pos, r.offset) << "packet @" << p.pos;
    EXPECT_EQ(static_cast<long long>(p.size), r.size) << "packet @" << p.pos;
    covered += count;
  }
  EXPECT_EQ(fx.duration, covered);
  // A run that passes the end has no answer.
  SizeAndOff r;
  EXPECT_FALSE(mxflookupreal::find(ix, agent, id, fx.duration - 1, 2, true, r)) << describe(r);
  EXPECT_FALSE(mxflookupreal::find(ix, agent, id, fx.duration, 1, true, r)) << describe(r);
}

class MxfRealLookupTest : public ::testing::TestWithParam<char const*> {};

}  // namespace mxflookupffmpeg_test_detail

using mxflookupffmpeg_test_detail::MxfRealLookupTest;

TEST_P(MxfRealLookupTest, EveryElementWhereProbeAndWalkFindIt) {
  using namespace mxflookupffmpeg_test_detail;
  Fixture const& fx = mxflookupreal::fixture(GetParam());
  std::string const path = mxflookupreal::fixtureFile(fx.name);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << fx.name;
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_NE(nullptr, f.ix) << "no indexer with a body stream";
  MxfIndexer& ix = *f.ix;
  EXPECT_EQ(static_cast<long long>(fx.duration), ix.getDuration());
  EXPECT_STREQ(fx.clipWrapped ? "clipWrap" : "frameWrap", M::getName(ix.getWrapType()));
  // Constant-size edit units are found by arithmetic, the others through
  // their index entries; neither is scanned.
  EXPECT_FALSE(ix.isScanned());
  EXPECT_EQ(fx.cbe, ix.isAllCbe());
  EXPECT_EQ(fx.cbe, ix.getEditUnitSize() != 0);
  if (fx.clipWrapped)
    checkClipWrapped(fx, f);
  else
    checkFrameWrapped(fx, f);
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

INSTANTIATE_TEST_SUITE_P(LookupFixtures, MxfRealLookupTest,
                         ::testing::Values("lk_d10.mxf", "lk_lgop.mxf", "lk_lgop21.mxf", "lk_dnxhd.mxf", "lk_dv.mxf",
                                           "lk_avci.mxf", "lk_avc.mxf", "lk_j2k.mxf", "lk_atomv.mxf", "lk_atoma.mxf"),
                         [](::testing::TestParamInfo<char const*> const& info) {
                           std::string n = info.param;
                           return n.substr(3, n.size() - 7);
                         });

// The long-GOP file, indexed only in its footer: each stored picture's
// anchor, display offset and temporal offset follow from ffprobe's picture
// types and presentation order.
TEST(MxfRealLookupTest, LongGopReordering) {
  using namespace mxflookupffmpeg_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_lgop.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_NE(nullptr, f.ix);
  MxfIndexer& ix = *f.ix;
  ASSERT_TRUE(f.root->hasCompleteRip());

  // Stored order: the video packets by position; display order: pts.
  std::vector<Packet> video;
  for (Packet const& p : mxflookupreal::ffprobePackets(path))
    if (p.stream == 0) video.push_back(p);
  std::sort(video.begin(), video.end(), [](Packet const& a, Packet const& b) { return a.pos < b.pos; });
  ASSERT_EQ(50u, video.size());
  long long firstPts = video[0].pts;
  for (Packet const& p : video) firstPts = std::min(firstPts, p.pts);
  std::vector<long long> shown(video.size());          // display position of stored picture e
  std::vector<long long> storedAt(video.size(), -1);   // stored position of display position d
  for (unsigned e = 0; e < video.size(); ++e) {
    shown[e] = video[e].pts - firstPts;
    ASSERT_GE(shown[e], 0);
    ASSERT_LT(shown[e], static_cast<long long>(video.size()));
    storedAt[shown[e]] = e;
  }
  std::map<unsigned long long, char> types = mxflookupreal::ffprobePictureTypes(path);
  std::vector<char> type(video.size());
  for (unsigned e = 0; e < video.size(); ++e) {
    ASSERT_TRUE(types.count(video[e].pos)) << e;
    type[e] = types[video[e].pos];
  }

  // As the MPEG-2 lookup does for long-GOP essence: the picture is
  // reordered, its B pictures are no anchors.
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  unsigned pic = 0;
  while (pic < elems.size() && elems[pic].id.octets[0] != 0x15) ++pic;
  ASSERT_LT(pic, elems.size());
  M::ElemId const id = elems[pic].id;
  ASSERT_TRUE(ix.setElemReordered(id, true, false));
  ix.invalidateLookupCache();

  MediaAgent agent;
  for (unsigned e = 0; e < video.size(); ++e) {
    SizeAndOff r;
    ASSERT_TRUE(mxflookupreal::find(ix, agent, id, e, 1, true, r)) << "eu" << e;
    EXPECT_EQ(video[e].pos + 20, r.offset) << "eu" << e;
    EXPECT_EQ(type[e], mxflookupreal::frameTypeLetter(r.flags)) << "eu" << e;
    // Decoding starts from the closest I or P picture stored before this
    // one (itself for the first).
    unsigned long long anchor = e;
    for (unsigned k = e; k-- > 0;)
      if (type[k] == 'I' || type[k] == 'P') {
        anchor = k;
        break;
      }
    EXPECT_EQ(anchor, r.anchorEu) << "eu" << e << " " << type[e];
    EXPECT_TRUE(r.displayKnown) << "eu" << e;
    EXPECT_EQ(shown[e] - e, r.displayOffset) << "eu" << e << " " << type[e];
    EXPECT_TRUE(r.temporalKnown) << "eu" << e;
    EXPECT_EQ(storedAt[e] - e, r.temporalOffset) << "eu" << e;
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}

// The 21-second long-GOP file: the parse reads two body partitions, then
// jumps to the footer that the random index pack names last. The third
// body partition, which holds the segment of edit units 252 to 503 and the
// container of the last edit units, is loaded through the pack when the
// lookups first need it: the last edit unit is asked for first.
TEST(MxfRealLookupTest, SkippedPartitionLoadedThroughTheRip) {
  using namespace mxflookupffmpeg_test_detail;
  std::string const path = mxflookupreal::fixtureFile("lk_lgop21.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make lk_lgop21.mxf";
  vxtest::LogCapture log;
  Parsed f(path);
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_NE(nullptr, f.ix);
  MxfIndexer& ix = *f.ix;
  ASSERT_TRUE(f.root->hasCompleteRip());
  MxfRandomIdxNode* rip = f.root->getRip();
  ASSERT_NE(nullptr, rip);
  ASSERT_EQ(5u, rip->size());   // header, three body partitions, footer
  unsigned long long const third = rip->getEntry(3).offset;
  EXPECT_EQ(MxfPartPackNode::typeFooter, rip->getBack().type);
  EXPECT_NE(nullptr, f.root->getPartitionAt(rip->getBack().offset));
  EXPECT_EQ(nullptr, f.root->getPartitionAt(third));
  EXPECT_FALSE(ix.isScanned());
  EXPECT_FALSE(ix.isAllCbe());

  std::vector<std::vector<Walked>> walked = mxflookupreal::walkedElements(path);
  ASSERT_EQ(525u, walked.size());
  M::ElemInfoXtraVec const& elems = ix.getElemInfoVec();
  MediaAgent agent;
  for (unsigned n = 0; n < walked.size(); ++n) {
    unsigned const eu = walked.size() - 1 - n;
    ASSERT_EQ(elems.size(), walked[eu].size());
    for (unsigned i = 0; i < elems.size(); ++i) {
      if (elems[i].id.isSystemElem()) continue;
      Walked const& w = walked[eu][i];
      SizeAndOff r;
      ASSERT_TRUE(mxflookupreal::find(ix, agent, elems[i].id, eu, 1, true, r)) << "eu" << eu << "\n" << log.bare();
      EXPECT_EQ(w.offset, r.offset) << "eu" << eu << " " << w.key;
      EXPECT_EQ(static_cast<long long>(w.length), r.size) << "eu" << eu << " " << w.key;
    }
    if (n == 0) {
      MxfPartPackNode* loaded = f.root->getPartitionAt(third);
      ASSERT_NE(nullptr, loaded);
      EXPECT_EQ(MxfPartPackNode::typeBody, loaded->getType());
    }
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}
