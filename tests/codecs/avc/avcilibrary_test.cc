// The AVC-Intra SPS/PPS library and the buffer handler that adds and
// strips the block on the write paths.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "avc_test_util.h"
#include "codecs/avc/avcibufhandler.h"
#include "codecs/avc/avcilibrary.h"
#include "codecs/avc/avcistored.h"
#include "media/mediacoreerror.h"
#include "vxtest.h"

namespace avcilibrary_test {

using avctest::Bytes;

// Buffer sources for the platform buffers of these tests. The library keeps
// a source's buffers for the life of the process, so a test that needs a
// source nobody used before takes a new one (newSource).
constexpr vendrix_obSourceId_t kFrameSource = 5;    // frames and library buffers
constexpr unsigned kBlock = 32768;
// Sixty-four blocks of 32,768 bytes give a pool 2 MiB. A 232,960-byte frame needs more than seven
// blocks, so tests free their buffers as they go rather than lean on the pool's size.
constexpr unsigned kPoolBlocks = 64;

// Guards the static state of configurePool, ensurePools and newSource. configurePool takes no lock
// itself, so its callers must hold this one.
std::mutex poolLock;

void configurePool(vendrix_obSourceId_t source) {
  // The pools point straight into these vectors, so the storage has to last as long as the
  // process. When the outer vector grows it moves the inner ones, which keeps their heap blocks
  // where they are, and pools configured earlier stay valid.
  static std::vector<std::vector<unsigned char>> memory;
  static bool initialised = false;
  if (!initialised) obufInit(16);
  initialised = true;
  memory.emplace_back(static_cast<size_t>(kPoolBlocks) * kBlock, 0);
  obufSetPoolConfig(source, kPoolBlocks * kBlock, kBlock, nullptr, memory.back().data(), nullptr);
}

// Can be called repeatedly: the first call configures kFrameSource and later ones do nothing.
// Tests that use platform buffers call it themselves, so they can run alone or in another order.
void ensurePools() {
  std::lock_guard<std::mutex> hold(poolLock);
  static bool done = false;
  if (!done) configurePool(kFrameSource);
  done = true;
}

// A configured source the library has not seen; 0 when none is left.
vendrix_obSourceId_t newSource() {
  // Has to come before the lock below: ensurePools takes the same mutex, and std::mutex must not
  // be locked twice by one thread.
  ensurePools();
  std::lock_guard<std::mutex> hold(poolLock);
  // Numbering starts just after kFrameSource, at 6, and goes up by one per call, so no source is
  // handed out twice and 0 is free to mean that none is left.
  static vendrix_obSourceId_t next = kFrameSource + 1;
  if (next >= VX_OB_MAX_POOLS) return 0;
  configurePool(next);
  return next++;
}

unsigned freeBytes(vendrix_obSourceId_t source) {
  unsigned f = 0;
  obufPoolStat(source, nullptr, &f, nullptr, 0);
  return f;
}

// Joins the segments of a platform buffer in chain order, so callers can compare contents without
// caring where the block borders fall. The buffer is not freed here.
Bytes bytesOf(vendrix_OBUF* ob) {
  Bytes out;
  int n = obufSegmentCount(ob);
  // One pair at least, so that the translate call gets a real array even when there are no
  // segments. The loop below goes by the count returned, not by the size of this vector.
  std::vector<vendrix_obufPair_t> pairs(n > 0 ? n : 1);
  int got = obufNTranslateHost(ob, pairs.data(), static_cast<int>(pairs.size()));
  for (int i = 0; i < got; ++i) {
    auto const* p = reinterpret_cast<unsigned char const*>(static_cast<uintptr_t>(pairs[i].addr));
    out.insert(out.end(), p, p + pairs[i].length);
  }
  return out;
}

// Builds a platform buffer holding a copy of the data, spread over as many segments as the
// allocator chose. The caller owns the result and frees it with obufFree; nullptr means the
// allocation failed.
vendrix_OBUF* obufOf(Bytes const& data) {
  // The source goes into the top four bits of the first argument: 5 << 28 is 0x50000000.
  vendrix_OBUF* ob = obufAllocate(kFrameSource << 28, static_cast<int>(data.size()));
  if (!ob) return nullptr;
  int n = obufSegmentCount(ob);
  std::vector<vendrix_obufPair_t> pairs(n);
  obufNTranslateHost(ob, pairs.data(), n);
  size_t at = 0;
  for (auto const& p : pairs) {
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(p.addr)), data.data() + at, p.length);
    at += p.length;
  }
  return ob;
}

