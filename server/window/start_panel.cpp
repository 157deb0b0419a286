/*
 * Builds the start form with its address list, and fetches the public address from an IP echo web
 * service. The constructor lays out the edits, the list and the buttons, and a button press comes
 * back through on_button. on_button either emits a signal for the window or starts an echo
 * request. An echo request runs get_server_ip, then read_echo as data arrives, then
 * get_server_ip_finished, and every path ends in end_echo. end_echo tears down the reply, parses
 * the first line, fills the address edit or shows the error box, and emits echo_done. While
 * m_reply is set a request is running and a new one is refused.
 */
#include "server/window/start_panel.h"

#include "protocol/protocol.h"
#include "server/window/server_ui.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVBoxLayout>

QStringList lookup_local_addresses()
{
    qDebug().noquote() << "Host name is" << QHostInfo::localHostName() + QLatin1Char('.');
    QStringList outer, loopback;
    // Only IPv4 addresses are listed, and loopback ones go after all others, so row 0 (the default
    // pick) is an outer address whenever one exists.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        (a.isLoopback() ? loopback : outer) << a.toString();
    }
    const QStringList list = outer + loopback;
    for (int i = 0; i < list.size(); ++i)
        qDebug().noquote() << "Address" << QString::number(i) + QStringLiteral(":") << list[i];
    return list;
}

// ---------------------------------------------------------------- AddrModel

void AddrModel::set_addresses(const QStringList& list)
{
    // A model reset drops the view's current index; StartPanel::set_addresses picks row 0 again
    // afterwards.
    beginResetModel();
    m_list = list;
    endResetModel();
}

int AddrModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children: only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_list.size());
}

