// Opening and reading with every format linked.
//
// One movie shared by many players, as a video server shares it: for every
// kind of media object, 8 threads open one path through the framework's
// opener (the cache hands all of them the one object) and read random
// samples at the same time, each read compared with the bytes the file
// holds where the sample was placed. Files made by ffmpeg where it makes
// the format, by the library's writers otherwise (Rec. 601, HDCAM, 436M,
// VBI).
//
// Run it under ThreadSanitizer too: a row whose object shares state
// between its readers without a lock shows there even when the bytes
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

#include "ancillary/s436mmediafile.h"
#include "ancillary/vbiframeheader.h"
#include "ancillary/vbimediafile.h"
#include "media/mediaforcelink.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediacoreerror.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace concurrentread_test {

unsigned const kThreads = 8;
unsigned const kReadsPerThread = 48;
// For frames of several hundred kilobytes: fewer, so the row stays quick.
unsigned const kLargeReadsPerThread = 12;

// Every format in the link, the headerless raw ones too.
struct LinkAll {
  LinkAll() {
    forceMediaUtilLink();
    forceLinkRec601MediaObj();
    forceLinkHdcamMediaObj();
  }
};

// A file ffmpeg makes: "ffmpeg -v error -y <arguments> <path>"; "" when it
// failed (its messages go to the test's output).
std::string byFfmpeg(std::string const& path, std::string const& arguments) {
  std::string command = "ffmpeg -v error -y -nostdin " + arguments + " '" + path + "'";
  return system(command.c_str()) == 0 ? path : "";
}

// Bytes that differ from frame to frame and within each frame.
std::string patternFrame(unsigned size, unsigned n) {
  std::string s(size, '\0');
  uint32_t x = 0x9E3779B9u * (n + 1);
  for (unsigned i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A file the library's writer of type makes: one video track of param,
// prepared by setUp before its clip is made, then frames from frameOf
// (given the clip's fixed size and the frame number). "" on any failure,
// which the test's output names.
std::string byLibrary(std::string const& path, MediaFileType type, MediaClipParam const& param, unsigned frames,
                      std::function<bool(MediaTrackDesc&)> const& setUp,
                      std::function<std::string(unsigned, unsigned)> const& frameOf) {
  // The raw writers take up an existing file; this one starts empty.
  vxtest::writeFile(path, "");
  OpResult r;
  MediaObj* w = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, type, nullptr,
                                     BasicIOTypes::smStripe);
  std::string failed;
  if (!w) failed = "no writer: code " + std::to_string(r.getCode()) + " " + vxtest::textOf(r);
  MediaTrackDesc* track = w ? w->createTrack(param, r) : nullptr;
  if (w && !track) failed = "no track: " + vxtest::textOf(r);
  if (track && !setUp(*track)) failed = "track not set up";
  MediaClipDesc* clip = failed.empty() ? track->createClip(param, r) : nullptr;
  if (failed.empty() && !clip) failed = "no clip: " + vxtest::textOf(r);
  unsigned size = clip && clip->getLookup() ? clip->getLookup()->getFixedSize() : 0;
  if (clip && size == 0) failed = "no frame size";
  for (unsigned n = 0; n < frames && failed.empty(); ++n) {
    std::string frame = frameOf(size, n);
    MediaSampleInMovie where;
    MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), size);
    if (!track->addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, size)), where, r))
      failed = "frame " + std::to_string(n) + " not placed: " + vxtest::textOf(r);
    else if (OpResult written = w->vsWrite(where, buf); !written.success())
      failed = "frame " + std::to_string(n) + " not written: " + vxtest::textOf(written);
  }
  r.discard();
  if (w) w->release();
  MediaObj::flushAll(nullptr);
  EXPECT_EQ(failed, "") << path;
  return failed.empty() ? path : "";
}

bool noSetUp(MediaTrackDesc&) { return true; }

MediaClipParam videoParamOf(MediaFileType type, MediaEncodingType encoding, MediaVideoRate rate) {
  MediaClipParam p;
  p.initVideo(type, encoding, rate);
  return p;
}

void put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

