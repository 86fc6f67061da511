// Locating the edit units of essence that no index describes, by reading
// the KLV items of the essence itself: one edit unit at a known offset
// (scanEu), the first content package at or after an arbitrary offset
// (scanForEu), and the element layout of a container from its first
// content packages (scanGc).
//
// Values are never read unless an element's parse hook asks for them: the
// window moves over them. Every loop either consumes an item, passes over
// bytes that count against the target's byte limit, or stops.
#include <algorithm>
#include <cstring>

#include "foundation/messages.h"
#include "mxf/index/mxfioscan.h"
#include "mxf/records/mxfscanrec.h"
#include "mxf/records/mxfscaninfo.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/index/mxfgcreader.h"
#include "mxf/index/smpte377factory.h"
#include "mxf/gc/mxfelemnode.h"

namespace mxfioscan_detail {

constexpr unsigned kShowImmediately = 3;
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kGcDecode = 9;
constexpr unsigned kScan = 17;

// Bytes asked for per item of an edit unit, and for the key and length of
// the fill that may close it.
constexpr unsigned kItemRead = 192;
constexpr unsigned kFillRead = 24;
// The search window, and the bytes needed after an item once in step.
constexpr unsigned kSearchRead = 0x12000;
constexpr unsigned kKeyRoom = 20;
// More keys than this in one run, with a synchronisation point, lock on.
constexpr unsigned kLockKeys = 2;
// Content packages scanGc decodes with and without a known next partition.
constexpr unsigned kPackagesToNext = 3;
constexpr unsigned kPackagesToEnd = 4;
// Fills longer than this give their element no padded size.
constexpr unsigned long long kMaxPadFill = 0x7FFFFFFF;

constexpr unsigned char kKeyPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};

bool tracing() { return klvDebug.on(kShowImmediately, kScan); }
bool showing() { return klvDebug.on(kShowImmediately); }

bool endsContainer(MxfTypes::KnownLabel id) { return id == MxfTypes::bodyPart || id == MxfTypes::footerPart; }
bool isFill(MxfTypes::KnownLabel id) { return id == MxfTypes::fillerDataV2 || id == MxfTypes::fillerDataV1; }

// A byte count as a window request or a 32-bit size: larger counts are
// more than any window holds.
unsigned clamp32(unsigned long long n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(n); }

long long ll(unsigned long long v) { return static_cast<long long>(v); }

}  // namespace mxfioscan_detail

// ---- one edit unit ----

