// The time-to-sample, sample size, sample-to-chunk, chunk offset and sample
// dependency tables: their cases as tables of rows.
#include <gtest/gtest.h>

#include "qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qttables/qtsampledepend.h"

using namespace qttabletest;
using qttest::atom;
using qttest::be;
using qttest::encoded;

namespace qtsampletables_detail {

unsigned long long const max32 = 0xFFFFFFFFull;

// A time-to-sample table of the given runs.
std::string sttsBytes(std::vector<std::pair<unsigned long long, unsigned long long>> const& runs) {
  std::string body = be(runs.size(), 4);
  for (auto const& r : runs) body += be(r.first, 4) + be(r.second, 4);
  return full("stts", body);
}

// The table atom of that FourCC in a movie read from bytes.
template <class A> A const* tableIn(QtAtomRoot const& root, char const* fourcc) {
  return dynamic_cast<A const*>(root.findAtom((std::string("moov.trak.mdia.minf.stbl.") + fourcc).c_str()));
}

std::string runs(QtAtomSampleTime const& t) {
  std::string s;
  for (unsigned i = 0; i < t.getNumEntries(); ++i)
    s += "{" + std::to_string(t.at(i).count) + "," + std::to_string(t.at(i).duration) + "}";
  return s;
}

std::string entries(QtAtomSampleChunk const& c) {
  std::string s;
  for (unsigned i = 0; i <= c.getNumEntries(); ++i) {
    QtAtomSampleChunk::Entry const& e = c.at(i);
    s += "{" + std::to_string(e.firstSample) + "," + std::to_string(e.firstChunk) + "," +
         std::to_string(e.samplesPerChunk) + "," + std::to_string(e.descIndex) + "}";
  }
  return s;
}

}  // namespace qtsampletables_detail

using namespace qtsampletables_detail;

TEST(QtSampleTime, LookupsAndSpans) {
  struct Row {
    std::vector<std::pair<unsigned long long, unsigned long long>> runs;
    unsigned long long tick;
    unsigned long long sample;
    unsigned long long spanFrom, spanTo;
    QtAtomSampleTime::Span span;
    unsigned ticksPerSample;
  };
  unsigned long long const big = 1ull << 20, d = 1ull << 13, past = 1ull << 33;
  Row const rows[] = {
      {{}, 0, 0, 0, 5000, {0, 0, 0}, 1},
      {{{10, 1001}}, 500, 0, 0, 2002, {0, 2, 2002}, 1001},
      {{{10, 1001}}, 501, 1, 0, 1501, {0, 1, 1001}, 1001},   // a remainder of half a sample stays
      {{{10, 1001}}, 20000, 10, 0, 1502, {0, 2, 2002}, 1001},
      {{{10, 1001}}, 0, 0, 3000, 2000, {0, 0, 0}, 1001},      // start after end: nothing
      {{{10, 1001}}, 0, 0, 1001, 50000, {1, 10, 10010}, 1001},  // past the table: its totals
      // Runs that together span 2^34 ticks stay exact beyond 2^33.
      {{{big, d}, {big, d}}, past + 5 * d, big + 5, past, past + 2 * d, {big, big + 2, past + 2 * d}, 8192},
      // The run with most samples gives the typical duration; a count of
      // 2^31 or more never wins.
      {{{3, 1000}, {5, 1001}, {0x80000000ull, 2}}, 0, 0, 0, 0, {0, 0, 0}, 1001},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.runs.size() ? r.runs[0].first : 0);
    auto root = qttest::readBytes(movieWith(sttsBytes(r.runs)));
    ASSERT_TRUE(root);
    auto const* stts = tableIn<QtAtomSampleTime>(*root, "stts");
    ASSERT_TRUE(stts);
    EXPECT_EQ(r.sample, stts->getSample(r.tick));
    QtAtomSampleTime::Span s = stts->getSpan(r.spanFrom, r.spanTo);
    EXPECT_EQ(r.span.firstSample, s.firstSample);
    EXPECT_EQ(r.span.endSample, s.endSample);
    EXPECT_EQ(r.span.endTick, s.endTick);
    EXPECT_EQ(r.ticksPerSample, stts->getTicksPerSample());
    // Read and written back byte for byte.
    EXPECT_EQ(sttsBytes(r.runs), encoded(*stts));
  }
}

