// Map packet tags, tag sets, tag texts and auxiliary information.
#include "gxf/metadata/maptags.h"

#include <cstring>

#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"

namespace GxfTypes {

namespace maptags_detail {

// The wire width of a number or aux kind; 0 for text and for no value.
unsigned widthOf(unsigned kind) {
  // Indexed by the kind's number, so the order of the entries must stay in step with the value
  // kinds. Kind 2 gives 4 bytes; anything from 6 up falls outside the table and gives 0.
  static constexpr unsigned kWidths[] = {1, 2, 4, 4, 8, 8};
  return kind < sizeof kWidths / sizeof kWidths[0] ? kWidths[kind] : 0;
}

// Relies on the number kinds being numbered from 0 up to tagValueUint64 without other kinds among
// them.
bool isNumber(unsigned kind) { return kind <= tagValueUint64; }

}  // namespace maptags_detail

using namespace maptags_detail;

// ---- AuxInfo, TaggedString -------------------------------------------------

void AuxInfo::decode(GxfBuffer& in) {
  for (uint8_t& b : bytes_) b = in.decodeUint8();
}

void AuxInfo::encode(GxfBuffer& out) const { out.encodeBlob(bytes_, kSize); }

bool AuxInfo::operator==(AuxInfo const& o) const { return memcmp(bytes_, o.bytes_, kSize) == 0; }

void AuxInfo::toString(FormatStr& out) const {
  out.format("0x%02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x", bytes_[0], bytes_[1], bytes_[2], bytes_[3], bytes_[4],
             bytes_[5], bytes_[6], bytes_[7]);
}

FormatStr& TaggedString::toString(unsigned indent, FormatStr& out) const {
  if (!text_ || !*text_) return out;
  char const* p = text_;
  bool first = true;
  while (*p) {
    // Takes the text up to the next CR or LF. A run of line breaks counts as one separator, so
    // blank lines vanish: "br 5\r\n\r\nar 1" prints as "br 5", a comma and a new line, then "ar
    // 1".
    size_t n = strcspn(p, "\r\n");
    if (n) {
      if (!first) out.format(",\n%*s", indent, "");
      // The precision matters because a piece ends at a line break, not at a terminator.
      out.format("%*.*s", static_cast<int>(n), static_cast<int>(n), p);
      first = false;
    }
    p += n;
    p += strspn(p, "\r\n");
  }
  return out;
}

// ---- Tag -------------------------------------------------------------------

template <class T> Tag<T>::Tag(Tag const& o) : id_(o.id_), len_(o.len_) {
  // Clears the whole union first, so a tag of unknown kind ends up with zero rather than leftover
  // bytes.
  value_.u64 = 0;
  unsigned kind = getDataType(id_);
  if (kind == tagValueText) {
    value_.text.init();
    if (char const* t = o.value_.text.get()) {
      size_t n = strlen(t);
      // Text is copied deeply, terminator included, because each tag frees its own text on
      // destruction; sharing the pointer would free it twice.
      char* p = new char[n + 1];
      memcpy(p, t, n + 1);
      value_.text = AutoArrayPtr<char>(p);
    }
  } else if (kind != tagValueNone) {
    value_ = o.value_;
  }
}

template <class T> Tag<T>::~Tag() {
  // The type id is the only record of which union member is live, so text is freed only when the
  // id says text.
  if (getDataType(id_) == tagValueText) value_.text.free();
}

template <class T> OpResult Tag<T>::decode(GxfBuffer& in, unsigned size) {
  if (gxfDecodeDetail.get() > 3) infoMsg("start Tag decode @%lld\n", static_cast<long long>(in.beginOffset()));
  // Two bytes are needed for the id and length. Both limits count: size is what the enclosing
  // section has left, nOccupied what the buffer holds.
  if (size <= 1 || in.nOccupied() < 2) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  // This must come before id_ is overwritten, since the old id is what tells that the union holds
  // text to free.
  if (getDataType(id_) == tagValueText) value_.text.free();
  id_ = static_cast<T>(in.decodeUint8());
  len_ = in.decodeUint8();
  size -= 2;
  // With size 6 on entry, 4 bytes remain after the header, so a length of 4 passes and 5 is
  // refused before any value byte is read.
  if (len_ > size || len_ > in.nOccupied()) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  unsigned kind = getDataType(id_);
  if (kind == tagValueNone) {
    FormatStr text("Tag type=%d,len=%d unknown", static_cast<int>(id_), len_);
    return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
  }
  if (kind == tagValueText) {
    // The union may still hold a number from an earlier use, so the text member is set up before
    // it is assigned.
    value_.text.init();
    value_.text = in.decodeString(len_);
  } else {
    unsigned width = widthOf(kind);
    if (len_ < width) {
      FormatStr text("Tag type=%d,len=%d is shorter than its value", static_cast<int>(id_), len_);
      return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
    }
    // Narrow values fill only u32, so the rest of the union is zeroed first. Signed 32-bit values
    // also arrive through u32 and are read back as i32.
    value_.u64 = 0;
    switch (width) {
      case 1: value_.u32 = in.decodeUint8(); break;
      case 2: value_.u32 = in.decodeUint16(); break;
      case 4: value_.u32 = in.decodeUint32(); break;
      default:
        if (kind == tagValueAux)
          value_.aux.decode(in);
        else
          value_.u64 = in.decodeUint64();
        break;
    }
    // A tag may be longer than its value. A 2-byte number with length 4 leaves 2 bytes, which are
    // skipped so that the next tag starts in the right place.
    in.removeInput(len_ - width);
  }
  if (gxfDecodeDetail.get() > 3) infoMsg("end Tag decode: %s\n", toString().get());
  return OpResult();
}

template <class T> OpResult Tag<T>::encode(T id, GxfBuffer& out) const {
  return out.encode<uint8_t>(static_cast<uint8_t>(id)) ? OpResult()
                                                       : gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
}

template <class T> OpResult Tag<T>::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() > 3) infoMsg("start Tag encode @%lld\n", static_cast<long long>(out.endOffset()));
  // Room for the whole tag is checked before writing, and so is the type below; either failure
  // returns with nothing written.
  if (out.nUnoccupied() < getCodedLength()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  unsigned kind = getDataType(id_);
  if (kind == tagValueNone) {
    FormatStr text("Tag type=%d,len=%d unknown", static_cast<int>(id_), len_);
    return gxfError(GxfOpSubsystem::badEncodeData, GXF_WHERE, text.get());
  }
  // The result can be dropped because the space was checked above.
  encode(id_, out).discard();
  out.encode<uint8_t>(len_);
  unsigned written = 0;
  if (kind == tagValueText) {
    char const* t = value_.text.get();
    // Text is cut at len_ and written without a terminator when it fills the length. With length
    // 8, "abc" writes 3 bytes and gets 5 zeros below; a missing text becomes all zeros.
    written = t ? static_cast<unsigned>(strnlen(t, len_)) : 0;
    out.encodeBlob(t, written);
  } else {
    written = widthOf(kind);
    switch (written) {
      case 1: out.encode<uint8_t>(static_cast<uint8_t>(value_.u32)); break;
      case 2: out.encode<uint16_t>(static_cast<uint16_t>(value_.u32)); break;
      case 4: out.encode<uint32_t>(value_.u32); break;
      default:
        if (kind == tagValueAux)
          value_.aux.encode(out);
        else
          out.encode<uint64_t>(value_.u64);
        break;
    }
  }
  // Exactly L bytes: a text or a value shorter than L is padded with zeros.
  if (len_ > written) out.addOutputZeros(len_ - written);
  if (gxfEncodeDetail.get() > 3) infoMsg("end Tag encode: %s\n", toString().get());
  return OpResult();
}

