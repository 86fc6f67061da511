// The records asynchronous timeline reads travel in: their states, the pool
// they come from, and the one completion each requester hears.
#include "obuftest.h"
#include "mediatrackdesc.h"
#include "timeline/tlmappedread.h"
#include "timeline/tltracksegment.h"
#include "tl_testutil.h"

using Timeline::MappedReadReq;
using Timeline::MrrPool;
using Timeline::ReadHook;
using Timeline::ReadState;

namespace {

// A requester: what its hook heard.
class Requester {
public:
  bool onRead(BasicIOTypes::ReadNotify const& n) {
    ++calls;
    tag = n.tag;
    error = n.error;
    data = n.obuf ? obuftest::bytesOf(n.obuf) : "";
    gotBuffer = n.obuf != nullptr;
    if (n.obuf) obufFree(n.obuf);
    return true;
  }

  BridgeAnchor<Requester, BasicIOTypes::ReadNotify const&, bool> hook{*this, &Requester::onRead};
  int calls = 0;
  void const* tag = nullptr;
  int error = 0;
  bool gotBuffer = false;
  std::string data;
};

TEST(TlMappedRead, StateNames) {
  struct Case {
    unsigned state;
    char const* name;
  };
  Case const cases[] = {{0, "reset"}, {1, "!read"}, {2, "pending"}, {3, "readDone"}, {4, "cbCalled"},
                        {5, "?"},     {0xFFFFFFFFu, "?"}};
  for (Case const& c : cases) EXPECT_STREQ(Timeline::getName(static_cast<ReadState>(c.state)), c.name) << c.state;
}

TEST(TlMappedRead, PoolGrowsByBlocksAndNeverShrinks) {
  MrrPool pool;
  MappedReadReq fresh;
  EXPECT_EQ(vxtest::str(fresh.toString()), "{!valid,rd=reset,0s@0");
  std::vector<MappedReadReq*> held;
  for (int i = 0; i < 17; ++i) held.push_back(pool.allocReadReqLokd());
  EXPECT_EQ(pool.numBlocks(), 2u);
  EXPECT_EQ(pool.numActive(), 17u);
  EXPECT_EQ(pool.numFree(), 15u);
  std::set<MappedReadReq*> distinct(held.begin(), held.end());
  EXPECT_EQ(distinct.size(), 17u);
  for (MappedReadReq* r : held) pool.recycleMrrLokd(*r);
  EXPECT_EQ(pool.numActive(), 0u);
  EXPECT_EQ(pool.numFree(), 32u);
  EXPECT_EQ(pool.numBlocks(), 2u);
  // Reused, not grown.
  for (int i = 0; i < 32; ++i) pool.allocReadReqLokd();
  EXPECT_EQ(pool.numBlocks(), 2u);
  EXPECT_EQ(pool.numFree(), 0u);
}

struct ReadFixture {
  ReadFixture() : track(owner, 0, dataTypeAudio) {
    std::string const path = tltest::makeSource("mrr.wav", "-f lavfi -i sine=r=48000:d=0.2 -c:a pcm_s16le");
    movie = tltest::openProvider(path);
    if (movie.get()) seg = new Timeline::TlTrackSegment(track, *movie->getTrack(0u), nullptr, nullptr, nullptr, nullptr);
  }
  // A request of the requester for timeline clip 3, sample 7 (anchor 5).
  MediaReadReq request(Requester& who, void const* tag) {
    MediaSampleInMovie loc(MediaAgent(), nullptr, 2, 3, OsPathId());
    loc.set(1, 7, 100, 10u, 0, false);
    loc.dataSample = 5;
    return MediaReadReq(who.hook, 9, tag, true, false, loc);
  }

