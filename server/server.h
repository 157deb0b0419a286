#pragma once
// The relay server core: accepts connections, greets them, logs users in by
// name and pass, keeps every user and every shared image with its command
// history and s-commands, answers count and range requests and broadcasts user
// and image records. It holds everything in memory; nothing is ever removed.
// It runs on one thread under the Qt event loop and needs no window: the window
// (or a test) sets server_name and the image limits, calls listen() and shows
// what arrives through the output() signal.
//
// Decisions of this server beyond the wire:
// - The pass issued at every login is a random 128-bit token in hex from the
//   system's secure random source. The output log names the user only, never
//   a pass; log files (which hold passes) are written with mode 0600.
// - A line longer than proto::max_line_bytes is discarded up to its "\n" and
//   traced once; the connection stays. A login or image name longer than
//   proto::max_name_length is ignored without a reply (this project's client
//   cuts a login name to fit and does not send a longer image name): a login
//   line with one leaves the connection waiting for another login until
//   login_timeout_ms closes it, a new_image with one is traced and makes no
//   image. Names that go out never carry a
//   line break. A connection whose unsent replies exceed
//   max_pending_output is not read until they drain (a range reply continues
//   as they drain), one that still lets 16 times as much pile up is dropped,
//   and what is stored (commands, users, images) is capped at
//   max_history_bytes (the setting max_history_mb; stretched by
//   stroke_overdraft for an open stroke, and by logout_reserve for the logout
//   marks of the users logged in), so no client can exhaust memory. A command text longer
//   than proto::max_text_bytes is refused, so every line sent fits the cap.
// - Debug traces: nothing a connection sends is traced before it has logged
//   in; peer text in a trace is cut short with its control characters shown
//   escaped (proto::trace_text); each connection may make max_traces traces
//   per trace_window_ms, the rest are counted and reported as suppressed.
//   Events of connections without a login (refusals, timeouts) share one such
//   allowance for the whole server.
// - A connection that has not logged in within login_timeout_ms is closed. A
//   connection that would leave fewer than descriptor_reserve descriptors
//   free is refused (closed at once) and traced, so the server never runs
//   out; another failed accept is traced and accepting resumes after
//   accept_retry_ms. The program raises its descriptor limit to the hard
//   limit at start-up (raise_descriptor_limit).
// - Command texts are held as the UTF-8 bytes that go on the wire and are
//   copied from there into the reply: a range reply costs no text conversion.
//   The replies and broadcasts that the lines of one read cause are gathered
//   per connection and sent with one system call when the read is handled
//   (the bytes on the wire are the same); writes go straight to the kernel
//   while nothing waits in the socket's buffer, so its write notifier stays
//   off. The program keeps Qt's default event dispatcher (glib): with the
//   write notifier off, Qt's own Unix dispatcher (QT_NO_GLIB=1) measured the
//   same within noise at 500 clients, and without glib the GTK file dialogs
//   of the gtk3 platform theme would get no events.
// - Logins are limited per address (login_source: an IPv4 address, or the /64
//   of an IPv6 one): login_burst at once, then one per login_interval_ms.
//   Every disconnection adds a "logout" to every image, so without a limit one
//   host logging in and out in a loop fills the history within minutes. A
//   refused login is answered "refused:login_rate" and closed.
// - The output log folds what a flood repeats per address: the first new
//   connection and the first refusal or drop of each kind (Fold) are shown at
//   once, the rest are counted and shown as one line with the count at most
//   once per output_fold_ms, the last count at most output_fold_ms (and a tick
//   of report_pending) late, so a flood neither fills the log nor hides its
//   count. What an allowance refuses a logged-in user is shown by name, one
//   line each (the operator may act on that user; the refusal closes the
//   connection, so the login rate bounds these lines).
// - What is stored is limited per user and per address (StoreAllowance): every
//   command, s-command, image and new user record is paid for by the user and
//   the address of its connection, each of which may store a burst at once and
//   then a steady rate. A command or image beyond either is answered
//   "refused:user_quota" and the connection is closed after that line (as when
//   the history is full): the client learns it at once, and the sender's
//   stream ends at a whole line rather than going on with holes. What is
//   stored stays. The logout marks of a disconnection are never refused but
//   are paid for all the same, and a login from an address past twice its
//   burst is refused ("refused:user_quota"), so logging in and out cannot
//   store more than the rate either. Everyone else is served as
//   before. Every refusal by an allowance is shown in the output log with the
//   address and the settings that refused it.
// - An address is shared fairly by its users: once it is past its burst, a
//   user logged in from it still stores while that user's own share (the
//   address's rate and burst divided by the users logged in from it now, each
//   user's debt paid back at its part of the rate) has room, up to twice the
//   address's burst; the heaviest users are refused first, those within
//   their share go on. A lone user gets no more than the address's allowance.
// - Refusals fall between strokes: a paint command whose line is begin_paint
//   opens a stroke of its user on its image, end_paint closes it
//   (proto::stroke_mark). Inside an open stroke every bound (user, address,
//   history) is stretched by stroke_overdraft, so a stroke the client sends
//   whole is stored whole; a stroke longer than that is refused like any
//   command. When a connection closes (a refusal closes it too) its user's
//   "logout" goes into every image and drops the stroke the user left
//   unfinished on every client alike; the server stores no end for it. So a
//   cut stroke is kept by nobody: the own picture of its painter still shows
//   it until the image is rebuilt from the history at the next login.
// - The logout marks are stored for every departing user (not for one marked
//   NG, who stores nothing), whatever the allowances and however full the
//   history: one per image, cmd_cost("logout") = 54 bytes each. So that they
//   stay bounded, the marks of everyone logged in are counted in the history
//   ahead (logout_marks_ahead): every other store must leave room for them,
//   and a login is admitted only while the history with them and the new
//   user's own marks stays within max_history_bytes + logout_reserve (known
//   users still log in and watch a full history until that reserve is used).
//   The history never holds more than max_history_bytes + logout_reserve +
//   stroke_overdraft.
// - A connection that has not logged in holds little: its socket reads at
//   most login_line_bytes ahead, a line longer than that before the login
//   drops the connection, each address may keep waiting_per_address such
//   connections (one more is answered "refused:too_many_connections" and
//   closed), and each is counted at waiting_cost until it logs in or closes;
//   all of them together may take max_waiting_bytes, held apart from the
//   history budget: a connection without login is refused itself and never
//   makes a logged-in user's line be refused.
//   Closed connections are deleted with their buffers, the per-address table
//   forgets addresses with nothing left to count (housekeeping_ms), and the
//   allocator is asked to give freed memory back to the system once many
//   connections have closed.
// - Nothing a logged-in client sends is dropped unseen: when the history
//   budget refuses its command, s-command or new image, or no room or id is
//   left for a new user, the client is sent "refused:" with the reason
//   (proto::Refusal) and its connection is closed after that line.
//   Every "logout" mark is kept (see the logout marks above).
// - A login that would need a new user id past the largest int is refused
//   like a full server; a log file whose user ids leave no id for new users
//   is refused (LoadStatus::NoIdsLeft).
// - A second "login" on a bound connection is refused ("login error").
// - "new_image" is checked: 1 <= width <= max_image_width, 1 <= height <=
//   max_image_height, type 0 or 3; otherwise refused with a debug message.
//   Neither limit is taken or announced above proto::max_image_side.
// - A user marked NG can neither add commands, nor create images, nor use "spi".
// - Range requests clamp `from` to 0..end.
// - Closed connections are released; their user stays, offline.
// - Loading a log file adds its users and images only when the whole file read
//   cleanly (log_file.cpp lists what is mended on the way), and next_user_id
//   becomes max(next_user_id, highest id + 1), so loaded and new users never
//   share an id. A loaded user or image whose id is negative or already taken
//   (in the file or on the server) gets one above the highest, so every record
//   sent names one user or image. Likewise a new image's id is the number of
//   images held unless a loaded image has that id or a higher one; then it is
//   one above the highest.
#include "protocol/line_buffer.h"
#include "protocol/protocol.h"

