// Paths and URLs: parsing, rendering and the element operations.
#include "fileio/pathparser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "fileio/basicfileio.h"
#include "fileio/bufferedlayer.h"
#include "fileio/mempoolalloc.h"
#include "foundation/hostinfo.h"
#include "foundation/messages.h"

// Parses a path or URL text into a linked list of elements plus URL parts, and renders, cuts,
// extends, compares and masks it. Text enters through append(), which splits off the URL parts and
// adds one element per name; render() turns the list back into text. Copies, head() and the minus
// operators render and parse again, so whatever the rendering writes, the parse must read back as
// the same path. Renderings, suffixes and prefixes share one buffer that even const methods
// overwrite, so a returned text must be used or copied before the next such call. Masked texts are
// built in blocks of their own and leave that buffer alone.
char const PathElem::empty[] = "";

// The backslash separates only when getOsEnv() returns 0; otherwise it is an ordinary character of
// a name.
bool PathElem::isSeparator(char c) { return c == '/' || (c == '\\' && getOsEnv() == 0); }

namespace {
char const kMask[] = "***";
// Serves both as the growth step handed to the pool and as the room an empty parser starts with.
unsigned const kGrowBlock = 384;
// A parse of a longer text takes further blocks from the heap.
size_t const kMaxInitialText = 1u << 20;
}  // namespace

// The state of one parser; lives at the start of the heap block that also
// holds its pool.
class PathParserImpl {
public:
  // The one rendering buffer. While valid is true it holds the full rendering with URL parts and
  // the password in clear, and render() returns it as it is. Whoever changes the elements or
  // writes something else into the buffer must clear valid.
  struct PathStore {
    char* text = nullptr;
    uint32_t capacity = 0;
    bool valid = false;
  };

  static PathParserImpl* create(char const* text);
  static void destroy(PathParserImpl* impl);

  void clear();
  void append(char const* text);
  unsigned getLength(char const* password) const;
  // Renders the first n elements into the rendering buffer.
  char const* render(unsigned n, bool withUrl);
  // Renders into out (at least getLength(mask or password) + 2 bytes).
  void renderInto(char* out, unsigned n, bool withUrl, char const* password) const;
  char* reserve(unsigned size);
  void dropFirst();
  void dropUrl();
  void replaceLastName(char const* name, size_t len1, char const* name2, size_t len2);

  // head and tail are null together, and count is the length of the list; append(), dropFirst(),
  // replaceLastName() and clear() each have to keep all three in step.
  PathElem* head = nullptr;
  PathElem* tail = nullptr;
  uint32_t count = 0;
  MemPoolAlloc* pool = nullptr;
  PathStore store;
  char* protocol = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  char* host = nullptr;
  char* port = nullptr;

private:
  char* copyText(char const* from, size_t len);
  void freeText(char*& text);
  PathElem* newElem(char const* sep, unsigned dropped, char const* name, size_t nameLen, unsigned consumed);
  void freeElem(PathElem* e) { pool->free(reinterpret_cast<unsigned char*>(e), e->allocSize); }
  char const* splitUrl(char const* text);
};

// Sizes the block so that the elements and one rendering usually fit without another allocation.
// The caller owns the result and must hand it to destroy().
PathParserImpl* PathParserImpl::create(char const* text) {
  unsigned extra = kGrowBlock;
  if (text && *text) {
    size_t len = strnlen(text, kMaxInitialText);
    unsigned seps = 0;
    for (size_t i = 0; i < len; ++i)
      if (PathElem::isSeparator(text[i])) ++seps;
    // Twice the length covers the names and a rendering, and 32 bytes per separator plus 32 more
    // cover the element headers. For "/a/b", with 4 characters and 2 separators, that is
    // quantizeUp(9) + 32 + 64.
    extra = MemPoolAlloc::quantizeUp(static_cast<unsigned>(2 * len + 1)) + 32 + 32 * seps;
  }
  // Rounded up because the pool starts right behind this object and needs an aligned address.
  unsigned implSize = MemPoolAlloc::quantizeUp(sizeof(PathParserImpl));
  unsigned poolSize = MemPoolAlloc::initSize() + extra;
  unsigned char* mem = static_cast<unsigned char*>(::operator new(implSize + poolSize));
  PathParserImpl* impl = new (mem) PathParserImpl();
  unsigned char* poolAt = mem + implSize;
  impl->pool = new (poolAt) MemPoolAlloc(poolAt, poolSize, kGrowBlock);
  if (text) impl->append(text);
  return impl;
}

