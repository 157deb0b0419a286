#pragma once
// GoogleTest prints a Qt text in a failure as the text itself, quoted and
// escaped as it prints a std::string, instead of the raw bytes of each
// character. The printers are found by argument-dependent lookup, so they live
// in Qt's namespace. The server fixture includes this header, so every source
// file of the server tests (and of the chat tests that use that fixture) has it.
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <ostream>

QT_BEGIN_NAMESPACE

inline void PrintTo(const QString& s, std::ostream* os) { *os << ::testing::PrintToString(s.toStdString()); }

inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << ::testing::PrintToString(b.toStdString()); }

QT_END_NAMESPACE
