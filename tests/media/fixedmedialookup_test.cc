// The lookup of samples of one size: placing reads (growing files, cut last
// samples, several samples, DV frames) and writes (absorbed gaps, rewrites,
// offset checks), and a sample size of 0.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "testformat.h"
#include "vxtest.h"

namespace {

using tfmt::TestClip;
using tfmt::TestObj;

// A clip of 100-byte samples in a real media file.
struct FixedClip {
  explicit FixedClip(MediaEncodingType encoding = encodingRec601, unsigned long long fileBytes = 500,
                     bool writable = false)
      : path(dir / "media.raw"), obj(MediaObj::noCacheRef, fileTypeDv, 1000, writable),
        clip(obj.addTrack(dataTypeVideo, encoding, 25, 1, 5, 100).clip(0)) {
    vxtest::writeFile(path, std::string(fileBytes, 'x'));
    clip.setMediaId(obj.allocMediaId(path.c_str()));
    lookup()->update(MediaOffsetSummary(100, 0, 5, 500, false)).discard();
  }
  FixedMediaLookup* lookup() { return static_cast<FixedMediaLookup*>(clip.getLookup()); }
  bool place(long long sample, unsigned count, MediaSampleDesc& d, OpResult& r) {
    return lookup()->getMediaOffset(MediaPlayReq(sample, count, MediaAgent(), false), d, r);
  }

  vxtest::TempDir dir;
  std::string path;
  TestObj obj;
  TestClip& clip;
};

TEST(FixedMediaLookup, ReadsFindSamplesAsTheFileGrows) {
  FixedClip f;
  MediaSampleDesc d;
  OpResult r;
  EXPECT_FALSE(f.place(7, 1, d, r));
  // Refused with a note that names the sample and why.
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "sample 7: past the end")) << vxtest::textOf(r);
  EXPECT_EQ(d.chunks[0].offset, 700u);   // where it would lie
  vxtest::writeFile(f.path, std::string(1000, 'x'));
  EXPECT_TRUE(f.place(7, 1, d, r));
  EXPECT_EQ(d.chunks[0].offset, 700u);
  EXPECT_EQ(d.chunks[0].size, 100u);
  EXPECT_EQ(f.lookup()->getNumSamples(), 10u);
  EXPECT_EQ(f.lookup()->getSummary().endOffset, 1000u);
  EXPECT_EQ(f.lookup()->getBaseOffset(), 0u);
  EXPECT_EQ(f.lookup()->getFixedSize(), 100u);
}

TEST(FixedMediaLookup, ReadPlacementTable) {
  struct Case {
    char const* what;
    MediaEncodingType encoding;
    unsigned long long end;
    long long sample;
    unsigned count;
    bool found;
    unsigned long long offset;
    unsigned size;
    unsigned placedCount;
  } const cases[] = {
      {"one sample", encodingRec601, 500, 2, 1, true, 200, 100, 1},
      {"last sample cut at the end", encodingRec601, 450, 4, 1, true, 400, 50, 1},
      {"several samples", encodingRec601, 500, 1, 3, true, 100, 300, 3},
      {"several, ending at the end", encodingRec601, 500, 2, 3, true, 200, 300, 3},
      {"several, one byte short of the end: the whole ones", encodingRec601, 499, 2, 3, true, 200, 200, 2},
      {"several, three left", encodingRec601, 500, 2, 5, true, 200, 300, 3},
      {"several, two left", encodingRec601, 500, 3, 5, true, 300, 200, 2},
      {"several, one left", encodingRec601, 500, 4, 5, true, 400, 100, 1},
      {"several, a part of one left", encodingRec601, 450, 4, 5, true, 400, 50, 1},
      {"a DV frame of two samples", encodingDv, 500, 3, 2, true, 200, 100, 2},
      // A run longer than one read holds (8 MiB): as many as it holds.
      {"a run past what a read holds", encodingRec601, 100000000, 0, 90000, true, 0, 83886 * 100, 83886},
      {"a run of what a read holds", encodingRec601, 100000000, 5, 83886, true, 500, 83886 * 100, 83886},
  };
  for (Case const& c : cases) {
    FixedClip f(c.encoding);
    f.lookup()->update(MediaOffsetSummary(100, 0, c.end / 100, c.end, false)).discard();
    MediaSampleDesc d;
    d.sampleCount = 0;
    OpResult r;
    EXPECT_EQ(f.place(c.sample, c.count, d, r), c.found) << c.what;
    // A refusal carries its note.
    EXPECT_EQ(r.success(), c.found) << c.what;
    EXPECT_EQ(d.sampleCount, c.placedCount) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(d.chunks[0].offset, c.offset) << c.what;
    EXPECT_EQ(d.chunks[0].size, c.size) << c.what;
    EXPECT_EQ(d.sample, static_cast<unsigned long long>(c.sample)) << c.what;
  }
}