// The pool lives inside the block that starts at impl, so its destructor has to run before that
// block is deleted.
void PathParserImpl::destroy(PathParserImpl* impl) {
  if (!impl) return;
  impl->pool->~MemPoolAlloc();   // returns every heap block it took
  impl->~PathParserImpl();
  ::operator delete(static_cast<void*>(impl));
}

// Copies len bytes that need no terminator of their own and adds one. Returns null when the pool
// has no memory.
char* PathParserImpl::copyText(char const* from, size_t len) {
  char* t = reinterpret_cast<char*>(pool->alloc(static_cast<unsigned>(len + 1)));
  if (!t) return nullptr;
  memcpy(t, from, len);
  t[len] = '\0';
  return t;
}

void PathParserImpl::freeText(char*& text) {
  if (!text) return;
  // The pool wants the size back, and it is recomputed from the text. A URL part must therefore
  // never be shortened in place, or the wrong size would be returned.
  pool->free(reinterpret_cast<unsigned char*>(text), static_cast<unsigned>(strlen(text) + 1));
  text = nullptr;
}

void PathParserImpl::dropUrl() {
  freeText(protocol);
  freeText(user);
  freeText(password);
  freeText(host);
  freeText(port);
}

// Gives back the elements and URL parts but keeps the rendering buffer, so that a following parse
// can render into it again.
void PathParserImpl::clear() {
  while (head) {
    PathElem* e = head;
    head = e->next;
    freeElem(e);
  }
  tail = nullptr;
  count = 0;
  dropUrl();
  store.valid = false;
}

// Builds an unlinked element; the caller puts it into the list. consumed is the number of source
// characters the element stands for, separators included, and serves as a lower bound for the room
// behind the header. For "//a" it is 3, so 4 bytes are reserved although the name needs 2.
PathElem* PathParserImpl::newElem(char const* sep, unsigned dropped, char const* name, size_t nameLen,
                                  unsigned consumed) {
  unsigned size = static_cast<unsigned>(sizeof(PathElem) + consumed + 1);
  if (size < sizeof(PathElem) + nameLen + 1) size = static_cast<unsigned>(sizeof(PathElem) + nameLen + 1);
  PathElem* e = reinterpret_cast<PathElem*>(pool->alloc(size));
  if (!e) return nullptr;
  memset(&e->sep, 0, sizeof(e->sep));
  // At most three characters are copied over zeroed memory, so the separator stays terminated even
  // with a drive prefix such as "c:/".
  strncpy(e->sep.text, sep, sizeof(e->sep.text) - 1);
  e->sep.dropped = dropped;
  e->name = reinterpret_cast<char*>(e + 1);
  memcpy(e->name, name, nameLen);
  e->name[nameLen] = '\0';
  e->nameLen = static_cast<uint32_t>(nameLen);
  // freeElem() passes this size back to the pool, so it must remain the size that was allocated.
  e->allocSize = size;
  e->next = nullptr;
  return e;
}

