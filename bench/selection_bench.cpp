// The selection worker's speed: how many input messages it handles per
// second, and the decision path of one check with a reader that answers at once.
#include <benchmark/benchmark.h>

#include "platform/fake/clock.hpp"
#include "platform/fake/desktop.hpp"
#include "platform/fake/selection_host.hpp"
#include "selection/gesture_worker.hpp"

namespace {

using namespace parsolet;

constexpr WindowHandle kEditor = 10;
constexpr ProcessId kEditorProcess = 50;

class InstantReader final : public SelectionReading {
public:
    SelectionRead read(WindowHandle, ProcessId, std::optional<ScreenPoint>) override {
        return SelectionRead::of_text("The quick brown fox jumps over the lazy dog.", ScreenPoint{420, 310});
    }
};

struct Desk {
    Desk() {
        desktop.own = 1;
        desktop.add_window(kEditor, kEditorProcess, "notes.txt - Editor").class_name = "Editor";
        desktop.add_window(900, 1, "Parsolet");
        desktop.foreground = kEditor;
        desktop.under_pointer = kEditor;
    }
    fake::Clock clock;
    fake::Desktop desktop;
    fake::SelectionHost host;
    SelectionRuntime runtime;
    InputGeneration generation;
    InstantReader reader;
    GestureWorker worker{SelectionWorkerPorts{runtime, generation, desktop, host, reader, nullptr}, clock.now()};
};

// A press, a drag release, a text-selection change and a key: the messages of one selection.
void WorkerMessages(benchmark::State& state) {
    Desk desk;
    std::int64_t messages = 0;
    for (auto _ : state) {
        desk.clock.advance(Millis(300));
        const Instant now = desk.clock.now();
        desk.worker.handle(MouseDown{kEditor, kEditor, desk.generation.raise(), {100, 100}}, now);
        desk.worker.handle(MouseUp{kEditor, kEditor, {180, 104}, false, true}, now);
        desk.worker.handle(WindowEvent{WindowEventKind::TextSelectionChanged, kEditor}, now);
        desk.worker.handle(KeyDown{0x41, false, false, kEditor, desk.generation.raise()}, now);
        messages += 4;
        desk.host.log.clear();
    }
    state.SetItemsProcessed(messages);
}
BENCHMARK(WorkerMessages);

// A drag armed and its check run: the reading, the record and the candidate, the event.
void CheckDecision(benchmark::State& state) {
    Desk desk;
    for (auto _ : state) {
        desk.worker.handle(MouseDown{kEditor, kEditor, desk.generation.raise(), {100, 100}}, desk.clock.now());
        desk.worker.handle(MouseUp{kEditor, kEditor, {180, 104}, false, true}, desk.clock.now());
        desk.clock.advance(kCheckDelay);
        desk.worker.run_due(desk.clock.now());
        desk.host.events.clear();
        desk.host.log.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CheckDecision);

}  // namespace

BENCHMARK_MAIN();
