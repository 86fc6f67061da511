// Helpers of the object tests: writers over memory or a new file, and the
// end of an object a test made.
#pragma once

#include <string>

#include "fileio/fsfileio.h"
#include "quicktime/qtmedia/qtmediafile.h"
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

}  // namespace qtmediaobjtest
