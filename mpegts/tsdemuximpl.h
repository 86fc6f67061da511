// The implementation of the transport-stream demultiplexer: the packet and
// table parsing (tspacket.cc), the table parse and synchronisation
// (tsdemux.cc), the per-stream channels with their bookmarks and landings
// (tschannel.cc), audio delivered as WAV (tswav.cc) and the duration
// estimate (tsduration.cc).
//
// Every read of file bytes is bounded by the packet held in memory: the
// decoded records point into a packet buffer of packetSize bytes and their
// lengths never pass its 188-byte transport packet.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "mpegts/tsdemux.h"
#include "foundation/locks.h"
#include "mediatypes.h"

struct MPEGin_Audio_stream;

class TsDemuxImpl {
public:
  static constexpr unsigned kTsPacket = 188;
  static constexpr unsigned kMaxPacket = 208;
  static constexpr uint64_t kNone = ~0ull;
  // Stream kinds of a channel.
  enum Kind : uint32_t { kindVideo = 0, kindAudio = 1, kindOther = 2 };

  struct TsPacket {
    uint8_t transportError = 0;
    uint8_t unitStart = 0;
    uint8_t priority = 0;
    uint16_t pid = 0;
    uint8_t scrambling = 0;
    uint8_t hasAdaptation = 0;
    uint8_t continuity = 0;
    uint8_t discontinuity = 0;
    uint8_t randomAccess = 0;
    uint8_t esPriority = 0;
    uint64_t pcr = kNone;
    unsigned char const* payload = nullptr;
    uint32_t payloadLength = 0;
  };

  struct TsPesHeader {
    uint8_t streamId = 0;
    uint16_t scrambling = 0;
    uint8_t priority = 0;
    uint8_t dataAlignment = 0;
    uint64_t pts = kNone;
    uint64_t dts = kNone;
    unsigned char const* payload = nullptr;
    // PES_packet_length: the bytes that follow the field (0: not stated,
    // as for most video), and where they begin in the packet.
    uint16_t packetLength = 0;
    unsigned char const* afterLength = nullptr;
  };

  // A section's entries are all kept (a PMT of more than 16 streams is
  // legal); one packet's section holds at most 44 of them.
  struct TsPatTable {
    uint16_t transportStreamId = 0;
    uint8_t version = 0;
    uint8_t currentNext = 0;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    struct Entry {
      uint16_t programNumber;
      uint16_t pid;
    };
    std::vector<Entry> entries;
    size_t count() const { return entries.size(); }
  };

  struct TsPmtTable {
    uint8_t tableId = 0;
    uint8_t syntaxIndicator = 0;
    uint16_t programNumber = 0;
    uint8_t version = 0;
    uint8_t currentNext = 0;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    uint16_t pcrPid = 0;
    uint16_t programInfoLength = 0;
    unsigned char const* programInfo = nullptr;
    struct Entry {
      uint8_t streamType;
      uint16_t pid;
      uint16_t esInfoLength;   // bounded by the section
      unsigned char const* esInfo;
    };
    std::vector<Entry> entries;
    size_t count() const { return entries.size(); }
  };

  // A view over a descriptor loop.
  class esDescriptor {
  public:
    enum program_element_descriptor : uint8_t { registration = 5 };
    esDescriptor(unsigned length, unsigned char const* loop) : length(loop ? length : 0), loop(loop) {}
    // The data of the first descriptor with the tag that lies wholly in the
    // loop.
    bool find(program_element_descriptor tag, unsigned* dataLength, unsigned char const** data) const;

  private:
    unsigned length;
    unsigned char const* loop;
  };

  class chn_t;

  struct pgm_t {
    uint32_t pmtPid = 0;
    uint32_t programNumber = 0;
    uint64_t pmtPacketIndex = 0;
    uint64_t syncPts = kNone;
    // The presentation time of the first picture delivered (the first
    // decodable one): every stream of the program starts there.
    uint64_t startPts = kNone;
    std::vector<uint32_t> streamPids;
    std::map<uint32_t, std::unique_ptr<chn_t>> streams;
  };

  TsDemuxImpl();
  virtual ~TsDemuxImpl();
  TsDemuxImpl(TsDemuxImpl const&) = delete;
  TsDemuxImpl& operator=(TsDemuxImpl const&) = delete;

  void setDecodeMp2(bool on) { decodeMp2 = on; }
  bool getDecodeMp2() const { return decodeMp2; }
  bool open(char const* path);
  bool open(AutoRefPtr<BasicFileIO> f);
  bool isOpen() const { return file.get() != nullptr; }
  void close();
  // The file's size as of opening or the last duration estimate: the
  // "tsfs" back end asks for it while it holds the buffered I/O registry,
  // which opening a file takes while holding the file, so asking the file
  // here could deadlock.
  unsigned long long getFileSize() const { return knownSize.load(std::memory_order_relaxed); }
  // Asks the file: the owner's threads only, never a read through the
  // "tsfs" back end.
  unsigned long long refreshFileSize();
  int getProgramCount() const { return static_cast<int>(programPids.size()); }
  unsigned getProgramPid(int program) const;
  int getStreamCount(int program) const;
  MediaFileType getStreamType(int program, int stream) const;
  MediaFileType getStreamType(chn_t const& c) const;
  unsigned getStreamPid(int program, int stream) const;
  unsigned readStream(int program, int stream, unsigned char* buffer, unsigned long long offset, unsigned length);
  unsigned long long getEstimatedDuration();
  unsigned long long getStreamDuration(int program, int stream, bool* fromWalk = nullptr);
  unsigned long long getStreamSamples(int program, int stream, bool* fromWalk = nullptr);

