// MPEG-4 visual syntax: the start-code scans (segment-wise and byte-wise),
// the header records against hand-written bit strings, the frame rates of
// the layer, names and the trace, markers and refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/mpeg4/mpeg4es.h"
#include "codecs/mpeg4/mpeg4names.h"
#include "codecs/mpeg4/mpeg4parse.h"
#include "codecs_testutil.h"
#include "vxtest.h"


namespace mpeg4parse_test {

using namespace Mpeg4Parse;
using codectest::bin;
using codectest::bytesOfBits;
using codectest::Segments;

// The explicit length keeps the prefix whole; built from the bare literal, the string would end at
// its first zero byte and be empty. The same reason puts a length on the other literals here that
// hold zero bytes.
std::string const kSc("\x00\x00\x01", 3);
std::string sc(unsigned char v) { return kSc + static_cast<char>(v); }

// Every start code of a stream as (value, offset after it), by a plain scan.
std::vector<std::pair<unsigned, long long>> referenceScan(std::string const& s) {
  // The search resumes behind the value byte, so that byte cannot open the next prefix: 00 00 01
  // 00 00 01 B6 yields only (0x00, 4), because a single zero is left before the second 01. A
  // prefix at the very end with no value byte after it counts as nothing. nextStartCode is held to
  // the same two rules.
  std::vector<std::pair<unsigned, long long>> out;
  size_t pos = 0;
  while (true) {
    size_t i = s.find(kSc, pos);
    if (i == std::string::npos || i + 3 >= s.size()) break;
    out.push_back({static_cast<unsigned char>(s[i + 3]), static_cast<long long>(i + 4)});
    pos = i + 4;
  }
  return out;
}

// A version-1 or version-2 layer header as the standard lays it out, then
// the bits 10110011 after scalability.
struct VolSpec {
  // While this is false, verid is not written and the version comes from the defaultVersion
  // argument of volBits.
  bool identifier = false;
  unsigned verid = 1;
  unsigned resolution = 30000;
  bool fixed = true;
  unsigned increment = 1001;
  // Must fit resolution by hand, since volBits does not derive it: increments run up to resolution
  // - 1, so 30000 needs 15 bits. It has no effect unless fixed is set.
  unsigned incrementBits = 15;
  unsigned width = 352, height = 288;
  bool interlaced = false;
  unsigned sprite = 0;
  bool quantType = false;
  bool dataPartitioned = false;
};

std::string volBits(VolSpec const& v, unsigned defaultVersion = 1) {
  // The version decides the layout as well as a value: version 1 has a sprite field of one bit,
  // while later versions have two bits and add the quarter sample, newpred and reduced resolution
  // bits.
  bool version1 = (v.identifier ? v.verid : defaultVersion) == 1;
  std::string b = bin(0x120, 32);
  b += "0" + bin(1, 8);                                             // random access, simple object
  b += v.identifier ? "1" + bin(v.verid, 4) + bin(1, 3) : "0";     // identifier, verid, priority
  b += "0001";                                                      // aspect ratio 1:1
  b += "0";                                                         // no control parameters
  b += "00";                                                        // rectangular
  b += "1" + bin(v.resolution, 16) + "1";
  b += v.fixed ? "1" + bin(v.increment, v.incrementBits) : "0";
  b += "1" + bin(v.width, 13) + "1" + bin(v.height, 13) + "1";
  b += std::string(v.interlaced ? "1" : "0") + "1";                // interlaced, obmc disabled
  b += bin(v.sprite, version1 ? 1 : 2);
  b += "0";                                                         // 8 bits
  b += v.quantType ? "1" : "0";
  if (!version1) b += "0";                                          // quarter sample
  b += "1";                                                         // no complexity estimation
  b += "1";                                                         // no resync markers
  b += v.dataPartitioned ? "1" : "0";
  if (!version1) b += "00";                                         // newpred, reduced resolution
  b += "0";                                                         // scalability
  return b;
}

// Placed straight after the layer, these bits read back as 0xB3 only if decoding consumed exactly
// the header, not a bit more or less.
std::string const kTail = "10110011";

// The bits of a decoded layer, encoded again.
std::string reencoded(VideoObjectLayer const& vol) {
  // A failed encode is reported here, yet the bits written so far are still returned, so the
  // caller's comparison shows where the output stopped.
  codectest::Encoder e;
  EXPECT_TRUE(vol.encode(e));
  return codectest::writtenBits(e);
}

std::string stuffingAfter(size_t bits) {
  // An already aligned length still gets a full byte, 01111111. For the default VolSpec, 121 bits
  // leave a remainder of 1, so k is 7 and 0111111 brings the layer to 128 bits.
  size_t k = 8 - bits % 8;   // 1 to 8 bits
  return "0" + std::string(k - 1, '1');
}


TEST(Mpeg4StartCode, Cases) {
  struct Case {
    char const* name;
    std::vector<std::string> segments;
    std::vector<unsigned> values;   // in order, then the end
    // Not compared in rows without values, where the 0 is only a filler.
    long long firstOffset;          // parser offset after the first value
  };
  std::string b0 = sc(0xB0) + "\x12\x34";
  Case const cases[] = {
      {"at the start", {b0}, {0xB0}, 4},
      {"a zero value byte is taken", {kSc + std::string("\x00", 1) + std::string("\x00\x01\xB6", 3)}, {0x00}, 4},
      {"more zeros", {std::string("\x00\x00\x00\x01\x20", 5)}, {0x20}, 5},
      {"00|00 01 B3", {std::string("\x00", 1), std::string("\x00\x01\xB3", 3)}, {0xB3}, 4},
      {"00 00|01 B3", {std::string("\x00\x00", 2), "\x01\xB3"}, {0xB3}, 4},
      {"00 00 01|B3", {kSc, "\xB3"}, {0xB3}, 4},
      {"one byte each", {std::string("\x00", 1), std::string("\x00", 1), "\x01", "\xB3", "\x07"}, {0xB3}, 4},
      {"empty segments between", {std::string("\x05\x00", 2), "", std::string("\x00\x01", 2), "", "\xB6"}, {0xB6}, 5},
      {"one zero only", {std::string("\x00\x01\xB6\x00\x02\x00\x01", 7)}, {}, 0},
      {"prefix without a value byte", {std::string("\x44\x00\x00\x01", 4)}, {}, 0},
      {"two codes", {sc(0xB3) + "\x44" + sc(0xB6) + "\x01\x02"}, {0xB3, 0xB6}, 4},
  };
  // Each row is scanned to its end. The rows with | in their names cut one prefix at each possible
  // place, so the scan must carry the zeros it has seen across a segment boundary, and across
  // empty segments too.
  for (Case const& c : cases) {
    Segments s(c.segments);
    BitChunkParser& p = s.parser();
    for (size_t k = 0; k < c.values.size(); ++k) {
      EXPECT_EQ(nextStartCode(p), c.values[k]) << c.name << " #" << k;
      // The offset counts from the start of all segments together, and points just behind the
      // value byte: 05 00 | 00 01 | B6 gives 5.
      if (k == 0) {
        EXPECT_EQ(p.getFileOffset(0), c.firstOffset) << c.name;
      }
    }
    EXPECT_EQ(nextStartCode(p), scvNone) << c.name;
    EXPECT_EQ(p.getUnparsedBytes(), 0u) << c.name << ": input left unread";
  }
  // After a header read through the bit cache, the scan starts at the first
  // unread byte.
  Segments s({sc(0xB3) + "\xAB\xCD" + sc(0xB6)});
  BitChunkParser& p = s.parser();
  EXPECT_EQ(nextStartCode(p), 0xB3u);
  // Four bits leave the parser in the middle of AB. The scan has to cope with the half-read byte
  // and with bytes already fetched into the cache, or it would miss the code behind CD.
  EXPECT_EQ(p.decode(4), 0xAu);
  EXPECT_EQ(nextStartCode(p), 0xB6u);
}

TEST(Mpeg4StartCode, AgreesWithAPlainScanOverRandomSegments) {
  // The fixed seed makes each run produce the same streams, so a round number in a failure message
  // is enough to reproduce it.
  std::mt19937 rng(26);
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    size_t n = rng() % 200;
    for (size_t i = 0; i < n; ++i) {
      // Half the draws give 0 and a quarter give 1, so a prefix begins at roughly one position in
      // sixteen. Uniform bytes would contain one about every 16 million positions, and the
      // comparison would test almost nothing.
      unsigned r = rng() % 8;
      stream += static_cast<char>(r < 4 ? 0 : r < 6 ? 1 : rng() & 0xFF);
    }
    std::vector<std::string> parts;
    for (size_t pos = 0; pos < stream.size();) {
      // Lengths run from 0 to 5. A zero adds an empty segment without moving pos, and the last
      // piece may be shorter than len because substr clips it. An empty stream yields no segments
      // at all.
      size_t len = rng() % 6;
      parts.push_back(stream.substr(pos, len));
      pos += len;
    }
    Segments s(parts);
    BitChunkParser& p = s.parser();
    for (auto const& expect : referenceScan(stream)) {
      // ASSERT rather than EXPECT, since one missed code would shift all later pairs and bury the
      // first difference.
      ASSERT_EQ(nextStartCode(p), expect.first) << "round " << round;
      ASSERT_EQ(p.getFileOffset(0), expect.second) << "round " << round;
    }
    ASSERT_EQ(nextStartCode(p), scvNone) << "round " << round;
  }
}