// Splits off "protocol://[user[:password]@][host[:port]]/" and returns where
// the path elements begin; the text itself when it is no URL.
char const* PathParserImpl::splitUrl(char const* text) {
  char const* colon = strchr(text, ':');
  if (!colon || colon[1] != '/' || colon[2] != '/') return text;
  protocol = copyText(text, colon - text);
  char const* r = colon + 3;
  char const* s = strchr(r, '/');
  char const* hostEnd = s ? s : r + strlen(r);
  // The user information ends at the last '@' of the authority: a password
  // may hold '@' itself, a host never does.
  char const* at = static_cast<char const*>(memrchr(r, '@', hostEnd - r));
  char const* hostStart = r;
  if (at) {
    char const* pw = static_cast<char const*>(memchr(r, ':', at - r));
    if (pw) {
      user = copyText(r, pw - r);
      password = copyText(pw + 1, at - pw - 1);
    } else {
      user = copyText(r, at - r);
    }
    hostStart = at + 1;
  }
  if (at || hostEnd > hostStart) {
    char const* portColon = static_cast<char const*>(memchr(hostStart, ':', hostEnd - hostStart));
    if (portColon) {
      host = copyText(hostStart, portColon - hostStart);
      port = copyText(portColon + 1, hostEnd - portColon - 1);
    } else {
      host = copyText(hostStart, hostEnd - hostStart);
    }
  }
  return s ? s + 1 : hostEnd;
}

// Adds the elements of the text behind those already there. An allocation failure ends the parse
// and keeps what was added before it.
void PathParserImpl::append(char const* text) {
  store.valid = false;
  if (!text) return;
  // Taken once before the loop: it tells whether elements existed before this text, not whether
  // the loop has added some since.
  bool const joined = count > 0;
  bool firstOfText = true;
  // A dropped "." leaves its separator to the element after it, so that
  // "./a" gives the relative "a", "/./a" the absolute "/a" and "a/.//b" the
  // "a/b" (keeping the "//" of "b" could turn "dir:/.//srv" into the URL
  // "dir://srv" on the next parse).
  bool dotDropped = false;
  char dotSep[4] = "";
  char const* p = text;
  while (*p) {
    if (count == 0 && !joined && !protocol) {
      char const* q = splitUrl(p);
      if (q != p) {
        p = q;
        continue;
      }
    }
    char sep[4] = "";
    unsigned dropped = 0;
    char const* start = p;
    bool winDrive = false;
    // A drive prefix counts only at the very start of a path and becomes the separator of the
    // first element: "C:\x" gives the separator "c:/" and the name "x".
    if (getOsEnv() == 0 && count == 0 && !joined && isalpha(static_cast<unsigned char>(p[0])) &&
        p[1] == ':' && PathElem::isSeparator(p[2])) {
      sep[0] = static_cast<char>(tolower(static_cast<unsigned char>(p[0])));
      sep[1] = ':';
      sep[2] = '/';
      p += 3;
      winDrive = true;
    }
    if (!winDrive && PathElem::isSeparator(*p)) {
      sep[0] = '/';
      ++p;
      if (PathElem::isSeparator(*p)) {
        sep[1] = '/';
        ++p;
      }
    }
    // Up to two separators are kept and the rest only counted, so "///a" gives the separator "//"
    // with dropped 1.
    while (PathElem::isSeparator(*p)) {
      ++dropped;
      ++p;
    }
    char const* name = p;
    while (*p && !PathElem::isSeparator(*p)) ++p;
    // The name may be empty. "a/" gives a second element with separator "/" and no name, which
    // keeps the trailing slash in the rendering, and "/" alone is one such element.
    size_t nameLen = p - name;
    if (nameLen == 1 && name[0] == '.') {
      // The first "." of a run decides the separator. In "././a" the second one has "/", but the
      // empty separator of the first is kept and the result is the relative "a".
      if (!dotDropped) memcpy(dotSep, sep, sizeof(dotSep));
      dotDropped = true;
      continue;
    }
    // A trailing separator behind a "." that began a relative path ("./",
    // ".//") would be an element with neither separator nor name, which
    // renders as nothing: the path is the empty one, ".".
    if (nameLen == 0 && dotDropped && count == 0 && !joined && dotSep[0] == '\0') break;
    PathElem* e = newElem(sep, dropped, name, nameLen, static_cast<unsigned>(p - start));
    if (!e) return;
    // Joining takes precedence over a dropped ".": "a" with "b", "//b" or "./b" appended gives
    // "a/b" each time.
    if (joined && firstOfText) {
      memset(e->sep.text, 0, sizeof(e->sep.text));
      e->sep.text[0] = '/';
    } else if (dotDropped) {
      memset(e->sep.text, 0, sizeof(e->sep.text));
      memcpy(e->sep.text, dotSep, sizeof(dotSep) - 1);
    }
    dotDropped = false;
    firstOfText = false;
    if (tail) tail->next = e;
    else head = e;
    tail = e;
    ++count;
  }
}

