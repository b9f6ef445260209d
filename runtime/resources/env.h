// Environment settings ("tavoro.env"). Values are read through these getters.
#pragma once
#include <string>

int GetEnvInt(const char* key, int def);
std::string GetEnvString(const char* key, const char* def);

// Values given before the environment file is read (tests, start-up).
void SetEnvValue(const char* key, const std::string& value);
void ClearEnvValues();
