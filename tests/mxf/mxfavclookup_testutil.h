// Helpers of the AVC lookup tests: a media object with one AVC video track
// and clip, the two lookups with their element open to tests, a new header
// with a source package and a stream indexer for descriptors built on
// write, and hand-made AVC access units.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/lookups/mxfavclookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnewfile_testutil.h"
#include "vxtest.h"

namespace mxfavclookuptest {

using M = MxfTypes;

class H264 : public MxfH264Lookup {
public:
  using MxfH264Lookup::MxfH264Lookup;
  void setElemId(M::ElemId const& id) { elemId_ = id; }
};

class AvcBs : public MxfAvcBsLookup {
public:
  using MxfAvcBsLookup::MxfAvcBsLookup;
  void setElemId(M::ElemId const& id) { elemId_ = id; }
};

// The picture parameters of a clip.
struct Picture {
  unsigned width = 1920, height = 1080;
  MediaVideoRate rate = videoRate25;
  MediaVideoScanType scan = scanInterlaced;
  unsigned bitrate = 100000000;
};

// A media object with one AVC video track and its clip; the clip gets its
// lookup from the make functions.
struct AvcMovie {
  explicit AvcMovie(Picture const& p = Picture(), MxfFormatStyle style = mxfStyleGeneric, char const* path = nullptr)
      : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), style, true)) {
    if (path) obj->setPath(path);
    MediaClipParam param;
    param.dataType = dataTypeVideo;
    param.encoding = encodingAvc;
    param.fileType = fileTypeMxf;
    param.videoRate = p.rate;
    param.width = p.width;
    param.height = p.height;
    param.chroma = chroma422;
    param.vscan = p.scan;
    param.initSampleRate(p.rate);
    param.bitrate = p.bitrate;
    track = obj->addTrack(new MxfTrackDesc(*obj, param));
    clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setBitrate(p.bitrate);
    clip->setVscan(p.scan);
  }
  ~AvcMovie() {
    while (obj->release() > 0) {
    }
  }
  AvcMovie(AvcMovie const&) = delete;
  AvcMovie& operator=(AvcMovie const&) = delete;

  template <class L>
  L& writer() {
    L* l = new L(*clip);
    clip->setLookup(l);
    return *l;
  }
  template <class L>
  L& reader(MxfFileDescNode& desc, M::KnownLabel label, M::ElemId const& id) {
    clip->setMxfDesc(&desc);
    clip->setMxfElemId(id);
    L* l = new L(*clip, desc, label);
    clip->setLookup(l);
    return *l;
  }

  MxfMediaObj* obj;
  MxfTrackDesc* track = nullptr;
  MxfClipDesc* clip = nullptr;
};

using AvcTree = mxfnewfiletest::NewFile;

// ---- hand-made access units ----

// Exp-Golomb and plain bits, most significant first; done() ends with a
// stop bit and pads with zeros to whole bytes.
class AvcBits {
public:
  void put(unsigned value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      acc_ = static_cast<unsigned char>(acc_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) flush();
    }
  }
  void ue(unsigned v) {
    unsigned const x = v + 1;
    unsigned len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    put(x, len + 1);
  }
  std::string done() {
    put(1, 1);
    while (n_ != 0) put(0, 1);
    return out_;
  }

private:
  void flush() {
    out_ += static_cast<char>(acc_);
    acc_ = 0;
    n_ = 0;
  }
  std::string out_;
  unsigned char acc_ = 0;
  unsigned n_ = 0;
};

// A NAL unit of the type behind a three-byte start code (four with long).
inline std::string nalUnit(unsigned type, std::string const& payload, bool longCode = false) {
  std::string s = longCode ? std::string("\0\0\0\1", 4) : std::string("\0\0\1", 3);
  s += static_cast<char>(0x60 | (type & 0x1F));
  return s + payload;
}

// A coded slice of the NAL type with first_mb_in_slice 0, slice_type t and
// a few more header bits.
inline std::string sliceNal(unsigned sliceType, unsigned nalType = 1, bool longCode = false) {
  AvcBits b;
  b.ue(0);
  b.ue(sliceType);
  b.ue(0);              // pic_parameter_set_id
  b.put(0x2A5, 10);     // frame_num and more
  return nalUnit(nalType, b.done() + std::string("\x55\xAA", 2), longCode);
}

// The parser's answer for an element whose value is the first bytes of
// data (all when bytes is 0), with flags holding before.
struct AvcParsed {
  M::ParsedValues bits;
  unsigned flags;
};
inline AvcParsed parseWith(MxfH264Lookup& lookup, std::string const& data, unsigned before = 0x5A,
                           unsigned long long bytes = 0) {
  M::ElemInfoXtra elem;
  M::SystemTimecode base;
  KlvBuffer buf(reinterpret_cast<unsigned char const*>(data.data()), static_cast<unsigned>(data.size()),
                KlvBuffer::filledData, MediaAgent());
  M::ElemParse p(elem, base, 0, M::unkCertainty, buf, bytes ? bytes : data.size());
  p.flags = M::IndexEntryFlags(before);
  M::ParsedValues bits = lookup.parseFrame(p);
  return {bits, static_cast<unsigned>(p.flags)};
}

}  // namespace mxfavclookuptest
