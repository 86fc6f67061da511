// The server's movie procedures that build and set: a movie recorded
// through them, with frames whose data is shorter than their record says
// refused; default video rates passed as sent; and the "api calls" log
// lines of the calls.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "remote/remotelog.h"
#include "remote/remotetask.h"
#include "moviesvc_testutil.h"
#include "tests/api/apimovierec_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;

namespace {

// The file type for the local open in the rate test. ServedMovie::open leaves the same field zero
// when it clears its record, so both movies ask for the same thing.
ZiRozidFileType const kRecSvcAnyType = static_cast<ZiRozidFileType>(0);

// Creates a track of the served movie from info and begins recording into
// it: 0, or the code of the procedure that failed.
unsigned recSvcBegin(uint32_t handle, VxTrackInfo const& info) {
  createTrack3_data track;
  // Cleared first because the record is a plain struct on the stack: a field not set below would
  // otherwise hold whatever the stack held.
  std::memset(&track, 0, sizeof track);
  track.clientId = 1;
  track.handle = handle;
  vxWirePut(track.info, info);
  track.fileName.isNull = TRUE;
  // A refused track ends the helper here, so recording is not begun on a movie whose track failed.
  if (unsigned const code = *vxmoviecreatetrack3_1_svc(&track, nullptr)) return code;
  handle_data hd = {1, handle};
  return *vxmoviebeginrecord_1_svc(&hd, nullptr);
}

TEST(MovieSvcRecord, FramesShorterThanTheirRecordAreRefusedAndNotWritten) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  msvtest::ServedRoot root(dir.path());
  std::string const src = dir / "src.m2v";
  // 0.4 seconds at 25 pictures a second make the ten packets asserted below, and -g 1 codes each
  // picture on its own.
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 0.4 -c:v mpeg2video -g 1 -b:v 4M "
      "-pix_fmt yuv420p -threads 1 -f mpeg2video '" + src + "' 2>&1");
  std::vector<apitest::StreamPacket> const packets = apitest::streamPackets(src, "v:0");
  ASSERT_EQ(packets.size(), 10u);
  std::string const es = readFile(src);
  std::string const path = dir / "take.mxf";
  msvtest::ServedMovie movie;
  uint32_t const h = movie.handle();
  // The discrete wrap puts the pictures in a file of their own, which the end of the test finds as
  // media.dir/take_1.m2v.
  ASSERT_EQ(movie.open(path, vxAccessCreate, vxWrapDiscrete), 0u) << movie.lastError();
  ASSERT_EQ(recSvcBegin(h, apitest::recordMpeg()), 0u) << movie.lastError();
  handle_data hd = {1, h};

  // Every picture once with all its bytes; between them, requests whose
  // data falls short of the record's size by one byte or by all of it.
  struct Case {
    char const* what;
    int shortBy;   // bytes left out of the data; -1: no data at all
    unsigned want;
    // The start of the expected error text, matched at position 0, so what follows it may differ
    // from picture to picture.
    char const* text;
  } const cases[] = {
      {"whole", 0, 0, "OK"},
      {"one byte short", 1, 3, "Invalid argument: data: "},
      {"whole", 0, 0, "OK"},
      {"empty data", 1 << 30, 3, "Invalid argument: data: 0 bytes arrived"},
      {"no data", -1, 3, "Invalid argument"},
  };
  // Pictures counted as written so far. For n = 0 the first whole case finds 0 > 0 false, is sent
  // and makes the count 1; the later one finds 1 > 0 and is passed over. For n = 1 the first finds
  // 1 > 1 false and is sent again.
  unsigned written = 0;
  for (size_t n = 0; n < packets.size(); ++n) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::to_string(n) + " " + c.what);
      std::string picture = es.substr(packets[n].pos, packets[n].size);
      writeFrame_data a;
      std::memset(&a, 0, sizeof a);
      a.clientId = 1;
      a.handle = h;
      a.track = 0;
      // The record states the full packet size in every case; only the data varies, and that
      // mismatch is what the procedure has to notice.
      vxWirePut(a.info, apitest::recordFrame(packets[n].size, 1));
      if (c.shortBy < 0) {
        a.data.isNull = TRUE;
      } else {
        a.data.dataOrNull_u.data.data_val = picture.data();
        // The comparison keeps the unsigned subtraction from wrapping. A 1000-byte picture with
        // shortBy 1 is sent as 999 bytes; with 1 << 30 the length becomes 0 while data_val still
        // points at the picture.
        a.data.dataOrNull_u.data.data_len =
            static_cast<unsigned>(picture.size()) > static_cast<unsigned>(c.shortBy)
                ? static_cast<unsigned>(picture.size()) - static_cast<unsigned>(c.shortBy)
                : 0;
      }
      // The whole case is sent only once per picture.
      if (c.want == 0 && written > n) continue;
      EXPECT_EQ(*vxmoviewriteframe_1_svc(&a, nullptr), c.want);
      EXPECT_EQ(movie.lastError().rfind(c.text, 0), 0u) << movie.lastError();
      if (c.want == 0) ++written;
    }
  }
  EXPECT_EQ(*vxmovieclose_1_svc(&hd, nullptr), 0u) << movie.lastError();
  // The pictures are the source's, each once.
  std::string const m2v = dir / "media.dir/take_1.m2v";
  ASSERT_TRUE(fileExists(m2v)) << run("ls -R '" + dir.path() + "'");
  // These are hashes of decoded pictures: a refused request that had still left a picture in the
  // track would show as an extra one.
  EXPECT_EQ(frameHashes(m2v, "v"), frameHashes(src, "v"));
}

