// Recording real essence end to end: DNxHR pictures and PCM sound made by
// ffmpeg, recorded as one frame-wrapped stream of constant-size edit units
// through the write path, written, and read back by the independent KLV
// walker and by the library's own read side.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mxflookupreal_testutil.h"
#include "mxfrecord_testutil.h"

namespace mxfrecordffmpeg_test_detail {

using M = MxfTypes;
using mxfrecordtest::expectPlayable;

// One second of 640x480 DNxHR (constant-size frames) and of 48 kHz mono
// 16-bit PCM, 25 edit units each.
constexpr unsigned kUnits = 25;

std::string const& dnxFile() {
  static std::string const p = mxfrecordtest::ffmpegRaw(
      "pic.dnxhd", "-f lavfi -i testsrc=size=640x480:rate=25 -t 1 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -f dnxhd");
  return p;
}

mxfrecordtest::Essence const& dnxPictures() {
  static mxfrecordtest::Essence e = mxfrecordtest::cutEqual(dnxFile(), kUnits);
  return e;
}

mxfrecordtest::Essence const& pcmSound() {
  static mxfrecordtest::Essence e = mxfrecordtest::cutEqual(
      mxfrecordtest::ffmpegRaw("snd.pcm", "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 1 -c:a pcm_s16le -f s16le"),
      kUnits);
  return e;
}

}  // namespace mxfrecordffmpeg_test_detail

TEST(MxfRecordFfmpegTest, ConstantSizeDnxAndPcmRecordedEndToEnd) {
  using namespace mxfrecordffmpeg_test_detail;
  using namespace mxfrecordtest;
  Essence const& pic = dnxPictures();
  Essence const& snd = pcmSound();
  ASSERT_EQ(kUnits, pic.size()) << "ffmpeg could not make the pictures";
  ASSERT_EQ(kUnits, snd.size()) << "ffmpeg could not make the sound";
  vxtest::TempDir dir;
  std::string const path = dir / "cbe.mxf";
  std::vector<unsigned long long> picAt, sndAt;
  {
    Recorder r(path, {{kVideo, M::picEsElem, M::alwaysCbe, &pic}, {kAudio, M::auEsElem, M::alwaysCbe, &snd}});
    ASSERT_TRUE(r.start());
    EXPECT_TRUE(r.ix->isAllCbe());
    for (unsigned eu = 0; eu < kUnits; ++eu) ASSERT_TRUE(r.add(eu)) << "eu " << eu;
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(0u, r.writers[0]->faults);
    EXPECT_EQ(0u, r.writers[1]->faults);
    EXPECT_EQ(kUnits, r.writers[0]->offsets.size());
    EXPECT_EQ(kUnits, r.writers[1]->offsets.size());
    picAt = r.writers[0]->offsets;
    sndAt = r.writers[1]->offsets;
  }
  std::string const file = vxtest::readFile(path);
  // Each element's value holds its essence.
  for (unsigned eu = 0; eu < picAt.size() && eu < sndAt.size(); ++eu) {
    EXPECT_EQ(pic.units[eu], file.substr(picAt[eu], pic.units[eu].size())) << "picture " << eu;
    EXPECT_EQ(snd.units[eu], file.substr(sndAt[eu], snd.units[eu].size())) << "sound " << eu;
  }
  // The independent walker finds every element where its event said, with
  // the essence's size.
  std::vector<std::vector<mxflookupreal::Walked>> walked = mxflookupreal::walkedElements(path);
  ASSERT_EQ(kUnits, walked.size());
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    std::vector<mxflookupreal::Walked> const& items = walked[eu];
    ASSERT_EQ(2u, items.size()) << "eu " << eu;
    for (mxflookupreal::Walked const& w : items) {
      bool const isPic = w.itemType() == 0x15;
      EXPECT_EQ(isPic ? picAt[eu] : sndAt[eu], w.offset) << "eu " << eu;
      EXPECT_EQ(isPic ? pic.units[eu].size() : snd.units[eu].size(), w.length) << "eu " << eu;
    }
  }
  // The segment's byte count places each edit unit at its first element's
  // key, as the walker lists the elements.
  std::vector<Indexed> const indexed = walkedIndex(path);
  ASSERT_EQ(kUnits, indexed.size());
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    EXPECT_EQ("unit", indexed[eu].kind) << "eu " << eu;
    EXPECT_EQ(eu, indexed[eu].eu);
    EXPECT_EQ(static_cast<long long>(walked[eu].front().offset - kElementKl), indexed[eu].position) << "eu " << eu;
  }
  // The library's read side finds every edit unit by arithmetic.
  vxtest::LogCapture log;
  mxflookupreal::Parsed f(path);
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_NE(nullptr, f.ix);
  EXPECT_TRUE(f.ix->isAllCbe());
  EXPECT_EQ(static_cast<long long>(kUnits), f.ix->getDuration());
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    SizeAndOff got;
    ASSERT_TRUE(mxflookupreal::find(*f.ix, MediaAgent(), kVideo, eu, 1, true, got)) << "eu " << eu;
    EXPECT_EQ(picAt[eu], got.offset) << "picture " << eu;
    EXPECT_EQ(static_cast<int>(pic.units[eu].size()), got.size) << "picture " << eu;
    ASSERT_TRUE(mxflookupreal::find(*f.ix, MediaAgent(), kAudio, eu, 1, true, got)) << "eu " << eu;
    EXPECT_EQ(sndAt[eu], got.offset) << "sound " << eu;
    EXPECT_EQ(static_cast<int>(snd.units[eu].size()), got.size) << "sound " << eu;
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
  expectPlayable(path, {&pic, &snd}, dnxFile());
}

