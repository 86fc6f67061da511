// An AVC-Intra 100 file recorded from essence that ffmpeg extracts: the
// AVC-Intra lookup builds the track, its descriptor and its element, the
// recording places the frames (each keeping its parameter sets), and ffmpeg
// decodes the new file to the source's frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaproperty.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxfavclookup_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfavcrecord_test {

using M = MxfTypes;
using namespace mxfavclookuptest;

// The frame hashes ffmpeg reports for a file's video, without timestamps.
std::vector<std::string> frameHashes(std::string const& path) {
  std::vector<std::string> v;
  std::string const raw = vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f framemd5 - 2>&1");
  for (std::string const& line : vxtest::linesOf(raw)) {
    if (line.empty() || line[0] == '#') continue;
    size_t const comma = line.rfind(',');
    if (comma != std::string::npos) v.push_back(line.substr(comma + 1));
  }
  return v;
}

// The access units of a raw stream written with access unit delimiters.
mxfrecordtest::Essence accessUnits(std::string const& path) {
  mxfrecordtest::Essence e;
  std::string const all = vxtest::readFile(path);
  std::string const aud("\0\0\0\1\x09", 5);
  for (size_t at = all.find(aud); at != std::string::npos;) {
    size_t const next = all.find(aud, at + aud.size());
    e.units.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return e;
}

// The material package of a one-track file: it plays the file package's
// track from the start for n edit units.
void addMaterialTrack(mxfrecordtest::Recorder& r, MxfTrackSet const& set, long long n) {
  r.header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
  MxfMaterialPkgNode* mat = r.header->getMaterialPkg();
  M::UmidPair const matUmid(r.header->getIdRegistry(), M::UmidMultiPicture);
  mat->setPackageUmid(&matUmid);
  MxfTimeTrackNode* t = mat->createTrack(static_cast<int>(set.track->getTrackId()));
  t->setTrackNum(0);
  t->setEditRate(set.track->getEditRate());
  t->setOrigin(0);
  MxfSequenceNode* seq = t->createSequence();
  seq->setDataDef(M::pictEssenceTrack);
  seq->setDuration(n);
  MxfSourceClipNode* clip = seq->createClip();
  clip->setDataDef(M::pictEssenceTrack);
  clip->setDuration(n);
  clip->setStartPos(0);
  clip->setPackageUmid(r.src->getPackageUmid());
  clip->setTrackId(set.track->getTrackId());
  set.sequence->setDuration(n);
  set.clips[0]->setDuration(n);
}

std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success"; }

}  // namespace mxfavcrecord_test

TEST(MxfAvcRecordTest, AvcIntra100DecodesLikeItsSource) {
  using namespace mxfavcrecord_test;
  constexpr unsigned kFrames = 5, kFrameSize = 568832;
  std::string const raw = mxfrecordtest::ffmpegRaw(
      "avcrec.h264", "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv422p10le "
                     "-x264-params avcintra-class=100 -flags +ildct -threads 1 -f h264");
  ASSERT_FALSE(raw.empty()) << "ffmpeg could not make the essence";
  mxfrecordtest::Essence essence = mxfrecordtest::cutEqual(raw, kFrames);
  ASSERT_EQ(kFrames, essence.size());
  ASSERT_EQ(kFrameSize, essence.units[0].size());
  std::vector<std::string> const source = frameHashes(raw);
  ASSERT_EQ(kFrames, source.size());

  vxtest::DebugValue preserve(mxfPreserveSPS, 1);
  Picture p;
  p.rate = videoRate25;
  p.scan = scanInterlaced;
  p.bitrate = kFrameSize * 8 * 25;
  AvcMovie movie(p);
  movie.obj->setIntendedContainment(containmentEmbedded);
  AvcBs& lookup = movie.writer<AvcBs>();
  ASSERT_TRUE(lookup.init());
  movie.clip->forceFrameWrap();
  ASSERT_TRUE(lookup.update(MediaOffsetSummary(kFrameSize, 0, 0, 0, false)));
  ASSERT_EQ(kFrameSize, lookup.getFixedSize()) << "the frames keep their parameter sets";

  vxtest::TempDir dir;
  std::string const path = dir / "avci100.mxf";
  OpResult made;
  M::ElemId id;
  auto header = [&](mxfrecordtest::Recorder& r) {
    lookup.setIndex(r.ix);
    MxfTrackSet set;
    set.partition = r.header;
    set.package = r.src;
    made = lookup.createKlv(*movie.clip, set);
    if (!made) return;
    id = lookup.getElemId();
    r.tracks[0].id = id;
    // The recording writes the essence where the element's offset events
    // say.
    if (M::ElemInfoXtra* e = r.ix->getElemInfo(id))
      e->offsetCb = KeptHook<M::ElemInfoXtra::OffsetHook>(&r.writers[0]->anchor);
    addMaterialTrack(r, set, kFrames);
  };
  mxfrecordtest::Recorder rec(path, {{mxfrecordtest::kVideo, M::picEsElem, M::alwaysCbe, &essence}}, 0, 512, true,
                              header);
  ASSERT_TRUE(made) << noteOf(made);
  ASSERT_TRUE(rec.start());
  for (unsigned eu = 0; eu < kFrames; ++eu) ASSERT_TRUE(rec.add(eu)) << eu;
  ASSERT_TRUE(rec.finish());
  EXPECT_EQ(0u, rec.writers[0]->faults);
  EXPECT_EQ(kFrames, rec.writers[0]->offsets.size());

  EXPECT_EQ(source, frameHashes(path));
  std::string const probe = vxtest::run("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height "
                                        "-of compact=p=0 '" + path + "' 2>&1");
  EXPECT_TRUE(vxtest::contains(probe, "codec_name=h264")) << probe;
  EXPECT_TRUE(vxtest::contains(probe, "width=1920|height=1080")) << probe;
}

