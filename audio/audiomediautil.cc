// What the audio media objects share.
#include "audio/audiomediautil.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bufferio/fsfileio.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"

namespace AudioMediaUtil {

// Bits are rounded up to whole bytes per channel before the channels are multiplied in, so 20 bits
// in stereo make frames of 3 * 2 = 6 bytes. The defaults of 16 bits, 2 channels and 48000 Hz give
// 4 bytes and a bit rate of 4 * 48000 * 8 = 1536000.
void initAudio(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate videoRate, unsigned sampleRate,
               unsigned bits, unsigned channels, MediaEndian endian) {
  p.encoding = encoding;
  p.videoRate = videoRate;
  p.dataType = dataTypeAudio;
  p.width = 0;
  p.height = 0;
  p.maxBitsPerSample = bits ? bits : 16;
  p.bitsPerUnit = p.maxBitsPerSample;
  p.channels = channels ? channels : 2;
  p.endian = endian;
  p.sampleRate = sampleRate ? sampleRate : 48000;
  p.ticksPerSample = 1;
  unsigned frameBytes = (p.maxBitsPerSample + 7) / 8 * p.channels;
  p.offsetSummary.set(frameBytes, 0, 0, 0);
  p.bitrate = frameBytes * p.sampleRate * 8;
}

bool checkPcmParam(MediaClipParam const& p, MediaEndian endian) {
  return p.dataType == dataTypeAudio && p.maxBitsPerSample >= 1 && p.maxBitsPerSample <= 32 && p.channels != 0 &&
         p.endian == endian && p.sampleRate >= 8000 && p.sampleRate <= 96000 && p.ticksPerSample == 1;
}

// A missing or empty path drops out together with its space. snprintf cuts the text at the
// buffer's size, so a very long path costs the end of the sentence but never writes past it.
std::string refusedLayout(char const* path, MediaClipParam const& p, MediaFileType wrapper) {
  char text[1400];
  std::snprintf(text, sizeof text,
                "%s%strack 0: %s sound of %u bits, %u channel(s) at %u Hz (%s-endian) is not written into a %s file: "
                "it takes PCM of 1 to 32 bits at 8000 to 96000 Hz, in its own byte order",
                path && *path ? path : "", path && *path ? " " : "", MediaNames::get(p.encoding), p.maxBitsPerSample, p.channels, p.sampleRate,
                p.endian == endianBig ? "big" : "little", MediaNames::get(wrapper));
  return text;
}

bool fillSilence(MediaSampleBuf& buf, FixedPoint<16u> count, unsigned ticksPerSample, unsigned frameBytes,
                 unsigned char fill) {
  // The division below needs a tick count other than 0, and a negative count has to go before it
  // is read as unsigned.
  if (ticksPerSample == 0 || count < FixedPoint<16u>()) return false;
  unsigned long long frames = count.uint64Value() / ticksPerSample;
  if (frames == 0) return false;
  // The product is formed in 64 bits so that a size beyond what resize can take in its unsigned
  // argument is refused instead of wrapping to a small buffer. With 2002 ticks at 1001 per sample
  // and 4-byte frames it is 2 * 4 = 8.
  unsigned long long bytes = frames * frameBytes;
  if (bytes > 0xFFFFFFFFull || !buf.resize(static_cast<unsigned>(bytes))) return false;
  if (bytes) memset(buf.getMem(), fill, static_cast<size_t>(bytes));
  return true;
}

void discardUncached(MediaObj* obj) {
  if (!obj) return;
  // The second reference is given up only when the first release reports one left; otherwise the
  // object may be gone already and must not be touched.
  if (obj->release() > 0) obj->release();
}

MediaClipParam audioTrackParam() {
  MediaClipParam p;
  p.dataType = dataTypeAudio;
  return p;
}

FixedPoint<16u> maxLength(unsigned rate) { return FixedPoint<16u>(0xFFFFFFFFu) / (rate ? rate : 1); }

OpResult Notes::note(OpResult::Type type, int code, char const* function, unsigned line, char const* text) const {
  return OpResult(type, code, subsystem, OpCodeLocation(file, function, line), text);
}

}  // namespace AudioMediaUtil

// The notes are kept by reference, so they must outlive the object. audioFile is set in the
// initializer list because audioFp() in the body reads it.
PcmAudioMediaObj::PcmAudioMediaObj(AudioFileIO* audio, AudioMediaUtil::Notes const& notes, MediaFileType type,
                                   unsigned rate, bool writable, MediaEncodingType encoding)
    : MediaObj(audio ? audio->getVersion() : 0, cacheRef),
      desc(*this, type, rate, writable, encoding, videoRateUnknown, 0),
      audioFile(audio),
      notes(notes) {
  AutoRefPtr<BasicFileIO> file = audioFp();
  if (file.get()) allocMediaId(file);
}

PcmAudioMediaObj::~PcmAudioMediaObj() {
  if (audioFile) audioFile->release();
  // With the pointer cleared, getFp() reports no audio file to whatever the track's destruction
  // still runs.
  audioFile = nullptr;
  delete track;
}

AutoRefPtr<BasicFileIO> PcmAudioMediaObj::audioFp() const {
  return audioFile ? audioFile->getFp() : AutoRefPtr<BasicFileIO>();
}

void PcmAudioMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  types.clear();
  if (type != dataTypeVideo) types.push_back(getType());
}

MediaOffsetSummary PcmAudioMediaObj::getOffsetData() const {
  MediaOffsetSummary s;
  if (!audioFile) return s;
  AudioOffsetInfo info;
  // Asks for the place of one frame, number 0; its offset becomes the base in the summary. With a
  // base of 44 and 4-byte frames, frame 10 would lie at 84.
  audioFile->getMediaOffset(AudioOffsetReq(0, 1), info);
  // The samples end where the last one the file holds ends: a new file's
  // first write starts at its samples' base, not at the file's start (an
  // end of 0 had the first write of a wide sample take the header's bytes
  // for samples of its own).
  s.set(audioFile->getDesc().getNumSampleBytes(1u), info.offset, audioFile->getNumSamples());
  return s;
}

MediaTrackDesc* PcmAudioMediaObj::createTrack(MediaClipParam const& p, OpResult& result) {
  // The track object exists beforehand; trackCount alone decides whether callers see it. It is
  // raised only after both steps succeed, so a refused layout leaves the way open for another
  // attempt with other parameters.
  if (p.dataType == dataTypeAudio && trackCount == 0 && track && takesTrack()) {
    OpResult r = track->setParam(p);
    // The track's parameters do not reach the clip by themselves.
    if (r && !clipReady()) track->createClip(p, r);
    if (r) {
      trackCount = 1;
      result = OpResult();
      return track;
    }
    // The layout the file does not take is the reason.
    result = r;
    return nullptr;
  }
  char const* const wrapper = MediaNames::get(getType());
  char const* const path = getPath(nullptr);
  char text[1400];
  int const at = path && *path ? std::snprintf(text, sizeof text, "%s: ", path) : 0;
  // snprintf returns the length the full prefix would need, even when it was cut. A prefix of 1200
  // or more is therefore overwritten by the reason, while a shorter one leaves at least 201 bytes
  // for it and room cannot wrap.
  char* const why = text + (at > 0 && at < 1200 ? at : 0);
  size_t const room = sizeof text - static_cast<size_t>(why - text);
  if (!getDesc().writable) {
    std::snprintf(why, room, "the %s file was opened for reading: it takes no track", wrapper);
    result = notes.warning(MediaCoreOpSubsystem::fileNotWritable, "createTrack", __LINE__, text);
    return nullptr;
  }
  if (p.dataType != dataTypeAudio)
    std::snprintf(why, room, "a %s file holds sound only: a track of %s is not written into it", wrapper,
                  MediaNames::get(p.dataType));
  else if (trackCount != 0 || !track)
    std::snprintf(why, room, "a %s file holds one sound track: a second one is not written into it", wrapper);
  else
    std::snprintf(why, room, "this %s file takes no track now (it holds sound already)", wrapper);
  result = notes.warning(MediaCoreOpSubsystem::operationUnsupported, "createTrack", __LINE__, text);
  return nullptr;
}

AudioFileIO* PcmAudioMediaObj::openAudioReader(AutoRefPtr<BasicFileIO> file, AudioStreamDesc& d, AudioFileType type,
                                               AudioMediaUtil::Notes const& notes, OpResult& result) {
  AudioFileIO* audio = file.get() ? AudioFileIO::openReader(file->getPath(), d, type) : nullptr;
  if (!audio) {
    // A file of the format that its reader refused says why, with its path.
    char const* why = file.get() ? AudioFileIO::lastRefusal() : "";
    if (*why) {
      std::string const text = std::string(file->getPath() ? file->getPath() : "") + ": " + why;
      result = notes.warning(MediaCoreOpSubsystem::operationUnsupported, "openReader", __LINE__, text.c_str());
    } else {
      result = notes.warning(MediaCoreOpSubsystem::unknownError, "openReader", __LINE__);
    }
    return nullptr;
  }
  // The reader was opened by path; from here on it works on the caller's file object.
  audio->setFp(file);
  return audio;
}

AudioFileIO* PcmAudioMediaObj::openAudioWriter(char const* path, AudioFileType type, bool inMemory,
                                               AudioMediaUtil::Notes const& notes, char const* function,
                                               OpResult& result) {
  // Only a starting format: applyParam of the clip later sets the rate, bits and channels of the
  // real one.
  AudioStreamDesc d(48000, 16, 2, 0, PcmAudioBuf::getProcEndian());
  // A writer never replaces a file: a refusal says so (the audio file layer
  // gives no reason), taken before the attempt, which may leave a file of
  // its own behind.
  bool existed = !inMemory && path && FsFileIO::exists(path);
  AudioFileIO* audio = inMemory ? AudioFileIO::openMemWriter(d, type)
                       : path   ? AudioFileIO::openFileWriter(path, d, type)
                                : nullptr;
  if (audio) {
    result = OpResult();
    return audio;
  }
  // Only a named file can have been refused for its path; a memory writer or a null path gets the
  // general error.
  result = path && !inMemory
               ? MediaWriterFile::refusal(notes.subsystem, OpCodeLocation(notes.file, function, __LINE__), path, existed)
               : notes.warning(MediaCoreOpSubsystem::unknownError, function, __LINE__);
  return nullptr;
}
