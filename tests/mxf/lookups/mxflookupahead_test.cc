// Look-ahead reads of the essence lookup base over files that ffmpeg
// writes: which edit unit a picture or sound request advises, the byte
// ranges the indexer predicts read in order (empty ones skipped), nothing
// read for clip-wrapped essence, a warning for a lookup that is not ok or
// has no indexer or element, the rate-limited message of a read that
// cannot be queued, and completions that only free their buffers.
#include <gtest/gtest.h>

#include "mxflookupbase_testutil.h"
#include "vxtest.h"

namespace mxflookupahead_test {

using mxflookupbase::audioParam;
using mxflookupbase::BareLookup;
using mxflookupbase::LookupMovie;
using mxflookupbase::QueuedRead;
using mxflookupbase::videoParam;

// A movie over a fixture with its tree; the clip is of the given kind and
// its lookup reads the first element of the item type given.
struct AheadMovie {
  AheadMovie(std::string const& file, MediaClipParam const& param, unsigned itemType) : path(file), parsed(path) {
    if (!parsed.root.get()) return;
    MxfRootNode* root = parsed.root.get();
    mxflookupbase::MatClip mat = mxflookupbase::firstEssenceClip(*root);
    if (!mat.clip) return;
    ix = mat.indexer;
    movie.reset(new LookupMovie(param, path));
    movie->obj->setRoot(std::move(parsed.root), true);
    movie->obj->getDesc().setStandard(videoRate25);
    movie->clip->setSampleRate(param.sampleRate);
    movie->clip->setTicksPerSample(param.ticksPerSample);
    movie->clip->setMatPkgClip(mat.clip);
    lookup = &movie->lookup();
    MxfTypes::ElemInfoXtraVec const& elems = ix->getElemInfoVec();
    for (unsigned i = 0; i < elems.size(); ++i)
      if (elems[i].id.octets[0] == itemType) {
        lookup->setElemId(elems[i].id);
        break;
      }
  }
  bool ok() const { return lookup != nullptr; }
  std::vector<QueuedRead> const& reads() const { return movie->obj->reads; }

  std::string path;
  mxflookupreal::Parsed parsed;
  MxfIndexer* ix = nullptr;
  std::unique_ptr<LookupMovie> movie;
  BareLookup* lookup = nullptr;
};

TEST(MxfLookupAhead, TheEditUnitOfAPictureOrSoundRequestIsReadAhead) {
  struct Case {
    char const* what;
    MediaClipParam param;
    unsigned itemType;
    long long sample;
    unsigned count;
    unsigned long long eu;
  } const cases[] = {
      {"picture frame 3", videoParam(videoRate25), 0x05, 3, 1, 3},
      {"picture frames 7 and 8", videoParam(videoRate25), 0x05, 7, 2, 7},
      {"48 kHz sound, sample 48000 at 25 fps", audioParam(48000, 1), 0x06, 48000, 1920, 25},
      {"96 kHz sound in ticks of two, sample 96000 at 25 fps", audioParam(96000, 2), 0x06, 96000, 1, 50},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AheadMovie m(mxflookupreal::fixtureFile("lk_d10.mxf"), c.param, c.itemType);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m.ix->getWrapType(), MxfTypes::frameWrap);
    MediaPlayReq req(c.sample, c.count, MediaAgent(), false);
    OpResult r = m.lookup->adviseLookAhead(req, true, 0);
    EXPECT_TRUE(r);
    ASSERT_EQ(m.reads().size(), 1u);
    QueuedRead const& q = m.reads()[0];
    EXPECT_EQ(q.offset, m.ix->getCbeEuFileOffset(c.eu));
    EXPECT_EQ(q.size, m.ix->getEditUnitSize());
    EXPECT_EQ(q.sample, static_cast<unsigned long long>(c.sample));
    EXPECT_EQ(q.count, c.count);
    EXPECT_EQ(q.track, 0u);
    EXPECT_EQ(q.clip, 0u);
    EXPECT_EQ(q.mediaId, m.movie->obj->getMediaId(0));
    EXPECT_TRUE(q.fragmentary);
    EXPECT_TRUE(q.cacheL2R);
    EXPECT_EQ(q.tag, nullptr);
  }
}