ScanResult MxfIoScan::scanEu(ScanTarget& target, ElemInfoXtraVec const& elems, SystemTimecode const& tcBase,
                             ScanInfoVec& out) {
  using namespace mxfioscan_detail;
  ScanResult r(scanInternalError);
  if (!io_.hasFile()) return r;
  bool const trace = tracing(), show = showing();
  FormatStr& text = r.trace();
  if (trace) {
    text.cat("  scan ");
    if (target.getLowerEu() != ~0ull) text.format("eu%lld", ll(target.getLowerEu()));
    text.format("@%lld", ll(target.getLowerOffset()));
    if (target.getTargetEu() != target.getLowerEu()) text.format(",target eu=%lld", ll(target.getTargetEu()));
  }
  if (elems.size() == 0) {
    r.setInternalError(__FILE__, __LINE__);
    return r;
  }
  if (out.size() < elems.size()) out.resize(elems.size());
  buf_.seekInput(target.getLowerOffset());
  out.reset(target.getLowerEu());
  unsigned i = 0;
  bool fillExpected = false;
  bool tcSeen = false;
  r.addScan();
  MxfNode probe;
  for (;;) {
    // Near the end of the file an item is decoded from the bytes there are:
    // a short last item of a complete edit unit is no end of the essence,
    // a key or length cut by the end is.
    bool const filled = io_.fillBuf(kItemRead, kItemRead);
    if (!probe.decode(buf_)) {
      if (filled) r.setHitBadKl();
      else r.setHitEof(",eof\n");
      return r;
    }
    KnownLabel id = probe.getId();
    if (endsContainer(id)) {
      r.setHitPartition(probe.getFileOffset());
      return r;
    }
    if (isFill(id)) {
      if (!fillExpected && i != 0) {
        r.setHitUnexpectedFill();
        return r;
      }
      buf_.removeInput(probe.getValueLength());
      fillExpected = false;
      if (show) text.cat(",fill");
      continue;
    }
    if (fillExpected) {
      // The fill is missing: the item is taken as the next element.
      if (trace) text.cat(",missing fill");
      fillExpected = false;
      buf_.seekInput(probe.getFileOffset());
      continue;
    }
    if (show) text.format(",%s", probe.toString().get());
    ElemInfoXtra const& elem = elems[i];
    if (probe.getGcElemId() != elem.id) {
      r.setHitIdOutOfOrder();
      return r;
    }
    unsigned long long valueOffset = buf_.beginOffset();
    unsigned long long length = probe.getValueLength();
    if (elem.parser) {
      // A value that does not fit the window is parsed from what it holds.
      if (elem.parseWholeValue) io_.fillBuf(clamp32(length), clamp32(length));
      unsigned long long available = std::min<unsigned long long>(buf_.nOccupied(), length);
      ElemParse parse(elem, tcBase, target.getLowerEu(), target.getLowerEuCertainty(), buf_, available);
      unsigned bits = elem.parser->callCb(parse);
      buf_.seekInput(valueOffset);   // whatever the hook consumed
      if (bits != 0) {
        if (trace) text.cat(parse.toString(ParsedValues(bits)).get());
        if (bits & parsedFlags) out.setFlags(IndexEntryFlags(parse.flags));
        if (!out.ignoreTc() && (bits & parsedEditUnit) && parse.eu != target.getLowerEu()) {
          if (target.hasCertainLowerEu()) {
            out.setIgnoreTc();
            if (!io_.tcWarned())
              errorMsg("%s: is incomplete, expected eu%lld, found eu%lld implied from tc=%s\n"
                       "timecode is discontinuous ==> playout is not frame-accurate\n",
                       io_.getPath(), ll(target.getLowerEu()), ll(parse.eu), parse.timecode.toString().get());
            io_.setTcWarned();
            if (trace) text.format(",assumed eu%lld ==> invalid", ll(target.getLowerEu()));
          } else {
            target.setLowerEu(parse.eu, certain);
            out.setEditUnit(parse.eu);
          }
        } else if (!out.ignoreTc() && !(bits & parsedEditUnit) && (bits & parsedTimecode)) {
          out.setIgnoreTc();
          if (!target.hasCertainLowerEu() && !io_.tcWarned()) {
            if (parse.timecode.isValid())
              errorMsg("%s: is incomplete, found timecode (%s) earlier than clip start (%s); timecode is "
                       "discontinuous ==> playout is not frame-accurate\n",
                       io_.getPath(), parse.timecode.toString().get(), tcBase.toString().get());
            else
              errorMsg("%s: is incomplete, contains invalid timecode; timecode is discontinuous ==> playout is "
                       "not frame-accurate\n",
                       io_.getPath());
          }
          io_.setTcWarned();
          if (trace) text.format(",assumed eu%lld ==> invalid", ll(target.getLowerEu()));
        }
        if (parse.timecode.isValid()) {
          tcSeen = true;
          out.setTimecode(parse.timecode);
        }
      }
    }
    out[i].set(target.getLowerEu(), valueOffset, clamp32(length));
    buf_.removeInput(length);
    if (elem.pad()) fillExpected = true;
    if (++i < elems.size()) continue;

    // The last element: the fill that closes the edit unit, if any.
    r.set(scanOk);
    if (fillExpected) {
      if (!io_.fillBuf(kFillRead, kFillRead)) {
        r.setHitEof(",eof\n");
        return r;
      }
      if (!probe.decode(buf_)) {
        r.setHitBadKl();
        return r;
      }
      if (isFill(probe.getId())) {
        buf_.removeInput(probe.getValueLength());
        if (trace) text.cat(",fill");
      } else {
        // Not part of this edit unit.
        buf_.seekInput(probe.getFileOffset());
        if (trace) {
          text.format(",%s,expected fill", probe.toString().get());
          if (probe.getGcElemId() == elems[0].id) text.cat(",got elem[0]");
          else if (endsContainer(probe.getId())) text.cat(",got partition");
          else text.format(",got %s", probe.toString().get());
        }
      }
    }
    // A last value cut by the end of the file does not make an edit unit.
    unsigned long long end = buf_.beginOffset();
    if (end > io_.getEof()) {
      io_.eofHasChanged(true);   // the file may have grown since
      if (end > io_.getEof()) {
        r.setHitEof(",eof\n");
        return r;
      }
    }
    out.setEndOffset(end);
    if (!tcSeen && !io_.tcWarned()) {
      errorMsg("%s: is incomplete and eu%lld has no tc ==> playout is not frame-accurate\n", io_.getPath(),
               ll(target.getLowerEu()));
      out.setIgnoreTc();
      io_.setTcWarned();
    }
    return r;
  }
}

// ---- a content package near an offset ----

