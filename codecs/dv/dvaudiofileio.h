// The audio of raw DV files in the audio-file layer (type 4, "dv"): a
// reader delivers one DV frame's audio per read; a writer puts PCM into the
// audio blocks of an existing DV file, frame by frame, in place. The DV
// frame parser does the DV work; this file adds probing, the frame buffer,
// the per-frame loop, the samples waiting for a whole frame and the checks
// on what can be written (48, 44.1 or 32 kHz, 16 bits, 1 to 4 channels;
// more than 4 are cut to 4).
//
// Sound goes by units: a frame, or for 720p a pair of frames, which lasts
// one frame of the DV standard (800.8 samples a frame at 59.94 Hz and
// 48 kHz): its first frame carries channels 1-4, a pair of channels in each
// of its two DIF channels, and its second channels 5-8; a 720p frame
// without its pair holds none. A read takes a whole unit. Each unit
// written takes the locked sample count of its number for the video
// standard and rate (1600, 1602, 1602, 1602, 1602 at 48 kHz on 525/60);
// samples short of a whole unit wait for the next write and are never
// written on their own. At most 4 channels are written, so the second
// frame of a pair is left as it is.
#pragma once

#include "audio/audiofileio.h"
#include "codecs/dv/dvparse.h"
#include "foundation/autoptr.h"
#include "foundation/debugger.h"

// The link anchor of the DV audio unit: the DV media object's anchor calls
// it, so a static link that keeps DV media keeps its audio reader too (the
// audio-file layer below knows no DV).
void dvAudioFile();

class DataChunk;

// Numeric, default 0: readers of read-only files deliver 48 kHz whatever
// the source packs say.
extern DebuggerOn force48khz;

class DvAudioFileIO : public AudioFileIO {
public:
  static const unsigned kProbeBytes = 4400;

  ~DvAudioFileIO() override;

  // The next unit's audio; buf must be in the format the source pack
  // describes.
  bool read(PcmAudioBuf& buf) override;
  // Queues buf's samples and writes every unit they complete.
  bool write(PcmAudioBuf& buf, bool flag) override;
  AudioStreamDesc const& getDesc() const override { return desc; }
  // The raw type, as the DV unit has always answered.
  AudioFileType getType() override { return AudioFileRaw; }
  bool seek(unsigned long long) override { return false; }
  // Only before the first frame is written, and not on a read-only file.
  bool setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned samples) override;
  // The samples of the file's whole units: the locked counts where the
  // rate has them, else units / units per second x rate, truncated; 0
  // without a file or a known standard.
  unsigned long long getNumSamples() override;
  bool getMediaOffset(AudioOffsetReq const&, AudioOffsetInfo&) const override { return false; }
  bool addSamples(AudioOffsetReq const&, AudioOffsetInfo&) const override { return false; }

  // One frame from the file's current position; false at the end or after
  // a short read.
  bool fillBuffer(DataChunk& frame);
  // The frame buffer, made on first use.
  DataChunk* getBuf();
  unsigned getDvFrameSize() const { return geom.getFrameBytes(); }
  // 48, 44.1 or 32 kHz, at least one channel, 16 bits; more than 4
  // channels become 4 in desc.
  static bool makeReasonable(AudioStreamDesc& desc);

  // The registered entry points.
  static AudioFileIO* openReader(AutoRefPtr<BasicFileIO> file, unsigned char* probe, AudioStreamDesc& desc);
  static AudioFileIO* openFileWriter(char const* path, AudioFileType type, AudioStreamDesc& desc);
  static AudioFileIO* openMemWriter(AudioFileType type, AudioStreamDesc& desc);

private:
  DvAudioFileIO(AutoRefPtr<BasicFileIO> file, DvAauxSourcePack const& pack, DvStreamGeom const& geom);
  DvAudioFileIO(AutoRefPtr<BasicFileIO> file, DvStreamGeom const& geom, AudioStreamDesc const& desc);
  // Empty pending and frame-audio buffers in the description's format.
  void makeBuffers();
  // Frames a unit of sound spans: 2 for 720p, else 1.
  unsigned framesPerUnit() const { return geom.is720p() ? 2 : 1; }
  // Whether frames whole frames follow the file's current position.
  bool hasFramesAfter(unsigned frames) const;
  // The buffer of one unit's frames (the frame buffer when a unit is one
  // frame), made on first use.
  DataChunk* getUnitBuf();

  AudioStreamDesc desc;
  DvAauxSourcePack pack;
  DvParse parser;
  AutoPtr<DataChunk> frame;
  AutoPtr<DataChunk> unit;   // a 720p pair, for reads
  PcmAudioBuf* pending = nullptr;      // owned: samples waiting for a frame
  PcmAudioBuf* frameAudio = nullptr;   // owned: lends a frame's worth of them
  DvStreamGeom geom;
};

// Link anchor of the unit: keeps its registration in a static link.
