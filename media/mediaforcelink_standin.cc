// STAND-IN: the link anchors of formats that are not built yet. Each format
// defines its own anchor in its media object's source file; when a format
// lands, its line here goes.
#include "media/mediaforcelink.h"

void forceLinkStreamedMediaObj() {}
