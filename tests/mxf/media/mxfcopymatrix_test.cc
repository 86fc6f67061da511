// Copies of ffmpeg's files in every writer style, each checked by the peer
// tools against its source: ffprobe's view of every stream (coding,
// profile, chroma, field order, channels, durations) and of the timecode,
// a clean decode by ffmpeg, mediainfo's operational pattern, wrapping and
// profiles, and the md5 of every stream's packets and of its decoded frames
// (AVC-Intra keeps x264's own parameter sets, D-10 sound the channels and
// sample width its source declares).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codecs/avc/avcibufhandler.h"
#include "mxf/lookups/mxflookup.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfcopymatrix_test {

using namespace mxfwritee2e;

// The sources: short, small where the essence allows; AVC-Intra and DNxHD
// have fixed rasters and D-10 its 720x608 frame. The MPEG-2 source is
// progressive long-GOP MPEG-2 at MP@HL with two sound tracks, as RDD 9
// holds it (at a low bit rate: the raster alone makes the level).
struct Source {
  char const* name;
  char const* args;
  // Why ffmpeg's decode of the source's pictures may differ from its decode
  // of the copy's, though their packets are the same; null: it may not.
  char const* picturesDecodeOtherwise = nullptr;
};

Source const kSources[] = {
    {"mpeg2",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -f lavfi -i "
     "sine=frequency=1000:sample_rate=48000 -t 1 -map 0 -map 1 -map 2 -c:v mpeg2video -pix_fmt yuv420p -b:v 4M "
     "-g 12 -bf 2 -c:a pcm_s16le -timecode 10:00:00:00 -f mxf"},
    {"d10_4",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -vf pad=720:608:0:32 "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
     "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -ac 4 -timecode 10:00:00:00 "
     "-f mxf_d10 -d10_channelcount 4"},
    {"d10_8",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -vf pad=720:608:0:32 "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
     "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -ac 8 -timecode 10:00:00:00 "
     "-f mxf_d10 -d10_channelcount 8"},
    {"dv",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -c:v dvvideo "
     "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -timecode 10:00:00:00 -f mxf"},
    {"dnxhd",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p "
     "-timecode 10:00:00:00 -f mxf"},
    {"avci50",
     "-f lavfi -i testsrc=size=1440x1080:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p10le "
     "-x264-params avcintra-class=50 -flags +ildct -threads 1 -timecode 10:00:00:00 -f mxf"},
    {"avci100",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv422p10le "
     "-x264-params avcintra-class=100 -flags +ildct -threads 1 -timecode 10:00:00:00 -f mxf"},
    {"avc",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v libx264 "
     "-pix_fmt yuv420p -g 25 -bf 2 -c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf",
     "ffmpeg's own file of AVC with B pictures carries no temporal offsets, and its decode loses a picture that "
     "the copy's (whose index carries them) keeps"},
    // ffmpeg's OP-1a needs a picture track: sound alone is OP-Atom.
    {"pcm", "-f lavfi -i sine=sample_rate=48000 -t 1 -c:a pcm_s24le -timecode 10:00:00:00 -f mxf_opatom"},
};

// "d10" asks for the evtr style itself, "evtr" for its low-latency form.
char const* const kStyles[] = {"generic", "lowLatency",     "rdd9",      "lowLatencyRdd9",         "rdd9Legacy",
                               "evtr",    "lowLatencyEvtr", "as02_2011", "lowLatencyAmberfinProxy", "d10"};

// The combinations a style cannot hold, and why ("*" stands for every
// source or style). Every other combination is copied and checked.
struct Skip {
  char const* style;
  char const* source;
  char const* why;
};

Skip const kSkips[] = {
    // D-10 files hold one IMX picture track and one AES3 sound track.
    {"evtr", "*", "D-10 holds IMX pictures with AES3 sound only"},
    {"lowLatencyEvtr", "*", "D-10 holds IMX pictures with AES3 sound only"},
    {"d10", "*", "D-10 holds IMX pictures with AES3 sound only"},
    // RDD 9 holds long-GOP MPEG-2 pictures with two to sixteen sound tracks.
    {"rdd9", "*", "RDD 9 holds MPEG-2 with 2 to 16 sound tracks only"},
    {"lowLatencyRdd9", "*", "RDD 9 holds MPEG-2 with 2 to 16 sound tracks only"},
    {"rdd9Legacy", "*", "RDD 9 holds MPEG-2 with 2 to 16 sound tracks only"},
    // D-10's AES3 sound stays AES3: only the D-10 styles keep it, the others
    // store PCM and refuse it rather than store AES3 words as samples.
    {"*", "d10_4", "AES3 sound is kept only in the D-10 styles"},
    {"*", "d10_8", "AES3 sound is kept only in the D-10 styles"},
};