// Gives an upper bound for the rendering, not its exact length. The protocol adds 4 for "://" and
// the closing "/", the port 1 for its ':', and the host 1 for an '@' that is counted even without
// a user. Callers add 2, for the "." of an empty path and the terminator.
unsigned PathParserImpl::getLength(char const* pw) const {
  unsigned n = 0;
  for (PathElem* e = head; e; e = e->next) n += strlen(e->sep.text) + e->nameLen;
  if (protocol) n += strlen(protocol) + 4;
  if (user) n += strlen(user);
  if (user && pw) n += strlen(pw) + 1;
  if (host) n += strlen(host) + 1;
  if (port) n += strlen(port) + 1;
  return n;
}

// Writes the first n elements, after the URL parts if asked. Passing the mask as pw shows it in
// place of the password, and null leaves the password out.
void PathParserImpl::renderInto(char* out, unsigned n, bool withUrl, char const* pw) const {
  char* o = out;
  auto put = [&o](char const* t) {
    size_t l = strlen(t);
    memcpy(o, t, l);
    o += l;
  };
  if (withUrl) {
    if (protocol) {
      put(protocol);
      put("://");
    }
    if (user) put(user);
    if (pw) {
      put(":");
      put(pw);
    }
    if (host) {
      if (user || pw) put("@");
      put(host);
    }
    if (port) {
      put(":");
      put(port);
    }
    if (protocol) put("/");
  }
  bool isAbsolute = head && head->sep.text[0] != '\0';
  // An empty relative path is written as ".", which append() drops again, so it reads back as an
  // empty parser.
  if (n == 0 && !protocol && !isAbsolute) {
    put(".");
  }
  // With n 0 and elements present, just the first separator is written. Cutting "/a" to nothing
  // therefore gives the root "/", while "a" gives ".".
  if (n > 0 || !head) {
    unsigned i = 0;
    for (PathElem* e = head; e && i < n; e = e->next, ++i) {
      put(e->sep.text);
      memcpy(o, e->name, e->nameLen);
      o += e->nameLen;
    }
  } else {
    put(head->sep.text);
  }
  *o = '\0';
}

// Returns room for at least size bytes, or null. The old content is not carried over when the
// buffer grows, and earlier texts in it become invalid.
char* PathParserImpl::reserve(unsigned size) {
  if (size < 2) size = 2;
  if (store.capacity < size) {
    if (store.text) pool->free(reinterpret_cast<unsigned char*>(store.text), store.capacity);
    store.text = reinterpret_cast<char*>(pool->alloc(size));
    store.capacity = store.text ? MemPoolAlloc::quantizeUp(size) : 0;
  }
  return store.text;
}

char const* PathParserImpl::render(unsigned n, bool withUrl) {
  // Only the full rendering with URL parts is cached; every other request writes the buffer anew.
  if (withUrl && n == count && store.valid) return store.text;
  // A password only ever comes with a user, so getLength counts it.
  char* out = reserve(getLength(password) + 2);
  if (!out) return PathElem::empty;
  renderInto(out, n, withUrl, withUrl ? password : nullptr);
  // A partial rendering or one without URL parts has just overwritten the buffer, so it must not
  // pass for the cached one.
  store.valid = withUrl && n == count;
  return out;
}

void PathParserImpl::dropFirst() {
  if (!head) return;
  PathElem* e = head;
  head = e->next;
  freeElem(e);
  // What remains is a relative path: "/a/b" becomes "b", and the URL parts go because the rest no
  // longer starts at the host.
  if (head) memset(head->sep.text, 0, sizeof(head->sep.text));
  else tail = nullptr;
  --count;
  dropUrl();
  store.valid = false;
}