// A frame of n bytes: an access unit delimiter, then bytes whose positions
// are recognisable.
Bytes frameOf(unsigned n) {
  Bytes f(n);
  // The step 7 shares no factor with 256, so any 256 consecutive positions hold different values,
  // and a shift of a few bytes shows up in a comparison. Byte 6, the first one after the
  // delimiter, is 6 * 7 + 1 = 43.
  for (unsigned i = 0; i < n; ++i) f[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char const aud[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0x10};
  memcpy(f.data(), aud, sizeof aud);
  return f;
}

// Copies a library entry for use as an expected value; a lookup that is refused gives an empty
// result instead of a null pointer.
Bytes entryOf(MediaVideoScanType scan, unsigned size) {
  unsigned char const* e = AvciDataLibrary::instance().getSPS_PPS_Data(scan, size);
  return e ? Bytes(e, e + AvciDataLibrary::kEntrySize) : Bytes();
}

// Appends b without its first from bytes, which must exist. With from = 6 the delimiter of a frame
// gives way to what a holds; with from = 518 the delimiter and the 512-byte block after it both
// go.
Bytes joined(Bytes a, Bytes const& b, size_t from) {
  a.insert(a.end(), b.begin() + static_cast<long>(from), b.end());
  return a;
}

TEST(AvciLibraryTest, EntriesAndIndexes) {
  AvciDataLibrary& lib = AvciDataLibrary::instance();
  EXPECT_TRUE(lib.isValid());
  struct Case {
    MediaVideoScanType scan;
    // The sizes count the 512-byte block, so 232960 is found and 232448, the same frame without
    // it, is not. Valid indexes run from 0 to 11; 12 stands for no entry.
    unsigned size, index;
    // Whether the lookup complains of the scan type as well. An unknown scan does so even for
    // 116736, where interlaced and progressive share entry 0.
    bool structureMsg;
  } const cases[] = {
      {scanInterlaced, 232960, 2, false},  {scanProgressive, 232960, 3, false}, {scanInterlaced, 116736, 0, false},
      {scanProgressive, 116736, 0, false}, {scanProgressive, 140800, 1, false}, {scanInterlaced, 236544, 6, false},
      {scanInterlaced, 284672, 7, false},  {scanInterlaced, 281088, 4, false},  {scanProgressive, 472576, 9, false},
      {scanInterlaced, 568832, 10, false}, {scanUnknown, 116736, 12, true},     {scanProgressive, 100000, 12, false},
      {scanProgressive, 232448, 12, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.scan) + "," + std::to_string(c.size));
    // A fresh capture per case, so a message left by an earlier case cannot satisfy or spoil the
    // checks below.
    vxtest::LogCapture log;
    EXPECT_EQ(lib.getSPS_PPS_TableIndex(c.scan, c.size), c.index);
    EXPECT_EQ(log.has("Encountered nknown frame structure in SPS/PPS lookup.\n"), c.structureMsg);
    unsigned char const* data = lib.getSPS_PPS_Data(c.scan, c.size);
    if (c.index < 12) {
      // Compares addresses, not contents: the lookup must point into the one inflated table, at
      // index times the entry size.
      EXPECT_EQ(data, lib.getGenericSPS_PPS_Data() + AvciDataLibrary::kEntrySize * c.index);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_TRUE(log.has("invalid AVCI sample size: " + std::to_string(c.size) + "\n")) << log.bare();
    }
  }
  EXPECT_EQ(lib.getAvciAud_Data(), lib.getGenericSPS_PPS_Data());
  // Twelve slots per source: 3 * 12 = 36.
  EXPECT_EQ(AvciDataLibrary::getSPS_PPS_OBUFTableBaseIndex(3), 36u);
  EXPECT_TRUE(AvciBufHandler::sampleHasSPS_PPS(232960));
  EXPECT_FALSE(AvciBufHandler::sampleHasSPS_PPS(232448));
  EXPECT_TRUE(AvciBufHandler::sampleHasNoSPS_PPS(232448));
  EXPECT_FALSE(AvciBufHandler::sampleHasNoSPS_PPS(232960));

  // Platform entries, delimiter and filler hold the memory entry's bytes.
  ensurePools();
  vendrix_OBUF* entry = lib.getSPS_PPS_OBUF(scanInterlaced, 472576, kFrameSource);
  vendrix_OBUF* aud = lib.getAvciAud_OBUF(kFrameSource);
  vendrix_OBUF* filler = lib.getAvciFiller_OBUF(kFrameSource);
  EXPECT_EQ(bytesOf(entry), entryOf(scanInterlaced, 472576));
  EXPECT_EQ(bytesOf(aud), (Bytes{0x00, 0x00, 0x00, 0x01, 0x09, 0x10}));
  // 0x0C is the header of a filler data NAL unit (type 12), and 0x80 is the stop bit that ends it
  // with no filler bytes inside.
  EXPECT_EQ(bytesOf(filler), (Bytes{0x00, 0x00, 0x00, 0x01, 0x0C, 0x80}));
  obufFree(entry);
  obufFree(aud);
  obufFree(filler);
  vxtest::LogCapture log;
  EXPECT_EQ(lib.getSPS_PPS_OBUF(scanInterlaced, 100000, kFrameSource), nullptr);
  EXPECT_TRUE(log.has("invalid AVCI sample size: 100000\n"));
  EXPECT_EQ(lib.getSPS_PPS_OBUF(scanInterlaced, 232960, 99), nullptr);   // no such pool
  // 0x63 is source 99, and 6216 is 12 entries of 518 bytes: the table is reserved as a whole even
  // though one entry was asked for.
  EXPECT_TRUE(log.has("obufReserveMemory(0x63,6216) fails\n")) << log.bare();
  EXPECT_TRUE(log.has("createOBUFTable() failed.\n"));
}

