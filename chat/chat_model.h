#pragma once
// What the chat client knows of the server's world: every user and every shared
// image the server announced, the local user's id, and the two item models the
// chat window lists them with. The chat application model (c_chat_app) is this
// plus the application model; this part needs no window and no application
// model, so the client core and its tests run on it alone.
//
// What holds:
// - Users and images are never removed; a user who logs out stays, not logged in.
// - Names from the server are cut to proto::max_name_length and lose their line
//   breaks; image sizes and presets are checked again where a picture is made.
// - The item models show names through proto::shown_text (user names through
//   proto::shown_name, which also shows what would make two names look alike):
//   one line each, no direction turned.
// - The user model resets whenever its rows change (a user joins or leaves the
//   logged-in list, or the list's length changes); otherwise it reports the
//   changed cells.
// - Destruction deletes the images (and with them every picture) before the
//   users, whose pixel back ends the pictures use.
#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QHash>

#include <memory>
#include <vector>

#include "chat/chat_image.h"

class c_chat_model;

class LoginUserModel : public QAbstractTableModel {
public:
    explicit LoginUserModel(c_chat_model* model) : m_model(model) {}
    int columnCount(const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    c_user* user_at(int row) const;
    // Every cell of every row changed.
    void refresh();
    void begin_reset() { beginResetModel(); }
    void end_reset() { endResetModel(); }

private:
    c_chat_model* m_model;
};

class ImageModel : public QAbstractListModel {
public:
    explicit ImageModel(c_chat_model* model) : m_model(model) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void begin_reset() { beginResetModel(); }
    void end_reset() { endResetModel(); }

private:
    c_chat_model* m_model;
};

class c_chat_model : public c_chat_user_directory {
public:
    // Most users and most images a client keeps; a server announcing more gets
    // none made (debug "too many users" / "too many images").
    static constexpr int max_records = 65536;

    c_chat_model();
    ~c_chat_model() override;
    c_chat_model(const c_chat_model&) = delete;
    c_chat_model& operator=(const c_chat_model&) = delete;

    // None when a new user would pass max_records.
    c_user* update_user(int id, const QString& name, bool logged_in, int image_id, int exec_count);
    c_user* find_user(int id) const override;
    // None when a new image would pass max_records.
    c_chat_image* update_image(int owner_id, int image_id, int width, int height, const QString& name, int type);
    c_chat_image* find_image(int image_id) const;
    // Deletes every image (with its pictures), then every user.
    void clear();

    std::vector<std::unique_ptr<c_chat_image>> images;
    std::vector<std::unique_ptr<c_user>> users;
    std::vector<c_user*> login_users; // the logged-in users, in the order of users
    int local_user_id = -1;
    LoginUserModel login_user_model{this};
    ImageModel image_model{this};

private:
    QHash<int, c_user*> m_user_index;
    QHash<int, c_chat_image*> m_image_index;
};

// The process's chat model (set while one exists), and find_user on it.
extern c_chat_model* g_chat_model;
c_user* chat_find_user(int id);

// A name as the client keeps it: no line breaks, at most proto::max_name_length characters.
QString chat_name(const QString& name);
