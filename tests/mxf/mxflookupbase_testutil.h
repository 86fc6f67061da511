// Helpers of the essence lookup base tests: a lookup kind whose per-kind
// operations do nothing (the base under test), a media object that records
// the reads it is asked to queue (and can fail one or complete them), and a
// movie of one track with one clip over a file, optionally with the node
// tree that ffmpeg's file parses into.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxflookupreal_testutil.h"
#include "obuftest.h"
#include "streams/obuf.h"

namespace mxflookupbase {

// A lookup that places nothing on read and builds nothing: the base of the
// fakes that count what a writer asks of its lookups.
class SilentLookup : public MxfMediaLookup {
public:
  explicit SilentLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult& result) const override {
    result = OpResult();
    return false;
  }
  using MxfMediaLookup::getMediaOffset;
  OpResult init() override { return OpResult(); }
  bool assemblyDone() override { return true; }
  OpResult createKlv(MxfClipDesc&, MxfTrackSet&) override { return OpResult(); }
  OpResult createComplete() override { return OpResult(); }
};

// The base with trivial per-kind operations; the protected state a kind
// sets is reachable for the tests.
class BareLookup : public MxfMediaLookup {
public:
  explicit BareLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}
  BareLookup(MxfClipDesc& clip, MxfFileDescNode const& desc) : MxfMediaLookup(clip, desc, MxfTypes::d10Map) {}

  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool readKl, OpResult& result) const override {
    lastReadKl = readKl;
    ++searches;
    result = OpResult();
    return true;
  }
  using MxfMediaLookup::getMediaOffset;
  OpResult init() override { return OpResult(); }
  bool assemblyDone() override { return true; }
  OpResult createKlv(MxfClipDesc&, MxfTrackSet&) override { return OpResult(); }
  OpResult createComplete() override { return OpResult(); }

  void setOk(bool ok) { ok_ = ok; }
  void setElemId(MxfTypes::ElemId const& id) { elemId_ = id; }
  void setElemIdInfo(MxfElemIdInfo* info) { elemIdInfo_ = info; }
  MxfIndexer* getIndexerField() const { return indexer_; }
  void setContainerEntry(MxfTypes::ULPair const* entry) { containerEntry_ = entry; }
  // What the indexer's duration notices reach: the virtual slot.
  bool sendDuration(unsigned long long duration) {
    return durationAnchor_.callCb(MxfTypes::DurationUpdateEvent(nullptr, duration));
  }

  mutable bool lastReadKl = false;
  mutable unsigned searches = 0;
};

// A kind that overrides the duration slot: the anchor reaches it.
class CountingDurationLookup : public BareLookup {
public:
  using BareLookup::BareLookup;
  bool durationUpdateCb(MxfTypes::DurationUpdateEvent const& event) override {
    lastDuration = event.getDuration();
    return false;
  }
  unsigned long long lastDuration = 0;
};

// One read the object was asked to queue.
struct QueuedRead {
  unsigned long long offset = 0;
  unsigned size = 0;
  unsigned long long sample = 0;
  unsigned count = 0;
  unsigned track = 0, clip = 0;
  MediaIdRec* mediaId = nullptr;
  vendrix_obAllocationId_t allocId = 0;
  void const* tag = nullptr;
  bool fragmentary = false, cacheL2R = false;
};

// Records every read; fails the one numbered failAt (a negative: none);
// with completeFrom set, completes each one at once with a buffer of that
// allocation id, as a completion thread would.
class RecordingObj : public MxfMediaObj {
public:
  RecordingObj(AutoRefPtr<BasicFileIO> file) : MxfMediaObj(file, mxfStyleGeneric, false) {}

