// How fast the chat client's core takes a shared image's commands from the
// relay server core over TCP on 127.0.0.1. The server runs in a child process
// (this program started again with --server-child, the limits per user and per
// address off); the client core runs here without a window, driven by the
// chat window's timers (tick 50 ms, count poll 150 ms, slow tick 1 s).
//
// - BM_chat_fetch_late_joiner: four writers store a history of 100,000
//   commands of strokes on a 2000 x 2000 image (bench/chat_history.h) before
//   the client opens it. Reported: the seconds until every command was
//   replayed, the commands a second caught up, the fetch requests sent, the
//   client's CPU seconds, and the same commands' replay alone (a tab replaying
//   them from memory, as BM_chat_late_joiner does): "x replay" is the catch-up
//   time over that replay's time, "x replay cpu" the client's CPU time over the
//   replay's (on a loaded machine both wait for a core alike), and "starved s"
//   the time the replay had played all that had arrived while more was to come.
// - BM_chat_fetch_live: thirty painters behind one address (another child
//   process, --painters-child) paint steadily, 1,850 commands a second in all
//   on one 1000 x 1000 image, while the client follows it. Reported: the
//   commands a second painted and replayed over the measured time, the
//   commands still behind at its end, and the seconds the client needed to
//   catch up once the painters stopped.
//
// With --benchmark_min_time below 0.01 (the CTest smoke run) every run is cut
// short.
//
// Measured on a shared machine of 8 cores under a load average of 30 to 60
// (so wall times stretch with the load; the CPU and "starved" figures do not).
// With one window asked for per count poll: the late joiner took 75.1-75.2 s,
// 1,330 commands a second, waiting for the fetch 31.8 s of it; the live
// viewer replayed 1,357 of 1,847 commands a second painted and was 16,037
// commands behind after 30 s. With the next window asked for as the commands
// asked for arrive: the late joiner took 10.0-11.3 s under a load of 40
// (8.8-10.0 thousand commands a second, its replay alone 6.4-8.6 CPU
// seconds) and 25.5-46.3 s under loads of 30 to 58 (the slowest against
// 41.9 s for its replay alone then: x replay 1.11), waiting for the fetch
// 0.005-0.045 s, its CPU time 0.88-1.2 times the replay's; the live viewer replayed 1,865-1,904 of
// 1,853-1,856 commands a second painted, 0 behind, and had everything 0.6-0.9
// s after the painters stopped.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <set>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/chat_history.h"
#include "bench/loopback.h"
#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/pic_link.h"
#include "picture/blend.h"
#include "server/server.h"

namespace {

bool g_short = false;
std::string g_self;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double own_cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ------------------------------------------------------------ child processes

int run_server_child()
{
    return bench_loopback::run_server_child([](Server& server) {
        server.server_name = QStringLiteral("bench");
        server.max_image_width = 2000;
        server.max_image_height = 2000;
        server.login_interval_ms = 0;
        server.user_store_rate = 0;
        server.address_store_rate = 0;
    });
}

using bench_loopback::child_process;

child_process start_child(const std::vector<std::string>& args) { return bench_loopback::start_child(g_self, args); }

// A plain line client of the relay server: writers and painters.
struct raw_client {
    int fd = -1;
    std::string in, out;
    bool ready = false; // logged in and the image known

