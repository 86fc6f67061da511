// The stopping rule of a search that loads one predicted partition per step
// until the page it looks for is in memory.
#pragma once

#include <cstdint>

// A search ends when a prediction is all ones (nothing to load) or repeats
// the last one (loading it did not help), and at the latest after as many
// steps as the file can have partitions to load: the entries of its random
// index pack, plus one. Without that bound a damaged pack whose predictions
// alternate between two partitions would keep the search going forever.
class MxfPartitionSearch {
public:
  explicit MxfPartitionSearch(unsigned ripEntries) : stepsLeft_(ripEntries + 1) {}

  // Whether the partition at predicted is worth loading as the next step.
  bool next(unsigned long long predicted) {
    if (predicted == ~0ull || predicted == last_ || stepsLeft_ == 0) return false;
    --stepsLeft_;
    last_ = predicted;
    return true;
  }

private:
  unsigned stepsLeft_;
  unsigned long long last_ = ~0ull;
};
