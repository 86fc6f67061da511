// Reading an MXF file into its node tree: the whole file, the children of
// a node, one item, the random index pack or the footer at the end, one
// partition on demand, and an index table segment again.
#include <cstring>

#include "foundation/messages.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/mxftreecalls.h"

namespace mxfioread_detail {
constexpr unsigned kShowKlv = 2;
constexpr unsigned kShowImmediately = 3;
constexpr unsigned kKlvErrors = 4;
// The footer search goes on for this many bytes (more while it meets
// header metadata).
constexpr unsigned long long kFooterSearch = 460800;
// The window steps back this far less than its size, so a key cut by a
// window's start is whole in the next one.
constexpr unsigned kFooterOverlap = 19;
// Where Header Byte Count lies in a partition pack's value: after two
// 16-bit versions, the 32-bit KAG Size and three 64-bit offsets.
constexpr unsigned kHeaderCountAt = 2 + 2 + 4 + 8 + 8 + 8;
// At least this much file per partition a random index pack lists.
constexpr unsigned long long kBytesPerPartition = 128;

// The labels of header metadata and index segments, whose keys mean the
// footer search is still in the footer's partition.
constexpr MxfTypes::KnownLabel kSmdMembers[] = {
    MxfTypes::Preface, MxfTypes::Identification, MxfTypes::ContentStorage, MxfTypes::EssenceContainerData,
    MxfTypes::MaterialPackage, MxfTypes::SourcePackage, MxfTypes::TimeTrack, MxfTypes::EventTrack,
    MxfTypes::StaticTrack, MxfTypes::Sequence, MxfTypes::SourceClip, MxfTypes::Timecode, MxfTypes::DMSegment,
    MxfTypes::DMSourceClip, MxfTypes::PackageMarkerObject, MxfTypes::FileDescriptor,
    MxfTypes::GenericPictureEssenceDescriptor, MxfTypes::CDCIEssenceDescriptor, MxfTypes::MpegEssenceDescriptor,
    MxfTypes::RGBAEssenceDescriptor, MxfTypes::GenericSoundEssenceDescriptor, MxfTypes::aesEssence,
    MxfTypes::waveEssence, MxfTypes::mpegAudioEssence, MxfTypes::wavePhysical, MxfTypes::waveUnkChunk,
    MxfTypes::GenericDataEssenceDescriptor, MxfTypes::VbiDataDescriptor, MxfTypes::AncPacketDataDescriptor,
    MxfTypes::MultipleDescriptor, MxfTypes::NetworkLocator, MxfTypes::TextLocator, MxfTypes::indexTable,
    MxfTypes::kl62};

bool isSmdMember(MxfTypes::KnownLabel id) {
  for (MxfTypes::KnownLabel m : kSmdMembers)
    if (m == id) return true;
  return false;
}

bool startsWithPrefix(unsigned char const* p) { return p[0] == 0x06 && p[1] == 0x0E && p[2] == 0x2B && p[3] == 0x34; }

// The category octet (4) of a group's key. Partition packs, the random index
// pack, header metadata sets and index segments are all groups, so the
// footer search decodes no key of another category: the labels inside
// values (the primer's list, a descriptor's essence and coding labels) and
// the essence and fill keys, most of what a file's tail holds, would each
// cost a dictionary search that could not give a label the search stops at.
constexpr unsigned char kGroupCategory = 0x02;

// Bytes a node needs in the window to decode, as a request size: above
// the 32-bit range it is more than any window holds.
unsigned asRequest(unsigned long long n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(n); }
}  // namespace mxfioread_detail

// ---- the whole file ----