  // ---- Packets, sections and PES headers ----
  bool detectPacketSize();
  bool rewind();
  // Reads the next packet into a buffer of packetSize bytes (zeros past a
  // short read at the end of the file).
  bool getNextPacket(unsigned char* packet);
  // The first sync byte at or after p within one packet length; end bounds
  // the bytes that may be looked at.
  unsigned char* syncPacket(unsigned char* p, unsigned char const* end) const;
  bool parsePacket(unsigned char const* packet, TsPacket& rec) const;
  // Where the payload of the packet at b starts, as parsePacket places it;
  // null when it has none, or an adaptation field that fills it. For the
  // cursor's loops, which use no other field.
  static unsigned char const* payloadOf(unsigned char const* b) {
    if (!(b[3] & 0x10)) return nullptr;
    unsigned char const* const payload = b + 4 + ((b[3] & 0x20) ? 1u + (b[4] > 183 ? 183u : b[4]) : 0u);
    return payload < b + kTsPacket ? payload : nullptr;
  }
  bool parsePatTable(TsPacket const& packet, TsPatTable& table) const;
  bool parsePmtTable(TsPacket const& packet, TsPmtTable& table) const;
  bool parsePesHeader(TsPacket const& packet, TsPesHeader& header) const;
  // Whether the elementary data at the start of a PES packet begins an
  // intra-coded picture: MPEG-2 by its picture or sequence header, AVC by
  // its access-unit delimiter or, when that leaves it open, its first
  // slice header. Unknown when the data ends before the answer.
  enum IntraAnswer { intraNo, intraYes, intraUnknown };
  static IntraAnswer intraPicture(unsigned char const* data, unsigned length, MediaFileType type);
  static bool isIntracodedFrame(unsigned char const* data, unsigned length, MediaFileType type);
  // The length of the MPEG-1 Layer II frame whose header starts data
  // (padding included); 0 when data does not start a valid header.
  static unsigned mp2FrameLength(unsigned char const* data, unsigned length);
  // The same for an AC-3 frame at 48 or 32 kHz (the rates delivered).
  static unsigned ac3FrameLength(unsigned char const* data, unsigned length);
  // Each reads the first bytes of data; length bounds them.
  static bool parseMp2Essence(unsigned char const* data, unsigned length, chn_t* channel);
  static bool parseAc3Essence(unsigned char const* data, unsigned length, chn_t* channel);
  static bool parseAes3Essence(unsigned char const* data, unsigned length, chn_t* channel);

  // ---- Lookups ----
  pgm_t* programAt(int program) const;
  chn_t* channelAt(int program, int stream) const;
  char const* path() const;
  // The bytes the table parse and the synchronisation look at from the
  // start of the file (tsOpenScanKiB, in KiB, when set).
  static uint64_t openScanLimit();