TEST(QtSampleTime, RecordingRunsAndTheirLimits) {
  struct Row {
    std::vector<std::pair<unsigned long long, unsigned long long>> before;
    char const* op;
    unsigned long long total;
    unsigned duration;
    char const* after;
    bool result;
  };
  Row const rows[] = {
      {{}, "fixed", 0, 1001, "{0,1001}", true},
      {{{0, 1001}}, "add", 5, 1001, "{5,1001}", true},
      {{{5, 1001}}, "fixed", 7, 1001, "{5,1001}", true},  // one run either way: unchanged
      {{}, "fixed", max32, 1, "{4294967295,1}{0,1}", true},
      {{{max32 - 1, 1}}, "add", 5, 1, "{4294967295,1}{4,1}", true},
      {{{100, 1001}}, "fix", 0, 1000, "{100,1000}", true},
      {{{100, 1001}, {1, 1001}}, "fix", 0, 1000, "{100,1001}{1,1001}", false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.after);
    auto root = qttest::readBytes(movieWith(sttsBytes(r.before)));
    auto const* stts = tableIn<QtAtomSampleTime>(*root, "stts");
    ASSERT_TRUE(stts);
    bool result = true;
    if (std::string(r.op) == "fixed")
      stts->setFixedRate(r.total, r.duration);
    else if (std::string(r.op) == "add")
      stts->addSamples(static_cast<unsigned>(r.total), r.duration);
    else
      result = stts->fixTicksPerSample(r.duration);
    EXPECT_EQ(r.result, result);
    EXPECT_EQ(r.after, runs(*stts));
  }
  // More runs than 400 are cut, and said so.
  QtAtomSampleTime alone(nullptr);
  vxtest::LogCapture log;
  alone.setFixedRate(400 * max32, 1);
  EXPECT_TRUE(log.has("QtAtomSampleTime::setFixedRate: unreasonable table size: 401; trimed to 400\n")) << log.text();
  EXPECT_EQ(400u, alone.getNumEntries());
  EXPECT_EQ(0u, QtAtomSampleTime(nullptr).getTotalSamples());
}

TEST(QtSampleTime, CountsThatDoNotFitLeaveTheTableEmpty) {
  // 0x20000001 entries times 8 is 8 in 32 bits: the one entry present must
  // not pass for the table.
  for (unsigned long long count : {2ull, 0x20000001ull, 0xFFFFFFFFull}) {
    SCOPED_TRACE(count);
    auto root = qttest::readBytes(movieWith(full("stts", be(count, 4) + be(10, 4) + be(1001, 4))));
    auto const* stts = tableIn<QtAtomSampleTime>(*root, "stts");
    ASSERT_TRUE(stts);
    EXPECT_EQ(0u, stts->getNumEntries());
    EXPECT_EQ(0u, stts->getTotalSamples());
  }
}

