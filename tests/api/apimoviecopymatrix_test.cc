// The public API's copy matrix: small ffmpeg movies (H.264 in .mov and
// .mp4 with AAC and PCM, with and without B pictures, trimmed with -ss and
// -t at GOPs of 1 to 250, a late track, two and four PCM tracks, ProRes,
// DNxHD, DV, MPEG-2, 4:2:2 and 4:4:4 pictures, PCM of 32 to 96 kHz in 8,
// 16 and 24 bits and 1 to 6 channels at 23.976 to 59.94 Hz, intra-only
// H.264 of transport streams, MP4, MOV and raw streams) saved as a
// host saves them (VxMovie::saveCopy, as examples/moviecopy does) into MOV
// and MXF. Each copy has the source's streams and durations within a
// frame, decodes without a word, gives the source's pictures (framemd5)
// and sound (md5 of every channel) over what the source presents, and is
// within 1 % (plus 64 KiB) of the source's size; a copy into MXF opens in
// mediainfo with the source's picture format. A copy the MXF writer cannot
// take (ProRes pictures, AAC sound) is refused before anything is written,
// with a reason that names the essence, and leaves no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apimovierec_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"

namespace apimoviecopymatrix_test {

using namespace vxtest;

struct Row {
  char const* name;       // the source's file name
  std::string args;       // ffmpeg's inputs and options ("" with from: -c copy)
  char const* from;       // the row whose movie is cut (by cut), or null
  char const* cut;        // ffmpeg's options ahead of "-i from"
  char const* dest;       // "mov" or "mxf"
  char const* refused;    // a refusal whose reason names this essence, or null
  char const* knownFault; // the library's fault that keeps the row from passing
  bool sizeFault = false;  // the copy is larger than the source, a known fault of its writer
  // A cut of a movie with PCM: ffmpeg's cut keeps sound ahead of the edit
  // that nothing presents (the copy leaves it out, so it may be smaller),
  // and ffmpeg reads the source's last sound packet whole, past the edit's
  // end (the copy presents what the edit presents: the source's decoded
  // sound starts with the copy's, and is longer by less than a packet).
  bool cutPcm = false;
  // A cut whose copy presents the source's pictures for as long as the
  // source's edit, to the millisecond, where the edit starts inside a
  // picture or ends off the pictures' ends. An intra movie's copy leaves
  // out the picture its edit starts inside (a known limit): within a
  // frame.
  bool exactCut = false;
  // A cut copied into MXF: the copy starts at the key frame its first
  // shown pictures need, marked as precharge in the track's origin, which
  // ffmpeg does not take: it shows those pictures too. The copy's pictures
  // end with the source's and start at a key frame; its duration is the
  // longer by them.
  bool precharged = false;
  // A copy into MXF, which has no empty edits and no empty place in the
  // shown order of its pictures: of tracks that start late together (empty
  // edits ahead of their media), the copy starts with the media, every
  // picture and sample of it; of a cut that left a place of its shown
  // order empty (ffmpeg's -t inside a run of B pictures drops those shown
  // before the last P picture it keeps), the pictures after the gap are
  // shown a place earlier each. The movie is the shorter by the gaps.
  bool gapLeftOut = false;
};

std::string const kPictures = "-f lavfi -i testsrc=s=128x72:r=25 ";
std::string const kSine = "-f lavfi -i sine=r=48000 ";
std::string const kX264 = "-t 1.6 -c:v libx264 -g 12 -pix_fmt yuv420p ";
std::string const kMpeg2 = "-f lavfi -i testsrc=s=176x144:r=25 -t 3 -c:v mpeg2video -b:v 3M ";

std::string aacAt(unsigned rate) {
  return kPictures + "-f lavfi -i anoisesrc=r=" + std::to_string(rate) + ":a=0.3 " + kX264 +
         "-bf 2 -c:a aac -ac 2 -b:a 96k";
}
std::string pcmAt(unsigned rate, char const* codec) {
  return kPictures + "-f lavfi -i anoisesrc=r=" + std::to_string(rate) + ":a=0.3 -t 0.6 -c:v libx264 -g 12 " +
         "-pix_fmt yuv420p -c:a " + codec + " -ac 2";
}
std::string proresOf(unsigned profile) {
  return "-f lavfi -i testsrc=s=320x180:r=60000/1001 -t 0.1 -c:v prores_ks -profile:v " + std::to_string(profile) +
         (profile >= 4 ? " -pix_fmt yuva444p10le" : " -pix_fmt yuv422p10le");
}

// Text that generated rows point to, kept for the program's life.
char const* kept(std::string text) {
  static std::deque<std::string> texts;
  texts.push_back(std::move(text));
  return texts.back().c_str();
}

// Trims of every GOP: 3 s of x264 and PCM at GOPs of 1, 12, 50 and 250
// (longer than the movie), with and without B pictures, and x264's own
// GOP (250, with B pyramids), each cut at the head, in the middle and at
// the tail as "ffmpeg -ss/-t -c copy" cuts them; PCM of other rates,
// channels and sample sizes cut alike; one B picture at 29.97 Hz, and
// MPEG-2 at GOPs of 1, 12, 25 and 250, with and without B pictures, at
// 23.976, 25 and 59.94 Hz. A copy carries the pictures from the key frame
// before the edit and presents what the source's edit presents, to the
// last picture and sound sample, for as long.
std::vector<Row> trimRows() {
  struct Source {
    char const* name;
    std::string args;
  };
  std::string const pictures = kPictures + kSine + "-t 3 -c:v libx264 -pix_fmt yuv420p ";
  Source const sources[] = {
      {"g1.mov", pictures + "-g 1 -bf 0 -c:a pcm_s16le"},
      {"g12.mov", pictures + "-g 12 -bf 0 -c:a pcm_s16le"},
      {"g12b.mov", pictures + "-g 12 -bf 2 -c:a pcm_s16le"},
      {"g50.mov", pictures + "-g 50 -bf 0 -c:a pcm_s16le"},
      {"g50b.mov", pictures + "-g 50 -bf 2 -c:a pcm_s16le"},
      {"g250.mov", pictures + "-g 250 -bf 0 -c:a pcm_s16le"},
      {"g250b.mov", pictures + "-g 250 -bf 2 -c:a pcm_s16le"},
      {"x264.mov", pictures + "-c:a pcm_s16le"},
      {"x264.mp4", kPictures + "-t 3 -c:v libx264 -pix_fmt yuv420p"},
      {"pcm441x6.mov", kPictures + "-f lavfi -i sine=r=44100 -t 3 -c:v libx264 -pix_fmt yuv420p -g 50 -bf 2 -ac 6 "
                       "-c:a pcm_s24le"},
      {"pcm32be.mov", kPictures + "-f lavfi -i sine=r=32000 -t 3 -c:v libx264 -pix_fmt yuv420p -g 50 -bf 2 "
                      "-c:a pcm_s16be"},
      {"g25b1.mov", "-f lavfi -i testsrc=s=128x72:r=30000/1001 -t 3 -c:v libx264 -pix_fmt yuv420p -g 25 -bf 1"},
      // MPEG-2 as ffmpeg writes it ("m2v1", composition offsets also
      // without B pictures): a copy keeps the name, or players place the
      // pictures of an edit past the first one off by one.
      {"m2v-g1.mov", kMpeg2 + "-g 1 -bf 0"},
      {"m2v-g25b.mov", kMpeg2 + "-g 25 -bf 2"},
      {"m2v-g12.mov", "-f lavfi -i testsrc=s=176x144:r=24000/1001 -t 3 -c:v mpeg2video -b:v 3M -g 12 -bf 0 "
                      "-pix_fmt yuv422p"},
      {"m2v-g250b.mov", "-f lavfi -i testsrc=s=176x144:r=60000/1001 -t 3 -c:v mpeg2video -b:v 3M -g 250 -bf 2"},
  };
  char const* const cuts[][2] = {{"ss", "-ss 0.9"}, {"sst", "-ss 1.37 -t 1.1"}, {"t", "-t 2.24"}};
  std::vector<Row> rows;
  for (Source const& source : sources) {
    rows.push_back({source.name, source.args, nullptr, nullptr, "mov", nullptr, nullptr});
    bool const intra = source.args.find("-g 1 ") != std::string::npos;
    for (auto const& cut : cuts)
      rows.push_back({kept(std::string(cut[0]) + "-" + source.name), "", source.name, cut[1], "mov", nullptr,
                      nullptr, false, source.args.find("pcm_") != std::string::npos, !intra});
  }
  return rows;
}

// H.264 with several slices a picture, from a transport stream and a raw
// stream, into MOV: x264 starts some slices with 3-byte start codes, so a
// picture's size changes when its units are given 4-byte lengths and its
// parameter sets go into the description. Slices 1 to 8, GOPs of 1 to 250
// (longer than the movie), with and without B pictures.
std::vector<Row> slicedRows() {
  struct Sliced {
    char const* name;
    unsigned slices, gop, bframes;
  };
  Sliced const sliced[] = {
      {"sl2-g12-b0.ts", 2, 12, 0},   {"sl4-g50-b3.ts", 4, 50, 3},    {"sl8-g250-b3.ts", 8, 250, 3},
      {"sl4-g1-b0.ts", 4, 1, 0},     {"sl1-g12-b3.ts", 1, 12, 3},    {"sl4-g12-b3.h264", 4, 12, 3},
      {"sl8-g1-b0.h264", 8, 1, 0},   {"sl2-g250-b0.h264", 2, 250, 0}, {"sl8-g50-b3.h264", 8, 50, 3},
  };
  std::vector<Row> rows;
  for (Sliced const& s : sliced)
    rows.push_back({s.name,
                    std::string("-f lavfi -i testsrc=s=176x144:r=25:d=1.2 -c:v libx264 -profile:v ") +
                        (s.bframes ? "main" : "baseline") + " -pix_fmt yuv420p -g " + std::to_string(s.gop) +
                        " -bf " + std::to_string(s.bframes) + " -x264-params slices=" + std::to_string(s.slices),
                    nullptr, nullptr, "mov", nullptr, nullptr});
  return rows;
}

// PCM layouts into MXF: picture rates of 23.976 to 59.94 Hz (frames of
// 3,203.2 samples at 96 kHz and 29.97 Hz, a cadence of 5), sound of 32 to
// 96 kHz in 16 and 24 bits, 1, 2 and 6 channels; and 8-bit sound (WAV's
// unsigned, AIFF's signed), which the copy widens to 16 bits. Every sample
// of every channel, as ffmpeg decodes the source.
std::vector<Row> pcmLayoutRows() {
  struct Layout {
    char const* name;
    char const* rate;
    unsigned hz;
    char const* codec;
    unsigned channels;
    char const* seconds;
    char const* video;
  };
  Layout const layouts[] = {
      {"l2398-32k-s16x2.mov", "24000/1001", 32000, "pcm_s16le", 2, "0.9", "libx264 -bf 2"},
      {"l2398-96k-s24x6.mov", "24000/1001", 96000, "pcm_s24le", 6, "0.5", "mpeg2video -bf 2"},
      {"l25-441k-s24x1.mov", "25", 44100, "pcm_s24le", 1, "0.9", "libx264 -bf 0"},
      {"l25-882k-s16x6.mov", "25", 88200, "pcm_s16le", 6, "0.5", "mpeg2video -bf 0"},
      {"l2997-96k-s24x1.mov", "30000/1001", 96000, "pcm_s24le", 1, "1", "mpeg2video -bf 2"},
      {"l2997-96k-s16x2.mov", "30000/1001", 96000, "pcm_s16le", 2, "0.7", "libx264 -bf 2"},
      {"l2997-882k-s24x6.mov", "30000/1001", 88200, "pcm_s24le", 6, "0.5", "libx264 -bf 0"},
      {"l2997-48k-s24x2.mov", "30000/1001", 48000, "pcm_s24le", 2, "1", "mpeg2video -bf 2"},
      {"l50-32k-s24x6.mov", "50", 32000, "pcm_s24le", 6, "0.5", "libx264 -bf 3"},
      {"l50-96k-s16x1.mov", "50", 96000, "pcm_s16le", 1, "0.7", "mpeg2video -bf 2"},
      {"l5994-96k-s24x2.mov", "60000/1001", 96000, "pcm_s24le", 2, "0.6", "libx264 -bf 2"},
      {"l5994-441k-s16x6.mov", "60000/1001", 44100, "pcm_s16le", 6, "0.5", "mpeg2video -bf 0"},
      {"l5994-882k-s16x1.mov", "60000/1001", 88200, "pcm_s16le", 1, "0.9", "libx264 -bf 0"},
  };
  std::vector<Row> rows;
  for (Layout const& l : layouts)
    rows.push_back({l.name,
                    std::string("-f lavfi -i testsrc=s=128x72:r=") + l.rate + ":d=" + l.seconds +
                        " -f lavfi -i sine=r=" + std::to_string(l.hz) + ":d=" + l.seconds + " -ac " +
                        std::to_string(l.channels) + " -c:v " + l.video + " -g 12 -pix_fmt yuv420p -c:a " + l.codec,
                    nullptr, nullptr, "mxf", nullptr, nullptr});
  // 8-bit sound alone, kept small: its copy is twice its size, within the
  // matrix's 64 KiB.
  struct Narrow {
    char const* name;
    unsigned hz, channels;
    char const* seconds;
    char const* codec;
  };
  Narrow const narrow[] = {
      {"u8-32k-x1.wav", 32000, 1, "0.9", "pcm_u8"},   {"u8-48k-x6.wav", 48000, 6, "0.12", "pcm_u8"},
      {"u8-96k-x2.wav", 96000, 2, "0.2", "pcm_u8"},   {"u8-441k-x2.wav", 44100, 2, "0.4", "pcm_u8"},
      {"s8-48k-x2.aiff", 48000, 2, "0.3", "pcm_s8"},  {"s8-882k-x1.aiff", 88200, 1, "0.4", "pcm_s8"},
  };
  for (Narrow const& n : narrow)
    rows.push_back({n.name,
                    "-f lavfi -i anoisesrc=r=" + std::to_string(n.hz) + ":a=0.5:d=" + n.seconds + " -ac " +
                        std::to_string(n.channels) + " -c:a " + n.codec,
                    nullptr, nullptr, "mxf", nullptr, nullptr});
  return rows;
}

// Raw ADTS AAC of every rate ffmpeg writes, 1 to 6 channels in the
// layouts ADTS names (mono, stereo, 3.0, 4.0, 5.0, 5.1), into MOV and MP4:
// at low rates an AAC frame outlasts several pictures' shares of the
// movie's frames, which hold none of it. Every packet, and the duration
// the packets give.
std::vector<Row> adtsRows() {
  struct Adts {
    unsigned hz;
    unsigned channels;
    char const* dest;
  };
  Adts const adts[] = {
      {8000, 1, "mov"},  {8000, 6, "mp4"},  {11025, 2, "mov"}, {12000, 3, "mov"}, {16000, 4, "mov"},
      {22050, 5, "mp4"}, {24000, 6, "mov"}, {32000, 1, "mov"}, {44100, 2, "mov"}, {48000, 3, "mp4"},
      {64000, 4, "mov"}, {88200, 5, "mov"}, {96000, 6, "mov"}, {96000, 2, "mp4"},
  };
  char const* const layouts[] = {"", "mono", "stereo", "3.0", "4.0", "5.0", "5.1"};
  std::vector<Row> rows;
  for (Adts const& a : adts)
    rows.push_back({kept("adts-" + std::to_string(a.hz) + "x" + std::to_string(a.channels) + ".aac"),
                    "-f lavfi -i anoisesrc=r=" + std::to_string(a.hz) + ":a=0.3:d=1.3 -af aformat=channel_layouts=" +
                        layouts[a.channels] + " -c:a aac -f adts",
                    nullptr, nullptr, a.dest, nullptr, nullptr});
  return rows;
}

// The seconds a stream's packets last, from ffprobe's packet durations:
// a raw ADTS stream states no duration of its own (ffprobe estimates one
// from the bit rate).
double packetSeconds(std::string const& path) {
  double total = 0;
  for (std::string const& line : linesOf(run("ffprobe -v error -select_streams a:0 -show_entries "
                                             "packet=duration_time -of csv=p=0 '" + path + "' 2>&1")))
    if (!line.empty() && line != "N/A") total += std::stod(line);
  return total;
}

// The size and md5 of each sound packet of a movie, without ADTS headers
// (a raw stream's are taken off as MOV and MP4 hold the frames).
std::string rawAacPackets(std::string const& path, bool adts) {
  std::string out;
  for (std::string const& line :
       linesOf(run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c copy " +
                   (adts ? "-bsf:a aac_adtstoasc " : "") + "-f framemd5 - 2>&1")))
    if (!line.empty() && line[0] != '#') {
      // Fields 5 and 6 (a first packet's new extradata may follow them).
      std::vector<std::string> fields;
      std::stringstream parts(line);
      for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
      if (fields.size() >= 6) out += fields[4] + "," + fields[5] + "\n";
    }
  return out;
}

