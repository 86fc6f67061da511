// Long-GOP AVC in ffmpeg's OP-1a files (the byte-stream mapping, x264 High
// and High 4:2:2 with B-frames), end to end through the framework's opener:
// the clip is long-GOP, and every frame the reader locates lies where
// ffprobe puts its packet, holds its bytes, and has ffprobe's picture type
// and key-frame flag; the whole file, the file cut at its footer, cut in
// the middle of its body and with its index segments replaced by fill. A
// copy by the library keeps every packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfavclgopffmpeg_test {

// The name serves as the file name in the test folder and as the label in failures; the arguments
// are pasted unquoted into the ffmpeg command line.
struct Source {
  char const* name;
  char const* args;  // the picture's coding
};

Source const kSources[] = {
    {"avc_high.mxf", "-c:v libx264 -profile:v high -pix_fmt yuv420p"},
    {"avc_high422.mxf", "-c:v libx264 -profile:v high422 -pix_fmt yuv422p"},
};

// ffprobe's view of one video packet.
struct Packet {
  // Offset of the element's key, not of its picture data, so the tests add kKl before comparing it
  // with what the reader gives.
  unsigned long long pos = 0;
  unsigned size = 0;
  bool key = false;
  // Stays '?' when no decoded frame has this packet's position. The frame test demands that no
  // packet is left so.
  char type = '?';
};

// Joins two ffprobe runs by byte position. Packets come in stored order but frames in display
// order, so with B-frames the nth line of one does not belong to the nth line of the other.
std::vector<Packet> probe(std::string const& path) {
  std::vector<Packet> v;
  std::string const packets = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size,flags "
                                          "-of csv=p=0 '" + path + "' </dev/null");
  for (std::string const& line : vxtest::linesOf(packets)) {
    Packet p;
    char flags[8] = {0};
    // ffprobe prints the size, the position, then the flags.
    if (sscanf(line.c_str(), "%u,%llu,%7s", &p.size, &p.pos, flags) < 2) continue;
    p.key = flags[0] == 'K';
    v.push_back(p);
  }
  std::map<unsigned long long, char> types;
  std::string const frames = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries frame=pkt_pos,pict_type "
                                         "-of csv=p=0 '" + path + "' </dev/null");
  for (std::string const& line : vxtest::linesOf(frames)) {
    unsigned long long pos = 0;
    char type = '?';
    if (sscanf(line.c_str(), "%llu,%c", &pos, &type) == 2) types[pos] = type;
  }
  for (Packet& p : v)
    if (types.count(p.pos)) p.type = types[p.pos];
  return v;
}

// ffmpeg's frame-wrapped elements have a 16-byte key and a 4-byte length.
constexpr unsigned kKl = 20;

// The offsets of the KLV packets of a file whose keys match a test.
template <class P>
std::vector<std::pair<unsigned long long, unsigned long long>> klvsWhere(std::string const& bytes, P keep) {
  // Each entry is the packet's offset and its total size, with key and length field included.
  std::vector<std::pair<unsigned long long, unsigned long long>> out;
  unsigned long long p = 0;
  // Seventeen bytes are the 16-byte key and the first length byte, the least that must be there to
  // read a header.
  while (p + 17 <= bytes.size()) {
    unsigned char const* k = reinterpret_cast<unsigned char const*>(bytes.data() + p);
    unsigned char b = k[16];
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow. For 83 00 10 00, n is 3, the length 4096 and the total 17 + 3 + 4096 =
    // 4116.
    unsigned n = b < 0x80 ? 0 : b & 0x7F;
    // Must come before the loop that reads the length bytes, which would otherwise run past the
    // end. More than eight bytes would not fit the 64-bit length.
    if (p + 17 + n > bytes.size() || n > 8) break;
    unsigned long long length = b < 0x80 ? b : 0;
    for (unsigned i = 0; i < n; ++i) length = length << 8 | k[17 + i];
    unsigned long long const total = 17 + n + length;
    if (keep(k)) out.emplace_back(p, total);
    p += total;
  }
  return out;
}

// Tests only three octets of the key, so keys that differ elsewhere, such as in the octet after
// the last one tested, match alike.
bool isFooter(unsigned char const* k) { return k[4] == 0x02 && k[5] == 0x05 && k[13] == 0x04; }
bool isIndexSegment(unsigned char const* k) { return k[4] == 0x02 && k[5] == 0x53 && k[13] == 0x10; }

// The file's variants of the matrix.
enum class Variant { whole, cutAtFooter, cutMidBody, indexFilled };

// The name also becomes part of the copy's file name, so two variants must not share one.
char const* nameOf(Variant v) {
  switch (v) {
    case Variant::whole: return "whole";
    case Variant::cutAtFooter: return "cut at footer";
    case Variant::cutMidBody: return "cut mid-body";
    case Variant::indexFilled: return "index filled";
  }
  return "?";
}