    bool connect_to(int port) { return (fd = bench_loopback::connect_loopback(port)) >= 0; }
    void flush() { bench_loopback::send_pending(fd, out); }
    // Reads what came and hands every whole line to `line`.
    void read(const std::function<void(const std::string&)>& line)
    {
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            in.append(buf, size_t(n));
        size_t start = 0;
        for (size_t nl; (nl = in.find('\n', start)) != std::string::npos; start = nl + 1)
            line(in.substr(start, nl - start));
        in.erase(0, start);
    }
    // Logs in as `name`; image 0 is made by `maker`.
    void handle(const std::string& l, const std::string& name, bool maker, int side)
    {
        if (l.rfind("hello:", 0) == 0) {
            out += "login:" + name + ":\n";
            if (maker)
                out += "new_image:" + std::to_string(side) + ":" + std::to_string(side) + ":busy:0\n";
        } else if (l.rfind("image_info:", 0) == 0 || l.rfind("new_image:", 0) == 0) {
            ready = true;
        }
    }
};

// Pumps the clients until `done` or `seconds` passed.
void pump(std::vector<raw_client>& cs, double seconds, const std::function<bool()>& done,
          const std::function<void(raw_client&, size_t, const std::string&)>& line)
{
    const auto t0 = Clock::now();
    std::vector<pollfd> p(cs.size());
    while (!done() && seconds_since(t0) < seconds) {
        for (size_t i = 0; i < cs.size(); ++i)
            p[i] = pollfd{cs[i].fd, short(POLLIN | (cs[i].out.empty() ? 0 : POLLOUT)), 0};
        ::poll(p.data(), p.size(), 2);
        for (size_t i = 0; i < cs.size(); ++i) {
            cs[i].read([&](const std::string& l) { line(cs[i], i, l); });
            cs[i].flush();
        }
    }
}

// Painters: each sends its own strokes at its share of `rate` commands a
// second, in 50 ms batches, for `seconds`; painter 0 makes image 0 first.
int run_painters_child(int port, int painters, double rate, double seconds, int side)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<raw_client> cs(static_cast<size_t>(painters));
    std::vector<history> strokes;
    for (int i = 0; i < painters; ++i) {
        if (!cs[size_t(i)].connect_to(port))
            return 1;
        strokes.push_back(make_history(1 + i % 3, int(rate / painters * seconds) + 1000, side));
    }
    const auto login_line = [&](raw_client& c, size_t i, const std::string& l) {
        c.handle(l, "painter" + std::to_string(i), i == 0, side);
    };
    pump(
        cs, 20, [&] { return std::all_of(cs.begin(), cs.end(), [](const raw_client& c) { return c.ready; }); },
        login_line);
    std::printf("ready\n");
    std::fflush(stdout);
    const auto t0 = Clock::now();
    std::vector<size_t> sent(cs.size(), 0);
    double next = 0;
    pump(
        cs, seconds,
        [&] {
            const double now = seconds_since(t0);
            if (now >= next) {
                for (size_t i = 0; i < cs.size(); ++i) {
                    // Staggered by painter so the batches do not all come at once.
                    const double t = std::max(0.0, now - 0.05 * double(i) / double(cs.size()));
                    const auto due = size_t(t * rate / double(cs.size()));
                    for (; sent[i] < due && sent[i] < strokes[i].cmds.size(); ++sent[i])
                        cs[i].out += "i:0:" + strokes[i].cmds[sent[i]].second.toStdString() + "\n";
                }
                next += 0.05;
            }
            return false;
        },
        [](raw_client&, size_t, const std::string&) {});
    pump(
        cs, 2, [&] { return std::all_of(cs.begin(), cs.end(), [](const raw_client& c) { return c.out.empty(); }); },
        [](raw_client&, size_t, const std::string&) {});
    for (auto& c : cs)
        ::close(c.fd);
    return 0;
}

// ------------------------------------------------------------ the client

// The client core with the window's timers; counts the fetch requests it sends.
class viewer : public c_chat_client {
public:
    explicit viewer(c_chat_model* model) : c_chat_client(model)
    {
        login_name = [] { return QStringLiteral("viewer"); };
        message_box = [](const QString& t, const QString& s) {
            std::fprintf(stderr, "box: %s %s\n", qPrintable(t), qPrintable(s));
        };
        notice_box = message_box;
        const auto every = [this](int ms, std::function<void()> fn) {
            auto* t = new QTimer(this);
            QObject::connect(t, &QTimer::timeout, this, fn);
            t->start(ms);
        };
        every(50, [this] { tick(); });
        every(150, [this] { poll(); });
        every(1000, [this] { slow_tick(); });
    }
    long long requests = 0;

protected:
    void write_line(const QByteArray& bytes) override
    {
        if (bytes.startsWith("get_img_cmd:"))
            ++requests;
        c_chat_client::write_line(bytes);
    }
};

