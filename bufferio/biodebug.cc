// The registry's statistics, its knob callback, its dumps and the
// fragmentation report.
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"

// Turns changes of the buffer I/O knobs into actions and prints what the registry holds. debugCb
// is the entry: it recognises the changed knob by address, then switches statistics and rates,
// passes a checked value to BufferedIO's static settings, or starts a dump or fragmentation
// report. Dumps and reports go from the registry to its IoSets and on to each BufferedIO that the
// filter selects, taking the registry lock before a set's own mutex. Fragmentation figures gather
// in fragAcctManager, which is read and then emptied.
BufferedIORegistry::StatStorage BufferedIORegistry::s_statStorage;
BufferedIORegistry::Rate BufferedIORegistry::s_readRate[3];
BufferedIORegistry::Rate BufferedIORegistry::s_writeRate[3];
std::atomic<bool> BufferedIORegistry::s_fastMemCopy{false};
FragAcctManager fragAcctManager;

namespace {

// Labels of the statistics of the three size advices.
char const* const kStatLabels[3] = {"large stripe", "small stripe", "noStripe"};

// bufferIoPerf bits that start and stop a statistics selection, in the
// order they are applied.
struct PerfSelection {
  unsigned bit;
  BufferTypes::StatSelection sel;
};
PerfSelection const kPerfSelections[] = {{bioPerfRead, BufferTypes::selRead},
                                         {bioPerfWrite, BufferTypes::selWrite},
                                         {bioPerfOsRead, BufferTypes::selOsRead},
                                         {bioPerfOsWrite, BufferTypes::selOsWrite},
                                         {bioPerfFlush, BufferTypes::selFlush},
                                         {bioPerfDelivery, BufferTypes::selDeliver}};

// bufferIoPerf bits that switch rate tracking, with their labels.
struct PerfRate {
  unsigned bit;
  bool write;
  unsigned advice;
  char const* label;
};
PerfRate const kPerfRates[] = {{bioPerfLsReadRate, false, 0, "ls read kb"},  {bioPerfSsReadRate, false, 1, "ss read kb"},
                               {bioPerfNsReadRate, false, 2, "ns read kb"},  {bioPerfLsWriteRate, true, 0, "ls write kb"},
                               {bioPerfSsWriteRate, true, 1, "ss write kb"}, {bioPerfNsWriteRate, true, 2, "ns write kb"}};

// bufferIoDebug bits that ask for one dump, with the level each gives.
unsigned const kDumpBits[4] = {bioDbgList0, bioDbgList1, bioDbgList2, bioDbgList3};

unsigned const kDefaultCacheMult = 6;
int const kDefaultThrash = 6291456;

}  // namespace

// ---- Statistics ------------------------------------------------------------------------------

void BufferedIORegistry::StatStorage::start(StatSelection sel) {
  // Only the sets of the three advices are started and stopped here. The fourth, index 3, is left
  // alone, because getEmptyStats and getStats hand it out as the empty one.
  for (unsigned a = 0; a < 3; ++a) sets[a].start(sel, kStatLabels[a]);
}

void BufferedIORegistry::StatStorage::stop(StatSelection sel) {
  for (unsigned a = 0; a < 3; ++a) sets[a].stop(sel);
}

// An advice of 3 or more gets the empty set, so the index never passes 3: advice 7 yields sets[3].
BufferTypes::StatSetPtr* BufferedIORegistry::getStats(SizeAdvice advice) {
  return s_statStorage.sets[advice < 3 ? advice : 3].getPtr();
}

BufferTypes::StatSetPtr* BufferedIORegistry::getEmptyStats() { return s_statStorage.sets[3].getPtr(); }

// An advice outside 0 to 2 yields 0, and endReq ignores the same advices, so callers can pair the
// two without checking. Pass the returned value to endReq with the same advice and selection.
long long BufferedIORegistry::startReq(SizeAdvice advice, StatSelection sel) {
  return advice < 3 ? s_statStorage.sets[advice].startReq(sel) : 0;
}

void BufferedIORegistry::endReq(SizeAdvice advice, StatSelection sel, long long start) {
  if (advice < 3) s_statStorage.sets[advice].endReq(sel, start);
}

void BufferedIORegistry::reportStats() {
  for (unsigned a = 0; a < 3; ++a) s_statStorage.sets[a].report();
}

void BufferedIORegistry::addBytes(Rate& rate, unsigned n) {
  // fetch_add returns the total before this call, hence the second + n. Kilobytes come from the
  // running total, not from n, so that small transfers are not rounded away: two calls of 600
  // bytes give 600 / 1024 = 0, then 1200 / 1024 = 1.
  uint64_t total = rate.bytes.fetch_add(n, std::memory_order_relaxed) + n;
  rate.kb.store(static_cast<uint32_t>(total / 1024), std::memory_order_relaxed);
}

void BufferedIORegistry::addReadBytes(SizeAdvice advice, unsigned n) { addBytes(getReadRate(advice), n); }

void BufferedIORegistry::addWriteBytes(SizeAdvice advice, unsigned n) { addBytes(getWriteRate(advice), n); }

