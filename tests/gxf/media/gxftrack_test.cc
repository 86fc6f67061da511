// GXF tracks and clips: the clip parameters of hand-built map tracks of
// every kind (refused kinds, DV100 rates, AVC-Intra classes, MPEG bit
// rates, PCM depths, ancillary layouts), the open refused or the track left
// out for an unsupported kind, precharges read from the first packets of
// an ffmpeg file, empty ancillary data, and the AFD change a file refuses.
#include <gtest/gtest.h>

#include <memory>

#include "bufferio/fsfileio.h"
#include "gxf/media/gxfclip.h"
#include "gxf/media/gxfmediaobj.h"
#include "gxf/media/gxftrack.h"
#include "media/gxfmedia_testutil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "metadata/gxfmeta_testutil.h"

namespace gxftrack_test {

using namespace gxfmediatest;
using gxfmetatest::Held;
using gxftest::Bytes;

// A match needs both the number and the subsystem, so an equal number raised by another subsystem
// does not pass.
bool hasCode(OpResult const& r, char const* subsystem, int code) {
  return r.getCode() == code && OpSubsystemDecl::belongsTo(r.getSubsystem(), subsystem);
}

// A movie of the GXF reader alone, outside the cache of open objects: it
// goes, with its stream, when the test lets it go.
struct Opened {
  // A refused open leaves obj null and the reason in result, which is why the tests print result
  // when gxf() gives nothing.
  explicit Opened(std::string const& path) {
    AutoRefPtr<BasicFileIO> file(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
    obj = GxfMediaObj::openReader(file, result);
  }
  // An object that was opened is let go by two release calls, not one; after a refused open there
  // is nothing to release.
  ~Opened() {
    if (obj) {
      obj->release();
      obj->release();
    }
  }
  // A copy would hold the same pointer, and its destructor would release the object a second time.
  Opened(Opened const&) = delete;
  Opened& operator=(Opened const&) = delete;
  // Gives null both for a refused open and for an object of another class, so one check by the
  // caller covers the two cases.
  GxfMediaObj* gxf() const { return dynamic_cast<GxfMediaObj*>(obj); }
  MediaObj* obj = nullptr;
  OpResult result;
};

Bytes int32(int v) { return gxfmetatest::be(static_cast<unsigned>(v), 4); }

// A map track of the media type, frame rate, lines code and fields, with
// aux bytes and an MPEG aux text when given, decoded.
std::unique_ptr<MapPacket::Track> mapTrack(unsigned type, int rate, int lines, int fields, Bytes const& aux,
                                           std::string const& mpegText = "") {
  // The aux tag is written for every track, even when its bytes are all zero; only the MPEG text
  // tag 0x4F can be absent.
  std::vector<Bytes> tags = {gxfmetatest::tag(0x4C, gxfmetatest::text("ES.T")), gxfmetatest::tag(0x4D, aux),
                             gxfmetatest::tag(0x50, int32(rate)), gxfmetatest::tag(0x51, int32(lines)),
                             gxfmetatest::tag(0x52, int32(fields))};
  // An empty text leaves the tag out altogether, which is what the row "MPEG-2 without aux" relies
  // on. A text that is given gets a closing zero byte.
  if (!mpegText.empty()) {
    Bytes t = gxfmetatest::text(mpegText);
    t.push_back(0);
    tags.push_back(gxfmetatest::tag(0x4F, t));
  }
  // The type byte carries the type with the top bit set: type 12 becomes 0x8C and type 22 becomes
  // 0x96. The number byte is made the same way with 0xC0, so number 5 is 0xC5.
  Bytes b = gxfmetatest::track(0x80 | type, 0xC0 | 5, tags);
  Held h(b);
  auto track = std::make_unique<MapPacket::Track>(false);
  OpResult r = track->decode(h.buf, static_cast<unsigned>(b.size()));
  // A failed decode is reported but does not stop the caller, which still gets the track.
  EXPECT_TRUE(r) << vxtest::textOf(r);
  return track;
}

// Each row is built into a map track and assembled against the stream of a real movie. A row with
// a subsystem expects a refusal with that code and no clip; the others expect one clip with the
// listed values.
TEST(GxfTrackDesc, ClipParametersOfEveryKindOfMapTrack) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  // Tracks made here go after the movie: their clips listen to its stream,
  // which must not call them once they are gone.
  std::vector<std::unique_ptr<GxfTrackDesc>> made;
  // Locals are destroyed in reverse order, so declaring the movie after made is what lets the
  // movie go first. Swapping the two declarations would break that.
  Opened m(path);
  ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
  GxfMediaObj& obj = *m.gxf();
  // This is a reference into the map packet held by the open movie, so it can be used only while m
  // lives.
  MapPacket::MaterialData const& material = obj.getStreamLokd()->getMapPacket()->getMaterial();
  Bytes const none(8, 0);
  Bytes const avci1 = {0x31, 0, 0, 0, 0, 0, 0, 0};   // class 1 (50 Mb/s), valid
  Bytes const avci2 = {0x32, 0, 0, 0, 0, 0, 0, 0};   // class 2 (100 Mb/s)
  // The field size is stored low byte first: C4 18 is 0x18C4, or 6340.
  Bytes const anc = {0, 0, 1, 2, 0xC4, 0x18, 0, 0};   // 2 fields of 6340 bytes
  // The bit rate decides the expected frame size: 50000000 / 8 bits / 25 frames is 250000 bytes.
  // Ppi and Bpiop come back below as the P and B picture counts.
  std::string const mpeg50 = "Ver 1\nBr 50000000.000000\nIpg 1\nPpi 3\nBpiop 2\nVi 1\nf1 1\n";
  struct Row {
    char const* name;
    unsigned type;
    int rate, lines, fields;
    Bytes aux;
    std::string mpeg;
    // This pointer chooses the branch of the loop. When it is set, only subsystem and code are
    // compared and the remaining expected values are unused.
    char const* subsystem;   // of the failure; null: assembles
    int code;
    MediaEncodingType encoding;
    unsigned width, frameSize, bitsPerUnit;
    MediaChromaSample chroma;
    unsigned sampleRate, ticks;
  };
  // Rates are a pair of rate and ticks, so 60000 over 1001 is 59.94 Hz. For PCM the frame size is
  // that of one sample, 3 bytes for 24 bits. For ancillary data it is 3170, half of the 6340-byte
  // field. AVC-Intra of 625 lines is accepted, but with a width and a frame size of zero.
  std::vector<Row> const rows = {
      {"MPEG-1", 22, 6, 2, 2, none, "", "GxfMedia", 17, encodingUnknown, 0, 0, 0, chromaNone, 0, 0},
      {"Motion JPEG", 4, 6, 2, 2, none, "", "GxfMedia", 17, encodingUnknown, 0, 0, 0, chromaNone, 0, 0},
      {"DV100 at 23.98", 25, 8, 4, 2, none, "", "gxf", 7, encodingUnknown, 0, 0, 0, chromaNone, 0, 0},
      {"DV100 at 25", 25, 6, 4, 2, none, "", nullptr, 0, encodingDv, 1920, 576000, 8 * 576000, chroma422, 25, 1},
      {"DV100 at 59.94", 25, 2, 6, 1, none, "", nullptr, 0, encodingDv, 1280, 240000, 8 * 240000, chroma422, 60000,
       1001},
      {"AVC-Intra 50 1080 at 29.97", 26, 5, 0x10004, 2, avci1, "", nullptr, 0, encodingAvc, 1440, 232960,
       8 * 232960, chroma420, 30000, 1001},
      {"AVC-Intra 100 720 at 50", 26, 3, 6, 1, avci2, "", nullptr, 0, encodingAvc, 1280, 284672, 8 * 284672,
       chroma422, 50, 1},
      {"AVC-Intra of 625 lines", 26, 6, 2, 2, avci1, "", nullptr, 0, encodingAvc, 0, 0, 0, chroma420, 25, 1},
      {"AVC-Intra without class", 26, 6, 4, 2, none, "", "gxf", 10, encodingUnknown, 0, 0, 0, chromaNone, 0, 0},
      {"MPEG-2 at 50 Mb/s", 12, 6, 2, 2, none, mpeg50, nullptr, 0, encodingMpeg, 720, 250000, 8 * 250000,
       chromaNone, 25, 1},
      {"MPEG-2 without aux", 12, 6, 2, 2, none, "", "gxf", 10, encodingUnknown, 0, 0, 0, chromaNone, 0, 0},
      {"PCM 24", 9, 6, 2, 2, none, "", nullptr, 0, encodingPcm, 0, 3, 24, chromaNone, 48000, 1},
      {"PCM 16", 10, 6, 2, 2, none, "", nullptr, 0, encodingPcm, 0, 2, 16, chromaNone, 48000, 1},
      {"ancillary data", 21, 6, 2, 2, anc, "", nullptr, 0, encodingGxfAnc, 0, 3170, 8 * 3170, chromaNone, 25, 1},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    auto mt = mapTrack(row.type, row.rate, row.lines, row.fields, row.aux, row.mpeg);
    // The track is owned by made and not by the loop body, because its clips stay tied to the
    // movie's stream after this pass ends.
    made.push_back(std::make_unique<GxfTrackDesc>(99, obj, *mt));
    GxfTrackDesc& track = *made.back();
    OpResult r;
    // The same 25 is passed for every row, while the rows expect rates such as 50 or 60000/1001.
    // The clip's rate therefore has to come from the rate tag of the map track, not from this
    // argument.
    bool ok = track.assembleTrack(FixedPoint<16u>(25u), material, *mt, r);
    if (row.subsystem) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(hasCode(r, row.subsystem, row.code)) << vxtest::textOf(r);
      // Code 17 is the refusal of a kind of media, and its text has to say what the media is. The
      // refusals with codes 7 and 10 are matched by code alone.
      if (row.code == 17) {
        EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "media is ")) << vxtest::textOf(r);
      }
      // A refused track must not keep a half-made clip.
      EXPECT_EQ(track.getNumClips(), 0u);
      r.discard();
      continue;
    }
    // A failure here ends the whole test, later rows included, since the lines below read clip 0
    // without another check.
    ASSERT_TRUE(ok) << vxtest::textOf(r);
    ASSERT_EQ(track.getNumClips(), 1u);
    GxfClipDesc const& clip = *track.getGxfClip(0);
    EXPECT_EQ(clip.getEncoding(), row.encoding);
    EXPECT_EQ(track.getWidth(), row.width);
    EXPECT_EQ(clip.getLookup()->getSummary().sampleSize, row.frameSize);
    EXPECT_EQ(clip.getBitsPerUnit(), row.bitsPerUnit);
    EXPECT_EQ(clip.getChroma(), row.chroma);
    EXPECT_EQ(clip.getSampleRate(), row.sampleRate);
    EXPECT_EQ(clip.getTicksPerSample(), row.ticks);
    // The two extra values are the number of fields and the bytes per field, as given in the aux
    // bytes.
    if (row.type == 21) {
      unsigned extra[2] = {0, 0};
      EXPECT_TRUE(clip.getExtraParam(extra, 2));
      EXPECT_EQ(extra[0], 2u);
      EXPECT_EQ(extra[1], 6340u);
      // Room for one value is too little for the pair, so the call fails instead of giving half of
      // it.
      EXPECT_FALSE(clip.getExtraParam(extra, 1));
    }
    // Every AVC-Intra row that assembles is expected to be 16:9, the one of 625 lines included.
    if (row.type == 26) {
      EXPECT_EQ(track.getAspect().get(), aspect16x9);
    }
    if (row.type == 12) {
      // The picture structure as soft track user data.
      UserDataSet const* ud = track.getUserData();
      ASSERT_TRUE(ud);
      auto const* b = dynamic_cast<ElemUdv<int> const*>(ud->getValue(UserDataEnum::bPictCountKeyKind));
      auto const* p = dynamic_cast<ElemUdv<int> const*>(ud->getValue(UserDataEnum::pPictCountKeyKind));
      auto const* d = dynamic_cast<ElemUdv<int> const*>(ud->getValue(UserDataEnum::decodeDelayKeyKind));
      // The casts give null for a missing key as well as for a value of another type, so this one
      // line checks presence and type before the values are read.
      ASSERT_TRUE(b && p && d);
      // Bpiop 2 is the B count and Ppi 3 the P count. As the two numbers differ, a mix-up between
      // them would show.
      EXPECT_EQ(b->getDataRef(), 2);
      EXPECT_EQ(p->getDataRef(), 3);
      EXPECT_EQ(d->getDataRef(), 1);
      EXPECT_EQ(clip.getSequenceCoding(), sequenceLongGop);
    }
  }
}

