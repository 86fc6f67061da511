// The DV frame walker: resynchronisation, chunks split anywhere, early and
// whole walks, header edits, pack notifications, the error trace, frame
// starts, and hostile input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "audio/pcmaudiobuf.h"
#include "codecs/dv/dvparse.h"
#include "codecs/dv/dvparseimpl.h"
#include "foundation/autorefptr.h"
#include "dv_test_util.h"
#include "vxtest.h"

namespace dvparse_test {

using dvtest::Bytes;
using dvtest::Chain;
using dvtest::FrameSpec;

// Records what the hooks are told.
struct Recorder {
  std::vector<DvPackNotifyData> packs;
  std::vector<DvHeaderNotifyData> headers;
  unsigned vauxBlocks = 0;
  bool vauxAnswer = true;

  bool onPack(DvPackNotifyData& d) {
    packs.push_back(d);
    return true;
  }
  bool onHeader(DvHeaderNotifyData& d) {
    headers.push_back(d);
    return true;
  }
  bool onVaux(DvVauxNotifyData&) {
    ++vauxBlocks;
    return vauxAnswer;
  }
  std::string packText() const {
    std::string s;
    char t[64];
    for (DvPackNotifyData const& p : packs) {
      snprintf(t, sizeof t, "%u/%u/%u:%02x%02x%02x%02x%02x ", p.difSeqNum, p.blockNum, p.index, p.pack.bytes[0],
               p.pack.bytes[1], p.pack.bytes[2], p.pack.bytes[3], p.pack.bytes[4]);
      s += t;
    }
    return s;
  }
};

// A parser with all three hooks attached to a recorder.
struct Hooked {
  explicit Hooked(DvParse& parser, unsigned flags = 0, int code = -1) {
    if (code >= 0)
      parser.attach(pack, static_cast<DvPackCode>(code), flags);
    else
      parser.attach(pack, flags);
    parser.attach(header);
    parser.attach(vaux);
  }
  Recorder rec;
  BridgeAnchor<Recorder, DvPackNotifyData&, bool> pack{rec, &Recorder::onPack};
  BridgeAnchor<Recorder, DvHeaderNotifyData&, bool> header{rec, &Recorder::onHeader};
  BridgeAnchor<Recorder, DvVauxNotifyData&, bool> vaux{rec, &Recorder::onVaux};
};

Bytes concat(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DvParse, ResynchronisesFromMidFrame) {
  Bytes two = concat(dvtest::buildFrame(FrameSpec()), dvtest::buildFrame(FrameSpec()));
  Bytes mid(two.begin() + 5000, two.end());
  Chain chain(mid);
  DvParse parser(std625, bitrateNone);
  Hooked h(parser);
  EXPECT_TRUE(parser.parse(*chain));
  ASSERT_EQ(h.rec.headers.size(), 12u) << "the second frame's headers only";
  for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(h.rec.headers[i].difSeqNum, i);
  EXPECT_EQ(parser.getFrameCount(), 1u);
  EXPECT_EQ(parser.getErrorCount(errParse), 0u);

  // The frame start is the header block itself.
  unsigned offset = 0;
  DvParse finder(std625, bitrateNone);
  EXPECT_TRUE(finder.findStart(*chain, offset));
  EXPECT_EQ(offset, 144000u - 5000u);
  Bytes junk(500, 0x5A);
  Bytes shifted = concat(junk, dvtest::buildFrame(FrameSpec()));
  Chain shiftedChain(shifted, {301, 502});
  EXPECT_TRUE(finder.findStart(*shiftedChain, offset));
  EXPECT_EQ(offset, 500u);
  Bytes zeros(4000, 0);
  Chain zeroChain(zeros);
  EXPECT_FALSE(finder.findStart(*zeroChain, offset));
}

TEST(DvParse, ChunkSplitsParseAsOneChunk) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  auto walk = [&](std::vector<size_t> cuts) {
    Chain chain(frame, cuts);
    DvParse parser(std625, bitrateNone);
    Hooked h(parser);
    bool ok = parser.parse(*chain);
    DvStreamGeom g = parser.getStreamGeom(*chain);
    return std::to_string(ok) + "|" + std::to_string(h.rec.headers.size()) + "|" +
           std::to_string(h.rec.vauxBlocks) + "|" + std::to_string(g.getFrameBytes()) + "|" + h.rec.packText();
  };
  std::string whole = walk({});
  EXPECT_EQ(whole.substr(0, 14), "1|24|72|144000") << "two walks: " << whole.substr(0, 40);
  // Inside the first identifier, inside the header, inside a VAUX
  // identifier and pack, inside an AAUX pack, at block edges, and at many
  // random bytes.
  std::vector<std::vector<size_t>> cutSets = {
      {1}, {2}, {3}, {5}, {80}, {81, 82}, {241, 300, 302}, {4321, 4323, 4325}, {12000, 12001}, {80 * 55},
  };
  std::mt19937 rng(7);
  for (int i = 0; i < 8; ++i) {
    std::vector<size_t> cuts;
    for (size_t at = 1 + rng() % 50; at < frame.size(); at += 1 + rng() % 9000) cuts.push_back(at);
    cutSets.push_back(cuts);
  }
  for (auto const& cuts : cutSets) EXPECT_EQ(walk(cuts), whole) << "first cut at " << cuts[0];
}

