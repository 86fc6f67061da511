// Helpers of the header-creation tests: a writer media object built
// directly over a file in memory, in a chosen style, with tracks whose
// clips carry real writing lookups (MPEG-2 video, PCM sound) or small
// stand-ins for what those tests cannot get cheaply (essence in another
// file, VBE essence, a clip that says it is a slave).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/autorefptr.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxflookupbase_testutil.h"
#include "vxtest.h"

namespace mxfcreatesmdtest {

using M = MxfTypes;

// A lookup of essence kept in another file, or of embedded essence of
// variable-size edit units: builds its source-package track, a picture
// descriptor and one element of the stream.
class StandInLookup : public mxflookupbase::BareLookup {
public:
  StandInLookup(MxfClipDesc& clip, bool vbe) : BareLookup(clip), vbe_(vbe) {}
  bool isVbe() const override { return vbe_; }
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override {
    OpResult result = createMxfTrack(clip, set);
    if (!result) return result;
    // A slave describes its essence in the descriptor it was handed.
    if (clip.isSlave()) {
      clip.setMxfDesc(set.descriptor);
      return OpResult();
    }
    auto* desc = new MxfYcDescNode(set.getDescParent());
    desc->setLinkedTrackId(set.track->getTrackId());
    set.setDescriptor(desc);
    clip.setMxfDesc(desc);
    MxfIndexer* ix = getIndex();
    if (ix && ix->getElemInfoVec().size() == 0) {
      M::ElemInfoInit init(M::ElemId(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1), offsetAnchor_);
      init.affinity = vbe_ ? M::alwaysVbe : M::alwaysCbe;
      init.size = vbe_ ? 0 : 1000;
      init.indexed = true;
      init.label = M::picEsElem;
      if (!ix->addElem(init, false)) return mxfLookupNote(OpResult::WarningType, 2, "StandInLookup", __LINE__);
    }
    return OpResult();
  }

private:
  bool vbe_;
};

// A clip that says it is a slave of master (none: a slave without one).
class SlaveClip : public MxfMediaClip {
public:
  SlaveClip(MxfTrackDesc& track, MediaClipParam const& param) : MxfMediaClip(track, param) {}
  bool isSlave() const override { return true; }
  MxfClipDesc* getMasterClip() const override { return master; }
  MxfClipDesc* master = nullptr;
};

// What a test track is made of.
enum class Kind {
  mpegVideo,      // embedded MPEG-2 intra pictures, real lookup
  pcmMono,        // embedded PCM sound, one channel, real lookup
  pcmStereo,      // the same with two channels
  external,       // essence in another file, CBE
  externalVbe,    // essence in another file, VBE
  embeddedVbe,    // embedded essence of variable-size edit units
  noLookup,       // an embedded clip without lookup
  mixed,          // one clip in this file, one in another
  noClips,        // a track without clips
  orphanSlave,    // a slave in another file whose master is missing
};

inline MediaClipParam paramOf(Kind kind) {
  MediaClipParam p;
  bool const audio = kind == Kind::pcmMono || kind == Kind::pcmStereo;
  p.videoRate = videoRate25;
  if (audio) {
    p.dataType = dataTypeAudio;
    p.encoding = encodingPcm;
    p.sampleRate = 48000;
    p.ticksPerSample = 1;
    p.bitsPerUnit = 24;
    p.channels = kind == Kind::pcmStereo ? 2 : 1;
    p.maxBitsPerSample = 24 * p.channels;
    p.endian = endianLittle;
    p.bitrate = 48000 * p.maxBitsPerSample;
  } else {
    p.dataType = dataTypeVideo;
    p.encoding = encodingMpeg;
    p.width = 720;
    p.height = 608;
    p.sampleRate = 25;
    p.ticksPerSample = 1;
    p.bitrate = 50000000;
    p.maxBitsPerSample = 50000000 / 25;
    p.chroma = chroma422;
    p.vscan = scanInterlaced;
  }
  return p;
}

// A writer of a new, empty file clips/new.mxf in a folder of its own, in
// the style (applied as a writer applies it, for embedded essence).
struct Movie {
  explicit Movie(MxfFormatStyle style, MediaContainment intended = containmentEmbedded) {
    PathParser(clips.c_str()).mkdirs(false);
    vxtest::writeFile(path, "");
    obj = new MxfMediaObj(AutoRefPtr<BasicFileIO>(new FsFileIO("createsmd", path.c_str(), BasicIOTypes::rw)),
                          mxfStyleGeneric, true);
    obj->setIntendedContainment(intended);
    EXPECT_TRUE(obj->setStyle(style).success());
  }
  ~Movie() {
    while (obj->release() > 0) {
    }
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;

  MxfClipDesc* clipOf(MxfTrackDesc& track, Kind kind, MediaClipParam const& p, MediaContainment c) {
    MxfClipDesc* clip = track.addClip(kind == Kind::orphanSlave ? new SlaveClip(track, p) : new MxfMediaClip(track, p));
    clip->setContainer(c);
    clip->setEncoding(p.encoding);
    if (c == containmentByRef) {
      std::string const media = clips + "/media/track" + std::to_string(obj->getNumTracks() - 1) + ".mxf";
      clip->setMediaId(obj->allocMediaId(media.c_str()));
    } else {
      clip->setMediaId(obj->getMediaId(0));
    }
    MxfMediaLookup* lookup = nullptr;
    switch (kind) {
      case Kind::mpegVideo:
      case Kind::pcmMono:
      case Kind::pcmStereo:
        lookup = MxfMediaLookup::createLocalWriter(*clip, obj->getMxfStyle(), p.dataType, p.encoding, sequenceIntra);
        break;
      case Kind::external:
      case Kind::orphanSlave: lookup = new StandInLookup(*clip, false); break;
      case Kind::externalVbe:
      case Kind::embeddedVbe: lookup = new StandInLookup(*clip, true); break;
      default: break;
    }
    if (lookup) {
      clip->setLookup(lookup);
      // The parameters a clip keeps need its lookup.
      EXPECT_TRUE(clip->setParam(p).success());
      EXPECT_TRUE(lookup->init().success());
    }
    return clip;
  }

  MxfTrackDesc* add(Kind kind) {
    MediaClipParam const p = paramOf(kind);
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, p));
    switch (kind) {
      case Kind::noClips: break;
      case Kind::external:
      case Kind::externalVbe:
      case Kind::orphanSlave: clipOf(*track, kind, p, containmentByRef); break;
      case Kind::mixed:
        clipOf(*track, Kind::external, p, containmentByRef);
        clipOf(*track, Kind::external, p, containmentEmbedded);
        break;
      default: clipOf(*track, kind, p, containmentEmbedded); break;
    }
    return track;
  }

  void add(std::vector<Kind> const& kinds) {
    for (Kind k : kinds) add(k);
  }

  MxfRootNode* root() const { return obj->getRoot(); }
  MxfPartPackNode* header() const { return root() ? root()->getSmdPartition() : nullptr; }

  vxtest::TempDir dir;
  std::string const clips = dir / "clips";
  std::string const path = clips + "/new.mxf";
  MxfMediaObj* obj = nullptr;
};

}  // namespace mxfcreatesmdtest
