// lorvan-enhance --stack: many frames of one moon in, one photo out.
#ifndef LORVAN_TOOLS_STACK_JOB_H
#define LORVAN_TOOLS_STACK_JOB_H

#include "options.h"

namespace lorvan_tool {

// Stacks the inputs, runs the stacked moon through the library and writes
// OUT; returns the exit status, throws ToolError.
int RunStack(const Options& options);

}  // namespace lorvan_tool

#endif  // LORVAN_TOOLS_STACK_JOB_H
