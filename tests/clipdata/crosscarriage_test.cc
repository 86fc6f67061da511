// Packets moved between carriages: a neutral frame extracted from a 436M
// ANC track (packets with their checksum), a DNxHD frame, a DVCPRO HD frame
// and an MPEG-2 picture (packets without it) is inserted into every other
// carriage and extracted again. The packets come back byte for byte (DID,
// SDID, DC and the words; a 436M line holds the checksum too, and it is
// the packet's sum), the pictures decode as before and ffmpeg reads every
// file as it did before the edit (without a word, but for the timestamps
// of the MPEG-2 fixture).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ancmxfmovie.h"
#include "clipdata/clipdataaccess.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

struct Carriage {
  std::string name, path;
  VxPlrClipDataType type;
  bool picture;   // a video file whose pictures must not change
};

FrameBytes words(unsigned char did, unsigned char sdid, unsigned dc, unsigned seed) {
  FrameBytes p = {did, sdid, static_cast<unsigned char>(dc)};
  for (unsigned i = 0; i < dc; ++i) p.push_back(static_cast<unsigned char>(seed + 3 * i));
  return p;
}

// The packet without its checksum, when it has one.
FrameBytes bare(FrameBytes p) {
  if (p.size() == p[2] + 4u) p.pop_back();
  return p;
}

LinePackets bareAll(LinePackets packets) {
  for (auto& p : packets) p.second = bare(p.second);
  return packets;
}

struct CarriageRun {
  int code;
  unsigned size;
  std::string text;
};

CarriageRun access(bool extract, Carriage const& c, FrameBytes& buf) {
  unsigned size = static_cast<unsigned>(buf.size());
  OpResult r;
  int const code = extract ? ClipExtractFrameData(c.path.c_str(), c.type, 0, 0, 1, buf.data(), &size, &r)
                           : ClipInsertFrameData(c.path.c_str(), c.type, 0, 0, 1, buf.data(), &size, &r);
  return CarriageRun{code, size, textOf(r)};
}

// The four carriages, each carrying packets in its own form in frame 0.
std::vector<Carriage> const& carriages() {
  static std::vector<Carriage> const all = [] {
    std::vector<Carriage> out;
    DataClips const& d = dataClips();
    if (!d.ok) return out;
    auto make = [](std::string const& args) {
      return system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
    };
    std::string const dir = d.dir;
    // 436M: lines 9 and 10, each packet with its checksum.
    std::vector<std::string> samples;
    for (unsigned f = 0; f < 2; ++f)
      samples.push_back(std::string("\x00\x02", 2) + ancLine(9, packetOf(0x61, 0x01, 9, 0x20 + f)) +
                        ancLine(10, packetOf(0x41, 0x05, 1, 0x30 + f)));
    if (!writeAncMovie(dir + "/cross436.mxf", samples).empty()) return out;
    Carriage const s436{"436M", dir + "/cross436.mxf", vxPlrClipDataS436mAnc, false};
    Carriage const dnx{"DNxHD", dir + "/crossdnx.mov", vxPlrClipDataVanc, true};
    Carriage const dv{"DVCPRO HD", dir + "/crossdv.dv", vxPlrClipDataVanc, true};
    Carriage const mpeg{"MPEG-2", dir + "/cross328.mov", vxPlrClipDataVanc, true};
    if (!make("-f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -frames:v 1 -c:v dnxhd -b:v 120M "
              "-pix_fmt yuv422p -f mov " + dnx.path) ||
        !make("-f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 1 -c:v dvvideo -pix_fmt yuv422p -f dv " +
              dv.path))
      return out;
    vxtest::writeFile(mpeg.path, vxtest::readFile(d.s328));
    // DNxHD and DV frames get packets of their own through the library.
    for (auto const& [c, packets] :
         {std::make_pair(dnx, LinePackets{{12, words(0x62, 0x02, 6, 1)}, {13, words(0x43, 0x02, 0, 0)}}),
          std::make_pair(dv, LinePackets{{14, words(0x51, 0x51, 11, 7)}})}) {
      FrameBytes in = neutralFrame(packets);
      if (access(false, c, in).code != 0) return out;
    }
    return std::vector<Carriage>{s436, dnx, dv, mpeg};
  }();
  return all;
}

// What ffmpeg says reading every stream of a file, without the addresses
// it prints; with the frames' checksums when the file has pictures, so
// that one decode tells both.
std::string ffmpegSays(Carriage const& c) {
  std::string const said = vxtest::run("ffmpeg -nostdin -v error -i " + c.path + " -map 0 -f " +
                                       (c.picture ? "framemd5" : "null") + " - 2>&1");
  return std::regex_replace(said, std::regex("@ 0x[0-9a-f]+"), "@");
}

// ffmpeg's own words among them: the lines that are not checksums.
std::string wordsOf(std::string const& said) {
  std::string out;
  for (size_t pos = 0; pos < said.size();) {
    size_t nl = said.find('\n', pos);
    if (nl == std::string::npos) nl = said.size();
    std::string const line = said.substr(pos, nl - pos);
    if (!line.empty() && line[0] == '[') out += line + "\n";
    pos = nl + 1;
  }
  return out;
}

// Extracted packets of frame 0 of a carriage.
LinePackets packetsIn(Carriage const& c, FrameBytes* frame = nullptr) {
  FrameBytes buf(4096, 0);
  CarriageRun const run = access(true, c, buf);
  EXPECT_EQ(run.code, 0) << c.name << ": " << run.text;
  if (run.code != 0) return {};
  unsigned space = 0;
  if (frame) frame->assign(buf.begin(), buf.begin() + run.size);
  return packetsOf(buf.data(), run.size, &space);
}

