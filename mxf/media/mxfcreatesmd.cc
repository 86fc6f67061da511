// The header metadata of a new file, built in one pass the first time the
// tree is needed: the root with the style's write settings, the header
// partition with preface and identification, the source packages and the
// indexers of the essence containers, the timecode track, each track's
// nodes (made by its clips' lookups), the operational pattern, the
// material package UMID, and the layout of partitions, index segments,
// containers and fillers that the indexers fill while essence is written.
#include <deque>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdatacalls.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/klv/mxfumidlabel.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"

namespace mxfcreatesmd_detail {

using M = MxfTypes;

OpResult note(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfcreatesmd", where, line), text);
}

OpResult smdError(int code, unsigned line, char const* text = nullptr) {
  return note(OpResult::ErrorType, code, "MxfMediaObj::createSmd", line, text);
}

// The grid the file's keys are aligned to.
unsigned kagOf(MxfMediaObj const& obj) {
  if (obj.hasMxfStyle(mxfStyleEvtr) || obj.hasMxfStyle(mxfStyleRdd9)) return 512;
  // Unaligned: every partition pack says so with a grid of one byte (0 is
  // no grid at all, which readers may take for a damaged pack).
  return 1;
}

// Operational pattern qualifier bits: always 1, external essence, a file
// that is no stream, several tracks.
constexpr unsigned kOp1aSingle = 0x01, kOp1aMulti = 0x09, kOp1bSingle = 0x07, kOp1bMulti = 0x0F;

// What the classification of the movie's tracks found.
struct Census {
  unsigned videoTracks = 0, audioTracks = 0, embeddedTracks = 0, externalTracks = 0, externalVbeTracks = 0;
  bool embeddedVbe = false;
  MxfUmidLabel allLabel, embeddedLabel;
  // One track per essence container: external ones first unless VBE.
  std::deque<MxfTrackDesc*> containerTracks;
  MxfIndexer* internalIndexer = nullptr;
  MxfSourcePkgNode* internalPkg = nullptr;
  MxfTimeTrackNode* timecodeTrack = nullptr;
};

bool isExternal(MxfTrackDesc const& track) { return track.getContainment() == containmentByRef; }

// The movie UMID: a new one of the material type the tracks make, unless
// the movie already carries one: with the same label it is kept whole,
// else its material number is taken over.
GenericUmid materialUmid(MxfMediaObj const& obj, MxfUmidLabel const& label) {
  GenericUmid umid = M::genericUmidFromLabel(label.getLabel());
  char const* text = obj.getUmid();
  GenericUmid const old = text ? GenericUmid::createFromString(text) : GenericUmid();
  // A text that is no UMID is replaced.
  if (!old.isValid()) return umid;
  if (GenericUmid::compareLabel(old, umid)) return old;
  umid.copyUuid(old);
  return umid;
}

// A new body partition after current, on the header's key grid.
MxfPartPackNode* openBodyPartition(MxfPartPackNode* current, unsigned kag, bool leftToRight) {
  auto* body = new MxfBodyPartNode(current);
  if (kag > 1) {
    body->setKagSize(kag);
    body->addKagFillerNode();
  }
  if (leftToRight) body->setFloating();
  return body;
}

// The picture and sound tracks a style's fixed layout holds, every one of
// them in the file itself. "xml" is no writing style: no clip of it has a
// writer, so it holds no track.
struct TrackNeeds {
  MxfFormatStyle style;
  char const* name;
  unsigned minPictures, maxPictures, minSounds, maxSounds;
  char const* words;
};
constexpr TrackNeeds kTrackNeeds[] = {
    {mxfStyleXml, "xml", 0, 0, 0, 0, "writes no tracks"},
    {mxfStyleEvtr, "evtr (d10)", 1, 1, 1, 1, "needs exactly one picture track and one sound track, all held in the file"},
    {mxfStyleRdd9, "rdd9", 1, 2, 2, 16, "needs one or two picture tracks and 2 to 16 sound tracks, all held in the file"},
};

// One build of the header metadata: the object, the tree's root and header
// partition, the lock on every new indexer, and what the census found.
struct SmdBuild {
  MxfMediaObj& obj;
  MxfRootNode& root;
  MxfPartPackNode& header;
  IndexLocker& locker;
  char const* path;
  bool as02;
  Census c;
};

// An embedded track joins the file's one essence container; the first one
// makes its indexer and source package.
OpResult placeEmbeddedTrack(SmdBuild& b, MxfTrackDesc& t) {
  Census& c = b.c;
  ++c.embeddedTracks;
  c.allLabel.add(t);
  c.embeddedLabel.add(t);
  if (t.isVbe()) c.embeddedVbe = true;
  if (!c.internalIndexer) {
    c.containerTracks.push_back(&t);
    c.internalIndexer = b.root.addLockedEncodeIndexer(true);
    if (!b.locker.add(c.internalIndexer)) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
    c.internalPkg = b.header.createSourcePkg();
    if (!c.internalPkg) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
  }
  t.setIndex(c.internalIndexer);
  t.setSrcPkg(c.internalPkg);
  return OpResult();
}

// A track whose essence is in a file of its own gets a source package; its
// container comes first unless it is VBE.
OpResult placeExternalTrack(SmdBuild& b, MxfTrackDesc& t) {
  Census& c = b.c;
  ++c.externalTracks;
  c.allLabel.add(t);
  if (t.isVbe()) {
    ++c.externalVbeTracks;
    c.containerTracks.push_back(&t);
  } else {
    c.containerTracks.push_front(&t);
  }
  MxfSourcePkgNode* pkg = b.header.createSourcePkg();
  if (!pkg) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
  t.setSrcPkg(pkg);
  return OpResult();
}

// Outside AS-02 the header indexes an external track's essence too, with
// an indexer of its own.
OpResult indexExternalTrack(SmdBuild& b, MxfTrackDesc& t) {
  MxfIndexer* external = b.root.addLockedEncodeIndexer(false);
  if (!b.locker.add(external)) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
  t.setIndex(external);
  external->setWrapType(MxfTypes::externalWrap);
  return OpResult();
}

// Counts the tracks and gives each its source package and indexer; the
// first track that carries the timecode gets the timecode track.
OpResult placeTracks(SmdBuild& b) {
  Census& c = b.c;
  MxfMediaObj& obj = b.obj;
  // A movie without pictures keeps its start timecode on the package of its
  // first track; with pictures the first picture track's package has it.
  bool anyVideo = false;
  for (unsigned i = 0; i < obj.getNumTracks(); ++i)
    anyVideo = anyVideo || obj.getNativeTrack(i)->getType() == dataTypeVideo;
  bool const soundTimecode = !anyVideo && obj.getStartTimecode().isValid();
  for (unsigned i = 0; i < obj.getNumTracks(); ++i) {
    MxfTrackDesc& t = *obj.getNativeTrack(i);
    bool const video = t.getType() == dataTypeVideo;
    bool const timecode = video || soundTimecode;
    if (video) ++c.videoTracks;
    else if (t.getType() == dataTypeAudio) ++c.audioTracks;
    MediaContainment const containment = t.getContainment();
    OpResult placed;
    if (containment == containmentEmbedded) {
      placed = placeEmbeddedTrack(b, t);
      if (!placed) return placed;
      if (timecode && !c.timecodeTrack) c.timecodeTrack = obj.createTimecodeTrack(c.internalPkg, soundTimecode);
    } else if (containment == containmentByRef && !t.isSlave()) {
      placed = placeExternalTrack(b, t);
      if (!placed) return placed;
      if (timecode && !c.timecodeTrack) c.timecodeTrack = obj.createTimecodeTrack(t.getSrcPkg(), soundTimecode);
      if (!b.as02) placed = indexExternalTrack(b, t);
      if (!placed) return placed;
    } else if (containment == containmentByRef) {
      // A slave shares its master's essence.
      MxfTrackDesc* master = t.getMasterTrack();
      if (!master) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
      t.setIndex(master->getIndex());
      t.setSrcPkg(master->getSrcPkg());
    } else {
      FormatStr text("%s: createSmd track %d internal error: expected containment of %s or %s, but found %s with %d "
                     "clips",
                     b.path, static_cast<int>(i), MediaNames::get(containmentByRef),
                     MediaNames::get(containmentEmbedded), MediaNames::get(containment),
                     static_cast<int>(t.getNumClips()));
      return smdError(MediaCoreOpSubsystem::operationUnsupported, __LINE__, text.get());
    }
  }
  return OpResult();
}

// The order of the edit unit's items after the system item, as the style
// fixes it or the object was told; whether the edit units carry system
// items.
bool orderEditUnitItems(MxfMediaObj const& obj, Census const& c) {
  typedef MxfTypes::ItemIndex I;
  if (obj.hasMxfStyle(mxfStyleEvtr)) {
    c.internalIndexer->setFillerLabel(MxfTypes::fillerDataV1);
    c.internalIndexer->setItemOrder(MxfTypes::ItemOrder(I(1), I(2), I(5), I(5)));
    return false;
  }
  if (obj.hasMxfStyle(mxfStyleRdd9)) {
    c.internalIndexer->setFillerLabel(MxfTypes::fillerDataV1);
    if (obj.hasMxfStyle(mxfStyleRdd9Legacy)) {
      c.internalIndexer->setItemOrder(MxfTypes::ItemOrder(I(1), I(2), I(3), I(5)));
      return false;
    }
    // Data before picture before sound.
    c.internalIndexer->setItemOrder(MxfTypes::ItemOrder(I(2), I(3), I(1), I(5)));
    return true;
  }
  MxfTypes::ItemOrder const* order = obj.getRegisteredItemOrder();
  if (c.internalIndexer && order) c.internalIndexer->setItemOrder(*order);
  return c.embeddedTracks > 0 && c.videoTracks > 0 && !mxfDebug.on(mxfDbgDisableGcTimecode) &&
         !obj.hasMxfStyle(mxfStyleAs02);
}

// Operational pattern; the essence is in this file unless every track
// refers to another one.
void setOperationalPattern(MxfMediaObj& obj, MxfPartPackNode& header, Census const& c) {
  bool const single = obj.getNumTracks() == 1;
  if (c.externalTracks > 0) {
    obj.setMediaInHeader(c.embeddedTracks > 0);
    header.setOp(MxfTypes::op1b, MxfTypes::OpFlags(single ? kOp1bSingle : kOp1bMulti));
  } else {
    obj.setMediaInHeader(true);
    header.setOp(MxfTypes::op1a, MxfTypes::OpFlags(single ? kOp1aSingle : kOp1aMulti));
  }
}

// The material package's UMID, which the movie's user data states too.
void stampMaterialUmid(MxfMediaObj& obj, MxfMaterialPkgNode& material, Census const& c) {
  GenericUmid const umid = materialUmid(obj, c.allLabel);
  material.setPackageUmid(umid);
  if (UserDataSet* user = obj.getUserDataMovie(true)) {
    OpResult stored;
    user->replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umid.getStringValue())),
                  stored);
    stored.discard();
  }
}

