// Data references, their entries, and the alias records of media kept in
// other files.
#include "quicktime/qtdesc/qtdataref.h"

#include <cstring>

#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtdesc/qtalias.h"

namespace qtdataref_detail {

// Guards mediaRoots: setMediaRoots and getMediaRoots both take it, and resolve works on a copy, so
// no lock is held while paths are compared.
VexmarPosix::JMutex rootsLock;
std::vector<std::string> mediaRoots;

// An element that names a file inside its folder, nothing else.
bool safeElem(std::string const& e) {
  return !e.empty() && e != "." && e != ".." && e.find('/') == std::string::npos &&
         e.find('\0') == std::string::npos;
}

// Compares text, with the character after the root required to be a slash: root "/media" takes
// "/media/a.wav" but refuses "/media2/a.wav".
bool underRoot(std::string const& path, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (path == root) return true;
  // "/" already ends in the separator, so the test below would look for a second slash at index 1
  // and refuse "/media".
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// A Pascal string of a fixed field as UTF-8, cut to capacity bytes.
std::string fromAlias(unsigned char const* field, unsigned capacity) {
  // The length byte can claim up to 255, but the field holds capacity bytes after it. A claim of
  // 200 in the 32-byte volume field is read as 31.
  unsigned n = field[0] < capacity ? field[0] : capacity;
  std::string raw(reinterpret_cast<char const*>(field + 1), n);
  QtAliasToUTF8 text(raw.c_str());
  std::string out = text.getBuf();
  // UTF-8 may need more bytes than the source character set: 31 two-byte letters come out as 62
  // bytes and are cut to 31 again.
  if (out.size() > capacity) out.resize(capacity);
  return out;
}

// The text in the alias character set as a fixed Pascal string field.
void toAlias(QtAtomBuffer& buf, std::string const& utf8, unsigned fieldSize) {
  UTF8ToQtAlias text(utf8.c_str());
  unsigned n = static_cast<unsigned>(strlen(text.getBuf()));
  if (n > fieldSize - 1) n = fieldSize - 1;
  // Taken before the append, which moves the end on. The append also zeroes the field, so length
  // and text have to be stored after it.
  unsigned char* p = buf.ptrEnd();
  buf.append(fieldSize, true);
  p[0] = static_cast<unsigned char>(n);
  memcpy(p + 1, text.getBuf(), n);
}

// Brings movie and media paths into one form, so that setPath compares like with like and decode
// resolves against the same form of the movie path.
std::string normalised(char const* path) {
  PathParser p(path);
  p.reroot();
  return p.getPath(true);
}

// Gives the empty path that stands for missing media, so callers can return its result directly;
// report decides only whether a warning is printed.
std::string unsafe(bool report, char const* what, std::string const& text) {
  if (report)
    warningMsg("alias record: %s '%s' is not a plain name; the media is treated as missing\n", what, text.c_str());
  return std::string();
}

}  // namespace qtdataref_detail

// ---- "dref" ----

QtAtomDataRefHdr::QtAtomDataRefHdr(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("dref"), parent, 16) {}

bool QtAtomDataRefHdr::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_count = decodeUint32(buf);
  return ok;
}

bool QtAtomDataRefHdr::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_count));
  return true;
}

// Goes through write() only for a real change, so setting the same count again leaves the atom
// unmarked.
void QtAtomDataRefHdr::setCount(unsigned count) const {
  if (count != m_count) write()->m_count = count;
}

void QtAtomDataRefHdr::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s,nref=%d\n", text.get(), static_cast<int>(m_count));
}

// ---- Entries ----

QtAtomRefBase::QtAtomRefBase(QtAtomIdType type, BaseQtAtom const* parent) : QtAtomFixed(type, parent, 12) {}

// Bytes behind version and flags are not interpreted here: keepTail holds them and encodeTail puts
// them back. QtAtomDataAlias overrides both methods to read its record instead.
bool QtAtomRefBase::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  keepTail(buf);
  return ok;
}