TEST(Mpeg4StartCode, ByteScanner) {
  struct Case {
    char const* name;
    std::string data;
    // The limit covers the prefix but not the value byte: with 3 the code is still found and the
    // offset becomes 4, one past the limit; with 2 the prefix no longer fits.
    unsigned limit;
    bool found;
    unsigned value, offset;
  };
  Case const cases[] = {
      {"found", sc(0xB6), Mpeg4Es::kNoLimit, true, 0xB6, 4},
      {"one zero", std::string("\x00\x01\xB6", 3), Mpeg4Es::kNoLimit, false, 0, 0},
      {"three zeros", std::string("\x00\x00\x00\x01\x20", 5), Mpeg4Es::kNoLimit, true, 0x20, 5},
      {"value beyond a limit of 3", sc(0xB6), 3, true, 0xB6, 4},
      {"limit 2", sc(0xB6), 2, false, 0, 0},
  };
  for (Case const& c : cases) {
    // The scanner takes a pointer to non-const bytes, which the const row cannot supply, so it
    // works on a copy that outlives it.
    std::string data = c.data;
    Mpeg4Es es(reinterpret_cast<unsigned char*>(data.data()), static_cast<unsigned>(data.size()), c.limit);
    Mpeg4StartCodeVal v = scvNone;
    unsigned offset = 0;
    EXPECT_EQ(es.FindNextStartCode(&v, &offset), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.name;
      EXPECT_EQ(offset, c.offset) << c.name;
    }
  }
  std::string data = sc(0xB3) + "\x11" + sc(0xB6) + sc(0x20);
  Mpeg4Es es(reinterpret_cast<unsigned char*>(data.data()), static_cast<unsigned>(data.size()), Mpeg4Es::kNoLimit);
  unsigned offset = 0;
  // The search passes over the B3 code and the byte 11 and stops behind B6: 4 + 1 + 4 = 9.
  EXPECT_TRUE(es.FindStartCode(scvVop, &offset));
  EXPECT_EQ(offset, 9u);
  vxtest::LogCapture log;
  // The search goes on from behind the VOP, where only the 0x20 code is left. The B3 at the front
  // is not found again, so the call fails and logs once.
  EXPECT_FALSE(es.FindStartCode(scvGroupOfVop, &offset));
  EXPECT_EQ(log.count("Mpeg4Es::FindStartCode: Failed to find start code after 0x"), 1u) << log.text();
}

