// Helpers of the MPEG-2 video lookup tests: a media object with one video
// track and clip (the clip double the lookup drives), the lookup with its
// record halves open to the tests, a client that asks for the frame after
// a clip's end, and the picture descriptor of a parsed file.
#pragma once

#include <gtest/gtest.h>

#include "framenclient.h"
#include "media/mediaoffsetlookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfmpeglookuptest {

using M = MxfTypes;

// The lookup as its clip drives it, with the two halves of its record path
// (the indexer request, the GOP learning) and its element open to tests.
class Lookup : public MxfMpegVideoLookup {
public:
  using MxfMpegVideoLookup::MxfMpegVideoLookup;
  using MxfMpegVideoLookup::learnGop;
  using MxfMpegVideoLookup::reserveRequest;
  void setElemId(M::ElemId const& id) { elemId_ = id; }
  void setOk(bool ok) { ok_ = ok; }
};

// The picture parameters of a clip.
struct Picture {
  unsigned width = 1920, height = 1080;
  MediaVideoRate rate = videoRate25;
  unsigned bitrate = 50000000;
  MediaChromaSample chroma = chroma422;
};

// A media object of the style with one MPEG video track and its clip; the
// clip gets its lookup from reader() or writer(). The object is writable:
// a recording's GOP counts are track properties that only a writable movie
// takes (they go to the file with its header).
struct Movie {
  explicit Movie(MxfFormatStyle style, Picture const& p = Picture(), char const* path = nullptr)
      : obj(AutoRefPtr<BasicFileIO>(), style, true) {
    if (path) obj.setPath(path);
    MediaClipParam param;
    param.dataType = dataTypeVideo;
    param.encoding = encodingMpeg;
    param.videoRate = p.rate;
    param.width = p.width;
    param.height = p.height;
    param.chroma = p.chroma;
    param.sampleRate = p.rate == videoRate2997 ? 30000 : 25;
    param.ticksPerSample = p.rate == videoRate2997 ? 1001 : 1;
    param.bitrate = p.bitrate;
    track = obj.addTrack(new MxfTrackDesc(obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
    // A clip takes its parameters only once it has a lookup: these are
    // the ones the lookup reads (its rate names the timecodes it answers).
    clip->setBitrate(p.bitrate);
    clip->setChroma(p.chroma);
    clip->setSampleRate(param.sampleRate);
    clip->setTicksPerSample(param.ticksPerSample);
  }
  // A writing lookup (no indexer), given to the clip.
  Lookup& writer() {
    Lookup* l = new Lookup(*clip);
    clip->setLookup(l);
    return *l;
  }
  // A reading lookup of the descriptor, given to the clip, which takes the
  // descriptor and element id.
  Lookup& reader(MxfFileDescNode& desc, M::KnownLabel label, M::ElemId const& id) {
    clip->setMxfDesc(&desc);
    clip->setMxfElemId(id);
    Lookup* l = new Lookup(*clip, desc, label);
    clip->setLookup(l);
    return *l;
  }
  unsigned property(MediaPropertyEnum::BPictCount tag) const { return track->get(tag).value(); }
  unsigned property(MediaPropertyEnum::PPictCount tag) const { return track->get(tag).value(); }
  unsigned property(MediaPropertyEnum::DecodeDelay tag) const { return track->get(tag).value(); }

  MxfMediaObj obj;
  MxfTrackDesc* track;
  MxfClipDesc* clip;
};

// A new header with a source package whose multiple descriptor holds one
// MPEG descriptor (and, for the non-MPEG case, one CDCI descriptor).
struct NewDescriptors {
  NewDescriptors() {
    preface->createSmd();
    MxfSourcePkgNode* src = preface->createSourcePkg();
    auto* multi = new MxfMultiDescNode(src);
    mpeg = new MxfMpegDescNode(multi);
    cdci = new MxfYcDescNode(multi);
  }
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  MxfMpegDescNode* mpeg = nullptr;
  MxfYcDescNode* cdci = nullptr;
};

using FrameNAgent = vxtest::FrameNClient;

// The picture descriptor of the file's first source package (inside a
// multiple descriptor or not), or null.
inline MxfPictDescNode* pictureDescOf(MxfRootNode& root) {
  for (MxfNode* p = root.getChild(); p; p = p->getSibling()) {
    if (!p->isPartition()) continue;
    auto* preface = dynamic_cast<MxfPrefaceNode*>(p->getChild(M::Preface));
    if (!preface || !preface->getContentStore()) continue;
    MxfSourcePkgNode* src = preface->getContentStore()->getSourcePkg(nullptr);
    auto* desc = src ? dynamic_cast<MxfFileDescNode*>(src->getDescriptor()) : nullptr;
    if (auto* multi = dynamic_cast<MxfMultiDescNode*>(desc)) {
      for (unsigned i = 0; i < multi->getDescCount(); ++i)
        if (auto* pict = dynamic_cast<MxfPictDescNode*>(multi->getDescriptor(i))) return pict;
      return nullptr;
    }
    return dynamic_cast<MxfPictDescNode*>(desc);
  }
  return nullptr;
}

}  // namespace mxfmpeglookuptest