// The fixture with a track description's type byte replaced.
// ffmpeg writes the map at the start and again later: both are changed.
std::string withMapType(std::string const& path, vxtest::TempDir const& dir, char const* from, char to) {
  std::string bytes = vxtest::readFile(path);
  // The pattern may hold zero bytes, so its length is given as 4; built from the pointer alone,
  // the string would end at the first zero.
  size_t at = bytes.find(std::string(from, 4));
  // An empty result means the pattern was not found. The caller checks for it, as a file left
  // unpatched would test nothing.
  if (at == std::string::npos) return "";
  // Only the first byte of each match, the type, is replaced. The track keeps its length, so no
  // other offset in the file moves.
  for (; at != std::string::npos; at = bytes.find(std::string(from, 4), at + 1)) bytes[at] = to;
  std::string out = dir / "patched.gxf";
  vxtest::writeFile(out, bytes);
  return out;
}

// Each patched file is opened twice: with the normal settings the whole open is refused, and with
// the debugErrors bit set in gxfDebug the open succeeds without the unsupported track.
TEST(GxfTrackDesc, AnUnsupportedTrackFailsTheOpenOrIsLeftOut) {
  std::string path = gxftest::gxfFixture("ntscdv");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  // The PCM track (type 10, number 1) made MPEG-1 (22) and Motion JPEG (3).
  for (char type : {static_cast<char>(0x96), static_cast<char>(0x83)}) {
    // The pattern is a track head: 0x8A is type 10 with the top bit, 0xC1 is number 1, and 00 3B
    // is the length of its tags, 59 bytes. The length makes a chance match elsewhere less likely.
    // Both passes write the same file name, so the movie of the first pass must be gone before the
    // second begins.
    std::string made = withMapType(path, dir, "\x8a\xc1\x00\x3b", type);
    ASSERT_FALSE(made.empty());
    {
      // The GXF reader itself: the framework would go on to other readers.
      OpResult r;
      AutoRefPtr<BasicFileIO> file(new FsFileIO("test", made.c_str(), BasicIOTypes::ro));
      MediaObj* obj = GxfMediaObj::openReader(file, r);
      EXPECT_FALSE(obj);
      EXPECT_TRUE(hasCode(r, "GxfMedia", 17)) << vxtest::textOf(r);
      EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "media is ")) << vxtest::textOf(r);
      r.discard();
    }
    // The bit must be set only after the refusal above was checked, and must be clear again when
    // the next pass starts, because that pass expects a refusal first.
    vxtest::DebugValue errors = vxtest::DebugValue::withBit(gxfDebug, debugErrors);
    gxftest::NoteSink notes;
    Opened m(made);
    ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
    // Only the video track is left; the PCM track is missing from the count and is not kept as an
    // empty track.
    EXPECT_EQ(m.obj->getNumTracks(), 1u);
    EXPECT_EQ(m.obj->getTrack(0u)->getType(), dataTypeVideo);
  }
}