MxfRootNode* MxfIo::readTree(bool keepOnFailure) {
  using namespace mxfioread_detail;
  if (!fp_.get() || !fp_->exists()) return nullptr;
  eofHasChanged(false);
  AutoPtr<MxfRootNode> root(mxftreecalls::makeReaderRoot(fp_));
  if (!root.get()) return nullptr;
  loadLastNode(*root);
  bool ok = false;
  cutAt_ = ~0ull;
  endsAtCut_ = false;
  if (scanForStart(0, 0)) {
    ok = readSubTree(root.get());
    if (ok && cutAt_ != ~0ull) restoreCoveredRip(*root);
    root->setValid(ok);
    root->crossRefTree();
  }
  root->setValid(ok);
  if (klvDebug.on(kShowKlv)) root->showStructure(0);
  if (!ok) {
    if (klvDebug.on(kKlvErrors)) debugMsg("MxfIo: %s not readable.\n", getPath());
    if (!keepOnFailure) root = nullptr;
  }
  buf_.reset(KlvBuffer::noData, 0);
  return root.forget();
}

bool MxfIo::readTree(MxfNode* node) {
  if (!fp_.get() || !node) return false;
  // The children follow the node's own key, length and value.
  buf_.reset(KlvBuffer::emptyData, node->getFileOffset() + node->getParts12Size());
  return readSubTree(node);
}

// ---- the children of a node ----

