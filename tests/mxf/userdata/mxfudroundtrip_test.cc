// User data written into a movie opened for update, read back by a fresh
// reader: string keys on one track become descriptive metadata that only
// that track sees, movie keys stay with the movie, and keys changed from
// several threads while another one flushes end up with their last values.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/values/mxfnode.h"
#include "mxfwritee2e_testutil.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"

using namespace mxfwritee2e;

namespace {

MxfMediaObj* openMxf(std::string const& path, MediaObj::ReadMode mode) {
  OpResult result;
  MediaObj* movie = MediaObj::openReader(path.c_str(), mode, result);
  result.discard();
  return dynamic_cast<MxfMediaObj*>(movie);
}

// The track whose material-package track has that id (-1: none).
int trackWithMaterialId(MxfMediaObj& movie, unsigned id) {
  for (unsigned t = 0; t < movie.getNumTracks(); ++t) {
    MxfTrackDesc* track = movie.getNativeTrack(t);
    MxfTimeTrackNode* material = track ? track->getMatPkgTrk() : nullptr;
    if (material && material->getTrackId() == id) return static_cast<int>(t);
  }
  return -1;
}

std::string textOf(UserDataSet const* set, char const* name) {
  if (!set) return "<no set>";
  StringKey key(name);
  UserDataValue const* value = set->getValue(key);
  if (!value) return "<none>";
  UserDataString const* text = dynamic_cast<UserDataString const*>(value);
  return text ? text->getValue() : "<not text>";
}

// The owner's close writes the changed header; then the movie goes.
void closeAndRelease(MediaObj* movie) {
  OpResult closed = movie->close(nullptr, MediaAgent());
  EXPECT_EQ("", text(closed));
  movie->release();
}

bool put(UserDataSet* set, UserDataValue* value) {
  OpResult result;
  bool ok = set && set->replace(AutoPtr<UserDataValue>(value), result);
  result.discard();
  return ok;
}

class MxfUserDataRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    path = dir.path() + "/ud.mxf";
    ASSERT_EQ("", copyMovie(source("op1a3.mxf"), path, "generic"));
  }
  vxtest::TempDir dir;
  std::string path;
};

TEST_F(MxfUserDataRoundTrip, TrackAndMovieKeysComeBackWhereTheyWereSet) {
  int target = -1;
  {
    MxfMediaObj* movie = openMxf(path, MediaObj::readWriteMode);
    ASSERT_NE(movie, nullptr);
    target = trackWithMaterialId(*movie, 3);
    ASSERT_GE(target, 0);
    EXPECT_TRUE(put(movie->getTrack(target)->getUserData(true), new UserDataString("Title", "Evening news")));
    EXPECT_TRUE(put(movie->getUserDataMovie(true), new UserDataString("Programme", "Weather")));
    EXPECT_TRUE(put(movie->getUserDataMovie(true), new ElemUdv<int32_t>("Count", 7)));
    closeAndRelease(movie);
  }
  MxfMediaObj* movie = openMxf(path, MediaObj::readOnlyMode);
  ASSERT_NE(movie, nullptr);
  for (unsigned t = 0; t < movie->getNumTracks(); ++t)
    EXPECT_EQ(textOf(movie->getTrack(t)->getUserData(), "Title"),
              static_cast<int>(t) == target ? "Evening news" : (movie->getTrack(t)->getUserData() ? "<none>" : "<no set>"))
        << "track " << t;
  EXPECT_EQ(textOf(movie->getUserDataMovie(), "Title"), "<none>");
  EXPECT_EQ(textOf(movie->getUserDataMovie(), "Programme"), "Weather");
  UserDataValue const* count = movie->getUserDataMovie()->getValue(StringKey("Count"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->getKind(), UserDataEnum::int32ValueKind);
  movie->release();
}

// Four threads change movie and track keys while a fifth flushes; the file
// then holds what each key was set to last.
TEST_F(MxfUserDataRoundTrip, ConcurrentEditsAndFlushesKeepTheLastValues) {
  {
    MxfMediaObj* movie = openMxf(path, MediaObj::readWriteMode);
    ASSERT_NE(movie, nullptr);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([movie, w] {
        UserDataSet* set = w < 2 ? movie->getUserDataMovie(true) : movie->getTrack(1u)->getUserData(true);
        std::string name = "key" + std::to_string(w);
        for (int i = 0; i < 20; ++i) {
          put(set, new UserDataString(name.c_str(), std::to_string(i).c_str()));
          if (i % 5 == 4 && i != 19) set->remove(StringKey(name.c_str())).discard();
        }
      });
    std::thread flusher([movie] {
      for (int i = 0; i < 20; ++i) movie->flush(nullptr, false);
    });
    for (std::thread& w : workers) w.join();
    flusher.join();
    closeAndRelease(movie);
  }
  MxfMediaObj* movie = openMxf(path, MediaObj::readOnlyMode);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(textOf(movie->getUserDataMovie(), "key0"), "19");
  EXPECT_EQ(textOf(movie->getUserDataMovie(), "key1"), "19");
  EXPECT_EQ(textOf(movie->getTrack(1u)->getUserData(), "key2"), "19");
  EXPECT_EQ(textOf(movie->getTrack(1u)->getUserData(), "key3"), "19");
  movie->release();
}

}  // namespace
