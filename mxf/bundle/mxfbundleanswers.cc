// Installs the bundle floor's answers to the media object's calls
// (mxf/media/mxfbundlecalls.h) as this file loads.
#include "mxf/bundle/mxfbundleanswers.h"

#include "mxf/media/mxfbundlecalls.h"

namespace mxfbundleanswers_detail {

mxfbundlecalls::Calls const kCalls = {
    mxfbundleanswers::writeManifest,          mxfbundleanswers::removeBundle,
    mxfbundleanswers::renameBundle,           mxfbundleanswers::checkVersionFileRename,
    mxfbundleanswers::getSideBandFiles,       mxfbundleanswers::acceptSideBandFiles,
};

struct Install {
  Install() { mxfbundlecalls::install(&kCalls); }
} const install;

}  // namespace mxfbundleanswers_detail

void forceLinkMxfBundleAnswers() {}
