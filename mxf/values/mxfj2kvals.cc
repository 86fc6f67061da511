// JPEG 2000 coding style and quantization items: decode, encode, text.
#include "mxf/values/mxfj2kvals.h"

#include <cstring>

#include "foundation/formatstr.h"

namespace mxfj2kvals_detail {

// Indexed by the progression byte, so the order is fixed; toString tests for values below 5 first.
char const* const kProgressions[] = {"lyr-res lvl-cmpnt-posn prog", "res lvl-lyr-cmpnt-posn prog",
                                     "res lvl-posn-cmpnt-lyr prog", "posn-cmpnt-res lvl-lyr prog",
                                     "cmpnt-posn-res lvl-lyr prog"};
// Entry i names bit i of the code block style. The commas are part of the texts, the last having
// none.
char const* const kBlockStyles[] = {"sel arith coding bypass,", "reset ctx prob,", "term on each pass,",
                                    "vert causal ctx,",         "predict term,",   "segment sym"};
// Indexed by the low five bits of Sqcd, values 0 to 2.
char const* const kQuantStyles[] = {"no quantization", "derived", "expounded"};

// Returns a new[] array that the caller owns, or null when there is nothing to copy. The callers
// hand it to an AutoArrayPtr.
unsigned char* copyBytes(unsigned char const* src, unsigned n) {
  if (!src || n == 0) return nullptr;
  auto* p = new unsigned char[n];
  memcpy(p, src, n);
  return p;
}

}  // namespace mxfj2kvals_detail

// ---- coding style ----

MxfTypes::J2KCodingStyle& MxfTypes::J2KCodingStyle::operator=(J2KCodingStyle const& o) {
  // The copy constructor also comes through here. The bytes are duplicated, so the two objects
  // never share an array.
  if (this == &o) return *this;
  scod_ = o.scod_;
  progression_ = o.progression_;
  layers_ = o.layers_;
  mct_ = o.mct_;
  levels_ = o.levels_;
  cbWidth_ = o.cbWidth_;
  cbHeight_ = o.cbHeight_;
  cbStyle_ = o.cbStyle_;
  transform_ = o.transform_;
  // The bytes after the fixed ten go along whatever they hold, so a copy
  // writes the same item as its source.
  precincts_ = mxfj2kvals_detail::copyBytes(o.precincts_.get(), o.count_);
  // The count follows the pointer, so a source without bytes gives a count of 0 and encode never
  // appends from null.
  count_ = precincts_.get() ? o.count_ : 0;
  return *this;
}

bool MxfTypes::J2KCodingStyle::decode(KlvBuffer& b, unsigned length) {
  // The whole item must be in the buffer. This and the next test come before the first assignment,
  // so a failed decode leaves the object and the buffer as they were.
  if (length < 10 || b.nOccupied() < length) return false;
  unsigned char const* p = b.ptrBegin();
  if ((p[0] & 1) && length == 10) return false;
  scod_ = p[0];
  progression_ = p[1];
  // Two bytes, high one first: 01 2C gives 300 layers.
  layers_ = static_cast<uint16_t>(p[2] << 8 | p[3]);
  mct_ = p[4];
  levels_ = p[5];
  cbWidth_ = p[6];
  cbHeight_ = p[7];
  cbStyle_ = p[8];
  transform_ = p[9];
  // Whatever follows the fixed part counts, one byte per precinct size: a length of 16 leaves 6.
  count_ = length - 10;
  // p points into the buffer, so the bytes are copied before removeInput gives them up.
  precincts_ = mxfj2kvals_detail::copyBytes(p + 10, count_);
  b.removeInput(length);
  return true;
}

bool MxfTypes::J2KCodingStyle::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() == 0 || b.nUnoccupied() < getEncodeSize()) return false;
  // Scod would announce precinct sizes that are not there, an item that decode itself refuses.
  if (hasPrecinctSize() && !precincts_.get()) return false;
  unsigned char fixed[10] = {scod_,   progression_, static_cast<unsigned char>(layers_ >> 8),
                             static_cast<unsigned char>(layers_),   mct_, levels_, cbWidth_, cbHeight_,
                             cbStyle_, transform_};
  b.append(fixed, 10);
  return count_ == 0 || b.append(precincts_.get(), count_);
}