// Essence container data, one set per container; the set of an external
// AS-02 track names the package of its own essence file.
OpResult addContainerData(SmdBuild& b) {
  for (MxfTrackDesc* t : b.c.containerTracks) {
    MxfSourcePkgNode* pkg = t->getSrcPkg();
    if (!pkg) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
    if (isExternal(*t) && b.as02) {
      t->flushExternalMxf(false);
      GenericUmid const external = t->getSrcPkgUmid();
      pkg->setPackageUmid(external);
      b.header.addExtContainerInfo(pkg, external);
      continue;
    }
    MxfIndexer* ix = t->getIndex();
    if (!ix) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
    MxfTypes::KnownLabel const kind = isExternal(*t) ? MxfUmidLabel(*t).getLabel() : b.c.embeddedLabel.getLabel();
    if (MxfEsContainerInfoNode* ecd = b.header.addContainerInfo(pkg, kind, *ix))
      pkg->setPackageUmid(ecd->getLinkedPackage());
  }
  return OpResult();
}

// Each track's nodes; embedded tracks share one multiple descriptor, the
// slaves of a master track its descriptor.
OpResult createTrackNodes(SmdBuild& b) {
  MxfMediaObj& obj = b.obj;
  MxfMultiDescNode* sharedDesc = nullptr;
  for (unsigned i = 0; i < obj.getNumTracks(); ++i) {
    MxfTrackDesc* t = obj.getNativeTrack(i);
    MxfTrackSet set;
    set.partition = &b.header;
    MediaContainment const containment = t->getContainment();
    if (containment == containmentEmbedded && b.c.embeddedTracks > 1) {
      if (!sharedDesc) {
        sharedDesc = new MxfMultiDescNode(b.c.internalPkg);
        sharedDesc->setSampleRate(obj.getMxfVideoRate());
      }
      set.descriptor = sharedDesc;
    } else if (containment == containmentByRef && t->isMasterTrack()) {
      auto* multi = new MxfMultiDescNode(t->getSrcPkg());
      multi->setSampleRate(obj.getMxfVideoRate());
      set.descriptor = multi;
    } else if (containment == containmentByRef && t->isSlave()) {
      MxfTrackDesc* master = t->getMasterTrack();
      MxfFileDescNode* desc = master ? dynamic_cast<MxfFileDescNode*>(master->getMxfDesc()) : nullptr;
      if (!desc) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
      set.descriptor = desc;
    }
    OpResult result = t->createKlv(set);
    if (!result) {
      result.deliverNote(true);
      return result;
    }
    if (t->getType() == dataTypeVideo && b.c.timecodeTrack) t->setTcSlave(*b.c.timecodeTrack);
  }
  return OpResult();
}

