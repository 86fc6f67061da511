// What the end-to-end writer tests share: ffmpeg source files, a copy of a
// movie through the public writer operations (createTrack, createClip,
// addSamples, vsWrite or vaWrite), a flat walk over the KLV packets of a file, and
// ffprobe's view of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fileio/pathparser.h"
#include "foundation/opresult.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "mxfreadreal_testutil.h"
#include "obuftest.h"
#include "vxtest.h"

namespace mxfwritee2e {

// ---- Source files ----

// "op1a3.mxf" (MPEG-2 and two mono PCM tracks), "intra.mxf" (intra-only
// MPEG-2) and the other files of the read tests; "" when ffmpeg failed.
inline std::string source(char const* name) { return mxfreadreal::fixture(name); }

// ---- Copying ----

// The text of a failed result, marked handled; "" for success.
inline std::string text(OpResult& result) {
  if (result.success()) return "";
  AutoPtr<char> line = result.getNote() ? result.getNote()->toString() : AutoPtr<char>();
  std::string out = line.get() ? line.get() : "(no note)";
  result.discard();
  return out;
}

// The bytes of samples [first, first + count) of a track's first clip, read
// as a host reads them; "" with why when a read fails.
inline std::string samplesOf(MediaObj const& movie, unsigned track, unsigned long long first, unsigned long long count,
                              std::string& why) {
  MediaClipDesc const* clip = movie.getTrack(track)->getClip(0);
  std::string out;
  MediaIoBuf bytes;
  for (unsigned long long n = first; n < first + count;) {
    MediaSampleInMovie where;
    OpResult result;
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(first + count - n, 2000));
    if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), want, MediaAgent(), false), where, result) ||
        !(result = movie.vsRead(where, bytes))) {
      why = "sample " + std::to_string(n) + " of track " + std::to_string(track) + ": " + text(result);
      return "";
    }
    out.append(reinterpret_cast<char const*>(bytes.getMem()), bytes.size());
    n += where.sampleCount ? where.sampleCount : 1;
  }
  return out;
}

// A writer holding one track per track of the source, each with one clip
// made from the source's first clip. Null with why when something failed.
struct Copy {
  MediaObj* out = nullptr;
  std::vector<MediaTrackDesc*> tracks;
  std::string why;
  // Samples go through vaWrite in buffer descriptors instead of vsWrite.
  bool viaDescriptors = false;

  ~Copy() { release(); }
  void release() {
    if (out) out->release(MediaAgent(), true);
    out = nullptr;
  }
};

inline void openCopy(Copy& copy, MediaObj const& in, std::string const& path, char const* style,
                     MediaContainment containment, unsigned firstTrack = 0) {
  OpResult result;
  copy.out = MediaObj::openWriter(path.c_str(), true, result, containment, fileTypeMxf, style, BasicIOTypes::noStripe);
  if (!copy.out) {
    copy.why = "openWriter: " + text(result);
    return;
  }
  for (unsigned t = firstTrack; t < in.getNumTracks(); ++t) {
    MediaTrackDesc const* source = in.getTrack(t);
    MediaTrackDesc* track = copy.out->createTrack(*source, result);
    if (!track) {
      copy.why = "createTrack: " + text(result);
      break;
    }
    MediaClipDesc* clip = track->createClip(*source->getClip(0), containment, result);
    if (!clip) {
      copy.why = "createClip: " + text(result);
      break;
    }
    copy.tracks.push_back(track);
  }
  copy.out->endMorph();
}

// Appends samples [first, first + count) of the source clip to the track,
// as many per call as the source places at once. False with why.
inline bool appendSamples(Copy& copy, MediaObj const& in, unsigned trackIndex, unsigned long long first,
                          unsigned long long count, unsigned firstTrack = 0) {
  MediaClipDesc const* source = in.getTrack(trackIndex)->getClip(0);
  MediaTrackDesc* track = copy.tracks[trackIndex - firstTrack];
  MediaIoBuf bytes;
  for (unsigned long long done = 0; done < count;) {
    MediaSampleInMovie from;
    OpResult result;
    unsigned want = static_cast<unsigned>(std::min<unsigned long long>(count - done, 2000));
    if (!source->getMediaOffset(MediaPlayReq(static_cast<long long>(first + done), want, MediaAgent(), false), from,
                                result)) {
      copy.why = "getMediaOffset: " + text(result);
      return false;
    }
    result = in.vsRead(from, bytes);
    if (!result) {
      copy.why = "vsRead: " + text(result);
      return false;
    }
    SampleInfo info = from.info;
    info.setSize(static_cast<unsigned>(bytes.size()));
    MediaSampleInMovie to;
    if (!track->addSamples(MediaRecordReq(first + done, from.sampleCount, info), to, result)) {
      copy.why = "addSamples: " + text(result);
      return false;
    }
    if (copy.viaDescriptors) {
      std::string const held(reinterpret_cast<char const*>(bytes.getMem()), bytes.size());
      result = copy.out->vaWrite(to, obuftest::obufOf(held));
    } else {
      result = copy.out->vsWrite(to, bytes);
    }
    if (!result) {
      copy.why = (copy.viaDescriptors ? "vaWrite: " : "vsWrite: ") + text(result);
      return false;
    }
    done += from.sampleCount ? from.sampleCount : 1;
  }
  return true;
}

