// The picture types the read cache reports for movies made by ffmpeg with
// x264, compared with ffprobe's picture types sample by sample in decode
// order, and the GOP shape the reader finds from them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "qtassembly_testutil.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtpicturetypes_test {

using qtassemblytest::ReaderHandle;
using qtassemblytest::openedReader;

// ffprobe's picture types: per packet in decode order, and in display
// order.
struct Probed {
  std::string decode, display;
};

Probed probe(std::string const& path) {
  std::map<std::string, char> typeAt;
  Probed p;
  std::istringstream frames(vxtest::run("ffprobe -v error -select_streams v:0 -show_entries frame=pkt_pos,pict_type "
                                        "-of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(frames, line)) {
    size_t const comma = line.find(',');
    if (comma == std::string::npos || comma + 1 >= line.size()) continue;
    typeAt[line.substr(0, comma)] = line[comma + 1];
    p.display += line[comma + 1];
  }
  std::istringstream packets(
      vxtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" + path + "'"));
  while (std::getline(packets, line)) {
    auto const it = typeAt.find(line);
    p.decode += it == typeAt.end() ? '?' : it->second;
  }
  return p;
}

char letter(SampleCodingType t) {
  switch (t) {
    case codingI: return 'I';
    case codingP: return 'P';
    case codingB: return 'B';
    default: return '?';
  }
}

}  // namespace qtpicturetypes_test

// Every sample's picture type through the clip's lookup equals ffprobe's
// in decode order: without B pictures (no composition offsets), with B
// pyramids (every picture has an offset, the B pictures not the smallest),
// with flat B runs, with x264's own choice of B pictures, and for MPEG-2 in
// an open GOP. The GOP shape found by looking is the first B run after the
// I picture and the P pictures up to the next I; x264's own choice of B
// pictures has no fixed shape to compare.
TEST(QtPictureTypes, TypesEqualFfprobesInDecodeOrder) {
  using namespace qtpicturetypes_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
    int b, p;  // -1: not compared
  } const rows[] = {
      {"types-bf0.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 0 -g 12 -pix_fmt yuv420p", 0, 11},
      {"types-pyramid.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 2 -g 12 -x264-params b-adapt=0:scenecut=0 "
       "-pix_fmt yuv420p",
       2, 4},
      {"types-flat.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 2 -g 12 -x264-params "
       "b-adapt=0:scenecut=0:b-pyramid=none -pix_fmt yuv420p",
       2, 4},
      {"types-bf3.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 3 -g 12 -x264-params b-adapt=0:scenecut=0 "
       "-pix_fmt yuv420p",
       3, 3},
      {"types-adapt.mov", "-f lavfi -i testsrc=s=160x120:r=25 -t 1 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", -1,
       -1},
      {"types-m2v.mov",
       "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v mpeg2video -bf 2 -g 12 -pix_fmt yuv422p -tag:v xd5c", 2, 3},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    Probed const want = probe(path);
    ASSERT_EQ(25u, want.decode.size());
    ReaderHandle obj = openedReader(path);
    ASSERT_TRUE(obj);
    QtMediaTrackDesc* track = obj->getNativeTrack(0);
    ASSERT_NE(nullptr, track);
    MediaClipDesc const& clip = *track->getClip(0);
    std::string got;
    for (unsigned i = 0; i < want.decode.size(); ++i) {
      MediaSampleDesc d;
      OpResult res;
      bool const ok = clip.getLookup()->getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false),
                                                       d, res);
      res.discard();
      got += ok ? letter(d.info.getEncoding()) : '-';
    }
    EXPECT_EQ(want.decode, got) << "shown as " << want.display;
    if (r.b < 0) continue;
    UserDataSet const* set = track->getUserData();
    ASSERT_NE(nullptr, set);
    auto const* b = dynamic_cast<ElemUdv<unsigned> const*>(set->getValue(UserDataEnum::bPictCountKeyKind));
    auto const* p = dynamic_cast<ElemUdv<unsigned> const*>(set->getValue(UserDataEnum::pPictCountKeyKind));
    ASSERT_TRUE(b && p);
    EXPECT_EQ(static_cast<unsigned>(r.b), b->getDataRef());
    EXPECT_EQ(static_cast<unsigned>(r.p), p->getDataRef());
    EXPECT_FALSE(set->isDirty());
  }
}

