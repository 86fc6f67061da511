// The display order of long-GOP AVC in MXF from the picture order counts:
// reading a frame's parameter sets and first slice header, ranking a run of
// frames, and the blocks of display and temporal offsets and anchors.
#include "mxf/lookups/mxfavcorder.h"

#include <algorithm>

#include "codecs/avc/avcslice.h"
#include "codecs/avc/nalunit.h"
#include "foundation/formatstr.h"
#include "foundation/simplesgl.h"
#include "media/mediacoreerror.h"
#include "mxf/lookups/mxfclipdesc.h"
#include "streams/dynamicbcp.h"

DebuggerOn mxfAvcOrderBlock("mxfAvcOrderBlock", 128, DebuggerTypes::Init());

namespace mxfavcorder_detail {

using MxfAvcOrder::Picture;

// Bytes of a slice's payload read for its header up to the picture order
// fields: more than the longest such header (about 20 bytes).
constexpr unsigned kSliceHeadBytes = 64;
// A frame is read from its start: most frames begin with their first
// slice; the parameter sets and SEI messages in front of the first slice
// of an IDR picture take a read or two more.
constexpr unsigned kFirstRead = 256;
constexpr unsigned kLastRead = 1u << 20;
// log2_max_pic_order_cnt_lsb_minus4 is at most 12; a damaged parameter set
// is read as 12.
constexpr unsigned kMaxLog2LsbMinus4 = 12;
// The anchor of a frame is sought this far back, as the index's own walk.
constexpr unsigned kAnchorReach = 63;
// Blocks shorter than this would read their runs mostly for the margins.
constexpr unsigned kLeastBlock = 8;

bool isSlice(unsigned type) {
  return type == AvcParse::nalSlice || type == AvcParse::nalSliceIdr || type == 2;
}

int8_t clamped(long long v) {
  return static_cast<int8_t>(v < -127 || v > 127 ? MxfAvcDisplayOrder::kUnknown : v);
}

}  // namespace mxfavcorder_detail

// ---- the picture of one frame ----

MxfAvcOrder::PictureReader::PictureReader() {}

MxfAvcOrder::PictureReader::~PictureReader() {}

MxfAvcOrder::Picture MxfAvcOrder::PictureReader::read(unsigned char const* data, unsigned n, bool whole,
                                                      bool leading) {
  using namespace mxfavcorder_detail;
  if (!bcp_.get()) bcp_ = AutoPtr<DynamicBcp>(new DynamicBcp("avcorder", true));
  DynamicBcp& bcp = *bcp_;
  initSgl_t list(const_cast<unsigned char*>(data), n);
  bcp.setList(1, &list);

  Picture pic;
  // The bytes given end before the frame does: what is not found may lie
  // past them.
  pic.result = whole ? Picture::noSlice : Picture::cut;
  bool first = true;
  AvcParse::Nal_unit nal;
  AvcParse::Nal_unit::Payload& payload = payload_;
  // Each prefix found moves the parser past it, and the search gives up at
  // the end of the bytes, so the walk ends.
  while (AvcParse::nextStartCodePrefix(bcp, 1) != 0) {
    nal.decode(bcp);
    unsigned const type = static_cast<unsigned>(nal.nal_unit_type.get());
    long long const at = bcp.getStreamOffset(0);
    unsigned long long const left = at >= 0 && static_cast<unsigned long long>(at) < n ? n - at : 0;
    // A start code at the very start of the bytes.
    bool const atStart = first && at <= 5;
    first = false;
    if (leading && !(atStart && isSlice(type))) break;
    if (type == AvcParse::nalSps || type == AvcParse::nalPps) {
      // A parameter set runs to the next start code: a slice follows it in
      // any frame worth reading.
      if (!nal.getPayload(bcp, payload, 0, 0)) break;
      if (type == AvcParse::nalSps) {
        sps_.decode(payload);
        haveSps_ = sps_.isPresent();
      } else {
        pps_.decode(payload);
        havePps_ = true;
      }
      continue;
    }
    if (!isSlice(type)) continue;
    if (left < kSliceHeadBytes && !whole) break;
    if (!hasParameterSets()) {
      pic.result = Picture::noParameters;
      break;
    }
    if (left == 0 || !nal.getPayloadHead(bcp, payload, left, kSliceHeadBytes)) {
      pic.result = Picture::noSlice;
      break;
    }
    AvcParse::Slice_header slice;
    slice.decode(payload, sps_, pps_, nal);
    pic.result = Picture::ok;
    pic.idr = type == AvcParse::nalSliceIdr;
    pic.reference = nal.nal_ref_idc.get() != 0;
    pic.pocType = sps_.pic_order_cnt_type.get();
    pic.lsb = slice.pic_order_cnt_lsb.get();
    pic.maxLsb = 1u << (std::min<unsigned>(sps_.log2_max_pic_order_cnt_lsb_minus4.get(), kMaxLog2LsbMinus4) + 4);
    break;
  }
  // Nothing of the parser's may point at the caller's bytes after the call.
  payload.reset(false);
  bcp.setList(0, nullptr);
  return pic;
}

