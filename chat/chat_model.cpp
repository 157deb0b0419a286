/*
 * Keeps every user and image the server announced, found by id through two hashes and listed
 * through two Qt item models. update_user and update_image make a record on first sight of an id,
 * up to max_records, and otherwise overwrite its fields. The user model reads login_users, which
 * update_user rebuilds inside a model reset whenever the logged-in set changes. clear() and the
 * destructor drop the images before the users, and the global pointer is set by the constructor
 * and unset only by its own model's destructor.
 */
#include "chat/chat_model.h"

#include "base/ui_text.h"
#include "platform/flood_trace.h"
#include "protocol/protocol.h"

c_chat_model* g_chat_model = nullptr;

// Gives null when no chat model exists, as well as for an unknown id.
c_user* chat_find_user(int id) { return g_chat_model ? g_chat_model->find_user(id) : nullptr; }

// The name is cut to the maximum length before its line breaks are taken out.
QString chat_name(const QString& name) { return proto::no_line_breaks(name.left(proto::max_name_length)); }

// ---- LoginUserModel -------------------------------------------------------------------

int LoginUserModel::columnCount(const QModelIndex&) const { return 3; }

int LoginUserModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, one per logged-in user.
    return parent.isValid() ? 0 : int(m_model->login_users.size());
}

c_user* LoginUserModel::user_at(int row) const
{
    // A row outside the list gives null, which data() turns into an empty value.
    return row >= 0 && row < int(m_model->login_users.size()) ? m_model->login_users[size_t(row)] : nullptr;
}

QVariant LoginUserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    c_user* u = user_at(index.row());
    if (!u)
        return {};
    switch (index.column()) {
    case 0: return proto::shown_name(u->name);
    case 1: {
        // A user whose image id names no known image shows an empty image cell.
        c_chat_image* image = m_model->find_image(u->image_id);
        return image ? QVariant(proto::shown_text(image->name)) : QVariant();
    }
    case 2: return u->exec_count;
    }
    return {};
}

QVariant LoginUserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return ui_text("user name", "ユーザー名");
    case 1: return ui_text("image", "画像");
    case 2: return ui_text("num exec", "実行");
    }
    return {};
}

void LoginUserModel::refresh()
{
    // With no rows nothing is emitted, since index(-1, ...) would be invalid.
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
}

// ---- ImageModel -----------------------------------------------------------------------

int ImageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_model->images.size()); }

QVariant ImageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole) || index.row() < 0 ||
        index.row() >= int(m_model->images.size()) || index.column() != 0)
        return {};
    return proto::shown_text(m_model->images[size_t(index.row())]->name);
}

// ---- c_chat_model ---------------------------------------------------------------------

c_chat_model::c_chat_model() { g_chat_model = this; }

c_chat_model::~c_chat_model()
{
    clear();
    if (g_chat_model == this)
        g_chat_model = nullptr;
}

void c_chat_model::clear()
{
    login_users.clear();
    m_image_index.clear();
    m_user_index.clear();
    images.clear(); // pictures first: they use the users' back ends
    users.clear();
}

c_user* c_chat_model::find_user(int id) const { return m_user_index.value(id, nullptr); }

c_chat_image* c_chat_model::find_image(int image_id) const { return m_image_index.value(image_id, nullptr); }

c_user* c_chat_model::update_user(int id, const QString& name, bool logged_in, int image_id, int exec_count)
{
    c_user* u = find_user(id);
    const bool is_new = !u;
    if (is_new) {
        // The cap counts only new ids: a known user is still updated when the list is full.
        if (int(users.size()) >= max_records) {
            zk::flood_trace::shared().event("too many users:", [&] { return QStringLiteral(" %1").arg(id); });
            return nullptr;
        }
        users.push_back(std::make_unique<c_user>());
        u = users.back().get();
        m_user_index.insert(id, u);
    }
    // A new user changes the rows only if it arrives logged in; a known one only if its logged-in
    // flag flips. For example, a logged-in user renamed while still logged in keeps the rows and
    // only gets a refresh.
    const bool rows_change = is_new ? logged_in : u->logged_in != logged_in;
    u->id = id;
    u->name = chat_name(name);
    u->image_id = image_id;
    u->exec_count = exec_count;
    if (!rows_change) {
        u->logged_in = logged_in;
        login_user_model.refresh();
        return u;
    }
    // login_users is rebuilt between the reset's begin and end, so views never read the list while
    // it disagrees with the flags.
    login_user_model.begin_reset();
    u->logged_in = logged_in;
    login_users.clear();
    // Rebuilding from users keeps login_users in the order users were first seen, not in the order
    // they logged in.
    for (const auto& x : users)
        if (x->logged_in)
            login_users.push_back(x.get());
    login_user_model.end_reset();
    return u;
}

c_chat_image* c_chat_model::update_image(int owner_id, int image_id, int width, int height, const QString& name,
                                         int type)
{
    c_chat_image* image = find_image(image_id);
    // As for users, only a new id is refused at the cap; a known image is updated regardless.
    if (!image && int(images.size()) >= max_records) {
        zk::flood_trace::shared().event("too many images:", [&] { return QStringLiteral(" %1").arg(image_id); });
        return nullptr;
    }
    image_model.begin_reset();
    if (!image) {
        // The model passes itself as the image's user directory and the local user id as it stands
        // now.
        images.push_back(std::make_unique<c_chat_image>(local_user_id, this));
        image = images.back().get();
        m_image_index.insert(image_id, image);
    }
    image->width = width;
    image->height = height;
    image->image_id = image_id;
    image->owner_id = owner_id;
    image->name = chat_name(name);
    image->type = type;
    image_model.end_reset();
    return image;
}