  AutoRefPtr<BasicFileIO> file;
  bool decodeMp2 = false;
  uint32_t syncOffset = 0;
  uint32_t packetSize = 0;
  int64_t packetIndex = -1;
  uint64_t readOffset = 0;
  uint64_t patPacketIndex = 0;
  std::vector<uint32_t> programPids;
  std::map<uint32_t, pgm_t> programs;
  std::atomic<uint64_t> knownSize{0};
  // Serialises the estimate, which moves readOffset and packetIndex.
  VexmarPosix::JMutex positionLock;
  // Test support: the file bytes the table parse and synchronisation read.
  uint64_t openBytesRead = 0;
  // Any walk over the file (a channel's fill, the opening scan) notes the
  // places of the sound streams' packets it passes, so that one pass
  // serves every sound stream: data holds the file's bytes from offset (a
  // packet start) on. Each sound stream's places grow from its start
  // without a gap.
  void notePlaces(uint64_t offset, unsigned char const* data, uint64_t length);
  // The places of the stretch the opening scan read.
  void placeOpening();
  // Guards every channel's places and their notes.
  VexmarPosix::JMutex placesLock;
  // Reads bytes at a file offset for the placed reads of
  // sound streams: small reads scattered over the file, which a block cache
  // would turn into reads of whole blocks. Through a descriptor of the
  // file's own when it is a local file (checked against the file object),
  // else through the file object.
  bool readScattered(uint64_t offset, unsigned char* dest, unsigned length);
  // The same for the channels' fills: the bytes read (fewer at the end of
  // the file), -1 on failure. Read through the file's own descriptor they
  // go from the system's cache straight into the channel's buffer, once.
  long readAt(uint64_t offset, unsigned char* dest, unsigned length);
  // The end of the stretch the opening scan read, while reads take it from
  // the file object's cache (0 otherwise): the owner turns this on while
  // its streams open, and off before any other reader comes (a file cut
  // later must not be read from what the cache kept). The file object read
  // whole cache blocks, so the stretch runs to the end of the block that
  // holds the scan's last byte.
  std::atomic<uint64_t> headRead{0};
  void serveHead(bool on);
  // Test support: the file bytes the fills and placed reads read from the
  // file (not those served from the opening scan's blocks).
  std::atomic<uint64_t> bytesRead{0};
  int scatterFd = -1;
  bool scatterTried = false;
  VexmarPosix::JMutex scatterLock;
  // Whether the file was last modified long enough ago to be taken as
  // finished (tsSettledSeconds), as of the last end scan.
  bool settled = false;
  // Whether the search for each stream's first PES stopped at the opening
  // scan's bound (tsOpenScanKiB) before every stream had begun.
  bool scanCut = false;
  // Streams the PMTs list in a coding this demultiplexer does not deliver
  // (no channel is made for them), by program.
  struct Unsupported {
    uint32_t pmtPid;
    uint32_t pid;
    char const* kind;
  };
  std::vector<Unsupported> unsupported;
  // The kind of MPEG audio, or of AC-3, that a stream's first header shows
  // when it is one this demultiplexer does not deliver; null otherwise (a
  // supported header, or no header at all).
  static char const* unsupportedAudio(MediaFileType type, unsigned char const* data, unsigned length);

private:
  bool parsePatPmt();
  bool findPat();
  bool findPmts();
  void prune();
  bool findFirstPayloads(unsigned char* packet, bool& ended);
  void fallBack();
  void earlyStarts();
  bool syncLateStreams(unsigned char* packet);
  void alignAudio();
  void addStream(pgm_t& program, TsPmtTable::Entry const& entry);
  // What a private stream (type 0x06) not registered as 302M carries, by
  // its first PES after the PMT: MPEG audio or AC-3, else 0 with kind
  // naming what is left out. The packet position is kept.
  MediaFileType probePrivate(uint32_t pid, char const*& kind);
  // Notes an audio stream whose first header shows a coding that is not
  // delivered.
  void noteUnsupported(chn_t& c, unsigned char const* data, unsigned length);
  // Whether the scan of the open has looked at as much of the file as it
  // may.
  bool scannedEnough() const;
  // The first bytes of the PES packet that starts in the packet just read:
  // its data there and in the following packets of its PID, up to the next
  // PES start of the PID or a bound.
  std::vector<unsigned char> pesHead(TsPacket const& first, TsPesHeader const& header);
  // Each stream's last PES start near the end of the file (and, for video,
  // the one before it), with the stream's bytes from there to the end.
  void scanEnd();
  // The ticks from a stream's delivered start to the end scan's end of it,
  // or, when the end scan found none, to the end of what the stream's
  // cursor has passed (fromWalk then says so); 0 when unknown.
  uint64_t streamTicks(chn_t& c, bool* fromWalk = nullptr) const;
  // The sample frames an audio stream delivers, to the same end; 0 when
  // unknown or not audio.
  uint64_t streamSamples(chn_t& c, bool* fromWalk = nullptr) const;
  // The time of the stream's last PES start known (from the end scan, or
  // as far as the cursor has passed), the one before it, and the stream's
  // bytes from that start on; false when none is known.
  bool streamEnd(chn_t& c, uint64_t& time, uint64_t& prev, uint64_t& bytes, bool* fromWalk) const;
};

// Inline: the walks decode every packet of the file through it.
inline bool TsDemuxImpl::parsePacket(unsigned char const* b, TsPacket& rec) const {
  // Field by field: a whole new record built aside and copied in stalls on
  // each packet.
  rec.transportError = 0;
  rec.unitStart = 0;
  rec.priority = 0;
  rec.pid = 0;
  rec.scrambling = 0;
  rec.hasAdaptation = 0;
  rec.continuity = 0;
  rec.discontinuity = 0;
  rec.randomAccess = 0;
  rec.esPriority = 0;
  rec.pcr = kNone;
  rec.payload = nullptr;
  rec.payloadLength = 0;
  if (b[0] != 0x47) return false;
  rec.transportError = b[1] >> 7;
  rec.unitStart = (b[1] >> 6) & 1;
  rec.priority = (b[1] >> 5) & 1;
  rec.pid = static_cast<uint16_t>(((b[1] & 0x1F) << 8) | b[2]);
  rec.scrambling = b[3] >> 6;
  rec.hasAdaptation = (b[3] >> 5) & 1;
  rec.continuity = b[3] & 0x0F;
  bool const hasPayload = (b[3] >> 4) & 1;
  if (rec.hasAdaptation) {
    unsigned const length = b[4] > 183 ? 183 : b[4];
    if (length > 0) {
      rec.discontinuity = b[5] >> 7;
      rec.randomAccess = (b[5] >> 6) & 1;
      rec.esPriority = (b[5] >> 5) & 1;
      // The PCR needs 7 bytes of the field: its flags and 6 bytes.
      if ((b[5] & 0x10) && length >= 7) {
        uint64_t v = 0;
        for (unsigned i = 6; i < 12; ++i) v = (v << 8) | b[i];
        rec.pcr = (v >> 15) * 300 + (v & 0x1FF);
      }
    }
    if (hasPayload) {
      rec.payload = b + 5 + length;
      rec.payloadLength = kTsPacket - 5 - length;
    }
  } else if (hasPayload) {
    rec.payload = b + 4;
    rec.payloadLength = kTsPacket - 4;
  }
  return true;
}

