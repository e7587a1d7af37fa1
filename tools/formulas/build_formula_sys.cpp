// hx-formula-build SOURCE_DIR OUTPUT_SYSTEM_DIR: compiles the shipped formula
// sources into OUTPUT_SYSTEM_DIR/Formula.sys; any error fails the build.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formula/formula_store.h"
#include "formula_sources.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hx-formula-build SOURCE_DIR OUTPUT_SYSTEM_DIR\n");
    return 2;
  }
  std::vector<hx::SourceFormula> sources;
  hx::SourceError error;
  hx::FormulaStore store;
  // Reading stops at the first bad source file line, and compiling stops at the first formula that
  // fails. Both report through the same error.
  if (!hx::ReadFormulaSources(argv[1], sources, error) || !hx::CompileIntoStore(sources, store, error)) {
    std::fprintf(stderr, "%s\n", hx::FormatSourceError(error).c_str());
    return 1;
  }
  std::string outDir = argv[2];
  // A trailing slash is ensured because the messages below append the file name directly to
  // outDir.
  if (outDir.empty() || outDir.back() != '/') outDir += '/';
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", outDir.c_str(), ec.message().c_str());
    return 1;
  }
  store.SetDirectories(outDir, outDir);
  store.SetMessageSink([](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); });
  // Success requires every formula in the store to be written. Any shortfall from TotalCount exits
  // with 1.
  const int32_t written = store.Save(true);
  if (written != store.TotalCount()) {
    std::fprintf(stderr, "%s%s: wrote %d of %d formulas\n", outDir.c_str(), hx::kFormulaSystemFile, written,
                 store.TotalCount());
    return 1;
  }
  std::printf("%s%s: %d formulas\n", outDir.c_str(), hx::kFormulaSystemFile, written);
  return 0;
}
