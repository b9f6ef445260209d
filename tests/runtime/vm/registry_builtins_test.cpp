// The registry builtins (round trips under the application key, the two
// values scripts may not write) and variables reached by name.
#include "runtime/vm/registry_builtins.h"

#include <string>
#include <variant>
#include <vector>

#include "platform/registry.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// Script names and texts reach the registry as CP932 bytes while the literals here are UTF-8, so
// expected names and data are converted before they are compared with what the store holds.
std::string Sj(std::string_view utf8) { return platform::Utf8ToCp932(utf8); }

// kvoasm statements pushing one argument.
std::string S(std::string_view utf8) {
  // A quote or backslash in the argument is escaped, otherwise it would end or alter the
  // assembler's string literal. Bytes above 7F pass through unchanged.
  std::string out = "str \"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
std::string I(int32_t v) { return "int " + std::to_string(v); }

// One builtin call and its expected result. The type held by want also picks the opcode that
// stores the result and the accessor that reads it back, so an int written for a text builtin
// generates the wrong store.
struct Call {
  const char* builtin;
  std::vector<std::string> args;  // first argument first
  std::variant<int32_t, std::string> want;  // texts in UTF-8
};

// The statements (setup first) and then every call in order, each result
// kept in global r<k> and compared afterwards.
void RunCalls(const std::string& setup, const std::vector<Call>& calls) {
  // All calls share one script and one run, so a row sees what the rows before it wrote.
  // Reordering rows can change their results.
  std::string src = ".entry main\nmain:\n" + setup;
  for (size_t k = 0; k < calls.size(); ++k) {
    const Call& c = calls[k];
    // Arguments are pushed last to first, which leaves the first one on top of the stack for
    // bcall. The test-then-decrement form keeps the unsigned counter from wrapping and does
    // nothing for an empty list.
    for (size_t a = c.args.size(); a-- > 0;) src += "  " + c.args[a] + "\n";
    src += "  bcall " + std::string(c.builtin) + " " + std::to_string(c.args.size()) + "\n";
    // The result must be stored right after its call, while it is on top of the stack. Row 2 goes
    // to "@r2@GLOBAL" if it is a number and to "@r2$@GLOBAL" if it is text.
    if (std::holds_alternative<int32_t>(c.want))
      src += "  set.i.p global int \"@r" + std::to_string(k) + "@GLOBAL\"\n";
    else
      src += "  set.s.p global str \"@r" + std::to_string(k) + "$@GLOBAL\"\n";
  }
  src += "  int 0\n  ret\n";
  AddScript("calls", src);
  RunMain("calls");
  for (size_t k = 0; k < calls.size(); ++k) {
    const Call& c = calls[k];
    std::string args;
    // The failure message carries the row number, the builtin and the pushed statements, because
    // all rows fail on the same source line.
    for (const std::string& a : c.args) args += " [" + a + "]";
    if (const int32_t* want = std::get_if<int32_t>(&c.want))
      EXPECT_EQ(GlobalInt("@r" + std::to_string(k) + "@GLOBAL"), *want) << k << " " << c.builtin << args;
    else
      EXPECT_EQ(GlobalText("@r" + std::to_string(k) + "$@GLOBAL"), std::get<std::string>(c.want))
          << k << " " << c.builtin << args;
  }
}

// The recorded box texts, each without its leading part. The cut is made at the first " : " and 3
// is that separator's length, so a later " : " between the builtin's name and its message stays in
// the result.
std::vector<std::string> Boxes() {
  std::vector<std::string> out;
  for (const std::string& t : BoxTexts()) out.push_back(t.substr(t.find(" : ") + 3));
  return out;
}

// --- registry --------------------------------------------------------------------

const char kAppKey[] = "Software\\TAVORO_SYSTEM\\TAVORO_RUNTIME";

// Runs the registry builtins against a store in a temporary directory. Settings and environment
// values outlive a single test, so they are reset around each one.
class RegistryBuiltins : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // The store is redirected before the settings are reset, so anything the test reads afterwards
    // comes from the temporary directory.
    platform::SetRegistryRootForTests((dir_ / "store").string());
    ResetSettingsForTests();
  }
  void TearDown() override {
    platform::SetRegistryRootForTests("");
    ClearEnvValues();
    ResetSettingsForTests();
    VmTest::TearDown();
  }
  // Reads a value past the builtins, as raw bytes with the terminating NUL included. The
  // "<absent>" text keeps a value that does not exist apart from one that is empty.
  static std::string Stored(const char* name) {
    platform::RegValue v;
    if (!platform::RegQueryValue(platform::kRegCurrentUser, kAppKey, name, &v)) return "<absent>";
    return v.data;
  }

  // As a member the directory outlives TearDown, which has moved the registry root away by the
  // time it is destroyed.
  fixtures::TempDir dir_;
};

