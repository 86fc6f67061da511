// UdBytes<N>: the owned bytes of a user-data key or value. Up to N - 1
// bytes live inside the object; longer contents take one heap block of the
// exact size. Texts keep a terminating zero after their bytes (not counted
// in size()), so they can be handed out as C strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <unsigned N>
class UdBytes {
  static_assert(N >= 2, "UdBytes needs room for at least one byte and a zero");

public:
  UdBytes() { inline_[0] = 0; }
  UdBytes(UdBytes const& other) : UdBytes() { assign(other.data(), other.size(), other.text_); }
  UdBytes& operator=(UdBytes const& other) {
    if (&other != this) assign(other.data(), other.size(), other.text_);
    return *this;
  }
  ~UdBytes() { freeHeap(); }

  // Replaces the contents by a copy of n bytes from p (null or 0 empties);
  // with text, a zero byte follows them. p may point into the contents.
  void assign(void const* p, size_t n, bool text) {
    if (!p) n = 0;
    size_t need = n + (text ? 1 : 0);
    unsigned char* dst = inline_;
    if (need > N) {
      dst = new unsigned char[need];
    }
    if (n) std::memmove(dst, p, n);
    if (text || need < N) dst[n] = 0;
    freeHeap();
    data_ = dst;
    size_ = static_cast<uint32_t>(n);
    text_ = text;
  }
  void assignText(char const* s) { assign(s, s ? std::strlen(s) : 0, true); }

  unsigned char const* data() const { return data_; }
  unsigned size() const { return size_; }
  // The contents as a C string (texts only); "" when empty.
  char const* c_str() const { return reinterpret_cast<char const*>(data_); }
  bool isInline() const { return data_ == inline_; }

private:
  void freeHeap() {
    if (data_ != inline_) delete[] data_;
    data_ = inline_;
  }

  unsigned char inline_[N];
  unsigned char* data_ = inline_;
  uint32_t size_ = 0;
  bool text_ = true;
};