// Where the layout of the containers ended: the last partition, the
// header's first filler (left to right only) and the last container's
// indexer.
struct LaidOut {
  MxfPartPackNode* current = nullptr;
  MxfNode* firstFiller = nullptr;
  MxfIndexer* lastIndexer = nullptr;
};

// Partitions, index segments, containers and fillers, one container after
// the other.
OpResult layOutContainers(SmdBuild& b, LaidOut& out) {
  bool const leftToRight = b.root.isLeftToRight();
  bool const rdd9 = b.obj.hasMxfStyle(mxfStyleRdd9);
  bool const unique = b.root.uniquePartitionUse();
  MxfPartPackNode& header = b.header;
  out.current = &header;
  bool headerPadded = false;
  MxfIndexTableNode* lastSegment = nullptr;
  unsigned laidOut = 0;
  for (MxfTrackDesc* t : b.c.containerTracks) {
    bool const external = isExternal(*t);
    if (external && b.as02) continue;  // its essence lives in a file of its own
    if (out.current == &header && !headerPadded) {
      headerPadded = true;
      if (leftToRight) {
        out.firstFiller = header.addKagFillerNode();
        if (!out.firstFiller) out.firstFiller = header.getLastChild();
      } else {
        // The room the header metadata grows into when it is rewritten.
        new MxfDynFillerNode(&header, b.obj.getPartPadSize());
      }
    }
    if (laidOut++ > 0 || unique || rdd9)
      out.current = openBodyPartition(out.current, header.getKagSize(), leftToRight);
    MxfIndexer* ix = t->getIndex();
    if (!ix) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
    bool segmentAdded = false;
    if (!leftToRight) {
      lastSegment = new MxfIndexTableNode(*out.current, *ix);
      segmentAdded = true;
    }
    out.lastIndexer = ix;
    if (external) {
      if (!lastSegment || !t->initExternalIndex(*lastSegment))
        return smdError(MediaCoreOpSubsystem::unknownError, __LINE__);
      continue;
    }
    if (!rdd9) out.current->addKagFillerNode();
    if (unique && !leftToRight) {
      // Index segments and essence never share a partition.
      out.current = new MxfBodyPartNode(out.current);
      out.current->addKagFillerNode();
    }
    new MxfGcWriterNode(*out.current, *ix, nullptr);
    if (segmentAdded && !ix->initInternalIndex()) return smdError(MediaCoreOpSubsystem::unknownError, __LINE__);
    if (!leftToRight && ix->hasVbeIndices()) new MxfDynFillerNode(out.current, 0);
  }
  return OpResult();
}

