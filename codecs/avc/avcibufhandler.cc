// The AVC-Intra SPS/PPS block on the write paths.
#include "codecs/avc/avcibufhandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/avc/avcilibrary.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"

namespace avcibufhandler_detail {

// In a frame that carries the block, bytes 0-5 are the delimiter and bytes 6-517 the block, so the
// two constants add up to AvciDataLibrary::kEntrySize (518).
const unsigned kBlock = 512;
const unsigned kDelimiter = 6;

// No two of these sizes differ by 512, so a size cannot count both as one with the block and as
// one without. AvciDataLibrary::getSPS_PPS_TableIndex switches on the same eight values; the two
// lists must change together.
const unsigned kSizesWithBlock[] = {116736, 140800, 232960, 236544, 281088, 284672, 472576, 568832};

// Each size is tested by itself, so one that already includes the block is not grown twice: 116224
// becomes 116736, and 116736 stays. A size of no AVC-Intra class grows too. The sample must have
// at least one chunk.
void growToBlock(MediaSampleInMovie& out) {
  if (!AvciBufHandler::sampleHasSPS_PPS(out.info.size)) out.info.size += kBlock;
  if (!AvciBufHandler::sampleHasSPS_PPS(out.chunks[0].size)) out.chunks[0].size += kBlock;
}

void shrinkFromBlock(MediaSampleInMovie& out) {
  // Only a listed size shrinks, such as 116736 to 116224; others stay as they are.
  if (AvciBufHandler::sampleHasSPS_PPS(out.info.size)) out.info.size -= kBlock;
  if (AvciBufHandler::sampleHasSPS_PPS(out.chunks[0].size)) out.chunks[0].size -= kBlock;
}

// A frame built in memory must be exactly as large as the sample says, or
// its writer would read past it.
bool sizeMatches(unsigned built, MediaSampleInMovie const& out) {
  if (built == out.info.size) return true;
  errorMsg("AvciBufHandler::vsPrepareWrite: a %u-byte frame for sample %llu of %u bytes\n", built,
           static_cast<unsigned long long>(out.sample), static_cast<unsigned>(out.info.size));
  return false;
}

// A new buffer in the source holding the delimiter and a block of the
// essence's own; null when the source cannot give one.
vendrix_OBUF* entryInSource(vendrix_obSourceId_t source, unsigned char const* aud, unsigned char const* block) {
  constexpr unsigned kEntry = AvciDataLibrary::kEntrySize;
  vendrix_OBUF* ob = obufAllocate(source << 28, static_cast<int>(kEntry));
  if (!ob) return nullptr;
  // The entry is put together on the stack first because the buffer's host memory may lie in
  // several runs, and a run may end inside the delimiter or the block.
  unsigned char entry[kEntry];
  memcpy(entry, aud, kDelimiter);
  memcpy(entry + kDelimiter, block, kBlock);
  int const runs = obufSegmentCount(ob);
  // With no runs the translation is skipped, got is 0, and the buffer is freed below as unfilled.
  std::vector<vendrix_obufPair_t> pairs(runs > 0 ? static_cast<size_t>(runs) : 1);
  int const got = runs > 0 ? obufNTranslateHost(ob, pairs.data(), runs) : 0;
  unsigned at = 0;
  for (int i = 0; i < got && at < kEntry; ++i) {
    // The last run may be longer than what is left of the entry; the minimum keeps the copy inside
    // the 518 bytes.
    unsigned const n = static_cast<unsigned>(std::min<uint64_t>(pairs[i].length, kEntry - at));
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pairs[i].addr)), entry + at, n);
    at += n;
  }
  // A partly filled buffer is never handed out, since its remaining bytes would be undefined.
  if (at == kEntry) return ob;
  obufFree(ob);
  return nullptr;
}

}  // namespace avcibufhandler_detail

void AvciBufHandler::setEssenceBlock(unsigned char const* block, bool standard) {
  // A null block clears both flags but leaves the old bytes in essenceBlock, so readers must go by
  // hasEssenceBlock, as getEssenceBlock and keptBlock do.
  hasEssenceBlock = block != nullptr;
  essenceStandard = hasEssenceBlock && standard;
  if (block) memcpy(essenceBlock.data(), block, essenceBlock.size());
}

void AvciBufHandler::keepEssenceBlock(AvciBufHandler const& reader) {
  setEssenceBlock(reader.getEssenceBlock(), reader.isEssenceBlockStandard());
  // With a standard block, or none, the writing style stays as it was set before.
  if (keptBlock()) writing = AddSpsPps;
}

bool AvciBufHandler::sampleHasSPS_PPS(unsigned size) {
  for (unsigned s : avcibufhandler_detail::kSizesWithBlock)
    if (s == size) return true;
  return false;
}