// A table that does not inflate is zeroed, and no lookup hands out its
// bytes.
TEST(AvciLibraryTest, TableThatDoesNotInflate) {
  vxtest::LogCapture log;
  // Leaving off the last 20 bytes of the compressed data makes inflation fail. The full table is
  // inflated further down to show that the cut is the cause.
  AvciDataLibrary broken(g_avciSpsPpsTable, sizeof g_avciSpsPpsTable - 20);
  EXPECT_TRUE(log.has("can't decompress AVC SPS/PPS data\n"));
  EXPECT_FALSE(broken.isValid());
  EXPECT_EQ(broken.getSPS_PPS_Data(scanInterlaced, 232960), nullptr);
  EXPECT_EQ(broken.getGenericSPS_PPS_Data(), nullptr);
  EXPECT_EQ(broken.getAvciAud_Data(), nullptr);
  // With the pool in place, the null results below come from the invalid table and not from a
  // missing source.
  ensurePools();
  EXPECT_EQ(broken.getSPS_PPS_OBUF(scanInterlaced, 232960, kFrameSource), nullptr);
  EXPECT_EQ(broken.getAvciAud_OBUF(kFrameSource), nullptr);
  AvciDataLibrary good(g_avciSpsPpsTable, sizeof g_avciSpsPpsTable);
  EXPECT_TRUE(good.isValid());
  EXPECT_EQ(memcmp(good.getGenericSPS_PPS_Data(), AvciDataLibrary::instance().getGenericSPS_PPS_Data(),
                   AvciDataLibrary::kTableSize),
            0);
}

