// The extension atoms of sample descriptions: the tree, its kinds and the
// setters that change it.
#include "quicktime/qtdesc/qtextatoms.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtidname.h"

namespace qtextatoms_detail {

// A window over the next n bytes of buf, which the caller then consumes.
struct Window {
  // Shares buf's memory instead of copying it. A decoder given the view sees exactly n bytes and
  // cannot run into the next atom.
  Window(QtAtomBuffer& buf, unsigned n) : view(buf.ptrData(), n, QtAtomBuffer::Full) {}
  QtAtomBuffer view;
};

void zeros(QtAtomBuffer& buf, unsigned n) {
  if (n) buf.append(n, true);
}

char const* detailName(unsigned detail, unsigned fields) {
  switch (detail) {
    case fieldDetailTopFirst: return "topFirst";
    case fieldDetailBottomFirst: return "bottomFirst";
    case fieldDetailFirstLineEarly: return "firstLineEarly";
    case fieldDetailFirstLineLate: return "firstLineLate";
    // No known order was given; with a single field there is none to give.
    default: return fields == 1 ? "onlyOneField" : "unknown";
  }
}

char const* aresFormatName(unsigned format) {
  switch (format) {
    case 4: return "1080i";
    case 5: return "1080p";
    case 6: return "720p";
    default: return "??";
  }
}

// "%d" for a whole number, "%d/%d" otherwise.
void fraction(FormatStr& out, char const* label, uint32_t n, uint32_t d, char const* end) {
  if (d == 1)
    out.format("%s=%d%s", label, static_cast<int>(n), end);
  else
    out.format("%s=%d/%d%s", label, static_cast<int>(n), static_cast<int>(d), end);
}

// The position in this table is the sampling frequency index AAC uses, so the order must not
// change.
unsigned const aacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

unsigned aacRateIndex(unsigned rate) {
  for (unsigned i = 0; i < sizeof aacRates / sizeof aacRates[0]; ++i)
    if (aacRates[i] == rate) return i;
  // A rate outside the table is described as 48000, index 3.
  return 3;
}

// Configurations 1 to 6 equal the channel count and 7 means eight channels. Other counts, seven
// included, give 0.
unsigned aacChannelConfig(unsigned channels) {
  if (channels >= 1 && channels <= 6) return channels;
  return channels == 8 ? 7 : 0;
}

}  // namespace qtextatoms_detail

// ---- Qtx::Atom ----

Qtx::Atom::~Atom() {
  // Deleting the first child frees the whole list of children, as its destructor goes on to its
  // siblings.
  delete m_child;
  m_child = nullptr;
  Atom* next = m_sibling;
  m_sibling = nullptr;
  // Each sibling is unlinked before it is deleted, so its destructor finds no list to follow. The
  // recursion is then as deep as the nesting, not as long as the list. It also means that an atom
  // still linked takes its later siblings along when deleted.
  while (next) {
    Atom* after = next->m_sibling;
    next->m_sibling = nullptr;
    delete next;
    next = after;
  }
}

void Qtx::Atom::encodeHeader(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf, getSize());
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_type));
}

void Qtx::Atom::encodeKids(QtAtomBuffer& buf) const {
  for (Atom const* c = m_child; c; c = c->m_sibling) c->encodeSized(buf);
}

void Qtx::Atom::encode(QtAtomBuffer& buf) const {
  if (!m_headerless) encodeHeader(buf);
  encodeKids(buf);
}

// Fills up with zeros to the size the header announced: an atom of 100 bytes whose encode writes
// 60 gets 40 more. Without them the next atom would not start where a reader looks for it.
void Qtx::Atom::encodeSized(QtAtomBuffer& buf) const {
  unsigned start = buf.nOccupied();
  encode(buf);
  unsigned wrote = buf.nOccupied() - start;
  if (wrote < getSize()) qtextatoms_detail::zeros(buf, getSize() - wrote);
}

// Inserts directly behind this atom. The new atom's own sibling link is overwritten, so it must
// come alone.
void Qtx::Atom::appendSibling(Atom* atom) {
  atom->m_parent = m_parent;
  atom->m_sibling = m_sibling;
  m_sibling = atom;
}

Qtx::Atom const* Qtx::Atom::findChild(QtAtomIdType type) const { return const_cast<Atom*>(this)->findChild(type); }

// Searches depth first, beginning with this atom, so an "enda" inside a "wave" is found from the
// root. A headerless atom has no type of its own to match.
Qtx::Atom* Qtx::Atom::findChild(QtAtomIdType type) {
  if (m_type == type && !m_headerless) return this;
  for (Atom* c = m_child; c; c = c->m_sibling)
    if (Atom* found = c->findChild(type)) return found;
  return nullptr;
}

bool Qtx::Atom::decode(QtAtomBuffer& buf) { return decodeKids(buf); }

// For an atom without a header to read the size from, such as the root.
bool Qtx::Atom::decode(QtAtomBuffer& buf, unsigned size) {
  m_size = size;
  return decode(buf);
}

