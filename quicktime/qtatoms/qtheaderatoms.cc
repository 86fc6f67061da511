// The fixed-layout atoms: movie, track and media headers, the handler and
// the media information headers.
#include "quicktime/qtatoms/qtheaderatoms.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtidname.h"

namespace qtheaderatoms_detail {

// A duration as hours, minutes, seconds and the rest in time-scale units.
AutoPtr<char> durationText(unsigned long long duration, unsigned scale) {
  // A scale of 0 would divide by zero, so the duration is then read as whole seconds.
  if (!scale) scale = 1;
  unsigned long long s = duration / scale;
  // A duration of 100000 at scale 600 is 166 seconds with 400 units left over, shown as
  // 00:02:46+400.
  return FormatStr("%02llu:%02llu:%02llu+%llu", s / 3600, s / 60 % 60, s % 60, duration % scale).releaseString();
}

// Used as the width of an empty "%*s", so continuation lines are indented two spaces per
// generation and two more.
int indentOf(BaseQtAtom const* atom) { return static_cast<int>(atom->numGeneration() * 2 + 2); }

}  // namespace qtheaderatoms_detail

using qtheaderatoms_detail::durationText;
using qtheaderatoms_detail::indentOf;

// ---- Shared parts ----

void QtAtomFixed::keepTail(QtAtomBuffer& buf) {
  // The tail is limited both by what the atom still has and by what the buffer holds, so neither a
  // neighbouring atom's bytes nor bytes that were not read are taken. encodeTail() puts it back
  // behind the known fields.
  unsigned long long n = bytesLeft(buf);
  if (n > buf.nOccupied()) n = buf.nOccupied();
  m_tail.decode(buf, static_cast<unsigned>(n));
}

// Looks at the version byte right behind the header without consuming it, so decode() still finds
// it in the buffer. An atom with nothing behind its header is refused.
bool QtAtomVersioned::fitsAtom(QtAtomBuffer const& buf) const {
  if (buf.nOccupied() <= getHeaderSize() || getSize() <= getHeaderSize()) return false;
  unsigned version = buf.ptrData()[getHeaderSize()];
  // Another layout than the two known ones is kept as read.
  if (version > 1) return false;
  // The version is stored before getFixedSize() is asked, because version 1 has wider time and
  // duration fields than version 0.
  const_cast<QtAtomVersioned*>(this)->m_vf.version = static_cast<uint8_t>(version);
  return getSize() >= getFixedSize();
}

// Relies on m_vf having been decoded already, as the version there decides between 8 and 4 bytes.
// Reading a wide field earlier could put the following fields out of step.
unsigned long long QtAtomVersioned::decodeWide(QtAtomBuffer& buf) const {
  return m_vf.version == 1 ? decodeUint64(buf) : decodeUint32(buf);
}

// Mirrors decodeWide(). In the narrow layout a large value is clamped and does not wrap:
// 0x100000005 goes out as 0xFFFFFFFF, not as 5.
void QtAtomVersioned::encodeWide(QtAtomBuffer& buf, unsigned long long v) const {
  if (m_vf.version == 1)
    encode(buf, v);
  else
    encode(buf, static_cast<unsigned>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v));
}

// Clamps in the same way as encodeWide(), and logs the loss if the atom-errors debug bit is on.
unsigned QtAtomVersioned::narrow(unsigned long long v, char const* what) const {
  if (v <= 0xFFFFFFFFull) return static_cast<unsigned>(v);
  if (quicktimeDbg.on(qtDbgAtomErrors)) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s: %s %llu does not fit 32 bits; %u is used\n", path.get(), what, v, 0xFFFFFFFFu);
  }
  return 0xFFFFFFFFu;
}

// ---- Movie header ----

QtAtomMvhd::QtAtomMvhd(BaseQtAtom const* parent, unsigned timeScale)
    : QtAtomVersioned(qtFourCC("mvhd"), parent, 108), m_timeScale(timeScale ? timeScale : 600) {}