bool QtAtomRefBase::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  encodeTail(buf);
  return true;
}

// Flags are 24 bits wide, so the comparison and the store both mask: 0x1000001 counts as 1.
void QtAtomRefBase::setFlags(unsigned flags) const {
  if ((flags & 0xFFFFFF) != m_vf.flags) static_cast<QtAtomRefBase*>(BaseQtAtom::write())->m_vf.flags = flags & 0xFFFFFF;
}

void QtAtomRefBase::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s\n", text.get());
}

// ---- The alias record ----

QtAliasRecord::QtAliasRecord() = default;

void QtAliasRecord::setMediaRoots(std::vector<std::string> const& roots) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(qtdataref_detail::rootsLock);
  qtdataref_detail::mediaRoots = roots;
}

std::vector<std::string> QtAliasRecord::getMediaRoots() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(qtdataref_detail::rootsLock);
  return qtdataref_detail::mediaRoots;
}

// After a decode the name is converted from the raw bytes on each call; after setPath it comes
// from the stored UTF-8. 31 is the 32-byte field less its length byte.
std::string QtAliasRecord::getVolumeName() const {
  return m_namesAsRead ? qtdataref_detail::fromAlias(m_volumeRaw, 31) : m_volume;
}

std::string QtAliasRecord::getFileName() const {
  return m_namesAsRead ? qtdataref_detail::fromAlias(m_fileRaw, 79) : m_file;
}

// Returns 0 with buf untouched when fewer than 150 bytes are there, which lets the caller keep
// them as they are. Otherwise the fixed part is 2+4+2+2+32+4+4+80+2+2+16 = 150 bytes, followed by
// the variable fields.
unsigned QtAliasRecord::decode(QtAtomBuffer& buf) {
  unsigned avail = buf.nOccupied();
  if (avail < fixedSize) return 0;
  m_var1 = BaseQtAtom::decodeUint16(buf);
  m_size = BaseQtAtom::decodeUint32(buf);
  m_var2 = BaseQtAtom::decodeUint16(buf);
  m_var3 = BaseQtAtom::decodeUint16(buf);
  memcpy(m_volumeRaw, buf.ptrData(), sizeof m_volumeRaw);
  buf.removeInput(sizeof m_volumeRaw);
  m_var4 = BaseQtAtom::decodeUint32(buf);
  m_var5 = BaseQtAtom::decodeUint32(buf);
  memcpy(m_fileRaw, buf.ptrData(), sizeof m_fileRaw);
  buf.removeInput(sizeof m_fileRaw);
  m_from = BaseQtAtom::decodeUint16(buf);
  m_to = BaseQtAtom::decodeUint16(buf);
  for (uint32_t& v : m_var6) v = BaseQtAtom::decodeUint32(buf);
  // From here encode copies the raw names back byte for byte, which spares them a round trip
  // through the character set.
  m_namesAsRead = true;
  m_volume = qtdataref_detail::fromAlias(m_volumeRaw, 31);
  m_file = qtdataref_detail::fromAlias(m_fileRaw, 79);
  m_fields.clear();
  // The record's own size comes from the file, so it is limited to the bytes present. A size below
  // 154 leaves no room for a field and gives an empty list.
  unsigned recordEnd = m_size < avail ? m_size : avail;
  unsigned used = fixedSize;
  while (used + 4 <= recordEnd) {
    VarInfo f;
    f.mark = BaseQtAtom::decodeInt16(buf);
    unsigned length = BaseQtAtom::decodeUint16(buf);
    used += 4;
    unsigned left = recordEnd - used;
    // A length with the top bit set or beyond the record becomes what is left. With 5 bytes left,
    // a claim of 9 becomes 5; its padding would need a sixth byte, so the next step makes it 4.
    if ((length & 0x8000) || length > left) length = left;
    // The padded data must fit too: an odd length at the very end is cut.
    if (length + (length & 1) > left) length &= ~1u;
    unsigned padded = length + (length & 1);
    f.length = static_cast<uint16_t>(length);
    // One byte more than the padded data, so that text() is zero-terminated even when the field
    // fills its length.
    f.data.assign(padded + 1, 0);
    // The end mark carries no data; whatever it claims is written back as
    // zeros.
    if (f.mark != QtAliasRecord::end && padded) memcpy(f.data.data(), buf.ptrData(), padded);
    buf.removeInput(padded);
    used += padded;
    bool last = f.mark == QtAliasRecord::end;
    m_fields.push_back(std::move(f));
    if (last) break;
  }
  // May be less than the caller supplied; QtAtomDataAlias counts the remainder as slack.
  return used;
}

