// The file-fed bit parser: chunked reads, short files and exact chunks, end
// of file and read errors, seeking, switching files, and start-code scans of
// an MPEG-2 elementary stream built here.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "streams/filebcp.h"
#include "vxtest.h"

namespace {

using vxtest::captured;
using vxtest::contains;
using memfile::MemFileIO;
typedef std::vector<std::pair<unsigned long long, int>> ReadLog;

std::string bytes(size_t n, unsigned seed = 3) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The reads a chunked reader makes of a file of size bytes: one per chunk
// until a read comes back empty.
ReadLog expectedReads(size_t size, unsigned chunk) {
  ReadLog log;
  for (unsigned long long off = 0;; off += chunk) {
    log.emplace_back(off, static_cast<int>(chunk));
    if (off >= size) break;
    if (size - off < chunk) {
      log.emplace_back(size, static_cast<int>(chunk));
      break;
    }
  }
  return log;
}

}  // namespace

TEST(FileBitChunkParser, ReadsTheFileChunkByChunk) {
  struct Case {
    size_t size;
    unsigned chunk;       // 0: the default of 32768
    unsigned firstBytes;  // bytes in the first buffer once built
    unsigned bufs;        // buffers once past the end (0: not checked)
  };
  Case const cases[] = {
      {0, 0, 0, 1},            // the only read returns nothing: one empty segment
      {100, 0, 100, 2},        // shorter than a chunk: the buffer shrinks
      {32767, 0, 32767, 2},
      {32768, 0, 32768, 2},    // exactly a chunk: a second read of 0 and an empty segment
      {32769, 0, 32768, 0},
      {70000, 0, 32768, 0},
      {70, 16, 16, 0},
  };
  for (Case const& c : cases) {
    unsigned chunk = c.chunk ? c.chunk : FileBitChunkParser::kDefaultChunkSize;
    std::string data = bytes(c.size);
    MemFileIO f("chunks.bin", BasicIOTypes::ro, data);
    FileBitChunkParser fp(f, c.chunk);
    DynamicBcp& p = fp.getBcp();
    EXPECT_EQ(f.readLog().size(), 1u) << c.size;   // the first chunk at once
    EXPECT_EQ(p.getUnparsedBytes(), c.firstBytes) << c.size;
    EXPECT_STREQ(p.getName(), "chunks.bin");
    for (size_t i = 0; i < c.size; ++i)
      ASSERT_EQ(p.decodeByte(), static_cast<unsigned char>(data[i])) << c.size << " at " << i;
    EXPECT_EQ(p.decode(32), 0u) << c.size;   // past the end: zero fill
    EXPECT_GE(p.getZeroPad(), 32u) << c.size;
    EXPECT_EQ(p.getUnparsedBytes(), 0u);
    EXPECT_EQ(f.readLog(), expectedReads(c.size, chunk)) << c.size;
    if (c.bufs) {
      EXPECT_EQ(p.getBufCount(), c.bufs) << c.size;
    }
    p.decode(32);
    EXPECT_EQ(f.readLog().size(), expectedReads(c.size, chunk).size()) << "no reads after the end";
  }
}

TEST(FileBitChunkParser, SeekRereadsFromTheOffset) {
  std::string data = bytes(70000);
  MemFileIO f("seek.bin", BasicIOTypes::ro, data);
  FileBitChunkParser fp(f, 0);
  DynamicBcp& p = fp.getBcp();
  p.discard(50000);
  unsigned long long const offsets[] = {40000, 69990, 0, 32768, 70000, 1};
  for (unsigned long long off : offsets) {
    fp.seek(off);
    EXPECT_EQ(f.readLog().back().first, off);
    EXPECT_EQ(f.getOffset(), off + std::min<unsigned long long>(32768, data.size() - off));
    size_t n = std::min<size_t>(16, data.size() - off);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p.decodeByte(), static_cast<unsigned char>(data[off + i])) << off;
    if (n) {
      EXPECT_EQ(p.getFileOffset(8 * static_cast<unsigned>(n)), static_cast<long long>(off)) << off;
    }
    EXPECT_EQ(p.getStreamOffset(8 * static_cast<unsigned>(n)), 0) << off;   // the stream starts again
  }
  unsigned next = 0;
  for (int i = 17; i <= 20; ++i) next = (next << 8) | static_cast<unsigned char>(data[i]);
  EXPECT_EQ(p.decode(32), next);
}