#include <QHash>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QVariant>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace proto {
enum class Msg;
enum class Refusal;
class LineFields;
} // namespace proto
class QHostAddress;
class QDataStream;
class QIODevice;
class QTcpSocket;
class Server;

struct ImageCmd {
    int user_id = 0;
    // The image command text as its UTF-8 wire bytes, verbatim. Texts the
    // server stores point into their image's TextStore (no heap block each).
    QByteArray text;
};

// The command texts of one image, kept in blocks that never move: a stored
// command's text is a QByteArray over its bytes here (fromRawData), so a
// history of a million short texts costs no million heap blocks. Move-only:
// the texts stay valid for as long as the image that owns the store.
class TextStore {
public:
    TextStore() = default;
    TextStore(TextStore&&) noexcept = default;
    TextStore& operator=(TextStore&&) noexcept = default;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    // A copy of the text that lives in the store (an empty or null text as it is).
    QByteArray keep(QByteArrayView text);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    qsizetype left_ = 0;
    qsizetype block_size_ = 0;
};

class Connection;

// How many debug traces one source may still make: max per window, the rest
// counted and reported when the next window opens.
struct TraceAllowance {
    qint64 window_start = -1; // ms on the steady clock
    int used = 0;
    int suppressed = 0;
};

// Bytes a user or an address may store: a burst at once, paid back at a
// steady rate. The debt is kept in thousandths of a byte, so slow rates lose
// nothing to rounding.
struct StoreAllowance {
    qint64 debt = 0; // thousandths of a byte, as of `at`
    qint64 at = 0;   // ms on the server's clock