// ---- ranking a run ----

bool MxfAvcOrder::keysOf(std::vector<Picture> const& run, std::vector<Key>& keys) {
  keys.assign(run.size(), Key());
  bool const type1 = std::any_of(run.begin(), run.end(), [](Picture const& p) { return p.pocType == 1; });
  unsigned period = 0;
  long long prevMsb = 0;
  long long prevLsb = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    Picture const& p = run[i];
    Key& k = keys[i];
    if (p.idr && i > 0) ++period;
    k.period = period;
    if (type1 || p.pocType != 0) {
      // Stored order: type 2 shows frames so, type 1 is not worked out.
      k.poc = static_cast<long long>(i);
      continue;
    }
    long long const lsb = p.lsb, max = p.maxLsb;
    long long msb = 0;
    // An IDR picture starts the count again; the run's first frame starts
    // it for the run (only order within the run matters).
    if (!p.idr && i > 0) {
      msb = prevMsb;
      if (lsb < prevLsb && prevLsb - lsb >= max / 2) msb += max;
      else if (lsb > prevLsb && lsb - prevLsb > max / 2) msb -= max;
    }
    k.poc = msb + lsb;
    // The next count follows the last reference picture.
    if (p.reference || p.idr || i == 0) {
      prevMsb = msb;
      prevLsb = lsb;
    }
  }
  return !type1;
}

std::vector<int> MxfAvcOrder::displayOffsetsOf(std::vector<Key> const& keys) {
  std::vector<int> d(keys.size(), 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    int later = 0, earlier = 0;
    for (size_t j = 0; j < i; ++j)
      if (keys[i] < keys[j]) ++earlier;
    for (size_t j = i + 1; j < keys.size(); ++j)
      if (keys[j] < keys[i]) ++later;
    d[i] = later - earlier;
  }
  return d;
}

// ---- blocks ----

MxfAvcDisplayOrder::MxfAvcDisplayOrder()
    : block_(std::max(mxfAvcOrderBlock.get(), mxfavcorder_detail::kLeastBlock)) {}

MxfAvcDisplayOrder::~MxfAvcDisplayOrder() {}

MxfAvcOrder::Picture MxfAvcDisplayOrder::readPicture(Frames& frames, unsigned long long eu, Located const& at) {
  using namespace mxfavcorder_detail;
  Picture pic;
  pic.result = Picture::missing;
  // Most frames begin with their slice: the first bytes tell, whatever
  // the frame's size.
  head_.resize(kFirstRead);
  unsigned const got = frames.read(at, kFirstRead, head_.data());
  if (got == 0) return pic;
  pic = reader_.read(head_.data(), got, false, true);
  if (pic.result == Picture::ok) return pic;
  // Units in front of the slice may end the frame before it: the frame
  // is read within its size.
  pic = Picture();
  pic.result = Picture::missing;
  Located sized;
  if (!frames.locate(eu, true, sized) || sized.size <= 0) return pic;
  unsigned long long const size = static_cast<unsigned long long>(sized.size);
  unsigned want = static_cast<unsigned>(std::min<unsigned long long>(size, kFirstRead));
  for (;;) {
    head_.resize(want);
    if (frames.read(sized, want, head_.data()) < want) {
      pic.result = Picture::missing;
      return pic;
    }
    bool const whole = want == size;
    pic = reader_.read(head_.data(), want, whole);
    if (pic.result != Picture::cut) return pic;
    // The first slice lies further on: read more of the frame, up to a bound.
    if (whole || want >= kLastRead) return Picture();
    want = static_cast<unsigned>(std::min<unsigned long long>(size, std::min(kLastRead, want * 16)));
  }
}

MxfAvcOrder::Picture MxfAvcDisplayOrder::pictureOf(Frames& frames, unsigned long long eu, Located const& at) {
  using MxfAvcOrder::Picture;
  auto const kept = pictures_.find(eu);
  if (kept != pictures_.end()) return kept->second;
  Picture const p = readPicture(frames, eu, at);
  if (p.result == Picture::ok) pictures_[eu] = p;
  return p;
}

