// Renaming MXF movies and naming their new media files.
//
// A plain MXF movie (its essence inside or in separate MXF files) is
// renamed by the framework; the MXF part is to keep each network locator
// of the header pointing at its media file once that file has moved. An
// AS-02 bundle moves as one directory, and a file opened by its own path
// beside a bundle's manifest may be that bundle's version file, which must
// not move alone: both are the bundle floor's, reached through the calls it
// installs (mxf/media/mxfbundlecalls.h).
#include <cstring>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "media/medianamer.h"
#include "mxf/media/mxfbundlecalls.h"
#include "mxf/media/mxflocatorpath.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377locator.h"

namespace mxfrename_detail {

constexpr char kManifestName[] = "manifest.xml";
constexpr char kMediaDir[] = "media";

OpResult note(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfrename", where, line), text);
}

std::string lastName(PathParser const& path) { return path.tail(1).getPath(false); }

// A path made absolute against the working directory ("" stays "").
std::string absolute(char const* path) {
  if (!path || !*path) return "";
  PathParser p(path);
  p.reroot();
  return p.getPath(true);
}

// The first network locator of a descriptor; text locators are passed over.
MxfNetworkLocatorNode* firstNetworkLocator(MxfFileDescNode* desc) {
  if (!desc) return nullptr;
  for (unsigned i = 0; i < desc->getLocatorCount(); ++i)
    if (auto* locator = dynamic_cast<MxfNetworkLocatorNode*>(desc->getLocator(i))) return locator;
  return nullptr;
}

// A name proposed for a bundle's essence lies in the namer's subdirectory
// (the bundle name and "media"): the directories holding the file, read
// from the file upwards, are those elements.
bool inSubdirectory(PathParser const& name, PathParser const& subdir) {
  int const n = static_cast<int>(subdir.getNumElem());
  PathParser dir = name - 1;
  if (n == 0 || static_cast<int>(dir.getNumElem()) < n) return false;
  return dir.tail(n) == subdir;
}

}  // namespace mxfrename_detail

OpResult MxfMediaObj::rename(char const* newPath, bool overwrite, NameHook* hook) {
  namespace d = mxfrename_detail;
  if (bundle_) return mxfbundlecalls::renameBundle(*this, newPath, overwrite, hook);
  // The version file of a bundle, opened by its own path: moved alone it
  // would leave a manifest that lists it and essence the framework moves
  // elsewhere. The bundle is renamed whole, through its directory.
  std::string const version = d::absolute(getPath(nullptr));
  std::string const folder = version.empty() ? "" : (PathParser(version.c_str()) - 1).getPath(true);
  if (!folder.empty() && FsFileIO::exists((PathParser(folder.c_str()) + d::kManifestName).getPath(true))) {
    OpResult const refused = mxfbundlecalls::checkVersionFileRename(*this, version, folder);
    if (!refused) return refused;
  }
  return MediaObj::rename(newPath, overwrite, hook);
}

OpResult MxfMediaObj::renameMediaId(MediaIdRec* id, char const* newPath) {
  namespace d = mxfrename_detail;
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  std::vector<MxfNetworkLocatorNode*> locators;
  for (MxfTrackDesc* track : tracks_) {
    if (!track) continue;
    for (unsigned c = 0; c < track->getNumClips(); ++c) {
      MxfClipDesc* clip = track->getMxfClip(c);
      if (!clip || clip->getMediaId() != id) continue;
      if (MxfNetworkLocatorNode* locator = d::firstNetworkLocator(clip->getMxfDesc())) locators.push_back(locator);
    }
  }
  // The locators change once the file is where they will point: a failed
  // move leaves them pointing at the file where it still is.
  OpResult renamed = MediaObj::renameMediaId(id, newPath);
  if (!renamed || locators.empty()) return renamed;
  // The same rule as for the locators of a new file: relative to the
  // movie file's directory when the media file lies below it.
  std::string const movie = d::absolute(MediaObj::getPath(getMediaId(0)));
  std::string const media = d::absolute(MediaObj::getPath(id));
  std::string const location = mxfLocatorPath(movie.c_str(), media.c_str());
  for (MxfNetworkLocatorNode* locator : locators) locator->setLocation(location.c_str());
  return renamed;
}

OpResult MxfMediaObj::reviewMediaName(DefaultMediaNamer& namer, NameReq& request, std::string& style) {
  namespace d = mxfrename_detail;
  char const* where = "MxfMediaObj::reviewMediaName";
  if (!hasMxfStyle(mxfStyleAs02)) return OpResult();
  request.fileType = fileTypeMxf;
  request.index = static_cast<int>(getNumTracks());
  if (style.find("as02") != std::string::npos) style = "as02_essence";
  if (style_ != mxfStyleAs02_2011) return OpResult();

  if (bundle_) updateBundlePath();
  PathParser subdir(d::lastName(bundlePath_).c_str());
  subdir += d::kMediaDir;
  namer.setSubdir(subdir.getPath(false));
  if (!request.name[0]) return OpResult();
  PathParser const name(request.name);
  if (name.getNumElem() < 2) return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, where, __LINE__);
  char const* suffix = name.getSuffix();
  bool const mxf = suffix && std::strcmp(suffix, "mxf") == 0;
  if ((!mxf || !d::inSubdirectory(name, subdir)) && !namer.recreateName(request))
    return d::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, where, __LINE__);
  return OpResult();
}
