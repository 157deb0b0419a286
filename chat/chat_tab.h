#pragma once
// One open shared image: what an image tab of the chat window holds besides its
// widgets. It keeps one tab reference on the image, makes the local user's
// picture, and replays the image's received commands in time slices.
//
// The replay (from the window's 50 ms tick, never while a local stroke is open):
// - s-commands first, then commands, each for up to replay_budget_ms of its own
//   and at least one per call when any is waiting;
// - a paint command of user u is played on u's picture by its player; a chat
//   line goes to the tab's chat log (newest on top); "logout" drops the stroke
//   u left unfinished (c_chat_image::user_logout);
// - commands below the history boundary are history and are played for every
//   user; the local user's own live commands are not, since the own picture
//   shows them already; no command is played before the boundary is known;
// - every command is played, also drawing that the same user's later clear
//   erased: the clear empties the undo history, so nothing brings that drawing
//   back, but the selection and the brush engine's carried state (random index,
//   spin, colour mixing) outlive the clear, and leaving it out would change how
//   the later strokes paint.
//   The clear positions are still learned from the s-commands;
// - nothing is replayed while the window holds its replay pause, nor before the
//   tab is started (the window starts it once its movie box is answered, so a
//   chosen movie gets the whole history);
// - until the history up to the boundary has replayed, the own picture's paint
//   manager is held: the local user's strokes and layer operations are refused,
//   so no local line lands before the user's own earlier lines are rebuilt and
//   the own picture stays what every peer replays.
//
// A peer's paper (the 16-bit working copy of its current layer) is released
// when its stroke ends: the next stroke reloads from the layer alone, so the
// pictures stay the same, and a viewer holds papers only for open strokes.
//
// A command for which an allocation fails is refused and traced, and the
// replay goes on; the client tells the user once (take_memory_notice).
//
// Video frames are decided per player: a frame is written whenever some user's
// end-of-stroke count has grown since that user's last frame, so users with
// fewer strokes than others still get their frames.
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class c_chat_image;
class c_chat_model;
class c_pic;

// The tab's video recorder as the replay sees it.
class c_chat_frame_sink {
public:
    virtual ~c_chat_frame_sink() = default;
    // Writes one frame of the own picture's display.
    virtual void write_frame() = 0;
};

inline constexpr uint32_t replay_budget_ms = 50;

// What one received chat line shows at most (a longer text is cut with a note
// of its length), and how much a chat log keeps: newest on top, the oldest
// lines go first.
inline constexpr qsizetype chat_line_shown_chars = 2000;
inline constexpr int chat_log_max_lines = 2000;
inline constexpr qsizetype chat_log_max_chars = 1000 * 1000;

// One chat line as a chat log shows it: the sender's name as proto::shown_name
// and the text as proto::shown_text show them (one line, its direction kept,
// the text cut at chat_line_shown_chars), ended with "\n".
QString chat_log_line(const QString& user_name, const QString& text);

class c_chat_tab {
public:
    // Takes a tab reference on the image and makes the local user's picture
    // (or finds the one the image kept). A tab made not started replays
    // nothing until start().
    c_chat_tab(c_chat_image* image, const c_chat_model* model, bool started = true);
    // Gives the tab reference back unless release() did.
    ~c_chat_tab();
    c_chat_tab(const c_chat_tab&) = delete;
    c_chat_tab& operator=(const c_chat_tab&) = delete;

    c_chat_image* image() const { return m_image; }
    // The own picture; none when the local user is not known (debug "create image error").
    c_pic* own_pic() const;
    // A local stroke is open on the own picture.
    bool stroke_open() const;

    void exec_scmds();
    // Nothing while paused; otherwise the s-commands, then the commands. True
    // when commands were taken (the window's title then shows the progress).
    bool exec_cmds(bool paused);

    void start();
    bool started() const { return m_started; }
    // Started, the boundary known and every command below it replayed.
    bool history_replayed() const;
    // The own picture is held (history_replayed() not yet): the canvas shows
    // it busy and refuses the local user's painting.
    bool busy() const;
    // Holds or frees the own picture's paint manager as history_replayed() says.
    void update_hold();
    // Puts the chat lines of the commands replayed so far into the chat log
    // again (a tab reopened on kept pictures).
    void show_replayed_chat();

    // Gives the tab reference back now (the window's deferred release); the
    // image keeps its pictures and its replay state when asked to.
    void release(bool keep_pictures = false);

    // Commands refused because an allocation failed (each traced; the replay
    // goes on), and whether to tell the user now: true once, at the first.
    int memory_refusals() const { return m_memory_refusals; }
    bool take_memory_notice();
    bool released() const { return m_released; }

    // Set by the window's tab_opened hook: the window starts the tab itself
    // (c_chat_client::start_tab) once the tab is ready.
    bool start_later = false;
    // Opened on pictures the image kept from its last tab.
    bool resumed = false;

    // Where chat lines go: the text with its "\n", to be put at the top of the
    // tab's chat log. Without a hook the lines are kept in chat_log (at most
    // chat_log_max_chars, whole lines, the oldest dropped).
    std::function<void(const QString&)> add_log_text;
    QString chat_log;
    c_chat_frame_sink* recorder = nullptr; // not owned

private:
    void play(int position);
    void show_chat(int user, QStringView body);
    void after_paint(int user);

    c_chat_image* m_image;
    const c_chat_model* m_model;
    bool m_released = false;
    bool m_started;
    int m_memory_refusals = 0;
    bool m_memory_noticed = false;
    std::map<int, int> m_framed; // user id -> end-of-stroke count at that user's last frame
};
