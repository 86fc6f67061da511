// Files of every kind of media object the library reads, as the tests of
// this folder make them: by ffmpeg where it makes the format, by the
// library's writers otherwise (Rec. 601, HDCAM, 436M, VBI). Each row names
// the kind, how its file is made, the track read and how many samples a
// request takes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ancillary/s436mmediafile.h"
#include "codecs/common/vbiframeheader.h"
#include "ancillary/vbimediafile.h"
#include "copier/formatanchors.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace everykind {

// Requests per reader of a row (as many threads as a test runs).
inline unsigned const kReadsPerThread = 48;
// For frames of several hundred kilobytes: fewer, so the row stays quick.
inline unsigned const kLargeReadsPerThread = 12;

// Every format in the link, the headerless raw ones too.
struct LinkAll {
  LinkAll() {
    forceMediaUtilLink();
    forceLinkRec601MediaObj();
    forceLinkHdcamMediaObj();
  }
};

// A file ffmpeg makes: "ffmpeg -v error -y <arguments> <path>"; "" when it
// failed (its messages go to the test's output). A file made from generated
// sources alone is answered from the build's fixture cache (vxtest::run).
inline std::string byFfmpeg(std::string const& path, std::string const& arguments) {
  std::string const out =
      vxtest::run("ffmpeg -v error -y -nostdin " + arguments + " '" + path + "' 2>&1; echo $?");
  size_t const last = out.find_last_not_of('\n');
  size_t const line = last == std::string::npos ? 0 : out.find_last_of('\n', last) + 1;
  if (last != std::string::npos && out.compare(line, last + 1 - line, "0") == 0) return path;
  fprintf(stderr, "ffmpeg %s: %s", arguments.c_str(), out.c_str());
  return "";
}

// Bytes that differ from frame to frame and within each frame.
inline std::string patternFrame(unsigned size, unsigned n) {
  std::string s(size, '\0');
  uint32_t x = 0x9E3779B9u * (n + 1);
  for (unsigned i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A file the library's writer of type makes: one video track of param,
// prepared by setUp before its clip is made, then frames from frameOf
// (given the clip's fixed size and the frame number). "" on any failure,
// which the test's output names.
inline std::string byLibrary(std::string const& path, MediaFileType type, MediaClipParam const& param,
                             unsigned frames, std::function<bool(MediaTrackDesc&)> const& setUp,
                             std::function<std::string(unsigned, unsigned)> const& frameOf) {
  OpResult r;
  MediaObj* w = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, type, nullptr,
                                     BasicIOTypes::smStripe);
  std::string failed;
  if (!w) failed = "no writer: code " + std::to_string(r.getCode()) + " " + vxtest::textOf(r);
  MediaTrackDesc* track = w ? w->createTrack(param, r) : nullptr;
  if (w && !track) failed = "no track: " + vxtest::textOf(r);
  if (track && !setUp(*track)) failed = "track not set up";
  MediaClipDesc* clip = failed.empty() ? track->createClip(param, r) : nullptr;
  if (failed.empty() && !clip) failed = "no clip: " + vxtest::textOf(r);
  unsigned size = clip && clip->getLookup() ? clip->getLookup()->getFixedSize() : 0;
  if (clip && size == 0) failed = "no frame size";
  for (unsigned n = 0; n < frames && failed.empty(); ++n) {
    std::string frame = frameOf(size, n);
    MediaSampleInMovie where;
    MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), size);
    if (!track->addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, size)), where, r))
      failed = "frame " + std::to_string(n) + " not placed: " + vxtest::textOf(r);
    else if (OpResult written = w->vsWrite(where, buf); !written.success())
      failed = "frame " + std::to_string(n) + " not written: " + vxtest::textOf(written);
  }
  r.discard();
  if (w) w->release();
  MediaObj::flushAll(nullptr);
  EXPECT_EQ(failed, "") << path;
  return failed.empty() ? path : "";
}

inline bool noSetUp(MediaTrackDesc&) { return true; }

inline MediaClipParam videoParamOf(MediaFileType type, MediaEncodingType encoding, MediaVideoRate rate) {
  MediaClipParam p;
  p.initVideo(type, encoding, rate);
  return p;
}

inline void put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

