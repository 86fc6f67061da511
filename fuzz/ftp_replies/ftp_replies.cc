// FTP server replies as the client reads them: the reply code at the start,
// the PWD, FEAT and MLST parsers and the number of a SIZE or MDTM reply,
// within the client's 1024-byte reply buffer. What each parser answers is
// checked against the reply read on its own: a code of three digits that
// are the reply's first, a directory that is the text between the reply's
// first and last quote and fits its buffer, a number that is the reply's
// digits, and facts only where the reply names them.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ftp/client/curlconnection.h"
#include "fuzzmedia.h"

namespace {

using vxfuzz::fault;

// Whether the reply names the word, in any case.
bool names(char const* reply, char const* word) { return strcasestr(reply, word) != nullptr; }

void checkCode(char const* reply) {
  FtpRsp_t rsp;
  if (curlConnection::parseCurlResponse(reply, &rsp) != rwFtpOk) return;
  char const* digits = reply + strspn(reply, " ");
  if (rsp.first > 9 || rsp.second > 9 || rsp.third > 9 || rsp.getCode() > 999) fault("a reply code past 999");
  unsigned const want = static_cast<unsigned>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
  if (rsp.getCode() != want) fault("a reply code other than the reply's first three digits");
  char const* text = rsp.getCodeStr();
  if (!text || strlen(text) > 128) fault("a reply code's text unbounded");
}

void checkPwd(char const* reply, size_t size) {
  char dir[64];
  memset(dir, 'x', sizeof dir);
  if (curlConnection::parse_PWD(reply, size, dir, sizeof dir) != rwFtpOk) return;
  if (!memchr(dir, 0, sizeof dir)) fault("a PWD directory without its end in the buffer");
  char const* first = strchr(reply, '"');
  char const* last = strrchr(reply, '"');
  if (!first || last == first) fault("a PWD directory from a reply without two quotes");
  if (std::string(first + 1, last) != dir) fault("a PWD directory other than the text between the quotes");
}

void checkFeat(char const* reply, size_t size) {
  uint32_t features = 0xFFFFFFFFu;
  if (curlConnection::parse_FEAT(reply, size, &features) != rwFtpOk) fault("FEAT refused a reply");
  if (features & ~1u) fault("FEAT features other than MLST");
  if ((features & 1) && !names(reply, "mlst")) fault("MLST among the features of a reply that does not name it");
}

void checkMlst(char const* reply, size_t size) {
  rwFtpStatInfo_t st = {};
  if (curlConnection::parse_MLST(reply, size, &st) != rwFtpOk) fault("MLST refused a reply");
  if (st.flags > 2) fault("an MLST type other than none, file or folder");
  if (st.flags && !names(reply, "type")) fault("an MLST type from a reply without one");
  if (st.fileSize && !names(reply, "siz")) fault("an MLST size from a reply without one");
  if (st.modifyId && !names(reply, "modify")) fault("an MLST time from a reply without one");
  if (st.uniqueId && !names(reply, "unique")) fault("an MLST identity from a reply without one");
  if (st.writable && (st.writable != 0x200 || !names(reply, "unix.mode")))
    fault("an MLST mode from a reply without one");
  if (st.cr || st.m || st.bs) fault("MLST filled a field it does not fill");
}

void check213(char const* reply, size_t size) {
  uint64_t number = 0;
  if (!curlConnection::parse_213(reply, size, &number)) return;
  if (strncmp(reply, "213 ", 4) != 0) fault("a number from a reply other than 213");
  // The digits after the code, at most 19, without leading zeros.
  size_t n = strspn(reply + 4, "0123456789");
  if (n == 0) fault("a 213 number without digits");
  std::string digits(reply + 4, n < 19 ? n : 19);
  size_t const first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() - 1 : first);
  char text[32];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(number));
  if (digits != text) fault("a 213 number other than the reply's digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  // The client's reply buffer: what arrived, cut at 1023 bytes, NUL behind.
  char reply[kFtpReplySize] = {};
  size_t n = size < sizeof reply - 1 ? size : sizeof reply - 1;
  memcpy(reply, data, n);
  checkCode(reply);
  checkPwd(reply, sizeof reply);
  checkFeat(reply, sizeof reply);
  checkMlst(reply, sizeof reply);
  check213(reply, sizeof reply);
  return 0;
}