bool MxfIo::readSubTree(MxfNode* parent) {
  using namespace mxfioread_detail;
  MxfNode probe;
  unsigned long long pos = buf_.beginOffset();
  unsigned long long end = parent->getNodeEnd();
  unsigned long long remaining = end > pos ? end - pos : 0;
  bool ok = true;
  while (remaining != 0) {
    if (!fillBuf(24)) break;
    if (!probe.decode(buf_)) {
      buf_.removeInput(remaining);
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: invalid UL: %s, skipping %lldb@%lld...\n", parent->getMoviePath(), probe.toString().get(),
                 static_cast<long long>(remaining), static_cast<long long>(pos));
      return true;
    }
    if (probe.isPartition() && parent->isPartition()) {
      // A partition pack inside a partition: the enclosing one ends here and
      // the parse goes on with the new partition, from its own key.
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: %s is inside %s@%lld... reset partition end...\n", parent->getMoviePath(),
                 probe.toString().get(), parent->getAtomPath(detailBrief).get(),
                 static_cast<long long>(parent->getFileOffset()));
      if (auto* part = dynamic_cast<MxfPartPackNode*>(parent)) part->setPartitionEnd(probe.getFileOffset());
      // A partition the end of the file cut off is no entry of the table,
      // and the parse ends before it.
      MxfNode const* root = parent->getParent();
      auto const* enclosing = dynamic_cast<MxfPartPackNode const*>(parent);
      // A footer behind a closed, complete footer that names it as its
      // previous partition never enters the partition table.
      bool const footerBehindFooter = probe.getId() == footerPart && enclosing &&
                                      enclosing->getType() == MxfPartPackNode::typeFooter &&
                                      enclosing->getStatus() == MxfPartPackNode::closedComplete;
      if (root && isCutTrailingPartition(*root, probe)) {
        cutAt_ = probe.getFileOffset();
      } else if (footerBehindFooter && followsClosedFooter(probe, getEof())) {
        // Appended by a move that did not finish: the file ends here.
        cutAt_ = probe.getFileOffset();
        endsAtCut_ = true;
      } else {
        parent->initPartitionOffset(probe.getKlv(), probe.getFileOffset());
      }
      buf_.seekInput(probe.getFileOffset());
      remaining = 0;
      break;
    }
    if (isUncountedMetadata(*parent, probe)) {
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: header metadata @%lld that its partition does not count, read without it\n",
                 parent->getMoviePath(), static_cast<long long>(probe.getFileOffset()));
      cutAt_ = probe.getFileOffset();
      endsAtCut_ = true;
      buf_.seekInput(probe.getFileOffset());
      remaining = 0;
      break;
    }
    MxfNode* child = mxftreecalls::createActual(probe, parent);
    if (!child) return false;
    if (!fillBuf(asRequest(neededFor(*child)), setMaxReadSize, child->getMaxDecodeSize())) {
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: premature eof on %s\n", parent->getMoviePath(), child->toString().get());
      // The rest of the parent is skipped from the item's own start.
      dropCut(*child, parent->isRoot() || child->getId() == randomIndex);
      break;
    }
    if (isCutTrailingPartition(*parent, *child)) {
      // The file is read as it was before the append that did not finish.
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: partition @%lld cut off by the end of the file, read without it\n", parent->getMoviePath(),
                 static_cast<long long>(child->getFileOffset()));
      dropCut(*child, true);
      remaining = 0;
      break;
    }
    if (!child->decode(buf_)) {
      // A partition pack that the end of the file cut short may decode
      // as something else: it is dropped like any cut partition.
      MxfNode* root = parent->isRoot() ? parent : parent->getParent();
      if (root && root->isRoot() && isCutTrailingPartition(*root, *child)) {
        dropCut(*child, true);
        remaining = 0;
        break;
      }
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: decode failed @%lld on %s\n", parent->getMoviePath(),
                 static_cast<long long>(buf_.beginOffset()), child->toString().get());
      return false;
    }
    if (isAppendedFooter(*parent, *child)) {
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: footer @%lld appended behind the file's own footer, read without it\n", parent->getMoviePath(),
                 static_cast<long long>(child->getFileOffset()));
      dropCut(*child, true);
      endsAtCut_ = true;
      remaining = 0;
      break;
    }
    child->clearDirty();
    if (klvDebug.on(kShowImmediately)) child->showNode("read");
    if (child->hasUntouchedData() && buf_.nOccupied() == 0) fp_->seek(static_cast<long long>(buf_.beginOffset()), BasicIOTypes::atPoint);
    if (child->isPartition()) {
      ok = readSubTree(child);
      if (!ok || endsAtCut_) {
        remaining = 0;
        break;
      }
      pos = parent->getNextParseOffset(*child);
      if (buf_.beginOffset() < pos) buf_.removeInput(pos - buf_.beginOffset());
    } else {
      pos = child->getNodeEnd();
    }
    if (pos > end) {
      if (klvDebug.on(kKlvErrors))
        debugMsg("%s: node %s extends beyond end @%lld\n", parent->getMoviePath(),
                 child->getAtomPath(detailFull).get(), static_cast<long long>(end));
      remaining = 0;
    } else if (buf_.nOccupied() == 0 && buf_.beginOffset() == getEof()) {
      remaining = 0;
    } else {
      if (buf_.beginOffset() < pos) {
        unsigned long long skipped = pos - buf_.beginOffset();
        buf_.removeInput(skipped);
        if (klvDebug.on(kKlvErrors))
          debugMsg("%s: node %s didn't parse %lldb\n", parent->getMoviePath(), child->getAtomPath(detailFull).get(),
                   static_cast<long long>(skipped));
      }
      end = parent->getNodeEnd();
      remaining = end > pos ? end - pos : 0;
    }
  }
  if (ok && remaining != 0) {
    if (klvDebug.on(kKlvErrors))
      debugMsg("%s: node %s didn't parse %lld bytes\n", parent->getMoviePath(), parent->getAtomPath(detailFull).get(),
               static_cast<long long>(remaining));
    buf_.removeInput(remaining);
  }
  return ok;
}

// ---- a partition cut off by the end of the file ----

bool MxfIo::isCutTrailingPartition(MxfNode const& parent, MxfNode const& node) {
  if (!parent.isRoot() || !node.isPartition()) return false;
  // Only behind whole header metadata: the file's own partitions stand.
  bool behindMetadata = false;
  for (MxfNode const* c = parent.getChild(); c && c != &node && !behindMetadata; c = c->getSibling())
    behindMetadata = c->isPartition() && const_cast<MxfNode*>(c)->getChild(PrimerPack) != nullptr;
  return behindMetadata && packCutOff(node, getEof());
}

