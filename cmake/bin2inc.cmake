# Turns a binary file into a comma-separated list of byte values for an
# array initialiser: cmake -DIN=file.bin -DOUT=file.inc -P bin2inc.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Made from ${IN} at build time.\n${bytes}\n")
