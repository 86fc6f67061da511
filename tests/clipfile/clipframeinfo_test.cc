// Playout lookups of clip files on clips made by ffmpeg: every frame's
// place, size and timecode against ffprobe, hostile requests, the frame
// shift at normal speed, short sound, the timecode cache, zero-size
// samples, the replay of the last lookups on a re-read movie, cost control
// around lookups, completing a sample, last frames, black and repeat ids,
// the traces, and the default in and out points.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipmovies.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace {

using cliptest::clipMovies;

// Plays small generated clips through CClipFile and compares what each lookup finds with an
// independent source, mostly ffprobe's packet list or the arithmetic of the clip's own length. A
// test loads a clip, asks getMediaInfo or getFrameInfo with a ClipPlayReq, and reads the offset,
// size, frame and timecode from the ClipSampleInMovie that is filled in; some go on to
// finishFrameInfo. Clips are made once and shared, so tests that write to a movie work on a
// MovieCopy. Debug bits, the sampling frequency and the cost clock are process-wide, and the
// fixture puts them back after each test.
PlayRate const kNormal = PlayIntRate(1);
// A rate other than normal, at which no frame shift is applied. Asking for the same frame at both
// rates makes the shift visible.
PlayRate const kDouble = PlayIntRate(2);

// Small clips for the cases the shared ones do not show, made once.
struct InfoClips {
  // Set only when every clip below was made. Tests assert it first, because the paths may be empty
  // otherwise.
  bool ok = false;
  std::string avcLongGop;   // MXF, H.264 with B-pyramid: decode delay 2
  std::string avcIntra;     // MOV, H.264 all intra
  std::string shortBy2;     // MOV, 4 frames at 25 Hz, the last 2 samples of sound missing
  std::string shortBy3;     // the same, 3 samples missing
  std::string partialTail;  // MOV, 4 frames and 4.3 frames of sound
  std::string zeroSize;     // the shared MOV clip with its last picture's size 0
};

// The output path is appended last, so args must end with the options meant for the output, such
// as -f mov. An empty string reports failure, either from the exit status or because no file
// appeared; -nostdin keeps ffmpeg from reading the test's input.
std::string ffmpegMake(std::string const& args, std::string const& path) {
  return system(("ffmpeg -nostdin -v error -y " + args + " " + path).c_str()) == 0 && vxtest::fileExists(path) ? path
                                                                                                              : "";
}

// The sample size table's entry of sample n of the first track set to 0.
bool zeroSampleSize(std::string const& path, unsigned n) {
  std::string bytes = vxtest::readFile(path);
  // Finds the type field of the first sample size atom. Counted from there, version and flags lie
  // at 4, the common size at 8, the entry count at 12 and the table at 16.
  size_t at = bytes.find("stsz");
  if (at == std::string::npos || at + 20 + 4 * (n + 1) > bytes.size()) return false;
  // Reads a big-endian 32-bit number. The cast through unsigned char comes first, since a plain
  // char may be signed and a byte of 0x80 or more would otherwise spread its sign over the upper
  // bits.
  auto word = [&](size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 3]));
  };
  // A common size other than 0 means that there is no table to change, and a count of n or less
  // means that sample n does not exist.
  if (word(at + 8) != 0 || word(at + 12) <= n) return false;   // a table of sizes, long enough
  // Entries are four bytes wide, so sample 14 is at + 16 + 56 = at + 72. The file keeps its
  // length, and no other offset in it has to change.
  memset(&bytes[at + 16 + 4 * n], 0, 4);
  vxtest::writeFile(path, bytes);
  return true;
}

InfoClips const& infoClips() {
  // Held by a pointer that is never deleted, so the directory is not torn down while a later test
  // may still use the clips.
  static vxtest::TempDir* dir = new vxtest::TempDir;
  // The initialiser of a local static runs once, on the first call. Later callers get the same
  // clips without running ffmpeg again.
  static InfoClips const clips = [] {
    InfoClips c;
    // Returns with ok still false, so a test that needs these clips fails at its first assertion.
    if (!vxtest::haveFfmpeg() || !clipMovies().ok) return c;
    std::string const sound = "-f lavfi -i sine=sample_rate=48000:duration=1 ";
    // 0.16 s at 25 Hz is 4 pictures. The sound source lasts a full second and is cut to an exact
    // sample count by atrim in each command.
    std::string const four = "-f lavfi -i testsrc=size=160x120:rate=25:duration=0.16 " + sound;
    // With b-adapt=0 the encoder does not choose the number of B pictures by content, which keeps
    // the decode delay of 2 that the shift tests rely on.
    c.avcLongGop = ffmpegMake("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 " + sound +
                                  "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 3 -x264-params b-pyramid=normal:b-adapt=0 "
                                  "-c:a pcm_s16le -f mxf",
                              *dir / "avclgop.mxf");
    c.avcIntra = ffmpegMake("-f lavfi -i testsrc=size=160x120:rate=25:duration=0.32 -c:v libx264 -g 1 -bf 0 -f mov",
                            *dir / "avcintra.mov");
    // At 48000 Hz a 25 Hz frame holds 1920 samples, so 4 frames need 7680. Ending at 7678 leaves
    // the last frame 2 short, and 7677 below leaves it 3 short.
    c.shortBy2 = ffmpegMake(four + "-af atrim=end_sample=7678 -c:v mpeg2video -c:a pcm_s16le -f mov", *dir / "s2.mov");
    c.shortBy3 = ffmpegMake(four + "-af atrim=end_sample=7677 -c:v mpeg2video -c:a pcm_s16le -f mov", *dir / "s3.mov");
    // 8256 is 7680 + 576, which puts 0.3 of a fifth frame of sound behind the 4 pictures.
    c.partialTail =
        ffmpegMake(four + "-af atrim=end_sample=8256 -c:v mpeg2video -c:a pcm_s16le -f mov", *dir / "tail.mov");
    c.zeroSize = *dir / "zero.mov";
    // Works on a copy, because the size table is changed in place and the shared clip must stay
    // intact for other tests.
    vxtest::writeFile(c.zeroSize, vxtest::readFile(clipMovies().mov));
    // The patch comes last and runs only if every clip was made. Index 14 is the last of the
    // shared clip's 15 pictures.
    c.ok = !c.avcLongGop.empty() && !c.avcIntra.empty() && !c.shortBy2.empty() && !c.shortBy3.empty() &&
           !c.partialTail.empty() && zeroSampleSize(c.zeroSize, 14);
    return c;
  }();
  return clips;
}

