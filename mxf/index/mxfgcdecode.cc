// The stream's part of decoding a read container: the first container of a
// frame-wrapped stream, and every container of a clip-wrapped one, is read
// through to learn the elements, the wrapping, the edit-unit size and the
// container's length; every other container is skipped by offset
// arithmetic. Then how many edit units a container holds, once its length
// is known.
#include "foundation/messages.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/index/mxfioscan.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/index/mxfgcreader.h"

namespace mxfgcdecode_detail {

constexpr unsigned kKlvErrors = 4;
constexpr unsigned kGcDecode = 9;

// The debug variable "klvGcDecodeN" (made when "gc decode" is first on)
// forces every container to be read through while "gc decode" is on, as
// it deepens the container reader's own look.
bool scanForced() { return klvDebug.on(kGcDecode) && DebuggerOn::get("klvGcDecodeN") != 0; }

}  // namespace mxfgcdecode_detail

bool MxfIndexer::decode(MxfGcReaderNode& gc, KlvBuffer& buf) {
  using namespace mxfgcdecode_detail;
  MxfPagingInfo* page = gc.getPageInfo();
  if (!page) return false;
  unsigned long long const kl = gc.getKlDecodeSize();

  if (elemsAdded_ && wrapType_ != clipWrap && !scanForced()) {
    // A later container of a stream whose elements are known: it runs to
    // the next partition.
    bool known = false;
    unsigned long long off = gc.getFileOffset();
    unsigned long long next = gc.getNextPartitionOffset(known);
    if (indexList_.getEditUnitSize() != 0) page->setEditUnitSize(indexList_.getEditUnitSize(), callerNode);
    unsigned long long length = 0;
    if (off + kl < next) {
      length = next - off;
      buf.removeInput(length - kl);
    }
    if (length != 0 && !page->streamLengthKnown()) gc.setStreamLength(length, known ? certain : uncertain);
    fixupGcReaderEuDuration(gc, nullptr);
    return true;
  }

  MxfIo io(getFp(MediaAgent()), MediaAgent());
  unsigned long long length = 0, trailing = 0;
  unsigned euSize = 0;
  bool nextKnown = false;
  EsWrapType wrap = wrapType_;
  if (!MxfIoScan(io).scanGc(gc, elems_, length, nextKnown, trailing, euSize, wrap)) return false;
  // A frame-wrapped container shorter than the key and length already
  // read is damaged: there is nothing to skip to.
  if (wrap == frameWrap && length != 0 && length < kl) return false;

  // The stream's timecode base, from the system item of the container that
  // starts the stream.
  if (!gcTcZero_.isValid() && elems_.hasTimecodeItem() && page->getStreamOffset() == 0) {
    for (MxfNode* c = gc.getChild(); c; c = c->getSibling()) {
      auto* elem = c->isSystemElem() ? dynamic_cast<MxfContentElemNode*>(c) : nullptr;
      if (!elem || !elem->mayHaveUserTimecode()) continue;
      SystemTimecode tc(elem->getUserTimecode());
      if (tc.isValid()) {
        SystemTimecode sys = root_.getSystemTimecode();
        if (sys.isValid()) {
          tc.setRoundedTcBase(sys.getRoundedTcBase());
          tc.setDropFrame(sys.isDropFrame());
        }
        setGcTcZero(tc);
      }
      break;
    }
  }
  elemsAdded_ = true;

  if (wrapType_ == uninitializedWrap) {
    wrapType_ = wrap;
  } else if (wrapType_ != wrap) {
    errorMsg("%s:%s: wrap changes from %s to %s?\n", getMoviePath(), gc.getAtomPath(detailBrief).get(),
             getName(wrapType_), getName(wrap));
  }

  unsigned const indexSize = indexList_.getEditUnitSize();
  if (indexSize != 0) {
    unsigned const gcSize = gcList_.getEditUnitSize();
    if (gcSize != 0 && gcSize != euSize) {
      if (klvDebug.on(kKlvErrors))
        errorMsg("%s:%s: gc unit size changes from %d to %d?\n", getMoviePath(), gc.getAtomPath(detailBrief).get(),
                 static_cast<int>(gcSize), static_cast<int>(euSize));
    } else if (euSize != 0 && euSize != indexSize) {
      errorMsg("%s:%s: index edit unit size=%d but GC unit size is %d. Using GC size...\n", getMoviePath(),
               gc.getAtomPath(detailBrief).get(), static_cast<int>(indexSize), static_cast<int>(euSize));
      indexList_.setEditUnitSize(euSize);
      page->setEditUnitSize(euSize, callerNode);
    } else {
      page->setEditUnitSize(indexSize, callerNode);
    }
  }
  if (wrapType_ == clipWrap) page->setKlOffset(static_cast<unsigned>(kl));

  if (length != 0) {
    // The window goes to the end of the container's essence. What follows
    // before the next partition (a fill, or bytes that do not decode) is
    // left to the parser, so that the tree accounts for every byte.
    buf.removeInput(wrap == frameWrap ? length - kl : length);
    gc.setStreamLength(length, nextKnown ? certain : uncertain);
  }
  fixupGcReaderEuDuration(gc, nullptr);
  return true;
}

void MxfIndexer::fixupGcReaderEuDuration(MxfGcNode& gc, MxfPagingInfo const* hint) {
  if (gc.isReader()) fixupGcReaderEuDuration(static_cast<MxfGcReaderNode&>(gc), hint);
}

void MxfIndexer::fixupGcReaderEuDuration(MxfGcReaderNode& gc, MxfPagingInfo const* hint) {
  MxfPagingInfo* page = gc.getPageInfo();
  if (!page || page->euEndKnown() || page->getStreamLength() == 0) return;
  unsigned long long const end = page->getStreamEndOffset();
  FoundPage found = indexList_.findPage(end, usageRead, hint, streamBytes);
  MxfPagingInfo const* seg = found.getPage();
  if (seg && found.getPlacement() == placedInside && seg->getNumEditUnits() != 0) {
    if (end == seg->getStreamOffset()) {
      page->setEuEnd(seg->getEuOffset(), page->streamEndKnown() ? certain : uncertain, callerNode);
      return;
    }
    unsigned long long d = abs(static_cast<long long>(end - seg->getStreamEndOffset()));
    unsigned long long s = euSizeEstimate_;
    if (s != 0 && s <= d) page->setNumEu(page->getStreamLength() / s, uncertain, callerNode);
    else page->setEuEnd(seg->getEuEnd(), d == 0 ? certain : uncertain, callerNode);
    return;
  }
  if (unsigned u = page->getEditUnitSize()) {
    page->setNumEu(page->getStreamLength() / u, certain, callerNode);
  } else if (unsigned estimate = getEuSizeEstimate()) {
    page->setNumEu(page->getStreamLength() / estimate, uncertain, callerNode);
  }
}
