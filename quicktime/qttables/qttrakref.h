// The track reference atom ("tref"): per reference type, the track IDs a
// track refers to. The type entries are read and written here; they do not
// become child atoms.
#pragma once

#include <cstdint>
#include <vector>

#include "quicktime/qtatoms/qtatom.h"

class QtAtomTrakRef : public BaseQtAtom {
public:
  struct RefList {
    explicit RefList(QtAtomIdType type) : type(type) {}
    QtAtomIdType type;
    std::vector<uint32_t> ids;  // 0: an open slot
  };

  explicit QtAtomTrakRef(BaseQtAtom const* parent);

  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool needsAllData() const override { return true; }
  unsigned getFixedSize() const override { return 8; }
  unsigned long long getVariableSize() const override;
  void show() const override;

  RefList* getRef(QtAtomIdType type, bool create) const;
  QtAtomIdType getType(unsigned i) const { return i < m_lists.size() ? m_lists[i].type : 0; }
  unsigned getNumTypes() const { return static_cast<unsigned>(m_lists.size()); }
  unsigned getNumTrackIds(QtAtomIdType type) const;
  unsigned getQtTrackId(QtAtomIdType type, unsigned i) const;
  bool hasOpenSlots(QtAtomIdType type) const;
  void addTrackId(QtAtomIdType type, unsigned id) const;
  void addSlots(QtAtomIdType type, unsigned n) const;
  // The lists as shown: "type[n]=id,id" per list.
  AutoPtr<char> listText() const;

private:
  QtAtomTrakRef* me() const { return const_cast<QtAtomTrakRef*>(this); }

  std::vector<RefList> m_lists;
};
