// The per-stream size-and-offset cache and its per-agent tables.
#include "mxf/records/mxfszoffcache.h"

#include <new>

#include "foundation/messages.h"
#include "mxf/klv/smptetypes.h"

namespace mxfszoffcache_detail {

// Debug channel of this file's traces: add and updateOffset print the slot they change only while
// it is switched on.
constexpr unsigned kIndexCache = 21;
// Farther than this below the wanted edit unit, a known one is no place to
// start scanning from.
constexpr unsigned long long kMaxBeforeDistance = 20;

// Where a table's slots begin behind it.
constexpr std::size_t headerSize() {
  // Rounds the table's own size up to the next multiple of the slot alignment. With a size of 100
  // and an alignment of 8 this gives (100 + 7) / 8 * 8 = 104. create and the placement constructor
  // must both use this value, or the slots would run past the allocated block.
  return (sizeof(SzOffAgentCache) + alignof(SizeAndOff) - 1) / alignof(SizeAndOff) * alignof(SizeAndOff);
}

// No edit unit, no offset, everything else zero: what a search answers
// before it has met an entry.
SizeAndOff emptyCandidate() {
  SizeAndOff c(~0ull, 0, 0, 0, ~0ull, 0);
  return c;
}

// An edit unit of all ones marks an empty slot or record, so that value cannot itself be cached.
bool holdsEu(SizeAndOff const& s) { return s.eu != ~0ull; }

}  // namespace mxfszoffcache_detail

// ---- one agent's table ----

SzOffAgentCache* SzOffAgentCache::create(MediaAgent agent, unsigned elemCount, unsigned hashDivisor) {
  // At least one row is made, because the searches read row 0 and row elemCount_ - 1 without
  // checking that they exist.
  unsigned rows = elemCount ? elemCount : 1;
  std::size_t bytes = mxfszoffcache_detail::headerSize() + static_cast<std::size_t>(rows) * kSlots * sizeof(SizeAndOff);
  void* mem = ::operator new(bytes);
  return ::new (mem) SzOffAgentCache(PlacementNew(), agent, rows, hashDivisor);
}

SzOffAgentCache::SzOffAgentCache(PlacementNew, MediaAgent agent, unsigned elemCount, unsigned hashDivisor)
    : agent_(agent), ownSlots_(false), elemCount_(elemCount ? elemCount : 1), hashDivisor_(hashDivisor) {
  char* behind = reinterpret_cast<char*>(this) + mxfszoffcache_detail::headerSize();
  slots_ = reinterpret_cast<SizeAndOff*>(behind);
  // The memory behind the table is raw, so each slot is constructed in place before anything reads
  // or assigns it.
  for (unsigned i = 0; i < elemCount_ * kSlots; ++i) new (slots_ + i) SizeAndOff();
}

SzOffAgentCache::SzOffAgentCache(MediaAgent agent)
    : agent_(agent), ownSlots_(true), elemCount_(1), hashDivisor_(1), slots_(new SizeAndOff[kSlots]) {}

SzOffAgentCache::~SzOffAgentCache() {
  if (ownSlots_) {
    delete[] slots_;
    return;
  }
  // These slots belong to the table's own block, so they are only destroyed here. The class's
  // operator delete then gives back table and slots together.
  for (unsigned i = 0; i < elemCount_ * kSlots; ++i) slots_[i].~SizeAndOff();
}

unsigned SzOffAgentCache::hashSample(unsigned long long eu) const {
  // A divisor of 0 or 1 uses the edit unit itself, which also avoids a division by zero: unit 37
  // goes to slot 5. With divisor 2, units 10 and 11 both go to slot 5, and the later one added
  // replaces the other.
  if (hashDivisor_ < 2) return static_cast<unsigned>(eu % kSlots);
  return static_cast<unsigned>(eu / hashDivisor_ % kSlots);
}

void SzOffAgentCache::reactivate(MediaAgent agent) {
  agent_ = agent;
  active_ = true;
  invalidate();
}

// The slots keep their contents here; reactivate empties them. Until then
// SzOffCache::findOffsetAfter, which does not ask who owns a table, can still answer from them.
void SzOffAgentCache::releaseAgent() {
  agent_ = MediaAgent();
  active_ = false;
}

void SzOffAgentCache::invalidate() {
  for (unsigned i = 0; i < elemCount_ * kSlots; ++i) slots_[i].invalidate();
}

void SzOffAgentCache::add(SizeAndOff const& szOff) {
  if (szOff.elemIndex >= elemCount_) return;
  unsigned slot = hashSample(szOff.eu);
  row(szOff.elemIndex)[slot] = szOff;
  if (klvDebug.on(mxfszoffcache_detail::kIndexCache))
    debugMsg("cache(a=%s)[%d]=%s\n", agent_.toString().get(), static_cast<int>(slot), szOff.toString().get());
}

