# Writes the placeholder HDCAM black frame: 607,616 bytes of the 8-bit
# 4:2:2 black pattern 80 10. No free HDCAM encoder exists and the library
# never decodes HDCAM, so the frame only has to be deterministic and of
# the right size; the build compresses it with "gzip -9n".
#   cmake -DOUTPUT=<file> -P hdcamblack.cmake
cmake_minimum_required(VERSION 3.25)
string(ASCII 128 16 pair)
string(REPEAT "${pair}" 303808 frame)
file(WRITE "${OUTPUT}" "${frame}")
