// Helpers of the recording tests: the coded frames of a source made by
// ffmpeg, a new movie that records tracks of them through a file writer,
// and what ffprobe and ffmpeg say of the result.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mediarecords.h"
#include "obuftest.h"
#include "qtmedia/qtmediaobj_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtrecordingtest {

// One coded frame of a source movie and its place in the source file.
struct Frame {
  std::string bytes;
  bool key = false;
  unsigned long long pos = 0;
  // The picture's coding when it is not told by key alone (B pictures).
  SampleCodingType coding = codingUnknown;
};

// The packets of a source file's first stream of the kind ("v" or "a"), in
// file order, with their bytes.
inline std::vector<Frame> packetsOf(std::string const& path, char const* kind) {
  std::vector<Frame> frames;
  std::string const all = vxtest::readFile(path);
  std::string const listing = vxtest::run("ffprobe -v error -select_streams " + std::string(kind) +
                                          ":0 -show_entries packet=pos,size,flags -of csv=p=0 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(listing)) {
    unsigned long long pos = 0, size = 0;
    char flags[8] = {0};
    // ffprobe lists the fields in its own order: size, pos, flags.
    if (sscanf(line.c_str(), "%llu,%llu,%7s", &size, &pos, flags) < 2 || pos + size > all.size()) continue;
    Frame f;
    f.bytes = all.substr(pos, size);
    f.key = flags[0] == 'K';
    f.pos = pos;
    frames.push_back(f);
  }
  return frames;
}

// The ADTS frames of a file, each with its header.
inline std::vector<Frame> adtsFrames(std::string const& path) {
  std::vector<Frame> frames;
  std::string const all = vxtest::readFile(path);
  for (size_t at = 0; at + 7 <= all.size();) {
    auto const b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(all[at + i])); };
    unsigned const length = (b(3) & 3u) << 11 | b(4) << 3 | b(5) >> 5;
    if (b(0) != 0xFF || (b(1) & 0xF0) != 0xF0 || length < 7 || at + length > all.size()) break;
    Frame f;
    f.bytes = all.substr(at, length);
    f.key = true;
    frames.push_back(f);
    at += length;
  }
  return frames;
}

// Cuts bytes into frames of n bytes.
inline std::vector<Frame> cut(std::string const& bytes, size_t n) {
  std::vector<Frame> frames;
  for (size_t at = 0; n && at + n <= bytes.size(); at += n) frames.push_back(Frame{bytes.substr(at, n), true});
  return frames;
}

// A write refused on purpose: the frame's bytes are handed over one byte
// too long (vaWrite refuses them) or one byte too short (vsWrite refuses
// them). A retried frame is then recorded again whole; any other is left
// out, and the frames after it follow the last one recorded.
struct Refusal {
  size_t frame;
  bool shortBuffer;
  bool retried;
};

// What a track records: its clip's shape and the frames.
struct TrackSpec {
  MediaDataType type;
  MediaEncodingType encoding;
  unsigned width, height;
  unsigned bitrate;
  SequenceCodingType sequence;
  unsigned sampleRate;      // samples a second
  unsigned bits, channels;  // audio
  std::vector<Frame> frames;
  unsigned samplesPerFrame = 1;
  std::function<void(QtMediaClipDesc&)> setup = nullptr;  // more of the clip's shape
  unsigned precharge = 0;                       // the edit's in point
  MediaVideoRate rate = videoRate25;            // the track's frame rate
  std::vector<Refusal> refusals = {};           // in frame order
};

// Hands a frame's bytes to the writer at where as the refusal says (null:
// as they are); the write's result.
inline OpResult writeFrame(QuicktimeMediaObj& obj, MediaSampleInMovie const& where, std::string const& bytes,
                           Refusal const* refusal) {
  if (refusal && refusal->shortBuffer) {
    MediaIoBuf const buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                            static_cast<unsigned>(bytes.size() - 1));
    return obj.vsWrite(where, buffer);
  }
  return obj.vaWrite(where, obuftest::obufOf(refusal ? bytes + '\0' : bytes));
}