// Frames recorded by reference name their file with the media id the
// client was given for it.
TEST(MovieSvcRecord, FramesByReferenceNameTheirFileWithTheIdTheClientGot) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  msvtest::ServedRoot root(dir.path());
  std::string const wav = dir / "a.wav";
  run("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a pcm_s16le '" + wav + "' 2>&1");
  run("touch -d '-1 hour' '" + wav + "'");
  ASSERT_TRUE(fileExists(wav));
  msvtest::ServedMovie movie;
  uint32_t const h = movie.handle();
  ASSERT_EQ(movie.open(dir / "ref.mov", vxAccessCreate, vxWrapReferenced), 0u) << movie.lastError();
  string_data media = {1, h, const_cast<char*>(wav.c_str())};
  uintAndErrCode_out* added = vxmovieaddreferencedmedia_1_svc(&media, nullptr);
  // errCode decides whether the result holds a value, so it is checked before the union is read.
  ASSERT_EQ(added->errCode, 0) << movie.lastError();
  uint32_t const id = added->uintAndErrCode_out_u.value;
  ASSERT_NE(id, 0u);
  ASSERT_EQ(recSvcBegin(h, apitest::recordPcm()), 0u) << movie.lastError();
  handle_data hd = {1, h};
  struct Case {
    char const* what;
    // The refused case flips one bit of the real id, so it differs from it whatever the server
    // handed out.
    uint32_t mediaId;
    unsigned want;
  } const cases[] = {
      {"an id the client was not given", id ^ 0x10u, 3},
      {"the client's id", id, 0},
      {"the client's id again", id, 0},
  };
  for (Case const& c : cases) {
    writeFrame_data a;
    std::memset(&a, 0, sizeof a);
    a.handle = h;
    // 7680 bytes are 1920 samples of two channels at two bytes each, 1/25 second at 48000 Hz. No
    // data travels with the request: mediaId, offset0 and size0 say where the bytes lie.
    VxFrameInfo f = apitest::recordFrame(7680, 1);
    f.nSamples = 1920;
    f.mediaId = c.mediaId;
    f.nChunks = 1;
    f.offset0 = 44;
    f.size0 = 7680;
    vxWirePut(a.info, f);
    a.data.isNull = TRUE;
    // A refused frame must add no samples: the two accepted ones account for the whole 3840 that
    // ffprobe reports after the close.
    EXPECT_EQ(*vxmoviewriteframe_1_svc(&a, nullptr), c.want) << c.what << ": " << movie.lastError();
  }
  EXPECT_EQ(*vxmovieclose_1_svc(&hd, nullptr), 0u) << movie.lastError();
  // Two frames of 1920 samples, found in the file they name.
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,channels,duration_ts -of csv=p=0 '" +
                (dir / "ref.mov") + "' 2>&1"),
            "pcm_s16le,2,3840\n");
}

