// Sample lookups of GXF clips: a play request becomes the field of the
// material that holds it, the stream finds the media packet of that field
// (its index first, then the file), and the packet's essence becomes the
// sample's chunks, with coding type and timecode.
//
// GxfVideoLookup: one sample per frame. GxfAudioLookup: one 48 kHz sample,
// 32768 samples per packet, so a request may span two packets and places
// no more than those two hold.
// GxfAncLookup: the ancillary data of one frame, field chunks of fixed size
// after 52 bytes at the start of each packet's essence. Any other track
// gets the base GxfMediaLookup, whose lookups fail.
//
// The lookups read only; every lookup runs under the stream's lock.
#pragma once

#include <cstdint>

#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "gxf/reader/gxfstream.h"
#include "mediaclipdesc.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"
#include "mediatimecode.h"

// What a lookup needs to know of the clip it serves.
class GxfLookupClip {
public:
  virtual ~GxfLookupClip() = default;
  virtual MediaClipDesc& getClipDesc() = 0;
  virtual MediaClipDesc const& getClipDesc() const = 0;
  // The stream of the clip's movie; lookups take its lock.
  virtual GxfTypes::GxfStream& getLookupStream() const = 0;
  virtual unsigned getGxfTrackNum() const = 0;
  virtual unsigned getTrackIndex() const = 0;
  // The clip's first field in the material.
  virtual unsigned getFieldIn() const = 0;
  // Fields per ancillary packet and bytes per ancillary field.
  virtual unsigned getAncDataFields() const = 0;
  virtual unsigned getAncFieldSize() const = 0;
  // The movie's video frame rate.
  virtual FixedPoint<16u> getRealVideoRate() const = 0;
};

// The "GxfMedia" error subsystem: the media framework's codes and texts.
OpSubsystem gxfMediaSubsystem();
OpResult gxfMediaNote(OpResult::Type type, int code, OpCodeLocation const& where, char const* text = nullptr);

class GxfMediaLookup : public MediaOffsetLookup {
public:
  // Reports a sample whose two chunks overlap each other. The check is one
  // request's own: a lookup serves many readers and threads in any order,
  // so nothing of an earlier request is kept to compare with.
  struct OffsetDetail {
    void add(MediaSampleDesc const& desc, unsigned field) const;
    uint32_t trackIndex = 0;
    uint32_t clipIndex = 0;
  };

  explicit GxfMediaLookup(GxfLookupClip& clip);
  ~GxfMediaLookup() override;

  MediaClipDesc* getClip() override { return &clip_.getClipDesc(); }
  MediaClipDesc const* getClip() const override { return &clip_.getClipDesc(); }
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  // The base serves nothing: an internal error.
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& res) const override;
  OpResult adviseLookAhead(MediaPlayReq const& req, bool flag, vendrix_obAllocationId_t allocation) override;
  bool addSamples(MediaRecordReq const& req, MediaSampleDesc& desc, OpResult& res) override;
  OpResult update(MediaOffsetSummary const& summary) override;
  MediaOffsetSummary getSummary() const override;

  // Notes the track and clip indexes for the continuity check.
  virtual OpResult init(GxfTypes::DecodeStream);
  OpResult init(GxfTypes::EncodeStream);

  GxfLookupClip& getLookupClip() const { return clip_; }
  FixedPoint<16u> getVideoFrameRate() const;
  unsigned getTimecodeHz() const;
  static MediaTimecode getMediaTc(GxfTypes::PerFrameTimecode const& tc, unsigned hz);

protected:
  // The packet of the clip's track holding field; false (the stream's
  // result in res) when none is usable.
  bool findEntry(MediaPlayReq const& req, unsigned field, GxfTypes::IndexEntry& entry, OpResult& res) const;
  // The failure tail shared by the kinds: a reason when the search gave
  // none, an end-of-file warning made out of range, the path in front.
  bool failLookup(OpResult& res, GxfTypes::IndexEntry const& entry, unsigned field, bool clearEof = true) const;
  char const* path() const;
  unsigned fieldsPerPacket() const;

  GxfLookupClip& clip_;
  MediaOffsetSummary summary_;
  mutable FixedPoint<16u> videoRate_;
  mutable uint32_t tcHz_ = 0;
  OffsetDetail detail_;
};

class GxfVideoLookup : public GxfMediaLookup {
public:
  explicit GxfVideoLookup(GxfLookupClip& clip) : GxfMediaLookup(clip) {}
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& res) const override;
};

class GxfAudioLookup : public GxfMediaLookup {
public:
  static constexpr unsigned kSamplesPerPacket = 32768;
  static constexpr unsigned kSampleRate = 48000;
  explicit GxfAudioLookup(GxfLookupClip& clip) : GxfMediaLookup(clip) {}
  // At most what two packets hold from the sample on: the count placed is
  // the descriptor's sample count, which may be below the count asked.
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& res) const override;

private:
  // The packet numbered p of the track, checked by its own first field.
  bool findAudioPacket(MediaPlayReq const& req, unsigned long long p, GxfTypes::IndexEntry& entry, unsigned& field,
                       OpResult& res) const;
};

class GxfAncLookup : public GxfMediaLookup {
public:
  // Bytes at the start of a packet's essence before its first field chunk.
  static constexpr unsigned kAncSkip = 52;
  explicit GxfAncLookup(GxfLookupClip& clip) : GxfMediaLookup(clip) {}
  OpResult init(GxfTypes::DecodeStream) override;
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& res) const override;
  bool fieldsShifted() const { return shifted_; }

private:
  // Reads the first field chunk once: a chunk numbered 2 in the first slot
  // means every frame starts one slot earlier.
  void probe(unsigned long long pos) const;

  mutable bool probed_ = false;
  mutable bool shifted_ = false;
};
