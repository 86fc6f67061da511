// The audio of DV files: probing, reading frame by frame, and writing PCM
// into the frames of an existing file in place.
#include "codecs/dv/dvaudiofileio.h"

#include <vector>

#include "audio/pcmaudiobuf.h"
#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "streams/datachunk.h"

// Moves PCM between audio-file callers and the frames of a DV file, leaving the layout inside a
// frame to DvParse. The static open functions make the objects: a reader takes its format from the
// source pack found in the probe, a writer takes it from the caller and builds the pack to match.
// A file starts at offset 0 and moves on by whole units, and that position is the state read,
// write and setDesc depend on. Written samples pass from the caller's buffer through pending and
// frameAudio into a frame that has just been read, which then goes back to the same place.
DebuggerOn force48khz("force48khz", 0, DebuggerTypes::Init());

namespace dvaudiofileio_local {

// Two 625/50 DV25 frames and a block.
unsigned const kLongProbeBytes = 288080;

// Callers pass the description after makeReasonable, so the channel count printed may already be
// cut to 4. The rate is divided as an integer: 22050 prints as 22.
void cannotWrite(AudioStreamDesc const& d) {
  errorMsg("can't write %dkhz,%d-bit,%d-channel audio into DV.\n", d.sampleRate / 1000, d.bitsPerSample, d.channels);
}

}  // namespace dvaudiofileio_local

bool DvAudioFileIO::makeReasonable(AudioStreamDesc& d) {
  // The cut is made before the verdict, so the caller's description can change even when the
  // result is false: 6 channels at 96000 Hz come back as 4 and are refused.
  if (d.channels > 4) d.channels = 4;
  bool rate = d.sampleRate == 48000 || d.sampleRate == 44100 || d.sampleRate == 32000;
  return rate && d.channels >= 1 && d.bitsPerSample == 16;
}

// Members are built in class order, desc and parser ahead of pack and geom, so the initialisers
// use the parameters and not the members.
DvAudioFileIO::DvAudioFileIO(AutoRefPtr<BasicFileIO> file, DvAauxSourcePack const& p, DvStreamGeom const& g)
    : AudioFileIO(file), desc(DvParse::makeDesc(p)), pack(p), parser(g), geom(g) {
  makeBuffers();
}

DvAudioFileIO::DvAudioFileIO(AutoRefPtr<BasicFileIO> file, DvStreamGeom const& g, AudioStreamDesc const& d)
    : AudioFileIO(file), desc(d), parser(g), geom(g) {
  // The cast needs a geometry whose standard is set, which both writer entry points ensure.
  DvVideoStandard s = static_cast<DvVideoStandard>(g.getVideoStd());
  // The pack starts with the count of frame 0, for example 1600 at 48 kHz on 525/60.
  pack.set(s, d.sampleRate, d.channels, DvAauxSourcePack::getLockedFrameSize(s, d.sampleRate, 0),
           DvAauxSourcePack::firstBlock);
  makeBuffers();
}

DvAudioFileIO::~DvAudioFileIO() {
  // Samples that never filled a frame are dropped.
  if (pending) pending->release();
  if (frameAudio) frameAudio->release();
}