bool MxfIo::isUncountedMetadata(MxfNode const& parent, MxfNode const& node) const {
  if (node.getId() != PrimerPack || !parent.isPartition()) return false;
  auto const* pack = dynamic_cast<MxfPartPackNode const*>(&parent);
  MxfNode const* root = parent.getParent();
  if (!pack || !root || !root->isRoot() || pack->getProto().headerByteCount != 0) return false;
  for (MxfNode const* c = root->getChild(); c && c != &parent; c = c->getSibling())
    if (c->isPartition() && const_cast<MxfNode*>(c)->getChild(PrimerPack) != nullptr) return true;
  return false;
}

bool MxfIo::isAppendedFooter(MxfNode const& parent, MxfNode const& node) const {
  auto const* pack = dynamic_cast<MxfPartPackNode const*>(&node);
  if (!parent.isRoot() || !pack || pack->getType() != MxfPartPackNode::typeFooter) return false;
  for (MxfNode const* c = parent.getChild(); c && c != &node; c = c->getSibling()) {
    auto const* p = dynamic_cast<MxfPartPackNode const*>(c);
    if (p && p->getType() == MxfPartPackNode::typeFooter && p->getStatus() == MxfPartPackNode::closedComplete &&
        pack->getProto().prevPartition == p->getFileOffset())
      return true;
  }
  return false;
}

bool MxfIo::followsClosedFooter(MxfNode const& pack, unsigned long long eof) {
  using namespace mxfioread_detail;
  // Previous Partition lies after two 16-bit versions, the KAG Size and
  // This Partition.
  constexpr unsigned kPrevAt = 2 + 2 + 4 + 8;
  unsigned long long const value = pack.getFileOffset() + pack.getKlv().getPart1Size();
  if (pack.getValueLength() < MxfPartPackNode::kFixedSize || value + kPrevAt + 8 > eof) return false;
  buf_.seekInput(value);
  if (!fillBuf(kPrevAt + 8)) return false;
  unsigned long long prev = 0;
  for (unsigned i = 0; i < 8; ++i) prev = prev << 8 | buf_.ptrBegin()[kPrevAt + i];
  if (prev >= pack.getFileOffset() || prev + 24 > eof) return false;
  buf_.seekInput(prev);
  if (!fillBuf(24)) return false;
  MxfNode before;
  // A footer partition pack key, closed and complete (key octet 15 is 4).
  unsigned char const* key = buf_.ptrBegin();
  return startsWithPrefix(key) && before.decode(buf_) && before.getId() == footerPart &&
         key[14] == MxfPartPackNode::closedComplete;
}

bool MxfIo::packCutOff(MxfNode const& pack, unsigned long long eof) {
  using namespace mxfioread_detail;
  unsigned long long const value = pack.getFileOffset() + pack.getKlv().getPart1Size();
  unsigned long long const length = pack.getValueLength();
  if (value > eof || length > eof - value) return true;
  // Too short for its fields: its length was cut, whatever follows it.
  if (length < MxfPartPackNode::kFixedSize) return true;
  if (buf_.beginOffset() != value || buf_.nOccupied() < kHeaderCountAt + 8) {
    buf_.seekInput(value);
    if (!fillBuf(kHeaderCountAt + 8)) return true;
  }
  unsigned long long count = 0;
  for (unsigned i = 0; i < 8; ++i) count = count << 8 | buf_.ptrBegin()[kHeaderCountAt + i];
  return count > eof - value - length;
}

void MxfIo::dropCut(MxfNode& node, bool endsTheFile) {
  buf_.seekInput(node.getFileOffset());
  if (endsTheFile && (node.isPartition() || node.getId() == randomIndex)) cutAt_ = node.getFileOffset();
  // A partition the file does not hold is no entry of its table either.
  if (auto* pack = dynamic_cast<MxfPartPackNode*>(&node))
    if (MxfRootNode* root = pack->getRoot())
      if (MxfRandomIdxNode* rip = root->getRip()) rip->removeEntry(pack);
  node.removeSelf();
  delete &node;
}

