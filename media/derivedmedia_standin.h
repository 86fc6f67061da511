// STAND-IN: the few services of the media copier's derived media objects
// and of the timeline that opening and re-reading use, until those layers
// land and replace this file with their own headers:
//  - LengthWatch: the read-safe length of a growing movie; this one answers
//    the movie's whole frame length and copies its state;
//  - Timeline::TlMediaObj::wrap: a timeline over a movie's tracks; none yet,
//    so the movie itself is handed out.
#pragma once

#include <atomic>

#include "foundation/autorefptr.h"
#include "mediaobj.h"

class LengthWatch {
public:
  LengthWatch() = default;
  // A watch with the other's state.
  LengthWatch(LengthWatch& other);
  LengthWatch& operator=(LengthWatch const&) = delete;

  // The frames of the movie that may be read now; the first call starts
  // the watch. Readers of one movie may ask at the same time.
  unsigned long long safeLength(MediaObj const* obj);

private:
  std::atomic<bool> started_{false};
  std::atomic<unsigned long long> lastLength_{0};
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
class TlMediaObj {
public:
  // A timeline over the movie's tracks, taking over the caller's
  // reference; empty when the tracks cannot be added (always, for now).
  static AutoRefPtr<MediaObj> wrap(AutoRefPtr<MediaObj> obj);
};
}  // namespace Timeline
