// The elementary-stream walk read through its window, and frames read from it.
#include "codecs/common/eswalkreads.h"

#include <memory>

#include "codecs/common/codecmediautil.h"
#include "codecs/common/eswalkwindow.h"
#include "fileio/basicfileio.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediarecords.h"
#include "streams/filebcp.h"

namespace EsWalkReads {

// Decides whether an index walk reads its file directly or through a window, and serves frame
// reads from that window. newParser and setFile give the window to the parser and leave the caller
// a borrowed pointer, which read uses later and which must not outlive the parser.
FileBitChunkParser* newParser(BasicFileIO& file, unsigned chunkBytes, EsWalkWindow*& window) {
  window = nullptr;
  if (!throughWindow(file)) return new FileBitChunkParser(file, chunkBytes);
  window = new EsWalkWindow(file);
  return new FileBitChunkParser(std::unique_ptr<ChunkSource>(window), chunkBytes);
}

void setFile(FileBitChunkParser& parser, EsWalkWindow*& window, BasicFileIO& file) {
  if (window) {
    // An existing window stays even if throughWindow would now say no, so the caller's pointer
    // remains valid.
    window->setFile(file);
  } else if (throughWindow(file)) {
    window = new EsWalkWindow(file);
    parser.setIo(std::unique_ptr<ChunkSource>(window));
  } else {
    parser.setIo(file);
  }
}

bool throughWindow(BasicFileIO& file) {
  return !CodecMediaUtil::servedUnderUrl(file) && !CodecMediaUtil::countAtOpen(file);
}

bool read(EsWalkWindow* window, MediaSampleInMovie const& sample, MediaIoBuf& buffer) {
  if (!window || sample.numChunks != 1 || sample.synthesized || mediaValidate.get() != 0) return false;
  MediaSampleDesc::Chunk const& c = sample.chunks[0];
  // holds is asked before the buffer is resized, so a miss leaves the buffer as it was.
  if (c.size == 0 || c.size > MediaIoBuf::kMaxSize || !window->holds(c.offset, c.size)) return false;
  bool const inPlace = buffer.allocType() == MediaIoBuf::allocExternal && c.size <= buffer.capacity();
  if (!buffer.resize(c.size, MediaIoBuf::discardContents,
                     inPlace ? MediaIoBuf::keepAllocation : MediaIoBuf::allowAllocChange))
    return false;
  return window->copy(c.offset, buffer.getMem(), c.size);
}

}  // namespace EsWalkReads
