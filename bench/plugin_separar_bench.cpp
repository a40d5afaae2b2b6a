// SepararParametros on host parameter strings of growing length: many short words, and one
// long word. The time should grow in step with the length.
#include <benchmark/benchmark.h>

#include "plugin/SepararParametros.h"

namespace {

void BM_ManyWords(benchmark::State& state)
{
    QString text;
    for (int i = 0; i < state.range(0); ++i)
        text += QStringLiteral("p%1 ").arg(i % 7);
    text += QStringLiteral("\"AND COD_EMPL = 5\"");
    for (auto _ : state) {
        QString hpv = text;
        benchmark::DoNotOptimize(cbp::SepararParametros(hpv));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ManyWords)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

void BM_OneWord(benchmark::State& state)
{
    const QString text(state.range(0), QChar(u'x'));
    for (auto _ : state) {
        QString hpv = text;
        benchmark::DoNotOptimize(cbp::SepararParametros(hpv));
    }
}
BENCHMARK(BM_OneWord)->Arg(30000)->Arg(480000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