// ---- Knob callback -----------------------------------------------------------------------------

void BufferedIORegistry::applyPerf(unsigned perf) {
  // Bit 0 is the copy flag; the tables name the other bits by position, not by mask. The whole
  // knob value is applied each time, so a selection whose bit is clear is stopped even if it was
  // not running.
  s_fastMemCopy.store(perf & 1u, std::memory_order_relaxed);
  for (PerfSelection const& p : kPerfSelections) {
    if ((perf >> p.bit) & 1u)
      s_statStorage.start(p.sel);
    else
      s_statStorage.stop(p.sel);
  }
  for (PerfRate const& r : kPerfRates) {
    // The row's advice indexes an array of three, so a new row must keep it within 0 to 2.
    Rate& rate = r.write ? s_writeRate[r.advice] : s_readRate[r.advice];
    rate.trackRate(r.label, (perf >> r.bit) & 1u);
  }
}

bool BufferedIORegistry::debugCb(DebugRecord const& rec) {
  DebuggerOn& knob = rec.debugger();
  if (&knob == logDumpKnob()) requestDump(knob.get());
  if (&knob == logSizeKnob()) enableLogging();
  if (&knob == &bufferIoDebug) {
    // Each request bit is cleared as it is read, so setting it gives one dump. Several bits
    // together give a single dump at the highest level: bioDbgList0 and bioDbgList2 set level to 1
    // and then 3.
    DumpLevel level = 0;
    for (unsigned i = 0; i < 4; ++i) {
      if (!bufferIoDebug.on(kDumpBits[i])) continue;
      bufferIoDebug.clearBit(kDumpBits[i]);
      level = i + 1;
    }
    if (level > 0) dumpState(level);
    if (bufferIoDebug.on(bioDbgLogging)) enableLogging();
  }
  if (&knob == &bufferIoPerf) applyPerf(knob.get());
  if (&knob == &bufferIoLookAhead) {
    // The knob carries a fraction in raw form. Only one below 1 with a non-zero denominator is
    // stored: 1/2 passes, while 2/2 is refused and the knob becomes 0/1.
    Fraction f;
    f.setRaw(knob.get());
    if (f.getDenominator() != 0 && f.getNumerator() < f.getDenominator())
      BufferedIO::s_lookAhead.store(knob.get());
    else
      knob.set(Fraction(0, 1).getRaw());
  }
  if (&knob == &bufferIoCacheMult) {
    if (knob.get() != 0)
      BufferedIO::s_cacheMult.store(knob.get());
    else
      knob.set(kDefaultCacheMult);
  }
  if (&knob == &bufferIoResvAbsorb) {
    // Read as signed, so 0xFFFFFFFF counts as -1 and becomes 0, both in the knob and in the
    // setting.
    int v = static_cast<int>(knob.get());
    if (v < 0) {
      v = 0;
      knob.set(0u);
    }
    BufferedIO::s_resvAbsorb.store(v);
  }
  if (&knob == &bufferIoMinThrashSz) {
    // A negative value selects the default of 6291456; zero is kept as given.
    int v = static_cast<int>(knob.get());
    if (v < 0) {
      v = kDefaultThrash;
      knob.set(static_cast<unsigned>(kDefaultThrash));
    }
    BufferedIO::s_minThrashSz.store(v);
  }
  if (&knob == &bufferIoFragAccnt && knob.get() != 0) {
    // Cleared before the report, so the knob works as a trigger that can be set again.
    knob.set(0u);
    showFragAccnt();
  }
  return true;
}

// ---- Dumps ---------------------------------------------------------------------------------------

void BufferedIORegistry::dumpState(DumpLevel level) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  // With a filter set, the registry and set lines are left out. Only the selected objects then
  // print, and they need level 2 or more, so a filtered level 1 dump prints nothing.
  if (bufferIoFilter.get() == 0) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> sets(setMutex);
    AutoPtr<char> poolText = pool->toString();
    Fraction look;
    look.setRaw(BufferedIO::getStaticLookAhead());
    debugMsg("BIOReg(%p): alloc=%d,free[%d],sets[%d],actReq[%d],pool={%s},mult=%d,look=%d/%d\n",
             static_cast<void*>(this), static_cast<int>(nBios.load()), static_cast<int>(freeList.size()),
             static_cast<int>(ids.size()), static_cast<int>(activeReq.size()), poolText.get(),
             static_cast<int>(BufferedIO::getStaticCacheMult()), static_cast<int>(look.getNumerator()),
             static_cast<int>(look.getDenominator()));
    if (!freeList.empty()) {
      FormatStr text;
      for (BufferedIO* b = freeList.getHeadClient(); b; b = b->getNextIo())
        text.format("%s%p", text.empty() ? "" : ",", static_cast<void*>(b));
      debugMsg("  free={%s}\n", text.get());
    }
    int n = 1;
    for (PendingReq* req = activeReq.getHeadClient(); req; req = req->getNext()) {
      AutoPtr<char> text = req->toString();
      infoMsg("    req %d: %s\n", n++, text.get());
    }
  }
  int count = 0;
  // count also advances over null sets, so the printed number is the position in ids.
  for (std::map<OsPathId, IoSet*>::iterator it = ids.begin(); it != ids.end(); ++it, ++count) {
    IoSet* set = it->second;
    if (!set) continue;
    if (bufferIoFilter.get() == 0) {
      FsFileIO file("BIOReg", it->first, BasicIOTypes::rw);
      AutoPtr<char> path = PathParser::masked(file.getPath() ? file.getPath() : "");
      AutoPtr<char> text = set->toString();
      debugMsg("  %d:ioset(%p),id=0x%llx,%s,%s\n", count, static_cast<void*>(set),
               static_cast<unsigned long long>(it->first.getId()), path.get(), text.get());
    }
    if (level >= 2) set->dumpState(level);
  }
}

