// Probe operations on what sealed code may see: whether a path is a secret
// source, whether a path lies inside a root, and a capture of a settled file
// through a handle minted and redeemed on a test clock.
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>

#include "core/async/executor.h"
#include "packs/sealed/sealed_snapshot.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Blocks the calling thread until a task has finished and returns its result: a small wrapper
// coroutine awaits the task on the shared pool and hands the value over through a promise. The
// wrapper takes the task and the promise as parameters, not captures, because parameters are kept
// in the coroutine frame while the lambda object is gone at the end of the statement. `capture`
// relies on this to run its asynchronous steps one after another; `secret` and `inside` are plain
// synchronous checks.
template <typename T>
T await(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    detach([](Task<T> inner, std::shared_ptr<std::promise<T>> into) -> Task<void> {
        into->set_value(co_await std::move(inner));
    }(std::move(task), promise), ThreadPool::shared());
    return future.get();
}

// `--home` wins over the HOME variable, and with neither the home is the empty string. The null
// test matters, since building a string from a null pointer is undefined.
std::string homeOption(Args& args) {
    if (auto home = args.option("--home")) return *home;
    const char* env = std::getenv("HOME");
    return env ? env : "";
}

const Command secret{"sealed", "secret", "PATH [--home H]", [](Args& args) {
    const std::string home = homeOption(args);
    const std::string path = args.requiredPositional("PATH");
    args.done();
    printJson({{"secret", SealedSnapshot::isSecretSource(path, home)}});
    return 0;
}};

const Command inside{"sealed", "inside", "PATH ROOT", [](Args& args) {
    const std::string path = args.requiredPositional("PATH");
    const std::string root = args.requiredPositional("ROOT");
    args.done();
    printJson({{"inside", SealedSnapshot::isInside(path, root)}});
    return 0;
}};

const Command capture{
    "sealed", "capture", "FILE --root DIR [--home H] [--wait SECONDS] [--append-after-copy TEXT] [--again]",
    [](Args& args) {
        const std::string rootText = args.requiredOption("--root");
        const std::string home = homeOption(args);
        const double wait = std::atof(args.option("--wait").value_or("0").c_str());
        const auto append = args.option("--append-after-copy");
        const bool again = args.flag("--again");
        const std::string file = args.requiredPositional("FILE");
        args.done();
        const auto root = CanonicalPath::make(rootText);
        if (!root) throw UsageError("the root does not resolve: " + rootText);

        const PackKey key = *PackKey::make(CatalogID::public_(), *PackID::make("com.example.probe"));
        // This one activation is used to mint the handle, to answer the registry's lookup and to
        // capture, so the three always agree.
        const PackActivation activation{key, std::string(64, '0'), 1, Uuid{}};
        auto clock = std::make_shared<ManualClock>();
        // The registry reads its time from the manual clock, so handles age only when this command
        // moves it. The lookup ignores the key it is given and returns the fixed activation.
        const auto registry = SubjectRegistry::make(
            SubjectRegistry::defaultLifetime, SubjectRegistry::defaultCapacity, [clock] { return clock->now(); },
            [activation](PackKey) -> Task<std::optional<PackActivation>> { co_return activation; });
        const std::set<CanonicalPath> roots{*root};
        const auto handle = await(registry->mint(file, roots, activation));
        // A refused mint is a normal answer with exit code 0, and no capture is tried.
        if (!handle) {
            printJson({{"handle", false}});
            return 0;
        }
        // The clock moves between minting and capturing, so `--wait 30` presents a handle 30
        // seconds old without any real delay.
        clock->advance(seconds(wait));
        SealedSnapshot::Probes probes;
        // The hook changes the file in the middle of a capture. It holds `file` and `append` by
        // reference, which works because the capture is awaited before this scope ends.
        if (append) probes.afterCopy = [&] { std::ofstream(file, std::ios::app) << *append; };
        // Success is reported as a byte count, so the contents of the file never reach the output.
        const auto answer = [&](const SealedSnapshot::Result& result) -> nlohmann::json {
            if (result) return {{"bytes", result->bytes().size()}};
            return {{"refusal", std::string(toString(result.error()))}};
        };
        const auto rootsNow = [roots]() -> Task<std::set<CanonicalPath>> { co_return roots; };
        nlohmann::json out{{"handle", true}};
        out["capture"] = answer(await(SealedSnapshot::capture(*handle, registry, activation, rootsNow, home, probes)));
        // Presents the same handle a second time at the same clock time. No probes are passed, so
        // the text is not appended again.
        if (again) out["again"] = answer(await(SealedSnapshot::capture(*handle, registry, activation, rootsNow, home)));
        printJson(out);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
