// Load benchmark of the relay server. The server runs in a child process (this
// program started again with --server-child); this process drives it over
// loopback with many clients that behave like the chat client: each sends paint
// lines at 50 a second in 50 ms batches, polls "ic" every 150 ms, fetches by
// the client's fetch window (at most 200 per count reply, fewer than 500
// missing) and sends "ec", "sic" and "user_list" every second. Ten clients
// share one image. Reported: commands sent, stored (counted by the server at
// the end) and served per second, the server's CPU seconds and share of a
// core, its peak memory and the clients it refused. All clients come from one
// address: BM_ServerLoad turns the limits per address off, BM_ServerLoadOneAddress
// keeps the storage allowances at their defaults (users and address, with the
// address's fair shares and the stroke rule) and turns only the login limit off,
// as an operator of a group behind one address would raise it.
// A second benchmark times saving and loading an image log of 1,000,000
// commands. "server_load --serve PORT [allowances]" only runs the server core
// on PORT of 127.0.0.1 until it is stopped, set up as the program sets it up
// (but for the limits per address, off; with "allowances" only the login
// limit is off), so that outside load generators can drive it. With --benchmark_min_time below 0.1 (the CTest smoke run) or
// ZK_BENCH_SHORT=1 every run is cut short.
#include "bench/loopback.h"
#include "protocol/messages.h"
#include "server/server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool g_short = false;
std::string g_self;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ------------------------------------------------------------ server process

// Every load generator logs its clients in from 127.0.0.1: no login limit,
// and with `allowances` off no storage limit per address either.
void set_up(Server& server, bool allowances)
{
    server.server_name = QStringLiteral("bench");
    server.login_interval_ms = 0;
    server.waiting_per_address = 1000000;
    if (!allowances)
        server.address_store_rate = 0;
}

int serve(int port, bool allowances)
{
    int argc = 1;
    char name[] = "server_load";
    char* argv[] = {name, nullptr};
    raise_descriptor_limit();
    QCoreApplication app(argc, argv);
    Server server;
    set_up(server, allowances);
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
        return 1;
    return app.exec();
}

int run_server_child(bool allowances)
{
    return bench_loopback::run_server_child([&](Server& server) { set_up(server, allowances); });
}

using bench_loopback::child_process;

child_process start_server(bool allowances)
{
    return bench_loopback::start_child(g_self, {"--server-child", allowances ? "allowances" : "none"});
}

double cpu_seconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double peak_rss_mb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// ------------------------------------------------------------ clients

struct Client {
    int fd = -1;
    std::string in, out;
    int index = 0;
    int image = 0;
    bool logged_in = false;
    bool refused = false;
    long long count = 0, requested = 0, received = 0;
    long long sent = 0;
    double next_paint = 0, next_ic = 0, next_second = 0;
    int batch = 0;
};

int connect_to(int port) { return bench_loopback::connect_loopback(port); }

void flush(Client& c) { bench_loopback::send_pending(c.fd, c.out); }

void request_window(Client& c)
{
    const auto w = proto::next_fetch_window(c.count, c.requested, c.received);
    if (!w)
        return;
    c.out +=
        "get_img_cmd:" + std::to_string(c.image) + ":" + std::to_string(w->from) + ":" + std::to_string(w->to) + "\n";
    c.requested = w->to;
}

// Handles the complete lines of a client; counts served commands.
void read_lines(Client& c, long long& served)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        c.in.append(buf, static_cast<size_t>(n));
    }
    size_t start = 0;
    for (size_t nl; (nl = c.in.find('\n', start)) != std::string::npos; start = nl + 1) {
        const char* l = c.in.data() + start;
        const size_t len = nl - start;
        if (len > 2 && l[0] == 'i' && l[1] == ':') {
            ++c.received;
            ++served;
        } else if (len > 14 && std::strncmp(l, "img_cmd_count:", 14) == 0) {
            const char* colon = static_cast<const char*>(std::memchr(l + 14, ':', len - 14));
            if (colon) {
                c.count = std::atoll(colon + 1);
                request_window(c);
            }
        } else if (len > 6 && std::strncmp(l, "hello:", 6) == 0) {
            c.out += "login:c" + std::to_string(c.index) + ":\n";
        } else if (len > 15 && std::strncmp(l, "max_image_size:", 15) == 0) {
            c.logged_in = true;
        } else if (len > 8 && std::strncmp(l, "refused:", 8) == 0) {
            c.refused = true;
        }
    }
    c.in.erase(0, start);
}