void QtAliasRecord::encode(QtAtomBuffer& buf) const {
  // Called for its side effect: it brings m_size up to date with the fields before the size is
  // written below.
  getVariableSize();
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_var1));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_size));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_var2));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_var3));
  if (m_namesAsRead) {
    // The bytes are stored at the end of the buffer before append claims them, so the buffer must
    // already have room for the whole record.
    memcpy(buf.ptrEnd(), m_volumeRaw, sizeof m_volumeRaw);
    buf.append(sizeof m_volumeRaw, false);
  } else {
    qtdataref_detail::toAlias(buf, m_volume, 32);
  }
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_var4));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_var5));
  if (m_namesAsRead) {
    memcpy(buf.ptrEnd(), m_fileRaw, sizeof m_fileRaw);
    buf.append(sizeof m_fileRaw, false);
  } else {
    qtdataref_detail::toAlias(buf, m_file, 80);
  }
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_from));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_to));
  for (uint32_t v : m_var6) BaseQtAtom::encode(buf, static_cast<unsigned>(v));
  // The length is written unpadded while the data is padded to an even count: a 5-byte text is
  // stored with length 5 and takes 6 bytes.
  for (VarInfo const& f : m_fields) {
    BaseQtAtom::encode(buf, static_cast<unsigned short>(f.mark));
    BaseQtAtom::encode(buf, static_cast<unsigned short>(f.length));
    unsigned padded = f.length + (f.length & 1u);
    if (padded) {
      memcpy(buf.ptrEnd(), f.data.data(), padded);
      buf.append(padded, false);
    }
  }
}

// A field costs 4 bytes for mark and length plus its padded data. Texts of 5 and 17 bytes and an
// end mark give 10 + 22 + 4 = 36, so m_size becomes 186. The result leaves out the fixed 150.
unsigned QtAliasRecord::getVariableSize() const {
  unsigned n = 0;
  for (VarInfo const& f : m_fields) n += 4 + f.length + (f.length & 1u);
  if (m_size != fixedSize + n) m_size = fixedSize + n;
  return n;
}

// Gives the first field with the mark. The pointer refers into m_fields and is good only until
// fields are added or cleared.
QtAliasRecord::VarInfo const* QtAliasRecord::find(Mark mark) const {
  for (VarInfo const& f : m_fields)
    if (f.mark == mark) return &f;
  return nullptr;
}

// Adding another field may move the vector's storage, so finish with one pointer before asking for
// the next.
QtAliasRecord::VarInfo* QtAliasRecord::newVarInfo() {
  m_fields.emplace_back();
  return &m_fields.back();
}

void QtAliasRecord::addField(Mark mark, std::string const& utf8) {
  VarInfo* f = newVarInfo();
  f->mark = mark;
  if (mark == end) return;
  UTF8ToQtAlias text(utf8.c_str());
  size_t n = strlen(text.getBuf());
  // The largest even length below 0x8000, the bit that decode takes for a bad length.
  if (n > 0x7FFE) n = 0x7FFE;
  f->length = static_cast<uint16_t>(n);
  f->data.assign(n + (n & 1) + 1, 0);
  memcpy(f->data.data(), text.getBuf(), n);
}

std::string QtAliasRecord::getPath(char const* moviePath) const { return resolve(moviePath, true); }

