// The size-and-offset cache of one essence stream: recent answers of the
// indexer (SizeAndOff records), one table per media agent, so that a
// player stepping through a clip or asking for a frame again is answered
// without touching the index or the file. Each table has one row per
// element of the stream's edit unit and 32 slots per row; a slot is chosen
// by edit unit (direct-mapped), so a row holds the last 32 edit units.
//
// The cache also answers where the nearest known edit unit below a wanted
// one lies (a place for a scan to start) and which frame an edit unit of
// reordered essence depends on (its anchor).
//
// Locking: every operation holds the cache's mutex for its whole run. It
// is taken after the indexer's lock, never before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"
#include "mediaagent.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/records/mxfsizeandoff.h"

// The table of one agent. It is made in one allocation with its slots
// behind it (create) and deleted with delete.
class SzOffAgentCache {
public:
  typedef DLinkNode<SzOffAgentCache> Link;
  static constexpr unsigned kSlots = 32;

  // A table of max(elemCount, 1) rows, active for agent.
  static SzOffAgentCache* create(MediaAgent agent, unsigned elemCount, unsigned hashDivisor);
  // A table of one row with divisor 1, holding its slots apart.
  explicit SzOffAgentCache(MediaAgent agent);
  ~SzOffAgentCache();
  SzOffAgentCache(SzOffAgentCache const&) = delete;
  SzOffAgentCache& operator=(SzOffAgentCache const&) = delete;

  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* p) { ::operator delete(p); }

  bool isActive() const { return active_; }
  bool isAgent(MediaAgent agent) const { return active_ && agent_ == agent; }
  // Takes agent and becomes active again. The slots are emptied: what the
  // former agent was told is not another agent's answer.
  void reactivate(MediaAgent agent);
  // Belongs to no agent (the null agent) and may be reused.
  void releaseAgent();
  // Empties every slot of every row.
  void invalidate();

  // The whole record goes to the slot of its edit unit in its element's
  // row; an element outside the table is ignored.
  void add(SizeAndOff const& szOff);
  // The record of szOff's edit unit and element; false when the slot holds
  // another edit unit or the element is outside the table.
  bool find(SizeAndOff& szOff) const;
  // The nearest edit unit below szOff.eu in the last row (the end of an
  // edit unit's last element is where the next one begins); szOff takes
  // it whatever its distance, or an empty record. True only for a real
  // entry at most 20 edit units away.
  bool findOffsetBefore(SizeAndOff& szOff) const;
  // The nearest edit unit above szOff.eu in the first row; szOff is left
  // alone when there is none.
  bool findOffsetAfter(SizeAndOff& szOff) const;
  // The nearest anchor frame (I, P or a reference B) below eu, following
  // an unbroken run of cached edit units down from eu - 1; eu itself when
  // the run breaks first.
  unsigned long long findAnchor(unsigned long long eu) const;
  // Corrects the offset of szOff's entry when the slot holds that edit
  // unit with another offset.
  void updateOffset(SizeAndOff const& szOff);
  // Empties the slots whose edit unit lies in range.
  void purge(MxfTypes::PosRange const& range);

  Link& getNode() { return node_; }
  SzOffAgentCache* getNext() const { return node_.getNextClient(); }
  unsigned hashSample(unsigned long long eu) const;

private:
  struct PlacementNew {};
  // Builds the table in storage that holds its rows behind it.
  SzOffAgentCache(PlacementNew, MediaAgent agent, unsigned elemCount, unsigned hashDivisor);

  SizeAndOff* row(unsigned r) const { return slots_ + static_cast<std::size_t>(r) * kSlots; }

  Link node_{*this};
  MediaAgent agent_;
  bool active_ = true;
  bool ownSlots_;
  unsigned elemCount_;
  unsigned hashDivisor_;
  SizeAndOff* slots_;
};

// The cache of one stream: its agents' tables, most recently used first.
class SzOffCache {
public:
  // elemCount rows per table; hashDivisor for every table it makes.
  SzOffCache(char const* name, unsigned elemCount, unsigned hashDivisor);
  ~SzOffCache();
  SzOffCache(SzOffCache const&) = delete;
  SzOffCache& operator=(SzOffCache const&) = delete;

  // The agent's table moves to the head and answers; false without one.
  bool find(MediaAgent agent, SizeAndOff& szOff);
  // Stores the answer in the agent's table, which moves to the head. An
  // agent without a table reuses a released one, or gets a new one.
  void add(MediaAgent agent, SizeAndOff const& szOff);
  // The nearest edit unit below szOff.eu known to the agent's tables;
  // szOff receives it even when it is too far to be used (false).
  bool findOffsetBefore(MediaAgent agent, SizeAndOff& szOff);
  // The nearest edit unit above szOff.eu in any table, released ones too;
  // of several the one with the smallest file offset.
  bool findOffsetAfter(SizeAndOff& szOff);
  // The anchor of eu from the agent's tables; eu when none is known.
  unsigned long long findAnchor(MediaAgent agent, unsigned long long eu);
  // The active tables correct szOff's offset.
  void updateOffset(SizeAndOff const& szOff);
  // The active tables empty the edit units in range.
  void purge(MxfTypes::PosRange const& range);
  // The active tables empty all their slots.
  void invalidateAll();
  // Every table of agent is released for reuse.
  void releaseAgent(MediaAgent agent);
  // The index pages the stream's lists may keep filled: 8 plus 2 per
  // active agent.
  unsigned getMaxFilledPages() const;
  // Tables made so far, in use or released.
  unsigned getTableCount() const;
  char const* getName() const { return name_; }
  unsigned getElemCount() const { return elemCount_; }
  unsigned getHashDivisor() const { return hashDivisor_; }

private:
  typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;
  void moveToHead(SzOffAgentCache* table);

  DLinkedList<SzOffAgentCache> tables_;
  mutable VexmarPosix::JMutex mutex_;
  char const* name_;
  unsigned elemCount_;
  unsigned hashDivisor_;
  unsigned activeAgents_ = 0;
  unsigned basePages_ = 8;
  unsigned pagesPerAgent_ = 2;
};
