// The real programs under a virtual X display, driven with xdotool: a
// ZelkChatServer and two ZelkChat clients. Both log in with the connection code,
// one creates an image, both open it (cancelling the movie dialog), paint with
// the mouse and chat, and save the image as PSD: both files hold the same layers
// with the same pixels. The server's image log then starts a fresh server, and a
// third client that joins it saves the same layers again. A stroke is painted
// only once its tab has replayed its history (before that the tab refuses it)
// and counts once it shows; the second client opens the image while the server
// is stopped, so his tab waits for its history then. A client that closes
// and reopens its tab ten times keeps its own drawing each time. A client whose
// link to a scripted relay in the test ends while two images' histories
// download says so in its title, and each tab then takes painting. Every
// program a test started still runs at its end, or ended as the test asked.
// Skipped only where Xvfb, xdotool, ImageMagick or (for the tests that read back
// what they type into file dialogs) xclip, or (for the tests that tell a menu
// from a box) xwininfo is not installed; xclip also reads a box's text.
// With ZK_E2E_SHOTS=<folder> screenshots of the steps are left there; a failing
// test leaves the screen beside the build (tests/failure_shot.h).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <utility>
#include <iostream>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "chat/cut_history_server.h"
#include "e2e_screen.h"
#include "failure_shot.h"
#include "free_port.h"
#include "framework/qt_app.h"
#include "program_folder.h"
#include "protocol/protocol.h"
#include "virtual_display.h"

using zk_test::make_program_folder;
using zk_test::poll_until;
using zk_test::VirtualDisplay;

namespace {

#ifdef ZK_CHAT_PROGRAM
const char* const identify_tool = "/usr/bin/identify";

using zk_e2e::spin;

// Signatures of the layer frames of a PSD (the merged image, frame 0, left
// out), sorted: the same layers with the same pixels give the same list.
QStringList layer_signatures(const QString& psd)
{
    QProcess p;
    p.start(QString::fromLatin1(identify_tool),
            {QStringLiteral("-format"), QStringLiteral("%p %w %h %X %Y %#\\n"), psd});
    p.waitForFinished(zk_test::deadline_ms(20000));
    QStringList frames = QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList layers;
    for (const QString& f : frames)
        if (!f.startsWith(QLatin1String("0 ")))
            layers << f.section(' ', 1);
    std::sort(layers.begin(), layers.end());
    return layers;
}

// The chat lines ("m@" commands) of an image log written by a client.
QStringList chat_lines_of_log(const QString& path)
{
    QFile f(path);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QDataStream in(&f);
    qint32 version = 0, users = 0;
    in >> version >> users;
    for (int i = 0; i < users && in.status() == QDataStream::Ok; ++i) {
        QString name, pass;
        qint32 id = 0;
        in >> name >> pass >> id;
    }
    qint32 images = 0;
    in >> images;
    for (int i = 0; i < images && in.status() == QDataStream::Ok; ++i) {
        qint32 type, w, h, owner, id, n;
        QString name;
        in >> type >> w >> h >> owner >> id >> name >> n;
        for (int c = 0; c < n && in.status() == QDataStream::Ok; ++c) {
            qint32 user;
            QString text;
            in >> user >> text;
            if (text.startsWith(QLatin1String("m@")))
                out << text.mid(2);
        }
    }
    return out;
}

// Drives the windows of one display.
class Desk {
public:
    explicit Desk(const VirtualDisplay& d) : x(d), xdotool(QStandardPaths::findExecutable(QStringLiteral("xdotool"))) {}

