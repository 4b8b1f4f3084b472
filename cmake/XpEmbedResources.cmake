# cmake -DIN=file -DOUT=file.cpp -P XpEmbedResources.cmake
# Writes a source that registers the bytes of IN as the program's own
# resources before main() runs (desktop/XpResourceModule.h).
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n"
  "#include \"desktop/XpResourceModule.h\"\n"
  "namespace {\n"
  "const unsigned char kBytes[] = {${bytes}};\n"
  "const bool kRegistered = XpRegisterProgramResources(kBytes, sizeof kBytes);\n"
  "}  // namespace\n")