    // The debt at time t (ms) with `rate` bytes a second paid back.
    qint64 debt_at(qint64 t, qint64 rate) const;
    // Whether `cost` more bytes stay within `burst` (rate 0: no limit).
    bool has_room(qint64 t, qint64 rate, qint64 burst, qint64 cost) const;
    void pay(qint64 t, qint64 rate, qint64 cost);
};

struct ImageInfo;

struct UserInfo {
    Connection* socket = nullptr; // connection of the last login while it is open
    QString name;                 // login name as sent (":" escaped by the client)
    int id = -1;
    QString pass; // pass issued at the last login
    bool logged_in = false;
    bool online = false;
    bool ng = false; // set by the operator; never cleared
    int num_paint = 0;
    int image_id = -1;
    int num_exec = 0;
    int num_send = 0;
    int num_recv = 0;
    StoreAllowance store; // what this user stored lately
    // What this user stored lately out of its address's allowance, paid back
    // at the address's rate divided by the users logged in from it.
    StoreAllowance share;
    // Images on which this user's connection has begun a stroke and not yet ended it.
    std::vector<ImageInfo*> open_strokes;
};

struct ImageInfo {
    int width = 0;
    int height = 0;
    UserInfo* owner = nullptr;
    int id = 0;
    QString name;
    int type = proto::image_five_layers; // see proto::image_type
    std::vector<ImageCmd> cmds;
    std::vector<ImageCmd> scmds;
    TextStore texts; // holds the texts of cmds and scmds

    // The image's commands, or its s-commands.
    std::vector<ImageCmd>& stream(bool of_scmds) { return of_scmds ? scmds : cmds; }
    const std::vector<ImageCmd>& stream(bool of_scmds) const { return of_scmds ? scmds : cmds; }
};

// One accepted connection. Real connections carry their socket; in-process
// connections (fuzzer, benchmarks) hand their output to a sink instead. A sink,
// when set, sees every write made to the connection, one call per write.
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent) : QObject(parent) {}

    QTcpSocket* socket = nullptr;
    std::function<void(const QByteArray&)> sink;
    QString peer;
    QString source; // what logins are counted by (Server::login_source)
    proto::LineBuffer buffer;
    qint64 writes = 0;    // writes made to this connection
    bool paused = false;  // waiting for unsent replies to drain
    bool overrun = false; // unsent output beyond the hard cap: being dropped

    // The rest of a range reply that waits for unsent output to drain.
    struct PendingRange {
        const ImageInfo* image = nullptr;
        bool scmds = false;
        int from = 0;
        int end = 0;
    };
    std::optional<PendingRange> pending;
    bool closed = false; // disconnection handled
    bool in_process = false;
    UserInfo* user = nullptr; // bound at login, as in Server::user_of_socket
    QByteArray out;           // batched writes not yet sent (see Server::write_bytes)
    bool queued = false;      // listed for the flush at the end of the batch
    TraceAllowance traces;
    bool waiting = false; // counted as a connection without login (Server::admit)
};