TEST(Mpeg4Headers, LayerWidthsAndRates) {
  struct Case {
    char const* name;
    VolSpec spec;
    unsigned defaultVersion;
    // Width of the increment field, derived from the resolution: it must hold resolution - 1, so
    // 16 needs 4 bits and 25 needs 5. Resolution 1 would need none, but the width does not go
    // below 1.
    unsigned countedBits;
    bool accepted;
    FixedPoint<16u> rate;
    MediaVideoRate videoRate;
    // The increment taken when the layer has no fixed rate: 1 for 25, but 1001 for 60000, which
    // turns the rate into 60000/1001. With a fixed rate, the rows expect the increment written in
    // the header.
    unsigned short assumed;
  };
  auto spec = [](unsigned res, bool fixed, unsigned inc, unsigned bits) {
    VolSpec v;
    v.resolution = res;
    v.fixed = fixed;
    v.increment = inc;
    v.incrementBits = bits;
    return v;
  };
  // Decoded with default version 1, so the row passes only if the layer's own verid overrides the
  // version handed in. The row with default version 2 and no identifier checks the opposite case.
  VolSpec v2 = spec(25, false, 0, 0);
  v2.identifier = true;
  v2.verid = 2;
  VolSpec v2Static = v2;
  v2Static.sprite = 1;
  VolSpec v1Static = spec(25, false, 0, 0);
  v1Static.sprite = 1;
  VolSpec matrices = spec(25, false, 0, 0);
  matrices.quantType = true;
  VolSpec partitioned = spec(25, false, 0, 0);
  partitioned.dataPartitioned = true;
  // The rates are compared for exact equality, so the quotient is formed in the same fixed-point
  // type and carries the same rounding.
  FixedPoint<16u> ntsc = FixedPoint<16u>(30000) / FixedPoint<16u>(1001);
  Case const cases[] = {
      {"30000/1001 fixed: 15 bits", spec(30000, true, 1001, 15), 1, 15, true, ntsc, videoRate2997, 1001},
      {"25 without a fixed rate", spec(25, false, 0, 0), 1, 5, true, FixedPoint<16u>(25), videoRate25, 1},
      {"60000 without a fixed rate", spec(60000, false, 0, 0), 1, 16, true,
       FixedPoint<16u>(60000) / FixedPoint<16u>(1001), videoRate5994, 1001},
      {"resolution 16: 4 bits", spec(16, true, 1, 4), 1, 4, true, FixedPoint<16u>(16), videoRate23976, 1},
      {"resolution 1: 1 bit", spec(1, true, 1, 1), 1, 1, true, FixedPoint<16u>(1), videoRate23976, 1},
      {"version 2 (from the visual object): sprite in 2 bits", spec(25, false, 0, 0), 2, 5, true,
       FixedPoint<16u>(25), videoRate25, 1},
      {"version 2 (own identifier)", v2, 1, 5, true, FixedPoint<16u>(25), videoRate25, 1},
      {"static sprite, version 2", v2Static, 1, 5, false, FixedPoint<16u>(25), videoRate25, 1},
      {"static sprite, version 1", v1Static, 1, 5, false, FixedPoint<16u>(25), videoRate25, 1},
      {"MPEG quantisation matrices", matrices, 1, 5, false, FixedPoint<16u>(25), videoRate25, 1},
      {"data partitioning", partitioned, 1, 5, false, FixedPoint<16u>(25), videoRate25, 1},
  };
  for (Case const& c : cases) {
    std::string bits = volBits(c.spec, c.defaultVersion);
    Segments s({bytesOfBits(bits + kTail)});
    BitChunkParser& p = s.parser();
    VideoObjectLayer vol;
    vol.decode(p, static_cast<unsigned char>(c.defaultVersion));
    // A refused layer is still present, and its resolution and rates stay readable; only
    // isAccepted tells the two apart.
    EXPECT_TRUE(vol.isPresent()) << c.name;
    EXPECT_EQ(vol.isAccepted(), c.accepted) << c.name;
    EXPECT_EQ(vol.vop_time_increment_resolution.nCountedBits(), c.countedBits) << c.name;
    EXPECT_EQ(vol.realFrameRate(), c.rate) << c.name;
    EXPECT_EQ(vol.videoRate(), c.videoRate) << c.name;
    EXPECT_EQ(vol.assumedFixedVopTimeIncrement(), c.assumed) << c.name;
    // Refusing consumes the rest of the input, tail included, so the width, tail and re-encoding
    // checks below cannot apply to these rows.
    if (!c.accepted) {
      EXPECT_EQ(p.getUnparsedBytes(), 0u) << c.name << ": a refusal ends the input";
      EXPECT_EQ(nextStartCode(p), scvNone) << c.name;
      continue;
    }
    EXPECT_EQ(vol.video_object_layer_width.get(), 352u) << c.name;
    EXPECT_EQ(vol.video_object_layer_height.get(), 288u) << c.name;
    EXPECT_EQ(p.decode(8), 0xB3u) << c.name << ": the layer ends after scalability";
    // Decoding stops before the stuffing but encoding appends it, so the expected string needs the
    // extra bits.
    EXPECT_EQ(reencoded(vol), bits + stuffingAfter(bits.size())) << c.name;
  }
  // The answers of a layer that was not decoded: a default rate, and videoRate23976 and increment
  // 1 as fallbacks.
  VideoObjectLayer never;
  EXPECT_EQ(never.realFrameRate(), FixedPoint<16u>());
  EXPECT_EQ(never.videoRate(), videoRate23976);
  EXPECT_EQ(never.assumedFixedVopTimeIncrement(), 1u);
  EXPECT_FALSE(never.isPresent());

  VideoObjectLayer sizes;
  sizes.video_object_layer_width = 1920;
  sizes.video_object_layer_height = 1080;
  // Sizes round up to whole macroblocks of 16: 1080 / 16 is 67.5 and counts as 68, while 720x576
  // divides evenly into 45 * 36 = 1620.
  EXPECT_EQ(sizes.widthInMacroblocks(), 120u);
  EXPECT_EQ(sizes.heightInMacroblocks(), 68u);
  sizes.video_object_layer_width = 720;
  sizes.video_object_layer_height = 576;
  EXPECT_EQ(sizes.widthInMacroblocks() * sizes.heightInMacroblocks(), 1620u);
  sizes.video_object_layer_start_code = video_object_layer_start_code;
  // The id goes into the low part of a start code that must be set first: 0x120 with id 3 becomes
  // 0x123.
  sizes.video_object_layer_id(3);
  EXPECT_EQ(sizes.video_object_layer_start_code.get(), 0x123u);
}

