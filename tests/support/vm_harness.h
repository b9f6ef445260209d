// Test harness for the script runtime: scripts assembled from kvoasm source
// and served from memory, the headless box responder, the fake clock, and a
// fresh runtime for every test.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/resources/hash.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "tools/kvoasm/kvoasm.h"

namespace vmtest {

// Serves compiled scripts by name (upper-cased file part + ".KVO").
void AddScript(const std::string& name, std::string_view source, uint64_t file_time = 1);
void AddScriptBytes(const std::string& name, std::vector<uint8_t> bytes, uint64_t file_time = 1);
void ClearScripts();
int ScriptReads(const std::string& name);  // how often the source was asked for it

// Brings every piece of runtime state back to a fresh start.
void ResetVm();

// Creates the main thread (id 0), enters the script's entry function and
// runs the interpreter to its return value.
int RunMain(const std::string& name);
// Creates the main thread at a function of a loaded script.
ScriptThread* StartMainAt(const std::string& script, const std::string& function);

// Serves the source as "T", starts the main thread at its function "main"
// and runs one turn, which must end at main's final return. Null (after a
// test failure) when the loader would reject the file — it would ask again
// for ever.
ScriptThread* RunMainOneTurn(const std::string& source);

uint32_t Hash(std::string_view utf8_decorated);  // CRC-32 of the CP932 form
// Each "{NAME}" in a script source becomes the hex name hash of the decorated NAME.
std::string Fill(std::string src);
ValueCell* Global(std::string_view utf8_decorated);
int32_t GlobalInt(std::string_view utf8_decorated);  // fails the test when missing or not int
float GlobalFloat(std::string_view utf8_decorated);
std::string GlobalText(std::string_view utf8_decorated);  // UTF-8

// Texts of the boxes shown since the last reset, as UTF-8.
std::vector<std::string> BoxTexts();

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetVm(); }
  void TearDown() override { ResetVm(); }
};

// A save root of its own for each test, so the debug log can be read back;
// the local time stands at 2012-07-06 23:59:59.
class LogTest : public VmTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The whole "debugout.log" as UTF-8, its CR LF line ends read as LF (a bare
  // LF fails the test); RawLog keeps the bytes.
  std::string Log() const;
  std::string RawLog() const;
  bool LogExists() const;
  std::string dir_;

 private:
  std::string old_root_;
};

}  // namespace vmtest
