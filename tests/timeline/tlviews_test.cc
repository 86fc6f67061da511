// The user-data views and property lists a timeline and its tracks own:
// what they show of the providers, what a caller sets or removes through
// them, and the mode in which they are not served.
#include <string>

#include "tl_fakeprovider.h"
#include "tl_testutil.h"
#include "timeline/tlmediaobj.h"
#include "userdata/userdatavalue.h"

using Timeline::TlMediaObj;
using Timeline::TlTrackDesc;

namespace {

AutoPtr<UserDataKey> vwKey(char const* key) { return AutoPtr<UserDataKey>(UserDataKey::create("string", key)); }

void vwPut(UserDataSet& set, char const* key, char const* text) {
  OpResult r;
  ASSERT_TRUE(set.replace(AutoPtr<UserDataValue>(UserDataValue::create("string", key, "string", text)), r))
      << vxtest::textOf(r);
}

// The text under key in the set, "" when absent.
std::string vwShown(UserDataSet* set, char const* key) {
  if (!set) return "";
  auto const* v = dynamic_cast<UserDataString const*>(set->getValue(*vwKey(key)));
  return v ? v->getValue() : "";
}

// A provider movie with a user-data set of its own.
class VwProvider : public tltest::FakeProvider {
public:
  UserDataSet const* getUserDataMovie() const override { return &set; }
  UserDataSet set{UserDataEnum::simpleStreamType};
};

// A timeline over the providers, one test segment each, in this order.
AutoRefPtr<TlMediaObj> vwTimeline(std::vector<VwProvider*> const& providers,
                                  Timeline::Mode mode = Timeline::VirtualMode) {
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(mode), preReferenced);
  VexmarPosix::ScopeLock<Timeline::TlMediaObjMembers::Lock> hold(tl->getLok());
  TlTrackDesc* track = tl->appendTrackLokd(dataTypeAudio);
  long long start = 0;
  for (VwProvider* p : providers) {
    AutoRefPtr<Timeline::TlSegment> seg(new tltest::TestSeg(*track, Timeline::Range(start, 10), 1, 48000, p));
    EXPECT_TRUE(track->addSegmentLokd(seg).success());
    start += 10;
  }
  return tl;
}

TEST(TlViews, MovieViewMergesTheProvidersAndKeepsLocalChanges) {
  AutoRefPtr<VwProvider> a(new VwProvider, preReferenced), b(new VwProvider, preReferenced);
  vwPut(a->set, "title", "A");
  vwPut(b->set, "title", "B");
  vwPut(b->set, "owner", "b's");
  vwPut(b->set, "place", "b's");
  // b shows twice: it is one provider of the view all the same.
  AutoRefPtr<TlMediaObj> tl = vwTimeline({a.get(), b.get(), b.get()});
  UserDataSet* view = tl->getUserDataMovie(false);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(vwShown(view, "title"), "A");
  EXPECT_EQ(vwShown(view, "owner"), "b's");
  EXPECT_EQ(view->count(UserDataEnum::anyAttributes), 3u);
  Timeline::UserDataVec targets;
  static_cast<Timeline::TlUserData*>(view)->getAllTargetUserData(targets);
  EXPECT_EQ(targets.size(), 2u);

  // Set and removed through the view: so they stay, whatever the
  // providers hold later.
  vwPut(*view, "title", "local");
  EXPECT_TRUE(view->remove(*vwKey("owner")).success());
  vwPut(a->set, "title", "A2");
  vwPut(b->set, "owner", "b's again");
  vwPut(b->set, "place", "b's new");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view->count(UserDataEnum::anyAttributes), 2u);
    EXPECT_EQ(vwShown(view, "title"), "local");
    EXPECT_EQ(vwShown(view, "owner"), "");
    EXPECT_EQ(vwShown(view, "place"), "b's new");
  }
  vwPut(*view, "owner", "mine");
  EXPECT_EQ(vwShown(view, "owner"), "mine");

  // Named after the movie, and never stored.
  auto* tlView = static_cast<Timeline::TlUserData*>(view);
  EXPECT_EQ(std::string(tlView->getName().get()).rfind("TLUD:", 0), 0u);
  unsigned char bytes[16];
  EXPECT_FALSE(view->serialize(bytes, sizeof bytes));
  EXPECT_EQ(view->getSerialSize(), 0u);
}

TEST(TlViews, PropertiesLiveInTheMovieView) {
  AutoRefPtr<VwProvider> a(new VwProvider, preReferenced);
  AutoRefPtr<TlMediaObj> tl = vwTimeline({a.get()});
  EXPECT_EQ(tl->get(MediaPropertyEnum::firstFrame).value(), 0);
  ASSERT_TRUE(tl->setProperty(MediaPropertyList::FirstFrameProp(90000)).success());
  EXPECT_EQ(tl->get(MediaPropertyEnum::firstFrame).value(), 90000);
  // The provider was not changed, and a refill keeps the value.
  EXPECT_EQ(a->set.count(UserDataEnum::anyAttributes), 0u);
  vwPut(a->set, "title", "A");
  EXPECT_EQ(tl->get(MediaPropertyEnum::firstFrame).value(), 90000);
}

TEST(TlViews, PassThroughModeServesNoView) {
  AutoRefPtr<VwProvider> a(new VwProvider, preReferenced);
  vwPut(a->set, "title", "A");
  AutoRefPtr<TlMediaObj> tl = vwTimeline({a.get()}, Timeline::PassThroughMode);
  UserDataSet* view = tl->getUserDataMovie(true);
  ASSERT_NE(view, nullptr);
  vxtest::LogCapture log;
  EXPECT_EQ(view->count(UserDataEnum::anyAttributes), 0u);
  OpResult r = view->remove(*vwKey("title"));
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_EQ(r.getCode(), Timeline::TlNotImplemented);
  r.discard();
  EXPECT_EQ(vwShown(&a->set, "title"), "A");
}

TEST(TlViews, TrackViewShowsTheProviderTracks) {
  struct Case {
    bool providerHasData;
    bool create;
    bool viewGiven;
  };
  Case const cases[] = {{true, false, true}, {false, false, false}, {false, true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.providerHasData);
    AutoRefPtr<tltest::FakeProvider> p(new tltest::FakeProvider, preReferenced);
    p->track.clip.setSamples({codingI, codingI, codingI}, {0, 1, 2});
    static int media;
    p->track.clip.setMediaId(reinterpret_cast<MediaIdRec*>(&media));
    p->track.hasUserData = c.providerHasData;
    if (c.providerHasData) vwPut(p->track.userData, "reel", "R1");
    AutoRefPtr<TlMediaObj> tl(new TlMediaObj(Timeline::VirtualMode), preReferenced);
    OpResult r = tl->addTrack(p->track, encodeMte(dataTypeVideo, 0), nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
    MediaTrackDesc* track = tl->getTrack(0u);
    EXPECT_EQ(track->getNumClips(), 1u);
    UserDataSet* view = c.create ? track->getUserData(true) : const_cast<UserDataSet*>(
                                                                   static_cast<MediaTrackDesc const*>(track)->getUserData());
    EXPECT_EQ(view != nullptr, c.viewGiven);
    if (c.providerHasData) {
      EXPECT_EQ(vwShown(view, "reel"), "R1");
    }
    // Properties are kept in the same view.
    ASSERT_NE(track->getProperties(), nullptr);
  }
}

}  // namespace