TEST(DvParse, WalksOnlyAsFarAsItsTargets) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Chain chain(frame);
  DvParse parser(std625, bitrateNone);
  Hooked h(parser);
  DvVauxClosedCapPack cc;
  EXPECT_FALSE(parser.getPackData(*chain, cc)) << "no caption pack in the frame";
  EXPECT_EQ(h.rec.headers.size(), 1u) << "the VAUX target is reached after sequence 0";
  EXPECT_EQ(h.rec.vauxBlocks, 3u);
  h.rec.headers.clear();
  EXPECT_TRUE(parser.parse(*chain));
  EXPECT_EQ(h.rec.headers.size(), 12u) << "parse wants the walk's end";

  // A chunk holding no header at all.
  vxtest::LogCapture log;
  Bytes zeros(2000, 0);
  Chain zeroChain(zeros);
  EXPECT_EQ(parser.getAppId(*zeroChain), DvDifHeaderSection::appNoInfo);
  DvAauxSourcePack aaux;
  DvParse fresh(std625, bitrateNone);
  EXPECT_FALSE(fresh.getPackData(*zeroChain, aaux));
}

TEST(DvParse, HeaderEdits) {
  FrameSpec spec;
  spec.appId = 1;
  Bytes frame = dvtest::buildFrame(spec);
  Chain chain(frame, {12003, 24005});
  DvParse parser(std625, bitrateNone);
  EXPECT_EQ(parser.getAppId(*chain), DvDifHeaderSection::appDvcPro);
  ASSERT_TRUE(parser.setAppId(*chain, DvDifHeaderSection::appIec61834));
  EXPECT_EQ(frame[4] & 7, 0);
  EXPECT_EQ(frame[7] & 7, 0);
  for (unsigned s = 1; s < 12; ++s) EXPECT_EQ(frame[s * 12000 + 4] & 7, 1) << "sequence " << s << " keeps its id";
  EXPECT_EQ(parser.getAppId(*chain), DvDifHeaderSection::appIec61834);

  // The flags asked for are the flags written, in every header.
  ASSERT_TRUE(parser.setValidBits(*chain, false, true, false));
  for (unsigned s = 0; s < 12; ++s) {
    unsigned char const* h = frame.data() + s * 12000 + 3;
    EXPECT_EQ(h[2] & 0x80, 0x80) << "audio not transmitted, sequence " << s;
    EXPECT_EQ(h[3] & 0x80, 0x00) << "video transmitted, sequence " << s;
    EXPECT_EQ(h[4] & 0x80, 0x80) << "subcode not transmitted, sequence " << s;
  }
  bool a = true, v = false, sc = true;
  EXPECT_TRUE(parser.getValidBits(*chain, a, v, sc));
  EXPECT_FALSE(a);
  EXPECT_TRUE(v);
  EXPECT_FALSE(sc);
  // A title time write marks all three transmitted again.
  unsigned char tt[5] = {0x13, 0x25, 0x34, 0x12, 0x01};
  DvTitleTimePack title;
  title = DvPackData(tt, 5);
  ASSERT_TRUE(parser.setPackData(*chain, title));
  EXPECT_TRUE(parser.getValidBits(*chain, a, v, sc));
  EXPECT_TRUE(a && v && sc);
  DvTitleTimePack back;
  EXPECT_TRUE(parser.getPackData(*chain, back));
  EXPECT_EQ(back, title);
  // Every no-info subcode slot of the first channel took the pack.
  EXPECT_EQ(frame[11 * 12000 + 80 + 3 + 3], 0x13);
  EXPECT_EQ(frame[11 * 12000 + 160 + 3 + 8 * 5 + 3], 0x13);

  // The caption pack goes to its main-area slot: 473 in even sequences,
  // 268 in odd ones.
  unsigned char ccBytes[5] = {0x65, 0x94, 0x20, 0x80, 0x80};
  DvVauxClosedCapPack cc(ccBytes, 5);
  ASSERT_TRUE(parser.setPackData(*chain, cc));
  EXPECT_EQ(frame[473], 0x65);
  EXPECT_EQ(frame[12000 + 268], 0x65);
  EXPECT_EQ(frame[11 * 12000 + 268 + 1], 0x94);
  DvVauxClosedCapPack ccBack;
  EXPECT_TRUE(parser.getPackData(*chain, ccBack));
  EXPECT_EQ(ccBack, cc);
}

