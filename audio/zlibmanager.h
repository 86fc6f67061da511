// One-shot inflater for the compressed black frames and parameter sets the
// codec media objects keep: a gzip member whose plain 10-byte header is
// skipped unread, followed by raw deflate data. The gzip trailer is not
// checked.
//
// The output is the caller's buffer, or (for a null one) a buffer of
// outSize bytes the manager owns. Inflating must fill it exactly.
#pragma once

class ZlibManager {
public:
  static const unsigned kGzipHeaderSize = 10;

  ZlibManager(unsigned inSize, const unsigned char* in, unsigned outSize, unsigned char* out);
  ~ZlibManager();
  ZlibManager(ZlibManager const&) = delete;
  ZlibManager& operator=(ZlibManager const&) = delete;

  // Inflates on the first call only and returns that result afterwards.
  // False when the input is shorter than the header, the deflate data does
  // not end, or it does not fill the output exactly.
  bool inflate();
  // The output once inflate() succeeds, else null.
  unsigned char* getOutput();
  unsigned getOutputSize() const { return outSize_; }

private:
  const unsigned char* in_;
  unsigned inSize_;
  unsigned char* out_;
  unsigned outSize_;
  bool ownsOutput_;
  bool tried_ = false;
  bool ok_ = true;
};