// Outcome of loading an image log file.
// NoIdsLeft: the file's user ids leave no id for a new user.
enum class LoadStatus { Ok, NotFound, VersionTooNew, Corrupt, NoIdsLeft };

// Content of an image log file as read, before anything is added to a server.
struct ImageLog {
    int version = 0;
    std::vector<UserInfo> users;   // name, pass and id of each user
    std::vector<ImageInfo> images; // owner left none; see owner_ids
    std::vector<int> owner_ids;
    // Entries changed on reading: names cut, texts emptied, values mended.
    int mended = 0;
    // Images left out because no client could build them.
    int refused = 0;
};

// The limits the operator may set in the program's settings file (the window
// reads them from "<group>/<key>"); the members hold the defaults.
struct ServerLimits {
    // Logins one address may make at once, and then one per interval
    // (interval 0: no limit). A class behind one address logs in together and
    // some of them again after a lost link.
    int login_burst = 64;
    int login_interval_ms = 5 * 1000;
    // Bytes stored per second and at once by one user and by one address
    // (rate 0: no limit). A painter painting without a pause stores about
    // 6.4 KB a second with the per-command cost; the burst holds what a client
    // sends at once after its link stalled for minutes. An address keeps some
    // 40 such painters (256 KiB/s), and alone, with its users' shares on top
    // of its burst and a stroke's overdraft, needs (1 GiB - 2 x 32 MiB -
    // 1 MiB) / 256 KiB/s = 3,836 s to fill the history budget.
    int user_store_rate = 16 * 1024;
    int user_store_burst = 8 * 1024 * 1024;
    int address_store_rate = 256 * 1024;
    int address_store_burst = 32 * 1024 * 1024;
    // What a connection may send ahead before it has logged in: the login
    // line (at most some 800 bytes) must fit.
    int login_line_bytes = 4 * 1024;
    // Connections without a login one address may keep open at once.
    int waiting_per_address = 32;
    // The history bound in MiB: all commands, users and images stored (see
    // Server::cmd_cost). At most 1 GiB: a client takes at most twice that as
    // it counts, so a late joiner still receives all a server holds.
    int max_history_mb = 1024;

    struct Setting {
        const char* key;
        int ServerLimits::*value;
        int lo;
        int hi;
    };
    static std::span<const Setting> settings();
    // Sets each limit from read(key); a value that is missing, not a whole
    // number or outside its bounds leaves the limit as it is.
    void read(const std::function<QVariant(const QString& key)>& value);
    void write(const std::function<void(const QString& key, int value)>& set) const;
};

// Raises the soft limit of open descriptors to the hard limit; returns the
// soft limit now in force, or -1 when it cannot be read.
long raise_descriptor_limit();

class Server : public QTcpServer, public ServerLimits {
    Q_OBJECT
public:
    static constexpr int log_version = 20;

    explicit Server(QObject* parent = nullptr);
    ~Server() override;

    // Settings made by the window before listening.
    QString server_name;
    // Takes the limits of the settings file, the history bound included.
    void apply_limits(const ServerLimits& limits);
    int max_image_width = 1600;
    int max_image_height = 1600;

    // State (read by the window and by tests).
    QHash<Connection*, UserInfo*> user_of_socket;
    std::vector<std::unique_ptr<UserInfo>> users;
    std::vector<std::unique_ptr<ImageInfo>> images;
    qint64 bytes_sent = 0;
    int next_user_id = 0;

