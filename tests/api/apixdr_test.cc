// The wire bytes of the remote media API's records against images that
// Python's xdrlib makes from the same values, and decoding back.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api/vxmediawire.h"
#include "vxtest.h"
#include "xdrfill.h"

// The sanitizer allocator's count of bytes in use, where there is one.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// Encodes records with their XDR routines and compares the bytes, as hex text, with an image that
// Python packs from the same values; most images are then decoded again and the fields checked.
// Frame and summary records first pass through vxWirePut into their wire form and return through
// vxWireGet. Whatever a decoding allocates is released with xdr_free, while records filled by hand
// point at local arrays and must not be. The image tests need a Python that still has xdrlib.
template <class F> xdrproc_t rtn(F* fn) { return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn)); }

// The hex text Python's xdrlib packer gives for the statements in body
// (each calls p.pack_...).
std::string pythonImage(std::string const& body) {
  // The warning filter comes before the import because importing xdrlib may itself raise a
  // deprecation warning.
  std::string const script =
      "import warnings\nwarnings.simplefilter('ignore')\nimport xdrlib\np = xdrlib.Packer()\n" + body +
      "\nprint(p.get_buffer().hex())\n";
  // The script travels in the environment. The shell expands the quoted variable once and passes
  // it on as a single argument, so quotes and line breaks in the script survive.
  std::string const cmd = "/usr/bin/python3 -c \"$VX_XDR_SCRIPT\"";
  // Set before popen, since the child takes over the environment as it is at that moment; the 1
  // replaces the script of the previous call.
  setenv("VX_XDR_SCRIPT", script.c_str(), 1);
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  // Empty text stands for failure: a script that stops before its print leaves nothing to read
  // either.
  if (!f) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

template <class T> std::string wireHex(xdrproc_t routine, T& rec) {
  return xdrfill::hex(xdrfill::encode(routine, &rec));
}

// Decodes hex bytes into a cleared record; false when the routine refuses.
template <class T> bool decodeHex(xdrproc_t routine, std::string const& hex, T& rec) {
  std::vector<unsigned char> bytes;
  // Two digits make one byte, so "0000000a" becomes 0, 0, 0, 10.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  // XDR decoders allocate only where they find a null pointer and otherwise write through the
  // pointer they find, so leftover bytes would be taken for a buffer. Clearing also makes xdr_free
  // usable after a refusal and leaves fields that were not sent at zero.
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(bytes.size()), XDR_DECODE);
  bool const ok = routine(&x, &rec) != 0;
  // This ends the stream only; memory hung on the record stays with the caller.
  xdr_destroy(&x);
  return ok;
}

// Null and empty styles must stay distinct on the wire. Null is the single word 1; an empty string
// is the word 0 followed by a length word of 0.
TEST(ApiXdr, OpenRequestWithNullAndEmptyStyle) {
  char name[] = "a.mov";
  char empty[] = "";
  vxMovieOpen_data d;
  std::memset(&d, 0, sizeof d);
  d.clientId = 1;
  d.handle = 0x1234;
  d.fileName = name;
  d.accessMode = 2;
  d.wrapMode = 1;
  d.fileType = 3;
  d.style.isNull = TRUE;
  // The part common to both images. "a.mov" takes a length word of 5 and its five bytes padded to
  // eight.
  std::string const head = "p.pack_uint(1)\np.pack_uint(0x1234)\np.pack_string(b'a.mov')\np.pack_uint(2)\n"
                           "p.pack_uint(1)\np.pack_uint(3)\n";
  EXPECT_EQ(wireHex(rtn(&xdr_vxMovieOpen_data), d), pythonImage(head + "p.pack_bool(True)"));
  d.style.isNull = FALSE;
  d.style.stringOrNull_u.str = empty;
  std::string const withEmpty = pythonImage(head + "p.pack_bool(False)\np.pack_string(b'')");
  EXPECT_EQ(wireHex(rtn(&xdr_vxMovieOpen_data), d), withEmpty);

  vxMovieOpen_data back;
  ASSERT_TRUE(decodeHex(rtn(&xdr_vxMovieOpen_data), withEmpty, back));
  EXPECT_FALSE(back.style.isNull);
  EXPECT_STREQ(back.style.stringOrNull_u.str, "");
  EXPECT_STREQ(back.fileName, "a.mov");
  xdr_free(rtn(&xdr_vxMovieOpen_data), reinterpret_cast<char*>(&back));
}