// Gives the last element the name a followed by b, keeping its separator. Both may point into the
// old name, so the old element is freed only after the new one is linked; if allocation fails, the
// path stays as it was.
void PathParserImpl::replaceLastName(char const* a, size_t la, char const* b, size_t lb) {
  if (!tail) return;
  char* name = static_cast<char*>(::operator new(la + lb + 1));
  memcpy(name, a, la);
  memcpy(name + la, b, lb);
  name[la + lb] = '\0';
  PathElem* old = tail;
  PathElem* e = newElem(old->sep.text, old->sep.dropped, name, la + lb,
                        static_cast<unsigned>(strlen(old->sep.text) + old->sep.dropped + la + lb));
  ::operator delete(name);
  if (!e) return;
  PathElem* prev = nullptr;
  // The list is singly linked, so the predecessor of the last element has to be searched from the
  // head.
  for (PathElem* p = head; p != old; p = p->next) prev = p;
  (prev ? prev->next : head) = e;
  tail = e;
  freeElem(old);
  store.valid = false;
}

// ---- PathParser --------------------------------------------------------------

PathParser::PathParser() : impl(PathParserImpl::create(nullptr)) {}
PathParser::PathParser(char const* text) : impl(PathParserImpl::create(text)) {}
PathParser::PathParser(PathParser const& other) : impl(nullptr) {
  // Copies by parsing the other's rendering, password included; pool and buffer are not shared.
  impl = PathParserImpl::create(other.getPath(true));
}
PathParser::~PathParser() { PathParserImpl::destroy(impl); }

PathParser& PathParser::operator=(PathParser const& other) {
  if (&other == this) return *this;
  return assign(other.getPath(true));
}
PathParser& PathParser::operator=(char const* text) { return assign(text); }

PathParser& PathParser::assign(char const* text) {
  // The text may live in this parser's own rendering buffer.
  size_t len = text ? strlen(text) : 0;
  char* copy = static_cast<char*>(::operator new(len + 1));
  if (text) memcpy(copy, text, len);
  copy[len] = '\0';
  impl->clear();
  impl->append(text ? copy : nullptr);
  ::operator delete(copy);
  return *this;
}

PathParser& PathParser::append(char const* text) {
  size_t len = text ? strlen(text) : 0;
  char* copy = static_cast<char*>(::operator new(len + 1));
  if (text) memcpy(copy, text, len);
  copy[len] = '\0';
  impl->append(text ? copy : nullptr);
  ::operator delete(copy);
  return *this;
}

// An empty other adds nothing, since it renders as "." and the parse drops that.
PathParser& PathParser::append(PathParser const& other) { return append(other.getPath(true)); }

PathParser PathParser::operator+(char const* text) const {
  PathParser p(*this);
  p.append(text);
  return p;
}
PathParser PathParser::operator+(PathParser const& other) const {
  PathParser p(*this);
  p.append(other);
  return p;
}

char const* PathParser::getPath(bool withUrl) const { return impl->render(impl->count, withUrl); }

namespace {
// A password holding '/' ends the authority early ("ftp://user:pa/ss@host/x"
// parses as host "user", port "pa" and a path), so the parse finds no
// password to mask. When a URL has no user information but ':' in its
// authority and an '@' further on, everything from behind that ':' to the
// last '@' may be a password and is masked: a message may show less of such
// a path, never a password.
std::string maskUnsplitPassword(std::string text) {
  size_t r = text.find("://");
  if (r == std::string::npos) return text;
  r += 3;
  size_t authEnd = text.find('/', r);
  if (authEnd == std::string::npos) return text;
  size_t colon = text.find(':', r);
  size_t at = text.rfind('@');
  if (colon >= authEnd || at == std::string::npos || at < authEnd) return text;
  return text.replace(colon + 1, at - colon - 1, kMask);
}
}  // namespace

