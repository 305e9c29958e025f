// The subcommands of tavro-mux. Each takes the arguments after its name and
// returns the exit status: 0 done, 1 failed, 2 bad usage.
#pragma once

#include <string>
#include <vector>

namespace tavro::mux {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunSynth(const std::vector<std::string> &args);
int RunDescribe(const std::vector<std::string> &args);
int RunExport(const std::vector<std::string> &args);
int RunConvert(const std::vector<std::string> &args);
int RunVerify(const std::vector<std::string> &args);

void PrintSynthUsage();
void PrintDescribeUsage();
void PrintExportUsage();
void PrintConvertUsage();
void PrintVerifyUsage();

// Reports bad usage of a subcommand on standard error; returns kExitUsage.
int CommandUsageError(const char *command, const std::string &what);

}  // namespace tavro::mux