    QString run(const QStringList& args) const { return x.run(xdotool, args); }
    // The first visible window whose name matches (a regular expression).
    QString find(const QString& name, int ms = 15000) const
    {
        QString id;
        poll_until(
            [&] {
                id = run({"search", "--onlyvisible", "--name", name}).section('\n', 0, 0);
                return !id.isEmpty();
            },
            ms);
        return id;
    }
    void focus(const QString& w) const
    {
        run({"windowraise", w});
        zk_test::focus_window(x, w);
    }
    void key(const QStringList& keys) const { run(QStringList{"key", "--delay", "40"} + keys); }
    void type(const QString& text) const { run({"type", "--delay", "20", text}); }
    void click(const QString& w, int px, int py) const
    {
        run({"mousemove", "--window", w, QString::number(px), QString::number(py)});
        run({"click", "1"});
    }
    // A drag with the left button through the points (relative to the window).
    void drag(const QString& w, const QList<QPoint>& points) const
    {
        run({"mousemove", "--window", w, QString::number(points[0].x()), QString::number(points[0].y())});
        run({"mousedown", "1"});
        for (const QPoint& p : points.mid(1)) {
            spin(40);
            run({"mousemove", "--window", w, QString::number(p.x()), QString::number(p.y())});
        }
        spin(60);
        run({"mouseup", "1"});
    }
    // The text of the text field that has the keyboard: all of it is copied
    // (zk_test::copied_text).
    QString field_text() const { return zk_test::copied_text(x, {"ctrl+a", "ctrl+c"}); }
    // Answers the save or open dialog of that title with a full path, typed
    // once into its name field, which is read back before the Return: a field
    // that holds anything else fails with what it held (the display repeats no
    // key, so what was sent is what the program got). dialog, when given, tells
    // the dialog's window.
    ::testing::AssertionResult answer_file_dialog(const QString& title, const QString& path,
                                                  QString* dialog = nullptr) const
    {
        const QString d = find(QStringLiteral("^") + title + QStringLiteral("$"));
        if (dialog)
            *dialog = d;
        if (d.isEmpty())
            return ::testing::AssertionFailure() << "the dialog \"" << title.toStdString() << "\" did not show";
        focus(d);
        key({"ctrl+a"});
        type(path);
        if (const QString held = field_text(); held != path)
            return ::testing::AssertionFailure()
                   << "the dialog \"" << title.toStdString() << "\" held \"" << held.toStdString() << "\" after "
                   << path.toStdString() << " was typed into it";
        key({"Return"});
        return ::testing::AssertionSuccess();
    }
    // The process of the window's program.
    qint64 pid_of(const QString& w) const { return run({"getwindowpid", w}).toLongLong(); }
    // The visible windows of the program (process pid): its main window, and
    // its menus, dialogs and boxes while they show.
    QStringList windows_of(qint64 pid) const
    {
        return run({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts);
    }
    // A visible window of the program that is not one of `before`; empty when
    // none shows.
    QString window_of_not_in(qint64 pid, const QStringList& before) const
    {
        for (const QString& id : windows_of(pid))
            if (!before.contains(id))
                return id;
        return QString();
    }
    // Waits for such a window; its id, or empty at the deadline.
    QString new_window_of(qint64 pid, const QStringList& before, int ms,
                          const std::source_location& where = std::source_location::current()) const
    {
        QString shown;
        poll_until([&] { return !(shown = window_of_not_in(pid, before)).isEmpty(); }, ms, zk_test::wait_kind::deadline,
                   where);
        return shown;
    }
    // Whether the window is the file menu of the program's window w: a popup
    // (the display places it as the program says, as no box is placed) whose
    // corner lies under the menu bar's first entry, at the window's corner.
    bool is_file_menu(const QString& id, const QString& w) const
    {
        const QString info = x.run(QStringLiteral("/usr/bin/xwininfo"), {"-id", id});
        if (!info.contains(QLatin1String("Override Redirect State: yes")))
            return false;
        const QPoint corner = window_corner(id), window = window_corner(w);
        return !corner.isNull() && corner.x() >= window.x() && corner.x() < window.x() + 40 &&
               corner.y() > window.y() && corner.y() < window.y() + 40;
    }
    // The window's top left corner on the screen; null when unknown.
    QPoint window_corner(const QString& id) const
    {
        static const QRegularExpression re(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
        const QRegularExpressionMatch m = re.match(run({"getwindowgeometry", id}));
        return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint();
    }
    // A window of a program as a failure quotes it, a box above all: "the box
    // "title" said: text".
    QString quoted(const QString& box) const
    {
        const QString title = run({"getwindowname", box});
        const QString text = zk_test::box_text(x, box);
        return QStringLiteral("the box \"%1\" said: %2")
            .arg(title, text.isEmpty() ? QStringLiteral("(its text could not be read)") : text);
    }
    // What the client's title starts with from a lost link until the next login.
    static QString link_down_mark() { return QStringLiteral("[not connected] "); }
    // The replay's counts in the client's title ("recv:" commands received of
    // the image's count, "exec:" those replayed), after the mark of a lost
    // link if it shows: none while it shows none.
    struct title_counts {
        int received = 0, count = 0, executed = 0;
        bool link_down = false;
        bool equal() const { return received == count && count == executed; }
        // The history replayed: all of the image's count, or once the link is
        // down (nothing more can come) all that arrived.
        bool replayed() const { return received == executed && (received == count || link_down); }
    };
    static std::optional<title_counts> counts_of(const QString& title)
    {
        static const QRegularExpression re(QStringLiteral("^recv:(\\d+)/(\\d+) exec:(\\d+)$"));
        const bool down = title.startsWith(link_down_mark());
        const QRegularExpressionMatch m = re.match(down ? title.mid(link_down_mark().size()) : title);
        if (!m.hasMatch())
            return std::nullopt;
        return title_counts{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), down};
    }
    // Reads the client's title until done(title, counts) holds for the same title
    // twice in a row (the replay's end shown, not a step of it); true then, false
    // when the counts did not move for idle_ms (or were still moving after ten
    // times that).
    bool wait_title(const QString& w, int idle_ms,
                    const std::function<bool(const QString&, const std::optional<title_counts>&)>& done) const
    {
        zk_test::progress_deadline deadline(idle_ms, 10 * idle_ms);
        QString last;
        bool was_done = false;
        for (;;) {
            const QString title = run({"getwindowname", w});
            const std::optional<title_counts> c = counts_of(title);
            const bool now_done = done(title, c);
            if (now_done && was_done && title == last)
                return true;
            last = title;
            was_done = now_done;
            if (deadline.passed(c ? qint64(c->received) + c->executed : -1))
                return false;
            spin(300);
        }
    }
    // Waits until the client's title shows every received command executed and
    // stays so for a moment; the number of commands, or -1 at the deadline.
    int wait_replayed(const QString& w, int idle_ms = 15000) const
    {
        int n = -1;
        const bool replayed = wait_title(w, idle_ms, [&](const QString&, const std::optional<title_counts>& c) {
            n = c ? c->received : -1;
            return c && c->equal() && c->received > 0;
        });
        return replayed ? n : -1;
    }
    // Waits until the image tab in front takes painting: its history replayed
    // (the title's counts, where it shows them, tell so) and so its own picture no
    // longer held (the layer controls no longer greyed). A tab opened on an empty
    // history shows no counts: only the hold tells. False at the deadline.
    bool wait_paintable(const QString& w, int idle_ms = 15000) const
    {
        focus(w); // the shots need the window on top: nothing holds what lies under another
        return wait_title(w, idle_ms, [&](const QString& title, const std::optional<title_counts>& c) {
            if (c ? !c->replayed() : title.startsWith(QLatin1String("recv:")))
                return false;
            return zk_e2e::layer_controls_enabled(window_shot(w));
        });
    }
    // Paints the stroke (window coordinates) on the image tab in front once it
    // takes painting, and waits until it shows there. False when the tab did not
    // take painting or the stroke did not show: a stroke refused while the
    // history replays is never sent.
    bool paint(const QString& w, const QList<QPoint>& stroke) const
    {
        if (!wait_paintable(w)) {
            std::cerr << "the tab did not take painting; its title: " << run({"getwindowname", w}).toStdString()
                      << "\n";
            return false;
        }
        focus(w);
        const QImage before = window_shot(w);
        drag(w, stroke);
        // Shown: at least half of the points along it changed (a stroke may run
        // off the picture, where nothing paints).
        int points = 0, changed = 0;
        const bool shows = poll_until(
            [&] {
                changed = zk_e2e::changed_along(before, window_shot(w), stroke, &points);
                return points > 0 && changed * 2 >= points;
            },
            15000);
        if (!shows)
            std::cerr << "the stroke did not show: " << changed << " of " << points << " points along it changed\n";
        return shows;
    }
    // A new shared image through the file menu: its first entry, its dialog
    // answered once (name and size), then the movie dialog that follows is
    // cancelled. Once the dialog is answered, any other window of the program
    // (a box) fails at once with what it said, and so does the movie dialog's
    // not showing by the deadline.
    ::testing::AssertionResult new_image(const QString& w, const QString& name, int width, int height) const
    {
        focus(w);
        const qint64 pid = pid_of(w);
        // The menu's first entry, then its dialog: a window that did not show before.
        const QStringList before = zk_test::visible_windows(x);
        const QString menu = zk_test::keys_through_window(x, {"alt+f"}, {"Return"}, 20000);
        if (menu.isEmpty())
            return ::testing::AssertionFailure() << "the file menu did not show";
        const QString dialog = zk_test::window_not_in(x, before + QStringList{menu}, 20000);
        if (dialog.isEmpty())
            return ::testing::AssertionFailure() << "the new image's dialog did not show";
        focus(dialog);
        type(name);
        key({"Tab", "ctrl+a"});
        type(QString::number(width));
        key({"Tab", "ctrl+a"});
        type(QString::number(height));
        const QStringList answered = windows_of(pid) << dialog;
        key({"Return"});
        const QString next = new_window_of(pid, answered, 10000);
        if (next.isEmpty())
            return ::testing::AssertionFailure()
                   << "the new image's dialog was answered, and no movie dialog followed"
                   << (windows_of(pid).contains(dialog) ? " (the dialog stayed open)" : "");
        if (run({"getwindowname", next}) != QLatin1String("save movie"))
            return ::testing::AssertionFailure() << "after the new image's dialog " << quoted(next).toStdString();
        focus(next);
        key({"Escape"});
        if (!zk_test::window_gone(x, next))
            return ::testing::AssertionFailure() << "the movie dialog did not close at Escape";
        return ::testing::AssertionSuccess();
    }
    // The window as it shows now; null when it could not be taken.
    QImage window_shot(const QString& w) const { return zk_test::window_shot(x, w); }
    // The image list on a screenshot of the window: the first white area down
    // the middle of the right dock column (its place opens the column, the
    // image tab in front), from its top to where that white ends; top < 0
    // when it does not show.
    struct list_area {
        int x = 0, top = -1, bottom = -1;
    };
    static list_area image_list_area(const QImage& img)
    {
        list_area a;
        a.x = img.width() - 100;
        int run = 0;
        for (int y = 0; y < img.height(); ++y) {
            run = img.pixel(a.x, y) == qRgb(255, 255, 255) ? run + 1 : 0;
            if (run == 40) {
                // A selected first row shows above the white in its own tint:
                // the list starts where the neutral grey of the dock ends.
                int top = y - run + 1;
                for (int k = 0; k < 20 && top > 0; ++k, --top) {
                    const QRgb c = img.pixel(a.x, top - 1);
                    if (qRed(c) == qGreen(c) && qGreen(c) == qBlue(c))
                        break;
                }
                a.top = top;
                for (a.bottom = y; a.bottom < img.height() && img.pixel(a.x, a.bottom) == qRgb(255, 255, 255);)
                    ++a.bottom;
                return a;
            }
        }
        return a;
    }
    // The first row of the image list, found on the window.
    static QPoint image_list_row(const QImage& img)
    {
        const list_area a = img.isNull() ? list_area{} : image_list_area(img);
        return a.top < 0 ? QPoint() : QPoint(a.x, a.top + 8);
    }
    QPoint image_list_row(const QString& w) const { return image_list_row(window_shot(w)); }
    // A point in each row of the image list that shows, from the top: a row is
    // a band of lines where something is drawn on the list's white, left of the
    // column's middle (the image's name, or the tint of the selected row).
    static QList<QPoint> image_list_rows(const QImage& img)
    {
        const list_area a = img.isNull() ? list_area{} : image_list_area(img);
        if (a.top < 0)
            return {};
        // The list's left edge: its white ends at the frame.
        const int white_row = a.bottom - 1;
        int left = a.x;
        while (left > 0 && img.pixel(left - 1, white_row) == qRgb(255, 255, 255))
            --left;
        QList<QPoint> out;
        int from = -1;
        for (int y = a.top; y <= a.bottom; ++y) {
            bool drawn = false;
            for (int px = left; px <= a.x && y < a.bottom && !drawn; ++px)
                drawn = img.pixel(px, y) != qRgb(255, 255, 255);
            if (drawn && from < 0)
                from = y;
            if (!drawn && from >= 0) {
                out << QPoint(a.x, (from + y) / 2);
                from = -1;
            }
        }
        return out;
    }
    // A point that `find` reads off the window's screenshots (null while what
    // it looks for does not show), once it is in the same place on two
    // screenshots in a row: where a click lands on it. Null at the deadline.
    QPoint steady_point(const QString& w, const std::function<QPoint(const QImage&)>& find, int ms) const
    {
        QPoint at;
        const bool shown = poll_until(
            [&] {
                const QPoint now = find(window_shot(w));
                const bool still = !now.isNull() && now == at;
                at = now;
                return still;
            },
            ms);
        return shown ? at : QPoint();
    }
    // Clicks the image list's row (from the top) once it shows, and the tab
    // that opens (its movie dialog) once: runs `meanwhile` (when given), then
    // cancels the dialog. A click that opens nothing fails, and so does any
    // other window of the program (a box), with what it said. The tab's history
    // is asked for and replayed only after the dialog: see wait_paintable.
    ::testing::AssertionResult open_image(const QString& w, int row, const std::function<void()>& meanwhile = {}) const
    {
        // The list shows the row once the server told of the image (a click
        // before that would open nothing), and the row stays where it is.
        focus(w);
        const QPoint at = steady_point(
            w,
            [&](const QImage& img) {
                const QList<QPoint> rows = image_list_rows(img);
                return rows.size() <= row ? QPoint() : row == 0 ? image_list_row(img) : rows[row];
            },
            30000);
        if (at.isNull())
            return ::testing::AssertionFailure() << "the image list did not show row " << row;
        const qint64 pid = pid_of(w);
        const QStringList before = windows_of(pid);
        click(w, at.x(), at.y());
        const QString next = new_window_of(pid, before, 10000);
        if (next.isEmpty())
            return ::testing::AssertionFailure() << "a click on row " << row << " of the image list opened nothing";
        if (run({"getwindowname", next}) != QLatin1String("save movie"))
            return ::testing::AssertionFailure()
                   << "after a click on row " << row << " of the image list " << quoted(next).toStdString();
        if (meanwhile)
            meanwhile();
        focus(next);
        key({"Escape"});
        if (!zk_test::window_gone(x, next))
            return ::testing::AssertionFailure() << "the movie dialog did not close at Escape";
        return ::testing::AssertionSuccess();
    }
    // The list's first image (see open_image).
    ::testing::AssertionResult open_first_image(const QString& w, const std::function<void()>& meanwhile = {}) const
    {
        return open_image(w, 0, meanwhile);
    }
    // Chooses the file menu's entry that many steps down, answers its dialog
    // with the path, and waits until the file is there and the program is done
    // with the save: it takes keys again (its file menu opens, and closes at
    // Escape). The path is read back before it is taken, so any other window
    // of the program that shows after the dialog (a box, whatever its title) is
    // the program's doing: the failure tells what it said.
    ::testing::AssertionResult save_from_menu(const QString& w, int downs, const QString& title,
                                              const QString& path) const
    {
        QFile::remove(path);
        focus(w);
        // What shows of the program before: a window that shows after the
        // dialog, other than its menu, is one it showed meanwhile.
        const qint64 pid = pid_of(w);
        const QStringList before = windows_of(pid);
        QStringList keys;
        for (int i = 0; i < downs; ++i)
            keys << "Down";
        keys << "Return";
        // The entry's keys once the menu shows.
        if (zk_test::keys_through_window(x, {"alt+f"}, keys).isEmpty())
            return ::testing::AssertionFailure() << "the file menu did not show";
        QString dialog;
        if (::testing::AssertionResult answered = answer_file_dialog(title, path, &dialog); !answered)
            return answered;
        if (!zk_test::window_gone(x, dialog))
            return ::testing::AssertionFailure() << "the dialog \"" << title.toStdString() << "\" stayed open";
        auto box_after = [&](const QString& box) {
            return ::testing::AssertionFailure()
                   << "after the save of " << path.toStdString() << " " << quoted(box).toStdString();
        };
        // The file, or a box.
        QString box;
        poll_until(
            [&] {
                box = window_of_not_in(pid, before);
                return !box.isEmpty() || QFileInfo::exists(path);
            },
            5000);
        if (!box.isEmpty())
            return box_after(box);
        if (!QFileInfo::exists(path))
            return ::testing::AssertionFailure() << path.toStdString() << " was not written, and no box told why";
        // The file menu opens (and no other window of the program), and Escape closes it.
        focus(w);
        const QString menu = zk_test::keys_through_window(x, {"alt+f"});
        if (menu.isEmpty()) {
            box = window_of_not_in(pid, before);
            if (!box.isEmpty())
                return box_after(box);
            return ::testing::AssertionFailure() << "the program took no keys after the save";
        }
        if (!is_file_menu(menu, w))
            return box_after(menu);
        key({"Escape"});
        if (!zk_test::window_gone(x, menu))
            return ::testing::AssertionFailure() << "the file menu did not close after the save";
        if (box = window_of_not_in(pid, before); !box.isEmpty())
            return box_after(box);
        return ::testing::AssertionSuccess();
    }
    // The close button of the tab in front, found in a screenshot of the
    // window: the red mark under the tool bars and above the canvas; null when
    // none shows.
    static QRect tab_close_mark(const QImage& img)
    {
        auto red = [&](int px, int py) {
            const QRgb c = img.pixel(px, py);
            return qRed(c) > 190 && qGreen(c) < 80 && qBlue(c) < 80;
        };
        // The first red pixel from the top is the mark (the colour wheel's red
        // lies lower); the mark is the red around it.
        for (int py = 50; py < std::min(img.height(), 200); ++py)
            for (int px = 0; px < img.width(); ++px) {
                if (!red(px, py))
                    continue;
                QRect found;
                for (int ry = py; ry < std::min(img.height(), py + 30); ++ry)
                    for (int rx = std::max(0, px - 15); rx < std::min(img.width(), px + 30); ++rx)
                        if (red(rx, ry))
                            found |= QRect(rx, ry, 1, 1);
                return found.width() < 30 && found.height() < 30 ? found : QRect();
            }
        return QRect();
    }
    QPoint tab_close_point(const QString& w) const
    {
        const QRect mark = tab_close_mark(window_shot(w));
        return mark.isNull() ? QPoint() : mark.center();
    }
    // The names of the image tabs from the left, found in a screenshot of the
    // window: the black text along the close button of the tab in front, left
    // of the right dock column (names apart by more than 8 pixels); a point in
    // each.
    static QList<QPoint> tab_names(const QImage& img)
    {
        const QRect mark = tab_close_mark(img);
        if (mark.isNull())
            return {};
        const int y = mark.center().y();
        auto black_column = [&](int px) {
            for (int py = y - 3; py <= y + 3; ++py)
                if (zk_e2e::darkness(img.pixel(px, py)) > 155)
                    return true;
            return false;
        };
        QList<QPoint> names;
        int from = -1, last = -1;
        for (int px = 0; px <= img.width() - 250; ++px) {
            if (px < img.width() - 250 && black_column(px)) {
                if (from < 0)
                    from = px;
                last = px;
            } else if (from >= 0 && (px - last > 8 || px == img.width() - 250)) {
                names << QPoint((from + last) / 2, y);
                from = -1;
            }
        }
        return names;
    }
    // Clicks the name of the image tab (from the left) once it shows where it
    // stays, and waits until that tab is in front: the red close button is the
    // one right of its name. A click that does not bring it there fails.
    ::testing::AssertionResult choose_tab(const QString& w, int n) const
    {
        auto in_front = [&](const QImage& img) {
            const QList<QPoint> names = tab_names(img);
            const int mark = tab_close_mark(img).center().x();
            return n < names.size() && mark > names[n].x() && (n + 1 == names.size() || mark < names[n + 1].x());
        };
        focus(w);
        const QPoint name = steady_point(w, [&](const QImage& img) { return tab_names(img).value(n); }, 10000);
        if (name.isNull())
            return ::testing::AssertionFailure() << "the name of tab " << n << " did not show";
        click(w, name.x(), name.y());
        if (!poll_until([&] { return in_front(window_shot(w)); }, 10000))
            return ::testing::AssertionFailure()
                   << "a click on the name of tab " << n << " did not bring it to the front";
        return ::testing::AssertionSuccess();
    }
    void shot(const QString& name, const QString& window = QStringLiteral("root")) const
    {
        const QByteArray dir = qgetenv("ZK_E2E_SHOTS");
        if (dir.isEmpty())
            return;
        x.run(QStringLiteral("/usr/bin/import"),
              {"-window", window, QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png")});
    }

    const VirtualDisplay& x;
    QString xdotool;
};

// Why the end-to-end tests cannot drive and read the programs here; empty when
// they can (xdotool drives the windows, ImageMagick reads screens and files).
QString missing_tools()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is not installed: the end-to-end test needs it to drive the windows");
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/import")) || !QFileInfo::exists(QString::fromLatin1(identify_tool)))
        return QStringLiteral("ImageMagick is not installed: the test reads the screen and the saved files with it");
    return QString();
}

// A test skips where the tools are missing.
#define SKIP_WITHOUT_TOOLS()                                                                                           \
    do {                                                                                                               \
        zk_test::qt_app();                                                                                             \
        if (const QString why = missing_tools(); !why.isEmpty())                                                       \
            GTEST_SKIP() << why.toStdString();                                                                         \
    } while (0)

// A virtual display with a screen of the size; the test skips where Xvfb is
// not installed, and fails where the display did not start.
#define DISPLAY_OR_SKIP(var, ...)                                                                                      \
    auto var = std::make_unique<VirtualDisplay>(__VA_ARGS__);                                                          \
    if (var->missing())                                                                                                \
        GTEST_SKIP() << "no virtual X display can run here (" << var->error().toStdString() << ")";                   \
    ASSERT_TRUE(var->ok()) << "the virtual X display did not start: " << var->error().toStdString()

// The test's folders live beside the build's programs (hard links need one file system).
QString e2e_folder_template() { return QStringLiteral(ZK_BIN_DIR) + QStringLiteral("/../e2e-chat-XXXXXX"); }

// A program stopped (SIGSTOP) until resumed, at the latest when the guard goes:
// it answers nothing meanwhile.
class stopped_process {
public:
    stopped_process()
    {
        m_later.setSingleShot(true);
        QObject::connect(&m_later, &QTimer::timeout, [this] { resume(); });
    }
    stopped_process(const stopped_process&) = delete;
    stopped_process& operator=(const stopped_process&) = delete;
    ~stopped_process() { resume(); }

    void stop(const QProcess& p)
    {
        m_pid = p.processId();
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGSTOP);
    }
    void resume()
    {
        if (m_pid > 0)
            ::kill(pid_t(std::exchange(m_pid, 0)), SIGCONT);
    }
    // Resumes it after ms of the event loop (which the test's waits run).
    void resume_after(int ms) { m_later.start(ms); }

private:
    qint64 m_pid = 0;
    QTimer m_later;
};

// The name of the servers this test program starts: its own, so a server that
// answers on a port is known to be one of them.
QString server_name() { return QStringLiteral("e2e relay %1").arg(QCoreApplication::applicationPid()); }

// A ZelkChatServer started by its operator on the port, with the log file (empty: none).
QString start_server(const Desk& desk, QProcess& proc, const QString& folder, quint16 port, const QString& log)
{
    QSettings ini(folder + QStringLiteral("/ZelkChatServer.ini"), QSettings::IniFormat);
    ini.setValue("ZelkChatServer/port", port);
    ini.setValue("ZelkChatServer/server_name", server_name());
    ini.sync();
    if (!zk_test::start_program(proc, folder + QStringLiteral("/ZelkChatServer"), {}, folder, desk.x.environment()))
        return QString();
    const zk_test::shown_window shown = zk_test::wait_window(desk.x, proc, {"--name", "^MainWindow$"});
    if (shown.window.isEmpty()) {
        ADD_FAILURE() << shown.why.toStdString();
        return QString();
    }
    const QString w = shown.window;
    desk.focus(w);
    desk.key({"ctrl+a"});
    desk.type(QStringLiteral("127.0.0.1"));
    if (log.isEmpty()) {
        // Address, "get IP address", list, port, name, width, height, "load log", "listen".
        desk.key({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
    } else {
        desk.key({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
        if (const ::testing::AssertionResult answered = desk.answer_file_dialog(QStringLiteral("load log"), log);
            !answered) {
            ADD_FAILURE() << answered.message();
            return QString();
        }
    }
    return w;
}

// A ZelkChatServer started by its operator (start_server) on a free port, once
// it listens there: its window, or empty; port tells the port. The port may be
// taken between the test's pick and the server's listening (a busy machine makes
// many connections): the server's box says so, and the server starts again on
// another port. Any other box fails the test with what it said.
QString start_listening_server(const Desk& desk, QProcess& proc, const QString& folder, quint16& port,
                               const QString& log = QString())
{
    const QByteArray hello = "hello:" + server_name().toUtf8();
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = zk_test::free_port();
        if (port == 0) {
            ADD_FAILURE() << "no free port";
            return QString();
        }
        const QString w = start_server(desk, proc, folder, port, log);
        if (w.isEmpty())
            return w;
        const zk_test::server_start started = zk_test::wait_listening(desk.x, proc, port, hello, 10000);
        if (started.how == zk_test::server_start::listening)
            return w;
        if (started.how == zk_test::server_start::failed) {
            ADD_FAILURE() << "the server did not start listening: " << started.why.toStdString();
            return QString();
        }
        std::cerr << "port " << port << " was taken before the server listened on it: starting it again\n";
        if (!zk_test::end_program(proc))
            return QString();
    }
    ADD_FAILURE() << "the server found its port taken three times";
    return QString();
}

// A ZelkChat in its folder, logged in as name with the connection code; a
// window of 1024 x 768 pixels at scale 1, of twice that at scale 2. What it
// prints is kept (zk_test::program_output).
QString start_client(const Desk& desk, QProcess& proc, const QString& folder, const QString& code, const QString& name,
                     int scale = 1)
{
    QProcessEnvironment env = desk.x.environment();
    if (scale != 1)
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    if (!zk_test::start_program(proc, folder + QStringLiteral("/ZelkChat"), {}, folder, env))
        return QString();
    const zk_test::shown_window shown = zk_test::wait_window(desk.x, proc, {"--name", "^ZelkChat$"});
    if (shown.window.isEmpty()) {
        ADD_FAILURE() << shown.why.toStdString();
        return QString();
    }
    const QString w = shown.window;
    const QString size = QStringLiteral("%1x%2").arg(1024 * scale).arg(768 * scale);
    desk.run({"windowsize", w, QString::number(1024 * scale), QString::number(768 * scale)});
    desk.run({"set_window", "--name", QStringLiteral("ZelkChat ") + name, w});
    poll_until([&] { return desk.run({"getwindowgeometry", w}).contains(size); }, 5000);
    desk.focus(w);
    // The form where the new size puts it, once the window is drawn.
    zk_e2e::settled_shot([&] { return desk.window_shot(w); });
    // The login form takes the middle of the window: the server line, the name
    // line, then "connect".
    desk.click(w, 512 * scale, 88 * scale);
    desk.key({"ctrl+a"});
    desk.type(code);
    desk.click(w, 512 * scale, 132 * scale);
    desk.key({"ctrl+a"});
    desk.type(name);
    desk.click(w, 626 * scale, 210 * scale);
    return w;
}
#endif

} // namespace

// A first start at 1280 x 800 and 1920 x 1080: the login page, and around it
// the colour wheel, the brush size and opacity sliders, the brush list and room
// for five layer rows, with the image and user lists beside them; at 1280 x 800
// the brush panel scrolls.
TEST(ChatProgramScreen, FirstStartLayoutShowsTheToolsAtBothScreenSizes)
{
#ifndef ZK_CHAT_PROGRAM
    GTEST_SKIP() << "the program ZelkChat is not part of this build";
#else
    SKIP_WITHOUT_TOOLS();
    for (const QSize screen : {QSize(1280, 800), QSize(1920, 1080)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(screen.width()).arg(screen.height()).toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(make_program_folder(dir.path(), QStringLiteral(ZK_CHAT_PROGRAM)));
        QProcess chat;
        const zk_test::program_on_display started = zk_test::start_on_display(
            chat, dir.path() + QStringLiteral("/ZelkChat"), dir.path(), {"--name", "^ZelkChat$"}, screen);
        const zk_test::ends_programs ends{&chat}; // before the display goes
        if (!started.skip.isEmpty())
            GTEST_SKIP() << started.skip.toStdString();
        ASSERT_TRUE(started.failure.isEmpty()) << started.failure.toStdString();
        Desk desk(*started.display);
        const QString w = started.window;
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        desk.run({"windowmove", "--sync", w, "0", "0"});
        desk.run({"windowsize", "--sync", w, QString::number(screen.width()), QString::number(screen.height())});
        ASSERT_TRUE(poll_until([&] { return desk.run({"getwindowgeometry", w}).contains(size); }, 5000));
        // The docks may still be laid out: the window is read again until all show.
        QImage img;
        QStringList failures;
        poll_until(
            [&] {
                img = desk.window_shot(w);
                failures = zk_e2e::first_start_failures(img);
                return failures.isEmpty();
            },
            10000);
        ASSERT_FALSE(img.isNull());
        EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
        EXPECT_FALSE(desk.image_list_row(w).isNull()) << "the image list does not show";
        if (screen.height() == 800) {
            EXPECT_TRUE(zk_e2e::brush_panel_scrolls([&](const QStringList& a) { desk.run(a); },
                                                    [&] { return desk.window_shot(w); }))
                << "the brush panel does not scroll";
        }
    }
#endif
}

#ifdef ZK_CHAT_PROGRAM
namespace {

// What QWidget::saveGeometry() writes (format 3.0) for a window of that
// geometry, without a frame, on the first screen of that width.
QByteArray saved_geometry(const QRect& geometry, int screen_width)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_4_0);
    s << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << geometry << geometry << qint32(0) << quint8(0) << quint8(0)
      << qint32(screen_width) << geometry;
    return out;
}

// The window's place and size as xdotool reports them; null when unknown.
QRect window_geometry(const Desk& desk, const QString& w)
{
    static const QRegularExpression re(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(desk.run({"getwindowgeometry", w}));
    if (!m.hasMatch())
        return QRect();
    return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

} // namespace
#endif

// A key that a busy machine holds up between its press and its release, for
// longer than a display's repeat delay, types once: the test's display repeats
// no key by itself (what the tests type, paths above all, comes as sent).
TEST(ChatProgramScreen, AKeyHeldUpBetweenPressAndReleaseTypesOnce)
{
#ifndef ZK_CHAT_PROGRAM
    GTEST_SKIP() << "the program ZelkChat is not part of this build";
#else
    SKIP_WITHOUT_TOOLS();
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "xclip is not installed: the test reads the typed text back with it";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(make_program_folder(dir.path(), QStringLiteral(ZK_CHAT_PROGRAM)));
    QProcess chat;
    const zk_test::program_on_display started =
        zk_test::start_on_display(chat, dir.path() + QStringLiteral("/ZelkChat"), dir.path(), {"--name", "^ZelkChat$"});
    const zk_test::ends_programs ends{&chat}; // before the display goes
    if (!started.skip.isEmpty())
        GTEST_SKIP() << started.skip.toStdString();
    ASSERT_TRUE(started.failure.isEmpty()) << started.failure.toStdString();
    Desk desk(*started.display);
    const QString w = started.window;
    desk.run({"windowsize", "--sync", w, "1024", "768"});
    ASSERT_TRUE(poll_until([&] { return desk.run({"getwindowgeometry", w}).contains("1024x768"); }, 5000));
    desk.focus(w);
    zk_e2e::settled_shot([&] { return desk.window_shot(w); });
    // The login form's server line (see start_client).
    desk.click(w, 512, 88);
    desk.key({"ctrl+a"});
    desk.run({"keydown", "x"});
    zk_test::settle(1500); // over the 660 ms a display waits before it repeats a key
    desk.run({"keyup", "x"});
    EXPECT_EQ(desk.field_text().toStdString(), "x");
#endif
}

// A window restored from its settings where its bottom lay off the screen (saved
// on a taller screen, or dragged down): the program keeps it on the screen, so
// the status line, where refusals are told, shows. Saved wider and taller than
// the screen, it is cut to fit.
TEST(ChatProgramScreen, ARestoredWindowKeepsItsFrameOnTheScreen)
{
#ifndef ZK_CHAT_PROGRAM
    GTEST_SKIP() << "the program ZelkChat is not part of this build";
#else
    SKIP_WITHOUT_TOOLS();
    const QSize screen(1280, 800);
    const QRect on_screen(QPoint(0, 0), screen);
    for (const QRect saved : {QRect(100, 300, 1024, 768), QRect(-200, 500, 1600, 1000)}) {
        SCOPED_TRACE(QStringLiteral("saved at %1,%2 %3x%4")
                         .arg(saved.x())
                         .arg(saved.y())
                         .arg(saved.width())
                         .arg(saved.height())
                         .toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(make_program_folder(dir.path(), QStringLiteral(ZK_CHAT_PROGRAM)));
        {
            QSettings ini(dir.path() + QStringLiteral("/.ini"), QSettings::IniFormat);
            ini.setValue("ZelkChat/geometry", saved_geometry(saved, screen.width()));
        }
        QProcess chat;
        const zk_test::program_on_display started = zk_test::start_on_display(
            chat, dir.path() + QStringLiteral("/ZelkChat"), dir.path(), {"--name", "^ZelkChat$"}, screen);
        const zk_test::ends_programs ends{&chat}; // before the display goes
        if (!started.skip.isEmpty())
            GTEST_SKIP() << started.skip.toStdString();
        ASSERT_TRUE(started.failure.isEmpty()) << started.failure.toStdString();
        Desk desk(*started.display);
        QRect shown;
        // The window settles at its place once shown.
        poll_until(
            [&] { return !(shown = window_geometry(desk, started.window)).isNull() && on_screen.contains(shown); },
            3000);
        EXPECT_TRUE(on_screen.contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        EXPECT_EQ(shown.width(), std::min(saved.width(), screen.width()));
        // The status line is the window's last row: on the screen with it.
        const QImage img = desk.window_shot(started.window);
        EXPECT_EQ(img.height(), shown.height());
    }
#endif
}

// On a client's image tab, at scale 1 and 2: the layer's blend-mode box used
// and closed with Esc, then Space held over the canvas drags the view and leaves
// the blend mode; a one-pixel line keeps its device pixels after the drag and
// window resizes (zk_e2e::check_space_drag_and_thin_line); before that, keypad 1
// sets the zoom back to 100 % (zk_e2e::check_keypad_zoom_100).
TEST(ChatProgramScreen, SpaceAfterTheBlendModeBoxDragsTheViewAndThinLinesStaySharp)
{
#ifndef ZK_CHAT_PROGRAM
    GTEST_SKIP() << "the programs ZelkChat and ZelkChatServer are not part of this build";
#else
    SKIP_WITHOUT_TOOLS();
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        DISPLAY_OR_SKIP(display, scale == 1 ? QSize(1280, 1024) : QSize(2560, 1600));
        Desk desk(*display);
        QTemporaryDir dir(e2e_folder_template());
        ASSERT_TRUE(dir.isValid());
        const QString root = dir.path();
        ASSERT_TRUE(make_program_folder(root + "/server", QStringLiteral(ZK_SERVER_PROGRAM)));
        ASSERT_TRUE(make_program_folder(root + "/alice", QStringLiteral(ZK_CHAT_PROGRAM)));
        QProcess server, alice;
        const zk_test::ends_programs ends{&alice, &server};
        quint16 port = 0;
        ASSERT_FALSE(start_listening_server(desk, server, root + "/server", port).isEmpty())
            << "the server did not start listening";
        const QString w = start_client(desk, alice, root + "/alice",
                                       proto::make_connection_code(QStringLiteral("127.0.0.1"), port), "alice", scale);
        ASSERT_FALSE(w.isEmpty()) << "alice's window did not appear";
        desk.run({"windowmove", "--sync", w, "0", "0"}); // the window's pixels are the screen's
        zk_e2e::settled_shot([&] { return desk.window_shot(w); });

        // A 400 x 300 image: its tab shows the picture whole above the chat log.
        ASSERT_TRUE(desk.new_image(w, "lines", 400, 300));
        ASSERT_TRUE(desk.wait_paintable(w)) << "the image's tab did not take painting";
        desk.focus(w);
        QImage img;
        std::pair<int, int> picture;
        ASSERT_TRUE(poll_until(
            [&] {
                img = desk.window_shot(w);
                picture = img.isNull() ? std::pair<int, int>{} : zk_e2e::longest_white_run(img, img.height() / 2);
                return picture.second >= 300;
            },
            10000))
            << "the image did not show";
        const QSize window(1024 * scale, 768 * scale);
        const zk_e2e::program_driver driver{
            [&](const QStringList& a) { desk.run(a); }, [&] { return desk.window_shot(w); },
            [&](QSize size) {
                const QString text = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
                desk.run({"windowsize", "--sync", w, QString::number(size.width()), QString::number(size.height())});
                return poll_until([&] { return desk.run({"getwindowgeometry", w}).contains(text); }, 5000);
            }};
        zk_e2e::check_keypad_zoom_100(driver, picture, img.height() / 2);
        if (HasFatalFailure())
            return;
        img = desk.window_shot(w);
        zk_e2e::check_space_drag_and_thin_line(driver, img, picture, scale, window, false);
    }
#endif
}

// The programs' folders under a temporary folder, a virtual display with its
// desk, and the programs started, all ended with the test; on a failure the
// windows' titles are reported (and the screen kept: tests/failure_shot.h).
class ChatProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef ZK_CHAT_PROGRAM
        GTEST_SKIP() << "the programs ZelkChat and ZelkChatServer are not part of this build";
#else
        zk_test::qt_app();
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed: the end-to-end test needs it to drive the windows";
        display = std::make_unique<VirtualDisplay>();
        if (display->missing())
            GTEST_SKIP() << "no virtual X display can run here (" << display->error().toStdString() << ")";
        ASSERT_TRUE(display->ok()) << "the virtual X display did not start: " << display->error().toStdString();
        if (!QFileInfo::exists(QString::fromLatin1(identify_tool)))
            GTEST_SKIP() << "ImageMagick is not installed: the test reads the saved files with it";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "xclip is not installed: the test reads back with it what it typed into file dialogs";
        if (!QFileInfo(QStringLiteral("/usr/bin/xwininfo")).isExecutable())
            GTEST_SKIP() << "xwininfo is not installed: the test tells a program's menu from its boxes with it";
        screen = std::make_unique<Desk>(*display);
        dir = std::make_unique<QTemporaryDir>(QStringLiteral(ZK_BIN_DIR) + QStringLiteral("/../e2e-chat-XXXXXX"));
        ASSERT_TRUE(dir->isValid());
        root = dir->path();
#endif
    }

    void TearDown() override
    {
#ifdef ZK_CHAT_PROGRAM
        if (HasFailure() && screen) {
            const QStringList ids =
                screen->run({"search", "--onlyvisible", "--name", "."}).split('\n', Qt::SkipEmptyParts);
            for (const QString& id : ids)
                std::cerr << "window " << id.toStdString() << ": " << screen->run({"getwindowname", id}).toStdString()
                          << "\n";
        }
#endif
        // Each program still runs, unless it ended as the test asked.
        for (auto& p : procs)
            EXPECT_TRUE(zk_test::end_program(*p));
    }

#ifdef ZK_CHAT_PROGRAM
    // A program folder for the program under the root, and the process to run it.
    QProcess& program(const QString& folder, const char* built)
    {
        EXPECT_TRUE(make_program_folder(root + QLatin1Char('/') + folder, QString::fromUtf8(built)));
        procs.push_back(std::make_unique<QProcess>());
        return *procs.back();
    }
    // A server in its folder, listening on a free port: its window, or empty.
    QString server(const QString& folder, quint16& port, const QString& log = QString())
    {
        QProcess& proc = program(folder, ZK_SERVER_PROGRAM);
        return start_listening_server(*screen, proc, root + QLatin1Char('/') + folder, port, log);
    }
    // A client in its folder, logged in as the folder's name.
    QString client(const QString& name, quint16 port)
    {
        QProcess& proc = program(name, ZK_CHAT_PROGRAM);
        return start_client(*screen, proc, root + QLatin1Char('/') + name,
                            proto::make_connection_code(QStringLiteral("127.0.0.1"), port), name);
    }
    // Kills the program whose process was made n-th, which must still run.
    void stop(size_t n) { EXPECT_TRUE(zk_test::end_program(*procs.at(n))); }
#endif

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<Desk> screen;
    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    std::vector<std::unique_ptr<QProcess>> procs;

    // The viewer beside peer_count peers with folders nested 64 deep, at memory_mb.
    void nested_folder_viewer(int peer_count, int memory_mb);
};

TEST_F(ChatProgram, TwoClientsPaintAndChatAndTheServerLogBringsThePicturesBack)
{
#ifdef ZK_CHAT_PROGRAM
    Desk& desk = *screen;
    quint16 port = 0;
    const QString sw = server("server", port);
    ASSERT_FALSE(sw.isEmpty()) << "the server did not start listening";

    const QString aw = client("alice", port);
    ASSERT_FALSE(aw.isEmpty()) << "alice's window did not appear";
    desk.shot("01-alice-logged-in");

    // Alice makes an image: file menu, "new image", name and size, then the
    // movie dialog (again while the login has not been answered yet).
    ASSERT_TRUE(desk.new_image(aw, "board", 320, 240));
    desk.shot("02-alice-image");

    // Bob joins and opens the image from the image list while the server is
    // stopped, as on a machine far too busy: his tab cannot learn where its
    // history ends, so it holds his picture and shows so; his stroke waits
    // until the server goes on and the tab takes painting.
    const QString bw = client("bob", port);
    ASSERT_FALSE(bw.isEmpty()) << "bob's window did not appear";
    stopped_process stopped_server;
    ASSERT_TRUE(desk.open_first_image(bw, [&] { stopped_server.stop(*procs[0]); })) << "bob could not open the image";
    desk.focus(bw);
    EXPECT_FALSE(zk_e2e::layer_controls_enabled(zk_e2e::settled_shot([&] { return desk.window_shot(bw); })))
        << "bob's tab does not show that it takes no painting yet";
    stopped_server.resume_after(1000);

    // Both paint with the mouse and chat ("c" is the talk key once the canvas had the click).
    auto paint_and_chat = [&](const QString& w, const QList<QPoint>& stroke, const QString& line) {
        EXPECT_TRUE(desk.paint(w, stroke));
        desk.key({"c"});
        desk.type(line);
        desk.key({"Return"});
    };
    paint_and_chat(bw, {{300, 300}, {340, 320}, {380, 350}, {420, 380}, {460, 400}}, "hi from bob");
    paint_and_chat(aw, {{320, 430}, {380, 380}, {440, 330}, {500, 290}, {540, 260}}, "hello from alice");
    // Polls, fetches and replay on both sides: both end with the same commands.
    // A title shows what the client's last count poll told, so a client the
    // machine held back may show its replay done without the other's newest
    // lines: both are read again until they agree.
    int a_cmds = -1, b_cmds = -1;
    poll_until(
        [&] {
            a_cmds = desk.wait_replayed(aw);
            b_cmds = desk.wait_replayed(bw);
            return a_cmds > 0 && a_cmds == b_cmds;
        },
        60000);
    EXPECT_GT(a_cmds, 2);
    EXPECT_EQ(b_cmds, a_cmds);
    desk.focus(bw);
    desk.shot("03-bob", bw);
    desk.focus(aw);
    desk.shot("04-alice", aw);

    // Both save the image and its log: file menu, third and fifth entry.
    auto save_from_menu = [&](const QString& w, int downs, const QString& title, const QString& path) {
        EXPECT_TRUE(desk.save_from_menu(w, downs, title, path)) << path.toStdString();
    };
    save_from_menu(aw, 2, "save image", root + "/alice.psd");
    save_from_menu(bw, 2, "save image", root + "/bob.psd");
    save_from_menu(aw, 4, "save image log", root + "/alice.zclog");
    save_from_menu(bw, 4, "save image log", root + "/bob.zclog");

    const QStringList a_layers = layer_signatures(root + "/alice.psd");
    const QStringList b_layers = layer_signatures(root + "/bob.psd");
    EXPECT_GE(a_layers.size(), 2);
    EXPECT_EQ(a_layers, b_layers);
    for (const QString& log : {root + "/alice.zclog", root + "/bob.zclog"}) {
        const QStringList chat = chat_lines_of_log(log);
        EXPECT_TRUE(chat.contains("hi from bob")) << log.toStdString();
        EXPECT_TRUE(chat.contains("hello from alice")) << log.toStdString();
    }

    // The server's log starts a fresh server; a third client gets the same pictures.
    desk.focus(sw);
    ASSERT_FALSE(zk_test::keys_through_window(*display, {"alt+f"}, {"Return"}).isEmpty()) << "no file menu";
    ASSERT_TRUE(desk.answer_file_dialog("save log", root + "/server.zclog"));
    ASSERT_TRUE(poll_until([&] { return QFileInfo::exists(root + "/server.zclog"); }, 5000));
    for (size_t n : {1, 2, 0}) // alice, bob, the server
        stop(n);

    quint16 port2 = 0;
    const QString sw2 = server("server2", port2, root + "/server.zclog");
    ASSERT_FALSE(sw2.isEmpty()) << "the second server did not start";
    const QString cw = client("carol", port2);
    ASSERT_FALSE(cw.isEmpty()) << "carol's window did not appear";
    ASSERT_TRUE(desk.open_first_image(cw)) << "carol could not open the image";
    EXPECT_EQ(desk.wait_replayed(cw), a_cmds);
    desk.shot("05-carol", cw);
    save_from_menu(cw, 2, "save image", root + "/carol.psd");
    const QStringList c_layers = layer_signatures(root + "/carol.psd");
    // Carol's own (empty) picture comes on top of alice's and bob's.
    for (const QString& l : a_layers)
        EXPECT_TRUE(c_layers.contains(l)) << l.toStdString();
#endif
}

// A viewer whose display cannot compose for want of memory goes on. Peers
// (scripted clients, each a process of its own) nest 64 folders each on a
// 1024 x 1024 image and paint one stroke over the whole picture inside them;
// the viewer, a ZelkChat with a picture memory limit below what the folders'
// composites of its display would need (3 peers: 768 MiB at 512; 5 peers:
// 1280 MiB at 1024), replays every command (its title says so), its own
// stroke still reaches the server, and what it traces of the want of memory
// stays limited to about once a second.
void ChatProgram::nested_folder_viewer(int peer_count, int memory_mb)
{
#ifdef ZK_CHAT_PROGRAM
    Desk& desk = *screen;
    quint16 port = 0;
    ASSERT_FALSE(server("server", port).isEmpty()) << "the server did not start listening";

    QProcess& proc = program("viewer", ZK_CHAT_PROGRAM);
    const QString folder = root + QStringLiteral("/viewer");
    {
        QSettings ini(folder + QStringLiteral("/.ini"), QSettings::IniFormat);
        ini.setValue("ZelkChat/picture_memory_mb", memory_mb);
    }
    QElapsedTimer running;
    running.start();
    const QString vw = start_client(desk, proc, folder, proto::make_connection_code(QStringLiteral("127.0.0.1"), port),
                                    QStringLiteral("viewer"));
    ASSERT_FALSE(vw.isEmpty()) << "the viewer's window did not appear";
    spin(500);

    std::vector<QProcess*> peers;
    for (int i = 0; i < peer_count; ++i) {
        procs.push_back(std::make_unique<QProcess>());
        QProcess* p = procs.back().get();
        // port name seed ops role painters preset width height share memory
        ASSERT_TRUE(zk_test::start_program(
            *p, QStringLiteral(ZK_BIN_DIR "/chat_sim_client"),
            {QString::number(port), QStringLiteral("nest%1").arg(i), QString::number(i + 1), QStringLiteral("2"),
             i == 0 ? QStringLiteral("nested_creator") : QStringLiteral("nested"), QString::number(peer_count),
             QStringLiteral("0"), QStringLiteral("1024"), QStringLiteral("1024"), QStringLiteral("0"),
             QStringLiteral("512")},
            root, QProcessEnvironment::systemEnvironment(), zk_test::output::caller));
        peers.push_back(p);
    }
    auto peer_errors = [&] {
        std::string out;
        for (QProcess* p : peers)
            out += p->readAllStandardError().toStdString();
        return out;
    };
    ASSERT_TRUE(desk.open_first_image(vw)) << "the viewer could not open the image\n" << peer_errors();

    // The peers end once each has replayed everything.
    const bool peers_done = poll_until(
        [&] {
            return std::all_of(peers.begin(), peers.end(),
                               [](QProcess* p) { return p->state() == QProcess::NotRunning; });
        },
        240000);
    ASSERT_TRUE(peers_done) << "the peers did not end\n" << peer_errors();
    int history = 0;
    for (QProcess* p : peers) {
        const QByteArray out = p->readAllStandardOutput();
        EXPECT_TRUE(zk_test::ended_well(*p)) << p->readAllStandardError().toStdString();
        // Each picture holds its folders 64 deep.
        EXPECT_EQ(out.count("\ndepth "), peer_count) << out.toStdString();
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("depth ")) {
                EXPECT_TRUE(line.endsWith(" 64")) << line.toStdString();
            } else if (line.startsWith("cmds ")) {
                history = std::max(history, line.mid(5).toInt());
            }
        }
    }
    ASSERT_GT(history, peer_count * 64 * 2);

    // The viewer executed everything it received (the peers' logouts may follow)...
    const int replayed = desk.wait_replayed(vw, 30000);
    EXPECT_GE(replayed, history);
    // ...and what it paints now still goes out: its lines come back from the server.
    ASSERT_TRUE(desk.wait_paintable(vw, 30000)) << "the viewer's tab did not take painting";
    desk.focus(vw);
    desk.drag(vw, {{300, 300}, {340, 320}, {380, 350}, {420, 380}, {460, 400}});
    EXPECT_TRUE(poll_until([&] { return desk.wait_replayed(vw, 10000) > replayed + 3; }, 30000))
        << "the viewer's stroke never came back from the server";

    // What the viewer traced of failures: every kind at most about once a second.
    const qint64 seconds = running.elapsed() / 1000 + 2;
    const QList<QByteArray> traced = zk_test::program_output(proc).split('\n');
    std::map<QByteArray, int> kinds;
    for (const QByteArray& line : traced)
        if (line.contains("memory") || line.contains("bad_alloc") || line.contains("tick"))
            ++kinds[line.left(40)];
    for (const auto& [kind, n] : kinds)
        EXPECT_LE(n, seconds) << kind.toStdString();
    if (qEnvironmentVariableIsSet("ZK_E2E_TRACES"))
        for (const auto& [kind, n] : kinds)
            std::cerr << n << " x " << kind.toStdString() << "\n";
#endif
}

TEST_F(ChatProgram, AViewerShortOfMemoryForNestedFoldersReplaysEverythingAndStillSends)
{
    nested_folder_viewer(3, 512);
}

TEST_F(ChatProgram, FiveNestedFolderPeersBesideAViewerOf1024MiB)
{
    nested_folder_viewer(5, 1024);
}

TEST_F(ChatProgram, ReopeningTheTabKeepsTheOwnDrawing)
{
    // A user paints, closes the image's tab and opens it again (cancelling the
    // movie dialog), ten times in a row: each time "save my image" holds the
    // same layers with the same pixels as before the first closing, and after
    // the last opening "save image" holds the whole image as before.
#ifdef ZK_CHAT_PROGRAM
    Desk& desk = *screen;
    quint16 port = 0;
    ASSERT_FALSE(server("server", port).isEmpty()) << "the server did not start listening";
    const QString aw = client("alice", port);
    ASSERT_FALSE(aw.isEmpty()) << "alice's window did not appear";
    ASSERT_TRUE(desk.new_image(aw, "board", 320, 240));
    ASSERT_TRUE(desk.paint(aw, {{300, 300}, {340, 320}, {380, 350}, {420, 380}, {460, 400}}));
    ASSERT_TRUE(desk.paint(aw, {{320, 430}, {380, 380}, {440, 330}, {500, 290}, {540, 260}}));
    ASSERT_GT(desk.wait_replayed(aw), 2);

    const QString mine_path = root + "/mine.psd", all_path = root + "/all.psd";
    ASSERT_TRUE(desk.save_from_menu(aw, 3, "save my image", mine_path));
    ASSERT_TRUE(desk.save_from_menu(aw, 2, "save image", all_path));
    const QStringList mine = layer_signatures(mine_path);
    const QStringList all = layer_signatures(all_path);
    ASSERT_FALSE(mine.isEmpty());
    ASSERT_FALSE(all.isEmpty());

    // Each reopened tab takes painting before its save: its history replayed,
    // what it saves is all there is (a box on the save fails the test).
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        desk.focus(aw);
        const QPoint close = desk.tab_close_point(aw);
        ASSERT_FALSE(close.isNull()) << "the tab's close button was not found";
        desk.click(aw, close.x(), close.y());
        // A click on the list while the tab is still open would open nothing.
        ASSERT_TRUE(poll_until([&] { return desk.tab_close_point(aw).isNull(); }, 10000)) << "the tab did not close";
        ASSERT_TRUE(desk.open_first_image(aw)) << "the image did not open again";
        ASSERT_TRUE(desk.wait_paintable(aw)) << "the image did not replay again";
        ASSERT_TRUE(desk.save_from_menu(aw, 3, "save my image", mine_path));
        EXPECT_EQ(layer_signatures(mine_path), mine);
    }
    ASSERT_TRUE(desk.save_from_menu(aw, 2, "save image", all_path));
    EXPECT_EQ(layer_signatures(all_path), all);
#endif
}

// A link lost while two images' histories download: a scripted relay in the
// test announces 1,000 commands of each image and serves 200, then closes the
// link (once both were written) or resets it (once both arrived). The user
// opened both images from the image list; the "connection lost" box goes at a
// Return, as at a stray key. The title says that the link is down before and
// after the box, each tab's history ends with the commands that arrived (the
// title counts all of them received and executed), and a stroke the user
// paints on each tab shows: its own picture is no longer held.
enum class link_end { closed, reset };

class ChatProgramLinks : public ChatProgram, public ::testing::WithParamInterface<link_end> {};

TEST_P(ChatProgramLinks, ALinkLostWhileTwoImagesDownloadEndsTheirHistoriesAndThePainterPaints)
{
#ifdef ZK_CHAT_PROGRAM
    Desk& desk = *screen;
    constexpr int announced = 1000, served = 200;
    chat_test::cut_history_server relay(announced, served);
    relay.image_size = QSize(320, 240); // room for a stroke
    relay.close_when_served = GetParam() == link_end::closed;
    QProcess& proc = program("me", ZK_CHAT_PROGRAM);
    const QString w = start_client(desk, proc, root + "/me",
                                   proto::make_connection_code(QStringLiteral("127.0.0.1"), relay.port()), "me");
    ASSERT_FALSE(w.isEmpty()) << "the window did not appear";

    // What the title shows of a tab whose history is cut.
    const QString cut = QStringLiteral("recv:%1/%2 exec:%1").arg(served).arg(announced);
    const QString down = Desk::link_down_mark();
    auto title = [&] { return desk.run({"getwindowname", w}); };
    auto title_shows = [&](const QString& expected) {
        return desk.wait_title(w, 15000, [&](const QString& t, const auto&) { return t == expected; });
    };

    // The first image's history arrives as far as it is served, and the tab
    // holds the own picture while the rest is awaited.
    ASSERT_TRUE(desk.open_image(w, 0)) << "the first image did not open";
    ASSERT_TRUE(title_shows(cut)) << title().toStdString();
    desk.focus(w);
    EXPECT_FALSE(zk_e2e::layer_controls_enabled(zk_e2e::settled_shot([&] { return desk.window_shot(w); })))
        << "the tab does not hold the own picture while its history downloads";
    desk.shot("01-first", w);

    // The second one: the relay closes the link once its history is written;
    // or the tab is chosen, its history replayed as far as served, and the
    // link reset.
    ASSERT_TRUE(desk.open_image(w, 1)) << "the second image did not open";
    if (GetParam() == link_end::reset) {
        ASSERT_TRUE(poll_until([&] { return relay.served(); }, 15000)) << "the second history was not asked for";
        ASSERT_TRUE(desk.choose_tab(w, 1)) << "the second tab did not come in front";
        ASSERT_TRUE(title_shows(cut)) << title().toStdString();
        relay.reset();
    }

    // The box, its title marked meanwhile; a Return takes the box away, not the mark.
    const QString box = desk.find(QStringLiteral("^connection lost$"), 30000);
    ASSERT_FALSE(box.isEmpty()) << "no box told the lost link; the title: " << title().toStdString();
    desk.shot("02-box");
    EXPECT_TRUE(title().startsWith(down)) << title().toStdString();
    desk.focus(box);
    desk.key({"Return"});
    ASSERT_TRUE(zk_test::window_gone(*display, box)) << "the box did not go at a Return";
    EXPECT_TRUE(title().startsWith(down)) << title().toStdString();

    // Each tab: its history ends with what arrived, and a stroke on its
    // picture's middle shows.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE("tab " + std::to_string(n));
        ASSERT_TRUE(desk.choose_tab(w, n)) << "the tab did not come in front";
        EXPECT_TRUE(title_shows(down + cut)) << title().toStdString();
        const QImage img = desk.window_shot(w);
        const int y = img.height() / 2;
        const auto [x, width] = zk_e2e::longest_white_run(img, y);
        ASSERT_GE(width, 300) << "the picture does not show";
        const QList<QPoint> stroke = {
            {x + 40, y - 30}, {x + 100, y - 10}, {x + 160, y + 10}, {x + 220, y + 30}, {x + 280, y + 50}};
        EXPECT_TRUE(desk.paint(w, stroke)) << title().toStdString();
        desk.shot(QStringLiteral("03-painted-%1").arg(n), w);
    }
    EXPECT_TRUE(title().startsWith(down)) << title().toStdString();
#endif
}

INSTANTIATE_TEST_SUITE_P(Links, ChatProgramLinks, ::testing::Values(link_end::closed, link_end::reset),
                         [](const auto& row) { return row.param == link_end::closed ? "Closed" : "Reset"; });
