// STAND-IN: the few services of the media copier's derived media objects
// and of the timeline that opening and re-reading use, until those layers
// land and replace this file with their own headers:
//  - LengthWatch: the read-safe length of a growing movie; this one answers
//    the movie's whole frame length and copies its state;
//  - TranslationMediaObj: translation writers; none can be made yet;
//  - Timeline::wrapInTimeline: the framework's way to the timeline's wrap.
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

class TranslationMediaObj {
public:
  // A translation object for the destination types 18, 19 and 25 (none
  // yet), with two references as every format object.
  static MediaObj* create(MediaFileType type);
  // A translation object built as a writer, with two references (none yet).
  static MediaObj* createWriter();
};

namespace Timeline {
// A timeline over the movie's tracks, taking over the caller's reference;
// empty when the tracks cannot be shown. The timeline sits above the
// framework (timeline/tlmediaobj.h, Timeline::TlMediaObj::wrap); this is
// the framework's way to it.
AutoRefPtr<MediaObj> wrapInTimeline(AutoRefPtr<MediaObj> obj);
}  // namespace Timeline
