// Movie and track properties, frame data and the active format description
// of movies opened in this process on ffmpeg-made files; every remote form
// of the reading, property, frame-data and identity calls against the
// scripted test server on the loopback interface; and the C functions'
// answers to handles that are no movie.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ancillary/vbimediafile.h"
#include "api/movieimpl.h"
#include "api/vxmovieerror.h"
#include "clipdata/clipdataaccess.h"
#include "codecs/common/vbiframeheader.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "tests/api/apiserver_testutil.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "tests/api/apimovierec_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"
#include "zirozidproperty.h"

using namespace vxtest;
using apitest::RpcServer;

namespace {

ZiRozidFileType const kPrAnyType = static_cast<ZiRozidFileType>(0);

// Read this right after the call under test: even a plain count leaves a text of its own, such as
// "OK: 0".
std::string prText(VxMovie& m) { return m.getImpl()->getLastErrorText(); }

char const kPrMxfArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
    "-pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -threads 1 -f mxf";

// Video and sound; sound first, then two MPEG-2 video tracks.
char const kPrAvArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
    "-c:v mpeg2video -pix_fmt yuv422p -b:v 2M -g 12 -c:a pcm_s16le -threads 1 -f mxf";
// The -map order puts the sound first and the same picture twice after it, so track 0 is sound and
// tracks 1 and 2 are video. That tells a track's number apart from its place among the video
// tracks.
char const kPrAvvArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -map 1:a -map 0:v "
    "-map 0:v -c:v mpeg2video -pix_fmt yuv422p -b:v 2M -g 12 -c:a pcm_s16le -threads 1 -f mov";

// A table of sets comes first, each read back by name. Then follow access by position, the C
// getters with buffers that are too small, deletes, the copies kept in MovieImpl, and a movie
// opened read-only. The steps share one movie and build on each other, so a row added to the table
// changes the counts checked further down.
TEST(ApiMovieProps, PropertiesOfTheMovieAndItsTracks) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // The movie is opened for writing, so the test works on a copy in its own folder.
  std::string const path = apitest::finishedCopy(dir, "pr_props.mxf", kPrMxfArgs);
  ASSERT_FALSE(path.empty());
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadWrite, vxWrapPreserve, kPrAnyType, nullptr), vxMovieErrOk);
  EXPECT_EQ(movie.getTrackPropertyCount(0), 0);
  EXPECT_EQ(prText(movie), "OK: 0");
  uint16_t const u16 = 0x1234;
  uint32_t const u32 = 7;
  int32_t const i32 = -7;
  // The order of the rows matters: the two rows that set an int32 over a uint32 need the row
  // before them to have stored "n" or "m". A refused row must leave the earlier value in place,
  // which is why it still expects 4 bytes of type uint32.
  struct Case {
    char const* what;
    int track;      // -1: the movie
    ZiRozidProperty prop;
    VxMovieErr code;
    char const* text;
    unsigned length;   // read back; 0: nothing stored
    ZiRozidPropertyType type;
  } const cases[] = {
      {"uint16", -1, ZiRozidProperty("x", &u16, 2, ziRozidPropUint16), vxMovieErrOk, "OK", 2, ziRozidPropUint16},
      {"text", -1, ZiRozidProperty("t", "abc"), vxMovieErrOk, "OK", 4, ziRozidPropString},
      {"3-byte uint32", -1, ZiRozidProperty("y", &u32, 3, ziRozidPropUint32), vxMovieErrInternal,
       "Internal logic error", 0, ziRozidPropString},
      {"track uint32", 1, ZiRozidProperty("n", &u32, 4, ziRozidPropUint32), vxMovieErrOk, "OK", 4,
       ziRozidPropUint32},
      {"int32 over uint32, track", 1, ZiRozidProperty("n", &i32, 4, ziRozidPropInt32), vxMovieErrInvalidArgument,
       "Invalid argument: prop", 4, ziRozidPropUint32},
      {"movie uint32", -1, ZiRozidProperty("m", &u32, 4, ziRozidPropUint32), vxMovieErrOk, "OK", 4,
       ziRozidPropUint32},
      {"int32 over uint32, movie", -1, ZiRozidProperty("m", &i32, 4, ziRozidPropInt32),
       vxMovieErrInvalidArgument, "Invalid argument: new prop type does not match existing prop type", 4,
       ziRozidPropUint32},
      {"no value", -1, ZiRozidProperty(), vxMovieErrInvalidArgument, "Invalid argument: prop", 0,
       ziRozidPropString},
      {"track -1", -2, ZiRozidProperty("z", &u32, 4, ziRozidPropUint32), vxMovieErrInvalidArgument,
       "Invalid argument: trackNum", 0, ziRozidPropString},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // In the table -1 already means the movie, so -2 stands for a call with track number -1.
    int const track = c.track == -2 ? -1 : c.track;
    VxMovieErr const code = c.track == -1 ? movie.setMovieProperty(c.prop) : movie.setTrackProperty(track, c.prop);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(prText(movie), c.text);
    // Without a name, or with a track that does not exist, there is nothing to read back.
    if (!c.prop.getName() || c.track == -2) continue;
    ZiRozidProperty back;
    VxMovieErr const got = c.track == -1 ? movie.getMovieProperty(c.prop.getName(), back)
                                         : movie.getTrackProperty(c.track, c.prop.getName(), back);
    // A refused set must not leave the name behind either: asking for it fails as if it had never
    // been set.
    if (c.length == 0) {
      EXPECT_EQ(got, vxMovieErrInvalidArgument);
      EXPECT_EQ(prText(movie), "Invalid argument: name");
      continue;
    }
    ASSERT_EQ(got, vxMovieErrOk);
    // A text's length counts its terminator, so "abc" reads back as 4 bytes.
    EXPECT_EQ(back.getValueLength(), c.length);
    EXPECT_EQ(back.getType(), c.type);
    // After a refused set the stored bytes are the older ones, 7 and not -7, so comparing them
    // with the row's value would fail.
    if (c.code == vxMovieErrOk) {
      EXPECT_EQ(std::memcmp(back.getValue(), c.prop.getValue(), c.length), 0);
    }
  }
  // By position: the same properties in the order they were set.
  EXPECT_EQ(movie.getMoviePropertyCount(), 3);
  ZiRozidProperty first;
  ASSERT_EQ(movie.getMovieProperty(0, first), vxMovieErrOk);
  EXPECT_STREQ(first.getName(), "x");
  EXPECT_EQ(first.getType(), ziRozidPropUint16);
  EXPECT_EQ(movie.getMovieProperty(-1, first), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: index");
  EXPECT_EQ(movie.getTrackPropertyCount(1), 1);
  // The C getters and the caller's buffers.
  char name[8];
  unsigned char value[8];
  // Both sizes go in as capacities. The name "x" needs 2 bytes with its terminator, so 1 is too
  // small. valueSize comes back as 2, the length of the uint16, although the call failed.
  int nameSize = 1, valueSize = 8;
  ZiRozidPropertyType type = ziRozidPropBinary;
  EXPECT_EQ(vxMovieGetMovieProperty(&movie, 0, name, &nameSize, value, &valueSize, &type), vxMovieErrBufferTooSmall);
  EXPECT_EQ(prText(movie), "Buffer too small: name");
  EXPECT_EQ(nameSize, 1);
  EXPECT_EQ(valueSize, 2);
  // Now the name fits and the value is one byte short, so the refusal names the other buffer. Both
  // sizes are set again before each call, because the call may change them.
  nameSize = 2;
  valueSize = 1;
  EXPECT_EQ(vxMovieGetMovieProperty(&movie, 0, name, &nameSize, value, &valueSize, &type), vxMovieErrBufferTooSmall);
  EXPECT_EQ(prText(movie), "Buffer too small: value");
  nameSize = 2;
  valueSize = 2;
  EXPECT_EQ(vxMovieGetMovieProperty(&movie, 0, name, &nameSize, value, &valueSize, &type), vxMovieErrOk);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(type, ziRozidPropUint16);
  // "abc" takes 4 bytes, one more than offered. The size handed back is the one with which the
  // next call succeeds.
  valueSize = 3;
  EXPECT_EQ(vxMovieGetMoviePropertyByName(&movie, "t", value, &valueSize, &type), vxMovieErrBufferTooSmall);
  EXPECT_EQ(valueSize, 4);
  valueSize = 4;
  EXPECT_EQ(vxMovieGetMoviePropertyByName(&movie, "t", value, &valueSize, &type), vxMovieErrOk);
  EXPECT_STREQ(reinterpret_cast<char*>(value), "abc");
  // A missing size pointer is refused even though the name buffer itself is given.
  EXPECT_EQ(vxMovieGetTrackProperty(&movie, 1, 0, name, nullptr, value, &valueSize, &type), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: nameSize");
  EXPECT_EQ(vxMovieSetMovieProperty(&movie, "", "v"), vxMovieErrInvalidArgument);
  // A null value is refused even with length 0.
  EXPECT_EQ(vxMovieSetMoviePropertyAndType(&movie, "k", nullptr, 0, ziRozidPropBinary), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: value");
  EXPECT_EQ(vxMovieSetTrackProperty(&movie, 0, "s", "text"), vxMovieErrOk);
  // valueSize was last set to 4, one short of "text" with its terminator.
  EXPECT_EQ(vxMovieGetTrackPropertyByName(&movie, 0, "s", value, &valueSize, &type), vxMovieErrBufferTooSmall);
  // Deleting: a missing name succeeds and still marks the movie changed.
  ASSERT_EQ(movie.flush(), vxMovieErrOk) << prText(movie);
  // The flush above stored the earlier changes. Without it the movie would already be dirty, and
  // the effect of the delete below would not show.
  EXPECT_FALSE(movie.isDirty());
  EXPECT_EQ(vxMovieDeleteMovieProperty(&movie, "missing"), vxMovieErrOk);
  EXPECT_TRUE(movie.isDirty());
  EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsFlush);
  EXPECT_EQ(vxMovieDeleteMovieProperty(&movie, "x"), vxMovieErrOk);
  EXPECT_EQ(vxMovieDeleteTrackProperty(&movie, 1, "n"), vxMovieErrOk);
  // "t" and "m" remain of the three, and deleting the name that was missing did not change the
  // count.
  EXPECT_EQ(movie.getMoviePropertyCount(), 2);
  EXPECT_EQ(movie.getTrackPropertyCount(1), 0);
  EXPECT_EQ(vxMovieDeleteTrackProperty(&movie, 5, "n"), vxMovieErrInvalidArgument);
  // A close drops the copies; the next read takes them again.
  EXPECT_FALSE(movie.getImpl()->propertyCaches.empty());
  ASSERT_EQ(movie.close(), vxMovieErrOk);
  EXPECT_TRUE(movie.getImpl()->propertyCaches.empty());
  // The version is reset to all ones together with the emptied copies.
  EXPECT_EQ(movie.getImpl()->propertyVersion, ~0ull);
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadWrite, vxWrapPreserve, kPrAnyType, nullptr), vxMovieErrOk);
  EXPECT_EQ(movie.getMoviePropertyCount(), static_cast<int>(movie.getImpl()->propertyCaches[0].size()));
  // A stored value whose kind has no property type (an expiry time, as a
  // file may hold) is listed, read by name as an empty property, and
  // refused by position by the C getter, which copies nothing. It is put
  // among the copies the movie keeps, as a read of such a file leaves it.
  int const count = movie.getMoviePropertyCount();
  // The entry goes to the end of the movie's own list, so its position is the count taken just
  // before.
  movie.getImpl()->propertyCaches[0].emplace_back(new ComplexUdv<ExpiryTime>(
      new StringKey("exp", UserDataEnum::expiryValueKind), makeExpiryTime(2030, 1, 2, 3, 4, 5)));
  EXPECT_EQ(movie.getMoviePropertyCount(), count + 1);
  // The letters show any write into the buffer. After the refusal the first one is still there and
  // nameSize is unchanged.
  std::memset(name, 'N', sizeof name);
  nameSize = sizeof name;
  valueSize = sizeof value;
  EXPECT_EQ(vxMovieGetMovieProperty(&movie, count, name, &nameSize, value, &valueSize, &type), vxMovieErrUnknown);
  EXPECT_EQ(name[0], 'N');
  EXPECT_EQ(nameSize, static_cast<int>(sizeof name));
  valueSize = sizeof value;
  EXPECT_EQ(vxMovieGetMoviePropertyByName(&movie, "exp", value, &valueSize, &type), vxMovieErrOk);
  EXPECT_EQ(valueSize, 0);
  EXPECT_EQ(type, ziRozidPropString);
  // A movie that cannot be written takes no property.
  std::string const fixed = ffmpegSource("pr_fixed.mxf", kPrMxfArgs);
  run("touch -d '-1 hour' '" + fixed + "'");
  VxMovie readOnly;
  ASSERT_EQ(readOnly.open(fixed.c_str(), vxAccessReadOnly, vxWrapPreserve, kPrAnyType, nullptr), vxMovieErrOk);
  EXPECT_EQ(readOnly.setMovieProperty(ZiRozidProperty("r", "o")), vxMovieErrBadState);
  EXPECT_EQ(prText(readOnly), "Bad state: can't write");
  EXPECT_EQ(readOnly.deleteMovieProperty(ZiRozidProperty("r", 0)), vxMovieErrBadState);
}

