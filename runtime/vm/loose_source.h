// Compiled scripts read as loose files from one folder, names matched
// without case. The archive-aware file lookup replaces this source.
#pragma once
#include <string>
#include <string_view>

#include "runtime/vm/object.h"

void SetLooseObjectFolder(const std::string& utf8_folder);
bool LooseObjectSource(std::string_view sjis_name, ObjectFileData* out);