// A 436M frame element of one VBI line (line 21, frame wrapping, 8-bit
// luma) whose payload tells the frame, padded with zeros to the slot.
std::string s436mFrame(unsigned size, unsigned n) {
  std::string payload = patternFrame(720, n);
  std::string s(16, '\0');
  put16(s, 0, 1);                                            // one line
  put16(s, 2, 21);                                           // its number
  s[4] = 2;                                                  // wrapping
  s[5] = 4;                                                  // coding
  put16(s, 6, static_cast<unsigned>(payload.size()));       // samples
  put16(s, 10, static_cast<unsigned>(payload.size()));      // array count (32 bits)
  put16(s, 14, 1);                                           // array element size (32 bits)
  s += payload;
  if (s.size() < size) s.resize(size, '\0');
  return s.substr(0, size);
}

// A VBI frame: the frame header of the clip's lines, then pattern bytes.
unsigned const kVbiMask = 0x3;

std::string vbiFrame(unsigned size, unsigned n) {
  VbiFrameHeader const h(2 * kVbiMask, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  std::string s(reinterpret_cast<char const*>(h.bytes()), VbiFrameHeader::kMaxHeaderBytes);
  s += patternFrame(size > s.size() ? size - static_cast<unsigned>(s.size()) : 0, n);
  return s.substr(0, size);
}

// One kind of media object: how its file is made and which track is read.
struct Row {
  char const* name;
  char const* file;
  std::function<std::string(std::string const&)> make;   // the file at path, or ""
  MediaDataType read;                                      // the track read
  unsigned count;                                          // samples per request
  unsigned reads;                                          // per thread
  // The stream the samples are placed in when it is not the file itself
  // (a transport stream's pictures lie in the demultiplexed video stream,
  // which starts where the program's streams start together): made from
  // the file's path, "" when it cannot be. Each sample read must then be
  // found in that stream, all at one distance from where they are placed.
  std::function<std::string(std::string const&)> placedIn = nullptr;
};

void PrintTo(Row const& row, std::ostream* out) { *out << row.name; }

// Small pictures: every row stays quick. The elementary streams run for
// 300 pictures, more than their readers index when they open, so that the
// readers' indexes grow while the players read.
std::string const kPicture = "-f lavfi -i testsrc=size=176x144:rate=25:duration=12 ";
std::string const kPal = "-f lavfi -i testsrc=size=720x576:rate=25:duration=0.4 ";
std::string const kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 ";
std::string const kShortTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 ";

std::vector<Row> const& rows() {
  auto ffmpeg = [](std::string arguments) {
    return [arguments](std::string const& path) { return byFfmpeg(path, arguments); };
  };
  static std::vector<Row> const kRows = {
      {"WAV", "clip.wav", ffmpeg(kTone + "-ac 2 -c:a pcm_s16le -f wav"), dataTypeAudio, 1920, kReadsPerThread},
      {"AIFF", "clip.aiff", ffmpeg(kTone + "-ac 2 -c:a pcm_s16be -f aiff"), dataTypeAudio, 1920, kReadsPerThread},
      {"ADTS_AAC", "clip.aac", ffmpeg(kTone + "-ac 2 -c:a aac -f adts"), dataTypeAudio, 1, kReadsPerThread},
      {"MXF", "clip.mxf",
       ffmpeg(kPal + kShortTone +
              "-map 0 -map 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 10M -g 12 -c:a pcm_s16le -f mxf"),
       dataTypeVideo, 1, kReadsPerThread},
      {"DV", "clip.dv",
       ffmpeg(kPal + kShortTone + "-map 0 -map 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv"),
       dataTypeVideo, 1, kReadsPerThread},
      {"MPEG2_ES", "clip.m2v", ffmpeg(kPicture + "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video"), dataTypeVideo, 1,
       kReadsPerThread},
      {"H264_ES", "clip.avc", ffmpeg(kPicture + "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -f h264"), dataTypeVideo,
       1, kReadsPerThread},
      {"MPEG4_visual", "clip.m4v", ffmpeg(kPicture + "-c:v mpeg4 -g 12 -bf 2 -f m4v"), dataTypeVideo, 1,
       kReadsPerThread},
      {"ProRes", "clip.prores",
       ffmpeg("-f lavfi -i testsrc=size=640x360:rate=25:duration=1 -c:v prores_ks -profile:v 0 -f rawvideo"),
       dataTypeVideo, 1, kReadsPerThread},
      {"DNxHD", "clip.dnxhd",
       ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=60000/1001:duration=0.1 -threads 1 -c:v dnxhd -b:v 145M "
              "-pix_fmt yuv422p -f dnxhd"),
       dataTypeVideo, 1, kLargeReadsPerThread},
      {"TS", "clip.ts", ffmpeg(kPicture + kTone + "-map 0 -map 1 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts"),
       dataTypeVideo, 1, kReadsPerThread,
       [](std::string const& ts) { return byFfmpeg(ts + ".m2v", "-i '" + ts + "' -map 0:v -c copy -f mpeg2video"); }},
      {"Rec601", "clip.601",
       [](std::string const& p) {
         return byLibrary(p, fileType601, videoParamOf(fileType601, encodingRec601, videoRate25), 6, noSetUp,
                          patternFrame);
       },
       dataTypeVideo, 1, kLargeReadsPerThread},
      {"HDCAM", "clip.hdcam",
       [](std::string const& p) {
         return byLibrary(p, fileTypeHdcam, videoParamOf(fileTypeHdcam, encodingHdcam, videoRate25), 6, noSetUp,
                          patternFrame);
       },
       dataTypeVideo, 1, kLargeReadsPerThread},
      {"S436M", "clip.436",
       [](std::string const& p) {
         return byLibrary(p, fileType436, videoParamOf(fileType436, encodingS436mVbi, videoRate25), 40, noSetUp,
                          s436mFrame);
       },
       dataTypeVideo, 1, kReadsPerThread},
      {"VBI", "clip.vbi",
       [](std::string const& p) {
         return byLibrary(
             p, fileTypeVbi, videoParamOf(fileTypeVbi, encodingVbi, videoRate2997), 40,
             [](MediaTrackDesc& track) { return setVbiMask(track, kVbiMask); }, vbiFrame);
       },
       dataTypeVideo, 1, kReadsPerThread},
  };
  return kRows;
}