template <class T> bool Tag<T>::isEqual(Tag const& o) const {
  if (id_ != o.id_) return false;
  unsigned kind = getDataType(id_);
  if (kind == tagValueText) {
    char const* a = value_.text.get();
    char const* b = o.value_.text.get();
    // A tag without text equals nothing, not even another tag without text. Lengths are not
    // compared for any kind, only type and value.
    return a && b && strcmp(a, b) == 0;
  }
  if (kind == tagValueAux) return value_.aux == o.value_.aux;
  if (kind == tagValueUint64) return value_.u64 == o.value_.u64;
  if (isNumber(kind)) return value_.u32 == o.value_.u32;
  // Tags of an unknown kind have no value to compare and count as different.
  return false;
}

template <class T> AutoPtr<char> Tag<T>::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

template <class T> FormatStr& Tag<T>::toString(unsigned indent, FormatStr& out) const {
  out.format("%s=", getName(id_));
  unsigned kind = getDataType(id_);
  if (kind == tagValueText) {
    out.cat("{");
    // With an indent, text starts on a line of its own so that its first line aligns with those
    // TaggedString::toString adds.
    if (indent) out.format("\n%*s", indent, "");
    value_.text.toString(indent, out);
    out.cat("}");
  } else if (kind == tagValueAux) {
    value_.aux.toString(out);
  } else if (kind == tagValueUint64) {
    out.format("%llu", static_cast<unsigned long long>(value_.u64));
  } else if (kind == tagValueInt32) {
    out.format("%d", value_.i32);
  } else if (isNumber(kind)) {
    out.format("%u", value_.u32);
  } else {
    out.cat("?");
  }
  return out;
}

// ---- TagSet ----------------------------------------------------------------

template <class T, unsigned N> bool TagSet<T, N>::isEqual(TagSet const& o) const {
  if (size() != o.size()) return false;
  for (unsigned i = 0; i < size(); ++i) {
    Tag<T> const* mine = tags_[i].get();
    // Finds the counterpart by type rather than position, so two sets holding the same tags in a
    // different order are equal.
    Tag<T> const* theirs = o.getTag(mine->getType());
    if (!theirs || !mine->isEqual(*theirs)) return false;
  }
  return true;
}

template <class T, unsigned N> OpResult TagSet<T, N>::decode(GxfBuffer&, unsigned) {
  // The base set reads nothing and reports unimplemented; MaterialData overrides this with its own
  // decoding.
  return gxfError(GxfOpSubsystem::unimplemented, GXF_WHERE);
}

template <class T, unsigned N> AutoPtr<char> TagSet<T, N>::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

template <class T, unsigned N> FormatStr& TagSet<T, N>::toString(unsigned indent, FormatStr& out) const {
  for (unsigned i = 0; i < size(); ++i) {
    if (i) out.format(",\n%*s", indent, "");
    tags_[i]->toString(indent, out);
  }
  return out;
}

// The template members are defined in this source file, so other sources can link only against the
// instantiations listed here. A new tag type or set size needs its own lines.
template class Tag<MapTagType>;
template class Tag<TrackDescTagType>;
template class TagSet<MapTagType, 8u>;
template class TagSet<TrackDescTagType, 8u>;

}  // namespace GxfTypes
