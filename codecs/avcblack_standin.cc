// STAND-IN: AVC black frames are made from the stored frames and the
// access-unit editor, which are not built yet. Until then no black frame
// can be made, and the clip's black and repeat fills answer false.
#include "codecs/avcmediafile.h"

OpResult AvcMediaObj::getBlack(unsigned, MediaSampleBuf&) const {
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, avcOpSubsystem,
                  OpCodeLocation("avcmediafile", "AvcMediaObj::getBlack", __LINE__));
}
