// The header metadata of one written track and its clips: the clips'
// lookups build the source-package track, sequence, source clip and
// descriptor; the track adds the locators of its external media files and
// plays its source-package track from the material package.
#include <cstring>
#include <string>

#include "fileio/pathparser.h"
#include "mxf/media/mxflocatorpath.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdatacalls.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfcreateklv_detail {

OpResult warning(int code, char const* where, unsigned line) {
  return OpResult(OpResult::WarningType, code, mxfOpSubsystem, OpCodeLocation("mxfcreateklv", where, line));
}

bool sameText(char const* a, char const* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// Both paths name places on the same machine the same way: both absolute
// or both relative, with the same URL protocol and host (none counts).
bool sameRoot(PathParser const& a, PathParser const& b) {
  return a.absolute() == b.absolute() && sameText(a.getProtocol(), b.getProtocol()) &&
         sameText(a.getHost(), b.getHost());
}

bool climbsOut(PathParser const& rest) {
  PathParser p(rest);
  for (unsigned n = p.getNumElem(); n > 0; --n) {
    if (std::strcmp(p.head(1).getPath(false), "..") == 0) return true;
    --p;
  }
  return false;
}

}  // namespace mxfcreateklv_detail

std::string mxfLocatorPath(char const* moviePath, char const* mediaPath) {
  using namespace mxfcreateklv_detail;
  std::string const whole = mediaPath ? mediaPath : "";
  PathParser dir(moviePath ? moviePath : "");
  dir--;  // the movie's directory
  PathParser media(whole.c_str());
  int const depth = static_cast<int>(dir.getNumElem());
  if (!sameRoot(dir, media) || static_cast<int>(media.getNumElem()) <= depth || media.compareHead(dir) != depth)
    return whole;
  media.trimHead(depth);
  if (climbsOut(media)) return whole;
  return media.getPath(false);
}

OpResult MxfMediaClip::createKlv(MxfTrackSet& set) {
  MxfMediaLookup* lookup = getMxfLookup(ownLookup);
  if (!lookup) return mxfcreateklv_detail::warning(MediaCoreOpSubsystem::internalError, "MxfClipDesc::createKlv",
                                                   __LINE__);
  return lookup->createKlv(*this, set);
}

OpResult MxfTrackDesc::createKlv(MxfTrackSet& set) {
  using mxfcreateklv_detail::warning;
  if (clips_.empty()) return warning(MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createKlv", __LINE__);
  set.package = srcPkg_;
  for (MxfMediaClip* clip : clips_) {
    OpResult result = clip->createKlv(set);
    if (!result) return result;
  }

  // Each external media file is named relative to the movie where it can
  // be, so that a movie moved with its media still finds them.
  MxfMediaObj& obj = getNativeObj();
  for (MxfMediaClip* clip : clips_) {
    MxfFileDescNode* desc = clip->getMxfDesc();
    if (clip->getContainer() != containmentByRef || !desc) continue;
    std::string const location = mxfLocatorPath(obj.getPath(obj.getMediaId(0)), obj.getPath(clip->getMediaId()));
    (new MxfNetworkLocatorNode(desc))->setLocation(location.c_str());
  }

  srcPkgTrk_ = set.track;
  MxfMaterialPkgNode* material = set.partition ? set.partition->getMaterialPkg() : nullptr;
  if (!material || !material->copyFrom(set.track))
    return warning(MediaCoreOpSubsystem::unknownError, "MxfTrackDesc::createKlv", __LINE__);
  if (set.track) matPkgTrk_ = material->getTrackById(set.track->getTrackId());
  // Values the track's set took before the tree existed go into it now;
  // those it refuses leave the set.
  if (MxfTrackUserData* user = getMxfUserData()) mxfuserdatacalls::copyToKlv(*user, obj, this);
  return OpResult();
}