// The style and source combinations each style does hold, over the skips.
bool holds(char const* style, char const* source) {
  std::string const st = style, so = source;
  if ((st == "evtr" || st == "lowLatencyEvtr" || st == "d10") && (so == "d10_4" || so == "d10_8")) return true;
  if ((st == "rdd9" || st == "lowLatencyRdd9" || st == "rdd9Legacy") && so == "mpeg2") return true;
  for (Skip const& k : kSkips)
    if ((std::string(k.style) == "*" || k.style == st) && (std::string(k.source) == "*" || k.source == so))
      return false;
  return true;
}

std::string sourcePath(char const* name) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path;
  for (Source const& s : kSources)
    if (std::string(s.name) == name) {
      std::string p = dir / (std::string(name) + ".mxf");
      if (vxtest::run("ffmpeg -v error -y " + std::string(s.args) + " '" + p + "' </dev/null 2>&1; echo $?") == "0\n")
        path = p;
    }
  made[name] = path;
  return path;
}

// ffprobe's view of each stream, one line each: coding, profile, chroma,
// field order, raster, channels, rate, sample width and duration; and of
// the file's timecode, from the same run.
struct Probe {
  std::vector<std::string> streams;
  std::string timecode;
};

Probe probe(std::string const& path) {
  static std::string const kTimecode = "tag:timecode=";
  Probe p;
  for (std::string const& line : vxtest::linesOf(vxtest::run(
           "ffprobe -v error -show_entries stream=codec_type,codec_name,profile,pix_fmt,field_order,width,height,"
           "channels,sample_rate,bits_per_raw_sample,duration:format_tags=timecode -of compact=p=0 '" +
           path + "' 2>&1")))
    if (line.rfind(kTimecode, 0) == 0)
      p.timecode = line.substr(kTimecode.size());
    else if (!line.empty())
      p.streams.push_back(line);
  return p;
}

std::vector<std::string> probeStreams(std::string const& path) { return probe(path).streams; }

// mediainfo's facts, "|" between fields: G, the operational pattern and
// whether the file is closed and complete; per picture stream V, format,
// profile, wrapping, chroma, scan type and order; per sound stream A,
// format, wrapping, channels and sample width.
std::vector<std::string> mediainfoFacts(std::string const& path) {
  char const* const kSections[] = {
      "General;G|%Format_Profile%|%Format_Settings%\\n",
      "Video;V|%Format%|%Format_Profile%|%Format_Settings_Wrapping%|%ChromaSubsampling%|%ScanType%|%ScanOrder%\\n",
      "Audio;A|%Format%|%Format_Settings_Wrapping%|%Channels%|%BitDepth%\\n",
  };
  std::vector<std::string> out;
  for (char const* section : kSections)
    for (std::string const& line :
         vxtest::linesOf(vxtest::run("mediainfo --Inform='" + std::string(section) + "' '" + path + "' 2>&1")))
      if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> fieldsOf(std::string const& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t bar = line.find('|', pos);
    out.push_back(line.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) return out;
    pos = bar + 1;
  }
}

// The stream lines of mediainfo's facts, the wrapping left out (the source's
// may be clip-wrapped); wrappings collects it.
std::vector<std::string> streamFacts(std::vector<std::string> const& facts, std::vector<std::string>* wrappings) {
  std::vector<std::string> out;
  for (std::string const& l : facts) {
    std::vector<std::string> f = fieldsOf(l);
    if (f[0] == "G") continue;
    size_t const wrap = f[0] == "V" ? 3 : 2;
    if (f.size() > wrap) {
      if (wrappings) wrappings->push_back(f[wrap]);
      f[wrap] = "";
    }
    std::string joined;
    for (std::string const& x : f) joined += x + "|";
    out.push_back(joined);
  }
  return out;
}

