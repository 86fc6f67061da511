// The DV frame walker: the walk's state machine, the section handlers that
// read and rewrite headers, subcode and VAUX blocks, error reporting,
// notifications, and the parser's operations.
#include "codecs/dv/dvparse.h"

#include <cstring>

#include "codecs/dv/dvparseimpl.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

// The eight names stand in the order of DbgBit, whose values are the bits asked for with on(); a
// new name needs its bit at the same position.
DebuggerOn dvParseDbg("dvParseDbg", 8, "id", "header", "subcode", "vaux", "audio", "video", "audio data",
                      "validate debug");
// How many errors of one type markError reports in full. Above it only the threshold times a power
// of 8 is mentioned: with 1, error 1 in full, then a line each for errors 8, 64, 512.
DebuggerOn dvErrorThreshold("dvErrorThreshold", 1, DebuggerTypes::Init());

namespace dvparse_local {

enum DbgBit : unsigned {
  dbgId = 0,
  dbgHeader = 1,
  dbgSubcode = 2,
  dbgVaux = 3,
  dbgAudio = 4,
  dbgVideo = 5,
  dbgAudioData = 6,
  dbgValidate = 7,
};

// Indexed by the parser's state in markError, so the order must follow ParseState.
char const* const kStateNames[] = {"unsync", "hdr", "sc", "vaux", "au", "vid"};
char const* const kSectionNames[] = {"hdr", "subc", "vaux", "audio", "video", "reserved5", "reserved6", "reserved7"};
// The debug bit of each section type's identifier line (the header has none).
int const kSectionBits[] = {-1, dbgSubcode, dbgVaux, dbgAudio, dbgVideo, -1, -1, -1};

// The subcode handlers copy 48 bytes straight into an array of six DvSubcodeData and back; padding
// in the struct would shift each sync block after the first.
static_assert(sizeof(DvSubcodeData) == 8, "a subcode sync block is 8 bytes");

char const* vauxStype(unsigned t) {
  switch (t) {
    case 0: return "4:1:1";
    case 4: return "4:2:2";
    case 20: return "1080i";
    case 24: return "720p";
    default: return "unknown";
  }
}

char const* aauxStype(unsigned t) {
  switch (t) {
    case 0: return "ch2";
    case 2: return "ch4";
    case 3: return "ch8";
    default: return "unknown";
  }
}

// Needs two debug bits: the id bit and the bit of the section's own type. A header needs the id
// bit alone, and the reserved types are not shown.
void showId(DvDifId const& id) {
  if (!dvParseDbg.on(dbgId)) return;
  int bit = kSectionBits[id.getSectionType()];
  if (id.getSectionType() != DvDifId::header && (bit < 0 || !dvParseDbg.on(static_cast<unsigned>(bit)))) return;
  char const* name = kSectionNames[id.getSectionType()];
  if (id.getColorSeqNum() == 15)
    debugMsg("id: %s%d,difSeq#%d,chan#%d\n", name, id.getDifBlockNum(), id.getDifSeqNum(), id.getChannel());
  else
    debugMsg("id: %s%d,color seq %d,difSeq#%d,chan#%d\n", name, id.getDifBlockNum(), id.getColorSeqNum(),
             id.getDifSeqNum(), id.getChannel());
}

void showHeader(DvDifHeaderSection const& h) {
  if (!dvParseDbg.on(dbgHeader)) return;
  debugMsg("header: %shz,apps=%d/%d/%d/%d,xmit=aud=%s/vid=%s/sc=%s\n", h.getVideoStd() == std625 ? "50" : "60",
           h.getTrackAppId(), h.getArea1AppId(), h.getArea2AppId(), h.getArea3AppId(), h.audioXmit() ? "t" : "f",
           h.videoXmit() ? "t" : "f", h.subcodeXmit() ? "t" : "f");
}

void showVauxSource(DvVauxSourcePack const& p) {
  if (!dvParseDbg.on(dbgVaux)) return;
  debugMsg("vaux: bw=%d,cen=%d,clf=%d,50/60=%d,stype=%s\n", p.isBlackAndWhite(), p.isColorFramesEnabled(),
           p.getColorFramesIdent(), p.getFieldRate(), vauxStype(p.getSignalType()));
}

void showAauxSource(DvAauxSourcePack const& p) {
  if (!dvParseDbg.on(dbgAudio)) return;
  debugMsg("aaux: lk=%d,size=0x%x,chn=%d,mode=%d,%s,stype=%s,smp=%d,qnt=%d\n", p.isLocked(), p.getFrameSize(),
           p.getChannels(), p.getMode(), p.getVideoStd() == std625 ? "50hz" : "60hz", aauxStype(p.getSignalType()),
           p.getSampleRate(), (p.bytes[4] & 7));
}

// A cursor at offset bytes from the start of c's chunks; false when the
// data are shorter.
bool seekCursor(ByteChunkParser& c, unsigned offset) {
  // The offset counts from the start of the data, so the cursor goes back there and steps byte by
  // byte; inc() carries it over chunk borders. An offset equal to the data's length fails too, as
  // no byte is left to stand on.
  c.reset();
  unsigned char* p = c.getPtr();
  if (!p) return false;
  unsigned char* end = c.getEndOfSeg();
  for (unsigned i = 0; i < offset; ++i) {
    p = c.inc(p, end);
    if (!p) return false;
  }
  c.setPtr(p, 0);
  return true;
}

// Up to n bytes from the cursor, as many as the data hold.
unsigned copyPresent(ByteChunkParser c, unsigned char* dst, unsigned n) {
  // The cursor came by value, so the caller's own stays where it was.
  unsigned got = 0;
  while (got < n && c.getPtr()) {
    c.copyOut(dst + got, 1);   // the byte is copied even when the data end behind it
    ++got;
  }
  return got;
}

// Where a handler stood: a call that changes none of it did not advance.
struct Progress {
  unsigned char* ptr;
  unsigned blockOffset;
  unsigned sequence;
  unsigned block;
  unsigned state;
  // Part of the comparison because a handler that only marks a target, without moving, has
  // advanced as well.
  unsigned reached;
  bool operator==(Progress const&) const = default;
};

}  // namespace dvparse_local

