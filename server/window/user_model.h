#pragma once
// Table model of the server's users: one row per user, 7 columns (name and
// id, connection, image last fetched with its command count, and the counters).
// The counters change with nearly every request of every client, and the
// whole list with every login and logout; the model passes the server's
// users_changed (as refresh) and users_reset (as reset) on at most every
// refresh_interval_ms, so a busy server does not spend its time redrawing the
// table. Added rows are passed on at once (users are never removed).
#include <QAbstractTableModel>
#include <QTimer>

class Server;
struct UserInfo;

class UserModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Follows the server's user list through its signals.
    explicit UserModel(Server* server, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // dataChanged over the whole table (rows stay).
    void refresh();
    // The whole table changed.
    void reset();
    UserInfo* user_at(int row) const;

    static constexpr int refresh_interval_ms = 100;

private:
    Server* server_;
    QTimer refresh_timer_;
    bool reset_pending_ = false;
};