TEST(CrossCarriage, PacketsMoveBetweenEveryPairOfCarriages) {
  std::vector<Carriage> const& all = carriages();
  ASSERT_EQ(all.size(), 4u);
  // Each source's packets, and the neutral frame they come in.
  std::vector<FrameBytes> frames(all.size());
  std::vector<LinePackets> sent(all.size());
  for (size_t s = 0; s < all.size(); ++s) {
    sent[s] = packetsIn(all[s], &frames[s]);
    ASSERT_FALSE(sent[s].empty()) << all[s].name;
  }
  // 436M hands packets with their checksum, the others without.
  for (auto const& p : sent[0]) EXPECT_EQ(p.second.size(), p.second[2] + 4u);
  for (size_t s = 1; s < all.size(); ++s)
    for (auto const& p : sent[s]) EXPECT_EQ(p.second.size(), p.second[2] + 3u) << all[s].name;

  // How each untouched file decodes and what ffmpeg says of it.
  std::vector<std::string> said(all.size());
  for (size_t t = 0; t < all.size(); ++t) said[t] = ffmpegSays(all[t]);
  unsigned pairs = 0, n = 0;
  for (size_t s = 0; s < all.size(); ++s) {
    for (size_t t = 0; t < all.size(); ++t) {
      if (s == t) continue;
      SCOPED_TRACE(all[s].name + " into " + all[t].name);
      Carriage target = all[t];
      target.path = copyOf(all[t].path, "cross" + std::to_string(n++) + all[t].path.substr(all[t].path.rfind('.')));
      std::string const before = vxtest::readFile(target.path);
      FrameBytes in = frames[s];
      CarriageRun const put = access(false, target, in);
      ASSERT_EQ(put.code, 0) << put.text;
      EXPECT_EQ(put.size, frames[s].size());
      LinePackets const back = packetsIn(target);
      EXPECT_EQ(bareAll(back), bareAll(sent[s]));
      if (target.type == vxPlrClipDataS436mAnc) {
        // Stored whole: the checksum is the sum of the packet's bytes.
        for (auto const& p : back) {
          ASSERT_EQ(p.second.size(), p.second[2] + 4u);
          unsigned sum = 0;
          for (size_t i = 0; i + 1 < p.second.size(); ++i) sum += p.second[i];
          EXPECT_EQ(p.second.back(), static_cast<unsigned char>(sum));
        }
      }
      EXPECT_EQ(vxtest::readFile(target.path).size(), before.size());
      // ffmpeg decodes the same pictures and says what it said before the
      // edit: nothing, but for the MPEG-2 movie, whose timestamps its muxer
      // finds out of order from the start.
      EXPECT_EQ(ffmpegSays(target), said[t]);
      if (all[t].name != "MPEG-2") {
        EXPECT_EQ(wordsOf(said[t]), "");
      }
      ++pairs;
    }
  }
  EXPECT_EQ(pairs, 12u);
}

// A packet whose byte count is neither DC + 3 nor DC + 4 is refused by
// every carriage, naming the counts it expected, and the frame is left
// as it was.
TEST(CrossCarriage, AMisCountedPacketIsRefusedEverywhere) {
  std::vector<Carriage> const& all = carriages();
  ASSERT_EQ(all.size(), 4u);
  unsigned n = 0;
  for (Carriage const& c : all) {
    SCOPED_TRACE(c.name);
    Carriage target = c;
    target.path = copyOf(c.path, "miscount" + std::to_string(n++) + c.path.substr(c.path.rfind('.')));
    std::string const before = vxtest::readFile(target.path);
    FrameBytes in = neutralFrame({{9, {0x61, 0x01, 0x04, 1, 2, 3}}});
    CarriageRun const put = access(false, target, in);
    EXPECT_EQ(put.code, 9);
    EXPECT_NE(put.text.find("anc packet of 6b, expected 7b, or 8b with its checksum (data count 4)\n"),
              std::string::npos)
        << put.text;
    EXPECT_EQ(vxtest::readFile(target.path), before);
  }
}

// A buffer too small for the next frame header or packet is answered with
// Buffer Too Small and the size wanted; growing the buffer to that size
// and calling again ends with the frames a large buffer gets at once.
TEST(CrossCarriage, TooSmallBuffersAskForTheSizeNeeded) {
  std::vector<Carriage> const& all = carriages();
  ASSERT_EQ(all.size(), 4u);
  unsigned const counts[] = {2, 1, 1, 2};
  for (size_t k = 0; k < all.size(); ++k) {
    Carriage const& c = all[k];
    SCOPED_TRACE(c.name);
    FrameBytes whole(4096, 0);
    unsigned size = static_cast<unsigned>(whole.size());
    OpResult r;
    ASSERT_EQ(ClipExtractFrameData(c.path.c_str(), c.type, 0, 0, counts[k], whole.data(), &size, &r), 0)
        << textOf(r);
    whole.resize(size);
    unsigned capacity = 1, calls = 0;
    std::vector<unsigned> asked;
    for (;;) {
      ASSERT_LT(++calls, 20u);
      FrameBytes buf(capacity, 0);
      size = capacity;
      int const code = ClipExtractFrameData(c.path.c_str(), c.type, 0, 0, counts[k], buf.data(), &size, &r);
      std::string const text = textOf(r);
      if (code == 0) {
        EXPECT_EQ(buf, whole);
        EXPECT_EQ(size, whole.size());
        break;
      }
      ASSERT_EQ(code, 1) << text;
      ASSERT_GT(size, capacity) << text;
      asked.push_back(size);
      capacity = size;
    }
    // The first answer is the frame header's 6 bytes.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], 6u);
  }
}

}  // namespace
