#pragma once
// Start-up of the client programs: the language choice, the default files put in
// place on a first start, and the build mode.
//
// Default files live in "files/" under the program folder and are copied to the
// same relative path under the program folder when that path holds no file yet.
// A copy never replaces a file the user already has, and a missing source (or a
// missing "files" folder) is passed over: the readers of those files handle their
// absence. The settings template is made private to the user (mode 0600) since
// the settings file later holds the passes the servers issue.
#include <QLocale>
#include <QString>
#include <QStringList>

// 0: the painting chat (the shipped program); 1: the paint-only program.
// Fixed when the program is built (ZK_PAINT_ONLY, defined for main.cpp of
// ZelkPaint only). Internal linkage: translation units of one program may see
// different values without breaking the one-definition rule.
#ifdef ZK_PAINT_ONLY
constexpr int g_build_mode = 1;
#else
constexpr int g_build_mode = 0;
#endif

// The files copied by copy_default_files, in their order.
const QStringList& default_file_names();

// Copies "files/<name>" under the program folder to "<name>" under it, unless a
// file is there already. Returns true when the target exists afterwards.
bool copy_default_file(const QString& name);
void copy_default_files();

// Whether the user interface speaks Japanese with this default locale.
bool japanese_locale(const QLocale& locale);

// Everything start-up does before the application model is made: the language
// flag, the pixel kernels, the paint engine of every picture, the Japanese font
// substitutes, the default files. Needs the Qt application object.
void prepare_client_start();
