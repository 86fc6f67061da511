// GXF ancillary tracks translated for an MXF destination. No tool writes
// such tracks: an ffmpeg GXF has its sound track turned into an ancillary
// track, one frame a media packet, whose two field chunks carry packets
// chosen here. Read as a host reads, each translated sample must be a 436M
// ANC frame element holding exactly those packets; ancillary data that does
// not decode, or frames larger than any field chunk, are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/avc/avcvanc.h"
#include "copier/copier_testutil.h"
#include "copier/derived/translationmedia.h"
#include "gxf/media/gxfancreader.h"
#include "gxf/media/gxflookup.h"
#include "gxf_testutil.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"

namespace derived_gxfanc_test {

using gxftest::Bytes;

struct Packet {
  unsigned char did, sdid;
  unsigned line;  // frame line
  Bytes data;
};

// The packets of frame f: two in field 1 (one without data words), one in
// field 2 (625 lines: frame lines from 313).
std::vector<Packet> field1(unsigned f) {
  return {{0x61, 0x01, 21, {0x96, 0x69, static_cast<unsigned char>(f), 0x4F}}, {0x41, 0x05, 13, {}}};
}
std::vector<Packet> field2(unsigned f) { return {{0x45, 0x01, 334, {0xAA, static_cast<unsigned char>(f + 1)}}}; }

struct Source : AncPacketsSource {
  std::vector<Packet> packets;
  unsigned GetPacketCount() const override { return static_cast<unsigned>(packets.size()); }
  AncPacketInfo GetPacket(unsigned i) const override {
    AncPacketInfo info;
    info.data = packets[i].data.data();
    info.did = packets[i].did;
    info.sdid = packets[i].sdid;
    info.dataCount = static_cast<uint8_t>(packets[i].data.size());
    info.lineNumber = packets[i].line;
    return info;
  }
  unsigned GetPacketsAsSgl(ReadOnlySgEntry_t*, unsigned, unsigned, unsigned) const override { return 0; }
  unsigned GetPacketCount(unsigned first, unsigned last) const override { return last - first; }
};

// The VBI lines a frame carries instead of packets: lines 12 and 19 of
// each field, 720 bytes each, field 1's first line marked with the frame.
constexpr unsigned kVbiLines[] = {12, 19};
constexpr unsigned kVbiMask = 1u << 12 | 1u << 19;
Bytes vbiLines(unsigned f, unsigned field) {
  Bytes b;
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned k = 0; k < 720; ++k) b.push_back(static_cast<unsigned char>(16 * field + 4 * i + k + f));
  return b;
}

// The essence of frame f's media packet: the packet's head, then the two
// field chunks of fieldSize bytes (an SD chunk, zero padded).
Bytes ancEssence(unsigned f, unsigned fieldSize, bool vbi) {
  Source one, two;
  one.packets = field1(f);
  two.packets = field2(f);
  GxfAncReader writer(vxVidFmt625i25);
  Bytes const lines1 = vbiLines(f, 1), lines2 = vbiLines(f, 2);
  if (vbi)
    writer.SetVbiFrom(kVbiMask, lines1.data(), lines2.data());
  else
    writer.SetAncFrom(&one, &two, nullptr);
  Bytes fields(2 * GxfAncReader::kSdFieldSize, 0);
  EXPECT_TRUE(writer.SetSgList(fields.data(), static_cast<unsigned>(fields.size())));
  EXPECT_EQ(writer.Encode(), fields.size());
  Bytes e(GxfAncLookup::kAncSkip, 0);
  for (unsigned k = 0; k < 2; ++k) {
    size_t const at = e.size();
    e.insert(e.end(), fields.begin() + k * GxfAncReader::kSdFieldSize,
             fields.begin() + (k + 1) * GxfAncReader::kSdFieldSize);
    e.resize(at + fieldSize, 0);
  }
  return e;
}