// Each rate is set on a fresh served movie and on a local one open on the same sound file. The
// local movie is the yardstick: code, frame rate and end frame must agree, so a rate it refuses
// must be refused alike.
TEST(MovieSvcRecord, DefaultVideoRatesArePassedAsSent) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const wav = ffmpegSource("recsvc_tone.wav", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());
  run("touch -d '-1 hour' '" + wav + "'");
  msvtest::ServedRoot root(wav.substr(0, wav.rfind('/')));
  // 60 Hz and 23.976 Hz among them: the server's movie gets every rate as
  // the local movie does.
  for (unsigned rate : {2u, 6u, 7u, 8u, 9u}) {
    SCOPED_TRACE(rate);
    msvtest::ServedMovie movie;
    uint32_t const h = movie.handle();
    ASSERT_EQ(movie.open(wav, vxAccessReadOnly), 0u);
    VxMovie local;
    ASSERT_EQ(local.open(wav.c_str(), vxAccessReadOnly, vxWrapPreserve, kRecSvcAnyType, nullptr), vxMovieErrOk);
    setDefaultFrameRate_data a = {1, h, rate};
    EXPECT_EQ(*vxmoviesetdefaultvideorate_1_svc(&a, nullptr),
              static_cast<unsigned>(local.setDefaultVideoRate(static_cast<VxFrameRate>(rate))));
    handle_data hd = {1, h};
    vxMovieInfo_out* got = vxmoviegetmovieinfo_1_svc(&hd, nullptr);
    VxMovieInfo served;
    vxWireGet(got->info, served);
    VxMovieInfo want;
    std::memset(&want, 0, sizeof want);
    ASSERT_EQ(local.getMovieInfo(want), vxMovieErrOk);
    EXPECT_EQ(served.frameRate, want.frameRate);
    // A movie without pictures reports the default rate it was given.
    if (rate <= vxFrmRate23976) {
      EXPECT_EQ(served.frameRate, static_cast<int32_t>(rate));
    }
    EXPECT_EQ(served.endFrame, want.endFrame);
  }
}

// Each request is filled with values that are easy to recognise in its log line. The codes the
// procedures return are ignored; only the logged text counts.
TEST(MovieSvcRecord, CallsAreLoggedWithTheirArgumentsByName) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const wav = ffmpegSource("recsvc_log.wav", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le");
  ASSERT_FALSE(wav.empty());
  DebugValue bits(remoteMediaApiDbg, 1u << kRemoteDbgApiCalls);
  LogCapture log;
  ASSERT_TRUE(log.ok());
  msvtest::ServedMovie movie;
  uint32_t const h = movie.handle();
  vxMovieOpen_data open;
  std::memset(&open, 0, sizeof open);
  open.handle = h;
  open.fileName = const_cast<char*>(wav.c_str());
  open.accessMode = vxAccessReadOnly;
  open.wrapMode = vxWrapEmbedded;
  open.fileType = 15;
  open.style.stringOrNull_u.str = const_cast<char*>("house");
  setDefaultFrameRate_data rate = {1, h, 7};
  writeFrame_data frame;
  std::memset(&frame, 0, sizeof frame);
  frame.handle = h;
  frame.track = 2;
  VxFrameInfo info = apitest::recordFrame(10, 1);
  info.codingType = static_cast<VxSampleCodingType>(3);
  vxWirePut(frame.info, info);
  frame.data.isNull = TRUE;
  createTrack2_data track;
  std::memset(&track, 0, sizeof track);
  track.handle = h;
  vxWirePut(track.info, apitest::recordMpeg());
  track.hasFileName = TRUE;
  track.fileName.stringOrNull_u.str = const_cast<char*>("take.m2v");
  // The handle's text cannot be written down beforehand, so it is made by handleToString from the
  // handle and the server's movie behind it.
  AutoPtr<char> const handleText = handleToString(h, RemoteTask::getMovieHandle(h), false);
  std::string const ht = handleText.get() ? handleText.get() : "";
  ASSERT_FALSE(ht.empty());

  struct Case {
    // Captures the request structs by reference, so they must stay alive until the loop below has
    // run.
    std::function<void()> call;
    std::string line;
  } const cases[] = {
      {[&] { vxmovieopen_1_svc(&open, nullptr); },
       "rpc: vxMovieOpen(" + ht + "," + wav + ",vxAccReadOnly,vxWrapEmbedded,wave,\"house\")"},
      {[&] { vxmoviesetdefaultvideorate_1_svc(&rate, nullptr); }, "rpc: vxMovieSetDefaultVideoRate(" + ht + ","},
      {[&] { vxmoviewriteframe_1_svc(&frame, nullptr); },
       "rpc: vxMovieWriteFrame(" + ht + ",2,{codingType:predictive,nSamples:1,size:10,timecode:"},
      {[&] { vxmoviecreatetrack2_1_svc(&track, nullptr); },
       "rpc: vxMovieCreateReferencedTrack(" + ht + ",{essenceType:mpeg video,bitrate:4000000,"},
  };
  for (Case const& c : cases) {
    c.call();
    EXPECT_TRUE(log.has(c.line)) << c.line << "\n" << log.bare();
  }
  // These pieces come from further along in the frame's and the track's records, which the lines
  // above break off before.
  EXPECT_TRUE(log.has("NDF(invalid),mediaId:0,")) << log.bare();
  EXPECT_TRUE(log.has("lineMask:0x0},filename:take.m2v)")) << log.bare();
}

}  // namespace
