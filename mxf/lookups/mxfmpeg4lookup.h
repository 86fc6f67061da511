// The essence lookup of MPEG-4 visual pictures (VOPs) in a generic
// container. It works like the MPEG-2 video lookup (the same GOP counters,
// index flags and read/record shape), with these differences: on read a
// picture's anchor is the nearest earlier I- or P-VOP, found by walking the
// index back; on record every VOP's anchor is the anchor VOP stored before
// it, so both sides agree. Long-GOP VOPs are marked reordered in the index
// whatever the descriptor, their display order taken from their types; a
// stream starts at an I-VOP, and the headers a source kept apart (a movie's
// decoder configuration) go ahead of every I-VOP. By default (debug
// variable mogXdcamProxy, 1) a
// new file gets the proxy form of descriptor: a plain CDCI descriptor with a
// fixed MPEG-4 picture coding label.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/autoptr.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxfmpeglookup.h"

class BitChunkParser;
class MxfMpegDescNode;
class MxfYcDescNode;

namespace Mpeg4Parse {
struct GroupOfVop;
struct VisualObjectSequence;
}  // namespace Mpeg4Parse

class MxfMpeg4VideoLookup : public MxfMediaLookup {
public:
  explicit MxfMpeg4VideoLookup(MxfClipDesc& clip);
  MxfMpeg4VideoLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfMpeg4VideoLookup() override;

  // The number of level-and-profile properties in the list.
  int setParams(MediaPropertyList const& properties) override;
  unsigned getFixedSize() const override { return 0; }
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult updateKlv(MxfClipDesc& clip) const override;
  OpResult createComplete() override;
  bool isVbe() const override { return true; }
  OpResult updateParam() const override;
  // The track's MPEG-4 visual headers ahead of each I-VOP that addSamples
  // sized with them.
  bool takeLeadingBytes(MediaSampleInMovie const& sample, std::vector<unsigned char>& bytes) override;
  void takeStreamHeaders(std::vector<unsigned char> bytes) override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  // The scan's parser: the coding type of the element's first VOP as
  // index flags; nothing for S-VOPs and unreadable elements.
  MxfTypes::ParsedValues parseFrame(MxfTypes::ElemParse& parse);
  void resetCodingType(SequenceCodingType coding, MxfYcDescNode* desc) const;
  void resetCodingType(MxfYcDescNode* desc) const;
  void setMaxB(unsigned n) const;
  void setMaxGov(unsigned n) const;
  void setConstantGov(bool b) const;
  void setConstantB(bool b) const;
  MxfMpegDescNode* getMpegDesc() const;
  MxfMpeg4VideoLookup* nonConst() const { return const_cast<MxfMpeg4VideoLookup*>(this); }

protected:
  // The two halves of addSamples around the reservation: the indexer
  // request of a recorded VOP, and what its coding type teaches about the
  // group structure, answering how far back its anchor VOP lies.
  SizeAndOffReq reserveRequest(MediaRecordReq const& request) const;
  unsigned learnGov(SampleCodingType type);

private:
  CountPattern gopCount;
  CountPattern bRunCount;
  CountPattern pCount;
  bool constantGov = false;
  BridgeAnchor<MxfMpeg4VideoLookup, MxfTypes::ElemParse&, MxfTypes::ParsedValues> parseAnchor;
  AutoPtr<BitChunkParser> bitParser;
  AutoPtr<Mpeg4Parse::VisualObjectSequence> vos;
  AutoPtr<Mpeg4Parse::GroupOfVop> gov;
  // The headers (visual object sequence to video object layer) that the
  // source kept apart from its pictures; empty when the pictures carry
  // their own. Set before the first record.
  std::vector<unsigned char> headers;
  // A VOP has been recorded: the first must be an I-VOP.
  bool recorded = false;
  // The samples sized with the headers and not yet written; writes may
  // come from another thread than the records.
  std::mutex headedLock;
  std::set<unsigned long long> headed;
};