void MxfIo::restoreCoveredRip(MxfRootNode& root) {
  // The partitions must run from the header to a closed, complete footer,
  // each naming the one before it: then they are all the file had.
  MxfPartPackNode* footer = nullptr;
  for (MxfNode* c = root.getChild(); c; c = c->getSibling()) {
    auto* p = dynamic_cast<MxfPartPackNode*>(c);
    if (!p) continue;
    if (footer ? p->getProto().prevPartition != footer->getFileOffset() : p->getFileOffset() != 0) return;
    footer = p;
  }
  if (!footer || footer->getType() != MxfPartPackNode::typeFooter ||
      footer->getStatus() != MxfPartPackNode::closedComplete || cutAt_ < footer->getFileOffset())
    return;
  MxfRandomIdxNode* rip = root.getRip();
  if (klvDebug.on(mxfioread_detail::kKlvErrors))
    debugMsg("%s: partition table %s made again\n", getPath(), rip ? rip->toString().get() : "(none)");
  if (!rip || rip->isComplete() || rip->size() == 0 || rip->getBack().partition != footer) return;
  for (MxfNode* c = root.getChild(); c; c = c->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(c)) rip->update(p);
  rip->takeAsComplete();
  // Where the file's own pack was: the footer's last item, written again
  // with the file's next change.
  footer->setPartitionEnd(cutAt_);
  rip->reparent(*footer);
  rip->clearFloating();
  rip->setOffset(cutAt_);
}

// ---- one item ----

AutoPtr<MxfNode> MxfIo::readNode(unsigned long long offset) {
  using namespace mxfioread_detail;
  buf_.seekInput(offset);
  if (!fillBuf(24)) return AutoPtr<MxfNode>();
  AutoPtr<MxfNode> plain(new MxfNode());
  if (!plain->decode(buf_)) {
    if (buf_.nOccupied() >= 4 && startsWithPrefix(buf_.ptrBegin())) return plain;
    // Junk up to the next key is one item.
    scanForStart(~0ull, offset);
    BER junk;
    junk.setNoEncode(buf_.beginOffset() > offset ? buf_.beginOffset() - offset : 0);
    plain->setValueLength(junk);
    return plain;
  }
  AutoPtr<MxfNode> node(mxftreecalls::createActual(*plain, nullptr));
  if (!node.get()) return plain;
  if (auto* bad = dynamic_cast<MxfBadULNode*>(node.get())) bad->setFileSize(getEof());
  if (!fillBuf(asRequest(neededFor(*node)))) {
    if (klvDebug.on(kKlvErrors)) debugMsg("%s: premature eof on %s\n", getPath(), node->toString().get());
    return node;
  }
  if (!node->decode(buf_) && klvDebug.on(kKlvErrors))
    debugMsg("%s: decode failed @%lld on %s\n", getPath(), static_cast<long long>(buf_.beginOffset()),
             node->toString().get());
  node->clearDirty();
  if (klvDebug.on(kShowImmediately)) node->showNode("read");
  return node;
}

// ---- the end of the file ----

