// PDF text of a 50-page document: ours (the reader program's start included) against Debian's
// pdftotext on the same file. Run: bench_pdf_bench (needs groff and poppler-utils).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/docs/extract.hpp"
#include "core/util/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Builds groff ms source: 50 pages of 8 paragraphs of 60 words, 24000 words in all, with no
// randomness, so the input is the same on every run.
std::string fifty_pages() {
  std::string ms = ".TL\nBenchmark document\n";
  for (int page = 1; page <= 50; ++page) {
    for (int para = 0; para < 8; ++para) {
      ms += ".PP\n";
      // Every twelfth word ends a sentence and a line, giving five sentences a paragraph. Page 1,
      // paragraph 0 starts with word31, from (31 + 0 + 0) % 997.
      for (int word = 0; word < 60; ++word)
        ms += "word" + std::to_string((page * 31 + para * 7 + word) % 997) + (word % 12 == 11 ? ".\n" : " ");
      ms += "\n";
    }
    ms += ".bp\n";
  }
  return ms;
}

// The PDF is made on the first call, before either timing loop, and both benchmarks then read the
// same file. The directory is static too and declared first, because the initializer of the path
// writes into it.
const std::filesystem::path& document() {
  static parvisel::test::TempDir dir;
  static const std::filesystem::path pdf = [] {
    auto source = dir.write("doc.ms", fifty_pages());
    // groff writes the PDF to its standard output, which is captured and stored below.
    auto made = parvisel::process::run({"groff", "-k", "-ms", "-Tpdf", source.string()});
    if (!made || made->exit_code != 0) {
      std::fprintf(stderr, "groff failed\n");
      std::exit(1);
    }
    return dir.write("doc.pdf", made->out);
  }();
  return pdf;
}

void BM_DocsExtract(benchmark::State& state) {
  const auto& pdf = document();
  size_t bytes = 0;
  for (auto _ : state) {
    auto doc = parvisel::docs::extract(pdf);
    // Two ways to fail: the call returned an error, or it succeeded without a document.
    if (!doc || !doc->has_value()) {
      state.SkipWithError("extraction failed");
      return;
    }
    bytes = (*doc)->text.size();
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DocsExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftotext(benchmark::State& state) {
  const auto& pdf = document();
  size_t bytes = 0;
  for (auto _ : state) {
    // The final dash sends the text to standard output, so its size can be compared with that of
    // the other benchmark.
    auto run = parvisel::process::run({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
    if (!run || run->exit_code != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
    bytes = run->out.size();
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
// Wall time is used because the work happens in a child process, whose CPU time the benchmark's
// thread does not show.
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
