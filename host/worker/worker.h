// The worker: the process the module runs in. It plays the job's script on
// its runtime's thread and streams every call across the boundary to the
// supervisor, which writes the report and judges the rules.
#pragma once

#include "host/platform/process.h"

namespace host::worker {

// The word main() looks for, first on the command line, in a worker started anew.
inline constexpr char kWorkerFlag[] = "--zendrel-worker";

// The entry the supervisor's start runs; context is the Job. Returns the
// worker's exit status.
int Entry(process::WorkerSide &side, const void *context);

// A worker started anew (Windows): argv as main() got it, argv[1] being kWorkerFlag.
int RunWorker(int argc, char **argv);

}  // namespace host::worker
