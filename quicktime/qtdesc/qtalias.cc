// Path conventions and character-set conversion of alias records.
#include "quicktime/qtdesc/qtalias.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qtalias_detail {

// Tests ASCII ranges, so the locale has no say in what counts as a drive letter.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The source copied plainly, cut to the room, zero-terminated.
int plainCopy(char* dst, int dstLen, char const* src, int srcLen) {
  if (!dst || dstLen <= 0) return 0;
  // One byte is kept for the zero: 9 source bytes into room for 5 give 4 bytes and the zero, and 4
  // is returned.
  int n = srcLen < dstLen - 1 ? srcLen : dstLen - 1;
  if (n < 0) n = 0;
  if (n) memcpy(dst, src, static_cast<size_t>(n));
  dst[n] = 0;
  return n;
}

// Returns the bytes written without the final zero. If the character set is unknown or the
// conversion fails, the source bytes are copied unconverted, so the caller gets text either way
// and isn't told which.
int convert(char const* to, char const* from, char* dst, int dstLen, char const* src, int srcLen) {
  if (!dst || dstLen <= 0) return 0;
  if (!src || srcLen <= 0) {
    dst[0] = 0;
    return 0;
  }
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return plainCopy(dst, dstLen, src, srcLen);
  char* in = const_cast<char*>(src);
  size_t inLeft = static_cast<size_t>(srcLen);
  char* out = dst;
  size_t outLeft = static_cast<size_t>(dstLen - 1);
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  int result;
  // iconv also reports -1 when the output is full. The plain copy starts again at dst and
  // overwrites what was converted so far.
  if (r == static_cast<size_t>(-1) || inLeft != 0) {
    result = plainCopy(dst, dstLen, src, srcLen);
  } else {
    *out = 0;
    result = static_cast<int>(out - dst);
  }
  iconv_close(cd);
  return result;
}

}  // namespace qtalias_detail

// ---- QtParsedPath ----

bool QtParsedPath::isSeparator(char c, OsEnvType env) {
  switch (env) {
    case osEnvWindows: return c == '/' || c == '\\';
    case osEnvPosix:
    case osEnvPosixLike: return c == '/';
    default: return c == ':';
  }
}

// Windows paths are read with either slash but written with the forward one.
char QtParsedPath::getSeparator(OsEnvType env) {
  return env == osEnvWindows || env == osEnvPosix || env == osEnvPosixLike ? '/' : ':';
}

std::string QtParsedPath::parseElem(char const*& cursor, OsEnvType env) {
  while (*cursor && isSeparator(*cursor, env)) ++cursor;
  // Separators before the element are already skipped, so a run of them counts as one. The cursor
  // is the caller's own and moves forward whenever text is left, which ends the constructor's
  // loop.
  char const* start = cursor;
  while (*cursor && !isSeparator(*cursor, env)) ++cursor;
  std::string elem(start, static_cast<size_t>(cursor - start));
  while (*cursor == '/') ++cursor;
  return elem;
}

// On Windows "C:/movies/a.mov" gives volume "C" and the elements "movies" and "a.mov". The colon
// form takes its first element as the volume, while POSIX paths keep "NONAME".
QtParsedPath::QtParsedPath(char const* path, OsEnvType env) : m_volume("NONAME") {
  if (path) {
    char const* p = path;
    if (env == osEnvWindows) {
      if (qtalias_detail::isLetter(p[0]) && p[1] == ':') {
        m_volume.assign(p, 1);
        m_drive = true;
        p += 2;
      } else if ((p[0] == '/' && p[1] == '/') || (p[0] == '\\' && p[1] == '\\')) {
        // The two leading slashes are saved first because parseElem() skips them:
        // "//server/share/a.mov" gives volume "//server".
        std::string lead(p, 2);
        p += 2;
        m_volume = lead + parseElem(p, env);
      } else {
        m_relative = true;
      }
    } else if (env == osEnvPosix || env == osEnvPosixLike) {
      if (isSeparator(*p, env))
        ++p;
      else
        m_relative = true;
    } else {
      m_volume = parseElem(p, env);
    }
    while (*p) m_elems.push_back(parseElem(p, env));
  }
  // There is at least one element from here on, so the POSIX path "/" has one empty element and
  // getPath() writes it as "/" again.
  if (m_elems.empty()) m_elems.emplace_back();
}

