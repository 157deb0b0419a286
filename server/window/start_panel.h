#pragma once
// The start form of the server window: the address to publish (typed, fetched
// from the IP echo, or picked from the machine's own IPv4 addresses), the port,
// the server name and the largest image size clients may request, with the
// buttons "load log" and "listen" (the window does the starting).
//
// IP echo ("get IP address"): an HTTP GET of "/zk/ip.cgi" on the web host of
// the settings ("ZelkChatServer/web_host": "host", "host:port" or an http/https
// URL of the host; empty means no echo service and the button reports the error
// box, saying that no web host is set, without touching the network). At most
// max_echo_bytes of the reply are read, and its first line is put into the
// address edit only when it is a dotted IPv4 address (an IPv6 address cannot
// stand in the server text, whose fields are separated by ":"); anything else
// gives the error box and leaves the edit as it was.
#include "widgets/layout.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QLineEdit;
class QListView;
class QNetworkAccessManager;

// The machine's IPv4 addresses: those of the network interfaces first, the
// loopback ones last.
QStringList lookup_local_addresses();

// One row per address; the display and edit roles give the address text.
class AddrModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit AddrModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void set_addresses(const QStringList& list);
    const QStringList& addresses() const { return m_list; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_list;
};

class StartPanel : public CLayoutWidget {
    Q_OBJECT
public:
    static constexpr qint64 max_echo_bytes = 4096;
    static constexpr int echo_timeout_ms = 10000;

    explicit StartPanel(const QStringList& addresses);

    void on_button(const QString& name) override;

    // The address list (row 0 is made current).
    void set_addresses(const QStringList& list);
    // The address of the current row of the list, or an empty text.
    QString current_list_address() const;

    void set_web_host(const QString& host) { m_web_host = host; }
    const QString& web_host() const { return m_web_host; }
    // The URL of the IP echo on a web host; invalid when the host is empty or
    // not a plain host (with optional scheme and port).
    static QUrl ip_echo_url(const QString& host);
    // The address an IP echo reply gives: its first line, trimmed, when that is
    // a dotted IPv4 address; else an empty text.
    static QString address_from_echo(const QByteArray& reply);

    QLineEdit* address_edit() const { return m_address; }
    QLineEdit* port_edit() const { return m_port; }
    QLineEdit* name_edit() const { return m_name; }
    QLineEdit* max_width_edit() const { return m_max_width; }
    QLineEdit* max_height_edit() const { return m_max_height; }
    QListView* address_view() const { return m_view; }
    AddrModel* address_model() const { return m_model; }
    bool echo_running() const { return m_reply != nullptr; }

public slots:
    void get_server_ip();

signals:
    void listen_clicked();
    void load_log_clicked();
    // An IP echo request has ended (with or without an address).
    void echo_done();

private:
    void read_echo();
    void get_server_ip_finished();
    // Ends the request; without an address the error box, with the reason when known.
    void end_echo(bool ok, const QString& why = QString());

    AddrModel* m_model = nullptr;
    QListView* m_view = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_max_width = nullptr;
    QLineEdit* m_max_height = nullptr;
    QString m_web_host;
    QNetworkAccessManager* m_net = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_echo;
};
