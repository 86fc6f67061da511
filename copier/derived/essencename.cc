/*
 * Builds the text that names a clip's essence from its encoding, type and audio parameters, in one
 * of four wordings.
 */
#include "copier/derived/essencename.h"

#include <cstdio>

#include "mediaclipdesc.h"

std::string essenceOf(MediaClipDesc const& clip) {
  char const* const coding = MediaNames::get(clip.getEncoding());
  if (clip.getType() == dataTypeVideo) return std::string(coding) + " pictures";
  if (clip.getType() != dataTypeAudio) return coding;
  // A tick count of 0 is taken as 1, so the division of the sample rate below cannot divide by
  // zero.
  unsigned const ticks = clip.getTicksPerSample() ? clip.getTicksPerSample() : 1;
  MediaEncodingType const e = clip.getEncoding();
  // Samples of a size: PCM, AES3 words, DV sound; coded sound has none.
  bool const sized = e == encodingPcm || e == encodingAes3 || e == encodingDv;
  // A longer text is cut by snprintf to 159 characters.
  char text[160];
  if (sized)
    std::snprintf(text, sizeof text, "%s of %u bits, %u channel%s at %u Hz", coding, clip.getMaxBitsPerSample(),
                  clip.getChannels(), clip.getChannels() == 1 ? "" : "s", clip.getSampleRate() / ticks);
  else
    std::snprintf(text, sizeof text, "%s sound, %u channel%s at %u Hz", coding, clip.getChannels(),
                  clip.getChannels() == 1 ? "" : "s", clip.getSampleRate() / ticks);
  return text;
}
