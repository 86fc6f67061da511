// The system item of an RDD 9 style recording as it lands in the file: the
// system stream's pack and package set, then the MPEG-2 picture element
// that the MPEG-2 lookup's createKlv registers, written through the
// container writer. Its size, from the pack's key to the picture's key, is
// measured with the python walker and compared with the system item of
// ffmpeg's D-10 file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/gc/mxfsysitem.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377struct.h"
#include "mxflookupreal_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfsysstreamrecord_test {

using M = MxfTypes;
using mxflookupreal::Walked;

// The system item of each edit unit: the bytes from the first system
// item's key to the key of the first essence element after it.
std::vector<unsigned long long> systemItemSizes(std::vector<std::vector<Walked>> const& walked) {
  std::vector<unsigned long long> sizes;
  for (std::vector<Walked> const& eu : walked) {
    Walked const* pack = nullptr;
    for (Walked const& w : eu) {
      if (w.itemType() == 0x04 && !pack) pack = &w;
      if (w.itemType() != 0x04 && pack) {
        // Both keys are followed by a 4-byte length.
        sizes.push_back(w.offset - pack->offset);
        break;
      }
    }
  }
  return sizes;
}

// A media object of the RDD 9 style with one MPEG-2 picture clip whose
// writing lookup has registered its element.
struct Rdd9Movie {
  explicit Rdd9Movie(MxfFormatStyle style) : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), style, true)) {
    MediaClipParam p;
    p.dataType = dataTypeVideo;
    p.encoding = encodingMpeg;
    p.fileType = fileTypeMxf;
    p.videoRate = videoRate25;
    p.width = 320;
    p.height = 240;
    p.chroma = chroma422;
    p.vscan = scanInterlaced;
    p.initSampleRate(videoRate25);
    p.bitrate = 5000000;
    track = obj->addTrack(new MxfTrackDesc(*obj, p));
    clip = track->addClip(new MxfMediaClip(*track, p));
    lookup = new MxfMpegVideoLookup(*clip);
    clip->setLookup(lookup);
    EXPECT_TRUE(clip->setParam(p));
    EXPECT_TRUE(lookup->init());
  }
  ~Rdd9Movie() {
    while (obj->release() > 0) {
    }
  }
  Rdd9Movie(Rdd9Movie const&) = delete;
  Rdd9Movie& operator=(Rdd9Movie const&) = delete;

  MxfMediaObj* obj;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
  MxfMpegVideoLookup* lookup = nullptr;
};

// The pictures of the long-GOP fixture, cut where ffprobe places them.
mxfrecordtest::Essence pictures(std::string const& path) {
  mxfrecordtest::Essence e;
  mxflookupreal::Oracle const o = mxflookupreal::oracleOf(path);
  std::string const file = vxtest::readFile(path);
  for (size_t i = 0; i < o.video.size(); ++i) {
    mxflookupreal::Packet const& p = o.video[i];
    if (p.pos + mxfrecordtest::kElementKl + p.size > file.size()) return mxfrecordtest::Essence();
    e.units.push_back(file.substr(p.pos + mxfrecordtest::kElementKl, p.size));
    e.flags.push_back(o.type[i] == 'I' ? 0xC0 : o.type[i] == 'P' ? 0x22 : 0x33);
  }
  return e;
}

}  // namespace mxfsysstreamrecord_test

// ffmpeg's D-10 file: the CP system item (pack, package set and filler)
// takes 512 bytes in front of the picture element. A recording in an RDD 9
// style, whose system item the system stream makes, does the same.
TEST(MxfSysStreamRecordTest, Rdd9SystemItemIs512BytesLikeFfmpegsD10) {
  using namespace mxfsysstreamrecord_test;
  std::string const d10 = mxflookupreal::fixtureFile("lk_d10.mxf");
  ASSERT_FALSE(d10.empty()) << "ffmpeg could not make lk_d10.mxf";
  std::vector<unsigned long long> const theirs = systemItemSizes(mxflookupreal::walkedElements(d10));
  ASSERT_EQ(10u, theirs.size());
  for (unsigned long long s : theirs) EXPECT_EQ(512u, s);

  std::string const lgop = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(lgop.empty()) << "ffmpeg could not make lk_lgop.mxf";
  mxfrecordtest::Essence pic = pictures(lgop);
  ASSERT_EQ(50u, pic.size());
  pic.units.resize(6);
  pic.flags.resize(6);

  vxtest::LogCapture log;
  vxtest::TempDir dir;
  std::string const path = dir / "rdd9.mxf";
  Rdd9Movie movie(mxfStyleRdd9);
  MxfSystemStream stream(*movie.obj);
  auto buildHeader = [&](mxfrecordtest::Recorder& r) {
    // The system item first, then the picture, as a new file of the style
    // lays out its edit units.
    ASSERT_TRUE(stream.initEncode(*r.ix));
    ASSERT_TRUE(stream.createKlv(*r.header));
    movie.lookup->setIndex(r.ix);
    MxfTrackSet set;
    set.partition = r.header;
    set.package = r.src;
    OpResult const res = movie.lookup->createKlv(*movie.clip, set);
    ASSERT_TRUE(res);
    r.tracks[0].id = movie.lookup->getElemId();
    M::ElemInfoXtra* info = r.ix->getElemInfo(movie.lookup->getElemId());
    ASSERT_NE(nullptr, info);
    info->offsetCb = &r.writers[0]->anchor;
  };
  {
    // The key alignment grid of the RDD 9 styles; a padded picture slot
    // without a pad size of its own needs it.
    mxfrecordtest::Recorder r(path, {{M::ElemId(), M::picEsElem, M::alwaysVbe, &pic}}, 0, 512, true, buildHeader);
    ASSERT_FALSE(HasFatalFailure());
    M::ElemInfoXtraVec const& elems = r.ix->getElemInfoVec();
    ASSERT_EQ(3u, elems.size());
    // The package set is empty, so its pad size is what the pack leaves of
    // the 472 value bytes; the grid then rounds the set's slot up to end
    // the system item on it.
    ASSERT_NE(nullptr, elems[1].node.get());
    EXPECT_EQ(0u, elems[1].node->getValueLength());
    EXPECT_EQ(472u - 57u, elems[1].padSize);
    ASSERT_TRUE(r.start()) << log.bare();
    EXPECT_EQ(512u - (20u + 57u), elems[1].padSize);
    for (unsigned eu = 0; eu < pic.size(); ++eu) ASSERT_TRUE(r.add(eu)) << "eu " << eu << "\n" << log.bare();
    ASSERT_TRUE(r.finish()) << log.bare();
    EXPECT_EQ(0u, r.writers[0]->faults);
  }
  std::vector<std::vector<Walked>> const walked = mxflookupreal::walkedElements(path);
  std::vector<unsigned long long> const ours = systemItemSizes(walked);
  ASSERT_EQ(pic.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(512u, ours[i]) << "eu " << i;
  // Each edit unit fills whole steps of the grid, so that every system
  // item starts where the one before did, modulo 512.
  for (size_t i = 1; i < walked.size(); ++i) {
    ASSERT_FALSE(walked[i].empty());
    EXPECT_EQ(0u, (walked[i][0].offset - walked[i - 1][0].offset) % 512) << "eu " << i;
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}
