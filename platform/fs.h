// Files and folders by real (UTF-8) path.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The entry of a folder whose name equals name without regard to ASCII case;
// empty when there is none.
std::string FindNameNoCase(const std::string& folder, const std::string& name);
// Reads a whole file; the time is the last write as a FILETIME-like count of
// 100 ns units since 1601.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t* write_time);

}  // namespace platform