// Eight threads ask for the entries of a source nobody used before: its
// buffers are carved once.
TEST(AvciLibraryTest, NewSourceBuiltOnceUnderConcurrentRequests) {
  vendrix_obSourceId_t source = newSource();
  if (!source) GTEST_SKIP() << "no buffer source left in this process";
  AvciDataLibrary& lib = AvciDataLibrary::instance();
  unsigned before = freeBytes(source);
  // Sized before the threads start, so each thread writes an element of its own and the vector
  // needs no lock.
  std::vector<vendrix_OBUF*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      got[t] = lib.getSPS_PPS_OBUF(t % 2 ? scanInterlaced : scanProgressive, 281088, source);
    });
  for (auto& t : threads) t.join();
  for (unsigned t = 0; t < got.size(); ++t) {
    ASSERT_NE(got[t], nullptr);
    EXPECT_EQ(bytesOf(got[t]), entryOf(t % 2 ? scanInterlaced : scanProgressive, 281088));
    obufFree(got[t]);
  }
  // Read after the returned buffers are freed, so what is still missing is what the library keeps.
  // The 6216-byte table fits one 32,768-byte block; a second build would make the difference
  // larger.
  EXPECT_EQ(before - freeBytes(source), kBlock);   // one table, kept
}

TEST(AvciBufHandlerTest, AdjustSampleSize) {
  struct Case {
    AvciBufHandler::AvciStyle style;
    AvciBufHandler::WritingStyle writing;
    unsigned long long sample;
    unsigned size, want;
  } const cases[] = {
      {AvciBufHandler::StyleRawFile, AvciBufHandler::StripSpsPps, 0, 232448, 232960},
      {AvciBufHandler::StyleRawFile, AvciBufHandler::StripSpsPps, 0, 232960, 232960},
      {AvciBufHandler::StyleRawFile, AvciBufHandler::StripSpsPps, 5, 232960, 232448},
      {AvciBufHandler::StyleRawFile, AvciBufHandler::StripSpsPps, 5, 232448, 232448},
      {AvciBufHandler::StyleRawFile, AvciBufHandler::AddSpsPps, 5, 232448, 232960},
      {AvciBufHandler::StyleEmbedded, AvciBufHandler::AddSpsPps, 0, 568320, 568832},
      {AvciBufHandler::StyleEmbedded, AvciBufHandler::StripSpsPps, 0, 568832, 568320},
      // The first referenced frame is written with the block: so it is counted.
      {AvciBufHandler::StyleByRef, AvciBufHandler::StripSpsPps, 0, 116224, 116736},
      {AvciBufHandler::StyleByRef, AvciBufHandler::StripSpsPps, 1, 116736, 116224},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.style) + "/" + std::to_string(c.writing) + " #" + std::to_string(c.sample) + " " +
                 std::to_string(c.size));
    AvciBufHandler h(c.style, scanProgressive);
    h.setWritingStyle(c.writing);
    unsigned size = c.size;
    EXPECT_TRUE(h.adjustSampleSize(size, c.sample));
    EXPECT_EQ(size, c.want);
  }
  AvciBufHandler h(AvciBufHandler::StyleRawFile, scanProgressive);
  unsigned size = 100000;
  // 100000 is no frame size with or without the block, so the call must report a warning that
  // tests as false and leave the size alone.
  OpResult r = h.adjustSampleSize(size, 0);
  EXPECT_FALSE(r);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_EQ(r.getNote()->getCode(), MediaCoreOpSubsystem::operationUnsupported) << "what the caller sent";
  EXPECT_EQ(size, 100000u);
}