// Appends every sample of the source's tracks from firstTrack on, one video
// frame's worth at a time across the tracks (as a recorder interleaves
// them; the source's first track gives the frames). Stops at the first
// failure, which copy.why tells.
inline void copyFrames(Copy& copy, MediaObj const& in, unsigned firstTrack = 0) {
  unsigned frames = static_cast<unsigned>(in.getTrack(0u)->getClip(0)->getLength());
  for (unsigned f = 0; f < frames && copy.why.empty(); ++f)
    for (unsigned t = firstTrack; t < in.getNumTracks() && copy.why.empty(); ++t) {
      MediaClipDesc const* clip = in.getTrack(t)->getClip(0);
      unsigned long long perFrame = (clip->getLength() + frames - 1) / frames;
      unsigned long long first = f * perFrame;
      if (first >= clip->getLength()) continue;
      appendSamples(copy, in, t, first, std::min(perFrame, clip->getLength() - first), firstTrack);
    }
}

// The source's start timecode given to a writer, as a copier passes it on.
inline std::string passTimecode(MediaObj const& in, MediaObj& out) {
  OpResult tc = out.setTimecode(in.getTimecode());
  return tc ? "" : "setTimecode: " + text(tc);
}

// Copies every sample of the tracks from firstTrack on, one video frame's
// worth at a time across the tracks (as a recorder interleaves them; the
// source's first track gives the frames); then stops recording and lets the
// writer go; with withTimecode the source's start timecode is passed on.
// Returns why it failed, "" on success.
inline std::string copyMovie(std::string const& inPath, std::string const& outPath, char const* style,
                             MediaContainment containment = containmentEmbedded, unsigned firstTrack = 0,
                             bool withTimecode = false, bool viaDescriptors = false) {
  OpResult result;
  MediaObj* in = MediaObj::openReader(inPath.c_str(), MediaObj::readOnlyMode, result);
  if (!in) return "openReader: " + text(result);
  Copy copy;
  copy.viaDescriptors = viaDescriptors;
  openCopy(copy, *in, outPath, style, containment, firstTrack);
  if (withTimecode && copy.why.empty()) copy.why = passTimecode(*in, *copy.out);
  if (copy.why.empty()) copyFrames(copy, *in, firstTrack);
  if (copy.out && copy.why.empty()) {
    OpResult stop = copy.out->setRecording(false);
    if (!stop) copy.why = "setRecording: " + text(stop);
  }
  copy.release();
  in->release();
  return copy.why;
}

// A movie whose essence lies in its own MXF files, opened as a copier
// opens it: each track's essence goes to a writer of style "as02_essence"
// at essencePath(t), kept in essence, and the movie's track refers to that
// writer's clip. The movie is an AS-02 2011 bundle when style is
// "as02_2011" (path names the directory); with withTimecode the movie and
// every essence writer get the source's start timecode. Samples appended
// to copy's tracks reach the essence writers. copy.why tells a failure.
inline void openByRefCopy(Copy& copy, std::vector<MediaObj*>& essence, MediaObj const& in, std::string const& path,
                          char const* style, std::function<std::string(unsigned)> const& essencePath,
                          bool withTimecode = false) {
  OpResult result;
  copy.out = MediaObj::openWriter(path.c_str(), true, result, containmentByRef, fileTypeMxf, style,
                                  BasicIOTypes::noStripe);
  if (!copy.out) copy.why = "openWriter: " + text(result);
  for (unsigned t = 0; t < in.getNumTracks() && copy.why.empty(); ++t) {
    MediaTrackDesc const* source = in.getTrack(t);
    std::string const media = essencePath(t);
    PathParser(media.c_str()).mkdirs(true);
    MediaObj* ess = MediaObj::openWriter(media.c_str(), true, result, containmentEmbedded, fileTypeMxf,
                                         "as02_essence", BasicIOTypes::noStripe);
    if (!ess) {
      copy.why = "openWriter essence: " + text(result);
      break;
    }
    essence.push_back(ess);
    MediaTrackDesc* et = ess->createTrack(*source, result);
    MediaClipDesc* ec = et ? et->createClip(*source->getClip(0), containmentEmbedded, result) : nullptr;
    ess->endMorph();
    if (!ec) {
      copy.why = "essence track: " + text(result);
      break;
    }
    if (withTimecode && !(copy.why = passTimecode(in, *ess)).empty()) break;
    MediaTrackDesc* bt = copy.out->createTrack(*source, result);
    MediaClipDesc* bc = bt ? bt->createClip(*ec, containmentByRef, result) : nullptr;
    if (!bc) {
      copy.why = "movie track: " + text(result);
      break;
    }
    copy.tracks.push_back(bt);
  }
  if (copy.out) copy.out->endMorph();
  if (withTimecode && copy.out && copy.why.empty()) copy.why = passTimecode(in, *copy.out);
}