// The reads follow the file layout, so their order and widths must match encode(). In version 0
// the fields add up to the 108 bytes given to the constructor, counting the 8-byte header.
bool QtAtomMvhd::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_createTime = decodeWide(buf);
  m_modTime = decodeWide(buf);
  m_timeScale = decodeUint32(buf);
  m_duration = decodeWide(buf);
  m_rate = decodeUint32(buf);
  m_volume = decodeUint16(buf);
  m_reserved.decode(buf);
  m_matrix.decode(buf);
  m_previewTime = decodeUint32(buf);
  m_previewDuration = decodeUint32(buf);
  m_posterTime = decodeUint32(buf);
  m_selectionTime = decodeUint32(buf);
  m_selectionDuration = decodeUint32(buf);
  m_currentTime = decodeUint32(buf);
  m_nextTrackId = decodeUint32(buf);
  // The result is dropped on purpose: the call serves to log an oversized duration, while
  // m_duration keeps its full value.
  narrow(m_duration, "duration");
  return ok;
}

bool QtAtomMvhd::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  encodeWide(buf, m_createTime);
  encodeWide(buf, m_modTime);
  // The base class must be named here, since this class's own encode() hides the base overloads.
  // The cast picks the overload, and with it the number of bytes written.
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_timeScale));
  encodeWide(buf, m_duration);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_rate));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_volume));
  m_reserved.encode(buf);
  m_matrix.encode(buf);
  // The list is in file order and must stay the same as the last seven reads in decode().
  for (uint32_t v : {m_previewTime, m_previewDuration, m_posterTime, m_selectionTime, m_selectionDuration,
                     m_currentTime, m_nextTrackId})
    BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  // Bytes past the fields that are not child atoms stay in the file.
  return getChild() != nullptr || getSize() <= getFixedSize();
}

// Both times get the same value. When they already have it, write() is not called, so the atom is
// not marked for writing without need.
void QtAtomMvhd::setTime(long long us) const {
  unsigned m = toMacTime(us);
  if (m_createTime == m && m_modTime == m) return;
  QtAtomMvhd* me = write();
  me->m_createTime = me->m_modTime = m;
}

void QtAtomMvhd::set(unsigned duration, unsigned selectionTime, unsigned selectionDuration) const {
  // A new duration must reach the file: a header written without it tells
  // readers the length of the movie as it was at an earlier write.
  if (duration != m_duration) write()->m_duration = duration;
  // The selection is checked apart from the duration, so an unchanged call leaves the atom
  // unmarked.
  if (selectionTime != m_selectionTime || selectionDuration != m_selectionDuration) {
    QtAtomMvhd* me = write();
    me->m_selectionTime = selectionTime;
    me->m_selectionDuration = selectionDuration;
  }
}

// Hands out the current number and stores the next one: with 3 stored, the caller gets 3 and the
// file later says 4. Going through write() makes the new counter reach the file, so the number is
// not given out again.
unsigned QtAtomMvhd::allocTrackId() const {
  QtAtomMvhd* me = write();
  return me->m_nextTrackId++;
}

void QtAtomMvhd::show() const {
  AutoPtr<char> text = toString(m_vf);
  AutoPtr<char> len = durationText(m_duration, m_timeScale);
  int in = indentOf(this);
  infoMsg("%s,%dhz,len=%d(movie)=%s,next trak=%d\n", text.get(), m_timeScale, getDuration(), len.get(),
          m_nextTrackId);
  if (!quicktimeDbg.on(qtDbgNoDates))
    infoMsg("%*scre=0x%x,mod=0x%x,cur=0x%x\n", in, "", unsigned(m_createTime), unsigned(m_modTime), m_currentTime);
  // Preview and selection times count in the movie's time scale, so they are converted with the
  // same scale as the duration.
  AutoPtr<char> ps = durationText(m_previewTime, m_timeScale), pl = durationText(m_previewDuration, m_timeScale);
  infoMsg("%*spreview: start=%s(%d:movie),len=%s(%d:movie)\n", in, "", ps.get(), m_previewTime, pl.get(),
          m_previewDuration);
  AutoPtr<char> ss = durationText(m_selectionTime, m_timeScale), sl = durationText(m_selectionDuration, m_timeScale);
  infoMsg("%*sselection: start=%s(%d:movie),len=%s(%d:movie)\n", in, "", ss.get(), m_selectionTime, sl.get(),
          m_selectionDuration);
}