AutoPtr<char> MxfTypes::J2KCodingStyle::toString() const {
  FormatStr s(256);
  s.format("{Scod(%s precincts,%sSOP markers,%sEHP marker),SGcod(", hasPrecinctSize() ? "custom" : "PPx=PPy=15",
           scod_ & 2 ? "" : "no ", scod_ & 4 ? "" : "no ");
  // The bound keeps a progression byte of 5 or more from indexing past the table.
  s.cat(progression_ < 5 ? mxfj2kvals_detail::kProgressions[progression_] : "unk progression");
  s.format(",%d layers,%sxform),", layers_, mct_ != 0 ? "" : "no ");
  s.format("SPcod(%d levels,cbw=%d,cbh=%d,cbstyle(", levels_, cbWidth_, cbHeight_);
  // Each of the six bits is named, with "no " before the clear ones: a style of 0x09 leaves only
  // bits 0 and 3 without it.
  for (unsigned i = 0; i < 6; ++i) {
    if (!(cbStyle_ >> i & 1)) s.cat("no ");
    s.cat(mxfj2kvals_detail::kBlockStyles[i]);
  }
  s.cat("),");
  s.cat(transform_ == 1 ? "5-3 rev" : transform_ == 0 ? "9-7 irrev" : "unk xform");
  // Bytes kept while Scod bit 0 is clear are not shown, since they are not known to be precinct
  // sizes.
  if (!hasPrecinctSize() || !precincts_.get()) {
    s.cat(")}");
    return s.releaseString();
  }
  s.format(",precincts[%d]={", static_cast<int>(count_));
  // Each byte holds two exponents, PPx in the low half and PPy in the high half: 0x87 prints as
  // PPx=7,PPy=8.
  for (unsigned i = 0; i < count_; ++i)
    s.format("%s%d:{PPx=%d,PPy=%d}", i ? ", " : "", i, precincts_[i] & 0x0F, precincts_[i] >> 4);
  s.cat(")}}");
  return s.releaseString();
}

// ---- quantization ----

MxfTypes::J2KQuantization& MxfTypes::J2KQuantization::operator=(J2KQuantization const& o) {
  if (this == &o) return *this;
  sqcd_ = o.sqcd_;
  spqcd_ = mxfj2kvals_detail::copyBytes(o.spqcd_.get(), o.count_);
  // As in the coding style, a null array always goes with a count of 0.
  count_ = spqcd_.get() ? o.count_ : 0;
  return *this;
}

bool MxfTypes::J2KQuantization::decode(KlvBuffer& b, unsigned length) {
  if (length == 0 || b.nOccupied() < length) return false;
  unsigned char const* p = b.ptrBegin();
  sqcd_ = p[0];
  // The style byte is not counted; an item of length 1 leaves a count of 0 and a null array.
  count_ = length - 1;
  spqcd_ = mxfj2kvals_detail::copyBytes(p + 1, count_);
  b.removeInput(length);
  return true;
}

bool MxfTypes::J2KQuantization::encode(KlvBuffer& b) const {
  // Room for the whole item is checked first, so a false here leaves nothing half written.
  if (b.nUnoccupied() == 0 || b.nUnoccupied() < getEncodeSize()) return false;
  b.append(&sqcd_, 1);
  return count_ == 0 || b.append(spqcd_.get(), count_);
}

AutoPtr<char> MxfTypes::J2KQuantization::toString() const {
  // Each byte takes two hex digits and a separator, hence three characters apiece.
  FormatStr s(64 + 3 * count_);
  // The low five bits are the style and the top three the guard bits: 0x42 reads as "expounded"
  // with 2 guard bits. Styles above 2 print as "?".
  unsigned style = sqcd_ & 0x1F;
  s.format("Sqcd(%s,%d guard bits)", style < 3 ? mxfj2kvals_detail::kQuantStyles[style] : "?", sqcd_ >> 5);
  if (spqcd_.get()) {
    s.format(",SPqcd[%d]={", static_cast<int>(count_));
    for (unsigned i = 0; i < count_; ++i) s.format("%s%02x", i ? " " : "", spqcd_[i]);
    s.cat("}");
  }
  return s.releaseString();
}