    // Limits.
    // Unsent output beyond which a connection is not read (and a range reply
    // waits); a connection with 16 times as much unsent is dropped.
    qint64 max_pending_output = 1024 * 1024;
    // Memory held for commands, s-commands, users and images (see cmd_cost
    // and record_cost); beyond it new ones are refused with a debug message.
    // Set from max_history_mb by apply_limits (tests set it to the byte).
    qint64 max_history_bytes = qint64(ServerLimits().max_history_mb) << 20;
    qint64 history_bytes = 0;
    // Room past max_history_bytes that only the logout marks of logged-in
    // users take: 1/64 of the bound (16 MiB at 1 GiB).
    qint64 logout_reserve() const { return max_history_bytes / 64; }
    // What the logout marks of the users logged in now will store.
    qint64 logout_marks_ahead() const;
    // How far an open stroke may go past the user's, the address's and the
    // history's bounds: a stroke of some minutes sent whole after it ended.
    qint64 stroke_overdraft = qint64(1) << 20;
    // A connection that has not logged in by then is closed (0: never).
    int login_timeout_ms = 30 * 1000;
    // After a failed accept, accepting resumes this much later.
    int accept_retry_ms = 250;
    // Descriptors below the soft limit kept free of clients (see
    // incomingConnection): a connection that would use one is refused.
    int descriptor_reserve = 32;
    // Traces per source and window.
    int max_traces = 20;
    int trace_window_ms = 10 * 1000;
    // How often the per-address table is pruned and freed memory given back.
    int housekeeping_ms = 10 * 1000;
    // Lines of the output log repeated per address are folded into one line
    // with the count at most this often (see report_pending).
    int output_fold_ms = 5 * 1000;
    // Milliseconds on a steady clock; tests may replace it (empty: the real one).
    std::function<qint64()> clock;

    // Protocol operations. new_image gives none when the image is refused.
    void send_line(Connection* receiver, const QString& text);
    void send_bytes(Connection* receiver, QByteArrayView line_with_newline);
    UserInfo* find_user(const QString& name, const QString& pass) const;
    ImageInfo* find_image(int id) const;
    void send_user_info(Connection* receiver, const UserInfo& user);
    void send_image_info(Connection* receiver, const ImageInfo& image);
    void send_user_list(Connection* receiver);
    void send_image_list(Connection* receiver);
    void broadcast_user_info(const UserInfo& user);
    void send_max_image_size(Connection* receiver);
    // The count of the image's commands (or s-commands).
    void send_img_cmd_count(Connection* receiver, const ImageInfo& image, bool scmds);
    // Commands (or s-commands) from..to-1 of the image, clamped to those held.
    void send_img_cmds(UserInfo& receiver, const ImageInfo& image, bool scmds, int from, int to);
    // The line that carries command (or s-command) pos of the image.
    QString cmd_line(const ImageInfo& image, bool scmds, qsizetype pos) const;
    void add_img_cmd(UserInfo& user, ImageInfo& image, QByteArrayView text);
    void add_img_scmd(UserInfo& user, ImageInfo& image, QByteArrayView text);
    ImageInfo* new_image(UserInfo& user, int width, int height, const QString& name, int type);
    int next_image_id() const;
    void set_login_name(UserInfo& user, const QString& name);

    // Handles one received line (without "\n") of a connection.
    void handle_line(Connection* conn, QByteArrayView line);

    // In-process connections: greeted like a socket (and dropped like one
    // without a login in login_timeout_ms); bytes fed are handled as if
    // received; close runs the disconnection.
    Connection* open_local(std::function<void(const QByteArray&)> sink, const QString& peer = QStringLiteral("local"));
    void feed(Connection* conn, const QByteArray& bytes);
    void close_local(Connection* conn);

    // Image log file. save_log writes through a temporary file and rename and
    // reports failure; load_log adds the file's users and images only when the
    // whole file was read.
    bool save_log(const QString& path, QString* error = nullptr);
    LoadStatus load_log(const QString& path);
    void write_log(QDataStream& out) const;
    static void write_image(QDataStream& out, const ImageInfo& image);
    static LoadStatus read_log(QIODevice& in, ImageLog& log);
    static bool read_image(QDataStream& in, ImageInfo& image, int& owner_id, int& mended);
    // Gives repeated or negative user and image ids (in the log or against
    // what the server holds) fresh ids; NoIdsLeft when no id for a new user
    // would remain.
    LoadStatus settle_ids(ImageLog& log) const;
    void add_log(ImageLog&& log);