  OpResult vaRead(MediaReadReq const& request) const override {
    QueuedRead r;
    MediaSampleInMovie const& s = request.sample;
    r.offset = s.chunks[0].offset;
    r.size = s.chunks[0].size;
    r.sample = s.sample;
    r.count = s.sampleCount;
    r.track = s.track;
    r.clip = s.clip;
    r.mediaId = s.mediaId;
    r.allocId = request.allocId;
    r.tag = request.tag;
    r.fragmentary = request.fragmentary;
    r.cacheL2R = request.cacheL2R;
    reads.push_back(r);
    if (failAt >= 0 && static_cast<size_t>(failAt) + 1 == reads.size())
      return OpResult(OpResult::ErrorType, 5, mxfOpSubsystem);
    if (completeFrom && request.hook)
      request.hook->callCb(BasicIOTypes::ReadNotify(obufAllocate(completeFrom, 64), request.tag));
    return OpResult();
  }

  mutable std::vector<QueuedRead> reads;
  int failAt = -1;
  vendrix_obAllocationId_t completeFrom = 0;
};

// A movie of one track with one clip over a file (a temporary one of
// fileBytes bytes when no path is given). The object is reference counted:
// the last release deletes it with its tracks, clips and lookups.
struct LookupMovie {
  explicit LookupMovie(MediaClipParam const& param, std::string const& path = "", size_t fileBytes = 1000) {
    std::string p = path;
    if (p.empty()) {
      p = dir / "plain.bin";
      vxtest::writeFile(p, std::string(fileBytes, 'x'));
    }
    obj = new RecordingObj(AutoRefPtr<BasicFileIO>(new FsFileIO("test", p.c_str(), BasicIOTypes::ro)));
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setMediaId(obj->getMediaId(0));
  }
  ~LookupMovie() {
    while (obj->release() > 0) {
    }
  }
  LookupMovie(LookupMovie const&) = delete;
  LookupMovie& operator=(LookupMovie const&) = delete;

  // The clip's new lookup, of the writing form.
  template <class L = BareLookup> L& lookup() {
    L* l = new L(*clip);
    clip->setLookup(l);
    return *l;
  }
  // The clip's new lookup, of the reading form.
  template <class L = BareLookup> L& readingLookup(MxfFileDescNode const& desc) {
    L* l = new L(*clip, desc);
    clip->setLookup(l);
    return *l;
  }

  vxtest::TempDir dir;
  RecordingObj* obj = nullptr;
  MxfTrackDesc* track = nullptr;
  MxfMediaClip* clip = nullptr;
};

inline MediaClipParam videoParam(MediaVideoRate rate, unsigned width = 720, unsigned height = 576) {
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.width = width;
  p.height = height;
  p.sampleRate = 25;
  p.ticksPerSample = 1;
  return p;
}

inline MediaClipParam audioParam(unsigned sampleRate, unsigned ticks) {
  MediaClipParam p;
  p.dataType = dataTypeAudio;
  p.sampleRate = sampleRate;
  p.ticksPerSample = ticks;
  return p;
}

// A header metadata built by hand: a source package with a descriptor.
struct HandTree {
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  MxfSourcePkgNode* src = nullptr;
  MxfFileDescNode* desc = nullptr;
  HandTree() {
    preface->createSmd();
    src = preface->createSourcePkg();
    desc = new MxfFileDescNode(src, MxfTypes::CDCIEssenceDescriptor);
  }
};

// The first material-package source clip of the tree whose package has
// essence with an indexer, and that indexer.
struct MatClip {
  MxfSourceClipNode* clip = nullptr;
  MxfIndexer* indexer = nullptr;
};
inline MatClip firstEssenceClip(MxfRootNode& root) {
  MatClip out;
  MxfMaterialPkgNode* mat = root.getMaterialPkg();
  for (unsigned t = 0; mat && t < mat->getTrackCount() && !out.clip; ++t) {
    MxfTimeTrackNode* track = mat->getTrackByIndex(t);
    MxfSourceClipNode* sc = track ? track->getSourceClip(0) : nullptr;
    MxfIndexer* ix = sc ? sc->getIndexer(*sc) : nullptr;
    if (ix) out = MatClip{sc, ix};
  }
  return out;
}

}  // namespace mxflookupbase