// Offsets a damaged table spreads over the whole 32-bit range: every
// lookup that succeeds answers with a picture type, and nothing is read
// out of bounds (under the sanitizers).
TEST(QtPictureTypes, WildOffsetsAreHarmless) {
  using namespace qtpicturetypes_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const path = qttest::Fixtures::get().make(
      "types-pyramid.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -bf 2 -g 12 -x264-params "
                           "b-adapt=0:scenecut=0 -pix_fmt yuv420p");
  ASSERT_FALSE(path.empty());
  std::string bytes = vxtest::readFile(path);
  size_t const ctts = bytes.find("ctts");
  ASSERT_NE(std::string::npos, ctts);
  // Version and flags, the entry count, then (count, offset) pairs.
  size_t const first = ctts + 4 + 4 + 4;
  ASSERT_LT(first + 24, bytes.size());
  std::string const wild[3] = {std::string("\x80\x00\x00\x00", 4), std::string("\x7F\xFF\xFF\xFF", 4),
                               std::string("\xFF\xFF\xFF\xFF", 4)};
  for (unsigned k = 0; k < 3; ++k) bytes.replace(first + 8 * k + 4, 4, wild[k]);
  vxtest::TempFile damaged("wildctts");
  damaged.write(bytes);
  vxtest::LogCapture log;
  ReaderHandle obj = openedReader(damaged.path());
  ASSERT_TRUE(obj);
  MediaClipDesc const& clip = *obj->getNativeTrack(0)->getClip(0);
  for (long long i = 0; i < 25; ++i) {
    MediaSampleDesc d;
    OpResult res;
    if (clip.getLookup()->getMediaOffset(MediaPlayReq(i, 1, MediaAgent(), false), d, res)) {
      EXPECT_NE('?', letter(d.info.getEncoding())) << i;
    }
    res.discard();
  }
}

namespace qtpicturetypes_test {

// ffprobe's packets in decode order: where each is shown (the rank of its
// presentation time).
std::vector<int> shownAt(std::string const& path) {
  std::vector<long long> pts;
  std::istringstream packets(
      vxtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(packets, line))
    if (!line.empty()) pts.push_back(std::stoll(line));
  std::vector<int> rank(pts.size());
  for (size_t i = 0; i < pts.size(); ++i)
    for (size_t j = 0; j < pts.size(); ++j) rank[i] += pts[j] < pts[i];
  return rank;
}

}  // namespace qtpicturetypes_test

// Where each picture is shown, from its decode position and the offsets the
// lookup reports, equals ffprobe's presentation order: the display offset of
// a stored sample moves it to its place on screen, and the temporal offset of
// a place on screen points back at the stored sample. Movies with x264's B
// pyramids and flat B runs (their first picture shown two frames after the
// first decoded), without B pictures, and intra-only ProRes.
TEST(QtPictureTypes, OffsetsGiveFfprobesPresentationOrder) {
  using namespace qtpicturetypes_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  char const* const x264 = "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v libx264 -g 12 -pix_fmt yuv420p ";
  struct Row {
    char const* name;
    std::string args;
  } const rows[] = {
      {"types-pyramid.mov", std::string(x264) + "-bf 2 -x264-params b-adapt=0:scenecut=0"},
      {"order-pyramid.mp4", std::string(x264) + "-bf 2 -x264-params b-adapt=0:scenecut=0"},
      {"types-flat.mov", std::string(x264) + "-bf 2 -x264-params b-adapt=0:scenecut=0:b-pyramid=none"},
      {"order-bf0.mp4", std::string(x264) + "-bf 0"},
      {"order-prores.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 1 -c:v prores_ks -profile:v 0"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    std::vector<int> const want = shownAt(path);
    ASSERT_EQ(25u, want.size());
    std::vector<int> storedAt(want.size(), -1);
    for (size_t i = 0; i < want.size(); ++i) storedAt[static_cast<size_t>(want[i])] = static_cast<int>(i);
    ReaderHandle obj = openedReader(path);
    ASSERT_TRUE(obj);
    MediaClipDesc const& clip = *obj->getNativeTrack(0)->getClip(0);
    for (unsigned i = 0; i < want.size(); ++i) {
      MediaSampleDesc d;
      OpResult res;
      bool const ok = clip.getLookup()->getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false),
                                                       d, res);
      res.discard();
      ASSERT_TRUE(ok) << i;
      int const display = d.info.hasDisplayOffset() ? d.info.getDisplayOffset() : 0;
      int const temporal = d.info.hasTemporalOffset() ? d.info.getTemporalOffset() : 0;
      EXPECT_EQ(want[i], static_cast<int>(i) + display) << "stored sample " << i;
      EXPECT_EQ(storedAt[i], static_cast<int>(i) + temporal) << "shown picture " << i;
    }
  }
}
