// Helpers of the upkeep and flush tests: a file in memory whose cache the
// test sizes and whose writes it can watch, a lookup that counts what the
// object asks of it, the notes delivered while a sink lives, and a new
// file's movie built directly: a writer object over that file with its
// node tree (header partition, file package, descriptor) and tracks whose
// clips know their nodes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/memfile_testutil.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxflayout_testutil.h"
#include "vxtest.h"
#include "mxflookupbase_testutil.h"

namespace mxfheaderupdatetest {

using M = MxfTypes;

// A file in memory with a cache of blocks the test chooses; every write
// runs onWrite first (when set). It takes the identity of an (empty) file
// on disk at its path, so that the movie's list of media files names it.
class CacheFile : public memfile::MemFileIO {
public:
  explicit CacheFile(std::string const& path) : MemFileIO(path, rw) {
    vxtest::writeFile(path, "");
    id_ = FsFileIO("upkeep", path.c_str(), BasicIOTypes::ro).getPathId();
  }
  OsPathId getPathId() const override { return id_; }
  unsigned setCacheBlockCount(unsigned n) override {
    ++sets;
    blocks = n;
    return n;
  }
  unsigned getMinCacheBlocks() const override { return minBlocks; }
  unsigned getCacheBlockSize() const override { return blockSize; }
  unsigned getCacheBlockCount() const override { return blocks; }
  int write(unsigned long long off, void const* buf, int n) override {
    if (onWrite) onWrite();
    return MemFileIO::write(off, buf, n);
  }
  using MemFileIO::write;

  unsigned blockSize = 65536, blocks = 4, minBlocks = 2, sets = 0;
  std::function<void()> onWrite;

private:
  OsPathId id_;
};

// A writing lookup that counts the object's calls; createComplete answers
// what the test sets.
class CountingLookup : public mxflookupbase::SilentLookup {
public:
  explicit CountingLookup(MxfClipDesc& clip) : SilentLookup(clip) {}
  OpResult createComplete() override {
    ++completed;
    return completeAnswer;
  }
  void releaseKlv() override {
    ++released;
    MxfMediaLookup::releaseKlv();
  }
  void close(MediaAgent agent) const override {
    ++closed;
    MxfMediaLookup::close(agent);
  }

  OpResult completeAnswer;
  unsigned completed = 0, released = 0;
  mutable unsigned closed = 0;
};

// The notes delivered to the hooks while it lives.
struct NoteSink {
  struct Seen {
    int type;
    int code;
    std::string text;
  };
  NoteSink() { OpResult::addNoteHook(&anchor); }
  ~NoteSink() { OpResult::removeNoteHook(&anchor); }
  bool on(OpResult::Delivery const& d) {
    seen.push_back({d.note.getType(), d.note.getCode(), d.note.getMessage() ? d.note.getMessage() : ""});
    return true;
  }
  std::vector<Seen> seen;
  BridgeAnchor<NoteSink, OpResult::Delivery const&, bool> anchor{*this, &NoteSink::on};
};

// The text of a result's note ("" for none).
inline std::string textOf(OpResult const& r) {
  return r.getNote() && r.getNote()->getMessage() ? r.getNote()->getMessage() : "";
}

// A new file's movie: a writer over a CacheFile with a node tree (a
// header partition holding the file package with its descriptor, a source
// clip per track, and two items the test may grow or pin at the end of the
// partition) and the tracks asked for, each with one clip and a counting
// lookup whose nodes are all known.
struct Movie {
  // recording: the tree is one being encoded (as a writer's is).
  explicit Movie(unsigned tracks = 1, MxfFormatStyle style = mxfStyleGeneric, bool recording = true)
      : path(dir / "upkeep.mxf"), file(new CacheFile(path)), fp(file), obj(new MxfMediaObj(fp, mxfStyleGeneric, true)) {
    obj->setIntendedContainment(containmentEmbedded);
    EXPECT_TRUE(obj->setStyle(style));
    MxfRootNode* r = new MxfRootNode(fp, nullptr, recording);
    root = r;
    header = root->createSmd(512);
    src = header->createSourcePkg();
    desc = new MxfFileDescNode(src, M::CDCIEssenceDescriptor);
    desc->setSampleRate(M::Rational(25, 1));
    for (unsigned i = 0; i < tracks; ++i) addTrack(i);
    // Items of no set, which the file's reader passes over.
    grown = new mxflayouttest::SizedItem(header, M::fillerDataV2, 40, 'g');
    pinned = new mxflayouttest::SizedItem(header, M::fillerDataV2, 40, 'p');
    obj->setRoot(AutoPtr<MxfRootNode>(r), false);
  }
  ~Movie() {
    while (obj->release() > 0) {
    }
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;

  void addTrack(unsigned i) {
    MediaClipParam param(encodingDnxhd, dataTypeVideo, videoRate25, 720, 576, AspectRatio());
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
    MxfMediaClip* clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setMediaId(obj->getMediaId(0));
    clip->setContainer(containmentEmbedded);
    CountingLookup* lookup = new CountingLookup(*clip);
    clip->setLookup(lookup);
    MxfTimeTrackNode* srcTrack = src->createTrack(static_cast<int>(i) + 2);
    srcTrack->setEditRate(M::Rational(25, 1));
    MxfSourceClipNode* srcClip = srcTrack->createSequence()->createClip();
    track->setSrcPkg(src);
    clip->setSrcPkgClip(srcClip);
    clip->setMxfDesc(desc);
    tracks.push_back(track);
    clips.push_back(clip);
    lookups.push_back(lookup);
  }
  CountingLookup& lookup(unsigned i) const { return *lookups[i]; }
  MxfMediaObj::Lock& lok() const { return obj->getLok(); }
  // Lays the tree out and writes it, as a flush does; whether it went.
  bool writeNow() {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(lok());
    obj->markModified();
    return obj->updateHeaderLocked(nullptr);
  }

  vxtest::TempDir dir;
  std::string path;
  CacheFile* file;
  AutoRefPtr<BasicFileIO> fp;
  MxfMediaObj* obj;
  MxfRootNode* root = nullptr;
  MxfPartPackNode* header = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfFileDescNode* desc = nullptr;
  mxflayouttest::SizedItem* grown = nullptr;
  mxflayouttest::SizedItem* pinned = nullptr;
  std::vector<MxfTrackDesc*> tracks;
  std::vector<MxfMediaClip*> clips;
  std::vector<CountingLookup*> lookups;
};

}  // namespace mxfheaderupdatetest
