// The GXF media object opened through the framework on ffmpeg-made files:
// tracks, clip parameters, lengths and timecode against ffprobe, every
// video frame and audio packet found where ffprobe lists it; the refusals
// of folders and writable files before any read; cache sizing by track
// types; select points; the start timecode at 25, 50 and 59.94 Hz; the
// file watch of a file that may grow (its answers through a double of the
// file layer), and the length that follows such a file, in memory and on
// disk while this process writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bufferio/fsfileio.h"
#include "foundation/registrar.h"
#include "gxf/media/gxfclip.h"
#include "gxf/media/gxfmediaobj.h"
#include "gxf/media/gxftrack.h"
#include "media/gxfmedia_testutil.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "media/mediaregistrar.h"
#include "media/mediacoreerror.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"

namespace gxfmediaobj_test {

using namespace gxfmediatest;
using gxfreadertest::CountingFile;

bool isMediaCode(OpResult const& r, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), "GxfMedia");
}
bool isGxfCode(OpResult const& r, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), "gxf");
}

// A movie opened through the framework, released at the end.
struct Movie {
  explicit Movie(std::string const& path) { obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result); }
  ~Movie() {
    if (obj) obj->release();
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;
  GxfMediaObj* gxf() const { return dynamic_cast<GxfMediaObj*>(obj); }
  MediaObj* obj = nullptr;
  OpResult result;
};

MediaClipDesc const* firstClip(MediaObj const& obj, unsigned track) {
  MediaTrackDesc const* t = obj.getTrack(track);
  return t && t->getNumClips() ? t->getClip(0) : nullptr;
}

