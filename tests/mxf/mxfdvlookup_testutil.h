// Helpers of the DV, DNxHD and DV audio lookup tests: a media object with
// one picture clip (and an audio clip whose master it is), the lookups with
// their element open to tests, and the header partition of a new file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "mxf/lookups/mxfdvlookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnewfile_testutil.h"
#include "vxtest.h"

namespace mxfdvlookuptest {

using M = MxfTypes;

// What a picture clip's parameters say.
struct Picture {
  MediaEncodingType encoding = encodingDv;
  MediaVideoRate rate = videoRate25;
  unsigned width = 720, height = 576, bitrate = 25000000;
  MediaChromaSample chroma = chroma420;
  MediaVideoScanType scan = scanInterlaced;
  // The coded frame's size in bytes.
  unsigned frameSize = 144000;
};

// The DV25 625-line picture (the defaults) and a 1080p DNxHD one at
// 120 Mb/s, and the ffmpeg arguments that make their raw essence.
inline Picture dvPal() { return Picture(); }

inline Picture dnxhd1080() {
  Picture p;
  p.encoding = encodingDnxhd;
  p.width = 1920;
  p.height = 1080;
  p.bitrate = 120000000;
  p.chroma = chroma422;
  p.scan = scanProgressive;
  p.frameSize = 606208;
  return p;
}

constexpr char kDv25Args[] =
    "-f lavfi -i testsrc=size=720x576:rate=25 -t 0.4 -c:v dvvideo -pix_fmt yuv420p -threads 1 -f dv";
constexpr char kDnxhdArgs[] =
    "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -threads 1 -f dnxhd";

inline MediaClipParam pictureParam(Picture const& p) {
  MediaClipParam c;
  c.encoding = p.encoding;
  c.dataType = dataTypeVideo;
  c.fileType = fileTypeMxf;
  c.videoRate = p.rate;
  c.width = p.width;
  c.height = p.height;
  c.chroma = p.chroma;
  c.vscan = p.scan;
  c.initSampleRate(p.rate);
  c.bitrate = p.bitrate;
  c.maxBitsPerSample = p.frameSize * 8;
  return c;
}

// 48 kHz audio carried in the DV frames, one tick per sample.
inline MediaClipParam audioParam(MediaVideoRate rate) {
  MediaClipParam c;
  c.encoding = encodingDv;
  c.dataType = dataTypeAudio;
  c.fileType = fileTypeMxf;
  c.videoRate = rate;
  c.sampleRate = 48000;
  c.ticksPerSample = 1;
  c.channels = 2;
  c.bitsPerUnit = 16;
  return c;
}

// 48 kHz stereo 16-bit little-endian PCM in an element of its own.
inline MediaClipParam pcmParam(MediaVideoRate rate) {
  MediaClipParam c;
  c.encoding = encodingPcm;
  c.dataType = dataTypeAudio;
  c.fileType = fileTypeMxf;
  c.videoRate = rate;
  c.sampleRate = 48000;
  c.ticksPerSample = 1;
  c.bitsPerUnit = 16;
  c.channels = 2;
  c.endian = endianLittle;
  c.offsetSummary.sampleSize = 4;
  return c;
}

// The lookups with their element and ok flag open to tests.
template <class L>
class Open : public L {
public:
  using L::L;
  void setElemId(M::ElemId const& id) { this->elemId_ = id; }
  void setElemIdInfo(MxfElemIdInfo* info) { this->elemIdInfo_ = info; }
};
typedef Open<MxfDvVideoLookup> DvLookup;
typedef Open<MxfDnxHDLookup> DnxLookup;
typedef Open<MxfDvAudioLookup> AudioLookup;

// A writable media object with one picture track and clip, and an audio
// track and clip: DV audio whose master is the picture clip, or with pcm
// PCM of its own element. Lookups are given by the tests.
struct Movie {
  explicit Movie(Picture const& p, char const* path = nullptr, bool pcm = false)
      : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, true)),
        param(pictureParam(p)),
        sound(pcm ? pcmParam(p.rate) : audioParam(p.rate)) {
    if (path) obj->setPath(path);
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
    audioTrack = obj->addTrack(new MxfTrackDesc(*obj, sound));
    audio = audioTrack->addClip(new MxfMediaClip(*audioTrack, sound));
    if (!pcm) audio->setMasterClip(clip);
  }
  ~Movie() {
    while (obj->release() > 0) {
    }
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;

  // A writing lookup of the picture clip, initialised (which registers its
  // element with the object). The clip takes its parameters once it has a
  // lookup.
  template <class L> L& writer() {
    L* l = new L(*clip);
    clip->setLookup(l);
    EXPECT_TRUE(clip->setParam(param));
    EXPECT_TRUE(l->init());
    return *l;
  }
  // A reading lookup of the picture clip over the descriptor; the clip
  // takes the descriptor and element id.
  template <class L> L& reader(MxfFileDescNode& desc, M::KnownLabel label, M::ElemId const& id) {
    clip->setMxfDesc(&desc);
    clip->setMxfElemId(id);
    L* l = new L(*clip, desc, label);
    clip->setLookup(l);
    EXPECT_TRUE(clip->setParam(param));
    return *l;
  }
  AudioLookup& audioWriter() {
    AudioLookup* l = new AudioLookup(*audio);
    audio->setLookup(l);
    EXPECT_TRUE(audio->setParam(sound));
    return *l;
  }
  // A writing lookup of the audio clip, initialised as writer() does.
  template <class L> L& soundWriter() {
    L* l = new L(*audio);
    audio->setLookup(l);
    EXPECT_TRUE(audio->setParam(sound));
    EXPECT_TRUE(l->init());
    return *l;
  }

  MxfMediaObj* obj;
  MediaClipParam param, sound;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
  MxfTrackDesc* audioTrack = nullptr;
  MxfClipDesc* audio = nullptr;
};

using mxfnewfiletest::NewFile;

struct LineMap {
  int first, second;
  bool operator==(LineMap const& o) const { return first == o.first && second == o.second; }
};

inline std::ostream& operator<<(std::ostream& os, LineMap const& m) {
  return os << "(" << m.first << "," << m.second << ")";
}

inline LineMap lineMapOf(MxfPictDescNode const& d) {
  M::VideoLineMap const* m = d.getVideoLineMap();
  return m ? LineMap{m->get1stActiveField1(), m->get1stActiveField2()} : LineMap{-1, -1};
}

inline std::string noteOf(OpResult const& r) {
  return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success";
}

// A note of the "MXF" subsystem of that type and code.
inline bool isNote(OpResult const& r, OpResult::Type type, int code) {
  return r.getType() == type && r.getCode() == code && r.getSubsystem() == mxfOpSubsystem;
}

}  // namespace mxfdvlookuptest