TEST(QtSampleSize, TheCasesOfTheTable) {
  struct Row {
    char const* name;
    unsigned fixedSize, count, room;
    std::vector<unsigned long long> sizes;
    bool paged;
    unsigned capacity, sizeInEffect, countAfter;
  };
  Row const rows[] = {
      {"3 of 16", 0, 3, 16, {7, 8, 9}, false, 16, 0, 3},
      {"room for 17", 0, 3, 17, {7, 8, 9}, true, 17, 0, 3},
      // The sizes the atom holds are kept, none made up past them.
      {"20 counted, room for 10", 0, 20, 10, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, false, 10, 0, 10},
      {"0xFFFFFFFF counted, room for 2", 0, 0xFFFFFFFFu, 2, {4, 5}, false, 2, 0, 2},
      {"fixed", 4, 48000, 0, {}, false, 0, 4, 48000},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string table = words(r.sizes);
    table.resize(4ull * r.room, '\0');
    std::string bytes = full("stsz", be(r.fixedSize, 4) + be(r.count, 4) + table);
    auto root = qttest::readBytes(movieWith(bytes));
    auto const* stsz = tableIn<QtAtomSampleSize>(*root, "stsz");
    ASSERT_TRUE(stsz);
    EXPECT_EQ(r.paged, stsz->isPaged());
    EXPECT_EQ(r.capacity, stsz->getCapacity());
    EXPECT_EQ(r.sizeInEffect, stsz->getFixedSampleSize());
    EXPECT_EQ(r.countAfter, stsz->getNumEntries());
    for (unsigned i = 0; i < r.sizes.size(); ++i) EXPECT_EQ(r.sizes[i], stsz->getSampleSize(i, 1, nullptr));
    if (!r.fixedSize && r.capacity) {
      EXPECT_EQ(r.capacity - r.countAfter, stsz->getHeadroom());
    }
    if (r.paged) {
      // Only the header is encoded; the sizes stay where they are.
      EXPECT_EQ(QtAtomSampleSize::headerBytes, stsz->getEncodeSize());
      EXPECT_EQ(bytes.substr(0, 20), encoded(*stsz));
    } else if (!r.fixedSize) {
      // The table encodes the count it kept.
      EXPECT_EQ(full("stsz", be(0, 4) + be(r.countAfter, 4) + table), encoded(*stsz));
    }
  }
}

TEST(QtSampleSize, RecordingAndSums) {
  // A new per-sample atom: size 700 at index 5, count 6; index 16 is past
  // the capacity: refused, with the need and a resize request.
  auto root = qttest::readBytes(movieWith(full("stsz", be(0, 4) + be(0, 4))));
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
  auto* stsz = new QtAtomSampleSize(stbl);
  EXPECT_EQ(84u, stsz->getSize());
  EXPECT_TRUE(stsz->addSamples(5, 1, 700));
  EXPECT_EQ(700u, stsz->getSampleSize(5, 1, nullptr));
  EXPECT_EQ(6u, stsz->getNumEntries());
  moov->resetResizeNeeded();
  EXPECT_FALSE(stsz->addSamples(16, 1, 700));
  EXPECT_EQ(17u, stsz->getSizeNeeded());
  EXPECT_TRUE(QtResizeReq(moov->getResizeNeeded()).isSet(QtResizeReq::smpl));
  // Beyond 32 bits: refused before anything changes.
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(stsz->addSamples(max32, 1, 1));
    EXPECT_TRUE(log.has("addSamples returned false at quicktimeutil(7993)")) << log.text();
  }
  // Fixed: the count moves, nothing is stored, nothing needed.
  stsz->setFixed(4);
  EXPECT_EQ(0u, stsz->getCapacity());
  EXPECT_EQ(6u, stsz->getNumEntries());
  EXPECT_TRUE(stsz->addSamples(0, 48000, 4));
  EXPECT_EQ(48000u, stsz->getNumEntries());
  EXPECT_EQ(0u, stsz->getSizeNeeded());
  EXPECT_EQ(40u, stsz->getSampleSize(0, 10, nullptr));
  stsz->setVariable();
  EXPECT_EQ(16u, stsz->getCapacity());
  EXPECT_EQ(0u, stsz->getCodedSampleSize());
  EXPECT_EQ(48000u, stsz->getNumEntries());

  struct Row {
    std::vector<unsigned long long> sizes;
    unsigned count, first, n, sum;
  } const rows[] = {
      {{10, 20, 30, 40, 50}, 5, 2, 3, 120},
      {{10, 20, 30, 40, 50}, 4, 2, 3, 70},   // up to the count
      {{10, 20, 30, 0, 50}, 5, 2, 3, 30},    // up to the first size 0
  };
  for (Row const& r : rows) {
    auto t = qttest::readBytes(movieWith(full("stsz", be(0, 4) + be(r.count, 4) + words(r.sizes))));
    EXPECT_EQ(r.sum, tableIn<QtAtomSampleSize>(*t, "stsz")->getSampleSize(r.first, r.n, nullptr));
  }
}

