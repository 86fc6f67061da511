// Paths and URLs.
//
// A PathParser holds one path or URL as a list of elements, each with the
// separator that preceded its name, plus the URL parts protocol, user,
// password, host and port. All of its state lives in one PathParserImpl that
// owns a private MemPoolAlloc placed in the same heap block, so that a
// typical parse and one rendering cost one heap allocation.
//
// A URL is: protocol "://" [user [":" password] "@"] [host [":" port]] "/"
// path. Only the first ':' of a text is looked at; without "//" behind it the
// text is a plain path. The authority runs to the first '/' behind "://"; the
// user information in it ends at its last '@' (a password may hold '@'). The
// separator '/' is the only one under the POSIX path convention.
//
// Paths may carry passwords. Messages and traces must never print a path as
// given: they use masked(), which renders the password as "***". A password
// holding '/' cannot be parsed as one; masked() then hides everything from
// the ':' of the authority to the last '@' of the text.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"

class PathParserImpl;

// One path element, allocated from the parser's pool as one piece: this
// header followed by its name.
struct PathElem {
  struct Separator {
    char text[4];        // "", "/", "//" or a drive prefix "c:/"
    uint32_t dropped;    // further separator characters that were dropped
  };
  Separator sep;
  char* name;            // stored right behind the header, terminated
  uint32_t nameLen;
  uint32_t allocSize;    // the size asked of the pool
  PathElem* next;

  static char const empty[];   // returned where there is nothing to return
  static bool isSeparator(char c);
};

class PathParser {
public:
  PathParser();
  PathParser(char const* text);
  PathParser(PathParser const& other);
  ~PathParser();

  PathParser& operator=(PathParser const& other);
  PathParser& operator=(char const* text);
  PathParser& assign(char const* text);

  // Parse a text behind the existing elements; its first element that stays
  // is joined with "/" whatever separator it had.
  PathParser& append(char const* text);
  PathParser& operator+=(char const* text) { return append(text); }
  PathParser& append(PathParser const& other);
  PathParser& operator+=(PathParser const& other) { return append(other); }
  PathParser operator+(char const* text) const;
  PathParser operator+(PathParser const& other) const;

  // The whole path, with the URL parts in front when withUrl is true. The
  // text stays valid until the next rendering, getSuffix, getPrefix or change.
  char const* getPath(bool withUrl) const;
  // The full rendering with any password replaced by "***", as a new text.
  AutoPtr<char> getMaskedPath() const;
  // The text with any URL password replaced by "***", for messages. A null
  // text gives "<null>".
  static AutoPtr<char> masked(char const* text);

  unsigned getLength() const;
  unsigned getNumElem() const;
  bool absolute() const;

  char const* getProtocol() const;
  char const* getUser() const;
  char const* getPassword() const;
  char const* getHost() const;
  char const* getPort() const;

  char const* getSuffix() const;
  char const* getPrefix() const;

  int compareHead(PathParser const& other) const;
  int compareTail(PathParser const& other) const;
  // Element names only; separators and URL parts are not compared.
  bool operator==(PathParser const& other) const;
  bool operator!=(PathParser const& other) const { return !(*this == other); }
  // The rendering without URL parts equals the text exactly.
  bool operator==(char const* text) const;

  bool exists() const;

  PathParser head(int n) const;
  PathParser operator-(int n) const;
  PathParser& operator-=(int n);
  PathParser& operator--(int);   // drops the last element
  PathParser& trimTail(int n);
  PathParser& operator--();      // drops the first element and the URL parts
  PathParser& trimHead(int n);
  PathParser tail(int n) const;

  PathParser& removeSuffix();
  PathParser& addSuffix(char const* suffix);

  bool mkdirs(bool leaveLast) const;
  // A relative path is joined to the working directory. False, with the path
  // unchanged, when the working directory cannot be had.
  bool reroot();
  // The working directory; an empty parser when it cannot be had.
  static PathParser getcwd();
  static bool isSeparator(char c) { return PathElem::isSeparator(c); }

private:
  explicit PathParser(PathParserImpl* impl) : impl(impl) {}
  PathParserImpl* impl;
};
