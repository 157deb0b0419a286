#include "server/window/server_ui.h"

#include "server/server.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

ServerDialogs default_dialogs()
{
    ServerDialogs d;
    d.information = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    d.question = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        return box.exec() == QMessageBox::Yes;
    };
    d.open_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    d.save_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
    return d;
}

} // namespace

ServerDialogs& server_dialogs()
{
    static ServerDialogs d = default_dialogs();
    return d;
}

void reset_server_dialogs() { server_dialogs() = default_dialogs(); }

std::optional<BoxText> load_error_box(LoadStatus status)
{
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
    case LoadStatus::Ok:
    case LoadStatus::NotFound: break;
    }
    return std::nullopt;
}