// Without a known bit rate a container grows by the key-and-length
// allowance alone, far less than an edit unit: it grows by as many steps as
// the edit unit needs instead of failing the recording at the second one.
TEST(MxfRecordFfmpegTest, ContainerGrowsByEnoughStepsWithoutBitRate) {
  using namespace mxfrecordffmpeg_test_detail;
  using namespace mxfrecordtest;
  Essence const& pic = dnxPictures();
  Essence const& snd = pcmSound();
  ASSERT_EQ(kUnits, pic.size()) << "ffmpeg could not make the pictures";
  ASSERT_EQ(kUnits, snd.size()) << "ffmpeg could not make the sound";
  vxtest::TempDir dir;
  std::string const path = dir / "nobitrate.mxf";
  vxtest::LogCapture log;
  std::vector<unsigned long long> picAt;
  {
    Recorder r(path, {{kVideo, M::picEsElem, M::alwaysCbe, &pic}, {kAudio, M::auEsElem, M::alwaysCbe, &snd}}, 0,
               512, false);
    ASSERT_TRUE(r.start());
    ASSERT_LT(r.ix->getGcSizeIncrement(), pic.units[0].size());
    for (unsigned eu = 0; eu < kUnits; ++eu) ASSERT_TRUE(r.add(eu)) << "eu " << eu << log.bare();
    ASSERT_TRUE(r.finish()) << log.bare();
    EXPECT_EQ(0u, r.writers[0]->faults);
    picAt = r.writers[0]->offsets;
  }
  ASSERT_EQ(kUnits, picAt.size());
  std::string const file = vxtest::readFile(path);
  for (unsigned eu = 0; eu < kUnits; ++eu)
    EXPECT_EQ(pic.units[eu], file.substr(picAt[eu], pic.units[eu].size())) << "picture " << eu;
  EXPECT_EQ("", log.bare());
  expectPlayable(path, {&pic, &snd}, dnxFile());
}

