// The few services of the copier's derived media and of the timeline that
// opening and re-reading use. The framework owns these interfaces; the
// layers above provide them and install what they provide as their files
// load (the copier its length watch, the copier's derived media the
// translation object, the timeline its wrapper). A piece left out of a
// static link leaves its part empty.
#pragma once

#include "foundation/autorefptr.h"
#include "mediaobj.h"

// The read-safe length of a movie that may still be growing: the copier's
// follow-behind watch (copier/copierwatch.h), one per media object, made on
// the first question and copied to the object a persistent reference moves
// to.
class LengthWatch {
public:
  LengthWatch() = default;
  LengthWatch(LengthWatch const&) = delete;
  LengthWatch& operator=(LengthWatch const&) = delete;
  virtual ~LengthWatch() = default;

  // The frames of the movie that may be read now: all of them once it has
  // not changed for the maximum record age, else its length less the
  // follow-behind. The first call starts the watch. Readers of one movie
  // may ask at the same time (they take turns).
  virtual unsigned long long safeLength(MediaObj const* obj) = 0;
  // A new watch with this one's ages, settings and watched file.
  virtual LengthWatch* copy() = 0;

  // A new watch from the installed maker; null when none is installed.
  static LengthWatch* make();
  static void installMaker(LengthWatch* (*maker)());
};

// The framework's way to the translation media object, which the copier's
// derived media (copier/derived/translationmedia.h) defines as
// TranslationMediaObj::Object and installs the makers of.
class TranslationMediaObj {
public:
  class Object;
  // A translation object for the destination types 18, 19 and 25, with two
  // references as every format object; null for other types, or when no
  // maker is installed.
  static MediaObj* create(MediaFileType type);
  // An empty translation object built as a writer, with two references.
  static MediaObj* createWriter();

  struct Makers {
    MediaObj* (*create)(MediaFileType type);
    MediaObj* (*createWriter)();
  };
  static void installMakers(Makers const* makers);
};

namespace Timeline {
// A timeline over the movie's tracks, taking over the caller's reference;
// empty when the tracks cannot be shown or no wrapper is installed. The
// timeline sits above the framework (timeline/tlmediaobj.h,
// Timeline::TlMediaObj::wrap) and installs its wrapper.
AutoRefPtr<MediaObj> wrapInTimeline(AutoRefPtr<MediaObj> obj);
void installWrapper(AutoRefPtr<MediaObj> (*wrap)(AutoRefPtr<MediaObj> obj));
}  // namespace Timeline
