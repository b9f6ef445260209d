// The game's own registry values (under the application's settings key, all
// stored as text) and script variables reached by a name known only at run
// time ("#" eternal, "@" global, "%" thread-global; locals are out of reach).
//
// Scripts may not write the two values that name a program or a folder the
// system acts on: "Editor" (the external editor's command line) and
// "CapFolder" (where screen captures go).
//
// C++ names spell the result suffix out: reg_read$ -> reg_read_s.
#pragma once

namespace builtins {

int reg_write(int argc);
int reg_write_string(int argc);
int reg_read(int argc);
int reg_read_s(int argc);

int get_variable(int argc);
int get_variable_silent(int argc);
int get_variable_s(int argc);
int get_variable_silent_s(int argc);
int set_variable(int argc);

}  // namespace builtins