// Takes one of three ways: the bare file name without an abs field, the full path when movie and
// media share no volume or no movie is known, else the movie's folder plus the tail of the abs
// path. An empty result means the media is missing.
std::string QtAliasRecord::resolve(char const* moviePath, bool report) const {
  using namespace qtdataref_detail;
  VarInfo const* absField = find(abs);
  if (!absField) {
    std::string file = getFileName();
    return safeElem(file) ? file : unsafe(report, "file name", file);
  }
  // Built with the explicit length so that an embedded zero byte shows up here; the converter
  // takes a C string and would stop at it.
  std::string raw(absField->text(), absField->length);
  if (raw.find('\0') != std::string::npos) return unsafe(report, "path", "<NUL>");
  QtAliasToUTF8 utf8(raw.c_str());
  QtParsedPath parsed(utf8.getBuf(), osEnvColon);
  // 65535 is what setPath stores in both counts when the volumes differ, so either one selects the
  // full path.
  if (!moviePath || m_from == 65535 || m_to == 65535) {
    for (std::string const& e : parsed.getElems())
      if (!safeElem(e)) return unsafe(report, "path element", e);
    std::string path = parsed.getPath(getOsEnv(), 0);
    std::vector<std::string> roots = getMediaRoots();
    if (roots.empty()) return path;
    for (std::string const& r : roots)
      if (underRoot(path, r)) return path;
    if (report)
      warningMsg("alias record: '%s' lies outside the media roots; the media is treated as missing\n", path.c_str());
    return std::string();
  }
  std::vector<std::string> const& elems = parsed.getElems();
  // A count beyond the path means all of its elements. Only the last `to` elements are checked, as
  // only they enter the result.
  unsigned to = m_to < elems.size() ? m_to : static_cast<unsigned>(elems.size());
  for (size_t i = elems.size() - to; i < elems.size(); ++i)
    if (!safeElem(elems[i])) return unsafe(report, "path element", elems[i]);
  PathParser movie(moviePath);
  // Take the movie /films/day1/cut.mov, from 1 and to 2. Trimming one element leaves /films/day1,
  // and a media path ending in audio, a.wav gives /films/day1/audio/a.wav.
  unsigned from = m_from;
  if (from > movie.getNumElem()) from = movie.getNumElem();
  movie.trimTail(static_cast<int>(from));
  std::string folder = movie.getPath(true);
  // The root folder renders as "/", which the tail's separator repeats.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + parsed.getPathTail(getOsEnv(), m_to);
}

// The old fields go first, even when mediaPath is null. The new record holds the parent folder,
// the full path, a drive field if the path has a drive, and the end mark.
bool QtAliasRecord::setPath(char const* moviePath, char const* mediaPath) {
  m_fields.clear();
  if (!mediaPath) return false;
  OsEnvType env = getOsEnv();
  QtParsedPath movie(moviePath, env), media(mediaPath, env);
  if (movie.getVolume() == media.getVolume()) {
    unsigned shorter = movie.numElems() < media.numElems() ? movie.numElems() : media.numElems();
    unsigned common = 0;
    while (common < shorter && movie.elemEqual(common, media, env)) ++common;
    // Counts what is left on each side after the common start: movie a, cut.mov and media a, b,
    // x.wav share one element, giving from 1 and to 2. Neither count drops below 1, so identical
    // paths still swap the file name.
    m_from = static_cast<uint16_t>(movie.numElems() - common ? movie.numElems() - common : 1);
    m_to = static_cast<uint16_t>(media.numElems() - common ? media.numElems() - common : 1);
  } else {
    m_from = m_to = 65535;
  }
  // The names are new, so encode must convert them from UTF-8 instead of copying the raw bytes of
  // the old record.
  m_namesAsRead = false;
  m_volume = media.getVolume().substr(0, 31);
  m_file = media.getElems().back().substr(0, 79);
  std::vector<std::string> const& elems = media.getElems();
  // Media lying directly on the volume has no parent folder, and the volume's name stands in for
  // it.
  addField(dir, elems.size() >= 2 ? elems[elems.size() - 2] : media.getVolume());
  addField(abs, media.getPath(osEnvColon, 0));
  // The name starts after four bytes; show skips the same four when it prints the field.
  if (media.hasDrive()) addField(drive, "    " + media.getVolume());
  // Has to come last, since decode stops at the first end mark.
  addField(end, "");
  return true;
}

