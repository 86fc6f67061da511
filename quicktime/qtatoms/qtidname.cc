// Printable FourCC names, the pool of text buffers and the names of the
// entry kinds of alias records.
#include "quicktime/qtatoms/qtidname.h"

#include <bitset>
#include <cstdio>
#include <cstring>

namespace qtidname_detail {

// Which bytes may appear in a FourCC: printable ASCII and zero.
std::bitset<256> const& validBytes() {
  // Built by the lambda on the first call. C++ guards the initialisation of a local static, so
  // threads may call this at once without a lock.
  static std::bitset<256> const bits = [] {
    std::bitset<256> b;
    b.set(0);
    for (unsigned c = 0x20; c <= 0x7E; ++c) b.set(c);
    return b;
  }();
  return bits;
}

EnumPair<int> const aliasMarkTypePairs[] = {
    {"end", -1},  {"dir", 0},   {"unk-1", 1}, {"abs", 2},   {"unk-3", 3}, {"unk-4", 4}, {"unk-5", 5},
    {"unk-6", 6}, {"unk-7", 7}, {"unk-8", 8}, {"unk-9", 9}, {"max", 10},  {"drive", 11},
};

}  // namespace qtidname_detail

// The 13 is the number of pairs in the table above and has to change with it.
EnumMap<int> const aliasMarkTypeMap(qtidname_detail::aliasMarkTypePairs, 13);

SharedCharPtrSet sharedCharPtrSet;

void QtIdName::staticInit() { qtidname_detail::validBytes(); }

void QtIdName::set(char const* text) {
  m_name[0] = 0;
  m_id = 0;
  if (!text) return;
  // Looking at five bytes at most is enough to tell a text of four characters from a longer one.
  size_t n = strnlen(text, 5);
  if (n > 4) return;
  QtAtomIdType id = 0;
  // The first character goes to the top byte and a short text is filled up with zeros: "moov"
  // gives 0x6D6F6F76, "abc" gives 0x61626300.
  for (size_t i = 0; i < 4; ++i) id = (id << 8) | (i < n ? static_cast<unsigned char>(text[i]) : 0);
  m_id = id;
}

bool QtIdName::valid() const {
  auto const& ok = qtidname_detail::validBytes();
  unsigned good = 0;
  for (unsigned i = 0; i < 4; ++i) good += ok.test((m_id >> (24 - 8 * i)) & 0xFF);
  if (good == 4) return true;
  // 0xA9 is not in the byte set, so with that first byte the count reaches 3 just when the other
  // three bytes pass.
  return good == 3 && isCopyright(static_cast<unsigned char>(m_id >> 24));
}

char const* QtIdName::render() const {
  // A nonzero first character marks the cached text as current; both set() overloads clear it.
  if (m_name[0]) return m_name;
  unsigned char b[4] = {static_cast<unsigned char>(m_id >> 24), static_cast<unsigned char>(m_id >> 16),
                        static_cast<unsigned char>(m_id >> 8), static_cast<unsigned char>(m_id)};
  if (valid()) {
    for (unsigned i = 0; i < 4; ++i) m_name[i] = static_cast<char>(i == 0 && isCopyright(b[0]) ? '@' : b[i]);
    m_name[4] = 0;
    // Zero bytes end the text early; a FourCC of zeros renders empty.
  } else {
    for (unsigned i = 0; i < 4; ++i) m_name[i] = b[i] >= 0x20 && b[i] <= 0x7F ? static_cast<char>(b[i]) : '?';
    // The hex part takes 13 characters, so with the four before it and the final zero it fills the
    // 18 bytes of m_name exactly.
    snprintf(m_name + 4, sizeof m_name - 4, "(%02x.%02x.%02x.%02x)", b[0], b[1], b[2], b[3]);
  }
  return m_name;
}

void SharedCharPtr::resize(unsigned size) {
  if (m_capacity >= size) return;
  delete[] m_data;
  m_data = new char[size];
  m_capacity = size;
}

void SharedCharPtr::release() { m_pool->recycle(this); }

SharedCharPtrSet::~SharedCharPtrSet() {
  // m_all also lists the buffers still out with callers, so no pointer from alloc() may be used
  // once the pool is gone.
  for (SharedCharPtr* p : m_all) delete p;
}

SharedCharPtr* SharedCharPtrSet::alloc(unsigned size) {
  SharedCharPtr* p = nullptr;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_lock);
    if (!m_free.empty()) {
      p = m_free.back();
      m_free.pop_back();
    } else {
      p = new SharedCharPtr(this);
      m_all.push_back(p);
      ++m_created;
    }
  }
  // Done after the lock is released: the buffer is off the free list, so no other caller can get
  // it.
  p->resize(size);
  return p;
}

void SharedCharPtrSet::recycle(SharedCharPtr* buffer) {
  if (!buffer) return;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_lock);
  ++m_recycled;
  // A buffer must come back once per alloc(); listed twice, it would go to two callers.
  m_free.push_back(buffer);
}
