// The errors of translation tracks and their conversions: the "Translation"
// branch of "MediaCore", with the media core's code texts. Notes carry the
// location "translationmedia".
#pragma once

#include "foundation/opresult.h"
#include "media/mediacoreerror.h"

extern MediaCoreOpSubsystem tmoOpSubsystem;

// A note of the branch; text null for the code's own text.
OpResult translationNote(OpResult::Type type, int code, char const* function, unsigned line,
                         char const* text = nullptr);
