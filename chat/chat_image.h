#pragma once
// A shared image as the chat client holds it: the image commands the relay
// server relayed (everybody's paint log lines, chat lines and logout marks, in
// the server's order) and one picture per user who draws on it, each fed only
// with that user's commands. The local user's picture is the image's own
// picture: the local user paints on it directly, its paint manager's listener
// records the local lines, and its display composes every user's picture.
//
// Image command texts (the text field of "i" and "si") are read and written
// through the one grammar of protocol/image_cmd.h: paint lines, pen moves and
// their merge of five, chat lines, logout marks and the clear s-command.
//
// What holds, whatever the server sends:
// - Every received text takes exactly one position: pen moves are parsed once
//   on arrival; a pen-move text that does not parse as one (wrong field count,
//   a field that is no 32-bit number) is kept as a text command with its
//   original text, which the player then refuses. So local positions always
//   equal the server's, which the clear positions, the boundary and the fetch
//   window compare against.
// - Clear positions are kept per user id in a map (any id, no allocation by id).
// - Pictures are made only for users the model knows, with a size and preset
//   checked again, and at most max_user_pics per image. A picture costs memory
//   only where it holds pixels (sparse tiles, a selection mask made on first
//   use, no display but the own picture's), and its engine bounds what it may
//   hold by the layer budget of a user's picture (255 layers, a share of bytes
//   that depends on the image's size and preset alone: use_shared_image_budget),
//   which the sender's own engine applies alike; so the image's pictures
//   together hold at most max_user_pics shares, each passed by at most one
//   command's layer of tiles.
// - The own picture's display image counts in the process's picture memory
//   limit while the picture lives: an own picture that would pass the limit
//   is not made (std::bad_alloc, nothing kept).
// - The image deletes its pictures before the users' pixel back ends can go
//   (the model deletes images first).
#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "base/ptrvector.h"
#include "picture/pic.h"
#include "picture/shared_image.h"

class c_chat_logger;
class c_paint;
class c_pic;

// The bytes of a picture's display image of width x height pixels.
std::size_t display_image_bytes(int width, int height);

// One received image command.
class c_chat_image_cmd {
public:
    explicit c_chat_image_cmd(int user) : user_id(user) {}
    virtual ~c_chat_image_cmd() = default;
    // The wire text.
    virtual QString to_string() const = 0;

    int user_id;
};

// Any text command, stored exactly as received.
class c_chat_image_cmd_s : public c_chat_image_cmd {
public:
    c_chat_image_cmd_s(int user, const QString& t) : c_chat_image_cmd(user), text(t) {}
    QString to_string() const override { return text; }

    QString text;
};

// "p@9,x,y,pressure" parsed on arrival (x, y in 1/8 pixel, pressure 0..4096).
class c_chat_image_cmd_pen_move : public c_chat_image_cmd {
public:
    using c_chat_image_cmd::c_chat_image_cmd;
    QString to_string() const override;

    float x = 0, y = 0, pressure = 0;
};

// "p@8," and five triples x, y, pressure: five merged pen moves.
class c_chat_image_cmd_pen_move5 : public c_chat_image_cmd {
public:
    using c_chat_image_cmd::c_chat_image_cmd;
    QString to_string() const override;

    float x[5] = {}, y[5] = {}, pressure[5] = {};
};

// Parses one received image command text (never fails: see the header note).
std::unique_ptr<c_chat_image_cmd> parse_image_cmd(int user, const QString& text);

// One user the client learned of.
// One stream of an image's lines: its commands or its s-commands. The lines
// received so far, the count the server last told, how far they were asked
// (requested) and replayed (executed), and where the history the tab opened on
// ends (boundary; -1 until the opening's count reply sets it).
// The client asks only for command counts; s-command counts it is told keep
// count_asks and stale_count_replies at 0.
struct c_cmd_stream {
    std::vector<std::unique_ptr<c_chat_image_cmd>> lines;
    int count = 0;
    int requested = 0;
    int executed = 0;
    int boundary = -1;
    int count_asks = 0;          // count requests sent and not yet answered
    int stale_count_replies = 0; // of those, the ones asked before the tab opened

    size_t size() const { return lines.size(); }
    bool empty() const { return lines.empty(); }
    const std::unique_ptr<c_chat_image_cmd>& operator[](size_t i) const { return lines[i]; }
    const std::unique_ptr<c_chat_image_cmd>& back() const { return lines.back(); }
    auto begin() const { return lines.begin(); }
    auto end() const { return lines.end(); }
};

class c_user {
public:
    c_user();
    virtual ~c_user();
    // The user's pixel back end, made on first use.
    c_paint* paint();

    int id = 0;
    int image_id = -1;
    int exec_count = 0;
    QString name;
    bool logged_in = false;
    std::unique_ptr<c_paint> backend;
};

// The chat model's user look-up, which the image needs to make a user's picture.
class c_chat_user_directory {
public:
    virtual ~c_chat_user_directory() = default;
    virtual c_user* find_user(int id) const = 0;
};

class c_chat_image : public c_shared_image {
public:
    // Most pictures (drawing users) one image makes: each holds at most the
    // layer budget of one user.
    static constexpr int max_user_pics = pic_budget_painters;
    // Most commands (and s-commands) one image keeps.
    static constexpr int max_cmds = 8 * 1024 * 1024;

    explicit c_chat_image(int local_user, const c_chat_user_directory* users = nullptr);
    ~c_chat_image() override;
    c_chat_image(const c_chat_image&) = delete;
    c_chat_image& operator=(const c_chat_image&) = delete;

    // c_shared_image
    c_pic* own_pic() const override { return own_pic_; }
    const zk::ptrvector<c_pic>& pic_list() const override { return user_pics; }

    void add_ref() { ++tab_refs; }
    // One tab fewer; the last release deletes the pictures and rewinds the
    // replay, unless asked to keep them (the link is down: the pictures hold
    // what no server can give back, the own strokes not yet sent among them).
    // Kept pictures and replay state are taken up by the next tab.
    void release(bool keep_pictures = false);

    int clear_index(int user) const;
    void set_clear_index(int user, int position);

    void add_cmd(int user, const QString& text);
    void add_scmd(int user, const QString& text);

    // The user's picture; made when asked (create) for a user the directory
    // holds. None otherwise (debug "user not found error:"). Throws
    // std::bad_alloc, leaving nothing made, when memory runs out.
    c_pic* get_user_pic(int user, bool create);
    // The user left: drops the stroke it left unfinished on its pictures (the
    // layers hold what they held before it) and lets their papers go.
    void user_logout(int user);

    c_chat_logger* own_logger() const { return own_logger_; }
    const c_chat_user_directory* directory() const { return users_; }
    void set_directory(const c_chat_user_directory* users) { users_ = users; }

    int width = 0, height = 0;
    int owner_id = -1;
    int local_user_id;
    int image_id = -1;
    QString name;
    int type = 1;
    bool tab_open = false;
    bool pictures_kept = false; // the last tab went and left its pictures
    c_cmd_stream cmds;
    c_cmd_stream scmds;
    zk::ptrvector<c_pic> user_pics; // owned
    int tab_refs = 0;

private:
    void delete_pics();

    const c_chat_user_directory* users_;
    std::map<int, int> clear_positions_;
    c_pic* own_pic_ = nullptr;
    std::size_t own_display_bytes_ = 0; // counted in the picture memory while own_pic_ lives
    c_chat_logger* own_logger_ = nullptr;
};