// Every combination of style, writing style, sample and frame: the frame in
// memory and the frame in a platform buffer come out the same, and as the
// styles say.
TEST(AvciBufHandlerTest, PrepareWriteInMemoryAndInPlace) {
  ensurePools();
  unsigned const sizes[] = {232448, 232960};
  Bytes aud = {0x00, 0x00, 0x00, 0x01, 0x09, 0x10};
  for (auto style : {AvciBufHandler::StyleRawFile, AvciBufHandler::StyleByRef, AvciBufHandler::StyleEmbedded})
    for (auto writing : {AvciBufHandler::StripSpsPps, AvciBufHandler::AddSpsPps})
      for (unsigned long long sample : {0ull, 3ull})
        for (unsigned size : sizes)
          for (auto scan : {scanInterlaced, scanProgressive}) {
            SCOPED_TRACE("style " + std::to_string(style) + " writing " + std::to_string(writing) + " sample " +
                         std::to_string(sample) + " size " + std::to_string(size) + " scan " + std::to_string(scan));
            AvciBufHandler h(style, scanUnknown);
            h.setVscan(scan);
            h.setWritingStyle(writing);
            Bytes frame = frameOf(size);
            // The first sample of a raw or by-reference file carries the block whatever the
            // writing style; otherwise the writing style decides.
            bool withBlock = (sample == 0 && style != AvciBufHandler::StyleEmbedded) || writing == AvciBufHandler::AddSpsPps;
            // Adding puts the 518-byte entry in place of the 6-byte delimiter: 232448 - 6 + 518 =
            // 232960. Stripping keeps the delimiter and resumes at byte 518: 232960 - 518 + 6 =
            // 232448. Joining the delimiter to a frame without its first 6 bytes gives that same
            // frame, since frameOf starts with those bytes.
            Bytes want;
            if (withBlock)
              want = size == 232960 ? frame : joined(entryOf(scan, 232960), frame, 6);
            else if (size == 232960)
              want = joined(aud, frame, 518);
            else
              want = sample == 0 ? joined(aud, frame, 6) : frame;

            MediaSampleInMovie in;
            in.sample = sample;
            in.info.setSize(size);
            in.numChunks = 1;
            // Not zero, so that the move of a first sample to offset 0, checked below, can be
            // seen.
            in.chunks[0].offset = 4096;
            in.chunks[0].size = size;
            MediaSampleInMovie out, outVa;
            MediaIoBuf inBuf(frame.data(), size), outBuf;
            ASSERT_TRUE(h.vsPrepareWrite(in, out, inBuf, outBuf));
            // Compared inside EXPECT_TRUE so that a mismatch does not print two frames of over
            // 200,000 bytes.
            EXPECT_TRUE(Bytes(outBuf.getMem(), outBuf.getMem() + outBuf.size()) == want);
            EXPECT_EQ(out.info.getSize(), want.size());
            EXPECT_EQ(out.chunks[0].size, want.size());
            EXPECT_EQ(out.chunks[0].offset, sample == 0 && style != AvciBufHandler::StyleEmbedded ? 0u : 4096u);

            vendrix_OBUF* ob = obufOf(frame);
            ASSERT_NE(ob, nullptr);
            ASSERT_TRUE(h.vaPrepareWrite(in, outVa, ob));
            EXPECT_TRUE(bytesOf(ob) == want);
            EXPECT_EQ(outVa.info.getSize(), out.info.getSize());
            EXPECT_EQ(outVa.chunks[0].size, out.chunks[0].size);
            EXPECT_EQ(outVa.chunks[0].offset, out.chunks[0].offset);
            obufFree(ob);
          }
}

TEST(AvciBufHandlerTest, PrepareWriteFailures) {
  ensurePools();
  // Sample 0 of a raw file needs the block, but with the scan unknown no entry can be picked, so
  // both write paths must fail.
  AvciBufHandler h(AvciBufHandler::StyleRawFile, scanUnknown);
  Bytes frame = frameOf(232448);
  MediaSampleInMovie in, out;
  in.sample = 0;
  in.info.setSize(232448);
  in.chunks[0].size = 232448;
  MediaIoBuf inBuf(frame.data(), 232448), outBuf;
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(h.vsPrepareWrite(in, out, inBuf, outBuf));
    EXPECT_TRUE(log.has("unable to synthesize progressive SPS/PPS header for 232960 size\n")) << log.bare();
    vendrix_OBUF* ob = obufOf(frame);
    EXPECT_FALSE(h.vaPrepareWrite(in, out, ob));
    EXPECT_EQ(bytesOf(ob), frame);   // left whole
    obufFree(ob);
  }
  // A buffer that does not match the sample's size is refused, not
  // overrun.
  h.setVscan(scanInterlaced);
  // The sample now claims 116224 bytes, 116736 with the block, while the buffer still holds
  // 232448, which makes 232960. The message quotes both totals.
  in.info.setSize(116224);
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(h.vsPrepareWrite(in, out, inBuf, outBuf));
    EXPECT_TRUE(log.has("a 232960-byte frame for sample 0 of 116736 bytes")) << log.bare();
  }
}