TEST(Mpeg4Headers, LayerStartCodeGivenBack) {
  Segments s({sc(0xB5) + "\x09"});
  BitChunkParser& p = s.parser();
  VideoObjectLayer vol;
  // This decode reads its own start code, so no nextStartCode comes before it. The code found is
  // not a layer's, so it is put back for the caller and the field returns to its default.
  vol.decode(p, 1);
  EXPECT_FALSE(vol.isPresent());
  EXPECT_TRUE(vol.video_object_layer_start_code.isDefault());
  EXPECT_EQ(nextStartCode(p), 0xB5u) << "the 32 bits are found again";
}

// The layer of ffmpeg's "-c:v mpeg4 -bf 2" at 352x288, 25 Hz (version 5,
// with its own stuffing): decoding and encoding give the same bytes back.
TEST(Mpeg4Headers, SequenceOfAnFfmpegStream) {
  static char const bytes[] =
      "\x00\x00\x01\xb0\xf1\x00\x00\x01\xb5\xa9\x13\x00\x00\x01\x00\x00"
      "\x00\x01\x20\x08\xd4\x8d\x08\x00\xcd\x0b\x04\x24\x14\x10\x3f\x00"
      "\x00\x01\xb2Lavc59.37.100\x00\x00\x01\xb2xx\x00\x00\x01\xb3\x00\x10\x07\x00"
      "\x00\x01\xb6\x10\x60\xb1\x82";
  // The size is taken from the array less its closing zero, because the data is full of zero
  // bytes.
  std::string const head(bytes, sizeof bytes - 1);
  // The cut at byte 20 falls inside the layer header, which starts at byte 15, so the fields are
  // read across a segment boundary.
  Segments s({head.substr(0, 20), head.substr(20)});
  BitChunkParser& p = s.parser();
  ASSERT_EQ(nextStartCode(p), 0xB0u);
  VisualObjectSequence vos;
  // The scan has already taken the B0 code, so decoding starts at the profile byte f1. The same
  // call goes on through the visual object and the layer and leaves the parser before the user
  // data.
  vos.decode(p);
  ASSERT_TRUE(vos.isPresent());
  EXPECT_EQ(vos.profile_and_level_indication.get(), 0xF1u);
  EXPECT_EQ(vxtest::str(vos.toString()), "vos AdvSimpleL1");
  VisualObject const& vo = vos.visual_object;
  EXPECT_EQ(vo.visual_object_start_code.get(), 0x1B5u);
  // The bytes a9 13 are 1 0101 001 0001 0 011: identifier, version 5, priority 1, type 1 (video),
  // no signal type, stuffing.
  EXPECT_EQ(vo.visual_object_verid.get(), 5u);
  EXPECT_EQ(vxtest::str(vo.toString()), "vo  sc=1b5,ver=5,pri=1,type=Video");
  VideoObjectLayer const& vol = vos.videoObjectLayer();
  ASSERT_TRUE(vol.isAccepted());
  EXPECT_EQ(vol.video_object_layer_width.get(), 352u);
  EXPECT_EQ(vol.video_object_layer_height.get(), 288u);
  EXPECT_EQ(vol.vop_time_increment_resolution.get(), 25u);
  EXPECT_EQ(vol.videoRate(), videoRate25);
  EXPECT_FALSE(vol.interlaced.get());
  // The 16 bytes from 15 on include the stuffing: 3f ends in 0111111, which the encoder has to
  // produce itself.
  EXPECT_EQ(reencoded(vol), codectest::bitsOfBytes(head.substr(15, 16)));
  // Two user-data blocks, then the group of VOP and the VOP.
  ASSERT_EQ(nextStartCode(p), 0xB2u);
  ASSERT_EQ(nextStartCode(p), 0xB2u);
  ASSERT_EQ(nextStartCode(p), 0xB3u);
  GroupOfVop gov;
  gov.decode(p);
  EXPECT_EQ(vxtest::str(gov.toString()), "gov tc=00:00:00,closed=f,broken=f");
  ASSERT_EQ(nextStartCode(p), 0xB6u);
  VideoObjectPlane vop;
  // The layer is needed because its resolution sets the width of the time increment, 5 bits for
  // 25. The bytes 10 60 begin 00 0 1 00000 1 1: I-VOP, no modulo count, marker, increment 0,
  // marker, coded.
  vop.decode(p, vol);
  EXPECT_TRUE(vop.isPresent());
  EXPECT_EQ(vop.vop_coding_type.get(), vopI);
  EXPECT_TRUE(vop.vop_coded.get());
  EXPECT_EQ(vxtest::str(vop.toString()), "vop I,tb=0,ti=0,coded=t");

  // The whole sequence encodes back to its headers without the user data.
  codectest::Encoder e;
  ASSERT_TRUE(vos.encode(e));
  // 5 bytes of sequence, 6 of visual object, 4 of video object start code and 16 of layer make 31.
  EXPECT_EQ(codectest::writtenBytes(e), head.substr(0, 31));

  // With user data pushed between the sequence and the visual object, the
  // visual object is still found.
  std::string moved = head.substr(0, 5) + sc(0xB2) + "abc" + sc(0xB2) + "de" + head.substr(5);
  Segments t({moved});
  ASSERT_EQ(nextStartCode(t.parser()), 0xB0u);
  VisualObjectSequence again;
  again.decode(t.parser());
  EXPECT_TRUE(again.videoObjectLayer().isAccepted());
}

