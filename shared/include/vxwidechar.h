// Conversion between the platform's wide characters (4 bytes each) and
// UTF-8 for the wide-character forms of the public API, with the argument
// lists of the like-named Windows functions, and fixed-size path buffers.
#pragma once

#include <cstddef>

// codePage, flags, defaultChar and usedDefault are ignored. dstSize is the
// output space in bytes. srcLen -1 converts the terminated text with its
// terminator. Each answers srcLen on success and 0 on failure (logged).
int WideCharToMultiByte(unsigned int codePage, unsigned int flags, wchar_t const* src, int srcLen, char* dst,
                        int dstSize, char const* defaultChar, bool* usedDefault);
int MultiByteToWideChar(unsigned int codePage, unsigned int flags, char const* src, int srcLen, wchar_t* dst,
                        int dstSize);

// One heap array of N elements, owned.
template <class T, unsigned N>
class Path {
public:
  Path() : p_(new T[N]) { p_[0] = 0; }
  Path(Path const&) = delete;
  Path& operator=(Path const&) = delete;
  ~Path() { delete[] p_; }

  operator T*() { return p_; }
  T* ptr() { return p_; }
  // The size in bytes.
  static constexpr unsigned size() { return N * sizeof(T); }

private:
  T* p_;
};
