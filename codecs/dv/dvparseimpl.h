// The insides of the DV frame walker: the walk's state machine, the audio
// shuffle with its 12-bit decoder, the pack history and the error trace.
// Only the parser's own files (and their tests) include this.
#pragma once

#include <optional>

#include "audio/audioresampler.h"
#include "audio/pcmaudiobuf.h"
#include "codecs/dv/dvparse.h"
#include "streams/datachunk.h"

class ByteBuffer;

// One entry of the 12-bit decoder: (((code | orMask) as a signed 16-bit
// value) - subtrahend) << shift, less 1 when minusOne is set.
class LogSampleInfo {
public:
  enum Type12To16 { type12To16 };

  LogSampleInfo() = default;
  void init(short sub, unsigned short sh, bool m1, unsigned short mask);
  // The entry for codes whose top 4 bits are t.
  void init(Type12To16, unsigned t);
  unsigned short decode(unsigned short code) const;

private:
  short subtrahend = 0;
  unsigned short shift = 0;
  unsigned short minusOne = 0;
  unsigned short orMask = 0;
};

// 12-bit non-linear DV samples to 16 bits: codes 0..2047 give 0..32704,
// 2048..4095 give -32705..-1.
class LogSampleList {
public:
  LogSampleList();
  unsigned short decode(unsigned short code) const { return entries[(code >> 8) & 0x0F].decode(code); }

private:
  LogSampleInfo entries[16];
};

// Places PCM samples into the audio blocks of a DV frame and collects them
// back, by the IEC 61834-2 shuffling patterns. Sample i of a channel lies in
// the block that table entry (sequence, block) starts, at slot
// (i - entry) / period; the first half of the sequences of a DIF channel
// carries the first channel of a pair, the second half the second.
class DvShuffleCalc {
public:
  static const unsigned kDataBytes = 72;
  static const unsigned kBlocks = 9;
  // [sequence within the half][audio block], 9 to a row.
  static unsigned short const shuffleStart60hz[45];
  static unsigned short const shuffleStart50hz[54];

  DvShuffleCalc() = default;

  // Takes the format from the pack (cheap when it is unchanged); section 0.
  void init(DvAauxSourcePack const& pack, unsigned bytesPerSample, int unused = 0);
  void setSection(int s) { section = s; }
  // A block's 72 data bytes, in block order; a tenth empties the list.
  void addBuffer(unsigned char* data);
  unsigned getBufferCount() const { return nBuffers; }
  void clearBuffers() { nBuffers = 0; }
  // Between the registered blocks of a sequence and the interleaved PCM
  // buffer; the list is emptied.
  bool unshuffle(unsigned sequence, PcmAudioBuf& buf);
  bool shuffle(unsigned sequence, PcmAudioBuf& buf);

  // Byte offset in the PCM buffer of the first sample of a block.
  unsigned get16BitFirstUnshuffledByte(unsigned sequence, unsigned block);
  unsigned get12BitFirstUnshuffledByte(unsigned sequence, unsigned block);

  unsigned getFrameSize() const { return frameSize; }
  int getQuantization() const { return quantization; }

private:
  // Where the pair of the current section starts in a sample frame of the
  // interleaved buffer: two samples further for each pair before it.
  size_t pairOffset() const { return static_cast<size_t>(section) * 2 * bytesPerSample; }

  typedef bool (DvShuffleCalc::*Routine)(unsigned, PcmAudioBuf&);

  bool unshuffle16Bits(unsigned sequence, PcmAudioBuf& buf);
  bool shuffle16Bits(unsigned sequence, PcmAudioBuf& buf);
  bool unshuffle12Bits(unsigned sequence, PcmAudioBuf& buf);
  bool shuffle12Bits(unsigned, PcmAudioBuf&) { return notImplemented("shuffle12Bits"); }
  bool unshuffle20Bits(unsigned, PcmAudioBuf&) { return notImplemented("unshuffle20Bits"); }
  bool shuffle20Bits(unsigned, PcmAudioBuf&) { return notImplemented("shuffle20Bits"); }
  bool unshuffle0Bits(unsigned, PcmAudioBuf&) { return notImplemented("unshuffle0Bits"); }
  bool shuffle0Bits(unsigned, PcmAudioBuf&) { return notImplemented("shuffle0Bits"); }
  // One "not implemented" line per calculator; false.
  bool notImplemented(char const* name);
  // One line per calculator; 0.
  unsigned badShuffle(unsigned block);
  unsigned short tableEntry(unsigned sequence, unsigned block) const;