TEST(GxfMediaObj, OpensFfmpegFilesWithTheirTracksRatesSizesAndTimecode) {
  struct Row {
    char const* fixture;
    unsigned tracks;                 // timecode left out
    MediaEncodingType encoding;
    SequenceCodingType coding;
    unsigned width, height;
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    unsigned frameSize;
    MediaChromaSample chroma;
    int tcCounter;                   // at the timecode's rate
  };
  std::vector<Row> const rows = {
      {"pal30m", 3, encodingMpeg, sequenceLongGop, 720, 576, videoRate25, 25, 1, 150000, chroma420,
       10 * 3600 * 25},
      {"ntscdv", 2, encodingDv, sequenceIntra, 720, 480, videoRate2997, 30000, 1001, 120000, chroma411, 0},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.fixture);
    std::string path = gxftest::gxfFixture(row.fixture);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    std::vector<ProbePacket> video = probePackets(path, "v");
    std::vector<ProbePacket> audio = probePackets(path, "a:0");
    ASSERT_FALSE(video.empty());
    Movie m(path);
    ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
    MediaObj& obj = *m.obj;
    ASSERT_EQ(obj.getNumTracks(), row.tracks);
    EXPECT_FALSE(obj.getDesc().writable);
    EXPECT_FALSE(m.gxf()->mediaIoAllowed());
    EXPECT_EQ(obj.getDesc().fileType, fileTypeGxf);
    EXPECT_EQ(obj.getFrameLength(), video.size());
    // The video track and its clip.
    MediaTrackDesc const* vt = obj.getTrack(0);
    ASSERT_EQ(vt->getType(), dataTypeVideo);
    EXPECT_EQ(vt->getWidth(), row.width);
    EXPECT_EQ(vt->getHeight(), row.height);
    EXPECT_EQ(vt->getVideoRate(), row.rate);
    MediaClipDesc const* vc = firstClip(obj, 0);
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->getEncoding(), row.encoding);
    EXPECT_EQ(vc->getSequenceCoding(), row.coding);
    EXPECT_EQ(vc->getSampleRate(), row.sampleRate);
    EXPECT_EQ(vc->getTicksPerSample(), row.ticks);
    EXPECT_EQ(vc->getChroma(), row.chroma);
    EXPECT_EQ(vc->getLength(), video.size());
    ASSERT_TRUE(vc->getLookup());
    EXPECT_EQ(vc->getLookup()->getSummary().sampleSize, row.frameSize);
    // Every frame where ffprobe has it.
    for (size_t i = 0; i < video.size(); ++i) {
      MediaSampleDesc desc;
      OpResult res;
      ASSERT_TRUE(vc->getLookup()->getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false),
                                                  desc, res))
          << "frame " << i << ": " << vxtest::textOf(res);
      EXPECT_EQ(desc.chunks[0].offset, video[i].pos) << "frame " << i;
      EXPECT_EQ(desc.chunks[0].size, video[i].size) << "frame " << i;
    }
    // Read through the framework: the bytes ffprobe's packets hold.
    std::string bytes = vxtest::readFile(path);
    for (size_t i : {size_t(0), size_t(1), video.size() - 1}) {
      MediaSampleInMovie where;
      OpResult res;
      ASSERT_TRUE(vc->getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false), where, res))
          << vxtest::textOf(res);
      MediaIoBuf got;
      res = obj.vsRead(where, got);
      ASSERT_TRUE(res) << "frame " << i << ": " << vxtest::textOf(res);
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(got.getMem()), got.size()),
                bytes.substr(video[i].pos, video[i].size))
          << "frame " << i;
    }
    // Every audio track: 16-bit PCM at 48 kHz, as long as the video.
    for (unsigned t = 1; t < row.tracks; ++t) {
      SCOPED_TRACE("audio track " + std::to_string(t));
      MediaClipDesc const* ac = firstClip(obj, t);
      ASSERT_TRUE(ac);
      EXPECT_EQ(ac->getType(), dataTypeAudio);
      EXPECT_EQ(ac->getEncoding(), encodingPcm);
      EXPECT_EQ(ac->getBitsPerUnit(), 16u);
      EXPECT_EQ(ac->getSampleRate(), 48000u);
      EXPECT_EQ(ac->getEndian(), endianLittle);
      unsigned long long want = (video.size() * 48000ull * row.ticks + row.sampleRate / 2) / row.sampleRate;
      EXPECT_EQ(ac->getLength(), want);
      EXPECT_EQ(obj.getTrack(t)->getLength(), obj.getTrack(0)->getLength());
    }
    // The first audio track's packets hold samples 32768 k.
    MediaClipDesc const* ac = firstClip(obj, 1);
    ASSERT_TRUE(ac);
    for (size_t k = 0; k < audio.size(); ++k) {
      unsigned long long s = 32768ull * k;
      if (s >= ac->getLength()) break;
      MediaSampleDesc desc;
      OpResult res;
      ASSERT_TRUE(ac->getLookup()->getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false),
                                                  desc, res))
          << vxtest::textOf(res);
      EXPECT_EQ(desc.chunks[0].offset, audio[k].pos) << "packet " << k;
    }
    // ffmpeg stripes a timecode (00:00:00:00 unless told) into the map.
    MediaTimecode tc = obj.getTimecode();
    ASSERT_TRUE(tc.isValid());
    EXPECT_EQ(tc.getCounter(), row.tcCounter);
    EXPECT_EQ(tc.roundedHz(), row.rate == videoRate25 ? 25u : 30u);
    // The reader ends read-only: no select point moves.
    OpResult in = m.gxf()->getGxfDesc().setSelectIn(0);
    EXPECT_TRUE(isMediaCode(in, MediaCoreOpSubsystem::fileNotWritable)) << vxtest::textOf(in);
    in.discard();
  }
}

