// The calls the media object makes into the AS-02 bundle floor above it,
// answered by what that floor installed.
#include "mxf/media/mxfbundlecalls.h"

#include <atomic>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "media/mediacoreerror.h"
#include "mxf/media/mxfmediafile.h"

namespace mxfbundlecalls_detail {
std::atomic<mxfbundlecalls::Calls const*> installed{nullptr};

mxfbundlecalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }

// The refusal of a link without the bundle floor: the movie, and what is
// not done.
OpResult unsupported(MxfMediaObj const& obj, char const* where, unsigned line, char const* notDone) {
  char const* path = obj.getPath(nullptr);
  FormatStr text("%s: the MXF bundle code is not linked: %s", PathParser::masked(path ? path : "").get(), notDone);
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, mxfOpSubsystem,
                  OpCodeLocation("mxfbundlecalls", where, line), text.get());
}
}  // namespace mxfbundlecalls_detail

namespace mxfbundlecalls {

Calls const* install(Calls const* c) {
  return mxfbundlecalls_detail::installed.exchange(c, std::memory_order_acq_rel);
}

OpResult writeManifest(MxfMediaObj& obj) {
  Calls const* c = mxfbundlecalls_detail::calls();
  return c ? c->writeManifest(obj)
           : mxfbundlecalls_detail::unsupported(obj, "MxfMediaObj::writeManifest", __LINE__,
                                                "the AS-02 manifest is not written");
}

OpResult removeBundle(MxfMediaObj& obj) {
  Calls const* c = mxfbundlecalls_detail::calls();
  return c ? c->removeBundle(obj)
           : mxfbundlecalls_detail::unsupported(obj, "MxfMediaObj::remove", __LINE__,
                                                "the AS-02 bundle is not removed");
}

OpResult renameBundle(MxfMediaObj& obj, char const* newPath, bool overwrite, MediaObj::NameHook* hook) {
  Calls const* c = mxfbundlecalls_detail::calls();
  return c ? c->renameBundle(obj, newPath, overwrite, hook)
           : mxfbundlecalls_detail::unsupported(obj, "MxfMediaObj::rename", __LINE__,
                                                "the AS-02 bundle is not renamed");
}

OpResult checkVersionFileRename(MxfMediaObj const& obj, std::string const& version, std::string const& folder) {
  Calls const* c = mxfbundlecalls_detail::calls();
  // Without the bundle code there is no telling whether the file is the
  // version file of the bundle around it, which moved alone would leave
  // the bundle's manifest naming a file that is gone.
  return c ? c->checkVersionFileRename(obj, version, folder)
           : mxfbundlecalls_detail::unsupported(obj, "MxfMediaObj::rename", __LINE__,
                                                "a file beside an AS-02 manifest is not renamed");
}

void getSideBandFiles(MxfMediaObj& obj, std::string& extraDir, std::list<std::string>& files) {
  if (Calls const* c = mxfbundlecalls_detail::calls()) c->getSideBandFiles(obj, extraDir, files);
}

bool acceptSideBandFiles(MxfMediaObj const& obj, char const* srcDir, std::list<std::string> const& files) {
  Calls const* c = mxfbundlecalls_detail::calls();
  return c && c->acceptSideBandFiles(obj, srcDir, files);
}

}  // namespace mxfbundlecalls