TEST(DvParse, PackNotificationChangesOnly) {
  // 525/60 frames of 1600 and 1602 samples.
  FrameSpec a, b;
  a.standard = b.standard = std525;
  a.samples = 1600;
  b.samples = 1602;
  Bytes fa = dvtest::buildFrame(a), fb = dvtest::buildFrame(b);
  Chain ca(fa), cb(fb);
  struct Case {
    unsigned flags;
    int code;
    size_t reports;
  } const cases[] = {
      // Two parses of one frame: the VAUX source pack once.
      {DvParse::notifyChangesOnly, packVauxSource, 1},
      // Every VAUX source pack of both parses: 5 even sequences, 5 odd.
      {0, packVauxSource, 20},
      // AAUX: first and second half differ in their mode, the frames in
      // their size: 1600/first, 1600/second, 1602/first, 1602/second.
      {DvParse::notifyChangesOnly, packAauxSource, 4},
      {DvParse::notifyChangesOnly | DvParse::notifyIgnoreAauxSize, packAauxSource, 1},
  };
  for (Case const& c : cases) {
    DvParse parser(std525, bitrateNone);
    Hooked h(parser, c.flags, c.code);
    bool same = c.code == packVauxSource;
    ASSERT_TRUE(parser.parse(*ca));
    ASSERT_TRUE(parser.parse(same ? *ca : *cb));
    EXPECT_EQ(h.rec.packs.size(), c.reports) << "flags " << c.flags << " code " << c.code;
    for (DvPackNotifyData const& p : h.rec.packs) EXPECT_EQ(p.pack.getPackCode(), static_cast<unsigned>(c.code));
  }
  // The hook's frame number and place.
  DvParse parser(std525, bitrateNone);
  Hooked h(parser, DvParse::notifyChangesOnly, packVauxSourceCtl);
  ASSERT_TRUE(parser.parse(*ca));
  ASSERT_TRUE(parser.parse(*ca));
  ASSERT_EQ(h.rec.packs.size(), 1u);
  EXPECT_EQ(h.rec.packs[0].frameNum, 0u);
  EXPECT_EQ(h.rec.packs[0].difSeqNum, 0u);
  EXPECT_EQ(h.rec.packs[0].blockNum, 5u);
  EXPECT_EQ(h.rec.packs[0].index, 10u);
}

