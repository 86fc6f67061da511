// A stream whose index segment is full moves on to a new body partition
// while edit units of its container still wait for elements: a picture
// comes after the sound of later edit units. The container must still
// take those pictures where its edit units lie, the new container must
// begin only after them, and the file must come out whole: each element
// where its offset event said, an index entry per edit unit at its first
// element, and ffmpeg playing it as the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mxfrecord_testutil.h"

namespace mxfgcwritermove_test {

using M = MxfTypes;
using mxfrecordtest::Essence;
using mxfrecordtest::kAudio;
using mxfrecordtest::kVideo;

// 3.2 s of 320x240 DNxHR and of 48 kHz mono PCM; with an index size of
// 1 s the first segment holds 25 edit units.
constexpr unsigned kUnits = 80;
constexpr unsigned kIndexSeconds = 1;
// Random-access flags, given with each element as the lookups do: the
// edit unit's entry is made when its first element arrives.
constexpr unsigned kFlags = 0xC0;

std::string const& pictureFile() {
  static std::string const p =
      mxfrecordtest::ffmpegRaw("move_pic.dnxhd", "-f lavfi -i testsrc=size=320x240:rate=25 -t 3.2 -c:v dnxhd "
                                                 "-profile:v dnxhr_lb -pix_fmt yuv422p -f dnxhd");
  return p;
}

Essence withFlags(Essence e) {
  e.flags.assign(e.size(), kFlags);
  return e;
}

Essence const& pictures() {
  static Essence const e = withFlags(mxfrecordtest::cutEqual(pictureFile(), kUnits));
  return e;
}

Essence const& sound() {
  static Essence const e = withFlags(mxfrecordtest::cutEqual(
      mxfrecordtest::ffmpegRaw("move_snd.pcm", "-f lavfi -i sine=sample_rate=48000 -t 3.2 -ac 1 -c:a pcm_s16le -f s16le"),
      kUnits));
  return e;
}

// When each edit unit's picture comes (after the sound of which edit
// unit, given the first segment's capacity c), and how many containers the
// recording ends with: once its edit units are complete the stream goes on
// in a new container, and so at each later move. Not written left to
// right, a new segment reserves 64 edit units more (the most a container
// keeps open), so the stream moves on once in these 80 edit units; left to
// right, every 25 or so. Without a known bit rate the container grows by a
// few bytes at a time: it needs more room for each edit unit it completes,
// also after the move.
struct Case {
  char const* name;
  unsigned (*pictureAfter)(unsigned eu, unsigned c);
  bool knownBitrate;
  unsigned containers, containersLeftToRight;
};

// The last three pictures before the first move come after it.
unsigned lateAtMove(unsigned eu, unsigned c) { return eu + 3 >= c && eu < c ? c + 1 : eu; }
// The last picture before the first move comes a segment's length later:
// written left to right, after the second move.
unsigned lateForASegment(unsigned eu, unsigned c) { return eu + 1 == c ? 2 * c + 1 : eu; }
// Every picture comes three edit units late: the container never has all
// its edit units complete until the recording ends.
unsigned alwaysLate(unsigned eu, unsigned) { return eu + 3; }

Case const kCases[] = {
    {"late at the move, no bit rate", lateAtMove, false, 2, 4},
    {"late at the move", lateAtMove, true, 2, 4},
    {"late for a segment, no bit rate", lateForASegment, false, 2, 3},
    {"always late, no bit rate", alwaysLate, false, 1, 1},
};

// The two elements, both indexed per edit unit.
std::vector<mxfrecordtest::Track> tracks() {
  mxfrecordtest::Track video{kVideo, M::picEsElem, M::alwaysVbe, &pictures()};
  video.width = 320;
  video.height = 240;
  return {video, {kAudio, M::auEsElem, M::alwaysVbe, &sound()}};
}

// One element of edit unit eu as its lookup adds it: room first (the
// layout made anew when it changed), then the element.
bool addElement(mxfrecordtest::Recorder& r, M::ElemId const& id, Essence const& e, unsigned eu) {
  if (!r.ix->addCapacityLokd(eu, r.obj)) return false;
  if (r.ix->actionNeeded()) {
    r.ix->clearStateLokd();
    if (r.root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) return false;
  }
  SizeAndOffReq req(MediaAgent(), id, eu, 1, static_cast<int>(e.units[eu].size()), 0, e.flagsOf(eu), false);
  return r.ix->addSamplesLokd(req);
}

// Records the case: the sound of each edit unit in order and after it the
// pictures due then, the latest first. Checks that edit units were open
// when the stream first moved on and that it did move on.
void record(mxfrecordtest::Recorder& r, Case const& c, vxtest::LogCapture& log) {
  Essence const& pic = pictures();
  Essence const& snd = sound();
  ASSERT_TRUE(r.start());
  MxfIndexAryValue* ary = r.segment->getIndexAry(true);
  ASSERT_NE(nullptr, ary);
  unsigned const capacity = ary->getCapacity();
  ASSERT_LT(2 * capacity + 2, kUnits);
  for (unsigned step = 0; step < kUnits + 3; ++step) {
    if (step < kUnits) {
      if (step == capacity) {
        EXPECT_FALSE(r.gc->endIsAligned()) << "no edit unit open at the move";
      }
      ASSERT_TRUE(addElement(r, kAudio, snd, step)) << "sound " << step << log.bare();
    }
    for (unsigned eu = std::min(step + 1, kUnits); eu-- > 0;) {
      if (c.pictureAfter(eu, capacity) == step) {
        ASSERT_TRUE(addElement(r, kVideo, pic, eu)) << "picture " << eu << log.bare();
      }
    }
  }
  EXPECT_NE(r.segment, r.ix->getLastIndex()) << "the stream never moved on";
  unsigned containers = 0;
  for (MxfNode* p = r.root->getChild(); p; p = p->getSibling())
    for (MxfNode* n = p->getChild(); n; n = n->getSibling()) containers += dynamic_cast<MxfGcWriterNode*>(n) ? 1 : 0;
  EXPECT_EQ(r.root->isLeftToRight() ? c.containersLeftToRight : c.containers, containers);
}

// Each element's event came once, in edit-unit order, and placed it after
// the elements before it in the stream: the picture before the sound of
// its edit unit, each edit unit after the one before it.
void expectInOrder(std::vector<unsigned long long> const& picAt, std::vector<unsigned long long> const& sndAt) {
  ASSERT_EQ(kUnits, picAt.size());
  ASSERT_EQ(kUnits, sndAt.size());
  Essence const& pic = pictures();
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    EXPECT_LE(picAt[eu] + pic.units[eu].size() + mxfrecordtest::kElementKl, sndAt[eu]) << "eu " << eu;
    if (eu > 0) {
      EXPECT_LT(sndAt[eu - 1], picAt[eu]) << "eu " << eu;
    }
  }
}

}  // namespace mxfgcwritermove_test