namespace mxfrecordffmpeg_test_detail {

// The elements of one stream of an ffmpeg file in stored order, cut from
// the file where ffprobe places them (the value follows a 20-byte key and
// length), with the index flags of their picture types.
struct SourceStream {
  mxfrecordtest::Essence essence;
  std::vector<mxflookupreal::Packet> packets;
  std::vector<char> types;
};

SourceStream sourceStream(std::string const& path, unsigned stream) {
  SourceStream s;
  std::string const file = vxtest::readFile(path);
  for (mxflookupreal::Packet const& p : mxflookupreal::ffprobePackets(path))
    if (p.stream == stream) s.packets.push_back(p);
  std::sort(s.packets.begin(), s.packets.end(),
            [](mxflookupreal::Packet const& a, mxflookupreal::Packet const& b) { return a.pos < b.pos; });
  std::map<unsigned long long, char> types = stream == 0 ? mxflookupreal::ffprobePictureTypes(path)
                                                         : std::map<unsigned long long, char>();
  for (mxflookupreal::Packet const& p : s.packets) {
    s.essence.units.push_back(p.pos + 20 + p.size <= file.size() ? file.substr(p.pos + 20, p.size) : std::string());
    char const t = types.count(p.pos) ? types[p.pos] : 0;
    s.types.push_back(t);
    // I: a random-access point with a sequence header; P: forward
    // prediction; B: both directions.
    if (stream == 0) s.essence.flags.push_back(t == 'I' ? 0xC0 : t == 'P' ? 0x22 : 0x33);
  }
  return s;
}

}  // namespace mxfrecordffmpeg_test_detail

