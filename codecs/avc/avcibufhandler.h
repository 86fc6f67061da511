// Adds or strips the 512-byte SPS/PPS block of AVC-Intra frames on their way
// to a file.
//
// An AVC-Intra frame may carry, right after its 6-byte access unit
// delimiter, a 512-byte block holding the SPS and PPS. Raw AVC files and
// movies that refer to their essence keep it in the first frame only (or in
// every frame, writing style AddSpsPps); essence embedded in MXF or
// QuickTime carries it in no frame (or in every one). One handler serves one
// track; it takes the blocks from AvciDataLibrary.
//
// Essence need not use the standard parameter sets of its frame size: an
// encoder may write its own (other scaling lists, other timing). A reader's
// handler keeps the block the essence came with; a writer that takes a
// block other than the standard one from its source writes it in every
// frame, so that a copy decodes as its source does.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/opresult.h"
#include "mediaagent.h"
#include "mediarecords.h"
#include "mediatypes.h"
#include "streams/obuf.h"

class MediaClipDesc;

class AvciBufHandler {
public:
  enum AvciStyle : uint32_t {
    StyleRawFile = 0,    // raw AVC file
    StyleByRef = 1,      // MXF or QuickTime essence of a movie with reference containment
    StyleEmbedded = 2,   // MXF or QuickTime essence of any other containment
  };
  enum WritingStyle : uint32_t {
    StripSpsPps = 0,   // only the first sample of styles 0 and 1 carries the block
    AddSpsPps = 1,     // every sample carries it
  };

  AvciBufHandler(AvciStyle style, MediaVideoScanType scan) : style(style), scan(scan) {}

  AvciStyle getAvciStyle() const { return style; }
  WritingStyle getWritingStyle() const { return writing; }
  void setWritingStyle(WritingStyle w) { writing = w; }
  // The scan type picks the stored block (1 interlaced, 2 progressive).
  void setVscan(MediaVideoScanType s) { scan = s; }

  // The parameter sets that came with the essence: the 512-byte block of its
  // frames and whether it is the standard block of their size and scan.
  // Null: no block is known.
  void setEssenceBlock(unsigned char const* block, bool standard);
  unsigned char const* getEssenceBlock() const { return hasEssenceBlock ? essenceBlock.data() : nullptr; }
  bool isEssenceBlockStandard() const { return essenceStandard; }
  // Takes the block a reader's handler found: one other than the standard
  // block is kept, in every frame written (writing style AddSpsPps), and a
  // frame that comes without a block gets it rather than the library's.
  void keepEssenceBlock(AvciBufHandler const& reader);

  // Whether size is an AVC-Intra frame size with the block; without it.
  static bool sampleHasSPS_PPS(unsigned size);
  static bool sampleHasNoSPS_PPS(unsigned size) { return sampleHasSPS_PPS(size + 512); }
  // Whether one of the first two frames of an AVC source clip is of an
  // AVC-Intra class size (with or without the block; the first frame of a
  // stream may carry more), or it has none to measure. Intra AVC of another
  // encoder has frames of any size, which the AVC-Intra layout cannot store:
  // a writer takes such a clip as ordinary AVC.
  static bool clipHasAvcIntraSizes(MediaClipDesc const& src);

  // The size the frame will have once written; a size that is no AVC-Intra
  // frame size, with or without the block, is a warning ("operation
  // unsupported" of "MediaCore") and stays.
  OpResult adjustSampleSize(unsigned& size, unsigned long long sample) const;

  // Prepares a frame held in memory: out becomes in with the sizes (and,
  // for a first frame that must carry the block, the chunk offset 0) of the
  // frame as written, outBuf its bytes. False, logged, when the block or
  // the delimiter cannot be had or the frame does not match its sizes.
  bool vsPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, MediaIoBuf const& inBuf,
                      MediaIoBuf& outBuf) const;
  // The same for a frame in a platform buffer, edited in place: the block
  // is spliced in or cut out without copying the frame.
  bool vaPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, vendrix_OBUF* buf) const;

private:
  enum Action { keepFrame, addBlock, removeBlock, replaceDelimiter };

  // Sets out's sizes and offset for a frame of bufSize bytes; what must be
  // done to its bytes.
  Action plan(MediaSampleInMovie& out, unsigned bufSize) const;
  // Whether the sample keeps (or gets) the block under writing style 0.
  bool firstCarriesBlock(unsigned long long sample) const;
  void synthesizeFailed(unsigned size) const;
  // The essence's own block when it is kept, else null (the library's).
  unsigned char const* keptBlock() const {
    return hasEssenceBlock && !essenceStandard ? essenceBlock.data() : nullptr;
  }

  AvciStyle style;
  MediaVideoScanType scan;
  WritingStyle writing = StripSpsPps;
  std::array<unsigned char, 512> essenceBlock{};
  bool hasEssenceBlock = false;
  bool essenceStandard = false;
};