// The MPEG audio decoder of one channel.
class mp2DecodeCtx_t {
public:
  mp2DecodeCtx_t() = default;
  virtual ~mp2DecodeCtx_t();
  mp2DecodeCtx_t(mp2DecodeCtx_t const&) = delete;
  mp2DecodeCtx_t& operator=(mp2DecodeCtx_t const&) = delete;
  // frameLength on success (pcm then holds the frame's samples), else 0.
  unsigned decodeFrame(unsigned char* frame, unsigned frameLength, unsigned char* pcm, unsigned pcmLength);
  // Drops the stream: the next frame starts a fresh one.
  void reset();

private:
  MPEGin_Audio_stream* stream = nullptr;
};

class TsDemuxImpl::chn_t {
public:
  // The largest fill of the packet buffer, in packets; after a jump the
  // fills start at kFirstFillPackets and double while reading goes on.
  static constexpr unsigned kBufferPackets = 5000;
  static constexpr unsigned kFirstFillPackets = 64;
  // A bookmark is kept at the packet of the stream that follows each
  // stretch of this many stream bytes, so a read anywhere in the part of
  // the stream already demultiplexed resumes at most that far (and a
  // packet) before its offset.
  static constexpr unsigned kBookmarkSpacing = 32768;
  // And at the packet of the stream that follows each stretch of this many
  // file bytes: a stream that is a small share of its file (sound beside
  // video) is then at most that far from a bookmark in the file too, so a
  // read anywhere walks a bounded number of packets whatever the length.
  static constexpr unsigned kBookmarkFileSpacing = 65536;
  static constexpr unsigned kPcmBlock = 6144;

  // The cursor's state just before the packet at fileOffset, a packet of
  // the stream.
  struct Bookmark {
    uint64_t streamOffset;
    uint64_t fileOffset;
    uint64_t lastTs;
    uint64_t lastPesFileOffset;
    uint64_t pesCount;
    // Placed by a landing (by times), or by a walk that began at one:
    // where the stream's bytes were not counted from its start.
    bool landed = false;
  };

  explicit chn_t(TsDemuxImpl& parent);
  virtual ~chn_t();
  chn_t(chn_t const&) = delete;
  chn_t& operator=(chn_t const&) = delete;