// ffmpeg's GXF with its sound track made an ancillary track of two fields
// a packet: the map's track type and aux bytes, sound packets replaced by
// ancillary packets before the video packet of their frame, the field
// locator table left out. A frame in `broken` gets a first field chunk
// that is not one.
std::string ancGxf(std::string const& in, std::vector<std::string> const& walk, unsigned fieldSize, int broken,
                   bool vbi) {
  std::string out;
  unsigned next = 0;
  unsigned char trackByte = 0xC1;
  for (std::string const& line : walk) {
    std::istringstream s(line);
    unsigned long long off = 0;
    unsigned type = 0, len = 0;
    s >> off >> type >> len;
    std::string p = in.substr(off, len);
    if (type == 0xFC) continue;
    if (type == 0xBC) {
      size_t at = p.find(std::string("\x8a\xc1\x00\x3b", 4));
      if (at == std::string::npos) {
        ADD_FAILURE() << "no sound track in the map";
        return "";
      }
      p[at] = static_cast<char>(0x95);
      size_t aux = at + 4 + 2 + 23;
      if (aux + 10 > p.size() || p[aux] != 0x4d || p[aux + 1] != 8) {
        ADD_FAILURE() << "no aux tag";
        return "";
      }
      p[aux + 4] = 1;
      p[aux + 5] = 2;
      p[aux + 6] = static_cast<char>(fieldSize & 0xFF);
      p[aux + 7] = static_cast<char>(fieldSize >> 8);
      // An ancillary track runs at the pictures' frame rate, lines and
      // fields, where a sound track's descriptor says "none": the values of
      // the picture track, described before it.
      for (char const tag : {'\x50', '\x51', '\x52'}) {
        std::string const key{tag, '\x04'};
        size_t const own = p.find(key, at);
        size_t const video = p.find(key);
        if (own == std::string::npos || video >= at) {
          ADD_FAILURE() << "no rate tags";
          return "";
        }
        p.replace(own + 2, 4, p.substr(video + 2, 4));
      }
    }
    if (type == 0xBF) {
      unsigned mt = static_cast<unsigned char>(p[16]);
      unsigned field = static_cast<unsigned char>(p[18]) << 24 | static_cast<unsigned char>(p[19]) << 16 |
                       static_cast<unsigned char>(p[20]) << 8 | static_cast<unsigned char>(p[21]);
      if (mt == 10) {
        trackByte = static_cast<unsigned char>(p[17]);
        continue;
      }
      for (; next * 2 <= field; ++next) {
        gxftest::MediaFields m;
        m.mediaType = 21;
        m.trackByte = trackByte;
        m.field = m.timeline = next * 2;
        // The fields the packet covers, counted from its first: both of
        // its frame. A packet that says none ends the material at its
        // start, and the frame after it seems to lie beyond.
        m.info = {0, 0, 0, 2};
        Bytes e = ancEssence(next, fieldSize, vbi);
        if (static_cast<int>(next) == broken)
          for (unsigned i = 0; i < 64; ++i) e[GxfAncLookup::kAncSkip + i] = 0xEE;
        Bytes b = gxftest::mediaPacket(m, e);
        out.append(b.begin(), b.end());
      }
    }
    out += p;
  }
  return out;
}

// The 436M ANC frame element the packets of frame f make: the line count,
// then per packet its line, wrapping 1 (interlaced, VANC), coding 4 (luma),
// the DID, SDID and data count words and the data as 8-bit samples.
Bytes wantElement(unsigned f) {
  std::vector<Packet> all = field1(f);
  for (Packet const& p : field2(f)) all.push_back(p);
  Bytes e;
  gxftest::putBe(e, static_cast<unsigned>(all.size()), 2);
  for (Packet const& p : all) {
    unsigned const samples = static_cast<unsigned>(p.data.size()) + 3;
    gxftest::putBe(e, p.line, 2);
    e.push_back(1);
    e.push_back(4);
    gxftest::putBe(e, samples, 2);
    gxftest::putBe(e, samples, 4);
    gxftest::putBe(e, 1, 4);
    e.push_back(p.did);
    e.push_back(p.sdid);
    e.push_back(static_cast<unsigned char>(p.data.size()));
    e.insert(e.end(), p.data.begin(), p.data.end());
  }
  return e;
}

