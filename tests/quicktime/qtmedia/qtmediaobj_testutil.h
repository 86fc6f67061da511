// Helpers of the object tests: writers over memory or a new file, the end
// of an object a test made, and the names of a tree's atoms.
#pragma once

#include <string>

#include "bufferio/fsfileio.h"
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

// A writer over a new file "name" in a folder of its own, its tree not
// built; the object goes with it. Tests derive their movies from it and
// declare the tracks in their constructors.
struct NewFileMovie {
  explicit NewFileMovie(char const* name) : path(dir / name) {
    OpResult r;
    obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
        path.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  }
  ~NewFileMovie() { close(); }
  NewFileMovie(NewFileMovie const&) = delete;
  NewFileMovie& operator=(NewFileMovie const&) = delete;

  // Lets the object go, which writes what its file still holds.
  void close() {
    dispose(obj);
    obj = nullptr;
  }
  OpResult update() { return obj->updateHeader(nullptr); }
  QtAtomRoot const* root() const { return obj->getRootLocked(); }

  vxtest::TempDir dir;
  std::string path;
  QuicktimeMediaObj* obj = nullptr;
};

// One clip of 25 frames of 25 Mb/s DV (frames at rate/ticks per second,
// 25 Hz unless asked), in the movie's own file, for a track of the movie.
inline void addDvClip(QuicktimeMediaObj& obj, QtMediaTrackDesc& track, unsigned rate = 25, unsigned ticks = 1) {
  track.createEmptyClips(1);
  QtMediaClipDesc* clip = track.getQtClip(0);
  clip->setEncoding(encodingDv);
  clip->setBitrate(25000000);
  clip->setSampleRate(rate);
  clip->setTicksPerSample(ticks);
  clip->setLength(25);
  clip->setNumEdits(1);
  clip->getEdit(0)->set(0, 25, false);
  clip->setMediaId(obj.getMediaId(0));
}

// The FourCCs of an atom's children, space-separated; "" without the atom.
inline std::string childrenOf(BaseQtAtom const* atom) {
  std::string s;
  for (BaseQtAtom const* c = atom ? atom->getChild() : nullptr; c; c = c->getSibling()) {
    if (!s.empty()) s += ' ';
    AutoPtr<char> name = c->idName();
    s += name.get() ? name.get() : "?";
  }
  return s;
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

// A new track of the object, which must be morphing, with the given
// shape; null with the refusal in made.
inline QtMediaTrackDesc* newTrack(QuicktimeMediaObj& obj, MediaDataType type, MediaVideoRate rate, unsigned width,
                                  unsigned height, OpResult& made) {
  MediaClipParam p;
  p.dataType = type;
  p.videoRate = rate;
  p.width = width;
  p.height = height;
  return dynamic_cast<QtMediaTrackDesc*>(obj.createTrack(p, made));
}

}  // namespace qtmediaobjtest