QVariant AddrModel::data(const QModelIndex& index, int role) const
{
    // Other roles and rows past the end give an empty QVariant, which current_list_address turns
    // into empty text.
    if (!index.isValid() || index.row() >= m_list.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return m_list[index.row()];
}

// ---------------------------------------------------------------- StartPanel

StartPanel::StartPanel(const QStringList& addresses)
{
    m_model = new AddrModel(this);
    m_view = new QListView;
    m_view->setModel(m_model);
    // Rows can be picked but not edited; a custom address goes into the separate edit.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_address = edit(QStringLiteral("address"));
    m_port = edit(QStringLiteral("port"));
    m_port->setText(QString::number(proto::default_port));
    m_name = edit(QStringLiteral("server_name"));
    // The same maximum that read_settings cuts a stored name to.
    m_name->setMaxLength(proto::max_name_length);
    m_max_width = edit(QStringLiteral("max_image_width"));
    m_max_height = edit(QStringLiteral("max_image_height"));
    for (QLineEdit* e : {m_max_width, m_max_height})
        e->setMaximumSize(200, 100);

    QLWButton* get_ip = button(ui_text("get IP address", "IPアドレス取得"), QStringLiteral("get_ip"));
    QLWButton* load = button(ui_text("load log", "ログを読み込む"), QStringLiteral("load_log"));
    QLWButton* listen = button(QStringLiteral("listen"), QStringLiteral("listen"));
    for (QLWButton* b : {get_ip, load, listen})
        fit_caption(b);

    auto w = [](QWidget* widget) { return item::from_widget(widget); };
    set_layout(item(vbox({
        w(label(ui_text("address", "アドレス"))),
        hbox({w(m_address), w(get_ip)}),
        w(m_view),
        w(label(ui_text("port", "ポート"))),
        w(m_port),
        w(label(ui_text("server name", "サーバー名"))),
        w(m_name),
        stretch(1),
        w(label(ui_text("max image width", "画像の最大の幅"))),
        w(m_max_width),
        w(label(ui_text("max image height", "画像の最大の高さ"))),
        w(m_max_height),
        stretch(10),
        hbox({stretch(10), w(load), w(listen)}),
    })));

    // Tab goes down the form; the address is typed first.
    QWidget* order[] = {m_address, get_ip, m_view, m_port, m_name, m_max_width, m_max_height, load, listen};
    // Starts at 1 so that each widget is chained to the one before it; the focus proxy below sends
    // the panel's focus to the address edit.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    setFocusProxy(m_address);

    set_addresses(addresses);
}

void StartPanel::set_addresses(const QStringList& list)
{
    m_model->set_addresses(list);
    // An empty list leaves no current row, so current_list_address gives empty text.
    if (!list.isEmpty())
        m_view->setCurrentIndex(m_model->index(0, 0));
}

QString StartPanel::current_list_address() const
{
    const QModelIndex i = m_view->currentIndex();
    return i.isValid() ? m_model->data(i).toString() : QString();
}

void StartPanel::on_button(const QString& name)
{
    // Buttons are told apart by the object names given in the constructor; an unknown name does
    // nothing.
    if (name == QLatin1String("get_ip"))
        get_server_ip();
    else if (name == QLatin1String("load_log"))
        emit load_log_clicked();
    else if (name == QLatin1String("listen"))
        emit listen_clicked();
}

// ---------------------------------------------------------------- IP echo

QUrl StartPanel::ip_echo_url(const QString& host)
{
    const QString h = host.trimmed();
    if (h.isEmpty())
        return {};
    QUrl url(h.contains(QLatin1String("://")) ? h : QStringLiteral("http://") + h, QUrl::StrictMode);
    const bool plain = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() &&
                       !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/")) &&
                       (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    if (!plain)
        return {};
    url.setPath(QStringLiteral("/zk/ip.cgi"));
    return url;
}

QString StartPanel::address_from_echo(const QByteArray& reply)
{
    const qsizetype end = reply.indexOf('\n');
    // Only the first line counts; Latin-1 decoding cannot fail, so any bytes reach the address
    // check.
    const QString line = QString::fromLatin1(end < 0 ? reply : reply.left(end)).trimmed();
    QHostAddress a;
    if (line.isEmpty() || !a.setAddress(line) || a.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    // Only the dotted form: "1" or "0x7f.1" would parse too.
    const QString dotted = a.toString();
    return dotted == line ? dotted : QString();
}

void StartPanel::get_server_ip()
{
    if (m_reply)
        return; // one request at a time
    const QUrl url = ip_echo_url(m_web_host);
    if (!url.isValid()) {
        qDebug() << "get IP address: no web host in the settings";
        end_echo(false, ui_text("no web host is set: name it under ZelkChatServer/web_host in ZelkChatServer.ini",
                                "Webホストが設定されていません。ZelkChatServer.ini の ZelkChatServer/web_host "
                                "に指定してください"));
        return;
    }
    if (!m_net)
        m_net = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // If no data moves for echo_timeout_ms, the transfer is aborted and arrives as an error in
    // get_server_ip_finished.
    request.setTransferTimeout(echo_timeout_ms);
    // Cleared first so that bytes from an earlier request never join this one.
    m_echo.clear();
    m_reply = m_net->get(request);
    m_reply->setReadBufferSize(max_echo_bytes); // the rest of a long reply is never fetched
    connect(m_reply, &QNetworkReply::readyRead, this, &StartPanel::read_echo);
    connect(m_reply, &QNetworkReply::finished, this, &StartPanel::get_server_ip_finished);
}

void StartPanel::read_echo()
{
    if (!m_reply)
        return;
    // Reads only what still fits, so m_echo never exceeds max_echo_bytes; with 4000 bytes held, at
    // most 96 more are read.
    m_echo += m_reply->read(max_echo_bytes - m_echo.size());
    // The first line is all that is looked at.
    if (m_echo.contains('\n') || m_echo.size() >= max_echo_bytes)
        end_echo(true);
}

void StartPanel::get_server_ip_finished()
{
    // Guards against a reply that end_echo has already ended.
    if (!m_reply)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "get IP address error:" << m_reply->errorString();
        end_echo(false);
        return;
    }
    // Takes any bytes still buffered; when they hold no newline and stay under the limit,
    // read_echo leaves the request open, so the end of the data closes it here.
    read_echo();
    if (m_reply)
        end_echo(true);
}

void StartPanel::end_echo(bool ok, const QString& why)
{
    // m_reply is cleared and the reply disconnected before abort, so no signal from the abort
    // reaches this panel; deleteLater avoids deleting the reply inside its own signal.
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // A failed transfer and a first line that is not a dotted IPv4 address both end in the error
    // box; only get_server_ip passes a why, when no web host is set.
    const QString address = ok ? address_from_echo(m_echo) : QString();
    m_echo.clear();
    if (!address.isEmpty())
        m_address->setText(address);
    else
        information_box(ui_text("error", "エラー"), ui_text("get IP address error", "IPアドレス取得失敗") +
                                                        (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    // Emitted on every ending, with or without an address.
    emit echo_done();
}