TEST(FileBitChunkParser, AFailingReadEndsTheInputLikeEndOfFile) {
  struct Case { long long failFrom; size_t good; char const* message; };
  Case const cases[] = {
      {32768, 32768, "can't read after 32768 bytes\n"},
      {0, 0, "can't read after 0 bytes\n"},
      {-1, 40000, nullptr},
  };
  for (Case const& c : cases) {
    std::string data = bytes(40000);
    MemFileIO f("fail.bin", BasicIOTypes::ro, data);
    f.failReadsFrom = c.failFrom;
    std::string out = captured([&] {
      FileBitChunkParser fp(f, 0);
      DynamicBcp& p = fp.getBcp();
      for (size_t i = 0; i < c.good; ++i) ASSERT_EQ(p.decodeByte(), static_cast<unsigned char>(data[i]));
      for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(p.decode(32), 0u);
    });
    if (c.message) {
      EXPECT_EQ(vxtest::countOf(out, c.message), 1u) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    size_t reads = f.readLog().size();
    EXPECT_EQ(reads, c.good / 32768 + (c.message ? 1 : 2)) << c.failFrom;
  }
}

TEST(FileBitChunkParser, SetIoGoesOnInAnotherFile) {
  std::string a = bytes(50000, 1), b = bytes(50000, 2);
  MemFileIO fa("a.bin", BasicIOTypes::ro, a), fb("b.bin", BasicIOTypes::ro, b);
  FileBitChunkParser fp(fa, 0);
  DynamicBcp& p = fp.getBcp();
  p.discard(32760);
  fp.setIo(fb);
  for (size_t i = 32760; i < 32768; ++i) EXPECT_EQ(p.decodeByte(), static_cast<unsigned char>(a[i]));
  for (size_t i = 32768; i < 32800; ++i) EXPECT_EQ(p.decodeByte(), static_cast<unsigned char>(b[i]));
  EXPECT_EQ(fb.readLog().front().first, 32768u);
}

// Chunk memory is reused once collection lets a chunk go: bytes another
// parser holds by reference stay as they were while the file parser reads
// on through many chunks, collects, and seeks.
TEST(FileBitChunkParser, ReusedChunksNeverOverwriteHeldBytes) {
  std::string data = bytes(4000, 7);
  MemFileIO f("reuse.bin", BasicIOTypes::ro, data);
  FileBitChunkParser fp(f, 16);
  DynamicBcp& p = fp.getBcp();
  p.discard(10);
  DynamicBcp held("held");
  ASSERT_EQ(held.extract(p, 40), 40u);   // spans three chunks
  for (size_t i = 50; i < 2000; ++i) ASSERT_EQ(p.decodeByte(), static_cast<unsigned char>(data[i])) << i;
  for (size_t i = 10; i < 50; ++i) ASSERT_EQ(held.decodeByte(), static_cast<unsigned char>(data[i])) << i;
  held.setList(0, nullptr);   // let go before the source is reset
  fp.seek(100);
  for (size_t i = 100; i < data.size(); ++i) ASSERT_EQ(p.decodeByte(), static_cast<unsigned char>(data[i])) << i;
}

TEST(FileBitChunkParser, ChunkSizeIsBounded) {
  MemFileIO f("big.bin", BasicIOTypes::ro, bytes(100));
  std::string out = captured([&] {
    FileBitChunkParser fp(f, 1u << 30);
    EXPECT_EQ(fp.getBcp().getUnparsedBytes(), 100u);
  });
  EXPECT_TRUE(contains(out, "chunk size")) << out;
  EXPECT_EQ(f.readLog().front().second, 32768);
}

// ---- Start-code scans of an MPEG-2 elementary stream -----------------------------------

namespace {

// An MPEG-2 elementary stream of 2 s at 25 Hz, as an encoder writes it:
// sequence header (720x576, aspect 2, frame-rate code 3), a GOP header
// every 12 pictures, 50 pictures of 18 slices each, sequence end. Slice
// payloads never hold two zero bytes in a row, so the only start codes are
// the ones written here.
struct Mpeg2Fixture {
  std::string stream;
  unsigned pictures = 0, slices = 0, gops = 0;

  Mpeg2Fixture() {
    std::mt19937 rng(2024);
    auto code = [&](unsigned c) { stream += std::string("\x00\x00\x01", 3) + static_cast<char>(c); };
    code(0xB3);
    unsigned char const seq[] = {0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE3, 0x80};
    stream.append(reinterpret_cast<char const*>(seq), sizeof seq);
    for (unsigned pic = 0; pic < 50; ++pic) {
      if (pic % 12 == 0) {
        code(0xB8);
        stream += std::string("\x00\x08\x00\x40", 4);
        ++gops;
      }
      code(0x00);
      unsigned tref = pic % 12;
      unsigned type = pic % 12 == 0 ? 1 : (pic % 3 == 0 ? 2 : 3);
      stream += static_cast<char>(tref >> 2);
      stream += static_cast<char>(((tref & 3) << 6) | (type << 3) | 0x7);
      stream += std::string("\xFF\xF8", 2);
      ++pictures;
      for (unsigned s = 1; s <= 18; ++s) {
        code(s);
        unsigned n = 20 + rng() % 180;
        for (unsigned i = 0; i < n; ++i) stream += static_cast<char>(1 + rng() % 255);
        ++slices;
      }
    }
    code(0xB7);
  }
};

// Counts the start codes with the given code, scanning raw runs of the
// current segment and consuming what was scanned.
unsigned countStartCodes(DynamicBcp& p, unsigned code) {
  p.pushBackCache();
  uint32_t window = 0xFFFFFFFFu;
  unsigned n = 0;
  for (;;) {
    simpleSgl_s s = p.getSegment(0, true);
    if (s.length == 0) {
      if (!p.reserveInputBytes(1)) break;
      continue;
    }
    for (uint64_t i = 0; i < s.length; ++i)
      if ((window = (window << 8) | s.start[i]) == (0x100u | code)) ++n;
    p.discard(static_cast<unsigned>(s.length));
  }
  return n;
}

// The same count over the flat bytes.
unsigned countFlat(std::string const& s, unsigned code) {
  uint32_t window = 0xFFFFFFFFu;
  unsigned n = 0;
  for (char c : s)
    if ((window = (window << 8) | static_cast<unsigned char>(c)) == (0x100u | code)) ++n;
  return n;
}

}  // namespace

TEST(FileBcp, CountsThePicturesOfAnMpeg2Stream) {
  Mpeg2Fixture m;
  ASSERT_EQ(m.pictures, 50u);
  ASSERT_GT(m.stream.size(), 2u * 32768u);
  unsigned const chunks[] = {0, 4096, 1000, 7, 3};
  for (unsigned chunk : chunks) {
    MemFileIO f("t.m2v", BasicIOTypes::ro, m.stream);
    FileBitChunkParser fp(f, chunk);
    DynamicBcp& p = fp.getBcp();
    EXPECT_EQ(p.decode(32), 0x1B3u);
    EXPECT_EQ(p.decode(12), 720u);
    EXPECT_EQ(p.decode(12), 576u);
    EXPECT_EQ(p.decode(4), 2u);
    EXPECT_EQ(p.decode(4), 3u);   // 25 Hz
    EXPECT_EQ(countStartCodes(p, 0x00), 50u) << chunk;
    fp.seek(0);
    EXPECT_EQ(countStartCodes(p, 0xB8), m.gops) << chunk;
    fp.seek(0);
    EXPECT_EQ(countStartCodes(p, 0x01), m.pictures) << chunk;
    EXPECT_LE(p.getBufCount(), 4u) << chunk;   // spent chunks were collected
  }
}

TEST(FileBcp, TruncatedStreamsCountOnlyWhatIsThere) {
  Mpeg2Fixture m;
  std::mt19937 rng(5);
  for (unsigned trial = 0; trial < 12; ++trial) {
    size_t cut = rng() % m.stream.size();
    std::string part = m.stream.substr(0, cut);
    MemFileIO f("cut.m2v", BasicIOTypes::ro, part);
    FileBitChunkParser fp(f, trial % 2 ? 0 : 333);
    EXPECT_EQ(countStartCodes(fp.getBcp(), 0x00), countFlat(part, 0x00)) << cut;
    fp.seek(0);
    EXPECT_EQ(countStartCodes(fp.getBcp(), 0xB7), 0u) << cut;
  }
}