// Each answer is compared with what ClipExtractFrameData gives for the same file. The service
// counts video tracks from 1, while the movie counts all tracks from 0, so the test checks the
// translation between the two and the refusals where there is none.
TEST(ApiMovieProps, FrameDataAndAfdFindTheirVideoTrack) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const path = apitest::finishedCopy(dir, "pr_avv.mov", kPrAvvArgs);
  ASSERT_FALSE(path.empty());
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kPrAnyType, nullptr), vxMovieErrOk);
  // The number has to name the same record as vxPlrClipDataTcRecord, which is passed to the
  // service below.
  ZiRozidClipDataType const tcRecord = static_cast<ZiRozidClipDataType>(7);
  // Track numbers count every track; the service counts video tracks.
  struct Case {
    // Track 0 is sound, 1 and 2 are the first and second video track, and 3 is past the end. -1 is
    // refused here, although the AFD calls take it as the first video track.
    int trackNum;
    int videoTrack;   // 0: refused
  } const cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.trackNum);
    int size = 0;
    char const* data = movie.getFrameData(c.trackNum, 0, 4, tcRecord, &size);
    if (!c.videoTrack) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(prText(movie), "Invalid argument: trackNum");
      continue;
    }
    std::vector<unsigned char> direct(64);
    // The size goes in as the room in direct and comes back as the number of bytes written.
    unsigned directSize = 64;
    ASSERT_EQ(ClipExtractFrameData(path.c_str(), vxPlrClipDataTcRecord, c.videoTrack, 0, 4, direct.data(),
                                   &directSize, nullptr),
              0);
    ASSERT_NE(data, nullptr) << prText(movie);
    ASSERT_EQ(size, static_cast<int>(directSize));
    EXPECT_EQ(std::memcmp(data, direct.data(), directSize), 0);
    // The pointer form reads into a buffer the movie keeps. It has at least 6144 bytes even when
    // the record fits in 64.
    EXPECT_GE(movie.getImpl()->getInternalBuf().size(), 6144u);
    // The caller's buffer: too small, then large enough.
    char buf[64];
    // A record does not fit in 8 bytes. The capacity is set again before the next call, which then
    // gives back the same size as the pointer form.
    int capacity = 8;
    EXPECT_EQ(movie.getFrameData(c.trackNum, 0, 4, tcRecord, buf, &capacity), vxMovieErrBufferTooSmall);
    capacity = 64;
    EXPECT_EQ(vxMovieGetFrameData(&movie, c.trackNum, 0, 4, tcRecord, buf, &capacity), vxMovieErrOk);
    EXPECT_EQ(capacity, size);
  }
  int size = 0;
  EXPECT_EQ(movie.getFrameData(1, 0, 4, tcRecord, nullptr, &size), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: buffer");
  // The movie is read-only, yet the answer is about the argument: a missing size is found before
  // the question of writing comes up. The AFD call below has a valid video track and gets the
  // answer about writing.
  EXPECT_EQ(movie.setFrameData(1, 0, 4, tcRecord, nullptr, nullptr), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: bufferSize");
  unsigned char afd = 0;
  EXPECT_EQ(movie.setVideoAfd(0x4C, 1), vxMovieErrBadState);
  EXPECT_EQ(prText(movie), "Bad state: can't write");
  for (int track : {-1, 2}) {
    // The value is cleared before each call, so a 255 must come from the call itself. 255 is the
    // answer for a track whose AFD is not known.
    afd = 0;
    EXPECT_EQ(movie.getVideoAfd(afd, track), vxMovieErrOk) << track;
    EXPECT_EQ(afd, 255) << track;
  }
  // Track 0 is sound and has no AFD to give.
  EXPECT_EQ(movie.getVideoAfd(afd, 0), vxMovieErrInvalidArgument);
}

// A VBI file of lines 1 and 2 written by the library's own writer: each
// frame is the VBI frame header, then 720 luma samples a line.
std::string prVbiFile(std::string const& path, unsigned frames) {
  // The same parameters are used for the track and for its clip, so the two agree on file type,
  // encoding and rate.
  MediaClipParam param;
  param.initVideo(fileTypeVbi, encodingVbi, videoRate2997);
  OpResult r;
  MediaObj* w = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeVbi, nullptr,
                                     BasicIOTypes::smStripe);
  // failed holds the text of the first error, and the later steps run only while it is empty.
  // There is no early return, so each outcome goes through the release and flush at the end.
  std::string failed = w ? "" : "no writer: " + textOf(r);
  MediaTrackDesc* track = w ? w->createTrack(param, r) : nullptr;
  if (w && (!track || !setVbiMask(*track, 0x3))) failed = "no track: " + textOf(r);
  MediaClipDesc* clip = failed.empty() ? track->createClip(param, r) : nullptr;
  if (failed.empty() && !clip) failed = "no clip: " + textOf(r);
  // The clip's fixed sample size is the length of each frame in the file. It stays 0 when an
  // earlier step failed, and then no frame is written.
  unsigned const size = clip && clip->getLookup() ? clip->getLookup()->getFixedSize() : 0;
  // The header mask 0x6 sets bits 1 and 2, while the track mask 0x3 above sets bits 0 and 1. Both
  // stand for the same two lines.
  VbiFrameHeader const header(0x6, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  for (unsigned n = 0; n < frames && failed.empty(); ++n) {
    // Each frame is filled with a value of its own, 0x40 for the first, 0x41 for the second, so a
    // record read back shows which frame it came from. The header then replaces as many bytes as
    // it is long, and the frame keeps its size.
    std::string frame(size, static_cast<char>(0x40 + n));
    frame.replace(0, header.getHeaderSize(), reinterpret_cast<char const*>(header.bytes()), header.getHeaderSize());
    // addSamples fills in where, and vsWrite then puts the bytes there, so the two must run in
    // this order.
    MediaSampleInMovie where;
    MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), size);
    if (!track->addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, size)), where, r) ||
        !w->vsWrite(where, buf).success())
      failed = "frame " + std::to_string(n) + ": " + textOf(r);
  }
  // The error text has been copied into failed by now. The writer is released and everything
  // flushed before the path is returned, because the caller opens the file at once.
  r.discard();
  if (w) w->release();
  MediaObj::flushAll(nullptr);
  // The failure is reported here with its text; the empty path then stops the caller at its own
  // check.
  EXPECT_EQ(failed, "");
  return failed.empty() ? path : "";
}