TEST(DvParse, PackHistory) {
  DvPackHistory history;
  EXPECT_FALSE(history.add(DvPackData())) << "no-info is not kept";
  Bytes bytes = {0x13, 0x25, 0x34, 0x12, 0x01, 0x65, 1, 2};
  Chain chain(bytes, {3});
  ByteChunkParser cursor(*chain, 80);
  EXPECT_TRUE(history.add(cursor));
  EXPECT_EQ(history.get(0x13).getData(4), 0x01u);
  EXPECT_FALSE(history.add(cursor)) << "three bytes left";
  history.reset();
  EXPECT_TRUE(history.get(0x13).isNoInfo());
}

TEST(DvParse, VauxHookRefusalFailsTheWalk) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Chain chain(frame);
  DvParse parser(std625, bitrateNone);
  Hooked h(parser);
  h.rec.vauxAnswer = false;
  vxtest::LogCapture log;
  EXPECT_FALSE(parser.parse(*chain));
  EXPECT_EQ(parser.getErrorCount(errParse), 1u);
  EXPECT_EQ(h.rec.vauxBlocks, 1u);
}

TEST(DvParse, ErrorTraceThreshold) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  frame[80] = 0x9F;   // subcode block 1 of sequence 0 says video
  Chain chain(frame);
  DvParse parser(std625, bitrateNone);
  DvTitleTimePack t;
  vxtest::LogCapture log;
  for (int i = 0; i < 70; ++i) EXPECT_FALSE(parser.getPackData(*chain, t));
  EXPECT_EQ(parser.getErrorCount(errParse), 70u);
  std::string text = log.bare();
  EXPECT_EQ(vxtest::countOf(text, "Dv parse error #"), 3u) << text;
  EXPECT_TRUE(vxtest::contains(text, "Dv parse error #1 on frame 0 in void DvParseImpl::parseSubcodeSection"));
  EXPECT_TRUE(vxtest::contains(text, "Dv parse error #8 on frame 0.\n"));
  EXPECT_TRUE(vxtest::contains(text, "Dv parse error #64 on frame 0.\n"));
  EXPECT_TRUE(vxtest::contains(text, "blkNumber == 1 && id.getSectionType() == DvDifId::subcode"));
}

// A quiet parser (a probe of bytes that may not be DV) counts its errors
// and reports none of them.
TEST(DvParse, QuietParserCountsWithoutReporting) {
  Bytes frame = dvtest::buildFrame(FrameSpec());
  frame[80] = 0x9F;   // subcode block 1 of sequence 0 says video
  Chain chain(frame);
  DvParse parser(std625, bitrateNone);
  parser.setQuiet(true);
  DvTitleTimePack t;
  vxtest::LogCapture log;
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(parser.getPackData(*chain, t));
  EXPECT_EQ(parser.getErrorCount(errParse), 9u);
  EXPECT_EQ(log.text(), "");
  DvParse loud(std625, bitrateNone);
  EXPECT_FALSE(loud.getPackData(*chain, t));
  EXPECT_TRUE(log.has("Dv parse error #1 on frame 0")) << log.bare();
}

TEST(DvParse, FailedWalkResynchronises) {
  Bytes bad = dvtest::buildFrame(FrameSpec());
  bad[3 * 12000 + 80 * 3] = 0x9F;   // a VAUX block of sequence 3 says video
  Bytes good = concat(Bytes(333, 0x11), dvtest::buildFrame(FrameSpec()));
  Chain badChain(bad), goodChain(good);
  DvParse parser(std625, bitrateNone);
  vxtest::LogCapture log;
  EXPECT_FALSE(parser.parse(*badChain));
  EXPECT_EQ(parser.getErrorCount(errParse), 1u);
  // Synchronised, the junk in front of the next frame would fail the walk;
  // after the error the parser scans for the frame start instead.
  EXPECT_TRUE(parser.parse(*goodChain));
  EXPECT_EQ(parser.getErrorCount(errParse), 1u);
}