struct LoadResult {
    double wall = 0, cpu = 0, peak_mb = 0;
    long long sent = 0, stored = 0, served = 0;
    int refused = 0;
};

// The number of commands the server holds in images 0..images-1, asked for by
// a fresh client with "ic" once the others have stopped sending.
long long stored_on_server(int port, int images)
{
    Client c;
    c.fd = connect_to(port);
    if (c.fd < 0)
        return 0;
    c.index = -1;
    long long total = 0;
    int replies = 0;
    bool asked = false;
    const auto t0 = Clock::now();
    while (replies < images && seconds_since(t0) < 20) {
        pollfd p{c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0};
        ::poll(&p, 1, 5);
        char buf[65536];
        for (ssize_t n; (n = ::recv(c.fd, buf, sizeof buf, 0)) > 0;)
            c.in.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = c.in.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string l = c.in.substr(start, nl - start);
            if (l.rfind("hello:", 0) == 0) {
                c.out += "login:counter:\n";
            } else if (l.rfind("max_image_size:", 0) == 0 && !asked) {
                for (int k = 0; k < images; ++k)
                    c.out += "ic:" + std::to_string(k) + "\n";
                asked = true;
            } else if (l.rfind("img_cmd_count:", 0) == 0) {
                total += std::atoll(l.c_str() + l.rfind(':') + 1);
                ++replies;
            }
        }
        c.in.erase(0, start);
        flush(c);
    }
    ::close(c.fd);
    return total;
}

LoadResult run_load(int clients, double duration, bool allowances)
{
    LoadResult r;
    const child_process child = start_server(allowances);
    if (child.port <= 0)
        return r;
    const int images = (clients + 9) / 10;
    std::vector<Client> cs(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        cs[i].index = i;
        cs[i].image = i / 10;
        cs[i].fd = connect_to(child.port);
    }
    std::vector<pollfd> pfds(cs.size());
    long long served = 0;
    auto pump = [&](int timeout_ms) {
        for (size_t i = 0; i < cs.size(); ++i)
            pfds[i] = pollfd{cs[i].fd, short(POLLIN | (cs[i].out.empty() ? 0 : POLLOUT)), 0};
        ::poll(pfds.data(), pfds.size(), timeout_ms);
        for (size_t i = 0; i < cs.size(); ++i) {
            if (pfds[i].revents & POLLIN)
                read_lines(cs[i], served);
            flush(cs[i]);
        }
    };
    // Log everybody in; the first client makes the images.
    const auto setup = Clock::now();
    auto all_in = [&] {
        for (const Client& c : cs)
            if (!c.logged_in)
                return false;
        return true;
    };
    while (!all_in() && seconds_since(setup) < 20)
        pump(5);
    for (int k = 0; k < images; ++k)
        cs[0].out += "new_image:256:256::0\n";
    flush(cs[0]);
    for (int k = 0; k < 20; ++k)
        pump(5);

    const double cpu0 = cpu_seconds(child.pid);
    served = 0;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < cs.size(); ++i) {
        const double stagger = double(i % 50) / 1000.0;
        cs[i].next_paint = stagger;
        cs[i].next_ic = stagger;
        cs[i].next_second = stagger;
    }
    long long sent = 0;
    for (double now = 0; now < duration; now = seconds_since(t0)) {
        for (Client& c : cs) {
            if (now >= c.next_paint) {
                // 50 lines a second in 50 ms batches: 2, 3, 2, 3 ...
                const int n = (c.batch++ % 2) ? 3 : 2;
                for (int k = 0; k < n; ++k) {
                    c.out += "i:" + std::to_string(c.image) + ":p@9," + std::to_string(100 + (c.sent % 500)) + "," +
                             std::to_string(200 + (c.sent % 300)) + ",2048\n";
                    ++c.sent;
                    ++sent;
                }
                c.next_paint += 0.05;
            }
            if (now >= c.next_ic) {
                c.out += "ic:" + std::to_string(c.image) + "\n";
                c.next_ic += 0.15;
            }
            if (now >= c.next_second) {
                const std::string img = std::to_string(c.image);
                c.out += "ec:" + img + ":" + std::to_string(c.received) + ":" + std::to_string(c.received) +
                         "\nsic:" + img + "\nuser_list\n";
                c.next_second += 1.0;
            }
        }
        pump(2);
    }
    r.wall = seconds_since(t0);
    r.cpu = cpu_seconds(child.pid) - cpu0;
    r.peak_mb = peak_rss_mb(child.pid);
    r.sent = sent;
    r.served = served;
    // What the server holds once the lines still queued are delivered.
    for (int k = 0; k < 10; ++k)
        pump(5);
    r.stored = stored_on_server(child.port, images);
    for (Client& c : cs) {
        r.refused += c.refused;
        ::close(c.fd);
    }
    bench_loopback::stop_child(child);
    return r;
}

