// Long-GOP AVC in ffmpeg's OP-1a files (the byte-stream mapping, x264 High
// and High 4:2:2 with B-frames), end to end through the framework's opener:
// the clip is long-GOP, and every frame the reader locates lies where
// ffprobe puts its packet, holds its bytes, and has ffprobe's picture type
// and key-frame flag, and its display offset, the temporal offset of its
// display position and its anchor follow the order in which ffmpeg's
// decoder shows the frames; the whole file, the file cut at its footer, cut
// in the middle of its body and with its index segments replaced by fill
// (ffmpeg writes a temporal offset of 0 for every frame, so the order comes
// from the pictures). A copy by the library keeps every packet and carries
// the temporal offsets in its index, so that ffmpeg's demuxer times the
// copy's packets as the decoder shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mxf/lookups/mxfavcorder.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfavclgopffmpeg_test {

struct Source {
  char const* name;
  char const* args;  // the picture's coding
  unsigned block;    // frames per block of display order; 0: the default
};

Source const kSources[] = {
    {"avc_high.mxf", "-c:v libx264 -profile:v high -pix_fmt yuv420p -bf 2 -g 50", 0},
    {"avc_high422.mxf", "-c:v libx264 -profile:v high422 -pix_fmt yuv422p -bf 2 -g 50", 0},
    // Referenced B pictures, an IDR picture every 12 frames, and blocks
    // of display order that the frames cross.
    {"avc_pyramid.mxf", "-c:v libx264 -profile:v high -pix_fmt yuv420p -bf 3 -g 12 -x264-params b-pyramid=normal",
     16},
    // I pictures that are no IDR pictures, with B pictures stored after
    // them that show before them.
    {"avc_opengop.mxf", "-c:v libx264 -profile:v high -pix_fmt yuv420p -bf 3 -g 12 -x264-params open-gop=1", 16},
};

// ffprobe's view of one video packet.
struct Packet {
  long long pts = 0;
  unsigned long long pos = 0;
  unsigned size = 0;
  bool key = false;
  char type = '?';
};

// ffprobe's video packets in stored order, with ffmpeg's picture type of
// each, and the packet positions in the order ffmpeg's decoder shows the
// frames.
struct Probed {
  std::vector<Packet> packets;
  std::vector<unsigned long long> shown;
};

Probed probe(std::string const& path) {
  Probed out;
  std::map<unsigned long long, char> types;
  std::string const text = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries "
                                       "packet=pts,pos,size,flags:frame=pkt_pos,pict_type -of csv '" + path +
                                       "' </dev/null 2>/dev/null");
  for (std::string const& line : vxtest::linesOf(text)) {
    Packet p;
    char flags[8] = {0};
    unsigned long long pos = 0;
    char type = '?';
    // ffprobe prints a packet's timestamp, size, position and flags, a
    // frame's packet position and picture type.
    if (sscanf(line.c_str(), "packet,%lld,%u,%llu,%7s", &p.pts, &p.size, &p.pos, flags) >= 3) {
      p.key = flags[0] == 'K';
      out.packets.push_back(p);
    } else if (sscanf(line.c_str(), "frame,%llu,%c", &pos, &type) == 2) {
      types[pos] = type;
      out.shown.push_back(pos);
    }
  }
  for (Packet& p : out.packets)
    if (types.count(p.pos)) p.type = types[p.pos];
  return out;
}

// Where each of the first n stored frames shows among them, by the order
// shown (stored frame n at packets[n]); -1 for a frame not shown.
std::vector<long long> shownAt(std::vector<Packet> const& packets, std::vector<unsigned long long> const& shown,
                               unsigned n) {
  std::map<unsigned long long, unsigned> stored;
  for (unsigned k = 0; k < n; ++k) stored[packets[k].pos] = k;
  std::vector<long long> at(n, -1);
  long long next = 0;
  for (unsigned long long pos : shown) {
    auto it = stored.find(pos);
    if (it != stored.end() && at[it->second] < 0) at[it->second] = next++;
  }
  return at;
}

