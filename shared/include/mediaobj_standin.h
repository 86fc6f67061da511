// STAND-IN for the media object framework, which is built later.
//
// Declares only what the media model's values use of it: the getters of
// clips and tracks, a lookup's summary, a movie's description, the writer
// descriptions with their initialisers, and the framework's debug bits.
// Only declarations: the library's code that uses them (clip parameters,
// sample buffers, movie description) calls the framework through them,
// and the media tests define them with test doubles
// (tests/media/standin). The framework's own headers replace this file
// when it lands; the code keeps compiling as long as the framework offers
// these members.
#pragma once

#include "foundation/debugger.h"
#include "foundation/opresult.h"
#include "mediaclipparam.h"
#include "mediamoviedesc.h"
#include "mediatypes.h"

class MediaIdRec;   // the media file record; only pointed to here

class MediaObj {
public:
  virtual ~MediaObj();
  virtual MediaMovieDesc const& getDesc() const = 0;
};

class MediaTrackDesc {
public:
  virtual ~MediaTrackDesc();
  virtual MediaDataType getType() const = 0;
  virtual unsigned getWidth() const = 0;
  virtual unsigned getHeight() const = 0;
  virtual AspectRatio getAspect() const = 0;
  virtual MediaVideoRate getVideoRate() const = 0;
  virtual unsigned long long getLength() const = 0;
};

class MediaOffsetLookup : public MediaOffsetSummary {
public:
  virtual ~MediaOffsetLookup();
  virtual MediaOffsetSummary getSummary() const { return *this; }
};

class MediaClipDesc {
public:
  virtual ~MediaClipDesc();
  virtual MediaEncodingType getEncoding() const = 0;
  virtual MediaDataType getType() const = 0;
  virtual SequenceCodingType getSequenceCoding() const = 0;
  virtual MediaVideoRate getVideoRate() const = 0;
  virtual MediaChromaSample getChroma() const = 0;
  virtual MediaVideoScanType getVscan() const = 0;
  virtual unsigned getSampleRate() const = 0;
  virtual unsigned getTicksPerSample() const = 0;
  virtual unsigned getMaxBitsPerSample() const = 0;
  virtual unsigned getBitsPerUnit() const = 0;
  virtual unsigned getChannels() const = 0;
  virtual MediaEndian getEndian() const = 0;
  virtual unsigned getBitrate() const = 0;
  // The fewest samples a read returns.
  virtual unsigned getMinSamples() const = 0;
  virtual MediaObj* getObj() const = 0;
  virtual MediaTrackDesc const* getTrack() const = 0;
  virtual MediaOffsetLookup const* getLookup() const = 0;
  // Format-specific extra parameters; false when the clip has none.
  virtual bool getExtraParam(unsigned* out, unsigned n) const;
};

// A format's writer description: its clip-parameter initialisers.
struct MediaWriterDesc {
  bool (*initVideo)(MediaClipParam& param, MediaEncodingType e, MediaVideoRate r) = nullptr;
  bool (*initAudio)(MediaClipParam& param, MediaEncodingType e, MediaVideoRate r, unsigned sampleRate,
                    unsigned bitsPerSample, unsigned channels) = nullptr;
};

class MediaObjImpl {
public:
  // Fills the writer description registered for a file type; fails when
  // none is registered.
  static OpResult lookup(MediaFileType type, MediaWriterDesc& desc, char const* style);
};

// Bit 3 "announce param id" makes MediaClipParam::getParamId log.
extern DebuggerOn mediaObjDbg;