// A copy of a movie that a test may change; gone with the object.
struct MovieCopy {
  explicit MovieCopy(std::string const& from, char const* name) : path(dir / name) {
    vxtest::writeFile(path, vxtest::readFile(from));
  }
  // Must stay declared before path: members are initialised in the order of declaration, and path
  // is built from dir.
  vxtest::TempDir dir;
  std::string path;
};

// One packet as ffprobe lists it: its first sample, length in samples (or
// time units), size and place.
struct Packet {
  long long pts = 0;
  long long duration = 0;
  unsigned size = 0;
  unsigned long long pos = 0;
};

std::vector<Packet> probePackets(std::string const& path, char const* stream) {
  std::istringstream lines(vxtest::run(std::string("ffprobe -v error -select_streams ") + stream +
                                       " -show_entries packet=pts,duration,size,pos -of csv=p=0 " + path));
  std::vector<Packet> packets;
  for (std::string line; std::getline(lines, line);) {
    Packet p;
    // A line is kept only if all four numbers are read. A packet for which ffprobe prints N/A in
    // one of them is left out, and the tests would see it as a lower packet count.
    if (sscanf(line.c_str(), "%lld,%lld,%u,%llu", &p.pts, &p.duration, &p.size, &p.pos) == 4) packets.push_back(p);
  }
  return packets;
}

// Where the value of the KLV item at pos begins, or 0 when no key is there.
unsigned long long klvValueAt(std::string const& bytes, unsigned long long pos) {
  // The 16-byte key and the first length byte must lie inside the file. Only the first four key
  // bytes are compared. 0 can serve as the failure value because a value always has a key ahead of
  // it.
  if (pos + 17 > bytes.size() || bytes.compare(pos, 4, "\x06\x0e\x2b\x34") != 0) return 0;
  // The first byte of the BER length. With its top bit set, the low seven bits count the length
  // bytes that follow: 0x83 puts the value at pos + 20. Without it the byte is the length itself,
  // and the value begins at pos + 17.
  unsigned char const ber = static_cast<unsigned char>(bytes[pos + 16]);
  return pos + 17 + ((ber & 0x80) ? (ber & 0x7f) : 0);
}

// Puts frame ahead of the rarely needed rate and track, whereas ClipPlayReq takes the track before
// the frame. Most calls then need only type and frame.
ClipPlayReq request(VxPlrTrackType type, unsigned long long frame, PlayRate rate = kNormal, unsigned track = 0) {
  return ClipPlayReq(type, track, frame, 0, rate);
}

// No sampler reports from tests run before; debug bits and the clock back.
class ClipFrameInfoTest : public ::testing::Test {
protected:
  // The frequency is saved before it is set to 0, so that TearDown can restore the value other
  // tests were running with.
  void SetUp() override {
    sampleFreq_ = costSampleFreq.get();
    costSampleFreq.setValue(0);
  }
  // googletest calls this even when an ASSERT has left the test early. Without it a failed test
  // could leave the next ones with its debug bits or a clock that stands still.
  void TearDown() override {
    clipFileDebug.setValue(0);
    costSampleFreq.setValue(sampleFreq_);
    ClipCost::setClock(nullptr);
  }

private:
  unsigned sampleFreq_ = 0;
};

// ---------------------------------------------------------------------------

TEST_F(ClipFrameInfoTest, EveryFrameLiesWhereFfprobeSaysWithItsTimecode) {
  ASSERT_TRUE(clipMovies().ok);
  struct Movie {
    std::string path;
    bool klv;         // ffprobe names the key of a KLV item, not its value
    bool timecodes;   // the movie carries a timecode with every picture
  } const movies[] = {{clipMovies().mxf, true, true}, {clipMovies().mov, false, false}};
  // Two channels of three bytes each. It turns a distance in samples into one in bytes when the
  // sound offsets are checked.
  unsigned const bytesPerSample = 6;   // 24-bit stereo
  for (Movie const& m : movies) {
    SCOPED_TRACE(m.path);
    std::string const bytes = vxtest::readFile(m.path);
    std::vector<Packet> const video = probePackets(m.path, "v:0");
    std::vector<Packet> const sound = probePackets(m.path, "a:0");
    ASSERT_EQ(video.size(), 15u);
    ASSERT_FALSE(sound.empty());
    // Offsets are not adjusted, so no frame shift applies and frame k is expected at the k-th
    // packet of ffprobe's list.
    CClipFile clip(false);
    ASSERT_TRUE(clip.load(m.path.c_str(), true, fileTypeUnknown));
    unsigned long long nextSound = 0, soundSamples = 0;
    // The length of all sound in samples, summed from the packets. It decides further down which
    // frames are expected to lack sound.
    for (Packet const& p : sound) soundSamples += static_cast<unsigned long long>(p.duration);
    for (unsigned k = 0; k < video.size(); ++k) {
      SCOPED_TRACE(k);
      ClipSampleInMovie pic;
      ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, k), pic));
      EXPECT_EQ(pic.chunks[0].offset, m.klv ? klvValueAt(bytes, video[k].pos) : video[k].pos);
      EXPECT_EQ(pic.info.getSize(), video[k].size);
      EXPECT_EQ(pic.frame, static_cast<long long>(k));
      EXPECT_EQ(pic.trackType, vxPlrTrackVideo);
      EXPECT_EQ(pic.mediaType, ziRozidTypeMpeg);
      EXPECT_EQ(pic.sequenceCoding, 1u);
      // A B picture is delivered with the anchor it needs ahead of it.
      EXPECT_EQ(pic.actualFrame, static_cast<long long>(k) - static_cast<long long>(pic.dataSample - pic.sample));
      if (m.timecodes) {
        ASSERT_TRUE(pic.timecode.isValid());
        VxTcData const tc = pic.getTimecode();
        // The frame field has two digits, so frames below 10 get a leading zero: frame 7 reads
        // 01:00:00.07,df. With 15 frames the seconds never move.
        EXPECT_EQ(VxTcClass(tc).toString().get(), "01:00:00." + std::string(k < 10 ? "0" : "") +
                                                      std::to_string(k) + ",df");
      }
      ClipSampleInMovie info;
      EXPECT_TRUE(clip.getFrameInfo(request(vxPlrTrackVideo, k), info));
      EXPECT_EQ(info.info.getSize(), video[k].size);

      // The frame's sound follows the sound before it, at ffprobe's bytes;
      // a frame whose sound the movie lacks is not played.
      ClipSampleInMovie snd;
      // Fewer than 1600 samples are left, so the lookup must fail. The log names track 1, which is
      // the track's place in the movie, although the request asks for sound track 0. The continue
      // leaves nextSound as it is, so later frames are expected to fail too.
      if (nextSound + 1600 > soundSamples) {
        vxtest::LogCapture log;
        EXPECT_FALSE(clip.getMediaInfo(request(vxPlrTrackAudio, k), snd));
        EXPECT_TRUE(log.has(": frame " + std::to_string(k) + ", track 1, too few audio samples (")) << log.text();
        continue;
      }
      ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackAudio, k), snd));
      EXPECT_EQ(snd.sample, nextSound);
      // At 29.97 Hz a frame of 48000 Hz sound lasts 1601.6 samples. The count therefore varies
      // between frames and is checked as a range, while the sample before it fixes the exact
      // start.
      EXPECT_GE(snd.sampleCount, 1600u);
      EXPECT_LE(snd.sampleCount, 1602u);
      EXPECT_EQ(snd.frame, static_cast<long long>(k));
      EXPECT_EQ(snd.actualFrame, static_cast<long long>(k));
      // Carries the end of this frame into the next turn, so that a gap or an overlap of a single
      // sample between two frames fails the test.
      nextSound = snd.sample + snd.sampleCount;
      // Sound packets need not line up with frames. The search takes the packet whose half-open
      // range from pts to pts + duration contains the first sample.
      auto packet = std::find_if(sound.begin(), sound.end(), [&](Packet const& p) {
        return static_cast<unsigned long long>(p.pts) <= snd.sample &&
               snd.sample < static_cast<unsigned long long>(p.pts + p.duration);
      });
      ASSERT_NE(packet, sound.end());
      unsigned long long const start = m.klv ? klvValueAt(bytes, packet->pos) : packet->pos;
      // Adds the distance inside the packet: if the frame begins 10 samples after the packet does,
      // its bytes begin 60 after the packet's.
      EXPECT_EQ(snd.chunks[0].offset, start + (snd.sample - static_cast<unsigned long long>(packet->pts)) * bytesPerSample);
      unsigned long long total = 0;
      // A frame's sound may be spread over several chunks, so only the sum of their sizes has to
      // match the sample count.
      for (unsigned c = 0; c < snd.numChunks; ++c) total += snd.chunks[c].size;
      EXPECT_EQ(total, snd.sampleCount * bytesPerSample);
    }
    unsigned last = 0;
    // Starts as true to prove that the call really stores false for a finished file.
    bool writing = true;
    EXPECT_TRUE(clip.getLastVideoFrame(&last, &writing));
    // The value is one past the last picture: 15 for frames 0 to 14. The test of refused requests
    // relies on the same limit when it asks for frame 15.
    EXPECT_EQ(last, video.size());
    EXPECT_FALSE(writing);
    EXPECT_TRUE(clip.getLastFrame(&last, nullptr));
    EXPECT_EQ(last, video.size());
  }
}