// ---- Small parts of the impl ---------------------------------------------------

bool DvPackHistory::add(DvPackData const& pack) {
  // An empty pack carries nothing to remember. The false result also keeps the section handlers
  // from passing it to the pack hook.
  if (pack.getPackCode() == packNoInfo) return false;
  packs[pack.getPackCode()] = pack;
  return true;
}

// Unlike the other overload this stores an empty pack as well; false means only that the data
// ended inside the pack.
bool DvPackHistory::add(ByteChunkParser& cursor) {
  DvPackData pack;
  if (!DvParseImpl::takeBytes(cursor, pack.bytes, DvPackData::size)) return false;
  packs[pack.getPackCode()] = pack;
  return true;
}

// A slot that holds the no-info code is an unused one; readers of the history compare a slot's
// code with the code they asked for.
void DvPackHistory::reset() {
  for (DvPackData& p : packs) p.setNoInfo();
}

void DvPackHistory::show() const {
  if (!dvParseDbg.on(dvparse_local::dbgSubcode)) return;
  for (DvPackData const& p : packs)
    if (!p.isNoInfo())
      debugMsg("  pack=%02x %02x %02x %02x %02x\n", p.bytes[0], p.bytes[1], p.bytes[2], p.bytes[3], p.bytes[4]);
}

// The order must follow DvErrorType; a value outside it gives "?" instead of reading past the
// table.
char const* DvErrorTrace::name(DvErrorType t) {
  static char const* const names[nDvErrorTypes] = {"parse",  "shuffle",             "unshuffle",
                                                   "pseudo", "aaux source invalid", "vanc"};
  return t < nDvErrorTypes ? names[t] : "?";
}

// ---- Construction and the walk -------------------------------------------------

DvParseImpl::DvParseImpl(DvStreamGeom const& geom) : bitrate(geom.getBitrate()) {
  // Any standard other than 625/50 is taken as 525/60, so that the number of DIF sequences is
  // defined before the first header has been read.
  header.setVideoStd(geom.getVideoStd() == std625 ? std625 : std525);
  resetParser(opParse);
}

// The two audio buffers are given up with release(), not deleted; the resampler and the scratch
// array belong to the parser alone.
DvParseImpl::~DvParseImpl() {
  if (convBuf) convBuf->release();
  if (padBuf) padBuf->release();
  delete resampler;
  delete[] vancScratch;
}

// Fills the table that maps each walk state to its handler. An operation is a walk in which
// resetParser replaces some of these entries.
void DvParseImpl::setDefaultParsers() {
  handlers[stateUnsync].fn = &DvParseImpl::parseUnsynchronized;
  // The cast picks the one-argument overload of parseHeaderSection; the table cannot hold the one
  // that takes a HeaderChange.
  handlers[stateHdr].fn = static_cast<void (DvParseImpl::*)(IoState&)>(&DvParseImpl::parseHeaderSection);
  handlers[stateSc].fn = &DvParseImpl::parseSubcodeSection;
  handlers[stateVaux].fn = &DvParseImpl::parseVauxSection;
  handlers[stateAu].fn = &DvParseImpl::parseAudSection;
  handlers[stateVid].fn = &DvParseImpl::parseVidSection;
}

// Prepares a new walk from sequence 0, block 0. What earlier walks learned (header, bitrate,
// source packs, pack history) stays, and so does the loss of synchronisation.
void DvParseImpl::resetParser(Operation op) {
  sequence = block = 0;
  operation = op;
  // A walk that ended inside a sequence leaves audio blocks registered in
  // chunks that may be gone: a new walk starts without them.
  shuffle.clearBuffers();
  for (Bounce& b : bounce) b.at.reset();
  // A parser that lost its place stays unsynchronised, so its next walk scans for a frame start;
  // otherwise the data are expected to begin with a header block.
  if (state != stateUnsync) state = stateHdr;
  // The defaults come first, so that no handler of the previous operation survives into this one.
  setDefaultParsers();
  switch (op) {
    case opResync:
      state = stateUnsync;
      break;
    case opParse:
      break;
    case opInsertAudio:
      handlers[stateHdr].fn = &DvParseImpl::updateTfHeaderSection;
      handlers[stateAu].fn = &DvParseImpl::encodeAudSection;
      break;
    case opInsertTitleTime:
      handlers[stateHdr].fn = &DvParseImpl::updateTfHeaderSection;
      handlers[stateSc].fn = &DvParseImpl::insertSubcodeSection;
      break;
    case opInsertVauxPack:
      handlers[stateVaux].fn = &DvParseImpl::insertVauxSection;
      break;
    case opInsertSmpte375m:
      handlers[stateVaux].fn = &DvParseImpl::encodeSmpte375m;
      break;
    case opSetAppId:
      handlers[stateHdr].fn = &DvParseImpl::updateAppHeaderSection;
      break;
    case opSetValidBits:
      handlers[stateHdr].fn = &DvParseImpl::updateTfHeaderSection;
      break;
  }
  // Remembers whether the walk trusts the start of the data or has to scan. parseVauxSection
  // checks the channel of the start only in the second case.
  startedSync = state != stateUnsync;
}

// A walk ends when the data run out, when all requested targets are reached, or on an error,
// whichever comes first.
bool DvParseImpl::done(IoState& io) const {
  bool d = !io.parser.getPtr() || io.targetsReached() || io.targetReached(targetError);
  if (d && dvParseDbg.on(dvparse_local::dbgId)) debugMsg("id: done parsing\n");
  return d;
}

// Runs handlers until done(). targetWalkEnd is marked only behind the loop, so a request that
// includes it cannot be satisfied early: the walk goes on to the end of the data even when its
// other targets were found in the first blocks.
bool DvParseImpl::contParseTarget(IoState& io, unsigned target) {
  io.unmarkReached(target);
  io.markUnreached(target);
  while (!done(io)) {
    dvparse_local::Progress before{io.parser.getPtr(), io.parser.getBlkOffset(), sequence, block, state,
                                   io.reached};
    // Looked up anew on each turn, because the handler just run has usually changed the state.
    void (DvParseImpl::*handler)(IoState&) = handlers[state].fn;
    (this->*handler)(io);
    dvparse_local::Progress after{io.parser.getPtr(), io.parser.getBlkOffset(), sequence, block, state,
                                  io.reached};
    // Every handler reads, skips or ends the walk; one that did none of it
    // would loop for ever.
    if (before == after) io.markReached(targetError);
  }
  // A walk that an error ended did not reach its end.
  if (!io.targetReached(targetError)) io.markReached(targetWalkEnd);
  // After the data run out this is still false if a requested target was not met on the way.
  return io.targetsReached();
}

