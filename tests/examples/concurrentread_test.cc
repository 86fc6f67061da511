// Opening and reading with every format linked.
//
// One movie shared by many players, as a video server shares it: for every
// kind of media object, 8 threads open one path through the framework's
// opener (the cache hands all of them the one object) and read random
// samples at the same time, each read compared with the bytes the file
// holds where the sample was placed (after the placement's prefix, when it
// has one, as a host doing its own I/O reads it). Between reads each
// thread asks what a host asks beside its reads: the clip's length and
// toString(), the clip's and the track's getters, and a second
// openReader of the same path, which must hand out the same object. Files
// made by ffmpeg where it makes the format, by the library's writers
// otherwise (Rec. 601, HDCAM, 436M, VBI).
//
// Run it under ThreadSanitizer too (the "threads" label of a
// -DVX_SANITIZE=thread build): a row whose object shares state between its
// readers and getters without a lock shows there even when the bytes
// happen to agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "everykind_testutil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace concurrentread_test {

using namespace everykind;

unsigned const kThreads = 8;

// What one thread saw.
struct Tally {
  unsigned opened = 0, placed = 0, read = 0, same = 0;
  unsigned pastTheEnd = 0;   // refused with a reason beyond a settled estimate
  std::vector<std::string> faults;   // the first few
  void fault(std::string const& what) {
    if (faults.size() < 4) faults.push_back(what);
  }
};

// Where the samples lie: the file itself (read where they are placed), or
// a stream made from it (searched, see Row::placedIn).
struct Placement {
  std::string path;
  bool searched = false;
  std::string stream;                                  // searched: its bytes
  std::atomic<long long> distance{LLONG_MIN};          // searched: the first one found
};

// Whether got is what the file holds where the sample is placed.
bool sameAsFile(int fd, Placement& placement, MediaSampleDesc const& where, std::string const& got) {
  if (!placement.searched) return got == fileBytes(fd, where);
  size_t at = placement.stream.find(got);
  if (got.empty() || at == std::string::npos) return false;
  long long distance = static_cast<long long>(at) - static_cast<long long>(where.chunks[0].offset);
  long long first = LLONG_MIN;
  return placement.distance.compare_exchange_strong(first, distance) || first == distance;
}

// What a host asks beside its reads, one kind in turn (i counts the
// reads): every answer must come, and a second open of the path must give
// the shared object.
void askAround(MediaObj& obj, std::string const& path, MediaTrackDesc const& track, MediaClipDesc const& clip,
               unsigned i, Tally& tally) {
  switch (i % 4) {
    case 0: {
      AutoPtr<char> text = clip.toString();
      if (!text.get() || !*text.get()) tally.fault("toString gave nothing");
      if (clip.getLength() == 0) tally.fault("a length of 0 beside reads");
      break;
    }
    case 1: {
      unsigned long long sum = track.getWidth() + track.getHeight() + track.getNumClips() + obj.getNumTracks() +
                               static_cast<unsigned>(track.getType()) + static_cast<unsigned>(obj.getDesc().fileType);
      if (track.getClip(0) != &clip || sum == 0) tally.fault("the track's getters disagree");
      break;
    }
    case 2: {
      unsigned long long sum = static_cast<unsigned>(clip.getEncoding()) +
                               static_cast<unsigned>(clip.getSequenceCoding()) +
                               static_cast<unsigned>(clip.getVideoRate()) + static_cast<unsigned>(clip.getChroma()) +
                               static_cast<unsigned>(clip.getVscan()) + clip.getSampleRate() +
                               clip.getTicksPerSample() + clip.getChannels() + clip.getBitrate() +
                               clip.getMaxBitsPerSample() + clip.getBitsPerUnit() + clip.getNumEdits();
      if (sum == 0 || clip.getTrack() != &track) tally.fault("the clip's getters disagree");
      break;
    }
    default: {
      OpResult r;
      MediaObj* again = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
      if (again != &obj) tally.fault("a second open gave another object: " + vxtest::textOf(r));
      r.discard();
      if (again) again->release();
      break;
    }
  }
}