TEST(Mpeg4Headers, GroupVopAndMarkers) {
  // 01:02:03, marker, closed and broken clear.
  Segments s({sc(0xB3) + bytesOfBits("00001" "000010" "1" "000011" "0" "0")});
  BitChunkParser& p = s.parser();
  ASSERT_EQ(nextStartCode(p), 0xB3u);
  GroupOfVop gov;
  gov.decode(p);
  // 1 * 3600 + 2 * 60 + 3.
  EXPECT_EQ(gov.time_code.getSeconds(), 3723u);
  EXPECT_EQ(vxtest::str(gov.toString()), "gov tc=01:02:03,closed=f,broken=f");
  codectest::Encoder e;
  gov.encode(e);
  // Exactly the 20 header bits follow the start code: unlike the layer, the group adds no stuffing
  // of its own.
  EXPECT_EQ(codectest::writtenBits(e), codectest::bitsOfBytes(sc(0xB3)) + "00001000010100001100");

  {
    vxtest::LogCapture log;
    Segments bad({sc(0xB3) + bytesOfBits("00001" "000010" "0" "000011" "00") + sc(0xB6) + "\x00\x00"});
    BitChunkParser& q = bad.parser();
    ASSERT_EQ(nextStartCode(q), 0xB3u);
    GroupOfVop broken;
    broken.decode(q);
    EXPECT_EQ(log.count("error: invalid marker_bit @ "), 1u) << log.text();
    // The marker is bit 11 after the four start code bytes, so it lies in byte 4 + 11 / 8 = 5.
    EXPECT_TRUE(log.has("error: invalid marker_bit @ 5.")) << log.text();
    // The VOP code behind the group is whole, yet it is not found: a bad marker drains the input
    // just as a refused layer does.
    EXPECT_EQ(nextStartCode(q), scvNone) << "the input ends at the bad marker";
  }
  {
    // A layer with a zero marker bit logs once, reads on to the end and is
    // not accepted.
    vxtest::LogCapture log;
    std::string bits = volBits(VolSpec());
    // The index adds up what volBits writes first: start code 32, random access and object type 9,
    // identifier 1, aspect ratio 4, control parameters 1, shape 2. A change to that order or to
    // the default identifier moves the marker.
    bits[32 + 9 + 1 + 4 + 1 + 2] = '0';   // the marker before the resolution
    Segments bad({bytesOfBits(bits)});
    VideoObjectLayer vol;
    vol.decode(bad.parser(), 1);
    EXPECT_FALSE(vol.isAccepted());
    EXPECT_EQ(log.count("invalid marker_bit"), 1u) << log.text();
  }

  // modulo_time_base: 110 is 2; a count of 0 is the single bit 0.
  VideoObjectLayer vol;
  // The resolution is all this hand-made layer supplies; without it the 15-bit increment below
  // would be read at the wrong width.
  vol.vop_time_increment_resolution = 30000;
  Segments vopBits({sc(0xB6) + bytesOfBits("01" "110" "1" + bin(1001, 15) + "1" "1")});
  ASSERT_EQ(nextStartCode(vopBits.parser()), 0xB6u);
  VideoObjectPlane vop;
  vop.decode(vopBits.parser(), vol);
  EXPECT_EQ(vop.vop_coding_type.get(), vopP);
  EXPECT_EQ(vop.modulo_time_base.get(), 2u);
  EXPECT_EQ(vop.vop_time_increment.get(), 1001u);
  codectest::Encoder zero;
  VideoObjectPlane::ModuloTimeBase none;
  none.encode(zero);
  EXPECT_EQ(codectest::writtenBits(zero), "0");
  // A VOP header cut by the end of the data is not there.
  Segments cut({sc(0xB6) + "\x50"});
  // The byte 50 is 01 0 1 0000: P-VOP, no modulo count, marker, then only 4 of the 15 increment
  // bits before the data ends.
  ASSERT_EQ(nextStartCode(cut.parser()), 0xB6u);
  VideoObjectPlane partial;
  partial.decode(cut.parser(), vol);
  EXPECT_FALSE(partial.isPresent());
}

