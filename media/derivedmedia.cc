// The framework's side of media/derivedmedia.h: what the layers above
// installed, and the calls through it.
#include "media/derivedmedia.h"

#include <atomic>

#include "media/mediaobjimpl.h"

namespace {
// Holds three process-wide hooks that the layers above install, and routes the framework's calls
// through them. An installer stores its pointer with release and a call loads it with acquire, so
// what the installer set up beforehand is visible to the caller. Until a hook is installed, its
// calls give null or an empty reference.
std::atomic<LengthWatch* (*)()> g_lengthWatchMaker{nullptr};
// Only the pointer is kept, so the installed table must outlive the calls made through it.
std::atomic<TranslationMediaObj::Makers const*> g_translationMakers{nullptr};
std::atomic<AutoRefPtr<MediaObj> (*)(AutoRefPtr<MediaObj>)> g_timelineWrapper{nullptr};
}  // namespace

void MediaObjImpl::destroy(LengthWatch* watch) { delete watch; }

LengthWatch* LengthWatch::make() {
  // Loaded once into a local, so the null test and the call use the same pointer.
  LengthWatch* (*maker)() = g_lengthWatchMaker.load(std::memory_order_acquire);
  return maker ? maker() : nullptr;
}

void LengthWatch::installMaker(LengthWatch* (*maker)()) { g_lengthWatchMaker.store(maker, std::memory_order_release); }

MediaObj* TranslationMediaObj::create(MediaFileType type) {
  Makers const* makers = g_translationMakers.load(std::memory_order_acquire);
  return makers ? makers->create(type) : nullptr;
}

MediaObj* TranslationMediaObj::createWriter() {
  Makers const* makers = g_translationMakers.load(std::memory_order_acquire);
  return makers ? makers->createWriter() : nullptr;
}

void TranslationMediaObj::installMakers(Makers const* makers) {
  g_translationMakers.store(makers, std::memory_order_release);
}

namespace Timeline {
AutoRefPtr<MediaObj> wrapInTimeline(AutoRefPtr<MediaObj> obj) {
  AutoRefPtr<MediaObj> (*wrap)(AutoRefPtr<MediaObj>) = g_timelineWrapper.load(std::memory_order_acquire);
  return wrap ? wrap(obj) : AutoRefPtr<MediaObj>();
}

void installWrapper(AutoRefPtr<MediaObj> (*wrap)(AutoRefPtr<MediaObj>)) {
  g_timelineWrapper.store(wrap, std::memory_order_release);
}
}  // namespace Timeline