  unsigned channels = 0;
  unsigned sampleRate = 0;
  int standard = -1;
  int quantization = -1;
  unsigned frameSize = 0;
  unsigned half = 0;
  unsigned period = 0;
  Routine unshuffleFn = nullptr;
  Routine shuffleFn = nullptr;
  unsigned short const* table = nullptr;
  unsigned frameBytes = 0;
  unsigned frameShift = 0;
  unsigned bytesPerSample = 0;
  int section = 0;
  LogSampleList logList;
  bool notImplementedReported = false;
  bool shuffleErrorReported = false;
  bool tooManyBuffers = false;
  unsigned nBuffers = 0;
  unsigned char* buffers[kBlocks] = {};
};

// The last pack seen per pack code, kept across frames.
class DvPackHistory {
public:
  // False (nothing stored) for code 0xFF.
  bool add(DvPackData const& pack);
  // The five bytes at the cursor, stored under the first of them; false
  // when the data end first.
  bool add(ByteChunkParser& cursor);
  DvPackData const& get(unsigned code) const { return packs[code & 0xFF]; }
  void reset();
  // Under dvParseDbg bit 2.
  void show() const;

private:
  DvPackData packs[256];
};

// Counts of each kind of error, with names and detail flags.
class DvErrorTrace {
public:
  unsigned count(DvErrorType t) const { return t < nDvErrorTypes ? counts[t] : 0; }
  unsigned bump(DvErrorType t) { return ++counts[t]; }
  static char const* name(DvErrorType t);
  static bool detail(DvErrorType t) { return t == errParse; }

private:
  unsigned counts[nDvErrorTypes] = {};
};

class DvParseImpl {
public:
  enum ParseState : unsigned { stateUnsync = 0, stateHdr, stateSc, stateVaux, stateAu, stateVid, nStates };
  enum ParseTarget : unsigned {
    targetHeader = 1,
    targetAauxSource = 2,
    targetAudioData = 4,
    targetSubcode = 8,
    targetVaux = 16,
    targetVideo = 32,
    targetWalkEnd = 64,
    targetError = 128,
  };
  enum Operation : unsigned {
    opResync = 0,
    opParse = 1,
    opInsertAudio = 2,
    opInsertTitleTime = 3,
    opInsertVauxPack = 4,
    opInsertSmpte375m = 5,
    opSetAppId = 6,
    opSetValidBits = 7,
  };
  enum HeaderChange : unsigned { hcNone = 0, hcTransmitFlags = 1, hcAppId = 2 };

  // The state of one walk: a block-wise cursor over the frame's chunks and
  // the wanted and reached targets.
  class IoState {
  public:
    explicit IoState(DataChunk const& chunk) : parser(chunk, 80) {}
    virtual ~IoState() = default;
    virtual PcmAudioBuf* getAudioBuf() { return nullptr; }
    virtual ByteBuffer* getDancStream() { return nullptr; }
    virtual DvDifVauxSection::VauxEncoding getEncodingType() { return DvDifVauxSection::vauxDetect; }
    virtual void setEncodingType(DvDifVauxSection::VauxEncoding) {}

    bool markReached(unsigned t) { reached |= t; return targetsReached(); }
    bool unmarkReached(unsigned t) { reached &= ~t; return targetsReached(); }
    bool markUnreached(unsigned t) { wanted |= t; return targetsReached(); }
    bool targetsReached() const { return (reached & wanted) == wanted; }
    bool targetReached(unsigned t) const { return (reached & t) == t; }
    bool targetWanted(unsigned t) const { return (wanted & t) == t; }

    ByteChunkParser parser;
    unsigned wanted = 0;
    unsigned reached = 0;
  };
  class PcmAudioIoState : public IoState {
  public:
    PcmAudioIoState(DataChunk const& chunk, PcmAudioBuf* buf) : IoState(chunk), audio(buf) {}
    PcmAudioBuf* getAudioBuf() override { return audio; }

