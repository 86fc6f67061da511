// 436M data tracks in MXF: the parameters of a new clip and their check,
// black frames, sample validation, the factories, a round trip of a movie
// with a picture, a VBI and an ANC track in two styles, prewrapped samples,
// and hostile copies of a small file of 436M elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxf436mclip.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfcreate_testutil.h"
#include "mxfindexfind_testutil.h"
#include "mxflookupbase_testutil.h"
#include "mxfwritee2e_testutil.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxf436m_test {

using M = MxfTypes;

std::string bytesOf(MediaIoBuf const& b) {
  return b.getMem() ? std::string(reinterpret_cast<char const*>(b.getMem()), b.size()) : std::string();
}

std::string be(uint64_t v, unsigned n) {
  std::string s(n, '\0');
  for (unsigned i = 0; i < n; ++i) s[n - 1 - i] = static_cast<char>(v >> (8 * i));
  return s;
}

// One line element: line, wrapping, coding, sample count, payload.
std::string line(unsigned number, unsigned wrap, unsigned coding, unsigned samples, std::string const& payload) {
  return be(number, 2) + be(wrap, 1) + be(coding, 1) + be(samples, 2) + be(payload.size(), 4) + be(1, 4) + payload;
}

// A frame element of the lines, zero-padded to size bytes (0: as is).
std::string frame(std::vector<std::string> const& lines, unsigned size = 0) {
  std::string s = be(lines.size(), 2);
  for (std::string const& l : lines) s += l;
  if (s.size() < size) s.resize(size, '\0');
  return s;
}

// The example of the frame element codec: line 21, "fld1", "Y8", 3 samples
// of 4 payload bytes.
std::string const kExample("\x00\x01\x00\x15\x02\x04\x00\x03\x00\x00\x00\x04\x00\x00\x00\x01\x41\x42\x43\x00", 20);

std::string const kDataKeyPrefix("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01", 12);
std::string const kFillKey("\x06\x0e\x2b\x34\x01\x01\x01\x02\x03\x01\x02\x10\x01\x00\x00\x00", 16);

std::string textOf(OpResult& r) { return mxfwritee2e::text(r); }

// A writer movie built directly, with one 436M clip made by the factory:
// its lookup registered the element, the clip has the parameters given.
struct DirectClip {
  explicit DirectClip(MediaEncodingType encoding, MediaDataType type = dataTypeVideo)
      : movie(mxfStyleGeneric, true, "/out/new.mxf") {
    MediaClipParam p;
    EXPECT_TRUE(Mxf436mClipDesc::initVideo(p, encoding, videoRate25));
    p.dataType = type;
    track = movie.track(p);
    OpResult r;
    clip = static_cast<Mxf436mClipDesc*>(::createEmbeddedClip<Mxf436mClipDesc>(0, *track, mxfStyleGeneric, type,
                                                                                encoding, containmentEmbedded, r));
    EXPECT_TRUE(r.success()) << textOf(r);
    if (clip) track->addClip(clip);
  }
  // The rate and sample size of black frames, set as they stand.
  void shape(unsigned sampleRate, unsigned ticks, unsigned bytes) {
    clip->setSampleRate(sampleRate);
    clip->setTicksPerSample(ticks);
    clip->setMaxBitsPerSample(bytes * 8);
  }

  mxfcreatetest::Movie movie;
  MxfTrackDesc* track = nullptr;
  Mxf436mClipDesc* clip = nullptr;
};

// ---- parameters ----

TEST(Mxf436mParams, NewClipParameters) {
  MediaClipParam p;
  ASSERT_TRUE(::initVideo<Mxf436mClipDesc>(p, encodingS436mAnc, videoRate25));
  EXPECT_EQ(encodingS436mAnc, p.encoding);
  EXPECT_EQ(dataTypeVideo, p.dataType);
  EXPECT_EQ(videoRate25, p.videoRate);
  EXPECT_EQ(600u, p.sampleRate);
  EXPECT_EQ(24u, p.ticksPerSample);
  EXPECT_EQ(4096u, p.maxBitsPerSample);
  EXPECT_EQ(4096u, p.bitsPerUnit);
  EXPECT_EQ(1u, p.channels);
  EXPECT_EQ(102400u, p.bitrate);
  EXPECT_EQ(0u, p.width);
  EXPECT_EQ(0u, p.height);
  EXPECT_EQ(32768u, p.offsetSummary.sampleSize);
  EXPECT_TRUE(Mxf436mClipDesc::checkParam(p));

  struct Case {
    MediaVideoRate rate;
    bool ok;
    unsigned sampleRate, ticks;
  } const cases[] = {
      {videoRate2997, true, 2997, 100}, {videoRate50, true, 1200, 24}, {videoRate5994, true, 5994, 100},
      {videoRate24, false, 0, 0},       {videoRate30, false, 0, 0},    {videoRateUnknown, false, 0, 0},
  };
  vxtest::LogCapture log;
  for (Case const& c : cases) {
    SCOPED_TRACE(MediaNames::get(c.rate));
    MediaClipParam q;
    EXPECT_EQ(c.ok, Mxf436mClipDesc::initVideo(q, encodingS436mVbi, c.rate));
    if (c.ok) {
      EXPECT_EQ(c.sampleRate, q.sampleRate);
      EXPECT_EQ(c.ticks, q.ticksPerSample);
    }
  }
  EXPECT_TRUE(log.has("initVideo"));
}