TEST(DvParse, ChannelTwoStartOfA1080Frame) {
  FrameSpec spec;
  spec.channels = 4;
  spec.vauxStype = 20;   // 1080i
  Bytes frame = dvtest::buildFrame(spec);
  Bytes fromTwo(frame.begin() + 2 * 12 * 12000, frame.end());
  Chain chain(fromTwo);
  DvParse parser(std625, bitrateNone);
  vxtest::LogCapture log;
  EXPECT_FALSE(parser.parse(*chain));
  EXPECT_TRUE(log.has("Found non-720p frame starting at a channel > 0")) << log.bare();

  // A frame found from its channel-0 header walks on through its other
  // channels.
  Bytes whole = frame;
  Chain wholeChain(whole);
  DvParse fresh(std625, bitrateNone);
  EXPECT_TRUE(fresh.parse(*wholeChain));
  EXPECT_EQ(fresh.getStreamGeom(*wholeChain).getBitrate(), bitrate100);

  // 720p frames may start on channel 2.
  spec.vauxStype = 24;
  Bytes p720 = dvtest::buildFrame(spec);
  Bytes p720FromTwo(p720.begin() + 2 * 12 * 12000, p720.end());
  Chain p720Chain(p720FromTwo);
  DvParse other(std625, bitrateNone);
  EXPECT_TRUE(other.parse(*p720Chain));
}

TEST(DvParse, StreamGeometryOfBuiltFrames) {
  struct Case {
    DvVideoStandard standard;
    unsigned channels, appId, stype;
    bool aaux;
    unsigned audioChannels;
    DvBitrate bitrate;
    bool dvcPro, p720;
    unsigned frameBytes;
  } const cases[] = {
      {std625, 1, 0, 0, true, 2, bitrate25, false, false, 144000},
      {std525, 1, 0, 0, true, 2, bitrate25, false, false, 120000},
      {std625, 2, 1, 4, true, 4, bitrate50, true, false, 288000},
      {std625, 1, 0, 0, false, 2, bitrate25, false, false, 144000},
      {std625, 4, 1, 20, false, 2, bitrate100, true, false, 576000},
      {std525, 4, 1, 24, false, 2, bitrate100, true, true, 240000},
  };
  for (Case const& c : cases) {
    FrameSpec spec;
    spec.standard = c.standard;
    spec.channels = c.channels;
    spec.appId = c.appId;
    spec.vauxStype = c.stype;
    spec.aaux = c.aaux;
    spec.audioChannels = c.audioChannels;
    Bytes frame = dvtest::buildFrame(spec);
    Bytes probe(frame.begin(), frame.begin() + 4400);
    Chain chain(probe);
    DvParse parser(std625, bitrateNone);
    DvStreamGeom g = parser.getStreamGeom(*chain);
    EXPECT_TRUE(g.isValid());
    EXPECT_EQ(g.getVideoStd(), c.standard);
    EXPECT_EQ(g.getBitrate(), c.bitrate) << c.channels << " channels, stype " << c.stype;
    EXPECT_EQ(g.isDvcPro(), c.dvcPro);
    EXPECT_EQ(g.is720p(), c.p720);
    EXPECT_EQ(g.getFrameBytes(), c.frameBytes);
    EXPECT_EQ(g.getAspectRatio(), aspect4x3);
    EXPECT_EQ(parser.getDesc().isValid(), c.aaux);
  }
}

TEST(DvParse, ParseErrorDumpsOnlyTheBytesPresent) {
  // The data end 10 bytes into a subcode block whose identifier is wrong.
  Bytes frame = dvtest::buildFrame(FrameSpec());
  Bytes cut(frame.begin(), frame.begin() + 90);
  cut[80] = 0x9F;
  Chain chain(cut);
  DvParse parser(std625, bitrateNone);
  DvTitleTimePack t;
  vxtest::LogCapture log;
  EXPECT_FALSE(parser.getPackData(*chain, t));
  std::string text = log.bare();
  EXPECT_TRUE(vxtest::contains(text, " 9f 07 00 8f f0 ff ff ff ff ff\n  blkNumber == 1")) << text;
}

