// The in and out points of an MXF movie, changed in place. The movie
// description keeps them in movie units; the file keeps them as marks in
// edit units of one material track, either on that track or in the
// material package's Package Marker. The header must be able to absorb
// the change before any node is touched: a refused edit leaves the tree
// as it was, and the header upkeep writes an accepted one.
#include <string>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfselect_detail {

using M = MxfTypes;

OpResult warning(int code, char const* where, unsigned line) {
  return OpResult(OpResult::WarningType, code, mxfOpSubsystem, OpCodeLocation("mxfselect", where, line));
}

// markIn or markOut for any of the four names of a mark; keyUnknown for
// anything else.
M::KnownLabel normalMark(M::KnownLabel mark) {
  switch (mark) {
  case M::markIn:
  case M::PackageMarkInPos: return M::markIn;
  case M::markOut:
  case M::PackageMarkOutPos: return M::markOut;
  default: return M::keyUnknown;
  }
}

bool isPictureOrCompound(MxfTimeTrackNode const& track) {
  M::KnownLabel const def = track.getDataDef();
  return def == M::pictEssenceTrack || def == M::compoundEssenceTrack;
}

bool markerHas(MxfPackageMarkerNode const& marker, M::KnownLabel mark) {
  return mark == M::markIn ? marker.hasMarkIn() : marker.hasMarkOut();
}

// An edit rate the file gives that positions can be computed with: not the
// unknown 1/1, and both fields positive.
bool usableRate(M::Rational const& rate) {
  long long const n = rate.getNumerator64(), d = rate.getDenominator64();
  if (n == 1 && d == 1) return false;
  return n > 0 && d > 0 && n <= 0xFFFFFFFFll && d <= 0xFFFFFFFFll;
}

// sample / timeScale x rate, rounded by adding one half and dropping the
// fraction. Computed exactly: dividing first would lose the half that
// decides the rounding (101 at 50 per second and 25 edit units a second is
// 50.5, which must become 51). The answer saturates at the largest
// position a mark holds.
long long toEditUnits(unsigned long long sample, unsigned timeScale, M::Rational const& rate) {
  unsigned __int128 const den = static_cast<unsigned __int128>(timeScale) * static_cast<unsigned long long>(rate.getDenominator64());
  unsigned __int128 const num = static_cast<unsigned __int128>(sample) * static_cast<unsigned long long>(rate.getNumerator64());
  unsigned __int128 const pos = (2 * num + den) / (2 * den);
  unsigned __int128 const top = static_cast<unsigned long long>(INT64_MAX);
  return static_cast<long long>(pos > top ? top : pos);
}

// Where a mark goes, and how many bytes the header metadata grows by when
// it is written there (marks that move to the target are removed from
// where they were).
struct MarkTarget {
  enum Kind { packageMarker, newPackageMarker, track } kind = track;
  int growth = 0;
};

MarkTarget chooseTarget(MxfMaterialPkgNode const& package, MxfPackageMarkerNode const* marker,
                        MxfTimeTrackNode const& track, M::KnownLabel mark, bool encodeMarker) {
  int const item = static_cast<int>(MxfTimeTrackNode::getMarkByteSize());
  int const removedFromTrack = track.hasMark(mark) ? item : 0;
  int const removedFromPackage = package.hasMark(mark) ? item : 0;
  MarkTarget t;
  if (marker) {
    t.kind = MarkTarget::packageMarker;
    t.growth = (markerHas(*marker, mark) ? 0 : item) - removedFromTrack - removedFromPackage;
  } else if (encodeMarker) {
    // Also where a mark goes when only the material package carried marks:
    // the growth checked is that of the change made, the package's mark
    // removed included.
    t.kind = MarkTarget::newPackageMarker;
    t.growth = static_cast<int>(MxfPackageMarkerNode::getNewNodeSize()) + item - removedFromTrack - removedFromPackage;
  } else {
    t.kind = MarkTarget::track;
    t.growth = (track.hasMark(mark) ? 0 : item) - removedFromPackage;
  }
  return t;
}

}  // namespace mxfselect_detail

