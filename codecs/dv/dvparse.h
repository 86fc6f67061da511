// The DV frame walker: reads and edits one DV frame in place.
//
// A frame reaches the parser as a chain of data chunks holding its DIF
// blocks, split at any byte. Every operation is one walk over the blocks
// that stops as soon as the targets it asked for are reached: reading
// collects the header, packs, the AAUX source pack and the audio samples;
// editing rewrites header transmit flags and application ids, a subcode
// pack (title time code), a VAUX main-area pack (closed caption), the audio
// blocks with their AAUX packs, and SMPTE 375M ancillary data in the VAUX
// blocks. Hooks may be told of every header, VAUX block or pack met.
//
// A parser serves one stream and lives from frame to frame; one thread at a
// time. A new parser, and one whose last walk hit a parse error, scans for
// the next frame start (the header of DIF sequence 0 on DIF channel 0, or 2
// while the last VAUX source signal type is 0 or 24); otherwise a walk
// expects the data to start with a frame.
#pragma once

#include "audio/audiostreamdesc.h"
#include "codecs/dv/dvdif.h"
#include "foundation/bitset.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"

class ByteBuffer;
class DataChunk;
class DvParseImpl;
class PcmAudioBuf;

// Bits: 0 "id", 1 "header", 2 "subcode", 3 "vaux", 4 "audio", 5 "video",
// 6 "audio data", 7 "validate debug".
extern DebuggerOn dvParseDbg;
// The first errors of each kind reported in full (default 1); after that
// only the error whose count reaches threshold x 8^k.
extern DebuggerOn dvErrorThreshold;

enum DvErrorType : uint32_t {
  errParse = 0,
  errShuffle = 1,
  errUnshuffle = 2,
  errPseudo = 3,
  errAauxSourceInvalid = 4,
  errVanc = 5,
  nDvErrorTypes = 6,
};

class DvParse {
public:
  // Flags of the pack hook.
  enum NotifyFlags : unsigned {
    notifyIgnoreAauxSize = 1,   // AAUX source packs differing in sample count and mode only are unchanged
    notifyChangesOnly = 2,      // a pack equal to the last one reported for its code is not reported
  };

  explicit DvParse(DvStreamGeom const& geom);
  // Application id appNoInfo, not 720p, not DVCPRO, aspect unknown.
  DvParse(DvVideoStandard standard, DvBitrate bitrate);
  virtual ~DvParse();
  DvParse(DvParse const&) = delete;
  DvParse& operator=(DvParse const&) = delete;

  // Walks the whole frame; adds 1 to the frame count on success.
  bool parse(DataChunk const& chunk);
  // The stream's geometry; the default (invalid) one when the frame cannot
  // be read.
  DvStreamGeom getStreamGeom(DataChunk const& chunk);
  // The AAUX source pack (no-info when the walk found none); false when
  // the walk failed.
  bool getPackData(DataChunk const& chunk, DvAauxSourcePack& pack);
  // The first title time pack; false when there is none.
  bool getPackData(DataChunk const& chunk, DvTitleTimePack& pack);
  // The closed caption pack; true only when one was found.
  bool getPackData(DataChunk const& chunk, DvVauxClosedCapPack& pack);
  // Into every subcode slot that is no-info or has the pack's code.
  bool setPackData(DataChunk& chunk, DvTitleTimePack const& pack);
  // Into its VAUX main-area slot of every sequence of the first channel.
  bool setPackData(DataChunk& chunk, DvVauxClosedCapPack const& pack);
  // The first header's transmit flags.
  bool getValidBits(DataChunk const& chunk, bool& audio, bool& video, bool& subcode);
  // Rewrites the transmit flags of every header of the frame.
  bool setValidBits(DataChunk& chunk, bool audio, bool video, bool subcode);
  // The first header's track application id; appNoInfo without a header.
  DvDifHeaderSection::AppId getAppId(DataChunk const& chunk);
  // Rewrites the application ids of the first DIF sequence's header.
  bool setAppId(DataChunk& chunk, DvDifHeaderSection::AppId id);
  // The offset of the first frame's header block in the chunk.
  bool findStart(DataChunk const& chunk, unsigned& offset);
  // A new buffer (one reference, the caller's) of the frame's audio
  // format; null when there is none.
  PcmAudioBuf* allocMatchingAudio(DataChunk const& chunk);
  // The frame's audio into buf, converted when buf's format differs.
  bool extractAudio(DataChunk const& chunk, PcmAudioBuf& buf);
  // Up to a frame's worth of buf's samples into the frame with their AAUX
  // packs; the samples left over move to the start of buf.
  bool insertAudio(DataChunk const& chunk, PcmAudioBuf& buf);
  // The ancillary stream (DIF ANC headers and SMPTE 291M packets) into the
  // VANC spans of every VAUX block.
  bool insertSmpte375(DataChunk const& chunk, ByteBuffer& stream, DvDifVauxSection::VauxEncoding encoding);

  // The frame's audio format, from the last AAUX source pack.
  AudioStreamDesc const& getDesc() const;
  // The locked sample count of the current frame for desc's rate.
  unsigned getAudioSampleCount(AudioStreamDesc const& desc) const;
  // Frames handled: +1 after each successful parse, each extractAudio and
  // each successful insertAudio.
  unsigned getFrameCount() const;
  unsigned getErrorCount(DvErrorType type) const;
  // Errors are still counted but not reported: for a probe of bytes that
  // may be of another format, where an error only means "not DV".
  void setQuiet(bool on);

  // The pack's rate, power-of-two bits, channels, largest frame and the
  // processor's byte order.
  static AudioStreamDesc makeDesc(DvAauxSourcePack const& pack);
  // The stream offset of a VAUX block's part of an ancillary stream:
  // channels DIF channels, skip header bytes each block holds back.
  // 0xFFFFFFFF for a VAUX block number other than 0..2.
  static unsigned getVauxShuffleOffset(DvDifId id, int channels, int skip, bool is720p);
  // 1, 2, 4 for 25, 50, 100 Mb/s; else 0.
  static unsigned getNumberOfDifChannels(DvBitrate bitrate);

  // Hooks are not owned; there is no detach.
  void attach(BridgeHook<DvPackNotifyData&, bool>& hook, Bitset const& codes, unsigned flags);
  void attach(BridgeHook<DvPackNotifyData&, bool>& hook, DvPackCode code, unsigned flags);
  // Every code but 0xFF.
  void attach(BridgeHook<DvPackNotifyData&, bool>& hook, unsigned flags);
  void attach(BridgeHook<DvHeaderNotifyData&, bool>& hook);
  void attach(BridgeHook<DvVauxNotifyData&, bool>& hook);

private:
  DvParseImpl* impl;
};