// Names match without regard to case ("Score", "score"), and a number is stored as text that
// either read builtin accepts. "12abc" reads as 12 although a default of 5 is given: the default
// stands in for an absent value, not for a badly formed one.
TEST_F(RegistryBuiltins, ValuesRoundTripAsTextWithDefaults) {
  RunCalls("", {
                   {"reg_write", {S("Score"), I(-42)}, 0},
                   {"reg_read", {S("score")}, -42},
                   {"reg_read$", {S("Score")}, "-42"},
                   {"reg_write_string", {S("名前"), S("太郎")}, 0},
                   {"reg_read$", {S("名前"), S("def")}, "太郎"},
                   {"reg_write_string", {S("Mixed"), S("12abc")}, 0},
                   {"reg_read", {S("Mixed"), I(5)}, 12},
                   {"reg_read", {S("Missing")}, 0},
                   {"reg_read", {S("Missing"), I(7)}, 7},
                   {"reg_read$", {S("Missing")}, ""},
                   {"reg_read$", {S("Missing"), S("既定")}, "既定"},
               });
  // The explicit length of 4 takes in the NUL after the three characters; without it the string
  // would stop at "-42" and the comparison would fail.
  EXPECT_EQ(Stored("Score"), std::string("-42", 4));  // REG_SZ with its NUL
  EXPECT_EQ(Stored(Sj("名前").c_str()), Sj("太郎") + '\0');
  EXPECT_TRUE(BoxTexts().empty());
}

// A refused write returns 0 just like an accepted one, so the test tells them apart by the stored
// bytes and the boxes. "Editor2" is accepted, which shows that the whole name is compared and not
// its beginning.
TEST_F(RegistryBuiltins, EditorAndCaptureFolderCannotBeWrittenByScripts) {
  // The value is planted through the platform layer because the builtins refuse this name. ASSERT
  // stops here on failure, since the later checks need it in place.
  ASSERT_TRUE(platform::RegSetValue(platform::kRegCurrentUser, kAppKey, "Editor", platform::kRegSz,
                                    std::string("vi\0", 3)));
  RunCalls("", {
                   {"reg_write_string", {S("editor"), S("sh -c evil")}, 0},
                   {"reg_write", {S("CAPFOLDER"), I(1)}, 0},
                   {"reg_write_string", {S("CapFolder"), S("/")}, 0},
                   {"reg_read$", {S("Editor")}, "vi"},  // reading stays allowed
                   {"reg_write_string", {S("Editor2"), S("ok")}, 0},
               });
  EXPECT_EQ(Stored("Editor"), std::string("vi\0", 3));
  EXPECT_EQ(Stored("CapFolder"), "<absent>");
  EXPECT_EQ(Stored("Editor2"), std::string("ok\0", 3));
  // One box for each refused call, in call order, quoting the name as the script spelled it and
  // not in its stored case.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "reg_write_string : 値[editor]はスクリプトから書き換えられません",
                         "reg_write : 値[CAPFOLDER]はスクリプトから書き換えられません",
                         "reg_write_string : 値[CapFolder]はスクリプトから書き換えられません",
                     }));
}

// --- variables by name -----------------------------------------------------------

using VariablesByName = VmTest;

// One variable of each scope and kind, a local, and one in another group.
const char kVariables[] = R"(
  locals int
  int 1
  set.i.p eternal int "#e@GLOBAL"
  int 2
  set.i.p global int "@g@GLOBAL"
  int 3
  set.i.p thread int "%t@GLOBAL"
  int 4
  set.i.p local int "_l@GLOBAL" slot=0
  int 9
  set.i.p global int "@x@SCENE"
  str "文字"
  set.s.p global str "@s$@GLOBAL"
  float 1.5
  set.f.p global float "@f%@GLOBAL"
)";

