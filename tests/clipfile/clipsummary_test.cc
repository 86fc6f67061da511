// Clip summaries: one track's summary of ffmpeg-made movies, the packed
// record kept beside a movie (its bytes, what it cannot hold, hostile
// copies of it), when a clip is ready to play, and the ways a summary is
// answered: from the record, as a zero summary, or from the movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipsummary.h"
#include "clipmovies.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "foundation/formatstr.h"
#include "foundation/hostinfo.h"
#include "mediaproperty.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace {

using cliptest::clipMovies;

// ---- Helpers ----

std::string sumUserData(std::string const& path, BasicIOTypes::UdKey key) {
  // A missing item and an empty one both come back as "", so a test that must tell them apart has
  // to look for the record's file itself. The returned length is item.size as it stands after the
  // call, not the 512 bytes offered.
  unsigned char buf[512] = {};
  BasicIOTypes::UserData item(key, sizeof(buf), buf);
  if (!FsFileIO::getUserData(path.c_str(), item)) return "";
  return std::string(reinterpret_cast<char*>(buf), item.size);
}

bool sumSetUserData(std::string const& path, BasicIOTypes::UdKey key, std::string const& bytes) {
  // An empty string is handed over as size 0 with a pointer to one real byte. Tests write "" this
  // way to blank a record before the next summary.
  std::string copy = bytes.empty() ? std::string(1, '\0') : bytes;
  return FsFileIO::setUserData(path.c_str(),
                               BasicIOTypes::UserData(key, static_cast<unsigned>(bytes.size()), copy.data()));
}

