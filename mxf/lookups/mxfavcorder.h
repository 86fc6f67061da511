// The display order of long-GOP AVC in MXF, worked out from the picture
// order counts (POC) of the slice headers.
//
// An MXF index gives each stored frame a temporal offset, from which the
// lookups learn where each frame is shown. Writers that do not parse AVC
// (ffmpeg among them) write 0 for every frame, which is wrong wherever B
// pictures are reordered. MxfAvcDisplayOrder then reads the parameter sets
// and the first slice header of each frame and ranks the frames by their
// picture order count, one block of stored frames at a time: a block is
// worked out when one of its frames is first asked for, from a bounded run
// of frames around it, and kept. A block whose index carries temporal
// offsets, or shows no B pictures, keeps the index's answer.
//
// Picture order counts restart at each IDR picture, and every frame of an
// earlier IDR period shows before the frames of a later one. POC type 0
// counts from pic_order_cnt_lsb with the wrap of its most significant part;
// type 2 shows frames in stored order; type 1 is not worked out: stored
// order is kept and every answer says so. Memory management operation 5
// (a POC reset outside an IDR picture) is not looked for.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "codecs/avc/avcsps.h"
#include "codecs/avc/nalunit.h"
#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/opresult.h"

class DynamicBcp;

// Stored frames per block of display order (numeric, default 128, at least
// 8): read when a clip's display order is first needed. Tests lower it so
// that short files cross blocks.
extern DebuggerOn mxfAvcOrderBlock;

namespace MxfAvcOrder {

// What the first slice header of one stored frame says of its place.
struct Picture {
  enum Result {
    ok,
    noSlice,       // no slice header in the frame, or none that can be read
    noParameters,  // a slice before any sequence and picture parameter set
    cut,           // the first slice header lies past the bytes given
    missing,       // the frame's bytes could not be read
  };
  Result result = noSlice;
  bool idr = false;
  bool reference = false;  // nal_ref_idc is not 0
  unsigned pocType = 0;
  unsigned lsb = 0;        // pic_order_cnt_lsb (type 0)
  unsigned maxLsb = 16;    // MaxPicOrderCntLsb of the frame's parameter set
};

// Reads the parameter sets and the first slice header of access units. The
// last parameter sets read stay for the frames after them.
class PictureReader {
public:
  PictureReader();
  ~PictureReader();
  PictureReader(PictureReader const&) = delete;
  PictureReader& operator=(PictureReader const&) = delete;

  // The frame's picture from its first n bytes; whole: they are all of it.
  // leading: the bytes may run past the frame, so only a slice that is
  // their first unit is read; anything else answers cut, and no parameter
  // set is taken.
  Picture read(unsigned char const* data, unsigned n, bool whole, bool leading = false);
  bool hasParameterSets() const { return haveSps_ && havePps_; }

private:
  AutoPtr<DynamicBcp> bcp_;
  // Reused unit after unit: a slice's head is copied into its own storage.
  AvcParse::Nal_unit::Payload payload_;
  AvcParse::Seq_parameter_set_rbsp sps_;
  AvcParse::Pic_parameter_set_rbsp pps_;
  bool haveSps_ = false;
  bool havePps_ = false;
};

// A frame's rank in display order: its IDR period within the run, then its
// picture order count.
struct Key {
  unsigned period = 0;
  long long poc = 0;
  bool operator<(Key const& o) const { return period != o.period ? period < o.period : poc < o.poc; }
};

// The keys of a run of consecutive stored frames. The count's most
// significant part is followed from the run's first frame on. False (keys
// in stored order) when a frame has POC type 1.
bool keysOf(std::vector<Picture> const& run, std::vector<Key>& keys);

// Each frame's display offset among the frames of the run: the frames
// stored after it that show before it, less those stored before it that
// show after it.
std::vector<int> displayOffsetsOf(std::vector<Key> const& keys);

}  // namespace MxfAvcOrder

// The per-block memory of display order of one AVC clip. Not locked: the
// lookup calls it under its indexer's lock.
class MxfAvcDisplayOrder {
public:
  static constexpr int kUnknown = -128;
  // The most places a frame is moved in display order: a decoded picture
  // buffer holds at most 16 frames.
  static constexpr unsigned kReach = 16;
  // Blocks kept; the one farthest from a new block goes first.
  static constexpr unsigned kMaxBlocks = 64;

