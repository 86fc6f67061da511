// Universal labels: wildcard octet ranges, the label value with its text
// form, comparison, and the names of the designator enumerations.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/formatstr.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/smptetypes.h"

namespace ullabel_detail {

// Holds a 16-octet label as octets, a key length and a chain of octet ranges for the positions
// that match more than one value. Text passes through parse into that form and comes back through
// toString, while the buffer overloads of decode and encode move the raw 16 octets. Each range
// link carries the index of its position and belongs to the label that holds the chain. Comparison
// consults the ranges octet by octet and falls back to memcmp when neither side has any. The name
// tables turn the category and type octets into words for getDesignatorString.
char const* const kCategoryNames[] = {"Category=0", "dictionary", "groups", "wrapper", "label"};
char const* const kDictNames[] = {"", "metadata", "essence", "control", "typeDict"};
char const* const kWrapperNames[] = {"", "simpleWrapper", "complexWrapper"};
char const* const kLabelNames[] = {"", "labelsDict"};

struct GroupName {
  unsigned value;
  char const* name;
};
// The values have gaps, so getName searches this list instead of indexing it as it does the tables
// above; a value not listed gets the out-of-bounds text.
GroupName const kGroupNames[] = {
    {0x01, "universal"},             {0x02, "global{len=Ber}"},       {0x03, "local{len=Ber,tag=1b}"},
    {0x04, "varPack{len=Ber}"},      {0x05, "fixedPack"},             {0x13, "local{len=Ber,tag=2b}"},
    {0x1B, "local{len=Ber,tag=4b}"}, {0x22, "global{len=1b}"},        {0x23, "local{len=1b,tag=1b}"},
    {0x24, "varPack{len=1b}"},       {0x33, "local{len=1b,tag=2b}"},  {0x3B, "local{len=1b,tag=4b}"},
    {0x42, "global{len=2b}"},        {0x43, "local{len=2b,tag=1b}"},  {0x44, "varPack{len=2b}"},
    {0x53, "local{len=2b,tag=2b}"},  {0x5B, "local{len=2b,tag=4b}"},  {0x62, "global{len=4b}"},
    {0x63, "local{len=4b,tag=1b}"},  {0x64, "varPack{len=4b}"},       {0x73, "local{len=4b,tag=2b}"},
    {0x7B, "local{len=4b,tag=4b}"},
};

template <size_t N>
char const* tableName(char const* const (&table)[N], unsigned v, char const* kind) {
  // The enumerator's value is the index, so table order must follow the enumeration. N comes from
  // the array itself, so a longer table moves the bound along with it.
  return v < N ? table[v] : SmpteTypes::getStaticOobName(kind, static_cast<int>(v));
}

// Hex digit value, or -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool tokenEnd(char c) { return c == '.' || c == '\0'; }

// Reads one or two hex digits at p into v; the position after them, or null
// when p holds no digit.
char const* hexPair(char const* p, unsigned& v) {
  // A terminating zero is no hex digit, so neither read runs past the end of the text. "2b." gives
  // v = 2 * 16 + 11 = 0x2B and a pointer to the dot; "7." gives 7.
  int d = hexValue(*p);
  if (d < 0) return nullptr;
  v = static_cast<unsigned>(d);
  ++p;
  if ((d = hexValue(*p)) >= 0) {
    v = v * 16 + static_cast<unsigned>(d);
    ++p;
  }
  return p;
}

}  // namespace ullabel_detail

// ---- names ----

char const* SmpteTypes::getStaticOobName(char const* kind, int value) {
  // One buffer per thread: the next out-of-bounds name on the same thread overwrites this one, so
  // use or copy the text before asking for another.
  static thread_local char buf[256];
  snprintf(buf, sizeof buf, "%s=%d out of bounds", kind ? kind : "(null)", value);
  return buf;
}