// Measures samples 0 and 1 and stops at the first match. The answer is false only when at least
// one frame had a size and none of those measured fitted a class.
bool AvciBufHandler::clipHasAvcIntraSizes(MediaClipDesc const& src) {
  bool measured = false;
  for (unsigned long long i = 0; i < 2; ++i) {
    MediaSampleInMovie where;
    OpResult r;
    bool const found = src.getMediaOffset(MediaPlayReq(i, 1, MediaAgent(), false, false), where, r);
    // A failed lookup only ends the measuring, so its result is dropped rather than passed on.
    r.discard();
    if (!found || !where.hasSize()) break;
    measured = true;
    unsigned const size = where.info.getSize();
    if (sampleHasSPS_PPS(size) || sampleHasNoSPS_PPS(size)) return true;
  }
  return !measured;
}

// The first frame of a raw file or of referenced essence always carries the
// block, for its size as for its bytes.
bool AvciBufHandler::firstCarriesBlock(unsigned long long sample) const {
  return sample == 0 && (style == StyleRawFile || style == StyleByRef);
}

OpResult AvciBufHandler::adjustSampleSize(unsigned& size, unsigned long long sample) const {
  if (sampleHasSPS_PPS(size)) {
    // An embedded 116736-byte frame is written as 116224 bytes under StripSpsPps; sample 0 of a
    // raw file stays at 116736.
    if (writing != AddSpsPps && !firstCarriesBlock(sample)) size -= avcibufhandler_detail::kBlock;
    return OpResult();
  }
  if (sampleHasNoSPS_PPS(size)) {
    // The mirror case: sample 0 of a raw file arriving with 116224 bytes is announced as 116736.
    // These conditions must agree with those in plan, which sets the size for the actual write.
    if (writing == AddSpsPps || firstCarriesBlock(sample)) size += avcibufhandler_detail::kBlock;
    return OpResult();
  }
  // A frame of another size is what the caller sent, not a fault here: an
  // AVC-Intra track holds only frames of its class's sizes.
  FormatStr text("AvciBufHandler::adjustSampleSize: sample %llu of %u bytes is no AVC-Intra frame size "
                 "(an AVC-Intra track takes only frames of its class's fixed sizes)",
                 sample, size);
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, mediaCoreOpSubsystem,
                  OpCodeLocation(__FILE__, "AvciBufHandler::adjustSampleSize", __LINE__), text.get());
}

// The action depends on the bytes really held (bufSize), while the sizes in out are adjusted from
// what the sample record says. The two may differ, so each is tested on its own.
AvciBufHandler::Action AvciBufHandler::plan(MediaSampleInMovie& out, unsigned bufSize) const {
  bool hasBlock = sampleHasSPS_PPS(bufSize);
  if (firstCarriesBlock(out.sample)) {
    avcibufhandler_detail::growToBlock(out);
    out.chunks[0].offset = 0;
    // A frame that brings a block keeps it, even when the handler holds a block of the essence's
    // own; that one goes only into frames arriving without any.
    return hasBlock ? keepFrame : addBlock;
  }
  if (writing != AddSpsPps) {
    // Sample 0 gets here only with StyleEmbedded, as the other two styles returned above.
    avcibufhandler_detail::shrinkFromBlock(out);
    if (hasBlock) return removeBlock;
    // The first embedded frame gets the library's delimiter.
    return out.sample == 0 ? replaceDelimiter : keepFrame;
  }
  avcibufhandler_detail::growToBlock(out);
  return hasBlock ? keepFrame : addBlock;
}

// Only logs; the callers themselves return false. Any scan other than interlaced is reported as
// progressive.
void AvciBufHandler::synthesizeFailed(unsigned size) const {
  errorMsg("unable to synthesize %s SPS/PPS header for %d size\n", scan == scanInterlaced ? "interlaced" : "progressive",
           static_cast<int>(size));
}