TEST(Mxf436mParams, CheckRules) {
  struct Case {
    char const* what;
    MediaEncodingType encoding;
    MediaDataType type;
    MediaVideoRate rate;
    unsigned sampleRate, ticks, bits;
    bool ok;
  } const cases[] = {
      {"ntsc 2997/100", encodingS436mVbi, dataTypeVideo, videoRate2997, 2997, 100, 4096, true},
      {"ntsc 30000/1001", encodingS436mVbi, dataTypeVideo, videoRate2997, 30000, 1001, 4096, true},
      {"ntsc 3000/100", encodingS436mVbi, dataTypeVideo, videoRate2997, 3000, 100, 4096, false},
      {"pal 25/1", encodingS436mVbi, dataTypeVideo, videoRate25, 25, 1, 4096, true},
      {"pal 24/1", encodingS436mVbi, dataTypeVideo, videoRate25, 24, 1, 4096, false},
      {"24hz", encodingS436mVbi, dataTypeVideo, videoRate24, 24, 1, 4096, true},
      {"23.976hz", encodingS436mVbi, dataTypeVideo, videoRate23976, 24000, 1001, 4096, true},
      {"59.94hz at 60", encodingS436mVbi, dataTypeVideo, videoRate5994, 60, 1, 4096, false},
      {"unknown rate: no rule", encodingS436mVbi, dataTypeVideo, videoRateUnknown, 7, 1, 4096, true},
      {"ANC of 2 bytes", encodingS436mAnc, dataTypeVideo, videoRate25, 25, 1, 16, false},
      {"ANC of 3 bytes", encodingS436mAnc, dataTypeVideo, videoRate25, 25, 1, 24, true},
      {"VBI of 2 bytes", encodingS436mVbi, dataTypeVideo, videoRate25, 25, 1, 16, true},
      {"ticks 0", encodingS436mVbi, dataTypeVideo, videoRate25, 25, 0, 4096, false},
      {"audio", encodingS436mVbi, dataTypeAudio, videoRate25, 25, 1, 4096, false},
      {"mpeg", encodingMpeg, dataTypeVideo, videoRate25, 25, 1, 4096, false},
  };
  vxtest::LogCapture log;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MediaClipParam p;
    p.encoding = c.encoding;
    p.dataType = c.type;
    p.videoRate = c.rate;
    p.sampleRate = c.sampleRate;
    p.ticksPerSample = c.ticks;
    p.maxBitsPerSample = c.bits;
    EXPECT_EQ(c.ok, Mxf436mClipDesc::checkParam(p));
  }
  EXPECT_TRUE(log.has("checkParam returned false at mxf436m"));
}

TEST(Mxf436mParams, SetParam) {
  vxtest::LogCapture log;
  // On a track that is not video: error 1, nothing changed.
  {
    DirectClip d(encodingS436mVbi, dataTypeAudio);
    ASSERT_NE(nullptr, d.clip);
    MediaClipParam p;
    ASSERT_TRUE(Mxf436mClipDesc::initVideo(p, encodingS436mVbi, videoRate25));
    OpResult r = d.clip->setParam(p);
    EXPECT_EQ(OpResult::ErrorType, r.getType());
    EXPECT_EQ(1, r.getCode());
    EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MXF"));
    r.discard();
  }
  // On video: the lookup's fixed size, the bit rate, one sample at least.
  {
    DirectClip d(encodingS436mAnc);
    ASSERT_NE(nullptr, d.clip);
    MediaClipParam p;
    ASSERT_TRUE(Mxf436mClipDesc::initVideo(p, encodingS436mAnc, videoRate25));
    p.maxBitsPerSample = 472 * 8;
    OpResult r = d.clip->setParam(p);
    EXPECT_TRUE(r.success()) << textOf(r);
    EXPECT_EQ(472u, d.clip->getMxfLookup()->getSummary().sampleSize);
    EXPECT_EQ(512u, static_cast<Mxf436mLookup*>(d.clip->getMxfLookup())->ancPaddedSize());
    EXPECT_EQ(472u * 8 * 25, d.clip->getBitrate());
    EXPECT_EQ(1u, d.clip->getMinSamples());
    // Parameters the check refuses.
    p.maxBitsPerSample = 16;
    r = d.clip->setParam(p);
    EXPECT_EQ(OpResult::ErrorType, r.getType());
    EXPECT_EQ(1, r.getCode());
    r.discard();
  }
}

// ---- factories ----

TEST(Mxf436mFactories, WriterClipAndLookups) {
  mxfcreatetest::Movie m(mxfStyleGeneric, true, "/out/new.mxf");
  MediaClipParam p;
  ASSERT_TRUE(Mxf436mClipDesc::initVideo(p, encodingS436mVbi, videoRate25));
  MxfTrackDesc* t = m.track(p);
  struct Case {
    MediaContainment containment;
    MediaEncodingType encoding;
    bool made;
    char const* text;
  } const cases[] = {
      {containmentEmbedded, encodingS436mVbi, true, ""},
      {containmentEmbedded, encodingS436mAnc, true, ""},
      {containmentByRef, encodingS436mVbi, false, "\"byRef\" containment unsupported for s436mVbi"},
      {containmentByRef, encodingS436mAnc, false, "\"byRef\" containment unsupported for s436mAnc"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    OpResult r;
    MxfMediaClip* clip = ::createEmbeddedClip<Mxf436mClipDesc>(0, *t, mxfStyleGeneric, dataTypeVideo, c.encoding,
                                                              c.containment, r);
    EXPECT_EQ(c.made, clip != nullptr);
    if (!c.made) {
      EXPECT_EQ(OpResult::ErrorType, r.getType());
      EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, r.getCode());
      EXPECT_EQ(c.text, mxfcreatetest::textOf(r));
      r.discard();
      continue;
    }
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(clip->isValid());
    auto* lookup = dynamic_cast<Mxf436mLookup*>(clip->getMxfLookup());
    ASSERT_NE(nullptr, lookup);
    bool const anc = c.encoding == encodingS436mAnc;
    EXPECT_EQ(anc ? M::ancPacketMap : M::vbiDataMap, lookup->getContainerLabel());
    EXPECT_EQ(M::ElemId(M::gcDataItem, 1, M::EssenceElemType(anc ? 2 : 1), 1), lookup->getElemId());
    EXPECT_EQ(255, lookup->getPrewrappedState());
    EXPECT_FALSE(lookup->isPrewrapped());
    EXPECT_TRUE(lookup->createComplete().success());
    delete clip;
  }
}