TEST(Mpeg4Headers, AlignmentAndVisualObject) {
  codectest::Encoder a;
  // Nothing has been written yet, so the position is aligned and a whole stuffing byte still
  // appears.
  next_start_code_en(a);
  EXPECT_EQ(codectest::writtenBits(a), "01111111");
  codectest::Encoder b;
  // The width comes first: 3 bits of value 5 are 101, and 01111 fills the byte.
  b.encode(3, 5);
  next_start_code_en(b);
  EXPECT_EQ(codectest::writtenBits(b), "10101111");
  codectest::Encoder c;
  encode_start_code(c, vop_start_code);
  EXPECT_EQ(codectest::writtenBits(c), codectest::bitsOfBytes(sc(0xB6)));

  // Without an identifier the version is 1; a missing video object start
  // code leaves the visual object absent.
  Segments s({sc(0xB5) + bytesOfBits("0" "0001" "0" "0111") + std::string("\x00\x00\x01\x20", 4)});
  VisualObject vo;
  vo.decode(s.parser());
  // The fields read before the failure keep their values. Absence shows only in the start code,
  // which is back at its default, so callers must not judge presence by the type or version.
  EXPECT_EQ(vo.visual_object_verid.get(), 1u);
  EXPECT_EQ(vo.visual_object_type.get(), visualObjectVideo);
  EXPECT_TRUE(vo.visual_object_start_code.isDefault());
  EXPECT_FALSE(vo.video_object_layer.isPresent());
}

