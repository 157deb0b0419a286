/*
 * Shows the server window's message boxes through the current dialogs object, and maps a log load
 * result to the title and text of its error box, in Japanese or English.
 */
#include "server/window/server_ui.h"

#include "server/server.h"

#include "framework/dialogs.h"

#include <QPushButton>

void information_box(const QString& title, const QString& text)
{
    // The box offers only OK, and its answer is not used.
    zk::current_dialogs().message_box(title, text, zk::box_buttons::ok);
}

bool question_box(const QString& title, const QString& text)
{
    // Any answer other than yes gives false.
    return zk::current_dialogs().message_box(title, text, zk::box_buttons::yes_no) == zk::box_answer::yes;
}

std::optional<BoxText> load_error_box(LoadStatus status)
{
    // Read once per call, so the title and the text always share one language.
    const bool ja = japanese_text();
    switch (status) {
    case LoadStatus::VersionTooNew:
        if (ja)
            return BoxText{QStringLiteral("エラー"),
                           QStringLiteral("読み込むには新しいバージョンにアップデートしてください")};
        return BoxText{QStringLiteral("version error"), QStringLiteral("please update to new version")};
    case LoadStatus::Corrupt:
        if (ja)
            return BoxText{QStringLiteral("エラー"),
                           QStringLiteral("ファイルが壊れているか途中で切れているため、何も読み込みませんでした。")};
        return BoxText{QStringLiteral("load log error"),
                       QStringLiteral("The file is damaged or cut short; nothing was loaded.")};
    case LoadStatus::NoIdsLeft:
        if (ja)
            return BoxText{QStringLiteral("エラー"),
                           QStringLiteral("ファイルのユーザーIDが上限に達していて新しいユーザーがログインできないため、"
                                          "何も読み込みませんでした。")};
        return BoxText{QStringLiteral("load log error"),
                       QStringLiteral("The file's user ids leave no id for new users; nothing was loaded.")};
    // NotFound is not an error here: start goes on without loading anything.
    case LoadStatus::Ok:
    case LoadStatus::NotFound: break;
    }
    return std::nullopt;
}