// Shows what a frame record loses on its way. Seven of the eight timecode bytes travel, each as a
// signed word, so 0x80 is packed as -128 and the final 0x21 returns as 0. The media id keeps its
// low 32 bits: 0x500000005 becomes 5.
TEST(ApiXdr, FrameRecordSplitsOffsetsAndDropsTheLastTimecodeByte) {
  VxFrameInfo f;
  std::memset(static_cast<void*>(&f), 0, sizeof f);
  f.codingType = vxSamplePredictive;
  f.nSamples = 1;
  f.size = 1000;
  unsigned char const tc[8] = {0x01, 0x02, 0x03, 0x80, 0x05, 0x06, 0x07, 0x21};
  std::memcpy(&f.timecode, tc, 8);
  f.mediaId = 0x500000005ull;
  f.nChunks = 2;
  // Both offsets need more than 32 bits. 0x123456789 goes out as the words 1 and 0x23456789, so
  // swapped or lost halves would show.
  f.offset0 = 0x123456789ull;
  f.size0 = 600;
  f.offset1 = 0xFFFFFFFF00000001ull;
  f.size1 = 400;
  f.anchorFrame = -2;
  f.hasDisplayOffset = 1;
  f.displayOffset = 3;
  __VxFrameInfo w;
  vxWirePut(w, f);
  std::string const want = pythonImage(
      "p.pack_int(3)\np.pack_uint(1)\np.pack_uint(1000)\n"
      "for b in [1, 2, 3, -128, 5, 6, 7]: p.pack_int(b)\n"
      "p.pack_uint(5)\np.pack_uint(2)\np.pack_uhyper(0x123456789)\np.pack_uint(600)\n"
      "p.pack_uhyper(0xFFFFFFFF00000001)\np.pack_uint(400)\np.pack_int(-2)");
  EXPECT_EQ(wireHex(rtn(&xdr___VxFrameInfo), w), want);

  __VxFrameInfo wb;
  ASSERT_TRUE(decodeHex(rtn(&xdr___VxFrameInfo), want, wb));
  VxFrameInfo back;
  vxWireGet(wb, back);
  unsigned char got[8];
  std::memcpy(got, &back.timecode, 8);
  unsigned char const tcBack[8] = {0x01, 0x02, 0x03, 0x80, 0x05, 0x06, 0x07, 0x00};
  EXPECT_EQ(std::memcmp(got, tcBack, 8), 0);
  EXPECT_EQ(back.offset0, f.offset0);
  EXPECT_EQ(back.offset1, f.offset1);
  EXPECT_EQ(back.mediaId, 5u);
  EXPECT_EQ(back.anchorFrame, -2);
  // The display offset has no place in the image, so the 1 and 3 set above come back as zeros.
  EXPECT_EQ(back.hasDisplayOffset, 0u);
  EXPECT_EQ(back.displayOffset, 0);
}

// The summary goes out byte by byte, one signed word each, and stops after 38 of its 40 bytes,
// which leaves out the height.
TEST(ApiXdr, TrackSummaryImageDropsHeight) {
  ZiRozidSummary1 s;
  s.type = static_cast<ZiRozidType>(1);
  s.rate = 2997;
  s.bitRate = 0x80;
  s.gopLength = 15;
  s.width = 0x2D0;
  s.height = 486;
  getDstTrackInfo1_out out;
  std::memset(&out, 0, sizeof out);
  out.ok = TRUE;
  vxWirePut(out.summary, s);
  std::string want = "p.pack_bool(True)\n";
  unsigned char bytes[40];
  std::memcpy(bytes, &s, 40);
  // The bytes are read from memory as they lie, so the expected image follows the byte order of
  // the machine, as the record does.
  for (int i = 0; i < 38; ++i) want += "p.pack_int(" + std::to_string(static_cast<signed char>(bytes[i])) + ")\n";
  std::string const image = pythonImage(want);
  // One word for the flag and 38 for the bytes, each word being eight hex digits: 312 in all.
  EXPECT_EQ(image.size(), 39u * 8);
  EXPECT_EQ(wireHex(rtn(&xdr_getDstTrackInfo1_out), out), image);
  // 0x80 travels as a sign-extended word.
  EXPECT_NE(image.find("ffffff80"), std::string::npos);

  getDstTrackInfo1_out back;
  ASSERT_TRUE(decodeHex(rtn(&xdr_getDstTrackInfo1_out), image, back));
  ZiRozidSummary1 got;
  vxWireGet(back.summary, got);
  // Each word is narrowed to a byte again, so the sign extension of 0x80 does not leak into the
  // neighbouring bytes.
  EXPECT_EQ(got.bitRate, 0x80u);
  EXPECT_EQ(got.rate, 2997u);
  EXPECT_EQ(got.width, 0x2D0u);
  EXPECT_EQ(got.height, 0u);
}