std::string sumCopy(vxtest::TempDir const& dir, std::string const& from, std::string const& name) {
  std::string to = dir / name;
  // This copies the movie without any record kept beside the source, so a copy under a new name
  // starts with no stored summary.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

unsigned sumWord(std::string const& bytes, unsigned at) {
  unsigned v = 0;
  // Bytes past the end read as zero instead of failing, so a test checks the length first. The
  // cast through unsigned char stops sign extension: a byte of 0x88 would otherwise become
  // 0xffffff88 and swamp the higher bytes.
  for (unsigned i = 0; i < 4 && at + i < bytes.size(); ++i) v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

void sumPutWord(std::string& bytes, unsigned at, unsigned v) {
  // Low byte first, the reverse of sumWord. There is no bounds check, so the string must already
  // hold at least at + 4 bytes.
  for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

std::string hostSerial() {
  // The zeroed buffer makes the result a terminated string. Tests write this value as the recorder
  // record to pose as a recording made on this machine.
  char serial[32] = {};
  getHostSerialNumber(serial, sizeof(serial));
  return serial;
}

// A summary whose every byte is 0x5a, so that untouched fields show.
ClipSummary filledSummary() {
  ClipSummary s;
  // The cast to void* allows memset on a class type without a compiler warning. Since 0x5a5a5a5a
  // is no plausible count or frame number, a field that reads 0 afterwards must have been written
  // by the call under test.
  memset(static_cast<void*>(&s), 0x5a, sizeof(s));
  return s;
}

ZiRozidSummary1 mpegVideo() {
  // Fields not named below stay zero. The rate is in hundredths, so 2997 is 29.97 frames a second.
  // The tests change one field of this encodable base at a time.
  ZiRozidSummary1 s{};
  s.type = ziRozidTypeMpeg;
  s.sampleRatio = vxVsr422;
  s.aspectRatio = 2;
  s.bitRate = 50000000;
  s.rate = 2997;
  s.channels = 1;
  s.gopLength = 12;
  s.subGopLength = 3;
  s.width = 1920;
  s.height = 1080;
  return s;
}

ZiRozidSummary1 stereoPcm() {
  ZiRozidSummary1 s{};
  s.type = ziRozidTypeAudio;
  // The numbers agree with each other: 48000 samples x 24 bits x 2 channels = 2304000 bits a
  // second. The rate below is again in hundredths, 48000 Hz as 4800000, and the stride of 3 is 24
  // bits in bytes.
  s.bitRate = 2304000;
  s.bitsPerSample = 24;
  s.rate = 4800000;
  s.channels = 2;
  s.audioFormat = 1;
  s.bigEndian = 0;
  s.sampleStride = 3;
  return s;
}

// A clock the tests move by hand, counted in microseconds. Its members are static because
// setClipSummaryClock is given a plain function. The time carries over from one test to the next,
// so tests rely on differences and not on its value.
class SumClock {
public:
  static long long now() { return time_; }
  static long long time_;
};
long long SumClock::time_ = 1000000000LL;

class ClipSummaryTest : public ::testing::Test {
protected:
  // The "cannot save" warning is limited by time for the whole process, so its state is cleared
  // here. Otherwise a warning logged by an earlier test could suppress one that this test expects.
  void SetUp() override {
    resetClipSummaryWarning();
    setClipSummaryClock(&SumClock::now);
  }
  void TearDown() override {
    // nullptr takes the test clock away again, so tests outside this fixture do not run on a time
    // that stands still.
    setClipSummaryClock(nullptr);
    // One test sets a debug bit and leaves it on, so the bits are cleared here for whatever runs
    // next.
    clipFileDebug.setValue(0);
  }
};

// ---- The record's fields ----

TEST(ClipSummaryRecord, TrackFieldsReadBackOrNameTheProblem) {
  struct Row {
    char const* what;
    bool video;
    ZiRozidSummary1 summary;
    char const* problems;
    // Worked values: height is stored as (height - 240) / 4, so 1080 gives 210, and 486, which
    // that step cannot express, gets the code 255. A sound rate is stored in units of 100 Hz, so
    // 44.1 kHz gives 441.
    unsigned word1Field;   // bits 24-31 of video, 16-25 of sound, as stored
    unsigned readBack;     // height, or rate, or bit rate read back
  };
  // The summary is taken by value, so each row gets its own copy of the base with one change and
  // the rows cannot affect each other.
  auto with = [](ZiRozidSummary1 s, auto change) {
    change(s);
    return s;
  };
  // A field that does not fit is named in problems but still stored as a near value: 1082 lines
  // reads back as 1080, 238 as 240, and 44.056 kHz as 44 kHz. The odd bit rate is the exception:
  // it loses its last unit without being named.
  std::vector<Row> const rows = {
      {"height 486", true, with(mpegVideo(), [](ZiRozidSummary1& s) { s.width = 720, s.height = 486; }), "", 255, 486},
      {"height 1080", true, mpegVideo(), "", 210, 1080},
      {"height 1082", true, with(mpegVideo(), [](ZiRozidSummary1& s) { s.height = 1082; }), ",height", 210, 1080},
      {"height 238", true, with(mpegVideo(), [](ZiRozidSummary1& s) { s.height = 238; }), ",height", 0, 240},
      {"width 2048", true, with(mpegVideo(), [](ZiRozidSummary1& s) { s.width = 2048; }), ",width", 210, 1080},
      {"44.1 kHz", false, with(stereoPcm(), [](ZiRozidSummary1& s) { s.rate = 4410000; }), "", 441, 4410000},
      {"44.056 kHz", false, with(stereoPcm(), [](ZiRozidSummary1& s) { s.rate = 4405600; }), ",sampleRate", 440,
       4400000},
      {"odd bit rate", true, with(mpegVideo(), [](ZiRozidSummary1& s) { s.bitRate = 50000001; }), "", 210, 50000000},
      {"no channels", false, with(stereoPcm(), [](ZiRozidSummary1& s) { s.channels = 0; }), ",channels", 480, 4800000},
      {"gop of 64", true, with(mpegVideo(), [](ZiRozidSummary1& s) { s.gopLength = 64; }), ",gopLen", 210, 1080},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    ZiRozidSummary1 in = row.summary;
    FsUserDataTrack d;
    FormatStr problems;
    // Each problem is appended with a leading comma, so an empty string means that everything
    // fitted. The descriptor and the problem text are made afresh for each row to keep an earlier
    // row's names out.
    clipSummaryToTrack(in, row.video, d, problems);
    EXPECT_STREQ(problems.get(), row.problems);
    ZiRozidSummary1 out{};
    // The 3 is the clip's frame rate code, which stands for 29.97. A video descriptor carries no
    // rate of its own, so it has to be supplied here, while a sound track reads its rate from the
    // descriptor.
    clipSummaryFromTrack(d, 3, out);
    EXPECT_EQ(out.type, in.type);
    if (row.video) {
      EXPECT_EQ(d.word1 >> 24, row.word1Field);
      // readBack means the bit rate in the "odd bit rate" row and the height in the other video
      // rows.
      EXPECT_EQ(std::string(row.what) == "odd bit rate" ? out.bitRate : out.height, row.readBack);
      EXPECT_EQ(out.rate, 2997u);   // video takes the clip's rate
      EXPECT_EQ(out.bitsPerSample, 0u);
    } else {
      EXPECT_EQ((d.word1 >> 16) & 0x3ff, row.word1Field);
      EXPECT_EQ(out.rate, row.readBack);
      EXPECT_EQ(out.sampleStride, 3u);
      EXPECT_EQ(out.bitsPerSample, 24u);
    }
  }
  // A kind without a media code is a problem of its own, and logged.
  vxtest::LogCapture log;
  // Apart from its type this summary is encodable, so the problem text must name the media type
  // alone.
  ZiRozidSummary1 j2k = mpegVideo();
  j2k.type = ziRozidTypeJpeg2000;
  FsUserDataTrack d;
  FormatStr problems;
  clipSummaryToTrack(j2k, true, d, problems);
  EXPECT_STREQ(problems.get(), ",mediaType");
  EXPECT_TRUE(log.has("unmapped media type in encodeZiRozidType in moclipfile"));
  d.word0 = 10;   // code 10 stands for nothing
  EXPECT_EQ(d.decodeZiRozidType(), ziRozidTypeNone);
  EXPECT_TRUE(log.has("unmapped media type in decodeZiRozidType in moclipfile"));
}

// One MPEG-2 1080-line track and three identical stereo tracks share two
// dictionary entries: 44 + 16 + 4 bytes.
std::string sumFourTrackRecord(FsUserDataClip& record) {
  // The order matters: clear() first, then the fields, then compress(). The record version 13 is
  // not set here and comes from the record itself.
  record.clear();
  record.setVersion(0x01020304);
  record.setCreationTime(1000);
  record.setModificationTime(2000);
  // setPacked takes the first bit, the width in bits and the value, all within the header word at
  // byte 12. Bits 8-10 hold the frame rate, 11-15 the file type, 17-23 the sound track count,
  // 27-29 the video track count and 30-31 the containment.
  record.setPacked(8, 3, vxFrmRate2997);
  record.setPacked(11, 5, ziRozidFileMxf);
  record.setPacked(17, 7, 3);
  record.setPacked(27, 3, 1);
  record.setPacked(30, 2, containmentEmbedded);
  record.setFirstFrame(10);
  record.setLastFrame(910);
  record.setDefaultIn(20);
  record.setDefaultOut(900);
  VxTcData tc;
  tc.Zero();
  tc.SetTime(1, 0, 0, 0, true, false);
  record.setTimecode(tc);
  FormatStr problems;
  ZiRozidSummary1 v = mpegVideo();
  // Video tracks come first and sound tracks follow, so track 0 is the video and 1 to 3 are the
  // sound. This must match the two counts packed above.
  clipSummaryToTrack(v, true, record.track(0), problems);
  for (unsigned t = 1; t < 4; ++t) {
    ZiRozidSummary1 a = stereoPcm();
    clipSummaryToTrack(a, false, record.track(t), problems);
  }
  EXPECT_STREQ(problems.get(), "");
  // compress() merges equal descriptors into a dictionary and returns the packed length, or -1 if
  // the record does not fit. A failure becomes an empty string, which the caller's size check
  // catches.
  int const length = record.compress();
  return length > 0 ? std::string(reinterpret_cast<char const*>(record.bytes()), static_cast<size_t>(length)) : "";
}

TEST(ClipSummaryRecord, OneVideoAndThreeStereoTracksPackInto64Bytes) {
  FsUserDataClip record;
  std::string const bytes = sumFourTrackRecord(record);
  // This has to stop the test on failure, because substr(60) below throws if the string is shorter
  // than 60 bytes.
  ASSERT_EQ(bytes.size(), 64u);
  // The header: little-endian words.
  EXPECT_EQ(sumWord(bytes, 0), 0x01020304u);
  EXPECT_EQ(sumWord(bytes, 4), 1000u);
  EXPECT_EQ(sumWord(bytes, 8), 2000u);
  // Record version 13, rate 3, file type 3, 3 sound and 1 video tracks,
  // embedded.
  EXPECT_EQ(sumWord(bytes, 12), 0x88061b0du);
  EXPECT_EQ(sumWord(bytes, 16), 10u);
  EXPECT_EQ(sumWord(bytes, 20), 910u);
  EXPECT_EQ(sumWord(bytes, 24), 20u);
  EXPECT_EQ(sumWord(bytes, 28), 900u);
  // The word at byte 40 counts the dictionary entries. It is 2 here, as the three sound tracks are
  // identical and share one entry.
  EXPECT_EQ(sumWord(bytes, 40), 2u);
  // The two descriptors and the index bytes.
  EXPECT_EQ(sumWord(bytes, 44), 0x2faf0801u);
  // The top byte 0xd2 is 210, the height code for 1080 lines. In the word before it, 0x2faf0801 is
  // 50000000 x 16 + 1, the bit rate above a media code of 1.
  EXPECT_EQ(sumWord(bytes, 48), 0xd2f01993u);
  EXPECT_EQ(sumWord(bytes, 52), 0x02328002u);
  // Bits 16-25 of this word are 480, the sound rate of 48 kHz in units of 100 Hz.
  EXPECT_EQ(sumWord(bytes, 56), 0x0de015c1u);
  // One byte per track gives its dictionary entry: the video uses entry 0 and the three sound
  // tracks entry 1. The explicit length of 4 is needed because the literal begins with a zero
  // byte.
  EXPECT_EQ(bytes.substr(60), std::string("\x00\x01\x01\x01", 4));

  FsUserDataClip back;
  back.setBytes(bytes.data(), static_cast<unsigned>(bytes.size()));
  // The version is checked before the tracks are unpacked, since the layout is known for a record
  // of the current version only.
  ASSERT_TRUE(back.checkUdVersion());
  ASSERT_TRUE(back.uncompress());
  EXPECT_EQ(back.timecode().LowWord(), record.timecode().LowWord());
  for (unsigned t = 0; t < 4; ++t) EXPECT_TRUE(back.track(t) == record.track(t)) << t;
  ZiRozidSummary1 v{}, a{};
  clipSummaryFromTrack(back.track(0), back.frameRate(), v);
  clipSummaryFromTrack(back.track(3), back.frameRate(), a);
  EXPECT_EQ(v.width, 1920u);
  EXPECT_EQ(v.height, 1080u);
  EXPECT_EQ(v.gopLength, 12u);
  EXPECT_EQ(v.subGopLength, 3u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.rate, 4800000u);

  // The summary's text names every track, and stays short with 100.
  ClipSummary s = filledSummary();
  // The summary starts as 0x5a bytes, so each field that goes into the text has to be set here or
  // the expected string would not match.
  s.firstFrame = 10;
  s.lastFrame = 910;
  s.defaultIn = 20;
  s.defaultOut = 900;
  s.frameRate = vxFrmRate2997;
  s.fileState = ClipSummary::fileExists;
  s.recordState = ClipSummary::recRemote;
  s.numVideoTracks = 1;
  s.numAudioTracks = 3;
  for (unsigned t = 0; t < 4; ++t) clipSummaryFromTrack(back.track(t), back.frameRate(), s.tracks[t]);
  EXPECT_EQ(vxtest::str(toString(s)), std::string("f10-910,i/o=20/900,") + MediaSummaryName::get(vxFrmRate2997) +
                                           ",exists,rec rem,trk[4]=mpegv50000000bps2997hz,pcm2c24b,pcm2c24b,pcm2c24b");
  s.numVideoTracks = 50;
  s.numAudioTracks = 50;
  for (unsigned t = 0; t < 100; ++t) s.tracks[t] = s.tracks[t < 50 ? 0 : 1];
  std::string const longText = vxtest::str(toString(s));
  // Together the two limits put the text at 985 to 1023 characters, so it comes close to 1 KB but
  // stays below it.
  EXPECT_LT(longText.size(), 1024u);
  EXPECT_GT(longText.size(), 984u);

  // 27 different descriptors do not fit the dictionary, and 100 tracks
  // with 14 different ones do not fit 255 bytes.
  FsUserDataClip many;
  // The header takes 44 bytes and each entry 8, so 26 entries already reach 252 of the 255 bytes
  // available. A 27th cannot fit whatever the index bytes need.
  many.setPacked(17, 7, 27);
  for (unsigned t = 0; t < 27; ++t) many.track(t).word1 = t;
  EXPECT_EQ(many.compress(), -1);
  vxtest::LogCapture log;
  many.clear();
  many.setPacked(17, 7, 100);
  // With 14 entries the size is 44 + 14 x 8 + 100 = 256, one byte over the limit. With 13 it is
  // 248, which fits, so the two loops stand on either side of the boundary.
  for (unsigned t = 0; t < 100; ++t) many.track(t).word1 = t % 14;
  EXPECT_EQ(many.compress(), -1);
  EXPECT_TRUE(log.has("ud too large, numDict:14, numTr:100"));
  for (unsigned t = 0; t < 100; ++t) many.track(t).word1 = t % 13;
  EXPECT_EQ(many.compress(), 44 + 8 * 13 + 100);
}

// ---- When a clip is ready to play ----

TEST(ClipSummaryReady, FramesNeededByRateAndRecorder) {
  // The rows follow one rule: 10 seconds of frames for a recording made here and 40 seconds for a
  // remote one, for example 300 and 1200 at 29.97. Rate codes 0 and 7 count as 30 frames a second.
  // A file being written with no recorder and length 0 is held to the remote figure.
  struct Row {
    unsigned rate;
    uint32_t recordState;
    uint32_t fileState;
    unsigned recLength;
    unsigned framesNeeded;   // 0: ready with any frame
  } const rows[] = {
      {0, ClipSummary::recLocal, ClipSummary::fileWritable, 8, 300},
      {7, ClipSummary::recLocal, ClipSummary::fileWritable, 8, 300},
      {3, ClipSummary::recLocal, ClipSummary::fileWritable, 8, 300},
      {6, ClipSummary::recLocal, ClipSummary::fileWritable, 8, 600},
      {2, ClipSummary::recLocal, ClipSummary::fileWritable, 8, 250},
      {5, ClipSummary::recLocal, ClipSummary::fileWritable, 8, 500},
      {3, ClipSummary::recRemote, ClipSummary::fileWritable, 8, 1200},
      {2, ClipSummary::recRemote, ClipSummary::fileWritable, 8, 1000},
      {3, ClipSummary::recNone, ClipSummary::fileWritable, 0, 1200},
      {3, ClipSummary::recNone, ClipSummary::fileWritable, 1, 0},
      {3, ClipSummary::recNone, ClipSummary::fileExists, 0, 0},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(testing::Message() << "rate " << row.rate << " rec " << row.recordState << " file " << row.fileState);
    ClipSummary s = filledSummary();
    s.frameRate = static_cast<VxFrameRate>(row.rate);
    s.recordState = row.recordState;
    s.fileState = row.fileState;
    s.firstFrame = 100;
    // A row with framesNeeded 0 is tested with 1, so that its lower case is a clip with no frames
    // at all, which is not ready either.
    unsigned const needed = row.framesNeeded ? row.framesNeeded : 1;
    // The frame count is lastFrame - firstFrame, as lastFrame is one past the end. For 300 needed
    // frames, 399 gives 299 and is not ready, while 400 below gives 300 and is.
    s.lastFrame = 100 + needed - 1;
    updateNotReadyToPlay(s, row.recLength);
    EXPECT_EQ(s.notReadyToPlay, row.framesNeeded != 0 || needed == 1);
    s.lastFrame = 100 + needed;
    updateNotReadyToPlay(s, row.recLength);
    EXPECT_FALSE(s.notReadyToPlay);
  }
}

// ---- One track of a movie ----

TEST_F(ClipSummaryTest, MediaSummariesOfFfmpegMoviesMatchFfprobe) {
  // Without ffmpeg there is no movie to test, so the test is skipped and not failed. The skip
  // leaves the test body at once, before a path is used.
  if (!clipMovies().ok) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  std::string const dv = dir / "clip.dv";
  // DV needs fixed picture formats, hence 720x576 at 25 frames a second with 48 kHz stereo sound.
  // The row below expects this as 2500 and 4800000. The assertion stops the test if ffmpeg does
  // not exit with 0.
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                    "sine=sample_rate=48000 -t 0.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv " + dv)
                       .c_str()),
            0);
  struct Row {
    std::string path;
    VxPlrTrackType type;
    ZiRozidType kind;
    unsigned rate;
    char const* probe;   // ffprobe's stream: width,height or sample_rate,channels
  };
  std::vector<Row> const rows = {
      {clipMovies().mxf, vxPlrTrackVideo, ziRozidTypeMpeg, 2997, "v:0 width,height"},
      {clipMovies().mxf, vxPlrTrackAudio, ziRozidTypeAudio, 4800000, "a:0 sample_rate,channels"},
      {clipMovies().mov, vxPlrTrackVideo, ziRozidTypeMpeg, 2997, "v:0 width,height"},
      {clipMovies().mov, vxPlrTrackAudio, ziRozidTypeAudio, 4800000, "a:0 sample_rate,channels"},
      {dv, vxPlrTrackVideo, ziRozidTypeDv, 2500, "v:0 width,height"},
      {dv, vxPlrTrackAudio, ziRozidTypeDvAudio, 4800000, "a:0 sample_rate,channels"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.path + " " + row.probe);
    // Each row opens the movie with a new handle and does not say what kind of file it is, so
    // nothing from the previous row can supply the answer.
    CClipFile clip(false);
    ASSERT_TRUE(clip.load(row.path.c_str(), true, fileTypeUnknown));
    ZiRozidSummary1 s{};
    ASSERT_TRUE(clip.getMediaSummary(row.type, 0, s));
    EXPECT_EQ(s.type, row.kind);
    EXPECT_EQ(s.rate, row.rate);
    std::string probe(row.probe);
    // The probe text splits at fixed places: the first three characters select the stream ("v:0")
    // and the text from the fifth on names the fields. With p=0 ffprobe prints the bare values,
    // such as "720,576", which sscanf then reads.
    std::string const facts =
        vxtest::run("ffprobe -v error -select_streams " + probe.substr(0, 3) + " -show_entries stream=" +
                    probe.substr(4) + " -of csv=p=0 " + row.path);
    unsigned a = 0, b = 0;
    ASSERT_EQ(sscanf(facts.c_str(), "%u,%u", &a, &b), 2) << facts;
    if (row.type == vxPlrTrackVideo) {
      EXPECT_EQ(s.width, a);
      EXPECT_EQ(s.height, b);
      EXPECT_EQ(s.channels, 1u);
    } else {
      // ffprobe reports whole hertz while the summary counts hundredths: 48000 becomes 4800000.
      EXPECT_EQ(s.rate, a * 100);
      EXPECT_EQ(s.channels, b);
      EXPECT_EQ(s.aspectRatio, 0u);
      EXPECT_EQ(s.sampleStride, s.bitsPerSample / 8);
      EXPECT_EQ(s.audioFormat, 1u);
    }
    // A track that is not there leaves the summary alone.
    ZiRozidSummary1 none = s;
    // There is no track 5, so the call must fail. The copy is then compared byte for byte, which
    // shows a write to any field and not only to those checked above.
    EXPECT_FALSE(clip.getMediaSummary(row.type, 5, none));
    EXPECT_EQ(memcmp(&none, &s, sizeof(s)), 0);
  }

  // The GOP of MPEG video from the track's picture counts: an ffmpeg
  // stream whose GOPs hold 4 P pictures with 2 B pictures before each
  // anchor, as ffprobe counts them.
  std::string const m2v = dir / "gop.m2v";
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 1 -c:v "
                    "mpeg2video -g 15 -bf 2 -b:v 8M -f mpeg2video " + m2v).c_str()),
            0);
  std::string const types = vxtest::run("ffprobe -v error -show_frames -show_entries frame=pict_type -of "
                                        "csv=p=0:nk=1 " + m2v);
  unsigned nP = 0, nB = 0, run = 0;
  std::vector<std::string> const lines = vxtest::linesOf(types);
  for (size_t i = 1; i < lines.size() && lines[i].substr(0, 1) != "I"; ++i) {
    std::string const type = lines[i].substr(0, 1);
    if (type == "P") {
      ++nP;
      run = 0;
    } else if (type == "B" && ++run > nB) {
      nB = run;
    }
  }
  ASSERT_EQ(nP, 4u) << types;
  ASSERT_EQ(nB, 2u) << types;
  CClipFile clip(false);
  ASSERT_TRUE(clip.load(m2v.c_str(), true, fileTypeUnknown));
  MediaTrackDesc* video = clip.getTrack(vxPlrTrackVideo, 0);
  ASSERT_NE(video, nullptr);
  // The counts must be set on the loaded track before the summary is asked for, because
  // getMediaSummary reads them from there. It gives subgop = nB + 1 = 3 and gop = (nP + 1) x (nB +
  // 1) = 5 x 3 = 15, the same as -g 15.
  ASSERT_TRUE(setGopStructure(*video, static_cast<unsigned char>(nP), static_cast<unsigned char>(nB)));
  ZiRozidSummary1 s{};
  // Bit 5 turns on the log lines for summaries that are checked below. The fixture's TearDown
  // clears it.
  clipFileDebug.setBit(5);
  vxtest::LogCapture log;
  ASSERT_TRUE(clip.getMediaSummary(vxPlrTrackVideo, 0, s));
  EXPECT_EQ(s.subGopLength, 3u);
  EXPECT_EQ(s.gopLength, 15u);
  EXPECT_EQ(s.type, ziRozidTypeMpeg);
  EXPECT_EQ(s.width, 720u);
  EXPECT_EQ(s.height, 480u);
  EXPECT_TRUE(log.has(".getMediaSummary(1,0)-->mpegv,")) << log.text();
  EXPECT_TRUE(log.has(",720x480,")) << log.text();
  EXPECT_TRUE(log.has(",gop=15,subgop=3")) << log.text();
}