TEST(QtSampleSize, SizesThatOutgrowTheirAtomAreNotWrittenOverTheNext) {
  // 3 sizes in an atom with room for 3; the table grows in memory but the
  // atom keeps its size until a resize lays it out again.
  auto root = qttest::readBytes(movieWith(full("stsz", be(0, 4) + be(3, 4) + words({1, 2, 3})) + full("free", "")));
  auto const* stsz = tableIn<QtAtomSampleSize>(*root, "stsz");
  ASSERT_TRUE(stsz);
  stsz->setCapacity(10);
  ASSERT_TRUE(stsz->addSamples(3, 1, 4));
  vxtest::LogCapture log;
  std::string bytes = encoded(*stsz);
  EXPECT_EQ(20u, bytes.size());  // nothing beyond the atom's 32 bytes
  EXPECT_TRUE(log.has("byte overflow error stsz::encode(): 36 bytes written, atom size is 32")) << log.text();
  EXPECT_TRUE(stsz->isDirty());
}

TEST(QtSampleChunk, RecordingMergesRuns) {
  auto root = qttest::readBytes(movieWith(""));
  BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
  auto* stsc = new QtAtomSampleChunk(stbl);
  EXPECT_EQ(4u, stsc->getCapacity());
  struct Row {
    unsigned count, desc;
    bool newChunk;
    char const* entries;
    char const* reason;
  } const rows[] = {
      {10, 1, true, "{0,1,10,1}{10,2,0,1}", nullptr},
      {10, 1, true, "{0,1,10,1}{10,2,10,1}{20,3,0,1}", "add entry2nd entry"},
      {10, 1, true, "{0,1,10,1}{20,3,10,1}{30,4,0,1}", nullptr},
      {7, 1, true, "{0,1,10,1}{30,4,7,1}{37,5,0,1}", nullptr},
      {7, 1, true, "{0,1,10,1}{30,4,7,1}{37,5,7,1}{44,6,0,1}", "add entry: nSamples change: [0]=10 --> [1]=7"},
      {3, 1, false, "{0,1,10,1}{30,4,7,1}{37,5,10,1}{47,6,0,1}", nullptr},  // same chunk, same description
      {2, 2, false, "{0,1,10,1}{30,4,7,1}{37,5,10,1}{47,6,2,2}{49,7,0,2}", "desc change: 1-->2"},
  };
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgChunkAllocator);
  for (Row const& r : rows) {
    SCOPED_TRACE(r.entries);
    vxtest::LogCapture log;
    QtSampleLocation where(QtSampleOffset(0, 0, r.newChunk), r.desc, 0, r.count);
    EXPECT_TRUE(stsc->addSamples(where));
    EXPECT_EQ(r.entries, entries(*stsc));
    if (r.reason) {
      EXPECT_TRUE(log.has(r.reason)) << log.text();
    }
  }
  // Four runs fill the table: a new run is refused until the capacity
  // grows, to 9; with headroom, addCapacity changes nothing.
  EXPECT_EQ(0u, stsc->getHeadroom());
  QtSampleLocation more(QtSampleOffset(0, 0, true), 3, 0, 1);
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(stsc->addSamples(more));
    EXPECT_TRUE(log.has("addSamples returned false at quicktimeutil(7727)")) << log.text();
  }
  stsc->addCapacity();
  EXPECT_EQ(9u, stsc->getCapacity());
  stsc->addCapacity();
  EXPECT_EQ(9u, stsc->getCapacity());
  EXPECT_TRUE(stsc->addSamples(more));
  EXPECT_EQ(16u + 12 * 9, stsc->resetSize());
}

