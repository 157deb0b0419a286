// The process's resident memory, as the memory benchmarks report it.
#pragma once

#include <unistd.h>

#include <fstream>

inline double resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
