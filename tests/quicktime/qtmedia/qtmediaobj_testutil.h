// Helpers of the object tests: writers over memory or a new file, and the
// end of an object a test made.
#pragma once

#include <string>

#include "fileio/fsfileio.h"
#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtmediaobjtest {

// Drops the object from the cache and lets both its references go.
inline void dispose(MediaObj* obj) {
  if (!obj) return;
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
}

// A writer over a new file "movie.mov" in dir.
inline QuicktimeMediaObj* fileWriter(vxtest::TempDir const& dir, MediaContainment containment) {
  std::string path = dir.file("movie.mov", "");
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("QTMO", path.c_str(), BasicIOTypes::rw));
  return new QuicktimeMediaObj(fp, QuicktimeMediaObj::OpenAsWriter(), containment, false);
}

inline QuicktimeMediaObj* memWriter() {
  OpResult r;
  return static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
}

// The object takes root as its tree and one track of the type over the
// tree's first "trak", with one empty clip at 25 Hz of the given length.
inline QtMediaTrackDesc* trackOverTree(QuicktimeMediaObj& obj, QtAtomRoot* root, MediaDataType type,
                                       unsigned long long length) {
  obj.adoptTree(root);
  auto* track = new QtMediaTrackDesc(0, obj);
  obj.adoptTrack(track);
  MediaClipParam p;
  p.dataType = type;
  p.videoRate = videoRate25;
  track->setParam(p).discard();
  track->setTrak(root->findAtom("moov.trak"));
  track->setMediaAtom(*dynamic_cast<QtAtomHeader const*>(root->findAtom("moov.trak.mdia")));
  track->createEmptyClips(1);
  QtMediaClipDesc* clip = track->getQtClip(0);
  clip->setSampleRate(25);
  clip->setTicksPerSample(1);
  clip->setLength(length);
  return track;
}

}  // namespace qtmediaobjtest