// MPEG-4 visual (Part 2) pictures into MXF: B-VOP runs of 0 to 3, GOPs of
// 1 to 250, the rates from 23.976 to 59.94 Hz, from MP4, from MOV with two
// PCM tracks and as raw streams; and cuts of them. A copy holds every VOP
// in the source's order with its display order in the index and the
// source's VOL (kept in the movie's esds) ahead of each I-VOP, so that it
// decodes as the source does, without a word from the decoder.
std::vector<Row> mpeg4Rows() {
  struct Source {
    char const* name;
    std::string args;
  };
  auto pictures = [](char const* rate, double seconds) {
    return "-f lavfi -i testsrc=s=128x72:r=" + std::string(rate) + " -t " + std::to_string(seconds) + " ";
  };
  auto vops = [](unsigned b, unsigned gop) {
    return "-c:v mpeg4 -bf " + std::to_string(b) + " -g " + std::to_string(gop) + " -b:v 1M ";
  };
  Source const sources[] = {
      {"m4v-b0g12.mp4", pictures("25", 1.6) + vops(0, 12)},
      {"m4v-b1g1.mp4", pictures("30000/1001", 1.0) + vops(1, 1)},
      {"m4v-b2g12.mp4", pictures("24000/1001", 1.6) + vops(2, 12)},
      {"m4v-b2g60.mp4", pictures("50", 1.6) + vops(2, 60)},
      {"m4v-b3g12.mp4", pictures("60000/1001", 1.2) + vops(3, 12)},
      {"m4v-b2g250.mp4", pictures("24", 3.0) + vops(2, 250)},
      {"m4v-b2g12-2pcm.mov", pictures("50", 1.6) + "-f lavfi -i sine=r=48000 -f lavfi -i sine=r=48000:f=500 " +
                                 "-map 0 -map 1 -map 2 -t 1.6 " + vops(2, 12) + "-c:a pcm_s16be"},
      {"m4v-b3g60.mov", pictures("30000/1001", 1.6) + vops(3, 60)},
      {"m4v-b2g12.m4v", pictures("25", 1.6) + vops(2, 12) + "-f m4v"},
      {"m4v-b3g250.m4v", pictures("60000/1001", 1.6) + vops(3, 250) + "-f m4v"},
      // A stream whose length, estimated from the bytes scanned, stays one
      // VOP short until the scan meets the end: the copy reads to the end.
      {"m4v-b2g12-4s.m4v", "-f lavfi -i testsrc2=s=352x288:r=25 -t 4 -c:v mpeg4 -bf 2 -g 12 -f m4v"},
  };
  std::vector<Row> rows;
  for (Source const& source : sources) rows.push_back({source.name, source.args, nullptr, nullptr, "mxf", nullptr, nullptr});
  // Cuts of each GOP, as "ffmpeg -ss/-t -c copy" makes them: at a P-VOP,
  // inside a long GOP, and where the first shown pictures are B-VOPs
  // stored after their I-VOP.
  // ffmpeg's cut of m4v-b2g12.mp4 at 0.9 s starts its track with an empty
  // edit (60 ms) ahead of the I-VOP's, which the copy leaves out.
  char const* const cuts[][4] = {{"ss", "m4v-b2g12.mp4", "-ss 0.9", nullptr},
                                 {"sst", "m4v-b2g60.mp4", "-ss 0.5 -t 0.8", nullptr},
                                 {"ss", "m4v-b2g250.mp4", "-ss 1.37 -t 1.2", nullptr},
                                 {"ss", "m4v-b3g12.mp4", "-ss 0.4", nullptr},
                                 {"t", "m4v-b0g12.mp4", "-t 1.1", nullptr}};
  for (auto const& cut : cuts) {
    Row row{kept(std::string(cut[0]) + "-" + cut[1]), "", cut[1], cut[2], "mxf", nullptr, cut[3]};
    row.precharged = std::string(cut[0]) != "t";
    rows.push_back(row);
  }
  return rows;
}

