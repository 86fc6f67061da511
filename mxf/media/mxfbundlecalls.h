// What the media object asks of the AS-02 bundle floor above it: the
// manifest, which lists the bundle directory's files, the removal and the
// renaming of a whole bundle, the check that a file opened by its own path
// is no bundle's version file, and the side-band files one bundle hands to
// another. The object keeps its bundle path and its shim here; the walks of
// the bundle directory are the bundle floor's, which installs its answers as
// its code loads (mxf/bundle/mxfbundleanswers.cc), so that nothing here
// reaches up. Until then, or in a link without that floor, every call that
// answers an OpResult refuses as unsupported, naming the movie and what was
// not done; no side-band file is listed and none is taken.
#pragma once

#include <list>
#include <string>

#include "foundation/opresult.h"
#include "mediaobj.h"

class MxfMediaObj;

namespace mxfbundlecalls {

// The manifest written again from the bundle directory as it is now.
OpResult writeManifest(MxfMediaObj& obj);
// The bundle directory removed with everything in it.
OpResult removeBundle(MxfMediaObj& obj);
// The bundle moved to newPath as one directory (the framework renames the
// version file inside it).
OpResult renameBundle(MxfMediaObj& obj, char const* newPath, bool overwrite, MediaObj::NameHook* hook);
// A movie opened by its own path whose folder holds a manifest: refused
// when the file is the version file of the bundle there, OK when it is not.
OpResult checkVersionFileRename(MxfMediaObj const& obj, std::string const& version, std::string const& folder);
// The side-band files of the bundle ("extra"), and their directory.
void getSideBandFiles(MxfMediaObj& obj, std::string& extraDir, std::list<std::string>& files);
// Copies of another bundle's side-band files, and a new manifest.
bool acceptSideBandFiles(MxfMediaObj const& obj, char const* srcDir, std::list<std::string> const& files);

// The bundle floor's answers, one per call above.
struct Calls {
  OpResult (*writeManifest)(MxfMediaObj& obj);
  OpResult (*removeBundle)(MxfMediaObj& obj);
  OpResult (*renameBundle)(MxfMediaObj& obj, char const* newPath, bool overwrite, MediaObj::NameHook* hook);
  OpResult (*checkVersionFileRename)(MxfMediaObj const& obj, std::string const& version, std::string const& folder);
  void (*getSideBandFiles)(MxfMediaObj& obj, std::string& extraDir, std::list<std::string>& files);
  bool (*acceptSideBandFiles)(MxfMediaObj const& obj, char const* srcDir, std::list<std::string> const& files);
};
// Installs the answers (null: none); answers the ones installed before, so
// that a test can run without them and put them back.
Calls const* install(Calls const* calls);

}  // namespace mxfbundlecalls
