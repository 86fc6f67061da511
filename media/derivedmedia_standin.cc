// STAND-IN bodies of media/derivedmedia_standin.h.
#include "media/derivedmedia_standin.h"

#include "media/mediaobjimpl.h"

void MediaObjImpl::destroy(LengthWatch* watch) { delete watch; }