// A reader of a movie being recorded keeps its chunk set while the writer
// adds samples to the last run: each new sample is found all the same,
// whether its run grew or a new run began.
TEST(QtSampleChunk, ACachedSetFindsTheSamplesItsRunGainedSince) {
  auto root = qttest::readBytes(movieWith(""));
  BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
  auto* stsc = new QtAtomSampleChunk(stbl);
  struct Row {
    unsigned count;
    bool newChunk;
    unsigned firstChunk, samplesPerChunk;   // of the set that finds the last sample
    unsigned long long firstSample;
  } const rows[] = {
      {3, true, 0, 3, 0},  {2, false, 0, 5, 0},  {1, false, 0, 6, 0},
      {4, true, 1, 4, 6},  {4, false, 1, 8, 6},
  };
  QtChunkSet set;
  unsigned long long total = 0;
  for (Row const& r : rows) {
    QtSampleLocation where(QtSampleOffset(0, 0, r.newChunk), 1, 0, r.count);
    ASSERT_TRUE(stsc->addSamples(where));
    total += r.count;
    SCOPED_TRACE(total);
    for (unsigned long long s = total - r.count; s < total; ++s) {
      EXPECT_TRUE(stsc->getChunkSet(s, set)) << s;
      EXPECT_EQ(r.firstChunk, set.firstChunk) << s;
      EXPECT_EQ(r.samplesPerChunk, set.samplesPerChunk) << s;
      EXPECT_EQ(r.firstSample, set.firstSample) << s;
    }
  }
  EXPECT_FALSE(stsc->getChunkSet(total, set));
}

TEST(QtSampleChunk, LookupsOfAFileTable) {
  // {1,5,1} {3,2,1} with 16 samples: chunks 0-1 of 5 samples, then
  // (16 - 10) / 2 = 3 chunks of 2.
  std::string stsc = full("stsc", be(2, 4) + words({1, 5, 1, 3, 2, 1}));
  auto root = qttest::readBytes(movieWith(sttsBytes({{16, 1}}) + stsc));
  auto const* c = tableIn<QtAtomSampleChunk>(*root, "stsc");
  ASSERT_TRUE(c);
  EXPECT_EQ(5u, c->getNumChunks(0));
  struct Row {
    unsigned long long sample;
    bool found;
    unsigned firstChunk, chunks, samples, spc;
    unsigned long long firstSample;
    unsigned chunk;
  } const rows[] = {
      {0, true, 0, 2, 10, 5, 0, 0},  {7, true, 0, 2, 10, 5, 0, 1},   {12, true, 2, 3, 6, 2, 10, 3},
      {15, true, 2, 3, 6, 2, 10, 4}, {3, true, 0, 2, 10, 5, 0, 0},   // backwards from the cached run
      {20, false, 6, 1, 0, 0, 12, 0},  // past the table: the closing entry as stored, one chunk
  };
  QtChunkSet set;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.sample);
    EXPECT_EQ(r.found, c->getChunkSet(r.sample, set));
    EXPECT_EQ(r.firstChunk, set.firstChunk);
    EXPECT_EQ(r.chunks, set.chunks);
    EXPECT_EQ(r.samples, set.samples);
    EXPECT_EQ(r.spc, set.samplesPerChunk);
    EXPECT_EQ(r.firstSample, set.firstSample);
    if (r.found) {
      EXPECT_EQ(r.chunk, set.getChunk(r.sample).chunk);
    }
  }
  EXPECT_EQ(5u, c->getNumChunkSamples(1));
  EXPECT_EQ(2u, c->getNumChunkSamples(4));
  EXPECT_EQ(0u, c->getNumChunkSamples(5));
  EXPECT_EQ(1u, c->getChunkDesc(12));
  // Walking sample by sample finds each sample in the cached run or the next.
  QtChunkSet walk;
  for (unsigned s = 0; s < 16; ++s) {
    QtChunkSet::Iterator it = walk.getIterator(s, c->getNumEntries());
    if (s) {
      EXPECT_GE(it.first, 0);
    }
    ASSERT_TRUE(c->getChunkSet(s, walk));
    if (s) {
      EXPECT_TRUE(static_cast<unsigned>(it.first) == walk.runIndex) << s;
    }
  }
  // Written back as read, the spare entries zero.
  EXPECT_EQ(stsc, encoded(*c));
}