// Renders into a block of its own, so a text obtained from getPath() stays valid.
AutoPtr<char> PathParser::getMaskedPath() const {
  char const* pw = impl->password ? kMask : nullptr;
  unsigned size = impl->getLength(pw) + 2;
  char* out = new char[size];
  impl->renderInto(out, impl->count, true, pw);
  // With a user the parse has split the user information and the mask is already in place; a plain
  // path has no authority to check.
  if (!impl->protocol || impl->user) return AutoPtr<char>(out);
  std::string shown = maskUnsplitPassword(out);
  delete[] out;
  out = new char[shown.size() + 1];
  memcpy(out, shown.c_str(), shown.size() + 1);
  return AutoPtr<char>(out);
}

namespace {

// Where a word of a message ends.
char const kWordEnd[] = " \t\r\n\"'<>";

// A message that names URLs somewhere inside it: each "scheme://user:pass@"
// gets "***" for its password. The user information ends at the last '@'
// before the authority's '/'; a password holding '/' ends at the last '@'
// of its word.
AutoPtr<char> maskedInText(char const* text) {
  std::string out;
  char const* p = text;
  while (char const* mark = strstr(p, "://")) {
    char const* auth = mark + 3;
    size_t const authLen = strcspn(auth, "/ \t\r\n\"'<>");
    size_t const wordLen = strcspn(auth, kWordEnd);
    char const* at = nullptr;
    for (size_t i = 0; i < authLen; ++i)
      if (auth[i] == '@') at = auth + i;
    // Runs only when the authority holds no '@', and stops at the first one further on; the next
    // loop moves on to the last one of the word.
    for (size_t i = authLen; !at && i < wordLen; ++i)
      if (auth[i] == '@') at = auth + i;
    for (size_t i = authLen; at && at > auth + authLen && i < wordLen; ++i)
      if (auth[i] == '@') at = auth + i;
    char const* colon = at ? static_cast<char const*>(memchr(auth, ':', static_cast<size_t>(at - auth))) : nullptr;
    if (colon) {
      out.append(p, static_cast<size_t>(colon + 1 - p));
      out += "***";
      // Continuing at the '@', or behind the "://" when there is nothing to mask, guarantees that
      // the same mark is not found twice.
      p = at;
    } else {
      out.append(p, static_cast<size_t>(auth - p));
      p = auth;
    }
  }
  out += p;
  char* copy = new char[out.size() + 1];
  memcpy(copy, out.c_str(), out.size() + 1);
  return AutoPtr<char>(copy);
}

}  // namespace

AutoPtr<char> PathParser::masked(char const* text) {
  if (!text) text = "<null>";
  char const* colon = strchr(text, ':');
  // A URL as a whole is masked by its parse; any other text (a message that
  // names URLs, a plain path) word by word.
  if (colon && strncmp(colon, "://", 3) == 0 && strchr(colon, '@') && !text[strcspn(text, kWordEnd)])
    return PathParser(text).getMaskedPath();
  return maskedInText(text);
}

unsigned PathParser::getLength() const { return impl->getLength(impl->password); }
unsigned PathParser::getNumElem() const { return impl->count; }
bool PathParser::absolute() const { return impl->head && impl->head->sep.text[0] != '\0'; }
char const* PathParser::getProtocol() const { return impl->protocol; }
char const* PathParser::getUser() const { return impl->user; }
char const* PathParser::getPassword() const { return impl->password; }
char const* PathParser::getHost() const { return impl->host; }
char const* PathParser::getPort() const { return impl->port; }

// Text behind the last '.' of the last name: "gz" for "a.tar.gz", "profile" for ".profile", and
// empty without a dot.
char const* PathParser::getSuffix() const {
  // The suffix is about to replace the rendering in the shared buffer, so the next getPath() has
  // to render again.
  impl->store.valid = false;
  if (!impl->tail) return PathElem::empty;
  char const* dot = strrchr(impl->tail->name, '.');
  if (!dot) return PathElem::empty;
  size_t len = strlen(dot + 1);
  char* out = impl->reserve(static_cast<unsigned>(len + 1));
  if (!out) return PathElem::empty;
  memcpy(out, dot + 1, len + 1);
  return out;
}

