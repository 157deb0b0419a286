/*
 * Implements a tab widget from a QTabBar and a QStackedWidget that are kept in step by index.
 * Insertion goes to the stack first, and the bar takes the index the stack returns. Removal goes
 * only through the stack, whose widgetRemoved signal drives _q_removeTab to drop the matching tab.
 * The bar's currentChanged shows the page and re-emits, its tabMoved reorders the stack, and
 * layout_children places the bar, the optional side widget and the stack after every
 * geometry-affecting change.
 */
#include "widgets/tab_widget.h"

#include <QKeyEvent>
#include <QStackedWidget>
#include <algorithm>

CTabWidget::CTabWidget()
{
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("qt_tabwidget_stackedwidget"));
    m_stack->setLineWidth(0);
    // This connection is how a tab leaves the bar when removeTab removes its page.
    connect(m_stack, &QStackedWidget::widgetRemoved, this, &CTabWidget::_q_removeTab);
    setTabBar(new CTabBar(this));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::TabFocus);
}

void CTabWidget::setTabBar(QTabBar* bar)
{
    // A null bar or the current bar is ignored. Any previous bar is deleted here.
    if (!bar || bar == m_bar)
        return;
    delete m_bar;
    m_bar = bar;
    bar->setParent(this);
    bar->setObjectName(QStringLiteral("qt_tabwidget_tabbar"));
    bar->setDrawBase(false);
    bar->setElideMode(Qt::ElideNone);
    // Keyboard focus given to the tab widget goes to the bar.
    setFocusProxy(bar);
    connect_bar();
    layout_children();
}

void CTabWidget::connect_bar()
{
    connect(m_bar, &QTabBar::currentChanged, this, &CTabWidget::_q_showTab);
    connect(m_bar, &QTabBar::tabMoved, this, &CTabWidget::_q_tabMoved);
    connect(m_bar, &QTabBar::tabCloseRequested, this, &CTabWidget::tabCloseRequested);
}

int CTabWidget::insertTab(int index, QWidget* page, const QIcon& icon, const QString& label)
{
    if (!page)
        return -1;
    // The stack may adjust the index, appending when it is out of range. The bar uses the returned
    // index so that the two stay aligned.
    index = m_stack->insertWidget(index, page);
    m_bar->insertTab(index, icon, label);
    layout_children();
    tabInserted(index);
    return index;
}

void CTabWidget::removeTab(int index)
{
    // Only the page leaves the stack here; the tab goes in _q_removeTab via widgetRemoved. An
    // invalid index does nothing.
    if (QWidget* w = m_stack->widget(index))
        m_stack->removeWidget(w);
}

void CTabWidget::clear()
{
    // count() reads the bar, which shrinks through that signal on each removal, so the loop ends.
    while (count())
        removeTab(0);
}

int CTabWidget::currentIndex() const { return m_bar->currentIndex(); }
QWidget* CTabWidget::currentWidget() const { return m_stack->currentWidget(); }
QWidget* CTabWidget::widget(int index) const { return m_stack->widget(index); }
int CTabWidget::indexOf(QWidget* page) const { return m_stack->indexOf(page); }
int CTabWidget::count() const { return m_bar->count(); }

void CTabWidget::setTabText(int index, const QString& text)
{
    m_bar->setTabText(index, text);
    layout_children();
}

void CTabWidget::setTabEnabled(int index, bool enabled)
{
    m_bar->setTabEnabled(index, enabled);
    if (QWidget* w = m_stack->widget(index))
        w->setEnabled(enabled);
}

void CTabWidget::setTabPosition(QTabWidget::TabPosition position)
{
    // Only South is honoured; any other position becomes North.
    m_position = position == QTabWidget::South ? QTabWidget::South : QTabWidget::North;
    m_bar->setShape(m_position == QTabWidget::South ? QTabBar::RoundedSouth : QTabBar::RoundedNorth);
    layout_children();
}