std::string QtParsedPath::getPath(OsEnvType env, unsigned skipTail) const {
  std::string out;
  if (env == osEnvWindows) {
    if (m_relative) {
      out = ".";
    } else {
      out = m_volume;
      // A share's volume already holds its slashes and takes no colon; a drive "C" becomes "C:".
      bool share = m_volume.size() >= 2 && ((m_volume[0] == '/' && m_volume[1] == '/') ||
                                            (m_volume[0] == '\\' && m_volume[1] == '\\'));
      if (!share) out += ':';
    }
  } else if (env == osEnvPosix || env == osEnvPosixLike) {
    if (m_relative) out = ".";
  } else {
    out = m_volume;
  }
  // Leaving out as many elements as there are, or more, gives the volume or "." alone, without the
  // subtraction wrapping around.
  size_t keep = skipTail < m_elems.size() ? m_elems.size() - skipTail : 0;
  char sep = getSeparator(env);
  for (size_t i = 0; i < keep; ++i) {
    out += sep;
    out += m_elems[i];
  }
  return out;
}

std::string QtParsedPath::getPathTail(OsEnvType env, unsigned count) const {
  std::string out;
  // A count beyond the elements gives them all. Of "a", "b" and "c", a count of 2 gives "/b/c"
  // with the POSIX separator.
  size_t first = count < m_elems.size() ? m_elems.size() - count : 0;
  char sep = getSeparator(env);
  for (size_t i = first; i < m_elems.size(); ++i) {
    out += sep;
    out += m_elems[i];
  }
  return out;
}

bool QtParsedPath::elemEqual(unsigned i, QtParsedPath const& other, OsEnvType env) const {
  // An index missing on either side is unequal, even if it is missing on both.
  if (i >= m_elems.size() || i >= other.m_elems.size()) return false;
  std::string const& a = m_elems[i];
  std::string const& b = other.m_elems[i];
  if (a.size() != b.size()) return false;
  // Case is ignored for Windows and colon paths and counts for the POSIX kinds.
  bool fold = env == osEnvWindows || env == osEnvColon;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (fold) {
      x = toLower(x);
      y = toLower(y);
    }
    if (x != y) return false;
  }
  return true;
}

// ---- Character sets ----

std::string getSystemEncoding() {
  for (char const* name : {"LC_CTYPE", "LC_ALL", "LANG"}) {
    char const* value = getenv(name);
    if (!value) continue;
    char const* dot = strchr(value, '.');
    // The part after the dot is the character set: "ja_JP.eucJP" gives "eucJP". A value without a
    // dot, such as "C", gives UTF-8 and ends the search as well.
    return dot ? std::string(dot + 1) : std::string("UTF-8");
  }
  return "UTF-8";
}

std::string GetQtAliasCharSet() { return getSystemEncoding(); }

int utf8_to_qtalias(char* dst, int dstLen, char const* src, int srcLen) {
  std::string to = getSystemEncoding();
  return qtalias_detail::convert(to.c_str(), "UTF-8", dst, dstLen, src, srcLen);
}

int qtalias_to_utf8(char* dst, int dstLen, char const* src, int srcLen, char const* charset) {
  // A null charset means that of the system.
  std::string from = charset ? std::string(charset) : getSystemEncoding();
  return qtalias_detail::convert("UTF-8", from.c_str(), dst, dstLen, src, srcLen);
}

UTF8ToQtAlias::UTF8ToQtAlias(char const* text) {
  size_t n = text ? strlen(text) : 0;
  // n + 1 bytes hold the source and its zero, so if the converted text is too long, the plain copy
  // still fits uncut.
  m_buf = sharedCharPtrSet.alloc(static_cast<unsigned>(n + 1));
  m_buf->getBuf()[0] = 0;
  if (n) utf8_to_qtalias(m_buf->getBuf(), static_cast<int>(n + 1), text, static_cast<int>(n));
}

QtAliasToUTF8::QtAliasToUTF8(char const* text) {
  size_t n = text ? strlen(text) : 0;
  // UTF-8 can take more bytes than the source: one source byte gets room for 4, three for text and
  // one for the zero. Empty text needs just the zero.
  size_t room = n ? 4 * n : 1;
  m_buf = sharedCharPtrSet.alloc(static_cast<unsigned>(room));
  // Makes the buffer an empty string first, since a reused one holds old text and nothing is
  // converted when n is 0.
  m_buf->getBuf()[0] = 0;
  if (n) qtalias_to_utf8(m_buf->getBuf(), static_cast<int>(room), text, static_cast<int>(n), nullptr);
}