// What follows the containers: left to right, a closing partition with the
// index; otherwise, for VBE essence, the footer written ahead.
OpResult closeLayout(SmdBuild& b, LaidOut const& out) {
  if (b.root.isLeftToRight()) {
    // The index follows the essence in a closing partition; a CBE index
    // is known in advance and is copied into the header as well.
    if (!out.lastIndexer) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
    MxfPartPackNode* closing = new MxfBodyPartNode(out.current);
    closing->addKagFillerNode();
    auto* segment = new MxfIndexTableNode(*closing, *out.lastIndexer);
    closing->addKagFillerNode();
    if (!out.lastIndexer->initInternalIndex()) return smdError(MediaCoreOpSubsystem::unknownError, __LINE__);
    if (out.lastIndexer->isAllCbe() && out.firstFiller)
      segment->clone(out.firstFiller, MxfNode::NodeIsLeftSibling(), MxfTypes::SizeReserve(MxfTypes::SizeReserve::empty));
  } else if (out.lastIndexer && out.lastIndexer->hasVbeIndices()) {
    // A CBE file gets its footer when the recording ends.
    auto* footer = new MxfFooterPartNode(out.current);
    footer->setKagSize(out.current->getKagSize());
    // Written ahead of the essence, it is open until the recording ends: a
    // reader tells a recording from a finished file by it.
    footer->setStatus(MxfPartPackNode::openIncomplete);
    MxfRandomIdxNode* rip = b.root.getRip();
    if (rip && !rip->getParent()) {
      footer->addChild(rip);
      rip->clearFloating();
    }
  }
  return OpResult();
}

}  // namespace mxfcreatesmd_detail