// Trims of movies with PCM beside pictures of other codings and GOPs,
// copied into MOV and MXF: the cut keeps sound around the edit in whole
// chunks (a cut past a second keeps it from a second ahead), which the
// copy leaves out, its sound starting at the edit's in-point to the
// sample. Into MOV the cuts fall inside frames; into MXF, whose tracks
// start and end together, on frames. MXF refuses by that cause the cuts
// whose tracks do not: a long-GOP cut at its head that is not on a key
// frame starts its pictures at the key frame before the edit and its
// sound at the edit, and ffmpeg's "-t" keeps the sound to the end of the
// packet it ends in (its edit presents past the pictures' last).
std::vector<Row> pcmTrimRows() {
  struct Source {
    char const* name;
    std::string args;
    bool isShort;  // cut within its first second
    // Whether MXF takes the cuts on frames at the head (on a key frame, or
    // intra pictures) and at the tail (where the pictures the edit
    // presents end with the sound's last packet).
    bool headCopies, tailCopies;
  };
  Source const sources[] = {
      {"pt-x264.mov", kPictures + "-f lavfi -i anoisesrc=r=44100:a=0.3 -t 3 -c:v libx264 -pix_fmt yuv420p "
                      "-c:a pcm_s16be -ac 1 -movflags +faststart", false, false, false},
      {"pt-x264g12x6.mov", kPictures + "-f lavfi -i anoisesrc=r=48000:a=0.3 -t 3 -c:v libx264 -g 12 -bf 2 "
                           "-pix_fmt yuv420p -c:a pcm_s24le -ac 6", false, true, false},
      {"pt-x264g1.mov", kPictures + "-f lavfi -i anoisesrc=r=44100:a=0.3 -t 3 -c:v libx264 -g 1 -pix_fmt yuv420p "
                        "-c:a pcm_s16le -ac 2 -movflags +faststart", false, true, false},
      {"pt-mpeg2.mov", kPictures + "-f lavfi -i anoisesrc=r=48000:a=0.3 -t 3 -c:v mpeg2video -g 12 -bf 2 "
                       "-c:a pcm_s16le -ac 2 -movflags +faststart", false, false, true},
      {"pt-dv.mov", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i anoisesrc=r=48000:a=0.3 -t 1.2 -c:v dvvideo "
                    "-pix_fmt yuv420p -c:a pcm_s16le -ac 2", true, true, false},
      {"pt-dnxhd.mov", "-f lavfi -i testsrc=s=1280x720:r=25 -f lavfi -i anoisesrc=r=48000:a=0.3 -t 0.6 -c:v dnxhd "
                       "-b:v 90M -pix_fmt yuv422p -c:a pcm_s24le -ac 2", true, true, false},
  };
  struct Cut {
    char const* name;
    char const* inside;  // inside frames (25 Hz), for MOV
    char const* onFrames;  // on frames, for MXF
  };
  Cut const longCuts[] = {{"ss", "-ss 1.9", "-ss 1.92"}, {"sst", "-ss 0.46 -t 1.1", "-ss 0.48 -t 1.12"},
                          {"t", "-t 1.3", "-t 1.32"}};
  Cut const shortCuts[] = {{"ss", "-ss 0.22", "-ss 0.2"}, {"sst", "-ss 0.13 -t 0.3", "-ss 0.12 -t 0.32"},
                           {"t", "-t 0.37", "-t 0.36"}};
  std::vector<Row> rows;
  for (Source const& source : sources) {
    rows.push_back({source.name, source.args, nullptr, nullptr, "mov", nullptr, nullptr});
    for (Cut const& cut : source.isShort ? shortCuts : longCuts) {
      bool const head = cut.name[0] == 's', tail = std::string(cut.name) != "ss";
      bool const mpeg2 = std::string(source.name) == "pt-mpeg2.mov";
      rows.push_back({kept(std::string(cut.name) + "-" + source.name), "", source.name, cut.inside, "mov", nullptr,
                      mpeg2 && head ? "a copy of a trimmed MPEG-2 movie lacks its pictures before the key frame "
                                      "that follows its edit"
                                    : nullptr,
                      false, true});
      rows.push_back({kept(std::string(cut.name) + "f-" + source.name), "", source.name, cut.onFrames, "mxf",
                      (head && !source.headCopies) || (tail && !source.tailCopies) ? "requires tracks to be aligned"
                                                                                    : nullptr,
                      nullptr, false, true});
    }
  }
  return rows;
}