// ---- Track header ----

QtAtomTrakHdr::QtAtomTrakHdr(BaseQtAtom const* parent)
    : QtAtomVersioned(qtFourCC("tkhd"), parent, 92, enabled | inMovie | inPreview | inPoster) {}

// Reads the fields in the order encode() writes them. In version 0 they fill the 92 bytes given to
// the constructor, header included.
bool QtAtomTrakHdr::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_createTime = decodeWide(buf);
  m_modTime = decodeWide(buf);
  m_trackId = decodeUint32(buf);
  m_reserved1 = decodeUint32(buf);
  m_duration = decodeWide(buf);
  m_reserved2.decode(buf);
  m_layer = decodeUint16(buf);
  m_alternate = decodeUint16(buf);
  m_volume = decodeUint16(buf);
  m_reserved3 = decodeUint16(buf);
  m_matrix.decode(buf);
  // The file holds 16.16 fixed-point numbers, of which the whole part is kept: 0x07800000 becomes
  // 1920. encode() shifts it back up with a zero fraction.
  m_width = decodeUint32(buf) >> 16;
  m_height = decodeUint32(buf) >> 16;
  // When the atom is large enough for child atoms, the bytes behind the fields are left in the
  // buffer for them. Otherwise they are kept as an opaque tail.
  if (!sizeAllowsForChildren()) keepTail(buf);
  narrow(m_duration, "duration");
  return ok;
}

bool QtAtomTrakHdr::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  encodeWide(buf, m_createTime);
  encodeWide(buf, m_modTime);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_trackId));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_reserved1));
  encodeWide(buf, m_duration);
  m_reserved2.encode(buf);
  for (uint16_t v : {m_layer, m_alternate, m_volume, m_reserved3})
    BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  m_matrix.encode(buf);
  // The shift restores the 16.16 form that decode() took apart, so 1920 is written as 0x07800000.
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_width << 16));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_height << 16));
  encodeTail(buf);
  return true;
}

// Size and volume are compared together, and one difference is enough to mark the atom. The volume
// is stored in 16 bits.
void QtAtomTrakHdr::setSize(unsigned width, unsigned height, unsigned volume) const {
  if (width == m_width && height == m_height && volume == m_volume) return;
  QtAtomTrakHdr* me = write();
  me->m_width = width;
  me->m_height = height;
  me->m_volume = static_cast<uint16_t>(volume);
}

// The duration counts in the movie's time scale, not the media's, as show() also assumes.
void QtAtomTrakHdr::setDuration(unsigned duration) const {
  if (duration != m_duration) write()->m_duration = duration;
}

// The number comes from the movie header found above this atom, whose counter advances with it, so
// both atoms are marked for writing. Without a movie header the result is 0 and the atom keeps its
// old number.
unsigned QtAtomTrakHdr::allocTrackId() const {
  auto const* mvhd = dynamic_cast<QtAtomMvhd const*>(findAbove(qtFourCC("mvhd"), 0));
  if (!mvhd) return 0;
  QtAtomTrakHdr* me = write();
  me->m_trackId = mvhd->allocTrackId();
  return me->m_trackId;
}

// Takes over times and duration alone. Track number, layer, volume and picture size remain this
// track's own.
void QtAtomTrakHdr::updateFrom(QtAtomTrakHdr const& other) const {
  QtAtomTrakHdr* me = write();
  me->m_createTime = other.m_createTime;
  me->m_modTime = other.m_modTime;
  me->m_duration = other.m_duration;
}

