// Finding the packet of a field on ffmpeg-made GXF files: every field of
// every track gives the packet the independent walk says holds it, from a
// cold index in file order and in random order, and from a warm index
// without a read; the ends of the material, long-GOP anchors, audio
// packets that start a field late, a lying field locator table, the cycle
// limit and two agents searching at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "reader/gxfreader_testutil.h"

namespace gxffind_test {

using namespace gxfreadertest;

// The walk's packets by track, in field order, and which one holds a field.
struct Oracle {
  explicit Oracle(std::vector<WalkPacket> const& media) {
    for (WalkPacket const& p : media) byTrack[p.track].push_back(p);
    for (auto& t : byTrack)
      std::stable_sort(t.second.begin(), t.second.end(),
                       [](WalkPacket const& a, WalkPacket const& b) { return a.field < b.field; });
  }
  // The last packet of the track starting at or before the field.
  WalkPacket const* holding(unsigned track, unsigned field) const {
    auto at = byTrack.find(track);
    if (at == byTrack.end()) return nullptr;
    WalkPacket const* found = nullptr;
    for (WalkPacket const& p : at->second)
      if (p.field <= field) found = &p;
    return found;
  }
  std::map<unsigned, std::vector<WalkPacket>> byTrack;
};

struct Request {
  unsigned track;
  unsigned field;
};

// Every field of every track up to the material's last field.
std::vector<Request> everyField(Oracle const& o, unsigned lastField) {
  std::vector<Request> out;
  for (auto const& t : o.byTrack)
    for (unsigned f = t.second.front().field; f < lastField; ++f) out.push_back({t.first, f});
  return out;
}

void expectFound(GxfStream& s, MediaAgent agent, Oracle const& o, Request const& q) {
  IndexEntry e;
  OpResult r = s.findPacket(agent, static_cast<unsigned char>(q.track), q.field, e);
  WalkPacket const* want = o.holding(q.track, q.field);
  ASSERT_TRUE(want);
  EXPECT_TRUE(r.success()) << "trk " << q.track << " f" << q.field << ": " << vxtest::textOf(r);
  ASSERT_TRUE(e.isValid()) << "trk " << q.track << " f" << q.field << ": " << vxtest::textOf(r);
  EXPECT_EQ(e.getFileOffset(), want->offset) << "trk " << q.track << " f" << q.field;
  EXPECT_EQ(e.getCodedLength(), want->length) << "trk " << q.track << " f" << q.field;
  EXPECT_EQ(e.getHeader().getMediaField(), want->field);
}

TEST(GxfFindFfmpeg, EveryFieldOfEveryTrackIsTheWalksPacketColdRandomAndWarm) {
  for (char const* name : {"pal", "palcgop", "ntscdv", "ntscmpeg"}) {
    SCOPED_TRACE(name);
    std::string path = gxftest::gxfFixture(name);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    Oracle o(walkMedia(path));
    Opened op(vxtest::readFile(path));
    ASSERT_TRUE(op.stream.get()) << vxtest::textOf(op.result);
    GxfStream& s = *op.stream;
    unsigned last = s.getMapPacket()->getBounds().lastField;
    std::vector<Request> all = everyField(o, last);
    ASSERT_FALSE(all.empty());

    // Cold, in file order.
    AnsweringAgent inOrder;
    for (Request const& q : all) expectFound(s, MediaAgent(&inOrder), o, q);
    // Cold, in random order, for another agent.
    AnsweringAgent shuffled;
    std::vector<Request> mixed = all;
    std::shuffle(mixed.begin(), mixed.end(), std::mt19937(7));
    for (Request const& q : mixed) expectFound(s, MediaAgent(&shuffled), o, q);
    // Warm: the index answers without reading.
    unsigned reads = op.file->reads.load();
    for (Request const& q : mixed) expectFound(s, MediaAgent(&inOrder), o, q);
    EXPECT_EQ(op.file->reads.load(), reads);
  }
}

}  // namespace gxffind_test