std::string MxfMediaObj::styleTracksRefusal() const {
  using namespace mxfcreatesmd_detail;
  unsigned pictures = 0, sounds = 0, embedded = 0;
  for (MxfTrackDesc const* t : tracks_) {
    if (t->getType() == dataTypeVideo) ++pictures;
    else if (t->getType() == dataTypeAudio) ++sounds;
    if (t->getContainment() == containmentEmbedded) ++embedded;
  }
  for (TrackNeeds const& n : kTrackNeeds) {
    if (!hasMxfStyle(n.style)) continue;
    if (pictures >= n.minPictures && pictures <= n.maxPictures && sounds >= n.minSounds && sounds <= n.maxSounds &&
        embedded == pictures + sounds && embedded == tracks_.size())
      return "";
    FormatStr text("the %s style %s; this movie has %u picture and %u sound tracks "
                   "(%u of %u tracks in the file)",
                   n.name, n.words, pictures, sounds, embedded, static_cast<unsigned>(tracks_.size()));
    return text.get();
  }
  return "";
}

OpResult MxfMediaObj::checkStyleTracks() const {
  std::string const why = styleTracksRefusal();
  if (why.empty()) return OpResult();
  AutoPtr<char> const shown = PathParser::masked(getPath(getMediaId(0)));
  FormatStr text("%s: %s", shown.get() ? shown.get() : "", why.c_str());
  return mxfcreatesmd_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported,
                                   "MxfMediaObj::checkStyleTracks", __LINE__, text.get());
}