char const* SmpteTypes::getName(Category c) {
  return ullabel_detail::tableName(ullabel_detail::kCategoryNames, c, "Category");
}
char const* SmpteTypes::getName(DictType t) { return ullabel_detail::tableName(ullabel_detail::kDictNames, t, "Dict"); }
char const* SmpteTypes::getName(WrapperType t) {
  return ullabel_detail::tableName(ullabel_detail::kWrapperNames, t, "Wrapper");
}
char const* SmpteTypes::getName(LabelType t) {
  return ullabel_detail::tableName(ullabel_detail::kLabelNames, t, "Label");
}
char const* SmpteTypes::getName(GroupType t) {
  for (ullabel_detail::GroupName const& g : ullabel_detail::kGroupNames)
    if (g.value == t) return g.name;
  return getStaticOobName("Set", static_cast<int>(t));
}

// ---- OctetRange ----

SmpteTypes::OctetRange::OctetRange(All) { setAll(); }
SmpteTypes::OctetRange::OctetRange(unsigned lo, unsigned hi) { setRange(lo, hi); }
// The link to the next range is not copied, so the copy can be appended to another label's chain
// without sharing links with this one.
SmpteTypes::OctetRange::OctetRange(OctetRange const& o) : index_(o.index_) {
  memcpy(bits_, o.bits_, sizeof bits_);
}
// Leaves next_ alone, so assigning to a range inside a chain changes its values and index but
// keeps the chain whole.
SmpteTypes::OctetRange& SmpteTypes::OctetRange::operator=(OctetRange const& o) {
  index_ = o.index_;
  memcpy(bits_, o.bits_, sizeof bits_);
  return *this;
}

SmpteTypes::OctetRange::~OctetRange() {
  // The chain is freed link by link, so a long chain costs no deep recursion.
  OctetRange* n = next_;
  next_ = nullptr;
  while (n) {
    OctetRange* after = n->next_;
    // Cut off first, so that the destructor run by this delete finds no chain of its own to free.
    n->next_ = nullptr;
    delete n;
    n = after;
  }
}

void SmpteTypes::OctetRange::setAll() { memset(bits_, 0xFF, sizeof bits_); }

// Both ends are included. With lo above hi the set stays empty, and values from 256 up are
// dropped.
void SmpteTypes::OctetRange::setRange(unsigned lo, unsigned hi) {
  memset(bits_, 0, sizeof bits_);
  for (unsigned v = lo; v <= hi && v < 256; ++v) set(v);
}

void SmpteTypes::OctetRange::set(unsigned v) {
  // One bit per value: 0x2B is 43, which lands in byte 43 >> 3 = 5 at bit 43 & 7 = 3.
  if (v < 256) bits_[v >> 3] = static_cast<uint8_t>(bits_[v >> 3] | 1u << (v & 7));
}

SmpteTypes::OctetRange const* SmpteTypes::OctetRange::find(unsigned i) const {
  for (OctetRange const* r = this; r; r = r->next_)
    if (r->index_ == i) return r;
  return nullptr;
}

// Hands this range to the chain, whose owner later deletes it, so it must come from new and not be
// linked already. Walking the address of each link makes an empty chain no special case.
void SmpteTypes::OctetRange::appendTo(OctetRange*& head) {
  OctetRange** at = &head;
  while (*at) at = &(*at)->next_;
  *at = this;
}

// Returns -1 for an empty set.
int SmpteTypes::OctetRange::highest() const {
  for (int v = 255; v >= 0; --v)
    if (admits(static_cast<unsigned>(v))) return v;
  return -1;
}

// Equal here means that the sets share at least one value: 00-10 equals 10-20 through 0x10, but
// not 20-30. It is therefore not transitive, and an empty set does not equal even itself.
bool SmpteTypes::OctetRange::operator==(OctetRange const& o) const {
  for (unsigned i = 0; i < 32; ++i)
    if (bits_[i] & o.bits_[i]) return true;
  return false;
}