// A block of the essence's own (not the library's): a writer that takes it
// from its reader writes it in every frame, and puts it (not the library's)
// in front of a frame that comes without one; a standard block or none
// changes nothing.
TEST(AvciBufHandlerTest, EssenceBlockIsKeptWhenItIsNotTheStandardOne) {
  ensurePools();
  // Just the 512 bytes that follow a delimiter, without the delimiter itself, which is why the
  // expected frame below is built from aud, own and the rest of the frame.
  Bytes own(512);
  for (unsigned i = 0; i < own.size(); ++i) own[i] = static_cast<unsigned char>(0xA0 ^ i);
  Bytes const aud = {0x00, 0x00, 0x00, 0x01, 0x09, 0x10};
  struct Case {
    char const* what;
    // The standard flag is passed in apart from the bytes. The rows with a block use the same
    // bytes, so the different outcomes show that the handler goes by the flag.
    bool block, standard;
    bool kept;
  } const cases[] = {
      {"own block", true, false, true},
      {"standard block", true, true, false},
      {"no block", false, false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AvciBufHandler reader(AvciBufHandler::StyleEmbedded, scanInterlaced);
    reader.setEssenceBlock(c.block ? own.data() : nullptr, c.standard);
    AvciBufHandler writer(AvciBufHandler::StyleEmbedded, scanInterlaced);
    writer.keepEssenceBlock(reader);
    EXPECT_EQ(c.kept ? AvciBufHandler::AddSpsPps : AvciBufHandler::StripSpsPps, writer.getWritingStyle());
    // A standard block is handed over to the writer too, though it does not switch the writing
    // style to adding. This is an ASSERT because the block is read next.
    ASSERT_EQ(c.block, writer.getEssenceBlock() != nullptr);
    if (c.block) {
      EXPECT_TRUE(Bytes(writer.getEssenceBlock(), writer.getEssenceBlock() + 512) == own);
    }
    EXPECT_EQ(c.standard, writer.isEssenceBlockStandard());
    // An embedded sample other than the first gets the block only if the writer adds it, so the
    // 512 bytes gained here come from keepEssenceBlock.
    unsigned size = 232448;
    ASSERT_TRUE(writer.adjustSampleSize(size, 3));
    EXPECT_EQ(c.kept ? 232960u : 232448u, size);

    for (unsigned frameSize : {232448u, 232960u}) {
      SCOPED_TRACE(frameSize);
      Bytes frame = frameOf(frameSize);
      // A frame that arrives with a block keeps it when the writer adds, even though those bytes
      // differ from own; the essence's block goes only into the frame that lacks one.
      Bytes want;
      if (!c.kept) want = frameSize == 232960 ? joined(aud, frame, 518) : frame;
      else if (frameSize == 232960) want = frame;
      else want = joined(joined(aud, own, 0), frame, 6);
      MediaSampleInMovie in;
      in.sample = 3;
      in.info.setSize(frameSize);
      in.numChunks = 1;
      in.chunks[0].offset = 4096;
      in.chunks[0].size = frameSize;
      MediaSampleInMovie out, outVa;
      MediaIoBuf inBuf(frame.data(), frameSize), outBuf;
      ASSERT_TRUE(writer.vsPrepareWrite(in, out, inBuf, outBuf));
      EXPECT_TRUE(Bytes(outBuf.getMem(), outBuf.getMem() + outBuf.size()) == want);
      EXPECT_EQ(want.size(), out.info.getSize());
      vendrix_OBUF* ob = obufOf(frame);
      ASSERT_NE(nullptr, ob);
      ASSERT_TRUE(writer.vaPrepareWrite(in, outVa, ob));
      EXPECT_TRUE(bytesOf(ob) == want);
      EXPECT_EQ(want.size(), outVa.info.getSize());
      obufFree(ob);
    }
  }
}

}  // namespace avcilibrary_test