bool MxfIo::loadLastNode(MxfRootNode& root) {
  using namespace mxfioread_detail;
  unsigned long long size = getEof();
  if (!fp_.get() || size <= 27) return false;
  unsigned chunk = size < kTailChunk ? static_cast<unsigned>(size) : kTailChunk;
  MxfNode probe;
  if (findRip(root, size, probe)) return true;
  // A random index pack that the end of the file cuts short is passed over
  // when it was being appended behind a footer that is itself left out;
  // behind the file's own footer it leaves the file without a table, as a
  // pack that does not decode does.
  bool ripCut = false;
  for (unsigned long long end = size; findFooter(end, chunk, probe); end = probe.getFileOffset()) {
    if (probe.getId() != randomIndex) {
      // A footer appended but cut off by the end (a full disk, a kill), or
      // appended behind the file's own footer by a move that did not
      // finish: the file ends, as it did before, with the footer before it.
      if (packCutOff(probe, size) || followsClosedFooter(probe, size)) {
        ripCut = false;
        continue;
      }
      if (ripCut) {
        root.setRip(nullptr);
        return false;
      }
      // The footer partition: a pack that lists it alone.
      auto* rip = new MxfRandomIdxNode(&root);
      rip->initPartitionOffset(MxfPartPackNode::typeFooter, probe.getFileOffset());
      return true;
    }
    unsigned long long const ripValue = probe.getFileOffset() + probe.getKlv().getPart1Size();
    if (ripValue > size || probe.getValueLength() > size - ripValue) {
      ripCut = true;
      continue;
    }
    auto* rip = new MxfRandomIdxNode(nullptr, probe);
    if (!fillBuf(asRequest(rip->getValueLength()), setMaxReadSize, kRipMax) || !rip->decode(buf_)) {
      if (klvDebug.on(kKlvErrors)) debugMsg("%s: decode on RIP failed: %s\n", getPath(), probe.toString().get());
      delete rip;
      root.setRip(nullptr);
      return false;
    }
    if (rip->isPlausible(size)) {
      if (klvDebug.on(kShowImmediately)) debugMsg("%s\n", rip->toString().get());
      root.setRip(rip);
      return true;
    }
    // A table that would mislead: the search goes on before it.
    delete rip;
  }
  return false;
}

bool MxfIo::findRip(MxfRootNode& root, unsigned long long size, MxfNode& probe) {
  using namespace mxfioread_detail;
  unsigned long long start = buf_.beginOffset();
  unsigned chunk = size < kTailChunk ? static_cast<unsigned>(size) : kTailChunk;
  buf_.reset(KlvBuffer::emptyData, size - chunk);
  if (!fillBuf(chunk)) return false;
  buf_.removeInput(buf_.nOccupied() - 4);
  unsigned long long length = buf_.decodeUint32();
  unsigned long long n = length > 23 ? (length - 24) / 12 : 0;
  bool plausible = length > 23 && start + length <= size - 4 && length + kBytesPerPartition * n + 4 <= size;
  if (!plausible) return false;
  if (length < chunk) {
    buf_.seekBackward(static_cast<unsigned>(length));
  } else if (length <= kRipMax) {
    buf_.reset(KlvBuffer::emptyData, size - length);
    if (!fillBuf(static_cast<unsigned>(length), setMaxReadSize, kRipMax)) return false;
  } else {
    return false;
  }
  if (!probe.decode(buf_) || probe.getId() != randomIndex) return false;
  auto* rip = new MxfRandomIdxNode(nullptr, probe);
  if (!fillBuf(asRequest(rip->getValueLength()), setMaxReadSize, kRipMax) || !rip->decode(buf_)) {
    if (klvDebug.on(kKlvErrors)) debugMsg("%s: decode on RIP failed: %s\n", getPath(), probe.toString().get());
    delete rip;
    root.setRip(nullptr);
    return false;
  }
  if (!rip->isPlausible(size)) {
    // A table that does not ascend or points past the end would send the
    // halving searches to wrong partitions: the file is read without it.
    delete rip;
    return false;
  }
  if (klvDebug.on(kShowImmediately)) debugMsg("%s\n", rip->toString().get());
  root.setRip(rip);
  return true;
}

bool MxfIo::findFooter(unsigned long long end, unsigned chunk, MxfNode& probe) {
  using namespace mxfioread_detail;
  unsigned long long windowEnd = end;
  unsigned long long searched = 0;
  bool moreSmd;
  do {
    unsigned long long windowStart = windowEnd > chunk ? windowEnd - chunk : 0;
    buf_.reset(KlvBuffer::emptyData, windowStart);
    if (!fillBuf(static_cast<unsigned>(windowEnd - windowStart))) return false;
    moreSmd = false;
    // The read may bring more than the window; only the window is searched.
    unsigned held = static_cast<unsigned>(windowEnd - windowStart);
    // Probing moves the read point only; the bytes stay where they are.
    unsigned char const* bytes = buf_.ptrBegin();
    for (unsigned i = held >= 20 ? held - 20 + 1 : 0; i-- > 0;) {
      if (bytes[i] != 0x06 || !startsWithPrefix(bytes + i) || bytes[i + 4] != kGroupCategory) continue;
      buf_.seekInput(windowStart + i);
      bool decoded = probe.decode(buf_);
      if (klvDebug.on(kShowImmediately))
        debugMsg("found: %s%s\n", probe.toString().get(), decoded ? "" : " (decode failed)");
      if (!decoded) continue;
      KnownLabel id = probe.getId();
      if (isSmdMember(id)) moreSmd = true;
      if (id == headerPart || id == bodyPart) return false;
      if (id == footerPart || id == randomIndex) return true;
    }
    searched += windowEnd - windowStart;
    if (windowStart == 0) return false;
    windowEnd = windowStart + kFooterOverlap;
  } while (moreSmd || searched < kFooterSearch);
  return false;
}

