// The AVC sample index on hand-made streams: samples, types, display order,
// decode delay and GOP shape; anchors, display and temporal offsets; the
// B-reference rule; field pairs; SPS/PPS injection points and injection;
// the framings (leading zero bytes, length prefixes, lengths 0 and 1, too
// large); the statistics; a file that grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "avcmedia_testutil.h"

namespace avcmedialookup_test {

using avcmediatest::Answer;
using avcmediatest::ask;
using avcmediatest::Bytes;
using avcmediatest::Movie;
using avcmediatest::openAvc;
using avcmediatest::SliceSpec;
using avcmediatest::SpsSpec;
using avcmediatest::Stream;

// One picture of a hand-made stream.
struct Pic {
  char type;            // 'I' (IDR when first or marked), 'i' non-IDR I, 'P', 'B'
  unsigned frameNum;
  unsigned poc;
  char const* before;   // NAL units before the slice: a AUD, s SPS, p PPS, e SEI
  bool field = false;
  bool bottom = false;
};

SliceSpec sliceOf(Pic const& p) {
  SliceSpec s;
  s.sliceType = p.type == 'P' ? 0 : p.type == 'B' ? 1 : 2;
  s.idr = p.type == 'I';
  s.frameNum = p.frameNum;
  s.pocLsb = p.poc;
  s.field = p.field;
  s.bottom = p.bottom;
  return s;
}

Stream buildStream(std::vector<Pic> const& pics, SpsSpec const& sps, std::vector<size_t>* starts = nullptr) {
  Stream st;
  for (Pic const& p : pics) {
    size_t start = st.size();
    for (char const* c = p.before; *c; ++c) {
      if (*c == 'a') st.aud();
      if (*c == 's') st.sps(sps);
      if (*c == 'p') st.pps();
      if (*c == 'e') st.sei();
    }
    st.slice(sliceOf(p), sps);
    if (starts) starts->push_back(start);
  }
  return st;
}

Bytes build(std::vector<Pic> const& pics, SpsSpec const& sps, std::vector<size_t>* starts = nullptr) {
  return buildStream(pics, sps, starts).annexB();
}

struct AvcMediaLookupTest : ::testing::Test {
  vxtest::TempDir dir;
  std::string file(std::string const& name, Bytes const& b) { return dir.file(name, avcmediatest::str(b)); }
};

// I P B B P B B, one slice each, an AUD before each picture.
std::vector<Pic> const kIPBB = {{'I', 0, 0, "asp"}, {'P', 1, 6, "a"},  {'B', 2, 2, "a"}, {'B', 2, 4, "a"},
                                {'P', 2, 12, "a"},  {'B', 3, 8, "a"},  {'B', 3, 10, "a"}};

TEST_F(AvcMediaLookupTest, WalkAndRequestVectors) {
  SpsSpec sps;
  std::vector<size_t> starts;
  Stream stream = buildStream(kIPBB, sps, &starts);
  Bytes data = stream.annexB();
  for (bool lengths : {false, true}) {
    SCOPED_TRACE(lengths ? "length prefixes" : "start codes");
    std::string path = file("ipbb.h264", lengths ? stream.lengthPrefixed() : data);
    OpResult r;
    Movie m(openAvc(path, r));
    ASSERT_NE(m.get(), nullptr) << vxtest::str(r.getNote() ? r.getNote()->toString() : AutoPtr<char>());
    AvcMediaLookup const& l = m.lookup();
    ASSERT_EQ(l.getNumEntries(), 7u);
    EXPECT_EQ(l.getNalUnitPrefix(), lengths ? 4u : 0u);
    int const display[] = {0, 3, 1, 2, 6, 4, 5};
    char const types[] = {1, 2, 3, 3, 2, 3, 3};
    for (unsigned i = 0; i < 7; ++i) {
      EXPECT_EQ(l.getEntry(i).displayOrder, display[i]) << i;
      EXPECT_EQ(l.getEntry(i).type, static_cast<MpegPixCoding>(types[i])) << i;
      EXPECT_EQ(l.getEntry(i).fileOffset, starts[i]) << i;
      unsigned long long end = i + 1 < 7 ? starts[i + 1] : data.size();
      EXPECT_EQ(l.getEntry(i).bytes, end - starts[i]) << i;
    }
    EXPECT_EQ(l.getEntry(0).refType, 14);
    EXPECT_EQ(l.getEntry(1).refType, 11);
    EXPECT_EQ(l.getEntry(2).refType, 1) << "a B followed by the same frame_num is no reference";
    EXPECT_EQ(l.getMinDisplayOrder(), 0);
    EXPECT_EQ(l.getDecodeDelay(), 1u);
    // One GOP as long as the stream: its shape is what the stream holds
    // (two P samples, and two B samples behind the last one).
    EXPECT_EQ(l.getNP(), 2u);
    EXPECT_EQ(l.getNB(), 2u);
    EXPECT_EQ(l.getAvciLayout(), AvcMediaLookup::Parsed);
    EXPECT_EQ(m.clip().getSequenceCoding(), sequenceLongGop);

    // Display offsets 0, 2, -1, -1; temporal offsets 0, +1, +1, -2;
    // anchors 0, 0, 1, 1 and 1 for sample 4.
    struct Row {
      int display, temporal;
      unsigned long long anchor;
    } const rows[] = {{0, 0, 0}, {2, 1, 0}, {-1, 1, 1}, {-1, -2, 1}, {2, 1, 1}};
    for (unsigned s = 0; s < 5; ++s) {
      Answer a = ask(l, s);
      ASSERT_TRUE(a.ok) << s;
      EXPECT_TRUE(a.result);
      EXPECT_EQ(a.sd.info.getDisplayOffset(), rows[s].display) << s;
      if (s < 4) {
        EXPECT_EQ(a.sd.info.getTemporalOffset(), rows[s].temporal) << s;
      }
      EXPECT_EQ(a.sd.dataSample, rows[s].anchor) << s;
      EXPECT_EQ(a.sd.numChunks, 1u);
      EXPECT_EQ(a.sd.chunks[0].offset, starts[s]);
      EXPECT_EQ(a.sd.info.coding, static_cast<uint8_t>(types[s]));
    }
    EXPECT_EQ(l.getTemporalOffset(1), 1);
    EXPECT_EQ(l.getTemporalOffset(3), -2);
    // Adjusted offsets: sample 2 gets 1 - 0 - 2 + 1 = 0, and the temporal
    // offset of position 1 less 1.
    Answer adj = ask(l, 2, true);
    ASSERT_TRUE(adj.ok);
    EXPECT_EQ(adj.sd.info.getDisplayOffset(), 0);
    EXPECT_EQ(adj.sd.info.getTemporalOffset(), 0);
    // Every sample, then none past the end, with an OK result.
    for (unsigned s = 0; s < 7; ++s) EXPECT_TRUE(ask(l, s).ok) << s;
    Answer past = ask(l, 7);
    EXPECT_FALSE(past.ok);
    EXPECT_TRUE(past.result);
    EXPECT_EQ(m.clip().getLength(), 7u);
  }
}

TEST_F(AvcMediaLookupTest, ReferenceBFieldPairsAndPocTypes) {
  struct Case {
    char const* what;
    SpsSpec sps;
    std::vector<Pic> pics;
    std::vector<std::vector<unsigned>> samples;   // the pictures each sample holds
    std::vector<unsigned char> refTypes;
    std::vector<unsigned> anchors;
    std::vector<int> display;
    char const* message;
  };
  SpsSpec interlaced;
  interlaced.frameMbsOnly = false;
  interlaced.heightMapUnitsMinus1 = 33;
  SpsSpec poc1, poc2;
  poc1.pocType = 1;
  poc2.pocType = 2;
  std::vector<Pic> fields = {
      {'I', 0, 0, "asp"}, {'P', 1, 4, "a", true, false}, {'P', 1, 5, "a", true, true}, {'P', 2, 8, "a"}};
  std::vector<Case> cases = {
      {"a B with another frame_num after it was a reference",
       SpsSpec(),
       {{'I', 0, 0, "asp"}, {'P', 1, 4, "a"}, {'B', 2, 2, "a"}, {'P', 3, 8, "a"}, {'B', 4, 6, "a"}},
       {{0}, {1}, {2}, {3}, {4}},
       {14, 11, 11, 11, 1},
       {0, 0, 1, 2, 3},
       {0, 2, 1, 4, 3},
       nullptr},
      {"two fields of a frame form one sample", interlaced, fields, {{0}, {1, 2}, {3}}, {14, 11, 11}, {0, 0, 1},
       {0, 2, 4}, nullptr},
      {"pic_order_cnt_type 2 keeps decode order", poc2, kIPBB, {{0}, {1}, {2}, {3}, {4}, {5}, {6}},
       {14, 11, 1, 1, 11, 1, 1}, {0, 0, 1, 1, 1, 4, 4}, {0, 1, 2, 3, 4, 5, 6}, nullptr},
      {"pic_order_cnt_type 1 keeps decode order, with an error", poc1, kIPBB, {{0}, {1}, {2}, {3}, {4}, {5}, {6}},
       {14, 11, 1, 1, 11, 1, 1}, {0, 0, 1, 1, 1, 4, 4}, {0, 1, 2, 3, 4, 5, 6},
       ": AVC stream with pic_order_cnt_type=1 is unsupported, frame reordering disabled"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> starts;
    Bytes data = build(c.pics, c.sps, &starts);
    std::string path = file("pics.h264", data);
    vxtest::LogCapture log;
    OpResult r;
    Movie m(openAvc(path, r));
    ASSERT_NE(m.get(), nullptr);
    AvcMediaLookup const& l = m.lookup();
    ASSERT_EQ(l.getNumEntries(), c.samples.size());
    for (unsigned i = 0; i < c.samples.size(); ++i) {
      std::vector<unsigned> const& pics = c.samples[i];
      EXPECT_EQ(l.getEntry(i).fileOffset, starts[pics.front()]) << i;
      unsigned long long end = pics.back() + 1 < starts.size() ? starts[pics.back() + 1] : data.size();
      EXPECT_EQ(l.getEntry(i).bytes, end - starts[pics.front()]) << i;
      EXPECT_EQ(l.getEntry(i).refType, c.refTypes[i]) << i;
      EXPECT_EQ(l.getEntry(i).anchor, c.anchors[i]) << i;
      EXPECT_EQ(l.getEntry(i).displayOrder, c.display[i]) << i;
    }
    if (c.message) {
      EXPECT_TRUE(log.has(path + c.message)) << log.text();
    } else {
      EXPECT_FALSE(log.has("pic_order_cnt_type")) << log.text();
    }
  }
}

// Pictures of several slices: frames of three slices, and field pairs of
// two slices a field, with and without delimiters. However the walks fall
// (every sample indexed at open, or one at a time from the first), each
// picture, or pair of fields, is one sample from its first unit to the next
// picture's.
TEST_F(AvcMediaLookupTest, SlicesOfOnePictureAcrossWalks) {
  SpsSpec interlaced;
  interlaced.frameMbsOnly = false;
  interlaced.heightMapUnitsMinus1 = 33;
  struct Picture {
    char type;
    unsigned frameNum, poc;
    bool field, bottom;
  };
  // I P B as frames, then a P field pair, then a P frame.
  std::vector<Picture> const pictures = {{'I', 0, 0, false, false}, {'P', 1, 8, false, false},
                                         {'B', 2, 4, false, false}, {'P', 2, 12, true, false},
                                         {'P', 2, 13, true, true},  {'P', 3, 16, false, false}};
  for (bool aud : {false, true}) {
    Stream st;
    std::vector<size_t> starts;   // of each sample
    for (size_t i = 0; i < pictures.size(); ++i) {
      Picture const& p = pictures[i];
      bool second = p.field && p.bottom;
      if (!second) starts.push_back(st.size());
      if (aud) st.aud();
      if (i == 0) {
        st.sps(interlaced);
        st.pps();
      }
      unsigned slices = p.field ? 2 : 3;
      for (unsigned k = 0; k < slices; ++k) {
        SliceSpec s = sliceOf({p.type, p.frameNum, p.poc, "", p.field, p.bottom});
        s.firstMb = k * 40;
        s.padTo = 60;
        st.slice(s, interlaced);
      }
    }
    for (unsigned atOpen : {120u, 1u}) {
      SCOPED_TRACE(std::string(aud ? "delimiters" : "bare slices") + ", " + std::to_string(atOpen) + " at open");
      vxtest::DebugValue open(avcSamplesAtOpen, atOpen);
      OpResult r;
      Movie m(openAvc(file("slices.h264", st.annexB()), r));
      ASSERT_NE(m.get(), nullptr);
      AvcMediaLookup const& l = m.lookup();
      for (size_t i = 0; i < starts.size(); ++i) ASSERT_TRUE(ask(l, static_cast<long long>(i)).ok) << i;
      EXPECT_FALSE(ask(l, static_cast<long long>(starts.size())).ok);
      ASSERT_EQ(l.getNumEntries(), starts.size());
      char const types[] = {'I', 'P', 'B', 'P', 'P'};
      for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(l.getEntry(i).fileOffset, starts[i]) << i;
        size_t end = i + 1 < starts.size() ? starts[i + 1] : st.size();
        EXPECT_EQ(l.getEntry(i).bytes, end - starts[i]) << i;
        EXPECT_EQ(l.getEntry(i).type, static_cast<MpegPixCoding>(types[i] == 'I' ? 1 : types[i] == 'P' ? 2 : 3)) << i;
      }
      EXPECT_EQ(m.clip().getLength(), starts.size());
    }
  }
}

TEST_F(AvcMediaLookupTest, InjectionPoints) {
  SpsSpec sps;
  // IDR with its own SPS and PPS; I after an AUD alone; I after an SEI; I
  // after an AUD and an SPS only; I after a PPS; P after an AUD; an I slice
  // with nothing before it.
  std::vector<Pic> pics = {{'I', 0, 0, "asp"}, {'i', 1, 2, "a"},  {'i', 2, 4, "e"},  {'i', 3, 6, "as"},
                           {'i', 4, 8, "p"},   {'P', 5, 10, "a"}, {'i', 6, 12, ""}};
  std::vector<size_t> starts;
  Stream stream = buildStream(pics, sps, &starts);
  Stream parts;
  size_t spsAt = parts.sps(sps);
  size_t ppsAt = parts.pps();
  struct Want {
    unsigned offset;
    bool copies;
  } const want[] = {{AvcMediaLookup::kNoInjection, false}, {6, true}, {0, true}, {6, true}, {0, true},
                    {AvcMediaLookup::kNoInjection, false}, {0, true}};
  // In both framings (every unit here has a four-byte start code, so the
  // offsets are the same): the copies are in the file's own.
  for (int combination = 0; combination < 4; ++combination) {
    bool disabled = combination & 1, lengths = combination & 2;
    SCOPED_TRACE(disabled ? "avcSpsPpsInjectDisable" : "injection on");
    SCOPED_TRACE(lengths ? "length prefixes" : "start codes");
    Bytes const& unitBytes = lengths ? parts.lengthPrefixed() : parts.annexB();
    std::string spsUnit(unitBytes.begin() + spsAt, unitBytes.begin() + ppsAt);
    std::string ppsUnit(unitBytes.begin() + ppsAt, unitBytes.end());
    std::string path = file(lengths ? "inject.len" : "inject.h264", lengths ? stream.lengthPrefixed() : stream.annexB());
    vxtest::DebugValue off(avcSpsPpsInjectDisable, disabled ? 1 : 0);
    OpResult r;
    Movie m(openAvc(path, r));
    ASSERT_NE(m.get(), nullptr);
    AvcMediaLookup const& l = m.lookup();
    ASSERT_EQ(l.getNumEntries(), pics.size());
    for (unsigned i = 0; i < pics.size(); ++i) {
      AvcMediaLookup::PerSample const& e = l.getEntry(i);
      bool injected = !disabled && want[i].copies;
      EXPECT_EQ(e.spsPpsOffset, disabled ? AvcMediaLookup::kNoInjection : want[i].offset) << i;
      EXPECT_EQ(e.spsLength, injected ? spsUnit.size() : 0u) << i;
      EXPECT_EQ(e.ppsLength, injected ? ppsUnit.size() : 0u) << i;
      // The prefix: the sample's bytes ahead of the insertion point, then
      // the copies; the chunk is the rest of the sample, where the file
      // holds it.
      Bytes const& all = lengths ? stream.lengthPrefixed() : stream.annexB();
      std::string const head = injected ? std::string(all.begin() + static_cast<long>(starts[i]),
                                                      all.begin() + static_cast<long>(starts[i] + want[i].offset))
                                        : std::string();
      if (injected) {
        ASSERT_TRUE(e.prefix);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(e.prefix.get()), e.prefixLength()), head + spsUnit + ppsUnit) << i;
      }
      Answer a = ask(l, i);
      ASSERT_TRUE(a.ok);
      unsigned fileBytes = e.bytes;
      EXPECT_EQ(a.sd.numChunks, 1u);
      EXPECT_EQ(a.sd.info.getSize(), fileBytes + (injected ? spsUnit.size() + ppsUnit.size() : 0u)) << i;
      if (injected) {
        ASSERT_TRUE(a.sd.hasPrefix());
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(a.sd.prefix), a.sd.prefixSize), head + spsUnit + ppsUnit) << i;
        EXPECT_EQ(a.sd.chunks[0].offset, starts[i] + want[i].offset) << i;
        EXPECT_EQ(a.sd.chunks[0].size, fileBytes - want[i].offset) << i;
      } else {
        EXPECT_FALSE(a.sd.hasPrefix());
        EXPECT_EQ(a.sd.chunks[0].offset, starts[i]) << i;
        EXPECT_EQ(a.sd.chunks[0].size, fileBytes) << i;
      }
    }
  }
}