unsigned MxfMediaObj::indexSecondsToReserve() const {
  // Without advice the index reserve covers the style's duration, so that
  // a live recording rarely has to move its index on. A copy's length is
  // known: reserving minutes for a clip of seconds left most of a small
  // file as filler. Running past the advice stays safe, the index then
  // moves on to a partition of its own as any long recording's does.
  if (advisedSeconds_ <= FixedPoint<16u>()) return indexSize_;
  unsigned long long const advised = advisedSeconds_.round().uint64Value() + 1;
  return advised < indexSize_ ? static_cast<unsigned>(advised) : indexSize_;
}

OpResult MxfMediaObj::createTree() {
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  if (root_.get()) return OpResult();
  return createTreeLocked();
}

OpResult MxfMediaObj::createTreeLocked() {
  using namespace mxfcreatesmd_detail;
  char const* const where = "MxfMediaObj::createTreeLocked";
  if (!desc_.writable) return note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, where, __LINE__);
  if (tracks_.empty() || isMorphing())
    return note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, where, __LINE__);
  // Built once: the tracks and lookups point into the tree in place.
  if (root_.get()) return OpResult();

  // A style that cannot hold the tracks is refused before its file exists.
  OpResult result = checkStyleTracks();
  if (!result) {
    // Nothing is written: the file the writer opened goes at its close,
    // which fails with the reason.
    desc_.setWritable(false);
    modified_ = false;
    noteRefusedSetup();
    noteUnfinished(styleTracksRefusal().c_str());
    return result;
  }
  AutoRefPtr<BasicFileIO> fp = open(getMediaId(0), MediaAgent(), readWriteMode, result);
  if (!fp.get()) {
    // No file and no failure named: still no tree to build on.
    if (result.success()) result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, where, __LINE__);
    return result;
  }
  root_ = AutoPtr<MxfRootNode>(new MxfRootNode(fp, &fileForAgentAnchor_, true));
  rootComplete_ = false;
  MxfRootNode& root = *root_;
  root.setPadToCbe(padToCbe_);
  root.setContainerSize(containerSize_);
  root.setIndexSize(indexSecondsToReserve());
  root.setPartPadSize(partPadSize_);
  root.setLeftToRight(leftToRight_);
  root.setUniquePartitionUse(uniquePartitionUse_);
  root.setShowFileInPath(showFileInPath_);
  if (hasMxfStyle(mxfStyleEvtr) || hasMxfStyle(mxfStyleRdd9)) root.setFillerKey(MxfTypes::fillerDataV1);
  if (encodeExtStartOffset_) root.setEncodeExtStartOffset();
  if (encodeVbeByteCount_) root.setEncodeVbeByteCout();

  result = createSmd(&root);
  if (result.success()) {
    modified_ = true;
    if (desc_.getSelectOut() != desc_.getLength()) setSelectOut(desc_.getSelectOut()).discard();
    if (desc_.getSelectIn() != 0) setSelectIn(desc_.getSelectIn()).discard();
    root.createComplete();
    return createComplete();
  }

  releaseKlv();
  // Whatever releaseKlv left: the tree goes, and nothing may keep pointing
  // into it (the system stream's indexer went with it).
  for (MxfTrackDesc* t : tracks_) {
    t->clearTreeRefs();
    t->setIndex(nullptr);
  }
  systemStream_ = AutoPtr<MxfSystemStream>();
  root_ = AutoPtr<MxfRootNode>();
  rootComplete_ = false;
  warningMsg("%s: internal error: cannot create klv\n", PathParser::masked(getPath(getMediaId(0))).get());
  desc_.setWritable(false);
  modified_ = false;
  noteRefusedSetup();
  return result;
}

