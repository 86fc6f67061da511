// STAND-IN bodies of media/derivedmedia_standin.h.
#include "media/derivedmedia_standin.h"

#include "media/mediaobjimpl.h"

void MediaObjImpl::destroy(LengthWatch* watch) { delete watch; }

MediaObj* TranslationMediaObj::create(MediaFileType) { return nullptr; }

MediaObj* TranslationMediaObj::createWriter() { return nullptr; }

AutoRefPtr<MediaObj> Timeline::TlMediaObj::wrap(AutoRefPtr<MediaObj>) { return AutoRefPtr<MediaObj>(); }