bool Qtx::Atom::decodeKids(QtAtomBuffer& buf) {
  // Containers nest a few levels deep; a list nested deeper is refused, so
  // the recursion stays shallow whatever the bytes say.
  unsigned depth = 0;
  for (Atom const* p = m_parent; p; p = p->m_parent) ++depth;
  if (depth >= maxDepth) return false;
  // buf is a window over this atom's payload, so its fill is the length of the list.
  unsigned remaining = buf.nOccupied();
  while (remaining > 7) {
    // A size of 0 ends the list: what follows is the zero padding a writer
    // leaves after the atoms (this library's, after a reserved atom was
    // filled with less than it held), not an atom.
    unsigned char const* p = buf.ptrData();
    if ((p[0] | p[1] | p[2] | p[3]) == 0) return true;
    Atom* atom = create(buf, remaining, this);
    // Atoms read before the failure stay attached and are freed with this one.
    if (!atom) return false;
    remaining -= atom->getSize();
    appendChild(atom);
  }
  // Leftovers of 1 to 7 bytes cannot hold a header and fail the list; in a nested container that
  // fails the containers around it too.
  return remaining == 0;
}

// Takes ownership and keeps the order of insertion. Only this atom's cached size is dropped, not
// that of its ancestors, so fill a container before attaching it, as setMpeg4DecoderInfo does.
void Qtx::Atom::appendChild(Atom* atom) {
  m_size = 0;
  atom->m_parent = this;
  atom->m_sibling = nullptr;
  if (!m_child) {
    m_child = atom;
    return;
  }
  Atom* last = m_child;
  while (last->m_sibling) last = last->m_sibling;
  last->m_sibling = atom;
}

// Removes every direct child of the same type and puts the new atom at the end, so a replaced atom
// can change its place. The new atom must not be in the list yet, or it would be deleted here.
void Qtx::Atom::replaceChild(Atom* atom) {
  m_size = 0;
  Atom* c = m_child;
  while (c) {
    Atom* next = c->m_sibling;
    if (c->m_type == atom->m_type) {
      // Without this the destructor would delete the siblings behind c as well, next among them.
      c->removeSelf();
      delete c;
    }
    c = next;
  }
  appendChild(atom);
}

void Qtx::Atom::removeSelf() {
  if (m_parent) {
    // Walks the links rather than the atoms, so the first child, held by m_child, needs no special
    // case.
    Atom** link = &m_parent->m_child;
    while (*link && *link != this) link = &(*link)->m_sibling;
    if (*link) *link = m_sibling;
  }
  m_sibling = nullptr;
  m_parent = nullptr;
}

// A stored size of 0 means unknown and is summed from the children: a container with children of
// 12, 51 and 8 bytes comes to 8 + 71 = 79. The result is cached until a child is added or
// replaced.
unsigned Qtx::Atom::getSize() const {
  if (m_size) return m_size;
  unsigned n = m_headerless ? 0 : 8;
  for (Atom const* c = m_child; c; c = c->m_sibling) n += c->getSize();
  m_size = n;
  return n;
}

AutoPtr<char> Qtx::Atom::nameString() const {
  FormatStr text("%s", m_type ? QtIdName(m_type).render() : "pad");
  if (quicktimeDbg.on(qtDbgAllSizes)) text.format(":%db", getSize());
  return text.releaseString();
}

AutoPtr<char> Qtx::Atom::toString() const { return nameString(); }

// Renders an atom with children as parent{first,second}, recursively.
AutoPtr<char> Qtx::Atom::treeString() const {
  FormatStr text;
  text += toString();
  if (m_child) {
    text += "{";
    for (Atom const* c = m_child; c; c = c->m_sibling) {
      if (c != m_child) text += ",";
      text += c->treeString();
    }
    text += "}";
  }
  return text.releaseString();
}

// The root has no name, so a printed tree starts with its brace.
AutoPtr<char> Qtx::Root::toString() const { return AutoPtr<char>(BaseQtAtom::copyString("")); }

// ---- The kinds ----

void Qtx::Format::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_format));
}

// The decoders of fixed kinds refuse a payload too short for their fields. Extra bytes are passed
// over by create, and since the atom keeps its size, encodeSized writes zeros in their place.
bool Qtx::Format::decode(QtAtomBuffer& buf) {
  if (buf.nOccupied() < 4) return false;
  m_format = BaseQtAtom::decodeUint32(buf);
  return true;
}

AutoPtr<char> Qtx::Format::toString() const {
  return FormatStr("%s={%s}", nameString().get(), QtIdName(m_format).render()).releaseString();
}

void Qtx::Endian::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_flag));
}

bool Qtx::Endian::decode(QtAtomBuffer& buf) {
  if (buf.nOccupied() < 2) return false;
  m_flag = BaseQtAtom::decodeUint16(buf);
  return true;
}

AutoPtr<char> Qtx::Endian::toString() const {
  return FormatStr("%s={%s}", nameString().get(), m_flag ? "little" : "big").releaseString();
}