// The entry to a walk. If nothing is left to reach it returns true without touching the data or
// resetting the parser.
bool DvParseImpl::parseTarget(IoState& io, unsigned targets, Operation op) {
  io.markUnreached(targets);
  if (io.targetsReached()) return true;
  resetParser(op);
  return contParseTarget(io, 0);
}

// Moves the walk n blocks on. A sequence has 150 blocks: header 0, subcode 1 and 2, VAUX 3 to 5,
// then nine groups of one audio and 15 video blocks. Callers in the last part pass stateVid and
// the block number corrects it.
void DvParseImpl::newBlock(IoState& io, ParseState next, unsigned n) {
  state = next;
  block += n;
  if (next == stateVid) {
    // Block 150 is the header of the next sequence. The count returns to 0 after the last sequence
    // the header's standard allows, so data that go on are walked without a reset.
    if (block >= 150) {
      state = stateHdr;
      block = 0;
      // With 10 sequences, for example, sequence 9 is followed by 0.
      sequence = sequence + 1 >= header.nDifSequences() ? 0 : sequence + 1;
    } else if (block >= 6 && (block - 6) % 16 == 0) {
      // Audio blocks are 6, 22, 38 and so on to 134. Skipping 15 blocks from block 7 gives 22, and
      // (22 - 6) % 16 is 0, so audio is next; block 23 leaves 1 and stays video.
      state = stateAu;
    }
  }
  // Offset 0 tells parseHeaderSection that the block's id has not been read yet.
  io.parser.resetBlockOffset();
}

// Enters the walk at a header found by the scan.
void DvParseImpl::startDifSequenceZero(IoState& io, unsigned char* next, unsigned raw) {
  state = stateHdr;
  block = sequence = 0;
  // The scan has already consumed the id, so the block offset starts behind it and
  // parseHeaderSection does not read those bytes a second time.
  io.parser.setPtr(next, DvDifId::size);
  id.setRawId(raw);
  // Kept for parseVauxSection, which can reject a start on a later channel only after it has read
  // the signal type.
  syncChannel = id.getChannel();
}

// Slides a window of three bytes over the data until it holds the id of a frame's first header
// block. The search goes by bytes, not blocks, so the frame may start at any offset and its id may
// cross a chunk border.
void DvParseImpl::parseUnsynchronized(IoState& io) {
  startedSync = 0;
  ByteChunkParser& c = io.parser;
  unsigned char* p = c.getPtr();
  if (!p) return;
  unsigned char* end = c.getEndOfSeg();
  unsigned v = id.getRawId();
  while (p) {
    v = ((v & 0xFFFF) << 8) | *p;
    // The mask drops the low four bits of the first id byte, so ids that differ only there still
    // match: bytes 1F 07 00 give 0x1F0700, masked 0x100700, a start.
    unsigned masked = v & 0xF0FFFF;
    unsigned stype = vauxSource.getSignalType();
    // The second pattern counts only while the last VAUX source pack has signal type 0 or 24.
    bool start = masked == 0x100700 || (masked == 0x100300 && (stype == 0 || stype == 24));
    // Steps past the id before the test is acted on, because startDifSequenceZero wants the byte
    // behind it.
    p = c.inc(p, end);
    if (start) {
      startDifSequenceZero(io, p, v);
      return;
    }
  }
  // No start in these data. The null cursor ends the walk and the state stays unsynchronised, so
  // the next walk scans again.
  c.setPtr(nullptr, 0);
}

void DvParseImpl::parseHeaderSection(IoState& io) { parseHeaderSection(io, hcNone); }

// Reads one header block, reports it, and for the header-writing operations stores it back
// changed. It may be entered at the block's first byte or, after a scan, just behind the id.
void DvParseImpl::parseHeaderSection(IoState& io, HeaderChange change) {
  ByteChunkParser& c = io.parser;
  if (c.getBlkOffset() == 0 && !takeBytes(c, id.bytes, DvDifId::size)) return;
  dvparse_local::showId(id);
  // Catches runs of zero bytes, whose section type would otherwise pass for a header.
  if ((id.getRawId() & 0xffff00) == 0) return reportParseError(io, "(id.getRawId() & 0xffff00) != 0", DV_WHERE);
  if (!(block == 0 && id.getSectionType() == DvDifId::header))
    return reportParseError(io, "blkNumber == 0 && id.getSectionType() == DvDifId::header", DV_WHERE);
  if (c.getBlkOffset() != DvDifId::size)
    return reportParseError(io, "mlw.getBlkOffset() == DvDifId::size", DV_WHERE);
  // A copy of the cursor from before the read, so that a changed header goes back to the same
  // bytes.
  ByteChunkParser at = c;
  if (!takeBytes(c, header.bytes, sizeof header.bytes)) return;
  dvparse_local::showHeader(header);
  // The hook runs before any change, so it sees the header as it stood in the data.
  if (headerHookOn) headerNotify();
  unsigned channel = id.getChannel();
  // The channel number can only raise the bitrate class here: channel 1 means at least 50, a
  // higher one 100, and channel 0 tells nothing. A lower class comes from the AAUX source pack in
  // parseAudSection.
  if (channel == 1 && bitrate != bitrate100)
    bitrate = bitrate50;
  else if (channel > 1)
    bitrate = bitrate100;
  if (change != hcNone) {
    if (change == hcAppId)
      header.setAppId(appToWrite);
    else if (operation == opSetValidBits)
      header.setValid(validToWrite.audio, validToWrite.video, validToWrite.subcode);
    else
      header.setValid(true, true, true);
    // A failed write ends the walk as an error but, unlike reportParseError, logs nothing and
    // keeps the synchronisation.
    if (!putBytes(at, header.bytes, sizeof header.bytes)) {
      io.markReached(targetError);
      return;
    }
  }
  // When this ends the walk, the cursor is still inside the header block; findStart relies on that
  // to compute the block's start.
  if (io.markReached(targetHeader)) return;
  c.skipBlock(1);
  newBlock(io, stateSc, 1);
}