// The frames the frame-data service walks, counted on the way to the real
// per-frame handler.
FrameDataHandler gPrRealHandler = nullptr;
// The handler is a plain function pointer that can carry no state, so the count lives in a global.
// The test sets it back to 0 for each row.
unsigned gPrFramesWalked = 0;
// It passes all arguments and the result on unchanged, so the data read through it is the same as
// without it.
OpResult prCountingHandler(char const* clipPath, VxFrameRate rate, VxPlrClipDataType type, ZiRozidType mediaType,
                           unsigned char* frame, unsigned frameSize, bool extract, unsigned char* user,
                           unsigned userSize, int frameIndex, unsigned* outSize, bool storedTimecode) {
  ++gPrFramesWalked;
  return gPrRealHandler(clipPath, rate, type, mediaType, frame, frameSize, extract, user, userSize, frameIndex,
                        outSize, storedTimecode);
}

// The counting handler in place for one scope.
struct PrCountWalks {
  // setFrameDataHandler returns the handler it replaces, which serves both for forwarding and for
  // putting things back. Two of these objects must not live at once: the second would store the
  // counting handler as the real one, and it would then call itself without end.
  PrCountWalks() { gPrRealHandler = setFrameDataHandler(prCountingHandler); }
  ~PrCountWalks() { setFrameDataHandler(gPrRealHandler); }
  PrCountWalks(PrCountWalks const&) = delete;
  PrCountWalks& operator=(PrCountWalks const&) = delete;
};