// ---- Summaries of clips ----

// The fields of two summaries that a record carries.
void expectSameSummary(ClipSummary const& a, ClipSummary const& b) {
  EXPECT_EQ(a.fileType, b.fileType);
  EXPECT_EQ(a.mediaContainment, b.mediaContainment);
  EXPECT_EQ(a.firstFrame, b.firstFrame);
  EXPECT_EQ(a.lastFrame, b.lastFrame);
  EXPECT_EQ(a.defaultIn, b.defaultIn);
  EXPECT_EQ(a.defaultOut, b.defaultOut);
  EXPECT_EQ(a.creationTime, b.creationTime);
  EXPECT_EQ(a.modificationTime, b.modificationTime);
  EXPECT_EQ(a.frameRate, b.frameRate);
  EXPECT_EQ(a.timecode.LowWord(), b.timecode.LowWord());
  EXPECT_EQ(a.timecode.HighWord(), b.timecode.HighWord());
  EXPECT_EQ(a.numVideoTracks, b.numVideoTracks);
  EXPECT_EQ(a.numAudioTracks, b.numAudioTracks);
  EXPECT_EQ(a.notReadyToPlay, b.notReadyToPlay);
  // A summary may count more than 100 tracks but describes the first 100 only, so the loop must
  // stop there. fileState and recordState are not compared by this function, and the tests check
  // them separately.
  for (unsigned t = 0; t < a.numVideoTracks + a.numAudioTracks && t < 100; ++t) {
    EXPECT_EQ(a.tracks[t].type, b.tracks[t].type) << t;
    if (t < a.numVideoTracks) {
      EXPECT_EQ(a.tracks[t].width, b.tracks[t].width) << t;
    }
    EXPECT_EQ(a.tracks[t].channels, b.tracks[t].channels) << t;
    EXPECT_EQ(a.tracks[t].rate, b.tracks[t].rate) << t;
  }
}