TEST(GxfMediaObj, RefusesFoldersAndWritableFilesBeforeReadingAByte) {
  std::string path = gxftest::gxfFixture("ntscdv");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  // A file object opened read-write.
  CountingFile* rw = new CountingFile(vxtest::readFile(path));
  rw->setModePrivate(BasicIOTypes::rw);
  AutoRefPtr<BasicFileIO> held(rw);
  OpResult res;
  EXPECT_EQ(GxfMediaObj::openReader(held, res), nullptr);
  EXPECT_TRUE(isGxfCode(res, GxfTypes::GxfOpSubsystem::noModifications)) << vxtest::textOf(res);
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(res), "mem.gxf")) << vxtest::textOf(res);
  EXPECT_EQ(rw->reads.load(), 0u);
  res.discard();
  // A folder.
  vxtest::TempDir dir;
  AutoRefPtr<BasicFileIO> folder(new FsFileIO("test", dir.path().c_str(), BasicIOTypes::ro));
  ASSERT_EQ(folder->getType(), BasicIOTypes::directoryType);
  EXPECT_EQ(GxfMediaObj::openReader(folder, res), nullptr);
  EXPECT_TRUE(isMediaCode(res, MediaCoreOpSubsystem::operationUnsupported)) << vxtest::textOf(res);
  EXPECT_EQ(res.getType(), OpResult::WarningType);
  res.discard();
}

// ffmpeg's audio-only file keeps a track of media type 0 where the video
// would be; made a second PCM track (without packets), the map holds audio
// alone.
std::string audioOnly(std::string const& path, vxtest::TempDir const& dir) {
  std::string bytes = vxtest::readFile(path);
  std::string const from("\x80\xc1\x00\x3b", 4);
  size_t at = bytes.find(from);
  if (at == std::string::npos) return "";
  // The map at the start and the one written again later.
  for (; at != std::string::npos; at = bytes.find(from, at + 1)) bytes[at] = static_cast<char>(0x8a);
  std::string out = dir / "audioonly.gxf";
  vxtest::writeFile(out, bytes);
  return out;
}

TEST(GxfMediaObj, CacheBlocksByTrackTypesAndTheIoExtra) {
  struct Row {
    char const* fixture;
    unsigned blocks;   // distinct track types of the map x 7
    unsigned iop;      // track types met in media packets x 7
  } const rows[] = {{"palcgop", 21, 14}, {"audio", 7, 7}};
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.fixture);
    std::string path = gxftest::gxfFixture(row.fixture);
    if (path.empty()) GTEST_SKIP() << "no ffmpeg";
    if (std::string(row.fixture) == "audio") path = audioOnly(path, dir);
    ASSERT_FALSE(path.empty());
    Movie m(path);
    ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
    EXPECT_EQ(m.gxf()->getWrapperCacheBlocks(), row.blocks);
    OpResult r;
    AutoRefPtr<BasicFileIO> file = m.obj->getFp(r, m.obj->getMediaId(0), MediaAgent());
    ASSERT_TRUE(file.get()) << vxtest::textOf(r);
    EXPECT_EQ(file->getCacheBlockCount(), row.blocks);
    r.discard();
    EXPECT_EQ(m.obj->getPlayoutIopExtra(), row.iop);
  }
}