// Tracks that start with an empty edit, into MXF, which has none: ffmpeg's
// cuts of B-picture movies at a time between a key frame's decoding and its
// showing (the track's edit starts with the gap up to that key frame: 76 ms
// at 23.976 Hz, 50 ms at 25, less than half a picture at 29.97 and 59.94),
// and tracks made late with -itsoffset, alone and beside PCM as late. The
// copy leaves the gap out and starts with the media: the pictures from the
// key frame (those shown ahead of the edit marked as precharge) and every
// sound sample, at GOPs of 1 to 250 and x264's default, B runs of 0 to 3.
// Pictures that start after the sound beside them, and sound that starts at
// a cut's edit after its pictures' key frame, are refused by that cause,
// leaving no file. A cut of x264's B pyramids (-bf 8) whose end leaves
// places of its shown order empty keeps every picture in its order.
std::vector<Row> leadGapRows() {
  struct Source {
    char const* name;
    std::string args;
  };
  auto pictures = [](char const* rate, char const* seconds) {
    return std::string("-f lavfi -i testsrc=s=128x72:r=") + rate + " -t " + seconds + " ";
  };
  auto withPcm = [](char const* rate, char const* seconds, char const* codec) {
    return std::string("-f lavfi -i testsrc=s=128x72:r=") + rate + " -f lavfi -i sine=r=48000 -t " + seconds +
           " -c:a " + codec + " ";
  };
  Source const sources[] = {
      {"lg-m4v-b2g15-2398.mp4", pictures("24000/1001", "3") + "-c:v mpeg4 -bf 2 -g 15 -b:v 1M"},
      {"lg-m4v-b3g50-5994.mp4", pictures("60000/1001", "2") + "-c:v mpeg4 -bf 3 -g 50 -b:v 1M"},
      {"lg-m2v-b2g15-25.mp4", pictures("25", "3") + "-c:v mpeg2video -bf 2 -g 15 -b:v 3M"},
      {"lg-m2v-b2g12-2997.mp4", pictures("30000/1001", "2") + "-c:v mpeg2video -bf 2 -g 12 -b:v 3M"},
      {"lg-m2v-g1-25.mp4", pictures("25", "1.2") + "-c:v mpeg2video -g 1 -b:v 3M"},
      {"lg-avc-gdefault-5994.mp4", pictures("60000/1001", "2") + "-c:v libx264 -pix_fmt yuv420p"},
      {"lg-m2v-b2g12-pcm-2997.mov", withPcm("30000/1001", "2", "pcm_s24le") + "-c:v mpeg2video -bf 2 -g 12 -b:v 3M"},
      {"lg-m2v-b2g15-pcm-25.mov", withPcm("25", "2", "pcm_s16le") + "-c:v mpeg2video -bf 2 -g 15 -b:v 3M"},
      {"lg-avc-b3g50-pcm-25.mov", withPcm("25", "2", "pcm_s16le") + "-c:v libx264 -pix_fmt yuv420p -bf 3 -g 50"},
      {"lg-avc-b1g250-pcm-5994.mov", withPcm("60000/1001", "2", "pcm_s16le") + "-c:v libx264 -pix_fmt yuv420p "
                                                                              "-bf 1 -g 250"},
      {"lg-m4v-b0g1-pcm-5994.mov", withPcm("60000/1001", "1.5", "pcm_s24le") + "-c:v mpeg4 -bf 0 -g 1 -b:v 1M"},
      {"lg-m4v-b2g12-pcm-2997.mov", withPcm("30000/1001", "2", "pcm_s16le") + "-c:v mpeg4 -bf 2 -g 12 -b:v 1M"},
      {"lg-avc-b8g12-2398.mp4", "-f lavfi -i testsrc2=s=176x144:r=24000/1001 -t 4 -c:v libx264 -pix_fmt yuv420p "
                                "-g 12 -bf 8 -preset veryfast"},
  };
  // "-ss 0 -itsoffset" makes every track of the source late by as much
  // (a cut of the whole movie, with the one input offset); "-itsoffset"
  // alone makes the pictures late beside sound from 0 (sourceOf).
  enum Kind { cut, gap, refused };
  struct Case {
    char const* name;
    char const* from;
    char const* options;
    Kind kind;
  };
  Case const cases[] = {
      {"ss180-m4v-b2g15-2398.mp4", "lg-m4v-b2g15-2398.mp4", "-ss 1.80", cut},
      {"ss137-m4v-b2g15-2398.mp4", "lg-m4v-b2g15-2398.mp4", "-ss 1.37", cut},
      {"ss166-m4v-b3g50-5994.mp4", "lg-m4v-b3g50-5994.mp4", "-ss 1.66", cut},
      {"ss09-m4v-b3g50-5994.mp4", "lg-m4v-b3g50-5994.mp4", "-ss 0.9", cut},
      {"ss175-m2v-b2g15-25.mp4", "lg-m2v-b2g15-25.mp4", "-ss 1.75", cut},
      {"ss12-m2v-b2g15-25.mp4", "lg-m2v-b2g15-25.mp4", "-ss 1.2", cut},
      {"ss119-m2v-b2g12-2997.mp4", "lg-m2v-b2g12-2997.mp4", "-ss 1.19", cut},
      {"late03-m2v-b2g12-2997.mp4", "lg-m2v-b2g12-2997.mp4", "-ss 0 -itsoffset 0.3", gap},
      {"late04-m2v-g1-25.mp4", "lg-m2v-g1-25.mp4", "-ss 0 -itsoffset 0.4", gap},
      {"late03-avc-gdefault-5994.mp4", "lg-avc-gdefault-5994.mp4", "-ss 0 -itsoffset 0.3", gap},
      {"late03-m2v-b2g12-pcm-2997.mov", "lg-m2v-b2g12-pcm-2997.mov", "-ss 0 -itsoffset 0.3", gap},
      {"late03-avc-b3g50-pcm-25.mov", "lg-avc-b3g50-pcm-25.mov", "-ss 0 -itsoffset 0.3", gap},
      {"late03-avc-b1g250-pcm-5994.mov", "lg-avc-b1g250-pcm-5994.mov", "-ss 0 -itsoffset 0.3", gap},
      {"late03-m4v-b0g1-pcm-5994.mov", "lg-m4v-b0g1-pcm-5994.mov", "-ss 0 -itsoffset 0.3", gap},
      {"late02-m4v-b2g12-pcm-2997.mov", "lg-m4v-b2g12-pcm-2997.mov", "-ss 0 -itsoffset 0.2", gap},
      {"latepic-avc-gdefault-5994.mov", "lg-avc-gdefault-5994.mp4", "-itsoffset 0.4", refused},
      {"ss175-m2v-b2g15-pcm-25.mov", "lg-m2v-b2g15-pcm-25.mov", "-ss 1.75", refused},
      {"ss079-m4v-b2g12-pcm-2997.mov", "lg-m4v-b2g12-pcm-2997.mov", "-ss 0.79", refused},
      // Cuts whose last kept P picture is shown after B pictures the cut
      // dropped (two places empty at 1.75 s and 2.3 s), and one without.
      {"t175-avc-b8g12-2398.mp4", "lg-avc-b8g12-2398.mp4", "-t 1.75", gap},
      {"t23-avc-b8g12-2398.mp4", "lg-avc-b8g12-2398.mp4", "-t 2.3", gap},
      {"t12-avc-b8g12-2398.mp4", "lg-avc-b8g12-2398.mp4", "-t 1.2", gap},
  };
  std::vector<Row> rows;
  for (Source const& source : sources) rows.push_back({source.name, source.args, nullptr, nullptr, "mxf", nullptr, nullptr});
  for (Case const& c : cases) {
    Row row{c.name, "", c.from, c.options, "mxf", c.kind == refused ? "requires tracks to be aligned" : nullptr,
            nullptr};
    row.precharged = c.kind == cut;
    row.gapLeftOut = c.kind == gap;
    rows.push_back(row);
  }
  return rows;
}

