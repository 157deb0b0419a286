#pragma once
// The folder of the running program. Every data file the programs read or write
// beside their settings lies under it: the build puts each program and its resource
// folders together, so a build tree is a working install.
#include <QString>
#include <string>

// Forward slashes, no trailing slash. QCoreApplication's answer when an application
// object exists, else the folder of /proc/self/exe.
QString app_dir_path();

// Tests point the program folder elsewhere; an empty text restores the real one.
void set_app_dir_path_for_test(const QString& dir);

// A text as 8-bit bytes in the local code page (UTF-8 here), as paths are passed
// to the file layer.
std::string to_std_string(const QString& text);