bool MxfAvcDisplayOrder::indexStands(Frames& frames, unsigned long long b, Block& into) {
  unsigned long long const first = b * block_, last = first + block_;
  bool known = false, moved = false, hasB = false;
  unsigned long long eu = first;
  for (; eu < last; ++eu) {
    Located l;
    if (!frames.locate(eu, false, l)) break;
    known = known || l.temporalKnown;
    moved = moved || (l.temporalKnown && l.temporal != 0);
    hasB = hasB || (l.flags & 1) != 0;
  }
  into.end = eu;
  // Offsets in the index are trusted; so are its zeros where no B picture
  // could be reordered.
  return known && (moved || !hasB);
}

void MxfAvcDisplayOrder::compute(Frames& frames, unsigned long long b, Block& into) {
  using namespace mxfavcorder_detail;
  into = Block();
  into.display.assign(block_, static_cast<int8_t>(kUnknown));
  into.temporal.assign(kReach + block_, static_cast<int8_t>(kUnknown));
  into.anchorBack.assign(block_, 0);
  if (indexStands(frames, b, into)) {
    into.final = into.end == (b + 1) * block_;
    return;
  }
  into.pictures = true;

  // The run: the block with the frames that may move into or out of it,
  // and the frames that bear on where those show.
  unsigned long long const first = b * block_, last = first + block_;
  unsigned long long const runFirst = first > 3 * kReach ? first - 3 * kReach : 0;
  unsigned long long const runEnd = last + 2 * kReach;
  // A run that starts inside an IDR period needs the parameter sets from
  // before it: those of the first frame.
  if (runFirst > 0 && !reader_.hasParameterSets()) {
    Located l;
    if (frames.locate(0, false, l)) readPicture(frames, 0, l);
  }
  // Pictures far from this run are let go; those it shares with the runs
  // of the blocks next to it stay.
  unsigned long long const keepFrom = runFirst > block_ ? runFirst - block_ : 0;
  pictures_.erase(pictures_.begin(), pictures_.lower_bound(keepFrom));
  pictures_.erase(pictures_.upper_bound(runEnd + block_), pictures_.end());
  std::vector<Picture> run;
  std::vector<unsigned> flags;
  unsigned long long start = runFirst;
  into.end = runEnd;
  into.final = true;
  for (unsigned long long eu = runFirst; eu < runEnd; ++eu) {
    Located l;
    Picture p;
    p.result = Picture::missing;
    if (frames.locate(eu, false, l)) p = pictureOf(frames, eu, l);
    if (p.result == Picture::ok) {
      run.push_back(p);
      flags.push_back(l.flags);
      continue;
    }
    if (eu < first) {
      // The run starts again after a frame before the block.
      run.clear();
      flags.clear();
      start = eu + 1;
      continue;
    }
    into.end = eu;
    // A frame not (yet) in the file may come; one that cannot be read
    // stays so.
    into.final = p.result != Picture::missing;
    if (into.final) {
      into.cause = p.result == Picture::noParameters ? Cause::noParameters : Cause::unreadable;
      into.causeEu = eu;
    }
    break;
  }

  std::vector<MxfAvcOrder::Key> keys;
  if (!MxfAvcOrder::keysOf(run, keys)) {
    into.storedOrder = true;
    for (size_t i = 0; i < run.size(); ++i)
      if (run[i].pocType == 1) {
        into.storedOrderEu = start + i;
        break;
      }
  }
  std::vector<int> const d = MxfAvcOrder::displayOffsetsOf(keys);
  long long const positions = static_cast<long long>(first) - static_cast<long long>(kReach);
  // Where the frames stored just before a frame that cannot be read show
  // may depend on it: from there on nothing is known.
  unsigned long long const known = into.cause == Cause::none ? ~0ull : into.end > kReach ? into.end - kReach : 0;
  for (size_t i = 0; i < run.size() && start + i < known; ++i) {
    unsigned long long const eu = start + i;
    if (eu >= first && eu < last) into.display[eu - first] = clamped(d[i]);
    // The frame shows at eu + d: the temporal offset of that position leads
    // back to it.
    long long const p = static_cast<long long>(eu) + d[i];
    if (p >= positions && p < static_cast<long long>(last)) into.temporal[p - positions] = clamped(-d[i]);
  }
  // Each frame's anchor: the nearest I or P picture stored before it. A
  // referenced B picture is none: the frame after the end of a clip is
  // shown from the anchor of the last frame, which must be whole.
  for (unsigned long long eu = std::max(first, start); eu < std::min(last, start + run.size()); ++eu) {
    unsigned long long const stop = eu > start + kAnchorReach ? eu - kAnchorReach : start;
    for (unsigned long long k = eu; k-- > stop;) {
      unsigned const type = flags[k - start] & 3;
      if (type == 0 || type == 2) {
        into.anchorBack[eu - first] = static_cast<uint8_t>(eu - k);
        break;
      }
    }
  }
}

