// The system's own texts are written in UTF-8 in the sources and used as
// CP932 bytes inside the engine; SJ converts a literal once, at first use.
#pragma once
#include <string>

#include "platform/text.h"

#define SJ(utf8)                                                          \
  ([]() -> const char* {                                                  \
    static const std::string converted = platform::Utf8ToCp932(utf8);     \
    return converted.c_str();                                             \
  }())
