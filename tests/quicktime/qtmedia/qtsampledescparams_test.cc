// Sample descriptions made from a clip's parameters: the data format,
// name, picture and extensions of every essence, the refused ones, the
// chroma sampling kept in the track's user data, and a clip's parameters
// reaching the description and hint header already in the tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtmedia/qtassembly_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtsampledescparams_test_detail {

using qttest::atom;
using qttest::be;

// A file writer (its description writable, so the track's user data takes
// values) whose one track has a "trak" with an "stsd" holding the given
// entries (and an "hmhd" when asked), shaped by the parameter.
struct Movie {
  // Declared first and so destroyed last. The destructor's body has released the movie object by
  // the time the directory holding its file goes away.
  vxtest::TempDir dir;
  QuicktimeMediaObj* obj = nullptr;
  // Made here and then handed to obj by adoptTrack. The destructor doesn't delete it, so a test
  // must not delete it either.
  QtMediaTrackDesc* track = nullptr;
  // Points into the atom tree that obj adopts, like hmhd below, so it is valid only while the
  // Movie lives. Tests read results through it after each call.
  QtAtomSampleDesc const* stsd = nullptr;
  QtAtomHintMediaHdr const* hmhd = nullptr;

  // Builds the tree from bytes in memory, then gives it the track and one empty clip. The count is
  // written into "stsd" as it stands and is not worked out from the entries, so a caller must pass
  // the number of descriptions that the string really holds. With the defaults the "stsd" is
  // empty, and the first description added becomes entry 1.
  Movie(MediaClipParam const& param, std::string const& entries = std::string(), unsigned count = 0,
        bool hint = false) {
    OpResult r;
    obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
        (dir.path() + "/dst.mov").c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe,
        nullptr));
    // The whole body is zeros, so both bit rates of the hint header start at 0. A rate read from
    // it later can only have been written by the code under test.
    std::string const hintAtom = hint ? atom("hmhd", be(0, 4) + std::string(20, '\0')) : std::string();
    std::string const stbl = atom("stbl", atom("stsd", be(0, 4) + be(count, 4) + entries));
    // Every type other than audio gets the video handler, including the unknown type that one
    // refused row uses.
    std::string const handler = param.dataType == dataTypeAudio ? "soun" : "vide";
    // The handler's name is a counted string: a length byte of 1, then "n".
    std::string const hdlr =
        atom("hdlr", be(0, 4) + "mhlr" + handler + std::string(12, '\0') + std::string("\1n", 2));
    std::string const trak = atom("trak", atom("mdia", hdlr + atom("minf", hintAtom + stbl)));
    // The raw pointer is kept because the tree is still searched after the unique_ptr has let go
    // of it. obj takes the tree on the next line.
    QtAtomRoot* root = qttest::readBytes(atom("moov", trak)).release();
    obj->adoptTree(root);
    track = new QtMediaTrackDesc(0, *obj);
    obj->adoptTrack(track);
    track->setTrak(root->findAtom("moov.trak"));
    // EXPECT, since a fatal gtest assertion returns from the function and can't be used in a
    // constructor. A failure here is reported but the set-up goes on.
    EXPECT_TRUE(track->setParam(param).success());
    // Creates clip 0, the one that clip() returns. The clip starts without the essence values, and
    // each test sets them through its setters.
    track->createEmptyClips(1);
    stsd = QtDescPaths::findSampleDesc(*root->findAtom("moov.trak.mdia"));
    hmhd = QtAtomIO::findHintMedia(*root->findAtom("moov.trak.mdia"));
  }
  ~Movie() {
    // The object is let go through release calls and not by delete. All of this happens while the
    // directory of its file still exists, as members are destroyed only after this body has run.
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
  // Dereferences clip 0 without a check, relying on the constructor having created it. The
  // reference must not outlive the Movie.
  QtMediaClipDesc& clip() const { return *track->getQtClip(0); }
};

// Sets only these four fields and leaves the rest of the parameter as its constructor makes it.
// Encoding, bit rate, chroma and scan therefore have to be given to the clip or to the parameter
// by the test itself.
MediaClipParam trackParam(MediaDataType type, MediaVideoRate rate, unsigned width, unsigned height) {
  MediaClipParam p;
  p.dataType = type;
  p.videoRate = rate;
  p.width = width;
  p.height = height;
  return p;
}

// The media rate of each video rate, as sample rate and ticks.
struct RateTicks {
  // The rate in hertz is sampleRate / ticks: 30000 / 1001 is 29.97, 24000 / 1001 is 23.976 and
  // 60000 / 1001 is 59.94. Whole rates use one tick.
  MediaVideoRate rate;
  unsigned sampleRate, ticks;
};
RateTicks const rateTicks[] = {
    {videoRate25, 25, 1},         {videoRate2997, 30000, 1001}, {videoRate23976, 24000, 1001},
    {videoRate50, 50, 1},         {videoRate5994, 60000, 1001}, {videoRate60, 60, 1},
    {videoRate30, 30, 1},
};

// Looks the rate up in rateTicks and sets both halves of the fraction. A rate without an entry
// leaves the clip untouched and reports nothing, so a row with a new rate needs an entry in the
// table first.
void setRate(QtMediaClipDesc& clip, MediaVideoRate rate) {
  for (RateTicks const& r : rateTicks) {
    if (r.rate != rate) continue;
    clip.setSampleRate(r.sampleRate);
    clip.setTicksPerSample(r.ticks);
  }
}

// Gives the code as text, so that a row can hold it as a plain string and a mismatch is printed in
// readable form.
std::string fourcc(QtAtomIdType id) { return QtIdName(id).render(); }

// A description's bytes as the movie stores them.
std::string bytesOf(QtSampleDesc const& d) {
  // The string is built from the pointer and the occupied length, since a description holds zero
  // bytes that would cut a C string short. The buffer is asked for 16 bytes more than the
  // description's own size.
  QtAtomBuffer b;
  b.allowFor(d.getSize() + 16, false, nullptr);
  d.encodeSized(b);
  return std::string(reinterpret_cast<char*>(b.ptrData()), b.nOccupied());
}