TEST(GxfMediaObj, SelectPointsAreRangeCheckedThenRefusedByTheReader) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Movie m(path);
  ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
  GxfMediaObj& obj = *m.gxf();
  unsigned long long length = obj.getDesc().getLength();
  ASSERT_GT(length, 0u);
  unsigned long long in = obj.getGxfDesc().getSelectIn(), out = obj.getGxfDesc().getSelectOut();
  // A writable description lets the range checks run; the reader then
  // refuses to rewrite the marks.
  obj.getDesc().setWritable(true);
  struct Row {
    bool inPoint;
    unsigned long long t;
    bool outOfRange;
  } const rows[] = {
      {false, length, false},        // an out point may equal the length
      {true, length, true},          // an in point may not
      {false, length + 1, true},
      {true, 0, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE((row.inPoint ? "in " : "out ") + std::to_string(row.t));
    OpResult r = row.inPoint ? obj.setSelectIn(row.t) : obj.setSelectOut(row.t);
    if (row.outOfRange) {
      EXPECT_TRUE(isMediaCode(r, MediaCoreOpSubsystem::outOfRange)) << vxtest::textOf(r);
    } else if ((row.inPoint ? in : out) == row.t) {
      EXPECT_TRUE(r.success()) << vxtest::textOf(r);
    } else {
      EXPECT_TRUE(isGxfCode(r, GxfTypes::GxfOpSubsystem::noModifications)) << vxtest::textOf(r);
    }
    r.discard();
  }
  EXPECT_EQ(obj.getGxfDesc().getSelectIn(), in);
  EXPECT_EQ(obj.getGxfDesc().getSelectOut(), out);
  obj.getDesc().setWritable(false);
  // Changes of the file are refused.
  OpResult r = obj.setTimecode(MediaTimecode());
  EXPECT_TRUE(isGxfCode(r, GxfTypes::GxfOpSubsystem::noModifications));
  r.discard();
  r = obj.rename("x.gxf", false, nullptr);
  EXPECT_TRUE(isGxfCode(r, GxfTypes::GxfOpSubsystem::noModifications));
  r.discard();
  r = obj.generateUmid();
  EXPECT_TRUE(isMediaCode(r, MediaCoreOpSubsystem::notImplemented));
  r.discard();
  OpResult w;
  EXPECT_EQ(GxfMediaObj::openFileWriter("/tmp/none.gxf", w, containmentEmbedded, fileTypeGxf, true,
                                        BasicIOTypes::lgStripe, nullptr),
            nullptr);
  EXPECT_TRUE(isMediaCode(w, MediaCoreOpSubsystem::notImplemented));
  EXPECT_EQ(vxtest::textOf(w), "/tmp/none.gxf");
  w.discard();
}

// The fixture's maps with every track's frame-rate tag (25 Hz) replaced and
// the timecode track's striped frame byte set; on interlaced material it
// counts fields.
std::string withRateAndFrame(std::string const& path, vxtest::TempDir const& dir, char rate, char frame) {
  std::string bytes = vxtest::readFile(path);
  std::string const rateTag("\x50\x04\x00\x00\x00\x06", 6), tcAux("\x4d\x08\x00\x00\x00\x0a", 6);
  for (size_t at = bytes.find(rateTag); at != std::string::npos; at = bytes.find(rateTag, at + 1)) bytes[at + 5] = rate;
  bool striped = false;
  for (size_t at = bytes.find(tcAux); at != std::string::npos; at = bytes.find(tcAux, at + 1)) {
    bytes[at + 2] = frame;
    striped = true;
  }
  if (!striped) return "";
  std::string out = dir / ("rate" + std::to_string(rate) + ".gxf");
  vxtest::writeFile(out, bytes);
  return out;
}

TEST(GxfMediaObj, StartTimecodeFramesAsFfprobeReadsThemAtTwentyFiveFiftyAndSixtyHertz) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  // The byte 12 is frame 6 (ffprobe's reading, at every rate); above 30
  // frames per second the timecode counts its frames in pairs.
  struct Row {
    char rate;        // GXF frame rate code
    unsigned frame;   // reported
    unsigned hz;
  } const rows[] = {{6, 6, 25}, {3, 12, 50}, {2, 12, 60}};
  for (Row const& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.rate));
    std::string made = withRateAndFrame(path, dir, row.rate, 12);
    ASSERT_FALSE(made.empty());
    std::string probed = vxtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + made + "'");
    EXPECT_TRUE(vxtest::contains(probed, "10:00:00:06")) << probed;
    OpResult r;
    AutoRefPtr<BasicFileIO> file(new FsFileIO("test", made.c_str(), BasicIOTypes::ro));
    MediaObj* obj = GxfMediaObj::openReader(file, r);
    ASSERT_TRUE(obj) << vxtest::textOf(r);
    MediaTimecode tc = obj->getTimecode();
    EXPECT_TRUE(tc.isValid());
    EXPECT_EQ(tc.hour(), 10u);
    EXPECT_EQ(tc.frame(), row.frame);
    EXPECT_EQ(tc.roundedHz(), row.hz);
    obj->release();
    obj->release();
  }
}