AutoPtr<char> IntBufferTypes::IoSet::toString() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  FormatStr text("{");
  if (writer) text.format("wr=%p", static_cast<void*>(writer));
  if (!readers.empty()) {
    text.format("%srd[%d]={0x", writer ? "," : "", static_cast<int>(readers.size()));
    bool first = true;
    for (BufferedIO* r = readers.getHeadClient(); r; r = r->getNextIo()) {
      text.format("%s%p", first ? "" : ",", static_cast<void*>(r));
      first = false;
    }
    text.cat("}");
  }
  text.cat("}");
  return text.releaseString();
}

namespace {
// The knob holds 32 bits, so only the low half of a 64-bit address is compared: an object at
// 0x7f0012345678 is selected by 0x12345678. Zero selects every object.
bool selected(BufferedIO* bio) {
  unsigned filter = bufferIoFilter.get();
  return filter == 0 || static_cast<unsigned>(reinterpret_cast<uintptr_t>(bio)) == filter;
}
}  // namespace

void IntBufferTypes::IoSet::dumpState(DumpLevel level) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  if (writer && selected(writer)) writer->dumpState(level);
  for (BufferedIO* r = readers.getHeadClient(); r; r = r->getNextIo())
    if (selected(r)) r->dumpState(level);
}

void IntBufferTypes::IoSet::addFragAccnt() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  if (writer && selected(writer)) writer->addFragAccnt();
  for (BufferedIO* r = readers.getHeadClient(); r; r = r->getNextIo())
    if (selected(r)) r->addFragAccnt();
}

// ---- Fragmentation -----------------------------------------------------------------------------

void BufferedIORegistry::showFragAccnt() {
  {
    // The locks cover only the gathering; the totals are read and printed after both are released.
    VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
    if (bufferIoFilter.get() == 0) {
      VexmarPosix::ScopeLock<VexmarPosix::JMutex> sets(setMutex);
      for (IoSet* set = setList.getHeadClient(); set; set = set->getNode().getNextClient()) set->addFragAccnt();
    }
  }
  unsigned long referenced = 0, used = 0;
  fragAcctManager.getStatus(referenced, used);
  // No block in use gives no efficiency to speak of: 0.
  double efficiency = used ? static_cast<double>(referenced) / static_cast<double>(used) * 100.0 : 0.0;
  infoMsg("Fragmentation stats: spaceReferenced->%zu, blocksUsed->%zu, %f%% efficiency\n",
          static_cast<size_t>(referenced), static_cast<size_t>(used), efficiency);
  // Without this the next report would add its buffers to the same accountant. For scale, 300
  // referenced of 400 used reports 75%.
  fragAcctManager.cleanUp();
}

void FragAcctManager::addObuf(vendrix_OBUF* ob) {
  vendrix_obufFragAccnt_t* fa = accountant.load();
  if (!fa) {
    // The accountant is made on first use because it needs a source, which is taken from a real
    // buffer. If no source is found or creation fails, this buffer goes uncounted.
    vendrix_obSourceId_t source = 0;
    if (!::obufGetASource(ob, &source)) return;
    vendrix_obufFragAccnt_t* made = obufFragAccntCreate(source);
    if (!made) return;
    // Two threads may both create an accountant; one installs its own. The other destroys its
    // spare and uses the winner's, which the failed exchange has put in expected. The strong form
    // matters: a spurious failure would leave expected null.
    vendrix_obufFragAccnt_t* expected = nullptr;
    if (accountant.compare_exchange_strong(expected, made)) {
      fa = made;
    } else {
      obufFragAccntDestroy(made);
      fa = expected;
    }
  }
  obufFragAccntAdd(fa, ob);
}

void FragAcctManager::getStatus(unsigned long& referenced, unsigned long& used) {
  // Zeroed first, so the caller gets 0 and 0 when no buffer has been added.
  referenced = used = 0;
  if (vendrix_obufFragAccnt_t* fa = accountant.load()) obufFragAccntStat(fa, &referenced, &used);
}

void FragAcctManager::cleanUp() {
  // The exchange takes the pointer out in one step, so of two concurrent calls only one destroys
  // the accountant.
  if (vendrix_obufFragAccnt_t* fa = accountant.exchange(nullptr)) obufFragAccntDestroy(fa);
}
