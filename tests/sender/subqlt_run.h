#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillet::test {

// Waits up to `limit` for the child `pid` to exit. True, with its wait status in
// `status`, when it did; false when it is still running or cannot be waited for.
bool WaitExit(pid_t pid, int* status, std::chrono::milliseconds limit);

// A process id as subqlt takes it: eight lower-case hexadecimal digits.
std::string Hex8(unsigned long value);

// Runs the built subqlt with `args`, its standard output and error written to the files
// `outPath` and `errPath`. A run that does not end within 20 s is killed.
// With `fd3Path`, the file there (created empty) is its descriptor 3.
// Returns the exit status, or -1000 when it did not start or did not exit normally.
int RunSubqlt(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath, const std::string& fd3Path = {});

}  // namespace quillet::test
