// Every PCM layout into every writer that takes PCM: sound alone of 8 to
// 32 bits, 1 to 8 channels, 32 to 96 kHz, in WAV, AIFF and QuickTime
// sources, copied whole into MOV, MXF, WAV and AIFF. A copy decodes (every
// channel, as 32-bit samples) to ffmpeg's decode of its source, or, for a
// source track the library does not read, it is refused before anything
// is written with a reason that names the track and the essence. The host's read
// of each source (getMediaOffset + vsRead, 1, 1,920 and 1 Mi samples a
// request) gives ffmpeg's packets byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "copier_testutil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace copierpcmlayout_test {

struct Layout {
  char const* ext;    // the source's wrapper: "wav", "aiff" or "mov"
  char const* codec;  // ffmpeg's PCM coder
  unsigned channels;
  unsigned rate;
  char const* seconds;
  // What every copy is refused with (a source track the library does not
  // read), or null: every copy is exact.
  char const* refusedEverywhere = nullptr;
  // Only the host's read is checked (a source large enough that a 1 Mi
  // sample request passes what one read holds).
  bool readOnly = false;
};

std::string nameOf(Layout const& l) {
  return std::string(l.ext) + "_" + l.codec + "_" + std::to_string(l.channels) + "ch_" + std::to_string(l.rate);
}

void PrintTo(Layout const& l, std::ostream* os) { *os << nameOf(l); }

// Each setting varies against the others; the rows hold the layouts that
// failed before: frames of 16 bytes and more into AIFF (8 channels of 16
// bits, 6 and 8 of 24, 4 of 32), 32-bit PCM between WAV and AIFF, 8
// channels at 96 kHz into MOV, 8-bit PCM into MOV (widened to 16 bits, as
// into MXF), QuickTime sound alone at 96 kHz into MXF, and ffmpeg's 8-bit
// "sowt", once read as 16-bit samples.
Layout const kLayouts[] = {
    {"wav", "pcm_u8", 1, 32000, "0.3"},
    {"wav", "pcm_u8", 6, 48000, "0.2"},
    {"wav", "pcm_s16le", 2, 44100, "0.3"},
    {"wav", "pcm_s16le", 8, 96000, "0.6"},
    {"wav", "pcm_s24le", 6, 48000, "0.3"},
    {"wav", "pcm_s24le", 8, 32000, "0.3"},
    {"wav", "pcm_s32le", 4, 44100, "0.3"},
    {"wav", "pcm_s32le", 2, 96000, "0.3"},
    {"aiff", "pcm_s8", 2, 44100, "0.3"},
    {"aiff", "pcm_s16be", 8, 48000, "0.3"},
    {"aiff", "pcm_s24be", 6, 96000, "0.3"},
    {"aiff", "pcm_s32be", 1, 32000, "0.3"},
    {"mov", "pcm_s16le", 2, 96000, "0.6"},
    {"mov", "pcm_s16be", 6, 44100, "0.3"},
    {"mov", "pcm_s24le", 8, 48000, "0.3"},
    {"mov", "pcm_s32be", 1, 32000, "0.3"},
    {"mov", "pcm_s8", 2, 48000, "0.3", "track 0 holds 8-bit integer PCM (sowt) sound"},
    {"mov", "pcm_f32le", 2, 48000, "0.3", "track 0 holds 32-bit floating-point PCM (fl32) sound"},
    {"aiff", "pcm_s16le", 8, 44100, "0.3",
     "AIFC compression type 'sowt' is not supported (16-bit samples, 8 channels at 44100 Hz"},
    {"wav", "pcm_f32le", 6, 96000, "0.3",
     "WAV samples of format 3 (IEEE floating-point), 32 bits, 6 channels at 96000 Hz, which this library does not "
     "read"},
    // 8 channels of 32 bits: a million samples is 32 MiB, four reads' worth.
    {"wav", "pcm_s32le", 8, 96000, "2.8", nullptr, true},
};

std::string sourceOf(Layout const& l) {
  return copiertest::makeSource(nameOf(l) + "." + l.ext, "-f lavfi -i anoisesrc=r=" + std::to_string(l.rate) +
                                                             ":a=0.8:d=" + l.seconds + " -ac " +
                                                             std::to_string(l.channels) + " -c:a " + l.codec);
}

// ffmpeg's decode of a file's first sound stream, every channel, as
// interleaved 32-bit samples.
std::string decoded(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s32le -f s32le - 2>/dev/null");
}

// The first byte where two byte strings differ, or -1.
long long firstDifferent(std::string const& a, std::string const& b) {
  auto const at = std::mismatch(a.begin(), a.begin() + static_cast<long>(std::min(a.size(), b.size())), b.begin());
  if (at.first != a.begin() + static_cast<long>(std::min(a.size(), b.size()))) return at.first - a.begin();
  return a.size() == b.size() ? -1 : static_cast<long long>(std::min(a.size(), b.size()));
}

// The bytes of the first `most` samples of a movie's first track, read as
// a host reads them, `per` samples a request, moving on by what each
// placement holds; why tells a refused placement or read.
std::string hostRead(MediaObj const& movie, unsigned per, unsigned long long most, std::string& why) {
  MediaClipDesc const* clip = movie.getTrack(0)->getClip(0);
  unsigned long long const length = std::min<unsigned long long>(clip->getLength(), most);
  std::string out;
  MediaIoBuf bytes;
  for (unsigned long long n = 0; n < length;) {
    MediaSampleInMovie where;
    OpResult result;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(length - n, per));
    if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), want, MediaAgent(), false), where, result) ||
        !(result = movie.vsRead(where, bytes))) {
      why = "sample " + std::to_string(n) + ", " + std::to_string(want) + " a request: " + copiertest::why(result);
      result.discard();
      return out;
    }
    if (where.sampleCount == 0) {
      why = "sample " + std::to_string(n) + ": a placement of no samples";
      return out;
    }
    out.append(reinterpret_cast<char const*>(bytes.getMem()), bytes.size());
    n += where.sampleCount;
  }
  return out;
}