TEST(MxfGcWriterMoveTest, EditUnitsOpenWhenTheStreamMovesOnCompleteInTheirContainer) {
  using namespace mxfgcwritermove_test;
  Essence const& pic = pictures();
  Essence const& snd = sound();
  ASSERT_EQ(kUnits, pic.size()) << "ffmpeg could not make the pictures";
  ASSERT_EQ(kUnits, snd.size()) << "ffmpeg could not make the sound";
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    std::string const path = dir / "move.mxf";
    vxtest::LogCapture log;
    std::vector<unsigned long long> picAt, sndAt;
    {
      mxfrecordtest::Recorder r(path, tracks(), kIndexSeconds, 512, c.knownBitrate);
      record(r, c, log);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(r.finish()) << log.bare();
      EXPECT_EQ(0u, r.writers[0]->faults);
      EXPECT_EQ(0u, r.writers[1]->faults);
      picAt = r.writers[0]->offsets;
      sndAt = r.writers[1]->offsets;
    }
    expectInOrder(picAt, sndAt);
    if (HasFatalFailure()) return;
    EXPECT_EQ("", log.bare());

    // Each element where its event said, as the independent walker finds
    // it, holding its essence.
    std::string const file = vxtest::readFile(path);
    std::vector<std::vector<mxflookupreal::Walked>> const walked = mxflookupreal::walkedElements(path);
    ASSERT_EQ(kUnits, walked.size());
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      EXPECT_EQ(pic.units[eu], file.substr(picAt[eu], pic.units[eu].size())) << "picture " << eu;
      EXPECT_EQ(snd.units[eu], file.substr(sndAt[eu], snd.units[eu].size())) << "sound " << eu;
      ASSERT_EQ(2u, walked[eu].size()) << "eu " << eu;
      EXPECT_EQ(picAt[eu], walked[eu][0].offset) << "eu " << eu;
      EXPECT_EQ(sndAt[eu], walked[eu][1].offset) << "eu " << eu;
    }
    // One index entry per edit unit, at its first element's key, with the
    // flags it was added with.
    std::vector<mxfrecordtest::Indexed> const indexed = mxfrecordtest::walkedIndex(path);
    ASSERT_EQ(kUnits, indexed.size());
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      EXPECT_EQ("entry", indexed[eu].kind) << "eu " << eu;
      EXPECT_EQ(eu, indexed[eu].eu);
      EXPECT_EQ(static_cast<long long>(picAt[eu] - mxfrecordtest::kElementKl), indexed[eu].position) << "eu " << eu;
      EXPECT_EQ(kFlags, indexed[eu].flags) << "eu " << eu;
    }
    mxfrecordtest::expectPlayable(path, {&pic, &snd}, pictureFile());
  }
}