TEST(QtSampleChunk, DamagedTables) {
  struct Row {
    char const* name;
    std::string bytes;
    unsigned runs;
    char const* message;
  };
  Row const rows[] = {
      {"count beyond the atom", full("stsc", be(3, 4) + words({1, 5, 1})), 0, nullptr},
      {"count near 2^32", full("stsc", be(0xFFFFFFF0ull, 4) + words({1, 5, 1})), 0, nullptr},
      {"description 0", full("stsc", be(1, 4) + words({1, 5, 0})), 1, "Invalid STSC entry (desc = 0) found at "},
      {"first chunks going down", full("stsc", be(3, 4) + words({1, 5, 1, 4, 2, 1, 2, 9, 1})), 2, nullptr},
      {"first chunk 0", full("stsc", be(1, 4) + words({0, 5, 1})), 0, nullptr},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    vxtest::LogCapture log;
    auto root = qttest::readBytes(movieWith(sttsBytes({{40, 1}}) + r.bytes));
    auto const* c = tableIn<QtAtomSampleChunk>(*root, "stsc");
    ASSERT_TRUE(c);
    EXPECT_EQ(r.runs, c->getNumEntries());
    if (r.message) {
      EXPECT_TRUE(log.has(r.message)) << log.text();
    }
    // Lookups stay inside the table.
    QtChunkSet set;
    for (unsigned s = 0; s < 50; ++s) c->getChunkSet(s, set);
    EXPECT_LE(c->getNumChunks(0), 40u);
  }
}

TEST(QtChunkOff, WidthReachAndAppends) {
  auto makeStco = [](unsigned count, unsigned long long last) {
    std::vector<unsigned long long> offs;
    for (unsigned i = 1; i <= count; ++i) offs.push_back(i == count ? last : last / count * i);
    return full("stco", be(count, 4) + words(offs));
  };
  // 100 chunks up to 2^31: spacing 21474836, reach 198.
  EXPECT_EQ(198u, QtAtomSampleChunkOff::reach32(1ull << 31, 100));
  struct Row {
    unsigned long long capacity;
    char const* fourcc;
  } const rows[] = {{150, "stco"}, {199, "co64"}, {2048, "co64"}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.capacity);
    auto root = qttest::readBytes(movieWith(makeStco(100, 1ull << 31)));
    auto const* co = tableIn<QtAtomSampleChunkOff>(*root, "stco");
    ASSERT_TRUE(co);
    co->setCapacity(r.capacity);
    EXPECT_STREQ(r.fourcc, QtIdName(co->getId()).render());
    // Until the next layout the offsets are read from where they are.
    EXPECT_EQ(1ull << 31, co->getChunkOffset(99, nullptr));
    EXPECT_EQ(0u, co->getChunkOffset(100, nullptr));
  }
  // A new atom: 64-bit, capacity and headroom 16; "use stco" makes it 32-bit.
  auto root = qttest::readBytes(movieWith(""));
  BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
  auto* co64 = new QtAtomSampleChunkOff(stbl);
  EXPECT_EQ(qtFourCC("co64"), co64->getId());
  EXPECT_EQ(16u, co64->nArrayEntries());
  EXPECT_EQ(16u, co64->getHeadroom());
  EXPECT_EQ(144u, co64->getSize());
  vxtest::DebugValue useStco(quicktimeLegacyDbg, 1u << qtLegacyUseStco);
  auto* stco = new QtAtomSampleChunkOff(stbl);
  EXPECT_EQ(qtFourCC("stco"), stco->getId());
  EXPECT_EQ(80u, stco->getSize());
  // The first offset beyond 32 bits turns an empty "stco" into "co64".
  EXPECT_TRUE(stco->addOffset(1ull << 32));
  EXPECT_EQ(qtFourCC("co64"), stco->getId());
  EXPECT_EQ(1ull << 32, stco->getChunkOffset(0, nullptr));
  // With chunks, it is refused with a resize request.
  auto* stco2 = new QtAtomSampleChunkOff(stbl);
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  EXPECT_TRUE(stco2->addOffset(1000));
  moov->resetResizeNeeded();
  EXPECT_FALSE(stco2->addOffset(1ull << 32));
  EXPECT_EQ(2u, stco2->getPendingNeed());
  EXPECT_TRUE(QtResizeReq(moov->getResizeNeeded()).isSet(QtResizeReq::smpl));
  EXPECT_EQ(1u, stco2->getNumEntries());
  // A second chunk above 2^31 leaves no reach: headroom 0, and the next
  // setCapacity makes it 64-bit.
  auto* stco3 = new QtAtomSampleChunkOff(stbl);
  EXPECT_TRUE(stco3->addOffset(1000));
  EXPECT_TRUE(stco3->addOffset(3100000000ull));
  EXPECT_EQ(0u, stco3->getHeadroom());
  stco3->setCapacity(16);
  EXPECT_EQ(qtFourCC("co64"), stco3->getId());
}