// A file in memory whose version moves with every question while a writer
// has it open, and which says whether it is open for writing.
class GrowingFile : public CountingFile {
public:
  using CountingFile::CountingFile;
  unsigned long long getVersion() const override {
    ++versionReads;
    return moving ? ++version : version.load();
  }
  Info getInfo() const override {
    Info i = CountingFile::getInfo();
    i.openForWrite = writing;
    return i;
  }
  mutable std::atomic<unsigned> versionReads{0};
  mutable std::atomic<unsigned long long> version{1};
  bool moving = false;
  bool writing = false;
};

// What the file layer's watch was asked, with the answer it gives.
struct WatchDouble {
  static int add(OsPathId const&, BridgeHookVoid<bool> const*) {
    ++adds;
    return answer;
  }
  static bool remove(OsPathId const&, BridgeHookVoid<bool> const*) {
    ++removes;
    return true;
  }
  static void force(OsPathId const&) { ++forced; }
  static inline int answer = 0;
  static inline unsigned adds = 0, removes = 0, forced = 0;
};

struct WatchSwap {
  WatchSwap(int answer) {
    WatchDouble::answer = answer;
    WatchDouble::adds = WatchDouble::removes = WatchDouble::forced = 0;
    GxfMediaObj::addFileWatch = &WatchDouble::add;
    GxfMediaObj::removeFileWatch = &WatchDouble::remove;
    GxfMediaObj::forceFileChange = &WatchDouble::force;
  }
  ~WatchSwap() {
    GxfMediaObj::addFileWatch = &BasicFileIO::addCb;
    GxfMediaObj::removeFileWatch = &BasicFileIO::removeCb;
    GxfMediaObj::forceFileChange = &BasicFileIO::forceFileChangeCb;
  }
};

// The notes of the "GxfMedia" subsystem delivered while it lives.
struct MediaNotes {
  MediaNotes() { OpResult::addNoteHook(&anchor); }
  ~MediaNotes() { OpResult::removeNoteHook(&anchor); }
  bool on(OpResult::Delivery const& d) {
    if (OpSubsystemDecl::belongsTo(d.note.getSubsystem(), "GxfMedia") && d.note.getMessage()) texts += d.note.getMessage();
    return true;
  }
  std::string texts;
  BridgeAnchor<MediaNotes, OpResult::Delivery const&, bool> anchor{*this, &MediaNotes::on};
};

// The long PAL movie's bytes and two cuts a writer passes on its way: the
// media packets half way and three quarters of the way in. While it lives,
// the file watch answers that nothing watches the file.
struct GrowthCuts {
  WatchSwap quiet{0};
  std::string path;  // empty without ffmpeg
  std::string bytes;
  size_t half = 0, more = 0;
};

void cutForGrowth(GrowthCuts& cuts) {
  cuts.path = gxftest::gxfFixture("pallong");
  if (cuts.path.empty()) return;
  std::string const& path = cuts.path;
  cuts.bytes = vxtest::readFile(path);
  auto media = gxfreadertest::walkMedia(path);
  ASSERT_GT(media.size(), 20u);
  cuts.half = media[media.size() / 2].offset;
  cuts.more = media[3 * media.size() / 4].offset;
}