    // Memory counted against max_history_bytes for one stored command, and
    // for one user or image record with its name.
    static qint64 cmd_cost(QByteArrayView text) { return 48 + text.size(); }
    static qint64 record_cost(const QString& name) { return 256 + 2 * name.size(); }
    // Memory counted for a connection until it logs in: the socket's read
    // chunk (Qt reads in blocks of 16 KiB), the line buffer's bytes and the
    // objects of the connection.
    qint64 waiting_cost() const { return 16 * 1024 + 2 * qint64(login_line_bytes) + 4096; }
    // Memory that connections without login may take together (apart from
    // history_bytes): one more is refused "server_full".
    qint64 max_waiting_bytes = qint64(128) << 20;
    // Memory of connections without login now counted.
    qint64 waiting_bytes() const { return waiting_bytes_; }
    // Addresses the per-address table holds now.
    qsizetype sources_held() const { return sources_.size(); }
    // Forgets addresses with nothing left to count and gives freed memory back
    // (also run every housekeeping_ms).
    void housekeeping();
    // Shows the counts of folded output lines whose output_fold_ms has passed
    // since their address's last such line (also run every second).
    void report_pending();

    // The fresh pass of a login.
    static QString make_pass();

    // What a peer's logins are counted by: an IPv4 address (also one mapped
    // into IPv6) as text, or the first 64 bits of an IPv6 address, since one
    // host usually holds a whole /64.
    static QString login_source(const QHostAddress& address);

signals:
    // One line for the operator's output log.
    void output(const QString& line);
    // What a view of the user table needs: a user is about to be appended at
    // row (then added), the counters or states of users changed, or the whole
    // list changed (a logout, a login that rebinds a user, a loaded log).
    void user_about_to_be_added(int row);
    void user_added();
    void users_changed();
    void users_reset();

protected:
    void incomingConnection(qintptr descriptor) override;