// A new handle with no clip loaded is used for each call, so the answer has to come from the path
// and no movie stays open for the next call.
bool summarise(std::string const& path, CClipFile::LoadMode mode, ClipSummary& s, bool& stale) {
  CClipFile clip(false);
  return clip.getClipSummary(s, path.c_str(), mode, &stale);
}

TEST_F(ClipSummaryTest, ModesAnswerFromTheRecordTheMovieOrZero) {
  if (!clipMovies().ok) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  for (std::string const& source : {clipMovies().mov, clipMovies().mxf}) {
    std::string const ext = source.substr(source.size() - 4);
    std::string const path = sumCopy(dir, source, "modes" + ext);
    SCOPED_TRACE(path);
    cliptest::ProbedClip const probed = cliptest::probeClip(path);

    // No record: a zero summary, stale because the file exists.
    ClipSummary zero = filledSummary();
    bool stale = false;
    // noLoad neither opens the movie nor stores anything, so the call succeeds with zeros and the
    // record is still absent at the end of this step.
    ASSERT_TRUE(summarise(path, CClipFile::noLoad, zero, stale));
    EXPECT_TRUE(stale);
    EXPECT_TRUE(zero.notReadyToPlay);
    EXPECT_EQ(zero.fileState, ClipSummary::fileExists);
    EXPECT_EQ(zero.numVideoTracks + zero.numAudioTracks + zero.lastFrame + zero.frameRate + zero.fileType, 0u);
    EXPECT_TRUE(zero.timecode.IsInvalid());
    EXPECT_EQ(sumUserData(path, BasicIOTypes::udInf), "");

    // Computed from the movie and stored.
    ClipSummary computed = filledSummary();
    ASSERT_TRUE(summarise(path, CClipFile::loadIfStale, computed, stale));
    EXPECT_FALSE(stale);
    EXPECT_EQ(computed.numVideoTracks, static_cast<unsigned>(probed.videoStreams));
    EXPECT_EQ(computed.numAudioTracks, static_cast<unsigned>(probed.audioStreams));
    // The difference equals the number of frames, since lastFrame is one past the last one.
    EXPECT_EQ(computed.lastFrame - computed.firstFrame, static_cast<unsigned>(probed.frames));
    EXPECT_EQ(computed.frameRate, vxFrmRate2997);
    EXPECT_EQ(computed.fileType, ext == ".mov" ? ziRozidFileMov : ziRozidFileMxf);
    EXPECT_EQ(computed.mediaContainment, static_cast<uint32_t>(containmentEmbedded));
    EXPECT_LE(computed.defaultOut, computed.lastFrame);
    EXPECT_EQ(computed.tracks[0].type, ziRozidTypeMpeg);
    EXPECT_EQ(computed.tracks[1].type, ziRozidTypeAudio);
    EXPECT_EQ(computed.tracks[1].rate, 4800000u);
    EXPECT_EQ(computed.fileState, ClipSummary::fileExists);
    EXPECT_EQ(computed.recordState, ClipSummary::recNone);
    EXPECT_FALSE(computed.notReadyToPlay);
    unsigned h = 0, m = 0, sec = 0, f = 0, field = 0;
    bool drop = false;
    computed.timecode.GetTime(vxFldRate5994, &h, &m, &sec, &f, &field, &drop);
    EXPECT_EQ(FormatStr("%02u:%02u:%02u;%02u", h, m, sec, f).get(), probed.timecode);
    std::string const stored = sumUserData(path, BasicIOTypes::udInf);
    // That is the 44 byte header, two dictionary entries of 8 bytes and one index byte for each of
    // the two tracks. These exact bytes are the reference for the rest of the loop.
    ASSERT_EQ(stored.size(), 44u + 16u + 2u);

    // Every mode answers from a current record.
    for (CClipFile::LoadMode mode : {CClipFile::noLoad, CClipFile::shareOrLoad, CClipFile::loadIfStale}) {
      ClipSummary again = filledSummary();
      // Set to true beforehand, so that false afterwards shows that the call wrote it.
      stale = true;
      ASSERT_TRUE(summarise(path, mode, again, stale));
      EXPECT_FALSE(stale);
      expectSameSummary(again, computed);
    }
    {
      vxtest::DebugValue summaryBit(clipFileDebug, 1u << 5);
      vxtest::LogCapture log;
      ClipSummary traced = filledSummary();
      ASSERT_TRUE(summarise(path, CClipFile::noLoad, traced, stale));
      EXPECT_TRUE(log.has(".getClipSummary(modes" + ext + ") 0,from fsud,v")) << log.text();
      EXPECT_TRUE(log.has("uncompress for tr:2 dict:2")) << log.text();
    }

    // A record of another version of the file: stale under noLoad, else
    // computed again and stored with the file's version.
    std::string changed = stored;
    // Word 0 holds the version of the file that the record was made from. Adding 1 makes the
    // record look outdated while the rest stays readable, so noLoad can still answer from it but
    // must report it as stale.
    sumPutWord(changed, 0, sumWord(stored, 0) + 1);
    ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, changed));
    ClipSummary old = filledSummary();
    ASSERT_TRUE(summarise(path, CClipFile::noLoad, old, stale));
    EXPECT_TRUE(stale);
    expectSameSummary(old, computed);
    for (CClipFile::LoadMode mode : {CClipFile::shareOrLoad, CClipFile::loadIfStale}) {
      // The outdated record is written again for each mode, because the mode before has already
      // replaced it with a current one.
      ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, changed));
      ClipSummary fresh = filledSummary();
      ASSERT_TRUE(summarise(path, mode, fresh, stale));
      EXPECT_FALSE(stale);
      expectSameSummary(fresh, computed);
      EXPECT_EQ(sumUserData(path, BasicIOTypes::udInf), stored);
    }

    // A handle holding the clip computes and stores, and never reads the
    // record; it refuses an identity besides.
    ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, std::string(43, '\x0d')));
    CClipFile held(false);
    ASSERT_TRUE(held.load(path.c_str(), true, fileTypeUnknown));
    ClipSummary own = filledSummary();
    // OsPathId(0) means that no other file is named, so the handle's own clip is meant. Even
    // noLoad computes here, as the movie is already loaded, and the 43 unusable bytes are replaced
    // by a proper record.
    ASSERT_TRUE(held.getClipSummary(own, OsPathId(0), CClipFile::noLoad, &stale));
    expectSameSummary(own, computed);
    EXPECT_EQ(sumUserData(path, BasicIOTypes::udInf), stored);
    OsPathId id;
    ASSERT_TRUE(held.getClipPathId(id));
    vxtest::LogCapture log;
    // Even the identity of the very clip it holds is refused, as a handle with a clip takes no
    // second way of naming one.
    EXPECT_FALSE(held.getClipSummary(own, id, CClipFile::loadIfStale, &stale));
    EXPECT_TRUE(log.has(FormatStr("CCF%d.getClipSummary object and pathId not allowed",
                                  static_cast<int>(held.impl().getSerial())).get()));
    CClipFile empty(false);
    // With neither a clip in the handle nor an identity there is nothing to summarise, so the call
    // fails and gives no zero summary.
    EXPECT_FALSE(empty.getClipSummary(own, OsPathId(0), CClipFile::loadIfStale, &stale));
  }
}