TEST_F(ClipFrameInfoTest, HostileRequestsAreRefusedAndTheClipStaysUsable) {
  ASSERT_TRUE(clipMovies().ok);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  // Each row is a request that must fail. A frame that is merely outside the clip may fail
  // quietly, while a track that does not exist has to leave a message.
  struct Case {
    char const* what;
    VxPlrTrackType type;
    unsigned track;
    unsigned long long frame;
    bool checkLogged;   // a failed check names the lookup
  } const cases[] = {
      {"one past the end", vxPlrTrackVideo, 0, 15, false},
      {"far past the end", vxPlrTrackVideo, 0, 1000000000000ull, true},
      {"the last frame number", vxPlrTrackVideo, 0, ~0ull, false},   // negative: before the clip
      {"past the sound's end", vxPlrTrackAudio, 0, 99, false},
      {"a second video track", vxPlrTrackVideo, 1, 0, true},
      {"no such sound track", vxPlrTrackAudio, 7, 0, true},
      {"vbi lines of a second video track", vxPlrTrackVbi, 1, 0, true},
      {"the invalid track type", vxPlrTrackInvalid, 0, 0, true},
      {"a track type out of range", static_cast<VxPlrTrackType>(99), 0, 0, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    ClipSampleInMovie sample;
    EXPECT_FALSE(clip.getMediaInfo(request(c.type, c.frame, kNormal, c.track), sample));
    EXPECT_FALSE(clip.getFrameInfo(request(c.type, c.frame, kNormal, c.track), sample));
    // Compares in both directions: rows marked false also fail if the message does appear.
    EXPECT_EQ(log.has("getInfo returned false at moclipfile("), c.checkLogged) << log.text();
    ClipSampleInMovie good;
    // Asked after every refused request through the same handle, which shows that the refusal left
    // no state behind that spoils the next lookup.
    EXPECT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 3), good));
    EXPECT_EQ(good.frame, 3);
  }

  // Null outputs and an empty handle.
  EXPECT_TRUE(clip.getLastVideoFrame(nullptr, nullptr));
  EXPECT_TRUE(clip.getLastFrame(nullptr, nullptr));
  EXPECT_TRUE(clip.getClipCost(nullptr));
  EXPECT_NE(clip.getMediaBlackId(request(vxPlrTrackVideo, 0), nullptr), kNoClipUtilFrame);
  // A handle with nothing loaded. Its calls must fail without touching a movie.
  CClipFile empty(false);
  vxtest::LogCapture log;
  ClipSampleInMovie sample;
  EXPECT_FALSE(empty.getMediaInfo(request(vxPlrTrackVideo, 0), sample));
  // Set to 7 to show that a failed call leaves the repeat id alone. getLastFrame below behaves
  // differently and sets its output to 0 when it fails.
  ClipUtilFrameId repeat = 7;
  EXPECT_EQ(empty.getMediaBlackId(request(vxPlrTrackVideo, 0), &repeat), kNoClipUtilFrame);
  EXPECT_EQ(repeat, 7u);
  unsigned last = 9;
  EXPECT_FALSE(empty.getLastFrame(&last, nullptr));
  EXPECT_EQ(last, 0u);
  VxTimecode tc;
  EXPECT_FALSE(empty.finishFrameInfo(sample, kNormal, tc));   // no movie has that identity
  EXPECT_TRUE(tc.IsInvalid());
}