bool SzOffAgentCache::find(SizeAndOff& szOff) const {
  if (szOff.elemIndex >= elemCount_) return false;
  SizeAndOff const& entry = row(szOff.elemIndex)[hashSample(szOff.eu)];
  // Many edit units share a slot, for example 5 and 37 with divisor 1, so the stored unit decides
  // whether this is a hit. On a miss szOff stays as it was.
  if (entry.eu != szOff.eu) return false;
  szOff = entry;
  return true;
}

bool SzOffAgentCache::findOffsetBefore(SizeAndOff& szOff) const {
  using namespace mxfszoffcache_detail;
  SizeAndOff candidate = emptyCandidate();
  unsigned long long best = ~0ull;
  SizeAndOff const* last = row(elemCount_ - 1);
  for (unsigned i = 0; i < kSlots; ++i) {
    SizeAndOff const& e = last[i];
    // This also passes over empty slots, whose edit unit is the highest value there is, and it
    // keeps the subtraction below from wrapping.
    if (e.eu >= szOff.eu) continue;
    unsigned long long d = szOff.eu - e.eu;
    if (d > best) continue;
    best = d;
    // A nearer entry takes over only when it lies further into the file.
    if (candidate.offset == ~0ull || e.offset > candidate.offset) candidate = e;
  }
  szOff = candidate;
  // For wanted unit 100, a lone entry at 85 is 15 away and gives true. A lone entry at 70 is 30
  // away: the caller still receives it, but with false.
  return holdsEu(candidate) && best <= kMaxBeforeDistance;
}

bool SzOffAgentCache::findOffsetAfter(SizeAndOff& szOff) const {
  using namespace mxfszoffcache_detail;
  SizeAndOff const* first = row(0);
  SizeAndOff const* found = nullptr;
  unsigned long long best = ~0ull;
  for (unsigned i = 0; i < kSlots; ++i) {
    SizeAndOff const& e = first[i];
    if (!holdsEu(e) || e.eu <= szOff.eu || e.eu - szOff.eu >= best) continue;
    best = e.eu - szOff.eu;
    found = &e;
  }
  if (!found) return false;
  szOff = *found;
  return true;
}

unsigned long long SzOffAgentCache::findAnchor(unsigned long long eu) const {
  // Nothing lies below unit 0, and eu - 1 would wrap.
  if (eu == 0) return 0;
  SizeAndOff const* first = row(0);
  // Each step needs the slot to hold exactly the next lower edit unit, so
  // the run ends within one row's worth of slots.
  for (unsigned long long k = eu - 1;; --k) {
    SizeAndOff const& e = first[hashSample(k)];
    // A slot with another unit means the run is broken, and the frames in between are unknown, so
    // no anchor may be claimed. For eu 7 with units 6 and 5 not anchors and 4 of type 2, the
    // answer is 4; were 5 missing, it would be 7.
    if (e.eu != k) return eu;
    unsigned type = MxfTypes::getFrameType(e.flags);
    if (type == 0 || type == 2 || (e.flags & 0x04)) return k;
    // Stops before --k wraps below zero.
    if (k == 0) return eu;
  }
}

void SzOffAgentCache::updateOffset(SizeAndOff const& szOff) {
  if (szOff.elemIndex >= elemCount_) return;
  unsigned slot = hashSample(szOff.eu);
  SizeAndOff& entry = row(szOff.elemIndex)[slot];
  // The slot may have passed to another edit unit since, and that entry's offset must not be
  // overwritten.
  if (entry.eu != szOff.eu || entry.offset == szOff.offset) return;
  if (klvDebug.on(mxfszoffcache_detail::kIndexCache))
    debugMsg("cache(a=%s)[%d]=%s,off==>%lld\n", agent_.toString().get(), static_cast<int>(slot),
             entry.toString().get(), static_cast<long long>(szOff.offset));
  entry.offset = szOff.offset;
}

void SzOffAgentCache::purge(MxfTypes::PosRange const& range) {
  for (unsigned i = 0; i < elemCount_ * kSlots; ++i)
    if (range.contains(slots_[i].eu)) slots_[i].invalidate();
}

// ---- the stream's cache ----

SzOffCache::SzOffCache(char const* name, unsigned elemCount, unsigned hashDivisor)
    : tables_(name, 0), name_(name), elemCount_(elemCount), hashDivisor_(hashDivisor) {}