// ffmpeg's frame-wrapped elements have a 16-byte key and a 4-byte length.
constexpr unsigned kKl = 20;

// The offsets of the KLV packets of a file whose keys match a test.
template <class P>
std::vector<std::pair<unsigned long long, unsigned long long>> klvsWhere(std::string const& bytes, P keep) {
  std::vector<std::pair<unsigned long long, unsigned long long>> out;
  unsigned long long p = 0;
  while (p + 17 <= bytes.size()) {
    unsigned char const* k = reinterpret_cast<unsigned char const*>(bytes.data() + p);
    unsigned char b = k[16];
    unsigned n = b < 0x80 ? 0 : b & 0x7F;
    if (p + 17 + n > bytes.size() || n > 8) break;
    unsigned long long length = b < 0x80 ? b : 0;
    for (unsigned i = 0; i < n; ++i) length = length << 8 | k[17 + i];
    unsigned long long const total = 17 + n + length;
    if (keep(k)) out.emplace_back(p, total);
    p += total;
  }
  return out;
}

// Whether an element's value holds an IDR slice.
bool holdsIdr(std::string const& value) {
  for (size_t i = 0; i + 3 < value.size(); ++i)
    if (value[i] == 0 && value[i + 1] == 0 && value[i + 2] == 1 && (value[i + 3] & 0x1F) == 5) return true;
  return false;
}

bool isFooter(unsigned char const* k) { return k[4] == 0x02 && k[5] == 0x05 && k[13] == 0x04; }
bool isIndexSegment(unsigned char const* k) { return k[4] == 0x02 && k[5] == 0x53 && k[13] == 0x10; }

// The file's variants of the matrix.
enum class Variant { whole, cutAtFooter, cutMidBody, indexFilled };

char const* nameOf(Variant v) {
  switch (v) {
    case Variant::whole: return "whole";
    case Variant::cutAtFooter: return "cut at footer";
    case Variant::cutMidBody: return "cut mid-body";
    case Variant::indexFilled: return "index filled";
  }
  return "?";
}

