// Cost of recognising a first name on an order card: an exact table hit, and a misspelling
// that scores every full name.
#include <benchmark/benchmark.h>

#include "halvik/domain/person_names.h"

namespace {

void BM_CleanupExactName(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(halvik::domain::cleanup_person_name("  Екатерина Петровна  "));
  }
}
BENCHMARK(BM_CleanupExactName);

void BM_CleanupMisspelledName(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(halvik::domain::cleanup_person_name("  Никалай Петрович  "));
  }
}
BENCHMARK(BM_CleanupMisspelledName);

void BM_CleanupUnknownWord(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(halvik::domain::cleanup_person_name("Репетитор по математике"));
  }
}
BENCHMARK(BM_CleanupUnknownWord);

}  // namespace

BENCHMARK_MAIN();
