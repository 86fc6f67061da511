// The window of an elementary stream's index walk: the chunks the walk
// reads are the file's bytes wherever they start and whatever their size
// (in order, jumping back or ahead, larger than a piece, at the end of the
// file), each byte is read from the file once while the walk goes in
// order, and the window gives back exactly the bytes it still holds, and
// none a file cut while it is open no longer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "bufferio/bufferedio.h"
#include "codecs/common/eswalkwindow.h"
#include "bufferio/fsfileio.h"
#include "foundation/autorefptr.h"
#include "vxtest.h"

namespace eswalkwindow_test_detail {

// A read-only file that counts the bytes read from it.
class CountingFile : public FsFileIO {
public:
  explicit CountingFile(std::string const& path) : FsFileIO("eswalkwindow_test", path.c_str(), BasicIOTypes::ro) {}
  int read(unsigned long long offset, void* buf, int n) override {
    int const got = FsFileIO::read(offset, buf, n);
    if (got > 0) bytes += static_cast<unsigned long long>(got);
    return got;
  }
  using FsFileIO::read;
  std::atomic<unsigned long long> bytes{0};
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

struct Read {
  unsigned long long offset;
  int size;
};

}  // namespace eswalkwindow_test_detail

TEST(EsWalkWindow, ChunksAreTheFilesBytes) {
  using namespace eswalkwindow_test_detail;
  constexpr unsigned kPiece = EsWalkWindow::kPieceBytes;
  constexpr unsigned kRing = EsWalkWindow::kRingBytes;
  std::string const data = pattern(kRing + kRing / 2 + 123);
  vxtest::TempDir dir;
  std::string const path = dir.file("stream.bin", data);
  struct Row {
    char const* name;
    std::vector<Read> reads;
  };
  Row const rows[] = {
      {"from the start", {{0, 32768}, {32768, 32768}, {65536, 1000}}},
      {"across a piece", {{kPiece - 10, 32768}}},
      {"across the ring's end", {{kRing - 100, 32768}, {kRing - 100 + 32768, 32768}}},
      {"back before the window", {{kRing, 32768}, {16, 4096}}},
      {"ahead past the window", {{0, 4096}, {kRing + 5, 4096}}},
      {"larger than a piece", {{3, static_cast<int>(kPiece) + 4096}, {kPiece + 4099, 32768}}},
      {"at the end", {{data.size() - 100, 32768}, {data.size(), 32768}}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    CountingFile* file = new CountingFile(path);
    AutoRefPtr<BasicFileIO> held(file);
    ASSERT_TRUE(file->open());
    EsWalkWindow window(*file);
    for (Read const& r : row.reads) {
      std::vector<unsigned char> buf(static_cast<size_t>(r.size));
      int const got = window.readChunk(r.offset, buf.data(), r.size);
      size_t const want = r.offset >= data.size() ? 0 : std::min<size_t>(r.size, data.size() - r.offset);
      ASSERT_EQ(got, static_cast<int>(want)) << r.offset;
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), data.substr(std::min<size_t>(r.offset, data.size()), want))
          << r.offset;
    }
  }
}

TEST(EsWalkWindow, AWalkInOrderReadsEachByteOnceAndKeepsTheLatest) {
  using namespace eswalkwindow_test_detail;
  constexpr unsigned kRing = EsWalkWindow::kRingBytes;
  std::string const data = pattern(2 * kRing + 777);
  vxtest::TempDir dir;
  std::string const path = dir.file("stream.bin", data);
  CountingFile* file = new CountingFile(path);
  AutoRefPtr<BasicFileIO> held(file);
  ASSERT_TRUE(file->open());
  EsWalkWindow window(*file);
  std::string walked;
  std::vector<unsigned char> buf(32768);
  for (;;) {
    int const got = window.readChunk(walked.size(), buf.data(), static_cast<int>(buf.size()));
    ASSERT_GE(got, 0);
    if (got == 0) break;
    walked.append(reinterpret_cast<char const*>(buf.data()), static_cast<size_t>(got));
    // Every chunk is held until the walk is a ring's size past it.
    std::vector<unsigned char> back(static_cast<size_t>(got));
    ASSERT_TRUE(window.copy(walked.size() - static_cast<size_t>(got), back.data(), static_cast<unsigned>(got)));
  }
  EXPECT_TRUE(walked == data);
  EXPECT_EQ(file->bytes.load(), data.size());
  // The latest ring's worth is held, wrapping included; older bytes and
  // bytes not read yet are not.
  struct Copy {
    unsigned long long offset;
    unsigned size;
    bool held;
  };
  Copy const copies[] = {
      {data.size() - kRing, kRing, true},
      {data.size() - 100, 100, true},
      {kRing - 50, 100, false},
      {data.size() - kRing - 1, 10, false},
      {data.size() - 10, 11, false},
      {2 * kRing - 64, 128, true},
  };
  for (Copy const& c : copies) {
    std::vector<unsigned char> out(c.size);
    EXPECT_EQ(window.holds(c.offset, c.size), c.held) << c.offset;
    ASSERT_EQ(window.copy(c.offset, out.data(), c.size), c.held) << c.offset;
    if (c.held) {
      EXPECT_EQ(std::string(out.begin(), out.end()), data.substr(c.offset, c.size)) << c.offset;
    }
  }
  window.release();
  EXPECT_FALSE(window.holds(data.size() - 100, 100));
}

