/*
 * Builds FPGA bundle catalogues in memory, loads them into an FpgaBundle and compares its answers
 * and printed text with what went in. Catalog lays out header, entries and data blocks as bytes,
 * MemStream serves those bytes to Init, and RecordingSink captures the messages. The stream stays
 * in use after Init, because image queries return a stream positioned at the image for the test to
 * read. The tests move from an empty and a wrongly marked catalogue through a complete one to
 * hand-made and then random damage. Sizes and offsets expected in the tests follow from the layout
 * in Catalog::bytes, so a change there moves them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "streams/fpgabundle.h"
#include "vxtest.h"

using vxtest::contains;

namespace {
// A byte stream over a copy of some bytes. It may claim a larger size: the
// bytes past the copy then read as 0xFF. It notes the largest read asked of
// it, which is what a reader allocates for a block before reading it.
class MemStream : public ByteStream::Base {
public:
  // The size is taken from bytes_, not from b, which has already been moved from. This relies on
  // bytes_ being declared before size_, since members are initialised in declaration order. A
  // claimed size smaller than the data is raised to the data's length.
  explicit MemStream(std::vector<unsigned char> b, unsigned size = 0, unsigned* largestRead = nullptr)
      : bytes_(std::move(b)), size_(std::max<size_t>(size, bytes_.size())), largestRead_(largestRead) {}
  unsigned GetSize() const override { return size_; }
  unsigned Read(void* buffer, unsigned length) override {
    // The requested length is noted before it is clamped, so an oversized request shows up even
    // when the stream ends early.
    if (largestRead_) *largestRead_ = std::max(*largestRead_, length);
    // Testing pos_ first keeps size_ - pos_ from wrapping when a seek went past the end. With 10
    // real bytes, a claimed size of 64, position 8 and length 4, n is 4 and real is 2: two bytes
    // are copied and two are filled with 0xFF.
    unsigned n = pos_ < size_ ? std::min(length, size_ - pos_) : 0;
    unsigned real = pos_ < bytes_.size() ? std::min<unsigned>(n, bytes_.size() - pos_) : 0;
    if (real) memcpy(buffer, bytes_.data() + pos_, real);
    if (n > real) memset(static_cast<char*>(buffer) + real, 0xFF, n - real);
    pos_ += n;
    return n;
  }
  bool IsSeekable() const override { return true; }
  unsigned GetPosition() const override { return pos_; }
  // Positions past the end are accepted too; the next Read then returns 0.
  bool Seek(unsigned position) override {
    pos_ = position;
    return true;
  }

private:
  std::vector<unsigned char> bytes_;
  unsigned size_;
  unsigned* largestRead_;
  unsigned pos_ = 0;
};

// Collects what is printed; errors separately.
class RecordingSink : public MessageSink::If {
public:
  bool debugMsg(const char* f, ...) override { va_list a; va_start(a, f); add(all, f, a); va_end(a); return true; }
  bool infoMsg(const char* f, ...) override { va_list a; va_start(a, f); add(all, f, a); va_end(a); return true; }
  bool warningMsg(const char* f, ...) override { va_list a; va_start(a, f); add(all, f, a); va_end(a); return true; }
  bool errorMsg(const char* f, ...) override {
    va_list a, b;
    va_start(a, f);
    // Formatting uses up a va_list, so the second pass for errors needs its own copy, taken before
    // the first pass runs.
    va_copy(b, a);
    add(all, f, a);
    add(errors, f, b);
    va_end(b);
    va_end(a);
    return true;
  }
  std::string all, errors;

private:
  static void add(std::string& to, const char* f, va_list a) {
    // A single message is cut at 1023 characters; vsnprintf still terminates it.
    char buf[1024];
    vsnprintf(buf, sizeof buf, f, a);
    to += buf;
  }
};

// Builds a catalogue in the bundle layout: header, entries, then the data
// blocks, whose offsets the entries receive.
struct Catalog {
  // One entry is 44 bytes in the stream: the type and ten words. Words 4 and 5 hold the block's
  // offset and length; zero there means that bytes() fills in the real value, while a test can set
  // either one to write a false value.
  struct Entry {
    uint32_t type;
    uint32_t w[10];
    std::string block;   // data block of types 0 and 1, image bytes of 2 and 3
  };
  // Written low byte first, so the letters appear in the stream in reading order.
  uint32_t magic2 = 'b' | ('u' << 8) | ('n' << 16) | (uint32_t('d') << 24);
  uint32_t revision = 0x00010002;
  // A negative value means the real number of entries; zero or more goes into the header as it is.
  int countOverride = -1;
  std::vector<Entry> entries;

  static std::string texts(const std::vector<std::string>& t) {
    std::string s;
    // Adding the character '\0' appends a real zero byte, so each text carries its own terminator:
    // "p1" and "p2" become six bytes.
    for (const std::string& x : t) s += x + '\0';
    return s;
  }
  void branch(const std::vector<std::string>& t) { entries.push_back({0, {}, texts(t)}); }
  void names(const std::vector<std::string>& t) { entries.push_back({1, {}, texts(t)}); }
  // The returned reference points into entries and is invalid once another entry is added. In
  // these tests dir 1 reads back as decoders and 2 as encoders, and m0 to m2 are the codec masks
  // of heads 0 to 2.
  Entry& image(bool base, uint32_t dir, uint32_t m0, uint32_t m1, uint32_t m2, std::string bytes) {
    entries.push_back({base ? 2u : 3u, {dir, m0, m1, m2, 0, 0, 0xC0FFEE00u + (uint32_t)entries.size(),
                                        1234, (1u << 24) | (2u << 18) | (3u << 12) | (4u << 6) | 5u,
                                        0x01020304u}, bytes});
    return entries.back();
  }
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> out;
    auto put = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF); };
    put('f' | ('p' << 8) | ('g' << 16) | (uint32_t('a') << 24));
    put(magic2);
    put(revision);
    put(countOverride >= 0 ? countOverride : (uint32_t)entries.size());
    // Blocks start after the 16-byte header and the entry table. The five entries of fullCatalog
    // put the first block at 16 + 220 = 236; its texts take 31 bytes, so the names block starts at
    // 267. The real entry count is used even when countOverride falsifies the header.
    uint32_t at = 16 + 44 * (uint32_t)entries.size();
    for (const Entry& e : entries) {
      put(e.type);
      for (int i = 0; i < 10; ++i) {
        if (i == 4 && !e.w[4]) put(at);
        else if (i == 5 && !e.w[5]) put((uint32_t)e.block.size());
        else put(e.w[i]);
      }
      // An entry with its own offset gets no block in the output, so it must not advance the
      // running offset either. This condition has to match the one in the loop below.
      if (!e.w[4]) at += (uint32_t)e.block.size();
    }
    for (const Entry& e : entries)
      if (!e.w[4]) out.insert(out.end(), e.block.begin(), e.block.end());
    return out;
  }
};

// Tests edit the entries by index: 0 is the texts, 1 the names, 2 the base image, 3 and 4 the
// partial images p1 and p2. Names belong to images by position.
Catalog fullCatalog() {
  Catalog c;
  c.branch({"b0", "b1", "2024-05-01", "svn-123", "rev-7"});
  c.names({"base", "p1", "p2"});
  c.image(true, 1, 0x0A, 0, 0, "BASE");
  c.image(false, 2, 0, 0x20, 0, "PART1");
  Catalog::Entry& p2 = c.image(false, 1, 0x04, 0x02, 0, "PART2!");
  // The top bit is what prints as "(dirty)" after the build number 99.
  p2.w[7] = 0x80000000u | 99;
  return c;
}

bool initFrom(FpgaBundle& b, const std::vector<unsigned char>& bytes, RecordingSink& sink) {
  return b.Init(new MemStream(bytes), sink);
}
}  // namespace

TEST(FpgaBundle, EmptyCatalogAndBadMagic) {
  Catalog c;
  FpgaBundle b("empty");
  RecordingSink sink;
  ASSERT_TRUE(initFrom(b, c.bytes(), sink));
  b.PrintCatalog(sink, 1);
  EXPECT_TRUE(contains(sink.all, "bundle \"empty\", revision number: 1.2\n")) << sink.all;

  // Differs from the right value only in the case of one letter. The same bundle object is loaded
  // again, so its earlier valid state must not survive the refusal.
  c.magic2 = 0x646e7542;   // "Bund"
  RecordingSink bad;
  EXPECT_FALSE(initFrom(b, c.bytes(), bad));
  EXPECT_EQ(bad.errors, "invalid FPGA bundle magic number\n");
  b.PrintCatalog(bad, 1);
  EXPECT_TRUE(contains(bad.errors, "bundle was invalid\n"));
  EXPECT_FALSE(b.IsValid());
}

TEST(FpgaBundle, CatalogQueriesAndPrinting) {
  std::vector<unsigned char> bytes = fullCatalog().bytes();
  FpgaBundle b("fpga.bin");
  RecordingSink sink;
  ASSERT_TRUE(initFrom(b, bytes, sink)) << sink.all;
  // Starts as true so that the false expected below must have been written by the call.
  bool enc = true;
  EXPECT_EQ(b.GetBaseImageCodecs(0, enc), 0x0Au);
  EXPECT_FALSE(enc);
  // An image has masks for heads 0 to 2 only, so head 3 yields no codecs.
  EXPECT_EQ(b.GetBaseImageCodecs(3, enc), 0u);
  unsigned len = 0;
  ByteStream::Base* s = b.GetBaseImage(len);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(len, 4u);
  char first = 0;
  s->Read(&first, 1);
  EXPECT_EQ(first, 'B');

  char names[80];
  // 0x0A has bits 1 and 3 set, which gives two names.
  EXPECT_STREQ(FpgaBundle::AllCodecNames(names, sizeof names, 0x0A, 0, 1), "decoders: MPEG-2, VC-3");
  EXPECT_STREQ(FpgaBundle::AllCodecNames(names, sizeof names, 1, 0, 0), "");
  EXPECT_STREQ(FpgaBundle::AllCodecNames(names, sizeof names, 1, 0x30000020, 1),
               "decoders: nullencoders: H.264, proxy scaler, <unknown>");   // groups abut
  // A 12-byte buffer leaves room for 11 characters and the terminator, so the list is cut in the
  // middle of a name.
  EXPECT_STREQ(FpgaBundle::AllCodecNames(names, 12, 0x0A, 0, 1), "decoders: M");

  unsigned head, mask, crc;
  b.ResetQueryIterator();
  ASSERT_NE(b.GetNextPartialImage(head, enc, mask, crc, len), nullptr);
  EXPECT_EQ(head, 1u);
  EXPECT_TRUE(enc);
  EXPECT_EQ(mask, 0x20u);
  EXPECT_EQ(len, 5u);
  // p2 has masks for heads 0 and 1 but is reported once, under head 0; the call after it returns
  // null.
  s = b.GetNextPartialImage(head, enc, mask, crc, len);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(head, 0u);
  EXPECT_FALSE(enc);
  EXPECT_EQ(len, 6u);
  s->Read(&first, 1);
  EXPECT_EQ(first, 'P');
  EXPECT_EQ(b.GetNextPartialImage(head, enc, mask, crc, len), nullptr);

  RecordingSink out;
  b.PrintCatalog(out, 2);
  for (const char* text : {
           "bundle \"fpga.bin\", revision number: 1.2\n",
           "b0 b1 2024-05-01 svn-123 rev-7\n",
           "image base (base image):\n",
           "  head 0 has decoders: MPEG-2, VC-3\n",
           "image p1 (partial image):\n",
           "  head 1 has encoders: H.264\n",
           "build info = 99(dirty) 0102 30405 1.2.3.4\n",
           "build info = 1234 0102",
           "image starting offset = 0x",
       })
    EXPECT_TRUE(contains(out.all, text)) << text << "\n" << out.all;
  RecordingSink brief;
  // Level 0 prints one line that merges the images: decoder masks 0x0A, 0x04 and 0x02 combine to
  // 0x0E, hence three decoder names.
  b.PrintCatalog(brief, 0);
  EXPECT_EQ(brief.all, "fpga.bin Rev: rev-7 SVN: svn-123 Built: 2024-05-01, contains decoders: "
                       "MPEG-2, DV, VC-3encoders: H.264\n");

  // The same through a file stream.
  vxtest::TempDir dir;
  std::string path = dir / "bundle.bin";
  // The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  FpgaBundle fromFile("file");
  EXPECT_TRUE(fromFile.Init(new ByteStream::File(path.c_str()), sink));
  EXPECT_EQ(fromFile.GetDecoderMask(), 0x0Eu);
}

TEST(FpgaBundle, HostileCatalogs) {
  // Each case edits a fresh full catalogue and says whether Init accepts it and which error text a
  // refusal contains. Some offsets and lengths are chosen to wrap in 32 bits: 100 + 0xFFFFFFF0
  // gives 84, which would look like a valid end if the sum were not made wider.
  struct Case {
    const char* name;
    std::function<void(Catalog&)> edit;
    bool ok;
    const char* error;
  } cases[] = {
      {"block beyond the stream", [](Catalog& c) { c.entries[0].w[4] = 100; c.entries[0].w[5] = 0xFFFFFFF0u; },
       false, "lies outside"},
      {"names block beyond the stream", [](Catalog& c) { c.entries[1].w[5] = 0x7FFFFFFFu; c.entries[1].w[4] = 8; },
       false, "lies outside"},
      {"image beyond the stream", [](Catalog& c) { c.entries[3].w[4] = 0xFFFFFFF0u; c.entries[3].w[5] = 0x20; },
       false, "lies outside"},
      {"unterminated texts", [](Catalog& c) { c.entries[0].block = "abc"; }, true, nullptr},
      {"fewer than five texts", [](Catalog& c) { c.entries[0].block = Catalog::texts({"one", "two"}); },
       true, nullptr},
      {"unterminated names", [](Catalog& c) { c.entries[1].block = "base"; }, true, nullptr},
      {"more images than names", [](Catalog& c) { c.entries[1].block = Catalog::texts({"base"}); },
       true, nullptr},
      {"texts block at the cap",
       [](Catalog& c) { c.entries[0].block = std::string(FpgaBundle::kMaxBlockBytes, 'x'); }, true, nullptr},
      {"no names entry", [](Catalog& c) { c.entries.erase(c.entries.begin() + 1); }, true, nullptr},
      {"count below 2", [](Catalog& c) { c.entries.erase(c.entries.begin() + 2, c.entries.end());
                                         // The images are erased first, while index 2 still marks
                                         // where they begin; dropping the front entry then leaves
                                         // only the names, so the count is 1.
                                         c.entries.erase(c.entries.begin()); },
       false, "lies outside"},
      {"huge count", [](Catalog& c) { c.countOverride = 0x7FFFFFFF; }, false, "entries do not fit"},
      {"unknown type", [](Catalog& c) { c.entries[2].type = 7; }, false, "unknown entryType = 7\n"},
      {"texts block over the cap",
       [](Catalog& c) { c.entries[0].block = std::string(FpgaBundle::kMaxBlockBytes + 1, 'x'); },
       false, "entry 0 (BranchInfo) has a 65537-byte data block, more than the 65536 bytes"},
      {"names block over the cap",
       [](Catalog& c) { c.entries[1].block = Catalog::texts({"base", "p1", std::string(70000, 'n')}); },
       false, "entry 1 (TargetNames) has a 70009-byte data block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Catalog cat = fullCatalog();
    c.edit(cat);
    FpgaBundle b("hostile");
    RecordingSink sink;
    EXPECT_EQ(initFrom(b, cat.bytes(), sink), c.ok) << sink.all;
    if (c.error) {
      EXPECT_TRUE(contains(sink.errors, c.error)) << sink.errors;
    }
    RecordingSink out;
    // Printing at each level and the queries below run for refused catalogues too, where they have
    // to return normally.
    for (unsigned v = 0; v < 3; ++v) b.PrintCatalog(out, v);
    if (c.ok) {
      EXPECT_TRUE(contains(out.all, "contains")) << out.all;
    }
    unsigned head, mask, crc, len;
    bool enc;
    b.ResetQueryIterator();
    while (b.GetNextPartialImage(head, enc, mask, crc, len)) {}
    b.GetBaseImage(len);
  }
  // Missing texts read as empty in the summary.
  Catalog few = fullCatalog();
  // The summary takes date, SVN and revision from the third to fifth texts, so with two texts all
  // three are empty.
  few.entries[0].block = Catalog::texts({"one", "two"});
  FpgaBundle b("few");
  RecordingSink sink;
  ASSERT_TRUE(initFrom(b, few.bytes(), sink));
  RecordingSink brief;
  b.PrintCatalog(brief, 0);
  EXPECT_TRUE(contains(brief.all, "few Rev:  SVN:  Built: , contains")) << brief.all;
}

// Random damage to a valid catalogue never crashes or allocates wildly: the
// stream claims 64 MiB, so damaged block lengths of up to that size lie inside
// it, and no read (hence no block allocated for one) may exceed the cap. What
// the bundle reports stays inside the stream, and a catalogue that was refused
// prints only that it is invalid.
TEST(FpgaBundle, ShortFuzzRun) {
  const std::vector<unsigned char> good = fullCatalog().bytes();
  const unsigned claimed = 64u << 20;
  // The fixed seed makes each run apply the same damage, so a failing iteration number can be
  // reproduced.
  std::mt19937 rng(2024);
  int accepted = 0, refused = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    SCOPED_TRACE(iter);
    std::vector<unsigned char> bytes = good;
    int edits = 1 + rng() % 6;
    for (int e = 0; e < edits; ++e) {
      size_t at = 8 + rng() % (bytes.size() - 8);   // keep the magic most of the time
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<unsigned char>(rng()); break;
        case 1: bytes[at] ^= 0x80; break;
        default: bytes.resize(at); break;
      }
      // Truncation can leave exactly 8 bytes, and the next edit would then take a remainder by
      // zero.
      if (bytes.size() <= 8) break;
    }
    // Declared before the bundle so that it outlives the stream, which keeps a pointer to it.
    unsigned largestRead = 0;
    FpgaBundle b("fuzz");
    RecordingSink sink;
    // Odd iterations claim 64 MiB, so a damaged length can pass the bounds check and has to be
    // stopped by the block cap; even ones claim just the bytes present.
    bool ok = b.Init(new MemStream(bytes, iter % 2 ? claimed : 0, &largestRead), sink);
    EXPECT_LE(largestRead, FpgaBundle::kMaxBlockBytes);
    EXPECT_EQ(ok, b.IsValid());
    ++(ok ? accepted : refused);

    RecordingSink printed;
    b.PrintCatalog(printed, iter % 3);
    if (ok) {
      EXPECT_EQ(printed.errors.find("bundle was invalid"), std::string::npos) << printed.all;
      if (iter % 3 == 0) {
        EXPECT_TRUE(contains(printed.all, "fuzz ")) << printed.all;
      }
    } else {
      EXPECT_EQ(printed.all, "bundle was invalid\n");
    }

    unsigned head = 0, mask = 0, crc, len = 0;
    bool enc;
    b.ResetQueryIterator();
    for (int k = 0; k < 8; ++k) {
      ByteStream::Base* s = b.GetNextPartialImage(head, enc, mask, crc, len);
      if (!s) break;
      EXPECT_LT(head, 3u);
      EXPECT_NE(mask, 0u);
      // The returned stream stands at the start of the image, so position plus length is its end.
      // The sum is made in 64 bits because a 32-bit one could wrap and pass.
      EXPECT_LE(uint64_t(s->GetPosition()) + len, s->GetSize());
    }
    if (ByteStream::Base* s = b.GetBaseImage(len)) {
      EXPECT_LE(uint64_t(s->GetPosition()) + len, s->GetSize());
    }
    if (!b.FindBaseImage()) {
      // Heads 0 to 3 take turns, so the out-of-range head is covered as well.
      EXPECT_EQ(b.GetBaseImageCodecs(iter % 4, enc), 0u);
    }
    // Checked again because the printing and queries since Init may have read from the stream too.
    EXPECT_LE(largestRead, FpgaBundle::kMaxBlockBytes);
  }
  // The damage both keeps and breaks catalogues, so both paths were taken.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}
