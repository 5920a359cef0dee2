// The Windows side of the child-process layer.
#pragma once
#include <string>

// The command line of path and args (args[0] stands for the program): the
// path as the quoted first word, each other argument as one item that the
// child's argument splitting gives back unchanged. False when it would
// pass the system's limit (never cut).
bool buildCommandLine(const char *path, const char *const args[], std::string &line);
// Starts path with args in a new hidden console and, unless noWait, waits
// for its end; the process handle (closed when waited for) or -1.
long long runHidden(bool noWait, const char *path, const char *const args[]);
