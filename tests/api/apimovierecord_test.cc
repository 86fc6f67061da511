// Recording into a movie: the phases and their refusals, ffmpeg-made
// MPEG-2 frames and PCM sound recorded into a movie with its media files
// beside it and played back by ffprobe, the sizes of AAC frames, frames
// recorded by reference into ffmpeg-made files, and the settings a save
// takes.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/movieimpl.h"
#include "api/vxmovieerror.h"
#include "apimovierec_testutil.h"
#include "apiserver_testutil.h"
#include "media/mediapersist.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;
using apitest::RpcServer;
using apitest::movieProbe;
using apitest::movieSource;
using apitest::wireWord;

namespace {

// Reads the error text from the implementation. Streamed behind an assertion it is evaluated only
// when that assertion fails, after the call under test has run, so it shows that call's text. A
// successful call leaves "OK", for some calls followed by a colon and the answer.
std::string recText(VxMovie& m) { return m.getImpl()->getLastErrorText(); }

// Every open in these tests passes this 0, for new movies and existing ones alike, so no test
// names a file type.
ZiRozidFileType const kRecAnyType = static_cast<ZiRozidFileType>(0);

// An MPEG-2 picture track: chroma, aspect and frame structure by their
// public numbers; GOPs of gop pictures without B pictures.
VxTrackInfo recMpegTrack(uint32_t bitrate, uint32_t rate, uint16_t width, uint16_t height, unsigned vsr,
                         unsigned aspect, unsigned structure, uint32_t gop) {
  // The rate is in hundredths of a hertz: recLongGop passes 5000 for 50 pictures a second, as the
  // shared helpers pass 2500 for 25 Hz video and 4800000 for 48 kHz sound.
  VxTrackInfo t = apitest::movieTrack(1, bitrate, rate, 8, 0);
  t.width = width;
  t.height = height;
  t.vsr = static_cast<VxVideoSampleRatio>(vsr);
  t.aspect = static_cast<VxVideoAspectRatio>(aspect);
  t.frameStructure = static_cast<VxFrameStruct>(structure);
  t.gopLength = gop;
  t.subGopLength = 1;
  return t;
}

// One movie is driven through a table of calls whose order is itself the test, since each step
// depends on the state that the steps before it left. Moving a row changes what the later rows
// should answer.
TEST(ApiMovieRecord, PhasesRefuseWhatComesTooEarlyOrTwice) {
  TempDir dir;
  std::string const path = dir / "phases.mov";
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapEmbedded, kRecAnyType, nullptr), vxMovieErrOk);
  VxTrackInfo pcm = apitest::recordPcm();
  // Once a track exists the record age and trimmed audio settings are refused, even before
  // beginPrecharge. SettingsForTheSaveAndTheirCFunctions shows a new movie without tracks
  // accepting them.
  ASSERT_EQ(movie.createTrack(pcm), vxMovieErrOk) << recText(movie);
  // One sound frame is 1920 samples of 2 channels at 2 bytes each, so 1920 * 2 * 2 = 7680 bytes.
  // At 48 kHz that lasts 40 ms, the length of one 25 Hz picture.
  std::vector<char> bytes(7680, 0);
  VxFrameInfo const frame = apitest::recordFrame(7680, 1920);
  // The same sound frame with the coding number of a partial intra picture. The table expects a
  // PCM track to take it like the other one.
  VxFrameInfo const odd = [] {
    VxFrameInfo f = apitest::recordFrame(7680, 1920);
    f.codingType = static_cast<VxSampleCodingType>(2);
    return f;
  }();
  struct Step {
    char const* what;
    std::function<VxMovieErr()> call;
    VxMovieErr want;
    char const* text;
  };
  // The lambdas capture by reference and run only in the loop below, so building the table calls
  // nothing. Three writes are expected to succeed, two in the precharge and one after beginRecord;
  // the refused ones must add no samples.
  Step const steps[] = {
      {"frame before recording", [&] { return movie.writeFrame(0, frame, bytes.data()); }, vxMovieErrBadState,
       "Bad state: recording has not begun (beginPrecharge or beginRecord)"},
      {"rollout before recording", [&] { return movie.beginRollout(); }, vxMovieErrBadState,
       "Bad state: recording has not begun"},
      {"record age while recording", [&] { return movie.setMaxRecordAge(30); }, vxMovieErrBadState,
       "Bad state: movie has changes to flush or is recording"},
      {"trimmed audio while recording", [&] { return movie.setTrimmedAudio(true); }, vxMovieErrBadState,
       "Bad state: movie has changes to flush or is recording"},
      {"precharge", [&] { return movie.beginPrecharge(); }, vxMovieErrOk, "OK"},
      {"second precharge", [&] { return movie.beginPrecharge(); }, vxMovieErrBadState, "Bad state: recording has begun"},
      {"no track 1", [&] { return movie.writeFrame(1, frame, bytes.data()); }, vxMovieErrInvalidArgument,
       "Invalid argument: trackNum"},
      {"no track -1", [&] { return movie.writeFrame(-1, frame, bytes.data()); }, vxMovieErrInvalidArgument,
       "Invalid argument: trackNum"},
      {"samples without bytes", [&] { return movie.writeFrame(0, frame, nullptr); }, vxMovieErrInvalidArgument,
       "Invalid argument: data"},
      {"a precharge frame", [&] { return movie.writeFrame(0, frame, bytes.data()); }, vxMovieErrOk, "OK"},
      {"a partial intra frame", [&] { return movie.writeFrame(0, odd, bytes.data()); }, vxMovieErrOk, "OK"},
      {"record after precharge", [&] { return movie.beginRecord(); }, vxMovieErrOk, "OK"},
      {"a recorded frame", [&] { return movie.writeFrame(0, frame, bytes.data()); }, vxMovieErrOk, "OK"},
      {"rollout", [&] { return movie.beginRollout(); }, vxMovieErrOk, "OK"},
      {"a new track once recording", [&] { return movie.createTrack(pcm); }, vxMovieErrBadState,
       "Bad state: recording has begun"},
  };
  // EXPECT lets the later steps run after a mismatch. The text has to be read straight after
  // s.call(), because the next call on the movie replaces it.
  for (Step const& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.call(), s.want) << recText(movie);
    EXPECT_EQ(recText(movie), s.text);
  }
  {
    // Two precharge frames ahead of the recorded one.
    MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
    // The writes refused for a bad track number or missing data are not counted here. The hold
    // ends with this block, so it is gone before close() runs.
    EXPECT_EQ(static_cast<MediaObj const*>(obj.get())->getTrack(0u)->getPrecharge(), 2u);
  }
  // The movie is closed before ffprobe reads it. For PCM in a QuickTime file nb_frames counts
  // samples, not writeFrame calls, and the two precharge frames are among them.
  EXPECT_EQ(movie.close(), vxMovieErrOk);
  // Three frames of 1920 stereo 16-bit samples each.
  EXPECT_EQ(movieProbe(path, "-show_entries stream=nb_frames"), "5760");
}