    // A debug trace on behalf of a connection (none: of the server itself),
    // within the connection's allowance. Connections without a login trace
    // only with `anonymous_ok` (the server's own events about them, never
    // their text), within the server-wide allowance.
    void trace(Connection* conn, const QString& text, bool anonymous_ok = false);

private:
    // The lines of the output log that a flood repeats, folded per address
    // and kind (see fold_output).
    enum class Fold {
        Accepted,    // new connections
        LoginRate,   // logins refused by the login rate
        Connections, // connections refused: too many without login
        History,     // stores and logins refused by a full history
        LoginStore,  // logins refused by the address's store allowance
        LongLogin,   // connections dropped: login line too long
        LateLogin,   // connections dropped: no login in time
        WaitingFull, // connections refused: those without login hold all they may
        Count
    };
    bool tracing(Connection* conn, bool anonymous_ok = false);
    // Shows a new connection, arms its login timeout and sends the greeting.
    void greet(Connection* conn);
    void ready_read(Connection* conn);
    void accept_failed(QAbstractSocket::SocketError error);
    void process(Connection* conn);
    void disconnected(Connection* conn);
    // Closes the connection at once; shown folded as `kind` when given.
    void drop(Connection* conn, const char* reason, std::optional<Fold> kind = std::nullopt);
    // One write to a connection (counted, shown to its sink). Batched writes
    // made inside a Batch wait in the connection's `out` until the batch
    // closes or 64 KiB gather; unbatched ones (range replies) go after them.
    void write_bytes(Connection* conn, QByteArrayView bytes, bool batched = true);
    void flush(Connection* conn);
    void flush_all();
    void send_now(Connection* conn, QByteArrayView bytes);
    struct Batch;
    void login(Connection* conn, const proto::LineFields& f);
    void request(UserInfo& user, const proto::LineFields& f, proto::Msg msg);
    void send_range(Connection* receiver, const ImageInfo& image, bool scmds, int from, int end);
    void continue_range(Connection* conn);
    bool output_full(const Connection* conn) const;
    UserInfo* add_user(std::unique_ptr<UserInfo> user);
    // What may refuse a stored entry.
    enum class Pay {
        Normal, // the budget and both allowances
        Stroke, // the same, each stretched by stroke_overdraft (an open stroke)
        Forced, // the budget only (the clear's s-command)
        Logout, // nothing refuses it: a logout mark, counted ahead (logout_marks_ahead)
    };
    // Charges a stored entry to the budget and to the allowances of `payer`
    // and of conn's address. When one has no room nothing is charged, the
    // refusal is traced ("<what>: <full>" or "<what>: user quota"), a refusal
    // by an allowance is shown in the output log with the address and the
    // settings, and a logged-in connection is sent the refusal (see refuse).
    // `ahead` is what the entry adds to logout_marks_ahead: the budget must
    // hold it too, but it is not charged now.
    std::optional<proto::Refusal> charge(Connection* conn, UserInfo* payer, qint64 cost, const char* what,
                                         const char* full, Pay pay = Pay::Normal, qint64 ahead = 0);
    // Show in the output log, folded per address, a new connection, and that
    // the history is full.
    void report_accepted(Connection* conn);
    void report_history_full(Connection* conn);
    // Shows that the address's store allowance refused a login (folded per address).
    void report_login_store_refused(Connection* conn);
    bool login_allowed(Connection* conn);
    // Counts a new connection as waiting for its login, or refuses it (false).
    bool admit(Connection* conn);
    void stop_waiting(Connection* conn);
    // Counts a line of the output log repeated for the address: shown (and
    // traced) at once when output_fold_ms has passed since its last one,
    // otherwise counted for report_pending. The folded form is the kind's head,
    // the address, the count with the kind's noun in brackets and `tail`.
    // `single` is the line shown for a lone event (empty: the folded form).
    struct Folded;
    void fold_output(const QString& source, Fold kind, const QString& tail, const QString& single = QString());
    void show_folded(Folded& f, Fold kind, const QString& source, qint64 t);
    // Sends "refused:<reason>" and closes the connection once the line is out.
    // `reported`: the caller told the output log already (folded per address).
    void refuse(Connection* conn, proto::Refusal reason, bool reported = false);
    qint64 now() const;
    bool store(Connection* conn, UserInfo& user, ImageInfo& image, bool scmds, QByteArrayView text,
               Pay pay = Pay::Normal);
    void add_cmd(Connection* conn, UserInfo& user, ImageInfo& image, QByteArrayView text, Pay pay);
    void append_entries(QByteArray& out, const ImageInfo& image, bool scmds, int from, int to) const;

    TraceAllowance anonymous_traces_;
    // What is counted per source (address): the time at which its login
    // allowance is whole again, its folded output lines, its store allowance
    // and its connections without login. A source with nothing left to count
    // is as good as absent and is pruned.
    struct Folded {
        qint64 shown_at = 0;
        bool shown = false;
        int count = 0; // since the last line
        QString tail;  // of the folded line, as last given
    };
    struct SourceState {
        qint64 full_at = 0;
        std::array<Folded, size_t(Fold::Count)> folds;
        StoreAllowance store;
        int waiting = 0;
        int users = 0; // logged-in connections
    };
    // The state of a source, pruning the table first when it has grown.
    SourceState& source_state(const QString& source, qint64 t);
    // Whether the address (and the payer's share of it) has room for cost.
    bool address_room(const SourceState& s, const UserInfo* payer, qint64 t, qint64 cost, qint64 over) const;
    qint64 share_rate(const SourceState& s) const;
    bool idle(const SourceState& s, qint64 t) const;
    bool folds_idle(const SourceState& s, qint64 t) const;
    void prune_sources(qint64 t);
    QHash<QString, SourceState> sources_;
    qsizetype prune_at_ = 1024;
    qint64 waiting_bytes_ = 0;
    int closed_since_trim_ = 0;
    QTimer housekeeping_timer_;
    QTimer report_timer_;
    QSet<QString> unreported_; // sources with folded lines still counted
    QByteArray scratch_;       // reused for range replies
    int batch_depth_ = 0;
    std::vector<Connection*> dirty_; // connections with batched writes waiting
};