// The library writes this file itself, so the test runs without ffmpeg. One movie serves all rows,
// because what a row expects of the buffer depends on the size the rows before it left.
TEST(ApiMovieProps, FrameDataPointerFormGrowsItsBufferOnce) {
  TempDir dir;
  std::string const path = prVbiFile(dir / "lines.vbi", 4);
  ASSERT_FALSE(path.empty());
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kPrAnyType, nullptr), vxMovieErrOk)
      << prText(movie);
  ZiRozidClipDataType const rawVbi = static_cast<ZiRozidClipDataType>(8);
  // A record a frame: 12 header bytes and the two lines.
  unsigned const record = 12 + 2 * 1440;
  // A record has 12 + 2 * 1440 = 2892 bytes. Two take 5784 and fit in 6144; three take 8676 and do
  // not. The first walk then meets the lack of room at the third frame, the buffer grows to 8676,
  // and a second walk reads all three, which makes 6. The last row needs 2892 and leaves the
  // buffer at 8676.
  struct Case {
    int frames;
    size_t bufferAfter;   // the internal buffer after the call
    unsigned walked;      // frames the service walked
  } const cases[] = {
      {2, 6144, 2},                   // fits the buffer it starts with
      {3, 3 * record, 3 + 3},         // one walk stops at the third frame, the second takes all
      {1, 3 * record, 1},             // a larger buffer stays
  };
  // The handler stays in place for the direct calls too, which also raise the count. The count is
  // therefore checked before the direct call and cleared at the start of each row.
  PrCountWalks const counting;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.frames);
    gPrFramesWalked = 0;
    int size = 0;
    char const* data = movie.getFrameData(0, 0, c.frames, rawVbi, &size);
    ASSERT_NE(data, nullptr) << prText(movie);
    EXPECT_EQ(size, static_cast<int>(c.frames * record));
    EXPECT_EQ(movie.getImpl()->getInternalBuf().size(), c.bufferAfter);
    EXPECT_EQ(gPrFramesWalked, c.walked);
    // The records as the service gives them to a buffer of their size.
    std::vector<unsigned char> direct(c.frames * record);
    unsigned directSize = static_cast<unsigned>(direct.size());
    ASSERT_EQ(ClipExtractFrameData(path.c_str(), vxPlrClipDataVbi, 1, 0, static_cast<unsigned>(c.frames),
                                   direct.data(), &directSize, nullptr),
              0);
    ASSERT_EQ(directSize, direct.size());
    EXPECT_EQ(std::memcmp(data, direct.data(), direct.size()), 0);
    for (int f = 0; f < c.frames; ++f) {
      unsigned char const* rec = reinterpret_cast<unsigned char const*>(data) + f * record;
      // Bytes 4 and 5 hold the record's length, low byte first: 2892 is 0x0B4C, stored as 4C 0B.
      EXPECT_EQ(rec[4] | rec[5] << 8, static_cast<int>(record));
      // The first byte after the 12 header bytes is the fill value prVbiFile gave to this frame.
      EXPECT_EQ(rec[12], 0x40 + f);
    }
  }
}

