// The transport-stream demultiplexer: opens an MPEG-2 transport stream
// (packets of 188, 192, 204 or 208 bytes), learns its programs and their
// elementary streams from the PAT and PMT, finds where each stream must
// start so that the streams of a program begin together, and delivers each
// stream as a byte stream readable at any offset: video as its elementary
// stream (as carried: AVC keeps its three-byte start codes), audio as the
// bytes of a WAV file (MPEG audio decoded when asked to, AC-3 as SMPTE 337M
// bursts, SMPTE 302M as PCM). Audio is delivered as far as it exists: a
// read past it delivers nothing. A file that grows while it is open (still
// being written) is read on as far as it has come.
//
// TsDemux is a thin facade over TsDemuxImpl. Every demultiplexer is in the
// set of live demultiplexers (TsDemuxSet) from construction to destruction,
// so that the "tsfs" back end can resolve the address a stream path carries
// without trusting it; the destructor waits for reads in progress.
//
// Threads: open, close and the queries are meant for the owner, before the
// first and after the last stream read. readStream may run on several
// threads at once; each stream serialises its own reads.
#pragma once

#include <cstdint>

#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "foundation/debugger.h"
#include "mediatypes.h"

class TsDemuxImpl;

// Bit 0 ("parse"): the demultiplexer's diagnostics.
extern DebuggerOn tsDebug;
// How far into the file opening looks for the tables and each program's
// first I-frame, in KiB (default 32768).
extern DebuggerOn tsOpenScanKiB;
// How many packets before the end of the file the duration estimate looks
// at for each stream's last PES start (default 27306, some 5 MB).
extern DebuggerOn tsEndScanPackets;
// A read of a fixed-rate audio stream more than this many KiB of the stream
// beyond all that has been read lands near its offset by the stream's PES
// times instead of walking there (default 256).
extern DebuggerOn tsJumpKiB;
// A file not modified for this many seconds is taken as finished: the last
// picture of its video is delivered even when the file does not show its
// PES whole (whole: the PES states its length and all of it is there, or
// stuffing pads its last packet) or ended (another stream's PES starts
// after it, from a muxer seen to write each PES in one run). Default 10;
// until then a file that may still be being written holds that picture
// back until the next PES start of the stream shows its end.
extern DebuggerOn tsSettledSeconds;

class TsDemux {
public:
  static constexpr uint32_t kValidWord = 0x74737473;

  TsDemux();
  virtual ~TsDemux();
  TsDemux(TsDemux const&) = delete;
  TsDemux& operator=(TsDemux const&) = delete;

  bool isValid() const { return validity == kValidWord; }
  void setDecodeMp2(bool on);
  bool getDecodeMp2() const;

  bool open(char const* path);
  bool open(AutoRefPtr<BasicFileIO> file);
  bool isOpen() const;
  void close();

  unsigned long long getFileSize() const;
  int getProgramCount() const;
  unsigned getProgramPid(int program) const;
  int getStreamCount(int program) const;
  // The file type a stream is delivered as: 19 (WAV) for AC-3, SMPTE 302M,
  // and MPEG audio while MPEG audio is decoded; 0 for bad indexes.
  MediaFileType getStreamType(int program, int stream) const;
  unsigned getStreamPid(int program, int stream) const;
  // Up to length bytes of the stream's delivered bytes at offset; 0 for
  // bad indexes. The buffer past the count answered holds none of the
  // stream's bytes.
  unsigned readStream(int program, int stream, unsigned char* buffer, unsigned long long offset, unsigned length);
  // The playing time in 90 kHz ticks, from the start of the first program
  // to the end of the last picture (or audio frame, for a program without
  // video) found near the end of the file; 0 when unknown.
  unsigned long long getEstimatedDuration();
  // The playing time of one stream in 90 kHz ticks, from its first
  // delivered unit to the end of the last one found near the end of the
  // file by the last getEstimatedDuration; when that found none, to the
  // end of the part of the stream demultiplexed so far (fromWalk then says
  // so: it grows as the stream is read); 0 when unknown.
  unsigned long long getStreamDuration(int program, int stream, bool* fromWalk = nullptr);
  // The sample frames an audio stream delivers, to the same end as
  // getStreamDuration; 0 for video or when unknown.
  unsigned long long getStreamSamples(int program, int stream, bool* fromWalk = nullptr);
  // The file's size, asked of the file now (the owner's threads, never the
  // "tsfs" back end, which sees the new size from then on).
  unsigned long long refreshFileSize();


  TsDemuxImpl& impl() const { return *m_impl; }

private:
  uint32_t validity;
  TsDemuxImpl* m_impl;
};