// Records 50 pictures of precharge and 10 after it, each with its sound, then checks the result
// three ways: through the movie object while it records, through the media files beside the movie,
// and by reading frames back after a reopen.
TEST(ApiMovieRecord, RecordedMpegAndPcmPlayInFfprobe) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // With -g 1 each picture is intra coded, which matches the GOP length of 1 that recordMpeg()
  // declares. At 25 Hz, 2.4 seconds give the 60 packets asserted below.
  std::string const src = movieSource(dir, "src.m2v",
                                    "-f lavfi -i testsrc=size=720x576:rate=25 -t 2.4 -c:v mpeg2video -g 1 -b:v 4M "
                                    "-pix_fmt yuv420p -threads 1 -f mpeg2video");
  std::vector<apitest::StreamPacket> const packets = apitest::streamPackets(src, "v:0");
  ASSERT_EQ(packets.size(), 60u);
  // The packet positions from ffprobe are byte offsets in this file, so a substr at pos with the
  // packet's size cuts out exactly one coded picture.
  std::string const es = readFile(src);
  std::string const path = dir / "take.mxf";
  unsigned const prechargeFrames = 50;
  unsigned const kPartialFrame = 20;
  {
    VxMovie movie;
    ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapDiscrete, kRecAnyType, nullptr), vxMovieErrOk)
        << recText(movie);
    VxTrackInfo video = apitest::recordMpeg(), sound = apitest::recordPcm();
    ASSERT_EQ(movie.createTrack(video), vxMovieErrOk) << recText(movie);
    ASSERT_EQ(movie.createTrack(sound), vxMovieErrOk) << recText(movie);
    ASSERT_EQ(movie.beginPrecharge(), vxMovieErrOk) << recText(movie);
    std::vector<char> tone(7680);
    // The cast keeps the low byte of i * 7. Because 7 is odd, the pattern passes through all 256
    // byte values before it repeats.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<char>(i * 7);
    // Each pass writes one picture and one sound frame, both 40 ms long, so the two tracks stay
    // equally long and have the same precharge count when recording begins.
    for (unsigned n = 0; n < packets.size(); ++n) {
      // beginRecord comes before picture 50 is written, so pictures 0 to 49 are the precharge and
      // picture 50 is the first recorded one.
      if (n == prechargeFrames) {
        ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << recText(movie);
        MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
        for (unsigned t = 0; t < obj->getNumTracks(); ++t)
          EXPECT_EQ(static_cast<MediaObj const*>(obj.get())->getTrack(t)->getPrecharge(), prechargeFrames) << t;
      }
      std::string picture = es.substr(packets[n].pos, packets[n].size);
      VxFrameInfo info = apitest::recordFrame(packets[n].size, 1);
      // One picture is declared a partial intra picture.
      if (n == kPartialFrame) info.codingType = static_cast<VxSampleCodingType>(2);
      ASSERT_EQ(movie.writeFrame(0, info, picture.data()), vxMovieErrOk) << recText(movie);
      ASSERT_EQ(movie.writeFrame(1, apitest::recordFrame(7680, 1920), tone.data()), vxMovieErrOk) << recText(movie);
    }
    {
      // It went in as an I picture, as its neighbours did.
      MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
      // Asked before close(), for picture 20 and its neighbour 19. In this track with a GOP length
      // of 1 the partial mark is not kept, whereas PartialIntraPicturesReadBackAsRecorded expects
      // it to survive in GOPs of 12.
      MediaClipDesc const* clip = static_cast<MediaObj const*>(obj.get())->getTrack(0u)->getClip(0);
      ASSERT_NE(clip, nullptr);
      for (unsigned n : {kPartialFrame - 1, kPartialFrame}) {
        MediaSampleInMovie where;
        OpResult r;
        ASSERT_TRUE(clip->getFrameInfo(MediaPlayReq(n, 1, MediaAgent(), false), where, r)) << textOf(r);
        EXPECT_EQ(where.info.getEncoding(), codingI) << n;
      }
    }
    EXPECT_EQ(movie.close(), vxMovieErrOk) << recText(movie);
  }
  {
    // Frame numbers count from the first frame after the precharge.
    VxMovie movie;
    // The writing movie was closed and went out of scope with its block, so this reopen reads what
    // the recording left on disk.
    ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRecAnyType, nullptr), vxMovieErrOk)
        << recText(movie);
    int first = 0;
    ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk) << recText(movie);
    for (unsigned k : {0u, 7u}) {
      apitest::StreamPacket const& p = packets[k + prechargeFrames];
      std::vector<char> bytes(p.size);
      // This form of readFrame fills the caller's buffer, and size carries the buffer's length in.
      // With k = 7 the picture expected is packet 57 of the source.
      int size = static_cast<int>(bytes.size());
      ASSERT_EQ(movie.readFrame(0, first + static_cast<int>(k), bytes.data(), &size), vxMovieErrOk) << recText(movie);
      // Comparing inside EXPECT_TRUE keeps the binary picture data out of the failure message; k
      // tells which picture differed.
      EXPECT_TRUE(std::string(bytes.data(), bytes.size()) == es.substr(p.pos, p.size)) << k;
    }
  }
  std::string const listing = run("ls -R '" + dir.path() + "'");
  // The media files take the movie's base name and a number that starts at 1, so track 0 lies in
  // take_1.m2v and track 1 in take_2.wav.
  std::string const m2v = dir / "media.dir/take_1.m2v";
  std::string const wav = dir / "media.dir/take_2.wav";
  ASSERT_TRUE(fileExists(m2v)) << listing;
  ASSERT_TRUE(fileExists(wav)) << listing;
  // The media files keep the precharge that the movie's own frame numbers skip: 60 pictures here,
  // and 60 * 1920 = 115200 samples in the WAV below.
  EXPECT_EQ(movieProbe(m2v, "-count_frames -show_entries stream=codec_name,width,height,nb_read_frames"),
            "mpeg2video,720,576,60");
  EXPECT_EQ(frameHashes(m2v, "v"), frameHashes(src, "v"));
  // 1920 samples for each 7680-byte stereo 16-bit frame.
  EXPECT_EQ(movieProbe(wav, "-show_entries stream=codec_name,channels,duration_ts"), "pcm_s16le,2,115200");
  // Read back, the movie starts after its precharge: its first frame is
  // the first picture recorded after beginRecord.
  run("touch -d '-1 hour' '" + path + "'");
  // The movie was just dated an hour back, so this open sees a finished file rather than one that
  // may still be growing.
  VxMovie played;
  ASSERT_EQ(played.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRecAnyType, nullptr), vxMovieErrOk)
      << recText(played);
  int first = -1;
  ASSERT_EQ(played.getFirstFrame(first), vxMovieErrOk);
  for (unsigned k : {0u, 1u, 9u}) {
    SCOPED_TRACE(k);
    int size = 0;
    // This form of readFrame returns a pointer to the bytes and sets size. The test does not free
    // them, and it copies them into a string before the next read.
    char const* bytes = played.readFrame(0, first + static_cast<int>(k), &size);
    ASSERT_NE(bytes, nullptr) << recText(played);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)),
              es.substr(packets[prechargeFrames + k].pos, packets[prechargeFrames + k].size));
  }
}