void DvParseImpl::parseSubcodeSection(IoState& io) {
  ByteChunkParser& c = io.parser;
  // With no one asking for subcode, both blocks are passed over in one step and their ids are not
  // checked.
  if (!io.targetWanted(targetSubcode)) {
    c.skipBlock(2);
    newBlock(io, stateVaux, 2);
    return;
  }
  if (!takeBytes(c, id.bytes, DvDifId::size)) return;
  dvparse_local::showId(id);
  if (block == 1 && id.getSectionType() != DvDifId::subcode)
    return reportParseError(io, "blkNumber == 1 && id.getSectionType() == DvDifId::subcode", DV_WHERE);
  if (block != 1 && block != 2) return reportParseError(io, "blkNumber == 2", DV_WHERE);
  DvSubcodeData sync[6];
  if (!takeBytes(c, sync, sizeof sync)) return;
  // The hook gets the index of the sync block, 0 to 5, within this DIF block; empty packs are not
  // reported.
  for (unsigned i = 0; i < 6; ++i)
    if (history.add(sync[i].pack) && packHookOn) packNotify(sync[i].pack, i);
  c.skipBlock(1);
  if (block == 1) {
    newBlock(io, stateSc, 1);
    return;
  }
  history.show();
  // Reached after the second subcode block of the first sequence walked, whether or not a given
  // pack was in it; callers look in the history for the pack they want.
  if (io.markReached(targetSubcode)) return;
  newBlock(io, stateVaux, 1);
}

void DvParseImpl::insertSubcodeSection(IoState& io) {
  ByteChunkParser& c = io.parser;
  if (!takeBytes(c, id.bytes, DvDifId::size)) return;
  dvparse_local::showId(id);
  if (block == 1 && id.getSectionType() != DvDifId::subcode)
    return reportParseError(io, "blkNumber == 1 && id.getSectionType() == DvDifId::subcode", DV_WHERE);
  if (block != 1 && block != 2) return reportParseError(io, "blkNumber == 2", DV_WHERE);
  ByteChunkParser at = c;
  DvSubcodeData sync[6];
  if (!takeBytes(c, sync, sizeof sync)) return;
  // Replaces empty packs and earlier ones of the same code; packs with other codes keep their
  // places.
  for (DvSubcodeData& s : sync)
    if (s.pack.getPackCode() == packNoInfo || s.pack.getPackCode() == packToWrite.getPackCode()) s.pack = packToWrite;
  if (!putBytes(at, sync, sizeof sync)) {
    io.markReached(targetError);
    return;
  }
  c.skipBlock(1);
  if (block == 1) {
    newBlock(io, stateSc, 1);
    return;
  }
  // Marked only in the last sequence, so that the sequences before it get the pack too.
  if (sequence == lastSequence() && io.markReached(targetSubcode)) return;
  newBlock(io, stateVaux, 1);
}

void DvParseImpl::parseVauxSection(IoState& io) {
  ByteChunkParser& c = io.parser;
  if (!io.targetWanted(targetVaux)) {
    c.skipBlock(3);
    newBlock(io, stateAu, 3);
    return;
  }
  if (!takeBytes(c, id.bytes, DvDifId::size)) return;
  dvparse_local::showId(id);
  if (!(block >= 3 && block <= 5 && id.getSectionType() == DvDifId::vaux))
    return reportParseError(io, "blkNumber >= 3 && blkNumber <= 5 && id.getSectionType() == DvDifId::vaux",
                            DV_WHERE);
  if (!takeBytes(c, vauxSection.data(), DvDifVauxSection::size)) return;
  // A hook that returns false stops the walk with a counted parse error. It is asked before the
  // packs of the section are taken over.
  if (vauxHookOn && !vauxNotify()) {
    markError(errParse, DV_WHERE);
    io.markReached(targetError);
    return;
  }
  for (unsigned i = 0; i < DvDifVauxSection::nPacks; ++i) {
    DvPackData const& p = vauxSection.packs[i];
    if (history.add(p) && packHookOn) packNotify(p, i);
    if (p.getPackCode() == packVauxSource) {
      vauxSource = p;
      dvparse_local::showVauxSource(vauxSource);
      // The frame start found by the scan must be on channel 0 unless the
      // stream is 720p; later channels of the same frame are no start.
      if (!startedSync && vauxSource.getSignalType() != 24 && syncChannel != 0)
        return reportParseError(io, "Found non-720p frame starting at a channel > 0", DV_WHERE);
    } else if (p.getPackCode() == packVauxSourceCtl) {
      vauxSourceCtl = p;
    }
  }
  c.skipBlock(1);
  if (block == 5) {
    // The position moves on before the target is marked, so that the parser already stands at the
    // next block when the walk ends here.
    newBlock(io, stateAu, 1);
    io.markReached(targetVaux);
  } else {
    newBlock(io, stateVaux, 1);
  }
}

namespace dvparse_local {
// The main-area position (0..44 over a sequence's 45 VAUX packs) of a
// pack code; -1 for codes that have none.
int mainAreaPosition(unsigned code, bool evenSequence) {
  // The six places follow the code order from packVauxSource; packVauxClosedCap and the codes
  // above it share the sixth. Odd sequences have them at 0 to 5, even ones at 39 to 44.
  if (code < packVauxSource || code > packVauxMain6) return -1;
  unsigned k = code >= packVauxClosedCap ? 5 : code - packVauxSource;
  return static_cast<int>(evenSequence ? 39 + k : k);
}
}  // namespace dvparse_local