// Runs the event loop until `done` or `seconds` passed; false on the time.
bool run_until(const std::function<bool()>& done, double seconds)
{
    const auto t0 = Clock::now();
    QEventLoop loop;
    QTimer check;
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        } else if (seconds_since(t0) > seconds) {
            loop.quit();
        }
    });
    check.start(5);
    loop.exec();
    return ok;
}

// Logs the client in; image 0 once the client knows it.
c_chat_image* busy_image(c_chat_model& model, viewer& v, int port)
{
    v.connect_to(QStringLiteral("127.0.0.1:%1:20").arg(port));
    c_chat_image* im = nullptr;
    if (!run_until([&] { return v.logged_in && model.local_user_id >= 0 && (im = model.find_image(0)) != nullptr; },
                   20))
        return nullptr;
    return im;
}

// ------------------------------------------------------------ benchmarks

void BM_chat_fetch_late_joiner(benchmark::State& state)
{
    install_paint_engine();
    detect_sse2(); // the kernels the programs choose at start-up
    const int side = 2000, users = 4;
    const history h = make_history(users, int(state.range(0)), side);
    const int n = int(h.cmds.size());
    for (auto _ : state) {
        const child_process server = start_child({"--server-child"});
        if (server.port <= 0) {
            state.SkipWithError("server did not start");
            return;
        }
        // The writers store the history.
        std::vector<raw_client> writers(static_cast<size_t>(users));
        for (auto& w : writers)
            w.connect_to(server.port);
        pump(
            writers, 20,
            [&] { return std::all_of(writers.begin(), writers.end(), [](const raw_client& w) { return w.ready; }); },
            [&](raw_client& c, size_t i, const std::string& l) {
                c.handle(l, "writer" + std::to_string(i), i == 0, side);
            });
        for (const auto& [u, text] : h.cmds)
            writers[size_t(u)].out += "i:0:" + text.toStdString() + "\n";
        long long stored = 0;
        auto asked = Clock::now();
        pump(
            writers, 60,
            [&] {
                if (writers[0].out.empty() && seconds_since(asked) > 0.05) {
                    writers[0].out += "ic:0\n";
                    asked = Clock::now();
                }
                return stored == n;
            },
            [&](raw_client&, size_t, const std::string& l) {
                if (l.rfind("img_cmd_count:0:", 0) == 0)
                    stored = std::atoll(l.c_str() + 16);
            });

        c_chat_model model;
        viewer v(&model);
        c_chat_image* im = busy_image(model, v, server.port);
        const double cpu0 = own_cpu_seconds();
        const auto t0 = Clock::now();
        if (im)
            v.open_image(im);
        // Time in which the replay had nothing to play (everything received
        // was replayed) while commands were still to come: waiting for the fetch.
        double starved = 0;
        auto last = Clock::now();
        const bool caught_up = im && run_until(
                                         [&] {
                                             const auto now = Clock::now();
                                             if (im->cmds.executed == int(im->cmds.size()))
                                                 starved += std::chrono::duration<double>(now - last).count();
                                             last = now;
                                             return im->cmds.executed >= n;
                                         },
                                         g_short ? 60 : 600);
        const double wall = seconds_since(t0), cpu = own_cpu_seconds() - cpu0;
        bench_loopback::stop_child(server);
        for (auto& w : writers)
            ::close(w.fd);
        if (!caught_up) {
            state.SkipWithError("the client did not catch up");
            return;
        }

        // The same commands replayed from memory alone.
        c_chat_model alone;
        alone.local_user_id = 99;
        alone.update_user(99, QStringLiteral("me"), true, 0, 0);
        c_chat_image* copy = alone.update_image(0, 0, side, side, QStringLiteral("busy"), 0);
        std::set<int> senders;
        for (int i = 0; i < n; ++i) {
            const int u = im->cmds[size_t(i)]->user_id;
            if (senders.insert(u).second)
                alone.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
            copy->add_cmd(u, im->cmds[size_t(i)]->to_string());
        }
        copy->cmds.count = copy->cmds.boundary = n;
        const double r0 = own_cpu_seconds();
        const auto w0 = Clock::now();
        {
            c_chat_tab tab(copy, &alone);
            while (tab.exec_cmds(false)) {
            }
        }
        const double replay = own_cpu_seconds() - r0, replay_wall = seconds_since(w0);

        state.SetIterationTime(wall);
        state.counters["cmds"] = n;
        state.counters["catch-up s"] = wall;
        state.counters["cmds/s"] = double(n) / wall;
        state.counters["client cpu s"] = cpu;
        state.counters["replay cpu s"] = replay;
        state.counters["replay s"] = replay_wall;
        state.counters["x replay"] = wall / replay_wall;
        state.counters["x replay cpu"] = cpu / replay;
        state.counters["requests"] = double(v.requests);
        state.counters["starved s"] = starved;
    }
}

