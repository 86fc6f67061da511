// A new movie file with one MPEG-2 picture track, started the way a
// recorder starts one. The recording tests and the recording benchmark
// share it, so it leans on no test framework.
#pragma once

#include <string>

#include "mediaclipdesc.h"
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
  p.videoRate = videoRate25;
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
    clip->setSampleRate(25);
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

}  // namespace qtmpegwriter