// ---- black ----

TEST(Mxf436mBlack, Frames) {
  vxtest::LogCapture log;
  // Two wrapped ANC units at 24 ticks a sample, S = 472.
  {
    DirectClip d(encodingS436mAnc);
    ASSERT_NE(nullptr, d.clip);
    d.shape(600, 24, 472);
    MediaSampleBuf buf(*d.clip);
    ASSERT_TRUE(d.clip->fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(48), true));
    std::string const b = bytesOf(buf);
    ASSERT_EQ(1024u, b.size());
    for (unsigned u = 0; u < 2; ++u) {
      std::string const unit = b.substr(512 * u, 512);
      EXPECT_EQ(kDataKeyPrefix + std::string("\x17\x01\x02\x01", 4), unit.substr(0, 16));
      EXPECT_EQ(std::string("\x83\x00\x00\x02\x00\x00", 6), unit.substr(16, 6));
      EXPECT_EQ(kFillKey, unit.substr(22, 16));
      EXPECT_EQ(std::string("\x83\x00\x01\xd6", 4), unit.substr(38, 4));
      EXPECT_EQ(std::string(470, '\0'), unit.substr(42));
    }
  }
  // One bare unit of 512 bytes; a wrapped VBI unit is one element.
  {
    DirectClip d(encodingS436mVbi);
    ASSERT_NE(nullptr, d.clip);
    d.shape(600, 24, 512);
    MediaSampleBuf buf(*d.clip);
    ASSERT_TRUE(d.clip->fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(24), false));
    EXPECT_EQ(std::string(512, '\0'), bytesOf(buf));
    ASSERT_TRUE(d.clip->fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(30), true));
    std::string const b = bytesOf(buf);
    ASSERT_EQ(532u, b.size());
    EXPECT_EQ(kDataKeyPrefix + std::string("\x17\x01\x01\x01\x83\x00\x02\x00", 8), b.substr(0, 20));
    EXPECT_EQ(std::string(512, '\0'), b.substr(20));
  }
  // Refused: no whole sample, no sample size, a VBI or ANC element that
  // cannot hold its line count.
  struct Case {
    char const* what;
    MediaEncodingType encoding;
    unsigned ticks, bytes, duration;
    bool wrapped;
  } const refused[] = {
      {"23 ticks", encodingS436mVbi, 24, 512, 23, false},
      {"ticks 0", encodingS436mVbi, 0, 512, 48, false},
      {"size 0", encodingS436mVbi, 24, 0, 48, false},
      {"VBI of 1 byte, bare", encodingS436mVbi, 24, 1, 48, false},
      {"VBI of 1 byte, wrapped", encodingS436mVbi, 24, 1, 48, true},
      {"ANC of 2 bytes, wrapped", encodingS436mAnc, 24, 2, 48, true},
  };
  for (Case const& c : refused) {
    SCOPED_TRACE(c.what);
    DirectClip d(c.encoding);
    ASSERT_NE(nullptr, d.clip);
    d.shape(600, c.ticks, c.bytes);
    MediaSampleBuf buf(*d.clip);
    EXPECT_FALSE(d.clip->fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(c.duration), c.wrapped));
  }
  EXPECT_TRUE(log.has("fillBlack returned false at mxf436m"));
}

// ---- validation ----

TEST(Mxf436mValidation, Text) {
  struct Case {
    char const* what;
    std::string bytes;
    char const* text;
  } const cases[] = {
      {"the example", kExample, "buf[20]: 1 lines\n[0]={line=21,wrap=fld1,coding=Y8,ns=3,nb=4}"},
      {"Y1 short of bytes", frame({line(9, 1, 1, 20, "ab")}),
       "buf[18]: 1 lines\n[0]={line=9,wrap=frm,coding=Y1,ns=20,nb=2,error! sample bytes should be >=3}"},
      {"three lines, names only when they change",
       frame({line(21, 2, 4, 3, "ABC"), line(22, 2, 4, 1, "D"), line(284, 3, 7, 2, "EF")}),
       "buf[50]: 3 lines\n[0]={line=21,wrap=fld1,coding=Y8,ns=3,nb=3}\n[1]={line=22,ns=1,nb=1}\n"
       "[2]={line=284,wrap=fld2,coding=Y10,ns=2,nb=2}"},
      {"unnamed types 0 every time", frame({line(1, 0, 0, 0, ""), line(2, 0, 0, 0, "")}),
       "buf[30]: 2 lines\n[0]={line=1,wrap=?(0),coding=?(0),ns=0,nb=0}\n[1]={line=2,wrap=?(0),coding=?(0),ns=0,nb=0}"},
      {"10-bit short", frame({line(7, 4, 9, 5, "abcd")}),
       "buf[20]: 1 lines\n[0]={line=7,wrap=prog,coding=YC10,ns=5,nb=4,error! sample bytes should be >=5}"},
      {"a second line cut short", be(2, 2) + line(21, 2, 4, 1, "A") + std::string("\x00\x16", 2),
       "buf[19]: 2 lines\n[0]={line=21,wrap=fld1,coding=Y8,ns=1,nb=1}\n[1] decide fail"},
      {"a payload past the end", frame({line(21, 2, 4, 3, "ABC")}).substr(0, 18), "buf[18]: 1 lines\n[0] decide fail"},
      {"no lines", frame({}, 16), "buf[16]: 0 lines\n"},
      {"one byte", std::string(1, '\0'), ""},
      {"nothing", std::string(), ""},
  };
  vxtest::DebugValue on(mediaValidate, 1u << mediaValidateBits::s436);
  DirectClip d(encodingS436mVbi);
  ASSERT_NE(nullptr, d.clip);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> mem(c.bytes.begin(), c.bytes.end());
    MediaIoBuf io(mem.empty() ? nullptr : mem.data(), static_cast<unsigned>(mem.size()));
    AutoPtr<char> text = d.clip->validate(io);
    EXPECT_EQ(c.text, vxtest::str(text));
  }
}