// The size a WAV file's "data" chunk states and the bytes the file holds
// behind that chunk's header; both -1 when the chunk is not found.
std::pair<long long, long long> recWavDataSizes(std::string const& bytes) {
  // Reads four bytes, lowest first: i runs from 3 down to 0, so the byte at at + 3 ends up
  // highest. The bytes 00 b4 00 00 give 0xb400 = 46080. The cast to unsigned char stops bytes of
  // 0x80 and above from being sign-extended. The caller must make sure that four bytes remain.
  auto le32 = [&](size_t at) {
    unsigned long long v = 0;
    for (size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // A RIFF file opens with 12 bytes: the id, a size and the form type. Only the id is checked
  // here, and the chunks are walked from offset 12.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return {-1, -1};
  for (size_t at = 12; at + 8 <= bytes.size();) {
    unsigned long long const size = le32(at + 4);
    // The stated size is returned unchecked beside the count of bytes up to the end of the file.
    // The two agree only when the size is right and no other chunk follows the data.
    if (bytes.compare(at, 4, "data") == 0)
      return {static_cast<long long>(size), static_cast<long long>(bytes.size() - (at + 8))};
    // A chunk that states more bytes than remain ends the walk, and the result is -1 for both. The
    // loop condition guarantees at + 8 <= bytes.size(), so the subtraction cannot wrap.
    if (size > bytes.size() - (at + 8)) break;
    // RIFF chunks are padded to an even length and the pad byte is not part of the stated size. A
    // chunk of 17 bytes therefore advances by 8 + 17 + 1 = 26, one of 16 by 24.
    at += 8 + size + (size & 1);
  }
  return {-1, -1};
}

// Sound recorded into a QuickTime movie whose media is kept discrete: each
// file the recording leaves states only what it holds (a WAV's data size
// is the bytes behind its header), none is left empty, and the movie plays
// its sound from them, byte for byte as written.
TEST(ApiMovieRecord, DiscreteSoundOfAQuickTimeMovieLiesInTheFilesThatClaimIt) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const path = dir / "take.mov";
  // Collects the frames in the order written, 6 * 7680 = 46080 bytes in the end, to compare with
  // both the WAV's data and the sound ffmpeg decodes.
  std::string written;
  {
    VxMovie movie;
    ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapDiscrete, kRecAnyType, nullptr), vxMovieErrOk)
        << recText(movie);
    VxTrackInfo sound = apitest::recordPcm();
    ASSERT_EQ(movie.createTrack(sound), vxMovieErrOk) << recText(movie);
    ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << recText(movie);
    for (unsigned n = 0; n < 6; ++n) {
      std::string frame(7680, '\0');
      // The n * 13 term shifts the pattern for each frame, so the first bytes are 0, 13, 26 and so
      // on. A frame lost, repeated or out of order then shows up in the byte comparison.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>((i * 7 + n * 13) & 0xff);
      ASSERT_EQ(movie.writeFrame(0, apitest::recordFrame(7680, 1920), frame.data()), vxMovieErrOk) << recText(movie);
      written += frame;
    }
    EXPECT_EQ(movie.close(), vxMovieErrOk) << recText(movie);
  }
  std::string const listing = run("cd '" + dir.path() + "' && find . -type f | sort");
  EXPECT_EQ(run("find '" + dir.path() + "' -type f -empty"), "") << listing;
  unsigned wavs = 0;
  std::string sound;
  // Walks the listing line by line. A last line without a line end is taken up to the end of the
  // text, so the loop works whether or not the output ends in one.
  for (size_t at = 0, end; at < listing.size(); at = end + 1) {
    end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string const name = listing.substr(at, end - at);
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0) continue;
    ++wavs;
    std::string const file = dir.path() + "/" + name;
    std::string const bytes = readFile(file);
    std::pair<long long, long long> const sizes = recWavDataSizes(bytes);
    // A negative count means that recWavDataSizes found no data chunk. Without this check a pair
    // of -1 would pass the equality test that follows.
    EXPECT_GE(sizes.second, 0) << name;
    EXPECT_EQ(sizes.first, sizes.second) << name << " claims other data than it holds";
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "' 2>&1"), "pcm_s16le\n")
        << name;
    // The data is the tail of the file, as sizes.second counts to its end. The guard matters for
    // -1 as well as for 0: cast to size_t, -1 would put the start past the end and substr would
    // throw.
    if (sizes.second > 0) sound += bytes.substr(bytes.size() - static_cast<size_t>(sizes.second));
  }
  EXPECT_EQ(wavs, 1u) << listing;
  EXPECT_TRUE(sound == written) << "the WAV holds the sound written: " << sound.size() << " bytes";
  // The option -enable_drefs 1 lets ffmpeg's QuickTime reader open the media files that the movie
  // refers to. The fields come back in ffprobe's own order, the sample rate before the channels,
  // whatever order they were asked for in.
  EXPECT_EQ(movieProbe(path, "-enable_drefs 1 -show_entries stream=codec_name,channels,sample_rate"),
            "pcm_s16le,48000,2");
  // The command is run twice. The first run captures the error output, which must be empty; the
  // second drops it, so that only raw samples reach the comparison.
  std::string const decode = "ffmpeg -nostdin -v error -enable_drefs 1 -i '" + path + "' -map 0:a:0 ";
  EXPECT_EQ(run(decode + "-f null - 2>&1"), "");
  EXPECT_TRUE(run(decode + "-f s16le - 2>/dev/null") == written) << "the movie plays the sound written";
}

