// fontconfig keeps a few bytes of its configuration unreachable for the rest
// of the process once a real font has been looked up; that is its own, not
// ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