// What one thread saw.
struct Tally {
  unsigned opened = 0, placed = 0, read = 0, same = 0;
  std::vector<std::string> faults;   // the first few
  void fault(std::string const& what) {
    if (faults.size() < 4) faults.push_back(what);
  }
};

// The bytes of where's chunks as the file holds them.
std::string fileBytes(int fd, MediaSampleDesc const& where) {
  std::string bytes;
  for (unsigned c = 0; c < where.numChunks && c < 2; ++c) {
    std::string part(where.chunks[c].size, '\0');
    ssize_t got = pread(fd, part.data(), part.size(), static_cast<off_t>(where.chunks[c].offset));
    if (got < 0) return "";
    part.resize(static_cast<size_t>(got));
    bytes += part;
  }
  return bytes;
}

MediaTrackDesc const* trackOf(MediaObj const& obj, MediaDataType type) {
  for (unsigned i = 0; i < obj.getNumTracks(); ++i)
    if (MediaTrackDesc const* t = obj.getTrack(i); t && t->getType() == type && t->getNumClips() > 0) return t;
  return nullptr;
}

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

// One player: opens the path, reads random samples of the row's track and
// compares each with the file.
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
      long long n = static_cast<long long>(pick(random));
      MediaSampleInMovie where;
      OpResult placing;
      if (!clip->getMediaOffset(MediaPlayReq(n, row.count, MediaAgent(), false), where, placing) ||
          !where.hasSizeAndOffset()) {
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
  std::string path = row.make(dir / row.file);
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
    for (std::string const& f : t.faults) faults << "\n  " << f;
  }
  unsigned const wanted = kThreads * row.reads;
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
  std::string path = row.make(dir / row.file);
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
      EXPECT_EQ(vxtest::textOf(r), path) << c.name;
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
