// Movies whose user data steers the reader: the precharge and clip
// properties of old QuickTime MPEG movies, stored the way the library's own
// user-data set stores them, and what the reader makes of them.
#include <gtest/gtest.h>

#include <string>

#include "mediaclipdesc.h"
#include "qtassembly_testutil.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtmovieuserdata_test {

using namespace qtassemblytest;

// A reader over the movie's bytes in memory.
ReaderHandle readerOf(std::string const& bytes, char const* path) { return readerOver(qttest::memFile(bytes, path)); }

}  // namespace qtmovieuserdata_test

// An old QuickTime MPEG movie with a precharge of 2 frames: the clip loses
// the precharge from its length and its first edit starts after it, the
// movie is not qt7, and the selection moves back by the precharge and one
// frame (3 frames of 24 ticks), never below 0.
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
        atom("moov", mvhdWith(2400, r.selectTime, r.selectDuration) + trakBytes(oldStyleMpeg()));
    std::string const bytes =
        withMovieUserData(movie, {new ElemUdv<unsigned>(new KnownKey(UserDataEnum::prechargeCountKeyKind), 2u)});
    ASSERT_FALSE(bytes.empty());
    vxtest::LogCapture log;
    ReaderHandle obj = readerOf(bytes, "old.mov");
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
  std::string const movie = atom("moov", mvhdWith(2400, 0, 0) + trakBytes(video));
  for (Row const& r : rows) {
    SCOPED_TRACE(r.props);
    std::string const bytes =
        withMovieUserData(movie, {new UserDataString(UserDataEnum::clipPropsKeyKind, r.props)});
    ASSERT_FALSE(bytes.empty());
    {
      vxtest::LogCapture log;
      ReaderHandle obj = readerOf(bytes, "props.mov");
      ASSERT_TRUE(obj);
      EXPECT_EQ(r.opens, obj->isAssembled());
      EXPECT_EQ(r.opens, obj->getRootLocked() != nullptr);
      EXPECT_EQ(r.opens ? 0u : 1u, log.count("props.mov: unrecognized movie format\n")) << log.text();
      EXPECT_EQ(0u, log.count("can't assemble movie from atoms"));
      EXPECT_FALSE(obj->isModified());
    }
    vxtest::LogCapture log;
    OpResult result;
    ReaderHandle opened(static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openReader(qttest::memFile(bytes, "props.mov"), result)));
    EXPECT_EQ(r.opens, opened != nullptr);
    EXPECT_EQ(r.opens, result.success());
    result.discard();
  }
}
