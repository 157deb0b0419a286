/*
 * Builds the chat window's pages and connects their buttons to ZelkChat's slots. ChatPanel keeps
 * the client's current tab and the app model's current view in step with the selected tab. Closing
 * a tab removes it from the tab widget, detaches it and deletes it later. ImageWidget ties one
 * core c_chat_tab to its widgets. It feeds the tab's chat lines into its ChatLog and, while a
 * movie records, is the tab's frame sink. On detach it hands its canvas and host to the window.
 */
#include "chat/window/chat_pages.h"

#include <QDebug>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/view/video_writer.h"
#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/window/chat_canvas.h"
#include "chat/window/chat_log.h"
#include "chat/window/zelk_chat.h"
#include "ui/zelk_base.h"

namespace {

// Far beyond any chat line the protocol carries (Qt's own cap, 32767, is not),
// so the line never cuts what was typed or pasted: a text that cannot travel is
// refused when sent, and stays in the line.
constexpr int chat_input_max_chars = 1 << 20;

} // namespace

// ---------------------------------------------------------------- LoginPanel

LoginPanel::LoginPanel(ZelkChat* w) : window(w)
{
    server_edit = edit(QStringLiteral("server_edit"));
    name_edit = edit(QStringLiteral("name_edit"));
    name_edit->setText(QStringLiteral("guest"));
    connect_button = button(ui_text("connect", "接続"), QStringLiteral("connect"));
    fit_caption(connect_button);
    // Drops every connection from the button to this panel, so a click reaches only the window's
    // login slot connected next.
    QObject::disconnect(connect_button, nullptr, this, nullptr);
    connect(connect_button, &QPushButton::clicked, window, &ZelkChat::login_btn_clicked);
    zelk_button = new QPushButton(ui_text("connect zelk's server", "Zelkのサーバーに接続"));
    zelk_button->resize(100, 16);
    connect(zelk_button, &QPushButton::clicked, window, &ZelkChat::login_zelk_btn_clicked);
    // Only with the Japanese texts, and only where a server list is configured.
    zelk_button->setVisible(japanese_text() && !window->server_list_url.isEmpty());

    QVBoxLayout* form =
        vbox({item::from_widget(label(ui_text("server", "サーバー"))), item::from_widget(server_edit),
              item::from_widget(label(ui_text("user name", "ユーザー名"))), item::from_widget(name_edit), stretch(1),
              hbox({stretch(10), item::from_widget(zelk_button), stretch(1), item::from_widget(connect_button)}),
              stretch(10)});
    set_layout(hbox({stretch(10), item(form).set_stretch(20), stretch(10)}));
}

void LoginPanel::set_default_server()
{
    server_edit->setText(QStringLiteral("127.0.0.1:") + QString::number(window->client()->port) +
                         QStringLiteral(":20"));
}

// ---------------------------------------------------------------- WaitPanel

WaitPanel::WaitPanel(ZelkChat* w) : window(w)
{
    text = new QLabel;
    text->setTextFormat(Qt::PlainText); // the server's name as typed
    text->setWordWrap(true);
    cancel_button = new QPushButton(ui_text("cancel", "キャンセル"));
    cancel_button->setObjectName(QStringLiteral("cancel_login"));
    connect(cancel_button, &QPushButton::clicked, window, &ZelkChat::cancel_login_clicked);
    QVBoxLayout* column = vbox({stretch(10), item::from_widget(text), stretch(1),
                                hbox({stretch(10), item::from_widget(cancel_button)}), stretch(10)});
    set_layout(hbox({stretch(10), item(column).set_stretch(20), stretch(10)}));
}

void WaitPanel::set_server(const QString& endpoint)
{
    text->setText(
        ui_text("Waiting for the server at %1 to answer the login...", "サーバー %1 のログインの応答を待っています...")
            .arg(endpoint));
}

// ---------------------------------------------------------------- ChatPanel

ChatPanel::ChatPanel(ZelkChat* w) : window(w)
{
    tabs = new QTabWidget;
    tabs->setTabsClosable(true);
    connect(tabs, &QTabWidget::currentChanged, this, &ChatPanel::tab_changed);
    connect(tabs, &QTabWidget::tabCloseRequested, this, &ChatPanel::tab_close_requested);
    set_layout(item::from_widget(tabs));
}

void ChatPanel::tab_changed(int)
{
    auto* tab = qobject_cast<ImageWidget*>(tabs->currentWidget());
    // A tab that is detached, or not an image tab, changes neither the client nor the view.
    if (!tab || !tab->tab)
        return;
    window->client()->set_current_tab(tab->tab);
    if (g_app_model)
        g_app_model->set_current_view(tab->canvas);
    if (tab->host)
        tab->host->setFocus(Qt::TabFocusReason); // the keys go to the new current canvas
}

void ChatPanel::tab_close_requested(int index)
{
    // An index outside the tab widget's range is ignored.
    if (index < 0 || index >= tabs->count())
        return;
    auto* tab = qobject_cast<ImageWidget*>(tabs->widget(index));
    if (!tab)
        return;
    tabs->removeTab(index);
    // When the last tab goes, the client and app model are left with no current tab or view.
    if (tabs->count() == 0) {
        window->client()->set_current_tab(nullptr);
        if (g_app_model)
            g_app_model->set_current_view(nullptr);
    }
    // Detach comes before the deferred deletion: it closes the core tab and gives canvas and host
    // to the window, so deleting this widget takes neither with it.
    tab->detach();
    tab->setParent(nullptr);
    tab->deleteLater();
}

