// Track assembly: the movie that a parsed MXF file presents. One track per
// essence track of the material package, the start timecode of its
// timecode tracks, the movie's encoding, time scale and length, its in and
// out points from the tracks' marks or the package marker, and the AS-02
// style of a movie whose essence lies wholly in other MXF files.
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfassemble_detail {

typedef FixedPoint<16u> Fixed;

// One kind of mark (in or out) while the tracks are walked: whether one
// was taken, whether the warning about several was given, and the edit
// units per second of the one taken.
struct MarkState {
  bool found = false;
  bool warned = false;
  Fixed rate;
  unsigned long long value = 0;
};

// Edit units per second of a clip; 0 without ticks.
Fixed editRateOf(MediaClipDesc const* clip) {
  if (!clip || clip->getTicksPerSample() == 0) return Fixed();
  return Fixed(clip->getSampleRate()) / clip->getTicksPerSample();
}

// A mark read from the file, in edit units; a negative one (a damaged
// file) counts as the start.
unsigned long long markValue(long long mark) { return mark > 0 ? static_cast<unsigned long long>(mark) : 0; }

// Takes a track's mark unless an earlier track gave one; warns once.
void takeTrackMark(MarkState& state, bool has, long long mark, MediaClipDesc const* clip, char const* format,
                   char const* path) {
  if (!has) return;
  if (state.found) {
    if (!state.warned) warningMsg(format, path);
    state.warned = true;
    return;
  }
  state.value = markValue(mark);
  state.rate = editRateOf(clip);
  state.found = true;
}

// A mark in edit units as movie units, rounded; a mark without a usable
// rate is not converted (the caller falls back).
bool toMovieUnits(MarkState const& state, unsigned timeScale, unsigned long long& units) {
  if (!state.found || state.rate == Fixed()) return false;
  units = (Fixed(state.value) * timeScale / state.rate).round().uint64Value();
  return true;
}

// Whether the essence of the clip lies in another MXF file.
bool isExternalMxf(MxfMediaObj const& obj, MediaClipDesc const* clip) {
  if (!clip || clip->getContainer() != containmentByRef || !clip->getMediaId()) return false;
  char const* path = obj.getPath(clip->getMediaId());
  return path && MediaNames::getFileType(path) == fileTypeMxf;
}

// Data tracks carried as picture items settle with the others.
bool settlesFirst(MxfTrackDesc const& track) {
  if (track.getType() != dataTypeVideo) return false;
  MediaEncodingType const e = track.getEncoding();
  return e != encodingVbi && e != encodingS436mVbi && e != encodingS436mAnc;
}

// The AAC track loses its last coded frame and is cut to a whole number of
// samples of the first track, plus one movie unit. Nothing happens when
// the first track's samples are shorter than a movie unit or a rate is 0.
Fixed trimAac(Fixed length, MediaClipDesc const& clip, unsigned timeScale, unsigned firstSampleUnits) {
  if (firstSampleUnits == 0 || clip.getSampleRate() == 0 || timeScale == 0) return length;
  Fixed const frame = Fixed(clip.getTicksPerSample()) * timeScale / clip.getSampleRate();
  long long n = ((length * timeScale - frame) / firstSampleUnits).int64Value();
  if (n < 0) n = 0;
  return Fixed(static_cast<unsigned long long>(n) * firstSampleUnits + 1) / timeScale;
}

bool bundleHolds(PathParser const& dir, char const* name) {
  PathParser path(dir);
  path.append(name);
  return FsFileIO::exists(path.getPath(false));
}

}  // namespace mxfassemble_detail

MxfMediaObj::TrackAssembly::~TrackAssembly() = default;

MxfTrackDesc* MxfMediaObj::TrackAssembly::make(unsigned index, MxfMediaObj& obj, MxfTimeTrackNode* track,
                                               OpResult& result) {
  return new MxfTrackDesc(index, obj, track, result);
}

MxfTimeTrackNode* MxfMediaObj::TrackAssembly::getMatPkgTrk(MxfTrackDesc& track) { return track.getMatPkgTrk(); }

bool MxfMediaObj::TrackAssembly::assemblyDone(MxfTrackDesc& track) { return track.assemblyDone(); }

FixedPoint<16u> MxfMediaObj::TrackAssembly::getTrackLength(MxfTrackDesc const& track) {
  return track.getTrackLength();
}

void MxfMediaObj::setBundlePath(char const* dir) {
  bundle_ = dir != nullptr;
  bundlePath_ = dir ? dir : "";
}

bool MxfMediaObj::assembleTracks() {
  TrackAssembly plain;
  return assembleTracks(plain);
}