TEST(FixedMediaLookup, WritesAbsorbSmallGapsAndReportRewrites) {
  struct Case {
    unsigned long long sample;
    unsigned count;
    unsigned long long offset;
    long long gap;
    char const* logged;
    unsigned long long samplesAfter;
  } const cases[] = {
      {16, 2, 1000, 6, nullptr, 18},   // six samples beyond the end: moved to it
      {17, 2, 1700, 7, nullptr, 19},   // seven: stays
      {4, 2, 1000, -6, "2 samples @4 rewritten! (end @10)\n", 10},
      {3, 2, 300, -7, "2 samples @3 rewritten! (end @10)\n", 10},
      {20, 1, 2000, 0, nullptr, 21},
  };
  for (Case const& c : cases) {
    FixedClip f;
    f.lookup()->update(MediaOffsetSummary(100, 0, 10, 1000, false)).discard();
    SampleInfo info;
    info.setSize(77);
    MediaSampleDesc d;
    OpResult r;
    vxtest::LogCapture log;
    EXPECT_TRUE(f.lookup()->addSamples(MediaRecordReq(c.sample, c.count, info), d, r)) << c.sample;
    EXPECT_EQ(d.chunks[0].offset, c.offset) << c.sample;
    EXPECT_EQ(d.gap, c.gap) << c.sample;
    if (c.count == 1) {
      EXPECT_EQ(d.chunks[0].size, 77u);
    }
    EXPECT_EQ(f.lookup()->getNumSamples(), c.samplesAfter) << c.sample;
    EXPECT_EQ(log.has("rewritten"), c.logged != nullptr) << log.text();
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << log.text();
    }
  }
  // A writer's summary that states its first sample's place but no end
  // yet (an AIFF writer's, behind a header of 96 bytes): a run of frames
  // of 16 bytes (six of them span the header) lands at the base, never
  // over the header, and is as long as its samples.
  {
    FixedClip header;
    header.lookup()->update(MediaOffsetSummary(16, 96, 0, 0, false)).discard();
    MediaSampleDesc d;
    OpResult r;
    EXPECT_TRUE(header.lookup()->addSamples(MediaRecordReq(0, 1600, SampleInfo()), d, r));
    EXPECT_EQ(d.chunks[0].offset, 96u);
    EXPECT_EQ(d.chunks[0].size, 1600u * 16);
    EXPECT_EQ(d.gap, 0);
    EXPECT_TRUE(header.lookup()->addSamples(MediaRecordReq(1600, 10, SampleInfo()), d, r));
    EXPECT_EQ(d.chunks[0].offset, 96u + 1600 * 16);
  }
  FixedClip f;
  f.lookup()->update(MediaOffsetSummary(100, 0, 10, 1000, false)).discard();
  MediaSampleDesc d;
  OpResult r;
  EXPECT_FALSE(f.lookup()->addSamples(MediaRecordReq(16, 2, SampleInfo(), 1234), d, r));
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_STREQ(r.getNote()->getText(), "FixedMediaLookup: req off=1234 calc off=1000");
  EXPECT_TRUE(f.lookup()->addSamples(MediaRecordReq(16, 2, SampleInfo(), 1000), d, r));
}

// A run of one sample placed without a size (a default SampleInfo) takes
// the clip's fixed size: an empty chunk would be written as nothing while
// the clip and the summary grew by a sample.
TEST(FixedMediaLookup, OneSampleWithoutAStatedSizeTakesTheFixedSize) {
  FixedClip f;
  f.lookup()->update(MediaOffsetSummary(100, 0, 10, 1000, false)).discard();
  for (unsigned long long n : {10ull, 11ull}) {
    MediaSampleDesc d;
    OpResult r;
    EXPECT_TRUE(f.lookup()->addSamples(MediaRecordReq(n, 1, SampleInfo()), d, r)) << n;
    EXPECT_EQ(d.chunks[0].offset, n * 100) << n;
    EXPECT_EQ(d.chunks[0].size, 100u) << n;
    EXPECT_EQ(d.info.getSize(), 100u) << n;
    EXPECT_EQ(f.lookup()->getSummary().endOffset, (n + 1) * 100) << n;
  }
}

// ---- Readers on a shared object ----

// Sample n's 100 bytes: its number in every byte's low half.
std::string sampleBytes(unsigned n) { return std::string(100, static_cast<char>('A' + n % 26)); }

