#pragma once
// CTabWidget: a tab bar over a stack of pages, built on the kit's CWidget so that it
// carries the kit's virtual operations. It behaves like Qt's tab widget for the
// operations it offers (pages with labels and icons, current page, closable and
// movable tabs, tab position north or south, corner-free layout), never elides tab
// texts, and may carry a small side widget right of the tab bar. Ctrl+Tab and
// Ctrl+Shift+Tab move to the next and previous enabled tab, wrapping around.
#include <QIcon>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

#include "widgets/widget.h"

class QStackedWidget;

class CTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit CTabBar(QWidget* parent = nullptr) : QTabBar(parent) {}
};

class CTabWidget : public CWidget {
    Q_OBJECT
public:
    CTabWidget();

    int addTab(QWidget* page, const QString& label) { return insertTab(-1, page, QIcon(), label); }
    int addTab(QWidget* page, const QIcon& icon, const QString& label) { return insertTab(-1, page, icon, label); }
    int insertTab(int index, QWidget* page, const QString& label) { return insertTab(index, page, QIcon(), label); }
    // Returns the new tab's index; -1 for no page.
    int insertTab(int index, QWidget* page, const QIcon& icon, const QString& label);
    void removeTab(int index);
    void clear();

    int currentIndex() const;
    QWidget* currentWidget() const;
    QWidget* widget(int index) const;
    int indexOf(QWidget* page) const;
    int count() const;

    QString tabText(int index) const { return m_bar->tabText(index); }
    void setTabText(int index, const QString& text);
    QIcon tabIcon(int index) const { return m_bar->tabIcon(index); }
    void setTabIcon(int index, const QIcon& icon) { m_bar->setTabIcon(index, icon); }
    QString tabToolTip(int index) const { return m_bar->tabToolTip(index); }
    void setTabToolTip(int index, const QString& tip) { m_bar->setTabToolTip(index, tip); }
    QString tabWhatsThis(int index) const { return m_bar->tabWhatsThis(index); }
    void setTabWhatsThis(int index, const QString& text) { m_bar->setTabWhatsThis(index, text); }
    bool isTabEnabled(int index) const { return m_bar->isTabEnabled(index); }
    // Also enables or disables the page.
    void setTabEnabled(int index, bool enabled);

    QTabWidget::TabPosition tabPosition() const { return m_position; }
    void setTabPosition(QTabWidget::TabPosition position);
    bool tabsClosable() const { return m_bar->tabsClosable(); }
    void setTabsClosable(bool closable) { m_bar->setTabsClosable(closable); }
    bool isMovable() const { return m_bar->isMovable(); }
    void setMovable(bool movable) { m_bar->setMovable(movable); }
    bool documentMode() const { return m_bar->documentMode(); }
    void setDocumentMode(bool on) { m_bar->setDocumentMode(on); }
    QSize iconSize() const { return m_bar->iconSize(); }
    void setIconSize(const QSize& size) { m_bar->setIconSize(size); }
    Qt::TextElideMode elideMode() const { return m_bar->elideMode(); }
    void setElideMode(Qt::TextElideMode mode) { m_bar->setElideMode(mode); }
    bool usesScrollButtons() const { return m_bar->usesScrollButtons(); }
    void setUsesScrollButtons(bool on) { m_bar->setUsesScrollButtons(on); }

    QTabBar* tabBar() const { return m_bar; }
    void setTabBar(QTabBar* bar);
    // A small widget placed right of the tab bar (the bar then leaves it 20 pixels).
    void setSideWidget(QWidget* w);
    QWidget* sideWidget() const { return m_side; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    virtual void tabInserted(int index) { (void)index; }
    virtual void tabRemoved(int index) { (void)index; }

public slots:
    void setCurrentIndex(int index);
    void setCurrentWidget(QWidget* page);

signals:
    void currentChanged(int index);
    void tabCloseRequested(int index);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;

private slots:
    void _q_showTab(int index);
    void _q_removeTab(int index);
    void _q_tabMoved(int from, int to);

private:
    void connect_bar();
    void layout_children();

    QTabBar* m_bar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPointer<QWidget> m_side;
    QTabWidget::TabPosition m_position = QTabWidget::North;
};