// The format field of the "ARES" extension: the eighth 32-bit value after
// the atom's name.
unsigned aresFormat(QtVideoSampleDesc const& d) {
  // Finds the first "ARES" anywhere in the encoded bytes. The name takes bytes 0 to 3 and the
  // seven values before the wanted one take 4 to 31, so the field lies at 32 to 35 and 36 bytes
  // must be present from the name on. A missing or short extension gives ~0, which no row expects.
  std::string const bytes = bytesOf(d);
  size_t const at = bytes.find("ARES");
  if (at == std::string::npos || at + 36 > bytes.size()) return ~0u;
  // Read as unsigned bytes, because a signed char of 0x80 or more would spread its sign into the
  // higher bytes when they are combined.
  auto const* p = reinterpret_cast<unsigned char const*>(bytes.data()) + at + 32;
  return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

constexpr MediaVideoScanType I = scanInterlaced, P = scanProgressive, U = scanUnknown;

// An essence a track may be refused: its type, encoding and bits.
struct Essence {
  MediaDataType type;
  MediaEncodingType encoding;
  // Bits of a sample for sound. For DNxHD the same number carries the size of a frame in bits: a
  // frame of 1234 bytes is 1234 * 8 = 9872, the figure its error text names.
  unsigned bits;
};

// The parameters of a track of the essence: 1080 lines for video.
MediaClipParam paramOf(Essence const& e) {
  // Any type but video gets a raster of 0 by 0. The rate is 25 Hz for all of them, sound included.
  bool const video = e.type == dataTypeVideo;
  return trackParam(e.type, videoRate25, video ? 1920 : 0, video ? 1080 : 0);
}

// The clip takes the essence in two channels, progressive.
void shape(QtMediaClipDesc& clip, Essence const& e) {
  // The values go in through the setters and not through setParam, which also updates the
  // description in the tree. Bits are given both as the maximum per sample and per unit, so the
  // essence is the same whichever of the two is read.
  clip.setEncoding(e.encoding);
  clip.setMaxBitsPerSample(e.bits);
  clip.setBitsPerUnit(e.bits);
  clip.setChannels(2);
  clip.setVscan(P);
}

}  // namespace qtsampledescparams_test_detail