// Reads sample n through the object as a reader does: placed by the clip,
// then read. Empty when it is not placed (yet); else what was read.
std::string readSample(FixedClip& f, unsigned n, bool& placed) {
  MediaSampleInMovie where;
  OpResult r;
  placed = f.clip.getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r);
  r.discard();
  if (!placed) return "";
  MediaIoBuf io;
  OpResult read = f.obj.vsRead(where, io);
  read.discard();
  return std::string(reinterpret_cast<char*>(io.getMem()), io.size());
}

// Several readers place samples past the end of a shared lookup while its
// file grows: each finds every sample once the file holds it, whole.
TEST(FixedMediaLookup, ReadersShareALookupWhileItsFileGrows) {
  constexpr unsigned kSamples = 120;
  FixedClip f(encodingRec601, 0);
  f.lookup()->update(MediaOffsetSummary(100, 0, 0, 0, false)).discard();
  std::atomic<unsigned> written{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (unsigned n = 0; n < kSamples; ++n) {
        bool placed = false;
        for (;;) {
          bool wasWritten = written.load() > n;
          std::string got = readSample(f, n, placed);
          if (placed) {
            if (got != sampleBytes(n)) ++bad;
            break;
          }
          if (wasWritten) {   // written before the query, yet not found
            ++bad;
            break;
          }
          std::this_thread::yield();
        }
      }
    });
  }
  int fd = ::open(f.path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  for (unsigned n = 0; n < kSamples; ++n) {
    std::string bytes = sampleBytes(n);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    written = n + 1;
    if (n % 10 == 9) std::this_thread::yield();
  }
  ::close(fd);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(f.lookup()->getNumSamples(), kSamples);
}

// Readers share the object that records a file: a sample is placed for
// them only once its bytes are written, never between addSamples and the
// write. The writer waits until a reader has asked for each new sample
// before it writes it, which is when a placement would come too early.
TEST(FixedMediaLookup, ReadersOfARecordingGetOnlyWrittenSamples) {
  constexpr unsigned kSamples = 100;
  FixedClip f(encodingRec601, 0, true);
  f.lookup()->update(MediaOffsetSummary(100, 0, 0, 0, false)).discard();
  f.clip.setSamples(0);
  MediaTrackDesc* track = f.clip.getTrack();
  std::mutex lock;
  std::condition_variable asked;
  unsigned askedUpTo = 0;   // a reader has tried samples below this
  std::atomic<int> shortReads{0};
  std::atomic<int> missing{0};
  // Only a broken placement ever waits this long.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      for (unsigned n = 0; n < kSamples; ++n) {
        for (;;) {
          bool placed = false;
          std::string got = readSample(f, n, placed);
          {
            std::lock_guard<std::mutex> hold(lock);
            if (askedUpTo < n + 1) askedUpTo = n + 1;
          }
          asked.notify_all();
          if (placed) {
            if (got != sampleBytes(n)) ++shortReads;
            break;
          }
          if (std::chrono::steady_clock::now() > deadline) {
            ++missing;
            break;
          }
          std::this_thread::yield();
        }
      }
    });
  }
  SampleInfo info;
  info.setSize(100);
  for (unsigned n = 0; n < kSamples; ++n) {
    MediaSampleInMovie where;
    OpResult r;
    ASSERT_TRUE(track->addSamples(MediaRecordReq(n, 1, info), where, r)) << n;
    {
      std::unique_lock<std::mutex> hold(lock);
      asked.wait_until(hold, deadline, [&] { return askedUpTo > n; });
    }
    std::string bytes = sampleBytes(n);
    MediaIoBuf io(reinterpret_cast<unsigned char*>(bytes.data()), 100);
    ASSERT_TRUE(f.obj.vsWrite(where, io)) << n;
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(shortReads.load(), 0) << "samples placed before their bytes were written";
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(f.lookup()->getNumSamples(), kSamples);
  EXPECT_EQ(f.clip.getLength(), kSamples);
}

TEST(FixedMediaLookup, ARequestForNoSamplesIsRefused) {
  for (MediaEncodingType encoding : {encodingDv, encodingRec601}) {
    FixedClip f(encoding);
    MediaSampleDesc d;
    OpResult r;
    EXPECT_FALSE(f.place(2, 0, d, r)) << encoding;
    EXPECT_EQ(r.getCode(), 1) << encoding;
  }
}

