// A QuickTime movie opened by its reader, as a host opens it: the atom
// tree, the movie's prototype with its tracks cut into clips, each clip
// assembled from its sample description and bound to its lookup; then every
// sample of every clip placed and read, the frames just past each clip's
// end asked for as a player of frame N asks, and the facts a host reads of
// the movie and its clips (sequence coding, sizes, UMID prefix, maker).
// Every successful read must be the input's bytes at the placed offsets,
// none of them in the first atom's header, so a sample read from other
// than its placed offset, or placed past the input or at its start, traps.
#include <cstddef>
#include <cstdint>

#include "bufferio/fsfileio.h"
#include "fuzzmedia.h"
#include "mediaagent.h"
#include "mediarecords.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"

namespace {

// A client that asks for the frame after a clip's end.
class FrameNClient : public IGenericProperties<MediaAgentPropId> {
public:
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId id) const override {
    if (static_cast<uint32_t>(id) == MediaOffsetLookup::kFrameNAgentProperty)
      return GenericProperty<MediaAgentPropId>(id, true);
    return GenericProperty<MediaAgentPropId>();
  }
  bool setProperty(GenericProperty<MediaAgentPropId> const&) override { return false; }
};

void movieFacts(QuicktimeMediaObj& movie) {
  FrameNClient client;
  (void)movie.getUmidPrefix();
  (void)movie.isVexmarMovie();
  (void)movie.getMediaLayerVersion();
  (void)movie.isMpegFrameNPlayable();
  for (unsigned t = 0; t < movie.getNumTracks() && t < 64; ++t) {
    QtMediaTrackDesc* track = movie.getNativeTrack(t);
    for (unsigned c = 0; track && c < track->getNumClips() && c < 64; ++c) {
      QtMediaClipDesc* clip = track->getQtClip(c);
      QtMediaLookup const* lookup = clip ? clip->getNativeLookup() : nullptr;
      if (!lookup) continue;
      (void)clip->getSequenceCoding();
      (void)lookup->getFixedSize();
      (void)lookup->getBytesPerSample();
      (void)lookup->getSummary();
      (void)lookup->getCapacity();
      MediaEditDesc const* first = clip->getNumEdits() ? clip->getEdit(0) : nullptr;
      unsigned long long const end = (first ? first->getIn() : 0) + clip->getLength();
      for (unsigned long long s : {end, end + 1, end + 2}) {
        MediaPlayReq const request(static_cast<long long>(s), 1, MediaAgent(&client), false);
        MediaSampleDesc sample;
        MediaSampleInMovie where;
        OpResult r;
        (void)lookup->getMediaOffset(request, sample, r);
        r.discard();
        (void)clip->getFrameInfo(request, where, r);
        r.discard();
      }
    }
  }
}

MediaObj* openAndLook(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  MediaObj* movie = QuicktimeMediaObj::openReader(file, result);
  if (auto* qt = dynamic_cast<QuicktimeMediaObj*>(movie)) movieFacts(*qt);
  return movie;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 1 << 20) return 0;
  // A movie file starts with an atom's header, never with a sample.
  vxfuzz::ReadCheck check;
  check.headBytes = 8;
  vxfuzz::openAndRead(data, size, "mov", openAndLook, 200, check);
  return 0;
}