// Takes the bytes by value and edits its own copy, so the caller can derive each variant from the
// same whole file.
std::string variantOf(std::string bytes, Variant v) {
  auto footers = klvsWhere(bytes, isFooter);
  // Without a footer the file's end stands in: cutAtFooter then changes nothing, and the mid-body
  // cut is measured from the full size.
  unsigned long long const footer = footers.empty() ? bytes.size() : footers[0].first;
  switch (v) {
    case Variant::whole: break;
    case Variant::cutAtFooter: bytes.resize(footer); break;
    // Multiplies before dividing to keep integer precision: a footer at 100000 gives a cut at
    // 60000. The cut may fall inside an element, so the test counts how many are still complete.
    case Variant::cutMidBody: bytes.resize(footer * 3 / 5); break;
    case Variant::indexFilled: {
      static unsigned char const kFill[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02,
                                              0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
      // Only the 16-byte key is overwritten. Length and value stay, so the packet is skipped as a
      // unit and no later offset moves.
      for (auto const& seg : klvsWhere(bytes, isIndexSegment))
        bytes.replace(seg.first, 16, reinterpret_cast<char const*>(kFill), 16);
      break;
    }
  }
  return bytes;
}

// Two seconds at 25 frames per second give the 50 frames the tests count on. Up to two B-frames in
// a row are allowed, and the key-frame interval spans the whole clip. Returns an empty string when
// ffmpeg fails.
std::string make(vxtest::TempDir const& dir, Source const& s) {
  std::string const path = dir / s.name;
  std::string const cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 ") + s.args +
                          " -bf 2 -g 50 -threads 1 -timecode 10:00:00:00 -f mxf '" + path + "' </dev/null";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

// Uses ffprobe's letters so the two can be compared directly. An unknown coding gives '?', which
// cannot match, as the test has already ruled out packets of that type.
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
    // Of the six framemd5 columns only stream, size and hash are kept. The time stamps and
    // duration are dropped, so a copy that differs only in timing compares equal.
    if (fields.size() == 6) out += fields[0] + fields[4] + fields[5] + "\n";
  }
  return out;
}

}  // namespace mxfavclgopffmpeg_test

TEST(MxfAvcLongGopFfmpegTest, FramesAndTypesAsFfprobeSeesThem) {
  using namespace mxfavclgopffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  for (Source const& s : kSources) {
    std::string const path = make(dir, s);
    ASSERT_FALSE(path.empty()) << s.name;
    std::vector<Packet> const packets = probe(path);
    ASSERT_EQ(50u, packets.size()) << s.name;
    unsigned counted[4] = {0, 0, 0, 0};
    // Slot 0 counts packets of unknown type, slots 1 to 3 count I, P and B.
    for (Packet const& p : packets) ++counted[p.type == 'I' ? 1 : p.type == 'P' ? 2 : p.type == 'B' ? 3 : 0];
    ASSERT_EQ(0u, counted[0]) << s.name;
    // B-frames make stored and display order differ; without them the test could not notice a
    // reader that mixes up the two.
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
      // Only the whole file has a fixed length here; the other variants may report a different
      // one.
      if (v == Variant::whole) {
        EXPECT_EQ(50u, clip.getLength());
      }

      unsigned located = 0;
      for (unsigned n = 0; n < present; ++n) {
        MediaSampleInMovie where;
        OpResult q;
        // A frame that cannot be located is passed over, not failed, since a damaged file may have
        // lost what is needed to find it. The whole file gets no such allowance: its count must
        // reach 50 below.
        if (!clip.getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, q)) {
          q.discard();
          continue;
        }
        q.discard();
        ++located;
        Packet const& p = packets[n];
        ASSERT_GE(where.numChunks, 1u) << n;
        // The reader's offset points behind key and length: a packet at 4096 must give 4116.
        EXPECT_EQ(p.pos + kKl, where.chunks[0].offset) << n;
        EXPECT_EQ(p.size, where.chunks[0].size) << n;
        EXPECT_EQ(p.type, typeOf(where.info)) << n;
        // Reference type 14 must appear exactly on the frames that ffprobe flags as key.
        EXPECT_EQ(p.key, where.info.getRefType() == 14) << n;
        MediaIoBuf io;
        OpResult read = obj->vsRead(where, io);
        ASSERT_TRUE(read.success()) << n;
        // Fatal, so the comparison below has a buffer of the right size to work on.
        ASSERT_EQ(p.size, io.size()) << n;
        EXPECT_TRUE(bytes.compare(p.pos + kKl, p.size,
                                  std::string(reinterpret_cast<char const*>(io.getMem()), io.size())) == 0)
            << n;
      }
      if (v == Variant::whole) {
        EXPECT_EQ(50u, located);
      }
      obj->release();
    }
  }
}

// A copy into the library's default style keeps every packet of every
// stream, and reads back long-GOP.
TEST(MxfAvcLongGopFfmpegTest, CopyKeepsEveryPacket) {
  using namespace mxfavclgopffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  for (Source const& s : kSources) {
    SCOPED_TRACE(s.name);
    std::string const path = make(dir, s);
    ASSERT_FALSE(path.empty());
    std::string const out = dir / (std::string("copy-") + s.name);
    // An empty answer means the copy succeeded; any other text shows up in the failure.
    ASSERT_EQ("", mxfwritee2e::copyMovie(path, out, "generic"));
    std::string const want = packetHashes(path);
    // Each packet adds one line, so this proves there are 50 of them. Without it, two empty lists
    // would compare equal and the next check would pass.
    EXPECT_EQ(50u, vxtest::countOf(want, "\n"));
    EXPECT_EQ(want, packetHashes(out));
    OpResult result;
    MediaObj* obj = MediaObj::openReader(out.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, obj);
    result.discard();
    // Equal packets do not show that the copy is described correctly, so the library must also
    // recognise its own output as long-GOP.
    EXPECT_EQ(sequenceLongGop, obj->getTrack(0u)->getClip(0)->getSequenceCoding());
    obj->release();
  }
}