void QtAtomTrakHdr::setTimeNow() const {
  QtAtomTrakHdr* me = write();
  // The clock is read once for both fields, so creation and modification time cannot differ by a
  // tick.
  me->m_createTime = me->m_modTime = getMacTimeNow();
}

void QtAtomTrakHdr::show() const {
  AutoPtr<char> text = toString(m_vf);
  int in = indentOf(this);
  infoMsg("%s,trak%d,layer=%d,\n", text.get(), m_trackId, m_layer);
  FormatStr flags(m_vf.flags & enabled ? "enabled" : "disabled");
  if (m_vf.flags & inMovie) flags.cat(",movie");
  if (m_vf.flags & inPreview) flags.cat(",preview");
  if (m_vf.flags & inPoster) flags.cat(",poster");
  // The track header has no time scale of its own, so the movie's is looked up to turn the
  // duration into a clock time.
  AutoPtr<char> len = durationText(m_duration, getMovieTimeScale());
  infoMsg("%*slen=%s(%d:movie),%dx%d, %s\n", in, "", len.get(), getDuration(), m_width, m_height, flags.get());
  if (!quicktimeDbg.on(qtDbgNoDates))
    infoMsg("%*scre=0x%x,mod=0x%x\n", in, "", unsigned(m_createTime), unsigned(m_modTime));
}

// ---- Media header ----

QtAtomMediaHdr::QtAtomMediaHdr(BaseQtAtom const* parent) : QtAtomVersioned(qtFourCC("mdhd"), parent, 32) {}

// In version 0 the fields take 32 bytes with the header, as the constructor states. Bytes beyond
// them are kept as a tail and written back by encode().
bool QtAtomMediaHdr::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_createTime = decodeWide(buf);
  m_modTime = decodeWide(buf);
  m_timeScale = decodeUint32(buf);
  m_duration = decodeWide(buf);
  m_language = decodeUint16(buf);
  m_quality = decodeUint16(buf);
  keepTail(buf);
  narrow(m_duration, "duration");
  return ok;
}

bool QtAtomMediaHdr::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  encodeWide(buf, m_createTime);
  encodeWide(buf, m_modTime);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_timeScale));
  encodeWide(buf, m_duration);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_language));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_quality));
  encodeTail(buf);
  return true;
}

// The duration counts in units of timeScale and is not converted here, so the caller must pass two
// values that belong together. Each field is written just when it differs.
void QtAtomMediaHdr::set(unsigned duration, unsigned timeScale) const {
  if (duration != m_duration) write()->m_duration = duration;
  if (timeScale != m_timeScale) write()->m_timeScale = timeScale;
}

// This atom's version stays as it is. If it is not 1, a larger value copied from a version 1
// header is clamped when encodeWide() writes it.
void QtAtomMediaHdr::updateFrom(QtAtomMediaHdr const& other) const {
  QtAtomMediaHdr* me = write();
  me->m_createTime = other.m_createTime;
  me->m_timeScale = other.m_timeScale;
  me->m_duration = other.m_duration;
  me->m_language = other.m_language;
  me->m_quality = other.m_quality;
}

void QtAtomMediaHdr::setTimeNow() const {
  QtAtomMediaHdr* me = write();
  me->m_createTime = me->m_modTime = getMacTimeNow();
}

void QtAtomMediaHdr::show() const {
  AutoPtr<char> text = toString(m_vf);
  AutoPtr<char> len = durationText(m_duration, m_timeScale);
  infoMsg("%s,%dhz,len=%d=%s,lang=%d,q=%d\n", text.get(), m_timeScale, getDuration(), len.get(), m_language,
          m_quality);
}

// ---- Handler ----

