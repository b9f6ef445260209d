// The scripts' small standard library: random numbers, the script clock,
// integer and trigonometric helpers, Shift-JIS string functions, the date and
// time as text, and the creation, release and copying of arrays.
//
// C++ names stand for the script names with their result suffix spelled out:
// "$" _s, "%" _f, "#" _ia, "%#" _fa, "$#" _sa (strmid$ -> strmid_s,
// dim_copy%# -> dim_copy_fa).
#pragma once

namespace builtins {

// numbers and time
int rand(int argc);
int rand_float(int argc);
int timer(int argc);
int timer_progress(int argc);
int max(int argc);
int min(int argc);
int abs(int argc);
int sin_f(int argc);
int cos_f(int argc);
int tan_f(int argc);

// strings
int strmid_s(int argc);
int strleft_s(int argc);
int strright_s(int argc);
int strcmp(int argc);
int stricmp(int argc);
int strlen(int argc);
int itoa_s(int argc);
int atoi(int argc);
int strlwr_s(int argc);
int strupr_s(int argc);
int strstr(int argc);
int strmatch(int argc);
int num_strsplit(int argc);
int strsplit_s(int argc);
int crc32str(int argc);
int strdate_s(int argc);
int strtime_s(int argc);

// arrays
int dim_create_ia(int argc);
int dim_create_fa(int argc);
int dim_create_sa(int argc);
int dim_release_ia(int argc);
int dim_release_fa(int argc);
int dim_release_sa(int argc);
int dim_copy_ia(int argc);
int dim_copy_fa(int argc);
int dim_copy_sa(int argc);

}  // namespace builtins