MxfAvcDisplayOrder::Block const& MxfAvcDisplayOrder::blockOf(Frames& frames, unsigned long long b) {
  auto it = blocks_.find(b);
  if (it != blocks_.end()) {
    Block& kept = it->second;
    Located l;
    // A block of a growing file is worked out again once the index locates
    // the frame its run stopped at.
    if (kept.final || !frames.locate(kept.end, false, l)) return kept;
    compute(frames, b, kept);
    return kept;
  }
  if (blocks_.size() >= kMaxBlocks) {
    auto const front = blocks_.begin();
    auto const back = std::prev(blocks_.end());
    unsigned long long const below = front->first < b ? b - front->first : 0;
    unsigned long long const above = back->first > b ? back->first - b : 0;
    blocks_.erase(below >= above ? front : back);
  }
  Block& made = blocks_[b];
  compute(frames, b, made);
  return made;
}

int MxfAvcDisplayOrder::temporalAt(Block const& block, unsigned long long b, long long p) const {
  long long const i = p - (static_cast<long long>(b * block_) - static_cast<long long>(kReach));
  if (p < 0 || i < 0 || i >= static_cast<long long>(block.temporal.size())) return kUnknown;
  return block.temporal[i];
}

MxfAvcDisplayOrder::Answer MxfAvcDisplayOrder::find(Frames& frames, unsigned long long eu, unsigned bias) {
  using mxfavcorder_detail::clamped;
  unsigned long long const b = eu / block_;
  Block const& block = blockOf(frames, b);
  Answer a;
  if (!block.pictures) return a;
  unsigned const i = static_cast<unsigned>(eu - b * block_);
  int const display = block.display[i];
  if (display == kUnknown) {
    a.source = Source::unknown;
    a.cause = block.cause;
    a.causeEu = block.causeEu;
  } else {
    a.display = clamped(display + static_cast<long long>(bias));
    a.source = block.storedOrder ? Source::decodeOrder : Source::pictures;
    if (block.storedOrder) {
      a.cause = Cause::pocType1;
      a.causeEu = block.storedOrderEu;
    }
  }
  long long const at = static_cast<long long>(eu) - static_cast<long long>(bias);
  int const t = temporalAt(block, b, at);
  if (t != kUnknown) a.temporal = clamped(t - static_cast<long long>(bias));

  a.anchor = eu - block.anchorBack[i];
  return a;
}

int MxfAvcDisplayOrder::firstBlockDelay(Frames& frames) {
  Block const& block = blockOf(frames, 0);
  if (!block.pictures) return 0;
  int most = 0;
  for (unsigned p = kReach; p < block.temporal.size(); ++p)
    if (block.temporal[p] != kUnknown) most = std::max<int>(most, block.temporal[p]);
  return most;
}

OpResult MxfAvcDisplayOrder::noteOf(Answer const& a, unsigned long long eu, char const* path) {
  FormatStr text;
  int code = MediaCoreOpSubsystem::mediaParserError;
  switch (a.cause) {
    case Cause::pocType1:
      code = MediaCoreOpSubsystem::notImplemented;
      text.format("%s: AVC frame %llu: the display order of pic_order_cnt_type 1 (frame %llu) is not worked out; "
                  "frames are reported in stored order",
                  path, eu, a.causeEu);
      break;
    case Cause::noParameters:
      text.format("%s: AVC frame %llu: frame %llu has a slice before any parameter set; display order not known",
                  path, eu, a.causeEu);
      break;
    case Cause::unreadable:
      text.format("%s: AVC frame %llu: no slice header can be read in frame %llu; display order not known", path, eu,
                  a.causeEu);
      break;
    case Cause::none:
      return OpResult();
  }
  return OpResult(OpResult::InfoType, code, mxfOpSubsystem, OpCodeLocation("mxfavcorder", "find", __LINE__),
                  text.get());
}