// The 436M VBI frame element of frame f's lines: field 1's then field 2's
// (625 lines: field 2's line n is frame line 313 + n, as 23 and 336),
// wrapping 1, coding 4, 720 samples each.
Bytes wantVbiElement(unsigned f) {
  Bytes e;
  gxftest::putBe(e, 4, 2);
  for (unsigned field = 1; field <= 2; ++field) {
    Bytes const lines = vbiLines(f, field);
    for (unsigned i = 0; i < 2; ++i) {
      gxftest::putBe(e, kVbiLines[i] + (field == 2 ? 313 : 0), 2);
      e.push_back(1);
      e.push_back(4);
      gxftest::putBe(e, 720, 2);
      gxftest::putBe(e, 720, 4);
      gxftest::putBe(e, 1, 4);
      e.insert(e.end(), lines.begin() + i * 720, lines.begin() + (i + 1) * 720);
    }
  }
  return e;
}

TEST(GxfAncTranslationTrack, FramesBecome436mElementsOfTheirPackets) {
  std::string const path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  std::string const in = vxtest::readFile(path);
  std::vector<std::string> const walk = gxftest::walkOracle(path);
  vxtest::TempDir dir;
  struct Row {
    char const* name;
    unsigned fieldSize;
    int broken;     // the frame whose first field chunk is not one; -1 none
    int setUpCode;  // 0: the track is made
    bool vbi;       // frames of VBI lines, not packets
  };
  Row const rows[] = {
      {"packets in every frame", GxfAncReader::kSdFieldSize, -1, 0, false},
      {"VBI lines in every frame", GxfAncReader::kSdFieldSize, -1, 0, true},
      {"a later frame that does not decode", GxfAncReader::kSdFieldSize, 3, 0, false},
      {"a first frame that does not decode", GxfAncReader::kSdFieldSize, 0, 1, false},
      {"fields larger than any field chunk", 8000, -1, 13, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const made = dir / (std::string("anc") + std::to_string(&row - rows) + ".gxf");
    std::string const bytes = ancGxf(in, walk, row.fieldSize, row.broken, row.vbi);
    ASSERT_FALSE(bytes.empty());
    vxtest::writeFile(made, bytes);
    OpResult r;
    MediaObj* src = MediaObj::openReader(made.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(src, nullptr) << copiertest::why(r);
    unsigned anc = src->getNumTracks();
    for (unsigned i = 0; i < src->getNumTracks(); ++i)
      if (src->getTrack(i)->getNumClips() && src->getTrack(i)->getClip(0)->getEncoding() == encodingGxfAnc) anc = i;
    ASSERT_LT(anc, src->getNumTracks());
    MediaObj* trans = src->createTranslationObj(r);
    ASSERT_NE(trans, nullptr) << copiertest::why(r);
    trans->beginMorph();
    MediaTrackDesc* track = trans->createTranslationTrack(anc, fileTypeMxf, r);
    trans->endMorph();
    if (row.setUpCode) {
      EXPECT_EQ(track, nullptr);
      EXPECT_TRUE(r.failure());
      EXPECT_EQ(r.getCode(), row.setUpCode) << copiertest::why(r);
      r.discard();
    } else {
      ASSERT_NE(track, nullptr) << copiertest::why(r);
      MediaClipDesc const* clip = track->getClip(0);
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->getEncoding(), row.vbi ? encodingS436mVbi : encodingS436mAnc);
      unsigned long long const frames = clip->getLength();
      ASSERT_GE(frames, 10u);
      for (unsigned f = 0; f < frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        MediaSampleInMovie where;
        ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(f, 1, MediaAgent(), false), where, r)) << copiertest::why(r);
        MediaIoBuf buf;
        ASSERT_TRUE(buf.resize(where.info.getSize()));
        OpResult read = trans->vsRead(where, buf);
        if (static_cast<int>(f) == row.broken) {
          EXPECT_TRUE(read.failure());
          read.discard();
          continue;
        }
        ASSERT_TRUE(read) << copiertest::why(read);
        Bytes got(buf.getMem(), buf.getMem() + buf.size());
        Bytes const want = row.vbi ? wantVbiElement(f) : wantElement(f);
        ASSERT_EQ(got.size(), want.size());
        auto const differ = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(differ.first == got.end()) << "first difference at byte " << (differ.first - got.begin());
      }
    }
    trans->release();
    src->release();
  }
}

}  // namespace derived_gxfanc_test

