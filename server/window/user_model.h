#pragma once
// Table model of the server's users: one row per user, 7 columns (name and
// id, connection, image last fetched with its command count, and the counters).
#include <QAbstractTableModel>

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

private:
    Server* server_;
};