// The error code decides what follows it. 0 brings the value; 5 brings the value again for the
// integer result, but the needed size for strings and opaque data; the other codes tried here
// bring nothing.
TEST(ApiXdr, ResultUnionsCarryOnlyTheArmOfTheirCode) {
  struct Case {
    char const* what;
    int code;
    char const* python;
  };
  {
    Case const cases[] = {{"int 0", 0, "p.pack_int(0)\np.pack_int(-7)"},
                          {"int 5", 5, "p.pack_int(5)\np.pack_int(-7)"},
                          {"int 3", 3, "p.pack_int(3)"}};
    for (Case const& c : cases) {
      intAndErrCode_out r;
      r.errCode = c.code;
      // Set for code 3 as well, where it must not be written; the decoded record then shows the 0
      // left by the clearing.
      r.intAndErrCode_out_u.value = -7;
      std::string const want = pythonImage(c.python);
      EXPECT_EQ(wireHex(rtn(&xdr_intAndErrCode_out), r), want) << c.what;
      intAndErrCode_out back;
      ASSERT_TRUE(decodeHex(rtn(&xdr_intAndErrCode_out), want, back)) << c.what;
      EXPECT_EQ(back.intAndErrCode_out_u.value, c.code == 3 ? 0 : -7) << c.what;
    }
  }
  {
    char text[] = "path/x.mov";
    Case const cases[] = {{"string 0", 0, "p.pack_int(0)\np.pack_string(b'path/x.mov')"},
                          {"string 5", 5, "p.pack_int(5)\np.pack_int(11)"},
                          {"string 16", 16, "p.pack_int(16)"}};
    for (Case const& c : cases) {
      stringAndErrCode_out r;
      r.errCode = c.code;
      // The text pointer and the needed size share storage, so only the one that the code selects
      // may be set. 11 is the length of the text with its terminator.
      if (c.code == 0)
        r.stringAndErrCode_out_u.str = text;
      else
        r.stringAndErrCode_out_u.needed = 11;
      EXPECT_EQ(wireHex(rtn(&xdr_stringAndErrCode_out), r), pythonImage(c.python)) << c.what;
    }
  }
  {
    char data[] = {1, 2, 3};
    // Opaque bytes are packed tightly: a length word, then three bytes and one of padding. Frame
    // data, tested further down, spends a whole word on each byte.
    Case const cases[] = {{"opaque 0", 0, "p.pack_int(0)\np.pack_opaque(bytes([1, 2, 3]))"},
                          {"opaque 5", 5, "p.pack_int(5)\np.pack_int(3000)"},
                          {"opaque 1", 1, "p.pack_int(1)"}};
    for (Case const& c : cases) {
      opaqueAndErrCode_out r;
      r.errCode = c.code;
      if (c.code == 0) {
        r.opaqueAndErrCode_out_u.data.data_len = 3;
        r.opaqueAndErrCode_out_u.data.data_val = data;
      } else {
        r.opaqueAndErrCode_out_u.needed = 3000;
      }
      std::string const want = pythonImage(c.python);
      EXPECT_EQ(wireHex(rtn(&xdr_opaqueAndErrCode_out), r), want) << c.what;
      opaqueAndErrCode_out back;
      ASSERT_TRUE(decodeHex(rtn(&xdr_opaqueAndErrCode_out), want, back)) << c.what;
      if (c.code == 0) {
        ASSERT_EQ(back.opaqueAndErrCode_out_u.data.data_len, 3u);
        EXPECT_EQ(std::memcmp(back.opaqueAndErrCode_out_u.data.data_val, data, 3), 0);
      }
      // xdr_free runs the same routine, which looks at the error code to find the arm, so the code
      // must still be the decoded one.
      xdr_free(rtn(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(&back));
    }
  }
}

// Several counts lie one past a limit: 4097 for names, 16777217 for property values (16 * 1048576
// + 1) and 67108865 for frame data. The others claim more than follows, such as a name of 8 with 4
// bytes behind it.
TEST(ApiXdr, HostileLengthsAreRefusedBeforeAllocation) {
  struct Case {
    char const* what;
    xdrproc_t routine;
    char const* python;
  } const cases[] = {
      {"name of 2^31", rtn(&xdr_string_data), "p.pack_uint(1)\np.pack_uint(2)\np.pack_uint(0x80000000)"},
      {"name of 4097", rtn(&xdr_string_data), "p.pack_uint(1)\np.pack_uint(2)\np.pack_uint(4097)"},
      {"name cut short", rtn(&xdr_string_data), "p.pack_uint(1)\np.pack_uint(2)\np.pack_uint(8)\np.pack_uint(0)"},
      {"property value of 16 MiB + 1", rtn(&xdr_setMovieProperty_data),
       "p.pack_uint(1)\np.pack_uint(2)\np.pack_string(b'n')\np.pack_uint(16777217)"},
      {"frame data of 64 MiB + 1", rtn(&xdr_writeFrame_data),
       "p.pack_uint(1)\np.pack_uint(2)\np.pack_int(0)\nfor i in range(19): p.pack_int(0)\np.pack_bool(False)\n"
       "p.pack_uint(67108865)"},
      {"truncated record", rtn(&xdr_setTimecode_data), "p.pack_uint(1)\np.pack_uint(2)\np.pack_int(10)"},
  };
  for (Case const& c : cases) {
    // One piece of storage for all the record types; decodeHex clears the whole of it, whichever
    // routine is used.
    union {
      string_data s;
      setMovieProperty_data p;
      writeFrame_data w;
      setTimecode_data t;
    } rec;
    std::string const bytes = pythonImage(c.python);
    // Without this check a failed script would pass unnoticed, because an empty image is refused
    // as well.
    ASSERT_FALSE(bytes.empty()) << c.what;
    EXPECT_FALSE(decodeHex(c.routine, bytes, rec)) << c.what;
    // Fields before the refused one may already be allocated, such as the property name "n" ahead
    // of its oversized value.
    xdr_free(c.routine, reinterpret_cast<char*>(&rec));
  }
}

// Frame data and property values keep the words a char array puts on the
// wire (one word per byte, widened as a char is), both ways.
TEST(ApiXdr, CountedCharsTravelAsACharArrayDoes) {
  // The values sit at the edges of a signed char, where widening matters, and the leading 0 shows
  // that the count, not a terminator, sets the length.
  char bytes[] = {0, 0x7f, static_cast<char>(0x80), static_cast<char>(0xff), 'a'};
  u_int const n = sizeof bytes;
  char* arrayVal = bytes;
  u_int arrayLen = n;
  XDR x;
  std::vector<char> image(64);
  xdrmem_create(&x, image.data(), static_cast<u_int>(image.size()), XDR_ENCODE);
  // The reference image: xdr_array writes the count and then each byte through xdr_char.
  ASSERT_TRUE(xdr_array(&x, &arrayVal, &arrayLen, VX_FRAME_DATA_MAX, 1, rtn(&xdr_char)));
  // The position must be read before the stream is destroyed. One count word and five element
  // words leave 24 of the 64 bytes.
  image.resize(xdr_getpos(&x));
  xdr_destroy(&x);

  vx_frame_bytes frame{n, bytes};
  vx_property_bytes value{n, bytes};
  std::vector<unsigned char> const frameWire = xdrfill::encode(rtn(&xdr_vx_frame_bytes), &frame);
  std::vector<unsigned char> const valueWire = xdrfill::encode(rtn(&xdr_vx_property_bytes), &value);
  EXPECT_EQ(xdrfill::hex(frameWire), xdrfill::hex(std::vector<unsigned char>(image.begin(), image.end())));
  EXPECT_EQ(valueWire, frameWire);

  // The null pointer makes the decoder allocate the buffer, which xdr_free below releases and sets
  // back to null.
  vx_frame_bytes back{0, nullptr};
  xdrmem_create(&x, image.data(), static_cast<u_int>(image.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_vx_frame_bytes(&x, &back));
  xdr_destroy(&x);
  ASSERT_EQ(back.data_len, n);
  EXPECT_EQ(std::memcmp(back.data_val, bytes, n), 0);
  xdr_free(rtn(&xdr_vx_frame_bytes), reinterpret_cast<char*>(&back));
  EXPECT_EQ(back.data_val, nullptr);
}

// A count beyond the words that follow is refused, and the failed decoding
// keeps nothing (the cost while it runs is checked on the server and by the
// rpc_xdr fuzz target).
TEST(ApiXdr, CountedCharsClaimingMoreThanTheRecordAreRefusedAndKeepNothing) {
  // The largest count is within the limit, so only the shortage of words can refuse it; 2 is the
  // closest miss, one more than the single element that follows.
  for (u_int const count : {u_int{VX_FRAME_DATA_MAX}, u_int{5000}, u_int{2}}) {
    uint32_t words[] = {htonl(count), htonl('a')};
    // The function is a weak symbol and null without the sanitizer. Both figures are then 0 and
    // the comparison at the end holds without measuring anything.
    size_t const before = __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0;
    size_t after = before;
    vx_frame_bytes back{0, nullptr};
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(words), sizeof words, XDR_DECODE);
    EXPECT_FALSE(xdr_vx_frame_bytes(&x, &back)) << count;
    xdr_destroy(&x);
    // Taken before the next checks, whose own messages could allocate and disturb the figure.
    if (__sanitizer_get_current_allocated_bytes) after = __sanitizer_get_current_allocated_bytes();
    EXPECT_EQ(back.data_val, nullptr) << count;
    // The count must be cleared along with the pointer, or the record would claim bytes it does
    // not have.
    EXPECT_EQ(back.data_len, 0u) << count;
    EXPECT_EQ(after, before) << count << ": a failed decoding keeps nothing";
  }
}

}  // namespace
