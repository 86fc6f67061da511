// Helpers of the recording tests of AVC-Intra essence and of timecode: the
// coded frames of a source file, and a new movie recorded from them one
// video track at a time, through the writer's own entry points (track and
// clip set up while morphing, the first header update, addSamples and the
// sample write at the place it gives, flushes, the close).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "qtmedia/qtrecording_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtrecordingavci {

using qtrecordingtest::Frame;
using qtrecordingtest::packetsOf;
using qtrecordingtest::probe;

// Two files decoded by one ffmpeg: the MD5 of each picture of the first
// video stream of each, and what ffmpeg said of errors.
struct Decoded {
  std::vector<std::string> first, second;
  std::string errors;
};
inline Decoded decodeBoth(std::string const& a, std::string const& b) {
  Decoded d;
  std::string const listing = vxtest::run("ffmpeg -v error -i '" + a + "' -i '" + b +
                                          "' -map 0:v:0 -map 1:v:0 -f framemd5 - 2>&1 </dev/null");
  for (std::string const& line : vxtest::linesOf(listing)) {
    if (line.empty() || line[0] == '#') continue;
    size_t const comma = line.find(',');
    std::string const stream = comma == std::string::npos ? "" : line.substr(0, comma);
    if (stream == "0" || stream == "1")
      (stream == "0" ? d.first : d.second).push_back(line.substr(line.rfind(',') + 1));
    else
      d.errors += line + "\n";
  }
  return d;
}

// What one video track records.
struct VideoRecording {
  MediaEncodingType encoding = encodingAvc;
  SequenceCodingType sequence = sequenceIntra;
  MediaVideoRate videoRate = videoRate25;
  unsigned sampleRate = 25, ticksPerSample = 1;   // frames a second = sampleRate / ticksPerSample
  unsigned width = 0, height = 0, bitrate = 0;
  std::function<void(QtMediaClipDesc&)> setup;   // more of the clip's shape
  std::vector<Frame> frames;
  bool fromMemory = false;   // vsWrite from memory rather than vaWrite from a descriptor
  // Called while the tracks are declared, before the first header update.
  std::function<void(QuicktimeMediaObj&)> beforeHeader;
  // Called after frame i went to the file.
  std::function<void(QuicktimeMediaObj&, size_t i)> afterFrame;
};

// Writes one frame at the place addSamples gave; the failure's text, "".
inline std::string writeFrame(QuicktimeMediaObj& obj, MediaSampleInMovie const& where, std::string const& bytes,
                              bool fromMemory) {
  OpResult written;
  if (fromMemory) {
    MediaIoBuf buf;
    if (!buf.resize(static_cast<unsigned>(bytes.size()))) return "no buffer";
    memcpy(buf.getMem(), bytes.data(), bytes.size());
    written = obj.vsWrite(where, buf);
  } else {
    written = obj.vaWrite(where, obuftest::obufOf(bytes));
  }
  return written ? "" : (fromMemory ? "vsWrite: " : "vaWrite: ") + vxtest::textOf(written);
}

// A new movie at path recording the track frame by frame; the writer is let
// go at the end, which closes the movie. The first failure's text, "" when
// all went well.
inline std::string record(std::string const& path, VideoRecording const& v) {
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  if (!obj) return "no writer: " + vxtest::textOf(r);
  std::string failure;
  obj->beginMorph();
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.videoRate = v.videoRate;
  p.width = v.width;
  p.height = v.height;
  OpResult made;
  auto* track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
  if (track) {
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    clip->setEncoding(v.encoding);
    clip->setContainer(containmentEmbedded);
    clip->setMediaId(obj->allocMediaId(path.c_str()));
    clip->setBitrate(v.bitrate);
    clip->setSampleRate(v.sampleRate);
    clip->setTicksPerSample(v.ticksPerSample);
    clip->setSequenceCoding(v.sequence);
    if (v.setup) v.setup(*clip);
    clip->setNumEdits(1);
    clip->getEdit(0)->set(0, 0, false);
    if (v.beforeHeader) v.beforeHeader(*obj);
  } else {
    failure = "no track: " + vxtest::textOf(made);
  }
  obj->endMorph();
  if (failure.empty()) {
    OpResult built = obj->updateHeader(nullptr);
    if (!built) failure = "no header: " + vxtest::textOf(built);
  }
  for (size_t i = 0; i < v.frames.size() && failure.empty(); ++i) {
    Frame const& f = v.frames[i];
    SampleInfo info(f.key ? codingI : codingP, 0, static_cast<unsigned>(f.bytes.size()));
    MediaRecordReq req(i, 1, info);
    MediaSampleInMovie where;
    OpResult added;
    if (!track->addSamples(req, where, added)) {
      failure = "frame " + std::to_string(i) + ": addSamples: " + vxtest::textOf(added);
      break;
    }
    std::string const written = writeFrame(*obj, where, f.bytes, v.fromMemory);
    if (!written.empty()) failure = "frame " + std::to_string(i) + ": " + written;
    if (failure.empty() && v.afterFrame) v.afterFrame(*obj, i);
  }
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
  return failure;
}

}  // namespace qtrecordingavci