class CopierPcmLayout : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

TEST_P(CopierPcmLayout, TheHostReadsFfmpegsPackets) {
  Layout const& l = GetParam();
  if (l.refusedEverywhere) GTEST_SKIP() << "the library does not read this layout";
  std::string const source = sourceOf(l);
  ASSERT_FALSE(source.empty());
  std::string const packets =
      vxtest::run("ffmpeg -nostdin -v error -i '" + source + "' -map 0:a:0 -c copy -f data - 2>/dev/null");
  ASSERT_FALSE(packets.empty());
  OpResult result;
  MediaObj* movie = MediaObj::openReader(source.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, movie) << copiertest::why(result);
  ASSERT_EQ(1u, movie->getNumTracks());
  MediaClipDesc const* clip = movie->getTrack(0)->getClip(0);
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(l.channels, clip->getChannels());
  unsigned const frameBytes = packets.size() / clip->getLength();
  EXPECT_EQ(packets.size(), clip->getLength() * frameBytes) << "the track's length in samples";
  // One sample a request over the first 4,096 only: the others cover all.
  for (unsigned per : {1u, 1920u, 1u << 20}) {
    SCOPED_TRACE(std::to_string(per) + " samples a request");
    unsigned long long const most = per == 1 ? 4096 : ~0ull;
    std::string why;
    std::string const read = hostRead(*movie, per, most, why);
    EXPECT_EQ("", why);
    std::string const want = packets.substr(0, std::min<size_t>(packets.size(), most * frameBytes));
    EXPECT_EQ(want.size(), read.size());
    EXPECT_EQ(-1, firstDifferent(want, read)) << "the first byte read otherwise";
  }
  movie->release();
}

TEST_P(CopierPcmLayout, EveryWriterCopiesItExactlyOrRefusesNamingIt) {
  Layout const& l = GetParam();
  if (l.readOnly) GTEST_SKIP() << "a row of the host's read";
  std::string const source = sourceOf(l);
  ASSERT_FALSE(source.empty());
  std::string const theirs = decoded(source);
  ASSERT_FALSE(theirs.empty());
  for (char const* dest : {"mov", "mxf", "wav", "aiff"}) {
    SCOPED_TRACE(dest);
    std::string const copy = dir / (std::string("copy.") + dest);
    std::string const failed = copiertest::copyWhole(source, copy);
    if (l.refusedEverywhere) {
      EXPECT_NE(std::string::npos, failed.find(l.refusedEverywhere)) << failed;
      EXPECT_FALSE(vxtest::fileExists(copy)) << "a refused copy leaves no file";
      continue;
    }
    ASSERT_EQ("", failed);
    std::string const ours = decoded(copy);
    EXPECT_EQ(theirs.size(), ours.size()) << "bytes of ffmpeg's decode of the source and of the copy";
    EXPECT_EQ(-1, firstDifferent(theirs, ours)) << "the first byte of the decodes that differs";
    EXPECT_EQ(std::to_string(l.rate) + "," + std::to_string(l.channels) + "\n",
              vxtest::run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of "
                          "csv=p=0 '" + copy + "' 2>&1"));
    EXPECT_EQ("", vxtest::run("ffmpeg -nostdin -v error -i '" + copy + "' -f null - 2>&1"));
  }
}

// Sound into a wrapper that holds none, or that a copy gives no PCM (DV
// takes its sound inside the frames of its pictures): refused before
// anything is written, naming the source's track and its layout, as
// unsupported rather than as the library's fault.
TEST(CopierPcmLayoutRefusal, SoundIntoAWrapperWithoutPcmNamesTheLayout) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const source = copiertest::makeSource("refused_s16_6ch.wav",
                                                     "-f lavfi -i anoisesrc=r=44100:d=0.2 -ac 6 -c:a pcm_s16le");
  ASSERT_FALSE(source.empty());
  vxtest::TempDir dir;
  struct Row {
    char const* dest;
    char const* text;
  } const rows[] = {
      {"copy.m2v", "track 0 holds pcm sound (pcm of 16 bits, 6 channels at 44100 Hz), which m2v files do not hold"},
      {"copy.dv", "track 0: no supported translation pcm in a wav file to a dv destination: translated sound is "
                  "written as wav, aiff or aes sound only (pcm of 16 bits, 6 channels at 44100 Hz)"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.dest);
    std::string const copy = dir / row.dest;
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(copiertest::aimFlatCopy(c, source, copy));
    OpResult r = c.copy(nullptr);
    c.release();
    ASSERT_TRUE(r.failure());
    EXPECT_NE(std::string::npos, vxtest::textOf(r).find(row.text)) << vxtest::textOf(r);
    EXPECT_NE(r.getCode(), static_cast<int>(MediaCopier::internalError)) << vxtest::textOf(r);
    r.discard();
    EXPECT_FALSE(vxtest::fileExists(copy)) << "a refused copy leaves no file";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CopierPcmLayout, ::testing::ValuesIn(kLayouts),
                         [](::testing::TestParamInfo<Layout> const& info) { return nameOf(info.param); });

}  // namespace copierpcmlayout_test