TEST_F(ClipFrameInfoTest, NormalSpeedMovesTheOtherTracksByTheShift) {
  ASSERT_TRUE(infoClips().ok);
  CClipFile clip(true);
  ASSERT_TRUE(clip.load(infoClips().avcLongGop.c_str(), true, fileTypeUnknown));
  // The rest of the test is built on a shift of two frames back, so both numbers are required
  // before the loop starts.
  ASSERT_EQ(clip.impl().getNonMpegShift(), -2);
  ASSERT_EQ(clip.impl().getDecodeDelay(), 2u);
  // Turns on the trace that names the frame looked up and whether its timecode was shifted. The
  // log checks in the loop depend on it.
  auto bits = vxtest::DebugValue::withBit(clipFileDebug, clipFileBits::tcShift);
  // Starts at 2 because frame f - 2 is asked as well and must not lie before the clip.
  for (long long f = 2; f < 8; ++f) {
    SCOPED_TRACE(f);
    vxtest::LogCapture log;
    ClipSampleInMovie v1, v2, a1, a2, aBack;
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, f, kNormal), v1));
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, f, kDouble), v2));
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackAudio, f, kNormal), a1));
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackAudio, f, kDouble), a2));
    // The same sound asked directly, at a rate that does not shift. For f = 5, a1 must find the
    // bytes of frame 3, while a2 finds those of frame 5.
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackAudio, f - 2, kDouble), aBack));
    // The MPEG-family video keeps its frame at both rates; the sound moves
    // by the shift at normal speed only.
    EXPECT_EQ(v1.frame, f);
    EXPECT_EQ(v2.frame, f);
    EXPECT_EQ(v1.chunks[0].offset, v2.chunks[0].offset);
    EXPECT_EQ(v1.sample, static_cast<unsigned long long>(f + 2));   // the decode delay lies ahead
    EXPECT_EQ(a1.frame, f - 2);
    EXPECT_EQ(a2.frame, f);
    EXPECT_EQ(a1.chunks[0].offset, aBack.chunks[0].offset);
    EXPECT_NE(a1.chunks[0].offset, a2.chunks[0].offset);
    // Among the traces checked here shiftTc=t appears for video at normal speed alone: video keeps
    // its frame and has its timecode moved, whereas sound has its frame moved and needs no second
    // correction.
    EXPECT_TRUE(log.has("getMediaInfo({video,0," + std::to_string(f) + ",1,1.0})==>f" + std::to_string(f) +
                        ",shiftTc=t"))
        << log.text();
    EXPECT_TRUE(log.has("getMediaInfo({audio,0," + std::to_string(f) + ",1,1.0})==>f" + std::to_string(f - 2) +
                        ",shiftTc=f"))
        << log.text();
    EXPECT_TRUE(log.has("getMediaInfo({video,0," + std::to_string(f) + ",1,2.0})==>f" + std::to_string(f) +
                        ",shiftTc=f"))
        << log.text();
    // At normal speed the picture shows the timecode of the frame the
    // shift points at; at double speed its own.
    ASSERT_TRUE(v2.timecode.isValid());
    {
      ClipSampleInMovie back;
      ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, f - 2, kDouble), back));
      ASSERT_TRUE(v1.timecode.isValid());
      // For f = 5 the picture at normal speed carries the counter of frame 3, and the one at
      // double speed carries its own, which is 2 higher. This keeps picture and timecode in step
      // with the shifted sound.
      EXPECT_EQ(v1.timecode.getCounter(), back.timecode.getCounter());
      EXPECT_EQ(v1.timecode.getCounter() + 2, v2.timecode.getCounter());
    }
  }
}

TEST_F(ClipFrameInfoTest, FrameShiftsOfClips) {
  ASSERT_TRUE(infoClips().ok);
  struct Case {
    std::string path;
    // Passed to the constructor of the clip. The long-GOP clip is listed with both values and
    // shifts by -2 only when this is true.
    bool adjusted;
    int shift;
  } const cases[] = {
      {infoClips().avcIntra, true, 0},      // intra AVC: every picture shows at once
      {clipMovies().mxf, true, -1},         // MPEG-2 with B pictures: one frame
      {infoClips().avcLongGop, true, -2},   // B-pyramid: two frames
      {infoClips().avcLongGop, false, 0},   // offsets not adjusted: no shift
      {clipMovies().wav, true, 0},          // no MPEG-family track: nothing found yet
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.path);
    CClipFile clip(c.adjusted);
    ASSERT_TRUE(clip.load(c.path.c_str(), true, fileTypeUnknown));
    EXPECT_EQ(clip.impl().getNonMpegShift(), c.shift);
    // Of the clips in the table, only the WAV has no MPEG-family track, so it is the one where
    // nothing may be discovered.
    EXPECT_EQ(clip.impl().mpegDiscovered(), c.path != clipMovies().wav);
    ClipSampleInMovie sample;
    EXPECT_TRUE(clip.getMediaInfo(
        request(c.path == clipMovies().wav ? vxPlrTrackAudio : vxPlrTrackVideo, 2), sample));
    // The requested frame comes back unchanged even on clips with a shift, because the lookup is
    // for the MPEG video itself, or for sound on a clip without a shift.
    EXPECT_EQ(sample.frame, 2);
  }
}

TEST_F(ClipFrameInfoTest, AFrameBeforeTheClipIsRefusedSilently) {
  ASSERT_TRUE(clipMovies().ok);
  // setFirstFrame changes the movie, so the test uses a copy and loads it as writable by passing
  // false.
  MovieCopy copy(clipMovies().mxf, "first.mxf");
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(copy.path.c_str(), false, fileTypeUnknown));
  ClipSampleInMovie zero;
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 0), zero));
  // The clip now covers frames 100 to 114. Frame 0, which was good a moment ago, lies before it.
  ASSERT_TRUE(clip.setFirstFrame(100));
  // Standard output is captured as well as the log, since a message printed directly would not
  // show up in the log capture.
  vxtest::captureStdout();
  {
    vxtest::LogCapture log;
    for (unsigned long long frame : {0ull, 5ull, 99ull}) {
      ClipSampleInMovie sample;
      EXPECT_FALSE(clip.getMediaInfo(request(vxPlrTrackVideo, frame), sample)) << frame;
      EXPECT_FALSE(clip.getMediaInfo(request(vxPlrTrackAudio, frame), sample)) << frame;
    }
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(vxtest::capturedStdout(), "");
  ClipSampleInMovie first;
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 100), first));
  // Frame 100 must lie at the bytes that frame 0 had: the new first frame changes the numbering,
  // not the media.
  EXPECT_EQ(first.chunks[0].offset, zero.chunks[0].offset);
  EXPECT_EQ(first.frame, 100);
}