// One player: opens the path, reads random samples of the row's track and
// compares each with the file, asking around between reads.
void play(Row const& row, std::string const& path, Placement& placement, unsigned seed,
          std::atomic<MediaObj*>& shared, Tally& tally) {
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  if (!obj) {
    tally.fault("no object: " + vxtest::textOf(r));
    r.discard();
    return;
  }
  ++tally.opened;
  MediaObj* first = nullptr;
  if (!shared.compare_exchange_strong(first, obj) && first != obj) tally.fault("not the one shared object");
  MediaTrackDesc const* track = trackOf(*obj, row.read);
  MediaClipDesc const* clip = track ? track->getClip(0) : nullptr;
  int fd = ::open(placement.path.c_str(), O_RDONLY);
  unsigned long long length = clip ? clip->getLength() : 0;
  if (!clip || fd < 0 || length < row.count) {
    tally.fault("no clip to read, length " + std::to_string(length));
  } else {
    std::mt19937 random(seed);
    std::uniform_int_distribution<unsigned long long> pick(0, length - row.count);
    for (unsigned i = 0; i < row.reads; ++i) {
      askAround(*obj, path, *track, *clip, i + seed, tally);
      long long n = static_cast<long long>(pick(random));
      MediaSampleInMovie where;
      OpResult placing;
      bool const placed = clip->getMediaOffset(MediaPlayReq(n, row.count, MediaAgent(), false), where, placing);
      // An estimated length may stand above the pictures there are until a
      // reader meets the end: a refusal that says why, past the length the
      // clip then reports, is the honest answer.
      if (!placed && placing.failure() && static_cast<unsigned long long>(n) + row.count > clip->getLength()) {
        placing.discard();
        ++tally.pastTheEnd;
        continue;
      }
      if (!placed || !where.hasSizeAndOffset()) {
        tally.fault("sample " + std::to_string(n) + " not placed: code " + std::to_string(placing.getCode()) + " " +
                    vxtest::textOf(placing));
        placing.discard();
        continue;
      }
      placing.discard();
      ++tally.placed;
      char const* placedIn = obj->getPath(where.mediaId);
      if (!placement.searched && (!placedIn || std::string(placedIn) != path)) {
        tally.fault("sample " + std::to_string(n) + " placed in another file");
        continue;
      }
      MediaIoBuf buf;
      OpResult reading = obj->vsRead(where, buf);
      if (!reading.success()) {
        tally.fault("sample " + std::to_string(n) + " not read: code " + std::to_string(reading.getCode()) + " " +
                    vxtest::textOf(reading));
        reading.discard();
        continue;
      }
      ++tally.read;
      std::string got(reinterpret_cast<char const*>(buf.getMem()), buf.size());
      if (sameAsFile(fd, placement, where, got))
        ++tally.same;
      else
        tally.fault("sample " + std::to_string(n) + " differs from the file (" + std::to_string(got.size()) +
                    " bytes at " + std::to_string(where.chunks[0].offset) + ")");
    }
  }
  if (fd >= 0) ::close(fd);
  obj->release();
}

class SharedObject : public testing::TestWithParam<Row> {};

TEST_P(SharedObject, EightReadersMatchTheFile) {
  static LinkAll const linked;
  Row const& row = GetParam();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string path = fileOf(row, dir);
  ASSERT_FALSE(path.empty()) << row.name << ": no fixture";
  Placement placement;
  placement.path = row.placedIn ? row.placedIn(path) : path;
  ASSERT_FALSE(placement.path.empty()) << row.name << ": no stream the samples lie in";
  placement.searched = placement.path != path;
  if (placement.searched) placement.stream = vxtest::readFile(placement.path);
  std::atomic<MediaObj*> shared{nullptr};
  std::vector<Tally> tallies(kThreads);
  std::vector<std::thread> players;
  std::atomic<unsigned> ready{0};
  for (unsigned t = 0; t < kThreads; ++t)
    players.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      play(row, path, placement, 1000 + t, shared, tallies[t]);
    });
  for (std::thread& p : players) p.join();
  Tally all;
  std::ostringstream faults;
  for (Tally const& t : tallies) {
    all.opened += t.opened;
    all.placed += t.placed;
    all.read += t.read;
    all.same += t.same;
    all.pastTheEnd += t.pastTheEnd;
    for (std::string const& f : t.faults) faults << "\n  " << f;
  }
  unsigned const wanted = kThreads * row.reads - all.pastTheEnd;
  EXPECT_LE(all.pastTheEnd, kThreads * row.reads / 20) << row.name << ": most reads lie within the length";
  EXPECT_EQ(all.opened, kThreads) << row.name << faults.str();
  EXPECT_EQ(all.same, wanted) << row.name << ": of " << wanted << " reads " << all.placed << " placed, " << all.read
                              << " read, " << all.same << " as in the file" << faults.str();
  MediaObj::flushAll(nullptr);
}

