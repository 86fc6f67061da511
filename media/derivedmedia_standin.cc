// STAND-IN bodies of media/derivedmedia_standin.h.
#include "media/derivedmedia_standin.h"

#include "media/mediaobjimpl.h"

LengthWatch::LengthWatch(LengthWatch& other)
    : started_(other.started_.load()), lastLength_(other.lastLength_.load()) {}

unsigned long long LengthWatch::safeLength(MediaObj const* obj) {
  started_.store(true, std::memory_order_relaxed);
  unsigned long long length = obj ? obj->getFrameLength() : 0;
  lastLength_.store(length, std::memory_order_relaxed);
  return length;
}

void MediaObjImpl::destroy(LengthWatch* watch) { delete watch; }

MediaObj* TranslationMediaObj::create(MediaFileType) { return nullptr; }

MediaObj* TranslationMediaObj::createWriter() { return nullptr; }
