// The chroma sampling read from a stream's own headers: the SPS of an AVC
// stream behind NAL lengths of 1 to 4 bytes, the sequence header of an
// MPEG-2 stream, each from ffmpeg's bytes, and the same bytes cut short,
// with lengths past their end or of no size, which state nothing.
#include <gtest/gtest.h>

#include <string>

#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtmedia/qtstreamchroma.h"
#include "vxtest.h"

namespace qtstreamchroma_test {

// The first NAL unit of type 7 (an SPS) of an Annex B stream, or "".
std::string firstSps(std::string const& stream) {
  for (size_t at = stream.find(std::string("\0\0\1", 3)); at != std::string::npos;
       at = stream.find(std::string("\0\0\1", 3), at + 3)) {
    size_t const begin = at + 3;
    if (begin >= stream.size() || (stream[begin] & 0x1F) != 7) continue;
    size_t end = stream.find(std::string("\0\0\1", 3), begin);
    if (end == std::string::npos) end = stream.size();
    while (end > begin && stream[end - 1] == 0) --end;
    return stream.substr(begin, end - begin);
  }
  return "";
}

// The unit behind a big-endian length of size bytes.
std::string withLength(std::string const& unit, unsigned size, unsigned long long length) {
  std::string out;
  for (unsigned k = size; k > 0; --k) out += static_cast<char>(length >> (8 * (k - 1)) & 0xFF);
  return out + unit;
}

MediaChromaSample avcOf(std::string const& bytes, unsigned size) {
  return qtAvcChroma(reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<unsigned>(bytes.size()), size);
}

MediaChromaSample mpegOf(std::string const& bytes) {
  return qtMpegChroma(reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

}  // namespace qtstreamchroma_test

TEST(QtStreamChroma, AvcParameterSetsStateTheirSampling) {
  using namespace qtstreamchroma_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    char const* pixFmt;
    MediaChromaSample chroma;
  } const rows[] = {
      {"sc420.h264", "yuv420p", chroma420},
      {"sc422.h264", "yuv422p10le", chroma422},
      {"sc444.h264", "yuv444p", chroma444},
      // Monochrome has no name in the media model: the stream says nothing.
      {"sc400.h264", "gray", chromaNone},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = qttest::Fixtures::get().make(
        row.name, std::string("-f lavfi -i testsrc=s=64x48:r=25 -frames:v 1 -c:v libx264 -pix_fmt ") + row.pixFmt +
                      " -f h264");
    ASSERT_FALSE(path.empty());
    std::string const sps = firstSps(vxtest::readFile(path));
    ASSERT_GT(sps.size(), 3u);
    // A unit ahead of the SPS (an access unit delimiter) is passed over.
    std::string const aud("\x09\xF0", 2);
    for (unsigned size = 1; size <= 4; ++size) {
      SCOPED_TRACE(size);
      EXPECT_EQ(row.chroma, avcOf(withLength(aud, size, 2) + withLength(sps, size, sps.size()), size));
      // A length past the bytes, or of nothing, ends the walk.
      EXPECT_EQ(chromaNone, avcOf(withLength(sps, size, sps.size() + 1), size));
      EXPECT_EQ(chromaNone, avcOf(withLength("", size, 0) + withLength(sps, size, sps.size()), size));
      // The SPS cut short decodes to nothing, or to the sampling it has
      // read by then; never past its bytes.
      for (size_t cut = 1; cut < sps.size(); cut += 3) avcOf(withLength(sps.substr(0, cut), size, cut), size);
    }
    EXPECT_EQ(chromaNone, avcOf(withLength(sps, 4, sps.size()), 0));
    EXPECT_EQ(chromaNone, avcOf(withLength(sps, 4, sps.size()), 5));
    EXPECT_EQ(chromaNone, qtAvcChroma(nullptr, 100, 4));
  }
}

TEST(QtStreamChroma, MpegSequenceHeadersStateTheirSampling) {
  using namespace qtstreamchroma_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    char const* codec;
    char const* pixFmt;
    MediaChromaSample chroma;
  } const rows[] = {
      {"sc420.m2v", "mpeg2video", "yuv420p", chroma420},
      {"sc422.m2v", "mpeg2video", "yuv422p", chroma422},
      // MPEG-1 has no sequence extension: 4:2:0.
      {"sc420.m1v", "mpeg1video", "yuv420p", chroma420},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = qttest::Fixtures::get().make(
        row.name, std::string("-f lavfi -i testsrc=s=64x48:r=25 -frames:v 1 -c:v ") + row.codec + " -pix_fmt " +
                      row.pixFmt + " -f " + (std::string(row.codec) == "mpeg1video" ? "mpeg1video" : "mpeg2video"));
    ASSERT_FALSE(path.empty());
    std::string const bytes = vxtest::readFile(path);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(row.chroma, mpegOf(bytes));
    // Bytes ahead of the header (an IMX frame's KLV key and length) are
    // passed over.
    EXPECT_EQ(row.chroma, mpegOf(std::string(20, '\x06') + bytes));
    // Without a sequence header, nothing.
    EXPECT_EQ(chromaNone, mpegOf(bytes.substr(4)));
    // Cut short anywhere: no read past the bytes.
    for (size_t cut = 0; cut < 24; ++cut) mpegOf(bytes.substr(0, cut));
  }
}