// A request past the data, or for a negative sample, is refused with a
// note that says so: a host never takes a false answer with a successful
// result for the end of the data.
TEST_P(SharedObject, PastTheEndIsRefusedWithAReason) {
  static LinkAll const linked;
  Row const& row = GetParam();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string path = fileOf(row, dir);
  ASSERT_FALSE(path.empty()) << row.name << ": no fixture";
  OpResult opened;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, opened);
  ASSERT_NE(obj, nullptr) << row.name << ": " << vxtest::textOf(opened);
  for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
    MediaClipDesc const* clip = obj->getTrack(t)->getNumClips() ? obj->getTrack(t)->getClip(0) : nullptr;
    if (!clip) continue;
    // Asking for the last sample settles an estimated length: a refusal
    // there must say why and move the length.
    unsigned long long length = clip->getLength();
    MediaSampleInMovie where;
    for (int i = 0; i < 3 && length > 0; ++i) {
      OpResult last;
      bool found = clip->getMediaOffset(MediaPlayReq(static_cast<long long>(length - 1), 1, MediaAgent(), false),
                                        where, last);
      if (!found) {
        EXPECT_FALSE(last.success()) << row.name << " track " << t << ": last sample " << length - 1
                                     << " refused without a reason";
        EXPECT_NE(clip->getLength(), length) << row.name << " track " << t << ": last sample " << length - 1
                                             << " refused but still advertised: " << vxtest::textOf(last);
      }
      last.discard();
      if (clip->getLength() == length) break;
      length = clip->getLength();
    }
    // An estimate may fall short of the data (a sample at the length may
    // still be found); far beyond it, and before the first sample, nothing is.
    for (long long n : {static_cast<long long>(length), static_cast<long long>(length) * 4 + 1000, -1ll}) {
      OpResult r;
      bool found = clip->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r);
      if (n != static_cast<long long>(length)) {
        EXPECT_FALSE(found) << row.name << " track " << t << ": sample " << n << " of " << length;
      }
      if (!found) {
        EXPECT_FALSE(r.success()) << row.name << " track " << t << ": sample " << n << " of " << length
                                  << " refused without a reason";
      }
      r.discard();
    }
  }
  obj->release();
  MediaObj::flushAll(nullptr);
}

// Bytes that no reader knows, under a suffix that names no format (or no
// suffix): every reader with all formats linked refuses them, the headerless
// raw ones included even where the size is a whole number of their frames;
// named by their suffix, the raw readers take such bytes.
TEST(UnknownSuffix, RefusedByEveryReader) {
  static LinkAll const linked;
  vxtest::TempDir dir;
  unsigned const kRec601Frame = 699968;   // 486 lines at 29.97 Hz
  unsigned const kHdcamFrame = 607616;
  std::string text;
  while (text.size() < kHdcamFrame) text += "Any text at all: a note, a list, a log line.\n";
  std::string codestream;
  if (vxtest::haveFfmpeg()) {
    std::string j2c = byFfmpeg(dir / "picture.j2c", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 1 "
                                                    "-c:v jpeg2000 -format j2k -f rawvideo");
    codestream = j2c.empty() ? "" : vxtest::readFile(j2c);
  }
  struct Case {
    char const* name;
    std::string bytes;
  } const cases[] = {
      {"random bytes, two Rec. 601 frames long", patternFrame(2 * kRec601Frame, 7)},
      {"text", text},
      {"zeros, two HDCAM frames long", std::string(2 * kHdcamFrame, '\0')},
      {"a JPEG 2000 codestream", codestream},
  };
  vxtest::LogCapture log;   // what the readers say as they refuse
  for (Case const& c : cases) {
    if (c.bytes.empty()) continue;   // no ffmpeg
    for (char const* name : {"clip.data1", "clip"}) {
      std::string path = dir.file(name, c.bytes);
      OpResult r;
      MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeUnknown, true);
      EXPECT_EQ(obj, nullptr) << c.name << " as " << name << " opened as file type "
                              << (obj ? static_cast<int>(obj->getDesc().fileType) : 0);
      EXPECT_EQ(r.getType(), OpResult::WarningType) << c.name;
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unsupportedMediaType) << c.name << ": " << vxtest::textOf(r);
      EXPECT_EQ(vxtest::textOf(r), path + ": no reader takes it (no movie of a format read here)") << c.name;
      r.discard();
      if (obj) obj->release();
    }
  }
  struct Named {
    char const* name;
    std::string bytes;
    MediaFileType type;
    unsigned long long frames;
  } const named[] = {
      {"clip.601", patternFrame(2 * kRec601Frame, 7), fileType601, 2},
      {"clip.hdcam", std::string(2 * kHdcamFrame, '\0'), fileTypeHdcam, 2},
  };
  for (Named const& c : named) {
    OpResult r;
    MediaObj* obj = MediaObj::openReader(dir.file(c.name, c.bytes).c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(obj, nullptr) << c.name << ": " << vxtest::textOf(r);
    EXPECT_TRUE(r) << c.name;
    EXPECT_EQ(obj->getDesc().fileType, c.type) << c.name;
    ASSERT_EQ(obj->getNumTracks(), 1u) << c.name;
    EXPECT_EQ(obj->getTrack(0)->getClip(0)->getLength(), c.frames) << c.name;
    obj->release();
  }
  MediaObj::flushAll(nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SharedObject, testing::ValuesIn(rows()),
                         [](testing::TestParamInfo<Row> const& info) { return std::string(info.param.name); });

}  // namespace concurrentread_test