void DvAudioFileIO::makeBuffers() {
  if (pending) pending->release();
  if (frameAudio) frameAudio->release();
  // Either create may leave a null pointer; write tests for that before it uses them.
  pending = PcmAudioBuf::create(desc.sampleRate, desc.bitsPerSample, desc.channels, 0, desc.endian);
  frameAudio = PcmAudioBuf::create(desc.sampleRate, desc.bitsPerSample, desc.channels, 0, desc.endian);
  if (pending) pending->setNumSamples(0, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
}

// The chunk stays owned by this object. Its size is fixed at the first call, from the geometry.
DataChunk* DvAudioFileIO::getBuf() {
  if (!frame.get()) frame = new DataChunk(getDvFrameSize(), DataChunk::Owned);
  return frame.get();
}

bool DvAudioFileIO::fillBuffer(DataChunk& f) {
  if (!fp.get()) return false;
  // The chunk's size sets the amount, so the same call reads one frame or a 720p pair.
  int want = static_cast<int>(f.getSize());
  int got = fp->read(f.getData(), want);
  // The end of the file or an error returns quietly; a cut-off frame below gets a message. The
  // bytes of a short read have been consumed, so the position is then no longer on a frame
  // boundary.
  if (got <= 0) return false;
  if (got < want) {
    infoMsg("partial read from %s\n", fp->getPath());
    return false;
  }
  return true;
}

bool DvAudioFileIO::hasFramesAfter(unsigned frames) const {
  long long const size = fp.get() ? fp->size() : 0;
  unsigned long long const at = fp.get() ? fp->getOffset() : 0;
  unsigned long long const need = static_cast<unsigned long long>(frames) * getDvFrameSize();
  // The sign is tested before the cast, since a negative size would turn into a huge unsigned one.
  // With 120000-byte frames, a 250000-byte file has one more frame at offset 120000 and none at
  // 240000.
  return size > 0 && static_cast<unsigned long long>(size) >= at + need;
}

DataChunk* DvAudioFileIO::getUnitBuf() {
  if (framesPerUnit() == 1) return getBuf();
  if (!unit.get()) unit = new DataChunk(getDvFrameSize() * framesPerUnit(), DataChunk::Owned);
  return unit.get();
}

bool DvAudioFileIO::read(PcmAudioBuf& buf) {
  // The pack is the reference, so a reader opened under force48khz expects 48 kHz here: openReader
  // changes the pack before constructing the object.
  if (AudioStreamDesc(buf) != DvParse::makeDesc(pack)) return false;
  // A unit is read whole: a 720p pair's first frame carries channels 1-4
  // and its second channels 5-8, so the pair is one read, as a host reads
  // it; a first frame without its second holds none.
  if (!hasFramesAfter(framesPerUnit())) return false;
  DataChunk* f = getUnitBuf();
  if (!f || !fillBuffer(*f)) return false;
  return parser.extractAudio(*f, buf);
}

bool DvAudioFileIO::write(PcmAudioBuf& buf, bool) {
  if (!fp.get()) return false;
  if (AudioStreamDesc(buf) != desc) {
    errorMsg("Write: Expected %dkhz,%d-bit,%d-channel audio.\n", desc.sampleRate / 1000, desc.bitsPerSample,
             desc.channels);
    errorMsg("got %dkhz,%d-bit,%d-channel audio.\n", buf.getSampleRate() / 1000, buf.getBitsPerSample(),
             buf.getChannels());
    return false;
  }
  if (!pending || !frameAudio) return false;
  // Once appended, the samples stay queued even if a later step returns false, so passing the same
  // buffer again would queue them twice. An empty buffer skips this and goes on to the loop.
  if (buf.getNumSamples() && pending->appendFrom(buf) != buf.getNumSamples()) return false;
  DataChunk* f = getBuf();
  if (!f) return false;
  for (;;) {
    // The count differs from unit to unit, so it is asked for in each round. Zero has to end the
    // loop, because the test below could not.
    unsigned n = parser.getAudioSampleCount(desc);
    if (n == 0) return false;
    // Too few samples is a success. At 48 kHz on 525/60 a first write of 2000 fills a unit of 1600
    // and leaves 400 waiting for the 1602 of the next.
    if (pending->getNumSamples() < n) return true;
    // A 720p unit is a pair of frames: its samples go into the first, and
    // only when the second is there too.
    if (!hasFramesAfter(framesPerUnit()) || !fillBuffer(*f)) return false;
    // frameAudio borrows the front of pending's memory, so insertAudio must be finished before
    // removeSamples changes it.
    frameAudio->setBuf(pending->getBuffer(), pending->getNumSampleBytes(n));
    if (!parser.insertAudio(*f, *frameAudio)) return false;
    pending->removeSamples(n);
    // The frame goes back where it was read.
    long long size = f->getSize();
    // fillBuffer has moved the position one frame on. The size is held signed so that its negative
    // is a step back.
    fp->seek(-size, BasicIOTypes::relative);
    int wrote = fp->write(f->getData(), static_cast<int>(size));
    if (wrote < size) {
      if (wrote >= 0) infoMsg("partial write to %s\n", fp->getPath());
      return false;
    }
    // The pair's second frame stays as it is.
    if (framesPerUnit() == 2) fp->seek(size, BasicIOTypes::relative);
  }
}

bool DvAudioFileIO::setDesc(unsigned rate, unsigned bits, unsigned channels, unsigned) {
  // This description serves the check alone; desc keeps its own endian value below.
  AudioStreamDesc d(rate, bits, channels, 0, PcmAudioBuf::getProcEndian());
  if (!makeReasonable(d)) return false;
  // A position other than 0 means frames have gone by in the old format. A memory writer has no
  // file and skips this test.
  if (fp.get() && (fp->getMode() == BasicIOTypes::ro || fp->getOffset() != 0)) return false;
  // The standard is taken from the old pack before set overwrites it.
  DvVideoStandard s = pack.getVideoStd();
  pack.set(s, d.sampleRate, d.channels, DvAauxSourcePack::getLockedFrameSize(s, d.sampleRate, 0),
           DvAauxSourcePack::firstBlock);
  desc.bitsPerSample = d.bitsPerSample;
  desc.channels = d.channels;
  desc.sampleRate = d.sampleRate;
  desc.numSamples = d.sampleRate / 10;
  // Samples already queued are in the old format: they go with it.
  makeBuffers();
  return true;
}

// Works from the file's size, not its position. An 840000-byte 525/60 file at 25 Mb/s has 7
// frames, which at 48 kHz gives 8008 + 1600 + 1602 = 11210 samples.
unsigned long long DvAudioFileIO::getNumSamples() {
  if (!fp.get()) return 0;
  long long size = fp->size();
  unsigned frameBytes = getDvFrameSize();
  float fps = DvDifVideoSection::framesPerSec(pack.getVideoStd());
  if (size <= 0 || frameBytes == 0 || fps <= 0) return 0;
  // Whole units: a frame, or a 720p pair of frames (one frame of the
  // standard's sound); a frame without its pair holds none.
  unsigned long long units = static_cast<unsigned long long>(size) / frameBytes / framesPerUnit();
  // The samples the units carry as a locked recording lays them out (the
  // 1600/1602 pattern of 525/60), as reading them unit by unit gives.
  DvVideoStandard standard = pack.getVideoStd();
  if (DvAauxSourcePack::getLockedPeriod(standard, desc.sampleRate))
    return DvAauxSourcePack::getLockedSamplesBefore(standard, desc.sampleRate, units);
  return static_cast<unsigned long long>(units / fps * desc.sampleRate);
}

AudioFileIO* DvAudioFileIO::openReader(AutoRefPtr<BasicFileIO> file, unsigned char* probe, AudioStreamDesc& d) {
  if (!file.get() || !probe) return nullptr;
  // The chunk only wraps the caller's memory, which must hold kProbeBytes bytes.
  DataChunk chunk(probe, kProbeBytes, DataChunk::NotOwned);
  DvParse parser(std625, bitrateNone);
  DvStreamGeom g = parser.getStreamGeom(chunk);
  // The probe is 55 blocks, less than one sequence of 150, so a 625/50 answer or a missing
  // description calls for a longer look. A file too short for it keeps the first answer.
  if (g.getVideoStd() == std625 || !parser.getDesc().isValid()) {
    std::vector<unsigned char> more(dvaudiofileio_local::kLongProbeBytes);
    int want = static_cast<int>(more.size());
    if (file->read(0ull, more.data(), want) == want) {
      DataChunk longer(more.data(), static_cast<unsigned>(more.size()), DataChunk::NotOwned);
      g = parser.getStreamGeom(longer);
    }
  }
  DvAauxSourcePack pack;
  if (!g.isValid() || !parser.getPackData(chunk, pack) || pack.getPackCode() != packAauxSource) return nullptr;
  // This comes before makeDesc so that the description handed back and the pack agree on 48 kHz.
  if (force48khz.get() && file->getMode() == BasicIOTypes::ro) pack.setSampleRate(48000);
  d = DvParse::makeDesc(pack);
  file->seek(0, BasicIOTypes::atPoint);
  return new DvAudioFileIO(file, pack, g);
}

AudioFileIO* DvAudioFileIO::openFileWriter(char const* path, AudioFileType, AudioStreamDesc& d) {
  if (!path) return nullptr;
  AutoRefPtr<BasicFileIO> file(new FsFileIO("DvAudioFileIO", path, BasicIOTypes::rw));
  // Tested before open, as audio can only go into frames that are already there.
  if (!file->exists()) {
    errorMsg("%s does not exist.\n%s.\n", path, "DV files must preexist before writing audio into them");
    return nullptr;
  }
  if (!makeReasonable(d)) {
    dvaudiofileio_local::cannotWrite(d);
    return nullptr;
  }
  if (!file->open()) return nullptr;
  std::vector<unsigned char> head(kProbeBytes);
  int got = file->read(head.data(), static_cast<int>(kProbeBytes));
  if (got <= 0) return nullptr;
  if (got < static_cast<int>(kProbeBytes)) {
    infoMsg("partial read from %s\n", path);
    return nullptr;
  }
  DataChunk chunk(head.data(), kProbeBytes, DataChunk::NotOwned);
  DvParse parser(std625, bitrateNone);
  DvStreamGeom g = parser.getStreamGeom(chunk);
  if (!g.isValid()) return nullptr;
  DvAauxSourcePack pack;
  // Missing audio brings a warning and no refusal, since the writer makes its own pack from d.
  if (!parser.getPackData(chunk, pack) || pack.getPackCode() != packAauxSource)
    errorMsg("Warning: %s currently has no audio\n", path);
  // Back from the probe to frame 0, which setDesc also needs to accept a change.
  file->seek(0, BasicIOTypes::atPoint);
  return new DvAudioFileIO(file, g, d);
}

AudioFileIO* DvAudioFileIO::openMemWriter(AudioFileType, AudioStreamDesc& d) {
  if (!makeReasonable(d)) {
    dvaudiofileio_local::cannotWrite(d);
    return nullptr;
  }
  // With no file to probe, the geometry is fixed at 525/60 and 25 Mb/s. Without fp, write returns
  // false and getNumSamples 0, while setDesc still works.
  DvStreamGeom g(std525, bitrate25, DvDifHeaderSection::appNoInfo, false, false, aspectUnknown);
  return new DvAudioFileIO(AutoRefPtr<BasicFileIO>(), g, d);
}

namespace dvaudiofileio_local {
struct DvAudioFileInit {
  DvAudioFileInit() {
    AudioFileIO::registerFormat(AudioFileDv, DvAudioFileIO::kProbeBytes, DvAudioFileIO::openReader,
                                DvAudioFileIO::openFileWriter, DvAudioFileIO::openMemWriter);
  }
};
// Its constructor runs at start-up and registers the format before main can open a file.
DvAudioFileInit dvAudioFileInit;
}  // namespace dvaudiofileio_local

void dvAudioFile() {}