TEST(QtChunkOff, CountsBeyondTheAtomKeepTheOffsetsItHolds) {
  for (char const* fourcc : {"stco", "co64"}) {
    for (unsigned long long count : {3ull, 0x40000001ull, 0xFFFFFFFFull}) {
      SCOPED_TRACE(count);
      vxtest::LogCapture log;
      auto root = qttest::readBytes(movieWith(full(fourcc, be(count, 4) + words({8, 9}, fourcc[0] == 'c' ? 8 : 4))));
      auto const* co = tableIn<QtAtomSampleChunkOff>(*root, fourcc);
      ASSERT_TRUE(co);
      EXPECT_EQ(2u, co->getNumEntries());
      EXPECT_EQ(8u, co->getChunkOffset(0, nullptr));
      EXPECT_EQ(9u, co->getChunkOffset(1, nullptr));
      EXPECT_EQ(0u, co->getChunkOffset(2, nullptr));
      EXPECT_TRUE(log.has("its atom holds 2: the track ends with those")) << log.text();
    }
  }
}

TEST(QtSampleDepend, CountedByTheSampleSizes) {
  struct Row {
    char const* name;
    bool stszFirst;
    unsigned samples, payload;
    unsigned capacity;
    unsigned encodedSize;
  } const rows[] = {
      {"before stsz: any payload", false, 20, 10, 10, 12},  // 20 samples now: not rewritten from memory
      {"10 samples in 10 bytes", true, 10, 10, 10, 22},
      {"payload short of the samples", true, 20, 10, 0, 12},
      {"paged", true, 20, 30, 30, 12},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string sizes(4ull * r.samples, '\x01');
    std::string stsz = full("stsz", be(0, 4) + be(r.samples, 4) + sizes);
    std::string deps;
    for (unsigned i = 0; i < r.payload; ++i) deps += static_cast<char>(i * 3);
    std::string sdtp = full("sdtp", deps);
    auto root = qttest::readBytes(movieWith(r.stszFirst ? stsz + sdtp : sdtp + stsz));
    auto const* dep = tableIn<QtAtomSampleDepend>(*root, "sdtp");
    ASSERT_TRUE(dep);
    EXPECT_EQ(r.capacity, dep->getCapacity());
    EXPECT_EQ(r.samples, dep->getNumEntries());
    if (r.capacity) {
      EXPECT_EQ(3 * 5, dep->getSampleDepend(5, nullptr));
    }
    if (r.stszFirst && r.capacity == r.payload && r.payload <= 16) {
      EXPECT_EQ(sdtp, encoded(*dep));
    }
    EXPECT_EQ(r.encodedSize, encoded(*dep).size());
  }
  // A new atom with 5 samples: 12 header bytes, 5 bytes, 11 zero bytes.
  auto root = qttest::readBytes(movieWith(full("stsz", be(0, 4) + be(5, 4) + std::string(20, '\x01'))));
  BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
  auto* dep = new QtAtomSampleDepend(stbl);
  for (unsigned i = 0; i < 5; ++i) EXPECT_TRUE(dep->addSamples(i, static_cast<unsigned char>(0x10 + i)));
  EXPECT_EQ(full("sdtp", std::string("\x10\x11\x12\x13\x14", 5) + std::string(11, '\0')), encoded(*dep));
  EXPECT_FALSE(dep->addSamples(16, 0x20));
  EXPECT_EQ(17u, dep->getSizeNeeded());
  EXPECT_FALSE(dep->addSamples(max32, 0x20));
  dep->setCapacity(1000);
  EXPECT_EQ(5u, dep->getSizeNeeded());
  EXPECT_EQ(995u, dep->getHeadroom());
  EXPECT_TRUE(dep->addSamples(16, 0x20));
  EXPECT_EQ(0x20, dep->getSampleDepend(16, nullptr));
}