MxfTimeTrackNode* MxfMediaObj::createTimecodeTrack(MxfSourcePkgNode* pkg, bool ownRate) {
  if (!pkg) return nullptr;
  MxfTimeTrackNode* track = pkg->createTrack(0);
  if (!track) return nullptr;
  unsigned const ownBase = ownRate && startTimecode_.isValid() ? startTimecode_.getRoundedTcBase() : 0;
  MxfTypes::Rational const rate = ownBase ? MxfTypes::Rational(ownBase, 1) : getMxfVideoRate();
  track->setEditRate(rate);
  track->setTrackNum(0u);
  track->setOrigin(0);
  MxfSequenceNode* seq = track->createSequence();
  seq->setDataDef(MxfTypes::kl1207);
  seq->setDuration(-1);
  MxfTcClipNode* tc = seq->createTc();
  tc->setDataDef(MxfTypes::kl1207);
  tc->setDuration(-1);
  long long const den = rate.getDenominator64() > 0 ? rate.getDenominator64() : 1;
  long long const rounded = (rate.getNumerator64() + den / 2) / den;
  tc->setRoudedTcBase(static_cast<unsigned short>(rounded & 0xFFFF));
  tc->setStartTc(startTimecode_.getCounter());
  tc->setDropFrame(startTimecode_.isDropFrame());
  if (MxfPartPackNode* part = track->getThisPartition())
    if (MxfMaterialPkgNode* material = part->getMaterialPkg()) material->copyFrom(track);
  return track;
}

OpResult MxfMediaObj::createSmd(MxfRootNode* root) {
  using namespace mxfcreatesmd_detail;
  if (!root) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);
  char const* const path = getPath(getMediaId(0));
  unsigned const kag = kagOf(*this);
  MxfPartPackNode* header = root->createSmd(kag);
  MxfMaterialPkgNode* material = header ? header->getMaterialPkg() : nullptr;
  if (!material) return smdError(MediaCoreOpSubsystem::internalError, __LINE__);

  // Every new indexer stays locked until the layout exists, so that no
  // lookup places essence before it.
  IndexLocker locker;
  SmdBuild b{*this, *root, *header, locker, path, hasMxfStyle(mxfStyleAs02), Census()};
  Census const& c = b.c;
  OpResult result = placeTracks(b);
  if (!result) return result;
  if (c.embeddedTracks + c.externalTracks == 0)
    return smdError(MediaCoreOpSubsystem::internalError, __LINE__, FormatStr("%s: no tracks?", path).get());
  if (c.externalTracks > 0 && c.embeddedVbe)
    return smdError(MediaCoreOpSubsystem::operationUnsupported, __LINE__,
                    FormatStr("%s: mix of internal vbe and external essence unsupported", path).get());

  OpResult const fits = checkStyleTracks();
  if (!fits) return fits;
  if (orderEditUnitItems(*this, c)) {
    systemStream_ = AutoPtr<MxfSystemStream>(new MxfSystemStream(*this));
    if (!systemStream_->initEncode(*c.internalIndexer)) return smdError(MediaCoreOpSubsystem::unknownError, __LINE__);
  }
  setOperationalPattern(*this, *header, c);
  stampMaterialUmid(*this, *material, c);
  result = addContainerData(b);
  if (!result) return result;
  result = createTrackNodes(b);
  if (!result) return result;
  if (systemStream_.get() && !systemStream_->createKlv(*header))
    return smdError(MediaCoreOpSubsystem::unknownError, __LINE__);

  LaidOut laidOut;
  result = layOutContainers(b, laidOut);
  if (!result) return result;
  result = closeLayout(b, laidOut);
  if (!result) return result;

  // Values the movie's set took before the tree existed go into it now;
  // those it refuses leave the set.
  mxfuserdatacalls::copyToKlv(getMovieUserData(), *this, nullptr);
  return OpResult();
}
