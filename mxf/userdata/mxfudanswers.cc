// Installs the user-data floor's answers to the calls of the media object's
// user-data sets (mxf/media/mxfuserdatacalls.h) as this file loads.
#include "mxf/userdata/mxfudanswers.h"

#include "mxf/media/mxfuserdatacalls.h"

namespace mxfudanswers_detail {

mxfuserdatacalls::Calls const kCalls = {
    mxfudanswers::replace,
    mxfudanswers::remove,
    mxfudanswers::copyToKlv,
    mxfudanswers::extractTreeDm,
};

struct Install {
  Install() { mxfuserdatacalls::install(&kCalls); }
} const install;

}  // namespace mxfudanswers_detail

void forceLinkMxfUserDataAnswers() {}