  // What the index says of one stored frame.
  struct Located {
    unsigned long long offset = 0;
    long long size = -1;  // -1: not asked for or not known
    unsigned flags = 0;
    bool temporalKnown = false;
    int temporal = 0;
  };
  // Where the frames are: the lookup's indexer and file.
  class Frames {
  public:
    // The index facts of stored frame eu, its size too when withSize;
    // false when it cannot be located.
    virtual bool locate(unsigned long long eu, bool withSize, Located& out) = 0;
    // Up to n bytes from the start of the frame (past its end when its
    // size is not known; never past the end of the file); the bytes read.
    virtual unsigned read(Located const& at, unsigned n, unsigned char* into) = 0;

  protected:
    ~Frames() = default;
  };

  enum class Source {
    index,        // the index's offsets stand
    pictures,     // worked out from the picture order counts
    decodeOrder,  // POC type 1: stored order kept
    unknown,      // a frame that bears on it cannot be read
  };
  enum class Cause { none, pocType1, unreadable, noParameters };
  struct Answer {
    Source source = Source::index;
    int display = kUnknown;   // of the frame, plus the bias
    int temporal = kUnknown;  // of display position eu - bias, less the bias
    unsigned long long anchor = 0;
    Cause cause = Cause::none;
    unsigned long long causeEu = 0;  // the frame the cause was found in
  };

  MxfAvcDisplayOrder();
  ~MxfAvcDisplayOrder();
  MxfAvcDisplayOrder(MxfAvcDisplayOrder const&) = delete;
  MxfAvcDisplayOrder& operator=(MxfAvcDisplayOrder const&) = delete;

  // The display and temporal offsets and the anchor of stored frame eu,
  // which the index locates. bias: the shift of adjusted offsets (0 or the
  // clip's decode delay).
  Answer find(Frames& frames, unsigned long long eu, unsigned bias);
  // The largest temporal offset of the first block worked out from the
  // pictures; 0 when the index's offsets stand there.
  int firstBlockDelay(Frames& frames);
  // The information note of an answer for stored frame eu of the file at
  // path that has a cause: what was found where; success without one.
  static OpResult noteOf(Answer const& a, unsigned long long eu, char const* path);

private:
  // One block of stored frames, [b x block_, (b + 1) x block_).
  struct Block {
    bool pictures = false;  // the offsets come from the pictures
    bool final = false;     // nothing more to learn: never looked at again
    // The first stored frame that the block's run could not take: when the
    // index locates it later (a growing file), the block is worked out again.
    unsigned long long end = 0;
    // Why the run stopped at end for good (unreadable, noParameters).
    Cause cause = Cause::none;
    unsigned long long causeEu = 0;
    // A frame of POC type 1 in the run (at storedOrderEu): stored order.
    bool storedOrder = false;
    unsigned long long storedOrderEu = 0;
    std::vector<int8_t> display;
    // Of the display positions from kReach before the block to its end.
    std::vector<int8_t> temporal;
    // How far back the frame's anchor (an I or P picture) is stored; 0:
    // none within reach, the frame is its own.
    std::vector<uint8_t> anchorBack;
  };

  Block const& blockOf(Frames& frames, unsigned long long b);
  void compute(Frames& frames, unsigned long long b, Block& into);
  // Whether the index's offsets stand for the block (also its end).
  bool indexStands(Frames& frames, unsigned long long b, Block& into);
  // The picture of stored frame eu, located at (its size not asked for),
  // read from its first bytes.
  MxfAvcOrder::Picture readPicture(Frames& frames, unsigned long long eu, Located const& at);
  // The picture of stored frame eu: kept from an earlier run, or read.
  MxfAvcOrder::Picture pictureOf(Frames& frames, unsigned long long eu, Located const& at);
  // The temporal offset of display position p, from block b; kUnknown when
  // the block does not hold it.
  int temporalAt(Block const& block, unsigned long long b, long long p) const;

  unsigned const block_;
  MxfAvcOrder::PictureReader reader_;
  std::map<unsigned long long, Block> blocks_;
  std::vector<unsigned char> head_;
  // The pictures of the last runs, for the runs of the blocks next to them.
  std::map<unsigned long long, MxfAvcOrder::Picture> pictures_;
};