TEST_F(ClipSummaryTest, AudioOnlyRecordOfAnotherRateIsComputedAgain) {
  if (!clipMovies().ok) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  std::string const path = sumCopy(dir, clipMovies().wav, "tone.wav");
  ClipSummary s = filledSummary();
  bool stale = true;
  ASSERT_TRUE(summarise(path, CClipFile::loadIfStale, s, stale));
  EXPECT_EQ(s.numVideoTracks, 0u);
  EXPECT_EQ(s.numAudioTracks, 1u);
  EXPECT_EQ(s.frameRate, vxFrmRate2997);
  std::string const stored = sumUserData(path, BasicIOTypes::udInf);
  // One sound track makes one entry and one index byte, 53 bytes in all.
  ASSERT_EQ(stored.size(), 44u + 8u + 1u);
  // The same record at 25 Hz: not answered under noLoad, computed again
  // with the reference rate otherwise.
  std::string at25 = stored;
  // The rate code sits in bits 8-10 of the word at byte 12. The mask clears those three bits and
  // 2, the code for 25, replaces the 3 for 29.97, leaving the other fields alone.
  sumPutWord(at25, 12, (sumWord(stored, 12) & ~(7u << 8)) | (2u << 8));
  ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, at25));
  ClipSummary z = filledSummary();
  ASSERT_TRUE(summarise(path, CClipFile::noLoad, z, stale));
  // Unlike a record with another file version, this one is not used even as a stale answer: the
  // track count is 0 where the record says 1.
  EXPECT_EQ(z.numAudioTracks, 0u);
  EXPECT_TRUE(z.notReadyToPlay);
  ClipSummary again = filledSummary();
  ASSERT_TRUE(summarise(path, CClipFile::shareOrLoad, again, stale));
  EXPECT_EQ(again.frameRate, vxFrmRate2997);
  EXPECT_EQ(sumUserData(path, BasicIOTypes::udInf), stored);
}