TEST(Mxf436mValidation, OnlyUnderItsBit) {
  std::vector<unsigned char> mem(kExample.begin(), kExample.end());
  MediaIoBuf io(mem.data(), static_cast<unsigned>(mem.size()));
  DirectClip d(encodingS436mAnc);
  ASSERT_NE(nullptr, d.clip);
  {
    vxtest::DebugValue off(mediaValidate, ~(1u << mediaValidateBits::s436) & 0x3Fu);
    EXPECT_EQ(nullptr, d.clip->validate(io).get());
    Mxf436mValidate v;
    EXPECT_EQ(nullptr, v.validate(io).get());
  }
  vxtest::DebugValue on(mediaValidate, 1u << mediaValidateBits::s436);
  EXPECT_STREQ("buf[20]: 1 lines\n[0]={line=21,wrap=fld1,coding=Y8,ns=3,nb=4}", d.clip->validate(io).get());
  // A descriptor without bytes gives no text.
  Mxf436mValidate v;
  EXPECT_EQ(nullptr, v.validate(static_cast<vendrix_OBUF*>(nullptr)).get());
}

}  // namespace mxf436m_test

// ---- round trip ----

namespace mxf436m_test {

constexpr unsigned kVbiSize = 472;
constexpr unsigned kAncSize = 472;

// The samples of frame f: a VBI frame element of the fixed size, and an
// ANC one of only the bytes it uses.
std::string vbiSample(unsigned f, unsigned size = kVbiSize) {
  return frame({line(21, 2, 4, 4, std::string("VBI") + static_cast<char>('0' + f % 10))}, size);
}
std::string ancSample(unsigned f) {
  return frame({line(9, 1, 4, 8, std::string("ANC-") + static_cast<char>('a' + f % 26) + "xyz"),
                line(10, 1, 4, 4, std::string(4, static_cast<char>(f)))});
}

// The parameters of a new 436M track of a 25 Hz movie with samples of
// bytes bytes.
MediaClipParam dataTrack(MediaEncodingType encoding, unsigned bytes) {
  MediaClipParam p;
  EXPECT_TRUE(Mxf436mClipDesc::initVideo(p, encoding, videoRate25));
  p.fileType = fileTypeMxf;
  p.maxBitsPerSample = bytes * 8;
  return p;
}

// Adds and writes one sample of the track; false with why.
bool put(MediaObj& out, MediaTrackDesc& track, unsigned long long n, std::string const& bytes, bool wrapped,
         std::string& why, MediaSampleInMovie* placed = nullptr) {
  SampleInfo info;
  info.setSize(static_cast<unsigned>(bytes.size()));
  MediaRecordReq req(n, 1, info);
  req.setWrapped(wrapped);
  MediaSampleInMovie to;
  OpResult r;
  if (!track.addSamples(req, to, r)) {
    why = "addSamples: " + textOf(r);
    return false;
  }
  if (placed) *placed = to;
  std::vector<unsigned char> mem(bytes.begin(), bytes.end());
  MediaIoBuf io(mem.data(), static_cast<unsigned>(mem.size()));
  r = out.vsWrite(to, io);
  if (!r) {
    why = "vsWrite: " + textOf(r);
    return false;
  }
  return true;
}

// A movie of the style: the first frames of every track of the source (a
// picture track first), then one new 436M track of each encoding given,
// its VBI samples of vbiSize bytes. "" or why it failed.
std::string writeMovie(std::string const& path, char const* style, std::string const& source, unsigned frames,
                       std::vector<MediaEncodingType> const& encodings, unsigned vbiSize = kVbiSize) {
  OpResult result;
  MediaObj* in = nullptr;
  if (!source.empty()) {
    in = MediaObj::openReader(source.c_str(), MediaObj::readOnlyMode, result);
    if (!in) return "openReader: " + textOf(result);
  }
  mxfwritee2e::Copy copy;
  copy.out = MediaObj::openWriter(path.c_str(), true, result, containmentEmbedded, fileTypeMxf, style,
                                  BasicIOTypes::noStripe);
  if (!copy.out) copy.why = "openWriter: " + textOf(result);
  unsigned const copied = in ? in->getNumTracks() : 0;
  for (unsigned t = 0; t < copied && copy.why.empty(); ++t) {
    MediaTrackDesc* track = copy.out->createTrack(*in->getTrack(t), result);
    MediaClipDesc* c = track ? track->createClip(*in->getTrack(t)->getClip(0), containmentEmbedded, result) : nullptr;
    if (!c) copy.why = "source track: " + textOf(result);
    else copy.tracks.push_back(track);
  }
  std::vector<MediaTrackDesc*> data;
  for (MediaEncodingType e : encodings) {
    if (!copy.why.empty()) break;
    MediaClipParam const p = dataTrack(e, e == encodingS436mVbi ? vbiSize : kAncSize);
    MediaTrackDesc* t = copy.out->createTrack(p, result);
    if (!t || !t->createClip(p, result)) copy.why = "data track: " + textOf(result);
    data.push_back(t);
  }
  if (copy.out) copy.out->endMorph();
  unsigned long long const sourceFrames = in ? in->getTrack(0u)->getClip(0)->getLength() : 0;
  for (unsigned f = 0; f < frames && copy.why.empty(); ++f) {
    for (unsigned t = 0; t < copied && copy.why.empty(); ++t) {
      unsigned long long const length = in->getTrack(t)->getClip(0)->getLength();
      unsigned long long const perFrame = (length + sourceFrames - 1) / sourceFrames;
      mxfwritee2e::appendSamples(copy, *in, t, f * perFrame, perFrame);
    }
    for (size_t i = 0; i < data.size() && copy.why.empty(); ++i) {
      bool const vbi = encodings[i] == encodingS436mVbi;
      put(*copy.out, *data[i], f, vbi ? vbiSample(f, vbiSize) : ancSample(f), false, copy.why);
    }
  }
  if (copy.out && copy.why.empty()) {
    OpResult stop = copy.out->setRecording(false);
    if (!stop) copy.why = "setRecording: " + textOf(stop);
  }
  copy.release();
  if (in) in->release();
  return copy.why;
}

// The bytes of sample n of the clip, or why not.
std::string readSample(MediaObj const& obj, MediaClipDesc const& clip, unsigned long long n, std::string& why,
                       bool wrapped = false) {
  MediaSampleInMovie where;
  OpResult r;
  if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), wrapped), where, r)) {
    why = "getMediaOffset " + std::to_string(n) + ": " + textOf(r);
    return "";
  }
  MediaIoBuf io;
  r = obj.vsRead(where, io);
  if (!r) {
    why = "vsRead " + std::to_string(n) + ": " + textOf(r);
    return "";
  }
  return bytesOf(io);
}

