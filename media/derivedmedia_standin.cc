// STAND-IN bodies of media/derivedmedia_standin.h.
#include "media/derivedmedia_standin.h"

#include "media/mediaobjimpl.h"

LengthWatch::LengthWatch(LengthWatch& other) : started_(other.started_), lastLength_(other.lastLength_) {}

unsigned long long LengthWatch::safeLength(MediaObj const* obj) {
  started_ = true;
  lastLength_ = obj ? obj->getFrameLength() : 0;
  return lastLength_;
}

void MediaObjImpl::destroy(LengthWatch* watch) { delete watch; }

MediaObj* TranslationMediaObj::create(MediaFileType) { return nullptr; }

MediaObj* TranslationMediaObj::createWriter() { return nullptr; }

AutoRefPtr<MediaObj> Timeline::TlMediaObj::wrap(AutoRefPtr<MediaObj>) { return AutoRefPtr<MediaObj>(); }
