// A clip's essence as a refusal names it: the coding, and for sound its
// layout ("pcm of 16 bits, 2 channels at 48000 Hz"), so that a user reads
// what is refused and what could be changed.
#pragma once

#include <string>

class MediaClipDesc;

std::string essenceOf(MediaClipDesc const& clip);