void CTabWidget::setSideWidget(QWidget* w)
{
    m_side = w;
    if (w)
        w->setParent(this);
    layout_children();
}

void CTabWidget::setCurrentIndex(int index) { m_bar->setCurrentIndex(index); }

void CTabWidget::setCurrentWidget(QWidget* page) { m_bar->setCurrentIndex(indexOf(page)); }

void CTabWidget::_q_showTab(int index)
{
    if (index >= 0 && index < m_stack->count())
        m_stack->setCurrentIndex(index);
    emit currentChanged(index);
}

void CTabWidget::_q_removeTab(int index)
{
    m_bar->removeTab(index);
    layout_children();
    tabRemoved(index);
}

void CTabWidget::_q_tabMoved(int from, int to)
{
    // Blocks the stack's signals so that removing the page here does not fire widgetRemoved and
    // take the moved tab off the bar.
    const QSignalBlocker block(m_stack);
    QWidget* w = m_stack->widget(from);
    m_stack->removeWidget(w);
    m_stack->insertWidget(to, w);
}

void CTabWidget::layout_children()
{
    // Skips calls that come before both children exist.
    if (!m_bar || !m_stack)
        return;
    const QSize bar_hint = m_bar->sizeHint();
    // Example: width 300, a bar hint of 350 and a side widget give a bar 280 wide, with the side
    // widget at x 281 and 19 wide.
    int bar_w = std::min(bar_hint.width(), width());
    if (m_side)
        bar_w = std::min(bar_w, width() - 20);
    bar_w = std::max(bar_w, 0);
    const int bar_h = bar_hint.height();
    const int bar_y = m_position == QTabWidget::South ? height() - bar_h : 0;
    m_bar->setGeometry(0, bar_y, bar_w, bar_h);
    if (m_side)
        m_side->setGeometry(bar_w + 1, bar_y, 19, bar_h - 2);
    const int stack_y = m_position == QTabWidget::South ? 0 : bar_h;
    m_stack->setGeometry(0, stack_y, width(), std::max(0, height() - bar_h));
}

QSize CTabWidget::sizeHint() const
{
    const QSize bar = m_bar->sizeHint();
    const QSize page = m_stack->sizeHint().expandedTo(QSize(0, 0));
    // Only the preferred size reserves the side widget's 20 pixels.
    return QSize(std::max(bar.width() + (m_side ? 20 : 0), page.width()), bar.height() + page.height());
}

QSize CTabWidget::minimumSizeHint() const
{
    const QSize bar = m_bar->minimumSizeHint();
    const QSize page = m_stack->minimumSizeHint().expandedTo(QSize(0, 0));
    return QSize(std::max(bar.width(), page.width()), bar.height() + page.height());
}

void CTabWidget::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (ctrl && (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && count() > 1) {
        // Shift held with Ctrl+Tab also steps backwards.
        const int step = (e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier)) ? -1 : 1;
        int i = currentIndex();
        for (int n = 0; n < count(); ++n) {
            // Wraps around: with 4 tabs, forward from 3 gives 0 and backward from 0 gives 3.
            // Disabled tabs are skipped, and after count steps the loop is back at the start.
            i = (i + step + count()) % count();
            if (m_bar->isTabEnabled(i)) {
                setCurrentIndex(i);
                break;
            }
        }
        e->accept();
        return;
    }
    // Other keys are ignored so that they pass on to the parent.
    e->ignore();
}

void CTabWidget::resizeEvent(QResizeEvent* e)
{
    layout_children();
    CWidget::resizeEvent(e);
}

void CTabWidget::showEvent(QShowEvent* e)
{
    layout_children();
    CWidget::showEvent(e);
}

void CTabWidget::changeEvent(QEvent* e)
{
    // Style and font changes alter the bar's size hint, so the layout is redone.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange)
        layout_children();
    CWidget::changeEvent(e);
}
