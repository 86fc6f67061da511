// The bundle floor's answers to what the media object asks of it
// (mxf/media/mxfbundlecalls.h), one per call: the manifest, the removal and
// the side-band files (mxfbundleobj.cc), the renaming of a whole bundle and
// the check of a version file opened by its own path (mxfbundlerename.cc).
// mxfbundleanswers.cc installs them as its file loads.
#pragma once

#include <list>
#include <string>

#include "foundation/opresult.h"
#include "mediaobj.h"

class MxfMediaObj;

namespace mxfbundleanswers {

OpResult writeManifest(MxfMediaObj& obj);
OpResult removeBundle(MxfMediaObj& obj);
void getSideBandFiles(MxfMediaObj& obj, std::string& extraDir, std::list<std::string>& files);
bool acceptSideBandFiles(MxfMediaObj const& obj, char const* srcDir, std::list<std::string> const& files);
OpResult renameBundle(MxfMediaObj& obj, char const* newPath, bool overwrite, MediaObj::NameHook* hook);
OpResult checkVersionFileRename(MxfMediaObj const& obj, std::string const& version, std::string const& folder);

}  // namespace mxfbundleanswers

// The link anchor of the answers: the host's anchor of every format calls
// it (copier/formatlinks.cc), so a static link that keeps the formats keeps
// the answers.
void forceLinkMxfBundleAnswers();