// RDD 9 files hold one or two video tracks, and 436M tracks count as
// video: there the picture goes with one 436M track and two sound tracks.
TEST(Mxf436mRoundTrip, PictureVbiAndAnc) {
  struct Case {
    char const* style;
    char const* source;
    std::vector<MediaEncodingType> data;
  } const cases[] = {
      {"generic", "intra.mxf", {encodingS436mVbi, encodingS436mAnc}},
      {"rdd9", "op1a3.mxf", {encodingS436mVbi}},
      {"rdd9", "op1a3.mxf", {encodingS436mAnc}},
  };
  vxtest::TempDir dir;
  unsigned const frames = 3;
  unsigned k = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + MediaNames::get(c.data[0]));
    std::string const source = mxfwritee2e::source(c.source);
    ASSERT_FALSE(source.empty());
    std::string const path = dir / (std::to_string(k++) + ".mxf");
    ASSERT_EQ("", writeMovie(path, c.style, source, frames, c.data));
    // A copy of the movie in its style: the 436M clips made from the
    // clips read, the samples copied bare.
    std::string const copied = dir / (std::to_string(k) + "-copy.mxf");
    ASSERT_EQ("", mxfwritee2e::copyMovie(path, copied, c.style));

    for (std::string const& file : {path, copied}) {
      SCOPED_TRACE(file);
      OpResult r;
      MediaObj* obj = MediaObj::openReader(file.c_str(), MediaObj::readOnlyMode, r);
      ASSERT_NE(nullptr, obj) << textOf(r);
      unsigned const first = obj->getNumTracks() - static_cast<unsigned>(c.data.size());
      ASSERT_GE(first, 1u);
      EXPECT_EQ(encodingMpeg, obj->getTrack(0u)->getClip(0)->getEncoding());
      for (size_t i = 0; i < c.data.size(); ++i) {
        MediaTrackDesc const* track = obj->getTrack(first + static_cast<unsigned>(i));
        ASSERT_NE(nullptr, track);
        ASSERT_EQ(1u, track->getNumClips());
        MediaClipDesc const* clip = track->getClip(0);
        bool const vbi = c.data[i] == encodingS436mVbi;
        EXPECT_EQ(c.data[i], clip->getEncoding());
        EXPECT_EQ(frames, clip->getLength());
        EXPECT_EQ(dataTypeVideo, track->getType());
        auto const* mxfClip = dynamic_cast<Mxf436mClipDesc const*>(clip);
        ASSERT_NE(nullptr, mxfClip);
        auto const* desc = dynamic_cast<Mxf436mDescNode const*>(mxfClip->getMxfDesc());
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(vbi ? M::VbiDataDescriptor : M::AncPacketDataDescriptor, desc->getId());
        EXPECT_EQ(vbi ? kVbiSize : kAncSize, clip->getLookup()->getSummary().sampleSize);
        // Every sample as written.
        for (unsigned f = 0; f < frames; ++f) {
          std::string why;
          std::string got = readSample(*obj, *clip, f, why);
          EXPECT_EQ("", why);
          std::string const expected = vbi ? vbiSample(f) : ancSample(f);
          EXPECT_EQ(expected, got.substr(0, expected.size())) << "frame " << f;
        }
        // A whole KLV: key and length with the value; an ANC one with its
        // fill.
        std::string why;
        std::string klv = readSample(*obj, *clip, 1, why, true);
        EXPECT_EQ("", why);
        ASSERT_GE(klv.size(), 20u);
        EXPECT_EQ(kDataKeyPrefix + std::string(vbi ? "\x17\x01\x01\x01" : "\x17\x01\x02\x01", 4), klv.substr(0, 16));
        EXPECT_EQ(vbi ? 20 + kVbiSize : 40 + kAncSize, klv.size());
      }
      obj->release();
    }

    // Another tool's reader finds the 436M tracks as data streams beside
    // the picture (and sound), and reads every packet without an error.
    if (vxtest::haveFfmpeg()) {
      std::string const streams = vxtest::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                              path + "' 2>&1");
      EXPECT_EQ(c.data.size(), vxtest::countOf(streams, "data")) << streams;
      EXPECT_EQ(1u, vxtest::countOf(streams, "video")) << streams;
      EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + path + "' -map 0 -f null - 2>&1"));
    }

    // The elements in the file.
    std::string const bytes = vxtest::readFile(path);
    std::string walkWhy;
    std::vector<mxfwritee2e::Klv> const klvs = mxfwritee2e::walk(path, bytes, walkWhy);
    EXPECT_EQ("", walkWhy);
    unsigned vbi = 0, anc = 0;
    // Data goes before picture in an edit unit.
    for (mxfwritee2e::Klv const& k : klvs)
      if (k.isEssence() && !k.isSystemItem()) {
        EXPECT_EQ(0x17, k.itemType());
        break;
      }
    for (size_t i = 0; i < klvs.size(); ++i) {
      mxfwritee2e::Klv const& k = klvs[i];
      if (k.itemType() != 0x17) continue;
      std::string const tail(reinterpret_cast<char const*>(k.key) + 13, 3);
      if (tail == std::string("\x01\x01\x01", 3)) {
        ++vbi;
        EXPECT_EQ(kVbiSize, k.length);
      } else if (tail == std::string("\x01\x02\x01", 3)) {
        ++anc;
        // The element and the fill after it fill S + 40 bytes.
        ASSERT_LT(i + 1, klvs.size());
        mxfwritee2e::Klv const& fill = klvs[i + 1];
        EXPECT_TRUE(fill.isFiller());
        EXPECT_EQ(kAncSize + 40, fill.valueAt + fill.length - k.offset);
        EXPECT_EQ(ancSample(anc - 1).size(), k.length);
      } else {
        ADD_FAILURE() << "data element " << k.hexKey();
      }
    }
    unsigned const vbiTracks = static_cast<unsigned>(std::count(c.data.begin(), c.data.end(), encodingS436mVbi));
    EXPECT_EQ(frames * vbiTracks, vbi);
    EXPECT_EQ(frames * (c.data.size() - vbiTracks), anc);
  }
}

