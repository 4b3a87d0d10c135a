// Many photos at once: -o OUTDIR IN..., and --detect of several photos. One
// library handle per thread, a line per photo, a progress bar on a terminal
// and a summary.
#ifndef LORVAN_TOOLS_BATCH_RUNNER_H
#define LORVAN_TOOLS_BATCH_RUNNER_H

#include "options.h"

namespace lorvan_tool {

// Returns the exit status; throws ToolError when the run cannot start.
int RunMany(const Options& options);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_BATCH_RUNNER_H