// Text before the last '.', as "a.tar" for "a.tar.gz". Without a dot the result points at the
// element's own name rather than into the buffer.
char const* PathParser::getPrefix() const {
  impl->store.valid = false;
  if (!impl->tail) return PathElem::empty;
  char const* name = impl->tail->name;
  char const* dot = strrchr(name, '.');
  if (!dot) return name;
  size_t len = dot - name;
  char* out = impl->reserve(static_cast<unsigned>(len + 1));
  if (!out) return PathElem::empty;
  memcpy(out, name, len);
  out[len] = '\0';
  return out;
}

namespace {
// Gives access by index, which compareTail() needs because the list cannot be walked backwards.
// The pointers last until the path changes.
std::vector<PathElem const*> elements(PathParserImpl const& impl) {
  std::vector<PathElem const*> v;
  v.reserve(impl.count);
  for (PathElem const* e = impl.head; e; e = e->next) v.push_back(e);
  return v;
}
bool sameName(PathElem const* a, PathElem const* b) {
  return a->nameLen == b->nameLen && memcmp(a->name, b->name, a->nameLen) == 0;
}
}  // namespace

// Number of leading elements with equal names; "/a/b" and "a/b/c" give 2.
int PathParser::compareHead(PathParser const& other) const {
  int n = 0;
  for (PathElem *a = impl->head, *b = other.impl->head; a && b && sameName(a, b); a = a->next, b = b->next)
    ++n;
  return n;
}

// Number of trailing elements with equal names; "/x/b/c" and "b/c" give 2. The size checks come
// first so that the index from the end cannot go below zero.
int PathParser::compareTail(PathParser const& other) const {
  std::vector<PathElem const*> a = elements(*impl);
  std::vector<PathElem const*> b = elements(*other.impl);
  int n = 0;
  while (n < static_cast<int>(a.size()) && n < static_cast<int>(b.size()) &&
         sameName(a[a.size() - 1 - n], b[b.size() - 1 - n]))
    ++n;
  return n;
}

bool PathParser::operator==(PathParser const& other) const {
  return impl->count == other.impl->count && compareHead(other) == static_cast<int>(impl->count);
}

// Null is compared as the empty text. An empty parser without a protocol renders as ".", so it
// equals "." and not "".
bool PathParser::operator==(char const* text) const { return strcmp(getPath(false), text ? text : "") == 0; }

bool PathParser::exists() const { return bufferedlayer::exists(getPath(true)); }

// A negative or too large n means the whole path. URL parts are kept.
PathParser PathParser::head(int n) const {
  if (n < 0 || n > static_cast<int>(impl->count)) n = impl->count;
  return PathParser(PathParserImpl::create(impl->render(n, true)));
}

// Here a negative n drops nothing. The root of an absolute path cannot be dropped: "/a" less 1 is
// "/", and that less 1 is "/" again.
PathParser PathParser::operator-(int n) const {
  if (n < 0) n = 0;
  if (n > static_cast<int>(impl->count)) n = impl->count;
  return PathParser(PathParserImpl::create(impl->render(impl->count - n, true)));
}

PathParser& PathParser::operator-=(int n) {
  // The shorter path is complete before the two implementations are swapped; the old one is then
  // freed with the local object, together with every text handed out from it.
  PathParser shorter = *this - n;
  PathParserImpl* old = impl;
  impl = shorter.impl;
  shorter.impl = old;
  return *this;
}

PathParser& PathParser::operator--(int) { return *this -= 1; }

PathParser& PathParser::trimTail(int n) {
  for (int i = 0; i < n; ++i) (*this)--;
  return *this;
}

PathParser& PathParser::operator--() {
  impl->dropFirst();
  return *this;
}

PathParser& PathParser::trimHead(int n) {
  for (int i = 0; i < n; ++i) --(*this);
  return *this;
}