// The first packet of a track with its timeline put fields after its field:
// a precharge of that many fields.
std::string withPrecharge(std::string const& path, vxtest::TempDir const& dir, unsigned track, unsigned fields) {
  std::string bytes = vxtest::readFile(path);
  for (auto const& w : gxfreadertest::walkMedia(path)) {
    if (w.track != track) continue;
    // The precharge is the distance between a packet's timeline field and its own field number, so
    // the field number stays and only the timeline moves.
    unsigned tl = w.field + fields;
    // Writes four bytes, high byte first, at offset 26 of the packet. A timeline of 4 becomes 00
    // 00 00 04.
    for (unsigned i = 0; i < 4; ++i) bytes[w.offset + 26 + i] = static_cast<char>(tl >> (8 * (3 - i)));
    // Only the first packet of the track is changed; later ones keep their timeline.
    break;
  }
  // The track number in the name keeps the files of the two rows apart.
  std::string out = dir / ("precharge" + std::to_string(track) + ".gxf");
  vxtest::writeFile(out, bytes);
  return out;
}

TEST(GxfClipDesc, PrechargeFromTheFirstPacketInFramesOrSamples) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  // The video track and the first PCM track: GXF tracks 0 and 1, the
  // movie's tracks 0 and 1.
  struct Row {
    unsigned track;
    // Four fields are 2 frames, which is the video value. For audio, 2 frames at 25 Hz last 0.08
    // s, and 0.08 times 48000 samples is 3840.
    unsigned long long in;   // 4 fields at 2 fields a frame, 25 Hz
  } const rows[] = {{0, 2}, {1, 3840}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.track);
    Opened m(withPrecharge(path, dir, row.track, 4));
    ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
    MediaClipDesc const* clip = m.obj->getTrack(row.track)->getClip(0);
    EXPECT_EQ(clip->getEdit(0)->in, row.in);
    // The out point moves along with the in point, so the edit still spans the clip's full length.
    EXPECT_EQ(clip->getEdit(0)->out, row.in + clip->getLength());
    // The count in fields is 4 for both tracks, whatever unit the edit uses.
    EXPECT_EQ(static_cast<GxfClipDesc const*>(clip)->getPrechargeInFields(), 4u);
  }
}

