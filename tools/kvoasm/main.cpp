// kvoasm INPUT -o OUTPUT: assembles one source file into a ".kvo" file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tools/kvoasm/kvoasm.h"

namespace {

// Exit status 2 marks a bad command line; read, assembly and write failures return 1, success 0.
int Usage() {
  std::fprintf(stderr, "usage: kvoasm INPUT -o OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A trailing -o with no name after it, or a second -o, falls through to the usage error,
    // because the input branch rejects a leading dash.
    if (arg == "-o" && i + 1 < argc && output.empty())
      output = argv[++i];
    else if (!arg.empty() && arg[0] != '-' && input.empty())
      input = argv[i];
    else
      return Usage();
  }
  if (input.empty() || output.empty()) return Usage();

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", input.c_str());
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  kvoasm::Result r = kvoasm::Assemble(source);
  if (!r.ok) {
    // "line N: message" becomes "INPUT:N: message", as compilers print it.
    std::string_view e = r.error;
    if (e.substr(0, 5) == "line ") e.remove_prefix(5);
    std::fprintf(stderr, "%s:%.*s\n", input.c_str(), static_cast<int>(e.size()), e.data());
    return 1;
  }

  // Opened only once assembly has succeeded, since trunc would otherwise wipe an earlier output on
  // a source error.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
  // Closing flushes buffered bytes, so the single test below covers failures to open, write and
  // flush.
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", output.c_str());
    std::remove(output.c_str());
    return 1;
  }
  return 0;
}