  private:
    PcmAudioBuf* audio;
  };
  class Smpte375mIoState : public IoState {
  public:
    Smpte375mIoState(DataChunk const& chunk, ByteBuffer* s, DvDifVauxSection::VauxEncoding e)
        : IoState(chunk), stream(s), encoding(e) {}
    ByteBuffer* getDancStream() override { return stream; }
    DvDifVauxSection::VauxEncoding getEncodingType() override { return encoding; }
    void setEncodingType(DvDifVauxSection::VauxEncoding e) override { encoding = e; }

  private:
    ByteBuffer* stream;
    DvDifVauxSection::VauxEncoding encoding;
  };

  explicit DvParseImpl(DvStreamGeom const& geom);
  ~DvParseImpl();
  DvParseImpl(DvParseImpl const&) = delete;
  DvParseImpl& operator=(DvParseImpl const&) = delete;

  // ---- The walk ----
  bool parseTarget(IoState& io, unsigned targets, Operation op);
  // Goes on from where the last walk over io stopped.
  bool contParseTarget(IoState& io, unsigned target);
  void resetParser(Operation op);
  void setDefaultParsers();
  void newBlock(IoState& io, ParseState next, unsigned n);
  bool done(IoState& io) const;
  void startDifSequenceZero(IoState& io, unsigned char* next, unsigned raw);
  void advanceNextDifBlock(IoState& io);

  // ---- Section handlers ----
  void parseUnsynchronized(IoState& io);
  void parseHeaderSection(IoState& io);
  void parseHeaderSection(IoState& io, HeaderChange change);
  void updateTfHeaderSection(IoState& io) { parseHeaderSection(io, hcTransmitFlags); }
  void updateAppHeaderSection(IoState& io) { parseHeaderSection(io, hcAppId); }
  void parseSubcodeSection(IoState& io);
  void insertSubcodeSection(IoState& io);
  void parseVauxSection(IoState& io);
  void insertVauxSection(IoState& io);
  void parseAudSection(IoState& io);
  void encodeAudSection(IoState& io);
  void parseVidSection(IoState& io);
  void encodeSmpte375m(IoState& io);

  // ---- SMPTE 375M ----
  bool encodeVauxType1(ByteBuffer& stream, DvDifVauxSection& section, DvDifId id);
  bool encodeVauxType3(ByteBuffer& stream, DvDifVauxSection& section, DvDifId id);
  bool writeVauxType1Headers(ByteBuffer& stream);
  bool writeType12Packs(ByteBuffer& stream, DvDifVauxSection& section, int start, int count, int available);
  bool copyDvPacks(ByteBuffer& stream, DvDifVauxSection& section, int start, int count, int available);
  bool writeVancOk(DvDifVauxSection& section, DvDifId id);
  bool removeVanc(DvDifVauxSection& section, DvDifId id);
  unsigned getVauxShuffleOffset(DvDifId id, int channels, int skip, bool is720p) const;
  // dvParseDbg bit 3 ("vaux").
  static bool vauxDebugOn();

  // ---- Errors and notification ----
  void reportParseError(IoState& io, char const* text, char const* where);
  bool markError(DvErrorType type, char const* where);
  bool packNotify(DvPackData const& pack, unsigned index);
  bool packNotify(DvSubcodeData const* data, unsigned count);
  bool headerNotify();
  bool vauxNotify();

  // ---- Queries ----
  DvVideoStandard getVideoStd() const { return header.getVideoStd(); }
  unsigned getNumberOfDifChannels() const { return DvParse::getNumberOfDifChannels(bitrate); }
  bool getPackData(DvTitleTimePack& pack) const;
  unsigned lastSequence() const { return header.nDifSequences() - 1; }
  // Whether the cursor stands on a block's first byte of audio data with
  // all 72 of them in the current chunk.
  static bool dataInChunk(IoState& io);
  // n bytes out of or into the chunks at the cursor, which moves on: one
  // copy when they lie inside the current chunk with more behind them,
  // else the cursor's own byte walk (same results either way).
  static bool takeBytes(ByteChunkParser& c, void* dst, unsigned n);
  static bool putBytes(ByteChunkParser& c, void const* src, unsigned n);