bool QtAliasRecord::setPath(char const* moviePath, char const* mediaPath) const {
  // Resolves without reporting, because an unusable old record is about to be replaced and needs
  // no warning.
  if (mediaPath && resolve(moviePath, false) == mediaPath) return false;
  // write() yields a non-const record, which selects the rebuilding overload; a plain call would
  // come back to this method.
  write()->setPath(moviePath, mediaPath);
  return true;
}

void QtAliasRecord::show(unsigned indent) const {
  int in = static_cast<int>(indent);
  // With this flag the size, the volume and the abs path print as X's and the drive field is left
  // out.
  bool noOffsets = quicktimeDbg.on(qtDbgNoFileOffsets);
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  std::string volume = getVolumeName(), file = getFileName();
  if (noOffsets)
    infoMsg("%*svar1=0x%x,size=XXX,var2=0x%x,var3=0x%x,drive=X\n", in, "", m_var1, m_var2, m_var3);
  else
    infoMsg("%*svar1=0x%x,size=%d,var2=0x%x,var3=0x%x,drive=%s\n", in, "", m_var1, static_cast<int>(m_size), m_var2,
            m_var3, volume.c_str());
  infoMsg("%*svar4=0x%x,var5=0x%x,file=%s,from=%d,to=%d\n", in, "", m_var4, m_var5, file.c_str(), m_from, m_to);
  infoMsg("%*svar6[4]={0x%x,%x,%x,%x}\n", in, "", m_var6[0], m_var6[1], m_var6[2], m_var6[3]);
  in += 2;
  for (VarInfo const& f : m_fields) {
    char const* name = aliasMarkTypeMap.mapValueForced(f.mark);
    unsigned char const* d = f.data.data();
    if (f.mark == drive) {
      if (!noOffsets && f.length >= 5)
        infoMsg("%*s%s=%s (0x%02x %02x %02x %02x %02x)\n", in, "", name, f.text() + 4, d[0], d[1], d[2], d[3], d[4]);
    } else if (f.mark == end) {
      infoMsg("%*s%s\n", in, "", name);
    } else if (f.mark == dir) {
      infoMsg("%*s%s=%s\n", in, "", name, f.text());
    } else if (f.mark == abs) {
      if (noOffsets)
        infoMsg("%*s%s=XXXXX\n", in, "", name);
      else
        infoMsg("%*s%s=%s\n", in, "", name, f.text());
    } else {
      FormatStr hex;
      // Prints 32 bytes followed by "..." at most, or with qtDbgAllSizes the whole field in rows
      // of 32.
      unsigned n = all ? f.length : (f.length < 32 ? f.length : 32);
      if (all && f.length > 32) hex.format("\n%*s", in + 2, "");
      for (unsigned i = 0; i < n; ++i) {
        if (all && i && i % 32 == 0) hex.format("\n%*s", in + 2, "");
        hex.format("%02x", d[i]);
      }
      if (!all && f.length > 32) hex += "...";
      infoMsg("%*s%s[%d]=%s\n", in, "", name, f.length, hex.get());
    }
  }
}

// ---- "alis" ----

QtAtomDataAlias::QtAtomDataAlias(BaseQtAtom const* parent) : QtAtomRefBase(qtFourCC("alis"), parent) {}