namespace qtheaderatoms_detail {
// Pairs a handler subtype with the name that a newly made handler of that subtype receives. Other
// subtypes start without a default name.
struct DefaultName {
  QtAtomIdType subtype;
  char const* name;
};
DefaultName const defaultNames[] = {
    {qtFourCC("alis"), "Apple Alias Data Handler"},
    {qtFourCC("soun"), "Apple Sound Media Handler"},
    {qtFourCC("tmcd"), "Time Code Media Handler"},
    {qtFourCC("vide"), "Apple Video Media Handler"},
};
}  // namespace qtheaderatoms_detail

// The 33 bytes are the 8-byte header, version and flags, five 4-byte fields and one byte for the
// length of the name.
QtAtomHandler::QtAtomHandler(BaseQtAtom const* parent, QtAtomIdType type, QtAtomIdType subtype)
    : QtAtomFixed(qtFourCC("hdlr"), parent, 33), m_type(type), m_subtype(subtype) {
  for (auto const& d : qtheaderatoms_detail::defaultNames)
    if (d.subtype == subtype) {
      setName(d.name);
      // The name is variable in length, so the size worked out before it was set has to be
      // computed again.
      resetSize();
    }
}

// The handler owns the name, which decode() allocates with new[], so it has to be released with
// delete[].
QtAtomHandler::~QtAtomHandler() { delete[] m_name; }

// Keeps the name twice: as text for show(), and as the raw bytes that encode() returns to the file
// until setName() is called.
bool QtAtomHandler::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_type = decodeUint32(buf);
  m_subtype = decodeUint32(buf);
  m_manufacturer = decodeUint32(buf);
  m_flags = decodeUint32(buf);
  m_flagsMask = decodeUint32(buf);
  // The name takes the rest of the atom, but no more than the buffer holds. With n at 0 there is
  // no name and m_name stays null.
  unsigned long long left = bytesLeft(buf);
  unsigned n = static_cast<unsigned>(left < buf.nOccupied() ? left : buf.nOccupied());
  unsigned char const* p = buf.ptrData();
  // An earlier name is freed first, because the constructor or a previous decode() may have set
  // one.
  delete[] m_name;
  m_name = nullptr;
  if (n) {
    unsigned length;
    unsigned char const* text;
    // Names come either with a leading length byte or ended by a zero, and the first byte decides.
    // In six bytes starting with 5 it is a length, as 5 < 6. In the six bytes of "Video" and its
    // zero, 'V' is 86 and too large for a length, so the text starts at once.
    if (p[0] < n) {
      length = p[0];
      text = p + 1;
    } else {
      // A name without a length byte ends at its zero or at the end of the n bytes, whichever
      // comes first.
      text = p;
      length = 0;
      while (length < n && text[length]) ++length;
    }
    // The extra byte is for the terminator, which a counted name does not have in the file.
    m_name = new char[length + 1];
    memcpy(m_name, text, length);
    m_name[length] = 0;
  }
  // The name bytes as read go back unchanged until the name is set.
  m_nameBytes.decode(buf, n);
  m_nameAsRead = true;
  return ok;
}

// Must make the same choice as encode(), or the computed atom size and the bytes written would
// disagree.
unsigned long long QtAtomHandler::getVariableSize() const {
  if (m_nameAsRead) return m_nameBytes.getSize();
  return getEncodeSize(m_name);
}

bool QtAtomHandler::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  for (uint32_t v : {m_type, m_subtype, m_manufacturer, m_flags, m_flagsMask})
    BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  // Raw bytes keep the form in which the name was read, counted or zero-ended, with anything that
  // followed the text.
  if (m_nameAsRead)
    m_nameBytes.encode(buf);
  else
    BaseQtAtom::encode(buf, m_name);
  return true;
}

void QtAtomHandler::setName(char const* name) const {
  QtAtomHandler* me = write();
  copyString(me->m_name, name);
  // The length has to fit the single byte that decode() reads it from, so a longer name is cut to
  // 255 characters.
  if (strlen(me->m_name) > 255) me->m_name[255] = 0;
  // From here on the raw bytes are out of date, and size and encoding both follow m_name.
  me->m_nameAsRead = false;
}