// The lengths of the ADTS frames at the start of bytes.
std::vector<unsigned> recAdtsLengths(std::string const& bytes, unsigned count) {
  std::vector<unsigned> out;
  // An ADTS header takes at least 7 bytes, so the walk stops when fewer remain. The result can be
  // shorter than count, which the caller has to check.
  for (size_t at = 0; out.size() < count && at + 7 <= bytes.size();) {
    unsigned char const* b = reinterpret_cast<unsigned char const*>(bytes.data()) + at;
    // The frame length has 13 bits: the low two of byte 3, all of byte 4 and the top three of byte
    // 5. For instance 0, 0x2e and binary 011 give 46 * 8 + 3 = 371. The length includes the
    // header.
    unsigned const len = ((b[3] & 3u) << 11) | (b[4] << 3) | (b[5] >> 5);
    // A length below that of the header cannot be a frame. A length of 0 would also keep at in
    // place and add the same entry until count was reached.
    if (len < 7) break;
    out.push_back(len);
    at += len;
  }
  return out;
}

// Each case writes one AAC frame record to a new movie. Accepted records are judged by the packet
// sizes ffprobe finds in the closed file, refused ones by their error text.
TEST(ApiMovieRecord, AacFramesAreSizedByTheirRunsOrHeaders) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const src = movieSource(dir, "src.aac", "-f lavfi -i sine=sample_rate=48000 -t 1 -c:a aac -ac 2 -f adts");
  std::string const adts = readFile(src);
  std::vector<unsigned> const len = recAdtsLengths(adts, 3);
  ASSERT_EQ(len.size(), 3u);
  // The first two ADTS frames, headers included, lie back to back as one record of two samples;
  // the third stands alone for the single-sample case.
  std::string const two = adts.substr(0, len[0] + len[1]);
  std::string const one = adts.substr(len[0] + len[1], len[2]);
  struct Case {
    char const* what;
    unsigned samples, chunks;
    unsigned long long offset1;   // after offset0 = 1000
    bool withData;
    VxMovieErr want;
    char const* text;
    std::vector<unsigned> sizes;  // of the samples recorded, without their headers
  };
  // A second run is contiguous when it starts at 1000 + len[0], right where the first one ends;
  // 1001 + len[0] leaves a gap of one byte and is refused. With no runs the lengths come from the
  // ADTS headers. The expected sizes are 7 less because the headers are not stored.
  Case const cases[] = {
      {"two contiguous runs", 2, 2, 1000 + len[0], true, vxMovieErrOk, "OK", {len[0] - 7, len[1] - 7}},
      {"runs with a gap", 2, 2, 1001 + len[0], true, vxMovieErrInvalidArgument, "Invalid argument: info.nChunks", {}},
      {"sizes from the headers", 2, 0, 0, true, vxMovieErrOk, "OK", {len[0] - 7, len[1] - 7}},
      {"three runs", 2, 3, 0, true, vxMovieErrInvalidArgument, "Invalid argument: info.nChunks", {}},
      {"one frame", 1, 1, 0, true, vxMovieErrOk, "OK", {len[2] - 7}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // c is a reference into the array, so &c - cases is its index and each case gets a file of its
    // own: aac0.mov, aac1.mov and so on.
    std::string const path = dir / ("aac" + std::to_string(&c - cases) + ".mov");
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapEmbedded, kRecAnyType, nullptr), vxMovieErrOk);
      // An AAC frame holds 1024 samples, so 48 kHz sound has 48000 / 1024 = 46.875 frames a
      // second. In hundredths, cut to a whole number, that is 4687.
      VxTrackInfo aac = apitest::movieTrack(4, 128000, 4687, 16, 2);
      aac.audioFormat = static_cast<VxAudioFormat>(5);
      ASSERT_EQ(movie.createTrack(aac), vxMovieErrOk) << recText(movie);
      ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << recText(movie);
      std::string bytes = c.samples == 1 ? one : two;
      VxFrameInfo f = apitest::recordFrame(static_cast<unsigned>(bytes.size()), c.samples);
      f.nChunks = c.chunks;
      f.offset0 = 1000;
      // The single-sample case also says len[0] here although its bytes are len[2] long. Its
      // expected size of len[2] - 7 shows that the run's size does not decide there.
      f.size0 = len[0];
      f.offset1 = c.offset1;
      f.size1 = len[1];
      EXPECT_EQ(movie.writeFrame(0, f, bytes.data()), c.want) << recText(movie);
      EXPECT_EQ(recText(movie), c.text);
      EXPECT_EQ(movie.close(), vxMovieErrOk) << recText(movie);
    }
    // The refused cases recorded no samples, so there are no packet sizes to compare. They still
    // had to close without an error.
    if (c.sizes.empty()) continue;
    std::vector<unsigned> sizes;
    for (apitest::StreamPacket const& p : apitest::streamPackets(path, "a:0")) sizes.push_back(p.size);
    EXPECT_EQ(sizes, c.sizes);
  }
}