TEST(GxfMediaObj, FileWatchAnswersWhileTheFileMayGrow) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string bytes = vxtest::readFile(path);
  // Cut before the end-of-stream packet.
  std::string cut = bytes.substr(0, bytes.size() - 48);
  struct Row {
    int answer;
    bool moving;          // the version moved since the open
    bool pending;         // a change notice is owed after the open
    unsigned forced;      // change notices sent at once
    bool reported;        // "failed to get a file watch"
  } const rows[] = {
      {0, false, false, 0, false}, {1, false, true, 0, false}, {2, false, false, 0, false},
      {2, true, false, 1, false},  {3, false, false, 0, true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::to_string(row.answer) + (row.moving ? " moving" : ""));
    WatchSwap swap(row.answer);
    MediaNotes notes;
    GrowingFile* file = new GrowingFile(cut);
    file->moving = row.moving;
    file->writing = true;
    AutoRefPtr<BasicFileIO> held(file);
    OpResult r;
    MediaObj* obj = GxfMediaObj::openReader(held, r);
    ASSERT_TRUE(obj) << vxtest::textOf(r);
    GxfMediaObj* gxf = static_cast<GxfMediaObj*>(obj);
    EXPECT_EQ(WatchDouble::adds, 1u);
    EXPECT_EQ(gxf->changeNoticePending(), row.pending);
    EXPECT_EQ(WatchDouble::forced, row.forced);
    EXPECT_EQ(vxtest::contains(notes.texts, "failed to get a file watch for mem.gxf"), row.reported) << notes.texts;
    EXPECT_EQ(obj->getState(), 3u);
    if (row.pending) {
      // The writer closes the file: one notice, then none owed.
      EXPECT_TRUE(gxf->fileCloseForWriteCb());
      EXPECT_EQ(WatchDouble::forced, 1u);
      EXPECT_FALSE(gxf->changeNoticePending());
    }
    obj->release();
    obj->release();
    EXPECT_EQ(WatchDouble::removes, 0u);
  }
  // A notice still owed when the object goes takes the hook off the watch.
  WatchSwap swap(1);
  GrowingFile* file = new GrowingFile(cut);
  file->writing = true;
  AutoRefPtr<BasicFileIO> held(file);
  OpResult r;
  MediaObj* obj = GxfMediaObj::openReader(held, r);
  ASSERT_TRUE(obj) << vxtest::textOf(r);
  obj->release();
  obj->release();
  EXPECT_EQ(WatchDouble::removes, 1u);
  // A complete file installs no watch.
  GrowingFile* whole = new GrowingFile(bytes);
  AutoRefPtr<BasicFileIO> wholeHeld(whole);
  obj = GxfMediaObj::openReader(wholeHeld, r);
  ASSERT_TRUE(obj) << vxtest::textOf(r);
  EXPECT_EQ(WatchDouble::adds, 1u);
  EXPECT_EQ(obj->getState(), 1u);
  obj->release();
  obj->release();
}