// After the flags, a self reference has only slack. Otherwise the record is tried first, and a
// short one is kept whole in m_short. What then remains is counted as slack.
bool QtAtomDataAlias::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_vf.decode(buf);
  m_short.zero(0);
  m_record = QtAliasRecord();
  m_path.clear();
  unsigned long long left = bytesLeft(buf);
  if (!isSelfReference()) {
    unsigned avail = static_cast<unsigned>(left < buf.nOccupied() ? left : buf.nOccupied());
    // A view over the same bytes: the record's reader can consume it freely, and buf moves on only
    // by what was really used.
    QtAtomBuffer record(buf.ptrData(), avail, QtAtomBuffer::Full);
    unsigned used = m_record.decode(record);
    if (!used) {
      m_short.decode(buf, avail);
    } else {
      buf.removeInput(used);
      AutoRefPtr<BasicFileIO> fp = getRootFp();
      std::string movie = fp.get() ? qtdataref_detail::normalised(fp->getPath()) : std::string();
      // Without a file there is no movie path to be relative to, and null makes the record use its
      // full path.
      m_path = m_record.getPath(fp.get() ? movie.c_str() : nullptr);
    }
    left = bytesLeft(buf);
  }
  // Only the number of bytes is kept; encode writes that many zeros.
  m_slack = static_cast<uint32_t>(left > 0xFFFFFFFFull ? 0xFFFFFFFFull : left);
  buf.removeInput(left);
  return ok;
}

bool QtAtomDataAlias::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_vf.encode(buf);
  if (!isSelfReference()) {
    if (m_short.getSize())
      m_short.encode(buf);
    else
      m_record.encode(buf);
  }
  if (m_slack) buf.append(m_slack, true);
  return true;
}

// Follows the same branches as encode; a change to one needs the same change in the other, or the
// size in the header no longer fits the bytes.
unsigned long long QtAtomDataAlias::getVariableSize() const {
  if (isSelfReference()) return m_slack;
  if (m_short.getSize()) return m_short.getSize() + m_slack;
  return m_record.getVariableSize() + QtAliasRecord::fixedSize + m_slack;
}

unsigned QtAtomDataAlias::getEncodeSize() const {
  // Summed in 64 bits and capped, so a huge slack cannot wrap to a small buffer size.
  unsigned long long n = getFixedSize() + getVariableSize();
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(n);
}

// A null mediaPath turns the entry into a self reference and leaves the record alone. Otherwise
// the record is rebuilt only if it does not already lead to this path.
void QtAtomDataAlias::setPath(char const* moviePath, char const* mediaPath) const {
  if (!mediaPath) {
    setFlags(selfReference);
    return;
  }
  setFlags(0);
  std::string media = qtdataref_detail::normalised(mediaPath);
  bool wasEmpty = m_path.empty();
  if (m_path == media) return;
  std::string movie = qtdataref_detail::normalised(moviePath ? moviePath : "");
  if (!m_record.setPath(movie.c_str(), media.c_str())) return;
  QtAtomDataAlias* d = static_cast<QtAtomDataAlias*>(BaseQtAtom::write());
  d->m_short.zero(0);
  d->m_path = media;
  // 162 is the 150-byte fixed record plus 12 bytes of atom header, version and flags.
  unsigned long long needed = m_record.getVariableSize() + 162ull;
  unsigned long long current = getSize();
  // A shorter record keeps the atom's size: 198 needed in 512 leaves 314 of slack. When it must
  // grow, a first path fills the atom up to 512 or adds 30 bytes, and a later one adds 256,
  // leaving room for the next change.
  if (needed < current)
    d->m_slack = static_cast<uint32_t>(current - needed);
  else if (needed > current)
    d->m_slack = wasEmpty ? (needed < 512 ? static_cast<uint32_t>(512 - needed) : 30u) : 256u;
}

void QtAtomDataAlias::show() const {
  AutoPtr<char> text = toString(m_vf);
  infoMsg("%s,%s\n", text.get(), isSelfReference() ? "self reference" : "");
  if (!isSelfReference()) m_record.show(numGeneration() * 2 + 2);
}