// Each table is unlinked by the pop before it is deleted, so the list does not point at freed
// memory.
SzOffCache::~SzOffCache() {
  while (SzOffAgentCache* t = tables_.popClient()) delete t;
}

// Takes no lock itself; the callers hold the mutex. It serves linked tables and new ones alike,
// since only a linked one is isolated first.
void SzOffCache::moveToHead(SzOffAgentCache* table) {
  if (tables_.getHeadClient() == table) return;
  if (tables_.isLinked(table->getNode())) tables_.isolate(table->getNode());
  tables_.insert(table->getNode());
}

bool SzOffCache::find(MediaAgent agent, SizeAndOff& szOff) {
  Hold hold(mutex_);
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext())
    if (t->isAgent(agent)) {
      // Relinking changes the table's neighbours, so the walk must end here and not go on with
      // getNext.
      moveToHead(t);
      return t->find(szOff);
    }
  return false;
}

void SzOffCache::add(MediaAgent agent, SizeAndOff const& szOff) {
  Hold hold(mutex_);
  SzOffAgentCache* released = nullptr;
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext()) {
    if (t->isAgent(agent)) {
      moveToHead(t);
      t->add(szOff);
      return;
    }
    // The walk goes on after a released table, since the agent's own may come later. The last one
    // met wins, which is the released table nearest the tail.
    if (!t->isActive()) released = t;
  }
  SzOffAgentCache* t = released;
  if (t) t->reactivate(agent);
  else t = SzOffAgentCache::create(agent, elemCount_, hashDivisor_);
  t->add(szOff);
  // Reached only when the agent had no active table, so the count rises once per activation and
  // matches the decrement in releaseAgent.
  ++activeAgents_;
  moveToHead(t);
}

bool SzOffCache::findOffsetBefore(MediaAgent agent, SizeAndOff& szOff) {
  using namespace mxfszoffcache_detail;
  Hold hold(mutex_);
  SizeAndOff candidate = emptyCandidate();
  unsigned long long best = ~0ull;
  bool found = false;
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext()) {
    if (!t->isAgent(agent)) continue;
    // The table overwrites its argument, while szOff.eu is still needed to measure distances, so
    // each search runs on a copy.
    SizeAndOff copy = szOff;
    if (t->findOffsetBefore(copy)) found = true;
    else if (!holdsEu(copy) || copy.eu >= szOff.eu) continue;
    // The distance cannot wrap: a true answer lies below the wanted unit, and the check above
    // drops the others that do not.
    unsigned long long d = szOff.eu - copy.eu;
    if (d > best) continue;
    best = d;
    candidate = copy;
  }
  szOff = candidate;
  return found;
}

bool SzOffCache::findOffsetAfter(SizeAndOff& szOff) {
  using namespace mxfszoffcache_detail;
  Hold hold(mutex_);
  SizeAndOff best;
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext()) {
    SizeAndOff copy = szOff;
    if (t->findOffsetAfter(copy) && (!holdsEu(best) || copy.offset < best.offset)) best = copy;
  }
  // Unlike the table's own search, this overwrites szOff with an empty record when nothing is
  // found.
  szOff = best;
  return holdsEu(best);
}

unsigned long long SzOffCache::findAnchor(MediaAgent agent, unsigned long long eu) {
  Hold hold(mutex_);
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext()) {
    if (!t->isAgent(agent)) continue;
    unsigned long long anchor = t->findAnchor(eu);
    // A table answers eu itself when it knows no anchor, so only a lower value counts as found.
    if (anchor < eu) return anchor;
  }
  return eu;
}

void SzOffCache::updateOffset(SizeAndOff const& szOff) {
  Hold hold(mutex_);
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext())
    if (t->isActive()) t->updateOffset(szOff);
}

void SzOffCache::purge(MxfTypes::PosRange const& range) {
  Hold hold(mutex_);
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext())
    if (t->isActive()) t->purge(range);
}

void SzOffCache::invalidateAll() {
  Hold hold(mutex_);
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext())
    if (t->isActive()) t->invalidate();
}

void SzOffCache::releaseAgent(MediaAgent agent) {
  Hold hold(mutex_);
  for (SzOffAgentCache* t = tables_.getHeadClient(); t; t = t->getNext())
    if (t->isAgent(agent)) {
      t->releaseAgent();
      --activeAgents_;
    }
}

unsigned SzOffCache::getMaxFilledPages() const {
  Hold hold(mutex_);
  // With 3 active agents this is 8 + 3 * 2 = 14 pages.
  return basePages_ + activeAgents_ * pagesPerAgent_;
}

unsigned SzOffCache::getTableCount() const {
  Hold hold(mutex_);
  return tables_.size();
}