AutoPtr<char> SmpteTypes::OctetRange::toString() const {
  // One pass finds the lowest and highest value, the count, and whether there is a gap between
  // them.
  int lo = -1, hi = -1, count = 0;
  bool oneRun = true;
  for (unsigned v = 0; v < 256; ++v) {
    if (!admits(v)) continue;
    if (lo < 0) lo = static_cast<int>(v);
    else if (hi != static_cast<int>(v) - 1) oneRun = false;
    hi = static_cast<int>(v);
    ++count;
  }
  FormatStr s;
  // A set with gaps shows only its count, such as "3bits", which parse does not accept. Single
  // runs such as "-1f", "20-" or "10-1f" can be parsed again.
  if (count == 0 || !oneRun) s.format("%dbits", count);
  else if (lo == 0 && hi == 255) s.cat("xx");
  else if (lo == 0) s.format("-%02x", hi);
  else if (hi == 255) s.format("%02x-", lo);
  else s.format("%x-%x", lo, hi);
  return s.releaseString();
}

// ---- UL ----

char const SmpteTypes::UL::s_hexDigits[17] = "0123456789abcdef";

SmpteTypes::UL::UL() {}

SmpteTypes::UL::UL(Label const& l) { memcpy(octets_, l.octet, 16); }

// Copies all 16 octets and their ranges before restoring the length, so whatever lies beyond a
// short key survives the copy.
SmpteTypes::UL::UL(UL const& other) : UL(other, 16) { keyLen_ = other.keyLen_; }

// A prefix of other: ranges at index n and above are left out, and the kept ones are cloned, since
// each label deletes its own chain.
SmpteTypes::UL::UL(UL const& other, unsigned n) {
  if (n > 16) n = 16;
  keyLen_ = n;
  memcpy(octets_, other.octets_, n);
  for (OctetRange const* r = other.ranges_; r; r = r->getNext())
    if (r->getIndex() < n) (new OctetRange(*r))->appendTo(ranges_);
}

// Only octet 7 becomes a wildcard; ranges that other has elsewhere are not taken over.
SmpteTypes::UL::UL(UL const& other, AnyVersion) : keyLen_(other.keyLen_) {
  memcpy(octets_, other.octets_, 16);
  octets_[7] = 0;
  OctetRange* any = new OctetRange(OctetRange::All());
  any->setIndex(7);
  any->appendTo(ranges_);
}

void SmpteTypes::UL::initStandard(unsigned category, unsigned type, bool typed, unsigned n, va_list args) {
  // The four fixed octets plus the category make 5, and a type octet makes 6; a smaller n is
  // raised to that.
  unsigned least = typed ? 6 : 5;
  if (n < least) n = least;
  if (n > 16) n = 16;
  keyLen_ = n;
  octets_[0] = 0x06;
  octets_[1] = 0x0E;
  octets_[2] = 0x2B;
  octets_[3] = 0x34;
  octets_[4] = static_cast<uint8_t>(category);
  unsigned i = 5;
  if (typed) octets_[i++] = static_cast<uint8_t>(type);
  for (; i < n; ++i) {
    // The caller passes one int for each octet still open, or ends the list early with a negative
    // value. With a type and n = 8, two are read, for octets 6 and 7. Octets after an early end
    // still count in the key length.
    int v = va_arg(args, int);
    if (v < 0) break;
    octets_[i] = static_cast<uint8_t>(v);
  }
}

SmpteTypes::UL::UL(Category c, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  initStandard(c, 0, false, n, args);
  va_end(args);
}
SmpteTypes::UL::UL(DictType t, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  initStandard(categoryDictionary, t, true, n, args);
  va_end(args);
}
SmpteTypes::UL::UL(GroupType t, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  initStandard(categoryGroups, t, true, n, args);
  va_end(args);
}
SmpteTypes::UL::UL(WrapperType t, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  initStandard(categoryWrapper, t, true, n, args);
  va_end(args);
}
SmpteTypes::UL::UL(LabelType t, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  initStandard(categoryLabel, t, true, n, args);
  va_end(args);
}

// Ranges and a shorter key length are not carried over: the target becomes a plain 16-octet label.
// Copy construction is the way to keep a pattern.
SmpteTypes::UL& SmpteTypes::UL::operator=(UL const& other) {
  if (&other != this) memcpy(octets_, other.octets_, 16);
  clearRanges();
  keyLen_ = 16;
  return *this;
}

SmpteTypes::UL::~UL() { clearRanges(); }

void SmpteTypes::UL::clearRanges() {
  delete ranges_;
  ranges_ = nullptr;
}