TEST_F(ClipFrameInfoTest, SoundAFewSamplesShortIsPlayedMoreIsNot) {
  ASSERT_TRUE(infoClips().ok);
  struct Case {
    char const* what;
    std::string path;
    unsigned long long frame;
    bool played;
    // The expected message without the path in front. Null demands an empty log, not just that no
    // particular text is missing.
    char const* says;   // null: nothing
  } const cases[] = {
      {"2 short", infoClips().shortBy2, 3, true, nullptr},
      {"3 short inside the movie", infoClips().shortBy3, 3, false,
       ": frame 3, track 1, too few audio samples (1917s < 1920s)\n"},
      {"short past the movie's end", infoClips().partialTail, 4, false, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CClipFile clip(false);
    ASSERT_TRUE(clip.load(c.path.c_str(), true, fileTypeUnknown));
    ClipSampleInMovie whole;
    // The frame before the short one has its full 1920 samples, so the shortage is confined to the
    // frame under test.
    EXPECT_TRUE(clip.getMediaInfo(request(vxPlrTrackAudio, c.frame - 1), whole));
    EXPECT_EQ(whole.sampleCount, 1920u);
    vxtest::LogCapture log;
    ClipSampleInMovie sample;
    // Frame 3 begins at sample 3 * 1920 = 5760. Sound ending at 7678 leaves 1918 samples, which is
    // played; ending at 7677 leaves 1917, which is refused.
    EXPECT_EQ(clip.getMediaInfo(request(vxPlrTrackAudio, c.frame), sample), c.played);
    if (c.says)
      EXPECT_TRUE(log.has(c.path + c.says)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
    if (c.played) {
      // The real count is reported and not rounded up to 1920, so a caller must not assume a full
      // frame of sound.
      EXPECT_EQ(sample.sampleCount, 1918u);
      EXPECT_EQ(sample.frame, static_cast<long long>(c.frame));
      EXPECT_EQ(sample.actualFrame, static_cast<long long>(c.frame));
    }
  }
}

TEST_F(ClipFrameInfoTest, TimecodeCacheKeepsFourSamplesOfEachMpegVideoTrack) {
  ASSERT_TRUE(clipMovies().ok);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  // Keeps a hold on the movie for the length of the test, since the cache is set up from a bare
  // pointer.
  MediaObj::ScopeHold movie = clip.getObj();
  TcCache cache;
  EXPECT_FALSE(cache.initialized());
  cache.init(movie.get());
  ASSERT_TRUE(cache.initialized());
  EXPECT_EQ(cache.cachedTracks(), 1u);   // the MPEG-2 video, not the sound
  // Stores a sample whose counter is 1000 plus its number, so a hit can be traced back to the
  // sample that made it. Without valid the timecode stays as constructed.
  auto store = [&](unsigned track, long long n, bool valid) {
    MediaSampleInMovie sample;
    sample.track = static_cast<uint16_t>(track);
    sample.sample = static_cast<unsigned long long>(n);
    if (valid) sample.timecode = MediaTimecode(static_cast<unsigned>(1000 + n), FixedPoint<16u>(25), false, 0);
    cache.storeTc(sample);
  };
  for (long long n = 1; n <= 4; ++n) store(0, n, true);
  for (long long n = 1; n <= 4; ++n) ASSERT_NE(cache.getTimecode(0, n), nullptr) << n;
  // The cache has four entries per track, chosen by sample number modulo 4. Sample 5 lands where
  // sample 1 was and replaces it.
  store(0, 5, true);   // takes sample 1's entry
  struct Case {
    unsigned track;
    long long sample;
    int counter;   // -1: none kept
  } const cases[] = {{0, 1, -1}, {0, 2, 1002}, {0, 5, 1005}, {0, 6, -1}, {0, 9, -1}, {1, 2, -1}, {99, 2, -1}};
  // Finding an entry is not enough, because the stored sample number must match as well. Samples 5
  // and 9 share an entry, but only 5 is answered. Track 1 is sound and track 99 does not exist, so
  // neither has entries.
  for (Case const& c : cases) {
    MediaTimecode const* tc = cache.getTimecode(c.track, c.sample);
    if (c.counter < 0)
      EXPECT_EQ(tc, nullptr) << c.track << "," << c.sample;
    else
      EXPECT_EQ(tc ? tc->getCounter() : -1, c.counter) << c.track << "," << c.sample;
  }
  EXPECT_EQ(cache.getCacheEntry(1, 0), nullptr);
  EXPECT_EQ(cache.getCacheEntry(0, -3), cache.getCacheEntry(0, 1));   // negative samples wrap like the rest
  // Storing a sample without a timecode still takes the entry. Sample 6 replaces sample 2, and
  // afterwards neither of them is found.
  store(0, 6, false);                                                 // no timecode: nothing to answer
  EXPECT_EQ(cache.getTimecode(0, 6), nullptr);
  EXPECT_EQ(cache.getTimecode(0, 2), nullptr);
  cache.reset();
  EXPECT_FALSE(cache.initialized());
  EXPECT_EQ(cache.getTimecode(0, 5), nullptr);

  // The clip fills its own cache at normal speed when it shifts frames.
  CClipFile shifted(true);
  ASSERT_TRUE(shifted.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  ClipSampleInMovie sample;
  for (unsigned long long f = 0; f < 6; ++f) ASSERT_TRUE(shifted.getMediaInfo(request(vxPlrTrackVideo, f), sample));
  // One entry per sample and four per track: frames 0 to 5 of this clip belong to samples 1 to 6,
  // so samples 5 and 6 have replaced 1 and 2, and 3 to 6 remain.
  for (long long n = 0; n < 7; ++n) EXPECT_EQ(shifted.impl().tcCache().getTimecode(0, n) != nullptr, n >= 3) << n;
}

TEST_F(ClipFrameInfoTest, ZeroSizeSampleIsNeverPlayed) {
  ASSERT_TRUE(infoClips().ok);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(infoClips().zeroSize.c_str(), true, fileTypeUnknown));
  ClipSampleInMovie good;
  // A good lookup comes first so that the history holds a valid entry. The failure after it must
  // then be what clears the entry.
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 13), good));
  ReqHistory::ReqEntry entry;
  ASSERT_TRUE(clip.impl().reqHistory().entry(0, entry));
  EXPECT_TRUE(entry.valid());
  vxtest::LogCapture log;
  ClipSampleInMovie sample;
  EXPECT_FALSE(clip.getMediaInfo(request(vxPlrTrackVideo, 14), sample));
  // The QuickTime reader refuses the sample itself and says why; the
  // clip's own complaint is for readers that hand one over.
  EXPECT_TRUE(log.has("stsz[14]=0")) << log.text();
  ASSERT_TRUE(clip.impl().reqHistory().entry(0, entry));
  EXPECT_FALSE(entry.valid());   // no good lookup to replay
}