TEST_F(AvcMediaLookupTest, Statistics) {
  SpsSpec sps;
  // 50 samples of 10,000 bytes, I at 0 and 45, in a 1,000,000-byte file:
  // the samples up to the last I average 10,000 bytes, so 100 samples.
  Bytes fifty = avcmediatest::fixedSizeSamples(50, 10000, {0, 45}, sps);
  // An access-unit start ends sample 49 before bytes without a start code.
  Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  fifty.insert(fifty.end(), aud.begin(), aud.end());
  fifty.resize(1000000, 0xFF);
  OpResult r;
  Movie m(openAvc(file("fifty.h264", fifty), r));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(m.lookup().getNumEntries(), 50u);
  EXPECT_EQ(m.lookup().getEntry(45).fileOffset + m.lookup().getEntry(45).bytes, 460000u);
  EXPECT_EQ(m.lookup().estimateLength(), 100u);
  EXPECT_EQ(m.clip().getLength(), 50u) << "the whole file was indexed when it opened";

  // 30 samples ending at byte 300,000: at 29.97 Hz (30 to the nearest
  // integer) 30 x 300,000 x 8 / 30 bits per second.
  Movie thirty(openAvc(file("thirty.h264", avcmediatest::fixedSizeSamples(30, 10000, {0}, sps)), r));
  ASSERT_NE(thirty.get(), nullptr);
  ASSERT_EQ(thirty.lookup().getNumEntries(), 30u) << "the last sample ends with the file";
  EXPECT_EQ(thirty.lookup().getAvgBitrate(videoRate2997), 2400000u);
  EXPECT_EQ(thirty.lookup().getAvgBitrate(videoRate25), 2000000u);
  EXPECT_EQ(thirty.lookup().estimateLength(), 30u);
  EXPECT_EQ(thirty.lookup().getLevelAndProfile(), 400u << 16 | 100u);
}

