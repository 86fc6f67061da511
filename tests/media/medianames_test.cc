// Names of the media enumerations: value to name, name to value, file types
// from suffixes, track designators, aspect ratios, and first use from many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vxtest.h"
#include "mediatypes.h"

namespace {

// The got pointers are all fetched while the table is built, before the first comparison. They
// must stay valid side by side, which a buffer reused by each call would not allow.
struct NameCase {
  char const* what;
  char const* got;
  char const* want;
};

TEST(MediaNames, ValueToName) {
  NameCase const cases[] = {
      {"videoRate25", MediaNames::get(videoRate25), "pal"},
      {"videoRate2997", MediaNames::get(videoRate2997), "ntsc"},
      {"videoRate60", MediaNames::get(videoRate60), "60hz"},
      {"video rate 9", MediaNames::get(static_cast<MediaVideoRate>(9)), "?"},
      {"encodingALaw", MediaNames::get(encodingALaw), "a-law"},
      {"encodingJpeg2000", MediaNames::get(encodingJpeg2000), "jpeg2000"},
      {"dataTypeUnknown", MediaNames::get(dataTypeUnknown), "?media"},
      {"fileTypeMpg1", MediaNames::get(fileTypeMpg1), "mpg"},
      {"fileTypeM2v", MediaNames::get(fileTypeM2v), "m2v"},
      {"fileTypeMp4", MediaNames::get(fileTypeMp4), "?"},
      {"fileTypeProres", MediaNames::get(fileTypeProres), "prores"},
      {"aspect16x9", MediaNames::get(aspect16x9), "16:9"},
      {"afdHdFF169Alt43", MediaNames::get(afdHdFF169Alt43), "HdFF169Alt43"},
      {"afdHdPb43Atl149", MediaNames::get(afdHdPb43Atl149), "HdPb43Atl149"},
      {"afdUnknown", MediaNames::get(afdUnknown), "Unknown"},
      {"afd 0", MediaNames::get(static_cast<S2016ActiveFmtDesc>(0)), "?"},
      {"afd 4", MediaNames::get(static_cast<S2016ActiveFmtDesc>(4)), "?"},
      {"scanProgressive", MediaNames::get(scanProgressive), "progressive"},
      {"chroma422", MediaNames::get(chroma422), "4:2:2"},
      {"chromaNone", MediaNames::get(chromaNone), "no chroma"},
      {"containment 0", MediaNames::get(static_cast<MediaContainment>(0)), "?"},
      {"containmentByRef", MediaNames::get(containmentByRef), "byRef"},
      {"endianBig", MediaNames::get(endianBig), "bendian"},
      {"endian 5", MediaNames::get(static_cast<MediaEndian>(5)), "lendian"},
      {"sequenceLongGop", MediaNames::get(sequenceLongGop), "long-gop"},
      {"sequence 2", MediaNames::get(static_cast<SequenceCodingType>(2)), "??"},
  };
  for (NameCase const& c : cases) EXPECT_STREQ(c.got, c.want) << c.what;
}

// Two names can lead to one value, as 25hz and pal do, though get() returns only pal. Case counts
// here, so PAL and MPEG are not found.
TEST(MediaNames, NameToValue) {
  EXPECT_EQ(MediaNames::getVideoRate("25hz"), videoRate25);
  EXPECT_EQ(MediaNames::getVideoRate("pal"), videoRate25);
  EXPECT_EQ(MediaNames::getVideoRate("PAL"), videoRateUnknown);
  EXPECT_EQ(MediaNames::getVideoRate(nullptr), videoRateUnknown);
  EXPECT_EQ(MediaNames::getEncodingType("s436mAnc"), encodingS436mAnc);
  EXPECT_EQ(MediaNames::getEncodingType("MPEG"), encodingUnknown);
  EXPECT_EQ(MediaNames::getDataType("audio"), dataTypeAudio);
  EXPECT_EQ(MediaNames::getDataType("?"), dataTypeUnknown);
}

// Unlike the name lookups, this one ignores case. It uses the text after the last dot, or the
// whole name if there is no dot, so plain mxf works. It is not the reverse of get(): the suffix
// mpg gives fileTypeM2v, although mpg is the name of fileTypeMpg1.
TEST(MediaNames, FileTypeFromSuffix) {
  struct Case {
    char const* name;
    MediaFileType want;
  } const cases[] = {
      {"movie.mpg", fileTypeM2v},   {"CLIP.MXF", fileTypeMxf},    {"mxf", fileTypeMxf},
      {"a.tar.WAV", fileTypeWav},   {"clip.", fileTypeUnknown},   {"clip.xyz", fileTypeUnknown},
      {"x.mp4", fileTypeMov},       {"x.Aif", fileTypeAiff},      {"/a.b/clip", fileTypeUnknown},
      {"", fileTypeUnknown},        {nullptr, fileTypeUnknown},   {"take.dif", fileTypeDv},
  };
  for (Case const& c : cases) EXPECT_EQ(MediaNames::getFileType(c.name), c.want) << (c.name ? c.name : "null");
}

TEST(MediaNames, TrackDesignatorsAndCodingLetters) {
  MediaTrackEnum a3 = encodeMte(dataTypeAudio, 3);
  // The type sits above the low 16 bits and the ordinal within them: 2 x 65536 + 3 = 131075.
  EXPECT_EQ(static_cast<int>(a3), 131075);
  EXPECT_EQ(decodeMteType(a3), dataTypeAudio);
  EXPECT_EQ(decodeMteOrdinal(a3), 3u);
  EXPECT_STREQ(MediaNames::get(a3).get(), "audio3");
  EXPECT_STREQ(MediaNames::get(encodeMte(dataTypeVideo, 0)).get(), "video0");
  EXPECT_STREQ(MediaNames::get(encodeMte(static_cast<MediaDataType>(7), 1)).get(), "?1");

  EXPECT_EQ(sampleCodingType(codingB), 'B');
  // The cast value 5 gives I, so a question mark is no general sign of a bad value.
  EXPECT_EQ(sampleCodingType(static_cast<SampleCodingType>(5)), 'I');
  EXPECT_EQ(sampleCodingType(codingUnknown), '?');
}

TEST(MediaNames, EncodingFamilies) {
  int videos = 0;
  // Adding up the answers pins the number of video encodings, so one that joins or leaves the
  // family shows up without a line of its own.
  for (unsigned e = 0; e <= 25; ++e) videos += isVideo(static_cast<MediaEncodingType>(e));
  EXPECT_EQ(videos, 10);
  EXPECT_TRUE(isVideo(encodingMpg1));
  EXPECT_FALSE(isVideo(encodingVbi));
  EXPECT_FALSE(isVideo(static_cast<MediaEncodingType>(21)));
  // The two families do not nest as the names suggest: encodingMpg1 is video but not MPEG, while
  // AVC counts as MPEG.
  EXPECT_FALSE(isMpeg(encodingMpg1));
  EXPECT_TRUE(isMpeg(encodingAvc));
  EXPECT_EQ(mediaEncodingTypeFromAudioFormat(static_cast<AudioFormat>(1)), encodingPcm);
  EXPECT_EQ(mediaEncodingTypeFromAudioFormat(static_cast<AudioFormat>(2)), encodingALaw);
  EXPECT_EQ(mediaEncodingTypeFromAudioFormat(static_cast<AudioFormat>(3)), encodingUnknown);
}

// set() returns whether it changed anything and keeps the AFD value apart from the plain one.
// get() prefers the AFD value until that is unknown, so clearing it brings the earlier 4:3 back.
TEST(MediaNames, AspectRatioPrefersTheAfd) {
  AspectRatio a;
  EXPECT_EQ(a.get(), aspectUnknown);
  EXPECT_TRUE(a.set(aspect4x3));
  EXPECT_FALSE(a.set(aspect4x3));
  EXPECT_TRUE(a.set(aspect16x9, AspectRatio::ViaAFD()));
  EXPECT_EQ(a.get(), aspect16x9);
  EXPECT_TRUE(a.set(aspectUnknown, AspectRatio::ViaAFD()));
  EXPECT_EQ(a.get(), aspect4x3);
  a = aspectOther;
  EXPECT_EQ(a.get(), aspectOther);
}

// Runs in a fresh process: 16 threads make the first lookups of every table
// at the same moment and must all see the same answers.
TEST(MediaNamesConcurrency, FirstLookupsAgree) {
  char const* role = vxtest::childRole();
  // The parent only starts the child and checks its exit code. Other tests may have used the
  // tables in this process already, so a first lookup can be staged only in a new one.
  if (!role) {
    EXPECT_EQ(vxtest::runSelf("MediaNamesConcurrency.FirstLookupsAgree", "firstlookup"), 0);
    return;
  }
  constexpr int kThreads = 16;
  // Each thread counts itself in and then waits for go, which is set only when all 16 have
  // arrived. Without the count, early threads could finish their lookups before late ones start.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // One slot per thread, sized in advance, so the threads write without a lock. The slots are read
  // only after join().
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      std::string r;
      r += MediaNames::get(videoRate2997);
      r += MediaNames::get(encodingDnxhd);
      r += MediaNames::get(dataTypeVideo);
      r += MediaNames::get(fileTypeWav);
      r += MediaNames::get(aspect4x3);
      r += MediaNames::get(afdSdLb169);
      r += MediaNames::get(scanInterlaced);
      r += MediaNames::get(chroma444);
      r += MediaNames::get(containmentMixed);
      // The reverse lookups return enumerators, added as numbers: they are the 5 and the 7 that
      // end the expected text.
      r += std::to_string(MediaNames::getFileType("x.MTS"));
      r += std::to_string(MediaNames::getVideoRate("59.94hz"));
      results[t] = r;
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], "ntscdnxhdvideowav4:3SdLb169interlaced4:4:4mixed57");
}

}  // namespace
