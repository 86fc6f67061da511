// A timeline copied by the media copier into a file, as a host copies one.
#pragma once

#include <string>

#include "copier/copier_testutil.h"   // copies of finished sources do not wait
#include "copier/mediacopier.h"
#include "vxtest.h"

namespace tltest {

// Copies the timeline into dst; "" or what failed.
inline std::string copyTimeline(AutoRefPtr<MediaObj> const& tl, std::string const& dst) {
  MediaCopier c(nullptr, true);
  OpResult r = c.setSource(tl);
  if (!r) return "setSource: " + vxtest::textOf(r);
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (!r) return "setDestination: " + vxtest::textOf(r);
  r = c.copy(nullptr);
  if (!r) return "copy: " + vxtest::textOf(r);
  // Every copy's progress ends at its total.
  MediaCopier::Progress const p = c.getProgress();
  c.release();
  if (p.framesDone != p.total || p.total == 0)
    return "progress " + std::to_string(p.framesDone) + " of " + std::to_string(p.total);
  return "";
}

}  // namespace tltest
