// The MXF media object's registration with the media object framework:
// reader and writer at priority 0, the writer with the table of writing
// styles.
#include "media/mediaregistrarutil.h"
#include "mxf/index/mxftreeanswers.h"
#include "mxf/media/mxfmediafile.h"

namespace mxfregister_detail {

MediaFormatRegistration<MxfMediaObj, MxfMediaClip> const mxfObjFileInit(fileTypeMxf, 0, 0);

}  // namespace mxfregister_detail

// Keeping the format keeps the answers the node tree gets from the index
// floor.
void forceLinkMxfMediaObj() { forceLinkMxfTreeAnswers(); }
