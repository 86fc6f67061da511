// The few services of the copier's derived media and of the timeline that
// opening and re-reading use. Their bodies belong to the layers above: the
// copier defines LengthWatch's and TranslationMediaObj's, the timeline
// wrapInTimeline.
#pragma once

#include <atomic>
#include <mutex>

#include "foundation/autorefptr.h"
#include "mediaobj.h"

// The read-safe length of a movie that may still be growing: the copier's
// follow-behind watch (copier/copierwatch.h), one per media object, made on
// the first question and copied to the object a persistent reference moves
// to. The bodies are the copier's.
class CopierWatch;
class LengthWatch {
public:
  LengthWatch();
  // A watch with the other's ages, settings and watched file.
  LengthWatch(LengthWatch& other);
  ~LengthWatch();
  LengthWatch& operator=(LengthWatch const&) = delete;

  // The frames of the movie that may be read now: all of them once it has
  // not changed for the maximum record age, else its length less the
  // follow-behind. The first call starts the watch. Readers of one movie
  // may ask at the same time (they take turns).
  unsigned long long safeLength(MediaObj const* obj);
  CopierWatch& getWatch() { return *watch_; }

private:
  CopierWatch* watch_;   // owned
  std::mutex lock_;
};

// The framework's way to the translation media object, which the copier's
// derived media (copier/derived/translationmedia.h) defines as
// TranslationMediaObj::Object with the bodies of these factories.
class TranslationMediaObj {
public:
  class Object;
  // A translation object for the destination types 18, 19 and 25, with two
  // references as every format object; null for other types.
  static MediaObj* create(MediaFileType type);
  // An empty translation object built as a writer, with two references.
  static MediaObj* createWriter();
};

namespace Timeline {
// A timeline over the movie's tracks, taking over the caller's reference;
// empty when the tracks cannot be shown. The timeline sits above the
// framework (timeline/tlmediaobj.h, Timeline::TlMediaObj::wrap); this is
// the framework's way to it.
AutoRefPtr<MediaObj> wrapInTimeline(AutoRefPtr<MediaObj> obj);
}  // namespace Timeline