TEST_F(ClipFrameInfoTest, ReReadMovieIsAskedTheLastLookupsAgain) {
  ASSERT_TRUE(clipMovies().ok);
  auto quiet = vxtest::DebugValue::withBit(clipFileDebug, clipFileBits::quietCost);
  // The two passes differ only in whether cost control is measuring the clip when the movie is
  // read again.
  for (bool tracking : {false, true}) {
    SCOPED_TRACE(tracking ? "cost tracking" : "idle tally");
    MovieCopy copy(clipMovies().mxf, "reread.mxf");
    CClipFile clip(false);
    ASSERT_TRUE(clip.load(copy.path.c_str(), true, fileTypeUnknown));
    // Loading leaves no essence file open for this clip; the first lookups do that. The count
    // therefore tells later whether the new reading has been asked anything.
    EXPECT_EQ(clip.getNumOpenFiles(), 0u);
    ClipSampleInMovie video, sound;
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 4), video));
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackAudio, 4), sound));
    EXPECT_TRUE(clip.impl().getInfoSuccess());
    EXPECT_EQ(clip.getNumOpenFiles(), 1u);   // the lookups opened the essence for this clip
    if (tracking) {
      vxtest::LogCapture log;
      // A single reported read is accepted, answered with 1, and is enough to start tracking.
      GenericProperty<MediaAgentPropId> report(static_cast<MediaAgentPropId>(ClipFileImpl::propIoOps), 1u);
      EXPECT_EQ(clip.impl().answerProperty(report), 1u);
      ASSERT_TRUE(clip.impl().tally().isTracking());
    }
    // Kept only to be compared. The pointer must not be used after the reread, which puts another
    // object in its place.
    MediaObj* const before = clip.getObj().get();
    OpResult result = clip.getObj()->reread();
    EXPECT_TRUE(result) << vxtest::textOf(result);
    result.discard();
    ASSERT_NE(clip.getObj().get(), before);
    // The fresh reading was asked the same lookups before the clip got it,
    // unless cost control was measuring the clip.
    EXPECT_EQ(clip.getNumOpenFiles(), tracking ? 0u : 1u);
    ClipSampleInMovie again;
    // Whichever way the pass went, the new reading must find the picture at the same place as
    // before.
    ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 4), again));
    EXPECT_EQ(again.chunks[0].offset, video.chunks[0].offset);
  }
}

// The test's own time. It is a global because setClock takes a plain function, which can carry no
// state of its own.
long long g_frameInfoNow = 0;
long long frameInfoClock() { return g_frameInfoNow; }

TEST_F(ClipFrameInfoTest, CostControlDropsFramesUntilItsCreditsRefill) {
  ASSERT_TRUE(clipMovies().ok);
  // Set before the clock is installed, so the clip never sees time run backwards. From here it
  // moves only when the test moves it.
  g_frameInfoNow = 1000000;
  ClipCost::setClock(frameInfoClock);
  auto quiet = vxtest::DebugValue::withBit(clipFileDebug, clipFileBits::quietCost);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  vxtest::LogCapture log;
  ClipSampleInMovie sample;
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 5), sample));
  EXPECT_TRUE(clip.impl().getInfoSuccess());

  // The media layer reports far more reads than the clip's credit.
  GenericProperty<MediaAgentPropId> report(static_cast<MediaAgentPropId>(ClipFileImpl::propIoOps), 1000u);
  // An answer of 2 is the refusal, in contrast to the 1 given for an accepted report. The clip
  // counts as vetoed from this moment, before any further lookup.
  EXPECT_EQ(clip.impl().answerProperty(report), 2u);
  EXPECT_TRUE(clip.impl().tally().isVetoed());
  EXPECT_EQ(log.count("begin drop,"), 1u) << log.text();
  EXPECT_TRUE(log.has(": clip #")) << log.text();

  // The dropped frame is refused at once; the next is refused while the
  // credits are overdrawn.
  EXPECT_FALSE(clip.getMediaInfo(request(vxPlrTrackVideo, 5), sample));
  EXPECT_FALSE(clip.getMediaInfo(request(vxPlrTrackVideo, 6), sample));
  EXPECT_FALSE(clip.impl().getInfoSuccess());   // refusals leave nothing to replay
  EXPECT_FALSE(log.has("end drop")) << log.text();

  // Once both credits have refilled the clip plays again and says so once.
  g_frameInfoNow += 10000000000ll;
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 7), sample));
  EXPECT_EQ(sample.frame, 7);
  // One message for the start of the drop and one for its end. The refused lookups in between must
  // not add their own.
  EXPECT_EQ(log.count(": clip #"), 2u) << log.text();
  EXPECT_TRUE(log.has("end drop,frame 7,speed 1.0,count=1\n")) << log.text();
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 8), sample));
  EXPECT_EQ(log.count("end drop"), 1u) << log.text();
}

TEST_F(ClipFrameInfoTest, SwitchingCostControlOff) {
  ASSERT_TRUE(clipMovies().ok);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  bool on = false;
  EXPECT_TRUE(clip.getClipCost(&on));
  EXPECT_TRUE(on);   // on for a new handle
  auto misc = vxtest::DebugValue::withBit(clipFileDebug, clipFileBits::misc);
  vxtest::LogCapture log;
  EXPECT_TRUE(clip.setClipCost(false));
  EXPECT_TRUE(log.has("CCF" + std::to_string(clip.impl().getSerial()) + ".setClipCost(off)-->ok\n")) << log.text();
  EXPECT_TRUE(clip.getClipCost(&on));
  EXPECT_FALSE(on);
  // Reports are answered as accepted and start no tracking.
  GenericProperty<MediaAgentPropId> report(static_cast<MediaAgentPropId>(ClipFileImpl::propIoOps), 100000u);
  EXPECT_EQ(clip.impl().answerProperty(report), 1u);
  EXPECT_FALSE(clip.impl().tally().isTracking());
  ClipSampleInMovie sample;
  EXPECT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 5), sample));
  EXPECT_TRUE(clip.setClipCost(true));
  EXPECT_TRUE(log.has(".setClipCost(on)-->ok\n")) << log.text();
  // The switch stays with the handle from one clip to the next.
  EXPECT_TRUE(clip.setClipCost(false));
  // Loads a second clip into the same handle, to show that loading does not set the switch back to
  // its default of on.
  ASSERT_TRUE(clip.load(clipMovies().mov.c_str(), true, fileTypeUnknown));
  EXPECT_TRUE(clip.getClipCost(&on));
  EXPECT_FALSE(on);
}

