// What a track holds that its reader does not read ("HEVC (hvc1)
// pictures"), as the reader names it: a soft text in the track's user data
// under unreadEssenceKey, for the refusal of a copy of the track.
#pragma once

#include <string>

#include "mediatrackdesc.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"

inline constexpr char unreadEssenceKey[] = "unreadEssence";

// The text, or empty when the reader named nothing.
inline std::string unreadEssenceOf(MediaTrackDesc const& track) {
  UserDataSet const* set = track.getUserData();
  auto const* text = set ? dynamic_cast<UserDataString const*>(set->getValue(unreadEssenceKey)) : nullptr;
  return text ? std::string(text->getValue()) : std::string();
}