TEST(Mpeg4Headers, NamesAndTrace) {
  EXPECT_STREQ(Names::get(Mp4ProfileId(0xF3)), "AdvSimpleL3");
  // Unknown and absent values give a printable placeholder rather than a null pointer, so the
  // trace can print the result directly.
  EXPECT_STREQ(Names::get(Mp4ProfileId(0x08)), "?");
  EXPECT_STREQ(Names::get(mp4ProfileAbsent), "?");
  EXPECT_STREQ(Names::get(shapeAbsent), "?shape");
  EXPECT_STREQ(Names::get(vopB), "B");
  EXPECT_STREQ(Names::get(Mpeg4VideoObjectType(14)), "SimpleFBA");
  EXPECT_STREQ(Names::get(true), "t");

  Segments s({sc(0xB3) + bytesOfBits("00001" "000010" "1" "000011" "1" "0")});
  ASSERT_EQ(nextStartCode(s.parser()), 0xB3u);
  // Declared outside the inner block, so the captured text can still be checked once the debug
  // value's scope has ended.
  vxtest::LogCapture log;
  {
    vxtest::DebugValue on(mpeg4HdrFields, 7);
    GroupOfVop gov;
    // Decoding writes the trace line itself while the debug value is set; no toString call is
    // involved.
    gov.decode(s.parser());
  }
  EXPECT_TRUE(log.has("gov tc=01:02:03,closed=t,broken=f\n")) << log.text();
  ASSERT_NE(DebuggerOn::find("mpeg4HdrFields"), nullptr);
}

