// A new movie file with one MPEG-2 picture track, started the way a
// recorder starts one. The recording tests and the recording benchmark
// share it, so it leans on no test framework.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"

namespace qtmpegwriter {

// The picture track: its size, coding and scan, and its one edit.
struct MpegTrack {
  unsigned width = 720, height = 576;
  SequenceCodingType coding = sequenceIntra;
  MediaVideoScanType scan = scanUnknown;
  MediaChromaSample chroma = chromaNone;
  unsigned long long editIn = 0, editLength = 0;
  // The picture rate and its frames a second.
  MediaVideoRate rate = videoRate25;
  unsigned fps = 25;
  // Left morphing: the tracks are still being declared, and the tree
  // cannot be built yet.
  bool morphing = false;
};

// A writer over a new file at path with one 25 Hz, 50 Mb/s MPEG-2 track of
// one clip as described, morphing ended unless asked; the header is not
// written. Null,
// with opened saying why, when the file cannot be made; track is null,
// with made saying why, when the track is refused.
inline QuicktimeMediaObj* openMpegWriter(std::string const& path, MpegTrack const& spec, QtMediaTrackDesc*& track,
                                         OpResult& opened, OpResult& made) {
  track = nullptr;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), opened, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  if (!obj) return nullptr;
  obj->beginMorph();
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.videoRate = spec.rate;
  p.width = spec.width;
  p.height = spec.height;
  track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
  if (track) {
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    clip->setEncoding(encodingMpeg);
    clip->setContainer(containmentEmbedded);
    clip->setMediaId(obj->allocMediaId(path.c_str()));
    clip->setBitrate(50000000);
    clip->setSampleRate(spec.fps);
    clip->setTicksPerSample(1);
    clip->setSequenceCoding(spec.coding);
    clip->setVscan(spec.scan);
    clip->setChroma(spec.chroma);
    clip->setNumEdits(1);
    clip->getEdit(0)->set(spec.editIn, spec.editLength, false);
  }
  if (!spec.morphing) obj->endMorph();
  return obj;
}

// Frame i of an intra recording: a picture and a slice start code, so that
// ffprobe's parser cuts the packets where the frames are, then a fill that
// tells the frame apart; sizes vary, as coded pictures' do.
inline std::string intraFrameOf(unsigned i) {
  std::string const starts("\0\0\1\0\0\x0F\xFF\xF8\0\0\1\1", 12);
  return starts + std::string(988u + i % 7u, static_cast<char>(2u + i % 200u));
}

// How frames are recorded: a pause after each, a header flush every so
// many frames (as a host recording live does), and where the offsets the
// frames went to are kept.
struct RecordPace {
  unsigned pauseUs = 0;
  unsigned flushEvery = 0;
  std::vector<unsigned long long>* offsets = nullptr;
};

// Records intra frames [from, to) into the track through addSamples and
// vaWrite; the first failure's text, "" when all went in.
inline std::string recordIntraFrames(QuicktimeMediaObj& obj, QtMediaTrackDesc& track, unsigned from, unsigned to,
                                     RecordPace const& pace = RecordPace()) {
  auto const textOf = [](OpResult const& r) {
    return std::string(r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "") + " code " +
           std::to_string(r.getCode());
  };
  for (unsigned i = from; i < to; ++i) {
    std::string const bytes = intraFrameOf(i);
    MediaRecordReq req(i, 1, SampleInfo(codingI, 0, static_cast<unsigned>(bytes.size())));
    MediaSampleInMovie where;
    OpResult added;
    if (!track.addSamples(req, where, added)) return std::to_string(i) + ": addSamples: " + textOf(added);
    if (pace.offsets) pace.offsets->push_back(where.chunks[0].offset);
    OpResult written = obj.vaWrite(where, obuftest::obufOf(bytes));
    if (!written) return std::to_string(i) + ": vaWrite: " + textOf(written);
    if (pace.pauseUs) usleep(pace.pauseUs);
    if (pace.flushEvery && (i + 1) % pace.flushEvery == 0) obj.flush(&track, false);
  }
  return "";
}

}  // namespace qtmpegwriter
