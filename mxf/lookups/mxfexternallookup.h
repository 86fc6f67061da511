// The lookup of an MXF clip whose essence lives in another MXF file: a
// wrapper whose descriptor names the essence file through a locator (read),
// or an AS-02 wrapper whose essence is written into a separate file
// (write). It forwards nearly everything to the lookup of the target clip in
// the other file, holding the other media object for each call, and drives
// that object's recording state, flush and close.
#pragma once

#include "media/proxymedia.h"
#include "mxf/lookups/mxflookup.h"

class MxfExternalLookup : public MxfMediaLookup {
public:
  // The clip and the target clip. The lookup takes over one reference on
  // claimed (null: none) and, with asWriter, one writer registration on it,
  // and gives both back when it goes: the factories hand over what they
  // took on the external file's media object.
  MxfExternalLookup(MxfClipDesc& clip, MediaClipDesc& target, MediaObj* claimed = nullptr, bool asWriter = false);
  ~MxfExternalLookup() override;

  // ---- The target, without a hold of its own ----
  // Null when there is none or it is not of the MXF kind.
  MxfMediaLookup* getTargetLookup() const;
  MxfLookupTrack* getTargetTrack() const;
  MxfClipDesc* getTargetClip() const;
  // A hold on the target object when it is an MXF media object, else empty.
  MediaObj::ScopeHold getTargetObj() const;
  ProxyMediaLookup const& getProxy() const { return proxy; }

  // ---- Forwarded under a hold on the target object ----
  MxfTypes::Rational getPreferredRate() const override;
  MediaOffsetSummary getSummary() const override;
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  unsigned long long getIndexDuration() const override;
  GenericUmid getSrcPkgUmid() const override;
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  void notifyWrite(MediaSampleInMovie const& sample) override;
  AvciBufHandler* getAvciBufHandler() override;

  // ---- Its own ----
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override;
  void releaseKlv() override;
  OpResult updateParam() const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  void setRecordingExternalMxf(bool on) const override;
  void flushExternalMxf(bool block) override;
  void closeExternalMxf(MediaAgent agent) const override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

private:
  ProxyMediaLookup proxy;
  MediaObj* claimed;
  bool claimedAsWriter;
};
