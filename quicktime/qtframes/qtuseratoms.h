// The atoms of a "udta": texts ("name", "MCPS" and the international texts
// whose FourCC starts with 0xA9), the window location, atoms kept byte for
// byte, and "Vxud", which holds the library's own user-data stream with
// slack so values can grow without moving the movie atom every time; and the
// library's marker, a text atom stored as "skip". They sit beside the
// user-data set that they fill.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatomfields.h"
#include "userdata/userdatavalue.h"

class QtLocalProxy;

// A text atom: the text bytes fill the atom after its header.
class QtAtomString : public BaseQtAtom {
public:
  // The longest text an atom's 16-bit length can say.
  static unsigned const maxLength = 0xFFFF;

  QtAtomString(QtAtomIdType id, BaseQtAtom const* parent, char const* text = nullptr);
  ~QtAtomString() override;

  void updateUserData(QtUserDataSet* set) const override;
  void updateAtom(UserDataValue const* value) const override;
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool needsAllData() const override { return true; }
  unsigned long long getVariableSize() const override { return m_length + m_tail.getSize(); }
  void show() const override { show(""); }
  virtual void show(char const* extra) const;

  char const* getText() const { return m_text ? m_text : ""; }
  unsigned getLength() const { return m_length; }
  // A copy of text, cut to maxLength; marks the atom dirty.
  void setText(char const* text) const;
  QtAtomString* write() const { return static_cast<QtAtomString*>(BaseQtAtom::write()); }

protected:
  // Reads length bytes of text after the fields (cut to what the atom holds,
  // and logged), then keeps whatever follows it in the atom.
  void decodeText(QtAtomBuffer& buf, unsigned long long length);

  // 32 bits in memory: a plain text atom read from a file may be longer
  // than a new value can be.
  uint32_t m_length = 0;
  char* m_text = nullptr;
  QtPreserved m_tail;   // further records of a text atom, kept as read
};

// An international text: size and language code, then the text.
class QtAtomIntlText : public QtAtomString {
public:
  QtAtomIntlText(QtAtomIdType id, BaseQtAtom const* parent);
  ~QtAtomIntlText() override = default;
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 4; }
  void show() const override;
  uint16_t getLanguage() const { return m_language; }

private:
  uint16_t m_language = 0;
};

// "WLOC": the window location.
class QtAtomWinloc : public BaseQtAtom {
public:
  struct Coord {
    uint16_t x = 0;
    uint16_t y = 0;
    bool operator==(Coord const& o) const { return x == o.x && y == o.y; }
    bool operator!=(Coord const& o) const { return !(*this == o); }
  };

  explicit QtAtomWinloc(BaseQtAtom const* parent);
  ~QtAtomWinloc() override = default;
  void updateUserData(QtUserDataSet* set) const override;
  void updateAtom(UserDataValue const* value) const override;
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool needsAllData() const override { return true; }
  unsigned getFixedSize() const override { return getHeaderSize() + 4; }
  void show() const override;
  Coord const& get() const { return m_coord; }
  QtAtomWinloc* write() const { return static_cast<QtAtomWinloc*>(BaseQtAtom::write()); }

private:
  Coord m_coord;
};

// "%s; %dx%d": key, x, y.
template <> AutoPtr<char> ComplexUdv<QtAtomWinloc::Coord>::toString() const;

// An atom kept byte for byte and written back unchanged.
class QtAtomPreserved : public BaseQtAtom {
public:
  QtAtomPreserved(BaseQtAtom const* parent, QtAtomIdType id);
  ~QtAtomPreserved() override = default;
  void updateUserData(QtUserDataSet* set) const override;
  void updateAtom(UserDataValue const* value) const override;
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool needsAllData() const override { return true; }
  unsigned long long getVariableSize() const override { return m_body.getSize(); }
  bool fitsAtom(QtAtomBuffer const&) const override { return getSize() >= getHeaderSize(); }
  void show() const override;
  QtPreserved const& getBody() const { return m_body; }

private:
  QtPreserved m_body;
};

// "Vxud": the simple user-data stream of the values that have no atom of
// their own, then zero bytes up to the capacity.
class QtAtomVexmar : public BaseQtAtom {
public:
  static unsigned const minCapacity = 500;

  explicit QtAtomVexmar(BaseQtAtom const* parent);
  ~QtAtomVexmar() override;

  QtResizeAction resizeUserData() const override;
  void updateUserData(QtUserDataSet* set) const override;
  void updateAtom(UserDataValue const* value) const override;
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool needsAllData() const override { return true; }
  unsigned long long getVariableSize() const override;
  virtual void setSizeToMinimum() const;

  unsigned getEncodeSize() const override;
  unsigned getCapacity() const { return m_capacity; }
  QtUserDataSet* getSet() const { return m_set; }

private:
  QtAtomVexmar* me() const { return const_cast<QtAtomVexmar*>(this); }
  void dropPrivateSet();

  QtUserDataSet* m_set = nullptr;
  QtLocalProxy* m_proxy = nullptr;
  unsigned m_capacity = 0;
  bool m_ownsSet = false;  // the set is the private one made while decoding
};

// The 48-byte "skip" atom at the front of every movie the library writes.
class QtAtomVexmarMarker : public QtAtomString {
public:
  static char const text[];  // 39 characters
  explicit QtAtomVexmarMarker(BaseQtAtom const* parent);
  void updateUserData(QtUserDataSet* set) const override;
};