std::vector<Row> const& rows() {
  static std::vector<Row> const all = {
      {"avc-aac.mp4", kPictures + kSine + kX264 + "-bf 0 -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr,
       nullptr},
      {"avcb-aac.mov", kPictures + kSine + kX264 + "-bf 2 -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr,
       nullptr},
      {"avc-pcm.mov", kPictures + kSine + kX264 + "-bf 0 -c:a pcm_s16le", nullptr, nullptr, "mov", nullptr,
       nullptr},
      {"avcb-pcm.mov", kPictures + kSine + kX264 + "-bf 2 -c:a pcm_s16le", nullptr, nullptr, "mov", nullptr,
       nullptr},
      // Copies of movies whose edits start after their first sample (a
      // trim at the head, a late track) carry the media ahead of the edit,
      // or the gap as an empty edit, in tables sized for what they list.
      {"trim-ss.mp4", "", "avc-aac.mp4", "-ss 0.9", "mov", nullptr, nullptr},
      {"trim-ssb.mov", "", "avcb-aac.mov", "-ss 0.9", "mov", nullptr, nullptr},
      {"trim-t.mov", "", "avcb-aac.mov", "-t 1.1", "mov", nullptr, nullptr},
      {"itsoffset.mov", "", "avc-pcm.mov", "-itsoffset 0.4", "mov", nullptr, nullptr},
      // AAC whose edit starts seconds into its media (a cut of a long GOP):
      // the copy starts a second before the edit, as other readers do, and
      // presents what the source presents.
      {"aac12.mov", "-f lavfi -i testsrc=s=128x72:r=25 -f lavfi -i sine=r=48000 -t 12 -c:v libx264 -g 250 -bf 2 "
       "-pix_fmt yuv420p -c:a aac -ac 6 -b:a 128k", nullptr, nullptr, "mov", nullptr, nullptr},
      {"far5-aac12.mp4", "", "aac12.mov", "-ss 5 -t 4", "mov", nullptr, nullptr},
      {"far9-aac12.mov", "", "aac12.mov", "-ss 9.5", "mov", nullptr, nullptr},
      // Late AAC (a gap off the pictures' frames, at 44.1 kHz, and a late
      // trimmed movie): every packet and the sound reach the copy, its gap
      // within half a picture.
      {"late-aac.mov", "-f lavfi -i testsrc=s=128x72:r=25 -itsoffset 0.5 -f lavfi -i sine=r=44100 -t 3 -c:v libx264 "
       "-g 12 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 64k", nullptr, nullptr, "mov", nullptr, nullptr},
      {"late-far5-aac12.mp4", "", "aac12.mov", "-ss 5 -itsoffset 0.6", "mov", nullptr, nullptr},
      // Late pictures cut so that the sound's edit, rounded down to the
      // movie's milliseconds, stops 16 samples before its media ends: the
      // copy presents the sound to the media's end, as ffmpeg decodes the
      // source. Late PCM into MXF, whose tracks run from one frame, is
      // refused by name.
      {"latepic-m2v.mov", "-itsoffset 0.2 -f lavfi -i testsrc=s=128x72:r=30000/1001 -f lavfi -i sine=r=48000 -t 3.3 "
       "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -ac 2", nullptr, nullptr, "mov", nullptr, nullptr},
      {"cut-latepic-m2v.mov", "", "latepic-m2v.mov", "-ss 0.66 -t 1.65", "mov", nullptr, nullptr},
      {"latesnd-m2v.mov", "-f lavfi -i testsrc=s=128x72:r=30000/1001 -itsoffset 0.2 -f lavfi -i sine=r=48000 -t 3.3 "
       "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -ac 2", nullptr, nullptr, "mxf", "requires tracks to be aligned",
       nullptr},
      {"cut-latesnd-m2v.mov", "", "latesnd-m2v.mov", "-t 1.65", "mxf", "requires tracks to be aligned", nullptr},
      {"prores.mov", kPictures + kSine + "-t 0.6 -c:v prores_ks -profile:v 0 -c:a pcm_s24le", nullptr, nullptr, "mov",
       nullptr, nullptr},
      {"dnxhd.mov", "-f lavfi -i testsrc=s=1280x720:r=25 -t 0.2 -c:v dnxhd -b:v 90M -pix_fmt yuv422p", nullptr,
       nullptr, "mov", nullptr, nullptr},
      {"dv.mov", "-f lavfi -i testsrc=s=720x576:r=25 " + kSine + "-t 0.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le",
       nullptr, nullptr, "mov", nullptr, nullptr},
      {"mpeg2.mov", kPictures + kSine + "-t 0.8 -c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", nullptr, nullptr, "mov",
       nullptr, nullptr},
      // MXF takes H.264 as a byte stream, long GOP (with and without B
      // pictures) and all intra.
      {"avc-pcm.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"avcb-pcm.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"avci-pcm.mov", kPictures + kSine + "-t 1.6 -c:v libx264 -g 1 -pix_fmt yuv420p -c:a pcm_s16le", nullptr,
       nullptr, "mxf", nullptr, nullptr},
      // Intra-only x264 of every wrapper that carries it, of the High,
      // High 10 and High 4:2:2 profiles: every picture an IDR, of sizes
      // that vary, which is ordinary H.264 and no AVC-Intra class (whose
      // frames have one size a class). The copy is ordinary H.264 too.
      {"intra-high-25.ts", "-f lavfi -i testsrc=s=128x72:r=25:d=0.6 -c:v libx264 -g 1 -profile:v high "
       "-pix_fmt yuv420p", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"intra-high-25.ts", "", nullptr, nullptr, "mov", nullptr, nullptr},
      {"intra-high10-2997.ts", "-f lavfi -i testsrc=s=128x72:r=30000/1001:d=0.6 -c:v libx264 -g 1 "
       "-profile:v high10 -pix_fmt yuv420p10le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"intra-high422-5994.ts", "-f lavfi -i testsrc=s=128x72:r=60000/1001:d=0.5 -c:v libx264 -g 1 "
       "-profile:v high422 -pix_fmt yuv422p10le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"intra-high422-50.h264", "-f lavfi -i testsrc=s=128x72:r=50:d=0.5 -c:v libx264 -g 1 -profile:v high422 "
       "-pix_fmt yuv422p", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"intra-high-5994.mp4", "-f lavfi -i testsrc=s=128x72:r=60000/1001:d=0.5 -c:v libx264 -g 1 "
       "-profile:v high -pix_fmt yuv420p", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"intra-high10-pcm-50.mov", "-f lavfi -i testsrc=s=128x72:r=50:d=0.6 -f lavfi -i sine=r=48000:d=0.6 -c:v "
       "libx264 -g 1 -profile:v high10 -pix_fmt yuv420p10le -c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr,
       nullptr},
      {"intra-high422-pcm-2997.mov", "-f lavfi -i testsrc=s=128x72:r=30000/1001:d=0.6 -f lavfi -i sine=r=48000:d=0.6 "
       "-ac 2 -c:v libx264 -g 1 -profile:v high422 -pix_fmt yuv422p -c:a pcm_s24le", nullptr, nullptr, "mxf",
       nullptr, nullptr},
      // GOPs longer than the 30 frames the reader once looked at for the
      // GOP's layout, and one longer than the movie (x264's default of 250,
      // with its default B pictures): the copy's index keeps their order.
      {"avc-g31.mov", kPictures + kSine + "-t 1.6 -c:v libx264 -g 31 -bf 1 -pix_fmt yuv420p -c:a pcm_s16le", nullptr,
       nullptr, "mxf", nullptr, nullptr},
      {"avc-g250-50.mp4", "-f lavfi -i testsrc=s=128x72:r=50 -t 2 -c:v libx264 -g 250 -bf 3 -pix_fmt yuv420p",
       nullptr, nullptr, "mxf", nullptr, nullptr},
      {"avc-gdefault.mov", kPictures + kSine + "-t 1.6 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s24le", nullptr,
       nullptr, "mxf", nullptr, nullptr},
      {"avc-gdefault.mov", "", nullptr, nullptr, "mov", nullptr, nullptr},
      // A raw stream shorter than its GOP: its one GOP is long all the same.
      {"avc-g60.h264", kPictures + "-t 1.6 -c:v libx264 -g 60 -bf 2 -pix_fmt yuv420p", nullptr, nullptr, "mxf",
       nullptr, nullptr},
      // The picture rates whose frames hold no whole number of sound
      // samples, fractional lengths whose sound ends inside the last
      // picture's share (x264 + PCM: 23.976 Hz ends 1,810 samples into its
      // last frame of 2,002), and B pictures up to 3: every picture and
      // every sample reaches MOV and MXF.
      {"r2398-pcm.mov", "-f lavfi -i testsrc=s=128x72:r=24000/1001:d=4 -f lavfi -i sine=r=48000:d=4 -c:v libx264 "
       "-g 12 -bf 0 -pix_fmt yuv420p -c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"r2398-pcm.mov", "", nullptr, nullptr, "mov", nullptr, nullptr},
      {"r2997-pcm.mov", "-f lavfi -i testsrc=s=128x72:r=30000/1001:d=1.37 -f lavfi -i sine=r=44100:d=1.37 -c:v "
       "libx264 -bf 2 -pix_fmt yuv420p -c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"r2997-pcm.mov", "", nullptr, nullptr, "mov", nullptr, nullptr},
      // 44.1 kHz at 24 Hz: frames of 1,837 and 1,838 samples, no cadence
      // of the framework's; each element holds its own.
      {"r24-pcm441.mov", "-f lavfi -i testsrc=s=128x72:r=24:d=1.37 -f lavfi -i sine=r=44100:d=1.37 -c:v libx264 "
       "-bf 0 -pix_fmt yuv420p -c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"r2398-pcm441.mov", "-f lavfi -i testsrc=s=128x72:r=24000/1001:d=2.5 -f lavfi -i sine=r=44100:d=2.5 -c:v "
       "libx264 -bf 2 -pix_fmt yuv420p -c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"r25-pcm.mov", "-f lavfi -i testsrc=s=128x72:r=25:d=1.37 -f lavfi -i sine=r=48000:d=1.37 -c:v libx264 -bf 2 "
       "-pix_fmt yuv420p -c:a pcm_s16le", nullptr, nullptr, "mov", nullptr, nullptr},
      {"r25-pcm.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"r50-pcm.mov", "-f lavfi -i testsrc=s=128x72:r=50:d=2.5 -f lavfi -i sine=r=48000:d=2.5 -c:v libx264 -bf 3 "
       "-pix_fmt yuv420p -c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"r50-pcm.mov", "", nullptr, nullptr, "mov", nullptr, nullptr},
      {"r5994-pcm.mov", "-f lavfi -i testsrc=s=128x72:r=60000/1001:d=1.37 -f lavfi -i sine=r=48000:d=1.37 -c:v "
       "libx264 -bf 3 -g 30 -pix_fmt yuv420p -c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"r5994-pcm.mov", "", nullptr, nullptr, "mov", nullptr, nullptr},
      // AAC into MOV at the same rates: the clip's every frame, the short
      // last one too, and the source's presented duration in the edit.
      {"r2398-aac.mp4", "-f lavfi -i testsrc=s=128x72:r=24000/1001 -f lavfi -i sine=r=44100 -t 2.3 -c:v libx264 "
       "-bf 2 -pix_fmt yuv420p -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr, nullptr},
      {"r2997-aac.mp4", "-f lavfi -i testsrc=s=128x72:r=30000/1001 -f lavfi -i sine=r=48000 -t 1.37 -c:v libx264 "
       "-bf 0 -pix_fmt yuv420p -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr, nullptr},
      {"r50-aac.mov", "-f lavfi -i testsrc=s=128x72:r=50 -f lavfi -i sine=r=44100 -t 1 -c:v libx264 -bf 3 "
       "-pix_fmt yuv420p -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr, nullptr},
      {"r5994-aac.mp4", "-f lavfi -i testsrc=s=128x72:r=60000/1001 -f lavfi -i sine=r=48000 -t 3 -c:v libx264 "
       "-g 12 -pix_fmt yuv420p -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr, nullptr, true},
      // At 50 Hz some pictures' share of AAC holds no frame of it; a trim
      // of all-intra pictures starts the sound's edit inside its first
      // frame: the copy keeps that start, its length and every frame.
      {"avci50-aac.mp4", "-f lavfi -i testsrc=s=128x72:r=50 -f lavfi -i sine=r=48000 -t 1.6 -c:v libx264 -g 1 "
       "-pix_fmt yuv420p -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr, nullptr},
      {"trim-avci50-aac.mp4", "", "avci50-aac.mp4", "-ss 0.46 -t 0.95", "mov", nullptr, nullptr},
      // Sound that ends 30 ms before the pictures: its last AAC frame
      // presents less than half a picture's share.
      {"short-aac.mp4", "-f lavfi -i testsrc=s=128x72:r=25:d=1 -f lavfi -i sine=r=48000:d=0.97 -c:v libx264 "
       "-pix_fmt yuv420p -c:a aac -b:a 64k", nullptr, nullptr, "mov", nullptr, nullptr},
      // MXF has no ProRes mapping and no AAC wrapping that other readers
      // decode: those copies are refused, the whole movie with them.
      {"avc-aac.mp4", "", nullptr, nullptr, "mxf", "aac", nullptr},
      {"prores.mov", "", nullptr, nullptr, "mxf", "prores", nullptr},
      {"dnxhd.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"dv.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"mpeg2.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"aac.m4a", kSine + "-t 1.5 -c:a aac -b:a 64k", nullptr, nullptr, "mxf", "aac", nullptr},
      // AAC of every rate in both wrappers: ffmpeg describes 88.2 and 96 kHz
      // in .mov with a version 2 description of variable packets.
      {"aac32k.mov", aacAt(32000), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac32k.mp4", aacAt(32000), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac44k.mov", aacAt(44100), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac44k.mp4", aacAt(44100), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac48k.mov", aacAt(48000), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac48k.mp4", aacAt(48000), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac64k.mov", aacAt(64000), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac64k.mp4", aacAt(64000), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac88k.mov", aacAt(88200), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac88k.mp4", aacAt(88200), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac96k.mov", aacAt(96000), nullptr, nullptr, "mov", nullptr, nullptr},
      {"aac96k.mp4", aacAt(96000), nullptr, nullptr, "mov", nullptr, nullptr},
      // PCM above 65,535 Hz (version 2 "lpcm") and of 32 bits.
      {"pcm88k-s16.mov", pcmAt(88200, "pcm_s16le"), nullptr, nullptr, "mov", nullptr, nullptr},
      {"pcm96k-s24.mov", pcmAt(96000, "pcm_s24le"), nullptr, nullptr, "mov", nullptr, nullptr},
      {"pcm96k-s32.mov", pcmAt(96000, "pcm_s32le"), nullptr, nullptr, "mov", nullptr, nullptr},
      {"pcm192k-s24.mov", pcmAt(192000, "pcm_s24le"), nullptr, nullptr, "mov", nullptr, nullptr},
      {"pcm48k-s32.mov", pcmAt(48000, "pcm_s32le"), nullptr, nullptr, "mov", nullptr, nullptr},
      {"pcm96k-f32.mov", pcmAt(96000, "pcm_f32le"), nullptr, nullptr, "mov", "32-bit floating-point PCM (lpcm)",
       nullptr},
      // Every ProRes class keeps its own: prores_ks profiles 0 to 5.
      {"prores0.mov", proresOf(0), nullptr, nullptr, "mov", nullptr, nullptr},
      {"prores1.mov", proresOf(1), nullptr, nullptr, "mov", nullptr, nullptr},
      {"prores2.mov", proresOf(2), nullptr, nullptr, "mov", nullptr, nullptr},
      {"prores3.mov", proresOf(3), nullptr, nullptr, "mov", nullptr, nullptr},
      {"prores4.mov", proresOf(4), nullptr, nullptr, "mov", nullptr, nullptr},
      {"prores5.mov", proresOf(5), nullptr, nullptr, "mov", nullptr, nullptr},
      // Essences the library does not read are refused by name, and with
      // the wrapper they came in, into either destination.
      {"hevc.mov", kPictures + "-t 0.4 -c:v libx265 -x265-params log-level=error", nullptr, nullptr, "mov",
       "HEVC (h", nullptr},
      {"hevc.mp4", kPictures + "-t 0.4 -c:v libx265 -x265-params log-level=error", nullptr, nullptr, "mxf",
       "track 0 holds HEVC (hev1) pictures in its mov wrapper", nullptr},
      {"ac3.mp4", kPictures + kSine + kX264 + "-c:a ac3", nullptr, nullptr, "mov", "AC-3 (ac-3) sound", nullptr},
      {"ac3.mp4", "", nullptr, nullptr, "mxf", "track 1 holds AC-3 (ac-3) sound in its mov wrapper", nullptr},
      {"alac.mov", kSine + "-t 0.5 -c:a alac", nullptr, nullptr, "mov", "ALAC (alac) sound", nullptr},
      {"alac.m4a", kSine + "-t 0.5 -c:a alac", nullptr, nullptr, "mov", "track 0 holds ALAC (alac) sound in its mov",
       nullptr},
      {"mp3.mp4", kPictures + kSine + kX264 + "-c:a libmp3lame", nullptr, nullptr, "mov", "MP2/MP3 (mp4a) sound",
       nullptr},
      {"dnxhr.mov", "-f lavfi -i testsrc=s=256x144:r=25 -t 0.12 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p",
       nullptr, nullptr, "mxf", "DNxHR (AVdh) pictures", nullptr},
      // A destination that holds no track of a kind the source has.
      {"mpeg2.mov", "", nullptr, nullptr, "m2v", "track 1 holds pcm sound (pcm of ", nullptr},
      {"dnxhr-hq.mov", "-f lavfi -i testsrc=s=256x144:r=25 -t 0.12 -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p",
       nullptr, nullptr, "mov", "track 0 holds DNxHR (AVdh) pictures in its mov wrapper", nullptr},
      // Two and four PCM tracks, mono as broadcast lays them out: each
      // picture's sound lies in several of ffmpeg's interleaved chunks,
      // and MXF holds it in one element.
      {"mpeg2-pcm2.mov", kPictures + kSine + "-f lavfi -i sine=r=48000:f=500 -t 1.6 -map 0 -map 1 -map 2 "
       "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s24le", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"avc-pcm4.mov", "-f lavfi -i testsrc=s=128x72:r=30000/1001 " + kSine + "-f lavfi -i sine=r=48000:f=500 "
       "-f lavfi -i sine=r=48000:f=700 -f lavfi -i sine=r=48000:f=900 -map 0 -map 1 -map 2 -map 3 -map 4 " + kX264 +
       "-c:a pcm_s16le", nullptr, nullptr, "mxf", nullptr, nullptr},
      // The sampling comes from the stream (the SPS, the sequence
      // extension), not from a FourCC that names a family of streams; a
      // long-GOP stream of the IMX raster is no IMX.
      {"m2v422.mov", kPictures + "-t 0.6 -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2", nullptr, nullptr, "mov",
       nullptr, nullptr},
      {"m2v422.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"m2v608.mov", "-f lavfi -i testsrc=s=720x608:r=25 -t 0.2 -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 8M",
       nullptr, nullptr, "mov", nullptr, nullptr},
      {"avc444.mp4", kPictures + "-t 0.6 -c:v libx264 -g 12 -pix_fmt yuv444p", nullptr, nullptr, "mov", nullptr,
       nullptr},
      // ffmpeg tags 720-line and 1440-wide MPEG-2 by its rate and sampling
      // ("xd55", "xdv5", "xd51", "xdv7"): each is read as MPEG-2.
      {"xd55.mov", "-f lavfi -i testsrc=s=1280x720:r=25 -t 0.2 -c:v mpeg2video -pix_fmt yuv422p -g 12 -b:v 15M",
       nullptr, nullptr, "mov", nullptr, nullptr},
      {"xd55.mov", "", nullptr, nullptr, "mxf", nullptr, nullptr},
      {"xdv5.mov", "-f lavfi -i testsrc=s=1280x720:r=25 -t 0.2 -c:v mpeg2video -pix_fmt yuv420p -g 12 -b:v 15M",
       nullptr, nullptr, "mxf", nullptr, nullptr},
      {"xd51.mov", "-f lavfi -i testsrc=s=1280x720:r=30 -t 0.2 -c:v mpeg2video -pix_fmt yuv422p -g 12 -b:v 15M",
       nullptr, nullptr, "mov", nullptr, nullptr},
      {"xdv7.mov", "-f lavfi -i testsrc=s=1440x1080:r=25 -t 0.2 -c:v mpeg2video -pix_fmt yuv420p -g 12 -b:v 15M",
       nullptr, nullptr, "mov", nullptr, nullptr},
      {"avc422i.mp4", kPictures + "-t 0.4 -c:v libx264 -g 1 -pix_fmt yuv422p10le", nullptr, nullptr, "mov", nullptr,
       nullptr},
  };
  static std::vector<Row> const withTrims = [] {
    std::vector<Row> rows = all;
    for (Row const& r : trimRows()) rows.push_back(r);
    for (Row const& r : pcmLayoutRows()) rows.push_back(r);
    for (Row const& r : mpeg4Rows()) rows.push_back(r);
    for (Row const& r : pcmTrimRows()) rows.push_back(r);
    for (Row const& r : slicedRows()) rows.push_back(r);
    for (Row const& r : adtsRows()) rows.push_back(r);
    for (Row const& r : leadGapRows()) rows.push_back(r);
    return rows;
  }();
  return withTrims;
}

// The source of a row: made once per program, dated back so that it does
// not count as a recording that may still grow.
std::string sourceOf(Row const& row) {
  static TempDir dir;
  std::string const path = dir / row.name;
  if (fileExists(path)) return path;
  std::string command;
  if (row.from) {
    Row const* from = nullptr;
    for (Row const& r : rows())
      if (std::string(r.name) == row.from && !r.args.empty()) from = &r;
    if (!from) return "";
    std::string const source = sourceOf(*from);
    if (std::string(row.cut).rfind("-itsoffset", 0) == 0)
      command = "-f lavfi -i sine=r=48000:d=1.6 " + std::string(row.cut) + " -i '" + source +
                "' -map 1:v -map 0:a -c:v copy -c:a pcm_s16le";
    else
      command = std::string(row.cut) + " -i '" + source + "' -c copy";
  } else {
    command = row.args;
  }
  std::string const out = run("ffmpeg -nostdin -v error -y " + command + " '" + path + "' 2>&1");
  if (!fileExists(path)) {
    ADD_FAILURE() << row.name << ": " << out;
    return "";
  }
  run("touch -d '-1 hour' '" + path + "'");
  return path;
}

std::string probe(std::string const& path, std::string const& what) { return apitest::movieProbe(path, what); }

// The md5 of each decoded picture, and of all the decoded sound as 32-bit
// samples, of what the movie presents. Both commands only read the movie,
// so a source that several rows copy is decoded once (vxtest::run answers
// the same command on the same bytes again from the fixture cache).
std::string pictures(std::string const& path) {
  std::string out;
  for (std::string const& line :
       linesOf(run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v? -fps_mode passthrough -f framemd5 - 2>&1")))
    if (line.empty() || line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
  return out;
}
std::string sound(std::string const& path) {
  // Each track on its own: the tracks of a movie with several are
  // compared one for one, every channel of each.
  std::string out;
  size_t const tracks =
      linesOf(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + path + "' 2>&1"))
          .size();
  for (size_t t = 0; t < tracks; ++t)
    out += run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:" + std::to_string(t) +
               " -c:a pcm_s32le -f md5 - 2>/dev/null");
  return out;
}
// The decoded sound of the first sound stream itself, every channel, as
// interleaved 32-bit samples.
std::string soundBytes(std::string const& path) {
  return run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0? -c:a pcm_s32le -f s32le - 2>/dev/null");
}

// What ffprobe says of a movie, from one run: the kinds of its streams in
// order, a line each, and the durations of its first picture and sound
// streams and of the movie, which counts a late track's gap (0 where it
// gives none).
struct Probed {
  std::string kinds;
  double video = 0, sound = 0, movie = 0;
};
Probed probed(std::string const& path) {
  Probed p;
  bool seenVideo = false, seenSound = false;
  auto seconds = [](std::string const& d) { return d.empty() || d == "N/A" ? 0.0 : std::stod(d); };
  for (std::string const& line : linesOf(run("ffprobe -v error -show_entries stream=codec_type,duration:"
                                             "format=duration -of compact '" + path + "' 2>&1"))) {
    std::map<std::string, std::string> field;
    std::string section;
    std::stringstream parts(line);
    // The section's name first, then its fields (and the names of any
    // nested sections, such as a stream's side data).
    std::getline(parts, section, '|');
    for (std::string part; std::getline(parts, part, '|');)
      if (size_t const eq = part.find('='); eq != std::string::npos) field[part.substr(0, eq)] = part.substr(eq + 1);
    if (section == "format") {
      p.movie = seconds(field["duration"]);
    } else if (section == "stream") {
      std::string const& kind = field["codec_type"];
      p.kinds += (p.kinds.empty() ? "" : "\n") + kind;
      if (kind == "video" && !seenVideo) p.video = seconds(field["duration"]), seenVideo = true;
      if (kind == "audio" && !seenSound) p.sound = seconds(field["duration"]), seenSound = true;
    }
  }
  return p;
}

// The KAG size of each partition pack of an MXF file, in file order, from
// a walk over its top-level KLV packets; empty when a packet is cut off.
std::vector<unsigned> kagSizes(std::string const& bytes) {
  std::vector<unsigned> out;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  size_t at = 0;
  while (at + 17 <= bytes.size()) {
    size_t value = at + 17;
    unsigned long long length = byte(at + 16);
    if (length & 0x80) {
      unsigned const n = length & 0x7f;
      if (n == 0 || n > 8 || value + n > bytes.size()) return {};
      length = 0;
      for (unsigned i = 0; i < n; ++i) length = length << 8 | byte(value + i);
      value += n;
    }
    if (length > bytes.size() - value) return {};
    // A partition pack: 06 0e 2b 34 02 05 01 01 0d 01 02 01 01 (kind).
    if (bytes.compare(at, 13, std::string("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01", 13)) == 0 &&
        byte(at + 13) >= 2 && byte(at + 13) <= 4 && length >= 8)
      out.push_back(static_cast<unsigned>(byte(value + 4)) << 24 | byte(value + 5) << 16 | byte(value + 6) << 8 |
                    byte(value + 7));
    at = value + static_cast<size_t>(length);
  }
  return at == bytes.size() ? out : std::vector<unsigned>();
}

// The copy through the public API: "" or why it failed.
std::string saveCopy(std::string const& source, std::string const& copy) {
  VxMovie movie;
  if (movie.open(source.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr) !=
      vxMovieErrOk)
    return std::string("open: ") + movie.getLastErrorString();
  unsigned const save = movie.saveCopy(copy.c_str(), false, vxWrapEmbedded, nullptr);
  if (save == 0) return std::string("saveCopy: ") + movie.getLastErrorString();
  VxMovieErr status = vxMovieErrInProgress;
  if (!eventually([&] { return (status = movie.getSaveProgress(save, nullptr, nullptr)) != vxMovieErrInProgress; },
                  120000))
    return "the save did not end";
  std::string const why = status == vxMovieErrOk ? "" : std::string("save: ") + movie.getLastErrorString();
  movie.close();
  return why;
}

void PrintTo(Row const& row, std::ostream* out) { *out << row.name << " to " << row.dest; }

class ApiMovieCopyMatrix : public ::testing::TestWithParam<Row> {};

}  // namespace apimoviecopymatrix_test

using apimoviecopymatrix_test::ApiMovieCopyMatrix;

TEST_P(ApiMovieCopyMatrix, TheCopyPresentsWhatTheSourcePresents) {
  using namespace apimoviecopymatrix_test;
  Row const& row = GetParam();
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // VX_QT_KNOWN_FAULTS=1 runs the rows of known faults too, to see them mended.
  if (row.knownFault && !getenv("VX_QT_KNOWN_FAULTS")) GTEST_SKIP() << row.knownFault;
  Row const* made = &row;
  for (Row const& r : rows())
    if (std::string(r.name) == row.name && (!r.args.empty() || r.from)) made = &r;
  std::string const source = sourceOf(*made);
  ASSERT_FALSE(source.empty());
  TempDir dir;
  std::string const copy = dir / (std::string("copy.") + row.dest);
  std::string const failed = saveCopy(source, copy);
  if (row.refused) {
    EXPECT_NE("", failed) << row.name << ": copied into " << row.dest;
    EXPECT_NE(std::string::npos, failed.find(row.refused)) << failed;
    // The refusal is classed by what the user can change, and names what
    // it refuses: never as an unknown or internal fault, an unnamed
    // encoding or a file of no known kind.
    for (char const* vague : {"Unknown", "unknown", "Internal", "internal", "?encoding"})
      EXPECT_EQ(std::string::npos, failed.find(vague)) << failed;
    struct stat st;
    EXPECT_NE(0, ::stat(copy.c_str(), &st)) << "a file of " << st.st_size << " bytes left by the refusal";
    return;
  }
  ASSERT_EQ("", failed) << row.name << " to " << row.dest;
  Probed want = probed(source);
  Probed const got = probed(copy);
  bool const adts = probe(source, "-show_entries format=format_name") == "aac";
  if (adts) want.sound = want.movie = packetSeconds(source);
  EXPECT_EQ(want.kinds, got.kinds);
  double const frame = 0.04;
  if (want.video > 0 && !row.precharged) {
    EXPECT_NEAR(want.video, got.video, row.exactCut ? 0.001 : frame) << "v:0";
  }
  if (want.sound > 0) {
    EXPECT_NEAR(want.sound, got.sound, frame) << "a:0";
  }
  // A raw stream states no duration (its pictures are compared below).
  if (want.movie > 0 && !row.precharged && !row.gapLeftOut) {
    EXPECT_NEAR(want.movie, got.movie, frame) << "the movie's duration";
  }
  // AAC keeps every packet of the source and the duration its edit
  // presents, to the millisecond (PCM is held to its samples below).
  std::string const codec = probe(source, "-select_streams a:0 -show_entries stream=codec_name");
  if (codec == "aac") {
    EXPECT_NEAR(want.sound, got.sound, 0.001) << "a:0, exactly";
    std::string const count = "-select_streams a:0 -count_packets -show_entries stream=nb_read_packets";
    EXPECT_EQ(probe(source, count), probe(copy, count)) << "AAC packets";
    if (adts) {
      EXPECT_EQ(rawAacPackets(source, true), rawAacPackets(copy, false)) << "the ADTS stream's frames";
    }
  }
  EXPECT_EQ("", run("ffmpeg -nostdin -v error -i '" + copy + "' -f null - 2>&1")) << "a decode with a word";
  if (row.precharged) {
    std::string const theirs = pictures(source), ours = pictures(copy);
    ASSERT_GE(ours.size(), theirs.size()) << "the copy shows fewer pictures than the source";
    EXPECT_EQ(theirs, ours.substr(ours.size() - theirs.size())) << "the copy's pictures do not end with the source's";
    EXPECT_EQ("1", probe(copy, "-select_streams v:0 -read_intervals %+#1 -show_entries frame=key_frame"))
        << "the copy's first picture is no key frame";
  } else if (want.kinds.find("video") != std::string::npos) {
    // (A movie of sound alone has no pictures to compare.)
    EXPECT_EQ(pictures(source), pictures(copy));
  }
  if (row.cutPcm) {
    std::string const theirs = soundBytes(source), ours = soundBytes(copy);
    EXPECT_FALSE(ours.empty()) << "the copy has no sound";
    EXPECT_TRUE(theirs.compare(0, ours.size(), ours) == 0) << "the copy's sound is not the start of the source's";
    unsigned const channels = static_cast<unsigned>(
        std::stoul("0" + probe(source, "-select_streams a:0 -show_entries stream=channels")));
    EXPECT_EQ(channels, std::stoul("0" + probe(copy, "-select_streams a:0 -show_entries stream=channels")));
    EXPECT_LT(theirs.size() - std::min(theirs.size(), ours.size()), 1024u * 4 * std::max(channels, 1u))
        << "sound samples the copy lacks";
  } else {
    EXPECT_EQ(sound(source), sound(copy));
  }
  if (std::string(row.dest) == "mxf") {
    // The copy's keys lie on no grid: every partition pack says a KAG of 1.
    std::vector<unsigned> const kags = kagSizes(readFile(copy));
    EXPECT_GE(kags.size(), 2u) << "the walk over the copy's packets";
    for (unsigned kag : kags) EXPECT_EQ(1u, kag);
  }
  if (std::string(row.dest) == "mxf" && system("command -v mediainfo >/dev/null 2>&1") == 0) {
    EXPECT_EQ("MXF\n", run("mediainfo --Inform='General;%Format%' '" + copy + "' 2>&1"));
    // The DV descriptor gives its raster's layout (interlaced) whatever a
    // frame says: the scan is compared for the other pictures.
    std::string const inform = probe(source, "-select_streams v:0 -show_entries stream=codec_name") == "dvvideo"
                                   ? "Video;%Format%"
                                   : "Video;%Format% %ScanType%";
    EXPECT_EQ(run("mediainfo --Inform='" + inform + "' '" + source + "' 2>&1"),
              run("mediainfo --Inform='" + inform + "' '" + copy + "' 2>&1"));
  }
  double const size = static_cast<double>(readFile(source).size());
  double const copied = static_cast<double>(readFile(copy).size());
  RecordProperty("source_bytes", std::to_string(static_cast<long long>(size)));
  RecordProperty("copy_bytes", std::to_string(static_cast<long long>(copied)));
  // A row whose writer still makes copies larger than their media is
  // marked: VX_QT_KNOWN_FAULTS=1 checks the size of those rows too.
  if (row.cutPcm) {
    EXPECT_LE(copied, size * 1.01 + 65536) << "source " << size << " bytes, copy " << copied;
  } else if (!row.sizeFault || getenv("VX_QT_KNOWN_FAULTS")) {
    EXPECT_LE(std::fabs(copied - size), size * 0.01 + 65536) << "source " << size << " bytes, copy " << copied;
    // And about the size of ffmpeg's own copy into the same wrapper, where
    // ffmpeg makes one.
    std::string const theirs = dir / (std::string("ffmpeg.") + row.dest);
    run("ffmpeg -nostdin -v error -y -i '" + source + "' -map 0 -c copy '" + theirs + "' 2>&1");
    if (fileExists(theirs) && !readFile(theirs).empty()) {
      double const their = static_cast<double>(readFile(theirs).size());
      EXPECT_LE(std::fabs(copied - their), their * 0.01 + 65536) << "ffmpeg's copy " << their << " bytes, copy "
                                                                  << copied;
    }
  }
}

// Two copies of one transport stream in one process, each into MOV: the
// second reads the source as the first did, and holds every picture and
// every sound sample (several slices a picture, B pictures, MPEG audio the
// reader decodes to PCM).
TEST(ApiMovieCopySliced, TwoCopiesOfOneStreamInOneProcessAreWhole) {
  using namespace apimoviecopymatrix_test;
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  std::string const source = dir / "sl4-b3-mp2.ts";
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=176x144:r=25:d=1.2 -f lavfi -i sine=r=48000:d=1.2 "
      "-map 0:v -map 1:a -c:v libx264 -profile:v main -pix_fmt yuv420p -g 12 -bf 3 -x264-params slices=4 "
      "-c:a mp2 '" + source + "' 2>&1");
  ASSERT_TRUE(fileExists(source));
  run("touch -d '-1 hour' '" + source + "'");
  std::string const want = pictures(source);
  size_t const samples = soundBytes(source).size();
  ASSERT_NE("", want);
  ASSERT_NE(0u, samples);
  for (char const* name : {"first.mov", "second.mov"}) {
    std::string const copy = dir / name;
    ASSERT_EQ("", saveCopy(source, copy)) << name;
    EXPECT_EQ(want, pictures(copy)) << name;
    EXPECT_EQ(samples, soundBytes(copy).size()) << name;
    EXPECT_EQ("", run("ffmpeg -nostdin -v error -i '" + copy + "' -f null - 2>&1")) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, ApiMovieCopyMatrix, ::testing::ValuesIn(apimoviecopymatrix_test::rows()),
                         [](::testing::TestParamInfo<apimoviecopymatrix_test::Row> const& info) {
                           std::string name = std::string(info.param.name) + "_" + info.param.dest;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
