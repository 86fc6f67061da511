// One agent's index of a GXF file: the blocks of every track and the last
// few timecode sets.
#include <iterator>

#include "foundation/messages.h"
#include "gxf/index/gxfindex.h"

namespace gxftrackset_detail {

using Block = GxfTypes::GxfIndexer::IndexBlock;

}  // namespace gxftrackset_detail

namespace GxfTypes {

using namespace gxftrackset_detail;

// The number of maps is fixed here from the owner's details, so the owner must have them built
// before it makes a set. The owner is held by reference and has to outlive the set.
GxfIndexer::TrackSet::TrackSet(MediaAgent agent, GxfIndexer const& owner)
    : agent_(agent), owner_(owner), maps_(owner.getNumTracks()), fieldsPerVideoPkt_(owner.getFieldsPerVideoPkt()) {}

// Timecode sets belong to the list and are deleted with it. The blocks are unlinked first because
// members are destroyed in reverse order of declaration: the list goes before the maps, and no
// block should still be linked to it then.
GxfIndexer::TrackSet::~TrackSet() {
  while (PerFrameTcSet* set = tcSets_.popClient()) delete set;
  // The maps own the blocks; the list only links them.
  while (blocks_.pop()) {
  }
}

// Turns a track number into a map position, which selects both the detail and the block map. On
// null, td is left unset, so callers must test the result before using it.
GxfIndexer::TrackSet::BlockMap* GxfIndexer::TrackSet::mapOf(unsigned char track, TrackDetail const** td) {
  int pos = owner_.getTrackPosition(track);
  if (pos < 0 || static_cast<unsigned>(pos) >= maps_.size()) return nullptr;
  *td = &owner_.getTrackDetail().elemAt(static_cast<unsigned>(pos));
  return &maps_[static_cast<unsigned>(pos)];
}

GxfIndexer::TrackSet::BlockMap const* GxfIndexer::TrackSet::getBlocks(unsigned char track) const {
  int pos = owner_.getTrackPosition(track);
  if (pos < 0 || static_cast<unsigned>(pos) >= maps_.size()) return nullptr;
  return &maps_[static_cast<unsigned>(pos)];
}

GxfIndexer::TrackSet::BlockMap::iterator GxfIndexer::TrackSet::blockFor(BlockMap& map, TrackDetail const& td,
                                                                          unsigned field) {
  auto it = map.find(Block::blockFieldOf(field, td));
  unsigned c = Block::ceilingOf(td);
  // A packet that starts near the end of one block can reach into the next. With a floor of 3 and
  // a ceiling of 4 a block spans 96 fields: field 97 belongs to block 96, but a packet starting at
  // 95 holds it and is filed in block 0. If block 96 is unknown, 97 - 4 = 93 leads to block 0. The
  // test against c keeps the subtraction from wrapping.
  if (it == map.end() && !map.empty() && field >= c) it = map.find(Block::blockFieldOf(field - c, td));
  return it;
}

// ---- Filing ----------------------------------------------------------------

OpResult GxfIndexer::TrackSet::addPacket(MediaPacket& packet) {
  if (packet.isTimecode()) {
    // The set now belongs to this method, which must either link it into the list or delete it.
    if (PerFrameTcSet* set = packet.removeTcList()) {
      for (DLinkNode<PerFrameTcSet>* n = tcSets_.getHead(); n; n = n->getNext())
        if (n->getClient()->getMediaFieldZero() == set->getMediaFieldZero()) {
          delete set;
          set = nullptr;
          break;
        }
      if (set) {
        tcSets_.append(set->getNode());
        // The limit is applied after the append: a fifth set brings the size to 5, and one is
        // popped and deleted at once.
        if (tcSets_.size() > kMaxTcSets) {
          PerFrameTcSet* old = tcSets_.popClient();
          if (gxfDebug.on(debugAddIndex))
            debugMsg("pop tc: ag=%s,%s\n", agent_.toString().get(), old->toString().get());
          delete old;
        }
      }
    }
  }
  // The packet is filed whether or not its timecode set was kept.
  return addPacket(IndexEntry(packet));
}

OpResult GxfIndexer::TrackSet::addPacket(IndexEntry const& e) {
  unsigned char track = static_cast<unsigned char>(e.getHeader().getTrackNum());
  TrackDetail const* td = nullptr;
  BlockMap* map = mapOf(track, &td);
  if (!map) {
    FormatStr text("addPacket(%s): no track %d in the map", e.toString().get(), static_cast<int>(track));
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  unsigned f = e.getHeader().getMediaFieldZero();
  unsigned first = Block::blockFieldOf(f, *td);
  auto it = map->find(first);
  if (it == map->end()) {
    std::unique_ptr<Block> block(new Block(track, first, *td));
    // The list node is part of the block, which stays at its heap address when the map takes over
    // the pointer, so linking it before the move is sound.
    blocks_.append(block->getNode());
    if (gxfDebug.on(debugIndexBlock)) {
      debugMsg("ag=%s paging-in: %s\n", agent_.toString().get(), e.toString().get());
      debugMsg("trk %d: new %s\n", static_cast<int>(track), block->toString().get());
    }
    it = map->emplace(first, std::move(block)).first;
    if (gxfDebug.on(debugIndexBlock)) dump();
  }
  // A new block gets its first entry right here. The field lies in the block's range and the slot
  // is empty, so filing succeeds and the map keeps no empty block, which findBounds counts on.
  Block& block = *it->second;
  OpResult r = block.addPacket(e);
  // After a refusal the slot holds a different packet, whose anchor must not be touched on behalf
  // of this one.
  if (!r) return r;
  IndexEntry& stored = block.getEntry(block.getSlot(f));
  // The block has searched only its own slots. An entry that still needs an anchor gets a second
  // search, which can go on into the block before.
  if (stored.getHeader().needsAnchor()) return findAnchor(*map, first, stored);
  return OpResult();
}

// ---- Anchors ---------------------------------------------------------------

OpResult GxfIndexer::TrackSet::findAnchor(BlockMap& map, unsigned firstField, IndexEntry& entry) {
  auto it = map.find(firstField);
  unsigned f = entry.getHeader().getMediaFieldZero();
  // The field is tested before getSlot is called, as getSlot would turn a field below the block
  // into slot 0 and so pick the wrong entry.
  if (it == map.end() || f < firstField) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  Block& block = *it->second;
  unsigned slot = block.getSlot(f);
  if (slot >= kSlots) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // The block's own copy learns the anchor, so that the next query need
  // not look again; a slot that holds another packet is left alone.
  IndexEntry& stored = block.getEntry(slot);
  // When addPacket calls, entry is the stored entry itself. When findPacket calls, it is a copy in
  // the bracket: the stored one is then updated, and the offset is copied back at the end.
  IndexEntry& target = stored == entry ? stored : entry;
  Block::AnchorResult r = block.findAnchorFor(static_cast<int>(slot), target);
  // After anchorGap the block before is not asked, since the missing packet might be the real
  // anchor. Map neighbours need not adjoin either: with a stride of 2, block 0 ends at 64 and can
  // supply an anchor for block 64 but not for block 128.
  if (r == Block::anchorNotInBlock && it != map.begin()) {
    Block const& prev = *std::prev(it)->second;
    if (prev.getOutField() == firstField)
      if (IndexEntry const* a = prev.getLastAnchor()) Block::setAnchor(target, *a);
  }
  if (&target != &entry) entry.getHeader().setAnchorOffset(target.getHeader().getAnchorOffset());
  return OpResult();
}

// ---- Queries ---------------------------------------------------------------

bool GxfIndexer::TrackSet::findPacket(unsigned char track, unsigned field, IndexBracket& b, OpResult& res) {
  TrackDetail const* td = nullptr;
  BlockMap* map = mapOf(track, &td);
  if (!map) {
    res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    return false;
  }
  unsigned c = Block::ceilingOf(*td);
  auto it = blockFor(*map, *td, field);
  if (it != map->end()) {
    Block const& block = *it->second;
    Block::BracketResult r = block.getIndex(field, b);
    // The field may lie near the edge of its block, with the missing bound just across it. Only a
    // block that adjoins without a gap is asked; in any other, unknown packets could lie between.
    if (r == Block::bracketNoUpper) {
      auto next = std::next(it);
      if (next != map->end() && next->first == block.getOutField()) next->second->checkFirstIndex(field, b);
    } else if (r == Block::bracketNoLower && it != map->begin()) {
      Block const& prev = *std::prev(it)->second;
      // The comparison is with the field's own block. If blockFor fell back to an earlier block,
      // the one before that cannot match and is left out.
      if (prev.getOutField() == Block::blockFieldOf(field, *td)) prev.checkLastIndex(field, b);
    }
    if (b.middle.isValid() && b.middle.getHeader().needsAnchor()) {
      // Not finding it is no failure: the caller reads back from the field.
      // Only an inconsistent block fails here, and its note is delivered.
      findAnchor(*map, Block::blockFieldOf(b.middle.getHeader().getMediaFieldZero(), *td), b.middle);
    }
  } else if (gxfDebug.on(debugFindEntry)) {
    debugMsg("f%d,trk%d missing:\n", static_cast<int>(field), static_cast<int>(track));
    dump();
  }
  // Without a middle entry, a lower packet is enough when the field is less than a ceiling past
  // its start: with a ceiling of 4 and a lower packet at 93, fields up to 96 count and 97 does
  // not. The sum is 64-bit, so it cannot wrap.
  if (b.lower.isValid() && field < static_cast<unsigned long long>(b.lower.getHeader().getMediaField()) + c) return true;
  return b.middle.isValid();
}

bool GxfIndexer::TrackSet::findBounds(unsigned char track, IndexBracket& b) {
  TrackDetail const* td = nullptr;
  BlockMap* map = mapOf(track, &td);
  if (!map || map->empty()) return false;
  unsigned long long target = b.middle.getHeader().getMediaFieldZero();
  // Packets must lie more than w fields from the middle entry. With w = 2 and the middle at 100, a
  // lower packet starts at 97 or before and an upper one at 103 or after.
  unsigned long long w = fieldsPerVideoPkt_;
  unsigned start = Block::blockFieldOf(b.middle.getHeader().getMediaField(), *td);
  bool lowerFound = false, upperFound = false;

  // Gives the middle entry's block or, if that is unknown, the next one in the map. In the second
  // case the entries come after the middle one, and the lower packet is sought in the block
  // before.
  auto from = map->lower_bound(start);
  if (from != map->end()) {
    Block const& block = *from->second;
    int first = block.getFirstFilled();
    if (first < 0) {
      gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
      return false;
    }
    if (block.getEntry(static_cast<unsigned>(first)) < b.middle)
      for (unsigned i = static_cast<unsigned>(first); i < kSlots; ++i) {
        IndexEntry const& e = block.getEntry(i);
        if (e.isValid() && e.getHeader().getMediaFieldZero() + w < target) {
          // The slots are read upwards and each hit replaces the last, so the highest packet that
          // is far enough below remains.
          b.lower = e;
          lowerFound = true;
        }
      }
    if (!lowerFound && from != map->begin()) {
      Block const& prev = *std::prev(from)->second;
      int last = prev.getLastFilled();
      if (last < 0) {
        gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
        return false;
      }
      IndexEntry const& e = prev.getEntry(static_cast<unsigned>(last));
      if (e.getHeader().getMediaFieldZero() + w < target) {
        b.lower = e;
        lowerFound = true;
      }
    }
  }

  auto after = map->upper_bound(start);
  if (after != map->end()) {
    Block const& block = *after->second;
    int last = block.getLastFilled();
    if (last < 0) {
      gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
      return false;
    }
    for (int i = last; i >= 0; --i) {
      IndexEntry const& e = block.getEntry(static_cast<unsigned>(i));
      if (e.isValid() && e.getHeader().getMediaFieldZero() > target + w) {
        // Here the slots are read downwards, so the last hit, the lowest packet far enough above,
        // remains.
        b.upper = e;
        upperFound = true;
      }
    }
    auto further = std::next(after);
    if (!upperFound && further != map->end()) {
      Block const& next = *further->second;
      int first = next.getFirstFilled();
      if (first < 0) {
        gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
        return false;
      }
      IndexEntry const& e = next.getEntry(static_cast<unsigned>(first));
      if (e.getHeader().getMediaFieldZero() > target + w) {
        b.upper = e;
        upperFound = true;
      }
    }
  }
  return lowerFound || upperFound;
}

ScanResult GxfIndexer::TrackSet::skipTo(unsigned char track, unsigned field, unsigned long long& offset) {
  ScanResult sr;
  TrackDetail const* td = nullptr;
  if (!mapOf(track, &td)) {
    sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    return sr;
  }
  // Every move goes past a packet's end, so the passes end.
  for (bool moved = true; moved;) {
    // Packets of different tracks are interleaved in the file, so a move in one track can bring
    // offset to a packet of another. With video at 0 to 100 in map position 0 and audio at 100 to
    // 150 in position 1, the first pass moves to 100, the second to 150, and the third finds
    // nothing and ends the loop.
    moved = false;
    for (unsigned t = maps_.size(); t-- > 0;) {
      BlockMap& map = maps_[t];
      // The block is looked up with each track's own detail, since the same field falls into
      // different blocks when strides differ.
      auto it = blockFor(map, owner_.getTrackDetail().elemAt(t), field);
      if (it != map.end() && it->second->advance(track, field, offset)) {
        sr.incPacketCount();
        moved = true;
      }
    }
  }
  return sr;
}

bool GxfIndexer::TrackSet::getTimecode(unsigned field, PerFrameTimecode& tc) {
  for (DLinkNode<PerFrameTcSet>* n = tcSets_.getTail(); n; n = n->getPrev()) {
    PerFrameTcSet* set = n->getClient();
    if (!set->getTimecode(field, tc)) continue;
    // The set that answered moves to the tail, where the next search begins, so neighbouring
    // fields are found quickly. The node must be taken out before it is appended again, and the
    // loop must not continue from it, as its links have changed.
    tcSets_.isolate(*n);
    tcSets_.append(*n);
    return true;
  }
  return false;
}

std::vector<unsigned> GxfIndexer::TrackSet::getTcSetFields() const {
  std::vector<unsigned> fields;
  for (DLinkNode<PerFrameTcSet>* n = tcSets_.getHead(); n; n = n->getNext())
    fields.push_back(n->getClient()->getMediaFieldZero());
  return fields;
}

// ---- Diagnostics -----------------------------------------------------------

void GxfIndexer::TrackSet::toString(unsigned indent, FormatStr& s) const {
  s.format("ag=%s,%d tracks,{", agent_.toString().get(), static_cast<int>(maps_.size()));
  // Blocks appear in the order they were created, with the tracks mixed, so each one is printed
  // with its track number.
  for (DLinkNode<Block>* n = blocks_.getHead(); n; n = n->getNext()) {
    Block const* block = n->getClient();
    s.format("\n%*strk %d,", static_cast<int>(indent), "", static_cast<int>(block->getTrackNum()));
    block->toString(indent + 2, s);
  }
  s.cat("}");
}

AutoPtr<char> GxfIndexer::TrackSet::toString() const {
  FormatStr s(256);
  toString(2, s);
  return s.releaseString();
}

void GxfIndexer::TrackSet::dump() const { debugMsg("dump trackset:\n  %s\n", toString().get()); }

}  // namespace GxfTypes
