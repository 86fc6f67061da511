// The receiver of a frame's uncompressed VBI lines (720 bytes each): the
// GXF ancillary and VBI readers hand the lines they find to it, and the
// clip frame-data layer and the copier's convertors implement it to
// collect them.
#pragma once

class VbiLinesReceiver {
public:
  // Forget the lines of the last frame.
  virtual void ClearLines() = 0;
  // A buffer for one 720-byte line, or null.
  virtual unsigned char* AllocateBuffer() = 0;
  // One line (a buffer from AllocateBuffer, filled), by its line number;
  // false when no more lines are wanted.
  virtual bool AddLine(unsigned char const* line, unsigned number, bool luma) = 0;
  virtual ~VbiLinesReceiver() {}
};
