// Renaming MXF movies and naming their new media files.
//
// A plain MXF movie (its essence inside or in separate MXF files) is
// renamed by the framework; the MXF part is to keep each network locator
// of the header pointing at its media file once that file has moved. An
// AS-02 bundle is moved here as one directory: under its own name it is a
// single directory rename; under a new name it passes through a temporary
// directory beside the destination (".<name>.rename") while the framework
// renames the version file inside it, and then gets a new manifest.
//
// Every move is made on disk first; the bundle path follows only after it
// succeeded (the file layer re-roots the paths of open files below a moved
// directory, and the bundle path is refreshed from the version file).
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/genericid.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/medianamer.h"
#include "mxf/bundle/mxfbundle.h"
#include "mxf/media/mxflocatorpath.h"
#include "mxf/media/mxfmanifest.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377locator.h"

namespace mxfrename_detail {

constexpr char kCreator[] = "Vexmar Media Subsystem";
constexpr char kManifestName[] = "manifest.xml";
constexpr char kMediaDir[] = "media";

OpResult note(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfrename", where, line), text);
}

bool traced() { return mediaObjDbg.on(mediaObjBits::renameActivity); }

void trace(char const* from, char const* to) {
  if (traced())
    debugMsg("MxfMediaObj::rename: srcBundlePath=%s dstBundlePath=%s\n", PathParser::masked(from).get(),
             PathParser::masked(to).get());
}

std::string lastName(PathParser const& path) { return path.tail(1).getPath(false); }

// The version file's name in a bundle of this name: the name itself when it
// already ends in ".mxf" (any letter case), else the name with ".mxf".
std::string versionName(std::string const& bundleName) {
  PathParser name(bundleName.c_str());
  char const* suffix = name.getSuffix();
  if (suffix && strcasecmp(suffix, "mxf") == 0) return bundleName;
  return bundleName + ".mxf";
}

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
  char const* where = "MxfMediaObj::rename";
  if (!bundle_) {
    // The version file of a bundle, opened by its own path: moved alone it
    // would leave a manifest that lists it and essence the framework moves
    // elsewhere. The bundle is renamed whole, through its directory.
    std::string const version = d::absolute(getPath(nullptr));
    std::string const folder = version.empty() ? "" : (PathParser(version.c_str()) - 1).getPath(true);
    if (!folder.empty() && FsFileIO::exists((PathParser(folder.c_str()) + d::kManifestName).getPath(true))) {
      MxfBundle around(folder.c_str());
      bool listed = false;
      for (MxfBundleEntry const& entry : around.getFileList()) listed = listed || entry.getPath() == version;
      if (around.isValidBundle() && listed) {
        FormatStr text("%s is the version file of the AS-02 bundle %s: rename the bundle by its directory",
                       PathParser::masked(version.c_str()).get(), PathParser::masked(folder.c_str()).get());
        return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, text.get());
      }
    }
    return MediaObj::rename(newPath, overwrite, hook);
  }

  std::string const path = getPath(nullptr) ? getPath(nullptr) : "";
  if (isRecording()) {
    FormatStr text("MO(%p) rename of %s not allowed during recording", static_cast<void*>(this),
                   PathParser::masked(path.c_str()).get());
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, text.get());
  }
  // The new bundle directory must name an entry: "", "/", "." or ".." name
  // none, and a temporary directory beside them would land elsewhere.
  PathParser const to(newPath ? newPath : "");
  std::string const newName = d::lastName(to);
  if (newName.empty() || newName == "." || newName == "..")
    return d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, where, __LINE__, "no path");

  OpResult closed = close(nullptr, MediaAgent());
  if (!closed) {
    closed.deliverNote(true);
    return closed;
  }
  bool readOnly = false;
  if (!FsFileIO::getProtection(readOnly, path.c_str(), getPathId()))
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, where, __LINE__);
  if (readOnly) return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, where, __LINE__);

  updateBundlePath();
  PathParser const from = bundlePath_;
  std::string const fromText = from.getPath(true);
  MxfBundle bundle(fromText.c_str());
  if (!bundle.isValidBundle()) return d::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, where, __LINE__);

  std::string const toText = to.getPath(true);
  if (d::lastName(from) == newName) {
    // Same name elsewhere: the directory moves, nothing in it changes.
    d::trace(fromText.c_str(), toText.c_str());
    if (!FsFileIO::rename(fromText.c_str(), toText.c_str()))
      return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__);
    updateBundlePath();
    return OpResult();
  }

  bool anyReadOnly = false;
  for (MxfBundleEntry const& entry : bundle.getFileList()) anyReadOnly = anyReadOnly || entry.isReadOnly();
  if (anyReadOnly) {
    OpResult writable = bundle.setProtection(false);
    if (!writable) return writable;
  }

  std::string const temporary = ((to - 1) + ("." + newName + ".rename").c_str()).getPath(true);
  d::trace(fromText.c_str(), temporary.c_str());
  if (!FsFileIO::rename(fromText.c_str(), temporary.c_str())) {
    FormatStr text("Unable to rename %s to %s", PathParser::masked(fromText.c_str()).get(),
                   PathParser::masked(temporary.c_str()).get());
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__, text.get());
  }
  updateBundlePath();

  std::string const version = (PathParser(temporary.c_str()) + d::versionName(newName).c_str()).getPath(true);
  OpResult media = MediaObj::rename(version.c_str(), overwrite, hook);
  if (!media && media.getCode() != MediaCoreOpSubsystem::fileExists) {
    // The media could not follow: the bundle goes back where it was.
    d::trace(temporary.c_str(), fromText.c_str());
    OpResult again = close(nullptr, MediaAgent());
    if (!again) {
      again.deliverNote(true);
      media.deliverNote(true);
      return again;
    }
    if (FsFileIO::rename(temporary.c_str(), fromText.c_str())) {
      updateBundlePath();
    } else {
      FormatStr text("Unable to revert bundle path to %s, after media rename failed.",
                     PathParser::masked(fromText.c_str()).get());
      d::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__, text.get()).deliverNote(true);
    }
    media.deliverNote(true);
    return media;
  }
  // "File exists": the version file already had its new name.
  if (!media) media.deliverNote(true);

  d::trace(temporary.c_str(), toText.c_str());
  if (!FsFileIO::rename(temporary.c_str(), toText.c_str())) {
    FormatStr text("Unable to rename %s to %s", PathParser::masked(temporary.c_str()).get(),
                   PathParser::masked(toText.c_str()).get());
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__, text.get());
  }
  updateBundlePath();

  // The bundle is another one now: a new manifest with a new bundle id.
  std::string const manifestPath = (bundlePath_ + d::kManifestName).getPath(true);
  if (!FsFileIO::remove(manifestPath.c_str()))
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__);
  manifest_.init(d::lastName(bundlePath_).c_str(), GenericUuid(GenericUuid::Alloc), d::kCreator,
                 Clock::getGmtCal(Clock::now()));
  OpResult written = writeManifest();
  if (!written) {
    written.deliverNote(true);
    return written;
  }
  return OpResult();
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