ScanResult MxfIoScan::scanForEu(ScanTarget& target, ElemInfoXtraVec const& elems, SystemTimecode const& tcBase,
                                ScanInfoVec& out) {
  using namespace mxfioscan_detail;
  ScanResult r(scanInternalError);
  if (!io_.hasFile() || elems.size() == 0) {
    r.setInternalError(__FILE__, __LINE__);
    return r;
  }
  bool const trace = tracing(), show = showing();
  FormatStr& text = r.trace();
  if (trace) text.format("  scan @%lld", ll(target.getLowerOffset()));
  buf_.seekInput(target.getLowerOffset());
  unsigned long long lastDecoded = 0;
  bool decoded = false;
  MxfNode probe;
  for (;;) {
    bool afterItem = decoded;
    if (decoded) {
      lastDecoded = probe.getFileOffset();
      if ((probe.getGcElemId() == elems[0].id || endsContainer(probe.getId())) && !r.hasKlSync()) {
        r.setKlSync(static_cast<long long>(lastDecoded));
        target.setLowerOffset(lastDecoded);
      }
      buf_.removeInput(probe.getValueLength());
      if (r.addKey() > kLockKeys && r.hasKlSync()) {
        if (trace) text.cat(",lock\n");
        return r + scanEu(target, elems, tcBase, out);
      }
    } else if (lastDecoded != 0) {
      // The search starts again one byte after the last item decoded.
      ++lastDecoded;
      buf_.seekInput(lastDecoded);
      r.clearKlSync();
    }
    decoded = false;

    unsigned want = afterItem ? kKeyRoom : kSearchRead;
    // Near the end of the file the search looks at what there is.
    if (!io_.fillBuf(want, want) && buf_.nOccupied() < kKeyRoom) {
      r.setHitEof(",eof\n");
      return r;
    }
    unsigned char const* p = buf_.ptrBegin();
    unsigned held = buf_.nOccupied();
    unsigned at = 0;
    bool found = false;
    for (; at + kKeyRoom <= held; ++at)
      if (p[at] == kKeyPrefix[0] && memcmp(p + at, kKeyPrefix, sizeof kKeyPrefix) == 0) {
        found = true;
        break;
      }
    if (at != 0) {
      if (show) {
        text.format(",skip %db@%lld", static_cast<int>(at), ll(buf_.beginOffset()));
        if (found) text.cat("\n");
      }
      r.clearKlSync();
      buf_.removeInput(at);
      if (target.addBytes(r, at) == scanTooMuch) return r;
    }
    if (!found) continue;
    if (!probe.decode(buf_)) {
      // Before any item is decoded nothing moves the search on: it goes on
      // after this key's first byte, which counts as passed over.
      if (lastDecoded == 0) {
        buf_.removeInput(1);
        if (target.addBytes(r, 1) == scanTooMuch) return r;
      }
      continue;
    }
    if (show) text.format("%s%s", r.getTmpKeyCount() ? "," : "    ", probe.toString().get());
    decoded = true;
  }
}

// ---- a container's layout ----