// Writes one pack into its main-area place in each sequence. The section is read whole, changed in
// memory and put back, so the other 14 packs of the block are preserved.
void DvParseImpl::insertVauxSection(IoState& io) {
  ByteChunkParser& c = io.parser;
  if (!takeBytes(c, id.bytes, DvDifId::size)) return;
  dvparse_local::showId(id);
  ByteChunkParser at = c;
  if (!takeBytes(c, vauxSection.data(), DvDifVauxSection::size)) return;
  int pos = dvparse_local::mainAreaPosition(packToWrite.getPackCode(), sequence % 2 == 0);
  // The first of the 15 positions this block covers: 0, 15 or 30 for blocks 3, 4 and 5. A closed
  // caption pack in sequence 2 has position 44, index 14 of block 5; in sequence 1 it has position
  // 5, in block 3. Position -1 fits no block, so nothing is written.
  int first = 15 * (static_cast<int>(block) - 3);
  if (pos >= first && pos < first + 15) {
    vauxSection.packs[pos - first] = packToWrite;
    if (!putBytes(at, vauxSection.data(), DvDifVauxSection::size)) {
      io.markReached(targetError);
      return;
    }
  }
  // Reported after the change, so the hook sees the pack just inserted.
  if (packHookOn)
    for (unsigned i = 0; i < DvDifVauxSection::nPacks; ++i)
      if (!vauxSection.packs[i].isNoInfo()) packNotify(vauxSection.packs[i], i);
  c.skipBlock(1);
  if (block >= 5) {
    newBlock(io, stateAu, 1);
    if (sequence == lastSequence()) io.markReached(targetVaux);
  } else {
    newBlock(io, stateVaux, 1);
  }
}

// Handles one audio block: its pack, which may describe the stream's audio, and its sound data,
// which are collected for nine blocks and unshuffled together.
void DvParseImpl::parseAudSection(IoState& io) {
  ByteChunkParser& c = io.parser;
  if (!io.targetWanted(targetAauxSource) && !io.targetWanted(targetAudioData)) {
    c.skipBlock(1);
    newBlock(io, stateVid, 1);
    return;
  }
  if (!takeBytes(c, id.bytes, DvDifId::size)) return;
  dvparse_local::showId(id);
  if (id.getSectionType() != DvDifId::audio)
    return reportParseError(io, "id.getSectionType() == DvDifId::audio", DV_WHERE);
  DvPackData pack;
  if (!takeBytes(c, pack.bytes, DvPackData::size)) return;
  if (packHookOn) packNotify(pack, 0);
  if (pack.getPackCode() == packAauxSource) {
    aauxSource = pack;
    dvparse_local::showAauxSource(aauxSource);
    // The source pack sets the bitrate class in both directions. An unlisted signal type keeps 50
    // or 100, as found from the header's channel, and turns anything else into 25.
    switch (aauxSource.getSignalType()) {
      case 3: bitrate = bitrate100; break;
      case 2: bitrate = bitrate50; break;
      case 0: bitrate = bitrate25; break;
      default:
        if (bitrate != bitrate50 && bitrate != bitrate100) bitrate = bitrate25;
        break;
    }
    AudioStreamDesc d = DvParse::makeDesc(aauxSource);
    // Logged only when the format differs from the last one. The description carries the
    // power-of-two sample size, so 12-bit sound is corrected in a copy for the text.
    if (dvParseDbg.on(dvparse_local::dbgAudio) && d != streamDesc) {
      AudioStreamDesc shown = d;
      if (aauxSource.getQuantization() == dvQuant12) shown.bitsPerSample = 12;
      AudioStreamDesc::Description text;
      debugMsg("dv: %s\n", shown.render(text));
    }
    streamDesc = d;
    if (io.markReached(targetAauxSource)) return;
  }
  // Sound is gathered only once the source pack has been reached; audio blocks met before it are
  // passed over.
  if (io.targetReached(targetAauxSource) && io.targetWanted(targetAudioData)) {
    // The index runs from 0 to 8: block 6 gives 0, block 22 gives 1, block 134 gives 8. Only the
    // pointer is registered, so the data must stay in place until the unshuffle.
    if (unsigned char* data = audioData(io, (block - 6) / 16, false)) shuffle.addBuffer(data);
    // Block 134 is the last audio block of the sequence, so all of its registered blocks can be
    // unshuffled now.
    if (block == 134) {
      PcmAudioBuf* buf = io.getAudioBuf();
      if (!buf || !shuffle.unshuffle(sequence, *buf)) markError(errUnshuffle, DV_WHERE);
      // Without an audio buffer unshuffle() is not called, and the pointers have to be dropped
      // here or they would mix with those of the next sequence.
      if (!buf) shuffle.clearBuffers();
      // Reached even if unshuffling failed: such an error is counted and the walk goes on.
      if (sequence == lastSequence()) io.markReached(targetAudioData);
    }
  } else if (block == 134) {
    // The search for the source pack ends with the first sequence.
    if (io.markReached(targetAauxSource)) return;
  }
  c.skipBlock(1);
  newBlock(io, stateVid, 1);
}

void DvParseImpl::parseVidSection(IoState& io) {
  ByteChunkParser& c = io.parser;
  if (!io.targetWanted(targetVideo)) {
    // Fifteen blocks lead from the first video block of a group to the next audio block or the
    // next header. This holds because the state is entered at the start of a group.
    c.skipBlock(15);
    newBlock(io, stateVid, 15);
    return;
  }
  if (!takeBytes(c, id.bytes, DvDifId::size)) return;
  dvparse_local::showId(id);
  if (id.getSectionType() != DvDifId::video)
    return reportParseError(io, "id.getSectionType() == DvDifId::video", DV_WHERE);
  c.skipBlock(1);
  newBlock(io, stateVid, 1);
  // newBlock has set the block to 0 only if the sequence just ended, so the target means one whole
  // sequence of video.
  if (block == 0) io.markReached(targetVideo);
}

bool DvParseImpl::dataInChunk(IoState& io) {
  unsigned char* p = io.parser.getPtr();
  return p && io.parser.getEndOfSeg() - p >= static_cast<long>(DvShuffleCalc::kDataBytes);
}

