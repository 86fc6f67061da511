// Request statistics: one info per kind of request, six kinds per set.
#include "bufferio/biostats.h"

#include "foundation/clock.h"
#include "foundation/formatstr.h"

namespace {
// Report thresholds: back-end I/O and user requests are slow at 180 ms,
// flushes and deliveries at 50 ms; rates from 200 requests per second.
unsigned const kMinRate = 200;
long long const kMinLatencyIo = 180000;
long long const kMinLatencyOther = 50000;
}  // namespace

// ---- StatInfo ----------------------------------------------------------------

StatInfo::~StatInfo() { delete stats.load(std::memory_order_relaxed); }

StatInfo& StatInfo::start(AutoPtr<char> text, unsigned minRate, long long minLatency) {
  // Statistics made earlier stay in place because request paths may already hold the pointer.
  if (getStats()) return *this;
  ReqestStats* made = new ReqestStats(text.get() ? text.get() : "");
  made->track(true, true);
  made->setReportMin(minRate, minLatency);
  name = text;   // takes the text over
  // The release store pairs with the acquire load in getStats, so a thread that sees the pointer
  // also sees the thresholds and name set above.
  stats.store(made, std::memory_order_release);
  return *this;
}

void StatInfo::stop() {
  if (getStats()) stopTime.store(Clock::nowRelative(), std::memory_order_relaxed);
}

long long StatInfo::startReq() {
  ReqestStats* s = getStats();
  return s ? s->startRequest() : 0;
}

void StatInfo::endReq(long long start) {
  if (ReqestStats* s = getStats()) s->endRequest(start);
}

void StatInfo::report() {
  if (ReqestStats* s = getStats()) s->report();
}

char const* StatInfo::getName() const {
  ReqestStats* s = getStats();
  return s ? s->getName() : nullptr;
}

// ---- StatSet -----------------------------------------------------------------

void BufferTypes::StatSet::start(StatSelection sel, char const* label) {
  // table.set checks its own range, but infos[sel] does not.
  if (sel >= StatSetPtr::kSelections) return;
  AutoPtr<char> text = FormatStr("Bio:%s(%s)", getName(sel), label ? label : "");
  // This relies on enum order: values up to selRead get 180000 us, later ones 50000 us.
  long long minLatency = sel <= selRead ? kMinLatencyIo : kMinLatencyOther;
  table.set(sel, &infos[sel].start(text, kMinRate, minLatency));
}

void BufferTypes::StatSet::stop(StatSelection sel) {
  if (sel >= StatSetPtr::kSelections) return;
  // Redirecting first sends new requests to the idle info; one already started also ends there and
  // goes unrecorded.
  table.set(sel, &idle);
  infos[sel].stop();
}

void BufferTypes::StatSet::copyFrom(StatSet& other, StatSelection sel) {
  if (sel >= StatSetPtr::kSelections) return;
  // Bypasses the other set's table, so its info must outlive this pointer; a later stop here
  // leaves that info running.
  table.set(sel, &other.infos[sel]);
}

void BufferTypes::StatSet::report() {
  // Going through the table reports copied selections from the other set's info, while idle ones
  // print nothing.
  for (unsigned i = 0; i < StatSetPtr::kSelections; ++i)
    if (StatInfo* info = table.get(StatSelection(i))) info->report();
}