// Long-GOP MPEG-2 (reordered, variable size) and 24-bit PCM taken from an
// ffmpeg file, recorded as a frame-wrapped stream with an index entry per
// edit unit: the read side finds every element where it was written, with
// the source's picture types, anchors and display and temporal offsets.
TEST(MxfRecordFfmpegTest, ReorderedLongGopAndPcmRecordedEndToEnd) {
  using namespace mxfrecordffmpeg_test_detail;
  using namespace mxfrecordtest;
  std::string const source = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(source.empty()) << "ffmpeg could not make lk_lgop.mxf";
  SourceStream const pic = sourceStream(source, 0), snd = sourceStream(source, 1);
  unsigned const n = static_cast<unsigned>(pic.essence.size());
  ASSERT_EQ(50u, n);
  ASSERT_EQ(n, snd.essence.size());
  // Display order from the source's presentation times.
  long long firstPts = pic.packets[0].pts;
  for (mxflookupreal::Packet const& p : pic.packets) firstPts = std::min(firstPts, p.pts);
  std::vector<long long> shown(n), storedAt(n, -1);
  for (unsigned e = 0; e < n; ++e) {
    shown[e] = pic.packets[e].pts - firstPts;
    ASSERT_GE(shown[e], 0);
    ASSERT_LT(shown[e], static_cast<long long>(n));
    storedAt[shown[e]] = e;
  }

  vxtest::TempDir dir;
  std::string const path = dir / "vbe.mxf";
  std::vector<unsigned long long> picAt, sndAt;
  {
    Track video{kVideo, M::picEsElem, M::alwaysVbe, &pic.essence};
    video.reordered = true;
    video.mapping = M::mpegEsMap;
    video.width = 320;
    video.height = 240;
    Recorder r(path, {video, {kAudio, M::auEsElem, M::alwaysCbe, &snd.essence}});
    ASSERT_TRUE(r.start());
    EXPECT_FALSE(r.ix->isAllCbe());
    for (unsigned eu = 0; eu < n; ++eu) ASSERT_TRUE(r.add(eu)) << "eu " << eu;
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(0u, r.writers[0]->faults);
    EXPECT_EQ(0u, r.writers[1]->faults);
    picAt = r.writers[0]->offsets;
    sndAt = r.writers[1]->offsets;
  }
  ASSERT_EQ(n, picAt.size());
  ASSERT_EQ(n, sndAt.size());
  std::string const file = vxtest::readFile(path);
  std::vector<std::vector<mxflookupreal::Walked>> walked = mxflookupreal::walkedElements(path);
  ASSERT_EQ(n, walked.size());
  for (unsigned eu = 0; eu < n; ++eu) {
    EXPECT_EQ(pic.essence.units[eu], file.substr(picAt[eu], pic.essence.units[eu].size())) << "picture " << eu;
    EXPECT_EQ(snd.essence.units[eu], file.substr(sndAt[eu], snd.essence.units[eu].size())) << "sound " << eu;
    ASSERT_EQ(2u, walked[eu].size()) << "eu " << eu;
    for (mxflookupreal::Walked const& w : walked[eu]) {
      bool const isPic = w.itemType() == 0x15;
      EXPECT_EQ(isPic ? picAt[eu] : sndAt[eu], w.offset) << "eu " << eu;
      EXPECT_EQ(isPic ? pic.essence.units[eu].size() : snd.essence.units[eu].size(), w.length) << "eu " << eu;
    }
  }

  // Each index entry lies at its edit unit's first element, with the
  // temporal offset of the source's display order, the key-frame offset of
  // the I picture before it and the flags of its picture type.
  std::vector<Indexed> const indexed = walkedIndex(path);
  ASSERT_EQ(n, indexed.size());
  for (unsigned e = 0; e < n; ++e) {
    Indexed const& x = indexed[e];
    EXPECT_EQ("entry", x.kind) << "eu " << e;
    EXPECT_EQ(e, x.eu);
    EXPECT_EQ(static_cast<long long>(walked[e].front().offset - kElementKl), x.position) << "eu " << e;
    EXPECT_EQ(storedAt[e] - e, x.temporalOffset) << "eu " << e;
    long long key = e;
    while (key > 0 && pic.types[key] != 'I') --key;
    EXPECT_EQ(key - e, x.keyFrameOffset) << "eu " << e << " " << pic.types[e];
    EXPECT_EQ(pic.types[e], mxflookupreal::frameTypeLetter(x.flags)) << "eu " << e;
  }

  vxtest::LogCapture log;
  mxflookupreal::Parsed f(path);
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_NE(nullptr, f.ix);
  MxfIndexer& ix = *f.ix;
  EXPECT_FALSE(ix.isAllCbe());
  EXPECT_FALSE(ix.isScanned());
  EXPECT_EQ(static_cast<long long>(n), ix.getDuration());
  ASSERT_TRUE(ix.setElemReordered(kVideo, true, false));
  ix.invalidateLookupCache();
  for (unsigned e = 0; e < n; ++e) {
    SizeAndOff r;
    ASSERT_TRUE(mxflookupreal::find(ix, MediaAgent(), kVideo, e, 1, true, r)) << "eu " << e;
    EXPECT_EQ(picAt[e], r.offset) << "eu " << e;
    EXPECT_EQ(static_cast<int>(pic.essence.units[e].size()), r.size) << "eu " << e;
    EXPECT_EQ(pic.types[e], mxflookupreal::frameTypeLetter(r.flags)) << "eu " << e;
    unsigned long long anchor = e;
    for (unsigned k = e; k-- > 0;)
      if (pic.types[k] == 'I' || pic.types[k] == 'P') {
        anchor = k;
        break;
      }
    EXPECT_EQ(anchor, r.anchorEu) << "eu " << e << " " << pic.types[e];
    EXPECT_TRUE(r.temporalKnown) << "eu " << e;
    EXPECT_EQ(storedAt[e] - e, r.temporalOffset) << "eu " << e;
    EXPECT_EQ(shown[e] - e, r.displayOffset) << "eu " << e << " " << pic.types[e];
    ASSERT_TRUE(mxflookupreal::find(ix, MediaAgent(), kAudio, e, 1, true, r)) << "eu " << e;
    EXPECT_EQ(sndAt[e], r.offset) << "sound " << e;
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
  expectPlayable(path, {&pic.essence, &snd.essence}, source);
}
