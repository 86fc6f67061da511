// Renaming AS-02 bundles, the answers to the media object's calls
// (mxf/media/mxfbundlecalls.h), installed by mxfbundleanswers.cc.
//
// A bundle is moved as one directory: under its own name it is a
// single directory rename; under a new name it passes through a temporary
// directory beside the destination (".<name>.rename") while the framework
// renames the version file inside it, and then gets a new manifest.
//
// Every move is made on disk first; the bundle path follows only after it
// succeeded (the file layer re-roots the paths of open files below a moved
// directory, and the bundle path is refreshed from the version file). A
// file opened by its own path is refused when it is the version file of the
// bundle around it: the bundle is renamed whole, through its directory.
#include <strings.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/genericid.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mxf/bundle/mxfbundle.h"
#include "mxf/bundle/mxfbundleanswers.h"
#include "mxf/media/mxfmanifest.h"
#include "mxf/media/mxfmediafile.h"

namespace mxfbundlerename_detail {

constexpr char kCreator[] = "Vexmar Media Subsystem";
constexpr char kManifestName[] = "manifest.xml";

OpResult note(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfbundlerename", where, line), text);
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

}  // namespace mxfbundlerename_detail

namespace mxfbundleanswers {

OpResult checkVersionFileRename(MxfMediaObj const&, std::string const& version, std::string const& folder) {
  namespace d = mxfbundlerename_detail;
  MxfBundle around(folder.c_str());
  bool listed = false;
  for (MxfBundleEntry const& entry : around.getFileList()) listed = listed || entry.getPath() == version;
  if (!around.isValidBundle() || !listed) return OpResult();
  FormatStr text("%s is the version file of the AS-02 bundle %s: rename the bundle by its directory",
                 PathParser::masked(version.c_str()).get(), PathParser::masked(folder.c_str()).get());
  return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::rename", __LINE__,
                 text.get());
}

OpResult renameBundle(MxfMediaObj& obj, char const* newPath, bool overwrite, MediaObj::NameHook* hook) {
  namespace d = mxfbundlerename_detail;
  char const* where = "MxfMediaObj::rename";
  std::string const path = obj.getPath(nullptr) ? obj.getPath(nullptr) : "";
  if (obj.isRecording()) {
    FormatStr text("MO(%p) rename of %s not allowed during recording", static_cast<void*>(&obj),
                   PathParser::masked(path.c_str()).get());
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, text.get());
  }
  // The new bundle directory must name an entry: "", "/", "." or ".." name
  // none, and a temporary directory beside them would land elsewhere.
  PathParser const to(newPath ? newPath : "");
  std::string const newName = d::lastName(to);
  if (newName.empty() || newName == "." || newName == "..")
    return d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, where, __LINE__, "no path");

  OpResult closed = obj.close(nullptr, MediaAgent());
  if (!closed) {
    closed.deliverNote(true);
    return closed;
  }
  bool readOnly = false;
  if (!FsFileIO::getProtection(readOnly, path.c_str(), obj.getPathId()))
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, where, __LINE__);
  if (readOnly) return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, where, __LINE__);

  obj.updateBundlePath();
  PathParser const from = obj.getBundlePath();
  std::string const fromText = from.getPath(true);
  MxfBundle bundle(fromText.c_str());
  if (!bundle.isValidBundle()) return d::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, where, __LINE__);

  std::string const toText = to.getPath(true);
  if (d::lastName(from) == newName) {
    // Same name elsewhere: the directory moves, nothing in it changes.
    d::trace(fromText.c_str(), toText.c_str());
    if (!FsFileIO::rename(fromText.c_str(), toText.c_str()))
      return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__);
    obj.updateBundlePath();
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
  obj.updateBundlePath();

  std::string const version = (PathParser(temporary.c_str()) + d::versionName(newName).c_str()).getPath(true);
  OpResult media = obj.MediaObj::rename(version.c_str(), overwrite, hook);
  if (!media && media.getCode() != MediaCoreOpSubsystem::fileExists) {
    // The media could not follow: the bundle goes back where it was.
    d::trace(temporary.c_str(), fromText.c_str());
    OpResult again = obj.close(nullptr, MediaAgent());
    if (!again) {
      again.deliverNote(true);
      media.deliverNote(true);
      return again;
    }
    if (FsFileIO::rename(temporary.c_str(), fromText.c_str())) {
      obj.updateBundlePath();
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
  obj.updateBundlePath();

  // The bundle is another one now: a new manifest with a new bundle id.
  std::string const manifestPath = (obj.getBundlePath() + d::kManifestName).getPath(true);
  if (!FsFileIO::remove(manifestPath.c_str()))
    return d::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__);
  obj.getManifest().init(d::lastName(obj.getBundlePath()).c_str(), GenericUuid(GenericUuid::Alloc), d::kCreator,
                         Clock::getGmtCal(Clock::now()));
  OpResult written = writeManifest(obj);
  if (!written) {
    written.deliverNote(true);
    return written;
  }
  return OpResult();
}

}  // namespace mxfbundleanswers
