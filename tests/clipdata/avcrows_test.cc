// AVC frame data from every start frame, in buffers of exactly the bytes
// asked for, against what ffprobe and ffmpeg read from the same movies:
// libx264 pictures in QuickTime and MP4 with a timecode track, with and
// without B pictures, carrying A/53 captions (ffmpeg's -a53cc) and an AFD
// SEI message put before every picture's slices, a different code per
// coded picture so that a picture read out of display order shows.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "clipdata/clipdataaccess.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "mediatimecode.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

constexpr unsigned kFrames = 7;
// Valid AFD codes, one per coded picture.
constexpr unsigned char kAfdCodes[] = {8, 9, 10, 11, 13, 14, 15, 2};

// An SEI NAL unit holding one ATSC AFD message (ITU-T T.35, "DTG1").
std::string afdSei(unsigned char code) {
  std::string s("\x00\x00\x00\x01\x06\x04\x09\xB5\x00\x31\x44\x54\x47\x31\x41\xF0\x80", 17);
  s[15] = static_cast<char>(0xF0 | code);
  return s;
}

// An Annex B stream with an AFD message before the first slice of every
// access unit.
std::string withAfd(std::string const& es) {
  std::string out;
  size_t copied = 0;
  unsigned pictures = 0;
  bool sliceSeen = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    unsigned const type = static_cast<unsigned char>(es[i + 3]) & 0x1F;
    if (type == 9 || type == 7) sliceSeen = false;  // a new access unit
    if ((type == 1 || type == 5) && !sliceSeen) {
      size_t const at = i > 0 && es[i - 1] == 0 ? i - 1 : i;
      out.append(es, copied, at - copied);
      out += afdSei(kAfdCodes[pictures++ % sizeof kAfdCodes]);
      copied = at;
      sliceSeen = true;
    } else if (type != 1 && type != 5) {
      sliceSeen = false;
    }
  }
  out.append(es, copied, std::string::npos);
  return out;
}

struct RowClip {
  std::string what, path;
  bool bframes;
};

// What ffprobe and ffmpeg read of a movie, frame by frame in display order.
struct Seen {
  std::vector<int> afd;           // -1: none
  std::string captions;           // ffmpeg's caption triples, 6 bytes a frame
  unsigned tcFrames = 0;          // the frames count of the stream's start timecode
  std::string tc;                 // the timecode tag
};

std::vector<RowClip> const& rowClips() {
  static std::unique_ptr<vxtest::TempDir> dir;
  static std::vector<RowClip> const clips = [] {
    std::vector<RowClip> out;
    if (!vxtest::haveFfmpeg()) return out;
    dir = std::make_unique<vxtest::TempDir>();
    auto make = [](std::string const& args) {
      return system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
    };
    std::string const d = dir->path();
    // Numbered captions in an MPEG-2 source that libx264 carries over.
    if (!make("-f lavfi -i testsrc=size=176x120:rate=30000/1001 -frames:v " + std::to_string(kFrames) +
              " -c:v mpeg2video -f mpeg2video " + d + "/src.m2v"))
      return out;
    vxtest::writeFile(d + "/cc.m2v", addBeforeSlicesOf(vxtest::readFile(d + "/src.m2v"), numberedGa94));
    for (bool bframes : {false, true}) {
      std::string const tag = bframes ? "bf2" : "bf0";
      std::string const raw = d + "/" + tag + ".h264";
      if (!make("-f mpegvideo -i " + d + "/cc.m2v -c:v libx264 -a53cc 1 -bf " + (bframes ? "2" : "0") +
                " -x264-params b-adapt=0:b-pyramid=0:scenecut=0:keyint=30 -f h264 " + raw))
        return out;
      vxtest::writeFile(d + "/" + tag + "_afd.h264", withAfd(vxtest::readFile(raw)));
      // The raw stream has no times: coded picture n of I P B B P B B is
      // shown at 0 3 1 2 6 4 5.
      std::string const times =
          bframes ? " -bsf:v 'setts=pts=DURATION*if(eq(N\\,0)\\,0\\,if(eq(mod(N-1\\,3)\\,0)\\,N+2\\,N-1)):dts=DURATION*(N-1)'"
                  : "";
      for (std::string const ext : {"mov", "mp4"}) {
        std::string const path = d + "/" + tag + "." + ext;
        std::string const tmcd = ext == "mp4" ? " -write_tmcd 1" : "";
        if (!make("-framerate 30000/1001 -f h264 -i " + d + "/" + tag + "_afd.h264 -c copy" + times +
                  " -timecode 01:00:00:00" + tmcd + " " + path))
          return out;
        out.push_back({tag + " " + ext, path, bframes});
      }
    }
    return out;
  }();
  return clips;
}

Seen seenBy(RowClip const& c) {
  Seen s;
  std::string const frames =
      vxtest::run("ffprobe -v error -select_streams v -show_frames " + c.path + " 2>&1");
  std::regex const frame("\\[FRAME\\]([\\s\\S]*?)\\[/FRAME\\]");
  std::regex const afd("active_format=(\\d+)");
  for (auto it = std::sregex_iterator(frames.begin(), frames.end(), frame); it != std::sregex_iterator(); ++it) {
    std::string const body = (*it)[1];
    std::smatch m;
    s.afd.push_back(std::regex_search(body, m, afd) ? std::stoi(m[1]) : -1);
  }
  s.captions = subccDump(c.path);
  s.tc = vxtest::run("ffprobe -v error -select_streams v -show_entries stream_tags=timecode -of csv=p=0 " + c.path +
                     " 2>&1");
  while (!s.tc.empty() && (s.tc.back() == '\n' || s.tc.back() == '\r')) s.tc.pop_back();
  return s;
}

