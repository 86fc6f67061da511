// STAND-IN: the link anchors of formats that are not built yet. Each format
// defines its own anchor in its media object's source file; when a format
// lands, its line here goes. Every format has landed: the file stays empty
// until the build lists drop it.
#include "media/mediaforcelink.h"
