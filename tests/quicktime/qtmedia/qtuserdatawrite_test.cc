// Properties kept in a movie's or a track's user data: a writer stores
// them, a movie opened read-only refuses them with a result that says so,
// and no refusal is reported as success.
#include <gtest/gtest.h>

#include <string>

#include "mediaobj.h"
#include "qtmedia/qtassembly_testutil.h"
#include "vxtest.h"

namespace qtuserdatawrite_test_detail {

using namespace qtassemblytest;

// Releases the references the test holds: a memory writer's two, an
// opened movie's one.
struct Released {
  int references = 1;
  void operator()(MediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    for (int i = 0; i < references; ++i) obj->release();
  }
};
using Held = std::unique_ptr<MediaObj, Released>;

// A memory writer with one DV video track.
Held memoryWriter() {
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
  obj->setNumTracks(1);
  obj->getNativeTrack(0)->setDataType(dataTypeVideo);
  obj->getNativeTrack(0)->createEmptyClips(1);
  obj->getNativeTrack(0)->getQtClip(0)->setEncoding(encodingDv);
  return Held(obj, Released{2});
}

// A movie of one DV track on disk, opened read-only through the framework.
Held openedReadOnly(vxtest::TempDir const& dir) {
  Trak t;
  t.descs = videoDesc("dvcp", 720, 576);
  t.fixedSize = 144000;
  t.edits = {{480, 0}};
  std::string const path = dir.file("ro.mov", movieBytes({t}));
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  EXPECT_TRUE(r.success()) << vxtest::textOf(r);
  r.discard();
  return Held(obj);
}

}  // namespace qtuserdatawrite_test_detail

TEST(QtUserDataWrite, StoredWhereWritableRefusedWhereNot) {
  using namespace qtuserdatawrite_test_detail;
  vxtest::TempDir dir;
  struct Row {
    char const* what;
    Held obj;
    bool stores;
  };
  Row rows[] = {
      {"memory writer", memoryWriter(), true},
      {"movie opened read-only", openedReadOnly(dir), false},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.obj);
    MediaTrackDesc* track = row.obj->getTrack(0);
    ASSERT_TRUE(track);
    struct Target {
      char const* what;
      OpResult result;
      unsigned stored;
      char const* atom;   // the atom whose user data refuses
    } targets[] = {
        {"track", track->getPropertiesForUpd()->set(MediaProperty(MediaPropertyEnum::propPPictCount, 3u)), 0, "trak"},
        {"movie", row.obj->getPropertiesForUpd().set(MediaProperty(MediaPropertyEnum::propNPrecharge, 5u)), 0,
         "moov"},
    };
    targets[0].stored = track->get(MediaPropertyEnum::pPictCount).value();
    targets[1].stored = row.obj->get(MediaPropertyEnum::prechargeCount).value();
    unsigned const expected[] = {3u, 5u};
    for (unsigned i = 0; i < 2; ++i) {
      Target& t = targets[i];
      SCOPED_TRACE(t.what);
      EXPECT_EQ(row.stores, t.result.success()) << vxtest::textOf(t.result);
      EXPECT_EQ(row.stores ? expected[i] : 0u, t.stored);
      if (!row.stores) {
        EXPECT_EQ(OpResult::WarningType, t.result.getType());
        EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, t.result.getCode());
        EXPECT_EQ("QT", vxtest::subsystemOf(t.result));
        EXPECT_TRUE(vxtest::contains(vxtest::textOf(t.result),
                                     std::string("user data of \"") + t.atom + "\" is not writable"))
            << vxtest::textOf(t.result);
      }
      t.result.discard();
    }
  }
}
