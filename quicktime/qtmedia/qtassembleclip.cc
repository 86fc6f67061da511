// A clip of a movie being read takes its parameters from its track's
// sample description: media file, containment, rates, encoding, chroma,
// scan, bit rates and the track's picture size.
#include <cstring>
#include <string>
#include <vector>

#include "audio/audiostreamdesc.h"
#include "audio/pcmaudiobuf.h"
#include "codecs/avc/avcsps.h"
#include "codecs/avc/nalunit.h"
#include "codecs/mpeg4/mpeg4parse.h"
#include "fileio/basicfileio.h"
#include "foundation/fixedpoint.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/simplesgl.h"
#include "mediaagent.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"
#include "quicktime/qtmedia/qtstreamchroma.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"
#include "userdata/unreadessence.h"
#include "userdata/userdatavalue.h"

namespace qtassembleclip_detail {

// How a video format's clip is finished after its encoding and chroma.
enum Rule : unsigned {
  ruleNone,
  ruleDv,        // chroma from bit rate and rate; variable sizes made fixed
  ruleAvcIntra,  // track width and scan by format
  ruleProres,    // bit rate from the hint header or the first sizes
  ruleMpeg,      // long-GOP bit rate, then the MPEG settings
  ruleAvc,       // long-GOP bit rate; small pictures are 4:2:0 progressive
  ruleData,      // long-GOP bit rate
};

struct VideoFormat {
  QtAtomIdType format;
  MediaEncodingType encoding;
  MediaChromaSample chroma;  // chromaNone: decided by the rule
  Rule rule;
  unsigned bitsPerUnit;      // 0: as the sizes give
  unsigned width;            // track width (AVC-Intra), 0: kept
  MediaVideoScanType scan;   // scanUnknown: from the description
  unsigned bitRate;          // long-GOP target, or IMX fixed rate
  unsigned size;             // DV fixed frame size; IMX KLV picture height
};

constexpr MediaVideoScanType I = scanInterlaced, P = scanProgressive, U = scanUnknown;

VideoFormat const videoFormats[] = {
    {qtFourCC("dvc "), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 120000},
    {qtFourCC("dvcp"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 144000},
    {qtFourCC("dvpp"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 144000},
    {qtFourCC("dv5n"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 240000},
    {qtFourCC("dv5p"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 288000},
    {qtFourCC("dvh5"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 576000},
    {qtFourCC("dvh6"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 480000},
    {qtFourCC("dvhp"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 240000},
    {qtFourCC("dvhq"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 288000},
    {qtFourCC("AVdv"), encodingDv, chromaNone, ruleDv, 0, 0, U, 0, 120000},
    {qtFourCC("V210"), encodingRec601, chroma422, ruleNone, 10, 0, U, 0, 0},
    {qtFourCC("v210"), encodingRec601, chroma422, ruleNone, 10, 0, U, 0, 0},
    {qtFourCC("2vuy"), encodingRec601, chroma422, ruleNone, 8, 0, U, 0, 0},
    {qtFourCC("yuv2"), encodingRec601, chroma422, ruleNone, 8, 0, U, 0, 0},
    {qtFourCC("hdcm"), encodingHdcam, chroma422, ruleNone, 0, 0, U, 0, 0},
    {qtFourCC("dnxh"), encodingDnxhd, chroma422, ruleNone, 0, 0, U, 0, 0},
    {qtFourCC("AVdn"), encodingDnxhd, chroma422, ruleNone, 0, 0, U, 0, 0},
    {qtFourCC("Vvbi"), encodingVbi, chromaNone, ruleNone, 0, 0, U, 0, 0},
    {qtFourCC("ai52"), encodingAvc, chroma420, ruleAvcIntra, 0, 1440, P, 0, 0},
    {qtFourCC("ai53"), encodingAvc, chroma420, ruleAvcIntra, 0, 1440, P, 0, 0},
    {qtFourCC("ai55"), encodingAvc, chroma420, ruleAvcIntra, 0, 1440, I, 0, 0},
    {qtFourCC("ai56"), encodingAvc, chroma420, ruleAvcIntra, 0, 1440, I, 0, 0},
    {qtFourCC("ai5p"), encodingAvc, chroma420, ruleAvcIntra, 0, 960, P, 0, 0},
    {qtFourCC("ai5q"), encodingAvc, chroma420, ruleAvcIntra, 0, 960, P, 0, 0},
    {qtFourCC("ai12"), encodingAvc, chroma422, ruleAvcIntra, 0, 1920, P, 0, 0},
    {qtFourCC("ai13"), encodingAvc, chroma422, ruleAvcIntra, 0, 1920, P, 0, 0},
    {qtFourCC("ai15"), encodingAvc, chroma422, ruleAvcIntra, 0, 1920, I, 0, 0},
    {qtFourCC("ai16"), encodingAvc, chroma422, ruleAvcIntra, 0, 1920, I, 0, 0},
    {qtFourCC("ai1p"), encodingAvc, chroma422, ruleAvcIntra, 0, 1280, P, 0, 0},
    {qtFourCC("ai1q"), encodingAvc, chroma422, ruleAvcIntra, 0, 1280, P, 0, 0},
    {qtFourCC("apch"), encodingProres, chroma422, ruleProres, 0, 0, U, 0, 0},
    {qtFourCC("apcn"), encodingProres, chroma422, ruleProres, 0, 0, U, 0, 0},
    {qtFourCC("apco"), encodingProres, chroma422, ruleProres, 0, 0, U, 0, 0},
    {qtFourCC("apcs"), encodingProres, chroma422, ruleProres, 0, 0, U, 0, 0},
    {qtFourCC("ap4h"), encodingProres, chroma444, ruleProres, 0, 0, U, 0, 0},
    {qtFourCC("ap4x"), encodingProres, chroma444, ruleProres, 0, 0, U, 0, 0},
    {qtFourCC("mpeg"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 0, 0},
    {qtFourCC("m2v1"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 0, 0},
    {qtFourCC("hdv1"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 19000000, 0},
    {qtFourCC("hdv2"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 25000000, 0},
    {qtFourCC("hdv3"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 25000000, 0},
    {qtFourCC("hdv5"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 19000000, 0},
    {qtFourCC("hdv9"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 19000000, 0},
    {qtFourCC("hdva"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 19000000, 0},
    {qtFourCC("xdv2"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdv3"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdv9"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdva"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdvb"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdvc"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    // The 720-line and 1440-wide formats other writers tag by rate (ffmpeg
    // among them): the sequence header gives the sampling either way.
    {qtFourCC("xdv1"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdv4"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdv5"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdv6"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdv7"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdv8"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xd51"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd54"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd55"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd59"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd5a"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd5b"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd5c"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    // The progressive 1080-line formats other writers use (23.98, 25 and
    // 29.97 Hz).
    {qtFourCC("xdvd"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdve"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xdvf"), encodingMpeg, chroma420, ruleMpeg, 0, 0, U, 35000000, 0},
    {qtFourCC("xd5d"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd5e"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("xd5f"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 0},
    {qtFourCC("mx3n"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 30000000, 512},
    {qtFourCC("mx3p"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 30000000, 608},
    {qtFourCC("mx4n"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 40000000, 512},
    {qtFourCC("mx4p"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 40000000, 608},
    {qtFourCC("mx5n"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 512},
    {qtFourCC("mx5p"), encodingMpeg, chroma422, ruleMpeg, 0, 0, U, 50000000, 608},
    {qtFourCC("avc1"), encodingAvc, chromaNone, ruleAvc, 0, 0, U, 0, 0},
    // MPEG-4 visual, or in ISO files MPEG-2 video by the descriptor's
    // object type (see mp4vEncoding).
    {qtFourCC("mp4v"), encodingMpeg4, chroma420, ruleData, 0, 0, U, 0, 0},
    {qtFourCC("Vdat"), encodingData, chromaNone, ruleData, 0, 0, U, 0, 0},
};

VideoFormat const* findVideoFormat(QtAtomIdType format) {
  for (VideoFormat const& f : videoFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// IMX stores each frame KLV-wrapped at a fixed rate; the picture height
// given is that of the stored frame.
bool isImx(VideoFormat const& f) { return f.rule == ruleMpeg && f.size != 0; }

// "chromaSample" values of a track's user data.
struct ChromaCode {
  unsigned code;
  MediaChromaSample chroma;
};
ChromaCode const chromaCodes[] = {{411, chroma411}, {420, chroma420}, {422, chroma422}, {444, chroma444}};

unsigned narrow(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(v); }

// The first samples of a variable-size table: at most 128 of them, their
// sum and largest size in bytes.
struct FirstSizes {
  unsigned n = 0;
  unsigned long long sum = 0;
  unsigned largest = 0;
};

FirstSizes firstSizes(QtAtomSampleSize const& stsz) {
  FirstSizes s;
  if (stsz.isFixed() || stsz.getNumEntries() == 0) return s;
  s.n = stsz.getNumEntries() < 128 ? stsz.getNumEntries() : 128;
  for (unsigned i = 0; i < s.n; ++i) {
    unsigned size = stsz.getSampleSize(i, 1, nullptr);
    s.sum += size;
    if (size > s.largest) s.largest = size;
  }
  return s;
}

// The rates a video clip's bit rates are converted with.
struct VideoRates {
  unsigned sampleRate;
  unsigned ticks;
  unsigned long long perSecond(unsigned long long perSample) const { return perSample * sampleRate / ticks; }
  unsigned long long perSample(unsigned long long perSecond) const { return perSecond * ticks / sampleRate; }
};

// The hint media header's average bit rate sets the bit rates; true when
// there was one.
bool hintRule(QtMediaClipDesc& clip, BaseQtAtom const& mdia, VideoRates const& r) {
  QtAtomHintMediaHdr const* hmhd = QtAtomIO::findHintMedia(mdia);
  if (!hmhd) return false;
  clip.setBitrate(hmhd->getAvgBitrate());
  unsigned const bpu = narrow(r.perSample(hmhd->getAvgBitrate()));
  clip.setBitsPerUnit(bpu);
  clip.setMaxBitsPerSample(narrow(bpu * 140ull / 100));
  return true;
}

void proresRule(QtMediaClipDesc& clip, BaseQtAtom const& mdia, QtAtomSampleSize const& stsz, VideoRates const& r) {
  if (hintRule(clip, mdia, r)) return;
  FirstSizes s = firstSizes(stsz);
  if (!s.n) return;
  unsigned const bpu = narrow(s.sum * 8 / s.n);
  clip.setBitsPerUnit(bpu);
  clip.setBitrate(narrow(r.perSecond(bpu)));
}

void longGopRule(QtMediaClipDesc& clip, BaseQtAtom const& mdia, QtAtomSampleSize const& stsz, VideoFormat const& f,
                 VideoRates const& r, char const* path) {
  if (hintRule(clip, mdia, r)) return;
  if (isImx(f) && stsz.isFixed()) {
    unsigned const bpu = narrow(r.perSample(f.bitRate));
    clip.setBitrate(f.bitRate);
    clip.setBitsPerUnit(bpu);
    clip.setMaxBitsPerSample(narrow(bpu * 20ull / 100));
    return;
  }
  FirstSizes s = firstSizes(stsz);
  if (!s.n) return;
  unsigned const bpu = narrow(s.sum * 8 / s.n);
  unsigned const estimate = narrow(r.perSecond(bpu));
  clip.setBitsPerUnit(bpu);
  clip.setBitrate(estimate);
  // IMX has a fixed rate, not a target for estimates.
  unsigned const target = isImx(f) ? 0 : f.bitRate;
  bool const verbose = quicktimeDbg.on(qtDbgBitrate);
  if (target && estimate > target) {
    if (verbose || estimate * 100ull / target >= 110)
      debugMsg("%s: target bitrate = %d, estimated bitrate = %d, using target bitrate\n", path,
               static_cast<int>(target), static_cast<int>(estimate));
    clip.setBitrate(target);
    clip.setBitsPerUnit(narrow(r.perSample(target)));
  } else if (verbose) {
    debugMsg("%s: target bitrate = %d, estimated bitrate = %d, using estimated bitrate\n", path,
             static_cast<int>(target), static_cast<int>(estimate));
  }
  clip.setMaxBitsPerSample(narrow(s.largest * 160ull / 100));
}

// The settings of every MPEG-2 format once the bit rates are known.
void mpegSettings(QtMediaClipDesc& clip, QtMediaTrackDesc& track, QtAtomSampleDesc const& stsd, VideoFormat const& f) {
  clip.setChroma(f.chroma);
  unsigned width = track.getWidth(), height = track.getHeight();
  // HDV stores 1440 pixels that a 1920 track header stretches.
  QtVideoSampleDesc const* first = stsd.getVideoDesc(1);
  if (first && first->getWidth() == 1440 && width == 1920) width = 1440;
  if (isImx(f)) {
    clip.setKlvPacked(true);
    height = f.size;
  }
  if (quicktimeDbg.on(qtDbgForceImx) && clip.getSequenceCoding() == sequenceIntra) {
    if (height == 480) height = 512;
    if (height == 576) height = 608;
  }
  if (width != track.getWidth() || height != track.getHeight()) track.setSize(width, height);
}

void dvSettings(QtMediaClipDesc& clip, QtAtomSampleSize const& stsz, VideoFormat const& f, VideoRates const& r,
                char const* path) {
  // Sizes first: the chroma follows the bit rate of the sizes the frames
  // end up with.
  if (!stsz.isFixed()) {
    stsz.setFixed(f.size, stsz.getNumEntries());
    warningMsg("Warning: converting variable DV frame sizes to fixed (%d), in %s\n", static_cast<int>(f.size), path);
    clip.setMaxBitsPerSample(f.size * 8);
    clip.setBitsPerUnit(f.size * 8);
    clip.setBitrate(narrow(r.perSecond(f.size * 8ull)));
  }
  MediaVideoRate const rate = clip.getVideoRate();
  if (clip.getBitrate() >= 60000000)
    clip.setChroma(chroma422);
  else if ((rate == 1 || rate == 6) && f.format != qtFourCC("dvpp"))
    clip.setChroma(chroma420);
  else
    clip.setChroma(chroma411);
}

// What an "esds" decoder configuration says: the object type (0x20 MPEG-4
// visual, 0x40 AAC, 0x60 to 0x65 MPEG-2 video; 0 when it does not say) and
// the decoder-specific bytes.
struct EsdsInfo {
  unsigned objectType = 0;
  unsigned char const* specific = nullptr;
  unsigned specificSize = 0;
};

EsdsInfo parseEsds(unsigned char const* p, unsigned n) {
  EsdsInfo info;
  // A descriptor's size is 1 to 4 bytes of 7 bits each.
  auto size = [&](unsigned& i, unsigned& out) {
    out = 0;
    for (unsigned k = 0; k < 4 && i < n; ++k) {
      out = out << 7 | (p[i] & 0x7Fu);
      if (!(p[i++] & 0x80)) return true;
    }
    return false;
  };
  unsigned i = 0, length = 0;
  if (!p || n < 2 || p[i++] != 0x03 || !size(i, length) || i + 3 > n) return info;
  unsigned const flags = p[i + 2];
  i += 3;
  if (flags & 0x80) i += 2;
  if ((flags & 0x40) && i < n) i += 1u + p[i];
  if (flags & 0x20) i += 2;
  if (i >= n || p[i++] != 0x04 || !size(i, length) || i >= n) return info;
  info.objectType = p[i];
  // Type, stream type, buffer size and two bit rates: 13 bytes.
  i += 13;
  if (i >= n || p[i++] != 0x05 || !size(i, length) || length > n - i) return info;
  info.specific = p + i;
  info.specificSize = length;
  return info;
}

EsdsInfo esdsOf(Qtx const& ext) {
  Qtx::Atom const* esds = ext.getRoot().findChild(qtFourCC("esds"));
  return esds ? parseEsds(esds->getEsds(), esds->getEsdsLength()) : EsdsInfo();
}

// AAC of MPEG-4 (0x40) or of MPEG-2 (0x66 to 0x68, main, LC and SSR).
bool isAacObjectType(unsigned type) { return type == 0x40 || (type >= 0x66 && type <= 0x68); }

// The channels of an AAC AudioSpecificConfig; 0 when it does not say.
unsigned aacConfigChannels(EsdsInfo const& e) {
  if (e.objectType != 0x40 || !e.specific || e.specificSize < 2) return 0;
  uint64_t bits = 0;
  unsigned const have = e.specificSize < 8 ? e.specificSize : 8;
  for (unsigned k = 0; k < 8; ++k) bits = bits << 8 | (k < have ? e.specific[k] : 0);
  unsigned pos = 0;
  auto take = [&](unsigned width) {
    unsigned const v = static_cast<unsigned>(bits >> (64 - pos - width)) & ((1u << width) - 1);
    pos += width;
    return v;
  };
  if (take(5) == 31) take(6);
  if (take(4) == 15) take(24);
  if (pos + 4 > have * 8) return 0;
  unsigned const config = take(4);
  return config >= 1 && config <= 6 ? config : config == 7 ? 8 : 0;
}

// The scan of MPEG-4 visual from the video object layer its decoder
// configuration carries; unknown without one.
MediaVideoScanType mp4vScan(QtVideoSampleDesc const& desc) {
  using namespace Mpeg4Parse;
  EsdsInfo const e = esdsOf(desc.getExtensions());
  if (e.objectType != 0x20 || !e.specific || e.specificSize < 8) return scanUnknown;
  initSgl_t sgl(const_cast<unsigned char*>(e.specific), e.specificSize);
  BitChunkParser p(1, &sgl);
  VisualObjectSequence vos;
  // The configuration holds a few headers: the walk ends at its end.
  for (unsigned n = 0; n < 8; ++n) {
    Mp4StartCodeVal const v = nextStartCode(p);
    if (v == scvNone) break;
    if (v == scvVisualObjectSequence) {
      vos.decode(p);
      VideoObjectLayer const& vol = vos.videoObjectLayer();
      if (!vos.isPresent() || !vol.isPresent()) break;
      return vol.interlaced.get() ? scanInterlaced : scanProgressive;
    }
    p.decode(32);
  }
  return scanUnknown;
}

// The headers of MPEG-4 visual that a decoder configuration carries:
// pictures copied where no configuration is kept (MXF, a raw stream) need
// them in the stream. Only a configuration that holds a video object layer
// is taken.
std::vector<unsigned char> mp4vHeaders(QtVideoSampleDesc const& desc) {
  EsdsInfo const e = esdsOf(desc.getExtensions());
  if (e.objectType != 0x20 || !e.specific || e.specificSize < 4) return {};
  bool vol = false;
  for (unsigned i = 0; !vol && i + 4 <= e.specificSize; ++i)
    vol = e.specific[i] == 0 && e.specific[i + 1] == 0 && e.specific[i + 2] == 1 && (e.specific[i + 3] & 0xF0) == 0x20;
  if (!vol) return {};
  return std::vector<unsigned char>(e.specific, e.specific + e.specificSize);
}

MediaEncodingType mp4vEncoding(QtVideoSampleDesc const& desc) {
  unsigned const type = esdsOf(desc.getExtensions()).objectType;
  return type >= 0x60 && type <= 0x65 ? encodingMpeg : encodingMpeg4;
}

// The scan an AVC stream's sequence parameter set gives (frame macroblocks
// only: progressive), for descriptions without a field count; unknown when
// the description carries no set that decodes.
MediaVideoScanType avcScan(QtVideoSampleDesc const& desc) {
  unsigned const length = desc.getAvcSpsPpsLength();
  unsigned char const* sets = desc.getAvcSpsPps();
  // The sets are stored each behind a 4-byte length.
  if (!sets || length < 5) return scanUnknown;
  unsigned const spsLength = static_cast<unsigned>(sets[0]) << 24 | sets[1] << 16 | sets[2] << 8 | sets[3];
  if (spsLength < 2 || spsLength > length - 4) return scanUnknown;
  AvcParse::Seq_parameter_set_rbsp sps;
  if (!qtDecodeAvcSps(sets + 4, spsLength, sps)) return scanUnknown;
  return sps.frame_mbs_only_flag.get() ? scanProgressive : scanInterlaced;
}

// The names of essences other tools store in movies that the library does
// not read, so that a refusal says what the track holds.
struct EssenceName {
  QtAtomIdType format;
  char const* name;
};
EssenceName const unreadEssences[] = {
    {qtFourCC("hvc1"), "HEVC"},         {qtFourCC("hev1"), "HEVC"},
    {qtFourCC("AVdh"), "DNxHR"},        {qtFourCC("av01"), "AV1"},
    {qtFourCC("vp09"), "VP9"},          {qtFourCC("vp08"), "VP8"},
    {qtFourCC("jpeg"), "Photo JPEG"},   {qtFourCC("mjpa"), "Motion JPEG"},
    {qtFourCC("mjpb"), "Motion JPEG"},  {qtFourCC("png "), "PNG"},
    {qtFourCC("ac-3"), "AC-3"},         {qtFourCC("ec-3"), "E-AC-3"},
    {qtFourCC("alac"), "ALAC"},         {qtFourCC("fLaC"), "FLAC"},
    {qtFourCC("Opus"), "Opus"},         {qtFourCC(".mp3"), "MP3"},
    {qtFourCC("fl32"), "32-bit floating-point PCM"}, {qtFourCC("fl64"), "64-bit floating-point PCM"},
    {qtFourCC("ulaw"), "mu-law"},       {qtFourCC("alaw"), "A-law"},
    {qtFourCC("ima4"), "IMA ADPCM"},    {qtFourCC("raw "), "8-bit unsigned PCM"},
};

// "HEVC (hvc1) pictures", "AC-3 (ac-3) sound", "'xyz1' pictures".
std::string unreadEssence(QtAtomIdType format, char const* kind, char const* name = nullptr) {
  for (EssenceName const& e : unreadEssences)
    if (!name && e.format == format) name = e.name;
  std::string const code = QtIdName(format).render();
  return name ? std::string(name) + " (" + code + ") " + kind : "'" + code + "' " + kind;
}

// Keeps what a track holds that the library does not read in its user data
// (soft, as the compressor name is: what reading finds is no change of the
// movie), for the refusal of a copy of the track.
void noteUnreadEssence(QtMediaTrackDesc& track, std::string const& essence) {
  bool const made = track.getUserData(false) == nullptr;
  UserDataSet* set = track.getUserData(true);
  if (!set) return;
  bool const wasDirty = !made && set->isDirty();
  set->setAttributes(StringKey(unreadEssenceKey), UserDataEnum::softAttribute);
  OpResult r;
  set->replace(AutoPtr<UserDataValue>(new UserDataString(unreadEssenceKey, essence.c_str())), r);
  r.discard();
  if (!wasDirty) set->setDirty(false);
}

// The head of a clip's first sample (up to max bytes), read from the movie
// when the clip's media lies in it; empty otherwise.
std::vector<unsigned char> firstSampleHead(QuicktimeMediaObj const& obj, QtMediaClipDesc const& clip,
                                           BaseQtAtom const& mdia, QtAtomSampleSize const& stsz, unsigned max) {
  std::vector<unsigned char> head;
  QtAtomSampleChunkOff const* stco = QtTablePaths::findChunkOff(mdia);
  if (clip.getContainer() != containmentEmbedded || !stco || stco->getNumEntries() == 0 || stsz.getNumEntries() == 0)
    return head;
  unsigned const size = stsz.isFixed() ? stsz.getFixedSampleSize() : stsz.getSampleSize(0, 1, nullptr);
  unsigned const n = size < max ? size : max;
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = obj.getFp(result, reinterpret_cast<MediaIdRec*>(1), false, MediaAgent());
  result.discard();
  if (!fp.get() || n == 0) return head;
  head.resize(n);
  int const got = fp->read(stco->getChunkOffset(0, nullptr), head.data(), static_cast<int>(n));
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

// The FourCCs that name a family of streams rather than one format: their
// table sampling is a guess. A broadcast format's FourCC (HDV, XDCAM, IMX,
// AVC-Intra) names its sampling with its raster and rate.
QtAtomIdType const familyFormats[] = {qtFourCC("avc1"), qtFourCC("mpeg"), qtFourCC("m2v1"), qtFourCC("mp4v")};

// The chroma sampling the stream itself states, for a family FourCC: an
// AVC clip's parameter sets (the description's, else those its first
// sample carries), an MPEG-2 clip's sequence header (which opens its first
// sample); chromaNone where it says nothing.
MediaChromaSample statedChroma(QuicktimeMediaObj const& obj, QtMediaClipDesc const& clip, BaseQtAtom const& mdia,
                               QtAtomSampleSize const& stsz, QtVideoSampleDesc const& desc) {
  bool family = false;
  for (QtAtomIdType f : familyFormats) family = family || f == desc.getFormat();
  if (!family) return chromaNone;
  // Enough for the headers ahead of a first picture's slices (an IMX
  // frame's KLV key and length, a sequence header and its matrices, an
  // access unit delimiter and parameter sets).
  constexpr unsigned kHeadBytes = 4096;
  if (clip.getEncoding() == encodingAvc) {
    MediaChromaSample const stated = qtAvcChroma(desc.getAvcSpsPps(), desc.getAvcSpsPpsLength(), 4);
    if (stated != chromaNone) return stated;
    unsigned const lengthSize = desc.getAvcNalUnitLengthSize() ? desc.getAvcNalUnitLengthSize() : 4;
    std::vector<unsigned char> const head = firstSampleHead(obj, clip, mdia, stsz, kHeadBytes);
    return qtAvcChroma(head.data(), static_cast<unsigned>(head.size()), lengthSize);
  }
  if (clip.getEncoding() == encodingMpeg) {
    std::vector<unsigned char> const head = firstSampleHead(obj, clip, mdia, stsz, kHeadBytes);
    return qtMpegChroma(head.data(), static_cast<unsigned>(head.size()));
  }
  return chromaNone;
}

void videoSettings(QtMediaClipDesc& clip, QtMediaTrackDesc& track, BaseQtAtom const& mdia,
                   QtAtomSampleDesc const& stsd, QtAtomSampleSize const& stsz, QtVideoSampleDesc const& desc,
                   VideoRates const& r, char const* path) {
  clip.setVscan(desc.getHeight() == 720 || desc.getScanType() == scanProgressive ? scanProgressive : scanInterlaced);
  VideoFormat const* f = findVideoFormat(desc.getFormat());
  if (!f) {
    // Valid media this library does not decode: the movie opens with the
    // track's samples as they are, and only the debug trace says why.
    if (quicktimeDbg.on(qtDbgAtomErrors))
      debugMsg("%s has unknown video media: %s\n", path, QtIdName(desc.getFormat()).render());
    clip.setEncoding(encodingUnknown);
    noteUnreadEssence(track, unreadEssence(desc.getFormat(), "pictures"));
    return;
  }
  clip.setEncoding(f->format == qtFourCC("mp4v") ? mp4vEncoding(desc) : f->encoding);
  if (f->format == qtFourCC("mp4v") && desc.getScanType() == scanUnknown)
    if (MediaVideoScanType const scan = mp4vScan(desc); scan != scanUnknown) clip.setVscan(scan);
  if (f->format == qtFourCC("mp4v") && clip.getEncoding() == encodingMpeg4)
    if (MediaOffsetLookup* lookup = clip.getLookup()) lookup->setStreamHeaders(mp4vHeaders(desc));
  if (f->chroma != chromaNone) clip.setChroma(f->chroma);
  if (f->bitsPerUnit) clip.setBitsPerUnit(f->bitsPerUnit);
  switch (f->rule) {
    case ruleNone: break;
    case ruleDv: dvSettings(clip, stsz, *f, r, path); break;
    case ruleAvcIntra:
      track.setSize(f->width, track.getHeight());
      clip.setVscan(f->scan);
      break;
    case ruleProres: proresRule(clip, mdia, stsz, r); break;
    case ruleMpeg:
      longGopRule(clip, mdia, stsz, *f, r, path);
      mpegSettings(clip, track, stsd, *f);
      break;
    case ruleAvc:
      // Without a field count the stream says how it is scanned.
      if (desc.getScanType() == scanUnknown && desc.getHeight() != 720)
        if (MediaVideoScanType const scan = avcScan(desc); scan != scanUnknown) clip.setVscan(scan);
      longGopRule(clip, mdia, stsz, *f, r, path);
      if (MediaTrackDesc::isProxy(track.getHeight())) {
        clip.setChroma(chroma420);
        clip.setVscan(scanProgressive);
      }
      break;
    case ruleData: longGopRule(clip, mdia, stsz, *f, r, path); break;
  }
}

// The samples of an AAC frame when neither the description nor the
// tables say.
unsigned const aacFrameSamples = 1024;

// The clip's sound settings from its description; frameTicks is the
// time-to-sample table's usual sample length. False when the description
// cannot be played (AAC whose frames have no length).
bool soundSettings(QtMediaClipDesc& clip, QtAtomSampleSize const& stsz, QtAudioSampleDesc const& desc,
                   unsigned sampleRate, unsigned frameTicks, char const* moviePath) {
  unsigned const bits = desc.getBitsPerSample();
  clip.setMaxBitsPerSample(bits);
  clip.setBitsPerUnit(bits);
  clip.setChannels(desc.getChannels());
  clip.setEndian(desc.isLittleEndian() ? endianLittle : endianBig);
  QtAtomIdType const format = desc.getFormat();
  // "mp4a" is AAC unless its decoder configuration names other MPEG sound
  // (MP2 or MP3 in MP4): that is not read as AAC.
  unsigned const objectType = format == qtFourCC("mp4a") ? esdsOf(desc.getExtensions()).objectType : 0;
  if (objectType != 0 && !isAacObjectType(objectType)) {
    clip.setEncoding(encodingUnknown);
    clip.setMaxBitsPerSample(0);
    clip.setBitsPerUnit(0);
    FormatStr what("MPEG-4 object type 0x%02X", objectType);
    bool const layers = objectType == 0x6B || objectType == 0x69;
    noteUnreadEssence(clip.getNativeTrack(), unreadEssence(format, "sound", layers ? "MP2/MP3" : what.get()));
    return true;
  }
  if (format == qtFourCC("mp4a")) {
    clip.setEncoding(encodingAac);
    // ISO descriptions carry a template channel count; the stream's own
    // configuration says how many there are.
    if (unsigned const channels = aacConfigChannels(esdsOf(desc.getExtensions()))) clip.setChannels(channels);
    unsigned spp = desc.getSamplesPerPacket();
    // A description that does not say (version 0, as ISO files carry it, or
    // version 2 of variable packets, as ffmpeg writes above 65,535 Hz)
    // leaves a frame's length to the time-to-sample table, in the media's
    // own ticks. A table of one-tick samples says nothing: a version 0
    // description (which has no such field) then has frames of 1,024
    // samples; one whose field says 0 cannot be played.
    if (spp == 0) spp = frameTicks > 1 ? frameTicks : desc.getVersion() == 0 ? aacFrameSamples : 0;
    if (spp == 0) {
      errorMsg("%s: invalid audio descriptor, samples per packet is zero\n", moviePath);
      return false;
    }
    clip.setTicksPerSample(spp);
    FirstSizes s = firstSizes(stsz);
    if (s.n) {
      FixedPoint<16u> const bitsPerTick = FixedPoint<16u>(s.sum * 8) / (static_cast<unsigned long long>(spp) * s.n);
      FixedPoint<16u> const units = (bitsPerTick * (static_cast<unsigned long long>(sampleRate) + spp) / 32000u).round();
      clip.setBitrate(narrow(units.uint64Value() * 32000));
    }
    return true;
  }
  // Without a sample size nothing about the samples is known.
  if (bits == 0) {
    if (quicktimeDbg.on(qtDbgAtomErrors))
      debugMsg("%s: qt loading unknown audio media: %s\n", moviePath, QtIdName(format).render());
    clip.setEncoding(encodingUnknown);
    // Version 2 PCM the library does not read says why in its fields.
    std::string essence;
    if (format == qtFourCC("lpcm") && desc.getVersion() == 2) {
      FormatStr what("%u-bit %s PCM", desc.getV2Bits(),
                     desc.isFloatingPoint() ? "floating-point"
                     : desc.getV2Flags() & QtAudioSampleDesc::lpcmNonInterleaved ? "non-interleaved"
                     : desc.getV2Flags() & QtAudioSampleDesc::lpcmSignedInteger ? "integer"
                                                                                 : "unsigned");
      essence = unreadEssence(format, "sound", what.get());
    } else if ((format == qtFourCC("twos") || format == qtFourCC("sowt")) && desc.getSampleSize() == 8) {
      essence = unreadEssence(format, "sound", "8-bit integer PCM");
    } else {
      essence = unreadEssence(format, "sound");
    }
    noteUnreadEssence(clip.getNativeTrack(), essence);
    return true;
  }
  AudioStreamDesc const stream(sampleRate, bits, clip.getChannels(), 0, PcmAudioBuf::getProcEndian());
  unsigned const frameBytes = stream.getNumSampleBytes(1u);
  if (frameBytes) stsz.setInternalFixed(frameBytes);
  clip.setMinSamples(clip.getSampleAndCount(0).count);
  if (format == qtFourCC("dvca") || format == qtFourCC("vdva")) {
    clip.setEncoding(encodingDv);
    clip.setBitrate(0);
  } else {
    clip.setEncoding(encodingPcm);
    clip.setBitrate(narrow(8ull * sampleRate * frameBytes));
  }
  return true;
}

}  // namespace qtassembleclip_detail

bool qtIsLongGopMpegFormat(QtAtomIdType format) {
  qtassembleclip_detail::VideoFormat const* f = qtassembleclip_detail::findVideoFormat(format);
  return f && f->rule == qtassembleclip_detail::ruleMpeg;
}

void QtMediaTrackDesc::setDataType(MediaDataType type) {
  takeParams(type, getWidth(), getHeight(), getAspect(), getOwnVideoRate(), nullptr, "setDataType").discard();
}

void QtMediaTrackDesc::setSize(unsigned width, unsigned height) {
  takeParams(getType(), width, height, getAspect(), getOwnVideoRate(), nullptr, "setSize").discard();
}

MediaChromaSample QtMediaClipDesc::calcChromaSample() const {
  using namespace qtassembleclip_detail;
  UserDataSet const* user = getNativeTrack().getUserData();
  UserDataValue const* value = user ? user->getValue("chromaSample") : nullptr;
  // Written as an unsigned 16-bit value; older sets may hold 32 bits.
  if (value && value->getData() && (value->getDataSize() == 2 || value->getDataSize() == 4)) {
    uint32_t code = 0;
    if (value->getDataSize() == 2) {
      uint16_t shortCode = 0;
      memcpy(&shortCode, value->getData(), sizeof shortCode);
      code = shortCode;
    } else {
      memcpy(&code, value->getData(), sizeof code);
    }
    for (ChromaCode const& c : chromaCodes)
      if (c.code == code) return c.chroma;
  }
  return getChroma();
}

bool QuicktimeMediaObj::assembleClip(QtMediaClipDesc& clip, QtAtomHeader const& mdia, unsigned descIndex) {
  using namespace qtassembleclip_detail;
  QtAtomSampleDesc const* stsd = QtDescPaths::findSampleDesc(mdia);
  QtAtomSampleTime const* stts = QtTablePaths::findSampleTime(mdia);
  QtAtomHandler const* hdlr = QtAtomIO::findHandler(mdia);
  QtAtomMediaHdr const* mdhd = QtAtomIO::findMediaHeader(mdia);
  QtAtomSampleSize const* stsz = QtTablePaths::findSampleSize(mdia);
  if (!stsd || !stts || !hdlr || !mdhd || !stsz) return false;
  char const* const moviePath = mdia.getMoviePath();
  // Every rate of the clip divides by the media time scale.
  unsigned const sampleRate = mdhd->getTimeScale();
  if (sampleRate == 0) {
    errorMsg("%s: track %d has no media time scale\n", moviePath, static_cast<int>(clip.getNativeTrack().indexOf()));
    return false;
  }

  QtAtomDataAlias const* alias = QtDescPaths::findMediaAlias(mdia, stsd->getDrefIndex(descIndex));
  unsigned ticks = stts->getTicksPerSample();
  clip.setSampleRate(sampleRate);
  clip.setTicksPerSample(ticks);
  MediaVideoRate const rate = MediaObj::getVideoRate(FixedPoint<16u>(sampleRate) / ticks);
  if (rate != videoRateUnknown) clip.inheritVideoRate(rate);

  char const* ownPath = messagePath();
  if (!alias || alias->isSelfReference()) {
    clip.setContainer(containmentEmbedded);
    clip.setMediaId(allocMediaId(ownPath));
    OpResult result;
    AutoRefPtr<BasicFileIO> fp = getFp(result, reinterpret_cast<MediaIdRec*>(1), false, MediaAgent());
    result.discard();
    if (fp.get()) fp->advise(BasicIOTypes::lgStripe);
  } else {
    // The record names a file outside the movie: only a path that stays
    // where the record may point is used (the record says why not).
    std::string const media = alias->getRecord().getPath(ownPath);
    if (media.empty()) {
      errorMsg("%s: track %d refers to media without a usable path\n", moviePath,
               static_cast<int>(clip.getNativeTrack().indexOf()));
      return false;
    }
    clip.setContainer(containmentByRef);
    clip.setMediaId(allocMediaId(media.c_str()));
  }

  QtMediaTrackDesc& track = clip.getNativeTrack();
  QtAtomIdType const handler = hdlr->getSubtype();
  if (handler == qtFourCC("soun")) {
    track.setDataType(dataTypeAudio);
    clip.setTicksPerSample(1);
    QtAudioSampleDesc const* audio = stsd->getAudioDesc(descIndex);
    if (audio && !soundSettings(clip, *stsz, *audio, sampleRate, ticks, moviePath)) return false;
  } else if (handler == qtFourCC("vide")) {
    track.setDataType(dataTypeVideo);
    clip.setChannels(1);
    clip.setMinSamples(1);
    unsigned const bits = narrow(stsz->getFixedSampleSize() * 8ull);
    clip.setMaxBitsPerSample(bits);
    clip.setBitsPerUnit(bits);
    VideoRates const r{sampleRate, ticks};
    clip.setBitrate(narrow(r.perSecond(bits)));
    if (QtVideoSampleDesc const* video = stsd->getVideoDesc(descIndex)) {
      videoSettings(clip, track, mdia, *stsd, *stsz, *video, r, ownPath);
      clip.setSourceFormat(video->getFormat());
      // A family FourCC's sampling holds only where the stream says nothing.
      if (MediaChromaSample const stated = statedChroma(*this, clip, mdia, *stsz, *video); stated != chromaNone)
        clip.setChroma(stated);
    }
    clip.setChroma(clip.calcChromaSample());
    if (clip.getBitrate() == 0) clip.setBitrate(narrow(r.perSecond(clip.getMaxBitsPerSample())));
  }
  return true;
}
