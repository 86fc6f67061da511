// The essence lookups of constant-size picture frames in MXF: DV (IEC DV
// and the DV-based 25, 50 and 100 Mb/s formats) and DNxHD. Every frame is
// one element of the same size, so a read is a plain index question and a
// record a plain reservation; what the kinds add is the choice of the
// container and coding labels from the clip's parameters (made once, on
// first use) and the CDCI picture descriptor with its raster.
//
// The DV audio lookup serves audio tracks of DV files: the audio travels
// inside the DV frames, so it has no element of its own and reaches its
// samples through the video clip's DV lookup (its master).
#pragma once

#include "foundation/autoptr.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/gc/mxfrecords.h"

class MxfYcDescNode;

// The parts the two constant-size picture kinds share (mxfdvlookup.cc).
namespace mxfconstsize {

// The summary of a bound element: the fixed frame size (with elementSize,
// the element's own size in a frame-wrapped stream; else, or when that is
// 0, the edit-unit size), the file offset of edit unit 0, the stream's
// duration and the media file's size.
MediaOffsetSummary summaryOf(MxfMediaLookup const& lookup, MxfIndexer& indexer, bool elementSize);
// One frame's place from the index under the indexer's lock: the request's
// count and sample number, the frame's offset and size, its timecode.
// checkEnd refuses a request past both the summary's and the clip's end;
// debugText names an embedded element without item type.
bool read(MxfMediaLookup const& lookup, MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
          OpResult& result, bool checkEnd, bool checkAvailability, char const* debugText);
// Reserves the recorded frames through the indexer.
bool record(MxfMediaLookup& lookup, MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result);
// The track and, for the lookup's own clip, its element registered with
// the indexer (always constant size, indexed, the fixed frame size); the
// track's number and data definition, and a new CDCI descriptor of the
// track set with the linked track and the sample rate. Null with the
// warning in result.
MxfYcDescNode* newDescriptor(MxfMediaLookup& lookup, MxfClipDesc& clip, MxfTrackSet& set, MxfTypes::ElemId& elemId,
                             MxfTypes::ElemInfoInit::OffsetHook const* offsetHook, char const* function,
                             OpResult& result);
// The values both kinds write alike: subsampling, byte order, padding,
// levels.
void setCommonPicture(MxfClipDesc const& clip, MxfYcDescNode& desc);

}  // namespace mxfconstsize

class MxfDvVideoLookup : public MxfMediaLookup {
public:
  explicit MxfDvVideoLookup(MxfClipDesc& clip);
  MxfDvVideoLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfDvVideoLookup() override;

  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override;
  void releaseKlv() override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  // The read path; with skipAvailability the essence-availability check is
  // left out (the DV audio lookup, whose frames are being recorded).
  bool getMediaOffsetInt(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl, OpResult& result,
                         bool skipAvailability) const;

  // The container and picture coding labels, made on first use and kept.
  MxfTypes::ULPair const& getDvMap() const;
  MxfTypes::ULPair const& getDvEsCoding() const;

  // The label parameters from the clip and its track (0: none fits).
  unsigned getDvBitrate() const;
  unsigned getDvFramerate() const;
  unsigned getDvStandard() const;

private:
  mutable AutoPtr<MxfDvEsMap> esMap;
  mutable AutoPtr<MxfDvEsCoding> esCoding;
};

class MxfDnxHDLookup : public MxfMediaLookup {
public:
  explicit MxfDnxHDLookup(MxfClipDesc& clip);
  MxfDnxHDLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfDnxHDLookup() override;

  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override;
  void releaseKlv() override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  // The container and picture coding labels, made on first use and kept.
  MxfTypes::ULPair const& getDnxHDMap() const;
  MxfTypes::ULPair const& getDnxHDEsCoding() const;

  // 10 for the 10-bit compression ids (1235, 1241, 1250), else 8; 8 when
  // the track names none.
  unsigned getBitDepth() const;

private:
  mutable AutoPtr<MxfDnxHDEsMap> esMap;
  mutable AutoPtr<MxfDnxHDEsCoding> esCoding;
};

class MxfDvAudioLookup : public MxfMediaLookup {
public:
  explicit MxfDvAudioLookup(MxfClipDesc& clip);
  MxfDvAudioLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfDvAudioLookup() override;

  // The DV frame that carries the record's first sample, as the master's
  // index places it; nothing of its own is reserved.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  // The whole DV frame that carries the request's first sample, under the
  // request's sample number and count.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override;
  void releaseKlv() override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  // The DV lookup of the master clip; null without one (asked anew on every
  // call).
  MxfDvVideoLookup* getMasterLookup() const;
  // The video frame that carries the audio sample, rounded to the nearest.
  long long frameOf(long long sample) const;
};