// Its payload is padding: nothing in it is interpreted.
bool Qtx::Terminator::decode(QtAtomBuffer&) { return true; }

void Qtx::Unknown::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  m_payload.encode(buf);
}

// Keeps the payload unread, so atoms of other types survive a rewrite of the block unchanged.
bool Qtx::Unknown::decode(QtAtomBuffer& buf) {
  m_payload.decode(buf, buf.nOccupied());
  return true;
}

AutoPtr<char> Qtx::Unknown::toString() const { return FormatStr("%s=?", nameString().get()).releaseString(); }

void Qtx::FieldInfo::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned char>(m_fields));
  BaseQtAtom::encode(buf, static_cast<unsigned char>(m_detail));
}

bool Qtx::FieldInfo::decode(QtAtomBuffer& buf) {
  if (buf.nOccupied() < 2) return false;
  m_fields = BaseQtAtom::decodeUint8(buf);
  m_detail = BaseQtAtom::decodeUint8(buf);
  return true;
}

AutoPtr<char> Qtx::FieldInfo::toString() const {
  return FormatStr("%s={ fields=%d, detail=%s}", nameString().get(), m_fields,
                   qtextatoms_detail::detailName(m_detail, m_fields))
      .releaseString();
}

void Qtx::ColorInfo::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_paramType));
  for (uint16_t v : {m_primaries, m_transfer, m_matrix}) BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  m_rest.encode(buf);
}

bool Qtx::ColorInfo::decode(QtAtomBuffer& buf) {
  // 4 bytes of type and three 16-bit codes. Whatever follows goes to m_rest and is written back.
  if (buf.nOccupied() < 10) return false;
  m_paramType = BaseQtAtom::decodeUint32(buf);
  m_primaries = BaseQtAtom::decodeUint16(buf);
  m_transfer = BaseQtAtom::decodeUint16(buf);
  m_matrix = BaseQtAtom::decodeUint16(buf);
  m_rest.decode(buf, buf.nOccupied());
  return true;
}

AutoPtr<char> Qtx::ColorInfo::toString() const {
  return FormatStr("%s={ type='%s', primaries=%d, xferFunc=%d, matrix=%d}", nameString().get(),
                   QtIdName(m_paramType).render(), m_primaries, m_transfer, m_matrix)
      .releaseString();
}

void Qtx::PixelAspectRatio::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_h));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_v));
}

bool Qtx::PixelAspectRatio::decode(QtAtomBuffer& buf) {
  if (buf.nOccupied() < 8) return false;
  m_h = BaseQtAtom::decodeUint32(buf);
  m_v = BaseQtAtom::decodeUint32(buf);
  return true;
}

AutoPtr<char> Qtx::PixelAspectRatio::toString() const {
  return FormatStr("%s={hSpacing=%d, vSpacing=%d}", nameString().get(), static_cast<int>(m_h),
                   static_cast<int>(m_v))
      .releaseString();
}

void Qtx::CleanAperture::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  for (uint32_t v : m_v) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
}

bool Qtx::CleanAperture::decode(QtAtomBuffer& buf) {
  // Eight 32-bit words: numerator and denominator of the width, the height, and the horizontal and
  // vertical offsets, in that order.
  if (buf.nOccupied() < 32) return false;
  for (uint32_t& v : m_v) v = BaseQtAtom::decodeUint32(buf);
  return true;
}

AutoPtr<char> Qtx::CleanAperture::toString() const {
  FormatStr text("%s={", nameString().get());
  qtextatoms_detail::fraction(text, "width", m_v[0], m_v[1], ", ");
  qtextatoms_detail::fraction(text, "height", m_v[2], m_v[3], ", ");
  qtextatoms_detail::fraction(text, "horizOff", m_v[4], m_v[5], ", ");
  qtextatoms_detail::fraction(text, "vertOff", m_v[6], m_v[7], "}");
  return text.releaseString();
}

void Qtx::VersionValue::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  // The payload repeats the atom's type before version and value and ends in a zero word.
  for (uint32_t v : {static_cast<uint32_t>(m_type), m_version, m_value, 0u})
    BaseQtAtom::encode(buf, static_cast<unsigned>(v));
}

bool Qtx::VersionValue::decode(QtAtomBuffer& buf) {
  if (buf.nOccupied() < 12) return false;
  // The repeated type is skipped; the atom was already chosen by the type in its header.
  BaseQtAtom::decodeUint32(buf);
  m_version = BaseQtAtom::decodeUint32(buf);
  m_value = BaseQtAtom::decodeUint32(buf);
  return true;
}

AutoPtr<char> Qtx::VersionValue::toString() const {
  return FormatStr("%s={%s=%d}", nameString().get(), m_label, static_cast<int>(m_value)).releaseString();
}

// Writes 8 + 32 + 80 = 120 bytes. The seventh word and the last 80 bytes are written as zeros,
// whatever was read there.
void Qtx::ARES::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf);
  for (uint32_t v : {static_cast<uint32_t>(m_type), m_version, m_cid, m_width, m_height, m_fields, 0u, m_format})
    BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  qtextatoms_detail::zeros(buf, 80);
}