// A long-GOP AVC file with the variable-size lookup's descriptor (CDCI with
// an AVC sub-descriptor, the NAL-unit mapping) and each frame indexed with
// the coding type its parser reads: ffmpeg decodes it to the source's
// frames.
TEST(MxfAvcRecordTest, LongGopAvcDecodesLikeItsSource) {
  using namespace mxfavcrecord_test;
  std::string const raw = mxfrecordtest::ffmpegRaw(
      "avclgop.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx264 -g 12 -bf 2 -x264-params aud=1 "
                      "-threads 1 -f h264");
  ASSERT_FALSE(raw.empty()) << "ffmpeg could not make the essence";
  mxfrecordtest::Essence essence = accessUnits(raw);
  ASSERT_EQ(25u, essence.size());
  std::vector<std::string> const source = frameHashes(raw);
  ASSERT_EQ(25u, source.size());

  Picture p;
  p.width = 320;
  p.height = 240;
  p.scan = scanProgressive;
  p.bitrate = 1000000;
  AvcMovie movie(p);
  movie.track->setProperty(MediaPropertyList::LevelAndProfileProp(100));
  H264& lookup = movie.writer<H264>();
  unsigned seen[4] = {0, 0, 0, 0};
  for (std::string const& unit : essence.units) {
    AvcParsed const parsed = parseWith(lookup, unit);
    ASSERT_EQ(M::parsedFlags, parsed.bits);
    // An I frame of this stream is an IDR frame: a random-access point.
    essence.flags.push_back(parsed.flags == 0x40 ? 0xC0 : parsed.flags);
    ++seen[mxfIndexFlagsToSct(parsed.flags)];
  }
  EXPECT_GT(seen[codingP], 0u);
  EXPECT_GT(seen[codingB], 0u);

  vxtest::TempDir dir;
  std::string const path = dir / "avclgop.mxf";
  OpResult made;
  auto header = [&](mxfrecordtest::Recorder& r) {
    lookup.setIndex(r.ix);
    MxfTrackSet set;
    set.partition = r.header;
    set.package = r.src;
    made = lookup.createMxfTrack(*movie.clip, set);
    if (!made) return;
    MxfFileDescNode* desc = lookup.createDescNode(*movie.clip, set);
    movie.clip->setMxfDesc(desc);
    // The element as the variable-size lookup registers it.
    M::ElemInfoInit init(mxfrecordtest::kVideo, r.writers[0]->anchor);
    init.affinity = M::alwaysVbe;
    init.indexed = true;
    init.reordered = true;
    init.bAnchOk = true;
    init.bitrate = p.bitrate;
    init.label = M::picEsElem;
    EXPECT_TRUE(r.ix->addElem(init, false));
    set.track->setTrackNum(static_cast<unsigned>(mxfrecordtest::kVideo.getTrackNumber()));
    set.sequence->setDataDef(M::pictEssenceTrack);
    set.clips[0]->setDataDef(M::pictEssenceTrack);
    addMaterialTrack(r, set, static_cast<long long>(essence.size()));
  };
  mxfrecordtest::Recorder rec(path, {{mxfrecordtest::kVideo, M::picEsElem, M::alwaysVbe, &essence}}, 0, 512, true,
                              header);
  ASSERT_TRUE(made) << noteOf(made);
  ASSERT_TRUE(rec.start());
  for (unsigned eu = 0; eu < essence.size(); ++eu) ASSERT_TRUE(rec.add(eu)) << eu;
  ASSERT_TRUE(rec.finish());
  EXPECT_EQ(0u, rec.writers[0]->faults);

  EXPECT_EQ(source, frameHashes(path));
}
