// Growable printf-style text and the concatenation of owned texts.
//
// FormatStr builds a text piece by piece. Its buffer comes from new[], so a
// finished text can be handed to an AutoPtr<char> (which frees with delete[])
// without a copy (releaseString), or copied out (the conversion operator),
// leaving the builder as it was.
#pragma once

#include <concepts>
#include <cstdarg>
#include <cstddef>

#include "foundation/autoptr.h"
#include "foundation/messages.h"

class FormatStr {
public:
  // Empty, with no storage yet; sound for arrays of builders.
  FormatStr();
  // Empty, with room for capacity characters (a hint, not a limit).
  explicit FormatStr(unsigned capacity);
  // Starts with the formatted text.
  explicit FormatStr(char const* format, ...) VX_PRINTF(2, 3);
  FormatStr(FormatStr const& other);
  FormatStr& operator=(FormatStr const& other);
  ~FormatStr();

  // Append printf-style text and return the whole text. The arguments may
  // point into this builder's own text.
  char const* format(char const* format, ...) VX_PRINTF(2, 3);
  char const* vformat(char const* format, va_list args) VX_PRINTF(2, 0);
  // Replaces the whole text by the formatted one; the arguments may be (or
  // point into) the text it replaces.
  char const* reformat(char const* format, ...) VX_PRINTF(2, 3);

  // Append a plain text; null appends nothing. The text may be this
  // builder's own.
  char const* cat(char const* text);
  FormatStr& operator+=(char const* text) { cat(text); return *this; }
  // One character; '\0' appends nothing.
  FormatStr& operator+=(unsigned char c);
  FormatStr& operator+=(AutoPtr<char> const& text) { cat(text.get()); return *this; }

  // True while nothing was appended since construction or the last reset.
  bool empty() const { return len_ == 0; }
  // The text, "" while empty, never null. Valid until the next change.
  char const* get() const { return buf_ ? buf_ : ""; }
  unsigned size() const { return static_cast<unsigned>(len_); }
  // Empties the text, keeping the storage.
  void resetString();

  // Hand the text itself over ("" when empty) and leave the builder empty.
  AutoPtr<char> releaseString();
  AutoArrayPtr<char> releaseArrayString();
  // A new copy of the text; the builder keeps its own.
  operator AutoPtr<char>() const;

private:
  bool reserve(size_t total);   // room for total characters plus the NUL
  size_t capacityFor(size_t total) const;
  // The first keep characters followed by the formatted text.
  char const* formatAfter(size_t keep, char const* fmt, va_list args);
  char* take();                 // the buffer or a new "", builder emptied

  char* buf_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;              // characters the buffer holds, NUL excluded
};

// Concatenation of owned texts. A null holder counts as the empty text; the
// result is always a new text. These are templates so that a plain char*
// never converts into an owning holder (which would free it).
namespace vx_detail {
AutoPtr<char> joinTexts(char const* a, char const* b);
}

template <std::same_as<char> C>
inline AutoPtr<C> operator+(AutoPtr<C> const& a, char const* b) {
  return vx_detail::joinTexts(a.get(), b);
}
template <std::same_as<char> C>
inline AutoPtr<C> operator+(AutoPtr<C> const& a, AutoPtr<C> const& b) {
  return vx_detail::joinTexts(a.get(), b.get());
}
template <std::same_as<char> C>
inline AutoPtr<C> operator+(char const* a, AutoPtr<C> const& b) {
  return vx_detail::joinTexts(a, b.get());
}
template <std::same_as<char> C>
inline AutoPtr<C>& operator+=(AutoPtr<C>& a, char const* b) {
  a = vx_detail::joinTexts(a.get(), b);
  return a;
}
template <std::same_as<char> C>
inline AutoPtr<C>& operator+=(AutoPtr<C>& a, AutoPtr<C> const& b) {
  a = vx_detail::joinTexts(a.get(), b.get());
  return a;
}
