/*
 * Serves the server's user list to a Qt table view. rowCount and data read the server's users
 * vector live, with one formatted cell per column, and the constructor turns the server's signals
 * into row insertions, refreshes and resets. Insertions pass through at once. users_changed and
 * users_reset only arm a single-shot timer; when it fires, a pending reset is done instead of a
 * refresh. A burst of changes within refresh_interval_ms therefore costs one repaint.
 */
#include "server/window/user_model.h"

#include "server/server.h"
#include "server/window/server_ui.h"

#include <utility>

namespace {

// Both titles of one column, handed together to ui_text.
struct Header {
    const char* english;
    const char* japanese;
};

// Indexed by column number, so the seven entries must stay in the order data() switches on;
// headerData bounds the section to 0..6.
constexpr Header headers[] = {
    {"user name", "ユーザー名"}, {"connect", "接続"},  {"image", "画像"},     {"num send", "送信"},
    {"num recv", "受信"},        {"num exec", "実行"}, {"num paint", "描画"},
};

} // namespace

UserModel::UserModel(Server* server, QObject* parent) : QAbstractTableModel(parent), server_(server)
{
    // The insertion must open before the server appends to users, because rowCount reads the
    // vector directly; user_added closes it.
    connect(server, &Server::user_about_to_be_added, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(server, &Server::user_added, this, [this] { endInsertRows(); });
    // Single-shot, so the first change after a quiet spell schedules exactly one update.
    refresh_timer_.setSingleShot(true);
    refresh_timer_.setInterval(refresh_interval_ms);
    // The flag is cleared before reset() runs, so a users_reset that arrives during the views'
    // reaction starts a fresh cycle rather than being lost.
    connect(&refresh_timer_, &QTimer::timeout, this, [this] {
        // A reset shows the changed counters too.
        if (std::exchange(reset_pending_, false))
            reset();
        else
            refresh();
    });
    connect(server, &Server::users_changed, this, [this] {
        // Calling start() on a running timer would restart it, and a steady stream of changes
        // could then postpone the update indefinitely.
        if (!refresh_timer_.isActive())
            refresh_timer_.start();
    });
    connect(server, &Server::users_reset, this, [this] {
        reset_pending_ = true;
        if (!refresh_timer_.isActive())
            refresh_timer_.start();
    });
}

int UserModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(server_->users.size());
}

int UserModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 7; }

UserInfo* UserModel::user_at(int row) const
{
    if (row < 0 || row >= static_cast<int>(server_->users.size()))
        return nullptr;
    return server_->users[row].get();
}

QVariant UserModel::data(const QModelIndex& index, int role) const
{
    // EditRole answers the same as DisplayRole.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const UserInfo* u = user_at(index.row());
    if (!u)
        return {};
    switch (index.column()) {
    // A user shown as bob with id 3 reads "bob (3)".
    case 0: return proto::shown_text(u->name) + QStringLiteral(" (") + QString::number(u->id) + QLatin1Char(')');
    case 1: {
        QString s = u->logged_in ? ui_text("connect", "接続中") : QStringLiteral("-");
        if (u->ng)
            s += QStringLiteral("(NG)");
        return s;
    }
    case 2: {
        // -1 means no image. An id the server no longer finds also gives an empty cell.
        if (u->image_id == -1)
            return QString();
        const ImageInfo* image = server_->find_image(u->image_id);
        if (!image)
            return QString();
        return proto::shown_text(image->name) + QLatin1Char('(') + QString::number(image->cmds.size()) +
               QLatin1Char(')');
    }
    case 3: return u->num_send;
    case 4: return u->num_recv;
    case 5: return u->num_exec;
    case 6: return u->num_paint;
    default: return {};
    }
}

QVariant UserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 7)
        return {};
    const Header& h = headers[section];
    return ui_text(h.english, h.japanese);
}

void UserModel::refresh()
{
    // Every column: the counters and the image change with the requests.
    const int rows = rowCount();
    // With no users, index(-1, …) would be invalid, so nothing is emitted.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
}

void UserModel::reset()
{
    // An empty begin/end pair is enough because the data lives in the server; views simply
    // re-query everything.
    beginResetModel();
    endResetModel();
}
