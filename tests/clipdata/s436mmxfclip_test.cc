// 436M ANC data in a real MXF clip, written by the library's MXF writer:
// the frame-data service reads the track with its KLV transport (element
// key, length and the fill after it), turns the line elements into
// neutral packets, rewrites them in place keeping every sample whole, and
// another tool still reads the file. A clip whose only "video" is that
// data track has no picture for the direct road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ancmxfmovie.h"
#include "clipdata/clipdataaccess.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "clipfile/clipfile.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

// The essence items of the file's 436M ANC track: each element item's
// value length and the item after it, walked as key, BER length, value.
struct ItemWalk {
  bool whole = true;
  unsigned elements = 0;
};
ItemWalk walkItems(std::string const& bytes) {
  ItemWalk w;
  size_t at = 0;
  while (at + 17 <= bytes.size()) {
    if (bytes.compare(at, 4, "\x06\x0e\x2b\x34", 4) != 0) {
      w.whole = false;
      break;
    }
    unsigned char const b = static_cast<unsigned char>(bytes[at + 16]);
    unsigned long long length = b;
    size_t head = 17;
    if (b & 0x80) {
      unsigned const n = b & 0x7F;
      if (n > 8 || at + 17 + n > bytes.size()) {
        w.whole = false;
        break;
      }
      length = 0;
      for (unsigned i = 0; i < n; ++i) length = length << 8 | static_cast<unsigned char>(bytes[at + 17 + i]);
      head += n;
    }
    if (bytes.compare(at + 12, 4, "\x17\x01\x02\x01", 4) == 0) ++w.elements;
    at += head + length;
  }
  if (at != bytes.size()) w.whole = false;
  return w;
}

// The data packets ffprobe lists for the file's data stream, in order:
// each 436M element's value as the demuxer hands it on.
std::vector<std::string> probedElements(std::string const& path) {
  std::string const dump =
      vxtest::run("ffprobe -v error -select_streams d -show_packets -show_data " + path + " 2>&1");
  std::vector<std::string> out;
  bool inData = false;
  size_t pos = 0;
  while (pos < dump.size()) {
    size_t nl = dump.find('\n', pos);
    if (nl == std::string::npos) nl = dump.size();
    std::string const line = dump.substr(pos, nl - pos);
    pos = nl + 1;
    if (line == "data=") {
      inData = true;
      out.emplace_back();
      continue;
    }
    // "00000000: 0002 0009 ...  ascii": eight groups of four hex digits.
    if (!inData || line.size() < 10 || line[8] != ':') {
      inData = false;
      continue;
    }
    std::string const hex = line.substr(10, 40);
    for (size_t i = 0; i + 1 < hex.size(); ++i) {
      if (hex[i] == ' ') continue;
      if (hex[i + 1] == ' ') break;
      out.back() += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      ++i;
    }
  }
  return out;
}

TEST(S436mMxfClip, AncTrackEndToEnd) {
  ASSERT_TRUE(dataClips().ok);
  std::string const path = dataClips().dir + "/anc436.mxf";
  std::vector<std::string> samples;
  std::vector<LinePackets> written;
  for (unsigned f = 0; f < 3; ++f) {
    MxfBytes const a = packetOf(0x61, 0x01, 9, 0x20 + f), b = packetOf(0x41, 0x05, 1, f);
    samples.push_back(std::string("\x00\x02", 2) + ancLine(9, a) + ancLine(10, b));
    written.push_back({{9, a}, {10, b}});
  }
  ASSERT_EQ("", writeAncMovie(path, samples));
  std::string const probe =
      vxtest::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + path + " 2>&1");
  ASSERT_EQ(probe, "data\n");
  // Another tool reads the elements as written.
  EXPECT_EQ(probedElements(path), samples);

  // Extraction: every frame's line elements, in order.
  MxfBytes buf(4096, 0);
  unsigned size = static_cast<unsigned>(buf.size());
  OpResult r;
  ASSERT_EQ(ClipExtractFrameData(path.c_str(), vxPlrClipDataS436mAnc, 0, 0, 3, buf.data(), &size, &r), 0)
      << textOf(r);
  unsigned at = 0;
  for (unsigned f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    ASSERT_LT(at + 6, size);
    unsigned const frameSize = static_cast<unsigned>(buf[at + 2]) << 8 | buf[at + 3];
    unsigned space = 0;
    EXPECT_EQ(packetsOf(buf.data() + at, frameSize, &space), written[f]);
    EXPECT_GT(space, 0u);
    at += frameSize;
  }
  EXPECT_EQ(at, size);

  // Insertion of a longer element into frame 1: the sample keeps its
  // size, the file stays whole items, and reads back.
  std::string const before = vxtest::readFile(path);
  LinePackets const fresh = {{21, packetOf(0x61, 0x01, 30, 0x40)}, {22, packetOf(0x41, 0x07, 4, 1)},
                             {23, packetOf(0x45, 0x01, 2, 9)}};
  FrameBytes in = neutralFrame(fresh);
  size = static_cast<unsigned>(in.size());
  ASSERT_EQ(ClipInsertFrameData(path.c_str(), vxPlrClipDataS436mAnc, 0, 1, 1, in.data(), &size, &r), 0)
      << textOf(r);
  std::string const after = vxtest::readFile(path);
  EXPECT_EQ(after.size(), before.size());
  size = static_cast<unsigned>(buf.size());
  ASSERT_EQ(ClipExtractFrameData(path.c_str(), vxPlrClipDataS436mAnc, 0, 0, 3, buf.data(), &size, &r), 0)
      << textOf(r);
  unsigned space = 0;
  unsigned const first = static_cast<unsigned>(buf[2]) << 8 | buf[3];
  EXPECT_EQ(packetsOf(buf.data(), first, &space), written[0]);
  unsigned const second = static_cast<unsigned>(buf[first + 2]) << 8 | buf[first + 3];
  EXPECT_EQ(packetsOf(buf.data() + first, second, &space), fresh);
  EXPECT_EQ(packetsOf(buf.data() + first + second, size - first - second, &space), written[2]);
  // The whole file is still key, length, value items, from its start to
  // its end, and another tool reads every packet.
  ItemWalk const w = walkItems(after);
  EXPECT_TRUE(w.whole);
  EXPECT_EQ(w.elements, 3u);
  EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i " + path + " -map 0 -f null - 2>&1"), "");
  // ffprobe lists the frames' elements: the new one holds the lines
  // inserted, each packet byte for byte; the others are unchanged.
  std::string element("\x00\x03", 2);
  for (auto const& p : fresh) element += ancLine(p.first, p.second);
  EXPECT_EQ(probedElements(path), (std::vector<std::string>{samples[0], element, samples[2]}));

  // The direct road needs a picture track.
  MxfBytes tc(8, 0);
  size = 8;
  EXPECT_EQ(ClipExtractFrameData(path.c_str(), vxPlrClipDataTcRecord, 0, 0, 1, tc.data(), &size, &r), 6);
  EXPECT_NE(textOf(r).find("failed to find a video track for clip " + path + "\n"), std::string::npos);
}

}  // namespace
