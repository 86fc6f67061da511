// Paths and character sets of alias records.
//
// An alias record names a media file by a volume and a list of folder and
// file names, written in the path convention and the character set of the
// system that made it. QtParsedPath splits a path into volume and elements
// per convention and rebuilds it in another; the converters move text
// between UTF-8 (how the library holds all text) and the character set of
// the process's locale through iconv.
#pragma once

#include <string>
#include <vector>

#include "foundation/autorefptr.h"
#include "quicktime/qtatoms/qtidname.h"

// The path conventions: Windows-style, POSIX (this system's), POSIX-like,
// and the colon-separated form of the "abs" field. Other values separate
// with ":".
enum OsEnvType : int { osEnvWindows = 0, osEnvPosix = 1, osEnvPosixLike = 2, osEnvColon = 3 };

// The convention of this system.
inline OsEnvType getOsEnv() { return osEnvPosix; }

class QtParsedPath {
public:
  // A null path gives volume "NONAME" and one empty element.
  QtParsedPath(char const* path, OsEnvType env);

  // The path in convention env without its last skipTail elements.
  std::string getPath(OsEnvType env, unsigned skipTail) const;
  // The last count elements (all when fewer), each after env's separator.
  std::string getPathTail(OsEnvType env, unsigned count) const;
  // Element i of both paths equal: bytes, or ASCII letters without case in
  // the Windows-style and colon-separated conventions.
  bool elemEqual(unsigned i, QtParsedPath const& other, OsEnvType env) const;

  std::string const& getVolume() const { return m_volume; }
  std::vector<std::string> const& getElems() const { return m_elems; }
  unsigned numElems() const { return static_cast<unsigned>(m_elems.size()); }
  bool hasDrive() const { return m_drive; }
  bool isRelative() const { return m_relative; }

  // Skips env's separators at the cursor, returns the characters up to the
  // next one, and leaves the cursor past them and any "/" after them.
  static std::string parseElem(char const*& cursor, OsEnvType env);
  static bool isSeparator(char c, OsEnvType env);
  static char getSeparator(OsEnvType env);
  static char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

private:
  std::string m_volume;
  std::vector<std::string> m_elems;
  bool m_drive = false;
  bool m_relative = false;
};

// The character set named by the locale: the first of LC_CTYPE, LC_ALL and
// LANG that is set, the text after its first "."; "UTF-8" otherwise. Read
// from the environment on every call.
std::string getSystemEncoding();
// The same name, as the QuickTime media object reports it.
std::string GetQtAliasCharSet();

// srcLen bytes of UTF-8 into at most dstLen - 1 bytes of the system
// encoding, zero-terminated. What iconv cannot convert is copied plainly.
int utf8_to_qtalias(char* dst, int dstLen, char const* src, int srcLen);
// From charset (null: the system encoding) to UTF-8, with the same limits.
int qtalias_to_utf8(char* dst, int dstLen, char const* src, int srcLen, char const* charset);

// The converters hold a buffer of the shared pool until they go.
class UTF8ToQtAlias {
public:
  explicit UTF8ToQtAlias(char const* text);
  char const* getBuf() const { return m_buf->getBuf(); }

private:
  AutoReleasePtr<SharedCharPtr> m_buf;
};

class QtAliasToUTF8 {
public:
  explicit QtAliasToUTF8(char const* text);
  char const* getBuf() const { return m_buf->getBuf(); }

private:
  AutoReleasePtr<SharedCharPtr> m_buf;
};