// In an RDD 9 file every padded slot ends on the 512-byte grid. A VBI
// element of 220 bytes ahead of them leaves the sound slots, planned from
// their values alone, short of room for their key, length and filler where
// they meet the grid: they take a whole grid step more, and the file is
// written whole and reads back.
TEST(Mxf436mRoundTrip, Rdd9SoundSlotsKeepRoomBehindAnOddVbiElement) {
  vxtest::TempDir dir;
  std::string const source = mxfwritee2e::source("op1a3.mxf");
  ASSERT_FALSE(source.empty());
  std::string const path = dir / "odd.mxf";
  unsigned const frames = 3, size = 200;
  std::string log;
  std::string why;
  log = vxtest::captured([&] { why = writeMovie(path, "rdd9", source, frames, {encodingS436mVbi}, size); });
  ASSERT_EQ("", why);
  EXPECT_EQ(std::string::npos, log.find("config sz")) << log;
  std::string walkWhy;
  std::vector<mxfwritee2e::Klv> const klvs = mxfwritee2e::walk(path, vxtest::readFile(path), walkWhy);
  EXPECT_EQ("", walkWhy);
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(nullptr, obj) << textOf(r);
  for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
    MediaClipDesc const* clip = obj->getTrack(t)->getClip(0);
    ASSERT_NE(nullptr, clip);
    for (unsigned f = 0; f < frames; ++f) {
      std::string readWhy;
      std::string got = readSample(*obj, *clip, f * (clip->getLength() / frames), readWhy);
      EXPECT_EQ("", readWhy) << "track " << t << " frame " << f;
      if (clip->getEncoding() == encodingS436mVbi) {
        EXPECT_EQ(vbiSample(f, size), got.substr(0, size));
      }
    }
  }
  obj->release();
}

}  // namespace mxf436m_test

// ---- prewrapped samples and the reader's binding ----

