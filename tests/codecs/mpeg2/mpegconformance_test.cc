// The MPEG-2 video reader against ffprobe on streams made by ffmpeg: one
// table of streams (PAL and NTSC, 4:2:0 and 4:2:2, top and bottom field
// first and progressive, I-only and long GOP with B pictures, with and
// without sequence end codes, streams of nearly empty pictures), each read
// in order up to the length the movie reports, as a host does, and again by
// random jumps; every picture's offset, size, type, display and temporal
// order and key-frame flag, the length and the rate are ffprobe's. The
// streams run past the 60 pictures indexed at open, across many of the
// parser's 32 KiB reads (some pictures larger than one) and through several
// growths of the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/mpeg2/mpegmediafile.h"
#include "codecs_testutil.h"
#include "mediaagent.h"
#include "mpeges_testutil.h"
#include "vxtest.h"

namespace mpegconformance_test_detail {

// One picture as ffprobe sees it, in coded order.
struct Probed {
  unsigned long long pos = 0;
  unsigned size = 0;
  bool key = false;
  char type = '?';
  unsigned display = 0;   // its place in display order
};

struct Probe {
  std::vector<Probed> pictures;
  unsigned rateNum = 0, rateDen = 1;
  std::string pixFmt, fieldOrder;
  // coded[k]: the coded index of the picture shown at display position k.
  std::vector<unsigned> coded;
};

std::map<std::string, std::string> fieldsOf(std::string const& line) {
  std::map<std::string, std::string> f;
  std::stringstream s(line);
  for (std::string item; std::getline(s, item, '|');) {
    size_t eq = item.find('=');
    if (eq != std::string::npos) f.emplace(item.substr(0, eq), item.substr(eq + 1));
  }
  return f;
}

// ffprobe's packets (coded order) and decoded frames (display order) of a
// stream, matched by their file positions.
Probe probe(std::string const& path) {
  Probe p;
  std::map<unsigned long long, size_t> byPos;
  std::vector<std::pair<unsigned long long, char>> frames;
  for (std::string const& line : vxtest::linesOf(vxtest::run(
           "ffprobe -v error -show_streams -show_packets -show_frames "
           "-show_entries stream=r_frame_rate,pix_fmt,field_order:packet=pos,size,flags:frame=pkt_pos,pict_type "
           "-of compact '" + path + "'"))) {
    auto f = fieldsOf(line);
    if (line.rfind("packet|", 0) == 0) {
      Probed q;
      q.pos = std::stoull(f["pos"]);
      q.size = static_cast<unsigned>(std::stoul(f["size"]));
      q.key = f["flags"].find('K') != std::string::npos;
      byPos[q.pos] = p.pictures.size();
      p.pictures.push_back(q);
    } else if (line.rfind("frame|", 0) == 0) {
      frames.push_back({std::stoull(f["pkt_pos"]), f["pict_type"].empty() ? '?' : f["pict_type"][0]});
    } else if (line.rfind("stream|", 0) == 0) {
      std::string const rate = f["r_frame_rate"];
      size_t slash = rate.find('/');
      if (slash != std::string::npos) {
        p.rateNum = static_cast<unsigned>(std::stoul(rate.substr(0, slash)));
        p.rateDen = static_cast<unsigned>(std::stoul(rate.substr(slash + 1)));
      }
      p.pixFmt = f["pix_fmt"];
      p.fieldOrder = f["field_order"];
    }
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    auto it = byPos.find(frames[k].first);
    if (it == byPos.end()) continue;
    p.pictures[it->second].type = frames[k].second;
    p.pictures[it->second].display = static_cast<unsigned>(k);
    p.coded.push_back(static_cast<unsigned>(it->second));
  }
  return p;
}

class Movie : public codectest::OpenedMovie<MpegMediaObj> {
public:
  using OpenedMovie::OpenedMovie;
  MpegMediaClipDesc& clip() const { return obj_->getMpegTrack()->getMpegClip(); }
};

// What the library says of one picture, read through the clip and the
// movie's sample read.
struct Read {
  bool placed = false, read = false;
  OpResult result;
  unsigned long long offset = 0;
  unsigned size = 0;
  char type = '?';
  long long display = 0, temporal = 0;
  std::string bytes;
};

Read readPicture(Movie const& m, long long n) {
  Read r;
  MediaSampleInMovie where;
  r.placed = m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r.result);
  if (!r.placed) return r;
  r.offset = where.chunks[0].offset;
  r.size = where.chunks[0].size;
  r.type = "?IPB"[where.info.getEncoding() & 3];
  r.display = n + where.info.getDisplayOffset();
  r.temporal = where.info.getTemporalOffset();
  MediaIoBuf buf;
  OpResult read = m->vsRead(where, buf);
  r.read = read.success();
  read.discard();
  if (r.read) r.bytes.assign(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  return r;
}

// The failures of picture n's answer against ffprobe's (empty when none).
std::string compare(Read const& got, Probe const& want, std::string const& file, size_t n) {
  std::ostringstream out;
  Probed const& p = want.pictures[n];
  if (!got.placed || !got.read) return "not read";
  if (got.offset != p.pos || got.size != p.size)
    out << " at " << got.offset << "+" << got.size << " for " << p.pos << "+" << p.size;
  if (got.type != p.type) out << " type " << got.type << " for " << p.type;
  if ((got.type == 'I') != p.key) out << " key frame " << (got.type == 'I') << " for " << p.key;
  if (got.display != p.display) out << " display " << got.display << " for " << p.display;
  if (n < want.coded.size() && got.temporal != static_cast<long long>(want.coded[n]) - static_cast<long long>(n))
    out << " temporal " << got.temporal << " for " << static_cast<long long>(want.coded[n]) - static_cast<long long>(n);
  if (got.bytes != file.substr(p.pos, p.size)) out << " bytes differ";
  return out.str();
}

}  // namespace mpegconformance_test_detail

