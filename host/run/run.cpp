/*
 * Runs one module through a script in a worker and returns either the report or the failure that
 * prevented one. The module file and the script become a job for the supervisor, whose events fan
 * out to the report builder and the caller's listeners. The builder fills the local report by
 * reference, so the report is complete only after Wait has returned and Finish has added the
 * outcome.
 */
#include "host/run/run.h"

#include <algorithm>

#include "host/module_file/module_file.h"
#include "host/platform/process.h"
#include "host/run/report_builder.h"
#include "host/run/script.h"

namespace host {

std::variant<Report, Failure> RunSession(const SessionOptions &options, const std::vector<supervisor::Listener *> &listeners) {
    const std::string &path = options.module.file;
    // Read once, and held open for the run: on Windows nobody can change the file meanwhile.
    const ModuleFile file(path);
    if (std::optional<Failure> failure = file.AsFailure()) return *std::move(failure);

    worker::Job job;
    job.moduleFile = path;
    job.identity = file.Identity();
    job.installFolder = options.module.installFolder;
    job.frames = options.frames;
    job.hz = options.hz;
    job.extraProperties = options.properties;
    if (options.script.empty()) {
        auto parsed = run::ParseScript(run::DefaultScript(), "the default script");
        if (const auto *failure = std::get_if<Failure>(&parsed)) return *failure;
        job.script = std::get<std::vector<worker::Statement>>(std::move(parsed));
    } else {
        job.script = options.script;
    }

    // Counted now because the job, script included, is moved into the supervisor at Start.
    const std::uint64_t statements = job.script.size();
    Report report;
    report.modulePath = path;
    report.exports = file.Exports();
    report.hz = options.hz;
    std::uint64_t requested = 0;
    for (const worker::Statement &statement : job.script) {
        if (statement.op == worker::StatementOp::Frames) requested += statement.count.value_or(options.frames);
    }
    // Summed in 64 bits and then capped: two statements of 3000000000 frames show as 4294967295
    // instead of wrapping.
    report.framesRequested = static_cast<std::uint32_t>(std::min<std::uint64_t>(requested, 0xFFFFFFFF));

    run::ReportBuilder builder(report);
    std::vector<supervisor::Listener *> all{&builder};
    all.insert(all.end(), listeners.begin(), listeners.end());
    supervisor::Fanout fanout(all);
    supervisor::Settings settings;
    settings.timeoutSeconds = options.timeoutSeconds;
    settings.memoryLimit = options.memoryLimit;
    const process::StopSignalScope stopSignals;
    supervisor::Supervisor supervisor(settings, fanout);
    supervisor.Start(std::move(job));
    supervisor.Go();
    const RunOutcome outcome = supervisor.Wait();
    // These two ends give the caller the failure alone; the partly filled report is dropped.
    if (outcome.end == RunEnd::CannotRun || outcome.end == RunEnd::WorkerFailed) return outcome.failure;
    // A crash inside the load of a file swapped under it is no fault of the module's.
    if (outcome.end != RunEnd::Completed && outcome.callOp == static_cast<std::uint8_t>(worker::Op::Load) &&
        !IsSameFile(path, file.Identity())) {
        return Failure{ExitCode::ModuleUnreadable, path + ": the module file was replaced while it was being loaded"};
    }
    builder.Finish(outcome);
    // Total() also counts statements beyond the 400 kept, so a long script isn't taken for one cut
    // short. With 5 statements and 3 played this gives 2; the min keeps the unsigned subtraction
    // from wrapping.
    report.statementsNotPlayed = statements - std::min(statements, report.statements.Total());
    if (const std::size_t ended = supervisor.ProcessesEnded(); ended > 0) {
        report.notes.Add(std::to_string(ended) + (ended == 1 ? " process" : " processes") +
                         " started by the module " + (ended == 1 ? "was" : "were") + " ended");
    }
    return report;
}

}  // namespace host