namespace mxf436m_test {

// A whole ANC unit as a caller brings it: the element (value of size
// bytes), then a fill up to slot bytes.
std::string wrappedAnc(std::string const& value, unsigned slot) {
  std::string s = kDataKeyPrefix + std::string("\x17\x01\x02\x01", 4) + std::string("\x83", 1) + be(value.size(), 3) +
                  value;
  unsigned const fill = slot - static_cast<unsigned>(s.size()) - 20;
  return s + kFillKey + std::string("\x83", 1) + be(fill, 3) + std::string(fill, '\0');
}

TEST(Mxf436mPrewrapped, WholeAncUnits) {
  vxtest::TempDir dir;
  std::string const path = dir / "wrapped.mxf";
  unsigned const frames = 3;
  long long reported = 0;
  {
    OpResult r;
    MediaObj* out = MediaObj::openWriter(path.c_str(), true, r, containmentEmbedded, fileTypeMxf, "generic",
                                         BasicIOTypes::noStripe);
    ASSERT_NE(nullptr, out) << textOf(r);
    MediaClipParam const p = dataTrack(encodingS436mAnc, kAncSize);
    MediaTrackDesc* t = out->createTrack(p, r);
    ASSERT_NE(nullptr, t) << textOf(r);
    ASSERT_NE(nullptr, t->createClip(p, r)) << textOf(r);
    out->endMorph();
    std::string why;
    MediaSampleInMovie placed;
    ASSERT_TRUE(put(*out, *t, 0, wrappedAnc(ancSample(0), 512), true, why, &placed)) << why;
    // Reported as the whole slot, from its key.
    EXPECT_EQ(512u, placed.info.getSize());
    EXPECT_EQ(512u, placed.chunks[0].size);
    reported = static_cast<long long>(placed.chunks[0].offset);
    auto* lookup = dynamic_cast<Mxf436mLookup*>(t->getClip(0)->getLookup());
    ASSERT_NE(nullptr, lookup);
    EXPECT_EQ(1, lookup->getPrewrappedState());
    EXPECT_TRUE(lookup->isPrewrapped());
    // One stream is all wrapped or all bare; one sample at a time.
    SampleInfo info;
    info.setSize(kAncSize);
    MediaSampleInMovie to;
    EXPECT_FALSE(t->addSamples(MediaRecordReq(1, 1, info), to, r));
    EXPECT_EQ(OpResult::ErrorType, r.getType());
    EXPECT_EQ(1, r.getCode());
    r.discard();
    MediaRecordReq two(1, 2, info);
    two.setWrapped(true);
    MediaSampleDesc desc;
    EXPECT_FALSE(lookup->addSamples(two, desc, r));
    EXPECT_EQ(1, r.getCode());
    r.discard();
    for (unsigned f = 1; f < frames; ++f)
      ASSERT_TRUE(put(*out, *t, f, wrappedAnc(ancSample(f), 512), true, why)) << why;
    r = out->setRecording(false);
    EXPECT_TRUE(r.success()) << textOf(r);
    out->release(MediaAgent(), true);
  }
  // The units stand in the file as written, each element reported 20
  // bytes before its value.
  std::string const bytes = vxtest::readFile(path);
  std::string walkWhy;
  std::vector<mxfwritee2e::Klv> const klvs = mxfwritee2e::walk(path, bytes, walkWhy);
  EXPECT_EQ("", walkWhy);
  std::vector<unsigned long long> at;
  for (mxfwritee2e::Klv const& k : klvs)
    if (k.itemType() == 0x17) at.push_back(k.offset);
  ASSERT_EQ(frames, at.size());
  for (unsigned f = 0; f < frames; ++f) EXPECT_EQ(wrappedAnc(ancSample(f), 512), bytes.substr(at[f], 512)) << f;
  // The first unit was placed at once, from its key (a provisional place
  // would be negative).
  EXPECT_EQ(static_cast<long long>(at[0]), reported);

  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(nullptr, obj) << textOf(r);
  MediaClipDesc const* clip = obj->getTrack(0u)->getClip(0);
  EXPECT_EQ(encodingS436mAnc, clip->getEncoding());
  EXPECT_EQ(kAncSize, clip->getLookup()->getSummary().sampleSize);
  for (unsigned f = 0; f < frames; ++f) {
    std::string why;
    EXPECT_EQ(wrappedAnc(ancSample(f), 512), readSample(*obj, *clip, f, why, true)) << why;
    MediaSampleInMovie where;
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(f, 1, MediaAgent(), false), where, r));
    EXPECT_EQ(at[f] + 20, where.chunks[0].offset);
    std::string const value = readSample(*obj, *clip, f, why);
    EXPECT_EQ(ancSample(f), value.substr(0, ancSample(f).size())) << why;
  }
  // Two samples at once are not answered.
  MediaSampleInMovie where;
  EXPECT_FALSE(clip->getMediaOffset(MediaPlayReq(0, 2, MediaAgent(), false), where, r));
  EXPECT_TRUE(mxftest::refusedSample(r, 0));
  obj->release();
}

TEST(Mxf436mReader, BindingFailures) {
  vxtest::LogCapture quiet;
  mxfcreatetest::Movie movie(mxfStyleGeneric, false, "/in/read.mxf");
  MediaClipParam p;
  ASSERT_TRUE(Mxf436mClipDesc::initVideo(p, encodingS436mVbi, videoRate25));
  MxfTrackDesc* track = movie.track(p);
  MxfMediaClip* clip = track->addClip(new MxfMediaClip(*track, p));
  clip->setMxfElemId(M::ElemId(M::gcDataItem, 1, M::EssenceElemType(1), 1));
  mxflookupbase::HandTree tree;
  struct Case {
    char const* what;
    M::EsWrapType wrap;
    int type, code;
    bool validAfter;
  } const cases[] = {
      // Nothing sizes the samples of external essence.
      {"externally wrapped", M::externalWrap, OpResult::ErrorType, 1, true},
      // The index holds no element of the id.
      {"no element", M::frameWrap, OpResult::ErrorType, 2, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    mxfindextest::Segment seg;
    seg.duration = 10;
    seg.unitSize = 220;
    seg.withArray = false;
    mxflookuptest::LookupFile index({seg}, std::string());
    ASSERT_NE(nullptr, index.ix);
    index.ix->setWrapType(c.wrap);
    auto* lookup = new Mxf436mLookup(*clip, *tree.desc, M::vbiDataMap);
    clip->setLookup(lookup);
    lookup->setIndex(index.ix);
    OpResult r = lookup->init();
    EXPECT_EQ(c.type, r.getType());
    EXPECT_EQ(c.code, r.getCode());
    EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MXF"));
    r.discard();
    EXPECT_EQ(c.validAfter, lookup->isOk());
    EXPECT_EQ(0u, lookup->getSummary().sampleSize);
    // A whole KLV of external essence, or of an invalid lookup: nothing.
    MediaSampleDesc where;
    EXPECT_FALSE(lookup->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), true), where, true, r));
    r.discard();
    if (!c.validAfter) {
      // An invalid lookup fails its next set-up at once.
      r = lookup->init();
      EXPECT_EQ(1, r.getCode());
      r.discard();
    }
    lookup->setIndex(nullptr);
    clip->setLookup(nullptr);
  }
}

}  // namespace mxf436m_test

// ---- hostile files ----