// The copy's mediainfo facts against the source's: an OP-1a file (a file
// written front to back keeps an open, incomplete header and closes in its
// footer), wrapped as wanted, with the source's formats, profiles, chroma,
// scan and sound layout. Returns what differs.
std::string compareMediainfo(std::vector<std::string> const& source, std::vector<std::string> const& copy,
                             char const* wrapping) {
  std::string diff;
  for (std::string const& l : copy) {
    std::vector<std::string> f = fieldsOf(l);
    if (f[0] == "G" && (f.size() < 2 || f[1] != "OP-1a")) diff += "pattern: " + l + "\n";
  }
  std::vector<std::string> wrappings;
  std::vector<std::string> const want = streamFacts(source, nullptr), got = streamFacts(copy, &wrappings);
  // mediainfo names no wrapping for some mappings (AVC's among them).
  for (std::string const& w : wrappings)
    if (wrapping && !w.empty() && w.find(wrapping) == std::string::npos) diff += "wrapping: " + w + "\n";
  if (want != got) {
    diff += "streams differ:\n";
    for (std::string const& w : want) diff += "  want " + w + "\n";
    for (std::string const& g : got) diff += "  got  " + g + "\n";
  }
  return diff;
}

// One row of the table: a source copied in a style.
struct Case {
  char const* style;
  char const* source;
};

void PrintTo(Case const& c, std::ostream* os) { *os << c.style << " <- " << c.source; }

std::vector<Case> cases() {
  std::vector<Case> out;
  for (char const* style : kStyles)
    for (Source const& s : kSources)
      if (holds(style, s.name)) out.push_back({style, s.name});
  return out;
}

// What the peer tools see of a file, or of the files that stand for it.
struct Facts {
  std::vector<std::string> streams, md5, info;
  std::vector<std::string> decoded;    // the md5 of each stream's decoded frames
  std::vector<std::string> timecodes;  // one per file
  std::string decode;                  // ffmpeg's messages
};

