// The framework's own part of media/derivedmedia.h.
#include "media/derivedmedia.h"

#include "media/mediaobjimpl.h"

void MediaObjImpl::destroy(LengthWatch* watch) { delete watch; }

