// The clip of an MXF track as the media object makes and serves it: the
// lookups' clip (mxf/lookups/mxfclipdesc.h) with its construction from a
// descriptor or from another movie's clip, its lengths, precharge in
// samples and durations, its writing and the framework operations. Its
// code is beside this header: construction and the reader's services in
// mxfclipdesc.cc, the descriptor mappings in mxfpictmap.cc and
// mxfsoundmap.cc, lengths in mxfcliplength.cc, writing in mxfclipwrite.cc,
// mxfcreateklv.cc and mxfheaderupdate.cc, placement through a newer
// reading in mxffollow.cc. getNativeObj() and getNativeTrack() are
// defined with the object, in mxfmediafile.h.
#pragma once

#include "mediarecords.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/lookups/mxfclipdesc.h"
#include "mxf/lookups/mxflookuphost.h"

class MxfDataDescNode;
class MxfFileDescNode;
class MxfMediaObj;
class MxfPictDescNode;
class MxfSoundDescNode;
class MxfSourceClipNode;
class MxfTrackDesc;
class MxfYcDescNode;

class MxfMediaClip : public MxfClipDesc {
public:
  // A clip of the track with the parameters given, without a lookup: the
  // caller gives it one with setLookup (a factory of MxfMediaLookup, or a
  // kind's constructor).
  MxfMediaClip(MxfTrackDesc& track, MediaClipParam const& param);
  // The reader clips of a source clip of the material package: picture,
  // sound and data descriptors. isValid() tells whether the clip can be
  // kept; result carries what refused it.
  MxfMediaClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfPictDescNode& desc, OpResult& result);
  MxfMediaClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfSoundDescNode& desc,
               OpResult& result);
  MxfMediaClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfDataDescNode& desc, OpResult& result);
  // The clip a data descriptor gets: a 436M clip for the VBI and ANC
  // containers, else the data clip (which refuses them). Null when none.
  static MxfMediaClip* createMxfClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                         MxfDataDescNode& desc, OpResult& result);
  // The writer clips: one that receives the samples of a clip of another
  // movie, and one made from a style, data type and encoding (436M data).
  MxfMediaClip(unsigned index, MxfTrackDesc& track, MediaClipDesc const& src, MediaContainment containment,
               OpResult& result);
  MxfMediaClip(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
               MediaEncodingType encoding, MediaContainment containment, OpResult& result);
  // The factory of the track's createClip from a clip of another movie.
  static MxfMediaClip* createMxfClipDesc(unsigned index, MxfTrackDesc& track, MediaClipDesc const& src,
                                         MediaContainment containment, OpResult& result);
  // The writer description's parameter fillers.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bitsPerSample, unsigned channels);
  ~MxfMediaClip() override;
  // The media object's clip that a clip handed back by the lookups is:
  // every MXF clip is one (the lookups' part is abstract, and this class
  // alone completes it).
  static MxfMediaClip* of(MxfClipDesc* clip) { return static_cast<MxfMediaClip*>(clip); }
  static MxfMediaClip const* of(MxfClipDesc const* clip) { return static_cast<MxfMediaClip const*>(clip); }

  // ---- Writing ----
  OpResult updateParam();
  void adviseCapacity(unsigned long long samples) override;
  bool markModified(bool modified);
  void setRecordingExternalMxf(bool on) const;
  void flushExternalMxf(bool block);
  void closeExternalMxf(MediaAgent agent) const;
  OpResult createKlv(MxfTrackSet& set);
  OpResult createComplete();
  void releaseKlv();
  OpResult generateKlv(bool forceHeaderWrite);

  // ---- Framework operations ----
  // AES3 sound takes the channels in use and their sample width from the
  // extra parameters (getExtraParam).
  OpResult setParam(MediaClipParam const& param) override;
  // AES3 sound: the channels in use and the bits of each sample that carry
  // audio, as the essence declares them (see setAes3Declared); false when
  // it declares none.
  bool getExtraParam(unsigned* values, unsigned count) const override;
  // Only while morphing. Edits beyond the count asked for are dropped (the
  // length becomes that of the edits kept); new ones are empty ranges at
  // 0.
  void setNumEdits(unsigned count) override;
  unsigned indexOf() const override;
  SequenceCodingType getSequenceCoding() const override;
  bool updateDecodedLength(unsigned long long length) override;
  // Samples of a recording that another process writes are placed by the
  // newest reading of the file once there is one.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  bool getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  // True when the newest reading answered (placed: its answer).
  bool placeThroughLatest(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result, bool offsets,
                          bool& placed) const;
  // Recording: the package durations follow every batch and the rollout.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult beginRollout() override;
  void close() const override;

  // ---- The movie and the track ----
  // As the media object's own code sees them (defined with the object, in
  // mxfmediafile.h).
  inline MxfMediaObj& getNativeObj();
  inline MxfMediaObj const& getNativeObj() const;
  inline MxfTrackDesc& getNativeTrack();
  inline MxfTrackDesc const& getNativeTrack() const;
  // D-10 sound: every sample of the AES3 element holds eight 32-bit slots
  // (the clip's channels and bits per unit), of which the essence declares
  // how many are in use and how many bits of each carry audio. A count
  // outside 1 to 8 or a width outside 1 to 24 declares nothing (0, 0).
  void setAes3Declared(unsigned channels, unsigned bits);
  unsigned getAes3Channels() const { return aes3Channels_; }
  unsigned getAes3Bits() const { return aes3Bits_; }
  unsigned long long getDecodedLength() const { return decodedLength_; }

  // ---- Reading ----
  bool isValid() const { return valid_; }
  OpResult initLookup();
  unsigned long long getIndexDuration() const;
  bool isVbe() const;
  static MediaChromaSample getChromaFromKlv(MxfYcDescNode const* yc);
  GenericUmid getSrcPkgUmid() const;
  MxfFormatStyle getMxfStyle() const;
  void close(MediaAgent agent);
  // The DV partner: the clip of the same essence and position in another
  // track of the other type.
  MxfClipDesc* findPair() const override;

  // ---- Lengths, precharge and duration ----
  long long getMxfClipLength() const;
  virtual bool getFinalMxfClipLength(unsigned long long& length) const;
  unsigned long long calcMxfDuration() const;
  unsigned long long getMxfPrechargeSamples() const;
  unsigned long long calcMxfPrechargeSamples() const;
  void invalidateCachedPrecharge() const;
  unsigned long long getMxfStartPos() const;
  bool assemblyDone();
  virtual OpResult acceptPrecharge();

protected:
  // The steps every reader constructor shares: the lookup from the
  // factory, the containment and the decode sample rate.
  void initReader(MxfFileDescNode& desc, MxfSourceClipNode& clip);
  MediaContainment recalcContainment() const;
  void initMediaId();
  void setDecodeSampleRate();
  void setValid(bool v) { valid_ = v; }
  // The picture and sound readers' own steps, after the shared ones: the
  // descriptor's items, with its picture or sound coding label as the
  // dictionary knows it, become the clip's parameters; valid only at the end.
  void mapPictDesc(MxfPictDescNode& desc, MxfTypes::KnownLabel coding, OpResult& result);
  void mapSoundDesc(MxfSoundDescNode& desc, MxfTypes::KnownLabel coding, OpResult& result);

private:
  unsigned long long decodedLength_ = 0;
  unsigned aes3Channels_ = 0, aes3Bits_ = 0;
  // On read, the length a closed partition states (with the precharge),
  // taken at assembly; all ones when none does.
  unsigned long long statedLength_ = ~0ull;
  bool valid_ = true;
  unsigned index_ = 0;
  mutable unsigned long long cachedPrechargeSamples_ = ~0ull;
};
