// The host's link anchor: calling forceMediaUtilLink keeps every format, and
// with it its registration, in a static link.
#include "copier/formatlinks.h"

#include "copier/formatanchors.h"
#include "ftp/backend/rwftpinit.h"
#include "mxf/bundle/mxfbundleanswers.h"
#include "mxf/userdata/mxfudanswers.h"
#include "mediaobj.h"

// Taking each function's address makes the linker pull its object file out of a static library.
// The bound must match the list: a twentieth entry fails to compile, while a removed one leaves a
// null pointer that the loop in forceMediaUtilLink would call.
void (*const kFormatLinkAnchors[19])() = {
    forceLinkGxfMediaObj,   forceLinkMxfMediaObj,   forceLinkAesMediaObj,      forceLinkQtMediaObj,
    forceLinkDvMediaObj,    forceLinkAifMediaObj,   forceLinkWavMediaObj,      forceLinkMpegMediaObj,
    forceLinkMpeg4MediaObj, forceLinkAvcMediaObj,   forceLinkDnxhdMediaObj,    forceLinkVbiMediaObj,
    forceLink436mMediaObj,  forceLinkNullMediaObj,  forceLinkStreamedMediaObj, forceLinkAacMediaObj,
    forceLinkTsMediaObj,    forceLinkProresMediaObj, forceLinkJpeg2000MediaObj,
};

void forceMediaUtilLink() {
  for (void (*anchor)() : kFormatLinkAnchors) anchor();
  // These anchors are outside the table, so changing them leaves its bound of 19 alone.
  forceLinkFilterMediaObj();
  forceLinkTranslationMediaObj();
  forceLinkMxfUserDataAnswers();
  forceLinkMxfBundleAnswers();
  _rwFtpInit();
}