void QtAtomHandler::setType(QtAtomIdType type) const {
  if (type != m_type) write()->m_type = type;
}

// An unchanged subtype returns early and leaves the name alone, even if the one passed differs.
void QtAtomHandler::setSubType(QtAtomIdType subtype, char const* name) const {
  if (subtype == m_subtype) return;
  write()->m_subtype = subtype;
  setName(name);
}

void QtAtomHandler::show() const {
  AutoPtr<char> text = toString(m_vf);
  QtIdName type(m_type), subtype(m_subtype);
  infoMsg("%s,type=%s.%s,%s\n", text.get(), type.render(), subtype.render(), m_name ? m_name : "");
}

// ---- Media information headers ----

QtAtomVideoInf::QtAtomVideoInf(BaseQtAtom const* parent) : QtAtomFixed(qtFourCC("vmhd"), parent, 20, 1) {}

// Version and flags, the mode and the three colour values make up the 20 bytes with the header.
// Later bytes go to the tail.
bool QtAtomVideoInf::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_mode = decodeUint16(buf);
  m_opcolor.decode(buf);
  keepTail(buf);
  return ok;
}

bool QtAtomVideoInf::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_mode));
  m_opcolor.encode(buf);
  encodeTail(buf);
  return true;
}

void QtAtomVideoInf::show() const {
  AutoPtr<char> text = toString(m_vf);
  // The word "lean" appears when flag bit 0 is clear. The constructor sets that bit for new atoms.
  infoMsg("%s,%smode%d,rgb=0x%x/%x/%x\n", text.get(), m_vf.flags & 1 ? "" : "lean,", m_mode, m_opcolor.red,
          m_opcolor.green, m_opcolor.blue);
}

QtAtomSoundInf::QtAtomSoundInf(BaseQtAtom const* parent) : QtAtomFixed(qtFourCC("smhd"), parent, 16) {}

// The second 16-bit field has no use here, but it is kept so that encode() returns the value read.
bool QtAtomSoundInf::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_balance = decodeUint16(buf);
  m_reserved = decodeUint16(buf);
  keepTail(buf);
  return ok;
}

bool QtAtomSoundInf::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_balance));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_reserved));
  encodeTail(buf);
  return true;
}

void QtAtomSoundInf::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s,balance=0x%x\n", text.get(), m_balance);
}

QtAtomBaseInf::QtAtomBaseInf(BaseQtAtom const* parent) : QtAtomFixed(qtFourCC("gmin"), parent, 24) {}

// Combines the fields of the video and sound headers: mode and colour first, then balance and a
// reserved value, 24 bytes with the header.
bool QtAtomBaseInf::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_mode = decodeUint16(buf);
  m_opcolor.decode(buf);
  m_balance = decodeUint16(buf);
  m_reserved = decodeUint16(buf);
  keepTail(buf);
  return ok;
}

bool QtAtomBaseInf::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_mode));
  m_opcolor.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_balance));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_reserved));
  encodeTail(buf);
  return true;
}

void QtAtomBaseInf::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s,mode%d,rgb=0x%x/%x/%x,bal=0x%x\n", text.get(), m_mode, m_opcolor.red, m_opcolor.green,
          m_opcolor.blue, m_balance);
}

QtAtomTimecodeInf::QtAtomTimecodeInf(BaseQtAtom const* parent) : QtAtomFixed(qtFourCC("tcmi"), parent, 33) {}

bool QtAtomTimecodeInf::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_font = decodeUint16(buf);
  m_face = decodeUint16(buf);
  m_textSize = decodeUint16(buf);
  m_fg.decode(buf);
  m_bg.decode(buf);
  m_kept = decodeUint16(buf);
  // Noted before the name is read, so that an atom that ended before its font name is written back
  // without one and keeps its size.
  m_hasFontName = bytesLeft(buf) > 0;
  m_fontName.decode(buf, bytesLeft(buf));
  // The tail starts where the font name ended, so the name has to be decoded first.
  keepTail(buf);
  return ok;
}