// The last n elements as a relative path, with n limited to the range from 0 to the element count;
// tail(2) of "/a/b/c" is "b/c".
PathParser PathParser::tail(int n) const {
  int count = impl->count;
  if (n < 0) n = 0;
  if (n > count) n = count;
  PathParser p(*this);
  p.trimHead(count - n);
  // Dropping no element still yields a relative path without URL parts.
  if (count == n) {
    p.impl->dropUrl();
    if (p.impl->head) memset(p.impl->head->sep.text, 0, sizeof(p.impl->head->sep.text));
  }
  return p;
}

// Cuts the last name at its last '.', so "a.tar.gz" becomes "a.tar"; a name without a dot is left
// alone.
PathParser& PathParser::removeSuffix() {
  if (!impl->tail) return *this;
  char const* name = impl->tail->name;
  char const* dot = strrchr(name, '.');
  if (dot) impl->replaceLastName(name, dot - name, "", 0);
  return *this;
}

// The dot is supplied when missing: "log" with "txt" or ".txt" becomes "log.txt".
PathParser& PathParser::addSuffix(char const* suffix) {
  if (!suffix) suffix = "";
  char const* dot = suffix[0] == '.' ? "" : ".";
  size_t ls = strlen(suffix);
  std::vector<char> tailText;
  if (!impl->tail) {
    // An empty path gets the suffix as its only element.
    char* t = static_cast<char*>(::operator new(ls + 2));
    memcpy(t, dot, strlen(dot));
    memcpy(t + strlen(dot), suffix, ls + 1);
    impl->append(t);
    ::operator delete(t);
    return *this;
  }
  tailText.assign(dot, dot + strlen(dot));
  tailText.insert(tailText.end(), suffix, suffix + ls);
  impl->replaceLastName(impl->tail->name, impl->tail->nameLen, tailText.data(), tailText.size());
  return *this;
}

// Creates the missing directories from the front, one prefix at a time, and stops at the first
// failure; those made before it remain. With leaveLast, "/a/b/f" checks "/a" and "/a/b" only.
bool PathParser::mkdirs(bool leaveLast) const {
  unsigned i = 1;
  if (impl->head) {
    if (strcmp(impl->head->sep.text, "//") == 0) ++i;
    if (impl->protocol && strcmp(impl->protocol, "smb") == 0) ++i;
  }
  while (i + (leaveLast ? 1 : 0) <= impl->count) {
    char const* rendered = impl->render(i, true);
    size_t len = strlen(rendered);
    // The next render() reuses the buffer, so each prefix is worked on as a copy.
    AutoPtr<char> p(new char[len + 1]);
    memcpy(p.get(), rendered, len + 1);
    if (bufferedlayer::exists(p.get())) {
      if (bufferedlayer::infoOf(p.get()).type != BasicIOTypes::directoryType) {
        errorMsg("%s exists, but must be a directory\n", masked(p.get()).get());
        return false;
      }
    } else if (!bufferedlayer::makeDirectory(p.get())) {
      errorMsg("can't make directory %s, full path is %s\n", masked(p.get()).get(), getMaskedPath().get());
      return false;
    }
    ++i;
  }
  return true;
}

bool PathParser::reroot() {
  // A URL counts as complete even though absolute() may be false for it.
  if (absolute() || impl->protocol) return true;
  PathParser cwd = getcwd();
  // No elements means that getcwd() failed, since even "/" parses to one element.
  if (cwd.getNumElem() == 0) return false;
  *this = cwd + *this;
  return true;
}

// Relies on the C library allocating the buffer when given null and size 0, so the text must go
// back through free(). The leading "::" is needed because this method's own name hides the library
// function.
PathParser PathParser::getcwd() {
  // No fixed buffer: a working directory of any length is read whole.
  char* dir = ::getcwd(nullptr, 0);
  if (!dir) {
    errorMsg("can't get working directory: %s\n", BasicFileIO::getErrorName(errno));
    return PathParser();
  }
  PathParser p(dir);
  ::free(dir);
  return p;
}