bool Qtx::ARES::decode(QtAtomBuffer& buf) {
  if (buf.nOccupied() < 32) return false;
  BaseQtAtom::decodeUint32(buf);
  m_version = BaseQtAtom::decodeUint32(buf);
  m_cid = BaseQtAtom::decodeUint32(buf);
  m_width = BaseQtAtom::decodeUint32(buf);
  m_height = BaseQtAtom::decodeUint32(buf);
  m_fields = BaseQtAtom::decodeUint32(buf);
  BaseQtAtom::decodeUint32(buf);
  m_format = BaseQtAtom::decodeUint32(buf);
  return true;
}

AutoPtr<char> Qtx::ARES::toString() const {
  return FormatStr("%s={cid=%d, width=%d, height=%d, fields=%d, format=%d (%s?)}", nameString().get(),
                   static_cast<int>(m_cid), static_cast<int>(m_width), static_cast<int>(m_height),
                   static_cast<int>(m_fields), static_cast<int>(m_format), qtextatoms_detail::aresFormatName(m_format))
      .releaseString();
}

// ---- "avcC" ----

unsigned Qtx::AvcDecoderInfo::getAvcSpsPpsLength() const {
  // Each set in m_sets has a length prefix of m_nalLengthSize bytes. With 4-byte prefixes, sets of
  // 25 and 4 bytes take 8 + 29 = 37. While either set is missing the block counts as empty.
  if (!m_spsLength || !m_ppsLength) return 0;
  return 2u * m_nalLengthSize + m_spsLength + m_ppsLength;
}

// Stores one sequence and one picture parameter set, each behind its length, and takes profile,
// compatibility and level from the first. Nothing is changed until all checks have passed, so a
// refused call leaves the previous sets in place.
bool Qtx::AvcDecoderInfo::set(unsigned spsLength, unsigned char const* sps, unsigned ppsLength,
                              unsigned char const* pps) {
  if (spsLength > maxSetSize) {
    errorMsg("Error: sequence parameter set in 'stsd:avcC' is too big (%d bytes, max supported is %d)\n",
             static_cast<int>(spsLength), static_cast<int>(maxSetSize));
    return false;
  }
  if (ppsLength > maxSetSize) {
    errorMsg("Error: picture parameter set in 'stsd:avcC' is too big (%d bytes, max supported is %d)\n",
             static_cast<int>(ppsLength), static_cast<int>(maxSetSize));
    return false;
  }
  // Profile, compatibility and level are the SPS's bytes 1 to 3.
  if (spsLength < 4 || !sps || (ppsLength && !pps)) {
    errorMsg("Error: sequence parameter set in 'stsd:avcC' is too small (%d bytes)\n", static_cast<int>(spsLength));
    return false;
  }
  unsigned nal = m_nalLengthSize;
  if (nal != 1 && nal != 2 && nal != 4) {
    errorMsg("Error: invalid NAL unit length size of %d in 'stsd:avcC' atom\n", static_cast<int>(nal));
    return false;
  }
  memset(m_sets, 0, sizeof m_sets);
  m_numSps = m_numPps = 1;
  m_spsLength = static_cast<uint16_t>(spsLength);
  m_ppsLength = static_cast<uint16_t>(ppsLength);
  unsigned char* p = m_sets;
  // The prefix is big-endian: length 25 with a 4-byte prefix is 00 00 00 19.
  for (unsigned i = 0; i < nal; ++i) *p++ = static_cast<unsigned char>(spsLength >> (8 * (nal - 1 - i)));
  memcpy(p, sps, spsLength);
  p += spsLength;
  for (unsigned i = 0; i < nal; ++i) *p++ = static_cast<unsigned char>(ppsLength >> (8 * (nal - 1 - i)));
  if (ppsLength) memcpy(p, pps, ppsLength);
  m_profile = sps[1];
  m_compat = sps[2];
  m_level = sps[3];
  // 19 is the 8-byte header plus 11 bytes around the sets: six before the first length, two
  // lengths of two bytes, and the picture set count. Sets of 25 and 4 bytes make an atom of 48,
  // plus what follows them.
  m_size = spsLength + ppsLength + 19 + m_after.getSize();
  return true;
}

bool Qtx::AvcDecoderInfo::setHighProfileFields(unsigned chromaFormat, unsigned lumaDepthMinus8,
                                               unsigned chromaDepthMinus8) {
  // The fields go behind the sets, so set must have run first. Bytes already there, from a file or
  // an earlier call, are left alone and the call fails.
  if (!m_spsLength || !m_ppsLength || m_after.getSize()) return false;
  // The unused upper bits are written as ones: chroma format 1 with 8-bit samples gives FD F8 F8
  // 00. The last byte says that no extension sets follow.
  unsigned char const fields[4] = {static_cast<unsigned char>(0xFC | (chromaFormat & 3)),
                                   static_cast<unsigned char>(0xF8 | (lumaDepthMinus8 & 7)),
                                   static_cast<unsigned char>(0xF8 | (chromaDepthMinus8 & 7)), 0};
  m_after.assign(fields, sizeof fields);
  m_size = m_spsLength + m_ppsLength + 19 + m_after.getSize();
  return true;
}