TEST_F(AvcMediaLookupTest, SampleBoundariesWithoutAccessUnitStarts) {
  // SPS PPS SEI IDR, then bare slices, as a default x264 stream has them;
  // a picture of two slices stays whole.
  SpsSpec sps;
  Stream st;
  std::vector<size_t> starts;
  starts.push_back(st.sps(sps));
  st.pps();
  st.sei();
  SliceSpec idr;
  idr.idr = true;
  st.slice(idr, sps);
  for (unsigned i = 1; i < 6; ++i) {
    SliceSpec p;
    p.sliceType = 0;
    p.frameNum = i;
    p.pocLsb = 2 * i;
    starts.push_back(st.slice(p, sps));
    if (i == 3) {
      p.firstMb = 4080;
      st.slice(p, sps);
    }
  }
  OpResult r;
  Movie m(openAvc(file("bare.h264", st.annexB()), r));
  ASSERT_NE(m.get(), nullptr);
  AvcMediaLookup const& l = m.lookup();
  ASSERT_EQ(l.getNumEntries(), 6u) << "one sample per picture, the last one included";
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(l.getEntry(i).fileOffset, starts[i]) << i;
    unsigned long long end = i + 1 < 6 ? starts[i + 1] : st.size();
    EXPECT_EQ(l.getEntry(i).bytes, end - starts[i]) << i;
    EXPECT_EQ(l.getEntry(i).displayOrder, static_cast<int>(i)) << i;
    EXPECT_EQ(l.getEntry(i).type, static_cast<MpegPixCoding>(i ? 2 : 1)) << i;
  }
}