TEST_F(ClipSummaryTest, RecordingStateFromTheRecorderRecord) {
  if (!clipMovies().ok) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  std::string const path = sumCopy(dir, clipMovies().mov, "rec.mov");
  ClipSummary s = filledSummary();
  bool stale = false;
  ASSERT_TRUE(summarise(path, CClipFile::loadIfStale, s, stale));
  std::string const stored = sumUserData(path, BasicIOTypes::udInf);
  ASSERT_FALSE(stored.empty());

  // This host's serial on a file nobody writes: noLoad leaves it, any
  // other mode replaces it by "0", which then stays.
  ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udRec, hostSerial()));
  ASSERT_TRUE(summarise(path, CClipFile::noLoad, s, stale));
  EXPECT_EQ(sumUserData(path, BasicIOTypes::udRec), hostSerial());
  ASSERT_TRUE(summarise(path, CClipFile::shareOrLoad, s, stale));
  EXPECT_EQ(s.recordState, ClipSummary::recNone);
  EXPECT_EQ(sumUserData(path, BasicIOTypes::udRec), "0");

  // Another host records the file: the summary is computed but not
  // stored, and the record (not compared while the file grows) says ready
  // after 40 seconds of frames.
  FsFileIO writer("sumtest", path.c_str(), BasicIOTypes::rw);
  // The file counts as being written for as long as this writer has it open, so it must stay open
  // until the last check of this test.
  ASSERT_TRUE(writer.open());
  ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udRec, "otherhost-0001"));
  // The record stored earlier is blanked, so the empty result below proves that this summary was
  // not saved.
  ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, ""));
  ClipSummary remote = filledSummary();
  ASSERT_TRUE(summarise(path, CClipFile::loadIfStale, remote, stale));
  EXPECT_EQ(remote.fileState, ClipSummary::fileWritable);
  EXPECT_EQ(remote.recordState, ClipSummary::recRemote);
  EXPECT_TRUE(remote.notReadyToPlay);
  EXPECT_EQ(sumUserData(path, BasicIOTypes::udInf), "");
  for (unsigned frames : {1199u, 1200u}) {
    std::string grown = stored;
    // The version no longer matches, yet stale stays false, because the version is not compared
    // while the file grows.
    sumPutWord(grown, 0, sumWord(stored, 0) + 7);
    // The last frame (byte 20) is set to the first frame (byte 16) plus the count. At 29.97 the
    // limit for a remote recording is 40 x 30 = 1200, so 1199 is not ready and 1200 is.
    sumPutWord(grown, 20, sumWord(stored, 16) + frames);
    ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, grown));
    ClipSummary r = filledSummary();
    ASSERT_TRUE(summarise(path, CClipFile::noLoad, r, stale));
    EXPECT_FALSE(stale);
    EXPECT_EQ(r.recordState, ClipSummary::recRemote);
    EXPECT_EQ(r.notReadyToPlay, frames < 1200) << frames;
  }
  // Recorded here while it is written.
  ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udRec, hostSerial()));
  ClipSummary here = filledSummary();
  // Only the serial in the recorder record has changed since the remote case. It now equals this
  // host's, so the same open file counts as a local recording.
  ASSERT_TRUE(summarise(path, CClipFile::noLoad, here, stale));
  EXPECT_EQ(here.recordState, ClipSummary::recLocal);
  writer.close();
}

