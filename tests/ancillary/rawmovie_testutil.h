// What the tests of the raw file objects share: a movie handed out by an
// opener or writer, a memory writer made through the framework, and a file
// opened read-only for the openers.
#pragma once

#include <string>

#include "bufferio/fsfileio.h"
#include "foundation/autorefptr.h"
#include "mediaobj.h"
#include "mediatypes.h"

namespace rawmovie_testutil {

// A movie handed out by an opener or writer: it holds the caller's
// reference and the one meant for the cache of open objects, and lets both
// go. A test derives from it to reach the object's track and clip.
template <class Obj> class OpenedMovie {
public:
  explicit OpenedMovie(MediaObj* obj) : obj_(static_cast<Obj*>(obj)) {}
  ~OpenedMovie() { reset(); }
  OpenedMovie(OpenedMovie const&) = delete;
  OpenedMovie& operator=(OpenedMovie const&) = delete;
  void reset() {
    if (obj_) {
      obj_->release();
      obj_->release();
    }
    obj_ = nullptr;
  }
  Obj* operator->() const { return obj_; }
  Obj* get() const { return obj_; }

private:
  Obj* obj_;
};

// A memory writer made through the framework, as callers make it: one
// reference (the framework drops the cache's). A test derives from it to
// reach the object's track and clip.
template <class Obj> class MemoryWriter {
public:
  explicit MemoryWriter(MediaFileType type) {
    OpResult r;
    obj_ = static_cast<Obj*>(MediaObj::openObj(type, r));
    ok_ = r.success() && obj_;
  }
  ~MemoryWriter() {
    if (obj_) obj_->release();
  }
  MemoryWriter(MemoryWriter const&) = delete;
  MemoryWriter& operator=(MemoryWriter const&) = delete;

  bool ok() const { return ok_; }
  Obj* operator->() const { return obj_; }
  Obj* get() const { return obj_; }

private:
  Obj* obj_ = nullptr;
  bool ok_ = false;
};

inline AutoRefPtr<BasicFileIO> openReadOnly(std::string const& path) {
  AutoRefPtr<BasicFileIO> f(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
  f->open();
  return f;
}

}  // namespace rawmovie_testutil