TEST_F(ClipFrameInfoTest, FinishingASampleCompletesItAndGivesItsTimecode) {
  ASSERT_TRUE(clipMovies().ok);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  ClipSampleInMovie found;
  ASSERT_TRUE(clip.getFrameInfo(request(vxPlrTrackVideo, 6), found));
  // Overwrites the result of getFrameInfo with that of getMediaInfo, and this one serves as the
  // reference for the comparisons below.
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 6), found));
  ASSERT_TRUE(found.timecode.isValid());
  struct Case {
    char const* what;
    bool dropOffset;
    PlayRate rate;
  } const cases[] = {{"complete", false, kNormal}, {"no offset", true, kNormal}, {"no offset, fast", true, kDouble}};
  auto bits = vxtest::DebugValue(clipFileDebug, 1u << clipFileBits::play | 1u << clipFileBits::tcShift);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh copy, because finishing fills in the sample and would hide the
    // missing offset from the next row.
    ClipSampleInMovie sample = found;
    // Marks the place as unknown, so finishFrameInfo has to look it up again. The check after it
    // requires the same offset and size that the first lookup gave.
    if (c.dropOffset) sample.chunks[0].offset = MediaSampleDesc::kUnknownOffset;
    vxtest::LogCapture log;
    VxTimecode tc;
    ASSERT_TRUE(clip.finishFrameInfo(sample, c.rate, tc));
    EXPECT_EQ(sample.chunks[0].offset, found.chunks[0].offset);
    EXPECT_EQ(sample.info.getSize(), found.info.getSize());
    EXPECT_EQ(VxTcClass(tc).toString().get(), std::string("01:00:00.06,df"));
    EXPECT_TRUE(log.has(".finishFrameInfo({t0,f6,")) << log.text();
    // The inner lookup is traced with rate 0.0 whatever rate the row passes, and the timecode is
    // 01:00:00.06 for both rates.
    EXPECT_TRUE(log.has(".finishFrameInfo({video,0,6,1,0.0})-->{mpegv,")) << log.text();
  }
  // A sample of a movie that is not open is not finished.
  ClipSampleInMovie lost = found;
  lost.pathId = OsPathId(0x5e00000077ull);
  VxTimecode tc;
  EXPECT_FALSE(clip.finishFrameInfo(lost, kNormal, tc));
}

TEST_F(ClipFrameInfoTest, BlackAndRepeatIdsAndTraces) {
  ASSERT_TRUE(clipMovies().ok);
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  unsigned const serial = clip.impl().getSerial();
  std::string const ccf = "CCF" + std::to_string(serial);
  ClipSampleInMovie video, sound;
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 2), video));
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackAudio, 2), sound));
  // The id is unpacked to see which kind of utility frame it names; the bare number does not show
  // it.
  EXPECT_EQ(ClipUtilFrameIdRec(video.blackFrameId).type(), clipUtilFrameBlack);
  EXPECT_EQ(ClipUtilFrameIdRec(video.repeatFrameId).type(), clipUtilFrameRepeat);
  EXPECT_EQ(sound.repeatFrameId, 0u);   // only MPEG-family video repeats
  EXPECT_EQ(sound.sequenceCoding, 0u);
  EXPECT_NE(sound.blackFrameId, video.blackFrameId);

  auto bits = vxtest::DebugValue(clipFileDebug, 1u << clipFileBits::play | 1u << clipFileBits::misc);
  vxtest::LogCapture log;
  ClipUtilFrameId repeat = 0;
  EXPECT_EQ(clip.getMediaBlackId(request(vxPlrTrackVideo, 2), &repeat), video.blackFrameId);
  EXPECT_EQ(repeat, video.repeatFrameId);
  // Sound has no repeat frame, and the 7 shows that the output is left alone in that case and not
  // set to 0.
  repeat = 7;
  EXPECT_EQ(clip.getMediaBlackId(request(vxPlrTrackAudio, 2), &repeat), sound.blackFrameId);
  EXPECT_EQ(repeat, 7u);
  char expect[128];
  // The ids differ from run to run of the handles, so the expected trace is built from the values
  // found above and not written out.
  snprintf(expect, sizeof(expect), "%s.getMediaBlackId({video0,2,1})-->0x%x,0x%x\n", ccf.c_str(),
           video.blackFrameId, video.repeatFrameId);
  EXPECT_TRUE(log.has(expect)) << log.text();
  ClipSampleInMovie sample;
  ASSERT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 2), sample));
  EXPECT_TRUE(log.has(ccf + ".getMediaInfo({video,0,2,1,1.0})-->{mpegv,")) << log.text();
  // The picture's size comes from the encoder, which may differ by a few bytes between builds.
  EXPECT_TRUE(log.has(",01:00:00.02,df," + std::to_string(sample.info.getSize()) + "b@")) << log.text();
  unsigned last = 0;
  EXPECT_TRUE(clip.getLastVideoFrame(&last, nullptr));
  EXPECT_TRUE(clip.getLastFrame(&last, nullptr));
  EXPECT_TRUE(log.has(ccf + ".getLastVideoF()-->ok,15\n")) << log.text();
  EXPECT_TRUE(log.has(ccf + ".getLastF()-->ok,15\n")) << log.text();

  // Failed lookups are traced with the error bit alone; good ones are not.
  clipFileDebug.setValue(1u << clipFileBits::error);
  vxtest::LogCapture errors;
  EXPECT_FALSE(clip.getMediaInfo(request(vxPlrTrackVideo, 15), sample));
  EXPECT_TRUE(clip.getMediaInfo(request(vxPlrTrackVideo, 3), sample));
  // Two lookups were made and one line is expected, so the line belongs to the failed one that the
  // next check names.
  EXPECT_EQ(errors.count(ccf + "."), 1u) << errors.text();
  EXPECT_TRUE(errors.has(ccf + ".getMediaInfo({video,0,15,1,1.0})-->fail\n")) << errors.text();
}