bool AvciBufHandler::vsPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, MediaIoBuf const& inBuf,
                                    MediaIoBuf& outBuf) const {
  using avcibufhandler_detail::kBlock;
  using avcibufhandler_detail::kDelimiter;
  // The copy comes first because plan edits the sizes and the sample's chunk in place.
  out = in;
  unsigned inSize = inBuf.size();
  AvciDataLibrary& library = AvciDataLibrary::instance();
  switch (plan(out, inSize)) {
    case keepFrame:
      outBuf = inBuf;
      return true;
    case addBlock: {
      // The essence's own block follows the library's delimiter; else the
      // library's entry, delimiter and block.
      unsigned char const* own = keptBlock();
      // The lookup goes by out.info.size, which plan has already grown, because the library knows
      // only sizes that include the block. With a block of the essence's own, just the 6 delimiter
      // bytes of the entry are used.
      unsigned char const* entry = own ? library.getAvciAud_Data() : library.getSPS_PPS_Data(scan, out.info.size);
      // A frame shorter than its delimiter would make inSize - kDelimiter below wrap to a huge
      // length.
      if (!entry || inSize < kDelimiter) {
        synthesizeFailed(out.info.size);
        break;
      }
      unsigned built = inSize + kBlock;
      if (!avcibufhandler_detail::sizeMatches(built, out)) break;
      // The entry's delimiter replaces the frame's own.
      unsigned char* mem = new unsigned char[built];
      memcpy(mem, entry, own ? kDelimiter : AvciDataLibrary::kEntrySize);
      if (own) memcpy(mem + kDelimiter, own, kBlock);
      // For a 116224-byte frame, the 518-byte entry and the 116218 bytes after the old delimiter
      // make 116736, which is built.
      memcpy(mem + AvciDataLibrary::kEntrySize, inBuf.getMem() + kDelimiter, inSize - kDelimiter);
      // Marked allocOwned, the array belongs to outBuf from here on; nothing in this method frees
      // it.
      outBuf.setBuf(mem, built, MediaIoBuf::allocOwned);
      return true;
    }
    case removeBlock: {
      unsigned char const* aud = library.getAvciAud_Data();
      if (!aud) {
        synthesizeFailed(inSize - kBlock);
        break;
      }
      unsigned built = inSize - kBlock;
      if (!avcibufhandler_detail::sizeMatches(built, out)) break;
      unsigned char* mem = new unsigned char[built];
      // Copying from byte 512 puts the last 6 bytes of the block where the delimiter belongs, and
      // frame byte 518 lands at byte 6. The next copy then overwrites those 6 bytes, so the order
      // of the two matters.
      memcpy(mem, inBuf.getMem() + kBlock, built);
      memcpy(mem, aud, kDelimiter);
      outBuf.setBuf(mem, built, MediaIoBuf::allocOwned);
      return true;
    }
    case replaceDelimiter: {
      outBuf = inBuf;
      unsigned char const* aud = library.getAvciAud_Data();
      if (!aud || outBuf.size() < kDelimiter) {
        synthesizeFailed(outBuf.size());
        return false;
      }
      memcpy(outBuf.getMem(), aud, kDelimiter);
      return true;
    }
  }
  // Reached when a case breaks off: the caller gets the input frame unchanged along with false.
  outBuf = inBuf;
  return false;
}

bool AvciBufHandler::vaPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, vendrix_OBUF* buf) const {
  using avcibufhandler_detail::kBlock;
  using avcibufhandler_detail::kDelimiter;
  out = in;
  int bufSize = obufSize(buf);
  AvciDataLibrary& library = AvciDataLibrary::instance();
  // A negative buffer size counts as 0, which is no size with a block, instead of turning into a
  // huge unsigned value.
  Action action = plan(out, bufSize > 0 ? static_cast<unsigned>(bufSize) : 0);
  vendrix_obSourceId_t source = 0;
  switch (action) {
    case keepFrame:
      return true;
    case removeBlock:
      // Takes out bytes 6-517, so the frame keeps its own delimiter here, whereas vsPrepareWrite
      // writes the library's.
      if (!obufCut(buf, static_cast<int>(kDelimiter), static_cast<int>(kBlock))) {
        errorMsg("can't cut from obuf\n");
        return false;
      }
      return true;
    case addBlock: {
      vendrix_OBUF* entry = nullptr;
      // The entry is made in a source of the frame's own buffer. Without such a source, entry
      // stays null and the check below reports it.
      if (obufGetASource(buf, &source)) {
        unsigned char const* own = keptBlock();
        unsigned char const* aud = own ? library.getAvciAud_Data() : nullptr;
        // No block of the essence's own: the library's stored entry. Otherwise a new buffer is
        // built from the library's delimiter and that block, or nothing if the delimiter is
        // missing.
        entry = !own  ? library.getSPS_PPS_OBUF(scan, out.info.size, source)
                : aud ? avcibufhandler_detail::entryInSource(source, aud, own)
                      : nullptr;
      }
      if (!entry) {
        synthesizeFailed(out.info.size);
        return false;
      }
      // The entry is at hand before the frame is touched. Cutting 6 bytes and inserting 518 grows
      // the frame by exactly 512.
      if (!obufCut(buf, 0, static_cast<int>(kDelimiter))) {
        errorMsg("can't cut from obuf\n");
        // Until an insert succeeds, the entry is still this method's to free.
        obufFree(entry);
        return false;
      }
      if (!obufInsert(buf, entry, 0)) {
        errorMsg("can't prepend SPS/PPS to obuf\n");
        obufFree(entry);
        return false;
      }
      return true;
    }
    case replaceDelimiter: {
      // The delimiter first, so that a failure leaves the frame whole.
      vendrix_OBUF* aud = obufGetASource(buf, &source) ? library.getAvciAud_OBUF(source) : nullptr;
      if (!aud) {
        errorMsg("cannot create AUD\n");
        return false;
      }
      if (!obufCut(buf, 0, static_cast<int>(kDelimiter))) {
        errorMsg("can't cut from obuf\n");
        obufFree(aud);
        return false;
      }
      if (!obufInsert(buf, aud, 0)) {
        errorMsg("can't prepend AUD to obuf\n");
        obufFree(aud);
        return false;
      }
      return true;
    }
  }
  return false;
}