TEST(Mpeg4BlackTexture, Bits) {
  // Builds the headers by hand and returns the bits encodeBlack writes. When ok is given, it
  // receives the encoder's own verdict, which the bits alone do not show.
  auto texture = [](unsigned width, unsigned height, bool interlaced, bool fullRange, Mp4VopCodingType type,
                    bool* ok = nullptr) {
    VisualObject vo;
    vo.visual_object_type = visualObjectVideo;
    // Full range needs both fields: the flag that a signal type is present, and the range within
    // it.
    vo.video_signal_type.video_signal_type = fullRange;
    vo.video_signal_type.video_range = fullRange ? 1 : 0;
    VideoObjectLayer& vol = vo.video_object_layer;
    vol.video_object_layer_shape = shapeRectangular;
    vol.video_object_layer_width = static_cast<unsigned short>(width);
    vol.video_object_layer_height = static_cast<unsigned short>(height);
    vol.interlaced = interlaced;
    VideoObjectPlane vop;
    vop.vop_coding_type = type;
    vop.vop_coded = true;
    vop.intra_dc_vlc_thr = intraDcVlcThrAlways;
    // With quantiser 1 the DC scaler is 8, so a flat block's DC level equals its sample value.
    // Prediction starts from 128: black at 16 gives 16 - 128 = -112, and at 0 in full range -128.
    // Chrominance at 128 gives 0.
    vop.vop_quant = 1;
    codectest::Encoder e;
    bool done = motion_shape_texture::encodeBlack(e, vo, vop);
    if (ok) *ok = done;
    return codectest::writtenBits(e);
  };
  // mcbpc 1, ac_pred 0, cbpy 0011, then the DC sizes: luminance -112 is
  // size 7 (000001) and 0001111, the other blocks size 0.
  std::string const first = "1" "0" "0011" "000001" "0001111" "011" "011" "011" "11" "11";
  EXPECT_EQ(texture(16, 16, false, false, vopI), first);
  EXPECT_EQ(texture(16, 16, false, true, vopI), "1" "0" "0011" "0000001" "01111111" "011" "011" "011" "11" "11")
      << "full range: -128 in size 8";
  // From the second macroblock on, the prediction comes from blocks that are already black, so the
  // luminance difference is 0 as well and each block shrinks to its size code: 011 for luminance,
  // 11 for chrominance.
  std::string const later = "1" "0" "0011" "011" "011" "011" "011" "11" "11";
  EXPECT_EQ(later.size(), 22u);
  std::string pal = texture(720, 576, false, false, vopI);
  // 720x576 has 1620 macroblocks: one carries the -112, and 1619 take 22 bits each.
  EXPECT_EQ(pal.size(), first.size() + 1619 * 22);
  EXPECT_EQ(pal.substr(first.size(), 22), later);
  std::string interlaced = texture(720, 576, true, false, vopI);
  // Interlacing adds one bit per macroblock, one to the first and one to each of the other 1619,
  // making those 23 bits.
  EXPECT_EQ(interlaced.size(), first.size() + 1 + 1619 * 23) << "dct_type after cbpy";
  EXPECT_EQ(interlaced.substr(0, 7), "1" "0" "0011" "1");
  // Not an I-VOP: nothing is written and the encoder refuses.
  bool ok = true;
  EXPECT_EQ(texture(16, 16, false, false, vopP, &ok), "");
  // Set to true beforehand, so false can only have come from the encoder.
  EXPECT_FALSE(ok);

  // The rows sit on both sides of each step. Luminance: 8 up to 4, then 2q up to 8, q + 8 up to
  // 24, 2q - 16 above. Chrominance: 8 up to 4, then (q + 13) / 2 rounded down up to 24, so 24
  // gives 18, and q - 6 above. A quantiser of 0 gives 1, not 0.
  struct Scaler {
    unsigned q;
    bool luminance;
    unsigned expect;
  } const scalers[] = {{0, true, 1},   {1, true, 8},   {4, true, 8},    {5, true, 10},   {8, true, 16},
                       {9, true, 17},  {24, true, 32}, {25, true, 34},  {31, true, 46},  {4, false, 8},
                       {5, false, 9},  {24, false, 18}, {25, false, 19}, {31, false, 25}};
  for (Scaler const& s : scalers) EXPECT_EQ(dc_scaler(s.q, s.luminance), s.expect) << s.q << " " << s.luminance;
}

}  // namespace mpeg4parse_test