namespace mxf436m_test {

// What the validations of the hostile files said: texts, and texts that
// found a broken line.
struct Seen {
  unsigned texts = 0, broken = 0;
};
Seen seen;

AutoRefPtr<BasicFileIO> fileAt(std::string const& path) {
  return AutoRefPtr<BasicFileIO>(new FsFileIO("hostile", path.c_str(), BasicIOTypes::ro));
}

// Opens the bytes and reads and validates every sample of every clip, bare
// and whole; false when the open gave neither an object nor a failure.
bool openReadValidate(std::string const& path, std::string const& bytes, std::string const& what) {
  vxtest::writeFile(path, bytes);
  OpResult result;
  MediaObj* obj = MxfMediaObj::openReader(fileAt(path), result);
  if (!obj) {
    bool const noted = !result.success();
    result.discard();
    return noted || (printf("%s: null without a note\n", what.c_str()), false);
  }
  result.discard();
  for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
    MediaTrackDesc const* track = obj->getTrack(t);
    for (unsigned c = 0; track && c < track->getNumClips(); ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      if (!clip) continue;
      // A few past the end as well; a giant length is not walked.
      unsigned long long const len = std::min<unsigned long long>(clip->getLength(), 16);
      for (unsigned long long n = 0; n < len + 2; ++n)
        for (bool wrapped : {false, true}) {
          MediaSampleInMovie where;
          OpResult q;
          if (clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), wrapped), where, q)) {
            MediaIoBuf io;
            if (obj->vsRead(where, io).success()) {
              // The 436M text only: the framework's own checks stay off.
              vxtest::DebugValue on(mediaValidate, 1u << mediaValidateBits::s436);
              AutoPtr<char> text = clip->validate(io);
              std::string const said = vxtest::str(text);
              if (text.get()) ++seen.texts;
              if (vxtest::contains(said, "fail") || vxtest::contains(said, "error!")) ++seen.broken;
            }
          }
          q.discard();
        }
    }
  }
  // The opening's reference and the cache's.
  obj->release();
  obj->release();
  return true;
}

TEST(Mxf436mHostile, MutatedAndCutElements) {
  vxtest::TempDir dir;
  std::string const original = dir / "small.mxf";
  unsigned const frames = 3;
  ASSERT_EQ("", writeMovie(original, "generic", "", frames, {encodingS436mVbi, encodingS436mAnc}));
  std::string const bytes = vxtest::readFile(original);
  std::string walkWhy;
  std::vector<mxfwritee2e::Klv> const klvs = mxfwritee2e::walk(original, bytes, walkWhy);
  ASSERT_EQ("", walkWhy);
  // The 436M elements: the place of the key, and of the value.
  struct Elem {
    size_t key, value, length;
  };
  std::vector<Elem> elems;
  for (mxfwritee2e::Klv const& k : klvs)
    if (k.itemType() == 0x17) elems.push_back({k.offset, k.valueAt, k.length});
  ASSERT_EQ(2u * frames, elems.size());
  EXPECT_TRUE(openReadValidate(dir / "same.mxf", bytes, "unchanged"));

  // Mutations in place: the fields that count and size the lines.
  struct Field {
    char const* name;
    size_t offset;  // from the element's value (the BER length: from the key)
    bool fromKey;
    unsigned width;
  } const fields[] = {
      {"line count", 0, false, 2},
      {"line number", 2, false, 2},
      {"sample count", 6, false, 2},
      {"element count", 8, false, 4},
      {"element size", 12, false, 4},
      {"second line's element count", 8 + 14 + 8, false, 4},
      {"element length", 17, true, 3},
      {"element BER width", 16, true, 1},
  };
  uint32_t const values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
  std::mt19937 rng(43620);
  vxtest::LogCapture quiet;
  unsigned cases = 0;
  for (Field const& fl : fields)
    for (uint32_t v : values) {
      Elem const& e = elems[rng() % elems.size()];
      size_t const at = (fl.fromKey ? e.key : e.value) + fl.offset;
      if (at + fl.width > bytes.size()) continue;
      std::string m = bytes;
      m.replace(at, fl.width, be(v, fl.width));
      std::string const what = std::string(fl.name) + " = " + std::to_string(v) + " at " + std::to_string(at);
      EXPECT_TRUE(openReadValidate(dir / "m.mxf", m, what)) << what;
      ++cases;
    }
  // Seeded random bytes over the elements, a few at a time.
  for (unsigned round = 0; round < 40; ++round) {
    std::string m = bytes;
    for (int k = 0; k < 4; ++k) {
      Elem const& e = elems[rng() % elems.size()];
      size_t const span = e.value - e.key + std::min<size_t>(e.length, 64);
      m[e.key + rng() % span] = static_cast<char>(rng());
    }
    std::string const what = "random round " + std::to_string(round);
    EXPECT_TRUE(openReadValidate(dir / "r.mxf", m, what)) << what;
    ++cases;
  }
  // Cut inside and around every element, and at seeded places.
  std::vector<size_t> cuts;
  for (Elem const& e : elems)
    for (size_t d : {size_t(0), size_t(10), size_t(20), size_t(21), size_t(40)}) cuts.push_back(e.key + d);
  for (int k = 0; k < 20; ++k) cuts.push_back(rng() % bytes.size());
  for (size_t cut : cuts) {
    if (cut == 0 || cut >= bytes.size()) continue;
    std::string const what = "cut at " + std::to_string(cut);
    EXPECT_TRUE(openReadValidate(dir / "t.mxf", bytes.substr(0, cut), what)) << what;
    ++cases;
  }
  EXPECT_GT(cases, 150u);
  // The samples were read and looked at, broken lines among them.
  EXPECT_GT(seen.texts, 500u);
  EXPECT_GT(seen.broken, 10u);
}

}  // namespace mxf436m_test