  tltest::TestOwner owner;
  Timeline::TlTrackDesc track;
  AutoRefPtr<MediaObj> movie;
  AutoRefPtr<Timeline::TlTrackSegment> seg;
  MrrPool pool;
  Requester internal;
};

TEST(TlMappedRead, OneCompletionPerRequest) {
  ReadFixture f;
  ASSERT_TRUE(f.seg.get());
  int const tagA = 0, tagB = 0;

  struct Case {
    char const* what;
    bool withBuffer;
    int error;
  };
  Case const cases[] = {{"data", true, 0}, {"provider error", false, 5}};
  for (Case const& c : cases) {
    Requester who;
    MappedReadReq* r = f.pool.allocReadReqLokd();
    r->setReadPending(*f.seg, f.request(who, &tagA), f.internal.hook);
    EXPECT_TRUE(r->isValid());
    EXPECT_EQ(r->getState(), Timeline::ReadPending);
    EXPECT_EQ(r->getOrigClipIndex(), 3u);
    EXPECT_EQ(r->getOrigTrackIndex(), 2u);
    EXPECT_EQ(r->getOrigSampleNum(), 7);
    EXPECT_EQ(r->getOrigAnchor(), 5);
    EXPECT_EQ(r->getAllocationId(), 9);
    EXPECT_TRUE(r->getFragmentary());
    EXPECT_EQ(r->getInternalCb(), static_cast<ReadHook const*>(f.internal.hook));
    // The provider read goes to the segment's own track and clip.
    EXPECT_EQ(r->getDesc().track, f.seg->getTrackIdx());
    EXPECT_EQ(r->getDesc().clip, f.seg->getClipIdx0());
    EXPECT_EQ(vxtest::str(r->toString()), "{valid,rd=pending,1s@7");

    // The provider answers with the record as its tag.
    BasicIOTypes::ReadNotify const notice =
        c.withBuffer ? BasicIOTypes::ReadNotify(obuftest::obufOf("abc"), r) : BasicIOTypes::ReadNotify(r, c.error);
    MappedReadReq* found = f.pool.convertToMrrLokd(notice);
    ASSERT_EQ(found, r) << c.what;
    EXPECT_TRUE(found->callOrigCb(notice)) << c.what;
    EXPECT_EQ(who.calls, 1) << c.what;
    EXPECT_EQ(who.tag, &tagA) << c.what;
    EXPECT_EQ(who.gotBuffer, c.withBuffer) << c.what;
    EXPECT_EQ(who.data, c.withBuffer ? "abc" : "") << c.what;
    EXPECT_EQ(who.error, c.error) << c.what;
    EXPECT_EQ(r->getState(), Timeline::ReadCbCalled);
    EXPECT_TRUE(r->isComplete());

    // A second completion reaches nobody.
    vxtest::LogCapture log;
    EXPECT_FALSE(r->callOrigCb(BasicIOTypes::ReadNotify(r, 1))) << c.what;
    EXPECT_EQ(who.calls, 1) << c.what;
    EXPECT_TRUE(log.has("TL internal error")) << c.what;
    f.pool.recycleMrrLokd(*r);
    EXPECT_FALSE(log.has("TL internal error: ?")) << c.what;   // done records recycle quietly
    EXPECT_FALSE(r->isValid());
  }

  // Tags that are no record in use: freed buffer, no record, a failed check.
  vxtest::LogCapture log;
  EXPECT_EQ(f.pool.convertToMrrLokd(BasicIOTypes::ReadNotify(obuftest::obufOf("x"), &tagB)), nullptr);
  MappedReadReq* idle = f.pool.allocReadReqLokd();
  EXPECT_EQ(f.pool.convertToMrrLokd(BasicIOTypes::ReadNotify(obuftest::obufOf("y"), idle)), nullptr);
  char const* inside = reinterpret_cast<char const*>(idle) + 1;
  EXPECT_EQ(f.pool.convertToMrrLokd(BasicIOTypes::ReadNotify(inside, 3)), nullptr);
  EXPECT_EQ(log.count("convertToMrrLokd"), 3u) << log.text();

  // Recycling a record still in flight is reported.
  Requester who;
  MappedReadReq* r = f.pool.allocReadReqLokd();
  r->setReadPending(*f.seg, f.request(who, &tagA), f.internal.hook);
  f.pool.recycleMrrLokd(*r);
  EXPECT_TRUE(log.has("TL internal error: ?"));
  EXPECT_EQ(who.calls, 0);
}

}  // namespace