// Gives the sound bytes of a block as one contiguous run: the chunk's own memory if they lie in it
// whole, else a copy in the bounce buffer of that audio block. The cursor does not move. A copy
// lasts until the same index is asked for again, normally in the next sequence.
unsigned char* DvParseImpl::audioData(IoState& io, unsigned audioBlock, bool writeBack) {
  if (audioBlock >= DvShuffleCalc::kBlocks || !io.parser.getPtr()) return nullptr;
  if (dataInChunk(io)) return io.parser.getPtr();
  Bounce& b = bounce[audioBlock];
  ByteChunkParser from = io.parser;
  if (!takeBytes(from, b.data, DvShuffleCalc::kDataBytes)) return nullptr;
  // Remembers where the copy belongs. Changes made to it reach the data only through
  // flushBounced().
  if (writeBack) b.at.emplace(io.parser);
  return b.data;
}

// Writes all pending copies back and forgets their places; one failed write does not stop the
// others, but makes the result false.
bool DvParseImpl::flushBounced() {
  bool ok = true;
  for (Bounce& b : bounce) {
    if (!b.at) continue;
    if (!putBytes(*b.at, b.data, DvShuffleCalc::kDataBytes)) ok = false;
    b.at.reset();
  }
  return ok;
}

// ---- Errors and notification --------------------------------------------------

void DvParseImpl::reportParseError(IoState& io, char const* text, char const* where) {
  // The position is collected first, because the reset further down moves the walk's cursor to the
  // start of the data.
  ByteChunkParser& c = io.parser;
  unsigned blockOffset = c.getBlkOffset();
  unsigned char* ptr = c.getPtr();
  unsigned chunkNum = c.getChunkNum();
  unsigned chunkCount = c.getChunkCount();
  unsigned absolute = ptr ? c.getAbsOffset() : 0;
  ByteChunkParser blockStart = c;
  // Done only to get the base address for the message. The walk does not continue from here, as
  // targetError is marked next.
  c.reset();
  unsigned char* base = c.getPtr();
  io.markReached(targetError);
  if (markError(errParse, where)) {
    FormatStr line("off%d,chnk%dof%d", blockOffset, chunkNum, chunkCount);
    // Validation output leaves out the addresses, which differ from run to run.
    if (dvParseDbg.on(dvparse_local::dbgValidate))
      line.cat("\n");
    else
      line.format(",ptr=%p,base=%p\n", static_cast<void*>(ptr), static_cast<void*>(base));
    messageText(MsgError, line.get());
    // The failing block, as far as the data hold it.
    unsigned char bytes[80];
    unsigned n = 0;
    // The block begins blockOffset bytes before the failure. The comparison keeps the unsigned
    // difference from wrapping; with no current byte or no such start, no bytes are listed.
    if (ptr && absolute >= blockOffset && dvparse_local::seekCursor(blockStart, absolute - blockOffset))
      n = dvparse_local::copyPresent(blockStart, bytes, sizeof bytes);
    FormatStr row;
    for (unsigned i = 0; i < n; ++i) {
      row.format(" %02x", bytes[i]);
      // Rows of 25 bytes: a full block of 80 prints as 25, 25, 25 and 5. The second condition
      // leaves the last row for the message below, even when it is full.
      if ((i + 1) % 25 == 0 && i + 1 < n) {
        errorMsg("%s\n", row.get());
        row.resetString();
      }
    }
    errorMsg("%s\n  %s\n", row.get(), text);
  }
  // Leaves the parser unsynchronised, so the next walk searches for a frame start instead of
  // trusting the first byte.
  resetParser(opResync);
}

// Counts an error and reports it by the threshold. True tells the caller that the error was
// reported in full and that it may add details.
bool DvParseImpl::markError(DvErrorType type, char const* where) {
  // Counted before the quiet test, so getErrorCount() is right for a silent parser too.
  unsigned n = errorTrace.bump(type);
  if (quiet) return false;
  unsigned long long t = dvErrorThreshold.get();
  // Zero would keep the multiplication by 8 below at zero and the loop would never end.
  if (t == 0) t = 1;
  char const* name = DvErrorTrace::name(type);
  if (n > t) {
    while (t < n) t *= 8;
    // The loop stopped at the first step not below n; only an exact hit is mentioned. With
    // threshold 1, error 9 raises t to 64 and prints nothing.
    if (t == n) errorMsg("Dv %s error #%d on frame %d.\n", name, n, frameCount);
    return false;
  }
  errorMsg("Dv %s error #%d on frame %d in %s\n", name, n, frameCount,
           dvParseDbg.on(dvparse_local::dbgValidate) ? "<supressed for validation>" : where);
  if (DvErrorTrace::detail(type)) {
    debugMsg(" @frm%d,seq%d,blk%d,state %s\n", frameCount, sequence, block, dvparse_local::kStateNames[state]);
    DvTitleTimePack t;
    // Comes from the history, so it is the last title time read, possibly that of an earlier
    // frame.
    if (getPackData(t))
      debugMsg("title time: %02d:%02d:%02d.%02d %s\n", t.getHour(), t.getMinute(), t.getSecond(), t.getFrame(),
               t.isDropFrame() ? "drop frame" : "");
  }
  return true;
}

bool DvParseImpl::getPackData(DvTitleTimePack& pack) const {
  DvPackData const& p = history.get(packTitleTime);
  // An unused slot does not hold this code; the test tells a stored pack from none.
  if (p.getPackCode() != packTitleTime) return false;
  pack = p;
  return true;
}

// Passes a pack to the hook if its code was asked for and the flags do not suppress it. The result
// is the hook's own, or false when the hook was not called.
bool DvParseImpl::packNotify(DvPackData const& pack, unsigned index) {
  unsigned code = pack.getPackCode();
  if (!packHook || !packHookOn || !packCodes.get(code)) return false;
  DvPackData& last = lastReported[code];
  if ((packHookFlags & DvParse::notifyChangesOnly) && pack == last) return false;
  // Makes a copy with the previous pack's frame size bits and mode; if that equals the previous
  // pack, nothing else changed. Low bits of 0x14 followed by 0x16 with all else equal are not
  // reported.
  if ((packHookFlags & DvParse::notifyIgnoreAauxSize) && code == packAauxSource) {
    DvAauxSourcePack a = DvAauxSourcePack::cast(pack);
    DvAauxSourcePack const l = DvAauxSourcePack::cast(last);
    a.bytes[1] = static_cast<unsigned char>((a.bytes[1] & 0xC0) | (l.bytes[1] & 0x3F));
    a.setMode(l.getMode());
    if (a == l) return false;
  }
  // Updated only for packs that are reported, so later packs are compared with what the hook last
  // saw.
  last = pack;
  DvPackNotifyData d(frameCount, sequence, block, id, index, pack);
  return packHook->callCb(d);
}