// The frames carry no bytes, only a media id and a place in that file. A change of media file
// within the track has to start a new clip, while a refused frame must leave the clip count as it
// was.
TEST(ApiMovieRecord, FramesByReferenceStartAClipPerMediaFile) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const a = movieSource(dir, "a.wav", "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a pcm_s16le");
  std::string const b = movieSource(dir, "b.wav", "-f lavfi -i sine=sample_rate=44100 -t 1 -ac 2 -c:a pcm_s16le");
  std::vector<apitest::StreamPacket> const pa = apitest::streamPackets(a, "a:0");
  ASSERT_FALSE(pa.empty());
  std::string const path = dir / "ref.mov";
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapReferenced, kRecAnyType, nullptr), vxMovieErrOk);
  // The one-argument form leaves the state; the other marks the movie as
  // recording.
  unsigned long long const idA = movie.addReferencedMedia(a.c_str());
  // This form returns the id itself, and 0 is its failure value. The text it leaves repeats the id
  // behind the status.
  ASSERT_NE(idA, 0u) << recText(movie);
  EXPECT_EQ(recText(movie), "OK: " + std::to_string(idA));
  EXPECT_EQ(movie.getImpl()->changeState, 0u);
  unsigned long long idB = 0;
  ASSERT_EQ(movie.addReferencedMedia(b.c_str(), idB), vxMovieErrOk) << recText(movie);
  EXPECT_NE(idB, idA);
  EXPECT_EQ(movie.getImpl()->changeState, 3u);
  VxTrackInfo pcm = apitest::recordPcm();
  ASSERT_EQ(movie.createTrack(pcm), vxMovieErrOk) << recText(movie);
  ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << recText(movie);
  std::vector<char> bytes(7680, 0);
  // Describes one sound frame as a single run of 7680 bytes at offset in the media file id. The
  // run's size equals the record's size.
  auto at = [&](unsigned long long id, unsigned long long offset) {
    VxFrameInfo f = apitest::recordFrame(7680, 1920);
    f.mediaId = id;
    f.nChunks = 1;
    f.offset0 = offset;
    f.size0 = 7680;
    return f;
  };
  // Takes the hold anew for each count and lets it go on return, so no hold is kept across the
  // writeFrame calls.
  auto clips = [&] {
    MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
    return static_cast<MediaObj const*>(obj.get())->getTrack(0u)->getNumClips();
  };
  struct Step {
    char const* what;
    VxFrameInfo info;
    bool withData;
    VxMovieErr want;
    char const* text;
    unsigned clipsAfter;
  };
  // clipsAfter is a running total, so the order of the rows matters. The first row differs from
  // the third only in passing bytes along, which a frame by reference must not do.
  Step const steps[] = {
      {"bytes by reference", at(idA, pa[0].pos), true, vxMovieErrInvalidArgument, "Invalid argument: data", 0},
      {"an id without a file", at(99, 0), false, vxMovieErrInvalidArgument, "Invalid argument: info.mediaId", 0},
      {"first frame of a", at(idA, pa[0].pos), false, vxMovieErrOk, "OK", 1},
      // Sound of another rate matches the track all the same.
      {"a frame of b (another rate)", at(idB, 44), false, vxMovieErrOk, "OK", 2},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(movie.writeFrame(0, s.info, s.withData ? bytes.data() : nullptr), s.want) << recText(movie);
    EXPECT_EQ(recText(movie), s.text);
    EXPECT_EQ(clips(), s.clipsAfter);
  }
  EXPECT_EQ(movie.close(), vxMovieErrOk) << recText(movie);
}

// The bytes of every file under a folder, by path.
std::map<std::string, std::string> recFilesUnder(std::string const& folder) {
  // Keeps whole contents by path, so comparing two such maps finds a file that has vanished as
  // well as one whose bytes have changed.
  std::map<std::string, std::string> out;
  for (std::string const& f : linesOf(run("find '" + folder + "' -type f 2>&1")))
    if (!f.empty()) out[f] = readFile(f);
  return out;
}