// ffmpeg's messages without the addresses of its objects.
std::string withoutAddresses(std::string text) {
  for (size_t at = text.find(" @ 0x"); at != std::string::npos; at = text.find(" @ 0x", at)) {
    size_t end = text.find(']', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return text;
}

// The stream type and hash of a streamhash line ("1,a,MD5=..." gives
// "a,MD5=..."), or "" for any other line.
std::string hashOf(std::string const& line) {
  size_t const at = line.find(",MD5=");
  return at != std::string::npos && line.find(' ') == std::string::npos ? line.substr(at - 1) : "";
}

// The facts of the files.
Facts factsOf(std::vector<std::string> const& files) {
  Facts f;
  for (std::string const& path : files) {
    Probe const probed = probe(path);
    std::vector<std::string> const& streams = probed.streams;
    // One ffmpeg run with two outputs, each a line per stream: the md5 of
    // every stream's packets, then of the frames ffmpeg decodes from each
    // (sound as 32-bit samples, exact for every width); its messages are
    // those of the decode.
    std::vector<std::string> hashes;
    for (std::string const& line : vxtest::linesOf(vxtest::run(
             "ffmpeg -v error -i '" + path + "' -map 0 -c copy -f streamhash -hash md5 - "
             "-map 0 -c:a pcm_s32le -f streamhash -hash md5 - 2>&1")))
      if (!hashOf(line).empty()) hashes.push_back(hashOf(line));
      else if (!line.empty()) f.decode += withoutAddresses(line) + "\n";
    size_t const copied = std::min(hashes.size(), streams.size());
    for (unsigned i = 0; i < streams.size(); ++i) {
      f.streams.push_back(streams[i]);
      f.md5.push_back(i < copied ? hashes[i] : "no packets");
    }
    f.decoded.insert(f.decoded.end(), hashes.begin() + static_cast<long>(copied), hashes.end());
    for (std::string const& line : mediainfoFacts(path)) f.info.push_back(line);
    f.timecodes.push_back(probed.timecode);
  }
  return f;
}

Source const& sourceNamed(char const* name) {
  for (Source const& s : kSources)
    if (std::string(s.name) == name) return s;
  return kSources[0];
}

Facts const& sourceFacts(char const* name) {
  static std::map<std::string, Facts> made;
  auto it = made.find(name);
  if (it == made.end()) it = made.emplace(name, factsOf({sourcePath(name)})).first;
  return it->second;
}

class MxfCopyMatrixTest : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

// Copies the file in the style, passing its start timecode on; the files
// whose streams stand for the source's streams in order (one for an
// embedded copy, one per track for an AS-02 bundle, whose version file
// refers to them).
std::string copyIn(char const* style, std::string const& in, std::string const& out,
                   std::vector<std::string>& files) {
  if (std::string(style) == "as02_2011") {
    std::string why = recordByRef(
        in, out, style, [&](unsigned t) { return byRefEssence(out, t); }, true);
    if (!why.empty()) return why;
    for (size_t t = 0; t < probeStreams(in).size(); ++t)
      files.push_back(byRefEssence(out, t));
    return "";
  }
  std::string why = copyMovie(in, out, style, containmentEmbedded, 0, true);
  if (why.empty()) files.push_back(out);
  return why;
}

TEST_P(MxfCopyMatrixTest, CopyKeepsEssenceAndDescription) {
  Case const& c = GetParam();
  std::string in = sourcePath(c.source);
  ASSERT_FALSE(in.empty()) << "ffmpeg could not make " << c.source;
  std::string out = dir / (std::string(c.source) + (std::string(c.style) == "as02_2011" ? "" : ".mxf"));
  std::vector<std::string> files;
  ASSERT_EQ("", copyIn(c.style, in, out, files));
  Facts const& want = sourceFacts(c.source);
  Facts const got = factsOf(files);
  // ffmpeg decodes the copy with no message its decode of the source does
  // not give (ffmpeg's own file of AVC with B pictures carries no temporal
  // offsets, so its decode complains of the timestamps; the copy's index
  // carries them and may decode cleanly).
  for (std::string const& line : vxtest::linesOf(got.decode))
    EXPECT_TRUE(vxtest::contains(want.decode, line)) << "the copy's decode says: " << line;
  for (std::string const& tc : got.timecodes) EXPECT_EQ(want.timecodes[0], tc) << "the start timecode";
  EXPECT_EQ(want.streams, got.streams);
  EXPECT_EQ(want.md5, got.md5) << "the packets of each stream";
  std::vector<std::string> wantDecoded = want.decoded, gotDecoded = got.decoded;
  if (char const* why = sourceNamed(c.source).picturesDecodeOtherwise)
    for (std::vector<std::string>* d : {&wantDecoded, &gotDecoded})
      for (std::string& h : *d)
        if (h.rfind("v,", 0) == 0) h = why;
  EXPECT_EQ(wantDecoded, gotDecoded) << "the decoded frames of each stream";
  // A movie of sound alone is clip-wrapped; an AS-02 essence file is
  // wrapped by its kind of essence; the other copies wrap frames.
  char const* const wrapping = std::string(c.style) == "as02_2011"                        ? nullptr
                               : vxtest::contains(want.streams[0], "codec_type=video") ? "Frame"
                                                                                       : "Clip";
  EXPECT_EQ("", compareMediainfo(want.info, got.info, wrapping));
}

INSTANTIATE_TEST_SUITE_P(Copies, MxfCopyMatrixTest, ::testing::ValuesIn(cases()),
                         [](::testing::TestParamInfo<Case> const& info) {
                           return std::string(info.param.style) + "_" + info.param.source;
                         });

// The parameter-set block in front of an AVC-Intra frame. x264's own (other
// scaling lists than the class's standard block) is what the reader finds
// in front of the first frame, and stays in every frame of a copy, whose
// packets are then the source's; the standard block (as ffmpeg's
// avcintra-class option has x264 write it) is left out, as this library
// writes AVC-Intra, and ffmpeg decodes such a copy with the standard block
// all the same. Either copy decodes to the source's pictures.
TEST(MxfCopyMatrixAvciTest, OwnParameterSetsAreKeptStandardOnesLeftOut) {
  forceMediaUtilLink();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* what;
    char const* classArgs;
    bool own;
  } const cases[] = {
      {"x264's own block", "-x264-params avcintra-class=100", true},
      {"the standard block", "-avcintra-class 100", false},
  };
  constexpr unsigned kDelimiter = 6, kBlock = 512, kWithBlock = 568832;
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const in = dir / (std::string(c.own ? "own" : "standard") + ".mxf");
    ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.08 -c:v libx264 "
                                 "-pix_fmt yuv422p10le " + std::string(c.classArgs) +
                                 " -flags +ildct -threads 1 -f mxf '" + in + "' </dev/null 2>&1; echo $?"));
    // The picture packets, back to back.
    auto packetsOf = [](std::string const& path) {
      return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -c copy -f data - 2>/dev/null");
    };
    std::string const packets = packetsOf(in);
    ASSERT_EQ(2 * kWithBlock, packets.size()) << "x264 writes the block in every frame";

    // The reader's handler holds the block of the first frame.
    OpResult opened;
    MediaObj* reader = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, opened);
    ASSERT_NE(nullptr, reader) << text(opened);
    auto* lookup = dynamic_cast<MxfMediaLookup*>(const_cast<MediaOffsetLookup*>(reader->getTrack(0u)->getClip(0)->getLookup()));
    AvciBufHandler* handler = lookup ? lookup->getAvciBufHandler() : nullptr;
    ASSERT_NE(nullptr, handler);
    ASSERT_NE(nullptr, handler->getEssenceBlock());
    EXPECT_TRUE(packets.substr(kDelimiter, kBlock) ==
                std::string(reinterpret_cast<char const*>(handler->getEssenceBlock()), kBlock))
        << "the block of the first frame";
    EXPECT_EQ(!c.own, handler->isEssenceBlockStandard());
    reader->release();

    std::string const out = dir / (std::string(c.own ? "own" : "standard") + "_copy.mxf");
    ASSERT_EQ("", copyMovie(in, out, "generic"));
    std::string const copied = packetsOf(out);
    EXPECT_EQ(2 * (c.own ? kWithBlock : kWithBlock - kBlock), copied.size());
    EXPECT_EQ(c.own, packets == copied) << "the packets";
    auto framesOf = [](std::string const& path) {
      return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - 2>&1");
    };
    EXPECT_EQ(framesOf(in), framesOf(out)) << "the decoded pictures";
  }
}