// Sizes and chunk offsets taken a run at a time are the entries taken one
// by one, up to the table's count; every change of the table is counted,
// so that a copy of entries knows when it is out of date.
TEST(QtSampleTables, RunsOfEntriesAndTheirChanges) {
  std::vector<unsigned long long> sizes, offsets;
  for (unsigned i = 0; i < 1000; ++i) {
    sizes.push_back(1000 + (i * 7919u) % 3000);
    offsets.push_back(4096 + 5000ull * i);
  }
  struct Row {
    char const* what;
    std::string atoms;
  } const rows[] = {
      {"paged stsz and stco", full("stsz", be(0, 4) + be(1000, 4) + words(sizes)) +
                                  full("stco", be(1000, 4) + words(offsets))},
      {"paged co64", full("stsz", be(0, 4) + be(1000, 4) + words(sizes)) + full("co64", be(1000, 4) + words(offsets, 8))},
      {"tables in memory", full("stsz", be(0, 4) + be(10, 4) + words({sizes.begin(), sizes.begin() + 10})) +
                               full("stco", be(10, 4) + words({offsets.begin(), offsets.begin() + 10}))},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    auto root = qttest::readBytes(movieWith(r.atoms));
    ASSERT_TRUE(root);
    auto const* stsz = tableIn<QtAtomSampleSize>(*root, "stsz");
    auto const* co = tableIn<QtAtomSampleChunkOff>(*root, r.atoms.find("co64") != std::string::npos ? "co64" : "stco");
    ASSERT_TRUE(stsz && co);
    unsigned const n = stsz->getNumEntries();
    for (unsigned first : {0u, 1u, 250u, n - 7, n, n + 5}) {
      SCOPED_TRACE(first);
      std::vector<unsigned> s(300, 0xEEEEEEEEu);
      std::vector<unsigned long long> o(300, ~0ull);
      unsigned const want = first < n ? std::min(300u, n - first) : 0;
      ASSERT_EQ(want, stsz->getSampleSizes(first, 300, s.data(), nullptr));
      ASSERT_EQ(want, co->getChunkOffsets(first, 300, o.data(), nullptr));
      for (unsigned k = 0; k < want; ++k) {
        EXPECT_EQ(stsz->getSampleSize(first + k, 1, nullptr), s[k]) << k;
        EXPECT_EQ(co->getChunkOffset(first + k, nullptr), o[k]) << k;
      }
      if (want < 300) {
        EXPECT_EQ(0xEEEEEEEEu, s[want]);
        EXPECT_EQ(~0ull, o[want]);
      }
    }
    // Each change counts.
    uint32_t sizeWrites = stsz->getWrites(), offsetWrites = co->getWrites();
    stsz->addSamples(3, 1, 55);
    EXPECT_NE(sizeWrites, stsz->getWrites());
    unsigned three = 0;
    ASSERT_EQ(1u, stsz->getSampleSizes(3, 1, &three, nullptr));
    EXPECT_EQ(55u, three);
    co->assignAt(2, 77);
    EXPECT_NE(offsetWrites, co->getWrites());
    unsigned long long two = 0;
    ASSERT_EQ(1u, co->getChunkOffsets(2, 1, &two, nullptr));
    EXPECT_EQ(77u, two);
    offsetWrites = co->getWrites();
    co->addOffset(co->getChunkOffset(n - 1, nullptr) + 10);
    EXPECT_NE(offsetWrites, co->getWrites());
    offsetWrites = co->getWrites();
    co->setCapacity(n + 100);
    EXPECT_NE(offsetWrites, co->getWrites());
    sizeWrites = stsz->getWrites();
    stsz->setFixed(4);
    EXPECT_NE(sizeWrites, stsz->getWrites());
    // A table of one size has no run of sizes.
    EXPECT_EQ(0u, stsz->getSampleSizes(0, 10, &three, nullptr));
  }
}