// A referenced movie records frames that lie in ffmpeg-made files the host
// named: MPEG-2 pictures from one file, or from two in turn, or DV frames
// from a raw DV file, and PCM sound from a WAV file. The pictures make one
// clip per file and the sound one clip; every frame reads back from where it lies, ffmpeg plays the
// movie (it follows one file per track), and no file the writer did not
// make changes.
TEST(ApiMovieRecord, ByReferenceTheMovieIndexesTheHostsEssence) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* name;
    bool twoFiles;  // the pictures switch files after the sixth
    bool refused;   // the file lays out its header before the frames come
    bool dv;        // DV frames, not MPEG-2 pictures
  } const cases[] = {{"one.mov", false, false, false},
                     {"two.mov", true, false, false},
                     {"one.mxf", false, true, false},
                     {"dv.mov", false, false, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string const args = c.dv ? "-c:v dvvideo -aspect 4:3 -pix_fmt yuv420p -threads 1 -f dv"
                                  : "-c:v mpeg2video -g 1 -b:v 4M -aspect 4:3 -pix_fmt yuv420p -threads 1 -f mpeg2video";
    std::string const suffix = c.dv ? ".dv" : ".m2v";
    // The two sources show different test patterns and hold 6 and 4 pictures, so a picture read
    // from the wrong file does not match.
    std::string const a = movieSource(dir, "a" + suffix, "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 6 " + args);
    std::string const b = movieSource(dir, "b" + suffix, "-f lavfi -i smptebars=size=720x576:rate=25 -frames:v 4 " + args);
    // At 48 kHz, 0.4 seconds are 19200 samples or 76800 bytes, exactly the ten sound frames that
    // the case with two picture files needs.
    std::string const wav = movieSource(dir, "tone.wav", "-f lavfi -i sine=sample_rate=48000:duration=0.4 -ac 2 "
                                                         "-c:a pcm_s16le");
    std::vector<apitest::StreamPacket> const pa = apitest::streamPackets(a, "v:0"), pb = apitest::streamPackets(b, "v:0"), pw = apitest::streamPackets(wav, "a:0");
    ASSERT_EQ(pa.size(), 6u);
    ASSERT_EQ(pb.size(), 4u);
    ASSERT_FALSE(pw.empty());
    // Frame n of the pictures: its file and where it lies there.
    unsigned const frames = c.twoFiles ? 10 : 6, soundBytes = 7680;
    // Pictures 0 to 5 lie in a, later ones in b: picture 7 is pb[1]. The cases with one picture
    // file stop after six, so they never reach b.
    auto picture = [&](unsigned n) {
      return n < pa.size() ? std::make_pair(a, pa[n]) : std::make_pair(b, pb[n - pa.size()]);
    };
    unsigned long long const soundStart = pw[0].pos;
    // substr shortens its result silently when the file holds too little, which is why the length
    // is asserted next. Six frames are 46080 bytes.
    std::string const pcm = readFile(wav).substr(soundStart, frames * soundBytes);
    ASSERT_EQ(pcm.size(), frames * soundBytes);
    // Taken before the movie is opened for creation, so it lists only the host's files. Taken
    // later, it could include files that the recording itself changes.
    std::map<std::string, std::string> const before = recFilesUnder(dir.path());
    std::string const path = dir / c.name;
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapReferenced, kRecAnyType, nullptr), vxMovieErrOk)
          << recText(movie);
      std::map<std::string, unsigned long long> ids;
      // ids[f] creates the entry, and the call fills it in through the reference. All three files
      // are named to the movie, b included, even where no frame comes from it.
      for (std::string const& f : {a, b, wav})
        ASSERT_EQ(movie.addReferencedMedia(f.c_str(), ids[f]), vxMovieErrOk) << recText(movie);
      VxTrackInfo video = apitest::recordMpeg(), sound = apitest::recordPcm();
      // ffmpeg codes the MPEG-2 pictures progressive; DV frames are
      // interlaced 25 Mbit/s 4:2:0 ones.
      video.frameStructure = static_cast<VxFrameStruct>(2);
      if (c.dv) {
        video.type = static_cast<ZiRozidType>(6);
        video.bitrate = 25000000;
        video.frameStructure = static_cast<VxFrameStruct>(1);
      }
      // The refusal has to come from createTrack and again from beginRecord, with the same text,
      // and closing must still succeed. The continue then leaves out the recording and playback
      // checks, since there is no movie to read.
      if (c.refused) {
        std::string const why = "Operation not supported: mxf movies are not recorded by reference: the header is "
                                "made when recording begins, before the frames name their media files";
        EXPECT_EQ(movie.createTrack(video), vxMovieErrNotSupported);
        EXPECT_EQ(recText(movie), why);
        EXPECT_EQ(movie.beginRecord(), vxMovieErrNotSupported);
        EXPECT_EQ(recText(movie), why);
        EXPECT_EQ(movie.close(), vxMovieErrOk) << recText(movie);
        for (auto const& [file, bytes] : before) EXPECT_TRUE(readFile(file) == bytes) << file << " changed";
        continue;
      }
      ASSERT_EQ(movie.createTrack(video), vxMovieErrOk) << recText(movie);
      ASSERT_EQ(movie.createTrack(sound), vxMovieErrOk) << recText(movie);
      ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << recText(movie);
      for (unsigned n = 0; n < frames; ++n) {
        auto const [file, p] = picture(n);
        VxFrameInfo f = apitest::recordFrame(p.size, 1);
        f.mediaId = ids[file];
        f.nChunks = 1;
        f.offset0 = p.pos;
        f.size0 = p.size;
        ASSERT_EQ(movie.writeFrame(0, f, nullptr), vxMovieErrOk) << n << ": " << recText(movie);
        VxFrameInfo s = apitest::recordFrame(soundBytes, 1920);
        s.mediaId = ids[wav];
        s.nChunks = 1;
        // Sound frame n starts n * 7680 bytes behind the WAV's first sample: frame 3 lies at
        // soundStart + 23040.
        s.offset0 = soundStart + n * soundBytes;
        s.size0 = soundBytes;
        ASSERT_EQ(movie.writeFrame(1, s, nullptr), vxMovieErrOk) << n << ": " << recText(movie);
      }
      {
        MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
        MediaObj const& o = *obj.get();
        // Ten pictures from two files give two clips and six from one file give one. The sound
        // stays in a single clip because its frames follow each other in one file.
        EXPECT_EQ(o.getTrack(0u)->getNumClips(), c.twoFiles ? 2u : 1u);
        EXPECT_EQ(o.getTrack(1u)->getNumClips(), 1u);
      }
      EXPECT_EQ(movie.close(), vxMovieErrOk) << recText(movie);
    }
    // Nothing the writer did not make has changed.
    std::map<std::string, std::string> const after = recFilesUnder(dir.path());
    // Only the files listed beforehand are checked, so the movie and whatever else the recording
    // adds may appear in after.
    for (auto const& [file, bytes] : before) {
      auto const now = after.find(file);
      ASSERT_NE(now, after.end()) << file;
      EXPECT_TRUE(now->second == bytes) << file << " changed";
    }
    // Each picture reads back from where it lies.
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRecAnyType, nullptr), vxMovieErrOk)
          << recText(movie);
      int first = 0;
      ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk) << recText(movie);
      for (unsigned n = 0; n < frames; ++n) {
        SCOPED_TRACE(n);
        auto const [file, p] = picture(n);
        VxFrameInfo info;
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        ASSERT_EQ(movie.getFrameInfo(0, first + static_cast<int>(n), info), vxMovieErrOk) << recText(movie);
        // The media id is turned back into a path, which must be the host's own file. A null
        // answer becomes an empty string, because a std::string must not be built from null.
        char const* where = movie.getPath(info.mediaId);
        EXPECT_EQ(std::string(where ? where : ""), file);
        // The offsets count within the host's file, not the movie, so they must equal those given
        // when the frame was recorded.
        EXPECT_EQ(info.offset0, p.pos);
        EXPECT_EQ(info.size0, p.size);
        std::vector<char> bytes(p.size);
        int size = static_cast<int>(bytes.size());
        ASSERT_EQ(movie.readFrame(0, first + static_cast<int>(n), bytes.data(), &size), vxMovieErrOk)
            << recText(movie);
        EXPECT_TRUE(std::string(bytes.data(), bytes.size()) == readFile(file).substr(p.pos, p.size));
      }
      if (c.twoFiles) {
        // Read only, with its three media files beside the movie's own: its
        // media are not renamed with it, and nothing moves.
        std::string const renamed = dir / "renamed.mov";
        EXPECT_EQ(movie.rename(renamed.c_str(), true), vxMovieErrBadState);
        EXPECT_EQ(recText(movie), "Bad state: can't write");
        EXPECT_TRUE(fileExists(path));
        EXPECT_FALSE(fileExists(renamed));
      }
    }
    if (c.twoFiles) continue;
    // ffmpeg plays the pictures and the sound from where they lie.
    std::string want;
    // Builds the lines ffprobe prints, the size before the position as streamPackets also reads
    // them. A match means that the movie's packets lie at the same offsets as in a.
    for (apitest::StreamPacket const& p : pa) want += std::to_string(p.size) + "," + std::to_string(p.pos) + "\n";
    EXPECT_EQ(run("ffprobe -v error -enable_drefs 1 -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 '" +
                  path + "' 2>&1"),
              want);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -enable_drefs 1 -i '" + path + "' -f null - 2>&1"), "");
    EXPECT_TRUE(run("ffmpeg -nostdin -v error -enable_drefs 1 -i '" + path + "' -map 0:a -f s16le - 2>/dev/null") ==
                pcm);
  }
}

// 720p50 4:2:2, 16:9, at 50 Mbit/s in GOPs of 12.
VxTrackInfo recLongGop() { return recMpegTrack(50000000, 5000, 1280, 720, 3, 2, 2, 12); }

