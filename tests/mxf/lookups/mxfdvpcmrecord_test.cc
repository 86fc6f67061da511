// DV25 and DNxHD pictures recorded together with stereo PCM into one
// frame-wrapped file: the picture and sound lookups build their tracks,
// elements and descriptors under one multiple descriptor, every edit unit
// goes through their own record paths, and ffmpeg decodes the written
// pictures and samples as it decodes the sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mxf/lookups/mxfdvlookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfpcmlookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfdvlookup_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfdvpcmrecord_test {

using M = MxfTypes;
using mxfdvlookuptest::DnxLookup;
using mxfdvlookuptest::DvLookup;
using mxfdvlookuptest::Movie;
using mxfdvlookuptest::Picture;
using mxfdvlookuptest::noteOf;

// Audio samples in one 25 Hz edit unit, and their bytes (stereo, 16 bits).
constexpr unsigned kSamplesPerFrame = 48000 / mxfrecordtest::kRate;
constexpr unsigned kSoundFrameBytes = kSamplesPerFrame * 4;

// The key=value lines ffprobe prints for the first stream of a kind.
std::map<std::string, std::string> probedStream(std::string const& path, char kind, char const* entries) {
  std::map<std::string, std::string> m;
  std::string const out = vxtest::run(std::string("ffprobe -v error -select_streams ") + kind +
                                      ":0 -show_entries stream=" + entries + " -of default=nw=1 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(out)) {
    size_t const eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

// The picture lookup L and the PCM lookup of one media object record the
// frames and the sound side by side. The lookups build the file package's
// tracks and descriptors within one multiple descriptor; the media
// object's part (the multiple descriptor itself, the durations, the
// material package) is done here. Each edit unit's picture and then its
// samples go through the lookups' addSamples, and the recorder writes the
// bytes where the offset events say.
template <class L>
void recordWithPcm(Picture const& pic, mxfrecordtest::Essence const& frames, mxfrecordtest::Essence const& sound,
                   std::string const& path) {
  Movie movie(pic, nullptr, true);
  L& video = movie.writer<L>();
  MxfPcmAudioLookup& pcm = movie.soundWriter<MxfPcmAudioLookup>();
  movie.clip->forceFrameWrap();
  movie.audio->forceFrameWrap();
  long long const n = static_cast<long long>(frames.size());
  auto buildHeader = [&](mxfrecordtest::Recorder& r) {
    r.header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
    MxfMultiDescNode* multi = new MxfMultiDescNode(r.src);
    multi->setSampleRate(M::Rational(mxfrecordtest::kRate, 1));
    multi->setEsContainer(M::ULPair(M::genericMap));
    struct Side {
      MxfMediaLookup* lookup;
      MxfClipDesc* clip;
      M::KnownLabel dataDef;
    } const sides[] = {{&video, movie.clip, M::pictEssenceTrack}, {&pcm, movie.audio, M::audioEssenceTrack}};
    for (unsigned i = 0; i < 2; ++i) {
      Side const& s = sides[i];
      s.lookup->setIndex(r.ix);
      MxfTrackSet set;
      set.partition = r.header;
      set.package = r.src;
      set.descriptor = multi;
      OpResult const res = s.lookup->createKlv(*s.clip, set);
      ASSERT_TRUE(res) << noteOf(res);
      ASSERT_NE(nullptr, set.track);
      ASSERT_TRUE(mxfrecordtest::playFromMaterial(r, set, s.dataDef, n, s.lookup->getElemId(), i));
    }
  };
  mxfrecordtest::Recorder r(path,
                            {{M::ElemId(), M::picEsElem, M::alwaysCbe, &frames},
                             {M::ElemId(), M::auEsElem, M::alwaysCbe, &sound}},
                            0, 512, true, buildHeader);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ASSERT_TRUE(r.start());
  EXPECT_TRUE(r.ix->isAllCbe());
  for (unsigned eu = 0; eu < frames.size(); ++eu) {
    SCOPED_TRACE(eu);
    unsigned const size = static_cast<unsigned>(frames.units[eu].size());
    MediaSampleDesc placed;
    OpResult res;
    ASSERT_TRUE(video.addSamples(MediaRecordReq(eu, 1, SampleInfo(codingI, 0, size)), placed, res)) << noteOf(res);
    EXPECT_EQ(size, placed.chunks[0].size);
    unsigned long long const first = eu * static_cast<unsigned long long>(kSamplesPerFrame);
    MediaSampleDesc heard;
    ASSERT_TRUE(pcm.addSamples(MediaRecordReq(first, kSamplesPerFrame, SampleInfo(codingI, 0, kSoundFrameBytes)),
                               heard, res))
        << noteOf(res);
    EXPECT_EQ(kSoundFrameBytes, heard.chunks[0].size);
    EXPECT_EQ(first, heard.sample);
    // The recorded edit grows by the frame's samples, as the framework
    // extends it.
    movie.audio->getEdit(0)->increaseOut(kSamplesPerFrame);
  }
  ASSERT_TRUE(r.finish());
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(0u, r.writers[i]->faults) << "element " << i;
    EXPECT_EQ(frames.size(), r.writers[i]->offsets.size()) << "element " << i;
  }
}

}  // namespace mxfdvpcmrecord_test