TEST(MxfLookupAhead, NothingReadWhenTheLookupCannotOrNeedNot) {
  struct Case {
    char const* what;
    char const* fixture;
    bool clearOk;
    bool withElem;
    bool withTree;
    bool success;
  } const cases[] = {
      {"clip-wrapped essence: success, nothing read", "lk_atoma.mxf", false, true, true, true},
      {"ok flag clear: warning", "lk_d10.mxf", true, true, true, false},
      {"no element of the clip's id: warning", "lk_d10.mxf", false, false, true, false},
      {"no indexer: warning", "lk_d10.mxf", false, true, false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AheadMovie m(mxflookupreal::fixtureFile(c.fixture), videoParam(videoRate25), 0x05);
    ASSERT_TRUE(m.ok());
    if (c.clearOk) m.lookup->setOk(false);
    if (!c.withElem) m.lookup->setElemId(MxfTypes::ElemId());
    if (!c.withTree) {
      m.movie->clip->setMatPkgClip(nullptr);
      m.movie->obj->setRoot(AutoPtr<MxfRootNode>(), false);
    }
    OpResult r = m.lookup->adviseLookAhead(MediaPlayReq(2, 1, MediaAgent(), false), false, 0);
    EXPECT_EQ(static_cast<bool>(r), c.success);
    if (!c.success) {
      EXPECT_EQ(r.getType(), OpResult::WarningType);
      EXPECT_EQ(r.getCode(), 1);
      EXPECT_EQ(r.getSubsystem(), OpResult(OpResult::WarningType, 1, mxfOpSubsystem).getSubsystem());
    }
    r.discard();
    EXPECT_EQ(m.reads().size(), 0u);
  }
}

// The 21-second long-GOP fixture whose delta entries place the sound where
// the picture is: the indexer does not trust such an index and scans the
// essence, and its prediction adds the unread partition that holds the
// index of a later edit unit. "" when it cannot be made.
std::string duplicateDeltaFile() {
  static std::string made = [] {
    std::string from = mxflookupreal::fixtureFile("lk_lgop21.mxf");
    if (from.empty()) return std::string();
    std::string to = mxflookupreal::fixtureDir() / "dupdelta_lk_lgop21.mxf";
    // System at 0, picture at 512 (reordered), sound at slice 1: the sound
    // moves to the picture's place, in every segment.
    std::string cmd = "python3 -c \"import sys; d = open(sys.argv[1], 'rb').read(); "
                      "o = bytes.fromhex('000000000000ff0000000200000100000000'); "
                      "n = bytes.fromhex('000000000000ff0000000200000000000200'); "
                      "sys.exit(d.count(o) != 3 or open(sys.argv[2], 'wb').write(d.replace(o, n)) != len(d))\" '" +
                      from + "' '" + to + "'";
    return system(cmd.c_str()) == 0 ? to : std::string();
  }();
  return made;
}

TEST(MxfLookupAhead, PredictedRangesReadInOrderAndAFailedQueueIsReported) {
  std::string const path = duplicateDeltaFile();
  ASSERT_FALSE(path.empty());
  struct Case {
    char const* what;
    long long sample;
    unsigned ranges;   // predicted
    int failAt;        // the read that cannot be queued
    unsigned reads;    // asked for
  } const cases[] = {
      {"the index in memory: only the essence", 20, 1, -1, 1},
      {"the essence, then the partition that holds the index", 400, 2, -1, 2},
      {"the first cannot be queued: reported, the second not asked", 400, 2, 0, 1},
      {"the second cannot be queued: reported", 400, 2, 1, 2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AheadMovie m(path, videoParam(videoRate25), 0x15);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m.ix->isScanned());
    MediaPlayReq req(c.sample, 1, MediaAgent(), false);
    SizeAndOffReq probe(req.agent, m.lookup->getElemId(), static_cast<unsigned long long>(c.sample), 1, 0, 0, 0,
                        false);
    FixedMinVector<MxfTypes::PosRange, 2u> want = m.ix->predictOffset(probe);
    ASSERT_EQ(want.size(), c.ranges);
    m.movie->obj->failAt = c.failAt;

    vxtest::LogCapture log;
    ASSERT_TRUE(log.ok());
    OpResult r = m.lookup->adviseLookAhead(req, false, 0);
    EXPECT_EQ(static_cast<bool>(r), c.failAt < 0);
    if (c.failAt >= 0) {
      EXPECT_EQ(r.getCode(), 5);   // the read's own failure
    }
    r.discard();
    ASSERT_EQ(m.reads().size(), c.reads);
    for (unsigned i = 0; i < c.reads; ++i) {
      EXPECT_EQ(m.reads()[i].offset, want[i].getStart());
      EXPECT_EQ(m.reads()[i].size, want[i].getLength());
      EXPECT_EQ(m.reads()[i].sample, static_cast<unsigned long long>(c.sample));
    }
    std::string const text = log.bare();
    if (c.failAt < 0) {
      EXPECT_FALSE(vxtest::contains(text, "adviseLookAhead: ")) << text;
    } else {
      MxfTypes::PosRange const& failed = want[static_cast<unsigned>(c.failAt)];
      std::string const message = "adviseLookAhead: " + path + " read[" + std::to_string(c.failAt) + "]={" +
                                  std::to_string(failed.getLength()) + "b@" + std::to_string(failed.getStart()) +
                                  ") failed, sample=" + std::to_string(c.sample) + "\n";
      EXPECT_TRUE(vxtest::contains(text, message)) << text;
    }
  }
}

TEST(MxfLookupAhead, CompletionsOnlyFreeTheirBuffers) {
  obuftest::ensurePools();
  vendrix_obAllocationId_t reservation = obufReserveMemory(0, 4096);
  ASSERT_NE(reservation, 0u);
  int before = obufReservationLeft(reservation);
  AheadMovie m(mxflookupreal::fixtureFile("lk_d10.mxf"), videoParam(videoRate25), 0x05);
  ASSERT_TRUE(m.ok());
  m.movie->obj->completeFrom = reservation;
  EXPECT_TRUE(m.lookup->adviseLookAhead(MediaPlayReq(1, 1, MediaAgent(), false), false, reservation));
  ASSERT_EQ(m.reads().size(), 1u);
  EXPECT_EQ(m.reads()[0].allocId, reservation);
  EXPECT_EQ(obufReservationLeft(reservation), before);
  // A failed read's notice carries no buffer.
  EXPECT_TRUE(m.lookup->readCb(BasicIOTypes::ReadNotify(nullptr, 5)));
  obufCancelReservation(reservation);
}

}  // namespace mxflookupahead_test