bool QtAtomTimecodeInf::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  for (uint16_t v : {m_font, m_face, m_textSize}) BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  m_fg.encode(buf);
  m_bg.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_kept));
  if (m_hasFontName) m_fontName.encode(buf);
  encodeTail(buf);
  return true;
}

// The name is changed directly and not through write(), so the size is recomputed and the atom
// marked dirty by hand. resetSize() has to come after the new name is in place.
void QtAtomTimecodeInf::setFontName(char const* name) const {
  auto* w = const_cast<QtAtomTimecodeInf*>(this);
  w->m_fontName.set(name, 0);
  w->m_hasFontName = true;
  resetSize();
  dirty();
}

void QtAtomTimecodeInf::show() const {
  AutoPtr<char> text = toString(m_vf);
  AutoPtr<char> name = m_fontName.toString(), fg = m_fg.toString("fg"), bg = m_bg.toString("bg");
  infoMsg("%s,f=%d/0x%x/%dpt,\n%*s%s,%s,%s\n", text.get(), m_font, m_face, m_textSize, indentOf(this), "",
          name.get(), fg.get(), bg.get());
}

QtAtomHintMediaHdr::QtAtomHintMediaHdr(BaseQtAtom const* parent) : QtAtomFixed(qtFourCC("hmhd"), parent, 28) {}

// One rate serves as maximum, average and sliding value, as for a stream of constant rate.
void QtAtomHintMediaHdr::setBitrate(uint32_t rate) const { setBitrates(rate, rate, rate); }

// Two 16-bit packet sizes and three 32-bit rates follow version and flags, 28 bytes in total with
// the header.
bool QtAtomHintMediaHdr::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_maxPdu = decodeUint16(buf);
  m_avgPdu = decodeUint16(buf);
  m_maxBitrate = decodeUint32(buf);
  m_avgBitrate = decodeUint32(buf);
  m_slidingBitrate = decodeUint32(buf);
  keepTail(buf);
  return ok;
}

bool QtAtomHintMediaHdr::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_maxPdu));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_avgPdu));
  for (uint32_t v : {m_maxBitrate, m_avgBitrate, m_slidingBitrate}) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  encodeTail(buf);
  return true;
}

void QtAtomHintMediaHdr::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s,max/avg pdu=%d/%d, max/avg/sliding bps=%d/%d/%d\n", text.get(), m_maxPdu, m_avgPdu, m_maxBitrate,
          m_avgBitrate, m_slidingBitrate);
}

// ---- File type ----

QtAtomFileType::QtAtomFileType(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("ftyp"), parent, 16) {}

// This atom has no version and flags word, so the major brand follows the header directly. A file
// type of 30 bytes has 14 left after the two fixed fields: three brands and a tail of 2 bytes.
bool QtAtomFileType::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_major = decodeUint32(buf);
  m_minor = decodeUint32(buf);
  // Decoding again must not append to the brands of an earlier read.
  m_brands.clear();
  while (bytesLeft(buf) >= 4 && buf.nOccupied() >= 4) m_brands.push_back(decodeUint32(buf));
  // Fewer than four bytes cannot form a brand. They are kept as read, so the atom goes back with
  // its length unchanged.
  unsigned long long n = bytesLeft(buf);
  m_tail.decode(buf, static_cast<unsigned>(n < buf.nOccupied() ? n : buf.nOccupied()));
  return ok;
}

bool QtAtomFileType::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_major));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_minor));
  for (QtAtomIdType b : m_brands) BaseQtAtom::encode(buf, static_cast<unsigned>(b));
  m_tail.encode(buf);
  return true;
}