// ---------------------------------------------------------------- ChatLineEdit

ChatLineEdit::ChatLineEdit(ZelkChat* w) : window(w)
{
    // The input method is for this line only (the canvas takes raw keys).
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setMaxLength(chat_input_max_chars);
}

// Passes the event to QLineEdit unchanged.
void ChatLineEdit::focusInEvent(QFocusEvent* e) { QLineEdit::focusInEvent(e); }

// ---------------------------------------------------------------- ImageWidget

ImageWidget::ImageWidget(ZelkChat* w, c_chat_tab* t) : window(w), tab(t), image(t->image())
{
    c_pic* own = tab->own_pic();
    // Without an own picture the widget stays empty: canvas, host, input and chat_log stay null,
    // the tab's log hook is not set, and add_log_text and btn_pressed do nothing.
    if (!own) {
        // The core logged "create image error": the tab has nothing to show.
        return;
    }
    canvas = new c_chat_canvas(window, own);
    host = new CCanvasHost(canvas);
    send_button = new QPushButton;
    chat_log = new ChatLog;
    if (!window->chat_font.isEmpty()) {
        QFont font;
        // A font string that fromString rejects leaves the log on its default font.
        if (font.fromString(window->chat_font))
            chat_log->setFont(font);
    }
    input = new ChatLineEdit(window);
    QWidget* chat_area = layout_widget(
        vbox({item::from_widget(chat_log), hbox({item::from_widget(input), item::from_widget(send_button)})}));
    splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(host);
    splitter->addWidget(chat_area);
    // Extra height is shared four parts to the canvas and one to the chat area.
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    set_layout(item::from_widget(splitter));
    // Both the button press and Return in the input run btn_pressed.
    connect(send_button, &QPushButton::pressed, this, &ImageWidget::btn_pressed);
    connect(input, &QLineEdit::returnPressed, this, &ImageWidget::btn_pressed);
    // The hook captures this widget; detach clears it, so the core does not call into a widget
    // that is gone.
    tab->add_log_text = [this](const QString& text) { add_log_text(text); };
}

ImageWidget::~ImageWidget()
{
    detach();
    delete canvas; // only when never detached (the window was torn down first)
    canvas = nullptr;
}

void ImageWidget::detach()
{
    // A second call, such as the destructor after a close request, finds tab null and does
    // nothing.
    if (!tab)
        return;
    // The core tab's hooks to this widget are cleared before the tab is closed, and the tab
    // pointer is cleared too, so the widget counts as detached from here on.
    tab->add_log_text = nullptr;
    tab->recorder = nullptr;
    c_chat_tab* t = tab;
    tab = nullptr;
    window->client()->close_tab(t);
    if (host)
        host->setParent(nullptr);
    // The window queues the core tab, canvas and host together; nulling them here keeps the
    // destructor from deleting the canvas a second time.
    window->queue_view_deletion(t, canvas, host);
    canvas = nullptr;
    host = nullptr;
}

void ImageWidget::add_log_text(const QString& text)
{
    if (chat_log)
        chat_log->add_text(text);
}

void ImageWidget::btn_pressed()
{
    // Nothing is sent from a detached or empty widget.
    if (!input || !tab)
        return;
    // A line that is not sent stays in the input, so nothing typed is lost.
    switch (window->client()->send_chat(image, input->text())) {
    case c_chat_client::chat_sent::sent: input->clear(); break;
    case c_chat_client::chat_sent::too_long:
        show_chat_box(ui_text("error", "エラー"), ui_text("the chat line is too long to send; please shorten it",
                                                          "発言が長すぎて送れません。短くしてください。"));
        break;
    case c_chat_client::chat_sent::offline:
        show_chat_box(ui_text("error", "エラー"), ui_text("not connected to the server: the chat line was not sent",
                                                          "サーバーに接続していないため、発言を送れません。"));
        break;
    }
}

void ImageWidget::start_recorder()
{
    // Only the first call makes a recorder; later calls, or calls after detach, return.
    if (!tab || recorder)
        return;
    c_pic* own = tab->own_pic();
    recorder = std::make_unique<c_video_writer>(own);
    if (recorder->open_failed())
        show_chat_box(ui_text("error", "エラー"), ui_text("the movie file could not be made; nothing is recorded.\n",
                                                          "動画ファイルを作れませんでした。録画しません。\n") +
                                                      recorder->file_name());
    // The tab may have been closed while the dialog was open.
    if (!tab)
        return;
    // Only a recorder that actually records becomes the tab's frame sink; the replay is started
    // either way, so a failed movie file does not keep the tab from replaying.
    if (recorder->recording())
        tab->recorder = this;
    window->client()->start_tab(tab);
}

void ImageWidget::write_frame()
{
    // Without a recorder no frame is written.
    if (recorder)
        recorder->write_frame();
}