void BM_chat_fetch_live(benchmark::State& state)
{
    install_paint_engine();
    detect_sse2();
    const int painters = int(state.range(0));
    const double rate = 1850, measured = g_short ? 2 : 30;
    const int side = 1000;
    for (auto _ : state) {
        const child_process server = start_child({"--server-child"});
        if (server.port <= 0) {
            state.SkipWithError("server did not start");
            return;
        }
        const child_process paint =
            start_child({"--painters-child", std::to_string(server.port), std::to_string(painters),
                         std::to_string(rate), std::to_string(measured + 3), std::to_string(side)});
        c_chat_model model;
        viewer v(&model);
        c_chat_image* im = busy_image(model, v, server.port);
        if (im)
            v.open_image(im);
        if (!im) {
            bench_loopback::stop_child(paint);
            bench_loopback::stop_child(server);
            state.SkipWithError("no image");
            return;
        }
        // Settle for a second, then measure.
        run_until([] { return false; }, 1);
        const int count0 = im->cmds.count, exec0 = im->cmds.executed;
        const auto t0 = Clock::now();
        run_until([] { return false; }, measured);
        const double wall = seconds_since(t0);
        const int count1 = im->cmds.count, exec1 = im->cmds.executed;
        // The painters stop; how long until every command is replayed.
        ::waitpid(paint.pid, nullptr, 0);
        const auto s0 = Clock::now();
        int last_count = -1;
        const bool drained = run_until(
            [&] {
                // Done once a count newer than the painters' end is replayed.
                const bool still = im->cmds.count != last_count;
                last_count = im->cmds.count;
                return !still && im->cmds.executed == im->cmds.count && seconds_since(s0) > 0.5;
            },
            120);
        const double drain = seconds_since(s0);
        bench_loopback::stop_child(server);

        state.SetIterationTime(wall);
        state.counters["painted/s"] = double(count1 - count0) / wall;
        state.counters["replayed/s"] = double(exec1 - exec0) / wall;
        state.counters["behind"] = double(count1 - exec1);
        state.counters["catch-up s"] = drained ? drain : -1;
        state.counters["requests"] = double(v.requests);
    }
}

} // namespace

int main(int argc, char** argv)
{
    g_self = argv[0];
    if (argc >= 2 && std::strcmp(argv[1], "--server-child") == 0)
        return run_server_child();
    if (argc >= 7 && std::strcmp(argv[1], "--painters-child") == 0)
        return run_painters_child(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                                  std::atoi(argv[6]));
    g_short = bench_smoke_run(argc, argv);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::RegisterBenchmark("BM_chat_fetch_late_joiner", BM_chat_fetch_late_joiner)
        ->Arg(g_short ? 2000 : 100000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_chat_fetch_live", BM_chat_fetch_live)
        ->Arg(30)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    return run_registered_benchmarks(argc, argv);
}