void Qtx::AvcDecoderInfo::encode(QtAtomBuffer& buf) const {
  if (!m_spsLength || !m_ppsLength) {
    // Reserved: an atom of type 0 whose bytes stay zero until it is filled.
    BaseQtAtom::encode(buf, getSize());
    // Type 0 is what create reads back as a Terminator, so a reserved atom looks like padding to a
    // reader. encodeSized supplies its zeros.
    BaseQtAtom::encode(buf, 0u);
    return;
  }
  encodeHeader(buf);
  // The low two bits hold the prefix size less one, so 4 becomes FF; the low five bits of the next
  // byte hold the count, so one set becomes E1.
  for (uint8_t v : {m_version, m_profile, m_compat, m_level, static_cast<uint8_t>((m_nalLengthSize - 1) | 0xFC),
                    static_cast<uint8_t>(m_numSps | 0xE0)})
    BaseQtAtom::encode(buf, static_cast<unsigned char>(v));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_spsLength));
  // The atom gives each set a 16-bit length of its own, so the prefixes kept in m_sets are stepped
  // over here and before the picture set.
  unsigned char const* sps = m_sets + m_nalLengthSize;
  memcpy(buf.ptrEnd(), sps, m_spsLength);
  buf.append(m_spsLength, false);
  BaseQtAtom::encode(buf, static_cast<unsigned char>(m_numPps));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_ppsLength));
  memcpy(buf.ptrEnd(), sps + m_spsLength + m_nalLengthSize, m_ppsLength);
  buf.append(m_ppsLength, false);
  m_after.encode(buf);
}

bool Qtx::AvcDecoderInfo::decode(QtAtomBuffer& buf) {
  // Six single bytes and the 16-bit length of the sequence set.
  if (buf.nOccupied() < 8) return false;
  uint8_t version = BaseQtAtom::decodeUint8(buf);
  uint8_t profile = BaseQtAtom::decodeUint8(buf);
  uint8_t compat = BaseQtAtom::decodeUint8(buf);
  uint8_t level = BaseQtAtom::decodeUint8(buf);
  unsigned nal = (BaseQtAtom::decodeUint8(buf) & 3u) + 1;
  // Stricter than set, which also takes 1 and 2.
  if (nal != 4) {
    errorMsg("Error: NAL unit length size of %d in 'stsd:avcC' atom is not supported\n", static_cast<int>(nal));
    return false;
  }
  if ((BaseQtAtom::decodeUint8(buf) & 0x1Fu) != 1) {
    errorMsg("Error: multiple sequence parameter sets in 'stsd:avcC' atom is not supported\n");
    return false;
  }
  unsigned spsLength = BaseQtAtom::decodeUint16(buf);
  if (spsLength > maxSetSize) {
    errorMsg("Error: sequence parameter set in 'stsd:avcC' is too big (%d bytes, max supported is %d)\n",
             static_cast<int>(spsLength), static_cast<int>(maxSetSize));
    return false;
  }
  // The 3 bytes are the picture set count and the 16-bit length read after the set.
  if (buf.nOccupied() < spsLength + 3) return false;
  unsigned char sps[maxSetSize];
  memcpy(sps, buf.ptrData(), spsLength);
  buf.removeInput(spsLength);
  if (BaseQtAtom::decodeUint8(buf) != 1) {
    errorMsg("Error: multiple picture parameter sets in 'stsd:avcC' atom is not supported\n");
    return false;
  }
  unsigned ppsLength = BaseQtAtom::decodeUint16(buf);
  if (ppsLength > maxSetSize) {
    errorMsg("Error: picture parameter set in 'stsd:avcC' is too big (%d bytes, max supported is %d)\n",
             static_cast<int>(ppsLength), static_cast<int>(maxSetSize));
    return false;
  }
  if (buf.nOccupied() < ppsLength) return false;
  unsigned char pps[maxSetSize];
  memcpy(pps, buf.ptrData(), ppsLength);
  buf.removeInput(ppsLength);
  // Has to be read before set runs, which adds its size to m_size; the prefix size is likewise
  // stored first because set lays out m_sets with it.
  m_after.decode(buf, buf.nOccupied());
  m_version = version;
  m_nalLengthSize = static_cast<uint8_t>(nal);
  if (!set(spsLength, sps, ppsLength, pps)) return false;
  // The header's bytes stand, whatever the SPS says.
  m_profile = profile;
  m_compat = compat;
  m_level = level;
  return true;
}

AutoPtr<char> Qtx::AvcDecoderInfo::toString() const {
  return FormatStr("%s={version=%d, profile=%d, profile_compat=%d, level=%d, nalUnitLengthSize=%d, sps=%db, pps=%db}",
                   nameString().get(), m_version, m_profile, m_compat, m_level, m_nalLengthSize,
                   m_numSps ? m_spsLength : 0, m_numPps ? m_ppsLength : 0)
      .releaseString();
}