// D-10's AES3 sound in a style that stores PCM: refused with the reason,
// never stored as PCM samples (AES3 words read as samples are noise).
TEST(MxfCopyMatrixAes3Test, AesSoundOutsideTheD10StylesIsRefused) {
  forceMediaUtilLink();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string in = sourcePath("d10_4");
  ASSERT_FALSE(in.empty());
  vxtest::TempDir dir;
  for (char const* style : {"generic", "lowLatency", "rdd9"}) {
    SCOPED_TRACE(style);
    std::string const why = copyMovie(in, dir / (std::string(style) + ".mxf"), style);
    EXPECT_TRUE(vxtest::contains(why, "AES3 sound is kept only in the D-10 (evtr) styles")) << why;
  }
}

}  // namespace mxfcopymatrix_test


namespace mxfcopymatrix_test {

// Tracks of QuickTime and MP4 movies that an MXF file does not take as
// they are: AAC sound (no wrapping there that other readers decode) and
// AVC behind NAL length fields (MXF holds a byte stream; the copier frames
// it anew). Each is refused when the track is made, naming the essence,
// and leaves no file.
TEST(MxfCopyMatrixForeignTest, TracksTheWriterDoesNotTakeAreRefusedUnwritten) {
  forceMediaUtilLink();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    char const* name;
    char const* args;
    char const* why;
  } const cases[] = {
      {"aac.m4a", "-f lavfi -i sine=sample_rate=48000 -t 0.5 -c:a aac",
       "aac sound is not copied into MXF: its frames have no wrapping there that other readers decode"},
      {"avc.mov", "-f lavfi -i testsrc=size=128x72:rate=25 -t 0.4 -c:v libx264 -pix_fmt yuv420p -g 5",
       "avc with NAL length fields is stored in MXF as a byte stream only"},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const in = dir / c.name;
    ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y " + std::string(c.args) + " '" + in + "' </dev/null 2>&1; echo $?"));
    std::string const out = dir / (std::string(c.name) + ".mxf");
    std::string const why = copyMovie(in, out, "generic");
    EXPECT_TRUE(vxtest::contains(why, "createTrack: ")) << why;
    EXPECT_TRUE(vxtest::contains(why, c.why)) << why;
    EXPECT_FALSE(vxtest::fileExists(out)) << "a file left by the refusal";
  }
}

}  // namespace mxfcopymatrix_test
