// Test stand-in for a browser on Windows: writes each of its arguments on its own line
// to "argv.txt" beside its own executable, then exits.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, length);
  path = path.substr(0, path.find_last_of("\\/") + 1) + "argv.txt";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  std::fclose(out);
  return 0;
}