namespace derived_gxfanc_test {

// The whole GXF copied into an MXF file: the ancillary track arrives as a
// 436M data track of one frame per picture, whose frames, read back by the
// library, are the elements of the packets the GXF carried; ffprobe sees
// the data stream beside the pictures, and ffmpeg decodes the source's
// pictures.
TEST(GxfAncTranslationTrack, CopiedIntoMxfAsA436mTrack) {
  std::string const path = gxftest::gxfFixture("pallong");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const made = dir / "ancsrc.gxf";
  std::string const bytes =
      ancGxf(vxtest::readFile(path), gxftest::walkOracle(path), GxfAncReader::kSdFieldSize, -1, false);
  ASSERT_FALSE(bytes.empty());
  vxtest::writeFile(made, bytes);
  std::string const dst = dir / "anccopy.mxf";
  {
    MediaCopier c(nullptr, true);
    OpResult r = c.setSource(made.c_str(), MediaObj::readOnlyMode);
    ASSERT_TRUE(r.success()) << copiertest::why(r);
    c.setDiscrete(false);
    r = c.setDestination(dst.c_str(), false);
    ASSERT_TRUE(r.success()) << copiertest::why(r);
    r = c.copy(nullptr);
    ASSERT_TRUE(r.success()) << copiertest::why(r);
    c.release();
  }
  OpResult r;
  MediaObj* mxf = MediaObj::openReader(dst.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(mxf, nullptr) << copiertest::why(r);
  MediaClipDesc const* clip = nullptr;
  for (unsigned i = 0; i < mxf->getNumTracks() && !clip; ++i)
    if (mxf->getTrack(i)->getNumClips() && mxf->getTrack(i)->getClip(0)->getEncoding() == encodingS436mAnc)
      clip = mxf->getTrack(i)->getClip(0);
  ASSERT_NE(clip, nullptr) << "no 436M track in the copy";
  // The source's pictures as its coded stream decodes (ffmpeg's reading
  // of the GXF itself shows one picture twice).
  std::string const es = dir / "ancsrc.m2v";
  vxtest::run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v -c copy '" + es + "' 2>&1");
  std::vector<std::string> const pictures = vxtest::frameHashes(es, "v");
  ASSERT_FALSE(pictures.empty());
  // Every picture's ancillary element is in the copy, and the copy states
  // as many frames as it holds: the library's length of each track, and
  // ffprobe's count of the pictures and its duration of both streams.
  std::string const packets = vxtest::run("ffprobe -v error -select_streams d:0 -count_packets -show_entries "
                                          "stream=nb_read_packets -of csv=p=0 '" + dst + "' 2>&1");
  EXPECT_EQ(std::atoi(packets.c_str()), static_cast<int>(pictures.size())) << packets;
  unsigned long long const frames = clip->getLength();
  EXPECT_EQ(frames, pictures.size());
  for (unsigned i = 0; i < mxf->getNumTracks(); ++i)
    EXPECT_EQ(mxf->getTrack(i)->getFrameLength(), pictures.size()) << "track " << i;
  std::string const counted = vxtest::run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 '" + dst + "' 2>&1");
  EXPECT_EQ(std::atoi(counted.c_str()), static_cast<int>(pictures.size())) << counted;
  for (std::string const& line : vxtest::linesOf(vxtest::run(
           "ffprobe -v error -show_entries stream=duration -of csv=p=0 '" + dst + "' 2>&1"))) {
    if (line.empty()) continue;
    EXPECT_NEAR(std::atof(line.c_str()), pictures.size() / 25.0, 1e-6) << line;
  }
  for (unsigned f = 0; f < frames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    MediaSampleInMovie where;
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(f, 1, MediaAgent(), false), where, r)) << copiertest::why(r);
    MediaIoBuf buf;
    ASSERT_TRUE(buf.resize(where.info.getSize()));
    OpResult read = mxf->vsRead(where, buf);
    ASSERT_TRUE(read) << copiertest::why(read);
    EXPECT_TRUE(Bytes(buf.getMem(), buf.getMem() + buf.size()) == wantElement(f));
  }
  mxf->release();
  std::string const streams =
      vxtest::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + dst + "' 2>&1");
  EXPECT_NE(streams.find("video"), std::string::npos) << streams;
  EXPECT_NE(streams.find("data"), std::string::npos) << streams;
  EXPECT_EQ(vxtest::frameHashes(dst, "v"), pictures);
}

}  // namespace derived_gxfanc_test