TEST_F(ClipSummaryTest, UnopenableMovieLosesItsRecord) {
  if (!clipMovies().ok) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  std::string const good = sumCopy(dir, clipMovies().mov, "good.mov");
  ClipSummary s = filledSummary();
  bool stale = false;
  ASSERT_TRUE(summarise(good, CClipFile::loadIfStale, s, stale));
  std::string const stored = sumUserData(good, BasicIOTypes::udInf);
  ASSERT_FALSE(stored.empty());
  // A file no reader takes, with a record beside it.
  std::string const bad = dir.file("bad.mov", std::string(4096, 'x'));
  ASSERT_TRUE(sumSetUserData(bad, BasicIOTypes::udInf, stored));
  // This makes sure that the record really is a file beside the movie. Without it, the check below
  // that the file is gone would pass even if no file had ever been there.
  ASSERT_TRUE(vxtest::fileExists(bad + ".inf.fsud"));
  vxtest::LogCapture quiet;
  EXPECT_FALSE(summarise(bad, CClipFile::loadIfStale, s, stale));
  // An empty item would satisfy this line too, so the next one checks that the file itself has
  // been removed.
  EXPECT_EQ(sumUserData(bad, BasicIOTypes::udInf), "");
  EXPECT_FALSE(vxtest::fileExists(bad + ".inf.fsud"));
}