  // Takes the lock and reads by file type.
  unsigned read(unsigned long long offset, unsigned length, unsigned char* dest);
  // The rest expect the lock held.
  unsigned readRaw(unsigned long long offset, unsigned length, unsigned char* dest);
  // Up to max bytes of the packet the cursor is in, or else of the next
  // packet of the stream in the packet buffer, into dest (passed over when
  // dest is null); 0 when the buffer holds no whole packet more, or the
  // cursor passed over bytes off the packet grid. The caller moves
  // streamOffset past the bytes.
  unsigned readPacket(unsigned max, unsigned char* dest);
  // The same for up to max bytes over as many packets as the buffer holds,
  // moving streamOffset past them itself; fileEnd becomes the file offset
  // just after the last packet that delivered any.
  unsigned readPackets(unsigned max, unsigned char* dest, uint64_t& fileEnd);
  // Reads the next packets from the file; false at the end of the file.
  bool fillDemuxBuffer();
  // Moves the cursor to the last bookmark before offset, or to the sync
  // point.
  void rewind(long long offset);
  // The stream bytes and 90 kHz ticks of one unit (an audio frame, or a
  // few 302M sample frames) when every unit of the stream has that size
  // and lasts a whole number of ticks, so that a PES start's time gives
  // its stream offset; false for every other stream (video among them).
  bool fixedRate(uint64_t& unitBytes, uint64_t& unitTicks) const;
  // For a fixed-rate stream: finds, by bisecting the file between the
  // cursor and its end on PES times, the last PES start of the stream
  // whose data lies at or before offset, and bookmarks it there; false
  // when the times do not allow it (then the cursor walks).
  bool landNear(unsigned long long offset);
  // What the cursor has passed at its furthest: the time of the furthest
  // PES start and of the one before it, the stream offset of that PES's
  // data, and the stream bytes read to.
  struct Walked {
    uint64_t time = kNone;
    uint64_t prevTime = kNone;
    uint64_t pesOffset = 0;
    uint64_t end = 0;
  };
  Walked walked();
  unsigned readMp2AsWav(unsigned long long offset, unsigned length, unsigned char* dest);
  unsigned readAc3AsWav(unsigned long long offset, unsigned length, unsigned char* dest);
  unsigned readAes3AsWav(unsigned long long offset, unsigned length, unsigned char* dest);
  static unsigned decodeSt302(unsigned char const* data, unsigned length, unsigned char* dest, unsigned bits);
  unsigned decodeSt302(unsigned char const* data, unsigned length, unsigned char* dest) const {
    return decodeSt302(data, length, dest, bitsPerSample);
  }
  // Frame rate from a step between two time stamps.
  void measureRate(uint64_t delta);
  // The 44-byte WAV header image of this channel's delivered audio.
  void wavHeader(unsigned char out[44]) const;
  TsDemuxImpl& parent;
  uint32_t pid = 0;
  uint32_t kind = kindOther;
  MediaFileType fileType = fileTypeUnknown;
  uint8_t streamType = 0;
  uint64_t firstPts = kNone;
  uint64_t syncPts = kNone;
  uint64_t firstPacketIndex = 0;
  uint64_t firstFileOffset = 0;
  uint64_t syncPacketIndex = 0;
  uint64_t syncFileOffset = 0;
  uint64_t lastTs = 0;
  uint64_t lastPesFileOffset = 0;
  uint64_t pesCount = 0;
  bool synced = false;
  uint32_t skipFrames = 0;
  uint32_t skipBytes = 0;
  // The sample frames of audio before its program's start that are not
  // delivered (skipBytes of the coded stream hold them).
  uint64_t skipSamples = 0;
  // The presentation time of the stream's first PES.
  uint64_t firstPresentation = kNone;
  // The packet buffer: demuxLength bytes read at bufferOffset; the next
  // packet is looked for at packetOffset (a file offset).
  std::unique_ptr<unsigned char[]> demuxBuffer;
  uint32_t demuxCapacity = 0;   // the array's size
  uint32_t demuxLength = 0;
  uint64_t bufferOffset = 0;
  uint64_t packetOffset = 0;
  uint32_t fillPackets = kFirstFillPackets;
  // The cursor's place in the payload of the packet it took, and where
  // that payload ends.
  unsigned char const* payloadPos = nullptr;
  unsigned char const* payloadEnd = nullptr;
  uint64_t streamOffset = 0;
  // The latest read's bytes when it was at most kCacheWhole long, else its
  // last kCacheTail bytes.
  static constexpr unsigned kCacheWhole = 262144;
  static constexpr unsigned kCacheTail = 16384;
  // The stream bytes the cursor last passed, up to its stream offset, at
  // most kHistoryBytes of them (video only): a reader that asks for bytes a
  // little behind the cursor (a picture index that parses ahead of the
  // pictures read) is served from there without moving the cursor away
  // from where the reads that follow on go. They are not copied as the
  // cursor passes them (most of a long walk is never asked for again): a
  // read behind walks the packets again from the last bookmark before it,
  // in the packet buffer while it holds them, else read from the file a
  // stretch at a time into historyRun (made at its first use).
  static constexpr unsigned kHistoryBytes = 2u << 20;
  static constexpr unsigned kHistoryRunBytes = 262144;
  std::unique_ptr<unsigned char[]> historyRun;
  uint32_t historyLength = 0;   // the bytes passed
  uint64_t historyEnd = 0;      // the stream offset just after them
  uint64_t historyFileEnd = 0;  // the file offset the cursor had read to
  // Reads to go before the last that the history served is taken as long ago.
  static constexpr unsigned kHistoryRecent = 64;
  unsigned historyRecent = 0;
  // Test support: the bytes served from the history.
  uint64_t historyServed = 0;
  std::unique_ptr<unsigned char[]> readCache;
  uint32_t readCacheSize = 0;   // the array's size
  uint32_t readCacheLength = 0;
  uint64_t readCacheOffset = kNone;
  // The cached bytes lie in the history rather than in a copy in
  // readCache: a read that the history holds whole needs no copy. Only a
  // later read changes the history, and that read makes the cache anew.
  bool readCacheInHistory = false;
  uint32_t rateNum = 0;
  uint32_t rateDen = 1;
  // A picture's period in 90 kHz ticks by the coded stream's own rate (its
  // reader says it); the last picture's length when the stream shows no
  // step between two pictures (a stream of one picture). 0: not known.
  uint64_t codedPeriod = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  uint32_t bitRate = 0;
  uint32_t sampleRate = 0;
  uint32_t frameSize = 0;
  std::unique_ptr<unsigned char[]> workBuffer;
  uint32_t workBufferSize = 0;
  // The unit of PCM being delivered, made (zeroed) by pcmUnit() when the
  // channel first delivers sound: most channels deliver none.
  std::unique_ptr<unsigned char[]> pcmBlock;
  uint32_t leftoverLength = 0;
  uint32_t leftoverPos = 0;
  uint64_t leftoverOffset = kNone;
  // Why the stream is not delivered ("MPEG-1 Layer III audio"...); null
  // while it is.
  char const* unsupported = nullptr;
  // MPEG audio frames by their headers: the coded offset of each frame
  // found so far (index 0: the stream's first frame), and whether the walk
  // met the end of the coded stream (the last entry is then its end).
  // (In blocks that never move, as the places.)
  // (AC-3 frames are walked the same way, in the same fields.)
  std::deque<uint64_t> mp2Frames;
  bool mp2FramesEnded = false;
  // Frames (raw indexes) that are damaged: bytes of them were lost, or
  // their header, or the decoder refused them. Each is delivered as
  // silence of a frame's length, and the frames after it are decoded as a
  // stream that starts there. First index to one past the last, disjoint.
  std::map<uint64_t, uint64_t> damagedFrames;
  // Whether damage was logged (once a stream).
  bool damageLogged = false;
  // The coded stream's length when the walk met its end.
  uint64_t mp2EndedAt = 0;
  // MPEG audio decoders. A frame's PCM depends on the frame before it
  // (the synthesis filter's memory, which one frame fills) and on the count
  // of frames the decoder was fed since it started, modulo kMp2Phases (the
  // synthesis keeps a rotating position). A frame decoded by a decoder fed
  // its predecessor, with that count what a decoder that started at the
  // stream's first frame has, gives that decoder's samples: the PCM does
  // not depend on the order of reads. Several decoders at different counts
  // let a read anywhere find one that needs its predecessor alone.
  static constexpr unsigned kMp2Phases = 4;
  static constexpr unsigned kMp2Decoders = 16;
  struct Mp2Decoder {
    mp2DecodeCtx_t ctx;
    // The delivered frame it is ready for (kNone: none), the frames fed
    // since it started, and when it was last used.
    uint64_t next = kNone;
    uint64_t fed = 0;
    uint64_t used = 0;
  };
  Mp2Decoder mp2Decoders[kMp2Decoders];
  uint64_t mp2Uses = 0;
  // Test support: frames fed to prime a decoder.
  uint64_t mp2PrimeFrames = 0;
  VexmarPosix::JMutex lock;
  // Sorted by stream offset (and so by file offset); grows with the part
  // of the stream read, and by the landings of forward jumps.
  std::vector<Bookmark> bookmarks;
  Walked walk;
  // From the end scan: the time of the stream's last PES start and of the
  // one before it, and the stream's bytes from that start to the end of
  // the file.
  uint64_t tailTime = kNone;
  uint64_t tailPrevTime = kNone;
  uint64_t tailBytes = 0;
  // Whether the stream's last PES in the file may go on: it states a length
  // the file does not hold whole, or it states none (as video mostly does),
  // no stuffing pads its last packet, and no PES start of another stream
  // follows it in a file whose muxer writes each PES in one run; its
  // picture may then still be being written.
  bool tailOpen = false;
  // Where the packets of a sound stream lie: for each packet the cursor
  // took, in order from the stream's start and with no gap, the stream
  // offset of its first delivered byte, its file offset and its delivered
  // bytes. A sound stream is a small share of its file, so a read anywhere
  // in the part already walked reads its own packets alone instead of
  // walking the file from a bookmark.
  struct PacketPlace {
    uint64_t streamOffset;
    uint64_t fileOffset;
    uint32_t length;
    // The time of the PES the packet starts (kNone: it starts none).
    uint64_t time;
  };
  static constexpr size_t kMaxPacketPlaces = size_t{1} << 20;
  // In blocks that never move: a long walk adds places by the hundred
  // thousand, and a vector would copy them all at each growth.
  using Places = std::deque<PacketPlace>;
  Places packetPlaces;
  // The file offset of the next packet the places have not looked at, and
  // the stream offset there (kNone until the stream's start is known).
  uint64_t placesFile = kNone;
  uint64_t placesStream = 0;
  // The first byte a packet of the stream delivers (past its PES header,
  // and the AES3 data header of 302M), as the cursor takes it.
  unsigned char const* deliveredFrom(TsPacket const& p, uint64_t* time = nullptr) const;
  // Adds a place (under the parent's placesLock).
  void placeAt(uint64_t streamOffset, uint64_t here, uint32_t length, uint64_t time);
  // Whether the places hold every packet of the stream in the file as it
  // was last measured, and offset lies at or past their end.
  bool placedToEnd(uint64_t offset);
  // The stream offset where the places end (0 without places).
  uint64_t placedEnd();
  // The last packets read by their places: a read and the next one, and
  // the frames a read decodes, often share one. A request's packets are
  // read together (fetchPlaced), as many as these hold.
  static constexpr unsigned kPlacedKept = 64;
  struct KeptPacket {
    uint64_t fileOffset = kNone;
    unsigned char bytes[kTsPacket];
  };
  // Made at the first packet kept: only sound streams read by their places
  // keep any.
  std::unique_ptr<KeptPacket[]> placedKept;
  unsigned placedNext = 0;
  // The furthest file offset a kept packet ever had (none beyond it is
  // held: a pass that goes on tells its new packets at once), and where the
  // last packet was found (the next one asked for is mostly beside it).
  uint64_t keptHigh = 0;
  mutable unsigned keptHint = 0;
  // A stream that is nearly all of a stretch of its file (sound alone)
  // has the stretch read at once (one call instead of one a run) when it
  // holds at least kWindowMinPackets of its packets.
  static constexpr unsigned kWindowBytes = 65536;
  static constexpr unsigned kWindowMinPackets = 8;
  std::unique_ptr<unsigned char[]> placedWindow;
  uint64_t windowOffset = kNone;
  uint32_t windowLength = 0;
  // The window is read when the other streams' packets in it are at most
  // one part in kDenseShare of it: every byte of a window read for a
  // sparser stream that is not its own would be read again by the pass
  // over the stream it belongs to. Sparser packets are read in runs whose
  // packets lie at most kRunGap bytes apart (a table or clock packet
  // between two of a PES), through runBuffer.
  static constexpr unsigned kDenseShare = 8;
  static constexpr unsigned kRunGap = 2 * kTsPacket;
  std::unique_ptr<unsigned char[]> runBuffer;
  // Reads, ahead of a request that will ask for them in pieces (the frames
  // a sound read decodes), the packets of the places that hold stream bytes
  // offset to offset + length.
  void prefetchPlaced(uint64_t offset, uint64_t length);
  // Test support: packets read by their places, the file reads that took
  // them, and the file bytes those reads read.
  uint64_t placedPackets = 0;
  uint64_t placedReads = 0;
  uint64_t placedBytes = 0;
  // Test support: packets decoded by the cursor, fills made, packets
  // looked at by landings and the landings made.
  uint64_t packetsRead = 0;
  uint64_t fills = 0;
  uint64_t landingPackets = 0;
  uint64_t landings = 0;

private:
  bool ensureWork(unsigned n);
  // pcmBlock, made at its first use.
  unsigned char* pcmUnit();
  // Adds the n stream bytes from stream offset at on that the cursor just
  // passed, having read the file up to file offset fileEnd, to the history.
  void keepPassed(uint64_t at, uint64_t n, uint64_t fileEnd);
  // Copies history bytes [offset, offset + n), which it holds, to dest,
  // walking the packets from the last bookmark at or before offset as the
  // cursor would, without moving it: the bytes copied, fewer where the
  // walk leaves the packet grid or the file cannot be read (the cursor
  // then goes there itself).
  unsigned copyHistory(uint64_t offset, unsigned n, unsigned char* dest);
  // Serves what the history holds of a read from offset on: the bytes
  // delivered, 0 when offset lies outside it.
  unsigned readHistory(unsigned long long offset, unsigned length, unsigned char* dest);
  void ensureCache(unsigned n);
  // Puts the cursor where a read at offset is served soonest: at the last
  // bookmark at or before it when the offset lies before the cursor, or
  // past the buffer and a bookmark beyond the cursor, or at a landing far
  // beyond both.
  void seekFor(unsigned long long offset);
  void jumpTo(Bookmark const& b);
  // Keeps a bookmark at the packet of the stream at file offset here when
  // none lies within a bookmark spacing before the cursor; drops a landing
  // that the cursor finds at another stream offset.
  void markPacket(uint64_t here) {
    // Mostly a packet near the last bookmark, before the next: nothing to
    // do, told without a call.
    if ((markAfter == kNone || streamOffset < markAfter) && nearLastMark(here)) return;
    markPacketAt(here);
  }
  void markPacketAt(uint64_t here);
  // Whether the cursor, at file offset here, is within a bookmark spacing
  // of the last bookmark before it (another would add nothing).
  bool nearLastMark(uint64_t here) const {
    return markBefore != kNone && streamOffset < markBefore + kBookmarkSpacing &&
           (here < markBeforeFile || here - markBeforeFile < kBookmarkFileSpacing);
  }
  // The bookmarks before and after the cursor's stream offset, after a jump.
  void findMarks();
  // The first PES start of the stream at or after file offset from, before
  // limit: its file offset and time; false when there is none.
  bool pesAt(uint64_t from, uint64_t limit, uint64_t& at, uint64_t& time, std::vector<unsigned char>& chunk);
  // The shared first steps of the WAV readers: header bytes and leftover.
  // Advances the request; false when it is complete.
  bool wavPrefix(unsigned char const header[44], unsigned long long& offset, unsigned& length,
                 unsigned char*& dest, unsigned& delivered);
  // Copies from pcmBlock (a unit of unitLength bytes that starts at PCM
  // offset unitStart) and keeps the rest as the leftover.
  unsigned takeUnit(uint64_t pcmOffset, uint64_t unitStart, unsigned unitLength, unsigned length,
                    unsigned char* dest);
  // The coded offset and length of raw MPEG audio frame k, walking frame
  // headers from the last one known; false past the stream's whole frames.
  bool mp2Frame(uint64_t k, uint64_t& offset, unsigned& length);
  // Reads raw frames first to last (their packets) together, ahead of a
  // read that decodes them one by one.
  void prefetchFrames(uint64_t first, uint64_t last);
  // Finds the first frame, from the stream's first 2048 bytes when the
  // table parse read no header.
  bool mp2Start();
  // The length of the frame whose header starts h (MPEG audio or AC-3, by
  // the channel's type); 0 when none starts there.
  unsigned frameHeaderLength(unsigned char const* h, unsigned n) const;
  // The first place from from on where a frame header stands whose
  // successor's header stands where its length places it (or the coded
  // stream ends there); kNone when there is none.
  uint64_t findConfirmedFrame(uint64_t from);
  // Where the header walk finds no header at the frame after the one that
  // starts at prev: resumes at the next confirmed header and places the
  // frames that the bytes between held (by the stream's mean frame
  // length) in their place, as damaged frames; false when nothing follows.
  bool resumeAfterDamage();
  // Whether raw frame f is damaged, and the first raw frame of the run of
  // whole frames that f belongs to (after the last damage before it).
  bool frameDamaged(uint64_t f) const;
  uint64_t frameRunStart(uint64_t f) const;
  void markDamaged(uint64_t first, uint64_t end);
  // A PES of a 302M stream as its places show it: where its data starts
  // in the stream delivered and where its time places it in an undamaged
  // one (the stream's first PES time and the word size give that), and
  // the same for the next PES when the places reach it.
  struct St302Pes {
    uint64_t at = 0, timed = 0;
    uint64_t nextAt = kNone, nextTimed = kNone;
  };
  // The PES whose timed place is the last at or before timed offset
  // `timed`; false when the places do not show it. frameBytes: coded bytes
  // of one sample frame.
  bool st302Pes(uint64_t timed, uint64_t frameBytes, St302Pes& pes);
  // Whether every PES start the places show in stream offsets from to to
  // lies where its time places it (no bytes were lost before it).
  bool st302InTime(uint64_t from, uint64_t to, uint64_t frameBytes);
  // Logs, the first time a stream meets damage (near coded byte at), that
  // its damaged frames are delivered as silence.
  void noteDamage(uint64_t at);
  // readAes3AsWav where the places show bytes lost before: each PES from
  // where its time places it, a PES that lost bytes as silence.
  unsigned readAes3InTime(unsigned long long offset, unsigned length, unsigned char* dest, unsigned coded,
                          unsigned pcm);
  // A decoder ready for delivered frame k: one that is, or the one that
  // gets there feeding the fewest frames; null when the frames it needs
  // are not there.
  Mp2Decoder* mp2DecoderFor(uint64_t k);
  // The decoder mp2DecoderFor takes for frame k, the frames it feeds it
  // first, and whether it starts it afresh; nothing changes.
  Mp2Decoder* mp2Pick(uint64_t k, uint64_t& feed, bool& fresh);
  // Feeds coded frames from .. to - 1 (raw indexes); false when one is not
  // there or does not decode (the decoder then starts afresh).
  bool feedMp2(Mp2Decoder& d, uint64_t from, uint64_t to);
  // Notes the place of the packet at file offset here, which delivers
  // length bytes from the cursor's stream offset (and starts a PES of that
  // time, or kNone).
  void place(uint64_t here, uint32_t length, uint64_t time) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
    placeAt(streamOffset, here, length, time);
  }
  // Serves what it can of a read from the places of the stream's packets:
  // the bytes delivered from offset on, 0 when offset lies outside them.
  unsigned readPlaced(unsigned long long offset, unsigned length, unsigned char* dest);
  // The bytes of the packet at a file offset when the window or the kept
  // packets hold them (under placesLock).
  unsigned char const* heldPacket(uint64_t fileOffset) const;
  // Reads the packets of the places from it on that hold stream bytes
  // offset to offset + length and are not held (under placesLock).
  void fetchPlaced(Places::const_iterator it, uint64_t offset, uint64_t length);
  // Whether a whole transport packet is held at or after packetOffset.
  bool wholePacketLeft() const;
  unsigned char* bufferEnd() const { return demuxBuffer.get() + demuxLength; }

  // Whether the cursor's stream offset comes from a landing rather than
  // from counting the stream's bytes from its start.
  bool cursorLanded = false;
  // Whether a landing found PES times that do not fit the stream's rate
  // (a splice, a looped file, lost packets): reads walk from then on.
  bool landingRefused = false;
  // The stream offsets of the bookmark at or before the cursor and of the
  // first one after it (kNone for none).
  uint64_t markBefore = kNone;
  uint64_t markBeforeFile = kNone;
  uint64_t markAfter = kNone;
};

// A diagnostic of the demultiplexer: written only while bit 0 of tsDebug
// is set.
bool tsParseMsg(char const* format, ...) __attribute__((format(printf, 1, 2)));