// DV25 and DNxHD essence made by ffmpeg, each recorded with stereo 16-bit
// PCM into one file: ffprobe lists every edit unit's picture and sound,
// names the picture's coding and raster and the sound's 48 kHz, two
// channels and 16 bits; ffmpeg decodes the source's pictures and samples.
TEST(MxfDvPcmRecordTest, PicturesAndPcmRecordedTogetherDecodeAsTheSources) {
  using namespace mxfdvpcmrecord_test;
  struct Case {
    char const* name;
    char const* args;
    Picture pic;
    bool dnx;
    char const* codec;
    char const* width;
    char const* height;
  } const cases[] = {
      {"dv25.dv", mxfdvlookuptest::kDv25Args, mxfdvlookuptest::dvPal(), false, "dvvideo", "720", "576"},
      {"dnxhd.dnxhd", mxfdvlookuptest::kDnxhdArgs, mxfdvlookuptest::dnxhd1080(), true, "dnxhd", "1920", "1080"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const source = mxfrecordtest::ffmpegRaw(c.name, c.args);
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make " << c.name;
    size_t const count = vxtest::readFile(source).size() / c.pic.frameSize;
    ASSERT_GT(count, 0u);
    mxfrecordtest::Essence const frames = mxfrecordtest::cutEqual(source, static_cast<unsigned>(count));
    ASSERT_EQ(count, frames.size());
    ASSERT_EQ(c.pic.frameSize, frames.units[0].size());
    // As long as the pictures; the two channels differ, so that a swap
    // shows.
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(count) / mxfrecordtest::kRate);
    std::string const rawName = std::string(c.name) + ".s16";
    std::string const raw = mxfrecordtest::ffmpegRaw(
        rawName.c_str(), std::string("-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(1000*2*PI*t):s=48000:d=") +
                             seconds + "' -c:a pcm_s16le -f s16le");
    ASSERT_FALSE(raw.empty()) << "ffmpeg could not make " << rawName;
    mxfrecordtest::Essence const sound = mxfrecordtest::cutEqual(raw, static_cast<unsigned>(count));
    ASSERT_EQ(count, sound.size());
    ASSERT_EQ(kSoundFrameBytes, sound.units[0].size());

    vxtest::TempDir dir;
    std::string const path = dir / "recorded.mxf";
    if (c.dnx) recordWithPcm<DnxLookup>(c.pic, frames, sound, path);
    else recordWithPcm<DvLookup>(c.pic, frames, sound, path);
    ASSERT_FALSE(HasFatalFailure());

    // Every edit unit's picture and samples where ffprobe finds them, and
    // the source's pictures decoded.
    mxfrecordtest::expectPlayable(path, {&frames, &sound}, source);
    std::map<std::string, std::string> v = probedStream(path, 'v', "codec_name,width,height");
    EXPECT_EQ(c.codec, v["codec_name"]);
    EXPECT_EQ(c.width, v["width"]);
    EXPECT_EQ(c.height, v["height"]);
    std::map<std::string, std::string> a =
        probedStream(path, 'a', "codec_name,sample_fmt,sample_rate,channels,bits_per_sample");
    EXPECT_EQ("pcm_s16le", a["codec_name"]);
    EXPECT_EQ("s16", a["sample_fmt"]);
    EXPECT_EQ("48000", a["sample_rate"]);
    EXPECT_EQ("2", a["channels"]);
    EXPECT_EQ("16", a["bits_per_sample"]);
    std::string const decoded =
        vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -c:a pcm_s16le - </dev/null");
    EXPECT_TRUE(vxtest::readFile(raw) == decoded)
        << "decoded " << decoded.size() << " bytes of " << vxtest::readFile(raw).size();
  }
}