// Hostile bytes: random bytes, a frame with bytes changed, a cut frame,
// all in tiny chunks. Random bytes never parse (a cut frame may: parse
// walks the bytes given, and those are sound); nothing shorter than a
// frame yields audio or takes it; audio taken from a changed frame is
// never more than a frame holds; a failed walk is counted; edits leave the
// data its size; and after each hostile frame the same parser reads a
// good frame in full again.
TEST(DvParse, HostileInput) {
  std::mt19937 rng(35);
  Bytes const frame = dvtest::buildFrame(FrameSpec());
  unsigned const frameSamples = DvAauxSourcePack::getLockedFrameSize(std625, 48000, 0);
  unsigned const maxSamples = 1944;   // the most a 625-line frame carries at 48 kHz
  vxtest::LogCapture log;
  DvParse parser(std625, bitrateNone);
  unsigned refusedShort = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Random bytes, a frame with bytes flipped, a truncated frame, tiny
    // chunks.
    Bytes data;
    switch (round % 4) {
      case 0:
        data.resize(1 + rng() % 30000);
        for (unsigned char& b : data) b = static_cast<unsigned char>(rng());
        break;
      case 1:
        data = frame;
        for (int k = 0; k < 40; ++k) data[rng() % data.size()] = static_cast<unsigned char>(rng());
        break;
      case 2:
        data.assign(frame.begin(), frame.begin() + 1 + rng() % frame.size());
        break;
      case 3:
        data = frame;
        data[rng() % data.size()] ^= 0xFF;
        break;
    }
    bool const shortOfAFrame = data.size() < frame.size();
    size_t const size = data.size();
    std::vector<size_t> cuts;
    for (size_t at = 1 + rng() % 97; at < data.size(); at += 1 + rng() % 4000) cuts.push_back(at);
    Chain chain(data, cuts);
    DvAauxSourcePack aaux;
    DvTitleTimePack title;
    unsigned offset;
    unsigned const parseErrors = parser.getErrorCount(errParse);
    bool const parsed = parser.parse(*chain);
    if (round % 4 == 0) {
      EXPECT_FALSE(parsed) << size << " random bytes";
    }
    if (!parsed && !shortOfAFrame) {
      EXPECT_GT(parser.getErrorCount(errParse), parseErrors) << "an uncounted failure";
    }
    parser.getStreamGeom(*chain);
    parser.getPackData(*chain, aaux);
    parser.getPackData(*chain, title);
    parser.findStart(*chain, offset);
    parser.setValidBits(*chain, true, true, true);
    parser.setPackData(*chain, title);
    // Audio both ways, in the frame's format and in another one.
    AutoReleasePtr<PcmAudioBuf> audio(PcmAudioBuf::create(48000, 16, 2, 1944, AudioLsbFirst));
    bool const extracted = parser.extractAudio(*chain, *audio);
    if (shortOfAFrame) {
      EXPECT_FALSE(extracted) << size << " bytes";
      refusedShort += !extracted;
    }
    if (extracted) {
      EXPECT_LE(audio->getNumSamples(), maxSamples);
    }
    AutoReleasePtr<PcmAudioBuf> other(PcmAudioBuf::create(44100, 24, 1, 100, AudioLsbFirst));
    if (parser.extractAudio(*chain, *other)) {
      EXPECT_LE(other->getNumSamples(), maxSamples);
    }
    unsigned const given = 1 + rng() % 3000;
    audio->setNumSamples(given, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
    bool const inserted = parser.insertAudio(*chain, *audio);
    if (shortOfAFrame) {
      EXPECT_FALSE(inserted) << size << " bytes";
    }
    EXPECT_LE(audio->getNumSamples(), given) << "samples left over";
    EXPECT_EQ(data.size(), size);
    // The same parser reads a good frame in full after the hostile one.
    Bytes good = frame;
    Chain goodChain(good);
    EXPECT_TRUE(parser.parse(*goodChain));
    EXPECT_TRUE(parser.getStreamGeom(*goodChain).isValid());
    AutoReleasePtr<PcmAudioBuf> again(PcmAudioBuf::create(48000, 16, 2, 1944, AudioLsbFirst));
    EXPECT_TRUE(parser.extractAudio(*goodChain, *again));
    EXPECT_EQ(again->getNumSamples(), frameSamples);
  }
  EXPECT_GT(refusedShort, 20u) << "the rounds cover random bytes and cut frames";
}

}  // namespace dvparse_test