SmpteTypes::UL::Label SmpteTypes::UL::getLabel() const {
  Label l;
  memcpy(l.octet, octets_, 16);
  return l;
}

// Looks at the first four octets only. lookupUL and decodeUL rely on it to decide which unknown
// labels get the version-blind search, and decodeUL also to decide which ones join the tree.
bool SmpteTypes::UL::isStandardKlv() const {
  return octets_[0] == 0x06 && octets_[1] == 0x0E && octets_[2] == 0x2B && octets_[3] == 0x34;
}

void SmpteTypes::UL::set(Category c, unsigned n) {
  octets_[0] = 0x06;
  octets_[1] = 0x0E;
  octets_[2] = 0x2B;
  octets_[3] = 0x34;
  octets_[4] = static_cast<uint8_t>(c);
  setSize(n);
}

// A wildcard position yields 256, one above the largest plain octet, so siblings in the tree have
// their wildcard last. A zero octet without a range is an ordinary 0.
unsigned SmpteTypes::UL::treeOctet(unsigned i) const {
  if (i >= 16) return 0;
  return octets_[i] == 0 && findRange(i) ? 256 : octets_[i];
}

// An existing range for the position is changed in place, because a second link with the same
// index would never be reached by a search from the head.
void SmpteTypes::UL::setOctetRange(unsigned i, unsigned lo, unsigned hi) {
  for (OctetRange* r = ranges_; r; r = r->getNext()) {
    if (r->getIndex() == i) {
      r->setRange(lo, hi);
      return;
    }
  }
  OctetRange* r = new OctetRange(lo, hi);
  r->setIndex(i);
  r->appendTo(ranges_);
}

void SmpteTypes::UL::decode(unsigned char const* p) {
  memcpy(octets_, p, 16);
  keyLen_ = 16;
}

bool SmpteTypes::UL::decode(KlvBuffer& b) {
  // Checked before anything changes: on failure the label keeps its value and no input is removed.
  if (!b.holds(16)) return false;
  decode(b.ptrBegin());
  b.removeInput(16);
  return true;
}

bool SmpteTypes::UL::encode(KlvBuffer& b) const { return b.append(octets_, 16); }

bool SmpteTypes::UL::parse(char const* text, NodeType kind) {
  using ullabel_detail::hexPair;
  using ullabel_detail::tokenEnd;
  if (!text) return false;
  char const* p = text;
  unsigned count = 0;
  // Tokens after the sixteenth are ignored. Empty text succeeds with key length 0.
  while (count < 16 && *p) {
    unsigned lo = 0, hi = 0xFF;
    bool ranged = false;
    if ((p[0] == 'x' && p[1] == 'x') || (p[0] == 'q' && p[1] == 'q')) {
      if (!tokenEnd(p[2])) return false;
      lo = 0;
      ranged = true;
      p += 2;
    } else if (*p == '-') {
      // -H or -HH: 00..high; characters after the two read are skipped.
      if (!(p = hexPair(p + 1, hi))) return false;
      lo = 0;
      ranged = true;
      while (!tokenEnd(*p)) ++p;
    } else {
      if (!(p = hexPair(p, lo))) return false;
      // An open end keeps hi at 0xFF, so "20-" and "20+" both mean 20 to ff.
      if (*p == '-' || *p == '+') {
        ranged = true;
        ++p;
        if (!tokenEnd(*p)) {
          if (!(p = hexPair(p, hi))) return false;
          while (!tokenEnd(*p)) ++p;
        }
      } else if (!tokenEnd(*p)) {
        return false;   // a third digit, or a character that is no digit
      }
    }
    if (ranged) {
      // Zero marks the position as a wildcard: treeOctet and toString look for a range only under
      // a zero octet.
      octets_[count] = 0;
      OctetRange* r = new OctetRange(lo, hi);
      r->setIndex(count);
      r->appendTo(ranges_);
    } else {
      octets_[count] = static_cast<uint8_t>(lo);
    }
    ++count;
    if (*p == '.') ++p;
  }
  // Except for leaves, trailing zeros do not count as key: "06.0e.2b.34.00.00" gets length 4, but
  // 6 as a leaf. Trailing wildcards are stored as zero and so are cut from the length as well.
  if (kind != leafNode)
    while (count > 0 && octets_[count - 1] == 0) --count;
  keyLen_ = count;
  return true;
}