bool MxfIoScan::scanGc(MxfGcReaderNode& gc, ElemInfoXtraVec& elems, unsigned long long& containerSize,
                       bool& nextPartitionKnown, unsigned long long& fragmentSize, unsigned& cpSize, EsWrapType& wrap) {
  using namespace mxfioscan_detail;
  if (!io_.hasFile()) return false;
  unsigned long long const start = gc.getFileOffset();
  unsigned long long next = gc.getNextPartitionOffset(nextPartitionKnown);
  containerSize = next > start ? next - start : 0;
  unsigned toDecode = nextPartitionKnown ? kPackagesToNext : kPackagesToEnd;
  if (klvDebug.on(kGcDecode)) toDecode = std::max(toDecode, DebuggerOn::get("klvGcDecodeN"));

  bool known = elems.size() != 0;
  buf_.reset(KlvBuffer::emptyData, start);
  unsigned long long cpStart = start;
  unsigned packages = 0, counted = 0;
  fragmentSize = 0;
  cpSize = 0;
  unsigned perPackage = elems.size();
  if (wrap == uninitializedWrap) wrap = unknownWrap;

  MxfNode probe;
  unsigned long long lastOffset = start;   // the last item decoded
  bool havePrev = false;                   // the item before
  KnownLabel prevId = keyUnknown;
  unsigned long long prevOffset = 0, prevValueLength = 0;
  unsigned elemKl = 0;
  while (containerSize != 0) {
    if (known && packages + 1 >= toDecode) break;
    bool filled = io_.fillBuf(kFillRead);
    if (!filled || !probe.decode(buf_)) {
      if (!nextPartitionKnown && counted == 2 && prevId == fillerDataV2 && elems.size() == 1) {
        // One element and its fill, and the file ends (cut at its next
        // partition): a clip-wrapped container, as at a partition.
        known = true;
        wrap = clipWrap;
        nextPartitionKnown = true;
        fragmentSize = io_.getEof() > prevOffset ? io_.getEof() - prevOffset : 0;
        unsigned long long const body = prevOffset - start;
        containerSize = body >= elemKl ? body - elemKl : body;
        elems.back().setPad(false);
        break;
      }
      if (!nextPartitionKnown) {
        unsigned long long eof = io_.getEof();
        if (eof <= lastOffset) return false;
        containerSize = eof - lastOffset;
      } else {
        unsigned long long from = filled ? probe.getFileOffset() : lastOffset;
        if (next > from) {
          fragmentSize = next - from;
          new MxfEsFragmentNode(&gc, from, fragmentSize);
          containerSize -= std::min(containerSize, fragmentSize);
        }
      }
      if (counted == 1) {
        known = true;
        if (containerSize >= elemKl) containerSize -= elemKl;
        wrap = clipWrap;
      }
      break;
    }
    lastOffset = probe.getFileOffset();
    KnownLabel id = probe.getId();
    if (endsContainer(id)) {
      gc.initPartitionOffset(probe.getKlv(), lastOffset);
      next = lastOffset;
      nextPartitionKnown = true;
      if (known) ++packages;
      if (counted == 2 && havePrev && prevId == fillerDataV2) {
        // One element and the fill that pads it to the partition.
        fragmentSize = next - prevOffset;
        unsigned long long body = prevOffset - start;
        unsigned kl = gc.getPart1Size();
        containerSize = body >= kl ? body - kl : body;
        wrap = clipWrap;
        if (elems.size() != 0) elems.back().setPad(false);
      } else if (counted == 1) {
        wrap = clipWrap;
        containerSize = prevValueLength;
      } else {
        wrap = frameWrap;
        containerSize = next - start;
        gc.addScannedEuSize(next - cpStart);
      }
      return true;
    }

    MxfNode* node = MxfNodeFactory::createActualEsElem(probe, &gc);
    if (!node) break;
    buf_.seekInput(lastOffset);
    unsigned long long need =
        node->getPart1Size() + (node->needsAllData() ? node->getValueLength() : node->getPart2Size());
    // The item's own bytes must be there, more are read ahead where the file
    // has them: a short element just ahead of the footer is whole.
    if (!io_.fillBuf(buf_, clamp32(need), kItemRead, std::max(MxfIo::kMaxRead, node->getMaxDecodeSize()))) {
      if (klvDebug.on(kKlvErrors)) debugMsg("%s: premature eof on %s\n", gc.getMoviePath(), node->toString().get());
      node->removeSelf();
      delete node;
      break;
    }
    // An element decodes its value: the key and length are read.
    buf_.seekInput(lastOffset + node->getPart1Size());
    if (!node->decode(buf_)) break;
    node->clearDirty();
    if (showing()) node->showNode("read");
    buf_.seekInput(node->getNodeEnd());

    if (isFill(id)) {
      if (!known && elems.size() != 0) {
        // The slot of the element before: from its key to this fill's end.
        ElemInfoXtra& last = elems.back();
        last.setPad(true);
        unsigned long long padded = node->getNodeEnd() - cpStart - last.offset;
        if (node->getParts123Size() <= kMaxPadFill && padded <= 0xFFFFFFFFull)
          last.padSize = static_cast<uint32_t>(padded);
      }
    } else {
      auto* elem = dynamic_cast<MxfContentElemNode*>(node);
      if (!elem) break;
      ElemId elemId = probe.getGcElemId();
      if (elems.size() != 0 && elemId == elems[0].id) {
        // A new content package.
        known = true;
        unsigned long long length = lastOffset - cpStart;
        gc.addScannedEuSize(length);
        if (++packages == 1) {
          perPackage = counted;
          cpSize = length > 0xFFFFFFFFull ? ElemInfo::kBadOffset : static_cast<unsigned>(length);
        } else if (length != cpSize) {
          cpSize = 0;
        }
        cpStart = lastOffset;
      } else if (!known) {
        ElemInfoXtra& added = elems.append(ElemInfoXtra(ElemInfo(elemId, lastOffset - cpStart, elem->getEssenceLength())));
        if (elems.size() > 1) wrap = frameWrap;
        if (elem->mayHaveUserTimecode()) elems.setTcIndex(elems.size() - 1);
        added.node = elem->clone();
      }
      elemKl = node->getPart1Size();
    }
    ++counted;
    havePrev = true;
    prevId = id;
    prevOffset = lastOffset;
    prevValueLength = probe.getValueLength();
  }
  if (perPackage != 0 && counted % perPackage == 0) packages = counted / perPackage;
  if (known && packages > 1) wrap = frameWrap;
  if (wrap == frameWrap && gc.getKagSize() > 1)
    for (unsigned i = 0; i < elems.size(); ++i) elems[i].setPad(true);
  return known;
}
