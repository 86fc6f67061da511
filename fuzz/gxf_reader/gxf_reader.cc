// The GXF reader over a file: the stream opened as a host opens it (the
// end scan, then the packets from the start until the map, the first media
// packets and the end are known), then fields of every track found through
// the index and the bracketed search, and the durations, marks and
// timecodes asked for.
#include <cstddef>
#include <cstdint>

#include "bufferio/fsfileio.h"
#include "fuzzmedia.h"
#include "gxf/reader/gxfio.h"
#include "gxf/reader/gxfstream.h"

using namespace GxfTypes;

namespace {

// A host's reader that lets every read go ahead.
class Agent : public IGenericProperties<MediaAgentPropId> {
public:
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId) const override {
    return GenericProperty<MediaAgentPropId>();
  }
  bool setProperty(GenericProperty<MediaAgentPropId> const&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::InputScope scope;
  if (size > 1 << 20) return 0;
  vxfuzz::MemoryFile input(data, size, "gxf");
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("fuzz", input.path().c_str(), BasicIOTypes::ro));
  AutoRefPtr<GxfIo> io(new GxfIo(fp));
  OpResult result;
  AutoRefPtr<GxfStream> stream = io->openStream(MediaAgent(), result);
  if (!stream.get()) return 0;
  Agent agentA, agentB;
  unsigned const last = stream->getOutField();
  for (unsigned track = 0; track < 4; ++track)
    for (unsigned field : {0u, 1u, 2u, 7u, 40u, last / 2, last, last + 1, 0xFFFFFFu}) {
      IndexEntry entry;
      stream->findPacket(MediaAgent(&agentA), static_cast<unsigned char>(track), field, entry).discard();
      stream->findPacket(MediaAgent(&agentB), static_cast<unsigned char>(track), field / 3, entry).discard();
    }
  stream->getDuration(0, 0);
  stream->updateDurationSlow();
  stream->getInField();
  stream->getMarkInField();
  stream->getMarkOutField();
  stream->getFirstField();
  for (unsigned track = 0; track < 4; ++track) {
    stream->getFirstValid(track, 0);
    stream->getPrecharge(track, 0);
  }
  OpResult tcResult;
  stream->getStartTimecode(tcResult);
  tcResult.discard();
  stream->getTimecode(MediaAgent(&agentA), 4);
  stream->close(MediaAgent(&agentA)).discard();
  stream->close(MediaAgent(&agentB)).discard();
  stream->close(MediaAgent()).discard();
  return 0;
}