TEST_F(ClipSummaryTest, HostileRecordsAreComputedAgain) {
  if (!clipMovies().ok) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  std::string const path = sumCopy(dir, clipMovies().mxf, "hostile.mxf");
  ClipSummary good = filledSummary();
  bool stale = false;
  ASSERT_TRUE(summarise(path, CClipFile::loadIfStale, good, stale));
  std::string const stored = sumUserData(path, BasicIOTypes::udInf);
  ASSERT_EQ(stored.size(), 62u);   // 2 tracks, 2 entries
  struct Row {
    char const* what;
    std::string bytes;
    char const* message;
  };
  // Each call changes one byte in a fresh copy of the good record, so a refusal can be traced to
  // that byte alone.
  auto edit = [&](unsigned at, char value) {
    std::string b = stored;
    b[at] = value;
    return b;
  };
  // Offset 12 is the record version and 40 the entry count: a count of 3 would need 44 + 24 + 2 =
  // 70 bytes where there are 62. At offset 14 the mask sets the sound count to 127, which with one
  // video track makes 128. Byte 61 is the last track's index, where 0 and 1 are valid.
  std::vector<Row> const rows = {
      {"truncated header", stored.substr(0, 43), nullptr},
      {"one byte short", stored.substr(0, 61), nullptr},
      {"version 12", edit(12, 12), nullptr},
      {"27 entries", edit(40, 27), nullptr},
      {"count past the bytes", edit(40, 3), nullptr},
      {"128 tracks", edit(14, static_cast<char>(stored[14] | 0xfe)), nullptr},
      {"index byte 2 of 2", edit(61, 2), "uncompress bad entry tr:2 dict:2 t:1 e:2"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    // Alone, the bytes are refused.
    std::vector<unsigned char> exact(row.bytes.begin(), row.bytes.end());
    FsUserDataClip record;
    {
      vxtest::LogCapture quiet;
      record.setBytes(exact.data(), static_cast<unsigned>(exact.size()));
      // The order of the checks matters: the version first, then the track count against the limit
      // of 100, and only then the unpacking. Any one of them may be what refuses the bytes.
      EXPECT_FALSE(record.checkUdVersion() && record.numTracks() <= 100 && record.uncompress());
    }
    // Beside the movie, they are replaced by a computed record.
    ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, row.bytes));
    vxtest::LogCapture log;
    ClipSummary s = filledSummary();
    ASSERT_TRUE(summarise(path, CClipFile::loadIfStale, s, stale));
    EXPECT_FALSE(stale);
    expectSameSummary(s, good);
    EXPECT_EQ(sumUserData(path, BasicIOTypes::udInf), stored);
    if (row.message) {
      EXPECT_TRUE(log.has(row.message)) << log.text();
    }
    // Under noLoad they give the zero summary.
    ASSERT_TRUE(sumSetUserData(path, BasicIOTypes::udInf, row.bytes));
    // The bad bytes were written again just before, since loadIfStale had replaced them. This time
    // nothing may be computed, so the counts must be 0 and not taken from the bad record.
    ClipSummary z = filledSummary();
    ASSERT_TRUE(summarise(path, CClipFile::noLoad, z, stale));
    EXPECT_TRUE(stale);
    EXPECT_EQ(z.numVideoTracks + z.numAudioTracks, 0u);
  }
}

// Movies with more tracks than the record holds; made small by ffmpeg.
TEST_F(ClipSummaryTest, TooManyTracksAreSummarisedButNotStored) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg missing";
  vxtest::TempDir dir;
  // Repeating -map for the same input stream makes ffmpeg write it as n separate tracks, a cheap
  // way to get very many.
  auto maps = [](char const* what, unsigned n) {
    std::string m;
    for (unsigned i = 0; i < n; ++i) m += std::string(" -map ") + what;
    return m;
  };
  std::string const video8 = dir / "v8.mov", audio128 = dir / "a128.mov", audio101 = dir / "a101.mov";
  std::string const tone = "ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=48000:cl=mono -t 0.1 -c:a pcm_s16le";
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -t 0.1 -c:v "
                    "mpeg2video" + maps("0:v", 8) + " " + video8).c_str()),
            0);
  ASSERT_EQ(system((tone + maps("0:a", 128) + " " + audio128).c_str()), 0);
  ASSERT_EQ(system((tone + maps("0:a", 101) + " " + audio101).c_str()), 0);
  // Each row meets a different limit. The video count has 3 bits, so 8 is one too many, and the
  // sound count has 7 bits, so 128 is one too many. A count of 101 fits its field, but compress()
  // refuses more than 100 tracks.
  struct Row {
    std::string path;
    unsigned video, audio;
    char const* message;
  } const rows[] = {
      {video8, 8, 0, "cannot save clip info for v8.mov as file user data, cannot save[,numVideoTracks]"},
      {audio128, 0, 128, "cannot save clip info for a128.mov as file user data, cannot save[,numAudioTracks]"},
      {audio101, 0, 101, "failed to compress summary info for a101.mov to save as fs user data"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.path);
    // The clock does not move between rows, so without this reset the second row's warning would
    // be held back by the first.
    resetClipSummaryWarning();
    vxtest::LogCapture log;
    ClipSummary s = filledSummary();
    bool stale = true;
    ASSERT_TRUE(summarise(row.path, CClipFile::loadIfStale, s, stale));
    EXPECT_FALSE(stale);
    EXPECT_EQ(s.numVideoTracks, row.video);
    EXPECT_EQ(s.numAudioTracks, row.audio);
    // Only the first 100 tracks are summarised.
    unsigned const kinds = row.video ? ziRozidTypeMpeg : ziRozidTypeAudio;
    // This looks at the last track that is described: index 7 for the 8 video tracks, and index 99
    // for both sound movies.
    EXPECT_EQ(s.tracks[std::min(row.video + row.audio, 100u) - 1].type, kinds);
    EXPECT_EQ(sumUserData(row.path, BasicIOTypes::udInf), "");
    EXPECT_EQ(log.count(row.message), 1u) << log.text();
  }
  // The "cannot save" warning comes at most once every 10 seconds, for the
  // whole process.
  resetClipSummaryWarning();
  vxtest::LogCapture log;
  ClipSummary s = filledSummary();
  bool stale = false;
  std::string const warning = "cannot save clip info for";
  struct Step {
    std::string path;
    long long advance;
    size_t warnings;
  } const steps[] = {
      {video8, 0, 1}, {audio128, 0, 1}, {video8, 9 * 1000000LL, 1}, {audio128, 1000000LL, 2}, {video8, 0, 2},
  };
  for (Step const& step : steps) {
    // The clock moves before the call, so the step's count is for the new time. As these movies
    // are never stored, each call computes the summary again and comes back to the point where the
    // warning is given.
    SumClock::time_ += step.advance;
    ASSERT_TRUE(summarise(step.path, CClipFile::loadIfStale, s, stale));
    EXPECT_EQ(log.count(warning), step.warnings) << step.path;
  }
}

}  // namespace