// The first movie shows the value before and after a set and the refusals. The second, with its
// sound first and two video tracks, shows which track -1 picks.
TEST(ApiMovieProps, AfdOfTheFirstVideoTrack) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const path = apitest::finishedCopy(dir, "pr_av.mxf", kPrAvArgs);
  ASSERT_FALSE(path.empty());
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadWrite, vxWrapPreserve, kPrAnyType, nullptr), vxMovieErrOk);
  // The AFD: unknown until set, the first video track for -1.
  unsigned char afd = 0;
  EXPECT_EQ(movie.getVideoAfd(afd, 0), vxMovieErrOk);
  EXPECT_EQ(afd, 255);
  EXPECT_EQ(prText(movie), "OK: 0xff");
  // The C function takes a wider number, and only its low byte is kept: 0x14C is read back as
  // 0x4C.
  EXPECT_EQ(vxMovieSetVideoAfd(&movie, 0x100 | 0x4C, -1), vxMovieErrOk);
  EXPECT_EQ(movie.getVideoAfd(afd, 0), vxMovieErrOk);
  EXPECT_EQ(afd, 0x4C);
  // Track 1 is the sound and track 2 does not exist; both get the same refusal.
  EXPECT_EQ(movie.setVideoAfd(0x4C, 1), vxMovieErrInvalidArgument);
  EXPECT_EQ(movie.setVideoAfd(0x4C, 2), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: trackNum");
  // Track 1 would be refused as well, but the text names the missing pointer, so that is checked
  // first.
  EXPECT_EQ(vxMovieGetVideoAfd(&movie, nullptr, 1), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: afd");
  // A new AFD can be stored by a flush and needs no full save.
  EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsFlush);
  // Sound first: -1 still finds the first video track, and only that one.
  std::string const avv = apitest::finishedCopy(dir, "pr_avv.mov", kPrAvvArgs);
  ASSERT_FALSE(avv.empty());
  VxMovie soundFirst;
  ASSERT_EQ(soundFirst.open(avv.c_str(), vxAccessReadWrite, vxWrapPreserve, kPrAnyType, nullptr), vxMovieErrOk);
  EXPECT_EQ(soundFirst.setVideoAfd(0x4C, -1), vxMovieErrOk) << prText(soundFirst);
  // -1 and 1 are the same track here. Track 2 must still be unknown, which shows that the set
  // reached one video track and not both.
  struct Want {
    int track;
    unsigned char afd;
  } const wants[] = {{-1, 0x4C}, {1, 0x4C}, {2, 255}};
  for (Want const& w : wants) {
    afd = 0;
    EXPECT_EQ(soundFirst.getVideoAfd(afd, w.track), vxMovieErrOk) << w.track;
    EXPECT_EQ(afd, w.afd) << w.track;
  }
  EXPECT_EQ(soundFirst.setVideoAfd(0x4C, 0), vxMovieErrInvalidArgument);
}