// An I picture recorded as a partial intra picture reads back as one from
// the file: the MXF index entry and the QuickTime partial sync table keep
// it apart from the intra pictures that start a GOP. Frame numbers count
// from the first picture after the five of the precharge, which come
// before it, up to the rollout; the movie plays in ffmpeg.
TEST(ApiMovieRecord, PartialIntraPicturesReadBackAsRecorded) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // With -g 12 and no B pictures the 24 pictures form two GOPs, whose intra pictures are numbers 0
  // and 12.
  std::string const src = movieSource(dir, "gop.m2v",
                                    "-f lavfi -i testsrc=size=1280x720:rate=50 -frames:v 24 -c:v mpeg2video "
                                    "-pix_fmt yuv422p -b:v 50M -g 12 -bf 0 -threads 1 -f mpeg2video");
  std::string const es = readFile(src);
  std::vector<std::string> const flags =
      linesOf(run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + src + "' 2>&1"));
  std::vector<apitest::StreamPacket> const packets = apitest::streamPackets(src, "v:0");
  ASSERT_EQ(packets.size(), 24u);
  ASSERT_GE(flags.size(), 24u);
  unsigned const kPartial = 12, kPrecharge = 5;
  // The flags of a key picture start with K. Picture 12 has to be one, since it is the picture
  // that will be declared partial intra.
  ASSERT_EQ(flags[kPartial][0], 'K');
  // ffmpeg plays every picture of the MXF file, and the QuickTime movie
  // from its precharge to its rollout, which its edit leaves out.
  struct Case {
    char const* name;
    // The MXF file plays all 24 pictures. The QuickTime movie plays 24 - 5 - 1 = 18, without the
    // five of the precharge and the one of the rollout.
    char const* played;
  } const cases[] = {{"gop.mxf", "mpeg2video,24"}, {"gop.mov", "mpeg2video,18"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const path = dir / c.name;
    std::vector<unsigned> written;
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapEmbedded, kRecAnyType, nullptr), vxMovieErrOk);
      VxTrackInfo video = recLongGop();
      ASSERT_EQ(movie.createTrack(video), vxMovieErrOk) << recText(movie);
      ASSERT_EQ(movie.beginPrecharge(), vxMovieErrOk) << recText(movie);
      for (unsigned n = 0; n < packets.size(); ++n) {
        if (n == kPrecharge) {
          ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << recText(movie);
        }
        std::string picture = es.substr(packets[n].pos, packets[n].size);
        VxFrameInfo info = apitest::recordFrame(packets[n].size, 1);
        // Gives 1 for an intra picture, 2 for the one declared partial and 3 for the rest. Picture
        // 0 gets 1, pictures 1 to 11 get 3, picture 12 gets 2 and pictures 13 to 23 get 3.
        unsigned const coding = flags[n][0] != 'K' ? 3 : n == kPartial ? 2 : 1;
        info.codingType = static_cast<VxSampleCodingType>(coding);
        written.push_back(coding);
        ASSERT_EQ(movie.writeFrame(0, info, picture.data()), vxMovieErrOk) << n << ": " << recText(movie);
      }
      EXPECT_EQ(movie.close(), vxMovieErrOk) << recText(movie);
    }
    EXPECT_EQ(movieProbe(path, "-count_frames -show_entries stream=codec_name,nb_read_frames"), c.played);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1"), "");
    VxMovie movie;
    ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRecAnyType, nullptr), vxMovieErrOk)
        << recText(movie);
    int first = 0;
    ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk) << recText(movie);
    // The last picture is the rollout a long-GOP recording keeps; the
    // precharge pictures come before the first frame.
    written.pop_back();
    std::vector<unsigned> read;
    for (unsigned n = 0; n < written.size(); ++n) {
      // Pictures of the precharge are asked for by numbers below the first frame: n = 0 is first -
      // 5 and n = 5 is first itself. The casts to int keep the subtraction signed.
      int const frame = first + static_cast<int>(n) - static_cast<int>(kPrecharge);
      VxFrameInfo info;
      std::memset(static_cast<void*>(&info), 0, sizeof info);
      ASSERT_EQ(movie.getFrameInfo(0, frame, info), vxMovieErrOk) << n << ": " << recText(movie);
      read.push_back(static_cast<unsigned>(info.codingType));
      EXPECT_EQ(info.size, packets[n].size) << n;
    }
    EXPECT_EQ(read, written);
    VxFrameInfo info;
    // After the pop, written holds 23 entries, so this asks for first + 18. The recorded frames
    // run from first to first + 17, and the rollout picture behind them must be refused.
    EXPECT_EQ(movie.getFrameInfo(0, first + static_cast<int>(written.size() - kPrecharge), info),
              vxMovieErrInvalidArgument);
    EXPECT_EQ(recText(movie), "Invalid argument: frameNum");
  }
}

TEST(ApiMovieRecord, SettingsForTheSaveAndTheirCFunctions) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const src = movieSource(dir, "tone.wav", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le");
  VxMovieHandle const h = vxMovieCreate(nullptr);
  // Nothing open: the getters answer their failure values.
  EXPECT_EQ(vxMovieGetMaxRecordAge(h), 0xFFFFFFFFu);
  EXPECT_EQ(vxMovieGetLastErrorCode(h), vxMovieErrBadState);
  EXPECT_FALSE(vxMovieGetTrimmedAudio(h));
  // The getter's false could also be a real answer. The text tells them apart, with the status
  // before the colon and the answer behind it.
  EXPECT_EQ(std::string(vxMovieGetLastErrorString(h)), "Bad state: false");
  // A movie being created, with nothing changed yet, takes both settings.
  std::string const made = dir / "new.mov";
  ASSERT_EQ(vxMovieOpen(h, made.c_str(), vxAccessCreate, vxWrapEmbedded, kRecAnyType, nullptr), vxMovieErrOk);
  EXPECT_EQ(vxMovieGetMaxRecordAge(h), 20u);
  // 9 seconds are refused and 10 accepted, so the lower limit lies at 10. A newly opened movie
  // answers 20.
  EXPECT_EQ(vxMovieSetMaxRecordAge(h, 9), vxMovieErrInvalidArgument);
  EXPECT_EQ(std::string(vxMovieGetLastErrorString(h)), "Invalid argument: seconds");
  EXPECT_EQ(vxMovieSetMaxRecordAge(h, 10), vxMovieErrOk);
  EXPECT_EQ(vxMovieGetMaxRecordAge(h), 10u);
  VxMovie* m = VxMovie::castFrom(h);
  // Setting the record age leaves the change state at 0, so the trimmed audio setting is still
  // accepted after it. That one does count as a change and makes the movie dirty.
  EXPECT_EQ(m->getImpl()->changeState, 0u);
  // Only the low byte of the flag decides: 0x101 turns the setting on, while 0x100, although not
  // zero, turns it off further down.
  EXPECT_EQ(vxMovieSetTrimmedAudio(h, 0x101), vxMovieErrOk);
  EXPECT_TRUE(vxMovieGetTrimmedAudio(h));
  EXPECT_EQ(std::string(vxMovieGetLastErrorString(h)), "OK: true");
  EXPECT_EQ(m->getImpl()->changeState, 2u);
  EXPECT_TRUE(vxMovieIsDirty(h));
  EXPECT_EQ(vxMovieSetTrimmedAudio(h, 0x100), vxMovieErrOk);
  EXPECT_FALSE(vxMovieGetTrimmedAudio(h));
  EXPECT_EQ(vxMovieClose(h), vxMovieErrOk);
  // A movie just read still has a flush pending: the settings wait.
  ASSERT_EQ(vxMovieOpen(h, src.c_str(), vxAccessReadOnly, vxWrapPreserve, kRecAnyType, nullptr), vxMovieErrOk);
  EXPECT_EQ(vxMovieSetTrimmedAudio(h, 1), vxMovieErrBadState);
  EXPECT_EQ(vxMovieSetMaxRecordAge(h, 30), vxMovieErrBadState);
  // The refused 30 was not taken over, and the 10 set on the movie before did not last beyond its
  // close.
  EXPECT_EQ(vxMovieGetMaxRecordAge(h), 20u);
  vxMovieDestroy(h);

  // Zeroed memory that did not come from vxMovieCreate stands in for a handle. The calls must
  // answer vxMovieErrInvalidHandle, the two getters their failure values.
  int foreign[16] = {};
  VxMovieHandle const bad = foreign;
  VxFrameInfo f = apitest::recordFrame(0, 0);
  EXPECT_EQ(vxMovieBeginPrecharge(bad), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieBeginRecord(bad), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieBeginRollout(bad), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieWriteFrame(bad, 0, &f, nullptr), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieSetMaxRecordAge(bad, 10), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieGetMaxRecordAge(bad), 0xFFFFFFFFu);
  EXPECT_EQ(vxMovieSetTrimmedAudio(bad, 1), vxMovieErrInvalidHandle);
  EXPECT_FALSE(vxMovieGetTrimmedAudio(bad));
  VxMovieHandle const fresh = vxMovieCreate(nullptr);
  // No movie is open on this handle, yet the answer names the missing record instead of a bad
  // state, so the null check on info comes first.
  EXPECT_EQ(vxMovieWriteFrame(fresh, 0, nullptr, nullptr), vxMovieErrInvalidArgument);
  EXPECT_EQ(std::string(vxMovieGetLastErrorString(fresh)), "Invalid argument: info");
  vxMovieDestroy(fresh);
}