// ---- one partition on demand ----

MxfPartPackNode* MxfIo::loadPartition(MxfRootNode& root, unsigned long long offset) {
  using namespace mxfioread_detail;
  if (!fp_.get()) return nullptr;
  if (MxfPartPackNode* p = root.getPartitionAt(offset)) return p;
  buf_.seekInput(offset);
  if (!fillBuf(20, kPackRead)) return nullptr;
  MxfNode probe;
  if (!probe.decode(buf_)) return nullptr;
  if (!probe.isPartition()) {
    if (klvDebug.on(kKlvErrors)) debugMsg("%s: expected partition, got %s\n", root.getMoviePath(), probe.toString().get());
    return nullptr;
  }
  auto* part = new MxfPartPackNode(root, probe);
  auto drop = [&]() {
    part->removeSelf();
    delete part;
    return static_cast<MxfPartPackNode*>(nullptr);
  };
  if (part->getValueLength() > kPackRead) {
    debugMsg("%s: partition %lld@%lld too big\n", root.getMoviePath(), static_cast<long long>(part->getValueLength()),
             static_cast<long long>(offset));
    return drop();
  }
  if (!fillBuf(static_cast<unsigned>(part->getValueLength()))) {
    if (klvDebug.on(kKlvErrors)) debugMsg("%s: premature eof on %s\n", root.getMoviePath(), part->toString().get());
    return drop();
  }
  if (!part->decode(buf_)) {
    if (klvDebug.on(kKlvErrors))
      debugMsg("%s: decode failed @%lld on %s\n", root.getMoviePath(), static_cast<long long>(buf_.beginOffset()),
               part->toString().get());
    return drop();
  }
  part->clearDirty();
  if (root.isEncoding() && root.isLeftToRight() && part->canBeUnloaded()) part->setStale();
  if (klvDebug.on(kShowImmediately)) part->showNode("load");
  if (!readSubTree(part)) return drop();
  part->crossRefTree();
  if (klvDebug.on(kShowKlv)) part->showStructure(1);
  return part;
}

// ---- an index table segment again ----

bool MxfIo::reloadIndex(MxfRootNode&, MxfNode& segment) {
  using namespace mxfioread_detail;
  if (!fp_.get()) return false;
  buf_.seekInput(segment.getFileOffset());
  char const* reason = nullptr;
  MxfNode probe;
  if (!fillBuf(asRequest(segment.getValueLength() + 20))) reason = "premature eof";
  else if (!probe.decode(buf_)) reason = "invalid UL";
  else if (probe.getId() != indexTable) reason = "unexpected` UL";
  if (reason) {
    if (klvDebug.on(kKlvErrors))
      debugMsg("%s: %s while reloading %s\n", getPath(), reason, segment.toString().get());
    return false;
  }
  if (!segment.decode(buf_)) {
    if (klvDebug.on(kKlvErrors))
      debugMsg("%s: decode failed @%lld on %s\n", segment.getMoviePath(), static_cast<long long>(buf_.beginOffset()),
               segment.toString().get());
    return false;
  }
  segment.clearDirty();
  if (klvDebug.on(kShowImmediately)) segment.showNode("load");
  return true;
}