// The essence file of track t of an AS-02 2011 bundle recorded by reference.
inline std::string byRefEssence(std::string const& bundle, unsigned t) {
  return bundle + "/media/take_" + std::to_string(t) + ".mxf";
}

// A copy of in to path in a writing style: "as02_2011" as a bundle by
// reference with its essence files where byRefEssence says, any other
// style with its essence embedded. copy.why tells a failure.
inline void openStyleCopy(Copy& copy, std::vector<MediaObj*>& essence, MediaObj const& in, std::string const& path,
                          std::string const& style) {
  if (style == "as02_2011")
    openByRefCopy(copy, essence, in, path, style.c_str(), [&path](unsigned t) { return byRefEssence(path, t); });
  else
    openCopy(copy, in, path, style.c_str(), containmentEmbedded);
}

// The movie of openByRefCopy recorded with every sample of the source, then
// let go. Returns why it failed, "" on success.
inline std::string recordByRef(std::string const& inPath, std::string const& path, char const* style,
                               std::function<std::string(unsigned)> const& essencePath, bool withTimecode = false) {
  OpResult result;
  MediaObj* in = MediaObj::openReader(inPath.c_str(), MediaObj::readOnlyMode, result);
  if (!in) return "openReader: " + text(result);
  Copy copy;
  std::vector<MediaObj*> essence;
  openByRefCopy(copy, essence, *in, path, style, essencePath, withTimecode);
  if (copy.why.empty()) copyFrames(copy, *in);
  if (copy.out && copy.why.empty()) {
    OpResult stop = copy.out->setRecording(false);
    if (!stop) copy.why = "setRecording: " + text(stop);
  }
  copy.release();
  for (MediaObj* ess : essence) ess->release(MediaAgent(), true);
  in->release();
  return copy.why;
}

// ---- The KLV packets of a file ----

struct Klv {
  unsigned long long offset;  // of the key
  uint8_t key[16];
  unsigned long long length;  // of the value
  unsigned long long valueAt;
  std::string hexKey() const {
    static char const digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : key) {
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    return s;
  }
  bool isPartition() const { return key[4] == 0x02 && key[5] == 0x05 && key[12] == 0x01 && key[13] >= 2 && key[13] <= 4; }
  // 2 header, 3 body, 4 footer.
  int partitionKind() const { return isPartition() ? key[13] : 0; }
  bool isFiller() const { return key[8] == 0x03 && key[9] == 0x01 && key[10] == 0x02 && key[11] == 0x10; }
  bool isIndex() const { return key[4] == 0x02 && key[5] == 0x53 && key[13] == 0x10; }
  bool isRip() const { return key[4] == 0x02 && key[5] == 0x05 && key[13] == 0x11; }
  // An element of the generic container (system, picture, sound, data).
  // System items are sets (byte 4 is 0x02), essence elements are not.
  bool isEssence() const {
    return (key[4] == 0x01 || key[4] == 0x02) && key[8] == 0x0d && key[9] == 0x01 && key[10] == 0x03;
  }
  bool isSystemItem() const { return isEssence() && (key[12] == 0x04 || key[12] == 0x14); }
  // The item type byte of an essence element (0x15 picture, 0x16 sound,
  // 0x17 data, 0x04/0x14 system).
  int itemType() const { return isEssence() ? key[12] : 0; }
  bool isHeaderMetadata() const { return key[4] == 0x02 && key[5] == 0x53 && !isIndex(); }
};

