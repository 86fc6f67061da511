// Movies whose user data steers the reader: the precharge and clip
// properties of old QuickTime MPEG movies, stored the way the library's own
// user-data set stores them, and what the reader makes of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "qtassembly_testutil.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtuserdataset.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtmovieuserdata_test {

using namespace qtassemblytest;

struct ObjDeleter {
  void operator()(QuicktimeMediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
};
using ObjPtr = std::unique_ptr<QuicktimeMediaObj, ObjDeleter>;

ObjPtr readerOf(AutoRefPtr<BasicFileIO> file) {
  QtAtomRoot* root = QtAtomIO(file).readTree();
  if (!root) return ObjPtr();
  return ObjPtr(new QuicktimeMediaObj(file, root, 0, QuicktimeMediaObj::OpenAsReader()));
}

// The movie's bytes with these values stored in its movie user data by the
// library's own set and the tree written back.
std::string withMovieUserData(std::string const& movie, std::vector<UserDataValue*> const& values) {
  qttest::FlushingMemFile* file = nullptr;
  std::unique_ptr<QtAtomRoot> root = qttest::readBytes(movie, &file);
  EXPECT_TRUE(root);
  if (!root) return "";
  QtLocalProxy proxy(root->findAtom("moov"));
  QtUserDataSet set(proxy, true);
  for (UserDataValue* v : values) {
    OpResult r;
    EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(v), r));
    r.discard();
  }
  QtAtomVexmar const* vx = set.getVexmarLocked(true);
  vx->setSizeToMinimum();
  vx->resetSize();
  root->recalcOffset(QtTreeSize(true, 0, 0));
  EXPECT_TRUE(QtAtomIO(root->getFp()).writeTree(root.get()));
  return file->contents();
}

// A movie header of time scale 600 with its selection.
std::string movieHeader(unsigned duration, unsigned selectTime, unsigned selectDuration) {
  return fullAtom("mvhd", be(0, 4) + be(0, 4) + be(600, 4) + be(duration, 4) + std::string(64, '\0') +
                              be(selectTime, 4) + be(selectDuration, 4) + std::string(8, '\0'));
}

// An MPEG track of 100 frames at 25 frames a second laid out as old
// QuickTime MPEG movies were: a zero-based sync table and one edit from
// media time 0.
Trak oldMpegTrack() {
  Trak t;
  t.descs = videoDesc("xd5c", 720, 576);
  t.samples = 100;
  t.runs = {{1, 100, 1}};
  t.edits = {{2400, 0}};
  t.stblExtra = fullAtom("stss", be(9, 4) + be(0, 4) + be(12, 4) + be(24, 4) + be(36, 4) + be(48, 4) + be(60, 4) +
                                     be(72, 4) + be(84, 4) + be(96, 4));
  return t;
}

}  // namespace qtmovieuserdata_test

// An old QuickTime MPEG movie with a precharge of 2 frames: the clip loses
// the precharge from its length and its first edit starts after it, the movie is
// not qt7, and the selection moves back by the precharge and one frame (3
// frames of 24 ticks), never below 0.
TEST(QtMovieUserData, OldStyleMpegPrecharge) {
  using namespace qtmovieuserdata_test;
  struct Row {
    char const* what;
    unsigned selectTime, selectDuration;
    unsigned long long in, out;
  } const rows[] = {
      {"a selection past the precharge", 600, 1200, 600 - 72, 1800 - 72},
      {"a selection inside the precharge", 10, 50, 0, 0},
      {"a selection from the precharge on", 50, 1000, 0, 1050 - 72},
      {"no selection", 0, 0, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const movie =
        atom("moov", movieHeader(2400, r.selectTime, r.selectDuration) + trakBytes(oldMpegTrack()));
    std::string const bytes =
        withMovieUserData(movie, {new ElemUdv<unsigned>(new KnownKey(UserDataEnum::prechargeCountKeyKind), 2u)});
    ASSERT_FALSE(bytes.empty());
    vxtest::LogCapture log;
    ObjPtr obj = readerOf(qttest::memFile(bytes, "old.mov"));
    ASSERT_TRUE(obj);
    ASSERT_TRUE(obj->isAssembled()) << log.text();
    EXPECT_FALSE(obj->isQt7());
    EXPECT_EQ(2u, obj->get(MediaPropertyEnum::prechargeCount).value());
    QtMediaClipDesc* clip = obj->getNativeTrack(0)->getQtClip(0);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(98u, clip->getLength());
    ASSERT_EQ(1u, clip->getNumEdits());
    EXPECT_EQ(2u, clip->getEdit(0)->getIn());
    EXPECT_EQ(2u, obj->getMoviePrecharge());
    auto const& desc = static_cast<QtMediaMovieDesc const&>(obj->getDesc());
    EXPECT_EQ(r.in, desc.getSelectIn());
    EXPECT_EQ(r.out, desc.getSelectOut());
    EXPECT_FALSE(obj->isModified());
  }
}

// Clip properties the reader knows open the movie; any other word refuses
// it, naming the file, and the object keeps no tree. Through the opener the
// refusal is a failure with no object.
TEST(QtMovieUserData, ClipPropertiesTheReaderKnows) {
  using namespace qtmovieuserdata_test;
  struct Row {
    char const* props;
    bool opens;
  } const rows[] = {
      {"qt7", true},          {"qt6", true},           {"qt7mpeg", true},       {"pre-qt7mpeg", true},
      {"qt6,qt7mpeg", true},  {"qt8", false},          {"qt7,rawmpeg", false},  {"QT7", false},
  };
  Trak video;
  video.descs = videoDesc("xd5c", 720, 576);
  video.samples = 100;
  video.runs = {{1, 100, 1}};
  std::string const movie = atom("moov", movieHeader(2400, 0, 0) + trakBytes(video));
  for (Row const& r : rows) {
    SCOPED_TRACE(r.props);
    std::string const bytes =
        withMovieUserData(movie, {new UserDataString(UserDataEnum::clipPropsKeyKind, r.props)});
    ASSERT_FALSE(bytes.empty());
    {
      vxtest::LogCapture log;
      ObjPtr obj = readerOf(qttest::memFile(bytes, "props.mov"));
      ASSERT_TRUE(obj);
      EXPECT_EQ(r.opens, obj->isAssembled());
      EXPECT_EQ(r.opens, obj->getRootLocked() != nullptr);
      EXPECT_EQ(r.opens ? 0u : 1u, log.count("props.mov: unrecognized movie format\n")) << log.text();
      EXPECT_EQ(0u, log.count("can't assemble movie from atoms"));
      EXPECT_FALSE(obj->isModified());
    }
    vxtest::LogCapture log;
    OpResult result;
    ObjPtr opened(static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openReader(qttest::memFile(bytes, "props.mov"), result)));
    EXPECT_EQ(r.opens, opened != nullptr);
    EXPECT_EQ(r.opens, result.success());
    result.discard();
  }
}