TEST(ApiMovieRecord, RemoteFormsSendTheirArguments) {
  // Each answer pairs a procedure number with the word the server returns. 173 yields the remote
  // handle 41; 162, 164 and 181 return error codes, so the table also covers failures passed back
  // from the server.
  RpcServer server({"--answer", "173=41", "--answer", "162=5", "--answer", "163=0", "--answer", "164=4",
                    "--answer", "165=0", "--answer", "166=0", "--answer", "181=3", "--answer", "182=33",
                    "--answer", "179=0", "--answer", "180=1"});
  ASSERT_NE(server.port(), 0u);
  // The port has to be set before the movie is constructed, because the constructor already
  // fetches the remote handle.
  DebugValue port(mediaApiRpcPort, server.port());
  VxMovie movie("127.0.0.1", 2);
  ASSERT_EQ(movie.getImpl()->getRemoteHandle(), 41u);
  char bytes[4] = {1, 2, 3, 4};
  VxFrameInfo f = apitest::recordFrame(4, 1);
  // The id and the offset need more than 32 bits, which shows how they are split. Of the id only
  // the low word 5 is sent; the offset goes as the words 2 and 0x10.
  f.mediaId = 0x100000005ull;
  f.nChunks = 1;
  f.offset0 = 0x200000010ull;
  f.size0 = 4;
  // These start with values other than the server's answers, so the checks at the end can tell an
  // output that was written from one left alone.
  unsigned long long id = 9;
  unsigned age = 0;
  bool trimmed = false;
  struct Case {
    char const* what;
    std::function<VxMovieErr()> call;
    VxMovieErr want;
    unsigned proc;
    std::string argsTail;
  };
  // A string is sent as its length and then its bytes: a.wav is the word 5 followed by 61 2e 77 61
  // 76.
  Case const cases[] = {
      {"referenced media", [&] { return movie.addReferencedMedia("a.wav", id); }, vxMovieErrBufferTooSmall, 162,
       wireWord(5) + "612e776176"},
      {"precharge", [&] { return movie.beginPrecharge(); }, vxMovieErrOk, 163, wireWord(41)},
      {"record", [&] { return movie.beginRecord(); }, vxMovieErrBadState, 164, wireWord(41)},
      {"rollout", [&] { return movie.beginRollout(); }, vxMovieErrOk, 165, wireWord(41)},
      // The media id's low half, the offset as two halves, no second run,
      // the anchor frame, then the bytes (a word each on the wire).
      {"frame", [&] { return movie.writeFrame(2, f, bytes); }, vxMovieErrOk, 166,
       wireWord(5) + wireWord(1) + wireWord(2) + wireWord(0x10) + wireWord(4) + wireWord(0) + wireWord(0) + wireWord(0) +
           wireWord(0) + wireWord(0) + wireWord(4) + wireWord(1) + wireWord(2) + wireWord(3) + wireWord(4)},
      {"record age", [&] { return movie.setMaxRecordAge(30); }, vxMovieErrInvalidArgument, 181, wireWord(30)},
      {"record age asked", [&] {
         // The getter returns the age rather than a status, so the lambda keeps the age for later
         // and returns the last error code, which lets it share the table with the other calls.
         age = movie.getMaxRecordAge();
         return movie.getImpl()->getLastErrorCode();
       },
       vxMovieErrOk, 182, wireWord(41)},
      {"trimmed", [&] { return movie.setTrimmedAudio(true); }, vxMovieErrOk, 179, wireWord(41) + wireWord(1)},
      {"trimmed asked", [&] {
         trimmed = movie.getTrimmedAudio();
         return movie.getImpl()->getLastErrorCode();
       },
       vxMovieErrOk, 180, wireWord(41)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.want) << recText(movie);
    std::string line;
    // There is no break, so line ends up as the latest call of that procedure. The space in the
    // prefix stops a number from matching a longer one that begins with the same digits.
    for (std::string const& l : server.calls())
      if (l.rfind(std::to_string(c.proc) + " ", 0) == 0) line = l;
    ASSERT_FALSE(line.empty());
    // The arguments are searched for anywhere in the line, so a row need not spell out the words
    // that come before them.
    EXPECT_NE(line.find(c.argsTail), std::string::npos) << line;
  }
  // The failed addReferencedMedia must leave the caller's id as it was, while 33 and true are the
  // words the server answered.
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(age, 33u);
  EXPECT_TRUE(trimmed);
  EXPECT_EQ(recText(movie), "OK: true");
}

}  // namespace