// Prints all 16 octets whatever the key length is.
AutoPtr<char> SmpteTypes::UL::toString() const {
  FormatStr s(64);
  for (unsigned i = 0; i < 16; ++i) {
    if (i) s += static_cast<unsigned char>('.');
    OctetRange const* r = octets_[i] == 0 ? findRange(i) : nullptr;
    if (r) {
      s += r->toString();
    } else {
      s += static_cast<unsigned char>(s_hexDigits[octets_[i] >> 4]);
      s += static_cast<unsigned char>(s_hexDigits[octets_[i] & 15]);
    }
  }
  return s.releaseString();
}

AutoPtr<char> SmpteTypes::UL::getDesignatorString() const {
  if (!isStandardKlv()) return toString();
  FormatStr s(96);
  s.format("smpte,%s,", getName(static_cast<Category>(octets_[4])));
  switch (octets_[4]) {
    case categoryDictionary: s.cat(getName(static_cast<DictType>(octets_[5]))); break;
    case categoryGroups: s.cat(getName(static_cast<GroupType>(octets_[5]))); break;
    case categoryWrapper: s.cat(getName(static_cast<WrapperType>(octets_[5]))); break;
    case categoryLabel: s.cat(getName(static_cast<LabelType>(octets_[5]))); break;
    default: s.format("%02x,%02x,", octets_[4], octets_[5]); break;
  }
  s.format(",struct%d,v%d", octets_[6], octets_[7]);
  return s.releaseString();
}

bool SmpteTypes::UL::slowOpEqEq(UL const& b, unsigned n) const {
  // Only the shorter length is compared, so a 7-octet key equals every label that begins with it,
  // and an empty key equals everything.
  if (b.keyLen_ < n) n = b.keyLen_;
  if (!ranges_ && !b.ranges_) return memcmp(octets_, b.octets_, n) == 0;
  for (unsigned i = 0; i < n; ++i) {
    OctetRange const* ra = findRange(i);
    OctetRange const* rb = b.findRange(i);
    if (ra && rb) {
      // Two wildcards agree when their sets overlap; a wildcard against a plain octet agrees when
      // it admits that octet.
      if (*ra != *rb) return false;
    } else if (ra) {
      if (!ra->admits(b.octets_[i])) return false;
    } else if (rb) {
      if (!rb->admits(octets_[i])) return false;
    } else if (octets_[i] != b.octets_[i]) {
      return false;
    }
  }
  return true;
}

bool SmpteTypes::UL::operator==(UL const& b) const {
  if (keyLen_ == 16 && b.keyLen_ == 16 && !ranges_ && !b.ranges_) return memcmp(octets_, b.octets_, 16) == 0;
  return slowOpEqEq(b, keyLen_);
}

bool SmpteTypes::UL::operator==(Label const& l) const {
  if (keyLen_ == 16 && !ranges_) return memcmp(octets_, l.octet, 16) == 0;
  return slowOpEqEq(UL(l), keyLen_);
}

bool SmpteTypes::UL::operator<(UL const& b) const {
  // Keys of different length are unordered: neither is less than the other.
  if (keyLen_ != b.keyLen_) return false;
  for (unsigned i = 0; i < keyLen_; ++i) {
    OctetRange const* ra = findRange(i);
    OctetRange const* rb = b.findRange(i);
    if (ra && rb) {
      // If neither side is less at this position, the next octet decides.
      if (*ra < *rb) return true;
      if (*rb < *ra) return false;
    } else if (ra) {
      if (*ra < b.octets_[i]) return true;
      if (*ra > b.octets_[i]) return false;
    } else if (rb) {
      if (*rb > octets_[i]) return true;   // b is greater at this position
      if (*rb < octets_[i]) return false;
    } else if (octets_[i] != b.octets_[i]) {
      return octets_[i] < b.octets_[i];
    }
  }
  return false;
}