TEST(EsWalkWindow, ACutFileLetsGoOfTheBytesItLost) {
  // The walk has read the first piece into the ring; the file is then cut:
  // a large frame past the cut is no longer held, and once the walk has
  // looked, the ring hands out the file's bytes up to its new end and no
  // further, and holds nothing past it. In one row the file then grows again once
  // the walk has met the cut: the walk reads on with the new bytes, from
  // the file, not the old ones the ring had.
  using namespace eswalkwindow_test_detail;
  constexpr unsigned kPiece = EsWalkWindow::kPieceBytes;
  std::string const data = pattern(kPiece + 5000);
  struct Row {
    char const* name;
    unsigned cut;
    bool grows;
  };
  Row const rows[] = {
      {"inside the first chunk", 1000, false},
      {"between chunks", 65536, false},
      {"late in the piece", kPiece - 777, false},
      {"to nothing", 0, false},
      {"then grown again", 40000, true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    vxtest::TempDir dir;
    std::string const path = dir.file("stream.bin", data);
    CountingFile* file = new CountingFile(path);
    AutoRefPtr<BasicFileIO> held(file);
    ASSERT_TRUE(file->open());
    EsWalkWindow window(*file);
    std::vector<unsigned char> buf(32768);
    ASSERT_EQ(window.readChunk(0, buf.data(), 4096), 4096);
    ASSERT_TRUE(window.holds(kPiece - 100, 100));
    std::string now = data.substr(0, row.cut);
    vxtest::writeFile(path, now);
    // A frame the buffered layer would read straight from the file is
    // looked up against the file at once.
    EXPECT_FALSE(window.holds(row.cut, BufferedIO::kDirectReadMin));
    if (row.cut >= BufferedIO::kDirectReadMin) {
      EXPECT_TRUE(window.holds(row.cut - BufferedIO::kDirectReadMin, BufferedIO::kDirectReadMin));
    }
    // What the walk reads next, from where it was: the file as it is now.
    std::string walked;
    auto walk = [&] {
      for (int guard = 0; guard < 64; ++guard) {
        int const got = window.readChunk(4096 + walked.size(), buf.data(), static_cast<int>(buf.size()));
        ASSERT_GE(got, 0);
        if (got == 0) return;
        walked.append(reinterpret_cast<char const*>(buf.data()), static_cast<size_t>(got));
      }
    };
    walk();
    EXPECT_TRUE(walked == now.substr(std::min<size_t>(4096, now.size())))
        << walked.size() << " bytes walked of " << now.size();
    // Nothing past the cut is held, whatever the ring had.
    EXPECT_FALSE(window.holds(row.cut, 1));
    EXPECT_FALSE(window.holds(kPiece - 100, 100));
    if (row.cut > 4096) {
      EXPECT_TRUE(window.holds(row.cut - 10, 10));
      EXPECT_FALSE(window.holds(row.cut - 10, 11));
    }
    if (!row.grows) continue;
    now += std::string(30000, 'z');
    vxtest::writeFile(path, now);
    walk();
    EXPECT_TRUE(walked == now.substr(4096)) << walked.size() << " bytes walked of " << now.size();
  }
}