std::string variantOf(std::string bytes, Variant v) {
  auto footers = klvsWhere(bytes, isFooter);
  unsigned long long const footer = footers.empty() ? bytes.size() : footers[0].first;
  switch (v) {
    case Variant::whole: break;
    case Variant::cutAtFooter: bytes.resize(footer); break;
    case Variant::cutMidBody: bytes.resize(footer * 3 / 5); break;
    case Variant::indexFilled: {
      static unsigned char const kFill[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02,
                                              0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
      for (auto const& seg : klvsWhere(bytes, isIndexSegment))
        bytes.replace(seg.first, 16, reinterpret_cast<char const*>(kFill), 16);
      break;
    }
  }
  return bytes;
}

std::string make(vxtest::TempDir const& dir, Source const& s) {
  std::string const path = dir / s.name;
  std::string const cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 ") + s.args +
                          " -threads 1 -timecode 10:00:00:00 -f mxf '" + path + "' </dev/null";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

char typeOf(SampleInfo const& info) {
  switch (info.getEncoding()) {
    case codingI: return 'I';
    case codingP: return 'P';
    case codingB: return 'B';
    default: return '?';
  }
}

// ffmpeg's packets of every stream: stream, size and hash of each.
std::string packetHashes(std::string const& path) {
  std::string out;
  std::string const all =
      vxtest::run("ffmpeg -v error -i '" + path + "' -map 0 -c copy -f framemd5 - </dev/null");
  for (std::string const& line : vxtest::linesOf(all)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string f;
    while (std::getline(in, f, ',')) fields.push_back(f);
    if (fields.size() == 6) out += fields[0] + fields[4] + fields[5] + "\n";
  }
  return out;
}

}  // namespace mxfavclgopffmpeg_test

// One file of each coding and GOP structure.
class MxfAvcLongGopFfmpegTest : public ::testing::TestWithParam<mxfavclgopffmpeg_test::Source> {};

INSTANTIATE_TEST_SUITE_P(Sources, MxfAvcLongGopFfmpegTest, ::testing::ValuesIn(mxfavclgopffmpeg_test::kSources),
                         [](::testing::TestParamInfo<mxfavclgopffmpeg_test::Source> const& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

TEST_P(MxfAvcLongGopFfmpegTest, FramesAndTypesAsFfprobeSeesThem) {
  using namespace mxfavclgopffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  {
    Source const& s = GetParam();
    vxtest::DebugValue block(mxfAvcOrderBlock, s.block ? s.block : mxfAvcOrderBlock.get());
    std::string const path = make(dir, s);
    ASSERT_FALSE(path.empty()) << s.name;
    Probed const probed = probe(path);
    std::vector<Packet> const& packets = probed.packets;
    ASSERT_EQ(50u, packets.size()) << s.name;
    unsigned counted[4] = {0, 0, 0, 0};
    for (Packet const& p : packets) ++counted[p.type == 'I' ? 1 : p.type == 'P' ? 2 : p.type == 'B' ? 3 : 0];
    ASSERT_EQ(0u, counted[0]) << s.name;
    ASSERT_GT(counted[3], 0u) << s.name << ": no B-frames";
    std::string const whole = vxtest::readFile(path);

    for (Variant v : {Variant::whole, Variant::cutAtFooter, Variant::cutMidBody, Variant::indexFilled}) {
      SCOPED_TRACE(std::string(s.name) + ", " + nameOf(v));
      std::string const bytes = variantOf(whole, v);
      std::string const copy = dir / (std::string(nameOf(v)) + "-" + s.name);
      vxtest::writeFile(copy, bytes);
      // The frames whose whole element lies in the file.
      unsigned present = 0;
      while (present < packets.size() && packets[present].pos + kKl + packets[present].size <= bytes.size()) ++present;

      OpResult result;
      MediaObj* obj = MediaObj::openReader(copy.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
      ASSERT_NE(nullptr, obj) << vxtest::textOf(result);
      result.discard();
      MediaTrackDesc const* track = obj->getTrack(0u);
      ASSERT_NE(nullptr, track);
      MediaClipDesc const& clip = *track->getClip(0);
      EXPECT_STREQ("avc", MediaNames::get(clip.getEncoding()));
      EXPECT_EQ(sequenceLongGop, clip.getSequenceCoding());
      if (v == Variant::whole) {
        EXPECT_EQ(50u, clip.getLength());
      }

      std::vector<SampleInfo> infos;
      std::vector<unsigned long long> anchors;
      unsigned located = 0;
      for (unsigned n = 0; n < present; ++n) {
        MediaSampleInMovie where;
        OpResult q;
        if (!clip.getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, q)) {
          q.discard();
          continue;
        }
        EXPECT_TRUE(q.success()) << n;
        EXPECT_EQ(nullptr, q.getNote()) << n << ": " << vxtest::textOf(q);
        q.discard();
        // The located frames are the first ones.
        ASSERT_EQ(n, located);
        ++located;
        infos.push_back(where.info);
        anchors.push_back(where.dataSample);
        Packet const& p = packets[n];
        ASSERT_GE(where.numChunks, 1u) << n;
        EXPECT_EQ(p.pos + kKl, where.chunks[0].offset) << n;
        EXPECT_EQ(p.size, where.chunks[0].size) << n;
        EXPECT_EQ(p.type, typeOf(where.info)) << n;
        // ffmpeg's index marks every frame its encoder calls key; without
        // the index, the scan marks IDR pictures (an I picture of an open
        // GOP has B pictures after it that need the frames before it).
        bool const key = p.key && (v == Variant::whole || holdsIdr(bytes.substr(p.pos + kKl, p.size)));
        EXPECT_EQ(key, where.info.getRefType() == 14) << n;
        MediaIoBuf io;
        OpResult read = obj->vsRead(where, io);
        ASSERT_TRUE(read.success()) << n;
        ASSERT_EQ(p.size, io.size()) << n;
        EXPECT_TRUE(bytes.compare(p.pos + kKl, p.size,
                                  std::string(reinterpret_cast<char const*>(io.getMem()), io.size())) == 0)
            << n;
      }
      if (v == Variant::whole) {
        EXPECT_EQ(50u, located);
      }
      // The order ffmpeg's decoder shows the located frames in: display
      // offsets, the temporal offset of each display position, anchors.
      // Only the file cut in its body shows fewer frames than the whole.
      std::vector<long long> const at =
          shownAt(packets, v == Variant::cutMidBody ? probe(copy).shown : probed.shown, located);
      std::vector<long long> storedAt(located, -1);
      for (unsigned n = 0; n < located; ++n)
        if (at[n] >= 0 && at[n] < static_cast<long long>(located)) storedAt[at[n]] = n;
      bool reordered = false;
      for (unsigned n = 0; n < located; ++n) {
        ASSERT_GE(at[n], 0) << n << " is not shown";
        ASSERT_TRUE(infos[n].hasDisplayOffset()) << n;
        EXPECT_EQ(at[n] - n, infos[n].getDisplayOffset()) << n;
        ASSERT_TRUE(infos[n].hasTemporalOffset()) << n;
        EXPECT_EQ(storedAt[n] - n, infos[n].getTemporalOffset()) << n;
        reordered = reordered || at[n] != n;
        // The anchor: the I or P frame stored before.
        unsigned long long anchor = n;
        for (unsigned k = n; k-- > 0;)
          if (packets[k].type != 'B') {
            anchor = k;
            break;
          }
        EXPECT_EQ(anchor, anchors[n]) << n;
      }
      EXPECT_TRUE(reordered);
      // The clip's decode delay: the most frames a frame is shown after
      // those stored after it.
      long long delay = 0;
      for (unsigned n = 0; n < located; ++n) delay = std::max(delay, n - at[n]);
      EXPECT_EQ(static_cast<unsigned long long>(delay), track->get(MediaPropertyEnum::decodeDelay).value());
      obj->release();
    }
  }
}

// A copy into the library's default style keeps every packet of every
// stream, and reads back long-GOP. Its index carries the temporal offsets
// the reader worked out (ffmpeg's own file gives every packet a timestamp
// equal to its decoding time): ffmpeg's demuxer stamps each packet of the
// copy with the place its decoder shows the frame in.
TEST_P(MxfAvcLongGopFfmpegTest, CopyKeepsEveryPacket) {
  using namespace mxfavclgopffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  {
    Source const& s = GetParam();
    std::string const path = make(dir, s);
    ASSERT_FALSE(path.empty());
    std::string const out = dir / (std::string("copy-") + s.name);
    ASSERT_EQ("", mxfwritee2e::copyMovie(path, out, "generic"));
    std::string const want = packetHashes(path);
    EXPECT_EQ(50u, vxtest::countOf(want, "\n"));
    EXPECT_EQ(want, packetHashes(out));

    Probed const source = probe(path), copied = probe(out);
    ASSERT_EQ(50u, source.packets.size());
    ASSERT_EQ(50u, copied.packets.size());
    std::vector<long long> const at = shownAt(source.packets, source.shown, 50);
    bool reordered = false;
    for (unsigned n = 0; n < 50; ++n) {
      EXPECT_EQ(source.packets[0].pts + n, source.packets[n].pts) << n;
      EXPECT_EQ(copied.packets[0].pts + at[n], copied.packets[n].pts) << n;
      EXPECT_EQ(source.packets[n].key, copied.packets[n].key) << n;
      reordered = reordered || at[n] != n;
    }
    EXPECT_TRUE(reordered);
    OpResult result;
    MediaObj* obj = MediaObj::openReader(out.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, obj);
    result.discard();
    EXPECT_EQ(sequenceLongGop, obj->getTrack(0u)->getClip(0)->getSequenceCoding());
    obj->release();
  }
}