void load_benchmark(benchmark::State& state, bool allowances)
{
    const int clients = static_cast<int>(state.range(0));
    LoadResult r;
    for (auto _ : state) {
        r = run_load(clients, g_short ? 0.4 : 5.0, allowances);
        state.SetIterationTime(r.wall);
    }
    if (r.wall <= 0) {
        state.SkipWithError("server did not start");
        return;
    }
    state.counters["sent_per_s"] = double(r.sent) / r.wall;
    state.counters["stored_per_s"] = double(r.stored) / r.wall;
    state.counters["served_per_s"] = double(r.served) / r.wall;
    state.counters["server_cpu_s"] = r.cpu;
    state.counters["server_core_share"] = r.cpu / r.wall;
    state.counters["server_peak_MB"] = r.peak_mb;
    state.counters["refused"] = r.refused;
}

void BM_ServerLoad(benchmark::State& state) { load_benchmark(state, false); }
BENCHMARK(BM_ServerLoad)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Arg(500)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One address with many users, the storage allowances on.
void BM_ServerLoadOneAddress(benchmark::State& state) { load_benchmark(state, true); }
BENCHMARK(BM_ServerLoadOneAddress)
    ->Arg(30)
    ->Arg(200)
    ->Arg(500)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ------------------------------------------------------------ log file

void BM_SaveLoadLog(benchmark::State& state)
{
    const int total = g_short ? 20000 : 1000000;
    const int images = 10;
    Server server;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    ImageLog log;
    log.version = Server::log_version;
    for (int u = 0; u < 20; ++u) {
        UserInfo info;
        info.name = QStringLiteral("user") + QString::number(u);
        info.pass = Server::make_pass();
        info.id = u;
        log.users.push_back(info);
    }
    for (int k = 0; k < images; ++k) {
        ImageInfo image;
        image.width = image.height = 1024;
        image.id = k;
        image.name = QStringLiteral("image") + QString::number(k);
        for (int i = 0; i < total / images; ++i)
            image.cmds.push_back(ImageCmd{i % 20, "p@9," + QByteArray::number(1000 + i % 4000) + "," +
                                                      QByteArray::number(2000 + i % 3000) + ",2048"});
        log.images.push_back(std::move(image));
        log.owner_ids.push_back(k);
    }
    server.add_log(std::move(log));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.zclog"));
    double save_s = 0, load_s = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        if (!server.save_log(path))
            state.SkipWithError("save failed");
        save_s = seconds_since(t);
        Server fresh;
        t = Clock::now();
        if (fresh.load_log(path) != LoadStatus::Ok)
            state.SkipWithError("load failed");
        load_s = seconds_since(t);
        state.SetIterationTime(save_s + load_s);
    }
    state.counters["commands"] = total;
    state.counters["save_s"] = save_s;
    state.counters["load_s"] = load_s;
}
BENCHMARK(BM_SaveLoadLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--server-child") == 0)
        return run_server_child(argc > 2 && std::strcmp(argv[2], "allowances") == 0);
    if (argc > 2 && std::strcmp(argv[1], "--serve") == 0)
        return serve(std::atoi(argv[2]), argc > 3 && std::strcmp(argv[3], "allowances") == 0);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::atof(argv[i] + 21) < 0.1)
            g_short = true;
    if (const char* e = std::getenv("ZK_BENCH_SHORT"); e && *e == '1')
        g_short = true;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