bool DvParseImpl::packNotify(DvSubcodeData const* data, unsigned count) {
  bool any = false;
  for (unsigned i = 0; data && i < count; ++i)
    if (!data[i].pack.isNoInfo()) any = packNotify(data[i].pack, i) || any;
  return any;
}

bool DvParseImpl::headerNotify() {
  if (!headerHook) return false;
  DvHeaderNotifyData d(frameCount, sequence, block, id, header);
  return headerHook->callCb(d);
}

bool DvParseImpl::vauxNotify() {
  // Without a hook the answer is true, since false would end the walk in parseVauxSection.
  if (!vauxHook) return true;
  // The 720p flag comes from the last source pack read before this section; one inside it is taken
  // over only after the call.
  DvVauxNotifyData d(frameCount, sequence, block, id, vauxSection, vauxSource.getSignalType() == 24);
  return vauxHook->callCb(d);
}

// ---- DvParse ------------------------------------------------------------------

DvParse::DvParse(DvStreamGeom const& geom) : impl(new DvParseImpl(geom)) {}

DvParse::DvParse(DvVideoStandard standard, DvBitrate bitrate)
    : DvParse(DvStreamGeom(standard, bitrate, DvDifHeaderSection::appNoInfo, false, false, aspectUnknown)) {}

DvParse::~DvParse() { delete impl; }

// Walks the whole chunk and counts a frame for each successful call. The count appears in messages
// and picks the step of the audio sample pattern.
bool DvParse::parse(DataChunk const& chunk) {
  DvParseImpl::IoState io(chunk);
  bool ok = impl->parseTarget(
      io, DvParseImpl::targetVaux | DvParseImpl::targetAauxSource | DvParseImpl::targetWalkEnd, DvParseImpl::opParse);
  if (ok) ++impl->frameCount;
  return ok;
}

DvStreamGeom DvParse::getStreamGeom(DataChunk const& chunk) {
  DvParseImpl& p = *impl;
  // Reads the parser by reference, so each call gives what the latest walk has left there.
  auto geometry = [&p] {
    return DvStreamGeom(p.header.getVideoStd(), p.bitrate, p.header.getTrackAppId(),
                        p.vauxSource.getSignalType() == 24, p.header.isDvcPro(), p.vauxSourceCtl.getAspectRatio());
  };
  DvParseImpl::IoState io(chunk);
  if (p.parseTarget(io,
                    DvParseImpl::targetHeader | DvParseImpl::targetAauxSource | DvParseImpl::targetVaux |
                        DvParseImpl::targetWalkEnd,
                    DvParseImpl::opParse))
    return geometry();
  // A second walk from the start of the data does without the AAUX source pack, for frames in
  // which the first could not complete with it.
  DvParseImpl::IoState again(chunk);
  if (!p.parseTarget(again, DvParseImpl::targetHeader | DvParseImpl::targetVaux | DvParseImpl::targetWalkEnd,
                     DvParseImpl::opParse))
    return DvStreamGeom();
  unsigned stype = p.vauxSource.getSignalType();
  // With no source pack for the audio, the class is derived from the video: signal types 20 and 24
  // mean 100, a 50 or 100 already known stays, and anything else becomes 25.
  if (stype == 24 || stype == 20) p.bitrate = bitrate100;
  if (p.bitrate != bitrate50 && p.bitrate != bitrate100) p.bitrate = bitrate25;
  return geometry();
}

bool DvParse::getPackData(DataChunk const& chunk, DvAauxSourcePack& pack) {
  // Cleared so that a pack from an earlier frame is not handed out. The search ends with the first
  // sequence even when it found nothing, so after a true result the pack may still be a no-info
  // one.
  impl->aauxSource.setNoInfo();
  DvParseImpl::IoState io(chunk);
  if (!impl->parseTarget(io, DvParseImpl::targetAauxSource, DvParseImpl::opParse)) return false;
  pack = impl->aauxSource;
  return true;
}

bool DvParse::getPackData(DataChunk const& chunk, DvTitleTimePack& pack) {
  DvParseImpl::IoState io(chunk);
  // The target says only that the subcode blocks were read; the history then tells whether a title
  // time is known. The walk does not clear the history.
  return impl->parseTarget(io, DvParseImpl::targetSubcode, DvParseImpl::opParse) && impl->getPackData(pack);
}

bool DvParse::getPackData(DataChunk const& chunk, DvVauxClosedCapPack& pack) {
  DvParseImpl::IoState io(chunk);
  if (!impl->parseTarget(io, DvParseImpl::targetVaux, DvParseImpl::opParse)) return false;
  DvPackData const& p = impl->history.get(packVauxClosedCap);
  if (p.getPackCode() != packVauxClosedCap) return false;
  pack = p;
  return true;
}

bool DvParse::setPackData(DataChunk& chunk, DvTitleTimePack const& pack) {
  // Stored before the walk, because the insert handler takes the pack from the parser and not from
  // an argument.
  impl->packToWrite = pack;
  DvParseImpl::IoState io(chunk);
  return impl->parseTarget(io, DvParseImpl::targetSubcode, DvParseImpl::opInsertTitleTime);
}

bool DvParse::setPackData(DataChunk& chunk, DvVauxClosedCapPack const& pack) {
  impl->packToWrite = pack;
  DvParseImpl::IoState io(chunk);
  return impl->parseTarget(io, DvParseImpl::targetVaux, DvParseImpl::opInsertVauxPack);
}