// ---- "esds" ----

void Qtx::Mpeg4ElementaryStreamDescriptor::encode(QtAtomBuffer& buf) const {
  // No descriptor yet: written as a type 0 atom that holds the place, as for "avcC".
  if (!m_length) {
    BaseQtAtom::encode(buf, getSize());
    BaseQtAtom::encode(buf, 0u);
    return;
  }
  encodeHeader(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_versionFlags));
  memcpy(buf.ptrEnd(), m_desc, m_length);
  buf.append(m_length, false);
}

bool Qtx::Mpeg4ElementaryStreamDescriptor::decode(QtAtomBuffer& buf) {
  if (buf.nOccupied() < 4) return false;
  m_versionFlags = BaseQtAtom::decodeUint32(buf);
  unsigned n = buf.nOccupied();
  // m_desc is a fixed array, so a longer descriptor is refused before the copy.
  if (n > maxDescriptor) {
    errorMsg("Error: esds atom is too big\n");
    return false;
  }
  memcpy(m_desc, buf.ptrData(), n);
  buf.removeInput(n);
  m_length = n;
  return true;
}

AutoPtr<char> Qtx::Mpeg4ElementaryStreamDescriptor::toString() const {
  return FormatStr("%s={version=%d, esds=%db}", nameString().get(), static_cast<int>(m_versionFlags >> 24),
                   static_cast<int>(m_length))
      .releaseString();
}

void Qtx::Mpeg4ElementaryStreamDescriptor::set(unsigned bitrate, unsigned sampleRate, unsigned channels) {
  // The index goes into four bits spread over two bytes, followed by the channel configuration:
  // 48000 Hz stereo has index 3 and configuration 2, giving 11 90.
  unsigned rate = qtextatoms_detail::aacRateIndex(sampleRate);
  unsigned config = qtextatoms_detail::aacChannelConfig(channels);
  // Each part is a tag, a length in the four-byte form 80 80 80 n, and its content. The lengths
  // nest: 20 = 13 + 7 for the decoder configuration with the specific information inside, and 34 =
  // 3 + 25 + 6 for the whole. Adding a byte means raising the lengths of all parts around it.
  unsigned char const d[39] = {
      0x03, 0x80, 0x80, 0x80, 34, 0, 0, 0,                                   // elementary stream
      0x04, 0x80, 0x80, 0x80, 20, 0x40, 0x15, 0x00, 0x18, 0x00,              // decoder configuration
      static_cast<unsigned char>(bitrate >> 24), static_cast<unsigned char>(bitrate >> 16),
      static_cast<unsigned char>(bitrate >> 8), static_cast<unsigned char>(bitrate),
      static_cast<unsigned char>(bitrate >> 24), static_cast<unsigned char>(bitrate >> 16),
      static_cast<unsigned char>(bitrate >> 8), static_cast<unsigned char>(bitrate),
      0x05, 0x80, 0x80, 0x80, 2,                                             // decoder specific information
      static_cast<unsigned char>(0x10 | (rate >> 1)), static_cast<unsigned char>(((rate & 1) << 7) | (config << 3)),
      0x06, 0x80, 0x80, 0x80, 1, 2,                                          // SL configuration
  };
  memset(m_desc, 0, sizeof m_desc);
  memcpy(m_desc, d, sizeof d);
  m_length = sizeof d;
  // The 8-byte header and 4 bytes of version and flags come before the descriptor: 12 + 39 = 51.
  m_size = 12 + m_length;
}

// ---- The factory ----

Qtx::Atom* Qtx::create(QtAtomBuffer& buf, unsigned remaining) { return create(buf, remaining, nullptr); }

