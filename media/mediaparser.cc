// A bit parser over the bytes of one sample.
#include "media/mediaparser.h"

#include <vector>

#include "mediaagent.h"

MediaParser::MediaParser() {
  for (simpleSgl_s& s : table_) s = simpleSgl_s{nullptr, 0};
}

MediaParser::~MediaParser() = default;

bool MediaParser::setBuf(MediaIoBuf const& buffer) {
  table_[0].start = const_cast<unsigned char*>(buffer.getMem());
  // A buffer without memory still counts as one segment, of length 0, so the call gives true and
  // getSegmentCount gives 1.
  table_[0].length = buffer.getMem() ? buffer.size() : 0;
  count_ = 1;
  setList(count_, table_);
  return true;
}

bool MediaParser::setObuf(vendrix_OBUF* buffer) {
  int runs = buffer ? obufSegmentCount(buffer) : 0;
  if (runs <= 0) {
    // Dropping the list here keeps the segments of an earlier buffer from being parsed as this
    // one's.
    count_ = 0;
    setList(0, nullptr);
    return false;
  }
  // The translation wants room for every run; only the first 128 are kept.
  std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs));
  int got = obufNTranslateHost(buffer, pairs.data(), runs);
  // A negative result counts as no runs. With 200 runs all are translated, 128 are kept and the
  // call still returns true.
  count_ = got > 0 ? static_cast<unsigned>(got) : 0;
  if (count_ > kMaxSegments) count_ = kMaxSegments;
  for (unsigned i = 0; i < count_; ++i) {
    table_[i].start = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(pairs[i].addr));
    table_[i].length = pairs[i].length;
  }
  setList(count_, count_ ? table_ : nullptr);
  return count_ != 0;
}