// The packets as the test walker lists them (it also checks the partition
// chain and the random index pack's length); the value's place and length
// are read back from the bytes. Empty, with the walker's complaint in why,
// when the walk fails.
inline std::vector<Klv> walk(std::string const& path, std::string const& bytes, std::string& why) {
  std::vector<Klv> out;
  std::string raw = vxtest::run("python3 '" VX_KLVWALK "' '" + path + "' 2>&1");
  for (std::string const& line : vxtest::linesOf(raw)) {
    Klv k;
    char key[64] = {0};
    unsigned long long total = 0;
    if (sscanf(line.c_str(), "%llx %63s %llu", &k.offset, key, &total) != 3) {
      why += line + "\n";
      continue;
    }
    if (k.offset + 17 > bytes.size()) {
      why += "past the end: " + line + "\n";
      continue;
    }
    for (int i = 0; i < 16; ++i) k.key[i] = static_cast<uint8_t>(bytes[k.offset + i]);
    size_t p = k.offset + 16;
    uint8_t first = static_cast<uint8_t>(bytes[p++]);
    unsigned long long length = first;
    if (first & 0x80) {
      length = 0;
      for (unsigned i = 0; i < (first & 0x7fu) && p < bytes.size(); ++i) length = length << 8 | static_cast<uint8_t>(bytes[p++]);
    }
    k.valueAt = p;
    k.length = length;
    out.push_back(k);
  }
  return out;
}

// ---- ffprobe ----

// "key=value" lines of ffprobe's format section (tags included) and its
// stream count; empty when ffprobe is missing or fails.
inline std::map<std::string, std::string> probeFormat(std::string const& path) {
  std::map<std::string, std::string> out;
  std::string text = vxtest::run("ffprobe -v error -show_format -of default=noprint_wrappers=1 '" + path + "' 2>&1");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      if (key.rfind("TAG:", 0) == 0) key = key.substr(4);
      out[key] = line.substr(eq + 1);
    }
    pos = nl + 1;
  }
  return out;
}

// The md5 of one stream's packets as ffmpeg demuxes them ("" on failure).
inline std::string streamMd5(std::string const& path, char const* stream) {
  std::string out = vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + stream + " -c copy -f md5 - 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Whether ffmpeg decodes every stream of the file without an error line.
inline std::string decodeErrors(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0 -f null - 2>&1");
}

// streamMd5 and decodeErrors of one file from a single ffmpeg run (two
// outputs of one read): starting ffmpeg costs more than reading a small
// file, and tests that check many files want both.
struct ReadBack {
  std::string md5;     // as streamMd5
  std::string errors;  // as decodeErrors
};
inline ReadBack readBack(std::string const& path, char const* stream) {
  std::string const out = vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + stream +
                                      " -c copy -f md5 - -map 0 -f null - 2>&1");
  ReadBack r;
  for (std::string const& line : vxtest::linesOf(out)) {
    if (line.rfind("MD5=", 0) == 0 && r.md5.empty())
      r.md5 = line;
    else
      r.errors += line + "\n";
  }
  return r;
}

// readBack of many files from one ffmpeg run, each file an input of its
// own with its outputs: the tests that edit a file in many ways read back
// dozens of small files, and a start of ffmpeg costs more than reading
// one. ffmpeg's error lines do not name the input they come from, so when
// the run prints anything but one MD5 line per file, each file is read
// back alone and the answers are those of readBack. Without decode, only
// the md5 of each file's stream is asked for (as streamMd5, errors left
// unread).
inline std::vector<ReadBack> readBackAll(std::vector<std::string> const& paths, char const* stream,
                                         bool decode = true) {
  std::vector<ReadBack> all(paths.size());
  if (paths.empty()) return all;
  std::string inputs, outputs;
  for (size_t n = 0; n < paths.size(); ++n) {
    std::string const i = std::to_string(n);
    inputs += " -i '" + paths[n] + "'";
    outputs += " -map " + i + ":" + stream + " -c copy -f md5 -";
    if (decode) outputs += " -map " + i + " -f null -";
  }
  std::vector<std::string> md5;
  bool clean = true;
  std::string const said =
      vxtest::run("ffmpeg -nostdin -v error" + inputs + outputs + (decode ? " 2>&1" : " 2>/dev/null"));
  for (std::string const& line : vxtest::linesOf(said)) {
    if (line.rfind("MD5=", 0) == 0)
      md5.push_back(line);
    else
      clean = false;
  }
  if (!clean || md5.size() != paths.size()) {
    for (size_t n = 0; n < paths.size(); ++n)
      all[n] = decode ? readBack(paths[n], stream) : ReadBack{streamMd5(paths[n], stream), ""};
    return all;
  }
  for (size_t n = 0; n < paths.size(); ++n) all[n].md5 = md5[n];
  return all;
}

}  // namespace mxfwritee2e
