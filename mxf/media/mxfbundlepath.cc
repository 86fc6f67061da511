// The media object's side of AS-02 bundles: the bundle directory's path,
// which follows the version file, and the shim document written there. What
// walks the bundle directory (the manifest's listing, the removal of a whole
// bundle, the side-band files one bundle hands to another) is the bundle
// floor's: the object's operations reach it through the calls that floor
// installs (mxf/media/mxfbundlecalls.h).
#include <string>

#include "fileio/pathparser.h"
#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "foundation/xmlhelper.h"
#include "mxf/media/mxfbundlecalls.h"
#include "mxf/media/mxfmanifest.h"
#include "mxf/media/mxfmediafile.h"

namespace mxfbundlepath_detail {

constexpr char kShimName[] = "shim.xml";

OpResult error(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::ErrorType, code, mxfOpSubsystem, OpCodeLocation("mxfbundlepath", where, line), text);
}

// Every object's refresh of its bundle path goes through this one lock. It
// is never destroyed: objects still open when the process exits are closed
// by the cache of open objects after static destructors have run, and ask
// for their path then.
VexmarPosix::JMutex& bundlePathLock() {
  static VexmarPosix::JMutex* const lock = new VexmarPosix::JMutex;
  return *lock;
}

std::string text(PathParser const& path) { return path.getPath(true); }

}  // namespace mxfbundlepath_detail

// ---- the bundle path ----

void MxfMediaObj::updateBundlePath() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(mxfbundlepath_detail::bundlePathLock());
  // The version file is the media file the framework keeps first.
  char const* version = MediaObj::getPath(nullptr);
  if (!version || !*version) return;
  PathParser dir(version);
  dir--;
  if (mxfbundlepath_detail::text(dir) != mxfbundlepath_detail::text(bundlePath_)) bundlePath_ = dir;
}

char const* MxfMediaObj::getPath(MediaIdRec* id) const {
  // A bundle is named by its directory; its files by their own paths.
  if (!id && bundle_) {
    updateBundlePath();
    return bundlePath_.getPath(true);
  }
  if (!id && !path_.empty()) return path_.c_str();
  return MediaObj::getPath(id);
}

OpResult MxfMediaObj::remove() {
  if (bundle_) return mxfbundlecalls::removeBundle(*this);
  return MediaObj::remove();
}

// ---- manifest and shim ----

OpResult MxfMediaObj::writeShimFile(bool force) {
  if (!shim_.isDirty() && !force) return OpResult();
  if (bundle_) updateBundlePath();
  std::string path = mxfbundlepath_detail::text(bundlePath_ + mxfbundlepath_detail::kShimName);
  AutoPtr<XmlWriter> writer(XmlWriter::createWriter());
  if (!writer.get() || !shim_.serialize(writer.get(), nullptr))
    return mxfbundlepath_detail::error(MediaCoreOpSubsystem::unknownError, "MxfMediaObj::writeShimFile", __LINE__,
                                      "unable to serialize xml shim file");
  shim_.setDirty(false);
  XmlBuffer document = writer->saveTree();
  return writeXmlToFile(document, path.c_str());
}

OpResult MxfMediaObj::writeManifest() { return mxfbundlecalls::writeManifest(*this); }

// ---- side-band files ----

bool MxfMediaObj::canHaveSideBandFiles() const { return style_ == mxfStyleAs02_2011; }

void MxfMediaObj::getSideBandFiles(std::string& extraDir, std::list<std::string>& files) {
  mxfbundlecalls::getSideBandFiles(*this, extraDir, files);
}

bool MxfMediaObj::acceptSideBandFiles(char const* srcDir, std::list<std::string> const& files) const {
  return mxfbundlecalls::acceptSideBandFiles(*this, srcDir, files);
}