// Reads one atom and moves buf past it. Null means that no valid atom starts here or that its
// payload was refused; on success the caller owns the atom and has to attach it.
Qtx::Atom* Qtx::create(QtAtomBuffer& buf, unsigned remaining, Atom* parent) {
  if (remaining <= 7 || buf.nOccupied() < 8) return nullptr;
  unsigned char const* p = buf.ptrData();
  unsigned size = (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
  QtAtomIdType type = (unsigned(p[4]) << 24) | (unsigned(p[5]) << 16) | (unsigned(p[6]) << 8) | p[7];
  // An atom smaller than its own header, or beyond the list, ends the list.
  if (size > remaining || size > buf.nOccupied() || size < 8) return nullptr;
  Atom* atom;
  switch (type) {
    case 0: atom = new Terminator(size); break;
    case qtFourCC("wave"): atom = new Wave(size); break;
    case qtFourCC("frma"): atom = new Format(); break;
    case qtFourCC("enda"): atom = new Endian(); break;
    case qtFourCC("fiel"): atom = new FieldInfo(); break;
    case qtFourCC("colr"): atom = new ColorInfo(); break;
    case qtFourCC("pasp"): atom = new PixelAspectRatio(); break;
    case qtFourCC("clap"): atom = new CleanAperture(); break;
    case qtFourCC("ACLR"): atom = new ACLR(); break;
    case qtFourCC("APRG"): atom = new APRG(); break;
    case qtFourCC("ARES"): atom = new ARES(); break;
    case qtFourCC("avcC"): atom = new AvcDecoderInfo(); break;
    case qtFourCC("esds"): atom = new Mpeg4ElementaryStreamDescriptor(); break;
    default: atom = new Unknown(size, type); break;
  }
  atom->setSize(size);
  // Set before decoding, because decodeKids counts the parents to limit the nesting.
  atom->setParent(parent);
  buf.removeInput(8);
  qtextatoms_detail::Window window(buf, size - 8);
  bool ok = atom->decode(window.view);
  // The next atom starts where this one's header says, whatever its decoder
  // took.
  buf.removeInput(size - 8);
  if (!ok) {
    // Not yet in the parent's list, so nobody else would free it; children already read go with
    // it.
    delete atom;
    return nullptr;
  }
  // Containers that grew their size from their children keep the header's.
  if (atom->getSize() != size && atom->getType() != qtFourCC("avcC") && atom->getType() != qtFourCC("esds"))
    atom->setSize(size);
  return atom;
}

// ---- Qtx ----

bool Qtx::decode(QtAtomBuffer& buf, unsigned size) {
  if (size > buf.nOccupied()) size = buf.nOccupied();
  // The bytes are kept beside the tree. If decoding fails they are still complete, while the tree
  // holds the atoms before the fault.
  m_raw.decode(buf, size);
  delete m_root.getChild();
  m_root.setChild(nullptr);
  if (!size) return true;
  // The view wants a non-const pointer but is only read from.
  QtAtomBuffer view(const_cast<unsigned char*>(m_raw.getData()), size, QtAtomBuffer::Full);
  return m_root.decode(view, size);
}

bool Qtx::isLittleEndian(bool byDefault) const {
  Atom const* a = m_root.findChild(qtFourCC("enda"));
  return a ? a->isLittleEndian() : byDefault;
}

unsigned Qtx::getNumFields(unsigned char byDefault) const {
  // "fiel" wins over "ARES" when both are present.
  if (Atom const* a = m_root.findChild(qtFourCC("fiel"))) return a->getNumFields();
  if (Atom const* a = m_root.findChild(qtFourCC("ARES"))) return a->getNumFields();
  return byDefault;
}

// Bytes of the block that no top-level atom covers: a block of 100 with atoms of 88 has 12. Nested
// atoms are already counted in their containers. The subtraction is signed, so a larger tree gives
// a negative number instead of wrapping.
int Qtx::getPaddingSize() const {
  unsigned tree = 0;
  for (Atom const* c = m_root.getChild(); c; c = c->getSibling()) tree += c->getSize();
  return static_cast<int>(m_raw.getSize()) - static_cast<int>(tree);
}

// Writes the tree back into m_raw. An atom changed in place does not clear the root's cached size,
// so when setAvcSpsPps fills a reserved atom with less than it held, the block keeps its length
// and the rest becomes zeros. Larger content makes the block grow.
void Qtx::reencode() {
  unsigned content = 0;
  for (Atom const* c = m_root.getChild(); c; c = c->getSibling()) content += c->getSize();
  unsigned block = m_root.getSize();
  if (content > block) {
    m_root.setSize(content);
    block = content;
  }
  QtAtomBuffer out(block + 8);
  m_root.encodeKids(out);
  if (out.nOccupied() < block) qtextatoms_detail::zeros(out, block - out.nOccupied());
  m_raw.assign(out.ptrData(), block);
}

// Takes ownership of atom and keeps tree and bytes in step; the setters below go through here or
// call reencode themselves.
void Qtx::writeAtom(Atom* atom) {
  m_root.replaceChild(atom);
  reencode();
}

void Qtx::setFieldInfo(unsigned char fields, FieldDetail detail) { writeAtom(new FieldInfo(fields, detail)); }

void Qtx::setColorInfo(QtAtomIdType type, ColorPrimaries p, ColorTransferFunction t, ColorMatrix m) {
  writeAtom(new ColorInfo(type, p, t, m));
}

void Qtx::setPixelAspectInfo(unsigned h, unsigned v) { writeAtom(new PixelAspectRatio(h, v)); }

void Qtx::setCleanAptInfo(unsigned widthN, unsigned widthD, unsigned heightN, unsigned heightD) {
  // Both offsets are zero, written as 0/1 so that the denominators stay valid.
  writeAtom(new CleanAperture(widthN, widthD, heightN, heightD, 0, 1, 0, 1));
}

void Qtx::setACLR(unsigned version, unsigned value) { writeAtom(new ACLR(version, value)); }

void Qtx::setAPRG(unsigned version, unsigned value) { writeAtom(new APRG(version, value)); }

void Qtx::setARES(unsigned version, unsigned cid, unsigned width, unsigned height, unsigned fields, unsigned format) {
  writeAtom(new ARES(version, cid, width, height, fields, format));
}

// Puts an empty atom in place to reserve its bytes; setAvcSpsPps fills it later and fails when
// there is none.
void Qtx::setAvcDecoderInfo() { writeAtom(new AvcDecoderInfo()); }

bool Qtx::setAvcSpsPps(unsigned spsLength, unsigned char const* sps, unsigned ppsLength, unsigned char const* pps) {
  // In the tree a reserved atom has its real type, though it is encoded as type 0. After the block
  // has been read back it is a Terminator, and this search no longer finds it.
  auto* avc = static_cast<AvcDecoderInfo*>(m_root.findChild(qtFourCC("avcC")));
  if (!avc) return false;
  bool ok = avc->set(spsLength, sps, ppsLength, pps);
  reencode();
  return ok;
}

bool Qtx::setAvcHighProfileFields(unsigned chromaFormat, unsigned lumaDepthMinus8, unsigned chromaDepthMinus8) {
  auto* avc = static_cast<AvcDecoderInfo*>(m_root.findChild(qtFourCC("avcC")));
  if (!avc || !avc->setHighProfileFields(chromaFormat, lumaDepthMinus8, chromaDepthMinus8)) return false;
  reencode();
  return true;
}

// Builds the wave completely before writeAtom attaches it, so its size is right when the block is
// encoded: 8 + 12 + 51 + 8 = 79 bytes.
void Qtx::setMpeg4DecoderInfo(unsigned bitrate, unsigned sampleRate, unsigned channels) {
  Wave* wave = new Wave();
  wave->appendChild(new Format(qtFourCC("mp4a")));
  auto* esds = new Mpeg4ElementaryStreamDescriptor();
  esds->set(bitrate, sampleRate, channels);
  wave->appendChild(esds);
  wave->appendChild(new Terminator(8));
  writeAtom(wave);
}

void Qtx::setLittleEndian() {
  Wave* wave = new Wave();
  wave->appendChild(new Format(qtFourCC("in24")));
  wave->appendChild(new Endian());
  // Attached without encoding, since writeAtom encodes both new atoms at once. The Terminator here
  // stands beside the wave, not inside it as in setMpeg4DecoderInfo.
  m_root.replaceChild(wave);
  writeAtom(new Terminator(8));
}

// ---- Readers ----

QtFraction Qtx::getAspectRatio() const {
  // Needs both "clap" and "pasp"; a missing one reads as 0 and the result is 0/1. A 1440 by 1080
  // aperture with 4:3 pixels gives 5760 over 3240, which is 16:9.
  double num = getCleanAptWidth() * getPixelAspectRatioHSpacing();
  double den = getCleanAptHeight() * getPixelAspectRatioVSpacing();
  uint32_t d = static_cast<uint32_t>(den);
  if (!d) return QtFraction(0, 1, QtFraction::DontReduce);
  return QtFraction(static_cast<uint32_t>(num), d);
}

unsigned Qtx::getAvcSpsPpsLength() const {
  Atom const* a = m_root.findChild(qtFourCC("avcC"));
  return a ? a->getAvcSpsPpsLength() : 0;
}

unsigned char const* Qtx::getAvcSpsPps() const {
  Atom const* a = m_root.findChild(qtFourCC("avcC"));
  return a ? a->getAvcSpsPps() : nullptr;
}

unsigned Qtx::getAvcNalUnitLengthSize() const {
  Atom const* a = m_root.findChild(qtFourCC("avcC"));
  return a ? a->getAvcNalUnitLengthSize() : 0;
}

double Qtx::getCleanAptWidth() const {
  // The cast relies on create and the setter making nothing but a CleanAperture for this type; the
  // "pasp" readers rely on the same.
  auto const* a = static_cast<CleanAperture const*>(m_root.findChild(qtFourCC("clap")));
  return a ? a->getAptWidth() : 0.0;
}

double Qtx::getCleanAptHeight() const {
  auto const* a = static_cast<CleanAperture const*>(m_root.findChild(qtFourCC("clap")));
  return a ? a->getAptHeight() : 0.0;
}

unsigned Qtx::getDnxHDCompressionID() const {
  // For this and the next two readers 0 means that there is no "ARES" atom.
  Atom const* a = m_root.findChild(qtFourCC("ARES"));
  return a ? a->getDnxHDCompressionID() : 0;
}

unsigned Qtx::getEncodedWidth() const {
  Atom const* a = m_root.findChild(qtFourCC("ARES"));
  return a ? a->getEncodedWidth() : 0;
}

unsigned Qtx::getEncodedHeight() const {
  Atom const* a = m_root.findChild(qtFourCC("ARES"));
  return a ? a->getEncodedHeight() : 0;
}

unsigned Qtx::getPixelAspectRatioHSpacing() const {
  auto const* a = static_cast<PixelAspectRatio const*>(m_root.findChild(qtFourCC("pasp")));
  return a ? a->getHSpacing() : 0;
}

unsigned Qtx::getPixelAspectRatioVSpacing() const {
  auto const* a = static_cast<PixelAspectRatio const*>(m_root.findChild(qtFourCC("pasp")));
  return a ? a->getVSpacing() : 0;
}
