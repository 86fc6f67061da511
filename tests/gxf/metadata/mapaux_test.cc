// What map tracks mean: the MPEG auxiliary text, DV, AVC-Intra and
// ancillary auxiliary information, aspect ratios read and changed, frame
// rates with their defaults, rasters and bit rates.
#include <gtest/gtest.h>

#include "foundation/fixedpoint.h"
#include "gxfmeta_testutil.h"

namespace mapaux_test {

using namespace gxfmetatest;
using Track = MapPacket::Track;
using MpegAuxInfo = MapPacket::MpegAuxInfo;

// Checks what MapPacket tracks and their auxiliary information say about aspect ratio, frame and
// field rate, raster and bit rate. The helpers put together the bytes of tags, trackOf wraps them
// in a track description and decodes it, and table rows compare the getters with expected values.
// Media types and tags are given as plain numbers. Where a getter or parser is to report a
// problem, a NoteSink collects the notes and the test counts them. The last test decodes whole map
// packets to see which track sets the rate.
Bytes tagOf(unsigned id, Bytes const& value) {
  Bytes b = {static_cast<unsigned char>(id), static_cast<unsigned char>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes int32(int v) {
  Bytes b;
  putBe(b, static_cast<unsigned>(v), 4);
  return b;
}
Bytes textOf(std::string const& t) { return Bytes(t.begin(), t.end()); }

// A track of the media type with the tags, decoded.
std::unique_ptr<Track> trackOf(unsigned type, std::vector<Bytes> const& tags) {
  Bytes t;
  for (Bytes const& g : tags) t.insert(t.end(), g.begin(), g.end());
  // The description starts with type, number 0 and a two-byte length that counts the tags only,
  // while decode below is given the full size with these four bytes.
  Bytes b = {static_cast<unsigned char>(type), 0};
  putBe(b, t.size(), 2);
  b.insert(b.end(), t.begin(), t.end());
  Held h(b);
  auto track = std::make_unique<Track>(false);
  OpResult r = track->decode(h.buf, static_cast<unsigned>(b.size()));
  EXPECT_TRUE(r) << vxtest::textOf(r);
  return track;
}

TEST(GxfMpegAux, TextsParse) {
  NoteSink notes;
  // A line is a key, one space and a value, with keys in either case; "=" or a second space spoils
  // it. An empty line makes the text invalid and hides what follows, so ar stays 0 there. After
  // "Vi 1" a bad line does no harm, before it the text is invalid. nl16 and np16 count in
  // sixteens: 68 gives 1088 lines, 120 gives 1920 pixels, though a following "bit 0" leaves the
  // width at 0.
  struct Row {
    char const* text;
    bool valid;
    double br;
    unsigned coding;
    int ar;
    int lines, pixels;
  } const rows[] = {
      {"Ver 1\nBr 50000000.0\nPpi 3\nBpiop 2\nar 1\n", true, 50000000.0, 1, 1, 0, 0},
      {"Br=5", false, 0, 0, 0, 0, 0},
      {"Br 5\n\nar 1\n", false, 5, 0, 0, 0, 0},
      {"Br  5\n", false, 0, 0, 0, 0, 0},
      {"vi 0\nBr 8\n", true, 8, 0, 0, 0, 0},
      {"Vi 1\nbad\n", true, 0, 0, 0, 0, 0},
      {"bad\nVi 1\n", false, 0, 0, 0, 0, 0},
      {"nl16 68\n", true, 0, 0, 0, 1088, 0},
      {"np16 120\nbit 0\n", true, 0, 0, 0, 0, 0},
      {"np16 120\n", true, 0, 0, 0, 0, 1920},
      {"Ppi 0\nBpiop 0\nAR 1\nUnknown 7", true, 0, 0, 1, 0, 0},
  };
  for (Row const& r : rows) {
    MpegAuxInfo a;
    a.init(r.text);
    EXPECT_EQ(a.isValid(), r.valid) << r.text;
    EXPECT_EQ(a.getBitRate(), r.br) << r.text;
    EXPECT_EQ(a.getSequenceCoding(), r.coding) << r.text;
    EXPECT_EQ(a.getAspectRatio(), r.ar) << r.text;
    EXPECT_EQ(a.getLines(), r.lines) << r.text;
    EXPECT_EQ(a.getPixels(), r.pixels) << r.text;
    // The raw text is kept even when it does not parse.
    EXPECT_EQ(a.getRawStr(), r.text);
  }
  // Numbers beyond what the fields can take are refused, each with its
  // reason, and leave the field as it was; the other lines still count.
  struct Hostile {
    // 245730872 times 16 is 3931693952, more than a 32-bit int holds. The negative width, the
    // twenty-digit number and the "x" are refused too, while the good line beside each still takes
    // effect: 45 gives 720 and 36 gives 576.
    char const* text;
    int lines, pixels;
    unsigned coding;
  } const hostile[] = {
      {"nl16 245730872\nnp16 45\n", 0, 720, 0},
      {"nl16 36\nnp16 -99999999\n", 576, 0, 0},
      {"Ppi 99999999999999999999\nnl16 36\n", 576, 0, 0},
      {"Bpiop x\nPpi 3\n", 0, 0, 1},
  };
  for (Hostile const& h : hostile) {
    NoteSink refusals;
    MpegAuxInfo a;
    a.init(h.text);
    EXPECT_EQ(a.getLines(), h.lines) << h.text;
    EXPECT_EQ(a.getPixels(), h.pixels) << h.text;
    EXPECT_EQ(a.getSequenceCoding(), h.coding) << h.text;
    // Stops the test if there is no note, since the next line reads the first one.
    ASSERT_EQ(refusals.count(10), 1u) << h.text;
    EXPECT_NE(refusals.seen[0].text.find("value refused"), std::string::npos) << refusals.seen[0].text;
  }
  MpegAuxInfo empty;
  empty.init("");
  EXPECT_FALSE(empty.isValid());
  empty.init(nullptr);
  EXPECT_TRUE(empty.getRawStr().empty());
}

TEST(GxfMpegAux, AspectRatioLineIsRewritten) {
  NoteSink notes;
  // Only the value changes: "Ar 16" becomes "Ar 0", with the key's spelling kept and the text one
  // character shorter, and a missing final newline stays missing. "art" is another key and "ar=1"
  // has no space, so both fail and the text is left as it was.
  struct Row {
    char const* text;
    MpegAuxInfo::AspectRatio ar;
    int code;
    char const* after;
  } const rows[] = {
      {"Ver 1\nar 0\nBr 5\n", MpegAuxInfo::aspect16x9, 0, "Ver 1\nar 1\nBr 5\n"},
      {"Ver 1\nAr 16\n", MpegAuxInfo::aspect4x3, 0, "Ver 1\nAr 0\n"},
      {"Ver 1\nBr 5\nar 1", MpegAuxInfo::aspect4x3, 0, "Ver 1\nBr 5\nar 0"},
      {"Ver 1\nart 0\nBr 5\n", MpegAuxInfo::aspect16x9, GxfOpSubsystem::badEncodeData, "Ver 1\nart 0\nBr 5\n"},
      {"ar=1\n", MpegAuxInfo::aspect16x9, GxfOpSubsystem::badEncodeData, "ar=1\n"},
  };
  for (Row const& r : rows) {
    MpegAuxInfo a;
    a.init(r.text);
    OpResult res = a.setAspectRatio(r.ar);
    EXPECT_EQ(res.getCode(), r.code) << r.text;
    if (r.code) {
      EXPECT_EQ(vxtest::textOf(res), "aux info does not contain aspect ratio");
    }
    EXPECT_EQ(a.getRawStr(), r.after) << r.text;
    res.discard();
  }
  MpegAuxInfo none;
  // Information that was never given a text fails with a different code from a text without the
  // line.
  EXPECT_EQ(none.setAspectRatio(MpegAuxInfo::aspect16x9).getCode(), GxfOpSubsystem::internalError);
  // A track changed so, copied, reads the new ratio.
  auto t = trackOf(12, {tagOf(0x4F, textOf("Ver 1\nar 0\nBr 5\n"))});
  EXPECT_EQ(t->getAspectRatio(), gxfAspect4x3);
  ASSERT_TRUE(t->setAspectRatio(gxfAspect16x9));
  // The copy is made after the change, so it has to take over the rewritten text, not the one
  // first decoded.
  Track copy(*t);
  EXPECT_EQ(copy.getAspectRatio(), gxfAspect16x9);
}

TEST(GxfTrackAspect, ReadAndChanged) {
  NoteSink notes;
  Bytes dv50 = {0x02, 0, 0, 0x40, 0, 0, 0, 0};
  // Differs from dv25ok only in the 0x40 of byte 3. Without it the information does not count as
  // valid, so the track reads as 4:3 and refuses a change.
  Bytes dv25 = {0x10, 0, 0, 0x00, 0, 0, 0, 0};
  Bytes dv25ok = {0x10, 0, 0, 0x40, 0, 0, 0, 0};
  // Setting a ratio can end in three ways. DV 50 is rewritten, with 0x02 cleared from byte 0. DV
  // 100 reports success yet stays 16:9 with its byte untouched. The others that cannot take the
  // ratio return an error and keep both ratio and byte.
  struct Row {
    char const* name;
    unsigned type;
    Bytes aux;
    GxfTypes::AspectRatio before;
    GxfTypes::AspectRatio set;
    int code;
    GxfTypes::AspectRatio after;
    unsigned char byte0After;
  } const rows[] = {
      {"dv50 16:9 to 4:3", 15, dv50, gxfAspect16x9, gxfAspect4x3, 0, gxfAspect4x3, 0x00},
      {"dv25 16:9 kept", 14, dv25ok, gxfAspect16x9, gxfAspect16x9, 0, gxfAspect16x9, 0x10},
      {"dv25 not valid", 13, dv25, gxfAspect4x3, gxfAspect16x9, GxfOpSubsystem::internalError, gxfAspect4x3, 0x10},
      {"dv100 always 16:9", 25, dv25ok, gxfAspect16x9, gxfAspect4x3, 0, gxfAspect16x9, 0x10},
      {"avc-intra to 4:3", 26, Bytes(8, 0), gxfAspect16x9, gxfAspect4x3, GxfOpSubsystem::badEncodeData, gxfAspect16x9, 0},
      {"mpeg-1 has none", 22, Bytes(8, 0), gxfAspectUnknown, gxfAspect16x9, GxfOpSubsystem::internalError,
       gxfAspectUnknown, 0},
      {"unknown asked", 15, dv50, gxfAspect16x9, gxfAspectUnknown, GxfOpSubsystem::internalError, gxfAspect16x9, 0x02},
  };
  for (Row const& r : rows) {
    auto t = trackOf(r.type, {tagOf(0x4D, r.aux)});
    EXPECT_EQ(t->getAspectRatio(), r.before) << r.name;
    OpResult res = t->setAspectRatio(r.set);
    EXPECT_EQ(res.getCode(), r.code) << r.name;
    res.discard();
    EXPECT_EQ(t->getAspectRatio(), r.after) << r.name;
    EXPECT_EQ(t->getAuxInfo().byte(0), r.byte0After) << r.name;
  }
  MapPacket::DvAuxInfo dv(tmtDv25_525, AuxInfo());
  EXPECT_FALSE(dv.isValid());
  EXPECT_FALSE(dv.isDvcPro());
  // Even with empty information this type counts as DVCPRO, so here the answer comes from the
  // media type alone.
  EXPECT_TRUE(MapPacket::DvAuxInfo(tmtDv50_625, AuxInfo()).isDvcPro());
}

TEST(GxfTrackRates, FrameRatesRastersAndDefaults) {
  // Types 10 and 24 have no frame rate without tags and fall back to 1 frame and 2 fields; the
  // others here have a default of their own. The field rate is twice the frame rate except in the
  // row with tag 0x52 set to 1, where both are 50. Raster value 0x10004 keeps the 1080 lines of
  // value 4 but narrows 1920 to 1440.
  struct Row {
    unsigned type;
    std::vector<Bytes> tags;
    FrameRate rate;
    unsigned lines, width;
    double real, field;
  } const rows[] = {
      {10, {}, frameRateNA, 0, 0, 1.0, 2.0},
      {24, {}, frameRateNA, 0, 0, 1.0, 2.0},
      {11, {}, frameRate2997, 0, 0, 30000.0 / 1001, 60000.0 / 1001},
      {16, {}, frameRate25, 0, 0, 25, 50},
      {26, {}, frameRate2997, 0, 0, 30000.0 / 1001, 60000.0 / 1001},
      {20, {tagOf(0x50, int32(3)), tagOf(0x51, int32(4)), tagOf(0x52, int32(1))}, frameRate50, 1080, 1920, 50, 50},
      {20, {tagOf(0x51, int32(0x10004))}, frameRate2997, 1080, 1440, 30000.0 / 1001, 60000.0 / 1001},
      {12, {tagOf(0x51, int32(5))}, frameRate25, 0, 0, 25, 50},
      {12, {tagOf(0x51, int32(6))}, frameRate25, 720, 1280, 25, 50},
  };
  for (Row const& r : rows) {
    auto t = trackOf(r.type, r.tags);
    EXPECT_EQ(t->getFrameRate(), r.rate) << r.type;
    EXPECT_EQ(t->getNumLines(), r.lines) << r.type;
    EXPECT_EQ(t->getWidth(), r.width) << r.type;
    EXPECT_DOUBLE_EQ(t->getRealFrameRate(), r.real) << r.type;
    EXPECT_DOUBLE_EQ(t->getRealFieldRate(), r.field) << r.type;
  }
}

TEST(GxfTrackRates, BitRates) {
  using Fixed = FixedPoint<16u>;
  // Divides first and multiplies the rounded ratio, in the same fixed-point type throughout.
  // Doubles, or multiplying first, could end in another last digit than getBitrate is expected to
  // return. For 960000 at 30000/1001 the exact product is about 28771228.8.
  auto ntsc = [](unsigned n, unsigned num) { return (Fixed(n) * (Fixed(num) / Fixed(1001))).uint32Value(); };
  Bytes avci2 = {0x32, 0, 0, 0, 0, 0, 0, 0};   // class 2, valid
  Bytes anc = {0, 0, 1, 2, 0x00, 0x01, 0, 0};  // 256 bytes a field
  // Some rates follow from simple products. PCM is 48000 times 24 or 16 bits. Timecode is 128
  // times the frame rate: about 3836 at 29.97, and 128 for type 24, whose rate without tags falls
  // back to 1. The MPEG rate drops its fraction, so 30000000.9 gives 30000000. A rate of 0 does
  // not imply a note: the negative MPEG rate gives 0 silently, missing information gives 0 with a
  // report.
  struct Row {
    char const* name;
    unsigned type;
    std::vector<Bytes> tags;
    unsigned rate;
    char const* report;   // null: none
  } const rows[] = {
      {"timecode hd without tags", 24, {}, 128, nullptr},
      {"timecode 525", 7, {}, 3836, nullptr},
      {"pcm 24", 9, {}, 1152000, nullptr},
      {"pcm 16", 10, {}, 768000, nullptr},
      {"dv25 525", 13, {}, ntsc(960000, 30000), nullptr},
      {"dv25 625", 14, {}, 28800000, nullptr},
      {"dv50 525", 15, {}, ntsc(1920000, 30000), nullptr},
      {"dv100 59.94", 25, {tagOf(0x50, int32(2))}, ntsc(3840000, 60000), nullptr},
      {"dv100 25", 25, {tagOf(0x50, int32(6))}, 115200000, nullptr},
      {"mpeg aux", 12, {tagOf(0x4F, textOf("Br 30000000.9\n"))}, 30000000, nullptr},
      {"mpeg negative rate", 12, {tagOf(0x4F, textOf("Br -5\n"))}, 0, nullptr},
      {"mpeg without aux", 12, {}, 0, "invalid MPEG AUX info"},
      {"avc-intra at rate 4", 26, {tagOf(0x4D, avci2), tagOf(0x50, int32(4))}, 0, nullptr},
      {"avc-intra 1080 25", 26, {tagOf(0x4D, avci2), tagOf(0x50, int32(6)), tagOf(0x51, int32(4))},
       (Fixed(4472832) * Fixed(100.0)).uint32Value(), nullptr},
      {"avc-intra 576", 26, {tagOf(0x4D, avci2), tagOf(0x50, int32(6)), tagOf(0x51, int32(2))}, 0, "bitrate=0 for"},
      {"avc-intra not valid", 26, {tagOf(0x4D, Bytes(8, 0))}, 0, "invalid AVCI AUX info"},
      {"ancillary", 21, {tagOf(0x4D, anc), tagOf(0x50, int32(5))},
       static_cast<unsigned>(256 * (30000.0 / 1001 * 2) * 2), nullptr},
      {"ancillary not valid", 21, {tagOf(0x4D, Bytes(8, 0))}, 0, "invalid Ancillary Data AUX info"},
      {"reserved", 19, {}, 0, "bitrate=0 for"},
  };
  for (Row const& r : rows) {
    auto t = trackOf(r.type, r.tags);
    // Set up after the track is decoded, so that only notes from getBitrate are counted.
    NoteSink notes;
    EXPECT_EQ(t->getBitrate(), r.rate) << r.name;
    // At most one note per call, and none where the row expects none; the check also guards the
    // access to the first note below.
    ASSERT_EQ(notes.seen.size(), r.report ? 1u : 0u) << r.name;
    if (r.report) {
      EXPECT_TRUE(vxtest::contains(notes.seen[0].text, r.report)) << r.name << notes.seen[0].text;
    }
  }
}

TEST(GxfTrackRates, MapRates) {
  PacketPool pool;
  // Builds a map packet with an empty material section, so the first four payload bytes are the
  // preamble and a zero length, followed by the length of the tracks and the tracks themselves.
  auto mapOf = [&](std::vector<Bytes> const& tracks) {
    Bytes t;
    for (Bytes const& x : tracks) t.insert(t.end(), x.begin(), x.end());
    Bytes payload = {0xE0, 0, 0, 0};
    putBe(payload, t.size(), 2);
    payload.insert(payload.end(), t.begin(), t.end());
    Bytes packet = header(0xBC, static_cast<unsigned>(16 + payload.size()));
    packet.insert(packet.end(), payload.begin(), payload.end());
    Held h(packet);
    NoteSink notes;
    return asMapPacket(decodePacket(pool, h.buf).packet.get());
  };
  // The type bytes here have the top bit set: 0x8A is type 10, the 16-bit PCM of the table above.
  // Such a track alone falls back to 1 frame a second, but a map with nothing else defaults to
  // 29.97.
  auto audioOnly = mapOf({{0x8A, 0, 0, 0}, {0x8A, 1, 0, 0}});
  EXPECT_DOUBLE_EQ(audioOnly->getTracks().getRealFieldRate(), 2 * 30000.0 / 1001);
  EXPECT_EQ(audioOnly->getTracks().getFrameRate(), frameRate2997);
  EXPECT_EQ(audioOnly->getTracks().getAnyTrackWithVideoRate(), nullptr);
  // One timecode track of type 8 is enough to replace that default with 25.
  auto withTc = mapOf({{0x8A, 0, 0, 0}, {0x88, 1, 0, 0}});
  EXPECT_DOUBLE_EQ(withTc->getTracks().getRealFrameRate(), 25);
  auto video = mapOf({{0x88, 0, 0, 0}, {0x8B, 1, 0, 0}});
  // Compares addresses, so the result must point into the map's own track list. The timecode track
  // comes first but is passed over for the type 11 track behind it.
  EXPECT_EQ(video->getTracks().getAnyTrackWithVideoRate(), &video->getTracks()[1]);
}

}  // namespace mapaux_test