// Every video essence gets the format, name, picture, quality and
// extensions other readers expect; rows cover the examples of each table
// and the edges between their rows.
TEST(QtSampleDescParams, VideoDescriptions) {
  using namespace qtsampledescparams_test_detail;
  // The clip's parameters.
  struct Clip {
    MediaEncodingType encoding;
    // Separates formats of one encoding: AVC coded as long GOP becomes "avc1", while intra AVC
    // takes one of the "ai" codes.
    SequenceCodingType coding;
    MediaVideoRate rate;
    // The raster goes to the track through trackParam and is not set on the clip.
    unsigned width, height;
    // Bits per second, or 0 in rows whose format does not hang on it. The ProRes rows write
    // megabits as n << 20, so 40 << 20 is 41,943,040.
    unsigned bitrate;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
    unsigned bitsPerUnit = 0;
    // For DNxHD the frame size in bits, from which the compression id is found: 917504 bytes give
    // cid 1238.
    unsigned maxBits = 0;
    // Counts the movie itself, so 1 means that no other media file is known. The IMX rows show why
    // it matters: with a second file the same essence is described as plain "mpeg".
    unsigned mediaFiles = 1;
    QtAtomIdType sourceFormat = 0;  // the FourCC the clip was read with
  };
  // Temporal and spatial quality and depth of a description.
  struct Quality {
    unsigned temporal, spatial, depth;
  };
  // The three quality pairs the rows use. The 8-bit depth goes with data and VBI, whose samples
  // are no colour pictures; all the others say 24.
  Quality const normal{0, 512, 24}, lossless{1023, 1023, 24}, lossless8{1023, 1023, 8}, proresQ{0, 1023, 24};
  // The description expected of the clip.
  struct Want {
    // The described picture can differ from the track's raster. DVCPRO HD at 1920 is described as
    // 1280 wide at 29.97 Hz and 1440 at 25 Hz, and IMX of 608 lines as 576.
    char const* format;
    char const* name;
    // The track's height is expected apart from the description's, as the two don't always move
    // together. IMX keeps 608 on the track beside a description of 576, while AVC-Intra of 1088
    // lines ends with 1080 in both.
    unsigned descWidth, descHeight, trackHeight;
    Quality quality;
    unsigned fields;  // 0: no "fiel"
    // Expected of the clip and not of the description: only IMX held in the movie file itself is
    // marked as KLV packed.
    bool klv = false;
  };
  // Trailing members a row leaves out take their defaults, so most rows stop at the scan. A row
  // that needs a later member has to spell out the ones before it, as the m2v1 rows do with 0, 0,
  // 1.
  struct Row {
    char const* what;
    Clip in;
    Want want;
  } const rows[] = {
      {"DVCPRO HD 1080i60", {encodingDv, sequenceIntra, videoRate2997, 1920, 1080, 100000000, chroma422, I}, {"dvh6", "DVCPRO HD 1080i60", 1280, 1080, 1080, normal, 0}},
      {"DVCPRO HD 1080i50", {encodingDv, sequenceIntra, videoRate25, 1920, 1080, 100000000, chroma422, I}, {"dvh5", "DVCPRO HD 1080i50", 1440, 1080, 1080, normal, 0}},
      {"DVCPRO HD 720p60", {encodingDv, sequenceIntra, videoRate5994, 1280, 720, 100000000, chroma422, P}, {"dvhp", "DVCPRO HD 720p60", 960, 720, 720, normal, 1}},
      {"DVCPRO HD 720p50", {encodingDv, sequenceIntra, videoRate50, 1280, 720, 100000000, chroma422, P}, {"dvhq", "DVCPRO HD 720p50", 960, 720, 720, normal, 1}},
      {"DV PAL", {encodingDv, sequenceIntra, videoRate25, 720, 576, 25000000, chroma420, I}, {"dvcp", "DV - PAL", 720, 576, 576, normal, 0}},
      {"DVCPRO PAL", {encodingDv, sequenceIntra, videoRate25, 720, 576, 25000000, chroma411, I}, {"dvpp", "DVCPRO - PAL", 720, 576, 576, normal, 0}},
      {"DVCPRO50 PAL", {encodingDv, sequenceIntra, videoRate25, 720, 576, 50000000, chroma422, I}, {"dv5p", "DVCPRO50 - PAL", 720, 576, 576, normal, 0}},
      {"DV NTSC", {encodingDv, sequenceIntra, videoRate2997, 720, 480, 25000000, chroma411, I}, {"dvc ", "DV/DVCPRO - NTSC", 720, 480, 480, normal, 0}},
      {"DVCPRO50 NTSC", {encodingDv, sequenceIntra, videoRate2997, 720, 480, 50000000, chroma422, I}, {"dv5n", "DVCPRO50 - NTSC", 720, 480, 480, normal, 0}},
      {"MPEG-2 1080 35 Mb/s", {encodingMpeg, sequenceLongGop, videoRate2997, 1920, 1080, 35000000, chroma420, I}, {"xdvb", "MPEG", 1920, 1080, 1080, lossless, 2}},
      {"MPEG-2 1080 50 Mb/s", {encodingMpeg, sequenceLongGop, videoRate2997, 1920, 1080, 50000000, chroma422, I}, {"xd5b", "MPEG", 1920, 1080, 1080, lossless, 2}},
      {"MPEG-2 1080 50 Mb/s at 25 Hz", {encodingMpeg, sequenceLongGop, videoRate25, 1920, 1080, 50000000, chroma422, I}, {"xd5c", "MPEG", 1920, 1080, 1080, lossless, 2}},
      {"HDV 1440 25 Mb/s", {encodingMpeg, sequenceLongGop, videoRate2997, 1440, 1080, 25000000, chroma420, I}, {"hdv2", "MPEG", 1440, 1080, 1080, lossless, 0}},
      {"MPEG-2 720p50 50 Mb/s", {encodingMpeg, sequenceLongGop, videoRate50, 1280, 720, 50000000, chroma422, P}, {"xd5a", "MPEG", 1280, 720, 720, lossless, 1}},
      {"MPEG-2 1080p23.976 50 Mb/s", {encodingMpeg, sequenceLongGop, videoRate23976, 1920, 1080, 50000000, chroma422, P}, {"xd5d", "MPEG", 1920, 1080, 1080, lossless, 1}},
      {"MPEG-2 1080p25 50 Mb/s", {encodingMpeg, sequenceLongGop, videoRate25, 1920, 1080, 50000000, chroma422, P}, {"xd5e", "MPEG", 1920, 1080, 1080, lossless, 1}},
      {"MPEG-2 1080p29.97 35 Mb/s", {encodingMpeg, sequenceLongGop, videoRate2997, 1920, 1080, 35000000, chroma420, P}, {"xdvf", "MPEG", 1920, 1080, 1080, lossless, 1}},
      {"MPEG-2 of a rate no row names", {encodingMpeg, sequenceLongGop, videoRate50, 1920, 1080, 50000000, chroma422, P}, {"mpeg", "MPEG", 1920, 1080, 1080, lossless, 0}},
      // A copy keeps the name its source gave plain MPEG-2; a broadcast
      // raster's own FourCC wins over it.
      {"MPEG-2 its source named m2v1", {encodingMpeg, sequenceLongGop, videoRate25, 352, 288, 8000000, chroma420, P, 0, 0, 1, qtFourCC("m2v1")}, {"m2v1", "MPEG", 352, 288, 288, lossless, 0}},
      {"MPEG-2 its source named mpeg", {encodingMpeg, sequenceLongGop, videoRate25, 352, 288, 8000000, chroma420, P, 0, 0, 1, qtFourCC("mpeg")}, {"mpeg", "MPEG", 352, 288, 288, lossless, 0}},
      {"XDCAM HD its source named m2v1", {encodingMpeg, sequenceLongGop, videoRate25, 1920, 1080, 50000000, chroma422, I, 0, 0, 1, qtFourCC("m2v1")}, {"xd5c", "MPEG", 1920, 1080, 1080, lossless, 2}},
      {"IMX 50 in one file", {encodingMpeg, sequenceIntra, videoRate25, 720, 608, 50000000, chroma422, I}, {"mx5p", "MPEG IMX 625/50 (50 Mb/s)", 720, 576, 608, normal, 0, true}},
      {"IMX 30 in one file", {encodingMpeg, sequenceIntra, videoRate2997, 720, 512, 30000000, chroma422, I}, {"mx3n", "MPEG IMX 525/60 (30 Mb/s)", 720, 486, 512, normal, 0, true}},
      {"IMX 50 with two media files", {encodingMpeg, sequenceIntra, videoRate25, 720, 608, 50000000, chroma422, I, 0, 0, 2}, {"mpeg", "MPEG", 720, 608, 608, lossless, 0}},
      {"AVC-Intra 50 1080i50", {encodingAvc, sequenceIntra, videoRate25, 1920, 1080, 50000000, chroma420, I}, {"ai55", "AVC-Intra 50M 1080i50", 1440, 1080, 1080, normal, 2}},
      {"AVC-Intra 100 1088p25", {encodingAvc, sequenceIntra, videoRate25, 1920, 1088, 100000000, chroma422, P}, {"ai12", "AVC-Intra 100M 1080p25", 1920, 1080, 1080, normal, 1}},
      {"AVC-Intra 100 1080i60", {encodingAvc, sequenceIntra, videoRate2997, 1920, 1080, 100000000, chroma422, I}, {"ai16", "AVC-Intra 100M 1080i60", 1920, 1080, 1080, normal, 2}},
      {"AVC-Intra 50 720p, scan unknown", {encodingAvc, sequenceIntra, videoRate5994, 1280, 720, 50000000, chroma420, U}, {"ai5p", "AVC-Intra 50M 720p24/30/60", 960, 720, 720, normal, 0}},
      {"AVC long GOP", {encodingAvc, sequenceLongGop, videoRate25, 1280, 720, 8000000, chroma420, I}, {"avc1", "H.264", 1280, 720, 720, normal, 0}},
      {"8-bit 4:2:2", {encodingRec601, sequenceIntra, videoRate25, 720, 576, 0, chroma422, I, 8}, {"2vuy", "Component y'CbCr 8-bit 4:2:2", 720, 576, 576, lossless, 0}},
      {"10-bit 4:2:2", {encodingRec601, sequenceIntra, videoRate2997, 720, 486, 0, chroma422, I, 10}, {"v210", "Component y'CbCr 10-bit 4:2:2", 720, 486, 486, lossless, 0}},
      {"data", {encodingData, sequenceIntra, videoRate25, 720, 576, 0, chromaNone, U}, {"Vdat", "DATA", 0, 0, 576, lossless8, 0}},
      {"HDCAM", {encodingHdcam, sequenceIntra, videoRate25, 1920, 1080, 0, chroma422, I}, {"hdcm", "HDCAM", 1920, 1080, 1080, lossless, 0}},
      {"VBI", {encodingVbi, sequenceIntra, videoRate25, 720, 32, 0, chromaNone, U}, {"Vvbi", "Vexmar VBI", 720, 32, 32, lossless8, 0}},
      {"DNxHD 1080p", {encodingDnxhd, sequenceIntra, videoRate25, 1920, 1080, 0, chroma422, P, 0, 917504 * 8}, {"AVdn", "DNxHD", 1920, 1080, 1080, lossless, 1}},
      {"ProRes at 40 Mb/s", {encodingProres, sequenceIntra, videoRate2997, 1920, 1080, 40 << 20, chroma422, I}, {"apco", "Apple Prores 422 Proxy", 1920, 1080, 1080, proresQ, 2}},
      {"ProRes at 100 Mb/s", {encodingProres, sequenceIntra, videoRate2997, 1920, 1080, 100 << 20, chroma422, I}, {"apcs", "Apple Prores 422 LT", 1920, 1080, 1080, proresQ, 2}},
      {"ProRes at 120 Mb/s", {encodingProres, sequenceIntra, videoRate2997, 1920, 1080, 120 << 20, chroma422, I}, {"apcn", "Apple Prores 422", 1920, 1080, 1080, proresQ, 2}},
      {"ProRes at 150 Mb/s, progressive", {encodingProres, sequenceIntra, videoRate2997, 1920, 1080, 150 << 20, chroma422, P}, {"apch", "Apple Prores 422 HQ", 1920, 1080, 1080, proresQ, 1}},
      // 4:4:4 pictures are 4444 whatever their rate; a raster without a
      // row takes the class its bits per pixel give.
      {"ProRes 4:4:4 of a row's raster", {encodingProres, sequenceIntra, videoRate25, 1280, 720, 60 << 20, chroma444, P}, {"ap4h", "Apple Prores 4444", 1280, 720, 720, proresQ, 1}},
      {"ProRes 4:4:4 640x360 59.94", {encodingProres, sequenceIntra, videoRate5994, 640, 360, 90 << 20, chroma444, P}, {"ap4h", "Apple Prores 4444", 640, 360, 360, proresQ, 1}},
      {"ProRes 4:4:4 of 4444 XQ's rate", {encodingProres, sequenceIntra, videoRate2997, 1920, 1080, 480 << 20, chroma444, P}, {"ap4x", "Apple Prores 4444 XQ", 1920, 1080, 1080, proresQ, 1}},
      {"ProRes 4:4:4 of 4444's rate", {encodingProres, sequenceIntra, videoRate2997, 1920, 1080, 350 << 20, chroma444, P}, {"ap4h", "Apple Prores 4444", 1920, 1080, 1080, proresQ, 1}},
      {"ProRes 640x360 59.94 at 8 Mb/s", {encodingProres, sequenceIntra, videoRate5994, 640, 360, 8 << 20, chroma422, P}, {"apco", "Apple Prores 422 Proxy", 640, 360, 360, proresQ, 1}},
      {"ProRes 640x360 59.94 at 20 Mb/s", {encodingProres, sequenceIntra, videoRate5994, 640, 360, 20 << 20, chroma422, P}, {"apcs", "Apple Prores 422 LT", 640, 360, 360, proresQ, 1}},
      {"ProRes 640x360 59.94 at 30 Mb/s", {encodingProres, sequenceIntra, videoRate5994, 640, 360, 30 << 20, chroma422, P}, {"apcn", "Apple Prores 422", 640, 360, 360, proresQ, 1}},
      {"ProRes 640x360 59.94 at 60 Mb/s", {encodingProres, sequenceIntra, videoRate5994, 640, 360, 60 << 20, chroma422, P}, {"apch", "Apple Prores 422 HQ", 640, 360, 360, proresQ, 1}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    Clip const& r = row.in;
    Want const& w = row.want;
    // A new movie for each row, since media files, track height and clip values changed by one row
    // would otherwise reach the next.
    Movie m(trackParam(dataTypeVideo, r.rate, r.width, r.height));
    QtMediaClipDesc& clip = m.clip();
    clip.setEncoding(r.encoding);
    clip.setSequenceCoding(r.coding);
    clip.setBitrate(r.bitrate);
    clip.setChroma(r.chroma);
    clip.setVscan(r.scan);
    clip.setBitsPerUnit(r.bitsPerUnit);
    clip.setMaxBitsPerSample(r.maxBits);
    clip.setSourceFormat(r.sourceFormat);
    setRate(clip, r.rate);
    // The movie file is media file 1.
    if (r.mediaFiles > 1) m.obj->allocMediaId("/media/two.mov");
    // Checks the set-up before the description is made: a row of two files whose second was not
    // counted would test the one-file case instead.
    ASSERT_EQ(r.mediaFiles, m.obj->getMediaCount());

    OpResult result = clip.addQtDesc(*m.stsd, nullptr);
    ASSERT_TRUE(result.success());
    // Descriptions are numbered from 1. The "stsd" was empty, so entry 1 can only be the one just
    // added.
    QtVideoSampleDesc const* d = m.stsd->getVideoDesc(1);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(w.format, fourcc(d->getFormat()));
    EXPECT_STREQ(w.name, d->getCompressorName());
    EXPECT_EQ(w.descWidth, d->getWidth());
    EXPECT_EQ(w.descHeight, d->getHeight());
    // Read after addQtDesc, because making the description may change the track: the 1088-line row
    // expects 1080 here.
    EXPECT_EQ(w.trackHeight, m.track->getHeight());
    EXPECT_EQ(w.quality.temporal, d->getTemporalQuality());
    EXPECT_EQ(w.quality.spatial, d->getSpatialQuality());
    EXPECT_EQ(w.quality.depth, d->getDepth());
    EXPECT_EQ(r.encoding == encodingProres ? "appl" : "Vexm", fourcc(d->getVendor()));
    // The resolution is 16.16 fixed point, so 72 dots per inch is 72 << 16. A data track has no
    // picture and keeps 0.
    EXPECT_EQ(r.encoding == encodingData ? 0u : 72u << 16, d->getHorizontalResolution());
    // In QuickTime -1 says that the description carries no colour table of its own.
    EXPECT_EQ(-1, d->getColorTableId());
    EXPECT_EQ(1u, d->getFrameCount());
    EXPECT_EQ(w.fields, d->getExtensions().getNumFields(0));
    EXPECT_EQ(w.klv, clip.getKlvPacked());
    // Both numbers belong to the table's single DNxHD row. Another row of that encoding with a
    // different frame size would need its expected values moved into the table.
    if (r.encoding == encodingDnxhd) {
      EXPECT_EQ(1238u, d->getDnxHDCompressionID());
      EXPECT_EQ(5u, aresFormat(*d));
    }
    // The row asks for an interlaced scan, yet progressive is expected in the clip as well as in
    // the description. Making the description writes back to the clip here, so the clip's scan may
    // differ afterwards from what was set.
    if (r.encoding == encodingAvc && r.coding == sequenceLongGop) {
      EXPECT_EQ(scanProgressive, clip.getVscan());
      EXPECT_EQ(static_cast<unsigned>(scanProgressive), d->getScanType());
    }
  }
}

// A compression id or class given as a track property wins over the
// frame size and bit rate, and the DNxHD cid decides the "ARES" format.
TEST(QtSampleDescParams, CompressionIdsFromProperties) {
  using namespace qtsampledescparams_test_detail;
  struct Row {
    char const* what;
    MediaEncodingType encoding;
    MediaPropertyEnum::Name property;
    // 0 means that no property is set and the id has to come from the frame size in maxBits.
    unsigned value;
    MediaVideoScanType scan;
    // The row with cid 1243 gives a frame size of a single bit, so the id it expects can't have
    // been found by size and must come from the property.
    unsigned maxBits;
    char const* format;
    // The compression id and the "ARES" format are compared for DNxHD alone; the ProRes rows fill
    // them with 0.
    unsigned cid, aresFormat, fields;
  } const rows[] = {
      {"DNxHD cid 1243 interlaced", encodingDnxhd, MediaPropertyEnum::propDnxhdCompressionId, 1243, I, 1, "AVdn",
       1243, 4, 2},
      {"DNxHD cid 1252 by size", encodingDnxhd, MediaPropertyEnum::propDnxhdCompressionId, 0, P, 303104 * 8,
       "AVdn", 1252, 6, 1},
      {"DNxHD cid 1242 by size", encodingDnxhd, MediaPropertyEnum::propDnxhdCompressionId, 0, I, 606208 * 8,
       "AVdn", 1242, 4, 2},
      {"ProRes class 3 by property", encodingProres, MediaPropertyEnum::propProresCompressionId, 3, P, 0, "apcs",
       0, 0, 1},
      {"ProRes 4444 by property", encodingProres, MediaPropertyEnum::propProresCompressionId, 5, P, 0, "ap4h", 0, 0,
       1},
      {"ProRes 4444 XQ by property", encodingProres, MediaPropertyEnum::propProresCompressionId, 6, P, 0, "ap4x", 0,
       0, 1},
      {"ProRes of a class no description has", encodingProres, MediaPropertyEnum::propProresCompressionId, 9, P, 0,
       "apco", 0, 0, 1},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(trackParam(dataTypeVideo, videoRate25, 1920, 1080));
    // The property is put on the track, not on the clip, and before addQtDesc, which is when it is
    // consulted.
    if (r.value) {
      ASSERT_TRUE(m.track->setProperty(MediaProperty(r.property, r.value)).success());
      MediaProperty const* stored = m.track->getProperty(r.property);
      ASSERT_NE(nullptr, stored);
      EXPECT_EQ(r.value, stored->uintValue());
    }
    QtMediaClipDesc& clip = m.clip();
    clip.setEncoding(r.encoding);
    clip.setVscan(r.scan);
    clip.setMaxBitsPerSample(r.maxBits);
    // Far below the rates that give "apcs" or "ap4h" in VideoDescriptions, so those formats can
    // only follow from the class in the property.
    clip.setBitrate(1000);
    setRate(clip, videoRate25);
    ASSERT_TRUE(clip.addQtDesc(*m.stsd, nullptr).success());
    QtVideoSampleDesc const* d = m.stsd->getVideoDesc(1);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(r.format, fourcc(d->getFormat()));
    EXPECT_EQ(r.fields, d->getExtensions().getNumFields(0));
    if (r.encoding == encodingDnxhd) {
      EXPECT_EQ(r.cid, d->getDnxHDCompressionID());
      EXPECT_EQ(r.aresFormat, aresFormat(*d));
      // The encoded height is that of one field: 1080 / 2 = 540 when interlaced and 1080 when
      // progressive. The division relies on each DNxHD row having 1 or 2 fields, never 0.
      EXPECT_EQ(1080u / r.fields, d->getEncodedHeight());
    }
  }
}

// The display aspect becomes a pixel aspect and a clean aperture; ProRes
// gets the pixel aspect alone, and essences outside the list neither.
TEST(QtSampleDescParams, AspectRatioExtensions) {
  using namespace qtsampledescparams_test_detail;
  struct Row {
    char const* what;
    MediaEncodingType encoding;
    MediaAspectRatio aspect;
    // Width to height of one pixel. At 12:11, 704 samples span 768 square pixels, and 768 / 576 is
    // exactly 4:3. All 720 samples span about 785, a little more than 4:3. Both numbers are 0 when
    // the description has no pixel aspect.
    unsigned hSpacing, vSpacing;
    bool clap;
  } const rows[] = {
      {"DV PAL 16:9", encodingDv, aspect16x9, 118, 81, true},
      {"DV PAL 4:3", encodingDv, aspect4x3, 12, 11, true},
      {"ProRes PAL 16:9", encodingProres, aspect16x9, 118, 81, false},
      {"HDCAM PAL 16:9", encodingHdcam, aspect16x9, 118, 81, true},
      {"VBI", encodingVbi, aspect16x9, 0, 0, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(trackParam(dataTypeVideo, videoRate25, 720, 576));
    // The aspect belongs to the track and is set before the description is made from it. Reading
    // it back first keeps a refused aspect from looking like a fault in the extensions.
    m.track->setAspectRatio(r.aspect);
    ASSERT_EQ(r.aspect, m.track->getAspectRatio());
    QtMediaClipDesc& clip = m.clip();
    clip.setEncoding(r.encoding);
    clip.setBitrate(25000000);
    clip.setChroma(chroma420);
    setRate(clip, videoRate25);
    ASSERT_TRUE(clip.addQtDesc(*m.stsd, nullptr).success());
    QtVideoSampleDesc const* d = m.stsd->getVideoDesc(1);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(r.hSpacing, d->getExtensions().getPixelAspectRatioHSpacing());
    EXPECT_EQ(r.vSpacing, d->getExtensions().getPixelAspectRatioVSpacing());
    // A height above 0 serves as the sign that a clean aperture is there, as the rows without one
    // expect none.
    EXPECT_EQ(r.clap, d->getExtensions().getCleanAptHeight() > 0);
    if (r.clap) {
      // The aperture keeps every line of the 576. An exact comparison is fine, as a whole number
      // this small has an exact double.
      EXPECT_EQ(576.0, d->getExtensions().getCleanAptHeight());
    }
  }
}

// Sound descriptions of DV audio, PCM and AAC.
TEST(QtSampleDescParams, AudioDescriptions) {
  using namespace qtsampledescparams_test_detail;
  struct Row {
    char const* what;
    MediaEncodingType encoding;
    // Rates up to 65535 fit the 16 whole bits of a 16.16 number, and the row at that edge still
    // gets "sowt" and version 1. Ticks are the samples of one unit: 1 for PCM, 1024 for an AAC
    // packet.
    unsigned bits, bitsPerUnit, channels, sampleRate, ticks;
    MediaEndian endian;
    char const* format;
    bool little;
    // The version 1 PCM rows expect 0. AAC expects -2 in either version, and so does each
    // description of version 2.
    int compressionId;
    // For PCM the bytes of a packet count one channel and those of a frame count all of them:
    // 16-bit stereo gives 2 and 4, 32-bit sound in 8 channels 4 and 32. AAC packets vary in size,
    // so both are 0 there.
    unsigned samplesPerPacket, bytesPerPacket, bytesPerFrame, bytesPerSample;
    // Version 2: its flags and bytes per packet (of all channels).
    unsigned version = 1, v2Flags = 0, v2BytesPerPacket = 0;
  } const rows[] = {
      {"PCM 16-bit big-endian stereo", encodingPcm, 16, 16, 2, 48000, 1, endianBig, "twos", false, 0, 1, 2, 4, 2},
      {"PCM 24-bit little-endian mono", encodingPcm, 24, 24, 1, 48000, 1, endianLittle, "in24", true, 0, 1, 3, 3,
       1},
      {"AAC mono", encodingAac, 16, 16, 1, 48000, 1024, endianBig, "mp4a", false, -2, 1024, 0, 0, 2},
      {"DV audio without a master", encodingDv, 16, 16, 2, 48000, 1, endianBig, "dvca", false, 0, 0, 0, 0, 0},
      // Rates beyond 16.16 and 32-bit PCM take the version 2 layout.
      {"PCM 24-bit little-endian 96 kHz", encodingPcm, 24, 24, 2, 96000, 1, endianLittle, "lpcm", true, -2, 1, 3, 6,
       3, 2, 0xC, 6},
      {"PCM 16-bit big-endian 192 kHz", encodingPcm, 16, 16, 1, 192000, 1, endianBig, "lpcm", false, -2, 1, 2, 2, 2,
       2, 0xE, 2},
      {"PCM 32-bit little-endian 48 kHz", encodingPcm, 32, 32, 8, 48000, 1, endianLittle, "lpcm", true, -2, 1, 4,
       32, 4, 2, 0xC, 32},
      {"PCM 32-bit big-endian 88.2 kHz", encodingPcm, 32, 32, 2, 88200, 1, endianBig, "lpcm", false, -2, 1, 4, 8, 4,
       2, 0xE, 8},
      {"PCM 16-bit little-endian 65,535 Hz", encodingPcm, 16, 16, 2, 65535, 1, endianLittle, "sowt", true, 0, 1, 2,
       4, 2},
      {"AAC 96 kHz", encodingAac, 16, 16, 2, 96000, 1024, endianBig, "mp4a", false, -2, 1024, 0, 0, 0, 2, 0, 0},
      {"AAC 88.2 kHz", encodingAac, 16, 16, 6, 88200, 1024, endianBig, "mp4a", false, -2, 1024, 0, 0, 0, 2, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    // Sound has neither a video rate nor a raster. The audio type also makes the Movie write a
    // "soun" handler.
    Movie m(trackParam(dataTypeAudio, videoRateUnknown, 0, 0));
    QtMediaClipDesc& clip = m.clip();
    clip.setEncoding(r.encoding);
    clip.setMaxBitsPerSample(r.bits);
    clip.setBitsPerUnit(r.bitsPerUnit);
    clip.setChannels(r.channels);
    clip.setSampleRate(r.sampleRate);
    clip.setTicksPerSample(r.ticks);
    clip.setEndian(r.endian);
    clip.setBitrate(128000);
    ASSERT_TRUE(clip.addQtDesc(*m.stsd, nullptr).success());
    QtAudioSampleDesc const* a = m.stsd->getAudioDesc(1);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(r.format, fourcc(a->getFormat()));
    EXPECT_EQ("Vexm", fourcc(a->getVendor()));
    EXPECT_EQ(r.channels, a->getChannels());
    EXPECT_EQ(r.bits, a->getBitsPerSample());
    EXPECT_EQ(r.little, a->isLittleEndian());
    // The full rate is expected in both versions, so 96000 must come back although a 16.16 field
    // can't hold it.
    EXPECT_EQ(r.sampleRate, a->getSampleRate());
    EXPECT_EQ(r.compressionId, a->getCompressionId());
    EXPECT_EQ(r.version, a->getVersion());
    // The fixed part and the extensions must add up to the whole size in either version, as a
    // wrong size would misplace whatever follows the description in the file.
    EXPECT_EQ(a->getFixedSize() + a->getExtensionSize(), a->getSize());
    if (r.version == 2) {
      // The flags differ in one bit: 0xC for little-endian samples and 0xE for big-endian ones,
      // where 2 marks the byte order.
      EXPECT_EQ(r.v2Flags, a->getV2Flags());
      // Unlike the older field, this one counts all channels: 24-bit stereo takes 3 * 2 = 6 bytes,
      // while getBytesPerPacket still gives 3.
      EXPECT_EQ(r.v2BytesPerPacket, a->getV2BytesPerPacket());
      EXPECT_EQ(static_cast<double>(r.sampleRate), a->getV2SampleRate());
      // The fields before the version 2 ones hold that layout's constants.
      EXPECT_EQ(16u, a->getSampleSize());
      // Compressed sound has no fixed sample width, so AAC expects 0 here although the clip was
      // given 16 bits.
      EXPECT_EQ(r.encoding == encodingPcm ? r.bits : 0u, a->getV2Bits());
    }
    // The packet fields of DV audio are not compared, so the zeros in its row say nothing about
    // them.
    if (r.encoding != encodingDv) {
      EXPECT_EQ(r.samplesPerPacket, a->getSamplesPerPacket());
      EXPECT_EQ(r.bytesPerPacket, a->getBytesPerPacket());
      EXPECT_EQ(r.bytesPerFrame, a->getBytesPerFrame());
      EXPECT_EQ(r.bytesPerSample, a->getBytesPerSample());
    }
  }
}

// Essences QuickTime cannot describe fail with code 17 and a text naming
// the movie, the track and the cause; a track of another type gets nothing.
TEST(QtSampleDescParams, RefusedEssences) {
  using namespace qtsampledescparams_test_detail;
  struct Row {
    char const* what;
    Essence essence;
    bool failed;
    // Only the start of the text when takes is given, so the MPEG-4 row may stop before the number
    // of bits. When takes is null it is the complete text after the path.
    char const* text;   // after the movie path: the track and its essence
    char const* takes;  // what a movie takes instead, at the end; none when null
  } const rows[] = {
      {"20-bit PCM", {dataTypeAudio, encodingPcm, 20}, true, " unsupported audio encoding in track 0: pcm of 20 bits",
       "; a QuickTime movie takes sound as dv, pcm of 16, 24 or 32 bits, aac"},
      {"MPEG-4 video", {dataTypeVideo, encodingMpeg4, 0}, true, " unsupported video encoding in track 0: mpeg4 of ",
       "; a QuickTime movie takes pictures as dv, rec601, mpeg, data, hdcam, dnxhd, vbi, avc, prores"},
      {"MPEG audio", {dataTypeAudio, encodingMpeg, 16}, true, " unsupported audio encoding in track 0: mpeg of 16 bits",
       "; a QuickTime movie takes sound as dv, pcm of 16, 24 or 32 bits, aac"},
      {"DNxHD of an unknown size", {dataTypeVideo, encodingDnxhd, 1234 * 8}, true,
       " unsupported DNxHD frame size in track 0: 9872", nullptr},
      {"a track of no media type", {dataTypeUnknown, encodingData, 0}, false, nullptr, nullptr},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(paramOf(r.essence));
    QtMediaClipDesc& clip = m.clip();
    shape(clip, r.essence);
    OpResult result = clip.addQtDesc(*m.stsd, nullptr);
    EXPECT_EQ(r.failed, result.failure());
    if (r.failed) {
      // Fatal, because the text is read through this pointer just below.
      ASSERT_NE(nullptr, result.getNote());
      EXPECT_EQ(OpResult::ErrorType, result.getType());
      EXPECT_EQ(static_cast<int>(MediaCoreOpSubsystem::operationUnsupported), result.getCode());
      EXPECT_TRUE(OpSubsystemDecl::belongsTo(result.getSubsystem(), "QT"));
      std::string const text = result.getNote()->getText();
      // Searching backwards from position 0 can match only at the very start, so this asks whether
      // the text begins with the path and the row's words.
      EXPECT_EQ(0u, text.rfind(std::string(m.obj->messagePath()) + r.text, 0)) << text;
      if (r.takes) {
        std::string const takes = r.takes;
        // Checked first, since with a shorter text the subtraction below would wrap around and
        // substr would throw.
        ASSERT_GE(text.size(), takes.size()) << text;
        EXPECT_EQ(takes, text.substr(text.size() - takes.size())) << text;
      } else {
        EXPECT_EQ(std::string(m.obj->messagePath()) + r.text, text);
      }
    }
    // Nothing is described: no entry, not even a half-filled one.
    EXPECT_EQ(0u, m.stsd->getCount());
    // Comes last in the loop, after the note and code have been read, and also runs for the row
    // that did not fail.
    result.discard();
  }
}

// A refused description leaves "stsd" as it was: a new entry is not kept
// half filled, and the entry already there keeps every byte whether the
// refusal came while adding a description or while updating it.
TEST(QtSampleDescParams, ARefusalLeavesTheDescriptionsAsTheyWere) {
  using namespace qtsampledescparams_test_detail;
  struct Row {
    char const* what;
    Essence essence;
    // An encoded entry that was valid before the refused essence came. Its type agrees with the
    // track's, so it is what an update would work on.
    std::string entry;  // the description already in the tree
  } const rows[] = {
      {"20-bit PCM", {dataTypeAudio, encodingPcm, 20}, qtassemblytest::soundDesc("twos", 2, 16, 48000)},
      {"DNxHD of an unknown size", {dataTypeVideo, encodingDnxhd, 1234 * 8},
       qtassemblytest::videoDesc("AVdn", 1920, 1080)},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    // Kept for two uses: it shapes the track now and is given to setParam later. It names no
    // encoding; the refused one is put on the clip by shape().
    MediaClipParam const param = paramOf(r.essence);
    Movie m(param, r.entry, 1);
    ASSERT_EQ(1u, m.stsd->getCount());
    // A copy of the encoded bytes, not a pointer to the entry, so that changes made in place would
    // show in the comparison.
    std::string const before = bytesOf(*m.stsd->getDesc(1));
    QtMediaClipDesc& clip = m.clip();
    shape(clip, r.essence);
    // The adding path: entry 1 exists already, so a leftover from the refusal would raise the
    // count to 2.
    OpResult added = clip.addQtDesc(*m.stsd, nullptr);
    EXPECT_EQ(static_cast<int>(MediaCoreOpSubsystem::operationUnsupported), added.getCode());
    added.discard();
    ASSERT_EQ(1u, m.stsd->getCount());
    // Comparing inside EXPECT_TRUE keeps raw binary out of the failure message.
    EXPECT_TRUE(before == bytesOf(*m.stsd->getDesc(1)));
    // The updating path, run on the same movie. It works on the existing entry, where a partial
    // update would show as changed bytes and not as a changed count.
    OpResult updated = clip.setParam(param);
    EXPECT_EQ(static_cast<int>(MediaCoreOpSubsystem::operationUnsupported), updated.getCode());
    updated.discard();
    ASSERT_EQ(1u, m.stsd->getCount());
    EXPECT_TRUE(before == bytesOf(*m.stsd->getDesc(1)));
  }
}

// A clip's parameters update the description already in the tree, the
// hint header's bit rates and the chroma the track records; without a
// description the parameters are refused with warning 1.
TEST(QtSampleDescParams, ParametersReachTheTree) {
  using namespace qtsampledescparams_test_detail;
  struct Row {
    char const* what;
    bool withDesc;
    // Goes in with the parameters. The three rows that succeed expect the same "xd5c", so the
    // chroma does not decide the format here.
    MediaChromaSample chroma;
    // Differs from the stored chroma in each row, so the value read back tells which source it
    // came from. With 4:4:4 stored and 4:2:0 on the clip, 4:4:4 is expected. With nothing stored,
    // the clip's own is.
    MediaChromaSample clipChroma;  // the clip's own, set afterwards
    MediaChromaSample read;        // what the track's user data gives back
    bool ok;
  } const rows[] = {
      {"4:4:4 round trip", true, chroma444, chroma420, chroma444, true},
      {"4:1:1 round trip", true, chroma411, chroma422, chroma411, true},
      {"no chroma stores nothing", true, chromaNone, chroma422, chroma422, true},
      {"no description", false, chroma422, chroma420, chroma420, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const entries = r.withDesc ? qtassemblytest::videoDesc("mpeg", 720, 576) : std::string();
    // The entry starts as "mpeg" of 720 by 576 while the track is 1920 by 1080, so the format and
    // width checked below can't hold unless the entry was really updated.
    Movie m(trackParam(dataTypeVideo, videoRate25, 1920, 1080), entries, r.withDesc ? 1 : 0, true);
    ASSERT_NE(nullptr, m.hmhd);
    QtMediaClipDesc& clip = m.clip();
    clip.setEncoding(encodingMpeg);
    MediaClipParam p = trackParam(dataTypeVideo, videoRate25, 1920, 1080);
    p.encoding = encodingMpeg;
    p.sequenceCoding = sequenceLongGop;
    // At 25 Hz and 1920 by 1080, 50 Mb/s long GOP is what names "xd5c" below.
    p.bitrate = 50000000;
    p.chroma = r.chroma;
    p.sampleRate = 25;
    p.ticksPerSample = 1;
    // As a track adds a clip: the clip holds the parameters before its
    // description is made from them.
    ASSERT_TRUE(clip.MediaClipDesc::setParam(p).success());
    // The qualified call above runs the base class's setParam alone and only stores the values.
    // This one runs the clip's own, which reaches into the tree.
    OpResult result = clip.setParam(p);
    EXPECT_EQ(r.ok, result.success());
    // Checked outside the branch on purpose: the hint header is expected to take the bit rate even
    // when the description is missing and the call reports a warning. Average and maximum get the
    // same value.
    EXPECT_EQ(50000000u, m.hmhd->getAvgBitrate());
    EXPECT_EQ(50000000u, m.hmhd->getMaxBitrate());
    if (r.ok) {
      QtVideoSampleDesc const* d = m.stsd->getVideoDesc(1);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ("xd5c", fourcc(d->getFormat()));
      EXPECT_EQ(1920u, d->getWidth());
      EXPECT_EQ(50000000u, clip.getBitrate());
    } else {
      // A warning still makes success() false, so a caller that tests only for success treats it
      // like an error.
      EXPECT_EQ(OpResult::WarningType, result.getType());
      EXPECT_EQ(static_cast<int>(MediaCoreOpSubsystem::internalError), result.getCode());
    }
    result.discard();
    // Set after setParam, so that the clip and the track's user data disagree when the chroma is
    // read. The refused row expects the clip's value, which shows that nothing was stored for it.
    clip.setChroma(r.clipChroma);
    EXPECT_EQ(r.read, clip.calcChromaSample());
  }
}