struct Call {
  int code;
  unsigned size;
  std::string text;
};

Call extract(std::string const& clip, VxPlrClipDataType type, unsigned start, unsigned count,
             std::vector<unsigned char>& buf) {
  unsigned size = static_cast<unsigned>(buf.size());
  OpResult r;
  int const code = ClipExtractFrameData(clip.c_str(), type, 0, start, count, buf.data(), &size, &r);
  return Call{code, size, textOf(r)};
}

TEST(AvcRows, FfprobeSeesTheFixtures) {
  std::vector<RowClip> const& clips = rowClips();
  ASSERT_EQ(clips.size(), 4u);
  for (RowClip const& c : clips) {
    SCOPED_TRACE(c.what);
    Seen const s = seenBy(c);
    ASSERT_EQ(s.afd.size(), kFrames);
    ASSERT_EQ(s.captions.size(), kFrames * 6);
    EXPECT_EQ(s.tc, "01:00:00:00");
    std::string const types = vxtest::run("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 " +
                                          c.path);
    EXPECT_EQ(types.find('B') != std::string::npos, c.bframes) << types;
    // With B pictures the AFD codes come out of coded order.
    if (c.bframes) {
      EXPECT_EQ(s.afd[1], kAfdCodes[2]);
    }
  }
}

// Every start frame, every count to the end, buffers of exactly the bytes
// the frames take: timecode (the clip's, 01:00:00:00 from frame 0, as the
// stream's timecode tag says), A/53 caption records and AFD bytes, each
// equal to what ffmpeg and ffprobe read for the frames in display order.
TEST(AvcRows, EveryStartEveryCountExactBuffers) {
  std::vector<RowClip> const& clips = rowClips();
  ASSERT_EQ(clips.size(), 4u);
  struct TypeRow {
    VxPlrClipDataType type;
    unsigned size;  // bytes a frame
  } const types[] = {{vxPlrClipDataTimecode, 4},     {vxPlrClipDataUserBits, 4}, {vxPlrClipDataTimecodeUserBits, 8},
                     {vxPlrClipDataTcRecord, 8},     {vxPlrClipDataClipTimecode, 8}, {vxPlrClipDataCcA53, 7},
                     {vxPlrClipDataAfd, 1}};
  unsigned rows = 0;
  for (RowClip const& c : clips) {
    Seen const s = seenBy(c);
    ASSERT_EQ(s.afd.size(), kFrames);
    ASSERT_EQ(s.captions.size(), kFrames * 6);
    for (TypeRow const& t : types) {
      for (unsigned start = 0; start < kFrames; ++start) {
        for (unsigned count = 1; start + count <= kFrames; ++count) {
          SCOPED_TRACE(c.what + " type " + std::to_string(t.type) + " start " + std::to_string(start) + " count " +
                       std::to_string(count));
          std::vector<unsigned char> buf(count * t.size, 0xAB);
          Call const got = extract(c.path, t.type, start, count, buf);
          ++rows;
          ASSERT_EQ(got.code, 0) << got.text;
          ASSERT_EQ(got.size, count * t.size);
          for (unsigned i = 0; i < count; ++i) {
            unsigned const f = start + i;
            unsigned char* p = &buf[i * t.size];
            switch (t.type) {
              case vxPlrClipDataCcA53:
                EXPECT_EQ(p[0], 2) << f;
                EXPECT_EQ(std::string(reinterpret_cast<char const*>(p + 1), 6), s.captions.substr(6 * f, 6)) << f;
                break;
              case vxPlrClipDataAfd:
                // The byte is the code in bits 6..3 (bit 2: a 16:9 picture).
                EXPECT_EQ(p[0] >> 3, s.afd[f]) << f;
                break;
              case vxPlrClipDataUserBits: {
                VxTcData tc;
                tc.Zero();
                timecodeBufferIO(t.type, false, p, tc);
                EXPECT_EQ(tc.Userbits(), 0u) << f;
                break;
              }
              default: {
                VxTcData tc;
                tc.Zero();
                timecodeBufferIO(t.type, false, p, tc);
                EXPECT_EQ(tc.Hours(), 1u) << f;
                EXPECT_EQ(tc.Minutes(), 0u) << f;
                EXPECT_EQ(tc.Seconds(), 0u) << f;
                EXPECT_EQ(tc.Frames(), f) << f;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(rows, 4u * 7u * kFrames * (kFrames + 1) / 2);
}

// One byte short of the frames asked for: the fixed records are refused
// whole with the size wanted; a caption record or an AFD byte that does not
// fit stops the walk, reporting the bytes of the frames done plus those the
// next one wants.
TEST(AvcRows, OneByteShortAsksForTheSize) {
  std::vector<RowClip> const& clips = rowClips();
  ASSERT_EQ(clips.size(), 4u);
  RowClip const& c = clips[3];
  struct Case {
    VxPlrClipDataType type;
    unsigned size;
  } const cases[] = {{vxPlrClipDataTcRecord, 8}, {vxPlrClipDataTimecode, 4}, {vxPlrClipDataCcA53, 7}};
  for (Case const& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.type));
    std::vector<unsigned char> buf(5 * k.size - 1, 0xAB);
    Call const got = extract(c.path, k.type, 1, 5, buf);
    EXPECT_EQ(got.code, 1) << got.text;
    EXPECT_EQ(got.size, 5 * k.size);
  }
}

}  // namespace
