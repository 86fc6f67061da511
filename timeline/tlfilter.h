// Filters of a timeline track: segments that lie over other segments of
// the same track, take them as their inputs and serve what they compute
// from them. This is what placing a filter needs: the request that names a
// filter and carries its parameters, the registry that makes filters by
// name, and the base every filter derives from. Each filter class
// registers its factories at start-up (see tlaudiofilter.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fileio/basicio.h"
#include "foundation/bridge.h"
#include "foundation/messages.h"
#include "foundation/opresult.h"
#include "foundation/registrar.h"
#include "streams/obuf.h"
#include "timeline/tlfilterio.h"
#include "timeline/tlsegment.h"
#include "timeline/tlvalues.h"

namespace Timeline {

class TlTrackDesc;

// A request for a filter: its registered name and its key/value pairs.
// Only the name's pointer is kept, so the caller's text must outlive the
// request; the pairs are copied.
class FilterParam {
public:
  typedef std::vector<std::pair<std::string, std::string>> Params;
  FilterParam(char const* name, Params const& params) : name(name), params(params) {}
  ~FilterParam() = default;
  char const* getName() const { return name; }
  Params const& getParam() const { return params; }

private:
  char const* name;
  Params params;
};

// What every filter shares. A filter takes its inputs in init(), checks
// them against its plan in finalize(); either refuses the filter by
// answering false.
class TlBaseFilter : public TlSegment {
public:
  TlBaseFilter(TlTrackDesc& track, Range const& range, char const* name);
  ~TlBaseFilter() override;

  // A filter's range starts where its output is played: the lead-ins its
  // inputs keep before a cut are theirs, so it has no in point of its own.
  bool getClipIn(unsigned long long& clipIn) const override {
    clipIn = 0;
    return true;
  }
  using TlSegment::getClipIn;
  // The rates of the filter's track.
  unsigned getTicksPerSample() const override;
  unsigned getSampleRate() const override;

  // Places the request in every input that meets its range and binds one
  // input record each; desc becomes the description of the input with the
  // most samples. False when no input meets the range or one fails.
  bool getMediaOffset(unsigned depth, TlClipDesc const& clip, MediaPlayReq const& req, MediaSampleDesc& desc,
                      bool& handled, OpResult& result) override;
  using TlSegment::vaRead;
  using TlSegment::vsRead;
  // Reads every input of the range; the filtered output reaches the
  // requester once, in its allocation, when the last input is in (or the
  // error, when an input failed).
  OpResult vaRead(MediaReadReq const& req, bool& handled) const override;
  // A filter is no asynchronous input of another filter: refused.
  OpResult vaRead(MappedReadReq& mrr, bool& handled) const override;
  // Reads every input, the first into buf, and filters there.
  OpResult vsRead(MediaSampleInMovie const& loc, MediaIoBuf& buf, bool& handled) const override;
  // One input read completed.
  bool readCb(BasicIOTypes::ReadNotify const& n);
  // Where the inputs' reads complete to; the filter's own anchor at first.
  void setReadCb(ReadHook& hook) { readHook = &hook; }
  ReadHook const* getReadHook() const { return readHook; }
  IorStream& getInputSets() const { return inputSets; }

  // The failure exits. An asynchronous read that failed answers its
  // requester with the error once no input read is outstanding; a
  // synchronous one returns its requests and its set.
  bool failedFilterLokd(IorSet& set) const;
  OpResult failedVsRead(IorSet& set, bool& handled) const;

  // Shrinks the filter to its intersection with r and plans again; true
  // when nothing changed or the new plan holds.
  virtual bool subClip(Range const& r);
  // The timeline's cut: the filter and its inputs shrink as every segment
  // does, and a filter whose range changed plans again over what the cut
  // left of its inputs; a plan that no longer holds fails the cut.
  OpResult subClip(Range const& r, double& precharge) override;
  virtual bool init() = 0;
  virtual bool finalize() = 0;
  // How many inputs the filter combines.
  virtual unsigned getNumFilteredTracks() const = 0;
  // One input's synchronous read filled buf.
  virtual bool notifyVsReadDone(IORecord& rec, MediaIoBuf& buf) = 0;
  // Every input is in: the output is computed in place.
  virtual bool runSyncFilterLokd(IorSet& set) = 0;
  // Every asynchronous input is in: the output is computed and delivered.
  virtual bool runAsyncFilterLokd(IorSet& set) = 0;

  // A new buffer of len bytes in allocation id holding data; null (logged)
  // when none can be had or its segments cannot be reached.
  static vendrix_OBUF* copyMemToObuf(unsigned char const* data, unsigned len, vendrix_obAllocationId_t id);
  // The buffer's bytes into mem, which holds len bytes; false (logged) when
  // the buffer is larger or its segments cannot be reached.
  static bool copyObufToMem(unsigned char* mem, unsigned len, vendrix_OBUF* obuf);

  // Running adler-32 of the output buffers while the debug bit "validate"
  // is on (its start value 1), else 0.
  uint32_t getOutputChecksum() const { return outputChecksum; }

  // Why a request or a plan of the filter was refused: a result whose
  // text says it (success while nothing was refused).
  OpResult const& getRefusal() const { return refusal; }
  // Refuses with the cause: logs the formatted text as it stands and keeps
  // it, without its line end, in a result of the code; false.
  bool refuse(int code, char const* format, ...) VX_PRINTF(3, 4);

protected:
  TlBaseFilter* nonConstFilter() const { return const_cast<TlBaseFilter*>(this); }
  // The track's access range of a locator of the timeline's clip; false
  // when the clip is not the track's.
  bool accessRange(unsigned clipIndex, unsigned long long sample, unsigned count, Range& out) const;

  uint32_t outputChecksum;
  OpResult refusal;
  mutable IorStream inputSets;
  BridgeAnchor<TlBaseFilter, BasicIOTypes::ReadNotify const&, bool> readAnchor;
  ReadHook* readHook;
};

// Makes a filter over a range of a track from a request; null, with the
// cause in result, when the request is refused.
typedef TlBaseFilter* (*FilterFactory)(FilterParam const& param, TlTrackDesc& track, Range const& range,
                                       OpResult& result);

class FilterRegistry : public Registrar<FilterFactory> {
public:
  // false: registrations made before this object's own initialisation
  // stay (see Registrar).
  constexpr FilterRegistry() : Registrar<FilterFactory>(false) {}
  // The factory registered under exactly name; null when none is.
  FilterFactory find(char const* name) const;
};

extern FilterRegistry tlFilterRegistry;

}  // namespace Timeline