void QtAtomFileType::show() const {
  AutoPtr<char> text = toString();
  FormatStr brands;
  for (size_t i = 0; i < m_brands.size(); ++i) {
    if (i) brands.cat(",");
    brands.cat(QtIdName(m_brands[i]).render());
  }
  infoMsg("%s,major_brand=%s,minor_version=0x%x,compatible_brands={%s}\n", text.get(), QtIdName(m_major).render(),
          m_minor, brands.get());
}

// ---- Object descriptor ----

QtAtomObjectDesc::QtAtomObjectDesc(BaseQtAtom const* parent) : QtAtomFixed(qtFourCC("iods"), parent, 13) {}

// Just the tag byte of the descriptor is taken apart. What follows it stays in the tail as raw
// bytes, which show() prints in hex.
bool QtAtomObjectDesc::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_desc.tag = decodeUint8(buf);
  keepTail(buf);
  return ok;
}

bool QtAtomObjectDesc::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned char>(m_desc.tag));
  encodeTail(buf);
  return true;
}

void QtAtomObjectDesc::show() const {
  AutoPtr<char> text = toString(m_vf);
  FormatStr bits("0x");
  for (unsigned i = 0; i < m_tail.getSize(); ++i) bits.format("%02x ", m_tail.getData()[i]);
  infoMsg("%s: tag=0x%x, bits=%s\n", text.get(), m_desc.tag, bits.get());
}

// ---- Three words ----

QtAtomThreeWords::QtAtomThreeWords(QtAtomIdType id, BaseQtAtom const* parent) : QtAtomFixed(id, parent, 20) {}

// There is no version and flags word here: the three values follow the header, which gives 8 + 12
// = 20 bytes.
bool QtAtomThreeWords::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  for (uint32_t& v : m_v) v = decodeUint32(buf);
  keepTail(buf);
  return ok;
}

bool QtAtomThreeWords::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  for (uint32_t v : m_v) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  encodeTail(buf);
  return true;
}

void QtAtomThreeWords::show() const {
  AutoPtr<char> text = toString();
  infoMsg("%s,v{1,2,3}=%d,%d,%d,\n", text.get(), m_v[0], m_v[1], m_v[2]);
}

// ---- Aperture ----

QtAtomTapt::QtAtomTapt(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("tapt"), parent, 8) {}

// The 8 bytes given to the constructor are the header alone, so there are no fields to add to the
// base text.
void QtAtomTapt::show() const {
  AutoPtr<char> text = toString();
  infoMsg("%s\n", text.get());
}

QtAtomApertDimensions::QtAtomApertDimensions(QtAtomIdType id, BaseQtAtom const* parent)
    : QtAtomFixed(id, parent, 20) {}

bool QtAtomApertDimensions::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  // Declaring both in one statement still reads width before height, as declarators are evaluated
  // from left to right.
  uint32_t w = decodeUint32(buf), h = decodeUint32(buf);
  // The 16.16 number is split into whole part and fraction, so 0x02D08000 gives 720 and 0x8000.
  // Unlike the track header, this atom keeps the fraction.
  m_width = QtFraction(w >> 16, w & 0xFFFF);
  m_height = QtFraction(h >> 16, h & 0xFFFF);
  keepTail(buf);
  return ok;
}

bool QtAtomApertDimensions::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_width.encoded4ByteValue()));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_height.encoded4ByteValue()));
  encodeTail(buf);
  return true;
}

// Equal dimensions return before write(), so setting the same aperture again does not mark the
// atom.
void QtAtomApertDimensions::set(QtFraction const& width, QtFraction const& height) const {
  if (width == m_width && height == m_height) return;
  auto* me = static_cast<QtAtomApertDimensions*>(write());
  me->m_width = width;
  me->m_height = height;
}

void QtAtomApertDimensions::show() const {
  AutoPtr<char> text = toString(m_vf);
  AutoPtr<char> w = m_width.toString(), h = m_height.toString();
  infoMsg("%s,%sx%s\n", text.get(), w.get(), h.get());
}
