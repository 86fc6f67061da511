# Writes OUTPUT, a C++ source that holds each file of RESOURCES (a
# ;-separated list) as "unsigned char const g_<name>[]" and its length as
# "unsigned const g_<name>Size", <name> being the file name up to its first
# dot. Run with cmake -P.
# Sixteen bytes a line (CMake's expressions have no counted repeats).
set(line "")
foreach(i RANGE 15)
  string(APPEND line "0x[0-9a-f][0-9a-f],")
endforeach()
set(text "// Made by codecs/embedresources.cmake from codecs/resources: do not edit.\n")
string(APPEND text "#include \"codecs/codecresources.h\"\n")
foreach(file ${RESOURCES})
  get_filename_component(base ${file} NAME)
  string(REGEX REPLACE "\\..*$" "" name ${base})
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND text "\nunsigned char const g_${name}[${size}] = {\n    ${bytes}\n};\n")
  string(APPEND text "unsigned const g_${name}Size = ${size};\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