bool DvParse::getValidBits(DataChunk const& chunk, bool& audio, bool& video, bool& subcode) {
  DvParseImpl::IoState io(chunk);
  bool ok = impl->parseTarget(io, DvParseImpl::targetHeader, DvParseImpl::opParse);
  // The three results are set even when the walk failed; they then come from the last header the
  // parser held.
  audio = impl->header.audioXmit();
  video = impl->header.videoXmit();
  subcode = impl->header.subcodeXmit();
  return ok;
}

bool DvParse::setValidBits(DataChunk& chunk, bool audio, bool video, bool subcode) {
  impl->validToWrite = DvValid(audio, video, subcode);
  DvParseImpl::IoState io(chunk);
  // targetWalkEnd carries the walk past the first header, so that headers of later sequences are
  // handled as well.
  return impl->parseTarget(io, DvParseImpl::targetHeader | DvParseImpl::targetWalkEnd, DvParseImpl::opSetValidBits);
}

DvDifHeaderSection::AppId DvParse::getAppId(DataChunk const& chunk) {
  // Preset so that a walk that finds no header returns no-info and not the id of an earlier frame.
  impl->header.setAppId(DvDifHeaderSection::appNoInfo);
  DvParseImpl::IoState io(chunk);
  impl->parseTarget(io, DvParseImpl::targetHeader, DvParseImpl::opParse);
  return impl->header.getTrackAppId();
}

bool DvParse::setAppId(DataChunk& chunk, DvDifHeaderSection::AppId app) {
  impl->appToWrite = app;
  DvParseImpl::IoState io(chunk);
  return impl->parseTarget(io, DvParseImpl::targetHeader, DvParseImpl::opSetAppId);
}

bool DvParse::findStart(DataChunk const& chunk, unsigned& offset) {
  // opResync forces a scan even if the parser was in step, so the data may begin with other bytes.
  DvParseImpl::IoState io(chunk);
  if (!impl->parseTarget(io, DvParseImpl::targetHeader, DvParseImpl::opResync) || !io.parser.getPtr()) return false;
  // The header block itself, where the frame starts.
  offset = io.parser.getAbsOffset() - io.parser.getBlkOffset();
  return true;
}

PcmAudioBuf* DvParse::allocMatchingAudio(DataChunk const& chunk) {
  DvParseImpl::IoState io(chunk);
  // The walk can succeed without having met a source pack, so the description is tested on its
  // own. The caller gets the new buffer, or null.
  if (!impl->parseTarget(io, DvParseImpl::targetAauxSource, DvParseImpl::opParse) || !impl->streamDesc.isValid())
    return nullptr;
  return PcmAudioBuf::create(impl->streamDesc);
}

bool DvParse::extractAudio(DataChunk const& chunk, PcmAudioBuf& buf) { return impl->extractAudio(chunk, buf); }
bool DvParse::insertAudio(DataChunk const& chunk, PcmAudioBuf& buf) { return impl->insertAudio(chunk, buf); }

bool DvParse::insertSmpte375(DataChunk const& chunk, ByteBuffer& stream, DvDifVauxSection::VauxEncoding encoding) {
  // Carries the stream and the encoding through the ordinary walk to the VAUX handler of this
  // operation.
  DvParseImpl::Smpte375mIoState io(chunk, &stream, encoding);
  bool ok = impl->parseTarget(
      io, DvParseImpl::targetVaux | DvParseImpl::targetAauxSource | DvParseImpl::targetWalkEnd,
      DvParseImpl::opInsertSmpte375m);
  return logIfFalse(ok, "insertSmpte375", "dvparse", 2789);
}

AudioStreamDesc const& DvParse::getDesc() const { return impl->streamDesc; }

unsigned DvParse::getAudioSampleCount(AudioStreamDesc const& desc) const {
  // The frame count selects the step in patterns such as 1600/1602, so the result can change from
  // one parsed frame to the next.
  return DvAauxSourcePack::getLockedFrameSize(impl->header.getVideoStd(), desc.sampleRate, impl->frameCount);
}

unsigned DvParse::getFrameCount() const { return impl->frameCount; }
unsigned DvParse::getErrorCount(DvErrorType type) const { return impl->errorTrace.count(type); }

void DvParse::setQuiet(bool on) { impl->quiet = on; }

AudioStreamDesc DvParse::makeDesc(DvAauxSourcePack const& pack) {
  // Uses the largest frame size, so a buffer made from the description has room for each frame of
  // a varying pattern.
  return AudioStreamDesc(pack.getSampleRate(), pack.getPwr2BitsPerSample(), pack.getChannels(),
                         pack.getMaxFrameSize(), PcmAudioBuf::getProcEndian());
}

unsigned DvParse::getNumberOfDifChannels(DvBitrate bitrate) {
  switch (bitrate) {
    case bitrate25: return 1;
    case bitrate50: return 2;
    case bitrate100: return 4;
    default: return 0;
  }
}

void DvParse::attach(BridgeHook<DvPackNotifyData&, bool>& hook, Bitset const& codes, unsigned flags) {
  // Only the address is kept: the hook must outlive its use by the parser. There is one pack hook,
  // and a further attach replaces it.
  impl->packHook = &hook;
  impl->packCodes = codes;
  // Made to cover all 256 codes, because packNotify looks a pack's code up without a range check.
  impl->packCodes.resize(256);
  impl->packHookFlags = flags;
  impl->packHookOn = true;
}

void DvParse::attach(BridgeHook<DvPackNotifyData&, bool>& hook, DvPackCode code, unsigned flags) {
  Bitset codes(256, false);
  codes.set(code & 0xFF);
  attach(hook, codes, flags);
}

void DvParse::attach(BridgeHook<DvPackNotifyData&, bool>& hook, unsigned flags) {
  Bitset codes(256, true);
  // Empty packs are left out, or unused places in the frame would flood the hook.
  codes.clear(packNoInfo);
  attach(hook, codes, flags);
}

void DvParse::attach(BridgeHook<DvHeaderNotifyData&, bool>& hook) {
  impl->headerHook = &hook;
  impl->headerHookOn = true;
}

void DvParse::attach(BridgeHook<DvVauxNotifyData&, bool>& hook) {
  // Unlike the other two hooks, the result of this one matters to the walk: false ends it with an
  // error.
  impl->vauxHook = &hook;
  impl->vauxHookOn = true;
}