TEST(GxfClipDesc, FillMakesEmptyAncillaryChunks) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::vector<std::unique_ptr<GxfTrackDesc>> made;
  Opened m(path);
  ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
  MapPacket::MaterialData const& material = m.gxf()->getStreamLokd()->getMapPacket()->getMaterial();
  // The LIST size is the field size less 20 bytes: 12 for the whole finf chunk and 8 for the LIST
  // head. So 6340 gives 6320 and 4676 gives 4656.
  struct Row {
    unsigned fieldSize;
    unsigned list;   // 0: refused
  } const rows[] = {{6340, 6320}, {4676, 4656}, {64, 0}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.fieldSize);
    Bytes aux = {0, 0, 1, 2, static_cast<unsigned char>(row.fieldSize), static_cast<unsigned char>(row.fieldSize >> 8),
                 0, 0};
    auto mt = mapTrack(21, 6, 2, 2, aux);
    made.push_back(std::make_unique<GxfTrackDesc>(99, *m.gxf(), *mt));
    OpResult r;
    // Assembly accepts all three field sizes, 64 included; the unexpected size is refused only
    // when the clip is filled.
    ASSERT_TRUE(made.back()->assembleTrack(FixedPoint<16u>(25u), material, *mt, r)) << vxtest::textOf(r);
    GxfClipDesc& clip = *made.back()->getGxfClip(0);
    clip.setFieldsPerVideoPacket(2);
    MediaSampleBuf buf(clip);
    vxtest::LogCapture log;
    // Asks for three frames of black from position zero. With two fields per packet that makes six
    // chunks, one for each field.
    bool ok = clip.fill(MediaClipDesc::fillBlackType, buf, FixedPoint<16u>(), FixedPoint<16u>(3u), false);
    if (row.list == 0) {
      // The call has no result object, so the reason for a refusal can be read only from the log.
      EXPECT_FALSE(ok);
      EXPECT_TRUE(log.has("Unexpected Ancillary data field size: 64")) << log.text();
      continue;
    }
    ASSERT_TRUE(ok);
    // For 6340 this is 38040 bytes. The check has to stop the test on failure, since the loop
    // below walks the memory by this size.
    ASSERT_EQ(buf.size(), 3u * 2 * row.fieldSize);
    unsigned char const* p = buf.getMem();
    for (unsigned i = 0; i < 6; ++i, p += row.fieldSize) {
      SCOPED_TRACE("chunk " + std::to_string(i));
      // The lambda copies p, so it is made anew for each chunk. The cast on the top byte keeps the
      // shift by 24 out of the sign bit of an int.
      auto le32 = [p](unsigned at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | unsigned(p[at + 3]) << 24; };
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(p), 4), "finf");
      EXPECT_EQ(le32(4), 4u);
      // The finf chunk holds one number, the field: 1 for even chunks and 2 for odd ones.
      EXPECT_EQ(le32(8), i % 2 + 1);
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(p + 12), 4), "LIST");
      EXPECT_EQ(le32(16), row.list);
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(p + 20), 8), "anc pad ");
      // The LIST content spends 4 bytes on its type and 8 on the pad head. For 6340 the pad is
      // 6308 bytes from offset 32, which ends exactly at the end of the field.
      EXPECT_EQ(le32(28), row.list - 12);
      EXPECT_EQ(row.list + 20, row.fieldSize);
    }
    // Ancillary data can be filled with black but not by repeating earlier data.
    EXPECT_FALSE(clip.fill(MediaClipDesc::fillFwdRepeatType, buf, FixedPoint<16u>(), FixedPoint<16u>(3u), false));
  }
}

TEST(GxfTrackDesc, AfdChangeIsRefusedByTheFile) {
  std::string path = gxftest::gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  Opened m(path);
  ASSERT_TRUE(m.gxf()) << vxtest::textOf(m.result);
  MediaTrackDesc* video = m.obj->getTrack(0u);
  // The pointer is kept, not the value, so the check after the refusal proves that the property
  // was neither replaced nor removed, nor added if it was absent.
  MediaProperty const* before = video->getProperties()->get(MediaPropertyEnum::propAfdValue);
  OpResult r = video->setProperty(MediaProperty(MediaPropertyEnum::propAfdValue, 76u));
  EXPECT_TRUE(hasCode(r, "gxf", 23)) << vxtest::textOf(r);
  r.discard();
  EXPECT_EQ(video->getProperties()->get(MediaPropertyEnum::propAfdValue), before);
  // Unsupported changes.
  r = video->setPrecharge(3);
  EXPECT_TRUE(hasCode(r, "GxfMedia", 3));
  r.discard();
  EXPECT_FALSE(video->setAspectRatio(aspect16x9));
}

}  // namespace gxftrack_test