OpResult MxfMediaObj::setSelectIn(unsigned long long in) {
  using namespace mxfselect_detail;
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  OpResult result;
  if (!desc_.writable) {
    result = warning(MediaCoreOpSubsystem::fileNotWritable, "MxfMediaObj::setSelectIn", __LINE__);
  } else if (desc_.getSelectOut() >= in && desc_.length > in) {
    if (desc_.getSelectIn() != in) result = setSelectLocked(M::markIn, in);
  } else {
    result = warning(MediaCoreOpSubsystem::outOfRange, "MxfMediaObj::setSelectIn", __LINE__);
  }
  if (result.success()) desc_.storeSelectIn(in);
  if (mxfDebug.on(mxfDbgOperations))
    debugMsg("%s:setIn(%lld)==>%s\n", shownFirstMediaPath().get(), static_cast<long long>(in),
             result.success() ? "ok" : "fail");
  return result;
}

OpResult MxfMediaObj::setSelectOut(unsigned long long out) {
  using namespace mxfselect_detail;
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  bool const trace = mxfDebug.on(mxfDbgOperations);
  std::string text;
  if (trace) {
    text.reserve(128);
    text = FormatStr("%s:setOut(%lld", shownFirstMediaPath().get(), static_cast<long long>(out)).get();
  }
  OpResult result;
  if (out > desc_.length) {
    out = desc_.length;
    if (trace) text += FormatStr(",trim==>%lld", static_cast<long long>(out)).get();
  }
  if (desc_.getSelectOut() == out) {
    // Nothing to write, even on a movie that is not writable.
  } else if (!desc_.writable) {
    result = warning(MediaCoreOpSubsystem::fileNotWritable, "MxfMediaObj::setSelectOut", __LINE__);
  } else if (desc_.getSelectIn() < out) {
    result = setSelectLocked(M::markOut, out);
  } else {
    result = warning(MediaCoreOpSubsystem::outOfRange, "MxfMediaObj::setSelectOut", __LINE__);
  }
  if (result.success()) desc_.storeSelectOut(out);
  if (trace) debugMsg("%s)==>%s\n", text.c_str(), result.success() ? "ok" : "fail");
  return result;
}

OpResult MxfMediaObj::setSelectLocked(MxfTypes::KnownLabel which, unsigned long long sample) {
  using namespace mxfselect_detail;
  char const* const where = "MxfMediaObj::setSelectLocked";
  M::KnownLabel const mark = normalMark(which);
  if (mark == M::keyUnknown) return warning(MediaCoreOpSubsystem::internalError, where, __LINE__);

  // The track: the first whose material track carries this mark or holds
  // picture (or compound) essence, else the first usable one.
  MxfTimeTrackNode* chosen = nullptr;
  MxfTimeTrackNode* firstUsable = nullptr;
  for (MxfTrackDesc* t : tracks_) {
    if (!t || t->getNumClips() == 0) continue;
    MxfTimeTrackNode* mat = t->getMatPkgTrk();
    if (!mat || mat->isTimecodeTrack()) continue;
    if (!firstUsable) firstUsable = mat;
    if (mat->hasMark(mark) || isPictureOrCompound(*mat)) {
      chosen = mat;
      break;
    }
  }
  if (!chosen) chosen = firstUsable;
  if (!chosen) return warning(MediaCoreOpSubsystem::internalError, where, __LINE__);

  MxfMaterialPkgNode* package = chosen->getMaterialPkg();
  if (!package) return warning(MediaCoreOpSubsystem::internalError, where, __LINE__);
  M::Rational const rate = chosen->getEditRate();
  if (!usableRate(rate) || desc_.timeScale == 0) return warning(MediaCoreOpSubsystem::internalError, where, __LINE__);

  MxfPackageMarkerNode* marker = package->getPackageMarker();
  MarkTarget const target = chooseTarget(*package, marker, *chosen, mark, mxfPackageMarkerEncode.get() != 0);
  if (!package->absorbThisPartitionSizeChange(target.growth))
    return warning(MediaCoreOpSubsystem::unknownError, where, __LINE__);

  long long const pos = toEditUnits(sample, desc_.timeScale, rate);
  if (target.kind == MarkTarget::track) {
    chosen->setMark(mark, pos);
  } else {
    if (!marker) marker = package->addPackageMarker();
    if (!marker) return warning(MediaCoreOpSubsystem::unknownError, where, __LINE__);
    if (mark == M::markIn) marker->setMarkIn(pos);
    else marker->setMarkOut(pos);
    marker->setTrackId(chosen->getTrackId());
    chosen->removeMark(mark);
  }
  package->removeMark(mark);
  modified_ = true;
  return OpResult();
}