// Written left to right, the index waits in a floating partition after the
// essence: the container with open edit units grows on, the events come in
// edit-unit order and the essence lies where they said. Closing merges the
// floating partition into the footer; the segments it held move with their
// identities, and the finished file walks and plays.
TEST(MxfGcWriterMoveTest, LeftToRightEditUnitsOpenWhenTheStreamMovesOnCompleteInTheirContainer) {
  using namespace mxfgcwritermove_test;
  Essence const& pic = pictures();
  Essence const& snd = sound();
  ASSERT_EQ(kUnits, pic.size()) << "ffmpeg could not make the pictures";
  ASSERT_EQ(kUnits, snd.size()) << "ffmpeg could not make the sound";
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    vxtest::LogCapture log;
    std::string const path = dir / "move.mxf";
    mxfrecordtest::Recorder r(path, tracks(), kIndexSeconds, 512, c.knownBitrate, nullptr, true);
    record(r, c, log);
    if (HasFatalFailure()) return;
    EXPECT_EQ(0u, r.writers[0]->faults);
    EXPECT_EQ(0u, r.writers[1]->faults);
    std::vector<unsigned long long> const& picAt = r.writers[0]->offsets;
    std::vector<unsigned long long> const& sndAt = r.writers[1]->offsets;
    expectInOrder(picAt, sndAt);
    if (HasFatalFailure()) return;
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      std::string got(pic.units[eu].size(), '\0');
      r.fp->read(picAt[eu], &got[0], static_cast<int>(got.size()));
      EXPECT_EQ(pic.units[eu], got) << "picture " << eu;
      got.assign(snd.units[eu].size(), '\0');
      r.fp->read(sndAt[eu], &got[0], static_cast<int>(got.size()));
      EXPECT_EQ(snd.units[eu], got) << "sound " << eu;
    }
    ASSERT_TRUE(r.finish()) << log.bare();
    EXPECT_EQ("", log.bare());
    std::string const file = vxtest::readFile(path);
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      EXPECT_EQ(pic.units[eu], file.substr(picAt[eu], pic.units[eu].size())) << "picture " << eu;
      EXPECT_EQ(snd.units[eu], file.substr(sndAt[eu], snd.units[eu].size())) << "sound " << eu;
    }
    std::vector<mxfrecordtest::Indexed> const indexed = mxfrecordtest::walkedIndex(path);
    ASSERT_EQ(kUnits, indexed.size());
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      EXPECT_EQ(eu, indexed[eu].eu);
      EXPECT_EQ(static_cast<long long>(picAt[eu] - mxfrecordtest::kElementKl), indexed[eu].position) << "eu " << eu;
    }
    mxfrecordtest::expectPlayable(path, {&pic, &snd}, pictureFile());
  }
}