TEST_F(ClipFrameInfoTest, PlayersOnManyThreadsShareOneMovie) {
  ASSERT_TRUE(clipMovies().ok);
  // What one player finds, frame by frame.
  std::vector<unsigned long long> expected;
  {
    CClipFile clip(true);
    ASSERT_TRUE(clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
    // Fills the list in the order video then sound for each frame, 24 entries in all. The threads
    // walk it in the same order with a running index.
    for (unsigned f = 0; f < 12; ++f)
      for (VxPlrTrackType type : {vxPlrTrackVideo, vxPlrTrackAudio}) {
        ClipSampleInMovie sample;
        ASSERT_TRUE(clip.getMediaInfo(request(type, f), sample));
        expected.push_back(sample.chunks[0].offset);
      }
  }
  // Each thread plays the clip through a handle of its own, twice over,
  // and finishes every picture.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> players;
  for (int t = 0; t < 4; ++t)
    players.emplace_back([&] {
      // One handle per thread: what is shared is the movie behind the handles, not the handle
      // itself.
      CClipFile clip(true);
      if (!clip.load(clipMovies().mxf.c_str(), true, fileTypeUnknown)) {
        ++mismatches;
        return;
      }
      for (int pass = 0; pass < 2; ++pass)
        for (unsigned f = 0, i = 0; f < 12; ++f)
          for (VxPlrTrackType type : {vxPlrTrackVideo, vxPlrTrackAudio}) {
            ClipSampleInMovie sample;
            VxTimecode tc;
            // The index starts again at 0 on each pass and advances only when the lookup succeeds.
            // After a failure the later comparisons are out of step, so the total does not tell
            // how many frames were wrong; only zero has a meaning.
            if (!clip.getMediaInfo(request(type, f), sample) || sample.chunks[0].offset != expected[i++] ||
                !clip.finishFrameInfo(sample, kNormal, tc))
              ++mismatches;
          }
    });
  // Joining comes before the counter is read, and before the list that the threads refer to goes
  // away.
  for (std::thread& t : players) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ClipSampleRecords, NamesTimecodesAndCopies) {
  EXPECT_STREQ(ClipFileImpl::getName(ClipFileImpl::frameInfo), "getFrameInfo");
  EXPECT_STREQ(ClipFileImpl::getName(ClipFileImpl::mediaInfo), "getMediaInfo");
  EXPECT_STREQ(ClipFileImpl::getName(ClipFileImpl::finishInfo), "finishFrameInfo");
  // A value outside the three known kinds gives a placeholder name and does not index past them.
  EXPECT_STREQ(ClipFileImpl::getName(static_cast<ClipFileImpl::InfoType>(3)), "get?Info");
  VxTimecode invalid;
  EXPECT_TRUE(invalid.IsInvalid());
  EXPECT_EQ(invalid.HighWord(), 0u);

  ClipSampleInMovie sample;
  EXPECT_TRUE(sample.getTimecode().IsInvalid());
  // Hours, minutes, seconds and frames, then no drop-frame, 30 Hz and the user bits. Without
  // drop-frame the text below has no ",df" at its end.
  sample.timecode = MediaTimecode(10, 59, 58, 29, false, FixedPoint<16u>(30), 0x12345678);
  sample.frame = 4;
  sample.blackFrameId = 0x10002;
  VxTcData const tc = sample.getTimecode();
  EXPECT_EQ(VxTcClass(tc).toString().get(), std::string("10:59:58.29"));
  EXPECT_EQ(tc.Userbits(), 0x12345678u);
  ClipSampleInMovie copy(sample);
  EXPECT_EQ(copy.frame, 4);
  EXPECT_EQ(copy.blackFrameId, 0x10002u);
  // A sample that was never given a buffer must not gain one by being copied.
  EXPECT_EQ(copy.buffer, nullptr);
  ClipSampleInMovie assigned;
  assigned = sample;
  EXPECT_EQ(VxTcClass(assigned.getTimecode()).toString().get(), std::string("10:59:58.29"));

  ClipPlayReq const raw(vxPlrTrackAudio, 2, 30, 5, 32768);
  // The count is 1 although the fourth argument is 5, so that argument does not set it. The raw
  // rate has 16 fraction bits: 32768 / 65536 is 0.5.
  EXPECT_EQ(raw.count, 1u);
  EXPECT_EQ(raw.rate.toString().get(), std::string("0.5"));
}

// ---------------------------------------------------------------------------
// Default in and out points.

TEST(ClipDefaultPoints, SetAndReadBack) {
  ASSERT_TRUE(clipMovies().ok);
  struct Case {
    char const* what;
    unsigned first;     // 0: left as it is
    // Given in the clip's own numbering, which begins at the first frame: with a first frame of
    // 100, an in point of 105 is the sixth picture.
    unsigned setIn, setOut;
    unsigned in, out;   // read back
  } const cases[] = {
      {"inside the clip", 0, 5, 10, 5, 10},
      {"from a first frame", 100, 105, 112, 105, 112},
      {"in before the first frame", 100, 50, 114, 100, 114},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new copy, since the first frame and the points are written to the movie and
    // would carry over to the next row.
    MovieCopy copy(clipMovies().mxf, "points.mxf");
    CClipFile clip(false);
    ASSERT_TRUE(clip.load(copy.path.c_str(), false, fileTypeUnknown));
    // Comes before the points are set, because they are interpreted against it: an in point of 50
    // with a first frame of 100 reads back as 100.
    if (c.first) {
      ASSERT_TRUE(clip.setFirstFrame(c.first));
    }
    EXPECT_TRUE(clip.setDefaultIn(c.setIn));
    EXPECT_TRUE(clip.setDefaultOut(c.setOut));
    unsigned in = 0, out = 0;
    EXPECT_TRUE(clip.getDefaultIn(&in));
    EXPECT_TRUE(clip.getDefaultOut(&out));
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(out, c.out);
  }

  // A read-only clip and an empty handle refuse, and say so.
  auto misc = vxtest::DebugValue::withBit(clipFileDebug, clipFileBits::misc);
  CClipFile reader(false);
  // Loaded read-only, so both setters must fail while both getters still work.
  ASSERT_TRUE(reader.load(clipMovies().mxf.c_str(), true, fileTypeUnknown));
  CClipFile empty(false);
  vxtest::LogCapture log;
  EXPECT_FALSE(reader.setDefaultIn(5));
  EXPECT_FALSE(reader.setDefaultOut(10));
  EXPECT_FALSE(empty.setDefaultIn(5));
  EXPECT_FALSE(empty.setDefaultOut(10));
  unsigned in = 9, out = 9;
  EXPECT_TRUE(reader.getDefaultIn(&in));
  EXPECT_TRUE(reader.getDefaultOut(&out));
  // Without stored points the clip runs from 0 to 15, one past its last picture. The starting
  // value of 9 shows that both outputs were really written.
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(out, 15u);
  // The trace prefix carries the serial number of the handle, which tells the messages of the
  // read-only clip from those of the empty one.
  std::string const r = "CCF" + std::to_string(reader.impl().getSerial());
  std::string const e = "CCF" + std::to_string(empty.impl().getSerial());
  EXPECT_TRUE(log.has(r + ".setDefIn(5)-->fail\n")) << log.text();
  EXPECT_TRUE(log.has(r + ".setDefaultOut(10)-->fail\n")) << log.text();
  EXPECT_TRUE(log.has(e + ".setDefIn(5)-->fail\n")) << log.text();
  EXPECT_TRUE(log.has(e + ".setDefaultOut(10)-->fail\n")) << log.text();
}

}  // namespace