  // ---- Audio transfer (the shuffle's driver) ----
  bool extractAudio(DataChunk const& chunk, PcmAudioBuf& buf);
  bool insertAudio(DataChunk const& chunk, PcmAudioBuf& buf);
  // A block's 72 data bytes for the shuffle: in place, or carried through
  // the block's bounce buffer when they cross chunks. Null when the data
  // ends first.
  unsigned char* audioData(IoState& io, unsigned audioBlock, bool writeBack);
  // Writes the bounce buffers of the sequence just shuffled back into the
  // frame; false when one could not be written whole.
  bool flushBounced();
  bool convert(DataChunk const& chunk, PcmAudioBuf& buf);
  // The DIF channels of the frame in the chunks (each carries one pair of
  // audio channels): those of the bitrate that the bytes hold.
  unsigned difChannelsIn(DataChunk const& chunk) const;
  // The audio data of every pair the frame carries and the buffer has
  // room for, from the chunk's start, into buf; the buffer's other pairs
  // silence.
  bool unshufflePairs(DataChunk const& chunk, PcmAudioBuf& buf, IoState& io);

  // ---- Fields, in the order the walk uses them ----
  unsigned sequence = 0;
  unsigned block = 0;
  unsigned frameCount = 0;
  unsigned samplesToWrite = 0;
  // The channels the AAUX source packs of an insertion name.
  unsigned packChannels = 2;
  DvErrorTrace errorTrace;
  bool quiet = false;   // errors counted, never reported (DvParse::setQuiet)
  DvShuffleCalc shuffle;
  ParseState state = stateUnsync;
  unsigned startedSync = 0;
  // The DIF channel of the header where the scan found the frame start.
  unsigned syncChannel = 0;
  struct Handler {
    void (DvParseImpl::*fn)(IoState&);
  };
  Handler handlers[nStates];
  Operation operation = opParse;
  DvPackData packToWrite;
  DvDifHeaderSection::AppId appToWrite = DvDifHeaderSection::appNoInfo;
  DvValid validToWrite;
  DvDifId id;
  DvDifHeaderSection header;
  DvDifVauxSection vauxSection;
  DvPackHistory history;
  DvVauxSourcePack vauxSource;
  DvVauxSourceCtlPack vauxSourceCtl;
  DvAauxSourcePack aauxSource;
  PcmAudioBuf* convBuf = nullptr;   // owned: one reference
  AudioResampler* resampler = nullptr;
  AudioStreamDesc resamplerIn;
  AudioOutStreamDesc resamplerOut;
  PcmAudioBuf* padBuf = nullptr;    // owned: short buffers padded with silence
  AudioStreamDesc streamDesc;
  DvBitrate bitrate = bitrateNone;
  BridgeHook<DvPackNotifyData&, bool>* packHook = nullptr;
  Bitset packCodes{256, false};
  BridgeHook<DvHeaderNotifyData&, bool>* headerHook = nullptr;
  BridgeHook<DvVauxNotifyData&, bool>* vauxHook = nullptr;
  unsigned packHookFlags = 0;
  bool packHookOn = false;
  bool headerHookOn = false;
  bool vauxHookOn = false;
  DvPackData lastReported[256];

  // Blocks whose audio data cross a chunk boundary, by audio block number.
  struct Bounce {
    unsigned char data[DvShuffleCalc::kDataBytes];
    std::optional<ByteChunkParser> at;   // where the data go back (insertion)
  };
  Bounce bounce[DvShuffleCalc::kBlocks];
  // Scratch of the SMPTE 375M conversion.
  unsigned char* vancScratch = nullptr;
};

inline bool DvParseImpl::takeBytes(ByteChunkParser& c, void* dst, unsigned n) {
  unsigned char* p = c.getPtr();
  if (p && c.getEndOfSeg() - p > static_cast<long>(n)) {
    __builtin_memcpy(dst, p, n);
    c.setPtr(p + n, c.getBlkOffset() + n);
    return true;
  }
  return c.copyOut(dst, n);
}

inline bool DvParseImpl::putBytes(ByteChunkParser& c, void const* src, unsigned n) {
  unsigned char* p = c.getPtr();
  if (p && c.getEndOfSeg() - p > static_cast<long>(n)) {
    __builtin_memcpy(p, src, n);
    c.setPtr(p + n, c.getBlkOffset() + n);
    return true;
  }
  return c.copyIn(src, n);
}

// The full signature of the function it stands in, for error texts.
#define DV_WHERE __PRETTY_FUNCTION__