// A new track of the writer of the movie at path, which must be morphing,
// with one embedded clip of the track description's shape; null with the refusal in
// made.
inline QtMediaTrackDesc* addTrack(QuicktimeMediaObj& obj, std::string const& path, TrackSpec const& s,
                                  OpResult& made) {
  QtMediaTrackDesc* track = qtmediaobjtest::newTrack(obj, s.type, s.rate, s.width, s.height, made);
  if (!track) return nullptr;
  track->createEmptyClips(1);
  QtMediaClipDesc* clip = track->getQtClip(0);
  clip->setEncoding(s.encoding);
  clip->setContainer(containmentEmbedded);
  clip->setMediaId(obj.allocMediaId(path.c_str()));
  clip->setBitrate(s.bitrate);
  clip->setSampleRate(s.sampleRate);
  clip->setTicksPerSample(1);
  clip->setSequenceCoding(s.sequence);
  if (s.type == dataTypeAudio) {
    clip->setMaxBitsPerSample(s.bits);
    clip->setChannels(s.channels);
  }
  if (s.setup) s.setup(*clip);
  clip->setNumEdits(1);
  clip->getEdit(0)->set(s.precharge, s.precharge, false);
  return track;
}

// The coding of an MPEG-2 picture: the three bits after the temporal
// reference of its picture header.
inline SampleCodingType mpegPictureCoding(std::string const& bytes) {
  size_t const at = bytes.find(std::string("\0\0\1\0", 4));
  if (at == std::string::npos || at + 6 > bytes.size()) return codingUnknown;
  switch ((static_cast<unsigned char>(bytes[at + 5]) >> 3) & 7) {
    case 1: return codingI;
    case 2: return codingP;
    case 3: return codingB;
    default: return codingUnknown;
  }
}

// Six frames of small v210 video, the picture track of the audio tests.
inline TrackSpec smallVideo(std::string const& dir) {
  std::string const source = dir + "/picture.mov";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 -c:v v210 -f mov '" + source +
              "' </dev/null");
  TrackSpec v{dataTypeVideo, encodingRec601, 320, 240, 0, sequenceIntra, 25, 0, 0, packetsOf(source, "v")};
  v.setup = [](QtMediaClipDesc& c) {
    c.setBitsPerUnit(10);
    c.setChroma(chroma422);
  };
  return v;
}

