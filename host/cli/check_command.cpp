#include "host/cli/check_command.h"

#include <cstdio>

#include "host/common/exit_codes.h"

namespace host::cli {

int CheckCommand(const CheckOptions &, const std::string &) {
    std::fprintf(stderr, "zendrel-host: check: not built yet\n");
    return static_cast<int>(ExitCode::Internal);
}

}  // namespace host::cli