TEST_F(AvcMediaLookupTest, Framings) {
  SpsSpec sps;
  std::vector<size_t> starts;
  Stream ls = buildStream(kIPBB, sps, &starts);
  Bytes annexB = ls.annexB();
  Bytes lengths = ls.lengthPrefixed();
  auto be32 = [](uint32_t v) {
    return Bytes{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                 static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  };
  // The first four samples, then a unit whose length is lost.
  Bytes four(lengths.begin(), lengths.begin() + static_cast<long>(starts[4]));
  auto then = [&](Bytes tail) {
    Bytes b = four;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  Bytes endOfSeq = be32(1);
  endOfSeq.push_back(0x0A);
  struct Case {
    char const* what;
    Bytes data;
    unsigned samples;
    char const* message;
  } const cases[] = {
      {"a zero_byte before the first start code", [&] {
         Bytes b(1, 0);
         b.insert(b.end(), annexB.begin(), annexB.end());
         return b;
       }(), 7, nullptr},
      {"a length beyond the end of the file", then(be32(0x00100001)), 4, "parse error: nalu size too large.\n"},
      {"a length of 0", then(be32(0)), 4, "parse error\n"},
      {"a unit of length 1 (end of sequence)", [&] {
         Bytes b = then(endOfSeq);
         b.insert(b.end(), lengths.begin() + static_cast<long>(starts[4]), lengths.end());
         return b;
       }(), 7, nullptr},
      {"a length of 2^32 - 1", then(be32(0xFFFFFFFFu)), 4, "parse error: nalu size too large.\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    OpResult r;
    Movie m(openAvc(file("framing.h264", c.data), r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m.lookup().getNumEntries(), c.samples);
    if (c.message) {
      EXPECT_TRUE(vxtest::contains(log.bare(), c.message)) << log.text();
    }
    Answer past = ask(m.lookup(), c.samples);
    EXPECT_FALSE(past.ok);
    EXPECT_TRUE(past.result);
  }

  // A slice of 1.5 MB (a lossless picture's) in both framings: walked over
  // like any other, the walk going on after it.
  std::vector<size_t> bigStarts;
  Stream big;
  for (size_t i = 0; i < kIPBB.size(); ++i) {
    bigStarts.push_back(big.size());
    for (char const* c = kIPBB[i].before; *c; ++c) {
      if (*c == 'a') big.aud();
      if (*c == 's') big.sps(sps);
      if (*c == 'p') big.pps();
    }
    SliceSpec slice = sliceOf(kIPBB[i]);
    if (i == 1) slice.padTo = 1500000;
    big.slice(slice, sps);
  }
  for (bool withLengths : {false, true}) {
    SCOPED_TRACE(withLengths ? "length prefixes" : "start codes");
    vxtest::LogCapture log;
    OpResult r;
    Movie m(openAvc(file("big.h264", withLengths ? big.lengthPrefixed() : big.annexB()), r));
    ASSERT_NE(m.get(), nullptr);
    avcmediatest::indexAll(m.lookup());
    ASSERT_EQ(m.lookup().getNumEntries(), kIPBB.size());
    for (size_t i = 0; i < kIPBB.size(); ++i) {
      EXPECT_EQ(m.lookup().getEntry(i).fileOffset, bigStarts[i]) << i;
      size_t end = i + 1 < kIPBB.size() ? bigStarts[i + 1] : big.size();
      EXPECT_EQ(m.lookup().getEntry(i).bytes, end - bigStarts[i]) << i;
    }
    EXPECT_EQ(m.clip().getLength(), kIPBB.size());
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(AvcMediaLookupTest, RequestsOnEmptyAndUnparsableFiles) {
  // A writer over an empty file: requests fail with an OK result. Bytes
  // without a slice written there later: the first walk fails with warning
  // 15, and every later request with an OK result.
  std::string path = dir / "grows.h264";
  OpResult r;
  Movie w(AvcMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeAvc, true, BasicIOTypes::lgStripe,
                                      nullptr));
  ASSERT_NE(w.get(), nullptr);
  Answer empty = ask(w.lookup(), 0);
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.result);
  vxtest::writeFile(path, std::string(5000, '\xFF'));
  Answer first = ask(w.lookup(), 0);
  EXPECT_FALSE(first.ok);
  ASSERT_FALSE(first.result);
  EXPECT_EQ(first.result.getType(), OpResult::WarningType);
  EXPECT_EQ(first.result.getCode(), 15);
  EXPECT_STREQ(OpSubsystemDecl::getDisplayName(first.result.getSubsystem()), "AVC");
  first.result.discard();
  Answer later = ask(w.lookup(), 0);
  EXPECT_FALSE(later.ok);
  EXPECT_TRUE(later.result);
}

TEST_F(AvcMediaLookupTest, AGrowingFileIsIndexedFurther) {
  SpsSpec sps;
  std::vector<Pic> pics;
  for (unsigned i = 0; i < 20; ++i) pics.push_back({i % 10 ? 'P' : 'I', i % 10, 2 * (i % 10), i % 10 ? "a" : "asp"});
  std::vector<size_t> starts;
  Bytes all = build(pics, sps, &starts);
  std::string path = file("growing.h264", Bytes(all.begin(), all.begin() + static_cast<long>(starts[10])));
  OpResult r;
  Movie m(openAvc(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.lookup().getNumEntries(), 10u);
  EXPECT_FALSE(ask(m.lookup(), 10).ok);
  EXPECT_TRUE(m.lookup().endReached());
  FILE* f = fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  fwrite(all.data() + starts[10], 1, all.size() - starts[10], f);
  fclose(f);
  Answer more = ask(m.lookup(), 15);
  ASSERT_TRUE(more.ok);
  EXPECT_EQ(more.sd.chunks[0].offset, starts[15]);
  avcmediatest::indexAll(m.lookup());
  ASSERT_EQ(m.lookup().getNumEntries(), 20u);
  for (unsigned i = 0; i < 20; ++i) {
    EXPECT_EQ(m.lookup().getEntry(i).fileOffset, starts[i]) << i;
    unsigned long long end = i + 1 < 20 ? starts[i + 1] : all.size();
    EXPECT_EQ(m.lookup().getEntry(i).bytes, end - starts[i]) << i;
    EXPECT_EQ(m.lookup().getEntry(i).displayOrder, static_cast<int>(i)) << i;
  }
  EXPECT_EQ(m.clip().getLength(), 20u);
}

}  // namespace avcmedialookup_test