TEST(MpegConformance, FfmpegStreamsAgainstFfprobe) {
  using namespace mpegconformance_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const interlaced = "-flags +ilme+ildct -alternate_scan 1 ";
  // The sources end just after the pictures taken (one run of ffmpeg makes
  // every stream, and ends with its longest source).
  auto pal = [](char const* seconds) { return std::string("testsrc=size=720x576:rate=25:duration=") + seconds; };
  auto ntsc = [](char const* seconds) {
    return std::string("testsrc=size=720x480:rate=30000/1001:duration=") + seconds;
  };
  struct Row {
    char const* name;
    std::string input, options;
    unsigned frames;
    MediaVideoRate rate;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
    // The stream as written, then these many copies of it joined, each
    // followed by a sequence end code (0: ffmpeg's stream as it is).
    unsigned endCoded;
  };
  std::vector<Row> const rows = {
      {"pal420tff_lgop", pal("5"), interlaced + "-top 1 -g 12 -bf 2", 120, videoRate25, chroma420, scanInterlaced, 0},
      // Pictures of some 100 KB: most lie across two of the parser's reads.
      {"pal422bff_intra_end", pal("3.7"), interlaced + "-top 0 -g 1 -pix_fmt yuv422p -q:v 2", 90, videoRate25,
       chroma422, scanInterlaced, 1},
      {"ntsc420bff_lgop", ntsc("5.1"), interlaced + "-top 0 -g 15 -bf 2", 150, videoRate2997, chroma420,
       scanInterlaced, 0},
      {"ntsc422tff_lgop_joined", ntsc("3.6"), interlaced + "-top 1 -g 15 -bf 2 -pix_fmt yuv422p", 105, videoRate2997,
       chroma422, scanInterlaced, 2},
      {"p50_lgop_closed", "testsrc=size=640x360:rate=50:duration=3.1", "-g 12 -bf 2 -flags +cgop -sc_threshold 1000000000",
       149, videoRate50, chroma420, scanProgressive, 0},
      // Still black: pictures of a few bytes, which the length estimate
      // from the first ones' average size overshoots.
      {"still_pictures", "color=c=black:size=176x144:rate=25:duration=60.1", "-g 600 -bf 2", 1500, videoRate25,
       chroma420, scanProgressive, 0},
  };
  std::vector<mpegestest::Streams::Spec> specs;
  for (Row const& row : rows)
    specs.push_back({std::string(row.name) + ".m2v", row.input,
                     "-frames:v " + std::to_string(row.frames) + " -c:v mpeg2video " + row.options + " -f mpeg2video"});
  std::vector<std::string> const made = mpegestest::Streams::get().paths(specs);
  vxtest::TempDir dir;
  for (size_t i = 0; i < rows.size(); ++i) {
    Row const& row = rows[i];
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(made[i].empty());
    std::string path = made[i];
    std::string bytes = vxtest::readFile(path);
    if (row.endCoded) {
      std::string const once = bytes + mpegestest::startCode(0xB7);
      bytes.clear();
      for (unsigned k = 0; k < row.endCoded; ++k) bytes += once;
      path = dir.file(std::string(row.name) + ".m2v", bytes);
    }
    Probe const want = probe(path);
    size_t const count = want.pictures.size();
    ASSERT_EQ(count, row.frames * std::max(1u, row.endCoded));
    ASSERT_EQ(want.coded.size(), count) << "ffprobe decodes every picture";
    EXPECT_EQ(want.pixFmt, row.chroma == chroma422 ? "yuv422p" : "yuv420p");
    EXPECT_EQ(want.fieldOrder == "progressive", row.scan == scanProgressive) << want.fieldOrder;

    // In order, up to the length as it stands after each picture.
    {
      OpResult r;
      Movie m(MpegMediaObj::openReader(codectest::openReadOnly(path), r));
      ASSERT_NE(m.get(), nullptr) << vxtest::textOf(r);
      EXPECT_EQ(m->getDesc().standard, row.rate);
      EXPECT_EQ(m.clip().getChroma(), row.chroma);
      EXPECT_EQ(m.clip().getVscan(), row.scan);
      FixedPoint<16u> const rate = FixedPoint<16u>(m.clip().getSampleRate()) / m.clip().getTicksPerSample();
      EXPECT_TRUE(CodecMediaUtil::nearRate(rate, FixedPoint<16u>(want.rateNum) / want.rateDen))
          << rate.doubleValue() << " for " << want.rateNum << "/" << want.rateDen;
      size_t n = 0;
      for (; n < m.clip().getLength(); ++n) {
        ASSERT_LT(n, count) << "the length passed the pictures";
        Read const got = readPicture(m, static_cast<long long>(n));
        std::string const wrong = compare(got, want, bytes, n);
        EXPECT_EQ(wrong, "") << "picture " << n;
        if (!wrong.empty()) break;
      }
      EXPECT_EQ(n, count) << "a host reading up to the length";
      EXPECT_EQ(m.clip().getLength(), count);
      EXPECT_EQ(m->getFrameLength(), count);
      m->getVersion();
      EXPECT_EQ(m.clip().getLength(), count);
      Read const past = readPicture(m, static_cast<long long>(count));
      EXPECT_FALSE(past.placed);
      EXPECT_TRUE(vxtest::contains(vxtest::textOf(past.result), "past the end")) << vxtest::textOf(past.result);
    }

    // By random jumps, past the end now and then: the same answers, and
    // the exact length once a walk has met the end.
    {
      OpResult r;
      Movie m(MpegMediaObj::openReader(codectest::openReadOnly(path), r));
      ASSERT_NE(m.get(), nullptr);
      std::mt19937 rng(static_cast<unsigned>(i) + 5);
      std::vector<size_t> order(count);
      for (size_t k = 0; k < count; ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), rng);
      order.resize(std::min<size_t>(count, 150));
      size_t wrongs = 0;
      for (size_t k = 0; k < order.size() && wrongs < 5; ++k) {
        if (k % 40 == 39) {
          EXPECT_FALSE(readPicture(m, static_cast<long long>(count + k)).placed);
        }
        std::string const wrong = compare(readPicture(m, static_cast<long long>(order[k])), want, bytes, order[k]);
        EXPECT_EQ(wrong, "") << "picture " << order[k] << ", jump " << k;
        if (!wrong.empty()) ++wrongs;
      }
      EXPECT_TRUE(m->getMpegTrack()->getMpegLookup()->endOfData());
      EXPECT_EQ(m.clip().getLength(), count);
    }
  }
}