// A new movie at path recording the tracks frame by frame, video first;
// the writer is let go at the end, which closes the movie. The first
// failure's text, "" when all went well.
inline std::string record(std::string const& path, std::vector<TrackSpec> const& specs) {
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  if (!obj) return "no writer: " + vxtest::textOf(r);
  std::string failure;
  std::vector<QtMediaTrackDesc*> tracks;
  obj->beginMorph();
  for (TrackSpec const& s : specs) {
    OpResult made;
    QtMediaTrackDesc* track = addTrack(*obj, path, s, made);
    if (!track) {
      failure = "no track: " + vxtest::textOf(made);
      break;
    }
    tracks.push_back(track);
  }
  obj->endMorph();
  OpResult built = obj->updateHeader(nullptr);
  if (!built && failure.empty()) failure = "no header: " + vxtest::textOf(built);
  size_t frames = 0;
  for (TrackSpec const& s : specs) frames = s.frames.size() > frames ? s.frames.size() : frames;
  std::vector<unsigned long long> recorded(specs.size(), 0);   // frames each track holds
  std::vector<size_t> nextRefusal(specs.size(), 0);
  for (size_t i = 0; i < frames && failure.empty(); ++i) {
    for (size_t t = 0; t < tracks.size() && failure.empty(); ++t) {
      TrackSpec const& s = specs[t];
      if (i >= s.frames.size()) continue;
      Frame const& f = s.frames[i];
      SampleCodingType const coding =
          f.coding != codingUnknown ? f.coding : f.key || s.type == dataTypeAudio ? codingI : codingP;
      SampleInfo info(coding, 0, static_cast<unsigned>(f.bytes.size()));
      Refusal const* refusal = nextRefusal[t] < s.refusals.size() && s.refusals[nextRefusal[t]].frame == i
                                   ? &s.refusals[nextRefusal[t]++]
                                   : nullptr;
      std::string const at = "track " + std::to_string(t) + " frame " + std::to_string(i);
      for (int attempt = 0; attempt < 2; ++attempt) {
        Refusal const* now = attempt == 0 ? refusal : nullptr;
        MediaRecordReq req(recorded[t] * s.samplesPerFrame, s.samplesPerFrame, info);
        MediaSampleInMovie where;
        OpResult added;
        if (!tracks[t]->addSamples(req, where, added)) {
          failure = at + ": addSamples: " + vxtest::textOf(added);
          added.discard();  // handed back as the text
          break;
        }
        OpResult written = writeFrame(*obj, where, f.bytes, now);
        if (now && written) {
          failure = at + ": a write of the wrong size was taken";
        } else if (!now && !written) {
          failure = at + ": write: " + vxtest::textOf(written);
        } else if (!now) {
          ++recorded[t];
        }
        written.discard();   // refused on purpose, or handed back as the text
        if (!now || !now->retried) break;
      }
    }
  }
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
  return failure;
}

inline std::string probe(std::string const& path, std::string const& what) {
  return vxtest::run("ffprobe -v error " + what + " -of default=nw=1 '" + path + "'");
}

// The first n md5s of a framemd5 listing.
inline std::vector<std::string> framemd5Hashes(std::string const& listing, size_t n) {
  std::vector<std::string> hashes;
  for (std::string const& line : vxtest::linesOf(listing)) {
    if (line.empty() || line[0] == '#' || hashes.size() >= n) continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

// The md5 of each of the first n frames of a file's first stream of the
// kind, as ffmpeg's framemd5 lists them after the options given (none:
// the decoded frames; "-c copy": the coded packets).
inline std::vector<std::string> frameHashes(std::string const& path, char const* kind, size_t n,
                                            std::string const& options) {
  return framemd5Hashes(vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:" + kind + ":0 " + options +
                                     " -f framemd5 - 2>/dev/null"),
                        n);
}

// The hashes of the first n decoded frames of a file's first stream of the
// kind.
inline std::vector<std::string> decodedHashes(std::string const& path, char const* kind, size_t n) {
  return frameHashes(path, kind, n, "");
}

// A recorded movie decoded once for the two checks made of it: the md5 of
// each of the first n decoded frames of its first stream of the kind (as
// decodedHashes gives them) and the words a decode of its streams prints
// (as "-f null" prints them), from one ffmpeg run with both outputs; a
// tool start costs more than the decode of these short movies. With
// packets, the same run also gives the md5 of each of its first n coded
// packets of that stream (as frameHashes with "-c copy" gives them).
struct Decoded {
  std::vector<std::string> hashes;
  std::string words;
  std::vector<std::string> packets;
};
inline Decoded decodedOnce(std::string const& path, char const* kind, size_t n, bool packets = false) {
  vxtest::TempFile list("framemd5"), copied("framemd5");
  std::string const map = std::string(" -map 0:") + kind + ":0 ";
  std::string const copy = packets ? map + "-c copy -f framemd5 -y '" + copied.path() + "'" : "";
  Decoded d;
  d.words = vxtest::run("ffmpeg -v error -i '" + path + "'" + copy + map + "-f framemd5 -y '" + list.path() +
                        "' -f null - 2>&1");
  d.hashes = framemd5Hashes(list.read(), n);
  if (packets) d.packets = framemd5Hashes(copied.read(), n);
  return d;
}

}  // namespace qtrecordingtest