TEST(FixedMediaLookup, SampleSizeZeroFindsNothing) {
  FixedClip f;
  f.lookup()->update(MediaOffsetSummary()).discard();
  MediaSampleDesc d;
  OpResult r;
  EXPECT_FALSE(f.place(0, 1, d, r));
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_FALSE(f.lookup()->addSamples(MediaRecordReq(0, 3, SampleInfo()), d, r));
  EXPECT_EQ(r.getCode(), 1);
  // Nor is one sample of no stated size placed as an empty one.
  EXPECT_FALSE(f.lookup()->addSamples(MediaRecordReq(0, 1, SampleInfo()), d, r));
  EXPECT_STREQ(r.getNote()->getText(), "fixed sample size is 0");
  EXPECT_FALSE(f.place(-1, 1, d, r));
  EXPECT_TRUE(f.lookup()->updateNumSamples(4));
  EXPECT_EQ(f.lookup()->getNumSamples(), 4u);
}

// A clip of a WAV file made by ffmpeg places samples as its lookup does,
// each request asked twice (the second finds what the first kept), a
// request that follows a refusal in the same result included, and sees a
// new layout of its lookup at its next placement.
TEST(FixedMediaLookup, AClipOfAWavFilePlacesAsItsLookup) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string wav = dir / "tone.wav";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=997:sample_rate=48000:duration=1 -ac 2 "
              "-c:a pcm_s24le '" + wav + "' 2>&1");
  OpResult opened;
  MediaObj* obj = MediaObj::openReader(wav.c_str(), MediaObj::readOnlyMode, opened);
  ASSERT_NE(obj, nullptr) << vxtest::textOf(opened);
  MediaClipDesc* clip = obj->getTrack(0) ? obj->getTrack(0)->getClip(0) : nullptr;
  ASSERT_NE(clip, nullptr);
  MediaOffsetLookup* lookup = clip->getLookup();
  ASSERT_NE(lookup, nullptr);
  long long const n = static_cast<long long>(clip->getLength());
  ASSERT_EQ(n, 48000);
  unsigned long long const base = lookup->getBaseOffset();
  struct Case {
    long long sample;
    unsigned count;
  } const cases[] = {{0, 1},         {1, 1},         {1920, 1920},  {n - 1920, 1920}, {n - 1, 1}, {n - 10, 1920},
                     {n, 1},         {-1, 1},        {5, 0},        {7, 1}};
  OpResult r;   // one result for every request, as a host keeps one
  for (Case const& c : cases) {
    MediaPlayReq request(c.sample, c.count, MediaAgent(), false);
    MediaSampleDesc want;
    OpResult wantResult;
    bool found = lookup->getMediaOffset(request, want, wantResult);
    for (int pass = 0; pass < 2; ++pass) {
      std::string what = std::to_string(c.sample) + "+" + std::to_string(c.count) + " pass " + std::to_string(pass);
      MediaSampleInMovie where;
      EXPECT_EQ(clip->getMediaOffset(request, where, r), found) << what;
      EXPECT_EQ(r.success(), found) << what << ": " << vxtest::textOf(r);
      if (!found) continue;
      EXPECT_EQ(where.sampleCount, want.sampleCount) << what;
      EXPECT_EQ(where.sample, static_cast<unsigned long long>(c.sample)) << what;
      EXPECT_EQ(where.dataSample, want.dataSample) << what;
      EXPECT_EQ(where.numChunks, 1u) << what;
      EXPECT_EQ(where.chunks[0].offset, base + static_cast<unsigned long long>(c.sample) * 6) << what;
      EXPECT_EQ(where.chunks[0].offset, want.chunks[0].offset) << what;
      EXPECT_EQ(where.chunks[0].size, want.chunks[0].size) << what;
      EXPECT_EQ(where.info.getSize(), want.info.getSize()) << what;
      EXPECT_EQ(where.gap, 0);
      EXPECT_EQ(where.prefixSize, 0u);
      EXPECT_EQ(where.track, 0u) << what;
      EXPECT_EQ(where.clip, 0u) << what;
      EXPECT_EQ(where.mediaId, clip->getMediaId()) << what;
      EXPECT_EQ(where.pathId.getId(), obj->getPathId().getId()) << what;
    }
  }
  // The data moved 60 bytes on: the next placement finds it there.
  ASSERT_TRUE(lookup->update(MediaOffsetSummary(6, base + 60, 47990, base + 60 + 47990 * 6, false)).success());
  MediaSampleInMovie where;
  EXPECT_TRUE(clip->getMediaOffset(MediaPlayReq(3, 1, MediaAgent(), false), where, r)) << vxtest::textOf(r);
  EXPECT_EQ(where.chunks[0].offset, base + 60 + 18);
  EXPECT_TRUE(clip->getMediaOffset(MediaPlayReq(47988, 1920, MediaAgent(), false), where, r));
  EXPECT_EQ(where.sampleCount, 2u);
  EXPECT_EQ(where.chunks[0].size, 12u);
  obj->release();
}

}  // namespace