// A 436M frame element of one VBI line (line 21, frame wrapping, 8-bit
// luma) whose payload tells the frame, padded with zeros to the slot.
inline std::string s436mFrame(unsigned size, unsigned n) {
  std::string payload = patternFrame(720, n);
  std::string s(16, '\0');
  put16(s, 0, 1);                                            // one line
  put16(s, 2, 21);                                           // its number
  s[4] = 2;                                                  // wrapping
  s[5] = 4;                                                  // coding
  put16(s, 6, static_cast<unsigned>(payload.size()));       // samples
  put16(s, 10, static_cast<unsigned>(payload.size()));      // array count (32 bits)
  put16(s, 14, 1);                                           // array element size (32 bits)
  s += payload;
  if (s.size() < size) s.resize(size, '\0');
  return s.substr(0, size);
}

// A VBI frame: the frame header of the clip's lines, then pattern bytes.
inline unsigned const kVbiMask = 0x3;

inline std::string vbiFrame(unsigned size, unsigned n) {
  VbiFrameHeader const h(2 * kVbiMask, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  std::string s(reinterpret_cast<char const*>(h.bytes()), VbiFrameHeader::kMaxHeaderBytes);
  s += patternFrame(size > s.size() ? size - static_cast<unsigned>(s.size()) : 0, n);
  return s.substr(0, size);
}

// One kind of media object: how its file is made and which track is read.
struct Row {
  char const* name;
  char const* file;
  std::function<std::string(std::string const&)> make;   // the file at path, or ""
  MediaDataType read;                                      // the track read
  unsigned count;                                          // samples per request
  unsigned reads;                                          // per thread
  // The stream the samples are placed in when it is not the file itself
  // (a transport stream's pictures lie in the demultiplexed video stream,
  // which starts where the program's streams start together): made from
  // the file's path, "" when it cannot be. Each sample read must then be
  // found in that stream, all at one distance from where they are placed.
  std::function<std::string(std::string const&)> placedIn = nullptr;
};

inline void PrintTo(Row const& row, std::ostream* out) { *out << row.name; }

// The row's file for one test: made once per test program (by ffmpeg or by
// the library's writer) into a folder of the program's own, and copied into
// dir under the row's file name. Each test reads a copy at a path of its
// own, so no object another test left open stands in for its file, and a
// test may change its copy; "" when the file could not be made.
inline std::string fileOf(Row const& row, vxtest::TempDir const& dir) {
  static vxtest::TempDir made;
  static std::map<std::string, std::string> paths;   // row name: the file made, or "" after a failure
  auto it = paths.find(row.name);
  if (it == paths.end()) {
    std::string const dirOfRow = made / row.name;
    mkdir(dirOfRow.c_str(), 0755);
    it = paths.emplace(row.name, row.make(dirOfRow + "/" + row.file)).first;
  }
  if (it->second.empty()) return "";
  std::string const copy = dir / row.file;
  std::error_code ec;
  std::filesystem::copy_file(it->second, copy, std::filesystem::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << row.name << ": " << ec.message();
  return ec ? "" : copy;
}

// Small pictures: every row stays quick. The elementary streams run for
// 300 pictures, more than their readers index when they open, so that the
// readers' indexes grow while the players read.
inline std::string const kPicture = "-f lavfi -i testsrc=size=176x144:rate=25:duration=12 ";
inline std::string const kPal = "-f lavfi -i testsrc=size=720x576:rate=25:duration=0.4 ";
inline std::string const kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 ";
inline std::string const kShortTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 ";

inline std::vector<Row> const& rows() {
  auto ffmpeg = [](std::string arguments) {
    return [arguments](std::string const& path) { return byFfmpeg(path, arguments); };
  };
  static std::vector<Row> const kRows = {
      {"WAV", "clip.wav", ffmpeg(kTone + "-ac 2 -c:a pcm_s16le -f wav"), dataTypeAudio, 1920, kReadsPerThread},
      {"AIFF", "clip.aiff", ffmpeg(kTone + "-ac 2 -c:a pcm_s16be -f aiff"), dataTypeAudio, 1920, kReadsPerThread},
      {"ADTS_AAC", "clip.aac", ffmpeg(kTone + "-ac 2 -c:a aac -f adts"), dataTypeAudio, 1, kReadsPerThread},
      {"MXF", "clip.mxf",
       ffmpeg(kPal + kShortTone +
              "-map 0 -map 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 10M -g 12 -c:a pcm_s16le -f mxf"),
       dataTypeVideo, 1, kReadsPerThread},
      {"DV", "clip.dv",
       ffmpeg(kPal + kShortTone + "-map 0 -map 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv"),
       dataTypeVideo, 1, kReadsPerThread},
      {"MPEG2_ES", "clip.m2v", ffmpeg(kPicture + "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video"), dataTypeVideo, 1,
       kReadsPerThread},
      {"H264_ES", "clip.avc", ffmpeg(kPicture + "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -f h264"), dataTypeVideo,
       1, kReadsPerThread},
      {"MPEG4_visual", "clip.m4v", ffmpeg(kPicture + "-c:v mpeg4 -g 12 -bf 2 -f m4v"), dataTypeVideo, 1,
       kReadsPerThread},
      {"ProRes", "clip.prores",
       ffmpeg("-f lavfi -i testsrc=size=640x360:rate=25:duration=1 -c:v prores_ks -profile:v 0 -f rawvideo"),
       dataTypeVideo, 1, kReadsPerThread},
      {"DNxHD", "clip.dnxhd",
       ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=60000/1001:duration=0.1 -threads 1 -c:v dnxhd -b:v 145M "
              "-pix_fmt yuv422p -f dnxhd"),
       dataTypeVideo, 1, kLargeReadsPerThread},
      {"MOV", "clip.mov",
       ffmpeg(kPicture + kTone + "-map 0 -map 1 -c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -c:a pcm_s16le -f mov"),
       dataTypeVideo, 1, kReadsPerThread},
      {"GXF", "clip.gxf",
       ffmpeg(kPal + kShortTone +
              "-map 0 -map 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 10M -g 12 -c:a pcm_s16le -ac 1 -f gxf"),
       dataTypeVideo, 1, kReadsPerThread},
      {"TS", "clip.ts", ffmpeg(kPicture + kTone + "-map 0 -map 1 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts"),
       dataTypeVideo, 1, kReadsPerThread,
       [](std::string const& ts) { return byFfmpeg(ts + ".m2v", "-i '" + ts + "' -map 0:v -c copy -f mpeg2video"); }},
      {"Rec601", "clip.601",
       [](std::string const& p) {
         return byLibrary(p, fileType601, videoParamOf(fileType601, encodingRec601, videoRate25), 6, noSetUp,
                          patternFrame);
       },
       dataTypeVideo, 1, kLargeReadsPerThread},
      {"HDCAM", "clip.hdcam",
       [](std::string const& p) {
         return byLibrary(p, fileTypeHdcam, videoParamOf(fileTypeHdcam, encodingHdcam, videoRate25), 6, noSetUp,
                          patternFrame);
       },
       dataTypeVideo, 1, kLargeReadsPerThread},
      {"S436M", "clip.436",
       [](std::string const& p) {
         return byLibrary(p, fileType436, videoParamOf(fileType436, encodingS436mVbi, videoRate25), 40, noSetUp,
                          s436mFrame);
       },
       dataTypeVideo, 1, kReadsPerThread},
      {"VBI", "clip.vbi",
       [](std::string const& p) {
         return byLibrary(
             p, fileTypeVbi, videoParamOf(fileTypeVbi, encodingVbi, videoRate2997), 40,
             [](MediaTrackDesc& track) { return setVbiMask(track, kVbiMask); }, vbiFrame);
       },
       dataTypeVideo, 1, kReadsPerThread},
  };
  return kRows;
}


// The bytes placed as a host doing its own I/O reads them: the placement's
// prefix, then where's chunks as the file holds them ("" when the file
// cannot be read).
inline std::string fileBytes(int fd, MediaSampleDesc const& where) {
  std::string bytes;
  if (where.hasPrefix()) {
    if (!where.prefix) return "";
    bytes.assign(reinterpret_cast<char const*>(where.prefix), where.prefixSize);
  }
  for (unsigned c = 0; c < where.numChunks && c < 2; ++c) {
    std::string part(where.chunks[c].size, '\0');
    ssize_t got = pread(fd, part.data(), part.size(), static_cast<off_t>(where.chunks[c].offset));
    if (got < 0) return "";
    part.resize(static_cast<size_t>(got));
    bytes += part;
  }
  return bytes;
}

// The first track of the type that has a clip; null when there is none.
inline MediaTrackDesc const* trackOf(MediaObj const& obj, MediaDataType type) {
  for (unsigned i = 0; i < obj.getNumTracks(); ++i)
    if (MediaTrackDesc const* t = obj.getTrack(i); t && t->getType() == type && t->getNumClips() > 0) return t;
  return nullptr;
}

}  // namespace everykind