// A name without a group is looked up in GLOBAL, so "@g" and "@g@GLOBAL" give the same variable.
// The float 1.5 comes back as its bit pattern: sign 0, exponent 127 and a top mantissa bit of 1
// make 0x3FC00000.
TEST_F(VariablesByName, GetFindsEternalGlobalAndThreadVariables) {
  RunCalls(kVariables, {
                           {"get_variable", {S("#e")}, 1},
                           {"get_variable", {S("@g")}, 2},
                           {"get_variable", {S("%t")}, 3},
                           {"get_variable", {S("@x@SCENE")}, 9},
                           {"get_variable", {S("@g@GLOBAL")}, 2},
                           {"get_variable$", {S("@s$")}, "文字"},
                           {"get_variable_silent$", {S("@s$")}, "文字"},
                           {"get_variable", {S("@f%")}, 0x3FC00000},  // the float's bits
                           {"get_variable_silent", {S("@g")}, 2},
                           // reported
                           {"get_variable", {S("_l")}, 0},
                           {"get_variable", {S("g")}, 0},
                           {"get_variable$", {S("@none$")}, ""},
                           {"get_variable$", {S("@g")}, ""},
                           // silent
                           {"get_variable_silent", {S("@none")}, 0},
                           {"get_variable_silent$", {S("@none$")}, ""},
                           {"get_variable_silent$", {S("@g")}, ""},
                       });
  // Four boxes for the four rows marked as reported; the silent forms return the same 0 or empty
  // text without one. The local exists but is reported like an unknown name, while an int read as
  // text gets a message of its own.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "get_variable : 変数[ _l@GLOBAL ]は存在しません",
                         "get_variable : 変数[ g@GLOBAL ]は存在しません",
                         "get_variable$ : 変数[ @none$@GLOBAL ]は存在しません",
                         "get_variable$ : 変数[ @g@GLOBAL ]は文字列ではありません",
                     }));
}

TEST_F(VariablesByName, SetStoresIntsAndStringsAndOnlyCreatesForOtherValues) {
  // "ァ" is 83 40: its trail byte is "@", which must not count as a group.
  RunCalls(kVariables, {
                           {"set_variable", {S("@n"), I(5)}, 0},
                           {"set_variable", {S("@n"), I(6)}, 0},
                           {"set_variable", {S("@n"), "float 2.5"}, 0},
                           {"set_variable", {S("@n"), S("text")}, 0},
                           {"set_variable", {S("#e"), I(7)}, 0},
                           {"set_variable", {S("%t"), I(8)}, 0},
                           {"set_variable", {S("%new"), I(10)}, 0},
                           {"set_variable", {S("@x@SCENE"), I(11)}, 0},
                           {"set_variable", {S("@ァ"), I(12)}, 0},
                           {"set_variable", {S("@s$"), S("新しい")}, 0},
                           {"set_variable", {S("@new$"), S("made")}, 0},
                           {"set_variable", {S("@fl%"), "float 2.5"}, 0},
                           {"set_variable", {S("_l"), I(13)}, 0},
                           {"set_variable", {S("x"), I(14)}, 0},
                           {"get_variable", {S("#e")}, 7},
                           {"get_variable", {S("%t")}, 8},
                           {"get_variable", {S("%new")}, 10},
                           {"get_variable", {S("_l")}, 0},
                       });
  // Of the four values offered, 5 and then 6 are stored; the float and the text leave the 6 alone
  // and produce one box between them.
  EXPECT_EQ(GlobalInt("@n@GLOBAL"), 6);
  EXPECT_EQ(GlobalInt("@x@SCENE"), 11);
  EXPECT_EQ(GlobalInt("@ァ@GLOBAL"), 12);
  EXPECT_EQ(GlobalText("@s$@GLOBAL"), "新しい");
  EXPECT_EQ(GlobalText("@new$@GLOBAL"), "made");
  // The variables hold the only reference once the arguments are gone.
  EXPECT_EQ(Global("@s$@GLOBAL")->v.str->refs, 1);
  EXPECT_EQ(Global("@new$@GLOBAL")->v.str->refs, 1);
  // The float call creates the variable but does not store 2.5 in it, so it holds 0.
  EXPECT_EQ(GlobalFloat("@fl%@GLOBAL"), 0.0f);
  // Names refused for their prefix must not leave a variable behind under the completed name
  // either.
  EXPECT_EQ(Global("_l@GLOBAL"), nullptr);
  EXPECT_EQ(Global("x@GLOBAL"), nullptr);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "set_variable : 変数[ @n@GLOBAL ]の型が違います",
                         "set_variable : [ _l@GLOBAL ]ローカル変数は設定できません",
                         "set_variable : [ x@GLOBAL ]変数名が間違っています",
                         "get_variable : 変数[ _l@GLOBAL ]は存在しません",
                     }));
}

}  // namespace
}  // namespace vmtest
