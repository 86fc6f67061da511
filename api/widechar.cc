/*
 * Converts text between wchar_t and UTF-8 with iconv, under the names and argument lists of the
 * Windows calls. Both functions check their arguments, turn a length of -1 into the full text with
 * its terminator and share one conversion helper. Their result tells success or failure, not the
 * length written.
 */
#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "foundation/messages.h"
#include "vxwidechar.h"

static_assert(sizeof(wchar_t) == 4, "iconv's WCHAR_T is taken as four bytes");

namespace {

// One conversion: a fresh iconv object for every call, so that calls on
// different threads share nothing but the once-only open messages.
bool convertOnce(char const* to, char const* from, std::atomic<bool>& openLogged, char const* openMessage,
                 char const* failMessage, char const* src, size_t srcBytes, char* dst, size_t dstBytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (!openLogged.exchange(true)) errorMsg("%s", openMessage);
    return false;
  }
  char* in = const_cast<char*>(src);
  char* out = dst;
  // Too little room, an invalid sequence or a cut character gives -1; dst may then hold part of
  // the text.
  size_t const r = iconv(cd, &in, &srcBytes, &out, &dstBytes);
  iconv_close(cd);
  // Input left over means the output space ran out or a character was cut.
  if (r == static_cast<size_t>(-1) || srcBytes != 0) {
    errorMsg("%s", failMessage);
    return false;
  }
  return true;
}

std::atomic<bool> wcOpenLogged{false};
std::atomic<bool> mbOpenLogged{false};

}  // namespace

// 0 is failure; success gives srcLen back, so -1 for terminated text: compare with 0, not for a
// positive count. Code page and flags are ignored.
int WideCharToMultiByte(unsigned int, unsigned int, wchar_t const* src, int srcLen, char* dst, int dstSize,
                        char const*, bool*) {
  if (!src || !dst || dstSize < 0 || srcLen < -1) return 0;
  // "ab" with -1 gives 3 characters: 12 bytes in, 3 out. A counted text gets no terminator added.
  size_t const chars = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
  return convertOnce("UTF-8", "WCHAR_T", wcOpenLogged,
                     "iconv_open(unicode => utf8) failure, are iconv libraries installed?\n",
                     "character conversion WC->MB failed\n", reinterpret_cast<char const*>(src),
                     chars * sizeof(wchar_t), dst, static_cast<size_t>(dstSize))
             ? srcLen
             : 0;
}

int MultiByteToWideChar(unsigned int, unsigned int, char const* src, int srcLen, wchar_t* dst, int dstSize) {
  if (!src || !dst || dstSize < 0 || srcLen < -1) return 0;
  size_t const bytes = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  return convertOnce("WCHAR_T", "UTF-8", mbOpenLogged,
                     "iconv_open(utf8 => unicode) failure, are iconv libraries installed?\n",
                     "character conversion MB->WC failed\n", src, bytes, reinterpret_cast<char*>(dst),
                     static_cast<size_t>(dstSize))
             ? srcLen
             : 0;
}
