// A clip's stored summary record, as read from the side file beside a
// movie: the header, the dictionary of track descriptors and the index
// bytes, then every track expanded into the player's summary and the
// summary's text, exactly as a clip list reads them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clipfile/clipsummary.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 4096) return 0;
  // An exact copy, so that a read past the stored bytes is caught.
  std::vector<uint8_t> bytes(data, data + size);
  unsigned const length = size > FsUserDataClip::kMaxLength ? FsUserDataClip::kMaxLength : static_cast<unsigned>(size);
  FsUserDataClip record;
  record.setBytes(bytes.data(), length);
  if (!record.checkUdVersion() || record.numTracks() > FsUserDataClip::kMaxTracks || !record.uncompress()) return 0;
  ClipSummary summary{};
  summary.frameRate = static_cast<VxFrameRate>(record.frameRate());
  summary.numVideoTracks = record.numVideoTracks();
  summary.numAudioTracks = record.numAudioTracks();
  summary.firstFrame = record.firstFrame();
  summary.lastFrame = record.lastFrame();
  summary.timecode = record.timecode();
  for (unsigned t = 0; t < record.numTracks(); ++t)
    clipSummaryFromTrack(record.track(t), record.frameRate(), summary.tracks[t]);
  updateNotReadyToPlay(summary, 0);
  AutoPtr<char> text = toString(summary);
  // Packing the expanded tracks again must fit the same bounds.
  int const packed = record.compress();
  if (packed > static_cast<int>(FsUserDataClip::kMaxLength)) __builtin_trap();
  return 0;
}