// ---- Remote forms ----

std::string prWord(unsigned v) {
  // Eight hex digits and the terminator, so 41 becomes "00000029".
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// A scripted server records every request as its procedure number followed by the arguments in
// hex. Each row makes one call and must add exactly one request with the expected number and
// words. At the end come calls with bad arguments, which must add none.
TEST(ApiMovieProps, RemoteFormsSendTheirArguments) {
  // Each option sets the answer to one procedure: 41 becomes the movie's handle, 77 a media id and
  // 4 a property count. 117637120 is 0x07030000, and its top byte is the major version 7 expected
  // below.
  std::vector<std::string> options = {"--answer", "173=41", "--answer", "126=77", "--answer", "133=1",
                                      "--answer", "134=117637120", "--answer", "151=4"};
  // Replies that carry a text keep the server's filled record: a zero
  // answer has no text to send.
  for (unsigned p : {129u, 130u, 131u, 132u, 135u, 136u, 137u, 138u, 139u, 140u, 141u, 142u, 144u, 145u, 147u,
                     148u, 149u, 150u, 154u, 155u, 156u, 159u, 160u, 172u, 177u}) {
    options.push_back("--answer");
    options.push_back(std::to_string(p) + "=0");
  }
  RpcServer server(options);
  ASSERT_NE(server.port(), 0u);
  // The port must be set before the movie is made, because the constructor already calls the
  // server for its handle.
  DebugValue port(mediaApiRpcPort, server.port());
  VxMovie movie("127.0.0.1", 2);
  // This is an ASSERT because each expected request below starts with this handle.
  ASSERT_EQ(movie.getImpl()->getRemoteHandle(), 41u);
  // On a little-endian host the bytes of 0x0102 lie as 02 01, so the property travels as the count
  // 2 followed by the words 2 and 1.
  uint16_t const u16 = 0x0102;
  ZiRozidProperty const prop("x", &u16, 2, ziRozidPropUint16);
  char buf[80];
  int size = 64;
  unsigned char data[4] = {0xde, 0xad, 0xbe, 0xef};
  ZiRozidProperty got;
  VxFrameInfo info;
  VxTrackInfo track;
  int a = 0, b = 0, c = 0, d = 0;
  bool drop = false;
  unsigned char afd = 0;
  struct Case {
    char const* what;
    unsigned proc;
    // The calls are wrapped in functions so that each runs between two readings of the server's
    // list.
    std::function<int()> call;
    int want;           // kAnyAnswer: the filled record's
    std::string args;   // what the request carries after the handle
  };
  int const kAnyAnswer = -999;
  // Value bytes travel as a char array: one sign-extended word each.
  std::string const h = prWord(41);
  // Texts go as their length and then their bytes filled up to a multiple of four: "ab" is
  // 00000002 61620000. The order on the wire is not that of the C++ arguments: readFrame(1, 7)
  // sends 7 before 1, and deleteTrackProperty sends the track after the name while
  // setTrackProperty sends it before.
  std::vector<Case> const cases = {
      {"readFrame", 130, [&] { size = 64; return movie.readFrame(1, 7, buf, &size); }, 0,
       h + prWord(7) + prWord(1) + prWord(64)},
      {"getFrameInfo", 129, [&] { return movie.getFrameInfo(1, 7, info); }, 0, h + prWord(7) + prWord(1)},
      {"getTrackInfo", 177, [&] { return movie.getTrackInfo(3, track); }, 0, h + prWord(3)},
      {"getMediaId", 126, [&] { return static_cast<int>(movie.getMediaId(2)); }, 77, h + prWord(2)},
      {"getPath", 127, [&] { size = 64; return movie.getPath(5, buf, &size); }, kAnyAnswer, h + prWord(5) + prWord(64)},
      {"rename", 131, [&] { return movie.rename("ab", true); }, 0, h + prWord(2) + "61620000" + prWord(1)},
      {"remove", 132, [&] { return movie.remove(); }, 0, h},
      {"setMovieProperty", 154, [&] { return movie.setMovieProperty(prop); }, 0,
       h + prWord(1) + "78000000" + prWord(2) + prWord(2) + prWord(1) + prWord(3)},
      {"setTrackProperty", 159, [&] { return movie.setTrackProperty(2, prop); }, 0,
       h + prWord(2) + prWord(1) + "78000000"},
      {"deleteMovieProperty", 155, [&] { return movie.deleteMovieProperty(ZiRozidProperty("x", 0)); }, 0,
       h + prWord(1) + "78000000"},
      {"deleteTrackProperty", 160, [&] { return movie.deleteTrackProperty(2, prop); }, 0,
       h + prWord(1) + "78000000" + prWord(2)},
      {"getMovieProperty by name", 153, [&] { return movie.getMovieProperty("x", got); }, kAnyAnswer, h + prWord(1) + "78000000"},
      {"getMovieProperty by index", 152, [&] { return movie.getMovieProperty(3, got); }, kAnyAnswer, h + prWord(3)},
      {"getTrackProperty by name", 158, [&] { return movie.getTrackProperty(2, "x", got); }, kAnyAnswer,
       h + prWord(2) + prWord(1) + "78000000"},
      {"getTrackProperty by index", 157, [&] { return movie.getTrackProperty(2, 3, got); }, kAnyAnswer,
       h + prWord(2) + prWord(3)},
      {"getMoviePropertyCount", 151, [&] { return movie.getMoviePropertyCount(); }, 4, h},
      {"getTrackPropertyCount", 156, [&] { return movie.getTrackPropertyCount(2); }, 0, h + prWord(2)},
      {"setFrameData", 150,
       [&] { size = 4; return movie.setFrameData(1, 2, 3, static_cast<ZiRozidClipDataType>(4), reinterpret_cast<char*>(data), &size); },
       0, h + prWord(1) + prWord(2) + prWord(3) + prWord(4) + prWord(0) + prWord(4) + "ffffffde"},
      {"getFrameData", 149,
       [&] { size = 16; return movie.getFrameData(1, 2, 3, static_cast<ZiRozidClipDataType>(4), buf, &size); }, 0,
       h + prWord(1) + prWord(2) + prWord(3) + prWord(4) + prWord(16)},
      {"setVideoAfd", 148, [&] { return movie.setVideoAfd(0x41, -1); }, 0, h + prWord(0x41) + prWord(0xFFFFFFFFu)},
      {"getVideoAfd", 147, [&] { return movie.getVideoAfd(afd, 2); }, 0, h + prWord(2)},
      {"getUmid", 143, [&] { return movie.getUmid(buf, 67, &size); }, kAnyAnswer, h + prWord(67)},
      {"getSourceUmid", 146, [&] { return movie.getSourceUmid(buf, 67, &size); }, kAnyAnswer, h + prWord(67)},
      {"generateUmid", 144, [&] { return movie.generateUmid(); }, 0, h},
      {"setFirstFrame", 142, [&] { return movie.setFirstFrame(100); }, 0, h + prWord(100)},
      {"getFirstFrame", 141, [&] { return movie.getFirstFrame(a); }, 0, h},
      {"subClip", 172, [&] { return movie.subClip(10, 0); }, 0, h + prWord(10) + prWord(0)},
      {"setStartTimecode", 140, [&] { return movie.setStartTimecode(1, 2, 3, 4, true); }, 0,
       h + prWord(1) + prWord(2) + prWord(3) + prWord(4) + prWord(1)},
      {"getStartTimecode", 139, [&] { return movie.getStartTimecode(a, b, c, d, drop); }, 0, h},
      {"setDefaultIn", 136, [&] { return movie.setDefaultIn(7); }, 0, h + prWord(7)},
      {"setDefaultOut", 138, [&] { return movie.setDefaultOut(9); }, 0, h + prWord(9)},
      {"getDefaultIn", 135, [&] { return movie.getDefaultIn(a); }, 0, h},
      {"getDefaultOut", 137, [&] { return movie.getDefaultOut(a); }, 0, h},
      {"getVexmarCreateVersion", 134, [&] { return static_cast<int>(movie.getVexmarCreateVersion().getMajor()); }, 7,
       h},
      {"isVexmarMovie", 133, [&] { return movie.isVexmarMovie() ? 1 : 0; }, 1, h},
  };
  for (Case const& k : cases) {
    size_t const before = server.calls().size();
    int const answer = k.call();
    // For rows marked kAnyAnswer the reply is whatever record the server fills in, so just the
    // request is checked.
    if (k.want != kAnyAnswer) {
      EXPECT_EQ(answer, k.want) << k.what << ": " << prText(movie);
    }
    std::vector<std::string> const calls = server.calls();
    ASSERT_EQ(calls.size(), before + 1) << k.what;
    // The search is held to position 0, and the space after the number keeps a short number from
    // matching the start of a longer one.
    EXPECT_EQ(calls.back().rfind(std::to_string(k.proc) + " ", 0), 0u) << k.what << ": " << calls.back();
    EXPECT_TRUE(contains(calls.back(), k.args)) << k.what << ": " << calls.back();
  }
  // Checked before anything is sent.
  size_t const before = server.calls().size();
  // A movie made without a host is not remote, so the remote movie cannot take it as a source and
  // says so without asking the server.
  VxMovie local;
  EXPECT_EQ(movie.setProxyUmid(local), vxMovieErrInvalidArgument);
  EXPECT_EQ(prText(movie), "Invalid argument: sourceMovie is not remote");
  EXPECT_EQ(movie.rename(nullptr, false), vxMovieErrInvalidArgument);
  EXPECT_EQ(movie.readFrame(0, 0, buf, nullptr), vxMovieErrInvalidArgument);
  EXPECT_EQ(movie.getMovieProperty(static_cast<char const*>(nullptr), got), vxMovieErrInvalidArgument);
  EXPECT_EQ(movie.setMovieProperty(ZiRozidProperty()), vxMovieErrInvalidArgument);
  // The unchanged number of requests proves that the five refusals above were decided on this
  // side.
  EXPECT_EQ(server.calls().size(), before);
}

// Each function gets a pointer to memory that is no movie and must notice it before using it.
// Those that return an error code answer 16, while those that return an id, a count or a yes or no
// answer 0, so their callers cannot tell a bad handle from an empty result.
TEST(ApiMovieProps, HandlesThatAreNoMovie) {
  // The block is zeroed and owned by the test, so it can be checked afterwards for any write
  // through the handle.
  int foreign[64] = {};
  void* const bad = foreign;
  char buf[8];
  int size = 8;
  VxFrameInfo info;
  VxTrackInfo track;
  ZiRozidPropertyType type;
  unsigned char afd;
  int value;
  bool drop;
  struct Case {
    char const* what;
    // long long holds error codes, unsigned ids and counts alike, so all rows can share one table.
    std::function<long long()> call;
    long long want;
  };
  std::vector<Case> const cases = {
      {"readFrame", [&] { return vxMovieReadFrame(bad, 0, 0, buf, &size); }, 16},
      {"getFrameInfo", [&] { return vxMovieGetFrameInfo(bad, 0, 0, &info); }, 16},
      {"getTrackInfo", [&] { return vxMovieGetTrackInfo(bad, 0, &track); }, 16},
      {"getMediaId", [&] { return static_cast<long long>(vxMovieGetMediaId(bad, 0)); }, 0},
      {"getPath", [&] { return vxMovieGetPath(bad, 1, buf, &size); }, 16},
      {"remove", [&] { return vxMovieRemove(bad); }, 16},
      {"rename", [&] { return vxMovieRename(bad, "a", 0); }, 16},
      {"deleteTrackProperty", [&] { return vxMovieDeleteTrackProperty(bad, 0, "a"); }, 16},
      {"setMovieProperty", [&] { return vxMovieSetMovieProperty(bad, "a", "b"); }, 16},
      {"getMovieProperty", [&] { return vxMovieGetMovieProperty(bad, 0, buf, &size, buf, &size, &type); }, 16},
      {"getTrackPropertyByName", [&] { return vxMovieGetTrackPropertyByName(bad, 0, "a", buf, &size, &type); }, 16},
      {"getMoviePropertyCount", [&] { return vxMovieGetMoviePropertyCount(bad); }, 0},
      {"getTrackPropertyCount", [&] { return vxMovieGetTrackPropertyCount(bad, 0); }, 0},
      {"setFrameData", [&] { return vxMovieSetFrameData(bad, 0, 0, 1, static_cast<ZiRozidClipDataType>(4), buf, &size); }, 16},
      {"getVideoAfd", [&] { return vxMovieGetVideoAfd(bad, &afd, -1); }, 16},
      {"setVideoAfd", [&] { return vxMovieSetVideoAfd(bad, 1, -1); }, 16},
      {"getSourceUmid", [&] { return vxMovieGetSourceUmid(bad, buf, &size); }, 16},
      {"generateUmid", [&] { return vxMovieGenerateUmid(bad); }, 16},
      {"getFirstFrame", [&] { return vxMovieGetFirstFrame(bad, &value); }, 16},
      {"subClip", [&] { return vxMovieSubClip(bad, 0, 0); }, 16},
      {"getStartTimecode", [&] { return vxMovieGetStartTimecode(bad, &value, &value, &value, &value, &drop); }, 16},
      {"setDefaultOut", [&] { return vxMovieSetDefaultOut(bad, 0); }, 16},
      {"isVexmarMovie", [&] { return vxMovieIsVexmarMovie(bad) ? 1 : 0; }, 0},
  };
  for (Case const& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
  // None of the calls may have written through the pointer it was given.
  for (int w : foreign) ASSERT_EQ(w, 0);
}

}  // namespace
