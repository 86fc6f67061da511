// A media agent's properties that ask for the frame after a clip's end
// (frame N), or decline it: the one property a host sets for that service.
#pragma once

#include "mediaagent.h"
#include "media/mediaoffsetlookup.h"

namespace vxtest {

class FrameNClient : public IGenericProperties<MediaAgentPropId> {
public:
  explicit FrameNClient(bool wants = true) : wantsFrameN(wants) {}
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId id) const override {
    if (static_cast<uint32_t>(id) == MediaOffsetLookup::kFrameNAgentProperty && wantsFrameN)
      return GenericProperty<MediaAgentPropId>(id, true);
    return GenericProperty<MediaAgentPropId>();
  }
  bool setProperty(GenericProperty<MediaAgentPropId> const&) override { return false; }

  bool wantsFrameN;
};

}  // namespace vxtest