TEST(GxfMediaObj, LengthFollowsAGrowingFileAndACompleteOneNeverRereadsItsVersion) {
  GrowthCuts cuts;
  ASSERT_NO_FATAL_FAILURE(cutForGrowth(cuts));
  if (cuts.path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string const &path = cuts.path, &bytes = cuts.bytes;
  size_t const half = cuts.half, more = cuts.more;
  // A complete file: the version is read once, at the open.
  {
    GrowingFile* file = new GrowingFile(bytes);
    AutoRefPtr<BasicFileIO> held(file);
    OpResult r;
    MediaObj* obj = GxfMediaObj::openReader(held, r);
    ASSERT_TRUE(obj) << vxtest::textOf(r);
    unsigned reads = file->versionReads.load();
    unsigned long long length = obj->getFrameLength();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(obj->getFrameLength(), length);
    EXPECT_EQ(file->versionReads.load(), reads);
    obj->release();
    obj->release();
  }
  // The file as a writer leaves it half way, then more of it, then all of
  // it with its end-of-stream packet.
  GrowingFile* file = new GrowingFile(bytes.substr(0, half));
  file->writing = true;
  AutoRefPtr<BasicFileIO> held(file);
  OpResult r;
  MediaObj* obj = GxfMediaObj::openReader(held, r);
  ASSERT_TRUE(obj) << vxtest::textOf(r);
  EXPECT_EQ(obj->getState(), 3u);
  unsigned long long first = obj->getFrameLength();
  EXPECT_GT(first, 0u);
  file->append(bytes.substr(half, more - half));
  ++file->version;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  unsigned long long second = obj->getFrameLength();
  EXPECT_GT(second, first);
  // The end-of-stream packet ends the growth even before the writer closes.
  file->append(bytes.substr(more));
  ++file->version;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  unsigned long long last = obj->getFrameLength();
  EXPECT_GT(last, second);
  EXPECT_EQ(obj->getState(), 1u);
  // Settled: the complete file's length, and no more version reads.
  Movie whole(path);
  ASSERT_TRUE(whole.obj) << vxtest::textOf(whole.result);
  EXPECT_EQ(last, whole.obj->getFrameLength());
  unsigned reads = file->versionReads.load();
  EXPECT_EQ(obj->getFrameLength(), last);
  EXPECT_EQ(file->versionReads.load(), reads);
  obj->release();
  obj->release();
}

// The same growth on a real file that this process writes through the file
// layer: the reader learns from the file's information that a writer has it
// open, so the movie grows until the end-of-stream packet arrives.
TEST(GxfMediaObj, AFileThisProcessWritesGrowsUntilItsEndOfStream) {
  GrowthCuts cuts;
  ASSERT_NO_FATAL_FAILURE(cutForGrowth(cuts));
  if (cuts.path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string const &path = cuts.path, &bytes = cuts.bytes;
  size_t const half = cuts.half, more = cuts.more;
  vxtest::TempDir dir;
  std::string const out = dir / "growing.gxf";
  AutoRefPtr<BasicFileIO> writer(new FsFileIO("test", out.c_str(), BasicIOTypes::cr));
  auto append = [&](size_t from, size_t to) {
    ASSERT_EQ(writer->write(from, bytes.data() + from, static_cast<int>(to - from)), static_cast<int>(to - from));
    writer->flush(true);
    // The file's version is its modification time and size; let the clock move.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  append(0, half);
  Movie growing(out);
  ASSERT_TRUE(growing.obj) << vxtest::textOf(growing.result);
  EXPECT_EQ(growing.obj->getState(), 3u);
  unsigned long long first = growing.obj->getFrameLength();
  EXPECT_GT(first, 0u);
  append(half, more);
  unsigned long long second = growing.obj->getFrameLength();
  EXPECT_GT(second, first);
  append(more, bytes.size());
  unsigned long long last = growing.obj->getFrameLength();
  EXPECT_EQ(growing.obj->getState(), 1u);
  Movie whole(path);
  ASSERT_TRUE(whole.obj) << vxtest::textOf(whole.result);
  EXPECT_EQ(last, whole.obj->getFrameLength());
}

TEST(GxfMediaObj, RegisteredWithItsStyleListAndTheMemoryWriterHoldsNothing) {
  MediaWriterDesc writer;
  ASSERT_TRUE(MediaObjImpl::getWriterReg().lookup("gxf", writer));
  EXPECT_EQ(writer.styleCount, 0);
  ASSERT_TRUE(writer.styles);
  EXPECT_STREQ(writer.styles[0], "generic");
  MediaClipParam p;
  EXPECT_FALSE(writer.initVideo(p, encodingMpeg, videoRate25));
  EXPECT_FALSE(writer.initAudio(p, encodingPcm, videoRate25, 48000, 16, 1));
  MediaReaderDesc reader;
  ASSERT_TRUE(MediaObjImpl::getReaderReg().lookup("gxf", reader));
  EXPECT_EQ(reader.open, &GxfMediaObj::openReader);
  OpResult r;
  MediaObj* mem = writer.createMemory(fileTypeGxf, r);
  ASSERT_TRUE(mem);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(mem->getNumTracks(), 0u);
  EXPECT_TRUE(mem->getDesc().writable);
  EXPECT_EQ(mem->createTrack(p, r), nullptr);
  EXPECT_TRUE(isMediaCode(r, MediaCoreOpSubsystem::notImplemented));
  r.discard();
  mem->release();
  mem->release();
}

}  // namespace gxfmediaobj_test