bool MxfMediaObj::assembleTracks(TrackAssembly& how) {
  using namespace mxfassemble_detail;
  MxfRootNode* root = root_.get();
  MxfPartPackNode* smd = root ? root->getSmdPartition() : nullptr;
  MxfMaterialPkgNode* material = smd ? smd->getMaterialPkg() : nullptr;
  if (!material) return false;
  beginMorph();
  root->setSystemElemParser(&parseSystemElemAnchor_);
  MxfPackageMarkerNode* marker = material->getPackageMarker();
  char const* path = getPath(nullptr);

  bool allExternal = true;
  MarkState in, out;
  unsigned markerRate = 0, markerTicks = 0;
  for (unsigned i = 0; MxfTimeTrackNode* node = material->getTrackByIndex(i); ++i) {
    if (node->isTimecodeTrack()) {
      // A later timecode track overrides an earlier one.
      if (MxfTcClipNode* tc = dynamic_cast<MxfTcClipNode*>(node->getClip(0)))
        startTimecode_.setCounter(static_cast<unsigned long long>(tc->getStartTc()), tc->getRoudedTcBase(),
                                  tc->isDropFrame());
      continue;
    }
    OpResult result;
    MxfTrackDesc* track = how.make(static_cast<unsigned>(tracks_.size()), *this, node, result);
    if (!track || !track->isValid()) {
      delete track;
      continue;
    }
    MxfClipDesc* c = track->getMxfClip(0);
    if (marker && markerRate == 0 && markerTicks == 0 && c) {
      MxfTimeTrackNode* m = how.getMatPkgTrk(*track);
      if (m && m->getTrackId() == marker->getTrackId()) {
        markerRate = c->getSampleRate();
        markerTicks = c->getTicksPerSample();
      }
    }
    MediaEncodingType const encoding = c ? c->getEncoding() : encodingUnknown;
    if (c) {
      updateMovieRate(*c);
      if (desc_.encoding == encodingUnknown) desc_.encoding = encoding;
      else if (desc_.encoding != encoding) desc_.encoding = encodingMixed;
    }
    bool const aes = encoding == encodingAes3;
    bool const leftOut = aes && mxfDebug.on(mxfDbgDisableAes);
    if (!leftOut) addTrack(track);
    if (aes && mxfDebug.on(mxfDbgEnableXlate)) {
      addTrack(how.make(static_cast<unsigned>(tracks_.size()), *this, node, result));
      desc_.encoding = encodingMixed;
    }
    if (!isExternalMxf(*this, c)) allExternal = false;
    takeTrackMark(in, node->hasMarkIn(), node->getMarkIn(), c,
                  "%s: Mark In appears in multiple tracks, only first occurrence used\n", path);
    takeTrackMark(out, node->hasMarkOut(), node->getMarkOut(), c,
                  "%s: Mark Out appears in multiple tracks, only first occurrence used\n", path);
    if (leftOut) delete track;
  }
  if (allExternal) setStyle(bundle_ ? mxfStyleAs02_2011 : mxfStyleAs02_2009);

  // Pictures settle first; the first track's sample duration in movie
  // units paces the AAC trim.
  unsigned const timeScale = desc_.timeScale;
  std::vector<bool> settled(tracks_.size(), false);
  unsigned firstSampleUnits = 0;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    MxfTrackDesc& track = *tracks_[i];
    if (settlesFirst(track)) {
      if (!how.assemblyDone(track)) return false;
      settled[i] = true;
    }
    MxfClipDesc const* c0 = track.getMxfClip(0);
    if (firstSampleUnits == 0 && c0 && c0->getSampleRate() != 0)
      firstSampleUnits = (c0->getTicksPerSample() * timeScale) / c0->getSampleRate();
  }
  Fixed movieLength;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    MxfTrackDesc& track = *tracks_[i];
    if (!settled[i] && !how.assemblyDone(track)) return false;
    Fixed length = how.getTrackLength(track);
    MxfClipDesc const* c0 = track.getMxfClip(0);
    if (c0 && c0->getEncoding() == encodingAac) length = trimAac(length, *c0, timeScale, firstSampleUnits);
    if (length > movieLength) {
      if (mxfDebug.on(mxfDbgDuration))
        debugMsg("%s: movie length=%.2f from track %d\n", path, length.doubleValue(), static_cast<int>(i));
      movieLength = length;
    }
    track.updateDecodedLength((length * timeScale).round().uint64Value());
  }
  desc_.length = (movieLength * timeScale).round().uint64Value();
  if (desc_.length > desc_.maxLength) desc_.maxLength = desc_.length;

  if (marker) {
    if (markerRate == 0 || markerTicks == 0) return false;
    Fixed const rate = Fixed(markerRate) / markerTicks;
    if (marker->hasMarkIn()) {
      in.value = markValue(marker->getMarkIn());
      in.rate = rate;
      in.found = true;
    }
    if (marker->hasMarkOut()) {
      out.value = markValue(marker->getMarkOut());
      out.rate = rate;
      out.found = true;
    }
  }
  unsigned long long units = 0;
  if (toMovieUnits(in, timeScale, units)) desc_.storeSelectIn(units);
  else desc_.storeSelectIn(material->hasMarkIn() ? markValue(material->getMarkIn()) : 0);
  if (toMovieUnits(out, timeScale, units)) {
    desc_.storeSelectOut(units);
    desc_.storeOutPoint(units);
  } else if (material->hasMarkOut()) {
    desc_.storeSelectOut(markValue(material->getMarkOut()));
    desc_.storeOutPoint(markValue(material->getMarkOut()));
  } else {
    desc_.storeSelectOut(desc_.length);
  }

  if (style_ == mxfStyleAs02_2011) {
    if (!bundleHolds(bundlePath_, "shim.xml"))
      warningMsg("%s appears to be AS-02 2011, but is missing a shim.xml\n", path);
    if (!bundleHolds(bundlePath_, "manifest.xml"))
      warningMsg("%s appears to be AS-02 2011, but is missing a manifest.xml\n", path);
  } else if (bundle_) {
    warningMsg("%s was opened via directory, but looks like %s\n", path, getStyle());
  }
  endMorphInternal();
  return !tracks_.empty();
}
